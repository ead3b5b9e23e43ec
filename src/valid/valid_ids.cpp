// The ID and reference tables of a document.
//
// A record that points at an attribute node must go when the attribute
// goes, and the tables are keyed by value, which the attribute may no
// longer carry by then. So every such record is also indexed by its
// attribute: a process-wide map from attribute to the chain of records
// that point at it, split into shards with a lock each (documents live in
// different threads; the records of one attribute are only touched by the
// thread using its document). Freeing, editing or moving an attribute
// detaches its chain and removes each record from the table it is in;
// freeing a record takes it out of the chain.
//
// The records handed out are the public xmlID and xmlRef at the start of
// larger private records that carry the chain links.

#include "valid/valid_internal.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <mutex>

#include <orvex/hash.h>
#include <orvex/list.h>

namespace orvex::valid {

namespace {

// --- records ----------------------------------------------------------------------

struct Tracked {
    Tracked *prev;
    Tracked *next;
    xmlAttr *attr;
    xmlDoc *doc;
    bool isRef;
    bool indexed;
};

struct IdRecord {
    xmlID id;
    Tracked track;
};

struct RefRecord {
    xmlRef ref;
    Tracked track;
};

IdRecord *idOf(Tracked *t) {
    return reinterpret_cast<IdRecord *>(reinterpret_cast<char *>(t) - offsetof(IdRecord, track));
}

RefRecord *refOf(Tracked *t) {
    return reinterpret_cast<RefRecord *>(reinterpret_cast<char *>(t) - offsetof(RefRecord, track));
}

// --- the attribute index -------------------------------------------------------------

// One shard: an open-addressing table from attribute to the head of its
// chain, with linear probing and deletion by backward shift. The slot array
// is freed when the last entry goes.
}  // namespace

std::atomic<size_t> trackedAttributes{0};

namespace {

class Shard {
public:
    bool add(Tracked *t) {
        std::lock_guard<std::mutex> guard(lock_);
        size_t i = find(t->attr);
        if (i != kNone) {
            t->prev = nullptr;
            t->next = slots_[i].head;
            slots_[i].head->prev = t;
            slots_[i].head = t;
        } else {
            if ((count_ + 1) * 2 > capacity_ && !grow()) return false;
            t->prev = t->next = nullptr;
            place(t->attr, t);
            count_++;
            trackedAttributes.fetch_add(1, std::memory_order_relaxed);
            used_.store(count_, std::memory_order_relaxed);
        }
        t->indexed = true;
        return true;
    }

    void remove(Tracked *t) {
        std::lock_guard<std::mutex> guard(lock_);
        size_t i = find(t->attr);
        if (i == kNone) return;
        if (t->prev != nullptr)
            t->prev->next = t->next;
        else
            slots_[i].head = t->next;
        if (t->next != nullptr) t->next->prev = t->prev;
        t->prev = t->next = nullptr;
        t->indexed = false;
        if (slots_[i].head == nullptr) erase(i);
    }

    // The chain of attr, taken out of the index (its records are no longer
    // indexed), or nullptr.
    Tracked *detach(const xmlAttr *attr) {
        if (used_.load(std::memory_order_relaxed) == 0) return nullptr;
        std::lock_guard<std::mutex> guard(lock_);
        size_t i = find(attr);
        if (i == kNone) return nullptr;
        Tracked *head = slots_[i].head;
        erase(i);
        for (Tracked *t = head; t != nullptr; t = t->next) t->indexed = false;
        return head;
    }

    // The head of attr's chain, left in place, or nullptr.
    Tracked *head(const xmlAttr *attr) {
        if (used_.load(std::memory_order_relaxed) == 0) return nullptr;
        std::lock_guard<std::mutex> guard(lock_);
        size_t i = find(attr);
        return i == kNone ? nullptr : slots_[i].head;
    }

private:
    struct Slot {
        const xmlAttr *key;
        Tracked *head;
    };
    static constexpr size_t kNone = SIZE_MAX;

