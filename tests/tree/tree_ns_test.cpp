// Tests of namespace lookup and reconciliation: by prefix and by name
// through ancestors, redeclared prefixes, default namespaces and
// attributes, the stops at entities, the xml prefix, the list in scope, and
// reconciliation of moved subtrees choosing fresh prefixes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/alloc_fail.h"
#include "tree_test_util.h"

namespace {

using namespace treetest;

// <top xmlns="urn:d" xmlns:p="urn:p">
//   <mid xmlns:p="urn:p2" xmlns:q="urn:p">
//     <leaf attr/>
struct Nest {
    DocHolder doc;
    xmlNodePtr top, mid, leaf;
    xmlNsPtr def, p, p2, q;
    xmlAttrPtr attr;
    Nest() {
        top = addRoot(doc, "top");
        def = xmlNewNs(top, X("urn:d"), nullptr);
        p = xmlNewNs(top, X("urn:p"), X("p"));
        mid = xmlNewChild(top, nullptr, X("mid"), nullptr);
        p2 = xmlNewNs(mid, X("urn:p2"), X("p"));
        q = xmlNewNs(mid, X("urn:p"), X("q"));
        leaf = xmlNewChild(mid, nullptr, X("leaf"), nullptr);
        attr = xmlNewProp(leaf, X("attr"), X("v"));
    }
};

TEST(TreeNs, SearchByPrefix) {
    Nest n;
    struct Case {
        xmlNodePtr at;
        const char *prefix;
        xmlNsPtr expect;
    };
    std::vector<Case> cases = {
        {n.leaf, "p", n.p2},   {n.leaf, "q", n.q},    {n.leaf, nullptr, n.def},
        {n.top, "p", n.p},     {n.top, "q", nullptr}, {n.mid, "p", n.p2},
        {n.leaf, "zz", nullptr},
        {reinterpret_cast<xmlNodePtr>(n.attr), "p", n.p2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.prefix != nullptr ? c.prefix : "(default)") + " at " +
                     S(c.at->name));
        EXPECT_EQ(xmlSearchNs(n.doc, c.at, c.prefix != nullptr ? X(c.prefix) : nullptr), c.expect);
    }
    EXPECT_EQ(xmlSearchNs(n.doc, nullptr, X("p")), nullptr);

    // The namespace an ancestor uses counts, the start node's own does not.
    xmlNs loose{};
    loose.type = XML_NAMESPACE_DECL;
    loose.href = X("urn:loose");
    loose.prefix = X("l");
    n.mid->ns = &loose;
    EXPECT_EQ(xmlSearchNs(n.doc, n.leaf, X("l")), &loose);
    EXPECT_EQ(xmlSearchNs(n.doc, n.mid, X("l")), nullptr);
    n.mid->ns = nullptr;
}

TEST(TreeNs, SearchByName) {
    Nest n;
    // urn:p is declared as p on top, but p is redeclared on mid: from leaf
    // only q reaches it.
    EXPECT_EQ(xmlSearchNsByHref(n.doc, n.leaf, X("urn:p")), n.q);
    EXPECT_EQ(xmlSearchNsByHref(n.doc, n.top, X("urn:p")), n.p);
    EXPECT_EQ(xmlSearchNsByHref(n.doc, n.leaf, X("urn:p2")), n.p2);
    EXPECT_EQ(xmlSearchNsByHref(n.doc, n.leaf, X("urn:d")), n.def);
    EXPECT_EQ(xmlSearchNsByHref(n.doc, n.leaf, X("urn:none")), nullptr);
    // From an attribute the default namespace does not apply.
    auto *attr = reinterpret_cast<xmlNodePtr>(n.attr);
    EXPECT_EQ(xmlSearchNsByHref(n.doc, attr, X("urn:d")), nullptr);
    EXPECT_EQ(xmlSearchNsByHref(n.doc, attr, X("urn:p")), n.q);
    EXPECT_EQ(xmlSearchNsByHref(n.doc, n.leaf, nullptr), nullptr);
}

