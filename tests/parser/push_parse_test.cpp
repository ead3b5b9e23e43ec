// The push parser against the pull parser: the same bytes, fed in chunks
// of every size, must give the same callbacks and the same errors (with
// their lines and columns) as xmlParseDocument over the whole input. Then
// what only the push parser does: termination, waiting for the end of a
// construct, stopping, and feeding a large document one byte at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <orvex/globals.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/xmlIO.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "support/alloc_fail.h"
#include "support/capture_errors.h"

namespace {

std::string s(const xmlChar *p) { return p == nullptr ? "-" : reinterpret_cast<const char *>(p); }
std::string s(const xmlChar *p, int len) {
    return std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(len));
}

// Callbacks as a list of events. Adjacent text (and adjacent CDATA) is
// joined: where text is split between calls is not compared.
struct Recorder {
    std::vector<std::string> events;
    std::vector<std::string> errors;  // code, level, line:column, message
    int cdataCalls = 0;
    int stopAtEvent = -1;  // xmlStopParser when this many events are recorded
    xmlParserCtxtPtr ctxt = nullptr;

    void add(const std::string &e, const char *joinable = nullptr) {
        if (joinable != nullptr && !events.empty() && events.back().rfind(joinable, 0) == 0) {
            events.back().insert(events.back().size() - 1, e.substr(std::strlen(joinable)));
            events.back().pop_back();
        } else {
            events.push_back(e);
        }
        if (stopAtEvent >= 0 && static_cast<int>(events.size()) >= stopAtEvent && ctxt != nullptr)
            xmlStopParser(ctxt);
    }
    std::string trace() const {
        std::string out;
        for (const std::string &e : events) out += (out.empty() ? "" : " ") + e;
        return out;
    }
};

Recorder *rec(void *ctx) { return static_cast<Recorder *>(ctx); }

void onStartDocument(void *ctx) { rec(ctx)->add("SD"); }
void onEndDocument(void *ctx) { rec(ctx)->add("ED"); }
void onStartNs(void *ctx, const xmlChar *local, const xmlChar *prefix, const xmlChar *uri,
               int nbNs, const xmlChar **ns, int nbAtts, int nbDef, const xmlChar **atts) {
    std::string e = "SE(" + s(local) + "," + s(prefix) + "," + s(uri);
    for (int i = 0; i < nbNs; i++) e += " ns:" + s(ns[2 * i]) + "=" + s(ns[2 * i + 1]);
    for (int i = 0; i < nbAtts; i++) {
        const xmlChar **a = atts + 5 * i;
        e += " @" + s(a[1]) + ":" + s(a[0]) + "{" + s(a[2]) + "}=" +
             s(a[3], static_cast<int>(a[4] - a[3]));
    }
    if (nbDef != 0) e += " def" + std::to_string(nbDef);
    rec(ctx)->add(e + ")");
}
void onEndNs(void *ctx, const xmlChar *local, const xmlChar *prefix, const xmlChar *uri) {
    rec(ctx)->add("EE(" + s(local) + "," + s(prefix) + "," + s(uri) + ")");
}
void onStart1(void *ctx, const xmlChar *name, const xmlChar **atts) {
    std::string e = "S1(" + s(name);
    for (int i = 0; atts != nullptr && atts[i] != nullptr; i += 2)
        e += " " + s(atts[i]) + "=" + s(atts[i + 1]);
    rec(ctx)->add(e + ")");
}
void onEnd1(void *ctx, const xmlChar *name) { rec(ctx)->add("E1(" + s(name) + ")"); }
void onChars(void *ctx, const xmlChar *ch, int len) {
    if (len > 0) rec(ctx)->add("C(" + s(ch, len) + ")", "C(");
}
void onCData(void *ctx, const xmlChar *v, int len) {
    rec(ctx)->cdataCalls++;
    rec(ctx)->add("CD(" + s(v, len) + ")", "CD(");
}
void onComment(void *ctx, const xmlChar *v) { rec(ctx)->add("CO(" + s(v) + ")"); }
void onPI(void *ctx, const xmlChar *t, const xmlChar *d) {
    rec(ctx)->add("PI(" + s(t) + (d != nullptr ? "," + s(d) : "") + ")");
}
void onReference(void *ctx, const xmlChar *name) { rec(ctx)->add("R(" + s(name) + ")"); }
void onInternalSubset(void *ctx, const xmlChar *name, const xmlChar *ext, const xmlChar *sys) {
    rec(ctx)->add("IS(" + s(name) + "," + s(ext) + "," + s(sys) + ")");
}
void onExternalSubset(void *ctx, const xmlChar *name, const xmlChar *ext, const xmlChar *sys) {
    rec(ctx)->add("XS(" + s(name) + "," + s(ext) + "," + s(sys) + ")");
}
void onError(void *ctx, xmlErrorPtr err) {
    rec(ctx)->errors.push_back(std::to_string(err->code) + "/" + std::to_string(err->level) + "@" +
                               std::to_string(err->line) + ":" + std::to_string(err->column) + " " +
                               (err->message != nullptr ? err->message : ""));
}

