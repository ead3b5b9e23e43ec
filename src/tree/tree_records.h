// Storage of node and attribute records.
//
// Every xmlNode-layout record (elements, text, comments, PIs, CDATA,
// references, fragments) and every attribute record is preceded by one
// pointer: nullptr for a record allocated on its own, else the chunk it was
// carved from. A parser context owns a pool that carves its records from
// 32 KiB chunks, so a parse makes one allocation per chunk instead of one per
// record. A chunk lives as long as any record in it: it counts the records
// still alive and is freed when the last one goes and its pool has moved on,
// so a record may outlive its document and its parser, move to another
// document and be freed from another thread.
//
// Records must therefore be made with newRecord and released with
// freeRecord, never with xmlMalloc and xmlFree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define ORVEX_POISON_RECORDS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVEX_POISON_RECORDS 1
#endif
#endif

namespace orvex::tree {

struct Chunk;

// The carving state of a parser's records; only tree_records.cpp and the
// inline fast path below touch it.
struct RecordPool {
    Chunk *chunk;
    unsigned char *next;
    unsigned char *end;
    int64_t handedOut;
    int chunksMade;
    bool zeroed;  // the current chunk's unused part is known to be zero
};

// Records larger than this are allocated on their own.
constexpr size_t kLargestPooledRecord = 4096;

// newRecord when the fast path below does not apply.
void *newRecordSlow(RecordPool **pool, size_t size);

// A zero-filled record of size bytes from *pool (created on first use), or
// a record of its own when pool is nullptr. nullptr on memory failure (not
// reported).
inline void *newRecord(RecordPool **poolp, size_t size) {
#ifndef ORVEX_POISON_RECORDS
    // The common case inline: room in the current chunk.
    RecordPool *pool = poolp != nullptr ? *poolp : nullptr;
    size_t need = sizeof(void *) + ((size + 7) & ~size_t(7));
    if (pool != nullptr && pool->chunk != nullptr && size <= kLargestPooledRecord &&
        size_t(pool->end - pool->next) >= need) {
        unsigned char *at = pool->next;
        pool->next += need;
        pool->handedOut++;
        std::memcpy(at, &pool->chunk, sizeof(void *));
        if (!pool->zeroed) std::memset(at + sizeof(void *), 0, size);
        return at + sizeof(void *);
    }
#endif
    return newRecordSlow(poolp, size);
}

// Bytes in front of each record: the owning chunk (nullptr for a record of
// its own), then under ASan the record's size.
#ifdef ORVEX_POISON_RECORDS
constexpr size_t kRecordHeader = 2 * sizeof(void *);
#else
constexpr size_t kRecordHeader = sizeof(void *);
#endif

// Whether a record made by newRecord was carved from a pool chunk (so that
// bytes carved right behind it belong to it), rather than allocated alone.
inline bool isPooledRecord(const void *record) {
    Chunk *owner;
    std::memcpy(&owner, static_cast<const unsigned char *>(record) - kRecordHeader, sizeof owner);
    return owner != nullptr;
}

// Grows the record most recently carved from pool, from size to newSize
// bytes, where it stands: true when it was that record and the chunk has the
// room, false (nothing changed) otherwise. The new bytes are not cleared.
// Lets the builder extend text stored behind its record without copying.
bool growLastRecord(RecordPool *pool, void *record, size_t size, size_t newSize);

// Releases a record made by newRecord; nullptr is ignored.
void freeRecord(void *record);

// Frees records one after another like freeRecord, but settles each chunk's
// count once per run of records from it instead of once per record (one
// atomic operation per run). A chunk emptied by the run is freed when the
// run ends: at the next record from another chunk, flush() or destruction.
class RecordReleaser {
public:
    RecordReleaser() = default;
    RecordReleaser(const RecordReleaser &) = delete;
    RecordReleaser &operator=(const RecordReleaser &) = delete;
    ~RecordReleaser() { flush(); }
    void free(void *record) {
#ifndef ORVEX_POISON_RECORDS
        // Inline while the run goes on: the record is pooled, in the chunk
        // of the one before.
        Chunk *owner = nullptr;
        if (record != nullptr) std::memcpy(&owner, static_cast<unsigned char *>(record) - sizeof(void *), sizeof owner);
        if (owner != nullptr && owner == chunk_) {
            count_++;
            return;
        }
#endif
        freeSlow(record);
    }
    void flush();

private:
    void freeSlow(void *record);

    Chunk *chunk_ = nullptr;
    int64_t count_ = 0;
};

// Gives up the pool's current chunk (freed once its records are) and the
// pool itself.
void releaseRecordPool(RecordPool **pool);

}  // namespace orvex::tree
