// Input buffers: creation over memory, descriptors, runtime streams and
// caller callbacks; growth by reading (and decoding) more input; pushing
// bytes in; release.
//
// Bytes are read straight into the free room of the decoded buffer; they are
// copied to raw only when a decoder has to run over them. The first error is
// recorded in the buffer and every later read or push fails with it, so an
// input that failed never looks like one that merely ended.

#include <climits>
#include <cstdint>
#include <cstring>

#include <orvex/encoding.h>
#include <orvex/globals.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "io/xmlio_internal.h"

namespace orvex::io {
namespace {

// Below this a read asks for this much; see xmlParserInputBufferGrow.
constexpr int kMinRead = 4000;
// The exception: the parser reads exactly four bytes to detect the encoding.
constexpr int kDetectionRead = 4;

// Twice the thread's default buffer size, as the initial capacity.
size_t initialCapacity() {
    int size = xmlDefaultBufferSize;
    return size > 0 ? 2 * static_cast<size_t>(size) : 0;
}

// A buffer with no callbacks, decoding with the handler of enc; its text
// buffer is created unless the caller brings its own.
xmlParserInputBufferPtr newInputBuffer(int enc, bool withBuffer) {
    auto *ret = static_cast<xmlParserInputBuffer *>(xmlMalloc(sizeof(xmlParserInputBuffer)));
    if (ret == nullptr) {
        raiseNoMemory("creating input buffer");
        return nullptr;
    }
    std::memset(ret, 0, sizeof(*ret));
    ret->compressed = -1;
    if (withBuffer) {
        ret->buffer = xmlBufferCreateSize(initialCapacity());
        if (ret->buffer == nullptr) {
            raiseNoMemory("creating input buffer");
            xmlFree(ret);
            return nullptr;
        }
        xmlBufferSetAllocationScheme(ret->buffer, XML_ALLOC_DOUBLING);
    }
    ret->handler = xmlGetCharEncodingHandler(static_cast<xmlCharEncoding>(enc));
    if (ret->handler != nullptr) {
        ret->raw = xmlBufferCreateSize(initialCapacity());
        if (ret->raw == nullptr) {
            raiseNoMemory("creating input buffer");
            xmlBufferFree(ret->buffer);
            xmlFree(ret);
            return nullptr;
        }
        xmlBufferSetAllocationScheme(ret->raw, XML_ALLOC_DOUBLING);
    }
    return ret;
}

// Records the first error; later ones do not replace it.
int fail(xmlParserInputBuffer *in, int code) {
    if (in->error == 0) in->error = code;
    return -1;
}

int failWith(xmlParserInputBuffer *in, int code) {
    raiseIOError(code, nullptr);
    return fail(in, code);
}

// Appends raw bytes and decodes all of raw into buffer. Returns the decoded
// bytes added (0 when the bytes end inside a sequence), or -1.
int decodeMore(xmlParserInputBuffer *in, const char *bytes, size_t len) {
    if (in->raw == nullptr) {
        in->raw = xmlBufferCreateSize(initialCapacity());
        if (in->raw == nullptr) return fail(in, XML_ERR_NO_MEMORY);
        xmlBufferSetAllocationScheme(in->raw, XML_ALLOC_DOUBLING);
    }
    if (len > INT_MAX ||
        xmlBufferAdd(in->raw, reinterpret_cast<const xmlChar *>(bytes), static_cast<int>(len)) != 0)
        return fail(in, XML_ERR_NO_MEMORY);
    unsigned int before = in->raw->length;
    int result = xmlCharEncInFunc(in->handler, in->buffer, in->raw);
    in->rawConsumed += before - in->raw->length;
    if (result < 0) return failWith(in, XML_IO_ENCODER);
    return result;
}

// Bytes taken as they are (no decoder).
int appendPlain(xmlParserInputBuffer *in, const char *bytes, int len) {
    if (xmlBufferAdd(in->buffer, reinterpret_cast<const xmlChar *>(bytes), len) == 0) return len;
    if (in->buffer->scheme == XML_ALLOC_STATIC) return failWith(in, XML_IO_BUFFER_FULL);
    return fail(in, XML_ERR_NO_MEMORY);
}

// A buffer over a copy of memory: decoded at once when enc has a decoder.
xmlParserInputBufferPtr overCopy(const char *mem, int size, int enc) {
    xmlParserInputBufferPtr ret = newInputBuffer(enc, true);
    if (ret == nullptr) return nullptr;
    int added = xmlParserInputBufferPush(ret, size, mem);
    if (added < 0) {
        xmlFreeParserInputBuffer(ret);
        return nullptr;
    }
    ret->ioContext = const_cast<char *>(mem);
    ret->readFunc = endOfInput;
    return ret;
}

xmlParserInputBufferPtr overCallbacks(xmlInputReadFunc read, xmlInputCloseFunc close,
                                      void *context, int enc) {
    xmlParserInputBufferPtr ret = newInputBuffer(enc, true);
    if (ret == nullptr) return nullptr;
    ret->ioContext = context;
    ret->readFunc = read;
    ret->closeFunc = close;
    return ret;
}

}  // namespace
}  // namespace orvex::io

using namespace orvex::io;

