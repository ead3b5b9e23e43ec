// The parser context: initial state and thread settings, release and
// reset, the input, node and name stacks (with the nesting limit), inputs
// over entities, stopping, and the node-info sequence; allocation failures
// throughout.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <orvex/entities.h>
#include <orvex/globals.h>
#include <orvex/SAX2.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "support/alloc_fail.h"
#include "support/capture_errors.h"

namespace {

using orvex::test::SweepAllocationFailures;
using orvex::test::SweepStep;

// Owns one context for the length of a test. Creation may yield null, so tests assert p first; the
// destructor may still run then, as xmlFreeParserCtxt accepts null. Keep it a plain local: a copy
// would free the same context twice.
struct Ctxt {
    xmlParserCtxtPtr p = xmlNewParserCtxt();
    ~Ctxt() { xmlFreeParserCtxt(p); }
};

// Only the pointer type changes and no bytes are copied, so the result lives just as long as the
// string behind it.
const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// An absent message becomes an empty string, because building a std::string from a null pointer is
// undefined.
std::string lastMessage(xmlParserCtxtPtr ctxt) {
    return ctxt->lastError.message != nullptr ? ctxt->lastError.message : "";
}

// Sets a per-thread setting for the scope of a test.
class Setting {
public:
    // old_ is read from the slot in the initialiser list, before the body overwrites it. Several
    // settings in one scope unwind in reverse order, so even two on the same slot restore the
    // first value.
    Setting(int &slot, int value) : slot_(slot), old_(slot) { slot = value; }
    ~Setting() { slot_ = old_; }

private:
    int &slot_;
    int old_;
};

TEST(ParserCtxt, FreshContextState) {
    Ctxt ctxt;
    xmlParserCtxtPtr c = ctxt.p;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->standalone, -1);
    EXPECT_EQ(c->isWellFormed, 1);
    EXPECT_EQ(c->isNsWellFormed, 1);
    EXPECT_EQ(c->isValid, 1);
    // Handlers receive the context itself until a caller installs its own data, as the recording
    // table in parser_doc_test.cpp does.
    EXPECT_EQ(c->callbackData, c);
    EXPECT_EQ(c->charset, XML_CHAR_ENCODING_UTF8);
    EXPECT_EQ(c->state, XML_PARSER_START);
    EXPECT_NE(c->dict, nullptr);
    ASSERT_NE(c->saxHandler, nullptr);
    EXPECT_EQ(c->saxHandler->initialized, static_cast<unsigned>(XML_SAX2_MAGIC));
    EXPECT_EQ(c->saxHandler->error, xmlParserError);
    // The table carries the version 2 magic, and the version 1 element handler is left empty.
    EXPECT_EQ(c->saxHandler->startElement, nullptr);
    EXPECT_EQ(c->validCtxt.marker, static_cast<unsigned>(XML_VCTXT_EMBEDDED));
    EXPECT_EQ(c->validCtxt.userData, c);
    EXPECT_EQ(c->validCtxt.error, xmlParserValidityError);
    EXPECT_EQ(c->inputCapacity, 5);
    EXPECT_EQ(c->inputCount, 0);
    EXPECT_EQ(c->input, nullptr);
    EXPECT_EQ(c->nodeCapacity, 10);
    EXPECT_EQ(c->nameCapacity, 10);
    EXPECT_EQ(c->spaceCapacity, 10);
    // The space stack starts with one entry of -1 instead of being empty, so currentSpace can be
    // read before an element is opened.
    ASSERT_EQ(c->spaceCount, 1);
    EXPECT_EQ(c->currentSpace, &c->spaceStack[0]);
    EXPECT_EQ(*c->currentSpace, -1);
    EXPECT_EQ(c->nodeInfoSeq.count, 0u);
    EXPECT_EQ(c->attrArray, nullptr);
}

