// Raising errors: what is stored where, which handler receives a record,
// the warnings switch, message formatting limits and allocation failure,
// the record functions, and the generic error setters with the default
// function.
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error_test_util.h"
#include "support/hook_counter.h"

namespace {

using errtest::Capture;
using errtest::ErrorReporting;
using errtest::FakeParser;
using errtest::FakeTree;
using errtest::InputDesc;
using errtest::MemStream;
using errtest::ErrorReportingDefault;

// Calls received by the handlers below.
struct Call {
    // One letter naming the handler that ran, which lets a test tell which of several installed
    // handlers was chosen.
    std::string who;
    // The data pointer as the handler received it; tests compare it with the pointers they passed
    // or installed.
    void *data;
    std::string text;
    // Kept for comparing addresses, as the record belongs to a context or to the thread. Null for
    // generic handlers, which get only text.
    const xmlError *record;
};
// Shared by all handlers below and not locked, so the tests that start a second thread collect its
// output in a local Capture instead.
std::vector<Call> calls;

// A record raised while allocation fails has a null message, and building a std::string from a
// null pointer is undefined.
std::string messageOf(const xmlError *e) { return e->message != nullptr ? e->message : "(none)"; }
// The three structured handlers differ only in the letter they record: S is passed to the raise, X
// sits in the SAX table and T is installed for the thread.
void structuredS(void *data, xmlErrorPtr e) { calls.push_back({"S", data, messageOf(e), e}); }
void structuredX(void *data, xmlErrorPtr e) { calls.push_back({"X", data, messageOf(e), e}); }
void structuredT(void *data, xmlErrorPtr e) { calls.push_back({"T", data, messageOf(e), e}); }

// A macro, since va_start has to be used inside the variadic function itself and the three
// functions differ only in name and letter. The format is expanded at once, because the arguments
// are gone after the handler returns.
#define ORVEX_GENERIC_RECORDER(fn, name)                             \
    void fn(void *data, const char *msg, ...) {                      \
        va_list ap;                                                  \
        va_start(ap, msg);                                           \
        calls.push_back({name, data, errtest::vformat(msg, ap), nullptr}); \
        va_end(ap);                                                  \
    }
// E and W go into the error and warning slots of a SAX table; C is passed to the raise as its
// channel.
ORVEX_GENERIC_RECORDER(genericE, "E")
ORVEX_GENERIC_RECORDER(genericW, "W")
ORVEX_GENERIC_RECORDER(genericC, "C")
#undef ORVEX_GENERIC_RECORDER

// The default function writes to `stream`; handlers record into `calls`.
class ErrorRaise : public ErrorReportingDefault {
protected:
    // The list is global, so entries from an earlier test would still be in it and upset the
    // counts checked below.
    void SetUp() override {
        ErrorReportingDefault::SetUp();
        calls.clear();
    }
};

// Passing the message through "%s" keeps any percent sign in it from being read as a conversion.
// The code is 9 because a raise with code 0 is dropped.
void raiseSimple(int domain, xmlErrorLevel level, const char *msg) {
    __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, domain, 9, level, nullptr, 0,
                    nullptr, nullptr, nullptr, 0, 0, "%s", msg);
}

// --- What is stored ----------------------------------------------------------

TEST_F(ErrorRaise, RecordFromParserContext) {
    FakeParser p({{"doc.xml", "<a>\n<b c>\n", 7, 2, 4}});
    FakeTree t("tree.xml");
    xmlNode *el = t.add(t.root(), XML_ELEMENT_NODE, "b", 40);
    __xmlRaiseError(nullptr, nullptr, nullptr, &p.ctxt, el, XML_DOMAIN_PARSER, 41, XML_LEVEL_FATAL,
                    nullptr, 99, "e1", "e2", "e3", 42, 77, "bad %s %d\n", "thing", 5);
    // A reference to the context's own record, so it shows the state after the raise.
    const xmlError &e = p.ctxt.lastError;
    EXPECT_EQ(e.domain, XML_DOMAIN_PARSER);
    EXPECT_EQ(e.code, 41);
    EXPECT_STREQ(e.message, "bad thing 5\n");
    EXPECT_EQ(e.level, XML_LEVEL_FATAL);
    EXPECT_STREQ(e.file, "doc.xml");
    EXPECT_EQ(e.line, 2);  // from the input, not the argument
    EXPECT_EQ(e.column, 4);
    EXPECT_STREQ(e.extraText1, "e1");
    EXPECT_STREQ(e.extraText2, "e2");
    EXPECT_STREQ(e.extraText3, "e3");
    // The extra integer is kept apart from the column argument, 77, which loses to the input's
    // column.
    EXPECT_EQ(e.extraInt, 42);
    EXPECT_EQ(e.context, &p.ctxt);
    EXPECT_EQ(e.node, el);

    // The thread's last error is a copy with strings of its own.
    xmlErrorPtr last = xmlGetLastError();
    ASSERT_NE(last, nullptr);
    // Two distinct records: resetting or replacing one must leave the other usable.
    ASSERT_NE(last, &p.ctxt.lastError);
    EXPECT_EQ(last->code, 41);
    EXPECT_EQ(last->line, 2);
    EXPECT_EQ(last->column, 4);
    EXPECT_EQ(last->extraInt, 42);
    // Context and node are copied as plain pointers, so both records refer to the same objects.
    EXPECT_EQ(last->context, &p.ctxt);
    EXPECT_EQ(last->node, el);
    // The same five string fields in the same order in both arrays, so equal indexes can be
    // compared.
    const char *const mine[] = {e.message, e.file, e.extraText1, e.extraText2, e.extraText3};
    const char *const copy[] = {last->message, last->file, last->extraText1, last->extraText2,
                                last->extraText3};
    for (int i = 0; i < 5; i++) {
        EXPECT_STREQ(mine[i], copy[i]);
        // Equal text at different addresses. A shared pointer would be freed twice once both
        // records are reset.
        EXPECT_NE(mine[i], copy[i]);
    }
}

