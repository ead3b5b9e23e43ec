// Tests of copying: nodes with each extension, lists, attributes with their
// namespaces and IDs, namespace records, DTDs and documents; copies into
// documents with other or no dictionaries that outlive their source; random
// trees whose copies keep every expanded name; copies 100,000 levels deep
// on a small stack; the register callbacks; and an allocation failure at
// every step of a copy.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <orvex/entities.h>
#include <orvex/valid.h>

#include "support/alloc_fail.h"
#include "tree_copy_test_util.h"

namespace {

using namespace copytest;
using orvex::test::PauseAllocFailures;
using orvex::test::SweepAllocationFailures;
using orvex::test::SweepStep;

// Counts what is declared on this element alone; declarations of ancestors are not included, which
// is how the tests tell one shared record from repeated ones.
size_t countDecls(const xmlNode *e) {
    size_t n = 0;
    for (const xmlNs *d = e->nsDecls; d != nullptr; d = d->next) n++;
    return n;
}

// <p:e xmlns:p="urn:p" p:a="1" b="2"><p:c/>text<!--note--></p:e> under a root
// of doc, line 7.
xmlNodePtr richElement(xmlDocPtr doc) {
    xmlNodePtr root = xmlDocGetRootElement(doc);
    // Reuses an existing root, so the function can be called on a document that already has a
    // tree.
    if (root == nullptr) root = addRoot(doc, "root");
    xmlNodePtr e = xmlNewChild(root, nullptr, X("e"), nullptr);
    xmlNsPtr p = xmlNewNs(e, X("urn:p"), X("p"));
    // Has to come before the child is added: c is created without a namespace argument and takes
    // the one its parent has at that moment.
    xmlSetNs(e, p);
    // Set by hand so that the tests can see whether a copy carries the line over.
    e->line = 7;
    xmlNewNsProp(e, p, X("a"), X("1"));
    xmlNewProp(e, X("b"), X("2"));
    xmlNewChild(e, nullptr, X("c"), nullptr);
    xmlAddChild(e, xmlNewDocText(doc, X("text")));
    xmlAddChild(e, xmlNewDocComment(doc, X("note")));
    return e;
}

// Copies each kind of leaf node, once without a document and once into its own, and then checks
// what the general copier rejects or passes on.
TEST(TreeCopy, NodeKinds) {
    DocHolder doc(newDictDoc());
    xmlNodePtr root = addRoot(doc, "root");
    struct Case {
        const char *what;
        xmlNodePtr source;
        const xmlChar *sharedName;  // the name must stay this very pointer
    };
    // Text and comment nodes are named by library constants that other code compares by address,
    // so an equal string at another address would not do.
    std::vector<Case> cases = {
        {"text", xmlNewDocText(doc, X("hello")), xmlStringText},
        {"comment", xmlNewDocComment(doc, X("note")), xmlStringComment},
        {"cdata", xmlNewCDataBlock(doc, X("a<b"), 3), nullptr},
        {"pi", xmlNewDocPI(doc, X("target"), X("data")), nullptr},
    };
    xmlNodePtr noenc = xmlNewDocText(doc, X("raw"));
    noenc->name = xmlStringTextNoenc;
    cases.push_back({"textnoenc", noenc, xmlStringTextNoenc});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Linking the source gives it to the document. The order of the table keeps plain text
        // nodes apart, as neighbours could be merged and the source freed.
        xmlAddChild(root, c.source);
        // Both elements of the braced list need the same type for it to be deduced, hence the cast
        // of nullptr.
        for (xmlDocPtr into : {static_cast<xmlDocPtr>(nullptr), doc.doc}) {
            xmlNodePtr copy = xmlDocCopyNode(c.source, into, 1);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy->type, c.source->type);
            EXPECT_EQ(copy->doc, into);
            EXPECT_EQ(copy->parent, nullptr);
            EXPECT_EQ(S(copy->content), S(c.source->content));
            // The text must be a string of its own, otherwise freeing the copy would take the
            // source's content with it.
            EXPECT_NE(copy->content, c.source->content);
            if (c.sharedName != nullptr) {
                EXPECT_EQ(copy->name, c.sharedName);
            } else {
                EXPECT_EQ(S(copy->name), S(c.source->name));
            }
            // A PI target is interned in the copy's dictionary when it has one.
            if (c.source->type == XML_PROCESSING_INSTRUCTION_NODE) {
                EXPECT_EQ(xmlDictOwns(doc->dict, copy->name), into != nullptr ? 1 : 0);
            }
            xmlFreeNode(copy);
        }
    }

    // What a copy refuses, and what it hands to the other copiers.
    xmlDtdPtr dtd = internalSubset(doc);
    xmlEntityPtr ent = addEntity(doc, "ent", "v");
    // NULL, a DTD and an entity declaration give NULL even though nothing failed, so a caller
    // cannot take NULL as a sign of lost memory alone.
    EXPECT_EQ(xmlCopyNode(nullptr, 1), nullptr);
    EXPECT_EQ(xmlCopyNode(reinterpret_cast<xmlNodePtr>(dtd), 1), nullptr);
    EXPECT_EQ(xmlCopyNode(reinterpret_cast<xmlNodePtr>(ent), 1), nullptr);
    xmlNodePtr docCopy = xmlCopyNode(reinterpret_cast<xmlNodePtr>(doc.doc), 0);
    ASSERT_NE(docCopy, nullptr);
    EXPECT_EQ(docCopy->type, XML_DOCUMENT_NODE);
    EXPECT_EQ(docCopy->children, nullptr);
    // What comes back is a real document behind a node pointer, so it needs the document's own
    // free function. The namespace record below likewise goes to the namespace one.
    xmlFreeDoc(reinterpret_cast<xmlDocPtr>(docCopy));
    xmlNsPtr ns = xmlNewNs(root, X("urn:x"), X("x"));
    auto *nsCopy = reinterpret_cast<xmlNsPtr>(xmlCopyNode(reinterpret_cast<xmlNodePtr>(ns), 1));
    ASSERT_NE(nsCopy, nullptr);
    EXPECT_EQ(nsCopy->type, XML_NAMESPACE_DECL);
    EXPECT_EQ(S(nsCopy->href), "urn:x");
    xmlFreeNsList(nsCopy);

    // An element keeps its line; a copy of the element alone has nothing else.
    root->line = 42;
    xmlNodePtr alone = xmlCopyNode(root, 0);
    EXPECT_EQ(alone->line, 42);
    EXPECT_EQ(alone->children, nullptr);
    xmlFreeNode(alone);
}

