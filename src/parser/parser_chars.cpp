// The character reader over the current input: code points with the XML
// end-of-line rules and UTF-8 checks, line and column tracking, the Latin-1
// fallback after a decoding error, and the growing and shrinking of the
// window that feeds it.
//
// The reader never looks at or past input->end: a window over caller memory
// is not zero-terminated. Bytes beyond the window read as 0.

#include <cstdio>
#include <cstring>

#include <orvex/globals.h>
#include <orvex/xmlerror.h>

#include "parser/parser_errors.h"
#include "parser/parser_internal.h"

namespace orvex::parser {
namespace {

constexpr int kCharsetUtf8 = XML_CHAR_ENCODING_UTF8;
constexpr int kCharsetLatin1 = XML_CHAR_ENCODING_8859_1;

// Points base, cur and end at the buffer's content, keeping cur's offset.
void rebase(xmlParserInput *in, std::ptrdiff_t curOffset) {
    const xmlBuffer *buf = in->inputBuffer->buffer;
    in->base = buf->content;
    in->cur = in->base + curOffset;
    in->end = in->base + buf->length;
}

// Raw bytes that a converter has not decoded yet: after an encoding switch
// only the first line is decoded, the rest waits here.
bool hasPendingRaw(const xmlParserInputBuffer *buf) {
    return buf->handler != nullptr && buf->raw != nullptr && buf->raw->length > 0;
}

// Decodes the pending raw bytes; the number of bytes added, or -1.
int decodePending(xmlParserInputBuffer *buf) {
    unsigned int before = buf->raw->length;
    int ret = xmlCharEncInFunc(buf->handler, buf->buffer, buf->raw);
    buf->rawConsumed += before - buf->raw->length;
    if (ret < 0 && buf->error == 0) buf->error = XML_IO_ENCODER;
    return ret;
}

// Reads until needed bytes remain or the input ends (a read may bring a
// single byte).
void ensureLookahead(xmlParserInput *in, std::ptrdiff_t needed) {
    while (bytesLeft(in) < needed && inputCanGrow(in))
        if (xmlParserInputGrow(in, kInputChunk) <= 0) break;
}

// The decoding error of a malformed sequence at cur, with at least 4 bytes
// left (the byte line names them) or fewer (no byte line). Switches the
// context to reading bytes as Latin-1.
void reportBadUtf8(xmlParserCtxtPtr ctxt) {
    const xmlParserInput *in = ctxt->input;
    if (bytesLeft(in) >= 4) {
        char bytes[64];
        std::snprintf(bytes, sizeof(bytes), "Bytes: 0x%02X 0x%02X 0x%02X 0x%02X\n", in->cur[0],
                      in->cur[1], in->cur[2], in->cur[3]);
        errEncoding(ctxt, kErrInvalidChar, "Input is not proper UTF-8, indicate encoding !\n%s",
                    reinterpret_cast<const xmlChar *>(bytes), nullptr);
    } else {
        errEncoding(ctxt, kErrInvalidChar, "Input is not proper UTF-8, indicate encoding !\n",
                    nullptr, nullptr);
    }
    ctxt->charset = kCharsetLatin1;
}

void reportCharRange(xmlParserCtxtPtr ctxt, int value) {
    fatalErrInt(ctxt, kErrInvalidChar, "Char 0x%X out of allowed range\n", value);
}

// A carriage return at cur reads as a line feed; before a line feed it is
// consumed first, so the pair counts once. Looks past the window's end
// first, so a pair split between two reads is seen as a pair. In the text
// of an internal entity it stays a carriage return.
int endOfLine(xmlParserCtxtPtr ctxt, int *len) {
    xmlParserInput *in = ctxt->input;
    if (in->keepCarriageReturns) {
        *len = 1;
        return '\r';
    }
    ensureLookahead(in, 2);
    if (peekByte(in, 1) == '\n') {
        in->cur++;
        ctxt->charCount++;
    }
    *len = 1;
    return '\n';
}

// Moves over one character of len bytes, counting lines and columns.
void advance(xmlParserInput *in, unsigned char lead, int len) {
    if (lead == '\n') {
        in->line = saturatedIncrement(in->line);
        in->column = 1;
    } else {
        in->column = saturatedIncrement(in->column);
    }
    in->cur += len;
}

}  // namespace

bool inputCanGrow(const xmlParserInput *in) {
    const xmlParserInputBuffer *buf = in->inputBuffer;
    if (buf == nullptr || buf->error != 0 || buf->buffer == nullptr) return false;
    if (hasPendingRaw(buf)) return true;
    return buf->readFunc != nullptr && buf->buffer->scheme != XML_ALLOC_STATIC;
}

int decodeUtf8(const unsigned char *p, std::ptrdiff_t avail, int *len) {
    *len = 0;
    if (avail <= 0) return -1;
    unsigned int c = p[0];
    if (c < 0x80) {
        *len = 1;
        return static_cast<int>(c);
    }
    if ((c & 0x40) == 0 || c == 0xC0) return -1;
    int n;
    unsigned int value;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        value = c & 0x07;
    } else {
        return -1;
    }
    for (int i = 1; i < n; i++) {
        if (i >= avail || (p[i] & 0xC0) != 0x80) return -1;
        value = (value << 6) | (p[i] & 0x3F);
    }
    static constexpr unsigned int kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Values above 0x10FFFF decode; the caller reports them as out of range.
    if (value < kSmallest[n]) return -1;
    *len = n;
    return static_cast<int>(value);
}