TEST(ParserCtxt, ThreadSettingsAreTakenAtCreation) {
    struct Case {
        int keepBlanks, validity, warnings, pedantic, lineNumbers, loadDtd, substitute;
    };
    // The rows differ in more than zero and one: loadDtd 6 must arrive unchanged in
    // loadSubsetFlags, so a conversion to a flag would show up. The last two rows both validate
    // and differ in warnings.
    const Case cases[] = {{1, 0, 1, 0, 0, 0, 0}, {0, 1, 0, 1, 1, 6, 1}, {0, 1, 1, 0, 1, 2, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.keepBlanks * 2 + k.validity);
        Setting a(xmlKeepBlanksDefaultValue, k.keepBlanks);
        Setting b(xmlDoValidityCheckingDefaultValue, k.validity);
        Setting c(xmlGetWarningsDefaultValue, k.warnings);
        Setting d(xmlPedanticParserDefaultValue, k.pedantic);
        Setting e(xmlLineNumbersDefaultValue, k.lineNumbers);
        Setting f(xmlLoadExtDtdDefaultValue, k.loadDtd);
        Setting g(xmlSubstituteEntitiesDefaultValue, k.substitute);
        // The context has to be created after the settings, because it copies them at that moment.
        // It is also destroyed first, before the slots get their old values back.
        Ctxt ctxt;
        ASSERT_NE(ctxt.p, nullptr);
        EXPECT_EQ(ctxt.p->keepBlanks, k.keepBlanks);
        // When blanks are kept, ignorable whitespace goes to the same handler as ordinary text;
        // otherwise it has a handler of its own.
        EXPECT_EQ(ctxt.p->saxHandler->ignorableWhitespace,
                  k.keepBlanks ? xmlSAX2Characters : xmlSAX2IgnorableWhitespace);
        EXPECT_EQ(ctxt.p->validating, k.validity);
        EXPECT_EQ(ctxt.p->pedantic, k.pedantic);
        EXPECT_EQ(ctxt.p->lineNumbers, k.lineNumbers);
        EXPECT_EQ(ctxt.p->loadSubsetFlags, k.loadDtd);
        EXPECT_EQ(ctxt.p->substituteEntities, k.substitute);
        // The warnings setting counts only together with validation. Row 1 does not validate and
        // keeps the handler, row 2 validates with warnings 0 and gets null, row 3 validates with
        // warnings 1 and keeps it.
        bool warningsOff = k.validity && k.warnings == 0;
        EXPECT_EQ(ctxt.p->validCtxt.warning,
                  warningsOff ? nullptr : xmlValidityWarningFunc(xmlParserValidityWarning));
    }
}

TEST(ParserCtxt, InitWithoutContext) {
    orvex::test::CaptureGenericErrors errors;
    // Clears what an earlier test may have left on this thread, so that the error read below can
    // only come from the call that follows.
    xmlResetLastError();
    EXPECT_EQ(xmlInitParserCtxt(nullptr), -1);
    ASSERT_NE(xmlGetLastError(), nullptr);
    EXPECT_STREQ(xmlGetLastError()->message, "Got NULL parser context\n");
    EXPECT_EQ(xmlGetLastError()->code, 1);
    // These four calls have no result to compare; the test passes if each returns on a null
    // context.
    xmlFreeParserCtxt(nullptr);
    xmlClearParserCtxt(nullptr);
    xmlCtxtReset(nullptr);
    xmlStopParser(nullptr);
}

// The sweep takes three callables: one that creates the object, one that judges the outcome of a
// step with a failed allocation, and one that frees the object.
TEST(ParserCtxt, CreationSurvivesEveryAllocationFailure) {
    long attempts = SweepAllocationFailures(
        [] { return xmlNewParserCtxt(); },
        [](xmlParserCtxtPtr c, const SweepStep &step) {
            // Creation has no optional allocation: a context handed out in spite of a failure is
            // rejected.
            if (c != nullptr) return false;
            // A failing step may report the memory error or stay silent, but any other text fails
            // the test.
            return step.messages.find("Memory allocation failed") != std::string::npos ||
                   step.messages.empty();
        },
        [](xmlParserCtxtPtr c) { xmlFreeParserCtxt(c); });
    // Guards against a sweep that ends too early, which would make the checks above pass without
    // testing much.
    EXPECT_GT(attempts, 5);
}

TEST(ParserCtxt, InitFailureNamesTheContext) {
    // The context itself, then the dictionary: the failure after those is in
    // the steps that report "cannot initialize parser context".
    bool seenInit = false;
    // The judging callable doubles as a collector: it sets seenInit through the reference capture
    // whenever the text appears, since the step at which it appears is not fixed here.
    SweepAllocationFailures(
        [] { return xmlNewParserCtxt(); },
        [&](xmlParserCtxtPtr c, const SweepStep &step) {
            if (step.messages.find("cannot initialize parser context\n") != std::string::npos)
                seenInit = true;
            // Steps count from 1, and the first allocation is the context itself, so only this
            // step is tied to that exact message. Later steps need only return null.
            if (step.n == 1)
                return step.messages.find("cannot allocate parser context\n") != std::string::npos;
            return c == nullptr;
        },
        [](xmlParserCtxtPtr c) { xmlFreeParserCtxt(c); });
    EXPECT_TRUE(seenInit);
}

