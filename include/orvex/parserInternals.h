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
/* Splits prefix:local at the first ':' for the old-mode tree builder: the
 * local part (allocated) is returned and the prefix (allocated, or NULL)
 * stored. */
ORVEX_API xmlChar *xmlSplitQName(xmlParserCtxtPtr ctxt, const xmlChar *name, xmlChar **prefix);

/* The DTD parser: the DOCTYPE declaration, subsets, markup declarations,
 * parameter-entity references and the literals they use. Strings returned
 * are owned by the caller. */
ORVEX_API void xmlParseDocTypeDecl(xmlParserCtxtPtr ctxt);
ORVEX_API void xmlParseMarkupDecl(xmlParserCtxtPtr ctxt);
ORVEX_API int xmlParseElementDecl(xmlParserCtxtPtr ctxt);
ORVEX_API int xmlParseElementContentDecl(xmlParserCtxtPtr ctxt, const xmlChar *name,
                                         xmlElementContentPtr *result);
ORVEX_API xmlElementContentPtr xmlParseElementMixedContentDecl(xmlParserCtxtPtr ctxt,
                                                               int inputId);
ORVEX_API xmlElementContentPtr xmlParseElementChildrenContentDecl(xmlParserCtxtPtr ctxt,
                                                                  int inputId);
ORVEX_API void xmlParseAttributeListDecl(xmlParserCtxtPtr ctxt);
ORVEX_API int xmlParseAttributeType(xmlParserCtxtPtr ctxt, xmlEnumerationPtr *tree);
ORVEX_API int xmlParseEnumeratedType(xmlParserCtxtPtr ctxt, xmlEnumerationPtr *tree);
ORVEX_API xmlEnumerationPtr xmlParseNotationType(xmlParserCtxtPtr ctxt);
ORVEX_API xmlEnumerationPtr xmlParseEnumerationType(xmlParserCtxtPtr ctxt);
ORVEX_API int xmlParseDefaultDecl(xmlParserCtxtPtr ctxt, xmlChar **value);
ORVEX_API void xmlParseEntityDecl(xmlParserCtxtPtr ctxt);
ORVEX_API xmlChar *xmlParseEntityValue(xmlParserCtxtPtr ctxt, xmlChar **orig);
ORVEX_API void xmlParseNotationDecl(xmlParserCtxtPtr ctxt);
ORVEX_API xmlChar *xmlParseExternalID(xmlParserCtxtPtr ctxt, xmlChar **publicId, int strict);
ORVEX_API xmlChar *xmlParseSystemLiteral(xmlParserCtxtPtr ctxt);
ORVEX_API xmlChar *xmlParsePubidLiteral(xmlParserCtxtPtr ctxt);
ORVEX_API void xmlParsePEReference(xmlParserCtxtPtr ctxt);
ORVEX_API int xmlSkipBlankChars(xmlParserCtxtPtr ctxt);
ORVEX_API void xmlParseTextDecl(xmlParserCtxtPtr ctxt);
ORVEX_API void xmlParseExternalSubset(xmlParserCtxtPtr ctxt, const xmlChar *ExternalID,
                                      const xmlChar *SystemID);

/* Flags of the string decoder: replace general entity references,
 * parameter-entity references, or both. Character references are always
 * replaced. */
#define XML_SUBSTITUTE_NONE 0
#define XML_SUBSTITUTE_REF 1
#define XML_SUBSTITUTE_PEREF 2
#define XML_SUBSTITUTE_BOTH 3
ORVEX_API xmlChar *xmlStringDecodeEntities(xmlParserCtxtPtr ctxt, const xmlChar *str, int what,
                                           xmlChar end, xmlChar end2, xmlChar end3);
ORVEX_API xmlChar *xmlStringLenDecodeEntities(xmlParserCtxtPtr ctxt, const xmlChar *str, int len,
                                              int what, xmlChar end, xmlChar end2,
                                              xmlChar end3);

/* --- Retired routines: they do nothing, and the first call of each writes
 * a notice through the generic error function. ---------------------------- */
ORVEX_API void xmlHandleEntity(xmlParserCtxtPtr ctxt, xmlEntityPtr entity);
ORVEX_API void xmlParserHandleReference(xmlParserCtxtPtr ctxt);
ORVEX_API xmlChar *xmlScanName(xmlParserCtxtPtr ctxt);
ORVEX_API void xmlParseNamespace(xmlParserCtxtPtr ctxt);
ORVEX_API xmlChar *xmlParseQuotedString(xmlParserCtxtPtr ctxt);
ORVEX_API xmlChar *xmlNamespaceParseNSDef(xmlParserCtxtPtr ctxt);
ORVEX_API xmlChar *xmlNamespaceParseQName(xmlParserCtxtPtr ctxt, xmlChar **prefix);
ORVEX_API xmlChar *xmlNamespaceParseNCName(xmlParserCtxtPtr ctxt);
ORVEX_API xmlChar *xmlDecodeEntities(xmlParserCtxtPtr ctxt, int len, int what, xmlChar end,
                                     xmlChar end2, xmlChar end3);
ORVEX_API xmlNsPtr xmlNewGlobalNs(xmlDocPtr doc, const xmlChar *href, const xmlChar *prefix);
/* --- End of retired routines ---------------------------------------------- */

ORVEX_END_DECLS

#endif
