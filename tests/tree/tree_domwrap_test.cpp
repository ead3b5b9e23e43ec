// Tests of the DOM-wrapper family: the context and its map; reconciling
// namespaces, with and without removing redundant declarations; adopting
// nodes and branches into documents with other or no dictionaries, the
// source freed first; cloning; removing nodes; random trees whose moved and
// cloned subtrees keep their expanded names with every namespace in scope;
// branches 100,000 levels deep on a small stack; and allocation failures at
// every step, after which the trees stay safe to read and free.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <orvex/entities.h>
#include <orvex/valid.h>

#include "support/alloc_fail.h"
#include "tree_copy_test_util.h"

namespace {

using namespace copytest;
using orvex::test::FailMode;
using orvex::test::PauseAllocFailures;
using orvex::test::SweepAllocationFailures;
using orvex::test::SweepOptions;
using orvex::test::SweepStep;

// Counts the declarations on e itself; ones in scope from ancestors are left out, so 0 means that
// e relies on records declared elsewhere.
size_t countDecls(const xmlNode *e) {
    size_t n = 0;
    for (const xmlNs *d = e->nsDecls; d != nullptr; d = d->next) n++;
    return n;
}

// With false the document has no dictionary, so belongsTo checks only the doc pointers there.
// Pairing both kinds makes names move from dictionary to dictionary, from dictionary to plain
// strings, and the other way.
xmlDocPtr newDoc(bool dict) { return dict ? newDictDoc() : xmlNewDoc(nullptr); }

// A source document with a branch that uses namespaces from its ancestors,
// its own declarations, the xml prefix, an ID, text of every kind and an
// entity reference; and a destination whose root binds q to the same name
// and p to another one.
//
// src:  <root xmlns:p="urn:p" xmlns:q="urn:q">
//         <p:e q:a="1" b="2" xml:lang="en" xml:id="i1">
//           <p:c xmlns:r="urn:r"><r:d/>text<?pi data?><!--c-->&ent;</p:c>
// dest: <dest xmlns:q="urn:q" xmlns:p="urn:other"/>
struct Branch {
    xmlDocPtr src = nullptr;
    xmlDocPtr dest = nullptr;
    xmlNodePtr srcRoot = nullptr;
    // The p:e element that the tests move, clone or remove. It is linked under srcRoot, so freeing
    // src frees it too unless an operation has unlinked it.
    xmlNodePtr e = nullptr;
    xmlNodePtr destRoot = nullptr;
    // The record for urn:q on destRoot, kept so that tests can compare pointers: a branch placed
    // under destRoot has to reuse this record and not declare q again.
    xmlNsPtr destQ = nullptr;

