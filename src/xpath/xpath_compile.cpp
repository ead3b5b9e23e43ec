// The XPath compiler: a recursive-descent parser over the UTF-8 text that
// emits steps into a compiled expression as it recognises constructs, the
// error table and reporting routine, the //name rewrite and the dump.
//
// Steps form a tree whose children always precede their parent in the
// array, so one forward pass can measure the tree. Parsing nests at most
// kMaxParseDepth expressions deep and the finished tree is at most
// kMaxStepDepth deep; beyond either the text is refused as a syntax error,
// so neither the parser nor the walks over steps can exhaust the stack.
#include "xpath_internal.h"

#include <cstdio>
#include <cstring>

#include <orvex/chvalid.h>
#include <orvex/globals.h>
#include <orvex/pattern.h>
#include <orvex/xmlmemory.h>

using namespace orvex::xpath;

namespace {

// Indexed by error code in xmlXPathErr, so the entries must stay in the order of the codes. Each
// text ends in a newline because it is passed on unchanged.
const char *const kErrorMessages[] = {
    "Ok\n",
    "Number encoding\n",
    "Unfinished literal\n",
    "Start of literal\n",
    "Expected $ for variable reference\n",
    "Undefined variable\n",
    "Invalid predicate\n",
    "Invalid expression\n",
    "Missing closing curly brace\n",
    "Unregistered function\n",
    "Invalid operand\n",
    "Invalid type\n",
    "Invalid number of arguments\n",
    "Invalid context size\n",
    "Invalid context position\n",
    "Memory allocation error\n",
    "Syntax error\n",
    "Resource error\n",
    "Sub resource error\n",
    "Undefined namespace prefix\n",
    "Encoding error\n",
    "Char out of XML range\n",
    "Invalid or incomplete context\n",
    "?? Unknown error ??\n",
};
// Upper bound for indexing kErrorMessages. xmlXPathErr turns a code outside 0 to kLastError into
// this one, so a new code needs both a message and a matching bound.
constexpr int kLastError = XML_XPATH_ERR_UNKNOWN;

// ---- names over UTF-8 ----

// Decodes one UTF-8 sequence at s; 0 with length 0 at the end or on a
// malformed sequence.
unsigned decodeUtf8(const xmlChar *s, int *len) {
    unsigned c = s[0];
    if (c < 0x80) {
        *len = c == 0 ? 0 : 1;
        return c;
    }
    // The lead byte gives the sequence length. 0x80 to 0xBF is a continuation byte and cannot
    // start a character, so it gets n = 0 and counts as malformed.
    int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0) {
        *len = 0;
        return 0;
    }
    // The shift keeps just the payload bits of the lead byte: n = 2 gives mask 0x1F, n = 3 gives
    // 0x0F, n = 4 gives 0x07. For C3 A9 this yields 3, then 3 << 6 | 0x29 = 0xE9.
    unsigned v = c & (0x7F >> n);
    for (int i = 1; i < n; i++) {
        // The terminating zero also fails this test, so a sequence cut off by the end of the
        // string stops here and nothing past the terminator is read.
        if ((s[i] & 0xC0) != 0x80) {
            *len = 0;
            return 0;
        }
        v = (v << 6) | (s[i] & 0x3F);
    }
    *len = n;
    return v;
}

bool isLetter(unsigned c) { return xmlIsBaseCharQ(c) || xmlIsIdeographicQ(c); }

// The colon flag separates Name from NCName: with it set, "a:b" scans as one name; without it the
// scan stops before the colon and the caller handles the prefix.
bool isNameStart(unsigned c, bool colon) {
    return isLetter(c) || c == '_' || (colon && c == ':');
}

// '-' and '.' are allowed inside a name though not at its start. As a result "a-b" is one element
// name, and a subtraction of two names needs a blank before the minus.
bool isNameChar(unsigned c, bool colon) {
    return isLetter(c) || xmlIsDigitQ(c) || c == '.' || c == '-' || c == '_' ||
           xmlIsCombiningQ(c) || xmlIsExtenderQ(c) || (colon && c == ':');
}

// Length in bytes of the Name (colon true) or NCName at s; 0 when none.
size_t scanName(const xmlChar *s, bool colon) {
    int len;
    unsigned c = decodeUtf8(s, &len);
    if (len == 0 || !isNameStart(c, colon)) return 0;
    size_t n = static_cast<size_t>(len);
    for (;;) {
        // A zero length covers both the end of the text and a malformed sequence, so bad UTF-8
        // simply ends the name. For "a:b" the result is 3 with colon true and 1 with colon false.
        c = decodeUtf8(s + n, &len);
        if (len == 0 || !isNameChar(c, colon)) return n;
        n += static_cast<size_t>(len);
    }
}

