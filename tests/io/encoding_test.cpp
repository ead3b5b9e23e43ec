// Tests of the encoding module: detection from the first bytes, the name and
// number tables, the registry and its size limit, aliases (add, replace,
// delete, lookups that cannot loop, locale-independent folding), every
// built-in converter on valid input, on input split at every byte position
// and on invalid input, the buffer drivers with their messages and
// character-reference fallback, xmlByteConsumed, a differential run of the
// UTF-16 and ISO-8859-1 converters against glibc iconv over random input,
// and allocation failures at every allocation of the registry operations.

#include <gtest/gtest.h>

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <clocale>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <orvex/buffer.h>
#include <orvex/encoding.h>
#include <orvex/globals.h>
#include <orvex/parser.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "support/alloc_fail.h"
#include "support/capture_errors.h"

namespace {

using orvex::test::CaptureGenericErrors;
using orvex::test::PauseAllocFailures;
using orvex::test::SweepAllocationFailures;
using orvex::test::SweepStep;

using Converter = int (*)(unsigned char *, int *, const unsigned char *, int *);

// Bytes go through unsigned char because plain char may be signed: 0xC3 would then be negative,
// and shifting it by 4 would index before the digits array. "\xC3\xA9" gives "C3 A9", and an empty
// string gives an empty result without a separator.
std::string hex(const std::string &s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// Byte strings are compared and printed in hexadecimal.
#define EXPECT_BYTES(actual, expected) EXPECT_EQ(hex(actual), hex(expected))

// Hands out the string's own storage without copying, so the pointer lasts as long as the string.
// A temporary works as a direct call argument, since it lives until that call has ended. Zero
// bytes inside are kept, which is why callers pass the length separately.
const unsigned char *U(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

// UTF-8 of a code point, for building expectations (lone surrogates too).
std::string utf8(uint32_t v) {
    // The branches follow the four UTF-8 lengths. 0x20AC takes the third one: 0x20AC >> 12 is 2,
    // giving E2; the middle six bits are 2, giving 82; the low six are 2C, giving AC. Surrogates
    // such as 0xDC00 take the same branch, as ED B0 80.
    std::string s;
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
        // For 0x1F600 the top three bits are 0, so the lead is F0, and the three groups of six
        // bits, 1F, 18 and 00, become 9F, 98 and 80. That is the value of kEmoji.
        s += static_cast<char>(0xF0 | (v >> 18));
        s += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (v & 0x3F));
    }
    return s;
}

// UTF-16 units as bytes in the given order.
std::string units(std::initializer_list<uint32_t> list, bool bigEndian) {
    // Values must already be 16-bit units: both halves are cut to a byte, so a supplementary code
    // point has to be given as its two surrogates. 0x20AC becomes AC 20 in little-endian order and
    // 20 AC in big-endian order.
    std::string s;
    for (uint32_t u : list) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        if (bigEndian) s += hi, s += lo;
        else s += lo, s += hi;
    }
    return s;
}

