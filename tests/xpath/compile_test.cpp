// The compiler: the steps emitted for representative expressions (through
// the dump), the //name rewrite, every syntax error code with its message
// and location, the reporting routine, names beyond ASCII, the nesting
// limits and allocation failures while compiling.

#include <gtest/gtest.h>

#include <string>

#include "support/alloc_fail.h"
#include "xpath_test_util.h"

namespace {

using namespace xpathtest;

// A failed compilation becomes the text "(failed)", which no expected dump equals, so it shows up
// as an ordinary mismatch against the expression.
std::string dumpOf(const char *expr, xmlXPathContextPtr ctxt = nullptr) {
    xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctxt, X(expr));
    if (comp == nullptr) return "(failed)";
    std::string text =
        captureStream([&](FILE *out) { xmlXPathDebugDumpCompExpr(out, comp, 0); });
    xmlXPathFreeCompExpr(comp);
    return text;
}

struct DumpCase {
    const char *expr;
    const char *dump;
};

// The number in the header counts the stored steps, not the printed lines. For count(//a) it says
// 6 while only five steps are printed: the descendant-or-self step that the rewrite bypasses stays
// in the array but is no longer reached from the top. Operators that bind tighter print deeper,
// and left operands come first, so 4 div 5 mod 6 * 7 shows the div innermost.
const DumpCase kDumps[] = {
    {"1 + 2",
     "Compiled Expression : 4 elements\n"
     "  SORT\n"
     "    PLUS +\n"
     "      ELEM number 1\n"
     "      ELEM number 2\n"},
    {"'abc'",
     "Compiled Expression : 1 elements\n"
     "  ELEM string 'abc'\n"},
    {"--3",
     "Compiled Expression : 3 elements\n"
     "  SORT\n"
     "    PLUS unary - -\n"
     "      ELEM number 3\n"},
    {"- - -3",
     "Compiled Expression : 3 elements\n"
     "  SORT\n"
     "    PLUS unary -\n"
     "      ELEM number 3\n"},
    {"count(//a)",
     "Compiled Expression : 6 elements\n"
     "  SORT\n"
     "    FUNCTION count(1 args)\n"
     "      ARG\n"
     "        COLLECT 'child' 'name' 'node' a\n"
     "          ROOT\n"},
    {"sum(//a)",
     "Compiled Expression : 7 elements\n"
     "  SORT\n"
     "    FUNCTION sum(1 args)\n"
     "      ARG\n"
     "        SORT\n"
     "          COLLECT 'child' 'name' 'node' a\n"
     "            ROOT\n"},
    {"//a[1]",
     "Compiled Expression : 6 elements\n"
     "  SORT\n"
     "    COLLECT 'child' 'name' 'node' a\n"
     "      ROOT\n"
     "      PREDICATE\n"
     "        ELEM number 1\n"},
    // Simple paths go to the streaming patterns: no steps to dump.
    {"a//b", "Compiled Expression : 0 elements\n"},
    {"text", "Compiled Expression : 0 elements\n"},
    {"a | b", "Compiled Expression : 0 elements\n"},
    {"a//@b",
     "Compiled Expression : 5 elements\n"
     "  SORT\n"
     "    COLLECT 'attributes' 'name' 'node' b\n"
     "      COLLECT 'descendant-or-self' 'type' 'node'\n"
     "        COLLECT 'child' 'name' 'node' a\n"
     "          NODE\n"},
    {"/",
     "Compiled Expression : 2 elements\n"
     "  SORT\n"
     "    ROOT\n"},
    {"/ ",
     "Compiled Expression : 2 elements\n"
     "  SORT\n"
     "    ROOT\n"},
    {"text[1]",
     "Compiled Expression : 5 elements\n"
     "  SORT\n"
     "    COLLECT 'child' 'name' 'node' text\n"
     "      NODE\n"
     "      PREDICATE\n"
     "        ELEM number 1\n"},
    {"text ()",
     "Compiled Expression : 3 elements\n"
     "  SORT\n"
     "    COLLECT 'child' 'type' 'text'\n"
     "      NODE\n"},
    {"processing-instruction('x')",
     "Compiled Expression : 3 elements\n"
     "  SORT\n"
     "    COLLECT 'child' 'PI' 'PI' x\n"
     "      NODE\n"},
    {"@p:*",
     "Compiled Expression : 3 elements\n"
     "  SORT\n"
     "    COLLECT 'attributes' 'all' 'node' p:\n"
     "      NODE\n"},
    {"..",
     "Compiled Expression : 3 elements\n"
     "  SORT\n"
     "    COLLECT 'parent' 'type' 'node'\n"
     "      NODE\n"},
    {"a | @b",
     "Compiled Expression : 7 elements\n"
     "  SORT\n"
     "    UNION\n"
     "      COLLECT 'child' 'name' 'node' a\n"
     "        NODE\n"
     "      COLLECT 'attributes' 'name' 'node' b\n"
     "        NODE\n"},
    {"$v and $p:w or 1 < 2",
     "Compiled Expression : 8 elements\n"
     "  SORT\n"
     "    OR\n"
     "      AND\n"
     "        VARIABLE v\n"
     "        VARIABLE p:w\n"
     "      CMP <\n"
     "        ELEM number 1\n"
     "        ELEM number 2\n"},
    {"3 >= 2 != 4 div 5 mod 6 * 7 - -8",
     "Compiled Expression : 15 elements\n"
     "  SORT\n"
     "    EQUAL !=\n"
     "      CMP >=\n"
     "        ELEM number 3\n"
     "        ELEM number 2\n"
     "      PLUS -\n"
     "        MULT *\n"
     "          MULT mod\n"
     "            MULT div\n"
     "              ELEM number 4\n"
     "              ELEM number 5\n"
     "            ELEM number 6\n"
     "          ELEM number 7\n"
     "        PLUS unary -\n"
     "          ELEM number 8\n"},
    {"f:g(1, 'a')[2]/c",
     "Compiled Expression : 9 elements\n"
     "  SORT\n"
     "    COLLECT 'child' 'name' 'node' c\n"
     "      FILTER\n"
     "        FUNCTION f:g(2 args)\n"
     "          ARG\n"
     "            ARG\n"
     "              ELEM number 1\n"
     "            ELEM string 'a'\n"
     "        ELEM number 2\n"},
    {"(a)//b",
     "Compiled Expression : 7 elements\n"
     "  SORT\n"
     "    COLLECT 'child' 'name' 'node' b\n"
     "      RESET\n"
     "        COLLECT 'descendant-or-self' 'type' 'node'\n"
     "          SORT\n"
     "            COLLECT 'child' 'name' 'node' a\n"
     "              NODE\n"},
    {"child :: a[b][c]",
     "Compiled Expression : 9 elements\n"
     "  SORT\n"
     "    COLLECT 'child' 'name' 'node' a\n"
     "      NODE\n"
     "      PREDICATE\n"
     "        PREDICATE\n"
     "          COLLECT 'child' 'name' 'node' b\n"
     "            NODE\n"
     "        COLLECT 'child' 'name' 'node' c\n"
     "          NODE\n"},
};

