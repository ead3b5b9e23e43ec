// Trees to exact output bytes: declarations, encodings, empty elements,
// formatting, escaping, namespaces, DTDs and the XHTML rules.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "save/save_util.h"

using namespace savetest;

namespace {

// Expected by the cases where neither the document nor the save context names an encoding and
// standalone is not 0 or 1. Cases that name an encoding spell out their own declaration instead.
constexpr const char *kDecl = "<?xml version=\"1.0\"?>\n";

// The settings a case may change, restored after it.
struct Settings {
    // These three defaults are also what TreesToExactBytes writes back as literals after each
    // case, so the two places must change together. A case that leaves out its settings runs with
    // them.
    int noEmptyTags = 0;
    int indentTree = 1;
    const char *indent = "  ";
};

struct Case {
    const char *name;
    // A builder rather than a finished tree, so a document exists only while its case runs. The
    // test that calls it frees the result.
    std::function<xmlDocPtr()> build;
    // Null leaves the choice to the encoding stored in the document, if there is one.
    const char *encoding;  // of the save context
    int options;
    std::string expected;
    Settings settings{};
};

// The text goes into the tree as raw UTF-8, and xmlNewDocText does not parse references in it. A
// "<" or "&" is therefore plain data here, and its escaping comes from the save.
xmlDocPtr textDoc(const char *text, const char *docEncoding = nullptr) {
    xmlNodePtr a;
    xmlDocPtr doc = newDoc("a", &a);
    xmlAddChild(a, xmlNewDocText(doc, X(text)));
    if (docEncoding != nullptr) setEncoding(doc, docEncoding);
    return doc;
}

// Parent and children given as names; "#x" is a text child x.
xmlDocPtr shape(const char *root, std::vector<std::string> children) {
    xmlNodePtr r;
    xmlDocPtr doc = newDoc(root, &r);
    for (const std::string &c : children) {
        // xmlAddChild merges a text node into a text node just before it, so two "#" entries in a
        // row would give one text child, not two.
        if (c[0] == '#')
            xmlAddChild(r, xmlNewDocText(doc, X(c.c_str() + 1)));
        else
            xmlNewChild(r, nullptr, X(c.c_str()), nullptr);
    }
    return doc;
}

// The cases expect -1 to leave the attribute out, 0 to write standalone="no" and 1 to write
// standalone="yes".
xmlDocPtr standaloneDoc(int standalone) {
    xmlDocPtr doc = newDoc("a");
    doc->standalone = standalone;
    return doc;
}

// A single chain of elements: depth 3 gives n0 holding n1 holding n2. The root is made before the
// loop, so a depth below 1 would still give one element, which nestedExpected does not model.
xmlDocPtr nestedDoc(int depth) {
    xmlNodePtr cur;
    xmlDocPtr doc = newDoc("n0", &cur);
    for (int i = 1; i < depth; i++)
        cur = xmlNewChild(cur, nullptr, X(("n" + std::to_string(i)).c_str()), nullptr);
    return doc;
}

// The formatted form of nestedDoc: each level on its own line, indented by
// min(level, cap) copies of indent.
std::string nestedExpected(int depth, const std::string &indent, int cap) {
    // With cap 6, level 4 gets four copies and levels 6, 7 and 8 all get six. For the
    // ten-character indent of the cap case that is 60 characters at most.
    auto pad = [&](int level) {
        std::string s;
        for (int i = 0; i < std::min(level, cap); i++) s += indent;
        return s;
    };
    std::string out = kDecl;
    for (int i = 0; i < depth - 1; i++) out += pad(i) + "<n" + std::to_string(i) + ">\n";
    // The innermost element has no children, so it is one empty tag between the opening tags going
    // in and the closing tags coming back out.
    out += pad(depth - 1) + "<n" + std::to_string(depth - 1) + "/>\n";
    for (int i = depth - 2; i >= 0; i--) out += pad(i) + "</n" + std::to_string(i) + ">\n";
    return out;
}

// The text in p turns formatting off for all of p, even for b, whose only child is an element. The
// sibling d shows that formatting comes back once p is closed.
xmlDocPtr mixedNested() {
    // <a><p>x<b><c/></b></p><d/></a>
    xmlNodePtr a;
    xmlDocPtr doc = newDoc("a", &a);
    xmlNodePtr p = xmlNewChild(a, nullptr, X("p"), nullptr);
    xmlAddChild(p, xmlNewDocText(doc, X("x")));
    xmlNodePtr b = xmlNewChild(p, nullptr, X("b"), nullptr);
    xmlNewChild(b, nullptr, X("c"), nullptr);
    xmlNewChild(a, nullptr, X("d"), nullptr);
    return doc;
}

xmlDocPtr cdataDoc() {
    xmlNodePtr a;
    xmlDocPtr doc = newDoc("a", &a);
    // The terminator cannot appear inside a section, so it is cut after "]]": the first section
    // holds a]] and the next one starts with >b. The third block below has two terminators and
    // comes out as three sections.
    xmlAddChild(a, xmlNewCDataBlock(doc, X("a]]>b"), 5));
    // An empty block is still expected as an empty section, not dropped.
    xmlAddChild(a, xmlNewCDataBlock(doc, X(""), 0));
    xmlAddChild(a, xmlNewCDataBlock(doc, X("]]>]]>"), 6));
    return doc;
}

// xmlNewProp takes the value as raw text, so quotes, tabs and ampersands reach the tree unescaped.
xmlDocPtr attrDoc(const char *value, const char *docEncoding = nullptr) {
    xmlNodePtr a;
    xmlDocPtr doc = newDoc("a", &a);
    xmlNewProp(a, X("v"), X(value));
    if (docEncoding != nullptr) setEncoding(doc, docEncoding);
    return doc;
}

xmlDocPtr nsDoc() {
    // <p:a xmlns:p="a?x=1&y=2" p:at="1"><b xmlns=""/></p:a>
    xmlNodePtr a;
    xmlDocPtr doc = newDoc("a", &a);
    // The URI holds a bare ampersand, which the save must write as &amp; just as in an ordinary
    // attribute value.
    xmlNsPtr p = xmlNewNs(a, X("a?x=1&y=2"), X("p"));
    xmlSetNs(a, p);
    xmlNewNsProp(a, p, X("at"), X("1"));
    xmlNodePtr b = xmlAddChild(a, xmlNewDocNode(doc, nullptr, X("b"), nullptr));
    // An empty URI without a prefix undeclares the default namespace. It has to be written as
    // xmlns="" rather than skipped as empty.
    xmlNewNs(b, X(""), nullptr);
    return doc;
}

xmlDocPtr miscDoc() {
    xmlNodePtr a;
    xmlDocPtr doc = newDoc("a", &a);
    // Placed before the root, this comment is a child of the document and is expected on a line of
    // its own.
    xmlAddPrevSibling(a, xmlNewDocComment(doc, X("top")));
    xmlAddChild(a, xmlNewDocComment(doc, X("c")));
    xmlAddChild(a, xmlNewDocPI(doc, X("t"), X("d")));
    xmlAddChild(a, xmlNewDocPI(doc, X("u"), nullptr));
    // The name may be given with its "&" and ";" or bare, as in dtdDoc; both are written as &e;.
    // Here the entity is not declared anywhere.
    xmlAddChild(a, xmlNewReference(doc, X("&e;")));
    xmlNodePtr raw = xmlNewDocText(doc, X("<raw/>"));
    // The serializer recognises text to be written unescaped by comparing this pointer, so it must
    // be the library's own string and not an equal copy.
    raw->name = xmlStringTextNoenc;
    xmlAddChild(a, raw);
    return doc;
}

// Each child of body exercises one rule. An empty br becomes <br /> while an empty p keeps
// separate tags, checked="" is filled in with its own name, name is repeated as id, and lang is
// repeated as xml:lang. The tree has neither a namespace nor a meta element; the XHTML output adds
// both.
xmlDocPtr xhtmlDoc(bool withDtd) {
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    if (withDtd)
        xmlCreateIntSubset(doc, X("html"), X("-//W3C//DTD XHTML 1.0 Strict//EN"),
                           X("http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd"));
    xmlNodePtr html = xmlNewDocNode(doc, nullptr, X("html"), nullptr);
    xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), html);
    xmlNodePtr head = xmlNewChild(html, nullptr, X("head"), nullptr);
    xmlNewTextChild(head, nullptr, X("title"), X("T"));
    xmlNodePtr body = xmlNewChild(html, nullptr, X("body"), nullptr);
    xmlNewChild(body, nullptr, X("br"), nullptr);
    xmlNewChild(body, nullptr, X("p"), nullptr);
    xmlNodePtr input = xmlNewChild(body, nullptr, X("input"), nullptr);
    xmlNewProp(input, X("checked"), X(""));
    xmlNodePtr link = xmlNewChild(body, nullptr, X("a"), nullptr);
    xmlNewProp(link, X("name"), X("n<"));
    xmlNodePtr div = xmlNewChild(body, nullptr, X("div"), nullptr);
    xmlNewProp(div, X("lang"), X("en"));
    return doc;
}

