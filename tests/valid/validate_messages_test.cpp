// Whole-document validation: verdicts and the exact messages of content,
// attribute, declaration and ID/IDREF errors, the root check, and the
// guided-editing helpers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <orvex/parser.h>

#include "valid_test_util.h"

namespace {

using namespace validtest;

// Runs the DTD validator on small documents and declarations and compares its return values, and
// in most tests the full ordered message list, with literal expectations. Two table-driven
// fixtures take one row per run: one validates a whole document, the other looks up a single
// declaration in the internal subset and checks just that. The standalone tests cover what a row
// of text cannot express, such as a DTD held outside the document, repeated calls on sibling
// elements or a tree built by hand. A recording context is created per case, so messages and
// validity flags do not leak from one case to the next.
xmlDocPtr parse(const std::string &text) {
    return xmlReadMemory(text.data(), static_cast<int>(text.size()), "doc.xml", nullptr, 0);
}

// One row of the document table. text must be well formed even when it is invalid against its DTD,
// because the test stops if parsing yields no document. errors is the whole expected list in the
// order raised, so an extra message fails the row just as a missing one does.
struct DocCase {
    const char *what;
    const char *text;
    int valid;
    std::vector<std::string> errors;
};

// Declares the two empty elements used by a content model over a and b. As a std::string it also
// lets the test that uses it join literals with +, which two plain literals would not allow.
const std::string kAB = "<!ELEMENT a EMPTY><!ELEMENT b EMPTY>";

class DocumentVerdicts : public ::testing::TestWithParam<DocCase> {};

TEST_P(DocumentVerdicts, ResultAndMessages) {
    const DocCase &c = GetParam();
    DocHolder doc(parse(c.text));
    ASSERT_NE(doc.doc, nullptr) << c.text;
    RecordingCtxt rc;
    // The return value is compared as a number, not as true or false, so a -1 for an internal
    // failure does not pass for the 0 of an invalid document.
    EXPECT_EQ(xmlValidateDocument(rc.get(), doc), c.valid) << c.what;
    EXPECT_EQ(rc.errors, c.errors) << c.what;
}

// Some rows depend on details of the text. A CDATA section holding just a space still counts as
// content, so (a*) rejects it with "got (CDATA)". In the IDREFS row 'a  b' splits into a and b; k
// defines a, which leaves b as the one token reported. One wrong value can raise several messages,
// and their order is part of the expectation: a wrong #FIXED value gives two, a wrong fixed
// default namespace three.
const DocCase kDocCases[] = {
    {"valid sequence", "<!DOCTYPE e [<!ELEMENT e (a,b)><!ELEMENT a EMPTY><!ELEMENT b EMPTY>]><e><a/><b/></e>", 1, {}},
    {"entity content is entered",
     "<!DOCTYPE e [<!ELEMENT e (a,b)><!ELEMENT a EMPTY><!ELEMENT b EMPTY>"
     "<!ENTITY ab '<a/><b/>'>]><e>&ab;</e>",
     1, {}},
    {"children out of order",
     "<!DOCTYPE e [<!ELEMENT e (a,b)><!ELEMENT a EMPTY><!ELEMENT b EMPTY>]><e><b/><a/></e>", 0,
     {"Element e content does not follow the DTD, expecting (a , b), got (b a)\n"}},
    {"missing child, text shown as CDATA",
     "<!DOCTYPE e [<!ELEMENT e (a,b)><!ELEMENT a EMPTY><!ELEMENT b EMPTY>]><e><a/>x</e>", 0,
     {"Element e content does not follow the DTD, expecting (a , b), got (a CDATA)\n"}},
    {"CDATA section in element content",
     "<!DOCTYPE e [<!ELEMENT e (a*)><!ELEMENT a EMPTY>]><e><![CDATA[ ]]></e>", 0,
     {"Element e content does not follow the DTD, expecting (a)*, got (CDATA)\n"}},
    {"EMPTY with content", "<!DOCTYPE e [<!ELEMENT e EMPTY>]><e>x</e>", 0,
     {"Element e was declared EMPTY this one has content\n"}},
    {"#PCDATA with an element",
     "<!DOCTYPE e [<!ELEMENT e (#PCDATA)><!ELEMENT a EMPTY>]><e>t<a/></e>", 0,
     {"Element e was declared #PCDATA but contains non text nodes\n"}},
    {"mixed content with an unlisted child",
     "<!DOCTYPE e [<!ELEMENT e (#PCDATA|a)*><!ELEMENT a EMPTY><!ELEMENT b EMPTY>]><e>t<a/><b/></e>",
     0, {"Element b is not declared in e list of possible children\n"}},
    {"undeclared element", "<!DOCTYPE e [<!ELEMENT e ANY>]><e><z/></e>", 0,
     {"No declaration for element z\n"}},
    {"required attribute missing",
     "<!DOCTYPE e [<!ELEMENT e ANY><!ATTLIST e r CDATA #REQUIRED>]><e/>", 0,
     {"Element e does not carry attribute r\n"}},
    {"wrong fixed value raises both messages",
     "<!DOCTYPE e [<!ELEMENT e ANY><!ATTLIST e f CDATA #FIXED 'x'>]><e f='y'/>", 0,
     {"Value for attribute f of e is different from default \"x\"\n",
      "Value for attribute f of e must be \"x\"\n"}},
    {"value outside the enumeration",
     "<!DOCTYPE e [<!ELEMENT e ANY><!ATTLIST e c (a|b) #IMPLIED>]><e c='z'/>", 0,
     {"Value \"z\" for attribute c of e is not among the enumerated set\n"}},
    {"undeclared attribute", "<!DOCTYPE e [<!ELEMENT e ANY>]><e q='1'/>", 0,
     {"No declaration for attribute q of element e\n"}},
    {"NMTOKEN syntax", "<!DOCTYPE e [<!ELEMENT e ANY><!ATTLIST e n NMTOKEN #IMPLIED>]><e n='a b'/>",
     0, {"Syntax of value for attribute n of e is not valid\n"}},
    {"ENTITY of the wrong type",
     "<!DOCTYPE e [<!ELEMENT e ANY><!ATTLIST e en ENTITY #IMPLIED><!ENTITY g 'text'>]><e en='g'/>",
     0, {"ENTITY attribute en reference an entity \"g\" of wrong type\n"}},
    {"unknown ENTITY", "<!DOCTYPE e [<!ELEMENT e ANY><!ATTLIST e en ENTITY #IMPLIED>]><e en='h'/>",
     0, {"ENTITY attribute en reference an unknown entity \"h\"\n"}},
    {"NOTATION value not declared",
     "<!DOCTYPE e [<!ELEMENT e ANY><!NOTATION n SYSTEM 'x'>"
     "<!ATTLIST e t NOTATION (n) #IMPLIED>]><e t='m'/>",
     0,
     {"Value \"m\" for attribute t of e is not a declared Notation\n",
      "Value \"m\" for attribute t of e is not among the enumerated notations\n",
      "NOTATION attribute t reference an unknown notation \"m\"\n"}},
    {"NOTATION attribute on an EMPTY element",
     "<!DOCTYPE e [<!ELEMENT e EMPTY><!NOTATION n SYSTEM 'x'>"
     "<!ATTLIST e t NOTATION (n) #IMPLIED>]><e/>",
     0, {"NOTATION attribute t declared for EMPTY element e\n"}},
    {"IDREF to an unknown ID",
     "<!DOCTYPE e [<!ELEMENT e ANY><!ATTLIST e r IDREF #IMPLIED>]><e r='nope'/>", 0,
     {"IDREF attribute r references an unknown ID \"nope\"\n"}},
    {"IDREFS reports only the unknown token",
     "<!DOCTYPE e [<!ELEMENT e (k)*><!ELEMENT k EMPTY><!ATTLIST k id ID #IMPLIED>"
     "<!ATTLIST e rs IDREFS #IMPLIED>]><e rs='a  b'><k id='a'/></e>",
     0, {"IDREFS attribute rs references an unknown ID \"b\"\n"}},
    {"IDREF after its ID is fine",
     "<!DOCTYPE e [<!ELEMENT e (k)*><!ELEMENT k EMPTY><!ATTLIST k id ID #IMPLIED r IDREF #IMPLIED>]>"
     "<e><k r='b'/><k id='b'/></e>",
     1, {}},
    {"duplicate ID",
     "<!DOCTYPE e [<!ELEMENT e (k)*><!ELEMENT k EMPTY><!ATTLIST k id ID #IMPLIED>]>"
     "<e><k id='a'/><k id='a'/></e>",
     0, {"ID a already defined\n"}},
    {"namespace declaration typed IDREF",
     "<!DOCTYPE e [<!ELEMENT e ANY><!ATTLIST e xmlns:q IDREF #IMPLIED>]><e xmlns:q='nope'/>", 0,
     {"attribute xmlns:q line 1 references an unknown ID \"nope\"\n"}},
    {"namespace declaration typed ID satisfies an IDREF",
     "<!DOCTYPE e [<!ELEMENT e (k)*><!ELEMENT k EMPTY><!ATTLIST e xmlns:p ID #IMPLIED>"
     "<!ATTLIST k r IDREF #IMPLIED>]><e xmlns:p='u1'><k r='u1'/></e>",
     1, {}},
    {"fixed default namespace differs",
     "<!DOCTYPE e [<!ELEMENT e ANY><!ATTLIST e xmlns CDATA #FIXED 'urn:a'>]><e xmlns='urn:b'/>", 0,
     {"Element e namespace name for default namespace does not match the DTD\n",
      "Value for attribute xmlns of e is different from default \"urn:a\"\n",
      "Value for attribute xmlns of e must be \"urn:a\"\n"}},
    {"ID value that is not a Name",
     "<!DOCTYPE e [<!ELEMENT e ANY><!ATTLIST e id ID #IMPLIED>]><e id='1a'/>", 0,
     {"Syntax of value for attribute id of e is not valid\n"}},
    {"root and DTD name differ", "<!DOCTYPE b [<!ELEMENT a EMPTY>]><a/>", 0,
     {"root and DTD name do not match 'a' and 'b'\n"}},
    {"HTML subset with an html root", "<!DOCTYPE HTML [<!ELEMENT html EMPTY>]><html/>", 1, {}},
    {"no DTD", "<e/>", 0, {"no DTD found!\n"}},
};

// ValuesIn names the generated tests by row index, so a row inserted in the middle renumbers those
// after it. The what text streamed into the expectations is the stable way to find a failing row.
INSTANTIATE_TEST_SUITE_P(ValidateDocument, DocumentVerdicts, ::testing::ValuesIn(kDocCases));

// The root has local name a and prefix p, so a DOCTYPE name of either "p:a" or "a" is accepted and
// "b" is not. The root is checked on its own here through xmlValidateRoot, which is why the subset
// needs no element declarations.
TEST(ValidateDocument, PrefixedRootAgainstQualifiedAndLocalSubsetNames) {
    struct {
        const char *subset;
        int result;
    } cases[] = {{"p:a", 1}, {"a", 1}, {"b", 0}};
    for (const auto &c : cases) {
        DocHolder doc;
        xmlCreateIntSubset(doc, X(c.subset), nullptr, nullptr);
        xmlNodePtr root = addRoot(doc, "a");
        // xmlNewNs declares the prefix on the root and xmlSetNs then puts the root in that
        // namespace. Without the second step the element would be a plain a, and the "p:a" row
        // would have nothing to match.
        xmlSetNs(root, xmlNewNs(root, X("urn:p"), X("p")));
        RecordingCtxt rc;
        EXPECT_EQ(xmlValidateRoot(rc.get(), doc), c.result) << c.subset;
        // The message shows the local name 'a', not 'p:a', although the root is prefixed. The
        // accepted rows are judged by the return value alone.
        if (c.result == 0)
            EXPECT_EQ(rc.errors,
                      std::vector<std::string>{"root and DTD name do not match 'a' and 'b'\n"});
    }
}

// Validates a document that has no DOCTYPE against a DTD passed in by the caller. The DTD declares
// e with the model (a) and a as EMPTY, so a child b fails twice: once against the model of e and
// once because b has no declaration.
TEST(ValidateDocument, AgainstAGivenDtdRestoringTheSubsets) {
    struct {
        const char *child;
        int result;
        std::vector<std::string> errors;
    } cases[] = {
        {"a", 1, {}},
        {"b", 0,
         {"Element e content does not follow the DTD, expecting (a), got (b)\n",
          "No declaration for element b\n"}},
    };
    for (const auto &c : cases) {
        DocHolder doc(parse(std::string("<e><") + c.child + "/></e>"));
        ASSERT_NE(doc.doc, nullptr);
        // Created without a document, the DTD belongs to the test, which releases it at the end of
        // the loop body.
        xmlDtdPtr dtd = xmlNewDtd(nullptr, X("e"), nullptr, nullptr);
        xmlElementContentPtr model = leaf(nullptr, "a");
        xmlAddElementDecl(nullptr, dtd, X("e"), XML_DECL_CHILDREN, model);
        // The caller still owns model after the declaration is added and releases it here, before
        // validation reads the content model of e.
        xmlFreeElementContent(model);
        xmlAddElementDecl(nullptr, dtd, X("a"), XML_DECL_EMPTY, nullptr);
        RecordingCtxt rc;
        EXPECT_EQ(xmlValidateDtd(rc.get(), doc, dtd), c.result) << c.child;
        EXPECT_EQ(rc.errors, c.errors) << c.child;
        // The document started without subsets and must end without them. A pointer to dtd left
        // behind would dangle after the xmlFreeDtd below, and the document would later try to free
        // the same DTD again.
        EXPECT_EQ(doc->intSubset, nullptr);
        EXPECT_EQ(doc->extSubset, nullptr);
        xmlFreeDtd(dtd);
    }
}

TEST(ValidateDocument, UnreachableExternalSubsetNamesTheSystemId) {
    DocHolder doc(parse("<!DOCTYPE e SYSTEM 'no/such/dir/missing.dtd'><e/>"));
    ASSERT_NE(doc.doc, nullptr);
    RecordingCtxt rc;
    EXPECT_EQ(xmlValidateDocument(rc.get(), doc), 0);
    // Guards the back() call below, which is undefined on an empty vector. Just the last message
    // is compared, so the loader may report its own problems before it.
    ASSERT_FALSE(rc.errors.empty());
    EXPECT_EQ(rc.errors.back(), "Could not load the external subset \"no/such/dir/missing.dtd\"\n");
}

// In ((a|b)*, a) an a can match either the loop or the final particle, so the model is not
// deterministic and no verdict is possible. Both elements get -1, even the second, whose lone b
// could never satisfy the model. The message appears once for the two calls because the same
// context and declaration serve both.
TEST(ValidateDocument, NonDeterministicModelIsReportedOnceAndNotChecked) {
    DocHolder doc(parse("<!DOCTYPE r [<!ELEMENT r (e*)><!ELEMENT e ((a|b)*, a)>" + kAB +
                        "]><r><e><a/></e><e><b/></e></r>"));
    ASSERT_NE(doc.doc, nullptr);
    RecordingCtxt rc;
    // The two e elements stand next to each other without white space in the text, so first->next
    // is the second e and not a text node.
    xmlNodePtr first = xmlDocGetRootElement(doc)->children;
    EXPECT_EQ(xmlValidateOneElement(rc.get(), doc, first), -1);
    EXPECT_EQ(xmlValidateOneElement(rc.get(), doc, first->next), -1);
    EXPECT_EQ(rc.errors,
              std::vector<std::string>{"Content model of e is not determinist: ((a | b)* , a)\n"});
}

TEST(ValidateDocument, LongChildListsAreCutWithinTheBuffer) {
    std::string text = "<!DOCTYPE e [<!ELEMENT e (a)><!ELEMENT b EMPTY><!ELEMENT a EMPTY>]><e>";
    // Written out in full, the child list would take 20001 characters: 10000 names, 9999 spaces
    // and two parentheses. That is about four times the length allowed below, so the cut must
    // happen.
    for (int i = 0; i < 10000; i++) text += "<b/>";
    text += "</e>";
    DocHolder doc(parse(text));
    ASSERT_NE(doc.doc, nullptr);
    xmlValidCtxtPtr ctxt = xmlNewValidCtxt();
    // Must exist before the validation starts, since it collects the raised errors with their code
    // and extra strings. Those fields are what this test reads, where the other tests compare
    // message text.
    ErrorLog log;
    EXPECT_EQ(xmlValidateDocument(ctxt, doc), 0);
    xmlFreeValidCtxt(ctxt);
    ASSERT_EQ(log.all().size(), 1u);
    const Raised &e = log.all()[0];
    EXPECT_EQ(e.code, 504);
    EXPECT_EQ(e.extra1, "e");
    EXPECT_EQ(e.extra3.compare(0, 7, "(b b b "), 0);
    // The last five characters are a space, three dots and the closing parenthesis, so a shortened
    // list still ends as a closed group. On a string shorter than five the subtraction would wrap
    // and substr would throw.
    EXPECT_EQ(e.extra3.substr(e.extra3.size() - 5), " ...)");
    // Together with the next check this pins the length to 4901 through 4999: the list stays below
    // the limit, yet fills nearly all of it instead of being dropped early.
    EXPECT_LT(e.extra3.size(), 5000u);
    EXPECT_GT(e.extra3.size(), 4900u);
}

// A row sets either element or attribute and leaves the other null. If element is set it wins and
// attribute is not read; otherwise attribute must name an attribute declared for e.
struct DeclCase {
    const char *what;
    const char *dtd;
    const char *element;    // an element declaration to check, or
    const char *attribute;  // an attribute declaration of element "e"
    int result;
    std::vector<std::string> errors;
};

class DeclarationChecks : public ::testing::TestWithParam<DeclCase> {};

TEST_P(DeclarationChecks, ResultAndMessages) {
    const DeclCase &c = GetParam();
    // The <e/> after the subset is there to make the text a complete document. It is never
    // validated, so a row need not make it valid.
    DocHolder doc(parse(std::string("<!DOCTYPE e [") + c.dtd + "]><e/>"));
    ASSERT_NE(doc.doc, nullptr);
    RecordingCtxt rc;
    int r;
    if (c.element != nullptr) {
        xmlElementPtr decl = xmlGetDtdElementDesc(doc->intSubset, X(c.element));
        // The lookup must succeed even for a faulty declaration: the parser has to keep it in the
        // subset for the validator to judge it here.
        ASSERT_NE(decl, nullptr);
        r = xmlValidateElementDecl(rc.get(), doc, decl);
    } else {
        xmlAttributePtr decl = xmlGetDtdAttrDesc(doc->intSubset, X("e"), X(c.attribute));
        ASSERT_NE(decl, nullptr);
        r = xmlValidateAttributeDecl(rc.get(), doc, decl);
    }
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_EQ(rc.errors, c.errors) << c.what;
}

// The wording depends on where the duplicate sits: as last particle it gives "references of",
// inside the chain "references to". A second ID attribute is the row where a message comes with
// result 1, so here an empty error list and a good result are not the same thing.
const DeclCase kDeclCases[] = {
    {"duplicate as last particle", "<!ELEMENT e (#PCDATA|a|a)*>", "e", nullptr, 0,
     {"Definition of e has duplicate references of a\n"}},
    {"duplicate inside the chain", "<!ELEMENT e (#PCDATA|a|a|b)*>", "e", nullptr, 0,
     {"Definition of e has duplicate references to a\n"}},
    {"prefixed duplicate", "<!ELEMENT e (#PCDATA|p:a|b|p:a)*>", "e", nullptr, 0,
     {"Definition of e has duplicate references of p:a\n"}},
    {"distinct names", "<!ELEMENT e (#PCDATA|a|b|c)*>", "e", nullptr, 1, {}},
    {"ID with a default", "<!ELEMENT e ANY><!ATTLIST e i ID 'x'>", nullptr, "i", 0,
     {"ID attribute i of e is not valid must be #IMPLIED or #REQUIRED\n"}},
    {"two IDs do not change the result", "<!ELEMENT e ANY><!ATTLIST e i ID #IMPLIED j ID #IMPLIED>",
     nullptr, "j", 1, {"Element e has 2 ID attribute defined in the internal subset : j\n"}},
    {"default outside the enumeration", "<!ELEMENT e ANY><!ATTLIST e c (a|b) 'z'>", nullptr, "c", 0,
     {"Default value \"z\" for attribute c of e is not among the enumerated set\n"}},
    {"good default", "<!ELEMENT e ANY><!ATTLIST e c (a|b) 'b'>", nullptr, "c", 1, {}},
};

INSTANTIATE_TEST_SUITE_P(ValidateDecls, DeclarationChecks, ::testing::ValuesIn(kDeclCases));

// NMTOKENS values lose outer spaces and have inner runs reduced to one, so "  a   b  " becomes "a
// b". A value already in that form still comes back as a string, while a CDATA attribute and the
// undeclared u give null.
TEST(ValidateAttributes, NormalisationByDeclaredType) {
    DocHolder doc(parse("<!DOCTYPE e [<!ELEMENT e ANY><!ATTLIST e t NMTOKENS #IMPLIED "
                        "c CDATA #IMPLIED>]><e/>"));
    ASSERT_NE(doc.doc, nullptr);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    struct {
        const char *name;
        const char *value;
        const char *expected;
    } cases[] = {{"t", "  a   b  ", "a b"}, {"t", "a", "a"}, {"c", "  a   b ", nullptr},
                 {"u", " a ", nullptr}};
    for (const auto &c : cases) {
        // Both entry points, with and without a context, must agree on all rows.
        for (int withCtxt = 0; withCtxt < 2; withCtxt++) {
            RecordingCtxt rc;
            xmlChar *r = withCtxt != 0 ? xmlValidCtxtNormalizeAttributeValue(rc.get(), doc, root,
                                                                              X(c.name), X(c.value))
                                       : xmlValidNormalizeAttributeValue(doc, root, X(c.name),
                                                                         X(c.value));
            // S turns a null result into "<null>", which keeps "no normalisation applies" distinct
            // from an empty string.
            EXPECT_EQ(S(r), c.expected != nullptr ? c.expected : "<null>") << c.value;
            xmlFree(r);
        }
    }
}

// In a standalone document, a value may not depend on a declaration found in the external subset.
// " a  b" has to change to reach "a b", so it clears valid; "a b" needs no change and stays valid.
// The returned string is the same in both cases, and the difference shows in the context.
TEST(ValidateAttributes, StandaloneValueNormalisedByAnExternalDeclaration) {
    DocHolder doc;
    doc->standalone = 1;
    xmlNodePtr root = addRoot(doc, "e");
    xmlAddElementDecl(nullptr, extSubset(doc), X("e"), XML_DECL_ANY, nullptr);
    xmlAddAttributeDecl(nullptr, extSubset(doc), X("e"), X("t"), nullptr, XML_ATTR_NMTOKENS,
                        XML_ATTR_DEFAULT_IMPLIED, nullptr, nullptr);
    struct {
        const char *value;
        int valid;
    } cases[] = {{" a  b", 0}, {"a b", 1}};
    for (const auto &c : cases) {
        RecordingCtxt rc;
        xmlChar *r = xmlValidCtxtNormalizeAttributeValue(rc.get(), doc, root, X("t"), X(c.value));
        EXPECT_EQ(S(r), "a b");
        xmlFree(r);
        EXPECT_EQ(rc.get()->valid, c.valid) << c.value;
        std::vector<std::string> expected;
        if (c.valid == 0)
            expected.push_back("standalone: t on e value had to be normalized based on external "
                               "subset declaration\n");
        EXPECT_EQ(rc.errors, expected) << c.value;
    }
}

// With a already present, the model (a, (b|c)?) leaves room after it for one b or one c, so those
// two names are expected and another a is not.
TEST(ValidateGuidedEditing, NamesThatKeepTheParentValid) {
    DocHolder doc(parse("<!DOCTYPE e [<!ELEMENT e (a, (b|c)?)><!ELEMENT a EMPTY>"
                        "<!ELEMENT b EMPTY><!ELEMENT c EMPTY>]><e><a/></e>"));
    ASSERT_NE(doc.doc, nullptr);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlNodePtr a = root->children;
    const xmlChar *names[8];
    // With neither a previous nor a next node there is no position to work from, and the call
    // reports -1.
    EXPECT_EQ(xmlValidGetValidElements(nullptr, nullptr, names, 8), -1);
    int n = xmlValidGetValidElements(a, nullptr, names, 8);
    // Stops the test on any other count, since the lines below read both entries.
    ASSERT_EQ(n, 2);
    EXPECT_EQ(S(names[0]), "b");
    EXPECT_EQ(S(names[1]), "c");
    EXPECT_EQ(xmlValidGetValidElements(a, nullptr, names, 1), 1);
    // The tree is as before.
    EXPECT_EQ(root->children, a);
    EXPECT_EQ(root->last, a);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(a->prev, nullptr);

    const xmlChar *all[8];
    int len = 0;
    // Potential children come from the content model alone, whatever the tree already holds. That
    // is why a is listed here and was absent above.
    xmlElementPtr decl = xmlGetDtdElementDesc(doc->intSubset, X("e"));
    EXPECT_EQ(xmlValidGetPotentialChildren(decl->content, all, &len, 8), 3);
    EXPECT_EQ(S(all[0]) + S(all[1]) + S(all[2]), "abc");
    // len still holds 3 from the call before, so this one starts with a full array at a limit of
    // 3. It must add nothing and return the same count.
    EXPECT_EQ(xmlValidGetPotentialChildren(decl->content, all, &len, 3), 3);
    EXPECT_EQ(xmlValidGetPotentialChildren(nullptr, all, &len, 8), -1);
}

}  // namespace
