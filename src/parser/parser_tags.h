// Start and end tags, shared by the element and content parsers.
#pragma once

#include <orvex/parser.h>

namespace orvex::parser {

// Parses a start tag and reports it; returns the element's name (NULL
// when none could be read). The prefix and namespace URI the element was
// reported with, and the number of namespace bindings pushed, are stored.
const xmlChar *parseStartTag(xmlParserCtxtPtr ctxt, const xmlChar **prefix, const xmlChar **uri,
                             int *nsPushed);

// A start tag of nothing but a name ("<name>", "<p:name/>"), read and
// reported like parseStartTag would (the reader stops at the '>' or "/>"),
// with no namespace bindings pushed. NULL, with nothing read, for any other
// tag or when the general reader must see it (defaulted attributes, an
// unbound prefix, the window about to grow, a memory error); parseStartTag
// then reads it.
const xmlChar *bareStartTag(xmlParserCtxtPtr ctxt, const xmlChar **prefix, const xmlChar **uri);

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