TEST_F(ErrorRaise, ParserLocationRules) {
    struct Row {
        const char *name;
        std::vector<InputDesc> inputs;
        const char *file;  // passed
        const char *expectFile;
        int expectLine;
        int expectColumn;
    } rows[] = {
        {"current_input", {{"doc.xml", "<a/>", 1, 3, 8}}, nullptr, "doc.xml", 3, 8},
        {"entity_uses_input_below",
         {{"doc.xml", "<a/>", 1, 3, 8}, {nullptr, "text", 1, 1, 2}}, nullptr, "doc.xml", 3, 8},
        {"named_entity_is_used",
         {{"doc.xml", "<a/>", 1, 3, 8}, {"ent.xml", "text", 1, 1, 2}}, nullptr, "ent.xml", 1, 2},
        {"passed_file_keeps_passed_position", {{"doc.xml", "<a/>", 1, 3, 8}}, "given.xml",
         "given.xml", 6, 5},
        {"memory_input_has_no_file", {{nullptr, "<a/>", 1, 3, 8}}, nullptr, nullptr, 3, 8},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh context for each row, so no record from the row before can satisfy the checks.
        FakeParser p(r.inputs);
        __xmlRaiseError(nullptr, nullptr, nullptr, &p.ctxt, nullptr, XML_DOMAIN_NAMESPACE, 9,
                        XML_LEVEL_ERROR, r.file, 6, nullptr, nullptr, nullptr, 0, 5, "m\n");
        ASSERT_NE(xmlCtxtGetLastError(&p.ctxt), nullptr);
        // EXPECT_STREQ accepts two null pointers as equal, which is what the memory input row
        // relies on.
        EXPECT_STREQ(p.ctxt.lastError.file, r.expectFile);
        EXPECT_EQ(p.ctxt.lastError.line, r.expectLine);
        EXPECT_EQ(p.ctxt.lastError.column, r.expectColumn);
    }
}

// Outside the parser-family domains the context is only stored, never read.
TEST_F(ErrorRaise, OtherDomainsDoNotReadTheContext) {
    // Far smaller than a parser context: reading inputs or a SAX table through its address would
    // run past the variable.
    int notAParser = 0;
    __xmlRaiseError(nullptr, nullptr, nullptr, &notAParser, nullptr, XML_DOMAIN_SCHEMASV, 9,
                    XML_LEVEL_ERROR, "s.xsd", 4, nullptr, nullptr, nullptr, 0, 0, "m\n");
    ASSERT_NE(xmlGetLastError(), nullptr);
    EXPECT_EQ(xmlGetLastError()->context, &notAParser);
    EXPECT_STREQ(xmlGetLastError()->file, "s.xsd");
    // The location is the passed file and line, as no input is consulted in this domain.
    EXPECT_EQ(stream.text(), "s.xsd:4: Schemas validity error : m\n");
}

TEST_F(ErrorRaise, WarningsSwitchedOff) {
    FakeParser p({{"doc.xml", "<a/>", 1, 1}});
    // Leaves a known last error and some printed text, against which the dropped warnings are
    // compared.
    raiseSimple(XML_DOMAIN_IO, XML_LEVEL_ERROR, "first\n");
    xmlErrorPtr before = xmlGetLastError();
    ASSERT_NE(before, nullptr);
    // Taken before the structured handler is installed; from then on raises go to calls and the
    // stream must not grow.
    std::string printed = stream.text();
    Capture structuredCtx;
    xmlSetStructuredErrorFunc(&structuredCtx, structuredT);

    xmlGetWarningsDefaultValue = 0;
    // Tried both without and with a parser context, as the two store and deliver along different
    // paths.
    raiseSimple(XML_DOMAIN_IO, XML_LEVEL_WARNING, "warned\n");
    __xmlRaiseError(nullptr, nullptr, nullptr, &p.ctxt, nullptr, XML_DOMAIN_PARSER, 9,
                    XML_LEVEL_WARNING, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, "warned\n");
    // The dropped warning did not replace the earlier error.
    EXPECT_STREQ(xmlGetLastError()->message, "first\n");
    // The context had no record before, and the parser warning must not have created one.
    EXPECT_EQ(xmlCtxtGetLastError(&p.ctxt), nullptr);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(stream.text(), printed);

    // Errors are still recorded and delivered.
    raiseSimple(XML_DOMAIN_IO, XML_LEVEL_ERROR, "second\n");
    EXPECT_STREQ(xmlGetLastError()->message, "second\n");
    // Only the error counts; the two warnings before it left no call behind.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "second\n");

    // Switched back on, warnings are delivered again.
    xmlGetWarningsDefaultValue = 1;
    raiseSimple(XML_DOMAIN_IO, XML_LEVEL_WARNING, "warned\n");
    EXPECT_EQ(xmlGetLastError()->level, XML_LEVEL_WARNING);
    // One more than before: the warning raised after the switch was set back to 1.
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ErrorRaise, CodeZeroRecordsAndPrintsNothing) {
    FakeParser p({{"doc.xml", "<a/>", 1, 1}});
    // Gives the last error a value that must survive both raises below.
    raiseSimple(XML_DOMAIN_IO, XML_LEVEL_ERROR, "kept\n");
    std::string printed = stream.text();
    // Goes through a parser context with a SAX table, the other raise through a structured handler
    // passed in, so code 0 is tried on both routes.
    __xmlRaiseError(nullptr, nullptr, nullptr, &p.ctxt, nullptr, XML_DOMAIN_PARSER, 0,
                    XML_LEVEL_ERROR, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, "m\n");
    // Even the fatal level and an explicit handler do not make code 0 count.
    __xmlRaiseError(structuredS, nullptr, nullptr, nullptr, nullptr, XML_DOMAIN_XPATH, 0,
                    XML_LEVEL_FATAL, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, "m\n");
    EXPECT_STREQ(xmlGetLastError()->message, "kept\n");
    EXPECT_EQ(xmlCtxtGetLastError(&p.ctxt), nullptr);
    EXPECT_EQ(stream.text(), printed);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ErrorRaise, MessageWithoutFormat) {
    // The format itself is null, not an empty string, and the fixed text takes its place.
    __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, XML_DOMAIN_IO, 9, XML_LEVEL_ERROR,
                    nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr);
    ASSERT_NE(xmlGetLastError(), nullptr);
    EXPECT_STREQ(xmlGetLastError()->message, "No error message provided");
    // The stored message has no newline; the report adds one only to what it prints.
    EXPECT_EQ(stream.text(), "I/O error : No error message provided\n");
}

