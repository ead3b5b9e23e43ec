// Save contexts and the older entry points: failures (invalid text, I/O,
// unknown encodings, memory), deep trees, files, memory blocks, node dumps.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "support/alloc_fail.h"
#include "support/capture_errors.h"
#include "save/save_util.h"

using namespace savetest;

namespace {

// Builds small trees in memory, writes them through save contexts and the older dump functions,
// and compares the exact bytes, the return values and the last error. The document made here
// serves the failure tests: it holds a namespaced attribute with a non-ASCII character, escaped
// text, a CDATA section, a comment and a processing instruction. Output goes through a buffer, so
// the tests close the context or the stream before they look at the result. Each test builds and
// frees its own document, and dumped memory blocks are released with xmlFree.
xmlDocPtr smallDoc() {
    xmlNodePtr a;
    xmlDocPtr doc = newDoc("a", &a);
    xmlNsPtr ns = xmlNewNs(a, X("urn:n"), X("n"));
    xmlNewNsProp(a, ns, X("k"), X("v<\xC3\xA9"));
    xmlNodePtr b = xmlNewTextChild(a, nullptr, X("b"), X("t&"));
    xmlAddChild(b, xmlNewCDataBlock(doc, X("c"), 1));
    xmlAddChild(a, xmlNewDocComment(doc, X("m")));
    xmlAddChild(a, xmlNewDocPI(doc, X("p"), X("q")));
    return doc;
}

TEST(SaveFailures, InvalidTextFailsButTheRestIsWritten) {
    // The literals are split before the b because a hexadecimal escape takes in each hex digit
    // that follows, and b is one.
    struct Item {
        const char *text;
        int code;  // last error; 0 for the generic-error message
        const char *written;
    } items[] = {
        {"a\x01" "b", 0, "<a>ab</a>"},
        {"a\x80" "b", XML_SAVE_NOT_UTF8, "<a>ab</a>"},
        {"a\xFF" "b", XML_SAVE_CHAR_INVALID, "<a>ab</a>"},
        {"a\xEF\xBF\xBE" "b", XML_SAVE_CHAR_INVALID, "<a>ab</a>"},  // U+FFFE
        {"a\xC3", XML_SAVE_NOT_UTF8, "<a>a</a>"},                 // cut off at the end
    };
    for (const Item &item : items) {
        SCOPED_TRACE(item.text);
        xmlNodePtr a;
        xmlDocPtr doc = newDoc("a", &a);
        xmlAddChild(a, xmlNewDocText(doc, X(item.text)));
        // Clears what an earlier item left behind, so the error read below comes from this save.
        xmlResetLastError();
        orvex::test::CaptureGenericErrors capture;
        Saved s = saveTree(a);
        // The failure shows twice, in the result of the save and again in that of the close.
        EXPECT_EQ(s.result, -1);
        EXPECT_EQ(s.closed, -1);
        // Only the offending bytes are missing; the text around them and the end tag are still
        // written.
        EXPECT_EQ(s.bytes, item.written);
        // The byte 0x01 is well-formed UTF-8 but not an XML character. It is reported as a message
        // through the generic error handler, so there is no error code to compare.
        if (item.code == 0) {
            EXPECT_NE(capture.text().find("xmlEscapeEntities : char out of range"),
                      std::string::npos);
        } else {
            xmlErrorPtr err = xmlGetLastError();
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(err->domain, XML_DOMAIN_OUTPUT);
            EXPECT_EQ(err->code, item.code);
        }
        xmlFreeDoc(doc);
    }
}

TEST(SaveFailures, InvalidAttributeBytesBecomeReferences) {
    // A byte that is not UTF-8 is taken as ISO-8859-1: the document says so
    // afterwards, and the byte is written as its reference.
    xmlNodePtr a;
    xmlDocPtr doc = newDoc("a", &a);
    // Built child by child: the value is not checked on the way in.
    xmlAttrPtr v = xmlNewProp(a, X("v"), nullptr);
    // An attribute keeps its value as child nodes, so the text is attached to it like a child of
    // an element.
    xmlAddChild(reinterpret_cast<xmlNodePtr>(v), xmlNewDocText(doc, X("x\xE9y")));
    xmlNewProp(a, X("w"), X("\xC3\xA9"));
    Saved s = saveTree(a);
    // Unlike bad bytes in text, this does not make the save fail.
    EXPECT_EQ(s.result, 0);
    // Both values end in the same reference: the lone byte 0xE9 read as ISO-8859-1 is U+00E9, and
    // C3 A9 decodes to (0x03 << 6) + 0x29 = 0xE9.
    EXPECT_EQ(s.bytes, "<a v=\"x&#xE9;y\" w=\"&#xE9;\"/>");
    EXPECT_STREQ(reinterpret_cast<const char *>(doc->encoding), "ISO-8859-1");
    xmlFreeDoc(doc);
}

// Stands for a target that refuses each write.
int failingWrite(void *, const char *, int) { return -1; }
// Shared by the whole file, so a test has to reset it before opening its context.
int closeCount = 0;
int countingClose(void *) {
    closeCount++;
    return 0;
}

TEST(SaveFailures, WriteFailureMakesCloseFail) {
    xmlDocPtr doc = smallDoc();
    closeCount = 0;
    xmlSaveCtxtPtr ctxt = xmlSaveToIO(failingWrite, countingClose, nullptr, nullptr, 0);
    ASSERT_NE(ctxt, nullptr);
    // The result is not checked here; the test asks for the failure at the close, after pending
    // output had to be written.
    xmlSaveDoc(ctxt, doc);
    EXPECT_EQ(xmlSaveClose(ctxt), -1);
    // The close callback must run exactly once even though writing failed, or the target behind it
    // would stay open.
    EXPECT_EQ(closeCount, 1);
    xmlFreeDoc(doc);
}

TEST(SaveFailures, UnknownEncoding) {
    xmlDocPtr doc = smallDoc();
    xmlBufferPtr buf = xmlBufferCreate();
    xmlResetLastError();
    // No context is created, so there is nothing to close, and the buffer still belongs to the
    // test.
    EXPECT_EQ(xmlSaveToBuffer(buf, "no-such-encoding", 0), nullptr);
    ASSERT_NE(xmlGetLastError(), nullptr);
    EXPECT_EQ(xmlGetLastError()->code, XML_SAVE_UNKNOWN_ENCODING);
    EXPECT_STREQ(xmlGetLastError()->message, "unknown encoding no-such-encoding\n");

    // The pointer and the size start with values that cannot be results, which shows that the
    // failing call itself sets them to null and 0. The pointer is never followed.
    xmlChar *mem = reinterpret_cast<xmlChar *>(1);
    int size = 5;
    xmlResetLastError();
    xmlDocDumpMemoryEnc(doc, &mem, &size, "no-such-encoding");
    EXPECT_EQ(mem, nullptr);
    EXPECT_EQ(size, 0);
    ASSERT_NE(xmlGetLastError(), nullptr);
    EXPECT_EQ(xmlGetLastError()->code, XML_SAVE_UNKNOWN_ENCODING);

    // A document whose declared encoding has no handler cannot switch.
    setEncoding(doc, "no-such-encoding");
    Saved s = saveDoc(doc);
    EXPECT_EQ(s.result, -1);
    xmlBufferFree(buf);
    xmlFreeDoc(doc);
}

TEST(SaveFailures, MissingArguments) {
    xmlDocPtr doc = smallDoc();
    xmlBufferPtr buf = xmlBufferCreate();
    // A working context, so the calls below that use it fail because of their other argument.
    xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buf, nullptr, 0);
    EXPECT_EQ(xmlSaveDoc(nullptr, doc), -1);
    EXPECT_EQ(xmlSaveDoc(ctxt, nullptr), -1);
    // An element passed off as a document must be refused and not saved.
    EXPECT_EQ(xmlSaveDoc(ctxt, reinterpret_cast<xmlDocPtr>(xmlDocGetRootElement(doc))), -1);
    EXPECT_EQ(xmlSaveTree(ctxt, nullptr), -1);
    EXPECT_EQ(xmlSaveFlush(nullptr), -1);
    EXPECT_EQ(xmlSaveClose(nullptr), -1);
    EXPECT_EQ(xmlSaveSetEscape(nullptr, nullptr), -1);
    EXPECT_EQ(xmlSaveSetAttrEscape(nullptr, nullptr), -1);
    EXPECT_EQ(xmlSaveToBuffer(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(xmlNodeDump(nullptr, doc, doc->children, 0, 0), -1);
    EXPECT_EQ(xmlSaveFileTo(nullptr, doc, nullptr), -1);
    // The refused calls leave no error behind in the context, so it still closes with success.
    EXPECT_EQ(xmlSaveClose(ctxt), 0);
    xmlBufferFree(buf);
    xmlFreeDoc(doc);
}

TEST(SaveFailures, AllocationFailuresAreReported) {
    xmlDocPtr doc = smallDoc();
    xmlChar *full = nullptr;
    int fullSize = 0;
    xmlDocDumpFormatMemory(doc, &full, &fullSize, 1);
    ASSERT_NE(full, nullptr);
    // The reference result comes from a run without failures and is copied, so the library's block
    // can be freed before the sweep begins.
    std::string expected(reinterpret_cast<char *>(full), static_cast<size_t>(fullSize));
    xmlFree(full);

    struct Result {
        xmlChar *mem;
        int size;
    };
    // The three functions passed in run the dump, judge its result and release it.
    orvex::test::SweepAllocationFailures(
        [doc] {
            // The size starts at -1, so a failed run passes the check only if the dump has set it
            // to 0 itself.
            Result r{nullptr, -1};
            xmlDocDumpFormatMemory(doc, &r.mem, &r.size, 1);
            return r;
        },
        [&expected](const Result &r) {
            // Either the whole document or a reported failure, never a part.
            if (r.mem == nullptr) return r.size == 0;
            return std::string(reinterpret_cast<char *>(r.mem), static_cast<size_t>(r.size)) ==
                   expected;
        },
        [](Result &r) { xmlFree(r.mem); });

    orvex::test::SweepAllocationFailures(
        [doc] {
            xmlBufferPtr buf;
            {
                // Allocation failures are suspended while the buffer is created, so buf can be
                // used below and the failures fall on the save calls.
                orvex::test::PauseAllocFailures pause;
                buf = xmlBufferCreate();
            }
            xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buf, "ISO-8859-1", XML_SAVE_FORMAT);
            // This value stands if no context could be created, which counts as a reported
            // failure.
            long r = -1;
            if (ctxt != nullptr) {
                long w = xmlSaveDoc(ctxt, doc);
                // The close is called even after a failed save because it also releases the
                // context. Either call may be the one that reports the failure, so both results
                // are looked at.
                int c = xmlSaveClose(ctxt);
                r = (w < 0 || c < 0) ? -1 : 0;
            }
            xmlBufferFree(buf);
            return r;
        },
        [](long r) { return r == -1; });
    xmlFreeDoc(doc);
}

// The XHTML rules and a DTD with declarations under the same sweep.
TEST(SaveFailures, AllocationFailuresXhtmlAndDtd) {
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    // The public identifier is one that xmlIsXHTML recognises, which is what brings the XHTML
    // rules into play.
    xmlDtdPtr dtd = xmlCreateIntSubset(doc, X("html"), X("-//W3C//DTD XHTML 1.0 Strict//EN"),
                                       nullptr);
    // Needs the internal subset created above, since the entity is declared in it.
    xmlAddDocEntity(doc, X("e"), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr, X("x"));
    xmlAddChild(reinterpret_cast<xmlNodePtr>(dtd), xmlNewDocComment(doc, X("c")));
    xmlNodePtr html = xmlNewDocNode(doc, nullptr, X("html"), nullptr);
    xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), html);
    xmlNodePtr head = xmlNewChild(html, nullptr, X("head"), nullptr);
    xmlNewTextChild(head, nullptr, X("title"), X("T"));
    xmlNodePtr input = xmlNewChild(html, nullptr, X("input"), nullptr);
    xmlNewProp(input, X("checked"), X("checked"));
    xmlNewProp(input, X("lang"), X("en"));

    xmlChar *full = nullptr;
    int fullSize = 0;
    xmlDocDumpFormatMemory(doc, &full, &fullSize, 1);
    ASSERT_NE(full, nullptr);
    std::string expected(reinterpret_cast<char *>(full), static_cast<size_t>(fullSize));
    xmlFree(full);
    struct Result {
        xmlChar *mem;
        int size;
    };
    orvex::test::SweepAllocationFailures(
        [doc] {
            // As in the sweep above, -1 can only turn into 0 if the dump sets the size on failure.
            Result r{nullptr, -1};
            xmlDocDumpFormatMemory(doc, &r.mem, &r.size, 1);
            return r;
        },
        [&expected](const Result &r) {
            if (r.mem == nullptr) return r.size == 0;
            return std::string(reinterpret_cast<char *>(r.mem), static_cast<size_t>(r.size)) ==
                   expected;
        },
        [](Result &r) { xmlFree(r.mem); });
    xmlFreeDoc(doc);
}

