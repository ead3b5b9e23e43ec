// The DOM-wrapper family: reconciling the namespaces of a subtree, adopting
// a node into another document, cloning an element for a document and
// removing a node while keeping its namespaces.
//
// A namespace map records, while a subtree is walked, which namespace
// record stands for which. Items of declarations made on an element of the
// walk carry its depth and leave the map when the walk leaves the element;
// a nearer declaration of the same prefix shadows the items it hides until
// then. Items from the destination's ancestors (depth -1), from the
// document's saved list (-3) and from the caller's callback (-4) stay.
//
// Adoption first checks the whole branch and prepares every string it must
// move to the destination's dictionary; only then does it change the tree.
// So a refused branch and a failed string copy leave everything as it was,
// and once nodes move, no node ever holds strings of a dictionary other
// than its document's.

#include "tree/tree_copy_internal.h"

#include <cstdio>
#include <cstring>

#include <orvex/entities.h>
#include <orvex/valid.h>

using namespace orvex::tree;

namespace {

constexpr int kInScope = -1;   // declared on an ancestor of the destination
constexpr int kOnDoc = -3;     // stored in the document's saved list
constexpr int kFromHook = -4;  // chosen by the context's callback

// --- the namespace map ----------------------------------------------------------

struct MapItem {
    MapItem *next;
    MapItem *prev;
    xmlNsPtr oldNs;
    xmlNsPtr newNs;
    int shadowDepth;  // -1: visible
    int depth;
};

struct NsMap {
    MapItem *first;
    MapItem *last;
    MapItem *pool;
    size_t shadowed;  // items with a shadowDepth, so leaving can skip the scan
};

NsMap *newMap() {
    auto *map = static_cast<NsMap *>(xmlMalloc(sizeof(NsMap)));
    if (map == nullptr) {
        errMemory("allocating namespace map");
        return nullptr;
    }
    std::memset(map, 0, sizeof(NsMap));
    return map;
}

void freeItems(MapItem *item) {
    while (item != nullptr) {
        MapItem *next = item->next;
        xmlFree(item);
        item = next;
    }
}

void freeMap(NsMap *map) {
    if (map == nullptr) return;
    freeItems(map->first);
    freeItems(map->pool);
    xmlFree(map);
}

void emptyMap(NsMap *map) {
    if (map->last != nullptr) {
        map->last->next = map->pool;
        map->pool = map->first;
    }
    map->first = map->last = nullptr;
    map->shadowed = 0;
}

MapItem *addItem(NsMap *map, bool prepend, xmlNsPtr oldNs, xmlNsPtr newNs, int depth) {
    MapItem *item = map->pool;
    if (item != nullptr) {
        map->pool = item->next;
    } else {
        item = static_cast<MapItem *>(xmlMalloc(sizeof(MapItem)));
        if (item == nullptr) {
            errMemory("allocating namespace map item");
            return nullptr;
        }
    }
    item->oldNs = oldNs;
    item->newNs = newNs;
    item->shadowDepth = -1;
    item->depth = depth;
    if (map->first == nullptr) {
        item->next = item->prev = nullptr;
        map->first = map->last = item;
    } else if (prepend) {
        item->prev = nullptr;
        item->next = map->first;
        map->first->prev = item;
        map->first = item;
    } else {
        item->next = nullptr;
        item->prev = map->last;
        map->last->next = item;
        map->last = item;
    }
    return item;
}

void recycleItem(NsMap *map, MapItem *item) {
    if (item->prev != nullptr) item->prev->next = item->next;
    else map->first = item->next;
    if (item->next != nullptr) item->next->prev = item->prev;
    else map->last = item->prev;
    if (item->shadowDepth != -1) map->shadowed--;
    item->next = map->pool;
    item->prev = nullptr;
    map->pool = item;
}

bool visible(const MapItem *item) { return item->shadowDepth == -1; }

void shadowAt(NsMap *map, MapItem *item, int depth) {
    item->shadowDepth = depth;
    map->shadowed++;
}

// Shadows, at depth, the visible items bound to prefix (only those of
// smaller depth when shallowerOnly).
void shadowPrefix(NsMap *map, const xmlChar *prefix, int depth, bool shallowerOnly) {
    for (MapItem *item = map->first; item != nullptr; item = item->next) {
        if (!visible(item) || item->newNs == nullptr) continue;
        if (shallowerOnly && item->depth >= depth) continue;
        if (samePrefix(item->newNs->prefix, prefix)) shadowAt(map, item, depth);
    }
}

// Leaving an element at depth: its items and those of its descendants go
// back to the pool; what they shadowed is visible again. Items of the
// document and of the callback are kept wherever they are.
void leaveDepth(NsMap *map, int depth) {
    for (MapItem *item = map->last; item != nullptr;) {
        MapItem *prev = item->prev;
        if (item->depth >= depth)
            recycleItem(map, item);
        else if (item->depth >= kInScope)
            break;
        item = prev;
    }
    if (map->shadowed == 0) return;
    for (MapItem *item = map->first; item != nullptr; item = item->next) {
        if (item->shadowDepth >= depth) {
            item->shadowDepth = -1;
            map->shadowed--;
        }
    }
}

MapItem *findByOld(NsMap *map, xmlNsPtr ns) {
    for (MapItem *item = map->first; item != nullptr; item = item->next)
        if (visible(item) && item->oldNs == ns) return item;
    return nullptr;
}

bool prefixInMap(NsMap *map, const xmlChar *prefix) {
    for (MapItem *item = map->first; item != nullptr; item = item->next)
        if (item->newNs != nullptr && samePrefix(item->newNs->prefix, prefix)) return true;
    return false;
}

// The declarations in scope at elem, prepended with depth -1; a prefix
// already met (declared nearer) is shadowed. The map must be empty.
bool gatherInScope(NsMap *map, xmlNodePtr elem) {
    if (map->first != nullptr) return false;
    for (xmlNodePtr n = elem; n != nullptr && !isDocument(n->type); n = n->parent) {
        if (n->type != XML_ELEMENT_NODE) continue;
        for (xmlNsPtr d = n->nsDecls; d != nullptr; d = d->next) {
            bool hidden = prefixInMap(map, d->prefix);
            MapItem *item = addItem(map, true, d, d, kInScope);
            if (item == nullptr) return false;
            if (hidden) shadowAt(map, item, 0);
        }
    }
    return true;
}

// The map of an operation: the context's own (made for it when it has
// none), or one made for this operation alone.
class MapScope {
public:
    explicit MapScope(xmlDOMWrapCtxtPtr ctxt) : ctxt_(ctxt) {
        if (ctxt != nullptr && ctxt->nsMap != nullptr) {
            map_ = static_cast<NsMap *>(ctxt->nsMap);
            return;
        }
        map_ = newMap();
        if (ctxt != nullptr) ctxt->nsMap = map_;
    }
    ~MapScope() {
        if (map_ == nullptr) return;
        if (ctxt_ != nullptr) emptyMap(map_);
        else freeMap(map_);
    }
    MapScope(const MapScope &) = delete;
    MapScope &operator=(const MapScope &) = delete;
    NsMap *get() const { return map_; }

private:
    xmlDOMWrapCtxtPtr ctxt_;
    NsMap *map_;
};

// --- pairs of namespace records --------------------------------------------------

// Pairs (old record, replacement), for redundant declarations and for the
// namespaces of a removed subtree.
class NsPairs {
public:
    NsPairs() = default;
    ~NsPairs() { xmlFree(pairs_); }
    NsPairs(const NsPairs &) = delete;
    NsPairs &operator=(const NsPairs &) = delete;

