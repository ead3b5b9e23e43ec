// Names, name tokens and character references at the current position.
// Names are scanned in place (ASCII bytes one at a time, other characters
// decoded) and interned with one dictionary lookup per name.

#include <climits>
#include <cstring>

#include <orvex/chvalid.h>
#include <orvex/dict.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/xmlmemory.h>

#include "containers/dict_intern.h"
#include "parser/parser_errors.h"
#include "parser/parser_dtd.h"
#include "parser/parser_internal.h"

namespace orvex::parser {
namespace {

// Name characters of XML 1.0 fifth edition; with XML_PARSE_OLD10 the
// letter, digit, combining and extender classes of the older editions.
bool nameStart(const xmlParserCtxt *ctxt, int c, bool colon) {
    // In the ASCII range both rule sets give the same answer, so this test comes before the option
    // is looked at. A colon counts only when the caller asks for it, which is what separates a
    // Name from an NCName.
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':');
    if (ctxt->options & XML_PARSE_OLD10)
        return xmlIsBaseChar(static_cast<unsigned>(c)) ||
               xmlIsIdeographic(static_cast<unsigned>(c));
    // The gaps are deliberate exclusions: 0xD7 and 0xF7 are the multiplication and division signs,
    // and 0x37E is the Greek question mark.
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

// Accepts whatever nameStart accepts and adds the characters allowed only after the first, such as
// digits, '-' and '.'.
bool nameChar(const xmlParserCtxt *ctxt, int c, bool colon) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.' || (colon && c == ':');
    if (ctxt->options & XML_PARSE_OLD10) {
        unsigned u = static_cast<unsigned>(c);
        return xmlIsBaseChar(u) || xmlIsIdeographic(u) || xmlIsDigit(u) || xmlIsCombining(u) ||
               xmlIsExtender(u);
    }
    // Only characters from 0x80 up get here. 0xB7 is the middle dot and 0x300 to 0x36F are
    // combining marks, which may continue a name but not begin one.
    return nameStart(ctxt, c, colon) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
           (c >= 0x203F && c <= 0x2040);
}


// The character at cur (decoded from UTF-8) and its length; 0 at the end.
int peekChar(xmlParserCtxtPtr ctxt, int *len) {
    xmlParserInput *in = ctxt->input;
    // An ASCII byte already in the window needs no refill. Otherwise four bytes are asked for, the
    // longest UTF-8 sequence, so that a character split at the window's end can be decoded whole.
    if (in->cur >= in->end || in->cur[0] >= 0x80) lookahead(ctxt, 4);
    in = ctxt->input;
    if (in->cur >= in->end) {
        *len = 0;
        return 0;
    }
    unsigned char b = in->cur[0];
    if (b < 0x80) {
        *len = 1;
        return b;
    }
    int v = decodeUtf8(in->cur, in->end - in->cur, len);
    // A failed decode gives length 0, just as the end of input does, so scan stops there without
    // moving cur.
    if (v < 0) *len = 0;
    return v;
}

// Scans a run of name characters, advancing cur; the first must satisfy
// the start rule unless token is set. Returns the interned run or NULL.
const xmlChar *scan(xmlParserCtxtPtr ctxt, bool colon, bool token) {
    if (ctxt->input == nullptr) return nullptr;
    lookahead(ctxt, 1);
    xmlParserInput *in = ctxt->input;
    // The start is kept as an offset from base, not as a pointer, so it still finds the name if a
    // refill moves the buffer.
    std::ptrdiff_t startOffset = in->cur - in->base;
    size_t length = 0;
    bool first = true;
    // Each pass takes a run of ASCII bytes and then at most one decoded character. For "né1 " the
    // first pass takes 'n' and the two bytes of 'é', the second takes '1' and stops at the space,
    // which gives a length of 4 bytes.
    for (;;) {
        in = ctxt->input;
        // Fast path: ASCII name bytes already in the window.
        const xmlChar *p = in->cur;
        const xmlChar *e = in->end;
        const xmlChar *q = p;
        const unsigned char charMask = colon ? kCharColon : kCharNoColon;
        const unsigned char startMask = colon ? kStartColon : kStartNoColon;
        // Only the very first character is held to the start rule. If it fails, q stays at p and
        // the slower check below decides.
        if (first && !token) {
            if (q < e && (kAsciiName.bits[*q] & startMask)) q++;
            if (q > p)
                while (q < e && (kAsciiName.bits[*q] & charMask)) q++;
        } else {
            while (q < e && (kAsciiName.bits[*q] & charMask)) q++;
        }
        if (q > p) {
            skipAsciiRun(ctxt, q - p);
            length += static_cast<size_t>(q - p);
            first = false;
            if (q < e) {
                // An ASCII byte that ended the run has already failed the table test, so the name
                // is complete. A byte from 0x80 up, or the end of the window, still needs
                // peekChar.
                if (*q < 0x80) break;
            }
        }
        int len = 0;
        int c = peekChar(ctxt, &len);
        if (len == 0) break;
        bool ok = (first && !token) ? nameStart(ctxt, c, colon) : nameChar(ctxt, c, colon);
        if (!ok) break;
        in = ctxt->input;
        // A decoded character moves the column by one, while charCount and length grow by its
        // bytes.
        in->cur += len;
        in->column = saturatedIncrement(in->column);
        ctxt->charCount += len;
        length += static_cast<size_t>(len);
        first = false;
    }
    if (length == 0) return nullptr;
    // The dictionary takes an int length, so a longer run must be refused before the cast.
    if (length > INT_MAX) {
        errMemory(ctxt, "name too long");
        return nullptr;
    }
    in = ctxt->input;
    const xmlChar *ret = xmlDictLookup(ctxt->dict, in->base + startOffset, static_cast<int>(length));
    if (ret == nullptr) errMemory(ctxt, nullptr);
    return ret;
}

}  // namespace

