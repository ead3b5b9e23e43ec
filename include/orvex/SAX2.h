/*
 * SAX2.h: the default SAX2 callbacks and the routines that fill tables.
 */
#ifndef ORVEX_SAX2_H
#define ORVEX_SAX2_H

#include <orvex/xmlexports.h>
#include <orvex/parser.h>

ORVEX_BEGIN_DECLS

/* Locator callbacks; each takes the parser context. */
ORVEX_API const xmlChar *xmlSAX2GetPublicId(void *ctx);
ORVEX_API const xmlChar *xmlSAX2GetSystemId(void *ctx);
ORVEX_API int xmlSAX2GetLineNumber(void *ctx);
ORVEX_API int xmlSAX2GetColumnNumber(void *ctx);

/* Filling of the 28-slot per-thread default tables. */
ORVEX_API void xmlDefaultSAXHandlerInit(void);
ORVEX_API void htmlDefaultSAXHandlerInit(void);
ORVEX_API void docbDefaultSAXHandlerInit(void);
ORVEX_API void initxmlDefaultSAXHandler(xmlSAXHandlerV1 *hdlr, int warning);
ORVEX_API void inithtmlDefaultSAXHandler(xmlSAXHandlerV1 *hdlr);
ORVEX_API void initdocbDefaultSAXHandler(xmlSAXHandlerV1 *hdlr);

ORVEX_END_DECLS

#endif
