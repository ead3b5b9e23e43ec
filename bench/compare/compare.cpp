// Side-by-side comparison of orvex with the peer XML libraries installed on
// this machine, on the same bytes in memory.
//
//   bench_compare [--runs N] [--chunk BYTES] [--no-xpath] [--skip PEER,...] FILE...
//
// --skip leaves out peers by name (expat, pugixml, rapidxml, xerces).
//
// For every document it prints, per library and mode, the best-of-N
// throughput in MB/s (10^6 bytes per second of input), the ratio to the
// orvex tree parse, and the peak memory of the parse relative to the
// document size together with what the finished tree keeps. Then the
// serialization throughput (tree to memory) and, when XPath is built, a few
// queries, each beside pugixml where it is installed.
//
// Memory is counted by wrapping every allocator a library lets us replace
// (orvex's hooks, pugixml's allocation functions, RapidXML's pool allocator,
// expat's memory suite, Xerces-C's memory manager). All wrappers share one
// counter, and each measurement records the peak above the level at its
// start. The wrappers change what is measured (a header per block, and a
// library may take other paths under a caller's allocator), so they are
// installed only in a child process that this program starts per document
// (`--memory-child`) and that does the memory runs; the timed runs use
// every library's own allocator. The tree floor for orvex is the sum of the records the tree is made
// of plus the bytes of its text: what any tree with this record layout needs.
//
// Every library's parse includes freeing its tree, as a program that parses
// one document after another pays for both.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <orvex/SAX2.h>
#include <orvex/parser.h>
#include <orvex/tree.h>
#include <orvex/valid.h>
#include <orvex/xmlmemory.h>
#if ORVEX_COMPARE_XPATH
#include <orvex/xpath.h>
#include <orvex/xpathInternals.h>
#endif

#if ORVEX_COMPARE_EXPAT
#include <expat.h>
#endif
#if ORVEX_COMPARE_PUGIXML
#include <pugixml.hpp>
#endif
#if ORVEX_COMPARE_RAPIDXML
#include <rapidxml/rapidxml.hpp>
#endif
#if ORVEX_COMPARE_XERCES
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#endif

