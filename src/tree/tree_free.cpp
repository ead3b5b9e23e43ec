// Freeing trees, attributes, namespace records, DTDs and documents.
//
// Strings owned by the document's dictionary and the shared text-node names
// are never freed. Subtrees of any depth are freed without recursion: the
// attribute, child and sibling chains still to free wait on a stack.

#include <cstring>

#include <orvex/entities.h>

#include "containers/dict_intern.h"
#include "tree/tree_internal.h"

#include <orvex/valid.h>

#include "valid/attr_records.h"

using namespace orvex::tree;

namespace {

// Prepends the sibling chain list to the chain that starts at *rest. known
// is the chain's last node as its parent records it, used when it is one
// (ends a chain, has that parent) so that long chains are not walked twice.
void splice(xmlNodePtr list, xmlNodePtr *rest, xmlNodePtr known = nullptr,
            xmlNodePtr parent = nullptr) {
    if (list == nullptr) return;
    xmlNodePtr last = list;
    if (known != nullptr && known->next == nullptr && known->parent == parent)
        last = known;
    else
        while (last->next != nullptr) last = last->next;
    last->next = *rest;
    *rest = list;
}

bool hasAttributesAndDecls(int type) {
    return type == XML_ELEMENT_NODE || type == XML_XINCLUDE_START_NODE ||
           type == XML_XINCLUDE_END_NODE;
}

bool contentIsOwned(xmlNodePtr n) {
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_XINCLUDE_START_NODE:
    case XML_XINCLUDE_END_NODE:
        return false;
    default:
        return !isCompact(n);
    }
}

// Frees a string of a record unless a dictionary owns it: freeString, with
// the pool that last answered remembered across the records of one walk.
void freeUnowned(orvex::dict::OwnedRange &owned, xmlDictPtr dict, const xmlChar *s) {
    if (s != nullptr && !owned.owns(dict, s)) xmlFree(const_cast<xmlChar *>(s));
}

// The attribute record alone; its value nodes are freed by the caller.
void releaseProp(xmlAttrPtr attr, orvex::dict::OwnedRange &owned,
                 RecordReleaser *releaser = nullptr) {
    deregisterNode(attr);
    // Its ID and reference records go first, whatever value they were
    // registered under.
    orvex::valid::forgetAttribute(attr);
    freeUnowned(owned, dictOf(attr->doc), attr->name);
    if (releaser != nullptr)
        releaser->free(attr);
    else
        freeRecord(attr);
}

// Chains still to free. The walk keeps them here rather than linking them
// into the chain being freed, so that it only reads the records: a write
// would make each cache line of a large tree dirty just before it is
// released. Should the stack fail to grow, the chains are spliced instead,
// which needs no memory.
class PendingChains {
public:
    PendingChains() = default;
    PendingChains(const PendingChains &) = delete;
    PendingChains &operator=(const PendingChains &) = delete;
    ~PendingChains() {
        if (items_ != inline_) xmlFree(items_);
    }

    // Keeps list to free later (nullptr is ignored): false when the stack
    // cannot grow, and the caller must splice it instead.
    bool keep(xmlNodePtr list) {
        if (list == nullptr) return true;
        if (size_ == capacity_ && !grow()) return false;
        items_[size_++] = list;
        return true;
    }

    // The next chain kept, or nullptr when there is none.
    xmlNodePtr take() { return size_ == 0 ? nullptr : items_[--size_]; }

    // The chain to free after a node: its attributes, then its children,
    // then its next sibling (any may be nullptr); the others are kept.
    xmlNodePtr after(xmlNodePtr attrs, xmlNodePtr kids, xmlNodePtr next) {
        if (attrs != nullptr) {
            if (!keep(next)) {
                splice(kids, &next);
                splice(attrs, &next);
                return next;
            }
            if (keep(kids)) return attrs;
            splice(attrs, &kids);
            return kids;
        }
        if (kids != nullptr) {
            if (keep(next)) return kids;
            splice(kids, &next);
            return next;
        }
        return next != nullptr ? next : take();
    }

private:
    bool grow() {
        size_t wanted = capacity_ * 2;
        auto *bigger = static_cast<xmlNodePtr *>(xmlMalloc(wanted * sizeof(xmlNodePtr)));
        if (bigger == nullptr) return false;
        std::memcpy(bigger, items_, size_ * sizeof(xmlNodePtr));
        if (items_ != inline_) xmlFree(items_);
        items_ = bigger;
        capacity_ = wanted;
        return true;
    }