xmlSAXHandler recordingTable(bool sax2) {
    xmlSAXHandler h;
    std::memset(&h, 0, sizeof(h));
    h.initialized = XML_SAX2_MAGIC;
    h.startDocument = onStartDocument;
    h.endDocument = onEndDocument;
    if (sax2) {
        h.startElementNs = onStartNs;
        h.endElementNs = onEndNs;
    } else {
        h.startElement = onStart1;
        h.endElement = onEnd1;
    }
    h.characters = onChars;
    h.ignorableWhitespace = onChars;
    h.cdataBlock = onCData;
    h.comment = onComment;
    h.processingInstruction = onPI;
    h.reference = onReference;
    h.internalSubset = onInternalSubset;
    h.externalSubset = onExternalSubset;
    h.structuredError = onError;
    return h;
}

void applyOptions(xmlParserCtxtPtr ctxt, int options) {
    ctxt->options |= options;
    if (options & XML_PARSE_RECOVER) ctxt->recovery = 1;
}

struct Result {
    Recorder r;
    int ret = 0;
    int state = 0;
    int wellFormed = 0;
};

Result pullParse(const std::string &doc, int options, bool sax2) {
    Result out;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) return out;
    *ctxt->saxHandler = recordingTable(sax2);
    ctxt->callbackData = &out.r;
    out.r.ctxt = ctxt;
    applyOptions(ctxt, options);
    xmlParserInputBufferPtr buf = xmlParserInputBufferCreateMem(
        doc.data(), static_cast<int>(doc.size()), XML_CHAR_ENCODING_NONE);
    if (buf != nullptr) inputPush(ctxt, xmlNewIOInputStream(ctxt, buf, XML_CHAR_ENCODING_NONE));
    out.ret = xmlParseDocument(ctxt);
    out.state = ctxt->state;
    out.wellFormed = ctxt->isWellFormed;
    xmlFreeParserCtxt(ctxt);
    return out;
}

// step 0: the whole document in the creating call, then termination.
// Otherwise the first `step` bytes go to the creating call and the rest in
// chunks of `step` bytes; with firstInCreate false the context is created
// without bytes.
Result pushParse(const std::string &doc, size_t step, int options = 0, bool sax2 = true,
                 bool firstInCreate = true, int stopAtEvent = -1) {
    Result out;
    out.r.stopAtEvent = stopAtEvent;
    xmlSAXHandler table = recordingTable(sax2);
    size_t first = step == 0 ? doc.size() : (firstInCreate ? std::min(step, doc.size()) : 0);
    const char *start = first > 0 ? doc.data() : nullptr;
    xmlParserCtxtPtr ctxt =
        xmlCreatePushParserCtxt(&table, &out.r, start, static_cast<int>(first), nullptr);
    if (ctxt == nullptr) {
        out.ret = -100;
        return out;
    }
    out.r.ctxt = ctxt;
    applyOptions(ctxt, options);
    size_t pos = first;
    while (pos < doc.size()) {
        size_t n = std::min(step, doc.size() - pos);
        xmlParseChunk(ctxt, doc.data() + pos, static_cast<int>(n), 0);
        pos += n;
    }
    out.ret = xmlParseChunk(ctxt, nullptr, 0, 1);
    out.state = ctxt->state;
    out.wellFormed = ctxt->isWellFormed;
    xmlFreeParserCtxt(ctxt);
    return out;
}

std::string joined(const std::vector<std::string> &v) {
    std::string out;
    for (const std::string &e : v) out += e + "|";
    return out;
}

const size_t kSteps[] = {1, 2, 3, 7, 64, 0};

// The one message that differs by design: for a start tag without its '>'
// the push parser names the element without the line.
std::vector<std::string> asPushReports(std::vector<std::string> errors) {
    for (std::string &e : errors) {
        size_t at = e.find("Couldn't find end of Start Tag ");
        size_t line = e.rfind(" line ");
        if (e.rfind("73/", 0) == 0 && at != std::string::npos && line != std::string::npos &&
            line > at)
            e = e.substr(0, line) + "\n";
    }
    return errors;
}

// Well-formed documents (warnings and namespace errors allowed): the push
// parse matches the pull parse exactly, in both handler modes.
void expectSameAsPull(const std::string &doc, int options = 0) {
    for (bool sax2 : {true, false}) {
        Result pull = pullParse(doc, options, sax2);
        for (size_t step : kSteps) {
            for (bool firstInCreate : {true, false}) {
                if (step == 0 && !firstInCreate) continue;
                Result push = pushParse(doc, step, options, sax2, firstInCreate);
                SCOPED_TRACE("step " + std::to_string(step) + (sax2 ? " sax2" : " sax1") +
                             (firstInCreate ? "" : " empty create") + ": " + doc.substr(0, 80));
                EXPECT_EQ(push.r.trace(), pull.r.trace());
                EXPECT_EQ(joined(push.r.errors), joined(pull.r.errors));
                EXPECT_EQ(push.wellFormed, pull.wellFormed);
                EXPECT_EQ(push.wellFormed, 1);
            }
        }
    }
}

std::vector<std::string> withoutEnd(std::vector<std::string> events) {
    if (!events.empty() && events.back() == "ED") events.pop_back();
    return events;
}