TEST(XPathCompile, StepsOfRepresentativeExpressions) {
    // The comparison is exact, blanks and newlines included. EXPECT_EQ lets the loop go on, so one
    // changed dump does not hide the others.
    for (const DumpCase &c : kDumps) EXPECT_EQ(dumpOf(c.expr), c.dump) << c.expr;
}

TEST(XPathCompile, DumpIndentationAndLimits) {
    xmlXPathCompExprPtr comp = xmlXPathCompile(X("'abc'"));
    // The last argument is the starting depth at two blanks a level: depth 2 puts four blanks
    // before the header and six before the step below it.
    std::string text =
        captureStream([&](FILE *out) { xmlXPathDebugDumpCompExpr(out, comp, 2); });
    EXPECT_EQ(text, "    Compiled Expression : 1 elements\n      ELEM string 'abc'\n");
    xmlXPathFreeCompExpr(comp);

    // Indentation stops growing at 25 levels.
    std::string deep = "a";
    // Each path step takes the previous one as its input, so the 41 child steps print as 41 nested
    // COLLECT lines, well past the depth where indentation stops.
    for (int i = 0; i < 40; i++) deep += "/a";
    deep += "[1]";  // not a streaming path
    std::string dump = dumpOf(deep.c_str());
    // 25 levels of two blanks make 50. A line indented any deeper would also contain 52 blanks
    // right before COLLECT, so the second search rules out every larger indentation as well.
    EXPECT_NE(dump.find(std::string(50, ' ') + "COLLECT"), std::string::npos);
    EXPECT_EQ(dump.find(std::string(52, ' ') + "COLLECT"), std::string::npos);
}

