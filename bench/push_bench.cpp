// Push parsing against pull parsing.
//
// BM_PushComment / BM_PushAttribute: one large construct fed in 4 KB
// chunks, a 10 MB comment and a 10 MB attribute value. The resumed scans
// look only at new bytes, so the time per byte must not grow with the size
// (compare the rates of the 1 MB and 10 MB cases).
//
// BM_PullTree / BM_PushTree: a mixed 4 MB document (records with
// attributes, paragraphs with references, comments, namespaced elements)
// built into a tree by xmlReadMemory and by the push parser in chunks of
// 64 KB down to 64 bytes. The push rate at 64 KB should be within a few
// percent of the pull rate, and fall only slowly with the chunk size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include <orvex/parser.h>
#include <orvex/tree.h>

namespace {

std::string bigComment(size_t n) { return "<r><!--" + std::string(n, 'c') + "--></r>"; }
std::string bigAttribute(size_t n) { return "<r a='" + std::string(n, 'v') + "'/>"; }

std::string mixedDocument(size_t size) {
    std::string doc = "<?xml version='1.0'?>\n<root xmlns:p='urn:p'>\n";
    for (unsigned i = 0; doc.size() < size; i++) {
        std::string n = std::to_string(i);
        doc += "<rec id='" + n + "' kind=\"k" + std::to_string(i % 7) + "\"><name>item " + n +
               "</name><p:v p:unit='m'>" + std::to_string(i * 37 % 1000) + "</p:v></rec>\n";
        if (i % 8 == 0)
            doc += "<para>Some running text with a <em>word</em> in it, an &amp; and a "
                   "character reference &#233; that goes on for a line or so.</para>\n";
        if (i % 64 == 0) doc += "<!-- group " + n + " -->\n";
    }
    doc += "</root>\n";
    return doc;
}

const std::string &mixed() {
    static const std::string doc = mixedDocument(4 << 20);
    return doc;
}

xmlParserCtxtPtr pushInChunks(const std::string &doc, size_t chunk, int options) {
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, "doc.xml");
    if (ctxt == nullptr) return nullptr;
    if (options != 0) xmlCtxtUseOptions(ctxt, options);
    for (size_t pos = 0; pos < doc.size(); pos += chunk)
        xmlParseChunk(ctxt, doc.data() + pos,
                      static_cast<int>(std::min(chunk, doc.size() - pos)), 0);
    xmlParseChunk(ctxt, nullptr, 0, 1);
    return ctxt;
}

void pushAndFree(benchmark::State &state, const std::string &doc, size_t chunk, int options) {
    for (auto _ : state) {
        xmlParserCtxtPtr ctxt = pushInChunks(doc, chunk, options);
        if (ctxt == nullptr || !ctxt->isWellFormed) state.SkipWithError("not well formed");
        if (ctxt == nullptr) break;
        xmlFreeDoc(ctxt->document);
        ctxt->document = nullptr;
        xmlFreeParserCtxt(ctxt);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_PushComment(benchmark::State &state) {
    pushAndFree(state, bigComment(static_cast<size_t>(state.range(0))), 4096, XML_PARSE_HUGE);
}
void BM_PushAttribute(benchmark::State &state) {
    pushAndFree(state, bigAttribute(static_cast<size_t>(state.range(0))), 4096, XML_PARSE_HUGE);
}

void BM_PullTree(benchmark::State &state) {
    const std::string &doc = mixed();
    for (auto _ : state) {
        xmlDocPtr tree = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "doc.xml",
                                       nullptr, 0);
        if (tree == nullptr) {
            state.SkipWithError("not well formed");
            break;
        }
        xmlFreeDoc(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
void BM_PushTree(benchmark::State &state) {
    pushAndFree(state, mixed(), static_cast<size_t>(state.range(0)), 0);
}

BENCHMARK(BM_PushComment)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushAttribute)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PullTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushTree)->Arg(64 << 10)->Arg(4 << 10)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
