// Evaluation over one fixture document: location paths on every axis from
// every kind of context node, predicates and positions, the comparison and
// arithmetic rules, the function library, evaluation errors, value trees,
// the cache, and agreement between the entry points.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <orvex/entities.h>
#include <orvex/parser.h>

#include "support/alloc_fail.h"
#include "support/capture_errors.h"
#include "xpath_test_util.h"

namespace {

using namespace xpathtest;

// There is no whitespace between tags, so the node() results contain no stray text nodes. The
// counts in the tables come straight from this text: 16 nodes below the document (10 elements, 4
// texts, one comment, one processing instruction) and 11 attributes, with the xmlns:p declaration
// not counted as one. Any edit here shifts those numbers and many expected sets.
const char kDoc[] =
    "<doc xmlns:p='urn:p'>"
    "<a id='a1' x='1'><b id='b1'>one</b><b id='b2' xml:lang='en-US'>two<c id='c1'/></b>"
    "<!--note--><p:b id='pb1' p:q='v'>three</p:b></a>"
    "<a id='a2'><b id='b3'>4</b><?proc data?><b id='b4'>5</b></a>"
    "</doc>";

// Gives each node a short label that tells the kinds apart in expected strings. An element is
// named by its id attribute and falls back to its qualified-less name, so doc, which has no id,
// prints as "doc" while the first b prints as "b1". Elements without ids in other documents become
// indistinguishable, for example "{e e}".
std::string describe(xmlNodePtr n) {
    switch (n->type) {
    case XML_DOCUMENT_NODE:
        return "/";
    case XML_ELEMENT_NODE: {
        // The attribute value is an allocated copy, so it is copied again into r before being
        // freed. When there is no id the pointer is null and the element name, which the node
        // still owns, is used instead.
        xmlChar *id = xmlGetProp(n, X("id"));
        std::string r = id != nullptr ? reinterpret_cast<char *>(id) : reinterpret_cast<const char *>(n->name);
        xmlFree(id);
        return r;
    }
    case XML_ATTRIBUTE_NODE:
        return "@" + std::string(reinterpret_cast<const char *>(n->name)) + "=" +
               take(xmlNodeGetContent(n));
    case XML_TEXT_NODE:
        return "'" + take(xmlNodeGetContent(n)) + "'";
    case XML_COMMENT_NODE:
        return "<!--" + take(xmlNodeGetContent(n)) + "-->";
    case XML_PROCESSING_INSTRUCTION_NODE:
        return "<?" + std::string(reinterpret_cast<const char *>(n->name)) + "?>";
    case XML_NAMESPACE_DECL: {
        // A namespace entry in a node set is an xmlNs stored under a node pointer. Only the type
        // field may be read before this cast; name, children and the other node fields do not
        // exist there. A default namespace has a null prefix and prints as "ns:".
        auto ns = reinterpret_cast<xmlNsPtr>(n);
        return "ns:" + std::string(ns->prefix != nullptr ? reinterpret_cast<const char *>(ns->prefix) : "");
    }
    default:
        return "?";
    }
}

// Turns a whole result into one comparable string and leaves ownership with the caller. The
// notation also pins the type: a string is quoted, so '3' and 3 differ, sets are in braces, and a
// null result reads "(error)".
std::string describe(xmlXPathObjectPtr obj) {
    if (obj == nullptr) return "(error)";
    switch (obj->type) {
    case XML_XPATH_TYPE_NODESET:
    case XML_XPATH_TYPE_VALUE_TREE: {
        std::string r;
        // An empty result may have no set at all, which is why the pointer is tested in the loop
        // condition; both forms print "{}". Nodes are listed in array order without sorting, so
        // the expected strings check document order as well as membership.
        for (int i = 0; obj->nodeSet != nullptr && i < obj->nodeSet->nodeCount; i++)
            r += (i ? " " : "") + describe(obj->nodeSet->nodeArray[i]);
        return "{" + r + "}";
    }
    case XML_XPATH_TYPE_BOOLEAN:
        return obj->boolValue ? "true" : "false";
    case XML_XPATH_TYPE_NUMBER:
        // Numbers are printed by the engine's own cast, so the tables spell special values the
        // XPath way: NaN, Infinity, -Infinity.
        return take(xmlXPathCastNumberToString(obj->numberValue));
    case XML_XPATH_TYPE_STRING:
        return "'" + std::string(reinterpret_cast<char *>(obj->stringValue)) + "'";
    default:
        return "?";
    }
}

// Owns one parsed copy of the fixture and one context on it, with errors recorded in log. Tests
// set a context node with at() and then call eval() as often as they like; eval() does not set the
// node itself.
struct Env {
    xmlDocPtr doc;
    xmlXPathContextPtr ctxt;
    ErrorLog log;
    Env() {
        // The size excludes the terminating NUL of the array, which would otherwise be parsed as
        // content after the root element.
        doc = xmlReadMemory(kDoc, sizeof kDoc - 1, "fixture.xml", nullptr, 0);
        ctxt = xmlXPathNewContext(doc);
        // Prefixes in an expression are resolved through the context's registrations, not through
        // the xmlns attributes of the document. Without this call p:b would fail as an undefined
        // prefix even though the fixture declares p.
        xmlXPathRegisterNs(ctxt, X("p"), X("urn:p"));
        xmlXPathRegisterNs(ctxt, X("fn"), X("http://www.w3.org/2002/08/xquery-functions"));
        log.attach(ctxt);
    }
    ~Env() {
        // The context refers to the document, so it is released first.
        xmlXPathFreeContext(ctxt);
        xmlFreeDoc(doc);
    }
    // Sets the context node to the first node selected from the document.
    bool at(const char *where) {
        // Clearing the node first keeps the previous case from influencing this lookup. It also
        // means that a lookup which selects nothing leaves the context without a node. For a path
        // with several matches the first in document order wins: "//b[2]" selects b2 and b4, and
        // b2 becomes the context node.
        ctxt->node = nullptr;
        xmlXPathObjectPtr o = xmlXPathEval(X(where), ctxt);
        bool ok = o != nullptr && o->nodeSet != nullptr && o->nodeSet->nodeCount > 0;
        // A namespace node in a result is the set's own copy, gone with the
        // result: not usable as a context node here.
        if (ok) ok = o->nodeSet->nodeArray[0]->type != XML_NAMESPACE_DECL;
        // The pointer stays valid after the result is freed because the set only refers to
        // elements, attributes and texts that belong to the document.
        if (ok) ctxt->node = o->nodeSet->nodeArray[0];
        xmlXPathFreeObject(o);
        return ok;
    }
    // The label is built before the object is released, since describe() reads nodes and strings
    // through it. A failed evaluation yields "(error)", and the cause is left in log.
    std::string eval(const char *expr) {
        xmlXPathObjectPtr o = xmlXPathEval(X(expr), ctxt);
        std::string r = describe(o);
        xmlXPathFreeObject(o);
        return r;
    }
};

// One table row: context is a path given to Env::at, expr is evaluated from the node it finds, and
// expected is in the notation of describe().
struct Case {
    const char *context;
    const char *expr;
    const char *expected;
};

// Location paths of XPath 1.0 section 2 over the fixture, from element,
// attribute, text, comment, processing-instruction and document nodes.
const Case kPaths[] = {
    {"//a[1]", "child::b", "{b1 b2}"},
    {"//a[1]", "child::*", "{b1 b2 pb1}"},
    {"//b[2]", "child::text()", "{'two'}"},
    {"//a[1]", "child::node()", "{b1 b2 <!--note--> pb1}"},
    {"//a[1]", "attribute::x", "{@x=1}"},
    {"//a[1]", "attribute::*", "{@id=a1 @x=1}"},
    {"/doc", "descendant::b", "{b1 b2 b3 b4}"},
    {"//c", "ancestor::a", "{a1}"},
    {"//c", "ancestor::*", "{doc a1 b2}"},
    {"//c", "ancestor-or-self::*", "{doc a1 b2 c1}"},
    {"//b[2]", "descendant-or-self::b", "{b2}"},
    {"//b[2]", "self::b", "{b2}"},
    {"//b[2]", "self::a", "{}"},
    {"/doc", "child::a/descendant::b", "{b1 b2 b3 b4}"},
    {"/doc", "child::*/child::b", "{b1 b2 b3 b4}"},
    {"//c", "/", "{/}"},
    {"//c", "/descendant::b", "{b1 b2 b3 b4}"},
    {"//c", "/descendant::a/child::b", "{b1 b2 b3 b4}"},
    {"//a[1]", "child::b[position()=1]", "{b1}"},
    {"//a[1]", "child::b[position()=last()]", "{b2}"},
    {"//a[1]", "child::b[position()=last()-1]", "{b1}"},
    {"//a[2]", "child::b[position()>1]", "{b4}"},
    {"//b[1]", "following-sibling::b[position()=1]", "{b2}"},
    {"//a[2]/b[2]", "preceding-sibling::b[position()=1]", "{b3}"},
    {"/doc", "/descendant::b[position()=3]", "{b3}"},
    {"/doc", "//b[1]", "{b1 b3}"},
    {"/doc", "(//b)[1]", "{b1}"},
    {"/doc", "//b[last()]", "{b2 b4}"},
    {"/doc", "(//b)[last()]", "{b4}"},
    {"/doc", "a[0]", "{}"},
    {"/doc", "a[-1]", "{}"},
    {"/doc", "a[1.5]", "{}"},
    {"/doc", "a[2]", "{a2}"},
    {"/doc", "a[true()]", "{a1 a2}"},
    {"/doc", "child::a[attribute::x='1']", "{a1}"},
    {"/doc", "child::a[child::b='4']", "{a2}"},
    {"/doc", "a[b][2]", "{a2}"},
    {"/doc", "a[2][b]", "{a2}"},
    {"/doc", "a/b[. = 'two' or . = 5]", "{b2 b4}"},
    {"//a[1]", "child::*[self::b or self::p:b][last()]", "{pb1}"},
    {"//a[1]", "p:b", "{pb1}"},
    {"//a[1]", "p:*", "{pb1}"},
    {"//a[1]", "p:b/@*", "{@id=pb1 @q=v}"},
    {"//a[1]", "p:b/@p:*", "{@q=v}"},
    {"//a[1]", "p:b/@q", "{}"},
    {"//b[2]", "following::b", "{b3 b4}"},
    {"//c", "following::*", "{pb1 a2 b3 b4}"},
    {"//a[2]/b[1]", "preceding::b", "{b1 b2}"},
    {"//c", "preceding::*", "{b1}"},
    {"//c", "preceding::node()", "{b1 'one' 'two'}"},
    {"//a[2]", "preceding::comment()", "{<!--note-->}"},
    // From an attribute: parent, ancestors, following (the owner's
    // descendants first) and preceding (the owner's preceding nodes).
    {"//a[1]/@x", "parent::*", "{a1}"},
    {"//a[1]/@x", "..", "{a1}"},
    {"//a[1]/@x", "ancestor::*", "{doc a1}"},
    {"//a[1]/@x", "following::b", "{b1 b2 b3 b4}"},
    {"//a[2]/@id", "preceding::b", "{b1 b2}"},
    {"//a[1]/@x", "child::node()", "{}"},
    {"//a[1]/@x", "following-sibling::node()", "{}"},
    {"//a[1]/@x", "self::node()", "{@x=1}"},
    {"//a[1]/@x", "descendant-or-self::node()", "{@x=1}"},
    {"//a[1]/@x", "descendant::node()", "{}"},
    {"//a[1]/@x", "attribute::*", "{}"},
    // From text, comment and processing-instruction nodes.
    {"//b[1]/text()", "parent::*", "{b1}"},
    {"//b[2]/text()", "following-sibling::node()", "{c1}"},
    {"//b[2]/text()", "following::node()", "{c1 <!--note--> pb1 'three' a2 b3 '4' <?proc?> b4 '5'}"},
    {"//b[2]/text()", "ancestor::*", "{doc a1 b2}"},
    {"//b[2]/text()", "child::node()", "{}"},
    {"//comment()", "following-sibling::*", "{pb1}"},
    {"//comment()", "preceding-sibling::*", "{b1 b2}"},
    {"//processing-instruction()", "preceding-sibling::node()", "{b3}"},
    {"//processing-instruction()", "self::processing-instruction('proc')", "{<?proc?>}"},
    {"//processing-instruction()", "self::processing-instruction('other')", "{}"},
    // From the document node.
    {"/", "child::*", "{doc}"},
    {"/", "parent::node()", "{}"},
    {"/", "ancestor::node()", "{}"},
    {"/", "attribute::*", "{}"},
    {"/", "following::node()", "{}"},
    {"/", "preceding::node()", "{}"},
    {"/", "self::node()", "{/}"},
    {"/", "count(descendant::node())", "16"},
    // Namespace nodes.
    {"//a[1]", "count(namespace::*)", "2"},
    {"//a[1]", "namespace::p", "{ns:p}"},
    {"//a[1]", "name(namespace::p)", "'p'"},
    {"//a[1]", "namespace::p/parent::*", "{a1}"},
    {"//a[1]", "namespace::xml/ancestor::*", "{doc a1}"},
    {"//a[1]", "namespace::p/self::node()", "{ns:p}"},
    {"//a[1]", "namespace::p/child::node()", "{}"},
    {"//a[1]", "namespace::p/following::b", "{b1 b2 b3 b4}"},
    {"//a[1]/@x", "namespace::*", "{}"},
    // Unions come out in document order.
    {"/doc", "//c | //a | //@x", "{a1 @x=1 c1 a2}"},
    {"/doc", "(//b | //b)[3]", "{b3}"},
};

// Two rules explain many rows. A predicate binds to its step, so "//b[1]" is the first b of each
// parent, {b1 b3}, while "(//b)[1]" is only b1. On a reverse axis positions count away from the
// context node, so from b4 "preceding-sibling::b[position()=1]" is b3, yet a whole result such as
// "ancestor::*" is still listed in document order, {doc a1 b2}.
TEST(XPathEval, LocationPathsFromEveryKindOfNode) {
    Env env;
    ASSERT_NE(env.doc, nullptr);
    for (const Case &c : kPaths) {
        // Stops at once if the context path finds nothing, because later expectations would then
        // be judged from the wrong place.
        ASSERT_TRUE(env.at(c.context)) << c.context;
        EXPECT_EQ(env.eval(c.expr), c.expected) << c.context << " : " << c.expr;
    }
    // A right answer is not enough: no row may have raised an error on the way, including rows
    // that expect an empty set.
    EXPECT_TRUE(env.log.codes.empty());
}

// Values, comparisons (section 3.4), arithmetic and the functions
// (section 4), evaluated from the first a element.
const Case kValues[] = {
    {"//a[1]", "0.3 = '0.3'", "true"},
    {"//a[1]", "0.3 = number('0.3')", "true"},
    {"//a[1]", "0.1 + 0.2 = 0.3", "false"},
    {"//a[1]", "1 = '1.0'", "true"},
    {"//a[1]", "'abc' = 'abc'", "true"},
    {"//a[1]", "true() = 'x'", "true"},
    {"//a[1]", "0 = false()", "true"},
    {"//a[1]", "number('x') = number('x')", "false"},
    {"//a[1]", "number('x') != number('x')", "true"},
    {"//a[1]", "//x = 'v'", "false"},
    {"//a[1]", "//x != 'v'", "false"},
    {"//a[1]", "//b = 'two'", "true"},
    {"//a[1]", "//b != 'two'", "true"},
    {"//a[1]", "//b = //a/b", "true"},
    {"//a[1]", "//b != //b", "true"},
    {"//a[1]", "//c != //c", "false"},
    {"//a[1]", "//c = //zz", "false"},
    {"//a[1]", "//b[1] = //a[2]/b", "true"},
    {"//a[1]", "//a[1]/b = //a[2]/b", "false"},
    {"//a[1]", "//b = 4", "true"},
    {"//a[1]", "//b != 4", "true"},
    {"//a[1]", "//b = true()", "true"},
    {"//a[1]", "//x = false()", "true"},
    {"//a[1]", "1 < 'Infinity'", "false"},
    {"//a[1]", "//b > 4", "true"},
    {"//a[1]", "//b < 1", "false"},
    {"//a[1]", "2 > //b", "false"},
    {"//a[1]", "5 >= //b", "true"},
    {"//a[1]", "//b >= //b", "true"},
    {"//a[1]", "//b[3] < //b[4]", "false"},
    {"//a[1]", "(//b)[4] < (//b)[5]", "false"},
    {"//a[1]", "//a[2]/b[1] < //a[2]/b[2]", "true"},
    {"//a[1]", "1 div 0", "Infinity"},
    {"//a[1]", "-1 div 0", "-Infinity"},
    {"//a[1]", "0 div 0", "NaN"},
    {"//a[1]", "1 div -0", "-Infinity"},
    {"//a[1]", "5 mod 0", "NaN"},
    {"//a[1]", "-5 mod 2", "-1"},
    {"//a[1]", "5 mod -2", "1"},
    {"//a[1]", "5.5 mod 2", "1.5"},
    {"//a[1]", "7 - -3", "10"},
    {"//a[1]", "--'4'", "4"},
    {"//a[1]", "2*3+4 div 2", "8"},
    {"//a[1]", "-(1 div 0)", "-Infinity"},
    {"//a[1]", "number('-Infinity')", "NaN"},
    {"//a[1]", "1 and 0", "false"},
    {"//a[1]", "0 or 'x'", "true"},
    {"//a[1]", "not(//zz)", "true"},
    {"//a[1]", "boolean(//b)", "true"},
    {"//a[1]", "count(//b)", "4"},
    {"//a[1]", "count(//node())", "16"},
    {"//a[1]", "count(//b[last()])", "2"},
    {"//a[1]", "//b[position() = last()]", "{b2 b4}"},
    {"//a[1]", "//b[last()]/@id", "{@id=b2 @id=b4}"},
    {"//a[1]", "string(//b)", "'one'"},
    {"//a[1]", "string()", "'onetwothree'"},
    {"//a[1]", "string(1 div 3)", "'0.333333333333333'"},
    {"//a[1]", "string(1e-6)", "'1e-006'"},
    {"//a[1]", "number()", "NaN"},
    {"//a[1]", "number(//b[3])", "NaN"},
    {"//a[1]", "number((//b)[3])", "4"},
    {"//a[1]", "sum(//b)", "NaN"},
    {"//a[1]", "sum(//a[2]/b)", "9"},
    {"//a[1]", "sum(//zz)", "0"},
    {"//a[1]", "concat('a', 1, true())", "'a1true'"},
    {"//a[1]", "contains('abc', 'bc')", "true"},
    {"//a[1]", "contains('abc', '')", "true"},
    {"//a[1]", "starts-with('abc', 'ab')", "true"},
    {"//a[1]", "starts-with('abc', 'b')", "false"},
    {"//a[1]", "substring('12345', 1.5, 2.6)", "'234'"},
    {"//a[1]", "substring('12345', 0, 3)", "'12'"},
    {"//a[1]", "substring('12345', 0 div 0, 3)", "''"},
    {"//a[1]", "substring('12345', 1, 0 div 0)", "''"},
    {"//a[1]", "substring('12345', -42, 1 div 0)", "'12345'"},
    {"//a[1]", "substring('12345', -1 div 0, 1 div 0)", "''"},
    {"//a[1]", "substring('12345', 2)", "'2345'"},
    {"//a[1]", "substring('a\xC3\xA9\xE2\x82\xAC', 2, 1)", "'\xC3\xA9'"},
    {"//a[1]", "string-length('a\xC3\xA9\xE2\x82\xAC')", "3"},
    {"//a[1]", "string-length()", "11"},
    {"//a[1]", "substring-before('1999/04/01', '/')", "'1999'"},
    {"//a[1]", "substring-before('abc', '')", "''"},
    {"//a[1]", "substring-after('1999/04/01', '/')", "'04/01'"},
    {"//a[1]", "substring-after('abc', '')", "'abc'"},
    {"//a[1]", "substring-after('abc', 'x')", "''"},
    {"//a[1]", "normalize-space('  a   b  ')", "'a b'"},
    {"//a[1]", "normalize-space(' \t\n ')", "''"},
    {"//a[1]", "translate('bar', 'abc', 'ABC')", "'BAr'"},
    {"//a[1]", "translate('--aaa--', 'abc-', 'ABC')", "'AAA'"},
    {"//a[1]", "translate('a\xC3\xA9', '\xC3\xA9', '\xE2\x82\xAC')", "'a\xE2\x82\xAC'"},
    // A replacement character that is not UTF-8 ends the result there.
    {"//a[1]", "translate('abc', 'ab', 'X\x9B\x94')", "'X'"},
    {"//a[1]", "round(2.5)", "3"},
    {"//a[1]", "round(-2.5)", "-2"},
    {"//a[1]", "1 div round(-0.4)", "-Infinity"},
    {"//a[1]", "round(0.49999999999999994)", "0"},
    {"//a[1]", "floor(-1.5)", "-2"},
    {"//a[1]", "ceiling(-1.5)", "-1"},
    {"//a[1]", "1 div ceiling(-0.5)", "-Infinity"},
    {"//a[1]", "floor(1 div 0)", "Infinity"},
    {"//a[1]", "floor(1152921504606846977)", "1.15292150460685e+018"},
    {"//a[1]", "floor(1152921504606846977) = 1152921504606846977", "true"},
    {"//a[1]", "local-name(p:b)", "'b'"},
    {"//a[1]", "name(p:b)", "'p:b'"},
    {"//a[1]", "namespace-uri(p:b)", "'urn:p'"},
    {"//a[1]", "name(p:b/@p:q)", "'p:q'"},
    {"//a[1]", "local-name()", "'a'"},
    {"//a[1]", "local-name(//zz)", "''"},
    {"//a[1]", "local-name(//processing-instruction())", "'proc'"},
    {"//a[1]", "namespace-uri()", "''"},
    {"//c", "lang('en')", "true"},
    {"//c", "lang('EN-us')", "true"},
    {"//c", "lang('english')", "false"},
    {"//c", "lang('e')", "false"},
    {"//b[1]", "lang('en')", "false"},
    {"//a[1]", "fn:escape-uri('a b/c', true())", "'a%20b%2Fc'"},
    {"//a[1]", "fn:escape-uri('a b/c%41', false())", "'a%20b/c%41'"},
    {"//a[1]", "fn:escape-uri('\xC3\xA9', true())", "'%C3%A9'"},
};

// Comparisons with a set hold if some node satisfies them, so "//b = 'two'" and "//b != 'two'" are
// both true. In substring('12345', 1.5, 2.6) start and length are rounded to 2 and 3, and
// positions from 2 up to but not including 5 are kept, giving '234'. sum(//b) is NaN because 'one'
// is not a number, while the b children of a2 add up to 4 + 5 = 9.
TEST(XPathEval, ValuesComparisonsAndFunctions) {
    Env env;
    for (const Case &c : kValues) {
        ASSERT_TRUE(env.at(c.context)) << c.context;
        EXPECT_EQ(env.eval(c.expr), c.expected) << c.expr;
    }
    EXPECT_TRUE(env.log.codes.empty());
}

TEST(XPathEval, SameResultsWithTheCache) {
    // The cache belongs to a context, so two environments are needed to run each row with and
    // without it.
    Env plain, cached;
    ASSERT_EQ(xmlXPathContextSetCache(cached.ctxt, 1, 0, 0), 0);
    for (const Case *table : {kPaths, kValues}) {
        // The loop variable is a plain pointer and has lost the array length, so the length is
        // chosen by comparing addresses. A third table added to the list above needs its own case
        // here, or it would be walked with the length of kValues.
        size_t n = table == kPaths ? std::size(kPaths) : std::size(kValues);
        for (size_t i = 0; i < n; i++) {
            const Case &c = table[i];
            ASSERT_TRUE(plain.at(c.context));
            ASSERT_TRUE(cached.at(c.context));
            // Twice, so that the second run takes recycled objects.
            std::string first = cached.eval(c.expr);
            // The yardstick is the uncached engine, not the expected column, which the two tests
            // above already check.
            EXPECT_EQ(first, plain.eval(c.expr)) << c.expr;
            EXPECT_EQ(cached.eval(c.expr), first) << c.expr;
        }
    }
}

// Each expression must give no result, a first error code equal to the listed one, and exactly the
// listed generic text. An empty third column therefore asserts that nothing was printed, not that
// the output is ignored.
TEST(XPathEval, ErrorsStopEvaluation) {
    Env env;
    env.at("/doc");
    struct {
        const char *expr;
        int code;
        const char *generic;  // expected generic message, or ""
    } cases[] = {
        {"$nope", 1205, ""},
        {"nope()", 1209, "xmlXPathCompOpEval: function nope not found\n"},
        {"q:f()", 1219, "xmlXPathCompOpEval: function f bound to undefined prefix q\n"},
        {"$q:v", 1219, "xmlXPathCompOpEval: variable v bound to undefined prefix q\n"},
        {"q:a", 1219, ""},
        {"concat('a')", 1212, ""},
        {"count(1)", 1211, ""},
        {"sum('x')", 1211, ""},
        {"true(1)", 1212, ""},
        {"substring('a')", 1212, ""},
        {"1 | //a", 1211, ""},
        {"last()", 1213, ""},  // no context size outside predicates
        {"position()", 1214, ""},
        {"'x'/a", 1211, ""},
    };
    for (auto &c : cases) {
        // Codes pile up in the log, so it is emptied for each row; otherwise codes[0] would still
        // be the error of the first row.
        env.log = ErrorLog{};
        orvex::test::CaptureGenericErrors generic;
        EXPECT_EQ(env.eval(c.expr), "(error)") << c.expr;
        ASSERT_FALSE(env.log.codes.empty()) << c.expr;
        // Only the first error is compared, because an evaluation may record further ones as it
        // unwinds.
        EXPECT_EQ(env.log.codes[0], c.code) << c.expr;
        EXPECT_EQ(generic.text(), c.generic) << c.expr;
    }
    {
        // With no context there is no per-context handler, so these two errors are caught by a
        // separate global log. Each call must report exactly once.
        GlobalErrors errors;
        EXPECT_EQ(xmlXPathEval(X("1"), nullptr), nullptr);
        EXPECT_EQ(xmlXPathCompiledEval(nullptr, nullptr), nullptr);
        ASSERT_EQ(errors.log.codes.size(), 2u);
        EXPECT_EQ(errors.log.messages[0], "NULL context pointer\n");
    }
}

TEST(XPathEval, VariablesAndEntryPoints) {
    Env env;
    env.at("/doc");
    // Registering hands the value over to the context, which releases it when it is freed. That is
    // why neither this number nor bs below is freed by the test.
    xmlXPathRegisterVariable(env.ctxt, X("n"), xmlXPathNewFloat(2));
    xmlXPathObjectPtr bs = xmlXPathEval(X("//b"), env.ctxt);
    xmlXPathRegisterVariable(env.ctxt, X("bs"), bs);
    // The predicate is a number, so it is read as a position: $n is 2 and selects the second node
    // of the stored set.
    EXPECT_EQ(env.eval("$bs[$n]"), "{b2}");
    // The left operand yields b4 and the right one b1; the union puts them in document order
    // whatever the order of the operands.
    EXPECT_EQ(env.eval("$bs[. = 5] | $bs[1]"), "{b1 b4}");
    // The four b nodes have only two parents between them, a1 and a2, and a repeated parent counts
    // once.
    EXPECT_EQ(env.eval("count($bs/..)"), "2");

    // The compiled forms give the same answers; the function looked up
    // once is remembered in the step and used from another context too.
    xmlXPathCompExprPtr comp = xmlXPathCompile(X("count(//b) > $n"));
    ASSERT_NE(comp, nullptr);
    // There are 4 b elements and n is 2, so 4 > 2 is true. This run must come before the one on
    // the other context, since it is what makes the expression remember count.
    EXPECT_EQ(xmlXPathCompiledEvalToBoolean(comp, env.ctxt), 1);
    xmlXPathObjectPtr r = xmlXPathCompiledEval(comp, env.ctxt);
    EXPECT_EQ(describe(r), "true");
    xmlXPathFreeObject(r);
    Env other;
    xmlXPathRegisteredFuncsCleanup(other.ctxt);  // count is not registered there
    xmlXPathRegisterVariable(other.ctxt, X("n"), xmlXPathNewFloat(10));
    // Here n is 10, and 4 > 10 is false. Reaching that answer at all shows that count was not
    // looked up again, because this context no longer has it.
    EXPECT_EQ(xmlXPathCompiledEvalToBoolean(comp, other.ctxt), 0);
    xmlXPathFreeCompExpr(comp);

    xmlXPathObjectPtr e = xmlXPathEvalExpression(X("//b[@id='b2']"), env.ctxt);
    EXPECT_EQ(describe(e), "{b2}");
    xmlXPathFreeObject(e);
    // Text left over after a complete expression is an error for the whole call; the value 1 is
    // not returned.
    EXPECT_EQ(xmlXPathEvalExpression(X("1 2"), env.ctxt), nullptr);
}

// A function that returns a detached tree owned by its result.
void fragment(xmlXPathParserContextPtr ctxt, int) {
    // The tree has no document. Its string value is the texts of both children joined, which is
    // the 'v1v2' expected below.
    xmlNodePtr root = xmlNewNode(nullptr, X("frag"));
    xmlNewChild(root, nullptr, X("in"), X("v1"));
    xmlNewChild(root, nullptr, X("in"), X("v2"));
    // Ownership passes to the new value, and with the push to the evaluator, so nothing is freed
    // here.
    valuePush(ctxt, xmlXPathNewValueTree(root));
}

// Each call of frag() builds a new tree whose set holds just the root, so count(frag()) is 1, and
// two calls united give 2 because their roots are different nodes.
TEST(XPathEval, ValueTreesOwnTheirNodes) {
    Env env;
    env.at("/doc");
    xmlXPathRegisterFunc(env.ctxt, X("frag"), fragment);
    EXPECT_EQ(env.eval("count(frag())"), "1");
    EXPECT_EQ(env.eval("string(frag())"), "'v1v2'");
    EXPECT_EQ(env.eval("string(frag()/in[2])"), "'v2'");
    // Two in elements and four b elements make 6. The next line swaps the operands, so that the
    // tree is met once on the left and once on the right of the union.
    EXPECT_EQ(env.eval("count(frag()/in | //b)"), "6");
    EXPECT_EQ(env.eval("count(//b | frag()/in)"), "6");
    EXPECT_EQ(env.eval("count(frag() | frag())"), "2");
    EXPECT_EQ(env.eval("count(frag()[1])"), "1");
    // A result that still reaches into the tree keeps it alive.
    xmlXPathObjectPtr r = xmlXPathEval(X("frag()/in"), env.ctxt);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(describe(r), "{in in}");
    // The string value of a set is that of its first node in document order, so only v1 comes
    // back, although the set holds two nodes.
    EXPECT_EQ(take(xmlXPathCastToString(r)), "v1");
    xmlXPathFreeObject(r);
}

TEST(XPathEval, AllocationFailures) {
    Env env;
    env.at("//a[1]");
    // Compiled once outside the sweep, so that the failing allocations fall in evaluation and not
    // in parsing.
    xmlXPathCompExprPtr comp =
        xmlXPathCompile(X("count(//b[. != 'x']/following::node() | //@*) + string-length(concat(name(p:b), 'z'))"));
    ASSERT_NE(comp, nullptr);
    xmlXPathObjectPtr expected = xmlXPathCompiledEval(comp, env.ctxt);
    // The 12 are the nodes that follow b1; those following the later b elements are already among
    // them. The 11 attributes are disjoint from these, and concat gives 'p:bz', whose length is 4.
    EXPECT_EQ(describe(expected), "27");  // 12 following nodes + 11 attributes + 4
    xmlXPathFreeObject(expected);
    orvex::test::SweepAllocationFailures(
        [&] {
            xmlXPathObjectPtr r = xmlXPathCompiledEval(comp, env.ctxt);
            // The error record holds allocated strings, so it is cleared after each run; kept,
            // they would outlast the run and blur its leak accounting.
            xmlResetError(&env.ctxt->lastError);
            return r;
        },
        // Conversions cannot report a failed allocation (they return plain
        // values), so a run may also end with a result; it must not leak.
        [&](xmlXPathObjectPtr) { return true; },
        [](xmlXPathObjectPtr r) { xmlXPathFreeObject(r); });
    xmlXPathFreeCompExpr(comp);
}

TEST(XPathEval, AllocationFailuresWhileStreaming) {
    Env env;
    env.at("/doc");
    xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(env.ctxt, X("a//*"));
    ASSERT_NE(comp, nullptr);
    // Without a streaming pattern the sweep would merely repeat the step evaluator already covered
    // by the test above.
    ASSERT_NE(comp->stream, nullptr);
    // The check is stricter than in the previous sweep: a run ends either with no result or with
    // the complete set. A shortened set after a failed allocation counts as a failure.
    orvex::test::SweepAllocationFailures(
        [&] {
            xmlXPathObjectPtr r = xmlXPathCompiledEval(comp, env.ctxt);
            xmlResetError(&env.ctxt->lastError);
            return r;
        },
        [](xmlXPathObjectPtr r) { return r == nullptr || describe(r) == "{b1 b2 c1 pb1 b3 b4}"; },
        [](xmlXPathObjectPtr r) { xmlXPathFreeObject(r); });
    xmlXPathFreeCompExpr(comp);
}

TEST(XPathEval, LargeSetsStayFast) {
    // 20,000 siblings: sorting, merging and duplicate removal must not be
    // quadratic (this finishes at all only if they are not).
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, X("r"), nullptr);
    xmlDocSetRootElement(doc, root);
    for (int i = 0; i < 20000; i++) xmlNewChild(root, nullptr, X("e"), X("t"));
    xmlXPathContextPtr ctxt = xmlXPathNewContext(doc);
    xmlXPathObjectPtr r = xmlXPathEval(X("count(//e | //e/text() | //e/preceding-sibling::e[1])"), ctxt);
    ASSERT_NE(r, nullptr);
    // The 20,000 e elements and their 20,000 texts make 40,000. The third operand yields the
    // 19,999 elements that have a following sibling, all of them already present, so it adds
    // nothing but work for duplicate removal.
    EXPECT_EQ(r->numberValue, 40000);
    xmlXPathFreeObject(r);
    xmlXPathFreeContext(ctxt);
    xmlFreeDoc(doc);
}

}  // namespace

