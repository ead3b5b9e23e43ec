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

bool plainContent(unsigned char c) {
    return c != '<' && c != '>' && c != '&' && c != '\r';
}

const char *contentReplacement(unsigned char c, bool ascii) {
    switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    case '\r': return ascii ? "&#xD;" : "&#13;";
    default: return nullptr;
    }
}

// Copies the run of plain bytes at in[i..avail) into out[o..room); the
// predicate tells plain bytes.
template <class Plain>
void copyRun(unsigned char *out, int &o, int room, const unsigned char *in, int &i, int avail,
             Plain plain) {
    int j = i;
    while (j < avail && j - i < room - o && plain(in[j])) j++;
    std::memcpy(out + o, in + i, static_cast<size_t>(j - i));
    o += j - i;
    i = j;
}

bool plainAscii(unsigned char c) {
    return c < 0x80 && (c >= 0x20 || c == '\t' || c == '\n') && plainContent(c);
}

// The default content escaper: '<', '>', '&' and carriage returns become
// references, every other byte is copied.
int defaultEscape(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    int o = 0, i = 0;
    const int room = *outlen, avail = *inlen;
    while (i < avail && o < room) {
        if (plainContent(in[i])) {
            copyRun(out, o, room, in, i, avail, plainContent);
            continue;
        }
        const char *rep = contentReplacement(in[i], false);
        int n = static_cast<int>(std::strlen(rep));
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

bool Sink::put(const char *bytes, size_t len) const {
    while (len > 0) {
        int chunk = len > INT_MAX ? INT_MAX : static_cast<int>(len);
        if (out != nullptr) {
            if (xmlOutputBufferWrite(out, chunk, bytes) < 0) return false;
        } else if (buffer != nullptr) {
            if (xmlBufferAdd(buffer, reinterpret_cast<const xmlChar *>(bytes), chunk) != 0)
                return false;
        } else {
            return false;
        }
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
            copyRun(out, o, room, in, i, avail, plainAscii);
            continue;
        }
        if (c < 0x80) {
            const char *rep = contentReplacement(c, true);
            if (rep == nullptr) {
                xmlGenericError(xmlGenericErrorContext, "xmlEscapeEntities : char out of range\n");
                i++;
                result = -1;
                break;
            }
            int n = static_cast<int>(std::strlen(rep));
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
    unsigned char chunk[4096];
    bool ok = true;
    while (len > 0) {
        int outlen = static_cast<int>(sizeof(chunk));
        int given = len > INT_MAX ? INT_MAX : static_cast<int>(len);
        int inlen = given;
        int r = escape(chunk, &outlen, text, &inlen);
        if (outlen < 0 || outlen > static_cast<int>(sizeof(chunk)) || inlen < 0 || inlen > given)
            return false;
        if (outlen > 0) sink.put(reinterpret_cast<const char *>(chunk), static_cast<size_t>(outlen));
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

bool writeAttrEscaped(const Sink &sink, const xmlChar *text, xmlDocPtr doc, xmlNodePtr node,
                      bool copyHighBytes, bool *docEncodingSet) {
    const unsigned char *p = text;
    size_t n = std::strlen(reinterpret_cast<const char *>(text));
    size_t i = 0;
    bool ok = true;
    auto plain = [copyHighBytes](unsigned char c) {
        if (c >= 0x80) return copyHighBytes;
        return c >= 0x20 && c != '"' && c != '&' && c != '<' && c != '>';
    };
    while (i < n) {
        size_t j = i;
        while (j < n && plain(p[j])) j++;
        if (j > i) {
            sink.put(reinterpret_cast<const char *>(p + i), j - i);
            i = j;
            if (i == n) break;
        }
        unsigned char c = p[i];
        unsigned char ref[kRefRoom + 1];
        const char *rep = nullptr;
        switch (c) {
        case '\t': rep = "&#9;"; break;
        case '\n': rep = "&#10;"; break;
        case '\r': rep = "&#13;"; break;
        case '"': rep = "&quot;"; break;
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        default: break;
        }
        if (rep != nullptr) {
            sink.put(rep, std::strlen(rep));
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
