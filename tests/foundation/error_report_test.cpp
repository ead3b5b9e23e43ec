// The text report: location prefixes, domain and level words, the source
// window with its caret line, the XPath caret, and the printf-like parser
// handlers with their location rules.
#include <string>
#include <thread>
#include <vector>

#include "foundation/error_test_util.h"

namespace {

using errtest::Capture;
using errtest::ErrorReporting;
using errtest::FakeParser;
using errtest::FakeTree;
using errtest::InputDesc;
using errtest::ErrorReportingDefault;

const std::string kDoc = "<a>\n  <b>\n  <c x='1'/>\n</a>\n";
// Offset of "x='1'" on line 3 of kDoc.
const size_t kDocX = kDoc.find("x='1'");

// A raise with a parser context, delivered through its SAX table.
struct ParserReportCase {
    // Also becomes the test's name through the generator below, so it must be unique in the table
    // and use only letters, digits and underscores.
    const char *name;
    // Bottom of the input stack first; the last entry is the input being read when the error is
    // raised. Each entry gives a name (null for memory input), the text, the byte offset of the
    // position and the line number.
    std::vector<InputDesc> inputs;
    int domain;
    xmlErrorLevel level;
    // Passed as the argument of a "%s" format, so a percent sign in it would be printed as it is.
    const char *message;
    // The whole report: location, domain word, level word, message, source line and caret line,
    // for one input or for two.
    std::string expected;
};

// Repeats the alphabet, so a source window that starts a few columns off shows different letters.
// For example, column 70 holds 's' because 70 modulo 26 is 18, while column 0 holds 'a'.
std::string lettersLine(size_t length) {
    std::string s;
    for (size_t i = 0; i < length; i++) s += static_cast<char>('a' + i % 26);
    return s;
}

// Rows in the parser domain print "Entity: line N:" for an unnamed input, but only if its line is
// not 0; other domains print no prefix for it. When an unnamed input lies on top of another, the
// location and the first source window come from the input below, and the window of the upper one
// follows.
std::vector<ParserReportCase> parserReportCases() {
    // Longer than the 80 columns a source window shows, so the long_line rows exercise the
    // cutting.
    const std::string longLine = lettersLine(200);
    // For long lines the window holds at most 80 bytes and the caret stops at column 79. Position
    // 10 shows bytes 0 to 79 with the caret at 10. Position 150 shows bytes 70 to 149, and
    // position 80 shows bytes 0 to 79; in both, the position is one past the last byte shown, so
    // the caret is capped at 79 instead of standing at 80.
    return {
        {"file_and_line", {{"doc.xml", kDoc, kDocX, 3}}, XML_DOMAIN_PARSER, XML_LEVEL_ERROR,
         "attribute broken\n", "doc.xml:3: parser error : attribute broken\n  <c x='1'/>\n     ^\n"},
        {"newline_added_once", {{"doc.xml", kDoc, kDocX, 3}}, XML_DOMAIN_PARSER, XML_LEVEL_FATAL,
         "attribute broken", "doc.xml:3: parser error : attribute broken\n  <c x='1'/>\n     ^\n"},
        {"empty_message_gets_no_newline", {{"doc.xml", kDoc, kDocX, 3}}, XML_DOMAIN_PARSER,
         XML_LEVEL_ERROR, "", "doc.xml:3: parser error :   <c x='1'/>\n     ^\n"},
        {"warning_word", {{"doc.xml", kDoc, kDocX, 3}}, XML_DOMAIN_NAMESPACE, XML_LEVEL_WARNING,
         "odd prefix\n", "doc.xml:3: namespace warning : odd prefix\n  <c x='1'/>\n     ^\n"},
        {"memory_input", {{nullptr, "<a>\n<b/ >\n", 6, 2}}, XML_DOMAIN_PARSER, XML_LEVEL_FATAL,
         "bad tag\n", "Entity: line 2: parser error : bad tag\n<b/ >\n  ^\n"},
        {"memory_input_line_zero", {{nullptr, "<a>\n<b/ >\n", 6, 0}}, XML_DOMAIN_PARSER,
         XML_LEVEL_FATAL, "bad tag\n", "parser error : bad tag\n<b/ >\n  ^\n"},
        {"memory_input_other_domain", {{nullptr, "<a>\n<b/ >\n", 6, 2}}, XML_DOMAIN_NAMESPACE,
         XML_LEVEL_ERROR, "bad tag\n", "namespace error : bad tag\n<b/ >\n  ^\n"},
        {"entity_above_document",
         {{"doc.xml", "<r>&e;</r>\n", 3, 1}, {nullptr, "bad & text", 4, 1}},
         XML_DOMAIN_PARSER, XML_LEVEL_FATAL, "no name\n",
         "doc.xml:1: parser error : no name\n<r>&e;</r>\n   ^\nEntity: line 1: \nbad & text\n    ^\n"},
        {"entity_above_memory_document",
         {{nullptr, "<r>\n<s>&e;</s>", 7, 2}, {nullptr, "xy", 1, 1}}, XML_DOMAIN_PARSER,
         XML_LEVEL_FATAL, "no name\n",
         "Entity: line 2: parser error : no name\n<s>&e;</s>\n   ^\nEntity: line 1: \nxy\n ^\n"},
        {"entity_in_other_domain_has_no_entity_lines",
         {{"doc.xml", "<r>&e;</r>\n", 3, 1}, {nullptr, "bad & text", 4, 1}},
         XML_DOMAIN_DTD, XML_LEVEL_ERROR, "undeclared\n",
         "doc.xml:1: validity error : undeclared\n<r>&e;</r>\n   ^\nbad & text\n    ^\n"},
        {"error_at_line_start", {{"d.xml", "ab\ncd\n", 3, 2}}, XML_DOMAIN_PARSER, XML_LEVEL_ERROR,
         "m\n", "d.xml:2: parser error : m\ncd\n^\n"},
        {"position_on_line_feed_shows_line_before", {{"d.xml", "abc\ndef", 3, 1}},
         XML_DOMAIN_PARSER, XML_LEVEL_ERROR, "m\n", "d.xml:1: parser error : m\nabc\n   ^\n"},
        {"carriage_returns_end_lines", {{"d.xml", "ab\r\ncd\r\n", 5, 2}}, XML_DOMAIN_PARSER,
         XML_LEVEL_ERROR, "m\n", "d.xml:2: parser error : m\ncd\n ^\n"},
        {"at_end_of_input", {{"d.xml", "<a", 2, 1}}, XML_DOMAIN_PARSER, XML_LEVEL_FATAL, "m\n",
         "d.xml:1: parser error : m\n<a\n  ^\n"},
        {"tabs_kept_in_caret_line", {{"d.xml", "\t\t<a b>\n", 5, 1}}, XML_DOMAIN_PARSER,
         XML_LEVEL_ERROR, "m\n", "d.xml:1: parser error : m\n\t\t<a b>\n\t\t   ^\n"},
        {"long_line_near_start", {{"d.xml", longLine + "\n", 10, 1}}, XML_DOMAIN_PARSER,
         XML_LEVEL_ERROR, "m\n",
         "d.xml:1: parser error : m\n" + longLine.substr(0, 80) + "\n" + std::string(10, ' ') + "^\n"},
        {"long_line_window_ends_at_position", {{"d.xml", longLine + "\n", 150, 1}},
         XML_DOMAIN_PARSER, XML_LEVEL_ERROR, "m\n",
         "d.xml:1: parser error : m\n" + longLine.substr(70, 80) + "\n" + std::string(79, ' ') + "^\n"},
        {"long_line_caret_capped_at_column_79", {{"d.xml", longLine + "\n", 80, 1}},
         XML_DOMAIN_PARSER, XML_LEVEL_ERROR, "m\n",
         "d.xml:1: parser error : m\n" + longLine.substr(0, 80) + "\n" + std::string(79, ' ') + "^\n"},
        {"long_line_after_short_one", {{"d.xml", "ab\n" + longLine, 3 + 30, 2}},
         XML_DOMAIN_PARSER, XML_LEVEL_ERROR, "m\n",
         "d.xml:2: parser error : m\n" + longLine.substr(0, 80) + "\n" + std::string(30, ' ') + "^\n"},
    };
}

// GoogleTest calls this overload when it prints a parameter, so a failure shows the case name and
// not a dump of the struct.
void PrintTo(const ParserReportCase &c, std::ostream *os) { *os << c.name; }

// Text reaches the inherited capture, out, which keeps every call of the channel as a separate
// piece and joins them in text().
class ErrorParserReport : public ErrorReporting,
                          public ::testing::WithParamInterface<ParserReportCase> {};

TEST_P(ErrorParserReport, WritesExactBytes) {
    const ParserReportCase &c = GetParam();
    // Owns the context and the input stack, so it has to live until the raise has returned.
    FakeParser p(c.inputs);
    // File and line are passed as null and 0, which leaves the location to be taken from the
    // inputs. The code 5 matters only in not being 0, since a raise with code 0 reports nothing.
    __xmlRaiseError(nullptr, nullptr, nullptr, &p.ctxt, nullptr, c.domain, 5, c.level, nullptr, 0,
                    nullptr, nullptr, nullptr, 0, 0, "%s", c.message);
    // Compares the joined pieces byte for byte, so a second newline or a missing space fails the
    // case.
    EXPECT_EQ(out.text(), c.expected);
}

// The lambda turns the case name into the test name; GoogleTest rejects duplicates and names with
// other characters.
INSTANTIATE_TEST_SUITE_P(Cases, ErrorParserReport, ::testing::ValuesIn(parserReportCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The pieces of a report arrive as separate calls of the channel.
TEST_F(ErrorReporting, ReportIsWrittenPieceByPiece) {
    // Same input as the file_and_line case above, where only the joined text is compared.
    FakeParser p({{"doc.xml", kDoc, kDocX, 3}});
    __xmlRaiseError(nullptr, nullptr, nullptr, &p.ctxt, nullptr, XML_DOMAIN_PARSER, 5,
                    XML_LEVEL_ERROR, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, "bad\n");
    // Six calls make one report. A channel that took each call for a complete message, or added a
    // newline to each, would break the text apart.
    std::vector<std::string> expected = {"doc.xml:3: ", "parser ", "error : ", "bad\n",
                                         "  <c x='1'/>\n", "     ^\n"};
    EXPECT_EQ(out.pieces, expected);
}

// A context whose input stack is empty (as while the context is being
// created) still reports, without location or source lines.
TEST_F(ErrorReporting, ParserContextWithoutInput) {
    FakeParser p;
    // The message already ends in a newline, so none is added, and the parser domain prints no
    // "Entity: line" prefix because there is no input to take a line from.
    __xmlRaiseError(nullptr, nullptr, nullptr, &p.ctxt, nullptr, XML_DOMAIN_PARSER, XML_ERR_NO_MEMORY,
                    XML_LEVEL_FATAL, nullptr, 0, nullptr, nullptr, nullptr, 0, 0,
                    "Memory allocation failed\n");
    EXPECT_EQ(out.text(), "parser error : Memory allocation failed\n");
    // Asserted before the fields are read: having no input must not keep the record from being
    // stored in the context.
    ASSERT_NE(xmlCtxtGetLastError(&p.ctxt), nullptr);
    EXPECT_EQ(p.ctxt.lastError.file, nullptr);
    EXPECT_EQ(p.ctxt.lastError.line, 0);
}

// Reports without a parser context, written by the default function.
struct PlainReportCase {
    const char *name;
    int domain;
    xmlErrorLevel level;
    // When null, the line alone can still produce a prefix, but only in the parser domain and only
    // if it is not 0.
    const char *file;
    int line;
    // In the XPath domain this is the expression to print below the message; other domains ignore
    // it in the text.
    const char *extra1;
    // Byte offset of the caret within extra1. An offset equal to the expression's length is
    // already out of range.
    int extraInt;
    const char *message;
    const char *expected;
};

// "count(//a)" is 10 bytes long, so offset 5 puts the caret under the opening parenthesis, while
// offset 10 drops both the expression and the caret. The rows whose message is a bare "m" show the
// newline being added. With neither a domain word nor a level word, the colon after the level is
// still printed, which gives ": m".
const PlainReportCase kPlainReports[] = {
    {"file_and_line", XML_DOMAIN_IO, XML_LEVEL_WARNING, "in.xml", 9, nullptr, 0, "slow\n",
     "in.xml:9: I/O warning : slow\n"},
    {"entity_line_for_parser_domain", XML_DOMAIN_PARSER, XML_LEVEL_ERROR, nullptr, 4, nullptr, 0,
     "m", "Entity: line 4: parser error : m\n"},
    {"no_prefix_for_other_domains", XML_DOMAIN_REGEXP, XML_LEVEL_ERROR, nullptr, 4, nullptr, 0,
     "m", "regexp error : m\n"},
    {"level_none", XML_DOMAIN_NONE, XML_LEVEL_NONE, nullptr, 0, nullptr, 0, "m\n", ": m\n"},
    {"xpath_caret_at_offset", XML_DOMAIN_XPATH, XML_LEVEL_ERROR, nullptr, 0, "count(//a)", 5,
     "Invalid expression\n", "XPath error : Invalid expression\ncount(//a)\n     ^\n"},
    {"xpath_caret_at_start", XML_DOMAIN_XPATH, XML_LEVEL_ERROR, nullptr, 0, "count(//a)", 0,
     "Invalid expression\n", "XPath error : Invalid expression\ncount(//a)\n^\n"},
    {"xpath_offset_at_length_shows_nothing", XML_DOMAIN_XPATH, XML_LEVEL_ERROR, nullptr, 0,
     "count(//a)", 10, "Invalid expression\n", "XPath error : Invalid expression\n"},
    {"xpath_without_expression", XML_DOMAIN_XPATH, XML_LEVEL_ERROR, nullptr, 0, nullptr, 3,
     "Invalid expression\n", "XPath error : Invalid expression\n"},
    {"caret_only_for_xpath", XML_DOMAIN_XPOINTER, XML_LEVEL_ERROR, nullptr, 0, "count(//a)", 5,
     "m\n", "parser error : m\n"},
};

void PrintTo(const PlainReportCase &c, std::ostream *os) { *os << c.name; }

// Needs the fixture with the default function, whose output lands in stream: with no parser
// context, a replaced generic function would receive the bare message and none of the words or
// carets checked here.
class ErrorPlainReport : public ErrorReportingDefault,
                         public ::testing::WithParamInterface<PlainReportCase> {};

TEST_P(ErrorPlainReport, WritesExactBytes) {
    const PlainReportCase &c = GetParam();
    // No channel, data, context or node is passed, so everything printed comes from the row's own
    // file, line and extra values.
    __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, c.domain, 9, c.level, c.file,
                    c.line, c.extra1, nullptr, nullptr, c.extraInt, 0, "%s", c.message);
    EXPECT_EQ(stream.text(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorPlainReport, ::testing::ValuesIn(kPlainReports),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ErrorReportingDefault, XPathCaretOnlyBelowOffset100) {
    // Longer than both offsets tried, so the missing caret at 100 is due to the limit and not to
    // the end of the expression.
    std::string expr(150, 'x');
    // The stream keeps everything written since the test began, so the expected text grows with
    // each raise.
    std::string printed;
    for (int offset : {99, 100}) {
        __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, XML_DOMAIN_XPATH, 9,
                        XML_LEVEL_ERROR, nullptr, 0, expr.c_str(), nullptr, nullptr, offset, 0, "m\n");
        printed += "XPath error : m\n";
        // The expression is printed whole, all 150 bytes, without the 80 column window that source
        // lines get.
        if (offset < 100) printed += expr + "\n" + std::string(99, ' ') + "^\n";
        EXPECT_EQ(stream.text(), printed) << offset;
    }
}

// The word printed for every domain.
TEST_F(ErrorReportingDefault, DomainWords) {
    // Indexed by domain number; an empty string means that the report starts directly with the
    // level word. Each word carries its own trailing space. Some domains share a word: 1 and 13
    // both print "parser ", 4 and 23 both print "validity ".
    const char *words[] = {"",
                           "parser ",
                           "",
                           "namespace ",
                           "validity ",
                           "HTML parser ",
                           "memory ",
                           "output ",
                           "I/O ",
                           "",
                           "",
                           "XInclude ",
                           "XPath ",
                           "parser ",
                           "regexp ",
                           "",
                           "Schemas parser ",
                           "Schemas validity ",
                           "Relax-NG parser ",
                           "Relax-NG validity ",
                           "Catalog ",
                           "C14N ",
                           "XSLT ",
                           "validity ",
                           "",
                           "",
                           "module ",
                           "encoding ",
                           ""};
    std::string printed;
    for (int domain = 0; domain <= 28; domain++) {
        __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, domain, 9, XML_LEVEL_ERROR,
                        nullptr, 0, nullptr, nullptr, nullptr, 0, 0, "m\n");
        printed += std::string(words[domain]) + "error : m\n";
        EXPECT_EQ(stream.text(), printed) << "domain " << domain;
    }
}

// Location from a tree node: its document's URL, the line of the nearest
// element, and the element's name.
TEST_F(ErrorReportingDefault, NodeLocations) {
    // Gives the document a URL, which becomes the file of every node in it that has no inclusion
    // marker before it.
    FakeTree t("file.xml");
    xmlNode *root = t.add(t.root(), XML_ELEMENT_NODE, "root", 2);
    xmlNode *item = t.add(root, XML_ELEMENT_NODE, "item", 12);
    xmlNode *text = t.add(item, XML_TEXT_NODE, "text");
    xmlNode *comment = t.add(item, XML_COMMENT_NODE, "comment");

    // A document without a URL, to reach the "Entity: line" prefix through a node.
    FakeTree noUrl(nullptr);
    xmlNode *orphan = noUrl.add(noUrl.root(), XML_ELEMENT_NODE, "orphan", 4);

    struct Row {
        xmlNode *node;
        int domain;
        const char *expected;
    } rows[] = {
        {item, XML_DOMAIN_VALID, "file.xml:12: element item: validity error : m\n"},
        {text, XML_DOMAIN_TREE, "file.xml:12: error : m\n"},
        {comment, XML_DOMAIN_TREE, "file.xml:12: error : m\n"},
        {t.root(), XML_DOMAIN_TREE, "file.xml:0: error : m\n"},
        {orphan, XML_DOMAIN_PARSER, "Entity: line 4: element orphan: parser error : m\n"},
    };
    std::string printed;
    for (const Row &r : rows) {
        // File and line are left empty in the call, so any location in the text was found through
        // the node.
        __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, r.node, r.domain, 9, XML_LEVEL_ERROR,
                        nullptr, 0, nullptr, nullptr, nullptr, 0, 0, "m\n");
        printed += r.expected;
        EXPECT_EQ(stream.text(), printed);
        ASSERT_NE(xmlGetLastError(), nullptr);
        // The record keeps the node that was passed, even where the line came from its parent.
        EXPECT_EQ(xmlGetLastError()->node, r.node);
    }
}

// The nearest element is looked for at most 10 parents up.
TEST_F(ErrorReporting, NodeWalkStopsAfterTenParents) {
    // One depth on each side of the limit: with 10 references the element is the tenth parent and
    // is still found, with 11 it is one step too far.
    for (int depth : {10, 11}) {
        FakeTree t("f.xml");
        xmlNode *top = t.add(t.root(), XML_ELEMENT_NODE, "top", 7);
        xmlNode *cur = top;
        // Entity reference nodes are not elements, so the walk has to climb through all of them to
        // reach top.
        for (int i = 0; i < depth; i++) cur = t.add(cur, XML_ENTITY_REF_NODE, "ref");
        __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, cur, XML_DOMAIN_TREE, 9, XML_LEVEL_ERROR,
                        nullptr, 0, nullptr, nullptr, nullptr, 0, 0, "m\n");
        ASSERT_NE(xmlGetLastError(), nullptr);
        EXPECT_EQ(xmlGetLastError()->line, depth <= 10 ? 7 : 0) << depth;
        // The file comes from the document and does not depend on whether an element was found.
        EXPECT_STREQ(xmlGetLastError()->file, "f.xml");
    }
}

