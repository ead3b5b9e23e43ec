// Namespace lookup by prefix and by name, the list of declarations in
// scope, and reconciliation of a subtree's namespaces.
//
// The XML namespace is never declared: lookups for the prefix "xml" or its
// name return the document's own record (the head of savedNs), made on
// first use.

#include "tree/tree_internal.h"

#include <cstdio>
#include <cstring>

using namespace orvex::tree;

namespace {

bool samePrefix(const xmlChar *a, const xmlChar *b) { return a == b || xmlStrEqual(a, b); }

// Nodes at which a walk up for namespaces stops: their descendants take
// their namespaces from where the entity is used.
bool stopsNsWalk(int type) {
    return type == XML_ENTITY_REF_NODE || type == XML_ENTITY_NODE || type == XML_ENTITY_DECL;
}

xmlNsPtr newXmlNsRecord() {
    auto *ns = static_cast<xmlNsPtr>(xmlMalloc(sizeof(xmlNs)));
    if (ns == nullptr) return nullptr;
    std::memset(ns, 0, sizeof(xmlNs));
    ns->type = XML_NAMESPACE_DECL;
    ns->href = copyString(XML_XML_NAMESPACE);
    ns->prefix = copyString(BAD_CAST "xml");
    if (ns->href == nullptr || ns->prefix == nullptr) {
        xmlFreeNs(ns);
        return nullptr;
    }
    return ns;
}

bool isXmlRecord(const xmlNs *ns) {
    return ns != nullptr && xmlStrEqual(ns->prefix, BAD_CAST "xml") &&
           xmlStrEqual(ns->href, XML_XML_NAMESPACE);
}

// The XML namespace for a lookup at node: the document's record, or for an
// element outside any document a record declared on the element itself.
xmlNsPtr xmlNamespaceFor(xmlDocPtr doc, xmlNodePtr node) {
    if (doc == nullptr) doc = node->doc;
    if (doc == nullptr) {
        if (node->type != XML_ELEMENT_NODE) return nullptr;
        if (isXmlRecord(node->nsDecls)) return node->nsDecls;
        xmlNsPtr ns = newXmlNsRecord();
        if (ns == nullptr) {
            errMemory("searching namespace");
            return nullptr;
        }
        ns->next = node->nsDecls;
        node->nsDecls = ns;
        return ns;
    }
    return ensureXmlNamespace(doc);
}

// 1 when no element from node up to (not including) ancestor declares
// prefix again, 0 when one does, -1 when the walk meets an entity.
int inScope(xmlNodePtr node, xmlNodePtr ancestor, const xmlChar *prefix) {
    while (node != nullptr && node != ancestor) {
        if (stopsNsWalk(node->type)) return -1;
        if (node->type == XML_ELEMENT_NODE)
            for (xmlNsPtr d = node->nsDecls; d != nullptr; d = d->next)
                if (samePrefix(d->prefix, prefix)) return 0;
        node = node->parent;
    }
    return node == ancestor ? 1 : -1;
}

}  // namespace

namespace orvex::tree {

xmlNsPtr ensureXmlNamespace(xmlDoc *doc) {
    if (isXmlRecord(doc->savedNs)) return doc->savedNs;
    xmlNsPtr ns = newXmlNsRecord();
    if (ns == nullptr) {
        errMemory("allocating the XML namespace");
        return nullptr;
    }
    ns->next = doc->savedNs;
    doc->savedNs = ns;
    return ns;
}

}  // namespace orvex::tree

ORVEX_API xmlNsPtr xmlSearchNs(xmlDocPtr doc, xmlNodePtr node, const xmlChar *nameSpace) {
    if (node == nullptr || node->type == XML_NAMESPACE_DECL) return nullptr;
    if (nameSpace != nullptr && xmlStrEqual(nameSpace, BAD_CAST "xml"))
        return xmlNamespaceFor(doc, node);
    for (xmlNodePtr cur = node; cur != nullptr; cur = cur->parent) {
        if (stopsNsWalk(cur->type)) return nullptr;
        if (cur->type != XML_ELEMENT_NODE) continue;
        for (xmlNsPtr d = cur->nsDecls; d != nullptr; d = d->next)
            if (d->href != nullptr && samePrefix(d->prefix, nameSpace)) return d;
        if (cur != node) {
            xmlNsPtr own = cur->ns;
            if (own != nullptr && own->href != nullptr && samePrefix(own->prefix, nameSpace))
                return own;
        }
    }
    return nullptr;
}