// The limit is compared before the new node is stored, so one push more than the limit succeeds.
// With limit 256, pushes 1 to 257 return 0 to 256 and push 258 returns -1.
TEST(ParserCtxt, NodeDepthLimit) {
    // 3000 is more than the 2050 nodes that the larger case touches. The vector is not resized
    // afterwards, so the addresses on the stack stay valid.
    std::vector<xmlNode> nodes(3000);
    struct Case {
        int options;
        int accepted;  // pushes that succeed
        int limit;     // number in the message
    };
    const Case cases[] = {{0, 257, 256}, {XML_PARSE_HUGE, 2049, 2048}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.options);
        Ctxt ctxt;
        orvex::test::CaptureGenericErrors errors;
        ctxt.p->options = k.options;
        for (int i = 0; i < k.accepted; i++) ASSERT_EQ(nodePush(ctxt.p, &nodes[i]), i);
        EXPECT_EQ(ctxt.p->state, XML_PARSER_START);
        EXPECT_EQ(ctxt.p->currentNode, &nodes[k.accepted - 1]);
        EXPECT_EQ(nodePush(ctxt.p, &nodes[k.accepted]), -1);
        // The refused node is not stored: the count stays where it was, while the state moves to
        // the end of input.
        EXPECT_EQ(ctxt.p->nodeCount, k.accepted);
        EXPECT_EQ(ctxt.p->state, XML_PARSER_EOF);
        EXPECT_EQ(lastMessage(ctxt.p), "Excessive depth in document: " + std::to_string(k.limit) +
                                           " use XML_PARSE_HUGE option\n");
        EXPECT_EQ(ctxt.p->lastError.code, 1);
        EXPECT_EQ(ctxt.p->lastError.level, XML_LEVEL_FATAL);
        EXPECT_EQ(ctxt.p->lastError.extraInt, k.limit);
        EXPECT_EQ(ctxt.p->isWellFormed, 0);
        // Popping still works after the parser was halted, which is what allows the stack to be
        // unwound after the error.
        for (int i = k.accepted - 1; i >= 0; i--) EXPECT_EQ(nodePop(ctxt.p), &nodes[i]);
        // An empty stack gives null and leaves currentNode null, without an error.
        EXPECT_EQ(nodePop(ctxt.p), nullptr);
        EXPECT_EQ(ctxt.p->currentNode, nullptr);
    }
}

TEST(ParserCtxt, NameStackGrowsAndKeepsItsTop) {
    Ctxt ctxt;
    std::vector<std::string> names;
    // The strings are finished before the first push, because growing the vector later could move
    // the characters of short strings that the stack points to.
    for (int i = 0; i < 100; i++) names.push_back("n" + std::to_string(i));
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(namePush(ctxt.p, X(names[i].c_str())), i);
        // This compares addresses, not text: the stack keeps the pointer it was given, so names
        // must outlive their time on it.
        EXPECT_EQ(ctxt.p->currentName, X(names[i].c_str()));
    }
    // A fresh context has room for 10 names, so 100 pushes force it to grow several times or by a
    // large step.
    EXPECT_GE(ctxt.p->nameCapacity, 100);
    for (int i = 99; i >= 0; i--) EXPECT_EQ(namePop(ctxt.p), X(names[i].c_str()));
    EXPECT_EQ(namePop(ctxt.p), nullptr);
    EXPECT_EQ(ctxt.p->currentName, nullptr);
    EXPECT_EQ(namePush(nullptr, X("a")), -1);
    EXPECT_EQ(namePop(nullptr), nullptr);
}