bool isNameStartChar(const xmlParserCtxt *ctxt, int c) { return nameStart(ctxt, c, true); }
bool isNameChar(const xmlParserCtxt *ctxt, int c) { return nameChar(ctxt, c, true); }

// Returns how many blanks were passed, so 0 tells the caller that none stood here. Each round
// takes a fast run and then at most one blank through xmlNextChar.
int skipBlanksRun(xmlParserCtxtPtr ctxt) {
    int count = 0;
    while (ctxt->input != nullptr && ctxt->state != XML_PARSER_EOF) {
        // Blanks followed in the window by a byte other than '%' need none
        // of the reader's end-of-window or parameter-entity work.
        xmlParserInput *in = ctxt->input;
        const xmlChar *p = in->cur;
        const xmlChar *e = in->end;
        int line = in->line;
        int column = in->column;
        // Needing two bytes makes p[1] readable and leaves the last byte of the window to the slow
        // path. With two spaces, a newline and '%', the loop takes the spaces and stops on the
        // newline, which xmlNextChar then consumes.
        while (e - p > 1 && isBlankByte(*p) && p[1] != '%') {
            if (*p == 0xA) {
                line = saturatedIncrement(line);
                column = 1;
            } else {
                column = saturatedIncrement(column);
            }
            p++;
        }
        // Line, column and position were tracked in locals and are written back together, so the
        // input's counters match cur before lookahead runs.
        if (p != in->cur) {
            std::ptrdiff_t n = p - in->cur;
            ctxt->charCount += static_cast<long>(n);
            count = saturatedAdd(count, n);
            in->cur = p;
            in->line = line;
            in->column = column;
        }
        if (!lookahead(ctxt, 1)) break;
        unsigned char c = *ctxt->input->cur;
        if (!isBlankByte(c)) break;
        xmlNextChar(ctxt);
        count++;
    }
    return count;
}

