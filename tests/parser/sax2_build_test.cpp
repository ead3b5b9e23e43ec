// The default tree builder driven by the document parser: documents go in,
// trees come out and are compared as a compact dump that shows node kinds,
// names, namespaces, attribute value nodes and text boundaries.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <orvex/SAX2.h>
#include <orvex/dict.h>
#include <orvex/entities.h>
#include <orvex/globals.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/valid.h>
#include <orvex/xmlIO.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "support/alloc_fail.h"
#include "support/capture_errors.h"

namespace {

// Parses documents held in strings, turns the resulting tree into a compact string and compares it
// with the expected one. Parsed runs one parse and takes the document over from the context;
// dumpNode and dumpList call each other to print it. Many tests repeat the parse with
// XML_PARSE_SAX1, since both builders have to give the same result. Errors and the loader tests
// replace process-wide hooks and must put them back before the next test. Two tests also repeat a
// parse under failing allocations and accept a reported failure or a complete tree, never a
// partial one.
const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
// A null string becomes "", so a dump cannot tell missing content from empty content; <?q?>
// therefore prints as <?q ?>.
std::string S(const xmlChar *s) { return s == nullptr ? "" : reinterpret_cast<const char *>(s); }

// Structured errors as "code:message" (message without its final newline).
struct Errors {
    std::vector<std::string> list;
    // Removes a single final newline, so expected entries can be written as "94:text". The data
    // pointer is the Errors object registered by the constructor.
    static void record(void *data, xmlErrorPtr e) {
        std::string m = e->message != nullptr ? e->message : "";
        if (!m.empty() && m.back() == '\n') m.pop_back();
        static_cast<Errors *>(data)->list.push_back(std::to_string(e->code) + ":" + m);
    }
    // Registers its own address, so the object must stay in place while parses run and has to be
    // created before the Parsed whose errors it should see.
    Errors() { xmlSetStructuredErrorFunc(this, record); }
    // Resets to no handler and does not bring back an earlier one, so two of these should not be
    // nested.
    ~Errors() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
    // Matches the whole entry, code and text, not a part of it.
    bool has(const std::string &entry) const {
        for (const auto &e : list)
            if (e == entry) return true;
        return false;
    }
    int count(const std::string &entry) const {
        int n = 0;
        for (const auto &e : list) n += e == entry;
        return n;
    }
};

// Declared ahead because elements and attributes print their children through it, and it prints
// each of them through dumpNode.
std::string dumpList(const xmlNode *n);

std::string dumpNode(const xmlNode *n) {
    switch (n->type) {
    case XML_TEXT_NODE: return "\"" + S(n->content) + "\"";
    case XML_CDATA_SECTION_NODE: return "[" + S(n->content) + "]";
    case XML_COMMENT_NODE: return "<!" + S(n->content) + ">";
    case XML_PROCESSING_INSTRUCTION_NODE: return "<?" + S(n->name) + " " + S(n->content) + "?>";
    case XML_ENTITY_REF_NODE: return "&" + S(n->name) + ";";
    // Only the name is shown. What the subset contains has to be checked separately, as the
    // internal subset test does.
    case XML_DTD_NODE: return "DTD(" + S(n->name) + ")";
    case XML_ELEMENT_NODE: {
        // Prints the namespace name in braces, then the prefix, so p:a bound to urn:p reads
        // <{urn:p}p:a. An unbound p:a reads <p:a, which keeps the two apart.
        std::string out = "<";
        if (n->ns != nullptr)
            out += "{" + S(n->ns->href) + "}" + (n->ns->prefix ? S(n->ns->prefix) + ":" : "");
        out += S(n->name);
        // Lists the declarations made on this element, not the inherited ones. An undeclared
        // default namespace shows as " xmlns=" with nothing after it.
        for (const xmlNs *d = n->nsDecls; d != nullptr; d = d->next)
            out += " xmlns" + (d->prefix ? ":" + S(d->prefix) : "") + "=" + S(d->href);
        for (const xmlAttr *a = n->properties; a != nullptr; a = a->next) {
            out += " ";
            if (a->ns != nullptr) out += "{" + S(a->ns->href) + "}";
            // An attribute value is a list of nodes, so the quotes come from its text nodes: 1&e;2
            // prints as x="1"&e;"2" when the reference is kept and as x="1v2" when it is
            // substituted.
            out += S(a->name) + "=" + dumpList(a->children);
        }
        out += ">" + dumpList(n->children) + "</>";
        return out;
    }
    // Other node types appear as a number, so an unexpected node makes the comparison fail
    // visibly.
    default: return "?" + std::to_string(n->type);
    }
}

std::string dumpList(const xmlNode *n) {
    std::string out;
    // Neighbouring text nodes stay visible as "x""y", which is how a dump reveals text that was
    // not joined.
    for (; n != nullptr; n = n->next) out += dumpNode(n);
    return out;
}

// One parse through the context's own handler table, as the entry points
// will do it.
struct Parsed {
    xmlParserCtxtPtr ctxt = nullptr;
    xmlDocPtr doc = nullptr;
    // Stays -1 when the constructor returns early, so an allocation failure during setup counts as
    // failed.
    int ret = -1;

