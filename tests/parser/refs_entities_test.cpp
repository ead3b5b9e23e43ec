// References in content: every kind of reference with and without
// substitution, entity children kept apart from the document, external
// entities opened only on request, and the limits on hostile expansion.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <orvex/SAX2.h>
#include <orvex/entities.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/xmlIO.h>

#include "parser/entry_test_util.h"

using entrytest::dump;
using entrytest::dumpDoc;
using entrytest::ErrorCodes;
using entrytest::TempFile;

namespace {

// Parses small documents with entity references and compares compact tree dumps, callback traces
// and error codes with expected strings. Most tests run a document with and without
// XML_PARSE_NOENT, because substitution decides whether a reference node or the entity's content
// ends up in the result. SaxRun swaps four callbacks for recording ones to show what a handler
// without a content tree receives. The entity loader and the entity reference function are
// process-wide, so they are put back after use, and the static counters are reset before each
// measurement. The limit tests generate their documents and expect error 89.
const xmlChar *u(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// Joins the codes with commas and no blanks, so codes 77, 85 and 26 become "77,85,26" and an empty
// list becomes "". The expected strings in the case tables rely on exactly this form.
std::string codesOf(const ErrorCodes &e) {
    std::string out;
    for (int c : e.codes()) out += (out.empty() ? "" : ",") + std::to_string(c);
    return out;
}

// Counts the external entities the parser asks the loader for.
struct CountingLoader {
    // Static because load is a plain function pointer with no place for user data. Every instance
    // therefore shares one count, and constructing another instance sets it back to zero.
    static int calls;
    xmlEntityLoaderFunc previous;
    // The initializer reads the current loader before the body replaces it. In the other order
    // previous would hold load itself and the destructor would restore nothing.
    CountingLoader() : previous(xmlGetExternalEntityLoader()) {
        calls = 0;
        xmlSetExternalEntityLoader(load);
    }
    ~CountingLoader() { xmlSetExternalEntityLoader(previous); }
    static xmlParserInputPtr load(const char *URL, const char *ID, xmlParserCtxtPtr ctxt) {
        // Counted before the call is passed on, so a request that then fails to open its file is
        // counted too. The real loader still runs, which lets the cases that open the entity read
        // its content.
        calls++;
        return xmlNoNetExternalEntityLoader(URL, ID, ctxt);
    }
};
int CountingLoader::calls = 0;

TEST(RefsContent, KindsOfReference) {
    // One element followed by text, so a substituted reference must yield two sibling nodes:
    // <x>"ext"</>"tail".
    TempFile ext("<x>ext</x>tail");
    std::string extDecl = std::string("<!ENTITY ext SYSTEM '") + ext.path() + "'>";
    struct Case {
        std::string doc;
        // "NULL" here and in noent means that no document came back, while an empty error string
        // means that no code was raised.
        const char *plain;     // tree without substitution
        const char *plainErr;  // error codes raised
        const char *noent;     // tree with XML_PARSE_NOENT
        const char *noentErr;
    };
    // Declares one entity of each kind: internal with markup, internal text, external parsed,
    // unparsed and parameter. Cases that put this in front of their body show "DTD " at the start
    // of the dump.
    const std::string dtd = "<!DOCTYPE a [<!ENTITY e 'x<b/>'><!ENTITY t 'txt'>" + extDecl +
                            "<!NOTATION n SYSTEM 'n'><!ENTITY un SYSTEM 'u' NDATA n>"
                            "<!ENTITY % pe 'p'>]>";
    // Text boundaries matter here: "1&t;2" substituted gives "1txt" and "2", since the replacement
    // joins the text before it but the text after it starts a new node. An undeclared entity is
    // error 26 and yields no document, unless an external subset was named and the document is not
    // standalone. Then the declaration might be in the unread subset, so code 27 is raised and the
    // reference stays in the tree.
    const Case cases[] = {
        {"<a>&lt;&amp;&#65;&#x42;</a>", "<a>\"<&AB\"</>", "", "<a>\"<&AB\"</>", ""},
        {dtd + "<a>&e;&e;</a>", "DTD <a>&e;&e;</>", "", "DTD <a>\"x\"<b></>\"x\"<b></></>", ""},
        {dtd + "<a>1&t;2</a>", "DTD <a>\"1\"&t;\"2\"</>", "", "DTD <a>\"1txt\"\"2\"</>", ""},
        {dtd + "<a>&ext;</a>", "DTD <a>&ext;</>", "", "DTD <a><x>\"ext\"</>\"tail\"</>", ""},
        {dtd + "<a>&un;</a>", "NULL", "28", "NULL", "28"},
        {dtd + "<a>&pe;</a>", "NULL", "26", "NULL", "26"},
        {"<a>&undef;</a>", "NULL", "26", "NULL", "26"},
        {"<!DOCTYPE a SYSTEM 'missing.dtd'><a>&undef;</a>", "DTD <a>&undef;</>", "27",
         "DTD <a>&undef;</>", "27"},
        {"<?xml version='1.0' standalone='yes'?><!DOCTYPE a SYSTEM 'missing.dtd'><a>&undef;</a>",
         "NULL", "26", "NULL", "26"},
        {"<!DOCTYPE a [<!ENTITY bad '<b>'>]><a>&bad;</a>", "NULL", "77,85,26", "NULL", "77,85,26"},
    };
    for (const Case &c : cases) {
        for (int noent = 0; noent < 2; noent++) {
            // Created anew for each pass and before the parse, so the codes compared below belong
            // to this document and this mode alone.
            ErrorCodes errors;
            xmlDocPtr doc = xmlReadDoc(u(c.doc.c_str()), nullptr, nullptr,
                                       noent ? XML_PARSE_NOENT : 0);
            EXPECT_EQ(dumpDoc(doc), noent ? c.noent : c.plain) << c.doc << " noent=" << noent;
            EXPECT_EQ(codesOf(errors), noent ? c.noentErr : c.plainErr)
                << c.doc << " noent=" << noent << "\n" << errors.messages();
            xmlFreeDoc(doc);
        }
    }
}

TEST(RefsContent, ExternalEntitiesOpenOnlyOnRequest) {
    TempFile ext("<x/>");
    // Two references to the same entity, so that a loader called once per reference would show up
    // as a count of 2.
    std::string doc = std::string("<!DOCTYPE a [<!ENTITY ext SYSTEM '") + ext.path() +
                      "'>]><a>&ext;&ext;</a>";
    struct Case {
        int options;
        // Whether the loader is expected to be asked at all; the exact count is bounded separately
        // below.
        bool opened;
    };
    // Substitution and validation each need the entity's content, so either one triggers the load.
    // XML_PARSE_DTDVALID does so without XML_PARSE_NOENT.
    const Case cases[] = {
        {0, false},
        {XML_PARSE_NONET, false},
        {XML_PARSE_NOBLANKS | XML_PARSE_RECOVER, false},
        {XML_PARSE_NOENT, true},
        {XML_PARSE_DTDVALID, true},
    };
    for (const Case &c : cases) {
        // Lives for one pass of the loop: the count starts at zero for each option set and the
        // previous loader is back before the next pass.
        CountingLoader loader;
        ErrorCodes quiet;
        xmlDocPtr d = xmlReadDoc(u(doc.c_str()), nullptr, nullptr, c.options);
        EXPECT_NE(d, nullptr);
        EXPECT_EQ(CountingLoader::calls > 0, c.opened) << c.options;
        // Opened once at most: the second reference uses what was read.
        EXPECT_LE(CountingLoader::calls, 1) << c.options;
        xmlFreeDoc(d);
    }
}

TEST(RefsContent, EntityKeepsItsOwnChildren) {
    // The <c/> between the two references keeps the copies apart, so the children of a are "x", b,
    // c, "x", b.
    const char doc[] = "<!DOCTYPE a [<!ENTITY e 'x<b>y</b>'>]><a>&e;<c/>&e;</a>";
    xmlDocPtr d = xmlReadDoc(u(doc), nullptr, nullptr, XML_PARSE_NOENT);
    ASSERT_NE(d, nullptr);
    xmlEntityPtr ent = xmlGetDocEntity(d, u("e"));
    ASSERT_NE(ent, nullptr);
    ASSERT_NE(ent->children, nullptr);
    // dump follows the sibling list from the node it is given, so this covers both top-level
    // children of the entity.
    EXPECT_EQ(dump(ent->children), "\"x\"<b>\"y\"</>");
    for (xmlNodePtr n = ent->children; n != nullptr; n = n->next)
        EXPECT_EQ(n->parent, reinterpret_cast<xmlNodePtr>(ent));
    // The first child of the document is the DTD node, and the root element follows it.
    xmlNodePtr a = d->children->next;
    ASSERT_NE(a, nullptr);
    // No node of the document is one of the entity's.
    for (xmlNodePtr n = a->children; n != nullptr; n = n->next)
        for (xmlNodePtr e = ent->children; e != nullptr; e = e->next) EXPECT_NE(n, e);
    // Changing the document leaves the entity as it was.
    xmlNodePtr b = a->children->next;
    // The second child is the b copied from the first reference. The check guards the content
    // change below against hitting a text node.
    ASSERT_EQ(b->type, XML_ELEMENT_NODE);
    xmlNodeSetContent(b, u("changed"));
    xmlNodePtr gone = a->children;
    // Unlinking first moves a->children on to b. Freeing a node that is still linked would leave a
    // dangling pointer in the list walked by the dump below.
    xmlUnlinkNode(gone);
    xmlFreeNode(gone);
    EXPECT_EQ(dump(ent->children), "\"x\"<b>\"y\"</>");
    // The second copy still reads "x"<b>"y"</>, so the two substitutions share no nodes with each
    // other either.
    EXPECT_EQ(dump(a->children), "<b>\"changed\"</><c></>\"x\"<b>\"y\"</>");
    xmlFreeDoc(d);
}

// A table that builds no tree for content: entity declarations and lookups
// still go to the tree builder (so the entities are known), elements and
// text are only recorded.
struct Recorder {
    // Events in the order they arrive, written like markup, so a start, text and end of b read as
    // <b>text</b>.
    std::string trace;
};

// Relies on the callbacks being given the parser context as their user data and on SaxRun having
// stored the Recorder in appPrivate before the parse starts.
Recorder *recorderOf(void *ctx) {
    return static_cast<Recorder *>(static_cast<xmlParserCtxtPtr>(ctx)->appPrivate);
}
// Namespace and attribute arguments are ignored, so a trace shows local names and nothing else
// about an element.
void recStart(void *ctx, const xmlChar *local, const xmlChar *, const xmlChar *, int,
              const xmlChar **, int, int, const xmlChar **) {
    recorderOf(ctx)->trace += "<" + entrytest::str(local) + ">";
}
void recEnd(void *ctx, const xmlChar *local, const xmlChar *, const xmlChar *) {
    recorderOf(ctx)->trace += "</" + entrytest::str(local) + ">";
}
// The length is passed on because ch need not end at a zero byte. Appending also hides how the
// parser cut the text into pieces.
void recChars(void *ctx, const xmlChar *ch, int len) {
    recorderOf(ctx)->trace += std::string(reinterpret_cast<const char *>(ch), len);
}
void recRef(void *ctx, const xmlChar *name) {
    recorderOf(ctx)->trace += "&" + entrytest::str(name) + ";";
}

struct SaxRun {
    Recorder rec;
    int ret = 0;
    int lastError = 0;
    // Replaces four entries in the context's own handler table and leaves the others as they were,
    // so declarations still reach the default builder. The Recorder is a member and thus outlives
    // the context that points to it.
    SaxRun(const std::string &doc, int options) {
        xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
        xmlSAXHandler *h = ctxt->saxHandler;
        h->startElementNs = recStart;
        h->endElementNs = recEnd;
        h->characters = recChars;
        h->reference = recRef;
        ctxt->appPrivate = &rec;
        xmlDocPtr d = xmlCtxtReadDoc(ctxt, u(doc.c_str()), nullptr, nullptr, options);
        ret = d != nullptr ? 0 : -1;
        // Must be read before the context is freed; the limit tests look at it after the
        // constructor has returned.
        lastError = ctxt->lastErrorCode;
        xmlFreeDoc(d);
        xmlFreeParserCtxt(ctxt);
    }
};

TEST(RefsContent, CallbacksWithoutTree) {
    // Entity n holds nothing but two references to e, which shows how nested references are
    // reported.
    const std::string dtd = "<!DOCTYPE a [<!ENTITY e 'x<b/>'><!ENTITY n '&e;&e;'>]>";
    struct Case {
        const char *body;
        const char *plain;
        const char *noent;
    };
    // Without substitution the handler receives the replacement first and the reference after it.
    // For &n; that gives x<b></b>&e; twice and then &n;. With substitution the & entries vanish
    // and the content stays. In the last case the bare < is text from &lt;, not the start of a
    // tag.
    const Case cases[] = {
        {"<a>&e;&e;</a>", "<a>x<b></b>&e;x<b></b>&e;</a>", "<a>x<b></b>x<b></b></a>"},
        {"<a>&n;</a>", "<a>x<b></b>&e;x<b></b>&e;&n;</a>", "<a>x<b></b>x<b></b></a>"},
        {"<a>&lt;&#65;</a>", "<a><A</a>", "<a><A</a>"},
    };
    for (const Case &c : cases) {
        ErrorCodes quiet;
        SaxRun plain(dtd + c.body, 0);
        EXPECT_EQ(plain.rec.trace, c.plain) << c.body;
        SaxRun noent(dtd + c.body, XML_PARSE_NOENT);
        EXPECT_EQ(noent.rec.trace, c.noent) << c.body;
    }
}

// A table whose lookup hands out parameter entities and unparsed ones for
// general references: the parser refuses them.
TEST(RefsContent, LookupOfTheWrongKind) {
    // Static so that the lambda below can reach it without a capture; a lambda that captures does
    // not convert to the function pointer the handler table needs.
    static xmlDocPtr decls;
    decls = xmlNewDoc(u("1.0"));
    ASSERT_NE(xmlCreateIntSubset(decls, u("a"), nullptr, nullptr), nullptr);
    xmlAddDocEntity(decls, u("pe"), XML_INTERNAL_PARAMETER_ENTITY, nullptr, nullptr, u("p"));
    xmlAddDocEntity(decls, u("ge"), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr, u("g"));
    xmlSAXHandler sax;
    // Clears every callback, so getEntity is the only one the parser can call.
    std::memset(&sax, 0, sizeof(sax));
    // Looks among the parameter entities first, so a general reference &pe; is answered with an
    // entity of the wrong kind, while ge falls through to the general lookup.
    sax.getEntity = [](void *, const xmlChar *name) -> xmlEntityPtr {
        xmlEntityPtr pe = xmlGetParameterEntity(decls, name);
        return pe != nullptr ? pe : xmlGetDocEntity(decls, name);
    };
    struct Case {
        const char *doc;
        int ret;
    };
    // The refusal applies to content: &pe; there returns 30, while the same name in an attribute
    // value returns 0, as does the properly general &ge;.
    const Case cases[] = {{"<a>&pe;</a>", 30}, {"<a>&ge;</a>", 0}, {"<a x='&pe;'/>", 0}};
    for (const Case &c : cases) {
        ErrorCodes errors;
        EXPECT_EQ(xmlSAXUserParseMemory(&sax, nullptr, c.doc, static_cast<int>(std::strlen(c.doc))),
                  c.ret)
            << c.doc << " " << codesOf(errors);
    }
    xmlFreeDoc(decls);
}

TEST(RefsContent, EntityReferenceFunction) {
    // The callback is a plain function pointer without user data, so its results go to statics.
    // They are cleared below because they would otherwise survive a repeated run of the test in
    // the same process.
    static int calls;
    static std::string added;
    calls = 0;
    added.clear();
    TempFile ext("<x/>t");
    std::string doc = std::string("<!DOCTYPE a [<!ENTITY ext SYSTEM '") + ext.path() +
                      "'><!ENTITY in 'i'>]><a>&ext;&in;</a>";
    xmlSetEntityReferenceFunc([](xmlEntityPtr ent, xmlNodePtr first, xmlNodePtr last) {
        calls++;
        added += entrytest::str(ent->name) + ":" + dump(first);
        // At the time of the call nothing follows last, so dumping from first covers exactly the
        // reported nodes.
        EXPECT_EQ(last->next, nullptr);
    });
    xmlDocPtr d = xmlReadDoc(u(doc.c_str()), nullptr, nullptr, XML_PARSE_NOENT);
    // The hook is process-wide and is removed before the expectations, so no later test runs with
    // it.
    xmlSetEntityReferenceFunc(nullptr);
    EXPECT_EQ(calls, 1) << "only external parsed entities are reported";
    EXPECT_EQ(added, "ext:<x></>\"t\"");
    xmlFreeDoc(d);
}

// References met by the push parser give the same tree as pull parsing,
// however the document is cut.
TEST(RefsContent, PushAndPullAgree) {
    // Entity e refers to f, which is declared after it, so nested, plain, predefined and character
    // references are all cut by the chunking below.
    const std::string doc =
        "<!DOCTYPE a [<!ENTITY e 'x<b>&f;</b>'><!ENTITY f 'ff'>]><a>1&e;2&f;&lt;&#x263A;</a>";
    for (int options : {0, int(XML_PARSE_NOENT)}) {
        xmlDocPtr pulled = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr,
                                         nullptr, options);
        ASSERT_NE(pulled, nullptr);
        // A step of 1 spreads a reference such as &e; over three chunks. The document has 83
        // bytes, so a step of 5 gives sixteen full chunks and a last one of 3.
        for (size_t step : {size_t{1}, size_t{5}, doc.size()}) {
            xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr);
            ASSERT_NE(ctxt, nullptr);
            // Options go in before the first chunk, since they affect how the bytes are handled
            // from the start.
            xmlCtxtUseOptions(ctxt, options);
            for (size_t at = 0; at < doc.size(); at += step) {
                size_t n = std::min(step, doc.size() - at);
                xmlParseChunk(ctxt, doc.data() + at, static_cast<int>(n), 0);
            }
            // The data was sent without the end flag, so an empty chunk with the flag set finishes
            // the parse; 0 means that no error was met.
            EXPECT_EQ(xmlParseChunk(ctxt, nullptr, 0, 1), 0);
            EXPECT_EQ(dumpDoc(ctxt->document), dumpDoc(pulled)) << "step " << step;
            xmlFreeDoc(ctxt->document);
            // Leaves the context without a pointer to the tree that was just freed.
            ctxt->document = nullptr;
            xmlFreeParserCtxt(ctxt);
        }
        xmlFreeDoc(pulled);
    }
}

