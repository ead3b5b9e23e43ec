// The document parser through a recording handler table: every callback
// appends to a trace, every error to a list of "code:message" entries.
// Inputs are compared against tables of expected traces and errors.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <orvex/globals.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "support/alloc_fail.h"

namespace {

// Null becomes "-", which marks an absent prefix or namespace in the traces, while an empty string
// stays empty. So xmlns='' is traced as "ns:-=".
std::string s(const xmlChar *p) { return p == nullptr ? "-" : reinterpret_cast<const char *>(p); }

struct Recorder {
    std::string trace;
    std::vector<std::string> errors;  // "code:message" (level 1 warnings marked "W")
    std::vector<int> domains;

    // Appends an event, separated by a space. Text following text is merged: "C(ab)" and then
    // "C(cd)" give "C(abcd)", by dropping the closing parenthesis and adding the new event without
    // its "C(".
    void add(const std::string &event) {
        // Adjacent text deliveries are joined: how text is split between
        // calls is not part of what these tests check.
        if (event.rfind("C(", 0) == 0 && trace.size() >= 2 && trace.back() == ')' &&
            lastWasText) {
            trace.pop_back();
            trace += event.substr(2);
        } else {
            if (!trace.empty()) trace += ' ';
            trace += event;
        }
        // Needed because elements end in a parenthesis as well; without the flag, text after
        // "SE(a,-,-)" would be glued to the element.
        lastWasText = event.rfind("C(", 0) == 0;
    }
    bool lastWasText = false;
    // Measured for each call before merging, so it still shows how the text was split when the
    // trace no longer does.
    int longestText = 0;
    bool stopOnText = false;
    xmlParserCtxtPtr ctxt = nullptr;
};

// ctx is the callbackData of the context, which Parse points at its own recorder.
Recorder *rec(void *ctx) { return static_cast<Recorder *>(ctx); }

void onStartDocument(void *ctx) { rec(ctx)->add("SD"); }
void onEndDocument(void *ctx) { rec(ctx)->add("ED"); }
// Namespaces come as pairs of prefix and URI, attributes as groups of five pointers: local name,
// prefix, URI, start of value, end of value. For p:x='1' bound to urn:p the result is
// "@p:x{urn:p}=1".
void onStartNs(void *ctx, const xmlChar *local, const xmlChar *prefix, const xmlChar *uri,
               int nbNs, const xmlChar **ns, int nbAtts, int nbDef, const xmlChar **atts) {
    std::string e = "SE(" + s(local) + "," + s(prefix) + "," + s(uri);
    for (int i = 0; i < nbNs; i++) e += " ns:" + s(ns[2 * i]) + "=" + s(ns[2 * i + 1]);
    for (int i = 0; i < nbAtts; i++) {
        const xmlChar **a = atts + 5 * i;
        // The value is not terminated by a zero byte, so its length is the distance between the
        // last two pointers.
        e += " @" + s(a[1]) + ":" + s(a[0]) + "{" + s(a[2]) + "}=" +
             std::string(reinterpret_cast<const char *>(a[3]), static_cast<size_t>(a[4] - a[3]));
    }
    if (nbDef != 0) e += " def" + std::to_string(nbDef);
    rec(ctx)->add(e + ")");
}
void onEndNs(void *ctx, const xmlChar *local, const xmlChar *prefix, const xmlChar *uri) {
    rec(ctx)->add("EE(" + s(local) + "," + s(prefix) + "," + s(uri) + ")");
}
// The version 1 form gives qualified names and a flat list of names and values closed by null. The
// list pointer itself may be null when there are no attributes.
void onStart1(void *ctx, const xmlChar *name, const xmlChar **atts) {
    std::string e = "S1(" + s(name);
    for (int i = 0; atts != nullptr && atts[i] != nullptr; i += 2)
        e += " " + s(atts[i]) + "=" + s(atts[i + 1]);
    rec(ctx)->add(e + ")");
}
void onEnd1(void *ctx, const xmlChar *name) { rec(ctx)->add("E1(" + s(name) + ")"); }
void onChars(void *ctx, const xmlChar *ch, int len) {
    if (len > rec(ctx)->longestText) rec(ctx)->longestText = len;
    // The stop comes before the event is added, so the text that triggers it still appears in the
    // trace.
    if (rec(ctx)->stopOnText) xmlStopParser(rec(ctx)->ctxt);
    rec(ctx)->add("C(" + std::string(reinterpret_cast<const char *>(ch), static_cast<size_t>(len)) +
                  ")");
}
void onComment(void *ctx, const xmlChar *v) { rec(ctx)->add("CO(" + s(v) + ")"); }
// Absent data leaves out the comma as well, giving "PI(e)" and not "PI(e,-)".
void onPI(void *ctx, const xmlChar *t, const xmlChar *d) {
    rec(ctx)->add("PI(" + s(t) + (d != nullptr ? "," + s(d) : "") + ")");
}
// CDATA has its own mark and is not merged with neighbouring text, so "C(t) CD(c)" stays two
// events.
void onCData(void *ctx, const xmlChar *v, int len) {
    rec(ctx)->add("CD(" + std::string(reinterpret_cast<const char *>(v), static_cast<size_t>(len)) +
                  ")");
}
void onReference(void *ctx, const xmlChar *name) { rec(ctx)->add("R(" + s(name) + ")"); }
void onError(void *ctx, xmlErrorPtr err) {
    // The message keeps its trailing line feed, which is why expected entries in the tables end in
    // one.
    std::string e = (err->level == XML_LEVEL_WARNING ? "W" : "") + std::to_string(err->code) + ":" +
                    (err->message != nullptr ? err->message : "");
    rec(ctx)->errors.push_back(e);
    // Pushed together with the text, so equal indexes in domains and errors belong to the same
    // report.
    rec(ctx)->domains.push_back(err->domain);
}

// Parses doc with a recording table and returns what was recorded. The
// context stays alive for inspection until the Parse object goes away.
struct Parse {
    Recorder r;
    xmlParserCtxtPtr ctxt = nullptr;
    // A private copy, because chunks points at it and the context lives longer than the
    // constructor's argument, which is often a temporary.
    std::string text;
    int ret = 0;