namespace {

using namespace xpathtest;

// Compiles each path with a context so that it may become a streaming pattern, then compares that
// pattern's result with the ordinary evaluator from five context nodes. Paths that do not stream
// are skipped, and the final count makes sure the comparison ran at least once.
TEST(XPathEval, StreamingAgreesWithNormalEvaluation) {
    Env env;
    // The namespace belongs to the document and is only borrowed by the list, so it is not freed
    // here.
    xmlNsPtr declared = xmlSearchNs(env.doc, xmlDocGetRootElement(env.doc), X("p"));
    ASSERT_NE(declared, nullptr);
    xmlNsPtr list[] = {declared};
    const char *exprs[] = {"b", "a/b", "//b", "/doc/a/b", "a//c", "//*", "*", "//a/*",
                           ".//b", "/doc//b", ".", "/", "a | //c", "//p:b", "p:*", "//b/c",
                           "doc", "a/*/c", "//a//*", "/*", "//zz"};
    int streamed = 0;
    for (bool withNamespaces : {false, true}) {
        // These two fields supply the prefix bindings used when compiling with a context. They are
        // set as a pair, as the count must match the array.
        env.ctxt->namespaces = withNamespaces ? list : nullptr;
        env.ctxt->nsCount = withNamespaces ? 1 : 0;
        for (const char *where : {"/", "/doc", "//a[1]", "//b[2]", "//c"}) {
            for (const char *expr : exprs) {
                ASSERT_TRUE(env.at(where));
                xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(env.ctxt, X(expr));
                if (comp == nullptr) continue;  // p:* without namespaces
                if (comp->stream == nullptr) {
                    xmlXPathFreeCompExpr(comp);
                    continue;
                }
                streamed++;
                // A streamed expression carries the pattern alone and has no compiled steps.
                EXPECT_EQ(comp->stepCount, 0);
                xmlXPathObjectPtr s = xmlXPathCompiledEval(comp, env.ctxt);
                std::string viaStream = describe(s);
                xmlXPathFreeObject(s);
                xmlXPathFreeCompExpr(comp);
                // Parentheses do not change the meaning of these paths but keep the text from
                // being offered to the patterns, so eval() takes the step evaluator. Comparing
                // with the bare text could set streaming against itself.
                std::string wrapped = std::string("(") + expr + ")";
                EXPECT_EQ(viaStream, env.eval(wrapped.c_str())) << where << " : " << expr;
            }
        }
    }
    // The array is local to this test while the context is used further, so the pointer is cleared
    // here. The p:a row below is thus also compiled without a namespace list.
    env.ctxt->namespaces = nullptr;
    env.ctxt->nsCount = 0;
    EXPECT_GT(streamed, 0);

    // Which texts are offered to the patterns at all.
    struct {
        const char *expr;
        bool offered;
    } offers[] = {{"a/b", true}, {"a[1]", false}, {"@a", false}, {"f()", false},
                  {"child::a", false}, {"p:a", false}};
    for (auto &o : offers) {
        xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(env.ctxt, X(o.expr));
        ASSERT_NE(comp, nullptr) << o.expr;
        EXPECT_EQ(comp->stream != nullptr, o.offered) << o.expr;
        std::string dump = captureStream([&](FILE *out) { xmlXPathDebugDumpCompExpr(out, comp, 0); });
        if (o.offered) {
            EXPECT_EQ(dump, "Compiled Expression : 0 elements\n");
        }
        xmlXPathFreeCompExpr(comp);
    }
}

}  // namespace

