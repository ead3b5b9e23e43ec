// Tests of input buffers: the same bytes whether they arrive from memory or
// through a callback that hands out a few bytes at a time (with and without
// decoding, sequences split across reads), the end of input staying the
// end, the read sizes asked for, sticky errors, the "no input", "buffer
// full" and "encoder error" cases, pushing, the memory, descriptor and
// stream constructors, standard streams left open, a 100 MB file streamed in
// bounded memory, and allocation failures.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <orvex/buffer.h>
#include <orvex/encoding.h>
#include <orvex/xmlIO.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "io/xmlio_test_util.h"
#include "support/alloc_fail.h"

namespace {

using namespace xmliotest;
using orvex::test::PauseAllocFailures;
using orvex::test::SweepAllocationFailures;
using orvex::test::SweepStep;

// Writes one code point as 1 to 4 bytes: the lead byte holds the topmost bits and each byte after
// it six more. 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, so C3 A9. Surrogates and values above 0x10FFFF
// are not rejected here, so callers have to stay clear of them, as randomText does.
void appendUtf8(std::string &s, uint32_t v) {
    if (v < 0x80) {
        s += static_cast<char>(v);
    } else if (v < 0x800) {
        s += static_cast<char>(0xC0 | (v >> 6));
        s += static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
        s += static_cast<char>(0xE0 | (v >> 12));
        s += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (v & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (v >> 18));
        s += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (v & 0x3F));
    }
}

// Writes one 16-bit unit, or a surrogate pair from 0x10000 up. The flag decides the byte order
// inside a unit; the high surrogate comes first either way. 0x1F600 less 0x10000 is 0xF600, whose
// upper ten bits 0x3D and lower ten bits 0x200 give D83D DE00, or 3D D8 00 DE in little-endian
// bytes.
void appendUtf16(std::string &s, uint32_t v, bool little) {
    auto unit = [&](uint32_t u) {
        char lo = static_cast<char>(u & 0xFF);
        char hi = static_cast<char>(u >> 8);
        s += little ? lo : hi;
        s += little ? hi : lo;
    };
    if (v < 0x10000) {
        unit(v);
    } else {
        // The subtraction leaves at most 20 bits (0x10FFFF becomes 0xFFFFF), so each half fits in
        // ten bits and cannot spill into the 0xD800 or 0xDC00 marker.
        v -= 0x10000;
        unit(0xD800 | (v >> 10));
        unit(0xDC00 | (v & 0x3FF));
    }
}

// A text and its bytes in some encoding.
struct Encoded {
    // The expected content of an input buffer once everything is decoded.
    std::string utf8;
    // The bytes fed to the input buffer, in the encoding under test.
    std::string raw;
};

// Random text in an encoding: characters from every UTF-8 length (only
// Latin-1 for ISO-8859-1), including pairs of UTF-16 surrogates.
Encoded randomText(xmlCharEncoding enc, size_t chars, unsigned seed) {
    // The standard fixes the output of mt19937, and the values are reduced with % instead of a
    // library distribution, so a seed that fails gives the same text on every platform.
    std::mt19937 rng(seed);
    Encoded e;
    for (size_t i = 0; i < chars; i++) {
        uint32_t v;
        switch (rng() % 4) {
        // The four ranges are 0x20 to 0x7E, 0xA0 to 0xFF, 0x800 to 0xC7FF and 0x10000 to 0x10FFFE.
        // The first skips control characters, and the last ends inside the Unicode range.
        case 0: v = 0x20 + rng() % 0x5F; break;
        case 1: v = 0xA0 + rng() % 0x60; break;
        case 2: v = 0x800 + rng() % 0xC000; break;  // stays below the surrogates
        default: v = 0x10000 + rng() % 0xFFFFF; break;
        }
        // Latin-1 has one byte per character, so a value above 0xFF is replaced by a letter from A
        // to Z. This has to happen before either string is appended to, or the two would describe
        // different texts.
        if (enc == XML_CHAR_ENCODING_8859_1 && v > 0xFF) v = 0x41 + rng() % 26;
        appendUtf8(e.utf8, v);
        if (enc == XML_CHAR_ENCODING_UTF16LE || enc == XML_CHAR_ENCODING_UTF16BE)
            appendUtf16(e.raw, v, enc == XML_CHAR_ENCODING_UTF16LE);
        else if (enc == XML_CHAR_ENCODING_8859_1)
            e.raw += static_cast<char>(v);
    }
    // No raw bytes were collected in the loop for these two encodings: input and expected output
    // are the same UTF-8.
    if (enc == XML_CHAR_ENCODING_NONE || enc == XML_CHAR_ENCODING_UTF8) e.raw = e.utf8;
    return e;
}