namespace {

// ---------------------------------------------------------------------------
// Counting allocator. Each block carries its size in a 16-byte header so the
// free functions that get no size (all of them) can account for it.

struct Counter {
    // Sum of the sizes callers asked for on blocks not yet freed. Headers are left out, so the
    // figure shows what a library requested and not what malloc handed out. The fields are plain,
    // so counted work has to stay on one thread.
    size_t current = 0;
    // Highest value `current` has reached since the last MemoryProbe was built, because the
    // probe's constructor pulls it back down to `current`.
    size_t peak = 0;
};
Counter g_mem;
// Set by `--memory-child` before any library is initialized and never changed afterwards. Flipping
// it midway would send blocks without a header to countedFree, which reads a size from the 16
// bytes before the pointer.
bool g_counting = false;  // this is the memory child: the wrappers are installed

// Must hold a size_t and keep the caller's pointer aligned: when malloc returns a 16-byte aligned
// block, p + 16 is aligned the same way. A header of only sizeof(size_t) would leave blocks
// aligned to 8 bytes on a 64-bit platform.
constexpr size_t kHeader = 16;

// Stores the requested size in front of the block and returns the address just past it, so a
// pointer from here may only be released through countedFree or countedRealloc. A request for 100
// bytes takes 116 from malloc and adds 100 to the counter. On failure the counter stays untouched.
void *countedMalloc(size_t size) {
    auto *p = static_cast<unsigned char *>(std::malloc(size + kHeader));
    if (!p) return nullptr;
    std::memcpy(p, &size, sizeof size);
    g_mem.current += size;
    if (g_mem.current > g_mem.peak) g_mem.peak = g_mem.current;
    return p + kHeader;
}

// Steps back over the header to recover both the size to subtract and the address malloc returned.
// Null is accepted, as with free.
void countedFree(void *ptr) {
    if (!ptr) return;
    auto *p = static_cast<unsigned char *>(ptr) - kHeader;
    size_t size;
    std::memcpy(&size, p, sizeof size);
    g_mem.current -= size;
    std::free(p);
}

// Resizes the block with its header, so the header travels along if realloc moves the block and
// only the stored size needs rewriting. Old and new copies are never counted together: growing a
// block from 1000 to 1500 bytes at a level of 5000 gives 5500, not 6500.
void *countedRealloc(void *ptr, size_t size) {
    if (!ptr) return countedMalloc(size);
    auto *p = static_cast<unsigned char *>(ptr) - kHeader;
    size_t old;
    std::memcpy(&old, p, sizeof old);
    auto *q = static_cast<unsigned char *>(std::realloc(p, size + kHeader));
    // The old block is still valid when realloc fails, so its header and the counter must stay as
    // they were.
    if (!q) return nullptr;
    std::memcpy(q, &size, sizeof size);
    // Subtracting first keeps the unsigned arithmetic from wrapping, since `old` is already part
    // of `current`.
    g_mem.current = g_mem.current - old + size;
    if (g_mem.current > g_mem.peak) g_mem.peak = g_mem.current;
    return q + kHeader;
}

// Completes the set of hooks xmlGcMemSetup takes. The copy needs a header like any other block
// because it is later released through countedFree.
char *countedStrdup(const char *s) {
    size_t n = std::strlen(s) + 1;
    auto *p = static_cast<char *>(countedMalloc(n));
    if (p) std::memcpy(p, s, n);
    return p;
}

// Peak and retained bytes of one operation, relative to the level before it.
struct MemoryUse {
    size_t peak = 0;
    size_t kept = 0;
    // Tells a measured zero from no measurement: printRows shows "n/a" while this is false.
    bool known = false;
};

// Measures from its construction onwards by remembering the current level and lowering the shared
// peak to it. Two probes must not overlap, since building the second resets the peak the first one
// relies on. With a level of 300 at the start, a high point of 1000 and 700 left live, peak()
// gives 700 and keptNow() gives 400.
class MemoryProbe {
public:
    MemoryProbe() : start_(g_mem.current) { g_mem.peak = g_mem.current; }
    // Bytes live now above the start (what a tree keeps while it exists).
    size_t keptNow() const { return g_mem.current > start_ ? g_mem.current - start_ : 0; }
    // Needs no clamp like the one in keptNow: the peak equals start_ at construction and the
    // allocators only raise it, while the live level can fall below start_ when older blocks are
    // freed.
    size_t peak() const { return g_mem.peak - start_; }

private:
    size_t start_;
};

// ---------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// The best of `runs` timings of f, in seconds. f returns false on failure.
double bestOf(int runs, const std::function<bool()> &f) {
    // Larger than any real timing, so the first run always replaces it. With `runs` at zero this
    // value would come back unchanged, which is why main raises --runs to at least 1.
    double best = 1e300;
    for (int i = 0; i < runs; i++) {
        auto t0 = Clock::now();
        bool ok = f();
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        // One failed run fails the whole measurement. The -1 passes through mbps() as -1 and ends
        // up as "failed" in the table.
        if (!ok) return -1;
        best = std::min(best, s);
    }
    return best;
}

struct Row {
    Row(std::string name, double speed) : library(std::move(name)), mbps(speed) {}
    std::string library;
    double mbps;            // -1: failed
    MemoryUse mem;
    std::string note;
};

// Formats with a set number of decimals, so fixed(1.756, 2) gives "1.76". snprintf cuts off
// whatever does not fit in the buffer.
std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Prints one table. `reference` is the speed that counts as 1.00 in the ratio column: against a
// tree parse at 200 MB/s, a row at 350 shows 1.75. A failed row or a failed reference gives "-"
// instead of a ratio, and memory is divided by the document size.
void printRows(const std::string &title, const std::vector<Row> &rows, double docSize,
               double reference, const char *refName) {
    std::printf("\n%s\n", title.c_str());
    std::printf("  %-26s %9s %9s %10s %10s  %s\n", "library", "MB/s", refName, "peak/doc",
                "kept/doc", "");
    for (const Row &r : rows) {
        std::string speed = r.mbps < 0 ? "failed" : fixed(r.mbps, 1);
        std::string ratio = r.mbps < 0 || reference <= 0 ? "-" : fixed(r.mbps / reference, 2);
        std::string peak = r.mem.known ? fixed(double(r.mem.peak) / docSize, 2) : "n/a";
        std::string kept = r.mem.known ? fixed(double(r.mem.kept) / docSize, 2) : "n/a";
        std::printf("  %-26s %9s %9s %10s %10s  %s\n", r.library.c_str(), speed.c_str(),
                    ratio.c_str(), peak.c_str(), kept.c_str(), r.note.c_str());
    }
}

// Turns bytes and seconds into MB/s: 50,000,000 bytes in 0.25 s give 200. Zero or negative seconds
// give -1, which carries the failure value of bestOf on into the row.
double mbps(size_t bytes, double seconds) {
    return seconds <= 0 ? -1 : double(bytes) / 1e6 / seconds;
}

struct Options {
    int runs = 5;
    // Bytes handed to each xmlParseChunk call. It is also passed on to the memory child, where it
    // decides both the measurement and the name of the push row.
    size_t chunk = 64 * 1024;
    bool xpath = true;
    std::string skip;   // comma-separated peers left out: expat,pugixml,rapidxml,xerces

    bool wants(const char *peer) const {
        // Commas around both the list and the name make the search match whole entries: with skip
        // "expat,xerces" the text is ",expat,xerces,", so ",expat," is found but ",xml," is not.
        // Spaces are not trimmed, and names that match no peer have no effect.
        std::string list = "," + skip + ",";
        return list.find("," + std::string(peer) + ",") == std::string::npos;
    }
};

// ---------------------------------------------------------------------------
// orvex

bool orvexTree(const std::string &doc) {
    xmlDocPtr d = xmlReadMemory(doc.data(), int(doc.size()), "doc.xml", nullptr, 0);
    if (!d) return false;
    xmlFreeDoc(d);
    return true;
}

// The records of a tree plus the bytes of its text, walked without
// recursion: the least any tree of this layout can hold.
size_t treeFloor(xmlDocPtr doc) {
    size_t total = sizeof(xmlDoc);
    // Counts the terminating zero as well, and gives 0 for a null string, so records without text
    // add only their own size.
    auto textBytes = [](const xmlChar *s) { return s ? std::strlen(reinterpret_cast<const char *>(s)) + 1 : 0; };
    xmlNodePtr n = doc->children;
    while (n) {
        total += sizeof(xmlNode) + textBytes(n->content);
        if (n->type == XML_ELEMENT_NODE) {
            // An attribute's value hangs below it as a list of nodes, so id="r1" costs one
            // xmlAttr, one xmlNode and 3 bytes of text.
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                total += sizeof(xmlAttr);
                for (xmlNodePtr v = a->children; v; v = v->next)
                    total += sizeof(xmlNode) + textBytes(v->content);
            }
            for (xmlNsPtr ns = n->nsDecls; ns; ns = ns->next)
                total += sizeof(xmlNs) + textBytes(ns->href) + textBytes(ns->prefix);
        }
        // Only elements are entered, which matches the climb below: it treats a parent that is not
        // an element as the end of the walk.
        if (n->children && n->type == XML_ELEMENT_NODE) {
            n = n->children;
            continue;
        }
        // After the last sibling, climb until some ancestor has a next sibling. In
        // `<a><b><c/></b><d/></a>` the walk goes from c up to b and then on to d; from d it climbs
        // through a to the document, where n becomes null and the outer loop ends.
        while (n && !n->next) {
            n = n->parent;
            if (n && n->type != XML_ELEMENT_NODE) n = nullptr;   // back at the document
        }
        if (n) n = n->next;
    }
    return total;
}

