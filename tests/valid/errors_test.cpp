// The validity-error routine as the declaration functions use it: which
// callback and data a message reaches, the record it leaves, the parser
// context found behind an embedded validation context, memory errors; and
// the validation context record itself.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include <orvex/parser.h>

#include "support/alloc_fail.h"
#include "support/capture_errors.h"
#include "valid_test_util.h"

namespace {

using namespace validtest;

// Stands in as an error callback where a test looks at the stored records and not at the printed
// text.
void ignore(void *, const char *, ...) {}

// Each declaration is made twice and only the second of each pair reports: the repeated element as
// an error, the repeated attribute as a warning.
TEST(ValidErrors, ErrorsAndWarningsReachTheirCallbacksWithTheUserData) {
    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    RecordingCtxt rec;
    xmlAddElementDecl(rec.get(), dtd, X("e"), XML_DECL_EMPTY, nullptr);
    xmlAddElementDecl(rec.get(), dtd, X("e"), XML_DECL_EMPTY, nullptr);
    xmlAddAttributeDecl(rec.get(), dtd, X("e"), X("a"), nullptr, XML_ATTR_CDATA,
                        XML_ATTR_DEFAULT_NONE, nullptr, nullptr);
    xmlAddAttributeDecl(rec.get(), dtd, X("e"), X("a"), nullptr, XML_ATTR_CDATA,
                        XML_ATTR_DEFAULT_NONE, nullptr, nullptr);
    EXPECT_EQ(rec.errors, std::vector<std::string>{"Redefinition of element e\n"});
    EXPECT_EQ(rec.warnings,
              std::vector<std::string>{"Attribute a of element e: already defined\n"});
    // One entry for each message, so both the error and the warning callback received the recorder
    // itself as user data.
    EXPECT_EQ(rec.data, (std::vector<void *>{&rec, &rec}));

    // The last error is recorded in the validity domain, not tied to any
    // parser context.
    xmlErrorPtr last = xmlGetLastError();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->domain, XML_DOMAIN_VALID);
    // The attribute was repeated last, so its warning is the one that remains here, having
    // replaced the element error.
    EXPECT_EQ(last->code, 501);
    EXPECT_EQ(last->level, XML_LEVEL_WARNING);
    EXPECT_EQ(last->context, nullptr);
    EXPECT_EQ(last->node, static_cast<void *>(dtd));
}

TEST(ValidErrors, WithoutACallbackTheThreadsHandlerGetsItsOwnData) {
    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    orvex::test::CaptureGenericErrors capture;
    int notAStream = 0;
    // Zeroed, so it has no callbacks and the message has to fall back to the handler that the
    // capture put in place.
    xmlValidCtxt ctxt{};
    ctxt.userData = &notAStream;  // must never be handed to the generic function
    xmlAddElementDecl(&ctxt, dtd, X("e"), XML_DECL_ANY, nullptr);
    xmlAddElementDecl(&ctxt, dtd, X("e"), XML_DECL_ANY, nullptr);
    EXPECT_EQ(capture.text(), "Redefinition of element e\n");
    EXPECT_EQ(notAStream, 0);
}

// The second declaration raises two errors in turn: its default holds a space and so is no valid
// ID value, and it is the second ID attribute of e. The first error does not stop the second
// check.
TEST(ValidErrors, TheRecordCarriesTheArguments) {
    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    ErrorLog log;
    xmlAddAttributeDecl(nullptr, dtd, X("e"), X("i1"), nullptr, XML_ATTR_ID,
                        XML_ATTR_DEFAULT_IMPLIED, nullptr, nullptr);
    xmlAddAttributeDecl(nullptr, dtd, X("e"), X("i2"), nullptr, XML_ATTR_ID,
                        XML_ATTR_DEFAULT_IMPLIED, X("bad value"), nullptr);
    // Stops the test here if a message is absent, as the lines below index the list.
    ASSERT_EQ(log.all().size(), 2u);
    // 500 with (name, element, value); extra texts: first, first, third.
    EXPECT_EQ(log.all()[0].code, 500);
    EXPECT_EQ(log.all()[0].extra1, "i2");
    EXPECT_EQ(log.all()[0].extra2, "i2");
    EXPECT_EQ(log.all()[0].extra3, "bad value");
    EXPECT_EQ(log.all()[1].code, 520);
    EXPECT_EQ(log.all()[1].message, "Element e has too may ID attributes defined : i2\n");
    EXPECT_EQ(log.all()[1].extra1, "e");
    // This message has only two arguments, the element and the attribute, so the third text reads
    // as empty.
    EXPECT_EQ(log.all()[1].extra3, "");
    EXPECT_EQ(log.all()[1].level, XML_LEVEL_ERROR);
}