// Hands out a string 1 to 7 bytes per read, recording each request.
struct Trickle {
    // The state lives in the test's own object, which is passed as the callback context, so it has
    // to outlive the input buffer that reads from it.
    std::string data;
    size_t pos = 0;
    int calls = 0;
    int closes = 0;
    std::vector<int> asked;

    static int read(void *ctx, char *buf, int len) {
        auto *t = static_cast<Trickle *>(ctx);
        t->calls++;
        t->asked.push_back(len);
        // The counter is raised first, so the sizes run 2, 3, 4, 5, 6, 7, 1 and repeat. The odd
        // sizes make reads end in the middle of UTF-16 units and multi-byte sequences.
        size_t n = 1 + static_cast<size_t>(t->calls % 7);
        if (n > static_cast<size_t>(len)) n = static_cast<size_t>(len);
        // Once all data is handed out this makes the count 0, which is how the callback reports
        // the end of input.
        if (n > t->data.size() - t->pos) n = t->data.size() - t->pos;
        std::memcpy(buf, t->data.data() + t->pos, n);
        t->pos += n;
        return static_cast<int>(n);
    }
    // Counts instead of freeing, since the context belongs to the test, which can then check how
    // often it was closed.
    static int close(void *ctx) {
        static_cast<Trickle *>(ctx)->closes++;
        return 0;
    }
};

// One parameter of the suite below; the name becomes the suffix of the test's name, where
// GoogleTest accepts only letters, digits and underscores.
struct EncodingCase {
    xmlCharEncoding enc;
    const char *name;
};

class IOInputEncodings : public ::testing::TestWithParam<EncodingCase> {};

