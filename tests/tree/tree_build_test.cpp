// Tests of the tree constructors: the fields each one fills in, names
// interned in the document's dictionary, parsed and raw content, the
// refusals, the placement of the internal subset, attribute construction
// with invalid UTF-8, the register callbacks, and allocation failures at
// every allocation of each constructor.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/alloc_fail.h"
#include "support/capture_errors.h"
#include "tree_test_util.h"

namespace {

using namespace treetest;
using orvex::test::SweepAllocationFailures;
using orvex::test::SweepStep;

// A null version falls back to "1.0". The document's doc field points at itself, so code that
// reads n->doc also works on a document cast to a node.
TEST(TreeBuild, NewDocDefaults) {
    DocHolder doc(xmlNewDoc(nullptr));
    ASSERT_NE(doc.doc, nullptr);
    EXPECT_EQ(doc->type, XML_DOCUMENT_NODE);
    EXPECT_EQ(S(doc->version), "1.0");
    EXPECT_EQ(doc->doc, doc.doc);
    EXPECT_EQ(doc->compression, -1);
    EXPECT_EQ(doc->standalone, -1);
    EXPECT_EQ(doc->charset, 1);
    EXPECT_EQ(doc->parseFlags, 0);
    EXPECT_EQ(doc->docProperties, XML_DOC_USER_BUILT);
    EXPECT_EQ(doc->parent, nullptr);
    EXPECT_EQ(doc->dict, nullptr);

    // An explicit version replaces the "1.0" default.
    DocHolder v11(xmlNewDoc(X("1.1")));
    EXPECT_EQ(S(v11->version), "1.1");
}

// The simple node constructors, each checked for kind, name, content and
// document.
TEST(TreeBuild, NodeConstructorFields) {
    // Declared before the table because the [&] lambdas capture it by reference and use it when
    // the loop calls them.
    DocHolder doc;
    // The name is checked in one of three ways: name set means the same pointer, otherwise
    // nameText set means equal text, and both null means the node must have no name at all, as in
    // the cdata and fragment rows.
    struct Case {
        const char *what;
        // Construction is delayed until the loop, so each node is made under its own trace label
        // and is checked and freed before the next one exists.
        std::function<xmlNodePtr()> make;
        xmlElementType type;
        const xmlChar *name;  // expected pointer (shared names) or nullptr
        const char *nameText;  // expected text when not a shared name
        const char *content;   // nullptr: no content
        bool hasDoc;
    };
    std::vector<Case> cases = {
        {"text", [] { return xmlNewText(X("hi")); }, XML_TEXT_NODE, xmlStringText, nullptr, "hi",
         false},
        {"doc text", [&] { return xmlNewDocText(doc, X("hi")); }, XML_TEXT_NODE, xmlStringText,
         nullptr, "hi", true},
        {"text NULL", [] { return xmlNewText(nullptr); }, XML_TEXT_NODE, xmlStringText, nullptr,
         nullptr, false},
        {"text len", [] { return xmlNewTextLen(X("abcdef"), 3); }, XML_TEXT_NODE, xmlStringText,
         nullptr, "abc", false},
        {"doc text len", [&] { return xmlNewDocTextLen(doc, X("abcdef"), 0); }, XML_TEXT_NODE,
         xmlStringText, nullptr, "", true},
        {"comment", [] { return xmlNewComment(X(" c ")); }, XML_COMMENT_NODE, xmlStringComment,
         nullptr, " c ", false},
        {"doc comment", [&] { return xmlNewDocComment(doc, X("c")); }, XML_COMMENT_NODE,
         xmlStringComment, nullptr, "c", true},
        {"cdata", [&] { return xmlNewCDataBlock(doc, X("<x>y"), 3); }, XML_CDATA_SECTION_NODE,
         nullptr, nullptr, "<x>", true},
        {"pi", [] { return xmlNewPI(X("target"), X("data")); }, XML_PROCESSING_INSTRUCTION_NODE,
         nullptr, "target", "data", false},
        {"doc pi", [&] { return xmlNewDocPI(doc, X("t"), nullptr); },
         XML_PROCESSING_INSTRUCTION_NODE, nullptr, "t", nullptr, true},
        {"char ref &amp;", [&] { return xmlNewCharRef(doc, X("&amp;")); }, XML_ENTITY_REF_NODE,
         nullptr, "amp", nullptr, true},
        {"char ref amp", [&] { return xmlNewCharRef(doc, X("amp")); }, XML_ENTITY_REF_NODE,
         nullptr, "amp", nullptr, true},
        {"char ref &#65; keeps no ;", [&] { return xmlNewCharRef(doc, X("&#65;")); },
         XML_ENTITY_REF_NODE, nullptr, "#65", nullptr, true},
        {"reference unknown", [&] { return xmlNewReference(doc, X("&foo;")); },
         XML_ENTITY_REF_NODE, nullptr, "foo", nullptr, true},
        {"fragment", [&] { return xmlNewDocFragment(doc); }, XML_DOCUMENT_FRAGMENT_NODE, nullptr,
         nullptr, nullptr, true},
        {"element", [] { return xmlNewNode(nullptr, X("e")); }, XML_ELEMENT_NODE, nullptr, "e",
         nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        xmlNodePtr n = c.make();
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->type, c.type);
        // Shared names are compared by address: a private copy of the same text would fail here,
        // although it reads the same.
        if (c.name != nullptr)
            EXPECT_EQ(n->name, c.name);
        else if (c.nameText != nullptr)
            EXPECT_EQ(S(n->name), c.nameText);
        else
            EXPECT_EQ(n->name, nullptr);
        // Empty and absent content are different results. "doc text len" with length 0 expects an
        // empty string, while "text NULL" expects a null pointer.
        if (c.content != nullptr)
            EXPECT_EQ(S(n->content), c.content);
        else
            EXPECT_EQ(n->content, nullptr);
        EXPECT_EQ(n->doc, c.hasDoc ? doc.doc : nullptr);
        EXPECT_EQ(n->parent, nullptr);
        EXPECT_EQ(n->children, nullptr);
        EXPECT_EQ(n->next, nullptr);
        // The node was not linked into any tree, so freeing the document would not reach it.
        xmlFreeNode(n);
    }
}

// Each constructor returns null for a missing name. The last call is the odd one: its name is
// given, and it is refused because there is no parent to attach the child to.
TEST(TreeBuild, NullNamesAreRefused) {
    DocHolder doc;
    EXPECT_EQ(xmlNewNode(nullptr, nullptr), nullptr);
    EXPECT_EQ(xmlNewNodeEatName(nullptr, nullptr), nullptr);
    EXPECT_EQ(xmlNewDocNode(doc, nullptr, nullptr, X("c")), nullptr);
    EXPECT_EQ(xmlNewPI(nullptr, X("c")), nullptr);
    EXPECT_EQ(xmlNewProp(nullptr, nullptr, X("v")), nullptr);
    EXPECT_EQ(xmlNewDocProp(doc, nullptr, X("v")), nullptr);
    EXPECT_EQ(xmlNewCharRef(doc, nullptr), nullptr);
    EXPECT_EQ(xmlNewChild(nullptr, nullptr, X("a"), nullptr), nullptr);
}

TEST(TreeBuild, DocumentNamesAreInternedWhenThereIsADictionary) {
    DocHolder doc(newDictDoc());
    xmlNodePtr e = xmlNewDocNode(doc, nullptr, X("item"), nullptr);
    xmlNodePtr pi = xmlNewDocPI(doc, X("target"), X("x"));
    xmlAttrPtr a = xmlNewDocProp(doc, X("id"), X("1"));
    EXPECT_EQ(xmlDictOwns(doc->dict, e->name), 1);
    EXPECT_EQ(xmlDictOwns(doc->dict, pi->name), 1);
    EXPECT_EQ(xmlDictOwns(doc->dict, a->name), 1);
    // Interning means one address per text, so looking up "item" again must return the very
    // pointer the element holds. The length -1 stands for a NUL-terminated string.
    EXPECT_EQ(e->name, xmlDictLookup(doc->dict, X("item"), -1));
    // Content is never interned by the constructors.
    EXPECT_EQ(xmlDictOwns(doc->dict, pi->content), 0);
    // These nodes are loose and must be freed while the document lives, since their names belong
    // to its dictionary. The attribute has its own release function.
    xmlFreeNode(e);
    xmlFreeNode(pi);
    xmlFreeProp(a);

    // Without a dictionary names are private copies.
    DocHolder plain;
    // Kept in a variable so that its address can be compared with the stored name: different
    // pointer, same text, hence a copy.
    const xmlChar *given = X("item");
    xmlNodePtr p = xmlNewDocNode(plain, nullptr, given, nullptr);
    EXPECT_NE(p->name, given);
    EXPECT_EQ(S(p->name), "item");
    xmlFreeNode(p);
}

// The name's ownership passes with the call, whether it succeeds or is refused. That is why this
// test frees no name itself, not even those given to calls that return null, and why the names are
// heap copies from xmlStrdup rather than literals.
TEST(TreeBuild, EatNameTakesTheName) {
    DocHolder doc(newDictDoc());
    xmlNodePtr e = xmlNewDocNodeEatName(doc, nullptr, xmlStrdup(X("e")), nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(S(e->name), "e");
    EXPECT_EQ(xmlDictOwns(doc->dict, e->name), 0);  // freed as a private string
    // The attribute is attached to e and is released together with it below.
    xmlAttrPtr a = xmlNewNsPropEatName(e, nullptr, xmlStrdup(X("a")), X("v"));
    ASSERT_NE(a, nullptr);
    // A name owned by the dictionary is not freed by the refusal.
    const xmlChar *interned = xmlDictLookup(doc->dict, X("b"), -1);
    // A text node cannot carry attributes, which forces the refusal path for both kinds of name:
    // one from the dictionary and one from the heap.
    xmlNodePtr text = xmlNewDocText(doc, X("t"));
    // The cast is needed because the parameter is non-const, as fits a function that takes over
    // the string. The dictionary still owns this one, so releasing it here would corrupt the
    // dictionary.
    EXPECT_EQ(xmlNewNsPropEatName(text, nullptr, const_cast<xmlChar *>(interned), X("v")), nullptr);
    EXPECT_EQ(xmlNewNsPropEatName(text, nullptr, xmlStrdup(X("c")), X("v")), nullptr);
    xmlFreeNode(text);
    xmlFreeNode(e);

    // With no document there is no dictionary to ask, so the name is simply a private string of
    // the node.
    xmlNodePtr n = xmlNewNodeEatName(nullptr, xmlStrdup(X("own")));
    EXPECT_EQ(S(n->name), "own");
    xmlFreeNode(n);
}

TEST(TreeBuild, DocNodeParsesContentRawNodeDoesNot) {
    DocHolder doc;
    // The predefined entity and the character reference are resolved into the surrounding text: a,
    // &, b and 0x41 (A) join into one text node. The unknown &ent; becomes a reference node, which
    // splits the text, so c starts a third child.
    xmlNodePtr parsed = xmlNewDocNode(doc, nullptr, X("p"), X("a&amp;b&#x41;&ent;c"));
    EXPECT_EQ(describe(parsed->children), "T(a&bA)R(ent)T(c)");
    EXPECT_TRUE(linksConsistent(parsed));
    // The raw variant stores the markup characters literally: the five characters of &amp; stay in
    // a single text child.
    xmlNodePtr raw = xmlNewDocRawNode(doc, nullptr, X("r"), X("a&amp;b"));
    EXPECT_EQ(describe(raw->children), "T(a&amp;b)");
    EXPECT_TRUE(linksConsistent(raw));
    EXPECT_EQ(raw->children->doc, doc.doc);
    xmlFreeNode(parsed);
    xmlFreeNode(raw);
}

TEST(TreeBuild, NewChildParentsAndNamespace) {
    DocHolder doc;
    xmlNodePtr root = addRoot(doc, "root");
    xmlNsPtr ns = xmlNewNs(root, X("urn:a"), X("a"));
    // The root needs a namespace of its own, since the children below are made with a null one and
    // are checked for what they take from their parent.
    xmlSetNs(root, ns);

    // Both calls get the same string. xmlNewChild parses it to x&y, while xmlNewTextChild keeps
    // x&amp;y, so text that may contain a bare ampersand belongs in the second.
    xmlNodePtr c1 = xmlNewChild(root, nullptr, X("c1"), X("x&amp;y"));
    xmlNodePtr c2 = xmlNewTextChild(root, nullptr, X("c2"), X("x&amp;y"));
    ASSERT_NE(c1, nullptr);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(c1->ns, ns);  // NULL ns: the element parent's namespace
    EXPECT_EQ(describe(c1->children), "T(x&y)");
    EXPECT_EQ(describe(c2->children), "T(x&amp;y)");
    EXPECT_EQ(describe(root->children), "E(c1)E(c2)");
    EXPECT_TRUE(linksConsistent(root));
    EXPECT_EQ(c1->doc, doc.doc);

    // A document parent gives no namespace; a fragment parent is accepted.
    xmlNodePtr top = xmlNewChild(reinterpret_cast<xmlNodePtr>(doc.doc), nullptr, X("top"), nullptr);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->ns, nullptr);
    // The new element is appended after root. A second top-level element is accepted, so the
    // single-root rule of XML is not enforced at this level.
    EXPECT_EQ(doc->last, top);
    xmlNodePtr frag = xmlNewDocFragment(doc);
    // The child is linked into the fragment, so freeing the fragment releases it too.
    EXPECT_NE(xmlNewChild(frag, nullptr, X("f"), nullptr), nullptr);
    xmlFreeNode(frag);

    // Other parents are refused.
    xmlNodePtr text = xmlNewDocText(doc, X("t"));
    EXPECT_EQ(xmlNewChild(text, nullptr, X("x"), nullptr), nullptr);
    // A refusal must also leave the would-be parent unchanged.
    EXPECT_EQ(text->children, nullptr);
    xmlFreeNode(text);
}

TEST(TreeBuild, NamespaceConstruction) {
    DocHolder doc;
    xmlNodePtr e = addRoot(doc, "e");
    xmlNsPtr def = xmlNewNs(e, X("urn:d"), nullptr);
    xmlNsPtr p = xmlNewNs(e, X("urn:p"), X("p"));
    ASSERT_NE(def, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(def->type, XML_NAMESPACE_DECL);
    // Declarations form a singly linked list in the order they were made: the element points at
    // the first, and each next leads to the later one.
    EXPECT_EQ(e->nsDecls, def);
    EXPECT_EQ(def->next, p);
    EXPECT_EQ(S(p->prefix), "p");
    // Refusals: the xml prefix, a second declaration of a prefix, a non-element.
    EXPECT_EQ(xmlNewNs(e, X("urn:x"), X("xml")), nullptr);
    // The null prefix of the default namespace counts as a prefix like any other, so a second
    // default declaration is a duplicate even with another URI.
    EXPECT_EQ(xmlNewNs(e, X("urn:other"), nullptr), nullptr);
    EXPECT_EQ(xmlNewNs(e, X("urn:other"), X("p")), nullptr);
    // p is still the end of the list, so none of the refused calls appended a record before
    // failing.
    EXPECT_EQ(p->next, nullptr);
    xmlNodePtr text = xmlNewText(X("t"));
    EXPECT_EQ(xmlNewNs(text, X("urn:x"), X("q")), nullptr);
    xmlFreeNode(text);
    // Free-standing record.
    xmlNsPtr loose = xmlNewNs(nullptr, X("urn:l"), X("l"));
    ASSERT_NE(loose, nullptr);
    // No element owns this record, so it is freed directly. def and p belong to e and go with the
    // document.
    xmlFreeNs(loose);
}

// The external subset is reachable through doc->extSubset only. A walk over the document's
// children does not meet it, unlike the internal subset in the next test. A second one is refused
// while the first is in place.
TEST(TreeBuild, ExternalSubsetIsNotLinked) {
    DocHolder doc;
    xmlDtdPtr ext = xmlNewDtd(doc, X("doc"), X("-//P//EN"), X("doc.dtd"));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(doc->extSubset, ext);
    EXPECT_EQ(doc->children, nullptr);
    EXPECT_EQ(S(ext->externalId), "-//P//EN");
    EXPECT_EQ(S(ext->systemId), "doc.dtd");
    EXPECT_EQ(xmlNewDtd(doc, X("again"), nullptr, nullptr), nullptr);
}

// Where xmlCreateIntSubset links the DTD, by the children already present.
TEST(TreeBuild, InternalSubsetPlacement) {
    // Expected strings use D for the DTD, E for an element and M for a comment. The DTD goes
    // directly before the first element, or last if there is none. With "M:c" and "E:root" present
    // this gives M(c)DE(root). An HTML document puts it first in any case.
    struct Case {
        const char *what;
        bool html;
        std::vector<const char *> before;  // "E:name" element, "M:text" comment
        std::string expected;
    };
    std::vector<Case> cases = {
        {"empty document", false, {}, "D"},
        {"comment then root", false, {"M:c", "E:root"}, "M(c)DE(root)"},
        {"root first", false, {"E:root", "M:c"}, "DE(root)M(c)"},
        {"no element: at the end", false, {"M:a", "M:b"}, "M(a)M(b)D"},
        {"HTML: at the front", true, {"M:c", "E:html"}, "DM(c)E(html)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DocHolder doc;
        // The type must be changed before the subset is created, since the placement depends on
        // it.
        if (c.html) doc->type = XML_HTML_DOCUMENT_NODE;
        for (const char *desc : c.before) {
            // The first letter selects the kind and desc + 2 skips it and the colon, so "M:c"
            // makes a comment with content c. Any letter other than E gives a comment.
            xmlNodePtr n = desc[0] == 'E' ? xmlNewDocNode(doc, nullptr, X(desc + 2), nullptr)
                                          : xmlNewDocComment(doc, X(desc + 2));
            xmlAddChild(reinterpret_cast<xmlNodePtr>(doc.doc), n);
        }
        xmlDtdPtr dtd = xmlCreateIntSubset(doc, X("root"), nullptr, X("r.dtd"));
        ASSERT_NE(dtd, nullptr);
        EXPECT_EQ(doc->intSubset, dtd);
        // Unlike an external subset, this one is a real child of the document, so its parent and
        // sibling links have to agree with the child list.
        EXPECT_EQ(dtd->parent, doc.doc);
        EXPECT_EQ(dtd->doc, doc.doc);
        EXPECT_EQ(describe(doc->children), c.expected);
        EXPECT_TRUE(linksConsistent(reinterpret_cast<xmlNodePtr>(doc.doc)));
        EXPECT_EQ(xmlGetIntSubset(doc), dtd);
        // A second internal subset is refused.
        EXPECT_EQ(xmlCreateIntSubset(doc, X("x"), nullptr, nullptr), nullptr);
    }
    // Without a document the subset stands alone.
    xmlDtdPtr loose = xmlCreateIntSubset(nullptr, X("x"), nullptr, nullptr);
    ASSERT_NE(loose, nullptr);
    // No document refers to this subset, so the test has to release it.
    xmlFreeDtd(loose);
}

TEST(TreeBuild, PropertiesAppendAndTakeTheElementsDocument) {
    DocHolder doc;
    xmlNodePtr e = addRoot(doc, "e");
    xmlNsPtr ns = xmlNewNs(e, X("urn:n"), X("n"));
    xmlAttrPtr a = xmlNewProp(e, X("a"), X("1"));
    xmlAttrPtr b = xmlNewNsProp(e, ns, X("b"), X("x&amp;y"));
    // A null value gives an attribute with no children, which is not the same as one holding an
    // empty text.
    xmlAttrPtr c = xmlNewProp(e, X("c"), nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(describeProps(e), "A(a)A(b)A(c)");
    EXPECT_TRUE(propLinksConsistent(e));
    EXPECT_EQ(b->ns, ns);
    EXPECT_EQ(b->doc, doc.doc);
    // The value is one text child, copied as is.
    EXPECT_EQ(describe(b->children), "T(x&amp;y)");
    // The text's parent is the attribute itself, not the element, so walking up from a value
    // passes through the attribute.
    EXPECT_EQ(b->children->parent, reinterpret_cast<xmlNodePtr>(b));
    EXPECT_EQ(c->children, nullptr);

    // Non-elements are refused.
    xmlNodePtr text = xmlNewDocText(doc, X("t"));
    EXPECT_EQ(xmlNewProp(text, X("a"), X("1")), nullptr);
    xmlFreeNode(text);

    // xmlNewDocProp parses the value and links nothing.
    xmlAttrPtr d = xmlNewDocProp(doc, X("d"), X("p&amp;q&r;"));
    // The document argument supplies the context only; the attribute belongs to no element and
    // must be freed by hand.
    EXPECT_EQ(d->parent, nullptr);
    // Here the value is parsed, in contrast to xmlNewNsProp above: p, & and q join into one text,
    // and the undeclared &r; becomes a reference node.
    EXPECT_EQ(describe(d->children), "T(p&q)R(r)");
    xmlFreeProp(d);

    // A free-standing attribute.
    xmlAttrPtr loose = xmlNewProp(nullptr, X("l"), X("v"));
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(loose->parent, nullptr);
    xmlFreeProp(loose);
}

TEST(TreeBuild, InvalidUTF8ValueIsReportedAndMarksTheDocument) {
    DocHolder doc;
    // A heap copy, because the document owns this field and the constructor below replaces its
    // value.
    doc->encoding = xmlStrdup(X("UTF-8"));
    xmlNodePtr e = addRoot(doc, "e");
    // Capture starts after the root is made, so the log holds only what the attribute constructor
    // reports.
    ErrorLog log;
    // The byte 0xFF cannot occur in UTF-8. The escape ends at y, which is not a hex digit, so the
    // value is three bytes long.
    xmlAttrPtr a = xmlNewProp(e, X("a"), X("x\xFFy"));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(log.errors()[0].code, 1303);
    EXPECT_EQ(log.errors()[0].domain, XML_DOMAIN_TREE);
    EXPECT_EQ(log.errors()[0].level, XML_LEVEL_ERROR);
    EXPECT_EQ(log.errors()[0].message, "string is not in UTF-8\n");
    // The error points at the document, not at the attribute or its element.
    EXPECT_EQ(log.errors()[0].node, doc.doc);
    EXPECT_EQ(S(doc->encoding), "ISO-8859-1");
    EXPECT_EQ(S(a->children->content), "x\xFFy");  // stored as given

    // Without a document there is nothing to mark.
    log.clear();
    // 0xC3 opens a two-byte sequence, but the string ends there, so a truncated character is
    // reported with the same code as an impossible byte.
    xmlAttrPtr loose = xmlNewProp(nullptr, X("a"), X("\xC3"));
    EXPECT_EQ(log.codes(), std::vector<int>{1303});
    xmlFreeProp(loose);
}

TEST(TreeBuild, AccessorsOnElementChildren) {
    DocHolder doc;
    xmlNodePtr root = addRoot(doc, "root");
    xmlNodePtr t1 = xmlNewDocText(doc, X("t"));
    xmlNodePtr e1 = xmlNewDocNode(doc, nullptr, X("e1"), nullptr);
    xmlNodePtr c = xmlNewDocComment(doc, X("c"));
    xmlNodePtr e2 = xmlNewDocNode(doc, nullptr, X("e2"), nullptr);
    xmlNodePtr t2 = xmlNewDocText(doc, X("u"));
    // The order matters: xmlAddChild merges a text into a text that is already last and frees the
    // added node. With other nodes between t1 and t2, both pointers stay valid for the checks
    // below.
    for (xmlNodePtr n : {t1, e1, c, e2, t2}) xmlAddChild(root, n);

    EXPECT_EQ(xmlFirstElementChild(root), e1);
    EXPECT_EQ(xmlLastElementChild(root), e2);
    EXPECT_EQ(xmlChildElementCount(root), 2u);
    // The starting node need not be an element: from t1 the search moves on to e1, and from e1 it
    // skips the comment to reach e2.
    EXPECT_EQ(xmlNextElementSibling(t1), e1);
    EXPECT_EQ(xmlNextElementSibling(e1), e2);
    EXPECT_EQ(xmlNextElementSibling(e2), nullptr);
    EXPECT_EQ(xmlPreviousElementSibling(t2), e2);
    EXPECT_EQ(xmlPreviousElementSibling(e2), e1);  // never the node itself
    EXPECT_EQ(xmlPreviousElementSibling(e1), nullptr);
    // This accessor takes a child of any kind, so it returns the trailing text where
    // xmlLastElementChild returned e2.
    EXPECT_EQ(xmlGetLastChild(root), t2);
    EXPECT_EQ(xmlDocGetRootElement(doc), root);
    EXPECT_EQ(xmlFirstElementChild(reinterpret_cast<xmlNodePtr>(doc.doc)), root);
    // Kinds outside the accepted ones.
    EXPECT_EQ(xmlFirstElementChild(t1), nullptr);
    EXPECT_EQ(xmlChildElementCount(t1), 0u);
    xmlAttrPtr a = xmlNewProp(root, X("a"), X("v"));
    EXPECT_EQ(xmlNextElementSibling(reinterpret_cast<xmlNodePtr>(a)), nullptr);
    EXPECT_EQ(xmlNodeIsText(t1), 1);
    EXPECT_EQ(xmlNodeIsText(e1), 0);
    EXPECT_EQ(xmlNodeIsText(nullptr), 0);
}

TEST(TreeBuild, NodeSetNameByKind) {
    DocHolder doc(newDictDoc());
    xmlNodePtr e = xmlNewDocNode(doc, nullptr, X("old"), nullptr);
    xmlNodeSetName(e, X("new"));
    EXPECT_EQ(S(e->name), "new");
    // A rename interns the new name as the constructor does, so the element does not end up with a
    // private string.
    EXPECT_EQ(xmlDictOwns(doc->dict, e->name), 1);
    // Setting a name to itself keeps it valid.
    xmlNodeSetName(e, e->name);
    EXPECT_EQ(S(e->name), "new");

    DocHolder plain;
    xmlNodePtr p = xmlNewDocPI(plain, X("t"), nullptr);
    // Without a dictionary the argument is the very string being replaced. The new copy must be
    // made before the old one is freed, or the call would read released memory.
    xmlNodeSetName(p, p->name);
    EXPECT_EQ(S(p->name), "t");
    // No effect on text nodes: their shared name stays.
    xmlNodePtr t = xmlNewDocText(plain, X("x"));
    xmlNodeSetName(t, X("other"));
    EXPECT_EQ(t->name, xmlStringText);
    // A null node or a null name makes the call a no-op, and e keeps the name "new".
    xmlNodeSetName(nullptr, X("x"));
    xmlNodeSetName(e, nullptr);
    EXPECT_EQ(S(e->name), "new");
    xmlFreeNode(e);
    xmlFreeNode(p);
    xmlFreeNode(t);
}

TEST(TreeBuild, CompressionLevelsAreClamped) {
    // The mode is global, so it is restored for later tests. The checks in between are EXPECT,
    // which do not leave the function, so the restoring call is reached even when one fails.
    int saved = xmlGetCompressMode();
    xmlSetCompressMode(12);
    // Values are forced into 0 to 9: 12 becomes 9 and -3 becomes 0.
    EXPECT_EQ(xmlGetCompressMode(), 9);
    xmlSetCompressMode(-3);
    EXPECT_EQ(xmlGetCompressMode(), 0);
    xmlSetCompressMode(saved);
    DocHolder doc;
    // -1 is the level of a document where none was set. A null document returns the same number,
    // so a caller cannot tell the two apart.
    EXPECT_EQ(xmlGetDocCompressMode(doc), -1);
    xmlSetDocCompressMode(doc, 5);
    EXPECT_EQ(xmlGetDocCompressMode(doc), 5);
    xmlSetDocCompressMode(doc, 100);
    EXPECT_EQ(xmlGetDocCompressMode(doc), 9);
    EXPECT_EQ(xmlGetDocCompressMode(nullptr), -1);
}

// --- register callbacks -------------------------------------------------------

std::vector<xmlNodePtr> registered;
// The callbacks receive only a node, with no user pointer, so their records live at namespace
// scope. registered, registeredKinds and registeredWithDoc grow together: entry i of each
// describes the same call.
std::vector<xmlNodePtr> deregistered;
std::vector<int> registeredKinds;
std::vector<bool> registeredWithDoc;
void onRegister(xmlNodePtr n) {
    registered.push_back(n);
    // The kind and the presence of a document are copied at the moment of the call. Reading them
    // later would show the finished node, or memory already freed.
    registeredKinds.push_back(n->type);
    registeredWithDoc.push_back(n->doc != nullptr);
}
// Only the address is kept, since the node is about to be released; it may be compared later but
// not followed.
void onDeregister(xmlNodePtr n) { deregistered.push_back(n); }

TEST(TreeBuild, RegisterCallbacksSeeEveryNodeOnce) {
    // The records outlive a test run, so a repeated run in the same process would otherwise start
    // with old entries.
    registered.clear();
    deregistered.clear();
    registeredKinds.clear();
    registeredWithDoc.clear();
    // Installed before the document is made, because the document itself is the first node
    // counted.
    xmlRegisterNodeFunc oldReg = xmlRegisterNodeDefault(onRegister);
    xmlDeregisterNodeFunc oldDereg = xmlDeregisterNodeDefault(onDeregister);

    xmlDocPtr doc = xmlNewDoc(nullptr);
    // The element plus its parsed content: text a, reference b and text c, so four registrations.
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, X("root"), X("a&b;c"));  // + 3 nodes
    xmlDocSetRootElement(doc, root);
    xmlNewProp(root, X("a"), X("v"));                                         // + 2
    xmlNodePtr text = xmlNewDocText(doc, X("t"));
    xmlNodePtr comment = xmlNewDocComment(doc, X("c"));
    xmlNodePtr pi = xmlNewDocPI(doc, X("p"), nullptr);
    // The comment and the PI go in before the text. Otherwise the text would follow the parsed c
    // directly and be merged into it, and the count of deregistered nodes would change.
    xmlAddChild(root, comment);
    xmlAddChild(root, pi);
    xmlCreateIntSubset(doc, X("root"), nullptr, nullptr);
    // Merged into the last text child: freed, so deregistered too.
    xmlNodePtr merged = xmlNewDocText(doc, X("!"));
    xmlAddChild(root, text);
    xmlAddChild(root, merged);

    size_t made = registered.size();
    // The terms are the document, the root with its content, the attribute with its value text,
    // the three loose nodes, the DTD and the merged text: 12 in all.
    EXPECT_EQ(made, 1u + 4u + 2u + 3u + 1u + 1u);
    // Text and comments are registered before their document is set.
    // the other kinds after: the callback sees them complete.
    for (size_t i = 0; i < made; i++) {
        SCOPED_TRACE(i);
        bool early = registeredKinds[i] == XML_TEXT_NODE || registeredKinds[i] == XML_COMMENT_NODE;
        EXPECT_EQ(registeredWithDoc[i], !early);
    }
    EXPECT_EQ(deregistered.size(), 1u);
    EXPECT_EQ(deregistered[0], merged);

    xmlFreeDoc(doc);
    // Every node made was released exactly once.
    std::vector<xmlNodePtr> a = registered, b = deregistered;
    // Nodes are released in a different order from their creation, so both copies are sorted.
    // Equal lists then mean that no node was missed and none was released twice.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);

    // The old callbacks return only after xmlFreeDoc, so that the releases it makes are recorded.
    xmlRegisterNodeDefault(oldReg);
    xmlDeregisterNodeDefault(oldDereg);
}

// --- allocation failures ----------------------------------------------------------

// Each constructor fails cleanly at each of its allocations: nothing is
// returned, nothing leaks, and the report names the construction.
TEST(TreeBuild, ConstructorsSurviveAllocationFailures) {
    // make takes the document as a parameter because the same row runs against several documents,
    // with and without a dictionary.
    struct Case {
        const char *what;
        std::function<xmlNodePtr(xmlDocPtr)> make;
        // The rows with null build a node together with children, so the failing allocation can
        // belong to any of several steps and no single wording is expected.
        const char *words;  // expected in the messages, or nullptr
    };
    std::vector<Case> cases = {
        {"doc node with parsed content",
         [](xmlDocPtr d) { return xmlNewDocNode(d, nullptr, X("e"), X("a&amp;b&r;c&#x41;")); },
         nullptr},
        {"raw node", [](xmlDocPtr d) { return xmlNewDocRawNode(d, nullptr, X("e"), X("x")); },
         nullptr},
        {"text", [](xmlDocPtr d) { return xmlNewDocText(d, X("x")); }, "building text"},
        {"comment", [](xmlDocPtr d) { return xmlNewDocComment(d, X("x")); }, "building comment"},
        {"cdata", [](xmlDocPtr d) { return xmlNewCDataBlock(d, X("x"), 1); }, "building CDATA"},
        {"pi", [](xmlDocPtr d) { return xmlNewDocPI(d, X("p"), X("x")); }, "building PI"},
        {"reference", [](xmlDocPtr d) { return xmlNewReference(d, X("&r;")); },
         "building reference"},
        {"char ref", [](xmlDocPtr d) { return xmlNewCharRef(d, X("&#1;")); },
         "building character reference"},
        {"fragment", [](xmlDocPtr d) { return xmlNewDocFragment(d); }, "building fragment"},
        {"doc prop",
         [](xmlDocPtr d) {
             // The cast lets an attribute share the table's signature. xmlFreeNode looks at the
             // type and releases attributes correctly, so the common release callback still fits.
             return reinterpret_cast<xmlNodePtr>(xmlNewDocProp(d, X("a"), X("v&amp;w&r;")));
         },
         nullptr},
    };
    // Names are copied without a dictionary and interned with one. These paths allocate
    // differently, so each constructor is swept in both modes.
    for (bool withDict : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (withDict ? " (dict)" : ""));
            xmlDocPtr doc = withDict ? newDictDoc() : xmlNewDoc(nullptr);
            // The dictionary keeps the pools it grows; they are made here,
            // so that the sweep counts only what the constructor keeps.
            if (withDict)
                for (const char *name : {"e", "p", "a", "r"}) xmlDictLookup(doc->dict, X(name), -1);
            // The callbacks in turn build the object, judge a failed attempt and release the
            // result. The judge demands a null result and, where words are given, a message
            // containing them.
            long attempts = SweepAllocationFailures(
                [&] { return c.make(doc); },
                [&](xmlNodePtr n, const SweepStep &step) {
                    return n == nullptr &&
                           (c.words == nullptr ||
                            step.messages.find(c.words) != std::string::npos);
                },
                [](xmlNodePtr n) { xmlFreeNode(n); });
            // Zero attempts would mean that no failure was ever tried, and the sweep would pass
            // without testing anything.
            EXPECT_GT(attempts, 0);
            xmlFreeDoc(doc);
        }
    }
}

// A name the dictionary cannot intern fails the construction too.
TEST(TreeBuild, FailedInterningIsAFailedConstruction) {
    DocHolder doc(newDictDoc());
    orvex::test::CaptureGenericErrors errors;
    {
        // The inner block limits the injected failure to one constructor call; the injector goes
        // out of scope before the next one is set up.
        orvex::test::FailAllocation fail(1);  // the dictionary's first pool
        EXPECT_EQ(xmlNewDocNode(doc, nullptr, X("fresh"), nullptr), nullptr);
        EXPECT_EQ(fail.injected(), 1);
    }
    {
        // The failed attempt stored nothing, so looking up "fresh" must allocate again, and the
        // first allocation is once more the dictionary's.
        orvex::test::FailAllocation fail(1);
        EXPECT_EQ(xmlNewDocPI(doc, X("fresh"), nullptr), nullptr);
        EXPECT_EQ(fail.injected(), 1);
    }
    // One capture spans both blocks, so the two messages are searched for in the same text. Each
    // names the kind of node being built, although the allocation that failed was for its name.
    EXPECT_NE(errors.text().find("Memory allocation failed : building node\n"), std::string::npos);
    EXPECT_NE(errors.text().find("Memory allocation failed : building PI\n"), std::string::npos);
}

TEST(TreeBuild, ContainersSurviveAllocationFailures) {
    EXPECT_GT(SweepAllocationFailures(
                  [] { return xmlNewDoc(X("1.0")); },
                  [](xmlDocPtr d, const SweepStep &step) {
                      return d == nullptr &&
                             step.messages.find("building doc") != std::string::npos;
                  },
                  [](xmlDocPtr d) { xmlFreeDoc(d); }),
              0);

    // A subset is linked only when it was built completely.
    xmlDocPtr doc = xmlNewDoc(nullptr);
    // With a root present, a half-built subset that had been linked would show up in front of it,
    // so the judge can require exactly E(root).
    addRoot(doc, "root");
    EXPECT_GT(SweepAllocationFailures(
                  [&] { return xmlCreateIntSubset(doc, X("root"), X("pub"), X("sys")); },
                  [&](xmlDtdPtr d, const SweepStep &step) {
                      return d == nullptr && doc->intSubset == nullptr &&
                             describe(doc->children) == "E(root)" &&
                             step.messages.find("building internal subset") != std::string::npos;
                  },
                  [&](xmlDtdPtr d) {
                      if (d == nullptr) return;
                      // Unlinking also clears doc->intSubset. Without it the next attempt would be
                      // refused as a second subset, and the document would keep a pointer to freed
                      // memory.
                      xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(d));
                      xmlFreeDtd(d);
                  }),
              0);