// Messages keep their full text below 64000 bytes; longer ones are cut to
// fit and stay terminated.
TEST_F(ErrorRaise, LongMessagesAreCut) {
    // The longest message kept is 63999 bytes, as one byte of the 64000 goes to the terminating
    // zero. The first two lengths fit, the third is one too long and the last far beyond.
    for (size_t length : {size_t{63998}, size_t{63999}, size_t{64000}, size_t{70000}}) {
        std::string text(length, 'x');
        // Marks the first byte, so a copy that lost its beginning would not match the run of 'x'.
        text[0] = 'A';
        raiseSimple(XML_DOMAIN_IO, XML_LEVEL_ERROR, text.c_str());
        ASSERT_NE(xmlGetLastError(), nullptr);
        const char *message = xmlGetLastError()->message;
        // For length 64000 this gives 63999, so a single byte is cut; for 63998 nothing is.
        size_t kept = std::min(length, size_t{63999});
        // strlen also shows that the cut message is terminated. It is asserted first, so a wrong
        // length stops the test before the long texts are compared and printed.
        ASSERT_EQ(std::strlen(message), kept) << length;
        EXPECT_EQ(std::string(message), text.substr(0, kept));
    }
}

// --- Allocation failure --------------------------------------------------------

void *failMalloc(size_t) { return nullptr; }
// Fails without touching the old block, which stays valid and still belongs to the caller, as with
// the standard realloc.
void *failRealloc(void *, size_t) { return nullptr; }
char *failStrdup(const char *) { return nullptr; }

// Every allocation fails while alive; releases still work.
class FailingAllocator {
public:
    // Saves the current hooks and keeps the real free function in place, so strings allocated
    // before the failure began can still be released.
    FailingAllocator() {
        xmlGcMemGet(&free_, &malloc_, &atomic_, &realloc_, &strdup_);
        xmlGcMemSetup(free_, failMalloc, failMalloc, failRealloc, failStrdup);
    }
    // Restoring in the destructor puts the hooks back at the end of the scope, even when an
    // assertion leaves the test early.
    ~FailingAllocator() { xmlGcMemSetup(free_, malloc_, atomic_, realloc_, strdup_); }

private:
    // The hooks that were active before; the destructor installs all five again.
    xmlFreeFunc free_;
    xmlMallocFunc malloc_, atomic_;
    xmlReallocFunc realloc_;
    xmlStrdupFunc strdup_;
};

TEST_F(ErrorRaise, AllocationFailureWhileRaising) {
    // Set up before the hooks start to fail, so that only the raises run without memory.
    FakeParser p({{"doc.xml", "<a/>", 1, 3}});
    raiseSimple(XML_DOMAIN_IO, XML_LEVEL_ERROR, "old\n");  // released when replaced
    std::string printed = stream.text();
    {
        // Limits the failure to the three raises; the comparisons below run with the saved hooks
        // restored.
        FailingAllocator failing;
        // The message, the file and the extra text all need a copy, and none can be made.
        __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, XML_DOMAIN_IO, 9,
                        XML_LEVEL_ERROR, "x.xml", 3, "e1", nullptr, nullptr, 0, 0, "m %d\n", 1);
        // Recording into calls still works, since std::vector and std::string allocate with
        // operator new and not through these hooks.
        __xmlRaiseError(nullptr, genericC, nullptr, nullptr, nullptr, XML_DOMAIN_IO, 9,
                        XML_LEVEL_ERROR, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, "m\n");
        // Raised last, so its code 11 is the one the thread's record must show at the end.
        __xmlRaiseError(nullptr, nullptr, nullptr, &p.ctxt, nullptr, XML_DOMAIN_PARSER, 11,
                        XML_LEVEL_FATAL, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, "m\n");
    }
    // The file copy failed too, so the first report has no location; the
    // parser's report takes its location from the input.
    EXPECT_EQ(stream.text(), printed +
                                 "I/O error : out of memory error\n"
                                 "doc.xml:3: parser error : out of memory error\n<a/>\n ^\n");
    // A plain channel receives the same words.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "out of memory error\n");
    ASSERT_NE(xmlCtxtGetLastError(&p.ctxt), nullptr);
    // The record counts as set through its code even though no string could be stored, so readers
    // of a record must expect a null message.
    EXPECT_EQ(p.ctxt.lastError.message, nullptr);
    EXPECT_EQ(p.ctxt.lastError.file, nullptr);
    ASSERT_NE(xmlGetLastError(), nullptr);
    EXPECT_EQ(xmlGetLastError()->code, 11);
    EXPECT_EQ(xmlGetLastError()->message, nullptr);
}