bool isBlank(xmlChar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(xmlChar c) { return c >= '0' && c <= '9'; }

struct AxisName {
    const char *name;
    xmlXPathAxis axis;
};

constexpr AxisName kAxes[] = {
    {"ancestor", XML_XPATH_AXIS_ANCESTOR},
    {"ancestor-or-self", XML_XPATH_AXIS_ANCESTOR_OR_SELF},
    {"attribute", XML_XPATH_AXIS_ATTRIBUTE},
    {"child", XML_XPATH_AXIS_CHILD},
    {"descendant", XML_XPATH_AXIS_DESCENDANT},
    {"descendant-or-self", XML_XPATH_AXIS_DESCENDANT_OR_SELF},
    {"following", XML_XPATH_AXIS_FOLLOWING},
    {"following-sibling", XML_XPATH_AXIS_FOLLOWING_SIBLING},
    {"namespace", XML_XPATH_AXIS_NAMESPACE},
    {"parent", XML_XPATH_AXIS_PARENT},
    {"preceding", XML_XPATH_AXIS_PRECEDING},
    {"preceding-sibling", XML_XPATH_AXIS_PRECEDING_SIBLING},
    {"self", XML_XPATH_AXIS_SELF},
};

// Returns 0 for a name that is no axis; compileStep relies on 0 not being a valid axis value.
int axisFromName(const xmlChar *name) {
    for (const AxisName &a : kAxes)
        if (xmlStrEqual(name, BAD_CAST a.name)) return a.axis;
    return 0;
}

struct NodeTypeName {
    const char *name;
    int type;
};

// Shared by compileNodeTest and isNodeTypeName, so the choice between path and function call
// agrees with what a step accepts. Type 0 for node() stands for no restriction on the node type,
// and is also what a step with a plain name test stores.
constexpr NodeTypeName kNodeTypes[] = {
    {"comment", XML_COMMENT_NODE},
    {"node", 0},
    {"processing-instruction", XML_PROCESSING_INSTRUCTION_NODE},
    {"text", XML_TEXT_NODE},
};

// ---- the compiler ----

struct Compiler {
    // Holds the state shared by the compile functions: the cursor, the error code and the
    // expression being built. It is borrowed; Compiler frees nothing.
    xmlXPathParserContextPtr p;
    // Number of compileExpr calls currently open, checked there against kMaxParseDepth.
    int depth;

    xmlChar cur() const { return *p->cur; }
    // Looks n bytes ahead without passing the terminator: if the text ends before that, the answer
    // is 0. Multi-character tests such as "div" can therefore be made near the end of the text.
    xmlChar next(int n) const {
        for (int i = 0; i < n; i++)
            if (p->cur[i] == 0) return 0;
        return p->cur[n];
    }
    // Moves blindly, so callers must already have seen that the n bytes exist.
    void skip(int n) { p->cur += n; }
    void skipBlanks() {
        while (isBlank(*p->cur)) p->cur++;
    }
    // The error code is sticky: compile functions return void and their callers test this after
    // each call. Once it is set, last() may refer to a half-built construct and must not be used
    // as an operand.
    bool failed() const { return p->error != 0; }
    // Reports at the current cursor position, so whether a character is skipped before or after
    // the call decides the offset the user sees.
    void fail(int code) { xmlXPathErr(p, code); }
    xmlXPathCompExprPtr comp() const { return p->comp; }
    // Index of the step added most recently, which serves as the result of the construct just
    // compiled. It moves with every addStep, so an operand needed later has to be saved before the
    // next one is compiled.
    int last() const { return p->comp->last; }
};

// The ops whose value4 and value5 are name strings. With a dictionary those strings belong to it;
// without one they are heap copies owned by the step.
bool ownsNames(xmlXPathOp op) {
    return op == XML_XPATH_OP_COLLECT || op == XML_XPATH_OP_VARIABLE ||
           op == XML_XPATH_OP_FUNCTION;
}

// Must follow the same ownership rule as addStep. It is used both for a step that could not be
// stored and for every stored step when the expression is freed.
void freeStepPayload(xmlXPathCompExprPtr comp, xmlXPathOp op, void *v4, void *v5) {
    if (op == XML_XPATH_OP_VALUE) {
        xmlXPathFreeObject(static_cast<xmlXPathObjectPtr>(v4));
        return;
    }
    // Dictionary strings are shared and are released with the dictionary reference; freeing one
    // here would corrupt it.
    if (comp->dict != nullptr && ownsNames(op)) return;
    xmlFree(v4);
    xmlFree(v5);
}

// Appends a step and returns its index; the step takes v4 and v5 (names
// or a constant). On failure they are released, the error is set and -1
// returned.
int addStep(Compiler &c, int ch1, int ch2, xmlXPathOp op, int value, int value2, int value3,
            void *v4, void *v5) {
    xmlXPathCompExprPtr comp = c.comp();
    if (comp->dict != nullptr && ownsNames(op)) {
        // Names move into the dictionary; the parsed copies go.
        const xmlChar *n4 = nullptr, *n5 = nullptr;
        bool ok = true;
        if (v4 != nullptr) ok = (n4 = xmlDictLookup(comp->dict, static_cast<xmlChar *>(v4), -1));
        if (ok && v5 != nullptr)
            ok = (n5 = xmlDictLookup(comp->dict, static_cast<xmlChar *>(v5), -1));
        // The parsed copies are freed whether or not the lookup succeeded, so the caller has given
        // up both pointers on every path out of this function.
        xmlFree(v4);
        xmlFree(v5);
        if (!ok) {
            memoryError(c.p->context, "adding step\n");
            // The error is set directly because memoryError receives only the evaluation context,
            // not the parser context. Going through fail() would report a second error on top of
            // the first.
            c.p->error = XML_XPATH_ERR_MEMORY;
            return -1;
        }
        v4 = const_cast<xmlChar *>(n4);
        v5 = const_cast<xmlChar *>(n5);
    }
    if (comp->stepCount >= comp->stepMax) {
        // The capacity starts at 10 and doubles, so this test stops growth once it has reached
        // 20971520 entries. It also keeps the doubled int far from overflow.
        if (comp->stepMax > (1 << 24)) {
            freeStepPayload(comp, op, v4, v5);
            memoryError(c.p->context, "adding step\n");
            c.p->error = XML_XPATH_ERR_MEMORY;
            return -1;
        }
        // The result goes to a separate variable because a failed realloc leaves the old block
        // valid; comp->steps must still point to it so that the steps already stored can be freed.
        void *grown = xmlRealloc(comp->steps,
                                 sizeof(xmlXPathStepOp) * 2 * static_cast<size_t>(comp->stepMax));
        if (grown == nullptr) {
            freeStepPayload(comp, op, v4, v5);
            memoryError(c.p->context, "adding step\n");
            c.p->error = XML_XPATH_ERR_MEMORY;
            return -1;
        }
        comp->steps = static_cast<xmlXPathStepOp *>(grown);
        comp->stepMax *= 2;
    }
    int index = comp->stepCount++;
    // This reference holds only until the next growth, which may move the array. That is why steps
    // name their children by index and why no step pointer should be kept across an addStep call.
    xmlXPathStepOp &s = comp->steps[index];
    s.op = op;
    s.child1 = ch1;
    s.child2 = ch2;
    s.value = value;
    s.value2 = value2;
    s.value3 = value3;
    s.value4 = v4;
    s.value5 = v5;
    s.cache = nullptr;
    s.cacheURI = nullptr;
    s.rewriteType = 0;
    // Making the new step the current result is what links constructs together: the next step in a
    // path takes last as its input.
    comp->last = index;
    return index;
}

int addLeaf(Compiler &c, xmlXPathOp op) {
    return addStep(c, -1, -1, op, 0, 0, 0, nullptr, nullptr);
}

// The step that "//" stands for: descendant-or-self::node() applied to the current result. A step
// compiled after it uses it as input, so a//b becomes a, this step, then child::b.
int addDescendantOrSelf(Compiler &c) {
    return addStep(c, c.last(), -1, XML_XPATH_OP_COLLECT, XML_XPATH_AXIS_DESCENDANT_OR_SELF,
                   XML_XPATH_TEST_TYPE, 0, nullptr, nullptr);
}

xmlChar *takeName(Compiler &c, bool colon) {
    size_t n = scanName(c.p->cur, colon);
    // Having no name here is not an error yet. The callers choose: some report a missing name with
    // their own code, others go on to try '@' or '*'.
    if (n == 0) return nullptr;
    // xmlStrndup and skip take an int, so a longer name has to be refused before the conversion.
    if (n > 0x7FFFFFFF) {
        c.fail(XML_XPATH_ERR_EXPR);
        return nullptr;
    }
    xmlChar *name = xmlStrndup(c.p->cur, static_cast<int>(n));
    if (name == nullptr) {
        memoryError(c.p->context, nullptr);
        c.p->error = XML_XPATH_ERR_MEMORY;
        return nullptr;
    }
    c.skip(static_cast<int>(n));
    return name;
}

// QName: NCName, optionally ':' and a second NCName; the first becomes the
// prefix then.
xmlChar *takeQName(Compiler &c, xmlChar **prefix) {
    *prefix = nullptr;
    xmlChar *name = takeName(c, false);
    if (name == nullptr) return nullptr;
    // The colon is consumed only when a second NCName follows. For "a::b" or "a:*" the function
    // returns "a" and leaves the cursor on the colon.
    if (c.cur() == ':' && scanName(c.p->cur + 1, false) > 0) {
        c.skip(1);
        xmlChar *local = takeName(c, false);
        if (local == nullptr) {
            xmlFree(name);
            return nullptr;
        }
        *prefix = name;
        return local;
    }
    return name;
}

void compileExpr(Compiler &c, bool sort);
void compileRelativeLocationPath(Compiler &c);

// A quoted literal; nullptr with the error set when malformed.
xmlChar *takeLiteral(Compiler &c) {
    xmlChar quote = c.cur();
    if (quote != '"' && quote != '\'') {
        c.fail(XML_XPATH_ERR_START_LITERAL);
        return nullptr;
    }
    c.skip(1);
    const xmlChar *start = c.p->cur;
    // xmlChar is unsigned, so the bytes of multi-byte characters pass the 0x20 test. The loop
    // stops at the quote, at a control character other than tab or line end, or at the terminator;
    // only the first is a finished literal. There are no escapes, so a literal cannot contain its
    // own quote.
    while (c.cur() != quote && (c.cur() >= 0x20 || c.cur() == '\t' || c.cur() == '\n' ||
                                c.cur() == '\r'))
        c.skip(1);
    if (c.cur() != quote) {
        c.fail(XML_XPATH_ERR_UNFINISHED_LITERAL);
        return nullptr;
    }
    // Measured before the closing quote is skipped, so the quote is left out. An empty literal
    // gives length 0.
    ptrdiff_t len = c.p->cur - start;
    c.skip(1);
    if (len > 0x7FFFFFFF) {
        c.fail(XML_XPATH_ERR_EXPR);
        return nullptr;
    }
    xmlChar *text = xmlStrndup(start, static_cast<int>(len));
    if (text == nullptr) {
        memoryError(c.p->context, nullptr);
        c.p->error = XML_XPATH_ERR_MEMORY;
    }
    return text;
}

void compileLiteral(Compiler &c) {
    xmlChar *text = takeLiteral(c);
    if (text == nullptr) return;
    xmlXPathObjectPtr obj = cacheWrapString(c.p->context, text);
    if (obj == nullptr) {
        c.p->error = XML_XPATH_ERR_MEMORY;
        return;
    }
    // The result of addStep is not needed: on failure it has released the object and set the
    // error, which the caller tests.
    addStep(c, -1, -1, XML_XPATH_OP_VALUE, XML_XPATH_TYPE_STRING, 0, 0, obj, nullptr);
}

void compileNumber(Compiler &c) {
    const xmlChar *start = c.p->cur;
    bool digits = false;
    while (isDigit(c.cur())) {
        digits = true;
        c.skip(1);
    }
    if (c.cur() == '.') {
        // A lone '.' is refused, while ".5" and "5." are both accepted: digits are required on at
        // least one side of the point.
        if (!digits && !isDigit(c.next(1))) {
            c.fail(XML_XPATH_ERR_NUMBER);
            return;
        }
        c.skip(1);
        while (isDigit(c.cur())) c.skip(1);
    }
    if (c.cur() == 'e' || c.cur() == 'E') {
        c.skip(1);
        if (c.cur() == '+' || c.cur() == '-') c.skip(1);
        while (isDigit(c.cur())) c.skip(1);
    }
    // The literal is converted to the nearest double, so 0.3 here equals
    // the string '0.3' converted by number().
    double value = decimalToDouble(reinterpret_cast<const char *>(start),
                                   reinterpret_cast<const char *>(c.p->cur));
    xmlXPathObjectPtr obj = cacheNewFloat(c.p->context, value);
    if (obj == nullptr) {
        c.p->error = XML_XPATH_ERR_MEMORY;
        return;
    }
    addStep(c, -1, -1, XML_XPATH_OP_VALUE, XML_XPATH_TYPE_NUMBER, 0, 0, obj, nullptr);
}

void compileVariableReference(Compiler &c) {
    c.skipBlanks();
    if (c.cur() != '$') {
        c.fail(XML_XPATH_ERR_VARIABLE_REF);
        return;
    }
    c.skip(1);
    xmlChar *prefix;
    xmlChar *name = takeQName(c, &prefix);
    // A failed copy returns nullptr just as a missing name does, so the error has to be tested
    // first; otherwise a memory error would be overwritten by a syntax error.
    if (c.failed()) return;
    if (name == nullptr) {
        c.fail(XML_XPATH_ERR_VARIABLE_REF);
        return;
    }
    // With this flag the reference is refused while compiling, before any step exists. The names
    // have not been handed to addStep yet, so they are freed here.
    if (c.p->context != nullptr && (c.p->context->flags & XML_XPATH_FLAG_NO_VARIABLES)) {
        xmlFree(name);
        xmlFree(prefix);
        c.fail(XML_XPATH_ERR_UNDEF_VARIABLE);
        return;
    }
    addStep(c, -1, -1, XML_XPATH_OP_VARIABLE, 0, 0, 0, name, prefix);
    c.skipBlanks();
}

// The arguments form a chain of ARG steps, each linking to the previous one through child1 and to
// its own expression through child2. concat('a','b') gives 0 VALUE, 1 ARG(-1,0), 2 VALUE, 3
// ARG(1,2) and 4 FUNCTION(3,-1) with value 2.
void compileFunctionCall(Compiler &c) {
    xmlChar *prefix;
    xmlChar *name = takeQName(c, &prefix);
    if (c.failed()) return;
    if (name == nullptr) {
        c.fail(XML_XPATH_ERR_EXPR);
        return;
    }
    // For exits before the FUNCTION step takes over the names. It must not be called after that
    // final addStep, which owns them even when it fails.
    auto drop = [&] {
        xmlFree(name);
        xmlFree(prefix);
    };
    c.skipBlanks();
    if (c.cur() != '(') {
        drop();
        c.fail(XML_XPATH_ERR_EXPR);
        return;
    }
    c.skip(1);
    c.skipBlanks();
    // count() only counts, so its argument need not be put in order.
    bool sort = prefix != nullptr || !xmlStrEqual(name, BAD_CAST "count");
    int args = 0;
    int lastArg = -1;
    if (c.cur() != ')') {
        for (;;) {
            compileExpr(c, sort);
            if (c.failed()) {
                drop();
                return;
            }
            // compileExpr has left the argument's result in last(), while lastArg still holds the
            // previous ARG, or -1 for the first argument.
            lastArg = addStep(c, lastArg, c.last(), XML_XPATH_OP_ARG, 0, 0, 0, nullptr, nullptr);
            if (lastArg < 0) {
                drop();
                return;
            }
            args++;
            if (c.cur() == ')') break;
            if (c.cur() != ',') {
                drop();
                c.fail(XML_XPATH_ERR_EXPR);
                return;
            }
            c.skip(1);
            c.skipBlanks();
        }
    }
    // Both ways of getting here, an empty list and the break above, leave the cursor on ')'.
    c.skip(1);
    addStep(c, lastArg, -1, XML_XPATH_OP_FUNCTION, args, 0, 0, name, prefix);
    c.skipBlanks();
}

void compilePrimaryExpr(Compiler &c) {
    c.skipBlanks();
    xmlChar ch = c.cur();
    if (ch == '$') {
        compileVariableReference(c);
    } else if (ch == '(') {
        c.skip(1);
        c.skipBlanks();
        // Parentheses leave no step of their own. Their content is compiled with sorting on, so a
        // node set inside ends in a SORT step before any predicate outside applies to it.
        compileExpr(c, true);
        if (c.failed()) return;
        if (c.cur() != ')') {
            c.fail(XML_XPATH_ERR_EXPR);
            return;
        }
        c.skip(1);
        c.skipBlanks();
    } else if (isDigit(ch) || (ch == '.' && isDigit(c.next(1)))) {
        compileNumber(c);
    } else if (ch == '\'' || ch == '"') {
        compileLiteral(c);
    } else {
        // Whatever is left must be a function call; when no name follows, compileFunctionCall
        // reports the error.
        compileFunctionCall(c);
    }
    c.skipBlanks();
}

// Each predicate wraps the result so far in a FILTER step, so the predicates apply to the whole
// set. (a)[1] gives 0 NODE, 1 COLLECT, 2 SORT, 3 VALUE and 4 FILTER(2,3). In a[1] the predicate
// instead hangs off the COLLECT step.
void compileFilterExpr(Compiler &c) {
    compilePrimaryExpr(c);
    if (c.failed()) return;
    c.skipBlanks();
    while (c.cur() == '[') {
        // Saved now because compiling the predicate moves last().
        int filtered = c.last();
        c.skip(1);
        c.skipBlanks();
        compileExpr(c, true);
        if (c.failed()) return;
        if (c.cur() != ']') {
            c.fail(XML_XPATH_ERR_INVALID_PREDICATE);
            return;
        }
        c.skip(1);
        if (addStep(c, filtered, c.last(), XML_XPATH_OP_FILTER, 0, 0, 0, nullptr, nullptr) < 0)
            return;
        c.skipBlanks();
    }
}

// NodeTest. name is an NCName the step already read, or nullptr. Returns
// the name to keep in the step (the caller owns it) with test, type and
// prefix set; test stays 0 on failure.
xmlChar *compileNodeTest(Compiler &c, int *test, int *type, xmlChar **prefix, xmlChar *name) {
    *test = 0;
    *type = 0;
    *prefix = nullptr;
    // A name already read rules out the wildcard: in "a*2" the '*' after the name is a
    // multiplication and must stay unread.
    if (name == nullptr && c.cur() == '*') {
        c.skip(1);
        *test = XML_XPATH_TEST_ALL;
        return nullptr;
    }
    if (name == nullptr) {
        name = takeName(c, false);
        if (c.failed()) return nullptr;
        if (name == nullptr) {
            c.fail(XML_XPATH_ERR_EXPR);
            return nullptr;
        }
    }
    // Noted before the blanks go because a QName may not contain any: "p:a" is a prefixed name,
    // while in "p :a" the test ends at "p" and the colon is left for the callers to reject.
    bool blankFollows = isBlank(c.cur());
    c.skipBlanks();
    if (c.cur() == '(') {
        c.skip(1);
        const NodeTypeName *found = nullptr;
        for (const NodeTypeName &t : kNodeTypes)
            if (xmlStrEqual(name, BAD_CAST t.name)) found = &t;
        // The name of the node type is no longer needed once it has been looked up. From here name
        // is either nullptr or the target literal of processing-instruction('x'), which the step
        // keeps.
        xmlFree(name);
        name = nullptr;
        if (found == nullptr) {
            c.fail(XML_XPATH_ERR_EXPR);
            return nullptr;
        }
        *type = found->type;
        int kind = XML_XPATH_TEST_TYPE;
        c.skipBlanks();
        // Only processing-instruction() accepts an argument, and it is optional; for the other
        // types anything but ')' is an error below.
        if (found->type == XML_PROCESSING_INSTRUCTION_NODE && c.cur() != ')') {
            name = takeLiteral(c);
            if (c.failed()) return nullptr;
            kind = XML_XPATH_TEST_PI;
            c.skipBlanks();
        }
        if (c.cur() != ')') {
            xmlFree(name);
            c.fail(XML_XPATH_ERR_UNCLOSED);
            return nullptr;
        }
        c.skip(1);
        *test = kind;
        return name;
    }
    *test = XML_XPATH_TEST_NAME;
    // The name read first turns out to be the prefix. "p:*" then gives TEST_ALL with prefix p and
    // no name, and "p:a" gives TEST_NAME with both.
    if (!blankFollows && c.cur() == ':') {
        c.skip(1);
        *prefix = name;
        if (c.cur() == '*') {
            c.skip(1);
            *test = XML_XPATH_TEST_ALL;
            return nullptr;
        }
        name = takeName(c, false);
        if (c.failed() || name == nullptr) {
            // The prefix is cleared as well as freed because compileStep frees the prefix it gets
            // back when the test fails.
            xmlFree(*prefix);
            *prefix = nullptr;
            *test = 0;
            if (!c.failed()) c.fail(XML_XPATH_ERR_EXPR);
            return nullptr;
        }
    }
    return name;
}

// Location-step predicates: returns the last PREDICATE step, or -1.
int compileStepPredicates(Compiler &c) {
    int previous = -1;
    c.skipBlanks();
    while (c.cur() == '[') {
        c.skip(1);
        c.skipBlanks();
        // Compiled without a final SORT, unlike the predicates in compileFilterExpr.
        compileExpr(c, false);
        if (c.failed()) return -1;
        if (c.cur() != ']') {
            c.fail(XML_XPATH_ERR_INVALID_PREDICATE);
            return -1;
        }
        c.skip(1);
        // The predicates are chained through child1 in source order. a[1][2] gives 0 NODE, 1
        // VALUE, 2 PREDICATE(-1,1), 3 VALUE, 4 PREDICATE(2,3) and 5 COLLECT(0,4).
        previous =
            addStep(c, previous, c.last(), XML_XPATH_OP_PREDICATE, 0, 0, 0, nullptr, nullptr);
        if (previous < 0) return -1;
        c.skipBlanks();
    }
    // -1 means there were no predicates, but the failure exits return it too, so the caller must
    // test failed() before using it as child2.
    return previous;
}

// Compiles one location step with last() as its input, so something must already have set the
// starting point: the ROOT or NODE leaf from compilePathExpr, a filter result or the previous
// step.
void compileStep(Compiler &c) {
    c.skipBlanks();
    if (c.cur() == '.' && c.next(1) == '.') {
        c.skip(2);
        c.skipBlanks();
        addStep(c, c.last(), -1, XML_XPATH_OP_COLLECT, XML_XPATH_AXIS_PARENT, XML_XPATH_TEST_TYPE,
                0, nullptr, nullptr);
        return;
    }
    // A self step changes nothing, so none is emitted: "./a" compiles like "a", and for "." alone
    // the NODE leaf is the result.
    if (c.cur() == '.') {
        c.skip(1);
        c.skipBlanks();
        return;
    }
    xmlChar *name = nullptr;
    // The input has to be saved before the predicates are compiled, since their steps move last().
    int input = c.last();
    // In this mode the name is read early to recognise range-to. If it is another name it stays in
    // the variable and the code below must not read a second one.
    if (c.p->xptr && c.cur() != '*') {
        name = takeName(c, false);
        if (c.failed()) return;
        if (name != nullptr && xmlStrEqual(name, BAD_CAST "range-to")) {
            xmlFree(name);
            c.skipBlanks();
            if (c.cur() != '(') {
                c.fail(XML_XPATH_ERR_EXPR);
                return;
            }
            c.skip(1);
            c.skipBlanks();
            compileExpr(c, true);
            if (c.failed()) return;
            c.skipBlanks();
            if (c.cur() != ')') {
                c.fail(XML_XPATH_ERR_EXPR);
                return;
            }
            c.skip(1);
            int target = c.last();
            c.comp()->last = -1;
            compileStepPredicates(c);
            if (c.failed()) return;
            addStep(c, input, target, XML_XPATH_OP_RANGETO, 0, 0, 0, nullptr, nullptr);
            return;
        }
    }
    int axis;
    if (c.cur() == '*' && name == nullptr) {
        axis = XML_XPATH_AXIS_CHILD;
    } else {
        if (name == nullptr) {
            name = takeName(c, false);
            if (c.failed()) return;
        }
        if (name != nullptr) {
            axis = axisFromName(name);
            if (axis != 0) {
                // An axis name counts as an axis only before '::', with blanks allowed between
                // them. "child::a" takes the axis; "child" alone or "child/a" is an element of
                // that name, kept for the node test.
                c.skipBlanks();
                if (c.cur() == ':' && c.next(1) == ':') {
                    c.skip(2);
                    xmlFree(name);
                    // Cleared so that compileNodeTest reads the real test after the '::' and does
                    // not take the axis name for it.
                    name = nullptr;
                } else {
                    axis = XML_XPATH_AXIS_CHILD;  // an element named like an axis
                }
            } else {
                axis = XML_XPATH_AXIS_CHILD;
            }
        } else if (c.cur() == '@') {
            c.skip(1);
            axis = XML_XPATH_AXIS_ATTRIBUTE;
        } else {
            axis = XML_XPATH_AXIS_CHILD;
        }
    }
    c.skipBlanks();
    int test, type;
    xmlChar *prefix;
    name = compileNodeTest(c, &test, &type, &prefix, name);
    if (test == 0 || c.failed()) {
        xmlFree(name);
        xmlFree(prefix);
        return;
    }
    xmlXPathContextPtr ctxt = c.p->context;
    // With this flag an unbound prefix is refused at compile time. Without it, or without a
    // context, the prefix goes into the step unchecked.
    if (prefix != nullptr && ctxt != nullptr && (ctxt->flags & XML_XPATH_FLAG_CHECK_PREFIXES) &&
        xmlXPathNsLookup(ctxt, prefix) == nullptr) {
        xmlFree(name);
        xmlFree(prefix);
        c.fail(XML_XPATH_ERR_UNDEF_PREFIX);
        return;
    }
    int predicates = compileStepPredicates(c);
    if (c.failed()) {
        xmlFree(name);
        xmlFree(prefix);
        return;
    }
    // In the COLLECT step child1 is the input and child2 the predicate chain, or -1; value, value2
    // and value3 hold the axis, the test and the node type. The step takes name and prefix, so
    // they must not be freed after this call.
    addStep(c, input, predicates, XML_XPATH_OP_COLLECT, axis, test, type, name, prefix);
}

void compileRelativeLocationPath(Compiler &c) {
    c.skipBlanks();
    // A leading slash occurs when compilePathExpr continues a filter expression such as $x/a. It
    // separates the steps and does not restart at the root, because the input stays the result
    // already in last().
    if (c.cur() == '/' && c.next(1) == '/') {
        c.skip(2);
        c.skipBlanks();
        if (addDescendantOrSelf(c) < 0) return;
    } else if (c.cur() == '/') {
        c.skip(1);
        c.skipBlanks();
    }
    compileStep(c);
    if (c.failed()) return;
    c.skipBlanks();
    // Iterating here keeps long paths off the call stack: each round adds a step whose input is
    // the previous one, so a path of any length uses the same parsing depth.
    while (c.cur() == '/') {
        if (c.next(1) == '/') {
            c.skip(2);
            c.skipBlanks();
            if (addDescendantOrSelf(c) < 0) return;
        } else {
            c.skip(1);
            c.skipBlanks();
        }
        compileStep(c);
        if (c.failed()) return;
        c.skipBlanks();
    }
}

// Whether a step may follow a single '/' at the current position.
bool stepFollows(const Compiler &c) {
    xmlChar ch = c.cur();
    if (ch == '_' || ch == '.' || ch == '@' || ch == '*') return true;
    int len;
    unsigned u = decodeUtf8(c.p->cur, &len);
    return len > 0 && isLetter(u);
}

void compileLocationPath(Compiler &c) {
    c.skipBlanks();
    if (c.cur() != '/') {
        compileRelativeLocationPath(c);
        return;
    }
    while (c.cur() == '/' && !c.failed()) {
        if (c.next(1) == '/') {
            c.skip(2);
            c.skipBlanks();
            if (addDescendantOrSelf(c) < 0) return;
            compileRelativeLocationPath(c);
        } else {
            c.skip(1);
            c.skipBlanks();
            // When no step follows, nothing is added and the result stays the ROOT leaf, which is
            // how "/" selects the document.
            if (c.cur() != 0 && stepFollows(c)) compileRelativeLocationPath(c);
        }
    }
}

// Compares by length because s points into the expression text and is not terminated at the end of
// the name. Without the length test "textual" would match "text".
bool isNodeTypeName(const xmlChar *s, size_t n) {
    for (const NodeTypeName &t : kNodeTypes)
        if (std::strlen(t.name) == n && std::memcmp(s, t.name, n) == 0) return true;
    return false;
}

// Decides by looking ahead, without moving the cursor, whether a location path or a filter
// expression starts here. text() and foo() differ only by name, and a name not followed by '(' is
// always a path.
void compilePathExpr(Compiler &c) {
    c.skipBlanks();
    bool locationPath;
    xmlChar ch = c.cur();
    // The digit test after '.' separates the number ".5" from the paths "." and "..".
    if (ch == '$' || ch == '(' || isDigit(ch) || ch == '\'' || ch == '"' ||
        (ch == '.' && isDigit(c.next(1)))) {
        locationPath = false;
    } else if (ch == '*' || ch == '/' || ch == '@' || ch == '.') {
        locationPath = true;
    } else {
        // Colons are included so that one scan covers prefixed names and axis syntax:
        // "child::text" is taken whole in "child::text()".
        size_t n = scanName(c.p->cur, true);
        if (n == 0) {
            c.fail(XML_XPATH_ERR_EXPR);
            return;
        }
        const xmlChar *name = c.p->cur;
        bool axisSyntax = false;
        for (size_t i = 0; i + 1 < n; i++)
            if (name[i] == ':' && name[i + 1] == ':') axisSyntax = true;
        // An axis settles the matter before the parenthesis is considered; otherwise
        // "child::text()" would be taken for a call of a function with that name.
        if (axisSyntax) {
            locationPath = true;
        } else {
            const xmlChar *after = name + n;
            while (isBlank(*after)) after++;
            if (*after == '(') {
                locationPath = isNodeTypeName(name, n) ||
                               (c.p->xptr && n == 8 && std::memcmp(name, "range-to", 8) == 0);
            } else {
                locationPath = true;
            }
        }
    }
    if (locationPath) {
        // The leaf starts a new input chain. Without it the path would take last() from whatever
        // was compiled before, such as the left operand in "a + b".
        if (addLeaf(c, c.cur() == '/' ? XML_XPATH_OP_ROOT : XML_XPATH_OP_NODE) < 0) return;
        compileLocationPath(c);
    } else {
        compileFilterExpr(c);
        if (c.failed()) return;
        if (c.cur() == '/' && c.next(1) == '/') {
            c.skip(2);
            c.skipBlanks();
            if (addDescendantOrSelf(c) < 0) return;
            if (addStep(c, c.last(), -1, XML_XPATH_OP_RESET, 1, 0, 0, nullptr, nullptr) < 0)
                return;
            compileRelativeLocationPath(c);
        } else if (c.cur() == '/') {
            // The slash is left in place; compileRelativeLocationPath skips it and uses the filter
            // result as the input of its first step.
            compileRelativeLocationPath(c);
        }
    }
    c.skipBlanks();
}

void compileUnionExpr(Compiler &c) {
    compilePathExpr(c);
    if (c.failed()) return;
    c.skipBlanks();
    while (c.cur() == '|') {
        // Read before the leaf is added, since adding it moves last().
        int left = c.last();
        if (addLeaf(c, XML_XPATH_OP_NODE) < 0) return;
        c.skip(1);
        c.skipBlanks();
        compilePathExpr(c);
        if (c.failed()) return;
        if (addStep(c, left, c.last(), XML_XPATH_OP_UNION, 0, 0, 0, nullptr, nullptr) < 0) return;
        c.skipBlanks();
    }
}

// The signs are counted in a loop, so a long run of them needs no recursion. The union is compiled
// below this level, so -a|b negates the whole of a|b.
void compileUnaryExpr(Compiler &c) {
    c.skipBlanks();
    int signs = 0;
    while (c.cur() == '-') {
        signs++;
        c.skip(1);
        c.skipBlanks();
    }
    compileUnionExpr(c);
    if (c.failed()) return;
    // PLUS serves four uses by value: 0 subtract, 1 add, 2 negate, 3 an even number of signs.
    // "--x" still gets a step with value 3, so it does not compile to the same tree as "x".
    if (signs > 0)
        addStep(c, c.last(), -1, XML_XPATH_OP_PLUS, signs % 2 ? 2 : 3, 0, 0, nullptr, nullptr);
}

void compileMultiplicativeExpr(Compiler &c) {
    compileUnaryExpr(c);
    if (c.failed()) return;
    c.skipBlanks();
    for (;;) {
        int kind;
        // An operand has just been completed, so '*' can only be multiplication here. Where an
        // operand is due, compilePathExpr sees it first and treats it as a wildcard.
        if (c.cur() == '*') {
            kind = 0;
            c.skip(1);
        } else if (c.cur() == 'd' && c.next(1) == 'i' && c.next(2) == 'v') {
            kind = 1;
            c.skip(3);
        } else if (c.cur() == 'm' && c.next(1) == 'o' && c.next(2) == 'd') {
            kind = 2;
            c.skip(3);
        } else {
            return;
        }
        int left = c.last();
        c.skipBlanks();
        compileUnaryExpr(c);
        if (c.failed()) return;
        if (addStep(c, left, c.last(), XML_XPATH_OP_MULT, kind, 0, 0, nullptr, nullptr) < 0)
            return;
        c.skipBlanks();
    }
}

// The loop makes the operators group to the left. 8 - 3 - 2 gives 0 VALUE, 1 VALUE, 2 PLUS(0,1), 3
// VALUE and 4 PLUS(2,3), that is (8 - 3) - 2.
void compileAdditiveExpr(Compiler &c) {
    compileMultiplicativeExpr(c);
    if (c.failed()) return;
    c.skipBlanks();
    while (c.cur() == '+' || c.cur() == '-') {
        int plus = c.cur() == '+';
        int left = c.last();
        c.skip(1);
        c.skipBlanks();
        compileMultiplicativeExpr(c);
        if (c.failed()) return;
        if (addStep(c, left, c.last(), XML_XPATH_OP_PLUS, plus, 0, 0, nullptr, nullptr) < 0)
            return;
        c.skipBlanks();
    }
}

void compileRelationalExpr(Compiler &c) {
    compileAdditiveExpr(c);
    if (c.failed()) return;
    c.skipBlanks();
    while (c.cur() == '<' || c.cur() == '>') {
        // Direction and strictness are stored apart: "<" gives less 1 and strict 1, "<=" gives 1
        // and 0, ">=" gives 0 and 0. The operands keep their source order.
        int less = c.cur() == '<';
        int strict = c.next(1) != '=';
        int left = c.last();
        c.skip(strict ? 1 : 2);
        c.skipBlanks();
        compileAdditiveExpr(c);
        if (c.failed()) return;
        if (addStep(c, left, c.last(), XML_XPATH_OP_CMP, less, strict, 0, nullptr, nullptr) < 0)
            return;
        c.skipBlanks();
    }
}

void compileEqualityExpr(Compiler &c) {
    compileRelationalExpr(c);
    if (c.failed()) return;
    c.skipBlanks();
    // A '!' counts only together with '=', since XPath has no unary not; a lone '!' ends the loop
    // and is refused later as unexpected text.
    while (c.cur() == '=' || (c.cur() == '!' && c.next(1) == '=')) {
        int equal = c.cur() == '=';
        int left = c.last();
        c.skip(equal ? 1 : 2);
        c.skipBlanks();
        compileRelationalExpr(c);
        if (c.failed()) return;
        if (addStep(c, left, c.last(), XML_XPATH_OP_EQUAL, equal, 0, 0, nullptr, nullptr) < 0)
            return;
        c.skipBlanks();
    }
}

void compileAndExpr(Compiler &c) {
    compileEqualityExpr(c);
    if (c.failed()) return;
    c.skipBlanks();
    while (c.cur() == 'a' && c.next(1) == 'n' && c.next(2) == 'd') {
        int left = c.last();
        c.skip(3);
        c.skipBlanks();
        compileEqualityExpr(c);
        if (c.failed()) return;
        if (addStep(c, left, c.last(), XML_XPATH_OP_AND, 0, 0, 0, nullptr, nullptr) < 0) return;
        c.skipBlanks();
    }
}

// Lowest precedence level and the entry for every nested expression: parentheses, predicates,
// function arguments and range-to all come back through here. Counting depth at this one place
// therefore bounds the parser's recursion.
void compileExpr(Compiler &c, bool sort) {
    if (c.depth >= kMaxParseDepth) {
        c.fail(XML_XPATH_ERR_EXPR);
        return;
    }
    c.depth++;
    compileAndExpr(c);
    if (!c.failed()) {
        c.skipBlanks();
        while (c.cur() == 'o' && c.next(1) == 'r') {
            int left = c.last();
            c.skip(2);
            c.skipBlanks();
            compileAndExpr(c);
            // These exits break instead of returning so that depth is decremented on every path
            // after the increment.
            if (c.failed()) break;
            if (addStep(c, left, c.last(), XML_XPATH_OP_OR, 0, 0, 0, nullptr, nullptr) < 0) break;
            c.skipBlanks();
        }
    }
    // A constant is no node set and needs no ordering, so VALUE gets no SORT. The type of other
    // results is not known yet, so they get the step whatever they turn out to be.
    if (!c.failed() && sort && c.last() >= 0 &&
        c.comp()->steps[c.last()].op != XML_XPATH_OP_VALUE)
        addStep(c, c.last(), -1, XML_XPATH_OP_SORT, 0, 0, 0, nullptr, nullptr);
    c.depth--;
}

// Depth of the step tree from last; children precede their parents, so a
// forward pass suffices. -1 when the measure cannot be allocated.
int stepTreeDepth(xmlXPathCompExprPtr comp, xmlXPathContextPtr ctxt) {
    if (comp->stepCount == 0) return 0;
    auto depth = static_cast<int *>(xmlMalloc(sizeof(int) * static_cast<size_t>(comp->stepCount)));
    if (depth == nullptr) {
        memoryError(ctxt, nullptr);
        return -1;
    }
    int deepest = 0;
    for (int i = 0; i < comp->stepCount; i++) {
        int d = 0;
        const xmlXPathStepOp &s = comp->steps[i];
        // A child of -1 means none. The test against i keeps the read within entries already
        // computed.
        if (s.child1 >= 0 && s.child1 < i && depth[s.child1] > d) d = depth[s.child1];
        if (s.child2 >= 0 && s.child2 < i && depth[s.child2] > d) d = depth[s.child2];
        // A leaf has depth 1. For 1+2 the steps measure 1, 1, 2 and the closing SORT 3.
        depth[i] = d + 1;
        if (depth[i] > deepest) deepest = depth[i];
    }
    xmlFree(depth);
    return deepest;
}

xmlXPathCompExprPtr newCompExpr(xmlXPathContextPtr ctxt) {
    auto comp = static_cast<xmlXPathCompExprPtr>(xmlMalloc(sizeof(xmlXPathCompExpr)));
    if (comp == nullptr) {
        memoryError(ctxt, "allocating component\n");
        return nullptr;
    }
    std::memset(comp, 0, sizeof *comp);
    // The first capacity must not be zero, because addStep grows the array by doubling it.
    comp->steps = static_cast<xmlXPathStepOp *>(xmlMalloc(10 * sizeof(xmlXPathStepOp)));
    if (comp->steps == nullptr) {
        memoryError(ctxt, "allocating steps\n");
        xmlFree(comp);
        return nullptr;
    }
    std::memset(comp->steps, 0, 10 * sizeof(xmlXPathStepOp));
    comp->stepMax = 10;
    comp->last = -1;
    return comp;
}

// Indexed by the axis value that the steps store, 1 to 13. Entry 0 is the fallback dumpStep uses
// for a value outside that range.
const char *const kAxisWords[] = {"",          "ancestors",  "ancestors-or-self",
                                  "attributes", "child",      "descendant",
                                  "descendant-or-self",       "following",
                                  "following-siblings",       "namespace",
                                  "parent",     "preceding",  "preceding-sibling",
                                  "self"};
const char *const kTestWords[] = {"none", "type", "PI", "all", "namespace", "name"};

const char *typeWord(int type) {
    switch (type) {
    // 0 is also what name and wildcard tests store, so the step for "foo" is dumped as COLLECT
    // 'child' 'name' 'node' foo.
    case 0: return "node";
    case XML_COMMENT_NODE: return "comment";
    case XML_TEXT_NODE: return "text";
    case XML_PROCESSING_INSTRUCTION_NODE: return "PI";
    default: return "?";
    }
}

// Passing a null pointer to %s is undefined, and names can be absent: the wildcard p:* has a
// prefix but no name and prints as "p:".
const char *text(const void *s) { return s != nullptr ? static_cast<const char *>(s) : ""; }

void dumpStep(FILE *out, const xmlXPathStepOp &s) {
    switch (s.op) {
    case XML_XPATH_OP_END: std::fprintf(out, "END"); break;
    case XML_XPATH_OP_AND: std::fprintf(out, "AND"); break;
    case XML_XPATH_OP_OR: std::fprintf(out, "OR"); break;
    case XML_XPATH_OP_EQUAL: std::fprintf(out, s.value ? "EQUAL =" : "EQUAL !="); break;
    case XML_XPATH_OP_CMP:
        // value2 is the strict flag, so the '=' is printed when it is zero.
        std::fprintf(out, "%s%s", s.value ? "CMP <" : "CMP >", s.value2 ? "" : "=");
        break;
    case XML_XPATH_OP_PLUS: {
        static const char *const words[] = {"PLUS -", "PLUS +", "PLUS unary -",
                                            "PLUS unary - -"};
        std::fprintf(out, "%s", s.value >= 0 && s.value <= 3 ? words[s.value] : "PLUS");
        break;
    }
    case XML_XPATH_OP_MULT: {
        static const char *const words[] = {"MULT *", "MULT div", "MULT mod"};
        std::fprintf(out, "%s", s.value >= 0 && s.value <= 2 ? words[s.value] : "MULT");
        break;
    }
    case XML_XPATH_OP_UNION: std::fprintf(out, "UNION"); break;
    case XML_XPATH_OP_ROOT: std::fprintf(out, "ROOT"); break;
    case XML_XPATH_OP_NODE: std::fprintf(out, "NODE"); break;
    case XML_XPATH_OP_RESET: std::fprintf(out, "RESET"); break;
    case XML_XPATH_OP_SORT: std::fprintf(out, "SORT"); break;
    case XML_XPATH_OP_COLLECT: {
        // The table indexes are range-checked because the values come from the step; an unexpected
        // one prints the fallback word and reads nothing outside the table.
        int axis = s.value >= 1 && s.value <= 13 ? s.value : 0;
        int test = s.value2 >= 0 && s.value2 <= 5 ? s.value2 : 0;
        std::fprintf(out, "COLLECT '%s' '%s' '%s'", kAxisWords[axis], kTestWords[test],
                     typeWord(s.value3));
        if (s.value5 != nullptr)
            std::fprintf(out, " %s:%s", text(s.value5), text(s.value4));
        else if (s.value4 != nullptr)
            std::fprintf(out, " %s", text(s.value4));
        break;
    }
    case XML_XPATH_OP_VALUE: {
        auto obj = static_cast<const xmlXPathObject *>(s.value4);
        std::fprintf(out, "ELEM ");
        if (obj == nullptr) {
            std::fprintf(out, "NULL");
        } else if (obj->type == XML_XPATH_TYPE_NUMBER) {
            char buf[100];
            formatNumber(obj->numberValue, buf, sizeof buf);
            std::fprintf(out, "number %s", buf);
        } else if (obj->type == XML_XPATH_TYPE_STRING) {
            std::fprintf(out, "string '%s'", text(obj->stringValue));
        } else {
            std::fprintf(out, "type %d", static_cast<int>(obj->type));
        }
        break;
    }
    case XML_XPATH_OP_VARIABLE:
        if (s.value5 != nullptr)
            std::fprintf(out, "VARIABLE %s:%s", text(s.value5), text(s.value4));
        else
            std::fprintf(out, "VARIABLE %s", text(s.value4));
        break;
    case XML_XPATH_OP_FUNCTION:
        if (s.value5 != nullptr)
            std::fprintf(out, "FUNCTION %s:%s(%d args)", text(s.value5), text(s.value4), s.value);
        else
            std::fprintf(out, "FUNCTION %s(%d args)", text(s.value4), s.value);
        break;
    case XML_XPATH_OP_ARG: std::fprintf(out, "ARG"); break;
    case XML_XPATH_OP_PREDICATE: std::fprintf(out, "PREDICATE"); break;
    case XML_XPATH_OP_FILTER: std::fprintf(out, "FILTER"); break;
    case XML_XPATH_OP_RANGETO: std::fprintf(out, "RANGETO"); break;
    default: std::fprintf(out, "UNKNOWN %d", static_cast<int>(s.op)); break;
    }
    std::fputc('\n', out);
}

void indent(FILE *out, int depth) {
    // Caps the indentation at 50 spaces. Deeper steps line up at that column, so their level can
    // no longer be read from the dump.
    if (depth > 25) depth = 25;
    for (int i = 0; i < depth; i++) std::fputs("  ", out);
}

}  // namespace