TEST(XPathCompile, DescendantRewrite) {
    // //a[1]: the child step reads from ROOT directly and is marked; its
    // predicate stays.
    xmlXPathCompExprPtr comp = xmlXPathCompile(X("//a[1]"));
    ASSERT_NE(comp, nullptr);
    // Steps refer to each other by index into comp->steps, and comp->last is the index of the top
    // step. The walk down the tree therefore starts there and not at steps[0].
    const xmlXPathStepOp &top = comp->steps[comp->last];
    ASSERT_EQ(top.op, XML_XPATH_OP_SORT);
    const xmlXPathStepOp &step = comp->steps[top.child1];
    EXPECT_EQ(step.op, XML_XPATH_OP_COLLECT);
    EXPECT_EQ(step.rewriteType, XML_XPATH_REWRITE_DOS_CHILD_ELEM);
    // For a COLLECT step child1 is the input it reads from and child2 its predicate chain. Finding
    // ROOT directly under child1 shows that the descendant-or-self step has been bypassed.
    EXPECT_EQ(comp->steps[step.child1].op, XML_XPATH_OP_ROOT);
    EXPECT_EQ(comp->steps[step.child2].op, XML_XPATH_OP_PREDICATE);
    EXPECT_STREQ(reinterpret_cast<const char *>(comp->expr), "//a[1]");
    xmlXPathFreeCompExpr(comp);

    // Not rewritten: a relative start, a type test, an attribute step.
    for (const char *expr : {"a//b", "//text()", "//@a", "//*"}) {
        comp = xmlXPathCompile(X(expr));
        ASSERT_NE(comp, nullptr) << expr;
        // The loop visits the whole array and not just the steps reachable from comp->last, so a
        // mark on a bypassed step would be noticed too.
        for (int i = 0; i < comp->stepCount; i++)
            EXPECT_EQ(comp->steps[i].rewriteType, 0) << expr;
        xmlXPathFreeCompExpr(comp);
    }
}

struct ErrorCase {
    const char *expr;
    int number;
    int offset;  // of the parser position when the error was raised
};