// --- Who receives a record ----------------------------------------------------

enum class Data { Passed, Callback, ThreadCtx };
// Where text written to a generic function lands: the thread's own generic
// context (a report through the thread's function), or the data passed to
// the raise (a plain message through the thread's function as channel).
enum class Text { Nowhere, ThreadGeneric, PassedData };

// Each row describes what is installed or passed, and then who must be called, with which data
// pointer and what text lands where. The flags are read in ErrorPrecedence to build the situation.
struct PrecedenceCase {
    const char *name;
    bool parser;           // a parser context is passed
    bool saxTable;         // the context has a SAX table
    // XML_SAX2_MAGIC marks a table whose structuredError slot may be used; with 1 the slot is
    // ignored even when it is filled.
    unsigned saxInit;      // its initialized slot
    bool saxStructured;    // X in its structuredError slot
    bool saxError;         // E in its error slot, W in its warning slot
    bool passStructured;   // S passed
    // Null leaves the choice to the SAX table or to the thread's own generic function.
    xmlGenericErrorFunc passChannel;
    bool thread;           // T installed with xmlSetStructuredErrorFunc
    int domain;
    xmlErrorLevel level;
    const char *who;       // the handler called, or "" for none
    // Checked only when who is not empty; it names the pointer the handler must have been given.
    Data data;
    Text where;
    const char *text;      // what the generic function wrote
};

// A passed S beats X in the SAX table, and T beats both unless a channel is passed as well, which
// keeps S. T gets its own context only if no other structured handler was present; where it
// displaces S or X, it gets the passed data. Handlers taken from the table, and S next to a parser
// context, get the context's callbackData. An empty error slot delivers nothing at all and does
// not fall back to the generic function.
const PrecedenceCase kPrecedence[] = {
    {"generic_function_gets_message_alone", false, false, 0, false, false, false, nullptr, false,
     XML_DOMAIN_REGEXP, XML_LEVEL_ERROR, "", Data::Passed, Text::PassedData, "m\n"},
    {"sax_error_slot", true, true, XML_SAX2_MAGIC, false, true, false, nullptr, false,
     XML_DOMAIN_PARSER, XML_LEVEL_ERROR, "E", Data::Callback, Text::Nowhere, ""},
    {"sax_warning_slot", true, true, XML_SAX2_MAGIC, false, true, false, nullptr, false,
     XML_DOMAIN_PARSER, XML_LEVEL_WARNING, "W", Data::Callback, Text::Nowhere, ""},
    {"sax_fatal_uses_error_slot", true, true, 1, false, true, false, nullptr, false,
     XML_DOMAIN_PARSER, XML_LEVEL_FATAL, "E", Data::Callback, Text::Nowhere, ""},
    {"sax2_structured_slot", true, true, XML_SAX2_MAGIC, true, true, false, nullptr, false,
     XML_DOMAIN_PARSER, XML_LEVEL_ERROR, "X", Data::Callback, Text::Nowhere, ""},
    {"version1_table_has_no_structured_slot", true, true, 1, true, true, false, nullptr, false,
     XML_DOMAIN_PARSER, XML_LEVEL_ERROR, "E", Data::Callback, Text::Nowhere, ""},
    {"passed_structured_over_sax2", true, true, XML_SAX2_MAGIC, true, true, true, nullptr, false,
     XML_DOMAIN_PARSER, XML_LEVEL_ERROR, "S", Data::Callback, Text::Nowhere, ""},
    {"thread_structured_over_sax2", true, true, XML_SAX2_MAGIC, true, true, false, nullptr, true,
     XML_DOMAIN_PARSER, XML_LEVEL_ERROR, "T", Data::Passed, Text::Nowhere, ""},
    {"thread_structured_over_sax_error", true, true, XML_SAX2_MAGIC, false, true, false, nullptr,
     true, XML_DOMAIN_PARSER, XML_LEVEL_WARNING, "T", Data::ThreadCtx, Text::Nowhere, ""},
    {"thread_structured_replaces_passed", false, false, 0, false, false, true, nullptr, true,
     XML_DOMAIN_REGEXP, XML_LEVEL_ERROR, "T", Data::Passed, Text::Nowhere, ""},
    {"passed_channel_keeps_passed_structured", false, false, 0, false, false, true, genericC, true,
     XML_DOMAIN_REGEXP, XML_LEVEL_ERROR, "S", Data::Passed, Text::Nowhere, ""},
    {"passed_structured_alone", false, false, 0, false, false, true, nullptr, false,
     XML_DOMAIN_REGEXP, XML_LEVEL_ERROR, "S", Data::Passed, Text::Nowhere, ""},
    {"thread_structured_alone", false, false, 0, false, false, false, nullptr, true,
     XML_DOMAIN_REGEXP, XML_LEVEL_WARNING, "T", Data::ThreadCtx, Text::Nowhere, ""},
    {"thread_structured_in_parser_domain_without_context", false, false, 0, false, false, false,
     nullptr, true, XML_DOMAIN_PARSER, XML_LEVEL_ERROR, "T", Data::ThreadCtx, Text::Nowhere, ""},
    {"passed_channel_called_once_with_message", false, false, 0, false, false, false, genericC,
     false, XML_DOMAIN_REGEXP, XML_LEVEL_ERROR, "C", Data::Passed, Text::Nowhere, ""},
    {"context_without_sax_table_uses_generic", true, false, 0, false, false, false, nullptr,
     false, XML_DOMAIN_PARSER, XML_LEVEL_ERROR, "", Data::Passed, Text::PassedData, "m\n"},
    {"empty_sax_error_slot_delivers_nothing", true, true, XML_SAX2_MAGIC, false, false, false,
     nullptr, false, XML_DOMAIN_PARSER, XML_LEVEL_ERROR, "", Data::Passed, Text::Nowhere, ""},
    {"validity_channel_with_sax2_structured", true, true, XML_SAX2_MAGIC, true, false, false,
     xmlParserValidityError, false, XML_DOMAIN_VALID, XML_LEVEL_ERROR, "X", Data::Passed,
     Text::Nowhere, ""},
    {"validity_channel_reports_on_generic", true, true, XML_SAX2_MAGIC, false, false, false,
     xmlParserValidityWarning, false, XML_DOMAIN_VALID, XML_LEVEL_WARNING, "", Data::Passed,
     Text::ThreadGeneric, "p.xml:1: validity warning : m\n<x/>\n ^\n"},
    {"parser_error_channel_reports_on_generic", false, false, 0, false, false, false,
     xmlParserError, false, XML_DOMAIN_XPATH, XML_LEVEL_ERROR, "", Data::Passed,
     Text::ThreadGeneric, "XPath error : m\n"},
};

