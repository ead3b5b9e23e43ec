// Descendant steps run as one walk (//a, x//a, //@a, //* with predicates
// that depend only on the node), quick predicates ([@a='v'] and kin) and
// the skipped sort of sets already in document order.
//
// Each optimised expression is compared with a written-out form that
// reaches the same nodes through the general path: a parenthesised
// (descendant-or-self::node()) is a filter expression, so the step after it
// is not fused, and (@a) is not a quick predicate. Results must be the same
// nodes in the same order, and in document order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <orvex/parser.h>

#include "../support/alloc_fail.h"
#include "xpath_test_util.h"

namespace {

using namespace xpathtest;

// Nested a's, a default namespace (its a is not "a"), two prefixes for one
// URI, CDATA, an entity reference in an attribute value, attribute values
// that only compare equal as numbers.
const char kDoc[] =
    "<!DOCTYPE r [<!ENTITY e 'ent'>]>"
    "<r xmlns:p='urn:p' xmlns:q='urn:p'>"
    "<a id='a1' k='1' n='2'>"
    "<a id='a2' k='2'><b id='b1'>x</b><b id='b2' k='1'/></a>"
    "<b id='b3'><![CDATA[cd]]></b>"
    "<p:a id='pa1' p:k='1'/>"
    "<a id='a3' k=' 1 '><a id='a4' k='1'><b id='b4'>y</b></a></a>"
    "</a>"
    "<c xmlns='urn:d' id='c1'><a id='da1'/></c>"
    "<!--note--><?pi data?>"
    "<b id='b5' k='x&e;'>z<a id='a5'/>w</b>"
    "<q:a id='qa1' k='1'/>"
    "</r>";

// Gives a node a short name for expected strings and failure messages. An element shows its id
// attribute, or its tag name when it has none; an attribute shows its parent's name and its own,
// so k of a1 reads a1@k. The attribute's prefix is dropped, so p:k of pa1 reads pa1@k. Different
// nodes can share a name, which is why the tests compare node pointers as well.
std::string describe(xmlNodePtr n) {
    switch (n->type) {
    case XML_DOCUMENT_NODE:
        return "/";
    case XML_ELEMENT_NODE: {
        // xmlGetProp returns a fresh copy that the caller must free, so the text goes into r
        // before xmlFree. An element without an id gives null here, which selects n->name.
        xmlChar *id = xmlGetProp(n, X("id"));
        std::string r = id != nullptr ? reinterpret_cast<char *>(id)
                                      : reinterpret_cast<const char *>(n->name);
        xmlFree(id);
        return r;
    }
    case XML_ATTRIBUTE_NODE:
        return describe(n->parent) + "@" + reinterpret_cast<const char *>(n->name);
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        return "'" + take(xmlNodeGetContent(n)) + "'";
    case XML_COMMENT_NODE:
        return "<!---->";
    case XML_PROCESSING_INSTRUCTION_NODE:
        return "<?pi?>";
    default:
        return "?";
    }
}

// Turns a whole result into one string: a node set becomes {a1 a2}, an empty or null set {}, a
// number its XPath text and a null object (error). Strings and booleans become ?, so an expression
// added to the tables has to yield a node set or a number for this text to tell results apart.
std::string describe(xmlXPathObjectPtr obj) {
    if (obj == nullptr) return "(error)";
    if (obj->type == XML_XPATH_TYPE_NUMBER) return take(xmlXPathCastNumberToString(obj->numberValue));
    if (obj->type != XML_XPATH_TYPE_NODESET) return "?";
    std::string r;
    for (int i = 0; obj->nodeSet != nullptr && i < obj->nodeSet->nodeCount; i++)
        r += (i ? " " : "") + describe(obj->nodeSet->nodeArray[i]);
    return "{" + r + "}";
}

// Copies the node pointers in the order of the set, so comparing two vectors checks identity,
// order and duplicates at once. The nodes stay owned by their document. A null object, or one
// without a node set, gives an empty vector; for count() and sum() results the comparison
// therefore says nothing and describe() has to carry it.
std::vector<xmlNodePtr> nodesOf(xmlXPathObjectPtr obj) {
    std::vector<xmlNodePtr> v;
    if (obj != nullptr && obj->nodeSet != nullptr)
        v.assign(obj->nodeSet->nodeArray, obj->nodeSet->nodeArray + obj->nodeSet->nodeCount);
    return v;
}

// The nodes sorted by the library's own sort: the reference order.
std::vector<xmlNodePtr> sortedCopy(const std::vector<xmlNodePtr> &v) {
    // AddUnique appends without searching for duplicates, so a node that occurs twice in v also
    // occurs twice in the copy. Comparing with the copy thus tests order alone; duplicates show up
    // in the comparison with the reference result.
    xmlNodeSetPtr set = xmlXPathNodeSetCreate(nullptr);
    for (xmlNodePtr n : v) xmlXPathNodeSetAddUnique(set, n);
    xmlXPathNodeSetSort(set);
    std::vector<xmlNodePtr> r(set->nodeArray, set->nodeArray + set->nodeCount);
    // Releases the set and its array but not the tree nodes, which belong to the document. r
    // already holds its own copy of the pointers.
    xmlXPathFreeNodeSet(set);
    return r;
}

// True when the context position is 2: a predicate of the caller's that
// reads the context, so that its step may not be fused.
void secondFunction(xmlXPathParserContextPtr ctxt, int) {
    // An XPath function hands back its result by pushing one value on the stack. In //a[second()]
    // that value is true for a3, the second a child of a1, and false for a1, a2, a4 and a5, each
    // of which is the first a of its parent.
    valuePush(ctxt, xmlXPathNewBoolean(ctxt->context->proximityPosition == 2));
}

// Owns the parsed kDoc and a context set up for the expression tables. Only the prefix p is bound,
// so expressions reach q:a of the document as p:a, both being urn:p; u stays unbound, which the
// error test relies on.
struct Env {
    xmlDocPtr doc;
    xmlXPathContextPtr ctxt;
    Env() {
        // The size leaves out the terminating NUL of the array, which is not part of the XML. With
        // options 0 the parser keeps the CDATA section and the entity reference as nodes of their
        // own instead of merging them into text.
        doc = xmlReadMemory(kDoc, sizeof kDoc - 1, "d.xml", nullptr, 0);
        ctxt = xmlXPathNewContext(doc);
        xmlXPathRegisterNs(ctxt, X("p"), X("urn:p"));
        // A number in a predicate is a position test, so //a[$num] means //a[1]. The string below
        // is not empty and so counts as true, and //a[$str] keeps every a. The type is known only
        // at run time, unlike that of a literal. The context takes ownership of both values.
        xmlXPathRegisterVariable(ctxt, X("num"), xmlXPathNewFloat(1));
        xmlXPathRegisterVariable(ctxt, X("str"), xmlXPathNewCString("s"));
        xmlXPathRegisterFunc(ctxt, X("second"), secondFunction);
    }
    ~Env() {
        // The context refers to the document, so it goes first.
        xmlXPathFreeContext(ctxt);
        xmlFreeDoc(doc);
    }
    // Finds an element by its id attribute with an XPath query, and returns null when there is
    // none. The id is pasted between apostrophes, so it must not contain one. The node outlives
    // the freed result because the document owns it.
    xmlNodePtr byId(const char *id) {
        // Clears the context node as a side effect, so a test must set ctxt->node after its last
        // call of byId(), not before.
        ctxt->node = nullptr;
        std::string expr = std::string("//*[@id='") + id + "']";
        xmlXPathObjectPtr o = xmlXPathEval(X(expr.c_str()), ctxt);
        xmlNodePtr n = o != nullptr && o->nodeSet != nullptr && o->nodeSet->nodeCount > 0
                           ? o->nodeSet->nodeArray[0]
                           : nullptr;
        xmlXPathFreeObject(o);
        return n;
    }
};

// Two spellings of one query: fast can take the optimised route, reference is kept off it by its
// parentheses. A new pair must select the same nodes from any context node the tests use, not just
// from the document.
struct Pair {
    const char *fast, *reference;
};

// (D) stands for the written-out (/descendant-or-self::node()).
const Pair kPairs[] = {
    {"//a", "(/descendant-or-self::node())/child::a"},
    {"//b", "(/descendant-or-self::node())/b"},
    {"//*", "(/descendant-or-self::node())/*"},
    {"//p:a", "(/descendant-or-self::node())/p:a"},
    {"//p:*", "(/descendant-or-self::node())/p:*"},
    {"//node()", "(/descendant-or-self::node())/node()"},
    {"//text()", "(/descendant-or-self::node())/text()"},
    {"//comment() | //processing-instruction()",
     "(/descendant-or-self::node())/comment() | (/descendant-or-self::node())/processing-instruction()"},
    {"//self::node()", "(/descendant-or-self::node())/self::node()"},
    {"//.", "(/descendant-or-self::node())/self::node()"},
    {"/.", "(/)/self::node()"},
    {"//..", "(/descendant-or-self::node())/parent::node()"},
    // positional predicates count among one parent's children
    {"//a[1]", "(/descendant-or-self::node())/a[1]"},
    {"//b[2]", "(/descendant-or-self::node())/b[2]"},
    {"//a[last()]", "(/descendant-or-self::node())/a[last()]"},
    {"//a[position()=2]", "(/descendant-or-self::node())/a[position()=2]"},
    {"//a[count(b)]", "(/descendant-or-self::node())/a[count(b)]"},
    {"//a[number(@k)]", "(/descendant-or-self::node())/a[number(@k)]"},
    {"//a[@k + 0]", "(/descendant-or-self::node())/a[@k + 0]"},
    {"//a[$num]", "(/descendant-or-self::node())/a[$num]"},
    {"//a[second()]", "(/descendant-or-self::node())/a[second()]"},
    {"//*[1]", "(/descendant-or-self::node())/*[1]"},
    {"//*[3]", "(/descendant-or-self::node())/*[3]"},
    {"//node()[2]", "(/descendant-or-self::node())/node()[2]"},
    {"//text()[1]", "(/descendant-or-self::node())/text()[1]"},
    {"//a[0]", "(/descendant-or-self::node())/a[0]"},
    {"//a[-1]", "(/descendant-or-self::node())/a[-1]"},
    {"//a[1.5]", "(/descendant-or-self::node())/a[1.5]"},
    {"//@*[2]", "(/descendant-or-self::node())/@*[2]"},
    {"//a//*[1]", "((/descendant-or-self::node())/a/descendant-or-self::node())/*[1]"},
    {"//a[@k][1]", "(/descendant-or-self::node())/a[(@k)][1]"},
    {"//a[1][@k]", "(/descendant-or-self::node())/a[1][(@k)]"},
    // node-local predicates, quick and general
    {"//a[@k='1']", "(/descendant-or-self::node())/a[(@k)='1']"},
    {"//a['1'=@k]", "(/descendant-or-self::node())/a['1'=(@k)]"},
    {"//a[@k!='1']", "(/descendant-or-self::node())/a[(@k)!='1']"},
    {"//a[@k=1]", "(/descendant-or-self::node())/a[(@k)=1]"},
    {"//a[@k!=1]", "(/descendant-or-self::node())/a[(@k)!=1]"},
    {"//*[@p:k='1']", "(/descendant-or-self::node())/*[(@p:k)='1']"},
    {"//*[@*='1']", "(/descendant-or-self::node())/*[(@*)='1']"},
    {"//b[@k='xent']", "(/descendant-or-self::node())/b[(@k)='xent']"},
    {"//a[b]", "(/descendant-or-self::node())/a[(b)]"},
    {"//a[b='x']", "(/descendant-or-self::node())/a[(b)='x']"},
    {"//*[b='cd']", "(/descendant-or-self::node())/*[(b)='cd']"},
    {"//a[b][@k]", "(/descendant-or-self::node())/a[(b)][(@k)]"},
    {"//a[not(@n)]", "(/descendant-or-self::node())/a[not(@n)]"},
    {"//a[count(b) = 2]", "(/descendant-or-self::node())/a[count(b) = 2]"},
    {"//a[$str]", "(/descendant-or-self::node())/a[$str]"},
    {"//a[@k='1' and .//b]", "(/descendant-or-self::node())/a[(@k)='1' and .//b]"},
    {"//*[@k=1][p:a]", "(/descendant-or-self::node())/*[(@k)=1][(p:a)]"},
    // attributes
    {"//@k", "(/descendant-or-self::node())/attribute::k"},
    {"//@*", "(/descendant-or-self::node())/@*"},
    {"//@p:k", "(/descendant-or-self::node())/@p:k"},
    {"//@k[.='1']", "(/descendant-or-self::node())/@k[.='1']"},
    {"//@*[1]", "(/descendant-or-self::node())/@*[1]"},
    {"//a/@k", "(/descendant-or-self::node())/a/@k"},
    // steps after steps, nested inputs
    {"//a//b", "((/descendant-or-self::node())/a/descendant-or-self::node())/b"},
    {"//a//a", "((/descendant-or-self::node())/a/descendant-or-self::node())/a"},
    {"//a//b[1]", "((/descendant-or-self::node())/a/descendant-or-self::node())/b[1]"},
    {"//a//@k", "((/descendant-or-self::node())/a/descendant-or-self::node())/@k"},
    {"//a/b", "(/descendant-or-self::node())/a/b"},
    {"//a/*", "(/descendant-or-self::node())/a/*"},
    {"//a/descendant::b", "(/descendant-or-self::node())/a/descendant::b"},
    {"//a/descendant::b[1]", "(/descendant-or-self::node())/a/descendant::b[1]"},
    {"//a/descendant-or-self::a", "(/descendant-or-self::node())/a/descendant-or-self::a"},
    {"//b/following-sibling::*[1]", "(/descendant-or-self::node())/b/following-sibling::*[1]"},
    {"//node()/following-sibling::node()[position()=1 or position()=last()]",
     "(/descendant-or-self::node())/node()/following-sibling::node()[position()=1 or position()=last()]"},
    {"//a/following::b[1]", "(/descendant-or-self::node())/a/following::b[1]"},
    {"//a/following::*", "(/descendant-or-self::node())/a/following::*"},
    {"//b/parent::*", "(/descendant-or-self::node())/b/parent::*"},
    {"//a/descendant::b[last()]", "(/descendant-or-self::node())/a/descendant::b[last()]"},
    {"//@k/descendant-or-self::node()", "(/descendant-or-self::node())/@k/descendant-or-self::node()"},
    {"//a/descendant-or-self::node()", "(/descendant-or-self::node())/a/descendant-or-self::node()"},
    {"//b/..", "(/descendant-or-self::node())/b/.."},
    {"//a/@k/..", "(/descendant-or-self::node())/a/@k/.."},
    {"//a[@k='1']/b/@k", "(/descendant-or-self::node())/a[(@k)='1']/b/@k"},
    {"//a/b/text()", "(/descendant-or-self::node())/a/b/text()"},
    {"//a/a/b", "(/descendant-or-self::node())/a/a/b"},
    {"//*[@k=1]/*/@*", "(/descendant-or-self::node())/*[(@k)=1]/*/@*"},
    {"//a/node()", "(/descendant-or-self::node())/a/node()"},
    {"//r/p:a/@p:k", "(/descendant-or-self::node())/r/p:a/@p:k"},
    {"//a[b]/b", "(/descendant-or-self::node())/a[(b)]/b"},
    {"//a[not(b)]/@k", "(/descendant-or-self::node())/a[not(b)]/@k"},
    {"//b | //a[@k='1']", "(/descendant-or-self::node())/b | (/descendant-or-self::node())/a[(@k)='1']"},
    // relative to the context node
    {".//a", "(descendant-or-self::node())/a"},
    {".//b[1]", "(descendant-or-self::node())/b[1]"},
    {".//@k", "(descendant-or-self::node())/@k"},
    {"descendant-or-self::node()/a[@k=1]", "(descendant-or-self::node())/a[(@k)=1]"},
    {"*//b", "(*/descendant-or-self::node())/b"},
    // values
    {"count(//a[@k=1])", "count((/descendant-or-self::node())/a[(@k)=1])"},
    {"count(//a//a)", "count(((/descendant-or-self::node())/a/descendant-or-self::node())/a)"},
    {"sum(//a/@k)", "sum((/descendant-or-self::node())/a/@k)"},
    {"sum(//@n | //@k)", "sum((/descendant-or-self::node())/@n | (/descendant-or-self::node())/@k)"},
};

TEST(XPathDescendantSteps, SameNodesAsTheWrittenOutForm) {
    Env env;
    ASSERT_NE(env.doc, nullptr);
    // The document, an element with nested a's, an attribute and a text.
    std::vector<xmlNodePtr> contexts = {nullptr, env.byId("a1"), env.byId("a3"),
                                        env.byId("b1")->children};
    // xmlHasProp returns the attribute node itself rather than its value. The cast works because
    // xmlAttr begins with the same fields as xmlNode, and it gives the relative expressions a
    // start node that has no element children.
    xmlAttrPtr k = xmlHasProp(env.byId("a1"), X("k"));
    contexts.push_back(reinterpret_cast<xmlNodePtr>(k));
    for (xmlNodePtr at : contexts) {
        for (const Pair &p : kPairs) {
            SCOPED_TRACE(std::string(p.fast) + " from " + (at ? describe(at) : "/"));
            // The context node is set again before each of the three evaluations, so none of them
            // depends on what the one before left in the context.
            env.ctxt->node = at;
            xmlXPathObjectPtr fast = xmlXPathEval(X(p.fast), env.ctxt);
            // Parentheses keep plain paths away from the streaming patterns.
            std::string wrapped = std::string("(") + p.fast + ")";
            env.ctxt->node = at;
            xmlXPathObjectPtr unstreamed = xmlXPathEval(X(wrapped.c_str()), env.ctxt);
            env.ctxt->node = at;
            xmlXPathObjectPtr ref = xmlXPathEval(X(p.reference), env.ctxt);
            // These checks have to come first: describe() gives (error) for null and nodesOf() an
            // empty vector, so two failed evaluations would otherwise compare as equal.
            ASSERT_NE(fast, nullptr);
            ASSERT_NE(unstreamed, nullptr);
            ASSERT_NE(ref, nullptr);
            // The text makes a failure readable and covers the numbers from count() and sum(); the
            // pointers on the next line tell apart nodes that share a description.
            EXPECT_EQ(describe(fast), describe(ref));
            EXPECT_EQ(nodesOf(fast), nodesOf(ref));
            EXPECT_EQ(nodesOf(unstreamed), nodesOf(ref));
            EXPECT_EQ(describe(unstreamed), describe(ref));
            // Agreement with the reference does not prove the order, since both could be wrong in
            // the same way. Sorting a copy checks it independently, which matters where the
            // evaluator skips its own sort.
            EXPECT_EQ(nodesOf(fast), sortedCopy(nodesOf(fast)));
            xmlXPathFreeObject(fast);
            xmlXPathFreeObject(unstreamed);
            xmlXPathFreeObject(ref);
        }
    }
}

TEST(XPathDescendantSteps, CompiledExpressionsAndCountedSetsAgree) {
    // The same pairs through xmlXPathCtxtCompile (the //name rewrite) and
    // inside count(), whose argument is not sorted.
    Env env;
    for (const Pair &p : kPairs) {
        SCOPED_TRACE(p.fast);
        xmlXPathCompExprPtr fast = xmlXPathCtxtCompile(env.ctxt, X(p.fast));
        xmlXPathCompExprPtr ref = xmlXPathCtxtCompile(env.ctxt, X(p.reference));
        ASSERT_NE(fast, nullptr);
        ASSERT_NE(ref, nullptr);
        // A null context node stands for the document here. It stays null for both evaluations,
        // for the boolean ones and for the count() ones further down.
        env.ctxt->node = nullptr;
        xmlXPathObjectPtr a = xmlXPathCompiledEval(fast, env.ctxt);
        xmlXPathObjectPtr b = xmlXPathCompiledEval(ref, env.ctxt);
        EXPECT_EQ(nodesOf(a), nodesOf(b));
        EXPECT_EQ(describe(a), describe(b));
        // The boolean form is an entry point of its own: it reports whether a node set has a node
        // or a number is not zero, without handing back an object to free.
        EXPECT_EQ(xmlXPathCompiledEvalToBoolean(fast, env.ctxt),
                  xmlXPathCompiledEvalToBoolean(ref, env.ctxt));
        xmlXPathFreeObject(a);
        xmlXPathFreeObject(b);
        xmlXPathFreeCompExpr(fast);
        xmlXPathFreeCompExpr(ref);
        // These pairs already yield a number, and count() accepts only a node set, so they cannot
        // be wrapped again. Only the start of the text is compared; //a[count(b)] begins with a
        // path and is still wrapped.
        if (std::strncmp(p.fast, "count(", 6) == 0 || std::strncmp(p.fast, "sum(", 4) == 0)
            continue;
        std::string countFast = std::string("count(") + p.fast + ")";
        std::string countRef = std::string("count(") + p.reference + ")";
        xmlXPathObjectPtr n1 = xmlXPathEval(X(countFast.c_str()), env.ctxt);
        xmlXPathObjectPtr n2 = xmlXPathEval(X(countRef.c_str()), env.ctxt);
        EXPECT_EQ(describe(n1), describe(n2));
        xmlXPathFreeObject(n1);
        xmlXPathFreeObject(n2);
    }
}

TEST(XPathDescendantSteps, FromADocumentFragment) {
    // A fragment is not a node() of the descendant-or-self axis, so its own
    // children are not reached by descendant-or-self::node()/child::a.
    Env env;
    // The fragment is never linked into the document tree, so absolute paths would not reach it.
    // That is why each pair below is relative and the fragment is set as the context node.
    xmlNodePtr frag = xmlNewDocFragment(env.doc);
    xmlNodePtr f1 = xmlNewDocNode(env.doc, nullptr, X("a"), nullptr);
    xmlAddChild(frag, f1);
    xmlNewProp(f1, X("id"), X("f1"));
    // Builds fragment > f1 > f2, both of them a elements. f1 is a child of the fragment itself and
    // f2 a child of f1, so the two differ in whether descendant-or-self::node() supplies their
    // parent.
    xmlNewProp(xmlNewChild(f1, nullptr, X("a"), nullptr), X("id"), X("f2"));
    const Pair pairs[] = {
        {"(.//a)", "(descendant-or-self::node())/a"},
        {".//a[@id]", "(descendant-or-self::node())/a[(@id)]"},
        {".//@id", "(descendant-or-self::node())/@id"},
        {"count(.//*)", "count((descendant-or-self::node())/*)"},
        {".//*[1]", "(descendant-or-self::node())/*[1]"},
    };
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.fast);
        env.ctxt->node = frag;
        xmlXPathObjectPtr fast = xmlXPathEval(X(p.fast), env.ctxt);
        env.ctxt->node = frag;
        xmlXPathObjectPtr ref = xmlXPathEval(X(p.reference), env.ctxt);
        EXPECT_EQ(describe(fast), describe(ref));
        xmlXPathFreeObject(fast);
        xmlXPathFreeObject(ref);
    }
    env.ctxt->node = frag;
    xmlXPathObjectPtr r = xmlXPathEval(X("(.//a)"), env.ctxt);
    // Pins the result itself and not just agreement with the reference. The axis yields f1 and f2
    // but not the fragment; f2 is the only a child of those two, so f1 is missing.
    EXPECT_EQ(describe(r), "{f2}");
    xmlXPathFreeObject(r);
    // Freeing the document would not release the unlinked fragment. It is freed here with its
    // subtree, while env.doc, which its nodes refer to, still exists.
    xmlFreeNode(frag);
}

