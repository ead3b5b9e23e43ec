// Linking: adding children and siblings, replacing, unlinking, moving trees
// between documents.
//
// Text merging joins only text nodes of the same name, and the node whose
// content is taken over is freed only after it has been unlinked: a merge
// never frees a node that another list still points at, nor a node that is
// not text. A node that is already where it is being put stays untouched.
// Linking costs O(1) and therefore does not look for cycles: putting a node
// under its own descendant is the caller's error.

#include "tree/tree_internal.h"

#include <orvex/hash.h>
#include <orvex/valid.h>

#include "valid/attr_records.h"

using namespace orvex::tree;

namespace {

// Kinds that may be linked into a child or sibling list: everything with the
// common head except documents, attributes (handled apart) and namespace
// records, which have their own layout.
bool isLinkable(const xmlNode *n) {
    return n->type != XML_NAMESPACE_DECL && !isDocument(n->type);
}

// Parents whose children list belongs to them. An entity reference's
// children are the entity it borrows.
bool canHoldChildren(const xmlNode *n) {
    return n->type != XML_NAMESPACE_DECL && n->type != XML_ENTITY_REF_NODE;
}

bool isLinked(const xmlNode *n) {
    return n->parent != nullptr || n->prev != nullptr || n->next != nullptr;
}

const xmlChar *nsName(const xmlNode *n) { return n->ns != nullptr ? n->ns->href : nullptr; }

// Joins the content of the free-standing text node from into into (at the
// end, or at the front), then frees from. False on memory failure, in which
// case nothing changed.
bool mergeText(xmlNodePtr into, xmlNodePtr from, bool atFront = false) {
    if (!addContent(into, from->content, byteLength(from->content), atFront)) {
        errMemory(nullptr);
        return false;
    }
    xmlFreeNode(from);
    return true;
}

void takeDoc(xmlNodePtr node, xmlDoc *doc) {
    if (node->doc != doc) xmlSetTreeDoc(node, doc);
}

// Links elem into attribute list after prev (or before cur when prev is
// NULL), replacing an attribute of the same name and namespace name.
xmlNodePtr insertPropSibling(xmlNodePtr cur, xmlNodePtr prev, xmlNodePtr elem) {
    if (cur->type != XML_ATTRIBUTE_NODE || elem->type != XML_ATTRIBUTE_NODE) return nullptr;
    xmlAttrPtr same = nullptr;
    if (cur->parent != nullptr)
        same = xmlHasNsProp(cur->parent, elem->name, nsName(elem));
    takeDoc(elem, cur->doc);
    elem->parent = cur->parent;
    if (prev != nullptr) {
        elem->next = prev->next;
        elem->prev = prev;
        if (prev->next != nullptr) prev->next->prev = elem;
        prev->next = elem;
    } else {
        elem->next = cur;
        elem->prev = cur->prev;
        if (cur->prev != nullptr) cur->prev->next = elem;
        cur->prev = elem;
    }
    if (elem->prev == nullptr && elem->parent != nullptr)
        elem->parent->properties = reinterpret_cast<xmlAttrPtr>(elem);
    if (same != nullptr && same->type == XML_ATTRIBUTE_NODE &&
        reinterpret_cast<xmlNodePtr>(same) != elem) {
        xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(same));
        xmlFreeProp(same);
    }
    return elem;
}

// Refusals shared by the sibling functions: NULL arguments, a node beside
// itself, records that cannot be linked, and attributes mixed with other
// kinds.
bool siblingRefused(xmlNodePtr cur, xmlNodePtr elem) {
    if (cur == nullptr || elem == nullptr || cur == elem) return true;
    if (!isLinkable(cur) || !isLinkable(elem)) return true;
    return (cur->type == XML_ATTRIBUTE_NODE) != (elem->type == XML_ATTRIBUTE_NODE);
}

void removeEntityFrom(xmlDtdPtr dtd, xmlNodePtr ent) {
    if (dtd == nullptr || ent->name == nullptr) return;
    xmlHashTablePtr tables[] = {static_cast<xmlHashTablePtr>(dtd->entities),
                                static_cast<xmlHashTablePtr>(dtd->paramEntities)};
    for (xmlHashTablePtr table : tables) {
        if (table != nullptr && xmlHashLookup(table, ent->name) == ent)
            xmlHashRemoveEntry(table, ent->name, nullptr);
    }
}

}  // namespace

// ---------------------------------------------------------------------------

