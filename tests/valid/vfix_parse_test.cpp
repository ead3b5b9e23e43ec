// Validity found while parsing: ENTITY defaults that only matter when they
// are applied, declarations of the reserved xml prefix, and values that a
// standalone document needs normalised by an external declaration.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <orvex/parser.h>

#include "valid_test_util.h"

namespace {

using namespace validtest;

// The external subset the standalone cases point at.
const char kExternal[] =
    "<!ATTLIST e tok (a|b|c) #IMPLIED nm NMTOKEN #IMPLIED toks NMTOKENS #IMPLIED>\n";

// The DTD is written by the initializer of the static, so the file is created once, on the first
// call, and later calls return the same string. standaloneDoc builds its DOCTYPE from this call,
// which puts the file on disk before a document that names it is parsed.
std::string externalPath() {
    static const std::string path = [] {
        // TempDir() ends in a path separator, so the file name can be appended directly.
        std::string p = ::testing::TempDir() + "vfix_external.dtd";
        FILE *f = std::fopen(p.c_str(), "wb");
        if (f != nullptr) {
            std::fputs(kExternal, f);
            std::fclose(f);
        }
        return p;
    }();
    return path;
}

// The defaults describe a run that never reached the parser. An isValid of -1 matches neither the
// 0 nor the 1 that the table compares with, so such a run cannot pass by accident.
struct Outcome {
    bool parsed = false;
    int isValid = -1;
    std::vector<int> codes;
};

Outcome parseValidating(const std::string &text, int extraOptions) {
    Outcome out;
    ErrorLog log;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) return out;
    std::string url = ::testing::TempDir() + "vfix_doc.xml";
    // The text comes from memory, so the URL supplies the base for relative system identifiers
    // such as 'u'. XML_PARSE_DTDLOAD is needed for the attribute lists in the external file, and
    // XML_PARSE_DTDVALID does the validation during the parse.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()),
                                      url.c_str(), nullptr,
                                      XML_PARSE_DTDVALID | XML_PARSE_DTDLOAD | extraOptions);
    out.parsed = doc != nullptr;
    // The verdict is stored in the parser context and not in the tree, so it has to be copied
    // before the context is freed.
    out.isValid = ctxt->isValid;
    out.codes = log.codes();
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    return out;
}

struct Case {
    const char *what;
    std::string doc;
    int options;
    bool valid;
    int code;  // a code that must (invalid) or must not (valid) be raised
};

// The element is declared internally, while tok, nm and toks are declared only in the external
// file. An attribute list passed as internal moves a declaration inside the document, which is the
// difference the standalone cases turn on.
std::string standaloneDoc(const char *standalone, const char *internal, const char *attrs) {
    return std::string("<?xml version='1.0' standalone='") + standalone + "'?>\n<!DOCTYPE e SYSTEM '" +
           externalPath() + "' [<!ELEMENT e EMPTY>" + internal + "]>\n<e " + attrs + "/>";
}

// u is an unparsed entity and so a proper ENTITY value, while missing is declared nowhere. A
// document picks the default it triggers by what it leaves out: <e many='u'/> omits one, which
// then takes the value missing.
const char kEntityDtd[] =
    "<!DOCTYPE e [<!ELEMENT e ANY><!NOTATION n SYSTEM 'n'>"
    "<!ENTITY u SYSTEM 'u' NDATA n>"
    "<!ATTLIST e one ENTITY 'missing' many ENTITIES 'u missing'>]>\n";