// Level 0 copies the bare element, even without its namespace; level 1 copies everything; level 2
// copies declarations and attributes but no children. In the dump a name in a namespace is written
// as {uri}name, so prefixes do not affect the comparison.
TEST(TreeCopy, Extension) {
    DocHolder doc;
    xmlNodePtr e = richElement(doc);
    struct Case {
        int extended;
        std::string dump;
        size_t decls;
    };
    std::vector<Case> cases = {
        {0, "<e></>", 0},
        {1, "<{urn:p}e {urn:p}a=\"1\" b=\"2\"><{urn:p}c></>text[!note]</>", 1},
        {2, "<{urn:p}e {urn:p}a=\"1\" b=\"2\"></>", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extended);
        xmlNodePtr copy = xmlCopyNode(e, c.extended);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(expanded(copy), c.dump);
        EXPECT_EQ(countDecls(copy), c.decls);
        EXPECT_EQ(copy->line, 7);
        EXPECT_TRUE(namespacesInScope(copy, false));
        EXPECT_TRUE(linksConsistent(copy));
        EXPECT_TRUE(propLinksConsistent(copy));
        // The copy's records are its own.
        if (copy->ns != nullptr) {
            EXPECT_NE(copy->ns, e->ns);
        }
        xmlFreeNode(copy);
    }
}

// The copied element uses a prefix declared on its parent, which stays behind. The copy has to
// bring a declaration of its own, placed at its top so that everything below can share it.
TEST(TreeCopy, NamespaceFromAncestorIsDeclaredOnCopy) {
    DocHolder doc;
    xmlNodePtr root = addRoot(doc, "root");
    xmlNsPtr p = xmlNewNs(root, X("urn:p"), X("p"));
    xmlNodePtr e = xmlNewChild(root, p, X("e"), nullptr);
    xmlNodePtr inner = xmlNewChild(e, p, X("inner"), nullptr);
    xmlNewNsProp(inner, p, X("a"), X("v"));

    DocHolder other(newDictDoc());
    xmlNodePtr copy = xmlDocCopyNode(e, other, 1);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->nsDecls, nullptr);
    EXPECT_EQ(S(copy->nsDecls->prefix), "p");
    EXPECT_EQ(S(copy->nsDecls->href), "urn:p");
    EXPECT_EQ(copy->ns, copy->nsDecls);
    // One declaration serves the whole copy.
    EXPECT_EQ(countDecls(copy), 1u);
    // The inner element and its attribute use the record made for the top instead of declaring p
    // once more.
    EXPECT_EQ(copy->children->nsDecls, nullptr);
    EXPECT_EQ(copy->children->ns, copy->nsDecls);
    EXPECT_EQ(copy->children->properties->ns, copy->nsDecls);
    EXPECT_EQ(expanded(copy), expanded(e));
    xmlFreeNode(copy);
}

// Namespaces a source node has from outside the declarations in scope:
// saved by its document, or hidden by a nearer declaration of the prefix.
// The copies keep the names all the same.
TEST(TreeCopy, NamespacesOutsideTheSourcesScope) {
    DocHolder doc;
    xmlNodePtr root = addRoot(doc, "root");
    // A record made without an element belongs to no declaration list; the document's saved list
    // owns and frees it.
    doc->savedNs = xmlNewNs(nullptr, X("urn:saved"), X("s"));
    xmlNodePtr e = xmlNewChild(root, doc->savedNs, X("e"), nullptr);
    xmlNsPtr outer = xmlNewNs(root, X("urn:outer"), X("h"));
    // No namespace is passed, so mid takes the saved one from e.
    xmlNodePtr mid = xmlNewChild(e, nullptr, X("mid"), nullptr);
    // From here down h means urn:inner. The element below still points to the outer record for h,
    // a binding that a lookup by prefix would not find.
    xmlNewNs(mid, X("urn:inner"), X("h"));
    xmlNodePtr hidden = xmlNewChild(mid, outer, X("hidden"), nullptr);
    xmlNewNsProp(hidden, outer, X("a"), X("1"));
    std::string want = expanded(e);

    // Into a document that saves the same namespace: its record is used.
    DocHolder keeps;
    keeps->savedNs = xmlNewNs(nullptr, X("urn:saved"), X("s"));
    xmlNodePtr kept = xmlDocCopyNode(e, keeps, 1);
    EXPECT_EQ(kept->ns, keeps->savedNs);
    // The top of the copy declares nothing, so the renamed declaration for urn:outer sits further
    // down, nearer to the element that needs it.
    EXPECT_EQ(kept->nsDecls, nullptr);
    EXPECT_EQ(expanded(kept), want);
    EXPECT_TRUE(namespacesInScope(kept));
    xmlFreeNode(kept);

    // Elsewhere it is declared on the copy; the hidden one gets a prefix of
    // its own.
    xmlNodePtr copy = xmlCopyNode(e, 1);
    ASSERT_NE(copy->nsDecls, nullptr);
    EXPECT_EQ(copy->ns, copy->nsDecls);
    EXPECT_EQ(S(copy->ns->href), "urn:saved");
    xmlNodePtr hiddenCopy = copy->children->children;
    // h is already bound to urn:inner at this place, so a number is added to the prefix: h1. The
    // attribute uses the same new record.
    EXPECT_EQ(S(hiddenCopy->ns->prefix), "h1");
    EXPECT_EQ(hiddenCopy->properties->ns, hiddenCopy->ns);
    EXPECT_EQ(expanded(copy), want);
    EXPECT_TRUE(namespacesInScope(copy, false));
    xmlFreeNode(copy);
}

