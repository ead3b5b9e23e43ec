// A blank written as a character reference in element content is
// character data (504 "Text not allowed"), while a blank written as itself
// is ignorable. The cases put the reference directly in the element, in an
// entity's replacement (used once, again from the entity's parsed nodes,
// nested in another entity, in an external entity), and check that literal
// blanks in the same places stay valid; every document is read with and
// without entity substitution, whole and through the push parser.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <orvex/parser.h>

#include "valid_test_util.h"

namespace {

using namespace validtest;

const char kTextNotAllowed[] = "Element foo content does not follow the DTD, Text not allowed\n";

// foo has element content, m mixed content, any ANY.
const char kDtd[] =
    "<!DOCTYPE foo [\n"
    "<!ELEMENT foo (foo|m|any)*>\n"
    "<!ELEMENT m (#PCDATA|foo)*>\n"
    "<!ELEMENT any ANY>\n"
    "<!ENTITY ref '&#38;#32;'>\n"       // replacement: a character reference
    "<!ENTITY refs '&#38;#9;&#38;#10;&#38;#13; '>\n"
    "<!ENTITY lit ' '>\n"               // replacement: a literal blank
    "<!ENTITY litref '&#32;'>\n"        // reference expanded in the literal
    "<!ENTITY outer '&ref;'>\n"
    "<!ENTITY around '<foo/>&ref;<foo/>'>\n"
    "<!ENTITY deep '&outer;'>\n"
    "<!ENTITY litouter '&lit;&litref;'>\n"
    "<!ENTITY inm '<m>&#38;#32;</m>'>\n"  // the reference is m's, not foo's
    "<!ENTITY ext SYSTEM '";
// An external parsed entity whose content is one character reference.
const char kExternalContent[] = "&#32;";

// One file per test process: CTest runs the tests of this file in parallel
// processes, which must not rewrite each other's entity.
std::string externalPath() {
    static const std::string path = [] {
        std::string p = ::testing::TempDir() + "charref_blank_ext_" +
                        std::to_string(static_cast<long>(getpid())) + ".ent";
        FILE *f = std::fopen(p.c_str(), "wb");
        if (f != nullptr) {
            std::fputs(kExternalContent, f);
            std::fclose(f);
        }
        static char removeAtExit[4096];
        std::snprintf(removeAtExit, sizeof removeAtExit, "%s", p.c_str());
        std::atexit([] { std::remove(removeAtExit); });
        return p;
    }();
    return path;
}

std::string document(const std::string &body) {
    return std::string(kDtd) + externalPath() + "'>\n]>\n<foo>" + body + "</foo>";
}

struct Case {
    const char *what;
    const char *body;
    int errors;  // 504 "Text not allowed" reports expected
};

const Case kCases[] = {
    {"direct space", "<foo/>&#32;<foo/>", 1},
    {"direct tab, line feed, carriage return", "&#9;&#xA;&#13;", 3},
    {"direct, inside a mixed child", "<m>&#32;</m>", 0},
    {"direct, inside an ANY child", "<any>&#32;</any>", 0},
    {"entity used once", "<foo/>&ref;<foo/>", 1},
    {"entity used twice (second from its parsed nodes)", "&ref;<foo/>&ref;", 2},
    {"entity of several references", "&refs;", 1},
    {"entity first used in mixed content, then in element content",
     "<m>&ref;</m>&ref;<m>&ref;</m>", 1},
    {"nested entity", "&outer;", 1},
    {"nested entity used twice", "&outer;&outer;", 2},
    {"nested two deep", "&deep;", 1},
    {"nested between elements", "&around;", 1},
    {"inner entity after the outer one", "&outer;&ref;", 2},
    {"inner entity before the outer one", "&ref;&outer;", 2},
    {"external entity", "&ext;", 1},
    {"external entity used twice", "&ext;<foo/>&ext;", 2},
    {"entity in a mixed child", "<m>&ref;&outer;</m>", 0},
    {"reference inside an element of the replacement", "&inm;", 0},
    // Literal blanks stay ignorable, wherever they come from.
    {"literal blank", "<foo/> \t\n<foo/>", 0},
    {"entity of a literal blank", "<foo/>&lit;&lit;<foo/>", 0},
    {"entity whose literal held the reference", "&litref;&litref;", 0},
    {"nested entities of literal blanks", "&litouter;&litouter;", 0},
};

struct Outcome {
    bool wellFormed = false;
    int isValid = -1;
    int textNotAllowed = 0;
    std::vector<std::string> others;  // every other report
    bool markLeaked = false;          // a document node carries a flag
};

void inspect(xmlParserCtxtPtr ctxt, const ErrorLog &log, Outcome &out) {
    out.wellFormed = ctxt->isWellFormed != 0;
    out.isValid = ctxt->isValid;
    for (const Raised &r : log.all()) {
        if (r.code == 504 && r.domain == XML_DOMAIN_VALID && r.level == XML_LEVEL_ERROR && r.message == kTextNotAllowed)
            out.textNotAllowed++;
        else
            out.others.push_back(std::to_string(r.code) + " " + r.message);
    }
    // Only the entity's own nodes may hold the mark; the document's copies
    // are ordinary nodes.
    xmlDocPtr doc = ctxt->document;
    xmlNodePtr root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
    for (xmlNodePtr cur = root; cur != nullptr;) {
        if (cur->extraFlags != 0) out.markLeaked = true;
        if (cur->children != nullptr && cur->type == XML_ELEMENT_NODE) {
            cur = cur->children;
            continue;
        }
        while (cur != nullptr && cur != root && cur->next == nullptr) cur = cur->parent;
        cur = cur == nullptr || cur == root ? nullptr : cur->next;
    }
}

std::string url() { return ::testing::TempDir() + "charref_blank.xml"; }

Outcome pull(const std::string &text, int options) {
    Outcome out;
    ErrorLog log;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) return out;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()),
                                      url().c_str(), nullptr, options);
    inspect(ctxt, log, out);
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    return out;
}

