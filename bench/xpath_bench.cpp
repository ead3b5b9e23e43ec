// Typical XPath queries on a generated document of about 100,000 elements:
// 12,500 <item id="iN"> elements, each with <p>, <price>, <a>, two <b> and
// a <note> holding text. Each query is compiled once and evaluated per
// iteration; the document is built once with the tree interface.
#include <benchmark/benchmark.h>

#include <string>

#include <orvex/tree.h>
#include <orvex/xpath.h>
#include <orvex/xpathInternals.h>

namespace {

const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

struct Corpus {
    xmlDocPtr doc;
    Corpus() {
        doc = xmlNewDoc(X("1.0"));
        xmlNodePtr root = xmlNewDocNode(doc, nullptr, X("root"), nullptr);
        xmlDocSetRootElement(doc, root);
        for (int i = 0; i < 12500; i++) {
            xmlNodePtr item = xmlNewChild(root, nullptr, X("item"), nullptr);
            xmlNewProp(item, X("id"), X(("i" + std::to_string(i)).c_str()));
            xmlNewChild(item, nullptr, X("p"), X("paragraph"));
            xmlNewChild(item, nullptr, X("price"), X(std::to_string(i % 97).c_str()));
            xmlNewChild(item, nullptr, X("a"), nullptr);
            xmlNewChild(item, nullptr, X("b"), X("first"));
            xmlNewChild(item, nullptr, X("b"), X("second"));
            xmlNewChild(item, nullptr, X("note"), X("some text"));
        }
    }
    ~Corpus() { xmlFreeDoc(doc); }
};

Corpus &corpus() {
    static Corpus c;
    return c;
}

void runQuery(benchmark::State &state, const char *expr) {
    xmlXPathContextPtr ctxt = xmlXPathNewContext(corpus().doc);
    xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctxt, X(expr));
    for (auto _ : state) {
        xmlXPathObjectPtr r = xmlXPathCompiledEval(comp, ctxt);
        benchmark::DoNotOptimize(r);
        xmlXPathFreeObject(r);
    }
    xmlXPathFreeCompExpr(comp);
    xmlXPathFreeContext(ctxt);
}

void ItemById(benchmark::State &s) { runQuery(s, "//item[@id='i6250']"); }
void CountParagraphs(benchmark::State &s) { runQuery(s, "count(//p)"); }
void FollowingSibling(benchmark::State &s) { runQuery(s, "//a/following-sibling::b[1]"); }
void SumPrices(benchmark::State &s) { runQuery(s, "sum(//price)"); }
void AllElementsSorted(benchmark::State &s) { runQuery(s, "//* | //@*"); }
// Fused walk with a quick predicate over every element.
void AttributeOnAnyElement(benchmark::State &s) { runQuery(s, "count(//*[@id='i6250'])"); }
// A chain: the attribute step applied during the walk, no sort needed.
void AttributeOfEach(benchmark::State &s) { runQuery(s, "//item/@id"); }
// Positional predicate: the general path, positions per parent.
void SecondChildPerParent(benchmark::State &s) { runQuery(s, "//b[2]"); }

BENCHMARK(ItemById)->Unit(benchmark::kMillisecond);
BENCHMARK(CountParagraphs)->Unit(benchmark::kMillisecond);
BENCHMARK(FollowingSibling)->Unit(benchmark::kMillisecond);
BENCHMARK(SumPrices)->Unit(benchmark::kMillisecond);
BENCHMARK(AllElementsSorted)->Unit(benchmark::kMillisecond);
BENCHMARK(AttributeOnAnyElement)->Unit(benchmark::kMillisecond);
BENCHMARK(AttributeOfEach)->Unit(benchmark::kMillisecond);
BENCHMARK(SecondChildPerParent)->Unit(benchmark::kMillisecond);

}  // namespace
