// Push validation against tree validation, validation while parsing
// against validation afterwards, documents too deep or wide for a
// recursive walk, and allocation failures during validation.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <orvex/entities.h>
#include <orvex/parser.h>

#include "support/alloc_fail.h"
#include "valid_test_util.h"

namespace {

using namespace validtest;

// Sends documents through the validator by different routes and requires the routes to agree. A
// helper walks a finished tree and turns it into push-element, text and pop-element calls, and its
// result is compared with validation of the same tree; another test compares validation during
// parsing with validation afterwards. The push calls keep a stack of open elements in the context,
// so pushes and pops must pair up, and several tests check that the depth returns to 0. The last
// tests run the same two routes on very large trees and under failing allocations.
xmlDocPtr parse(const std::string &text) {
    return xmlReadMemory(text.data(), static_cast<int>(text.size()), "doc.xml", nullptr, 0);
}

// The qualified name of n in buf.
const xmlChar *qnameOf(xmlNodePtr n, char (&buf)[128]) {
    // The prefix has to be included because a DTD declares names in their written form, such as
    // p:c in the sweep document. The result with its terminator must fit in 128 bytes, since
    // snprintf cuts off the rest.
    if (n->ns != nullptr && n->ns->prefix != nullptr)
        std::snprintf(buf, sizeof buf, "%s:%s", S(n->ns->prefix).c_str(), S(n->name).c_str());
    else
        std::snprintf(buf, sizeof buf, "%s", reinterpret_cast<const char *>(n->name));
    // The result points into the caller's buffer, so it holds until the next call with the same
    // buffer.
    return X(buf);
}

// Declared ahead because pushNode and pushList call each other when an entity reference is met.
int pushList(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlNodePtr first);

// One node and its subtree, without recursion over the tree (entity
// contents are walked by a nested call).
int pushNode(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlNodePtr top) {
    // The results are joined with &= and not with &&, so a failure sticks while the calls after it
    // are still made. Skipping them would leave pushes without their pops.
    int ret = 1;
    char buf[128];
    xmlNodePtr cur = top;
    while (cur != nullptr) {
        bool down = false;
        if (cur->type == XML_ELEMENT_NODE) {
            ret &= xmlValidatePushElement(ctxt, doc, cur, qnameOf(cur, buf));
            down = cur->children != nullptr;
            // A childless element is closed at once. The climb further down pops parents it
            // returns to, and it would never come back to this one.
            if (!down) ret &= xmlValidatePopElement(ctxt, doc, cur, qnameOf(cur, buf));
        } else if (cur->type == XML_TEXT_NODE || cur->type == XML_CDATA_SECTION_NODE) {
            // The push interface takes text with an explicit byte count, so the terminated node
            // content is measured first.
            ret &= xmlValidatePushCData(
                ctxt, cur->content,
                static_cast<int>(std::strlen(reinterpret_cast<const char *>(cur->content))));
        } else if (cur->type == XML_ENTITY_REF_NODE) {
            // The replacement nodes are taken from the entity declaration. down stays false, so
            // the walk then goes on with the sibling of the reference. An entity that cannot be
            // found contributes nothing.
            xmlEntityPtr ent = xmlGetDocEntity(doc, cur->name);
            if (ent != nullptr) ret &= pushList(ctxt, doc, ent->children);
        }
        if (down) {
            cur = cur->children;
            continue;
        }
        // Leave finished elements until one has a next sibling.
        while (cur != top && cur->next == nullptr) {
            // Returning to a parent is the moment its last child is done, so this is where it is
            // popped. For <e><a/><b/></e> the calls are push e, push a, pop a, push b, pop b, and
            // then the climb to e pops it and ends at top.
            cur = cur->parent;
            ret &= xmlValidatePopElement(ctxt, doc, cur, qnameOf(cur, buf));
        }
        // Stops at top without looking at its siblings. pushList visits those itself, and
        // following them here would feed them twice.
        cur = cur == top ? nullptr : cur->next;
    }
    return ret;
}

int pushList(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlNodePtr first) {
    int ret = 1;
    for (xmlNodePtr n = first; n != nullptr; n = n->next) ret &= pushNode(ctxt, doc, n);
    return ret;
}

// Feeds the tree to the push validator as a reader would: element starts,
// text and CDATA, element ends; entity references are entered.
int pushValidate(xmlValidCtxtPtr ctxt, xmlDocPtr doc) {
    return pushNode(ctxt, doc, xmlDocGetRootElement(doc));
}

// No verdicts are stored, because the tests using these documents compare one route with another;
// a new row needs nothing but its text. In (a*,b)* the content a b b is valid: the first round
// takes a and b, the second takes no a and one b.
const char *const kContentDocs[] = {
    "<!DOCTYPE e [<!ELEMENT e (a,b)><!ELEMENT a EMPTY><!ELEMENT b EMPTY>]><e><a/><b/></e>",
    "<!DOCTYPE e [<!ELEMENT e (a,b)><!ELEMENT a EMPTY><!ELEMENT b EMPTY>]><e><b/><a/></e>",
    "<!DOCTYPE e [<!ELEMENT e (a,b)><!ELEMENT a EMPTY><!ELEMENT b EMPTY>]><e><a/></e>",
    "<!DOCTYPE e [<!ELEMENT e (a,b)><!ELEMENT a EMPTY><!ELEMENT b EMPTY>]>\n<e>\n <a/>\n <b/>\n</e>",
    "<!DOCTYPE e [<!ELEMENT e (a,b)><!ELEMENT a EMPTY><!ELEMENT b EMPTY>]><e><a/>text<b/></e>",
    "<!DOCTYPE e [<!ELEMENT e (a,b)><!ELEMENT a EMPTY><!ELEMENT b EMPTY>"
    "<!ENTITY ab '<a/><b/>'>]><e>&ab;</e>",
    "<!DOCTYPE e [<!ELEMENT e ((a|b)+,c?)><!ELEMENT a EMPTY><!ELEMENT b EMPTY><!ELEMENT c EMPTY>]>"
    "<e><b/><a/><b/><c/></e>",
    "<!DOCTYPE e [<!ELEMENT e ((a|b)+,c?)><!ELEMENT a EMPTY><!ELEMENT b EMPTY><!ELEMENT c EMPTY>]>"
    "<e><c/></e>",
    "<!DOCTYPE e [<!ELEMENT e (a*,b)*><!ELEMENT a EMPTY><!ELEMENT b EMPTY>]><e><a/><b/><b/></e>",
    "<!DOCTYPE e [<!ELEMENT e EMPTY>]><e>x</e>",
    "<!DOCTYPE e [<!ELEMENT e EMPTY><!ELEMENT a EMPTY>]><e><a/></e>",
    "<!DOCTYPE e [<!ELEMENT e (#PCDATA)><!ELEMENT a EMPTY>]><e>t<a/></e>",
    "<!DOCTYPE e [<!ELEMENT e (#PCDATA|a)*><!ELEMENT a EMPTY><!ELEMENT b EMPTY>]><e>t<a/>u<b/></e>",
    "<!DOCTYPE e [<!ELEMENT e (#PCDATA|a)*><!ELEMENT a EMPTY>]><e>t<a/>u<a/></e>",
    "<!DOCTYPE e [<!ELEMENT e ANY><!ELEMENT a (b)><!ELEMENT b EMPTY>]><e>t<a><b/></a></e>",
    "<!DOCTYPE e [<!ELEMENT e ANY><!ELEMENT a (b)><!ELEMENT b EMPTY>]><e>t<a><b/><b/></a></e>",
};

TEST(ValidatePush, SameVerdictsAsTreeValidation) {
    for (const char *text : kContentDocs) {
        DocHolder doc(parse(text));
        ASSERT_NE(doc.doc, nullptr) << text;
        // Separate contexts keep the errors and state of one route out of the other.
        RecordingCtxt tree, push;
        int treeVerdict = xmlValidateDocument(tree.get(), doc);
        int pushVerdict = pushValidate(push.get(), doc);
        EXPECT_EQ(pushVerdict, treeVerdict) << text;
        // Must hold for invalid documents too: a rejected child or text may not unbalance the
        // stack.
        EXPECT_EQ(push.get()->stateDepth, 0);
        // Compares whether anything was reported, not what. The routes word the same fault
        // differently: the tree check prints the expected and found lists, the push check names
        // the misplaced child.
        EXPECT_EQ(push.errors.empty(), tree.errors.empty()) << text;
        // The array that held the open elements is still allocated after the last pop, so the test
        // releases it.
        xmlFree(push.get()->stateStack);
    }
}

// Replays hand-written event lists, so the content judged is the order of calls. In the tree e has
// no children, and a, b and x are never linked into it.
TEST(ValidatePush, Messages) {
    DocHolder doc(parse("<!DOCTYPE e [<!ELEMENT e (a,b)><!ELEMENT a EMPTY><!ELEMENT b EMPTY>"
                        "<!ELEMENT x EMPTY>]><e/>"));
    ASSERT_NE(doc.doc, nullptr);
    xmlNodePtr e = xmlDocGetRootElement(doc);
    xmlNodePtr a = xmlNewDocNode(doc, nullptr, X("a"), nullptr);
    xmlNodePtr b = xmlNewDocNode(doc, nullptr, X("b"), nullptr);
    xmlNodePtr x = xmlNewDocNode(doc, nullptr, X("x"), nullptr);
    // For pushes and pops, text is the qualified name of node. For text events node is null and
    // text is the character data.
    struct Event {
        char kind;  // '<' push, '>' pop, 't' text
        xmlNodePtr node;
        const char *text;
    };
    // In the misplaced-child case b comes where a is expected, and popping e must not add a second
    // complaint about missing children. In the text case " \n" passes between elements while "t"
    // is reported, and the b after it is still accepted.
    struct {
        const char *what;
        std::vector<Event> events;
        int result;
        std::vector<std::string> errors;
    } cases[] = {
        {"child of an EMPTY element", {{'<', x, "x"}, {'<', a, "a"}, {'>', a, "a"}, {'>', x, "x"}}, 0,
         {"Element x was declared EMPTY this one has content\n"}},
        {"text in an EMPTY element", {{'<', x, "x"}, {'t', nullptr, "t"}, {'>', x, "x"}}, 0,
         {"Element x was declared EMPTY this one has content\n"}},
        {"too few children", {{'<', e, "e"}, {'<', a, "a"}, {'>', a, "a"}, {'>', e, "e"}}, 0,
         {"Element e content does not follow the DTD, Expecting more child\n"}},
        {"misplaced child is reported once",
         {{'<', e, "e"}, {'<', b, "b"}, {'>', b, "b"}, {'>', e, "e"}},
         0,
         {"Element e content does not follow the DTD, Misplaced b\n"}},
        {"text in element content",
         {{'<', e, "e"}, {'t', nullptr, " \n"}, {'<', a, "a"}, {'>', a, "a"}, {'t', nullptr, "t"},
          {'<', b, "b"}, {'>', b, "b"}, {'>', e, "e"}},
         0,
         {"Element e content does not follow the DTD, Text not allowed\n"}},
        {"valid stream",
         {{'<', e, "e"}, {'<', a, "a"}, {'>', a, "a"}, {'<', b, "b"}, {'>', b, "b"}, {'>', e, "e"}},
         1,
         {}},
    };
    for (const auto &c : cases) {
        RecordingCtxt rc;
        int ret = 1;
        for (const Event &ev : c.events) {
            if (ev.kind == '<')
                ret &= xmlValidatePushElement(rc.get(), doc, ev.node, X(ev.text));
            else if (ev.kind == '>')
                ret &= xmlValidatePopElement(rc.get(), doc, ev.node, X(ev.text));
            else
                ret &= xmlValidatePushCData(rc.get(), X(ev.text),
                                            static_cast<int>(std::strlen(ev.text)));
        }
        EXPECT_EQ(ret, c.result) << c.what;
        EXPECT_EQ(rc.errors, c.errors) << c.what;
        EXPECT_EQ(rc.get()->stateDepth, 0) << c.what;
        EXPECT_EQ(rc.get()->stateTop, nullptr) << c.what;
        xmlFree(rc.get()->stateStack);
    }
    // A context freed with open elements releases their execution state.
    xmlValidCtxtPtr open = xmlNewValidCtxt();
    // Both pushes succeed although e will lack its b: missing children are found when the parent
    // is popped, and here that never happens.
    EXPECT_EQ(xmlValidatePushElement(open, doc, e, X("e")), 1);
    EXPECT_EQ(xmlValidatePushElement(open, doc, a, X("a")), 1);
    EXPECT_EQ(open->stateDepth, 2);
    xmlFreeValidCtxt(open);
    EXPECT_EQ(xmlValidatePushElement(nullptr, doc, a, X("a")), 0);
    EXPECT_EQ(xmlValidatePopElement(nullptr, doc, a, X("a")), 0);
    // These nodes were never linked into the tree, so freeing the document would not reach them.
    xmlFreeNode(a);
    xmlFreeNode(b);
    xmlFreeNode(x);
}

TEST(ValidatePush, StreamingIdrefNamesAttributeAndLine) {
    DocHolder doc(parse("<!DOCTYPE e [<!ELEMENT e ANY><!ATTLIST e r IDREF #IMPLIED>]>\n\n<e r='z'/>"));
    ASSERT_NE(doc.doc, nullptr);
    xmlNodePtr e = xmlDocGetRootElement(doc);
    RecordingCtxt rc;
    xmlValidatePushElement(rc.get(), doc, e, X("e"));
    // An unknown ID still gives 1 here, because the ID could be defined further on. The reference
    // is recorded and judged by the final check.
    EXPECT_EQ(xmlValidateOneAttribute(rc.get(), doc, e, e->properties, X("z")), 1);
    xmlValidatePopElement(rc.get(), doc, e, X("e"));
    ErrorLog log;
    xmlValidCtxtPtr final = xmlNewValidCtxt();
    // This runs with a different context from the one that saw the attribute, yet finds the
    // reference: the records belong to the document.
    EXPECT_EQ(xmlValidateDocumentFinal(final, doc), 0);
    xmlFreeValidCtxt(final);
    xmlFree(rc.get()->stateStack);
    // The parse recorded the attribute node too; the streaming record
    // comes after it.
    ASSERT_FALSE(log.all().empty());
    EXPECT_EQ(log.all().back().message, "attribute r line 3 references an unknown ID \"z\"\n");
    EXPECT_EQ(log.all().back().extra1, "r");
    EXPECT_EQ(log.all().back().extra2, "z");
    EXPECT_EQ(log.all().back().extraInt, 3);
}

TEST(ValidateWhileParsing, SameVerdictsAsValidatingAfterwards) {
    const char *const extra[] = {
        "<!DOCTYPE e [<!ELEMENT e ANY><!ATTLIST e r CDATA #REQUIRED>]><e/>",
        "<!DOCTYPE e [<!ELEMENT e ANY><!ATTLIST e f CDATA #FIXED 'x'>]><e f='y'/>",
        "<!DOCTYPE e [<!ELEMENT e (k)*><!ELEMENT k EMPTY><!ATTLIST k id ID #IMPLIED r IDREF "
        "#IMPLIED>]><e><k r='b'/><k id='b'/></e>",
        "<!DOCTYPE e [<!ELEMENT e (k)*><!ELEMENT k EMPTY><!ATTLIST k r IDREF #IMPLIED>]>"
        "<e><k r='b'/></e>",
        "<!DOCTYPE e [<!ELEMENT e ANY>]><e><z/></e>",
    };
    std::vector<const char *> docs(std::begin(kContentDocs), std::end(kContentDocs));
    docs.insert(docs.end(), std::begin(extra), std::end(extra));
    for (const char *text : docs) {
        // Catches the messages of both validations, which are expected for the invalid rows.
        ErrorLog quiet;
        xmlParserCtxtPtr pctxt = xmlNewParserCtxt();
        ASSERT_NE(pctxt, nullptr);
        xmlDocPtr doc = xmlCtxtReadMemory(pctxt, text, static_cast<int>(std::strlen(text)),
                                          "doc.xml", nullptr, XML_PARSE_DTDVALID);
        ASSERT_NE(doc, nullptr) << text;
        // Read before the parser context is freed. The document outlives that context and is freed
        // separately.
        int whileParsing = pctxt->isValid;
        xmlFreeParserCtxt(pctxt);
        xmlValidCtxtPtr vctxt = xmlNewValidCtxt();
        int afterwards = xmlValidateDocument(vctxt, doc);
        xmlFreeValidCtxt(vctxt);
        // Both sides are reduced to true or false, so the two flags need to agree in meaning and
        // not in number.
        EXPECT_EQ(whileParsing != 0, afterwards != 0) << text;
        xmlFreeDoc(doc);
    }
}

TEST(ValidateLargeDocuments, WideAndDeepTreesOnASmallStack) {
    DocHolder wide(parse("<!DOCTYPE r [<!ELEMENT r (c*)><!ELEMENT c EMPTY>]><r/>"));
    DocHolder deep(parse("<!DOCTYPE e [<!ELEMENT e (e?)>]><e/>"));
    ASSERT_NE(wide.doc, nullptr);
    ASSERT_NE(deep.doc, nullptr);
    xmlNodePtr r = xmlDocGetRootElement(wide);
    for (int i = 0; i < 100000; i++) xmlNewChild(r, nullptr, X("c"), nullptr);
    xmlNodePtr cur = xmlDocGetRootElement(deep);
    // cur moves down with each new child and ends at the deepest of 10001 nested elements, where
    // the last part of the test adds more.
    for (int i = 0; i < 10000; i++) cur = xmlNewChild(cur, nullptr, X("e"), nullptr);
    // Starting from -1 makes a validation that never ran fail its expectation.
    int results[4] = {-1, -1, -1, -1};
    onSmallStack([&] {
        xmlValidCtxtPtr ctxt = xmlNewValidCtxt();
        // One context serves all four runs, so a run may not leave state behind that disturbs the
        // next.
        results[0] = xmlValidateDocument(ctxt, wide);
        results[1] = xmlValidateDocument(ctxt, deep);
        results[2] = pushValidate(ctxt, wide);
        results[3] = pushValidate(ctxt, deep);
        xmlFreeValidCtxt(ctxt);
    });
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(results[2], 1);
    EXPECT_EQ(results[3], 1);
    // A second child at the bottom is found.
    xmlNewChild(cur, nullptr, X("e"), nullptr);
    // The model (e?) allows one child, so this second one makes the deepest original element
    // invalid. The verdict of 0 shows that the walk really reaches the bottom.
    xmlNewChild(cur, nullptr, X("e"), nullptr);
    ErrorLog quiet;
    xmlValidCtxtPtr ctxt = xmlNewValidCtxt();
    EXPECT_EQ(xmlValidateDocument(ctxt, deep), 0);
    xmlFreeValidCtxt(ctxt);
}

// Invalid on purpose in several places: f='w' breaks the fixed 'v', i2 is defined nowhere and zz
// has no declaration. The sweep thereby covers reporting as well as the checks that succeed, along
// with a prefixed name, an entity and a mixed model.
const char kSweepDoc[] =
    "<!DOCTYPE r [<!ELEMENT r (a|b|p:c)*><!ELEMENT a (#PCDATA|b)*><!ELEMENT b EMPTY>"
    "<!ELEMENT p:c (a,b?)><!ATTLIST a id ID #IMPLIED><!ATTLIST b rs IDREFS #IMPLIED "
    "t NMTOKENS 'x y' f CDATA #FIXED 'v'><!ATTLIST r xmlns:p CDATA #FIXED 'urn:p'>"
    "<!ENTITY ent '<b/>'>]>"
    "<r xmlns:p='urn:p'><a id='i1'>t<b/></a><b rs='i1 i2' f='w'/><p:c><a/></p:c><a>&ent;</a><zz/></r>";

void ignoreErrors(void *, xmlErrorPtr) {}

TEST(ValidateAllocationFailures, WholeDocumentAndPush) {
    // The handler stays installed beyond this call, so it is reset after the sweep to keep later
    // tests from losing their errors.
    xmlSetStructuredErrorFunc(nullptr, ignoreErrors);
    int attempts = orvex::test::SweepAllocationFailures(
        [] {
            xmlDocPtr doc;
            {
                // Parsing is kept out of the sweep: failures are meant to hit the validator, and a
                // document must exist for it. The pause ends with this block.
                orvex::test::PauseAllocFailures pause;
                doc = parse(kSweepDoc);
            }
            xmlValidCtxtPtr ctxt = xmlNewValidCtxt();
            // Stays 0 if the context itself could not be allocated, which the check on the result
            // accepts.
            int r = 0;
            if (ctxt != nullptr) {
                r = xmlValidateDocument(ctxt, doc);
                // Packs both verdicts into one number, the tree result counting 1 and the push
                // result 2. A valid tree result with an invalid push result gives 1, the reverse
                // gives 2, and the accepted range is 0 to 3.
                r += 2 * pushValidate(ctxt, doc);
                while (ctxt->stateDepth > 0) xmlValidatePopElement(ctxt, doc, nullptr, nullptr);
                xmlFreeValidCtxt(ctxt);
            }
            {
                orvex::test::PauseAllocFailures pause;
                xmlFreeDoc(doc);
            }
            return r;
        },
        [](int r) { return r >= 0 && r <= 3; }, [](int) {});
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    // Validation of this document allocates (models, tables, stacks): the
    // sweep went through all of it.
    EXPECT_GT(attempts, 20);
}

}  // namespace