// The steps show the order in which a namespace is found for a copied attribute: the same prefix
// bound to the same URI, then another prefix in scope for that URI, and only then a new
// declaration.
TEST(TreeCopy, PropNamespaces) {
    DocHolder doc;
    xmlNodePtr root = addRoot(doc, "root");
    xmlNsPtr pa = xmlNewNs(root, X("urn:a"), X("p"));
    xmlNodePtr src = xmlNewChild(root, nullptr, X("src"), nullptr);
    xmlAttrPtr attr = xmlNewNsProp(src, pa, X("att"), X("v"));

    DocHolder other;
    xmlNodePtr top = addRoot(other, "top");
    xmlNodePtr target = xmlNewChild(top, nullptr, X("target"), nullptr);

    // p means urn:b at the target, urn:a is not in scope: p1 is declared.
    xmlNsPtr pb = xmlNewNs(target, X("urn:b"), X("p"));
    // The copy comes back unlinked, but the declaration it needed stays on the target. Freeing the
    // attribute does not take p1 away again.
    xmlAttrPtr copy = xmlCopyProp(target, attr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->parent, target);
    EXPECT_EQ(copy->doc, other.doc);
    EXPECT_EQ(target->properties, nullptr);  // not linked
    ASSERT_NE(copy->ns, nullptr);
    EXPECT_EQ(S(copy->ns->prefix), "p1");
    EXPECT_EQ(S(copy->ns->href), "urn:a");
    // The new declaration is appended, so the existing one for p keeps its place and its meaning.
    EXPECT_EQ(pb->next, copy->ns);
    EXPECT_EQ(S(copy->children->content), "v");
    EXPECT_EQ(copy->last, copy->children);
    xmlFreeProp(copy);

    // The same name in scope under the same prefix is used as it is.
    xmlNsPtr qa = xmlNewNs(top, X("urn:a"), X("q"));
    xmlNodePtr target2 = xmlNewChild(top, nullptr, X("t2"), nullptr);
    xmlNsPtr same = xmlNewNs(target2, X("urn:a"), X("p"));
    copy = xmlCopyProp(target2, attr);
    // q is bound to urn:a as well, but the record with the source's own prefix is preferred.
    EXPECT_EQ(copy->ns, same);
    xmlFreeProp(copy);
    // p means urn:b at the target but urn:a is in scope as q: q is used.
    xmlNodePtr target3 = xmlNewChild(top, nullptr, X("t3"), nullptr);
    xmlNewNs(target3, X("urn:b"), X("p"));
    copy = xmlCopyProp(target3, attr);
    EXPECT_EQ(copy->ns, qa);
    // The target still has its single declaration, so nothing was added to find q.
    EXPECT_EQ(target3->nsDecls->next, nullptr);
    xmlFreeProp(copy);

    // Unbound at the target: declared on the root of the target's tree.
    xmlNodePtr lone = xmlNewChild(target2, nullptr, X("lone"), nullptr);
    xmlAttrPtr other2 = xmlNewNsProp(src, xmlNewNs(src, X("urn:z"), X("z")), X("z"), X("1"));
    copy = xmlCopyProp(lone, other2);
    ASSERT_NE(copy->ns, nullptr);
    EXPECT_EQ(S(copy->ns->href), "urn:z");
    // The prefix z is free here, so the declaration goes to the top of the tree, where later
    // copies can find it. The taken prefix p above had to be renamed on the target itself instead.
    EXPECT_TRUE(xmlSearchNs(other, top, X("z")) == copy->ns);
    xmlFreeProp(copy);

    // Without a target there is nothing to be in scope of: no namespace.
    copy = xmlCopyProp(nullptr, attr);
    EXPECT_EQ(copy->ns, nullptr);
    // With no target to give a document, the copy keeps the one of its source.
    EXPECT_EQ(copy->doc, doc.doc);
    xmlFreeProp(copy);

    // The prefix xml always means the target document's own record.
    xmlAttrPtr lang = xmlNewNsProp(src, xmlSearchNs(doc, src, X("xml")), X("lang"), X("en"));
    copy = xmlCopyProp(target, lang);
    EXPECT_EQ(copy->ns, xmlSearchNs(other, target, X("xml")));
    EXPECT_NE(copy->ns, lang->ns);
    xmlFreeProp(copy);

    // A list copy is chained in order and fails as a whole.
    xmlAttrPtr list = xmlCopyPropList(target, src->properties);
    EXPECT_EQ(describe(reinterpret_cast<xmlNodePtr>(list)), "A(att)A(z)A(lang)");
    EXPECT_EQ(list->next->prev, list);
    xmlFreePropList(list);
}

TEST(TreeCopy, NamespaceRecords) {
    xmlNodePtr holder = xmlNewNode(nullptr, X("h"));
    xmlNewNs(holder, X("urn:1"), X("a"));
    // A record for the prefix xml, as a lookup without document makes.
    xmlNsPtr xmlRecord = xmlSearchNs(nullptr, holder, X("xml"));
    xmlNewNs(holder, X("urn:3"), nullptr);
    // The record made by the lookup comes first; move it into the middle.
    holder->nsDecls = xmlRecord->next;
    xmlRecord->next = holder->nsDecls->next;
    holder->nsDecls->next = xmlRecord;

    // The xml record is left out and the chain closes over the gap. For this record the single
    // copier returns NULL, which the list copier must not take for a failure or for the end.
    xmlNsPtr copy = xmlCopyNamespaceList(holder->nsDecls);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(S(copy->prefix), "a");
    EXPECT_EQ(S(copy->href), "urn:1");
    ASSERT_NE(copy->next, nullptr);
    EXPECT_EQ(copy->next->prefix, nullptr);
    EXPECT_EQ(S(copy->next->href), "urn:3");
    EXPECT_EQ(copy->next->next, nullptr);
    EXPECT_NE(copy->href, holder->nsDecls->href);
    xmlFreeNsList(copy);

    EXPECT_EQ(xmlCopyNamespace(xmlRecord), nullptr);
    EXPECT_EQ(xmlCopyNamespace(nullptr), nullptr);
    xmlNsPtr one = xmlCopyNamespace(holder->nsDecls);
    // Only the one record is copied; a link kept from the source would lead into a list that
    // someone else owns.
    EXPECT_EQ(one->next, nullptr);
    EXPECT_EQ(S(one->prefix), "a");
    xmlFreeNs(one);
    xmlFreeNode(holder);
}

// Copies between documents with the same, another or no dictionary, and
// without document, all outliving the source. Run under ASan, any string
// or record still borrowed from the source is a use after free.
TEST(TreeCopy, CopiesOutliveTheirSource) {
    enum Into { SameDoc, OtherDict, NoDict, NoDoc };
    for (Into into : {SameDoc, OtherDict, NoDict, NoDoc}) {
        for (bool sourceDict : {true, false}) {
            SCOPED_TRACE(std::to_string(into) + (sourceDict ? " from a dictionary" : ""));
            xmlDocPtr src = sourceDict ? newDictDoc() : xmlNewDoc(nullptr);
            xmlNodePtr e = richElement(src);
            // The first child is the element c, so the PI and the attribute lie one level down and
            // show that strings below the top are copied as well.
            xmlAddChild(e->children, xmlNewDocPI(src, X("pi"), X("data")));
            xmlNewNsProp(e->children, e->ns, X("deep"), X("x"));
            // Has to be recorded now, as the source is gone by the time of the comparison.
            std::string want = expanded(e);
            xmlDocPtr dest = into == SameDoc ? src
                             : into == OtherDict ? newDictDoc()
                             : into == NoDict ? xmlNewDoc(nullptr)
                                              : nullptr;
            xmlNodePtr copy = xmlDocCopyNode(e, dest, 1);
            ASSERT_NE(copy, nullptr);
            // Makes the destination own the copy, so that freeing the document below frees both.
            if (dest != nullptr && dest != src) xmlDocSetRootElement(dest, copy);
            xmlDictPtr srcDict = src->dict;
            // The extra reference keeps the dictionary alive after its document is freed, so that
            // it can still be asked which names it owns.
            if (srcDict != nullptr) xmlDictReference(srcDict);
            if (dest != src) xmlFreeDoc(src);

            EXPECT_EQ(expanded(copy), want);
            walk(
                copy,
                [&](xmlNodePtr n) {
                    EXPECT_EQ(n->doc, dest);
                    // These names are library constants and belong to no dictionary, so asking for
                    // an owner would tell nothing.
                    if (n->name == nullptr || n->name == xmlStringText ||
                        n->name == xmlStringComment)
                        return;
                    // With a dictionary at the destination, names must be interned there. Without
                    // one they must at least not come from the source's dictionary, which would
                    // vanish with the source.
                    if (dest != nullptr && dest->dict != nullptr) {
                        EXPECT_EQ(xmlDictOwns(dest->dict, n->name), 1) << S(n->name);
                    } else if (dest != src && srcDict != nullptr) {
                        EXPECT_EQ(xmlDictOwns(srcDict, n->name), 0) << S(n->name);
                    }
                },
                [](xmlNodePtr) {});
            if (dest != nullptr && dest != src) {
                xmlFreeDoc(dest);
            } else {
                // A copy in the same document is not linked into it and has to be freed first,
                // while the document and its dictionary still exist. The copy without document
                // outlived its source and goes alone.
                xmlFreeNode(copy);
                if (dest == src) xmlFreeDoc(src);
            }
            xmlDictFree(srcDict);
        }
    }
}