    // The tests reach parts of the branch by position, so the order of creation matters. The
    // attributes of e are a, b, xml:lang, xml:id, which makes the ID
    // e->properties->next->next->next. The children of c are d, the text, the PI, the comment and
    // the reference, so the reference is c->last. Inserting anything here shifts those paths.
    Branch(bool srcDict, bool destDict) {
        src = newDoc(srcDict);
        xmlCreateIntSubset(src, X("root"), nullptr, nullptr);
        // The entity has to exist before the reference to it is made below, so that the reference
        // can be bound to it. Its value is "src" here and "dest" in the other document, which
        // shows later whose entity a reference points at.
        xmlAddDocEntity(src, X("ent"), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr, X("src"));
        srcRoot = addRoot(src, "root");
        xmlNsPtr p = xmlNewNs(srcRoot, X("urn:p"), X("p"));
        xmlNsPtr q = xmlNewNs(srcRoot, X("urn:q"), X("q"));
        e = xmlNewChild(srcRoot, p, X("e"), nullptr);
        xmlNewNsProp(e, q, X("a"), X("1"));
        xmlNewProp(e, X("b"), X("2"));
        xmlNsPtr xmlNs = xmlSearchNs(src, e, X("xml"));
        xmlNewNsProp(e, xmlNs, X("lang"), X("en"));
        // Creating xml:id also enters the attribute in the ID table of src: BranchUnderParent
        // finds it there with xmlGetID before it moves anything.
        xmlNewNsProp(e, xmlNs, X("id"), X("i1"));
        xmlNodePtr c = xmlNewChild(e, p, X("c"), nullptr);
        xmlNsPtr r = xmlNewNs(c, X("urn:r"), X("r"));
        xmlNewChild(c, r, X("d"), nullptr);
        xmlAddChild(c, xmlNewDocText(src, X("text")));
        xmlAddChild(c, xmlNewDocPI(src, X("pi"), X("data")));
        xmlAddChild(c, xmlNewDocComment(src, X("c")));
        xmlAddChild(c, xmlNewReference(src, X("&ent;")));

        dest = newDoc(destDict);
        xmlCreateIntSubset(dest, X("dest"), nullptr, nullptr);
        xmlAddDocEntity(dest, X("ent"), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr, X("dest"));
        destRoot = addRoot(dest, "dest");
        destQ = xmlNewNs(destRoot, X("urn:q"), X("q"));
        // The same prefix as in src with another name. A branch placed under destRoot cannot take
        // p over by prefix alone; urn:p needs a declaration of its own.
        xmlNewNs(destRoot, X("urn:other"), X("p"));
    }
    // Frees both documents; the source first.
    void release() {
        // A test that frees src early sets it to null, and xmlFreeDoc does nothing with null, so
        // release can still be called at the end. A stale pointer here would be freed twice.
        xmlFreeDoc(src);
        xmlFreeDoc(dest);
        src = dest = nullptr;
    }
};

// Checks of a branch that now belongs to doc: every node says so, and with
// a dictionary every name is the dictionary's.
::testing::AssertionResult belongsTo(xmlNodePtr branch, xmlDocPtr doc) {
    std::string problem;
    walk(
        branch,
        [&](xmlNodePtr n) {
            // Keeps the first problem found. The walk cannot be stopped from here, so the
            // remaining nodes are passed over.
            if (!problem.empty()) return;
            if (n->doc != doc) problem = "node " + S(n->name) + " of another document";
            // Text and comment nodes carry fixed names shared by the whole library, which no
            // dictionary owns. They are recognised by pointer, not by spelling, so an element that
            // happens to be called "text" is still checked.
            if (doc->dict == nullptr || n->name == nullptr || n->name == xmlStringText ||
                n->name == xmlStringComment)
                return;
            // Comparing with 1 rather than testing for non-zero also turns an error result of -1
            // into a problem.
            if (xmlDictOwns(doc->dict, n->name) != 1) problem = "name " + S(n->name) + " not interned";
        },
        [](xmlNodePtr) {});
    if (problem.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problem;
}

// A new context is empty; the first adoption creates its map and the clone after it has to find
// the same map. The pointer taken after the first call is compared again after the second, so
// replacing the map would be noticed.
TEST(DOMWrap, Context) {
    xmlDOMWrapCtxtPtr ctxt = xmlDOMWrapNewCtxt();
    ASSERT_NE(ctxt, nullptr);
    EXPECT_EQ(ctxt->appData, nullptr);
    EXPECT_EQ(ctxt->kind, 0);
    EXPECT_EQ(ctxt->nsMap, nullptr);
    EXPECT_EQ(ctxt->getNsForNode, nullptr);
    // The map made by one operation serves the next ones.
    Branch b(true, true);
    EXPECT_EQ(xmlDOMWrapAdoptNode(ctxt, b.src, b.e, b.dest, b.destRoot, 0), 0);
    void *map = ctxt->nsMap;
    EXPECT_NE(map, nullptr);
    // Adoption leaves the node unlinked. Linking it gives it an owner, so b.release() frees it
    // together with dest.
    xmlAddChild(b.destRoot, b.e);
    xmlNodePtr clone = nullptr;
    EXPECT_EQ(xmlDOMWrapCloneNode(ctxt, b.dest, b.e, &clone, b.dest, b.destRoot, 1, 0), 0);
    EXPECT_EQ(ctxt->nsMap, map);
    // The clone was never linked, so no document frees it. It goes before release because its doc
    // pointer and its namespaces refer to dest.
    xmlFreeNode(clone);
    b.release();
    xmlDOMWrapFreeCtxt(ctxt);
    xmlDOMWrapFreeCtxt(nullptr);

    // The arguments are the operation, the check of a failed step and the cleanup. Requiring a
    // result above 0 keeps the sweep from passing without having done anything.
    EXPECT_GT(SweepAllocationFailures(
                  [] { return xmlDOMWrapNewCtxt(); },
                  [](xmlDOMWrapCtxtPtr c, const SweepStep &step) {
                      return c == nullptr && step.messages.find("allocating DOM-wrapper context") !=
                                                 std::string::npos;
                  },
                  [](xmlDOMWrapCtxtPtr c) { xmlDOMWrapFreeCtxt(c); }),
              0);
}

// ---------------------------------------------------------------------------
// Reconciliation

TEST(DOMWrapReconcile, RedundantDeclarations) {
    // The same tree is reconciled twice, with option 0 and option 1. Only option 1 asks for
    // redundant declarations to be removed, so the two runs differ in which records remain and not
    // in the names.
    for (int options : {0, 1}) {
        SCOPED_TRACE(options);
        DocHolder doc;
        xmlNodePtr root = addRoot(doc, "root");
        xmlNsPtr outer = xmlNewNs(root, X("urn:a"), X("p"));
        xmlNodePtr e = xmlNewChild(root, nullptr, X("e"), nullptr);
        // Same prefix and same name as outer one level up, which makes this declaration redundant.
        // The next one, own, has no equal above and has to survive both options.
        xmlNsPtr repeat = xmlNewNs(e, X("urn:a"), X("p"));
        xmlNsPtr own = xmlNewNs(e, X("urn:own"), X("o"));
        // e, its attribute and kid all point at repeat. Removing the declaration therefore means
        // redirecting three pointers, one of them on a descendant; a missed one would point at a
        // freed record.
        xmlSetNs(e, repeat);
        xmlNewNsProp(e, repeat, X("a"), X("1"));
        xmlNodePtr kid = xmlNewChild(e, repeat, X("kid"), nullptr);
        xmlNewNsProp(kid, own, X("b"), X("2"));
        // The expanded form writes the namespace name in place of the prefix, so it stays equal
        // when a node changes to another record with the same name.
        std::string before = expanded(e);

        EXPECT_EQ(xmlDOMWrapReconcileNamespaces(nullptr, e, options), 0);
        EXPECT_EQ(expanded(e), before);
        EXPECT_TRUE(namespacesInScope(e, false));
        if (options == 1) {
            // The repeated declaration is gone; everything points at the
            // parent's record instead.
            EXPECT_EQ(e->nsDecls, own);
            // repeat was the first of two declarations, so taking it out has to move the head of
            // the list to own and leave nothing behind it.
            EXPECT_EQ(own->next, nullptr);
            EXPECT_EQ(e->ns, outer);
            EXPECT_EQ(e->properties->ns, outer);
            EXPECT_EQ(kid->ns, outer);
        } else {
            EXPECT_EQ(e->nsDecls, repeat);
            EXPECT_EQ(e->ns, repeat);
            EXPECT_EQ(kid->ns, repeat);
        }
        EXPECT_EQ(kid->properties->ns, own);
    }
}

TEST(DOMWrapReconcile, MovedNodesGetDeclarations) {
    DocHolder doc;
    xmlNodePtr root = addRoot(doc, "root");
    xmlNsPtr p2 = xmlNewNs(root, X("urn:2"), X("p"));
    // Records that are not in scope where the nodes are, as a move leaves.
    xmlNodePtr elsewhere = xmlNewDocNode(doc, nullptr, X("elsewhere"), nullptr);
    // Prefix p again, but for urn:1, while root binds p to urn:2. Looking up the prefix alone at
    // the new place would find the wrong name.
    xmlNsPtr p1 = xmlNewNs(elsewhere, X("urn:1"), X("p"));
    xmlNsPtr d1 = xmlNewNs(elsewhere, X("urn:d"), nullptr);

    // Nothing in this subtree uses urn:2, so p can be declared again on moved for urn:1. That one
    // declaration serves both the element and its attribute a.
    xmlNodePtr moved = xmlNewChild(root, p1, X("moved"), nullptr);
    xmlNewNsProp(moved, p1, X("a"), X("1"));
    // Uses the default namespace, which moved itself does not need, so the declaration is expected
    // here and not one level higher.
    xmlNodePtr inner = xmlNewChild(moved, d1, X("inner"), nullptr);
    // An element of root's p with an attribute of the other p: declaring p
    // on it for the attribute would change the element's own name.
    xmlNodePtr mixed = xmlNewChild(root, p2, X("mixed"), nullptr);
    xmlNewNsProp(mixed, p1, X("b"), X("2"));
    std::string before = expanded(root);

    xmlDOMWrapCtxtPtr ctxt = xmlDOMWrapNewCtxt();
    // One context serves both calls. What the first call mapped for urn:1 is a declaration on
    // moved, which is not in scope on its sibling mixed, so the second call must not reuse it.
    EXPECT_EQ(xmlDOMWrapReconcileNamespaces(ctxt, moved, 0), 0);
    EXPECT_EQ(xmlDOMWrapReconcileNamespaces(ctxt, mixed, 0), 0);
    xmlDOMWrapFreeCtxt(ctxt);
    EXPECT_EQ(expanded(root), before);
    EXPECT_TRUE(namespacesInScope(root, false));
    // One declaration per namespace, where it is first needed.
    ASSERT_NE(moved->nsDecls, nullptr);
    EXPECT_EQ(S(moved->nsDecls->prefix), "p");
    EXPECT_EQ(S(moved->nsDecls->href), "urn:1");
    EXPECT_EQ(moved->properties->ns, moved->nsDecls);
    ASSERT_NE(inner->nsDecls, nullptr);
    EXPECT_EQ(inner->nsDecls->prefix, nullptr);
    EXPECT_EQ(mixed->ns, p2);
    // The element keeps p for urn:2, so its attribute in urn:1 has to get a different prefix. The
    // exact spelling is left open.
    EXPECT_NE(S(mixed->properties->ns->prefix), "p");
    // Freeing the element that owns p1 and d1 is possible because reconciling has pointed the
    // nodes at declarations of their own tree. It has to happen before doc is freed, as elsewhere
    // belongs to doc but is not linked in it.
    xmlFreeNode(elsewhere);

    // Only elements of a document are reconciled.
    xmlNodePtr loose = xmlNewNode(nullptr, X("loose"));
    EXPECT_EQ(xmlDOMWrapReconcileNamespaces(nullptr, loose, 0), -1);
    EXPECT_EQ(xmlDOMWrapReconcileNamespaces(nullptr, reinterpret_cast<xmlNodePtr>(moved->properties), 0),
              -1);
    EXPECT_EQ(xmlDOMWrapReconcileNamespaces(nullptr, nullptr, 0), -1);
    xmlFreeNode(loose);
}

// Subtrees moved at random inside random documents: after reconciliation
// every namespace is declared in scope and every expanded name is kept.
TEST(DOMWrapReconcile, RandomMoves) {
    // Everything random comes from the seed, so the number in a failure message is enough to
    // replay that tree and that move.
    for (unsigned seed = 1; seed <= 60; seed++) {
        SCOPED_TRACE(seed);
        RandomTree gen(seed);
        DocHolder doc(newDictDoc());
        xmlNodePtr root = gen.build(doc, 40);
        std::vector<xmlNodePtr> elements;
        walk(
            root, [&](xmlNodePtr n) { if (n->type == XML_ELEMENT_NODE) elements.push_back(n); },
            [](xmlNodePtr) {});
        // Index 0 is the root, which must not be moved. With 10 elements pick(9) gives 0 to 8, and
        // adding 1 gives 1 to 9.
        xmlNodePtr moved = elements[1 + gen.pick(elements.size() - 1)];
        xmlNodePtr to = elements[gen.pick(elements.size())];
        bool inside = false;
        // Climbs from the target to the root. If moved is met on the way, the target is moved
        // itself or lies below it, and linking would close a cycle; such a seed is skipped.
        for (xmlNodePtr n = to; n != nullptr; n = n->parent) inside |= n == moved;
        if (inside) continue;
        std::string before = expanded(moved);
        xmlUnlinkNode(moved);
        xmlAddChild(to, moved);
        // Odd seeds also remove redundant declarations and even seeds do not, so both ways run
        // over many shapes of tree.
        EXPECT_EQ(xmlDOMWrapReconcileNamespaces(nullptr, moved, static_cast<int>(seed % 2)), 0);
        EXPECT_EQ(expanded(moved), before);
        EXPECT_TRUE(namespacesInScope(root, false));
    }
}

// ---------------------------------------------------------------------------
// Adoption

TEST(DOMWrapAdopt, Results) {
    Branch b(true, true);
    // The fragment is never linked into the tree, so freeing src would not reach it; the test
    // frees it by hand at the end.
    xmlNodePtr frag = xmlNewDocFragment(b.src);
    xmlAddChild(frag, xmlNewDocText(b.src, X("in fragment")));
    xmlNodePtr destKid = xmlNewChild(b.destRoot, nullptr, X("kid"), nullptr);
    // One call and its expected result: -1 for arguments that do not fit together, 1 for kinds of
    // node that are not adopted, 2 for a document fragment. A null sourceDoc is accepted, while
    // one that differs from the node's own document is an error.
    struct Case {
        const char *what;
        xmlDocPtr sourceDoc;
        xmlNodePtr node;
        xmlDocPtr destDoc;
        xmlNodePtr destParent;
        int result;
    };
    std::vector<Case> cases = {
        {"no node", nullptr, nullptr, b.dest, nullptr, -1},
        {"no destination", nullptr, b.e, nullptr, nullptr, -1},
        {"same document", nullptr, b.e, b.src, nullptr, -1},
        {"parent of another document", nullptr, b.e, b.dest, b.srcRoot, -1},
        {"wrong source document", b.dest, b.e, b.dest, nullptr, -1},
        {"fragment", nullptr, frag, b.dest, nullptr, 2},
        {"DTD", nullptr, reinterpret_cast<xmlNodePtr>(b.src->intSubset), b.dest, nullptr, 1},
        {"document", nullptr, reinterpret_cast<xmlNodePtr>(b.src), b.dest, nullptr, 1},
    };
    // Taken once before the loop, so a single comparison afterwards covers all the refused calls.
    std::string before = expanded(b.srcRoot);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(xmlDOMWrapAdoptNode(nullptr, c.sourceDoc, c.node, c.destDoc, c.destParent, 0),
                  c.result);
    }
    // Nothing moved.
    EXPECT_EQ(expanded(b.srcRoot), before);
    EXPECT_EQ(b.e->parent, b.srcRoot);
    EXPECT_EQ(frag->doc, b.src);
    EXPECT_EQ(frag->children->doc, b.src);
    EXPECT_EQ(b.destRoot->children, destKid);
    xmlFreeNode(frag);
    b.release();
}

// A branch moves into a document with another dictionary, or none, under
// a parent whose prefixes mean other names; the source is freed first.
TEST(DOMWrapAdopt, BranchUnderParent) {
    // Each of the four pairs moves strings differently. A name owned by the source's dictionary
    // has to be interned or copied before that dictionary goes, and a plain string must not end up
    // as a name that the destination's dictionary does not own.
    for (bool srcDict : {true, false}) {
        for (bool destDict : {true, false}) {
            SCOPED_TRACE(std::string(srcDict ? "dict" : "plain") + " to " +
                         (destDict ? "dict" : "plain"));
            Branch b(srcDict, destDict);
            std::string before = expanded(b.e);
            xmlAttrPtr id = b.e->properties->next->next->next;
            // Shows that the ID is registered before the move. Without this, the later check that
            // the source no longer finds it could pass for the wrong reason.
            ASSERT_EQ(xmlGetID(b.src, X("i1")), id);

            // destRoot only tells the call which namespaces are in scope; the caller links the
            // branch afterwards with xmlAddChild.
            ASSERT_EQ(xmlDOMWrapAdoptNode(nullptr, b.src, b.e, b.dest, b.destRoot, 0), 0);
            // Unlinked from the source, not yet linked in the destination.
            EXPECT_EQ(b.e->parent, nullptr);
            EXPECT_EQ(b.srcRoot->children, nullptr);
            EXPECT_EQ(b.destRoot->children, nullptr);
            // The ID left the source's table.
            EXPECT_EQ(xmlGetID(b.src, X("i1")), nullptr);
            // The attribute is no longer marked as an ID either, so its own state agrees with the
            // table it has left.
            EXPECT_EQ(id->attrKind, 0);
            xmlAddChild(b.destRoot, b.e);
            // Freed before the checks on purpose: a name, namespace record or entity still
            // belonging to src would now be read after it was freed, which a sanitizer build
            // reports.
            xmlFreeDoc(b.src);
            b.src = nullptr;

            EXPECT_EQ(expanded(b.e), before);
            EXPECT_TRUE(belongsTo(b.e, b.dest));
            EXPECT_TRUE(namespacesInScope(b.destRoot, false));
            // q is the parent's; p is declared on the branch, as the
            // parent's p means another name.
            EXPECT_EQ(b.e->properties->ns, b.destQ);
            ASSERT_NE(b.e->nsDecls, nullptr);
            EXPECT_EQ(S(b.e->nsDecls->href), "urn:p");
            // Of the namespaces used, q comes from destRoot, xml from the document and r from the
            // declaration on c. That leaves p alone to be declared on e, and c shares that record.
            EXPECT_EQ(countDecls(b.e), 1u);
            // The xml prefix is the destination's record.
            EXPECT_EQ(b.e->properties->next->next->ns, xmlSearchNs(b.dest, b.destRoot, X("xml")));
            // The reference is bound to the destination's entity.
            xmlNodePtr ref = b.e->children->last;
            ASSERT_EQ(ref->type, XML_ENTITY_REF_NODE);
            EXPECT_EQ(ref->children,
                      reinterpret_cast<xmlNodePtr>(xmlGetDocEntity(b.dest, X("ent"))));
            // "src" here would mean that the reference still carried the value of the source's
            // entity.
            EXPECT_EQ(S(ref->content), "dest");
            b.release();
        }
    }
}

TEST(DOMWrapAdopt, WithoutParentNamespacesAreSaved) {
    Branch b(true, false);
    std::string before = expanded(b.e);
    // With a null parent there is no element to search for declarations or to judge scope by, so p
    // and q are given records that the document itself holds. The null source document is fine;
    // the node names its own.
    ASSERT_EQ(xmlDOMWrapAdoptNode(nullptr, nullptr, b.e, b.dest, nullptr, 0), 0);
    xmlFreeDoc(b.src);
    b.src = nullptr;
    EXPECT_EQ(expanded(b.e), before);
    EXPECT_TRUE(belongsTo(b.e, b.dest));
    EXPECT_TRUE(inSavedList(b.dest, b.e->ns));
    // q is saved too, although destRoot declares it: without a parent, nothing says that the
    // branch will end up below destRoot.
    EXPECT_TRUE(inSavedList(b.dest, b.e->properties->ns));
    // Declared inside the branch: still its own declaration.
    xmlNodePtr d = b.e->children->children;
    EXPECT_EQ(d->ns, b.e->children->nsDecls);
    // The XML namespace record stays first in the saved list.
    EXPECT_TRUE(xmlStrEqual(b.dest->savedNs->prefix, X("xml")));
    EXPECT_TRUE(namespacesInScope(b.e));
    // The branch was never linked, so it is freed by hand, while the document its nodes point to
    // still exists.
    xmlFreeNode(b.e);
    b.release();
}

// The node that cannot be adopted is the last child of c, deep in the branch and after the ID, the
// names and the text. A call that converted nodes while it searched would have changed those
// before meeting it, so the checks on them show that a refusal comes before any change.
TEST(DOMWrapAdopt, RefusedBranchIsUnchanged) {
    Branch b(true, true);
    xmlNodePtr c = b.e->children;
    xmlNodePtr marker = xmlNewDocNode(b.src, nullptr, X("include"), nullptr);
    // Only the type is changed after creation, which is enough to make the whole branch
    // unacceptable.
    marker->type = XML_XINCLUDE_START_NODE;
    xmlAddChild(c, marker);
    const xmlChar *name = b.e->name;
    const xmlChar *text = c->children->next->content;
    std::string before = expanded(b.srcRoot);
    EXPECT_EQ(xmlDOMWrapAdoptNode(nullptr, nullptr, b.e, b.dest, b.destRoot, 0), -1);
    EXPECT_EQ(b.e->parent, b.srcRoot);
    EXPECT_EQ(b.e->doc, b.src);
    // Compares pointers, not text: a name interned again in the dictionary of dest would read the
    // same but be another string.
    EXPECT_EQ(b.e->name, name);
    EXPECT_EQ(c->children->next->content, text);
    EXPECT_EQ(expanded(b.srcRoot), before);
    EXPECT_EQ(xmlGetID(b.src, X("i1")), b.e->properties->next->next->next);
    b.release();
}

TEST(DOMWrapAdopt, Attributes) {
    Branch b(true, true);
    xmlAttrPtr qa = b.e->properties;
    xmlNodePtr holder = xmlNewChild(b.destRoot, nullptr, X("holder"), nullptr);
    // Binds urn:q again, under x and nearer to bare than the q on the root. The adopted attribute
    // has to take this nearest record although its prefix was q.
    xmlNsPtr other = xmlNewNs(holder, X("urn:q"), X("x"));
    xmlNodePtr bare = xmlNewChild(holder, nullptr, X("bare"), nullptr);

    // Found by name under another prefix.
    ASSERT_EQ(xmlDOMWrapAdoptNode(nullptr, nullptr, reinterpret_cast<xmlNodePtr>(qa), b.dest, bare,
                                  0),
              0);
    EXPECT_EQ(qa->ns, other);
    EXPECT_EQ(qa->parent, nullptr);
    EXPECT_EQ(qa->doc, b.dest);
    // The value of an attribute is a text node below it, which has to change documents as well.
    EXPECT_EQ(qa->children->doc, b.dest);
    EXPECT_EQ(xmlDictOwns(b.dest->dict, qa->name), 1);
    // xmlAddChild puts an attribute into the element's properties, not among its children. Linking
    // it also gives it an owner, so it is freed with dest.
    xmlAddChild(bare, reinterpret_cast<xmlNodePtr>(qa));

    // Not in scope: declared on the parent under a prefix that no ancestor
    // uses (p is bound to another name on the root).
    xmlNodePtr c = b.e->children;
    xmlNsPtr pc = xmlNewNs(c, X("urn:pc"), X("p"));
    xmlAttrPtr pa = xmlNewNsProp(c, pc, X("z"), X("3"));
    // urn:pc is declared nowhere above bare, so a declaration has to be made. An attribute cannot
    // do without a prefix, and declarations can only sit on the element it is going to.
    ASSERT_EQ(xmlDOMWrapAdoptNode(nullptr, nullptr, reinterpret_cast<xmlNodePtr>(pa), b.dest, bare,
                                  0),
              0);
    ASSERT_NE(pa->ns, nullptr);
    EXPECT_EQ(S(pa->ns->href), "urn:pc");
    // The wanted prefix p is already bound to urn:other on the root, so a number is added to it: p
    // becomes p_1, which is free.
    EXPECT_EQ(S(pa->ns->prefix), "p_1");
    EXPECT_EQ(bare->nsDecls, pa->ns);
    xmlAddChild(bare, reinterpret_cast<xmlNodePtr>(pa));

    // Without a parent: saved by the document.
    xmlAttrPtr lang = b.e->properties->next;  // b="2" now comes first
    // Guards the path by position used just above. The adoption of a took the first attribute
    // away, so lang is now second and not third.
    ASSERT_EQ(S(lang->name), "lang");
    ASSERT_EQ(xmlDOMWrapAdoptNode(nullptr, nullptr, reinterpret_cast<xmlNodePtr>(lang), b.dest,
                                  nullptr, 0),
              0);
    EXPECT_EQ(lang->ns, xmlSearchNs(b.dest, b.destRoot, X("xml")));
    // It was adopted without a parent and never linked, so nothing else frees it.
    xmlFreeProp(lang);
    xmlFreeDoc(b.src);
    b.src = nullptr;
    EXPECT_TRUE(namespacesInScope(b.destRoot, false));
    // Both attributes appear in the order they were linked and under their namespace names, so the
    // changed prefixes x and p_1 do not show. bare has no children, so the end mark follows at
    // once.
    EXPECT_EQ(expanded(bare), "<bare {urn:q}a=\"1\" {urn:pc}z=\"3\">" "</>");
    b.release();
}

// Text, processing instruction and reference are adopted one by one without a parent. All three
// pointers are taken first, because each adoption unlinks a node and changes the sibling links
// that lead to the next.
TEST(DOMWrapAdopt, OtherKinds) {
    Branch b(true, true);
    xmlNodePtr c = b.e->children;
    xmlNodePtr text = c->children->next;
    xmlNodePtr pi = text->next;
    xmlNodePtr ref = c->last;
    for (xmlNodePtr n : {text, pi, ref}) {
        ASSERT_EQ(xmlDOMWrapAdoptNode(nullptr, nullptr, n, b.dest, nullptr, 0), 0);
        EXPECT_EQ(n->parent, nullptr);
        EXPECT_EQ(n->doc, b.dest);
    }
    const xmlChar *textContent = text->content;
    xmlFreeDoc(b.src);
    b.src = nullptr;
    // Read after the source is gone, so the content cannot be memory that was freed with it.
    EXPECT_EQ(S(textContent), "text");
    EXPECT_EQ(S(pi->name), "pi");
    EXPECT_EQ(xmlDictOwns(b.dest->dict, pi->name), 1);
    EXPECT_EQ(S(pi->content), "data");
    // The entity is looked up by name in dest, which needs no parent, unlike a search for
    // namespaces.
    EXPECT_EQ(ref->children, reinterpret_cast<xmlNodePtr>(xmlGetDocEntity(b.dest, X("ent"))));
    for (xmlNodePtr n : {text, pi, ref}) xmlFreeNode(n);
    b.release();
}

// The callback is a plain function pointer and cannot capture anything, so its answer and its log
// live in these two variables. A test has to set the one and clear the other before the call.
xmlNsPtr chosenNs = nullptr;
std::vector<std::string> hookCalls;

// Logs the node asked for, the namespace name and the prefix, then gives the same answer whatever
// was asked. That makes it visible which nodes took their namespace from here.
xmlNsPtr chooseNs(xmlDOMWrapCtxtPtr, xmlNodePtr node, const xmlChar *nsName, const xmlChar *prefix) {
    hookCalls.push_back(S(node->name) + " " + S(nsName) + " " + S(prefix));
    return chosenNs;
}

// The expected log has four entries in document order. e asks for urn:p, and c reuses that answer;
// a asks for urn:q; b has no namespace and asks nothing; lang asks for the xml namespace, and
// xml:id reuses that answer; d asks for urn:r, even though c inside the branch declares it.
TEST(DOMWrapAdopt, CallbackChoosesNamespaces) {
    Branch b(true, true);
    chosenNs = xmlNewNs(b.destRoot, X("urn:chosen"), X("ch"));
    hookCalls.clear();
    xmlDOMWrapCtxtPtr ctxt = xmlDOMWrapNewCtxt();
    ctxt->getNsForNode = chooseNs;
    ASSERT_EQ(xmlDOMWrapAdoptNode(ctxt, nullptr, b.e, b.dest, b.destRoot, 0), 0);
    xmlDOMWrapFreeCtxt(ctxt);
    // Each namespace is asked for once; its answer serves the branch.
    EXPECT_EQ(hookCalls, (std::vector<std::string>{"e urn:p p", "a urn:q q", "lang " +
                                                   std::string(reinterpret_cast<const char *>(
                                                       XML_XML_NAMESPACE)) +
                                                   " xml", "d urn:r r"}));
    EXPECT_EQ(b.e->ns, chosenNs);
    EXPECT_EQ(b.e->children->ns, chosenNs);
    xmlAddChild(b.destRoot, b.e);
    b.release();
}

// ---------------------------------------------------------------------------
// Cloning

TEST(DOMWrapClone, Results) {
    Branch b(true, true);
    // Starts as a valid node, so finding null after the refused call shows that the call cleared
    // it.
    xmlNodePtr res = b.e;
    xmlNodePtr text = b.e->children->children->next;
    // A text node on its own is refused with 1, although text inside a cloned element is copied.
    // The -1 results that follow are for arguments that are missing or do not fit together.
    EXPECT_EQ(xmlDOMWrapCloneNode(nullptr, nullptr, text, &res, b.dest, nullptr, 1, 0), 1);
    EXPECT_EQ(res, nullptr);
    EXPECT_EQ(xmlDOMWrapCloneNode(nullptr, nullptr, nullptr, &res, b.dest, nullptr, 1, 0), -1);
    EXPECT_EQ(xmlDOMWrapCloneNode(nullptr, nullptr, b.e, nullptr, b.dest, nullptr, 1, 0), -1);
    EXPECT_EQ(xmlDOMWrapCloneNode(nullptr, nullptr, b.e, &res, nullptr, nullptr, 1, 0), -1);
    EXPECT_EQ(xmlDOMWrapCloneNode(nullptr, b.dest, b.e, &res, b.dest, nullptr, 1, 0), -1);
    EXPECT_EQ(xmlDOMWrapCloneNode(nullptr, nullptr, b.e, &res, b.dest, b.srcRoot, 1, 0), -1);
    // A branch holding a node of another document cannot be cloned; the
    // part made so far is handed over.
    xmlNodePtr foreign = xmlNewDocNode(b.dest, nullptr, X("foreign"), nullptr);
    xmlNodePtr c = b.e->children;
    // Linked by hand because xmlAddChild would move the node into the document of its new parent,
    // and the mismatch wanted here would be gone.
    foreign->parent = c;
    foreign->prev = c->last;
    c->last->next = foreign;
    c->last = foreign;
    EXPECT_EQ(xmlDOMWrapCloneNode(nullptr, nullptr, b.e, &res, b.dest, nullptr, 1, 0), -1);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->doc, b.dest);
    // Even after a failure the caller owns what was handed over and has to free it.
    xmlFreeNode(res);
    b.release();
}