TEST(TreeNs, SearchStopsAtEntities) {
    DocHolder doc;
    xmlEntityPtr ent = addEntity(doc, "e", "<x/>");
    xmlNodePtr inEntity = xmlNewDocNode(doc, nullptr, X("x"), nullptr);
    xmlNewNs(inEntity, X("urn:x"), X("x"));
    inEntity->parent = reinterpret_cast<xmlNodePtr>(ent);
    ent->children = ent->last = inEntity;
    ent->ownsChildren = 1;
    xmlNodePtr below = xmlNewChild(inEntity, nullptr, X("b"), nullptr);
    EXPECT_NE(xmlSearchNs(doc, below, X("x")), nullptr);
    // Nothing beyond the entity is searched.
    xmlNodePtr root = addRoot(doc, "root");
    xmlNewNs(root, X("urn:y"), X("y"));
    xmlDtdPtr dtd = ent->parent;
    ent->parent = reinterpret_cast<xmlDtdPtr>(root);  // a walk past it would reach y
    EXPECT_EQ(xmlSearchNs(doc, below, X("y")), nullptr);
    EXPECT_EQ(xmlSearchNsByHref(doc, below, X("urn:y")), nullptr);
    ent->parent = dtd;
    xmlNodePtr ref = xmlNewReference(doc, X("e"));
    EXPECT_EQ(xmlSearchNs(doc, ref, nullptr), nullptr);
    EXPECT_EQ(xmlSearchNsByHref(doc, ref, X("urn:x")), nullptr);
    xmlFreeNode(ref);
}

