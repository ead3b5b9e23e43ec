// Tests of linking: appending children and lists, siblings on both sides,
// the text-merging rules (same name only, into the right neighbour, never
// freeing a node that is still linked), attribute replacement, refusals,
// replacing, unlinking in every position, the root element, and moving
// subtrees between documents with different dictionaries.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/alloc_fail.h"
#include "tree_test_util.h"

namespace {

using namespace treetest;

// An element with children made from a description: "T:x" text, "t:x" textnoenc,
// "E:x" element, "C:x" CDATA, "M:x" comment.
xmlNodePtr makeNode(xmlDocPtr doc, const std::string &desc) {
    // Skips the kind letter and the colon, so "T:x" gives "x" and "T:" an empty string. A
    // description shorter than two characters makes substr throw.
    std::string v = desc.substr(2);
    // Letters not listed here fall through to a comment, so a mistyped kind shows up as M(...) in
    // the result and not as an error.
    switch (desc[0]) {
    case 'T': return xmlNewDocText(doc, X(v.c_str()));
    case 't': {
        xmlNodePtr n = xmlNewDocText(doc, X(v.c_str()));
        // The node keeps the type of ordinary text and differs just in its name. That lets the
        // merging tests show that the name, and not the type alone, decides whether two texts
        // join.
        n->name = xmlStringTextNoenc;
        return n;
    }
    case 'E': return xmlNewDocNode(doc, nullptr, X(v.c_str()), nullptr);
    case 'C': return xmlNewCDataBlock(doc, X(v.c_str()), static_cast<int>(v.size()));
    default: return xmlNewDocComment(doc, X(v.c_str()));
    }
}

// Builds an element p and appends the described children through xmlAddChild, so the merging rules
// apply here too: {"T:a", "T:b"} would give one child T(ab), not two. The element gets doc as its
// document but is not linked into it, so the caller has to free it, and must do so while the
// document still exists.
xmlNodePtr makeParent(xmlDocPtr doc, const std::vector<std::string> &kids) {
    xmlNodePtr p = xmlNewDocNode(doc, nullptr, X("p"), nullptr);
    for (const auto &k : kids) xmlAddChild(p, makeNode(doc, k));
    return p;
}

// Appending a node: where its content ends up, and what is returned.
TEST(TreeLink, AddChildMergesOnlySameNameText) {
    // before and added use the notation of makeNode, after the output of describe. With before
    // {"E:a", "T:x"} and added "T:y", the result "E(a)T(xy)" says that the text went into the last
    // child.
    struct Case {
        const char *what;
        std::vector<std::string> before;
        std::string added;
        std::string after;
        bool returnsLast;  // the merged-into node rather than the added one
    };
    std::vector<Case> cases = {
        {"text after text grows the last child", {"E:a", "T:x"}, "T:y", "E(a)T(xy)", true},
        {"text after element", {"T:x", "E:a"}, "T:y", "T(x)E(a)T(y)", false},
        {"text into empty parent", {}, "T:y", "T(y)", false},
        {"textnoenc after text is not merged", {"T:x"}, "t:y", "T(x)t(y)", false},
        {"text after textnoenc is not merged", {"t:x"}, "T:y", "t(x)T(y)", false},
        {"textnoenc after textnoenc merges", {"t:x"}, "t:y", "t(xy)", true},
        {"text after CDATA", {"C:x"}, "T:y", "C(x)T(y)", false},
        {"element after text", {"T:x"}, "E:a", "T(x)E(a)", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DocHolder doc;
        xmlNodePtr p = makeParent(doc, c.before);
        // Read before the call, because an unmerged node becomes the new p->last. For an empty
        // parent this is null, but such a case expects the added node back.
        xmlNodePtr last = p->last;
        xmlNodePtr n = makeNode(doc, c.added);
        xmlNodePtr r = xmlAddChild(p, n);
        EXPECT_EQ(describe(p->children), c.after);
        EXPECT_TRUE(linksConsistent(p));
        // After a merge the added node has been freed, so in that case the expectation is the old
        // last child and n is not used again.
        EXPECT_EQ(r, c.returnsLast ? last : n);
        xmlFreeNode(p);
    }
}

// A text node can take another text node of the same name as its "child", which means appending
// the content. Nothing is linked below it, so children stays null. Other nodes are refused and
// remain with the caller.
TEST(TreeLink, AddChildToTextNodes) {
    DocHolder doc;
    xmlNodePtr t = xmlNewDocText(doc, X("ab"));
    xmlNodePtr u = xmlNewDocText(doc, X("cd"));
    EXPECT_EQ(xmlAddChild(t, u), t);  // joined, u freed
    EXPECT_EQ(S(t->content), "abcd");
    EXPECT_EQ(t->children, nullptr);

    // An element, or text of another name, is refused and stays intact.
    xmlNodePtr e = xmlNewDocNode(doc, nullptr, X("e"), X("inner"));
    EXPECT_EQ(xmlAddChild(t, e), nullptr);
    EXPECT_EQ(describe(e->children), "T(inner)");
    xmlNodePtr raw = makeNode(doc, "t:raw");
    EXPECT_EQ(xmlAddChild(t, raw), nullptr);
    EXPECT_EQ(S(t->content), "abcd");
    // Both nodes were refused, so they are still owned here. u is not in this list because the
    // join consumed it.
    xmlFreeNode(e);
    xmlFreeNode(raw);
    xmlFreeNode(t);
}

// A node that is already a child of the parent is not moved and not freed,
// even when it is text and the last child is text too.
TEST(TreeLink, ReAddingAChildChangesNothing) {
    DocHolder doc;
    // Text stands at both ends so that a wrong merge would show: treating "a" as a new node would
    // join it to "b" and give E(x)T(ba).
    xmlNodePtr p = makeParent(doc, {"T:a", "E:x", "T:b"});
    xmlNodePtr first = p->children;
    EXPECT_EQ(xmlAddChild(p, first), first);
    EXPECT_EQ(describe(p->children), "T(a)E(x)T(b)");
    EXPECT_TRUE(linksConsistent(p));
    xmlNodePtr last = p->last;
    // Here the added node and the last child are the same text, and a merge would join it with
    // itself and then free it.
    EXPECT_EQ(xmlAddChild(p, last), last);
    EXPECT_EQ(describe(p->children), "T(a)E(x)T(b)");
    xmlFreeNode(p);
}

// A text node linked elsewhere is taken out of its list before it is
// merged, so the old list never points at freed memory.
TEST(TreeLink, AddChildTakesALinkedNodeOutFirst) {
    DocHolder doc;
    xmlNodePtr from = makeParent(doc, {"E:a", "T:moved", "E:b"});
    xmlNodePtr to = makeParent(doc, {"T:x"});
    // The middle child, so both of its neighbours have to be relinked when it leaves. After the
    // merge below this pointer is dead and must not be used.
    xmlNodePtr moved = from->children->next;
    EXPECT_EQ(xmlAddChild(to, moved), to->children);
    EXPECT_EQ(describe(from->children), "E(a)E(b)");
    EXPECT_TRUE(linksConsistent(from));
    EXPECT_EQ(describe(to->children), "T(xmoved)");

    // An element has nothing to merge with, so the node itself moves and the same pointer comes
    // back. It is the first child this time, so the old parent's children pointer has to change
    // too.
    xmlNodePtr elem = from->children;
    EXPECT_EQ(xmlAddChild(to, elem), elem);
    EXPECT_EQ(describe(from->children), "E(b)");
    EXPECT_EQ(describe(to->children), "T(xmoved)E(a)");
    EXPECT_TRUE(linksConsistent(from));
    EXPECT_TRUE(linksConsistent(to));
    xmlFreeNode(from);
    xmlFreeNode(to);
}

TEST(TreeLink, AddChildRefusals) {
    DocHolder doc;
    // The first three refusals cover a null parent, a null child and a node added to itself, which
    // would otherwise create a cycle.
    xmlNodePtr p = makeParent(doc, {});
    EXPECT_EQ(xmlAddChild(nullptr, p), nullptr);
    EXPECT_EQ(xmlAddChild(p, nullptr), nullptr);
    EXPECT_EQ(xmlAddChild(p, p), nullptr);
    // An entity reference's children are the entity it borrows.
    xmlNodePtr ref = xmlNewReference(doc, X("r"));
    xmlNodePtr e = xmlNewDocNode(doc, nullptr, X("e"), nullptr);
    EXPECT_EQ(xmlAddChild(ref, e), nullptr);
    // Attributes go only to elements.
    xmlAttrPtr a = xmlNewDocProp(doc, X("a"), X("v"));
    xmlNodePtr frag = xmlNewDocFragment(doc);
    EXPECT_EQ(xmlAddChild(frag, reinterpret_cast<xmlNodePtr>(a)), nullptr);
    EXPECT_EQ(frag->children, nullptr);
    EXPECT_EQ(a->parent, nullptr);
    // A refused node is not consumed. Each of these is unlinked and has to be freed separately.
    xmlFreeProp(a);
    xmlFreeNode(frag);
    xmlFreeNode(ref);
    xmlFreeNode(e);
    xmlFreeNode(p);
}

// An added attribute replaces one that has both the same local name and the same namespace. The
// element starts with a, n:a and b; adding a new a removes the first and appends the new one,
// which leaves n:a, b, a.
TEST(TreeLink, AddChildAttributeReplacesSameName) {
    DocHolder doc;
    xmlNodePtr e = addRoot(doc, "e");
    xmlNsPtr ns = xmlNewNs(e, X("urn:n"), X("n"));
    xmlNewProp(e, X("a"), X("old"));
    xmlNewNsProp(e, ns, X("a"), X("ns"));
    xmlNewProp(e, X("b"), X("b"));

    xmlAttrPtr fresh = xmlNewDocProp(doc, X("a"), X("new"));
    EXPECT_EQ(xmlAddChild(e, reinterpret_cast<xmlNodePtr>(fresh)),
              reinterpret_cast<xmlNodePtr>(fresh));
    // The old no-namespace "a" is gone; the namespaced one stays.
    EXPECT_EQ(describeProps(e), "A(a)A(b)A(a)");
    EXPECT_TRUE(propLinksConsistent(e));
    // describeProps shows two attributes named "a" without their namespaces, so these lookups tell
    // which one was replaced and which one survived.
    EXPECT_EQ(take(xmlGetNoNsProp(e, X("a"))), "new");
    EXPECT_EQ(take(xmlGetNsProp(e, X("a"), X("urn:n"))), "ns");

    // Re-adding an attribute of the element keeps it.
    EXPECT_EQ(xmlAddChild(e, reinterpret_cast<xmlNodePtr>(fresh)),
              reinterpret_cast<xmlNodePtr>(fresh));
    // fresh matches itself by name and namespace, so a replacement that skipped the identity check
    // would free the very attribute being added.
    EXPECT_EQ(describeProps(e), "A(a)A(b)A(a)");
}

TEST(TreeLink, AddChildListJoinsLeadingText) {
    DocHolder doc;
    xmlNodePtr p = makeParent(doc, {"E:a", "T:x"});
    // The string becomes three nodes: text y, a reference to r, and text z.
    xmlNodePtr list = xmlStringGetNodeList(doc, X("y&r;z"));
    // Taken before the call, because the head of the list is merged into T(x) and freed, and the
    // rest can then no longer be reached through list.
    xmlNodePtr lastOfList = list->next->next;
    EXPECT_EQ(xmlAddChildList(p, list), lastOfList);
    EXPECT_EQ(describe(p->children), "E(a)T(xy)R(r)T(z)");
    EXPECT_TRUE(linksConsistent(p));

    // A list of one text node merged away returns the grown last child.
    xmlNodePtr single = xmlNewDocText(doc, X("!"));
    EXPECT_EQ(xmlAddChildList(p, single), p->last);
    EXPECT_EQ(describe(p->children), "E(a)T(xy)R(r)T(z!)");

    // Into an empty parent.
    xmlNodePtr q = makeParent(doc, {});
    xmlNodePtr l2 = xmlStringGetNodeList(doc, X("a&r;"));
    // q->last is null before the call. The comparison still sees the new value, because EXPECT_EQ
    // takes its arguments by reference and reads the field after both have been evaluated.
    EXPECT_EQ(xmlAddChildList(q, l2), q->last);
    EXPECT_EQ(describe(q->children), "T(a)R(r)");
    EXPECT_TRUE(linksConsistent(q));

    // Refusals: a list that does not start at its head, attributes.
    xmlNodePtr mid = p->children->next;
    EXPECT_EQ(xmlAddChildList(q, mid), nullptr);
    EXPECT_EQ(describe(q->children), "T(a)R(r)");
    xmlFreeNode(p);
    xmlFreeNode(q);
}

// Both sibling functions on both sides: where text goes, and what comes back.
TEST(TreeLink, SiblingTextJoining) {
    // cur is the child at index at, and added goes next to it on the side chosen by next. A text
    // joins a neighbour on either side of the gap, so the result may grow a node other than cur.
    struct Case {
        const char *what;
        bool next;                       // xmlAddNextSibling, else xmlAddPrevSibling
        std::vector<std::string> kids;   // children of the parent
        int at;                          // index of cur
        std::string added;
        std::string after;
        int returned;  // index of the returned node in the result, -1: the added node
    };
    // Two of the cases reach past cur. For {"E:x", "T:a"} with "T:b" added after index 0, the gap
    // is followed by text, so b goes in front of a: T(ba), returned at index 1. In the mirror case
    // {"T:a", "E:x"} b is appended to the text before the gap: T(ab), index 0.
    std::vector<Case> cases = {
        {"next: text after text", true, {"T:a", "E:x"}, 0, "T:b", "T(ab)E(x)", 0},
        {"prev: text before text", false, {"E:x", "T:a"}, 1, "T:b", "E(x)T(ba)", 1},
        {"next: into the following text", true, {"E:x", "T:a"}, 0, "T:b", "E(x)T(ba)", 1},
        {"prev: into the preceding text", false, {"T:a", "E:x"}, 1, "T:b", "T(ab)E(x)", 0},
        {"next: textnoenc beside text", true, {"T:a"}, 0, "t:b", "T(a)t(b)", -1},
        {"prev: textnoenc beside text", false, {"T:a"}, 0, "t:b", "t(b)T(a)", -1},
        {"next: element after text", true, {"T:a", "M:c"}, 0, "E:e", "T(a)E(e)M(c)", -1},
        {"prev: element at the front", false, {"E:x"}, 0, "E:e", "E(e)E(x)", -1},
        {"next: element at the end", true, {"E:x"}, 0, "E:e", "E(x)E(e)", -1},
        {"next: text beside element", true, {"E:x", "E:y"}, 0, "T:b", "E(x)T(b)E(y)", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DocHolder doc;
        xmlNodePtr p = makeParent(doc, c.kids);
        xmlNodePtr cur = p->children;
        for (int i = 0; i < c.at; i++) cur = cur->next;
        xmlNodePtr added = makeNode(doc, c.added);
        xmlNodePtr r = c.next ? xmlAddNextSibling(cur, added) : xmlAddPrevSibling(cur, added);
        EXPECT_EQ(describe(p->children), c.after);
        EXPECT_TRUE(linksConsistent(p));
        // -1 stands for the added node, which is still alive because nothing was merged. Otherwise
        // it has been freed, and the expected node is found by its index in the list as it is
        // after the call.
        if (c.returned < 0) {
            EXPECT_EQ(r, added);
        } else {
            xmlNodePtr expect = p->children;
            for (int i = 0; i < c.returned; i++) expect = expect->next;
            EXPECT_EQ(r, expect);
        }
        xmlFreeNode(p);
    }
}

// xmlAddSibling takes any member of a list and appends at the end, so first serves as the anchor
// throughout although it is never the last child. Text is merged with the last child, not with the
// anchor: y joins x.
TEST(TreeLink, AddSiblingAppendsAfterTheLast) {
    DocHolder doc;
    xmlNodePtr p = makeParent(doc, {"E:a", "E:b", "T:x"});
    xmlNodePtr first = p->children;
    EXPECT_EQ(xmlAddSibling(first, xmlNewDocText(doc, X("y"))), p->last);
    EXPECT_EQ(describe(p->children), "E(a)E(b)T(xy)");
    xmlNodePtr e = xmlNewDocNode(doc, nullptr, X("c"), nullptr);
    EXPECT_EQ(xmlAddSibling(first, e), e);
    EXPECT_EQ(describe(p->children), "E(a)E(b)T(xy)E(c)");
    EXPECT_EQ(p->last, e);
    // Moving a sibling of cur to the end, even the last one itself.
    EXPECT_EQ(xmlAddSibling(first, first->next), p->last);
    EXPECT_EQ(describe(p->children), "E(a)T(xy)E(c)E(b)");
    xmlNodePtr last = p->last;
    // Here the moved node is already the last one, and the list has to stay as it is.
    EXPECT_EQ(xmlAddSibling(first, last), last);
    EXPECT_EQ(describe(p->children), "E(a)T(xy)E(c)E(b)");
    EXPECT_TRUE(linksConsistent(p));

    // Free-standing siblings (no parent).
    xmlNodePtr lone = xmlNewDocNode(doc, nullptr, X("l"), nullptr);
    xmlNodePtr other = xmlNewDocNode(doc, nullptr, X("m"), nullptr);
    // Without a parent there is no last pointer to update, so the list is held together by the
    // sibling links alone. xmlFreeNodeList from its head then frees both nodes.
    EXPECT_EQ(xmlAddSibling(lone, other), other);
    EXPECT_EQ(describe(lone), "E(l)E(m)");
    xmlFreeNodeList(lone);
    xmlFreeNode(p);
}

// Attributes and child nodes live in separate lists of an element, and a sibling call must not
// link one kind into the list of the other. The same refusals are checked for all three functions,
// which share one signature.
TEST(TreeLink, SiblingsRefuseMixingAttributesAndNodes) {
    DocHolder doc;
    xmlNodePtr e = addRoot(doc, "e");
    xmlAttrPtr a = xmlNewProp(e, X("a"), X("1"));
    xmlNodePtr child = xmlNewDocNode(doc, nullptr, X("c"), nullptr);
    xmlAddChild(e, child);
    auto *an = reinterpret_cast<xmlNodePtr>(a);

    for (auto add : {xmlAddNextSibling, xmlAddPrevSibling, xmlAddSibling}) {
        xmlNodePtr t = xmlNewDocText(doc, X("t"));
        EXPECT_EQ(add(an, t), nullptr);
        // The refused text must not keep a parent, since it is freed on its own in the next step.
        EXPECT_EQ(t->parent, nullptr);
        xmlFreeNode(t);
        xmlAttrPtr b = xmlNewDocProp(doc, X("b"), X("2"));
        EXPECT_EQ(add(child, reinterpret_cast<xmlNodePtr>(b)), nullptr);
        xmlFreeProp(b);
        // A node cannot be its own sibling; linking it so would make next or prev point back to
        // the node itself.
        EXPECT_EQ(add(child, child), nullptr);
        EXPECT_EQ(add(nullptr, child), nullptr);
    }
    // After three rounds of refused calls the element still has just what it started with.
    EXPECT_EQ(describeProps(e), "A(a)");
    EXPECT_EQ(describe(e->children), "E(c)");
}

TEST(TreeLink, AttributeSiblingsReplaceSameName) {
    DocHolder doc;
    xmlNodePtr e = addRoot(doc, "e");
    xmlAttrPtr a = xmlNewProp(e, X("a"), X("1"));
    xmlAttrPtr b = xmlNewProp(e, X("b"), X("2"));
    auto *bn = reinterpret_cast<xmlNodePtr>(b);

    xmlAttrPtr c = xmlNewDocProp(doc, X("c"), X("3"));
    // Inserting in front of the first attribute also has to move e->properties, which is checked
    // below.
    EXPECT_EQ(xmlAddPrevSibling(reinterpret_cast<xmlNodePtr>(a), reinterpret_cast<xmlNodePtr>(c)),
              reinterpret_cast<xmlNodePtr>(c));
    EXPECT_EQ(describeProps(e), "A(c)A(a)A(b)");
    EXPECT_EQ(e->properties, c);
    // A new "a" after b replaces the old "a".
    xmlAttrPtr a2 = xmlNewDocProp(doc, X("a"), X("new"));
    // The old a stands before b, so the order changes from c, a, b to c, b, a. The replaced
    // attribute is freed by the call, and the variable a must not be used after it.
    EXPECT_EQ(xmlAddNextSibling(bn, reinterpret_cast<xmlNodePtr>(a2)),
              reinterpret_cast<xmlNodePtr>(a2));
    EXPECT_EQ(describeProps(e), "A(c)A(b)A(a)");
    EXPECT_EQ(take(xmlGetProp(e, X("a"))), "new");
    xmlAttrPtr d = xmlNewDocProp(doc, X("d"), X("4"));
    // The anchor b is not the last attribute, yet d goes to the end of the list.
    EXPECT_EQ(xmlAddSibling(bn, reinterpret_cast<xmlNodePtr>(d)), reinterpret_cast<xmlNodePtr>(d));
    EXPECT_EQ(describeProps(e), "A(c)A(b)A(a)A(d)");
    EXPECT_TRUE(propLinksConsistent(e));
}

// xmlReplaceNode returns the old node, unlinked but not freed, so each replaced node below is
// freed by the test. The new node takes the exact place of the old one.
TEST(TreeLink, ReplaceNode) {
    DocHolder doc;
    xmlNodePtr p = makeParent(doc, {"E:a", "E:b", "E:c"});
    xmlNodePtr b = p->children->next;
    xmlNodePtr n = xmlNewDocText(doc, X("x"));
    EXPECT_EQ(xmlReplaceNode(b, n), b);
    EXPECT_EQ(describe(p->children), "E(a)T(x)E(c)");
    EXPECT_EQ(b->parent, nullptr);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(b->prev, nullptr);
    EXPECT_TRUE(linksConsistent(p));
    // No merging with a neighbouring text.
    xmlNodePtr t = xmlNewDocText(doc, X("y"));
    xmlNodePtr a = p->children;
    // t ends up beside T(x), and the two stay separate nodes: T(y)T(x), where the sibling
    // functions would have made T(yx).
    EXPECT_EQ(xmlReplaceNode(a, t), a);
    xmlFreeNode(a);
    xmlFreeNode(b);
    EXPECT_EQ(describe(p->children), "T(y)T(x)E(c)");
    // Ends of the list.
    xmlNodePtr first = p->children;
    xmlNodePtr last = p->last;
    xmlNodePtr f = xmlNewDocNode(doc, nullptr, X("f"), nullptr);
    xmlNodePtr l = xmlNewDocNode(doc, nullptr, X("l"), nullptr);
    // Replacing at the ends has to update p->children and p->last as well as the sibling links.
    xmlReplaceNode(first, f);
    xmlReplaceNode(last, l);
    EXPECT_EQ(describe(p->children), "E(f)T(x)E(l)");
    EXPECT_TRUE(linksConsistent(p));
    xmlFreeNode(first);
    xmlFreeNode(last);
    // A sibling of old takes old's place.
    xmlNodePtr mid = p->children->next;
    // The new node is taken out of its old place first. From f, x, l, replacing x by l leaves f, l
    // and not a second link to l.
    EXPECT_EQ(xmlReplaceNode(mid, p->last), mid);
    EXPECT_EQ(describe(p->children), "E(f)E(l)");
    EXPECT_TRUE(linksConsistent(p));
    xmlFreeNode(mid);
    // NULL: just unlinks.
    xmlNodePtr gone = p->children;
    EXPECT_EQ(xmlReplaceNode(gone, nullptr), gone);
    EXPECT_EQ(describe(p->children), "E(l)");
    xmlFreeNode(gone);
    // Refusals.
    xmlNodePtr loose = xmlNewDocNode(doc, nullptr, X("z"), nullptr);
    EXPECT_EQ(xmlReplaceNode(loose, p->children), nullptr);  // old has no parent
    // Replacing a node by itself is refused, so p keeps its one child.
    EXPECT_EQ(xmlReplaceNode(p->children, p->children), nullptr);
    xmlFreeNode(loose);
    xmlFreeNode(p);
}

TEST(TreeLink, ReplaceNodeKeepsAttributesWithAttributes) {
    DocHolder doc;
    xmlNodePtr e = addRoot(doc, "e");
    xmlAttrPtr a = xmlNewProp(e, X("a"), X("1"));
    xmlNewProp(e, X("b"), X("2"));
    xmlNodePtr elem = xmlNewDocNode(doc, nullptr, X("x"), nullptr);
    auto *an = reinterpret_cast<xmlNodePtr>(a);
    // Mixing kinds gives back the old node, as a successful call does, and not null. The return
    // value alone therefore does not tell whether anything was replaced; the lists do.
    EXPECT_EQ(xmlReplaceNode(an, elem), an);  // nothing happens
    EXPECT_EQ(describeProps(e), "A(a)A(b)");
    EXPECT_EQ(elem->parent, nullptr);
    xmlAttrPtr c = xmlNewDocProp(doc, X("c"), X("3"));
    EXPECT_EQ(xmlReplaceNode(an, reinterpret_cast<xmlNodePtr>(c)), an);
    EXPECT_EQ(describeProps(e), "A(c)A(b)");
    EXPECT_EQ(e->properties, c);
    EXPECT_TRUE(propLinksConsistent(e));
    // a has been replaced and is no longer on the element. elem was turned down and never linked.
    // Both are still owned here.
    xmlFreeProp(a);
    xmlFreeNode(elem);
}

// Unlinking each position of a list leaves the others linked correctly.
TEST(TreeLink, UnlinkEveryPosition) {
    // Sizes 1 to 4 with each index give 1 + 2 + 3 + 4 = 10 runs, which cover a sole node, the
    // first, the last, and middle nodes with one or more neighbours on each side.
    for (int size = 1; size <= 4; size++) {
        for (int at = 0; at < size; at++) {
            SCOPED_TRACE("size " + std::to_string(size) + " at " + std::to_string(at));
            DocHolder doc;
            std::vector<std::string> kids;
            std::string expect;
            for (int i = 0; i < size; i++) {
                // Children are named by their index, so the expected text is the same list without
                // one entry: size 3 at 1 gives E(0)E(2).
                kids.push_back("E:" + std::to_string(i));
                if (i != at) expect += "E(" + std::to_string(i) + ")";
            }
            xmlNodePtr p = makeParent(doc, kids);
            xmlNodePtr n = p->children;
            for (int i = 0; i < at; i++) n = n->next;
            // The node's own links have to be cleared as well, or a later free or insert would
            // reach back into the old list.
            xmlUnlinkNode(n);
            EXPECT_EQ(describe(p->children), expect);
            EXPECT_TRUE(linksConsistent(p));
            EXPECT_EQ(n->parent, nullptr);
            EXPECT_EQ(n->next, nullptr);
            EXPECT_EQ(n->prev, nullptr);
            xmlFreeNode(n);

            // The same for attributes.
            for (int i = 0; i < size; i++) xmlNewProp(p, X(std::to_string(i).c_str()), X("v"));
            xmlAttrPtr a = p->properties;
            for (int i = 0; i < at; i++) a = a->next;
            xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(a));
            std::string props;
            for (int i = 0; i < size; i++)
                if (i != at) props += "A(" + std::to_string(i) + ")";
            EXPECT_EQ(describeProps(p), props);
            EXPECT_TRUE(propLinksConsistent(p));
            xmlFreeProp(a);
            xmlFreeNode(p);
        }
    }
}

// The internal subset is held both by doc->intSubset and in the document's list of children, so
// unlinking it has to clear both. The external one is held by doc->extSubset.
TEST(TreeLink, UnlinkingSubsetsClearsTheDocument) {
    DocHolder doc;
    addRoot(doc, "root");
    xmlDtdPtr in = xmlCreateIntSubset(doc, X("root"), nullptr, nullptr);
    xmlDtdPtr ext = xmlNewDtd(doc, X("root"), nullptr, X("r.dtd"));
    xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(in));
    EXPECT_EQ(doc->intSubset, nullptr);
    EXPECT_EQ(describe(doc->children), "E(root)");
    xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(ext));
    EXPECT_EQ(doc->extSubset, nullptr);
    // Once unlinked, the document no longer refers to the subsets, so they are freed here.
    xmlFreeDtd(in);
    xmlFreeDtd(ext);
}

