// The parser's quick paths (text runs scanned 16 bytes at a time, start
// tags read in one pass, values copied without allocation, end tags
// compared in the window) against the general routines. A document parsed
// from memory takes the quick paths wherever they apply; the same bytes
// read one byte per call keep the window short, so the general routines
// do most of the work. Both must give the same callbacks, text pieces,
// reader positions and messages. A few absolute checks (piece sizes,
// positions counted independently) keep both honest.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <orvex/SAX2.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/xmlerror.h>

namespace {

std::string str(const xmlChar *p) { return p == nullptr ? "-" : reinterpret_cast<const char *>(p); }
std::string str(const xmlChar *p, long len) {
    return std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(len));
}

// Every callback with the reader's position when it was made. Where text
// is cut into pieces depends on the window (a run ends where the window
// does), so adjacent pieces are joined into one event that carries the
// position after the last; the pieces themselves are kept apart.
struct Trace {
    xmlParserCtxtPtr ctxt = nullptr;
    std::vector<std::string> events;
    std::vector<std::string> pieces;  // characters callbacks, in order
    std::string text;                 // pieces not yet joined into events
    std::string textAt;

    std::string position() const {
        const xmlParserInput *in = ctxt->input;
        if (in == nullptr) return "";
        return " @" + std::to_string(in->line) + ":" + std::to_string(in->column) + "/" +
               std::to_string(ctxt->charCount);
    }
    void flush() {
        if (!textAt.empty()) events.push_back("CH " + text + textAt);
        text.clear();
        textAt.clear();
    }
    void addText(const std::string &piece) {
        pieces.push_back(piece);
        text += piece;
        textAt = position();
    }
    void add(const std::string &e) {
        flush();
        events.push_back(e + position());
    }
};

Trace *current = nullptr;

void onStartNs(void *, const xmlChar *local, const xmlChar *prefix, const xmlChar *uri,
               int nbNs, const xmlChar **ns, int nbAttrs, int nbDefaulted,
               const xmlChar **attrs) {
    std::string e = "SE " + str(prefix) + ":" + str(local) + " " + str(uri);
    for (int i = 0; i < nbNs; i++) e += " ns(" + str(ns[2 * i]) + "=" + str(ns[2 * i + 1]) + ")";
    e += " d" + std::to_string(nbDefaulted);
    for (int i = 0; i < nbAttrs; i++)
        e += " " + str(attrs[5 * i + 1]) + ":" + str(attrs[5 * i]) + "{" + str(attrs[5 * i + 2]) +
             "}=" + str(attrs[5 * i + 3], attrs[5 * i + 4] - attrs[5 * i + 3]);
    current->add(e);
}
void onEndNs(void *, const xmlChar *local, const xmlChar *prefix, const xmlChar *) {
    current->add("EE " + str(prefix) + ":" + str(local));
}
void onStart(void *, const xmlChar *name, const xmlChar **attrs) {
    std::string e = "S1 " + str(name);
    for (int i = 0; attrs != nullptr && attrs[i] != nullptr; i += 2)
        e += " " + str(attrs[i]) + "=" + str(attrs[i + 1]);
    current->add(e);
}
void onEnd(void *, const xmlChar *name) { current->add("E1 " + str(name)); }
void onCharacters(void *, const xmlChar *text, int len) { current->addText(str(text, len)); }
void onCdata(void *, const xmlChar *text, int len) { current->add("CD " + str(text, len)); }
void onComment(void *, const xmlChar *text) { current->add("CM " + str(text)); }
void onError(void *, xmlErrorPtr e) {
    current->add("ER " + std::to_string(e->code) + " " + std::to_string(e->line) + ":" +
                 std::to_string(e->column) + " " + str(BAD_CAST e->message));
}

xmlSAXHandler handler(bool sax1) {
    xmlSAXHandler h;
    std::memset(&h, 0, sizeof h);
    xmlSAXVersion(&h, 2);
    h.startElementNs = onStartNs;
    h.endElementNs = onEndNs;
    h.startElement = onStart;
    h.endElement = onEnd;
    h.characters = onCharacters;
    h.ignorableWhitespace = onCharacters;
    h.cdataBlock = onCdata;
    h.comment = onComment;
    h.structuredError = onError;
    if (sax1) h.initialized = 1;
    return h;
}