TEST(DOMWrapClone, DeepAndShallow) {
    for (bool destDict : {true, false}) {
        for (bool deep : {true, false}) {
            SCOPED_TRACE(std::string(destDict ? "dict" : "plain") + (deep ? " deep" : " shallow"));
            Branch b(true, destDict);
            std::string source = expanded(b.srcRoot);
            xmlNodePtr clone = nullptr;
            ASSERT_EQ(xmlDOMWrapCloneNode(nullptr, nullptr, b.e, &clone, b.dest, b.destRoot,
                                          deep ? 1 : 0, 0),
                      0);
            ASSERT_NE(clone, nullptr);
            // Not linked anywhere; the source untouched.
            EXPECT_EQ(clone->parent, nullptr);
            EXPECT_EQ(b.destRoot->children, nullptr);
            EXPECT_EQ(expanded(b.srcRoot), source);
            // The clone carries the same xml:id value, but it goes into another document, so the
            // source's table has to keep its own attribute.
            EXPECT_EQ(xmlGetID(b.src, X("i1")), b.e->properties->next->next->next);
            std::string want = expanded(b.e);
            // A shallow clone keeps the attributes and loses the children. The expected text is
            // therefore the source's up to the first '>', which ends the start tag of e, as none
            // of its attribute values contains that sign, with the end mark added.
            if (!deep) want = want.substr(0, want.find('>') + 1) + "</>";
            xmlFreeDoc(b.src);
            b.src = nullptr;

            xmlAddChild(b.destRoot, clone);
            EXPECT_EQ(expanded(clone), want);
            EXPECT_TRUE(belongsTo(clone, b.dest));
            EXPECT_TRUE(namespacesInScope(b.destRoot, false));
            EXPECT_EQ(clone->properties->ns, b.destQ);
            // Cloning registers the xml:id of the copy in dest. It is the fourth attribute, as in
            // the source, so the order of the attributes was kept as well.
            EXPECT_EQ(xmlGetID(b.dest, X("i1")), clone->properties->next->next->next);
            // The reference and the declaration of r lie below e, so a shallow clone has neither.
            if (deep) {
                xmlNodePtr ref = clone->children->last;
                EXPECT_EQ(ref->children,
                          reinterpret_cast<xmlNodePtr>(xmlGetDocEntity(b.dest, X("ent"))));
                // Declarations are the clone's own copies.
                EXPECT_EQ(clone->children->children->ns, clone->children->nsDecls);
            }
            b.release();
        }
    }
}