    // An attribute is linked only when complete.
    xmlNodePtr root = doc->children;
    // This judge takes the attribute alone, so only the state of the tree is checked here and not
    // the message.
    EXPECT_GT(SweepAllocationFailures(
                  [&] { return xmlNewProp(root, X("a"), X("value")); },
                  [&](xmlAttrPtr a) { return a == nullptr && root->properties == nullptr; },
                  [&](xmlAttrPtr a) {
                      if (a == nullptr) return;
                      // The attribute must leave the element's list before it is freed, or
                      // root->properties would dangle into the next attempt.
                      xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(a));
                      xmlFreeProp(a);
                  }),
              0);

    EXPECT_GT(SweepAllocationFailures(
                  [&] { return xmlNewNs(root, X("urn:x"), X("x")); },
                  [&](xmlNsPtr ns, const SweepStep &step) {
                      return ns == nullptr && root->nsDecls == nullptr &&
                             step.messages.find("building namespace") != std::string::npos;
                  },
                  [&](xmlNsPtr ns) {
                      if (ns == nullptr) return;
                      // The list head is reset by hand, which is enough because this is the root's
                      // only declaration. If it stayed, the next attempt would find prefix x
                      // already declared and be refused, and the root would point at a freed
                      // record.
                      root->nsDecls = nullptr;
                      xmlFreeNs(ns);
                  }),
              0);
    xmlFreeDoc(doc);
}

}  // namespace
