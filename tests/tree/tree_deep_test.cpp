// Tests of freeing and of walks over deep trees. A chain 100,000 elements
// deep is built, read, searched, moved between documents and freed on a
// thread with a small stack, so that any walk whose recursion follows the
// depth of the tree overflows it. Also: freeing strings that the
// dictionary owns and compact text, and documents with every kind of part.

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <functional>
#include <string>

#include "support/alloc_fail.h"
#include "tree_test_util.h"

namespace {

using namespace treetest;

constexpr int kDepth = 100000;

// Runs fn on a thread whose stack is far smaller than a recursive walk of
// kDepth levels needs.
void onSmallStack(const std::function<void()> &fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    auto body = [](void *arg) -> void * {
        (*static_cast<const std::function<void()> *>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body,
                             const_cast<void *>(static_cast<const void *>(&fn))),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

struct DeepResults {
    std::string content;
    size_t contentLength = 0;
    std::string pathStart, pathEnd;
    size_t pathLength = 0;
    bool foundByPrefix = false, foundByName = false, foundXml = false;
    bool movedDoc = false, namesInNewDict = false;
    int reconcile = -2;
    std::string bufferEnd;
};

TEST(TreeDeep, HundredThousandLevels) {
    DeepResults r;
    onSmallStack([&r] {
        xmlDocPtr doc = newDictDoc();
        xmlNodePtr root = addRoot(doc, "root");
        xmlNsPtr ns = xmlNewNs(root, X("urn:deep"), X("p"));
        xmlNodePtr cur = root;
        for (int i = 0; i < kDepth; i++) {
            xmlNodeAddContent(cur, X("x"));
            cur = xmlNewChild(cur, ns, X("level"), nullptr);
            if (i % 1000 == 0) xmlNewNsProp(cur, ns, X("n"), X("v"));
        }
        xmlNodePtr bottom = cur;
        xmlNodeAddContent(bottom, X("deep"));

        xmlChar *content = xmlNodeGetContent(root);
        r.content = S(content);
        r.contentLength = r.content.size();
        xmlFree(content);
        xmlBufferPtr buf = xmlBufferCreate();
        if (xmlNodeBufGetContent(buf, root) == 0 && buf->length >= 6)
            r.bufferEnd = std::string(reinterpret_cast<const char *>(buf->content) + buf->length - 6);
        xmlBufferFree(buf);

        xmlChar *path = xmlGetNodePath(bottom->children);
        std::string p = S(path);
        xmlFree(path);
        r.pathLength = p.size();
        r.pathStart = p.substr(0, 20);
        r.pathEnd = p.substr(p.size() - 14);

        r.foundByPrefix = xmlSearchNs(doc, bottom, X("p")) == ns;
        r.foundByName = xmlSearchNsByHref(doc, bottom, X("urn:deep")) == ns;
        r.foundXml = xmlSearchNs(doc, bottom, X("xml")) != nullptr;

        // Into another document with another dictionary, the source freed first.
        xmlDocPtr other = newDictDoc();
        xmlDocSetRootElement(other, root);
        xmlFreeDoc(doc);
        r.movedDoc = bottom->doc == other && bottom->children->doc == other;
        r.namesInNewDict = xmlDictOwns(other->dict, bottom->name) == 1;
        r.reconcile = xmlReconciliateNs(other, root);
        xmlFreeDoc(other);
    });
    EXPECT_EQ(r.contentLength, static_cast<size_t>(kDepth) + 4);
    EXPECT_EQ(r.content.substr(0, 3), "xxx");
    EXPECT_EQ(r.content.substr(r.content.size() - 5), "xdeep");
    EXPECT_EQ(r.bufferEnd, "xxdeep");
    EXPECT_EQ(r.pathStart, "/root/p:level/p:leve");
    EXPECT_EQ(r.pathEnd, "p:level/text()");
    EXPECT_EQ(r.pathLength, static_cast<size_t>(5 + kDepth * 8 + 7));
    EXPECT_TRUE(r.foundByPrefix);
    EXPECT_TRUE(r.foundByName);
    EXPECT_TRUE(r.foundXml);
    EXPECT_TRUE(r.movedDoc);
    EXPECT_TRUE(r.namesInNewDict);
    EXPECT_EQ(r.reconcile, 0);
}

// Elements nested through attribute values: the walks go through
// attributes as well as children.
TEST(TreeDeep, NestingThroughAttributes) {
    bool moved = false;
    onSmallStack([&moved] {
        xmlDocPtr doc = xmlNewDoc(nullptr);
        xmlNodePtr top = xmlNewDocNode(doc, nullptr, X("top"), nullptr);
        xmlNodePtr cur = top;
        for (int i = 0; i < kDepth / 2; i++) {
            xmlAttrPtr a = xmlNewProp(cur, X("a"), nullptr);
            xmlNodePtr e = xmlNewDocNode(doc, nullptr, X("e"), X("t"));
            xmlAddChild(reinterpret_cast<xmlNodePtr>(a), e);
            cur = e;
        }
        xmlDocPtr other = xmlNewDoc(nullptr);
        xmlSetTreeDoc(top, other);
        moved = cur->doc == other && cur->children->doc == other;
        xmlFreeNode(top);
        xmlFreeDoc(doc);
        xmlFreeDoc(other);
    });
    EXPECT_TRUE(moved);
}

TEST(TreeDeep, LongSiblingListsAndWideTrees) {
    onSmallStack([] {
        xmlDocPtr doc = xmlNewDoc(nullptr);
        xmlNodePtr root = addRoot(doc, "root");
        for (int i = 0; i < kDepth; i++) {
            xmlNodePtr c = xmlNewChild(root, nullptr, X("c"), nullptr);
            if (i % 3 == 0) xmlNewChild(c, nullptr, X("g"), X("t"));
        }
        xmlFreeDoc(doc);
    });
}

// Every level has attributes, text and a following sibling, so the free
// walk has chains pending at every level: 3000 deep, more than it keeps
// without allocating. With every allocation failing it must splice them
// instead; the leak check sees anything left behind, and the sanitizer
// build any record freed twice.
TEST(TreeFree, DeepTreeWithPendingChainsAtEveryLevel) {
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "allocations failing" : "allocations succeeding");
        xmlDocPtr doc = newDictDoc();
        xmlNodePtr cur = addRoot(doc, "root");
        for (int i = 0; i < 3000; i++) {
            xmlNewProp(cur, X("a"), X("1"));
            xmlNewProp(cur, X("b"), X("two"));
            xmlNodeAddContent(cur, X("text"));
            xmlNodePtr down = xmlNewChild(cur, nullptr, X("down"), nullptr);
            xmlNewChild(cur, nullptr, X("after"), X("sibling text"));
            xmlAddChild(cur, xmlNewDocComment(doc, X("c")));
            cur = down;
        }
        if (failing) {
            orvex::test::FailAllocation fail(1, orvex::test::FailMode::FromThenOn);
            xmlFreeDoc(doc);
            EXPECT_GT(fail.injected(), 0);
        } else {
            xmlFreeDoc(doc);
        }
    }
}

// Names and text that the document's dictionary owns, and text kept in the
// node itself, are never freed one by one (the sanitizer build checks the
// frees); the dictionary outlives the document while another holder keeps
// a reference.
TEST(TreeFree, DictionaryOwnedAndCompactStrings) {
    xmlDocPtr doc = newDictDoc();
    xmlDictPtr dict = doc->dict;
    xmlDictReference(dict);
    xmlNodePtr root = addRoot(doc, "root");
    xmlNewProp(root, X("attr"), X("v"));
    xmlAddChild(root, xmlNewDocPI(doc, X("pi"), X("c")));
    xmlNodePtr t = xmlNewDocText(doc, nullptr);
    t->content = const_cast<xmlChar *>(xmlDictLookup(dict, X("interned text"), -1));
    xmlAddChild(root, t);
    xmlNodePtr compact = xmlNewDocText(doc, nullptr);
    compact->content = reinterpret_cast<xmlChar *>(&compact->properties);
    std::strcpy(reinterpret_cast<char *>(compact->content), "tiny");
    xmlAddChild(root, xmlNewDocComment(doc, X("between")));
    xmlAddChild(root, compact);
    xmlNodePtr ref = xmlNewReference(doc, X("r"));
    xmlAddChild(root, ref);
    doc->encoding = xmlDictLookup(dict, X("UTF-8"), -1);
    doc->url = xmlStrdup(X("file:///x.xml"));
    const xmlChar *name = root->name;

    xmlFreeDoc(doc);
    EXPECT_EQ(S(name), "root");  // still the dictionary's
    EXPECT_EQ(xmlDictLookup(dict, X("root"), -1), name);
    xmlDictFree(dict);
}

TEST(TreeFree, DocumentWithEveryPart) {
    xmlDocPtr doc = newDictDoc();
    xmlNodePtr root = addRoot(doc, "root");
    xmlCreateIntSubset(doc, X("root"), X("pub"), X("sys"));
    xmlNewDtd(doc, X("root"), nullptr, X("ext.dtd"));
    addEntity(doc, "ent", "e&amp;v");
    addEntity(doc, "extent", "x", XML_INTERNAL_GENERAL_ENTITY, true);
    addAttrDecl(doc, "root", "d", nullptr, "def");
    xmlAddChild(reinterpret_cast<xmlNodePtr>(doc->intSubset), xmlNewDocComment(doc, X("in dtd")));
    xmlNodePtr pi = xmlNewDocPI(doc, X("top"), nullptr);
    xmlAddPrevSibling(root, pi);
    xmlNsPtr ns = xmlNewNs(root, X("urn:n"), X("n"));
    xmlNewNsProp(root, ns, X("a"), X("v&ent;"));
    xmlNodeSetContent(root, X("text&ent;&extent;"));
    xmlSearchNs(doc, root, X("xml"));  // a saved namespace
    xmlNodePtr frag = xmlNewDocFragment(doc);
    xmlAddChild(frag, xmlNewDocNode(doc, nullptr, X("f"), X("x")));
    xmlAddChild(root, frag);
    xmlNodePtr xi = xmlNewDocNode(doc, nullptr, X("xi"), nullptr);
    xi->type = XML_XINCLUDE_START_NODE;
    xmlAddChild(root, xi);
    EXPECT_EQ(take(xmlNodeGetContent(root)), "texte&vxx");
    xmlFreeDoc(doc);

    // Lists of attributes and namespaces, NULL everywhere.
    xmlFreeDoc(nullptr);
    xmlFreeDtd(nullptr);
    xmlFreeNode(nullptr);
    xmlFreeNodeList(nullptr);
    xmlFreeProp(nullptr);
    xmlFreePropList(nullptr);
    xmlFreeNs(nullptr);
    xmlFreeNsList(nullptr);
}

TEST(TreeFree, FreeNodeDispatchesByKind) {
    DocHolder doc;
    xmlNodePtr e = xmlNewDocNode(doc, nullptr, X("e"), X("a&b;c"));
    xmlNewProp(e, X("p"), X("v"));
    xmlNewNs(e, X("urn:x"), X("x"));
    xmlNodePtr sibling = xmlNewDocNode(doc, nullptr, X("s"), nullptr);
    xmlAddSibling(e, sibling);
    // Only e goes; its sibling stays.
    xmlUnlinkNode(e);
    xmlFreeNode(e);
    EXPECT_EQ(S(sibling->name), "s");
    xmlFreeNode(sibling);

    xmlFreeNode(reinterpret_cast<xmlNodePtr>(xmlNewNs(nullptr, X("urn:y"), X("y"))));
    xmlFreeNode(reinterpret_cast<xmlNodePtr>(xmlNewDocProp(doc, X("a"), X("v"))));
    xmlDtdPtr dtd = xmlNewDtd(nullptr, X("d"), nullptr, nullptr);
    xmlFreeNode(reinterpret_cast<xmlNodePtr>(dtd));
    // An entity that is in no table.
    xmlEntityPtr ent = addEntity(doc, "loose", "c");
    xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(ent));
    xmlFreeNodeList(xmlStringGetNodeList(doc, X("&loose;")));  // no longer found
    xmlFreeNode(reinterpret_cast<xmlNodePtr>(ent));

    // A list mixing kinds.
    xmlNodePtr list = xmlStringGetNodeList(doc, X("a&r;b"));
    xmlAddSibling(list, xmlNewDocNode(doc, nullptr, X("x"), X("deep")));
    xmlAddSibling(list, xmlNewDocComment(doc, X("c")));
    xmlFreeNodeList(list);
}

}  // namespace