// Documents with a fatal error. Recovering, both parsers go on and agree
// throughout. Otherwise the push parser stops at the first fatal error
// while the pull parser reads on to report more: the push errors begin the
// pull errors. Either way a push parse that stops early does not end the
// document, which the pull parser always does, so endDocument is left out
// of the comparison.
void expectSameErrorsAsPull(const std::string &doc) {
    Result pullRecover = pullParse(doc, XML_PARSE_RECOVER, true);
    Result pull = pullParse(doc, 0, true);
    pullRecover.r.errors = asPushReports(pullRecover.r.errors);
    pull.r.errors = asPushReports(pull.r.errors);
    ASSERT_FALSE(pull.r.errors.empty()) << doc;
    std::vector<std::string> pullEvents = withoutEnd(pull.r.events);
    for (size_t step : kSteps) {
        SCOPED_TRACE("step " + std::to_string(step) + ": " + doc);
        Result recover = pushParse(doc, step, XML_PARSE_RECOVER);
        EXPECT_EQ(joined(withoutEnd(recover.r.events)), joined(withoutEnd(pullRecover.r.events)));
        EXPECT_EQ(joined(recover.r.errors), joined(pullRecover.r.errors));

        Result push = pushParse(doc, step);
        EXPECT_NE(push.ret, 0);
        EXPECT_EQ(push.wellFormed, 0);
        EXPECT_EQ(joined(withoutEnd(push.r.events)), joined(pullEvents));
        ASSERT_FALSE(push.r.errors.empty());
        ASSERT_LE(push.r.errors.size(), pull.r.errors.size());
        for (size_t i = 0; i < push.r.errors.size(); i++)
            EXPECT_EQ(push.r.errors[i], pull.r.errors[i]);
    }
}

std::string repeat(const std::string &piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; i++) out += piece;
    return out;
}

// UTF-8 to UTF-16 in either byte order, with or without a byte-order mark.
std::string utf16(const std::string &utf8, bool bigEndian, bool bom) {
    std::u32string cps;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n; k++) v = (v << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        cps.push_back(v);
        i += static_cast<size_t>(n);
    }
    std::string out;
    auto unit = [&](unsigned v) {
        char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    };
    if (bom) unit(0xFEFF);
    for (char32_t v : cps) {
        if (v >= 0x10000) {
            unit(0xD800 + ((v - 0x10000) >> 10));
            unit(0xDC00 + ((v - 0x10000) & 0x3FF));
        } else {
            unit(static_cast<unsigned>(v));
        }
    }
    return out;
}

TEST(PushParse, SameAsPullForEveryConstruct) {
    const std::string longText = repeat("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 x\r\ny ", 40);
    const std::vector<std::string> docs = {
        // XML declaration forms
        "<?xml version='1.0'?><a/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='yes' ?>\r\n<a/>",
        "<?xml version='1.1'?>\n<a>t</a>",
        "<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xE9</a>",
        "<?xml-stylesheet href='s.css'?><a/>",
        "\xEF\xBB\xBF<?xml version='1.0'?><a>\xC3\xA9</a>",
        "\xEF\xBB\xBF<a/>",
        "  \n<a/>\n  ",
        // comments and processing instructions around and inside the root
        "<!-- one --><?pi data?><!----><a><!-- - x - --><?p?><?q  d  ?></a><!--e--><?z?>\n",
        "<a><!-->x--></a>",
        "<a><!-- " + repeat("long comment ", 50) + "--></a>",
        "<a><?pi " + repeat("long data ", 50) + "?></a>",
        // CDATA sections, including runs of brackets split anywhere
        "<a><![CDATA[x]]y]]]></a>",
        "<a><![CDATA[]]><![CDATA[<&>]]></a>",
        "<a><![CDATA[" + longText + "]]]]></a>",
        "<a><![CDATA[line\rlone\r\nend]]></a>",
        // character data with multi-byte characters, line ends and references
        "<a>" + longText + "</a>",
        "<a>x\ry\r\nz\n</a>",
        "<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x1F600;&#233;</a>",
        "<a> <b> </b>\n\t<c/> </a>",
        "<a>]x]]y</a>",
        // attributes, with references, quotes and '>' inside values
        "<a b='x&amp;y&#65;&#x42;' c='\"q\"' d=\"a>b\" e=\"&lt;\t\n\r\nz\"/>",
        "<a b='1'\n   c = \"2\" ><d e='" + repeat(">", 300) + "'/></a>",
        "<a b='caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80&amp;\xC3\xA9' c=\"\xE4\xB8\xAD\"/>",
        // namespaces
        "<p:a xmlns:p='urn:p' p:x='1' y='2'><b xmlns='urn:d'><p:c/></b></p:a>",
        "<a xmlns='urn:d'><b xmlns=''/><c xml:lang='en' xml:space='preserve'> </c></a>",
        "<q:a q:b='1'/>",
        // deep nesting
        repeat("<d>", 100) + "x" + repeat("</d>", 100),
        // end tags with blanks, empty elements, text after elements
        "<a><b></b ><c/>tail</a >",
        // document type declarations
        "<!DOCTYPE a SYSTEM 'a.dtd'><a/>",
        "<!DOCTYPE a PUBLIC '-//x//y' \"sys>tem\"><!-- c --><a/>",
        "<!DOCTYPE a [<!ELEMENT a (#PCDATA)><!-- ]> --><?pi ]> ?><!ATTLIST a b CDATA 'x]>y'>]>"
        "<a>t</a>",
        "<!DOCTYPE a [\n<!ENTITY e \"v\">\n]  ><a/>",
    };
    for (const std::string &doc : docs) expectSameAsPull(doc);
    expectSameAsPull("<a> <b/> </a>", XML_PARSE_NOBLANKS);
}