// Decodes each random text twice, from one block of memory and through Trickle, and expects the
// same UTF-8 from both. The memory result is first checked against the independently built
// expected text, so the two paths cannot agree on a wrong answer.
TEST_P(IOInputEncodings, TrickledCallbackGivesTheBytesOfMemory) {
    const xmlCharEncoding enc = GetParam().enc;
    for (unsigned seed = 1; seed <= 4; seed++) {
        Encoded text = randomText(enc, 3000, seed);

        xmlParserInputBufferPtr mem =
            xmlParserInputBufferCreateMem(text.raw.data(), static_cast<int>(text.raw.size()), enc);
        ASSERT_NE(mem, nullptr);
        EXPECT_EQ(drain(mem), text.utf8);

        Trickle t;
        t.data = text.raw;
        xmlParserInputBufferPtr io = xmlParserInputBufferCreateIO(Trickle::read, Trickle::close, &t, enc);
        ASSERT_NE(io, nullptr);
        EXPECT_EQ(drain(io), contentOf(mem)) << "seed " << seed;
        // With a decoder, the raw count must reach the full input size; a smaller count would mean
        // that trailing bytes were left undecoded.
        if (io->handler != nullptr) {
            EXPECT_EQ(io->rawConsumed, text.raw.size());
        }
        EXPECT_EQ(io->error, 0);

        xmlFreeParserInputBuffer(mem);
        xmlFreeParserInputBuffer(io);
        // Checked after the free, because closing is part of freeing the buffer. Exactly one call
        // is expected, even though the end of input was reached earlier.
        EXPECT_EQ(t.closes, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    IOEncodings, IOInputEncodings,
    ::testing::Values(EncodingCase{XML_CHAR_ENCODING_NONE, "none"},
                      EncodingCase{XML_CHAR_ENCODING_UTF8, "utf8"},
                      EncodingCase{XML_CHAR_ENCODING_UTF16LE, "utf16le"},
                      EncodingCase{XML_CHAR_ENCODING_UTF16BE, "utf16be"},
                      EncodingCase{XML_CHAR_ENCODING_8859_1, "latin1"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(IOInput, ReadsAfterTheEndStayAtTheEnd) {
    Trickle t;
    t.data = "<doc>text</doc>";
    xmlParserInputBufferPtr in = xmlParserInputBufferCreateIO(Trickle::read, nullptr, &t,
                                                              XML_CHAR_ENCODING_NONE);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(drain(in), t.data);
    // Trickle would answer 0 again if it were asked, so the return values below could not reveal
    // an extra call. Comparing the call count does.
    int calls = t.calls;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(xmlParserInputBufferGrow(in, 100), 0);
        EXPECT_EQ(xmlParserInputBufferRead(in, 100), 0);
    }
    EXPECT_EQ(t.calls, calls) << "the callback is not asked again after it reported the end";
    EXPECT_EQ(contentOf(in), t.data);
    EXPECT_EQ(in->error, 0);
    xmlFreeParserInputBuffer(in);
}

TEST(IOInput, GrowAsksForAtLeast4000BytesExceptForDetection) {
    struct Case {
        int len;
        int asked;
    };
    // A request for exactly 4 bytes is passed on unchanged, while other values below 4000,
    // including 3, 5, 0 and -7, are raised to 4000. From 4000 up the request is passed on as it
    // is.
    const Case cases[] = {{4, 4},       {10, 4000},  {3, 4000},     {5, 4000},   {0, 4000},
                          {-7, 4000},   {4000, 4000}, {4001, 4001}, {65536, 65536}};
    for (const Case &c : cases) {
        struct Recorder {
            int asked = -1;
            static int read(void *ctx, char *buf, int len) {
                static_cast<Recorder *>(ctx)->asked = len;
                // Hands over at most 10 bytes, so the size asked for and the size delivered differ
                // in each case but the 4-byte one.
                int n = len < 10 ? len : 10;
                std::memset(buf, 'x', static_cast<size_t>(n));
                return n;
            }
        } r;
        xmlParserInputBufferPtr in = xmlParserInputBufferCreateIO(Recorder::read, nullptr, &r,
                                                                  XML_CHAR_ENCODING_NONE);
        ASSERT_NE(in, nullptr);
        int got = xmlParserInputBufferGrow(in, c.len);
        EXPECT_EQ(r.asked, c.asked) << "Grow(" << c.len << ")";
        EXPECT_EQ(got, c.asked < 10 ? c.asked : 10);
        EXPECT_EQ(in->buffer->length, static_cast<unsigned>(got));
        // The capacity has to cover the bytes received plus the whole request: asking for 4000 and
        // getting 10 requires at least 4010.
        EXPECT_GE(in->buffer->capacity, in->buffer->length + static_cast<unsigned>(c.asked));
        xmlFreeParserInputBuffer(in);
    }
}

TEST(IOInput, ReadFailureIsStickyAndNeverLooksLikeTheEnd) {
    struct Failing {
        int calls = 0;
        int result;
        static int read(void *ctx, char *, int) {
            auto *f = static_cast<Failing *>(ctx);
            f->calls++;
            return f->result;
        }
    };
    // A negative result, and a count larger than the room given.
    for (int result : {-1, -42, 4001}) {
        Failing f;
        f.result = result;
        xmlParserInputBufferPtr in =
            xmlParserInputBufferCreateIO(Failing::read, nullptr, &f, XML_CHAR_ENCODING_NONE);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(xmlParserInputBufferGrow(in, 4000), -1) << result;
        EXPECT_NE(in->error, 0);
        EXPECT_EQ(xmlParserInputBufferGrow(in, 4000), -1);
        EXPECT_EQ(xmlParserInputBufferRead(in, 4000), -1);
        EXPECT_EQ(xmlParserInputBufferPush(in, 3, "abc"), -1);
        // The later Grow and Read are answered from the stored error, without asking the callback
        // again.
        EXPECT_EQ(f.calls, 1);
        // Neither the impossible count of 4001 nor the refused push of "abc" may change the
        // length.
        EXPECT_EQ(in->buffer->length, 0u);
        xmlFreeParserInputBuffer(in);
    }
}

TEST(IOInput, NoInputAndFullStaticBufferAreErrors) {
    // Static storage lets the captureless lambdas below use the text, and keeps it alive for the
    // buffer that refers to it without copying.
    static const char text[] = "<a/>";
    struct Case {
        const char *what;
        xmlParserInputBufferPtr (*make)();
        int code;
        const char *message;
        int readResult;
    };
    const Case cases[] = {
        {"no read function", [] { return xmlAllocParserInputBuffer(XML_CHAR_ENCODING_NONE); },
         XML_IO_NO_INPUT, "no input", -1},
        {"static memory",
         [] { return xmlParserInputBufferCreateStatic(text, 4, XML_CHAR_ENCODING_NONE); },
         XML_IO_BUFFER_FULL, "buffer full", 0},
    };
    for (const Case &c : cases) {
        xmlParserInputBufferPtr in = c.make();
        ASSERT_NE(in, nullptr) << c.what;
        // Read comes before Grow because Grow leaves an error in the buffer, and later reads would
        // then fail for that reason. With nothing to read from, the static buffer answers 0 and
        // the bare one -1.
        EXPECT_EQ(xmlParserInputBufferRead(in, 100), c.readResult) << c.what;
        // Created after the Read, so an error found in the log was raised by the Grow below.
        ErrorLog log;
        EXPECT_EQ(xmlParserInputBufferGrow(in, 100), -1) << c.what;
        EXPECT_EQ(in->error, c.code) << c.what;
        const RaisedError *e = log.find(c.code);
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(e->domain, XML_DOMAIN_IO);
        EXPECT_EQ(e->level, XML_LEVEL_ERROR);
        EXPECT_EQ(e->message, c.message);
        xmlFreeParserInputBuffer(in);
    }
}

TEST(IOInput, DecoderErrorIsRecorded) {
    xmlParserInputBufferPtr in = xmlAllocParserInputBuffer(XML_CHAR_ENCODING_UTF16LE);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(in->handler, nullptr);
    ASSERT_NE(in->raw, nullptr);
    ErrorLog log;
    // A high surrogate followed by a character that is not a low one.
    EXPECT_EQ(xmlParserInputBufferPush(in, 4, "\x3D\xD8\x41\x00"), -1);
    EXPECT_EQ(in->error, XML_IO_ENCODER);
    const RaisedError *e = log.find(XML_IO_ENCODER);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message, "encoder error");
    // These two bytes are a valid "a" in UTF-16LE; they are refused because of the error already
    // stored.
    EXPECT_EQ(xmlParserInputBufferPush(in, 2, "a\0"), -1);
    xmlFreeParserInputBuffer(in);
}

TEST(IOInput, PushDecodesWholeSequencesOnly) {
    xmlParserInputBufferPtr in = xmlAllocParserInputBuffer(XML_CHAR_ENCODING_UTF16LE);
    ASSERT_NE(in, nullptr);
    const char pair[] = "\x3D\xD8\x00\xDE";  // U+1F600
    // Single bytes leave first half a unit, then a lone high surrogate, then a pair lacking its
    // last byte. Each push succeeds with 0, since an incomplete sequence is kept for later and is
    // not an error.
    for (int i = 0; i < 3; i++) EXPECT_EQ(xmlParserInputBufferPush(in, 1, pair + i), 0);
    EXPECT_EQ(in->buffer->length, 0u);
    // The last byte completes the pair, and all four raw bytes turn into one character of four
    // UTF-8 bytes.
    EXPECT_EQ(xmlParserInputBufferPush(in, 1, pair + 3), 4);
    EXPECT_EQ(contentOf(in), "\xF0\x9F\x98\x80");
    EXPECT_EQ(in->rawConsumed, 4u);
    xmlFreeParserInputBuffer(in);
}

TEST(IOInput, PushWithoutDecoderAppends) {
    xmlParserInputBufferPtr in = xmlAllocParserInputBuffer(XML_CHAR_ENCODING_NONE);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->handler, nullptr);
    EXPECT_EQ(in->raw, nullptr);
    EXPECT_EQ(in->compressed, -1);
    EXPECT_EQ(xmlParserInputBufferPush(in, 3, "abc"), 3);
    // A length of zero or less is a harmless no-op, while a null pointer with a positive length,
    // or a null buffer, is an error. The content check below shows that none of these calls added
    // anything.
    EXPECT_EQ(xmlParserInputBufferPush(in, 0, "zzz"), 0);
    EXPECT_EQ(xmlParserInputBufferPush(in, -1, "zzz"), 0);
    EXPECT_EQ(xmlParserInputBufferPush(in, 2, "de"), 2);
    EXPECT_EQ(xmlParserInputBufferPush(in, 2, nullptr), -1);
    EXPECT_EQ(xmlParserInputBufferPush(nullptr, 2, "de"), -1);
    EXPECT_EQ(contentOf(in), "abcde");
    // The content stays zero-terminated just past its length.
    EXPECT_EQ(in->buffer->content[in->buffer->length], 0);
    xmlFreeParserInputBuffer(in);
}

TEST(IOInput, MemoryConstructors) {
    static const char text[] = "<doc/>";
    using Ctor = xmlParserInputBufferPtr (*)(const char *, int, int);
    const Ctor ctors[] = {xmlParserInputBufferCreateMem, xmlParserInputBufferCreateStatic};
    for (Ctor make : ctors) {
        EXPECT_EQ(make(nullptr, 5, XML_CHAR_ENCODING_NONE), nullptr);
        EXPECT_EQ(make(text, 0, XML_CHAR_ENCODING_NONE), nullptr);
        EXPECT_EQ(make(text, -1, XML_CHAR_ENCODING_NONE), nullptr);
    }

    xmlParserInputBufferPtr mem = xmlParserInputBufferCreateMem(text, 6, XML_CHAR_ENCODING_NONE);
    ASSERT_NE(mem, nullptr);
    EXPECT_NE(reinterpret_cast<const char *>(mem->buffer->content), text) << "memory is copied";
    EXPECT_EQ(contentOf(mem), "<doc/>");
    // 0 here means the end of input. The static form answers the same call with -1 and a "buffer
    // full" error.
    EXPECT_EQ(xmlParserInputBufferGrow(mem, 100), 0) << "memory does not grow";
    EXPECT_EQ(mem->closeFunc, nullptr);
    xmlFreeParserInputBuffer(mem);

    xmlParserInputBufferPtr view = xmlParserInputBufferCreateStatic(text, 6, XML_CHAR_ENCODING_NONE);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(reinterpret_cast<const char *>(view->buffer->content), text) << "no copy";
    EXPECT_EQ(view->buffer->scheme, XML_ALLOC_STATIC);
    EXPECT_EQ(view->readFunc, nullptr);
    EXPECT_EQ(contentOf(view), "<doc/>");
    xmlFreeParserInputBuffer(view);

    // Bytes in an encoding are decoded at once, in either form.
    for (Ctor make : ctors) {
        // The bytes contain zeros, so the length 4 has to be given explicitly. They are the units
        // 0x0061 and 0x00E9, and the second becomes C3 A9 in UTF-8.
        xmlParserInputBufferPtr in = make("a\0\xE9\0", 4, XML_CHAR_ENCODING_UTF16LE);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(contentOf(in), "a\xC3\xA9");
        xmlFreeParserInputBuffer(in);
    }
}

TEST(IOInput, DescriptorInputIsReadAndClosed) {
    TempDir dir;
    std::string text(10000, 'q');
    std::string path = dir.write("in.xml", text);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    xmlParserInputBufferPtr in = xmlParserInputBufferCreateFd(fd, XML_CHAR_ENCODING_NONE);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(drain(in), text);
    xmlFreeParserInputBuffer(in);
    // Cleared so that the EBADF below comes from this fcntl. Nothing may open a file between the
    // free and this check: the system hands out the lowest unused number, and the descriptor would
    // look open again.
    errno = 0;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor was closed";
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(xmlParserInputBufferCreateFd(-1, XML_CHAR_ENCODING_NONE), nullptr);
}

TEST(IOInput, StreamInputLeavesTheStreamOpen) {
    TempDir dir;
    std::string path = dir.write("in.xml", "<stream/>");
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    xmlParserInputBufferPtr in = xmlParserInputBufferCreateFile(f, XML_CHAR_ENCODING_NONE);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(drain(in), "<stream/>");
    xmlFreeParserInputBuffer(in);
    // 9 is the length of "<stream/>", so the position shows that the whole file was read through
    // this same stream. Closing it remains the caller's job.
    EXPECT_EQ(std::ftell(f), 9) << "the stream is still usable";
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(xmlParserInputBufferCreateFile(nullptr, XML_CHAR_ENCODING_NONE), nullptr);
}

TEST(IOInput, StandardInputIsNeverClosed) {
    // None of the buffers in this test is read from; creating and freeing them is enough to show
    // whether descriptor 0 or stdin gets closed.
    xmlParserInputBufferPtr byFd = xmlParserInputBufferCreateFd(0, XML_CHAR_ENCODING_NONE);
    ASSERT_NE(byFd, nullptr);
    xmlFreeParserInputBuffer(byFd);
    EXPECT_NE(fcntl(0, F_GETFD), -1);

    xmlParserInputBufferPtr byName = xmlParserInputBufferCreateFilename("-", XML_CHAR_ENCODING_NONE);
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->ioContext, stdin);
    xmlFreeParserInputBuffer(byName);
    xmlParserInputBufferPtr byStream = xmlParserInputBufferCreateFile(stdin, XML_CHAR_ENCODING_NONE);
    ASSERT_NE(byStream, nullptr);
    xmlFreeParserInputBuffer(byStream);
    EXPECT_NE(fcntl(0, F_GETFD), -1);
    EXPECT_EQ(fileno(stdin), 0) << "stdin was not closed";
}

// FNV-1a over bytes, to compare 100 MB without keeping a copy.
struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void add(const unsigned char *p, size_t n) {
        for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
    }
};

