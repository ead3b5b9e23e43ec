// The older entry points: saving documents to files, streams, caller output
// buffers and new memory blocks, dumping nodes into xmlBuffers and output
// buffers, and escaping attribute text into an xmlBuffer. Each builds a
// save context on the stack that writes XML (even for HTML documents).

#include <cstring>

#include <orvex/HTMLtree.h>
#include <orvex/parser.h>
#include <orvex/xmlmemory.h>

#include "save/save_internal.h"

namespace {

using namespace orvex::save;

// A save context that lives in the caller's frame. It keeps the encoding pointer it is given and
// frees nothing, so the string must outlive the write and whoever holds the output must close it.
struct StackContext {
    xmlSaveCtxt ctxt;
    StackContext(xmlOutputBufferPtr buf, const char *encoding, int format, int options = 0) {
        std::memset(&ctxt, 0, sizeof(ctxt));
        // XML_SAVE_AS_XML keeps writeDocument and writeTree off their HTML branch, which an HTML
        // document would otherwise take.
        initContext(&ctxt, buf, encoding, options | XML_SAVE_AS_XML, format);
    }
};

// Writes doc into buf and closes buf: the close result, or -1.
int saveAndClose(xmlOutputBufferPtr buf, xmlDocPtr doc, const char *encoding, int format) {
    StackContext s(buf, encoding, format);
    // finishCall has to run before the close: it records invalid text in buf, and that record is
    // what makes the close fail. The close then runs even after a failed write, so buf is released
    // on both outcomes.
    int result = finishCall(&s.ctxt, writeDocument(&s.ctxt, doc));
    int closed = xmlOutputBufferClose(buf);
    return result < 0 ? -1 : closed;
}

// A string held by the document's dictionary is released with the dictionary, so freeing it on its
// own would corrupt the heap.
bool freesWithDoc(xmlDocPtr doc, const xmlChar *s) {
    return doc->dict == nullptr || !xmlDictOwns(doc->dict, s);
}

}  // namespace