// Offsets count bytes from the start of the expression. In "processing-instruction('x'" the name
// takes 22 bytes, the parenthesis one and the literal three, so the missing parenthesis is
// reported at 26. Blanks before an unexpected token are skipped first, which puts the error in "a
// b" at 2, but the one in "$ 1" stays at 1, right after the dollar sign. The control byte in the
// second entry ends its literal early, at 3.
const ErrorCase kErrors[] = {
    {"\"abc", XML_XPATH_ERR_UNFINISHED_LITERAL, 4},
    {"'ab\x01'", XML_XPATH_ERR_UNFINISHED_LITERAL, 3},
    {"$", XML_XPATH_ERR_VARIABLE_REF, 1},
    {"$ 1", XML_XPATH_ERR_VARIABLE_REF, 1},
    {"a[1", XML_XPATH_ERR_INVALID_PREDICATE, 3},
    {"(1)[2", XML_XPATH_ERR_INVALID_PREDICATE, 5},
    {"(1", XML_XPATH_ERR_EXPR, 2},
    {"foo(", XML_XPATH_ERR_EXPR, 4},
    {"foo(1;", XML_XPATH_ERR_EXPR, 5},
    {"foo", XML_XPATH_ERR_OK, 0},  // a child element, not a call
    {"child::", XML_XPATH_ERR_EXPR, 7},
    {"child::1", XML_XPATH_ERR_EXPR, 7},
    {"/1", XML_XPATH_ERR_EXPR, 1},
    {"1 +", XML_XPATH_ERR_EXPR, 3},
    {"", XML_XPATH_ERR_EXPR, 0},
    {")", XML_XPATH_ERR_EXPR, 0},
    {"a/", XML_XPATH_ERR_EXPR, 2},
    {"@", XML_XPATH_ERR_EXPR, 1},
    {"p:", XML_XPATH_ERR_EXPR, 2},
    {"a b", XML_XPATH_ERR_EXPR, 2},
    {"bogus()", XML_XPATH_ERR_OK, 0},  // functions are resolved when evaluated
    {"text(1)", XML_XPATH_ERR_UNCLOSED, 5},
    {"processing-instruction('x'", XML_XPATH_ERR_UNCLOSED, 26},
    {"comment(1)", XML_XPATH_ERR_UNCLOSED, 8},
    {"processing-instruction(x)", XML_XPATH_ERR_START_LITERAL, 23},
    {"1..", XML_XPATH_ERR_EXPR, 2},
    {"1 = = 2", XML_XPATH_ERR_EXPR, 4},
};

TEST(XPathCompile, SyntaxErrorsWithCodesAndMessages) {
    // The array is indexed by the error number, so its order has to follow the numbering of the
    // error constants. It ends at index 8; a case with a higher number needs the array extended
    // first.
    const char *messages[] = {
        "Ok\n",
        "Number encoding\n",
        "Unfinished literal\n",
        "Start of literal\n",
        "Expected $ for variable reference\n",
        "Undefined variable\n",
        "Invalid predicate\n",
        "Invalid expression\n",
        "Missing closing curly brace\n",
    };
    xmlXPathContextPtr ctxt = xmlXPathNewContext(nullptr);
    for (const ErrorCase &c : kErrors) {
        // Each expression gets a fresh log, attached anew to the shared context, so the counts and
        // the entries at index 0 below belong to this expression alone.
        ErrorLog log;
        log.attach(ctxt);
        xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctxt, X(c.expr));
        // These entries guard against the opposite mistake, a parser that rejects too much. Only
        // they produce an expression to free, and continue skips the checks that need a logged
        // error.
        if (c.number == XML_XPATH_ERR_OK) {
            EXPECT_NE(comp, nullptr) << c.expr;
            EXPECT_TRUE(log.codes.empty()) << c.expr;
            xmlXPathFreeCompExpr(comp);
            continue;
        }
        EXPECT_EQ(comp, nullptr) << c.expr;
        // Exactly one error is expected, so a parser that reports again while unwinding fails
        // here. The assertion also protects the accesses to index 0 that follow.
        ASSERT_EQ(log.codes.size(), 1u) << c.expr;
        // The reported code is the number plus 1200: XML_XPATH_ERR_EXPR is 7, which gives 1207 and
        // selects "Invalid expression" above.
        EXPECT_EQ(log.codes[0], 1200 + c.number) << c.expr;
        EXPECT_EQ(log.messages[0], messages[c.number]) << c.expr;
        EXPECT_EQ(log.texts[0], c.expr);
        EXPECT_EQ(log.offsets[0], c.offset) << c.expr;
        // The context keeps its own record of the error besides passing it to the log, so both are
        // checked.
        EXPECT_EQ(ctxt->lastError.code, 1200 + c.number);
        EXPECT_EQ(ctxt->lastError.domain, XML_DOMAIN_XPATH);
        EXPECT_EQ(ctxt->lastError.level, XML_LEVEL_ERROR);
    }
    xmlXPathFreeContext(ctxt);
}