// Without a DTD the XHTML rules come from the save option alone. The formatted case checks that
// the added meta element gets its own indented line inside head, like a real child.
xmlDocPtr xhtmlHeadOnly() {
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    xmlNodePtr html = xmlNewDocNode(doc, nullptr, X("html"), nullptr);
    xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), html);
    xmlNodePtr head = xmlNewChild(html, nullptr, X("head"), nullptr);
    xmlNewTextChild(head, nullptr, X("title"), X("T"));
    return doc;
}

// A head that declares its content type already, and an xml:lang.
xmlDocPtr xhtmlDeclared() {
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    xmlNodePtr html = xmlNewDocNode(doc, nullptr, X("html"), nullptr);
    xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), html);
    // The namespace is already declared here, so the output must hold it once and not gain a
    // second copy.
    xmlNsPtr ns = xmlNewNs(html, X("http://www.w3.org/1999/xhtml"), nullptr);
    xmlSetNs(html, ns);
    xmlNodePtr head = xmlNewChild(html, ns, X("head"), nullptr);
    xmlNodePtr meta = xmlNewChild(head, ns, X("meta"), nullptr);
    // Written in lower case, unlike kMeta, and still expected to stop a second meta element from
    // being added: the comparison ignores case.
    xmlNewProp(meta, X("http-equiv"), X("content-type"));
    xmlNodePtr body = xmlNewChild(html, ns, X("body"), nullptr);
    xmlNodePtr p = xmlNewChild(body, ns, X("p"), X("x"));
    // The xml prefix is predefined, so xmlSearchNs finds it without a declaration in the tree.
    // This is the reverse of the div in xhtmlDoc: here xml:lang is present and lang is added after
    // it.
    xmlNewNsProp(p, xmlSearchNs(doc, p, X("xml")), X("lang"), X("fr"));
    return doc;
}