// Documents built to expand without bound.
std::string laughs(int levels, int fanout) {
    // Each level refers to the one below it fanout times, so the expansion holds fanout to the
    // power of levels copies of "lol". With 9 and 10 that is a billion copies, or three billion
    // bytes, from a short document.
    std::string doc = "<!DOCTYPE r [<!ENTITY a0 'lol'>";
    for (int i = 1; i <= levels; i++) {
        doc += "<!ENTITY a" + std::to_string(i) + " '";
        for (int k = 0; k < fanout; k++) doc += "&a" + std::to_string(i - 1) + ";";
        doc += "'>";
    }
    return doc + "]><r>&a" + std::to_string(levels) + ";</r>";
}

// Grows by repetition and not by nesting: 100000 bytes referenced 20000 times make two billion
// bytes out of about 200 KB of input.
std::string quadratic(size_t entitySize, int references) {
    std::string doc = "<!DOCTYPE r [<!ENTITY big '" + std::string(entitySize, 'x') + "'>]><r>";
    for (int i = 0; i < references; i++) doc += "&big;";
    return doc + "</r>";
}

// Builds a chain in which each entity refers to the next and the last holds "end". The argument is
// the number of entities: nested(41) declares e1 to e41, forty of them references.
std::string nested(int levels) {
    std::string doc = "<!DOCTYPE r [";
    for (int i = 1; i < levels; i++)
        doc += "<!ENTITY e" + std::to_string(i) + " '&e" + std::to_string(i + 1) + ";'>";
    doc += "<!ENTITY e" + std::to_string(levels) + " 'end'>]><r>&e1;</r>";
    return doc;
}

