/*
 * parserInternals.h: the parser's inputs and the routines that parsers
 * built on the context share.
 *
 * An input is a window of UTF-8 text with a current position, fed by an
 * input buffer (xmlIO.h) or by a string the caller keeps alive. Inputs are
 * released with xmlFreeInputStream, which also frees their input buffer.
 */
#ifndef ORVEX_PARSERINTERNALS_H
#define ORVEX_PARSERINTERNALS_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>
#include <orvex/xmlIO.h>
#include <orvex/encoding.h>
#include <orvex/parser.h>

ORVEX_BEGIN_DECLS

/* Inputs. */
ORVEX_API xmlParserInputPtr xmlNewInputStream(xmlParserCtxtPtr ctxt);
ORVEX_API xmlParserInputPtr xmlNewStringInputStream(xmlParserCtxtPtr ctxt, const xmlChar *buffer);
ORVEX_API xmlParserInputPtr xmlNewInputFromFile(xmlParserCtxtPtr ctxt, const char *filename);
ORVEX_API xmlParserInputPtr xmlNewIOInputStream(xmlParserCtxtPtr ctxt,
                                                xmlParserInputBufferPtr input,
                                                xmlCharEncoding enc);
ORVEX_API void xmlFreeInputStream(xmlParserInputPtr input);

/* Hands an input over to network support; without it, the input itself. */
ORVEX_API xmlParserInputPtr xmlCheckHTTPInput(xmlParserCtxtPtr ctxt, xmlParserInputPtr ret);

/* Switches the context's current input to an encoding. */
ORVEX_API int xmlSwitchEncoding(xmlParserCtxtPtr ctxt, xmlCharEncoding enc);
ORVEX_API int xmlSwitchToEncoding(xmlParserCtxtPtr ctxt, xmlCharEncodingHandlerPtr handler);
ORVEX_API int xmlSwitchInputEncoding(xmlParserCtxtPtr ctxt, xmlParserInputPtr input,
                                     xmlCharEncodingHandlerPtr handler);

/* An input over an entity's content, or the loaded external entity. */
ORVEX_API xmlParserInputPtr xmlNewEntityInputStream(xmlParserCtxtPtr ctxt, xmlEntityPtr entity);

/* The stacks of inputs, open nodes and open element names. Pushes return
 * the index of the new entry or -1; pops the removed entry or NULL. */
ORVEX_API int inputPush(xmlParserCtxtPtr ctxt, xmlParserInputPtr value);
ORVEX_API xmlParserInputPtr inputPop(xmlParserCtxtPtr ctxt);
ORVEX_API int xmlPushInput(xmlParserCtxtPtr ctxt, xmlParserInputPtr input);
ORVEX_API xmlChar xmlPopInput(xmlParserCtxtPtr ctxt);
ORVEX_API int nodePush(xmlParserCtxtPtr ctxt, xmlNodePtr value);
ORVEX_API xmlNodePtr nodePop(xmlParserCtxtPtr ctxt);
ORVEX_API int namePush(xmlParserCtxtPtr ctxt, const xmlChar *value);
ORVEX_API const xmlChar *namePop(xmlParserCtxtPtr ctxt);

/* The character reader: code points of the current input with the XML
 * end-of-line rules (a carriage return reads as a line feed). */
ORVEX_API int xmlCurrentChar(xmlParserCtxtPtr ctxt, int *len);
ORVEX_API void xmlNextChar(xmlParserCtxtPtr ctxt);
ORVEX_API int xmlStringCurrentChar(xmlParserCtxtPtr ctxt, const xmlChar *cur, int *len);
ORVEX_API int xmlCopyCharMultiByte(xmlChar *out, int val);
ORVEX_API int xmlCopyChar(int len, xmlChar *out, int val);

/* Drops the consumed front of an input's window and refills it. */
ORVEX_API void xmlParserInputShrink(xmlParserInputPtr in);

/* Handles a parameter-entity reference at the current position. */
ORVEX_API void xmlParserHandlePEReference(xmlParserCtxtPtr ctxt);

/* The document parser's constructs, each at the current position. */
ORVEX_API int xmlParseDocument(xmlParserCtxtPtr ctxt);
ORVEX_API void xmlParseXMLDecl(xmlParserCtxtPtr ctxt);
ORVEX_API xmlChar *xmlParseVersionInfo(xmlParserCtxtPtr ctxt);
ORVEX_API xmlChar *xmlParseVersionNum(xmlParserCtxtPtr ctxt);
ORVEX_API const xmlChar *xmlParseEncodingDecl(xmlParserCtxtPtr ctxt);
ORVEX_API xmlChar *xmlParseEncName(xmlParserCtxtPtr ctxt);
ORVEX_API int xmlParseSDDecl(xmlParserCtxtPtr ctxt);
ORVEX_API void xmlParseMisc(xmlParserCtxtPtr ctxt);
ORVEX_API void xmlParseElement(xmlParserCtxtPtr ctxt);
ORVEX_API void xmlParseContent(xmlParserCtxtPtr ctxt);
ORVEX_API void xmlParseCharData(xmlParserCtxtPtr ctxt, int cdata);
ORVEX_API void xmlParseCDSect(xmlParserCtxtPtr ctxt);
ORVEX_API void xmlParseComment(xmlParserCtxtPtr ctxt);
ORVEX_API void xmlParsePI(xmlParserCtxtPtr ctxt);
ORVEX_API const xmlChar *xmlParsePITarget(xmlParserCtxtPtr ctxt);
ORVEX_API void xmlParseReference(xmlParserCtxtPtr ctxt);
ORVEX_API xmlEntityPtr xmlParseEntityRef(xmlParserCtxtPtr ctxt);
ORVEX_API int xmlParseCharRef(xmlParserCtxtPtr ctxt);
ORVEX_API xmlChar *xmlParseAttValue(xmlParserCtxtPtr ctxt);
ORVEX_API const xmlChar *xmlParseName(xmlParserCtxtPtr ctxt);
ORVEX_API xmlChar *xmlParseNmtoken(xmlParserCtxtPtr ctxt);
ORVEX_API int xmlCheckLanguageID(const xmlChar *lang);

ORVEX_END_DECLS

#endif