    xmlNodePtr inline_[64];
    xmlNodePtr *items_ = inline_;
    size_t size_ = 0;
    size_t capacity_ = 64;
};

// Frees head with its descendants and, unless single, its following
// siblings with theirs. DTD nodes in the chain are left to their document.
void freeChain(xmlNodePtr head, bool single) {
    PendingChains pending;
    RecordReleaser releaser;
    // Names and text the dictionaries own are left to them.
    orvex::dict::OwnedRange owned;
    xmlNodePtr cur = head;
    while (cur != nullptr) {
        // The parser carves records in document order, which is the order of
        // this walk: fetch ahead of it.
        __builtin_prefetch(reinterpret_cast<const char *>(cur) + 512);
        xmlNodePtr rest = single && cur == head ? nullptr : cur->next;
        switch (cur->type) {
        case XML_DTD_NODE:
        case XML_ELEMENT_DECL:
        case XML_ATTRIBUTE_DECL:
        case XML_NAMESPACE_DECL:
            // Freed by their document or their tables.
            break;
        case XML_ENTITY_DECL:
            freeEntity(reinterpret_cast<xmlEntityPtr>(cur));
            break;
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE:
        case XML_DOCBOOK_DOCUMENT_NODE:
            xmlFreeDoc(reinterpret_cast<xmlDocPtr>(cur));
            owned.forget();  // its dictionary may have gone with it
            break;
        case XML_ATTRIBUTE_NODE: {
            xmlNodePtr value = cur->children;
            releaseProp(reinterpret_cast<xmlAttrPtr>(cur), owned, &releaser);
            cur = pending.after(nullptr, value, rest);
            continue;
        }
        default: {
            deregisterNode(cur);
            // Attributes, then children, then the next sibling: the order in
            // which the parser carved them.
            xmlNodePtr kids = walkDescends(cur) ? cur->children : nullptr;
            xmlNodePtr attrs = hasAttributesAndDecls(cur->type)
                                   ? reinterpret_cast<xmlNodePtr>(cur->properties)
                                   : nullptr;
            xmlDictPtr dict = dictOf(cur->doc);
            if (contentIsOwned(cur)) freeUnowned(owned, dict, cur->content);
            if (!isSharedName(cur->name)) freeUnowned(owned, dict, cur->name);
            if (hasAttributesAndDecls(cur->type) && cur->nsDecls != nullptr)
                xmlFreeNsList(cur->nsDecls);
            releaser.free(cur);
            cur = pending.after(attrs, kids, rest);
            continue;
        }
        }
        cur = rest != nullptr ? rest : pending.take();
    }
}

}  // namespace

namespace orvex::tree {

void freeEntity(xmlEntityPtr ent) {
    // The predefined entities are static records shared by every document.
    if (ent->name != nullptr && xmlGetPredefinedEntity(ent->name) == ent) return;
    deregisterNode(ent);
    xmlNodePtr kids = ent->children;
    if (kids != nullptr && ent->ownsChildren == 1 &&
        kids->parent == reinterpret_cast<xmlNodePtr>(ent))
        xmlFreeNodeList(kids);
    xmlDictPtr dict = dictOf(ent->doc);
    freeString(dict, ent->name);
    freeString(dict, ent->externalId);
    freeString(dict, ent->systemId);
    freeString(dict, ent->uri);
    freeString(dict, ent->content);
    freeString(dict, ent->literalValue);
    xmlFree(ent);
}

}  // namespace orvex::tree

ORVEX_API void xmlFreeNode(xmlNodePtr cur) {
    if (cur == nullptr) return;
    switch (cur->type) {
    case XML_DTD_NODE:
        xmlFreeDtd(reinterpret_cast<xmlDtdPtr>(cur));
        return;
    case XML_NAMESPACE_DECL:
        xmlFreeNs(reinterpret_cast<xmlNsPtr>(cur));
        return;
    case XML_ATTRIBUTE_NODE:
        xmlFreeProp(reinterpret_cast<xmlAttrPtr>(cur));
        return;
    default:
        freeChain(cur, true);
        return;
    }
}

