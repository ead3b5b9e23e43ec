// The output converter of the "HTML" encoding: ASCII is copied, every other
// character becomes "&name;" when the HTML entity table has a name for its
// code point, else the numeric reference "&#N;". The result is 0 as for the
// HTML serializer's converters, -2 at malformed UTF-8.

#include <cstring>

#include <orvex/HTMLparser.h>
#include <orvex/encoding.h>

#include "io/encoding_internal.h"

namespace orvex::encoding {

int utf8ToHtml(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    if (out == nullptr || outlen == nullptr || inlen == nullptr) return -1;
    if (in == nullptr) {
        *outlen = 0;
        *inlen = 0;
        return 0;
    }
    if (*outlen < 0 || *inlen < 0) return -1;
    const size_t room = static_cast<size_t>(*outlen);
    const size_t avail = static_cast<size_t>(*inlen);
    size_t i = 0;
    size_t o = 0;
    int result = 0;
    while (i < avail) {
        uint32_t v;
        size_t n;
        Utf8 r = readUtf8(in + i, avail - i, &v, &n);
        if (r == Utf8::Incomplete) break;
        if (r == Utf8::Invalid) {
            result = -2;
            break;
        }
        if (v < 0x80) {
            if (o == room) break;
            out[o++] = static_cast<unsigned char>(v);
        } else {
            char number[16];
            const char *text;
            size_t length;
            const htmlEntityInfo *entity = htmlEntityValueLookup(v);
            if (entity != nullptr && entity->name != nullptr) {
                text = entity->name;
                length = std::strlen(text);
            } else {
                number[0] = '#';
                text = number;
                length = 1 + writeDecimal(number + 1, v);
            }
            if (room - o < length + 2) break;
            out[o++] = '&';
            std::memcpy(out + o, text, length);
            o += length;
            out[o++] = ';';
        }
        i += n;
    }
    *outlen = static_cast<int>(o);
    *inlen = static_cast<int>(i);
    return result;
}

}  // namespace orvex::encoding