namespace orvex::xpath {

// Simple location paths go to the streaming patterns: no '[', '(' or '@',
// and a ':' only with namespaces from the context and not as axis syntax.
// Prefixes are bound here, from the context's namespaces array only.
xmlXPathCompExprPtr tryStreamCompile(xmlXPathContextPtr ctxt, const xmlChar *str) {
    // A '.' may be a self or parent step, which the patterns do not place
    // like the evaluator does (//. must hold the document node): such
    // paths, and names with a dot, take the normal evaluation.
    if (str == nullptr || xmlStrchr(str, '[') != nullptr || xmlStrchr(str, '(') != nullptr ||
        xmlStrchr(str, '@') != nullptr || xmlStrchr(str, '.') != nullptr)
        return nullptr;
    const xmlChar *colon = xmlStrchr(str, ':');
    if (colon != nullptr &&
        (ctxt == nullptr || ctxt->namespaces == nullptr || ctxt->nsCount <= 0 || colon[1] == ':'))
        return nullptr;
    // The walk starts at one node, so alternatives must be all absolute or
    // all relative.
    int absolute = 0, relative = 0;
    for (const xmlChar *alt = str; alt != nullptr;) {
        while (*alt == ' ' || *alt == '\t' || *alt == '\n' || *alt == '\r') alt++;
        (*alt == '/' ? absolute : relative)++;
        alt = xmlStrchr(alt, '|');
        if (alt != nullptr) alt++;
    }
    if (absolute != 0 && relative != 0) return nullptr;
    const xmlChar **namespaces = nullptr;
    if (ctxt != nullptr && ctxt->namespaces != nullptr && ctxt->nsCount > 0) {
        size_t n = static_cast<size_t>(ctxt->nsCount);
        // Room for a URI and a prefix per namespace plus two closing nulls. With n = 2 that is six
        // pointers: href, prefix, href, prefix, null, null.
        namespaces = static_cast<const xmlChar **>(xmlMalloc(sizeof(xmlChar *) * (2 * n + 2)));
        if (namespaces == nullptr) {
            memoryError(ctxt, "allocating namespaces array\n");
            return nullptr;
        }
        size_t j = 0;
        for (size_t i = 0; i < n; i++) {
            xmlNsPtr ns = ctxt->namespaces[i];
            // j advances separately from i, so a skipped entry leaves no gap that could be read as
            // the end of the list.
            if (ns == nullptr) continue;
            namespaces[j++] = ns->href;
            namespaces[j++] = ns->prefix;
        }
        namespaces[j++] = nullptr;
        namespaces[j] = nullptr;
    }
    xmlPatternPtr stream =
        xmlPatterncompile(str, ctxt != nullptr ? ctxt->dict : nullptr, XML_PATTERN_XPATH, namespaces);
    // Only the array is freed; the strings in it belong to the context's namespaces.
    xmlFree(namespaces);
    // A pattern that cannot be compiled is no error here. The nullptr sends the caller to the full
    // parser, which decides whether the text is valid.
    if (stream == nullptr) return nullptr;
    if (xmlPatternStreamable(stream) != 1) {
        xmlFreePattern(stream);
        return nullptr;
    }
    auto comp = static_cast<xmlXPathCompExprPtr>(xmlMalloc(sizeof(xmlXPathCompExpr)));
    if (comp == nullptr) {
        memoryError(ctxt, "allocating streamable expression\n");
        xmlFreePattern(stream);
        return nullptr;
    }
    std::memset(comp, 0, sizeof *comp);
    // A streamed expression has no steps: stepCount is 0, last is -1 and the pattern does the
    // work. Code that walks steps has to allow for that.
    comp->last = -1;
    comp->stream = stream;
    comp->expr = xmlStrdup(str);  // its first character tells an absolute path
    if (comp->expr == nullptr) {
        memoryError(ctxt, "allocating streamable expression\n");
        xmlFreePattern(stream);
        xmlFree(comp);
        return nullptr;
    }
    if (ctxt != nullptr && ctxt->dict != nullptr) {
        comp->dict = ctxt->dict;
        // The expression may outlive the context, so it holds its own reference, which
        // xmlXPathFreeCompExpr gives back.
        xmlDictReference(comp->dict);
    }
    return comp;
}

// Turns root, descendant-or-self::node(), child::name into one marked step that starts at the
// root. For //a[1] the steps are 0 ROOT, 1 COLLECT, 2 VALUE, 3 PREDICATE(-1,2) and 4 COLLECT(1,3);
// step 4 then gets child 0 in place of 1.
void rewriteDescendants(xmlXPathCompExprPtr comp) {
    // Each candidate is judged on steps the rewrite never changes, so the
    // order of the visits does not matter and no walk of the tree is needed.
    for (int i = 0; i < comp->stepCount; i++) {
        xmlXPathStepOp &s = comp->steps[i];
        if (s.op != XML_XPATH_OP_COLLECT || s.value != XML_XPATH_AXIS_CHILD ||
            s.value2 != XML_XPATH_TEST_NAME || s.value3 != 0 || s.child1 < 0 || s.child1 >= i)
            continue;
        const xmlXPathStepOp &dos = comp->steps[s.child1];
        // The middle step must be exactly what "//" produces: any node type and no predicate. A
        // predicate there would filter nodes that the rewritten step no longer visits one by one.
        if (dos.op != XML_XPATH_OP_COLLECT || dos.value != XML_XPATH_AXIS_DESCENDANT_OR_SELF ||
            dos.value2 != XML_XPATH_TEST_TYPE || dos.value3 != 0 || dos.child2 != -1 ||
            dos.child1 < 0 || dos.child1 >= s.child1)
            continue;
        if (comp->steps[dos.child1].op != XML_XPATH_OP_ROOT) continue;
        // The bypassed step stays in the array, so no index changes, and it is freed with the
        // rest. The mark goes with the new child: without it the step would read as plain
        // child::name from the root.
        s.child1 = dos.child1;
        s.rewriteType = XML_XPATH_REWRITE_DOS_CHILD_ELEM;
    }
}

}  // namespace orvex::xpath

