// The parser's and serializer's hot paths, each driven through the public
// interface on small in-memory inputs built here:
//
//   Parse_AttributeValues/<kind>  documents of 2,000 elements with six
//       attributes each; "plain" values need no work, "normalised" ones hold
//       tabs, newlines and references that the parser must rewrite.
//   Parse_CharacterData/<kind>    one element around 1 MB of text: ASCII,
//       multi-byte UTF-8, text broken by references, and CDATA.
//   Parse_SaxCharacterData        the same ASCII text through SAX2 with no
//       tree, to separate scanning from building.
//   Utf8_Check/<kind>, Utf8_GetChar/<kind>  validation of 1 MB of UTF-8
//       (ASCII or mixed), whole or one character at a time.
//   Escape_Entities/<kind>        xmlEncodeEntitiesReentrant over 1 MB of
//       text with few or many characters to escape.
//   Serialize_Document            xmlDocDumpMemory of the attribute document.
//
// Throughput is reported as bytes per second of input (SetBytesProcessed).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <orvex/SAX2.h>
#include <orvex/entities.h>
#include <orvex/parser.h>
#include <orvex/tree.h>
#include <orvex/xmlmemory.h>
#include <orvex/xmlstring.h>

namespace {

const xmlChar *bytes(const std::string &s) { return reinterpret_cast<const xmlChar *>(s.c_str()); }

std::string attributeDocument(bool normalised) {
    std::string d = "<root>";
    for (int i = 0; i < 2000; i++) {
        d += "<e id=\"i" + std::to_string(i) + "\"";
        if (normalised)
            d += " a=\"x\ty\nz\" b=\"one &amp; two\" c=\"&#65;&#x42;C\" d=\"  spaced\r\n  out  \""
                 " f=\"&lt;tag&gt;\"/>";
        else
            d += " a=\"alpha\" b=\"beta gamma\" c=\"12345\" d=\"http://example.org/x\" f=\"true\"/>";
    }
    return d + "</root>";
}

std::string textDocument(const std::string &unit, bool cdata) {
    std::string body;
    while (body.size() < (1u << 20)) body += unit;
    if (cdata) return "<t><![CDATA[" + body + "]]></t>";
    return "<t>" + body + "</t>";
}

void parseTree(benchmark::State &state, const std::string &doc) {
    for (auto _ : state) {
        xmlDocPtr d = xmlReadMemory(doc.data(), int(doc.size()), "bench.xml", nullptr, 0);
        if (!d) {
            state.SkipWithError("parse failed");
            return;
        }
        xmlFreeDoc(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_Parse_AttributeValues(benchmark::State &state, bool normalised) {
    parseTree(state, attributeDocument(normalised));
}
BENCHMARK_CAPTURE(BM_Parse_AttributeValues, plain, false);
BENCHMARK_CAPTURE(BM_Parse_AttributeValues, normalised, true);

void BM_Parse_CharacterData(benchmark::State &state, const char *unit, bool cdata) {
    parseTree(state, textDocument(unit, cdata));
}
BENCHMARK_CAPTURE(BM_Parse_CharacterData, ascii, "The quick brown fox jumps over the lazy dog. ", false);
BENCHMARK_CAPTURE(BM_Parse_CharacterData, utf8,
                  "Gr\xc3\xb6\xc3\x9f" "e caf\xc3\xa9 \xce\xb1\xce\xb2\xce\xb3 \xe6\x9d\xb1\xe4\xba\xac ", false);
BENCHMARK_CAPTURE(BM_Parse_CharacterData, references, "a &amp; b &lt; c &#233; d\n", false);
BENCHMARK_CAPTURE(BM_Parse_CharacterData, lines, "short line\r\n", false);
BENCHMARK_CAPTURE(BM_Parse_CharacterData, cdata, "if (a < b && c > d) { x(); }\n", true);

void countCharacters(void *ctx, const xmlChar *, int len) { *static_cast<size_t *>(ctx) += size_t(len); }

void BM_Parse_SaxCharacterData(benchmark::State &state) {
    std::string doc = textDocument("The quick brown fox jumps over the lazy dog. ", false);
    xmlSAXHandler h;
    std::memset(&h, 0, sizeof h);
    xmlSAXVersion(&h, 2);
    h.startDocument = nullptr;
    h.endDocument = nullptr;
    h.startElementNs = nullptr;
    h.endElementNs = nullptr;
    h.startElement = nullptr;
    h.endElement = nullptr;
    h.characters = countCharacters;
    size_t total = 0;
    for (auto _ : state) {
        if (xmlSAXUserParseMemory(&h, &total, doc.data(), int(doc.size())) != 0) {
            state.SkipWithError("parse failed");
            return;
        }
    }
    benchmark::DoNotOptimize(total);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_Parse_SaxCharacterData);

std::string utf8Text(bool mixed) {
    std::string unit = mixed ? "abc \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xd0\x9c" : "plain ascii text ";
    std::string s;
    while (s.size() < (1u << 20)) s += unit;
    return s;
}

void BM_Utf8_Check(benchmark::State &state, bool mixed) {
    std::string s = utf8Text(mixed);
    for (auto _ : state) benchmark::DoNotOptimize(xmlCheckUTF8(bytes(s)));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}
BENCHMARK_CAPTURE(BM_Utf8_Check, ascii, false);
BENCHMARK_CAPTURE(BM_Utf8_Check, mixed, true);

void BM_Utf8_GetChar(benchmark::State &state, bool mixed) {
    std::string s = utf8Text(mixed);
    for (auto _ : state) {
        const unsigned char *p = bytes(s);
        const unsigned char *end = p + s.size();
        long sum = 0;
        while (p < end) {
            int len = int(end - p);
            int c = xmlGetUTF8Char(p, &len);
            if (c < 0) break;
            sum += c;
            p += len;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}
BENCHMARK_CAPTURE(BM_Utf8_GetChar, ascii, false);
BENCHMARK_CAPTURE(BM_Utf8_GetChar, mixed, true);

void BM_Escape_Entities(benchmark::State &state, const char *unit) {
    std::string s;
    while (s.size() < (1u << 20)) s += unit;
    xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
    for (auto _ : state) {
        xmlChar *out = xmlEncodeEntitiesReentrant(doc, bytes(s));
        benchmark::DoNotOptimize(out);
        xmlFree(out);
    }
    xmlFreeDoc(doc);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}
BENCHMARK_CAPTURE(BM_Escape_Entities, few, "Nothing to escape in this sentence at all. ");
BENCHMARK_CAPTURE(BM_Escape_Entities, many, "<a href=\"x&y\">1 < 2 & 3 > 2</a> ");

void BM_Serialize_Document(benchmark::State &state) {
    std::string src = attributeDocument(true);
    xmlDocPtr doc = xmlReadMemory(src.data(), int(src.size()), "bench.xml", nullptr, 0);
    if (!doc) {
        state.SkipWithError("parse failed");
        return;
    }
    int size = 0;
    for (auto _ : state) {
        xmlChar *mem = nullptr;
        xmlDocDumpMemory(doc, &mem, &size);
        benchmark::DoNotOptimize(mem);
        xmlFree(mem);
    }
    xmlFreeDoc(doc);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_Serialize_Document);

}  // namespace