    bool add(xmlNsPtr from, xmlNsPtr to) {
        if (count_ == capacity_) {
            size_t grown = capacity_ == 0 ? 3 : capacity_ * 2;
            if (grown > SIZE_MAX / sizeof(Pair)) return false;
            auto *bigger = static_cast<Pair *>(xmlRealloc(pairs_, grown * sizeof(Pair)));
            if (bigger == nullptr) {
                errMemory(capacity_ == 0 ? "alloc ns map item" : "realloc ns map item");
                return false;
            }
            pairs_ = bigger;
            capacity_ = grown;
        }
        pairs_[count_++] = {from, to};
        return true;
    }
    // The replacement recorded for ns, or nullptr.
    xmlNsPtr find(xmlNsPtr ns) const {
        for (size_t i = 0; i < count_; i++)
            if (pairs_[i].from == ns) return pairs_[i].to;
        return nullptr;
    }
    size_t size() const { return count_; }
    xmlNsPtr from(size_t i) const { return pairs_[i].from; }

private:
    struct Pair {
        xmlNsPtr from;
        xmlNsPtr to;
    };
    Pair *pairs_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

// --- declarations -------------------------------------------------------------------

bool stopsSearch(int type) { return type == XML_ENTITY_NODE || type == XML_ENTITY_DECL; }

// Whether an element from n upwards declares prefix with a non-empty name.
bool ancestorDeclares(xmlNodePtr n, const xmlChar *prefix) {
    for (; n != nullptr && !isDocument(n->type); n = n->parent) {
        if (stopsSearch(n->type)) return false;
        if (n->type != XML_ELEMENT_NODE) continue;
        for (xmlNsPtr d = n->nsDecls; d != nullptr; d = d->next)
            if (samePrefix(d->prefix, prefix) && d->href != nullptr && d->href[0] != 0) return true;
    }
    return false;
}

// Whether elem or one of its attributes uses prefix for another namespace:
// declaring prefix on elem would change what they mean.
bool usedForOther(xmlNodePtr elem, const xmlChar *prefix, const xmlChar *href) {
    auto clashes = [prefix, href](const xmlNs *ns) {
        return ns != nullptr && samePrefix(ns->prefix, prefix) && !xmlStrEqual(ns->href, href);
    };
    if (clashes(elem->ns)) return true;
    for (xmlAttrPtr a = elem->properties; a != nullptr; a = a->next)
        if (clashes(a->ns)) return true;
    return false;
}

enum class Made { Ok, None, NoMemory };

// A new declaration of href on elem under prefix or, while that is taken,
// "prefix_1", "prefix_2", ... ("ns_1", ... without a prefix). Attributes
// need a prefix, so the empty one is skipped for them.
xmlNsPtr forceDeclaration(xmlNodePtr elem, const xmlChar *href, const xmlChar *prefix,
                          bool checkAncestors, bool forAttr, Made *made) {
    *made = Made::None;
    if (elem == nullptr || elem->type != XML_ELEMENT_NODE) return nullptr;
    char buf[64];
    const xmlChar *candidate = prefix;
    for (int attempt = 0; attempt <= 1000; attempt++) {
        if (attempt > 0) {
            if (prefix != nullptr)
                std::snprintf(buf, sizeof(buf), "%.30s_%d", reinterpret_cast<const char *>(prefix),
                              attempt);
            else
                std::snprintf(buf, sizeof(buf), "ns_%d", attempt);
            candidate = BAD_CAST buf;
        }
        if (forAttr && candidate == nullptr) continue;
        if (isXmlPrefix(candidate)) return nullptr;
        if (declaresPrefix(elem, candidate) || usedForOther(elem, candidate, href)) continue;
        if (checkAncestors && elem->parent != nullptr && elem->parent->type == XML_ELEMENT_NODE &&
            ancestorDeclares(elem->parent, candidate))
            continue;
        xmlNsPtr ns = xmlNewNs(elem, href, candidate);
        *made = ns != nullptr ? Made::Ok : Made::NoMemory;
        return ns;
    }
    return nullptr;
}

// The record of doc's saved list for (href, prefix), added when missing;
// the XML namespace record is kept at the head of the list.
xmlNsPtr storeOnDoc(xmlDocPtr doc, const xmlChar *href, const xmlChar *prefix, Made *made) {
    *made = Made::NoMemory;
    if (ensureXmlNamespace(doc) == nullptr) return nullptr;
    *made = Made::Ok;
    xmlNsPtr found = findSavedNs(doc, href, prefix);
    if (found != nullptr) return found;
    if (isXmlPrefix(prefix)) {
        *made = Made::None;
        return nullptr;
    }
    xmlNsPtr ns = xmlNewNs(nullptr, href, prefix);
    if (ns == nullptr) {
        *made = Made::NoMemory;
        return nullptr;
    }
    xmlNsPtr last = doc->savedNs;
    while (last->next != nullptr) last = last->next;
    last->next = ns;
    return ns;
}

// A prefixed declaration of href in scope at n whose prefix no element
// between n and the declaring one declares again.
xmlNsPtr strictSearchByName(xmlDocPtr doc, xmlNodePtr n, const xmlChar *href, Made *made) {
    *made = Made::Ok;
    if (xmlStrEqual(href, XML_XML_NAMESPACE)) {
        xmlNsPtr ns = ensureXmlNamespace(doc);
        if (ns == nullptr) *made = Made::NoMemory;
        return ns;
    }
    for (xmlNodePtr cur = n; cur != nullptr && !isDocument(cur->type); cur = cur->parent) {
        if (stopsSearch(cur->type)) break;
        if (cur->type != XML_ELEMENT_NODE) continue;
        for (xmlNsPtr d = cur->nsDecls; d != nullptr; d = d->next) {
            if (d->prefix == nullptr || !xmlStrEqual(d->href, href)) continue;
            bool redeclared = false;
            for (xmlNodePtr between = n; between != cur && !redeclared; between = between->parent)
                redeclared = declaresPrefix(between, d->prefix);
            if (!redeclared) return d;
        }
    }
    *made = Made::None;
    return nullptr;
}

// --- the shared state of one walk ------------------------------------------------

// What the operations share while they walk: the map, the current depth and
// the acquisition of a namespace for a node in its new place.
struct Walk {
    xmlDOMWrapCtxtPtr ctxt;
    NsMap *map;
    xmlDocPtr doc;  // the destination
    int depth = -1;
    bool failed = false;

