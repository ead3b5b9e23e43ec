// Markup declarations of the internal subset, read into exact callback
// arguments and exact errors. Every table also runs through a reader
// that hands out a few bytes at a time.

#include "dtd_harness.h"

namespace {

using dtdtest::Case;
using dtdtest::Parse;
using dtdtest::runTable;

// Each row gives the document, the callback trace and the errors, and is parsed twice by runTable.
// In ELT the number is the declared kind as the rows show it: 1 for EMPTY, 2 for ANY, 3 for mixed
// content, 4 for element content. The stored model is a binary tree that leans right, so
// (a,b?,(c|d)+,e*) prints as (a,(b?,((c|d)+,e*))).
TEST(DtdDecl, ElementDeclarationsAndContentModels) {
    // Repetition marks are folded while the model is built: (a?)? becomes a?, (a+)? becomes a*,
    // and a choice under * drops the marks of its members. For a choice under + the place of the
    // starred member matters: (a | b | c*)+ turns into (a|(b|c))*, but (a* | b | c)+ keeps both
    // marks. A rejected model gives no ELT at all, and the trace ends at IS.
    runTable({
        {"<!DOCTYPE d [<!ELEMENT d EMPTY>]><d/>", "IS(d,-,-) ELT(d,1,NULL) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!ELEMENT d ANY >]><d/>", "IS(d,-,-) ELT(d,2,NULL) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!ELEMENT d (#PCDATA)>]><d/>",
         "IS(d,-,-) ELT(d,3,#PCDATA) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!ELEMENT d (#PCDATA)*>]><d/>",
         "IS(d,-,-) ELT(d,3,#PCDATA*) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!ELEMENT d ( #PCDATA | a | b )* >]><d/>",
         "IS(d,-,-) ELT(d,3,(#PCDATA|(a|b))*) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!ELEMENT d (#PCDATA|a)>]><d/>", "IS(d,-,-)",
         "52:MixedContentDecl : '|' or ')*' expected|73:expected '>'|1:internal error|"
         "61:DOCTYPE improperly terminated|4:Start tag expected, '<' not found"},
        {"<!DOCTYPE d [<!ELEMENT d (a,b?,(c|d)+,e*)>]><d/>",
         "IS(d,-,-) ELT(d,4,(a,(b?,((c|d)+,e*)))) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!ELEMENT d (a | b* | c?)*>]><d/>",
         "IS(d,-,-) ELT(d,4,(a|(b|c))*) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!ELEMENT d (a | b | c*)+>]><d/>",
         "IS(d,-,-) ELT(d,4,(a|(b|c))*) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!ELEMENT d (a* | b | c)+>]><d/>",
         "IS(d,-,-) ELT(d,4,(a*|(b|c))+) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!ELEMENT d (a?)?>]><d/>", "IS(d,-,-) ELT(d,4,a?) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!ELEMENT d (a+)?>]><d/>", "IS(d,-,-) ELT(d,4,a*) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!ELEMENT p:d (p:a)>]><d/>", "IS(d,-,-) ELT(p:d,4,p:a) XS(d,-,-) SE(d)",
         ""},
        {"<!DOCTYPE d [<!ELEMENT d (a , b | c)>]><d/>", "IS(d,-,-)",
         "66:xmlParseElementChildrenContentDecl : ',' expected|73:expected '>'|1:internal error|"
         "61:DOCTYPE improperly terminated|4:Start tag expected, '<' not found"},
        {"<!DOCTYPE d [<!ELEMENT d (a b)>]><d/>", "IS(d,-,-)",
         "55:ContentDecl : ',' '|' or ')' expected|73:expected '>'|1:internal error|"
         "61:DOCTYPE improperly terminated|4:Start tag expected, '<' not found"},
        {"<!DOCTYPE d [<!ELEMENT d FOO>]><d/>", "IS(d,-,-)",
         "54:xmlParseElementDecl: 'EMPTY', 'ANY' or '(' expected|1:internal error|"
         "61:DOCTYPE improperly terminated|4:Start tag expected, '<' not found"},
        {"<!DOCTYPE d [<!ELEMENT d %p;>]><d/>", "IS(d,-,-)",
         "21:PEReference: forbidden within markup decl in internal subset|"
         "26:PEReference: %p; not found|1:internal error|4:Start tag expected, '<' not found"},
    });
}

// ATT lists element, attribute, type, kind of default and default value. The rows pair the types
// with 1 CDATA, 2 ID, 3 IDREF, 4 IDREFS, 5 ENTITY, 6 ENTITIES, 7 NMTOKEN, 8 NMTOKENS, 9
// enumeration and 10 NOTATION, and the default kinds with 1 plain value, 2 #REQUIRED, 3 #IMPLIED
// and 4 #FIXED. Enumeration tokens follow the value after bars, so y|x|y|z means default y out of
// x, y and z.
TEST(DtdDecl, AttributeListDeclarations) {
    // Only CDATA keeps its spaces: '  a  b  ' reaches both ATT and SE as "a b" for NMTOKENS but
    // unchanged for CDATA. The doubled token x is a validity error (V), so the parse goes on and
    // the list holds x once. After '#FIXED' without a value the trace stops at IS although no
    // start tag error is listed: the callbacks fall silent, not just the declaration.
    runTable({
        {"<!DOCTYPE d [<!ATTLIST d a CDATA #IMPLIED b ID #REQUIRED c NMTOKENS 'x  y'>]><d b='1'/>",
         "IS(d,-,-) ATT(d,a,1,3,-) ATT(d,b,2,2,-) ATT(d,c,8,1,x y) XS(d,-,-) SE(d b=1 c=x y def1)",
         ""},
        {"<!DOCTYPE d [<!ATTLIST d a NMTOKENS '  a  b  ' b CDATA '  a  b  '>]><d/>",
         "IS(d,-,-) ATT(d,a,8,1,a b) ATT(d,b,1,1,  a  b  ) XS(d,-,-) SE(d a=a b b=  a  b   def2)",
         ""},
        {"<!DOCTYPE d [<!ATTLIST d a (x|y| z) 'y' b NOTATION (n|m) #FIXED 'n'>]><d a='z'/>",
         "IS(d,-,-) ATT(d,a,9,1,y|x|y|z) ATT(d,b,10,4,n|n|m) XS(d,-,-) SE(d a=z b=n def1)", ""},
        {"<!DOCTYPE d [<!ATTLIST d a (x|x) #IMPLIED>]><d/>",
         "IS(d,-,-) ATT(d,a,9,3,-|x) XS(d,-,-) SE(d)",
         "V541:standalone: attribute enumeration value token x duplicated"},
        {"<!DOCTYPE d [<!ATTLIST d a IDREFS #IMPLIED b IDREF #IMPLIED c ENTITY #IMPLIED "
         "e ENTITIES #IMPLIED f NMTOKEN #IMPLIED>]><d/>",
         "IS(d,-,-) ATT(d,a,4,3,-) ATT(d,b,3,3,-) ATT(d,c,5,3,-) ATT(d,e,6,3,-) ATT(d,f,7,3,-) "
         "XS(d,-,-) SE(d)",
         ""},
        // The first declaration of an attribute decides its type and default.
        {"<!DOCTYPE d [<!ATTLIST d a CDATA 'one'><!ATTLIST d a NMTOKEN 'two'>]><d/>",
         "IS(d,-,-) ATT(d,a,1,1,one) ATT(d,a,7,1,two) XS(d,-,-) SE(d a=one def1)", ""},
        {"<!DOCTYPE d [<!ATTLIST d a NMTOKEN 'x'>]><d a='  v  '/>",
         "IS(d,-,-) ATT(d,a,7,1,x) XS(d,-,-) SE(d a=v)", ""},
        {"<!DOCTYPE d [<!ATTLIST d a CDATA #FIXED>]><d/>", "IS(d,-,-)",
         "65:Space required after '#FIXED'|39:AttValue: \" or ' expected|"
         "39:Attribute default value declaration error"},
        {"<!DOCTYPE d [<!ATTLIST d a BAD #IMPLIED>]><d/>", "IS(d,-,-)",
         "50:'(' required to start ATTLIST enumeration|1:internal error|"
         "61:DOCTYPE improperly terminated|4:Start tag expected, '<' not found"},
    });
}

// The defN at the end of SE counts the defaulted attributes, which sit last in the list. A
// defaulted xmlns:p is reported among the namespaces and not counted, so the p:d row ends in def1
// for p:a alone. An explicit xmlns='urn:x' wins over the declared urn:d, and a default declared
// for e leaves d untouched.
TEST(DtdDecl, DefaultedAttributesReachStartTags) {
    runTable({
        // Explicit attributes come first; defaults follow and are counted.
        {"<!DOCTYPE d [<!ATTLIST d a CDATA 'A' b CDATA 'B'>]><d b='x' c='y'/>",
         "IS(d,-,-) ATT(d,a,1,1,A) ATT(d,b,1,1,B) XS(d,-,-) SE(d b=x c=y a=A def1)", ""},
        // Namespace declarations defaulted by the DTD bind prefixes.
        {"<!DOCTYPE p:d [<!ATTLIST p:d xmlns:p CDATA 'urn:p' p:a CDATA 'v'>]><p:d/>",
         "IS(p:d,-,-) ATT(p:d,xmlns:p,1,1,urn:p) ATT(p:d,p:a,1,1,v) XS(p:d,-,-) "
         "SE(d,p,urn:p ns:p=urn:p p:a{urn:p}=v def1)",
         ""},
        {"<!DOCTYPE d [<!ATTLIST d xmlns CDATA 'urn:d'>]><d xmlns='urn:x'/>",
         "IS(d,-,-) ATT(d,xmlns,1,1,urn:d) XS(d,-,-) SE(d ns:-=urn:x)", ""},
        {"<!DOCTYPE d [<!ATTLIST e a CDATA 'A'>]><d><e/></d>",
         "IS(d,-,-) ATT(e,a,1,1,A) XS(d,-,-) SE(d) SE(e a=A def1)", ""},
    });
    // The old interface gets no defaults from the parser.
    runTable({{"<!DOCTYPE d [<!ATTLIST d a CDATA 'A'>]><d/>",
               "IS(d,-,-) ATT(d,a,1,1,A) XS(d,-,-) S1(d)", ""}},
             0, false);
}

// ENT lists name, type, public id, system id and value. The types seen here are 1 internal
// general, 2 external general, 4 internal parameter and 5 external parameter. An entity with NDATA
// comes through UNP instead, with its notation as the last field.
TEST(DtdDecl, EntityAndNotationDeclarations) {
    // Character references in a value are decoded at the declaration while general references
    // stay, so 'v&#65;&amp;' is reported as vA&amp;. Where an error falls decides whether ENT
    // appears: a fragment in the system id stops it, but a missing '>' is noticed only after the
    // callback, so that row still shows ENT(e,1,-,-,v). The colon error does not stop the parse,
    // and XS and SE follow.
    runTable({
        {"<!DOCTYPE d [<!ENTITY e 'v&#65;&amp;'>]><d/>",
         "IS(d,-,-) ENT(e,1,-,-,vA&amp;) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!ENTITY e SYSTEM 'e.xml'>]><d/>",
         "IS(d,-,-) ENT(e,2,-,e.xml,-) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!ENTITY e PUBLIC '-//x' \"e.xml\">]><d/>",
         "IS(d,-,-) ENT(e,2,-//x,e.xml,-) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!NOTATION n PUBLIC 'pub'><!ENTITY e SYSTEM 'e.bin' NDATA n>]><d/>",
         "IS(d,-,-) NOT(n,pub,-) UNP(e,-,e.bin,n) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!NOTATION n SYSTEM 'n.exe'>]><d/>",
         "IS(d,-,-) NOT(n,-,n.exe) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!NOTATION n PUBLIC 'p'   \n 's' >]><d/>",
         "IS(d,-,-) NOT(n,p,s) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!ENTITY % p 'x'><!ENTITY % q SYSTEM 'q.ent'>]><d/>",
         "IS(d,-,-) ENT(p,4,-,-,x) ENT(q,5,-,q.ent,-) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d SYSTEM 'd.dtd'><d/>", "IS(d,-,d.dtd) XS(d,-,d.dtd) SE(d)", ""},
        {"<!DOCTYPE d PUBLIC 'p' 's'><d/>", "IS(d,p,s) XS(d,p,s) SE(d)", ""},
        {"<!DOCTYPE d [<!ENTITY e SYSTEM 'e.xml#f'>]><d/>", "IS(d,-,-)",
         "92:Fragment not allowed"},
        {"<!DOCTYPE d [<!ENTITY a:b 'v'>]><d/>",
         "IS(d,-,-) ENT(a:b,1,-,-,v) XS(d,-,-) SE(d)",
         "205:colon are forbidden from entities names 'a:b'"},
        {"<!DOCTYPE d [<!ENTITY e 'a%p;b'>]><d/>", "IS(d,-,-)",
         "88:PEReferences forbidden in internal subset|26:PEReference: %p; not found"},
        {"<!DOCTYPE d [<!ENTITY e 'a&b'>]><d/>", "IS(d,-,-)",
         "87:EntityValue: '&' forbidden except for entities references"},
        {"<!DOCTYPE d [<!ENTITY e>]><d/>", "IS(d,-,-)",
         "65:Space required after the entity name|84:Entity value required"},
        {"<!DOCTYPE d [<!ENTITY e 'v' x>]><d/>", "IS(d,-,-) ENT(e,1,-,-,v)",
         "37:xmlParseEntityDecl: entity e not terminated|1:internal error|"
         "61:DOCTYPE improperly terminated|4:Start tag expected, '<' not found"},
        {"<!DOCTYPE d [<!NOTATION n>]><d/>", "IS(d,-,-)",
         "65:Space required after the NOTATION name'|1:internal error|"
         "4:Start tag expected, '<' not found"},
    });
}

TEST(DtdDecl, EntityLiteralIsKeptWithTheDecodedValue) {
    // The value is decoded exactly once: &#38; becomes &, which leaves a&#38;b&f;. The new &#38;
    // must not be decoded again, or a bare & would end up in the stored text. The entity f is
    // declared after e, so &f; has to survive as a reference.
    Parse p("<!DOCTYPE d [<!ENTITY e 'a&#38;#38;b&f;'><!ENTITY f 'x'>]><d/>");
    EXPECT_EQ(p.errors(), "");
    // The recorder's document holds the entity because onEntityDecl adds each one there. It also
    // owns it, so e is valid only while p lives and is not freed here.
    xmlEntityPtr e = xmlGetDocEntity(p.r.doc, dtdtest::x("e"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(dtdtest::s(e->content), "a&#38;b&f;");
    EXPECT_EQ(dtdtest::s(e->literalValue), "a&#38;#38;b&f;");
}

// IS comes before the bracketed declarations and XS after them, even when there is no external
// identifier.
TEST(DtdDecl, DoctypeForms) {
    // The comment and the processing instruction leave no trace because fillTable installs no
    // handler for them. Input that ends inside the subset still keeps the ELT already reported,
    // while a missing name gives no callback at all.
    runTable({
        {"<!DOCTYPE d><d/>", "IS(d,-,-) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [ ] ><d/>", "IS(d,-,-) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d [<!-- c --><?pi x?>]><d/>", "IS(d,-,-) XS(d,-,-) SE(d)", ""},
        {"<!DOCTYPE d x><d/>", "IS(d,-,-)",
         "61:DOCTYPE improperly terminated|4:Start tag expected, '<' not found"},
        {"<!DOCTYPE d [<!ELEMENT d EMPTY>", "IS(d,-,-) ELT(d,1,NULL)",
         "61:DOCTYPE improperly terminated|4:Start tag expected, '<' not found"},
        {"<!DOCTYPE [<!ELEMENT d EMPTY>]><d/>", "",
         "68:xmlParseDocTypeDecl : no DOCTYPE name !"},
    });
}

}  // namespace
