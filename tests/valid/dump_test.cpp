// Declarations written as DTD text: a table of element declarations, every
// attribute type with every default kind, enumerations and quoted
// defaults, notations, corrupted records, and dumps under allocation
// failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/alloc_fail.h"
#include "valid_test_util.h"

namespace {

using namespace validtest;

// The whole table is dumped once, after all declarations are in, and its lines are compared
// sorted, so the test does not depend on the order in which the table is walked. Declarations and
// the placeholder share one DTD.
TEST(ValidDump, ATableOfElementDeclarations) {
    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    // EMPTY and ANY take no content model, so both are added directly; the rows below cover the
    // kinds that need a tree.
    xmlAddElementDecl(nullptr, dtd, X("br"), XML_DECL_EMPTY, nullptr);
    xmlAddElementDecl(nullptr, dtd, X("x:any"), XML_DECL_ANY, nullptr);
    struct Decl {
        const char *name;
        xmlElementTypeVal type;
        // Built by the row and still owned by the test after the declaration is added. Groups nest
        // to the right, as in list: SEQ(head?, SEQ(OR(item, sep)+, tail)).
        xmlElementContentPtr model;
    } decls[] = {
        {"p", XML_DECL_MIXED,
         group(doc, XML_CONTENT_OR, leaf(doc, nullptr),
               group(doc, XML_CONTENT_OR, leaf(doc, "em"), leaf(doc, "x:b")), XML_CONTENT_MULT)},
        {"text", XML_DECL_MIXED, leaf(doc, nullptr)},
        {"list", XML_DECL_CHILDREN,
         group(doc, XML_CONTENT_SEQ, leaf(doc, "head", XML_CONTENT_OPT),
               group(doc, XML_CONTENT_SEQ,
                     group(doc, XML_CONTENT_OR, leaf(doc, "item"), leaf(doc, "sep"),
                           XML_CONTENT_PLUS),
                     leaf(doc, "tail")))},
        {"one", XML_DECL_CHILDREN, leaf(doc, "only", XML_CONTENT_MULT)},
    };
    for (const Decl &d : decls) {
        ASSERT_NE(xmlAddElementDecl(nullptr, dtd, X(d.name), d.type, d.model), nullptr);
        // The table is dumped after this free, so the expected text can only come out right if the
        // declaration holds its own copy of the model.
        xmlFreeDocElementContent(doc, d.model);
    }
    // An attribute list for an undeclared element adds a placeholder, which
    // writes nothing.
    xmlAddAttributeDecl(nullptr, dtd, X("ghost"), X("a"), nullptr, XML_ATTR_CDATA,
                        XML_ATTR_DEFAULT_IMPLIED, nullptr, nullptr);
    // A nested group with its parent's operator is written without parentheses of its own, while
    // one with another operator keeps them: the inner SEQ of list folds into "head? , ... , tail",
    // but "(item | sep)+" stays grouped. A lone leaf is still wrapped, with its occurrence mark
    // outside, as in "(only)*".
    std::string text = dumpOf([&](xmlBufferPtr b) {
        xmlDumpElementTable(b, static_cast<xmlElementTablePtr>(dtd->elements));
    });
    EXPECT_EQ(sortedLines(text), (std::vector<std::string>{
                                     "<!ELEMENT br EMPTY>",
                                     "<!ELEMENT list (head? , (item | sep)+ , tail)>",
                                     "<!ELEMENT one (only)*>",
                                     "<!ELEMENT p (#PCDATA | em | x:b)*>",
                                     "<!ELEMENT text (#PCDATA)>",
                                     "<!ELEMENT x:any ANY>",
                                 }));
    // The split lines no longer show their line ends, so the newline after the last declaration is
    // checked on the raw text.
    EXPECT_EQ(text.back(), '\n');
}

TEST(ValidDump, EveryAttributeTypeWithEveryDefaultKind) {
    // Indexed by the enum value itself. The values start at 1, so slot 0 is a filler that the
    // loops never reach.
    const char *types[] = {
        nullptr,     " CDATA",   " ID",       " IDREF",   " IDREFS",          " ENTITY",
        " ENTITIES", " NMTOKEN", " NMTOKENS", " (a | b)", " NOTATION (a | b)"};
    // Without a value, the kind NONE (left by a dropped invalid default) is
    // written as #IMPLIED so that the declaration can be read back.
    const char *defaults[] = {nullptr, " #IMPLIED", " #REQUIRED", " #IMPLIED", " #FIXED"};
    // Ten types by four default kinds give 40 declarations. For example, an enumeration with FIXED
    // should read "<!ATTLIST e att (a | b) #FIXED>".
    for (int type = XML_ATTR_CDATA; type <= XML_ATTR_NOTATION; type++) {
        for (int def = XML_ATTR_DEFAULT_NONE; def <= XML_ATTR_DEFAULT_FIXED; def++) {
            // A new document for each pair, because the same attribute of the same element is
            // declared every time, and a second one in the same DTD would count as a redefinition.
            DocHolder doc;
            xmlEnumerationPtr values = nullptr;
            // Only these two types carry a list of names. It is linked by hand as a, then b, which
            // is also the order the dump must keep.
            if (type == XML_ATTR_ENUMERATION || type == XML_ATTR_NOTATION) {
                values = xmlCreateEnumeration(X("a"));
                values->next = xmlCreateEnumeration(X("b"));
            }
            // The default value is null even for NONE and FIXED, so the output shows the keyword
            // alone, with no quoted literal after it.
            xmlAttributePtr attr =
                xmlAddAttributeDecl(nullptr, intSubset(doc), X("e"), X("att"), nullptr,
                                    static_cast<xmlAttributeType>(type),
                                    static_cast<xmlAttributeDefault>(def), nullptr, values);
            ASSERT_NE(attr, nullptr);
            std::string expected =
                std::string("<!ATTLIST e att") + types[type] + defaults[def] + ">\n";
            EXPECT_EQ(dumpOf([&](xmlBufferPtr b) { xmlDumpAttributeDecl(b, attr); }), expected);
        }
    }
}

TEST(ValidDump, AttributeDefaultsPrefixesAndQuotes) {
    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    // The rows pin the choice of quotes: double quotes normally, single quotes when the value
    // holds only double ones (say "hi"), and double quotes with &quot; inside when it holds both
    // kinds (it's "x"). Row g shows that a value in single quotes keeps its double quotes while
    // its newline still becomes &#10;.
    struct Case {
        const char *elem, *name, *prefix;
        xmlAttributeType type;
        xmlAttributeDefault def;
        const char *value;
        // Ends with the newline of a single dump; the table check further down has to strip it.
        const char *expected;
    } cases[] = {
        {"e", "a", nullptr, XML_ATTR_CDATA, XML_ATTR_DEFAULT_NONE, "v",
         "<!ATTLIST e a CDATA \"v\">\n"},
        {"e", "b", nullptr, XML_ATTR_CDATA, XML_ATTR_DEFAULT_FIXED, "say \"hi\"",
         "<!ATTLIST e b CDATA #FIXED 'say \"hi\"'>\n"},
        {"e", "c", nullptr, XML_ATTR_CDATA, XML_ATTR_DEFAULT_NONE, "it's \"x\"",
         "<!ATTLIST e c CDATA \"it's &quot;x&quot;\">\n"},
        {"p:e", "lang", "xml", XML_ATTR_NMTOKEN, XML_ATTR_DEFAULT_NONE, "en",
         "<!ATTLIST p:e xml:lang NMTOKEN \"en\">\n"},
        {"e", "one", nullptr, XML_ATTR_ENUMERATION, XML_ATTR_DEFAULT_NONE, "x",
         "<!ATTLIST e one (x) \"x\">\n"},
        // Characters a literal cannot hold as they are, or that would read
        // back as spaces, go out as character references; references kept
        // in the value stay as they are.
        {"e", "d", nullptr, XML_ATTR_CDATA, XML_ATTR_DEFAULT_NONE, "a<b\nc\td\re",
         "<!ATTLIST e d CDATA \"a&#60;b&#10;c&#9;d&#13;e\">\n"},
        {"e", "f", nullptr, XML_ATTR_CDATA, XML_ATTR_DEFAULT_NONE, "it's \"<\"",
         "<!ATTLIST e f CDATA \"it's &quot;&#60;&quot;\">\n"},
        {"e", "g", nullptr, XML_ATTR_CDATA, XML_ATTR_DEFAULT_FIXED, "say \"\n\"",
         "<!ATTLIST e g CDATA #FIXED 'say \"&#10;\"'>\n"},
        {"e", "h", nullptr, XML_ATTR_CDATA, XML_ATTR_DEFAULT_NONE, "a&#38;b&amp;c",
         "<!ATTLIST e h CDATA \"a&#38;b&amp;c\">\n"},
    };
    // All rows go into the same DTD, which is dumped as a whole afterwards. A new row therefore
    // needs an element and attribute name pair that no other row uses.
    for (const Case &c : cases) {
        // The enumeration row gets the single allowed value x, which is also its default, so the
        // default belongs to the list.
        xmlEnumerationPtr values =
            c.type == XML_ATTR_ENUMERATION ? xmlCreateEnumeration(X("x")) : nullptr;
        xmlAttributePtr attr = xmlAddAttributeDecl(nullptr, dtd, X(c.elem), X(c.name),
                                                   c.prefix != nullptr ? X(c.prefix) : nullptr,
                                                   c.type, c.def, X(c.value), values);
        ASSERT_NE(attr, nullptr) << c.expected;
        EXPECT_EQ(dumpOf([&](xmlBufferPtr b) { xmlDumpAttributeDecl(b, attr); }), c.expected);
    }
    std::vector<std::string> expected;
    for (const Case &c : cases) {
        std::string line = c.expected;
        // Drops the final newline, since the lines from the table dump are compared without one.
        expected.push_back(line.substr(0, line.size() - 1));
    }
    // Both sides are sorted, so the order in which the table is walked does not matter, only that
    // every declaration appears once and nothing else does.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sortedLines(dumpOf([&](xmlBufferPtr b) {
                  xmlDumpAttributeTable(b, static_cast<xmlAttributeTablePtr>(dtd->attributes));
              })),
              expected);
}