TEST(SaveDeep, HundredThousandLevels) {
    constexpr int kDepth = 100000;
    xmlNodePtr cur;
    xmlDocPtr doc = newDoc("d", &cur);
    // Starts at 1 because newDoc has already made the first level.
    for (int i = 1; i < kDepth; i++) cur = xmlNewChild(cur, nullptr, X("d"), nullptr);
    xmlAddChild(cur, xmlNewDocText(doc, X("x")));

    xmlChar *mem = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &mem, &size);
    ASSERT_NE(mem, nullptr);
    // The expected text is 100000 start tags, one x and 100000 end tags on a single line, so any
    // level lost or closed too early shows up.
    std::string expected = "<?xml version=\"1.0\"?>\n";
    for (int i = 0; i < kDepth; i++) expected += "<d>";
    expected += "x";
    for (int i = 0; i < kDepth; i++) expected += "</d>";
    expected += "\n";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(mem), static_cast<size_t>(size)), expected);
    xmlFree(mem);

    // Formatted: the indentation is capped, so the lines stay short.
    xmlDocDumpFormatMemory(doc, &mem, &size, 1);
    ASSERT_NE(mem, nullptr);
    std::string text(reinterpret_cast<char *>(mem), static_cast<size_t>(size));
    // Two lines in a row with the same 60 spaces prove that the indentation has stopped growing.
    // At two spaces a level the limit is reached after 30 levels.
    EXPECT_NE(text.find("\n" + std::string(60, ' ') + "<d>\n" + std::string(60, ' ') + "<d>"),
              std::string::npos);
    xmlFree(mem);
    xmlFreeDoc(doc);
}