    static size_t hash(const void *p) {
        uint64_t x = reinterpret_cast<uintptr_t>(p);
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return static_cast<size_t>(x >> 8);
    }

    size_t find(const xmlAttr *key) const {
        if (capacity_ == 0) return kNone;
        size_t mask = capacity_ - 1;
        for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            if (slots_[i].key == key) return i;
            if (slots_[i].key == nullptr) return kNone;
        }
    }

    void place(const xmlAttr *key, Tracked *head) {
        size_t mask = capacity_ - 1;
        size_t i = hash(key) & mask;
        while (slots_[i].key != nullptr) i = (i + 1) & mask;
        slots_[i] = {key, head};
    }

    bool grow() {
        size_t cap = capacity_ == 0 ? 16 : capacity_ * 2;
        if (cap > SIZE_MAX / sizeof(Slot)) return false;
        auto *bigger = static_cast<Slot *>(xmlMalloc(cap * sizeof(Slot)));
        if (bigger == nullptr) return false;
        std::memset(static_cast<void *>(bigger), 0, cap * sizeof(Slot));
        Slot *old = slots_;
        size_t oldCap = capacity_;
        slots_ = bigger;
        capacity_ = cap;
        for (size_t i = 0; i < oldCap; i++)
            if (old[i].key != nullptr) place(old[i].key, old[i].head);
        xmlFree(old);
        return true;
    }

    void erase(size_t i) {
        size_t mask = capacity_ - 1;
        slots_[i] = {nullptr, nullptr};
        // Pull back the entries of the probe run that follows, so that no
        // lookup stops at the hole.
        for (size_t j = (i + 1) & mask; slots_[j].key != nullptr; j = (j + 1) & mask) {
            size_t home = hash(slots_[j].key) & mask;
            bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
            if (movable) {
                slots_[i] = slots_[j];
                slots_[j] = {nullptr, nullptr};
                i = j;
            }
        }
        count_--;
        trackedAttributes.fetch_sub(1, std::memory_order_relaxed);
        used_.store(count_, std::memory_order_relaxed);
        if (count_ == 0) {
            xmlFree(slots_);
            slots_ = nullptr;
            capacity_ = 0;
        }
    }

