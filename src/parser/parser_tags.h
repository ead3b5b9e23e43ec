// Start and end tags, shared by the element and content parsers.
#pragma once

#include <orvex/parser.h>

namespace orvex::parser {

// Parses a start tag and reports it; returns the element's name (NULL
// when none could be read). The prefix and namespace URI the element was
// reported with, and the number of namespace bindings pushed, are stored.
const xmlChar *parseStartTag(xmlParserCtxtPtr ctxt, const xmlChar **prefix, const xmlChar **uri,
                             int *nsPushed);

// Parses the end tag of the current element, reports the end of the
// element and pops its xml:space value and namespace bindings.
void parseEndTag(xmlParserCtxtPtr ctxt, const xmlChar *prefix, const xmlChar *uri, int line,
                 int nsPushed);

// Reports the end of an element through the handler table.
void endElement(xmlParserCtxtPtr ctxt, const xmlChar *name, const xmlChar *prefix,
                const xmlChar *uri);

// Drops the last count namespace bindings.
void nsPop(xmlParserCtxtPtr ctxt, int count);

}  // namespace orvex::parser