ORVEX_API void xmlUnlinkNode(xmlNodePtr cur) {
    if (cur == nullptr || cur->type == XML_NAMESPACE_DECL) return;
    if (cur->type == XML_DTD_NODE) {
        xmlDoc *doc = cur->doc;
        if (doc != nullptr) {
            if (doc->intSubset == reinterpret_cast<xmlDtdPtr>(cur)) doc->intSubset = nullptr;
            if (doc->extSubset == reinterpret_cast<xmlDtdPtr>(cur)) doc->extSubset = nullptr;
        }
    }
    if (cur->type == XML_ENTITY_DECL && cur->doc != nullptr) {
        removeEntityFrom(cur->doc->intSubset, cur);
        removeEntityFrom(cur->doc->extSubset, cur);
    }
    xmlNodePtr parent = cur->parent;
    if (parent != nullptr) {
        if (cur->type == XML_ATTRIBUTE_NODE) {
            if (parent->properties == reinterpret_cast<xmlAttrPtr>(cur))
                parent->properties = reinterpret_cast<xmlAttrPtr>(cur->next);
        } else {
            if (parent->children == cur) parent->children = cur->next;
            if (parent->last == cur) parent->last = cur->prev;
        }
        cur->parent = nullptr;
    }
    if (cur->next != nullptr) cur->next->prev = cur->prev;
    if (cur->prev != nullptr) cur->prev->next = cur->next;
    cur->next = cur->prev = nullptr;
}

ORVEX_API xmlNodePtr xmlAddChild(xmlNodePtr parent, xmlNodePtr cur) {
    if (parent == nullptr || cur == nullptr || parent == cur) return nullptr;
    if (!canHoldChildren(parent) || !isLinkable(cur)) return nullptr;
    // Already a child (or attribute) of parent: nothing moves.
    if (cur->parent == parent) return cur;
    bool isAttr = cur->type == XML_ATTRIBUTE_NODE;
    if (isAttr && parent->type != XML_ELEMENT_NODE) return nullptr;
    bool textParent = parent->type == XML_TEXT_NODE;
    // Only same-name text can go into a text node, by merging.
    if (textParent && !sameTextKind(parent, cur)) return nullptr;

    if (isLinked(cur)) xmlUnlinkNode(cur);

    if (cur->type == XML_TEXT_NODE) {
        if (textParent) return mergeText(parent, cur) ? parent : nullptr;
        xmlNodePtr last = parent->last;
        if (sameTextKind(last, cur) && !isAttr) return mergeText(last, cur) ? last : nullptr;
    }

    takeDoc(cur, parent->doc);
    cur->parent = parent;

    if (isAttr) {
        auto *attr = reinterpret_cast<xmlAttrPtr>(cur);
        if (parent->properties != nullptr) {
            xmlAttrPtr same = xmlHasNsProp(parent, cur->name, nsName(cur));
            if (same != nullptr && same->type == XML_ATTRIBUTE_NODE && same != attr) {
                xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(same));
                xmlFreeProp(same);
            }
        }
        appendProp(parent, attr);
        return cur;
    }

    if (parent->children == nullptr) {
        parent->children = parent->last = cur;
    } else {
        xmlNodePtr last = parent->last;
        cur->prev = last;
        last->next = cur;
        parent->last = cur;
    }
    return cur;
}

ORVEX_API xmlNodePtr xmlAddChildList(xmlNodePtr parent, xmlNodePtr cur) {
    if (parent == nullptr || cur == nullptr || !canHoldChildren(parent)) return nullptr;
    // A list starts with its first node; a node in the middle of a chain
    // would be linked twice.
    if (cur->prev != nullptr) return nullptr;
    for (xmlNodePtr n = cur; n != nullptr; n = n->next) {
        if (n == parent || !isLinkable(n) || n->type == XML_ATTRIBUTE_NODE) return nullptr;
    }

    xmlNodePtr last = parent->last;
    if (parent->children != nullptr && cur->parent == nullptr && sameTextKind(last, cur)) {
        xmlNodePtr rest = cur->next;
        if (rest != nullptr) rest->prev = nullptr;
        cur->next = nullptr;
        if (!addContent(last, cur->content, byteLength(cur->content))) {
            errMemory(nullptr);
            cur->next = rest;
            if (rest != nullptr) rest->prev = cur;
            return nullptr;
        }
        xmlFreeNode(cur);
        if (rest == nullptr) return last;
        cur = rest;
    }

    if (parent->children == nullptr) {
        parent->children = cur;
    } else {
        last->next = cur;
        cur->prev = last;
    }
    xmlNodePtr n = cur;
    for (;;) {
        n->parent = parent;
        takeDoc(n, parent->doc);
        if (n->next == nullptr) break;
        n = n->next;
    }
    parent->last = n;
    return n;
}