TEST(XPathCompile, ErrorWithoutContext) {
    // Without an evaluation context the error goes to the library's
    // handlers, still with the expression and the offset.
    GlobalErrors errors;
    // xmlXPathCompile takes no context, so the capturing object has to exist before this call to
    // receive the error.
    EXPECT_EQ(xmlXPathCompile(X("1 +")), nullptr);
    ASSERT_EQ(errors.log.codes.size(), 1u);
    EXPECT_EQ(errors.log.codes[0], 1207);
    EXPECT_EQ(errors.log.messages[0], "Invalid expression\n");
    EXPECT_EQ(errors.log.texts[0], "1 +");
    // Offset 3 is the end of "1 +", where the right operand was expected.
    EXPECT_EQ(errors.log.offsets[0], 3);
}

TEST(XPathCompile, ContextFlags) {
    xmlXPathContextPtr ctxt = xmlXPathNewContext(nullptr);
    struct {
        int flags;
        const char *expr;
        int code;  // 0: compiles
    } cases[] = {
        {0, "$x", 0},
        {XML_XPATH_FLAG_NO_VARIABLES, "$x", 1205},
        {XML_XPATH_FLAG_NO_VARIABLES, "1 + $p:x", 1205},
        {0, "p:a", 0},
        {XML_XPATH_FLAG_CHECK_PREFIXES, "p:a", 1219},
        {XML_XPATH_FLAG_CHECK_PREFIXES, "a/@p:*", 1219},
        {XML_XPATH_FLAG_CHECK_PREFIXES, "xml:a", 0},
        {XML_XPATH_FLAG_CHECK_PREFIXES, "q:a", 0},  // registered below
    };
    // Registering q before the loop makes q:a pass the prefix check while p:a fails it with 1219.
    // The prefix xml passes without being registered.
    xmlXPathRegisterNs(ctxt, X("q"), X("urn:q"));
    for (auto &c : cases) {
        ErrorLog log;
        log.attach(ctxt);
        // The flags are assigned and not or-ed in, so no case inherits a restriction from the one
        // before it. They must be set before the compilation, because that is when these checks
        // happen.
        ctxt->flags = c.flags;
        xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctxt, X(c.expr));
        if (c.code == 0) {
            EXPECT_NE(comp, nullptr) << c.expr;
            xmlXPathFreeCompExpr(comp);
        } else {
            EXPECT_EQ(comp, nullptr) << c.expr;
            ASSERT_EQ(log.codes.size(), 1u) << c.expr;
            EXPECT_EQ(log.codes[0], c.code) << c.expr;
        }
    }
    xmlXPathFreeContext(ctxt);
}