    explicit Parsed(const std::string &text, int options = 0, const char *file = nullptr) {
        ctxt = xmlNewParserCtxt();
        if (ctxt == nullptr) return;
        // Options are set before the input is pushed and parsed, since they decide which builder
        // and which loading rules apply.
        xmlCtxtUseOptions(ctxt, options);
        xmlParserInputPtr in = xmlNewStringInputStream(ctxt, X(text.c_str()));
        if (in == nullptr) return;
        // Names the input without opening a file: the name becomes the document's URL and the base
        // for relative system identifiers. It is handed over as an allocated copy, not as the
        // caller's pointer.
        if (file != nullptr) in->fileName = reinterpret_cast<const char *>(xmlStrdup(X(file)));
        inputPush(ctxt, in);
        ret = xmlParseDocument(ctxt);
        doc = ctxt->document;
        // Ownership moves to this object. With the context's pointer cleared, the document has one
        // owner and is freed once, by the destructor.
        ctxt->document = nullptr;
        storage = text;
    }
    ~Parsed() {
        xmlFreeDoc(doc);
        xmlFreeParserCtxt(ctxt);
    }
    std::string dump() const { return doc != nullptr ? dumpList(doc->children) : "(no document)"; }
    xmlNodePtr root() const { return xmlDocGetRootElement(doc); }
    // Not well formed, or stopped by a memory failure.
    bool failed() const {
        // The null test comes first: if the context could not be created, doc is null too and ctxt
        // is never read. The last test catches a parse that returned a document although memory
        // ran out on the way.
        return doc == nullptr || ret != 0 || ctxt->lastErrorCode == XML_ERR_NO_MEMORY;
    }
    std::string storage;
};

// One expected tree serves both modes, so a difference between the two builders fails at least one
// of the two passes.
struct ShapeCase {
    const char *name;
    const char *doc;
    int options;
    const char *tree;
};

// Each case is parsed in namespace mode and in the old mode: both builders
// must produce the same tree.
const ShapeCase kShapes[] = {
    {"elements, attributes and text", "<a x='1' y=\"2\"><b/>t<c>u</c></a>", 0,
     "<a x=\"1\" y=\"2\"><b></>\"t\"<c>\"u\"</></>"},
    {"namespaces: own, inherited, default and xml",
     "<p:a xmlns:p='urn:p' xmlns='urn:d'><b p:x='1' y='2' xml:lang='en'/></p:a>", 0,
     "<{urn:p}p:a xmlns:p=urn:p xmlns=urn:d><{urn:d}b {urn:p}x=\"1\" y=\"2\" "
     "{http://www.w3.org/XML/1998/namespace}lang=\"en\"></></>"},
    {"default namespace undeclared", "<a xmlns='urn:d'><b xmlns=''/></a>", 0,
     "<{urn:d}a xmlns=urn:d><b xmlns=></></>"},
    {"unbound prefixes keep their qualified names", "<p:a p:x='1' x='2'/>", 0,
     "<p:a p:x=\"1\" x=\"2\"></>"},
    {"comments and PIs in prolog, content and epilog",
     "<!--c1--><?p d?><a><!--c2--><?q?></a><!--c3-->", 0,
     "<!c1><?p d?><a><!c2><?q ?></><!c3>"},
    {"character references join the text", "<a>x&#65;y&amp;z&#x263a;</a>", 0,
     "<a>\"xAy&z\xe2\x98\xba\"</>"},
    {"a comment splits text", "<a>x<!---->y</a>", 0, "<a>\"x\"<!>\"y\"</>"},
    {"adjacent CDATA sections give one node", "<a><![CDATA[x]]><![CDATA[y]]>z</a>", 0,
     "<a>[xy]\"z\"</>"},
    {"CDATA as text with NOCDATA", "<a>w<![CDATA[x]]>y</a>", XML_PARSE_NOCDATA, "<a>\"wxy\"</>"},
    {"blanks dropped with NOBLANKS", "<a> <b> x </b>\n</a>", XML_PARSE_NOBLANKS,
     "<a><b>\" x \"</></>"},
    {"blanks kept by default", "<a> <b/>\n</a>", 0, "<a>\" \"<b></>\"\n\"</>"},
    {"entity references stay nodes", "<!DOCTYPE a [<!ENTITY e 'v'>]><a x='1&e;2'>p&e;q</a>", 0,
     "DTD(a)<a x=\"1\"&e;\"2\">\"p\"&e;\"q\"</>"},
    {"attribute entities substituted with NOENT", "<!DOCTYPE a [<!ENTITY e 'v'>]><a x='1&e;2'/>",
     XML_PARSE_NOENT, "DTD(a)<a x=\"1v2\"></>"},
    {"DTD defaults left out without DTDATTR",
     "<!DOCTYPE a [<!ATTLIST a d CDATA 'dv' e CDATA #IMPLIED>]><a/>", 0, "DTD(a)<a></>"},
    {"DTD defaults added with DTDATTR",
     "<!DOCTYPE a [<!ATTLIST a d CDATA 'dv' e CDATA #IMPLIED>]><a/>", XML_PARSE_DTDATTR,
     "DTD(a)<a d=\"dv\"></>"},
    {"a defaulted namespace declaration applies",
     "<!DOCTYPE a [<!ATTLIST a xmlns CDATA #FIXED 'urn:f'>]><a><b/></a>", 0,
     "DTD(a)<{urn:f}a xmlns=urn:f><{urn:f}b></></>"},
};

TEST(Sax2Build, DocumentsBuildTheExpectedTrees) {
    for (const ShapeCase &c : kShapes) {
        // XML_PARSE_SAX1 is added to the case's own options, and the trace names the mode because
        // the expected string does not.
        for (int mode : {0, int(XML_PARSE_SAX1)}) {
            SCOPED_TRACE(std::string(c.name) + (mode ? " (old mode)" : ""));
            Parsed p(c.doc, c.options | mode);
            // Holds for the unbound prefix case as well: an undeclared prefix is reported, but the
            // document still counts as well formed.
            EXPECT_EQ(p.ret, 0);
            EXPECT_EQ(p.dump(), c.tree);
        }
    }
}

TEST(Sax2Build, DocumentRecord) {
    // The path is only a name here; the text comes from the string and no such file has to exist.
    Parsed p("<?xml version='1.0' encoding='UTF-8' standalone='yes'?><a/>", 0, "/tmp/in.xml");
    ASSERT_NE(p.doc, nullptr);
    EXPECT_EQ(S(p.doc->version), "1.0");
    EXPECT_EQ(S(p.doc->encoding), "UTF-8");
    EXPECT_EQ(p.doc->standalone, 1);
    EXPECT_EQ(S(p.doc->url), "/tmp/in.xml");
    // Masks the one bit, so other document properties may be set without failing the check.
    EXPECT_EQ(p.doc->docProperties & XML_DOC_WELL_FORMED, XML_DOC_WELL_FORMED);
    EXPECT_EQ(p.root()->parent, reinterpret_cast<xmlNodePtr>(p.doc));
    // The root is linked once: it is the document's only child.
    EXPECT_EQ(p.doc->children, p.root());
    EXPECT_EQ(p.doc->last, p.root());
}

TEST(Sax2Build, NamesComeFromTheDictionaryUnlessNodict) {
    const char *doc = "<a x='1'><b/></a>";
    for (int mode : {0, int(XML_PARSE_SAX1)}) {
        Parsed dict(doc, mode);
        ASSERT_NE(dict.doc, nullptr);
        ASSERT_NE(dict.doc->dict, nullptr);
        xmlNodePtr root = dict.root();
        // Ownership of the names is checked in namespace mode only. For the old mode the test asks
        // no more than that the document has a dictionary.
        if (mode == 0) {
            EXPECT_EQ(xmlDictOwns(dict.doc->dict, root->name), 1);
            EXPECT_EQ(xmlDictOwns(dict.doc->dict, root->properties->name), 1);
        }
        Parsed copied(doc, mode | XML_PARSE_NODICT);
        ASSERT_NE(copied.doc, nullptr);
        EXPECT_EQ(copied.doc->dict, nullptr);
        // Where the names are stored must not show in the tree, so both parses have to print the
        // same.
        EXPECT_EQ(copied.dump(), dict.dump());
    }
}

// A namespace name is the declaration's value with its references
// replaced, whether or not entities are substituted in the tree.
TEST(Sax2Build, NamespaceNamesHaveTheirReferencesReplaced) {
    struct Case {
        const char *doc;
        const char *href;
    };
    // The third case resolves in two steps: reading the declaration turns E&#38;#38; into E&#38;,
    // and the reference then turns that into E&, which gives urn:E&/x. The last case declares the
    // xmlns attribute in the DTD, which must not change how its value is read.
    const Case cases[] = {
        {"<a xmlns='urn:x?a=1&amp;b=2'/>", "urn:x?a=1&b=2"},
        {"<p:a xmlns:p='urn:&#38;&#x26;&lt;&quot;'/>", "urn:&&<\""},
        {"<!DOCTYPE a [<!ENTITY e 'E&#38;#38;'>]><a xmlns='urn:&e;/x'/>", "urn:E&/x"},
        {"<!DOCTYPE p:a [<!ATTLIST p:a xmlns:p CDATA #IMPLIED>]><p:a xmlns:p='urn:p&amp;q'/>",
         "urn:p&q"},
    };
    for (const Case &c : cases) {
        for (int options : {0, int(XML_PARSE_NOENT)}) {
            SCOPED_TRACE(std::string(c.doc) + (options ? " substituted" : ""));
            orvex::test::CaptureGenericErrors quiet;  // names that are not URIs
            Parsed p(c.doc, options);
            ASSERT_NE(p.doc, nullptr);
            xmlNodePtr root = p.root();
            ASSERT_NE(root->ns, nullptr);
            EXPECT_STREQ(reinterpret_cast<const char *>(root->ns->href), c.href);
            // The element uses the declaration it carries itself, so both fields must point to the
            // same record and not to equal copies.
            EXPECT_EQ(root->nsDecls, root->ns);
        }
    }
}

TEST(Sax2Build, ShortTextIsStoredInlineOrInterned) {
    // Seven bytes fit in the node with COMPACT, eight do not.
    Parsed compact("<a><b>1234567</b><c>12345678</c></a>", XML_PARSE_COMPACT);
    ASSERT_NE(compact.doc, nullptr);
    xmlNodePtr b = compact.root()->children;
    xmlNodePtr c = b->next;
    // Compact text sits in the node's own memory, starting at the properties field, which a text
    // node does not need for attributes. Seven characters and the closing zero take eight bytes.
    const xmlChar *inside = reinterpret_cast<const xmlChar *>(&b->children->properties);
    // Compares addresses, not content: equal text stored elsewhere would pass a string comparison
    // and miss the point.
    EXPECT_EQ(b->children->content, inside);
    EXPECT_EQ(S(b->children->content), "1234567");
    EXPECT_NE(c->children->content, reinterpret_cast<const xmlChar *>(&c->children->properties));
    // The eighth character rules out inline storage, and text of this length is not interned
    // either, so it is a separate copy.
    EXPECT_EQ(xmlDictOwns(compact.doc->dict, c->children->content), 0);
    EXPECT_EQ(S(c->children->content), "12345678");

    // Short text before a tag and indentation come from the dictionary;
    // with NODICT everything is copied.
    Parsed interned("<a>ab<b/>\n  <c/>abcd<d/></a>");
    ASSERT_NE(interned.doc, nullptr);
    // The children run "ab", b, "\n  ", c, "abcd", d, which is why the checks below step on by two
    // nodes at a time.
    xmlNodePtr k = interned.root()->children;
    EXPECT_EQ(S(k->content), "ab");
    EXPECT_EQ(xmlDictOwns(interned.doc->dict, k->content), 1);
    EXPECT_EQ(xmlDictOwns(interned.doc->dict, k->next->next->content), 1);  // "\n  "
    // Two characters before a tag are interned while four are copied, so the cut-off lies between
    // these lengths.
    EXPECT_EQ(xmlDictOwns(interned.doc->dict, k->next->next->next->next->content), 0);  // "abcd"
}

TEST(Sax2Build, LineNumbersOfNodes) {
    // Elements, comments and PIs get the line where they start when the
    // context records line numbers; text always gets the line where the
    // parser hands it over.
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    // Set by hand before the parse, which is why this test builds its own context and does not use
    // Parsed.
    ctxt->lineNumbers = 1;
    std::string text = "<a>\n<b/>\n\n<!--c-->\n<?p?>text\n</a>";
    inputPush(ctxt, xmlNewStringInputStream(ctxt, X(text.c_str())));
    ASSERT_EQ(xmlParseDocument(ctxt), 0);
    xmlDocPtr doc = ctxt->document;
    xmlNodePtr a = xmlDocGetRootElement(doc);
    std::vector<std::pair<std::string, long>> got;
    // Text without a letter t is skipped, which leaves out the indentation and keeps "text\n".
    for (xmlNodePtr n = a->children; n != nullptr; n = n->next)
        if (n->type != XML_TEXT_NODE || std::strchr(reinterpret_cast<char *>(n->content), 't'))
            got.push_back({dumpNode(n), static_cast<long>(n->line)});
    std::vector<std::pair<std::string, long>> want = {
        {"<b></>", 2}, {"<!c>", 4}, {"<?p ?>", 5}, {"\"text\n\"", 6}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(a->line, 1);
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
}

TEST(Sax2Build, LongTextInPiecesBuildsOneNode) {
    // The parser delivers long text in pieces of a few hundred bytes; the
    // builder extends one node, growing it geometrically.
    std::string body(1 << 20, 'x');
    // Puts a varying letter at every 97th byte, for example a t at offset 97, so that a lost,
    // repeated or misplaced piece changes the content and not just its length.
    for (size_t i = 0; i < body.size(); i += 97) body[i] = static_cast<char>('a' + i % 26);
    Parsed p("<a>" + body + "</a>");
    ASSERT_NE(p.doc, nullptr);
    xmlNodePtr t = p.root()->children;
    ASSERT_NE(t, nullptr);
    // No sibling means that every piece was joined to the first node.
    EXPECT_EQ(t->next, nullptr);
    EXPECT_EQ(S(t->content), body);

    // CDATA grows the same way.
    Parsed cd("<a><![CDATA[" + body + "]]></a>");
    ASSERT_NE(cd.doc, nullptr);
    ASSERT_NE(cd.root()->children, nullptr);
    EXPECT_EQ(cd.root()->children->next, nullptr);
    EXPECT_EQ(S(cd.root()->children->content), body);
}

TEST(Sax2Build, CommentsAndPIsOfTheInternalSubset) {
    Parsed p("<!DOCTYPE a [<!--in--><?pi x?><!ENTITY e 'v'>]><!--out--><a/>");
    ASSERT_NE(p.doc, nullptr);
    ASSERT_NE(p.doc->intSubset, nullptr);
    std::string inSubset;
    // Entity declarations are printed by hand as E(name), because dumpNode would give no more than
    // their type number. The order of the list is the order in the subset.
    for (xmlNodePtr n = p.doc->intSubset->children; n != nullptr; n = n->next)
        inSubset += n->type == XML_ENTITY_DECL ? "E(" + S(n->name) + ")" : dumpNode(n);
    EXPECT_EQ(inSubset, "<!in><?pi x?>E(e)");
    // The comment inside the subset must not turn up among the document's children; only the one
    // after the DTD does.
    EXPECT_EQ(p.dump(), "DTD(a)<!out><a></>");
}

TEST(Sax2Build, IdsAndReferencesAreRegistered) {
    // Declares id, r and rs for b, while c gets its ID from xml:id without any declaration.
    const char *doc =
        "<!DOCTYPE a [<!ATTLIST b id ID #IMPLIED r IDREF #IMPLIED rs IDREFS #IMPLIED>]>"
        "<a><b id='x' r='y'/><c xml:id='y'/><b rs='x y'/></a>";
    for (int mode : {0, int(XML_PARSE_SAX1)}) {
        SCOPED_TRACE(mode ? "old mode" : "namespace mode");
        Parsed p(doc, mode);
        ASSERT_NE(p.doc, nullptr);
        xmlNodePtr b = p.root()->children;
        xmlNodePtr c = b->next;
        // The lookup returns the attribute, not the element, and id is the first property of b.
        EXPECT_EQ(xmlGetID(p.doc, X("x")), b->properties);
        EXPECT_EQ(xmlGetID(p.doc, X("y")), c->properties);
        EXPECT_NE(xmlGetRefs(p.doc, X("y")), nullptr);
        // An IDREFS value is registered under its whole text "x y" and not once per name.
        EXPECT_NE(xmlGetRefs(p.doc, X("x y")), nullptr);
    }
    // Registration is skipped on request (bit 8 of loadSubsetFlags).
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    // The flag has to be set between creating the context and parsing, a point at which Parsed
    // gives no access. It suppresses xml:id along with declared IDs.
    ctxt->loadSubsetFlags |= 8;
    std::string text = doc;
    inputPush(ctxt, xmlNewStringInputStream(ctxt, X(text.c_str())));
    ASSERT_EQ(xmlParseDocument(ctxt), 0);
    EXPECT_EQ(xmlGetID(ctxt->document, X("x")), nullptr);
    EXPECT_EQ(xmlGetID(ctxt->document, X("y")), nullptr);
    xmlFreeDoc(ctxt->document);
    xmlFreeParserCtxt(ctxt);
}

TEST(Sax2Build, XmlIdThatIsNotAnNCNameIsReportedAndRegistered) {
    Errors errors;
    Parsed p("<a xml:id='1a'/>");
    ASSERT_NE(p.doc, nullptr);
    EXPECT_TRUE(errors.has("539:xml:id : attribute value 1a is not an NCName")) << errors.list.size();
    // The bad name is an error report and not a refusal: the document is built and the value can
    // still be looked up.
    EXPECT_EQ(xmlGetID(p.doc, X("1a")), p.root()->properties);
    EXPECT_EQ(p.doc->docProperties & XML_DOC_DTD_VALID, 0);
}

TEST(Sax2Build, ValidationWithoutDtdIsReportedOnce) {
    Errors errors;
    Parsed p("<a><b/><c/></a>", XML_PARSE_DTDVALID);
    ASSERT_NE(p.doc, nullptr);
    // Counts and does not just look for the message, since the document has three elements and
    // could have produced it for each.
    EXPECT_EQ(errors.count("94:Validation failed: no DTD found !"), 1);
    // Validation has switched itself off, and isValid keeps the verdict.
    EXPECT_EQ(p.ctxt->validating, 0);
    EXPECT_EQ(p.ctxt->isValid, 0);
}

TEST(Sax2Build, DeclarationsGoToTheirSubset) {
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/sax2-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string dtd = std::string(dir) + "/ext.dtd";
    FILE *f = std::fopen(dtd.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("<!ENTITY ext 'from outside'>\n<!ELEMENT a ANY>\n<!ATTLIST a d CDATA 'dv'>\n"
               "<!NOTATION n SYSTEM 'n.exe'>\n<!--ext comment-->\n",
               f);
    std::fclose(f);
    std::string doc = "<!DOCTYPE a SYSTEM 'ext.dtd' [<!ENTITY int 'inside'>]><a>&ext;&int;</a>";
    // No doc.xml is written. The name only gives the directory against which 'ext.dtd' is
    // resolved.
    std::string base = std::string(dir) + "/doc.xml";

    // Without a loading option the external subset is not read.
    {
        Parsed p(doc, 0, base.c_str());
        ASSERT_NE(p.doc, nullptr);
        EXPECT_EQ(p.doc->extSubset, nullptr);
    }
    Parsed p(doc, XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR, base.c_str());
    ASSERT_NE(p.doc, nullptr);
    ASSERT_NE(p.doc->intSubset, nullptr);
    ASSERT_NE(p.doc->extSubset, nullptr);
    // This lookup sees the external subset alone, so it finds ext and must not find int, which the
    // document-wide lookup below does find.
    EXPECT_NE(xmlGetDtdEntity(p.doc, X("ext")), nullptr);
    EXPECT_EQ(xmlGetDtdEntity(p.doc, X("int")), nullptr);
    xmlEntityPtr in = xmlGetDocEntity(p.doc, X("int"));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->parent, p.doc->intSubset);
    EXPECT_NE(xmlGetDtdElementDesc(p.doc->extSubset, X("a")), nullptr);
    EXPECT_NE(xmlGetDtdNotationDesc(p.doc->extSubset, X("n")), nullptr);
    // The value d="dv" comes from the external file, so the dump also proves that defaults from
    // there are applied.
    EXPECT_EQ(p.dump(), "DTD(a)<a d=\"dv\">&ext;&int;</>");
    // The comment of the external subset is one of its children.
    std::string kinds;
    for (xmlNodePtr n = p.doc->extSubset->children; n != nullptr; n = n->next)
        if (n->type == XML_COMMENT_NODE) kinds += S(n->content);
    EXPECT_EQ(kinds, "ext comment");
    // The parse went back to the document's input afterwards.
    EXPECT_EQ(p.ctxt->inputCount, 1);

    // Allocation failures while the external subset is read: a failed
    // parse, or the whole tree (a subset that could not be opened at all
    // is only a warning, and the tree then lacks its defaults).
    std::string whole = p.dump();
    std::string withoutSubset;
    {
        Parsed q(doc, 0, base.c_str());
        // The parse that loads nothing supplies the tree expected when the subset cannot be
        // opened: the same references, but no d attribute.
        withoutSubset = q.dump();
    }
    // The first function is run repeatedly with allocations failing, and the second judges each
    // outcome. Three strings are accepted; anything else, such as a tree that lost a child, fails
    // the test.
    orvex::test::SweepAllocationFailures(
        [&]() -> std::string {
            Parsed q(doc, XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR, base.c_str());
            return q.failed() ? std::string("failed") : q.dump();
        },
        [&](const std::string &r) { return r == "failed" || r == whole || r == withoutSubset; });
    // The file is removed after the sweep, which still reads it, and before the directory, because
    // rmdir needs an empty one.
    std::remove(dtd.c_str());
    rmdir(dir);
}

TEST(Sax2Build, ExternalParsedEntitiesAreFetchedWhenSubstituting) {
    char dir[] = "/tmp/sax2-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string ent = std::string(dir) + "/e.xml";
    FILE *f = std::fopen(ent.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("<b>hi</b>", f);
    std::fclose(f);
    std::string base = std::string(dir) + "/doc.xml";
    // Entity m names a file that does not exist, but nothing refers to it, so it must do no harm
    // in these two parses.
    const char *doc =
        "<!DOCTYPE a [<!ENTITY e SYSTEM 'e.xml'><!ENTITY m SYSTEM 'missing.xml'>]><a>&e;</a>";
    {
        // Not substituting: the entity is not read.
        Parsed p(doc, 0, base.c_str());
        ASSERT_NE(p.doc, nullptr);
        EXPECT_EQ(xmlGetDocEntity(p.doc, X("e"))->children, nullptr);
    }
    {
        Parsed p(doc, XML_PARSE_NOENT, base.c_str());
        ASSERT_NE(p.doc, nullptr);
        xmlEntityPtr e = xmlGetDocEntity(p.doc, X("e"));
        ASSERT_NE(e->children, nullptr);
        EXPECT_EQ(dumpList(e->children), "<b>\"hi\"</>");
        // The fetched nodes hang below the entity itself, and ownsChildren records that the entity
        // is responsible for them.
        EXPECT_EQ(e->children->parent, reinterpret_cast<xmlNodePtr>(e));
        EXPECT_EQ(e->ownsChildren, 1);
        EXPECT_GE(e->checkCount, 1);
    }
    {
        Errors errors;
        Parsed p("<!DOCTYPE a [<!ENTITY m SYSTEM 'missing.xml'>]><a>&m;</a>",
                 XML_PARSE_NOENT | XML_PARSE_RECOVER, base.c_str());
        // The message names the entity, which tells a failed load apart from other errors that
        // recovery might let through.
        EXPECT_TRUE(errors.has("104:Failure to process entity m"));
        EXPECT_EQ(p.ctxt->isValid, 0);
    }
    std::remove(ent.c_str());
    rmdir(dir);
}

TEST(Sax2Build, ValidatingParseRunsTheChecksOnce) {
    Errors errors;
    Parsed p("<!DOCTYPE a [<!ELEMENT a (b)*><!ELEMENT b EMPTY><!ATTLIST b id ID #IMPLIED>]>"
             "<a><b id='x'/><b id='y'/></a>",
             XML_PARSE_DTDVALID);
    ASSERT_NE(p.doc, nullptr);
    // Compared as a whole list, so a failure prints every message. It also shows that neither ID
    // was reported as a duplicate.
    EXPECT_EQ(errors.list, std::vector<std::string>{});
    EXPECT_EQ(p.ctxt->validating, 1);
    EXPECT_EQ(p.ctxt->isValid, 1);
    // The marker shows that the final document checks were reached, which isValid alone would not
    // prove.
    EXPECT_EQ(p.ctxt->validCtxt.marker, XML_VCTXT_DTD_FINISHED);
    EXPECT_EQ(xmlGetID(p.doc, X("y")), p.root()->last->properties);
}

// A loader that only counts.
int loaderCalls = 0;
xmlParserInputPtr countingLoader(const char *, const char *, xmlParserCtxtPtr) {
    // Returning null means that nothing is ever opened; the test needs the number of requests and
    // no content.
    loaderCalls++;
    return nullptr;
}

TEST(Sax2Build, DefaultOptionsNeverLoad) {
    xmlEntityLoaderFunc old = xmlGetExternalEntityLoader();
    // Between here and the restore below there are only EXPECT checks, which do not return early,
    // so the old loader is put back even when one fails.
    xmlSetExternalEntityLoader(countingLoader);
    const char *doc =
        "<!DOCTYPE a SYSTEM 'x.dtd' [<!ENTITY e SYSTEM 'e.xml'>]><a>&e;</a>";
    { Parsed p(doc, 0); }
    { Parsed p(doc, XML_PARSE_SAX1); }
    // Covers both parses above, so neither mode asked for the DTD or the entity.
    EXPECT_EQ(loaderCalls, 0);
    { Parsed p(doc, XML_PARSE_DTDLOAD); }
    // The counter is not reset, but it was 0 before this parse. The single request is for the
    // external subset; &e; adds none because entities are not substituted.
    EXPECT_EQ(loaderCalls, 1);
    xmlSetExternalEntityLoader(old);
}

TEST(Sax2Build, AllocationFailuresLeaveNoTreeBehind) {
    // Mixes the constructs that allocate in different places: declarations, namespaces, an ID, an
    // entity in an attribute, CDATA, a PI and text of several lengths.
    const char *text =
        "<?xml version='1.0' encoding='UTF-8'?>"
        "<!DOCTYPE r [<!ATTLIST e id ID #IMPLIED><!ENTITY ent 'v'>]>"
        "<!--c--><r xmlns='urn:d' xmlns:p='urn:p'><e id='i1' p:a='x&ent;y'>text &amp; more"
        "<![CDATA[cd]]><?pi data?></e><p:f>&ent;</p:f>some longer text to copy</r>";
    std::string expected;
    for (int mode : {0, int(XML_PARSE_SAX1)}) {
        {
            // An undisturbed parse in the same mode sets the standard, in a block of its own so
            // that it is freed before the sweep starts.
            Parsed p(text, mode);
            ASSERT_NE(p.doc, nullptr);
            expected = p.dump();
        }
        SCOPED_TRACE(mode ? "old mode" : "namespace mode");
        // A result that claims success but differs from expected is what this looks for: a builder
        // that ran out of memory has to say so and not drop a node in silence.
        orvex::test::SweepAllocationFailures(
            [&]() -> std::string {
                Parsed p(text, mode);
                // A parse either fails (not well formed, or stopped by a
                // memory failure) or gives the whole tree.
                return p.failed() ? std::string("failed") : p.dump();
            },
            [&](const std::string &r) { return r == "failed" || r == expected; });
    }
}

}  // namespace
