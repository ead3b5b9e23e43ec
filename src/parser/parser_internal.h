// Private interface of the parser: the window discipline and the cheap
// cases of the character reader, inline so that the document and DTD
// parsers scan ASCII runs without a call per byte.
//
// Invariants of an open input (xmlParserInput):
//   base <= cur <= end; nothing at or after end is ever read (a static
//   memory buffer is not zero-terminated), so every look-ahead is bounded
//   by end. For a buffered input, base is the start of the decoded buffer
//   and end its end; both move when the buffer grows, shrinks or switches
//   encoding, so a pointer into the window is only good until the next
//   grow or shrink.
#pragma once

#include <climits>
#include <cstddef>
#include <cstring>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <orvex/globals.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>

namespace orvex::parser {

// Look-ahead the reader keeps available, and the unit of growth.
constexpr int kInputChunk = 250;
// Bytes kept before the current position when the window shrinks.
constexpr int kLineLen = 80;
// Distance to the window's edges at which the parser shrinks it.
constexpr int kShrinkThreshold = 500;
// Element nesting allowed with XML_PARSE_HUGE: the parser descends
// recursively, so even then the depth has a ceiling.
constexpr int kHugeMaxDepth = 2048;

// Initial stack capacities.
constexpr int kInitialInputs = 5;
constexpr int kInitialNodes = 10;
constexpr int kInitialNames = 10;
constexpr int kInitialSpaces = 10;

inline std::ptrdiff_t bytesLeft(const xmlParserInput *in) { return in->end - in->cur; }

// The byte k positions after cur, or 0 at or beyond the end of the window.
inline unsigned char peekByte(const xmlParserInput *in, std::ptrdiff_t k) {
    return k < in->end - in->cur ? in->cur[k] : 0;
}

inline int saturatedIncrement(int v) { return v < INT_MAX ? v + 1 : v; }

inline int saturatedAdd(int v, std::ptrdiff_t n) {
    return n < static_cast<std::ptrdiff_t>(INT_MAX) - v ? v + static_cast<int>(n) : INT_MAX;
}

// True when the input can read more bytes: it has a buffer with a read
// callback that has not reported the end yet.
bool inputCanGrow(const xmlParserInput *in);

// The parser's growth step (pull parsing only): keeps kInputChunk bytes of
// look-ahead, and pops finished entity inputs at the end of one.
void growWindow(xmlParserCtxtPtr ctxt);

// The parser's shrink step (pull parsing only).
void shrinkWindow(xmlParserCtxtPtr ctxt);

// The helpers below expect ctxt->input to be set.
inline void growIfNeeded(xmlParserCtxtPtr ctxt) {
    if (ctxt->progressive == 0 && bytesLeft(ctxt->input) < kInputChunk) growWindow(ctxt);
}

inline void shrinkIfNeeded(xmlParserCtxtPtr ctxt) {
    const xmlParserInput *in = ctxt->input;
    if (ctxt->progressive == 0 && in->cur - in->base > 2 * kInputChunk &&
        in->end - in->cur < 2 * kInputChunk)
        shrinkWindow(ctxt);
}

// xmlCurrentChar with its common case inline: a printable ASCII byte.
inline int currentChar(xmlParserCtxtPtr ctxt, int *len) {
    const xmlParserInput *in = ctxt->input;
    if (in != nullptr && in->cur < in->end) {
        unsigned char c = *in->cur;
        if (c >= 0x20 && c < 0x80) {
            *len = 1;
            return c;
        }
    }
    return xmlCurrentChar(ctxt, len);
}

// xmlNextChar with its common case inline: a printable ASCII byte followed
// by a byte that needs no attention (not the end of the window, not '%').
inline void nextChar(xmlParserCtxtPtr ctxt) {
    xmlParserInput *in = ctxt->input;
    if (in != nullptr && ctxt->state != XML_PARSER_EOF && in->end - in->cur > 1) {
        unsigned char c = in->cur[0];
        if (c >= 0x20 && c < 0x80 && in->cur[1] != '%') {
            in->cur++;
            in->column = saturatedIncrement(in->column);
            ctxt->charCount++;
            return;
        }
    }
    xmlNextChar(ctxt);
}

// memcpy for the short names, values and texts that are most of what a
// document holds, without the call: overlapping word copies that stay
// inside the n bytes.
inline void copyShort(xmlChar *dst, const xmlChar *src, size_t n) {
    if (n > 16) {
        std::memcpy(dst, src, n);
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + n - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
    } else if (n > 0) {
        dst[0] = src[0];
        dst[n / 2] = src[n / 2];
        dst[n - 1] = src[n - 1];
    }
}

// Whether the n bytes at p hold c: memchr, with short runs scanned inline.
inline bool holdsByte(const xmlChar *p, size_t n, xmlChar c) {
    if (n > 16) return std::memchr(p, c, n) != nullptr;
    for (size_t i = 0; i < n; i++)
        if (p[i] == c) return true;
    return false;
}

// Advances over n bytes the caller has checked to be ASCII other than line
// feed and carriage return (a scanned run of name or text bytes).
inline void skipAsciiRun(xmlParserCtxtPtr ctxt, std::ptrdiff_t n) {
    xmlParserInput *in = ctxt->input;
    in->cur += n;
    in->column = saturatedAdd(in->column, n);
    ctxt->charCount += static_cast<long>(n);
}

// The xml:space stack (one int per open element). spacePush returns the
// index of the new entry or -1 after a memory error; spacePop returns the
// popped value, or -1 when the stack is empty.
int spacePush(xmlParserCtxtPtr ctxt, int value);
int spacePop(xmlParserCtxtPtr ctxt);

// nodePush, nodePop, namePush, namePop, spacePush and spacePop for a
// non-null context, inline for the parser's per-element path: a push that
// needs no growth (and, for nodes, is within the depth limit) and every pop.
inline int pushNode(xmlParserCtxtPtr ctxt, xmlNodePtr value) {
    int n = ctxt->nodeCount;
    if (ctxt->nodeStack != nullptr && n < ctxt->nodeCapacity && n <= xmlParserMaxDepth &&
        n <= kHugeMaxDepth) {
        ctxt->nodeStack[n] = value;
        ctxt->currentNode = value;
        ctxt->nodeCount = n + 1;
        return n;
    }
    return nodePush(ctxt, value);
}

inline xmlNodePtr popNode(xmlParserCtxtPtr ctxt) {
    int n = ctxt->nodeCount;
    if (n <= 0 || ctxt->nodeStack == nullptr) return nullptr;
    n--;
    xmlNodePtr ret = ctxt->nodeStack[n];
    ctxt->nodeStack[n] = nullptr;
    ctxt->currentNode = n > 0 ? ctxt->nodeStack[n - 1] : nullptr;
    ctxt->nodeCount = n;
    return ret;
}

inline int pushName(xmlParserCtxtPtr ctxt, const xmlChar *value) {
    int n = ctxt->nameCount;
    if (ctxt->nameStack != nullptr && n < ctxt->nameCapacity) {
        ctxt->nameStack[n] = value;
        ctxt->currentName = value;
        ctxt->nameCount = n + 1;
        return n;
    }
    return namePush(ctxt, value);
}

inline const xmlChar *popName(xmlParserCtxtPtr ctxt) {
    int n = ctxt->nameCount;
    if (n <= 0 || ctxt->nameStack == nullptr) return nullptr;
    n--;
    const xmlChar *ret = ctxt->nameStack[n];
    ctxt->nameStack[n] = nullptr;
    ctxt->currentName = n > 0 ? ctxt->nameStack[n - 1] : nullptr;
    ctxt->nameCount = n;
    return ret;
}

inline int pushSpace(xmlParserCtxtPtr ctxt, int value) {
    int n = ctxt->spaceCount;
    if (ctxt->spaceStack != nullptr && n < ctxt->spaceCapacity) {
        ctxt->spaceStack[n] = value;
        ctxt->currentSpace = &ctxt->spaceStack[n];
        ctxt->spaceCount = n + 1;
        return n;
    }
    return spacePush(ctxt, value);
}

inline int popSpace(xmlParserCtxtPtr ctxt) {
    int n = ctxt->spaceCount;
    if (n <= 0) return -1;
    n--;
    int ret = ctxt->spaceStack[n];
    ctxt->currentSpace = &ctxt->spaceStack[n > 0 ? n - 1 : 0];
    ctxt->spaceCount = n;
    return ret;
}

// Appends a (prefix, URI) pair to the namespace stack, doubling it when
// full; false after a memory error (reported).
bool bindingPush(xmlParserCtxtPtr ctxt, const xmlChar *prefix, const xmlChar *uri);

// Decodes one UTF-8 sequence at p, with avail bytes readable. Returns the
// value and stores the length, or returns -1 (length 0) for a malformed,
// overlong or cut sequence. Never reads p[avail] or beyond.
int decodeUtf8(const unsigned char *p, std::ptrdiff_t avail, int *len);

// True for the XML Char production on values decoded from 3 or 4 bytes.
inline bool isCharValue(int v) {
    return (v >= 0x20 && v <= 0xD7FF) || v == 0x9 || v == 0xA || v == 0xD ||
           (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF);
}

// Length of the multi-byte UTF-8 sequence at p (p[0] >= 0x80) when it is
// complete before end, well formed and an allowed character; 0 for
// anything the character reader would report or treat as cut, so that a
// scan stopping there leaves the case to the reader.
inline int plainUtf8Length(const unsigned char *p, const unsigned char *end) {
    unsigned int c = p[0];
    std::ptrdiff_t avail = end - p;
    if (c < 0xC2) return 0;  // continuation byte, or overlong two-byte form
    if (c < 0xE0) return avail >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
    if (c < 0xF0) {
        if (avail < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
        unsigned int v = ((c & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        return v >= 0x800 && (v < 0xD800 || v > 0xDFFF) && v <= 0xFFFD ? 3 : 0;
    }
    if (c > 0xF4 || avail < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 ||
        (p[3] & 0xC0) != 0x80)
        return 0;
    unsigned int v = ((c & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                     (p[3] & 0x3Fu);
    return v >= 0x10000 && v <= 0x10FFFF ? 4 : 0;
}

// Byte runs that the hot paths pass over without looking at each byte
// through the reader. Both scans read nothing at or after limit; with SSE2
// (always there on x86-64) they test 16 bytes per step, elsewhere one.

// Bytes of character data that need no attention: tab, line feed and
// 0x20..0x7F other than '<', '&' and ']'.
inline bool isTextRunByte(unsigned char c) {
    return c == 0x9 || c == 0xA || (c >= 0x20 && c < 0x80 && c != '<' && c != '&' && c != ']');
}

// Line feeds met by a text scan: their number, and the byte after the last.
struct LineFeeds {
    std::ptrdiff_t count = 0;
    const unsigned char *after = nullptr;
};

// The first byte at or after p (or limit) that is not a text run byte;
// counts the line feeds passed into lf.
inline const unsigned char *scanTextRun(const unsigned char *p, const unsigned char *limit,
                                        LineFeeds *lf) {
#if defined(__SSE2__)
    const __m128i tab = _mm_set1_epi8(0x9);
    const __m128i feed = _mm_set1_epi8(0xA);
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i bracket = _mm_set1_epi8(']');
    while (limit - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i isFeed = _mm_cmpeq_epi8(v, feed);
        // Signed compare: control bytes and bytes from 0x80 up.
        __m128i low = _mm_cmplt_epi8(v, space);
        __m128i stop = _mm_andnot_si128(_mm_or_si128(isFeed, _mm_cmpeq_epi8(v, tab)), low);
        stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, lt),
                                               _mm_or_si128(_mm_cmpeq_epi8(v, amp),
                                                            _mm_cmpeq_epi8(v, bracket))));
        unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
        unsigned feeds = static_cast<unsigned>(_mm_movemask_epi8(isFeed));
        int run = stops != 0 ? __builtin_ctz(stops) : 16;
        feeds &= (1u << run) - 1;  // run < 32
        if (feeds != 0) {
            lf->count += __builtin_popcount(feeds);
            lf->after = p + (31 - __builtin_clz(feeds)) + 1;
        }
        if (stops != 0) return p + run;
        p += 16;
    }
#endif
    for (; p < limit && isTextRunByte(*p); p++)
        if (*p == 0xA) {
            lf->count++;
            lf->after = p + 1;
        }
    return p;
}

// Line and column after a run of single-byte characters from start to p
// whose line feeds are lf.
inline void countRun(const unsigned char *start, const unsigned char *p, const LineFeeds &lf,
                     int *line, int *column) {
    if (lf.count == 0) {
        *column = saturatedAdd(*column, p - start);
    } else {
        *line = saturatedAdd(*line, lf.count);
        *column = saturatedAdd(1, p - lf.after);
    }
}

// The first byte at or after p (or limit) that an attribute value cannot
// copy as it is: a control byte (blanks are normalised), the quote, '&',
// '<', or a byte from 0x80 up.
inline const unsigned char *scanValueRun(const unsigned char *p, const unsigned char *limit,
                                         unsigned char quote) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i q = _mm_set1_epi8(static_cast<char>(quote));
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    while (limit - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i stop = _mm_or_si128(
            _mm_cmplt_epi8(v, space),
            _mm_or_si128(_mm_cmpeq_epi8(v, q),
                         _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp))));
        unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (stops != 0) return p + __builtin_ctz(stops);
        p += 16;
    }
#endif
    for (; p < limit; p++) {
        unsigned char c = *p;
        if (c < 0x20 || c >= 0x80 || c == quote || c == '&' || c == '<') break;
    }
    return p;
}

}  // namespace orvex::parser