TEST(XPathDescendantSteps, PositionsCountPerParent) {
    // //a[1] is the first a child of every parent; /descendant::a[1] the
    // first a of the document.
    Env env;
    struct Case {
        const char *expr, *expected;
    };
    // Fixed answers catch a mistake that both spellings would share. For //a[@k=1] the value ' 1 '
    // of a3 converts to the number 1 and matches, while @k='1' compares text and drops a3.
    // //a[@k!=1] leaves out a5, as a comparison with an empty set is false. In //a[count(b)] the
    // count acts as a position: a1 and a4 have one b and stand first, whereas a2 has two b's but
    // also stands first, which leaves 2 nodes.
    const Case cases[] = {
        {"//a[1]", "{a1 a2 a4 a5}"},
        {"/descendant::a[1]", "{a1}"},
        {"//a[last()]", "{a1 a3 a4 a5}"},
        {"//a[position()=2]", "{a3}"},
        {"//a[second()]", "{a3}"},
        {"//b[2]", "{b2}"},
        {"//a[@k=1]", "{a1 a3 a4}"},
        {"//a[@k='1']", "{a1 a4}"},
        {"//a[@k!=1]", "{a2}"},
        {"//*[@p:k='1']", "{pa1}"},
        {"//p:a", "{pa1 qa1}"},
        {"//b[@k='xent']", "{b5}"},
        {"//*[b='cd']", "{a1}"},
        {"//a//a", "{a2 a3 a4}"},
        {"//@k[.='1']", "{a1@k b2@k a4@k qa1@k}"},
        {"count(//a[count(b)])", "2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr);
        env.ctxt->node = nullptr;
        xmlXPathObjectPtr r = xmlXPathEval(X(c.expr), env.ctxt);
        EXPECT_EQ(describe(r), c.expected);
        xmlXPathFreeObject(r);
    }
}

TEST(XPathDescendantSteps, ErrorsAsBefore) {
    // An unbound prefix in a quick predicate or a fused step, and a step
    // over a value that is not a node set.
    Env env;
    ErrorLog log;
    log.attach(env.ctxt);
    // The prefix u is never registered. In //a[b='x' and @u:k] the right operand is evaluated only
    // where the left one holds, which is at a2 with its b1, so that error arises during the walk
    // rather than at its start.
    const char *exprs[] = {"//a[@u:k='1']", "//u:a",     "//@u:k",        "//a[b='x' and @u:k]",
                           "count(//u:a[@k=1])", "//a/@u:k", "//a[@k]/b/u:c", "//u:a/b"};
    for (const char *e : exprs) {
        SCOPED_TRACE(e);
        // Emptied for each expression, so that codes[0] is the first error of this one and not a
        // leftover. The check that the log is not empty must stay an ASSERT, because the line
        // after it indexes the vector.
        log.codes.clear();
        EXPECT_EQ(xmlXPathEval(X(e), env.ctxt), nullptr);
        ASSERT_FALSE(log.codes.empty());
        // The logged code is the XPath error constant plus an offset of 1200.
        EXPECT_EQ(log.codes[0], 1200 + XML_XPATH_ERR_UNDEF_PREFIX);
    }
    // $num and (1) are numbers and ('s') is a string, so the first step has no node set to start
    // from. The expected error is the type error, also for the forms whose steps would be fused.
    for (const char *e : {"$num//a", "(1)/descendant-or-self::node()/a", "(1)//@k",
                          "('s')/descendant-or-self::node()/a/@k"}) {
        SCOPED_TRACE(e);
        log.codes.clear();
        EXPECT_EQ(xmlXPathEval(X(e), env.ctxt), nullptr);
        ASSERT_FALSE(log.codes.empty());
        EXPECT_EQ(log.codes[0], 1200 + XML_XPATH_ERR_INVALID_TYPE);
    }
}

TEST(XPathDescendantSteps, LargeInputsMatchTheWrittenOutForm) {
    // Enough nodes for the indexed sort and the hashed duplicate checks:
    // 300 sections three deep with items whose ids repeat every seventh.
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, X("r"), nullptr);
    xmlDocSetRootElement(doc, root);
    for (int i = 0; i < 300; i++) {
        xmlNodePtr s = xmlNewChild(root, nullptr, X("s"), nullptr);
        xmlNodePtr inner = xmlNewChild(s, nullptr, X("s"), nullptr);
        for (int j = 0; j < 3; j++) {
            // The inner s was added before any item, so in document order a section holds inner
            // with item 1, then item 0, then item 2. Creation order and document order therefore
            // differ, which gives the sort real work.
            xmlNodePtr item = xmlNewChild(j == 1 ? inner : s, nullptr, X("i"), X("t"));
            // The ids run through 0 to 6 over all 900 items: section 0 gets 0 1 2, section 1 gets
            // 3 4 5 and section 2 gets 6 0 1.
            xmlNewProp(item, X("id"), X(std::to_string((i * 3 + j) % 7).c_str()));
        }
    }
    xmlXPathContextPtr ctxt = xmlXPathNewContext(doc);
    // Items inside an inner s are reached from both s elements, so //s//i must drop duplicates;
    // 129 items have the id 3. For //s/descendant::i[2] each outer s gives its item 0, the second
    // in document order, and an inner s with its single item gives nothing. The ids sum to 128 *
    // 21 + 6 = 2694.
    const Pair pairs[] = {
        {"//s//i[@id='3']", "((/descendant-or-self::node())/s/descendant-or-self::node())/i[(@id)='3']"},
        {"//s/i", "(/descendant-or-self::node())/s/i"},
        {"//s/s/i | //i[@id=1]", "(/descendant-or-self::node())/s/s/i | (/descendant-or-self::node())/i[(@id)=1]"},
        {"//s/descendant::i[2]", "(/descendant-or-self::node())/s/descendant::i[2]"},
        {"//i/@id", "(/descendant-or-self::node())/i/@id"},
        {"sum(//i/@id)", "sum((/descendant-or-self::node())/i/@id)"},
    };
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.fast);
        xmlXPathObjectPtr fast = xmlXPathEval(X(p.fast), ctxt);
        xmlXPathObjectPtr ref = xmlXPathEval(X(p.reference), ctxt);
        ASSERT_NE(fast, nullptr);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(nodesOf(fast), nodesOf(ref));
        EXPECT_EQ(nodesOf(fast), sortedCopy(nodesOf(fast)));
        EXPECT_EQ(describe(fast), describe(ref));
        xmlXPathFreeObject(fast);
        xmlXPathFreeObject(ref);
    }
    xmlXPathFreeContext(ctxt);
    xmlFreeDoc(doc);
}

