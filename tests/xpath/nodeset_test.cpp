// Node sets: growth, duplicates, namespace-node copies and their ownership,
// merging and removal, document-order comparison and sorting (with and
// without element numbering), and the set operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "xpath_test_util.h"

namespace {

using namespace xpathtest;

std::vector<xmlNodePtr> contents(xmlNodeSetPtr set) {
    std::vector<xmlNodePtr> v;
    if (set != nullptr)
        for (int i = 0; i < set->nodeCount; i++) v.push_back(set->nodeArray[i]);
    return v;
}

xmlNodeSetPtr makeSet(std::initializer_list<xmlNodePtr> nodes) {
    xmlNodeSetPtr set = xmlXPathNodeSetCreate(nullptr);
    for (xmlNodePtr n : nodes) xmlXPathNodeSetAddUnique(set, n);
    return set;
}

TEST(XPathNodeSet, GrowthAndDuplicates) {
    Fixture f;
    xmlNodeSetPtr set = xmlXPathNodeSetCreate(nullptr);
    EXPECT_EQ(set->nodeArray, nullptr);
    EXPECT_EQ(set->nodeCapacity, 0);
    std::vector<xmlNodePtr> added;
    for (size_t i = 1; i < f.nodes.size(); i++) {
        ASSERT_EQ(xmlXPathNodeSetAdd(set, f.nodes[i]), 0);
        added.push_back(f.nodes[i]);
        EXPECT_EQ(set->nodeCapacity, added.size() <= 10 ? 10 : 20) << added.size();
    }
    EXPECT_EQ(contents(set), added);
    xmlXPathNodeSetAdd(set, f.x);  // already there
    EXPECT_EQ(set->nodeCount, static_cast<int>(added.size()));
    xmlXPathNodeSetAddUnique(set, f.x);
    EXPECT_EQ(set->nodeCount, static_cast<int>(added.size()) + 1);
    xmlXPathFreeNodeSet(set);

    xmlNodeSetPtr one = xmlXPathNodeSetCreate(f.x);
    EXPECT_EQ(one->nodeCapacity, 10);
    EXPECT_EQ(contents(one), std::vector<xmlNodePtr>{f.x});
    xmlXPathFreeNodeSet(one);
}

TEST(XPathNodeSet, NamespaceNodesAreCopied) {
    Fixture f;
    // A namespace node as XPath sees it: next points at its element.
    xmlNs nsNode{};
    nsNode.type = XML_NAMESPACE_DECL;
    nsNode.href = X("urn:p");
    nsNode.prefix = X("p");
    nsNode.next = reinterpret_cast<xmlNsPtr>(f.x);
    auto asNode = [](xmlNsPtr ns) { return reinterpret_cast<xmlNodePtr>(ns); };

    xmlNodeSetPtr set = xmlXPathNodeSetCreate(asNode(&nsNode));
    ASSERT_EQ(set->nodeCount, 1);
    auto held = reinterpret_cast<xmlNsPtr>(set->nodeArray[0]);
    EXPECT_NE(held, &nsNode);
    EXPECT_EQ(held->next, reinterpret_cast<xmlNsPtr>(f.x));
    EXPECT_STREQ(reinterpret_cast<const char *>(held->prefix), "p");
    EXPECT_STREQ(reinterpret_cast<const char *>(held->href), "urn:p");
    EXPECT_EQ(xmlXPathNodeSetContains(set, asNode(&nsNode)), 1);  // same owner and prefix

    // A declaration (next is another declaration or NULL) is stored as is.
    xmlXPathNodeSetAdd(set, asNode(f.ns));
    EXPECT_EQ(set->nodeArray[1], asNode(f.ns));

    // AddNs refuses an owner and prefix already present.
    EXPECT_EQ(xmlXPathNodeSetAddNs(set, f.x, &nsNode), 0);
    EXPECT_EQ(set->nodeCount, 2);
    EXPECT_EQ(xmlXPathNodeSetAddNs(set, f.y, &nsNode), 0);
    EXPECT_EQ(set->nodeCount, 3);
    EXPECT_EQ(reinterpret_cast<xmlNsPtr>(set->nodeArray[2])->next,
              reinterpret_cast<xmlNsPtr>(f.y));
    xmlXPathNodeSetAddNs(set, f.nodes[2], &nsNode);  // an attribute is no owner
    EXPECT_EQ(set->nodeCount, 3);

    // Removing a copy frees it; freeing the set frees the rest (the leak
    // check and ASan see both), never the records copied from.
    xmlXPathNodeSetRemove(set, 0);
    EXPECT_EQ(set->nodeCount, 2);
    EXPECT_EQ(set->nodeArray[0], asNode(f.ns));
    EXPECT_EQ(set->nodeArray[2], nullptr);
    xmlXPathNodeSetRemove(set, 5);  // out of range: nothing
    EXPECT_EQ(set->nodeCount, 2);
    xmlXPathFreeNodeSet(set);
    EXPECT_STREQ(reinterpret_cast<const char *>(f.ns->prefix), "p");

    // xmlXPathNodeSetFreeNs ignores anything that is not a set's copy.
    xmlXPathNodeSetFreeNs(f.ns);
    xmlXPathNodeSetFreeNs(nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(f.ns->href), "urn:p");

    // Merging sees namespace nodes with the same owner and prefix as one.
    xmlNodeSetPtr a = xmlXPathNodeSetCreate(asNode(&nsNode));
    xmlNodeSetPtr b = xmlXPathNodeSetCreate(asNode(&nsNode));
    xmlXPathNodeSetAdd(b, f.y);
    xmlNodeSetPtr merged = xmlXPathNodeSetMerge(a, b);
    EXPECT_EQ(merged, a);
    EXPECT_EQ(merged->nodeCount, 2);
    xmlXPathFreeNodeSet(a);
    xmlXPathFreeNodeSet(b);
}

TEST(XPathNodeSet, MergeDelAndNullArguments) {
    Fixture f;
    xmlNodeSetPtr a = makeSet({f.x, f.y});
    xmlNodeSetPtr b = makeSet({f.y, f.z, f.r, f.z});
    xmlNodeSetPtr m = xmlXPathNodeSetMerge(a, b);
    // Duplicates are checked against the nodes a held on entry only.
    EXPECT_EQ(contents(m), (std::vector<xmlNodePtr>{f.x, f.y, f.z, f.r, f.z}));
    EXPECT_EQ(xmlXPathNodeSetMerge(a, nullptr), a);
    xmlNodeSetPtr fresh = xmlXPathNodeSetMerge(nullptr, b);
    EXPECT_EQ(contents(fresh), contents(b));
    xmlXPathNodeSetDel(a, f.z);  // the first of the two
    EXPECT_EQ(contents(a), (std::vector<xmlNodePtr>{f.x, f.y, f.r, f.z}));
    xmlXPathNodeSetDel(a, reinterpret_cast<xmlNodePtr>(f.doc));  // not held: nothing
    EXPECT_EQ(a->nodeCount, 4);

    xmlXPathNodeSetAdd(nullptr, f.x);
    xmlXPathNodeSetAddUnique(nullptr, f.x);
    xmlXPathNodeSetDel(nullptr, f.x);
    xmlXPathNodeSetRemove(nullptr, 0);
    xmlXPathNodeSetSort(nullptr);
    xmlXPathFreeNodeSet(nullptr);
    EXPECT_EQ(xmlXPathNodeSetContains(nullptr, f.x), 0);
    EXPECT_EQ(xmlXPathNodeSetAdd(a, nullptr), -1);
    xmlXPathFreeNodeSet(a);
    xmlXPathFreeNodeSet(b);
    xmlXPathFreeNodeSet(fresh);
}

TEST(XPathOrder, CompareNodes) {
    Fixture f;
    Fixture other;
    xmlNodePtr a = f.nodes[2], b = f.nodes[3], t1 = f.nodes[4], id = f.nodes[7];
    struct {
        xmlNodePtr n1, n2;
        int expected;
    } cases[] = {
        {f.r, a, 1},          // element before its attribute
        {a, f.r, -1},
        {a, b, 1},            // attributes in list order
        {b, a, -1},
        {a, a, 0},
        {f.x, f.x, 0},
        {t1, f.x, 1},         // siblings
        {f.x, t1, -1},
        {f.r, f.y, 1},        // ancestor first
        {f.y, f.r, -1},
        {reinterpret_cast<xmlNodePtr>(f.doc), f.y, 1},
        {f.y, f.z, 1},        // across subtrees
        {f.z, f.y, -1},
        {id, f.y, 1},         // attribute of an ancestor
        {b, id, 1},
        {f.x, other.x, -2},   // different documents
        {nullptr, f.x, -2},
        {f.x, nullptr, -2},
        {reinterpret_cast<xmlNodePtr>(f.ns), f.x, 1},
        {f.x, reinterpret_cast<xmlNodePtr>(f.ns), 1},
    };
    for (auto &c : cases) EXPECT_EQ(xmlXPathCmpNodes(c.n1, c.n2), c.expected);

    // Numbering the elements gives the same answers.
    EXPECT_EQ(xmlXPathOrderDocElems(f.doc), 4);
    EXPECT_EQ(xmlXPathOrderDocElems(nullptr), -1);
    for (auto &c : cases) EXPECT_EQ(xmlXPathCmpNodes(c.n1, c.n2), c.expected);
    // And every pair of fixture nodes still compares by its position.
    for (size_t i = 0; i < f.nodes.size(); i++)
        for (size_t j = 0; j < f.nodes.size(); j++)
            EXPECT_EQ(xmlXPathCmpNodes(f.nodes[i], f.nodes[j]), i < j ? 1 : i > j ? -1 : 0)
                << i << " " << j;
}

// Builds a document with many siblings and some depth, listing its nodes
// (with attributes) in document order.
struct WideDoc {
    xmlDocPtr doc;
    std::vector<xmlNodePtr> order;
    WideDoc() {
        doc = xmlNewDoc(X("1.0"));
        xmlNodePtr root = xmlNewDocNode(doc, nullptr, X("root"), nullptr);
        xmlDocSetRootElement(doc, root);
        order.push_back(root);
        for (int i = 0; i < 40; i++) {
            xmlNodePtr e = xmlNewChild(root, nullptr, X("e"), nullptr);
            order.push_back(e);
            order.push_back(reinterpret_cast<xmlNodePtr>(xmlNewProp(e, X("a"), X("v"))));
            order.push_back(reinterpret_cast<xmlNodePtr>(xmlNewProp(e, X("b"), X("w"))));
            order.push_back(xmlAddChild(e, xmlNewDocText(doc, X("t"))));
            xmlNodePtr inner = xmlNewChild(e, nullptr, X("i"), nullptr);
            order.push_back(inner);
            order.push_back(xmlAddChild(inner, xmlNewDocComment(doc, X("c"))));
            order.push_back(xmlAddChild(e, xmlNewDocPI(doc, X("p"), X("d"))));
            order.push_back(xmlAddChild(root, xmlNewDocText(doc, X("between"))));
        }
    }
    ~WideDoc() { xmlFreeDoc(doc); }
};

TEST(XPathOrder, SortGivesDocumentOrder) {
    for (bool numbered : {false, true}) {
        WideDoc w;
        if (numbered) xmlXPathOrderDocElems(w.doc);
        std::mt19937 rng(12345);
        for (int round = 0; round < 5; round++) {
            std::vector<xmlNodePtr> shuffled = w.order;
            std::shuffle(shuffled.begin(), shuffled.end(), rng);
            xmlNodeSetPtr set = xmlXPathNodeSetCreate(nullptr);
            for (xmlNodePtr n : shuffled) xmlXPathNodeSetAddUnique(set, n);
            xmlXPathNodeSetSort(set);
            EXPECT_EQ(contents(set), w.order) << "numbered " << numbered << " round " << round;
            xmlXPathFreeNodeSet(set);
        }
    }
}

TEST(XPathOrder, SortKeepsNamespaceNodes) {
    Fixture f;
    xmlNs nsNode{};
    nsNode.type = XML_NAMESPACE_DECL;
    nsNode.prefix = X("p");
    nsNode.href = X("urn:p");
    nsNode.next = reinterpret_cast<xmlNsPtr>(f.r);
    xmlNodeSetPtr set = makeSet({f.z, f.y});
    xmlXPathNodeSetAdd(set, reinterpret_cast<xmlNodePtr>(&nsNode));
    xmlXPathNodeSetAdd(set, f.x);
    xmlXPathNodeSetAdd(set, f.r);
    xmlXPathNodeSetSort(set);
    ASSERT_EQ(set->nodeCount, 5);
    std::vector<xmlNodePtr> elements;
    int namespaces = 0;
    for (xmlNodePtr n : contents(set)) {
        if (n->type == XML_NAMESPACE_DECL)
            namespaces++;
        else
            elements.push_back(n);
    }
    EXPECT_EQ(namespaces, 1);
    EXPECT_EQ(elements.size(), 4u);
    xmlXPathFreeNodeSet(set);
}

TEST(XPathSetOps, Table) {
    Fixture f;
    xmlNodePtr a = f.nodes[2], t1 = f.nodes[4], t2 = f.nodes[10];
    xmlNodeSetPtr s1 = makeSet({f.r, f.x, f.y, f.z});
    xmlNodeSetPtr s2 = makeSet({f.y, f.z});
    xmlNodeSetPtr one = makeSet({f.x});
    xmlNodeSetPtr empty = xmlXPathNodeSetCreate(nullptr);
    using V = std::vector<xmlNodePtr>;

    // Operations that may hand back an argument: check identity, then free
    // only what is new.
    struct Case {
        const char *name;
        xmlNodeSetPtr result;
        xmlNodeSetPtr sameAs;  // expected identity, or nullptr for a new set
        V expected;
    } cases[] = {
        {"difference", xmlXPathDifference(s1, s2), nullptr, V{f.r, f.x}},
        {"difference-empty", xmlXPathDifference(s1, empty), s1, V{}},
        {"difference-null", xmlXPathDifference(s1, nullptr), s1, V{}},
        {"difference-of-empty", xmlXPathDifference(empty, s2), nullptr, V{}},
        {"intersection", xmlXPathIntersection(s1, s2), nullptr, V{f.y, f.z}},
        {"intersection-empty", xmlXPathIntersection(s1, empty), nullptr, V{}},
        {"leading-node", xmlXPathNodeLeadingSorted(s1, f.y), nullptr, V{f.r, f.x}},
        {"leading-missing", xmlXPathNodeLeadingSorted(s1, a), nullptr, V{}},
        {"leading-null", xmlXPathNodeLeadingSorted(s1, nullptr), s1, V{}},
        {"leading-set", xmlXPathLeadingSorted(s1, s2), nullptr, V{f.r, f.x}},
        {"leading-one", xmlXPathLeadingSorted(s1, one), nullptr, V{f.r}},
        {"leading-empty", xmlXPathLeadingSorted(s1, empty), s1, V{}},
        {"trailing-node", xmlXPathNodeTrailingSorted(s1, f.x), nullptr, V{f.y, f.z}},
        {"trailing-missing", xmlXPathNodeTrailingSorted(s1, a), nullptr, V{}},
        {"trailing-set", xmlXPathTrailingSorted(s1, s2), nullptr, V{f.z}},
        {"trailing-empty", xmlXPathTrailingSorted(s1, nullptr), s1, V{}},
        {"leading-unsorted-empty", xmlXPathLeading(empty, s2), nullptr, V{}},
        {"trailing-unsorted-empty", xmlXPathTrailing(empty, s2), nullptr, V{}},
    };
    for (Case &c : cases) {
        ASSERT_NE(c.result, nullptr) << c.name;
        if (c.sameAs != nullptr) {
            EXPECT_EQ(c.result, c.sameAs) << c.name;
            continue;
        }
        EXPECT_NE(c.result, s1) << c.name;
        EXPECT_EQ(contents(c.result), c.expected) << c.name;
        xmlXPathFreeNodeSet(c.result);
    }
    EXPECT_EQ(xmlXPathHasSameNodes(s1, s2), 1);
    EXPECT_EQ(xmlXPathHasSameNodes(s2, one), 0);
    EXPECT_EQ(xmlXPathHasSameNodes(s1, empty), 0);
    EXPECT_EQ(xmlXPathHasSameNodes(nullptr, s1), 0);

    // The unsorted forms sort their arguments in place first.
    xmlNodeSetPtr shuffled = makeSet({f.z, f.y, f.r, f.x});
    xmlNodeSetPtr lead = xmlXPathNodeLeading(shuffled, f.y);
    EXPECT_EQ(contents(shuffled), (V{f.r, f.x, f.y, f.z}));
    EXPECT_EQ(contents(lead), (V{f.r, f.x}));
    xmlXPathFreeNodeSet(lead);
    xmlNodeSetPtr unsorted1 = makeSet({f.z, f.x, f.r, f.y});
    xmlNodeSetPtr unsorted2 = makeSet({f.z, f.y});
    xmlNodeSetPtr trail = xmlXPathTrailing(unsorted1, unsorted2);
    EXPECT_EQ(contents(trail), (V{f.z}));  // after y, the first of the sorted second set
    xmlXPathFreeNodeSet(trail);
    xmlXPathFreeNodeSet(unsorted1);
    xmlXPathFreeNodeSet(unsorted2);
    xmlXPathFreeNodeSet(shuffled);

    // Distinct keeps the first node of each string value, in document order.
    xmlNodeSetPtr texts = makeSet({t2, f.y, t1, f.z, f.r});
    xmlNodeSetPtr distinct = xmlXPathDistinct(texts);
    // Values: r "t1txt2", t1 "t1", y "", t2 "t2", z "".
    EXPECT_EQ(contents(distinct), (V{f.r, t1, f.y, t2}));
    xmlXPathFreeNodeSet(distinct);
    xmlXPathFreeNodeSet(texts);
    EXPECT_EQ(xmlXPathDistinct(empty), empty);
    EXPECT_EQ(xmlXPathDistinctSorted(nullptr), nullptr);

    for (xmlNodeSetPtr s : {s1, s2, one, empty}) xmlXPathFreeNodeSet(s);
}

}  // namespace