void growWindow(xmlParserCtxtPtr ctxt) {
    xmlParserInput *in = ctxt->input;
    if (in == nullptr) return;
    xmlParserInputGrow(in, kInputChunk);
    in = ctxt->input;
    if (in->cur >= in->end && xmlParserInputGrow(in, kInputChunk) <= 0) xmlPopInput(ctxt);
}

void shrinkWindow(xmlParserCtxtPtr ctxt) {
    xmlParserInput *in = ctxt->input;
    if (in == nullptr) return;
    xmlParserInputShrink(in);
    if (in->cur >= in->end && xmlParserInputGrow(in, kInputChunk) <= 0) xmlPopInput(ctxt);
}

}  // namespace orvex::parser

using namespace orvex::parser;

extern "C" {

ORVEX_API int xmlCurrentChar(xmlParserCtxtPtr ctxt, int *len) {
    if (ctxt == nullptr || len == nullptr || ctxt->input == nullptr ||
        ctxt->state == XML_PARSER_EOF)
        return 0;
    xmlParserInput *in = ctxt->input;
    if (in->cur >= in->end) ensureLookahead(in, 1);
    unsigned char c = peekByte(in, 0);
    if (c >= 0x20 && c < 0x80) {
        *len = 1;
        return c;
    }
    if (c == '\r') return endOfLine(ctxt, len);
    if (ctxt->charset != kCharsetUtf8 || c < 0x80) {
        // A zero byte inside the window is a character the document may
        // not contain; at the end of the window it is the end of input.
        if (c == 0 && in->cur < in->end && ctxt->charset == kCharsetUtf8)
            reportCharRange(ctxt, 0);
        *len = 1;
        return c;
    }
    ensureLookahead(in, 4);
    int value = decodeUtf8(in->cur, bytesLeft(in), len);
    if (value < 0) {
        if (bytesLeft(in) < 4) {
            *len = 0;
            return 0;
        }
        reportBadUtf8(ctxt);
        *len = 1;
        return *in->cur;
    }
    if (*len > 2 && !isCharValue(value)) reportCharRange(ctxt, value);
    return value;
}

ORVEX_API void xmlNextChar(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->state == XML_PARSER_EOF || ctxt->input == nullptr) return;
    xmlParserInput *in = ctxt->input;
    if (in->cur >= in->end) {
        // At the end of the window: read on, or leave a finished entity.
        if (xmlParserInputGrow(in, kInputChunk) <= 0 || in->cur >= in->end) {
            if (ctxt->state != XML_PARSER_COMMENT) xmlPopInput(ctxt);
            return;
        }
    }
    unsigned char c = *in->cur;
    int len = 1;
    if (ctxt->charset == kCharsetUtf8 && c >= 0x80) {
        ensureLookahead(in, 4);
        int value = decodeUtf8(in->cur, bytesLeft(in), &len);
        if (value < 0) {
            reportBadUtf8(ctxt);
            len = 1;
        } else if (len > 2 && !isCharValue(value)) {
            reportCharRange(ctxt, value);
        }
    }
    advance(in, c, len);
    ctxt->charCount++;
    if (in->cur >= in->end) xmlParserInputGrow(in, kInputChunk);
    if (in->cur < in->end && *in->cur == '%' && ctxt->htmlMode == 0)
        xmlParserHandlePEReference(ctxt);
    in = ctxt->input;
    if (in != nullptr && in->cur >= in->end && xmlParserInputGrow(in, kInputChunk) <= 0)
        xmlPopInput(ctxt);
}