void PrintTo(const PrecedenceCase &c, std::ostream *os) { *os << c.name; }

// Builds on ErrorRaise, so calls starts empty for each row.
class ErrorPrecedence : public ErrorRaise,
                        public ::testing::WithParamInterface<PrecedenceCase> {};

TEST_P(ErrorPrecedence, ChoosesHandler) {
    const PrecedenceCase &c = GetParam();
    FakeParser p({{"p.xml", "<x/>", 1, 1}});
    // Clears the table the FakeParser came with, so only the slots set by the row can be chosen.
    p.sax = xmlSAXHandler{};
    p.sax.initialized = c.saxInit;
    if (c.saxStructured) p.sax.structuredError = structuredX;
    if (c.saxError) {
        p.sax.error = genericE;
        p.sax.warning = genericW;
    }
    // Different from a table with empty slots: without a table the message goes to the thread's
    // generic function.
    if (!c.saxTable) p.ctxt.saxHandler = nullptr;
    // Every data pointer is a Capture, so that a generic function handed
    // any of them records what it was given.
    Capture callbackData, passedData, threadCtx;
    // Distinct from the data passed to the raise, so the check can tell which of the two a handler
    // got.
    p.ctxt.callbackData = &callbackData;
    // Replaces the default function of the fixture. Since it is not the default, a raise hands it
    // the message alone.
    xmlSetGenericErrorFunc(&out, errtest::captureGeneric);
    // Must follow the generic setter, because both write the same context slot and the later call
    // wins.
    if (c.thread) xmlSetStructuredErrorFunc(&threadCtx, structuredT);
    // With T installed the generic function's context is threadCtx, so that is where text sent to
    // the thread's generic context would land.
    Capture &threadGeneric = c.thread ? threadCtx : out;

    // The message holds no conversion and is the format itself, so each route has to deliver
    // exactly "m" and a newline.
    __xmlRaiseError(c.passStructured ? structuredS : nullptr, c.passChannel, &passedData,
                    c.parser ? &p.ctxt : nullptr, nullptr, c.domain, 5, c.level, nullptr, 0,
                    nullptr, nullptr, nullptr, 0, 0, "m\n");

    std::string who = calls.empty() ? "" : calls[0].who;
    EXPECT_EQ(who, c.who);
    // One raise reaches at most one of the recording handlers, never a structured and a generic
    // one together.
    EXPECT_LE(calls.size(), 1u);
    if (!calls.empty()) {
        // The row names the pointer symbolically because the three captures exist only inside this
        // test.
        void *expected = c.data == Data::Passed     ? static_cast<void *>(&passedData)
                         : c.data == Data::Callback ? static_cast<void *>(&callbackData)
                                                    : static_cast<void *>(&threadCtx);
        EXPECT_EQ(calls[0].data, expected);
        EXPECT_EQ(calls[0].text, "m\n");
        if (calls[0].record != nullptr) {
            // A structured handler sees the stored record itself: the context's when a parser
            // context was passed, otherwise the thread's.
            EXPECT_EQ(calls[0].record, c.parser ? &p.ctxt.lastError : xmlGetLastError());
        }
    }
    // Both destinations are checked in every row, so text that went to the wrong one fails twice:
    // missing here and unexpected there.
    EXPECT_EQ(threadGeneric.text(), c.where == Text::ThreadGeneric ? c.text : "");
    EXPECT_EQ(passedData.text(), c.where == Text::PassedData ? c.text : "");
    // A generic function must never be handed callbackData.
    EXPECT_EQ(callbackData.text(), "");
    // Whoever receives it, the record is stored.
    ASSERT_NE(xmlGetLastError(), nullptr);
    // Holds even for the row where nothing is delivered.
    EXPECT_EQ(xmlGetLastError()->code, 5);
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorPrecedence, ::testing::ValuesIn(kPrecedence),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Record functions ---------------------------------------------------------

char *hookCopy(const char *s) {
    // Counts the terminating zero, which memcpy then copies along.
    size_t n = std::strlen(s) + 1;
    // Record strings are released through the library's free hook, so they must come from its
    // allocation hook, not from new or a literal.
    auto *p = static_cast<char *>(xmlMalloc(n));
    std::memcpy(p, s, n);
    return p;
}

TEST_F(ErrorRaise, CopyErrorReplacesEveryString) {
    // Created before the first hookCopy, so every string in this test is counted and the final
    // balance can reach 0.
    orvex::test::HookCounter counter;
    // Only the addresses matter: context and node are copied as pointers and not followed.
    int ctxToken = 0, nodeToken = 0;
    xmlError from{};
    from.domain = XML_DOMAIN_XPATH;
    from.code = 7;
    from.message = hookCopy("new message");
    from.level = XML_LEVEL_FATAL;
    from.file = hookCopy("new.xml");
    from.line = 12;
    from.extraText1 = hookCopy("n1");
    from.extraText2 = hookCopy("n2");
    from.extraText3 = hookCopy("n3");
    from.extraInt = 4;
    from.column = 8;
    from.context = &ctxToken;
    from.node = &nodeToken;
    xmlError to{};
    // A non-zero code makes the target a record in use. It holds three old strings and lacks the
    // first and third extra text, so the copy must both replace and fill in.
    to.code = 3;
    to.message = hookCopy("old message");
    to.file = hookCopy("old.xml");
    to.extraText2 = hookCopy("o2");

    ASSERT_EQ(xmlCopyError(&from, &to), 0);
    EXPECT_EQ(to.domain, XML_DOMAIN_XPATH);
    EXPECT_EQ(to.code, 7);
    EXPECT_EQ(to.level, XML_LEVEL_FATAL);
    EXPECT_EQ(to.line, 12);
    EXPECT_EQ(to.extraInt, 4);
    EXPECT_EQ(to.column, 8);
    EXPECT_EQ(to.context, &ctxToken);
    EXPECT_EQ(to.node, &nodeToken);
    EXPECT_STREQ(to.message, "new message");
    EXPECT_STREQ(to.file, "new.xml");
    EXPECT_STREQ(to.extraText1, "n1");
    EXPECT_STREQ(to.extraText2, "n2");
    EXPECT_STREQ(to.extraText3, "n3");
    // The target has a copy of its own, so resetting from later does not invalidate it.
    EXPECT_NE(to.message, from.message);

    // Onto itself: the strings are duplicated before the old ones go.
    ASSERT_EQ(xmlCopyError(&to, &to), 0);
    // Freeing the old strings before duplicating them would have read released memory here.
    EXPECT_STREQ(to.message, "new message");
    EXPECT_STREQ(to.extraText3, "n3");

    // Strings missing in the source leave none behind in the target.
    xmlError sparse{};
    // Set, so the source counts as a real record that simply has no strings.
    sparse.code = 1;
    ASSERT_EQ(xmlCopyError(&sparse, &to), 0);
    // The old pointers must be cleared as well as freed, or the reset below would free them again.
    EXPECT_EQ(to.message, nullptr);
    EXPECT_EQ(to.file, nullptr);

    // A null source or target is refused with -1 and leaves the other record as it was.
    EXPECT_EQ(xmlCopyError(nullptr, &to), -1);
    EXPECT_EQ(xmlCopyError(&from, nullptr), -1);
    xmlResetError(&from);
    xmlResetError(&to);
    // No allocation is left: the strings replaced by the copies and those dropped by the resets
    // were all released.
    EXPECT_EQ(counter.live(), 0);
    EXPECT_EQ(from.message, nullptr);
    // A reset clears the whole record, plain fields and pointers alike, which also marks it as
    // unset.
    EXPECT_EQ(from.code, 0);
    EXPECT_EQ(from.context, nullptr);
}

// A record that is not set is left alone, whatever its other fields hold.
TEST_F(ErrorRaise, ResetErrorIgnoresUnsetRecords) {
    // An array on the stack, which must not reach the free hook.
    char fixed[] = "not owned";
    xmlError e{};
    // The code stays 0, and that alone makes the record count as unset.
    e.message = fixed;
    e.line = 3;
    xmlResetError(&e);
    xmlResetError(nullptr);
    // Both fields keep their values: the reset returns before freeing or clearing anything.
    EXPECT_EQ(e.message, fixed);
    EXPECT_EQ(e.line, 3);
}

TEST_F(ErrorRaise, ContextLastError) {
    FakeParser p({{"doc.xml", "<a/>", 1, 1}});
    // No context and a context without an error give the same answer, null.
    EXPECT_EQ(xmlCtxtGetLastError(nullptr), nullptr);
    EXPECT_EQ(xmlCtxtGetLastError(&p.ctxt), nullptr);
    // Accepts null and does nothing.
    xmlCtxtResetLastError(nullptr);

    __xmlRaiseError(nullptr, nullptr, nullptr, &p.ctxt, nullptr, XML_DOMAIN_PARSER, 23,
                    XML_LEVEL_ERROR, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, "m\n");
    // The result points into the context, so a later raise or reset changes what it shows; a
    // caller that needs to keep it has to copy it.
    EXPECT_EQ(xmlCtxtGetLastError(&p.ctxt), &p.ctxt.lastError);
    EXPECT_EQ(p.ctxt.lastError.code, 23);

    // Set by hand after the raise, to show that the reset clears lastError and leaves the rest of
    // the context alone.
    p.ctxt.isWellFormed = 1;
    xmlCtxtResetLastError(&p.ctxt);
    EXPECT_EQ(xmlCtxtGetLastError(&p.ctxt), nullptr);
    EXPECT_EQ(p.ctxt.lastError.message, nullptr);
    EXPECT_EQ(p.ctxt.isWellFormed, 1);
    // The thread's copy stays until it is reset itself.
    ASSERT_NE(xmlGetLastError(), nullptr);
    EXPECT_EQ(xmlGetLastError()->code, 23);
    xmlResetLastError();
    EXPECT_EQ(xmlGetLastError(), nullptr);
}

// Each thread has its own last error.
TEST_F(ErrorRaise, LastErrorIsPerThread) {
    // Stored on the main thread before the other one starts, so a shared record would be visible
    // there.
    raiseSimple(XML_DOMAIN_IO, XML_LEVEL_ERROR, "main\n");
    // The other thread's generic function is its own, so it gets the
    // message alone.
    std::thread other([] {
        // Local to the thread and filled by the capture function installed next.
        Capture theirs;
        xmlSetGenericErrorFunc(&theirs, errtest::captureGeneric);
        // A new thread starts without a last error, although the main thread already has one.
        EXPECT_EQ(xmlGetLastError(), nullptr);
        raiseSimple(XML_DOMAIN_IO, XML_LEVEL_ERROR, "other\n");
        EXPECT_STREQ(xmlGetLastError()->message, "other\n");
        EXPECT_EQ(theirs.text(), "other\n");
        // The function and its context are put back before theirs goes out of scope.
        xmlSetGenericErrorFunc(nullptr, nullptr);
    });
    other.join();
    // Neither the other thread's raise nor its end changed this record.
    EXPECT_STREQ(xmlGetLastError()->message, "main\n");
    // The other thread's message did not reach the main thread's stream.
    EXPECT_EQ(stream.text(), "I/O error : main\n");
}

TEST_F(ErrorRaise, SimpleError) {
    // For XML_ERR_NO_MEMORY the format is ignored: the text is fixed, the extra string follows
    // after a colon if there is one, and the level is fatal. Other codes format the message with
    // the extra string and use the error level.
    struct Row {
        int code;
        const char *format;
        const char *extra;
        const char *message;
        xmlErrorLevel level;
        const char *report;
    } rows[] = {
        {XML_ERR_NO_MEMORY, "unused %s", "building x", "Memory allocation failed : building x\n",
         XML_LEVEL_FATAL, "error : Memory allocation failed : building x\n"},
        {XML_ERR_NO_MEMORY, "unused", nullptr, "Memory allocation failed\n", XML_LEVEL_FATAL,
         "error : Memory allocation failed\n"},
        {7, "bad name %s\n", "foo", "bad name foo\n", XML_LEVEL_ERROR, "error : bad name foo\n"},
    };
    std::string printed;
    for (const Row &r : rows) {
        // The null argument is the node, so these reports carry no location.
        __xmlSimpleError(XML_DOMAIN_TREE, r.code, nullptr, r.format, r.extra);
        xmlErrorPtr e = xmlGetLastError();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->domain, XML_DOMAIN_TREE);
        EXPECT_EQ(e->code, r.code);
        EXPECT_STREQ(e->message, r.message);
        EXPECT_EQ(e->level, r.level);
        // The extra string is stored in the record too, and stays null in the row without one.
        EXPECT_STREQ(e->extraText1, r.extra);
        printed += r.report;
        EXPECT_EQ(stream.text(), printed);
    }

    FakeTree t("t.xml");
    xmlNode *el = t.add(t.root(), XML_ELEMENT_NODE, "e", 5);
    // The null format is possible only because this code never uses it.
    __xmlSimpleError(XML_DOMAIN_PARSER, XML_ERR_NO_MEMORY, el, nullptr, "copying");
    EXPECT_EQ(stream.text(),
              printed + "t.xml:5: element e: parser error : Memory allocation failed : copying\n");
    EXPECT_EQ(xmlGetLastError()->node, el);
}

