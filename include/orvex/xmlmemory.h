/*
 * xmlmemory.h: the allocator hooks and the debugging allocator.
 *
 * Every allocation the library makes goes through the five hooks below.
 * They may be replaced before the first allocation (normally before
 * xmlInitParser); a block must be released under the hooks that made it.
 */
#ifndef ORVEX_XMLMEMORY_H
#define ORVEX_XMLMEMORY_H

#include <stdio.h>
#include <stddef.h>
#include <orvex/xmlexports.h>

ORVEX_BEGIN_DECLS

typedef void (*xmlFreeFunc)(void *mem);
typedef void *(*xmlMallocFunc)(size_t size);
typedef void *(*xmlReallocFunc)(void *mem, size_t size);
typedef char *(*xmlStrdupFunc)(const char *str);

ORVEX_VAR xmlFreeFunc xmlFree;
ORVEX_VAR xmlMallocFunc xmlMalloc;
ORVEX_VAR xmlMallocFunc xmlMallocAtomic;
ORVEX_VAR xmlReallocFunc xmlRealloc;
ORVEX_VAR xmlStrdupFunc xmlMemStrdup;

ORVEX_API int xmlMemSetup(xmlFreeFunc freeFunc, xmlMallocFunc mallocFunc,
                          xmlReallocFunc reallocFunc, xmlStrdupFunc strdupFunc);
ORVEX_API int xmlMemGet(xmlFreeFunc *freeFunc, xmlMallocFunc *mallocFunc,
                        xmlReallocFunc *reallocFunc, xmlStrdupFunc *strdupFunc);
ORVEX_API int xmlGcMemSetup(xmlFreeFunc freeFunc, xmlMallocFunc mallocFunc,
                            xmlMallocFunc mallocAtomicFunc, xmlReallocFunc reallocFunc,
                            xmlStrdupFunc strdupFunc);
ORVEX_API int xmlGcMemGet(xmlFreeFunc *freeFunc, xmlMallocFunc *mallocFunc,
                          xmlMallocFunc *mallocAtomicFunc, xmlReallocFunc *reallocFunc,
                          xmlStrdupFunc *strdupFunc);

/* The debugging allocator: install it with
 * xmlMemSetup(xmlMemFree, xmlMemMalloc, xmlMemRealloc, xmlMemoryStrdup). */
ORVEX_API int xmlInitMemory(void);
ORVEX_API void xmlCleanupMemory(void);
ORVEX_API void *xmlMemMalloc(size_t size);
ORVEX_API void *xmlMemRealloc(void *ptr, size_t size);
ORVEX_API void xmlMemFree(void *ptr);
ORVEX_API char *xmlMemoryStrdup(const char *str);
ORVEX_API void *xmlMallocLoc(size_t size, const char *file, int line);
ORVEX_API void *xmlMallocAtomicLoc(size_t size, const char *file, int line);
ORVEX_API void *xmlReallocLoc(void *ptr, size_t size, const char *file, int line);
ORVEX_API char *xmlMemStrdupLoc(const char *str, const char *file, int line);
ORVEX_API int xmlMemUsed(void);
ORVEX_API int xmlMemBlocks(void);
ORVEX_API void xmlMemDisplay(FILE *fp);
ORVEX_API void xmlMemDisplayLast(FILE *fp, long nbBytes);
ORVEX_API void xmlMemShow(FILE *fp, int nr);
ORVEX_API void xmlMemoryDump(void);

ORVEX_END_DECLS

#endif