ORVEX_API int xmlStringCurrentChar(xmlParserCtxtPtr ctxt, const xmlChar *cur, int *len) {
    if (cur == nullptr || len == nullptr) return 0;
    if (*cur < 0x80) {
        *len = 1;
        return *cur;
    }
    // The string is zero-terminated: the decoder stops at its terminator.
    std::ptrdiff_t avail = 1;
    while (avail < 4 && cur[avail] != 0) avail++;
    int value = decodeUtf8(cur, avail, len);
    if (value >= 0) return value;
    if (ctxt == nullptr) {
        *len = 0;
        return 0;
    }
    // Reported through the context like an input error, but the context
    // keeps reading its own input as it did.
    if (ctxt->input != nullptr && bytesLeft(ctxt->input) >= 4) {
        char bytes[64];
        std::snprintf(bytes, sizeof(bytes), "Bytes: 0x%02X 0x%02X 0x%02X 0x%02X\n", cur[0],
                      avail > 1 ? cur[1] : 0, avail > 2 ? cur[2] : 0, avail > 3 ? cur[3] : 0);
        errEncoding(ctxt, kErrInvalidChar, "Input is not proper UTF-8, indicate encoding !\n%s",
                    reinterpret_cast<const xmlChar *>(bytes), nullptr);
    }
    *len = 1;
    return *cur;
}

ORVEX_API int xmlCopyCharMultiByte(xmlChar *out, int val) {
    if (out == nullptr) return 0;
    unsigned int v = static_cast<unsigned int>(val);
    if (v < 0x80) {
        out[0] = static_cast<xmlChar>(v);
        return 1;
    }
    if (v > 0x10FFFF) {
        __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, XML_DOMAIN_PARSER,
                        kErrInvalidChar, XML_LEVEL_FATAL, nullptr, 0, nullptr, nullptr, nullptr, 0,
                        0, "Internal error, xmlCopyCharMultiByte 0x%X out of bound\n", v);
        return 0;
    }
    int n = v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
    static constexpr unsigned char kLeadBits[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (int i = n - 1; i > 0; i--) {
        out[i] = static_cast<xmlChar>(0x80 | (v & 0x3F));
        v >>= 6;
    }
    out[0] = static_cast<xmlChar>(kLeadBits[n] | v);
    return n;
}

ORVEX_API int xmlCopyChar(int, xmlChar *out, int val) {
    if (out == nullptr) return 0;
    if (val >= 0 && val < 0x80) {
        out[0] = static_cast<xmlChar>(val);
        return 1;
    }
    return xmlCopyCharMultiByte(out, val);
}

ORVEX_API int xmlParserInputGrow(xmlParserInputPtr in, int len) {
    if (in == nullptr || in->inputBuffer == nullptr || in->base == nullptr || in->cur == nullptr ||
        in->inputBuffer->buffer == nullptr)
        return -1;
    if (bytesLeft(in) > kInputChunk) return 0;
    xmlParserInputBuffer *buf = in->inputBuffer;
    std::ptrdiff_t offset = in->cur - in->base;
    if (buf->error == 0 && hasPendingRaw(buf)) {
        int ret = decodePending(buf);
        rebase(in, offset);
        if (ret != 0) return ret;
    }
    if (buf->readFunc == nullptr) return 0;
    int ret = xmlParserInputBufferGrow(buf, len);
    rebase(in, offset);
    return ret;
}

ORVEX_API void xmlParserInputShrink(xmlParserInputPtr in) {
    if (in == nullptr || in->inputBuffer == nullptr || in->inputBuffer->buffer == nullptr ||
        in->base == nullptr || in->cur == nullptr)
        return;
    std::ptrdiff_t used = in->cur - in->base;
    if (used > kInputChunk) {
        int dropped = xmlBufferShrink(in->inputBuffer->buffer,
                                      static_cast<unsigned int>(used - kLineLen));
        if (dropped > 0) {
            used -= dropped;
            in->consumedBytes += static_cast<unsigned long>(dropped);
        }
    }
    xmlParserInputBuffer *buf = in->inputBuffer;
    if (xmlBufferLength(buf->buffer) <= kInputChunk && buf->error == 0) {
        if (hasPendingRaw(buf))
            decodePending(buf);
        else if (inputCanGrow(in))
            xmlParserInputBufferRead(buf, 2 * kInputChunk);
    }
    rebase(in, used);
}

ORVEX_API int xmlParserInputRead(xmlParserInputPtr in, int len) {
    if (in == nullptr || in->inputBuffer == nullptr || in->inputBuffer->buffer == nullptr ||
        in->base == nullptr || in->cur == nullptr || in->inputBuffer->readFunc == nullptr)
        return -1;
    std::ptrdiff_t used = in->cur - in->base;
    if (used > 0) {
        int dropped = xmlBufferShrink(in->inputBuffer->buffer, static_cast<unsigned int>(used));
        if (dropped > 0) {
            used -= dropped;
            in->consumedBytes += static_cast<unsigned long>(dropped);
        }
    }
    int ret = xmlParserInputBufferRead(in->inputBuffer, len);
    rebase(in, used);
    return ret;
}

}  // extern "C"
