// Node and attribute record storage (see tree_records.h).
//
// A chunk keeps a signed balance: it starts at kBias, every freed record
// takes one off, and when the pool leaves the chunk it takes off kBias minus
// the number of records it handed out. The balance can only reach zero once
// both have happened, whatever their order, and whoever brings it to zero
// frees the chunk.
//
// Chunks grow with the pool: the first ones are 32 KiB, so a small document
// costs little, then each is twice the last up to 2 MiB. A 2 MiB chunk with
// the default allocator is mapped on its own, aligned to 2 MiB and marked for
// transparent huge pages: building a large tree then takes one page fault per
// 2 MiB instead of one per 4 KiB, which otherwise costs more than the parse.
// Mapped memory comes zero-filled and is carved once, so its records are not
// cleared again.
//
// Under AddressSanitizer the header also carries the record's size, the
// unused part of a chunk and every freed record (header included) are
// poisoned, so a use after free or a double free of a single pooled record
// is reported like one of a block of its own.

#include "tree/tree_records.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include <orvex/xmlmemory.h>

#include "foundation/foundation.h"

#if defined(__linux__) || defined(__APPLE__)
#include <sys/mman.h>
#define ORVEX_HAVE_MMAP 1
#endif

#ifdef ORVEX_POISON_RECORDS
#include <sanitizer/asan_interface.h>
#define ORVEX_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ORVEX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ORVEX_POISON(p, n) ((void)(p), (void)(n))
#define ORVEX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace orvex::tree {

namespace {

constexpr size_t kHeader = kRecordHeader;
constexpr size_t kChunkBytes = 32768;          // the first chunks
constexpr size_t kLargestChunk = size_t(2) << 20;  // one huge page
constexpr int kSmallChunks = 8;                 // chunks of kChunkBytes before growth
constexpr size_t kLargestRecord = kLargestPooledRecord;
static_assert(kLargestRecord <= kChunkBytes / 8, "a chunk holds several of the largest records");
constexpr int64_t kBias = int64_t(1) << 40;

}  // namespace

struct Chunk {
    std::atomic<int64_t> balance;
    uint32_t bytes;   // the whole chunk, header included
    uint32_t mapped;  // 1: mapped on its own (unmap), 0: from xmlMalloc
};
static_assert(sizeof(Chunk) % alignof(void *) == 0, "records follow the chunk header");

namespace {

#if defined(ORVEX_HAVE_MMAP) && !defined(ORVEX_POISON_RECORDS)
// A zero-filled 2 MiB region aligned to 2 MiB, or nullptr. Leak checkers do
// not see mapped memory, so sanitizer builds never take this path.
void *mapHugeChunk() {
    const size_t span = 2 * kLargestChunk;
    void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto base = reinterpret_cast<uintptr_t>(raw);
    uintptr_t start = (base + kLargestChunk - 1) & ~(uintptr_t(kLargestChunk) - 1);
    if (start > base) munmap(raw, start - base);
    uintptr_t tail = start + kLargestChunk;
    if (base + span > tail) munmap(reinterpret_cast<void *>(tail), base + span - tail);
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void *>(start), kLargestChunk, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void *>(start);
}
#define ORVEX_MAP_CHUNKS 1
#endif

void release(Chunk *chunk, int64_t count) {
    if (chunk->balance.fetch_sub(count, std::memory_order_acq_rel) == count) {
        const size_t bytes = chunk->bytes;
        const bool mapped = chunk->mapped != 0;
        chunk->~Chunk();
        ORVEX_UNPOISON(chunk, bytes);
#ifdef ORVEX_MAP_CHUNKS
        if (mapped) {
            munmap(chunk, bytes);
            return;
        }
#else
        (void)mapped;
#endif
        xmlFree(chunk);
    }
}

void *standalone(size_t size) {
    auto *block = static_cast<unsigned char *>(xmlMalloc(kHeader + size));
    if (block == nullptr) return nullptr;
    std::memset(block, 0, kHeader + size);
    return block + kHeader;
}

}  // namespace

