// The handler-table fillers, and the tree builder's callbacks called
// directly on a context: declarations, text coalescing limits and
// ownership, namespace fallbacks and the older callback names.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <orvex/SAX.h>
#include <orvex/SAX2.h>
#include <orvex/dict.h>
#include <orvex/entities.h>
#include <orvex/globals.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/valid.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "support/capture_errors.h"

namespace {

// Reinterprets the pointer and copies nothing, so the result lives only as long as the string
// behind it. Literals are fine; a std::string must outlive the use.
const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
// Null becomes an empty string, so a missing value fails a comparison instead of crashing the
// test. The price is that null and "" look the same, so tests that care about null compare the
// pointer itself.
std::string S(const xmlChar *s) { return s == nullptr ? "" : reinterpret_cast<const char *>(s); }

// Collects structured errors while it is in scope, each as "code:message". Tests create it after
// their setup so the list starts with the call under test. The destructor installs null instead of
// the previous handler, so an inner instance would leave an outer one deaf.
struct Errors {
    std::vector<std::string> list;
    static void record(void *data, xmlErrorPtr e) {
        std::string m = e->message != nullptr ? e->message : "";
        // One trailing newline is dropped so expectations can be written without it: code 201 with
        // "text\n" is stored as "201:text".
        if (!m.empty() && m.back() == '\n') m.pop_back();
        static_cast<Errors *>(data)->list.push_back(std::to_string(e->code) + ":" + m);
    }
    Errors() { xmlSetStructuredErrorFunc(this, record); }
    ~Errors() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
};

// --- tables ------------------------------------------------------------------

TEST(Sax2Tables, VersionsFillTheExpectedSlots) {
    xmlSAXHandler h;
    std::memset(&h, 0, sizeof(h));
    EXPECT_EQ(xmlSAXVersion(nullptr, 2), -1);
    // Set before the fill to prove that filling the handler slots leaves the caller's own pointer
    // in place, which is checked after the version 2 call.
    h.appData = &h;
    // An unknown version must be refused before anything is written; the zeroed fields checked
    // next show that the table was not half filled.
    EXPECT_EQ(xmlSAXVersion(&h, 3), -1);
    EXPECT_EQ(h.initialized, 0u);
    EXPECT_EQ(h.characters, nullptr);

    ASSERT_EQ(xmlSAXVersion(&h, 2), 0);
    EXPECT_EQ(h.initialized, XML_SAX2_MAGIC);
    EXPECT_EQ(h.startElementNs, xmlSAX2StartElementNs);
    EXPECT_EQ(h.endElementNs, xmlSAX2EndElementNs);
    EXPECT_EQ(h.startElement, nullptr);
    EXPECT_EQ(h.endElement, nullptr);
    EXPECT_EQ(h.ignorableWhitespace, xmlSAX2Characters);
    EXPECT_EQ(h.comment, xmlSAX2Comment);
    EXPECT_EQ(h.externalSubset, xmlSAX2ExternalSubset);
    EXPECT_EQ(h.warning, xmlParserWarning);
    EXPECT_EQ(h.fatalError, xmlParserError);
    EXPECT_EQ(h.appData, &h);

    // Cleared again because the version 2 pointers are still in the table and would spoil the null
    // check on startElementNs below.
    std::memset(&h, 0, sizeof(h));
    ASSERT_EQ(xmlSAXVersion(&h, 1), 0);
    EXPECT_EQ(h.initialized, 1u);
    EXPECT_EQ(h.startElement, xmlSAX2StartElement);
    EXPECT_EQ(h.endElement, xmlSAX2EndElement);
    EXPECT_EQ(h.startElementNs, nullptr);
    EXPECT_EQ(h.getParameterEntity, xmlSAX2GetParameterEntity);
}

TEST(Sax2Tables, DefaultVersionAndInitialisers) {
    EXPECT_EQ(xmlSAXDefaultVersion(0), -1);
    // A successful call returns the previous default, here 2, while the refused 0 above gives -1
    // and changes nothing. The default is process-wide, so it has to be put back before the test
    // ends.
    EXPECT_EQ(xmlSAXDefaultVersion(1), 2);
    xmlSAXHandler h;
    std::memset(&h, 0, sizeof(h));
    // The second argument controls the warning slot: with 0 it stays null. The layout follows the
    // default version set just above, hence the version 1 startElement.
    xmlSAX2InitDefaultSAXHandler(&h, 0);
    EXPECT_EQ(h.initialized, 1u);
    EXPECT_EQ(h.startElement, xmlSAX2StartElement);
    EXPECT_EQ(h.warning, nullptr);
    // Returns the 1 set earlier and restores 2 for the tests that follow.
    EXPECT_EQ(xmlSAXDefaultVersion(2), 1);
    // An initialised table is left alone.
    xmlSAX2InitDefaultSAXHandler(&h, 1);
    // The default is 2 again by now, so a refill would have set this slot. It stays null because
    // the initialized field was already nonzero.
    EXPECT_EQ(h.startElementNs, nullptr);

    std::memset(&h, 0, sizeof(h));
    xmlSAX2InitHtmlDefaultSAXHandler(&h);
    EXPECT_EQ(h.initialized, 1u);
    EXPECT_EQ(h.startElement, xmlSAX2StartElement);
    EXPECT_EQ(h.ignorableWhitespace, xmlSAX2IgnorableWhitespace);
    EXPECT_EQ(h.cdataBlock, xmlSAX2CDataBlock);
    // The HTML table has no slots filled for entity declarations, references or an external
    // subset, whereas the DocBook table below fills the first two and leaves out CDATA and
    // processing instructions.
    EXPECT_EQ(h.entityDecl, nullptr);
    EXPECT_EQ(h.reference, nullptr);
    EXPECT_EQ(h.externalSubset, nullptr);
    EXPECT_EQ(h.startElementNs, nullptr);

    std::memset(&h, 0, sizeof(h));
    xmlSAX2InitDocbDefaultSAXHandler(&h);
    EXPECT_EQ(h.entityDecl, xmlSAX2EntityDecl);
    EXPECT_EQ(h.reference, xmlSAX2Reference);
    EXPECT_EQ(h.cdataBlock, nullptr);
    EXPECT_EQ(h.processingInstruction, nullptr);

    // The thread's 28-slot table is a version-1 table.
    xmlDefaultSAXHandlerInit();
    EXPECT_EQ(xmlDefaultSAXHandler.initialized, 1u);
    EXPECT_EQ(xmlDefaultSAXHandler.startElement, xmlSAX2StartElement);
    EXPECT_EQ(xmlDefaultSAXHandler.comment, xmlSAX2Comment);
}

TEST(Sax2Tables, ContextTableAndBlankHandler) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    ASSERT_NE(ctxt, nullptr);
    EXPECT_EQ(ctxt->saxHandler->initialized, XML_SAX2_MAGIC);
    EXPECT_EQ(ctxt->saxHandler->startElementNs, xmlSAX2StartElementNs);
    EXPECT_EQ(ctxt->saxHandler->ignorableWhitespace, xmlSAX2Characters);
    xmlFreeParserCtxt(ctxt);
    // The setting is global and is picked up when a context is created, so it must change before
    // the next xmlNewParserCtxt. The old value is restored at the end; the check in between is an
    // EXPECT, which lets the test run on to that restore.
    int old = xmlKeepBlanksDefault(0);
    ctxt = xmlNewParserCtxt();
    EXPECT_EQ(ctxt->saxHandler->ignorableWhitespace, xmlSAX2IgnorableWhitespace);
    xmlFreeParserCtxt(ctxt);
    xmlKeepBlanksDefault(old);
}

