// Tests of external-entity loading and the parser's inputs it returns: the
// loader that refuses network resources (http, https and ftp, any case, also
// when asked through the parser option), the loading errors and the
// callback each goes to, the names a loader is given, the current loader,
// the inputs made from files, strings and buffers, xmlCheckFilename,
// xmlParserGetDirectory (with names and working directories past 1024
// bytes), and allocation failures.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <orvex/globals.h>
#include <orvex/parserInternals.h>
#include <orvex/uri.h>
#include <orvex/xmlIO.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "io/xmlio_test_util.h"
#include "support/alloc_fail.h"
#include "support/capture_errors.h"

namespace {

using namespace xmliotest;
using orvex::test::CaptureGenericErrors;
using orvex::test::SweepAllocationFailures;

// The option bit under which xmlLoadExternalEntity refuses network names. The refusal test sets it
// together with bit 1, so that it can compare the whole option word after the call.
constexpr int kParseNoNet = 2048;

// Copies the bytes from base up to end, starting at base and not at cur, so text that was already
// consumed is included. The length comes from the two pointers, so no terminator is needed.
std::string windowOf(const xmlParserInput *input) {
    return std::string(C(input->base), static_cast<size_t>(input->end - input->base));
}

// Reads an input's buffer to the end and returns its text.
std::string readInput(xmlParserInput *input) {
    // Draining goes through inputBuffer, so the input must have one; inputs made from strings hold
    // null there. The caller still owns the input afterwards and has to free it.
    std::string text = drain(input->inputBuffer);
    return text;
}

TEST(IONoNetLoader, RefusesNetworkResources) {
    const char *names[] = {"http://example.org/a.dtd", "https://example.org/a.dtd",
                           "ftp://example.org/a.dtd",  "HTTP://EXAMPLE.ORG/a.dtd",
                           "HttpS://example.org/",     "FTP://x"};
    for (const char *name : names) {
        // Each name is refused in two ways: by the loader called directly, and by the general
        // entry point with the option bit set. Both must give the same error.
        for (bool throughOption : {false, true}) {
            FakeContext fc;
            ErrorLog log;
            xmlParserInputPtr input;
            if (throughOption) {
                fc.ctxt.options = kParseNoNet | 1;
                input = xmlLoadExternalEntity(name, nullptr, &fc.ctxt);
                // The word going in is 2048 | 1, which is 2049, and it must read 2049 again after
                // the call, even though the load was refused.
                EXPECT_EQ(fc.ctxt.options, kParseNoNet | 1) << "the option is restored";
            } else {
                input = xmlNoNetExternalEntityLoader(name, nullptr, &fc.ctxt);
            }
            EXPECT_EQ(input, nullptr) << name;
            const RaisedError *e = log.find(XML_IO_NETWORK_ATTEMPT);
            // The assertion leaves the test when nothing was logged, because e is dereferenced in
            // the lines that follow.
            ASSERT_NE(e, nullptr) << name;
            EXPECT_EQ(e->domain, XML_DOMAIN_IO);
            EXPECT_EQ(e->level, XML_LEVEL_ERROR);
            EXPECT_EQ(e->message, std::string("Attempt to load network entity ") + name);
            EXPECT_EQ(e->extra1, name);
        }
    }
}

TEST(IONoNetLoader, LoadsLocalFiles) {
    TempDir dir;
    std::string path = dir.write("ext.dtd", "<!ELEMENT a EMPTY>");
    // The path starts with a slash, so the second spelling has three slashes after the colon, and
    // the third has the host localhost before the path. All three must reach the same file.
    for (std::string name : {path, "file://" + path, "file://localhost" + path}) {
        FakeContext fc;
        ErrorLog log;
        xmlParserInputPtr input = xmlNoNetExternalEntityLoader(name.c_str(), nullptr, &fc.ctxt);
        ASSERT_NE(input, nullptr) << name;
        EXPECT_EQ(readInput(input), "<!ELEMENT a EMPTY>");
        EXPECT_STREQ(input->directory, name.substr(0, name.rfind('/')).c_str());
        EXPECT_TRUE(log.errors().empty());
        xmlFreeInputStream(input);
    }
    // "httpfoo" is a file name like any other.
    FakeContext fc;
    ErrorLog log;
    EXPECT_EQ(xmlNoNetExternalEntityLoader("httpish-name.dtd", nullptr, &fc.ctxt), nullptr);
    // A null result alone would not tell a refused name from a missing file. The absent network
    // error and the present load error together show that the name was tried as a local file.
    EXPECT_FALSE(log.has(XML_IO_NETWORK_ATTEMPT));
    EXPECT_TRUE(log.has(XML_IO_LOAD_ERROR));
}

// SAX callbacks that record what reaches them.
struct Channels {
    // The callbacks are plain functions without an object, so the records are static. They outlive
    // a single case, which is why clear() must run before each load.
    static std::vector<std::string> warnings, errors;
    static std::vector<int> structured;
    static void warning(void *, const char *fmt, ...) { warnings.push_back(format(fmt)); }
    static void error(void *, const char *fmt, ...) { errors.push_back(format(fmt)); }
    static void serror(void *, xmlErrorPtr e) { structured.push_back(e->level); }
    // Keeps the format text as it is and leaves the variadic arguments unread. That is enough
    // here, since the test counts the calls and takes the finished message from lastError.
    static std::string format(const char *fmt) { return fmt; }
    static void clear() {
        warnings.clear();
        errors.clear();
        structured.clear();
    }
};
std::vector<std::string> Channels::warnings, Channels::errors;
std::vector<int> Channels::structured;

TEST(IOLoader, LoadingErrorsGoToTheContextsCallbacks) {
    TempDir dir;
    const std::string missing = dir.file("missing.dtd");
    struct Case {
        bool validating;
        bool sax2Structured;
        bool stopped;
        size_t warnings, errors, structured;
    };
    // Without a structured handler, validating moves the report from the warning callback to the
    // error callback. A structured handler takes the report in place of both, whether validating
    // or not, and a stopped parser reports to none of the three.
    const Case cases[] = {
        {false, false, false, 1, 0, 0},
        {true, false, false, 0, 1, 0},
        {false, true, false, 0, 0, 1},
        {true, true, false, 0, 0, 1},
        {false, false, true, 0, 0, 0},
    };
    for (const Case &c : cases) {
        FakeContext fc;
        xmlSAXHandler sax{};
        sax.warning = Channels::warning;
        sax.error = Channels::error;
        // The structured callback is set together with the SAX2 magic in initialized; the other
        // cases leave both fields zero from the empty initializer.
        if (c.sax2Structured) {
            sax.initialized = XML_SAX2_MAGIC;
            sax.structuredError = Channels::serror;
        }
        fc.ctxt.saxHandler = &sax;
        fc.ctxt.validating = c.validating;
        if (c.stopped) {
            fc.ctxt.saxDisabled = 1;
            fc.ctxt.state = XML_PARSER_EOF;
        }
        Channels::clear();
        EXPECT_EQ(xmlLoadExternalEntity(missing.c_str(), nullptr, &fc.ctxt), nullptr);
        EXPECT_EQ(Channels::warnings.size(), c.warnings);
        EXPECT_EQ(Channels::errors.size(), c.errors);
        EXPECT_EQ(Channels::structured.size(), c.structured);
        if (!c.stopped) {
            EXPECT_EQ(fc.ctxt.lastError.code, XML_IO_LOAD_ERROR);
            EXPECT_EQ(fc.ctxt.lastError.domain, XML_DOMAIN_IO);
            // The level follows validating alone, so it is the same whether the report went to a
            // plain callback or to the structured one.
            EXPECT_EQ(fc.ctxt.lastError.level, c.validating ? XML_LEVEL_ERROR : XML_LEVEL_WARNING);
            EXPECT_EQ(std::string(fc.ctxt.lastError.message),
                      "failed to load external entity \"" + missing + "\"\n");
            EXPECT_EQ(std::string(fc.ctxt.lastError.extraText1), missing);
        } else {
            // A stopped context stays untouched: no callback runs, and lastError keeps its zero
            // code as well.
            EXPECT_EQ(fc.ctxt.lastError.code, 0);
        }
    }
}

TEST(IOLoader, NothingToLoad) {
    struct Case {
        const char *id;
        const char *message;
    };
    // With no URL the message names the public identifier instead, and the word NULL when that is
    // missing too.
    const Case cases[] = {
        {nullptr, "failed to load external entity \"NULL\"\n"},
        {"-//PUBLIC//ID", "failed to load external entity \"-//PUBLIC//ID\"\n"},
    };
    for (const Case &c : cases) {
        FakeContext fc;
        ErrorLog log;
        EXPECT_EQ(xmlLoadExternalEntity(nullptr, c.id, &fc.ctxt), nullptr);
        const RaisedError *e = log.find(XML_IO_LOAD_ERROR);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->message, c.message);
    }
    // Without a context the report still happens.
    ErrorLog log;
    EXPECT_EQ(xmlLoadExternalEntity(nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(log.has(XML_IO_LOAD_ERROR));
    EXPECT_EQ(xmlNewInputFromFile(nullptr, "x"), nullptr);
    FakeContext fc;
    // The log already holds a load error from the call without a context. Unless it is emptied,
    // find() could return that older entry and the message check below would look at the wrong
    // one.
    log.clear();
    EXPECT_EQ(xmlNewInputFromFile(&fc.ctxt, nullptr), nullptr);
    const RaisedError *e = log.find(XML_IO_LOAD_ERROR);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message, "failed to load external entity: NULL filename \n");
}

struct Recorded {
    static std::vector<std::string> urls;
    static xmlParserInputPtr loader(const char *url, const char *, xmlParserCtxtPtr) {
        urls.push_back(url != nullptr ? url : "<null>");
        return nullptr;
    }
};
std::vector<std::string> Recorded::urls;

TEST(IOLoader, NamesGivenToTheCurrentLoader) {
    TempDir dir;
    std::string existing = dir.write("e.xml", "e");
    // The current loader is shared by the whole process. It is saved here and put back at the end,
    // since other tests load real files through it.
    xmlEntityLoaderFunc old = xmlGetExternalEntityLoader();
    ASSERT_NE(old, nullptr);
    xmlSetExternalEntityLoader(Recorded::loader);
    EXPECT_EQ(xmlGetExternalEntityLoader(), Recorded::loader);
    struct Case {
        std::string url;
        std::string given;
    };
    const Case cases[] = {
        {existing, existing},
        {"file://" + existing, "file://" + existing},
        {"file://localhost" + existing, "file://localhost" + existing},
        // Missing names reach the loader in canonical form.
        {"missing.xml", "missing.xml"},
        {"//" + dir.path().substr(1) + "/missing.xml", dir.path() + "/missing.xml"},
        {"http://example.org/a b", "http://example.org/a%20b"},
    };
    for (const Case &c : cases) {
        Recorded::urls.clear();
        EXPECT_EQ(xmlLoadExternalEntity(c.url.c_str(), "id", nullptr), nullptr);
        ASSERT_EQ(Recorded::urls.size(), 1u);
        EXPECT_EQ(Recorded::urls[0], c.given) << c.url;
    }
    Recorded::urls.clear();
    // A null URL does not end the call early: the loader is still asked, and has to cope with null
    // itself.
    xmlLoadExternalEntity(nullptr, "id", nullptr);
    EXPECT_EQ(Recorded::urls, std::vector<std::string>{"<null>"});
    xmlSetExternalEntityLoader(old);
    EXPECT_EQ(xmlGetExternalEntityLoader(), old);
}

TEST(IOParserInput, InputFromFile) {
    TempDir dir;
    std::string path = dir.write("doc.xml", "<doc>file</doc>");
    FakeContext fc;
    xmlParserInputPtr input = xmlNewInputFromFile(&fc.ctxt, path.c_str());
    ASSERT_NE(input, nullptr);
    EXPECT_STREQ(input->fileName, path.c_str());
    EXPECT_STREQ(input->directory, dir.path().c_str());
    ASSERT_NE(fc.ctxt.baseDirectory, nullptr);
    EXPECT_STREQ(fc.ctxt.baseDirectory, dir.path().c_str());
    EXPECT_EQ(input->line, 1);
    EXPECT_EQ(input->column, 1);
    // -1 marks a standalone declaration that has not been seen, as distinct from a declared yes or
    // no.
    EXPECT_EQ(input->declaredStandalone, -1);
    EXPECT_EQ(input->base, input->cur);
    EXPECT_EQ(readInput(input), "<doc>file</doc>");

    // The base directory is kept from the first file.
    TempDir other;
    std::string second = other.write("b.xml", "b");
    xmlParserInputPtr next = xmlNewInputFromFile(&fc.ctxt, second.c_str());
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(next->directory, other.path().c_str());
    // The second input gets its own directory, while the context stays with that of the first. A
    // base directory that followed the latest file would fail here.
    EXPECT_STREQ(fc.ctxt.baseDirectory, dir.path().c_str());
    EXPECT_NE(next->inputId, input->inputId);
    xmlFreeInputStream(next);
    xmlFreeInputStream(input);
}

TEST(IOParserInput, StringInputs) {
    FakeContext fc;
    // The input points straight into this array and makes no copy, as the pointer comparisons
    // below prove. The text must therefore outlive the input.
    static const xmlChar text[] = "<doc>string</doc>";
    xmlParserInputPtr input = xmlNewStringInputStream(&fc.ctxt, text);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->base, text);
    EXPECT_EQ(input->cur, text);
    // The text is 5 + 6 + 6 = 17 characters long, so end points at the terminating zero, which is
    // not counted in length.
    EXPECT_EQ(input->end, text + 17);
    EXPECT_EQ(input->length, 17);
    EXPECT_EQ(input->inputBuffer, nullptr);
    EXPECT_EQ(input->fileName, nullptr);
    xmlFreeInputStream(input);