TEST(IOInput, HundredMegabyteFileStreamsInBoundedMemory) {
    TempDir dir;
    const std::string path = dir.file("big.xml");
    // 104857600 bytes, an exact multiple of the 1 MiB block, so the loop below writes 100 whole
    // blocks and the total read can be compared for equality.
    const size_t kTotal = size_t{100} << 20;
    Fnv written;
    {
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::mt19937 rng(7);
        std::string block(1 << 20, ' ');
        for (size_t done = 0; done < kTotal; done += block.size()) {
            for (char &c : block) c = static_cast<char>('a' + rng() % 26);
            block[rng() % block.size()] = '\n';
            written.add(reinterpret_cast<const unsigned char *>(block.data()), block.size());
            ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
        }
        ASSERT_EQ(std::fclose(f), 0);
    }

    // With and without a decoder in the way (the text is ASCII, so both
    // decode to the same bytes).
    for (xmlCharEncoding enc : {XML_CHAR_ENCODING_NONE, XML_CHAR_ENCODING_8859_1}) {
        xmlParserInputBufferPtr in = xmlParserInputBufferCreateFilename(path.c_str(), enc);
        ASSERT_NE(in, nullptr);
        Fnv read;
        size_t total = 0;
        unsigned int maxCapacity = 0;
        for (;;) {
            int n = xmlParserInputBufferGrow(in, 64 * 1024);
            ASSERT_GE(n, 0);
            if (n == 0) break;
            // Consume everything, as a parser moving on would.
            read.add(in->buffer->content, in->buffer->length);
            // The buffer was emptied in the previous round, so its length is just what this Grow
            // added.
            total += in->buffer->length;
            // Without this the content would pile up to 100 MB, breaking the capacity limit, and
            // earlier bytes would be hashed again in each round.
            xmlBufferShrink(in->buffer, in->buffer->length);
            if (in->buffer->capacity > maxCapacity) maxCapacity = in->buffer->capacity;
            // The undecoded bytes have a buffer of their own when a decoder is set, and it must
            // stay bounded too.
            if (in->raw != nullptr && in->raw->capacity > maxCapacity) maxCapacity = in->raw->capacity;
        }
        EXPECT_EQ(total, kTotal);
        EXPECT_EQ(read.h, written.h);
        // The limit is 1 MiB, 16 times the 64 KiB requested per round and a hundredth of the file.
        EXPECT_LE(maxCapacity, 1u << 20) << "memory stays bounded while streaming";
        xmlFreeParserInputBuffer(in);
    }
}