std::vector<Case> cases() {
    const int sax1 = XML_PARSE_SAX1;
    return {
        {"ENTITY default naming no entity, overridden", std::string(kEntityDtd) +
             "<e one='u' many='u'/>", 0, true, 535},
        {"ENTITY default naming no entity, applied", std::string(kEntityDtd) + "<e many='u'/>",
         XML_PARSE_DTDATTR, false, 535},
        {"ENTITIES default naming no entity, applied", std::string(kEntityDtd) + "<e one='u'/>",
         XML_PARSE_DTDATTR, false, 535},
        {"ENTITY default with bad syntax",
         "<!DOCTYPE e [<!ELEMENT e ANY><!ATTLIST e one ENTITY 'a b'>]><e/>", 0, false, 500},
        {"xmlns:xml undeclared",
         "<!DOCTYPE x [<!ELEMENT x EMPTY>]>"
         "<x xmlns:xml='http://www.w3.org/XML/1998/namespace'/>",
         sax1, false, 533},
        {"xmlns:xml declared",
         "<!DOCTYPE x [<!ELEMENT x EMPTY><!ATTLIST x xmlns:xml CDATA #IMPLIED>]>"
         "<x xmlns:xml='http://www.w3.org/XML/1998/namespace'/>",
         sax1, true, 533},
        {"xmlns:xml declared as an ID",
         "<!DOCTYPE x [<!ELEMENT x EMPTY><!ATTLIST x xmlns:xml ID #IMPLIED>]>"
         "<x xmlns:xml='http://www.w3.org/XML/1998/namespace'/>",
         sax1, false, 516},
        {"standalone, external enumeration needs normalising",
         standaloneDoc("yes", "", "tok=' c '"), sax1, false, 530},
        {"standalone, external NMTOKENS needs normalising",
         standaloneDoc("yes", "", "toks='a  b'"), sax1, false, 530},
        {"standalone, external NMTOKEN already normal",
         standaloneDoc("yes", "", "nm='x' toks='a b'"), sax1, true, 530},
        {"standalone, internal declaration needs normalising",
         standaloneDoc("yes", "<!ATTLIST e in NMTOKEN #IMPLIED>", "in=' x '"), sax1, true, 530},
        {"not standalone, external declaration needs normalising",
         standaloneDoc("no", "", "tok=' c '"), sax1, true, 530},
        // The same in namespace mode, where the start-tag parser collapses
        // the value before the tree builder sees it.
        {"namespace mode, standalone, external enumeration needs normalising",
         standaloneDoc("yes", "", "tok=' c '"), 0, false, 530},
        {"namespace mode, standalone, external NMTOKEN already normal",
         standaloneDoc("yes", "", "nm='x' toks='a b'"), 0, true, 530},
        {"namespace mode, not standalone",
         standaloneDoc("no", "", "tok=' c '"), 0, true, 530},
        // What the tree does not show: an entity that adds nothing to an
        // EMPTY element, and a character reference to a blank in element
        // content.
        {"empty entity in an EMPTY element",
         "<!DOCTYPE e [<!ELEMENT e EMPTY><!ENTITY nothing ''>]><e>&nothing;</e>", XML_PARSE_NOENT,
         false, 528},
        {"character reference to a blank in element content",
         "<!DOCTYPE e [<!ELEMENT e (f)*><!ELEMENT f EMPTY>]><e><f/>&#32;<f/></e>", 0, false, 504},
        {"literal blank in element content",
         "<!DOCTYPE e [<!ELEMENT e (f)*><!ELEMENT f EMPTY>]><e><f/> <f/></e>", 0, true, 504},
    };
}

TEST(ValidWhileParsing, Table) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        Outcome out = parseValidating(c.doc, c.options);
        // A validity error still leaves a tree, so even the invalid cases must parse. This
        // assertion ends the whole table at the first document that yields none.
        ASSERT_TRUE(out.parsed);
        bool raised = std::find(out.codes.begin(), out.codes.end(), c.code) != out.codes.end();
        EXPECT_EQ(out.isValid, c.valid ? 1 : 0);
        // The code is checked beside the verdict because another error could also make a document
        // invalid. For a valid case with 530, isValid must be 1 and 530 must be absent from the
        // log.
        EXPECT_EQ(raised, !c.valid);
    }
}

}  // namespace