    bool hook() const { return ctxt != nullptr && ctxt->getNsForNode != nullptr; }

    // Enters the declarations of elem (each standing for itself) at the
    // current depth.
    void enterDeclarations(xmlNodePtr elem) {
        for (xmlNsPtr d = elem->nsDecls; d != nullptr; d = d->next) {
            shadowPrefix(map, d->prefix, depth, false);
            if (addItem(map, false, d, d, depth) == nullptr) failed = true;
        }
    }

    // A record for ns in its new place: the map's, else one declared on
    // elem, else (without elem) one of the document's saved list. nullptr
    // when none can be made (failed is set after a memory failure; the
    // walk goes on, so that no node keeps a record of its old place).
    xmlNsPtr acquire(xmlNsPtr ns, xmlNodePtr elem, bool forAttr) {
        if (isXmlPrefix(ns->prefix)) {
            xmlNsPtr xmlNs = ensureXmlNamespace(doc);
            if (xmlNs == nullptr) failed = true;
            return xmlNs;
        }
        for (MapItem *item = map->first; item != nullptr; item = item->next) {
            xmlNsPtr cand = item->newNs;
            if (!visible(item) || item->depth < kInScope || cand == nullptr) continue;
            if (cand->href == nullptr || cand->href[0] == 0) continue;
            if (forAttr && cand->prefix == nullptr) continue;
            if (!xmlStrEqual(cand->href, ns->href)) continue;
            item->oldNs = ns;
            return cand;
        }
        if (ns->href == nullptr) return nullptr;
        Made made;
        if (elem != nullptr) {
            xmlNsPtr decl = forceDeclaration(elem, ns->href, ns->prefix, false, forAttr, &made);
            if (made == Made::NoMemory) failed = true;
            if (decl == nullptr) return nullptr;
            shadowPrefix(map, decl->prefix, depth, true);
            if (addItem(map, false, ns, decl, depth) == nullptr) failed = true;
            return decl;
        }
        xmlNsPtr saved = storeOnDoc(doc, ns->href, ns->prefix, &made);
        if (made == Made::NoMemory) failed = true;
        if (saved != nullptr && addItem(map, false, ns, saved, kOnDoc) == nullptr) failed = true;
        return saved;
    }

