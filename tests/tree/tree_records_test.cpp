// Tests of the storage of parsed node records: records carved in bulk by the
// parser must behave like records allocated one by one. A node taken out of
// a parsed document outlives the document and the parser; attribute values
// stored behind their records can be edited, copied and moved; documents
// parsed in one thread can be freed in another. The leak check that runs
// around every test shows that every block is released in the end.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <orvex/parser.h>
#include <orvex/tree.h>

#include "support/fresh_process.h"
#include "support/leak_check.h"
#include "support/test_allocator.h"
#include "tree_test_util.h"

namespace {

using namespace treetest;

// Enough records to fill many storage chunks.
std::string manyRecords(int count) {
    std::string doc = "<root>";
    for (int i = 0; i < count; i++) {
        doc += "<r id='r" + std::to_string(i) + "' status='value-" + std::to_string(i % 7) +
               "'><name first='somebody' last='else'/>text " + std::to_string(i) + "</r>";
    }
    return doc + "</root>";
}

xmlDocPtr parse(const std::string &text, int options = 0) {
    return xmlReadMemory(text.data(), static_cast<int>(text.size()), "records.xml", nullptr,
                         options);
}

std::string prop(xmlNodePtr node, const char *name) {
    xmlChar *v = xmlGetProp(node, X(name));
    std::string out = v != nullptr ? reinterpret_cast<const char *>(v) : "<none>";
    xmlFree(v);
    return out;
}

std::string serialize(xmlNodePtr node) {
    xmlBufferPtr buf = xmlBufferCreate();
    xmlNodeDump(buf, node->doc, node, 0, 0);
    std::string out = reinterpret_cast<const char *>(xmlBufferContent(buf));
    xmlBufferFree(buf);
    return out;
}

// Every 50th record is moved out of the parsed document (into a document of
// its own, or detached from any document) before the parsed document is
// freed; the moved records keep their names, attribute values and text.
void nodesOutliveTheirDocument(int records) {
    for (bool intoNewDoc : {true, false}) {
        SCOPED_TRACE(intoNewDoc ? "into a new document" : "detached");
        xmlDocPtr doc = parse(manyRecords(records));
        ASSERT_NE(doc, nullptr);
        xmlDocPtr other = xmlNewDoc(X("1.0"));
        xmlNodePtr holder = xmlNewDocNode(other, nullptr, X("kept"), nullptr);
        xmlDocSetRootElement(other, holder);
        std::vector<xmlNodePtr> kept;
        std::vector<std::string> expected;
        int i = 0;
        for (xmlNodePtr r = xmlDocGetRootElement(doc)->children; r != nullptr;) {
            xmlNodePtr next = r->next;
            if (i % 50 == 0) {
                expected.push_back(serialize(r));
                xmlUnlinkNode(r);
                if (intoNewDoc)
                    xmlAddChild(holder, r);
                else
                    xmlSetTreeDoc(r, nullptr);
                kept.push_back(r);
            }
            r = next;
            i++;
        }
        xmlFreeDoc(doc);
        ASSERT_EQ(kept.size(), expected.size());
        for (size_t k = 0; k < kept.size(); k++) {
            EXPECT_EQ(serialize(kept[k]), expected[k]);
            EXPECT_EQ(prop(kept[k], "id"), "r" + std::to_string(k * 50));
        }
        if (!intoNewDoc)
            for (xmlNodePtr n : kept) xmlFreeNode(n);
        xmlFreeDoc(other);
    }
}

TEST(TreeRecords, NodesOutliveTheirParsedDocument) { nodesOutliveTheirDocument(2000); }

// Attribute values of every length around the storage thresholds, edited
// in every way the tree offers, then copied and compared.
TEST(TreeRecords, ParsedAttributeValuesCanBeEdited) {
    std::string doc = "<root>";
    std::vector<std::string> values;
    for (size_t len : {0, 1, 3, 4, 7, 8, 60, 255, 256, 257, 5000}) {
        std::string v;
        for (size_t k = 0; k < len; k++) v += static_cast<char>('a' + k % 26);
        values.push_back(v);
        doc += "<e v='" + v + "'/>";
    }
    doc += "</root>";
    for (int options : {0, int(XML_PARSE_COMPACT), int(XML_PARSE_NODICT)}) {
        SCOPED_TRACE(options);
        std::vector<std::string> want = values;
        xmlDocPtr d = parse(doc, options);
        ASSERT_NE(d, nullptr);
        size_t k = 0;
        for (xmlNodePtr e = xmlDocGetRootElement(d)->children; e != nullptr; e = e->next, k++) {
            ASSERT_LT(k, want.size());
            EXPECT_EQ(prop(e, "v"), want[k]);
            xmlAttrPtr a = e->properties;
            ASSERT_NE(a, nullptr);
            switch (k % 4) {
            case 0:  // grow the value text in place where the tree can
                if (a->children != nullptr) xmlNodeAddContent(a->children, X("+more"));
                else xmlNodeSetContent(reinterpret_cast<xmlNodePtr>(a), X("+more"));
                want[k] += "+more";
                break;
            case 1:  // replace it
                xmlSetProp(e, X("v"), X("replaced"));
                want[k] = "replaced";
                break;
            case 2:  // replace the text node's content
                if (a->children != nullptr) xmlNodeSetContent(a->children, X("set"));
                else xmlNodeSetContent(reinterpret_cast<xmlNodePtr>(a), X("set"));
                want[k] = "set";
                break;
            default:  // remove the attribute altogether
                xmlRemoveProp(a);
                want[k] = "<none>";
                break;
            }
            EXPECT_EQ(prop(e, "v"), want[k]);
        }
        xmlDocPtr copy = xmlCopyDoc(d, 1);
        ASSERT_NE(copy, nullptr);
        k = 0;
        for (xmlNodePtr e = xmlDocGetRootElement(copy)->children; e != nullptr; e = e->next, k++)
            EXPECT_EQ(prop(e, "v"), want[k]);
        xmlFreeDoc(d);
        xmlFreeDoc(copy);
    }
}

// Text that arrives in many pieces (references and non-ASCII split it) is
// extended behind its record while it can be, and moved out when the chunk
// runs out of room or the text grows long. Lengths straddle those limits and
// the texts are many, so some reach the end of a chunk; every text must read
// back whole and stay editable.
TEST(TreeRecords, TextBuiltFromManyPieces) {
    std::string doc = "<root>";
    std::vector<std::string> want;
    const size_t lengths[] = {1, 7, 299, 300, 1023, 1024, 1025, 5000, 16383, 16384, 16385, 40000};
    for (int copy = 0; copy < 40; copy++) {
        for (size_t len : lengths) {
            std::string text, source;
            static const char *const pieces[][2] = {
                {"plain words ", "plain words "}, {"&amp;", "&"}, {"caf\xc3\xa9 ", "caf\xc3\xa9 "}, {"&#x41;", "A"}};
            for (size_t k = 0; text.size() < len; k++) {
                const auto &p = pieces[(k + size_t(copy)) % 4];
                source += p[0];
                text += p[1];
            }
            doc += "<t>" + source + "</t>";
            want.push_back(text);
        }
    }
    doc += "</root>";
    for (int options : {0, int(XML_PARSE_NOENT), int(XML_PARSE_NODICT)}) {
        SCOPED_TRACE(options);
        xmlDocPtr d = parse(doc, options);
        ASSERT_NE(d, nullptr);
        size_t k = 0;
        for (xmlNodePtr t = xmlDocGetRootElement(d)->children; t != nullptr; t = t->next, k++) {
            ASSERT_LT(k, want.size());
            ASSERT_NE(t->children, nullptr);
            EXPECT_EQ(t->children, t->last) << "one text node per element";
            xmlChar *got = xmlNodeGetContent(t);
            EXPECT_EQ(reinterpret_cast<const char *>(got), want[k]) << "text " << k;
            xmlFree(got);
            if (k % 2 == 0) xmlNodeAddContent(t->children, X("+tail"));
            else xmlNodeSetContent(t->children, X("reset"));
        }
        k = 0;
        for (xmlNodePtr t = xmlDocGetRootElement(d)->children; t != nullptr; t = t->next, k++) {
            xmlChar *got = xmlNodeGetContent(t);
            EXPECT_EQ(reinterpret_cast<const char *>(got), k % 2 == 0 ? want[k] + "+tail" : "reset");
            xmlFree(got);
        }
        xmlFreeDoc(d);
    }
}

// Documents parsed in one thread and freed, node by node and whole, in
// another.
void freeInAnotherThread(int records) {
    std::string text = manyRecords(records);
    std::vector<xmlDocPtr> docs;
    for (int i = 0; i < 4; i++) docs.push_back(parse(text));
    for (xmlDocPtr d : docs) ASSERT_NE(d, nullptr);
    std::thread other([&docs, records] {
        for (xmlDocPtr d : docs) {
            // Half the records one by one, then the rest with the document.
            xmlNodePtr r = xmlDocGetRootElement(d)->children;
            for (int i = 0; r != nullptr && i < records / 2; i++) {
                xmlNodePtr next = r->next;
                xmlUnlinkNode(r);
                xmlFreeNode(r);
                r = next;
            }
            xmlFreeDoc(d);
        }
    });
    other.join();
}

TEST(TreeRecords, DocumentsFreedInAnotherThread) { freeInAnotherThread(3000); }

// With the C runtime's allocator a large tree takes its later chunks from
// mappings of their own (with the test hooks every chunk goes through them,
// so the other tests never see this). The same lifetimes must hold there.
TEST(TreeRecords, LargeTreesUnderTheRuntimeAllocator) {
    if (!orvex::test::InFreshProcess({{"ORVEX_TEST_RUNTIME_ALLOCATOR", "1"}})) return;
    orvex::test::SkipLeakCheck();  // nothing goes through the hooks in this process
    ASSERT_FALSE(orvex::test::testAllocatorActive());
    nodesOutliveTheirDocument(12000);
    freeInAnotherThread(12000);
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer a freed record in a chunk is poisoned, so reading
// one after its document is gone is reported like any use after free.
TEST(TreeRecordsDeathTest, UseOfAFreedParsedRecordIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            // The second record keeps the chunk they share alive, so only
            // the poisoning can catch the read of the first.
            xmlDocPtr doc = parse(manyRecords(10));
            xmlNodePtr first = xmlDocGetRootElement(doc)->children;
            xmlNodePtr second = first->next;
            xmlUnlinkNode(second);
            xmlSetTreeDoc(second, nullptr);
            xmlFreeDoc(doc);
            volatile int type = first->type;
            (void)type;
            xmlFreeNode(second);
        },
        "use-after-poison");
}
#endif

}  // namespace
