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

namespace orvex::tree {

struct RecordPool;

// A zero-filled record of size bytes from *pool (created on first use), or
// a record of its own when pool is nullptr. nullptr on memory failure (not
// reported).
void *newRecord(RecordPool **pool, size_t size);

// Whether a record made by newRecord was carved from a pool chunk (so that
// bytes carved right behind it belong to it), rather than allocated alone.
bool isPooledRecord(const void *record);

// Grows the record most recently carved from pool, from size to newSize
// bytes, where it stands: true when it was that record and the chunk has the
// room, false (nothing changed) otherwise. The new bytes are not cleared.
// Lets the builder extend text stored behind its record without copying.
bool growLastRecord(RecordPool *pool, void *record, size_t size, size_t newSize);

// Releases a record made by newRecord; nullptr is ignored.
void freeRecord(void *record);

// Gives up the pool's current chunk (freed once its records are) and the
// pool itself.
void releaseRecordPool(RecordPool **pool);

}  // namespace orvex::tree
