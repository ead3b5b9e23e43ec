// Running a handler over xmlBuffers: decoding a raw buffer into UTF-8
// (xmlCharEncInFunc, and xmlCharEncFirstLine for the bytes that can hold an
// XML declaration), encoding UTF-8 out (xmlCharEncOutFunc), and counting
// the raw bytes behind a parser's position (xmlByteConsumed).
//
// The output buffer always keeps one byte for the NUL after its text, and a
// converter is always given at least six bytes of room beyond what its input
// can need, so that no decoder stalls for want of room. Counts a converter
// reports are checked against what it was given; out-of-range counts are
// treated as a failed conversion. Static buffers are never written into.

#include <climits>
#include <cstdint>
#include <cstring>

#include <orvex/encoding.h>
#include <orvex/parser.h>

#include "io/encoding_internal.h"

namespace {

using namespace orvex::encoding;

const char kInputFailed[] = "input conversion failed due to input error, bytes %s\n";
const char kOutputFailed[] = "output conversion failed due to conv error, bytes %s\n";

// Raw bytes looked at by xmlCharEncFirstLine: enough for an XML declaration
// in UCS-4.
constexpr size_t kFirstLineBytes = 180;

// Room a decoder needs beyond twice its input (see above).
constexpr uint64_t kDecoderSlack = 6;

// Input handed to one converter call at most, so that the room it needs
// (four times its size) stays far below the buffers' limit.
constexpr size_t kChunk = size_t{1} << 26;

bool isStatic(const xmlBuffer *buf) { return buf->scheme == XML_ALLOC_STATIC; }

// Bytes that may be written after the text, the NUL excluded.
size_t roomOf(const xmlBuffer *buf) {
    size_t free = buf->capacity > buf->length ? buf->capacity - buf->length : 0;
    return free > 0 ? free - 1 : 0;
}

// Gives out `need` bytes of room, growing it by `by` bytes when it has
// fewer. False when the growth failed (the buffer has reported it).
bool ensureRoom(xmlBuffer *out, uint64_t need, uint64_t by) {
    if (out->content != nullptr && roomOf(out) >= need) return true;
    xmlBufferGrow(out, by > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(by));
    return out->content != nullptr && roomOf(out) >= need;
}

struct Step {
    int result;
    size_t written;
    size_t consumed;
};

// Runs one converter call from `in` into the room of out and appends what it
// wrote. The caller removes the consumed bytes from its input.
template <class Converter>
Step convertInto(Converter convert, xmlBuffer *out, const unsigned char *in, size_t length) {
    size_t room = roomOf(out);
    if (room > INT_MAX) room = INT_MAX;
    if (length > INT_MAX) length = INT_MAX;
    int written = static_cast<int>(room);
    int consumed = static_cast<int>(length);
    int result = convert(out->content + out->length, &written, in, &consumed);
    if (written < 0 || static_cast<size_t>(written) > room || consumed < 0 ||
        static_cast<size_t>(consumed) > length) {
        out->content[out->length] = 0;
        return {-1, 0, 0};
    }
    out->length += static_cast<unsigned int>(written);
    out->content[out->length] = 0;
    return {result, static_cast<size_t>(written), static_cast<size_t>(consumed)};
}

// The decoding drivers. The first line is one call over at most 180 bytes;
// otherwise the input is decoded chunk after chunk until it is used up or
// the decoder stops.
int decode(xmlCharEncodingHandler *handler, xmlBuffer *out, xmlBuffer *in, bool firstLine) {
    if (handler == nullptr || out == nullptr || in == nullptr) return -1;
    if (in->length == 0) return 0;
    if (isStatic(out)) return -1;
    if (handler->input == nullptr) {
        if (!firstLine) raiseConversionFailed(kInputFailed, in->content, in->length);
        return -2;
    }
    size_t total = 0;
    int result;
    for (;;) {
        size_t toconv = in->length;
        if (toconv > (firstLine ? kFirstLineBytes : kChunk)) toconv = firstLine ? kFirstLineBytes : kChunk;
        uint64_t need = 2 * uint64_t{toconv} + kDecoderSlack;
        if (!ensureRoom(out, need, firstLine ? need : out->capacity + need)) {
            result = -1;
            break;
        }
        Step step = convertInto(handler->input, out, in->content, toconv);
        xmlBufferShrink(in, static_cast<unsigned int>(step.consumed));
        total += step.written;
        result = step.result;
        if (firstLine || result < 0 || step.consumed == 0 || in->length == 0) break;
    }
    if (result == -2 && !firstLine) raiseConversionFailed(kInputFailed, in->content, in->length);
    if (firstLine && result == -1) result = 0;
    return total != 0 ? static_cast<int>(total > INT_MAX ? INT_MAX : total) : result;
}

enum class Reference { Written, NoRoom, CannotEncode };

// Writes the character reference text through the encoder. Nothing is kept
// unless the whole reference could be encoded.
Reference encodeReference(xmlCharEncodingHandler *handler, xmlBuffer *out, uint32_t value,
                          size_t *written) {
    char ref[16] = {'&', '#'};
    size_t length = 2 + writeDecimal(ref + 2, value);
    ref[length++] = ';';
    if (!ensureRoom(out, 4 * length, 4 * length)) return Reference::NoRoom;
    unsigned int before = out->length;
    Step step = convertInto(handler->output, out, reinterpret_cast<const unsigned char *>(ref), length);
    if (step.result < 0 || step.consumed != length) {
        out->length = before;
        out->content[before] = 0;
        return Reference::CannotEncode;
    }
    *written = step.written;
    return Reference::Written;
}

}  // namespace

