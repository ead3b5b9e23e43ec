// Output buffers: creation over files, descriptors, xmlBuffers and caller
// callbacks; queueing text (plain or escaped), encoding it and writing it
// out; flushing and closing.
//
// Text is collected until at least 4000 bytes are ready, then written in
// one go; with an encoder, text shorter than that waits unencoded. The
// encoder takes its input in chunks of at most 16000 bytes. Written bytes
// leave the front of the buffer, which the I/O scheme makes cheap. A write
// callback that takes only part of the bytes is called again for the rest,
// until every byte is written or it fails; the first failure is recorded,
// every later call fails, and closing reports it.

#include <climits>
#include <cstdint>
#include <cstring>

#include <orvex/encoding.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "containers/buffer_internal.h"
#include "io/xmlio_internal.h"

namespace orvex::io {
namespace {

constexpr size_t kMinReady = kOutputMinReady;          // bytes ready before a write
constexpr size_t kEncoderChunk = kOutputEncoderChunk;  // text handed to the encoder at once
constexpr size_t kEncodedCapacity = 4000;
constexpr unsigned int kEscapeMinRoom = 40;  // room the escaper is given at least

using Escaper = int (*)(unsigned char *, int *, const unsigned char *, int *);

void addWritten(xmlOutputBuffer *out, size_t n) {
    uint64_t total = static_cast<uint64_t>(out->written > 0 ? out->written : 0) + n;
    out->written = total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

int saturate(size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

int fail(xmlOutputBuffer *out, int code, int result) {
    if (code != XML_ERR_NO_MEMORY) raiseIOError(code, nullptr);
    if (out->error == 0) out->error = code;
    return result;
}

// Writes the first n bytes of data through the write callback, calling it
// again until all are written. The bytes written leave data and count in
// written. Returns n, or the failing (negative) result.
int writeReady(xmlOutputBuffer *out, xmlBuffer *data, size_t n) {
    size_t done = 0;
    int result = 0;
    while (done < n) {
        size_t left = n - done;
        int chunk = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        int r = out->writeFunc(out->ioContext, reinterpret_cast<const char *>(data->content) + done,
                               chunk);
        if (r < 0) {
            result = r;
            break;
        }
        if (r == 0 || r > chunk) {
            // No progress, or more than was given: either would loop or lose bytes.
            result = -1;
            break;
        }
        done += static_cast<size_t>(r);
    }
    xmlBufferShrink(data, static_cast<unsigned int>(done));
    addWritten(out, done);
    return result < 0 ? result : saturate(done);
}

// Encodes what buffer holds into encoded. False after recording 1544.
bool encodePending(xmlOutputBuffer *out) {
    int r = xmlCharEncOutFunc(out->handler, out->encoded, out->buffer);
    if (r < 0 && r != -3) {
        fail(out, XML_IO_ENCODER, -1);
        return false;
    }
    return true;
}

enum class Step { Wait, Written, Failed };

// After text was added to buffer (more follows when last is false): encode
// and write once enough is ready. *ready receives the bytes that were ready;
// *result the failing result when the step failed.
Step pushOut(xmlOutputBuffer *out, bool last, size_t *ready, int *result) {
    xmlBuffer *data = out->buffer;
    if (out->handler != nullptr) {
        if (out->buffer->length < kMinReady && last) return Step::Wait;
        if (!encodePending(out)) {
            *result = -1;
            return Step::Failed;
        }
        data = out->encoded;
    }
    *ready = data->length;
    if (*ready < kMinReady && last) return Step::Wait;
    if (out->writeFunc != nullptr) {
        int r = writeReady(out, data, *ready);
        if (r < 0) {
            *result = fail(out, XML_IO_WRITE, r);
            return Step::Failed;
        }
    }
    return Step::Written;
}

int queue(xmlOutputBuffer *out, const char *bytes, size_t len) {
    // Most writes are a few bytes into a buffer with room: append them
    // directly. Until kMinReady bytes are pending the general path would
    // only wait (and report 0); after that it takes the same step, which
    // without an encoder or a writer leaves the text where it is.
    xmlBuffer *buf = out->buffer;
    if (appendOutputFast(out, bytes, len))
        return buf->length < kMinReady ? 0 : saturate(buf->length);
    if (len <= kEncoderChunk && buf->content != nullptr && buf->scheme != XML_ALLOC_STATIC &&
        uint64_t{buf->length} + len + 2 <= buf->capacity) {
        std::memmove(buf->content + buf->length, bytes, len);
        buf->length += static_cast<unsigned int>(len);
        buf->content[buf->length] = 0;
        if (buf->length < kMinReady) return 0;
        size_t ready = 0;
        int result = 0;
        Step step = pushOut(out, true, &ready, &result);
        if (step == Step::Failed) return result;
        return step == Step::Wait ? 0 : saturate(ready);
    }
    size_t total = 0;
    while (len > 0) {
        size_t chunk = len < kEncoderChunk ? len : kEncoderChunk;
        if (xmlBufferAdd(out->buffer, reinterpret_cast<const xmlChar *>(bytes),
                         static_cast<int>(chunk)) != 0)
            return fail(out, XML_ERR_NO_MEMORY, -1);
        bytes += chunk;
        len -= chunk;
        size_t ready = 0;
        int result = 0;
        Step step = pushOut(out, len == 0, &ready, &result);
        if (step == Step::Failed) return result;
        if (step == Step::Wait) break;
        total += ready;
    }
    return saturate(total);
}

// Escapes text for element content: '<', '>', '&' and carriage returns
// become references, every other byte is copied. Stops where the next
// replacement does not fit.
int escapeContent(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    int o = 0;
    int i = 0;
    const int room = *outlen;
    const int avail = *inlen;
    while (i < avail) {
        const char *rep = nullptr;
        switch (in[i]) {
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '&': rep = "&amp;"; break;
        case '\r': rep = "&#13;"; break;
        default: break;
        }
        if (rep == nullptr) {
            if (o >= room) break;
            out[o++] = in[i++];
            continue;
        }
        int n = static_cast<int>(std::strlen(rep));
        if (room - o < n) break;
        std::memcpy(out + o, rep, static_cast<size_t>(n));
        o += n;
        i++;
    }
    *outlen = o;
    *inlen = i;
    return 0;
}

unsigned int roomOf(const xmlBuffer *buf) {
    if (buf->content == nullptr || buf->capacity <= buf->length) return 0;
    return buf->capacity - buf->length - 1;  // one byte stays for the NUL
}

int bufferWrite(void *context, const char *bytes, int len) {
    if (len <= 0) return 0;
    if (xmlBufferAdd(static_cast<xmlBuffer *>(context), reinterpret_cast<const xmlChar *>(bytes),
                     len) != 0)
        return -1;
    return len;
}

xmlOutputBufferPtr overCallbacks(xmlOutputWriteFunc write, xmlOutputCloseFunc close,
                                 void *context, xmlCharEncodingHandlerPtr encoder) {
    xmlOutputBufferPtr ret = newOutputBuffer(encoder, true);
    if (ret == nullptr) return nullptr;
    ret->ioContext = context;
    ret->writeFunc = write;
    ret->closeFunc = close;
    return ret;
}

}  // namespace

xmlOutputBufferPtr newOutputBuffer(xmlCharEncodingHandlerPtr encoder, bool ioScheme) {
    auto *ret = static_cast<xmlOutputBuffer *>(xmlMalloc(sizeof(xmlOutputBuffer)));
    if (ret == nullptr) {
        raiseNoMemory("creating output buffer");
        return nullptr;
    }
    std::memset(ret, 0, sizeof(*ret));
    ret->buffer = xmlBufferCreate();
    if (ret->buffer == nullptr) {
        raiseNoMemory("creating output buffer");
        xmlFree(ret);
        return nullptr;
    }
    if (ioScheme)
        orvex::bufferUseIOScheme(ret->buffer);
    else
        xmlBufferSetAllocationScheme(ret->buffer, XML_ALLOC_DOUBLING);
    ret->handler = encoder;
    if (encoder != nullptr) {
        ret->encoded = xmlBufferCreateSize(kEncodedCapacity);
        if (ret->encoded == nullptr) {
            raiseNoMemory("creating output buffer");
            xmlBufferFree(ret->buffer);
            xmlFree(ret);
            return nullptr;
        }
        xmlBufferSetAllocationScheme(ret->encoded, XML_ALLOC_DOUBLING);
        // Initialising the encoder may leave a byte-order mark in encoded.
        xmlCharEncOutFunc(encoder, ret->encoded, nullptr);
    }
    return ret;
}

}  // namespace orvex::io

using namespace orvex::io;

extern "C" {

ORVEX_API xmlOutputBufferPtr xmlAllocOutputBuffer(xmlCharEncodingHandlerPtr encoder) {
    return newOutputBuffer(encoder, false);
}

ORVEX_API xmlOutputBufferPtr xmlOutputBufferCreateFile(FILE *file,
                                                       xmlCharEncodingHandlerPtr encoder) {
    if (file == nullptr) return nullptr;
    return overCallbacks(streamWrite, streamFlush, file, encoder);
}

ORVEX_API xmlOutputBufferPtr xmlOutputBufferCreateFd(int fd, xmlCharEncodingHandlerPtr encoder) {
    if (fd < 0) return nullptr;
    return overCallbacks(fdWrite, nullptr, reinterpret_cast<void *>(static_cast<intptr_t>(fd)),
                         encoder);
}

ORVEX_API xmlOutputBufferPtr xmlOutputBufferCreateBuffer(xmlBufferPtr buffer,
                                                         xmlCharEncodingHandlerPtr encoder) {
    if (buffer == nullptr) return nullptr;
    return overCallbacks(bufferWrite, nullptr, buffer, encoder);
}

ORVEX_API xmlOutputBufferPtr xmlOutputBufferCreateIO(xmlOutputWriteFunc iowrite,
                                                     xmlOutputCloseFunc ioclose, void *ioctx,
                                                     xmlCharEncodingHandlerPtr encoder) {
    if (iowrite == nullptr) return nullptr;
    return overCallbacks(iowrite, ioclose, ioctx, encoder);
}

ORVEX_API int xmlOutputBufferWrite(xmlOutputBufferPtr out, int len, const char *buf) {
    if (out == nullptr || out->error != 0) return -1;
    if (len <= 0) return 0;
    if (buf == nullptr || out->buffer == nullptr) return -1;
    return queue(out, buf, static_cast<size_t>(len));
}

ORVEX_API int xmlOutputBufferWriteString(xmlOutputBufferPtr out, const char *str) {
    if (out == nullptr || out->error != 0 || str == nullptr || out->buffer == nullptr) return -1;
    size_t len = std::strlen(str);
    if (len == 0) return 0;
    return queue(out, str, len);
}

ORVEX_API int xmlOutputBufferWriteEscape(xmlOutputBufferPtr out, const xmlChar *str,
                                         Escaper escaping) {
    if (out == nullptr || out->error != 0 || str == nullptr || out->buffer == nullptr ||
        out->buffer->scheme == XML_ALLOC_STATIC)
        return -1;
    if (escaping == nullptr) escaping = escapeContent;
    xmlBuffer *buf = out->buffer;
    size_t len = std::strlen(reinterpret_cast<const char *>(str));
    size_t total = 0;
    while (len > 0) {
        unsigned int room = roomOf(buf);
        if (room < kEscapeMinRoom) {
            if (xmlBufferGrow(buf, buf->capacity + 100) < 0) return fail(out, XML_ERR_NO_MEMORY, -1);
            continue;
        }
        int outlen = room > INT_MAX ? INT_MAX : static_cast<int>(room);
        int given = len > INT_MAX ? INT_MAX : static_cast<int>(len);
        int inlen = given;
        int r = escaping(buf->content + buf->length, &outlen, str, &inlen);
        if (r < 0 || outlen <= 0 || static_cast<unsigned int>(outlen) > room || inlen < 0 ||
            inlen > given) {
            buf->content[buf->length] = 0;
            return -1;
        }
        buf->length += static_cast<unsigned int>(outlen);
        buf->content[buf->length] = 0;
        str += inlen;
        len -= static_cast<size_t>(inlen);

        size_t ready = 0;
        int result = 0;
        Step step = pushOut(out, len == 0, &ready, &result);
        if (step == Step::Failed) return result;
        if (step == Step::Wait) break;
        if (out->writeFunc == nullptr && roomOf(buf) < kMinReady)
            xmlBufferResize(buf, buf->capacity + static_cast<unsigned int>(kMinReady));
        total += ready;
        if (inlen == 0) break;  // no progress
    }
    return saturate(total);
}

ORVEX_API int xmlOutputBufferFlush(xmlOutputBufferPtr out) {
    if (out == nullptr || out->error != 0 || out->buffer == nullptr) return -1;
    xmlBuffer *data = out->buffer;
    if (out->handler != nullptr) {
        while (out->buffer->length > 0) {
            unsigned int before = out->buffer->length;
            if (!encodePending(out)) return -1;
            if (out->buffer->length >= before) break;
        }
        data = out->encoded;
    }
    if (out->writeFunc == nullptr || data->length == 0) return 0;
    int r = writeReady(out, data, data->length);
    if (r < 0) return fail(out, XML_IO_FLUSH, r);
    return r;
}

ORVEX_API int xmlOutputBufferClose(xmlOutputBufferPtr out) {
    if (out == nullptr) return -1;
    if (out->writeFunc != nullptr && out->error == 0) xmlOutputBufferFlush(out);
    int rc = 0;
    if (out->closeFunc != nullptr) rc = out->closeFunc(out->ioContext);
    int written = out->written;
    if (out->error != 0) rc = -1;
    xmlBufferFree(out->encoded);
    xmlBufferFree(out->buffer);
    if (out->handler != nullptr) xmlCharEncCloseFunc(out->handler);
    xmlFree(out);
    return rc == 0 ? written : rc;
}

}  // extern "C"