    std::mutex lock_;
    Slot *slots_ = nullptr;
    size_t capacity_ = 0;
    size_t count_ = 0;
    // count_, readable without the lock: a thread sees its own additions,
    // which are the only ones its attributes can have.
    std::atomic<size_t> used_{0};
};

Shard shards[64];

Shard &shardOf(const xmlAttr *attr) {
    auto x = reinterpret_cast<uintptr_t>(attr);
    return shards[((x >> 4) ^ (x >> 10) ^ (x >> 16)) & 63];
}

bool track(Tracked *t) { return shardOf(t->attr).add(t); }

void untrack(Tracked *t) {
    if (t->indexed) shardOf(t->attr).remove(t);
}

// --- freeing records ----------------------------------------------------------------

void freeIdRecord(IdRecord *r) {
    untrack(&r->track);
    freeDocString(r->id.doc, r->id.value);
    freeDocString(r->id.doc, r->id.attrName);
    xmlFree(r);
}

void freeRefRecord(RefRecord *r) {
    untrack(&r->track);
    freeDocString(r->track.doc, r->ref.value);
    freeDocString(r->track.doc, r->ref.attrName);
    xmlFree(r);
}

void freeIdPayload(void *payload, const xmlChar *) {
    freeIdRecord(static_cast<IdRecord *>(payload));
}

void freeRefListPayload(void *payload, const xmlChar *) {
    xmlListDelete(static_cast<xmlListPtr>(payload));
}

void releaseRefLink(xmlLinkPtr link) {
    freeRefRecord(static_cast<RefRecord *>(xmlLinkGetData(link)));
}

// References keep their insertion order: any two compare equal. Only while
// one particular record is being removed does it alone match.
thread_local const void *removalTarget = nullptr;

int compareRefs(const void *data0, const void *data1) {
    if (removalTarget != nullptr && data1 == removalTarget) return data0 == data1 ? 0 : -1;
    return 0;
}

bool removeFromList(xmlListPtr list, RefRecord *r) {
    removalTarget = r;
    int removed = xmlListRemoveFirst(list, r);
    removalTarget = nullptr;
    return removed == 1;
}

// Removes a record that is no longer indexed from the table of its
// document and frees it. A record its table does not hold (the table was
// replaced behind the library's back) is only cut off from its attribute.
void dropRecord(Tracked *t) {
    xmlDoc *doc = t->doc;
    if (!t->isRef) {
        IdRecord *r = idOf(t);
        auto *table = static_cast<xmlHashTablePtr>(doc != nullptr ? doc->ids : nullptr);
        if (table == nullptr || xmlHashLookup(table, r->id.value) != r) {
            r->id.attr = nullptr;
            return;
        }
        xmlHashRemoveEntry(table, r->id.value, nullptr);
        freeIdRecord(r);
        return;
    }
    RefRecord *r = refOf(t);
    auto *table = static_cast<xmlHashTablePtr>(doc != nullptr ? doc->refs : nullptr);
    auto *list =
        static_cast<xmlListPtr>(table != nullptr ? xmlHashLookup(table, r->ref.value) : nullptr);
    if (list != nullptr && xmlListSize(list) == 1 && xmlLinkGetData(xmlListFront(list)) == r) {
        // The last reference to this value: the entry goes with its list.
        xmlHashRemoveEntry(table, r->ref.value, nullptr);
        xmlListDelete(list);
        return;
    }
    if (list == nullptr || !removeFromList(list, r)) r->ref.attr = nullptr;
}

int lineOf(const xmlAttr *attr) {
    long line = xmlGetLineNo(attr->parent);
    return line > INT_MAX ? INT_MAX : static_cast<int>(line);
}

// Whether the declaration of attribute attr on element elem (qualified
// names, internal subset first) has one of the types wanted.
bool declaredAs(xmlDoc *doc, const xmlNode *elem, const xmlAttr *attr, int type1, int type2) {
    QName elemName(elem->name, elem->ns != nullptr ? elem->ns->prefix : nullptr);
    QName attrName(attr->name, attr->ns != nullptr ? attr->ns->prefix : nullptr);
    if (elemName.get() == nullptr || attrName.get() == nullptr) return false;
    xmlAttributePtr decl = xmlGetDtdAttrDesc(doc->intSubset, elemName.get(), attrName.get());
    if (decl == nullptr && doc->extSubset != nullptr)
        decl = xmlGetDtdAttrDesc(doc->extSubset, elemName.get(), attrName.get());
    return decl != nullptr && (decl->declType == type1 || decl->declType == type2);
}

}  // namespace

void forgetTrackedAttribute(xmlAttr *attr) {
    if (attr == nullptr) return;
    Tracked *t = shardOf(attr).detach(attr);
    bool hadId = false;
    while (t != nullptr) {
        Tracked *next = t->next;
        t->prev = t->next = nullptr;
        if (!t->isRef) hadId = true;
        dropRecord(t);
        t = next;
    }
    if (hadId && attr->attrKind == XML_ATTR_ID) attr->attrKind = 0;
}

}  // namespace orvex::valid

using namespace orvex::valid;

// --- IDs ---------------------------------------------------------------------------------