// Random subtrees copied every way keep their expanded names, refer only to
// records in scope, and stay whole after the source is freed.
TEST(TreeCopy, RandomTreesKeepExpandedNames) {
    for (unsigned seed = 1; seed <= 60; seed++) {
        SCOPED_TRACE(seed);
        // The seed fixes the whole run, so the number in a failure trace is enough to repeat it.
        RandomTree gen(seed);
        xmlDocPtr src = newDictDoc();
        xmlNodePtr root = gen.build(src, 40);
        std::vector<xmlNodePtr> elements;
        walk(
            root, [&](xmlNodePtr n) { if (n->type == XML_ELEMENT_NODE) elements.push_back(n); },
            [](xmlNodePtr) {});
        // The same element may be picked twice, and the root may be picked too; the copies are
        // independent, so neither matters.
        xmlNodePtr pickA = elements[gen.pick(elements.size())];
        xmlNodePtr pickB = elements[gen.pick(elements.size())];
        std::string wantA = expanded(pickA);
        std::string wantB = expanded(pickB);
        std::string wantRoot = expanded(root);

        xmlDocPtr dest = gen.pick(2) == 0 ? newDictDoc() : xmlNewDoc(nullptr);
        xmlNodePtr destRoot = addRoot(dest, "dest");
        // Binds the prefix a to another URI at the destination, so that a copy relying on its
        // surroundings for that prefix would change its names.
        xmlNewNs(destRoot, X("urn:other"), X("a"));
        xmlNodePtr intoDest = xmlDocCopyNode(pickA, dest, 1);
        xmlNodePtr free1 = xmlCopyNode(pickB, 1);
        // The list copy goes on through the following siblings of the element, but the comparison
        // below looks at the first entry.
        xmlNodePtr list = xmlDocCopyNodeList(dest, pickB);
        xmlDocPtr whole = xmlCopyDoc(src, 1);
        ASSERT_TRUE(intoDest && free1 && list && whole);
        EXPECT_TRUE(namespacesInScope(intoDest, false));
        EXPECT_TRUE(namespacesInScope(free1, false));
        EXPECT_TRUE(namespacesInScope(xmlDocGetRootElement(whole)));
        // Freed before the dumps are taken, so a copy that still points into the source reads
        // released memory.
        xmlFreeDoc(src);

        EXPECT_EQ(expanded(intoDest), wantA);
        EXPECT_EQ(expanded(free1), wantB);
        EXPECT_EQ(expanded(list), wantB);
        EXPECT_EQ(expanded(xmlDocGetRootElement(whole)), wantRoot);
        // Placed under an element whose prefixes mean other names, the copy
        // still refers to what it declared for itself.
        xmlAddChild(destRoot, intoDest);
        EXPECT_TRUE(namespacesInScope(intoDest, false));
        EXPECT_EQ(expanded(intoDest), wantA);
        xmlFreeNodeList(list);
        xmlFreeNode(free1);
        xmlFreeDoc(whole);
        xmlFreeDoc(dest);
    }
}

TEST(TreeCopy, Document) {
    DocHolder doc(newDictDoc());
    doc->name = static_cast<char *>(xmlMemStrdup("docname"));
    doc->encoding = xmlStrdup(X("ISO-8859-1"));
    doc->url = xmlStrdup(X("file:///d/doc.xml"));
    doc->standalone = 1;
    doc->compression = 5;
    xmlAddChild(reinterpret_cast<xmlNodePtr>(doc.doc), xmlNewDocComment(doc, X("before")));
    xmlNodePtr root = addRoot(doc, "root");
    // The subset is created after the root but takes its place before it, so the children are
    // comment, DTD, root.
    xmlCreateIntSubset(doc, X("root"), nullptr, X("root.dtd"));
    addEntity(doc, "ent", "entity text");
    xmlAddChild(root, xmlNewReference(doc, X("&ent;")));
    // A namespace the root has from the saved list, as an adoption leaves.
    xmlNsPtr saved = xmlNewNs(nullptr, X("urn:saved"), X("s"));
    // The record is owned by the document and used by the root and its attribute, without a
    // declaration on any element.
    doc->savedNs = saved;
    root->ns = saved;
    xmlNewNsProp(root, saved, X("a"), X("1"));

    // Level 0 copies the document's own fields and none of its tree, including the DTD and the
    // saved namespaces.
    xmlDocPtr shallow = xmlCopyDoc(doc, 0);
    ASSERT_NE(shallow, nullptr);
    EXPECT_EQ(shallow->children, nullptr);
    EXPECT_EQ(shallow->intSubset, nullptr);
    EXPECT_EQ(shallow->savedNs, nullptr);
    EXPECT_EQ(std::string(shallow->name), "docname");
    EXPECT_EQ(S(shallow->encoding), "ISO-8859-1");
    EXPECT_EQ(S(shallow->url), "file:///d/doc.xml");
    EXPECT_EQ(S(shallow->version), "1.0");
    EXPECT_EQ(shallow->standalone, 1);
    EXPECT_EQ(shallow->compression, 5);
    EXPECT_EQ(shallow->charset, 1);
    EXPECT_EQ(shallow->dict, nullptr);
    xmlFreeDoc(shallow);

    xmlDocPtr deep = xmlCopyDoc(doc, 1);
    ASSERT_NE(deep, nullptr);
    // The source has a dictionary, the copy gets none, so the copy's names cannot be shared with
    // the source.
    EXPECT_EQ(deep->dict, nullptr);
    // The subset keeps its place among the children.
    EXPECT_EQ(describe(deep->children), "M(before)DE(root)");
    ASSERT_NE(deep->intSubset, nullptr);
    // The subset is reached in two ways, as a field and as a child, and both must lead to one
    // record; two would make one of them leak or be freed twice.
    EXPECT_EQ(reinterpret_cast<xmlNodePtr>(deep->intSubset), deep->children->next);
    EXPECT_EQ(deep->intSubset->parent, deep);
    EXPECT_EQ(deep->intSubset->doc, deep);
    EXPECT_EQ(S(deep->intSubset->systemId), "root.dtd");
    EXPECT_TRUE(linksConsistent(reinterpret_cast<xmlNodePtr>(deep)));
    xmlNodePtr copyRoot = xmlDocGetRootElement(deep);
    EXPECT_EQ(copyRoot->doc, deep);
    // The saved namespace is copied and still used.
    ASSERT_NE(copyRoot->ns, nullptr);
    // No element declares this namespace, so the copy has to find its record in the copied saved
    // list.
    EXPECT_TRUE(inSavedList(deep, copyRoot->ns));
    EXPECT_EQ(S(copyRoot->ns->href), "urn:saved");
    EXPECT_EQ(copyRoot->properties->ns, copyRoot->ns);
    // The reference is bound to the copy's own entity.
    xmlNodePtr ref = copyRoot->children;
    ASSERT_EQ(ref->type, XML_ENTITY_REF_NODE);
    // The copied DTD must be usable by the time references are bound, or the pointer would stay
    // empty or lead into the source.
    EXPECT_EQ(ref->children, reinterpret_cast<xmlNodePtr>(xmlGetDocEntity(deep, X("ent"))));
    EXPECT_NE(ref->children, reinterpret_cast<xmlNodePtr>(xmlGetDocEntity(doc, X("ent"))));
    xmlFreeDoc(deep);

    // An HTML document stays one.
    xmlDocPtr html = xmlNewDoc(nullptr);
    html->type = XML_HTML_DOCUMENT_NODE;
    xmlDocPtr htmlCopy = xmlCopyDoc(html, 1);
    EXPECT_EQ(htmlCopy->type, XML_HTML_DOCUMENT_NODE);
    xmlFreeDoc(htmlCopy);
    xmlFreeDoc(html);
    EXPECT_EQ(xmlCopyDoc(nullptr, 1), nullptr);
}

