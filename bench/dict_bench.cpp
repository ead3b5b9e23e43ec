// Interning speed of the dictionary, beside std::unordered_set<std::string_view>
// fed the same names.
//
// DocumentNames: the element and attribute names of a large generated
// document, in document order, as a parser would intern them: a vocabulary of
// common markup names with namespace prefixes plus a long tail of data field
// names, drawn with Zipf-like frequencies (~1M name occurrences, ~2,500
// distinct). "Warm" looks up into a table that already holds every name (the
// steady state of a parse); "Cold" starts from an empty table each time.
//
// DistinctNames/N: N distinct identifier-like names inserted into an empty
// table; time per name must stay flat as N grows to a million.
//
// CraftedNames/N: N distinct names that share their first ten bytes and
// their last byte, the shape that defeats hashes reading only a few bytes.
//
// Table_..._Strong/Fast: the dictionary's intern table on its own, started
// in its strong hash (SipHash-1-3, where a table moves when names collide
// under the fast hash) and in its fast hash, on the same names.
//
// The std set stores views into the generated names (it copies nothing),
// while the dictionary copies each new name into its pools.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <orvex/dict.h>

#include "../src/containers/dict_table.h"

namespace {

const char *const kElementNames[] = {
    "html", "head", "body", "div", "span", "p", "a", "img", "table", "tr", "td", "th", "ul",
    "li", "ol", "section", "article", "header", "footer", "nav", "title", "meta", "link",
    "script", "style", "form", "input", "button", "label", "select", "option", "item",
    "entry", "record", "row", "column", "cell", "value", "name", "description", "id", "type",
    "author", "date", "content", "summary", "category", "price", "quantity", "address",
    "street", "city", "country", "postalCode", "phone", "email", "person", "firstName",
    "lastName", "order", "orderLine", "product", "customer", "invoice", "total", "currency",
    "book", "chapter", "para", "emphasis", "xref", "figure", "caption", "footnote", "glossary",
    "element", "complexType", "sequence", "attribute", "simpleType", "restriction",
    "enumeration", "annotation", "documentation", "import", "include", "schema", "choice",
    "group", "attributeGroup", "extension", "complexContent", "simpleContent", "any",
    "document", "paragraph", "run", "text", "tab", "break", "properties", "style", "font",
    "size", "color", "bold", "italic", "underline", "spacing", "indent", "justification",
    "rect", "circle", "path", "g", "defs", "use", "line", "polyline", "polygon", "ellipse",
    "linearGradient", "stop", "clipPath", "mask", "pattern", "symbol", "marker", "feed",
    "channel", "guid", "pubDate", "creator", "subject", "rights", "language", "identifier",
    "Envelope", "Header", "Body", "Fault", "faultcode", "faultstring", "detail", "message",
    "part", "operation", "portType", "binding", "service", "port", "definitions", "types",
    "mapping", "parameter", "result", "status", "code", "reason", "timestamp", "version",
};

const char *const kAttributeNames[] = {
    "id", "class", "style", "href", "src", "alt", "title", "name", "type", "value", "width",
    "height", "lang", "xml:lang", "xml:space", "xml:base", "xmlns", "xmlns:xs", "xmlns:w",
    "xmlns:svg", "xmlns:xlink", "xlink:href", "xlink:type", "ref", "minOccurs", "maxOccurs",
    "default", "fixed", "use", "base", "targetNamespace", "elementFormDefault", "x", "y",
    "cx", "cy", "r", "rx", "ry", "d", "fill", "stroke", "stroke-width", "transform",
    "viewBox", "opacity", "w:val", "w:type", "w:w", "w:h", "w:rsidR", "w:rsidRPr",
    "currency", "unit", "scale", "format", "encoding", "version", "standalone", "status",
    "created", "modified", "rel", "media", "charset", "content", "colspan", "rowspan",
};

struct NameSet {
    std::vector<std::string> distinct;
    std::vector<std::string_view> occurrences;  // views into `distinct`, document order
};

// The names of a generated document: each element contributes its name and
// those of 0..4 attributes. Frequencies fall off as 1/rank.
const NameSet &documentNames() {
    static const NameSet set = [] {
        NameSet s;
        for (const char *prefix : {"", "xs:", "w:", "svg:", "soap:", "dc:", "atom:"})
            for (const char *e : kElementNames) s.distinct.push_back(std::string(prefix) + e);
        size_t elementCount = s.distinct.size();
        for (int i = 0; i < 600; i++) s.distinct.push_back("field_" + std::to_string(i * 7919 % 100003));
        size_t withTail = s.distinct.size();
        for (const char *a : kAttributeNames) s.distinct.push_back(a);
        size_t attributeCount = s.distinct.size() - withTail;

        std::mt19937_64 rng(20240601);
        auto zipf = [&rng](size_t n) {
            // Inverse-CDF sampling of weights 1/(rank+1) over n ranks.
            double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
            double x = std::exp(u * std::log(double(n) + 1.0)) - 1.0;
            size_t r = size_t(x);
            return r < n ? r : n - 1;
        };
        const size_t kOccurrences = 1 << 20;
        s.occurrences.reserve(kOccurrences + 8);
        while (s.occurrences.size() < kOccurrences) {
            size_t e = zipf(withTail);
            // The tail of field names stands after the markup vocabulary.
            if (e >= elementCount && rng() % 4 != 0) e = zipf(elementCount);
            s.occurrences.push_back(s.distinct[e]);
            for (int a = int(rng() % 5); a > 0; a--)
                s.occurrences.push_back(s.distinct[withTail + zipf(attributeCount)]);
        }
        return s;
    }();
    return set;
}

const xmlChar *bytes(std::string_view v) { return reinterpret_cast<const xmlChar *>(v.data()); }

// Identifier-like names: a few stems with a counter, lengths 6 to 16.
std::vector<std::string> distinctNames(size_t n) {
    static const char *const stems[] = {"item", "node_", "elementName", "x", "attr-", "ns1:value"};
    std::vector<std::string> out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) out.push_back(stems[i % 6] + std::to_string(i));
    return out;
}