TEST(XPathCompile, ReportingRoutine) {
    GlobalErrors errors;
    // Known numbers map to 1200 plus the number. Numbers outside the table, whether too large or
    // negative, share 1223 and do not become 1299 or 1199.
    struct {
        int number;
        int code;
        const char *message;
    } cases[] = {
        {99, 1223, "?? Unknown error ??\n"},
        {-1, 1223, "?? Unknown error ??\n"},
        {XML_XPATH_ERR_UNDEF_VARIABLE, 1205, "Undefined variable\n"},
        {XML_XPATH_ERR_UNKNOWN_FUNC, 1209, "Unregistered function\n"},
        {XML_XPATH_ERR_UNDEF_PREFIX, 1219, "Undefined namespace prefix\n"},
        {XML_XPATH_ERR_INVALID_CTXT, 1222, "Invalid or incomplete context\n"},
    };
    for (auto &c : cases) {
        // Only the log is replaced. The surrounding GlobalErrors object stays in place, so errors
        // are still captured and each case starts from an empty log.
        errors.log = ErrorLog{};
        xmlXPathErr(nullptr, c.number);
        ASSERT_EQ(errors.log.codes.size(), 1u);
        EXPECT_EQ(errors.log.codes[0], c.code);
        EXPECT_EQ(errors.log.messages[0], c.message);
    }

    // With a parser context but no evaluation context: the text and offset
    // travel with the error and the parser context keeps the number.
    xmlXPathParserContextPtr p = xmlXPathNewParserContext(X("abc def"), nullptr);
    // The reported offset is the distance of cur from the start of the text. Moving cur by four
    // bytes places it on "def", hence the 4 expected below.
    p->cur += 4;
    errors.log = ErrorLog{};
    xmlXPatherror(p, "file", 1, XML_XPATH_ERR_INVALID_TYPE);
    EXPECT_EQ(p->error, XML_XPATH_ERR_INVALID_TYPE);
    ASSERT_EQ(errors.log.codes.size(), 1u);
    EXPECT_EQ(errors.log.codes[0], 1211);
    EXPECT_EQ(errors.log.texts[0], "abc def");
    EXPECT_EQ(errors.log.offsets[0], 4);
    xmlXPathFreeParserContext(p);

    // With an evaluation context that has no callback, lastError is filled
    // and the error still reaches the library's handlers.
    xmlXPathContextPtr ctxt = xmlXPathNewContext(nullptr);
    p = xmlXPathNewParserContext(X("x"), ctxt);
    errors.log = ErrorLog{};
    // The error is expected in two places: in the context's lastError, with the expression as
    // extraText1, and in the global log, since no callback takes it.
    xmlXPathErr(p, XML_XPATH_ERR_INVALID_ARITY);
    EXPECT_EQ(ctxt->lastError.code, 1212);
    EXPECT_STREQ(ctxt->lastError.message, "Invalid number of arguments\n");
    EXPECT_STREQ(ctxt->lastError.extraText1, "x");
    ASSERT_EQ(errors.log.codes.size(), 1u);
    EXPECT_EQ(errors.log.codes[0], 1212);
    // The parser context refers to the evaluation context, so it is released first.
    xmlXPathFreeParserContext(p);
    xmlXPathFreeContext(ctxt);
}

TEST(XPathCompile, NamesAndLiterals) {
    // Several entries are words that can be an operator, an axis, a node type or a plain name,
    // depending on their position. "div div div" is the child div divided by the child div, "self"
    // is a child element while "self::self" uses the axis, and "node" becomes a type test only
    // when parentheses follow.
    struct {
        const char *expr;
        bool ok;
    } cases[] = {
        {"/\xC3\xA9t\xC3\xA9[1]", true},   // a name starting beyond ASCII after '/'
        {"\xC3\xA9t\xC3\xA9", true},
        {"a\xCC\x80", true},                // combining mark inside a name
        {"a-b.c_d", true},
        {"_x", true},
        {"-x", true},                       // negation of child x
        {"\xE2\x82\xAC", false},            // the euro sign is no name character
        {"'\xE2\x82\xAC'", true},           // but fine in a literal
        {"'tab\tand\nnewline'", true},
        {"1e3 = 1000", true},
        {".5 + 5.", true},
        {"@*|@p:q", true},
        {"ancestor-or-self::node()", true},
        {"following-sibling :: *", true},
        {"namespace::*", true},
        {"self", true},                     // element named like an axis
        {"self::self", true},
        {"node", true},
        {"node()", true},
        {"div div div", true},
        {"or or or", true},
        {"mod", true},
    };
    for (auto &c : cases) {
        xmlXPathCompExprPtr comp;
        {
            // The inner scope limits the capture to the compilation itself, so the error from the
            // rejected entry is swallowed and nothing stays redirected during the checks.
            GlobalErrors quiet;
            comp = xmlXPathCompile(X(c.expr));
        }
        EXPECT_EQ(comp != nullptr, c.ok) << c.expr;
        xmlXPathFreeCompExpr(comp);
    }
    // Just these four names are node types in XPath 1.0; "element" is not one of them, and a null
    // name gives 0.
    EXPECT_EQ(xmlXPathIsNodeType(X("comment")), 1);
    EXPECT_EQ(xmlXPathIsNodeType(X("processing-instruction")), 1);
    EXPECT_EQ(xmlXPathIsNodeType(X("text")), 1);
    EXPECT_EQ(xmlXPathIsNodeType(X("node")), 1);
    EXPECT_EQ(xmlXPathIsNodeType(X("element")), 0);
    EXPECT_EQ(xmlXPathIsNodeType(nullptr), 0);

    xmlXPathParserContextPtr p = xmlXPathNewParserContext(X("p:local rest"), nullptr);
    EXPECT_EQ(take(xmlXPathParseNCName(p)), "p");
    EXPECT_EQ(*p->cur, ':');
    // The position goes back to the start so that both routines read the same text.
    // xmlXPathParseNCName stops at the colon, while xmlXPathParseName takes it as part of the
    // name.
    p->cur = p->base;
    EXPECT_EQ(take(xmlXPathParseName(p)), "p:local");
    EXPECT_EQ(*p->cur, ' ');
    // The position is now on a blank, where no name can start, so the result is null.
    EXPECT_EQ(xmlXPathParseName(p), nullptr);
    xmlXPathFreeParserContext(p);
}