// A reference borrows its entity from whichever document it is copied into, looked up by name; the
// entity itself is not copied along.
TEST(TreeCopy, EntityReferences) {
    DocHolder doc;
    addEntity(doc, "ent", "text");
    xmlNodePtr root = addRoot(doc, "root");
    // The name may be given with its & and ; around it; they are stripped, as the name "ent"
    // checked below shows.
    xmlNodePtr ref = xmlNewReference(doc, X("&ent;"));
    xmlAddChild(root, ref);

    // In its own document a copy borrows the same entity.
    xmlNodePtr same = xmlDocCopyNode(ref, doc, 1);
    EXPECT_EQ(same->children, ref->children);
    EXPECT_EQ(same->content, nullptr);
    xmlFreeNode(same);
    // Without extension nothing is borrowed.
    same = xmlDocCopyNode(ref, doc, 0);
    EXPECT_EQ(same->children, nullptr);
    xmlFreeNode(same);

    // Elsewhere it borrows that document's entity of the name, or none.
    DocHolder declares;
    xmlEntityPtr theirs = addEntity(declares, "ent", "theirs");
    xmlNodePtr there = xmlDocCopyNode(ref, declares, 1);
    EXPECT_EQ(there->children, reinterpret_cast<xmlNodePtr>(theirs));
    EXPECT_EQ(there->last, reinterpret_cast<xmlNodePtr>(theirs));
    xmlFreeNode(there);
    DocHolder plain;
    xmlNodePtr nowhere = xmlDocCopyNode(ref, plain, 1);
    // Without an entity of that name the copy is still made and keeps the name, just with nothing
    // to borrow.
    EXPECT_EQ(nowhere->children, nullptr);
    EXPECT_EQ(S(nowhere->name), "ent");
    xmlFreeNode(nowhere);
}

TEST(TreeCopy, AdjacentTextMerges) {
    DocHolder doc;
    xmlNodePtr e = addRoot(doc, "e");
    // Two text nodes side by side (the linking functions would merge them).
    xmlNodePtr t1 = xmlNewDocText(doc, X("ab"));
    xmlNodePtr t2 = xmlNewDocText(doc, X("cd"));
    xmlNodePtr t3 = xmlNewDocText(doc, X("ef"));
    t3->name = xmlStringTextNoenc;
    // The list is linked by hand, including both ends and the parents, as copying and freeing
    // depend on all of these pointers.
    e->children = t1;
    t1->next = t2;
    t2->prev = t1;
    t2->next = t3;
    t3->prev = t2;
    e->last = t3;
    t1->parent = t2->parent = t3->parent = e;

    CallbackCounter counter;
    xmlNodePtr copy = xmlCopyNode(e, 1);
    // Neighbouring texts of the same name are joined when copied as children of an element: "ab"
    // and "cd" give one node. The third has another name and stays apart.
    EXPECT_EQ(describe(copy->children), "T(abcd)t(ef)");
    EXPECT_TRUE(linksConsistent(copy));
    xmlNodePtr list = xmlCopyNodeList(t1);
    // Copying the same nodes as a bare list, with no parent above, keeps them separate.
    EXPECT_EQ(describe(list), "T(ab)T(cd)t(ef)");
    xmlFreeNodeList(list);
    xmlFreeNode(copy);
    // A node that is merged away has to be reported as gone if it was reported as made, otherwise
    // the two counts drift apart.
    EXPECT_EQ(CallbackCounter::registered, CallbackCounter::deregistered);
}

TEST(TreeCopy, RegisterCallbacksOncePerNode) {
    DocHolder doc;
    xmlNodePtr e = richElement(doc);
    CallbackCounter counter;
    xmlNodePtr copy = xmlCopyNode(e, 1);
    // Counted by walking the copy, so the test holds for any shape of the source.
    long nodes = 0;
    walk(copy, [&nodes](xmlNodePtr) { nodes++; }, [](xmlNodePtr) {});
    EXPECT_EQ(CallbackCounter::registered, nodes);
    xmlFreeNode(copy);
    EXPECT_EQ(CallbackCounter::deregistered, nodes);

    xmlDocPtr whole = xmlCopyDoc(doc, 1);
    long docNodes = 1;  // the document
    walk(xmlDocGetRootElement(whole), [&docNodes](xmlNodePtr) { docNodes++; }, [](xmlNodePtr) {});
    // The counter keeps running from the first copy, so its nodes are subtracted. This document
    // has no DTD, which leaves the document itself and the tree of its root.
    EXPECT_EQ(CallbackCounter::registered - nodes, docNodes);
    xmlFreeDoc(whole);
    EXPECT_EQ(CallbackCounter::registered, CallbackCounter::deregistered);
}

TEST(TreeCopy, Lists) {
    DocHolder doc;
    xmlAddChild(reinterpret_cast<xmlNodePtr>(doc.doc), xmlNewDocComment(doc, X("c")));
    xmlCreateIntSubset(doc, X("root"), nullptr, X("s.dtd"));
    xmlNodePtr root = addRoot(doc, "root");
    (void)root;

    // Without a document the DTD is left out.
    xmlNodePtr list = xmlCopyNodeList(doc->children);
    EXPECT_EQ(describe(list), "M(c)E(root)");
    EXPECT_EQ(list->doc, nullptr);
    xmlFreeNodeList(list);

    // With one, the DTD becomes the document's internal subset.
    DocHolder other;
    list = xmlDocCopyNodeList(other, doc->children);
    // The DTD does not appear in the returned list either. It now belongs to the destination, so
    // freeing the list must not touch it.
    EXPECT_EQ(describe(list), "M(c)E(root)");
    ASSERT_NE(other->intSubset, nullptr);
    EXPECT_NE(other->intSubset, doc->intSubset);
    EXPECT_EQ(S(other->intSubset->systemId), "s.dtd");
    EXPECT_EQ(other->intSubset->doc, other.doc);
    xmlFreeNodeList(list);
    EXPECT_EQ(xmlCopyNodeList(nullptr), nullptr);
}