std::string dump(xmlDocPtr doc) {
    if (doc == nullptr) return "(no document)";
    xmlChar *mem = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &mem, &size);
    std::string out = mem != nullptr ? s(mem, size) : "(no dump)";
    xmlFree(mem);
    xmlFreeDoc(doc);
    return out;
}

// With the default handler table the push parser builds the tree that
// xmlReadMemory builds, whatever the chunk size.
TEST(PushParse, SameTreeAsReadMemory) {
    const std::vector<std::string> docs = {
        "<?xml version='1.0'?>\n<!DOCTYPE a [<!ENTITY e 'ent'><!ATTLIST a z CDATA 'zz'>]>\n"
        "<a xmlns:p='urn:p' p:b='1'>t&amp;&e;<![CDATA[c]]><!--x--><?pi d?><b> </b>"
        "caf\xC3\xA9\r\n</a>\n<!--after-->",
        "<r>" + repeat("<i k='v'>text \xE2\x82\xAC</i>\n", 40) + "</r>",
    };
    const int optionSets[] = {0, XML_PARSE_NOENT | XML_PARSE_DTDATTR,
                              XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA};
    for (const std::string &doc : docs)
        for (int options : optionSets) {
            std::string pulled = dump(xmlReadMemory(doc.data(), static_cast<int>(doc.size()),
                                                    "doc.xml", nullptr, options));
            ASSERT_NE(pulled, "(no document)");
            for (size_t step : {size_t{1}, size_t{5}, size_t{64}}) {
                xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0,
                                                                "doc.xml");
                ASSERT_NE(ctxt, nullptr);
                xmlCtxtUseOptions(ctxt, options);
                for (size_t pos = 0; pos < doc.size(); pos += step)
                    xmlParseChunk(ctxt, doc.data() + pos,
                                  static_cast<int>(std::min(step, doc.size() - pos)), 0);
                EXPECT_EQ(xmlParseChunk(ctxt, nullptr, 0, 1), 0);
                xmlDocPtr built = ctxt->document;
                ctxt->document = nullptr;
                int properties = built != nullptr ? built->docProperties : -1;
                xmlFreeParserCtxt(ctxt);
                EXPECT_EQ(properties, 11);
                EXPECT_EQ(dump(built), pulled) << "options " << options << " step " << step;
            }
        }
}

TEST(PushParse, SameErrorsAsPull) {
    const std::vector<std::string> docs = {
        "<a></b>",
        "<a><b>x</c></a>",
        "<a>&undefined;</a>",
        "<a>x]]>y</a>",
        "<a>&#0;</a>",
        "<a b='<'/>",
        "<a b='1' b='2'/>",
        "<a/><b/>",
        "<a/>text",
        "<a>\x01</a>",
        "<?xml version='2.0'?><a/>",
        "<?xml version='1.0' standalone='maybe'?><a/>",
        "<a><!-- a -- b --></a>",
        "<a>x<b y=1/></a>",
        "<a>\xC3\x28</a>",
        "<?xml version='1.0' encoding='no-such-thing'?><a/>",
        repeat("<d>", 300),
        "<a b='<'/>",
    };
    for (const std::string &doc : docs) expectSameErrorsAsPull(doc);
}

TEST(PushParse, Utf16WithAndWithoutMark) {
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<a b='\xC3\xA9'>"
        "x\xE2\x82\xAC\xF0\x9F\x98\x80<!-- c --><![CDATA[d]]></a>";
    for (bool big : {false, true})
        for (bool bom : {false, true}) {
            SCOPED_TRACE(std::string(big ? "BE" : "LE") + (bom ? " with mark" : ""));
            std::string bytes = utf16(doc, big, bom);
            Result pull = pullParse(bytes, 0, true);
            EXPECT_EQ(pull.r.trace(),
                      "SD SE(a,-,- @-:b{-}=\xC3\xA9) C(x\xE2\x82\xAC\xF0\x9F\x98\x80) CO( c ) "
                      "CD(d) EE(a,-,-) ED");
            EXPECT_TRUE(pull.r.errors.empty()) << joined(pull.r.errors);
            expectSameAsPull(bytes);
        }
}

