/*
 * DOCBparser.h: the retired DocBook entry points.
 *
 * Each writes a one-time notice through the generic error function and
 * then does what the XML function of the same role does, ignoring the
 * encoding argument.
 */
#ifndef ORVEX_DOCBPARSER_H
#define ORVEX_DOCBPARSER_H

#include <orvex/xmlexports.h>
#include <orvex/parser.h>

/* Lets code written against the docb names drive the XML parser. The types are plain aliases of
   the XML ones, so contexts, handler tables and documents pass between the two families without a
   cast. Input goes in whole, through the calls that return a document, or in pieces, through a
   push context that the caller creates, feeds and frees. */
ORVEX_BEGIN_DECLS

typedef xmlParserCtxt docbParserCtxt;
typedef xmlParserCtxtPtr docbParserCtxtPtr;
typedef xmlSAXHandler docbSAXHandler;
typedef xmlSAXHandlerPtr docbSAXHandlerPtr;
typedef xmlDocPtr docbDocPtr;

ORVEX_API int docbEncodeEntities(unsigned char *out, int *outlen, const unsigned char *in,
                                 int *inlen, int quoteChar);
ORVEX_API docbDocPtr docbSAXParseDoc(xmlChar *cur, const char *encoding, docbSAXHandlerPtr sax,
                                     void *userData);
ORVEX_API docbDocPtr docbParseDoc(xmlChar *cur, const char *encoding);
ORVEX_API docbDocPtr docbSAXParseFile(const char *filename, const char *encoding,
                                      docbSAXHandlerPtr sax, void *userData);
ORVEX_API docbDocPtr docbParseFile(const char *filename, const char *encoding);
ORVEX_API void docbFreeParserCtxt(docbParserCtxtPtr ctxt);
ORVEX_API docbParserCtxtPtr docbCreatePushParserCtxt(docbSAXHandlerPtr sax, void *user_data,
                                                     const char *chunk, int size,
                                                     const char *filename,
                                                     xmlCharEncoding enc);
/* A parse takes any number of calls with terminate 0 and then one with terminate 1, which may
   carry no data (NULL, size 0). Bytes already handed to docbCreatePushParserCtxt count as fed, so
   the first chunk here starts after them. */
ORVEX_API int docbParseChunk(docbParserCtxtPtr ctxt, const char *chunk, int size,
                             int terminate);
ORVEX_API docbParserCtxtPtr docbCreateFileParserCtxt(const char *filename,
                                                     const char *encoding);
ORVEX_API int docbParseDocument(docbParserCtxtPtr ctxt);

ORVEX_END_DECLS

#endif