// Filled through the `ctx` pointer that every callback gets. The callbacks build nothing, so the
// SAX row shows the cost of parsing and of the calls themselves.
struct SaxCounts {
    size_t elements = 0, ends = 0, characters = 0, other = 0;
};

void saxStartElementNs(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *, int,
                       const xmlChar **, int, int, const xmlChar **) {
    static_cast<SaxCounts *>(ctx)->elements++;
}
void saxEndElementNs(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) {
    static_cast<SaxCounts *>(ctx)->ends++;
}
void saxCharacters(void *ctx, const xmlChar *, int len) {
    // `len` is a length in bytes, so text outside ASCII adds more than its number of characters.
    static_cast<SaxCounts *>(ctx)->characters += size_t(len);
}
void saxOther(void *ctx) { static_cast<SaxCounts *>(ctx)->other++; }
void saxText(void *ctx, const xmlChar *) { static_cast<SaxCounts *>(ctx)->other++; }
void saxPI(void *ctx, const xmlChar *, const xmlChar *) { static_cast<SaxCounts *>(ctx)->other++; }
void saxSubset(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) {
    static_cast<SaxCounts *>(ctx)->other++;
}
void saxEntityDecl(void *ctx, const xmlChar *, int, const xmlChar *, const xmlChar *, xmlChar *) {
    static_cast<SaxCounts *>(ctx)->other++;
}
void saxNotationDecl(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) {
    static_cast<SaxCounts *>(ctx)->other++;
}
void saxAttributeDecl(void *ctx, const xmlChar *, const xmlChar *, int, int, const xmlChar *,
                      xmlEnumerationPtr tree) {
    // This handler takes over the enumeration list and has to release it. Otherwise each
    // enumerated attribute declaration would leave memory behind and add to the SAX row's peak.
    xmlFreeEnumeration(tree);
    static_cast<SaxCounts *>(ctx)->other++;
}
void saxElementDecl(void *ctx, const xmlChar *, int, xmlElementContentPtr) {
    static_cast<SaxCounts *>(ctx)->other++;
}
void saxUnparsedDecl(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *,
                     const xmlChar *) {
    static_cast<SaxCounts *>(ctx)->other++;
}

// A SAX2 table whose every slot that would build something only counts.
xmlSAXHandler countingHandler() {
    xmlSAXHandler h;
    std::memset(&h, 0, sizeof h);
    // Fills the table with the library's SAX2 defaults, so it must come before the assignments
    // below, which would otherwise be overwritten. Slots not assigned here keep their default
    // handler.
    xmlSAXVersion(&h, 2);
    h.internalSubset = saxSubset;
    h.externalSubset = saxSubset;
    h.entityDecl = saxEntityDecl;
    h.notationDecl = saxNotationDecl;
    h.attributeDecl = saxAttributeDecl;
    h.elementDecl = saxElementDecl;
    h.unparsedEntityDecl = saxUnparsedDecl;
    h.startDocument = saxOther;
    h.endDocument = saxOther;
    // Elements are reported through the two Ns callbacks below, so the callbacks without
    // namespaces stay empty.
    h.startElement = nullptr;
    h.endElement = nullptr;
    h.startElementNs = saxStartElementNs;
    h.endElementNs = saxEndElementNs;
    h.reference = saxText;
    h.characters = saxCharacters;
    // Whitespace and CDATA go to the same counter as ordinary text, so `characters` covers
    // character data whichever callback delivers it.
    h.ignorableWhitespace = saxCharacters;
    h.cdataBlock = saxCharacters;
    h.comment = saxText;
    h.processingInstruction = saxPI;
    h.setDocumentLocator = nullptr;
    return h;
}

bool orvexSax(const std::string &doc, SaxCounts &counts) {
    xmlSAXHandler h = countingHandler();
    // Cleared on each call, so after several timed runs the counts still describe a single pass
    // over the document.
    counts = SaxCounts{};
    return xmlSAXUserParseMemory(&h, &counts, doc.data(), int(doc.size())) == 0;
}

// Feeds the document in pieces of `chunk` bytes, flagging the last one. With 150,000 bytes and a
// chunk of 65,536 the calls carry 65,536, 65,536 and 18,928 bytes. `chunk` must be at least 1, or
// `pos` would never advance.
bool orvexPush(const std::string &doc, size_t chunk) {
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, "doc.xml");
    if (!ctxt) return false;
    size_t pos = 0;
    int rc = 0;
    // The body runs at least once, so even an empty document gets its one call with the terminate
    // flag set.
    do {
        size_t n = std::min(chunk, doc.size() - pos);
        bool last = pos + n == doc.size();
        rc = xmlParseChunk(ctxt, doc.data() + pos, int(n), last ? 1 : 0);
        pos += n;
    } while (rc == 0 && pos < doc.size());
    // Read before the cleanup, because the document and the context it looks at are both released
    // below. Finishing without an error code is not enough: the context must also report a
    // well-formed document and hold a tree.
    bool ok = rc == 0 && ctxt->isWellFormed && ctxt->document;
    if (ctxt->document) xmlFreeDoc(ctxt->document);
    // The tree was freed separately, so the field is cleared to leave no dangling pointer in the
    // context while that is being released.
    ctxt->document = nullptr;
    xmlFreeParserCtxt(ctxt);
    return ok;
}