// Inside an XInclude section, the file is the href of the section's start.
TEST_F(ErrorReporting, FileOfNodeInsideInclusion) {
    // The URL expected wherever no open section supplies a usable href.
    FakeTree t("main.xml");
    xmlNode *root = t.add(t.root(), XML_ELEMENT_NODE, "root", 1);
    xmlNode *before = t.add(root, XML_ELEMENT_NODE, "before", 2);
    // Start and end markers are siblings of the included nodes, not their parents, so the section
    // a node belongs to follows from the order in which the nodes are added here.
    xmlNode *outer = t.add(root, XML_XINCLUDE_START_NODE, "include");
    // The value is split over two pieces, so the file name has to be joined from both:
    // "outer.xml".
    t.attr(outer, "href", {"outer", ".xml"});
    xmlNode *first = t.add(root, XML_ELEMENT_NODE, "first", 1);
    xmlNode *inner = t.add(root, XML_XINCLUDE_START_NODE, "include");
    // Puts the first href of the inner section in a namespace. That attribute must be passed over
    // in favour of the plain one added after it, or the file would be "wrong.xml".
    xmlNs otherNs{};
    otherNs.type = XML_NAMESPACE_DECL;
    t.attr(inner, "href", {"wrong.xml"}, &otherNs);
    t.attr(inner, "href", {"inner.xml"});
    xmlNode *nested = t.add(root, XML_ELEMENT_NODE, "nested", 1);
    // Has no marker among its own siblings; the section is found from its parent, nested.
    xmlNode *child = t.add(nested, XML_TEXT_NODE, "text");
    t.add(root, XML_XINCLUDE_END_NODE, "include");
    // Stands after the end of the inner section but before the end of the outer one, so an end
    // marker must cancel its own start and leave the outer start in force.
    xmlNode *second = t.add(root, XML_ELEMENT_NODE, "second", 3);
    t.add(root, XML_XINCLUDE_END_NODE, "include");
    xmlNode *after = t.add(root, XML_ELEMENT_NODE, "after", 9);
    // This section has no href at all, so nodes after it fall back to the document's URL.
    xmlNode *bare = t.add(root, XML_XINCLUDE_START_NODE, "include");
    xmlNode *inBare = t.add(root, XML_ELEMENT_NODE, "x", 1);

    // Expected files follow the nesting: first lies in outer, nested and its child in inner,
    // second in outer again, and after lies behind both end markers.
    struct Row {
        xmlNode *node;
        const char *file;
    } rows[] = {
        {before, "main.xml"}, {first, "outer.xml"}, {nested, "inner.xml"}, {child, "inner.xml"},
        {second, "outer.xml"}, {after, "main.xml"}, {inBare, "main.xml"},
    };
    (void)bare;
    for (const Row &r : rows) {
        // The file argument is null, since a passed file would hide the lookup being checked.
        __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, r.node, XML_DOMAIN_XINCLUDE, 9,
                        XML_LEVEL_ERROR, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, "m\n");
        ASSERT_NE(xmlGetLastError(), nullptr);
        EXPECT_STREQ(xmlGetLastError()->file, r.file) << r.node->name;
    }
}

