/*
 * HTMLparser.h: the forgiving HTML parser.
 */
#ifndef ORVEX_HTMLPARSER_H
#define ORVEX_HTMLPARSER_H

#include <orvex/xmlexports.h>
#include <orvex/tree.h>

ORVEX_BEGIN_DECLS

/* One entry of the HTML character entity table, sorted by code point. */
typedef struct _htmlEntityInfo htmlEntityInfo;
typedef htmlEntityInfo *htmlEntityInfoPtr;
struct _htmlEntityInfo {
    unsigned int value;  /* code point */
    const char *name;    /* entity name, without & and ; */
    const char *desc;    /* description */
};

ORVEX_API void htmlInitAutoClose(void);

/* A new HTML document (standalone, no version, UTF-8); an internal subset
 * named html is attached when an identifier is given. NULL on failure. */
ORVEX_API xmlDocPtr htmlNewDocNoDtD(const xmlChar *URI, const xmlChar *ExternalID);

/* The entity whose code point is value, or NULL. */
ORVEX_API const htmlEntityInfo *htmlEntityValueLookup(unsigned int value);

ORVEX_END_DECLS

#endif