TEST(RefsLimits, HostileDocumentsStopWithLoopError) {
    struct Case {
        const char *name;
        std::string doc;
        int options;
    };
    // The near-empty case swaps in an empty a0: the first 31 characters of laughs, up to the end
    // of the a0 declaration, are cut off. Its expansion yields no text at all, so a limit on
    // output size alone would miss it. The level counts 41 and 1025 lie one above what the next
    // test accepts.
    const Case cases[] = {
        {"billion laughs", laughs(9, 10), 0},
        {"billion laughs, substituted", laughs(9, 10), XML_PARSE_NOENT},
        {"quadratic, substituted", quadratic(100000, 20000), XML_PARSE_NOENT},
        {"near-empty laughs", "<!DOCTYPE r [<!ENTITY a0 ''>" + laughs(9, 10).substr(31), 0},
        {"cycle", "<!DOCTYPE r [<!ENTITY a '&b;'><!ENTITY b '&a;'>]><r>&a;</r>", 0},
        {"cycle, substituted", "<!DOCTYPE r [<!ENTITY a 'x&b;'><!ENTITY b '&a;y'>]><r>&a;</r>",
         XML_PARSE_NOENT},
        {"41 levels", nested(41), 0},
        {"41 levels, substituted", nested(41), XML_PARSE_NOENT},
        {"1025 levels with HUGE", nested(1025), XML_PARSE_HUGE},
    };
    for (const Case &c : cases) {
        ErrorCodes errors;
        xmlDocPtr d = xmlReadDoc(u(c.doc.c_str()), nullptr, nullptr, c.options);
        EXPECT_EQ(d, nullptr) << c.name;
        EXPECT_TRUE(errors.has(89)) << c.name << ": " << codesOf(errors);
        xmlFreeDoc(d);
    }
    // Without substitution the tree builder only adds references, and a
    // handler without tree gets the replacement again on every reference.
    {
        ErrorCodes errors;
        xmlDocPtr d = xmlReadDoc(u(quadratic(100000, 20000).c_str()), nullptr, nullptr, 0);
        EXPECT_NE(d, nullptr);
        xmlFreeDoc(d);
        // The same document as in the tree parse just above, now with recording handlers, so the
        // difference in outcome comes from the callbacks and not from the input.
        SaxRun sax(quadratic(100000, 20000), 0);
        EXPECT_EQ(sax.lastError, 89);
        SaxRun laughing(laughs(9, 10), 0);
        EXPECT_EQ(laughing.lastError, 89);
    }
}

