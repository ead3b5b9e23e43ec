// Helpers shared by the I/O tests: a temporary directory removed at the end
// of the test, a log of the structured errors raised, a parser context
// built by hand (the context constructors arrive with the parser), and
// small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <orvex/parser.h>
#include <orvex/xmlIO.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

namespace xmliotest {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/orvex-xmlio-XXXXXX";
        const char *made = mkdtemp(pattern);
        if (made == nullptr) std::abort();
        path_ = made;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

    // Writes a file in the directory and returns its path.
    std::string write(const std::string &name, const std::string &content) const {
        std::string p = file(name);
        std::ofstream out(p, std::ios::binary);
        out << content;
        return p;
    }

private:
    std::string path_;
};

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RaisedError {
    int domain;
    int code;
    int level;
    std::string message;
    std::string extra1;
};

// Every error raised on this thread while the log exists.
class ErrorLog {
public:
    ErrorLog() { xmlSetStructuredErrorFunc(this, &ErrorLog::collect); }
    ~ErrorLog() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
    ErrorLog(const ErrorLog &) = delete;
    ErrorLog &operator=(const ErrorLog &) = delete;

    const std::vector<RaisedError> &errors() const { return errors_; }
    bool has(int code) const {
        for (const auto &e : errors_)
            if (e.code == code) return true;
        return false;
    }
    const RaisedError *find(int code, int domain = -1) const {
        for (const auto &e : errors_)
            if (e.code == code && (domain < 0 || e.domain == domain)) return &e;
        return nullptr;
    }
    void clear() { errors_.clear(); }

private:
    static void collect(void *data, xmlErrorPtr err) {
        static_cast<ErrorLog *>(data)->errors_.push_back(
            {err->domain, err->code, err->level, err->message ? err->message : "",
             err->extraText1 ? err->extraText1 : ""});
    }
    std::vector<RaisedError> errors_;
};

// A parser context as the loader sees it, zero-filled; releases what the
// loader may leave in it.
struct FakeContext {
    xmlParserCtxt ctxt{};
    FakeContext() { ctxt.isWellFormed = 1; }
    ~FakeContext() {
        xmlFree(ctxt.baseDirectory);
        xmlResetError(&ctxt.lastError);
    }
    FakeContext(const FakeContext &) = delete;
    FakeContext &operator=(const FakeContext &) = delete;
};

inline const char *C(const xmlChar *s) { return reinterpret_cast<const char *>(s); }
inline const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// The text an input buffer has decoded so far.
inline std::string contentOf(const xmlParserInputBuffer *in) {
    return std::string(reinterpret_cast<const char *>(in->buffer->content), in->buffer->length);
}

// Reads an input buffer to its end; fails the test on an error.
inline std::string drain(xmlParserInputBuffer *in) {
    for (;;) {
        int n = xmlParserInputBufferGrow(in, 4000);
        EXPECT_GE(n, 0);
        if (n <= 0) break;
    }
    return contentOf(in);
}

}  // namespace xmliotest