// Covers the three shapes of a notation: public identifier only, both identifiers, and system
// identifier only. With both, the system identifier follows without a SYSTEM keyword. Each form
// has a space before the closing bracket.
TEST(ValidDump, Notations) {
    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    xmlAddNotationDecl(nullptr, dtd, X("pub"), X("-//P//EN"), nullptr);
    xmlAddNotationDecl(nullptr, dtd, X("both"), X("-//B//EN"), X("b.exe"));
    // The apostrophe in the system identifier must leave the literal in double quotes.
    xmlAddNotationDecl(nullptr, dtd, X("sys"), nullptr, X("it's.exe"));
    EXPECT_EQ(dumpOf([&](xmlBufferPtr b) {
                  xmlDumpNotationDecl(b, xmlGetDtdNotationDesc(dtd, X("both")));
              }),
              "<!NOTATION both PUBLIC \"-//B//EN\" \"b.exe\" >\n");
    EXPECT_EQ(sortedLines(dumpOf([&](xmlBufferPtr b) {
                  xmlDumpNotationTable(b, static_cast<xmlNotationTablePtr>(dtd->notations));
              })),
              (std::vector<std::string>{
                  "<!NOTATION both PUBLIC \"-//B//EN\" \"b.exe\" >",
                  "<!NOTATION pub PUBLIC \"-//P//EN\" >",
                  "<!NOTATION sys SYSTEM \"it's.exe\" >",
              }));
}

