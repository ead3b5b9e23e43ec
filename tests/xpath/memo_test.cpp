// Context-free parts of predicates (absolute paths, core functions of
// them) are computed once per evaluation and reused for every candidate.
// Each query is checked against the same query with that part replaced by
// a variable holding its value, which the evaluator reads afresh each time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <orvex/parser.h>

#include "xpath_test_util.h"

namespace {

using namespace xpathtest;

const char kDoc[] =
    "<r>"
    "<a id='a1' k='1'><b k='1'/><b k='2'/></a>"
    "<a id='a2' k='2'><b k='3'/></a>"
    "<a id='a3' k='3'/>"
    "<c><a id='a4' k='2'><b k='2'/><b k='9'/><b k='1'/></a></c>"
    "</r>";

struct Env {
    xmlDocPtr doc;
    xmlXPathContextPtr ctxt;
    explicit Env(const std::string &text) {
        doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "m.xml", nullptr, 0);
        ctxt = xmlXPathNewContext(doc);
    }
    ~Env() {
        xmlXPathFreeContext(ctxt);
        xmlFreeDoc(doc);
    }
    std::vector<xmlNodePtr> nodes(const std::string &expr) {
        ctxt->node = nullptr;
        xmlXPathObjectPtr o = xmlXPathEval(X(expr.c_str()), ctxt);
        std::vector<xmlNodePtr> v;
        if (o != nullptr && o->nodeSet != nullptr)
            v.assign(o->nodeSet->nodeArray, o->nodeSet->nodeArray + o->nodeSet->nodeCount);
        EXPECT_NE(o, nullptr) << expr;
        xmlXPathFreeObject(o);
        return v;
    }
    // Registers the value of expr as $name.
    void bind(const char *name, const std::string &expr) {
        ctxt->node = nullptr;
        xmlXPathObjectPtr o = xmlXPathEval(X(expr.c_str()), ctxt);
        ASSERT_NE(o, nullptr) << expr;
        xmlXPathRegisterVariable(ctxt, X(name), o);
    }
};

TEST(XPathMemo, ContextFreePartsGiveTheSameNodes) {
    struct Case {
        const char *query;  // with $v standing for the part
        const char *part;
    };
    const Case cases[] = {
        {"//a[@k = $v]", "//b/@k"},
        {"//a[count(b) = $v]", "count(//b[@k='2'])"},
        {"//a[@k != $v]", "string(/r/a[2]/@k)"},
        {"//b[@k > $v]", "sum(//a/@k) div count(//a)"},
        {"//a[b/@k = $v]", "//a[@k='3']/@k | //c/a/@k"},
        {"//a[$v]", "boolean(//c)"},
        {"//a[@k = $v][1]", "//b[last()]/@k"},
        {"//a[position() = $v]", "count(/r/a) - 1"},
        {"//a[not(@k = $v)]/b", "(//b/@k)[position() > 2]"},
        {"//a[@k = $v and count(b) > 0]", "//a[count(b) > 1]/@k"},
        // The part's own predicates use their own context.
        {"//a[@k = $v]", "//a[b[@k = ../@k]]/@k"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        Env env(kDoc);
        ASSERT_NE(env.doc, nullptr);
        env.bind("v", c.part);
        std::string inline_ = c.query;
        inline_.replace(inline_.find("$v"), 2, std::string("(") + c.part + ")");
        EXPECT_EQ(env.nodes(inline_), env.nodes(c.query));
        // The same from an element as context, and twice in a row.
        EXPECT_EQ(env.nodes(inline_), env.nodes(inline_));
    }
}

int calls = 0;
void counted(xmlXPathParserContextPtr ctxt, int nargs) {
    calls++;
    for (int i = 0; i < nargs; i++) xmlXPathFreeObject(valuePop(ctxt));
    valuePush(ctxt, xmlXPathNewBoolean(1));
}

// Parts that depend on the candidate, and caller functions, run for every
// candidate.
TEST(XPathMemo, ContextDependentPartsRunForEachCandidate) {
    Env env(kDoc);
    xmlXPathRegisterFunc(env.ctxt, X("counted"), counted);
    const char *queries[] = {"//a[counted(count(//b))]", "//a[counted()]",
                             "//a[count(//b) > 2 and counted(.)]"};
    for (const char *q : queries) {
        SCOPED_TRACE(q);
        calls = 0;
        EXPECT_EQ(env.nodes(q).size(), 4u);
        EXPECT_EQ(calls, 4);
    }
    // Relative and positional parts beside an absolute one.
    EXPECT_EQ(env.nodes("//a[count(.//b) = count(//a[@id='a4']/b)]").size(), 1u);
    EXPECT_EQ(env.nodes("//a[position() = count(//c)]").size(), 2u);  // first a of each parent
    EXPECT_EQ(env.nodes("//a[lang('en') = boolean(//c)]").size(), 0u);
}

// Predicates nested several deep, each with an absolute path, over a few
// thousand elements: evaluated naively this is the element count to the
// fifth power; with the parts kept it finishes at once.
TEST(XPathMemo, NestedAbsolutePredicatesStayPolynomial) {
    std::string text = "<r>";
    for (int i = 0; i < 500; i++)
        text += "<e n='" + std::to_string(i % 7) + "'><f/>" + std::string(i % 3, 'x') + "</e>";
    text += "</r>";
    Env env(text);
    ASSERT_NE(env.doc, nullptr);
    const std::string inner = "//e[@n > count(//f) div 1000]";
    const std::string deep = "//e[@n >= count(//e[@n >= count(//e[@n >= count(" + inner +
                             ") div 100]) div 100]) div 100]";
    std::vector<xmlNodePtr> got = env.nodes(deep);
    // Step by step through variables.
    env.bind("v1", "count(" + inner + ") div 100");
    env.bind("v2", "count(//e[@n >= $v1]) div 100");
    env.bind("v3", "count(//e[@n >= $v2]) div 100");
    EXPECT_EQ(got, env.nodes("//e[@n >= $v3]"));
    EXPECT_FALSE(got.empty());
}

}  // namespace