// A file that cannot be opened reads as an empty string, so the comparison in the caller fails
// instead. Binary mode and the explicit length keep the bytes unchanged.
std::string readFile(const std::string &path) {
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) out.append(chunk, n);
    std::fclose(f);
    return out;
}

TEST(SaveLegacy, FilesStreamsAndDescriptors) {
    // Must be a writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/orvex-save-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/out.xml";
    xmlNodePtr a;
    xmlDocPtr doc = newDoc("a", &a);
    xmlNewChild(a, nullptr, X("b"), X("\xC3\xA9"));
    // Without an encoding the character is written as a reference; the ISO-8859-1 text below holds
    // it as the single byte 0xE9.
    const std::string plain = "<?xml version=\"1.0\"?>\n<a><b>&#xE9;</b></a>\n";
    const std::string latin =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\n  <b>\xE9</b>\n</a>\n";

    // The return value is the number of bytes written, here 22 for the declaration line and 21 for
    // the element line, 43 in all.
    EXPECT_EQ(xmlSaveFile(path.c_str(), doc), static_cast<int>(plain.size()));
    EXPECT_EQ(readFile(path), plain);

    EXPECT_GT(xmlSaveFormatFileEnc(path.c_str(), doc, "ISO-8859-1", 1), 0);
    EXPECT_EQ(readFile(path), latin);

    EXPECT_EQ(xmlSaveFileEnc(path.c_str(), doc, "no-such-encoding"), -1);
    // The directory does not exist, so the file cannot be opened.
    EXPECT_EQ(xmlSaveFile((std::string(dir) + "/missing/x.xml").c_str(), doc), -1);

    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(xmlDocFormatDump(f, doc, 0), static_cast<int>(plain.size()));
    // The dump leaves the stream open. Closing it here also flushes it, which has to happen before
    // the file is read back.
    std::fclose(f);
    EXPECT_EQ(readFile(path), plain);

    // An encoding nothing can write is dropped from the document.
    setEncoding(doc, "no-such-encoding");
    f = std::fopen(path.c_str(), "wb");
    EXPECT_EQ(xmlDocDump(f, doc), static_cast<int>(plain.size()));
    std::fclose(f);
    // The dump changes the document itself, and the later steps rely on that: the last comparison
    // with plain expects no encoding in the declaration.
    EXPECT_EQ(doc->encoding, nullptr);
    EXPECT_EQ(readFile(path), plain);

    f = std::fopen(path.c_str(), "wb");
    xmlElemDump(f, doc, a);
    std::fclose(f);
    // Only the element is written, indented, without a declaration and without a newline at the
    // end.
    EXPECT_EQ(readFile(path), "<a>\n  <b>&#xE9;</b>\n</a>");

    xmlSaveCtxtPtr ctxt = xmlSaveToFilename(path.c_str(), "ISO-8859-1", XML_SAVE_FORMAT);
    ASSERT_NE(ctxt, nullptr);
    EXPECT_EQ(xmlSaveDoc(ctxt, doc), 0);
    EXPECT_GE(xmlSaveClose(ctxt), 0);
    EXPECT_EQ(readFile(path), latin);

    // The file still holds the longer ISO-8859-1 text. Without O_TRUNC its tail would remain
    // behind the 20 bytes written now.
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ctxt = xmlSaveToFd(fd, nullptr, 0);
    EXPECT_EQ(xmlSaveTree(ctxt, a), 0);
    EXPECT_GE(xmlSaveClose(ctxt), 0);
    // The test opened the descriptor and closes it itself, after closing the context has written
    // out the data.
    close(fd);
    EXPECT_EQ(readFile(path), "<a><b>&#xE9;</b></a>");

    xmlOutputBufferPtr out = xmlOutputBufferCreateFilename(path.c_str(), nullptr, 0);
    // The file is read straight after this call with no separate close of out, so the call itself
    // has to finish the output.
    EXPECT_EQ(xmlSaveFormatFileTo(out, doc, nullptr, 0), static_cast<int>(plain.size()));
    EXPECT_EQ(readFile(path), plain);

    // The file goes first, since rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir);
    xmlFreeDoc(doc);
}

