// Escaping text for output: the ASCII escaper (pure ASCII, everything else
// as hexadecimal references), the default content escaper (markup
// characters only, for outputs with an encoding), the attribute-value
// escaper, and the driver that runs an escaper of converter shape over a
// text into an output.
//
// Escapers work on runs: a run of bytes that need nothing is copied with one
// memcpy, so plain text costs a scan and a copy.

#include <climits>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <orvex/chvalid.h>
#include <orvex/globals.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "save/save_internal.h"

namespace orvex::save {
namespace {

// Room the ASCII escaper needs for one non-ASCII character: "&#x10FFFF;".
constexpr int kRefRoom = 10;

const char *messageFor(int code) {
    switch (code) {
    case XML_SAVE_NOT_UTF8: return "string is not in UTF-8\n";
    case XML_SAVE_CHAR_INVALID: return "invalid character value\n";
    case XML_SAVE_NO_DOCTYPE: return "document has no DOCTYPE\n";
    case XML_SAVE_UNKNOWN_ENCODING: return "unknown encoding %s\n";
    default: return "unexpected error number\n";
    }
}

enum class Utf8 { Ok, Cut, NotUtf8, BadLead };

// Decodes the character at p, n > 0 bytes being left, whose first byte is
// 0x80 or above.
Utf8 decode(const unsigned char *p, size_t n, unsigned int *value, size_t *len) {
    unsigned char c = p[0];
    size_t need;
    unsigned int v;
    if (c < 0xC0) return Utf8::NotUtf8;
    if (c < 0xE0) {
        need = 2;
        v = c & 0x1Fu;
    } else if (c < 0xF0) {
        need = 3;
        v = c & 0x0Fu;
    } else if (c < 0xF8) {
        need = 4;
        v = c & 0x07u;
    } else {
        return Utf8::BadLead;
    }
    if (n < need) return Utf8::Cut;
    for (size_t k = 1; k < need; k++) {
        if ((p[k] & 0xC0u) != 0x80u) return Utf8::NotUtf8;
        v = (v << 6) | (p[k] & 0x3Fu);
    }
    *value = v;
    *len = need;
    return Utf8::Ok;
}

// Writes "&#xHEX;" into out (room for kRefRoom bytes); returns its length.
int hexRef(unsigned char *out, unsigned int value) {
    return std::snprintf(reinterpret_cast<char *>(out), kRefRoom + 1, "&#x%X;", value);
}

constexpr bool plainContent(unsigned char c) {
    return c != '<' && c != '>' && c != '&' && c != '\r';
}

constexpr bool plainAscii(unsigned char c) {
    return c < 0x80 && (c >= 0x20 || c == '\t' || c == '\n') && plainContent(c);
}

constexpr bool plainAttr(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '&' && c != '<' && c != '>';
}

constexpr bool plainAttrHigh(unsigned char c) { return c >= 0x80 || plainAttr(c); }

// What a run of plain bytes may hold.
enum class Run { Content, Ascii, Attr, AttrHigh };

struct PlainTable {
    bool plain[256];
};

template <Run kind>
constexpr PlainTable makeTable() {
    PlainTable t{};
    for (int c = 0; c < 256; c++) {
        auto u = static_cast<unsigned char>(c);
        switch (kind) {
        case Run::Content: t.plain[c] = plainContent(u); break;
        case Run::Ascii: t.plain[c] = plainAscii(u); break;
        case Run::Attr: t.plain[c] = plainAttr(u); break;
        case Run::AttrHigh: t.plain[c] = plainAttrHigh(u); break;
        }
    }
    return t;
}

template <Run kind>
constexpr PlainTable kPlain = makeTable<kind>();

#if defined(__SSE2__)
// The bytes of x that end a run of the given kind, as 0xFF lanes.
template <Run kind>
__m128i stopLanes(__m128i x) {
    auto is = [x](char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    __m128i markup = _mm_or_si128(is('<'), _mm_or_si128(is('>'), is('&')));
    // Signed compare: bytes of 0x80 and above count as below 0x20 too.
    __m128i low = _mm_cmplt_epi8(x, _mm_set1_epi8(0x20));
    switch (kind) {
    case Run::Content: return _mm_or_si128(markup, is('\r'));
    case Run::Ascii:
        return _mm_or_si128(_mm_or_si128(markup, is('\r')),
                            _mm_andnot_si128(_mm_or_si128(is('\t'), is('\n')), low));
    case Run::Attr: return _mm_or_si128(_mm_or_si128(markup, is('"')), low);
    case Run::AttrHigh:
        return _mm_or_si128(_mm_or_si128(markup, is('"')),
                            _mm_andnot_si128(_mm_cmplt_epi8(x, _mm_setzero_si128()), low));
    }
    return low;
}
#endif

// The length of the run of plain bytes at p, at most n: sixteen bytes at a
// time where the target has SSE2, then byte by byte through the table.
template <Run kind>
size_t plainRun(const unsigned char *p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    while (n - i >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        int stops = _mm_movemask_epi8(stopLanes<kind>(x));
        if (stops != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(stops)));
        i += 16;
    }
#endif
    const bool *plain = kPlain<kind>.plain;
    while (i < n && plain[p[i]]) i++;
    return i;
}

// Copies the run of plain bytes at in[i..avail) into out[o..room).
template <Run kind>
void copyRun(unsigned char *out, int &o, int room, const unsigned char *in, int &i, int avail) {
    int limit = avail - i < room - o ? avail - i : room - o;
    int n = static_cast<int>(plainRun<kind>(in + i, static_cast<size_t>(limit)));
    std::memcpy(out + o, in + i, static_cast<size_t>(n));
    o += n;
    i += n;
}

// The reference for a markup character or carriage return in content, and
// its length; NULL for other bytes.
const char *contentReplacement(unsigned char c, bool ascii, int *len) {
    switch (c) {
    case '<': *len = 4; return "&lt;";
    case '>': *len = 4; return "&gt;";
    case '&': *len = 5; return "&amp;";
    case '\r': *len = 5; return ascii ? "&#xD;" : "&#13;";
    default: return nullptr;
    }
}

// The default content escaper: '<', '>', '&' and carriage returns become
// references, every other byte is copied.
int defaultEscape(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    int o = 0, i = 0;
    const int room = *outlen, avail = *inlen;
    while (i < avail && o < room) {
        if (plainContent(in[i])) {
            copyRun<Run::Content>(out, o, room, in, i, avail);
            continue;
        }
        int n = 0;
        const char *rep = contentReplacement(in[i], false, &n);
        if (room - o < n) break;
        std::memcpy(out + o, rep, static_cast<size_t>(n));
        o += n;
        i++;
    }
    *outlen = o;
    *inlen = i;
    return 0;
}

}  // namespace

void raiseSaveError(int code, xmlNodePtr node, const char *extra) {
    __xmlSimpleError(XML_DOMAIN_OUTPUT, code, node, messageFor(code), extra);
}

void raiseNoMemory(const char *what) {
    __xmlSimpleError(XML_DOMAIN_OUTPUT, XML_ERR_NO_MEMORY, nullptr, nullptr, what);
}

bool putOutSlow(xmlOutputBufferPtr out, const char *bytes, size_t len) {
    while (len > 0) {
        int chunk = len > INT_MAX ? INT_MAX : static_cast<int>(len);
        if (xmlOutputBufferWrite(out, chunk, bytes) < 0) return false;
        bytes += chunk;
        len -= static_cast<size_t>(chunk);
    }
    return true;
}

bool Sink::putBuffer(const char *bytes, size_t len) const {
    if (buffer == nullptr) return len == 0;
    while (len > 0) {
        int chunk = len > INT_MAX ? INT_MAX : static_cast<int>(len);
        if (xmlBufferAdd(buffer, reinterpret_cast<const xmlChar *>(bytes), chunk) != 0)
            return false;
        bytes += chunk;
        len -= static_cast<size_t>(chunk);
    }
    return true;
}

int asciiEscape(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    int o = 0, i = 0;
    const int room = *outlen, avail = *inlen;
    int result = 0;
    while (i < avail && o < room) {
        unsigned char c = in[i];
        if (plainAscii(c)) {
            copyRun<Run::Ascii>(out, o, room, in, i, avail);
            continue;
        }
        if (c < 0x80) {
            int n = 0;
            const char *rep = contentReplacement(c, true, &n);
            if (rep == nullptr) {
                xmlGenericError(xmlGenericErrorContext, "xmlEscapeEntities : char out of range\n");
                i++;
                result = -1;
                break;
            }
            if (room - o < n) break;
            std::memcpy(out + o, rep, static_cast<size_t>(n));
            o += n;
            i++;
            continue;
        }
        if (room - o < kRefRoom) break;
        unsigned int value = 0;
        size_t len = 1;
        Utf8 d = decode(in + i, static_cast<size_t>(avail - i), &value, &len);
        if (d == Utf8::Ok && !xmlIsCharQ(value)) d = Utf8::BadLead;
        if (d != Utf8::Ok) {
            // The offending bytes are skipped: one byte, the rest of a cut
            // sequence, or a whole character XML does not allow.
            raiseSaveError(d == Utf8::BadLead ? XML_SAVE_CHAR_INVALID : XML_SAVE_NOT_UTF8,
                           nullptr, nullptr);
            i += d == Utf8::Cut ? avail - i : static_cast<int>(len);
            result = -1;
            break;
        }
        o += hexRef(out + o, value);
        i += static_cast<int>(len);
    }
    *outlen = o;
    *inlen = i;
    return result;
}

bool writeEscaped(const Sink &sink, const xmlChar *text, size_t len,
                  xmlCharEncodingOutputFunc escape) {
    if (escape == nullptr) escape = defaultEscape;
    // The escapers of this file may write straight into the output's text
    // buffer when a whole chunk would be appended there anyway; the bytes
    // and the pieces they are queued in stay those of the chunk.
    bool known = sink.out != nullptr && (escape == defaultEscape || escape == asciiEscape);
    unsigned char chunk[kEscapeChunk];
    bool ok = true;
    while (len > 0) {
        int outlen = static_cast<int>(sizeof(chunk));
        int given = len > INT_MAX ? INT_MAX : static_cast<int>(len);
        int inlen = given;
        xmlChar *direct = known ? orvex::io::outputRoom(sink.out, sizeof(chunk)) : nullptr;
        int r = escape(direct != nullptr ? direct : chunk, &outlen, text, &inlen);
        if (outlen < 0 || outlen > static_cast<int>(sizeof(chunk)) || inlen < 0 || inlen > given) {
            if (direct != nullptr) *direct = 0;
            return false;
        }
        if (direct != nullptr)
            orvex::io::outputCommit(sink.out, static_cast<size_t>(outlen));
        else if (outlen > 0)
            sink.put(reinterpret_cast<const char *>(chunk), static_cast<size_t>(outlen));
        text += inlen;
        len -= static_cast<size_t>(inlen);
        if (r < 0) {
            ok = false;
            // Only the ASCII escaper is known to have stepped over the fault.
            if (escape != asciiEscape) break;
            continue;
        }
        if (inlen == 0 && outlen == 0) return false;  // the escaper stalled
    }
    return ok;
}

size_t textPlainRun(const xmlChar *text, size_t len, xmlCharEncodingOutputFunc escape) {
    if (escape == nullptr || escape == defaultEscape) return plainRun<Run::Content>(text, len);
    if (escape == asciiEscape) return plainRun<Run::Ascii>(text, len);
    return 0;
}

size_t attrPlainRun(const xmlChar *text, size_t len, bool copyHighBytes) {
    return copyHighBytes ? plainRun<Run::AttrHigh>(text, len) : plainRun<Run::Attr>(text, len);
}

bool writeAttrEscaped(const Sink &sink, const xmlChar *text, xmlDocPtr doc, xmlNodePtr node,
                      bool copyHighBytes, bool *docEncodingSet) {
    const unsigned char *p = text;
    size_t n = std::strlen(reinterpret_cast<const char *>(text));
    size_t i = 0;
    bool ok = true;
    while (i < n) {
        size_t j = i + (copyHighBytes ? plainRun<Run::AttrHigh>(p + i, n - i)
                                      : plainRun<Run::Attr>(p + i, n - i));
        if (j > i) {
            sink.put(reinterpret_cast<const char *>(p + i), j - i);
            i = j;
            if (i == n) break;
        }
        unsigned char c = p[i];
        unsigned char ref[kRefRoom + 1];
        const char *rep = nullptr;
        size_t repLen = 0;
        switch (c) {
        case '\t': rep = "&#9;", repLen = 4; break;
        case '\n': rep = "&#10;", repLen = 5; break;
        case '\r': rep = "&#13;", repLen = 5; break;
        case '"': rep = "&quot;", repLen = 6; break;
        case '&': rep = "&amp;", repLen = 5; break;
        case '<': rep = "&lt;", repLen = 4; break;
        case '>': rep = "&gt;", repLen = 4; break;
        default: break;
        }
        if (rep != nullptr) {
            sink.put(rep, repLen);
            i++;
            continue;
        }
        if (c < 0x80) {
            // A control character has no representation in XML 1.0.
            raiseSaveError(XML_SAVE_CHAR_INVALID, node, nullptr);
            ok = false;
            i++;
            continue;
        }
        unsigned int value = 0;
        size_t len = 1;
        Utf8 d = decode(p + i, n - i, &value, &len);
        if (d == Utf8::Ok && !xmlIsCharQ(value)) d = Utf8::BadLead;
        if (d != Utf8::Ok) {
            // Taken for ISO-8859-1: the byte becomes its own reference and
            // the document is marked as being in that encoding.
            raiseSaveError(d == Utf8::BadLead ? XML_SAVE_CHAR_INVALID : XML_SAVE_NOT_UTF8, node,
                           nullptr);
            if (doc != nullptr && doc->encoding == nullptr) {
                doc->encoding = xmlStrdup(reinterpret_cast<const xmlChar *>("ISO-8859-1"));
                if (doc->encoding != nullptr && docEncodingSet != nullptr) *docEncodingSet = true;
            }
            value = c;
            len = 1;
        }
        int r = hexRef(ref, value);
        sink.put(reinterpret_cast<const char *>(ref), static_cast<size_t>(r));
        i += len;
    }
    return ok;
}

}  // namespace orvex::save