// Each case damages one field of a live record, dumps it, and expects one exact message plus
// whatever text is still written. A bad element type writes nothing, while a bad attribute type or
// default kind only loses that part: type 12 still gives "<!ATTLIST e a #IMPLIED>".
TEST(ValidDump, CorruptedRecordsAreReported) {
    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    xmlElementPtr elem = xmlAddElementDecl(nullptr, dtd, X("e"), XML_DECL_EMPTY, nullptr);
    xmlAttributePtr attr =
        xmlAddAttributeDecl(nullptr, dtd, X("e"), X("a"), nullptr, XML_ATTR_CDATA,
                            XML_ATTR_DEFAULT_IMPLIED, nullptr, nullptr);
    struct Case {
        // Both functions reach the records through references, so they change the very
        // declarations the DTD holds.
        std::function<void()> corrupt, mend;
        std::function<void(xmlBufferPtr)> dump;
        const char *message;
        const char *text;
    } cases[] = {
        {[&] { elem->contentType = static_cast<xmlElementTypeVal>(7); },
         [&] { elem->contentType = XML_DECL_EMPTY; },
         [&](xmlBufferPtr b) { xmlDumpElementDecl(b, elem); },
         "Internal: ELEMENT struct corrupted invalid type\n", ""},
        {[&] { attr->declType = static_cast<xmlAttributeType>(12); },
         [&] { attr->declType = XML_ATTR_CDATA; },
         [&](xmlBufferPtr b) { xmlDumpAttributeDecl(b, attr); },
         "Internal: ATTRIBUTE struct corrupted invalid type\n", "<!ATTLIST e a #IMPLIED>\n"},
        {[&] { attr->defaultKind = static_cast<xmlAttributeDefault>(0); },
         [&] { attr->defaultKind = XML_ATTR_DEFAULT_IMPLIED; },
         [&](xmlBufferPtr b) { xmlDumpAttributeDecl(b, attr); },
         "Internal: ATTRIBUTE struct corrupted invalid def\n", "<!ATTLIST e a CDATA>\n"},
    };
    for (const Case &c : cases) {
        c.corrupt();
        // A new log for each case, so the comparison with a single message also proves that
        // nothing else was reported.
        ErrorLog log;
        EXPECT_EQ(dumpOf(c.dump), c.text);
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.message});
        // The last two cases share the same attribute. Left unmended, its bad type would add a
        // second message to the default kind case.
        c.mend();
    }
}