TEST(SaveLegacy, MemoryAndNodeDumps) {
    xmlNodePtr a;
    xmlDocPtr doc = newDoc("a", &a);
    xmlNodePtr b = xmlNewChild(a, nullptr, X("b"), nullptr);
    xmlNewChild(b, nullptr, X("c"), X("\xC3\xA9"));

    xmlChar *mem = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &mem, &size);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(mem), static_cast<size_t>(size)),
              "<?xml version=\"1.0\"?>\n<a><b><c>&#xE9;</c></b></a>\n");
    xmlFree(mem);
    // With nowhere to put the block, the call must still set the size, which held the length of
    // the previous dump.
    xmlDocDumpMemory(doc, nullptr, &size);
    EXPECT_EQ(size, 0);
    // Naming UTF-8 puts it into the declaration and lets the character through as its two bytes
    // instead of a reference.
    xmlDocDumpMemoryEnc(doc, &mem, &size, "UTF-8");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(mem), static_cast<size_t>(size)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><b><c>\xC3\xA9</c></b></a>\n");
    xmlFree(mem);

    // xmlNodeDump appends and counts; level sets the starting indentation.
    xmlBufferPtr buf = xmlBufferCreate();
    xmlBufferCCat(buf, "pre:");
    // The first tag is not indented, since the caller decides where it starts. At level 1 the
    // child is indented by 4 spaces and the end tag by 2, and the count of 28 leaves out the text
    // already in the buffer.
    int n = xmlNodeDump(buf, doc, b, 1, 1);
    std::string dumped = "<b>\n    <c>&#xE9;</c>\n  </b>";
    EXPECT_EQ(n, static_cast<int>(dumped.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(xmlBufferContent(buf))), "pre:" + dumped);
    xmlBufferFree(buf);

    // xmlNodeDumpOutput writes UTF-8 into a caller's buffer, which stays open.
    buf = xmlBufferCreate();
    xmlOutputBufferPtr out = xmlOutputBufferCreateBuffer(buf, nullptr);
    // Dumping twice into the same output shows that the first call did not close it.
    xmlNodeDumpOutput(out, doc, b, 0, 0, nullptr);
    xmlNodeDumpOutput(out, doc, b, 0, 0, nullptr);
    // Closing flushes the pending bytes into buf, so it has to come before the content is read.
    // The buffer itself survives and is freed separately.
    EXPECT_GT(xmlOutputBufferClose(out), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(xmlBufferContent(buf))),
              "<b><c>\xC3\xA9</c></b><b><c>\xC3\xA9</c></b>");
    xmlBufferFree(buf);
    xmlFreeDoc(doc);
}