TEST(PushParse, TerminationAndTheMachinesOwnErrors) {
    struct Case {
        std::string doc;
        const char *trace;
        int ret;
        const char *error;  // the last error, "" for none
    };
    const std::vector<Case> cases = {
        // a single byte left in content is not taken (text of one byte
        // waits for what follows it, even at termination)
        {"<a><b>t", "SD SE(a,-,-) SE(b,-,-) ED", 5,
         "5/3@1:7 Extra content at the end of the document\n"},
        {"<a><b>tt", "SD SE(a,-,-) SE(b,-,-) C(tt) ED", 5,
         "5/3@1:9 Extra content at the end of the document\n"},
        {"<a b='<'/>", "SD", 73, "73/3@1:7 Couldn't find end of Start Tag a\n"},
        {"", "ED", 5, "5/3@1:1 Extra content at the end of the document\n"},
        {"<?xml version='1.0'?>", "SD ED", 5,
         "5/3@1:22 Extra content at the end of the document\n"},
        {"<a/>x", "SD SE(a,-,-) EE(a,-,-) ED", 5,
         "5/3@1:5 Extra content at the end of the document\n"},
        {"<a/><!-- c --> <?p?> ", "SD SE(a,-,-) EE(a,-,-) CO( c ) PI(p) ED", 0, ""},
        {"  x ", "SD ED", 4, "4/3@1:3 Document is empty\n"},
        {"<a><![CDATA[x\x01y]]></a>", "SD SE(a,-,-)", 9,
         "9/3@1:14 Input is not proper UTF-8, indicate encoding !\nBytes: 0x01 0x79 0x5D 0x5D\n"},
        {"<a><![CDATA[\xC0\x80]]></a>", "SD SE(a,-,-)", 9,
         "9/3@1:13 Input is not proper UTF-8, indicate encoding !\nBytes: 0xC0 0x80 0x5D 0x5D\n"},
        {"<a><![CDATA[x\xC3", "SD SE(a,-,-) ED", 5,
         "5/3@1:13 Extra content at the end of the document\n"},
    };
    for (const Case &c : cases)
        for (size_t step : kSteps) {
            SCOPED_TRACE("step " + std::to_string(step) + ": " + c.doc);
            Result r = pushParse(c.doc, step);
            EXPECT_EQ(r.r.trace(), c.trace);
            EXPECT_EQ(r.ret, c.ret);
            EXPECT_EQ(r.r.errors.empty() ? "" : r.r.errors.back(), c.error);
        }
}

// Feeds pieces one call each and records the trace after every call.
struct Feeder {
    Recorder r;
    xmlSAXHandler table = recordingTable(true);
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&table, &r, nullptr, 0, nullptr);
    Feeder() { r.ctxt = ctxt; }
    ~Feeder() {
        xmlParseChunk(ctxt, nullptr, 0, 1);
        xmlFreeParserCtxt(ctxt);
    }
    int feed(const std::string &piece, int terminate = 0) {
        return xmlParseChunk(ctxt, piece.data(), static_cast<int>(piece.size()), terminate);
    }
};

TEST(PushParse, WaitsForTheEndOfEachConstruct) {
    struct Step {
        std::string piece;
        const char *traceAfter;
    };
    // A construct is taken once its closing sequence and two bytes after
    // its first byte are buffered (or at termination).
    const std::vector<std::vector<Step>> scripts = {
        // a '>' inside a quoted value of the last buffered tag
        {{"<a><b c=\"x>", "SD SE(a,-,-)"},
         {"y\" d='>'", "SD SE(a,-,-)"},
         {"/></a>", "SD SE(a,-,-) SE(b,-,- @-:c{-}=x>y @-:d{-}=>) EE(b,-,-)"}},
        // a carriage return and line feed split between chunks
        {{"<a>x\r", "SD"}, {"\ny</a>", "SD SE(a,-,-) C(x\ny)"}},
        // short text waits for the '<' that ends it
        {{"<a>abc", "SD SE(a,-,-)"}, {"def<", "SD SE(a,-,-)"}, {"/a", "SD SE(a,-,-) C(abcdef)"}},
        // a comment, a PI and a reference wait for their closing sequence
        {{"<a><!-- x ->", "SD SE(a,-,-)"}, {"-->", "SD SE(a,-,-) CO( x ->)"},
         {"<?p a?", "SD SE(a,-,-) CO( x ->)"}, {">&am", "SD SE(a,-,-) CO( x ->) PI(p,a)"},
         {"p;</a>", "SD SE(a,-,-) CO( x ->) PI(p,a) C(&)"}},
        // the internal subset ends neither inside a comment nor inside a literal
        {{"<!DOCTYPE a [<!-- ]> ", "SD IS(a,-,-)"},
         {"--><!ENTITY e ']]> ]>", "SD IS(a,-,-)"},
         {"'>]><a/><!---->", "SD IS(a,-,-) CO( ]> ) XS(a,-,-) SE(a,-,-) EE(a,-,-) CO()"}},
        // an empty CDATA section gives one empty block
        {{"<a><![CDATA[", "SD SE(a,-,-)"}, {"]]", "SD SE(a,-,-)"},
         {">", "SD SE(a,-,-) CD()"}},
    };
    for (const auto &script : scripts) {
        Feeder f;
        for (const Step &step : script) {
            EXPECT_EQ(f.feed(step.piece), 0) << step.piece;
            EXPECT_EQ(f.r.trace(), step.traceAfter) << step.piece;
        }
        EXPECT_TRUE(f.r.errors.empty()) << joined(f.r.errors);
    }
}