TEST(XPathDescendantSteps, BlocksFromSiblingContextsKeepDocumentOrder) {
    // From siblings a2 < b3 the first and last following siblings are
    // b3 a3, then pa1 (a3 again is a duplicate): out of order, so the set
    // must be sorted even though its context nodes were.
    const char doc[] = "<r><a id='a1'><a id='a2'/><b id='b3'/><c id='pa1'/><a id='a3'/></a></r>";
    xmlDocPtr d = xmlReadMemory(doc, sizeof doc - 1, "d.xml", nullptr, 0);
    xmlXPathContextPtr ctxt = xmlXPathNewContext(d);
    // The second pair takes pa1 from a2 and a3 from b3, and nothing from pa1, which has one
    // following sibling. In the third a2, b3 and pa1 all lead to a3, so the set must shrink to a
    // single node.
    const Pair pairs[] = {
        {"//a/*/following-sibling::*[position()=1 or position()=last()]",
         "(/descendant-or-self::node())/a/*/following-sibling::*[position()=1 or position()=last()]"},
        {"//a/*/following-sibling::*[2]", "(/descendant-or-self::node())/a/*/following-sibling::*[2]"},
        {"//a/*/following::*[last()]", "(/descendant-or-self::node())/a/*/following::*[last()]"},
    };
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.fast);
        xmlXPathObjectPtr fast = xmlXPathEval(X(p.fast), ctxt);
        xmlXPathObjectPtr ref = xmlXPathEval(X(p.reference), ctxt);
        EXPECT_EQ(nodesOf(fast), nodesOf(ref));
        EXPECT_EQ(nodesOf(fast), sortedCopy(nodesOf(fast)));
        xmlXPathFreeObject(fast);
        xmlXPathFreeObject(ref);
    }
    // The first pair is checked against a written answer too, since a missing sort in both
    // spellings would leave b3 a3 pa1 in each.
    xmlXPathObjectPtr r = xmlXPathEval(X(pairs[0].fast), ctxt);
    EXPECT_EQ(describe(r), "{b3 pa1 a3}");
    xmlXPathFreeObject(r);
    xmlXPathFreeContext(ctxt);
    xmlFreeDoc(d);
}