// --- Setters and the default function -----------------------------------------

TEST_F(ErrorRaise, DefaultFunctionWritesToStreamContext) {
    // The fixture made its stream the generic context, and that is where the default function
    // writes.
    EXPECT_EQ(xmlGenericErrorContext, stream.fp);
    // No newline in the message; the expected text shows the one the report adds.
    raiseSimple(XML_DOMAIN_IO, XML_LEVEL_ERROR, "to the stream");
    FakeParser p({{"p.xml", "<x/>", 1, 1}});
    // Without a SAX table the raise falls back to the thread's function, which is the default one
    // here and therefore gets the full report with its source window.
    p.ctxt.saxHandler = nullptr;
    __xmlRaiseError(nullptr, nullptr, nullptr, &p.ctxt, nullptr, XML_DOMAIN_PARSER, 5,
                    XML_LEVEL_ERROR, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, "m\n");
    // A direct call bypasses the report, so only the formatted text is written, with no level
    // word.
    xmlGenericError(xmlGenericErrorContext, "plain %d\n", 3);
    EXPECT_EQ(stream.text(), "I/O error : to the stream\np.xml:1: parser error : m\n<x/>\n ^\nplain 3\n");
}

TEST_F(ErrorRaise, FprintfAsChannel) {
    // Separate from the fixture's stream, so the test can tell where each report went.
    MemStream target;
    FakeParser p({{"p.xml", "<x/>", 1, 1}});
    // fprintf given as the channel gets the complete report, with the passed data used as its FILE
    // pointer, whereas another plain channel such as genericC gets only the message.
    __xmlRaiseError(nullptr, errtest::fprintfChannel(), target.fp, &p.ctxt, nullptr,
                    XML_DOMAIN_PARSER, 5, XML_LEVEL_ERROR, nullptr, 0, nullptr, nullptr, nullptr, 0,
                    0, "m\n");
    // The caret under the '+' comes from offset 1 into "1+", so the XPath lines also go to the
    // passed stream.
    __xmlRaiseError(nullptr, errtest::fprintfChannel(), target.fp, nullptr, nullptr, XML_DOMAIN_XPATH,
                    5, XML_LEVEL_ERROR, nullptr, 0, "1+", nullptr, nullptr, 1, 0, "m");
    EXPECT_EQ(target.text(), "p.xml:1: parser error : m\n<x/>\n ^\nXPath error : m\n1+\n ^\n");
    // Passing a channel replaces the thread's function; it does not add to it.
    EXPECT_EQ(stream.text(), "");
}

