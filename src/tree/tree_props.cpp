// Attributes: lookup by name and namespace name (optionally falling back to
// DTD declarations with a default value), reading, setting and removing.

#include "tree/tree_internal.h"

#include <orvex/valid.h>

#include "valid/attr_records.h"

using namespace orvex::tree;

namespace {

// Finds, reads, sets and removes attributes of element nodes. A lookup walks the node's own
// property list first and, where the caller allows it, then asks the DTD. A DTD hit is the
// declaration itself behind an attribute pointer, so a result need not be a member of the list.
// The setters and removers look up with that fallback off and so change only attributes the
// element carries, while the getters turn either kind of hit into text through valueOf.
bool hasDefault(const xmlAttribute *decl) {
    return decl != nullptr && decl->defaultValue != nullptr;
}

// A declaration for (element qname, name, prefix) in the internal subset,
// then the external one; only one with a default value counts.
xmlAttrPtr declaredDefault(xmlDoc *doc, const xmlChar *elemQName, const xmlChar *name,
                           const xmlChar *prefix) {
    xmlAttributePtr decl = xmlGetDtdQAttrDesc(doc->intSubset, elemQName, name, prefix);
    // The first declaration found decides: one in the internal subset without a default hides an
    // external one that has a default, and the result is nullptr.
    if (decl == nullptr && doc->extSubset != nullptr)
        decl = xmlGetDtdQAttrDesc(doc->extSubset, elemQName, name, prefix);
    return hasDefault(decl) ? reinterpret_cast<xmlAttrPtr>(decl) : nullptr;
}

xmlAttrPtr dtdFallback(xmlNodePtr node, const xmlChar *name, const xmlChar *nsName) {
    xmlDoc *doc = node->doc;
    // The external subset is consulted only when the document also has an internal one.
    if (doc == nullptr || doc->intSubset == nullptr || node->name == nullptr) return nullptr;
    xmlChar local[50];
    const xmlChar *elemQName = node->name;
    if (node->ns != nullptr && node->ns->prefix != nullptr) {
        // Declarations are keyed by the element's qualified name. It is built in local when it
        // fits, else on the heap: "a:b" needs 4 bytes and fits, while a 20-byte prefix with a
        // 40-byte name needs 62.
        elemQName = xmlBuildQName(node->name, node->ns->prefix, local, sizeof(local));
        if (elemQName == nullptr) return nullptr;
    }
    xmlAttrPtr found = nullptr;
    if (nsName == nullptr) {
        found = declaredDefault(doc, elemQName, name, nullptr);
    } else if (xmlStrEqual(nsName, XML_XML_NAMESPACE)) {
        // The XML namespace is bound to "xml" without being declared.
        found = declaredDefault(doc, elemQName, name, BAD_CAST "xml");
    } else {
        xmlNsPtr *list = xmlGetNsList(doc, node);
        // Several prefixes may be bound to the same namespace name, and declarations are found by
        // prefix, so the walk goes on until one of them yields a default.
        for (xmlNsPtr *ns = list; ns != nullptr && *ns != nullptr && found == nullptr; ns++) {
            if (xmlStrEqual((*ns)->href, nsName))
                found = declaredDefault(doc, elemQName, name, (*ns)->prefix);
        }
        // Only the array is freed; the namespaces it lists still belong to their nodes.
        xmlFree(list);
    }
    // The name is a heap block only if it is neither the node's own string nor the stack buffer.
    if (elemQName != node->name && elemQName != local) xmlFree(const_cast<xmlChar *>(elemQName));
    return found;
}

xmlChar *valueOf(xmlAttrPtr prop) { return prop == nullptr ? nullptr : attrValue(prop); }

void removeAttr(xmlAttrPtr prop) {
    // Unlinking comes first, or the element's list would keep a pointer to the freed record. The
    // caller must not use prop afterwards.
    xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(prop));
    xmlFreeProp(prop);
}

}  // namespace

namespace orvex::tree {

xmlAttrPtr findProp(xmlNodePtr node, const xmlChar *name, const xmlChar *nsName, bool useDTD) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE || name == nullptr) return nullptr;
    for (xmlAttrPtr prop = node->properties; prop != nullptr; prop = prop->next) {
        if (!xmlStrEqual(prop->name, name)) continue;
        // A null nsName means "in no namespace", not "in any": looking for "id" that way passes
        // over x:id.
        if (nsName == nullptr ? prop->ns == nullptr
                              : prop->ns != nullptr && xmlStrEqual(prop->ns->href, nsName))
            return prop;
    }
    return useDTD ? dtdFallback(node, name, nsName) : nullptr;
}

}  // namespace orvex::tree

// Compares names alone, so the first attribute called name wins whatever its namespace. Use
// findProp with a null nsName where a namespaced one must not match.
ORVEX_API xmlAttrPtr xmlHasProp(xmlNodePtr node, const xmlChar *name) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE || name == nullptr) return nullptr;
    for (xmlAttrPtr prop = node->properties; prop != nullptr; prop = prop->next)
        if (xmlStrEqual(prop->name, name)) return prop;
    // The declaration for the element's local name.
    xmlDoc *doc = node->doc;
    if (doc == nullptr || doc->intSubset == nullptr) return nullptr;
    xmlAttributePtr decl = xmlGetDtdAttrDesc(doc->intSubset, node->name, name);
    if (decl == nullptr && doc->extSubset != nullptr)
        decl = xmlGetDtdAttrDesc(doc->extSubset, node->name, name);
    return hasDefault(decl) ? reinterpret_cast<xmlAttrPtr>(decl) : nullptr;
}