TEST(TreeLink, UnlinkingAnEntityTakesItOutOfItsTable) {
    DocHolder doc;
    xmlEntityPtr ent = addEntity(doc, "e", "text");
    ASSERT_EQ(xmlGetDocEntity(doc, X("e")), ent);
    // An entity is found through a lookup table as well as through the sibling links. If the table
    // kept it, xmlGetDocEntity would return a dangling pointer once the entity is freed below.
    xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(ent));
    EXPECT_EQ(xmlGetDocEntity(doc, X("e")), nullptr);
    xmlFreeNode(reinterpret_cast<xmlNodePtr>(ent));
}

TEST(TreeLink, DocSetRootElement) {
    DocHolder doc;
    xmlNodePtr comment = xmlNewDocComment(doc, X("c"));
    xmlAddChild(reinterpret_cast<xmlNodePtr>(doc.doc), comment);
    xmlNodePtr first = xmlNewDocNode(doc, nullptr, X("first"), nullptr);
    // Only a comment: appended after it.
    EXPECT_EQ(xmlDocSetRootElement(doc, first), nullptr);
    EXPECT_EQ(describe(doc->children), "M(c)E(first)");
    EXPECT_EQ(first->parent, reinterpret_cast<xmlNodePtr>(doc.doc));

    // From another document: replaced and returned, and it takes the document.
    DocHolder other;
    // The text child is there to check that the change of document reaches below the new root and
    // not just the root itself.
    xmlNodePtr second = xmlNewDocNode(other, nullptr, X("second"), X("t"));
    // The old root comes back unlinked, and its place after the comment goes to the new one. The
    // caller has to free it.
    EXPECT_EQ(xmlDocSetRootElement(doc, second), first);
    EXPECT_EQ(describe(doc->children), "M(c)E(second)");
    EXPECT_EQ(second->doc, doc.doc);
    EXPECT_EQ(second->children->doc, doc.doc);
    EXPECT_EQ(first->parent, nullptr);
    EXPECT_TRUE(linksConsistent(reinterpret_cast<xmlNodePtr>(doc.doc)));
    xmlFreeNode(first);

    // Into an empty document.
    DocHolder empty;
    // Created without a document; becoming the root gives it one.
    xmlNodePtr r = xmlNewNode(nullptr, X("r"));
    EXPECT_EQ(xmlDocSetRootElement(empty, r), nullptr);
    EXPECT_EQ(empty->children, r);
    EXPECT_EQ(empty->last, r);
    EXPECT_EQ(r->doc, empty.doc);
    EXPECT_EQ(xmlDocSetRootElement(nullptr, r), nullptr);
    EXPECT_EQ(xmlDocSetRootElement(empty, nullptr), nullptr);
}

