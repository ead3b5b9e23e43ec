// The read functions and the older entry points: every source gives the
// same tree, option bits change what they should, contexts are reusable,
// and the result rule holds.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <orvex/DOCBparser.h>
#include <orvex/SAX2.h>
#include <orvex/globals.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/xmlIO.h>
#include <orvex/xmlmemory.h>

#include "parser/entry_test_util.h"
#include "support/alloc_fail.h"
#include "support/capture_errors.h"

using entrytest::dump;
using entrytest::dumpDoc;
using entrytest::ErrorCodes;
using entrytest::TempFile;

namespace {

// Reads small documents through the various entry points and compares dumps of the trees, error
// codes and context fields with fixed expectations. StringReader and readEverywhere push one text
// through memory, file, descriptor and callback sources, first with plain reads and then with one
// shared context. Other tests set option bits and look at the tree, the document record or the
// context itself. Contexts are reused on purpose, to show what a new read resets and what it
// keeps. Documents are freed by the tests apart from their contexts.
const xmlChar *u(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// Holds an entity, a namespace, an attribute, escapes, a comment, an instruction and a CDATA
// section, so the entity and CDATA options have something to change.
const char kDoc[] =
    "<?xml version='1.0'?>\n"
    "<!DOCTYPE r [<!ENTITY e 'ent'>]>\n"
    "<r xmlns:p='urn:p' a='1'><p:x>t&amp;&#65;</p:x><!--c--><?pi d?><![CDATA[<&>]]>&e;</r>";

// Reads a string in pieces through the I/O callbacks.
struct StringReader {
    std::string text;
    // Offset of the next unread byte. It only moves forward, so a reader serves one parse.
    size_t pos = 0;
    bool closed = false;
    static int read(void *ctx, char *buf, int len) {
        auto *r = static_cast<StringReader *>(ctx);
        // Takes the least of the caller's room, what is left and 7, which forces many short reads.
        // Ten bytes with enough room come out as 7, then 3, then 0, and 0 tells the parser that
        // the input has ended.
        size_t n = std::min<size_t>({static_cast<size_t>(len), r->text.size() - r->pos, 7});
        std::memcpy(buf, r->text.data() + r->pos, n);
        r->pos += n;
        return static_cast<int>(n);
    }
    // Only notes the call, so a test can see that the library closed its source. 0 reports
    // success.
    static int close(void *ctx) {
        static_cast<StringReader *>(ctx)->closed = true;
        return 0;
    }
};

// One document read from every kind of source, with and without a
// caller-owned context.
std::vector<std::string> readEverywhere(const std::string &text, int options) {
    std::vector<std::string> out;
    // Dumps and frees at once, so the results are plain strings. A failed read is kept as "NULL"
    // and still fills its place in the list.
    auto keep = [&](xmlDocPtr doc) {
        out.push_back(dumpDoc(doc));
        xmlFreeDoc(doc);
    };
    keep(xmlReadDoc(u(text.c_str()), "doc.xml", nullptr, options));
    keep(xmlReadMemory(text.data(), static_cast<int>(text.size()), "doc.xml", nullptr, options));
    // Stays alive to the end of the function, because the context reads below open the same path
    // again.
    TempFile file(text);
    keep(xmlReadFile(file.path(), nullptr, options));
    // The read uses up the descriptor but does not close it. It is closed here and opened afresh
    // for the context read further down.
    int fd = open(file.path(), O_RDONLY);
    keep(xmlReadFd(fd, "doc.xml", nullptr, options));
    close(fd);
    StringReader reader{text};
    keep(xmlReadIO(StringReader::read, StringReader::close, &reader, "doc.xml", nullptr, options));

    // One context serves the next five reads without a reset in between, so a read that left state
    // behind would spoil the tree after it.
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    keep(xmlCtxtReadDoc(ctxt, u(text.c_str()), "doc.xml", nullptr, options));
    // No name is given here, unlike in the plain reads, and the tree must come out the same.
    keep(xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                           options));
    keep(xmlCtxtReadFile(ctxt, file.path(), nullptr, options));
    fd = open(file.path(), O_RDONLY);
    keep(xmlCtxtReadFd(ctxt, fd, nullptr, nullptr, options));
    close(fd);
    StringReader again{text};
    keep(xmlCtxtReadIO(ctxt, StringReader::read, StringReader::close, &again, nullptr, nullptr,
                       options));
    xmlFreeParserCtxt(ctxt);
    return out;
}

TEST(EntryRead, EverySourceGivesTheSameTree) {
    // The casts give the list a single element type: a lone option is an enum value, while options
    // joined with | are already int.
    for (int options : {0, int(XML_PARSE_NOENT), XML_PARSE_NOCDATA | XML_PARSE_NOBLANKS}) {
        std::vector<std::string> trees = readEverywhere(kDoc, options);
        ASSERT_FALSE(trees.empty());
        // Without this check ten failed reads would all be "NULL", agree with one another and
        // pass.
        EXPECT_NE(trees[0], "NULL") << options;
        // The index follows the order in readEverywhere: 0 to 4 are the plain reads, 5 to 9 the
        // shared context. Source 7, for example, is xmlCtxtReadFile.
        for (size_t i = 1; i < trees.size(); i++) EXPECT_EQ(trees[i], trees[0]) << "source " << i;
    }
}

TEST(EntryRead, NamesAndRelativeEntities) {
    xmlDocPtr d = xmlReadMemory("<a/>", 4, "http://example.org/doc.xml", nullptr, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(d->url), "http://example.org/doc.xml");
    xmlFreeDoc(d);

    // A relative system identifier is found next to the file that names it.
    TempFile entity("<in>side</in>");
    // Keeps what follows the last slash, so the entity is named without a directory. It can then
    // be found only by way of the location of the file that declares it, which lies in the same
    // directory.
    std::string base = entity.path();
    base = base.substr(base.rfind('/') + 1);
    TempFile file("<!DOCTYPE a [<!ENTITY x SYSTEM '" + base + "'>]><a>&x;</a>");
    // Substitution puts the content of the entity into the tree, where the dump shows whether the
    // right file was loaded.
    d = xmlReadFile(file.path(), nullptr, XML_PARSE_NOENT);
    EXPECT_EQ(dumpDoc(d), "DTD <a><in>\"side\"</></>");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(d->url), file.path());
    xmlFreeDoc(d);
}