    // Input read a few bytes at a time through a callback, so that every
    // construct meets the end of the window somewhere.
    struct Chunks {
        const std::string *text;
        size_t pos = 0;
        unsigned step = 0;
        // Read callback for the input buffer: copies the next piece and returns its length, or 0
        // once the text is used up, which signals the end.
        static int read(void *ctx, char *buf, int len) {
            auto *c = static_cast<Chunks *>(ctx);
            // Piece sizes run 1, 2, up to 7 and then start over, so boundaries fall at varying
            // places in names, references and multibyte characters.
            size_t n = 1 + (c->step++ % 7);
            if (n > static_cast<size_t>(len)) n = static_cast<size_t>(len);
            // pos does not pass the end of the text, so this subtraction cannot wrap around.
            if (n > c->text->size() - c->pos) n = c->text->size() - c->pos;
            std::memcpy(buf, c->text->data() + c->pos, n);
            c->pos += n;
            return static_cast<int>(n);
        }
    };
    Chunks chunks;

    // The whole parse happens in the constructor. sax2 selects which pair of element handlers is
    // installed, chunked selects the read callback instead of one string, and stopOnText makes the
    // first text event stop the parser.
    explicit Parse(const std::string &doc, int options = 0, bool sax2 = true, bool chunked = false,
                   bool stopOnText = false)
        : text(doc) {
        ctxt = xmlNewParserCtxt();
        // Leaves ret at 0 with a null context, so code that can meet a failed creation must look
        // at ctxt before ret.
        if (ctxt == nullptr) return;
        r.ctxt = ctxt;
        r.stopOnText = stopOnText;
        xmlSAXHandler *h = ctxt->saxHandler;
        // Wiping the table removes the default handlers, so no tree is built and just the recorded
        // events remain. The magic must be set again afterwards, as the wipe clears it too and it
        // marks the table as version 2.
        std::memset(h, 0, sizeof(*h));
        h->initialized = XML_SAX2_MAGIC;
        h->startDocument = onStartDocument;
        h->endDocument = onEndDocument;
        if (sax2) {
            h->startElementNs = onStartNs;
            h->endElementNs = onEndNs;
        } else {
            h->startElement = onStart1;
            h->endElement = onEnd1;
        }
        h->characters = onChars;
        // Blank text is recorded like other text, so whitespace shows up as C(...) whichever way
        // the parser classifies it.
        h->ignorableWhitespace = onChars;
        h->comment = onComment;
        h->processingInstruction = onPI;
        h->cdataBlock = onCData;
        h->reference = onReference;
        h->structuredError = onError;
        ctxt->callbackData = &r;
        ctxt->options |= options;
        // The option bits are written straight into the context here, so the separate fields that
        // go with them have to be set by hand.
        if (options & XML_PARSE_RECOVER) ctxt->recovery = 1;
        if (options & XML_PARSE_PEDANTIC) ctxt->pedantic = 1;
        if (options & XML_PARSE_NOENT) ctxt->substituteEntities = 1;
        if (chunked) {
            chunks.text = &text;
            // No close callback is given because chunks is a member and needs no release. It must
            // stay at its address while the context can still read from it.
            xmlParserInputBufferPtr buf = xmlParserInputBufferCreateIO(
                Chunks::read, nullptr, &chunks, XML_CHAR_ENCODING_NONE);
            inputPush(ctxt, xmlNewIOInputStream(ctxt, buf, XML_CHAR_ENCODING_NONE));
        } else {
            inputPush(ctxt,
                      xmlNewStringInputStream(ctxt, reinterpret_cast<const xmlChar *>(text.c_str())));
        }
        // If the input could not be allocated, inputPush was handed null and refused it. The parse
        // then runs without input, and the allocation sweep below counts it as failed.
        ret = xmlParseDocument(ctxt);
    }
    // The body runs before the members are destroyed, so the context goes while the recorder and
    // the text it refers to still exist.
    ~Parse() { xmlFreeParserCtxt(ctxt); }
    // Joins the entries with "|" so that a table row can state the full list, including its order,
    // in one string.
    std::string errors() const {
        std::string out;
        for (const std::string &e : r.errors) out += (out.empty() ? "" : "|") + e;
        return out;
    }
};

// An empty errors string means that nothing may be reported, not that errors are ignored.
struct Case {
    const char *doc;
    const char *trace;
    const char *errors;
};

void runTable(const std::vector<Case> &cases, int options = 0, bool sax2 = true) {
    for (const Case &c : cases) {
        // The same document read in small pieces gives the same results.
        {
            // Pieces are tried first, in a scope of their own, so that this context is gone before
            // the second parse.
            Parse q(c.doc, options, sax2, true);
            EXPECT_EQ(q.r.trace, c.trace) << "chunked: " << c.doc;
            EXPECT_EQ(q.errors(), c.errors) << "chunked: " << c.doc;
        }
        Parse p(c.doc, options, sax2);
        EXPECT_EQ(p.r.trace, c.trace) << c.doc;
        EXPECT_EQ(p.errors(), c.errors) << c.doc;
        // With no errors expected the result must be 0. Otherwise well-formedness decides: a
        // warning or a namespace error such as 201 still returns 0, while a mismatched tag returns
        // -1.
        EXPECT_EQ(p.ret, std::string(c.errors).find_first_not_of("W") == std::string::npos ||
                                 p.ctxt->isWellFormed
                             ? 0
                             : -1)
            << c.doc;
    }
}

TEST(ParserDoc, XmlDeclaration) {
    // An error in the declaration suppresses SD, yet ED still arrives; only the unknown encoding
    // yields no event at all. Version 1.1 is a warning and parsing goes on, but 2.0 ends it.
    runTable({
        {"<?xml version='1.0'?><a/>", "SD SE(a,-,-) EE(a,-,-) ED", ""},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='yes' ?>\n<a/>",
         "SD SE(a,-,-) EE(a,-,-) ED", ""},
        {"<?xml version='1.1'?><a/>", "SD SE(a,-,-) EE(a,-,-) ED",
         "W97:Unsupported version '1.1'\n"},
        {"<?xml version='2.0'?><a/>", "ED", "108:Unsupported version '2.0'\n"},
        {"<?xml encoding='UTF-8'?><a/>", "ED",
         "96:Malformed declaration expecting version\n|65:Blank needed here\n"},
        {"<?xml version='1.0' standalone='maybe'?><a/>", "ED",
         "78:standalone accepts only 'yes' or 'no'\n|34:String not closed expecting \" or '\n|"
         "57:parsing XML declaration: '?>' expected\n"},
        {"<?xml version='1.0' encoding='UTF-16'?><a/>", "ED",
         "81:Document labelled UTF-16 but has UTF-8 content\n"},
        {"<?xml version='1.0' encoding='no-such-thing'?><a/>", "",
         "32:Unsupported encoding no-such-thing\n"},
        {"<?xml version='1.0' encoding='1x'?><a/>", "ED",
         "79:Invalid XML encoding name\n|34:String not closed expecting \" or '\n|"
         "57:parsing XML declaration: '?>' expected\n"},
        {"<?xml version='1.0'standalone='no'?><a/>", "ED", "65:Blank needed here\n"},
        {"<?xml version '1.0'?><a/>", "ED",
         "75:expected '='\n|96:Malformed declaration expecting version\n|65:Blank needed here\n|"
         "57:parsing XML declaration: '?>' expected\n"},
        {"<?xml version='1.0' >", "ED", "57:parsing XML declaration: '?>' expected\n|4:Start tag expected, '<' not found\n"},
        {"", "ED", "4:Document is empty\n|4:Start tag expected, '<' not found\n"},
        {"  <a/>", "SD SE(a,-,-) EE(a,-,-) ED", ""},
        {"<a/>x", "SD SE(a,-,-) EE(a,-,-) ED", "5:Extra content at the end of the document\n"},
    });
    {
        // This option turns the warning about 1.1 from the table above into the error given for
        // 2.0, with result -1.
        Parse p("<?xml version='1.1'?><a/>", XML_PARSE_OLD10);
        EXPECT_EQ(p.errors(), "108:Unsupported version '1.1'\n");
        EXPECT_EQ(p.ret, -1);
    }
    {
        Parse p("<?xml version='1.0' standalone='maybe'?><a/>");
        // A refused value leaves -2, which differs from the -1 of a fresh context, so the two
        // situations can be told apart.
        EXPECT_EQ(p.ctxt->standalone, -2);
        Parse q("<?xml version='1.0' standalone='yes'?><a/>");
        EXPECT_EQ(q.ctxt->standalone, 1);
        EXPECT_EQ(s(q.ctxt->xmlVersion), "1.0");
    }
}

