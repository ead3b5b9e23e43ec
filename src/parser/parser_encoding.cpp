// Switching the encoding of an input: by encoding number (from detection
// of the first bytes or a caller's choice) or with a converter (from an
// encoding declaration). The window holds UTF-8 afterwards.
//
// When the buffer had no converter yet, what follows the current position
// becomes the buffer's raw bytes and is decoded anew. Outside HTML only the
// first line is decoded at once, so that the encoding declaration can still
// replace the converter before the rest is converted.

#include <cstring>

#include <orvex/encoding.h>
#include <orvex/xmlmemory.h>

#include "parser/parser_errors.h"
#include "parser/parser_internal.h"

namespace orvex::parser {
namespace {

bool startsWith(const xmlParserInput *in, const unsigned char *mark, std::ptrdiff_t n) {
    return bytesLeft(in) >= n && std::memcmp(in->cur, mark, static_cast<size_t>(n)) == 0;
}

constexpr unsigned char kUtf8Bom[] = {0xEF, 0xBB, 0xBF};
constexpr unsigned char kUtf16LeBom[] = {0xFF, 0xFE};
constexpr unsigned char kUtf16BeBom[] = {0xFE, 0xFF};

// Passes over a mark of n bytes at cur, if there is one, and remembers the
// encoding it stands for (marks only count at the start of the input).
void skipMark(xmlParserInput *in, const unsigned char *mark, std::ptrdiff_t n, int enc) {
    if (in == nullptr || !startsWith(in, mark, n)) return;
    if (in->cur == in->base && in->consumedBytes == 0) in->byteOrderMark = enc;
    in->cur += n;
}

// A UTF-8 mark at cur; enc is the encoding it came from (a UTF-16 mark
// reads as this one once decoded).
void skipUtf8Bom(xmlParserInput *in, int enc = XML_CHAR_ENCODING_UTF8) {
    skipMark(in, kUtf8Bom, 3, enc);
}

// Skips the byte-order mark that matches the converter about to decode the
// bytes at cur.
void skipBomFor(xmlParserInput *in, const char *name) {
    if (name == nullptr) return;
    if (std::strcmp(name, "UTF-16LE") == 0 || std::strcmp(name, "UTF-16") == 0) {
        skipMark(in, kUtf16LeBom, 2, XML_CHAR_ENCODING_UTF16LE);
    } else if (std::strcmp(name, "UTF-16BE") == 0) {
        skipMark(in, kUtf16BeBom, 2, XML_CHAR_ENCODING_UTF16BE);
    } else if (std::strcmp(name, "UTF-8") == 0) {
        skipUtf8Bom(in);
    }
}

bool sameHandler(const xmlCharEncodingHandler *a, const xmlCharEncodingHandler *b) {
    if (a == b) return true;
    return a->name != nullptr && b->name != nullptr && std::strcmp(a->name, b->name) == 0;
}

// Names used in the message for encodings that have no converter here.
const char *unsupportedName(xmlCharEncoding enc) {
    switch (enc) {
    case XML_CHAR_ENCODING_UCS4LE: return "USC4 little endian";
    case XML_CHAR_ENCODING_UCS4BE: return "USC4 big endian";
    case XML_CHAR_ENCODING_EBCDIC: return "EBCDIC";
    case XML_CHAR_ENCODING_UCS4_2143: return "UCS4 2143";
    case XML_CHAR_ENCODING_UCS4_3412: return "UCS4 3412";
    case XML_CHAR_ENCODING_UCS2: return "UCS2";
    case XML_CHAR_ENCODING_2022_JP: return "ISO-2022-JP";
    case XML_CHAR_ENCODING_SHIFT_JIS: return "Shift_JIS";
    case XML_CHAR_ENCODING_EUC_JP: return "EUC-JP";
    // ISO-8859-2 to -9 cannot be read as Latin-1 without losing text.
    case XML_CHAR_ENCODING_8859_2:
    case XML_CHAR_ENCODING_8859_3:
    case XML_CHAR_ENCODING_8859_4:
    case XML_CHAR_ENCODING_8859_5:
    case XML_CHAR_ENCODING_8859_6:
    case XML_CHAR_ENCODING_8859_7:
    case XML_CHAR_ENCODING_8859_8:
    case XML_CHAR_ENCODING_8859_9: return xmlGetCharEncodingName(enc);
    default: return nullptr;
    }
}

// Installs handler on a buffer that had no converter and re-decodes the
// bytes after cur with it.
int convertRemainder(xmlParserCtxtPtr ctxt, xmlParserInput *in,
                     xmlCharEncodingHandler *handler) {
    xmlParserInputBuffer *buf = in->inputBuffer;
    if (xmlBufferLength(buf->buffer) <= 0) {
        buf->handler = handler;
        return 0;
    }
    xmlBuffer *decoded = xmlBufferCreate();
    if (decoded == nullptr) {
        errMemory(ctxt, nullptr);
        return -1;
    }
    buf->handler = handler;
    skipBomFor(in, handler->name);
    std::ptrdiff_t processed = in->cur - in->base;
    xmlBufferSetAllocationScheme(decoded, XML_ALLOC_DOUBLING);
    xmlBufferShrink(buf->buffer, static_cast<unsigned int>(processed));
    xmlBufferFree(buf->raw);
    buf->raw = buf->buffer;
    buf->buffer = decoded;
    buf->rawConsumed = static_cast<unsigned long>(processed);

    unsigned int before = buf->raw->length;
    int nbchars = ctxt->htmlMode ? xmlCharEncInFunc(handler, buf->buffer, buf->raw)
                                 : xmlCharEncFirstLine(handler, buf->buffer, buf->raw);
    in->base = in->cur = buf->buffer->content;
    in->end = in->base + buf->buffer->length;
    if (nbchars < 0) {
        fatalErr(ctxt, kErrInternal, "switching encoding: encoder error\n");
        return -1;
    }
    buf->rawConsumed += before - buf->raw->length;
    return 0;
}

}  // namespace
}  // namespace orvex::parser