namespace {

using namespace xpathtest;

// Uses a fresh context with no context node chosen, so callers pass absolute paths or id() calls.
// The document stays with the caller and must outlive only this call, since the result is reduced
// to a string before it is freed.
std::string evalOn(xmlDocPtr doc, const char *expr) {
    xmlXPathContextPtr ctxt = xmlXPathNewContext(doc);
    xmlXPathObjectPtr o = xmlXPathEval(X(expr), ctxt);
    std::string r = describe(o);
    xmlXPathFreeObject(o);
    xmlXPathFreeContext(ctxt);
    return r;
}

TEST(XPathEval, DocumentOrderAxesStayOutOfTheDtd) {
    // <!DOCTYPE r [<!ENTITY e '<x/>'>]><r><a/>&e;<z/></r> with the reference
    // kept: its children lead to the declaration, which no axis may enter.
    xmlDocPtr d = xmlNewDoc(X("1.0"));
    xmlCreateIntSubset(d, X("r"), nullptr, nullptr);
    xmlAddDocEntity(d, X("e"), 1, nullptr, nullptr, X("<x/>"));
    xmlNodePtr r = xmlNewDocNode(d, nullptr, X("r"), nullptr);
    xmlDocSetRootElement(d, r);
    xmlNewChild(r, nullptr, X("a"), nullptr);
    // Placed between a and z on purpose: every walk from one to the other has to pass over the
    // reference without descending into it.
    xmlNodePtr ref = xmlAddChild(r, xmlNewReference(d, X("e")));
    ASSERT_NE(ref, nullptr);
    xmlNewChild(r, nullptr, X("z"), nullptr);
    // node() matches no entity reference, so only z follows a.
    EXPECT_EQ(evalOn(d, "count(//a/following::node())"), "1");
    EXPECT_EQ(evalOn(d, "//a/following::*"), "{z}");
    EXPECT_EQ(evalOn(d, "//z/preceding::node()"), "{a}");
    EXPECT_EQ(evalOn(d, "count(//x)"), "0");
    // The three are r, a and z. Neither the reference, the x inside the entity nor the DTD is
    // counted.
    EXPECT_EQ(evalOn(d, "count(/descendant::node())"), "3");
    EXPECT_EQ(evalOn(d, "count(/node())"), "1");                // the DTD is no child
    xmlFreeDoc(d);
}

// id() finds elements through the attribute type, not its name: k works because the ATTLIST
// declares it as an ID. The elements have no attribute called id, so describe() prints each as
// "e", and the rows use counts or string values to tell more.
TEST(XPathEval, IdFunction) {
    const char doc[] =
        "<!DOCTYPE r [<!ATTLIST e k ID #IMPLIED>]>"
        "<r><e k='a'>x</e><e k='b'>a c</e><e k='c'/></r>";
    xmlDocPtr d = xmlReadMemory(doc, sizeof doc - 1, "id.xml", nullptr, 0);
    ASSERT_NE(d, nullptr);
    struct {
        const char *expr, *expected;
    } cases[] = {
        {"id('a b')", "{e e}"},
        {"count(id('a b a nope'))", "2"},
        {"count(id(' c '))", "1"},
        {"count(id(//e[2]))", "2"},   // tokens of a node's string value: a, c
        {"count(id(//e))", "2"},      // x (none), a c
        {"id('nope')", "{}"},
        {"string(id('b'))", "'a c'"},
    };
    // In the row that passes all e elements, each string value is split into tokens: 'x' matches
    // nothing, 'a c' finds two elements and the empty third adds none, hence 2.
    for (auto &c : cases) EXPECT_EQ(evalOn(d, c.expr), c.expected) << c.expr;
    xmlFreeDoc(d);
}

}  // namespace