// Several constructs buffered in one call: each tag is taken while a '>'
// after its start has kAfterClose bytes from it, the last tag of the chunk
// waits when its own '>' is too close to the end, and short text waits
// for a '<' with as many bytes from it.
TEST(PushParse, TagsOfOneChunkAreTakenUpToTheLastSettledEnd) {
    struct Step {
        std::string piece;
        const char *traceAfter;
    };
    const std::vector<std::vector<Step>> scripts = {
        {{"<a><b><c>", "SD SE(a,-,-) SE(b,-,-)"},
         {"x", "SD SE(a,-,-) SE(b,-,-)"},
         {"y", "SD SE(a,-,-) SE(b,-,-) SE(c,-,-)"},
         {"</c", "SD SE(a,-,-) SE(b,-,-) SE(c,-,-) C(xy)"},
         {"></b></a>", "SD SE(a,-,-) SE(b,-,-) SE(c,-,-) C(xy) EE(c,-,-) EE(b,-,-)"}},
        // empty elements and end tags
        {{"<a><b/><c/>", "SD SE(a,-,-) SE(b,-,-) EE(b,-,-)"},
         {"  ", "SD SE(a,-,-) SE(b,-,-) EE(b,-,-) SE(c,-,-) EE(c,-,-)"},
         {"</a>", "SD SE(a,-,-) SE(b,-,-) EE(b,-,-) SE(c,-,-) EE(c,-,-) C(  )"}},
        // text before the last tag of the chunk
        {{"<a>abc<b>", "SD SE(a,-,-) C(abc)"},
         {"d</b></a>", "SD SE(a,-,-) C(abc) SE(b,-,-) C(d) EE(b,-,-)"}},
    };
    for (const auto &script : scripts) {
        Feeder f;
        for (const Step &step : script) {
            EXPECT_EQ(f.feed(step.piece), 0) << step.piece;
            EXPECT_EQ(f.r.trace(), step.traceAfter) << step.piece;
        }
        EXPECT_EQ(f.feed("", 1), 0);
        EXPECT_EQ(f.r.trace().substr(f.r.trace().size() - 3), " ED");
        EXPECT_TRUE(f.r.errors.empty()) << joined(f.r.errors);
    }
}

// Each chunk first drops the text consumed before it. A construct whose end
// is still awaited then keeps its place, and is taken as soon as its end
// arrives rather than at termination.
TEST(PushParse, AwaitedConstructOutlivesDroppedText) {
    struct Case {
        std::string start;  // ends the first chunk, after 6 KB of elements
        std::string rest;   // its end, in the second chunk
        std::string event;  // recorded once the second chunk is parsed
    };
    const std::vector<Case> cases = {
        {"<!-- x", " y --><c/>", "CO( x y )"},
        {"<?p x", " y?><c/>", "PI(p,x y)"},
        {"&am", "p;<c/>", "C(&)"},
        {"<![CDATA[x", "y]]><c/>", "CD(xy)"},
        {"<d e='x>", "y'/><c/>", "SE(d,-,- @-:e{-}=x>y)"},
        {"text", " more<c/>", "C(text more)"},
    };
    const std::string elements = "<a>" + repeat("<b/>", 1500);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        Feeder f;
        ASSERT_EQ(f.feed(elements + c.start), 0);
        ASSERT_EQ(std::count(f.r.events.begin(), f.r.events.end(), c.event), 0);
        ASSERT_EQ(f.feed(c.rest), 0);
        EXPECT_EQ(std::count(f.r.events.begin(), f.r.events.end(), c.event), 1) << f.r.trace();
        EXPECT_TRUE(f.r.errors.empty()) << joined(f.r.errors);
    }
}

// A terminated parse keeps none of the text it has read: the input drops
// what was consumed, its buffers shrink to fit, and the position in the
// input stays where the parse left it.
TEST(PushParse, TerminationGivesBackTheInputText) {
    std::string body;
    for (int i = 0; body.size() < 300000; i++)
        body += "<i n='" + std::to_string(i) + "'>text \xC3\xA9</i>\n";
    struct Case {
        std::string doc;
        int wellFormed;
    };
    const std::vector<Case> cases = {
        {"<r>" + body + "</r>", 1},
        // a fatal error midway: the parse stops there, the rest of the
        // chunk stays unread
        {"<r>" + body + "</x>" + body + "</r>", 0},
        {utf16("<r>" + body + "</r>", false, true), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc.size());
        orvex::test::CaptureGenericErrors quiet;
        xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr);
        ASSERT_NE(ctxt, nullptr);
        for (size_t pos = 0; pos < c.doc.size(); pos += 65536)
            xmlParseChunk(ctxt, c.doc.data() + pos,
                          static_cast<int>(std::min<size_t>(65536, c.doc.size() - pos)), 0);
        long position = c.wellFormed ? static_cast<long>(c.doc.size()) : xmlByteConsumed(ctxt);
        xmlParseChunk(ctxt, nullptr, 0, 1);
        EXPECT_EQ(ctxt->isWellFormed, c.wellFormed);
        EXPECT_EQ(xmlByteConsumed(ctxt), position);
        const xmlParserInput *in = ctxt->input;
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->cur, in->base);
        for (const xmlBuffer *buf : {in->inputBuffer->buffer, in->inputBuffer->raw}) {
            if (buf == nullptr) continue;
            EXPECT_EQ(buf->length, c.wellFormed ? 0u : buf->length);
            EXPECT_LE(buf->capacity, std::max(4096u, buf->length + 1));
        }
        xmlFreeDoc(ctxt->document);
        ctxt->document = nullptr;
        xmlFreeParserCtxt(ctxt);
    }
}

