// The thirteen axis iterators. Each takes the node it returned last (NULL
// at the start) and gives the next node on the axis from the context node.
//
// The document-order axes never descend into entity references' targets,
// DTDs or entity declarations, and from an attribute or namespace node the
// following and preceding axes start at the owning element, so no walk
// leaves the document tree or reads a namespace record as a node.
#include "xpath_internal.h"

#include <orvex/xmlmemory.h>

using namespace orvex::xpath;

namespace {

bool isDocumentLike(const xmlNode *n) {
    return n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE ||
           n->type == XML_DOCBOOK_DOCUMENT_NODE;
}



bool hiddenParent(const xmlNode *p) {
    return p != nullptr && p->type == XML_ELEMENT_NODE && p->name != nullptr &&
           (p->name[0] == ' ' || xmlStrEqual(p->name, BAD_CAST "fake node velkorn"));
}

// Parent in the XPath sense, or nullptr.
xmlNodePtr parentOf(xmlXPathContextPtr ctxt, xmlNodePtr n) {
    switch (n->type) {
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAGMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_DOCBOOK_DOCUMENT_NODE:
    case XML_DOCUMENT_TYPE_NODE:
        return nullptr;
    case XML_NAMESPACE_DECL: {
        auto ns = reinterpret_cast<xmlNsPtr>(n);
        if (ns->next != nullptr && ns->next->type != XML_NAMESPACE_DECL)
            return reinterpret_cast<xmlNodePtr>(ns->next);
        return nullptr;
    }
    case XML_ATTRIBUTE_NODE:
        return n->parent;
    default:
        if (n->parent == nullptr)
            return ctxt->doc != nullptr ? reinterpret_cast<xmlNodePtr>(ctxt->doc) : nullptr;
        if (hiddenParent(n->parent)) return nullptr;
        return n->parent;
    }
}

// The element a namespace or attribute context node belongs to, else n.
xmlNodePtr ownerOrSelf(xmlNodePtr n) {
    if (n->type == XML_ATTRIBUTE_NODE) return n->parent;
    if (n->type == XML_NAMESPACE_DECL) {
        auto ns = reinterpret_cast<xmlNsPtr>(n);
        if (ns->next != nullptr && ns->next->type != XML_NAMESPACE_DECL)
            return reinterpret_cast<xmlNodePtr>(ns->next);
        return nullptr;
    }
    return n;
}

// Deepest last descendant of n inside the tree.
xmlNodePtr lastDescendant(xmlNodePtr n) {
    while (hasTreeChildren(n) && n->last != nullptr) {
        xmlNodePtr c = n->last;
        while (c != nullptr && skippedSibling(c)) c = c->prev;
        if (c == nullptr) break;
        n = c;
    }
    return n;
}

bool valid(xmlXPathParserContextPtr ctxt) {
    return ctxt != nullptr && ctxt->context != nullptr && ctxt->context->node != nullptr;
}

// The built-in namespace node for the xml prefix.
xmlNs xmlNamespaceNode = {nullptr, XML_NAMESPACE_DECL, XML_XML_NAMESPACE, BAD_CAST "xml",
                          nullptr, nullptr};

}  // namespace