TEST(ValidDump, DumpsSurviveAllocationFailures) {
    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    xmlElementContentPtr model = leaf(doc, "z");
    // Each step puts the tree so far on the left, giving 200 levels: after two steps the model
    // reads ((z | y) , y). Since the operators alternate, no level folds into its parent, and each
    // adds about six characters.
    for (int i = 0; i < 200; i++)
        model = group(doc, i % 2 ? XML_CONTENT_SEQ : XML_CONTENT_OR, model, leaf(doc, "y"));
    xmlElementPtr elem = xmlAddElementDecl(nullptr, dtd, X("e"), XML_DECL_CHILDREN, model);
    xmlFreeDocElementContent(doc, model);
    ASSERT_NE(elem, nullptr);
    std::string full = dumpOf([&](xmlBufferPtr b) { xmlDumpElementDecl(b, elem); });
    // At six characters a level the text comes to roughly 1200, so passing 1000 shows that the
    // deep model was really written out.
    ASSERT_GT(full.size(), 1000u);
    // Whatever a failed dump managed to write, it neither crashes nor leaks;
    // the buffer and the walk's stack are the only allocations.
    long attempts = orvex::test::SweepAllocationFailures(
        [&] {
            xmlBufferPtr buf = xmlBufferCreate();
            // When creating the buffer is what failed, the dump is called with null and must cope
            // with it; the result then counts as empty text.
            xmlDumpElementDecl(buf, elem);
            // Copied out before the buffer is freed, because the content belongs to the buffer.
            std::string text = buf != nullptr ? S(xmlBufferContent(buf)) : "";
            xmlBufferFree(buf);
            return text;
        },
        [&](const std::string &text) { return text.size() <= full.size(); });
    EXPECT_GT(attempts, 2);
}

}  // namespace
