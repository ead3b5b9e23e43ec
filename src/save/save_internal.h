// Private interface of the serializer: the save context, the escapers
// (save_escape.cpp), the tree writer (save_writer.cpp) and the context set-up
// shared by the save-context API (save_ctxt.cpp) and the older entry points
// (save_legacy.cpp).
#pragma once

#include <cstddef>

#include <orvex/encoding.h>
#include <orvex/tree.h>
#include <orvex/xmlIO.h>
#include <orvex/xmlsave.h>

#include "io/xmlio_internal.h"

struct _xmlSaveCtxt {
    char *encoding;                      // copy of the name given, or NULL
    xmlCharEncodingHandlerPtr handler;   // its handler, or NULL
    xmlOutputBufferPtr buf;              // the output written to
    xmlDocPtr doc;                       // document of the DTD being written
    int options;                         // xmlSaveOption bits
    int level;                           // depth for indentation; -1: none
    int format;                          // 1 while formatting the current content
    char indent[61];                     // copies of the indent string, NUL-terminated
    int indentCount;                     // copies held in indent
    int indentSize;                      // length of the indent string
    xmlCharEncodingOutputFunc escape;    // content escaper; NULL: the default one
    xmlCharEncodingOutputFunc escapeAttr;  // recorded only

    // Writer state, not part of the record's documented fields.
    bool ownsBuf;        // xmlSaveClose closes buf
    bool invalidText;    // the current call met text it could not write
    bool attrRefsOnly;   // attribute values keep writing references (see escaper)
    bool inDtd;          // writing the children of a DTD
    int dtdFormat;       // values restored when the DTD is closed
    int dtdLevel;
    xmlDocPtr dtdDoc;
};

namespace orvex::save {

// ---------------------------------------------------------------------------
// Errors (domain XML_DOMAIN_OUTPUT)

// Raises code with its fixed message; extra fills "%s" of 1403.
void raiseSaveError(int code, xmlNodePtr node, const char *extra);
void raiseNoMemory(const char *what);

// ---------------------------------------------------------------------------
// Escaping

// Queues len bytes on out through xmlOutputBufferWrite, in pieces it takes.
bool putOutSlow(xmlOutputBufferPtr out, const char *bytes, size_t len);

// Queues len bytes on out: appended in place when that is all the output
// buffer would do with them, else through xmlOutputBufferWrite. False when
// the output failed.
inline bool putOut(xmlOutputBufferPtr out, const char *bytes, size_t len) {
    if (len == 0 || orvex::io::appendOutputFast(out, bytes, len)) return true;
    return putOutSlow(out, bytes, len);
}

// Where escaped bytes go: an output buffer or an xmlBuffer.
struct Sink {
    xmlOutputBufferPtr out = nullptr;
    xmlBufferPtr buffer = nullptr;
    bool put(const char *bytes, size_t len) const {
        if (out != nullptr) return putOut(out, bytes, len);
        return putBuffer(bytes, len);
    }
    bool putBuffer(const char *bytes, size_t len) const;
};

// The ASCII escaper, in the shape of an output converter. On invalid text it
// reports the error, consumes the offending bytes and returns -1.
int asciiEscape(unsigned char *out, int *outlen, const unsigned char *in, int *inlen);

// Bytes of escaped text produced per escaper call.
constexpr size_t kEscapeChunk = 4096;

// The length of the run at the start of text (len bytes) that escape (NULL:
// the default content escaper) copies as it is; 0 for escapers other than
// the two of this library.
size_t textPlainRun(const xmlChar *text, size_t len, xmlCharEncodingOutputFunc escape);

// Runs escape (NULL: the default content escaper) over text into sink, in
// chunks of kEscapeChunk bytes of output.
// False when text was invalid; the text around the fault is still written.
bool writeEscaped(const Sink &sink, const xmlChar *text, size_t len,
                  xmlCharEncodingOutputFunc escape);

// Writes text escaped as an attribute value. copyHighBytes: bytes of 0x80 and
// above are copied (the document has an encoding). A byte that is not UTF-8
// is reported against node, written as a reference, and doc (when given)
// gets the encoding "ISO-8859-1"; *docEncodingSet then becomes true.
// Returns false when text held characters XML does not allow.
bool writeAttrEscaped(const Sink &sink, const xmlChar *text, xmlDocPtr doc, xmlNodePtr node,
                      bool copyHighBytes, bool *docEncodingSet);

// The length of the run at the start of text (len bytes) that an attribute
// value holds as it is (copyHighBytes as for writeAttrEscaped).
size_t attrPlainRun(const xmlChar *text, size_t len, bool copyHighBytes);

// ---------------------------------------------------------------------------
// Contexts and writing

// Fills a context: the escapers, the indent area, the empty-tag setting.
// encoding is used as given (not copied) for the stack contexts.
void initContext(xmlSaveCtxt *ctxt, xmlOutputBufferPtr buf, const char *encoding, int options,
                 int format);

// Writes a whole document (0, or -1).
int writeDocument(xmlSaveCtxt *ctxt, xmlDocPtr doc);

// Writes node and its subtree by the node-writing rules; xhtml forces the
// XHTML rules. Documents go to writeDocument.
int writeTree(xmlSaveCtxt *ctxt, xmlNodePtr node, bool xhtml);

// Ends a call: a call that met invalid text records it in the output buffer
// (so flush and close fail). Returns 0, or -1 when the call or the output
// failed.
int finishCall(xmlSaveCtxt *ctxt, int result);

}  // namespace orvex::save