// Names and text owned by the source dictionary are re-homed when a subtree
// moves: the source document can be freed first.
TEST(TreeLink, MovingBetweenDictionariesOutlivesTheSource) {
    for (bool targetHasDict : {false, true}) {
        SCOPED_TRACE(targetHasDict ? "into a dictionary" : "into no dictionary");
        // Plain pointers and not DocHolder, because src has to be freed before dst in the middle
        // of the test.
        xmlDocPtr src = newDictDoc();
        xmlNodePtr tree = xmlNewDocNode(src, nullptr, X("tree"), nullptr);
        xmlNodePtr child = xmlNewDocNode(src, nullptr, X("child"), X("text"));
        xmlAddChild(tree, child);
        xmlNewProp(child, X("attr"), X("v"));
        xmlNodePtr text = child->children;
        // Content that the dictionary owns (as the parser may intern).
        xmlFree(text->content);
        // The dictionary owns this string, so it must not be passed to xmlFree. The cast is needed
        // because content is not const. Text content takes another route than names, which is why
        // it is tested separately.
        text->content = const_cast<xmlChar *>(xmlDictLookup(src->dict, X("interned"), -1));
        xmlAddChild(tree, xmlNewDocPI(src, X("pi"), X("data")));

        xmlDocPtr dst = targetHasDict ? newDictDoc() : xmlNewDoc(nullptr);
        xmlNodePtr root = addRoot(dst, "root");
        // The move: adding tree under a node of dst changes the document of the whole subtree,
        // including attributes and their text children.
        xmlAddChild(root, tree);
        EXPECT_EQ(tree->doc, dst);
        EXPECT_EQ(child->doc, dst);
        EXPECT_EQ(child->properties->doc, dst);
        EXPECT_EQ(child->properties->children->doc, dst);
        // Covers element, attribute and instruction names and the interned content. The cast gives
        // the list one element type.
        for (const xmlChar *s : {tree->name, child->name, child->properties->name,
                                 static_cast<const xmlChar *>(text->content), tree->last->name}) {
            EXPECT_EQ(xmlDictOwns(src->dict, s), 0) << S(s);
            // With a target dictionary each string has to be interned there. Without one,
            // ownership cannot be asked for, and the reads after src is freed show that the
            // strings are independent copies.
            if (targetHasDict) {
                EXPECT_EQ(xmlDictOwns(dst->dict, s), 1) << S(s);
            }
        }
        xmlFreeDoc(src);
        // Everything still readable, and freed correctly with the new document.
        EXPECT_EQ(take(xmlNodeGetContent(root)), "interned");
        EXPECT_EQ(take(xmlGetProp(child, X("attr"))), "v");
        EXPECT_EQ(S(tree->last->name), "pi");
        // Frees the moved subtree too, so a string still treated as belonging to the wrong
        // dictionary would fail here.
        xmlFreeDoc(dst);
    }
}