TEST(RefsLimits, LegitimateNestingAndEntityHeavyDocuments) {
    // Many small entities, each used many times: a few times the input.
    std::string doc = "<!DOCTYPE r [";
    for (int i = 0; i < 50; i++)
        doc += "<!ENTITY w" + std::to_string(i) + " 'word number " + std::to_string(i) + "'>";
    doc += "]><r>";
    // Twenty rounds over 50 entities make 1000 references and 13800 bytes of replacement text,
    // with no nesting.
    for (int k = 0; k < 20; k++)
        for (int i = 0; i < 50; i++) doc += "<p>&w" + std::to_string(i) + ";</p>";
    doc += "</r>";
    for (int options : {0, int(XML_PARSE_NOENT)}) {
        ErrorCodes errors;
        xmlDocPtr d = xmlReadDoc(u(doc.c_str()), nullptr, nullptr, options);
        ASSERT_NE(d, nullptr) << codesOf(errors);
        EXPECT_TRUE(errors.codes().empty()) << codesOf(errors);
        // Steps over the DTD node to r and takes its last paragraph, which refers to w49.
        xmlNodePtr last = d->children->next->last;
        EXPECT_EQ(dump(last), options ? "<p>\"word number 49\"</>" : "<p>&w49;</>");
        xmlFreeDoc(d);
    }
    // 40 levels of nesting are accepted, 1024 with HUGE.
    for (auto [levels, options] : {std::pair{40, 0}, {40, int(XML_PARSE_NOENT)},
                                   {1024, int(XML_PARSE_HUGE | XML_PARSE_NOENT)}}) {
        ErrorCodes errors;
        xmlDocPtr d = xmlReadDoc(u(nested(levels).c_str()), nullptr, nullptr, options);
        EXPECT_NE(d, nullptr) << levels << ": " << codesOf(errors);
        // Without substitution the root still holds a reference node, so the text can be compared
        // only in the substituting cases.
        if (options & XML_PARSE_NOENT) {
            EXPECT_EQ(dump(d->children->next), "<r>\"end\"</>");
        }
        xmlFreeDoc(d);
    }
}

}  // namespace

