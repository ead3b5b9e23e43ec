/*
 * HTMLtree.h: writing HTML documents and nodes as HTML text, and the
 * document's character-set declaration.
 */
#ifndef ORVEX_HTMLTREE_H
#define ORVEX_HTMLTREE_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>
#include <orvex/tree.h>
#include <orvex/xmlIO.h>

ORVEX_BEGIN_DECLS

/* 1 when name (compared ignoring case) is an HTML 4 boolean attribute. */
ORVEX_API int htmlIsBooleanAttr(const xmlChar *name);

/* The character set named by the document's content-type meta element, as
 * a pointer into its value; NULL when absent. */
ORVEX_API const xmlChar *htmlGetMetaEncoding(xmlDocPtr doc);
/* Writes or removes the content-type meta element: 0, or -1. */
ORVEX_API int htmlSetMetaEncoding(xmlDocPtr doc, const xmlChar *encoding);

/* Write a node, or a whole document, as HTML into an output buffer. */
ORVEX_API void htmlNodeDumpFormatOutput(xmlOutputBufferPtr buf, xmlDocPtr doc, xmlNodePtr cur,
                                        const char *encoding, int format);
ORVEX_API void htmlDocContentDumpFormatOutput(xmlOutputBufferPtr buf, xmlDocPtr cur,
                                              const char *encoding, int format);

ORVEX_END_DECLS

#endif