// The printf-like handlers of the default SAX tables.
TEST_F(ErrorReporting, ParserErrorAndWarningHandlers) {
    // One context with a single named input, and below it one with an unnamed entity on top of a
    // document, which adds the entity's own location and window.
    FakeParser file({{"doc.xml", kDoc, kDocX, 3}});
    FakeParser entity({{"doc.xml", "<r>&e;</r>\n", 3, 1}, {nullptr, "bad & text", 4, 1}});
    // These handlers write "error: " or "warning: " with no domain word and no space before the
    // colon, unlike a raised report. With a null context only that word and the formatted message
    // remain.
    struct Row {
        void (*fn)(void *, const char *, ...);
        void *ctx;
        const char *expected;
    } rows[] = {
        {xmlParserError, &file.ctxt, "doc.xml:3: error: oops 3\n  <c x='1'/>\n     ^\n"},
        {xmlParserWarning, &file.ctxt, "doc.xml:3: warning: oops 3\n  <c x='1'/>\n     ^\n"},
        {xmlParserError, &entity.ctxt,
         "doc.xml:1: error: oops 3\n<r>&e;</r>\n   ^\nEntity: line 1: \nbad & text\n    ^\n"},
        {xmlParserError, nullptr, "error: oops 3\n"},
        {xmlParserWarning, nullptr, "warning: oops 3\n"},
    };
    for (const Row &r : rows) {
        // Earlier rows' pieces would otherwise be joined in front of this one's text.
        out.pieces.clear();
        r.fn(r.ctx, "oops %d\n", 3);
        EXPECT_EQ(out.text(), r.expected);
    }
    // Nothing of this is a raised error.
    EXPECT_EQ(xmlGetLastError(), nullptr);
}

