/*
 * uri.h: URI references (RFC 3986).
 *
 * A reference is parsed into an xmlURI record of components, written back
 * with each component percent-escaped, resolved against a base, or turned
 * into a reference relative to a base. File names are UTF-8 byte strings
 * with '/' as separator; '\' is an ordinary file-name character.
 *
 * Components are stored unescaped unless the record is in raw mode. Every
 * string of a record belongs to it and is released by xmlFreeURI with
 * xmlFree, so a caller that sets a component allocates it with the
 * allocator hooks (xmlMalloc, xmlStrdup, ...). Returned new strings are
 * released with xmlFree.
 */
#ifndef ORVEX_URI_H
#define ORVEX_URI_H

#include <stdio.h>
#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>

ORVEX_BEGIN_DECLS

/* Bits of xmlURI.parseMode. */
#define XML_URI_PARSE_LENIENT 1 /* "[\]^`{|}" accepted in query and fragment */
#define XML_URI_PARSE_RAW 2     /* components keep their percent-escapes */

typedef struct _xmlURI xmlURI;
typedef xmlURI *xmlURIPtr;

struct _xmlURI {
    char *scheme;    /* without its ':' */
    char *opaque;    /* part after "scheme:" of a non-hierarchical URI; set by callers only */
    char *authority; /* registry-based authority; set by callers only */
    char *server;    /* host; an IP literal keeps its brackets */
    char *user;      /* user information before '@' */
    int port;        /* 0 when absent */
    char *path;      /* keeps its leading '/' */
    char *query;     /* unescaped unless in raw mode */
    char *fragment;
    int parseMode;   /* XML_URI_PARSE_... bits */
    char *queryRaw;  /* the query exactly as it was written */
};

/* Records */
ORVEX_API xmlURIPtr xmlCreateURI(void);
ORVEX_API void xmlFreeURI(xmlURIPtr uri);

/* Parsing and writing */
ORVEX_API xmlURIPtr xmlParseURI(const char *str);
ORVEX_API xmlURIPtr xmlParseURIRaw(const char *str, int raw);
ORVEX_API int xmlParseURIReference(xmlURIPtr uri, const char *str);
ORVEX_API xmlChar *xmlSaveUri(xmlURIPtr uri);
ORVEX_API void xmlPrintURI(FILE *stream, xmlURIPtr uri);

/* Resolution and relative references */
ORVEX_API xmlChar *xmlBuildURI(const xmlChar *URI, const xmlChar *base);
ORVEX_API xmlChar *xmlBuildRelativeURI(const xmlChar *URI, const xmlChar *base);
ORVEX_API int xmlNormalizeURIPath(char *path);

/* Escaping */
ORVEX_API char *xmlURIUnescapeString(const char *str, int len, char *target);
ORVEX_API xmlChar *xmlURIEscapeStr(const xmlChar *str, const xmlChar *list);
ORVEX_API xmlChar *xmlURIEscape(const xmlChar *str);

/* File names */
ORVEX_API xmlChar *xmlCanonicPath(const xmlChar *path);
ORVEX_API xmlChar *xmlPathToURI(const xmlChar *path);

ORVEX_END_DECLS

#endif