ORVEX_API xmlIDPtr xmlAddID(xmlValidCtxtPtr ctxt, xmlDocPtr doc, const xmlChar *value,
                            xmlAttrPtr attr) {
    if (doc == nullptr || value == nullptr || attr == nullptr) return nullptr;
    if (doc->ids == nullptr) doc->ids = xmlHashCreateDict(0, doc->dict);
    auto *table = static_cast<xmlHashTablePtr>(doc->ids);
    if (table == nullptr) {
        errMemory(ctxt, "xmlAddID: Table creation failed!\n");
        return nullptr;
    }
    if (xmlHashLookup(table, value) != nullptr) {
        if (ctxt != nullptr && ctxt->error != nullptr)
            errValidNode(ctxt, attr->parent, kErrIdRedefined, "ID %s already defined\n", value,
                         nullptr, nullptr);
        return nullptr;
    }
    auto *r = static_cast<IdRecord *>(xmlMalloc(sizeof(IdRecord)));
    if (r == nullptr) {
        errMemory(ctxt, "malloc failed");
        return nullptr;
    }
    std::memset(static_cast<void *>(r), 0, sizeof(*r));
    r->id.doc = doc;
    r->id.line = lineOf(attr);
    bool failed = false;
    r->id.value = docString(doc, value, &failed);
    bool streaming = isStreaming(ctxt);
    if (streaming)
        r->id.attrName = docString(doc, attr->name, &failed);
    else
        r->id.attr = attr;
    r->track = {nullptr, nullptr, attr, doc, false, false};
    if (failed || (!streaming && !track(&r->track)) ||
        xmlHashAddEntry(table, r->id.value, r) != 0) {
        freeIdRecord(r);
        errMemory(ctxt, "malloc failed");
        return nullptr;
    }
    attr->attrKind = XML_ATTR_ID;
    return &r->id;
}

ORVEX_API xmlAttrPtr xmlGetID(xmlDocPtr doc, const xmlChar *ID) {
    if (doc == nullptr || ID == nullptr || doc->ids == nullptr) return nullptr;
    auto *id = static_cast<xmlIDPtr>(xmlHashLookup(static_cast<xmlHashTablePtr>(doc->ids), ID));
    if (id == nullptr) return nullptr;
    // Recorded from a stream: the attribute is gone, the document stands in.
    if (id->attr == nullptr) return reinterpret_cast<xmlAttrPtr>(doc);
    return id->attr;
}

ORVEX_API int xmlIsID(xmlDocPtr doc, xmlNodePtr elem, xmlAttrPtr attr) {
    if (attr == nullptr || attr->name == nullptr) return 0;
    if (attr->ns != nullptr && attr->ns->prefix != nullptr &&
        xmlStrEqual(attr->name, BAD_CAST "id") && xmlStrEqual(attr->ns->prefix, BAD_CAST "xml"))
        return 1;
    if (doc == nullptr || (doc->intSubset == nullptr && doc->extSubset == nullptr)) return 0;
    if (doc->type == XML_HTML_DOCUMENT_NODE) {
        if (xmlStrEqual(attr->name, BAD_CAST "id")) return 1;
        return xmlStrEqual(attr->name, BAD_CAST "name") &&
                       (elem == nullptr || xmlStrEqual(elem->name, BAD_CAST "a"))
                   ? 1
                   : 0;
    }
    if (elem == nullptr) return 0;
    return declaredAs(doc, elem, attr, XML_ATTR_ID, XML_ATTR_ID) ? 1 : 0;
}

ORVEX_API int xmlRemoveID(xmlDocPtr doc, xmlAttrPtr attr) {
    if (doc == nullptr || attr == nullptr || doc->ids == nullptr) return -1;
    // The records are found through the attribute, not through its current
    // value, which may differ from the one it was registered under.
    bool removed = false;
    Tracked *t = shardOf(attr).head(attr);
    while (t != nullptr) {
        Tracked *next = t->next;
        if (!t->isRef && t->doc == doc) {
            untrack(t);
            dropRecord(t);
            removed = true;
        }
        t = next;
    }
    if (!removed) return -1;
    attr->attrKind = 0;
    return 0;
}

ORVEX_API void xmlFreeIDTable(xmlIDTablePtr table) { xmlHashFree(table, freeIdPayload); }

// --- references -------------------------------------------------------------------------------