// ---------------------------------------------------------------------------
// Peers

#if ORVEX_COMPARE_EXPAT
struct ExpatCounts {
    size_t elements = 0, ends = 0, characters = 0;
};
void XMLCALL expatStart(void *ud, const XML_Char *, const XML_Char **) {
    static_cast<ExpatCounts *>(ud)->elements++;
}
void XMLCALL expatEnd(void *ud, const XML_Char *) { static_cast<ExpatCounts *>(ud)->ends++; }
void XMLCALL expatText(void *ud, const XML_Char *, int len) {
    static_cast<ExpatCounts *>(ud)->characters += size_t(len);
}

// Namespace processing on, as orvex's SAX2 interface always has it.
bool expatSax(const std::string &doc, ExpatCounts &counts) {
    // Static and shared by every call, and handed to expat only in the memory child. With a null
    // suite expat uses its default allocator, which is what the timed runs need.
    static const XML_Memory_Handling_Suite suite = {countedMalloc, countedRealloc, countedFree};
    counts = ExpatCounts{};
    // The last argument switches namespace processing on and is the character expat places between
    // a namespace URI and a local name.
    XML_Parser p = XML_ParserCreate_MM(nullptr, g_counting ? &suite : nullptr, "\x01");
    if (!p) return false;
    XML_SetUserData(p, &counts);
    XML_SetElementHandler(p, expatStart, expatEnd);
    XML_SetCharacterDataHandler(p, expatText);
    bool ok = XML_Parse(p, doc.data(), int(doc.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}
#endif

#if ORVEX_COMPARE_PUGIXML
void *pugiAlloc(size_t size) { return countedMalloc(size); }
void pugiFree(void *p) { countedFree(p); }

// `mem` is null in the timed runs. The inner scope ends the document's life before the peak is
// read, so what is kept must be read inside it, and the destructor's work falls within the
// caller's timing.
bool pugiTree(const std::string &doc, MemoryUse *mem) {
    MemoryProbe probe;
    bool ok;
    {
        pugi::xml_document d;
        ok = bool(d.load_buffer(doc.data(), doc.size(), pugi::parse_default, pugi::encoding_utf8));
        if (mem) mem->kept = probe.keptNow();
    }
    if (mem) {
        mem->peak = probe.peak();
        mem->known = true;
    }
    return ok;
}

// Collects the output in memory as the counterpart of xmlDocDumpMemory. write() is called with
// successive pieces, so it has to append; growing the string is part of the measured time.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void *data, size_t size) override {
        out.append(static_cast<const char *>(data), size);
    }
};
#endif

#if ORVEX_COMPARE_RAPIDXML
void *rapidAlloc(size_t size) { return countedMalloc(size); }
void rapidFree(void *p) { countedFree(p); }

// RapidXML parses in place: `work` receives a fresh copy of the document
// before each parse (outside the timed region), and that copy counts as
// memory the tree needs, since the tree points into it.
bool rapidTree(const std::string &doc, std::vector<char> &work, MemoryUse *mem) {
    MemoryProbe probe;
    bool ok = true;
    {
        rapidxml::xml_document<> d;
        if (g_counting) d.set_allocator(rapidAlloc, rapidFree);
        try {
            d.parse<0>(work.data());
        } catch (const rapidxml::parse_error &) {
            ok = false;
        }
        // The copy lives in an ordinary vector that the counter never sees, so its size plus the
        // terminating zero is added by hand, here and to the peak below.
        if (mem) mem->kept = probe.keptNow() + doc.size() + 1;
    }
    if (mem) {
        mem->peak = probe.peak() + doc.size() + 1;
        mem->known = true;
    }
    return ok;
}
#endif

#if ORVEX_COMPARE_XERCES
// Routes Xerces-C's allocations to the shared counter. The interface reports failure by exception,
// so a null from countedMalloc becomes std::bad_alloc.
class CountingManager : public xercesc::MemoryManager {
public:
    xercesc::MemoryManager *getExceptionMemoryManager() override { return this; }
    void *allocate(XMLSize_t size) override {
        void *p = countedMalloc(size);
        if (!p) throw std::bad_alloc();
        return p;
    }
    void deallocate(void *p) override { countedFree(p); }
};
// Handed to Initialize in main and used until Terminate, so it has to outlive every Xerces-C
// object; static storage gives it that lifetime.
CountingManager g_xercesMemory;

bool xercesTree(const std::string &doc, MemoryUse *mem) {
    using namespace xercesc;
    MemoryProbe probe;
    bool ok;
    {
        MemoryManager *manager =
            g_counting ? static_cast<MemoryManager *>(&g_xercesMemory) : XMLPlatformUtils::fgMemoryManager;
        XercesDOMParser parser(nullptr, manager);
        // Validation and the loading of external DTDs are switched off, so the row covers parsing
        // the bytes in memory and building the DOM, with namespaces processed.
        parser.setValidationScheme(XercesDOMParser::Val_Never);
        parser.setDoNamespaces(true);
        parser.setLoadExternalDTD(false);
        // `false` keeps the source from adopting the buffer, which still belongs to `doc`.
        MemBufInputSource source(reinterpret_cast<const XMLByte *>(doc.data()), doc.size(),
                                 "doc.xml", false, manager);
        try {
            parser.parse(source);
            ok = parser.getErrorCount() == 0 && parser.getDocument() != nullptr;
        } catch (...) {
            ok = false;
        }
        if (mem) mem->kept = probe.keptNow();
    }
    if (mem) {
        mem->peak = probe.peak();
        mem->known = true;
    }
    return ok;
}
#endif