TEST_F(ErrorReporting, ValidityWarningHandler) {
    // The warning handler decides by the last format character, not the second-to-last as the
    // error handler does. "In %s:" ends in a colon, so its location and source window are dropped,
    // but the words "validity warning: " are still printed. A null context also gives words and
    // message alone.
    FakeParser p({{"doc.xml", kDoc, kDocX, 3}});
    xmlParserValidityWarning(&p.ctxt, "odd %s\n", "value");
    EXPECT_EQ(out.text(), "doc.xml:3: validity warning: odd value\n  <c x='1'/>\n     ^\n");
    out.pieces.clear();
    xmlParserValidityWarning(&p.ctxt, "In %s:", "a");
    EXPECT_EQ(out.text(), "validity warning: In a:");
    out.pieces.clear();
    xmlParserValidityWarning(nullptr, "odd\n");
    EXPECT_EQ(out.text(), "validity warning: odd\n");
}

// A header message (second-to-last format character ':') prints only its
// text; the next ordinary message then skips its location once.
TEST_F(ErrorReporting, ValidityErrorHeaderPending) {
    FakeParser p({{"doc.xml", kDoc, kDocX, 3}});
    // The source window that follows each ordinary message, including the one that skips its
    // location.
    const std::string context = "  <c x='1'/>\n     ^\n";
    // Trace: the first message is complete, the header prints its text alone, the third message
    // lacks "doc.xml:3: " but keeps its words and window, and the fourth has its location again.
    struct Step {
        const char *format;
        std::string expected;
    } steps[] = {
        {"bad %s\n", "doc.xml:3: validity error: bad value\n" + context},
        {"Element %s:\n", "Element value:\n"},
        {"bad %s\n", "validity error: bad value\n" + context},
        {"bad %s\n", "doc.xml:3: validity error: bad value\n" + context},
        {"!", "!"},  // shorter than two characters: a header too
        {"bad %s\n", "validity error: bad value\n" + context},
    };
    // The steps depend on their order, because each one starts with the pending state the one
    // before it left. The last step uses up the header set by "!", so the sequence ends with
    // nothing pending.
    for (const Step &s : steps) {
        out.pieces.clear();
        // The extra argument is harmless for "!", which has no conversion to consume it.
        xmlParserValidityError(&p.ctxt, s.format, "value");
        EXPECT_EQ(out.text(), s.expected) << s.format;
    }
}

