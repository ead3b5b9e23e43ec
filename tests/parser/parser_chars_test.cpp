// The character reader of the parser context: code points, lengths, lines
// and columns over memory and over chunked callback input in several
// encodings; decoding errors and the Latin-1 fallback; window shrinking;
// encoding switches; copying characters out.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <orvex/encoding.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/xmlIO.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "support/alloc_fail.h"
#include "support/capture_errors.h"

namespace {

// Drives the parser context's character reader directly, without parsing a document, and compares
// each character's value, length, line, column and stream position with expected ones. Ctxt holds
// a parser context for the length of a scope. A test creates an input, pushes it, switches the
// encoding where the bytes need it, and lets readAll step to the end and collect Read records.
// Feeder supplies bytes in small pieces, so that chunked and converted input can be held against a
// plain string. Further tests cover window shrinking and growing, encoding switches, allocation
// failures and writing characters out.
struct Ctxt {
    xmlParserCtxtPtr p = xmlNewParserCtxt();
    // Reading as inside content: a '%' there is an ordinary character.
    Ctxt() {
        if (p != nullptr) p->state = XML_PARSER_CONTENT;
    }
    ~Ctxt() { xmlFreeParserCtxt(p); }
};

// One character as the reader reports it. Line and column are taken before the reader moves past
// it, so the first character is at 1:1.
struct Read {
    int value;
    int len;
    int line;
    int column;
    unsigned long pos;  // position in the decoded stream
    bool operator==(const Read &o) const {
        return value == o.value && len == o.len && line == o.line && column == o.column &&
               pos == o.pos;
    }
};

std::ostream &operator<<(std::ostream &os, const Read &r) {
    return os << "{0x" << std::hex << r.value << std::dec << " len " << r.len << " at " << r.line
              << ":" << r.column << " pos " << r.pos << "}";
}

// Reads every character of the context's input, shrinking the window now
// and then as the parser does.
std::vector<Read> readAll(xmlParserCtxtPtr ctxt, bool shrink = false) {
    std::vector<Read> out;
    for (int guard = 0; guard < 1000000; guard++) {
        xmlParserInputPtr in = ctxt->input;
        int len = -1;
        // Reading can pull in more data and move the window, and it steps over the CR of a CRLF
        // pair, so the input, its bounds and the position are looked at only afterwards. In the
        // crlf case below, the newline is therefore recorded at position 2, not 1.
        int value = xmlCurrentChar(ctxt, &len);
        in = ctxt->input;
        // Length 0 also ends the loop: an incomplete sequence at the end of the input gives it
        // while bytes are still left.
        if (in->cur >= in->end || len == 0) break;
        // consumedBytes counts what shrinking has dropped from the front, so the sum does not
        // change when the window moves.
        unsigned long pos = in->consumedBytes + static_cast<unsigned long>(in->cur - in->base);
        out.push_back({value, len, in->line, in->column, pos});
        xmlNextChar(ctxt);
        if (shrink && (guard % 97) == 0 && in->cur - in->base > 500 && in->end - in->cur < 500)
            xmlParserInputShrink(in);
    }
    return out;
}

// Reads bytes as a zero-terminated string input, so a zero byte inside would end it early. The
// optional outputs are copied out here because the context and its last error are gone on return;
// a missing message becomes an empty string.
std::vector<Read> readString(const std::string &bytes, int *charset = nullptr,
                             std::string *message = nullptr, int *code = nullptr) {
    Ctxt ctxt;
    EXPECT_NE(ctxt.p, nullptr);
    xmlParserInputPtr in =
        xmlNewStringInputStream(ctxt.p, reinterpret_cast<const xmlChar *>(bytes.c_str()));
    EXPECT_GE(inputPush(ctxt.p, in), 0);
    auto reads = readAll(ctxt.p);
    if (charset) *charset = ctxt.p->charset;
    if (message) *message = ctxt.p->lastError.message ? ctxt.p->lastError.message : "";
    if (code) *code = ctxt.p->lastError.code;
    return reads;
}

TEST(ParserChars, ByteSequencesDecodeWithLinesAndColumns) {
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<Read> expected;  // pos is the byte offset
    };
    const Case cases[] = {
        {"crlf", "a\r\nb", {{'a', 1, 1, 1, 0}, {'\n', 1, 1, 2, 2}, {'b', 1, 2, 1, 3}}},
        {"lf", "a\nb", {{'a', 1, 1, 1, 0}, {'\n', 1, 1, 2, 1}, {'b', 1, 2, 1, 2}}},
        {"lone cr reads as lf", "a\rb", {{'a', 1, 1, 1, 0}, {'\n', 1, 1, 2, 1}, {'b', 1, 1, 3, 2}}},
        {"two bytes", "\xC3\xA9x", {{0xE9, 2, 1, 1, 0}, {'x', 1, 1, 2, 2}}},
        {"three bytes", "\xE2\x82\xACx", {{0x20AC, 3, 1, 1, 0}, {'x', 1, 1, 2, 3}}},
        {"four bytes", "\xF0\x9F\x98\x80x", {{0x1F600, 4, 1, 1, 0}, {'x', 1, 1, 2, 4}}},
        {"tab and controls", "\t\x01", {{'\t', 1, 1, 1, 0}, {0x01, 1, 1, 2, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int charset = 0;
        std::string message;
        EXPECT_EQ(readString(c.bytes, &charset, &message), c.expected);
        EXPECT_EQ(charset, XML_CHAR_ENCODING_UTF8);
        EXPECT_EQ(message, "");
    }
}

TEST(ParserChars, DecodingErrorsAndRangeErrors) {
    struct Case {
        const char *name;
        std::string bytes;
        int firstValue;
        int firstLen;
        const char *message;
        int charset;
    };
    // Malformed sequences give their first byte as a character of length 1 and move the context to
    // ISO-8859-1. Well-formed sequences for forbidden code points keep their full length and leave
    // the context in UTF-8: ED A0 80 decodes to 0xD000 + 0x800 = 0xD800, and F4 90 80 80 to
    // 0x100000 + 0x10000 = 0x110000. The truncated tail comes after z and raises nothing.
    const Case cases[] = {
        {"overlong C0 80", std::string("\xC0\x80zz", 4), 0xC0, 1,
         "Input is not proper UTF-8, indicate encoding !\nBytes: 0xC0 0x80 0x7A 0x7A\n",
         XML_CHAR_ENCODING_8859_1},
        {"overlong three bytes", "\xE0\x80\xAFzz", 0xE0, 1,
         "Input is not proper UTF-8, indicate encoding !\nBytes: 0xE0 0x80 0xAF 0x7A\n",
         XML_CHAR_ENCODING_8859_1},
        {"stray continuation", "\x80zzz", 0x80, 1,
         "Input is not proper UTF-8, indicate encoding !\nBytes: 0x80 0x7A 0x7A 0x7A\n",
         XML_CHAR_ENCODING_8859_1},
        {"surrogate", "\xED\xA0\x80z", 0xD800, 3, "Char 0xD800 out of allowed range\n",
         XML_CHAR_ENCODING_UTF8},
        {"FFFE", "\xEF\xBF\xBEz", 0xFFFE, 3, "Char 0xFFFE out of allowed range\n",
         XML_CHAR_ENCODING_UTF8},
        {"above 10FFFF", "\xF4\x90\x80\x80z", 0x110000, 4, "Char 0x110000 out of allowed range\n",
         XML_CHAR_ENCODING_UTF8},
        {"truncated tail", "z\xE2\x82", 'z', 1, "", XML_CHAR_ENCODING_UTF8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int charset = 0, code = 0;
        std::string message;
        auto reads = readString(c.bytes, &charset, &message, &code);
        ASSERT_FALSE(reads.empty());
        EXPECT_EQ(reads[0].value, c.firstValue);
        EXPECT_EQ(reads[0].len, c.firstLen);
        EXPECT_EQ(message, c.message);
        if (*c.message) {
            EXPECT_EQ(code, 9);
        }
        EXPECT_EQ(charset, c.charset);
    }
}

TEST(ParserChars, LatinFallbackReadsEveryLaterByteAlone) {
    int charset = 0;
    // C0 80 is malformed and triggers the fallback, after which C3 A9, a single é in UTF-8, counts
    // as two characters. That makes four reads, the last at column 4.
    auto reads = readString(std::string("\xC0\x80\xC3\xA9", 4), &charset);
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[2].value, 0xC3);
    EXPECT_EQ(reads[3].value, 0xA9);
    EXPECT_EQ(reads[3].column, 4);
}

TEST(ParserChars, BadByteInTheLastThreeYieldsNothingAndNoError) {
    Ctxt ctxt;
    // C3 needs a continuation byte and '(' is none, yet with just two bytes left the reader gives
    // value 0 and length 0, which readAll takes as the end, and does not fall back to Latin-1.
    const char *text = "\xC3(";
    inputPush(ctxt.p, xmlNewStringInputStream(ctxt.p, reinterpret_cast<const xmlChar *>(text)));
    int len = -1;
    EXPECT_EQ(xmlCurrentChar(ctxt.p, &len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(ctxt.p->lastErrorCode, 0);
    EXPECT_EQ(ctxt.p->charset, XML_CHAR_ENCODING_UTF8);
}

TEST(ParserChars, ZeroByteBeforeTheEndIsOutOfRange) {
    Ctxt ctxt;
    static const char bytes[] = {'a', 0, 'b'};
    // The size is passed explicitly because a string input would stop at the zero byte. That byte
    // is reported as an error but still has a length, so readAll goes on to b.
    xmlParserInputBufferPtr buf =
        xmlParserInputBufferCreateStatic(bytes, sizeof(bytes), XML_CHAR_ENCODING_NONE);
    inputPush(ctxt.p, xmlNewIOInputStream(ctxt.p, buf, XML_CHAR_ENCODING_NONE));
    auto reads = readAll(ctxt.p);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[1].value, 0);
    EXPECT_EQ(reads[2].value, 'b');
    EXPECT_STREQ(ctxt.p->lastError.message, "Char 0x0 out of allowed range\n");
}

TEST(ParserChars, StaticMemoryIsNotReadPastItsEnd) {
    // The bytes are not zero-terminated; ASan sees a read past them.
    const size_t n = 7;
    char *bytes = static_cast<char *>(malloc(n));
    std::memcpy(bytes, "ab\r\xC3\xA9\r", 6);
    bytes[6] = '\xE2';
    {
        // The inner scope ends the context before the bytes are freed, since its input was created
        // over them.
        Ctxt ctxt;
        xmlParserInputBufferPtr buf =
            xmlParserInputBufferCreateStatic(bytes, static_cast<int>(n), XML_CHAR_ENCODING_NONE);
        inputPush(ctxt.p, xmlNewIOInputStream(ctxt.p, buf, XML_CHAR_ENCODING_NONE));
        auto reads = readAll(ctxt.p);
        // a, b, newline, é and newline make five; the lone E2 at the end starts a sequence that
        // never completes and gives no character.
        ASSERT_EQ(reads.size(), 5u);
        EXPECT_EQ(reads[4].value, '\n');
    }
    free(bytes);
}

// ---------------------------------------------------------------------------
// Chunked input: the same characters, lines, columns and positions as memory.

// UTF-8 text: ASCII, accented letters, a euro sign, an astral character,
// LF, CRLF and lone CR line ends, long lines. Starts with an XML
// declaration so that the encoding can be detected.
std::string sampleText() {
    std::string s = "<?xml version=\"1.0\"?>\n";
    const char *pieces[] = {"plain ascii text ", "caf\xC3\xA9 ", "\xE2\x82\xAC", " ",
                            "\xF0\x9F\x98\x80", "\r\n", "x\ry", "\n", "<tag attr='v'>", "%p;"};
    // A fixed seed makes the text the same in every run. The index comes from the upper bits, as
    // the low bits of such a generator repeat after a short cycle.
    unsigned seed = 7;
    while (s.size() < 100000) {
        seed = seed * 1103515245 + 12345;
        s += pieces[(seed >> 16) % (sizeof(pieces) / sizeof(pieces[0]))];
    }
    return s;
}

// Converts UTF-8 to UTF-16 in the given byte order.
std::string toUtf16(const std::string &utf8, bool bigEndian) {
    std::string out;
    auto put = [&](unsigned u) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        if (bigEndian) {
            out += hi;
            out += lo;
        } else {
            out += lo;
            out += hi;
        }
    };
    for (size_t i = 0; i < utf8.size();) {
        int len = 0;
        int v = xmlStringCurrentChar(nullptr, reinterpret_cast<const xmlChar *>(utf8.c_str() + i),
                                     &len);
        if (len <= 0) ADD_FAILURE() << "bad sample";
        i += static_cast<size_t>(len);
        // Code points above 0xFFFF become a surrogate pair: 0x1F600 leaves 0xF600, whose upper
        // bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
        if (v >= 0x10000) {
            v -= 0x10000;
            put(0xD800 + (v >> 10));
            put(0xDC00 + (v & 0x3FF));
        } else {
            put(static_cast<unsigned>(v));
        }
    }
    return out;
}

// Input callback source that returns one to seven bytes per call in a repeatable pattern, so
// multi-byte characters, CRLF pairs and surrogate pairs can be split between reads. Once the bytes
// run out n becomes 0, which tells the parser that the input has ended.
struct Feeder {
    std::string bytes;
    size_t at = 0;
    unsigned seed = 1;
    static int read(void *context, char *buffer, int len) {
        auto *f = static_cast<Feeder *>(context);
        f->seed = f->seed * 1664525 + 1013904223;
        int n = 1 + static_cast<int>((f->seed >> 24) % 7);
        if (n > len) n = len;
        size_t left = f->bytes.size() - f->at;
        if (static_cast<size_t>(n) > left) n = static_cast<int>(left);
        std::memcpy(buffer, f->bytes.data() + f->at, static_cast<size_t>(n));
        f->at += static_cast<size_t>(n);
        return n;
    }
};

TEST(ParserChars, ChunkedInputReadsLikeMemoryInEveryEncoding) {
    const std::string text = sampleText();
    std::vector<Read> reference;
    {
        Ctxt ctxt;
        inputPush(ctxt.p,
                  xmlNewStringInputStream(ctxt.p, reinterpret_cast<const xmlChar *>(text.c_str())));
        reference = readAll(ctxt.p);
        ASSERT_GT(reference.size(), 50000u);
        EXPECT_EQ(ctxt.p->lastErrorCode, 0);
    }
    struct Case {
        const char *name;
        std::string bytes;
        unsigned long offset;  // decoded bytes before the text (a kept mark)
    };
    // The three bytes of the UTF-8 mark are skipped but stay in the stream, so positions run 3
    // higher; a UTF-16 mark leaves nothing behind in the decoded stream. Lines and columns are
    // expected to match the reference in each case.
    const Case cases[] = {
        {"UTF-8", text, 0},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + text, 3},
        {"UTF-16LE", toUtf16(text, false), 0},
        {"UTF-16LE with BOM", "\xFF\xFE" + toUtf16(text, false), 0},
        {"UTF-16BE", toUtf16(text, true), 0},
        {"UTF-16BE with BOM", "\xFE\xFF" + toUtf16(text, true), 0},
    };
    for (const Case &c : cases) {
        for (bool shrink : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (shrink ? ", shrinking" : ""));
            // The feeder is declared before the context and so outlives the input that calls back
            // into it.
            Feeder feeder;
            feeder.bytes = c.bytes;
            Ctxt ctxt;
            xmlParserInputBufferPtr buf = xmlParserInputBufferCreateIO(
                Feeder::read, nullptr, &feeder, XML_CHAR_ENCODING_NONE);
            ASSERT_NE(buf, nullptr);
            xmlParserInputPtr in = xmlNewIOInputStream(ctxt.p, buf, XML_CHAR_ENCODING_NONE);
            ASSERT_GE(inputPush(ctxt.p, in), 0);
            // Detection as the parser does it: four bytes, then the switch.
            while (in->end - in->cur < 4 && xmlParserInputGrow(in, 4) > 0) {
            }
            ASSERT_GE(in->end - in->cur, 4);
            xmlCharEncoding enc = xmlDetectCharEncoding(in->cur, 4);
            ASSERT_EQ(xmlSwitchEncoding(ctxt.p, enc), 0);
            auto reads = readAll(ctxt.p, shrink);
            EXPECT_EQ(ctxt.p->lastErrorCode, 0)
                << (ctxt.p->lastError.message ? ctxt.p->lastError.message : "");
            ASSERT_EQ(reads.size(), reference.size());
            // Stops after five differences, because one lost byte would shift the records after it
            // and flood the log.
            size_t mismatches = 0;
            for (size_t i = 0; i < reads.size() && mismatches < 5; i++) {
                Read expected = reference[i];
                expected.pos += c.offset;
                if (!(reads[i] == expected)) {
                    ADD_FAILURE() << "character " << i << ": " << reads[i] << " expected "
                                  << expected;
                    mismatches++;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------

TEST(ParserChars, ShrinkKeepsEightyBytesBeforeThePosition) {
    std::string bytes(2000, 'x');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>('a' + i % 26);
    Ctxt ctxt;
    xmlParserInputBufferPtr buf = xmlParserInputBufferCreateMem(
        bytes.data(), static_cast<int>(bytes.size()), XML_CHAR_ENCODING_NONE);
    xmlParserInputPtr in = xmlNewIOInputStream(ctxt.p, buf, XML_CHAR_ENCODING_NONE);
    inputPush(ctxt.p, in);
    ASSERT_EQ(in->end - in->base, 2000);
    // Moves the position by hand to 1000. Shrinking then drops 1000 - 80 = 920 bytes, and
    // consumedBytes plus the offset in the window, 920 + 80, is still 1000.
    in->cur = in->base + 1000;
    xmlParserInputShrink(in);
    EXPECT_EQ(in->cur - in->base, 80);
    EXPECT_EQ(in->consumedBytes, 920u);
    EXPECT_EQ(in->end - in->cur, 1000);
    EXPECT_EQ(*in->cur, bytes[1000]);
    EXPECT_EQ(in->base[0], bytes[920]);
}

TEST(ParserChars, GrowRefusesMissingPartsAndLeavesMemoryAlone) {
    // -1 stands for an input that cannot grow at all, because it is null or has no buffer; 0 means
    // that nothing was added, here because the six bytes were in the window from the start. The
    // context records no error for either.
    EXPECT_EQ(xmlParserInputGrow(nullptr, 250), -1);
    Ctxt ctxt;
    const char *text = "abc";
    xmlParserInputPtr in =
        xmlNewStringInputStream(ctxt.p, reinterpret_cast<const xmlChar *>(text));
    EXPECT_EQ(xmlParserInputGrow(in, 250), -1);  // no buffer
    xmlFreeInputStream(in);
    static const char mem[] = "static";
    xmlParserInputBufferPtr buf =
        xmlParserInputBufferCreateStatic(mem, 6, XML_CHAR_ENCODING_NONE);
    in = xmlNewIOInputStream(ctxt.p, buf, XML_CHAR_ENCODING_NONE);
    EXPECT_EQ(xmlParserInputGrow(in, 250), 0);
    EXPECT_EQ(in->end - in->cur, 6);
    EXPECT_EQ(ctxt.p->lastErrorCode, 0);
    xmlFreeInputStream(in);
}

TEST(ParserChars, SwitchEncodingByNumber) {
    struct Case {
        xmlCharEncoding enc;
        int result;
        const char *message;  // "" for none
        int code;
    };
    const Case cases[] = {
        {XML_CHAR_ENCODING_ERROR, -1, "encoding unknown\n", 31},
        {XML_CHAR_ENCODING_NONE, 0, "", 0},
        {XML_CHAR_ENCODING_UCS4LE, -1, "encoding not supported USC4 little endian\n", 32},
        {XML_CHAR_ENCODING_UCS4BE, -1, "encoding not supported USC4 big endian\n", 32},
        {XML_CHAR_ENCODING_EBCDIC, -1, "encoding not supported EBCDIC\n", 32},
        {XML_CHAR_ENCODING_UCS2, -1, "encoding not supported UCS2\n", 32},
        {XML_CHAR_ENCODING_SHIFT_JIS, -1, "encoding not supported Shift_JIS\n", 32},
        {XML_CHAR_ENCODING_8859_2, -1, "encoding not supported ISO-8859-2\n", 32},
        {XML_CHAR_ENCODING_ASCII, 0, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.enc));
        // A converter may be available for some of these encodings, and then the switch has no
        // reason to fail, so the case is left out.
        if (c.code == 32 && xmlGetCharEncodingHandler(c.enc) != nullptr) continue;
        Ctxt ctxt;
        orvex::test::CaptureGenericErrors errors;
        const char *text = "<a/>";
        inputPush(ctxt.p,
                  xmlNewStringInputStream(ctxt.p, reinterpret_cast<const xmlChar *>(text)));
        EXPECT_EQ(xmlSwitchEncoding(ctxt.p, c.enc), c.result);
        EXPECT_STREQ(ctxt.p->lastError.message ? ctxt.p->lastError.message : "", c.message);
        EXPECT_EQ(ctxt.p->lastErrorCode, c.code);
        if (c.code != 0) {
            EXPECT_EQ(ctxt.p->isWellFormed, 0);
        }
    }
    EXPECT_EQ(xmlSwitchEncoding(nullptr, XML_CHAR_ENCODING_UTF8), -1);
}

TEST(ParserChars, SwitchToUtf8SkipsTheByteOrderMark) {
    Ctxt ctxt;
    const char *text = "\xEF\xBB\xBF<a/>";
    inputPush(ctxt.p, xmlNewStringInputStream(ctxt.p, reinterpret_cast<const xmlChar *>(text)));
    EXPECT_EQ(xmlSwitchEncoding(ctxt.p, XML_CHAR_ENCODING_UTF8), 0);
    EXPECT_EQ(*ctxt.p->input->cur, '<');
}

TEST(ParserChars, SwitchWithoutInputOrHandler) {
    Ctxt ctxt;
    xmlCharEncodingHandlerPtr utf16 = xmlGetCharEncodingHandler(XML_CHAR_ENCODING_UTF16LE);
    ASSERT_NE(utf16, nullptr);
    EXPECT_EQ(xmlSwitchToEncoding(ctxt.p, nullptr), -1);
    {
        orvex::test::CaptureGenericErrors errors;
        EXPECT_EQ(xmlSwitchToEncoding(ctxt.p, utf16), -1);
        EXPECT_STREQ(ctxt.p->lastError.message, "xmlSwitchToEncoding : no input\n");
    }
    EXPECT_EQ(xmlSwitchInputEncoding(ctxt.p, nullptr, utf16), -1);
    // A string input is UTF-8 already: nothing to convert.
    const char *text = "<a/>";
    xmlParserInputPtr in =
        xmlNewStringInputStream(ctxt.p, reinterpret_cast<const xmlChar *>(text));
    EXPECT_EQ(xmlSwitchInputEncoding(ctxt.p, in, utf16), 0);
    EXPECT_EQ(in->cur, reinterpret_cast<const xmlChar *>(text));
    xmlFreeInputStream(in);
}

TEST(ParserChars, SwitchDecodesTheFirstLineThenTheRestOnGrowth) {
    // UTF-16LE in static memory: after the switch only the first line is
    // decoded; growing decodes the rest although the memory cannot be read
    // again.
    std::string text = "<?xml version=\"1.0\"?>\n";
    text += std::string(400, 'z');
    std::string bytes = toUtf16(text, false);
    Ctxt ctxt;
    xmlParserInputBufferPtr buf = xmlParserInputBufferCreateStatic(
        bytes.data(), static_cast<int>(bytes.size()), XML_CHAR_ENCODING_NONE);
    inputPush(ctxt.p, xmlNewIOInputStream(ctxt.p, buf, XML_CHAR_ENCODING_NONE));
    ASSERT_EQ(xmlSwitchEncoding(ctxt.p, XML_CHAR_ENCODING_UTF16LE), 0);
    // The text is 22 + 400 = 422 ASCII characters, so a full decode would leave 422 bytes in the
    // window; fewer shows that the rest is still waiting.
    EXPECT_LT(ctxt.p->input->end - ctxt.p->input->cur, static_cast<long>(text.size()));
    auto reads = readAll(ctxt.p);
    EXPECT_EQ(reads.size(), text.size());
}

TEST(ParserChars, SwitchAndReadSurviveAllocationFailures) {
    // Every allocation of creating a context, switching a UTF-16 input and
    // reading it through may fail: nothing leaks, nothing crashes, and a
    // run without failures reads the whole text.
    std::string text = "<?xml version=\"1.0\"?>\n";
    for (int i = 0; i < 300; i++) text += "caf\xC3\xA9 \xE2\x82\xAC\r\n";
    const std::string bytes = "\xFF\xFE" + toUtf16(text, false);
    size_t expected = 0;
    // Counts the bytes that start a character and leaves out the CR of each CRLF pair, which reads
    // as one newline. Each of the 300 lines gives 7 characters for its 11 bytes, so expected is 22
    // + 300 * 7 = 2122.
    for (size_t i = 0; i < text.size(); i++)
        if ((text[i] & 0xC0) != 0x80 && !(text[i] == '\r' && text[i + 1] == '\n')) expected++;
    auto run = [&]() -> long {
        Ctxt ctxt;
        if (ctxt.p == nullptr) return -1;
        Feeder feeder;
        feeder.bytes = bytes;
        xmlParserInputBufferPtr buf =
            xmlParserInputBufferCreateIO(Feeder::read, nullptr, &feeder, XML_CHAR_ENCODING_NONE);
        if (buf == nullptr) return -1;
        xmlParserInputPtr in = xmlNewIOInputStream(ctxt.p, buf, XML_CHAR_ENCODING_NONE);
        if (in == nullptr) {
            // The buffer belongs to the input only once the input exists, so here it has to be
            // freed by hand.
            xmlFreeParserInputBuffer(buf);
            return -1;
        }
        if (inputPush(ctxt.p, in) < 0) return -1;
        while (in->end - in->cur < 4 && xmlParserInputGrow(in, 4) > 0) {
        }
        if (xmlSwitchEncoding(ctxt.p, XML_CHAR_ENCODING_UTF16LE) < 0) return -1;
        return static_cast<long>(readAll(ctxt.p, true).size());
    };
    EXPECT_EQ(run(), static_cast<long>(expected));
    // The callback accepts whatever run returns, as a failed allocation may end it with -1 or with
    // fewer characters.
    long attempts = orvex::test::SweepAllocationFailures(run, [](long) { return true; });
    EXPECT_GT(attempts, 3);
}

TEST(ParserChars, StringCurrentChar) {
    int len = -1;
    EXPECT_EQ(xmlStringCurrentChar(nullptr, reinterpret_cast<const xmlChar *>("\xE2\x82\xAC"), &len),
              0x20AC);
    EXPECT_EQ(len, 3);
    // Without a context, malformed bytes give value 0 and length 0. With one, below, the same lead
    // byte is reported as an error and returned as a character of length 1.
    EXPECT_EQ(xmlStringCurrentChar(nullptr, reinterpret_cast<const xmlChar *>("\xC0\x80"), &len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(xmlStringCurrentChar(nullptr, nullptr, &len), 0);

    Ctxt ctxt;
    const char *text = "long enough input";
    inputPush(ctxt.p, xmlNewStringInputStream(ctxt.p, reinterpret_cast<const xmlChar *>(text)));
    orvex::test::CaptureGenericErrors errors;
    EXPECT_EQ(xmlStringCurrentChar(ctxt.p, reinterpret_cast<const xmlChar *>("\xC0\x80zz"), &len),
              0xC0);
    EXPECT_EQ(len, 1);
    // The bytes shown are those of the string passed in, not of the context's own input.
    EXPECT_STREQ(ctxt.p->lastError.message,
                 "Input is not proper UTF-8, indicate encoding !\nBytes: 0xC0 0x80 0x7A 0x7A\n");
    // Reading a string does not change how the input is read.
    EXPECT_EQ(ctxt.p->charset, XML_CHAR_ENCODING_UTF8);
}

TEST(ParserChars, CopyCharWritesUtf8AndRoundTrips) {
    // The values sit on both sides of each length change: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFD
    // and 0x10000, up to the last code point.
    const int values[] = {0x41, 0x7F, 0x80, 0x7FF, 0x800, 0x20AC, 0xFFFD, 0x10000, 0x1F600,
                          0x10FFFF};
    for (int v : values) {
        SCOPED_TRACE(v);
        // Zeroed so that the written bytes, four at most, are followed by a terminator when they
        // are read back as a string.
        xmlChar out[8] = {};
        int n = xmlCopyChar(0, out, v);
        EXPECT_EQ(n, v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4);
        int len = 0;
        EXPECT_EQ(xmlStringCurrentChar(nullptr, out, &len), v);
        EXPECT_EQ(len, n);
        EXPECT_EQ(xmlCopyCharMultiByte(out, v), n);
    }
    EXPECT_EQ(xmlCopyCharMultiByte(nullptr, 0x41), 0);
}

TEST(ParserChars, CopyCharOutOfBound) {
    orvex::test::CaptureGenericErrors errors;
    // Filled with ones so that a write to the first byte would show; a refused value has to return
    // 0 and leave that byte alone.
    xmlChar out[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // Clears any error left from before, since without a context the error is looked up globally
    // and must come from this call.
    xmlResetLastError();
    EXPECT_EQ(xmlCopyChar(0, out, 0x110000), 0);
    EXPECT_EQ(out[0], 1);
    xmlErrorPtr err = xmlGetLastError();
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->message, "Internal error, xmlCopyCharMultiByte 0x110000 out of bound\n");
    EXPECT_EQ(err->code, 9);
    EXPECT_EQ(err->level, XML_LEVEL_FATAL);
}

}  // namespace
