// Parameter entities in every place they can appear, conditional
// sections, text declarations, the external subset, DTDs read on their
// own, and which files a document can make the parser open.

#include "dtd_harness.h"

#include "support/alloc_fail.h"

namespace {

using dtdtest::Case;
using dtdtest::LoaderScope;
using dtdtest::Parse;
using dtdtest::runTable;
using dtdtest::x;

// Each row gives a document, the expected trace of callbacks and the expected errors, joined by
// '|'. In ENT the second field is the entity type: 4 for the parameter entities, 1 for the general
// ones.
TEST(DtdPe, ReferencesInTheInternalSubset) {
    // '&#37;' is a character reference to '%', resolved when the entity is declared. In the second
    // row p is therefore stored as '<!ENTITY % q ...>', %p; then declares q, and %q; declares the
    // element. With standalone='yes' an undeclared reference is fatal again although an external
    // subset is named.
    runTable({
        // Between declarations the replacement is parsed as declarations.
        {"<!DOCTYPE d [<!ENTITY % p '<!ELEMENT d EMPTY>'> %p; ]><d/>",
         "IS(d,-,-) ENT(p,4,-,-,<!ELEMENT d EMPTY>) ELT(d,1,NULL) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!ENTITY % p '<!ENTITY &#37; q \"<!ELEMENT d ANY>\">'>%p;%q;]><d/>",
         "IS(d,-,-) ENT(p,4,-,-,<!ENTITY % q \"<!ELEMENT d ANY>\">) ENT(q,4,-,-,<!ELEMENT d ANY>) "
         "ELT(d,2,NULL) XS(d,-,-) SE(d)",
         ""},
        // Conditional sections are allowed in entities referenced there.
        {"<!DOCTYPE d [<!ENTITY % s '<![INCLUDE[<!ELEMENT d EMPTY>]]>'>%s;]><d/>",
         "IS(d,-,-) ENT(s,4,-,-,<![INCLUDE[<!ELEMENT d EMPTY>]]>) ELT(d,1,NULL) XS(d,-,-) SE(d)",
         ""},
        // Undeclared: fatal without an external subset, a warning with one.
        {"<!DOCTYPE d [%q;]><d/>", "IS(d,-,-)", "26:PEReference: %q; not found"},
        {"<!DOCTYPE d SYSTEM 'x.dtd' [%q;]><d/>", "IS(d,-,x.dtd) XS(d,-,x.dtd) SE(d)",
         "W27:PEReference: %q; not found"},
        {"<?xml version='1.0' standalone='yes'?><!DOCTYPE d SYSTEM 'x.dtd' [%q;]><d/>",
         "IS(d,-,x.dtd)", "26:PEReference: %q; not found"},
        // A general entity of the same name is no parameter entity.
        {"<!DOCTYPE d [<!ENTITY g 'v'>%g;]><d/>", "IS(d,-,-) ENT(g,1,-,-,v)",
         "26:PEReference: %g; not found"},
        {"<!DOCTYPE d [% q;]><d/>", "IS(d,-,-)",
         "68:xmlParsePEReference: no name|1:internal error|61:DOCTYPE improperly terminated|"
         "4:Start tag expected, '<' not found"},
        {"<!DOCTYPE d [%q ]><d/>", "IS(d,-,-)",
         "23:EntityRef: expecting ';'"},
    });
}

// Calls xmlParserHandlePEReference directly with the parser state set by hand, so every state can
// be tried without a document that leads there.
TEST(DtdPe, ReferencesMetOutsideTheDtd) {
    // This local Case hides the dtdtest::Case brought in by the using-declaration above.
    struct Case {
        xmlParserInputState state;
        const char *errors;
    } cases[] = {
        {XML_PARSER_EOF, "18:PEReference at end of document"},
        {XML_PARSER_START, "19:PEReference in prolog"},
        {XML_PARSER_MISC, "19:PEReference in prolog"},
        {XML_PARSER_PROLOG, "19:PEReference in prolog"},
        {XML_PARSER_EPILOG, "20:PEReference in epilog"},
        {XML_PARSER_CONTENT, ""},
        {XML_PARSER_ATTRIBUTE_VALUE, ""},
        {XML_PARSER_ENTITY_VALUE, ""},
        // Inside the internal subset itself: left to the declaration loop.
        {XML_PARSER_DTD, ""},
    };
    for (const Case &c : cases) {
        // A recorder and a context for each row keep the errors of one state out of the next.
        dtdtest::Recorder r;
        xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
        ASSERT_NE(ctxt, nullptr);
        dtdtest::fillTable(ctxt->saxHandler, true);
        // The callbacks receive this pointer, so what they report ends up in r.
        ctxt->callbackData = &r;
        r.ctxt = ctxt;
        // The input has to be on the stack before the call, since the handler looks at the current
        // character, here the '%'.
        inputPush(ctxt, xmlNewStringInputStream(ctxt, x("%p;")));
        ctxt->state = c.state;
        xmlParserHandlePEReference(ctxt);
        std::string errors;
        // Joins the errors with '|', the same form the expected strings use.
        for (const std::string &e : r.errors) errors += (errors.empty() ? "" : "|") + e;
        EXPECT_EQ(errors, c.errors) << c.state;
        // The cursor must still be on the '%': in none of these states, with or without an error,
        // does the handler consume the reference.
        EXPECT_EQ(ctxt->input->cur, ctxt->input->base) << c.state;
        xmlFreeParserCtxt(ctxt);
    }
}

// The loader's table maps system identifiers to texts, so the external subsets are served from
// memory. In the trace, IS comes first, then the internal declarations, then XS and the
// declarations of the external subset.
TEST(DtdPe, ReferencesInTheExternalSubset) {
    LoaderScope loader;
    auto &t = loader.res.texts;
    // Inside declarations: expanded, with one space before and after.
    t["a.dtd"] = "<!ENTITY % m '(a|b)'><!ENTITY % def \"'v'\"><!ELEMENT d %m;>"
                 "<!ATTLIST d x CDATA%def;>";
    // Inside an entity value %n; and &#65; are replaced at once but &g; is kept, so e is stored as
    // 'aN&g;A'; g need not be declared for that.
    t["b.dtd"] = "<!ENTITY % n 'N'><!ENTITY e 'a%n;&g;&#65;'>";
    t["c.dtd"] = "<?xml version='1.0' encoding='UTF-8'?><!ELEMENT d EMPTY>";
    t["d.dtd"] = "<?xml version='1.0' ?><!ELEMENT d EMPTY>";
    t["e.dtd"] = "<?xml version='1.0' encoding='no-such-thing'?><!ELEMENT d EMPTY>";
    // The element declaration is reported before the junk is met, so the trace has ELT but, after
    // the fatal error, no SE.
    t["f.dtd"] = "<!ELEMENT d EMPTY> junk";
    // The default is used only if the start tag lacks the attribute: <d/> gives 'a=x def1', while
    // <d a='y'/> gives 'a=y' with nothing defaulted.
    t["g.dtd"] = "<!ATTLIST d a CDATA 'x'>";
    t["u.u16"] = "<?xml version='1.0' encoding='UTF-16'?><!ELEMENT d (#PCDATA)>";
    runTable(
        {
            {"<!DOCTYPE d SYSTEM 'a.dtd'><d/>",
             "IS(d,-,a.dtd) XS(d,-,a.dtd) ENT(m,4,-,-,(a|b)) ENT(def,4,-,-,'v') ELT(d,4,(a|b)) "
             "ATT(d,x,1,1,v) SE(d x=v def1)",
             ""},
            {"<!DOCTYPE d SYSTEM 'b.dtd'><d/>",
             "IS(d,-,b.dtd) XS(d,-,b.dtd) ENT(n,4,-,-,N) ENT(e,1,-,-,aN&g;A) SE(d)", ""},
            {"<!DOCTYPE d SYSTEM 'c.dtd'><d/>", "IS(d,-,c.dtd) XS(d,-,c.dtd) ELT(d,1,NULL) SE(d)",
             ""},
            {"<!DOCTYPE d SYSTEM 'd.dtd'><d/>", "IS(d,-,d.dtd) XS(d,-,d.dtd)",
             "101:Missing encoding in text declaration"},
            // An earlier error suppresses the missing-encoding report.
            {"<!DOCTYPE d SYSTEM 'd.dtd' [<!ENTITY a:b 'v'>]><d/>",
             "IS(d,-,d.dtd) ENT(a:b,1,-,-,v) XS(d,-,d.dtd) ELT(d,1,NULL) SE(d)",
             "205:colon are forbidden from entities names 'a:b'"},
            {"<!DOCTYPE d SYSTEM 'e.dtd'><d/>", "IS(d,-,e.dtd) XS(d,-,e.dtd)",
             "32:Unsupported encoding no-such-thing"},
            {"<!DOCTYPE d SYSTEM 'f.dtd'><d/>", "IS(d,-,f.dtd) XS(d,-,f.dtd) ELT(d,1,NULL)",
             "60:Content error in the external subset"},
            {"<!DOCTYPE d SYSTEM 'u.u16'><d/>",
             "IS(d,-,u.u16) XS(d,-,u.u16) ELT(d,3,#PCDATA) SE(d)", ""},
            // Defaults from an external entity are marked as such.
            {"<?xml version='1.0' standalone='yes'?><!DOCTYPE d SYSTEM 'g.dtd'><d/>",
             "IS(d,-,g.dtd) XS(d,-,g.dtd) ATT(d,a,1,1,x) SE(d a=x def1)",
             "V538:standalone: attribute a on d defaulted from external subset"},
            {"<!DOCTYPE d SYSTEM 'g.dtd'><d a='y'/>",
             "IS(d,-,g.dtd) XS(d,-,g.dtd) ATT(d,a,1,1,x) SE(d a=y)", ""},
        },
        0, true, true);
}

TEST(DtdPe, ConditionalSections) {
    LoaderScope loader;
    auto &t = loader.res.texts;
    // IGNORE counts nested sections: the first ']]>' closes the INCLUDE around c, the second
    // closes the IGNORE. So b and c are skipped while a, e and f are declared.
    t["a.dtd"] = "<![INCLUDE[<!ELEMENT a EMPTY><![IGNORE[<!ELEMENT b EMPTY><![INCLUDE["
                 "<!ELEMENT c EMPTY>]]>]]><!ELEMENT e EMPTY>]]><!ELEMENT f EMPTY>";
    // The section ends at the ']]>' inside the quotes, leaving "'>]]>" to be read as declarations.
    // That fails before the declaration of g is reached, so no ELT(g) is expected.
    t["b.dtd"] = "<![IGNORE[<!ATTLIST x a CDATA ']]>'>]]><!ELEMENT g EMPTY>";
    // The content is handled as it is read: a is declared first, and the unclosed section is
    // reported at the end of the input.
    t["c.dtd"] = "<![INCLUDE[<!ELEMENT a EMPTY>";
    t["d.dtd"] = "<![FOO[<!ELEMENT a EMPTY>]]>";
    // The keyword may come from a parameter entity; the spaces around %on; and those added by its
    // expansion are skipped.
    t["e.dtd"] = "<!ENTITY % on 'INCLUDE'><![ %on; [<!ELEMENT h EMPTY>]]>";
    runTable(
        {
            {"<!DOCTYPE d SYSTEM 'a.dtd'><d/>",
             "IS(d,-,a.dtd) XS(d,-,a.dtd) ELT(a,1,NULL) ELT(e,1,NULL) ELT(f,1,NULL) SE(d)", ""},
            // Nothing is recognised inside IGNORE: the quoted "]]>" ends it.
            {"<!DOCTYPE d SYSTEM 'b.dtd'><d/>", "IS(d,-,b.dtd) XS(d,-,b.dtd)",
             "60:Content error in the external subset"},
            {"<!DOCTYPE d SYSTEM 'c.dtd'><d/>", "IS(d,-,c.dtd) XS(d,-,c.dtd) ELT(a,1,NULL)",
             "59:XML conditional section not closed"},
            {"<!DOCTYPE d SYSTEM 'd.dtd'><d/>", "IS(d,-,d.dtd) XS(d,-,d.dtd)",
             "95:conditional section INCLUDE or IGNORE keyword expected|"
             "60:Content error in the external subset"},
            {"<!DOCTYPE d SYSTEM 'e.dtd'><d/>",
             "IS(d,-,e.dtd) XS(d,-,e.dtd) ENT(on,4,-,-,INCLUDE) ELT(h,1,NULL) SE(d)", ""},
        },
        0, true, true);
}

// The document names three external resources: the subset x.dtd, the parameter entity e and the
// general entity g. The value of v also holds the text '%e;', which must stay plain text when &v;
// is used in the attribute.
TEST(DtdPe, DefaultOptionsOpenNoFileNamedByTheDocument) {
    const char *doc =
        "<!DOCTYPE d SYSTEM 'x.dtd' [<!ENTITY % e SYSTEM 'e.ent'> %e;"
        "<!ENTITY g SYSTEM 'g.ent'><!ENTITY v '&#37;e;'>]><d a='&v;'>&g;</d>";
    {
        // e.ent is present in the table, so an unwanted load would show twice: in the load count
        // and as an ELT( entry in the trace.
        LoaderScope loader;
        loader.res.texts["e.ent"] = "<!ELEMENT d EMPTY>";
        Parse p(doc);
        EXPECT_EQ(loader.res.loads, 0);
        EXPECT_EQ(p.r.trace.find("ELT("), std::string::npos) << p.r.trace;
    }
    // Asked for, the parameter entity is read and its declarations count.
    for (int option : {XML_PARSE_DTDLOAD, XML_PARSE_DTDATTR, XML_PARSE_NOENT}) {
        // A new scope for each option starts the load count from zero.
        LoaderScope loader;
        loader.res.texts["e.ent"] = "<!ELEMENT d EMPTY>";
        Parse p(doc, option);
        // A lower bound, because the document also names x.dtd and g.ent and the test does not fix
        // how many requests each option makes.
        EXPECT_GE(loader.res.loads, 1) << option;
        EXPECT_NE(p.r.trace.find("ELT(d,1,NULL)"), std::string::npos) << p.r.trace;
    }
}

// Writing '%' as '&#37;' stores the reference in the value unexpanded, so the cycle appears only
// when %a; is used: a to a in the first document, a to b to a in the second.
TEST(DtdPe, CyclicParameterEntitiesEndWithAnError) {
    for (const char *doc : {
             "<!DOCTYPE d [<!ENTITY % a '&#37;a;'> %a;]><d/>",
             "<!DOCTYPE d [<!ENTITY % a '&#37;b;'><!ENTITY % b '&#37;a;'> %a;]><d/>",
         }) {
        // XML_PARSE_HUGE must not switch the loop detection off.
        for (int options : {0, static_cast<int>(XML_PARSE_HUGE)}) {
            Parse p(doc, options);
            EXPECT_EQ(p.ret, -1);
            // Searches for the loop error instead of comparing the whole list, so other errors may
            // stand beside it.
            EXPECT_NE(p.errors().find("89:Detected an entity reference loop"), std::string::npos)
                << p.errors();
        }
    }
}

// Callbacks of a tree builder reduced to element declarations: the
// context is the callback data of a DTD read on its own.
void buildElementDecl(void *ctx, const xmlChar *name, int type, xmlElementContentPtr content) {
    // xmlSAXParseDTD is called below without any user data, so the callbacks get the parser
    // context itself.
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    // A DTD read on its own is parsed as the external subset of a temporary document, which is why
    // the declaration goes into extSubset.
    xmlAddElementDecl(&ctxt->validCtxt, ctxt->document->extSubset, name,
                      static_cast<xmlElementTypeVal>(type), content);
}
// Ignores the public identifier and looks the system identifier up in the loader's table.
xmlParserInputPtr resolveFromTable(void *ctx, const xmlChar *, const xmlChar *sys) {
    return dtdtest::serve(static_cast<xmlParserCtxtPtr>(ctx), reinterpret_cast<const char *>(sys));
}

TEST(DtdPe, DtdsReadOnTheirOwn) {
    LoaderScope loader;
    loader.res.texts["ok.dtd"] = "<!ELEMENT a (b,c)*><!ELEMENT b EMPTY>";
    loader.res.texts["bad.dtd"] = "<!ELEMENT a (b,c)*><!ELEMENT b EMPTY";
    xmlSAXHandler sax;
    // All other callbacks stay null, so nothing but element declarations is built and the parser
    // must cope with the gaps.
    std::memset(&sax, 0, sizeof(sax));
    sax.elementDecl = buildElementDecl;
    sax.resolveEntity = resolveFromTable;

    // With neither a public nor a system identifier there is nothing to read: the result is null
    // and the loader is not asked.
    EXPECT_EQ(xmlSAXParseDTD(&sax, nullptr, nullptr), nullptr);
    EXPECT_EQ(loader.res.loads, 0);

    xmlDtdPtr dtd = xmlSAXParseDTD(&sax, nullptr, x("ok.dtd"));
    ASSERT_NE(dtd, nullptr);
    // The returned DTD has been detached from the temporary document, so the caller frees it by
    // itself with xmlFreeDtd.
    EXPECT_EQ(dtd->doc, nullptr);
    xmlElementPtr a = xmlGetDtdElementDesc(dtd, x("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(dtdtest::model(a->content), "(b,c)*");
    EXPECT_NE(xmlGetDtdElementDesc(dtd, x("b")), nullptr);
    xmlFreeDtd(dtd);

    // The declaration of b lacks its '>'. One fatal error discards the whole DTD, including the
    // complete declaration of a.
    EXPECT_EQ(xmlSAXParseDTD(&sax, nullptr, x("bad.dtd")), nullptr);
    EXPECT_EQ(xmlSAXParseDTD(&sax, nullptr, x("missing.dtd")), nullptr);

    static const char text[] = "<!ELEMENT a ANY><!ELEMENT q (a)+>";
    // The size leaves out the terminating NUL, which would otherwise be read as part of the DTD.
    xmlParserInputBufferPtr buf =
        xmlParserInputBufferCreateMem(text, static_cast<int>(sizeof(text) - 1),
                                      XML_CHAR_ENCODING_NONE);
    // The parse takes over buf, so the test must not free it afterwards.
    dtd = xmlIOParseDTD(&sax, buf, XML_CHAR_ENCODING_NONE);
    ASSERT_NE(dtd, nullptr);
    ASSERT_NE(xmlGetDtdElementDesc(dtd, x("q")), nullptr);
    // A group with a single member is reduced to that member, so '(a)+' is written back as 'a+'.
    EXPECT_EQ(dtdtest::model(xmlGetDtdElementDesc(dtd, x("q"))->content), "a+");
    EXPECT_EQ(dtdtest::s(dtd->externalId), "none");
    xmlFreeDtd(dtd);
    EXPECT_EQ(xmlIOParseDTD(&sax, nullptr, XML_CHAR_ENCODING_NONE), nullptr);
}

// Runs one parse again and again while allocations fail at different points. The documents use a
// parameter entity in a content model, a conditional section, a tokenized default with extra
// spaces, a namespace declaration and a notation, to reach many allocating paths.
TEST(DtdPe, AllocationFailuresWhileParsingADtd) {
    LoaderScope loader;
    loader.res.texts["x.dtd"] =
        "<!ENTITY % m '(a|b)*'><![INCLUDE[<!ELEMENT d %m;>]]><!ATTLIST d z NMTOKENS ' p  q '>";
    const char *doc =
        "<!DOCTYPE d SYSTEM 'x.dtd' [<!ENTITY e 'v&#65;'><!ENTITY % p '<!ELEMENT a ANY>'>%p;"
        "<!ATTLIST d b CDATA 'B' xmlns:n CDATA 'urn:n' n:c (x|y) 'y'><!NOTATION n SYSTEM 's'>]>"
        "<d a='&e;'/>";
    long attempts = orvex::test::SweepAllocationFailures(
        [&] {
            // Parse is created and destroyed inside the lambda, so every attempt also exercises
            // the cleanup of a parse that was cut short.
            Parse p(doc, 0, false, true, true);
            (void)p;
        },
        [] { return true; });
    // Guards against a sweep that ends early and so tests next to nothing.
    EXPECT_GT(attempts, 20);
}

}  // namespace
