// The built-in converters between UTF-8 and UTF-8 (a copy), US-ASCII,
// ISO-8859-1, UTF-16LE and UTF-16BE.
//
// Every converter reads only the bytes it was given and writes only the
// room it was given; the counts it returns never pass either. A multi-byte
// sequence or UTF-16 surrogate pair cut by the end of the input is left
// unconsumed for the next call. UTF-16 is read and written byte by byte in
// the stated order, so the host's byte order plays no part.

#include <cstring>

#include <orvex/encoding.h>

#include "io/encoding_internal.h"

namespace orvex::encoding {

namespace {

bool countsValid(const unsigned char *out, const int *outlen, const int *inlen) {
    return out != nullptr && outlen != nullptr && inlen != nullptr && *outlen >= 0 && *inlen >= 0;
}

int finish(int *outlen, size_t written, int *inlen, size_t consumed, int result) {
    *outlen = static_cast<int>(written);
    *inlen = static_cast<int>(consumed);
    return result;
}

// The flush call of an encoder: nothing pending, nothing to write.
int flushNothing(int *outlen, int *inlen) { return finish(outlen, 0, inlen, 0, 0); }

// UTF-8 to one byte per character, for characters up to `highest`.
int utf8ToSingleByte(unsigned char *out, int *outlen, const unsigned char *in, int *inlen,
                     uint32_t highest) {
    if (out == nullptr || outlen == nullptr || inlen == nullptr) return -1;
    if (in == nullptr) return flushNothing(outlen, inlen);
    if (*outlen < 0 || *inlen < 0) return -1;
    const size_t room = static_cast<size_t>(*outlen);
    const size_t avail = static_cast<size_t>(*inlen);
    size_t i = 0;
    size_t o = 0;
    while (i < avail) {
        if (in[i] < 0x80) {
            if (o == room) break;
            out[o++] = in[i++];
            continue;
        }
        uint32_t v;
        size_t n;
        Utf8 r = readUtf8(in + i, avail - i, &v, &n);
        if (r == Utf8::Incomplete) break;
        if (r == Utf8::Invalid || v > highest) return finish(outlen, o, inlen, i, -2);
        if (o == room) break;
        out[o++] = static_cast<unsigned char>(v);
        i += n;
    }
    return finish(outlen, o, inlen, i, static_cast<int>(o));
}

template <bool BigEndian>
uint32_t readUnit(const unsigned char *p) {
    return BigEndian ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
}

template <bool BigEndian>
void writeUnit(unsigned char *p, uint32_t unit) {
    p[BigEndian ? 0 : 1] = static_cast<unsigned char>(unit >> 8);
    p[BigEndian ? 1 : 0] = static_cast<unsigned char>(unit & 0xFF);
}

// The little-endian decoder keeps the rule of stopping while fewer than six
// bytes of room remain; the big-endian one stops before a character whose
// UTF-8 form does not fit. Neither ever writes part of a character.
template <bool BigEndian>
int utf16ToUtf8(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    if (in == nullptr || !countsValid(out, outlen, inlen)) return -1;
    const size_t room = static_cast<size_t>(*outlen);
    const size_t avail = static_cast<size_t>(*inlen) & ~size_t{1};  // an odd last byte waits
    size_t i = 0;
    size_t o = 0;
    while (i + 2 <= avail) {
        if (!BigEndian && room - o < 6) break;
        uint32_t v = readUnit<BigEndian>(in + i);
        size_t next = i + 2;
        if ((v & 0xFC00) == 0xD800) {
            if (next + 2 > avail) break;  // the low half has not arrived yet
            uint32_t low = readUnit<BigEndian>(in + next);
            if ((low & 0xFC00) != 0xDC00) return finish(outlen, o, inlen, i, -2);
            v = (((v & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000;
            next += 2;
        }
        if (room - o < utf8Size(v)) break;
        o += writeUtf8(out + o, v);
        i = next;
    }
    return finish(outlen, o, inlen, i, static_cast<int>(o));
}

template <bool BigEndian>
int utf8ToUtf16(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    if (out == nullptr || outlen == nullptr || inlen == nullptr) return -1;
    if (in == nullptr) return flushNothing(outlen, inlen);
    if (*outlen < 0 || *inlen < 0) return -1;
    const size_t room = static_cast<size_t>(*outlen) & ~size_t{1};
    const size_t avail = static_cast<size_t>(*inlen);
    size_t i = 0;
    size_t o = 0;
    while (i < avail) {
        uint32_t v;
        size_t n;
        Utf8 r = readUtf8(in + i, avail - i, &v, &n);
        if (r == Utf8::Incomplete) break;
        if (r == Utf8::Invalid) return finish(outlen, o, inlen, i, -2);
        if (v < 0x10000) {
            if (room - o < 2) break;
            writeUnit<BigEndian>(out + o, v);
            o += 2;
        } else {
            if (room - o < 4) break;  // a pair is never split
            uint32_t rest = v - 0x10000;
            writeUnit<BigEndian>(out + o, 0xD800 | (rest >> 10));
            writeUnit<BigEndian>(out + o + 2, 0xDC00 | (v & 0x3FF));
            o += 4;
        }
        i += n;
    }
    return finish(outlen, o, inlen, i, static_cast<int>(o));
}

}  // namespace

int copyUtf8(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    if (in == nullptr || !countsValid(out, outlen, inlen)) return -1;
    int n = *outlen < *inlen ? *outlen : *inlen;
    if (n > 0) std::memcpy(out, in, static_cast<size_t>(n));
    *outlen = n;
    *inlen = n;
    return n;
}

int asciiToUtf8(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    if (in == nullptr || !countsValid(out, outlen, inlen)) return -1;
    const size_t room = static_cast<size_t>(*outlen);
    const size_t avail = static_cast<size_t>(*inlen);
    size_t i = 0;
    // Stops while fewer than six bytes of room remain, like the UTF-16LE decoder.
    while (i < avail && room - i >= 6) {
        if (in[i] >= 0x80) return finish(outlen, i, inlen, i, -1);
        out[i] = in[i];
        i++;
    }
    return finish(outlen, i, inlen, i, static_cast<int>(i));
}

int utf8ToAscii(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    return utf8ToSingleByte(out, outlen, in, inlen, 0x7F);
}

int utf16LEToUtf8(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    return utf16ToUtf8<false>(out, outlen, in, inlen);
}

int utf16BEToUtf8(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    return utf16ToUtf8<true>(out, outlen, in, inlen);
}

int utf8ToUtf16LE(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    return utf8ToUtf16<false>(out, outlen, in, inlen);
}

int utf8ToUtf16BE(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    return utf8ToUtf16<true>(out, outlen, in, inlen);
}

// The encoder of the "UTF-16" handler: little-endian, announced by a
// byte-order mark written when the encoder is initialised.
int utf8ToUtf16WithMark(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    if (in != nullptr) return utf8ToUtf16<false>(out, outlen, in, inlen);
    if (out == nullptr || outlen == nullptr || inlen == nullptr) return -1;
    if (*outlen < 2) return flushNothing(outlen, inlen);
    out[0] = 0xFF;
    out[1] = 0xFE;
    return finish(outlen, 2, inlen, 0, 2);
}

}  // namespace orvex::encoding

using namespace orvex::encoding;

extern "C" {

ORVEX_API int isolat1ToUTF8(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    if (in == nullptr || !countsValid(out, outlen, inlen)) return -1;
    const size_t room = static_cast<size_t>(*outlen);
    const size_t avail = static_cast<size_t>(*inlen);
    size_t i = 0;
    size_t o = 0;
    for (; i < avail; i++) {
        unsigned char b = in[i];
        if (b < 0x80) {
            if (o == room) break;
            out[o++] = b;
        } else {
            if (room - o < 2) break;
            out[o++] = static_cast<unsigned char>(0xC0 | (b >> 6));
            out[o++] = static_cast<unsigned char>(0x80 | (b & 0x3F));
        }
    }
    return finish(outlen, o, inlen, i, static_cast<int>(o));
}

ORVEX_API int UTF8Toisolat1(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    return utf8ToSingleByte(out, outlen, in, inlen, 0xFF);
}

}  // extern "C"
