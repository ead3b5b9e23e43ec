// Private interface of the push parser: the scans that decide whether a
// construct is complete in what has been buffered, and the arming of a
// context for xmlParseChunk (also used by xmlCtxtResetPush).
#pragma once

#include <orvex/parser.h>

#include "parser/parser_element_info.h"

namespace orvex::parser {

// A construct is parsed before the end of input only once this many bytes,
// counted from the first byte of its closing sequence, are buffered: the
// character reader takes a malformed sequence with fewer than 4 bytes left
// for one cut by the end of input, so every byte of the construct must have
// at least 4 bytes after it, as it has in a pull parse.
constexpr long kAfterClose = 3;

// Prepares a context whose document input is pushed on the input stack
// for push parsing: allocates the element-info block (one entry per slot
// of the name stack, emptied), resets the scan state and scanIndex, and
// sets progressive to 0. When a document input is open with fewer than four
// bytes and no encoding was imposed, charset becomes 0 so that the encoding
// is detected once four bytes are there. False after a memory error
// (reported).
bool armPushContext(xmlParserCtxtPtr ctxt);

// The distance from the current position to the first occurrence of a
// (followed by b when b is not 0, and by c when c is not 0), searching from
// `from` bytes after the current position or from scanIndex when that is
// further; -1 when it is not buffered yet (scanIndex then remembers where
// the search stopped).
long lookupSequence(xmlParserCtxtPtr ctxt, long from, unsigned char a, unsigned char b,
                    unsigned char c);

// Brings the last delimiters (see the scan state in parser_element_info.h)
// up to date with the bytes added since the last call.
void refreshLastDelimiters(xmlParserCtxtPtr ctxt, PushScan *s);

// The scan state, when the last delimiters apply: progressive is 1 and one
// input is open.
inline PushScan *delimiterState(xmlParserCtxtPtr ctxt) {
    ElementInfoBlock *b = infoBlock(ctxt);
    if (b == nullptr || ctxt->progressive != 1 || ctxt->inputCount != 1 || ctxt->input == nullptr)
        return nullptr;
    return &b->push;
}

// Absolute positions of the window for the delimiter queries, with the
// kept delimiters brought up to date; s is nullptr when they do not apply.
struct DelimiterView {
    PushScan *s;
    long long base, end, cur;
};

inline DelimiterView delimiterView(xmlParserCtxtPtr ctxt) {
    DelimiterView v{delimiterState(ctxt), 0, 0, 0};
    if (v.s == nullptr) return v;
    const xmlParserInput *in = ctxt->input;
    v.base = static_cast<long long>(in->consumedBytes);
    v.end = v.base + (in->end - in->base);
    v.cur = v.base + (in->cur - in->base);
    if (v.s->scanned != v.end) refreshLastDelimiters(ctxt, v.s);
    return v;
}

// Forgets the delimiters seen so far; the next query scans the window anew.
void resetLastDelimiters(xmlParserCtxtPtr ctxt);

// Whether the end of a DOCTYPE declaration's head ('[' or '>' outside
// quotes) or of the internal subset (']' blanks '>' outside quotes and
// comments) is buffered. *distance receives the offset of the '[' or '>'
// from the current position. Both resume where the last call stopped.
bool doctypeHeadBuffered(xmlParserCtxtPtr ctxt, long *distance);
bool internalSubsetEndBuffered(xmlParserCtxtPtr ctxt);
void resetSubsetScan(xmlParserCtxtPtr ctxt);

// Walks len bytes as UTF-8 and returns how many form complete, allowed
// characters: the walk stops at a sequence cut by the end (the rest waits
// for more data) or at an invalid one (*invalid is then set).
long checkCdataBytes(const xmlChar *p, long len, bool *invalid);

}  // namespace orvex::parser