TEST(ParserDoc, ElementsAttributesNamespaces) {
    // Namespace errors, numbered from 200, still deliver the element, while a broken start tag
    // such as a repeated attribute delivers none. Duplicates are judged twice: p:b twice is error
    // 42, but p:b and q:b bound to the same URI give 203 and both attributes are reported. A
    // mismatched end tag produces no EE.
    runTable({
        {"<a b='1' c=\"x&lt;y\"><d/>t</a>",
         "SD SE(a,-,- @-:b{-}=1 @-:c{-}=x<y) SE(d,-,-) EE(d,-,-) C(t) EE(a,-,-) ED", ""},
        {"<p:a xmlns:p='urn:p' p:x='1' y='2'><b xmlns='urn:d'/></p:a>",
         "SD SE(a,p,urn:p ns:p=urn:p @p:x{urn:p}=1 @-:y{-}=2) SE(b,-,urn:d ns:-=urn:d) "
         "EE(b,-,urn:d) EE(a,p,urn:p) ED",
         ""},
        {"<a xmlns='urn:d'><b xmlns=''/></a>",
         "SD SE(a,-,urn:d ns:-=urn:d) SE(b,-,- ns:-=) EE(b,-,-) EE(a,-,urn:d) ED", ""},
        {"<a xml:lang='en'/>",
         "SD SE(a,-,- @xml:lang{http://www.w3.org/XML/1998/namespace}=en) EE(a,-,-) ED", ""},
        // Unbound prefixes keep the qualified name, with no namespace.
        {"<q:a q:b='1'/>", "SD SE(q:a,-,- @-:q:b{-}=1) EE(q:a,-,-) ED",
         "201:Namespace prefix q for b on a is not defined\n|201:Namespace prefix q on a is not "
         "defined\n"},
        {"<a b='1' b='2'/>", "SD ED", "42:Attribute b redefined\n"},
        {"<a xmlns:p='urn:x' p:b='1' p:b='2'/>", "SD ED", "42:Attribute p:b redefined\n"},
        {"<a xmlns:p='urn:x' xmlns:q='urn:x' p:b='1' q:b='2'/>",
         "SD SE(a,-,- ns:p=urn:x ns:q=urn:x @p:b{urn:x}=1 @q:b{urn:x}=2) EE(a,-,-) ED",
         "203:Namespaced Attribute b in 'urn:x' redefined\n"},
        {"<a xmlns='urn:x' xmlns='urn:y'/>", "SD ED", "42:Attribute xmlns redefined\n"},
        {"<a xmlns:xml='urn:x'/>", "SD SE(a,-,-) EE(a,-,-) ED",
         "200:xml namespace prefix mapped to wrong URI\n"},
        {"<a xmlns:p=''/>", "SD SE(a,-,-) EE(a,-,-) ED",
         "200:xmlns:p: Empty XML namespace is not allowed\n"},
        {"<a xmlns='rel'/>", "SD SE(a,-,rel ns:-=rel) EE(a,-,rel) ED",
         "W100:xmlns: URI rel is not absolute\n"},
        {"<a:/>", "SD SE(a:,-,-) EE(a:,-,-) ED", "202:Failed to parse QName 'a:'\n"},
        {"<a></b>", "SD SE(a,-,-) ED", "76:Opening and ending tag mismatch: a line 1 and b\n"},
        {"<a><b></a>", "SD SE(a,-,-) SE(b,-,-) ED",
         "76:Opening and ending tag mismatch: b line 1 and a\n|77:Premature end of data in tag a "
         "line 1\n"},
        {"<a b></a>", "SD ED", "41:Specification mandate value for attribute b\n"},
        {"<a b='1'c='2'/>", "SD ED",
         "65:attributes construct error\n|73:Couldn't find end of Start Tag a line 1\n|"
         "5:Extra content at the end of the document\n"},
        {"<a b='x<y'/>", "SD ED",
         "38:Unescaped '<' not allowed in attributes values\n|65:attributes construct error\n|"
         "73:Couldn't find end of Start Tag a line 1\n|5:Extra content at the end of the document\n"},
        {"<a b=x/>", "SD ED",
         "39:AttValue: \" or ' expected\n|65:attributes construct error\n|"
         "73:Couldn't find end of Start Tag a line 1\n|5:Extra content at the end of the document\n"},
        {"<a>", "SD SE(a,-,-) ED", "77:Premature end of data in tag a line 1\n"},
        {"< a/>", "SD ED",
         "68:StartTag: invalid element name\n|5:Extra content at the end of the document\n"},
        {"<a\n>\n</a\n>", "SD SE(a,-,-) C(\n) EE(a,-,-) ED", ""},
    });
}