TEST(XPathCompile, NamesGoToTheContextDictionary) {
    xmlXPathContextPtr ctxt = xmlXPathNewContext(nullptr);
    // The dictionary has to be in place before the compilation, since that is when the expression
    // picks it up and stores its names there.
    ctxt->dict = xmlDictCreate();
    xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctxt, X("p:a/b | f($v)"));
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(comp->dict, ctxt->dict);
    int named = 0;
    for (int i = 0; i < comp->stepCount; i++) {
        const xmlXPathStepOp &s = comp->steps[i];
        // Names and prefixes sit in value4 and value5. A VALUE step is left out because it holds a
        // constant object there and not a dictionary string.
        for (void *name : {s.value4, s.value5})
            if (name != nullptr && s.op != XML_XPATH_OP_VALUE) {
                EXPECT_TRUE(xmlDictOwns(ctxt->dict, static_cast<xmlChar *>(name)));
                named++;
            }
    }
    EXPECT_EQ(named, 5);  // p, a, b, f, v
    xmlDictFree(ctxt->dict);  // the expression keeps its own reference
    ctxt->dict = nullptr;
    xmlXPathFreeContext(ctxt);
    // The expression is freed last, after the test's reference to the dictionary and the context
    // are gone, so this call relies on the reference the expression holds itself.
    xmlXPathFreeCompExpr(comp);
}

