/*
 * xmlsave.h: writing documents and subtrees as XML text.
 *
 * A save context holds the target (an output buffer it owns), the encoding,
 * the options, the indentation state and the escaping functions. It is made
 * by one of the xmlSaveTo functions, used for any number of documents or
 * subtrees, and released by xmlSaveClose, which closes its output.
 *
 * Text without an encoding is written as pure ASCII with character
 * references. Characters an encoding cannot hold leave as references.
 * Invalid text in the tree (bytes that are not UTF-8, characters XML does
 * not allow) is reported, skipped, and makes the call return -1; the rest of
 * the text is still written.
 */
#ifndef ORVEX_XMLSAVE_H
#define ORVEX_XMLSAVE_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>
#include <orvex/tree.h>
#include <orvex/encoding.h>
#include <orvex/xmlIO.h>

ORVEX_BEGIN_DECLS

/* Options of a save context (bit set). */
typedef enum {
    XML_SAVE_FORMAT = 1,          /* newlines and indentation */
    XML_SAVE_NO_DECLARATION = 2,  /* no XML declaration, no encoder switch */
    XML_SAVE_NO_EMPTY_TAGS = 4,   /* never the empty-element form */
    XML_SAVE_NO_XHTML = 8,        /* do not detect XHTML from the DTD */
    XML_SAVE_XHTML = 16,          /* XHTML rules for every node */
    XML_SAVE_AS_XML = 32,         /* XML rules even for HTML documents */
    XML_SAVE_AS_HTML = 64         /* everything through the HTML writer */
} xmlSaveOption;

/* Error codes of the output domain (XML_DOMAIN_OUTPUT). */
typedef enum {
    XML_SAVE_NOT_UTF8 = 1400,        /* "string is not in UTF-8\n" */
    XML_SAVE_CHAR_INVALID = 1401,    /* "invalid character value\n" */
    XML_SAVE_NO_DOCTYPE = 1402,      /* "document has no DOCTYPE\n" */
    XML_SAVE_UNKNOWN_ENCODING = 1403 /* "unknown encoding %s\n" */
} xmlSaveErrors;

typedef struct _xmlSaveCtxt xmlSaveCtxt;
typedef xmlSaveCtxt *xmlSaveCtxtPtr;

/* Constructors: NULL when the encoding has no handler (1403 raised), the
 * target cannot be opened or memory runs out. */
ORVEX_API xmlSaveCtxtPtr xmlSaveToFd(int fd, const char *encoding, int options);
ORVEX_API xmlSaveCtxtPtr xmlSaveToFilename(const char *filename, const char *encoding,
                                           int options);
ORVEX_API xmlSaveCtxtPtr xmlSaveToBuffer(xmlBufferPtr buffer, const char *encoding, int options);
ORVEX_API xmlSaveCtxtPtr xmlSaveToIO(xmlOutputWriteFunc iowrite, xmlOutputCloseFunc ioclose,
                                     void *ioctx, const char *encoding, int options);

/* Writing: 0, or -1 for missing arguments or a failure. */
ORVEX_API long xmlSaveDoc(xmlSaveCtxtPtr ctxt, xmlDocPtr doc);
ORVEX_API long xmlSaveTree(xmlSaveCtxtPtr ctxt, xmlNodePtr node);

/* Flush: the bytes written by the flush, or -1. Close: the flush result,
 * or -1 when anything failed; frees the context and closes its output. */
ORVEX_API int xmlSaveFlush(xmlSaveCtxtPtr ctxt);
ORVEX_API int xmlSaveClose(xmlSaveCtxtPtr ctxt);

/* Escaping functions, with the shape of an output converter. The content
 * one replaces the escaper of text; the attribute one is recorded only. */
ORVEX_API int xmlSaveSetEscape(xmlSaveCtxtPtr ctxt, xmlCharEncodingOutputFunc escape);
ORVEX_API int xmlSaveSetAttrEscape(xmlSaveCtxtPtr ctxt, xmlCharEncodingOutputFunc escape);

ORVEX_END_DECLS

#endif