TEST(ParserDoc, XmlAttributesAndNamespaceOptions) {
    const std::string ns = "{http://www.w3.org/XML/1998/namespace}";
    // The inner element repeats a binding already in force, which is the case the last two tables
    // treat differently.
    const std::string doc = "<a xmlns:p='urn:p'><b xmlns:p='urn:p'/></a>";
    // A row stores bare pointers. The concatenated string is a temporary that lasts until the end
    // of this full statement, which covers the call; moving the rows into a variable first would
    // leave them dangling.
    runTable({{"<a xml:space='keep'/>",
               ("SD SE(a,-,- @xml:space" + ns + "=keep) EE(a,-,-) ED").c_str(),
               "W102:Invalid value \"keep\" for xml:space : \"default\" or \"preserve\" "
               "expected\n"}});
    // In pedantic mode the language value is checked too. "english" fails because a plain code
    // must have two letters, as LanguageIds shows, but the attribute is delivered all the same.
    runTable({{"<a xml:lang='english' xmlns:q='rel'/>",
               ("SD SE(a,-,- ns:q=rel @xml:lang" + ns + "=english) EE(a,-,-) ED").c_str(),
               "W98:Malformed value for xml:lang : english\n|W100:xmlns:q: URI rel is not "
               "absolute\n"}},
             XML_PARSE_PEDANTIC);
    // By default the repeated declaration is reported again on b; with the cleaning option below
    // it is dropped from that event.
    runTable({{doc.c_str(),
               "SD SE(a,-,- ns:p=urn:p) SE(b,-,- ns:p=urn:p) EE(b,-,-) EE(a,-,-) ED", ""}});
    runTable({{doc.c_str(), "SD SE(a,-,- ns:p=urn:p) SE(b,-,-) EE(b,-,-) EE(a,-,-) ED", ""}},
             XML_PARSE_NSCLEAN);
}

