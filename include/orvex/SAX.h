/*
 * SAX.h: the tree builder's callbacks under their older names.
 *
 * Each forwards to the xmlSAX2 function of the same role (SAX2.h). The
 * first call of any of them, except startDocument and startElement, writes
 * a one-time notice through the generic error function. The six namespace
 * routines at the end do nothing else.
 */
#ifndef ORVEX_SAX_H
#define ORVEX_SAX_H

#include <orvex/xmlexports.h>
#include <orvex/parser.h>
#include <orvex/entities.h>
#include <orvex/valid.h>

/* Keeps SAX handlers that were written against the unprefixed names working on top of the current
   tree builder. The parser, or a handler wrapping these functions, passes the parser context as
   ctx, and the xmlSAX2 function behind each name works on that context, so old and new names can
   be mixed within one parse. The names are ordinary global identifiers such as comment and
   reference, so a C source that includes this header cannot define its own function of the same
   name with another signature. */
ORVEX_BEGIN_DECLS

ORVEX_API const xmlChar *getPublicId(void *ctx);
ORVEX_API const xmlChar *getSystemId(void *ctx);
ORVEX_API void setDocumentLocator(void *ctx, xmlSAXLocatorPtr loc);
ORVEX_API int getLineNumber(void *ctx);
ORVEX_API int getColumnNumber(void *ctx);
ORVEX_API int isStandalone(void *ctx);
ORVEX_API int hasInternalSubset(void *ctx);
ORVEX_API int hasExternalSubset(void *ctx);
/* ExternalID comes before SystemID here and in externalSubset. Both have the same type, so swapped
   arguments compile without a diagnostic. */
ORVEX_API void internalSubset(void *ctx, const xmlChar *name, const xmlChar *ExternalID,
                              const xmlChar *SystemID);
ORVEX_API void externalSubset(void *ctx, const xmlChar *name, const xmlChar *ExternalID,
                              const xmlChar *SystemID);
ORVEX_API xmlEntityPtr getEntity(void *ctx, const xmlChar *name);
ORVEX_API xmlEntityPtr getParameterEntity(void *ctx, const xmlChar *name);
/* Returns an input for the parser to read from, whereas getEntity and getParameterEntity return a
   declaration looked up by name. */
ORVEX_API xmlParserInputPtr resolveEntity(void *ctx, const xmlChar *publicId,
                                          const xmlChar *systemId);
ORVEX_API void entityDecl(void *ctx, const xmlChar *name, int type, const xmlChar *publicId,
                          const xmlChar *systemId, xmlChar *content);
ORVEX_API void attributeDecl(void *ctx, const xmlChar *elem, const xmlChar *fullname, int type,
                             int def, const xmlChar *defaultValue, xmlEnumerationPtr tree);
ORVEX_API void elementDecl(void *ctx, const xmlChar *name, int type,
                           xmlElementContentPtr content);
ORVEX_API void notationDecl(void *ctx, const xmlChar *name, const xmlChar *publicId,
                            const xmlChar *systemId);
ORVEX_API void unparsedEntityDecl(void *ctx, const xmlChar *name, const xmlChar *publicId,
                                  const xmlChar *systemId, const xmlChar *notationName);
ORVEX_API void startDocument(void *ctx);
ORVEX_API void endDocument(void *ctx);
/* Does not trigger the notice. With only startDocument, startElement and endElement from this
   header in use, parsing <a/> therefore writes it at endElement, after the element has already
   been started. */
ORVEX_API void startElement(void *ctx, const xmlChar *fullname, const xmlChar **atts);
ORVEX_API void endElement(void *ctx, const xmlChar *name);
ORVEX_API void reference(void *ctx, const xmlChar *name);
/* The text is the len bytes at ch and need not end in a NUL, so a wrapper must not use string
   functions on it. */
ORVEX_API void characters(void *ctx, const xmlChar *ch, int len);
ORVEX_API void ignorableWhitespace(void *ctx, const xmlChar *ch, int len);
ORVEX_API void processingInstruction(void *ctx, const xmlChar *target, const xmlChar *data);
ORVEX_API void comment(void *ctx, const xmlChar *value);
ORVEX_API void cdataBlock(void *ctx, const xmlChar *value, int len);

/* Retired namespace routines: only the notice. */
ORVEX_API void attribute(void *ctx, const xmlChar *fullname, const xmlChar *value);
ORVEX_API void globalNamespace(void *ctx, const xmlChar *href, const xmlChar *prefix);
ORVEX_API void setNamespace(void *ctx, const xmlChar *name);
/* As the routine only gives the notice, its result says nothing about the namespaces in scope; the
   same holds for checkNamespace. */
ORVEX_API xmlNsPtr getNamespace(void *ctx);
ORVEX_API int checkNamespace(void *ctx, xmlChar *nameSpace);
ORVEX_API void namespaceDecl(void *ctx, const xmlChar *href, const xmlChar *prefix);

ORVEX_END_DECLS

#endif