namespace {

// Set to zero before each parse by the test below, and outside any object because the callback
// gets no usable user data from the table.
int charactersSeen = 0;
void countCharacters(void *, const xmlChar *, int len) { charactersSeen += len; }

}  // namespace

// A handler table that builds no tree, with entities substituted: the
// external entity is parsed under a placeholder root whose name belongs to
// the temporary document, not to the one the content is built for.
TEST(RefsContent, ExternalEntityWithoutTreeBuilder) {
    // The file refers back to an entity of the document, so the chain runs e1, e2, e3 (this file),
    // e4, e5 and ends in the text "(e5)".
    TempFile ext("&e4;");
    std::string doc = std::string("<!DOCTYPE doc [<!ENTITY e1 '&e2;'><!ENTITY e2 '&e3;'>"
                                  "<!ENTITY e3 SYSTEM '") +
                      ext.path() +
                      "'><!ENTITY e4 '&e5;'><!ENTITY e5 '(e5)'>"
                      "<!ELEMENT doc (#PCDATA)>]><doc>&e1;</doc>";
    for (bool push : {false, true}) {
        SCOPED_TRACE(push ? "push" : "pull");
        xmlSAXHandler sax;
        std::memset(&sax, 0, sizeof sax);
        sax.initialized = XML_SAX2_MAGIC;
        sax.characters = countCharacters;
        charactersSeen = 0;
        const int options = XML_PARSE_NOENT | XML_PARSE_DTDLOAD;
        if (push) {
            xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, "doc.xml");
            ASSERT_NE(ctxt, nullptr);
            xmlCtxtUseOptions(ctxt, options);
            // The whole document goes in as one chunk with the end flag set, so no separate
            // closing call is needed.
            EXPECT_EQ(xmlParseChunk(ctxt, doc.data(), static_cast<int>(doc.size()), 1), 0);
            xmlFreeDoc(ctxt->document);
            xmlFreeParserCtxt(ctxt);
        } else {
            xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
            ASSERT_NE(ctxt, nullptr);
            // Copies the entries into the table the context already has. Pointing the context at
            // the local sax would leave it with a table it did not allocate.
            std::memcpy(ctxt->saxHandler, &sax, sizeof sax);
            xmlDocPtr d = xmlCtxtReadMemory(ctxt, doc.data(), static_cast<int>(doc.size()),
                                            "doc.xml", nullptr, options);
            xmlFreeDoc(d);
            xmlFreeParserCtxt(ctxt);
        }
        EXPECT_EQ(charactersSeen, 4);  // "(e5)"
    }
}

// An external entity substituted into a document without a dictionary: the
// placeholder root of the entity's parse must be freed by the document that
// interned its name.
TEST(RefsContent, ExternalEntityIntoDocumentWithoutDictionary) {
    TempFile ext("(x)<b/>");
    std::string doc = std::string("<!DOCTYPE a [<!ENTITY ext SYSTEM '") + ext.path() +
                      "'>]><a>&ext;&ext;</a>";
    // Covers substitution without and with a dictionary, then validation without one. The cast on
    // the single flag is needed because the combined flags are int and a braced list must have one
    // element type.
    for (int options : {XML_PARSE_NOENT | XML_PARSE_NODICT, int(XML_PARSE_NOENT),
                        XML_PARSE_DTDVALID | XML_PARSE_NODICT}) {
        SCOPED_TRACE(options);
        ErrorCodes quiet;
        xmlDocPtr d = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "doc.xml", nullptr,
                                    options);
        ASSERT_NE(d, nullptr);
        // Checked for the substituting options only; the validating pass is there for building and
        // freeing the document.
        if (options & XML_PARSE_NOENT) EXPECT_EQ(dumpDoc(d).find("&ext;"), std::string::npos);
        xmlFreeDoc(d);
    }
}
