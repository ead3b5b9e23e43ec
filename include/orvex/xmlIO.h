/*
 * xmlIO.h: input and output buffers over pluggable I/O callbacks.
 */
#ifndef ORVEX_XMLIO_H
#define ORVEX_XMLIO_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>

ORVEX_BEGIN_DECLS

typedef struct _xmlParserInputBuffer xmlParserInputBuffer;
typedef xmlParserInputBuffer *xmlParserInputBufferPtr;
typedef struct _xmlOutputBuffer xmlOutputBuffer;
typedef xmlOutputBuffer *xmlOutputBufferPtr;
typedef struct _xmlCharEncodingHandler xmlCharEncodingHandler;
typedef xmlCharEncodingHandler *xmlCharEncodingHandlerPtr;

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
