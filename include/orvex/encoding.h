/*
 * encoding.h: character-encoding converters.
 *
 * Text inside the library is UTF-8. An encoding handler pairs a converter
 * from an external encoding to UTF-8 (input) with one from UTF-8 back to it
 * (output). Handlers live in a process-wide registry, found by name (through
 * an alias table) or by encoding number; the drivers run a handler over
 * xmlBuffers for the I/O buffers.
 *
 * Name matching folds ASCII letters only; it never depends on the locale.
 * The registry and the alias table are unlocked: fill them during start-up,
 * before other threads look handlers up.
 */
#ifndef ORVEX_ENCODING_H
#define ORVEX_ENCODING_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>
#include <orvex/buffer.h>
#include <orvex/xmlIO.h>

ORVEX_BEGIN_DECLS

/* Encoding numbers, as detected from the first bytes or parsed from a name. */
typedef enum {
    XML_CHAR_ENCODING_ERROR = -1,     /* unknown name */
    XML_CHAR_ENCODING_NONE = 0,       /* not detected / not given */
    XML_CHAR_ENCODING_UTF8 = 1,
    XML_CHAR_ENCODING_UTF16LE = 2,
    XML_CHAR_ENCODING_UTF16BE = 3,
    XML_CHAR_ENCODING_UCS4LE = 4,     /* byte order 1234 */
    XML_CHAR_ENCODING_UCS4BE = 5,     /* byte order 4321 */
    XML_CHAR_ENCODING_EBCDIC = 6,
    XML_CHAR_ENCODING_UCS4_2143 = 7,
    XML_CHAR_ENCODING_UCS4_3412 = 8,
    XML_CHAR_ENCODING_UCS2 = 9,
    XML_CHAR_ENCODING_8859_1 = 10,
    XML_CHAR_ENCODING_8859_2 = 11,
    XML_CHAR_ENCODING_8859_3 = 12,
    XML_CHAR_ENCODING_8859_4 = 13,
    XML_CHAR_ENCODING_8859_5 = 14,
    XML_CHAR_ENCODING_8859_6 = 15,
    XML_CHAR_ENCODING_8859_7 = 16,
    XML_CHAR_ENCODING_8859_8 = 17,
    XML_CHAR_ENCODING_8859_9 = 18,
    XML_CHAR_ENCODING_2022_JP = 19,
    XML_CHAR_ENCODING_SHIFT_JIS = 20,
    XML_CHAR_ENCODING_EUC_JP = 21,
    XML_CHAR_ENCODING_ASCII = 22      /* pure ASCII; no name maps to it */
} xmlCharEncoding;

/*
 * A converter, either direction. outlen: in, bytes of room at out; out,
 * bytes written. inlen: in, bytes available at in; out, bytes consumed.
 * Returns the bytes written (>= 0) when it went as far as it could (a
 * partial sequence at the end of the input stays unconsumed), -2 at a
 * character it cannot convert (inlen then counts the bytes before it), -1
 * for invalid arguments. An output converter called with in NULL is being
 * initialised or flushed and may write a prefix such as a byte-order mark.
 */
typedef int (*xmlCharEncodingInputFunc)(unsigned char *out, int *outlen,
                                        const unsigned char *in, int *inlen);
typedef int (*xmlCharEncodingOutputFunc)(unsigned char *out, int *outlen,
                                         const unsigned char *in, int *inlen);

/* xmlCharEncodingHandler and its pointer type are declared in xmlIO.h. */
struct _xmlCharEncodingHandler {
    char *name;                       /* upper-cased; owned by the handler */
    xmlCharEncodingInputFunc input;   /* encoding to UTF-8, or NULL */
    xmlCharEncodingOutputFunc output; /* UTF-8 to the encoding, or NULL */
};

/* Most handlers the registry holds, built-in ones included. */
#define MAX_ENCODING_HANDLERS 50

struct _xmlParserCtxt;

/* Registry. A registered handler belongs to the registry from then on: the
 * cleanup frees its name and record with xmlFree. */
ORVEX_API void xmlInitCharEncodingHandlers(void);
ORVEX_API void xmlCleanupCharEncodingHandlers(void);
ORVEX_API void xmlRegisterCharEncodingHandler(xmlCharEncodingHandlerPtr handler);
ORVEX_API xmlCharEncodingHandlerPtr xmlNewCharEncodingHandler(const char *name,
                                                              xmlCharEncodingInputFunc input,
                                                              xmlCharEncodingOutputFunc output);
ORVEX_API xmlCharEncodingHandlerPtr xmlGetCharEncodingHandler(xmlCharEncoding enc);
ORVEX_API xmlCharEncodingHandlerPtr xmlFindCharEncodingHandler(const char *name);

/* Aliases: alias (stored upper-cased) to encoding name (stored as given). */
ORVEX_API int xmlAddEncodingAlias(const char *name, const char *alias);
ORVEX_API int xmlDelEncodingAlias(const char *alias);
ORVEX_API const char *xmlGetEncodingAlias(const char *alias);
ORVEX_API void xmlCleanupEncodingAliases(void);

/* Names, numbers and detection. */
ORVEX_API xmlCharEncoding xmlParseCharEncoding(const char *name);
ORVEX_API const char *xmlGetCharEncodingName(xmlCharEncoding enc);
ORVEX_API xmlCharEncoding xmlDetectCharEncoding(const unsigned char *in, int len);

/* Drivers over buffers. */
ORVEX_API int xmlCharEncFirstLine(xmlCharEncodingHandler *handler, xmlBufferPtr out,
                                  xmlBufferPtr in);
ORVEX_API int xmlCharEncInFunc(xmlCharEncodingHandler *handler, xmlBufferPtr out,
                               xmlBufferPtr in);
ORVEX_API int xmlCharEncOutFunc(xmlCharEncodingHandler *handler, xmlBufferPtr out,
                                xmlBufferPtr in);
ORVEX_API int xmlCharEncCloseFunc(xmlCharEncodingHandler *handler);

/* Bytes of the raw input the parser has consumed, or -1 when unknown. */
ORVEX_API long xmlByteConsumed(struct _xmlParserCtxt *ctxt);

/* The ISO-8859-1 converters. */
ORVEX_API int isolat1ToUTF8(unsigned char *out, int *outlen, const unsigned char *in,
                            int *inlen);
ORVEX_API int UTF8Toisolat1(unsigned char *out, int *outlen, const unsigned char *in,
                            int *inlen);

ORVEX_END_DECLS

#endif