extern "C" {

ORVEX_API int xmlCharEncInFunc(xmlCharEncodingHandler *handler, xmlBufferPtr out, xmlBufferPtr in) {
    return decode(handler, out, in, false);
}

ORVEX_API int xmlCharEncFirstLine(xmlCharEncodingHandler *handler, xmlBufferPtr out,
                                  xmlBufferPtr in) {
    return decode(handler, out, in, true);
}

ORVEX_API int xmlCharEncOutFunc(xmlCharEncodingHandler *handler, xmlBufferPtr out, xmlBufferPtr in) {
    if (handler == nullptr || out == nullptr || isStatic(out)) return -1;
    if (in == nullptr) {
        // Initialisation: the encoder may write a prefix such as a byte-order mark.
        if (handler->output != nullptr && out->content != nullptr) {
            int room = static_cast<int>(roomOf(out) > INT_MAX ? INT_MAX : roomOf(out));
            int written = room;
            int consumed = 0;
            int result = handler->output(out->content + out->length, &written, nullptr, &consumed);
            if (result >= 0 && written >= 0 && written <= room)
                out->length += static_cast<unsigned int>(written);
            out->content[out->length] = 0;
        }
        return 0;
    }
    if (in->length == 0) return 0;
    if (handler->output == nullptr) {
        raiseError(kErrNoOutput, "xmlCharEncOutFunc: no output function !\n", nullptr);
        return -1;
    }

    // A character the encoding cannot hold leaves as a decimal character
    // reference, encoded straight into out, and the conversion goes on after
    // it; the input is consumed once at the end, so each reference costs
    // the same however long the text. `sinceReference` counts what was
    // written since the last reference: what one call over the reference and
    // the rest of the text would report.
    size_t done = 0;
    size_t sinceReference = 0;
    auto finish = [&](int result) {
        xmlBufferShrink(in, static_cast<unsigned int>(done));
        return result;
    };
    for (;;) {
        size_t left = in->length - done;
        if (left == 0) return finish(static_cast<int>(sinceReference));
        size_t toconv = left < kChunk ? left : kChunk;
        uint64_t need = 4 * uint64_t{toconv};
        if (!ensureRoom(out, need + 1, need) && roomOf(out) < need) return finish(-1);
        Step step = convertInto(handler->output, out, in->content + done, toconv);
        done += step.consumed;
        if (step.result != -2) {
            if (step.result < 0) return finish(step.result);
            return finish(static_cast<int>(sinceReference + static_cast<size_t>(step.result)));
        }

        const xmlChar *at = in->content + done;
        left = in->length - done;
        uint32_t value;
        size_t size;
        size_t written;
        if (left > 0 && readUtf8(at, left, &value, &size) == Utf8::Ok && value > 0) {
            Reference r = encodeReference(handler, out, value, &written);
            if (r == Reference::NoRoom) return finish(-1);
            if (r == Reference::Written) {
                done += size;
                sinceReference = written;
                continue;
            }
        }
        finish(0);
        raiseConversionFailed(kOutputFailed, in->content, in->length);
        // Blank the first byte so that a later call makes progress.
        if (!isStatic(in) && in->length > 0) in->content[0] = ' ';
        return -2;
    }
}

ORVEX_API long xmlByteConsumed(struct _xmlParserCtxt *ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return -1;
    const xmlParserInput *input = ctxt->input;
    const xmlParserInputBuffer *buf = input->inputBuffer;
    if (buf != nullptr && buf->handler != nullptr) {
        // The raw bytes behind the text not yet parsed are found by encoding
        // that text again; they are subtracted from the raw bytes read.
        xmlCharEncodingHandler *handler = buf->handler;
        unsigned long unused = 0;
        const xmlChar *cur = input->cur;
        const xmlChar *end = input->end;
        if (cur != nullptr && end != nullptr && end > cur) {
            if (handler->output == nullptr) return -1;
            unsigned char scratch[32000];
            while (cur < end) {
                size_t left = static_cast<size_t>(end - cur);
                int consumed = left > INT_MAX ? INT_MAX : static_cast<int>(left);
                int given = consumed;
                int written = sizeof(scratch);
                int result = handler->output(scratch, &written, cur, &consumed);
                if (result == -1) return -1;
                if (written < 0 || written > static_cast<int>(sizeof(scratch)) || consumed < 0 ||
                    consumed > given)
                    return -1;
                // No progress: the text cannot be mapped back, so the count is unknown.
                if (consumed == 0 && written == 0) return -1;
                unused += static_cast<unsigned long>(written);
                cur += consumed;
            }
        }
        if (buf->rawConsumed < unused) return -1;
        unsigned long raw = buf->rawConsumed - unused;
        return raw > static_cast<unsigned long>(LONG_MAX) ? -1 : static_cast<long>(raw);
    }
    if (input->base == nullptr || input->cur == nullptr || input->cur < input->base)
        return input->consumedBytes > static_cast<unsigned long>(LONG_MAX)
                   ? -1
                   : static_cast<long>(input->consumedBytes);
    unsigned long offset = static_cast<unsigned long>(input->cur - input->base);
    if (input->consumedBytes > static_cast<unsigned long>(LONG_MAX) - offset) return -1;
    return static_cast<long>(input->consumedBytes + offset);
}

}  // extern "C"
