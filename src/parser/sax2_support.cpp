// Helpers shared by the tree builder's callbacks: the memory-failure and
// validity reports, node placement, and ID and reference registration.

#include <orvex/tree.h>
#include <orvex/valid.h>

#include "parser/parser_errors.h"
#include "parser/sax2_internal.h"
#include "tree/tree_internal.h"
#include "valid/valid_internal.h"

namespace orvex::sax2 {

// Reports failures, chooses where a new node goes in the tree, checks content and attribute values
// against the DTD, and records IDs and references, all on state held in the parser context. The
// two reporters differ in weight: a memory failure ends the parse, while a validity error clears
// isValid and lets it go on. The checks look up a declaration in the document's subsets first and
// stay silent when none applies. Registration has two steps, classifying the attribute and then
// recording its value, so a caller that already knows the kind can go straight to the second.
void outOfMemory(xmlParserCtxtPtr ctxt, const char *where) {
    // Once the parse has stopped, a further failure is not reported and does not overwrite the
    // code that stopped it.
    if (ctxt == nullptr || orvex::parser::stopped(ctxt)) return;
    if (ctxt->saxHandler != nullptr && ctxt->saxHandler->error != nullptr)
        ctxt->saxHandler->error(ctxt->callbackData, "%s: out of memory\n", where);
    // Set after the handler has run and whether or not there is one, so a table without an error
    // slot still ends the parse.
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
    // The structuredError slot is read only from a table carrying the SAX2 marker; an older table
    // may not have that field filled in.
    if (ctxt->saxHandler != nullptr && ctxt->saxHandler->initialized == XML_SAX2_MAGIC)
        schannel = ctxt->saxHandler->structuredError;
    ctxt->lastErrorCode = code;
    // s1 and s2 go in twice: as the string fields of the error record and as the arguments for
    // msg. msg may therefore hold at most two %s; with one, as in the xml:id message, the spare
    // argument is ignored.
    __xmlRaiseError(schannel, ctxt->validCtxt.error, ctxt->validCtxt.userData, ctxt, nullptr,
                    XML_DOMAIN_DTD, code, XML_LEVEL_ERROR, nullptr, 0, c(s1), c(s2), nullptr, 0,
                    0, msg, c(s1), c(s2));
    ctxt->isValid = 0;
}

namespace {

// Looks at the space character alone, so a tab does not count. "a b" is unchanged by collapsing; "
// a" is caught by the end test, and "a  b" by the loop at i = 2. The length test must come first,
// since value[len - 1] is read next.
bool collapseChanges(const xmlChar *value, int len) {
    if (len <= 0) return false;
    if (value[0] == ' ' || value[len - 1] == ' ') return true;
    for (int i = 1; i < len; i++)
        if (value[i] == ' ' && value[i - 1] == ' ') return true;
    return false;
}

// The declaration of attribute (attPrefix, attLocal) of the element, looked
// up in dtd under the element's qualified name, then its local name.
xmlAttributePtr attrDeclIn(xmlDtdPtr dtd, const xmlChar *elemQName, const xmlChar *elemLocal,
                           const xmlChar *attPrefix, const xmlChar *attLocal) {
    if (dtd == nullptr) return nullptr;
    xmlAttributePtr decl = nullptr;
    // The qualified name goes first, so a declaration for "p:e" wins over one for "e". A null
    // elemQName means the element has no prefix.
    if (elemQName != nullptr) decl = xmlGetDtdQAttrDesc(dtd, elemQName, attLocal, attPrefix);
    if (decl == nullptr) decl = xmlGetDtdQAttrDesc(dtd, elemLocal, attLocal, attPrefix);
    return decl;
}

// The declaration of the element being built, when validating.
xmlElementPtr currentDeclaration(xmlParserCtxtPtr ctxt) {
    if (!validatingWithSubset(ctxt)) return nullptr;
    xmlNodePtr cur = ctxt->currentNode;
    if (cur == nullptr || cur->type != XML_ELEMENT_NODE || cur->name == nullptr) return nullptr;
    xmlDocPtr doc = ctxt->document;
    const xmlChar *prefix = cur->ns != nullptr ? cur->ns->prefix : nullptr;
    for (xmlDtdPtr dtd : {doc->intSubset, doc->extSubset}) {
        if (dtd == nullptr) continue;
        xmlElementPtr decl = prefix != nullptr ? xmlGetDtdQElementDesc(dtd, cur->name, prefix)
                                               : xmlGetDtdElementDesc(dtd, cur->name);
        // An entry of undefined type carries no content model to check against, so the search
        // moves on to the external subset.
        if (decl != nullptr && decl->contentType != XML_DECL_UNDEFINED) return decl;
    }
    return nullptr;
}

}  // namespace

void checkStandaloneCollapse(xmlParserCtxtPtr ctxt, const xmlChar *elemPrefix,
                             const xmlChar *elemLocal, const xmlChar *attPrefix,
                             const xmlChar *attLocal, const xmlChar *value, int len) {
    // The flag tests come before the scan of the value, so ordinary documents do not pay for it.
    if (ctxt == nullptr || !ctxt->validating || ctxt->standalone != 1 || value == nullptr ||
        elemLocal == nullptr || attLocal == nullptr || !collapseChanges(value, len))
        return;
    xmlDocPtr doc = ctxt->document;
    if (doc == nullptr || doc->extSubset == nullptr) return;
    xmlChar ebuf[50];
    xmlChar *elemQName = nullptr;
    if (elemPrefix != nullptr) {
        // The name is built in ebuf when it fits and allocated otherwise: "p" and "item" need 7
        // bytes with the colon and terminator. Hence the pointer comparison before xmlFree.
        elemQName = xmlBuildQName(elemLocal, elemPrefix, ebuf, sizeof(ebuf));
        if (elemQName == nullptr) {
            outOfMemory(ctxt, "xmlSAX2StartElementNs");
            return;
        }
    }
    // A declaration in the internal subset settles the matter: the external one is then not
    // consulted and no error is raised.
    bool internal = attrDeclIn(doc->intSubset, elemQName, elemLocal, attPrefix, attLocal) != nullptr;
    xmlAttributePtr decl =
        internal ? nullptr : attrDeclIn(doc->extSubset, elemQName, elemLocal, attPrefix, attLocal);
    if (elemQName != ebuf) xmlFree(elemQName);
    if (decl == nullptr || decl->declType == XML_ATTR_CDATA) return;
    xmlChar abuf[50];
    // attQName may be the caller's attLocal, the stack buffer or heap memory. The cast is harmless
    // because the name is only read, and only the heap case is freed at the end.
    xmlChar *attQName = attPrefix != nullptr ? xmlBuildQName(attLocal, attPrefix, abuf, sizeof(abuf))
                                             : const_cast<xmlChar *>(attLocal);
    if (attQName == nullptr) {
        outOfMemory(ctxt, "xmlSAX2StartElementNs");
        return;
    }
    orvex::valid::errValidNode(&ctxt->validCtxt, nullptr, 530,
                               "standalone: %s on %s value had to be normalized based on "
                               "external subset declaration\n",
                               attQName, elemLocal, nullptr);
    ctxt->isValid = 0;
    if (attQName != abuf && attQName != attLocal) xmlFree(attQName);
}

void checkCharRefInContent(xmlParserCtxtPtr ctxt, int value) {
    if (ctxt == nullptr || !(value == 0x20 || value == 0x9 || value == 0xA || value == 0xD))
        return;
    xmlElementPtr decl = currentDeclaration(ctxt);
    // Other content types leave here: in mixed content, for example, a blank written as a
    // reference is ordinary text.
    if (decl == nullptr || decl->contentType != XML_DECL_CHILDREN) return;
    orvex::valid::errValidNode(&ctxt->validCtxt, ctxt->currentNode, 504,
                               "Element %s content does not follow the DTD, Text not allowed\n",
                               ctxt->currentNode->name, nullptr, nullptr);
    ctxt->isValid = 0;
}

void checkEmptyReferenceInContent(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr) return;
    xmlElementPtr decl = currentDeclaration(ctxt);
    if (decl == nullptr || decl->contentType != XML_DECL_EMPTY) return;
    orvex::valid::errValidNode(&ctxt->validCtxt, ctxt->currentNode, 528,
                               "Element %s was declared EMPTY this one has content\n",
                               ctxt->currentNode->name, nullptr, nullptr);
    ctxt->isValid = 0;
}

