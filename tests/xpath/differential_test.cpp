// Differential test against the JDK's javax.xml.xpath (XPathPeer.java in
// this directory, compiled and run when javac and java are installed):
// generated expressions over small mixed-content documents with
// namespaces must give the same node sets (as ordered paths), strings,
// booleans and integer-valued numbers.
//
// Known differences, left out of the generated expressions:
// - number literals with an exponent (1e3) are numbers here, errors there;
// - number-to-string conversion of non-integers (shortest round-trip text
//   there, 15 significant digits here), so only integer numbers compare;
// - last() and position() outside a predicate raise an error here (the
//   context size is unset), and give 1 there;
// - the namespace axis (namespace nodes are not DOM nodes there);
// - name() and local-name() of a set reached through a sibling, following
//   or preceding step from many context nodes: the JDK takes the first node
//   it produced rather than the first in document order (XPath 1.0 section
//   4.1 asks for the latter, as string() there does); such results are
//   counted but not compared.

#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <orvex/parser.h>

#include "xpath_test_util.h"

namespace {

using namespace xpathtest;

// Writes a node as a path with positions, built from the node up to the document by recursion: the
// attribute of the nested b in the first document is /r[1]/a[2]/b[2]/b[1]/@id. The document itself
// gives an empty string, so that the root element starts with one slash. The node must sit in a
// document, as the recursion ends only there.
std::string pathOf(xmlNodePtr n) {
    if (n->type == XML_DOCUMENT_NODE) return "";
    // Attribute names are unique within an element, so they need no position.
    if (n->type == XML_ATTRIBUTE_NODE) {
        std::string name = reinterpret_cast<const char *>(n->name);
        if (n->ns != nullptr && n->ns->prefix != nullptr)
            name = std::string(reinterpret_cast<const char *>(n->ns->prefix)) + ":" + name;
        return pathOf(n->parent) + "/@" + name;
    }
    std::string step;
    auto qname = [](xmlNodePtr e) {
        std::string name = reinterpret_cast<const char *>(e->name);
        if (e->ns != nullptr && e->ns->prefix != nullptr)
            name = std::string(reinterpret_cast<const char *>(e->ns->prefix)) + ":" + name;
        return name;
    };
    switch (n->type) {
    case XML_ELEMENT_NODE: step = qname(n); break;
    case XML_TEXT_NODE: step = "text()"; break;
    case XML_COMMENT_NODE: step = "comment()"; break;
    case XML_PROCESSING_INSTRUCTION_NODE: step = "pi()"; break;
    default: step = "?"; break;
    }
    int index = 1;
    // Counts the earlier siblings of the same kind, for elements those with the same prefixed
    // name. In the first document t2 is text()[2] even though a b stands between it and t1, and
    // p:b is p:b[1] although a plain b comes before it.
    for (xmlNodePtr s = n->prev; s != nullptr; s = s->prev)
        if (s->type == n->type && (n->type != XML_ELEMENT_NODE || qname(s) == step)) index++;
    return pathOf(n->parent) + "/" + step + "[" + std::to_string(index) + "]";
}

// Evaluates one expression and writes the result as a single line to compare with the peer's. The
// kind picks the conversion: N for a node set, S for a string, B for a boolean and anything else
// for a number. A failed evaluation, or an N expression that gives no node set, reads error.
std::string ours(xmlXPathContextPtr ctxt, char kind, const std::string &expr) {
    xmlXPathObjectPtr o = xmlXPathEval(X(expr.c_str()), ctxt);
    if (o == nullptr) return "error";
    std::string r;
    if (kind == 'N') {
        if (o->type != XML_XPATH_TYPE_NODESET) {
            r = "error";
        } else {
            for (int i = 0; o->nodeSet != nullptr && i < o->nodeSet->nodeCount; i++) {
                std::string p = pathOf(o->nodeSet->nodeArray[i]);
                // pathOf() leaves the document empty, which would vanish in a list separated by
                // spaces, so it is written as a slash.
                r += (i ? " " : "") + (p.empty() ? std::string("/") : p);
            }
        }
    } else if (kind == 'S') {
        r = take(xmlXPathCastToString(o));
    } else if (kind == 'B') {
        r = xmlXPathCastToBoolean(o) ? "true" : "false";
    } else {
        double d = xmlXPathCastToNumber(o);
        // Below 1e15 a double holds integers exactly, so they can be printed without an exponent
        // or a fraction: 7 mod 3 gives 1. Fractions collapse into one word and are not compared
        // digit by digit.
        if (d == static_cast<double>(static_cast<long long>(d)) && std::fabs(d) < 1e15)
            r = std::to_string(static_cast<long long>(d));
        else
            r = "non-integer";
    }
    xmlXPathFreeObject(o);
    return r;
}

// Builds the list as lines of a kind letter, a space and the expression, which must not contain a
// line break. The loops give 7 * 12 * 6 * 6 = 3024 paths; the 84 of them with the test * and no
// predicate add 15 derived forms each, and 23 fixed ones follow, 4307 in total.
std::vector<std::string> generate() {
    const char *starts[] = {"//a", "//b", "//@id", "//text()", "/", "//comment()", "/*/*[2]"};
    const char *axes[] = {"child", "descendant", "descendant-or-self", "parent", "ancestor",
                          "ancestor-or-self", "following-sibling", "preceding-sibling",
                          "following", "preceding", "attribute", "self"};
    const char *tests[] = {"*", "node()", "text()", "b", "p:b", "comment()"};
    const char *preds[] = {"", "[1]", "[last()]", "[position() > 1]", "[@id]", "[. = 'x']"};
    std::vector<std::string> out;
    for (const char *s : starts)
        for (const char *a : axes)
            for (const char *t : tests)
                for (const char *p : preds) {
                    // The start / joined to the separator gives //child::* and the like, so it
                    // also searches the whole document. Starts have to be absolute, because the
                    // test sets no context node.
                    std::string path = std::string(s) + "/" + a + "::" + t + p;
                    out.push_back("N " + path);
                    if (*p == 0 && *t == '*') {
                        out.push_back("N (" + path + ")[1]");
                        out.push_back("N (" + path + ")[last()]");
                        out.push_back("S string(" + path + ")");
                        out.push_back("S name(" + path + ")");
                        out.push_back("S local-name(" + path + ")");
                        out.push_back("S namespace-uri(" + path + ")");
                        out.push_back("S normalize-space(concat(" + path + ", ' z '))");
                        out.push_back("S translate(" + path + ", 'xy', 'Y')");
                        out.push_back("S substring(" + path + ", 2, 2)");
                        out.push_back("B " + path + " = 'x'");
                        out.push_back("B " + path + " != 'x'");
                        out.push_back("B count(" + path + ") > 2");
                        out.push_back("D count(" + path + ")");
                        out.push_back("D string-length(" + path + ")");
                        out.push_back("D count(" + path + " | //b)");
                    }
                }
    const char *extra[] = {"D 7 mod 3", "D -7 mod 3", "D round(-2.5)", "D floor(-1.5)",
                           "D ceiling(2.1)", "B 1 = '1.0'", "B 'a' < 'b'", "B true() = 'x'",
                           "D sum(//b/@id)", "S substring-before('a/b', '/')",
                           "S substring-after('a/b', '/')", "B starts-with('abc', 'ab')",
                           "B contains('abc', 'd')", "D count(//*[not(*)])",
                           "N //*[count(*) = 1]", "N //b[../@id]", "N //*[@*]/@*",
                           "N //p:*", "N //*[local-name() = 'b']", "S string(//@p:k)",
                           "N //b[. = //text()]", "N //node()[2]", "N (//node())[2]"};
    for (const char *e : extra) out.push_back(e);
    return out;
}

bool jdkOrderIssue(const std::string &expr) {
    bool nameOf = expr.rfind("name(", 0) == 0 || expr.rfind("local-name(", 0) == 0;
    bool axis = expr.find("following") != std::string::npos ||
                expr.find("preceding") != std::string::npos;
    return nameOf && axis;
}

// In the second document the default namespace covers the plain a and b, and XPath reads a name
// without prefix as one in no namespace. //a and //b therefore find nothing there, which exercises
// empty sets.
const char *const kDocuments[] = {
    "<r xmlns:p='urn:p'><a id='1' x='y'>t1<b id='2'>x</b>t2<p:b id='3' p:k='v'>y<c/></p:b>"
    "<!--c1--></a><a id='4'><b>x</b><?pi z?><b id='5'>x<b id='6'/></b></a>tail</r>",
    "<p:r xmlns:p='urn:p' xmlns='urn:d'><p:a id='1'>1</p:a><a>2<b>3</b></a>"
    "<q:a xmlns:q='urn:q' q:at='4'>5<p:b>x</p:b></q:a><!--x--></p:r>",
};

TEST(XPathDifferential, AgreesWithTheJdk) {
    if (std::system("command -v javac >/dev/null 2>&1 && command -v java >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "java is not installed";
    // mkdtemp writes the final name into its argument, so this must be a writable array and not a
    // pointer to a literal.
    char dirTemplate[] = "/tmp/orvex-xpath-peer-XXXXXX";
    char *dir = mkdtemp(dirTemplate);
    ASSERT_NE(dir, nullptr);
    std::string d = dir;
    std::string compile = "javac -d " + d + " " ORVEX_SOURCE_DIR "/tests/xpath/XPathPeer.java";
    ASSERT_EQ(std::system(compile.c_str()), 0);

    std::vector<std::string> exprs = generate();
    {
        // The block closes the stream, and so flushes it, before java reads the file. The document
        // file below is written the same way.
        std::ofstream f(d + "/exprs.txt");
        for (const std::string &e : exprs) f << e << "\n";
    }
    size_t compared = 0, differing = 0;
    std::string report;
    for (size_t k = 0; k < std::size(kDocuments); k++) {
        std::string docFile = d + "/doc" + std::to_string(k) + ".xml";
        {
            std::ofstream f(docFile);
            f << kDocuments[k];
        }
        std::string run = "java -cp " + d + " XPathPeer " + docFile + " " + d + "/exprs.txt > " +
                          d + "/out.txt";
        ASSERT_EQ(std::system(run.c_str()), 0);
        std::ifstream in(d + "/out.txt");
        std::vector<std::string> peer;
        for (std::string line; std::getline(in, line);) peer.push_back(line);
        // Results are matched by line number alone, so one line too many or too few would shift
        // all later comparisons. An empty node set is an empty line, which getline keeps.
        ASSERT_EQ(peer.size(), exprs.size());

        const char *text = kDocuments[k];
        xmlDocPtr doc = xmlReadMemory(text, static_cast<int>(std::strlen(text)), "d.xml", nullptr, 0);
        ASSERT_NE(doc, nullptr);
        xmlXPathContextPtr ctxt = xmlXPathNewContext(doc);
        xmlXPathRegisterNs(ctxt, X("p"), X("urn:p"));
        xmlXPathRegisterNs(ctxt, X("q"), X("urn:q"));
        ErrorLog quiet;
        quiet.attach(ctxt);
        for (size_t i = 0; i < exprs.size(); i++) {
            char kind = exprs[i][0];
            std::string expr = exprs[i].substr(2);
            std::string mine = ours(ctxt, kind, expr);
            // Leaves before the counter rises, so compared covers 4307 - 56 = 4251 expressions for
            // each document.
            if (jdkOrderIssue(expr)) continue;
            compared++;
            if (mine != peer[i]) {
                // Every difference is counted, but only the first 20 over both documents are
                // written out, to keep the message readable.
                if (differing++ < 20)
                    report += "doc" + std::to_string(k) + ": " + expr + "\n  here: " + mine +
                              "\n  JDK:  " + peer[i] + "\n";
            }
        }
        xmlXPathFreeContext(ctxt);
        xmlFreeDoc(doc);
    }
    std::system(("rm -rf " + d).c_str());
    // One check at the end instead of one per expression, so a run shows the total and the samples
    // together.
    EXPECT_EQ(differing, 0u) << differing << " of " << compared << " differ:\n" << report;
    std::printf("compared %zu results with the JDK, %zu differ\n", compared, differing);
}

}  // namespace