namespace {

using namespace xpathtest;

// Pushes one value more than a function call should leave, so that a surplus object remains when
// evaluation ends.
void pushTwo(xmlXPathParserContextPtr ctxt, int) {
    valuePush(ctxt, xmlXPathNewFloat(1));
    valuePush(ctxt, xmlXPathNewFloat(2));
}

TEST(XPathEval, LeftoversAreReportedAndTheTopReturned) {
    Env env;
    xmlXPathRegisterFunc(env.ctxt, X("two"), pushTwo);
    orvex::test::CaptureGenericErrors generic;
    EXPECT_EQ(env.eval("two()"), "2");
    // 2 was pushed last and is the result; the 1 beneath it is the object reported. The compiled
    // entry point words its message differently, plural and full stop included, and both texts are
    // compared exactly.
    EXPECT_EQ(generic.take(), "xmlXPathEval: 1 object left on the stack\n");
    xmlXPathCompExprPtr comp = xmlXPathCompile(X("two()"));
    xmlXPathObjectPtr r = xmlXPathCompiledEval(comp, env.ctxt);
    EXPECT_EQ(describe(r), "2");
    xmlXPathFreeObject(r);
    EXPECT_EQ(generic.take(), "xmlXPathCompiledEval: 1 objects left on the stack.\n");
    xmlXPathFreeCompExpr(comp);
}

TEST(XPathEval, StackPops) {
    Env env;
    // The empty expression is never evaluated; the parser context serves only as a value stack
    // that the test drives by hand.
    xmlXPathParserContextPtr p = xmlXPathNewParserContext(X(""), env.ctxt);
    // Typed pops refuse the wrong type without popping.
    valuePush(p, xmlXPathNewFloat(3));
    EXPECT_EQ(xmlXPathPopNodeSet(p), nullptr);
    EXPECT_EQ(p->error, XML_XPATH_ERR_INVALID_TYPE);
    // The number is still on top after the first refusal, so this pop is refused too, and the
    // count stays at 1.
    EXPECT_EQ(xmlXPathPopExternal(p), nullptr);
    EXPECT_EQ(p->valueCount, 1);
    // The error stays set until someone clears it, so it is reset by hand before the next group of
    // pops.
    p->error = 0;
    EXPECT_EQ(take(xmlXPathPopString(p)), "3");  // converts any value
    EXPECT_EQ(p->valueCount, 0);
    // Zero is also a legal number, so the error code is the only sign that the stack was empty.
    EXPECT_EQ(xmlXPathPopNumber(p), 0);          // empty stack
    EXPECT_EQ(p->error, XML_XPATH_ERR_INVALID_OPERAND);
    p->error = 0;
    int marker;
    // Only the address matters: marker is never given a value, and the test just checks that the
    // same pointer comes back.
    valuePush(p, xmlXPathWrapExternal(&marker));
    EXPECT_EQ(xmlXPathPopExternal(p), &marker);
    valuePush(p, xmlXPathNewString(X("")));
    EXPECT_EQ(xmlXPathPopBoolean(p), 0);
    Fixture f;
    valuePush(p, xmlXPathNewNodeSet(f.x));
    xmlNodeSetPtr set = xmlXPathPopNodeSet(p);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->nodeArray[0], f.x);
    // Popping a set detaches it from its value object and makes the caller its owner. Freeing it
    // releases the set only; the node f.x still belongs to the fixture.
    xmlXPathFreeNodeSet(set);
    EXPECT_EQ(valuePush(p, nullptr), -1);
    // The stack was empty before the null push, so getting null here shows that the refused push
    // stored nothing. It also leaves the stack empty for the loop below, whose pushes return their
    // slot numbers from 0.
    EXPECT_EQ(valuePop(p), nullptr);
    // The stack grows past its first ten slots.
    for (int i = 0; i < 25; i++) EXPECT_EQ(valuePush(p, xmlXPathNewFloat(i)), i);
    EXPECT_EQ(xmlXPathPopNumber(p), 24);
    env.log = ErrorLog{};
    xmlXPathFreeParserContext(p);  // releases what is left
}

}  // namespace

