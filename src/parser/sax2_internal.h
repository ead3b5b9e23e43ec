// Private interface of the tree builder: the helpers its files share.
#pragma once

#include <orvex/SAX2.h>
#include <orvex/parser.h>
#include <orvex/xmlerror.h>

#include "tree/tree_internal.h"

namespace orvex::sax2 {

inline xmlParserCtxtPtr contextOf(void *ctx) { return static_cast<xmlParserCtxtPtr>(ctx); }

inline const xmlChar *u(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
inline const char *c(const xmlChar *s) { return reinterpret_cast<const char *>(s); }

// Out of memory in a callback: "<where>: out of memory" through the table's
// error slot, then the parse stops (lastErrorCode 2, state EOF, SAX off).
void outOfMemory(xmlParserCtxtPtr ctxt, const char *where);

// A validity error (domain DTD, level error) through the validation
// context's functions; clears isValid.
void validityError(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *s1,
                   const xmlChar *s2);

// True when the per-event validation hooks apply: validating a document
// that is well formed so far and has an internal subset.
inline bool validatingWithSubset(const xmlParserCtxt *ctxt) {
    return ctxt->validating && ctxt->isWellFormed && ctxt->document != nullptr &&
           ctxt->document->intSubset != nullptr;
}

// The line to record on a node: the current input's line, saturated at
// 65535.
inline unsigned short nodeLine(const xmlParserCtxt *ctxt) {
    if (ctxt->input == nullptr) return 0;
    int line = ctxt->input->line;
    if (line < 0) return 0;
    return line < 65535 ? static_cast<unsigned short>(line) : 65535;
}

// Links node (unlinked, of parent's document) as the last child of parent,
// without the merging of xmlAddChild: the builder decides about merging
// itself, and elements never merge.
inline void appendChild(xmlNodePtr parent, xmlNodePtr node) {
    node->parent = parent;
    node->next = nullptr;
    node->prev = parent->last;
    if (parent->last != nullptr)
        parent->last->next = node;
    else
        parent->children = node;
    parent->last = node;
}

// Calls the node registration callback when one is installed.
inline void registerNode(xmlNodePtr node) { orvex::tree::registerNode(node); }

// Attaches node (not linked yet) where the builder places new children:
// in the subset being read, to the document before the root or without a
// current element, as the last child of the current element, else after
// the current node. False when it could not be linked (node not freed).
bool placeNode(xmlParserCtxtPtr ctxt, xmlNodePtr node);

// Resets the text coalescing state: the last child may not be extended.
// Stops growing the remembered text node. When the caller names the node it
// saw finished and that is the remembered one, spare room left by the
// geometric growth is given back.
void fitText(xmlParserCtxtPtr ctxt, xmlNodePtr node);
inline void endText(xmlParserCtxtPtr ctxt, xmlNodePtr finished = nullptr) {
    if (finished != nullptr && finished == ctxt->textNode && ctxt->textLength >= 0 &&
        ctxt->textCapacity > ctxt->textLength)
        fitText(ctxt, finished);
    ctxt->textCapacity = -1;
}

// A text node for doc holding the len bytes at text (interned, inline or
// copied as the options allow), not linked; NULL after a memory failure
// (reported). Short text may be stored behind its pooled record: settled
// text (an attribute value) up to 256 bytes, a first piece of character
// data up to 1024, which the builder then extends where it stands while it
// is the pool's last record.
xmlNodePtr newTextNode(xmlParserCtxtPtr ctxt, xmlDocPtr doc, const xmlChar *text, int len,
                       bool settled = false);

// Adds text to the current node, extending the text being built.
void addText(xmlParserCtxtPtr ctxt, const xmlChar *text, int len);

// ID and reference registration of one attribute of elem, as both element
// modes do it. value is the attribute's value (may be NULL: taken from the
// node).
void registerIds(xmlParserCtxtPtr ctxt, xmlNodePtr elem, xmlAttrPtr attr, const xmlChar *value);

// What registerIds would record an attribute as; it depends on the
// attribute and the DTD, not on the value, so callers can skip preparing a
// value that will not be used.
enum class IdKind { None, XmlId, Id, Ref };
IdKind idKindFromDeclarations(xmlParserCtxtPtr ctxt, xmlNodePtr elem, xmlAttrPtr attr);
inline IdKind idKind(xmlParserCtxtPtr ctxt, xmlNodePtr elem, xmlAttrPtr attr) {
    // Without a DTD only xml:id can make an ID, and it has a namespace: the
    // common case, answered inline.
    xmlDocPtr doc = ctxt->document;
    if (doc == nullptr ||
        (attr->ns == nullptr && doc->intSubset == nullptr && doc->extSubset == nullptr))
        return IdKind::None;
    return idKindFromDeclarations(ctxt, elem, attr);
}
void registerIdsAs(xmlParserCtxtPtr ctxt, xmlAttrPtr attr, const xmlChar *value, IdKind kind);

// For the start-tag parser, before it collapses the spaces of a value of a
// non-CDATA attribute: in a standalone document whose declaration of the
// attribute lies only in the external subset, a value that collapsing
// changes is a validity error (530). value holds len bytes.
void checkStandaloneCollapse(xmlParserCtxtPtr ctxt, const xmlChar *elemPrefix,
                             const xmlChar *elemLocal, const xmlChar *attPrefix,
                             const xmlChar *attLocal, const xmlChar *value, int len);

// For the content parser while validating, where the tree cannot show what
// the document wrote: a character reference to a blank inside an element
// declared with element content is character data, not ignorable white
// space (504); an entity reference that added no node still makes an
// element declared EMPTY non-empty (528; call it only when the reference
// added nothing, as the end-of-element check reports any node it added).
void checkCharRefInContent(xmlParserCtxtPtr ctxt, int value);
void checkEmptyReferenceInContent(xmlParserCtxtPtr ctxt);

// The entity a name refers to for the parser's own lookup (predefined
// first outside the DTD, standalone rules applied), without fetching an
// external entity's content as the tree builder's getEntity does: the
// reference itself parses it once.
xmlEntityPtr lookupEntity(xmlParserCtxtPtr ctxt, const xmlChar *name);

// The xml:id check and registration (value not an NCName raises 539).
bool isXmlId(xmlParserCtxtPtr ctxt, const xmlAttr *attr);

}  // namespace orvex::sax2