namespace {

using namespace xpathtest;

TEST(XPathNodeSet, LargeMergeKeepsTheRules) {
    // Big enough for the hashed duplicate check, with namespace nodes that
    // compare by owner and prefix.
    WideDoc w;
    xmlNs nsNode{};
    nsNode.type = XML_NAMESPACE_DECL;
    nsNode.prefix = X("p");
    nsNode.href = X("urn:p");
    nsNode.next = reinterpret_cast<xmlNsPtr>(w.order[0]);
    xmlNodeSetPtr a = xmlXPathNodeSetCreate(reinterpret_cast<xmlNodePtr>(&nsNode));
    xmlNodeSetPtr b = xmlXPathNodeSetCreate(nullptr);
    for (size_t i = 0; i < w.order.size(); i++) {
        if (i % 2 == 0) xmlXPathNodeSetAddUnique(a, w.order[i]);
        xmlXPathNodeSetAddUnique(b, w.order[i]);
    }
    xmlXPathNodeSetAdd(b, reinterpret_cast<xmlNodePtr>(&nsNode));  // same owner and prefix
    int before = a->nodeCount;
    ASSERT_EQ(xmlXPathNodeSetMerge(a, b), a);
    EXPECT_EQ(a->nodeCount, before + static_cast<int>(w.order.size() / 2));
    xmlXPathNodeSetSort(a);
    int namespaces = 0;
    for (xmlNodePtr n : contents(a)) namespaces += n->type == XML_NAMESPACE_DECL;
    EXPECT_EQ(namespaces, 1);
    xmlXPathFreeNodeSet(a);
    xmlXPathFreeNodeSet(b);
}

}  // namespace