ORVEX_API xmlNodePtr xmlAddNextSibling(xmlNodePtr cur, xmlNodePtr elem) {
    if (siblingRefused(cur, elem)) return nullptr;
    xmlUnlinkNode(elem);

    if (elem->type == XML_TEXT_NODE) {
        if (sameTextKind(cur, elem)) return mergeText(cur, elem) ? cur : nullptr;
        xmlNodePtr after = cur->next;
        if (sameTextKind(after, elem)) return mergeText(after, elem, true) ? after : nullptr;
    }
    if (elem->type == XML_ATTRIBUTE_NODE) return insertPropSibling(cur, cur, elem);

    takeDoc(elem, cur->doc);
    elem->parent = cur->parent;
    elem->prev = cur;
    elem->next = cur->next;
    cur->next = elem;
    if (elem->next != nullptr) elem->next->prev = elem;
    if (elem->parent != nullptr && elem->parent->last == cur) elem->parent->last = elem;
    return elem;
}

ORVEX_API xmlNodePtr xmlAddPrevSibling(xmlNodePtr cur, xmlNodePtr elem) {
    if (siblingRefused(cur, elem)) return nullptr;
    xmlUnlinkNode(elem);

    if (elem->type == XML_TEXT_NODE) {
        if (sameTextKind(cur, elem)) return mergeText(cur, elem, true) ? cur : nullptr;
        xmlNodePtr before = cur->prev;
        if (sameTextKind(before, elem)) return mergeText(before, elem) ? before : nullptr;
    }
    if (elem->type == XML_ATTRIBUTE_NODE) return insertPropSibling(cur, cur->prev, elem);

    takeDoc(elem, cur->doc);
    elem->parent = cur->parent;
    elem->next = cur;
    elem->prev = cur->prev;
    cur->prev = elem;
    if (elem->prev != nullptr) elem->prev->next = elem;
    if (elem->parent != nullptr && elem->parent->children == cur) elem->parent->children = elem;
    return elem;
}

ORVEX_API xmlNodePtr xmlAddSibling(xmlNodePtr cur, xmlNodePtr elem) {
    if (siblingRefused(cur, elem)) return nullptr;
    // Unlinked before the last sibling is looked for: elem may be it.
    xmlUnlinkNode(elem);

    xmlNodePtr last = cur;
    xmlNodePtr parent = cur->parent;
    if (cur->type != XML_ATTRIBUTE_NODE && parent != nullptr && parent->last != nullptr &&
        parent->last->next == nullptr) {
        last = parent->last;
    } else {
        while (last->next != nullptr) last = last->next;
    }

    if (sameTextKind(last, elem)) return mergeText(last, elem) ? last : nullptr;
    if (elem->type == XML_ATTRIBUTE_NODE) return insertPropSibling(last, last, elem);

    takeDoc(elem, cur->doc);
    elem->parent = last->parent;
    elem->prev = last;
    elem->next = nullptr;
    last->next = elem;
    if (elem->parent != nullptr) elem->parent->last = elem;
    return elem;
}

ORVEX_API xmlNodePtr xmlReplaceNode(xmlNodePtr old, xmlNodePtr cur) {
    if (old == cur || old == nullptr || old->type == XML_NAMESPACE_DECL || old->parent == nullptr)
        return nullptr;
    if (cur == nullptr) {
        xmlUnlinkNode(old);
        return old;
    }
    if (!isLinkable(cur) || !isLinkable(old)) return old;
    if ((old->type == XML_ATTRIBUTE_NODE) != (cur->type == XML_ATTRIBUTE_NODE)) return old;

    xmlUnlinkNode(cur);
    takeDoc(cur, old->doc);
    xmlNodePtr parent = old->parent;
    cur->parent = parent;
    cur->next = old->next;
    if (cur->next != nullptr) cur->next->prev = cur;
    cur->prev = old->prev;
    if (cur->prev != nullptr) cur->prev->next = cur;
    if (cur->type == XML_ATTRIBUTE_NODE) {
        if (parent->properties == reinterpret_cast<xmlAttrPtr>(old))
            parent->properties = reinterpret_cast<xmlAttrPtr>(cur);
    } else {
        if (parent->children == old) parent->children = cur;
        if (parent->last == old) parent->last = cur;
    }
    old->next = old->prev = nullptr;
    old->parent = nullptr;
    return old;
}