using namespace orvex::parser;

extern "C" {

ORVEX_API int xmlSwitchInputEncoding(xmlParserCtxtPtr ctxt, xmlParserInputPtr input,
                                     xmlCharEncodingHandlerPtr handler) {
    if (handler == nullptr || input == nullptr) return -1;
    xmlParserInputBuffer *buf = input->inputBuffer;
    if (buf != nullptr) {
        if (buf->handler != nullptr) {
            if (sameHandler(buf->handler, handler)) {
                if (buf->handler != handler) xmlCharEncCloseFunc(handler);
                return 0;
            }
            xmlCharEncCloseFunc(buf->handler);
            buf->handler = handler;
            return 0;
        }
        if (buf->buffer == nullptr || input->base == nullptr) {
            buf->handler = handler;
            return 0;
        }
        return convertRemainder(ctxt, input, handler);
    }
    // A string in memory is UTF-8 already.
    xmlCharEncCloseFunc(handler);
    if (input->length > 0) return 0;
    fatalErr(ctxt, kErrInternal, "switching encoding : no input\n");
    return -1;
}

ORVEX_API int xmlSwitchToEncoding(xmlParserCtxtPtr ctxt, xmlCharEncodingHandlerPtr handler) {
    if (handler == nullptr) return -1;
    if (ctxt == nullptr || ctxt->input == nullptr) {
        fatalErr(ctxt, kErrInternal, "xmlSwitchToEncoding : no input\n");
        return -1;
    }
    int ret = xmlSwitchInputEncoding(ctxt, ctxt->input, handler);
    ctxt->charset = XML_CHAR_ENCODING_UTF8;
    return ret;
}

ORVEX_API int xmlSwitchEncoding(xmlParserCtxtPtr ctxt, xmlCharEncoding enc) {
    if (ctxt == nullptr) return -1;
    switch (enc) {
    case XML_CHAR_ENCODING_ERROR:
        errEncoding(ctxt, kErrUnknownEncoding, "encoding unknown\n", nullptr, nullptr);
        return -1;
    case XML_CHAR_ENCODING_NONE:
        ctxt->charset = XML_CHAR_ENCODING_UTF8;
        return 0;
    case XML_CHAR_ENCODING_UTF8:
        ctxt->charset = XML_CHAR_ENCODING_UTF8;
        skipUtf8Bom(ctxt->input);
        return 0;
    case XML_CHAR_ENCODING_UTF16LE:
    case XML_CHAR_ENCODING_UTF16BE:
        // A buffer that decodes already has turned the mark into UTF-8.
        skipUtf8Bom(ctxt->input, enc);
        break;
    default:
        break;
    }
    xmlCharEncodingHandlerPtr handler = xmlGetCharEncodingHandler(enc);
    if (handler == nullptr) {
        if (const char *name = unsupportedName(enc)) {
            errEncoding(ctxt, kErrUnsupportedEncoding, "encoding not supported %s\n",
                        reinterpret_cast<const xmlChar *>(name), nullptr);
            return -1;
        }
        if (enc == XML_CHAR_ENCODING_8859_1) {
            ctxt->charset = enc;
            if (ctxt->inputCount == 1 && ctxt->declaredEncoding == nullptr &&
                ctxt->input != nullptr && ctxt->input->declaredEncoding != nullptr)
                ctxt->declaredEncoding = xmlStrdup(ctxt->input->declaredEncoding);
            return 0;
        }
        if (enc == XML_CHAR_ENCODING_ASCII) {
            ctxt->charset = XML_CHAR_ENCODING_UTF8;
            return 0;
        }
        return -1;
    }
    if (ctxt->input == nullptr) {
        fatalErr(ctxt, kErrInternal, "xmlSwitchToEncoding : no input\n");
        return -1;
    }
    ctxt->charset = XML_CHAR_ENCODING_UTF8;
    return xmlSwitchInputEncoding(ctxt, ctxt->input, handler);
}

}  // extern "C"
