// Tests of node paths, base URIs, xml:lang, xml:space and line numbers.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/alloc_fail.h"
#include "tree_test_util.h"

namespace {

using namespace treetest;

// Checks what a node reports about its place in a tree: its path, its base URI, the language and
// space handling it inherits, and its line number. The tests build small trees through the API,
// without a parser, and query nodes at different depths. Many answers depend on siblings and
// ancestors, so the tables of cases run after the nodes they name are linked. The last test
// repeats a path query on a deep tree while allocations fail.
TEST(TreeInfo, NodePaths) {
    DocHolder doc;
    xmlNodePtr root = addRoot(doc, "doc");
    xmlNodePtr item1 = xmlNewChild(root, nullptr, X("item"), nullptr);
    xmlNodePtr item2 = xmlNewChild(root, nullptr, X("item"), nullptr);
    xmlAttrPtr id = xmlNewProp(item2, X("id"), X("2"));
    xmlNodePtr lone = xmlNewChild(root, nullptr, X("lone"), nullptr);
    // A default namespace has no prefix to write in a path, so inDefault has to appear as "*",
    // while the elements bound to p keep the name "p:y".
    xmlNsPtr def = xmlNewNs(lone, X("urn:d"), nullptr);
    xmlNodePtr inDefault = xmlNewChild(lone, def, X("x"), nullptr);
    xmlNsPtr p = xmlNewNs(lone, X("urn:p"), X("p"));
    xmlNodePtr prefixed1 = xmlNewChild(lone, p, X("y"), nullptr);
    xmlNodePtr prefixed2 = xmlNewChild(lone, p, X("y"), nullptr);
    xmlAttrPtr nsAttr = xmlNewNsProp(prefixed2, p, X("a"), X("v"));
    // One parent with several kinds of children shows what is counted together: the CDATA block is
    // text()[2] because t1 counts before it, and the comment between them does not.
    xmlNodePtr mixed = xmlNewChild(root, nullptr, X("mixed"), nullptr);
    xmlNodePtr t1 = xmlNewDocText(doc, X("one"));
    xmlAddChild(mixed, t1);
    xmlAddChild(mixed, xmlNewDocComment(doc, X("c")));
    xmlNodePtr cdata = xmlNewCDataBlock(doc, X("two"), 3);
    xmlAddChild(mixed, cdata);
    // The index counts instructions with the same target. pi1 and pi3 share "a" and get [1] and
    // [2]; pi2 is the single "b" and gets no index.
    xmlNodePtr pi1 = xmlNewDocPI(doc, X("a"), nullptr);
    xmlNodePtr pi2 = xmlNewDocPI(doc, X("b"), nullptr);
    xmlNodePtr pi3 = xmlNewDocPI(doc, X("a"), nullptr);
    for (xmlNodePtr n : {pi1, pi2, pi3}) xmlAddChild(mixed, n);
    xmlNodePtr onlyComment = xmlNewChild(root, nullptr, X("oc"), nullptr);
    xmlNodePtr comment = xmlNewDocComment(doc, X("alone"));
    xmlAddChild(onlyComment, comment);
    // A tree without a document still has a path, which starts at its topmost ancestor.
    xmlNodePtr loose = xmlNewNode(nullptr, X("loose"));
    xmlNodePtr looseChild = xmlNewChild(loose, nullptr, X("c"), nullptr);

    struct Case {
        xmlNodePtr node;
        const char *path;
    };
    std::vector<Case> cases = {
        {reinterpret_cast<xmlNodePtr>(doc.doc), "/"},
        {root, "/doc"},
        {item1, "/doc/item[1]"},
        {item2, "/doc/item[2]"},
        {reinterpret_cast<xmlNodePtr>(id), "/doc/item[2]/@id"},
        {lone, "/doc/lone"},
        // "*" counts every element sibling.
        {inDefault, "/doc/lone/*[1]"},
        {prefixed1, "/doc/lone/p:y[1]"},
        {prefixed2, "/doc/lone/p:y[2]"},
        {reinterpret_cast<xmlNodePtr>(nsAttr), "/doc/lone/p:y[2]/@p:a"},
        {t1, "/doc/mixed/text()[1]"},
        {cdata, "/doc/mixed/text()[2]"},
        {pi1, "/doc/mixed/processing-instruction('a')[1]"},
        {pi2, "/doc/mixed/processing-instruction('b')"},
        {pi3, "/doc/mixed/processing-instruction('a')[2]"},
        {comment, "/doc/oc/comment()"},
        {looseChild, "/loose/c"},
        {reinterpret_cast<xmlNodePtr>(xmlCreateIntSubset(doc, X("doc"), nullptr, nullptr)), "/?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(take(xmlGetNodePath(c.node)), c.path);
    }
    // A lone element in a default namespace.
    xmlNodePtr solo = xmlNewChild(inDefault, def, X("solo"), nullptr);
    // solo has no element sibling, so its "*" has no index, while its parent has p:y siblings and
    // keeps [1].
    EXPECT_EQ(take(xmlGetNodePath(solo)), "/doc/lone/*[1]/*");
    EXPECT_EQ(xmlGetNodePath(nullptr), nullptr);
    // loose was never linked into doc, so it is freed here, and looseChild goes with it.
    xmlFreeNode(loose);
}

TEST(TreeInfo, LongPrefixedNamesAreCut) {
    DocHolder doc;
    xmlNodePtr root = addRoot(doc, "r");
    std::string prefix(60, 'p'), local(60, 'l');
    xmlNsPtr ns = xmlNewNs(root, X("urn:x"), X(prefix.c_str()));
    xmlNodePtr e = xmlNewChild(root, ns, X(local.c_str()), nullptr);
    // The full name has 60 + 1 + 60 = 121 characters. The path keeps the first 99: the prefix, the
    // colon and 38 of the local name. The leading "/r/" is not part of that limit.
    std::string expect = "/r/" + (prefix + ":" + local).substr(0, 99);
    EXPECT_EQ(take(xmlGetNodePath(e)), expect);
}

TEST(TreeInfo, BaseUri) {
    DocHolder doc;
    // A heap copy rather than a literal, because the document owns its url.
    doc->url = xmlStrdup(X("file:///d/doc.xml"));
    xmlNodePtr root = addRoot(doc, "root");
    xmlNodePtr sub = xmlNewChild(root, nullptr, X("sub"), nullptr);
    xmlNodeSetBase(sub, X("sub/"));
    xmlNodePtr leaf = xmlNewChild(sub, nullptr, X("leaf"), nullptr);
    xmlNodePtr deeper = xmlNewChild(leaf, nullptr, X("deeper"), nullptr);
    xmlNodeSetBase(deeper, X("x/y.xml"));
    xmlNodePtr abs = xmlNewChild(leaf, nullptr, X("abs"), nullptr);
    xmlNodeSetBase(abs, X("http://example.org/a/"));
    xmlNodePtr underAbs = xmlNewChild(abs, nullptr, X("u"), nullptr);

    EXPECT_EQ(take(xmlNodeGetBase(doc, root)), "file:///d/doc.xml");
    EXPECT_EQ(take(xmlNodeGetBase(doc, leaf)), "file:///d/sub/");
    EXPECT_EQ(take(xmlNodeGetBase(doc, deeper)), "file:///d/sub/x/y.xml");
    EXPECT_EQ(take(xmlNodeGetBase(doc, underAbs)), "http://example.org/a/");
    // With a null document the node's own document supplies the URL.
    EXPECT_EQ(take(xmlNodeGetBase(nullptr, leaf)), "file:///d/sub/");

    // Without a document URL: what was collected.
    DocHolder nourl;
    xmlNodePtr r2 = addRoot(nourl, "r");
    EXPECT_EQ(xmlNodeGetBase(nourl, r2), nullptr);
    xmlNodeSetBase(r2, X("rel/"));
    EXPECT_EQ(take(xmlNodeGetBase(nourl, r2)), "rel/");

    // Setting the document's URL.
    xmlNodeSetBase(reinterpret_cast<xmlNodePtr>(nourl.doc), X("/tmp/new.xml"));
    ASSERT_NE(nourl->url, nullptr);
    // Looks for the file name alone, so the test does not depend on how the path is turned into a
    // URI.
    EXPECT_NE(S(nourl->url).find("new.xml"), std::string::npos);
    xmlNodeSetBase(reinterpret_cast<xmlNodePtr>(nourl.doc), nullptr);
    EXPECT_EQ(nourl->url, nullptr);
    EXPECT_EQ(xmlNodeGetBase(nullptr, nullptr), nullptr);
}

TEST(TreeInfo, HtmlBase) {
    DocHolder doc;
    doc->type = XML_HTML_DOCUMENT_NODE;
    // The mixed case of HTML, Head and BASE is deliberate: in an HTML document these names must
    // match whatever their case.
    xmlNodePtr html = addRoot(doc, "HTML");
    xmlNodePtr head = xmlNewChild(html, nullptr, X("Head"), nullptr);
    xmlNodePtr title = xmlNewChild(head, nullptr, X("title"), X("t"));
    // The document has no URL and the head has no base element yet, so there is nothing to report.
    EXPECT_EQ(xmlNodeGetBase(doc, title), nullptr);
    xmlNodePtr base = xmlNewChild(head, nullptr, X("BASE"), nullptr);
    xmlNewProp(base, X("href"), X("http://h/"));
    // The base element applies to the whole document, even to title, which stands before it.
    EXPECT_EQ(take(xmlNodeGetBase(doc, title)), "http://h/");
}

TEST(TreeInfo, LangAndSpace) {
    DocHolder doc;
    xmlNodePtr root = addRoot(doc, "root");
    xmlNodePtr mid = xmlNewChild(root, nullptr, X("mid"), nullptr);
    xmlNodePtr leaf = xmlNewChild(mid, nullptr, X("leaf"), nullptr);
    EXPECT_EQ(xmlNodeGetLang(leaf), nullptr);
    // -1 means that no xml:space was found on the node or its ancestors, which differs from 0 for
    // "default".
    EXPECT_EQ(xmlNodeGetSpacePreserve(leaf), -1);

    xmlNodeSetLang(root, X("en"));
    xmlNodeSetLang(mid, X("fr-CA"));
    EXPECT_EQ(take(xmlNodeGetLang(leaf)), "fr-CA");
    EXPECT_EQ(take(xmlNodeGetLang(root)), "en");
    // The xml:lang attribute is the first one set on root, so it heads the property list. Its
    // namespace is reused below to write an xml:space by hand.
    xmlAttrPtr lang = root->properties;
    ASSERT_NE(lang->ns, nullptr);
    EXPECT_EQ(S(lang->ns->prefix), "xml");
    EXPECT_EQ(root->nsDecls, nullptr);  // the XML namespace is never declared

    xmlNodeSetSpacePreserve(root, 1);
    EXPECT_EQ(xmlNodeGetSpacePreserve(leaf), 1);
    // The nearest ancestor wins: the 0 on mid hides the 1 on root.
    xmlNodeSetSpacePreserve(mid, 0);
    EXPECT_EQ(xmlNodeGetSpacePreserve(leaf), 0);
    xmlNodeSetSpacePreserve(mid, 7);  // other values change nothing
    EXPECT_EQ(xmlNodeGetSpacePreserve(leaf), 0);
    // Values other than preserve and default are skipped.
    xmlSetNsProp(leaf, lang->ns, X("space"), X("weird"));
    EXPECT_EQ(xmlNodeGetSpacePreserve(leaf), 0);

    // Text nodes get nothing.
    xmlNodePtr text = xmlNewDocText(doc, X("t"));
    xmlAddChild(leaf, text);
    // The call has no effect on a text node. The lookup from it climbs through leaf to mid and
    // still finds "fr-CA".
    xmlNodeSetLang(text, X("de"));
    EXPECT_EQ(take(xmlNodeGetLang(text)), "fr-CA");
}

TEST(TreeInfo, LineNumbers) {
    DocHolder doc;
    xmlNodePtr root = addRoot(doc, "root");
    // Line numbers are set by hand, as no parser has filled them in.
    root->line = 3;
    xmlNodePtr e = xmlNewChild(root, nullptr, X("e"), nullptr);
    e->line = 5;
    xmlNodePtr ref = xmlNewReference(doc, X("r"));
    xmlAddChild(root, ref);
    xmlNodePtr cdata = xmlNewCDataBlock(doc, X("x"), 1);
    xmlAddChild(root, cdata);
    xmlNodePtr firstCdata = xmlNewCDataBlock(doc, X("y"), 1);
    // Goes in front of e, so no sibling precedes it and the search has to turn to the parent.
    xmlAddPrevSibling(e, firstCdata);
    xmlAttrPtr a = xmlNewProp(root, X("a"), X("v"));
    struct Case {
        xmlNodePtr node;
        long line;
    };
    std::vector<Case> cases = {
        {root, 3},
        {e, 5},
        {ref, 5},          // the nearest preceding sibling with a line
        {cdata, 5},        // past the reference
        {firstCdata, 3},   // no such sibling: the element parent
        {reinterpret_cast<xmlNodePtr>(a), 3},
        {reinterpret_cast<xmlNodePtr>(doc.doc), -1},
    };
    for (const Case &c : cases) EXPECT_EQ(xmlGetLineNo(c.node), c.line) << describe(c.node);
    EXPECT_EQ(xmlGetLineNo(nullptr), -1);
}

TEST(TreeInfo, PathsSurviveAllocationFailures) {
    DocHolder doc;
    xmlNodePtr n = addRoot(doc, "root");
    // 200 nested levels give a path of 5 + 200 * 6 = 1205 characters, long enough to exercise
    // building a long string.
    for (int i = 0; i < 200; i++) n = xmlNewChild(n, nullptr, X("level"), nullptr);
    long attempts = orvex::test::SweepAllocationFailures(
        [&] { return xmlGetNodePath(n); },
        [](xmlChar *p, const orvex::test::SweepStep &step) {
            // A failed run has to return null and also report what it was doing when memory ran
            // out.
            return p == nullptr && step.messages.find("getting node path") != std::string::npos;
        },
        [](xmlChar *p) { xmlFree(p); });
    // Without this check a sweep that made no attempt would pass unnoticed.
    EXPECT_GT(attempts, 0);
}

}  // namespace