extern "C" {

ORVEX_API xmlParserInputBufferPtr xmlAllocParserInputBuffer(int enc) {
    return newInputBuffer(enc, true);
}

ORVEX_API xmlParserInputBufferPtr xmlParserInputBufferCreateFile(FILE *file, int enc) {
    if (file == nullptr) return nullptr;
    return overCallbacks(streamRead, streamKeepOpen, file, enc);
}

ORVEX_API xmlParserInputBufferPtr xmlParserInputBufferCreateFd(int fd, int enc) {
    if (fd < 0) return nullptr;
    return overCallbacks(fdRead, fdClose, reinterpret_cast<void *>(static_cast<intptr_t>(fd)), enc);
}

ORVEX_API xmlParserInputBufferPtr xmlParserInputBufferCreateMem(const char *mem, int size, int enc) {
    if (mem == nullptr || size <= 0) return nullptr;
    return overCopy(mem, size, enc);
}

ORVEX_API xmlParserInputBufferPtr xmlParserInputBufferCreateStatic(const char *mem, int size,
                                                                   int enc) {
    if (mem == nullptr || size <= 0) return nullptr;
    // Text to decode cannot stay in the caller's memory: it is copied.
    if (xmlGetCharEncodingHandler(static_cast<xmlCharEncoding>(enc)) != nullptr)
        return overCopy(mem, size, enc);
    xmlParserInputBufferPtr ret = newInputBuffer(enc, false);
    if (ret == nullptr) return nullptr;
    ret->buffer = xmlBufferCreateStatic(const_cast<char *>(mem), static_cast<size_t>(size));
    if (ret->buffer == nullptr) {
        raiseNoMemory("creating input buffer");
        xmlFreeParserInputBuffer(ret);
        return nullptr;
    }
    ret->ioContext = const_cast<char *>(mem);
    return ret;
}

ORVEX_API xmlParserInputBufferPtr xmlParserInputBufferCreateIO(xmlInputReadFunc ioread,
                                                               xmlInputCloseFunc ioclose,
                                                               void *ioctx, int enc) {
    if (ioread == nullptr) return nullptr;
    return overCallbacks(ioread, ioclose, ioctx, enc);
}

ORVEX_API int xmlParserInputBufferGrow(xmlParserInputBufferPtr in, int len) {
    if (in == nullptr || in->error != 0 || in->buffer == nullptr) return -1;
    if (len <= kMinRead && len != kDetectionRead) len = kMinRead;
    xmlBuffer *buf = in->buffer;
    if (buf->scheme == XML_ALLOC_STATIC) return failWith(in, XML_IO_BUFFER_FULL);
    if (in->readFunc == nullptr) return failWith(in, XML_IO_NO_INPUT);

    // With a decoder, a read may end inside a multi-byte sequence and decode
    // to nothing yet; reading goes on, so 0 always means the end.
    for (;;) {
        uint64_t need = uint64_t{buf->length} + static_cast<unsigned int>(len) + 1;
        if (need > buf->capacity &&
            (need > UINT_MAX || !xmlBufferResize(buf, static_cast<unsigned int>(need)))) {
            raiseNoMemory("growing input buffer");
            return fail(in, XML_ERR_NO_MEMORY);
        }
        char *room = reinterpret_cast<char *>(buf->content + buf->length);
        int n = in->readFunc(in->ioContext, room, len);
        if (n <= 0 || n > len) {
            in->readFunc = endOfInput;
            buf->content[buf->length] = 0;
            if (n == 0) return 0;
            // The callback reported its own failure (or returned a count it
            // cannot have read).
            return fail(in, XML_IO_UNKNOWN);
        }
        if (in->handler == nullptr) {
            buf->length += static_cast<unsigned int>(n);
            buf->content[buf->length] = 0;
            return n;
        }
        // room is copied to raw first: terminating the text before that
        // would overwrite the first byte read.
        int decoded = decodeMore(in, room, static_cast<size_t>(n));
        buf->content[buf->length] = 0;
        if (decoded != 0) return decoded;
    }
}

ORVEX_API int xmlParserInputBufferRead(xmlParserInputBufferPtr in, int len) {
    if (in == nullptr) return -1;
    if (in->readFunc != nullptr) return xmlParserInputBufferGrow(in, len);
    if (in->buffer != nullptr && in->buffer->scheme == XML_ALLOC_STATIC) return 0;
    return -1;
}

ORVEX_API int xmlParserInputBufferPush(xmlParserInputBufferPtr in, int len, const char *buf) {
    if (len < 0) return 0;
    if (in == nullptr || in->error != 0 || in->buffer == nullptr) return -1;
    if (len == 0) return 0;
    if (buf == nullptr) return -1;
    if (in->handler != nullptr) {
        if (in->buffer->scheme == XML_ALLOC_STATIC) return failWith(in, XML_IO_BUFFER_FULL);
        return decodeMore(in, buf, static_cast<size_t>(len));
    }
    return appendPlain(in, buf, len);
}

ORVEX_API void xmlFreeParserInputBuffer(xmlParserInputBufferPtr in) {
    if (in == nullptr) return;
    xmlBufferFree(in->raw);
    if (in->handler != nullptr) xmlCharEncCloseFunc(in->handler);
    if (in->closeFunc != nullptr) in->closeFunc(in->ioContext);
    xmlBufferFree(in->buffer);
    xmlFree(in);
}

}  // extern "C"