TEST(ParserDoc, AttributeValues) {
    // Literal tabs and line breaks turn into spaces, with "\r\n" giving one, while &#9; and &#10;
    // keep their characters. Without substitution an ampersand is passed on as "&#38;", whether
    // written &amp; or &#38;, but the other predefined entities arrive as plain characters.
    runTable({
        {"<a b=' x\ty\nz\r\nw '/>", "SD SE(a,-,- @-:b{-}= x y z w ) EE(a,-,-) ED", ""},
        {"<a b='&amp;&#38;&#x3c;&quot;&apos;&gt;'/>",
         "SD SE(a,-,- @-:b{-}=&#38;&#38;<\"'>) EE(a,-,-) ED", ""},
        {"<a b='&#233;&#x10000;'/>",
         "SD SE(a,-,- @-:b{-}=\xC3\xA9\xF0\x90\x80\x80) EE(a,-,-) ED", ""},
        {"<a b='&#9;&#10;'/>", "SD SE(a,-,- @-:b{-}=\t\n) EE(a,-,-) ED", ""},
        {"<a b='&nope;'/>", "SD ED", "26:Entity 'nope' not defined\n"},
    });
    // With substitution the ampersand is written as itself.
    runTable({{"<a b='&amp;&#38;x'/>", "SD SE(a,-,- @-:b{-}=&&x) EE(a,-,-) ED", ""}},
             XML_PARSE_NOENT);
}

TEST(ParserDoc, OldModeReportsQualifiedNames) {
    // The last argument, false, installs the version 1 pair. Names stay qualified and xmlns:p
    // shows up as an ordinary attribute ahead of p:b.
    runTable({
        {"<p:a xmlns:p='urn:p' p:b='1'><c/></p:a>",
         "SD S1(p:a xmlns:p=urn:p p:b=1) S1(c) E1(c) E1(p:a) ED", ""},
        {"<a b='1' b='2'/>", "SD ED", "42:Attribute b redefined\n"},
        {"<a></b>", "SD S1(a) ED", "76:Opening and ending tag mismatch: a line 1 and b\n"},
    },
             0, false);
}

TEST(ParserDoc, ReferencesInContent) {
    // Leading zeros do not count against a number's size. Values that are too large settle at
    // 1114112, which is 0x110000 and one above the highest code point, so twenty digits report the
    // same as &#x110000; and cannot wrap to a valid character. A bad digit gives two errors: the
    // digit itself, then the value 0.
    runTable({
        {"<a>&lt;&gt;&amp;&quot;&apos;</a>", "SD SE(a,-,-) C(<>&\"') EE(a,-,-) ED", ""},
        {"<a>&#65;&#x42;&#x000000000000000000063;&#0000000068;</a>",
         "SD SE(a,-,-) C(ABcD) EE(a,-,-) ED", ""},
        {"<a>&#x0000000000A;</a>", "SD SE(a,-,-) C(\n) EE(a,-,-) ED", ""},
        {"<a>&#xFFFFFFFFFFFFFFFFFFFF;</a>", "SD SE(a,-,-) ED",
         "9:xmlParseCharRef: invalid xmlChar value 1114112\n"},
        {"<a>&#99999999999999999999;</a>", "SD SE(a,-,-) ED",
         "9:xmlParseCharRef: invalid xmlChar value 1114112\n"},
        {"<a>&#0;</a>", "SD SE(a,-,-) ED", "9:xmlParseCharRef: invalid xmlChar value 0\n"},
        {"<a>&#x110000;</a>", "SD SE(a,-,-) ED",
         "9:xmlParseCharRef: invalid xmlChar value 1114112\n"},
        {"<a>&#xD800;</a>", "SD SE(a,-,-) ED", "9:xmlParseCharRef: invalid xmlChar value 55296\n"},
        {"<a>&#x1G;</a>", "SD SE(a,-,-) ED",
         "6:CharRef: invalid hexadecimal value\n|9:xmlParseCharRef: invalid xmlChar value 0\n"},
        {"<a>&#1a;</a>", "SD SE(a,-,-) ED",
         "7:CharRef: invalid decimal value\n|9:xmlParseCharRef: invalid xmlChar value 0\n"},
        {"<a>&undefined;</a>", "SD SE(a,-,-) ED", "26:Entity 'undefined' not defined\n"},
        {"<a>&lt</a>", "SD SE(a,-,-) ED", "23:EntityRef: expecting ';'\n"},
        {"<a>& x</a>", "SD SE(a,-,-) ED", "68:xmlParseEntityRef: no name\n"},
    });
}

