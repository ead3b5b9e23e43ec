/*
 * dict.h: the reference-counted string dictionary.
 *
 * A dictionary interns strings: it keeps one copy of each distinct text and
 * hands out a pointer to it that stays valid, unchanged, until the
 * dictionary is released. Equal text looked up in one dictionary gives one
 * pointer, so interned names compare by pointer. A dictionary created on a
 * parent also finds the parent's strings; new strings go into the child.
 *
 * Reference counts are shared-safe; lookups and insertions are not locked:
 * a dictionary shared by several threads must not be added to concurrently.
 */
#ifndef ORVEX_DICT_H
#define ORVEX_DICT_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>

ORVEX_BEGIN_DECLS

typedef struct _xmlDict xmlDict;
typedef xmlDict *xmlDictPtr;

/* Creation and reference counting */
ORVEX_API xmlDictPtr xmlDictCreate(void);
ORVEX_API xmlDictPtr xmlDictCreateSub(xmlDictPtr sub);
ORVEX_API int xmlDictReference(xmlDictPtr dict);
ORVEX_API void xmlDictFree(xmlDictPtr dict);

/* Interning and queries. A negative len means up to the terminating NUL. */
ORVEX_API const xmlChar *xmlDictLookup(xmlDictPtr dict, const xmlChar *name, int len);
ORVEX_API const xmlChar *xmlDictQLookup(xmlDictPtr dict, const xmlChar *prefix,
                                        const xmlChar *name);
ORVEX_API const xmlChar *xmlDictExists(xmlDictPtr dict, const xmlChar *name, int len);
ORVEX_API int xmlDictOwns(xmlDictPtr dict, const xmlChar *str);
ORVEX_API int xmlDictSize(xmlDictPtr dict);

/* Releases the process-wide lock of the reference counts (global cleanup). */
ORVEX_API void xmlDictCleanup(void);

ORVEX_END_DECLS

#endif
