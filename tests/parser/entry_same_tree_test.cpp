// Every way of reading the same bytes builds the same tree: xmlReadMemory,
// the push parser fed in chunks of 1, 2, 3, 7, 300 and 4096 bytes or all at
// once, xmlReadFile, xmlReadFd and xmlReadIO; in UTF-8 and in UTF-16LE and
// UTF-16BE with and without a byte-order mark.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <orvex/parser.h>
#include <orvex/tree.h>

#include "entry_test_util.h"

namespace {

using entrytest::TempFile;

#define LONG_MIXED "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80 x]y\n\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 "

// Documents without an XML declaration, so that each can be given any
// encoding's declaration.
const char *const kCorpus[] = {
    // namespaces: default, prefixed, undeclared default, attributes
    "<r xmlns='urn:a' xmlns:p='urn:p'><p:e p:x='1' y='2'><i xmlns=''/></p:e></r>",
    // DTD with defaults and entities, substituted or not by the options
    "<!DOCTYPE r [<!ATTLIST r d CDATA 'dv' f (x|y) 'y'><!ENTITY e 'ent &amp; text'>"
    "<!ENTITY n '<b>in</b>'>]><r a='&e;'>&e;&n;</r>",
    // CDATA, comments and PIs in every position
    "<!--c0--><?p0 d0?><r><!--c1--><![CDATA[a]]b<>]]><?p1?>t<![CDATA[]]></r><!--c2--><?p2 d?>",
    // CRLF and lone CR in text and attribute values
    "<r a='x\r\ny\rz'>l1\r\nl2\rl3\r\n</r>",
    // character references and non-ASCII text
    "<r>&#233;&#x4E2D;\xC3\xA9\xE4\xB8\xAD &lt;&gt;&amp;&apos;&quot;</r>",
    // multi-byte characters in attribute values and in text longer than a
    // delivered piece, across every read and chunk boundary
    "<r a='caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80 x' b=\"\xE4\xB8\xAD&amp;\xC3\xA9\">" LONG_MIXED
    LONG_MIXED LONG_MIXED LONG_MIXED LONG_MIXED LONG_MIXED LONG_MIXED LONG_MIXED "</r>",
};

std::string utf16(const std::string &utf8, bool bigEndian) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        unsigned v;
        int n;
        if (c < 0x80) v = c, n = 1;
        else if (c < 0xE0) v = c & 0x1F, n = 2;
        else if (c < 0xF0) v = c & 0x0F, n = 3;
        else v = c & 0x07, n = 4;
        for (int k = 1; k < n; k++) v = (v << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        auto unit = [&](unsigned u) {
            char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
        };
        if (v >= 0x10000) {
            v -= 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(v);
        }
    }
    return out;
}

struct Encoded {
    std::string name, bytes;
};

std::vector<Encoded> encodings(const std::string &doc) {
    std::string decl16 = "<?xml version='1.0' encoding='UTF-16'?>";
    return {
        {"UTF-8", doc},
        {"UTF-8 BOM", "\xEF\xBB\xBF" + doc},
        {"UTF-16LE BOM", "\xFF\xFE" + utf16(decl16 + doc, false)},
        {"UTF-16BE BOM", "\xFE\xFF" + utf16(decl16 + doc, true)},
        {"UTF-16LE", utf16(decl16 + doc, false)},
        {"UTF-16BE", utf16(decl16 + doc, true)},
    };
}

std::string take(xmlDocPtr doc) {
    std::string s = entrytest::dumpDoc(doc);
    xmlFreeDoc(doc);
    return s;
}

std::string pushed(const std::string &bytes, size_t chunk, int options) {
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, "same.xml");
    if (ctxt == nullptr) return "no context";
    xmlCtxtUseOptions(ctxt, options);
    if (chunk == 0) chunk = bytes.size() + 1;
    for (size_t pos = 0; pos < bytes.size(); pos += chunk)
        xmlParseChunk(ctxt, bytes.data() + pos, static_cast<int>(std::min(chunk, bytes.size() - pos)), 0);
    xmlParseChunk(ctxt, nullptr, 0, 1);
    xmlDocPtr doc = ctxt->document;
    bool ok = ctxt->isWellFormed != 0;
    ctxt->document = nullptr;
    xmlFreeParserCtxt(ctxt);
    if (!ok) {
        xmlFreeDoc(doc);
        return "NULL";
    }
    return take(doc);
}

struct Reader {
    const std::string *bytes;
    size_t pos = 0;
    static int read(void *ctx, char *buf, int len) {
        auto *r = static_cast<Reader *>(ctx);
        size_t n = std::min<size_t>(static_cast<size_t>(len), std::min<size_t>(5, r->bytes->size() - r->pos));
        std::memcpy(buf, r->bytes->data() + r->pos, n);
        r->pos += n;
        return static_cast<int>(n);
    }
};

TEST(EntrySameTree, EverySourceAndChunkingGivesTheSameTree) {
    for (int options : {0, int(XML_PARSE_NOENT), XML_PARSE_NOENT | XML_PARSE_DTDATTR}) {
        for (const char *doc : kCorpus) {
            for (const Encoded &e : encodings(doc)) {
                SCOPED_TRACE(std::string(doc) + " as " + e.name + ", options " + std::to_string(options));
                const std::string &b = e.bytes;
                std::string expected =
                    take(xmlReadMemory(b.data(), static_cast<int>(b.size()), "same.xml", nullptr, options));
                ASSERT_NE(expected, "NULL");
                // The UTF-8 form is the reference for every encoding.
                std::string utf8 = take(xmlReadMemory(doc, static_cast<int>(std::strlen(doc)), "same.xml",
                                                      nullptr, options));
                EXPECT_EQ(expected, utf8);
                for (size_t chunk : {1, 2, 3, 7, 300, 4096, 0})
                    EXPECT_EQ(pushed(b, chunk, options), expected) << "push chunk " << chunk;

                TempFile file(b);
                EXPECT_EQ(take(xmlReadFile(file.path(), nullptr, options)), expected) << "file";
                int fd = open(file.path(), O_RDONLY);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(take(xmlReadFd(fd, "same.xml", nullptr, options)), expected) << "fd";
                close(fd);
                Reader r{&b};
                EXPECT_EQ(take(xmlReadIO(Reader::read, nullptr, &r, "same.xml", nullptr, options)),
                          expected)
                    << "io";
            }
        }
    }
}

}  // namespace
