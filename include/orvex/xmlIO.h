/*
 * xmlIO.h: input and output buffers over pluggable I/O callbacks.
 */
#ifndef ORVEX_XMLIO_H
#define ORVEX_XMLIO_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>
#include <orvex/buffer.h>

ORVEX_BEGIN_DECLS

typedef struct _xmlParserInputBuffer xmlParserInputBuffer;
typedef xmlParserInputBuffer *xmlParserInputBufferPtr;
typedef struct _xmlOutputBuffer xmlOutputBuffer;
typedef xmlOutputBuffer *xmlOutputBufferPtr;
typedef struct _xmlCharEncodingHandler xmlCharEncodingHandler;
typedef xmlCharEncodingHandler *xmlCharEncodingHandlerPtr;

/* Input callbacks: read up to len bytes (0 at end, negative on error). */
typedef int (*xmlInputReadFunc)(void *context, char *buffer, int len);
typedef int (*xmlInputCloseFunc)(void *context);

/* An input buffer: raw bytes pulled through readFunc, decoded into buffer. */
struct _xmlParserInputBuffer {
    void *ioContext;                   /* handed to the callbacks */
    xmlInputReadFunc readFunc;         /* NULL for static memory */
    xmlInputCloseFunc closeFunc;       /* may be NULL */
    xmlCharEncodingHandlerPtr handler; /* decoder, NULL for UTF-8 input */
    xmlBufferPtr buffer;               /* decoded UTF-8 text */
    xmlBufferPtr raw;                  /* raw bytes not yet decoded */
    int compressed;                    /* -1: not known */
    int error;                         /* first error met, 0 for none */
    unsigned long rawConsumed;         /* raw bytes decoded so far */
};

/* Hooks that replace the constructors of buffers opened by file name. */
typedef xmlParserInputBufferPtr (*xmlParserInputBufferCreateFilenameFunc)(const char *URI,
                                                                          int enc);
typedef xmlOutputBufferPtr (*xmlOutputBufferCreateFilenameFunc)(const char *URI,
                                                                xmlCharEncodingHandlerPtr encoder,
                                                                int compression);

ORVEX_API void xmlRegisterDefaultInputCallbacks(void);
ORVEX_API void xmlRegisterDefaultOutputCallbacks(void);
ORVEX_API void xmlCleanupInputCallbacks(void);
ORVEX_API void xmlCleanupOutputCallbacks(void);

ORVEX_API xmlParserInputBufferCreateFilenameFunc
xmlParserInputBufferCreateFilenameDefault(xmlParserInputBufferCreateFilenameFunc func);
ORVEX_API xmlOutputBufferCreateFilenameFunc
xmlOutputBufferCreateFilenameDefault(xmlOutputBufferCreateFilenameFunc func);

ORVEX_END_DECLS

#endif