// Tries to take a whole name from the current window. When done is false the cursor has not moved,
// so the caller can start scan from the same place; when done is true the name is consumed, even
// if its pointer is null.
NameScan scanAsciiName(xmlParserCtxtPtr ctxt, bool colon) {
    xmlParserInput *in = ctxt->input;
    if (in == nullptr) return NameScan{false, nullptr};
    const xmlChar *p = in->cur;
    const xmlChar *e = in->end;
    const unsigned char startMask = colon ? kStartColon : kStartNoColon;
    if (p >= e || !(kAsciiName.bits[*p] & startMask)) return NameScan{false, nullptr};
    const xmlChar *q = scanNameRun(p + 1, e, colon);
    // At the window's end the name might go on after a refill, and a byte from 0x80 up might be a
    // further name character. Both cases, and a length beyond int, are left to scan.
    if (q >= e || *q >= 0x80 || q - p > INT_MAX) return NameScan{false, nullptr};
    const xmlChar *name =
        ctxt->dict != nullptr ? orvex::dict::internBytes(ctxt->dict, p, static_cast<size_t>(q - p),
                                                           static_cast<size_t>(e - p))
                              : nullptr;
    skipAsciiRun(ctxt, q - p);
    // A missing dictionary and a failed interning are reported alike, after the cursor has passed
    // the name.
    if (name == nullptr) errMemory(ctxt, nullptr);
    return NameScan{true, name};
}

const xmlChar *scanName(xmlParserCtxtPtr ctxt) {
    if (ctxt->input == nullptr) return nullptr;
    NameScan quick = scanAsciiName(ctxt, true);
    // The test is on done, not on the name: after a failed interning the cursor is already past
    // the name, and a second scan would read whatever follows it.
    return quick.done ? quick.name : scan(ctxt, true, false);
}

const xmlChar *scanNCName(xmlParserCtxtPtr ctxt) {
    if (ctxt->input == nullptr) return nullptr;
    NameScan quick = scanAsciiName(ctxt, false);
    return quick.done ? quick.name : scan(ctxt, false, false);
}
// With the token flag set the first character needs only the general rule, so "1a" is a valid
// token though not a name.
const xmlChar *scanNmtoken(xmlParserCtxtPtr ctxt) { return scan(ctxt, true, true); }

bool appendBytes(xmlParserCtxtPtr ctxt, xmlChar **buf, int *len, int *cap, const xmlChar *s,
                 int n) {
    // Written as a subtraction so that the sum cannot overflow; the extra 1 is room for the
    // closing zero.
    if (n < 0 || *len > INT_MAX - n - 1) {
        errMemory(ctxt, nullptr);
        return false;
    }
    if (*buf == nullptr || *len + n + 1 > *cap) {
        // Capacity starts at 100 and doubles, unless more is needed at once. With a capacity of
        // 100 and 90 bytes used, adding 20 grows it to 200, while adding 300 grows it to 391.
        long long want = *cap > 0 ? static_cast<long long>(*cap) * 2 : 100;
        if (want < *len + n + 1) want = static_cast<long long>(*len) + n + 1;
        if (want > INT_MAX) want = INT_MAX;
        auto *grown = static_cast<xmlChar *>(xmlRealloc(*buf, static_cast<size_t>(want)));
        // On failure *buf, *len and *cap are unchanged, so the caller still owns the old buffer
        // and must free it.
        if (grown == nullptr) {
            errMemory(ctxt, nullptr);
            return false;
        }
        *buf = grown;
        *cap = static_cast<int>(want);
    }
    std::memcpy(*buf + *len, s, static_cast<size_t>(n));
    *len += n;
    (*buf)[*len] = 0;
    return true;
}

bool appendChar(xmlParserCtxtPtr ctxt, xmlChar **buf, int *len, int *cap, int c) {
    xmlChar tmp[8];
    int n = c < 0x80 ? (tmp[0] = static_cast<xmlChar>(c), 1) : xmlCopyCharMultiByte(tmp, c);
    // A character that yields no bytes is passed over and counts as success; false is kept for
    // failures of appendBytes.
    if (n <= 0) return true;
    return appendBytes(ctxt, buf, len, cap, tmp, n);
}

}  // namespace orvex::parser

using namespace orvex::parser;