namespace orvex::parser {

// Makes at least n bytes (n <= kInputChunk) readable after cur when the
// input can provide them. True when they are there.
inline bool lookahead(xmlParserCtxtPtr ctxt, std::ptrdiff_t n) {
    xmlParserInput *in = ctxt->input;
    if (in->end - in->cur >= n) return true;
    // A read may bring fewer bytes than asked for: read until enough are
    // there or the input has nothing more.
    if (ctxt->progressive == 0 && in->inputBuffer != nullptr)
        while (in->end - in->cur < n && xmlParserInputGrow(in, kInputChunk) > 0) {
        }
    return in->end - in->cur >= n;
}

// True when the input starts with the n bytes of s (n <= kInputChunk).
inline bool startsWith(xmlParserCtxtPtr ctxt, const char *s, std::ptrdiff_t n) {
    if (!lookahead(ctxt, n)) return false;
    const xmlChar *p = ctxt->input->cur;
    for (std::ptrdiff_t i = 0; i < n; i++)
        if (p[i] != static_cast<unsigned char>(s[i])) return false;
    return true;
}

inline bool isBlankByte(unsigned char c) { return c == 0x20 || c == 0x9 || c == 0xA || c == 0xD; }

// Skips blanks with the reader's line accounting; returns how many.
int skipBlanksRun(xmlParserCtxtPtr ctxt);
inline int skipBlanks(xmlParserCtxtPtr ctxt) {
    // Most calls find no blank, or one before a byte of something else.
    xmlParserInput *in = ctxt->input;
    if (in != nullptr && in->end - in->cur > 1) {
        unsigned char c = in->cur[0];
        if (!isBlankByte(c)) return 0;
        unsigned char next = in->cur[1];
        if (c != 0xA && !isBlankByte(next) && next != '%' && ctxt->state != XML_PARSER_EOF) {
            in->cur++;
            in->column = saturatedIncrement(in->column);
            ctxt->charCount++;
            return 1;
        }
    }
    return skipBlanksRun(ctxt);
}

// Names at the current position, interned in the context's dictionary, or
// NULL when none starts here. A memory error stops the parser.
const xmlChar *scanName(xmlParserCtxtPtr ctxt);
const xmlChar *scanNCName(xmlParserCtxtPtr ctxt);
const xmlChar *scanNmtoken(xmlParserCtxtPtr ctxt);

// Classes of the ASCII bytes for the name scan: start and name character,
// each with and without the colon.
constexpr unsigned char kStartNoColon = 1;
constexpr unsigned char kCharNoColon = 2;
constexpr unsigned char kStartColon = 4;
constexpr unsigned char kCharColon = 8;

struct AsciiNameTable {
    unsigned char bits[256] = {};
    constexpr AsciiNameTable() {
        for (int c = 0; c < 0x80; c++) {
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
            if (letter) bits[c] = kStartNoColon | kCharNoColon | kStartColon | kCharColon;
            if (other) bits[c] = kCharNoColon | kCharColon;
        }
        bits[':'] = kStartColon | kCharColon;
    }
};
inline constexpr AsciiNameTable kAsciiName;

// The end of the run of ASCII name characters at p, before limit: letters,
// digits, '_', '-', '.', and ':' when colon is set. (Names are short: a
// 16-byte test costs more than it saves here.)
inline const unsigned char *scanNameRun(const unsigned char *p, const unsigned char *limit,
                                        bool colon) {
    const unsigned char mask = colon ? kCharColon : kCharNoColon;
    while (p < limit && (kAsciiName.bits[*p] & mask)) p++;
    return p;
}

// The quick case of scanName (colon true) and scanNCName (false): a name of
// ASCII bytes lying in the window and followed there by an ASCII byte.
// done is false (nothing read) when the name needs the general scan;
// otherwise the reader has moved past the name and name is the interned
// name, or NULL after a memory error (reported).
struct NameScan {
    bool done;
    const xmlChar *name;
};
NameScan scanAsciiName(xmlParserCtxtPtr ctxt, bool colon);

// Appends the UTF-8 form of c to a growable buffer owned by the caller;
// false after a memory error (reported).
bool appendChar(xmlParserCtxtPtr ctxt, xmlChar **buf, int *len, int *cap, int c);
bool appendBytes(xmlParserCtxtPtr ctxt, xmlChar **buf, int *len, int *cap, const xmlChar *s,
                 int n);

// Calls the text callback chosen by the blank test (ignorableWhitespace or
// characters) for text of element content.
void deliverText(xmlParserCtxtPtr ctxt, const xmlChar *text, int len);

// The attribute value at the current position: an allocated,
// zero-terminated string (length in *len), or NULL.
xmlChar *parseAttValueInternal(xmlParserCtxtPtr ctxt, int *len);

}  // namespace orvex::parser

namespace orvex::parser {

// The entity amplification guard. Returns true (after raising code 89
// "Detected an entity reference loop\n" unless that code is already the
// last error) when expanding would amplify the input beyond the allowed
// ratio. Pass size > 0 for a replacement of that many bytes, or ent for
// an entity about to be referenced (its check count is used). Every
// call with size > 0 also adds size to ctxt->expandedBytes, so repeated
// references to a large entity (the quadratic case) trip too. Never trips
// with XML_PARSE_HUGE.
bool expansionGuardTrips(xmlParserCtxtPtr ctxt, unsigned long long size, xmlEntityPtr ent);

}  // namespace orvex::parser
