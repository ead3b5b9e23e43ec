// Helpers shared by the error-reporting suites: a generic error function
// that records each call, a fixture that puts the thread's handlers back,
// hand-built parser contexts and trees (no parser or tree builder is
// needed), and a capture of the process's standard error stream.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <orvex/orvex.h>

namespace errtest {

// Each call of the generic function, formatted.
struct Capture {
    std::vector<std::string> pieces;
    std::string text() const {
        std::string all;
        for (const auto &p : pieces) all += p;
        return all;
    }
};

inline std::string vformat(const char *msg, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, msg, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) vsnprintf(out.data(), out.size() + 1, msg, ap);
    return out;
}

// A generic error function whose context is a Capture.
inline void captureGeneric(void *ctx, const char *msg, ...) {
    va_list ap;
    va_start(ap, msg);
    static_cast<Capture *>(ctx)->pieces.push_back(vformat(msg, ap));
    va_end(ap);
}

// Puts the calling thread's handlers and switches back to their defaults.
inline void restoreHandlers() {
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlSetGenericErrorFunc(nullptr, nullptr);
    xmlGetWarningsDefaultValue = 1;
    xmlResetLastError();
}

// Every test starts with the generic channel captured and nothing else set.
class ErrorReporting : public ::testing::Test {
protected:
    void SetUp() override {
        restoreHandlers();
        xmlSetGenericErrorFunc(&out, captureGeneric);
    }
    void TearDown() override { restoreHandlers(); }
    Capture out;
};

// A stream in memory, for the default function and for fprintf.
class MemStream {
public:
    MemStream() { fp = open_memstream(&buf_, &size_); }
    ~MemStream() {
        std::fclose(fp);
        std::free(buf_);
    }
    MemStream(const MemStream &) = delete;
    MemStream &operator=(const MemStream &) = delete;
    std::string text() {
        std::fflush(fp);
        return std::string(buf_, size_);
    }
    FILE *fp;

private:
    char *buf_ = nullptr;
    size_t size_ = 0;
};

// The default generic function writing to a stream in memory. Text reports
// without a parser context are written only by the default function (or
// fprintf); a caller's own generic function receives just the message.
class ErrorReportingDefault : public ErrorReporting {
protected:
    void SetUp() override {
        ErrorReporting::SetUp();
        xmlSetGenericErrorFunc(stream.fp, nullptr);
    }
    MemStream stream;
};

// One input of a hand-built parser context.
struct InputDesc {
    const char *file;  // nullptr for memory or entity text
    std::string text;
    size_t offset;     // current position in text
    int line;
    int column = 1;
};

// A zeroed parser context with inputs stacked by hand and a SAX table
// whose error slots are the library's printf-like functions.
class FakeParser {
public:
    FakeParser() {
        sax.warning = xmlParserWarning;
        sax.error = xmlParserError;
        sax.fatalError = xmlParserError;
        sax.initialized = XML_SAX2_MAGIC;
        ctxt.saxHandler = &sax;
        ctxt.callbackData = &ctxt;
    }
    explicit FakeParser(const std::vector<InputDesc> &specs) : FakeParser() {
        for (const auto &s : specs) push(s);
    }
    ~FakeParser() { xmlCtxtResetLastError(&ctxt); }
    FakeParser(const FakeParser &) = delete;
    FakeParser &operator=(const FakeParser &) = delete;

    xmlParserInput *push(const InputDesc &desc) {
        texts.push_back(std::make_unique<std::string>(desc.text));
        const std::string &text = *texts.back();
        inputs.push_back(std::make_unique<xmlParserInput>());
        xmlParserInput *in = inputs.back().get();
        *in = xmlParserInput{};
        in->fileName = desc.file;
        in->base = reinterpret_cast<const xmlChar *>(text.c_str());
        in->cur = in->base + desc.offset;
        in->end = in->base + text.size();
        in->line = desc.line;
        in->column = desc.column;
        stack.push_back(in);
        ctxt.input = in;
        ctxt.inputCount = static_cast<int>(stack.size());
        ctxt.inputCapacity = ctxt.inputCount;
        ctxt.inputStack = stack.data();
        return in;
    }

    xmlParserCtxt ctxt{};
    xmlSAXHandler sax{};

private:
    std::vector<std::unique_ptr<std::string>> texts;
    std::vector<std::unique_ptr<xmlParserInput>> inputs;
    std::vector<xmlParserInputPtr> stack;
};

// A document built by hand: nodes linked in order under a parent.
class FakeTree {
public:
    explicit FakeTree(const char *url) {
        doc.type = XML_DOCUMENT_NODE;
        doc.url = reinterpret_cast<const xmlChar *>(url);
        doc.doc = &doc;
    }
    FakeTree(const FakeTree &) = delete;
    FakeTree &operator=(const FakeTree &) = delete;

    // The document seen through the common head of every node record.
    xmlNode *root() { return reinterpret_cast<xmlNode *>(&doc); }

    xmlNode *add(xmlNode *parent, xmlElementType type, const char *name, unsigned short line = 0) {
        nodes.emplace_back();
        xmlNode *n = &nodes.back();
        n->type = type;
        n->name = reinterpret_cast<const xmlChar *>(name);
        n->line = line;
        n->doc = &doc;
        n->parent = parent;
        if (parent->last != nullptr) {
            parent->last->next = n;
            n->prev = parent->last;
        } else {
            parent->children = n;
        }
        parent->last = n;
        return n;
    }

    // Gives a node an attribute (no namespace unless ns is given) whose
    // value is made of the given text children.
    xmlAttr *attr(xmlNode *owner, const char *name, std::vector<const char *> texts,
                  xmlNs *ns = nullptr) {
        attrs.emplace_back();
        xmlAttr *a = &attrs.back();
        a->type = XML_ATTRIBUTE_NODE;
        a->name = reinterpret_cast<const xmlChar *>(name);
        a->parent = owner;
        a->doc = &doc;
        a->ns = ns;
        auto *asNode = reinterpret_cast<xmlNode *>(a);
        for (const char *t : texts) {
            xmlNode *text = add(asNode, XML_TEXT_NODE, "text");
            text->content = reinterpret_cast<xmlChar *>(const_cast<char *>(t));
        }
        xmlAttr **slot = &owner->properties;
        while (*slot != nullptr) slot = &(*slot)->next;
        *slot = a;
        return a;
    }

    xmlDoc doc{};

private:
    std::deque<xmlNode> nodes;
    std::deque<xmlAttr> attrs;
};

// Redirects file descriptor 2 while alive; text() returns what was written.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~StderrCapture() {
        stop();
        std::fclose(file_);
    }
    std::string text() {
        stop();
        std::string out;
        std::rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
        return out;
    }

private:
    void stop() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    FILE *file_;
    int saved_ = -1;
};

// fprintf as a generic channel, the way a caller passes it.
inline xmlGenericErrorFunc fprintfChannel() {
    return reinterpret_cast<xmlGenericErrorFunc>(reinterpret_cast<void (*)(void)>(&fprintf));
}

}  // namespace errtest
