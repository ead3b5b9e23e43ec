// Tests of the callback tables and the built-in file entry: newest entries
// first, fall-through when an entry's open fails, the 15-entry limit, pop
// and cleanup, the default entry registered on first use, the per-thread
// file-name hooks, and the file names and file: URIs the file entry opens
// (percent-escapes, directories, "-", what is reported and what is not).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <orvex/xmlIO.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "io/xmlio_test_util.h"

namespace {

using namespace xmliotest;

// Entries that log which of them was asked; each opens names that start
// with its own prefix and reads the name back as the resource's content.
struct Probe {
    static std::vector<std::string> asked;

    struct Context {
        std::string text;
        size_t pos = 0;
    };

    template <int Id>
    static int match(const char *name) {
        asked.push_back("match" + std::to_string(Id));
        return std::strncmp(name, "skip", 4) != 0 || Id == 0;
    }
    template <int Id>
    static void *open(const char *name) {
        asked.push_back("open" + std::to_string(Id));
        // The newer entries refuse names asking for an older one.
        if (std::strncmp(name, "old:", 4) == 0 && Id != 0) return nullptr;
        return new Context{std::to_string(Id) + ":" + name};
    }
    static int read(void *ctx, char *buf, int len) {
        auto *c = static_cast<Context *>(ctx);
        size_t n = std::min(static_cast<size_t>(len), c->text.size() - c->pos);
        std::memcpy(buf, c->text.data() + c->pos, n);
        c->pos += n;
        return static_cast<int>(n);
    }
    static int close(void *ctx) {
        delete static_cast<Context *>(ctx);
        return 0;
    }
};
std::vector<std::string> Probe::asked;

// Restores the library's tables: empty, so that first use registers the
// default entries again.
struct TablesReset {
    ~TablesReset() {
        xmlCleanupInputCallbacks();
        xmlCleanupOutputCallbacks();
        xmlRegisterDefaultInputCallbacks();
        xmlRegisterDefaultOutputCallbacks();
    }
};

std::string openAndRead(const char *name) {
    xmlParserInputBufferPtr in = xmlParserInputBufferCreateFilename(name, 0);
    if (in == nullptr) return "<none>";
    std::string text = drain(in);
    xmlFreeParserInputBuffer(in);
    return text;
}

TEST(IOCallbacks, NewestEntryFirstAndFallThrough) {
    TablesReset reset;
    xmlCleanupInputCallbacks();
    Probe::asked.clear();
    EXPECT_EQ(xmlRegisterInputCallbacks(Probe::match<0>, Probe::open<0>, Probe::read, Probe::close), 0);
    EXPECT_EQ(xmlRegisterInputCallbacks(Probe::match<1>, Probe::open<1>, Probe::read, Probe::close), 1);
    EXPECT_EQ(xmlRegisterInputCallbacks(Probe::match<2>, Probe::open<2>, Probe::read, Probe::close), 2);

    struct Case {
        const char *name;
        std::string content;
        std::vector<std::string> asked;
    };
    const std::vector<Case> cases = {
        {"doc", "2:doc", {"match2", "open2"}},
        // Newer entries match but cannot open: the oldest one does.
        {"old:doc", "0:old:doc", {"match2", "open2", "match1", "open1", "match0", "open0"}},
        // Newer entries do not match at all.
        {"skip.xml", "0:skip.xml", {"match2", "match1", "match0", "open0"}},
    };
    for (const Case &c : cases) {
        Probe::asked.clear();
        EXPECT_EQ(openAndRead(c.name), c.content) << c.name;
        EXPECT_EQ(Probe::asked, c.asked) << c.name;
    }
    // The default entry was not added: the table was initialised by the
    // registrations.
    TempDir dir;
    std::string path = dir.write("f.xml", "file");
    Probe::asked.clear();
    EXPECT_EQ(openAndRead(path.c_str()), "2:" + path);
}

TEST(IOCallbacks, TableLimitPopAndCleanup) {
    TablesReset reset;
    xmlCleanupInputCallbacks();
    EXPECT_EQ(xmlPopInputCallbacks(), -1) << "not initialised";
    xmlRegisterDefaultInputCallbacks();
    xmlRegisterDefaultInputCallbacks();  // once only
    for (int i = 1; i < 15; i++)
        EXPECT_EQ(xmlRegisterInputCallbacks(Probe::match<1>, Probe::open<1>, Probe::read, Probe::close), i);
    EXPECT_EQ(xmlRegisterInputCallbacks(Probe::match<1>, Probe::open<1>, Probe::read, Probe::close), -1);
    for (int i = 14; i >= 0; i--) EXPECT_EQ(xmlPopInputCallbacks(), i);
    EXPECT_EQ(xmlPopInputCallbacks(), -1) << "empty";

    xmlCleanupOutputCallbacks();
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(xmlRegisterOutputCallbacks(nullptr, nullptr, nullptr, nullptr), i);
    EXPECT_EQ(xmlRegisterOutputCallbacks(nullptr, nullptr, nullptr, nullptr), -1);

    // After cleanup, the first use registers the file entry again.
    xmlCleanupInputCallbacks();
    xmlCleanupOutputCallbacks();
    TempDir dir;
    std::string path = dir.write("f.xml", "<file/>");
    EXPECT_EQ(openAndRead(path.c_str()), "<file/>");
    xmlOutputBufferPtr out = xmlOutputBufferCreateFilename(dir.file("o.xml").c_str(), nullptr, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(xmlOutputBufferWriteString(out, "o"), 0);
    EXPECT_EQ(xmlOutputBufferClose(out), 1);
    EXPECT_EQ(readFile(dir.file("o.xml")), "o");
}

struct OutputProbe {
    static std::string written;
    static int match(const char *name) { return std::strncmp(name, "mem:", 4) == 0; }
    static void *open(const char *name) { return const_cast<char *>(name); }
    static int write(void *, const char *buf, int len) {
        written.append(buf, static_cast<size_t>(len));
        return len;
    }
};
std::string OutputProbe::written;

TEST(IOCallbacks, OutputEntriesTakePrecedenceOverFiles) {
    TablesReset reset;
    xmlRegisterOutputCallbacks(OutputProbe::match, OutputProbe::open, OutputProbe::write, nullptr);
    OutputProbe::written.clear();
    xmlOutputBufferPtr out = xmlOutputBufferCreateFilename("mem:a", nullptr, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(xmlOutputBufferWriteString(out, "via entry"), 0);
    EXPECT_EQ(xmlOutputBufferClose(out), 9);
    EXPECT_EQ(OutputProbe::written, "via entry");

    // Names it does not match still reach the file entry.
    TempDir dir;
    out = xmlOutputBufferCreateFilename(dir.file("f.xml").c_str(), nullptr, 0);
    ASSERT_NE(out, nullptr);
    xmlOutputBufferClose(out);
    EXPECT_EQ(OutputProbe::written, "via entry");
}

xmlParserInputBufferPtr inputHook(const char *, int) {
    return xmlParserInputBufferCreateMem("hooked", 6, 0);
}
xmlOutputBufferPtr outputHook(const char *, xmlCharEncodingHandlerPtr, int) {
    return xmlAllocOutputBuffer(nullptr);
}

TEST(IOCallbacks, FileNameHooksArePerThread) {
    xmlParserInputBufferCreateFilenameFunc builtinIn = xmlParserInputBufferCreateFilenameDefault(inputHook);
    xmlOutputBufferCreateFilenameFunc builtinOut = xmlOutputBufferCreateFilenameDefault(outputHook);
    ASSERT_NE(builtinIn, nullptr);
    ASSERT_NE(builtinOut, nullptr);
    EXPECT_EQ(openAndRead("/no/such/file"), "hooked");
    xmlOutputBufferPtr out = xmlOutputBufferCreateFilename("/no/such/dir/x", nullptr, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->writeFunc, nullptr);
    xmlOutputBufferClose(out);

    std::string other;
    std::thread t([&] { other = openAndRead("/no/such/file"); });
    t.join();
    EXPECT_EQ(other, "<none>") << "another thread keeps the built-in constructor";

    EXPECT_EQ(xmlParserInputBufferCreateFilenameDefault(nullptr), inputHook);
    EXPECT_EQ(xmlOutputBufferCreateFilenameDefault(nullptr), outputHook);
    // With no hook set, the setters answer with the built-in constructors.
    EXPECT_EQ(xmlParserInputBufferCreateFilenameDefault(nullptr), builtinIn);
    EXPECT_EQ(xmlOutputBufferCreateFilenameDefault(nullptr), builtinOut);
    EXPECT_EQ(openAndRead("/no/such/file"), "<none>");
    // The built-in constructor is usable as a hook.
    xmlParserInputBufferCreateFilenameDefault(builtinIn);
    TempDir dir;
    std::string path = dir.write("f.xml", "<builtin/>");
    EXPECT_EQ(openAndRead(path.c_str()), "<builtin/>");
    xmlParserInputBufferCreateFilenameDefault(nullptr);
}

TEST(IOFileEntry, FileNamesAndFileUris) {
    TempDir dir;
    const std::string d = dir.path();  // absolute: starts with '/'
    dir.write("a.xml", "A");
    dir.write("my file.xml", "space");
    dir.write("my%20file.xml", "literal");
    dir.write("only space.xml", "unescaped");
    dir.write("nul", "truncated");
    mkdir(dir.file("sub").c_str(), 0700);
    struct Case {
        std::string name;
        std::string content;  // "<none>" when nothing opens
    };
    const Case cases[] = {
        {d + "/a.xml", "A"},
        {"file://" + d + "/a.xml", "A"},
        {"file://localhost" + d + "/a.xml", "A"},
        {"FiLe://LocalHost" + d + "/a.xml", "A"},
        {"file:" + d + "/a.xml", "A"},
        // Another host's file is not a local file.
        {"file://otherhost" + d + "/a.xml", "<none>"},
        {d + "/missing.xml", "<none>"},
        // An escaped name that exists as written is opened as written...
        {d + "/my%20file.xml", "literal"},
        // ...otherwise its unescaped form is.
        {d + "/only%20space.xml", "unescaped"},
        {"file://" + d + "/only%20space.xml", "unescaped"},
        // An escape that would cut the name short is not unescaped.
        {d + "/nul%00.xml", "<none>"},
    };
    for (const Case &c : cases) EXPECT_EQ(openAndRead(c.name.c_str()), c.content) << c.name;

    // A directory exists but cannot be read as a file: that is reported.
    ErrorLog log;
    EXPECT_EQ(xmlFileOpen(dir.file("sub").c_str()), nullptr);
    const RaisedError *e = log.find(XML_IO_EISDIR);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message, "Is a directory");
    EXPECT_EQ(e->extra1, dir.file("sub"));
    // A missing file is not: the parser reports the missing resource.
    log.clear();
    EXPECT_EQ(xmlFileOpen(dir.file("missing").c_str()), nullptr);
    EXPECT_TRUE(log.errors().empty());
}

TEST(IOFileEntry, UnreadableFileIsReported) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
    TempDir dir;
    std::string path = dir.write("secret.xml", "x");
    chmod(path.c_str(), 0);
    ErrorLog log;
    EXPECT_EQ(xmlFileOpen(path.c_str()), nullptr);
    const RaisedError *e = log.find(XML_IO_EACCES);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message, "Permission denied");
    EXPECT_EQ(e->extra1, path);
}