TEST(EntryRead, IoSourceIsClosedAndFdStaysOpen) {
    StringReader reader{"<a/>"};
    xmlDocPtr doc = xmlReadIO(StringReader::read, StringReader::close, &reader, nullptr, nullptr, 0);
    EXPECT_NE(doc, nullptr);
    EXPECT_TRUE(reader.closed);
    xmlFreeDoc(doc);

    TempFile file("<a/>");
    int fd = open(file.path(), O_RDONLY);
    ASSERT_GE(fd, 0);
    doc = xmlReadFd(fd, nullptr, nullptr, 0);
    EXPECT_NE(doc, nullptr);
    xmlFreeDoc(doc);
    // F_GETFD fails with -1 on a closed descriptor, so any other value shows that it is still
    // open.
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the descriptor was closed";
    close(fd);
}

// Options that change the tree, each against the same document read
// without them.
TEST(EntryRead, OptionsChangeTheTree) {
    // without and with are the dumps of the same text read with option 0 and with options. In a
    // dump, "NULL" means no document, DTD a document type declaration, and square brackets a CDATA
    // section.
    struct Case {
        const char *doc;
        int options;
        const char *without;
        const char *with;
    };
    // NOBLANKS drops text made only of blanks but keeps "x " whole, with its trailing space. The
    // NSCLEAN row has equal dumps because declarations are not part of a dump; the next test looks
    // at them directly.
    const Case cases[] = {
        {"<a> <b/> </a>", XML_PARSE_NOBLANKS, "<a>\" \"<b></>\" \"</>", "<a><b></></>"},
        {"<a> <b/>x </a>", XML_PARSE_NOBLANKS, "<a>\" \"<b></>\"x \"</>", "<a><b></>\"x \"</>"},
        {"<!DOCTYPE a [<!ENTITY e 'x<b/>'>]><a>&e;</a>", XML_PARSE_NOENT, "DTD <a>&e;</>",
         "DTD <a>\"x\"<b></></>"},
        {"<a><![CDATA[<c>]]></a>", XML_PARSE_NOCDATA, "<a>[<c>]</>", "<a>\"<c>\"</>"},
        {"<a>x<b></a>", XML_PARSE_RECOVER, "NULL", "<a>\"x\"<b></></>"},
        {"<a xmlns:p='urn:p'><p:b xmlns:p='urn:p'/></a>", XML_PARSE_NSCLEAN,
         "<a><p:b{urn:p}></></>", "<a><p:b{urn:p}></></>"},
    };
    for (const Case &c : cases) {
        ErrorCodes quiet;
        xmlDocPtr plain = xmlReadDoc(u(c.doc), nullptr, nullptr, 0);
        xmlDocPtr changed = xmlReadDoc(u(c.doc), nullptr, nullptr, c.options);
        EXPECT_EQ(dumpDoc(plain), c.without) << c.doc;
        EXPECT_EQ(dumpDoc(changed), c.with) << c.doc;
        xmlFreeDoc(plain);
        xmlFreeDoc(changed);
    }
}

// Options whose effect shows on the document record rather than its nodes.
TEST(EntryRead, OptionsChangeTheDocument) {
    const char doc[] = "<a xmlns:p='urn:p'><p:b xmlns:p='urn:p'/>text</a>";
    xmlDocPtr d = xmlReadDoc(u(doc), nullptr, nullptr, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->dict, nullptr);
    // OLD10 is off by default. It is checked here so that the bit found set after the second read
    // must come from the option.
    EXPECT_EQ(d->docProperties & XML_DOC_OLD10, 0);
    EXPECT_NE(d->docProperties & XML_DOC_WELL_FORMED, 0);
    xmlFreeDoc(d);

    d = xmlReadDoc(u(doc), nullptr, nullptr, XML_PARSE_NODICT | XML_PARSE_OLD10);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->dict, nullptr);
    EXPECT_NE(d->docProperties & XML_DOC_OLD10, 0);
    xmlFreeDoc(d);

    // The redundant declaration is dropped from the inner element.
    d = xmlReadDoc(u(doc), nullptr, nullptr, XML_PARSE_NSCLEAN);
    ASSERT_NE(d, nullptr);
    // The document has no DTD, so its first child is a, and the first child of a is p:b.
    xmlNodePtr b = d->children->children;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->nsDecls, nullptr);
    xmlFreeDoc(d);
    // The same text without the option keeps the inner declaration, so the null above is the work
    // of NSCLEAN.
    d = xmlReadDoc(u(doc), nullptr, nullptr, 0);
    EXPECT_NE(d->children->children->nsDecls, nullptr);
    xmlFreeDoc(d);
}