struct ByteReader {
    const std::string *doc;
    size_t pos = 0;
    static int read(void *ctx, char *buf, int len) {
        auto *r = static_cast<ByteReader *>(ctx);
        if (len <= 0 || r->pos >= r->doc->size()) return 0;
        buf[0] = (*r->doc)[r->pos++];
        return 1;
    }
    static int close(void *) { return 0; }
};

// Parses doc from memory (oneByte false) or one byte per read.
Trace parse(const std::string &doc, bool oneByte, bool sax1, int options = 0) {
    Trace t;
    current = &t;
    xmlSAXHandler h = handler(sax1);
    ByteReader reader{&doc};
    // An exact copy, so that a read past the document is one past a block.
    std::vector<char> bytes(doc.begin(), doc.end());
    xmlParserCtxtPtr ctxt =
        oneByte ? xmlCreateIOParserCtxt(&h, nullptr, ByteReader::read, ByteReader::close, &reader,
                                        XML_CHAR_ENCODING_NONE)
                : xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_NE(ctxt, nullptr);
    if (ctxt == nullptr) return t;
    // The callbacks the tree builder keeps (document, DTD) expect the
    // context as their first argument.
    if (!oneByte) std::memcpy(ctxt->saxHandler, &h, sizeof h);
    EXPECT_EQ(ctxt->callbackData, ctxt);
    if (options != 0) xmlCtxtUseOptions(ctxt, options);
    if (sax1) ctxt->sax2Mode = 0;
    t.ctxt = ctxt;
    xmlParseDocument(ctxt);
    t.flush();
    t.events.push_back("END wf=" + std::to_string(ctxt->isWellFormed));
    xmlFreeDoc(ctxt->document);
    ctxt->document = nullptr;
    xmlFreeParserCtxt(ctxt);
    current = nullptr;
    return t;
}

void expectSameParse(const std::string &doc) {
    for (bool sax1 : {false, true})
        for (int options : {0, static_cast<int>(XML_PARSE_RECOVER)}) {
            Trace quick = parse(doc, false, sax1, options);
            Trace general = parse(doc, true, sax1, options);
            EXPECT_EQ(quick.events, general.events)
                << (sax1 ? "SAX1" : "SAX2") << " options " << options << " document:\n"
                << doc;
        }
}

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// Text whose general path starts at once (a non-ASCII first character)
// and whose 300-byte pieces end on, before or after characters of every
// length and on the bytes that stop a run.
std::vector<std::string> pieceBoundaryTexts() {
    std::vector<std::string> out;
    const char *breaks[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\n", "\r\n", "\r",
                            "]", "]]", "\t", "&amp;", "&#233;", "<b/>"};
    for (int k = 293; k <= 301; k++)
        for (const char *b : breaks) out.push_back("\xC3\xA9" + std::string(k, 'x') + b + "yz");
    return out;
}

TEST(ParserHotPath, TextPiecesMatchTheGeneralReader) {
    for (const std::string &text : pieceBoundaryTexts())
        expectSameParse("<doc>" + text + "\n" + text + text + "</doc>");
}

// Text that the general reader takes from its first character is cut
// where a character brings the piece to 300 bytes or more.
TEST(ParserHotPath, TextPiecesEndAtTheCharacterThatFillsThem) {
    std::string text = "\xC3\xA9" + repeat("ab\xE2\x82\xAC\ncd\xF0\x9F\x98\x80 \t", 200);
    std::vector<std::string> expected(1);
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80)
            len++;
        expected.back() += text.substr(i, len);
        i += len;
        if (expected.back().size() >= 300 && i < text.size()) expected.emplace_back();
    }
    Trace t = parse("<doc>" + text + "</doc>", false, false);
    EXPECT_EQ(t.pieces, expected);
}

TEST(ParserHotPath, ReaderPositionAfterTextCountsCharactersNotBytes) {
    // "é€😀" is three characters in nine bytes; the end tag's callback
    // comes after "</doc>" on line 3.
    std::string doc = "<doc>x\ny\n\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z</doc>";
    Trace t = parse(doc, false, false);
    ASSERT_GE(t.events.size(), 2u);
    const std::string &end = t.events[t.events.size() - 2];
    EXPECT_EQ(end.substr(0, 6), "EE -:d");
    std::string last = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z</doc>";
    int chars = 0;
    for (unsigned char c : last) chars += (c & 0xC0) != 0x80;
    long total = 0;
    for (unsigned char c : doc) total += (c & 0xC0) != 0x80;
    EXPECT_NE(end.find("@3:" + std::to_string(1 + chars) + "/" + std::to_string(total)),
              std::string::npos)
        << end;
}