// A reference node borrows its entity: children points to the entity and content to the entity's
// text. A move to another document has to look the name up there and replace both pointers,
// without walking through children into the entity of the old document.
TEST(TreeLink, SetTreeDocRebindsEntityReferences) {
    DocHolder a;
    DocHolder b;
    xmlEntityPtr inA = addEntity(a, "e", "from a");
    xmlEntityPtr inB = addEntity(b, "e", "from b");
    xmlNodePtr elem = xmlNewDocNode(a, nullptr, X("x"), X("&e;"));
    xmlNodePtr ref = elem->children;
    ASSERT_EQ(ref->children, reinterpret_cast<xmlNodePtr>(inA));
    xmlSetTreeDoc(elem, b);
    EXPECT_EQ(ref->doc, b.doc);
    EXPECT_EQ(ref->children, reinterpret_cast<xmlNodePtr>(inB));
    // Compares pointers, not text: the reference shares the content of the entity and has no copy.
    EXPECT_EQ(ref->content, inB->content);
    // The entity of a was not touched.
    EXPECT_EQ(inA->doc, a.doc);
    // Without a document there is nowhere to look the entity up, so the reference has to drop its
    // pointer and not keep the one into b.
    xmlSetListDoc(elem, nullptr);
    EXPECT_EQ(elem->doc, nullptr);
    EXPECT_EQ(ref->children, nullptr);
    xmlFreeNode(elem);
}