extern "C" {

ORVEX_API void xmlXPathErr(xmlXPathParserContextPtr ctxt, int error) {
    // The clamp comes before any use, so the table lookup, the public code and the stored error
    // all agree. Message 7, "Invalid expression", is reported as code 1207.
    if (error < 0 || error > kLastError) error = kLastError;
    const char *message = kErrorMessages[error];
    int code = 1200 + error;
    if (ctxt == nullptr) {
        __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, XML_DOMAIN_XPATH, code,
                        XML_LEVEL_ERROR, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, "%s",
                        message);
        return;
    }
    // Stored before anything is reported. This is the value Compiler::failed() tests, so compiling
    // stops even when no handler is installed.
    ctxt->error = error;
    const char *expr = reinterpret_cast<const char *>(ctxt->base);
    int offset = 0;
    if (ctxt->base != nullptr && ctxt->cur != nullptr && ctxt->cur >= ctxt->base) {
        ptrdiff_t d = ctxt->cur - ctxt->base;
        // The position is reported as an int, so an offset too large for it is cut to the maximum
        // instead of wrapping to a negative number.
        offset = d > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(d);
    }
    xmlXPathContextPtr ectxt = ctxt->context;
    if (ectxt == nullptr) {
        __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, XML_DOMAIN_XPATH, code,
                        XML_LEVEL_ERROR, nullptr, 0, expr, nullptr, nullptr, offset, 0, "%s",
                        message);
        return;
    }
    // Releases the strings of the previous error before the fields are overwritten; without it
    // every further error in the same context would leak them.
    xmlResetError(&ectxt->lastError);
    ectxt->lastError.domain = XML_DOMAIN_XPATH;
    ectxt->lastError.code = code;
    ectxt->lastError.level = XML_LEVEL_ERROR;
    ectxt->lastError.message = reinterpret_cast<char *>(xmlStrdup(BAD_CAST message));
    // A copy is stored because the context outlives the parser context and perhaps the caller's
    // text.
    ectxt->lastError.extraText1 =
        expr != nullptr ? reinterpret_cast<char *>(xmlStrdup(ctxt->base)) : nullptr;
    ectxt->lastError.extraInt = offset;
    ectxt->lastError.node = ectxt->debugNode;
    if (ectxt->error != nullptr) {
        // A handler set on the context replaces the general error channel, hence the return: an
        // error is delivered to one of them, not both.
        ectxt->error(ectxt->userData, &ectxt->lastError);
        return;
    }
    __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, ectxt->debugNode, XML_DOMAIN_XPATH, code,
                    XML_LEVEL_ERROR, nullptr, 0, expr, nullptr, nullptr, offset, 0, "%s",
                    message);
}