// Names equal in their first ten bytes and their last byte.
std::vector<std::string> craftedNames(size_t n) {
    std::vector<std::string> out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) out.push_back("aaaaaaaaaa" + std::to_string(i) + "z");
    return out;
}

void setCounters(benchmark::State &state, size_t perIteration) {
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(perIteration));
    state.counters["per_name"] = benchmark::Counter(
        double(state.iterations()) * double(perIteration),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---------------------------------------------------------------------------

void BM_Dict_DocumentNames_Warm(benchmark::State &state) {
    const NameSet &names = documentNames();
    xmlDict *dict = xmlDictCreate();
    for (std::string_view v : names.occurrences) xmlDictLookup(dict, bytes(v), int(v.size()));
    for (auto _ : state)
        for (std::string_view v : names.occurrences)
            benchmark::DoNotOptimize(xmlDictLookup(dict, bytes(v), int(v.size())));
    setCounters(state, names.occurrences.size());
    state.counters["distinct"] = xmlDictSize(dict);
    xmlDictFree(dict);
}
BENCHMARK(BM_Dict_DocumentNames_Warm);

void BM_StdSet_DocumentNames_Warm(benchmark::State &state) {
    const NameSet &names = documentNames();
    std::unordered_set<std::string_view> set;
    for (std::string_view v : names.occurrences) set.insert(v);
    for (auto _ : state)
        for (std::string_view v : names.occurrences)
            benchmark::DoNotOptimize(set.insert(v).first->data());
    setCounters(state, names.occurrences.size());
}
BENCHMARK(BM_StdSet_DocumentNames_Warm);

void BM_Dict_DocumentNames_Cold(benchmark::State &state) {
    const NameSet &names = documentNames();
    for (auto _ : state) {
        xmlDict *dict = xmlDictCreate();
        for (std::string_view v : names.occurrences)
            benchmark::DoNotOptimize(xmlDictLookup(dict, bytes(v), int(v.size())));
        xmlDictFree(dict);
    }
    setCounters(state, names.occurrences.size());
}
BENCHMARK(BM_Dict_DocumentNames_Cold);

void BM_StdSet_DocumentNames_Cold(benchmark::State &state) {
    const NameSet &names = documentNames();
    for (auto _ : state) {
        std::unordered_set<std::string_view> set;
        for (std::string_view v : names.occurrences)
            benchmark::DoNotOptimize(set.insert(v).first->data());
    }
    setCounters(state, names.occurrences.size());
}
BENCHMARK(BM_StdSet_DocumentNames_Cold);

template <bool Strong>
void BM_Table_DocumentNames_Warm(benchmark::State &state) {
    const NameSet &names = documentNames();
    orvex::dict::InternTable<> table;
    table.init(orvex::dict::HashIdentity{{0x243f6a8885a308d3ULL, 0x13198a2e03707344ULL}, Strong});
    auto intern = [&table](std::string_view v) {
        orvex::dict::PlainText text{bytes(v), v.size()};
        uint32_t h = table.hash(text);
        auto where = table.probe(text, h);
        return where.found() ? where.slot->name : table.add(text, h, where);
    };
    for (std::string_view v : names.occurrences) intern(v);
    for (auto _ : state)
        for (std::string_view v : names.occurrences) benchmark::DoNotOptimize(intern(v));
    setCounters(state, names.occurrences.size());
    table.destroy();
}
BENCHMARK(BM_Table_DocumentNames_Warm<false>)->Name("BM_Table_DocumentNames_Warm_Fast");
BENCHMARK(BM_Table_DocumentNames_Warm<true>)->Name("BM_Table_DocumentNames_Warm_Strong");

// Qualified names looked up by parts, as a namespace-aware parser does.
void BM_Dict_QualifiedNames_Warm(benchmark::State &state) {
    static const char *const locals[] = {"element", "complexType", "sequence", "attribute",
                                         "val", "rsidR", "href", "Envelope"};
    static const char *const prefixes[] = {"xs", "w", "xlink", "soap"};
    xmlDict *dict = xmlDictCreate();
    size_t n = 0;
    for (auto _ : state) {
        for (const char *p : prefixes)
            for (const char *l : locals)
                benchmark::DoNotOptimize(
                    xmlDictQLookup(dict, reinterpret_cast<const xmlChar *>(p),
                                   reinterpret_cast<const xmlChar *>(l)));
        n++;
    }
    state.SetItemsProcessed(int64_t(n) * 32);
    xmlDictFree(dict);
}
BENCHMARK(BM_Dict_QualifiedNames_Warm);

template <std::vector<std::string> (*Make)(size_t)>
void BM_Dict_Insert(benchmark::State &state) {
    std::vector<std::string> names = Make(size_t(state.range(0)));
    for (auto _ : state) {
        xmlDict *dict = xmlDictCreate();
        for (const std::string &s : names)
            benchmark::DoNotOptimize(xmlDictLookup(dict, bytes(s), int(s.size())));
        state.PauseTiming();
        xmlDictFree(dict);
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
    setCounters(state, names.size());
}

template <std::vector<std::string> (*Make)(size_t)>
void BM_StdSet_Insert(benchmark::State &state) {
    std::vector<std::string> names = Make(size_t(state.range(0)));
    for (auto _ : state) {
        auto *set = new std::unordered_set<std::string_view>;
        for (const std::string &s : names) benchmark::DoNotOptimize(set->insert(s).first->data());
        state.PauseTiming();
        delete set;
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
    setCounters(state, names.size());
}

// Lookups of names already present, over a table of N names.
template <std::vector<std::string> (*Make)(size_t)>
void BM_Dict_Lookup(benchmark::State &state) {
    std::vector<std::string> names = Make(size_t(state.range(0)));
    xmlDict *dict = xmlDictCreate();
    for (const std::string &s : names) xmlDictLookup(dict, bytes(s), int(s.size()));
    std::shuffle(names.begin(), names.end(), std::mt19937_64(7));
    for (auto _ : state)
        for (const std::string &s : names)
            benchmark::DoNotOptimize(xmlDictLookup(dict, bytes(s), int(s.size())));
    state.SetComplexityN(state.range(0));
    setCounters(state, names.size());
    xmlDictFree(dict);
}

template <std::vector<std::string> (*Make)(size_t)>
void BM_StdSet_Lookup(benchmark::State &state) {
    std::vector<std::string> names = Make(size_t(state.range(0)));
    std::unordered_set<std::string_view> set;
    for (const std::string &s : names) set.insert(s);
    std::vector<std::string> probes = names;
    std::shuffle(probes.begin(), probes.end(), std::mt19937_64(7));
    for (auto _ : state)
        for (const std::string &s : probes) benchmark::DoNotOptimize(set.insert(s).first->data());
    state.SetComplexityN(state.range(0));
    setCounters(state, names.size());
}

BENCHMARK(BM_Dict_Insert<distinctNames>)->Name("BM_Dict_DistinctNames_Insert")
    ->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSet_Insert<distinctNames>)->Name("BM_StdSet_DistinctNames_Insert")
    ->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dict_Lookup<distinctNames>)->Name("BM_Dict_DistinctNames_Lookup")
    ->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSet_Lookup<distinctNames>)->Name("BM_StdSet_DistinctNames_Lookup")
    ->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dict_Insert<craftedNames>)->Name("BM_Dict_CraftedNames_Insert")
    ->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