namespace {

using namespace xpathtest;

TEST(XPathEval, RandomTextsNeverBreakTheEngine) {
    // Random sequences of XPath tokens: most are syntax errors, the rest
    // evaluate; none may crash, leak or hang (checked by the leak check and
    // the sanitizer build).
    const char *tokens[] = {"/", "//", "a", "b", "p:b", "*", "@", "@id", "..", ".", "[", "]",
                            "(", ")", "1", "0.5", "'x'", "\"y\"", "=", "!=", "<", ">=", "+",
                            "-", " div ", " mod ", " and ", " or ", "|", ",", "$v", "count(",
                            "name(", "substring(", "following::", "preceding::", "ancestor::",
                            "namespace::", "node()", "text()", "last()", "position()",
                            "concat(", "translate(", "id(", "lang(", "sum(", "-", "::", ":"};
    Env env;
    // The token $v needs a value, or each expression using it could only end in an undefined
    // variable.
    xmlXPathRegisterVariable(env.ctxt, X("v"), xmlXPathNewString(X("b1")));
    // The seed is fixed, so every run builds the same 3000 texts and a failure can be reproduced.
    unsigned seed = 12345;
    auto next = [&] {
        // Unsigned arithmetic wraps by definition. The low bits of such a generator repeat
        // quickly, so bits 16 to 30 are used, giving 0 to 32767. With 32-bit unsigned the first
        // call returns 21468, and 21468 % 8 is 4, so the first text has five tokens.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    int evaluated = 0;
    orvex::test::CaptureGenericErrors generic;
    for (int i = 0; i < 3000; i++) {
        std::string expr;
        int n = 1 + static_cast<int>(next() % 8);
        // Tokens are joined without separators, so neighbours can fuse: "a" and "b" become the
        // name ab, "1" and "0.5" the number 10.5. The word operators carry their own spaces for
        // that reason. "-" is listed twice and so comes up twice as often.
        for (int k = 0; k < n; k++) expr += tokens[next() % std::size(tokens)];
        env.at(i % 2 ? "//a[1]" : "//b[2]");
        xmlXPathObjectPtr r = xmlXPathEval(X(expr.c_str()), env.ctxt);
        if (r != nullptr) evaluated++;
        xmlXPathFreeObject(r);
        // Discards whatever the round printed, so the captured text does not grow over thousands
        // of failing expressions.
        generic.take();
    }
    // Guards against a token mix in which nearly everything fails to parse, which would leave the
    // evaluator itself hardly exercised.
    EXPECT_GT(evaluated, 100);
}

}  // namespace
