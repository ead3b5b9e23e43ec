// Tests of attribute lookup and update: any namespace, a given namespace or
// none; DTD defaults by local and by qualified element name, internal
// subset before external; setting through a bound or unbound prefix;
// replacing a value (also from itself); removing; allocation failures.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/alloc_fail.h"
#include "tree_test_util.h"

namespace {

using namespace treetest;

// Checks attribute calls on a small tree that each test builds afresh, so edits in one test never
// reach another. The root holds two attributes in a fixed order, a in the namespace urn:n and then
// b in none, and several tests rely on it by taking the head of e->properties as a. Getters hand
// back strings that the test must free, through xmlFree or take, while attribute pointers refer to
// nodes the tree still owns. DocHolder frees whatever is still linked when the scope ends.
struct Fixture {
    DocHolder doc;
    xmlNodePtr e;
    xmlNsPtr ns;
    Fixture() {
        e = addRoot(doc, "e");
        ns = xmlNewNs(e, X("urn:n"), X("n"));
        xmlNewNsProp(e, ns, X("a"), X("in-ns"));
        xmlNewProp(e, X("b"), X("plain"));
    }
};

TEST(TreeProps, LookupByNamespace) {
    Fixture f;
    struct Case {
        const char *what;
        std::function<xmlChar *()> get;
        const char *value;
    };
    // The lambdas capture f by reference and run in the loop below, while f is still alive. The
    // non-element row passes the text node under attribute a, which has no attribute list to
    // search.
    std::vector<Case> cases = {
        {"xmlGetProp: any namespace", [&] { return xmlGetProp(f.e, X("a")); }, "in-ns"},
        {"xmlGetNoNsProp ignores namespaced", [&] { return xmlGetNoNsProp(f.e, X("a")); },
         nullptr},
        {"xmlGetNsProp", [&] { return xmlGetNsProp(f.e, X("a"), X("urn:n")); }, "in-ns"},
        {"xmlGetNsProp other name", [&] { return xmlGetNsProp(f.e, X("a"), X("urn:x")); }, nullptr},
        {"xmlGetNoNsProp plain", [&] { return xmlGetNoNsProp(f.e, X("b")); }, "plain"},
        {"xmlGetNsProp NULL is no namespace", [&] { return xmlGetNsProp(f.e, X("b"), nullptr); },
         "plain"},
        {"missing", [&] { return xmlGetProp(f.e, X("zz")); }, nullptr},
        {"non-element", [&] { return xmlGetProp(f.e->properties->children, X("a")); }, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        xmlChar *v = c.get();
        if (c.value == nullptr)
            EXPECT_EQ(v, nullptr);
        else
            EXPECT_EQ(S(v), c.value);
        // EXPECT does not leave the function on a mismatch, so the string is released even when a
        // row fails.
        xmlFree(v);
    }
    EXPECT_EQ(xmlHasProp(f.e, X("a")), f.e->properties);
    EXPECT_EQ(xmlHasNsProp(f.e, X("a"), X("urn:n")), f.e->properties);
    // A null namespace matches only attributes without one, so the namespaced a is not found here.
    EXPECT_EQ(xmlHasNsProp(f.e, X("a"), nullptr), nullptr);
}

TEST(TreeProps, ValueOfAnAttributeWithoutChildrenIsEmpty) {
    Fixture f;
    xmlNewProp(f.e, X("empty"), nullptr);
    // take would turn a null result into "<null>", so comparing with "" also proves that the
    // attribute was found.
    EXPECT_EQ(take(xmlGetProp(f.e, X("empty"))), "");
}

TEST(TreeProps, DtdDefaults) {
    Fixture f;
    xmlDocPtr doc = f.doc;
    // With f.ns the qualified name is n:pe and the local name pe. Being a child of e puts the
    // prefix n, declared on e, in scope for the lookups by urn:n.
    xmlNodePtr pe = xmlNewDocNode(doc, f.ns, X("pe"), nullptr);
    xmlAddChild(f.e, pe);
    addAttrDecl(doc, "e", "d", nullptr, "dflt");
    // Declared with a null default, so lookups must report nothing although the declaration
    // exists.
    addAttrDecl(doc, "e", "nodefault", nullptr, nullptr);
    addAttrDecl(doc, "n:pe", "q", "n", "qualified");
    addAttrDecl(doc, "n:pe", "r", nullptr, "unprefixed");
    addAttrDecl(doc, "e", "lang", "xml", "en");
    // Becomes doc->extSubset, which the two external declarations below then fill.
    xmlNewDtd(doc, X("e"), nullptr, X("e.dtd"));
    addAttrDecl(doc, "e", "x", nullptr, "from-external", true);
    // Same element and attribute as the internal declaration with "dflt", so the value found tells
    // which subset was searched first.
    addAttrDecl(doc, "e", "d", nullptr, "shadowed", true);

    struct Case {
        const char *what;
        std::function<xmlAttrPtr()> has;
        const char *value;  // nullptr: no declaration found
    };
    // r is declared for n:pe. xmlHasNsProp finds it by the qualified name, while xmlHasProp
    // searches under pe and finds nothing.
    std::vector<Case> cases = {
        {"xmlHasProp finds a default", [&] { return xmlHasProp(f.e, X("d")); }, "dflt"},
        {"internal before external", [&] { return xmlHasNsProp(f.e, X("d"), nullptr); }, "dflt"},
        {"external subset", [&] { return xmlHasProp(f.e, X("x")); }, "from-external"},
        {"no default value", [&] { return xmlHasProp(f.e, X("nodefault")); }, nullptr},
        {"by prefix in scope", [&] { return xmlHasNsProp(pe, X("q"), X("urn:n")); }, "qualified"},
        {"qualified element name", [&] { return xmlHasNsProp(pe, X("r"), nullptr); },
         "unprefixed"},
        {"xmlHasProp uses the local element name",
         [&] { return xmlHasProp(pe, X("r")); }, nullptr},
        {"the xml prefix", [&] { return xmlHasNsProp(f.e, X("lang"), XML_XML_NAMESPACE); }, "en"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        xmlAttrPtr found = c.has();
        if (c.value == nullptr) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        // The pointer returned is really a DTD declaration typed as an attribute, so its type must
        // be checked before the cast below reads defaultValue.
        EXPECT_EQ(found->type, XML_ATTRIBUTE_DECL);
        EXPECT_EQ(S(reinterpret_cast<xmlAttributePtr>(found)->defaultValue), c.value);
    }
    EXPECT_EQ(take(xmlGetProp(f.e, X("d"))), "dflt");
    EXPECT_EQ(take(xmlGetNoNsProp(f.e, X("x"))), "from-external");
    EXPECT_EQ(take(xmlGetNsProp(pe, X("q"), X("urn:n"))), "qualified");
    // pe has no language of its own; the answer comes from its parent e, through the default
    // declared for xml:lang.
    EXPECT_EQ(take(xmlNodeGetLang(pe)), "en");

    // A real attribute wins, and the lookups without fallback ignore defaults.
    xmlNewProp(f.e, X("d"), X("real"));
    EXPECT_EQ(take(xmlGetProp(f.e, X("d"))), "real");
    // x exists only as a default, so there is no attribute to remove.
    EXPECT_EQ(xmlUnsetProp(f.e, X("x")), -1);
    // A declaration is never freed or replaced by linking an attribute.
    xmlAttrPtr fresh = xmlNewDocProp(doc, X("x"), X("set"));
    xmlAddChild(f.e, reinterpret_cast<xmlNodePtr>(fresh));
    EXPECT_EQ(take(xmlGetProp(f.e, X("x"))), "set");
    xmlUnsetProp(f.e, X("x"));
    // The default shows again once the real attribute is gone, which also proves that the
    // declaration survived the linking.
    EXPECT_EQ(take(xmlGetProp(f.e, X("x"))), "from-external");
}

TEST(TreeProps, SetPropThroughAPrefix) {
    Fixture f;
    xmlAttrPtr bound = xmlSetProp(f.e, X("n:c"), X("v1"));
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(S(bound->name), "c");
    EXPECT_EQ(bound->ns, f.ns);
    xmlAttrPtr unbound = xmlSetProp(f.e, X("p:c"), X("v2"));
    ASSERT_NE(unbound, nullptr);
    // No namespace is declared for p, so the whole string stays the name instead of being split as
    // n:c was.
    EXPECT_EQ(S(unbound->name), "p:c");
    EXPECT_EQ(unbound->ns, nullptr);
    // Setting again replaces the value of the same attribute.
    EXPECT_EQ(xmlSetProp(f.e, X("n:c"), X("v3")), bound);
    EXPECT_EQ(take(xmlGetNsProp(f.e, X("c"), X("urn:n"))), "v3");
    // The xml prefix is always bound.
    xmlAttrPtr lang = xmlSetProp(f.e, X("xml:lang"), X("fr"));
    ASSERT_NE(lang, nullptr);
    EXPECT_EQ(S(lang->ns->href), S(XML_XML_NAMESPACE));
    EXPECT_EQ(xmlSetProp(f.e->properties->children, X("a"), X("v")), nullptr);
    EXPECT_TRUE(propLinksConsistent(f.e));
}

TEST(TreeProps, SetNsPropReplacesTheValue) {
    Fixture f;
    xmlAttrPtr a = f.e->properties;
    // The new value may be the old one's text.
    EXPECT_EQ(xmlSetNsProp(f.e, f.ns, X("a"), a->children->content + 3), a);
    // "in-ns" advanced by 3 is "ns", text inside the node being replaced, so the new value must be
    // built before the old children are freed.
    EXPECT_EQ(describe(a->children), "T(ns)");
    // Values are stored as given, without entity parsing.
    xmlSetNsProp(f.e, f.ns, X("a"), X("x&amp;y"));
    EXPECT_EQ(describe(a->children), "T(x&amp;y)");
    xmlSetNsProp(f.e, f.ns, X("a"), nullptr);
    // A null value drops the children but keeps the attribute, which is why the lookup below
    // yields "" and not null.
    EXPECT_EQ(a->children, nullptr);
    EXPECT_EQ(take(xmlGetNsProp(f.e, X("a"), X("urn:n"))), "");
    // A namespace without a name is refused.
    xmlNs nameless{};
    nameless.type = XML_NAMESPACE_DECL;
    EXPECT_EQ(xmlSetNsProp(f.e, &nameless, X("a"), X("v")), nullptr);
    // Invalid UTF-8 is reported and marks the document.
    ErrorLog log;
    // The byte FE never occurs in UTF-8. Comparing the whole list of codes demands exactly one
    // report.
    xmlSetNsProp(f.e, nullptr, X("b"), X("\xFE"));
    EXPECT_EQ(log.codes(), std::vector<int>{1303});
    EXPECT_EQ(S(f.doc->encoding), "ISO-8859-1");
}

TEST(TreeProps, UnsetAndRemove) {
    Fixture f;
    EXPECT_EQ(xmlUnsetProp(f.e, X("a")), -1);  // only the namespaced one exists
    EXPECT_EQ(xmlUnsetNsProp(f.e, f.ns, X("a")), 0);
    EXPECT_EQ(describeProps(f.e), "A(b)");
    EXPECT_EQ(xmlUnsetNsProp(f.e, nullptr, X("b")), 0);
    EXPECT_EQ(f.e->properties, nullptr);

    xmlAttrPtr x = xmlNewProp(f.e, X("x"), X("1"));
    xmlAttrPtr y = xmlNewProp(f.e, X("y"), X("2"));
    xmlAttrPtr loose = xmlNewDocProp(f.doc, X("z"), X("3"));
    EXPECT_EQ(xmlRemoveProp(loose), -1);
    loose->parent = f.e;  // claims a parent whose list does not hold it
    EXPECT_EQ(xmlRemoveProp(loose), -1);
    loose->parent = nullptr;
    // loose was never on a list that the document frees, and the refused removals left it alive,
    // so the test must free it.
    xmlFreeProp(loose);
    EXPECT_EQ(xmlRemoveProp(y), 0);
    EXPECT_EQ(xmlRemoveProp(x), 0);
    EXPECT_EQ(f.e->properties, nullptr);
    EXPECT_EQ(xmlRemoveProp(nullptr), -1);
}

TEST(TreeProps, SettingSurvivesAllocationFailures) {
    Fixture f;
    // A failed call must return null and leave the old value intact; the last lambda undoes a
    // successful call.
    long attempts = orvex::test::SweepAllocationFailures(
        [&] { return xmlSetProp(f.e, X("n:a"), X("changed")); },
        [&](xmlAttrPtr r) {
            // Failed before anything changed.
            return r == nullptr && describe(f.e->properties->children) == "T(in-ns)";
        },
        [&](xmlAttrPtr r) {
            if (r == nullptr) return;
            // Restoring the value allocates too, and a failure injected there would leave
            // "changed" in place and spoil later checks.
            orvex::test::PauseAllocFailures pause;
            xmlSetNsProp(f.e, f.ns, X("a"), X("in-ns"));
        });
    EXPECT_GT(attempts, 0);

    // Here the attribute does not exist yet, so a failure must not leave a half-built one in the
    // list.
    attempts = orvex::test::SweepAllocationFailures(
        [&] { return xmlSetProp(f.e, X("new"), X("v")); },
        [&](xmlAttrPtr r) { return r == nullptr && describeProps(f.e) == "A(a)A(b)"; },
        [&](xmlAttrPtr r) {
            // Removing it makes a later call create the attribute again instead of replacing its
            // value.
            if (r != nullptr) xmlRemoveProp(r);
        });
    EXPECT_GT(attempts, 0);
}

}  // namespace