TEST(DOMWrapClone, SameDocument) {
    Branch b(true, true);
    xmlNodePtr clone = nullptr;
    // The source and the destination document are the same here, which cloning allows and adoption
    // refuses with -1.
    ASSERT_EQ(xmlDOMWrapCloneNode(nullptr, nullptr, b.e, &clone, b.src, b.srcRoot, 1, 0), 0);
    xmlAddChild(b.srcRoot, clone);
    EXPECT_EQ(expanded(clone), expanded(b.e));
    EXPECT_TRUE(namespacesInScope(b.srcRoot, false));
    // The reference shares its entity; the ID stays with the original.
    xmlNodePtr ref = clone->children->last;
    EXPECT_EQ(ref->children, b.e->children->last->children);
    // Within one document both attributes have the value i1, and the table has to go on naming the
    // one that was there first.
    EXPECT_EQ(xmlGetID(b.src, X("i1")), b.e->properties->next->next->next);
    // Namespaces in scope at the parent are used, not declared again.
    EXPECT_EQ(countDecls(clone), 0u);
    // The same record, not an equal one: srcRoot is the parent of both e and the clone, so its p
    // serves both.
    EXPECT_EQ(clone->ns, b.e->ns);
    b.release();
}

// ---------------------------------------------------------------------------
// Removal