// ---------------------------------------------------------------------------
// XPath: a few queries per document, chosen by the root element's name.

#if ORVEX_COMPARE_XPATH
struct Query {
    // Compared with the root element's name as written, prefix included. Documents with a root not
    // listed in the table get no XPath section at all.
    const char *root;
    const char *expr;
};
const Query kQueries[] = {
    {"records", "count(//record)"},
    {"records", "//record[@id='r50000']/name/@last"},
    {"records", "sum(//item/@qty)"},
    {"records", "count(//record[@status='void']/following-sibling::record[1])"},
    {"book", "count(//para)"},
    {"book", "count(//para[em]/link)"},
    {"book", "//link[@href='http://example.org/news/1234']"},
    {"a:feed", "count(//a:entry)"},
    {"a:feed", "count(//a:entry[@dc:lang='fr']/a:category)"},
    {"a:feed", "//a:entry[@m:id='e9999']/a:title"},
    {"deep", "count(//sec)"},
    {"deep", "count(//*[@k='120'])"},
};

// A short text for the value of a result, to compare the libraries' answers.
std::string orvexValue(xmlXPathObjectPtr obj) {
    if (!obj) return "error";
    switch (obj->type) {
    case XML_XPATH_TYPE_NODESET:
        // Node sets are reduced to their size, in the same "N nodes" wording the pugixml side
        // uses, so the two result columns can be compared by eye.
        return std::to_string(obj->nodeSet ? obj->nodeSet->nodeCount : 0) + " nodes";
    case XML_XPATH_TYPE_NUMBER: return fixed(obj->numberValue, 0);
    case XML_XPATH_TYPE_BOOLEAN: return obj->boolValue ? "true" : "false";
    default: return "other";
    }
}

// XPath resolves prefixes through its context and not through the document, so without these
// bindings the a:, dc: and m: steps could not be evaluated. They are registered for every
// document, as expressions without prefixes are not affected.
void registerFeedNamespaces(xmlXPathContextPtr ctx) {
    static const char *const pairs[][2] = {
        {"a", "http://www.w3.org/2005/Atom"},
        {"dc", "http://purl.org/dc/elements/1.1/"},
        {"m", "urn:example:media"},
    };
    for (const auto &p : pairs)
        xmlXPathRegisterNs(ctx, reinterpret_cast<const xmlChar *>(p[0]),
                           reinterpret_cast<const xmlChar *>(p[1]));
}

void runXPath(const std::string &doc, const Options &opt) {
    xmlDocPtr d = xmlReadMemory(doc.data(), int(doc.size()), "doc.xml", nullptr, 0);
    if (!d) return;
    xmlNodePtr root = xmlDocGetRootElement(d);
    std::string rootName = root ? reinterpret_cast<const char *>(root->name) : "";
    // Rebuilds the name as it stands in the document: prefix "a" and local name "feed" give
    // "a:feed", the form used in kQueries.
    if (root && root->ns && root->ns->prefix)
        rootName = std::string(reinterpret_cast<const char *>(root->ns->prefix)) + ":" + rootName;
#if ORVEX_COMPARE_PUGIXML
    pugi::xml_document pd;
    pd.load_buffer(doc.data(), doc.size());
#endif
    bool header = false;
    for (const Query &q : kQueries) {
        if (rootName != q.root) continue;
        if (!header) {
            std::printf("\nXPath (ms per query, best of %d)\n  %-62s %10s %14s %10s %14s\n",
                        opt.runs, "query", "orvex", "result", "pugixml", "result");
            header = true;
        }
        std::string value;
        // Each run builds a new context, registers the prefixes, then compiles and evaluates the
        // expression, so all of that is in the time shown. `value` is overwritten by each run and
        // holds the last result.
        double t = bestOf(opt.runs, [&] {
            xmlXPathContextPtr ctx = xmlXPathNewContext(d);
            if (!ctx) return false;
            registerFeedNamespaces(ctx);
            xmlXPathObjectPtr obj =
                xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(q.expr), ctx);
            value = orvexValue(obj);
            xmlXPathFreeObject(obj);
            xmlXPathFreeContext(ctx);
            return true;
        });
        std::string peerTime = "n/a", peerValue = "";
#if ORVEX_COMPARE_PUGIXML
        // pugixml matches names as written, so the prefixed steps find the
        // same nodes without namespace bindings.
        try {
            // Compiled once, outside the timed lambda, so the pugixml figure covers evaluation and
            // the formatting of the result. An expression pugixml rejects throws here and prints
            // as "error" without stopping the other queries.
            pugi::xpath_query query(q.expr);
            double pt = bestOf(opt.runs, [&] {
                if (query.return_type() == pugi::xpath_type_node_set)
                    peerValue = std::to_string(query.evaluate_node_set(pd).size()) + " nodes";
                else
                    peerValue = fixed(query.evaluate_number(pd), 0);
                return true;
            });
            peerTime = fixed(pt * 1e3, 2);
        } catch (const std::exception &) {
            peerTime = "error";
        }
#endif
        std::printf("  %-62s %10s %14s %10s %14s\n", q.expr, fixed(t * 1e3, 2).c_str(),
                    value.c_str(), peerTime.c_str(), peerValue.c_str());
    }
    xmlFreeDoc(d);
}
#endif

