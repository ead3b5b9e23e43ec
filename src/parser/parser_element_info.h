// The block behind ctxt->elementInfoStack: what each open element needs at
// its end tag (prefix, namespace URI, start line, bindings pushed), kept
// parallel to the name stack, and the push parser's scan bookkeeping.
//
// The pull and the push parser share this one layout, so a context may go
// from one to the other (xmlCtxtReset, xmlCtxtResetPush) and the block is
// released with a single xmlFree by xmlFreeParserCtxt.
#pragma once

#include <climits>
#include <cstddef>
#include <cstring>

#include <orvex/parser.h>
#include <orvex/xmlmemory.h>

#include "parser/parser_errors.h"

namespace orvex::parser {

struct ElementInfo {
    const xmlChar *prefix;
    const xmlChar *uri;
    int line;
    int nsPushed;
};

// Positions are absolute offsets in the decoded text of the document input
// (consumedBytes plus the offset in the window), so they survive shrinking.
struct PushScan {
    // Last delimiters: every byte before `scanned` has been examined.
    long long scanned;
    long long lastLt;     // last '<', -1 for none
    long long gtBeforeLt; // last '>' before lastLt, -1 for none
    long long gtAfterLt;  // first '>' after lastLt outside quotes, -1 for none
    long long lastGtAny;  // last '>' anywhere
    unsigned char quote;  // quote open after lastLt, 0 for none
    // End of a DOCTYPE declaration or of the internal subset: resumes at
    // subsetPos (-1: at the current position) with the quote it stopped in
    // and whether it stopped inside a comment ('-') or a PI ('?').
    long long subsetPos;
    unsigned char subsetQuote;
    unsigned char subsetSkip;
    // The CDATA section was just opened: no text delivered from it yet.
    bool cdataFresh;
};

struct ElementInfoBlock {
    int capacity;
    int count;
    PushScan push;
    ElementInfo items[1];
};

inline ElementInfoBlock *infoBlock(xmlParserCtxtPtr ctxt) {
    return static_cast<ElementInfoBlock *>(ctxt->elementInfoStack);
}

inline void resetPushScan(PushScan *scan) {
    scan->scanned = 0;
    scan->lastLt = -1;
    scan->gtBeforeLt = -1;
    scan->gtAfterLt = -1;
    scan->lastGtAny = -1;
    scan->quote = 0;
    scan->subsetPos = -1;
    scan->subsetQuote = 0;
    scan->subsetSkip = 0;
    scan->cdataFresh = false;
}

// Makes room for at least capacity entries; false after a memory error
// (reported). A new block starts empty with its scan state reset.
inline bool infoReserve(xmlParserCtxtPtr ctxt, int capacity) {
    ElementInfoBlock *b = infoBlock(ctxt);
    if (b != nullptr && b->capacity >= capacity) return true;
    if (capacity < 1) capacity = 1;
    size_t size = sizeof(ElementInfoBlock) + static_cast<size_t>(capacity) * sizeof(ElementInfo);
    auto *grown = static_cast<ElementInfoBlock *>(xmlRealloc(b, size));
    if (grown == nullptr) {
        errMemory(ctxt, nullptr);
        return false;
    }
    if (b == nullptr) {
        grown->count = 0;
        resetPushScan(&grown->push);
    }
    grown->capacity = capacity;
    ctxt->elementInfoStack = grown;
    return true;
}

inline bool infoPush(xmlParserCtxtPtr ctxt, const ElementInfo &info) {
    ElementInfoBlock *b = infoBlock(ctxt);
    if (b == nullptr || b->count >= b->capacity) {
        int cap = b == nullptr ? 10 : b->capacity;
        if (b != nullptr) {
            if (cap > INT_MAX / 2) {
                errMemory(ctxt, nullptr);
                return false;
            }
            cap *= 2;
        }
        if (!infoReserve(ctxt, cap)) return false;
        b = infoBlock(ctxt);
    }
    b->items[b->count++] = info;
    return true;
}

inline ElementInfo infoPop(xmlParserCtxtPtr ctxt) {
    ElementInfoBlock *b = infoBlock(ctxt);
    if (b == nullptr || b->count == 0) return ElementInfo{nullptr, nullptr, 0, 0};
    return b->items[--b->count];
}

}  // namespace orvex::parser