extern "C" {

ORVEX_API xmlNodePtr xmlXPathNextSelf(xmlXPathParserContextPtr ctxt, xmlNodePtr cur) {
    if (!valid(ctxt)) return nullptr;
    return cur == nullptr ? ctxt->context->node : nullptr;
}

ORVEX_API xmlNodePtr xmlXPathNextChild(xmlXPathParserContextPtr ctxt, xmlNodePtr cur) {
    if (!valid(ctxt)) return nullptr;
    if (cur == nullptr) {
        xmlNodePtr n = ctxt->context->node;
        switch (n->type) {
        case XML_ELEMENT_NODE:
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_ENTITY_REF_NODE:
        case XML_ENTITY_NODE:
        case XML_PROCESSING_INSTRUCTION_NODE:
        case XML_COMMENT_NODE:
        case XML_NOTATION_NODE:
        case XML_DTD_NODE:
            return n->type == XML_ELEMENT_NODE ? n->children : nullptr;
        case XML_DOCUMENT_NODE:
        case XML_DOCUMENT_FRAGMENT_NODE:
        case XML_HTML_DOCUMENT_NODE:
        case XML_DOCBOOK_DOCUMENT_NODE: {
            xmlNodePtr c = n->children;
            while (c != nullptr && skippedSibling(c)) c = c->next;
            return c;
        }
        default:
            return nullptr;
        }
    }
    if (isDocumentLike(cur)) return nullptr;
    xmlNodePtr s = cur->next;
    while (s != nullptr && skippedSibling(s)) s = s->next;
    return s;
}

ORVEX_API xmlNodePtr xmlXPathNextParent(xmlXPathParserContextPtr ctxt, xmlNodePtr cur) {
    if (!valid(ctxt) || cur != nullptr) return nullptr;
    return parentOf(ctxt->context, ctxt->context->node);
}

ORVEX_API xmlNodePtr xmlXPathNextAncestor(xmlXPathParserContextPtr ctxt, xmlNodePtr cur) {
    if (!valid(ctxt)) return nullptr;
    if (cur == nullptr) return parentOf(ctxt->context, ctxt->context->node);
    if (cur == reinterpret_cast<xmlNodePtr>(ctxt->context->doc)) return nullptr;
    return parentOf(ctxt->context, cur);
}

ORVEX_API xmlNodePtr xmlXPathNextAncestorOrSelf(xmlXPathParserContextPtr ctxt, xmlNodePtr cur) {
    if (!valid(ctxt)) return nullptr;
    if (cur == nullptr) return ctxt->context->node;
    return xmlXPathNextAncestor(ctxt, cur);
}

ORVEX_API xmlNodePtr xmlXPathNextAttribute(xmlXPathParserContextPtr ctxt, xmlNodePtr cur) {
    if (!valid(ctxt)) return nullptr;
    xmlNodePtr n = ctxt->context->node;
    if (n->type != XML_ELEMENT_NODE) return nullptr;
    if (cur == nullptr) return reinterpret_cast<xmlNodePtr>(n->properties);
    return reinterpret_cast<xmlNodePtr>(reinterpret_cast<xmlAttrPtr>(cur)->next);
}

ORVEX_API xmlNodePtr xmlXPathNextNamespace(xmlXPathParserContextPtr ctxt, xmlNodePtr cur) {
    if (!valid(ctxt)) return nullptr;
    xmlXPathContextPtr c = ctxt->context;
    if (c->node->type != XML_ELEMENT_NODE) return nullptr;
    if (cur == nullptr) {
        xmlFree(c->tmpNsList);
        c->tmpNsList = xmlGetNsList(c->doc, c->node);
        c->tmpNsCount = 0;
        if (c->tmpNsList != nullptr)
            while (c->tmpNsList[c->tmpNsCount] != nullptr) c->tmpNsCount++;
        return reinterpret_cast<xmlNodePtr>(&xmlNamespaceNode);
    }
    // Entries from the last to the first; a default namespace undeclared
    // with xmlns="" is not a namespace node.
    while (c->tmpNsCount > 0) {
        xmlNsPtr ns = c->tmpNsList[--c->tmpNsCount];
        if (ns->prefix == nullptr && (ns->href == nullptr || ns->href[0] == 0)) continue;
        if (xmlStrEqual(ns->prefix, BAD_CAST "xml")) continue;
        return reinterpret_cast<xmlNodePtr>(ns);
    }
    xmlFree(c->tmpNsList);
    c->tmpNsList = nullptr;
    return nullptr;
}

ORVEX_API xmlNodePtr xmlXPathNextDescendant(xmlXPathParserContextPtr ctxt, xmlNodePtr cur) {
    if (!valid(ctxt)) return nullptr;
    xmlNodePtr top = ctxt->context->node;
    if (top->type == XML_ATTRIBUTE_NODE || top->type == XML_NAMESPACE_DECL) return nullptr;
    if (cur == nullptr) {
        if (!hasTreeChildren(top)) return nullptr;
        xmlNodePtr c = top->children;
        while (c != nullptr && skippedSibling(c)) c = c->next;
        return c;
    }
    return nextInTree(cur, top, true);
}

ORVEX_API xmlNodePtr xmlXPathNextDescendantOrSelf(xmlXPathParserContextPtr ctxt,
                                                  xmlNodePtr cur) {
    if (!valid(ctxt)) return nullptr;
    xmlNodePtr top = ctxt->context->node;
    // An attribute or namespace node has no descendants but is its own
    // "self" part, as XPath defines the axis.
    if (cur == nullptr) return top;
    if (top->type == XML_ATTRIBUTE_NODE || top->type == XML_NAMESPACE_DECL) return nullptr;
    return xmlXPathNextDescendant(ctxt, cur);
}

ORVEX_API xmlNodePtr xmlXPathNextFollowing(xmlXPathParserContextPtr ctxt, xmlNodePtr cur) {
    if (!valid(ctxt)) return nullptr;
    if (cur == nullptr) {
        xmlNodePtr n = ctxt->context->node;
        if (n->type == XML_ATTRIBUTE_NODE || n->type == XML_NAMESPACE_DECL) {
            // Following the owner's start: its descendants come first.
            xmlNodePtr owner = ownerOrSelf(n);
            if (owner == nullptr) return nullptr;
            return nextInTree(owner, nullptr, true);
        }
        if (isDocumentLike(n)) return nullptr;
        return nextInTree(n, nullptr, false);
    }
    return nextInTree(cur, nullptr, true);
}

ORVEX_API xmlNodePtr xmlXPathNextFollowingSibling(xmlXPathParserContextPtr ctxt,
                                                  xmlNodePtr cur) {
    if (!valid(ctxt)) return nullptr;
    xmlNodePtr n = ctxt->context->node;
    if (n->type == XML_ATTRIBUTE_NODE || n->type == XML_NAMESPACE_DECL) return nullptr;
    xmlNodePtr s = (cur == nullptr ? n : cur)->next;
    while (s != nullptr && skippedSibling(s)) s = s->next;
    return s;
}

ORVEX_API xmlNodePtr xmlXPathNextPrecedingSibling(xmlXPathParserContextPtr ctxt,
                                                  xmlNodePtr cur) {
    if (!valid(ctxt)) return nullptr;
    xmlNodePtr n = ctxt->context->node;
    if (n->type == XML_ATTRIBUTE_NODE || n->type == XML_NAMESPACE_DECL) return nullptr;
    xmlNodePtr s = (cur == nullptr ? n : cur)->prev;
    while (s != nullptr && skippedSibling(s)) s = s->prev;
    return s;
}

// Backwards in document order from the context node, leaving out its
// ancestors; from an attribute or namespace node, the owner's preceding
// nodes.
ORVEX_API xmlNodePtr xmlXPathNextPreceding(xmlXPathParserContextPtr ctxt, xmlNodePtr cur) {
    if (!valid(ctxt)) return nullptr;
    xmlNodePtr start = ownerOrSelf(ctxt->context->node);
    if (start == nullptr || isDocumentLike(start)) return nullptr;
    xmlNodePtr n = cur == nullptr ? start : cur;
    for (;;) {
        xmlNodePtr prev = n->prev;
        while (prev != nullptr && skippedSibling(prev)) prev = prev->prev;
        if (prev != nullptr) return lastDescendant(prev);
        n = n->parent;
        if (n == nullptr || isDocumentLike(n)) return nullptr;
        // An ancestor of start is skipped; any other parent comes after
        // its descendants.
        bool ancestor = false;
        for (xmlNodePtr a = start->parent; a != nullptr && !ancestor; a = a->parent)
            ancestor = a == n;
        if (!ancestor) return n;
    }
}

}  // extern "C"