xmlDocPtr dtdDoc() {
    xmlNodePtr a;
    xmlDocPtr doc = newDoc("a", &a);
    // The root exists already, but xmlCreateIntSubset puts the DTD ahead of the first element, so
    // the DOCTYPE is still written before it.
    xmlDtdPtr dtd = xmlCreateIntSubset(doc, X("a"), nullptr, X("a.dtd"));
    xmlElementContentPtr pcdata = xmlNewElementContent(nullptr, XML_CONTENT_PCDATA);
    xmlAddElementDecl(nullptr, dtd, X("a"), XML_DECL_MIXED, pcdata);
    // The declaration keeps its own copy of the content model, so this one stays ours to free.
    xmlFreeElementContent(pcdata);
    xmlAddDocEntity(doc, X("e"), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr, X("x"));
    xmlAddChild(reinterpret_cast<xmlNodePtr>(dtd), xmlNewDocComment(doc, X("c")));
    xmlAddChild(a, xmlNewReference(doc, X("e")));
    return doc;
}

// With no system identifier the output still needs a second literal, written as "". Without
// children the DTD has no brackets at all; a comment alone is enough to bring them in.
xmlDocPtr publicDtdDoc(bool withComment) {
    xmlDocPtr doc = newDoc("a");
    xmlDtdPtr dtd = xmlCreateIntSubset(doc, X("a"), X("-//P//EN"), nullptr);
    if (withComment) xmlAddChild(reinterpret_cast<xmlNodePtr>(dtd), xmlNewDocComment(doc, X("k")));
    return doc;
}

