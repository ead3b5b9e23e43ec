// A byte-order mark and the encoding declaration after it must agree; the
// mark's converter reads the document either way.

#include <gtest/gtest.h>

#include <string>

#include <orvex/globals.h>
#include <orvex/parser.h>
#include <orvex/tree.h>

#include "parser/entry_test_util.h"

using entrytest::ErrorCodes;

namespace {

// Parses one tiny document, whose root holds a single é, in byte forms that pair a byte-order mark
// with various declared encoding names, and checks whether it is accepted. encode builds the
// bytes, readMemory and readPush run them through the two parser interfaces, and each sums up the
// outcome in a Result that the tests compare. Both readers keep an ErrorCodes object alive around
// the parse, because error code 81 is only noticed while that collector is installed.
enum Form { kUtf8Bom, kUtf16LeBom, kUtf16BeBom, kLatin1NoBom };

// "<?xml version='1.0' encoding='NAME'?><d>\u00e9</d>" in the given form.
std::string encode(Form form, const std::string &name) {
    std::string ascii = "<?xml version='1.0' encoding='" + name + "'?><d>";
    std::string out;
    // Writes one 16-bit unit, low byte first for the little-endian form: 0xFEFF comes out as FF FE
    // there and as FE FF otherwise.
    auto unit = [&](unsigned v) {
        if (form == kUtf16LeBom) {
            out += static_cast<char>(v & 0xFF);
            out += static_cast<char>(v >> 8);
        } else {
            out += static_cast<char>(v >> 8);
            out += static_cast<char>(v & 0xFF);
        }
    };
    switch (form) {
    case kUtf8Bom: return "\xEF\xBB\xBF" + ascii + "\xC3\xA9</d>";
    case kLatin1NoBom: return ascii + "\xE9</d>";
    case kUtf16LeBom:
    case kUtf16BeBom:
        unit(0xFEFF);
        // The cast keeps 0xE9 at 0x00E9; where char is signed, plain widening would give
        // 0xFFFFFFE9 and a high byte of 0xFF.
        for (char c : ascii + "\xE9</d>") unit(static_cast<unsigned char>(c));
        return out;
    }
    return out;
}

struct Result {
    bool parsed;
    std::string text;
    bool code81;
};

Result readMemory(const std::string &bytes, const char *encoding, int options) {
    ErrorCodes errors;
    xmlDocPtr d = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "mem.xml", encoding,
                                options);
    Result r{d != nullptr, "", errors.has(81)};
    if (d != nullptr) {
        xmlChar *t = xmlNodeGetContent(xmlDocGetRootElement(d));
        r.text = entrytest::str(t);
        xmlFree(t);
        xmlFreeDoc(d);
    }
    return r;
}

Result readPush(const std::string &bytes) {
    ErrorCodes errors;
    // The first four bytes go in at creation and the rest in one final chunk, so the input must
    // hold at least four bytes or the subtraction below wraps around.
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, bytes.data(), 4, "mem.xml");
    if (ctxt == nullptr) return Result{false, "", false};
    xmlParseChunk(ctxt, bytes.data() + 4, static_cast<int>(bytes.size() - 4), 1);
    // Tree and flag are taken out before the context is freed. Acceptance goes by the flag here,
    // not by the pointer as in readMemory, since a refused document can still leave a tree in the
    // context.
    xmlDocPtr d = ctxt->document;
    bool wellFormed = ctxt->isWellFormed != 0;
    xmlFreeParserCtxt(ctxt);
    Result r{wellFormed, "", errors.has(81)};
    if (d != nullptr) {
        xmlChar *t = xmlNodeGetContent(xmlDocGetRootElement(d));
        r.text = entrytest::str(t);
        xmlFree(t);
        xmlFreeDoc(d);
    }
    return r;
}

TEST(FixesEncoding, DeclarationMustAgreeWithByteOrderMark) {
    struct Case {
        Form form;
        const char *declared;
        bool accepted;
    } cases[] = {
        {kUtf8Bom, "UTF-8", true},
        {kUtf8Bom, "utf8", true},
        {kUtf8Bom, "iso-8859-1", false},
        {kUtf8Bom, "UTF-16", false},
        {kUtf8Bom, "US-ASCII", false},
        {kUtf16LeBom, "UTF-16", true},
        {kUtf16LeBom, "utf-16le", true},
        {kUtf16LeBom, "UTF-16BE", false},
        {kUtf16LeBom, "UTF-8", false},
        {kUtf16LeBom, "ISO-8859-1", false},
        {kUtf16BeBom, "UTF-16", true},
        {kUtf16BeBom, "UTF-16BE", true},
        {kUtf16BeBom, "UTF-16LE", false},
        {kUtf16BeBom, "utf-8", false},
        {kLatin1NoBom, "ISO-8859-1", true},
    };
    for (const Case &c : cases) {
        std::string bytes = encode(c.form, c.declared);
        for (int push = 0; push < 2; push++) {
            Result r = push ? readPush(bytes) : readMemory(bytes, nullptr, 0);
            SCOPED_TRACE(std::string(c.declared) + (push ? " push" : " memory") + " form " +
                         std::to_string(c.form));
            EXPECT_EQ(r.parsed, c.accepted);
            // Code 81 has to appear exactly when the document is refused, so a refusal for another
            // reason fails here.
            EXPECT_EQ(r.code81, !c.accepted);
            // The mark's converter stays: the text is read right either way.
            if (c.accepted) EXPECT_EQ(r.text, "\xC3\xA9");
        }
        // In recovery the document is kept and still read with the mark's
        // converter.
        Result rec = readMemory(bytes, nullptr, XML_PARSE_RECOVER);
        EXPECT_TRUE(rec.parsed) << c.declared;
        EXPECT_EQ(rec.text, "\xC3\xA9") << c.declared;
    }
}

TEST(FixesEncoding, EncodingImposedByCallerWins) {
    // The same bytes without an imposed encoding are refused in the table above.
    Result r = readMemory(encode(kUtf8Bom, "iso-8859-1"), "UTF-8", 0);
    EXPECT_TRUE(r.parsed);
    EXPECT_FALSE(r.code81);
    EXPECT_EQ(r.text, "\xC3\xA9");
}

}  // namespace