    struct Case {
        int recovery;
        int saxDisabledAfter;
    };
    // A null string is a fatal error in both cases and clears isWellFormed. Only the recovery flag
    // decides whether SAX calls go on: with 0 they are disabled, with 1 they stay enabled.
    for (Case c : {Case{0, 1}, Case{1, 0}}) {
        FakeContext bad;
        bad.ctxt.recovery = c.recovery;
        ErrorLog log;
        EXPECT_EQ(xmlNewStringInputStream(&bad.ctxt, nullptr), nullptr);
        const RaisedError *e = log.find(XML_ERR_INTERNAL_ERROR);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->domain, XML_DOMAIN_PARSER);
        EXPECT_EQ(e->level, XML_LEVEL_FATAL);
        EXPECT_EQ(e->message, "xmlNewStringInputStream string = NULL\n");
        EXPECT_EQ(bad.ctxt.lastErrorCode, XML_ERR_INTERNAL_ERROR);
        EXPECT_EQ(bad.ctxt.isWellFormed, 0);
        EXPECT_EQ(bad.ctxt.saxDisabled, c.saxDisabledAfter);
    }
}

TEST(IOParserInput, InputsOverBuffersAndRelease) {
    FakeContext fc;
    EXPECT_EQ(xmlNewIOInputStream(&fc.ctxt, nullptr, XML_CHAR_ENCODING_NONE), nullptr);
    xmlParserInputBufferPtr buf = xmlParserInputBufferCreateMem("<io/>", 5, XML_CHAR_ENCODING_NONE);
    ASSERT_NE(buf, nullptr);
    xmlParserInputPtr input = xmlNewIOInputStream(&fc.ctxt, buf, XML_CHAR_ENCODING_NONE);
    ASSERT_NE(input, nullptr);
    // The input holds the very buffer it was given, not a copy. The test frees only the input from
    // here on, never buf separately.
    EXPECT_EQ(input->inputBuffer, buf);
    EXPECT_EQ(windowOf(input), "<io/>");
    EXPECT_EQ(input->fileName, nullptr);
    EXPECT_EQ(xmlCheckHTTPInput(&fc.ctxt, input), input);

    // Release frees the owned strings and hands base to releaseBase.
    static int released = 0;
    static const xmlChar *releasedBase = nullptr;
    // The strings come from xmlStrdup because the input frees them on release; a literal in these
    // fields would be passed to the deallocator.
    input->fileName = reinterpret_cast<char *>(xmlStrdup(X("name")));
    input->directory = reinterpret_cast<char *>(xmlStrdup(X("dir")));
    input->declaredEncoding = xmlStrdup(X("UTF-8"));
    input->declaredVersion = xmlStrdup(X("1.0"));
    input->releaseBase = [](xmlChar *base) {
        released++;
        releasedBase = base;
    };
    // Saved beforehand, since the input may not be read any more once it has been freed.
    const xmlChar *base = input->base;
    xmlFreeInputStream(input);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(releasedBase, base);
    xmlFreeInputStream(nullptr);

    // Inputs get distinct, increasing numbers.
    xmlParserInputPtr a = xmlNewInputStream(&fc.ctxt);
    // An input can be made without a context, and it still takes a later number than the one
    // before it.
    xmlParserInputPtr b = xmlNewInputStream(nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_GT(b->inputId, a->inputId);
    xmlFreeInputStream(a);
    xmlFreeInputStream(b);
}

TEST(IOParserInput, DebugLines) {
    TempDir dir;
    std::string path = dir.write("d.xml", "d");
    // The debug switch is global. It is on only while the three inputs are made, and goes back to
    // 0 before the checks so that other tests print nothing extra.
    xmlParserDebugEntities = 1;
    CaptureGenericErrors captured;
    FakeContext fc;
    // The string has 40 characters, but the expected debug line shows only the first 30 of them.
    xmlParserInputPtr s = xmlNewStringInputStream(&fc.ctxt, X("0123456789012345678901234567890123456789"));
    xmlParserInputPtr f = xmlNewInputFromFile(&fc.ctxt, path.c_str());
    xmlParserInputBufferPtr buf = xmlParserInputBufferCreateMem("m", 1, XML_CHAR_ENCODING_NONE);
    xmlParserInputPtr m = xmlNewIOInputStream(&fc.ctxt, buf, XML_CHAR_ENCODING_NONE);
    xmlParserDebugEntities = 0;
    EXPECT_EQ(captured.text(), "new fixed input: 012345678901234567890123456789\n"
                               "new input from file: " + path + "\n"
                               "new input from I/O\n");
    xmlFreeInputStream(s);
    xmlFreeInputStream(f);
    xmlFreeInputStream(m);
}

TEST(IOPaths, CheckFilename) {
    TempDir dir;
    std::string file = dir.write("f", "x");
    // The result is 0 for a null or missing name, 1 for a file and 2 for a directory.
    EXPECT_EQ(xmlCheckFilename(nullptr), 0);
    EXPECT_EQ(xmlCheckFilename(dir.file("missing").c_str()), 0);
    EXPECT_EQ(xmlCheckFilename(dir.path().c_str()), 2);
    EXPECT_EQ(xmlCheckFilename(file.c_str()), 1);
}

// Returns the working directory, or an empty string if getcwd fails. The 65536-byte buffer leaves
// room for the deep directory built below, which is longer than 1024 bytes.
std::string cwd() {
    std::vector<char> buf(1 << 16);
    return getcwd(buf.data(), buf.size()) != nullptr ? buf.data() : "";
}

// Takes ownership of s: the text is copied first and the original is then released with xmlFree.
// Null becomes a visible marker, so a comparison fails with a readable message.
std::string takeString(char *s) {
    std::string r = s != nullptr ? s : "<null>";
    xmlFree(s);
    return r;
}

TEST(IOPaths, ParserGetDirectory) {
    // This name has 1 + 3000 + 1 + 2000 = 5002 bytes, and the directory cut from it still has
    // 3001, well past 1024. The table keeps only a pointer to it, so it must live as long as the
    // cases.
    std::string longName = "/" + std::string(3000, 'd') + "/" + std::string(2000, 'f');
    struct Case {
        const char *in;
        std::string out;
    };
    // The name is cut at its last slash, except that the root keeps its slash. A name without a
    // slash gives the working directory, and a backslash does not count as a separator.
    const std::vector<Case> cases = {
        {"/a/b/c.xml", "/a/b"},
        {"/c.xml", "/"},
        {"a/b", "a"},
        {"dir/", "dir"},
        {"c.xml", cwd()},
        {"back\\slash.xml", cwd()},
        {longName.c_str(), "/" + std::string(3000, 'd')},
    };
    for (const Case &c : cases) EXPECT_EQ(takeString(xmlParserGetDirectory(c.in)), c.out) << c.in;
    EXPECT_EQ(xmlParserGetDirectory(nullptr), nullptr);

    // A working directory longer than 1024 bytes is returned whole.
    TempDir dir;
    std::string deep = dir.path();
    // Forty levels of 41 bytes each add 1640 bytes to the temporary path, while each single
    // directory name stays at 40 characters. The letters run from a to z and then start again.
    for (int i = 0; i < 40; i++) {
        deep += "/" + std::string(40, static_cast<char>('a' + i % 26));
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    std::string saved = cwd();
    ASSERT_EQ(chdir(deep.c_str()), 0);
    std::string got = takeString(xmlParserGetDirectory("name.xml"));
    // The old working directory comes back before any result is checked, so a failed expectation
    // cannot leave later tests running in the deep directory.
    ASSERT_EQ(chdir(saved.c_str()), 0);
    // Confirms that the path really passed 1024 bytes; otherwise the comparison below would prove
    // nothing about long names.
    EXPECT_GT(got.size(), 1024u);
    EXPECT_EQ(got, deep);
}

TEST(IOPaths, NormalizeWindowsPathIsTheCanonicalPath) {
    // The names cover a relative path, a doubled leading slash, a URI and a space. Both functions
    // return a string of their own for each, so both results are freed.
    for (const char *p : {"dir/a.xml", "//server/share", "file:///x", "a b"}) {
        xmlChar *a = xmlNormalizeWindowsPath(X(p));
        xmlChar *b = xmlCanonicPath(X(p));
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(C(a), C(b));
        xmlFree(a);
        xmlFree(b);
    }
    EXPECT_EQ(xmlNormalizeWindowsPath(nullptr), nullptr);
}

TEST(IOLoader, AllocationFailures) {
    TempDir dir;
    std::string path = dir.write("doc.xml", "<doc/>");
    // Every failure leaves no input and a stopped parser (or a buffer that
    // could not be made, reported as a load failure).
    EXPECT_GT(SweepAllocationFailures(
        [&]() -> std::string {
            // Each run starts with a fresh context, so an error or stopped state left by one run
            // cannot be mistaken for the result of the next.
            FakeContext fc;
            xmlParserInputPtr input = xmlLoadExternalEntity(path.c_str(), nullptr, &fc.ctxt);
            if (input == nullptr) {
                bool stopped = fc.ctxt.state == XML_PARSER_EOF && fc.ctxt.saxDisabled;
                bool loadError = fc.ctxt.lastError.code == XML_IO_LOAD_ERROR;
                // Turns the outcome into a string for the predicate below. A null input with
                // neither a stopped parser nor a load error is named differently, so a failure
                // that leaves no trace is rejected.
                return stopped || loadError ? "<failed>" : "<failed silently>";
            }
            // A load that succeeds must deliver the complete text, because the predicate accepts
            // only the full document; a shortened one counts as wrong.
            std::string text = readInput(input);
            xmlFreeInputStream(input);
            return text;
        },
        [](const std::string &r) { return r == "<failed>" || r == "<doc/>"; }),
              0);

    // The string input is held to a stricter rule than the file: the predicate accepts only a
    // failure that set the out-of-memory code and stopped the parser, so neither a silent failure
    // nor "ok" passes it.
    EXPECT_GT(SweepAllocationFailures(
        [&]() -> std::string {
            FakeContext fc;
            xmlParserInputPtr input = xmlNewStringInputStream(&fc.ctxt, X("<s/>"));
            if (input == nullptr)
                return fc.ctxt.lastErrorCode == XML_ERR_NO_MEMORY && fc.ctxt.state == XML_PARSER_EOF
                           ? "<failed>"
                           : "<failed silently>";
            xmlFreeInputStream(input);
            return "ok";
        },
        [](const std::string &r) { return r == "<failed>"; }),
              0);
}

}  // namespace