// UTF-8 to UTF-16LE with a byte-order mark.
std::string utf16le(const std::string &utf8) {
    // U+FEFF with its low byte first. The units after it contain zero bytes, which is why the
    // result is a std::string and must not pass through a C string.
    std::string out = "\xFF\xFE";
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned int v;
        int n;
        // The lead byte gives both the length of the sequence and its top bits. The input must be
        // complete, valid UTF-8, since continuation bytes are read without a check.
        if (c < 0x80) {
            v = c;
            n = 1;
        } else if (c < 0xE0) {
            v = c & 0x1F;
            n = 2;
        } else if (c < 0xF0) {
            v = c & 0x0F;
            n = 3;
        } else {
            v = c & 0x07;
            n = 4;
        }
        // Each continuation byte adds six bits. For C3 A9, v starts as 3 and becomes (3 << 6) |
        // 0x29 = 0xE9.
        for (int k = 1; k < n; k++) v = (v << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<size_t>(n);
        auto unit = [&out](unsigned int u) {
            out += static_cast<char>(u & 0xFF);
            out += static_cast<char>(u >> 8);
        };
        // Characters above U+FFFF need a surrogate pair. U+1D11E leaves 0xD11E after the
        // subtraction, whose upper bits give D834 and whose lower ten bits give DD1E.
        if (v >= 0x10000) {
            v -= 0x10000;
            unit(0xD800 | (v >> 10));
            unit(0xDC00 | (v & 0x3FF));
        } else {
            unit(v);
        }
    }
    return out;
}

const std::string kXhtmlDoctype =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n";
// The charset is UTF-8 although the documents that use this name no encoding and their declaration
// shows none.
const std::string kMeta =
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />";