TEST(IOFileEntry, CallbacksOnTheirOwn) {
    EXPECT_EQ(xmlFileMatch("anything"), 1);
    EXPECT_EQ(xmlFileMatch(""), 1);
    EXPECT_EQ(xmlFileOpen(nullptr), nullptr);
    EXPECT_EQ(xmlFileOpen("-"), stdin);
    EXPECT_EQ(xmlFileClose(stdin), 0);
    char buf[4];
    EXPECT_EQ(xmlFileRead(nullptr, buf, 4), -1);
    EXPECT_EQ(xmlFileClose(nullptr), -1);

    TempDir dir;
    std::string path = dir.write("r.xml", "<read/>");
    void *f = xmlFileOpen(("file://" + path).c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(xmlFileRead(f, nullptr, 4), -1);
    EXPECT_EQ(xmlFileRead(f, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "<rea");
    EXPECT_EQ(xmlFileRead(f, buf, 4), 3);
    EXPECT_EQ(xmlFileRead(f, buf, 4), 0);
    EXPECT_EQ(xmlFileClose(f), 0);
}

TEST(IOFileEntry, DashReadsStandardInput) {
    TempDir dir;
    std::string path = dir.write("stdin.xml", "<from-stdin/>");
    int saved = dup(0);
    FILE *replacement = std::freopen(path.c_str(), "rb", stdin);
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(openAndRead("-"), "<from-stdin/>");
    EXPECT_NE(fcntl(0, F_GETFD), -1) << "standard input stays open";
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
}

}  // namespace