// The pending header belongs to the thread that printed it.
TEST_F(ErrorReporting, ValidityHeaderIsPerThread) {
    // Used on the main thread only, after the other thread has printed its header.
    FakeParser p({{"doc.xml", kDoc, kDocX, 3}});
    std::thread other([] {
        // A separate capture, so the two threads do not write into one list of pieces.
        Capture theirs;
        // The generic function is set per thread, so the fixture's capture does not apply here and
        // this thread installs its own.
        xmlSetGenericErrorFunc(&theirs, errtest::captureGeneric);
        xmlParserValidityError(nullptr, "Element %s:\n", "a");
        EXPECT_EQ(theirs.text(), "Element a:\n");
        // Drops the pointer to theirs before that local is destroyed.
        xmlSetGenericErrorFunc(nullptr, nullptr);
    });
    // Joining first makes sure the header was printed before the next call; a state shared between
    // threads would then show as a missing "doc.xml:3: ".
    other.join();
    xmlParserValidityError(&p.ctxt, "bad\n");
    EXPECT_EQ(out.text(), "doc.xml:3: validity error: bad\n  <c x='1'/>\n     ^\n");
}

TEST_F(ErrorReporting, PrintFileInfoAndContext) {
    // Calls the two printing functions directly, without a raise or a handler around them.
    FakeParser file({{"doc.xml", kDoc, kDocX, 3}});
    FakeParser memory({{nullptr, "<a>\n<b/ >\n", 6, 2}});
    // Null is accepted by both functions and writes nothing, not even an empty piece.
    xmlParserPrintFileInfo(nullptr);
    xmlParserPrintFileContext(nullptr);
    EXPECT_TRUE(out.pieces.empty());
    xmlParserPrintFileInfo(file.ctxt.input);
    xmlParserPrintFileInfo(memory.ctxt.input);
    xmlParserPrintFileContext(memory.ctxt.input);
    // The location is one piece, the source window two: the line and the caret line, each with its
    // own newline.
    std::vector<std::string> expected = {"doc.xml:3: ", "Entity: line 2: ", "<b/ >\n", "  ^\n"};
    EXPECT_EQ(out.pieces, expected);
}

// The window never reads before the buffer nor past its end, even when the
// buffer has no terminating zero.
TEST_F(ErrorReporting, SourceWindowStaysInsideTheBuffer) {
    // The fifth byte is a marker: reading one past the end would put an 'X' into the output.
    char unterminated[] = {'a', 'b', 'c', 'd', 'X'};
    xmlParserInput in{};
    in.fileName = "u.xml";
    in.base = reinterpret_cast<const xmlChar *>(unterminated);
    in.end = in.base + 4;  // 'X' lies outside the window
    // The position is at the end, one past 'd', so the caret stands in column 4, after the last
    // character shown.
    in.cur = in.end;
    in.line = 1;
    xmlParserPrintFileContext(&in);
    EXPECT_EQ(out.text(), "abcd\n    ^\n");
}

}  // namespace
