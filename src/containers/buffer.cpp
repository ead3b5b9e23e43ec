// The growable text buffer: creation under the four allocation schemes,
// growth by each scheme's formula, appends at either end, consumption from
// the front, and the quoted-string writer used by the serializers.
//
// Capacities stay below 2^31, and under the I/O scheme so does the whole
// block (consumed prefix plus capacity), so lengths always fit the int
// results of the interface. Size arithmetic is done in 64 bits; a request
// that would pass the limit is an allocation failure, reported like one.
//
// Text handed to an append may lie inside the buffer's own text. It is then
// reached through its offset from content, which survives the block being
// reallocated or moved back to the start of the I/O storage.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <orvex/buffer.h>
#include <orvex/globals.h>
#include <orvex/xmlerror.h>

#include "containers/buffer_internal.h"

namespace {

constexpr uint64_t kSizeLimit = uint64_t{1} << 31;  // every capacity and block stays below

// What a static buffer points at once emptied; never written.
constexpr xmlChar kEmptyText[1] = {0};

void reportNoMemory(const char *operation) {
    __xmlSimpleError(XML_DOMAIN_TREE, XML_ERR_NO_MEMORY, nullptr, nullptr, operation);
}

bool isStatic(const xmlBuffer *buf) { return buf->scheme == XML_ALLOC_STATIC; }

// An I/O buffer that owns a block (one without a block has no storage yet).
bool hasIOStorage(const xmlBuffer *buf) {
    return buf->scheme == XML_ALLOC_IO && buf->storage != nullptr;
}

size_t consumedPrefix(const xmlBuffer *buf) {
    return hasIOStorage(buf) ? static_cast<size_t>(buf->content - buf->storage) : 0;
}

void terminate(xmlBuffer *buf) { buf->content[buf->length] = 0; }

// Bytes to append, wherever they are: outside the buffer, or inside its
// text at a fixed offset from content.
class Source {
public:
    Source(const xmlBuffer *buf, const xmlChar *str, size_t n) : external_(str), offset_(0) {
        if (buf->content == nullptr) return;
        auto start = reinterpret_cast<uintptr_t>(buf->content);
        auto at = reinterpret_cast<uintptr_t>(str);
        if (at >= start && at - start <= buf->length && n <= buf->length - (at - start)) {
            external_ = nullptr;
            offset_ = at - start;
        }
    }
    const xmlChar *at(const xmlBuffer *buf) const {
        return external_ != nullptr ? external_ : buf->content + offset_;
    }
    Source advanced(size_t n) const {
        Source s = *this;
        if (s.external_ != nullptr)
            s.external_ += n;
        else
            s.offset_ += n;
        return s;
    }
    // The text moved up by n bytes inside the buffer (an insertion at the head).
    void textMovedUp(size_t n) {
        if (external_ == nullptr) offset_ += n;
    }

private:
    const xmlChar *external_;
    size_t offset_;
};

// The capacity the buffer's scheme gives for a need, or 0 when that would
// reach the size limit.
uint64_t grownCapacity(const xmlBuffer *buf, uint64_t need) {
    uint64_t size;
    if (buf->scheme == XML_ALLOC_EXACT) {
        size = need + 10;
    } else {
        size = buf->capacity != 0 ? 2 * uint64_t{buf->capacity} : need + 10;
        while (size < need && size < kSizeLimit) size *= 2;
    }
    return size < kSizeLimit ? size : 0;
}

// Makes the capacity at least need. False for a static buffer (quietly) or
// after the "growing buffer" report; the buffer is unchanged then.
bool resizeTo(xmlBuffer *buf, uint64_t need) {
    if (isStatic(buf)) return false;
    if (need < buf->capacity) return true;
    uint64_t size = grownCapacity(buf, need);
    if (size == 0) {
        reportNoMemory("growing buffer");
        return false;
    }
    if (hasIOStorage(buf)) {
        size_t offset = consumedPrefix(buf);
        if (offset > size) {
            // The consumed prefix alone holds the new capacity: reuse it.
            std::memmove(buf->storage, buf->content, buf->length);
            buf->content = buf->storage;
            terminate(buf);
        } else {
            if (offset + size >= kSizeLimit) {
                reportNoMemory("growing buffer");
                return false;
            }
            auto *block = static_cast<xmlChar *>(xmlRealloc(buf->storage, offset + size));
            if (block == nullptr) {
                reportNoMemory("growing buffer");
                return false;
            }
            buf->storage = block;
            buf->content = block + offset;
        }
    } else if (buf->content == nullptr) {
        auto *block = static_cast<xmlChar *>(xmlMallocAtomic(size));
        if (block == nullptr) {
            reportNoMemory("growing buffer");
            return false;
        }
        buf->content = block;
        if (buf->scheme == XML_ALLOC_IO) buf->storage = block;
        terminate(buf);
    } else if (buf->capacity - buf->length > 99) {
        // Much of the old block is unused: copy only the text.
        auto *block = static_cast<xmlChar *>(xmlMallocAtomic(size));
        if (block == nullptr) {
            reportNoMemory("growing buffer");
            return false;
        }
        std::memcpy(block, buf->content, buf->length);
        xmlFree(buf->content);
        buf->content = block;
        terminate(buf);
    } else {
        auto *block = static_cast<xmlChar *>(xmlRealloc(buf->content, size));
        if (block == nullptr) {
            reportNoMemory("growing buffer");
            return false;
        }
        buf->content = block;
    }
    buf->capacity = static_cast<unsigned int>(size);
    return true;
}

// Appends n > 0 bytes to a writable buffer: 0, or XML_ERR_NO_MEMORY after
// the resize step's report and one of its own.
int appendBytes(xmlBuffer *buf, Source src, size_t n) {
    uint64_t need = uint64_t{buf->length} + n + 2;
    if (buf->capacity < need && !resizeTo(buf, need)) {
        reportNoMemory("growing buffer");
        return XML_ERR_NO_MEMORY;
    }
    std::memmove(buf->content + buf->length, src.at(buf), n);
    buf->length += static_cast<unsigned int>(n);
    terminate(buf);
    return 0;
}

int appendLiteral(xmlBuffer *buf, const char *text) {
    const auto *str = reinterpret_cast<const xmlChar *>(text);
    return appendBytes(buf, Source(buf, str, std::strlen(text)), std::strlen(text));
}

size_t measure(const xmlChar *str) { return std::strlen(reinterpret_cast<const char *>(str)); }

// The scheme of a new buffer: the thread's setting, when it names a scheme
// that owns its block; otherwise the default setting, exact.
xmlAllocationScheme schemeForNewBuffer() {
    int scheme = xmlBufferAllocScheme;
    if (scheme == XML_ALLOC_DOUBLING || scheme == XML_ALLOC_EXACT || scheme == XML_ALLOC_IO)
        return static_cast<xmlAllocationScheme>(scheme);
    return XML_ALLOC_EXACT;
}

// A new empty buffer with a block of capacity bytes (none when 0).
xmlBufferPtr createWithCapacity(size_t capacity) {
    if (capacity >= kSizeLimit) {
        reportNoMemory("creating buffer");
        return nullptr;
    }
    auto *buf = static_cast<xmlBuffer *>(xmlMalloc(sizeof(xmlBuffer)));
    if (buf == nullptr) {
        reportNoMemory("creating buffer");
        return nullptr;
    }
    buf->content = nullptr;
    buf->length = 0;
    buf->capacity = 0;
    buf->scheme = schemeForNewBuffer();
    buf->storage = nullptr;
    if (capacity != 0) {
        buf->content = static_cast<xmlChar *>(xmlMallocAtomic(capacity));
        if (buf->content == nullptr) {
            reportNoMemory("creating buffer");
            xmlFree(buf);
            return nullptr;
        }
        buf->content[0] = 0;
        buf->capacity = static_cast<unsigned int>(capacity);
    }
    if (buf->scheme == XML_ALLOC_IO) buf->storage = buf->content;
    return buf;
}

}  // namespace

