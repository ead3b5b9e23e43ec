/*
 * buffer.h: the growable text buffer.
 *
 * An xmlBuffer holds NUL-terminated UTF-8 text in one block that grows as
 * text is added. How it grows depends on its allocation scheme: doubling,
 * exact (the needed size plus 10), static (a read-only view of caller
 * memory that is never written, grown or freed) or I/O (doubling, with text
 * consumed from the front by moving content forward inside storage).
 * Callers read the fields directly; their order is part of the interface.
 */
#ifndef ORVEX_BUFFER_H
#define ORVEX_BUFFER_H

#include <stddef.h>
#include <stdio.h>
#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>

ORVEX_BEGIN_DECLS

typedef enum {
    XML_ALLOC_DOUBLING = 0,
    XML_ALLOC_EXACT = 1,
    XML_ALLOC_STATIC = 2,
    XML_ALLOC_IO = 3
} xmlAllocationScheme;

typedef struct _xmlBuffer xmlBuffer;
typedef xmlBuffer *xmlBufferPtr;
struct _xmlBuffer {
    xmlChar *content;           /* the text, followed by a NUL while writable */
    unsigned int length;        /* bytes of text */
    unsigned int capacity;      /* bytes available from content */
    xmlAllocationScheme scheme;
    xmlChar *storage;           /* I/O scheme: start of the block; else NULL */
};

/* Creation and release. */
ORVEX_API xmlBufferPtr xmlBufferCreate(void);
ORVEX_API xmlBufferPtr xmlBufferCreateSize(size_t size);
ORVEX_API xmlBufferPtr xmlBufferCreateStatic(void *mem, size_t size);
ORVEX_API void xmlBufferFree(xmlBufferPtr buf);
ORVEX_API void xmlBufferSetAllocationScheme(xmlBufferPtr buf, xmlAllocationScheme scheme);

/* The calling thread's default scheme for new buffers. */
ORVEX_API void xmlSetBufferAllocationScheme(xmlAllocationScheme scheme);
ORVEX_API xmlAllocationScheme xmlGetBufferAllocationScheme(void);

/* Content. */
ORVEX_API int xmlBufferAdd(xmlBufferPtr buf, const xmlChar *str, int len);
ORVEX_API int xmlBufferAddHead(xmlBufferPtr buf, const xmlChar *str, int len);
ORVEX_API int xmlBufferCat(xmlBufferPtr buf, const xmlChar *str);
ORVEX_API int xmlBufferCCat(xmlBufferPtr buf, const char *str);
ORVEX_API void xmlBufferWriteCHAR(xmlBufferPtr buf, const xmlChar *string);
ORVEX_API void xmlBufferWriteChar(xmlBufferPtr buf, const char *string);
ORVEX_API void xmlBufferWriteQuotedString(xmlBufferPtr buf, const xmlChar *string);
ORVEX_API int xmlBufferShrink(xmlBufferPtr buf, unsigned int len);
ORVEX_API int xmlBufferGrow(xmlBufferPtr buf, unsigned int len);
ORVEX_API int xmlBufferResize(xmlBufferPtr buf, unsigned int size);
ORVEX_API void xmlBufferEmpty(xmlBufferPtr buf);
ORVEX_API int xmlBufferLength(const xmlBuffer *buf);
ORVEX_API const xmlChar *xmlBufferContent(const xmlBuffer *buf);
ORVEX_API int xmlBufferDump(FILE *file, xmlBufferPtr buf);

ORVEX_END_DECLS

#endif