ORVEX_API xmlAttrPtr xmlHasNsProp(xmlNodePtr node, const xmlChar *name, const xmlChar *nameSpace) {
    return findProp(node, name, nameSpace, true);
}

ORVEX_API xmlChar *xmlGetProp(xmlNodePtr node, const xmlChar *name) {
    return valueOf(xmlHasProp(node, name));
}

ORVEX_API xmlChar *xmlGetNsProp(xmlNodePtr node, const xmlChar *name, const xmlChar *nameSpace) {
    return valueOf(findProp(node, name, nameSpace, true));
}

ORVEX_API xmlChar *xmlGetNoNsProp(xmlNodePtr node, const xmlChar *name) {
    return valueOf(findProp(node, name, nullptr, true));
}

ORVEX_API xmlAttrPtr xmlSetProp(xmlNodePtr node, const xmlChar *name, const xmlChar *value) {
    if (node == nullptr || name == nullptr || node->type != XML_ELEMENT_NODE) return nullptr;
    int len = 0;
    // For "a:b" len becomes 1 and local points at "b" inside name; without a prefix local is
    // nullptr and name is used whole.
    const xmlChar *local = xmlSplitQName3(name, &len);
    if (local != nullptr) {
        xmlChar *prefix = copyBytes(name, static_cast<size_t>(len));
        if (prefix == nullptr) {
            errMemory(nullptr);
            return nullptr;
        }
        xmlNsPtr ns = xmlSearchNs(node->doc, node, prefix);
        xmlFree(prefix);
        // A prefix with no namespace in scope is not an error: control falls through and the whole
        // "a:b" becomes the name of an attribute without a namespace.
        if (ns != nullptr) return xmlSetNsProp(node, ns, local, value);
    }
    return xmlSetNsProp(node, nullptr, name, value);
}

ORVEX_API xmlAttrPtr xmlSetNsProp(xmlNodePtr node, xmlNsPtr ns, const xmlChar *name,
                                  const xmlChar *value) {
    // Without this test a namespace lacking an href would be looked up as nullptr and match an
    // attribute that has no namespace.
    if (ns != nullptr && ns->href == nullptr) return nullptr;
    if (node == nullptr || name == nullptr || node->type != XML_ELEMENT_NODE) return nullptr;
    // Matching goes by namespace name, not prefix, so an attribute set under another prefix of the
    // same namespace is updated here and takes over ns below.
    xmlAttrPtr prop = findProp(node, name, ns != nullptr ? ns->href : nullptr, false);
    if (prop == nullptr) return xmlNewNsProp(node, ns, name, value);

    xmlDoc *doc = node->doc;
    // The new value first: value may point into the old one.
    xmlNodePtr text = nullptr;
    if (value != nullptr) {
        // A value that is not UTF-8 is reported but still stored, and the document is relabelled
        // as ISO-8859-1. The new label is copied before the old one is released, so a failed copy
        // leaves the encoding as it was.
        if (!xmlCheckUTF8(value)) {
            errTree(kErrNotUTF8, doc, nullptr);
            if (doc != nullptr) {
                xmlChar *enc = copyString(BAD_CAST "ISO-8859-1");
                if (enc != nullptr) {
                    freeString(doc->dict, doc->encoding);
                    doc->encoding = enc;
                }
            }
        }
        text = xmlNewDocText(doc, value);
        // Nothing in the attribute has changed yet, so on failure it keeps its old value.
        if (text == nullptr) return nullptr;
    }
    // Read before forgetAttribute, which clears the ID mark along with the record.
    bool isId = prop->attrKind == XML_ATTR_ID;
    // Records of the old value go, references included.
    orvex::valid::forgetAttribute(prop);
    if (isId) prop->attrKind = XML_ATTR_ID;
    xmlFreeNodeList(prop->children);
    prop->children = prop->last = text;
    if (text != nullptr) text->parent = reinterpret_cast<xmlNodePtr>(prop);
    prop->ns = ns;
    // The ID is registered again under the new value. With a null value or no document the
    // attribute keeps its mark but gets no record.
    if (isId && doc != nullptr && value != nullptr) xmlAddID(nullptr, doc, value, prop);
    return prop;
}

ORVEX_API int xmlUnsetProp(xmlNodePtr node, const xmlChar *name) {
    // With the DTD fallback off, a default that is merely declared gives -1 and the declaration
    // stays untouched.
    xmlAttrPtr prop = findProp(node, name, nullptr, false);
    if (prop == nullptr) return -1;
    removeAttr(prop);
    return 0;
}

ORVEX_API int xmlUnsetNsProp(xmlNodePtr node, xmlNsPtr ns, const xmlChar *name) {
    xmlAttrPtr prop = findProp(node, name, ns != nullptr ? ns->href : nullptr, false);
    if (prop == nullptr) return -1;
    removeAttr(prop);
    return 0;
}

ORVEX_API int xmlRemoveProp(xmlAttrPtr cur) {
    if (cur == nullptr || cur->parent == nullptr) return -1;
    // cur is freed only once it is found in its parent's list; otherwise the call returns -1 and
    // leaves it alone.
    for (xmlAttrPtr p = cur->parent->properties; p != nullptr; p = p->next) {
        if (p == cur) {
            removeAttr(cur);
            return 0;
        }
    }
    return -1;
}
