// Fragments: balanced chunks, content parsed in the context of a node, and
// external parsed entities.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <orvex/entities.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/xmlIO.h>

#include "parser/entry_test_util.h"
#include "support/alloc_fail.h"

using entrytest::dump;
using entrytest::dumpDoc;
using entrytest::ErrorCodes;
using entrytest::TempFile;

namespace {

// Feeds pieces of markup to the fragment parsers and compares the return code and a text dump of
// the node list with fixed expectations. The table tests read a new context document for a case,
// dump it, parse the fragment, then dump it again to prove that parsing left it alone. The
// returned list is separate from that document, so the tests free it themselves while DocGuard
// still holds the document. Later tests cover argument limits, external files and failing
// allocations.
const xmlChar *u(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// Frees the document at scope exit, including the early return of a failed ASSERT. It has one
// owner only: a copy would free the same document twice.
struct DocGuard {
    xmlDocPtr doc;
    ~DocGuard() { xmlFreeDoc(doc); }
};

TEST(EntryFragments, BalancedChunks) {
    // ret is 0 or a parser error code. list is the dumped form: text in quotes, elements closed by
    // </>, a namespace URI in braces, and an empty string for no nodes.
    struct Case {
        const char *chunk;
        int recover;
        int ret;
        const char *list;
    };
    // Recovery changes the nodes but not the code: <a>open gives 85 both times, with no list at
    // recover 0 and the partial element at 1. In the second row &amp; and &#x41; join into the one
    // text "&A", while &e; stays a reference node.
    const Case cases[] = {
        {"text<a x='1'>in</a><!--c--><?p d?>", 0, 0, "\"text\"<a x=\"1\">\"in\"</><!--c--><?p d?>"},
        {"&amp;&#x41;&e;", 0, 0, "\"&A\"&e;"},
        {"<a>open", 0, 85, ""},
        {"<a>open", 1, 85, "<a>\"open\"</>"},
        {"a</b>", 0, 85, ""},
        {"<a/><", 0, 68, ""},
        {"<p:x xmlns:p='urn:p'/>", 0, 0, "<p:x{urn:p}></>"},
    };
    // Declares e, so the chunk that uses &e; can refer to an entity of the context document.
    const char base[] = "<!DOCTYPE r [<!ENTITY e 'ent'>]><r>keep</r>";
    for (const Case &c : cases) {
        ErrorCodes quiet;
        DocGuard doc{xmlReadDoc(u(base), nullptr, nullptr, 0)};
        ASSERT_NE(doc.doc, nullptr);
        std::string before = dumpDoc(doc.doc);
        xmlNodePtr list = nullptr;
        int ret = xmlParseBalancedChunkMemoryRecover(doc.doc, nullptr, nullptr, 0, u(c.chunk),
                                                     &list, c.recover);
        EXPECT_EQ(ret, c.ret) << c.chunk;
        EXPECT_EQ(dump(list), c.list) << c.chunk;
        // Top-level nodes must come out detached, with no parent left from the parse, yet belong
        // to the caller's document.
        for (xmlNodePtr n = list; n != nullptr; n = n->next) {
            EXPECT_EQ(n->parent, nullptr);
            EXPECT_EQ(n->doc, doc.doc);
        }
        EXPECT_EQ(dumpDoc(doc.doc), before) << "the document is left as it was";
        xmlFreeNodeList(list);
    }
}

TEST(EntryFragments, BalancedChunkLimitsAndArguments) {
    // A junk pointer that is never followed. Starting from null, the check below could not tell
    // whether the refused call cleared the list.
    xmlNodePtr list = reinterpret_cast<xmlNodePtr>(1);
    // The third number is the nesting depth: 40 is still accepted, 41 is refused with 89 although
    // the chunk is fine.
    EXPECT_EQ(xmlParseBalancedChunkMemory(nullptr, nullptr, nullptr, 41, u("<a/>"), &list), 89);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(xmlParseBalancedChunkMemory(nullptr, nullptr, nullptr, 40, u("<a/>"), &list), 0);
    EXPECT_EQ(dump(list), "<a></>");
    xmlFreeNodeList(list);
    EXPECT_EQ(xmlParseBalancedChunkMemory(nullptr, nullptr, nullptr, 0, u(""), &list), -1);
    EXPECT_EQ(xmlParseBalancedChunkMemory(nullptr, nullptr, nullptr, 0, nullptr, &list), -1);
    // Without a list the chunk is only checked.
    EXPECT_EQ(xmlParseBalancedChunkMemory(nullptr, nullptr, nullptr, 0, u("<a>x</a>"), nullptr), 0);
}

struct Events {
    std::string trace;
};

void onStart(void *ctx, const xmlChar *name, const xmlChar **) {
    static_cast<Events *>(ctx)->trace += "<" + entrytest::str(name) + ">";
}
// The text comes with a length, so exactly len bytes are taken. Appending makes the trace the same
// however the text is split.
void onChars(void *ctx, const xmlChar *ch, int len) {
    static_cast<Events *>(ctx)->trace += std::string(reinterpret_cast<const char *>(ch), len);
}

TEST(EntryFragments, BalancedChunkThroughCallerTable) {
    xmlSAXHandler sax;
    // Callbacks left null are skipped. No end-element callback is set, which is why the trace is
    // a<b>c without a closing tag.
    std::memset(&sax, 0, sizeof(sax));
    sax.startElement = onStart;
    sax.characters = onChars;
    Events ev;
    xmlNodePtr list = nullptr;
    EXPECT_EQ(xmlParseBalancedChunkMemory(nullptr, &sax, &ev, 0, u("a<b>c</b>"), &list), 0);
    EXPECT_EQ(ev.trace, "a<b>c");
    EXPECT_EQ(list, nullptr) << "no tree is built by the caller's table";
}

TEST(EntryFragments, InNodeContext) {
    const char base[] =
        "<r xmlns:p='urn:p' xmlns='urn:d'><a>first<!--x--></a>tail</r>";
    struct Case {
        const char *data;
        int ret;
        const char *list;
    };
    // Unprefixed names take the default namespace of r, so y lands in urn:d. An undeclared prefix
    // such as q still returns 0 and stays part of the name. </a> cannot close the context element
    // and fails with 85.
    const Case cases[] = {
        {"<p:x/>", 0, "<p:x{urn:p}></>"},
        {"<y p:at='v'/>", 0, "<y{urn:d} at=\"v\"></>"},
        {"text<b/>", 0, "\"text\"<b{urn:d}></>"},
        {"<b>", 85, ""},
        {"</a>", 85, ""},
        {"<q:x/>", 0, "<q:x></>"},
    };
    for (const Case &c : cases) {
        ErrorCodes quiet;
        DocGuard doc{xmlReadDoc(u(base), nullptr, nullptr, 0)};
        ASSERT_NE(doc.doc, nullptr);
        std::string before = dumpDoc(doc.doc);
        xmlNodePtr a = doc.doc->children->children;
        ASSERT_NE(a, nullptr);
        // A text node stands for its parent element.
        xmlNodePtr text = a->children;
        ASSERT_EQ(text->type, XML_TEXT_NODE);
        xmlNodePtr list = nullptr;
        int ret = xmlParseInNodeContext(text, c.data, static_cast<int>(std::strlen(c.data)), 0,
                                        &list);
        EXPECT_EQ(ret, c.ret) << c.data;
        EXPECT_EQ(dump(list), c.list) << c.data;
        for (xmlNodePtr n = list; n != nullptr; n = n->next) EXPECT_EQ(n->parent, nullptr);
        EXPECT_EQ(dumpDoc(doc.doc), before) << "the element's children are unchanged";
        // The comment is the last child of a in the base document, so nodes wrongly appended there
        // would show up here.
        EXPECT_EQ(a->last->type, XML_COMMENT_NODE);
        xmlFreeNodeList(list);
    }
}

TEST(EntryFragments, InNodeContextArguments) {
    DocGuard doc{xmlReadDoc(u("<r/>"), nullptr, nullptr, 0)};
    xmlNodePtr list = nullptr;
    // Bad arguments give 1. A null list is refused here, unlike in the balanced chunk call, which
    // then only checks.
    EXPECT_EQ(xmlParseInNodeContext(nullptr, "<a/>", 4, 0, &list), 1);
    EXPECT_EQ(xmlParseInNodeContext(doc.doc->children, "<a/>", -1, 0, &list), 1);
    EXPECT_EQ(xmlParseInNodeContext(doc.doc->children, "<a/>", 4, 0, nullptr), 1);
    // A comment without a parent offers no element to parse in. It is linked nowhere, so it must
    // be freed by hand.
    xmlNodePtr orphan = xmlNewDocComment(doc.doc, u("alone"));
    EXPECT_EQ(xmlParseInNodeContext(orphan, "<a/>", 4, 0, &list), 1);
    xmlFreeNode(orphan);
    // At the document itself, the nodes come out at top level.
    EXPECT_EQ(xmlParseInNodeContext(reinterpret_cast<xmlNodePtr>(doc.doc), "<!--top-->", 10, 0,
                                    &list),
              0);
    EXPECT_EQ(dump(list), "<!--top-->");
    xmlFreeNodeList(list);
    EXPECT_EQ(dumpDoc(doc.doc), "<r></>");
}

TEST(EntryFragments, ExternalEntities) {
    // An element followed by text is not a whole document but is valid entity content, and it may
    // begin with a text declaration.
    TempFile ok("<?xml version='1.0' encoding='UTF-8'?><e>x</e>y");
    TempFile v11("<?xml version='1.1' encoding='UTF-8'?><e/>");
    TempFile broken("<e>");
    DocGuard doc{xmlReadDoc(u("<r/>"), nullptr, nullptr, 0)};
    xmlNodePtr list = nullptr;
    EXPECT_EQ(xmlParseExternalEntity(doc.doc, nullptr, nullptr, 0, u(ok.path()), nullptr, &list), 0);
    EXPECT_EQ(dump(list), "<e>\"x\"</>\"y\"");
    xmlFreeNodeList(list);
    ErrorCodes errors;
    EXPECT_EQ(xmlParseExternalEntity(doc.doc, nullptr, nullptr, 0, u(broken.path()), nullptr,
                                     &list),
              85);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(xmlParseExternalEntity(doc.doc, nullptr, nullptr, 41, u(ok.path()), nullptr, &list),
              89);
    EXPECT_EQ(xmlParseExternalEntity(nullptr, nullptr, nullptr, 0, u(ok.path()), nullptr, &list),
              -1);
    EXPECT_EQ(xmlParseExternalEntity(doc.doc, nullptr, nullptr, 0, u("/nonexistent/e.xml"),
                                     nullptr, &list),
              27);

    // Through a calling context: depth and version checks.
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    // The document is only lent to the context. The version string is a fresh copy for the context
    // to own, and 1.0 is what makes the 1.1 entity fail with 109.
    ctxt->document = doc.doc;
    ctxt->xmlVersion = xmlStrdup(u("1.0"));
    EXPECT_EQ(xmlParseCtxtExternalEntity(ctxt, u(ok.path()), nullptr, &list), 0);
    EXPECT_EQ(dump(list), "<e>\"x\"</>\"y\"");
    xmlFreeNodeList(list);
    EXPECT_GT(ctxt->entityBytes, 0ul);
    EXPECT_EQ(xmlParseCtxtExternalEntity(ctxt, u(v11.path()), nullptr, &list), 109);
    EXPECT_TRUE(errors.has(109));
    // Here the depth is read from the context instead of an argument, with the same result for 41.
    ctxt->entityDepth = 41;
    EXPECT_EQ(xmlParseCtxtExternalEntity(ctxt, u(ok.path()), nullptr, &list), 89);
    // Takes the lent document back before the context goes, leaving the guard as its only holder.
    ctxt->document = nullptr;
    xmlFreeParserCtxt(ctxt);
}

TEST(EntryFragments, AllocationFailures) {
    DocGuard doc{xmlReadDoc(u("<r xmlns:p='urn:p'><a/></r>"), nullptr, nullptr, 0)};
    // The document's record of the xml namespace is made by the first
    // chunk and kept: made here, outside the sweep.
    EXPECT_EQ(xmlParseBalancedChunkMemory(doc.doc, nullptr, nullptr, 0, u("<x/>"), nullptr), 0);
    // The three functions run the parse, judge its result and clean up. A nonzero code must come
    // with a null list and zero with nodes, so a failed allocation can neither pass as success nor
    // hand out half a list.
    EXPECT_GT(orvex::test::SweepAllocationFailures(
        [&] {
            xmlNodePtr list = nullptr;
            int ret = xmlParseBalancedChunkMemory(doc.doc, nullptr, nullptr, 0,
                                                  u("t<b x='1'>u</b><!--c-->"), &list);
            return std::make_pair(ret, list);
        },
        [](std::pair<int, xmlNodePtr> r) { return r.first != 0 ? r.second == nullptr : r.second != nullptr; },
        [](std::pair<int, xmlNodePtr> r) { xmlFreeNodeList(r.second); }),
              5);
    // The context is a, and p is declared on its parent r, so the lookup has to climb. The 12 is
    // the length of <p:b>u</p:b>.
    EXPECT_GT(orvex::test::SweepAllocationFailures(
        [&] {
            xmlNodePtr list = nullptr;
            int ret = xmlParseInNodeContext(doc.doc->children->children, "<p:b>u</p:b>", 12, 0,
                                            &list);
            return std::make_pair(ret, list);
        },
        [](std::pair<int, xmlNodePtr> r) { return r.first != 0 ? r.second == nullptr : r.second != nullptr; },
        [](std::pair<int, xmlNodePtr> r) { xmlFreeNodeList(r.second); }),
              5);
    EXPECT_EQ(dumpDoc(doc.doc), "<r><a></></>");
}

}  // namespace