TEST(SaveLegacy, AttributeTextAndXhtmlIdentifiers) {
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    // The document's encoding decides the form: without one, non-ASCII characters become
    // references, and with UTF-8 they stay as they are. The four bytes F0 9D 84 9E are the single
    // character U+1D11E and must give one reference, not two.
    struct Item {
        const char *docEncoding;
        const char *text;
        const char *expected;
    } items[] = {
        {nullptr, "a\"b\t<&>\n\r", "a&quot;b&#9;&lt;&amp;&gt;&#10;&#13;"},
        {nullptr, "\xC3\xA9\xF0\x9D\x84\x9E", "&#xE9;&#x1D11E;"},
        {"UTF-8", "\xC3\xA9", "\xC3\xA9"},
    };
    for (const Item &item : items) {
        setEncoding(doc, item.docEncoding);
        xmlBufferPtr buf = xmlBufferCreate();
        xmlAttrSerializeTxtContent(buf, doc, nullptr, X(item.text));
        EXPECT_STREQ(reinterpret_cast<const char *>(xmlBufferContent(buf)), item.expected);
        xmlBufferFree(buf);
    }
    xmlFreeDoc(doc);

    // Expected is 1 if either identifier is a known XHTML 1.0 one, 0 if neither is, and -1 if both
    // are null.
    struct Id {
        const char *system;
        const char *pub;
        int expected;
    } ids[] = {
        {nullptr, "-//W3C//DTD XHTML 1.0 Strict//EN", 1},
        {nullptr, "-//W3C//DTD XHTML 1.0 Frameset//EN", 1},
        {nullptr, "-//W3C//DTD XHTML 1.0 Transitional//EN", 1},
        {"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd", nullptr, 1},
        {"http://www.w3.org/TR/xhtml1/DTD/xhtml1-frameset.dtd", "-//X//EN", 1},
        {"a.dtd", "-//W3C//DTD XHTML 1.1//EN", 0},
        {nullptr, nullptr, -1},
    };
    for (const Id &id : ids)
        EXPECT_EQ(xmlIsXHTML(id.system ? X(id.system) : nullptr, id.pub ? X(id.pub) : nullptr),
                  id.expected);
}