// ---------------------------------------------------------------------------

const char kTreeRow[] = "orvex tree";
const char kSaxRow[] = "orvex SAX2 (counting)";
const char kExpatRow[] = "expat SAX (ns)";
const char kPugiRow[] = "pugixml tree";
const char kRapidRow[] = "rapidxml tree (in situ)";
const char kXercesRow[] = "xerces-c DOM";
// Row names are also the keys by which addMemory matches the child's lines to the timed rows, so
// both processes must build them from these constants and this function. The division drops the
// remainder: 65536 gives "64 KB" and 1000 gives "0 KB".
std::string pushRow(const Options &opt) { return "orvex push " + std::to_string(opt.chunk / 1024) + " KB"; }

// What the memory child measured for one row, and the note it adds.
struct MemoryRow {
    std::string library;
    MemoryUse mem;
    std::string note;
};

// The memory child's part for one document: one counted run per library,
// written to standard output as tab-separated lines.
void memoryRuns(const std::string &doc, const Options &opt) {
    const double size = double(doc.size());
    // Writes the line childMemory parses: a MEM tag, name, peak, kept and note, separated by tabs.
    // Names and notes must therefore contain no tab or line break, and the order of the fields
    // must match on both sides.
    auto emit = [](const std::string &library, const MemoryUse &m, const std::string &note) {
        std::printf("MEM\t%s\t%zu\t%zu\t%s\n", library.c_str(), m.peak, m.kept, note.c_str());
    };
    {
        MemoryProbe probe;
        xmlDocPtr d = xmlReadMemory(doc.data(), int(doc.size()), "doc.xml", nullptr, 0);
        if (d) {
            // `known` may stay false here, since it is not part of the line; childMemory sets it
            // for every row it reads. When the parse fails no line is written, and the table shows
            // "n/a".
            MemoryUse m;
            // Read while the tree is alive, whereas the peak is read after xmlFreeDoc so that it
            // spans the whole parse and release.
            m.kept = probe.keptNow();
            size_t floor = treeFloor(d);
            xmlFreeDoc(d);
            m.peak = probe.peak();
            emit(kTreeRow, m, "floor/doc " + fixed(double(floor) / size, 2) + ", kept/floor " +
                                  fixed(double(m.kept) / double(floor), 2));
        }
    }
    {
        SaxCounts counts;
        MemoryProbe probe;
        orvexSax(doc, counts);
        // No tree is left after a SAX parse, so kept is written as 0 and only the peak is
        // measured.
        emit(kSaxRow, MemoryUse{probe.peak(), 0, true}, "");
    }
    {
        MemoryProbe probe;
        orvexPush(doc, opt.chunk);
        emit(pushRow(opt), MemoryUse{probe.peak(), 0, true}, "");
    }
#if ORVEX_COMPARE_EXPAT
    if (opt.wants("expat")) {
        ExpatCounts ec;
        MemoryProbe probe;
        expatSax(doc, ec);
        emit(kExpatRow, MemoryUse{probe.peak(), 0, true}, "");
    }
#endif
#if ORVEX_COMPARE_PUGIXML
    if (opt.wants("pugixml")) {
        MemoryUse m;
        pugiTree(doc, &m);
        emit(kPugiRow, m, "");
    }
#endif
#if ORVEX_COMPARE_RAPIDXML
    if (opt.wants("rapidxml")) {
        std::vector<char> work(doc.begin(), doc.end());
        work.push_back(0);
        MemoryUse m;
        rapidTree(doc, work, &m);
        emit(kRapidRow, m, "memory includes the in-situ copy");
    }
#endif
#if ORVEX_COMPARE_XERCES
    if (opt.wants("xerces")) {
        MemoryUse m;
        xercesTree(doc, &m);
        emit(kXercesRow, m, "");
    }
#endif
    std::fflush(stdout);
}

// Set once in main before any document is processed. execv does not search PATH, so this has to be
// a usable path.
std::string g_self;  // this program's path, to start the memory child

// Starts the memory child on `path` and reads its rows; empty when it fails.
std::vector<MemoryRow> childMemory(const char *path, const Options &opt) {
    std::vector<MemoryRow> rows;
    int fds[2];
    if (pipe(fds) != 0) return rows;
    std::string chunk = std::to_string(opt.chunk);
    pid_t pid = fork();
    if (pid == 0) {
        // The child's standard output becomes the pipe, so the lines printed by memoryRuns reach
        // the parent. Both original descriptors are then closed, as descriptor 1 alone is needed.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        // --memory-child puts the new process into counting mode. Chunk size and skip list are
        // passed on so that it measures the same rows under the same names.
        std::vector<const char *> args = {g_self.c_str(), "--memory-child", "--chunk", chunk.c_str()};
        if (!opt.skip.empty()) {
            args.push_back("--skip");
            args.push_back(opt.skip.c_str());
        }
        args.push_back(path);
        args.push_back(nullptr);
        execv(g_self.c_str(), const_cast<char *const *>(args.data()));
        // Reached only when execv fails. _exit leaves the stdio buffers copied by fork unflushed;
        // a normal exit would print the parent's pending output a second time.
        _exit(127);
    }
    // The parent has to close its write end, or read() below would never see the end of the pipe.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return rows;
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained: a child blocked on a full pipe could not exit. The
    // status is not examined, because a child that could not start has simply delivered no lines.
    waitpid(pid, &status, 0);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        size_t at = 0;
        for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            f.push_back(line.substr(at, tab - at));
        // The rest after the last tab is pushed even when empty, so a line without a note still
        // has five fields: "MEM", a name, "1000", "0" and "".
        f.push_back(line.substr(at));
        // Skips anything else that appears on the child's standard output.
        if (f.size() != 5 || f[0] != "MEM") continue;
        MemoryRow r;
        r.library = f[1];
        r.mem.peak = std::strtoull(f[2].c_str(), nullptr, 10);
        r.mem.kept = std::strtoull(f[3].c_str(), nullptr, 10);
        r.mem.known = true;
        r.note = f[4];
        rows.push_back(r);
    }
    return rows;
}