TEST(PushParse, StatesTheMachineNeverRestsInAreReported) {
    struct Case {
        xmlParserInputState state;
        const char *message;
    };
    const std::vector<Case> cases = {
        {XML_PARSER_PI, "PP: internal error, state == PI\n"},
        {XML_PARSER_COMMENT, "PP: internal error, state == COMMENT\n"},
        {XML_PARSER_ENTITY_VALUE, "PP: internal error, state == ENTITY_VALUE\n"},
        {XML_PARSER_ATTRIBUTE_VALUE, "PP: internal error, state == ATTRIBUTE_VALUE\n"},
        {XML_PARSER_SYSTEM_LITERAL, "PP: internal error, state == SYSTEM_LITERAL\n"},
        {XML_PARSER_PUBLIC_LITERAL, "PP: internal error, state == PUBLIC_LITERAL\n"},
        {XML_PARSER_ENTITY_DECL, "PP: internal error, state == ENTITY_DECL\n"},
        {XML_PARSER_IGNORE, "PP: internal error, state == IGNORE"},
    };
    for (const Case &c : cases) {
        Feeder f;
        ASSERT_EQ(f.feed("<a>"), 0);
        f.ctxt->state = c.state;
        orvex::test::CaptureGenericErrors generic;
        f.feed("x");
        EXPECT_EQ(generic.text().substr(0, std::strlen(c.message)), c.message) << c.state;
        EXPECT_NE(f.ctxt->state, c.state);
    }
}

// A context re-armed for pushing parses the next document from scratch,
// also when its first chunk is shorter than the four bytes the encoding is
// detected from.
TEST(PushParse, ResetPushStartsAgain) {
    Feeder f;
    ASSERT_EQ(f.feed("<a><b/></a>", 1), 0);
    const std::string first = f.r.trace();
    f.r.events.clear();
    std::string doc = utf16("<?xml version='1.0'?><c d='\xC3\xA9'/>", false, true);
    ASSERT_EQ(xmlCtxtResetPush(f.ctxt, doc.data(), 2, nullptr, nullptr), 0);
    for (size_t i = 2; i < doc.size(); i++) ASSERT_EQ(f.feed(doc.substr(i, 1)), 0);
    EXPECT_EQ(f.feed("", 1), 0);
    EXPECT_EQ(first, "SD SE(a,-,-) SE(b,-,-) EE(b,-,-) EE(a,-,-) ED");
    EXPECT_EQ(f.r.trace(), "SD SE(c,-,- @-:d{-}=\xC3\xA9) EE(c,-,-) ED");
    EXPECT_TRUE(f.r.errors.empty()) << joined(f.r.errors);
}

TEST(PushParse, CreationCopiesTheTableAndNamesTheInput) {
    Recorder r;
    for (unsigned marker : {1u, static_cast<unsigned>(XML_SAX2_MAGIC)}) {
        xmlSAXHandler table = recordingTable(true);
        table.initialized = marker;
        xmlParserCtxtPtr ctxt =
            xmlCreatePushParserCtxt(&table, nullptr, "<a", 2, "/data/in/doc.xml");
        ASSERT_NE(ctxt, nullptr);
        EXPECT_NE(ctxt->saxHandler, &table);
        EXPECT_EQ(ctxt->saxHandler->startDocument, table.startDocument);
        // Slots past the older 28 are copied from SAX2 tables only.
        EXPECT_EQ(ctxt->saxHandler->startElementNs != nullptr, marker == XML_SAX2_MAGIC);
        EXPECT_EQ(ctxt->callbackData, ctxt);
        EXPECT_EQ(std::string(ctxt->input->fileName), "/data/in/doc.xml");
        EXPECT_EQ(std::string(ctxt->baseDirectory), "/data/in");
        EXPECT_EQ(ctxt->charset, XML_CHAR_ENCODING_NONE);  // two bytes: not detected yet
        xmlFreeParserCtxt(ctxt);
    }
    xmlSAXHandler table = recordingTable(true);
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&table, &r, "<a/>", 4, nullptr);
    ASSERT_NE(ctxt, nullptr);
    EXPECT_EQ(ctxt->callbackData, &r);
    EXPECT_EQ(ctxt->input->fileName, nullptr);
    EXPECT_EQ(ctxt->charset, XML_CHAR_ENCODING_UTF8);
    xmlFreeParserCtxt(ctxt);
}

// Bytes the decoder refuses: a chunk that cannot be appended stops the
// parse with -1; undecodable bytes already buffered give 81 and the
// generic message when the last call has nothing to append.
TEST(PushParse, UndecodableInput) {
    const std::string good = utf16("<?xml version='1.0' encoding='UTF-16'?><a>", false, true);
    const std::string bad = std::string("\x00\xD8\x41\x00", 4) + utf16("</a>", false, false);
    {
        Recorder r;
        xmlSAXHandler table = recordingTable(true);
        xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&table, &r, good.data(),
                                                        static_cast<int>(good.size()), nullptr);
        ASSERT_NE(ctxt, nullptr);
        EXPECT_EQ(xmlParseChunk(ctxt, bad.data(), static_cast<int>(bad.size()), 0), -1);
        EXPECT_EQ(xmlParseChunk(ctxt, nullptr, 0, 1), -1);
        xmlFreeParserCtxt(ctxt);
    }
    {
        Recorder r;
        xmlSAXHandler table = recordingTable(true);
        xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&table, &r, nullptr, 0, nullptr);
        ASSERT_NE(ctxt, nullptr);
        std::string all = good + repeat(utf16("<b/>", false, false), 60) + bad;
        EXPECT_EQ(xmlParseChunk(ctxt, all.data(), static_cast<int>(all.size()), 0), 0);
        orvex::test::CaptureGenericErrors generic;
        EXPECT_EQ(xmlParseChunk(ctxt, nullptr, 0, 1), 81);
        EXPECT_EQ(generic.text().substr(0, 30), "xmlParseChunk: encoder error\n");
        xmlFreeParserCtxt(ctxt);
    }
}

