// Eight threads at once parse, validate, serialize and query different
// documents; some change their own output settings on the way. Every
// thread must see its own results and its own settings only. Also runs
// under ThreadSanitizer (the tsan preset).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <orvex/orvex.h>

namespace {

// A valid document with n items, distinct per thread.
std::string documentFor(int thread, int n) {
    std::string doc =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE list [\n"
        "<!ELEMENT list (item+)>\n"
        "<!ELEMENT item (#PCDATA)>\n"
        "<!ATTLIST item id ID #REQUIRED kind (a|b) \"a\">\n"
        "]>\n<list>";
    for (int i = 0; i < n; i++)
        doc += "<item id=\"t" + std::to_string(thread) + "_" + std::to_string(i) + "\">v" +
               std::to_string(i) + "</item>";
    return doc + "</list>";
}

struct Outcome {
    int parsedValid = 0, revalidated = 0, counted = 0, indentedOwnWay = 0, failures = 0;
};

void work(int thread, Outcome &out) {
    // Odd threads indent with a tab; the others keep the default.
    const bool tabs = thread % 2 == 1;
    if (tabs) xmlTreeIndentString = "\t";
    const std::string indent = tabs ? "\t" : "  ";
    for (int round = 0; round < 10; round++) {
        const int n = 5 + thread + round;
        std::string text = documentFor(thread, n);
        xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
        if (ctxt == nullptr) {
            out.failures++;
            continue;
        }
        xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()),
                                          "thread.xml", nullptr,
                                          XML_PARSE_DTDVALID | XML_PARSE_DTDATTR);
        if (doc != nullptr && ctxt->isValid) out.parsedValid++;
        xmlFreeParserCtxt(ctxt);
        if (doc == nullptr) {
            out.failures++;
            continue;
        }

        xmlValidCtxtPtr v = xmlNewValidCtxt();
        if (v != nullptr && xmlValidateDocument(v, doc) == 1) out.revalidated++;
        xmlFreeValidCtxt(v);

        xmlXPathContextPtr xp = xmlXPathNewContext(doc);
        xmlXPathObjectPtr res = xmlXPathEvalExpression(
            reinterpret_cast<const xmlChar *>("count(//item[@kind='a'])"), xp);
        if (res != nullptr && res->type == XML_XPATH_TYPE_NUMBER && res->numberValue == n) out.counted++;
        xmlXPathFreeObject(res);
        xmlXPathFreeContext(xp);

        xmlChar *mem = nullptr;
        int size = 0;
        xmlDocDumpFormatMemory(doc, &mem, &size, 1);
        std::string saved = mem != nullptr ? std::string(reinterpret_cast<char *>(mem), size) : "";
        xmlFree(mem);
        if (saved.find("\n" + indent + "<item id=\"t" + std::to_string(thread) + "_0\"") !=
            std::string::npos)
            out.indentedOwnWay++;
        xmlFreeDoc(doc);
    }
}

TEST(ThreadWorkload, EightThreadsParseValidateSerializeAndQuery) {
    constexpr int kThreads = 8;
    std::vector<Outcome> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) threads.emplace_back(work, t, std::ref(outcomes[t]));
    for (auto &th : threads) th.join();
    for (int t = 0; t < kThreads; t++) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(outcomes[t].failures, 0);
        EXPECT_EQ(outcomes[t].parsedValid, 10);
        EXPECT_EQ(outcomes[t].revalidated, 10);
        EXPECT_EQ(outcomes[t].counted, 10);
        EXPECT_EQ(outcomes[t].indentedOwnWay, 10);
    }
    // The main thread's setting was never touched.
    EXPECT_STREQ(xmlTreeIndentString, "  ");
}

}  // namespace

namespace {

// Parsed records share storage chunks; freeing records of one chunk from
// several threads at once must release the chunk exactly once.
TEST(ThreadWorkload, RecordsOfOneDocumentFreedByManyThreads) {
    std::string text = "<r>";
    for (int i = 0; i < 4000; i++)
        text += "<e a='value " + std::to_string(i) + "' b='x'>text " + std::to_string(i) + "</e>";
    text += "</r>";
    for (int round = 0; round < 3; round++) {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "r.xml",
                                      nullptr, XML_PARSE_NODICT);
        ASSERT_NE(doc, nullptr);
        // Deal the records out in turn, so neighbours in a chunk go to
        // different threads.
        constexpr int kThreads = 4;
        std::vector<std::vector<xmlNodePtr>> shares(kThreads);
        int k = 0;
        for (xmlNodePtr e = xmlDocGetRootElement(doc)->children; e != nullptr;) {
            xmlNodePtr next = e->next;
            xmlUnlinkNode(e);
            shares[k++ % kThreads].push_back(e);
            e = next;
        }
        std::vector<std::thread> threads;
        for (auto &share : shares)
            threads.emplace_back([&share] {
                for (xmlNodePtr n : share) xmlFreeNode(n);
            });
        for (std::thread &t : threads) t.join();
        xmlFreeDoc(doc);
    }
}

}  // namespace