TEST(EntryRead, HugeLiftsTheDepthLimit) {
    // 300 nested elements exceed the default depth limit and fail with code 1. The same text
    // passes with HUGE, so depth is the only thing at fault.
    std::string deep;
    for (int i = 0; i < 300; i++) deep += "<e>";
    for (int i = 0; i < 300; i++) deep += "</e>";
    ErrorCodes errors;
    xmlDocPtr d = xmlReadDoc(u(deep.c_str()), nullptr, nullptr, 0);
    EXPECT_EQ(d, nullptr);
    EXPECT_TRUE(errors.has(1));
    d = xmlReadDoc(u(deep.c_str()), nullptr, nullptr, XML_PARSE_HUGE);
    EXPECT_NE(d, nullptr);
    xmlFreeDoc(d);
}

TEST(EntryRead, EncodingArgumentOverridesTheDeclaration) {
    // Latin-1 bytes in a document that claims UTF-8.
    const char doc[] = "<?xml version='1.0' encoding='UTF-8'?><a>\xe9</a>";
    ErrorCodes errors;
    // sizeof counts the terminator, hence the minus one. As UTF-8 the byte E9 opens a longer
    // sequence, but < follows it, so the text is malformed and no document comes back.
    xmlDocPtr d = xmlReadMemory(doc, static_cast<int>(sizeof(doc) - 1), nullptr, nullptr, 0);
    EXPECT_EQ(d, nullptr);
    // Read as Latin-1, E9 is U+00E9, which the tree holds as the two UTF-8 bytes C3 A9. The
    // argument wins over the encoding that the document declares.
    d = xmlReadMemory(doc, static_cast<int>(sizeof(doc) - 1), nullptr, "ISO-8859-1", 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dumpDoc(d), "<a>\"\xc3\xa9\"</>");
    xmlFreeDoc(d);
}