TEST(TreeCopy, Dtd) {
    DocHolder doc;
    xmlDtdPtr dtd = xmlCreateIntSubset(doc, X("root"), X("-//pub"), X("root.dtd"));
    ASSERT_NE(xmlAddDocEntity(doc, X("gen"), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr,
                              X("general")),
              nullptr);
    // The kinds are mixed on purpose: a copy that went table by table instead of along the
    // children would lose this order.
    xmlAddChild(reinterpret_cast<xmlNodePtr>(dtd), xmlNewDocComment(doc, X("note")));
    ASSERT_NE(xmlAddElementDecl(nullptr, dtd, X("root"), XML_DECL_EMPTY, nullptr), nullptr);
    xmlAddChild(reinterpret_cast<xmlNodePtr>(dtd), xmlNewDocPI(doc, X("pi"), X("dropped")));
    ASSERT_NE(xmlAddAttributeDecl(nullptr, dtd, X("root"), X("id"), nullptr, XML_ATTR_ID,
                                  XML_ATTR_DEFAULT_IMPLIED, nullptr, nullptr),
              nullptr);
    ASSERT_NE(xmlAddDocEntity(doc, X("par"), XML_INTERNAL_PARAMETER_ENTITY, nullptr, nullptr,
                              X("param")),
              nullptr);
    ASSERT_NE(xmlAddNotationDecl(nullptr, dtd, X("nota"), nullptr, X("nota.sys")), nullptr);

    xmlDtdPtr copy = xmlCopyDtd(dtd);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->doc, nullptr);
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_EQ(S(copy->name), "root");
    EXPECT_EQ(S(copy->externalId), "-//pub");
    EXPECT_EQ(S(copy->systemId), "root.dtd");
    // The children in the source's order, PIs left out, each a record of
    // the copy's own tables.
    std::vector<std::string> kinds;
    // The parent is checked for each child, since declarations enter the copy through their tables
    // and still have to be linked under the new DTD.
    for (xmlNodePtr c = copy->children; c != nullptr; c = c->next) {
        EXPECT_EQ(c->parent, reinterpret_cast<xmlNodePtr>(copy));
        kinds.push_back(std::to_string(c->type) + ":" + S(c->name));
    }
    // Node type and name, in source order. The PI between "root" and "id" is dropped, and the
    // notation is missing because it is kept in its table alone.
    EXPECT_EQ(kinds, (std::vector<std::string>{"17:gen", "8:comment", "15:root", "16:id",
                                                "17:par"}));
    EXPECT_TRUE(linksConsistent(reinterpret_cast<xmlNodePtr>(copy)));
    // The child and the table entry must be one record. A separate copy for each would let them
    // differ and leave one without an owner.
    EXPECT_EQ(copy->children,
              static_cast<xmlNodePtr>(xmlHashLookup(static_cast<xmlHashTablePtr>(copy->entities),
                                                    X("gen"))));
    EXPECT_NE(copy->children, dtd->children);
    EXPECT_EQ(copy->last, static_cast<xmlNodePtr>(xmlHashLookup(
                              static_cast<xmlHashTablePtr>(copy->paramEntities), X("par"))));
    // Not being a child, the notation can only be checked by lookup, and it too has to be a new
    // record.
    EXPECT_NE(xmlGetDtdNotationDesc(copy, X("nota")), nullptr);
    EXPECT_NE(xmlGetDtdNotationDesc(copy, X("nota")), xmlGetDtdNotationDesc(dtd, X("nota")));
    xmlFreeDtd(copy);
    EXPECT_EQ(xmlCopyDtd(nullptr), nullptr);
}

TEST(TreeCopy, IdsAreRegisteredInTheCopysDocument) {
    DocHolder doc;
    xmlNodePtr root = addRoot(doc, "root");
    xmlNodePtr e = xmlNewChild(root, nullptr, X("e"), nullptr);
    xmlNsPtr xmlNs = xmlSearchNs(doc, e, X("xml"));
    // An attribute xml:id is an ID without any declaration, so it is entered in the document's
    // table as it is made.
    xmlAttrPtr id = xmlNewNsProp(e, xmlNs, X("id"), X("i1"));
    ASSERT_EQ(xmlGetID(doc, X("i1")), id);

    DocHolder other;
    xmlNodePtr copy = xmlDocCopyNode(e, other, 1);
    xmlDocSetRootElement(other, copy);
    EXPECT_EQ(xmlGetID(other, X("i1")), copy->properties);
    EXPECT_EQ(xmlGetID(doc, X("i1")), id);

    // Into the same document the value is taken already: the copy is made
    // all the same, the source keeps the ID.
    xmlNodePtr twin = xmlDocCopyNode(e, doc, 1);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(xmlGetID(doc, X("i1")), id);
    xmlFreeNode(twin);
    // The twin carries the same value but does not own the entry, so freeing it must not remove
    // the source's.
    EXPECT_EQ(xmlGetID(doc, X("i1")), id);

    // Declared IDs too, through the copied DTD.
    xmlDtdPtr dtd = xmlCreateIntSubset(doc, X("root"), nullptr, nullptr);
    // The declaration has to exist before the attribute is made, because that is when the
    // attribute is recognised as an ID.
    xmlAddAttributeDecl(nullptr, dtd, X("e"), X("key"), nullptr, XML_ATTR_ID,
                        XML_ATTR_DEFAULT_IMPLIED, nullptr, nullptr);
    xmlAttrPtr key = xmlNewProp(e, X("key"), X("k1"));
    ASSERT_EQ(xmlGetID(doc, X("k1")), key);
    xmlDocPtr whole = xmlCopyDoc(doc, 1);
    xmlNodePtr copyE = xmlDocGetRootElement(whole)->children;
    // The copied element has id first and key second, so next is the declared one.
    EXPECT_EQ(xmlGetID(whole, X("k1")), copyE->properties->next);
    EXPECT_EQ(xmlGetID(whole, X("i1")), copyE->properties);
    xmlFreeDoc(whole);

    // Freeing a copy takes its ID out of the table.
    xmlUnlinkNode(copy);
    xmlFreeNode(copy);
    EXPECT_EQ(xmlGetID(other, X("i1")), nullptr);
}

// ---------------------------------------------------------------------------
// Depth

constexpr int kDepth = 100000;

// Filled in on the small stack and checked after it has finished, so the expectations run on the
// normal one. The defaults are values that fail the checks if a step is not reached.
struct DeepResults {
    int depthCopied = 0, depthDoc = 0, depthMiddle = 0;
    size_t rootDecls = 0, middleDecls = 0;
    bool bottomNs = false, attrNs = false, middleNs = false;
    std::string bottomText;
};

// Counts the steps from top down to the last first-child element, so a lone element has depth 0.
// It is a loop because recursion would itself overflow on the trees measured here.
int chainDepth(xmlNodePtr top, xmlNodePtr *bottom) {
    int depth = 0;
    xmlNodePtr cur = top;
    while (xmlFirstElementChild(cur) != nullptr) {
        cur = xmlFirstElementChild(cur);
        depth++;
    }
    *bottom = cur;
    return depth;
}