// Checks the structure alone: lead bytes, their lengths and the continuation bytes. Overlong forms
// and encoded surrogates pass, which stream() relies on no further than to see that a decoder call
// did not end inside a character. An empty string counts as whole.
bool isWholeUtf8(const std::string &s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        // A continuation byte also falls under "below 0xE0" and gets length 2 here, so the next
        // line has to refuse 0x80 to 0xBF before that length is used.
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (c >= 0x80 && c < 0xC0) return false;
        // Catches a character cut at the end before the loop below reads its missing bytes.
        // "\xE2\x82" needs 3 bytes at position 0 but has 2, so it is not whole.
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// What one converter call gave back. The three values are checked separately because a failing
// call still has to report how much it wrote and consumed before the bad character.
struct Converted {
    int result;
    std::string out;  // the bytes reported written
    int consumed;
};

// One converter call. Input and output live in blocks of exactly their size,
// so that AddressSanitizer sees any access past either.
Converted convert(Converter fn, const std::string &in, int room) {
    // An empty input still gets a block of one byte, so the converter receives a pointer that is
    // not null. A null input means something else to the encoders, a flush, which FlushCalls
    // covers.
    std::unique_ptr<unsigned char[]> input(new unsigned char[in.size() + (in.empty() ? 1 : 0)]);
    std::memcpy(input.get(), in.data(), in.size());
    std::unique_ptr<unsigned char[]> output(new unsigned char[room > 0 ? room : 1]);
    // Both lengths work in two directions: before the call they hold the room and the available
    // input, afterwards the bytes written and the bytes consumed. They therefore have to be fresh
    // variables for each call.
    int outlen = room;
    int inlen = static_cast<int>(in.size());
    int result = fn(output.get(), &outlen, input.get(), &inlen);
    Converted c{result, {}, inlen};
    // The count is checked against the room before it is used to read the block. A converter that
    // reports a wrong count then shows up as a readable mismatch in the output instead of an
    // overread in this helper.
    if (outlen >= 0 && outlen <= room) c.out.assign(reinterpret_cast<char *>(output.get()), outlen);
    else c.out = "<bad outlen " + std::to_string(outlen) + ">";
    return c;
}

// Four output bytes per input byte exceed the largest growth met here: a two-byte character
// becomes at most seven bytes as a reference such as "&#2047;". The extra 16 keep short inputs
// above the six bytes of room that some decoders ask for, so "A" gets 20.
int ample(const std::string &in) { return static_cast<int>(in.size()) * 4 + 16; }

// Uses EXPECT because an ASSERT macro cannot leave a function that returns a value. An unknown
// name is reported and null is returned, so callers that read through the result, such as
// decoderOf and encoderOf, need a name that is registered.
xmlCharEncodingHandler *handler(const char *name) {
    xmlCharEncodingHandler *h = xmlFindCharEncodingHandler(name);
    EXPECT_NE(h, nullptr) << name;
    return h;
}

// The result may be null for a handler that works in one direction, as HTML has no decoder. Code
// that collects converters has to test for that before calling.
Converter decoderOf(const char *name) { return handler(name)->input; }
Converter encoderOf(const char *name) { return handler(name)->output; }

// Copies the message, so the text survives a later reset of the error. No error and an error
// without text both give "", which lets a table use an empty string for "nothing was reported".
std::string lastMessage() {
    xmlError *e = xmlGetLastError();
    return e != nullptr && e->message != nullptr ? e->message : "";
}

// Code 0 stands for "no error recorded". Tests that expect a certain code twice reset the error in
// between, as a code left from an earlier call would look the same.
int lastCode() {
    xmlError *e = xmlGetLastError();
    return e != nullptr ? e->code : 0;
}

// Puts the registry and the alias table back to their start-up state and
// captures the reports that the tests provoke.
class Encoding : public ::testing::Test {
protected:
    // The cleanup drops the aliases along with the handlers, and the following init restores the
    // built-in ones, so the next test can count on eight handlers and an empty alias table.
    // Handler pointers obtained in one test must not be kept beyond it. The error is reset because
    // several tests expect none at all.
    void TearDown() override {
        xmlCleanupCharEncodingHandlers();
        xmlInitCharEncodingHandlers();
        xmlResetLastError();
    }
    // As a member it exists before the test body starts and still exists during TearDown, so
    // reports from both are captured.
    CaptureGenericErrors errors_;
};

// ---------------------------------------------------------------------------
// Detection and names

TEST_F(Encoding, DetectsByteOrderMarksAndFirstBytes) {
    struct Case {
        std::string bytes;
        int len;  // -1: the size of bytes
        xmlCharEncoding expected;
    };
    // Patterns with zero bytes are built with an explicit length, as a plain literal would end at
    // the first zero: "\x3C\x00\x3F\x00" would shrink to one byte and test something else. A new
    // row with a zero byte needs the same form.
    const Case cases[] = {
        {std::string("\x00\x00\x00\x3C", 4), -1, XML_CHAR_ENCODING_UCS4BE},
        {std::string("\x3C\x00\x00\x00", 4), -1, XML_CHAR_ENCODING_UCS4LE},
        {std::string("\x00\x00\x3C\x00", 4), -1, XML_CHAR_ENCODING_UCS4_2143},
        {std::string("\x00\x3C\x00\x00", 4), -1, XML_CHAR_ENCODING_UCS4_3412},
        {"\x4C\x6F\xA7\x94", -1, XML_CHAR_ENCODING_EBCDIC},
        {"\x3C\x3F\x78\x6D", -1, XML_CHAR_ENCODING_UTF8},
        {std::string("\x3C\x00\x3F\x00", 4), -1, XML_CHAR_ENCODING_UTF16LE},
        {std::string("\x00\x3C\x00\x3F", 4), -1, XML_CHAR_ENCODING_UTF16BE},
        {"\xEF\xBB\xBF\x3C", -1, XML_CHAR_ENCODING_UTF8},
        {"\xEF\xBB\xBF", -1, XML_CHAR_ENCODING_UTF8},
        {"\xEF\xBB\xBE", -1, XML_CHAR_ENCODING_NONE},
        {"\xEF\xBB", -1, XML_CHAR_ENCODING_NONE},
        {"\xFE\xFF", -1, XML_CHAR_ENCODING_UTF16BE},
        {"\xFF\xFE", -1, XML_CHAR_ENCODING_UTF16LE},
        {std::string("\xFF\xFE\x3C\x00", 4), -1, XML_CHAR_ENCODING_UTF16LE},
        {std::string("\xFE\xFF\x00\x3C", 4), -1, XML_CHAR_ENCODING_UTF16BE},
        {"\xFF", -1, XML_CHAR_ENCODING_NONE},
        {"", -1, XML_CHAR_ENCODING_NONE},
        // A four-byte pattern needs all four bytes.
        {"\x3C\x3F\x78", -1, XML_CHAR_ENCODING_NONE},
        {"\x3C\x3F\x78\x6D", 3, XML_CHAR_ENCODING_NONE},
        {std::string("\x00\x00\x00\x3C", 4), 3, XML_CHAR_ENCODING_NONE},
        // Other starts with 00, 3C or 4C give nothing.
        {"\x3C\x61\x3E\x3C", -1, XML_CHAR_ENCODING_NONE},
        {"\x4C\x6F\xA7\x95", -1, XML_CHAR_ENCODING_NONE},
        {std::string("\x00\x00\xFE\xFF", 4), -1, XML_CHAR_ENCODING_NONE},
        {"\x3C\x3F\x78\x6D", -5, XML_CHAR_ENCODING_NONE},
        {"abcd", -1, XML_CHAR_ENCODING_NONE},
    };
    for (const Case &c : cases) {
        // Just -1 is replaced by the real size. Any other value goes through unchanged, so the row
        // with -5 does test a negative length, and the rows with 3 present a shorter prefix of
        // four bytes that would match.
        int len = c.len == -1 ? static_cast<int>(c.bytes.size()) : c.len;
        EXPECT_EQ(xmlDetectCharEncoding(U(c.bytes), len), c.expected) << hex(c.bytes) << " len " << len;
    }
    EXPECT_EQ(xmlDetectCharEncoding(nullptr, 4), XML_CHAR_ENCODING_NONE);
}

TEST_F(Encoding, ParsesNamesToNumbers) {
    struct Case {
        const char *name;
        int expected;
    };
    // Three kinds of result are told apart: a positive number for a known name, -1 for an unknown
    // one and 0 for an empty or null one. Case is ignored, but spelling is not: "SHIFT_JIS" is
    // known and "SHIFT-JIS" is not, and the blank at the end of "UTF-8 " is not trimmed.
    const Case cases[] = {
        {"UTF-8", 1}, {"utf-8", 1}, {"UTF8", 1}, {"Utf8", 1},
        {"UTF-16", 2}, {"utf16", 2},
        {"ISO-10646-UCS-2", 9}, {"UCS-2", 9}, {"ucs2", 9},
        {"ISO-10646-UCS-4", 4}, {"UCS-4", 4}, {"UCS4", 4},
        {"ISO-8859-1", 10}, {"ISO-LATIN-1", 10}, {"iso latin 1", 10}, {"ISO-Latin-1", 10},
        {"ISO-8859-2", 11}, {"ISO-LATIN-2", 11}, {"ISO LATIN 2", 11},
        {"ISO-8859-3", 12}, {"ISO-8859-4", 13}, {"ISO-8859-5", 14}, {"ISO-8859-6", 15},
        {"ISO-8859-7", 16}, {"ISO-8859-8", 17}, {"iso-8859-9", 18},
        {"ISO-2022-JP", 19}, {"SHIFT_JIS", 20}, {"shift_jis", 20}, {"EUC-JP", 21},
        // Names the table does not hold.
        {"latin1", -1}, {"ISO-LATIN-3", -1}, {"SHIFT-JIS", -1}, {"Shift-JIS", -1},
        {"UTF-16LE", -1}, {"US-ASCII", -1}, {"ASCII", -1}, {"EBCDIC", -1}, {"UTF-8 ", -1},
        {"", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(xmlParseCharEncoding(c.name), c.expected) << c.name;
    EXPECT_EQ(xmlParseCharEncoding(nullptr), 0);
}

TEST_F(Encoding, NamesEveryNumber) {
    const char *const expected[] = {
        nullptr,            // -1
        nullptr,            // 0
        "UTF-8",            // 1
        "UTF-16",           "UTF-16",
        "ISO-10646-UCS-4",  "ISO-10646-UCS-4",
        "EBCDIC",
        "ISO-10646-UCS-4",  "ISO-10646-UCS-4",
        "ISO-10646-UCS-2",
        "ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5",
        "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-9",
        "ISO-2022-JP", "Shift-JIS", "EUC-JP",
        nullptr,            // 22, pure ASCII
        nullptr,            // 23, beyond the table
    };
    // The table starts at -1, so the entry for a number sits one place further: number 9 reads
    // expected[10], "ISO-10646-UCS-2". The 25 entries cover -1 to 23, and a change of either loop
    // bound needs a matching entry.
    for (int enc = -1; enc <= 23; enc++) {
        const char *name = xmlGetCharEncodingName(static_cast<xmlCharEncoding>(enc));
        const char *want = expected[enc + 1];
        if (want == nullptr) EXPECT_EQ(name, nullptr) << enc;
        else EXPECT_STREQ(name, want) << enc;
    }
    // Canonical names parse back to a number of the same family, except the
    // one the name table spells differently.
    for (int enc = 1; enc <= 21; enc++) {
        const char *name = xmlGetCharEncodingName(static_cast<xmlCharEncoding>(enc));
        int back = xmlParseCharEncoding(name);
        // Names are compared rather than numbers because several numbers share a name. Number 3 is
        // named "UTF-16", which parses to 2, and 2 is again named "UTF-16". Shift-JIS and EBCDIC
        // are taken out since the parser does not know the spellings the name table returns.
        if (enc == XML_CHAR_ENCODING_SHIFT_JIS || enc == XML_CHAR_ENCODING_EBCDIC) EXPECT_EQ(back, -1) << name;
        else EXPECT_EQ(xmlGetCharEncodingName(static_cast<xmlCharEncoding>(back)), std::string(name));
    }
}

// ---------------------------------------------------------------------------
// The registry

TEST_F(Encoding, FindsBuiltInHandlersByName) {
    struct Case {
        const char *lookup;
        const char *found;  // nullptr: none
    };
    // "ASCII" and "us-ascii" find two separate records, each under its own name, while "UTF8" and
    // "iso latin 1" are led to the canonical name. "ISO-8859-2" has a number and a name, yet no
    // handler is built in for it, so the lookup gives null.
    const Case cases[] = {
        {"UTF-8", "UTF-8"},           {"utf-8", "UTF-8"},           {"UTF8", "UTF-8"},
        {"UTF-16LE", "UTF-16LE"},     {"utf-16be", "UTF-16BE"},     {"UTF-16", "UTF-16"},
        {"utf16", "UTF-16"},          {"ISO-8859-1", "ISO-8859-1"}, {"ISO-Latin-1", "ISO-8859-1"},
        {"iso latin 1", "ISO-8859-1"}, {"ASCII", "ASCII"},          {"us-ascii", "US-ASCII"},
        {"html", "HTML"},
        {"ISO-8859-2", nullptr},      {"UCS-2", nullptr},           {"UCS4", nullptr},
        {"latin1", nullptr},          {"EBCDIC", nullptr},          {"", nullptr},
    };
    for (const Case &c : cases) {
        xmlCharEncodingHandler *h = xmlFindCharEncodingHandler(c.lookup);
        if (c.found == nullptr) {
            EXPECT_EQ(h, nullptr) << c.lookup;
        } else {
            // ASSERT is needed here, since the next line reads the name through the pointer.
            ASSERT_NE(h, nullptr) << c.lookup;
            EXPECT_STREQ(h->name, c.found) << c.lookup;
        }
    }
    EXPECT_EQ(xmlFindCharEncodingHandler(nullptr), nullptr);
    // The same record every time: handlers are shared.
    EXPECT_EQ(xmlFindCharEncodingHandler("utf-16le"), xmlFindCharEncodingHandler("UTF-16LE"));
    // HTML is the built-in with an encoder and no decoder. Other tests use it for exactly that, to
    // see what the input drivers do with a handler that cannot decode.
    EXPECT_EQ(handler("HTML")->input, nullptr);
    EXPECT_NE(handler("HTML")->output, nullptr);
}

int dummyConverter(unsigned char *, int *outlen, const unsigned char *, int *inlen) {
    *outlen = 0;
    *inlen = 0;
    // Reports success with nothing read or written. The registry tests compare its address and the
    // handler pointers, so its result matters little.
    return 0;
}

TEST_F(Encoding, FindsHandlersByNumber) {
    EXPECT_EQ(xmlGetCharEncodingHandler(XML_CHAR_ENCODING_UTF16LE), xmlFindCharEncodingHandler("UTF-16LE"));
    EXPECT_EQ(xmlGetCharEncodingHandler(XML_CHAR_ENCODING_UTF16BE), xmlFindCharEncodingHandler("UTF-16BE"));
    EXPECT_EQ(xmlGetCharEncodingHandler(XML_CHAR_ENCODING_8859_1), xmlFindCharEncodingHandler("ISO-8859-1"));
    // The numbers 2, 3 and 10 are left out because the three lines above expect handlers for them.
    // Number 1 is in the list: asking for UTF-8 by number gives null although the lookup by name
    // finds a record.
    for (int enc : {-1, 0, 1, 4, 5, 6, 7, 8, 9, 11, 12, 18, 19, 20, 21, 22, 23, 99})
        EXPECT_EQ(xmlGetCharEncodingHandler(static_cast<xmlCharEncoding>(enc)), nullptr) << enc;

    // Registered handlers are found through each number's names, in order.
    struct Case {
        const char *registered;
        // One registered name can serve several numbers: a handler called "UCS4" answers for both
        // byte orders, 4 and 5.
        std::vector<int> numbers;
    };
    const Case cases[] = {
        {"UCS4", {4, 5}},          {"ebcdic", {6}},     {"UCS-2", {9}},
        {"ISO-8859-2", {11}},      {"iso-8859-9", {18}}, {"ISO-2022-JP", {19}},
        {"Shift_JIS", {20}},       {"EUC-JP", {21}},
    };
    for (const Case &c : cases) {
        // The handlers are not removed between rows. The checks after the loop depend on that:
        // "UCS4" must still be registered for the precedence check, and "UCS-2" for the lookups by
        // spelling.
        xmlCharEncodingHandler *h = xmlNewCharEncodingHandler(c.registered, dummyConverter, dummyConverter);
        ASSERT_NE(h, nullptr);
        for (int enc : c.numbers)
            EXPECT_EQ(xmlGetCharEncodingHandler(static_cast<xmlCharEncoding>(enc)), h) << c.registered;
    }
    // The first name of the list wins over a later one.
    xmlCharEncodingHandler *first = xmlNewCharEncodingHandler("ISO-10646-UCS-4", dummyConverter, nullptr);
    // "UCS4" was registered earlier and still answers for this number until now. The new handler
    // replaces it as the answer, which shows that the order of the name list decides and not the
    // order of registration.
    EXPECT_EQ(xmlGetCharEncodingHandler(XML_CHAR_ENCODING_UCS4LE), first);
    EXPECT_EQ(xmlGetCharEncodingHandler(XML_CHAR_ENCODING_UCS4BE), first);
    // UCS-4 in the unusual orders has no handler whatever is registered.
    EXPECT_EQ(xmlGetCharEncodingHandler(XML_CHAR_ENCODING_UCS4_2143), nullptr);
    EXPECT_EQ(xmlGetCharEncodingHandler(XML_CHAR_ENCODING_UCS4_3412), nullptr);
    // By name, other spellings reach only the canonical name, which has no
    // handler here.
    EXPECT_STREQ(xmlFindCharEncodingHandler("ucs-2")->name, "UCS-2");
    // "ucs2" has no record of its own, so the lookup goes on to the canonical name
    // "ISO-10646-UCS-2". Just "UCS-2" was registered, so that fails as well. Registering one
    // spelling does not make the others work.
    EXPECT_EQ(xmlFindCharEncodingHandler("ucs2"), nullptr);
    EXPECT_EQ(xmlFindCharEncodingHandler("ISO-10646-UCS-2"), nullptr);
}

TEST_F(Encoding, NewHandlersAreNamedUpperCasedThroughAliases) {
    xmlCharEncodingHandler *h = xmlNewCharEncodingHandler("x-Mine", dummyConverter, nullptr);
    ASSERT_NE(h, nullptr);
    // The name is folded to upper case when the handler is created, and a lookup folds its
    // argument too, so "X-mine" below finds the same record.
    EXPECT_STREQ(h->name, "X-MINE");
    EXPECT_EQ(h->input, dummyConverter);
    EXPECT_EQ(h->output, nullptr);
    EXPECT_EQ(xmlFindCharEncodingHandler("X-mine"), h);

    // The alias has to exist before the registration, because the name is resolved while the
    // handler is created. The first argument is the real name and the second the alias, so
    // registering "X-OTHER" yields a handler called "X-TARGET", with the target upper-cased too.
    ASSERT_EQ(xmlAddEncodingAlias("x-target", "x-other"), 0);
    xmlCharEncodingHandler *aliased = xmlNewCharEncodingHandler("X-OTHER", dummyConverter, nullptr);
    ASSERT_NE(aliased, nullptr);
    EXPECT_STREQ(aliased->name, "X-TARGET");

    // Handler names keep 499 bytes.
    std::string longName(600, 'n');
    // 600 letters are given and 499 are expected back, upper-cased. The call succeeds all the
    // same: a long name is shortened, not refused.
    xmlCharEncodingHandler *cut = xmlNewCharEncodingHandler(longName.c_str(), dummyConverter, nullptr);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(std::string(cut->name), std::string(499, 'N'));

    EXPECT_EQ(xmlNewCharEncodingHandler(nullptr, dummyConverter, nullptr), nullptr);
    EXPECT_EQ(lastCode(), 6000);
    EXPECT_EQ(lastMessage(), "xmlNewCharEncodingHandler : no name !\n");
    EXPECT_EQ(xmlGetLastError()->domain, XML_DOMAIN_ENCODING);
    EXPECT_EQ(xmlGetLastError()->level, XML_LEVEL_FATAL);
}

TEST_F(Encoding, RegistryHoldsFiftyHandlers) {
    // Eight built-in handlers leave room for 42.
    std::vector<xmlCharEncodingHandler *> added;
    // The eight are UTF-8, UTF-16LE, UTF-16BE, UTF-16, ISO-8859-1, ASCII, US-ASCII and HTML. A
    // further built-in handler would make the last registration in this loop fail, so the 8 has to
    // follow the built-in set.
    for (int i = 0; i < MAX_ENCODING_HANDLERS - 8; i++) {
        std::string name = "X-ENC-" + std::to_string(i);
        xmlCharEncodingHandler *h = xmlNewCharEncodingHandler(name.c_str(), dummyConverter, nullptr);
        ASSERT_NE(h, nullptr) << i;
        added.push_back(h);
    }
    // Clears the state so that the 6002 read below can come from the refused call alone.
    xmlResetLastError();
    EXPECT_EQ(xmlNewCharEncodingHandler("X-ONE-TOO-MANY", dummyConverter, nullptr), nullptr);
    EXPECT_EQ(lastCode(), 6002);
    EXPECT_EQ(lastMessage(),
              "xmlRegisterCharEncodingHandler: Too many handler registered, see MAX_ENCODING_HANDLERS\n");
    EXPECT_STREQ(xmlGetLastError()->extraText1, "MAX_ENCODING_HANDLERS");
    EXPECT_EQ(xmlFindCharEncodingHandler("X-ONE-TOO-MANY"), nullptr);

    // A handler built by the caller is refused the same way and stays the caller's.
    auto *own = static_cast<xmlCharEncodingHandler *>(xmlMalloc(sizeof(xmlCharEncodingHandler)));
    own->name = reinterpret_cast<char *>(xmlStrdup(reinterpret_cast<const xmlChar *>("X-OWN")));
    own->input = dummyConverter;
    own->output = nullptr;
    xmlResetLastError();
    xmlRegisterCharEncodingHandler(own);
    EXPECT_EQ(lastCode(), 6002);
    EXPECT_EQ(xmlFindCharEncodingHandler("X-OWN"), nullptr);
    // The name is freed before the record that points to it. Nothing else releases these two,
    // since the refused registration left them with the caller.
    xmlFree(own->name);
    xmlFree(own);

    // Everything registered before is still found.
    for (size_t i = 0; i < added.size(); i++)
        EXPECT_EQ(xmlFindCharEncodingHandler(("x-enc-" + std::to_string(i)).c_str()), added[i]);
    EXPECT_NE(xmlFindCharEncodingHandler("UTF-8"), nullptr);
}

TEST_F(Encoding, RegisteringChecksItsArgument) {
    xmlRegisterCharEncodingHandler(nullptr);
    // A null handler has its own code, 6001, different from the 6002 of a full registry and the
    // 6000 of a missing name.
    EXPECT_EQ(lastCode(), 6001);
    EXPECT_EQ(lastMessage(), "xmlRegisterCharEncodingHandler: NULL handler !\n");

    // A caller's record becomes the registry's: the cleanup frees it (the leak
    // check would see it otherwise), and registering it twice keeps one entry
    // so that it is not freed twice.
    auto *own = static_cast<xmlCharEncodingHandler *>(xmlMalloc(sizeof(xmlCharEncodingHandler)));
    // Both blocks must come from the library's allocator, as the registry's cleanup will release
    // them. After the call below the test no longer frees them.
    own->name = reinterpret_cast<char *>(xmlStrdup(reinterpret_cast<const xmlChar *>("X-OWN")));
    own->input = dummyConverter;
    own->output = dummyConverter;
    xmlRegisterCharEncodingHandler(own);
    xmlRegisterCharEncodingHandler(own);
    EXPECT_EQ(xmlFindCharEncodingHandler("x-own"), own);

    // A nameless record is registered but never found, and lookups survive it.
    auto *nameless = static_cast<xmlCharEncodingHandler *>(xmlMalloc(sizeof(xmlCharEncodingHandler)));
    // All three fields are set by hand because xmlMalloc does not clear memory. The record is
    // registered right away, and a lookup that compared names without testing for null would
    // stumble over it while searching for a name that is not there.
    nameless->name = nullptr;
    nameless->input = nullptr;
    nameless->output = nullptr;
    xmlRegisterCharEncodingHandler(nameless);
    EXPECT_EQ(xmlFindCharEncodingHandler("X-NOT-THERE"), nullptr);
    EXPECT_EQ(xmlCharEncCloseFunc(nameless), -1);
}

TEST_F(Encoding, CleanupReleasesAndTheNextLookupRebuilds) {
    xmlCharEncodingHandler *mine = xmlNewCharEncodingHandler("X-GONE", dummyConverter, nullptr);
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(xmlAddEncodingAlias("UTF-8", "X-ALIAS"), 0);
    // After this the pointer in mine refers to a released record and must not be read. The checks
    // below look the name up again instead of touching it.
    xmlCleanupCharEncodingHandlers();
    EXPECT_EQ(xmlGetEncodingAlias("X-ALIAS"), nullptr);
    // This lookup is the first use after the cleanup. No init is called, so it is the lookup
    // itself that has to rebuild the built-in handlers, and the handler added by the test must not
    // come back.
    EXPECT_EQ(xmlFindCharEncodingHandler("X-GONE"), nullptr);
    ASSERT_NE(xmlFindCharEncodingHandler("UTF-16"), nullptr);
    // Cleaning up twice, or before anything exists, is harmless.
    xmlCleanupCharEncodingHandlers();
    xmlCleanupCharEncodingHandlers();
    // The rebuild is expected from the lookup by number as well, not just from the one by name.
    EXPECT_NE(xmlGetCharEncodingHandler(XML_CHAR_ENCODING_UTF16BE), nullptr);
    xmlInitCharEncodingHandlers();
    xmlInitCharEncodingHandlers();
    EXPECT_NE(xmlFindCharEncodingHandler("US-ASCII"), nullptr);
}

TEST_F(Encoding, CloseLeavesHandlersUsable) {
    xmlCharEncodingHandler *h = handler("ISO-8859-1");
    // Handlers are shared records, so closing one must not release it. Two closes in a row
    // succeed, the lookup still returns the same pointer, and the converter still turns E9 into C3
    // A9.
    EXPECT_EQ(xmlCharEncCloseFunc(h), 0);
    EXPECT_EQ(xmlCharEncCloseFunc(h), 0);
    EXPECT_EQ(xmlFindCharEncodingHandler("ISO-8859-1"), h);
    EXPECT_EQ(convert(h->input, "\xE9", 8).out, "\xC3\xA9");
    EXPECT_EQ(xmlCharEncCloseFunc(nullptr), -1);
}

// ---------------------------------------------------------------------------
// Aliases

TEST_F(Encoding, AliasesAddReplaceAndDelete) {
    EXPECT_EQ(xmlGetEncodingAlias("latin1"), nullptr);
    EXPECT_EQ(xmlDelEncodingAlias("latin1"), -1);  // no table yet

    // The real name comes first and the alias second. Before this call "latin1" is unknown to the
    // lookups; afterwards the same name gives the ISO-8859-1 record and the number 10.
    ASSERT_EQ(xmlAddEncodingAlias("ISO-8859-1", "latin1"), 0);
    EXPECT_STREQ(xmlGetEncodingAlias("LATIN1"), "ISO-8859-1");
    EXPECT_STREQ(xmlGetEncodingAlias("Latin1"), "ISO-8859-1");
    EXPECT_EQ(xmlFindCharEncodingHandler("LATIN1"), xmlFindCharEncodingHandler("ISO-8859-1"));
    EXPECT_EQ(xmlParseCharEncoding("latin1"), 10);

    // The name is kept as given; replacing changes only the target.
    ASSERT_EQ(xmlAddEncodingAlias("us-ascii", "LATIN1"), 0);
    // The target comes back in the case it was given, "us-ascii", while the alias matches in any
    // ASCII case. "LATIN1" therefore replaced the entry made as "latin1" instead of adding a
    // second one.
    EXPECT_STREQ(xmlGetEncodingAlias("latin1"), "us-ascii");
    EXPECT_STREQ(xmlFindCharEncodingHandler("latin1")->name, "US-ASCII");

    // Two more entries are placed behind the one to be deleted, so that the deletion has to close
    // a gap. A wrong shift would lose or double one of them, which the two lookups further down
    // would show.
    ASSERT_EQ(xmlAddEncodingAlias("UTF-8", "first"), 0);
    ASSERT_EQ(xmlAddEncodingAlias("UTF-16LE", "third"), 0);
    EXPECT_EQ(xmlDelEncodingAlias("latin1"), 0);
    EXPECT_EQ(xmlGetEncodingAlias("LATIN1"), nullptr);
    EXPECT_EQ(xmlFindCharEncodingHandler("latin1"), nullptr);
    EXPECT_EQ(xmlDelEncodingAlias("latin1"), -1);
    // The others moved down and are still there.
    EXPECT_STREQ(xmlGetEncodingAlias("FIRST"), "UTF-8");
    EXPECT_STREQ(xmlGetEncodingAlias("third"), "UTF-16LE");

    EXPECT_EQ(xmlAddEncodingAlias(nullptr, "x"), -1);
    EXPECT_EQ(xmlAddEncodingAlias("x", nullptr), -1);
    EXPECT_EQ(xmlDelEncodingAlias(nullptr), -1);
    EXPECT_EQ(xmlGetEncodingAlias(nullptr), nullptr);

    xmlCleanupEncodingAliases();
    EXPECT_EQ(xmlGetEncodingAlias("FIRST"), nullptr);
    // Deleting after the cleanup gives -1, just as it did before the first alias existed. The
    // second cleanup checks that an already released table can be cleaned again.
    EXPECT_EQ(xmlDelEncodingAlias("FIRST"), -1);
    xmlCleanupEncodingAliases();
}

TEST_F(Encoding, AliasTableGrowsAndCutsLongAliases) {
    // Starting at 20 entries, doubling gives 40, 80 and 160, so 90 aliases pass three growths. The
    // entries made before a growth must still be found after it.
    const int n = 90;  // past several doublings of the first 20 entries
    for (int i = 0; i < n; i++)
        ASSERT_EQ(xmlAddEncodingAlias(("NAME-" + std::to_string(i)).c_str(),
                                      ("alias-" + std::to_string(i)).c_str()),
                  0);
    for (int i = 0; i < n; i++)
        EXPECT_STREQ(xmlGetEncodingAlias(("ALIAS-" + std::to_string(i)).c_str()),
                     ("NAME-" + std::to_string(i)).c_str());
    // Removes 45 of the 90 entries from different places, so the remaining ones are shifted many
    // times. The loop below then expects the odd numbers to be there with their own targets and
    // the even ones to be gone.
    for (int i = 0; i < n; i += 2) EXPECT_EQ(xmlDelEncodingAlias(("alias-" + std::to_string(i)).c_str()), 0);
    for (int i = 0; i < n; i++) {
        const char *found = xmlGetEncodingAlias(("alias-" + std::to_string(i)).c_str());
        if (i % 2 == 0) EXPECT_EQ(found, nullptr) << i;
        else EXPECT_STREQ(found, ("NAME-" + std::to_string(i)).c_str()) << i;
    }

    // Aliases and lookups keep 99 bytes: a longer alias is found by any name
    // with the same first 99 bytes.
    std::string longAlias(150, 'a');
    // The 150 letters are kept as 99. The lookup with 99 letters and "zzz" is cut to the same 99
    // and matches, while 98 letters do not, so the match is on the whole shortened name and not on
    // a prefix.
    ASSERT_EQ(xmlAddEncodingAlias("UTF-8", longAlias.c_str()), 0);
    EXPECT_STREQ(xmlGetEncodingAlias((std::string(99, 'A') + "zzz").c_str()), "UTF-8");
    EXPECT_EQ(xmlGetEncodingAlias(std::string(98, 'A').c_str()), nullptr);
    EXPECT_EQ(xmlFindCharEncodingHandler((std::string(99, 'a') + "-whatever").c_str()),
              xmlFindCharEncodingHandler("UTF-8"));
    // Deletion shortens its argument in the same way, so 120 letters remove the entry that was
    // added with 150. Without that rule a long alias could be added but not removed.
    EXPECT_EQ(xmlDelEncodingAlias(std::string(120, 'a').c_str()), 0);
    xmlCleanupEncodingAliases();
}

TEST_F(Encoding, AliasLookupsEnd) {
    // The canonical name of "ISO LATIN 2" leads back to "ISO-8859-2".
    ASSERT_EQ(xmlAddEncodingAlias("ISO LATIN 2", "ISO-8859-2"), 0);
    // The point is that the call returns. "ISO-8859-2" leads to "ISO LATIN 2", whose canonical
    // name is "ISO-8859-2" again, so a lookup that started over with the canonical name would go
    // round for ever. Null is right, as no handler has that name.
    EXPECT_EQ(xmlFindCharEncodingHandler("ISO-8859-2"), nullptr);
    EXPECT_EQ(xmlFindCharEncodingHandler("iso latin 2"), nullptr);
    EXPECT_EQ(xmlGetCharEncodingHandler(XML_CHAR_ENCODING_8859_2), nullptr);
    EXPECT_EQ(xmlParseCharEncoding("ISO-8859-2"), 11);

    // Aliases of each other resolve one step only.
    ASSERT_EQ(xmlAddEncodingAlias("X-B", "X-A"), 0);
    ASSERT_EQ(xmlAddEncodingAlias("X-A", "X-B"), 0);
    // The result is the direct target, "X-B", and not "X-A", where following the chain further
    // would lead. Neither name has a handler or a number, so the two checks below give null and
    // -1.
    EXPECT_STREQ(xmlGetEncodingAlias("X-A"), "X-B");
    EXPECT_EQ(xmlFindCharEncodingHandler("X-A"), nullptr);
    EXPECT_EQ(xmlParseCharEncoding("X-A"), -1);
    // A self-alias too.
    ASSERT_EQ(xmlAddEncodingAlias("UTF-8", "UTF-8"), 0);
    EXPECT_STREQ(xmlFindCharEncodingHandler("utf-8")->name, "UTF-8");
    // An alias onto a canonical name that has a handler only under another
    // spelling still finds it through the canonical name.
    ASSERT_EQ(xmlAddEncodingAlias("UTF8", "X-EIGHT"), 0);
    // "X-EIGHT" resolves to "UTF8", a spelling without a record. That spelling has the number 1,
    // whose canonical name "UTF-8" does have one.
    EXPECT_STREQ(xmlFindCharEncodingHandler("x-eight")->name, "UTF-8");
    xmlCleanupEncodingAliases();
}

// Switches LC_CTYPE to a Turkish locale, where the C runtime upper-cases
// 'i' to a byte that is not 'I': an installed one, or else one compiled with
// localedef into a temporary directory named by LOCPATH. False when neither
// works.
bool useTurkishLocale(std::string *scratch) {
    // Installing a locale is not enough, so its effect on 'i' is tested too. LC_CTYPE stays
    // changed after a success and possibly after a failure, so the caller has to save the old
    // setting before and restore it in both cases.
    auto turkish = [] {
        for (const char *name : {"tr_TR.ISO-8859-9", "tr_TR.iso88599", "tr_TR", "tr_TR.UTF-8", "tr_TR.utf8"})
            if (std::setlocale(LC_CTYPE, name) != nullptr && std::toupper('i') != 'I') return true;
        return false;
    };
    if (turkish()) return true;
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
    // place.
    char dir[] = "/tmp/orvex-locale-XXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    *scratch = dir;
    // The directory name has been passed to the caller before this command runs, so the directory
    // can be removed even when localedef fails. Inside it the locale takes the first name that the
    // lambda tries.
    std::string command = "localedef -i tr_TR -f ISO-8859-9 " + *scratch + "/tr_TR.ISO-8859-9 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    // glibc looks for locales below LOCPATH when setlocale is called, so the variable has to be
    // set before the second attempt. The caller unsets it again.
    setenv("LOCPATH", dir, 1);
    return turkish();
}

TEST_F(Encoding, NameMatchingIgnoresTheLocale) {
    // Bytes above 0x7F are never folded, under any locale.
    ASSERT_EQ(xmlAddEncodingAlias("UTF-8", "x-\xE9t\xE9"), 0);
    EXPECT_STREQ(xmlGetEncodingAlias("X-\xE9T\xE9"), "UTF-8");
    // E9 and C9 are the two cases of one letter in ISO-8859-1 and differ in the same bit, 0x20, as
    // 'a' and 'A' do. A folding that flipped this bit without looking at the range would match
    // them.
    EXPECT_EQ(xmlGetEncodingAlias("X-\xC9T\xC9"), nullptr);

    // Copied into a string, because later setlocale calls may overwrite the storage that the
    // returned pointer refers to.
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    std::string scratch;
    bool switched = useTurkishLocale(&scratch);
    // Run on the skip path and at the end, as the locale belongs to the whole process and would
    // otherwise stay Turkish for the tests that follow. The scratch directory is removed just when
    // one was created; with an installed locale the string is empty.
    auto restore = [&] {
        std::setlocale(LC_CTYPE, saved.c_str());
        unsetenv("LOCPATH");
        if (!scratch.empty()) std::system(("rm -rf " + scratch).c_str());
        xmlCleanupEncodingAliases();
    };
    if (!switched) {
        restore();
        GTEST_SKIP() << "no Turkish locale available";
    }
    // The lower-case 'i' in these names is what matters. Folding through the C runtime would turn
    // it into something other than 'I', and "iso-8859-1" would no longer match "ISO-8859-1".
    EXPECT_EQ(xmlFindCharEncodingHandler("iso-8859-1"), xmlGetCharEncodingHandler(XML_CHAR_ENCODING_8859_1));
    EXPECT_NE(xmlFindCharEncodingHandler("us-ascii"), nullptr);
    EXPECT_NE(xmlFindCharEncodingHandler("utf-16le"), nullptr);
    EXPECT_EQ(xmlParseCharEncoding("iso-latin-1"), 10);
    // Here the alias itself holds an 'i', so adding, looking up and deleting are each checked to
    // fold it in the ASCII way.
    ASSERT_EQ(xmlAddEncodingAlias("UTF-16", "big-i"), 0);
    EXPECT_STREQ(xmlGetEncodingAlias("BIG-I"), "UTF-16");
    EXPECT_EQ(xmlDelEncodingAlias("big-i"), 0);
    restore();
}

// ---------------------------------------------------------------------------
// Converters, one call

struct ConverterCase {
    // One call and its complete outcome. When the result is negative, out and consumed still
    // describe the valid part before the bad byte, and the table checks them in those rows too.
    const char *handler;  // nullptr: the exported ISO-8859-1 functions
    bool encode;          // the output direction
    std::string in;
    int room;             // -1: ample
    // The sign carries the meaning. Most rows with success give the bytes written, while HTML
    // gives 0 even though it wrote something. Bad input gives -2, except in the ASCII decoder,
    // where a byte above 0x7F gives -1.
    int result;
    std::string out;
    int consumed;
    const char *what;
};

Converter pick(const ConverterCase &c) {
    // With no handler name the row uses the two exported functions. Seen from the library's
    // internal UTF-8, UTF8Toisolat1 is the encoder and isolat1ToUTF8 the decoder.
    if (c.handler == nullptr) return c.encode ? UTF8Toisolat1 : isolat1ToUTF8;
    return c.encode ? encoderOf(c.handler) : decoderOf(c.handler);
}

// 0x1F600 - 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give
// DE00. The length is explicit because of the zero byte. These constants have to stand above the
// table, which copies them during start-up in order of definition.
const std::string kPairLE("\x3D\xD8\x00\xDE", 4);  // U+1F600
const std::string kPairBE("\xD8\x3D\xDE\x00", 4);
const std::string kEmoji = "\xF0\x9F\x98\x80";

// Literals such as "ab\x80" "c" are split because a hex escape takes as many hex digits as follow,
// and 'c' is one. The row with 7 bytes of room shows the ASCII decoder's rule: it goes on while
// six bytes are free, so 7 and 6 allow "ab", and with 5 left it stops.
const ConverterCase kConverterCases[] = {
    // Copy.
    {"UTF-8", false, "abc\xC3\xA9", -1, 5, "abc\xC3\xA9", 5, "copy"},
    {"UTF-8", true, "abc\xC3\xA9", 4, 4, "abc\xC3", 4, "copy to the room, unchecked"},
    {"UTF-8", false, "\xFF\xFE", -1, 2, "\xFF\xFE", 2, "copy does not look"},
    // ASCII decoder.
    {"US-ASCII", false, "plain", -1, 5, "plain", 5, "ascii"},
    {"ASCII", false, "ab\x80" "c", -1, -1, "ab", 2, "byte above 0x7F"},
    {"US-ASCII", false, "abcdefgh", 7, 2, "ab", 2, "stops below six bytes of room"},
    {"US-ASCII", false, "abc", 5, 0, "", 0, "five bytes of room take nothing"},
    // ASCII encoder.
    {"US-ASCII", true, "text", -1, 4, "text", 4, "ascii out"},
    {"US-ASCII", true, "a\xC3\xA9", -1, -2, "a", 1, "character above 0x7F"},
    {"ASCII", true, "a\xC3", -1, 1, "a", 1, "sequence cut at the end"},
    {"ASCII", true, "a\x80", -1, -2, "a", 1, "continuation byte as lead"},
    {"ASCII", true, "a\xF8\x80\x80\x80\x80", -1, -2, "a", 1, "lead above 0xF7"},
    {"ASCII", true, "a\xC3" "b", -1, -2, "a", 1, "lead not continued"},
    {"ASCII", true, "abc", 2, 2, "ab", 2, "output full"},
    // ISO-8859-1.
    {nullptr, true, "\xC3\xA9\x41", -1, 2, "\xE9\x41", 3, "latin-1 out"},
    {nullptr, true, "\xC3", -1, 0, "", 0, "lead alone"},
    {nullptr, true, "a\xE2\x82\xAC", -1, -2, "a", 1, "euro sign has no byte"},
    {nullptr, true, "a\xC3\x41", -1, -2, "a", 1, "second byte not a continuation"},
    {nullptr, true, "a\xE2\x41", -1, -2, "a", 1, "cut sequence that cannot be continued"},
    {nullptr, true, "a\xC0\xBC", -1, -2, "a", 1, "overlong '<'"},
    {nullptr, true, "a\xE0\x80\xBC", -1, -2, "a", 1, "overlong three-byte '<'"},
    {nullptr, true, "a\xF4\x90\x80\x80", -1, -2, "a", 1, "above U+10FFFF"},
    {nullptr, true, "\xC3\xBF\xC3\xBF", 1, 1, "\xFF", 2, "output full"},
    {"ISO-8859-1", true, "x\xC2\x80y", -1, 3, "x\x80y", 4, "handler encoder"},
    {nullptr, false, "A\xE9", -1, 3, "A\xC3\xA9", 2, "latin-1 in"},
    {nullptr, false, "A\xE9", 2, 1, "A", 1, "a two-byte result that does not fit"},
    {nullptr, false, "\x80\xFF", -1, 4, "\xC2\x80\xC3\xBF", 2, "the upper half"},
    {"ISO-8859-1", false, "\xE9t\xE9", -1, 5, "\xC3\xA9t\xC3\xA9", 3, "handler decoder"},
    // UTF-16LE decoder.
    {"UTF-16LE", false, kPairLE, -1, 4, kEmoji, 4, "surrogate pair"},
    {"UTF-16LE", false, std::string("\x3D\xD8\x41\x00", 4), -1, -2, "", 0, "high surrogate then 'A'"},
    {"UTF-16LE", false, std::string("A\x00\x3D\xD8\x3D\xD8", 6), -1, -2, "A", 2, "two high surrogates"},
    {"UTF-16LE", false, std::string("A\x00\x3D\xD8", 4), -1, 1, "A", 2, "high surrogate at the end waits"},
    {"UTF-16LE", false, std::string("A\x00\x3D\xD8\x00", 5), -1, 1, "A", 2, "and with an odd byte after it"},
    {"UTF-16LE", false, std::string("A\x00" "B", 3), -1, 1, "A", 2, "odd last byte waits"},
    {"UTF-16LE", false, std::string("\x00\xDC", 2), -1, 3, "\xED\xB0\x80", 2, "lone low surrogate passes"},
    {"UTF-16LE", false, std::string("\xE9\x00\xAC\x20", 4), -1, 5, "\xC3\xA9\xE2\x82\xAC", 4, "two and three bytes"},
    {"UTF-16LE", false, std::string("A\x00" "B\x00", 4), 6, 1, "A", 2, "stops below six bytes of room"},
    {"UTF-16LE", false, std::string("A\x00", 2), 5, 0, "", 0, "five bytes of room take nothing"},
    {"UTF-16", false, std::string("\xFF\xFE" "A\x00", 4), -1, 4, "\xEF\xBB\xBF" "A", 4, "UTF-16 reads LE, mark kept"},
    // UTF-16BE decoder.
    {"UTF-16BE", false, kPairBE, -1, 4, kEmoji, 4, "surrogate pair"},
    {"UTF-16BE", false, std::string("\xD8\x3D\x00\x41", 4), -1, -2, "", 0, "high surrogate then 'A'"},
    {"UTF-16BE", false, std::string("\x00\x41\xD8\x3D", 4), -1, 1, "A", 2, "high surrogate at the end waits"},
    {"UTF-16BE", false, std::string("\x20\xAC\x20\xAC", 4), 3, 3, "\xE2\x82\xAC", 2, "a whole character fits exactly"},
    {"UTF-16BE", false, std::string("\x00\x41\x20\xAC", 4), 3, 1, "A", 2, "no part of a character"},
    {"UTF-16BE", false, kPairBE, 3, 0, "", 0, "a pair needs four bytes"},
    {"UTF-16BE", false, std::string("\xDF\xFF", 2), -1, 3, "\xED\xBF\xBF", 2, "lone low surrogate passes"},
    // UTF-16 encoders.
    {"UTF-16LE", true, "A\xC3\xA9", -1, 4, std::string("A\x00\xE9\x00", 4), 3, "LE out"},
    {"UTF-16BE", true, "A\xE2\x82\xAC", -1, 4, std::string("\x00\x41\x20\xAC", 4), 4, "BE out"},
    {"UTF-16LE", true, kEmoji, -1, 4, kPairLE, 4, "pair LE"},
    {"UTF-16BE", true, kEmoji, -1, 4, kPairBE, 4, "pair BE"},
    {"UTF-16LE", true, "ab", 3, 2, std::string("a\x00", 2), 1, "odd room rounds down"},
    {"UTF-16LE", true, "a" + kEmoji, 5, 2, std::string("a\x00", 2), 1, "a pair is not split"},
    {"UTF-16LE", true, "a\xE2\x82", -1, 2, std::string("a\x00", 2), 1, "sequence cut at the end"},
    {"UTF-16LE", true, "a\xBF", -1, -2, std::string("a\x00", 2), 1, "continuation byte as lead"},
    {"UTF-16BE", true, "a\xFF", -1, -2, std::string("\x00" "a", 2), 1, "lead above 0xF7"},
    {"UTF-16BE", true, "a\xE2\x41\x41", -1, -2, std::string("\x00" "a", 2), 1, "lead not continued"},
    {"UTF-16LE", true, "a\xF4\x90\x80\x80", -1, -2, std::string("a\x00", 2), 1, "above U+10FFFF"},
    {"UTF-16LE", true, "\xED\xB0\x80", -1, 2, std::string("\x00\xDC", 2), 3, "lone surrogate goes back"},
    {"UTF-16", true, "A", -1, 2, std::string("A\x00", 2), 1, "UTF-16 writes LE"},
    // HTML.
    {"HTML", true, "a<\xC3\xA9", -1, 0, "a<&#233;", 4, "non-ASCII as a reference"},
    {"HTML", true, "\xF0\x9F\x98\x80!", -1, 0, "&#128512;!", 5, "supplementary"},
    {"HTML", true, "a\xC3\xA9", 6, 0, "a", 1, "a reference that does not fit"},
    {"HTML", true, "a\xC3\xA9", 7, 0, "a&#233;", 3, "one that fits exactly"},
    {"HTML", true, "a\xC3", -1, 0, "a", 1, "sequence cut at the end"},
    {"HTML", true, "a\x80", -1, -2, "a", 1, "continuation byte as lead"},
    {"HTML", true, "a\xC3" "b", -1, -2, "a", 1, "lead not continued"},
};

TEST_F(Encoding, ConvertersOnValidAndInvalidInput) {
    for (const ConverterCase &c : kConverterCases) {
        SCOPED_TRACE(std::string(c.handler ? c.handler : "exported") + (c.encode ? " out: " : " in: ") + c.what);
        // A negative room asks for the ample size; rows about a full output give their own. HTML
        // needs 7 bytes for "a&#233;": with 6 it stops after 'a' and leaves the character unread
        // rather than writing part of a reference.
        Converted got = convert(pick(c), c.in, c.room < 0 ? ample(c.in) : c.room);
        EXPECT_EQ(got.result, c.result);
        EXPECT_BYTES(got.out, c.out);
        EXPECT_EQ(got.consumed, c.consumed);
    }
}

TEST_F(Encoding, ConvertersRefuseBadArguments) {
    const char *names[] = {"UTF-8", "UTF-16LE", "UTF-16BE", "UTF-16", "ISO-8859-1", "US-ASCII", "HTML"};
    std::vector<Converter> all = {isolat1ToUTF8, UTF8Toisolat1};
    for (const char *n : names) {
        // HTML has no decoder, so the pointer is tested before it goes into the list; calling a
        // null one would end the whole run.
        if (decoderOf(n)) all.push_back(decoderOf(n));
        all.push_back(encoderOf(n));
    }
    unsigned char out[16];
    const unsigned char in[4] = {'a', 'b', 'c', 'd'};
    for (Converter fn : all) {
        int outlen = 16, inlen = 4;
        EXPECT_EQ(fn(nullptr, &outlen, in, &inlen), -1);
        EXPECT_EQ(fn(out, nullptr, in, &inlen), -1);
        EXPECT_EQ(fn(out, &outlen, in, nullptr), -1);
        // The lengths are written by the converters as well as read, so the good value is put back
        // before the other length is made bad. The last call then has the input length as its sole
        // negative one.
        outlen = -1;
        EXPECT_EQ(fn(out, &outlen, in, &inlen), -1);
        outlen = 16;
        inlen = -1;
        EXPECT_EQ(fn(out, &outlen, in, &inlen), -1);
    }
}

TEST_F(Encoding, FlushCalls) {
    // Decoders and the copy have no flush: NULL input is an argument error.
    unsigned char out[8] = {0};
    for (Converter fn : {decoderOf("UTF-8"), encoderOf("UTF-8"), decoderOf("UTF-16LE"), decoderOf("UTF-16BE"),
                         decoderOf("US-ASCII"), isolat1ToUTF8}) {
        int outlen = 8, inlen = 4;
        EXPECT_EQ(fn(out, &outlen, nullptr, &inlen), -1);
    }
    // Encoders flush nothing, except the "UTF-16" one, which starts with a mark.
    for (Converter fn : {encoderOf("UTF-16LE"), encoderOf("UTF-16BE"), encoderOf("US-ASCII"), UTF8Toisolat1,
                         encoderOf("HTML")}) {
        // Both lengths start above zero, so the zeros expected below prove that the converter
        // stored them and did not just leave them alone.
        int outlen = 8, inlen = 4;
        EXPECT_EQ(fn(out, &outlen, nullptr, &inlen), 0);
        EXPECT_EQ(outlen, 0);
        EXPECT_EQ(inlen, 0);
    }
    Converter mark = encoderOf("UTF-16");
    // The mark takes two bytes. Rooms of 8 and 2 hold it, rooms of 1 and 0 do not, and then
    // nothing at all is written, not even its first byte.
    for (int room : {8, 2, 1, 0}) {
        // Clearing the block makes out[0] == 0 meaningful for the small rooms, as an earlier round
        // has left FF there. The input length of 3 must become 0, since a flush consumes nothing.
        std::memset(out, 0, sizeof(out));
        int outlen = room, inlen = 3;
        int result = mark(out, &outlen, nullptr, &inlen);
        EXPECT_EQ(inlen, 0);
        if (room >= 2) {
            EXPECT_EQ(result, 2);
            EXPECT_EQ(outlen, 2);
            EXPECT_EQ(out[0], 0xFF);
            EXPECT_EQ(out[1], 0xFE);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(outlen, 0);
            EXPECT_EQ(out[0], 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Converters over input that arrives in pieces

// Converts `in` delivered in two reads split at `split`, with `room` bytes of
// output per call, carrying unconsumed bytes over as an input buffer does.
struct Streamed {
    // The output of the calls joined together. It can be compared with the conversion of the
    // undivided text, whatever the split and the room were.
    std::string out;
    std::string left;  // bytes never consumed
    bool failed = false;
    bool partialCharacter = false;  // a decoder call ended inside a character
};

// Each piece is added to what the previous calls left, and the converter is called until it makes
// no more progress. A split inside a character leaves its first bytes in pending, where the second
// piece completes them. A split of 0 makes the first piece empty, which must be harmless.
Streamed stream(Converter fn, bool decoder, const std::string &in, size_t split, int room) {
    Streamed s;
    std::string pending;
    for (const std::string &piece : {in.substr(0, split), in.substr(split)}) {
        pending += piece;
        for (;;) {
            Converted c = convert(fn, pending, room);
            if (c.result < 0) {
                s.failed = true;
                return s;
            }
            // Tested for decoders alone, since what an encoder writes is not UTF-8 in general. The
            // bytes of one call are judged before they are joined, because joining would hide a
            // character divided between two calls.
            if (decoder && !isWholeUtf8(c.out)) s.partialCharacter = true;
            s.out += c.out;
            // Just the consumed bytes are dropped. Anything else would lose the first half of a
            // character that is waiting for its rest.
            pending.erase(0, static_cast<size_t>(c.consumed));
            // Both conditions are needed: a call that consumed or wrote something may have been
            // stopped by the small room and has to be repeated. A call that did neither would do
            // the same again, so the loop waits for the next piece.
            if (c.consumed == 0 && c.out.empty()) break;
        }
    }
    s.left = pending;
    return s;
}

TEST_F(Encoding, ConvertersResumeAtEverySplit) {
    // Holds characters of one, two, three and four bytes, so splits fall at each possible place
    // inside them. The last code point, U+FFFD, lies above the surrogate range and must not be
    // mistaken for a half pair.
    const std::string text = "a\xC3\xA9" "b\xE2\x82\xAC" "c" + kEmoji + "\xEF\xBF\xBD" "d";
    const std::string latin = "a\xC3\xA9\xC3\xBF" "b\xC2\x80";
    struct Subject {
        const char *name;
        Converter fn;
        // False for the UTF-8 copy although it is taken from the input side. The copy does not
        // look at characters, and with one byte of room it returns pieces of them.
        bool decoder;
        std::string in;
        std::string expected;
        int minRoom;  // the least room per call with which it still progresses
    };
    // The smallest rooms come from the converters' own rules: 6 for the decoders that stop below
    // six free bytes, 4 where a pair or a four-byte character has to fit in one go, 2 for a
    // Latin-1 letter in UTF-8. With less, stream() would stop early and leave input behind.
    const Subject subjects[] = {
        {"UTF-16LE in", decoderOf("UTF-16LE"), true,
         units({'a', 0xE9, 'b', 0x20AC, 'c', 0xD83D, 0xDE00, 0xFFFD, 'd'}, false), text, 6},
        {"UTF-16BE in", decoderOf("UTF-16BE"), true,
         units({'a', 0xE9, 'b', 0x20AC, 'c', 0xD83D, 0xDE00, 0xFFFD, 'd'}, true), text, 4},
        {"UTF-16LE out", encoderOf("UTF-16LE"), false, text,
         units({'a', 0xE9, 'b', 0x20AC, 'c', 0xD83D, 0xDE00, 0xFFFD, 'd'}, false), 4},
        {"UTF-16BE out", encoderOf("UTF-16BE"), false, text,
         units({'a', 0xE9, 'b', 0x20AC, 'c', 0xD83D, 0xDE00, 0xFFFD, 'd'}, true), 4},
        {"ISO-8859-1 in", isolat1ToUTF8, true, "a\xE9\xFF" "b\x80", latin, 2},
        {"ISO-8859-1 out", UTF8Toisolat1, false, latin, "a\xE9\xFF" "b\x80", 1},
        {"US-ASCII in", decoderOf("US-ASCII"), true, "plain text", "plain text", 6},
        {"US-ASCII out", encoderOf("US-ASCII"), false, "plain text", "plain text", 1},
        {"UTF-8", decoderOf("UTF-8"), false, text, text, 1},
        {"HTML out", encoderOf("HTML"), false, text, "a&#233;b&#8364;c&#128512;&#65533;d", 10},
    };
    for (const Subject &s : subjects) {
        // The rooms just above the minimum make calls end at uneven places. For the UTF-16
        // encoders 5 and 7 are odd, so the last byte of room has to stay unused.
        for (int room : {s.minRoom, s.minRoom + 1, s.minRoom + 3, ample(s.in)}) {
            for (size_t split = 0; split <= s.in.size(); split++) {
                SCOPED_TRACE(std::string(s.name) + ", room " + std::to_string(room) + ", split at " +
                             std::to_string(split));
                Streamed got = stream(s.fn, s.decoder, s.in, split, room);
                EXPECT_FALSE(got.failed);
                EXPECT_FALSE(got.partialCharacter);
                EXPECT_BYTES(got.out, s.expected);
                // Nothing may stay behind. This also catches a converter that stalls, which
                // stream() would end quietly without setting failed.
                EXPECT_BYTES(got.left, "");
            }
        }
    }
}

TEST_F(Encoding, InvalidInputStopsAtTheSamePlaceWhateverTheSplit) {
    // Whatever the pieces, conversion ends at the bad character with
    // everything before it converted.
    struct Subject {
        const char *name;
        Converter fn;
        std::string in;
        // The output of both pieces together. With {'a', 0xD83D, 'b', 'c'} split after the fourth
        // byte, the first call writes "a" and waits, and the second sees 'b' and fails without
        // writing more.
        std::string before;  // output up to the bad character
        int result;
    };
    const Subject subjects[] = {
        {"UTF-16LE", decoderOf("UTF-16LE"), units({'a', 0xD83D, 'b', 'c'}, false), "a", -2},
        {"UTF-16BE", decoderOf("UTF-16BE"), units({'a', 0xE9, 0xDBFF, 0xDBFF}, true), "a\xC3\xA9", -2},
        {"ISO-8859-1 out", UTF8Toisolat1, "ab\xC3\xA9\xC4\x80z", "ab\xE9", -2},
        {"ISO-8859-1 out", UTF8Toisolat1, "ab\xC3\xA9\xE2\x41z", "ab\xE9", -2},
        {"US-ASCII in", decoderOf("US-ASCII"), "abc\xC3z", "abc", -1},
        {"UTF-16LE out", encoderOf("UTF-16LE"), "a\xC3\xA9\xF5\x80\x80\x80", units({'a', 0xE9}, false), -2},
    };
    for (const Subject &s : subjects) {
        for (size_t split = 0; split <= s.in.size(); split++) {
            SCOPED_TRACE(std::string(s.name) + ", split at " + std::to_string(split));
            std::string out, pending;
            int result = 0;
            // The second piece is not delivered when the first already failed. Where the split
            // comes before the proof of the error, as between E2 and 41, the first call has to
            // succeed and the second to fail.
            for (const std::string &piece : {s.in.substr(0, split), s.in.substr(split)}) {
                pending += piece;
                Converted c = convert(s.fn, pending, ample(pending));
                out += c.out;
                pending.erase(0, static_cast<size_t>(c.consumed));
                // Keeps the last call's result, so a failure has to come from the call that sees
                // the bad character and may not be put off to a later one.
                result = c.result;
                if (result < 0) break;
            }
            EXPECT_EQ(result, s.result);
            EXPECT_BYTES(out, s.before);
        }
    }
}

// ---------------------------------------------------------------------------
// Drivers over buffers

struct BufferFree {
    // Lets a unique_ptr own an xmlBuffer, so a failed ASSERT that leaves the test early does not
    // leak it.
    void operator()(xmlBuffer *b) const { xmlBufferFree(b); }
};
using Buffer = std::unique_ptr<xmlBuffer, BufferFree>;

// A size of 0 asks for the library's default. Small sizes such as 1 are used to force the drivers
// to grow the output. The content is copied in by length, so UTF-16 text with zero bytes arrives
// whole.
Buffer buffer(const std::string &content = {}, size_t size = 0) {
    Buffer b(size == 0 ? xmlBufferCreate() : xmlBufferCreateSize(size));
    if (!content.empty()) xmlBufferAdd(b.get(), U(content), static_cast<int>(content.size()));
    return b;
}

// Goes by the stored length and not by the final zero, since UTF-16 content has zeros inside. A
// buffer without storage reads as an empty string.
std::string text(const xmlBuffer *b) {
    if (b->content == nullptr) return {};
    return std::string(reinterpret_cast<const char *>(b->content), b->length);
}

// The zero lies just behind the counted content, outside length. Buffer users that treat the
// content as a C string depend on it after each driver call.
bool terminated(const xmlBuffer *b) { return b->content != nullptr && b->content[b->length] == 0; }

// A decoder like the copy that refuses the byte 0xFF.
int refuseFF(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    // Works within the smaller of the two lengths. At an FF it sets both counts to the bytes
    // copied so far and returns -2, as the built-in encoders do, so "ab\xFF" yields two good bytes
    // and leaves the FF unread.
    int n = *outlen < *inlen ? *outlen : *inlen;
    for (int i = 0; i < n; i++) {
        if (in[i] == 0xFF) {
            *outlen = *inlen = i;
            return -2;
        }
        out[i] = in[i];
    }
    *outlen = *inlen = n;
    return n;
}

TEST_F(Encoding, InFuncDecodesTheWholeInput) {
    // Every starting size and fill of the output buffer: nothing stalls.
    const std::string raw = units({'<', 'a', 0xE9, 0xD83D, 0xDE00, '>'}, false);
    const std::string decoded = "<a\xC3\xA9" + kEmoji + ">";
    // The small sizes combined with 0 to 7 bytes already present make the free room vary around
    // the six bytes that the decoder wants. A driver that grew the buffer too little would convert
    // nothing and leave input behind. The result is 9: two plain bytes, 2 for 0xE9, 4 for the pair
    // and 1 for '>'.
    for (size_t size : {1, 2, 5, 7, 16}) {
        for (size_t fill = 0; fill < 8; fill++) {
            Buffer out = buffer(std::string(fill, '.'), size);
            Buffer in = buffer(raw);
            int result = xmlCharEncInFunc(handler("UTF-16LE"), out.get(), in.get());
            EXPECT_EQ(result, static_cast<int>(decoded.size())) << size << "/" << fill;
            EXPECT_BYTES(text(out.get()), std::string(fill, '.') + decoded);
            EXPECT_TRUE(terminated(out.get()));
            EXPECT_EQ(in->length, 0u);
        }
    }
    // A one-unit input into a buffer with little room left.
    Buffer out = buffer("", 1);
    // Two bytes of input could suggest that little output room is needed, but the decoder takes
    // nothing with less than six bytes free, so the output must still grow.
    Buffer in = buffer(std::string("A\x00", 2));
    EXPECT_EQ(xmlCharEncInFunc(handler("UTF-16LE"), out.get(), in.get()), 1);
    EXPECT_EQ(text(out.get()), "A");
}

TEST_F(Encoding, InFuncJoinsASurrogatePairSplitAcrossReads) {
    Buffer out = buffer();
    Buffer in = buffer(std::string("A\x00\x3D\xD8", 4));
    EXPECT_EQ(xmlCharEncInFunc(handler("UTF-16LE"), out.get(), in.get()), 1);
    // The high surrogate stays in the input buffer, which is how the driver carries it to the next
    // read. The second call finds it in front of DE00 and writes the four bytes of the pair.
    EXPECT_BYTES(text(in.get()), std::string("\x3D\xD8", 2));
    xmlBufferAdd(in.get(), U(std::string("\x00\xDE", 2)), 2);
    EXPECT_EQ(xmlCharEncInFunc(handler("UTF-16LE"), out.get(), in.get()), 4);
    EXPECT_BYTES(text(out.get()), "A" + kEmoji);
    EXPECT_EQ(in->length, 0u);
    // An incomplete pair is not an error, so nothing may have been reported after the first call.
    EXPECT_EQ(xmlGetLastError(), nullptr);
}

TEST_F(Encoding, InFuncReportsInvalidInput) {
    struct Case {
        // Not owned: it points to a shared record or to the local one below.
        xmlCharEncodingHandler *h;
        std::string in;
        // Bytes converted before the error win over the error code. "a" followed by a bad unit
        // returns 1, and a bad unit at the start returns -2, so a caller sees the negative code
        // when no progress was made.
        int result;
        std::string out;
        std::string left;
        std::string message;  // empty: none
    };
    // Lives on the stack and is not registered, so no cleanup will try to free it or its literal
    // name. The cast is there because the name field is not const.
    xmlCharEncodingHandler refusing = {const_cast<char *>("X-REFUSE"), refuseFF, nullptr};
    // The message shows up to four of the unread bytes. For 0xD800 followed by 'b' in
    // little-endian order these are 00 D8 62 00, although more input follows; with a single byte
    // left just that one is shown.
    const Case cases[] = {
        {handler("UTF-16LE"), units({'a', 0xD800, 'b', 'c', 'd'}, false), 1, "a",
         units({0xD800, 'b', 'c', 'd'}, false),
         "input conversion failed due to input error, bytes 0x00 0xD8 0x62 0x00\n"},
        {handler("UTF-16BE"), units({0xD800, 'b'}, true), -2, "", units({0xD800, 'b'}, true),
         "input conversion failed due to input error, bytes 0xD8 0x00 0x00 0x62\n"},
        // Only the bytes that are there are shown.
        {&refusing, "ab\xFF", 2, "ab", "\xFF", "input conversion failed due to input error, bytes 0xFF\n"},
        {&refusing, "\xFF" "c", -2, "", "\xFF" "c",
         "input conversion failed due to input error, bytes 0xFF 0x63\n"},
        // The ASCII decoder's -1 is returned without a message.
        {handler("US-ASCII"), "\x80", -1, "", "\x80", ""},
        {handler("US-ASCII"), "ab\x80", 2, "ab", "\x80", ""},
        // A handler that cannot decode.
        {handler("HTML"), "abcdef", -2, "", "abcdef",
         "input conversion failed due to input error, bytes 0x61 0x62 0x63 0x64\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.h->name + (" " + hex(c.in)));
        // Needed for the rows that expect no message, which would otherwise see the one from the
        // row before.
        xmlResetLastError();
        Buffer out = buffer();
        Buffer in = buffer(c.in);
        EXPECT_EQ(xmlCharEncInFunc(c.h, out.get(), in.get()), c.result);
        EXPECT_BYTES(text(out.get()), c.out);
        EXPECT_BYTES(text(in.get()), c.left);
        EXPECT_EQ(lastMessage(), c.message);
        if (!c.message.empty()) {
            EXPECT_EQ(lastCode(), 6003);
            EXPECT_EQ(xmlGetLastError()->domain, XML_DOMAIN_ENCODING);
            EXPECT_EQ(xmlGetLastError()->level, XML_LEVEL_FATAL);
        }
    }
}

TEST_F(Encoding, InFuncAndFirstLineArguments) {
    Buffer out = buffer(), in = buffer("x");
    // Both functions have the same signature and the same rules for arguments, so one loop serves
    // them. The refused calls must leave the input alone, since "x" is used again by the next
    // ones.
    for (auto fn : {xmlCharEncInFunc, xmlCharEncFirstLine}) {
        EXPECT_EQ(fn(nullptr, out.get(), in.get()), -1);
        EXPECT_EQ(fn(handler("UTF-8"), nullptr, in.get()), -1);
        EXPECT_EQ(fn(handler("UTF-8"), out.get(), nullptr), -1);
        Buffer empty = buffer();
        EXPECT_EQ(fn(handler("UTF-8"), out.get(), empty.get()), 0);
        // A static output buffer is never written into.
        char fixed[] = "fixed";
        // The buffer refers to the array itself, so anything written through it would change
        // fixed. The array is declared first and therefore outlives the buffer.
        Buffer readOnly(xmlBufferCreateStatic(fixed, 5));
        EXPECT_EQ(fn(handler("UTF-8"), readOnly.get(), in.get()), -1);
        EXPECT_STREQ(fixed, "fixed");
    }
    // A static input buffer is read and consumed.
    char raw[] = "\xE9t\xE9";
    Buffer staticIn(xmlBufferCreateStatic(raw, 3));
    // Three bytes give five, as both E9 become two bytes. The static storage is not changed;
    // consuming means that the buffer moves past the bytes, so its length ends at 0.
    EXPECT_EQ(xmlCharEncInFunc(handler("ISO-8859-1"), out.get(), staticIn.get()), 5);
    EXPECT_EQ(text(out.get()), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(staticIn->length, 0u);
}

TEST_F(Encoding, FirstLineTakesAtMost180Bytes) {
    std::string raw;
    for (int i = 0; i < 500; i++) raw += units({static_cast<uint32_t>('a' + i % 26)}, false);
    // An output that starts with room for almost nothing has to be grown for all 90 bytes, not
    // just for the first few.
    Buffer out = buffer("", 1), in = buffer(raw);
    // The limit applies to the raw input: 180 bytes are 90 units, and each becomes one ASCII byte.
    // The other 820 bytes stay in the buffer for a later conversion.
    EXPECT_EQ(xmlCharEncFirstLine(handler("UTF-16LE"), out.get(), in.get()), 90);
    EXPECT_EQ(in->length, 1000u - 180u);
    EXPECT_EQ(text(out.get()), [&] {
        std::string s;
        for (int i = 0; i < 90; i++) s += static_cast<char>('a' + i % 26);
        return s;
    }());

    // Short inputs in a nearly full buffer still convert.
    Buffer small = buffer("", 1), two = buffer(std::string("<\x00", 2));
    EXPECT_EQ(xmlCharEncFirstLine(handler("UTF-16LE"), small.get(), two.get()), 1);
    EXPECT_EQ(text(small.get()), "<");

    // No message; -2 for a handler that cannot decode; the converter's -1 as 0.
    xmlResetLastError();
    Buffer o2 = buffer(), i2 = buffer("abc");
    EXPECT_EQ(xmlCharEncFirstLine(handler("HTML"), o2.get(), i2.get()), -2);
    Buffer o3 = buffer(), i3 = buffer("\x80" "abc");
    EXPECT_EQ(xmlCharEncFirstLine(handler("ASCII"), o3.get(), i3.get()), 0);
    Buffer o4 = buffer(), i4 = buffer(units({0xD800, 'x'}, false));
    // Unlike xmlCharEncInFunc, this driver is expected to stay silent: the bad unit gives -2, all
    // four bytes remain unread, and the check below finds no recorded error.
    EXPECT_EQ(xmlCharEncFirstLine(handler("UTF-16LE"), o4.get(), i4.get()), -2);
    EXPECT_EQ(i4->length, 4u);
    EXPECT_EQ(xmlGetLastError(), nullptr);
}

TEST_F(Encoding, OutFuncInitialisesTheEncoder) {
    Buffer out = buffer();
    // A null input buffer asks for the encoder's opening bytes. The result is 0 even though two
    // bytes are written, so a caller has to look at the buffer to learn about them.
    EXPECT_EQ(xmlCharEncOutFunc(handler("UTF-16"), out.get(), nullptr), 0);
    EXPECT_BYTES(text(out.get()), "\xFF\xFE");
    EXPECT_TRUE(terminated(out.get()));
    for (const char *name : {"UTF-16LE", "UTF-16BE", "ISO-8859-1", "US-ASCII", "HTML", "UTF-8"}) {
        Buffer o = buffer();
        EXPECT_EQ(xmlCharEncOutFunc(handler(name), o.get(), nullptr), 0) << name;
        EXPECT_EQ(o->length, 0u) << name;
    }
    // With less than two bytes of room (besides the NUL) the mark is not written.
    Buffer tiny = buffer("", 2);
    // The starting capacity is up to the library, so the buffer is filled until exactly two bytes
    // are free. One of them is reserved for the final zero, which leaves one for the mark. The
    // text that was added is kept for the comparison.
    std::string fill;
    while (tiny->capacity - tiny->length > 2) {
        xmlBufferAdd(tiny.get(), U("x"), 1);
        fill += 'x';
    }
    // The loop stops at two or less; this makes sure that it is two, since the case below depends
    // on that exact room.
    ASSERT_EQ(tiny->capacity - tiny->length, 2u);
    EXPECT_EQ(xmlCharEncOutFunc(handler("UTF-16"), tiny.get(), nullptr), 0);
    EXPECT_EQ(text(tiny.get()), fill);
    // A handler without an encoder is not an error here.
    EXPECT_EQ(xmlCharEncOutFunc(handler("HTML"), out.get(), nullptr), 0);
}

TEST_F(Encoding, OutFuncWritesUnencodableCharactersAsReferences) {
    struct Case {
        const char *handler;
        std::string in;
        // Counts from the last character that needed a reference, not from the start. "a" followed
        // by the euro sign gives 7, the length of "&#8364;", without the 'a' written earlier; with
        // a 'b' behind it the count is 8. Two emoji give 9, the second reference alone.
        int result;
        std::string out;
    };
    const Case cases[] = {
        {"ISO-8859-1", "a\xE2\x82\xAC", 7, "a&#8364;"},
        {"ISO-8859-1", "a\xE2\x82\xAC" "b", 8, "a&#8364;b"},
        {"ISO-8859-1", "\xC3\xA9\xE2\x82\xAC\xC3\xA9", 8, "\xE9&#8364;\xE9"},
        {"US-ASCII", "caf\xC3\xA9", 6, "caf&#233;"},
        {"US-ASCII", kEmoji + kEmoji, 9, "&#128512;&#128512;"},
        {"UTF-16LE", "a\xE2\x82\xAC", 4, units({'a', 0x20AC}, false)},
        {"UTF-16", "a", 2, units({'a'}, false)},
        {"UTF-8", "a\xE2\x82\xAC", 4, "a\xE2\x82\xAC"},
        {"HTML", "a\xC3\xA9", 0, "a&#233;"},
    };
    // The UTF-16 row yields no mark, because that is written by a call without input, as the test
    // above does. HTML gives 0 since its encoder makes the reference itself and returns 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.handler) + " " + hex(c.in));
        Buffer out = buffer(), in = buffer(c.in);
        EXPECT_EQ(xmlCharEncOutFunc(handler(c.handler), out.get(), in.get()), c.result);
        EXPECT_BYTES(text(out.get()), c.out);
        EXPECT_TRUE(terminated(out.get()));
        EXPECT_EQ(in->length, 0u);
    }
    EXPECT_EQ(xmlGetLastError(), nullptr);

    // Many unencodable characters, from a growable input and from a static
    // one that cannot be rewritten; each costs the same (a quadratic
    // rewrite of the input would take minutes here).
    std::string cjk, expected;
    for (int i = 0; i < 200000; i++) {
        // These code points lie between 19968 and 20467, so each needs three bytes in UTF-8, has
        // no Latin-1 byte and becomes a reference of eight characters.
        uint32_t v = 0x4E00 + static_cast<uint32_t>(i % 500);
        cjk += utf8(v) + "x";
        expected += "&#" + std::to_string(v) + ";x";
    }
    for (bool isStatic : {false, true}) {
        Buffer out = buffer();
        // release() hands the buffer over to the new owner, so it is freed once. The static
        // variant reads cjk directly, which has to stay unchanged until the loop ends.
        Buffer in(isStatic ? xmlBufferCreateStatic(cjk.data(), cjk.size()) : buffer(cjk).release());
        // The result covers the last reference and what follows it: eight bytes for a number of
        // five digits and one for 'x'.
        EXPECT_EQ(xmlCharEncOutFunc(handler("ISO-8859-1"), out.get(), in.get()), 9) << isStatic;
        // Compared inside EXPECT_TRUE, so a failure does not print two strings of 1.8 million
        // bytes.
        EXPECT_TRUE(text(out.get()) == expected) << isStatic;
        EXPECT_EQ(in->length, 0u);
    }
}

// Encodes ASCII except '&', so that no character reference can be written.
int asciiWithoutAmpersand(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    // Follows the rule for encoders that a null input is a flush. It must be answered before the
    // lengths are compared and the input is read.
    if (in == nullptr) {
        *outlen = *inlen = 0;
        return 0;
    }
    int n = *outlen < *inlen ? *outlen : *inlen;
    for (int i = 0; i < n; i++) {
        // A reference starts with '&', so refusing that byte as well leaves the driver without a
        // way to write an unencodable character.
        if (in[i] >= 0x80 || in[i] == '&') {
            *outlen = *inlen = i;
            return -2;
        }
        out[i] = in[i];
    }
    *outlen = *inlen = n;
    return n;
}

TEST_F(Encoding, OutFuncReportsWhatItCannotEncode) {
    xmlCharEncodingHandler noAmp = {const_cast<char *>("X-NO-AMP"), nullptr, asciiWithoutAmpersand};
    struct Case {
        xmlCharEncodingHandler *h;
        std::string in;
        std::string out;
        std::string left;  // what stays in the input, first byte blanked
        std::string message;
    };
    // The first unread byte is replaced by a blank, so the next call can get past it. For
    // "a\xC3\xA9" "b" just the C3 is blanked and A9 remains. The message is made before that and
    // still shows the original byte, again with at most four bytes.
    const Case cases[] = {
        {handler("ISO-8859-1"), "ab\xFF\x41", "ab", " A",
         "output conversion failed due to conv error, bytes 0xFF 0x41\n"},
        {handler("ISO-8859-1"), "a\xC3\x41zzzz", "a", " Azzzz",
         "output conversion failed due to conv error, bytes 0xC3 0x41 0x7A 0x7A\n"},
        {handler("US-ASCII"), "\x80", "", " ", "output conversion failed due to conv error, bytes 0x80\n"},
        {handler("UTF-16BE"), "a\xF8", units({'a'}, true), " ",
         "output conversion failed due to conv error, bytes 0xF8\n"},
        {handler("HTML"), "\xC3\xA9\xBF", "&#233;", " ", "output conversion failed due to conv error, bytes 0xBF\n"},
        // The reference cannot be encoded either: reported, not retried for ever.
        {&noAmp, "a\xC3\xA9" "b", "a", " \xA9" "b", "output conversion failed due to conv error, bytes 0xC3 0xA9 0x62\n"},
        {&noAmp, "a&b", "a", " b", "output conversion failed due to conv error, bytes 0x26 0x62\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.h->name + (" " + hex(c.in)));
        xmlResetLastError();
        Buffer out = buffer(), in = buffer(c.in);
        // The result is -2 even where good bytes were written first, while xmlCharEncInFunc
        // returns their count in that case.
        EXPECT_EQ(xmlCharEncOutFunc(c.h, out.get(), in.get()), -2);
        EXPECT_BYTES(text(out.get()), c.out);
        EXPECT_BYTES(text(in.get()), c.left);
        EXPECT_EQ(lastMessage(), c.message);
        EXPECT_EQ(lastCode(), 6003);
    }

    // A static input is left as it is.
    char bad[] = "\xFF" "x";
    Buffer out = buffer();
    Buffer in(xmlBufferCreateStatic(bad, 2));
    EXPECT_EQ(xmlCharEncOutFunc(handler("ISO-8859-1"), out.get(), in.get()), -2);
    // The blanking described above must not happen here, as the storage belongs to the caller and
    // may be read-only.
    EXPECT_EQ(static_cast<unsigned char>(bad[0]), 0xFF);

    // Repeated calls get past invalid bytes one at a time.
    Buffer o2 = buffer(), i2 = buffer("a\x80\x80" "b");
    int calls = 0;
    // Three calls do it: the first writes 'a' and blanks the first 80, the second writes that
    // blank and blanks the other 80, the third writes the second blank and 'b'. The limit of ten
    // ends the loop if a call makes no progress.
    while (i2->length > 0 && calls < 10) {
        xmlCharEncOutFunc(handler("US-ASCII"), o2.get(), i2.get());
        calls++;
    }
    EXPECT_EQ(text(o2.get()), "a  b");
}

TEST_F(Encoding, OutFuncArguments) {
    Buffer out = buffer(), in = buffer("x"), empty = buffer();
    EXPECT_EQ(xmlCharEncOutFunc(nullptr, out.get(), in.get()), -1);
    EXPECT_EQ(xmlCharEncOutFunc(handler("UTF-8"), nullptr, in.get()), -1);
    EXPECT_EQ(xmlCharEncOutFunc(handler("UTF-8"), out.get(), empty.get()), 0);
    char fixed[] = "fixed";
    Buffer readOnly(xmlBufferCreateStatic(fixed, 5));
    EXPECT_EQ(xmlCharEncOutFunc(handler("UTF-8"), readOnly.get(), in.get()), -1);
    EXPECT_EQ(xmlCharEncOutFunc(handler("UTF-16"), readOnly.get(), nullptr), -1);

    // A handler that can just decode. Without an encoder there is nothing to try, so the driver
    // reports code 6004 and leaves the input as it was.
    xmlCharEncodingHandler decodeOnly = {const_cast<char *>("X-IN"), refuseFF, nullptr};
    EXPECT_EQ(xmlCharEncOutFunc(&decodeOnly, out.get(), in.get()), -1);
    EXPECT_EQ(lastCode(), 6004);
    EXPECT_EQ(lastMessage(), "xmlCharEncOutFunc: no output function !\n");
    EXPECT_EQ(text(in.get()), "x");
}

// ---------------------------------------------------------------------------
// xmlByteConsumed

int noEncoder(unsigned char *, int *, const unsigned char *, int *) { return -1; }

TEST_F(Encoding, ByteConsumedCountsRawBytes) {
    // Both structures start with all fields zero and are filled by hand. The pointers set below
    // refer to local data, and no parser function that would free them is called.
    xmlParserCtxt ctxt{};
    xmlParserInput input{};
    EXPECT_EQ(xmlByteConsumed(nullptr), -1);
    EXPECT_EQ(xmlByteConsumed(&ctxt), -1);
    ctxt.input = &input;

    // Without a decoder: bytes dropped before the window plus the offset in it.
    const char window[] = "<doc>text</doc>";
    input.base = reinterpret_cast<const xmlChar *>(window);
    // Five bytes, "<doc>", count as parsed. With 100 bytes dropped earlier the position is 105.
    // The end pointer leaves out the literal's final zero.
    input.cur = input.base + 5;
    input.end = input.base + sizeof(window) - 1;
    input.consumedBytes = 100;
    EXPECT_EQ(xmlByteConsumed(&ctxt), 105);
    xmlParserInputBuffer plain{};
    // An input buffer whose handler is null means that the text was not converted, so window bytes
    // and raw bytes are the same and the simple sum still holds.
    input.inputBuffer = &plain;
    EXPECT_EQ(xmlByteConsumed(&ctxt), 105);

    // With a decoder: raw bytes read minus those behind the unparsed text.
    // "t\xC3\xA9xt" unparsed is 4 characters, 8 bytes of UTF-16 or 4 of Latin-1.
    const std::string decoded = "<a>t\xC3\xA9xt";
    input.base = reinterpret_cast<const xmlChar *>(decoded.data());
    input.cur = input.base + 3;
    input.end = input.base + decoded.size();
    struct Case {
        const char *handler;
        unsigned long raw;
        long expected;
    };
    // For UTF-16LE the four unparsed characters take 8 raw bytes, and 16 - 8 is 8. Latin-1 gives 7
    // - 4 and UTF-8 gives 8 - 5, both 3. The 100 dropped bytes set above play no part here,
    // because the raw count already covers the whole input.
    const Case cases[] = {
        {"UTF-16LE", 16, 8}, {"UTF-16BE", 20, 12}, {"ISO-8859-1", 7, 3}, {"UTF-8", 8, 3},
        {"UTF-16LE", 7, -1},  // fewer raw bytes than the text needs
    };
    for (const Case &c : cases) {
        xmlParserInputBuffer buf{};
        buf.handler = handler(c.handler);
        buf.rawConsumed = c.raw;
        input.inputBuffer = &buf;
        EXPECT_EQ(xmlByteConsumed(&ctxt), c.expected) << c.handler;
    }

    // Everything parsed: nothing to convert back.
    xmlParserInputBuffer buf{};
    buf.handler = handler("UTF-16LE");
    buf.rawConsumed = 42;
    input.inputBuffer = &buf;
    // With the current position at the end no text is unparsed, so the raw count is the answer as
    // it stands.
    input.cur = input.end;
    EXPECT_EQ(xmlByteConsumed(&ctxt), 42);

    // Unknown when the handler cannot encode back.
    input.cur = input.base;
    xmlCharEncodingHandler cannot = {const_cast<char *>("X"), refuseFF, nullptr};
    buf.handler = &cannot;
    EXPECT_EQ(xmlByteConsumed(&ctxt), -1);
    xmlCharEncodingHandler failing = {const_cast<char *>("X"), refuseFF, noEncoder};
    buf.handler = &failing;
    EXPECT_EQ(xmlByteConsumed(&ctxt), -1);
    // A character the encoder refuses.
    buf.handler = handler("US-ASCII");
    EXPECT_EQ(xmlByteConsumed(&ctxt), -1);

    // More text than one scratch area holds.
    std::string big(100000, 'z');
    input.base = reinterpret_cast<const xmlChar *>(big.data());
    input.cur = input.base + 10;
    input.end = input.base + big.size();
    buf.handler = handler("UTF-16LE");
    // 100000 characters are 200000 raw bytes. The 99990 unparsed ones take 199980 of them, which
    // leaves 20, twice the offset of 10. A conversion that stopped after its first block would
    // give a far larger number.
    buf.rawConsumed = 2 * big.size();
    EXPECT_EQ(xmlByteConsumed(&ctxt), 20);
}

// ---------------------------------------------------------------------------
// Differential run against glibc iconv

struct IconvResult {
    std::string out;
    // Comes from iconv's remaining count, so at an error it is the offset of the first byte of the
    // bad or incomplete character.
    size_t consumed;
    int error;  // 0, EILSEQ (invalid) or EINVAL (cut at the end)
};

IconvResult viaIconv(const char *to, const char *from, const std::string &in) {
    // iconv_open takes the target first and the source second, and this function keeps that order.
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to;
    // Large enough for every pair of encodings used below, the largest growth being double, so
    // iconv does not stop for lack of room and the error stays one of those listed above.
    std::string out(in.size() * 4 + 16, '\0');
    char *inp = const_cast<char *>(in.data());
    size_t inleft = in.size();
    char *outp = out.data();
    size_t outleft = out.size();
    size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    // errno is read before iconv_close, which may change it.
    int error = r == static_cast<size_t>(-1) ? errno : 0;
    iconv_close(cd);
    out.resize(out.size() - outleft);
    return {out, in.size() - inleft, error};
}

uint32_t randomCodePoint(std::mt19937 &rng, bool bmpOnly = false) {
    // Picks the encoded length first, so characters of one to four bytes come about equally often.
    // An even choice over all code points would hardly give any ASCII.
    switch (rng() % 4) {
    case 0: return rng() % 0x80;
    case 1: return 0x80 + rng() % (0x800 - 0x80);
    case 2: {
        uint32_t v = 0x800 + rng() % (0x10000 - 0x800);
        // Moves a surrogate down by 0x800, so D800 becomes D000 and DFFF becomes D7FF. The result
        // is then a valid character and still takes three bytes.
        return (v >= 0xD800 && v < 0xE000) ? v - 0x800 : v;
    }
    default: return bmpOnly ? 0x41 : 0x10000 + rng() % (0x110000 - 0x10000);
    }
}

std::string utf16Of(uint32_t v, bool bigEndian) {
    if (v < 0x10000) return units({v}, bigEndian);
    // The subtraction does not touch the low ten bits, so v can be masked directly. For 0x10FFFF
    // the upper part is 0xFFFFF >> 10, or 3FF, which gives DBFF, and the lower part gives DFFF.
    return units({0xD800 | ((v - 0x10000) >> 10), 0xDC00 | (v & 0x3FF)}, bigEndian);
}

// Our result compared with iconv's: the same output and, when iconv stops
// at a bad or cut character, the same stopping place.
// glibc still reads the five- and six-byte forms of old UTF-8, so it calls a
// lead 0xF8-0xFD at the very end incomplete; such a lead can never start a
// character, and it is refused here.
void expectSameAsIconv(const Converted &ours, const IconvResult &peer, const std::string &in,
                       bool fromUtf8 = false) {
    SCOPED_TRACE("input " + hex(in));
    EXPECT_BYTES(ours.out, peer.out);
    EXPECT_EQ(static_cast<size_t>(ours.consumed), peer.consumed);
    // The size check comes before the byte is read, so an offset at the very end of the input is
    // not used as an index.
    bool deadLead = fromUtf8 && peer.error == EINVAL && peer.consumed < in.size() &&
                    static_cast<unsigned char>(in[peer.consumed]) >= 0xF8;
    // An invalid character must give -2. An incomplete one at the end must not, as the converters
    // wait for more input there, so EINVAL falls into the other branch together with success.
    if (peer.error == EILSEQ || deadLead) EXPECT_EQ(ours.result, -2);
    else EXPECT_GE(ours.result, 0);
}

TEST_F(Encoding, Utf16DecodersAgreeWithIconv) {
    // The fixed seed gives the same inputs on each run, so a failure can be repeated. Adding or
    // removing a call to rng changes every input after it.
    std::mt19937 rng(20703);
    for (bool bigEndian : {false, true}) {
        Converter ours = decoderOf(bigEndian ? "UTF-16BE" : "UTF-16LE");
        const char *peer = bigEndian ? "UTF-16BE" : "UTF-16LE";
        for (int round = 0; round < 3000; round++) {
            // Well-formed UTF-16, then with damage: a high surrogate alone, an
            // odd byte at the end or a pair cut in half. Lone low surrogates
            // are left out: they pass here and iconv refuses them.
            std::string in;
            int n = 1 + static_cast<int>(rng() % 24);
            for (int i = 0; i < n; i++) in += utf16Of(randomCodePoint(rng), bigEndian);
            // Three rounds of four are damaged in one way each; the first of four stays well
            // formed.
            switch (round % 4) {
            case 1: {
                uint32_t high = static_cast<uint32_t>(0xD800 + rng() % 0x400);
                // The offset is a number of units times two, so the extra surrogate starts on a
                // unit boundary, from the front to the very end. At the end it is merely
                // incomplete, and between the halves of a pair it leaves the first one unpaired.
                in.insert((rng() % (in.size() / 2 + 1)) * 2, units({high}, bigEndian));
                break;
            }
            case 2: in += static_cast<char>(rng()); break;
            case 3: in += units({0xDB00}, bigEndian); break;
            default: break;
            }
            expectSameAsIconv(convert(ours, in, ample(in)), viaIconv("UTF-8", peer, in), in);
            // Stops at the first differing input instead of printing up to thousands of similar
            // failures.
            if (HasFailure()) return;
        }
    }
}

TEST_F(Encoding, Latin1ConvertersAgreeWithIconv) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 3000; round++) {
        std::string raw;
        int n = static_cast<int>(rng() % 64);
        // Each byte value is a character in ISO-8859-1, so this direction has no bad input, and n
        // may be 0, which compares the empty conversion too.
        for (int i = 0; i < n; i++) raw += static_cast<char>(rng());
        expectSameAsIconv(convert(isolat1ToUTF8, raw, ample(raw)), viaIconv("UTF-8", "ISO-8859-1", raw), raw);

        // Text mostly in Latin-1, now and then a character beyond it.
        std::string text;
        // Conversion stops at the first character without a Latin-1 byte, so these are kept rare,
        // about one in 16 at most. More of them would leave just short stretches to compare.
        for (int i = 0; i < n; i++)
            text += utf8(rng() % 16 == 0 ? randomCodePoint(rng) : rng() % 0x100);
        expectSameAsIconv(convert(UTF8Toisolat1, text, ample(text)), viaIconv("ISO-8859-1", "UTF-8", text), text,
                          true);
        if (HasFailure()) return;
    }
}

TEST_F(Encoding, EncodersAgreeWithIconvOnDamagedUtf8) {
    std::mt19937 rng(777);
    const struct {
        const char *ours;
        const char *peer;
    } pairs[] = {{"UTF-16LE", "UTF-16LE"}, {"UTF-16BE", "UTF-16BE"}, {"ISO-8859-1", "ISO-8859-1"}};
    for (int round = 0; round < 4000; round++) {
        std::string text;
        int n = static_cast<int>(rng() % 16);
        for (int i = 0; i < n; i++) text += utf8(randomCodePoint(rng));
        // Damage: a random byte replaced, inserted or the end cut.
        if (round % 2 == 1 && !text.empty()) {
            // The position is inside the text, so the replacement is in range, and cutting there
            // removes at least one byte.
            size_t at = rng() % text.size();
            switch (rng() % 3) {
            case 0: text[at] = static_cast<char>(rng()); break;
            // Setting the top bit makes the added byte a lead or a continuation byte, 80 to FF, so
            // it disturbs the sequence around it; a plain letter might not.
            case 1: text.insert(at, 1, static_cast<char>(0x80 | rng())); break;
            default: text.resize(at); break;
            }
        }
        // Surrogate code points in UTF-8 are accepted here, refused by iconv.
        if (text.find('\xED') != std::string::npos) continue;
        for (const auto &p : pairs) {
            SCOPED_TRACE(p.ours);
            expectSameAsIconv(convert(encoderOf(p.ours), text, ample(text)), viaIconv(p.peer, "UTF-8", text), text,
                              true);
        }
        if (HasFailure()) return;
    }
}

// ---------------------------------------------------------------------------
// Allocation failures

bool reported(const SweepStep &step, const char *note) {
    // Looks for the common prefix together with the operation's own text, so a report from a
    // different operation does not count.
    return step.messages.find(std::string("Memory allocation failed : ") + note) != std::string::npos;
}

TEST_F(Encoding, RegistryCreationFailureIsReportedAndRetried) {
    long attempts = SweepAllocationFailures(
        [] {
            // The registry exists when the sweep starts, so the operation removes it first;
            // otherwise init might have nothing to allocate. The last callback builds it again
            // after a failed run.
            xmlCleanupCharEncodingHandlers();
            xmlInitCharEncodingHandlers();
        },
        [](const SweepStep &step) { return reported(step, "xmlInitCharEncodingHandlers : out of memory !\n"); },
        [] { xmlInitCharEncodingHandlers(); });
    // The expected count ties the test to the number of allocations that the operation makes, here
    // one. A change that adds or removes one has to adjust it; the same goes for the exact counts
    // in the tests below.
    EXPECT_EQ(attempts, 1);
    // A lookup after a failed creation creates the registry.
    xmlCleanupCharEncodingHandlers();
    {
        // The failure is limited to this block, so the lookup after it can allocate again. The
        // count checked below proves that the failure did take place.
        orvex::test::FailAllocation fail(1);
        xmlInitCharEncodingHandlers();
        EXPECT_EQ(fail.injected(), 1);
    }
    EXPECT_STREQ(xmlFindCharEncodingHandler("utf-16be")->name, "UTF-16BE");
}

TEST_F(Encoding, NewHandlerFailuresLeaveNothingBehind) {
    long attempts = SweepAllocationFailures(
        [] { return xmlNewCharEncodingHandler("x-new", dummyConverter, dummyConverter); },
        [](xmlCharEncodingHandler *h, const SweepStep &step) {
            // A failed creation must return null, report the reason and leave no entry behind. The
            // lookup makes sure that a half-built record was not registered.
            return h == nullptr && reported(step, "xmlNewCharEncodingHandler : out of memory !\n") &&
                   xmlFindCharEncodingHandler("X-NEW") == nullptr;
        },
        [](xmlCharEncodingHandler *) {
            // Removes the handler from a run that succeeded, so that "X-NEW" is absent before the
            // next one and the registry does not fill up.
            xmlCleanupCharEncodingHandlers();
            xmlInitCharEncodingHandlers();
        });
    EXPECT_EQ(attempts, 2);
}

TEST_F(Encoding, AliasFailuresChangeNothing) {
    // Creating the table.
    long attempts = SweepAllocationFailures(
        [] { return xmlAddEncodingAlias("UTF-8", "x-first"); },
        [](int r, const SweepStep &step) {
            // After the failure the alias must be unknown, whichever of the allocations was
            // refused; a table without a finished entry must not make the lookup fail.
            return r == -1 && xmlGetEncodingAlias("X-FIRST") == nullptr &&
                   reported(step, "xmlAddEncodingAlias : out of memory !\n");
        },
        [](int) { xmlCleanupEncodingAliases(); });
    EXPECT_EQ(attempts, 3);

    // Growing it past 20 entries, then replacing a target.
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(xmlAddEncodingAlias("UTF-8", ("x-" + std::to_string(i)).c_str()), 0);
    // Checks target and presence of all twenty aliases, since growing moves them and a failure
    // halfway could lose some. The function is used again for the failed replacement.
    auto unchanged = [] {
        for (int i = 0; i < 20; i++) {
            const char *name = xmlGetEncodingAlias(("x-" + std::to_string(i)).c_str());
            if (name == nullptr || std::strcmp(name, "UTF-8") != 0) return false;
        }
        return true;
    };
    attempts = SweepAllocationFailures(
        [] { return xmlAddEncodingAlias("UTF-16", "x-20"); },
        [&](int r) { return r == -1 && xmlGetEncodingAlias("X-20") == nullptr && unchanged(); },
        [](int) { xmlDelEncodingAlias("x-20"); });
    EXPECT_EQ(attempts, 2);  // the table keeps its growth from the second run on
    // "x-7" is one of the twenty entries, so unchanged() also sees whether its old target
    // survived. The new target has to be allocated before the old one is released for that to
    // hold. The last callback sets "UTF-8" again for the next run.
    attempts = SweepAllocationFailures(
        [] { return xmlAddEncodingAlias("ISO-8859-1", "x-7"); },
        [&](int r) { return r == -1 && unchanged(); },
        [](int) { xmlAddEncodingAlias("UTF-8", "x-7"); });
    EXPECT_EQ(attempts, 1);
    xmlCleanupEncodingAliases();
}

TEST_F(Encoding, DriverGrowthFailures) {
    // When the output cannot grow, what was converted is consistent: the
    // output and a later conversion of what is left make the whole text.
    const std::string raw = units({'<', 'a', 0xE9, 0xD83D, 0xDE00, '>'}, false);
    const std::string decoded = "<a\xC3\xA9" + kEmoji + ">";
    // Plain pointers, because the sweep passes the result from one callback to the next. The
    // release function below frees both buffers at the end of a run.
    struct Run {
        xmlBuffer *out;
        xmlBuffer *in;
        int result;
    };
    auto make = [](const std::string &outText, const std::string &inText) {
        // Injection is paused while the buffers are set up, so a failure hits the driver and not
        // the preparation. The output starts at size 1, which forces the driver to grow it.
        PauseAllocFailures pause;
        Run r{xmlBufferCreateSize(1), xmlBufferCreate(), 0};
        if (!outText.empty()) xmlBufferAdd(r.out, U(outText), static_cast<int>(outText.size()));
        xmlBufferAdd(r.in, U(inText), static_cast<int>(inText.size()));
        return r;
    };
    auto release = [](Run &r) {
        xmlBufferFree(r.out);
        xmlBufferFree(r.in);
    };
    long attempts = SweepAllocationFailures(
        [&] {
            Run r = make("", raw);
            r.result = xmlCharEncInFunc(handler("UTF-16LE"), r.out, r.in);
            return r;
        },
        [&](Run &r) {
            // Holds what the failed run wrote. The second conversion works on the input left over
            // and writes to a fresh buffer, so the two parts can be joined and compared.
            std::string rest = text(r.out);
            Buffer more = buffer();
            if (r.in->length > 0) xmlCharEncInFunc(handler("UTF-16LE"), more.get(), r.in);
            // A failure may come before or after some progress, so -1 and a positive count are
            // both accepted. What has to hold is the sum: a byte consumed but not written, or
            // written but not consumed, would make the joined text differ.
            return (r.result == -1 || r.result > 0) && rest + text(more.get()) == decoded;
        },
        release);
    // Just a lower bound, as the number of growth steps depends on how the buffer sizes are
    // chosen.
    EXPECT_GE(attempts, 1);

    attempts = SweepAllocationFailures(
        [&] {
            Run r = make("", "a\xE2\x82\xAC" "b");
            r.result = xmlCharEncOutFunc(handler("ISO-8859-1"), r.out, r.in);
            return r;
        },
        [&](Run &r) {
            std::string rest = text(r.out);
            Buffer more = buffer();
            if (r.in->length > 0) xmlCharEncOutFunc(handler("ISO-8859-1"), more.get(), r.in);
            // The risky place is the reference: if it were written in part, or written while the
            // character stayed in the input, the joined text would hold a fragment or a second
            // "&#8364;".
            return r.result != 0 && rest + text(more.get()) == "a&#8364;b";
        },
        release);
    EXPECT_GE(attempts, 1);
}

}  // namespace