TEST(EntryRead, EmptyAndIllFormedInputs) {
    ErrorCodes errors;
    EXPECT_EQ(xmlReadDoc(u(""), nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(xmlReadDoc(nullptr, nullptr, nullptr, 0), nullptr);
    // A size of 0 is refused even though the buffer has content: the size decides, not the
    // terminator.
    EXPECT_EQ(xmlReadMemory("<a/>", 0, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(xmlReadFd(-1, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(xmlReadIO(nullptr, nullptr, nullptr, nullptr, nullptr, 0), nullptr);
    // Has to stand before the next reads, which do record codes.
    EXPECT_TRUE(errors.codes().empty()) << "empty arguments are refused silently";

    EXPECT_EQ(xmlReadFile("/nonexistent/orvex/file.xml", nullptr, 0), nullptr);
    EXPECT_EQ(xmlReadDoc(u("<a><b></a>"), nullptr, nullptr, 0), nullptr);
    // 76 is the code for an end tag that does not match: </a> arrives while b is open.
    EXPECT_TRUE(errors.has(76));
}

TEST(EntryRead, OlderEntryPoints) {
    ErrorCodes errors;
    const char good[] = "<a>x</a>";
    const char bad[] = "<a>x</b>";
    // The older functions differ in their parameters. Lambdas without captures convert to one
    // plain function pointer type, so a single loop can drive them.
    struct Case {
        const char *name;
        xmlDocPtr (*parse)(const char *);
        bool goodOk;
        bool badOk;
    };
    // The recover variants return a document for the bad text too; the others return null.
    // xmlSAXParseDoc gets recovery 0 and so behaves like the strict ones.
    const Case cases[] = {
        {"xmlParseDoc", [](const char *s) { return xmlParseDoc(u(s)); }, true, false},
        {"xmlRecoverDoc", [](const char *s) { return xmlRecoverDoc(u(s)); }, true, true},
        {"xmlParseMemory",
         [](const char *s) { return xmlParseMemory(s, static_cast<int>(std::strlen(s))); }, true,
         false},
        {"xmlRecoverMemory",
         [](const char *s) { return xmlRecoverMemory(s, static_cast<int>(std::strlen(s))); },
         true, true},
        {"xmlSAXParseDoc", [](const char *s) { return xmlSAXParseDoc(nullptr, u(s), 0); }, true,
         false},
    };
    for (const Case &c : cases) {
        xmlDocPtr d = c.parse(good);
        EXPECT_EQ(d != nullptr, c.goodOk) << c.name;
        if (d != nullptr) {
            EXPECT_EQ(dumpDoc(d), "<a>\"x\"</>") << c.name;
        }
        xmlFreeDoc(d);
        // For the bad text only the presence of a document is compared, not what recovery makes of
        // it.
        d = c.parse(bad);
        EXPECT_EQ(d != nullptr, c.badOk) << c.name;
        xmlFreeDoc(d);
    }
    TempFile file(good);
    xmlDocPtr d = xmlParseFile(file.path());
    EXPECT_EQ(dumpDoc(d), "<a>\"x\"</>");
    xmlFreeDoc(d);
}

struct SaxCount {
    int elements = 0;
    int chars = 0;
};

void countStart(void *ctx, const xmlChar *, const xmlChar **) {
    static_cast<SaxCount *>(ctx)->elements++;
}
// Adds up lengths instead of calls, since one run of text may arrive in several pieces.
void countChars(void *ctx, const xmlChar *, int len) { static_cast<SaxCount *>(ctx)->chars += len; }

TEST(EntryRead, UserParseReportsTheLastErrorCode) {
    xmlSAXHandler sax;
    // With the other callbacks null no tree is built and nothing reports errors through the table,
    // so the return value has to carry the outcome.
    std::memset(&sax, 0, sizeof(sax));
    sax.startElement = countStart;
    sax.characters = countChars;
    SaxCount count;
    const char good[] = "<a><b/>xyz</a>";
    // The start tags of a and b make 2 elements, and xyz makes 3 characters.
    EXPECT_EQ(xmlSAXUserParseMemory(&sax, &count, good, static_cast<int>(sizeof(good) - 1)), 0);
    EXPECT_EQ(count.elements, 2);
    EXPECT_EQ(count.chars, 3);

    ErrorCodes errors;
    const char bad[] = "<a></b>";
    // The result is the code of the error itself, 76 for the mismatched tag, while a size of 0
    // gives -1. This parse can add to count, which is why the file parse below gets a counter of
    // its own.
    EXPECT_EQ(xmlSAXUserParseMemory(&sax, &count, bad, static_cast<int>(sizeof(bad) - 1)), 76);
    EXPECT_EQ(xmlSAXUserParseMemory(&sax, &count, bad, 0), -1);

    TempFile file(good);
    SaxCount fromFile;
    EXPECT_EQ(xmlSAXUserParseFile(&sax, &fromFile, file.path()), 0);
    EXPECT_EQ(fromFile.elements, 2);
    // The caller's table is never released by the library (the leak check
    // and ASan would see a wrong free).
}

TEST(EntryOptions, FieldsSetByTheBits) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    ASSERT_NE(ctxt, nullptr);
    EXPECT_EQ(xmlCtxtUseOptions(nullptr, 0), -1);
    // The return value holds the bits that the context does not take. XINCLUDE comes straight
    // back, NOENT is taken while NOXINCNODE returns, and so does the undefined bit 21.
    EXPECT_EQ(xmlCtxtUseOptions(ctxt, XML_PARSE_XINCLUDE), XML_PARSE_XINCLUDE);
    EXPECT_EQ(xmlCtxtUseOptions(ctxt, XML_PARSE_NOXINCNODE | XML_PARSE_NOENT), XML_PARSE_NOXINCNODE);
    EXPECT_EQ(xmlCtxtUseOptions(ctxt, 1 << 21), 1 << 21);

    int all = XML_PARSE_RECOVER | XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR |
              XML_PARSE_DTDVALID | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_PEDANTIC |
              XML_PARSE_NOBLANKS | XML_PARSE_SAX1 | XML_PARSE_NONET | XML_PARSE_NODICT |
              XML_PARSE_NSCLEAN | XML_PARSE_NOCDATA | XML_PARSE_COMPACT | XML_PARSE_OLD10 |
              XML_PARSE_NOBASEFIX | XML_PARSE_HUGE | XML_PARSE_OLDSAX;
    // Every bit in this set is one the context takes, so nothing is left over and 0 comes back.
    EXPECT_EQ(xmlCtxtUseOptions(ctxt, all), 0);
    EXPECT_EQ(ctxt->options & all, all);
    EXPECT_EQ(ctxt->recovery, 1);
    EXPECT_EQ(ctxt->substituteEntities, 1);
    // DTDLOAD and DTDATTR share this field and add a flag apiece. The last call in this test sets
    // DTDATTR alone and finds only XML_COMPLETE_ATTRS.
    EXPECT_EQ(ctxt->loadSubsetFlags, XML_DETECT_IDS | XML_COMPLETE_ATTRS);
    EXPECT_EQ(ctxt->validating, 1);
    // NOERROR and NOWARNING silence two sets of reporters: those of the validator and those in the
    // SAX table.
    EXPECT_EQ(ctxt->validCtxt.warning, nullptr);
    EXPECT_EQ(ctxt->validCtxt.error, nullptr);
    EXPECT_EQ(ctxt->saxHandler->error, nullptr);
    EXPECT_EQ(ctxt->saxHandler->fatalError, nullptr);
    EXPECT_EQ(ctxt->saxHandler->warning, nullptr);
    EXPECT_EQ(ctxt->pedantic, 1);
    EXPECT_EQ(ctxt->keepBlanks, 0);
    EXPECT_EQ(ctxt->saxHandler->ignorableWhitespace, xmlSAX2IgnorableWhitespace);
    // SAX1 installs the older start callback and clears the namespace-aware one, so only one of
    // the two can receive a start tag.
    EXPECT_EQ(ctxt->saxHandler->startElement, xmlSAX2StartElement);
    EXPECT_EQ(ctxt->saxHandler->startElementNs, nullptr);
    EXPECT_EQ(ctxt->saxHandler->initialized, 1u);
    EXPECT_EQ(ctxt->useDictNames, 0);
    // With no CDATA callback left, such sections come out as ordinary text, as the NOCDATA reads
    // above show.
    EXPECT_EQ(ctxt->saxHandler->cdataBlock, nullptr);
    EXPECT_EQ(ctxt->lineNumbers, 1);

    // 0 sets the boolean fields back; the recorded bits stay.
    EXPECT_EQ(xmlCtxtUseOptions(ctxt, 0), 0);
    EXPECT_EQ(ctxt->keepBlanks, 1);
    EXPECT_EQ(ctxt->recovery, 0);
    EXPECT_EQ(ctxt->substituteEntities, 0);
    EXPECT_EQ(ctxt->pedantic, 0);
    EXPECT_EQ(ctxt->validating, 0);
    EXPECT_EQ(ctxt->loadSubsetFlags, 0);
    EXPECT_EQ(ctxt->useDictNames, 1);
    // The record only grows. After the zero call the options field and the boolean fields
    // disagree, so current behaviour must be read from the fields.
    EXPECT_EQ(ctxt->options & all, all);

    EXPECT_EQ(xmlCtxtUseOptions(ctxt, XML_PARSE_DTDATTR), 0);
    EXPECT_EQ(ctxt->loadSubsetFlags, XML_COMPLETE_ATTRS);
    xmlFreeParserCtxt(ctxt);
}

// A reused context: each read starts from a reset context, recorded bits
// accumulate, the boolean fields follow the last call.
TEST(EntryOptions, ReusedContext) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    ASSERT_NE(ctxt, nullptr);
    ErrorCodes errors;
    const char bad[] = "<a>x<b></a>";
    // RECOVER makes this broken text yield a document. HUGE is not needed for it and is there to
    // be looked for after the next call.
    xmlDocPtr d = xmlCtxtReadDoc(ctxt, u(bad), nullptr, nullptr, XML_PARSE_RECOVER | XML_PARSE_HUGE);
    EXPECT_NE(d, nullptr);
    xmlFreeDoc(d);
    // The context gives up its document on return. The caller owns d, and freeing it leaves no
    // stale pointer behind.
    EXPECT_EQ(ctxt->document, nullptr);
    d = xmlCtxtReadDoc(ctxt, u(bad), nullptr, nullptr, 0);
    EXPECT_EQ(d, nullptr) << "recovery follows the last call";
    EXPECT_NE(ctxt->options & XML_PARSE_HUGE, 0) << "recorded bits accumulate";
    d = xmlCtxtReadDoc(ctxt, u("<a>ok</a>"), nullptr, nullptr, 0);
    EXPECT_EQ(dumpDoc(d), "<a>\"ok\"</>");
    // The read before this one failed, so a 1 here shows that the flag is reset for each read.
    EXPECT_EQ(ctxt->isWellFormed, 1);
    xmlFreeDoc(d);
    xmlFreeParserCtxt(ctxt);
}

TEST(EntryOptions, Features) {
    const char *names[64];
    int len = 10;
    // Returns the full number of names, 42, whatever the room. len goes in as the room and comes
    // out as the number written, here 10.
    EXPECT_EQ(xmlGetFeaturesList(&len, names), 42);
    EXPECT_EQ(len, 10);
    EXPECT_STREQ(names[0], "validate");
    EXPECT_STREQ(names[9], "is standalone");
    // Must be set again because the call overwrites it. With room for 64 it comes back as 42, and
    // index 41 is the last name.
    len = 64;
    EXPECT_EQ(xmlGetFeaturesList(&len, names), 42);
    EXPECT_EQ(len, 42);
    EXPECT_STREQ(names[41], "SAX function externalSubset");
    // A length outside the accepted range is refused. 1000 would also run past the 64 slots of
    // names, so the refusal must come before any write.
    for (int bad : {-1, 1000}) {
        len = bad;
        EXPECT_EQ(xmlGetFeaturesList(&len, names), -1);
    }
    // Without a length nothing can be written, but the total is still returned.
    EXPECT_EQ(xmlGetFeaturesList(nullptr, names), 42);

    EXPECT_EQ(xmlHasFeature(XML_WITH_FTP), 0);
    EXPECT_EQ(xmlHasFeature(XML_WITH_DEBUG), 1);
    EXPECT_EQ(xmlHasFeature(XML_WITH_THREAD), 1);
    EXPECT_EQ(xmlHasFeature(XML_WITH_ICONV), 0);
    EXPECT_EQ(xmlHasFeature(XML_WITH_NONE), 0);

    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    int v = -1;
    // Not every feature goes both ways: "stop parser" cannot be read and "load subset" cannot be
    // set. An unknown name and a null result pointer give -1 as well.
    EXPECT_EQ(xmlGetFeature(ctxt, "stop parser", &v), -1);
    EXPECT_EQ(xmlSetFeature(ctxt, "load subset", &v), -1);
    EXPECT_EQ(xmlGetFeature(ctxt, "no such feature", &v), -1);
    EXPECT_EQ(xmlGetFeature(ctxt, "keep blanks", nullptr), -1);

    int zero = 0;
    EXPECT_EQ(xmlSetFeature(ctxt, "keep blanks", &zero), 0);
    EXPECT_EQ(ctxt->keepBlanks, 0);
    // v starts at -1, so the 0 found afterwards must have been written by this call.
    EXPECT_EQ(xmlGetFeature(ctxt, "keep blanks", &v), 0);
    EXPECT_EQ(v, 0);

    // Cleared first so that the checks below prove that turning validation on installs both
    // reporters.
    ctxt->validCtxt.error = nullptr;
    ctxt->validCtxt.warning = nullptr;
    int one = 1;
    EXPECT_EQ(xmlSetFeature(ctxt, "validate", &one), 0);
    EXPECT_EQ(ctxt->validating, 1);
    EXPECT_NE(ctxt->validCtxt.error, nullptr);
    EXPECT_NE(ctxt->validCtxt.warning, nullptr);

    // For callbacks the value pointer is the address of a function pointer variable, both when
    // reading and when setting.
    charactersSAXFunc fn = nullptr;
    EXPECT_EQ(xmlGetFeature(ctxt, "SAX function characters", &fn), 0);
    EXPECT_EQ(fn, ctxt->saxHandler->characters);
    charactersSAXFunc mine = countChars;
    // countChars expects a SaxCount as its context, but here the user data is the parser context.
    // That does no harm only because nothing is parsed with this table.
    EXPECT_EQ(xmlSetFeature(ctxt, "SAX function characters", &mine), 0);
    EXPECT_EQ(ctxt->saxHandler->characters, countChars);
    externalSubsetSAXFunc ext = nullptr;
    EXPECT_EQ(xmlGetFeature(ctxt, "SAX function externalSubset", &ext), 0);
    EXPECT_EQ(ext, ctxt->saxHandler->externalSubset);

    void *data = nullptr;
    EXPECT_EQ(xmlGetFeature(ctxt, "user data", &data), 0);
    // Without user data of its own, a context passes itself to the callbacks.
    EXPECT_EQ(data, ctxt);
    xmlFreeParserCtxt(ctxt);
}

TEST(EntryOptions, RetiredRoutinesWriteOneNotice) {
    // Must exist before the first call, or the notice would escape the capture.
    orvex::test::CaptureGenericErrors generic;
    // Called twice, so a notice written at every call would appear twice in the text.
    EXPECT_EQ(xmlScanName(nullptr), nullptr);
    EXPECT_EQ(xmlScanName(nullptr), nullptr);
    xmlParseNamespace(nullptr);
    std::string text = generic.take();
    // Another test may have called them first in this process: at most one
    // notice each, with the exact text.
    for (const char *name : {"xmlScanName", "xmlParseNamespace"}) {
        std::string notice = std::string(name) + "() deprecated function reached\n";
        // Searching again from at + 1 finds a second copy, if there is one, without matching the
        // first again.
        size_t at = text.find(notice);
        if (at != std::string::npos) {
            EXPECT_EQ(text.find(notice, at + 1), std::string::npos);
        }
    }
    // The calls above have used up the one notice, so this one must add nothing to the capture
    // that take() emptied.
    xmlScanName(nullptr);
    EXPECT_EQ(generic.take(), "");
}

TEST(EntryOptions, DocBookWrappersForwardToXml) {
    orvex::test::CaptureGenericErrors generic;
    xmlDocPtr d = docbParseDoc(const_cast<xmlChar *>(u("<a>d</a>")), "ignored");
    EXPECT_EQ(dumpDoc(d), "<a>\"d\"</>");
    xmlFreeDoc(d);
    // A second call with a null encoding. Its notice must not appear again, which the size check
    // below would catch.
    d = docbParseDoc(const_cast<xmlChar *>(u("<a>d</a>")), nullptr);
    xmlFreeDoc(d);
    std::string notices = generic.take();
    const std::string notice = "docbParseDoc() deprecated function reached\n";
    // Another test may have triggered the notice already, so empty text is accepted too, but never
    // more than one copy.
    EXPECT_LE(notices.size(), notice.size());
    if (!notices.empty()) {
        EXPECT_EQ(notices, notice);
    }
    unsigned char out[8];
    int outlen = 8, inlen = 1;
    EXPECT_EQ(docbEncodeEntities(out, &outlen, u("a"), &inlen, 0), -1);

    // The first 3 bytes are given at creation. The other 4 follow in a chunk with the final flag
    // set, which ends the document.
    docbParserCtxtPtr ctxt = docbCreatePushParserCtxt(nullptr, nullptr, "<p>", 3, nullptr,
                                                      XML_CHAR_ENCODING_NONE);
    ASSERT_NE(ctxt, nullptr);
    EXPECT_EQ(docbParseChunk(ctxt, "</p>", 4, 1), 0);
    EXPECT_EQ(dumpDoc(ctxt->document), "<p></>");
    // The document is freed apart from the context, and the pointer is cleared so that the context
    // does not keep a stale one.
    xmlFreeDoc(ctxt->document);
    ctxt->document = nullptr;
    docbFreeParserCtxt(ctxt);
    // Empties the capture of whatever the later docb calls wrote; those notices are not compared.
    generic.take();
}

TEST(EntryContexts, Constructors) {
    // A null buffer, a size of 0 and an empty string give no context at all, so there is nothing
    // to free.
    EXPECT_EQ(xmlCreateMemoryParserCtxt(nullptr, 4), nullptr);
    EXPECT_EQ(xmlCreateMemoryParserCtxt("<a/>", 0), nullptr);
    EXPECT_EQ(xmlCreateDocParserCtxt(u("")), nullptr);
    {
        ErrorCodes quiet;
        EXPECT_EQ(xmlCreateFileParserCtxt("/nonexistent/orvex.xml"), nullptr);
    }

    TempFile file("<a>f</a>");
    xmlParserCtxtPtr ctxt = xmlCreateFileParserCtxt(file.path());
    ASSERT_NE(ctxt, nullptr);
    ASSERT_NE(ctxt->baseDirectory, nullptr);
    // Relies on TempFile placing its files directly in /tmp. The directory is stored without a
    // trailing slash.
    EXPECT_STREQ(ctxt->baseDirectory, "/tmp");
    EXPECT_EQ(xmlParseDocument(ctxt), 0);
    EXPECT_EQ(dumpDoc(ctxt->document), "<a>\"f\"</>");
    // Freeing the context does not free its document, so both calls are needed.
    xmlFreeDoc(ctxt->document);
    xmlFreeParserCtxt(ctxt);

    // A caller's table is copied, not adopted.
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof(sax));
    sax.startElement = countStart;
    SaxCount count;
    StringReader reader{"<a><b/></a>"};
    ctxt = xmlCreateIOParserCtxt(&sax, &count, StringReader::read, StringReader::close, &reader,
                                 XML_CHAR_ENCODING_NONE);
    ASSERT_NE(ctxt, nullptr);
    EXPECT_NE(ctxt->saxHandler, &sax);
    EXPECT_EQ(xmlParseDocument(ctxt), 0);
    EXPECT_EQ(count.elements, 2);
    // There is no document to free, because the caller's table has no callbacks that build a tree.
    xmlFreeParserCtxt(ctxt);

    TempFile entity("<e>in</e><f/>");
    // Adding 5 skips "/tmp/" and leaves the bare file name, which is then resolved against the
    // directory of the base. Only the location of base.xml matters. If TempFile used another
    // directory, both the offset and the base would have to change.
    ctxt = xmlCreateEntityParserCtxt(u(entity.path() + 5), nullptr, u("/tmp/base.xml"));
    ASSERT_NE(ctxt, nullptr);
    // Parsed as an entity, two elements side by side are allowed at top level, where a document
    // could have only one.
    EXPECT_EQ(xmlParseExtParsedEnt(ctxt), 0);
    EXPECT_EQ(dumpDoc(ctxt->document), "<e>\"in\"</><f></>");
    xmlFreeDoc(ctxt->document);
    xmlFreeParserCtxt(ctxt);

    // Does the same from a path in one call and hands over the document.
    xmlDocPtr d = xmlParseEntity(entity.path());
    EXPECT_EQ(dumpDoc(d), "<e>\"in\"</><f></>");
    xmlFreeDoc(d);
}

TEST(EntryContexts, SetupParserForBuffer) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    const xmlChar text[] = "<a>s</a>";
    // No length is passed, so the terminator marks the end of the text. The name only labels the
    // input; the content comes from the buffer.
    xmlSetupParserForBuffer(ctxt, text, "/tmp/name.xml");
    ASSERT_NE(ctxt->input, nullptr);
    EXPECT_STREQ(ctxt->input->fileName, "/tmp/name.xml");
    EXPECT_EQ(xmlParseDocument(ctxt), 0);
    EXPECT_EQ(dumpDoc(ctxt->document), "<a>\"s\"</>");
    xmlFreeDoc(ctxt->document);
    ctxt->document = nullptr;
    xmlFreeParserCtxt(ctxt);
}

TEST(EntryContexts, ResetPush) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    EXPECT_EQ(xmlCtxtResetPush(nullptr, nullptr, 0, nullptr, nullptr), 1);
    EXPECT_EQ(xmlCtxtResetPush(ctxt, "<a>", 3, "/tmp/p.xml", nullptr), 0);
    ASSERT_NE(ctxt->input, nullptr);
    EXPECT_EQ(ctxt->inputCount, 1);
    EXPECT_STREQ(ctxt->input->fileName, "/tmp/p.xml");
    EXPECT_STREQ(ctxt->baseDirectory, "/tmp");
    // The bytes between cur and end are the input not yet consumed. The whole first chunk is still
    // there, so the reset queues it without parsing.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ctxt->input->cur),
                          static_cast<size_t>(ctxt->input->end - ctxt->input->cur)),
              "<a>");
    EXPECT_EQ(xmlParseChunk(ctxt, "x</a>", 5, 1), 0);
    EXPECT_EQ(dumpDoc(ctxt->document), "<a>\"x\"</>");
    xmlFreeDoc(ctxt->document);
    // The document has just been freed, so the context must not carry the pointer into the next
    // reset.
    ctxt->document = nullptr;
    // Re-armed again, the same context parses a second document.
    EXPECT_EQ(xmlCtxtResetPush(ctxt, "<b>y", 4, nullptr, nullptr), 0);
    // The reset without a file name must drop the /tmp kept from the previous round.
    EXPECT_EQ(ctxt->baseDirectory, nullptr);
    EXPECT_EQ(xmlParseChunk(ctxt, "</b>", 4, 1), 0);
    EXPECT_EQ(dumpDoc(ctxt->document), "<b>\"y\"</>");
    xmlFreeDoc(ctxt->document);
    ctxt->document = nullptr;
    {
        ErrorCodes errors;
        // An unknown encoding does not make the reset itself fail: it returns 0, records error 32
        // and leaves the code for the next chunk to return.
        EXPECT_EQ(xmlCtxtResetPush(ctxt, "<a>", 3, nullptr, "no-such-encoding"), 0);
        EXPECT_TRUE(errors.has(32));
        EXPECT_EQ(xmlParseChunk(ctxt, "</a>", 4, 1), 32) << "the next chunk reports it";
    }
    // A reset with no first chunk is allowed. It also clears the 32 left by the round before,
    // which the check of lastErrorCode shows.
    EXPECT_EQ(xmlCtxtResetPush(ctxt, nullptr, 0, nullptr, "ISO-8859-1"), 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(ctxt->declaredEncoding), "ISO-8859-1");
    EXPECT_EQ(ctxt->lastErrorCode, 0);
    xmlFreeParserCtxt(ctxt);
}