// The document must exist, as its fields are read without a test. On false the node still belongs
// to the caller.
bool placeNode(xmlParserCtxtPtr ctxt, xmlNodePtr node) {
    xmlDocPtr doc = ctxt->document;
    xmlNodePtr parent = nullptr;
    if (ctxt->subsetState == 1)
        parent = reinterpret_cast<xmlNodePtr>(doc->intSubset);
    else if (ctxt->subsetState == 2)
        parent = reinterpret_cast<xmlNodePtr>(doc->extSubset);
    if (parent != nullptr) return xmlAddChild(parent, node) != nullptr;
    // A subset is being read but does not exist. Failing here keeps a DTD node from landing among
    // the document's content.
    if (ctxt->subsetState == 1 || ctxt->subsetState == 2) return false;
    xmlNodePtr cur = ctxt->currentNode;
    // Covers nodes ahead of the root as well as those met when no element is current, such as a
    // comment after the root.
    if (doc->children == nullptr || cur == nullptr)
        return xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), node) != nullptr;
    if (cur->type == XML_ELEMENT_NODE) return xmlAddChild(cur, node) != nullptr;
    return xmlAddNextSibling(cur, node) != nullptr;
}

bool isXmlId(xmlParserCtxtPtr ctxt, const xmlAttr *attr) {
    if (attr->ns == nullptr || attr->name == nullptr) return false;
    const xmlChar *prefix = attr->ns->prefix;
    if (prefix == nullptr) return false;
    // The pointer test is a quick path for a prefix interned in the parser's dictionary; the
    // string comparison catches the same prefix stored elsewhere.
    bool xmlPrefix = (ctxt->dictXml != nullptr && prefix == ctxt->dictXml) ||
                     xmlStrEqual(prefix, u("xml"));
    return xmlPrefix && xmlStrEqual(attr->name, u("id"));
}

