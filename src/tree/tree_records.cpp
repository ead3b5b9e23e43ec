// Node and attribute record storage (see tree_records.h).
//
// A chunk keeps a signed balance: it starts at kBias, every freed record
// takes one off, and when the pool leaves the chunk it takes off kBias minus
// the number of records it handed out. The balance can only reach zero once
// both have happened, whatever their order, and whoever brings it to zero
// frees the chunk.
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

#if defined(__SANITIZE_ADDRESS__)
#define ORVEX_POISON_RECORDS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVEX_POISON_RECORDS 1
#endif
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

#ifdef ORVEX_POISON_RECORDS
constexpr size_t kHeader = 2 * sizeof(void *);  // owner, then the record's size
#else
constexpr size_t kHeader = sizeof(void *);  // owner
#endif
constexpr size_t kChunkBytes = 32768;
constexpr int64_t kBias = int64_t(1) << 40;

struct Chunk {
    std::atomic<int64_t> balance;
};
static_assert(sizeof(Chunk) % alignof(void *) == 0, "records follow the chunk header");

void release(Chunk *chunk, int64_t count) {
    if (chunk->balance.fetch_sub(count, std::memory_order_acq_rel) == count) {
        chunk->~Chunk();
        ORVEX_UNPOISON(chunk, kChunkBytes);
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

struct RecordPool {
    Chunk *chunk;
    unsigned char *next;
    unsigned char *end;
    int64_t handedOut;
};

namespace {

void leaveChunk(RecordPool *pool) {
    if (pool->chunk == nullptr) return;
    release(pool->chunk, kBias - pool->handedOut);
    pool->chunk = nullptr;
    pool->next = pool->end = nullptr;
    pool->handedOut = 0;
}

}  // namespace

void *newRecord(RecordPool **poolp, size_t size) {
    if (poolp == nullptr || size > kChunkBytes / 8) return standalone(size);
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
        void *raw = xmlMalloc(kChunkBytes);
        if (raw == nullptr) return nullptr;
        auto *chunk = new (raw) Chunk{};
        chunk->balance.store(kBias, std::memory_order_relaxed);
        pool->chunk = chunk;
        pool->next = static_cast<unsigned char *>(raw) + sizeof(Chunk);
        pool->end = static_cast<unsigned char *>(raw) + kChunkBytes;
        ORVEX_POISON(pool->next, size_t(pool->end - pool->next));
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
    std::memset(at + kHeader, 0, size);
    return at + kHeader;
}

bool isPooledRecord(const void *record) {
    const unsigned char *header = static_cast<const unsigned char *>(record) - kHeader;
    Chunk *owner;
    std::memcpy(&owner, header, sizeof owner);
    return owner != nullptr;
}

void freeRecord(void *record) {
    if (record == nullptr) return;
    unsigned char *header = static_cast<unsigned char *>(record) - kHeader;
    Chunk *owner;
    std::memcpy(&owner, header, sizeof owner);
    if (owner == nullptr) {
        xmlFree(header);
        return;
    }
#ifdef ORVEX_POISON_RECORDS
    size_t size;
    std::memcpy(&size, header + sizeof owner, sizeof size);
    ORVEX_POISON(header, kHeader + size);
#endif
    release(owner, 1);
}

void releaseRecordPool(RecordPool **poolp) {
    if (poolp == nullptr || *poolp == nullptr) return;
    leaveChunk(*poolp);
    xmlFree(*poolp);
    *poolp = nullptr;
}

}  // namespace orvex::tree