// Copying, walking and freeing must all keep their place in the tree rather than on the call
// stack; one call per level would exhaust the small stack long before the bottom.
TEST(TreeCopyDeep, HundredThousandLevels) {
    DeepResults r;
    onSmallStack([&r] {
        xmlDocPtr doc = newDictDoc();
        xmlNodePtr root = addRoot(doc, "root");
        xmlNsPtr ns = xmlNewNs(root, X("urn:deep"), X("p"));
        xmlNodePtr cur = root;
        xmlNodePtr middle = nullptr;
        for (int i = 0; i < kDepth; i++) {
            cur = xmlNewChild(cur, ns, X("level"), nullptr);
            // Includes i = 0, so the first level has an attribute, and that is the one inspected
            // in the copy.
            if (i % 1000 == 0) xmlNewNsProp(cur, ns, X("n"), X("v"));
            if (i == kDepth / 2) middle = cur;
        }
        xmlNodeAddContent(cur, X("bottom"));

        xmlDocPtr other = newDictDoc();
        xmlNodePtr copy = xmlDocCopyNode(root, other, 1);
        xmlDocSetRootElement(other, copy);
        xmlNodePtr middleCopy = xmlCopyNode(middle, 1);
        xmlDocPtr whole = xmlCopyDoc(doc, 1);
        // From here on the three copies stand alone, so everything measured below shows that they
        // hold no pointer into the source.
        xmlFreeDoc(doc);

        xmlNodePtr bottom;
        r.depthCopied = chainDepth(copy, &bottom);
        // The bottom must use the very record declared at the top, not an equal one from somewhere
        // on the way.
        r.bottomNs = bottom->ns == copy->nsDecls && xmlStrEqual(bottom->ns->href, X("urn:deep"));
        r.bottomText = S(bottom->children->content);
        xmlNodePtr withAttr = copy->children;
        r.attrNs = withAttr->properties != nullptr && withAttr->properties->ns == copy->nsDecls;
        r.rootDecls = countDecls(copy);
        r.depthDoc = chainDepth(xmlDocGetRootElement(whole), &bottom);
        r.depthMiddle = chainDepth(middleCopy, &bottom);
        // The namespace from above the copied element is declared once on it.
        r.middleDecls = countDecls(middleCopy);
        r.middleNs = bottom->ns == middleCopy->nsDecls;
        xmlFreeNode(middleCopy);
        xmlFreeDoc(whole);
        xmlFreeDoc(other);
    });
    EXPECT_EQ(r.depthCopied, kDepth);
    EXPECT_EQ(r.depthDoc, kDepth);
    // middle is the element made at i = 50000. The ones made at 50001 to 99999 lie below it, which
    // is 49999 steps.
    EXPECT_EQ(r.depthMiddle, kDepth / 2 - 1);
    EXPECT_TRUE(r.bottomNs);
    EXPECT_TRUE(r.attrNs);
    EXPECT_TRUE(r.middleNs);
    EXPECT_EQ(r.rootDecls, 1u);
    EXPECT_EQ(r.middleDecls, 1u);
    EXPECT_EQ(r.bottomText, "bottom");
}

// Elements nested through attribute values.
TEST(TreeCopyDeep, NestingThroughAttributes) {
    // Stays at -1 unless the lambda gets as far as counting.
    int depth = -1;
    onSmallStack([&depth] {
        xmlDocPtr doc = xmlNewDoc(nullptr);
        xmlNodePtr top = addRoot(doc, "top");
        xmlNodePtr cur = top;
        for (int i = 0; i < kDepth / 2; i++) {
            // The attribute is made without a value, so the element added next is its only child.
            // Each round goes down through properties and then children; a copier that loops over
            // children but recurses into attributes would overflow here.
            xmlAttrPtr a = xmlNewProp(cur, X("a"), nullptr);
            xmlNodePtr inner = xmlNewDocNode(doc, nullptr, X("in"), nullptr);
            xmlAddChild(reinterpret_cast<xmlNodePtr>(a), inner);
            cur = inner;
        }
        xmlNodePtr copy = xmlCopyNode(top, 1);
        xmlFreeDoc(doc);
        depth = 0;
        // Follows attribute and inner element in turn and stops at the innermost one, which has no
        // attribute.
        for (xmlNodePtr n = copy; n->properties != nullptr; n = n->properties->children) depth++;
        xmlFreeNode(copy);
    });
    EXPECT_EQ(depth, kDepth / 2);
}

// ---------------------------------------------------------------------------
// Allocation failures

// Runs op(dest) with each allocation failing in turn, dest being a fresh
// document with a dictionary: every copy that meets a failure is NULL after
// a report and leaks nothing; the complete copy is checked against want.
template <class Op, class Free, class Dump>
void sweepCopy(const char *what, Op op, Free release, const std::string &want, Dump dump,
               orvex::test::FailMode mode = orvex::test::FailMode::Once) {
    SCOPED_TRACE(what);
    using Result = std::pair<xmlDocPtr, xmlNodePtr>;
    orvex::test::SweepOptions options;
    options.mode = mode;
    long attempts = SweepAllocationFailures(
        [&] {
            xmlDocPtr dest;
            {
                // Creating the destination is preparation: a failure here would say nothing about
                // the copy and would use up steps of the sweep.
                PauseAllocFailures pause;
                dest = newDictDoc();
            }
            // Documents, DTDs, namespaces and attributes are all passed as node pointers, so one
            // sweep serves every copier; release and dump cast them back.
            return Result(dest, reinterpret_cast<xmlNodePtr>(op(dest)));
        },
        [&](Result r, const SweepStep &step) {
            // With every allocation failing, the report itself can only
            // say that memory ran out.
            return r.second == nullptr &&
                   (step.messages.find("Memory allocation failed") != std::string::npos ||
                    step.messages.find("out of memory") != std::string::npos);
        },
        [&](Result r) {
            // The copy goes first because its names may lie in the destination's dictionary.
            if (r.second != nullptr) release(r.second);
            xmlFreeDoc(r.first);
        },
        options);
    EXPECT_GT(attempts, 0);
    // A last run without failures, to make sure that the NULL results above come from the failures
    // and that the copier works on this source.
    xmlDocPtr dest = newDictDoc();
    xmlNodePtr complete = reinterpret_cast<xmlNodePtr>(op(dest));
    ASSERT_NE(complete, nullptr);
    EXPECT_EQ(dump(complete), want);
    release(complete);
    xmlFreeDoc(dest);
}

// Shows the kinds and order of the top-level nodes and then the root with expanded names, so a
// missing DTD as well as a changed namespace is noticed.
std::string docDump(xmlNodePtr doc) {
    auto *d = reinterpret_cast<xmlDocPtr>(doc);
    return describe(d->children) + expanded(xmlDocGetRootElement(d));
}

// Writes each child as type and name, for example "17:ent ", which is enough to notice a missing
// or misplaced declaration.
std::string dtdDump(xmlNodePtr dtd) {
    std::string r;
    for (xmlNodePtr c = dtd->children; c != nullptr; c = c->next)
        r += std::to_string(c->type) + ":" + S(c->name) + " ";
    return r;
}

