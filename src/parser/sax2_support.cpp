// Helpers shared by the tree builder's callbacks: the memory-failure and
// validity reports, node placement, and ID and reference registration.

#include <orvex/tree.h>
#include <orvex/valid.h>

#include "parser/parser_errors.h"
#include "parser/sax2_internal.h"
#include "tree/tree_internal.h"

namespace orvex::sax2 {

void outOfMemory(xmlParserCtxtPtr ctxt, const char *where) {
    if (ctxt == nullptr || orvex::parser::stopped(ctxt)) return;
    if (ctxt->saxHandler != nullptr && ctxt->saxHandler->error != nullptr)
        ctxt->saxHandler->error(ctxt->callbackData, "%s: out of memory\n", where);
    ctxt->lastErrorCode = XML_ERR_NO_MEMORY;
    // Part of the document is missing: it cannot count as well formed.
    ctxt->isWellFormed = 0;
    ctxt->state = XML_PARSER_EOF;
    ctxt->saxDisabled = 1;
}

void validityError(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *s1,
                   const xmlChar *s2) {
    if (ctxt == nullptr || orvex::parser::stopped(ctxt)) return;
    xmlStructuredErrorFunc schannel = nullptr;
    if (ctxt->saxHandler != nullptr && ctxt->saxHandler->initialized == XML_SAX2_MAGIC)
        schannel = ctxt->saxHandler->structuredError;
    ctxt->lastErrorCode = code;
    __xmlRaiseError(schannel, ctxt->validCtxt.error, ctxt->validCtxt.userData, ctxt, nullptr,
                    XML_DOMAIN_DTD, code, XML_LEVEL_ERROR, nullptr, 0, c(s1), c(s2), nullptr, 0,
                    0, msg, c(s1), c(s2));
    ctxt->isValid = 0;
}

void registerNode(xmlNodePtr node) { orvex::tree::registerNode(node); }

bool placeNode(xmlParserCtxtPtr ctxt, xmlNodePtr node) {
    xmlDocPtr doc = ctxt->document;
    xmlNodePtr parent = nullptr;
    if (ctxt->subsetState == 1)
        parent = reinterpret_cast<xmlNodePtr>(doc->intSubset);
    else if (ctxt->subsetState == 2)
        parent = reinterpret_cast<xmlNodePtr>(doc->extSubset);
    if (parent != nullptr) return xmlAddChild(parent, node) != nullptr;
    if (ctxt->subsetState == 1 || ctxt->subsetState == 2) return false;
    xmlNodePtr cur = ctxt->currentNode;
    if (doc->children == nullptr || cur == nullptr)
        return xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), node) != nullptr;
    if (cur->type == XML_ELEMENT_NODE) return xmlAddChild(cur, node) != nullptr;
    return xmlAddNextSibling(cur, node) != nullptr;
}

bool isXmlId(xmlParserCtxtPtr ctxt, const xmlAttr *attr) {
    if (attr->ns == nullptr || attr->name == nullptr) return false;
    const xmlChar *prefix = attr->ns->prefix;
    if (prefix == nullptr) return false;
    bool xmlPrefix = (ctxt->dictXml != nullptr && prefix == ctxt->dictXml) ||
                     xmlStrEqual(prefix, u("xml"));
    return xmlPrefix && xmlStrEqual(attr->name, u("id"));
}

void registerIds(xmlParserCtxtPtr ctxt, xmlNodePtr elem, xmlAttrPtr attr, const xmlChar *value) {
    if (ctxt->loadSubsetFlags & 8) return;
    if (ctxt->substituteEntities ? ctxt->subsetState != 0 : ctxt->inExternalEntity == 2) return;
    xmlDocPtr doc = ctxt->document;
    if (doc == nullptr) return;
    xmlChar *owned = nullptr;
    if (value == nullptr) {
        owned = xmlNodeListGetString(doc, attr->children, 0);
        if (owned == nullptr && attr->children != nullptr) {
            outOfMemory(ctxt, "xmlSAX2AttributeNs");
            return;
        }
        value = owned != nullptr ? owned : u("");
    }
    if (isXmlId(ctxt, attr)) {
        if (xmlValidateNCName(value, 1) != 0)
            validityError(ctxt, 539, "xml:id : attribute value %s is not an NCName\n", value,
                          nullptr);
        xmlAddID(&ctxt->validCtxt, doc, value, attr);
    } else if (xmlIsID(doc, elem, attr)) {
        xmlAddID(&ctxt->validCtxt, doc, value, attr);
    } else if (xmlIsRef(doc, elem, attr)) {
        xmlAddRef(&ctxt->validCtxt, doc, value, attr);
    }
    xmlFree(owned);
}

}  // namespace orvex::sax2
