// Tests of node content: attribute-value text to node lists (references,
// errors, entities given their children), node lists back to text (escaped
// or expanded), recursive and exponential entity definitions, content of
// every kind of node, setting and adding content (compact, dictionary-owned
// and aliased text), the text utilities, and allocation failures.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <orvex/buffer.h>

#include "support/alloc_fail.h"
#include "support/capture_errors.h"
#include "tree_test_util.h"

namespace {

using namespace treetest;
using orvex::test::PauseAllocFailures;
using orvex::test::SweepAllocationFailures;

// Each row parses one attribute value and compares the rendered node list and the reported codes.
// In the rendering, T(..) is a text node and R(..) an entity reference. Character references and
// the predefined entities are folded into the text around them, so "a&amp;b" stays one node, while
// another entity name splits the text.
TEST(TreeContent, StringToNodeList) {
    struct Case {
        const char *input;
        int len;  // -1: the whole string
        std::string nodes;
        // Codes in the order they are reported; an empty list means the input must pass without a
        // report.
        std::vector<int> errors;
    };
    // A malformed character reference loses just the part already read: "&#xZ;" resumes at Z and
    // leaves "Z;", "&#12a;b" resumes at a. Values above 0x10FFFF report code 9 and add no text,
    // and the long run of nines must end there too instead of wrapping round to a valid character.
    // With a length, "ab&amp;c" cut at 4 is "ab&a", an unterminated reference after which "ab" is
    // kept; cut at 7 it ends just behind the semicolon.
    std::vector<Case> cases = {
        {"a&amp;b", -1, "T(a&b)", {}},
        {"a&#x41;b", -1, "T(aAb)", {}},
        {"&#65;&#x42;&lt;&gt;&apos;&quot;", -1, "T(AB<>'\")", {}},
        {"a&foo;b", -1, "T(a)R(foo)T(b)", {}},
        {"&foo;", -1, "R(foo)", {}},
        {"&foo;&foo;", -1, "R(foo)R(foo)", {}},
        {"x&undeclared;y", -1, "T(x)R(undeclared)T(y)", {}},
        {"a&foo", -1, "T(a)", {1302}},
        {"&foo", -1, "", {1302}},
        {"&#xZ;", -1, "T(Z;)", {1300}},
        {"&#12a;b", -1, "T(a;b)", {1301}},
        {"&#x41", -1, "T()", {1300}},
        {"", -1, "T()", {}},
        {"&;", -1, "T()", {}},
        {"&#0;", -1, "T()", {}},
        {"&#xE9;", -1, "T(\xC3\xA9)", {}},
        {"&#x10FFFF;", -1, "T(\xF4\x8F\xBF\xBF)", {}},
        {"&#x110000;", -1, "T()", {9}},
        {"&#99999999999999999999999;", -1, "T()", {9}},
        {"ab&amp;c", 4, "T(ab)", {1302}},
        {"ab&amp;c", 7, "T(ab&)", {}},
    };
    DocHolder doc;
    // Declared without a value, so only the reference node itself matters here. The name
    // "undeclared" stays out of the DTD, and a reference to it must still give a node without a
    // report.
    addEntity(doc, "foo", nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        // One log per row keeps the codes of one input from being counted for the next.
        ErrorLog log;
        xmlNodePtr list = c.len < 0 ? xmlStringGetNodeList(doc, X(c.input))
                                    : xmlStringLenGetNodeList(doc, X(c.input), c.len);
        EXPECT_EQ(describe(list), c.nodes);
        EXPECT_EQ(log.codes(), c.errors);
        // The whole list has to carry the document, not just its head, because the nodes may later
        // be linked into the tree one by one.
        for (xmlNodePtr n = list; n != nullptr; n = n->next) EXPECT_EQ(n->doc, doc.doc);
        xmlFreeNodeList(list);
    }
    // NULL input gives no list, unlike the empty string in the table, which gives one empty text
    // node.
    EXPECT_EQ(xmlStringGetNodeList(doc, nullptr), nullptr);
}

// The three inputs share one log, so the index of an error is the index of the call that caused
// it. The codes behind these messages are checked by the table in StringToNodeList.
TEST(TreeContent, ReferenceErrorMessages) {
    DocHolder doc;
    ErrorLog log;
    xmlFreeNodeList(xmlStringGetNodeList(doc, X("a&foo")));
    xmlFreeNodeList(xmlStringGetNodeList(doc, X("&#xq;")));
    xmlFreeNodeList(xmlStringGetNodeList(doc, X("&#q;")));
    ASSERT_EQ(log.errors().size(), 3u);
    // The run of spaces belongs to the expected message; the name is also delivered on its own in
    // extra1.
    EXPECT_EQ(log.errors()[0].message, "unterminated entity reference             foo\n");
    EXPECT_EQ(log.errors()[0].extra1, "foo");
    EXPECT_EQ(log.errors()[1].message, "invalid hexadecimal character value\n");
    EXPECT_EQ(log.errors()[2].message, "invalid decimal character value\n");
    for (const auto &e : log.errors()) {
        EXPECT_EQ(e.domain, XML_DOMAIN_TREE);
        EXPECT_EQ(e.level, XML_LEVEL_ERROR);
        // Parsing is given a document and a string but no owning node, so the document is what the
        // error points at.
        EXPECT_EQ(e.node, doc.doc);
    }
}

// Parsing a value that refers to an entity also parses that entity's own value, once, and hangs
// the nodes under the entity. The reference node borrows them through the entity; it holds no
// copy.
TEST(TreeContent, ReferencedEntitiesGetTheirChildren) {
    DocHolder doc;
    // The value names bar before bar is declared. That works because both declarations exist by
    // the time &foo; is parsed below.
    xmlEntityPtr foo = addEntity(doc, "foo", "x&amp;y&bar;z");
    xmlEntityPtr bar = addEntity(doc, "bar", "b");
    xmlNodePtr list = xmlStringGetNodeList(doc, X("&foo;"));
    EXPECT_EQ(describe(list), "R(foo)");
    // The child pointer leads to the entity record itself, and the content is the entity's own
    // string. Code that walks children must therefore not treat them as nodes owned by the
    // reference.
    EXPECT_EQ(list->children, reinterpret_cast<xmlNodePtr>(foo));
    EXPECT_EQ(list->content, foo->content);
    EXPECT_EQ(describe(foo->children), "T(x&y)R(bar)T(z)");
    // The flag records that the entity, not a reference, has to free this list.
    EXPECT_EQ(foo->ownsChildren, 1);
    for (xmlNodePtr k = foo->children; k != nullptr; k = k->next)
        EXPECT_EQ(k->parent, reinterpret_cast<xmlNodePtr>(foo));
    // Reached through foo, bar was given its children too.
    EXPECT_EQ(describe(bar->children), "T(b)");
    // With 1 as the last argument references are replaced by their text: "x&y" from foo, "b" from
    // bar, "z" from foo again.
    EXPECT_EQ(take(xmlNodeListGetString(doc, list, 1)), "x&ybz");
    // A second reference reuses the children.
    xmlNodePtr kids = foo->children;
    xmlNodePtr again = xmlStringGetNodeList(doc, X("&foo;"));
    EXPECT_EQ(foo->children, kids);
    // Freeing one reference must leave the entity's children alone, since the other reference
    // still borrows them.
    xmlFreeNodeList(again);
    xmlFreeNodeList(list);
}

// The last argument selects the form: 0 escapes the text and writes references back as &name;, 1
// expands them and escapes nothing. The two functions differ only in the escaped form, where the
// raw one also turns the double quote into &quot;.
TEST(TreeContent, NodeListToString) {
    DocHolder doc;
    addEntity(doc, "foo", "F&amp;G");
    xmlNodePtr list = xmlStringGetNodeList(doc, X("a<\"&amp;&foo;&unknown;\r"));
    ASSERT_EQ(describe(list), "T(a<\"&)R(foo)R(unknown)T(\r)");
    // The carriage return comes out as &#13; because a literal one would be turned into a line
    // feed when the text is parsed again.
    EXPECT_EQ(take(xmlNodeListGetString(doc, list, 0)), "a&lt;\"&amp;&foo;&unknown;&#13;");
    EXPECT_EQ(take(xmlNodeListGetRawString(doc, list, 0)),
              "a&lt;&quot;&amp;&foo;&unknown;&#13;");
    // In line: references expanded; an unknown one gives its own content.
    EXPECT_EQ(take(xmlNodeListGetString(doc, list, 1)), "a<\"&F&G\r");
    EXPECT_EQ(take(xmlNodeListGetRawString(doc, list, 1)), "a<\"&F&G\r");
    xmlFreeNodeList(list);

    // The edge case of the value holding '<' and a reference.
    xmlNodePtr v = xmlStringGetNodeList(doc, X("&lt;&foo;"));
    EXPECT_EQ(take(xmlNodeListGetString(doc, v, 0)), "&lt;&foo;");
    xmlFreeNodeList(v);

    // Nothing to give: NULL.
    xmlNodePtr c = xmlNewDocComment(doc, X("c"));
    // A comment is neither text nor a reference, so it adds nothing, and a list that adds nothing
    // gives NULL instead of an empty string.
    EXPECT_EQ(xmlNodeListGetString(doc, c, 1), nullptr);
    EXPECT_EQ(xmlNodeListGetString(doc, nullptr, 1), nullptr);
    xmlFreeNode(c);
}

// Entities that refer to themselves, directly or in a cycle, are reported
// and expand to nothing at the point of recursion.
TEST(TreeContent, RecursiveEntitiesNeitherCrashNorLoop) {
    DocHolder doc;
    // a and b form a cycle of two, self a cycle of one. The cycle is kept in the nodes: each
    // entity still has a reference to the next as a child, and it is the expansion that has to cut
    // it.
    xmlEntityPtr a = addEntity(doc, "a", "A&b;");
    xmlEntityPtr b = addEntity(doc, "b", "B&a;");
    xmlEntityPtr self = addEntity(doc, "self", "x&self;y");
    xmlNodePtr root = addRoot(doc, "root");
    {
        ErrorLog log;
        xmlAttrPtr attr = xmlNewDocProp(doc, X("v"), X("1&a;2&self;3"));
        xmlAddChild(root, reinterpret_cast<xmlNodePtr>(attr));
        EXPECT_EQ(describe(attr->children), "T(1)R(a)T(2)R(self)T(3)");
        EXPECT_EQ(describe(a->children), "T(A)R(b)");
        EXPECT_EQ(describe(b->children), "T(B)R(a)");
        EXPECT_EQ(describe(self->children), "T(x)R(self)T(y)");
        // Requires at least one report, as the loop below would also pass on an empty log.
        ASSERT_FALSE(log.codes().empty());
        for (int code : log.codes()) EXPECT_EQ(code, 89);
    }
    xmlNodeAddContent(root, X("t"));
    xmlAddChild(root, xmlNewReference(doc, X("a")));
    ErrorLog log;
    // Traced: "1", then a gives "A" and b gives "B", where the reference back to a adds nothing;
    // "2"; self gives "x", nothing, "y"; "3".
    EXPECT_EQ(take(xmlGetProp(root, X("v"))), "1AB2xy3");
    // Attribute values are not part of an element's content, so v does not show up here.
    EXPECT_EQ(take(xmlNodeGetContent(root)), "tAB");
    EXPECT_EQ(take(xmlNodeGetContent(root->last)), "AB");
    // Here the walk starts at a's children, so a itself does not yet count as being expanded. "A",
    // then b's "B", then a once more with "A", and only the second reference to b is cut.
    EXPECT_EQ(take(xmlNodeListGetString(doc, a->children, 1)), "ABA");
    EXPECT_FALSE(log.codes().empty());
    for (int code : log.codes()) EXPECT_EQ(code, 89);
}

// An entity of ten references to one of ten references ... expands to
// billions of bytes: the expansion stops early instead.
TEST(TreeContent, ExponentialExpansionIsBounded) {
    DocHolder doc;
    addEntity(doc, "l0", "haha");
    // Each level holds ten references to the one below, so entity number i stands for 4 * 10^i
    // bytes. l9 would be 4,000,000,000 bytes although its own value is only 40 characters long.
    for (int i = 1; i <= 9; i++) {
        std::string value;
        for (int k = 0; k < 10; k++) value += "&l" + std::to_string(i - 1) + ";";
        addEntity(doc, ("l" + std::to_string(i)).c_str(), value.c_str());
    }
    xmlNodePtr root = addRoot(doc, "root");
    // Making the attribute is cheap: an entity is parsed once, so each level adds just ten nodes.
    // The cost lies in expanding them.
    xmlAttrPtr attr = xmlNewDocProp(doc, X("v"), X("&l9;"));
    xmlAddChild(root, reinterpret_cast<xmlNodePtr>(attr));
    xmlAddChild(root, xmlNewReference(doc, X("l9")));
    {
        orvex::test::CaptureGenericErrors quiet;
        // Stopping gives NULL, not the text gathered so far, so a caller cannot mistake a
        // truncated value for a complete one.
        EXPECT_EQ(xmlGetProp(root, X("v")), nullptr);
        EXPECT_EQ(xmlNodeGetContent(root), nullptr);
        xmlBufferPtr buf = xmlBufferCreate();
        xmlBufferSetAllocationScheme(buf, XML_ALLOC_DOUBLING);
        // The buffer variant signals the same stop with -1.
        EXPECT_EQ(xmlNodeBufGetContent(buf, root), -1);
        xmlBufferFree(buf);
    }
    // A modest expansion of the same shape still works.
    xmlAttrPtr small = xmlNewDocProp(doc, X("w"), X("&l3;"));
    xmlAddChild(root, reinterpret_cast<xmlNodePtr>(small));
    std::string expect;
    // l3 stands for 10^3 copies of "haha", which is 4000 bytes and below the limit.
    for (int i = 0; i < 1000; i++) expect += "haha";
    EXPECT_EQ(take(xmlGetProp(root, X("w"))), expect);
}

// Every node goes through both readers, the one returning a string and the one filling a buffer,
// so that they are held to the same text for each kind.
TEST(TreeContent, ContentOfEachKind) {
    DocHolder doc;
    addEntity(doc, "e", "E<");
    xmlNodePtr root = addRoot(doc, "root");
    xmlNodePtr inner = xmlNewDocNode(doc, nullptr, X("inner"), X("in&e;"));
    xmlAddChild(root, xmlNewDocText(doc, X("a")));
    xmlAddChild(root, inner);
    xmlAddChild(root, xmlNewDocComment(doc, X("comment")));
    xmlAddChild(root, xmlNewCDataBlock(doc, X("cd"), 2));
    xmlAddChild(root, xmlNewDocPI(doc, X("pi"), X("data")));
    xmlAttrPtr attr = xmlNewProp(root, X("attr"), X("val"));
    xmlNsPtr ns = xmlNewNs(root, X("urn:ns"), X("n"));
    xmlNodePtr frag = xmlNewDocFragment(doc);
    xmlAddChild(frag, xmlNewDocText(doc, X("f1")));
    xmlAddChild(frag, xmlNewDocNode(doc, nullptr, X("x"), X("f2")));
    xmlNodePtr unknownRef = xmlNewReference(doc, X("nope"));
    xmlNodePtr emptyText = xmlNewDocText(doc, nullptr);
    xmlAttributePtr decl = addAttrDecl(doc, "root", "d", nullptr, "default");

    struct Case {
        const char *what;
        xmlNodePtr node;
        const char *content;  // nullptr: NULL
    };
    // The root's text is "a", "in", "E<" from the entity and "cd"; its comment and PI are left
    // out, though each gives its content when asked directly. Several rows find their node by its
    // position among the root's children, so adding a child above means adjusting them. An element
    // without text gives "", a text node without content gives NULL.
    std::vector<Case> cases = {
        {"element: descendants' text", root, "ainE<cd"},
        {"element without text", xmlNewDocNode(doc, nullptr, X("empty"), nullptr), ""},
        {"attribute", reinterpret_cast<xmlNodePtr>(attr), "val"},
        {"attribute declaration", reinterpret_cast<xmlNodePtr>(decl), "default"},
        {"comment", root->children->next->next, "comment"},
        {"pi", root->last, "data"},
        {"cdata", root->last->prev, "cd"},
        {"text without content", emptyText, nullptr},
        {"entity reference", inner->last, "E<"},
        {"unknown entity reference", unknownRef, nullptr},
        {"document", reinterpret_cast<xmlNodePtr>(doc.doc), "ainE<cd"},
        {"fragment", frag, "f1f2"},
        {"namespace", reinterpret_cast<xmlNodePtr>(ns), "urn:ns"},
        {"dtd", reinterpret_cast<xmlNodePtr>(doc->intSubset), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        xmlChar *got = xmlNodeGetContent(c.node);
        if (c.content == nullptr)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_EQ(S(got), c.content);
        xmlFree(got);

        xmlBufferPtr buf = xmlBufferCreate();
        int rc = xmlNodeBufGetContent(buf, c.node);
        // An undeclared reference is the one row where the buffer variant fails. The other rows
        // without content return 0 and leave the buffer empty, so there NULL and "" look the same.
        if (c.node == unknownRef) {
            EXPECT_EQ(rc, -1);
        } else {
            EXPECT_EQ(rc, 0);
            std::string got2 = buf->length != 0 ? S(xmlBufferContent(buf)) : "";
            EXPECT_EQ(got2, c.content != nullptr ? c.content : "");
        }
        xmlBufferFree(buf);
    }
    // These four nodes were not linked into the document and are freed by hand; the first is
    // reached by its index, so that row has to stay second in the table.
    xmlFreeNode(cases[1].node);
    xmlFreeNode(frag);
    xmlFreeNode(unknownRef);
    xmlFreeNode(emptyText);
    EXPECT_EQ(xmlNodeGetContent(nullptr), nullptr);
    EXPECT_EQ(xmlNodeBufGetContent(nullptr, root), -1);
}

// Text kept inside the node: its storage is never freed or grown in place.
xmlNodePtr compactText(xmlDocPtr doc, const char *text) {
    // The characters are written over the properties field, so content points into the node
    // itself. The callers use at most seven characters, which with the terminator fill one 64-bit
    // pointer.
    xmlNodePtr t = xmlNewDocText(doc, nullptr);
    auto *storage = reinterpret_cast<xmlChar *>(&t->properties);
    std::strcpy(reinterpret_cast<char *>(storage), text);
    t->content = storage;
    return t;
}

// Text inside the node or in the document's dictionary is not a heap block of its own, so passing
// it to free or realloc would corrupt memory. Each change has to allocate a new string and drop
// the old pointer.
TEST(TreeContent, CompactAndDictionaryTextIsReplacedNotFreed) {
    DocHolder doc(newDictDoc());
    xmlNodePtr c1 = compactText(doc, "1234567");
    xmlNodeAddContent(c1, X("89"));
    EXPECT_EQ(S(c1->content), "123456789");
    EXPECT_NE(c1->content, reinterpret_cast<xmlChar *>(&c1->properties));
    // The nine characters have moved to the heap. Bytes left behind in the fields would later be
    // followed as attribute and namespace pointers, hence both must be cleared.
    EXPECT_EQ(c1->properties, nullptr);
    EXPECT_EQ(c1->nsDecls, nullptr);

    xmlNodePtr c2 = compactText(doc, "abc");
    xmlNodeSetContent(c2, X("new"));
    EXPECT_EQ(S(c2->content), "new");
    EXPECT_EQ(c2->properties, nullptr);

    xmlNodePtr c3 = compactText(doc, "abc");
    EXPECT_EQ(xmlTextConcat(c3, X("defgh"), 2), 0);
    EXPECT_EQ(S(c3->content), "abcde");

    xmlNodePtr c4 = compactText(doc, "keep");
    EXPECT_EQ(take(xmlNodeGetContent(c4)), "keep");

    xmlNodePtr d = xmlNewDocText(doc, nullptr);
    // The dictionary hands this same pointer to everyone who looks up "shared", so writing through
    // it would change names and text elsewhere.
    const xmlChar *interned = xmlDictLookup(doc->dict, X("shared"), -1);
    d->content = const_cast<xmlChar *>(interned);
    xmlNodeAddContentLen(d, X("!!"), 1);
    EXPECT_EQ(S(d->content), "shared!");
    EXPECT_EQ(S(interned), "shared");  // the dictionary's copy is untouched
    xmlNodePtr d2 = xmlNewDocText(doc, nullptr);
    d2->content = const_cast<xmlChar *>(interned);
    xmlNodeSetContent(d2, X("other"));
    EXPECT_EQ(S(interned), "shared");

    for (xmlNodePtr n : {c1, c2, c3, c4, d, d2}) xmlFreeNode(n);
    // Freed while still compact or interned.
    xmlFreeNode(compactText(doc, "bye"));
    xmlNodePtr d3 = xmlNewDocText(doc, nullptr);
    d3->content = const_cast<xmlChar *>(interned);
    xmlFreeNode(d3);
}

// Elements and attributes parse the new value for references, text takes it literally, an entity
// reference lets go of its entity, and a document ignores the call.
TEST(TreeContent, SetContentByKind) {
    DocHolder doc;
    addEntity(doc, "e", "E");
    xmlNodePtr e = xmlNewDocNode(doc, nullptr, X("e"), X("old<child>"));
    xmlAddChild(e, xmlNewDocNode(doc, nullptr, X("sub"), nullptr));
    xmlNodeSetContent(e, X("a&amp;b&e;"));
    EXPECT_EQ(describe(e->children), "T(a&b)R(e)");
    EXPECT_TRUE(linksConsistent(e));
    // The new content may come from the old children.
    xmlNodeSetContent(e, X("ab&e;"));
    // The argument lies in a text node that this call frees, so the new list has to be built
    // before the old one goes.
    xmlNodeSetContent(e, e->children->content);
    EXPECT_EQ(describe(e->children), "T(ab)");
    xmlNodeSetContent(e, nullptr);
    EXPECT_EQ(e->children, nullptr);
    xmlNodeSetContentLen(e, X("12345"), 3);
    EXPECT_EQ(describe(e->children), "T(123)");

    xmlNodePtr t = xmlNewDocText(doc, X("text"));
    // The source points into the buffer being replaced; freeing that first would copy from
    // released memory. "text" from offset 1 is "ext".
    xmlNodeSetContent(t, t->content + 1);  // aliasing the old content
    EXPECT_EQ(S(t->content), "ext");
    xmlNodeSetContentLen(t, X("abcdef"), 2);
    EXPECT_EQ(S(t->content), "ab");
    xmlNodeSetContent(t, nullptr);
    EXPECT_EQ(t->content, nullptr);

    xmlAttrPtr a = xmlNewProp(e, X("a"), X("v"));
    xmlNodeSetContent(reinterpret_cast<xmlNodePtr>(a), X("x&e;"));
    EXPECT_EQ(describe(a->children), "T(x)R(e)");
    EXPECT_EQ(take(xmlGetProp(e, X("a"))), "xE");

    // An entity reference only drops what it borrows.
    xmlNodePtr ref = xmlNewReference(doc, X("e"));
    // Without this check the NULL expected below could have been there from the start.
    ASSERT_NE(ref->children, nullptr);
    xmlNodeSetContent(ref, X("ignored"));
    EXPECT_EQ(ref->children, nullptr);
    EXPECT_EQ(ref->content, nullptr);
    // The entity is still declared: the reference dropped its pointers and freed nothing behind
    // them.
    EXPECT_NE(xmlGetDocEntity(doc, X("e")), nullptr);

    // Other kinds: nothing.
    xmlNodeSetContent(reinterpret_cast<xmlNodePtr>(doc.doc), X("x"));
    EXPECT_EQ(describe(doc->children), "D");
    xmlFreeNode(e);
    xmlFreeNode(t);
    xmlFreeNode(ref);
}

// Adding to an element appends to its last child when that is ordinary text and otherwise makes a
// new text node.
TEST(TreeContent, AddContentByKind) {
    DocHolder doc;
    xmlNodePtr e = xmlNewDocNode(doc, nullptr, X("e"), X("a"));
    xmlNodePtr first = e->children;
    xmlNodeAddContent(e, X("b"));
    EXPECT_EQ(describe(e->children), "T(ab)");
    EXPECT_EQ(e->children, first);
    xmlNodePtr noenc = xmlNewDocText(doc, X("raw"));
    // The name marks text written without escaping. Joining it with ordinary text would change how
    // one of the two is written out, so "cd" has to start a node of its own.
    noenc->name = xmlStringTextNoenc;
    xmlAddChild(e, noenc);
    xmlNodeAddContentLen(e, X("cdef"), 2);
    EXPECT_EQ(describe(e->children), "T(ab)t(raw)T(cd)");
    EXPECT_TRUE(linksConsistent(e));
    xmlNodeAddContentLen(e, X("x"), 0);
    xmlNodeAddContentLen(e, X("x"), -1);
    EXPECT_EQ(describe(e->children), "T(ab)t(raw)T(cd)");

    xmlNodePtr t = xmlNewDocText(doc, X("self"));
    // Growing may move the buffer, after which the argument would point to freed memory, so the
    // source has to be secured first.
    xmlNodeAddContent(t, t->content);  // the node's own text, grown in place
    EXPECT_EQ(S(t->content), "selfself");
    // The PI starts without content, so "+" becomes the whole of it, while the comment already has
    // "c" to append to.
    for (xmlElementType kind : {XML_COMMENT_NODE, XML_PROCESSING_INSTRUCTION_NODE}) {
        xmlNodePtr n = kind == XML_COMMENT_NODE ? xmlNewDocComment(doc, X("c"))
                                                : xmlNewDocPI(doc, X("p"), nullptr);
        xmlNodeAddContent(n, X("+"));
        EXPECT_EQ(S(n->content), kind == XML_COMMENT_NODE ? "c+" : "+");
        xmlFreeNode(n);
    }
    xmlFreeNode(e);
    xmlFreeNode(t);
}

TEST(TreeContent, TextConcatAndMerge) {
    DocHolder doc;
    xmlNodePtr t = xmlNewDocText(doc, X("ab"));
    EXPECT_EQ(xmlTextConcat(t, X("cdef"), 2), 0);
    EXPECT_EQ(S(t->content), "abcd");
    // A length of zero counts as success and changes nothing, whereas a missing node or an element
    // is an error.
    EXPECT_EQ(xmlTextConcat(t, X("x"), 0), 0);
    EXPECT_EQ(xmlTextConcat(nullptr, X("x"), 1), -1);
    xmlNodePtr e = xmlNewDocNode(doc, nullptr, X("e"), nullptr);
    EXPECT_EQ(xmlTextConcat(e, X("x"), 1), -1);

    // Merging joins and frees the second, unlinking it first.
    xmlAddChild(e, xmlNewDocText(doc, X("1")));
    xmlAddChild(e, xmlNewDocComment(doc, X("c")));
    xmlAddChild(e, xmlNewDocText(doc, X("2")));
    EXPECT_EQ(xmlTextMerge(e->children, e->last), e->children);
    EXPECT_EQ(describe(e->children), "T(12)M(c)");
    EXPECT_TRUE(linksConsistent(e));

    xmlNodePtr noenc = xmlNewDocText(doc, X("n"));
    noenc->name = xmlStringTextNoenc;
    // A refused merge returns the first node and frees nothing, so the caller still owns both.
    // With one side NULL the other is returned, and merging a node with itself must not free it.
    EXPECT_EQ(xmlTextMerge(t, noenc), t);  // different names: nothing merged
    EXPECT_EQ(S(t->content), "abcd");
    EXPECT_EQ(S(noenc->content), "n");
    EXPECT_EQ(xmlTextMerge(nullptr, noenc), noenc);
    EXPECT_EQ(xmlTextMerge(t, nullptr), t);
    EXPECT_EQ(xmlTextMerge(t, t), t);
    EXPECT_EQ(xmlTextMerge(t, e), t);
    for (xmlNodePtr n : {t, e, noenc}) xmlFreeNode(n);
}

// Only space, tab, carriage return and line feed count as blank, so the no-break space (C2 A0)
// does not. Text and CDATA qualify, also when empty or without content; a comment gives 0 even if
// it holds just a space.
TEST(TreeContent, BlankNodes) {
    DocHolder doc;
    struct Case {
        xmlNodePtr node;
        int blank;
    };
    xmlNodePtr nulText = xmlNewDocText(doc, nullptr);
    std::vector<Case> cases = {
        {xmlNewDocText(doc, X(" \t\r\n")), 1}, {xmlNewDocText(doc, X("")), 1},
        {nulText, 1},                          {xmlNewDocText(doc, X(" x ")), 0},
        {xmlNewCDataBlock(doc, X("  "), 2), 1}, {xmlNewDocComment(doc, X(" ")), 0},
        {xmlNewDocText(doc, X("\xC2\xA0")), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(xmlIsBlankNode(c.node), c.blank) << describe(c.node);
        xmlFreeNode(c.node);
    }
    EXPECT_EQ(xmlIsBlankNode(nullptr), 0);
}

// --- allocation failures -------------------------------------------------------

TEST(TreeContent, ParsingValuesSurvivesAllocationFailures) {
    DocHolder doc;
    xmlEntityPtr ent = addEntity(doc, "ent", "in&amp;side&other;");
    addEntity(doc, "other", "o");
    // Entities keep the children they were given; each run starts without.
    auto resetEntities = [&] {
        // The list pointers and the ownership flag are cleared together; a stale pointer would be
        // freed a second time along with the document.
        for (xmlEntityPtr e : {ent, xmlGetDocEntity(doc, X("other"))}) {
            xmlFreeNodeList(e->children);
            e->children = e->last = nullptr;
            e->ownsChildren = 0;
        }
    };
    long attempts = SweepAllocationFailures(
        [&] { return xmlStringGetNodeList(doc, X("a&amp;b&#x43;&ent;d&ent;e")); },
        [&](xmlNodePtr list) {
            // Failed: nothing at all; an entity has complete children or none.
            return list == nullptr &&
                   (ent->children == nullptr || describe(ent->children) == "T(in&side)R(other)");
        },
        [&](xmlNodePtr list) {
            xmlFreeNodeList(list);
            resetEntities();
        });
    // Guards against a sweep that passes because no allocation was made to fail.
    EXPECT_GT(attempts, 0);
}

TEST(TreeContent, ReadingContentSurvivesAllocationFailures) {
    DocHolder doc;
    addEntity(doc, "e", "E&amp;F");
    xmlNodePtr root = addRoot(doc, "root");
    xmlAddChild(root, xmlNewDocNode(doc, nullptr, X("a"), X("one&e;two")));
    xmlAddChild(root, xmlNewCDataBlock(doc, X("<cd>"), 4));
    xmlNewProp(root, X("p"), X("v"));
    xmlAttrPtr multi = xmlNewDocProp(doc, X("m"), X("x&e;y"));
    xmlAddChild(root, reinterpret_cast<xmlNodePtr>(multi));
    xmlNodePtr valueList = multi->children;

    struct Case {
        const char *what;
        std::function<xmlChar *()> read;
    };
    std::vector<Case> cases = {
        {"node content", [&] { return xmlNodeGetContent(root); }},
        {"attribute", [&] { return xmlGetProp(root, X("m")); }},
        {"list in line", [&] { return xmlNodeListGetString(doc, valueList, 1); }},
        {"list escaped", [&] { return xmlNodeListGetString(doc, valueList, 0); }},
        {"list raw", [&] { return xmlNodeListGetRawString(doc, valueList, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before any failure. Reading it again after the sweep shows that an aborted
        // expansion leaves no mark on the entities or nodes that would change later reads.
        std::string full = take(c.read());
        long attempts = SweepAllocationFailures(
            c.read, [](xmlChar *r) { return r == nullptr; }, [](xmlChar *r) { xmlFree(r); });
        EXPECT_GT(attempts, 0);
        EXPECT_EQ(take(c.read()), full);
    }
}

TEST(TreeContent, ChangingContentSurvivesAllocationFailures) {
    DocHolder doc;
    xmlNodePtr e = xmlNewDocNode(doc, nullptr, X("e"), X("old"));
    // The setter returns nothing, so the operation reports the state it left. A failed call must
    // leave "old" in place, which means the new list is complete before the old one is given up.
    long attempts = SweepAllocationFailures(
        [&] {
            xmlNodeSetContent(e, X("n&amp;e&w;"));
            return describe(e->children);
        },
        [](const std::string &after) { return after == "T(old)"; },
        [&](const std::string &) {
            // Restoring the old value allocates as well, and it must not be hit by the failure
            // being injected.
            PauseAllocFailures pause;
            xmlNodeSetContent(e, X("old"));
        });
    EXPECT_GT(attempts, 0);

    xmlNodePtr t = xmlNewDocText(doc, X("abc"));
    attempts = SweepAllocationFailures(
        [&] {
            xmlNodeAddContent(t, X("def"));
            return S(t->content);
        },
        [](const std::string &after) { return after == "abc"; },
        [&](const std::string &) {
            PauseAllocFailures pause;
            xmlNodeSetContent(t, X("abc"));
        });
    EXPECT_GT(attempts, 0);
    xmlFreeNode(e);
    xmlFreeNode(t);
}

}  // namespace