TEST(IOInput, AllocationFailures) {
    // (The sweep captures the generic error channel, which a structured
    // handler would share: the report is read as text and as last error.)
    for (xmlCharEncoding enc : {XML_CHAR_ENCODING_NONE, XML_CHAR_ENCODING_UTF16LE}) {
        // The three functions create the buffer, judge a failed attempt and free the result. A
        // failure has to give a null buffer and the same message in both encodings, although the
        // UTF-16 case also sets up a decoder and a raw buffer.
        long attempts = SweepAllocationFailures(
            [&] { return xmlAllocParserInputBuffer(enc); },
            [&](xmlParserInputBufferPtr in, const SweepStep &step) {
                return in == nullptr &&
                       xmlGetLastError() != nullptr && xmlGetLastError()->domain == XML_DOMAIN_IO &&
                       step.messages.find("Memory allocation failed : creating input buffer\n") !=
                           std::string::npos;
            },
            [](xmlParserInputBufferPtr in) { xmlFreeParserInputBuffer(in); });
        EXPECT_GT(attempts, 0);
    }

    // Reading and decoding a text through a trickling callback: every
    // failure gives -1 and an error kept in the buffer, never a short text.
    Encoded text = randomText(XML_CHAR_ENCODING_UTF16LE, 5000, 3);
    EXPECT_GT(SweepAllocationFailures(
        [&]() -> std::string {
            // Created inside the attempt, so each run starts again at position 0 of the same text.
            Trickle t;
            t.data = text.raw;
            xmlParserInputBufferPtr in =
                xmlParserInputBufferCreateIO(Trickle::read, nullptr, &t, XML_CHAR_ENCODING_UTF16LE);
            if (in == nullptr) return "<no buffer>";
            std::string result;
            for (;;) {
                int n = xmlParserInputBufferGrow(in, 4000);
                if (n < 0) {
                    // The second string is not among the accepted results below, so a -1 that
                    // leaves no error in the buffer fails the test.
                    result = in->error != 0 ? "<failed>" : "<failed without error>";
                    break;
                }
                // Zero has to mean the end and not "nothing decoded yet". Trickle's first read
                // gives 2 bytes, which may be just the first half of a surrogate pair; a Grow that
                // returned 0 there would end the loop with a short text, which is not accepted.
                if (n == 0) {
                    result = contentOf(in);
                    break;
                }
            }
            // Reached after success and failure alike, so a buffer holding an error is freed in
            // the same way as a good one.
            xmlFreeParserInputBuffer(in);
            return result;
        },
        [&](const std::string &r) { return r == "<no buffer>" || r == "<failed>" || r == text.utf8; }),
              0);
}

}  // namespace