ORVEX_API void xmlXPatherror(xmlXPathParserContextPtr ctxt, const char *, int, int no) {
    xmlXPathErr(ctxt, no);
}

ORVEX_API xmlXPathParserContextPtr xmlXPathNewParserContext(const xmlChar *str,
                                                            xmlXPathContextPtr ctxt) {
    auto p = static_cast<xmlXPathParserContextPtr>(xmlMalloc(sizeof(xmlXPathParserContext)));
    if (p == nullptr) {
        memoryError(ctxt, "creating parser context\n");
        return nullptr;
    }
    std::memset(p, 0, sizeof *p);
    // The text is not copied, so the caller must keep str alive as long as the parser context is
    // used. base stays at the start for error offsets while cur advances.
    p->cur = p->base = str;
    p->context = ctxt;
    p->comp = newCompExpr(ctxt);
    if (p->comp == nullptr) {
        xmlFree(p);
        return nullptr;
    }
    if (ctxt != nullptr && ctxt->dict != nullptr) {
        // Set before any step is added, because comp->dict decides whether names are heap copies
        // or dictionary strings. Changing it later would make freeStepPayload treat existing names
        // wrongly.
        p->comp->dict = ctxt->dict;
        xmlDictReference(ctxt->dict);
    }
    return p;
}