ORVEX_API xmlNodePtr xmlDocSetRootElement(xmlDocPtr doc, xmlNodePtr root) {
    if (doc == nullptr || root == nullptr) return nullptr;
    if (!isLinkable(root) || root->type == XML_ATTRIBUTE_NODE) return nullptr;
    xmlUnlinkNode(root);
    takeDoc(root, doc);

    xmlNodePtr old = doc->children;
    while (old != nullptr && old->type != XML_ELEMENT_NODE) old = old->next;
    if (old != nullptr) {
        xmlReplaceNode(old, root);
        return old;
    }
    auto *docNode = reinterpret_cast<xmlNodePtr>(doc);
    root->parent = docNode;
    if (doc->children == nullptr) {
        doc->children = doc->last = root;
    } else {
        xmlNodePtr last = doc->last;
        root->prev = last;
        last->next = root;
        doc->last = root;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Moving between documents

namespace {

// A string of a node that moves from a document with dictionary from to one
// with dictionary to. Strings owned by from must not outlive it, nor be
// freed as private blocks later: they become to's interned copy, or a
// private copy without to. Other strings stay as they are.
const xmlChar *rehome(const xmlChar *s, xmlDictPtr from, xmlDictPtr to, bool *failed) {
    if (s == nullptr || from == to || isSharedName(s) || !dictOwns(from, s) || dictOwns(to, s))
        return s;
    const xmlChar *moved = to != nullptr ? xmlDictLookup(to, s, -1) : copyString(s);
    if (moved == nullptr) *failed = true;
    return moved;
}

void moveNodeStrings(xmlNodePtr n, xmlDictPtr from, xmlDictPtr to, bool *failed) {
    if (from == to) return;
    n->name = rehome(n->name, from, to, failed);
    switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PROCESSING_INSTRUCTION_NODE:
    case XML_COMMENT_NODE:
        if (!isCompact(n)) n->content = const_cast<xmlChar *>(rehome(n->content, from, to, failed));
        break;
    default:
        break;
    }
}

// Gives one node (not its descendants) the document doc.
void moveOne(xmlNodePtr n, xmlDoc *doc, bool *failed) {
    xmlDoc *old = n->doc;
    switch (n->type) {
    case XML_DTD_NODE:
    case XML_ELEMENT_DECL:
    case XML_ATTRIBUTE_DECL:
    case XML_ENTITY_DECL:
        // Declaration names are also table keys: they stay where they are.
        break;
    case XML_ATTRIBUTE_NODE: {
        auto *attr = reinterpret_cast<xmlAttrPtr>(n);
        n->name = rehome(n->name, dictOf(old), dictOf(doc), failed);
        // Its ID and reference records are the old document's.
        orvex::valid::forgetAttribute(attr);
        break;
    }
    case XML_ENTITY_REF_NODE: {
        n->name = rehome(n->name, dictOf(old), dictOf(doc), failed);
        // The entity borrowed from the old document may not outlive it.
        xmlEntityPtr ent = n->name != nullptr ? xmlGetDocEntity(doc, n->name) : nullptr;
        n->children = n->last = reinterpret_cast<xmlNodePtr>(ent);
        n->content = ent != nullptr ? ent->content : nullptr;
        break;
    }
    default:
        moveNodeStrings(n, dictOf(old), dictOf(doc), failed);
        break;
    }
    n->doc = doc;
}

// Registers again, in its new document, an attribute that is an ID there.
void registerMovedId(xmlAttrPtr attr) {
    xmlDoc *doc = attr->doc;
    if (doc == nullptr || attr->parent == nullptr) return;
    if (xmlIsID(doc, attr->parent, attr) != 1) return;
    xmlChar *value = attrValue(attr);
    if (value == nullptr) return;
    xmlAddID(nullptr, doc, value, attr);
    xmlFree(value);
}

}  // namespace

ORVEX_API void xmlSetTreeDoc(xmlNodePtr tree, xmlDocPtr doc) {
    // A document is its own document.
    if (tree == nullptr || tree->type == XML_NAMESPACE_DECL || isDocument(tree->type) ||
        tree->doc == doc)
        return;
    bool failed = false;
    // Nodes already in doc are skipped with their subtrees.
    walkSubtree(
        tree, [doc](xmlNodePtr n) { return n->doc != doc; },
        [doc, &failed](xmlNodePtr n) {
            moveOne(n, doc, &failed);
            if (n->type == XML_ATTRIBUTE_NODE) registerMovedId(reinterpret_cast<xmlAttrPtr>(n));
        });
    if (failed) errMemory(nullptr);
}

ORVEX_API void xmlSetListDoc(xmlNodePtr list, xmlDocPtr doc) {
    if (list == nullptr || list->type == XML_NAMESPACE_DECL) return;
    for (xmlNodePtr cur = list; cur != nullptr; cur = cur->next)
        if (cur->doc != doc) xmlSetTreeDoc(cur, doc);
}