TEST(DOMWrapRemove, Results) {
    Branch b(true, true);
    xmlNodePtr loose = xmlNewDocNode(b.src, nullptr, X("loose"), nullptr);
    struct Case {
        const char *what;
        xmlDocPtr doc;
        xmlNodePtr node;
        int result;
    };
    // A node without a parent counts as already removed and gives 0; a DTD is a kind that is not
    // handled and gives 1; a missing or wrong document gives -1.
    std::vector<Case> cases = {
        {"no node", b.src, nullptr, -1},
        {"no document", nullptr, b.e, -1},
        {"another document", b.dest, b.e, -1},
        {"no parent", b.src, loose, 0},
        {"DTD", b.src, reinterpret_cast<xmlNodePtr>(b.src->intSubset), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(xmlDOMWrapRemoveNode(nullptr, c.doc, c.node, 0), c.result);
    }
    EXPECT_EQ(b.e->parent, b.srcRoot);
    xmlNodePtr text = b.e->children->children->next;
    EXPECT_EQ(xmlDOMWrapRemoveNode(nullptr, b.src, text, 0), 0);
    EXPECT_EQ(text->parent, nullptr);
    // The children of c without the text that stood second. The letters give the kind and the
    // brackets the name: element d, PI, comment and reference, in their old order.
    EXPECT_EQ(describe(b.e->children->children), "E(d)P(pi)M(c)R(ent)");
    // Removing only unlinks. The text and loose have no parent now, so neither would be freed with
    // the document.
    xmlFreeNode(text);
    xmlFreeNode(loose);
    b.release();
}

TEST(DOMWrapRemove, NamespacesFromOutsideAreSaved) {
    for (bool withContext : {false, true}) {
        SCOPED_TRACE(withContext);
        Branch b(true, true);
        std::string before = expanded(b.e);
        xmlNodePtr c = b.e->children;
        xmlNsPtr r = c->nsDecls;
        xmlDOMWrapCtxtPtr ctxt = withContext ? xmlDOMWrapNewCtxt() : nullptr;
        EXPECT_EQ(xmlDOMWrapRemoveNode(ctxt, b.src, b.e, 0), 0);
        // Without a context this frees null, which is allowed.
        xmlDOMWrapFreeCtxt(ctxt);
        EXPECT_EQ(b.e->parent, nullptr);
        EXPECT_EQ(b.srcRoot->children, nullptr);
        // The root can go now: the branch needs nothing of it.
        xmlNodePtr root = xmlDocGetRootElement(b.src);
        xmlUnlinkNode(root);
        // The root holds the declarations of p and q that the branch used. Once it is freed, a
        // pointer still leading to them would be read after the free by the checks below.
        xmlFreeNode(root);
        EXPECT_EQ(expanded(b.e), before);
        EXPECT_TRUE(inSavedList(b.src, b.e->ns));
        EXPECT_TRUE(inSavedList(b.src, b.e->properties->ns));
        EXPECT_EQ(c->ns, b.e->ns);  // one saved record per namespace
        // r is declared on c, inside the removed branch, so it travels along and must not be
        // replaced by a saved record.
        EXPECT_EQ(c->children->ns, r);
        EXPECT_TRUE(namespacesInScope(b.e));
        xmlFreeNode(b.e);
        b.release();
    }
}

// ---------------------------------------------------------------------------
// Random trees

// Random subtrees adopted with and without a parent, and cloned, into random
// documents: names kept, namespaces in scope (or saved, without a parent),
// nothing left of the source once it is freed.
TEST(DOMWrapRandom, MovedAndClonedSubtrees) {
    // The remainders of the seed choose the case. Seed 4 adopts without a parent, from dictionary
    // to dictionary, with a context; seed 6 adopts under a parent, from a plain source into a
    // dictionary, without a context. The pattern repeats every 12 seeds.
    for (unsigned seed = 1; seed <= 90; seed++) {
        SCOPED_TRACE(seed);
        RandomTree gen(seed);
        xmlDocPtr src = newDoc(seed % 3 != 0);
        xmlDocPtr dest = newDoc(seed % 2 == 0);
        xmlNodePtr srcRoot = gen.build(src, 30);
        xmlNodePtr destRoot = gen.build(dest, 15);
        std::vector<xmlNodePtr> from, to;
        walk(srcRoot, [&](xmlNodePtr n) { if (n->type == XML_ELEMENT_NODE) from.push_back(n); },
             [](xmlNodePtr) {});
        walk(destRoot, [&](xmlNodePtr n) { if (n->type == XML_ELEMENT_NODE) to.push_back(n); },
             [](xmlNodePtr) {});
        // Any element can be chosen, the root included, so a source may lose its whole tree.
        xmlNodePtr node = from[gen.pick(from.size())];
        xmlNodePtr parent = to[gen.pick(to.size())];
        std::string before = expanded(node);
        int how = static_cast<int>(seed % 3);
        xmlDOMWrapCtxtPtr ctxt = seed % 4 == 0 ? xmlDOMWrapNewCtxt() : nullptr;
        // Adoption moves the node itself, so placed stays equal to it; a clone puts its own new
        // node here. The checks below then work for all three cases.
        xmlNodePtr placed = node;
        if (how == 0) {
            ASSERT_EQ(xmlDOMWrapAdoptNode(ctxt, src, node, dest, parent, 0), 0);
        } else if (how == 1) {
            ASSERT_EQ(xmlDOMWrapAdoptNode(ctxt, src, node, dest, nullptr, 0), 0);
        } else {
            ASSERT_EQ(xmlDOMWrapCloneNode(ctxt, src, node, &placed, dest, parent, 1, 0), 0);
        }
        xmlDOMWrapFreeCtxt(ctxt);
        // After adoption without a parent the branch is linked here for the first time, with its
        // outside namespaces still in the document's saved list.
        xmlAddChild(parent, placed);
        xmlFreeDoc(src);
        EXPECT_EQ(expanded(placed), before);
        EXPECT_TRUE(belongsTo(placed, dest));
        // Saved records are accepted only for seeds that adopted without a parent; in the other
        // two cases a declaration has to be in scope on the node or above it.
        EXPECT_TRUE(namespacesInScope(destRoot, how == 1));
        xmlFreeDoc(dest);
    }
}

// ---------------------------------------------------------------------------
// Depth

constexpr int kDepth = 100000;

TEST(DOMWrapDeep, HundredThousandLevels) {
    // The starting values all fail the expectations at the end, so a step that did not run cannot
    // look like a success.
    struct {
        int adopted = -1, cloned = -1, removed = -1, reconciled = -1;
        bool bottomDoc = false, bottomNs = false, clonedNs = false, keptNs = false;
        size_t decls = 99;
    } r;
    onSmallStack([&r] {
        xmlDocPtr src = newDictDoc();
        xmlNodePtr root = addRoot(src, "root");
        xmlNsPtr ns = xmlNewNs(root, X("urn:deep"), X("p"));
        xmlNodePtr top = xmlNewChild(root, ns, X("top"), nullptr);
        xmlNodePtr cur = top;
        // Each level uses the one namespace declared on the root, and every thousandth also gets
        // an attribute in it: i = 0, 1000 and so on to 99000, 100 attributes in all.
        for (int i = 0; i < kDepth; i++) {
            cur = xmlNewChild(cur, ns, X("level"), nullptr);
            if (i % 1000 == 0) xmlNewNsProp(cur, ns, X("n"), X("v"));
        }
        xmlNodePtr bottom = cur;
        xmlNodeAddContent(bottom, X("bottom"));

        r.reconciled = xmlDOMWrapReconcileNamespaces(nullptr, top, 1);
        xmlDocPtr dest = newDictDoc();
        xmlNodePtr destRoot = addRoot(dest, "dest");
        xmlNodePtr clone = nullptr;
        // The clone comes before the adoption, because adopting top takes it out of src and the
        // clone is to be made from src.
        r.cloned = xmlDOMWrapCloneNode(nullptr, src, top, &clone, dest, destRoot, 1, 0);
        r.adopted = xmlDOMWrapAdoptNode(nullptr, src, top, dest, destRoot, 0);
        xmlAddChild(destRoot, top);
        xmlAddChild(destRoot, clone);
        xmlFreeDoc(src);
        r.bottomDoc = bottom->doc == dest && xmlDictOwns(dest->dict, bottom->name) == 1;
        // destRoot declares nothing, so the new declaration has to be on top, and the deepest
        // element has to point at that same record.
        r.bottomNs = bottom->ns == top->nsDecls && xmlStrEqual(bottom->ns->href, X("urn:deep"));
        // One declaration serves all the levels. The deepest element pointing at it shows that the
        // levels did not each get their own.
        r.decls = countDecls(top);
        // Goes down by a loop rather than recursion, as the stack is small, and ends at the last
        // level, which holds only text.
        xmlNodePtr cb = clone;
        while (xmlFirstElementChild(cb) != nullptr) cb = xmlFirstElementChild(cb);
        r.clonedNs = cb->ns == clone->nsDecls && cb != clone;
        r.removed = xmlDOMWrapRemoveNode(nullptr, dest, top, 0);
        // Declared inside the removed branch: kept as it is.
        r.keptNs = bottom->ns == top->nsDecls && !inSavedList(dest, bottom->ns);
        // Removal took top out of dest, so it is freed by hand and before dest. The clone is still
        // linked and goes with the document.
        xmlFreeNode(top);
        xmlFreeDoc(dest);
    });
    EXPECT_EQ(r.reconciled, 0);
    EXPECT_EQ(r.cloned, 0);
    EXPECT_EQ(r.adopted, 0);
    EXPECT_EQ(r.removed, 0);
    EXPECT_TRUE(r.bottomDoc);
    EXPECT_TRUE(r.bottomNs);
    EXPECT_TRUE(r.clonedNs);
    EXPECT_TRUE(r.keptNs);
    EXPECT_EQ(r.decls, 1u);
}

// ---------------------------------------------------------------------------
// Allocation failures

bool reported(const SweepStep &step) {
    // Either wording counts as a report, so a step passes whichever of the two messages the
    // failing code produced.
    return step.messages.find("Memory allocation failed") != std::string::npos ||
           step.messages.find("out of memory") != std::string::npos;
}

// Carries what the check and the cleanup need from one run. The cleanup owns the branch and has to
// delete it, whether the operation succeeded or not.
struct OpRun {
    Branch *branch;
    int result;
    xmlNodePtr node;  // what the operation made or moved
};

// Building the two documents allocates a lot. Failures are paused until this returns, so that the
// sweep hits the operation under test and not its setup.
Branch *pausedBranch(bool srcDict, bool destDict) {
    PauseAllocFailures pause;
    return new Branch(srcDict, destDict);
}

// After a failure the trees may be half done, but every node reads safely
// and frees cleanly, the source first.
void releaseRun(OpRun run, bool nodeInSource) {
    Branch *b = run.branch;
    // A node still in the source is freed with it, so freeing it by hand as well would be a second
    // free. A null node means that the clone failed before it made anything.
    if (nodeInSource || run.node == nullptr) {
        b->release();
    } else {
        xmlFreeDoc(b->src);
        b->src = nullptr;
        (void)expanded(run.node);
        // Before release, because the node is linked in neither document and may refer to records
        // that dest holds.
        xmlFreeNode(run.node);
        b->release();
    }
    delete b;
}

// Each mode runs four adoptions, with and without a parent and into both kinds of document, and
// then one sweep each for cloning, removal and reconciling: seven sweeps, fourteen in all.
TEST(DOMWrapFailures, EveryAllocation) {
    // With a single failure the allocations after it succeed again, so the code could go on as if
    // nothing had happened. When all later ones fail too, the way out of the error must not depend
    // on getting memory.
    for (FailMode mode : {FailMode::Once, FailMode::FromThenOn}) {
        SCOPED_TRACE(mode == FailMode::Once ? "once" : "from then on");
        SweepOptions options;
        options.mode = mode;
        for (bool withParent : {true, false}) {
            for (bool destDict : {true, false}) {
                SCOPED_TRACE(std::string("adopt") + (withParent ? " under a parent" : "") +
                             (destDict ? " into a dictionary" : ""));
                EXPECT_GT(SweepAllocationFailures(
                              [&] {
                                  // Every run needs new documents, since a failed operation may
                                  // leave the old ones half changed.
                                  Branch *b = pausedBranch(true, destDict);
                                  int r = xmlDOMWrapAdoptNode(nullptr, b->src, b->e, b->dest,
                                                              withParent ? b->destRoot : nullptr, 0);
                                  return OpRun{b, r, b->e};
                              },
                              [](OpRun run, const SweepStep &step) {
                                  // Both are needed: a failure that returns -1 silently, or one
                                  // that is reported but returns success, does not pass.
                                  return run.result == -1 && reported(step);
                              },
                              [](OpRun run) {
                                  // The parent tells how far the adoption came. If it is still
                                  // srcRoot, the branch was not unlinked and goes with src;
                                  // otherwise it has to be freed by itself.
                                  releaseRun(run, run.node->parent == run.branch->srcRoot);
                              },
                              options),
                          0);
            }
        }
        EXPECT_GT(SweepAllocationFailures(
                      [&] {
                          Branch *b = pausedBranch(true, true);
                          xmlNodePtr clone = nullptr;
                          int r = xmlDOMWrapCloneNode(nullptr, b->src, b->e, &clone, b->dest,
                                                      b->destRoot, 1, 0);
                          // clone may be null or only partly built after a failure; releaseRun
                          // deals with both.
                          return OpRun{b, r, clone};
                      },
                      [](OpRun run, const SweepStep &step) { return run.result == -1 && reported(step); },
                      [](OpRun run) { releaseRun(run, false); }, options),
                  0);
        EXPECT_GT(SweepAllocationFailures(
                      [&] {
                          Branch *b = pausedBranch(true, true);
                          int r = xmlDOMWrapRemoveNode(nullptr, b->src, b->e, 0);
                          return OpRun{b, r, b->e};
                      },
                      [](OpRun run, const SweepStep &step) { return run.result == -1 && reported(step); },
                      [](OpRun run) {
                          // Removed, but it may still use namespaces of the
                          // source's root: read it before the source goes.
                          (void)expanded(run.node);
                          xmlFreeNode(run.node);
                          run.branch->release();
                          delete run.branch;
                      },
                      options),
                  0);
        EXPECT_GT(SweepAllocationFailures(
                      [&] {
                          Branch *b = pausedBranch(true, true);
                          xmlNodePtr moved;
                          {
                              // These steps only prepare the tree and allocate as well, so
                              // failures are paused again. The inner block ends the pause just
                              // before the call under test.
                              PauseAllocFailures pause;
                              // The branch under a root that repeats one of
                              // its declarations and rebinds another.
                              xmlNsPtr p = xmlNewNs(b->destRoot, X("urn:p"), X("pp"));
                              (void)p;
                              // This is c, whose namespace p is still the record on the root of
                              // src after the move. Reconciling has to lead it to pp on destRoot,
                              // which has the same name, urn:p.
                              moved = b->e->children;
                              xmlUnlinkNode(moved);
                              xmlAddChild(b->destRoot, moved);
                              // Repeats the q of destRoot, so with option 1 there is also a
                              // redundant declaration to remove.
                              xmlNewNs(moved, X("urn:q"), X("q"));
                              xmlSetTreeDoc(moved, b->dest);
                          }
                          int r = xmlDOMWrapReconcileNamespaces(nullptr, moved, 1);
                          return OpRun{b, r, moved};
                      },
                      [](OpRun run, const SweepStep &step) { return run.result == -1 && reported(step); },
                      [](OpRun run) {
                          (void)expanded(run.node);
                          // moved is linked under destRoot, so release frees it with dest. Freeing
                          // it by hand, as the removal sweep does with its node, would free it
                          // twice.
                          run.branch->release();
                          delete run.branch;
                      },
                      options),
                  0);
    }
}

}  // namespace
