// Round trips over the XML conformance suite: every document the parser
// accepts is saved and parsed again, and both trees must be the same; the
// documents that come with a canonical form must give it after the trip.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "save/save_util.h"

using namespace savetest;
namespace fs = std::filesystem;

namespace {

const fs::path kSuite = fs::path(ORVEX_SOURCE_DIR) / ".." / "shared" / "conformance" / "xmlconf";

void quiet(void *, const char *, ...) {}
void quietStructured(void *, xmlErrorPtr) {}

struct Quiet {
    Quiet() {
        xmlSetGenericErrorFunc(nullptr, quiet);
        xmlSetStructuredErrorFunc(nullptr, quietStructured);
    }
    ~Quiet() {
        xmlSetGenericErrorFunc(nullptr, nullptr);
        xmlSetStructuredErrorFunc(nullptr, nullptr);
    }
};

std::string str(const xmlChar *s) {
    return s != nullptr ? reinterpret_cast<const char *>(s) : "(null)";
}

// A neutral text form of a subtree: kinds, names, namespaces, values.
void describe(xmlNodePtr n, std::string &out, int depth) {
    for (; n != nullptr; n = n->next) {
        out.append(static_cast<size_t>(depth), ' ');
        out += std::to_string(n->type) + " " + str(n->name);
        switch (n->type) {
        case XML_ELEMENT_NODE:
            if (n->ns != nullptr) out += " {" + str(n->ns->href) + "}";
            for (xmlNsPtr ns = n->nsDecls; ns != nullptr; ns = ns->next)
                out += " xmlns:" + str(ns->prefix) + "=" + str(ns->href);
            for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
                out += " @" + str(a->name);
                if (a->ns != nullptr) out += "{" + str(a->ns->href) + "}";
                out += "=";
                for (xmlNodePtr v = a->children; v != nullptr; v = v->next)
                    out += v->type == XML_ENTITY_REF_NODE ? "&" + str(v->name) + ";"
                                                          : str(v->content);
            }
            out += "\n";
            describe(n->children, out, depth + 1);
            break;
        case XML_DTD_NODE: {
            auto *dtd = reinterpret_cast<xmlDtdPtr>(n);
            out += " " + str(dtd->externalId) + " " + str(dtd->systemId) + "\n";
            describe(n->children, out, depth + 1);
            break;
        }
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PROCESSING_INSTRUCTION_NODE:
            out += " [" + str(n->content) + "]\n";
            break;
        default: out += "\n"; break;
        }
    }
}

std::string describeDoc(xmlDocPtr doc) {
    // A saved document always has a declaration: "no declaration" (-1)
    // comes back as "declaration without standalone" (-2).
    int standalone = doc->standalone == -2 ? -1 : doc->standalone;
    std::string out = "standalone " + std::to_string(standalone) + "\n";
    describe(doc->children, out, 0);
    return out;
}

// The canonical form of the suite's out/ files: no declaration and no DTD,
// attributes sorted, no comments, never the empty-element form.
void canonical(xmlNodePtr n, std::string &out) {
    auto escape = [&out](const xmlChar *s) {
        for (; s != nullptr && *s != 0; s++) {
            switch (*s) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += static_cast<char>(*s); break;
            }
        }
    };
    for (; n != nullptr; n = n->next) {
        switch (n->type) {
        case XML_ELEMENT_NODE: {
            out += "<" + str(n->name);
            std::vector<std::pair<std::string, xmlChar *>> attrs;
            for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next)
                attrs.emplace_back(str(a->name), xmlNodeListGetString(n->doc, a->children, 1));
            std::sort(attrs.begin(), attrs.end(),
                      [](const auto &x, const auto &y) { return x.first < y.first; });
            for (auto &[name, value] : attrs) {
                out += " " + name + "=\"";
                escape(value);
                out += "\"";
                xmlFree(value);
            }
            out += ">";
            canonical(n->children, out);
            out += "</" + str(n->name) + ">";
            break;
        }
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE: escape(n->content); break;
        case XML_PROCESSING_INSTRUCTION_NODE:
            out += "<?" + str(n->name) + " " + (n->content ? str(n->content) : "") + "?>";
            break;
        default: break;
        }
    }
}

std::string readAll(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Saves doc (in encoding, or its own) and parses the bytes again with the
// same base URL.
xmlDocPtr again(xmlDocPtr doc, const std::string &url, int options,
                const char *encoding = nullptr) {
    xmlChar *mem = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &mem, &size, encoding);
    if (mem == nullptr) return nullptr;
    xmlDocPtr back =
        xmlReadMemory(reinterpret_cast<const char *>(mem), size, url.c_str(), nullptr, options);
    xmlFree(mem);
    return back;
}

