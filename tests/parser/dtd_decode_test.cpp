// The string decoder on its own, and hostile DTDs and entity sets that
// must end with their error (each finishes in a fraction of a second;
// without the limits they would exhaust memory or the stack).

#include "dtd_harness.h"

#include <orvex/globals.h>

namespace {

using dtdtest::LoaderScope;
using dtdtest::Parse;
using dtdtest::x;

// A context whose entity lookups answer from the recorder's document.
struct Decoder {
    // Members are initialised in this order, before the constructor body runs, so the body finds a
    // ready context to attach to the recorder.
    dtdtest::Recorder r;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    Decoder() {
        r.doc = xmlNewDoc(x("1.0"));
        xmlCreateIntSubset(r.doc, x("d"), nullptr, nullptr);
        dtdtest::fillTable(ctxt->saxHandler, true);
        // The callbacks cast this pointer back to a Recorder, so it has to be the recorder itself
        // and not the Decoder.
        ctxt->callbackData = &r;
        r.ctxt = ctxt;
        // The entity f is added only on the next line. That works because references are looked up
        // when a string is decoded, where &e; goes from v&f; to vx.
        xmlAddDocEntity(r.doc, x("e"), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr, x("v&f;"));
        xmlAddDocEntity(r.doc, x("f"), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr, x("x"));
        xmlAddDocEntity(r.doc, x("loop"), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr,
                        x("a&loop;"));
        // It has a system id but no text, so the decoder has nothing to insert and the table
        // expects &ext; to stay as written.
        xmlAddDocEntity(r.doc, x("ext"), XML_EXTERNAL_GENERAL_PARSED_ENTITY, nullptr,
                        x("ext.xml"), nullptr);
        xmlAddDocEntity(r.doc, x("p"), XML_INTERNAL_PARAMETER_ENTITY, nullptr, nullptr,
                        x("P&e;"));
    }
    ~Decoder() {
        xmlFreeParserCtxt(ctxt);
        xmlFreeDoc(r.doc);
    }
};

// Character references are decoded under every flag, even XML_SUBSTITUTE_NONE; the flags govern
// entity references only. With both flags %p; goes from P&e; to Pv&f; to Pvx, while
// XML_SUBSTITUTE_PEREF alone stops at P&e;.
TEST(DtdDecode, ReferencesInStrings) {
    struct Case {
        const char *text;
        int flags;
        // Decoding stops before this character, so ab|cd with '|' gives ab; 0 reads to the end of
        // the string.
        xmlChar end;
        const char *result;  // NULL: nothing returned
        const char *errors;
    } cases[] = {
        {"a&amp;b&#60;&#x3C;", XML_SUBSTITUTE_REF, 0, "a&b<<", ""},
        {"a&amp;b&#60;", XML_SUBSTITUTE_NONE, 0, "a&amp;b<", ""},
        {"[&e;]", XML_SUBSTITUTE_REF, 0, "[vx]", ""},
        {"[&e;]", XML_SUBSTITUTE_PEREF, 0, "[&e;]", ""},
        {"%p;|%p;", XML_SUBSTITUTE_PEREF, 0, "P&e;|P&e;", ""},
        {"%p;", XML_SUBSTITUTE_BOTH, 0, "Pvx", ""},
        {"%p;", XML_SUBSTITUTE_REF, 0, "%p;", ""},
        {"a&ext;b", XML_SUBSTITUTE_REF, 0, "a&ext;b", ""},
        {"a&nope;b", XML_SUBSTITUTE_REF, 0, "ab", "26:Entity 'nope' not defined"},
        {"a%nope;b", XML_SUBSTITUTE_PEREF, 0, "ab", "26:PEReference: %nope; not found"},
        {"a&loop;", XML_SUBSTITUTE_REF, 0, nullptr, "89:Detected an entity reference loop"},
        {"ab|cd", XML_SUBSTITUTE_REF, '|', "ab", ""},
        {"&#0;x", XML_SUBSTITUTE_NONE, 0, "x", "9:xmlParseStringCharRef: invalid xmlChar value 0"},
        {"&#x110000;", XML_SUBSTITUTE_NONE, 0, "",
         "9:xmlParseStringCharRef: invalid xmlChar value 1114112"},
        {"&#xZ;", XML_SUBSTITUTE_NONE, 0, "Z;",
         "6:CharRef: invalid hexadecimal value|9:xmlParseStringCharRef: invalid xmlChar value 0"},
        {"& x", XML_SUBSTITUTE_REF, 0, " x", "68:xmlParseStringEntityRef: no name"},
        {"&e x", XML_SUBSTITUTE_REF, 0, " x", "23:EntityRef: expecting ';'"},
        {"caf\xC3\xA9 &#233;", XML_SUBSTITUTE_REF, 0, "caf\xC3\xA9 \xC3\xA9", ""},
    };
    for (const Case &c : cases) {
        // A new context for each row keeps the errors and parser state of one, such as the loop
        // error, out of the next.
        Decoder d;
        xmlChar *out = xmlStringDecodeEntities(d.ctxt, x(c.text), c.flags, c.end, 0, 0);
        // s() turns NULL into "-", so a row that expects an empty string also requires that a
        // string was returned.
        if (c.result == nullptr)
            EXPECT_EQ(out, nullptr) << c.text;
        else
            EXPECT_EQ(dtdtest::s(out), c.result) << c.text;
        std::string errors;
        for (const std::string &e : d.r.errors) errors += (errors.empty() ? "" : "|") + e;
        EXPECT_EQ(errors, c.errors) << c.text;
        xmlFree(out);
    }
    Decoder d;
    EXPECT_EQ(xmlStringDecodeEntities(nullptr, x("a"), 0, 0, 0, 0), nullptr);
    EXPECT_EQ(xmlStringLenDecodeEntities(d.ctxt, x("a"), -1, 0, 0, 0, 0), nullptr);
    // The length 3 covers just the first of the two references, hence vx and not vxvx.
    xmlChar *part = xmlStringLenDecodeEntities(d.ctxt, x("&e;&e;"), 3, XML_SUBSTITUTE_REF, 0, 0, 0);
    EXPECT_EQ(dtdtest::s(part), "vx");
    xmlFree(part);
}

// Without XML_PARSE_NOENT the start tag receives the reference unexpanded, yet what it leads to is
// still checked: an undefined g or a '<' inside e ends the parse before SE.
TEST(DtdDecode, AttributeValuesUseTheDecoder) {
    dtdtest::runTable({
        {"<!DOCTYPE d [<!ENTITY e 'a&#x9;&f;'><!ENTITY f 'b'>]><d x='[&e;]'/>",
         "IS(d,-,-) ENT(e,1,-,-,a\t&f;) ENT(f,1,-,-,b) XS(d,-,-) SE(d x=[&e;])", ""},
        {"<!DOCTYPE d [<!ENTITY e '&g;'>]><d x='&e;'/>", "IS(d,-,-) ENT(e,1,-,-,&g;) XS(d,-,-)",
         "26:Entity 'g' not defined"},
        {"<!DOCTYPE d [<!ENTITY e '<'>]><d x='&e;'/>", "IS(d,-,-) ENT(e,1,-,-,<) XS(d,-,-)",
         "38:'<' in entity 'e' is not allowed in attributes values"},
    });
    // With substitution the tab that &#x9; put into e becomes a space in the attribute, so [&e;]
    // is delivered as [a b].
    dtdtest::runTable(
        {
            {"<!DOCTYPE d [<!ENTITY e 'a&#x9;&f;'><!ENTITY f 'b'>]><d x='[&e;]'/>",
             "IS(d,-,-) ENT(e,1,-,-,a\t&f;) ENT(f,1,-,-,b) XS(d,-,-) SE(d x=[a b])", ""},
            // The substituted text of a non-CDATA value is normalised too.
            {"<!DOCTYPE d [<!ENTITY e ' p  q '><!ATTLIST d x NMTOKENS #IMPLIED>]><d x=' &e; '/>",
             "IS(d,-,-) ENT(e,1,-,-, p  q ) ATT(d,x,8,3,-) XS(d,-,-) SE(d x=p q)", ""},
        },
        XML_PARSE_NOENT);
}

// The kind is "" for general entities or "% " for parameter entities; the trailing space separates
// the sign from the name.
std::string laughs(const char *kind) {
    // Ten levels of ten references each: 10^9 expansions of the last.
    std::string d = std::string("<!ENTITY ") + kind + "a0 'lol'>";
    for (int i = 1; i <= 9; i++) {
        d += std::string("<!ENTITY ") + kind + "a" + std::to_string(i) + " '";
        // An empty kind has the terminator as its first character, so it takes the '&' branch.
        for (int j = 0; j < 10; j++)
            d += std::string(*kind == '%' ? "%" : "&") + "a" + std::to_string(i - 1) + ";";
        d += "'>";
    }
    return d;
}

// No entity here refers to itself, as each level names only the one below. Code 89 therefore also
// reports too much expansion: a9 would grow to 10^9 copies of the three bytes of lol.
TEST(DtdDecode, ExpansionBombsStopWithCode89) {
    // Through attribute values, with and without substitution.
    std::string doc = "<!DOCTYPE d [" + laughs("") + "]><d a='&a9;'/>";
    for (int options : {0, static_cast<int>(XML_PARSE_NOENT)}) {
        Parse p(doc, options);
        EXPECT_NE(p.errors().find("89:Detected an entity reference loop"), std::string::npos)
            << options;
        EXPECT_EQ(p.ret, -1);
    }
    // Through parameter entities in entity values of an external subset.
    LoaderScope loader;
    // The internal subset refuses parameter references inside entity values, so this bomb has to
    // arrive as an external file. The text must be in the table before the parse that asks for it.
    loader.res.texts["bomb.dtd"] = laughs("% ") + "<!ENTITY g '%a9;'>";
    Parse p("<!DOCTYPE d SYSTEM 'bomb.dtd'><d/>", 0, false, true, true);
    EXPECT_NE(p.errors().find("89:Detected an entity reference loop"), std::string::npos)
        << p.errors();
    // A legitimate document with many small references still parses.
    std::string many = "<!DOCTYPE d [<!ENTITY e 'x&f;'><!ENTITY f 'y'>]><d>";
    // That makes 4000 references to e, each expanding to xy, or about 8000 bytes in all, so a high
    // count of references alone must not trip the limit.
    for (int i = 0; i < 2000; i++) many += "<i a='&e;&e;'/>";
    Parse ok(many + "</d>", XML_PARSE_NOENT);
    EXPECT_EQ(ok.errors(), "");
    EXPECT_EQ(ok.ret, 0);
}

// Each nesting of 100000 is far above the 256 levels that the errors name, so a parser recursing
// once per level has to give up early and not run down the stack.
TEST(DtdDecode, DeepNestingEndsWithAnError) {
    const int deep = 100000;
    std::string model = "<!DOCTYPE d [<!ELEMENT d " + std::string(deep, '(') + "a" +
                        std::string(deep, ')') + ">]><d/>";
    {
        Parse p(model);
        EXPECT_EQ(p.ret, -1);
        EXPECT_NE(p.errors().find("1:Content model nested too deeply: 256 levels"),
                  std::string::npos);
    }
    {
        // Within the limit, nesting is fine and keeps its shape.
        Parse p("<!DOCTYPE d [<!ELEMENT d " + std::string(200, '(') + "a" +
                std::string(200, ')') + "*>]><d/>");
        EXPECT_EQ(p.errors(), "");
        // A group around a single name adds no node of its own, so 200 pairs of parentheses with a
        // star shrink to a*.
        EXPECT_NE(p.r.trace.find("ELT(d,4,a*)"), std::string::npos);
    }
    LoaderScope loader;
    std::string sections;
    for (int i = 0; i < deep; i++) sections += "<![INCLUDE[";
    for (int i = 0; i < deep; i++) sections += "]]>";
    loader.res.texts["deep.dtd"] = sections;
    // An ignored section is skipped by matching its brackets, and the 256 level limit does not
    // apply to what is nested inside it.
    std::string ignored = "<![IGNORE[";
    for (int i = 0; i < deep; i++) ignored += "<![INCLUDE[";
    // The <= is needed: the outer IGNORE and the 100000 inner sections take 100001 closing marks.
    // With one fewer, the element declaration added below would still lie in ignored text and give
    // no ELT.
    for (int i = 0; i <= deep; i++) ignored += "]]>";
    loader.res.texts["ignored.dtd"] = ignored + "<!ELEMENT d EMPTY>";
    {
        Parse p("<!DOCTYPE d SYSTEM 'deep.dtd'><d/>", 0, false, true, true);
        EXPECT_NE(p.errors().find("1:Conditional sections nested too deeply: 256 levels"),
                  std::string::npos)
            << p.errors();
    }
    {
        Parse p("<!DOCTYPE d SYSTEM 'ignored.dtd'><d/>", 0, false, true, true);
        EXPECT_EQ(p.errors(), "");
        EXPECT_NE(p.r.trace.find("ELT(d,1,NULL)"), std::string::npos);
    }
}

}  // namespace
