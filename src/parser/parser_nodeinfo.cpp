// The node-info sequence: source positions of elements, recorded when the
// context's recordNodeInfo is set. Entries are kept sorted by the node's
// address, an order of identity only, so that lookups are binary searches.

#include <cstdint>
#include <cstring>

#include <orvex/xmlmemory.h>

#include "parser/parser_errors.h"
#include "parser/parser_internal.h"

namespace {

// Nodes are separate allocations, and '<' on unrelated pointers has no guaranteed order, so the
// comparisons are made on integers.
std::uintptr_t addressOf(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

// The index of the first entry whose node is not below node.
unsigned long lowerBound(const xmlParserNodeInfoSeq *seq, const void *node) {
    unsigned long count = seq->count;
    // For an empty sequence 0 is also the place where the first entry goes.
    if (count == 0 || seq->entries == nullptr) return 0;
    // Nodes are mostly created in increasing address order: look at the end first.
    if (addressOf(seq->entries[count - 1].node) < addressOf(node)) return count;
    // Keeps the answer within lower and upper. With nodes at 10, 20 and 30, looking for 20 narrows
    // 0..3 to 0..1, then to 1..1, and returns 1.
    unsigned long lower = 0, upper = count;
    while (lower < upper) {
        unsigned long middle = lower + (upper - lower) / 2;
        if (addressOf(seq->entries[middle].node) < addressOf(node))
            lower = middle + 1;
        else
            upper = middle;
    }
    return lower;
}

}  // namespace

extern "C" {

// Overwrites the fields without freeing, so a sequence that owns entries must go through
// xmlClearNodeInfoSeq.
ORVEX_API void xmlInitNodeInfoSeq(xmlParserNodeInfoSeqPtr seq) {
    if (seq == nullptr) return;
    seq->capacity = 0;
    seq->count = 0;
    seq->entries = nullptr;
}

ORVEX_API void xmlClearNodeInfoSeq(xmlParserNodeInfoSeqPtr seq) {
    if (seq == nullptr) return;
    xmlFree(seq->entries);
    xmlInitNodeInfoSeq(seq);
}

ORVEX_API unsigned long xmlParserFindNodeInfoIndex(const xmlParserNodeInfoSeq *seq,
                                                   xmlNodePtr node) {
    if (seq == nullptr || node == nullptr) return static_cast<unsigned long>(-1);
    // For a node that is not recorded this is its insertion point, possibly count, so the caller
    // must compare the entry itself.
    return lowerBound(seq, node);
}

ORVEX_API const xmlParserNodeInfo *xmlParserFindNodeInfo(const xmlParserCtxt *ctxt,
                                                         xmlNodePtr node) {
    if (ctxt == nullptr || node == nullptr) return nullptr;
    const xmlParserNodeInfoSeq *seq = &ctxt->nodeInfoSeq;
    unsigned long pos = lowerBound(seq, node);
    // The bound is tested first because pos may equal count. The returned pointer leads into the
    // array, and a later insertion can move or shift it.
    if (pos < seq->count && seq->entries[pos].node == node) return &seq->entries[pos];
    return nullptr;
}

ORVEX_API void xmlParserAddNodeInfo(xmlParserCtxtPtr ctxt, const xmlParserNodeInfo *info) {
    if (ctxt == nullptr || info == nullptr) return;
    xmlParserNodeInfoSeq *seq = &ctxt->nodeInfoSeq;
    unsigned long pos = lowerBound(seq, info->node);
    if (pos < seq->count && seq->entries[pos].node == info->node) {
        // A node has one entry, so a second record replaces the first.
        seq->entries[pos] = *info;
        return;
    }
    if (seq->entries == nullptr || seq->count >= seq->capacity) {
        // Capacity grows 2, 4, 8 and so on.
        unsigned long capacity = seq->entries == nullptr || seq->capacity == 0 ? 2
                                                                              : seq->capacity * 2;
        void *grown = nullptr;
        // The first test catches a doubling that wrapped, the second a byte size that would.
        // Either leaves grown null and ends as an allocation failure with the sequence unchanged.
        if (capacity > seq->capacity && capacity <= SIZE_MAX / sizeof(xmlParserNodeInfo))
            grown = xmlRealloc(seq->entries, capacity * sizeof(xmlParserNodeInfo));
        if (grown == nullptr) {
            orvex::parser::errMemory(ctxt, "failed to allocate buffer\n");
            return;
        }
        seq->entries = static_cast<xmlParserNodeInfo *>(grown);
        seq->capacity = capacity;
    }
    // Opens a gap at pos to keep the order. With three entries and pos 1, two are moved; at the
    // end, none. The ranges overlap, hence memmove.
    std::memmove(&seq->entries[pos + 1], &seq->entries[pos],
                 (seq->count - pos) * sizeof(xmlParserNodeInfo));
    seq->entries[pos] = *info;
    seq->count++;
}

}  // extern "C"