TEST(TreeCopyFailures, EveryAllocation) {
    using orvex::test::FailMode;
    xmlDocPtr doc = newDictDoc();
    xmlNodePtr e = richElement(doc);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    // Declared above the copied element, so copying e has to make a new declaration, one more
    // allocation that can fail.
    xmlNsPtr outer = xmlNewNs(root, X("urn:outer"), X("o"));
    xmlNodePtr inner = xmlNewChild(e->children, outer, X("inner"), nullptr);
    // Brings the registration of an ID into the sweep. Looking up xml also makes the document's
    // saved record for it, which the code below relies on.
    xmlNewNsProp(inner, xmlSearchNs(doc, inner, X("xml")), X("id"), X("i1"));
    xmlNewNsProp(inner, outer, X("o"), X("2"));
    addEntity(doc, "ent", "text");
    xmlAddChild(inner, xmlNewReference(doc, X("&ent;")));
    xmlAddDocEntity(doc, X("gen"), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr, X("g"));
    xmlAddChild(reinterpret_cast<xmlNodePtr>(doc->intSubset), xmlNewDocComment(doc, X("c")));
    // The first saved record is the one for xml and must be there already; this puts a second one
    // behind it.
    doc->savedNs->next = xmlNewNs(nullptr, X("urn:saved"), X("s"));
    xmlNewNsProp(root, doc->savedNs->next, X("s"), X("3"));
    std::string want = expanded(e);
    std::string wantDoc = docDump(reinterpret_cast<xmlNodePtr>(doc));
    auto freeNode = [](xmlNodePtr n) { xmlFreeNode(n); };

    // A single failure shows that the copier notices it although later allocations succeed.
    // Failure from then on shows that cleaning up and reporting get along without memory.
    for (FailMode mode : {FailMode::Once, FailMode::FromThenOn}) {
        SCOPED_TRACE(mode == FailMode::Once ? "once" : "from then on");
        // The destination is ignored here and in the other copiers that take none; it is still
        // made and freed, which does no harm.
        sweepCopy("xmlCopyNode", [&](xmlDocPtr) { return xmlCopyNode(e, 1); }, freeNode, want,
                  expanded, mode);
        sweepCopy("xmlDocCopyNode", [&](xmlDocPtr dest) { return xmlDocCopyNode(e, dest, 1); },
                  freeNode, want, expanded, mode);
        sweepCopy("xmlDocCopyNode of the inner element",
                  [&](xmlDocPtr dest) { return xmlDocCopyNode(inner, dest, 1); }, freeNode,
                  expanded(inner), expanded, mode);
        sweepCopy("xmlDocCopyNodeList", [&](xmlDocPtr dest) { return xmlDocCopyNodeList(dest, e); },
                  [](xmlNodePtr n) { xmlFreeNodeList(n); }, want, expanded, mode);
        sweepCopy("xmlCopyDoc", [&](xmlDocPtr) { return xmlCopyDoc(doc, 1); },
                  [](xmlNodePtr n) { xmlFreeDoc(reinterpret_cast<xmlDocPtr>(n)); }, wantDoc,
                  docDump, mode);
        sweepCopy("xmlCopyDtd", [&](xmlDocPtr) { return xmlCopyDtd(doc->intSubset); },
                  [](xmlNodePtr n) { xmlFreeDtd(reinterpret_cast<xmlDtdPtr>(n)); },
                  dtdDump(reinterpret_cast<xmlNodePtr>(doc->intSubset)), dtdDump, mode);
        sweepCopy("xmlCopyNamespaceList",
                  [&](xmlDocPtr) { return xmlCopyNamespaceList(doc->savedNs); },
                  [](xmlNodePtr n) { xmlFreeNsList(reinterpret_cast<xmlNsPtr>(n)); }, "urn:saved",
                  [](xmlNodePtr n) {
                      auto *ns = reinterpret_cast<xmlNsPtr>(n);
                      // The record for xml is left out of the copy, so exactly one must remain;
                      // "two" makes the comparison fail if it was kept.
                      return ns->next == nullptr ? S(ns->href) : std::string("two");
                  },
                  mode);
        // Attribute copies that declare their namespace on the target.
        sweepCopy(
            "xmlCopyPropList",
            [&](xmlDocPtr dest) {
                xmlNodePtr t;
                {
                    PauseAllocFailures pause;
                    t = addRoot(dest, "t");
                    // p means another URI on the target, so the copy of e's attribute a must
                    // declare its namespace under a new prefix, which adds allocations to the
                    // sweep. The target belongs to the destination and is freed with it.
                    xmlNewNs(t, X("urn:b"), X("p"));
                }
                return xmlCopyPropList(t, e->properties);
            },
            [](xmlNodePtr n) { xmlFreePropList(reinterpret_cast<xmlAttrPtr>(n)); }, "A(a)A(b)",
            [](xmlNodePtr n) { return describe(n); }, mode);
    }
    xmlFreeDoc(doc);
}

}  // namespace

TEST(TreeCopy, CopiedDtdKeepsEachElementsAttributeDeclarations) {
    xmlDocPtr doc = xmlNewDoc(nullptr);
    xmlDtdPtr dtd = xmlCreateIntSubset(doc, X("r"), nullptr, nullptr);
    ASSERT_NE(xmlAddElementDecl(nullptr, dtd, X("r"), XML_DECL_EMPTY, nullptr), nullptr);
    ASSERT_NE(xmlAddAttributeDecl(nullptr, dtd, X("r"), X("a"), nullptr, XML_ATTR_CDATA,
                                  XML_ATTR_DEFAULT_IMPLIED, nullptr, nullptr),
              nullptr);
    ASSERT_NE(xmlAddAttributeDecl(nullptr, dtd, X("r"), X("b"), nullptr, XML_ATTR_CDATA,
                                  XML_ATTR_DEFAULT_IMPLIED, nullptr, nullptr),
              nullptr);
    xmlDtdPtr copy = xmlCopyDtd(dtd);
    ASSERT_NE(copy, nullptr);
    xmlElementPtr elem = xmlGetDtdElementDesc(copy, X("r"));
    ASSERT_NE(elem, nullptr);
    std::vector<std::string> names;
    // Besides being children of the DTD, the declarations of one element are chained through
    // nextInElement. This second chain has to be rebuilt, as copying the links would lead back
    // into the source.
    for (xmlAttributePtr a = elem->attributes; a != nullptr; a = a->nextInElement) {
        names.push_back(S(a->name));
        // The chain holds the copy's own records.
        EXPECT_EQ(a, xmlGetDtdAttrDesc(copy, X("r"), a->name));
    }
    std::vector<std::string> original;
    for (xmlAttributePtr a = xmlGetDtdElementDesc(dtd, X("r"))->attributes; a != nullptr;
         a = a->nextInElement)
        original.push_back(S(a->name));
    // Compared with the source's own chain, so the order must match whatever order the
    // declarations were chained in.
    EXPECT_EQ(names, original);
    // Two empty chains would also be equal, so the number is checked on its own.
    EXPECT_EQ(names.size(), 2u);
    xmlFreeDtd(copy);
    xmlFreeDoc(doc);
}