TEST(ValidErrors, AnEmbeddedContextReportsThroughItsParserContext) {
    // The parser context is zeroed by hand, and only its validation part is filled in. That is
    // enough for the error routine, which goes from the validation context to the parser context
    // through userData.
    auto *pctxt = static_cast<xmlParserCtxt *>(xmlMalloc(sizeof(xmlParserCtxt)));
    std::memset(static_cast<void *>(pctxt), 0, sizeof(xmlParserCtxt));
    xmlValidCtxt *vctxt = &pctxt->validCtxt;
    vctxt->userData = pctxt;
    vctxt->error = &ignore;
    vctxt->marker = XML_VCTXT_DTD_FINISHED;

    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    xmlAddNotationDecl(vctxt, dtd, X("n"), X("p"), nullptr);
    // The repeated name triggers error 526, which must land both in the parser context's own
    // record and in the thread's last error.
    xmlAddNotationDecl(vctxt, dtd, X("n"), X("p"), nullptr);
    EXPECT_EQ(pctxt->lastError.code, 526);
    EXPECT_EQ(pctxt->lastError.domain, XML_DOMAIN_VALID);
    EXPECT_EQ(std::string(pctxt->lastError.message), "xmlAddNotationDecl: n already defined\n");
    ASSERT_NE(xmlGetLastError(), nullptr);
    EXPECT_EQ(xmlGetLastError()->context, static_cast<void *>(pctxt));
    // Releases the strings of the record and clears its code, so that the zero checked further
    // down shows the forged context never wrote here. It also leaves nothing behind for the plain
    // free at the end.
    xmlResetError(&pctxt->lastError);

    // The marker alone is not enough: the context must sit inside the
    // parser context it names.
    xmlResetLastError();
    // Lives on the stack, outside the memory of pctxt, though its user data and marker claim
    // otherwise.
    xmlValidCtxt forged{};
    forged.userData = pctxt;
    forged.error = vctxt->error;
    forged.marker = XML_VCTXT_EMBEDDED;
    // The notation n is already in the DTD, so this one call is enough to raise the error.
    xmlAddNotationDecl(&forged, dtd, X("n"), X("p"), nullptr);
    EXPECT_EQ(pctxt->lastError.code, 0);
    ASSERT_NE(xmlGetLastError(), nullptr);
    EXPECT_EQ(xmlGetLastError()->code, 526);
    EXPECT_EQ(xmlGetLastError()->context, nullptr);
    // The block came straight from xmlMalloc and not from a parser constructor, so it is released
    // as plain memory.
    xmlFree(pctxt);
}

TEST(ValidErrors, MemoryErrorsAreFatalWithTheirNote) {
    long attempts = orvex::test::SweepAllocationFailures(
        [] {
            xmlDocPtr doc;
            xmlDtdPtr dtd;
            {
                // Building the document must not fail; with the pause ended at the closing brace,
                // failures strike only the declaration call.
                orvex::test::PauseAllocFailures pause;
                doc = xmlNewDoc(nullptr);
                dtd = xmlCreateIntSubset(doc, X("r"), nullptr, nullptr);
            }
            ErrorLog log;
            bool added =
                xmlAddElementDecl(nullptr, dtd, X("p:only"), XML_DECL_EMPTY, nullptr) != nullptr;
            // The containers may report their own failure first.
            Raised last = log.all().empty() ? Raised{} : log.all().back();
            xmlFreeDoc(doc);
            return std::make_pair(added, last);
        },
        [](const std::pair<bool, Raised> &r) {
            // Every failed run must add nothing and end in a fatal error with code 2 in the
            // validity domain. The text depends on which allocation failed: the general note, or
            // the one for the element table, which ends in two newlines.
            const Raised &err = r.second;
            return !r.first && err.code == 2 && err.level == XML_LEVEL_FATAL &&
                   err.domain == XML_DOMAIN_VALID &&
                   (err.message == "Memory allocation failed : malloc failed\n" ||
                    err.message ==
                        "Memory allocation failed : xmlAddElementDecl: Table creation failed!\n\n");
        });
    EXPECT_GT(attempts, 1);
}

TEST(ValidErrors, ValidationContexts) {
    xmlValidCtxtPtr ctxt = xmlNewValidCtxt();
    ASSERT_NE(ctxt, nullptr);
    const char zero[sizeof(xmlValidCtxt)] = {};
    // Compares the raw bytes of the whole record, padding included, so every field added later
    // must start as zero too.
    EXPECT_EQ(std::memcmp(ctxt, zero, sizeof(xmlValidCtxt)), 0);
    // Both element stacks are released with it.
    ctxt->nodeStack = static_cast<xmlNodePtr *>(xmlMalloc(4 * sizeof(xmlNodePtr)));
    ctxt->stateStack = static_cast<xmlValidState *>(xmlMalloc(64));
    xmlFreeValidCtxt(ctxt);
    xmlFreeValidCtxt(nullptr);

    ErrorLog log;
    // Armed only after the log exists, so the context is what fails to allocate. The result must
    // be null, with a single message.
    orvex::test::FailAllocation fail(1);
    EXPECT_EQ(xmlNewValidCtxt(), nullptr);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Memory allocation failed : malloc failed\n"});
}

}  // namespace