extern "C" {

ORVEX_API int xmlSaveFormatFileEnc(const char *filename, xmlDocPtr doc, const char *encoding,
                                   int format) {
    if (filename == nullptr || doc == nullptr) return -1;
    xmlInitParser();
    if (encoding == nullptr) encoding = reinterpret_cast<const char *>(doc->encoding);
    xmlCharEncodingHandlerPtr handler = nullptr;
    // The handler is looked up before the output is created, so an unknown encoding returns -1
    // without touching the target file.
    if (encoding != nullptr) {
        handler = xmlFindCharEncodingHandler(encoding);
        if (handler == nullptr) return -1;
    }
    xmlOutputBufferPtr buf = xmlOutputBufferCreateFilename(filename, handler, doc->compression);
    if (buf == nullptr) return -1;
    return saveAndClose(buf, doc, encoding, format);
}

ORVEX_API int xmlSaveFileEnc(const char *filename, xmlDocPtr doc, const char *encoding) {
    return xmlSaveFormatFileEnc(filename, doc, encoding, 0);
}

ORVEX_API int xmlSaveFormatFile(const char *filename, xmlDocPtr doc, int format) {
    return xmlSaveFormatFileEnc(filename, doc, nullptr, format);
}

ORVEX_API int xmlSaveFile(const char *filename, xmlDocPtr doc) {
    return xmlSaveFormatFileEnc(filename, doc, nullptr, 0);
}

// Takes over buf: once it is non-null, each path closes it, including the rejections. The encoding
// is not looked up here. A name given by the caller stops writeXmlDocument from installing an
// encoder, so it only labels the output, and buf must already carry the matching handler.
ORVEX_API int xmlSaveFormatFileTo(xmlOutputBufferPtr buf, xmlDocPtr doc, const char *encoding,
                                  int format) {
    if (buf == nullptr) return -1;
    if (doc == nullptr || doc->type != XML_DOCUMENT_NODE) {
        xmlOutputBufferClose(buf);
        return -1;
    }
    xmlInitParser();
    return saveAndClose(buf, doc, encoding, format);
}

ORVEX_API int xmlSaveFileTo(xmlOutputBufferPtr buf, xmlDocPtr doc, const char *encoding) {
    if (buf == nullptr) return -1;
    // Only null is rejected here, so an HTML document passes and is written as XML.
    if (doc == nullptr) {
        xmlOutputBufferClose(buf);
        return -1;
    }
    xmlInitParser();
    return saveAndClose(buf, doc, encoding, 0);
}

ORVEX_API int xmlDocFormatDump(FILE *f, xmlDocPtr doc, int format) {
    if (f == nullptr || doc == nullptr) return -1;
    xmlInitParser();
    const char *encoding = reinterpret_cast<const char *>(doc->encoding);
    xmlCharEncodingHandlerPtr handler = nullptr;
    if (encoding != nullptr) {
        handler = xmlFindCharEncodingHandler(encoding);
        if (handler == nullptr) {
            // An encoding nothing can write is dropped from the document.
            if (freesWithDoc(doc, doc->encoding)) xmlFree(const_cast<xmlChar *>(doc->encoding));
            // Both pointers refer to the string just released, so both are cleared before the
            // context is built from them.
            doc->encoding = nullptr;
            encoding = nullptr;
        }
    }
    xmlOutputBufferPtr buf = xmlOutputBufferCreateFile(f, handler);
    if (buf == nullptr) return -1;
    return saveAndClose(buf, doc, encoding, format);
}

ORVEX_API int xmlDocDump(FILE *f, xmlDocPtr doc) { return xmlDocFormatDump(f, doc, 0); }

ORVEX_API void xmlDocDumpFormatMemoryEnc(xmlDocPtr doc, xmlChar **mem, int *size,
                                         const char *encoding, int format) {
    // The results are cleared before the other checks, so a caller who passed both pointers sees
    // NULL and 0 after a failure; there is no return value to test.
    if (size != nullptr) *size = 0;
    if (mem == nullptr) return;
    *mem = nullptr;
    if (doc == nullptr || size == nullptr) return;
    xmlInitParser();
    if (encoding == nullptr) encoding = reinterpret_cast<const char *>(doc->encoding);
    xmlCharEncodingHandlerPtr handler = nullptr;
    if (encoding != nullptr) {
        handler = xmlFindCharEncodingHandler(encoding);
        if (handler == nullptr) {
            raiseSaveError(XML_SAVE_UNKNOWN_ENCODING, reinterpret_cast<xmlNodePtr>(doc), encoding);
            return;
        }
    }
    xmlOutputBufferPtr buf = xmlAllocOutputBuffer(handler);
    if (buf == nullptr) {
        raiseNoMemory("creating buffer");
        return;
    }
    StackContext s(buf, encoding, format);
    int result = finishCall(&s.ctxt, writeDocument(&s.ctxt, doc));
    // Flushing moves text still waiting in buf->buffer through the encoder. Without it the tail of
    // an encoded document would be absent from buf->encoded.
    if (result == 0 && xmlOutputBufferFlush(buf) < 0) result = -1;
    if (result == 0) {
        // With an encoder the finished bytes are in encoded, otherwise in buffer. They are copied
        // before the close frees both. The size leaves out the terminating NUL: a 22-byte
        // declaration line plus "<a/>" and a newline gives 27, in a block of 28 bytes.
        xmlBufferPtr data = buf->encoded != nullptr ? buf->encoded : buf->buffer;
        *mem = xmlStrndup(data->content, static_cast<int>(data->length));
        if (*mem == nullptr)
            raiseNoMemory("creating output");
        else
            *size = static_cast<int>(data->length);
    }
    xmlOutputBufferClose(buf);
}

ORVEX_API void xmlDocDumpMemoryEnc(xmlDocPtr doc, xmlChar **mem, int *size,
                                   const char *encoding) {
    xmlDocDumpFormatMemoryEnc(doc, mem, size, encoding, 0);
}

ORVEX_API void xmlDocDumpFormatMemory(xmlDocPtr doc, xmlChar **mem, int *size, int format) {
    xmlDocDumpFormatMemoryEnc(doc, mem, size, nullptr, format);
}

ORVEX_API void xmlDocDumpMemory(xmlDocPtr doc, xmlChar **mem, int *size) {
    xmlDocDumpFormatMemoryEnc(doc, mem, size, nullptr, 0);
}

ORVEX_API int xmlNodeDump(xmlBufferPtr buf, xmlDocPtr doc, xmlNodePtr cur, int level,
                          int format) {
    if (buf == nullptr || cur == nullptr) return -1;
    xmlInitParser();
    // buf may already hold text, and the result counts only what this call adds: growing from 10
    // to 14 bytes returns 4. The new length is read after the close, which passes on whatever is
    // still queued.
    unsigned int before = buf->length;
    xmlOutputBufferPtr out = xmlOutputBufferCreateBuffer(buf, nullptr);
    if (out == nullptr) return -1;
    StackContext s(out, nullptr, format);
    s.ctxt.doc = doc;
    // The depth of cur itself, whose start tag is not indented here. With level 2 and formatting
    // on, element children get up to three copies of the indent string and the end tag two.
    s.ctxt.level = level;
    int result = finishCall(&s.ctxt, writeTree(&s.ctxt, cur, false));
    if (xmlOutputBufferClose(out) < 0) result = -1;
    if (result < 0) return -1;
    return buf->length >= before ? static_cast<int>(buf->length - before) : -1;
}

// buf stays open and belongs to the caller. The result of finishCall is dropped, so a failure
// shows up only when the caller flushes or closes buf.
ORVEX_API void xmlNodeDumpOutput(xmlOutputBufferPtr buf, xmlDocPtr doc, xmlNodePtr cur, int level,
                                 int format, const char *encoding) {
    if (buf == nullptr || cur == nullptr) return;
    xmlInitParser();
    // The name does not convert anything; it fills the XHTML meta element and, when cur is a
    // document, the declaration.
    StackContext s(buf, encoding != nullptr ? encoding : "UTF-8", format);
    s.ctxt.doc = doc;
    s.ctxt.level = level;
    bool xhtml = false;
    xmlDtdPtr dtd = xmlGetIntSubset(doc);
    // xmlIsXHTML returns -1 when the DTD has neither identifier, hence the comparison with 1
    // instead of a plain truth test.
    if (dtd != nullptr) xhtml = xmlIsXHTML(dtd->systemId, dtd->externalId) == 1;
    finishCall(&s.ctxt, writeTree(&s.ctxt, cur, xhtml));
}

ORVEX_API void xmlElemDump(FILE *f, xmlDocPtr doc, xmlNodePtr cur) {
    if (f == nullptr || cur == nullptr) return;
    xmlInitParser();
    xmlOutputBufferPtr out = xmlOutputBufferCreateFile(f, nullptr);
    if (out == nullptr) return;
    // HTML documents go straight to the HTML writer, because a StackContext would force XML rules
    // on them.
    if (doc != nullptr && doc->type == XML_HTML_DOCUMENT_NODE) {
        htmlNodeDumpFormatOutput(out, doc, cur, nullptr, 1);
    } else {
        StackContext s(out, nullptr, 1);
        s.ctxt.doc = doc;
        finishCall(&s.ctxt, writeTree(&s.ctxt, cur, false));
    }
    xmlOutputBufferClose(out);
}

ORVEX_API void xmlAttrSerializeTxtContent(xmlBufferPtr buf, xmlDocPtr doc, xmlAttrPtr attr,
                                          const xmlChar *string) {
    if (buf == nullptr || string == nullptr) return;
    // With no output buffer set, the sink appends directly to buf.
    Sink sink{nullptr, buf};
    // When the document names an encoding, bytes of 0x80 and above are copied; otherwise they
    // become character references. A byte that is not UTF-8 can set doc's encoding, so this call
    // may change the document. The last argument is null because no later value here depends on
    // that change.
    writeAttrEscaped(sink, string, doc, reinterpret_cast<xmlNodePtr>(attr),
                     doc != nullptr && doc->encoding != nullptr, nullptr);
}

}  // extern "C"