// An escaper that upper-cases ASCII letters, to see it used for text only.
int upperEscape(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    // One byte goes out for each byte taken in, so the smaller length limits both. The caller
    // learns from the two lengths how much was read and written.
    int n = *inlen < *outlen ? *inlen : *outlen;
    for (int i = 0; i < n; i++) out[i] = (in[i] >= 'a' && in[i] <= 'z') ? in[i] - 32 : in[i];
    *outlen = n;
    *inlen = n;
    return 0;
}

TEST(SaveContext, CustomEscapeAndRepeatedCalls) {
    xmlNodePtr a;
    xmlDocPtr doc = newDoc("a", &a);
    xmlNewProp(a, X("k"), X("v"));
    xmlAddChild(a, xmlNewDocText(doc, X("text<")));
    Saved s = saveWith(
        [a](xmlSaveCtxtPtr c) {
            // The custom function replaces the built-in escaping entirely, which is why the < of
            // the text comes out unescaped.
            xmlSaveSetEscape(c, upperEscape);
            xmlSaveSetAttrEscape(c, upperEscape);
            long r = xmlSaveTree(c, a);
            // The context stays usable after a flush, and the second save appends to the first.
            if (xmlSaveFlush(c) < 0) return -1L;
            // The sum is 0 only if neither save reported -1.
            return r + xmlSaveTree(c, a);
        },
        nullptr, 0);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.bytes, "<a k=\"v\">TEXT<</a><a k=\"v\">TEXT<</a>");
    xmlFreeDoc(doc);
}

}  // namespace

namespace {

TEST(SaveContext, HtmlDocumentsAsXml) {
    // The older entry points and XML_SAVE_AS_XML write HTML documents as XML.
    xmlDocPtr doc = newDoc("a");
    // The type is switched by hand on a document built as XML, so only this field makes it an HTML
    // one.
    doc->type = XML_HTML_DOCUMENT_NODE;
    Saved s = saveDoc(doc, nullptr, XML_SAVE_AS_XML);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.bytes, "<?xml version=\"1.0\"?>\n<a/>\n");
    xmlChar *mem = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &mem, &size);
    // The older function has no option to pass, yet must give the same bytes as the context with
    // XML_SAVE_AS_XML.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(mem), static_cast<size_t>(size)), s.bytes);
    xmlFree(mem);
    // Put back so that the document is freed as the kind it was created as.
    doc->type = XML_DOCUMENT_NODE;
    xmlFreeDoc(doc);
}

}  // namespace