TEST(EntryRead, CatalogProcessingInstruction) {
    // recorded means that the context ends up with a catalog list, warned that code 93 was raised.
    struct Case {
        const char *doc;
        bool recorded;
        bool warned;
    };
    // The instruction counts only before the DOCTYPE and the root; later ones are ignored without
    // a warning. Blanks around = and either kind of quote are accepted. A wrong attribute name or
    // stray text after the value gives the warning and records nothing.
    const Case cases[] = {
        {"<?oasis-xml-catalog catalog='file:///tmp/c.xml'?><a/>", true, false},
        {"<?oasis-xml-catalog \n catalog = \"c.xml\" ?><a/>", true, false},
        {"<?oasis-xml-catalog href='c.xml'?><a/>", false, true},
        {"<?oasis-xml-catalog catalog='c.xml' x?><a/>", false, true},
        {"<!DOCTYPE a><?oasis-xml-catalog catalog='c.xml'?><a/>", false, false},
        {"<a><?oasis-xml-catalog catalog='c.xml'?></a>", false, false},
    };
    // Shared by the rows on purpose: the first two record a catalog, so the rows that expect none
    // also prove that a new read clears the old list.
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    for (const Case &c : cases) {
        // New for each row, so a 93 from one row cannot count for the next.
        ErrorCodes errors;
        xmlDocPtr d = xmlCtxtReadDoc(ctxt, u(c.doc), nullptr, nullptr, 0);
        EXPECT_NE(d, nullptr) << c.doc;
        // The instruction is reported like any other.
        EXPECT_NE(dumpDoc(d).find("<?oasis-xml-catalog"), std::string::npos) << c.doc;
        EXPECT_EQ(ctxt->localCatalogs != nullptr, c.recorded) << c.doc;
        EXPECT_EQ(errors.has(93), c.warned) << c.doc;
        xmlFreeDoc(d);
    }
    xmlFreeParserCtxt(ctxt);
}

