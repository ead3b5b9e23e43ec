/*
 * xmlIO.h: input and output buffers over pluggable I/O callbacks, and the
 * loading of external entities.
 *
 * An input buffer pulls raw bytes through a read callback and keeps them
 * decoded to UTF-8 for the parser; an output buffer collects UTF-8 text,
 * encodes it and pushes it through a write callback. Resources named by a
 * file name or URI are opened through two process-wide tables of callbacks
 * (input and output), consulted from the most recently registered entry to
 * the oldest; the built-in entry opens local files, and "-" names the
 * standard input or output. No network access and no compression are built
 * in.
 *
 * File names are UTF-8 byte strings with '/' as separator. "file:///a/b",
 * "file://localhost/a/b" and "file:/a/b" name the file /a/b.
 *
 * The callback tables and the current entity loader are process-wide: set
 * them up before parsing or saving starts in other threads. The hooks that
 * replace the file-name constructors are per thread.
 */
#ifndef ORVEX_XMLIO_H
#define ORVEX_XMLIO_H

#include <stdio.h>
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

struct _xmlParserInput;
struct _xmlParserCtxt;

/* Input callbacks. match: non-zero when the entry handles the name; open: a
 * context for the name, or NULL; read: up to len bytes into buffer, 0 at
 * the end, negative on error; close: 0, or -1 on failure. */
typedef int (*xmlInputMatchFunc)(const char *filename);
typedef void *(*xmlInputOpenFunc)(const char *filename);
typedef int (*xmlInputReadFunc)(void *context, char *buffer, int len);
typedef int (*xmlInputCloseFunc)(void *context);

/* Output callbacks. write: the bytes written (all of len on success), or a
 * negative value on error. */
typedef int (*xmlOutputMatchFunc)(const char *filename);
typedef void *(*xmlOutputOpenFunc)(const char *filename);
typedef int (*xmlOutputWriteFunc)(void *context, const char *buffer, int len);
typedef int (*xmlOutputCloseFunc)(void *context);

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

/* An output buffer: UTF-8 text collected in buffer, encoded into encoded
 * and pushed through writeFunc. */
struct _xmlOutputBuffer {
    void *ioContext;                   /* handed to the callbacks */
    xmlOutputWriteFunc writeFunc;      /* NULL: the text stays in the buffers */
    xmlOutputCloseFunc closeFunc;      /* may be NULL */
    xmlCharEncodingHandlerPtr handler; /* encoder, NULL for UTF-8 output */
    xmlBufferPtr buffer;               /* UTF-8 text not yet encoded or written */
    xmlBufferPtr encoded;              /* encoded bytes not yet written */
    int written;                       /* bytes accepted by writeFunc so far */
    int error;                         /* first error met, 0 for none */
};