ORVEX_API void xmlXPathFreeParserContext(xmlXPathParserContextPtr ctxt) {
    if (ctxt == nullptr) return;
    // Runs while the value stack and the context pointer are still in place.
    memoRelease(ctxt);
    if (ctxt->valueStack != nullptr) {
        for (int i = 0; i < ctxt->valueCount; i++)
            releaseObject(ctxt->context, ctxt->valueStack[i]);
        xmlFree(ctxt->valueStack);
    }
    // Frees the compiled expression too. A caller that wants to keep it must set comp to nullptr
    // first, as xmlXPathCtxtCompile does.
    xmlXPathFreeCompExpr(ctxt->comp);
    xmlFree(ctxt);
}

ORVEX_API void xmlXPathFreeCompExpr(xmlXPathCompExprPtr comp) {
    if (comp == nullptr) return;
    for (int i = 0; i < comp->stepCount; i++) {
        xmlXPathStepOp &s = comp->steps[i];
        // The payloads go before the step array that points to them and before the dictionary
        // reference their names may depend on.
        freeStepPayload(comp, s.op, s.value4, s.value5);
    }
    xmlFree(comp->steps);
    if (comp->stream != nullptr) xmlFreePattern(static_cast<xmlPatternPtr>(comp->stream));
    xmlFree(comp->expr);
    if (comp->dict != nullptr) xmlDictFree(comp->dict);
    xmlFree(comp);
}