TEST(XPathCompile, NestingLimits) {
    // 100,000 parentheses, 100,000 predicates and 100,000 function calls:
    // each ends with a clean syntax error.
    const int n = 100000;
    std::string parens = std::string(n, '(') + "1" + std::string(n, ')');
    std::string preds;
    // Each "a[" opens a predicate inside the previous one, giving a[a[...1]] with all the closing
    // brackets at the end. The calls below nest the same way, with an empty argument list in the
    // innermost one.
    for (int i = 0; i < n; i++) preds += "a[";
    preds += "1" + std::string(n, ']');
    std::string calls;
    for (int i = 0; i < n; i++) calls += "f(";
    calls += std::string(n, ')');
    std::string minus = std::string(n, '-') + "1";  // iterative: fine
    // The list holds pointers, which avoids copying strings of several hundred thousand bytes.
    for (const std::string *expr : {&parens, &preds, &calls}) {
        xmlXPathContextPtr ctxt = xmlXPathNewContext(nullptr);
        ErrorLog log;
        log.attach(ctxt);
        EXPECT_EQ(xmlXPathCtxtCompile(ctxt, X(expr->c_str())), nullptr);
        // The limit is hit deep inside the recursion, yet only one error may be logged: the outer
        // levels have to unwind without reporting their own missing bracket.
        ASSERT_EQ(log.codes.size(), 1u);
        EXPECT_EQ(log.codes[0], 1207);
        xmlXPathFreeContext(ctxt);
    }
    xmlXPathCompExprPtr comp = xmlXPathCompile(X(minus.c_str()));
    EXPECT_NE(comp, nullptr);
    xmlXPathFreeCompExpr(comp);

    // Nesting well above real use still compiles.
    std::string fine = std::string(200, '(') + "1" + std::string(200, ')');
    comp = xmlXPathCompile(X(fine.c_str()));
    EXPECT_NE(comp, nullptr);
    xmlXPathFreeCompExpr(comp);

    // A long flat chain builds a deep step tree: refused past the limit.
    std::string sum = "1";
    // Addition is left-associative, so each "+1" wraps the whole sum so far as its left operand.
    // The parser reads the chain in a loop, but the resulting tree is about 100,000 levels deep,
    // and code that walks it recursively would need that much stack.
    for (int i = 0; i < n; i++) sum += "+1";
    {
        GlobalErrors errors;
        EXPECT_EQ(xmlXPathCompile(X(sum.c_str())), nullptr);
        ASSERT_EQ(errors.log.codes.size(), 1u);
        EXPECT_EQ(errors.log.codes[0], 1207);
    }
    std::string shortSum = "1";
    // With 1000 additions the tree stays within the limit, which keeps the refusal above from
    // being tightened until ordinary long sums fail.
    for (int i = 0; i < 1000; i++) shortSum += "+1";
    comp = xmlXPathCompile(X(shortSum.c_str()));
    EXPECT_NE(comp, nullptr);
    xmlXPathFreeCompExpr(comp);
}

// The three functions run the operation, judge a result under a failed allocation and release a
// result. Unlike the next test, this one accepts an expression as well as null, so losing an
// allocation on this path does not have to fail the whole compilation.
TEST(XPathCompile, AllocationFailuresOnTheStreamingPath) {
    orvex::test::SweepAllocationFailures(
        [] { return xmlXPathCompile(X("a/b//c | d")); },
        [](xmlXPathCompExprPtr comp) { return comp == nullptr || comp->stepCount >= 0; },
        [](xmlXPathCompExprPtr comp) { xmlXPathFreeCompExpr(comp); });
}

TEST(XPathCompile, AllocationFailures) {
    // Without a dictionary the expression has to allocate and free its own name strings; with one
    // they belong to the dictionary. The cleanup after a failure differs, so both are swept.
    for (bool withDict : {false, true}) {
        xmlXPathContextPtr ctxt = xmlXPathNewContext(nullptr);
        if (withDict) ctxt->dict = xmlDictCreate();
        ErrorLog log;
        log.attach(ctxt);
        // The expression mixes a union, a rewritten // step, nested predicates, calls, a prefixed
        // name, a variable, literals and a unary minus, so that failures strike while many kinds
        // of step are being built.
        const xmlChar *expr = X("//a[@b='c' and position() < 3]/text() | $v/p:x[1] - -f(1, .5)");
        // One compilation first, so that the dictionary already holds the
        // names and the runs below allocate nothing that outlives them.
        xmlXPathFreeCompExpr(xmlXPathCtxtCompile(ctxt, expr));
        orvex::test::SweepAllocationFailures(
            [ctxt, expr] {
                xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctxt, expr);
                // A failed run leaves allocated error text in the context's lastError, which
                // freeing the expression would not release. Clearing it here keeps that memory
                // from outliving the run.
                xmlResetError(&ctxt->lastError);
                return comp;
            },
            [](xmlXPathCompExprPtr comp) { return comp == nullptr; },
            [](xmlXPathCompExprPtr comp) { xmlXPathFreeCompExpr(comp); });
        // The dictionary is released only after the sweep, because every compilation in it takes
        // its names from there.
        if (withDict) xmlDictFree(ctxt->dict);
        xmlXPathFreeContext(ctxt);
    }
}

}  // namespace