TEST(ParserDoc, TextCDataCommentsAndPIs) {
    // Text before a forbidden "]]>" is still delivered. In CDATA only the "]]>" closes, so
    // "<x>]]]]>" yields "<x>]]". A double hyphen in a comment is error 45 in plain ASCII but 80
    // after a non-ASCII character, so both rows are needed. Targets starting with xml get a
    // warning, xml-stylesheet passes silently, and XML itself is an error.
    runTable({
        {"<a>x]]>y</a>", "SD SE(a,-,-) C(x) ED", "62:Sequence ']]>' not allowed in content\n"},
        {"<a>x]]y]</a>", "SD SE(a,-,-) C(x]]y]) EE(a,-,-) ED", ""},
        {"<a>\xC3\xA9t\xC3\xA9 ]]> x</a>", "SD SE(a,-,-) C(\xC3\xA9t\xC3\xA9 ) ED",
         "62:Sequence ']]>' not allowed in content\n"},
        {"<a>1\r\n2\r3</a>", "SD SE(a,-,-) C(1\n2\n3) EE(a,-,-) ED", ""},
        {"<a><![CDATA[<x>]]]]></a>", "SD SE(a,-,-) CD(<x>]]) EE(a,-,-) ED", ""},
        {"<a><![CDATA[]]></a>", "SD SE(a,-,-) CD() EE(a,-,-) ED", ""},
        {"<a><![CDATA[\x01]]></a>", "SD SE(a,-,-) ED",
         "63:Unregistered error message\n|9:PCDATA invalid Char value 1\n|"
         "62:Sequence ']]>' not allowed in content\n"},
        {"<a><![CDATA[abc</a>", "SD SE(a,-,-) ED",
         "63:CData section not finished\nabc</a>\n|77:Premature end of data in tag a line 1\n"},
        {"<!-- c1 --><a><!--c-2--></a><!---->",
         "SD CO( c1 ) SE(a,-,-) CO(c-2) EE(a,-,-) CO() ED", ""},
        {"<a><!-- x -- y --></a>", "SD SE(a,-,-) ED",
         "45:Comment not terminated \n<!-- x \n"},
        {"<a><!-- \xC3\xA9 -- y --></a>", "SD SE(a,-,-) ED",
         "80:Comment must not contain '--' (double-hyphen)\n"},
        {"<a><!-- x", "SD SE(a,-,-) ED",
         "45:Comment not terminated \n<!-- x\n|77:Premature end of data in tag a line 1\n"},
        {"<?pi data here ?><a><?e?></a>", "SD PI(pi,data here ) SE(a,-,-) PI(e) EE(a,-,-) ED", ""},
        {"<?xml-stylesheet href='s'?><a/>", "SD PI(xml-stylesheet,href='s') SE(a,-,-) EE(a,-,-) ED", ""},
        {"<?xml-foo x?><a/>", "SD PI(xml-foo,x) SE(a,-,-) EE(a,-,-) ED",
         "W64:xmlParsePITarget: invalid name prefix 'xml'\n"},
        {"<a/><?XML x?>", "SD SE(a,-,-) EE(a,-,-) ED", "64:Invalid PI name\n"},
        {"<a/><?xml version='1.0'?>", "SD SE(a,-,-) EE(a,-,-) ED",
         "64:XML declaration allowed only at the start of the document\n"},
        {"<?p:i x?><a/>", "SD PI(p:i,x) SE(a,-,-) EE(a,-,-) ED",
         "205:colon are forbidden from PI names 'p:i'\n"},
        {"<?pi", "SD ED",
         "65:ParsePI: PI pi space expected\n|47:ParsePI: PI pi never end ...\n|"
         "4:Start tag expected, '<' not found\n"},
        {"<? x?><a/>", "SD ED", "46:xmlParsePI : no target name\n|4:Start tag expected, '<' not found\n"},
        {"<?pi\x01?><a/>", "SD ED", "65:ParsePI: PI pi space expected\n|47:ParsePI: PI pi never end ...\n|4:Start tag expected, '<' not found\n"},
    });
}

// Builds well-formed nesting without content: depth 2 gives "<e><e></e></e>".
std::string nested(int depth) {
    std::string doc;
    for (int i = 0; i < depth; i++) doc += "<e>";
    for (int i = 0; i < depth; i++) doc += "</e>";
    return doc;
}

TEST(ParserDoc, DepthLimit) {
    // The figures below follow from this limit; if it changes, they have to change with it.
    ASSERT_EQ(xmlParserMaxDepth, 256);
    {
        // 257 levels pass with a limit of 256, the same one extra that NodeDepthLimit finds for
        // nodePush.
        Parse p(nested(257));
        EXPECT_EQ(p.ret, 0);
        EXPECT_EQ(p.errors(), "");
        // Each name pushed at a start tag was popped at its end tag.
        EXPECT_EQ(p.ctxt->nameCount, 0);
    }
    {
        Parse p(nested(258));
        EXPECT_EQ(p.ret, -1);
        EXPECT_EQ(p.errors(), "1:Excessive depth in document: 256 use XML_PARSE_HUGE option\n");
        // Elements opened before the limit were reported, nothing after.
        size_t starts = 0;
        // Counts start events by searching for "SE(", which cannot match anything else here
        // because the only element name is e.
        for (size_t i = p.r.trace.find("SE("); i != std::string::npos;
             i = p.r.trace.find("SE(", i + 1))
            starts++;
        EXPECT_EQ(starts, 257u);
    }
    {
        // A hostile depth ends cleanly, without deep recursion.
        Parse p(nested(100000));
        EXPECT_EQ(p.ret, -1);
        EXPECT_EQ(p.errors(), "1:Excessive depth in document: 256 use XML_PARSE_HUGE option\n");
    }
    {
        // The option raises the limit to 2048 but does not remove it, so this depth is still
        // refused.
        Parse p(nested(100000), XML_PARSE_HUGE);
        EXPECT_EQ(p.ret, -1);
        EXPECT_NE(p.errors().find("Excessive depth in document"), std::string::npos);
    }
    {
        // 1500 lies between the two limits, so this document parses only because of the option.
        Parse p(nested(1500), XML_PARSE_HUGE);
        EXPECT_EQ(p.ret, 0);
    }
}