    // The record for ns of node (an element, or an attribute of elem) that
    // moves into its new place: the map's replacement, the callback's
    // choice, or an acquired one (declared on elem when given).
    xmlNsPtr resolve(xmlNsPtr ns, xmlNodePtr node, xmlNodePtr elem, bool forAttr) {
        if (MapItem *item = findByOld(map, ns)) return item->newNs;
        if (hook()) {
            xmlNsPtr chosen = ctxt->getNsForNode(ctxt, node, ns->href, ns->prefix);
            if (chosen != nullptr && addItem(map, false, ns, chosen, kFromHook) == nullptr)
                failed = true;
            return chosen;
        }
        return acquire(ns, elem, forAttr);
    }
};

// --- adoption -------------------------------------------------------------------------

bool adoptableKind(int type) {
    switch (type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PROCESSING_INSTRUCTION_NODE:
    case XML_COMMENT_NODE:
        return true;
    default:
        return false;
    }
}

// The strings of a branch in their destination form, in walk order.
class PreparedStrings {
public:
    PreparedStrings() = default;
    ~PreparedStrings() {
        if (!used_)
            for (size_t i = 0; i < count_; i++)
                if (items_[i].fresh) xmlFree(const_cast<xmlChar *>(items_[i].value));
        xmlFree(items_);
    }
    PreparedStrings(const PreparedStrings &) = delete;
    PreparedStrings &operator=(const PreparedStrings &) = delete;

    bool add(Rehomed r) {
        if (count_ == capacity_) {
            size_t grown = capacity_ == 0 ? 32 : capacity_ * 2;
            if (grown > SIZE_MAX / sizeof(Rehomed)) return false;
            auto *bigger = static_cast<Rehomed *>(xmlRealloc(items_, grown * sizeof(Rehomed)));
            if (bigger == nullptr) return false;
            items_ = bigger;
            capacity_ = grown;
        }
        items_[count_++] = r;
        return true;
    }
    // The next prepared string; from now on they belong to the tree.
    Rehomed next() {
        used_ = true;
        return items_[cursor_++];
    }

private:
    Rehomed *items_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
    size_t cursor_ = 0;
    bool used_ = false;
};

class Adopter {
public:
    Adopter(xmlDOMWrapCtxtPtr ctxt, NsMap *map, xmlDocPtr srcDoc, xmlDocPtr destDoc,
            xmlNodePtr destParent)
        : srcDoc_(srcDoc), destParent_(destParent), from_(dictOf(srcDoc)), to_(dictOf(destDoc)) {
        walk_.ctxt = ctxt;
        walk_.map = map;
        walk_.doc = destDoc;
    }

    // Checks the kinds of the branch and prepares its strings. -1 when a
    // node refuses or memory fails; nothing is changed.
    int prepare(xmlNodePtr node) {
        bool refused = false;
        bool noMemory = false;
        bool moving = from_ != to_;
        walkWithLeave(
            node, [this](xmlNodePtr n) { return n->doc == srcDoc_; },
            [&](xmlNodePtr n) {
                if (refused || noMemory) return Step::Skip;
                if (!adoptableKind(n->type)) {
                    refused = true;
                    return Step::Skip;
                }
                if (!moving) return Step::Descend;
                forEachMovingString(n, [&](const xmlChar **field, StringRule rule) {
                    if (noMemory) return;
                    Rehomed r = rehomeString(*field, rule, from_, to_);
                    if (r.value == nullptr && *field != nullptr) {
                        noMemory = true;
                    } else if (!strings_.add(r)) {
                        if (r.fresh) xmlFree(const_cast<xmlChar *>(r.value));
                        noMemory = true;
                    }
                });
                return Step::Descend;
            },
            [](xmlNodePtr) {});
        if (noMemory) errMemory(nullptr);
        return refused || noMemory ? -1 : 0;
    }

