// Save contexts: creation over descriptors, files, xmlBuffers and caller
// callbacks, the common set-up (escapers, indent area, empty-tag setting),
// and the calls that write, flush and close.

#include <cstring>

#include <orvex/globals.h>
#include <orvex/parser.h>
#include <orvex/xmlmemory.h>

#include "save/save_internal.h"

namespace orvex::save {

// Fills in a context whose other fields are already initialised: escape is read before anything
// here sets it. The encoding pointer is stored without a copy, and xmlSaveClose later frees it.
void initContext(xmlSaveCtxt *ctxt, xmlOutputBufferPtr buf, const char *encoding, int options,
                 int format) {
    ctxt->buf = buf;
    ctxt->encoding = const_cast<char *>(encoding);
    ctxt->options = options;
    ctxt->format = format != 0 ? 1 : 0;
    // Without an encoding the output has to stay pure ASCII, so other characters become
    // references; an escaper that is already set is kept.
    if (ctxt->encoding == nullptr && ctxt->escape == nullptr) ctxt->escape = asciiEscape;

    std::memset(ctxt->indent, 0, sizeof(ctxt->indent));
    ctxt->indentCount = 0;
    ctxt->indentSize = 0;
    const char *indent = xmlTreeIndentString;
    size_t len = indent != nullptr ? std::strlen(indent) : 0;
    // The indent area is filled with as many whole copies of the indent string as fit before a
    // final zero byte. A 2-byte string in a 61-byte area would give 30 copies. An empty, null or
    // too long string leaves both counts at 0.
    if (len > 0 && len <= sizeof(ctxt->indent) - 1) {
        size_t copies = (sizeof(ctxt->indent) - 1) / len;
        for (size_t i = 0; i < copies; i++) std::memcpy(ctxt->indent + i * len, indent, len);
        ctxt->indentCount = static_cast<int>(copies);
        ctxt->indentSize = static_cast<int>(len);
    }
    // The global can only switch the option on; when it is 0, the caller's own flag stands. It is
    // read once here, so later changes do not reach this context.
    if (xmlSaveNoEmptyTags) ctxt->options |= XML_SAVE_NO_EMPTY_TAGS;
}

// Turns the outcome of a write into the value returned to the caller and resets the per-call
// flags. The error stays in the buffer, so later saves through the same context return -1 as well.
int finishCall(xmlSaveCtxt *ctxt, int result) {
    // The flush comes before the error is recorded, so that the text already produced is sent on
    // first. An earlier error code is not overwritten.
    if (ctxt->invalidText) {
        // What was written stays written; the failure shows from now on.
        if (ctxt->buf->writeFunc != nullptr) xmlOutputBufferFlush(ctxt->buf);
        if (ctxt->buf->error == 0) ctxt->buf->error = XML_SAVE_CHAR_INVALID;
        result = -1;
    }
    if (ctxt->buf->error != 0) result = -1;
    ctxt->invalidText = false;
    ctxt->attrRefsOnly = false;
    return result;
}

}  // namespace orvex::save

namespace {

using namespace orvex::save;

// Builds a context; makeOutput opens the target with the handler found for
// the encoding.
template <class MakeOutput>
xmlSaveCtxtPtr newContext(const char *encoding, int options, MakeOutput makeOutput) {
    // The steps run from the cheapest to undo to the hardest: the encoding is looked up first,
    // then memory is allocated, and the output is opened last. A failure before that point
    // therefore never leaves a target opened, and the later ones have only memory to release.
    xmlInitParser();
    xmlCharEncodingHandlerPtr handler = nullptr;
    if (encoding != nullptr) {
        handler = xmlFindCharEncodingHandler(encoding);
        if (handler == nullptr) {
            raiseSaveError(XML_SAVE_UNKNOWN_ENCODING, nullptr, encoding);
            return nullptr;
        }
    }
    auto *ctxt = static_cast<xmlSaveCtxt *>(xmlMalloc(sizeof(xmlSaveCtxt)));
    if (ctxt == nullptr) {
        raiseNoMemory("creating saving context");
        return nullptr;
    }
    // Zeroing leaves escape null, which initContext needs in order to choose the ASCII escaper
    // when there is no encoding.
    std::memset(ctxt, 0, sizeof(*ctxt));
    char *name = nullptr;
    if (encoding != nullptr) {
        // The context keeps its own copy, so the caller's string need not outlive this call.
        name = reinterpret_cast<char *>(xmlStrdup(reinterpret_cast<const xmlChar *>(encoding)));
        if (name == nullptr) {
            raiseNoMemory("creating saving context");
            xmlFree(ctxt);
            return nullptr;
        }
    }
    xmlOutputBufferPtr buf = makeOutput(handler);
    if (buf == nullptr) {
        xmlFree(name);
        xmlFree(ctxt);
        return nullptr;
    }
    initContext(ctxt, buf, name, options, options & XML_SAVE_FORMAT);
    ctxt->handler = handler;
    // Makes xmlSaveClose close the output together with the context.
    ctxt->ownsBuf = true;
    return ctxt;
}

}  // namespace