ORVEX_API xmlRefPtr xmlAddRef(xmlValidCtxtPtr ctxt, xmlDocPtr doc, const xmlChar *value,
                              xmlAttrPtr attr) {
    if (doc == nullptr || value == nullptr || attr == nullptr) return nullptr;
    if (doc->refs == nullptr) doc->refs = xmlHashCreateDict(0, doc->dict);
    auto *table = static_cast<xmlHashTablePtr>(doc->refs);
    if (table == nullptr) {
        errMemory(ctxt, "xmlAddRef: Table creation failed!\n");
        return nullptr;
    }
    auto *r = static_cast<RefRecord *>(xmlMalloc(sizeof(RefRecord)));
    if (r == nullptr) {
        errMemory(ctxt, "malloc failed");
        return nullptr;
    }
    std::memset(static_cast<void *>(r), 0, sizeof(*r));
    r->ref.line = lineOf(attr);
    bool failed = false;
    r->ref.value = docString(doc, value, &failed);
    bool streaming = isStreaming(ctxt);
    if (streaming)
        r->ref.attrName = docString(doc, attr->name, &failed);
    else
        r->ref.attr = attr;
    r->track = {nullptr, nullptr, attr, doc, true, false};
    if (failed || (!streaming && !track(&r->track))) {
        freeRefRecord(r);
        errMemory(ctxt, "malloc failed");
        return nullptr;
    }
    auto *list = static_cast<xmlListPtr>(xmlHashLookup(table, value));
    bool created = false;
    if (list == nullptr) {
        list = xmlListCreate(releaseRefLink, compareRefs);
        if (list == nullptr) {
            freeRefRecord(r);
            errMemory(ctxt, "xmlAddRef: Reference list creation failed!\n");
            return nullptr;
        }
        if (xmlHashAddEntry(table, value, list) != 0) {
            xmlListDelete(list);
            freeRefRecord(r);
            errMemory(ctxt, "xmlAddRef: Reference list insertion failed!\n");
            return nullptr;
        }
        created = true;
    }
    if (xmlListAppend(list, r) != 0) {
        if (created) {
            xmlHashRemoveEntry(table, value, nullptr);
            xmlListDelete(list);
        }
        freeRefRecord(r);
        errMemory(ctxt, "xmlAddRef: Reference list insertion failed!\n");
        return nullptr;
    }
    return &r->ref;
}

ORVEX_API int xmlIsRef(xmlDocPtr doc, xmlNodePtr elem, xmlAttrPtr attr) {
    if (attr == nullptr || elem == nullptr) return 0;
    if (doc == nullptr) doc = attr->doc;
    if (doc == nullptr || (doc->intSubset == nullptr && doc->extSubset == nullptr)) return 0;
    if (doc->type == XML_HTML_DOCUMENT_NODE) return 0;
    return declaredAs(doc, elem, attr, XML_ATTR_IDREF, XML_ATTR_IDREFS) ? 1 : 0;
}

ORVEX_API int xmlRemoveRef(xmlDocPtr doc, xmlAttrPtr attr) {
    if (doc == nullptr || attr == nullptr || doc->refs == nullptr) return -1;
    // Chains hold the newest record first: the last match is the oldest.
    Tracked *oldest = nullptr;
    for (Tracked *t = shardOf(attr).head(attr); t != nullptr; t = t->next)
        if (t->isRef && t->doc == doc) oldest = t;
    if (oldest == nullptr) return -1;
    untrack(oldest);
    dropRecord(oldest);
    return 0;
}

ORVEX_API xmlListPtr xmlGetRefs(xmlDocPtr doc, const xmlChar *ID) {
    if (doc == nullptr || ID == nullptr || doc->refs == nullptr) return nullptr;
    return static_cast<xmlListPtr>(xmlHashLookup(static_cast<xmlHashTablePtr>(doc->refs), ID));
}

ORVEX_API void xmlFreeRefTable(xmlRefTablePtr table) { xmlHashFree(table, freeRefListPayload); }
