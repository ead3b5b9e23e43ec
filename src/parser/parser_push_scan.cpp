// The push parser's scans over buffered text: whether the closing sequence
// of a construct has arrived yet. Every scan resumes where the previous one
// stopped (scanIndex, or the scan state in the element-info block), so a
// document fed one byte at a time is examined a bounded number of times per
// byte, however long its tags, comments or literals are.

#include <cstring>

#include <orvex/parser.h>
#include <orvex/parserInternals.h>

#include "parser/parser_element_info.h"
#include "parser/parser_internal.h"
#include "parser/parser_push.h"

namespace orvex::parser {
namespace {

long long absolute(const xmlParserInput *in, const xmlChar *p) {
    return static_cast<long long>(in->consumedBytes) + (p - in->base);
}

PushScan *scanState(xmlParserCtxtPtr ctxt) {
    ElementInfoBlock *b = infoBlock(ctxt);
    return b != nullptr ? &b->push : nullptr;
}

const xmlChar *lastByte(const xmlChar *from, const xmlChar *end, int c) {
    if (end <= from) return nullptr;
    return static_cast<const xmlChar *>(memrchr(from, c, static_cast<size_t>(end - from)));
}

bool blank(unsigned char c) { return c == 0x20 || c == 0x9 || c == 0xA || c == 0xD; }

// Whether the closing byte at pos has kAfterClose bytes from it to the end.
bool settled(const xmlParserInput *in, long long pos) {
    return absolute(in, in->end) - pos >= kAfterClose;
}

}  // namespace

bool armPushContext(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr) return false;
    int capacity = ctxt->nameCapacity > 0 ? ctxt->nameCapacity : 10;
    if (!infoReserve(ctxt, capacity)) return false;
    ElementInfoBlock *b = infoBlock(ctxt);
    b->count = 0;
    resetPushScan(&b->push);
    ctxt->scanIndex = 0;
    ctxt->progressive = 0;
    // Fewer than four bytes so far and no encoding imposed: the first run
    // detects the encoding once four bytes have arrived.
    const xmlParserInput *in = ctxt->input;
    if (in != nullptr && in->inputBuffer != nullptr && in->inputBuffer->handler == nullptr &&
        ctxt->declaredEncoding == nullptr && in->end - in->cur < 4)
        ctxt->charset = XML_CHAR_ENCODING_NONE;
    return true;
}

long lookupSequence(xmlParserCtxtPtr ctxt, long from, unsigned char a, unsigned char b,
                    unsigned char c) {
    const xmlParserInput *in = ctxt->input;
    if (in == nullptr) return -1;
    long curOffset = static_cast<long>(in->cur - in->base);
    long start = curOffset + from;
    if (ctxt->scanIndex > start) start = ctxt->scanIndex;
    long length = static_cast<long>(in->end - in->base);
    if (c != 0)
        length -= 2;
    else if (b != 0)
        length -= 1;
    const xmlChar *buf = in->base;
    long i = start;
    while (i < length) {
        const void *hit = std::memchr(buf + i, a, static_cast<size_t>(length - i));
        if (hit == nullptr) break;
        i = static_cast<long>(static_cast<const xmlChar *>(hit) - buf);
        if ((b == 0 || buf[i + 1] == b) && (c == 0 || buf[i + 2] == c)) {
            ctxt->scanIndex = 0;
            return i - curOffset;
        }
        i++;
    }
    ctxt->scanIndex = length > start ? length : start;
    return -1;
}

// Brings the last delimiters up to date with the bytes added to the window
// since the last call. Only the tail matters: the last '<' and the last '>'
// are found looking back from the end, and the quotes are followed forward
// from that '<' alone, so each call costs the new bytes at most, and usually
// just the few after the last '<'. Every query is about a '<' at or after
// the current position, so bytes before it need not be looked at.
void refreshLastDelimiters(xmlParserCtxtPtr ctxt, PushScan *s) {
    const xmlParserInput *in = ctxt->input;
    long long baseAbs = static_cast<long long>(in->consumedBytes);
    long long curAbs = absolute(in, in->cur);
    long long endAbs = absolute(in, in->end);
    if (s->scanned > endAbs || s->scanned < curAbs) {
        // Nothing examined at or after the current position: start there.
        s->scanned = curAbs < baseAbs ? baseAbs : curAbs;
        s->lastLt = s->gtBeforeLt = s->gtAfterLt = s->lastGtAny = -1;
        s->quote = 0;
    }
    const xmlChar *from = in->base + (s->scanned - baseAbs);
    const xmlChar *end = in->end;
    s->scanned = endAbs;
    if (from >= end) return;
    const xmlChar *follow = from;
    if (const xmlChar *lt = lastByte(from, end, '<')) {
        const xmlChar *gt = lastByte(from, lt, '>');
        s->gtBeforeLt = gt != nullptr ? absolute(in, gt) : s->lastGtAny;
        s->lastLt = absolute(in, lt);
        s->gtAfterLt = -1;
        s->quote = 0;
        follow = lt + 1;
    }
    if (const xmlChar *gt = lastByte(from, end, '>')) s->lastGtAny = absolute(in, gt);
    if (s->lastLt < 0 || s->gtAfterLt >= 0) return;
    // The first '>' after the last '<' outside quotes; no '<' follows.
    unsigned char quote = s->quote;
    for (const xmlChar *p = follow; p < end; p++) {
        unsigned char c = *p;
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            s->gtAfterLt = absolute(in, p);
            break;
        }
    }
    s->quote = quote;
}