// idKind past its inline check (a document with a DTD, or a namespaced
// attribute).
IdKind idKindFromDeclarations(xmlParserCtxtPtr ctxt, xmlNodePtr elem, xmlAttrPtr attr) {
    // With this bit set nothing is classified, xml:id included.
    if (ctxt->loadSubsetFlags & 8) return IdKind::None;
    // Which state counts depends on entity substitution: when it is on, any subset being read
    // blocks registration; when it is off, only inExternalEntity equal to 2 does.
    if (ctxt->substituteEntities ? ctxt->subsetState != 0 : ctxt->inExternalEntity == 2)
        return IdKind::None;
    xmlDocPtr doc = ctxt->document;
    // Tested before the DTD, so an xml:id that is also declared as an ID still gets the NCName
    // check in registerIdsAs.
    if (isXmlId(ctxt, attr)) return IdKind::XmlId;
    if (xmlIsID(doc, elem, attr)) return IdKind::Id;
    if (xmlIsRef(doc, elem, attr)) return IdKind::Ref;
    return IdKind::None;
}

void registerIds(xmlParserCtxtPtr ctxt, xmlNodePtr elem, xmlAttrPtr attr, const xmlChar *value) {
    registerIdsAs(ctxt, attr, value, idKind(ctxt, elem, attr));
}

void registerIdsAs(xmlParserCtxtPtr ctxt, xmlAttrPtr attr, const xmlChar *value, IdKind kind) {
    if (kind == IdKind::None) return;
    xmlDocPtr doc = ctxt->document;
    xmlChar *owned = nullptr;
    if (value == nullptr) {
        owned = xmlNodeListGetString(doc, attr->children, 0);
        // A null string is a failure only if the attribute has children. Without children the
        // value is simply empty, and "" is used.
        if (owned == nullptr && attr->children != nullptr) {
            outOfMemory(ctxt, "xmlSAX2AttributeNs");
            return;
        }
        value = owned != nullptr ? owned : u("");
    }
    if (kind == IdKind::XmlId) {
        // The 1 lets the value have blanks around the name. A bad value such as "1a" raises the
        // error but is still registered below.
        if (xmlValidateNCName(value, 1) != 0)
            validityError(ctxt, 539, "xml:id : attribute value %s is not an NCName\n", value,
                          nullptr);
        xmlAddID(&ctxt->validCtxt, doc, value, attr);
    } else if (kind == IdKind::Id) {
        xmlAddID(&ctxt->validCtxt, doc, value, attr);
    } else {
        xmlAddRef(&ctxt->validCtxt, doc, value, attr);
    }
    // Null when the caller supplied the value, so the caller's string is not freed here.
    xmlFree(owned);
}

}  // namespace orvex::sax2