TEST(ParserHotPath, StartTagsMatchTheGeneralReader) {
    const char *tags[] = {
        "<a x=\"1\" y = 'two' z=\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"/>",
        "<a\n  b=\"1\"\n\tc=\"2\"\r\n  d='3'  >t</a>",
        "<a b=\"tab\there\" c=\"nl\nhere\" d=\"cr\rhere\"/>",
        "<a b=\"&amp;&#65;&lt;\" c=\"x&#233;y\"/>",
        "<a b=\"1\" b=\"2\"/>",
        "<a b=\"1\"c=\"2\"/>",
        "<a b=\"1\" c/>",
        "<a b=1/>",
        "<a b=\"<\"/>",
        "<a b=\"\xC3\"/>",
        "<a b=\"\xED\xA0\x80\"/>",
        "<a \xC3\xA9=\"1\" b\xC3\xA9=\"2\"/>",
        "<\xC3\xA9l\xC3\xA9ment/>",
        "<p:a xmlns:p=\"urn:p\" p:b=\"1\" q:c=\"2\"/>",
        "<a xmlns:p=\"\"/>",
        "<a xmlns:p=\"\" b=\"1\"\n c=\"2\"/>",
        "<a b=\"\xC3\xA9\xE2\x82\xAC\" c=\"&amp;\"/>",
        "<a b=\"\xC3\xA9\xE2\x82\xAC\" c>",
        "<a b=\"\xC3\xA9\" xml:space=\"bad\" c=\"\xE2\x82\xAC\" xmlns:q=\"\"/>",
        "<a xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:q=\"urn:p\" p:k=\"1\" q:k=\"2\"/>",
        "<a xmlns:p=\"rel\" xmlns=\"http://www.w3.org/XML/1998/namespace\"/>",
        "<a xml:space=\"preserve\"> <b xml:space=\"bad\"> </b> </a>",
        "<a xml:lang=\"en\" xmlns:xml=\"urn:wrong\"/>",
        "<a:b:c d=\"1\"/>",
        "<a p:=\"1\"/>",
        "<a :b=\"1\"/>",
        "<a b='\"' c=\"'\"/>",
        "<a b=\"\"/>",
        "<a\x01 b=\"1\"/>",
        "<a b=\"1\"\x01/>",
        "<a b=\"1\" / >",
        "<a b=\"1\"",
        // Tags of nothing but a name.
        "<a/>",
        "<a></a>",
        "<q:a></q:a>",
        "<p:a/>",
        "<a/b>",
        "<a/ >",
        "<a\n/>",
        "<a\t></a>",
        "<a:b:c/>",
        "<\xC3\xA9/>",
        "<a\x01/>",
        "<a",
    };
    for (const char *tag : tags) {
        std::string t = tag;
        bool closed = t.find("/>") != std::string::npos || t.find("</a>") != std::string::npos;
        expectSameParse(t + (closed ? "" : "</a>"));
        expectSameParse("<?xml version=\"1.0\"?>\n<r xmlns:q=\"urn:q\">\n  " + t + "\n</r>");
    }
}

TEST(ParserHotPath, ManyAttributesAndLongValues) {
    std::string many = "<a";
    for (int i = 0; i < 40; i++)
        many += " n" + std::to_string(i) + "=\"v" + std::to_string(i) + "\"";
    expectSameParse(many + " n7=\"again\"/>");
    // Values that overflow the tag's own store are allocated one by one.
    std::string big = "<a";
    for (int i = 0; i < 12; i++)
        big += " k" + std::to_string(i) + "=\"" + std::string(400, 'v') + "\"";
    expectSameParse(big + "/>");
    Trace t = parse(big + "/>", false, false);
    ASSERT_FALSE(t.events.empty());
    EXPECT_EQ(std::count(t.events[0].begin(), t.events[0].end(), 'v'), 12 * 400);
}

