// Push parsing of one large construct fed in 4 KB chunks: a 10 MB comment
// and a 10 MB attribute value. The resumed scans look only at new bytes,
// so the time per byte must not grow with the size (compare the rates of
// the 1 MB and 10 MB cases).
#include <benchmark/benchmark.h>

#include <string>

#include <orvex/parser.h>
#include <orvex/tree.h>

namespace {

std::string bigComment(size_t n) { return "<r><!--" + std::string(n, 'c') + "--></r>"; }
std::string bigAttribute(size_t n) { return "<r a='" + std::string(n, 'v') + "'/>"; }

void pushInChunks(benchmark::State &state, const std::string &doc) {
    for (auto _ : state) {
        xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, "big.xml");
        xmlCtxtUseOptions(ctxt, XML_PARSE_HUGE);
        for (size_t pos = 0; pos < doc.size(); pos += 4096)
            xmlParseChunk(ctxt, doc.data() + pos, static_cast<int>(std::min<size_t>(4096, doc.size() - pos)), 0);
        xmlParseChunk(ctxt, nullptr, 0, 1);
        if (!ctxt->isWellFormed) state.SkipWithError("not well formed");
        xmlFreeDoc(ctxt->document);
        ctxt->document = nullptr;
        xmlFreeParserCtxt(ctxt);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_PushComment(benchmark::State &state) {
    pushInChunks(state, bigComment(static_cast<size_t>(state.range(0))));
}
void BM_PushAttribute(benchmark::State &state) {
    pushInChunks(state, bigAttribute(static_cast<size_t>(state.range(0))));
}

BENCHMARK(BM_PushComment)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushAttribute)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
