// Internal entities met first in an attribute value and then in content,
// and character references inside an entity's replacement text.

#include <gtest/gtest.h>

#include <string>

#include <orvex/globals.h>
#include <orvex/parser.h>
#include <orvex/tree.h>

namespace {

std::string str(const xmlChar *s) { return s == nullptr ? "(null)" : reinterpret_cast<const char *>(s); }

// The text of the root element and its attributes a and b, joined as
// "a|b|text"; or NULL when the document is refused.
std::string parseText(const std::string &doc, int options) {
    xmlDocPtr d = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "mem.xml", nullptr, options);
    if (d == nullptr) return "NULL";
    xmlNodePtr root = xmlDocGetRootElement(d);
    xmlChar *a = xmlGetProp(root, reinterpret_cast<const xmlChar *>("a"));
    xmlChar *b = xmlGetProp(root, reinterpret_cast<const xmlChar *>("b"));
    xmlChar *text = xmlNodeGetContent(root);
    std::string out = str(a) + "|" + str(b) + "|" + str(text);
    xmlFree(a);
    xmlFree(b);
    xmlFree(text);
    xmlFreeDoc(d);
    return out;
}

// The text an entity brings is the same whichever place (attribute value
// or content) expands it first, with or without substitution.
TEST(FixesRefs, EntityUsedInAttributeThenContent) {
    const std::string dtd =
        "<!DOCTYPE r [<!ATTLIST r a CDATA #IMPLIED b CDATA #IMPLIED>"
        "<!ENTITY one 'xyz'><!ENTITY two '&one; Man'><!ENTITY three '<e>&two;</e>'>]>";
    struct Case {
        const char *body;
        const char *expect;
    } cases[] = {
        {"<r a='&one;&#65;'>&one; &#66;</r>", "xyzA|(null)|xyz B"},
        {"<r a='&one;' b='&two;'>is &two;.</r>", "xyz|xyz Man|is xyz Man."},
        {"<r a='&two;'>&one;&two;&one;</r>", "xyz Man|(null)|xyzxyz Manxyz"},
        {"<r a='&two;' b='&one;'>&three;&three;</r>", "xyz Man|xyz|xyz Manxyz Man"},
        {"<r>&two;<x a='&two;'/>&two;</r>", "(null)|(null)|xyz Manxyz Man"},
    };
    for (const Case &c : cases) {
        std::string doc = dtd + c.body;
        EXPECT_EQ(parseText(doc, XML_PARSE_NOENT), c.expect) << c.body;
        EXPECT_EQ(parseText(doc, 0), c.expect) << c.body;
        EXPECT_EQ(parseText(doc, XML_PARSE_NOENT | XML_PARSE_DTDVALID), c.expect) << c.body;
    }
}

// A carriage return brought by a character reference in an entity value
// reaches the content as it is, wherever the entity is expanded.
TEST(FixesRefs, CarriageReturnFromCharRefInEntity) {
    struct Case {
        const char *decl;
        const char *body;
        const char *expect;  // attribute a | attribute b | text of the root
    } cases[] = {
        {"<!ENTITY e '&#13;'>", "<r>&e;</r>", "(null)|(null)|\r"},
        {"<!ENTITY e 'a&#13;&#10;b&#13;'>", "<r>&e;</r>", "(null)|(null)|a\r\nb\r"},
        {"<!ENTITY e '&#13;'><!ENTITY f '&e;x&e;'>", "<r>&f;</r>", "(null)|(null)|\rx\r"},
        {"<!ENTITY e '<i>&#13;</i><![CDATA[&#13;]]>'>", "<r>&e;</r>", "(null)|(null)|\r\r"},
        // In an attribute value it is a blank like any other.
        {"<!ENTITY e 'x&#13;y'>", "<r a='&e;'>&e;</r>", "x y|(null)|x\ry"},
        // A character reference written in the attribute stays itself.
        {"<!ENTITY e '&#13;'>", "<r a='&#13;'>&e;</r>", "\r|(null)|\r"},
        // Carriage returns written in the document are still line ends.
        {"<!ENTITY e '&#13;'>", "<r>&e;\r\n\r</r>", "(null)|(null)|\r\n\n"},
    };
    for (const Case &c : cases) {
        std::string doc = std::string("<!DOCTYPE r [") + c.decl + "]>" + c.body;
        EXPECT_EQ(parseText(doc, XML_PARSE_NOENT), c.expect) << c.decl << c.body;
    }
    // The text delivered without substitution is the same.
    EXPECT_EQ(parseText("<!DOCTYPE r [<!ENTITY e 'a&#13;&#10;b'>]><r>&e;</r>", 0),
              "(null)|(null)|a\r\nb");
}

}  // namespace