TEST(ParserCtxt, FailedStackGrowthIsAMemoryError) {
    struct Case {
        const char *name;
        // A plain function pointer, which the lambdas below can become because they capture
        // nothing. The index argument is there for the common signature and goes unused.
        int (*push)(xmlParserCtxtPtr, int);
        // Equals the initial capacity of the stack in a fresh context, so that many pushes fit and
        // the next one must allocate.
        int initial;
    };
    // Static storage lets the lambda name the node without capturing it.
    static xmlNode node;
    const Case cases[] = {
        {"names", [](xmlParserCtxtPtr c, int) { return namePush(c, X("n")); }, 10},
        {"nodes", [](xmlParserCtxtPtr c, int) { return nodePush(c, &node); }, 10},
        {"inputs",
         [](xmlParserCtxtPtr c, int) { return inputPush(c, xmlNewStringInputStream(c, X("x"))); },
         5},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Ctxt ctxt;
        orvex::test::CaptureGenericErrors errors;
        for (int i = 0; i < k.initial; i++) ASSERT_EQ(k.push(ctxt.p, i), i);
        int result;
        {
            // For inputs the first attempt is the new input itself.
            orvex::test::FailAllocation fail(std::strcmp(k.name, "inputs") == 0 ? 2 : 1);
            // The inner scope confines the injected failure to this one push; result is declared
            // outside so that the assertions can run after it ends.
            result = k.push(ctxt.p, k.initial);
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(ctxt.p->lastErrorCode, 2);
        // Running out of memory halts the parser like the depth limit does: end state, and
        // handlers switched off.
        EXPECT_EQ(ctxt.p->state, XML_PARSER_EOF);
        EXPECT_EQ(ctxt.p->saxDisabled, 1);
        EXPECT_EQ(lastMessage(ctxt.p), "Memory allocation failed\n");
    }
}

TEST(ParserCtxt, InputStackAndPopInput) {
    Ctxt ctxt;
    // A null input is refused instead of stored. Tests whose input could not be allocated rely on
    // this.
    EXPECT_EQ(inputPush(ctxt.p, nullptr), -1);
    EXPECT_EQ(inputPop(ctxt.p), nullptr);
    EXPECT_EQ(xmlPopInput(ctxt.p), 0);
    xmlParserInputPtr doc = xmlNewStringInputStream(ctxt.p, X("<doc/>"));
    xmlParserInputPtr ent = xmlNewStringInputStream(ctxt.p, X("ab"));
    // An empty input counts as finished from the start, so the first xmlPopInput below has
    // something to discard.
    xmlParserInputPtr inner = xmlNewStringInputStream(ctxt.p, X(""));
    EXPECT_NE(doc->inputId, ent->inputId);
    EXPECT_EQ(inputPush(ctxt.p, doc), 0);
    // Both push functions return the index of the new entry, so the results run 0, 1, 2 from the
    // bottom up.
    EXPECT_EQ(xmlPushInput(ctxt.p, ent), 1);
    EXPECT_EQ(xmlPushInput(ctxt.p, inner), 2);
    EXPECT_EQ(ctxt.p->input, inner);
    // The finished inner input goes; the entity input still has bytes.
    EXPECT_EQ(xmlPopInput(ctxt.p), 'a');
    EXPECT_EQ(ctxt.p->input, ent);
    EXPECT_EQ(ctxt.p->inputCount, 2);
    // Reading past the end of the entity input returns to the document.
    xmlNextChar(ctxt.p);
    // The first call consumes the a and the second the b. That empties the entity input, and the
    // switch back to the document happens inside the call.
    xmlNextChar(ctxt.p);
    EXPECT_EQ(ctxt.p->input, doc);
    EXPECT_EQ(ctxt.p->inputCount, 1);
    // The last input is never popped.
    EXPECT_EQ(xmlPopInput(ctxt.p), 0);
    EXPECT_EQ(ctxt.p->input, doc);
}

TEST(ParserCtxt, PushInputWritesDebugLines) {
    Ctxt ctxt;
    Setting debug(xmlParserDebugEntities, 1);
    // Capturing starts before the inputs are made, because creating a string input already writes
    // a line in this mode.
    orvex::test::CaptureGenericErrors errors;
    xmlParserInputPtr first = xmlNewStringInputStream(ctxt.p, X("<doc/>"));
    // The name is duplicated on the heap because the input owns its file name and releases it; a
    // literal could not be freed.
    first->fileName = reinterpret_cast<char *>(xmlStrdup(X("a.xml")));
    inputPush(ctxt.p, first);
    xmlPushInput(ctxt.p, xmlNewStringInputStream(ctxt.p, X("")));
    xmlPopInput(ctxt.p);
    // The first input goes in through inputPush, which writes nothing, so there is just one
    // pushing line. It begins with the file and line of the input that was current, and its number
    // 2 counts the new input.
    EXPECT_EQ(errors.text(),
              "new fixed input: <doc/>\n"
              "new fixed input: \n"
              "a.xml(1): Pushing input 2 : \n"
              "Popping input 2\n");
}

TEST(ParserCtxt, EntityInputs) {
    Ctxt ctxt;
    xmlEntity entity;
    // The entity is built by hand on the stack, so every field not set below must be zero.
    std::memset(&entity, 0, sizeof(entity));
    entity.name = X("e");
    entity.content = const_cast<xmlChar *>(X("replacement text"));
    // Shorter than the 16 characters of the content on purpose: the input must end after
    // "replacement", which shows that the stored length decides and not the terminator.
    entity.length = 11;
    entity.uri = X("file:///tmp/e.ent");
    entity.entityType = XML_INTERNAL_GENERAL_ENTITY;
    xmlParserInputPtr in = xmlNewEntityInputStream(ctxt.p, &entity);
    ASSERT_NE(in, nullptr);
    // The input reads the entity's content in place, so the entity has to outlive it. The file
    // name, checked below, is a copy of the input's own.
    EXPECT_EQ(in->base, entity.content);
    EXPECT_EQ(in->end - in->base, 11);
    EXPECT_EQ(in->length, 11);
    EXPECT_STREQ(in->fileName, "file:///tmp/e.ent");
    EXPECT_NE(in->fileName, reinterpret_cast<const char *>(entity.uri));
    xmlFreeInputStream(in);

    struct Case {
        xmlEntityType type;
        const char *message;
    };
    const Case cases[] = {
        {XML_INTERNAL_GENERAL_ENTITY, "Internal entity e without content !\n"},
        {XML_EXTERNAL_GENERAL_UNPARSED_ENTITY, "Cannot parse entity e\n"},
        {XML_INTERNAL_PARAMETER_ENTITY, "Internal parameter entity e without content !\n"},
        {XML_INTERNAL_PREDEFINED_ENTITY, "Predefined entity e without content !\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.message);
        // A new context for each row keeps lastError from carrying over from the previous one.
        Ctxt fresh;
        orvex::test::CaptureGenericErrors errors;
        entity.content = nullptr;
        // Content is null in each row, yet the unparsed entity gets a message about its kind and
        // not about the missing content.
        entity.entityType = k.type;
        EXPECT_EQ(xmlNewEntityInputStream(fresh.p, &entity), nullptr);
        EXPECT_EQ(lastMessage(fresh.p), k.message);
        EXPECT_EQ(fresh.p->lastError.code, 1);
        EXPECT_STREQ(fresh.p->lastError.extraText1, "e");
    }
    orvex::test::CaptureGenericErrors errors;
    EXPECT_EQ(xmlNewEntityInputStream(ctxt.p, nullptr), nullptr);
    EXPECT_EQ(lastMessage(ctxt.p), "xmlNewEntityInputStream entity = NULL\n");
}

TEST(ParserCtxt, EntityInputSurvivesAllocationFailures) {
    Ctxt ctxt;
    xmlEntity entity;
    std::memset(&entity, 0, sizeof(entity));
    entity.name = X("e");
    entity.content = const_cast<xmlChar *>(X("text"));
    entity.length = 4;
    // With a uri the input also needs a copy of the file name, so the sweep reaches an allocation
    // after the input itself. That failure must give null too, not an input without a name.
    entity.uri = X("e.ent");
    SweepAllocationFailures(
        [&] {
            // One context serves all steps, and a memory error leaves it halted with handlers off.
            // Both fields are put back so that each step starts alike.
            ctxt.p->state = XML_PARSER_START;
            ctxt.p->saxDisabled = 0;
            return xmlNewEntityInputStream(ctxt.p, &entity);
        },
        [](xmlParserInputPtr in) { return in == nullptr; },
        [&](xmlParserInputPtr in) {
            xmlFreeInputStream(in);
            xmlResetError(&ctxt.p->lastError);  // state of the context, not a leak
        });
}

TEST(ParserCtxt, StopEndsTheInputAndKeepsItsBase) {
    Ctxt ctxt;
    xmlParserInputPtr in = xmlNewStringInputStream(ctxt.p, X("<doc>text</doc>"));
    inputPush(ctxt.p, in);
    // Kept to show that stopping only moves the read position to the end. The start of the buffer
    // stays, so pointers derived from it remain meaningful.
    const xmlChar *base = in->base;
    xmlStopParser(ctxt.p);
    EXPECT_EQ(ctxt.p->state, XML_PARSER_EOF);
    EXPECT_EQ(ctxt.p->saxDisabled, 1);
    EXPECT_EQ(in->base, base);
    EXPECT_EQ(in->cur, in->end);
    // An arbitrary marker: after a stop, xmlCurrentChar returns 0 and leaves the length untouched,
    // so callers may not read len on that result.
    int len = 7;
    EXPECT_EQ(xmlCurrentChar(ctxt.p, &len), 0);
    EXPECT_EQ(len, 7);
    // A stopped parser reports nothing more.
    EXPECT_EQ(nodePush(ctxt.p, nullptr), 0);
    xmlParserAddNodeInfo(ctxt.p, nullptr);
    EXPECT_EQ(ctxt.p->lastErrorCode, 0);
}

TEST(ParserCtxt, ResetRestoresTheInitialStateAndKeepsSettings) {
    Ctxt ctxt;
    xmlParserCtxtPtr c = ctxt.p;
    orvex::test::CaptureGenericErrors errors;
    // From here to the clear, the fields get values that differ from a fresh context, so that a
    // field the reset forgets is caught below.
    inputPush(c, xmlNewStringInputStream(c, X("<a/>")));
    inputPush(c, xmlNewStringInputStream(c, X("<b/>")));
    static xmlNode node;
    nodePush(c, &node);
    namePush(c, X("a"));
    c->document = xmlNewDoc(X("1.0"));
    c->xmlVersion = xmlStrdup(X("1.0"));
    c->declaredEncoding = xmlStrdup(X("UTF-8"));
    c->baseDirectory = reinterpret_cast<char *>(xmlStrdup(X("/tmp/")));
    c->externalSubsetSystemId = xmlStrdup(X("a.dtd"));
    // The system id is a heap string while this one belongs to the dictionary. Clearing must free
    // only the first, as releasing a dictionary string would corrupt its owner.
    c->externalSubsetPublicId = xmlDictLookup(c->dict, X("-//A//EN"), -1);
    c->options = XML_PARSE_HUGE;
    c->recovery = 1;
    c->charset = XML_CHAR_ENCODING_8859_1;
    c->standalone = 1;
    c->isWellFormed = 0;
    c->saxDisabled = 1;
    c->state = XML_PARSER_CONTENT;
    // Only the address of this node matters; it serves as a key in the node-info sequence.
    xmlNode info;
    xmlParserNodeInfo rec = {&info, 1, 1, 2, 2};
    xmlParserAddNodeInfo(c, &rec);
    xmlSAXHandler *table = c->saxHandler;
    xmlDictPtr dict = c->dict;

    xmlClearParserCtxt(c);
    EXPECT_EQ(c->inputCount, 0);
    EXPECT_EQ(c->input, nullptr);
    EXPECT_EQ(c->nodeCount, 0);
    EXPECT_EQ(c->currentNode, nullptr);
    EXPECT_EQ(c->nameCount, 0);
    // Back to the single -1 entry of a new context, not to an empty stack.
    EXPECT_EQ(c->spaceCount, 1);
    EXPECT_EQ(*c->currentSpace, -1);
    EXPECT_EQ(c->document, nullptr);
    EXPECT_EQ(c->xmlVersion, nullptr);
    EXPECT_EQ(c->declaredEncoding, nullptr);
    EXPECT_EQ(c->baseDirectory, nullptr);
    EXPECT_EQ(c->externalSubsetSystemId, nullptr);
    EXPECT_EQ(c->externalSubsetPublicId, nullptr);
    EXPECT_EQ(c->standalone, -1);
    EXPECT_EQ(c->isWellFormed, 1);
    EXPECT_EQ(c->saxDisabled, 0);
    EXPECT_EQ(c->state, XML_PARSER_START);
    EXPECT_EQ(c->charset, XML_CHAR_ENCODING_UTF8);
    EXPECT_EQ(c->nodeInfoSeq.count, 0u);
    // The array is released and not merely marked empty, so the next record allocates again.
    EXPECT_EQ(c->nodeInfoSeq.entries, nullptr);
    // From here on come the things that survive: options, recovery, the handler table and the
    // dictionary. The last two are compared by address, so replacing them with equal copies would
    // fail.
    EXPECT_EQ(c->options, XML_PARSE_HUGE);
    EXPECT_EQ(c->recovery, 1);
    EXPECT_EQ(c->saxHandler, table);
    EXPECT_EQ(c->dict, dict);
    EXPECT_EQ(c->lastError.code, 0);
}

TEST(ParserCtxt, TheThreadDefaultTableIsNotFreed) {
    xmlParserCtxtPtr c = xmlNewParserCtxt();
    ASSERT_NE(c, nullptr);
    // The context's own table is freed by hand because the next line overwrites the only pointer
    // to it.
    xmlFree(c->saxHandler);
    // The default table is not a heap block of this context, so releasing the context must
    // recognise its address and leave it alone.
    c->saxHandler = reinterpret_cast<xmlSAXHandler *>(&xmlDefaultSAXHandler);
    xmlFreeParserCtxt(c);
    EXPECT_NE(xmlDefaultSAXHandler.error, nullptr);
}

TEST(ParserCtxt, NodeInfoStaysSortedAndUnique) {
    Ctxt ctxt;
    std::vector<xmlNode> nodes(40);
    // Out of address order, with repeats.
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 40; i++) {
            // 17 and 40 share no factor, so i from 0 to 39 reaches each node once per round, in
            // the order 0, 17, 34, 11 and so on.
            int k = (i * 17) % 40;
            // The record is a local that dies with each pass, so the sequence has to copy it.
            // beginPos holds the node's number and beginLine the round.
            xmlParserNodeInfo rec = {&nodes[k], static_cast<unsigned long>(k),
                                     static_cast<unsigned long>(round), 0, 0};
            xmlParserAddNodeInfo(ctxt.p, &rec);
        }
    }
    // A reference to the live member, so the checks after the clear at the end see the emptied
    // sequence.
    const xmlParserNodeInfoSeq &seq = ctxt.p->nodeInfoSeq;
    // 80 records were added, but the second round replaced those of the first.
    ASSERT_EQ(seq.count, 40u);
    for (unsigned long i = 1; i < seq.count; i++)
        EXPECT_LT(seq.entries[i - 1].node, seq.entries[i].node);
    for (int k = 0; k < 40; k++) {
        const xmlParserNodeInfo *found = xmlParserFindNodeInfo(ctxt.p, &nodes[k]);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->beginPos, static_cast<unsigned long>(k));
        EXPECT_EQ(found->beginLine, 1u);  // the second positions won
        EXPECT_EQ(seq.entries[xmlParserFindNodeInfoIndex(&seq, &nodes[k])].node, &nodes[k]);
    }
    xmlNode other;
    EXPECT_EQ(xmlParserFindNodeInfo(ctxt.p, &other), nullptr);
    // The index type is unsigned, so a failed lookup returns the largest value. Callers must
    // compare with -1 cast to that type, not test for a negative number.
    EXPECT_EQ(xmlParserFindNodeInfoIndex(nullptr, &other), static_cast<unsigned long>(-1));
    EXPECT_EQ(xmlParserFindNodeInfoIndex(&seq, nullptr), static_cast<unsigned long>(-1));
    xmlClearNodeInfoSeq(&ctxt.p->nodeInfoSeq);
    EXPECT_EQ(seq.count, 0u);
    EXPECT_EQ(seq.capacity, 0u);
}

TEST(ParserCtxt, NodeInfoGrowthFailure) {
    Ctxt ctxt;
    orvex::test::CaptureGenericErrors errors;
    xmlNode a, b, c;
    xmlParserNodeInfo ra = {&a, 1, 1, 1, 1}, rb = {&b, 2, 2, 2, 2}, rc = {&c, 3, 3, 3, 3};
    xmlParserAddNodeInfo(ctxt.p, &ra);
    xmlParserAddNodeInfo(ctxt.p, &rb);
    // Two records fill the array exactly, so the third cannot be stored without growing it.
    EXPECT_EQ(ctxt.p->nodeInfoSeq.capacity, 2u);
    {
        orvex::test::FailAllocation fail(1);
        xmlParserAddNodeInfo(ctxt.p, &rc);
    }
    // A failed growth loses only the new record; the two older ones stay in place.
    EXPECT_EQ(ctxt.p->nodeInfoSeq.count, 2u);
    EXPECT_EQ(lastMessage(ctxt.p), "Memory allocation failed : failed to allocate buffer\n\n");
    EXPECT_EQ(ctxt.p->lastErrorCode, 2);
}

}  // namespace