// The suite's well-formed documents: those under valid/ and invalid/
// directories, and the OASIS "pass" cases; canonical outputs excluded.
bool wellFormed(const fs::path &p) {
    if (p.parent_path().filename() == "out") return false;
    for (const fs::path &part : p.lexically_relative(kSuite))
        if (part == "valid" || part == "invalid") return true;
    std::string name = p.filename().string();
    return p.parent_path().filename() == "oasis" && name.find("pass") != std::string::npos;
}

// An attribute declaration whose invalid default was dropped keeps neither a
// default nor a keyword; it is written as #IMPLIED, and the document must
// still read back the same.
bool hasDroppedDefault(xmlDocPtr doc) {
    xmlDtdPtr dtd = xmlGetIntSubset(doc);
    for (xmlNodePtr n = dtd != nullptr ? dtd->children : nullptr; n != nullptr; n = n->next) {
        if (n->type != XML_ATTRIBUTE_DECL) continue;
        auto *a = reinterpret_cast<xmlAttributePtr>(n);
        if (a->defaultKind == XML_ATTR_DEFAULT_NONE && a->defaultValue == nullptr) return true;
    }
    return false;
}

TEST(SaveRoundTrip, ConformanceDocuments) {
    if (!fs::exists(kSuite)) GTEST_SKIP() << "no conformance suite at " << kSuite;
    std::vector<fs::path> files;
    for (const auto &e : fs::recursive_directory_iterator(kSuite))
        if (e.is_regular_file() && e.path().extension() == ".xml" && wellFormed(e.path()))
            files.push_back(e.path());
    std::sort(files.begin(), files.end());

    Quiet quiet;
    int accepted = 0, same = 0, dropped = 0;
    std::vector<std::string> differing;
    for (const fs::path &file : files) {
        xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET);
        if (doc == nullptr) continue;
        if (hasDroppedDefault(doc)) dropped++;
        accepted++;
        // Its own encoding, then UTF-16, which can hold every character.
        bool ok = true;
        for (const char *encoding : {static_cast<const char *>(nullptr), "UTF-16"}) {
            xmlDocPtr back = again(doc, file.string(), XML_PARSE_NONET, encoding);
            ok = ok && back != nullptr && describeDoc(back) == describeDoc(doc);
            xmlFreeDoc(back);
        }
        if (ok)
            same++;
        else
            differing.push_back(file.lexically_relative(kSuite).string());
        xmlFreeDoc(doc);
    }
    std::cout << "round trip: " << same << " of " << accepted << " accepted documents ("
              << files.size() << " files; " << dropped
              << " with a dropped attribute default)\n";
    EXPECT_GT(accepted, 0);
    std::string list;
    for (const std::string &d : differing) list += d + "\n";
    EXPECT_TRUE(differing.empty()) << differing.size() << " differ:\n" << list;
}

// The canonical outputs judge the parser and the serializer together; a
// document the parser itself gets wrong is counted, not held against the
// round trip, which must give the canonical form whenever the first parse did.
TEST(SaveRoundTrip, CanonicalForms) {
    fs::path dir = kSuite / "xmltest" / "valid" / "sa";
    if (!fs::exists(dir)) GTEST_SKIP() << "no conformance suite at " << kSuite;
    Quiet quiet;
    int compared = 0, parserDiffers = 0;
    std::vector<std::string> differing;
    for (const auto &e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".xml") continue;
        fs::path out = dir / "out" / e.path().filename();
        if (!fs::exists(out)) continue;
        std::string expected = readAll(out);
        if (expected.rfind("<!DOCTYPE", 0) == 0) continue;  // the notation form
        xmlDocPtr doc = xmlReadFile(e.path().c_str(), nullptr,
                                    XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_NONET);
        if (doc == nullptr) continue;
        std::string first;
        canonical(doc->children, first);
        xmlDocPtr back = again(doc, e.path().string(), XML_PARSE_NONET);
        std::string got;
        if (back != nullptr) canonical(back->children, got);
        compared++;
        if (first != expected) parserDiffers++;
        if (got != first || (first == expected && got != expected))
            differing.push_back(e.path().filename().string());
        xmlFreeDoc(back);
        xmlFreeDoc(doc);
    }
    std::sort(differing.begin(), differing.end());
    std::cout << "canonical forms: " << compared - parserDiffers << " of " << compared
              << " match after parsing; " << differing.size() << " changed by the round trip\n";
    EXPECT_GT(compared, 0);
    std::string list;
    for (const std::string &d : differing) list += d + " ";
    EXPECT_TRUE(differing.empty()) << list;
}

}  // namespace