TEST_F(ErrorRaise, DefaultFunctionWithEmptyContextUsesStderr) {
    // Brings back the default function with no stream, undoing the fixture's choice.
    xmlSetGenericErrorFunc(nullptr, nullptr);
    errtest::StderrCapture err;
    raiseSimple(XML_DOMAIN_IO, XML_LEVEL_ERROR, "to stderr\n");
    EXPECT_EQ(err.text(), "I/O error : to stderr\n");
    // The empty context slot was filled with stderr by the time the report was written.
    EXPECT_EQ(xmlGenericErrorContext, static_cast<void *>(stderr));
}

// A structured handler's context is never taken for a stream.
TEST_F(ErrorRaise, StructuredContextIsNotAStream) {
    // Removes the fixture's stream, so the default function has no stream of its own to fall back
    // on.
    xmlSetGenericErrorFunc(nullptr, nullptr);
    // Writing to this object as if it were a FILE would corrupt memory, which is what the default
    // function must avoid.
    Capture notAStream;
    xmlSetStructuredErrorFunc(&notAStream, structuredT);
    {
        errtest::StderrCapture err;
        // The context passed here is the Capture, as the next check shows, yet the text goes to
        // stderr.
        xmlGenericError(xmlGenericErrorContext, "plain %d\n", 1);
        EXPECT_EQ(err.text(), "plain 1\n");
    }
    // Both setters share one context slot, and the structured setter was the last to write it.
    EXPECT_EQ(xmlGenericErrorContext, &notAStream);
    raiseSimple(XML_DOMAIN_IO, XML_LEVEL_ERROR, "structured\n");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].data, &notAStream);

    // Switching structured reporting off keeps the slot away from streams
    // until a generic setter claims it again.
    xmlSetStructuredErrorFunc(&notAStream, nullptr);
    {
        // The slot still holds the Capture although no structured handler is left, so the report
        // must go to stderr.
        errtest::StderrCapture err;
        raiseSimple(XML_DOMAIN_IO, XML_LEVEL_ERROR, "plain again\n");
        EXPECT_EQ(err.text(), "I/O error : plain again\n");
    }
    // A generic setter marks the slot as a stream again, and the default function writes to it
    // from here on.
    xmlSetGenericErrorFunc(stream.fp, nullptr);
    raiseSimple(XML_DOMAIN_IO, XML_LEVEL_ERROR, "claimed\n");
    EXPECT_EQ(stream.text(), "I/O error : claimed\n");
}