Outcome push(const std::string &text, int options, size_t step) {
    Outcome out;
    ErrorLog log;
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, url().c_str());
    if (ctxt == nullptr) return out;
    xmlCtxtUseOptions(ctxt, options);
    for (size_t at = 0; at < text.size(); at += step)
        xmlParseChunk(ctxt, text.data() + at, static_cast<int>(std::min(step, text.size() - at)),
                      0);
    xmlParseChunk(ctxt, nullptr, 0, 1);
    inspect(ctxt, log, out);
    xmlFreeDoc(ctxt->document);
    ctxt->document = nullptr;
    xmlFreeParserCtxt(ctxt);
    return out;
}

void expectOutcome(const Outcome &out, const Case &c) {
    EXPECT_TRUE(out.wellFormed);
    EXPECT_EQ(out.textNotAllowed, c.errors);
    EXPECT_EQ(out.isValid, c.errors == 0 ? 1 : 0);
    EXPECT_TRUE(out.others.empty()) << out.others.front();
    EXPECT_FALSE(out.markLeaked);
}

TEST(ValidCharRefBlank, ElementContentTable) {
    for (int substitute : {0, int(XML_PARSE_NOENT)}) {
        const int options = XML_PARSE_DTDVALID | XML_PARSE_DTDLOAD | substitute;
        for (const Case &c : kCases) {
            SCOPED_TRACE(std::string(c.what) + (substitute ? ", substituted" : ", references kept"));
            const std::string text = document(c.body);
            {
                SCOPED_TRACE("whole");
                expectOutcome(pull(text, options), c);
            }
            for (size_t step : {size_t{1}, size_t{4096}}) {
                SCOPED_TRACE("push, chunks of " + std::to_string(step));
                expectOutcome(push(text, options, step), c);
            }
        }
    }
}

// Without validation nothing is reported, and the text is the same blank
// whichever way it was written.
TEST(ValidCharRefBlank, OnlyValidityIsConcerned) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        Outcome out = pull(document(c.body), XML_PARSE_DTDLOAD | XML_PARSE_NOENT);
        EXPECT_TRUE(out.wellFormed);
        EXPECT_EQ(out.textNotAllowed, 0);
        EXPECT_TRUE(out.others.empty()) << out.others.front();
    }
    const std::string direct = document("&#32;&#32;");
    const std::string viaEntity = document("&ref;&outer;");
    xmlDocPtr a = xmlReadMemory(direct.data(), static_cast<int>(direct.size()), url().c_str(),
                                nullptr, XML_PARSE_DTDLOAD | XML_PARSE_NOENT);
    xmlDocPtr b = xmlReadMemory(viaEntity.data(), static_cast<int>(viaEntity.size()),
                                url().c_str(), nullptr, XML_PARSE_DTDLOAD | XML_PARSE_NOENT);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    xmlChar *ta = xmlNodeGetContent(xmlDocGetRootElement(a));
    xmlChar *tb = xmlNodeGetContent(xmlDocGetRootElement(b));
    EXPECT_EQ(S(ta), "  ");
    EXPECT_EQ(S(tb), "  ");
    xmlFree(ta);
    xmlFree(tb);
    xmlFreeDoc(a);
    xmlFreeDoc(b);
}

}  // namespace
