// Private interface shared by the entry points, the fragment parsers and
// the reference handling: applying options, the result rule, and the
// sub-parses that read entity content for a calling context.
#pragma once

#include <orvex/parser.h>
#include <orvex/parserInternals.h>

namespace orvex::parser {

// Applies option bits (and, when given, an encoding name stored as the
// context's declaredEncoding) to ctxt. Returns the bits not handled.
int applyOptions(xmlParserCtxtPtr ctxt, int options, const char *encoding);

// Deepest nesting of entity sub-parses: 40, or 1024 with XML_PARSE_HUGE.
inline int entityDepthLimit(const xmlParserCtxt *ctxt) {
    return (ctxt->options & XML_PARSE_HUGE) != 0 ? 1024 : 40;
}

// Parses the replacement text of an internal general entity as content for
// the calling context ctxt (sharing its dictionary, table, options and
// attribute tables). The nodes built are returned through list (when not
// NULL). Returns 0 or an error code; counts are carried back to ctxt.
int parseBalancedForEntity(xmlParserCtxtPtr ctxt, const xmlChar *text, xmlNodePtr *list);

// Parses an external parsed entity for doc: with a calling context ctxt
// (its depth, table and settings are inherited) or without one (sax and
// userData then give the callbacks). Returns 0 or an error code.
int parseExternalEntityPrivate(xmlDocPtr doc, xmlParserCtxtPtr ctxt, xmlSAXHandlerPtr sax,
                               void *userData, int depth, const xmlChar *URL,
                               const xmlChar *ID, xmlNodePtr *list);

// A processing instruction met before the root element (saved is the
// state before it): the catalog instruction adds its catalog to the
// context's localCatalogs when the catalog settings allow document
// catalogs; a malformed one raises the warning 93.
void handleCatalogPI(xmlParserCtxtPtr ctxt, xmlParserInputState saved, const xmlChar *target,
                     const xmlChar *data);

}  // namespace orvex::parser