ORVEX_API void xmlFreeNodeList(xmlNodePtr cur) {
    if (cur == nullptr) return;
    if (cur->type == XML_NAMESPACE_DECL) {
        xmlFreeNsList(reinterpret_cast<xmlNsPtr>(cur));
        return;
    }
    freeChain(cur, false);
}

ORVEX_API void xmlFreeProp(xmlAttrPtr cur) {
    if (cur == nullptr) return;
    xmlNodePtr value = cur->children;
    orvex::dict::OwnedRange owned;
    releaseProp(cur, owned);
    if (value != nullptr) freeChain(value, false);
}

ORVEX_API void xmlFreePropList(xmlAttrPtr cur) {
    while (cur != nullptr) {
        xmlAttrPtr next = cur->next;
        xmlFreeProp(cur);
        cur = next;
    }
}

ORVEX_API void xmlFreeNs(xmlNsPtr cur) {
    if (cur == nullptr) return;
    xmlFree(const_cast<xmlChar *>(cur->href));
    xmlFree(const_cast<xmlChar *>(cur->prefix));
    xmlFree(cur);
}

ORVEX_API void xmlFreeNsList(xmlNsPtr cur) {
    while (cur != nullptr) {
        xmlNsPtr next = cur->next;
        xmlFreeNs(cur);
        cur = next;
    }
}

ORVEX_API void xmlFreeDtd(xmlDtdPtr cur) {
    if (cur == nullptr) return;
    deregisterNode(cur);
    // Declarations belong to the tables; everything else (comments, PIs)
    // is the DTD's own.
    xmlNodePtr c = cur->children;
    while (c != nullptr) {
        xmlNodePtr next = c->next;
        switch (c->type) {
        case XML_NOTATION_NODE:
        case XML_ELEMENT_DECL:
        case XML_ATTRIBUTE_DECL:
        case XML_ENTITY_DECL:
            break;
        default:
            xmlUnlinkNode(c);
            xmlFreeNode(c);
            break;
        }
        c = next;
    }
    xmlDictPtr dict = dictOf(cur->doc);
    freeString(dict, cur->name);
    freeString(dict, cur->systemId);
    freeString(dict, cur->externalId);
    xmlFreeNotationTable(static_cast<xmlNotationTablePtr>(cur->notations));
    xmlFreeElementTable(static_cast<xmlElementTablePtr>(cur->elements));
    xmlFreeAttributeTable(static_cast<xmlAttributeTablePtr>(cur->attributes));
    xmlFreeEntitiesTable(static_cast<xmlEntitiesTablePtr>(cur->entities));
    xmlFreeEntitiesTable(static_cast<xmlEntitiesTablePtr>(cur->paramEntities));
    xmlFree(cur);
}

ORVEX_API void xmlFreeDoc(xmlDocPtr cur) {
    if (cur == nullptr) return;
    deregisterNode(cur);
    xmlDictPtr dict = cur->dict;

    // The tables go first, so that freeing ID attributes finds none.
    void *ids = cur->ids;
    void *refs = cur->refs;
    cur->ids = cur->refs = nullptr;
    xmlFreeIDTable(static_cast<xmlIDTablePtr>(ids));
    xmlFreeRefTable(static_cast<xmlRefTablePtr>(refs));

    xmlDtdPtr ext = cur->extSubset;
    xmlDtdPtr in = cur->intSubset;
    if (ext != nullptr && ext != in) {
        xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(ext));
        cur->extSubset = nullptr;
        xmlFreeDtd(ext);
    }
    if (in != nullptr) {
        xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(in));
        cur->intSubset = nullptr;
        xmlFreeDtd(in);
    }
    // Any other DTD linked among the children would be skipped by the list
    // free below.
    for (xmlNodePtr c = cur->children; c != nullptr;) {
        xmlNodePtr next = c->next;
        if (c->type == XML_DTD_NODE) {
            xmlUnlinkNode(c);
            xmlFreeDtd(reinterpret_cast<xmlDtdPtr>(c));
        }
        c = next;
    }
    if (cur->children != nullptr) xmlFreeNodeList(cur->children);
    xmlFreeNsList(cur->savedNs);

    freeString(dict, cur->version);
    freeString(dict, reinterpret_cast<const xmlChar *>(cur->name));
    freeString(dict, cur->encoding);
    freeString(dict, cur->url);
    xmlFree(cur);
    xmlDictFree(dict);
}