/* Error codes of the I/O domain (XML_DOMAIN_IO). */
typedef enum {
    XML_IO_UNKNOWN = 1500,
    XML_IO_EACCES = 1501,
    XML_IO_EAGAIN = 1502,
    XML_IO_EBADF = 1503,
    XML_IO_EBADMSG = 1504,
    XML_IO_EBUSY = 1505,
    XML_IO_ECANCELED = 1506,
    XML_IO_ECHILD = 1507,
    XML_IO_EDEADLK = 1508,
    XML_IO_EDOM = 1509,
    XML_IO_EEXIST = 1510,
    XML_IO_EFAULT = 1511,
    XML_IO_EFBIG = 1512,
    XML_IO_EINPROGRESS = 1513,
    XML_IO_EINTR = 1514,
    XML_IO_EINVAL = 1515,
    XML_IO_EIO = 1516,
    XML_IO_EISDIR = 1517,
    XML_IO_EMFILE = 1518,
    XML_IO_EMLINK = 1519,
    XML_IO_EMSGSIZE = 1520,
    XML_IO_ENAMETOOLONG = 1521,
    XML_IO_ENFILE = 1522,
    XML_IO_ENODEV = 1523,
    XML_IO_ENOENT = 1524,
    XML_IO_ENOEXEC = 1525,
    XML_IO_ENOLCK = 1526,
    XML_IO_ENOMEM = 1527,
    XML_IO_ENOSPC = 1528,
    XML_IO_ENOSYS = 1529,
    XML_IO_ENOTDIR = 1530,
    XML_IO_ENOTEMPTY = 1531,
    XML_IO_ENOTSUP = 1532,
    XML_IO_ENOTTY = 1533,
    XML_IO_ENXIO = 1534,
    XML_IO_EPERM = 1535,
    XML_IO_EPIPE = 1536,
    XML_IO_ERANGE = 1537,
    XML_IO_EROFS = 1538,
    XML_IO_ESPIPE = 1539,
    XML_IO_ESRCH = 1540,
    XML_IO_ETIMEDOUT = 1541,
    XML_IO_EXDEV = 1542,
    XML_IO_NETWORK_ATTEMPT = 1543,
    XML_IO_ENCODER = 1544,
    XML_IO_FLUSH = 1545,
    XML_IO_WRITE = 1546,
    XML_IO_NO_INPUT = 1547,
    XML_IO_BUFFER_FULL = 1548,
    XML_IO_LOAD_ERROR = 1549,
    XML_IO_ENOTSOCK = 1550,
    XML_IO_EISCONN = 1551,
    XML_IO_ECONNREFUSED = 1552,
    XML_IO_ENETUNREACH = 1553,
    XML_IO_EADDRINUSE = 1554,
    XML_IO_EALREADY = 1555,
    XML_IO_EAFNOSUPPORT = 1556
} xmlIOErrors;

/* Hooks that replace the constructors of buffers opened by file name. */
typedef xmlParserInputBufferPtr (*xmlParserInputBufferCreateFilenameFunc)(const char *URI,
                                                                          int enc);
typedef xmlOutputBufferPtr (*xmlOutputBufferCreateFilenameFunc)(const char *URI,
                                                                xmlCharEncodingHandlerPtr encoder,
                                                                int compression);

/* Loads an external entity: a new parser input, or NULL. */
typedef struct _xmlParserInput *(*xmlEntityLoaderFunc)(const char *URL, const char *ID,
                                                       struct _xmlParserCtxt *context);

/* Callback tables (15 entries each). */
ORVEX_API int xmlRegisterInputCallbacks(xmlInputMatchFunc matchFunc, xmlInputOpenFunc openFunc,
                                        xmlInputReadFunc readFunc, xmlInputCloseFunc closeFunc);
ORVEX_API int xmlRegisterOutputCallbacks(xmlOutputMatchFunc matchFunc,
                                         xmlOutputOpenFunc openFunc,
                                         xmlOutputWriteFunc writeFunc,
                                         xmlOutputCloseFunc closeFunc);
ORVEX_API void xmlRegisterDefaultInputCallbacks(void);
ORVEX_API void xmlRegisterDefaultOutputCallbacks(void);
ORVEX_API int xmlPopInputCallbacks(void);
ORVEX_API void xmlCleanupInputCallbacks(void);
ORVEX_API void xmlCleanupOutputCallbacks(void);

ORVEX_API xmlParserInputBufferCreateFilenameFunc
xmlParserInputBufferCreateFilenameDefault(xmlParserInputBufferCreateFilenameFunc func);
ORVEX_API xmlOutputBufferCreateFilenameFunc
xmlOutputBufferCreateFilenameDefault(xmlOutputBufferCreateFilenameFunc func);

/* Input buffers. enc is an xmlCharEncoding (encoding.h). */
ORVEX_API xmlParserInputBufferPtr xmlAllocParserInputBuffer(int enc);
ORVEX_API xmlParserInputBufferPtr xmlParserInputBufferCreateFilename(const char *URI, int enc);
ORVEX_API xmlParserInputBufferPtr xmlParserInputBufferCreateFile(FILE *file, int enc);
ORVEX_API xmlParserInputBufferPtr xmlParserInputBufferCreateFd(int fd, int enc);
ORVEX_API xmlParserInputBufferPtr xmlParserInputBufferCreateMem(const char *mem, int size, int enc);
ORVEX_API xmlParserInputBufferPtr xmlParserInputBufferCreateStatic(const char *mem, int size,
                                                                   int enc);