TEST(TreeNs, TheXmlPrefixUsesTheDocumentsRecord) {
    Nest n;
    xmlNsPtr first = xmlSearchNs(n.doc, n.leaf, X("xml"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(S(first->href), "http://www.w3.org/XML/1998/namespace");
    EXPECT_EQ(S(first->prefix), "xml");
    EXPECT_EQ(xmlSearchNs(n.doc, n.top, X("xml")), first);
    EXPECT_EQ(xmlSearchNs(nullptr, n.leaf, X("xml")), first);
    EXPECT_EQ(xmlSearchNsByHref(n.doc, n.leaf, XML_XML_NAMESPACE), first);
    EXPECT_EQ(n.doc->savedNs, first);
    // No declaration was added anywhere in the tree.
    EXPECT_EQ(n.leaf->nsDecls, nullptr);
    EXPECT_EQ(n.mid->nsDecls->next->next, nullptr);

    // An element of no document gets a record of its own, once.
    xmlNodePtr alone = xmlNewNode(nullptr, X("alone"));
    xmlNsPtr own = xmlSearchNs(nullptr, alone, X("xml"));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(alone->nsDecls, own);
    EXPECT_EQ(xmlSearchNs(nullptr, alone, X("xml")), own);
    EXPECT_EQ(own->next, nullptr);
    // Other nodes of no document: none.
    xmlNodePtr text = xmlNewText(X("t"));
    EXPECT_EQ(xmlSearchNs(nullptr, text, X("xml")), nullptr);
    xmlFreeNode(text);
    xmlFreeNode(alone);
}

TEST(TreeNs, ListInScope) {
    Nest n;
    xmlNsPtr *list = xmlGetNsList(n.doc, n.leaf);
    ASSERT_NE(list, nullptr);
    std::vector<xmlNsPtr> got;
    for (xmlNsPtr *p = list; *p != nullptr; p++) got.push_back(*p);
    xmlFree(list);
    // Innermost first; the outer p is hidden by mid's p.
    EXPECT_EQ(got, (std::vector<xmlNsPtr>{n.p2, n.q, n.def}));
    EXPECT_EQ(xmlGetNsList(n.doc, reinterpret_cast<xmlNodePtr>(n.doc.doc)), nullptr);

    // More declarations than the first capacity.
    xmlNodePtr many = xmlNewChild(n.leaf, nullptr, X("many"), nullptr);
    for (int i = 0; i < 25; i++) {
        std::string prefix = "x" + std::to_string(i);
        xmlNewNs(many, X("urn:many"), X(prefix.c_str()));
    }
    list = xmlGetNsList(n.doc, many);
    size_t count = 0;
    while (list[count] != nullptr) count++;
    xmlFree(list);
    EXPECT_EQ(count, 28u);
}

// A subtree moved from another document keeps namespace records of that
// document; reconciliation declares them where the subtree now is.
TEST(TreeNs, ReconcileAMovedSubtree) {
    DocHolder src;
    xmlNodePtr srcRoot = addRoot(src, "s");
    xmlNsPtr srcNs = xmlNewNs(srcRoot, X("urn:a"), X("p"));
    xmlNodePtr moved = xmlNewChild(srcRoot, srcNs, X("moved"), nullptr);
    xmlNodePtr inner = xmlNewChild(moved, srcNs, X("inner"), nullptr);
    xmlNewNsProp(inner, srcNs, X("at"), X("v"));

    struct Case {
        const char *what;
        const char *boundHere;  // what "p" means at the target, or nullptr
        const char *expectPrefix;
    };
    std::vector<Case> cases = {
        {"prefix free: reused", nullptr, "p"},
        {"prefix bound to another name: numbered", "urn:other", "p1"},
        {"same name in scope: that declaration", "urn:a", "p"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DocHolder dst;
        xmlNodePtr root = addRoot(dst, "root");
        xmlNsPtr here = c.boundHere != nullptr ? xmlNewNs(root, X(c.boundHere), X("p")) : nullptr;
        xmlNodePtr copy = xmlNewDocNode(dst, srcNs, X("moved"), nullptr);
        xmlNodePtr copyInner = xmlNewChild(copy, srcNs, X("inner"), nullptr);
        xmlAttrPtr at = xmlNewNsProp(copyInner, srcNs, X("at"), X("v"));
        xmlAddChild(root, copy);

        EXPECT_EQ(xmlReconciliateNs(dst, copy), 0);
        ASSERT_NE(copy->ns, srcNs);
        EXPECT_EQ(S(copy->ns->href), "urn:a");
        EXPECT_EQ(S(copy->ns->prefix), c.expectPrefix);
        EXPECT_EQ(copyInner->ns, copy->ns);
        EXPECT_EQ(at->ns, copy->ns);
        if (c.boundHere != nullptr && std::string(c.boundHere) == "urn:a") {
            EXPECT_EQ(copy->ns, here);
            EXPECT_EQ(copy->nsDecls, nullptr);
        } else {
            EXPECT_EQ(copy->nsDecls, copy->ns);  // declared on the subtree root
            EXPECT_EQ(copy->nsDecls->next, nullptr);
        }
        // Every use resolves to the same name from where it is.
        EXPECT_EQ(xmlSearchNs(dst, copyInner, copy->ns->prefix), copy->ns);
    }
    (void)moved;
}

TEST(TreeNs, ReconcileChoosesPrefixesThatAreFreeWhereUsed) {
    DocHolder dst;
    xmlNodePtr root = addRoot(dst, "root");
    xmlNsPtr outer = xmlNewNs(root, X("urn:a"), X("p"));
    xmlNodePtr tree = xmlNewChild(root, nullptr, X("tree"), nullptr);
    // Inside the subtree p is redeclared: the outer declaration of urn:a is
    // hidden there, and so is p1.
    xmlNodePtr shadow = xmlNewChild(tree, nullptr, X("shadow"), nullptr);
    xmlNewNs(shadow, X("urn:b"), X("p"));
    xmlNewNs(shadow, X("urn:c"), X("p1"));
    xmlNs foreign{};
    foreign.type = XML_NAMESPACE_DECL;
    foreign.href = X("urn:a");
    foreign.prefix = X("p");
    xmlNodePtr user = xmlNewChild(shadow, &foreign, X("user"), nullptr);
    xmlNodePtr top = xmlNewChild(tree, &foreign, X("top"), nullptr);

    EXPECT_EQ(xmlReconciliateNs(dst, tree), 0);
    // p and p1 are taken where user is: the new declaration is p2, and it
    // resolves to urn:a from both users.
    ASSERT_NE(user->ns, &foreign);
    EXPECT_EQ(S(user->ns->prefix), "p2");
    for (xmlNodePtr n : {user, top}) {
        EXPECT_EQ(S(n->ns->href), "urn:a");
        EXPECT_EQ(xmlSearchNs(dst, n, n->ns->prefix), n->ns);
    }
    EXPECT_EQ(outer->next, nullptr);
}

TEST(TreeNs, ReconcileGivesAttributesPrefixedNamespaces) {
    DocHolder dst;
    xmlNodePtr root = addRoot(dst, "root");
    xmlNsPtr def = xmlNewNs(root, X("urn:a"), nullptr);
    xmlNs foreign{};
    foreign.type = XML_NAMESPACE_DECL;
    foreign.href = X("urn:a");
    foreign.prefix = X("a");
    xmlNodePtr e = xmlNewChild(root, &foreign, X("e"), nullptr);
    xmlAttrPtr at = xmlNewNsProp(e, &foreign, X("at"), X("v"));
    EXPECT_EQ(xmlReconciliateNs(dst, e), 0);
    EXPECT_EQ(e->ns, def);  // an element may use the default namespace
    ASSERT_NE(at->ns, nullptr);
    EXPECT_NE(at->ns, def);  // an attribute may not
    EXPECT_EQ(S(at->ns->prefix), "a");
    EXPECT_EQ(S(at->ns->href), "urn:a");
}

TEST(TreeNs, ReconcileRefusals) {
    DocHolder doc;
    xmlNodePtr root = addRoot(doc, "root");
    DocHolder other;
    EXPECT_EQ(xmlReconciliateNs(nullptr, root), -1);
    EXPECT_EQ(xmlReconciliateNs(doc, nullptr), -1);
    EXPECT_EQ(xmlReconciliateNs(other, root), -1);
    xmlNodePtr text = xmlNewDocText(doc, X("t"));
    EXPECT_EQ(xmlReconciliateNs(doc, text), -1);
    xmlFreeNode(text);
    doc->type = XML_HTML_DOCUMENT_NODE;
    EXPECT_EQ(xmlReconciliateNs(doc, root), -1);
    doc->type = XML_DOCUMENT_NODE;
    EXPECT_EQ(xmlReconciliateNs(doc, root), 0);
}

TEST(TreeNs, LookupsSurviveAllocationFailures) {
    Nest n;
    long attempts = orvex::test::SweepAllocationFailures(
        [&] { return xmlGetNsList(n.doc, n.leaf); }, [](xmlNsPtr *l) { return l == nullptr; },
        [](xmlNsPtr *l) { xmlFree(l); });
    EXPECT_GT(attempts, 0);

    attempts = orvex::test::SweepAllocationFailures(
        [&] { return xmlSearchNs(n.doc, n.leaf, X("xml")); },
        [&](xmlNsPtr ns) { return ns == nullptr && n.doc->savedNs == nullptr; },
        [&](xmlNsPtr) {
            xmlFreeNsList(n.doc->savedNs);
            n.doc->savedNs = nullptr;
        });
    EXPECT_GT(attempts, 0);

    // Reconciliation keeps what it changed and reports -1.
    xmlNs foreign{};
    foreign.type = XML_NAMESPACE_DECL;
    foreign.href = X("urn:f");
    foreign.prefix = X("f");
    attempts = orvex::test::SweepAllocationFailures(
        [&] {
            xmlNodePtr sub;
            {
                orvex::test::PauseAllocFailures pause;
                sub = xmlNewChild(n.leaf, &foreign, X("sub"), nullptr);
                xmlNewNsProp(sub, &foreign, X("a"), X("v"));
            }
            int rc = xmlReconciliateNs(n.doc, sub);
            return std::make_pair(rc, sub);
        },
        [&](std::pair<int, xmlNodePtr> r) {
            return r.first == -1 || r.second->ns == &foreign;
        },
        [&](std::pair<int, xmlNodePtr> r) {
            xmlUnlinkNode(r.second);
            xmlFreeNode(r.second);
        });
    EXPECT_GT(attempts, 0);
}

}  // namespace