ORVEX_API xmlXPathCompExprPtr xmlXPathCtxtCompile(xmlXPathContextPtr ctxt, const xmlChar *str) {
    if (str == nullptr) return nullptr;
    xmlXPathCompExprPtr comp = tryStreamCompile(ctxt, str);
    if (comp != nullptr) return comp;
    xmlXPathInit();
    xmlXPathParserContextPtr p = xmlXPathNewParserContext(str, ctxt);
    if (p == nullptr) return nullptr;
    Compiler c{p, 0};
    compileExpr(c, true);
    // The parser stops at the first text it cannot use and does not complain by itself. In "1 2"
    // it returns after the 1, and this test is what refuses the rest.
    if (!c.failed() && *p->cur != 0) c.fail(XML_XPATH_ERR_EXPR);
    if (!c.failed()) {
        // Measured before the rewrite, which only shortens chains, so the limit still holds for
        // the tree that is returned.
        int depth = stepTreeDepth(p->comp, ctxt);
        if (depth < 0)
            p->error = XML_XPATH_ERR_MEMORY;
        else if (depth > kMaxStepDepth)
            c.fail(XML_XPATH_ERR_EXPR);
    }
    // Freeing the parser context also frees the partly built expression with the names and
    // constants its steps own.
    if (c.failed()) {
        xmlXPathFreeParserContext(p);
        return nullptr;
    }
    comp = p->comp;
    // Detaches the finished expression so that freeing the parser context leaves it alone.
    p->comp = nullptr;
    xmlXPathFreeParserContext(p);
    comp->expr = xmlStrdup(str);
    if (comp->expr == nullptr) {
        memoryError(ctxt, "allocating component\n");
        xmlXPathFreeCompExpr(comp);
        return nullptr;
    }
    // A cheap filter before the scan: the rewrite needs at least ROOT and two COLLECT steps, and
    // looks for what "//" expands to. A "//" inside a string literal merely costs a pass that
    // finds nothing. The same path written out with descendant-or-self::node() is left as it is.
    if (comp->stepCount > 2 && comp->last >= 0 && xmlStrstr(str, BAD_CAST "//") != nullptr)
        rewriteDescendants(comp);
    return comp;
}