extern "C" {

ORVEX_API const xmlChar *xmlParseName(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    return scanName(ctxt);
}

ORVEX_API xmlChar *xmlParseNmtoken(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    const xmlChar *tok = scanNmtoken(ctxt);
    // The interned token belongs to the dictionary, so the caller gets its own copy to free.
    return tok != nullptr ? xmlStrdup(tok) : nullptr;
}

ORVEX_API int xmlParseCharRef(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return 0;
    // Values saturate just above the last code point, so any number of
    // digits is read without overflow.
    constexpr int kTooLarge = 0x110000;
    int val = 0;
    int count = 0;
    // The hexadecimal prefix must be tested first, because "&#" matches it too.
    if (startsWith(ctxt, "&#x", 3)) {
        skipAsciiRun(ctxt, 3);
        for (;;) {
            // A larger chunk is requested about every twenty digits, so the one-byte lookahead
            // below seldom has to refill.
            if (count++ > 20) {
                count = 0;
                lookahead(ctxt, kInputChunk);
            }
            if (!lookahead(ctxt, 1)) {
                fatalErrTable(ctxt, 6, nullptr);
                // Zero marks a failed reference. It also fails the character test at the end, so
                // the result is 0.
                val = 0;
                break;
            }
            unsigned char c = *ctxt->input->cur;
            if (c == ';') break;
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else {
                fatalErrTable(ctxt, 6, nullptr);
                val = 0;
                break;
            }
            // For "&#x41;" val goes 4, then 4 * 16 + 1 = 65. Once at the limit it stays there, and
            // the largest product before it, from 0x10FFFF, still fits an int.
            val = val >= kTooLarge ? kTooLarge : val * 16 + d;
            if (val > kTooLarge) val = kTooLarge;
            skipAsciiRun(ctxt, 1);
        }
    } else if (startsWith(ctxt, "&#", 2)) {
        skipAsciiRun(ctxt, 2);
        for (;;) {
            if (count++ > 20) {
                count = 0;
                lookahead(ctxt, kInputChunk);
            }
            if (!lookahead(ctxt, 1)) {
                fatalErrTable(ctxt, 7, nullptr);
                val = 0;
                break;
            }
            unsigned char c = *ctxt->input->cur;
            if (c == ';') break;
            if (c < '0' || c > '9') {
                fatalErrTable(ctxt, 7, nullptr);
                val = 0;
                break;
            }
            // The same accumulation in base 10: "&#65;" gives 6, then 65.
            val = val >= kTooLarge ? kTooLarge : val * 10 + (c - '0');
            if (val > kTooLarge) val = kTooLarge;
            skipAsciiRun(ctxt, 1);
        }
    } else {
        fatalErrTable(ctxt, 8, nullptr);
    }
    // Both loops stop on the ';' without consuming it. After a bad digit, as in "&#12z", the
    // cursor stays on the 'z'.
    if (lookahead(ctxt, 1) && *ctxt->input->cur == ';') skipAsciiRun(ctxt, 1);
    // Below 0x80 only tab, line feed, carriage return and values from 0x20 up pass; the rest is
    // left to isCharValue.
    if (val >= 0x80 ? isCharValue(val) : (val >= 0x20 || val == 0x9 || val == 0xA || val == 0xD))
        return val;
    fatalErrInt(ctxt, kErrInvalidChar, "xmlParseCharRef: invalid xmlChar value %d\n", val);
    return 0;
}

ORVEX_API int xmlCheckLanguageID(const xmlChar *lang) {
    if (lang == nullptr) return 0;
    auto letter = [](xmlChar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const xmlChar *p = lang;
    // Accepts a one-letter "i-" or "x-" prefix followed by letters. p[1] is read only after p[0]
    // matched, so an empty string is not overrun.
    if ((p[0] == 'i' || p[0] == 'I' || p[0] == 'x' || p[0] == 'X') && p[1] == '-') {
        p += 2;
        if (!letter(*p)) return 0;
        while (letter(*p)) p++;
    } else if (letter(p[0]) && letter(p[1])) {
        // Exactly two letters are taken here, so "eng" fails at the end: its 'g' is neither '-'
        // nor the closing zero.
        p += 2;
    } else {
        return 0;
    }
    // Each '-' must be followed by at least one letter: "en-US" passes, "en-" does not.
    while (*p == '-') {
        p++;
        if (!letter(*p)) return 0;
        while (letter(*p)) p++;
    }
    return *p == 0 ? 1 : 0;
}

}  // extern "C"