TEST(PushParse, LongCdataArrivesInPiecesThatJoinUp) {
    std::string text = repeat("0123456789\xC3\xA9", 250);
    std::string doc = "<a><![CDATA[" + text + "]]></a>";
    Result r = pushParse(doc, 64);
    EXPECT_EQ(r.r.trace(), "SD SE(a,-,-) CD(" + text + ") EE(a,-,-) ED");
    EXPECT_GT(r.r.cdataCalls, 1);
    Result whole = pushParse(doc, 0);
    EXPECT_EQ(whole.r.cdataCalls, 1);
}

TEST(PushParse, NothingChangesAfterTerminationOrAFatalError) {
    {
        Feeder f;
        EXPECT_EQ(f.feed("<a/>", 1), 0);
        std::string trace = f.r.trace();
        EXPECT_EQ(trace, "SD SE(a,-,-) EE(a,-,-) ED");
        const xmlChar *end = f.ctxt->input->end;
        EXPECT_EQ(f.feed("<b/>"), 0);
        EXPECT_EQ(f.feed("junk", 1), 0);
        EXPECT_EQ(f.r.trace(), trace);
        EXPECT_EQ(f.ctxt->input->end, end);
        EXPECT_EQ(f.r.errors.size(), 0u);
    }
    {
        Feeder f;
        EXPECT_EQ(f.feed("<a></b>  "), 76);
        std::string trace = f.r.trace();
        size_t errors = f.r.errors.size();
        EXPECT_EQ(f.feed("<c/></a>"), 76);
        EXPECT_EQ(f.feed("", 1), 76);
        EXPECT_EQ(f.r.trace(), trace);
        EXPECT_EQ(f.r.errors.size(), errors);
    }
    EXPECT_EQ(xmlParseChunk(nullptr, "<a/>", 4, 1), 1);
}

TEST(PushParse, StopParserFromACallback) {
    const std::string doc = "<a><b>text</b><c/><!-- x --></a>";
    for (size_t step : kSteps) {
        Result r = pushParse(doc, step, 0, true, true, 4);  // stops at C(text)
        EXPECT_EQ(r.r.trace(), "SD SE(a,-,-) SE(b,-,-) C(text)") << step;
        EXPECT_EQ(r.ret, 0) << step;
        EXPECT_EQ(r.state, XML_PARSER_EOF);
    }
}

// A megabyte of every construct, fed one byte per call and in chunks of
// 4 KB. The scans resume where they stopped, so this finishes; it would not
// if each call rescanned the buffered text. The unfinished CDATA section is
// handed over in pieces of at most 300 bytes as it arrives.
TEST(PushParse, LargeDocumentInSmallChunks) {
    std::string doc = "<?xml version='1.0'?>\n<root a='" + repeat("v", 100000) + "'>";
    doc += "<!--" + repeat("c", 100000) + "-->";
    doc += "<![CDATA[" + repeat("d]", 50000) + "]]>";
    doc += repeat("t", 100000);
    size_t items = 0;
    while (doc.size() < (1u << 20)) {
        doc += "<item n='" + std::to_string(items) + "'>text &amp; more \xC3\xA9</item>\n";
        items++;
    }
    doc += "</root>";
    for (size_t step : {size_t{1}, size_t{4096}}) {
        Recorder r;
        xmlSAXHandler table = recordingTable(true);
        xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&table, &r, nullptr, 0, nullptr);
        ASSERT_NE(ctxt, nullptr);
        for (size_t pos = 0; pos < doc.size(); pos += step)
            ASSERT_EQ(xmlParseChunk(ctxt, doc.data() + pos,
                                    static_cast<int>(std::min(step, doc.size() - pos)), 0),
                      0);
        EXPECT_EQ(xmlParseChunk(ctxt, nullptr, 0, 1), 0);
        xmlFreeParserCtxt(ctxt);
        EXPECT_TRUE(r.errors.empty()) << joined(r.errors);
        ASSERT_GE(r.events.size(), 3 * items);
        EXPECT_EQ(r.events[1], "SE(root,-,- @-:a{-}=" + repeat("v", 100000) + ")");
        EXPECT_EQ(r.events[2], "CO(" + repeat("c", 100000) + ")");
        EXPECT_EQ(r.events[3], "CD(" + repeat("d]", 50000) + ")");
        EXPECT_EQ(r.events[4], "C(" + repeat("t", 100000) + ")");
        EXPECT_GT(r.cdataCalls, 250) << step;
        EXPECT_EQ(r.events.back(), "ED");
    }
}

TEST(PushParse, AllocationFailures) {
    const std::string doc =
        "<?xml version='1.0'?><p:a xmlns:p='urn:p' b='&amp;'>t&lt;<![CDATA[c]]><!--x--><?p d?>"
        "<b/></p:a>";
    const std::string expected = pushParse(doc, 3).r.trace();
    struct Outcome {
        bool failed;
        std::string trace;
    };
    long attempts = orvex::test::SweepAllocationFailures(
        [&] {
            Result r = pushParse(doc, 3);
            return Outcome{r.ret != 0, r.r.trace()};
        },
        [&](const Outcome &o) { return o.failed || o.trace == expected; });
    EXPECT_GT(attempts, 0);
}

}  // namespace