ORVEX_API xmlXPathCompExprPtr xmlXPathCompile(const xmlChar *str) {
    return xmlXPathCtxtCompile(nullptr, str);
}

ORVEX_API xmlChar *xmlXPathParseNCName(xmlXPathParserContextPtr ctxt) {
    if (ctxt == nullptr || ctxt->cur == nullptr) return nullptr;
    Compiler c{ctxt, 0};
    // Advances the caller's cursor past the name and returns a copy the caller must free. When no
    // name starts there the result is nullptr, with the cursor unmoved and no error set.
    return takeName(c, false);
}

ORVEX_API xmlChar *xmlXPathParseName(xmlXPathParserContextPtr ctxt) {
    if (ctxt == nullptr || ctxt->cur == nullptr) return nullptr;
    Compiler c{ctxt, 0};
    return takeName(c, true);
}

ORVEX_API int xmlXPathIsNodeType(const xmlChar *name) {
    if (name == nullptr) return 0;
    return isNodeTypeName(name, static_cast<size_t>(xmlStrlen(name))) ? 1 : 0;
}

ORVEX_API void xmlXPathDebugDumpCompExpr(FILE *output, xmlXPathCompExprPtr comp, int depth) {
    if (output == nullptr || comp == nullptr) return;
    if (depth < 0) depth = 0;
    indent(output, depth);
    std::fprintf(output, "Compiled Expression : %d elements\n", comp->stepCount);
    // A streamed expression ends here, since it has no steps to print.
    if (comp->stepCount == 0 || comp->last < 0 || comp->last >= comp->stepCount) return;
    // An explicit stack of (step, level): each step of the tree is pushed
    // once, so stepCount entries suffice.
    struct Frame {
        int step;
        int level;
    };
    auto stack = static_cast<Frame *>(xmlMalloc(sizeof(Frame) * static_cast<size_t>(comp->stepCount + 1)));
    if (stack == nullptr) {
        memoryError(nullptr, "dumping expression\n");
        return;
    }
    int top = 0;
    // The walk starts at last, the root of the tree, so steps that no other step refers to, such
    // as one bypassed by the rewrite, are counted in the heading but not printed.
    stack[top++] = {comp->last, depth + 1};
    while (top > 0) {
        Frame f = stack[--top];
        const xmlXPathStepOp &s = comp->steps[f.step];
        indent(output, f.level);
        dumpStep(output, s);
        // child2 goes first so that child1 is printed first; children
        // always have smaller indexes, which also rules out cycles.
        if (s.child2 >= 0 && s.child2 < f.step && top < comp->stepCount)
            stack[top++] = {s.child2, f.level + 1};
        if (s.child1 >= 0 && s.child1 < f.step && top < comp->stepCount)
            stack[top++] = {s.child1, f.level + 1};
    }
    xmlFree(stack);
}

}  // extern "C"