// Fills each row's memory from the child's figures and puts the child's
// note in front of the row's own.
void addMemory(std::vector<Row> &rows, const std::vector<MemoryRow> &measured) {
    for (Row &r : rows)
        for (const MemoryRow &m : measured)
            if (m.library == r.library) {
                r.mem = m.mem;
                if (!m.note.empty()) r.note = r.note.empty() ? m.note : m.note + "; " + r.note;
            }
}

void runDocument(const std::string &name, const char *path, const std::string &doc,
                 const Options &opt) {
    const double size = double(doc.size());
    std::printf("\n=== %s: %.1f MB\n", name.c_str(), size / 1e6);
    // Returns only after the child has ended, so the memory runs do not compete with the timed
    // runs that follow.
    std::vector<MemoryRow> measured = childMemory(path, opt);
    std::vector<Row> rows;

    Row tree{kTreeRow, mbps(doc.size(), bestOf(opt.runs, [&] { return orvexTree(doc); }))};
    // Must stay the first row: printRows gets rows[0].mbps as the speed all ratios refer to.
    rows.push_back(tree);

    SaxCounts counts;
    Row sax{kSaxRow, mbps(doc.size(), bestOf(opt.runs, [&] { return orvexSax(doc, counts); }))};
    // Rows are copied into the vector, so notes have to be complete before push_back. The element
    // and byte counts can be held against expat's to see that both parsers covered the same
    // content.
    sax.note = std::to_string(counts.elements) + " elements, " +
               std::to_string(counts.characters) + " text bytes";
    rows.push_back(sax);

    Row push{pushRow(opt), mbps(doc.size(), bestOf(opt.runs, [&] { return orvexPush(doc, opt.chunk); }))};
    if (tree.mbps > 0 && push.mbps > 0) push.note = "push/pull " + fixed(push.mbps / tree.mbps, 2);
    rows.push_back(push);

#if ORVEX_COMPARE_EXPAT
    if (opt.wants("expat")) {
        ExpatCounts ec;
        Row r{kExpatRow, mbps(doc.size(), bestOf(opt.runs, [&] { return expatSax(doc, ec); }))};
        r.note = std::to_string(ec.elements) + " elements, " + std::to_string(ec.characters) +
                 " text bytes";
        if (sax.mbps > 0 && r.mbps > 0) r.note += "; orvex SAX2/expat " + fixed(sax.mbps / r.mbps, 2);
        if (tree.mbps > 0 && r.mbps > 0) r.note += ", orvex tree/expat " + fixed(tree.mbps / r.mbps, 2);
        rows.push_back(r);
    }
#endif
#if ORVEX_COMPARE_PUGIXML
    if (opt.wants("pugixml")) {
        Row r{kPugiRow, mbps(doc.size(), bestOf(opt.runs, [&] { return pugiTree(doc, nullptr); }))};
        rows.push_back(r);
    }
#endif
#if ORVEX_COMPARE_RAPIDXML
    if (opt.wants("rapidxml")) {
        std::vector<char> work(doc.size() + 1);
        double best = 1e300;
        bool ok = true;
        // Timed by hand instead of through bestOf, because the buffer must be refilled before
        // every run and that copy has to stay off the clock. The loop stops at the first failure,
        // which turns the row into "failed".
        for (int i = 0; i < opt.runs && ok; i++) {
            std::memcpy(work.data(), doc.data(), doc.size());
            work[doc.size()] = 0;
            auto t0 = Clock::now();
            ok = rapidTree(doc, work, nullptr);
            best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        }
        rows.push_back(Row{kRapidRow, ok ? mbps(doc.size(), best) : -1});
    }
#endif
#if ORVEX_COMPARE_XERCES
    if (opt.wants("xerces")) {
        // Xerces-C slows down more than linearly on long mixed content; below
        // 5 MB/s the first run stands.
        auto t0 = Clock::now();
        bool ok = xercesTree(doc, nullptr);
        double first = std::chrono::duration<double>(Clock::now() - t0).count();
        Row r{kXercesRow, ok ? mbps(doc.size(), first) : -1};
        // The first run decides. A 10 MB document taking 4 s gives 2.5 MB/s, so it stays at one
        // run and gets the note; at 1 s it gives 10 MB/s and the remaining runs follow, with the
        // fastest of all kept. With --runs 1 neither branch applies.
        if (ok && r.mbps >= 5 && opt.runs > 1) {
            double rest = bestOf(opt.runs - 1, [&] { return xercesTree(doc, nullptr); });
            if (rest > 0) r.mbps = std::max(r.mbps, mbps(doc.size(), rest));
        } else if (ok && opt.runs > 1) {
            r.note = "one run only (too slow to repeat)";
        }
        rows.push_back(r);
    }
#endif
    addMemory(rows, measured);
    printRows("Parse", rows, size, rows[0].mbps, "x tree");

    // Serialization: tree to memory, throughput over the bytes written.
    std::vector<Row> out;
    {
        xmlDocPtr d = xmlReadMemory(doc.data(), int(doc.size()), "doc.xml", nullptr, 0);
        if (d) {
            int written = 0;
            double t = bestOf(opt.runs, [&] {
                xmlChar *mem = nullptr;
                // Allocates the output buffer and stores its length in `written`, which the
                // throughput below is based on. The buffer is released with xmlFree inside the
                // timed lambda, so repeated runs do not pile up copies.
                xmlDocDumpMemory(d, &mem, &written);
                bool ok = mem != nullptr;
                xmlFree(mem);
                return ok;
            });
            Row r{"orvex xmlDocDumpMemory", mbps(size_t(written), t)};
            r.note = std::to_string(written) + " bytes out";
            out.push_back(r);
            xmlFreeDoc(d);
        }
    }
#if ORVEX_COMPARE_PUGIXML
    {
        pugi::xml_document d;
        if (d.load_buffer(doc.data(), doc.size())) {
            size_t written = 0;
            double t = bestOf(opt.runs, [&] {
                StringWriter w;
                // format_raw writes without added indentation or line breaks.
                d.save(w, "", pugi::format_raw, pugi::encoding_utf8);
                written = w.out.size();
                return true;
            });
            Row r{"pugixml save (raw)", mbps(written, t)};
            r.note = std::to_string(written) + " bytes out";
            out.push_back(r);
        }
    }
#endif
    std::printf("\nSerialize (MB/s of output)\n");
    for (const Row &r : out)
        std::printf("  %-26s %9s  %s\n", r.library.c_str(),
                    r.mbps < 0 ? "failed" : fixed(r.mbps, 1).c_str(), r.note.c_str());

#if ORVEX_COMPARE_XPATH
    if (opt.xpath) runXPath(doc, opt);
#endif
    std::fflush(stdout);
}