namespace {

void leaveChunk(RecordPool *pool) {
    if (pool->chunk == nullptr) return;
    release(pool->chunk, kBias - pool->handedOut);
    pool->chunk = nullptr;
    pool->next = pool->end = nullptr;
    pool->handedOut = 0;
}

// The pool's next chunk: its size grows with the number made so far.
bool takeChunk(RecordPool *pool) {
    size_t bytes = kChunkBytes;
    if (pool->chunksMade >= kSmallChunks) {
        int doublings = pool->chunksMade - kSmallChunks + 1;
        bytes = doublings >= 6 ? kLargestChunk : kChunkBytes << doublings;
    }
    void *raw = nullptr;
    bool mapped = false;
#ifdef ORVEX_MAP_CHUNKS
    if (bytes == kLargestChunk && orvex::usesDefaultAllocator()) {
        raw = mapHugeChunk();
        mapped = raw != nullptr;
    }
#endif
    if (raw == nullptr) raw = xmlMalloc(bytes);
    if (raw == nullptr) return false;
    auto *chunk = new (raw) Chunk{};
    chunk->balance.store(kBias, std::memory_order_relaxed);
    chunk->bytes = static_cast<uint32_t>(bytes);
    chunk->mapped = mapped ? 1 : 0;
    pool->chunk = chunk;
    pool->chunksMade++;
    pool->zeroed = mapped;
    pool->next = static_cast<unsigned char *>(raw) + sizeof(Chunk);
    pool->end = static_cast<unsigned char *>(raw) + bytes;
    ORVEX_POISON(pool->next, size_t(pool->end - pool->next));
    return true;
}

}  // namespace

void *newRecordSlow(RecordPool **poolp, size_t size) {
    if (poolp == nullptr || size > kLargestRecord) return standalone(size);
    RecordPool *pool = *poolp;
    if (pool == nullptr) {
        pool = static_cast<RecordPool *>(xmlMalloc(sizeof(RecordPool)));
        if (pool == nullptr) return nullptr;
        std::memset(pool, 0, sizeof(*pool));
        *poolp = pool;
    }
    // Records stay 8-byte aligned: sizes are rounded up, the header is a
    // pointer.
    size_t need = kHeader + ((size + 7) & ~size_t(7));
    if (pool->chunk == nullptr || size_t(pool->end - pool->next) < need) {
        leaveChunk(pool);
        if (!takeChunk(pool)) return nullptr;
    }
    unsigned char *at = pool->next;
    pool->next += need;
    pool->handedOut++;
    ORVEX_UNPOISON(at, kHeader + size);
    Chunk *owner = pool->chunk;
    std::memcpy(at, &owner, sizeof owner);
#ifdef ORVEX_POISON_RECORDS
    std::memcpy(at + sizeof owner, &size, sizeof size);
#endif
    if (!pool->zeroed) std::memset(at + kHeader, 0, size);
    return at + kHeader;
}

bool growLastRecord(RecordPool *pool, void *record, size_t size, size_t newSize) {
    if (pool == nullptr || pool->chunk == nullptr || record == nullptr || newSize < size)
        return false;
    auto *at = static_cast<unsigned char *>(record) - kHeader;
    Chunk *owner;
    std::memcpy(&owner, at, sizeof owner);
    if (owner != pool->chunk || at + kHeader + ((size + 7) & ~size_t(7)) != pool->next) return false;
    if (newSize > size_t(pool->end - at) - kHeader) return false;
    unsigned char *next = at + kHeader + ((newSize + 7) & ~size_t(7));
    if (next > pool->end) return false;
    ORVEX_UNPOISON(at, kHeader + newSize);
#ifdef ORVEX_POISON_RECORDS
    std::memcpy(at + sizeof owner, &newSize, sizeof newSize);
#endif
    pool->next = next;
    return true;
}

namespace {

// Retires a record: a standalone one is freed, a pooled one poisoned (under
// ASan). Returns the chunk whose count the caller must settle, or nullptr.
Chunk *retire(void *record) {
    unsigned char *header = static_cast<unsigned char *>(record) - kHeader;
    Chunk *owner;
    std::memcpy(&owner, header, sizeof owner);
    if (owner == nullptr) {
        xmlFree(header);
        return nullptr;
    }
#ifdef ORVEX_POISON_RECORDS
    size_t size;
    std::memcpy(&size, header + sizeof owner, sizeof size);
    ORVEX_POISON(header, kHeader + size);
#endif
    return owner;
}

}  // namespace

void freeRecord(void *record) {
    if (record == nullptr) return;
    if (Chunk *owner = retire(record)) release(owner, 1);
}

void RecordReleaser::freeSlow(void *record) {
    if (record == nullptr) return;
    Chunk *owner = retire(record);
    if (owner == nullptr) return;
    if (owner != chunk_) {
        flush();
        chunk_ = owner;
    }
    count_++;
}

void RecordReleaser::flush() {
    if (chunk_ != nullptr) release(chunk_, count_);
    chunk_ = nullptr;
    count_ = 0;
}

void releaseRecordPool(RecordPool **poolp) {
    if (poolp == nullptr || *poolp == nullptr) return;
    leaveChunk(*poolp);
    xmlFree(*poolp);
    *poolp = nullptr;
}

}  // namespace orvex::tree
