// Helpers shared by the XPath tests: a fixture document built with the
// tree API, string conversions and capture of structured errors.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <orvex/tree.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>
#include <orvex/xpath.h>
#include <orvex/xpathInternals.h>

namespace xpathtest {

inline const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// Takes a library string, frees it and returns its text.
inline std::string take(xmlChar *s) {
    std::string r = s != nullptr ? reinterpret_cast<const char *>(s) : "(null)";
    xmlFree(s);
    return r;
}

// <r xmlns:p="urn:p" a="1" b="2">t1<!--c--><x id="x1">tx<y/></x>t2<p:z q="3"/><?pi d?></r>
// nodes lists every node in document order (attributes after their
// element, before its children).
struct Fixture {
    xmlDocPtr doc = nullptr;
    xmlNodePtr r = nullptr, x = nullptr, y = nullptr, z = nullptr;
    xmlNsPtr ns = nullptr;
    std::vector<xmlNodePtr> nodes;

    Fixture() {
        doc = xmlNewDoc(X("1.0"));
        r = xmlNewDocNode(doc, nullptr, X("r"), nullptr);
        xmlDocSetRootElement(doc, r);
        ns = xmlNewNs(r, X("urn:p"), X("p"));
        xmlAttrPtr a = xmlNewProp(r, X("a"), X("1"));
        xmlAttrPtr b = xmlNewProp(r, X("b"), X("2"));
        xmlNodePtr t1 = xmlAddChild(r, xmlNewDocText(doc, X("t1")));
        xmlNodePtr c = xmlAddChild(r, xmlNewDocComment(doc, X("c")));
        x = xmlNewChild(r, nullptr, X("x"), nullptr);
        xmlAttrPtr id = xmlNewProp(x, X("id"), X("x1"));
        xmlNodePtr tx = xmlAddChild(x, xmlNewDocText(doc, X("tx")));
        y = xmlNewChild(x, nullptr, X("y"), nullptr);
        xmlNodePtr t2 = xmlAddChild(r, xmlNewDocText(doc, X("t2")));
        z = xmlNewChild(r, ns, X("z"), nullptr);
        xmlAttrPtr q = xmlNewProp(z, X("q"), X("3"));
        xmlNodePtr pi = xmlAddChild(r, xmlNewDocPI(doc, X("pi"), X("d")));
        auto A = [](xmlAttrPtr p) { return reinterpret_cast<xmlNodePtr>(p); };
        nodes = {reinterpret_cast<xmlNodePtr>(doc), r, A(a), A(b), t1, c, x, A(id), tx, y, t2,
                 z, A(q), pi};
    }
    ~Fixture() { xmlFreeDoc(doc); }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;
};

// Records what reaches a structured error callback.
struct ErrorLog {
    std::vector<int> codes;
    std::vector<std::string> messages;
    std::vector<int> offsets;
    std::vector<std::string> texts;

    static void handler(void *data, xmlErrorPtr err) {
        auto *log = static_cast<ErrorLog *>(data);
        log->codes.push_back(err->code);
        log->messages.push_back(err->message != nullptr ? err->message : "");
        log->offsets.push_back(err->extraInt);
        log->texts.push_back(err->extraText1 != nullptr ? err->extraText1 : "");
    }
    void attach(xmlXPathContextPtr ctxt) {
        ctxt->error = handler;
        ctxt->userData = this;
    }
};

// Installs a structured handler on the thread for its lifetime.
class GlobalErrors {
public:
    GlobalErrors() { xmlSetStructuredErrorFunc(&log, ErrorLog::handler); }
    ~GlobalErrors() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
    ErrorLog log;
};

// What a dump function writes to a stream.
template <class F>
std::string captureStream(F &&write) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    write(out);
    std::fclose(out);
    std::string r(buf, len);
    std::free(buf);
    return r;
}

}  // namespace xpathtest
