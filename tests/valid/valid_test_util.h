// Helpers of the declaration and ID tests: string conversions, a log of
// raised errors, a validation context whose callbacks record what they get,
// model builders, documents with subsets, and a runner on a small stack.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <orvex/buffer.h>
#include <orvex/globals.h>
#include <orvex/hash.h>
#include <orvex/tree.h>
#include <orvex/valid.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

namespace validtest {

inline const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

inline std::string S(const xmlChar *s) {
    return s == nullptr ? std::string("<null>") : std::string(reinterpret_cast<const char *>(s));
}

struct Raised {
    int domain;
    int code;
    int level;
    std::string message;
    std::string extra1, extra2, extra3;
    int extraInt;
    void *node;
    void *context;
};

// Collects the structured errors raised on this thread while it exists.
class ErrorLog {
public:
    ErrorLog() { xmlSetStructuredErrorFunc(this, &ErrorLog::collect); }
    ~ErrorLog() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
    ErrorLog(const ErrorLog &) = delete;
    ErrorLog &operator=(const ErrorLog &) = delete;

    const std::vector<Raised> &all() const { return errors_; }
    std::vector<int> codes() const {
        std::vector<int> r;
        for (const auto &e : errors_) r.push_back(e.code);
        return r;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> r;
        for (const auto &e : errors_) r.push_back(e.message);
        return r;
    }
    void clear() { errors_.clear(); }

private:
    static void collect(void *data, xmlErrorPtr err) {
        auto *self = static_cast<ErrorLog *>(data);
        auto str = [](const char *s) { return s != nullptr ? std::string(s) : std::string(); };
        self->errors_.push_back({err->domain, err->code, err->level, str(err->message),
                                 str(err->extraText1), str(err->extraText2), str(err->extraText3),
                                 err->extraInt, err->node, err->context});
    }
    std::vector<Raised> errors_;
};

// A validation context whose error and warning callbacks record the text
// they are handed (formatted) and the data pointer they got.
struct RecordingCtxt {
    xmlValidCtxt ctxt{};
    std::vector<std::string> errors, warnings;
    std::vector<void *> data;

    RecordingCtxt() {
        ctxt.userData = this;
        ctxt.error = &RecordingCtxt::onError;
        ctxt.warning = &RecordingCtxt::onWarning;
        ctxt.valid = 1;
    }
    xmlValidCtxtPtr get() { return &ctxt; }

    static std::string format(const char *msg, va_list ap) {
        char buf[4096];
        vsnprintf(buf, sizeof(buf), msg, ap);
        return buf;
    }
    static void onError(void *ud, const char *msg, ...) {
        auto *self = static_cast<RecordingCtxt *>(ud);
        va_list ap;
        va_start(ap, msg);
        self->errors.push_back(format(msg, ap));
        va_end(ap);
        self->data.push_back(ud);
    }
    static void onWarning(void *ud, const char *msg, ...) {
        auto *self = static_cast<RecordingCtxt *>(ud);
        va_list ap;
        va_start(ap, msg);
        self->warnings.push_back(format(msg, ap));
        va_end(ap);
        self->data.push_back(ud);
    }
};

// --- documents ----------------------------------------------------------------------

struct DocHolder {
    explicit DocHolder(xmlDocPtr d = xmlNewDoc(X("1.0"))) : doc(d) {}
    ~DocHolder() { xmlFreeDoc(doc); }
    DocHolder(const DocHolder &) = delete;
    DocHolder &operator=(const DocHolder &) = delete;
    xmlDocPtr operator->() const { return doc; }
    operator xmlDocPtr() const { return doc; }
    xmlDocPtr doc;
};

inline xmlDocPtr newDictDoc() {
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    doc->dict = xmlDictCreate();
    return doc;
}

// The internal subset of doc, created when missing.
inline xmlDtdPtr intSubset(xmlDocPtr doc) {
    if (doc->intSubset == nullptr) xmlCreateIntSubset(doc, X("root"), nullptr, nullptr);
    return doc->intSubset;
}

// The external subset of doc, created when missing.
inline xmlDtdPtr extSubset(xmlDocPtr doc) {
    if (doc->extSubset == nullptr) xmlNewDtd(doc, X("root"), nullptr, X("ext.dtd"));
    return doc->extSubset;
}

inline xmlNodePtr addRoot(xmlDocPtr doc, const char *name) {
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, X(name), nullptr);
    xmlDocSetRootElement(doc, root);
    return root;
}

// --- models ----------------------------------------------------------------------------

inline xmlElementContentPtr leaf(xmlDocPtr doc, const char *name,
                                 xmlElementContentOccur occ = XML_CONTENT_ONCE) {
    xmlElementContentPtr c = name == nullptr
                                 ? xmlNewDocElementContent(doc, nullptr, XML_CONTENT_PCDATA)
                                 : xmlNewDocElementContent(doc, X(name), XML_CONTENT_ELEMENT);
    c->occurrence = occ;
    return c;
}

inline xmlElementContentPtr group(xmlDocPtr doc, xmlElementContentType type, xmlElementContentPtr a,
                                  xmlElementContentPtr b,
                                  xmlElementContentOccur occ = XML_CONTENT_ONCE) {
    xmlElementContentPtr c = xmlNewDocElementContent(doc, nullptr, type);
    c->child1 = a;
    c->child2 = b;
    a->parent = c;
    b->parent = c;
    c->occurrence = occ;
    return c;
}

// The dump text of a model, as it appears in an element declaration.
inline std::string modelText(xmlElementContentPtr model, xmlElementTypeVal type) {
    xmlDocPtr doc = xmlNewDoc(nullptr);
    xmlDtdPtr dtd = xmlCreateIntSubset(doc, X("d"), nullptr, nullptr);
    xmlElementPtr e = xmlAddElementDecl(nullptr, dtd, X("e"), type, model);
    std::string r;
    if (e != nullptr) {
        xmlBufferPtr buf = xmlBufferCreate();
        // Dumps of deep models are long: grow by doubling, not exactly.
        xmlBufferSetAllocationScheme(buf, XML_ALLOC_DOUBLING);
        xmlDumpElementDecl(buf, e);
        r = S(xmlBufferContent(buf));
        xmlBufferFree(buf);
    }
    xmlFreeDoc(doc);
    return r;
}

inline std::string dumpOf(const std::function<void(xmlBufferPtr)> &fn) {
    xmlBufferPtr buf = xmlBufferCreate();
    fn(buf);
    std::string r = S(xmlBufferContent(buf));
    xmlBufferFree(buf);
    return r;
}

// The lines of text, sorted: table dumps come in the table's scan order.
inline std::vector<std::string> sortedLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Runs fn on a thread whose stack is far smaller than a walk recursing
// over 100,000 levels needs.
inline void onSmallStack(const std::function<void()> &fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    auto body = [](void *arg) -> void * {
        (*static_cast<const std::function<void()> *>(arg))();
        return nullptr;
    };
    ASSERT_EQ(
        pthread_create(&thread, &attr, body, const_cast<void *>(static_cast<const void *>(&fn))),
        0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace validtest