TEST(EntryRead, AllocationFailures) {
    // The entity value contains an element, so reading with NOENT has to build extra nodes in the
    // tree, and the sweep covers those allocations too.
    const char doc[] =
        "<!DOCTYPE r [<!ENTITY e 'v<i/>'>]><r a='1' xmlns:p='urn:p'><p:b>t&e;</p:b><!--c--></r>";
    for (int options : {0, int(XML_PARSE_NOENT)}) {
        // Read once before the sweep, while allocations still succeed, to get the tree that
        // surviving runs must match. The dump is a string, so the document can be freed at once.
        xmlDocPtr whole = xmlReadMemory(doc, static_cast<int>(sizeof(doc) - 1), nullptr, nullptr,
                                        options);
        std::string expected = dumpDoc(whole);
        xmlFreeDoc(whole);
        // A failure either gives no document or one that lost nothing.
        EXPECT_GT(orvex::test::SweepAllocationFailures(
            [&] {
                return xmlReadMemory(doc, static_cast<int>(sizeof(doc) - 1), nullptr, nullptr,
                                     options);
            },
            [&](xmlDocPtr d) { return d == nullptr || dumpDoc(d) == expected; },
            [](xmlDocPtr d) { xmlFreeDoc(d); }),
                  50);
    }
}

}  // namespace