    // Moves the prepared branch rooted at node. 0, or -1 after a failure
    // (the branch is moved all the same, with the namespaces found so far).
    int run(xmlNodePtr node) {
        if (node->type == XML_ELEMENT_NODE && destParent_ != nullptr && !walk_.hook() &&
            !gatherInScope(walk_.map, destParent_))
            walk_.failed = true;
        walkWithLeave(
            node, [this](xmlNodePtr n) { return n->doc == srcDoc_; },
            [this, node](xmlNodePtr n) {
                visit(n, n == node);
                return Step::Descend;
            },
            [this](xmlNodePtr n) {
                if (n->type != XML_ELEMENT_NODE) return;
                leaveDepth(walk_.map, walk_.depth);
                walk_.depth--;
            });
        return walk_.failed ? -1 : 0;
    }

private:
    void moveStrings(xmlNodePtr n) {
        if (from_ == to_) return;
        forEachMovingString(n, [this](const xmlChar **field, StringRule) {
            Rehomed r = strings_.next();
            if (r.value == *field) return;
            if (r.freeOld) xmlFree(const_cast<xmlChar *>(*field));
            *field = r.value;
        });
    }

    void visit(xmlNodePtr n, bool root) {
        switch (n->type) {
        case XML_ELEMENT_NODE:
            walk_.depth++;
            if (!walk_.hook()) walk_.enterDeclarations(n);
            if (n->ns != nullptr)
                n->ns = walk_.resolve(n->ns, n, destParent_ != nullptr ? n : nullptr, false);
            n->validationInfo = nullptr;
            n->line = 0;
            n->extraFlags = 0;
            break;
        case XML_ATTRIBUTE_NODE: {
            auto *attr = reinterpret_cast<xmlAttrPtr>(n);
            // Removed while the attribute still reads as it did in the source.
            if (attr->attrKind == XML_ATTR_ID && srcDoc_ != nullptr) xmlRemoveID(srcDoc_, attr);
            attr->attrKind = 0;
            attr->validationInfo = nullptr;
            if (attr->ns != nullptr) attr->ns = root ? attrNamespace(attr->ns) : branchAttrNs(attr);
            break;
        }
        case XML_ENTITY_REF_NODE:
            rebindReference(n, walk_.doc);
            break;
        default:
            break;
        }
        moveStrings(n);
        n->doc = walk_.doc;
    }

    xmlNsPtr branchAttrNs(xmlAttrPtr attr) {
        xmlNodePtr elem = attr->parent;
        return walk_.resolve(attr->ns, reinterpret_cast<xmlNodePtr>(attr),
                             destParent_ != nullptr ? elem : nullptr, true);
    }

    // The namespace of an attribute adopted on its own.
    xmlNsPtr attrNamespace(xmlNsPtr ns) {
        xmlDocPtr doc = walk_.doc;
        Made made = Made::Ok;
        xmlNsPtr r;
        if (isXmlPrefix(ns->prefix)) {
            r = ensureXmlNamespace(doc);
            if (r == nullptr) made = Made::NoMemory;
        } else if (destParent_ != nullptr) {
            r = strictSearchByName(doc, destParent_, ns->href, &made);
            if (r == nullptr && made != Made::NoMemory)
                r = forceDeclaration(destParent_, ns->href, ns->prefix, true, true, &made);
        } else {
            r = storeOnDoc(doc, ns->href, ns->prefix, &made);
        }
        if (made == Made::NoMemory) walk_.failed = true;
        return r;
    }

public:
    // An entity reference in doc refers to doc's entity of that name, when
    // doc has a subset to declare it.
    static void rebindReference(xmlNodePtr ref, xmlDocPtr doc) {
        ref->content = nullptr;
        ref->children = ref->last = nullptr;
        if (doc->intSubset == nullptr && doc->extSubset == nullptr) return;
        xmlEntityPtr ent = xmlGetDocEntity(doc, ref->name);
        if (ent == nullptr) return;
        ref->children = ref->last = reinterpret_cast<xmlNodePtr>(ent);
        ref->content = ent->content;
    }

private:
    Walk walk_;
    xmlDocPtr srcDoc_;
    xmlNodePtr destParent_;
    xmlDictPtr from_;
    xmlDictPtr to_;
    PreparedStrings strings_;
};

// --- cloning ----------------------------------------------------------------------------

class Cloner {
public:
    Cloner(xmlDOMWrapCtxtPtr ctxt, NsMap *map, xmlDocPtr srcDoc, xmlDocPtr destDoc,
           xmlNodePtr destParent)
        : srcDoc_(srcDoc), destParent_(destParent), dict_(dictOf(destDoc)) {
        walk_.ctxt = ctxt;
        walk_.map = map;
        walk_.doc = destDoc;
    }

    // Clones node (an element) with its subtree when deep. The first clone
    // goes to *result even after a failure.
    int run(xmlNodePtr node, bool deep, xmlNodePtr *result);

private:
    xmlNodePtr cloneOne(xmlNodePtr s, xmlNodePtr cparent, xmlNodePtr prev);
    void finish(xmlNodePtr s, xmlNodePtr c);
    const xmlChar *destString(const xmlChar *s, bool *ok);
    bool cloneDeclarations(xmlNodePtr s, xmlNodePtr c);
    void fail(const char *words) {
        if (!walk_.failed) errMemory(words);
        walk_.failed = true;
    }