TEST(ParserDoc, LargeInputsParse) {
    {
        std::string doc = "<a";
        // Comparing each attribute with the others would take about five billion comparisons for
        // 100000 names, so this input finishes in reasonable time only if duplicates are found
        // another way.
        for (int i = 0; i < 100000; i++) doc += " a" + std::to_string(i) + "='v'";
        doc += "/>";
        Parse p(doc);
        EXPECT_EQ(p.ret, 0);
        EXPECT_EQ(p.errors(), "");
        // The closing parenthesis right after the value shows that this is the last attribute, so
        // none was lost or reordered at the end.
        EXPECT_NE(p.r.trace.find("@-:a99999{-}=v)"), std::string::npos);
    }
    {
        // The same with one duplicate at the end.
        std::string doc = "<a";
        for (int i = 0; i < 100000; i++) doc += " a" + std::to_string(i) + "='v'";
        // The repeated name lies nearly 100000 attributes after its first use, so a check against
        // near neighbours would miss it.
        doc += " a5='w'/>";
        Parse p(doc);
        EXPECT_EQ(p.errors(), "42:Attribute a5 redefined\n");
    }
    {
        // Ten mebibytes in a single name, used in both tags, so the name must survive repeated
        // growth of the buffer and still match at the end.
        std::string name(10 * 1024 * 1024, 'n');
        std::string doc = "<" + name + " x='1'>t</" + name + ">";
        Parse p(doc);
        EXPECT_EQ(p.ret, 0);
        EXPECT_EQ(p.errors(), "");
        // A boolean comparison keeps a failure from printing two strings of over 20 megabytes
        // each.
        EXPECT_TRUE(p.r.trace ==
                    "SD SE(" + name + ",-,- @-:x{-}=1) C(t) EE(" + name + ",-,-) ED");
    }
}

TEST(ParserDoc, ChunkedInputGivesTheSameEvents) {
    // Far longer than the pieces of at most 7 bytes, so the name is put together from hundreds of
    // reads.
    std::string longName(3000, 'q');
    std::string longText;
    // Each line holds a two-byte character, a bracket that could begin "]]>", and a "\r\n" pair,
    // so small reads will split these sequences somewhere.
    for (int i = 0; i < 400; i++) longText += "line " + std::to_string(i) + " \xC3\xA9]\r\n";
    // The first document puts the long text into an attribute, content, a comment, a PI and CDATA.
    // The second has a long run of blanks, a long prefixed name and ends in an error, so failures
    // are compared as well.
    std::string docs[] = {
        "<?xml version='1.0' encoding='UTF-8'?>\n<" + longName + " a='" + longText + "' b='&amp;'>" +
            longText + "<!--" + longText + "--><?pi " + longText + "?><![CDATA[" + longText +
            "]]>&#x10FFFF;</" + longName + " >",
        "<r xmlns:p='urn:p'>" + std::string(5000, ' ') + "<p:" + longName + "/>]]>" + "</r>",
    };
    for (const std::string &doc : docs) {
        Parse whole(doc);
        Parse pieces(doc, 0, true, true);
        // The expected events are not spelled out here, only that both ways of reading agree; the
        // checks after the loop pin the content.
        EXPECT_TRUE(whole.r.trace == pieces.r.trace);
        EXPECT_EQ(whole.errors(), pieces.errors());
        EXPECT_EQ(whole.ret, pieces.ret);
    }
    Parse first(docs[0]);
    EXPECT_EQ(first.ret, 0);
    EXPECT_EQ(first.errors(), "");
    // Attribute values are normalised, text keeps its line feeds.
    std::string normalised = longText;
    // A "\r\n" pair counts as one line break and so becomes one space, not two.
    for (size_t i = 0; (i = normalised.find("\r\n", i)) != std::string::npos;) normalised.replace(i, 2, " ");
    EXPECT_NE(first.r.trace.find("@-:a{-}=" + normalised + " @-:b{-}=&#38;)"), std::string::npos);
    std::string lf = longText;
    for (size_t i = 0; (i = lf.find("\r\n", i)) != std::string::npos;) lf.replace(i, 2, "\n");
    // The comment, PI and CDATA keep these pieces apart, so text merging does not hide a wrong
    // order. The last four bytes are U+10FFFF in UTF-8.
    EXPECT_NE(first.r.trace.find("C(" + lf + ") CO(" + lf + ") PI(pi," + lf + ") CD(" + lf +
                                 ") C(\xF4\x8F\xBF\xBF) EE("),
              std::string::npos);
    Parse second(docs[1]);
    // Exactly one error: the blanks and the long name before it were accepted, and nothing is
    // reported after it.
    EXPECT_EQ(second.errors(), "62:Sequence ']]>' not allowed in content\n");
}