// Carries the inputs along with the result, so that the check can inspect both nodes after a
// failure and the cleanup can free them.
struct MergeRun {
    xmlNodePtr parent;
    xmlNodePtr added;
    xmlNodePtr result;
};

// Merging text needs memory; a failed merge leaves both nodes as they were,
// and the caller still owns the node it passed.
TEST(TreeLink, MergesSurviveAllocationFailures) {
    // link is one of the four calls that can merge text. In each of them the single child T(abc)
    // is the node that def should be joined to.
    struct Case {
        const char *what;
        std::function<xmlNodePtr(xmlNodePtr parent, xmlNodePtr added)> link;
    };
    std::vector<Case> cases = {
        {"add child", [](xmlNodePtr p, xmlNodePtr t) { return xmlAddChild(p, t); }},
        {"next sibling", [](xmlNodePtr p, xmlNodePtr t) { return xmlAddNextSibling(p->children, t); }},
        {"prev sibling", [](xmlNodePtr p, xmlNodePtr t) { return xmlAddPrevSibling(p->children, t); }},
        {"sibling", [](xmlNodePtr p, xmlNodePtr t) { return xmlAddSibling(p->children, t); }},
    };
    DocHolder doc;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        long attempts = orvex::test::SweepAllocationFailures(
            [&] {
                MergeRun run{};
                {
                    // Building the two nodes must not fail, since the sweep is about the merge.
                    // The inner scope ends the pause before link runs.
                    orvex::test::PauseAllocFailures pause;
                    run.parent = makeParent(doc, {"T:abc"});
                    run.added = xmlNewDocText(doc, X("def"));
                }
                run.result = c.link(run.parent, run.added);
                return run;
            },
            [](const MergeRun &run) {
                // After a failure abc is unchanged, and def is unlinked with its content intact,
                // so the call could be repeated.
                return run.result == nullptr && describe(run.parent->children) == "T(abc)" &&
                       run.added->parent == nullptr && S(run.added->content) == "def";
            },
            [](const MergeRun &run) {
                // On success the merge has already freed the added node, and freeing it again
                // would be a double free. On failure it is still ours. The parent is freed in both
                // cases.
                if (run.result == nullptr) xmlFreeNode(run.added);
                xmlFreeNode(run.parent);
            });
        EXPECT_GT(attempts, 0);
    }
}

}  // namespace