void resetLastDelimiters(xmlParserCtxtPtr ctxt) {
    PushScan *s = scanState(ctxt);
    if (s == nullptr || ctxt->input == nullptr) return;
    s->scanned = static_cast<long long>(ctxt->input->consumedBytes);
    s->lastLt = -1;
    s->gtBeforeLt = -1;
    s->gtAfterLt = -1;
    s->lastGtAny = -1;
    s->quote = 0;
}

void resetSubsetScan(xmlParserCtxtPtr ctxt) {
    PushScan *s = scanState(ctxt);
    if (s == nullptr) return;
    s->subsetPos = -1;
    s->subsetQuote = 0;
    s->subsetSkip = 0;
}

bool doctypeHeadBuffered(xmlParserCtxtPtr ctxt, long *distance) {
    PushScan *s = scanState(ctxt);
    const xmlParserInput *in = ctxt->input;
    if (s == nullptr || in == nullptr) return false;
    long long curAbs = absolute(in, in->cur);
    long long endAbs = absolute(in, in->end);
    long long pos = s->subsetPos >= curAbs + 9 ? s->subsetPos : curAbs + 9;
    if (s->subsetPos < curAbs) s->subsetQuote = 0;
    const long long baseAbs = static_cast<long long>(in->consumedBytes);
    for (; pos < endAbs; pos++) {
        unsigned char c = in->base[pos - baseAbs];
        if (s->subsetQuote != 0) {
            if (c == s->subsetQuote) s->subsetQuote = 0;
        } else if (c == '"' || c == '\'') {
            s->subsetQuote = c;
        } else if (c == '[' || c == '>') {
            if (!settled(in, pos)) break;
            *distance = static_cast<long>(pos - curAbs);
            resetSubsetScan(ctxt);
            return true;
        }
    }
    s->subsetPos = pos;
    return false;
}

bool internalSubsetEndBuffered(xmlParserCtxtPtr ctxt) {
    PushScan *s = scanState(ctxt);
    const xmlParserInput *in = ctxt->input;
    if (s == nullptr || in == nullptr) return false;
    long long curAbs = absolute(in, in->cur);
    long long endAbs = absolute(in, in->end);
    if (s->subsetPos < curAbs) {
        s->subsetPos = curAbs;
        s->subsetQuote = 0;
        s->subsetSkip = 0;
    }
    long long pos = s->subsetPos;
    const long long baseAbs = static_cast<long long>(in->consumedBytes);
    auto at = [in, baseAbs](long long q) -> unsigned char { return in->base[q - baseAbs]; };
    while (pos < endAbs) {
        unsigned char c = at(pos);
        if (s->subsetSkip != 0) {
            // Inside a comment ("-->" ends it) or a PI ("?>" ends it).
            long need = s->subsetSkip == '-' ? 3 : 2;
            if (pos + need > endAbs) break;
            if (s->subsetSkip == '-' ? (c == '-' && at(pos + 1) == '-' && at(pos + 2) == '>')
                                     : (c == '?' && at(pos + 1) == '>')) {
                s->subsetSkip = 0;
                pos += need;
            } else {
                pos++;
            }
            continue;
        }
        if (s->subsetQuote != 0) {
            if (c == s->subsetQuote) s->subsetQuote = 0;
            pos++;
            continue;
        }
        if (c == '<') {
            if (pos + 4 > endAbs) break;
            if (at(pos + 1) == '!' && at(pos + 2) == '-' && at(pos + 3) == '-') {
                s->subsetSkip = '-';
                pos += 4;
            } else if (at(pos + 1) == '?') {
                s->subsetSkip = '?';
                pos += 2;
            } else {
                pos++;
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            s->subsetQuote = c;
            pos++;
            continue;
        }
        if (c == ']') {
            if (pos + 1 >= endAbs) break;
            if (at(pos + 1) == ']') {
                pos += 2;
                continue;
            }
            long long i = pos + 1;
            while (i < endAbs && blank(at(i))) i++;
            if (i >= endAbs) break;
            if (at(i) == '>') {
                if (!settled(in, i)) break;
                resetSubsetScan(ctxt);
                return true;
            }
        }
        pos++;
    }
    s->subsetPos = pos;
    return false;
}

long checkCdataBytes(const xmlChar *p, long len, bool *invalid) {
    *invalid = false;
    long i = 0;
    while (i < len) {
        unsigned char c = p[i];
        if (c < 0x80) {
            if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) {
                *invalid = true;
                return i;
            }
            i++;
            continue;
        }
        long n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0) {
            *invalid = true;
            return i;
        }
        if (i + n > len) {
            // Cut by the end of the range: valid so far, the rest waits.
            for (long k = i + 1; k < len; k++)
                if ((p[k] & 0xC0) != 0x80) *invalid = true;
            return i;
        }
        int l = 0;
        int v = decodeUtf8(p + i, n, &l);
        if (v < 0 || l != n || !isCharValue(v)) {
            *invalid = true;
            return i;
        }
        i += n;
    }
    return i;
}

}  // namespace orvex::parser