// Reads the whole file before anything is timed, so disk access is not part of any figure. Binary
// mode keeps the bytes unchanged.
bool readFile(const char *path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: bench_compare [--runs N] [--chunk BYTES] [--no-xpath] [--skip PEER,...] FILE...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    std::vector<const char *> files;
    g_self = argv[0];
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // atoi gives 0 for text that is no number, and max lifts that and negative values to 1, so
        // neither the run count nor the chunk size can reach zero. An option missing its value
        // falls through to the usage message, while a lone "-" is taken as a file name.
        if (a == "--runs" && i + 1 < argc) opt.runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--chunk" && i + 1 < argc) opt.chunk = size_t(std::max(1, std::atoi(argv[++i])));
        else if (a == "--no-xpath") opt.xpath = false;
        else if (a == "--skip" && i + 1 < argc) opt.skip = argv[++i];
        else if (a == "--memory-child") g_counting = true;
        else if (a.size() > 1 && a[0] == '-') return usage();
        else files.push_back(argv[i]);
    }
    if (files.empty()) return usage();
    // A name without a slash was found through PATH, which execv would not search, so the child is
    // started through Linux's link to the running executable instead.
    if (g_self.find('/') == std::string::npos) g_self = "/proc/self/exe";

    // In the memory child the hooks go in before the library allocates
    // anything.
    if (g_counting) {
        // The arguments are free, malloc, malloc for blocks without pointers, realloc and strdup.
        // All five have to come from the counted family, since a block made by one is released or
        // resized by another.
        xmlGcMemSetup(countedFree, countedMalloc, countedMalloc, countedRealloc, countedStrdup);
#if ORVEX_COMPARE_PUGIXML
        pugi::set_memory_management_functions(pugiAlloc, pugiFree);
#endif
    }
    // Shared tables set up here exist before the first MemoryProbe is built, so they are not
    // charged to any document.
    xmlInitParser();
#if ORVEX_COMPARE_XERCES
    // Xerces-C must be initialized before any of its classes is used. Outside the memory child the
    // manager is null, which selects the library's own.
    xercesc::XMLPlatformUtils::Initialize(xercesc::XMLUni::fgXercescDefaultLocale, nullptr, nullptr,
                                          g_counting ? &g_xercesMemory : nullptr);
#endif

    int status = 0;
    if (g_counting) {
        for (const char *path : files) {
            std::string doc;
            // An unreadable file sets the exit status to 1 but does not stop the remaining files;
            // the timed branch below does the same and also prints a message.
            if (readFile(path, doc)) memoryRuns(doc, opt);
            else status = 1;
        }
    } else {
        std::printf("best of %d runs; MB/s = 10^6 bytes of input per second; memory relative to "
                    "the document size (counted in a separate process)\n", opt.runs);
        std::string peers;
#if ORVEX_COMPARE_EXPAT
        peers += std::string(" expat ") + XML_ExpatVersion();
#endif
#if ORVEX_COMPARE_PUGIXML
        peers += " pugixml " + std::to_string(PUGIXML_VERSION);
#endif
#if ORVEX_COMPARE_RAPIDXML
        peers += " rapidxml";
#endif
#if ORVEX_COMPARE_XERCES
        peers += std::string(" xerces-c ") + XERCES_FULLVERSIONDOT;
#endif
        std::printf("peers:%s\n", peers.empty() ? " none found" : peers.c_str());
        for (const char *path : files) {
            std::string doc;
            if (!readFile(path, doc)) {
                std::fprintf(stderr, "cannot read %s\n", path);
                status = 1;
                continue;
            }
            std::string name = path;
            size_t slash = name.find_last_of('/');
            if (slash != std::string::npos) name = name.substr(slash + 1);
            runDocument(name, path, doc, opt);
        }
    }

#if ORVEX_COMPARE_XERCES
    // Comes after the last document, when every parser has gone out of scope, as no Xerces-C
    // object may outlive this call.
    xercesc::XMLPlatformUtils::Terminate();
#endif
    xmlCleanupParser();
    return status;
}