// --- callbacks on a context -------------------------------------------------

// A context with a started document and an open element, for calling the
// callbacks directly.
struct Builder {
    // Declared before text, and both are ready when the constructor body runs. Keeping the input
    // in a member keeps its bytes alive as long as the context may point at them.
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    std::string text;
    explicit Builder(int options = 0, const char *input = "<a>") : text(input) {
        ctxt->useDictNames = 1;
        ctxt->options = options;
        inputPush(ctxt, xmlNewStringInputStream(ctxt, X(text.c_str())));
        // Creates ctxt->document, which the tests and the destructor read without a further check.
        xmlSAX2StartDocument(ctxt);
    }
    ~Builder() {
        // The document has to go first, because its pointer is read out of the context that the
        // next line frees.
        xmlFreeDoc(ctxt->document);
        xmlFreeParserCtxt(ctxt);
    }
    // Opens an element and returns it as the context's current node, so later callbacks add their
    // content beneath it. Names are interned first because the context is set to use dictionary
    // names; a length of -1 means the whole string.
    xmlNodePtr open(const char *name, const char *prefix = nullptr, const char *uri = nullptr) {
        const xmlChar *n = xmlDictLookup(ctxt->dict, X(name), -1);
        const xmlChar *p = prefix ? xmlDictLookup(ctxt->dict, X(prefix), -1) : nullptr;
        // The zero counts mean no namespace declarations and no attributes are passed, even when a
        // URI is given. A prefixed element therefore has to find its namespace on an ancestor.
        xmlSAX2StartElementNs(ctxt, n, p, uri ? X(uri) : nullptr, 0, nullptr, 0, 0, nullptr);
        return ctxt->currentNode;
    }
};

