// Private interface between the files of the encoding module: the registry
// (encoding.cpp), the built-in converters (encoding_convert.cpp,
// encoding_html.cpp) and the buffer drivers (encoding_drivers.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include <orvex/encoding.h>

namespace orvex::encoding {

// Error codes of the encoding domain.
enum : int {
    kErrNoName = 6000,
    kErrNoHandler = 6001,
    kErrExcessHandler = 6002,
    kErrConvFailed = 6003,
    kErrNoOutput = 6004,
};

// Raises a fatal error of the encoding domain; extra is the message's single
// argument (may be nullptr when the message has none).
void raiseError(int code, const char *message, const char *extra);

// Raises an out-of-memory report of the encoding domain naming what failed.
void raiseNoMemory(const char *what);

// Raises 6003 with the bytes at the front of a buffer shown as "0x%02X",
// at most four of them and never more than the buffer holds.
void raiseConversionFailed(const char *message, const xmlChar *bytes, size_t length);

// Copies src into dst (capacity cap >= 1), folding ASCII a-z to A-Z, and
// cuts it to cap - 1 bytes. The locale plays no part.
void upperCopy(char *dst, size_t cap, const char *src);

// Strict UTF-8 reading for the encoders: leads 0x80-0xC1 and 0xF5-0xFF,
// bytes that should continue a sequence but do not, overlong forms and
// values above U+10FFFF are invalid. Surrogate code points are accepted, so
// lone surrogates decoded from UTF-16 can be encoded back.
enum class Utf8 { Ok, Incomplete, Invalid };

inline Utf8 readUtf8(const unsigned char *p, size_t avail, uint32_t *value, size_t *size) {
    unsigned lead = p[0];
    if (lead < 0x80) {
        *value = lead;
        *size = 1;
        return Utf8::Ok;
    }
    size_t n;
    uint32_t v;
    uint32_t min;
    if (lead < 0xC2) return Utf8::Invalid;
    if (lead < 0xE0) {
        n = 2, v = lead & 0x1F, min = 0x80;
    } else if (lead < 0xF0) {
        n = 3, v = lead & 0x0F, min = 0x800;
    } else if (lead < 0xF5) {
        n = 4, v = lead & 0x07, min = 0x10000;
    } else {
        return Utf8::Invalid;
    }
    // The bytes that are there must continue the sequence; a sequence they
    // continue but that the end of the input cuts waits for more.
    for (size_t i = 1; i < n && i < avail; i++) {
        if ((p[i] & 0xC0) != 0x80) return Utf8::Invalid;
        v = (v << 6) | (p[i] & 0x3F);
    }
    if (avail < n) return Utf8::Incomplete;
    if (v < min || v > 0x10FFFF) return Utf8::Invalid;
    *value = v;
    *size = n;
    return Utf8::Ok;
}

// Writes v (at most U+10FFFF) as UTF-8; returns the byte count, 1 to 4.
inline size_t writeUtf8(unsigned char *out, uint32_t v) {
    if (v < 0x80) {
        out[0] = static_cast<unsigned char>(v);
        return 1;
    }
    if (v < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (v >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        return 2;
    }
    if (v < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (v >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (v >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((v >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    return 4;
}

// Writes v in decimal at dst (room for 10 digits); returns the digit count.
// (Not std::to_chars: its digit table would be exported from the library.)
inline size_t writeDecimal(char *dst, uint32_t v) {
    char digits[10];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (size_t i = 0; i < n; i++) dst[i] = digits[n - 1 - i];
    return n;
}

inline size_t utf8Size(uint32_t v) { return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4; }

// The built-in converters. The ISO-8859-1 pair is exported as
// isolat1ToUTF8 and UTF8Toisolat1.
int copyUtf8(unsigned char *out, int *outlen, const unsigned char *in, int *inlen);
int asciiToUtf8(unsigned char *out, int *outlen, const unsigned char *in, int *inlen);
int utf8ToAscii(unsigned char *out, int *outlen, const unsigned char *in, int *inlen);
int utf16LEToUtf8(unsigned char *out, int *outlen, const unsigned char *in, int *inlen);
int utf16BEToUtf8(unsigned char *out, int *outlen, const unsigned char *in, int *inlen);
int utf8ToUtf16LE(unsigned char *out, int *outlen, const unsigned char *in, int *inlen);
int utf8ToUtf16BE(unsigned char *out, int *outlen, const unsigned char *in, int *inlen);
int utf8ToUtf16WithMark(unsigned char *out, int *outlen, const unsigned char *in, int *inlen);
int utf8ToHtml(unsigned char *out, int *outlen, const unsigned char *in, int *inlen);

}  // namespace orvex::encoding