namespace {

// A declaration of href in scope at node whose prefix is not declared again
// in between; prefix-less ones are skipped for attributes (default
// namespaces do not apply to them).
xmlNsPtr searchByHref(xmlDocPtr doc, xmlNodePtr node, const xmlChar *href, bool forAttr) {
    if (xmlStrEqual(href, XML_XML_NAMESPACE)) return xmlNamespaceFor(doc, node);
    for (xmlNodePtr cur = node; cur != nullptr; cur = cur->parent) {
        if (stopsNsWalk(cur->type)) return nullptr;
        if (cur->type != XML_ELEMENT_NODE) continue;
        for (xmlNsPtr d = cur->nsDecls; d != nullptr; d = d->next) {
            if (!xmlStrEqual(d->href, href) || (forAttr && d->prefix == nullptr)) continue;
            if (inScope(node, cur, d->prefix) == 1) return d;
        }
        if (cur != node) {
            xmlNsPtr own = cur->ns;
            if (own != nullptr && xmlStrEqual(own->href, href) &&
                !(forAttr && own->prefix == nullptr) && inScope(node, cur, own->prefix) == 1)
                return own;
        }
    }
    return nullptr;
}

}  // namespace

ORVEX_API xmlNsPtr xmlSearchNsByHref(xmlDocPtr doc, xmlNodePtr node, const xmlChar *href) {
    if (node == nullptr || node->type == XML_NAMESPACE_DECL || href == nullptr) return nullptr;
    return searchByHref(doc, node, href, node->type == XML_ATTRIBUTE_NODE);
}

ORVEX_API xmlNsPtr *xmlGetNsList(xmlDocPtr doc, xmlNodePtr node) {
    (void)doc;
    if (node == nullptr || node->type == XML_NAMESPACE_DECL) return nullptr;
    xmlNsPtr *list = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    for (xmlNodePtr cur = node; cur != nullptr; cur = cur->parent) {
        if (cur->type != XML_ELEMENT_NODE) continue;
        for (xmlNsPtr d = cur->nsDecls; d != nullptr; d = d->next) {
            bool hidden = false;
            for (size_t i = 0; i < count && !hidden; i++)
                hidden = samePrefix(list[i]->prefix, d->prefix);
            if (hidden) continue;
            if (count + 1 >= capacity) {
                size_t grown = capacity == 0 ? 10 : capacity * 2;
                auto *bigger =
                    static_cast<xmlNsPtr *>(xmlRealloc(list, (grown + 1) * sizeof(xmlNsPtr)));
                if (bigger == nullptr) {
                    xmlFree(list);
                    errMemory("getting namespace list");
                    return nullptr;
                }
                list = bigger;
                capacity = grown;
            }
            list[count++] = d;
            list[count] = nullptr;
        }
    }
    return list;
}

// ---------------------------------------------------------------------------
// Reconciliation