// Global because the function below cannot use its data argument: in its test that pointer is the
// fixture's stream and not a Capture.
Capture globalCapture;
// Ignores the context on purpose and records the formatted message globally.
void globalGeneric(void *, const char *msg, ...) {
    va_list ap;
    va_start(ap, msg);
    globalCapture.pieces.push_back(errtest::vformat(msg, ap));
    va_end(ap);
}

TEST_F(ErrorRaise, InitGenericErrorDefaultFunc) {
    // Starts from an empty list, as the global outlives a single run of the test.
    globalCapture.pieces.clear();

    // The setter takes the address of a function pointer, so a variable is needed to hold it.
    xmlGenericErrorFunc mine = globalGeneric;
    initGenericErrorDefaultFunc(&mine);
    EXPECT_EQ(xmlGenericError, globalGeneric);
    EXPECT_EQ(xmlGenericErrorContext, stream.fp);  // the context is not touched
    raiseSimple(XML_DOMAIN_IO, XML_LEVEL_ERROR, "one\n");
    EXPECT_EQ(globalCapture.text(), "one\n");  // not the default: the message alone

    // A null argument restores the default function, so the next raise prints a full report to the
    // stream again.
    initGenericErrorDefaultFunc(nullptr);
    EXPECT_NE(xmlGenericError, globalGeneric);
    raiseSimple(XML_DOMAIN_IO, XML_LEVEL_ERROR, "two\n");

    // A valid address that holds a null function has the same effect as a null argument: the
    // default returns and the generic function is never left null.
    xmlGenericErrorFunc none = nullptr;
    initGenericErrorDefaultFunc(&none);
    EXPECT_NE(xmlGenericError, nullptr);
    raiseSimple(XML_DOMAIN_IO, XML_LEVEL_ERROR, "three\n");
    // The stream lacks "one" and the global capture lacks the other two, so each raise went to
    // exactly one of them.
    EXPECT_EQ(stream.text(), "I/O error : two\nI/O error : three\n");
    EXPECT_EQ(globalCapture.text(), "one\n");
}

}  // namespace