TEST(Sax2Callbacks, DeclarationsOutsideASubsetAreRefused) {
    struct Case {
        const char *name;
        // The lambdas in the table capture nothing, which is what lets them convert to this plain
        // function pointer.
        void (*call)(xmlParserCtxtPtr);
        const char *error;
    };
    const Case cases[] = {
        {"entity",
         [](xmlParserCtxtPtr c) { xmlSAX2EntityDecl(c, X("e"), 1, nullptr, nullptr, (xmlChar *)"v"); },
         "104:SAX.xmlSAX2EntityDecl(e) called while not in subset"},
        {"unparsed entity",
         [](xmlParserCtxtPtr c) { xmlSAX2UnparsedEntityDecl(c, X("u"), nullptr, X("s"), X("n")); },
         "1:SAX.xmlSAX2UnparsedEntityDecl(u) called while not in subset"},
        {"element",
         [](xmlParserCtxtPtr c) { xmlSAX2ElementDecl(c, X("el"), XML_DECL_EMPTY, nullptr); },
         "1:SAX.xmlSAX2ElementDecl(el) called while not in subset"},
        {"attribute",
         [](xmlParserCtxtPtr c) {
             // The enumeration is built inside the call and the test keeps no pointer to it, so
             // nothing here can free it after the refusal.
             xmlSAX2AttributeDecl(c, X("el"), X("at"), XML_ATTR_ENUMERATION,
                                  XML_ATTR_DEFAULT_NONE, nullptr, xmlCreateEnumeration(X("v")));
         },
         "1:SAX.xmlSAX2AttributeDecl(at) called while not in subset"},
        {"notation", [](xmlParserCtxtPtr c) { xmlSAX2NotationDecl(c, X("n"), nullptr, X("s")); },
         "105:SAX.xmlSAX2NotationDecl(n) called while not in subset"},
        {"notation without identifiers",
         [](xmlParserCtxtPtr c) { xmlSAX2NotationDecl(c, X("n"), nullptr, nullptr); },
         "105:SAX.xmlSAX2NotationDecl(n) externalID or PublicID missing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        b.ctxt->recovery = 1;
        // Gives the document an internal subset, which the last check dereferences, but
        // subsetState is not raised here. The declarations therefore still count as being outside
        // a subset.
        xmlSAX2InternalSubset(b.ctxt, X("a"), nullptr, nullptr);
        Errors errors;
        c.call(b.ctxt);
        // An ASSERT, because the next line indexes the first entry.
        ASSERT_EQ(errors.list.size(), 1u);
        EXPECT_EQ(errors.list[0], c.error);
        EXPECT_EQ(b.ctxt->isValid, 0);
        EXPECT_EQ(b.ctxt->document->intSubset->children, nullptr);
    }
}

TEST(Sax2Callbacks, DeclarationsInsideSubsets) {
    Builder b;
    xmlSAX2InternalSubset(b.ctxt, X("a"), nullptr, nullptr);
    // 1 stands for being inside the internal subset; without it these declarations would be
    // refused as in the previous test.
    b.ctxt->subsetState = 1;
    b.ctxt->pedantic = 1;
    Errors errors;
    xmlSAX2EntityDecl(b.ctxt, X("e"), XML_EXTERNAL_GENERAL_PARSED_ENTITY, nullptr, X("e.xml"),
                      nullptr);
    // Second declaration of the same name. It is reported as 107 and dropped: the lookup below
    // still finds the external entity with "e.xml", not "again".
    xmlSAX2EntityDecl(b.ctxt, X("e"), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr,
                      (xmlChar *)"again");
    xmlSAX2AttributeDecl(b.ctxt, X("el"), X("xml:id"), XML_ATTR_CDATA, XML_ATTR_DEFAULT_IMPLIED,
                         nullptr, nullptr);
    xmlSAX2AttributeDecl(b.ctxt, X("el"), X("p:q"), XML_ATTR_CDATA, XML_ATTR_DEFAULT_NONE,
                         X("d"), nullptr);
    std::vector<std::string> want = {"107:Entity(e) already defined in the internal subset",
                                     "540:xml:id : attribute type should be ID"};
    EXPECT_EQ(errors.list, want);
    // The validity flag stays as it was after the xml:id warning.
    EXPECT_EQ(b.ctxt->isValid, 1);
    xmlEntityPtr e = xmlGetDocEntity(b.ctxt->document, X("e"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->entityType, XML_EXTERNAL_GENERAL_PARSED_ENTITY);
    EXPECT_EQ(S(e->uri), "e.xml");
    // The declared name "p:q" is stored split, so it is looked up as local name "q" with prefix
    // "p".
    xmlAttributePtr q = xmlGetDtdQAttrDesc(b.ctxt->document->intSubset, X("el"), X("q"), X("p"));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(S(q->defaultValue), "d");
    b.ctxt->subsetState = 0;
}

TEST(Sax2Callbacks, StandaloneDocumentNeedingTheExternalSubset) {
    Builder b(0, "<a>");
    xmlDocPtr doc = b.ctxt->document;
    // The entity is placed in the external subset alone, so a document marked standalone should
    // not depend on it.
    xmlNewDtd(doc, X("a"), nullptr, X("x.dtd"));
    xmlAddDtdEntity(doc, X("ext"), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr, X("v"));
    doc->standalone = 1;
    b.ctxt->recovery = 1;
    Errors errors;
    xmlEntityPtr e = xmlSAX2GetEntity(b.ctxt, X("ext"));
    // The error is reported, yet the entity is still returned.
    EXPECT_NE(e, nullptr);
    ASSERT_EQ(errors.list.size(), 1u);
    EXPECT_EQ(errors.list[0],
              "103:Entity(ext) document marked standalone but requires external subset");
    EXPECT_EQ(doc->standalone, 1);
    // Inside the external subset the lookup is allowed.
    b.ctxt->subsetState = 2;
    EXPECT_EQ(xmlSAX2GetEntity(b.ctxt, X("ext")), e);
    EXPECT_EQ(errors.list.size(), 1u);
    b.ctxt->subsetState = 0;
    // Predefined entities first outside a subset.
    EXPECT_EQ(xmlSAX2GetEntity(b.ctxt, X("lt")), xmlGetPredefinedEntity(X("lt")));
}

TEST(Sax2Callbacks, TextLimitAndHugeOption) {
    // Ten pieces of 1,000,000 bytes make exactly 10,000,000, which is still accepted without the
    // huge option. The single "y" afterwards is the byte that crosses the limit.
    std::string piece(1000000, 'x');
    for (int huge : {0, int(XML_PARSE_HUGE)}) {
        Builder b(huge);
        b.open("a");
        orvex::test::CaptureGenericErrors generic;
        for (int i = 0; i < 10; i++)
            xmlSAX2Characters(b.ctxt, X(piece.c_str()), static_cast<int>(piece.size()));
        EXPECT_EQ(b.ctxt->state, XML_PARSER_START);
        xmlSAX2Characters(b.ctxt, X("y"), 1);
        xmlNodePtr t = b.ctxt->currentNode->children;
        ASSERT_NE(t, nullptr);
        // No sibling means that the separate calls were joined into one text node.
        EXPECT_EQ(t->next, nullptr);
        if (huge) {
            EXPECT_EQ(b.ctxt->state, XML_PARSER_START);
            EXPECT_EQ(std::strlen(reinterpret_cast<char *>(t->content)), 10000001u);
        } else {
            EXPECT_NE(generic.text().find("xmlSAX2Characters: huge text node: out of memory"),
                      std::string::npos)
                << generic.text();
            // The refused byte is not added: the text stays at 10,000,000 bytes, and the parser is
            // stopped with SAX disabled. With the huge option the same call succeeds and gives
            // 10,000,001.
            EXPECT_EQ(b.ctxt->state, XML_PARSER_EOF);
            EXPECT_EQ(b.ctxt->saxDisabled, 1);
            EXPECT_EQ(b.ctxt->lastErrorCode, XML_ERR_NO_MEMORY);
            EXPECT_EQ(std::strlen(reinterpret_cast<char *>(t->content)), 10000000u);
        }
    }
}

TEST(Sax2Callbacks, ExtendingSharedTextCopiesItFirst) {
    // "ab" lies in the input before a tag: it is interned. Extending it must
    // leave the dictionary's string alone.
    for (int compact : {0, int(XML_PARSE_COMPACT)}) {
        Builder b(compact, "ab<b>");
        b.open("a");
        // Points into the parser's own input instead of at a literal, so the callback can see the
        // "<" that follows the two characters.
        const xmlChar *ab = b.ctxt->input->cur;
        xmlSAX2Characters(b.ctxt, ab, 2);
        xmlNodePtr t = b.ctxt->currentNode->children;
        ASSERT_NE(t, nullptr);
        const xmlChar *shared = t->content;
        if (compact) {
            // A compact node keeps short text inside itself, in the space of its properties field,
            // so content points at the node's own memory.
            EXPECT_EQ(shared, reinterpret_cast<const xmlChar *>(&t->properties));
        } else {
            EXPECT_EQ(xmlDictOwns(b.ctxt->dict, shared), 1);
        }
        // Many small appends make the text outgrow its first storage: 2 + 50 * 2 = 102 bytes at
        // the end.
        for (int i = 0; i < 50; i++) xmlSAX2Characters(b.ctxt, X("cd"), 2);
        EXPECT_EQ(t->next, nullptr);
        std::string want = "ab";
        for (int i = 0; i < 50; i++) want += "cd";
        EXPECT_EQ(S(t->content), want);
        EXPECT_NE(t->content, shared);
        // Once the text has moved out, the field must be null again; leftover characters there
        // would be taken for an attribute pointer.
        EXPECT_EQ(t->properties, nullptr);
        EXPECT_EQ(S(xmlDictLookup(b.ctxt->dict, X("ab"), 2)), "ab");
    }
}

TEST(Sax2Callbacks, OnlyTheTextBeingBuiltIsExtended) {
    Builder b;
    xmlNodePtr a = b.open("a");
    xmlSAX2Characters(b.ctxt, X("on"), 2);
    // Text appended through the tree (as merging does) is kept and the
    // node still grows correctly.
    std::string merged(100, 'm');
    // Changes the node's length without going through the callbacks. The "e" that follows must
    // land after the 100 added bytes, giving 2 + 100 + 1 characters, and not at the position the
    // context last wrote to.
    ASSERT_EQ(xmlTextConcat(a->last, X(merged.c_str()), 100), 0);
    xmlSAX2Characters(b.ctxt, X("e"), 1);
    EXPECT_EQ(S(a->last->content), "on" + merged + "e");
    // Someone else appends a text node: it is not grown in place.
    xmlNodePtr other = xmlNewDocText(b.ctxt->document, X("two"));
    // Linked by hand, so no tree function gets a chance to merge "two" into its neighbour. a->last
    // must move as well, since that is the end the next append looks at.
    other->parent = a;
    other->prev = a->last;
    a->last->next = other;
    a->last = other;
    xmlSAX2Characters(b.ctxt, X("three"), 5);
    std::string got;
    for (xmlNodePtr n = a->children; n != nullptr; n = n->next) got += "[" + S(n->content) + "]";
    EXPECT_EQ(got, "[on" + merged + "e][two][three]");
    // After a comment text starts again; a character reference and an
    // entity reference are nodes of their own.
    xmlSAX2Comment(b.ctxt, X("c"));
    xmlSAX2Characters(b.ctxt, X("x"), 1);
    xmlSAX2Reference(b.ctxt, X("ent"));
    xmlSAX2Reference(b.ctxt, X("#38"));
    EXPECT_EQ(a->last->type, XML_ENTITY_REF_NODE);
    EXPECT_EQ(a->last->prev->type, XML_ENTITY_REF_NODE);
    EXPECT_EQ(S(a->last->prev->prev->content), "x");
}

TEST(Sax2Callbacks, UnresolvedElementNamespace) {
    Builder b;
    Errors errors;
    // A URI is passed but nothing declares the prefix. The element is still built, without a
    // namespace, and the prefix is recorded on it as a declaration with a null href.
    xmlNodePtr n = b.open("a", "p", "urn:p");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->ns, nullptr);
    ASSERT_NE(n->nsDecls, nullptr);
    EXPECT_EQ(S(n->nsDecls->prefix), "p");
    EXPECT_EQ(n->nsDecls->href, nullptr);
    std::vector<std::string> want = {"201:Namespace prefix p was not found"};
    EXPECT_EQ(errors.list, want);
    // An inherited declaration is found on the ancestors.
    xmlNewNs(n, X("urn:q"), X("q"));
    xmlNodePtr c = b.open("c", "q", "urn:q");
    ASSERT_NE(c->ns, nullptr);
    EXPECT_EQ(S(c->ns->href), "urn:q");
    EXPECT_EQ(c->nsDecls, nullptr);
}

TEST(Sax2Callbacks, DefaultedAttributesNeedCompleteAttrs) {
    // 4 is the flag value that asks for defaulted attributes to be added; 0 leaves them out.
    for (int complete : {0, 4}) {
        Builder b;
        b.ctxt->loadSubsetFlags = complete;
        const xmlChar *a = xmlDictLookup(b.ctxt->dict, X("a"), 1);
        const xmlChar *x = xmlDictLookup(b.ctxt->dict, X("x"), 1);
        const xmlChar *d = xmlDictLookup(b.ctxt->dict, X("d"), 1);
        // The quote plays the character that follows a value in real input. Values are passed as
        // start and end pointers, so the end at offset 1 yields "1" and the quote must not appear
        // in the result.
        const char *v1 = "1'";
        const char *v2 = "dv";
        // Five slots per attribute: local name, prefix, URI, value start and value end.
        const xmlChar *atts[10] = {x, nullptr, nullptr, X(v1), X(v1) + 1,
                                   d, nullptr, nullptr, X(v2), X(v2) + 2};
        // Two attributes, one of them defaulted. Defaulted ones come last, so without the flag
        // only the first 2 - 1 = 1 is built, which is x.
        xmlSAX2StartElementNs(b.ctxt, a, nullptr, nullptr, 0, nullptr, 2, 1, atts);
        xmlNodePtr n = b.ctxt->currentNode;
        std::string got;
        for (xmlAttrPtr p = n->properties; p != nullptr; p = p->next)
            got += S(p->name) + "=" + S(p->children->content) + ";";
        EXPECT_EQ(got, complete ? "x=1;d=dv;" : "x=1;");
    }
}

TEST(Sax2Callbacks, OldModeNamespaceChecks) {
    struct Case {
        const char *name;
        std::vector<const char *> atts;
        const char *tree;   // element name, then attribute names as built
        const char *error;  // the one error expected, or ""
    };
    // A bound name is written as "{href}local" and an unbound one keeps its prefix, as in "z:a". A
    // relative URI is reported but still bound, giving "{rel}e". In the redefinition case p:a and
    // q:a both resolve to {urn:x}a, so the second is dropped.
    const Case cases[] = {
        {"e", {"xmlns:p", "rel/path"}, "e", "100:xmlns:p: URI rel/path is not absolute"},
        {"e", {"xmlns", "rel"}, "{rel}e", "100:xmlns: URI rel is not absolute"},
        {"e", {"xmlns:p", "a b:c d"}, "e", "99:xmlns:p: a b:c d not a valid URI"},
        {"e", {"xmlns:p", ""}, "e", "204:Empty namespace name for prefix p"},
        {"e", {"xmlns:", "urn:x"}, "e", "35:invalid namespace declaration 'xmlns:'"},
        {"e", {"xmlns:p", "urn:x", "xmlns:q", "urn:x", "p:a", "1", "q:a", "2"}, "e {urn:x}a",
         "42:Attribute a in urn:x redefined"},
        {"e", {"z:a", "1"}, "e z:a", "201:Namespace prefix z of attribute a is not defined"},
        {"z:e", {}, "z:e", "201:Namespace prefix z is not defined"},
        {"p:e", {"xmlns:p", "urn:p", "a:", "1"}, "{urn:p}e a:",
         "106:Avoid attribute ending with ':' like 'a:'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tree);
        Builder b;
        b.ctxt->recovery = 1;
        std::vector<const xmlChar *> atts;
        for (const char *a : c.atts) atts.push_back(X(a));
        // Attributes are name and value pairs ended by a null name, so a whole null pair is added.
        // It also gives the case without attributes a valid array to pass.
        atts.push_back(nullptr);
        atts.push_back(nullptr);
        Errors errors;
        xmlSAX2StartElement(b.ctxt, X(c.name), atts.data());
        xmlNodePtr n = b.ctxt->currentNode;
        ASSERT_NE(n, nullptr);
        std::string got = (n->ns ? "{" + S(n->ns->href) + "}" : "") + S(n->name);
        for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next)
            got += " " + (a->ns ? "{" + S(a->ns->href) + "}" : "") + S(a->name);
        EXPECT_EQ(got, c.tree);
        std::vector<std::string> want;
        if (c.error[0] != 0) want.push_back(c.error);
        EXPECT_EQ(errors.list, want);
    }
}

TEST(Sax2Callbacks, OlderNamesForwardAndNoticeOnce) {
    orvex::test::CaptureGenericErrors generic;
    Builder b;
    startElement(b.ctxt, X("a"), nullptr);
    characters(b.ctxt, X("x"), 1);
    comment(b.ctxt, X("c"));
    characters(b.ctxt, X("y"), 1);
    endElement(b.ctxt, X("a"));
    // The element has been closed again and had no namespace in the first place, so there is
    // nothing to return.
    EXPECT_EQ(getNamespace(b.ctxt), nullptr);
    EXPECT_EQ(checkNamespace(b.ctxt, nullptr), 0);
    // Compares the whole captured output, so the second characters call and the other older names
    // must add nothing to this one line.
    EXPECT_EQ(generic.text(), "Use of deprecated SAXv1 function characters\n");
    xmlNodePtr root = xmlDocGetRootElement(b.ctxt->document);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(S(root->name), "a");
    EXPECT_EQ(S(root->children->content), "x");
    // The comment between the two characters calls keeps "x" and "y" in separate nodes.
    EXPECT_EQ(root->children->next->type, XML_COMMENT_NODE);
    EXPECT_EQ(S(root->last->content), "y");
}

}  // namespace