ORVEX_API xmlParserInputBufferPtr xmlParserInputBufferCreateIO(xmlInputReadFunc ioread,
                                                               xmlInputCloseFunc ioclose,
                                                               void *ioctx, int enc);
ORVEX_API int xmlParserInputBufferGrow(xmlParserInputBufferPtr in, int len);
ORVEX_API int xmlParserInputBufferRead(xmlParserInputBufferPtr in, int len);
ORVEX_API int xmlParserInputBufferPush(xmlParserInputBufferPtr in, int len, const char *buf);
ORVEX_API void xmlFreeParserInputBuffer(xmlParserInputBufferPtr in);

/* Output buffers. */
ORVEX_API xmlOutputBufferPtr xmlAllocOutputBuffer(xmlCharEncodingHandlerPtr encoder);
ORVEX_API xmlOutputBufferPtr xmlOutputBufferCreateFilename(const char *URI,
                                                           xmlCharEncodingHandlerPtr encoder,
                                                           int compression);
ORVEX_API xmlOutputBufferPtr xmlOutputBufferCreateFile(FILE *file,
                                                       xmlCharEncodingHandlerPtr encoder);
ORVEX_API xmlOutputBufferPtr xmlOutputBufferCreateFd(int fd, xmlCharEncodingHandlerPtr encoder);
ORVEX_API xmlOutputBufferPtr xmlOutputBufferCreateBuffer(xmlBufferPtr buffer,
                                                         xmlCharEncodingHandlerPtr encoder);
ORVEX_API xmlOutputBufferPtr xmlOutputBufferCreateIO(xmlOutputWriteFunc iowrite,
                                                     xmlOutputCloseFunc ioclose, void *ioctx,
                                                     xmlCharEncodingHandlerPtr encoder);
ORVEX_API int xmlOutputBufferWrite(xmlOutputBufferPtr out, int len, const char *buf);
ORVEX_API int xmlOutputBufferWriteString(xmlOutputBufferPtr out, const char *str);
/* escaping has the shape of an output converter (encoding.h); NULL escapes
 * '<', '>', '&' and carriage returns for element content. */
ORVEX_API int xmlOutputBufferWriteEscape(xmlOutputBufferPtr out, const xmlChar *str,
                                         int (*escaping)(unsigned char *out, int *outlen,
                                                         const unsigned char *in, int *inlen));
ORVEX_API int xmlOutputBufferFlush(xmlOutputBufferPtr out);
ORVEX_API int xmlOutputBufferClose(xmlOutputBufferPtr out);

/* The built-in file callbacks, for applications that reuse them. */
ORVEX_API int xmlFileMatch(const char *filename);
ORVEX_API void *xmlFileOpen(const char *filename);
ORVEX_API int xmlFileRead(void *context, char *buffer, int len);
ORVEX_API int xmlFileClose(void *context);

/* External entities and paths. */
ORVEX_API struct _xmlParserInput *xmlLoadExternalEntity(const char *URL, const char *ID,
                                                        struct _xmlParserCtxt *ctxt);
ORVEX_API void xmlSetExternalEntityLoader(xmlEntityLoaderFunc f);
ORVEX_API xmlEntityLoaderFunc xmlGetExternalEntityLoader(void);
ORVEX_API struct _xmlParserInput *xmlNoNetExternalEntityLoader(const char *URL, const char *ID,
                                                               struct _xmlParserCtxt *ctxt);
ORVEX_API int xmlCheckFilename(const char *path);
ORVEX_API char *xmlParserGetDirectory(const char *filename);
ORVEX_API xmlChar *xmlNormalizeWindowsPath(const xmlChar *path);

ORVEX_END_DECLS

#endif