namespace orvex {

bool bufferUseIOScheme(xmlBuffer *buf) {
    if (buf == nullptr || isStatic(buf)) return false;
    if (buf->scheme != XML_ALLOC_IO) {
        buf->scheme = XML_ALLOC_IO;
        buf->storage = buf->content;
    }
    return true;
}

}  // namespace orvex

extern "C" {

// ---------------------------------------------------------------------------
// Creation and release

ORVEX_API xmlBufferPtr xmlBufferCreate(void) {
    int size = xmlDefaultBufferSize;
    return createWithCapacity(size > 0 ? static_cast<size_t>(size) : 0);
}

ORVEX_API xmlBufferPtr xmlBufferCreateSize(size_t size) {
    if (size == 0) return createWithCapacity(0);
    if (size >= kSizeLimit - 2) {
        reportNoMemory("creating buffer");
        return nullptr;
    }
    return createWithCapacity(size + 2);
}

ORVEX_API xmlBufferPtr xmlBufferCreateStatic(void *mem, size_t size) {
    if (mem == nullptr || size == 0) return nullptr;
    if (size >= kSizeLimit) {
        reportNoMemory("creating buffer");
        return nullptr;
    }
    auto *buf = static_cast<xmlBuffer *>(xmlMalloc(sizeof(xmlBuffer)));
    if (buf == nullptr) {
        reportNoMemory("creating buffer");
        return nullptr;
    }
    buf->content = static_cast<xmlChar *>(mem);
    buf->length = static_cast<unsigned int>(size);
    buf->capacity = static_cast<unsigned int>(size);
    buf->scheme = XML_ALLOC_STATIC;
    buf->storage = nullptr;
    return buf;
}

ORVEX_API void xmlBufferFree(xmlBufferPtr buf) {
    if (buf == nullptr) return;
    if (buf->scheme == XML_ALLOC_IO && buf->storage != nullptr)
        xmlFree(buf->storage);
    else if (!isStatic(buf) && buf->content != nullptr)
        xmlFree(buf->content);
    xmlFree(buf);
}

ORVEX_API void xmlBufferSetAllocationScheme(xmlBufferPtr buf, xmlAllocationScheme scheme) {
    if (buf == nullptr || isStatic(buf) || buf->scheme == XML_ALLOC_IO) return;
    if (scheme == XML_ALLOC_DOUBLING || scheme == XML_ALLOC_EXACT)
        buf->scheme = scheme;
    else if (scheme == XML_ALLOC_STATIC && buf->content == nullptr)
        buf->scheme = scheme;  // a block would never be freed again
}

ORVEX_API void xmlSetBufferAllocationScheme(xmlAllocationScheme scheme) {
    if (scheme == XML_ALLOC_DOUBLING || scheme == XML_ALLOC_EXACT) xmlBufferAllocScheme = scheme;
}

ORVEX_API xmlAllocationScheme xmlGetBufferAllocationScheme(void) {
    return static_cast<xmlAllocationScheme>(xmlBufferAllocScheme);
}

// ---------------------------------------------------------------------------
// Adding text

ORVEX_API int xmlBufferAdd(xmlBufferPtr buf, const xmlChar *str, int len) {
    if (buf == nullptr || str == nullptr || isStatic(buf) || len < -1) return -1;
    if (len == 0) return 0;
    size_t n = len < 0 ? measure(str) : static_cast<size_t>(len);
    if (n == 0) return 0;
    return appendBytes(buf, Source(buf, str, n), n);
}

ORVEX_API int xmlBufferAddHead(xmlBufferPtr buf, const xmlChar *str, int len) {
    if (buf == nullptr || str == nullptr || isStatic(buf) || len < -1) return -1;
    if (len == 0) return 0;
    size_t n = len < 0 ? measure(str) : static_cast<size_t>(len);
    if (n == 0) return -1;
    Source src(buf, str, n);

    if (n < consumedPrefix(buf)) {
        // Room in the consumed prefix: the text stays where it is. The block
        // is below the size limit, so the capacity stays below it too.
        const xmlChar *from = src.at(buf);
        buf->content -= n;
        std::memmove(buf->content, from, n);
        buf->length += static_cast<unsigned int>(n);
        buf->capacity += static_cast<unsigned int>(n);
        return 0;
    }

    uint64_t need = uint64_t{buf->length} + n + 2;
    if (buf->capacity < need && !resizeTo(buf, need)) {
        reportNoMemory("growing buffer");
        return XML_ERR_NO_MEMORY;
    }
    std::memmove(buf->content + n, buf->content, buf->length);
    src.textMovedUp(n);
    std::memmove(buf->content, src.at(buf), n);
    buf->length += static_cast<unsigned int>(n);
    terminate(buf);
    return 0;
}

ORVEX_API int xmlBufferCat(xmlBufferPtr buf, const xmlChar *str) {
    if (buf == nullptr || str == nullptr || isStatic(buf)) return -1;
    return xmlBufferAdd(buf, str, -1);
}

ORVEX_API int xmlBufferCCat(xmlBufferPtr buf, const char *str) {
    if (buf == nullptr || str == nullptr || isStatic(buf)) return -1;
    const auto *text = reinterpret_cast<const xmlChar *>(str);
    size_t n = measure(text);
    Source src(buf, text, n);
    for (size_t i = 0; i < n; i++) {
        if (uint64_t{buf->length} + 10 >= buf->capacity &&
            !resizeTo(buf, uint64_t{buf->length} + 10)) {
            if (buf->content != nullptr) terminate(buf);
            reportNoMemory("growing buffer");
            return XML_ERR_NO_MEMORY;
        }
        buf->content[buf->length++] = src.at(buf)[i];
    }
    if (buf->content != nullptr) terminate(buf);
    return 0;
}

ORVEX_API void xmlBufferWriteCHAR(xmlBufferPtr buf, const xmlChar *string) {
    if (buf == nullptr || isStatic(buf)) return;
    xmlBufferCat(buf, string);
}

ORVEX_API void xmlBufferWriteChar(xmlBufferPtr buf, const char *string) {
    if (buf == nullptr || isStatic(buf)) return;
    xmlBufferCCat(buf, string);
}

ORVEX_API void xmlBufferWriteQuotedString(xmlBufferPtr buf, const xmlChar *string) {
    if (buf == nullptr || string == nullptr || isStatic(buf)) return;
    size_t n = measure(string);
    Source src(buf, string, n);
    bool hasDouble = std::memchr(string, '"', n) != nullptr;
    bool hasSingle = std::memchr(string, '\'', n) != nullptr;

    if (!hasDouble || !hasSingle) {
        const char *quote = hasDouble ? "'" : "\"";
        if (appendLiteral(buf, quote) != 0) return;
        if (n != 0 && appendBytes(buf, src, n) != 0) return;
        appendLiteral(buf, quote);
        return;
    }

    // Both quote characters: double quotes around, each inner one escaped.
    if (appendLiteral(buf, "\"") != 0) return;
    size_t start = 0;
    for (;;) {
        const xmlChar *base = src.at(buf);
        const void *found = std::memchr(base + start, '"', n - start);
        size_t end = found != nullptr ? static_cast<size_t>(static_cast<const xmlChar *>(found) - base) : n;
        if (end > start && appendBytes(buf, src.advanced(start), end - start) != 0) return;
        if (found == nullptr) break;
        if (appendLiteral(buf, "&quot;") != 0) return;
        start = end + 1;
    }
    appendLiteral(buf, "\"");
}

// ---------------------------------------------------------------------------
// Consuming, growing and emptying

ORVEX_API int xmlBufferShrink(xmlBufferPtr buf, unsigned int len) {
    if (buf == nullptr) return -1;
    if (len == 0) return 0;
    if (len > buf->length) return -1;
    buf->length -= len;
    if (isStatic(buf) || hasIOStorage(buf)) {
        buf->content += len;
        buf->capacity -= len;
        if (hasIOStorage(buf)) {
            size_t offset = consumedPrefix(buf);
            if (offset >= buf->capacity) {
                std::memmove(buf->storage, buf->content, buf->length);
                buf->content = buf->storage;
                buf->capacity += static_cast<unsigned int>(offset);
                terminate(buf);
            }
        }
    } else {
        std::memmove(buf->content, buf->content + len, buf->length);
        terminate(buf);
    }
    return static_cast<int>(len);
}

ORVEX_API int xmlBufferGrow(xmlBufferPtr buf, unsigned int len) {
    if (buf == nullptr) return -1;
    if (isStatic(buf)) return 0;
    if (uint64_t{len} + buf->length < buf->capacity) return 0;
    uint64_t size = len < buf->capacity ? 2 * uint64_t{buf->capacity}
                                        : uint64_t{len} + buf->length + 100;
    size_t offset = consumedPrefix(buf);
    if (offset + size >= kSizeLimit) {
        reportNoMemory("growing buffer");
        return -1;
    }
    if (hasIOStorage(buf)) {
        auto *block = static_cast<xmlChar *>(xmlRealloc(buf->storage, offset + size));
        if (block == nullptr) {
            reportNoMemory("growing buffer");
            return -1;
        }
        buf->storage = block;
        buf->content = block + offset;
    } else if (buf->content == nullptr) {
        auto *block = static_cast<xmlChar *>(xmlMallocAtomic(size));
        if (block == nullptr) {
            reportNoMemory("growing buffer");
            return -1;
        }
        buf->content = block;
        if (buf->scheme == XML_ALLOC_IO) buf->storage = block;
        terminate(buf);
    } else {
        auto *block = static_cast<xmlChar *>(xmlRealloc(buf->content, size));
        if (block == nullptr) {
            reportNoMemory("growing buffer");
            return -1;
        }
        buf->content = block;
    }
    buf->capacity = static_cast<unsigned int>(size);
    return static_cast<int>(buf->capacity - buf->length);
}

ORVEX_API int xmlBufferResize(xmlBufferPtr buf, unsigned int size) {
    if (buf == nullptr) return 0;
    return resizeTo(buf, size) ? 1 : 0;
}

ORVEX_API void xmlBufferEmpty(xmlBufferPtr buf) {
    if (buf == nullptr || buf->content == nullptr) return;
    buf->length = 0;
    if (isStatic(buf)) {
        buf->content = const_cast<xmlChar *>(kEmptyText);
        buf->capacity = 0;
        return;
    }
    if (hasIOStorage(buf)) {
        buf->capacity += static_cast<unsigned int>(consumedPrefix(buf));
        buf->content = buf->storage;
    }
    buf->content[0] = 0;
}

// ---------------------------------------------------------------------------
// Reading

ORVEX_API int xmlBufferLength(const xmlBuffer *buf) {
    return buf != nullptr ? static_cast<int>(buf->length) : 0;
}

ORVEX_API const xmlChar *xmlBufferContent(const xmlBuffer *buf) {
    return buf != nullptr ? buf->content : nullptr;
}

ORVEX_API int xmlBufferDump(FILE *file, xmlBufferPtr buf) {
    if (buf == nullptr || buf->content == nullptr) return 0;
    if (file == nullptr) file = stdout;
    return static_cast<int>(std::fwrite(buf->content, 1, buf->length, file));
}

}  // extern "C"