namespace {

// Whether prefix is bound at node (a declaration of node or an ancestor).
bool isBound(xmlDocPtr doc, xmlNodePtr node, const char *prefix) {
    return xmlSearchNs(doc, node, BAD_CAST prefix) != nullptr;
}

// A declaration on tree for the namespace of ns: its prefix (cut to 20
// characters; "default" without one), numbered while already bound at
// tree, or at user when given (the node that will refer to it).
xmlNsPtr declareOn(xmlDocPtr doc, xmlNodePtr tree, xmlNsPtr ns, xmlNodePtr user) {
    if (ns->href == nullptr) return nullptr;
    char prefix[50];
    const char *base = ns->prefix != nullptr ? reinterpret_cast<const char *>(ns->prefix) : nullptr;
    if (base == nullptr)
        std::snprintf(prefix, sizeof(prefix), "default");
    else
        std::snprintf(prefix, sizeof(prefix), "%.20s", base);
    int counter = 1;
    while (isBound(doc, tree, prefix) || (user != nullptr && isBound(doc, user, prefix))) {
        if (counter > 1000) return nullptr;
        if (base == nullptr)
            std::snprintf(prefix, sizeof(prefix), "default%d", counter++);
        else
            std::snprintf(prefix, sizeof(prefix), "%.20s%d", base, counter++);
    }
    return xmlNewNs(tree, ns->href, BAD_CAST prefix);
}

// Whether an element below tree declares namespaces: then a declaration in
// scope at tree may be hidden further down, and each use is checked where
// it is.
bool hasInnerDeclarations(xmlNodePtr tree) {
    bool found = false;
    walkSubtree(
        tree, [&found](xmlNodePtr n) { return !found && n->type == XML_ELEMENT_NODE; },
        [&found, tree](xmlNodePtr n) {
            if (n != tree && n->nsDecls != nullptr) found = true;
        });
    return found;
}

// The namespace records met so far and their replacements.
class NsCache {
public:
    NsCache(xmlDocPtr doc, xmlNodePtr tree) : doc_(doc), tree_(tree) {
        careful_ = hasInnerDeclarations(tree);
    }
    ~NsCache() { xmlFree(pairs_); }

    // The replacement for ns at node, as used by an element or (forAttr) by
    // an attribute, which needs a prefixed one. *failed is set after a
    // memory failure.
    xmlNsPtr fix(xmlNodePtr node, xmlNsPtr ns, bool forAttr, bool *failed) {
        Pair *known = nullptr;
        for (size_t i = 0; i < count_ && known == nullptr; i++)
            if (pairs_[i].from == ns && pairs_[i].forAttr == forAttr) known = &pairs_[i];
        if (known != nullptr && (!careful_ || visibleAt(node, known->to))) return known->to;

        xmlNodePtr at = careful_ ? node : tree_;
        xmlNsPtr to = ns->href != nullptr ? searchByHref(doc_, at, ns->href, forAttr) : nullptr;
        if (to == nullptr) to = declareOn(doc_, tree_, ns, careful_ ? node : nullptr);
        if (to == nullptr) return ns;  // no replacement: stays as it is
        if (known != nullptr) {
            known->to = to;
            return to;
        }
        if (count_ == capacity_) {
            size_t grown = capacity_ == 0 ? 10 : capacity_ * 2;
            auto *bigger = static_cast<Pair *>(xmlRealloc(pairs_, grown * sizeof(Pair)));
            if (bigger == nullptr) {
                errMemory("fixing namespaces");
                *failed = true;
                return ns;
            }
            pairs_ = bigger;
            capacity_ = grown;
        }
        pairs_[count_++] = {ns, to, forAttr};
        return to;
    }

private:
    struct Pair {
        xmlNsPtr from;
        xmlNsPtr to;
        bool forAttr;
    };

    bool visibleAt(xmlNodePtr node, xmlNsPtr ns) {
        return xmlSearchNs(doc_, node, ns->prefix) == ns;
    }

    xmlDocPtr doc_;
    xmlNodePtr tree_;
    bool careful_;
    Pair *pairs_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

}  // namespace

ORVEX_API int xmlReconciliateNs(xmlDocPtr doc, xmlNodePtr tree) {
    if (doc == nullptr || tree == nullptr || tree->type != XML_ELEMENT_NODE ||
        doc->type != XML_DOCUMENT_NODE || tree->doc != doc)
        return -1;
    NsCache cache(doc, tree);
    bool failed = false;
    // Elements only: the walk reaches attributes through their element.
    walkSubtree(
        tree, [&failed](xmlNodePtr n) { return !failed && n->type == XML_ELEMENT_NODE; },
        [&](xmlNodePtr n) {
            if (n->ns != nullptr) n->ns = cache.fix(n, n->ns, false, &failed);
            for (xmlAttrPtr a = n->properties; a != nullptr && !failed; a = a->next)
                if (a->ns != nullptr) a->ns = cache.fix(n, a->ns, true, &failed);
        });
    return failed ? -1 : 0;
}