TEST(XPathDescendantSteps, AllocationFailures) {
    Env env;
    // exact: nothing in the expression converts a node to a fresh string,
    // so a run either fails or gives the full answer. A failed conversion
    // cannot be reported (it gives an empty string) and may change it.
    struct Case {
        const char *expr;
        bool exact;
    };
    // The last two need the string value of a node. In particular, k of b5 is made of a text and
    // an entity reference, which must be joined before it can equal 'xent'.
    const Case cases[] = {{"//a[@k=1]/b", true},
                          {"//@k", true},
                          {"sum(//a[b]/@k)", true},
                          {"//a//b[.='x']", false},
                          {"//*[@k='xent']", false}};
    for (const Case &c : cases) {
        const char *e = c.expr;
        SCOPED_TRACE(e);
        // Compiled before the sweep and shared by all its runs, so the failures hit the evaluation
        // only. It may be freed only after the sweep has ended.
        xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(env.ctxt, X(e));
        ASSERT_NE(comp, nullptr);
        env.ctxt->node = nullptr;
        // An undisturbed run supplies the answer to compare with. Only its text is kept, so the
        // object can be freed at once.
        xmlXPathObjectPtr expected = xmlXPathCompiledEval(comp, env.ctxt);
        std::string want = describe(expected);
        xmlXPathFreeObject(expected);
        orvex::test::SweepAllocationFailures(
            [&] {
                xmlXPathObjectPtr r = xmlXPathCompiledEval(comp, env.ctxt);
                // Clears the error a failed run leaves in the shared context, along with the
                // strings it holds, so that it does not carry over into the next run.
                xmlResetError(&env.ctxt->lastError);
                return r;
            },
            [&](xmlXPathObjectPtr r) { return !c.exact || r == nullptr || describe(r) == want; },
            [](xmlXPathObjectPtr r) { xmlXPathFreeObject(r); });
        xmlXPathFreeCompExpr(comp);
    }
}

}  // namespace
