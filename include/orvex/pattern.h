/*
 * pattern.h: compiled location-path patterns, matched against tree nodes or
 * run over a stream of start and end events.
 *
 * A pattern is one or more alternatives separated by '|'. Each alternative
 * is a path of steps: names, prefix:name, '*', prefix:*, '.', '@' attribute
 * tests, child:: and attribute:: axes, separated by '/' or '//'. The
 * restricted modes are the selector and field paths of XML Schema identity
 * constraints.
 */
#ifndef ORVEX_PATTERN_H
#define ORVEX_PATTERN_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>
#include <orvex/dict.h>
#include <orvex/tree.h>

ORVEX_BEGIN_DECLS

typedef enum {
    XML_PATTERN_DEFAULT = 0, /* general pattern */
    XML_PATTERN_XPATH = 1,   /* XPath-like: relative paths start at the context's children */
    XML_PATTERN_XSSEL = 2,   /* identity-constraint selector */
    XML_PATTERN_XSFIELD = 4  /* identity-constraint field */
} xmlPatternFlags;

typedef struct _xmlPattern xmlPattern;
typedef xmlPattern *xmlPatternPtr;
typedef struct _xmlStreamCtxt xmlStreamCtxt;
typedef xmlStreamCtxt *xmlStreamCtxtPtr;

/* namespaces: pairs (namespace name, prefix) ended by a NULL namespace
 * name. NULL on a syntax error, an unknown prefix or lack of memory. */
ORVEX_API xmlPatternPtr xmlPatterncompile(const xmlChar *pattern, xmlDict *dict, int flags,
                                          const xmlChar **namespaces);
/* Frees one pattern with its alternatives / a list linked by xmlPatterncompile's callers. */
ORVEX_API void xmlFreePattern(xmlPatternPtr comp);
ORVEX_API void xmlFreePatternList(xmlPatternPtr comp);

/* 1 when some alternative matches node, 0 when none, -1 on error. */
ORVEX_API int xmlPatternMatch(xmlPatternPtr comp, xmlNodePtr node);

/* Stream properties: see each; -1 without a pattern or when an alternative
 * cannot be streamed. MaxDepth gives -2 when a '//' step exists. */
ORVEX_API int xmlPatternStreamable(xmlPatternPtr comp);
ORVEX_API int xmlPatternMaxDepth(xmlPatternPtr comp);
ORVEX_API int xmlPatternMinDepth(xmlPatternPtr comp);
ORVEX_API int xmlPatternFromRoot(xmlPatternPtr comp);

/* A stream matcher over every alternative; NULL when not streamable. */
ORVEX_API xmlStreamCtxtPtr xmlPatternGetStreamCtxt(xmlPatternPtr comp);
ORVEX_API void xmlFreeStreamCtxt(xmlStreamCtxtPtr stream);
/* Start events: 1 when the node entered matches, 0 when not, -1 on error.
 * A push with no name and no namespace resets the stream to the document. */
ORVEX_API int xmlStreamPush(xmlStreamCtxtPtr stream, const xmlChar *name, const xmlChar *ns);
ORVEX_API int xmlStreamPushNode(xmlStreamCtxtPtr stream, const xmlChar *name, const xmlChar *ns,
                                int nodeType);
ORVEX_API int xmlStreamPushAttr(xmlStreamCtxtPtr stream, const xmlChar *name, const xmlChar *ns);
/* End of the current element: 0, or -1 without a stream. */
ORVEX_API int xmlStreamPop(xmlStreamCtxtPtr stream);
/* 1 when text and other nodes must be pushed too, else 0; -1 without a stream. */
ORVEX_API int xmlStreamWantsAnyNode(xmlStreamCtxtPtr stream);

ORVEX_END_DECLS

#endif