extern "C" {

ORVEX_API xmlSaveCtxtPtr xmlSaveToFd(int fd, const char *encoding, int options) {
    return newContext(encoding, options, [fd](xmlCharEncodingHandlerPtr handler) {
        return xmlOutputBufferCreateFd(fd, handler);
    });
}

ORVEX_API xmlSaveCtxtPtr xmlSaveToFilename(const char *filename, const char *encoding,
                                           int options) {
    if (filename == nullptr) return nullptr;
    return newContext(encoding, options, [filename](xmlCharEncodingHandlerPtr handler) {
        // The last argument is the compression level; 0 writes plain output.
        return xmlOutputBufferCreateFilename(filename, handler, 0);
    });
}

ORVEX_API xmlSaveCtxtPtr xmlSaveToBuffer(xmlBufferPtr buffer, const char *encoding, int options) {
    if (buffer == nullptr) return nullptr;
    return newContext(encoding, options, [buffer](xmlCharEncodingHandlerPtr handler) {
        return xmlOutputBufferCreateBuffer(buffer, handler);
    });
}

ORVEX_API xmlSaveCtxtPtr xmlSaveToIO(xmlOutputWriteFunc iowrite, xmlOutputCloseFunc ioclose,
                                     void *ioctx, const char *encoding, int options) {
    // Only the write callback is required here; ioclose and ioctx are handed on unchecked.
    if (iowrite == nullptr) return nullptr;
    return newContext(encoding, options, [=](xmlCharEncodingHandlerPtr handler) {
        return xmlOutputBufferCreateIO(iowrite, ioclose, ioctx, handler);
    });
}

ORVEX_API long xmlSaveDoc(xmlSaveCtxtPtr ctxt, xmlDocPtr doc) {
    if (ctxt == nullptr || doc == nullptr || ctxt->buf == nullptr) return -1;
    // finishCall has to follow every write, since it turns invalid text or a buffer error into -1
    // and clears the flags for the next call.
    return finishCall(ctxt, writeDocument(ctxt, doc));
}

ORVEX_API long xmlSaveTree(xmlSaveCtxtPtr ctxt, xmlNodePtr node) {
    if (ctxt == nullptr || node == nullptr || ctxt->buf == nullptr) return -1;
    return finishCall(ctxt, writeTree(ctxt, node, false));
}

ORVEX_API int xmlSaveFlush(xmlSaveCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->buf == nullptr) return -1;
    return xmlOutputBufferFlush(ctxt->buf);
}

// Flushes, then releases the context, which must not be used afterwards. A failed flush does not
// stop the release; it only shows in the result.
ORVEX_API int xmlSaveClose(xmlSaveCtxtPtr ctxt) {
    if (ctxt == nullptr) return -1;
    int result = xmlSaveFlush(ctxt);
    xmlFree(ctxt->encoding);
    // A buffer the context does not own is flushed above but left open for its owner.
    if (ctxt->buf != nullptr && ctxt->ownsBuf) {
        if (xmlOutputBufferClose(ctxt->buf) < 0) result = -1;
    }
    xmlFree(ctxt);
    return result;
}

// Replaces the escaper chosen at creation, so it has to be called before the text it should affect
// is saved. Null is accepted and stored; writeEscaped takes a null escaper as the default one for
// content.
ORVEX_API int xmlSaveSetEscape(xmlSaveCtxtPtr ctxt, xmlCharEncodingOutputFunc escape) {
    if (ctxt == nullptr) return -1;
    ctxt->escape = escape;
    return 0;
}

ORVEX_API int xmlSaveSetAttrEscape(xmlSaveCtxtPtr ctxt, xmlCharEncodingOutputFunc escape) {
    if (ctxt == nullptr) return -1;
    ctxt->escapeAttr = escape;
    return 0;
}

}  // extern "C"
