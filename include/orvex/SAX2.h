/*
 * SAX2.h: the default SAX2 callbacks and the routines that fill tables.
 */
#ifndef ORVEX_SAX2_H
#define ORVEX_SAX2_H

#include <orvex/xmlexports.h>
#include <orvex/parser.h>
#include <orvex/entities.h>
#include <orvex/valid.h>

/* Declares the two halves of default event handling: callbacks that turn parse events into a tree,
   and fillers that put such callbacks into the tables through which a parser calls them. A table
   is filled first; the parser then calls its slots with its own context as ctx, and the callbacks
   share the state kept there. Elements are reported in one of two styles, chosen by the version
   the table was filled for. */
ORVEX_BEGIN_DECLS

/* Locator callbacks; each takes the parser context. */
ORVEX_API const xmlChar *xmlSAX2GetPublicId(void *ctx);
ORVEX_API const xmlChar *xmlSAX2GetSystemId(void *ctx);
ORVEX_API int xmlSAX2GetLineNumber(void *ctx);
ORVEX_API int xmlSAX2GetColumnNumber(void *ctx);

/* Filling handler tables. xmlSAXVersion fills every slot for version 1 (the
 * old element callbacks) or 2 (the namespace-aware ones): 0, or -1 for a
 * NULL table or another version. The Init forms leave a table whose
 * initialized slot is not 0 alone. */
ORVEX_API int xmlSAXVersion(xmlSAXHandler *hdlr, int version);
ORVEX_API int xmlSAXDefaultVersion(int version);
/* Zero a new table before this call. In uninitialized memory the initialized slot can hold a stray
   non-zero value, and the table would then be skipped and keep its garbage pointers. */
ORVEX_API void xmlSAX2InitDefaultSAXHandler(xmlSAXHandler *hdlr, int warning);
ORVEX_API void xmlSAX2InitHtmlDefaultSAXHandler(xmlSAXHandler *hdlr);
ORVEX_API void xmlSAX2InitDocbDefaultSAXHandler(xmlSAXHandler *hdlr);

/* The tree builder's callbacks. Each takes the parser context as ctx and
 * does nothing without one. */
ORVEX_API void xmlSAX2SetDocumentLocator(void *ctx, xmlSAXLocatorPtr loc);
ORVEX_API void xmlSAX2StartDocument(void *ctx);
ORVEX_API void xmlSAX2EndDocument(void *ctx);
ORVEX_API int xmlSAX2IsStandalone(void *ctx);
ORVEX_API int xmlSAX2HasInternalSubset(void *ctx);
ORVEX_API int xmlSAX2HasExternalSubset(void *ctx);
ORVEX_API void xmlSAX2InternalSubset(void *ctx, const xmlChar *name, const xmlChar *ExternalID,
                                     const xmlChar *SystemID);
ORVEX_API void xmlSAX2ExternalSubset(void *ctx, const xmlChar *name, const xmlChar *ExternalID,
                                     const xmlChar *SystemID);
ORVEX_API xmlParserInputPtr xmlSAX2ResolveEntity(void *ctx, const xmlChar *publicId,
                                                 const xmlChar *systemId);
ORVEX_API xmlEntityPtr xmlSAX2GetEntity(void *ctx, const xmlChar *name);
/* Parameter and general entities have separate name spaces in XML, so %a; and &a; can name
   different entities. A lookup of "a" must therefore go to the function for the right kind. */
ORVEX_API xmlEntityPtr xmlSAX2GetParameterEntity(void *ctx, const xmlChar *name);
ORVEX_API void xmlSAX2EntityDecl(void *ctx, const xmlChar *name, int type,
                                 const xmlChar *publicId, const xmlChar *systemId,
                                 xmlChar *content);
/* An unparsed entity has no replacement text, so a notation name stands where xmlSAX2EntityDecl
   takes the content. */
ORVEX_API void xmlSAX2UnparsedEntityDecl(void *ctx, const xmlChar *name,
                                         const xmlChar *publicId, const xmlChar *systemId,
                                         const xmlChar *notationName);
ORVEX_API void xmlSAX2AttributeDecl(void *ctx, const xmlChar *elem, const xmlChar *fullname,
                                    int type, int def, const xmlChar *defaultValue,
                                    xmlEnumerationPtr tree);
ORVEX_API void xmlSAX2ElementDecl(void *ctx, const xmlChar *name, int type,
                                  xmlElementContentPtr content);
ORVEX_API void xmlSAX2NotationDecl(void *ctx, const xmlChar *name, const xmlChar *publicId,
                                   const xmlChar *systemId);
/* Receives the name already split: for <x:book> the localname is book, the prefix x and the URI
   whatever x is bound to. Both arrays come with explicit counts, so their ends are found from
   nb_namespaces and nb_attributes. */
ORVEX_API void xmlSAX2StartElementNs(void *ctx, const xmlChar *localname,
                                     const xmlChar *prefix, const xmlChar *URI,
                                     int nb_namespaces, const xmlChar **namespaces,
                                     int nb_attributes, int nb_defaulted,
                                     const xmlChar **attributes);
ORVEX_API void xmlSAX2EndElementNs(void *ctx, const xmlChar *localname, const xmlChar *prefix,
                                   const xmlChar *URI);
/* The version 1 form gets the name unsplit, x:book for <x:book>, and no namespace arguments. It
   pairs with xmlSAX2EndElement, as xmlSAX2StartElementNs does with xmlSAX2EndElementNs. */
ORVEX_API void xmlSAX2StartElement(void *ctx, const xmlChar *fullname, const xmlChar **atts);
ORVEX_API void xmlSAX2EndElement(void *ctx, const xmlChar *name);
ORVEX_API void xmlSAX2Reference(void *ctx, const xmlChar *name);
/* A SAX parser may deliver one run of text in several calls, so a handler that wraps this must not
   take a single call for the whole text. Only len marks the end of the data. */
ORVEX_API void xmlSAX2Characters(void *ctx, const xmlChar *ch, int len);
ORVEX_API void xmlSAX2IgnorableWhitespace(void *ctx, const xmlChar *ch, int len);
ORVEX_API void xmlSAX2ProcessingInstruction(void *ctx, const xmlChar *target,
                                            const xmlChar *data);
ORVEX_API void xmlSAX2Comment(void *ctx, const xmlChar *value);
ORVEX_API void xmlSAX2CDataBlock(void *ctx, const xmlChar *value, int len);

/* Filling of the 28-slot per-thread default tables. */
ORVEX_API void xmlDefaultSAXHandlerInit(void);
ORVEX_API void htmlDefaultSAXHandlerInit(void);
ORVEX_API void docbDefaultSAXHandlerInit(void);
/* This and the next two take the xmlSAXHandlerV1 layout, while the xmlSAX2Init functions take
   xmlSAXHandler. Do not cast a table from one type to the other, because a filler writes by the
   layout of its own parameter type. */
ORVEX_API void initxmlDefaultSAXHandler(xmlSAXHandlerV1 *hdlr, int warning);
ORVEX_API void inithtmlDefaultSAXHandler(xmlSAXHandlerV1 *hdlr);
ORVEX_API void initdocbDefaultSAXHandler(xmlSAXHandlerV1 *hdlr);

ORVEX_END_DECLS

#endif