TEST(ParserHotPath, DefaultedAndNormalisedAttributes) {
    expectSameParse(
        "<!DOCTYPE a [<!ATTLIST a t NMTOKENS #IMPLIED d CDATA 'dflt' xmlns:p CDATA 'urn:p'>]>"
        "<a t='  x   y  ' p:z='1'/>");
    // Defaults reach tags that are only a name.
    expectSameParse("<!DOCTYPE a [<!ATTLIST a d CDATA 'dflt' xmlns:p CDATA 'urn:p'>]><a><p:b/></a>");
}

TEST(ParserHotPath, EndTagsMatchTheGeneralReader) {
    const char *docs[] = {
        "<a></a >",
        "<a></a\n\t>",
        "<a></b>",
        "<a></a",
        "<a></ab>",
        "<ab></a>",
        "<p:a xmlns:p='urn:p'></p:a>",
        "<p:a xmlns:p='urn:p'></q:a>",
        "<p:a xmlns:p='urn:p'></a>",
        "<\xC3\xA9></\xC3\xA9>",
        "<r><\xC3\xA9l\xC3\xA9></\xC3\xA9l\xC3\xA9><x/>&bad;</r>",
        "<a><b><c></c></b></a>",
        "<a>t</a>x",
    };
    for (const char *doc : docs) expectSameParse(doc);
}

// Character references in content at every offset from the end of what
// the reader has delivered: "&#" must be recognised even when the '#' has
// not been read yet.
TEST(ParserHotPath, CharacterReferencesAtEveryReadBoundary) {
    std::string body;
    for (int k = 0; body.size() < 20000; k = (k + 1) % 7) body += std::string(k, 'x') + "&#65;";
    expectSameParse("<a>" + body + "</a>");
}

TEST(ParserHotPath, BlanksAndReferencesBetweenConstructs) {
    expectSameParse("<a>  \n  <b/>\t\r\n<c/>&#10;&#13;  &amp; ]]> ]] ] <!-- c --></a>");
    expectSameParse(
        "<!DOCTYPE a [<!ENTITY e '<b x=\"1\"/>t\xC3\xA9xt'>]><a>&e;&e; %x; <b\n/></a>");
}

}  // namespace

// A context remembers the names it interned last. Each document must still
// get names from the dictionary the context holds at the time: the same
// context is given a new dictionary between parses (freed first, so the
// new one may well take the old one's address), and names of every length
// around the remembered limit are read again. A name from a dictionary
// that is gone would fail the ownership check (and the sanitizer build).
TEST(ParserHotPath, RememberedNamesFollowTheContextsDictionary) {
    const char *doc =
        "<r a='1' bb='2'><n16_6789abcdefg/><n17_6789abcdefgh x:y='3' xmlns:x='urn:x'/>"
        "<x:q xmlns:x='urn:x'/><n16_6789abcdefg/></r>";
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    ASSERT_NE(ctxt, nullptr);
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        if (round > 0) {
            xmlDictFree(ctxt->dict);
            ctxt->dict = xmlDictCreate();
            ASSERT_NE(ctxt->dict, nullptr);
        }
        xmlDocPtr d = xmlCtxtReadMemory(ctxt, doc, static_cast<int>(std::strlen(doc)), "x.xml",
                                        nullptr, 0);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->dict, ctxt->dict);
        xmlNodePtr root = xmlDocGetRootElement(d);
        EXPECT_EQ(xmlDictOwns(ctxt->dict, root->name), 1);
        for (xmlAttrPtr a = root->properties; a != nullptr; a = a->next)
            EXPECT_EQ(xmlDictOwns(ctxt->dict, a->name), 1) << str(a->name);
        int seen = 0;
        for (xmlNodePtr c = root->children; c != nullptr; c = c->next, seen++) {
            EXPECT_EQ(xmlDictOwns(ctxt->dict, c->name), 1) << str(c->name);
            for (xmlAttrPtr a = c->properties; a != nullptr; a = a->next)
                EXPECT_EQ(xmlDictOwns(ctxt->dict, a->name), 1) << str(a->name);
        }
        EXPECT_EQ(seen, 4);
        EXPECT_EQ(str(root->children->next->properties->name), "y");
        xmlFreeDoc(d);
    }
    xmlFreeParserCtxt(ctxt);
}