TEST(ParserDoc, LongNonAsciiTextArrivesInPieces) {
    std::string text;
    // 200 times three bytes makes 600. Since one call may deliver at most 300 below, the text must
    // arrive in two calls or more, although the merged trace shows it whole.
    for (int i = 0; i < 200; i++) text += "\xC3\xA9x";
    Parse p("<a>" + text + "</a>");
    EXPECT_EQ(p.r.trace, "SD SE(a,-,-) C(" + text + ") EE(a,-,-) ED");
    EXPECT_LE(p.r.longestText, 300);
    // Rules out that the bound above holds merely because the text handler was not called.
    EXPECT_GT(p.r.longestText, 0);
}

TEST(ParserDoc, StopFromACallbackEndsAtOnce) {
    Parse p("<a>text<b/>more</a>", 0, true, false, true);
    // Neither b nor the second text is reported, but the end of the document still is, even though
    // a stop switches handlers off.
    EXPECT_EQ(p.r.trace, "SD SE(a,-,-) C(text) ED");
    // Stopping on request is not an error, so the list stays empty.
    EXPECT_EQ(p.errors(), "");
    EXPECT_EQ(p.ctxt->state, XML_PARSER_EOF);
}

TEST(ParserDoc, AllocationFailuresAreCleanMemoryErrors) {
    // Touches a declaration, comment, PI, prefixed names, references, CDATA, an empty element and
    // a long run of text, so that the sweep reaches allocations in many parts of the parser.
    const std::string doc =
        "<?xml version='1.0'?><!--c--><?pi d?><p:r xmlns:p='urn:p' a='&amp;x' p:b='2'>"
        "t&#233;<![CDATA[c]]><e/>\xC3\xA9" + std::string(400, 'y') + "</p:r>";
    std::string complete;
    {
        Parse p(doc);
        // The undisturbed run must succeed, or its trace could not serve as the standard for the
        // others.
        ASSERT_EQ(p.ret, 0);
        complete = p.r.trace;
    }
    // A failed allocation either fails the parse or, where it only served a
    // check, leaves the events as they were.
    orvex::test::SweepAllocationFailures(
        [&] {
            // The object lives only inside the callable, so the context is already freed when the
            // returned string is judged.
            Parse p(doc);
            // The null check comes first because ret is still 0 when the context could not be
            // created.
            if (p.ctxt == nullptr || p.ret != 0) return std::string("failed");
            return p.r.trace;
        },
        [&](const std::string &result) { return result == "failed" || result == complete; },
        orvex::test::NoCleanup());
}

TEST(ParserDoc, RecoveryKeepsDelivering) {
    Parse p("<a><b></c>t</a>", XML_PARSE_RECOVER);
    // The unmatched </c> is taken as the end of b, which therefore gets its EE, and </a> then
    // closes a as usual. Without recovery a mismatch gives no EE and ends the parse.
    EXPECT_EQ(p.r.trace, "SD SE(a,-,-) SE(b,-,-) EE(b,-,-) C(t) EE(a,-,-) ED");
    EXPECT_EQ(p.errors(), "76:Opening and ending tag mismatch: b line 1 and c\n");
    // Recovery continues the events but does not make the document well-formed, so the result
    // still reports failure.
    EXPECT_EQ(p.ret, -1);
}

TEST(ParserDoc, ErrorDomainsAndLevels) {
    // Two separate findings: the default namespace URI is not absolute, and the prefix q is not
    // bound.
    Parse p("<q:a xmlns='rel'/>");
    ASSERT_EQ(p.r.domains.size(), 2u);
    EXPECT_EQ(p.r.domains[0], XML_DOMAIN_NAMESPACE);
    EXPECT_EQ(p.r.domains[1], XML_DOMAIN_NAMESPACE);
    // Namespace faults clear isNsWellFormed but leave isWellFormed set, and the result follows the
    // latter.
    EXPECT_EQ(p.ret, 0);
    EXPECT_EQ(p.ctxt->isNsWellFormed, 0);
}

TEST(ParserDoc, LanguageIds) {
    // Accepted are a two-letter code, or i- or x- as a prefix, with further parts made of letters.
    // Refused are one or three letters ("e", "haw"), digits in a part ("de-1996") and a hyphen
    // with nothing after it ("en-", "x-").
    struct {
        const char *lang;
        int ok;
    } cases[] = {{"en", 1}, {"en-US", 1}, {"i-navajo", 1}, {"x-klingon-x", 1}, {"", 0},
                 {"e", 0},  {"haw", 0},   {"de-1996", 0},  {"en-", 0},         {"x-", 0}};
    for (auto &c : cases)
        EXPECT_EQ(xmlCheckLanguageID(reinterpret_cast<const xmlChar *>(c.lang)), c.ok) << c.lang;
}

}  // namespace
