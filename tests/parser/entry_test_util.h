// Helpers of the entry-point, fragment and reference tests: a compact,
// readable dump of a node list, and a temporary file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <orvex/tree.h>

namespace entrytest {

inline std::string str(const xmlChar *s) { return s == nullptr ? "" : reinterpret_cast<const char *>(s); }

// Elements as <name a=value>children</>, text as "text", CDATA as [cdata],
// entity references as &name;, comments as <!--c-->, PIs as <?target data?>.
// Iterative over siblings, recursive over depth (test trees are shallow).
inline void dumpList(const xmlNode *n, std::string &out) {
    for (; n != nullptr; n = n->next) {
        switch (n->type) {
        case XML_ELEMENT_NODE:
            out += "<";
            if (n->ns != nullptr && n->ns->prefix != nullptr) out += str(n->ns->prefix) + ":";
            out += str(n->name);
            if (n->ns != nullptr) out += "{" + str(n->ns->href) + "}";
            for (const xmlAttr *a = n->properties; a != nullptr; a = a->next) {
                out += " " + str(a->name) + "=";
                dumpList(a->children, out);
            }
            out += ">";
            dumpList(n->children, out);
            out += "</>";
            break;
        case XML_TEXT_NODE: out += "\"" + str(n->content) + "\""; break;
        case XML_CDATA_SECTION_NODE: out += "[" + str(n->content) + "]"; break;
        case XML_ENTITY_REF_NODE: out += "&" + str(n->name) + ";"; break;
        case XML_COMMENT_NODE: out += "<!--" + str(n->content) + "-->"; break;
        case XML_PROCESSING_INSTRUCTION_NODE:
            out += "<?" + str(n->name) + " " + str(n->content) + "?>";
            break;
        case XML_DTD_NODE: out += "DTD "; break;
        default: out += "?" + std::to_string(static_cast<int>(n->type)); break;
        }
    }
}

inline std::string dump(const xmlNode *list) {
    std::string out;
    dumpList(list, out);
    return out;
}

inline std::string dumpDoc(const xmlDoc *doc) {
    return doc == nullptr ? "NULL" : dump(doc->children);
}

// A file in the temporary directory holding text, removed at the end of
// the scope.
class TempFile {
public:
    explicit TempFile(const std::string &text, const char *suffix = ".xml") {
        char name[] = "/tmp/orvex_entry_XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) {
            if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) path_.clear();
            close(fd);
            path_ = std::string(name) + suffix;
            std::rename(name, path_.c_str());
        }
    }
    ~TempFile() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

}  // namespace entrytest

#include <vector>
#include <orvex/xmlerror.h>

namespace entrytest {

// Collects the codes of the structured errors raised while it lives.
class ErrorCodes {
public:
    ErrorCodes() { xmlSetStructuredErrorFunc(this, record); }
    ~ErrorCodes() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
    ErrorCodes(const ErrorCodes &) = delete;
    ErrorCodes &operator=(const ErrorCodes &) = delete;
    const std::vector<int> &codes() const { return codes_; }
    bool has(int code) const {
        for (int c : codes_)
            if (c == code) return true;
        return false;
    }
    std::string messages() const { return messages_; }

private:
    static void record(void *ctx, xmlErrorPtr err) {
        auto *self = static_cast<ErrorCodes *>(ctx);
        self->codes_.push_back(err->code);
        if (err->message != nullptr) self->messages_ += err->message;
    }
    std::vector<int> codes_;
    std::string messages_;
};

}  // namespace entrytest