    Walk walk_;
    xmlDocPtr srcDoc_;
    xmlNodePtr destParent_;
    xmlDictPtr dict_;
    bool refused_ = false;
};

bool cloneableKind(int type) {
    switch (type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_ENTITY_NODE:
    case XML_PROCESSING_INSTRUCTION_NODE:
    case XML_COMMENT_NODE:
    case XML_DOCUMENT_FRAGMENT_NODE:
        return true;
    default:
        return false;
    }
}

const xmlChar *Cloner::destString(const xmlChar *s, bool *ok) {
    if (s == nullptr || isSharedName(s)) return s;
    const xmlChar *r;
    if (dict_ != nullptr)
        r = dictOwns(dict_, s) ? s : xmlDictLookup(dict_, s, -1);
    else
        r = copyString(s);
    if (r == nullptr) *ok = false;
    return r;
}

int Cloner::run(xmlNodePtr node, bool deep, xmlNodePtr *result) {
    if (destParent_ != nullptr && !walk_.hook() && !gatherInScope(walk_.map, destParent_)) {
        walk_.failed = true;
        return -1;
    }
    auto firstBelow = [deep](xmlNodePtr s) -> xmlNodePtr {
        if (s->type == XML_ATTRIBUTE_NODE) return s->children;
        if (s->type == XML_ELEMENT_NODE && s->properties != nullptr)
            return reinterpret_cast<xmlNodePtr>(s->properties);
        if (deep && walkDescends(s)) return s->children;
        return nullptr;
    };
    xmlNodePtr s = node;
    xmlNodePtr cparent = nullptr;
    xmlNodePtr prev = nullptr;
    while (!walk_.failed && !refused_) {
        if (s->doc != srcDoc_ || !cloneableKind(s->type)) {
            refused_ = true;
            break;
        }
        xmlNodePtr c = cloneOne(s, cparent, prev);
        if (c == nullptr) break;
        if (*result == nullptr) *result = c;
        if (walk_.failed) break;
        xmlNodePtr down = firstBelow(s);
        if (down != nullptr) {
            cparent = c;
            s = down;
            prev = nullptr;
            continue;
        }
        bool done = false;
        for (;;) {
            finish(s, c);
            if (s == node || walk_.failed) {
                done = true;
                break;
            }
            if (s->next != nullptr) {
                s = s->next;
                prev = c;
                break;
            }
            xmlNodePtr up = s->parent;
            bool fromAttr = s->type == XML_ATTRIBUTE_NODE;
            c = cparent;
            cparent = c->parent;
            if (fromAttr && deep && walkDescends(up)) {
                cparent = c;
                s = up->children;
                prev = nullptr;
                break;
            }
            s = up;
        }
        if (done) break;
    }
    return walk_.failed || refused_ ? -1 : 0;
}

// Links c under cparent: after prev, or as the first attribute or the
// last child.
void linkClone(xmlNodePtr c, xmlNodePtr cparent, xmlNodePtr prev) {
    c->parent = cparent;
    if (cparent == nullptr) return;
    if (c->type == XML_ATTRIBUTE_NODE) {
        auto *attr = reinterpret_cast<xmlAttrPtr>(c);
        if (prev != nullptr && prev->type == XML_ATTRIBUTE_NODE) {
            attr->prev = reinterpret_cast<xmlAttrPtr>(prev);
            prev->next = c;
        } else {
            appendProp(cparent, attr);
        }
        return;
    }
    if (cparent->last == nullptr) {
        cparent->children = cparent->last = c;
    } else {
        c->prev = cparent->last;
        cparent->last->next = c;
        cparent->last = c;
    }
}

xmlNodePtr Cloner::cloneOne(xmlNodePtr s, xmlNodePtr cparent, xmlNodePtr prev) {
    bool isAttr = s->type == XML_ATTRIBUTE_NODE;
    const char *words = isAttr ? "xmlDOMWrapCloneNode(): allocating an attr-node"
                               : "xmlDOMWrapCloneNode(): allocating a node";
    size_t size = isAttr ? sizeof(xmlAttr) : sizeof(xmlNode);
    auto *c = static_cast<xmlNodePtr>(newRecord(nullptr, size));
    if (c == nullptr) {
        fail(words);
        return nullptr;
    }
    c->type = s->type;
    c->doc = walk_.doc;
    bool ok = true;
    c->name = destString(s->name, &ok);
    switch (s->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PROCESSING_INSTRUCTION_NODE:
    case XML_COMMENT_NODE:
        if (ok) c->content = const_cast<xmlChar *>(destString(s->content, &ok));
        break;
    default:
        break;
    }
    if (!ok) {
        if (!isAttr) freeString(dict_, c->content);
        discardNode(c);
        fail(words);
        return nullptr;
    }
    registerNode(c);
    linkClone(c, cparent, prev);

    if (s->type == XML_ELEMENT_NODE) {
        walk_.depth++;
        if (!cloneDeclarations(s, c)) return c;
        if (s->ns != nullptr)
            c->ns = walk_.resolve(s->ns, c, destParent_ != nullptr ? c : nullptr, false);
    } else if (isAttr) {
        if (s->ns != nullptr)
            reinterpret_cast<xmlAttrPtr>(c)->ns =
                walk_.resolve(s->ns, c, destParent_ != nullptr ? cparent : nullptr, true);
    } else if (s->type == XML_ENTITY_REF_NODE) {
        if (walk_.doc == srcDoc_) {
            c->content = s->content;
            c->children = s->children;
            c->last = s->last;
        } else {
            Adopter::rebindReference(c, walk_.doc);
        }
    }
    return c;
}

// Copies the declarations of s onto its clone c and enters them into the
// map (unless the callback decides namespaces).
bool Cloner::cloneDeclarations(xmlNodePtr s, xmlNodePtr c) {
    xmlNsPtr tail = nullptr;
    for (xmlNsPtr d = s->nsDecls; d != nullptr; d = d->next) {
        auto *copy = static_cast<xmlNsPtr>(xmlMalloc(sizeof(xmlNs)));
        if (copy != nullptr) {
            std::memset(copy, 0, sizeof(xmlNs));
            copy->type = XML_NAMESPACE_DECL;
            bool ok = true;
            if (d->href != nullptr) ok &= (copy->href = copyString(d->href)) != nullptr;
            if (d->prefix != nullptr) ok &= (copy->prefix = copyString(d->prefix)) != nullptr;
            if (!ok) {
                xmlFreeNs(copy);
                copy = nullptr;
            }
        }
        if (copy == nullptr) {
            fail("xmlDOMWrapCloneNode(): allocating namespace");
            return false;
        }
        if (tail == nullptr)
            c->nsDecls = copy;
        else
            tail->next = copy;
        tail = copy;
        if (walk_.hook()) continue;
        shadowPrefix(walk_.map, copy->prefix, walk_.depth, false);
        if (addItem(walk_.map, false, d, copy, walk_.depth) == nullptr) {
            walk_.failed = true;
            return false;
        }
    }
    return true;
}

void Cloner::finish(xmlNodePtr s, xmlNodePtr c) {
    if (s->type == XML_ELEMENT_NODE) {
        leaveDepth(walk_.map, walk_.depth);
        walk_.depth--;
        return;
    }
    if (s->type != XML_ATTRIBUTE_NODE || c->parent == nullptr) return;
    auto *clone = reinterpret_cast<xmlAttrPtr>(c);
    if (xmlIsID(walk_.doc, c->parent, clone) != 1) return;
    if (!registerCopiedId(walk_.doc, reinterpret_cast<xmlAttrPtr>(s), clone)) walk_.failed = true;
}

}  // namespace

// ---------------------------------------------------------------------------

ORVEX_API xmlDOMWrapCtxtPtr xmlDOMWrapNewCtxt(void) {
    auto *ctxt = static_cast<xmlDOMWrapCtxtPtr>(xmlMalloc(sizeof(xmlDOMWrapCtxt)));
    if (ctxt == nullptr) {
        errMemory("allocating DOM-wrapper context");
        return nullptr;
    }
    std::memset(ctxt, 0, sizeof(xmlDOMWrapCtxt));
    return ctxt;
}

ORVEX_API void xmlDOMWrapFreeCtxt(xmlDOMWrapCtxtPtr ctxt) {
    if (ctxt == nullptr) return;
    freeMap(static_cast<NsMap *>(ctxt->nsMap));
    xmlFree(ctxt);
}

ORVEX_API int xmlDOMWrapReconcileNamespaces(xmlDOMWrapCtxtPtr ctxt, xmlNodePtr elem,
                                            int options) {
    if (elem == nullptr || elem->type != XML_ELEMENT_NODE || elem->doc == nullptr) return -1;
    MapScope scope(ctxt);
    if (scope.get() == nullptr) return -1;
    Walk walk;
    walk.ctxt = ctxt;
    walk.map = scope.get();
    walk.doc = elem->doc;
    bool removeRedundant = (options & 1) != 0;
    NsPairs redundant;
    bool gathered = false;

    // The declarations in scope above elem, once, before the map is used.
    auto gatherOnce = [&] {
        if (gathered) return;
        gathered = true;
        xmlNodePtr parent = elem->parent;
        if (parent != nullptr && !isDocument(parent->type) && !gatherInScope(walk.map, parent))
            walk.failed = true;
    };
    auto fix = [&](xmlNsPtr ns, xmlNodePtr owner, bool forAttr) {
        gatherOnce();
        if (xmlNsPtr same = redundant.find(ns)) return same;
        if (MapItem *item = findByOld(walk.map, ns)) return item->newNs;
        xmlNsPtr r = walk.acquire(ns, owner, forAttr);
        // Without a replacement the record stays: it is still valid here.
        return r != nullptr ? r : ns;
    };

    walkWithLeave(
        elem,
        [](xmlNodePtr n) { return n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE; },
        [&](xmlNodePtr n) {
            if (n->type == XML_ATTRIBUTE_NODE) {
                if (n->ns != nullptr) n->ns = fix(n->ns, n->parent, true);
                return Step::Skip;
            }
            walk.depth++;
            bool keepsOwn = false;
            if (n->nsDecls != nullptr) {
                gatherOnce();
                xmlNsPtr prev = nullptr;
                for (xmlNsPtr d = n->nsDecls; d != nullptr;) {
                    xmlNsPtr next = d->next;
                    MapItem *same = nullptr;
                    if (removeRedundant) {
                        for (MapItem *item = walk.map->first; item != nullptr && same == nullptr;
                             item = item->next) {
                            xmlNsPtr cand = item->newNs;
                            if (visible(item) && item->depth >= kInScope && cand != nullptr &&
                                samePrefix(cand->prefix, d->prefix) &&
                                xmlStrEqual(cand->href, d->href))
                                same = item;
                        }
                    }
                    if (same != nullptr && redundant.add(d, same->newNs)) {
                        // Unlinked now, freed once nothing refers to it.
                        if (prev == nullptr) n->nsDecls = next;
                        else prev->next = next;
                        d->next = nullptr;
                        d = next;
                        continue;
                    }
                    if (same != nullptr) walk.failed = true;
                    shadowPrefix(walk.map, d->prefix, walk.depth, false);
                    if (addItem(walk.map, false, d, d, walk.depth) == nullptr) walk.failed = true;
                    if (n->ns == d) keepsOwn = true;
                    prev = d;
                    d = next;
                }
            }
            if (n->ns != nullptr && !keepsOwn) n->ns = fix(n->ns, n, false);
            return Step::Descend;
        },
        [&](xmlNodePtr n) {
            if (n->type != XML_ELEMENT_NODE) return;
            leaveDepth(walk.map, walk.depth);
            walk.depth--;
        });

    for (size_t i = 0; i < redundant.size(); i++) xmlFreeNs(redundant.from(i));
    return walk.failed ? -1 : 0;
}

ORVEX_API int xmlDOMWrapAdoptNode(xmlDOMWrapCtxtPtr ctxt, xmlDocPtr sourceDoc, xmlNodePtr node,
                                  xmlDocPtr destDoc, xmlNodePtr destParent, int options) {
    (void)options;
    if (node == nullptr || destDoc == nullptr) return -1;
    if (destParent != nullptr && destParent->doc != destDoc) return -1;
    xmlDocPtr srcDoc = node->doc;
    if (sourceDoc != nullptr && sourceDoc != srcDoc) return -1;
    if (srcDoc == destDoc) return -1;
    if (node->type == XML_DOCUMENT_FRAGMENT_NODE) return 2;
    if (!adoptableKind(node->type)) return 1;

    MapScope scope(ctxt);
    if (scope.get() == nullptr) return -1;
    Adopter adopter(ctxt, scope.get(), srcDoc, destDoc, destParent);
    if (adopter.prepare(node) != 0) return -1;
    if (node->parent != nullptr && node->parent != destParent) xmlUnlinkNode(node);
    return adopter.run(node);
}

ORVEX_API int xmlDOMWrapCloneNode(xmlDOMWrapCtxtPtr ctxt, xmlDocPtr sourceDoc, xmlNodePtr node,
                                  xmlNodePtr *resNode, xmlDocPtr destDoc, xmlNodePtr destParent,
                                  int deep, int options) {
    (void)options;
    if (node == nullptr || resNode == nullptr || destDoc == nullptr) return -1;
    *resNode = nullptr;
    if (node->type != XML_ELEMENT_NODE) return 1;
    xmlDocPtr srcDoc = node->doc;
    if (sourceDoc != nullptr && sourceDoc != srcDoc) return -1;
    if (destParent != nullptr && destParent->doc != destDoc) return -1;

    MapScope scope(ctxt);
    if (scope.get() == nullptr) return -1;
    Cloner cloner(ctxt, scope.get(), srcDoc, destDoc, destParent);
    return cloner.run(node, deep != 0, resNode);
}

ORVEX_API int xmlDOMWrapRemoveNode(xmlDOMWrapCtxtPtr ctxt, xmlDocPtr doc, xmlNodePtr node,
                                   int options) {
    (void)ctxt;
    (void)options;
    if (node == nullptr || doc == nullptr || node->doc != doc) return -1;
    if (node->parent == nullptr) return 0;
    if (!adoptableKind(node->type)) return 1;
    xmlUnlinkNode(node);
    if (node->type != XML_ELEMENT_NODE && node->type != XML_ATTRIBUTE_NODE) return 0;

    // Declarations inside the subtree stay valid; namespaces from outside
    // move to the document's saved list.
    NsPairs pairs;
    bool failed = false;
    auto fix = [&](xmlNsPtr ns) {
        if (xmlNsPtr known = pairs.find(ns)) return known;
        if (failed) return ns;
        Made made;
        xmlNsPtr saved = storeOnDoc(doc, ns->href, ns->prefix, &made);
        if (made == Made::NoMemory || (saved != nullptr && !pairs.add(ns, saved))) failed = true;
        return saved != nullptr ? saved : ns;
    };
    walkWithLeave(
        node,
        [](xmlNodePtr n) { return n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE; },
        [&](xmlNodePtr n) {
            if (n->type == XML_ELEMENT_NODE)
                for (xmlNsPtr d = n->nsDecls; d != nullptr && !failed; d = d->next)
                    if (!pairs.add(d, d)) failed = true;
            if (n->ns != nullptr) n->ns = fix(n->ns);
            return n->type == XML_ELEMENT_NODE ? Step::Descend : Step::Skip;
        },
        [](xmlNodePtr) {});
    return failed ? -1 : 0;
}