// The form of a reference tells which path wrote it. With no output encoding the ASCII escaper
// writes hexadecimal, as in &#xE9;. With one, characters the encoding cannot hold are written in
// decimal, as in &#8364; for the euro sign in ISO-8859-1. Leaving out the declaration keeps the
// first form even when the document names an encoding.
std::vector<Case> cases() {
    // A std::string, so that + joins it to the literals below; two C string literals cannot be
    // added.
    std::string d = kDecl;
    return {
        {"no encoding: pure ASCII", [] { return textDoc("\xC3\xA9\xE2\x82\xAC"); }, nullptr, 0,
         d + "<a>&#xE9;&#x20AC;</a>\n"},
        {"document encoding ISO-8859-1", [] { return textDoc("\xC3\xA9\xE2\x82\xAC", "ISO-8859-1"); },
         nullptr, 0,
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xE9&#8364;</a>\n"},
        {"context encoding ISO-8859-1", [] { return textDoc("\xC3\xA9\xE2\x82\xAC"); },
         "ISO-8859-1", 0,
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xE9&#8364;</a>\n"},
        {"context encoding ASCII", [] { return textDoc("\xC3\xA9<"); }, "ASCII", 0,
         "<?xml version=\"1.0\" encoding=\"ASCII\"?>\n<a>&#233;&lt;</a>\n"},
        {"context encoding UTF-8", [] { return textDoc("\xC3\xA9\r"); }, "UTF-8", 0,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\xC3\xA9&#13;</a>\n"},
        {"context encoding UTF-16", [] { return textDoc("\xC3\xA9\xF0\x9D\x84\x9E"); }, "UTF-16", 0,
         utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a>\xC3\xA9\xF0\x9D\x84\x9E</a>\n")},
        {"document encoding UTF-16 switches the output",
         [] { return textDoc("\xC3\xA9", "UTF-16"); }, nullptr, 0,
         utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a>\xC3\xA9</a>\n")},
        {"no declaration keeps the ASCII escaper",
         [] { return textDoc("\xC3\xA9", "ISO-8859-1"); }, nullptr, XML_SAVE_NO_DECLARATION,
         "<a>&#xE9;</a>\n"},
        {"carriage return in ASCII output", [] { return textDoc("a\rb\t\n&>"); }, nullptr, 0,
         d + "<a>a&#xD;b\t\n&amp;&gt;</a>\n"},
        {"empty element", [] { return shape("a", {}); }, nullptr, 0, d + "<a/>\n"},
        {"empty element, option", [] { return shape("a", {}); }, nullptr, XML_SAVE_NO_EMPTY_TAGS,
         d + "<a></a>\n"},
        {"empty element, setting", [] { return shape("a", {"b"}); }, nullptr, 0,
         d + "<a><b></b></a>\n", Settings{1, 1, "  "}},
        {"format: element children", [] { return shape("a", {"b", "c"}); }, nullptr,
         XML_SAVE_FORMAT, d + "<a>\n  <b/>\n  <c/>\n</a>\n"},
        {"format: mixed content stays", [] { return shape("a", {"#x", "b"}); }, nullptr,
         XML_SAVE_FORMAT, d + "<a>x<b/></a>\n"},
        {"format: restored after mixed content", mixedNested, nullptr, XML_SAVE_FORMAT,
         d + "<a>\n  <p>x<b><c/></b></p>\n  <d/>\n</a>\n"},
        {"format without tree indentation", [] { return shape("a", {"b"}); }, nullptr,
         XML_SAVE_FORMAT, d + "<a>\n<b/>\n</a>\n", Settings{0, 0, "  "}},
        {"indentation cap", [] { return nestedDoc(9); }, nullptr, XML_SAVE_FORMAT,
         nestedExpected(9, "0123456789", 6), Settings{0, 1, "0123456789"}},
        {"empty indent string", [] { return nestedDoc(3); }, nullptr, XML_SAVE_FORMAT,
         nestedExpected(3, "", 0), Settings{0, 1, ""}},
        {"CDATA split at ]]>", cdataDoc, nullptr, 0,
         d + "<a><![CDATA[a]]]]><![CDATA[>b]]><![CDATA[]]><![CDATA[]]]]><![CDATA[>]]]]>"
             "<![CDATA[>]]></a>\n"},
        {"attribute escaping", [] { return attrDoc("\"\t<&>\n\r'"); }, nullptr, 0,
         d + "<a v=\"&quot;&#9;&lt;&amp;&gt;&#10;&#13;'\"/>\n"},
        {"attribute, non-ASCII without encoding", [] { return attrDoc("\xC3\xA9"); }, nullptr, 0,
         d + "<a v=\"&#xE9;\"/>\n"},
        {"attribute, non-ASCII with encoding", [] { return attrDoc("\xC3\xA9", "ISO-8859-1"); },
         nullptr, 0, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a v=\"\xE9\"/>\n"},
        {"namespace declarations", nsDoc, nullptr, 0,
         d + "<p:a xmlns:p=\"a?x=1&amp;y=2\" p:at=\"1\"><b xmlns=\"\"/></p:a>\n"},
        {"standalone -1", [] { return standaloneDoc(-1); }, nullptr, 0, d + "<a/>\n"},
        {"standalone 0", [] { return standaloneDoc(0); }, nullptr, 0,
         "<?xml version=\"1.0\" standalone=\"no\"?>\n<a/>\n"},
        {"standalone 1", [] { return standaloneDoc(1); }, nullptr, 0,
         "<?xml version=\"1.0\" standalone=\"yes\"?>\n<a/>\n"},
        {"comments, PIs, references, raw text", miscDoc, nullptr, 0,
         d + "<!--top-->\n<a><!--c--><?t d?><?u?>&e;<raw/></a>\n"},
        {"DTD with declarations and a comment", dtdDoc, nullptr, 0,
         d + "<!DOCTYPE a SYSTEM \"a.dtd\" [\n<!ELEMENT a (#PCDATA)>\n<!ENTITY e \"x\">\n"
             "<!--c-->]>\n<a>&e;</a>\n"},
        {"DTD with a public identifier only", [] { return publicDtdDoc(false); }, nullptr, 0,
         d + "<!DOCTYPE a PUBLIC \"-//P//EN\" \"\">\n<a/>\n"},
        {"DTD holding only a comment keeps it", [] { return publicDtdDoc(true); }, nullptr, 0,
         d + "<!DOCTYPE a PUBLIC \"-//P//EN\" \"\" [\n<!--k-->]>\n<a/>\n"},
        {"XHTML detected from the DTD", [] { return xhtmlDoc(true); }, nullptr, 0,
         d + kXhtmlDoctype + "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>" + kMeta +
             "<title>T</title></head><body><br /><p></p><input checked=\"checked\" />"
             "<a name=\"n&lt;\" id=\"n&lt;\"></a><div lang=\"en\" xml:lang=\"en\"></div>"
             "</body></html>\n"},
        {"XHTML DTD ignored under NO_XHTML", [] { return xhtmlDoc(true); }, nullptr,
         XML_SAVE_NO_XHTML,
         d + kXhtmlDoctype + "<html><head><title>T</title></head><body><br/><p/>"
                             "<input checked=\"\"/><a name=\"n&lt;\"/><div lang=\"en\"/>"
                             "</body></html>\n"},
        {"XHTML: declared content type, xml:lang copied", xhtmlDeclared, nullptr, XML_SAVE_XHTML,
         d + "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
             "<meta http-equiv=\"content-type\" /></head><body>"
             "<p xml:lang=\"fr\" lang=\"fr\">x</p></body></html>\n"},
        {"XHTML option, formatted head", xhtmlHeadOnly, nullptr, XML_SAVE_XHTML | XML_SAVE_FORMAT,
         d + "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n  <head>\n    " + kMeta +
             "\n    <title>T</title>\n  </head>\n</html>\n"},
    };
}

TEST(SaveOutput, TreesToExactBytes) {
    for (const Case &c : cases()) {
        // All rows share one test, so this name is what identifies the failing row.
        SCOPED_TRACE(c.name);
        // These are library globals that the save reads, so they must be set before saveDoc.
        xmlSaveNoEmptyTags = c.settings.noEmptyTags;
        xmlIndentTreeOutput = c.settings.indentTree;
        xmlTreeIndentString = c.settings.indent;
        xmlDocPtr doc = c.build();
        Saved s = saveDoc(doc, c.encoding, c.options);
        // Put back straight after the save, before anything is checked, so that the next case and
        // other tests start from the defaults.
        xmlSaveNoEmptyTags = 0;
        xmlIndentTreeOutput = 1;
        xmlTreeIndentString = "  ";
        EXPECT_EQ(s.result, 0);
        EXPECT_GE(s.closed, 0);
        EXPECT_EQ(s.bytes, c.expected);
        xmlFreeDoc(doc);
    }
}

TEST(SaveOutput, DocumentEncodingIsRestored) {
    xmlDocPtr doc = textDoc("x", "ISO-8859-1");
    Saved s = saveDoc(doc, "UTF-8");
    // The encoding of the context wins over that of the document in the output.
    EXPECT_NE(s.bytes.find("encoding=\"UTF-8\""), std::string::npos);
    // The saved bytes cannot show whether the document itself was left changed, so its field is
    // checked after the save.
    EXPECT_STREQ(reinterpret_cast<const char *>(doc->encoding), "ISO-8859-1");
    xmlFreeDoc(doc);
}

TEST(SaveOutput, SubtreesAttributesNamespacesFragments) {
    xmlNodePtr a;
    xmlDocPtr doc = newDoc("a", &a);
    xmlNsPtr ns = xmlNewNs(a, X("urn:x"), X("x"));
    xmlAttrPtr attr = xmlNewProp(a, X("k"), X("v\"1"));
    xmlNodePtr frag = xmlNewDocFragment(doc);
    xmlAddChild(frag, xmlNewDocNode(doc, nullptr, X("f"), nullptr));
    xmlAddChild(frag, xmlNewDocText(doc, X("t")));

    // Attributes and namespaces are passed as nodes through a cast. This works because their
    // structures keep the type field where xmlNode has it, which is how the save tells them apart.
    // Both are written with a leading space, as they would stand inside a tag. No item has an XML
    // declaration, and only the formatted fragment ends in a newline, one after each child.
    struct Item {
        xmlNodePtr node;
        int options;
        const char *expected;
    } items[] = {
        {a, 0, "<a xmlns:x=\"urn:x\" k=\"v&quot;1\"/>"},
        {reinterpret_cast<xmlNodePtr>(attr), 0, " k=\"v&quot;1\""},
        {reinterpret_cast<xmlNodePtr>(ns), 0, " xmlns:x=\"urn:x\""},
        {frag, 0, "<f/>t"},
        {frag, XML_SAVE_FORMAT, "<f/>\nt\n"},
    };
    for (const Item &item : items) {
        Saved s = saveTree(item.node, nullptr, item.options);
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.bytes, item.expected);
    }
    // The fragment was never linked into the document, so xmlFreeDoc would not reach it. It goes
    // first because freeing a node still looks at its document.
    xmlFreeNode(frag);
    xmlFreeDoc(doc);
}

// The same document through a memory dump and through a save context over a
// write callback that takes at most 1000 bytes a call: the first appends in
// place, the second hands text on every 4000 bytes.
struct TwoPaths {
    std::string memory;
    std::string callback;
};

// The return value tells the output buffer how much was accepted, and the rest has to be offered
// again. A block of 2500 bytes takes three calls, of 1000, 1000 and 500. Lost or repeated bytes
// would show up in the comparison with the expected text.
int takeSome(void *context, const char *bytes, int len) {
    int n = len < 1000 ? len : 1000;
    static_cast<std::string *>(context)->append(bytes, static_cast<size_t>(n));
    return n;
}

TwoPaths saveBothWays(xmlDocPtr doc) {
    TwoPaths p;
    xmlChar *mem = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &mem, &size);
    // If the dump fails, the string stays empty and the comparison fails, since an expected text
    // at least holds a declaration. The same goes for a save context that cannot be created.
    if (mem != nullptr) p.memory.assign(reinterpret_cast<char *>(mem), static_cast<size_t>(size));
    xmlFree(mem);
    xmlSaveCtxtPtr ctxt = xmlSaveToIO(takeSome, nullptr, &p.callback, nullptr, 0);
    if (ctxt != nullptr) {
        xmlSaveDoc(ctxt, doc);
        // Closing flushes the bytes still held back, so the callback string is complete only after
        // this call. The string has to outlive the context that points to it.
        xmlSaveClose(ctxt);
    }
    return p;
}

// A text as it is given and as it is written.
struct Written {
    std::string raw;
    std::string escaped;
};

// <r a="attr">text</r>, or <r a="attr"/> without text, with a name of
// nameLength letters instead of r when it is not 0.
xmlDocPtr pieceDoc(const char *encoding, size_t nameLength, const Written *attr,
                   const Written *text, std::string *expected) {
    // The tree and the expected text are built side by side from here, so a change to one needs
    // the same change to the other.
    std::string name = nameLength == 0 ? "r" : std::string(nameLength, 'n');
    xmlNodePtr root;
    xmlDocPtr doc = newDoc(name.c_str(), &root);
    if (encoding != nullptr) setEncoding(doc, encoding);
    *expected = encoding != nullptr
                    ? "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>\n"
                    : std::string(kDecl);
    *expected += "<" + name;
    if (attr != nullptr) {
        xmlNewProp(root, X("a"), X(attr->raw.c_str()));
        *expected += " a=\"" + attr->escaped + "\"";
    }
    if (text != nullptr) {
        xmlAddChild(root, xmlNewDocText(doc, X(text->raw.c_str())));
        *expected += ">" + text->escaped + "</" + name + ">\n";
    } else {
        *expected += "/>\n";
    }
    return doc;
}

// Every character that needs a reference, at every offset of a run of
// plain text, in content and in attribute values, with and without a
// document encoding (without one, non-ASCII text becomes references).
TEST(SaveOutput, ReferencesAtEveryOffset) {
    // The last two columns differ where the two paths do. In content a carriage return is &#13;
    // with an encoding and &#xD; without one, but in an attribute it is &#13; in both. Tabs and
    // newlines are tested only in attributes, where a parser would otherwise turn them into
    // spaces.
    struct Special {
        const char *raw;
        bool inAttr;
        const char *withEncoding;
        const char *withoutEncoding;
    } specials[] = {
        {"<", false, "&lt;", "&lt;"},
        {">", false, "&gt;", "&gt;"},
        {"&", false, "&amp;", "&amp;"},
        {"\r", false, "&#13;", "&#xD;"},
        {"\xC3\xA9", false, "\xC3\xA9", "&#xE9;"},
        {"\xE2\x82\xAC", false, "\xE2\x82\xAC", "&#x20AC;"},
        {"\"", true, "&quot;", "&quot;"},
        {"&", true, "&amp;", "&amp;"},
        {"<", true, "&lt;", "&lt;"},
        {">", true, "&gt;", "&gt;"},
        {"\t", true, "&#9;", "&#9;"},
        {"\n", true, "&#10;", "&#10;"},
        {"\r", true, "&#13;", "&#13;"},
        {"\xC3\xA9", true, "\xC3\xA9", "&#xE9;"},
    };
    for (const Special &sp : specials) {
        // The cast gives both elements the same type; a bare nullptr would keep the list type from
        // being deduced.
        for (const char *encoding : {"UTF-8", static_cast<const char *>(nullptr)}) {
            // There are 41 positions for each of 14 specials and two encodings, so 1148 documents,
            // each saved twice.
            for (size_t offset = 0; offset <= 40; offset++) {
                SCOPED_TRACE(std::string(sp.inAttr ? "attribute " : "content ") +
                             std::to_string(offset) + (encoding != nullptr ? " UTF-8" : ""));
                // Neither letter needs escaping, so only the special differs between the two
                // forms: at offset 2, "<" turns aa<bb… into aa&lt;bb….
                std::string before(offset, 'a'), after(35, 'b');
                Written w{before + sp.raw + after,
                          before + (encoding != nullptr ? sp.withEncoding : sp.withoutEncoding) +
                              after};
                std::string expected;
                // The special goes either into the attribute or into the content, and the other is
                // left out, so a failure points to one escaper.
                xmlDocPtr doc = sp.inAttr ? pieceDoc(encoding, 0, &w, nullptr, &expected)
                                          : pieceDoc(encoding, 0, nullptr, &w, &expected);
                TwoPaths p = saveBothWays(doc);
                EXPECT_EQ(p.memory, expected);
                EXPECT_EQ(p.callback, expected);
                xmlFreeDoc(doc);
            }
        }
    }
}

// Tags, values and texts larger than the pieces the writer joins, the
// chunks text is escaped in (4096 bytes) and what the output buffer holds
// back (4000 bytes), with a reference just before, across and after those
// boundaries.
TEST(SaveOutput, LargePiecesAndReferencesAcrossChunks) {
    // The first argument is also the offset of the reference in the escaped text. &lt; at 4092
    // fills bytes 4092 to 4095 and ends exactly at 4096, &amp; at 4093 runs across that boundary,
    // and &gt; at 4096 starts on it.
    auto around = [](size_t plain, const char *raw, const char *escaped, size_t tail) {
        return Written{std::string(plain, 'x') + raw + std::string(tail, 'y'),
                       std::string(plain, 'x') + escaped + std::string(tail, 'y')};
    };
    struct Big {
        const char *what;
        size_t nameLength;
        // An empty optional means no attribute or no text at all, which is not the same as an
        // empty one.
        std::optional<Written> attr;
        std::optional<Written> text;
    } cases[] = {
        {"long name, no attribute", 5000, std::nullopt, std::nullopt},
        {"long name and value", 3990, around(20, "&", "&amp;", 20), std::nullopt},
        {"value past the join limit", 0, around(16000, "\"", "&quot;", 10), std::nullopt},
        {"value at the hold-back size", 0, around(3990, "<", "&lt;", 10),
         around(3, "&", "&amp;", 3)},
        {"reference ending a chunk", 0, std::nullopt, around(4092, "<", "&lt;", 100)},
        {"reference across a chunk", 0, std::nullopt, around(4093, "&", "&amp;", 100)},
        {"reference opening a chunk", 0, std::nullopt, around(4096, ">", "&gt;", 100)},
        {"several chunks", 0, around(10, "\n", "&#10;", 10), around(9000, "\r", "&#13;", 9000)},
    };
    for (const Big &b : cases) {
        for (const char *encoding : {"UTF-8", static_cast<const char *>(nullptr)}) {
            SCOPED_TRACE(std::string(b.what) + (encoding != nullptr ? " UTF-8" : ""));
            // A copy, because the text may be altered below while the table must keep its decimal
            // form.
            Written text = b.text.value_or(Written{});
            if (encoding == nullptr && text.raw.find('\r') != std::string::npos) {
                // The ASCII escaper writes a carriage return in hexadecimal.
                size_t at = text.escaped.find("&#13;");
                // Both spellings are five characters long. One replacement is enough, because the
                // row with a carriage return has just one.
                text.escaped.replace(at, 5, "&#xD;");
            }
            std::string expected;
            // The test is on b.text and not on the copy, which always exists. Passing an empty
            // copy would make pieceDoc expect separate start and end tags instead of an empty tag.
            xmlDocPtr doc = pieceDoc(encoding, b.nameLength, b.attr ? &*b.attr : nullptr,
                                     b.text ? &text : nullptr, &expected);
            TwoPaths p = saveBothWays(doc);
            EXPECT_EQ(p.memory, expected);
            EXPECT_EQ(p.callback, expected);
            xmlFreeDoc(doc);
        }
    }
}

}  // namespace
