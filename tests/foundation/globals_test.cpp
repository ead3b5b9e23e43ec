// Settings of the main thread: initial values, the older setters, the
// version check and the allocator hook setters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include <orvex/orvex.h>

namespace {

// Collects what capture receives. Calls append, so a test has to clear it before each run it wants
// to compare on its own.
std::string captured;
void capture(void *, const char *msg, ...) {
    // The context argument is ignored, which is why the handler can be installed with a null
    // context. A message longer than 511 characters is cut to fit the buffer.
    char buf[512];
    va_list ap;
    va_start(ap, msg);
    vsnprintf(buf, sizeof buf, msg, ap);
    va_end(ap);
    captured += buf;
}

// Holds the accessor rather than an address, because each accessor yields the calling thread's own
// slot. One table can therefore serve the main thread and a new one.
struct IntSetting {
    const char *name;
    int *(*accessor)();
    int initial;
};

const IntSetting kIntSettings[] = {
    {"oldXMLWDcompatibility", __oldXMLWDcompatibility, 0},
    {"xmlBufferAllocScheme", __xmlBufferAllocScheme, 1},
    {"xmlDefaultBufferSize", __xmlDefaultBufferSize, 4096},
    {"xmlSubstituteEntitiesDefaultValue", __xmlSubstituteEntitiesDefaultValue, 0},
    {"xmlDoValidityCheckingDefaultValue", __xmlDoValidityCheckingDefaultValue, 0},
    {"xmlGetWarningsDefaultValue", __xmlGetWarningsDefaultValue, 1},
    {"xmlKeepBlanksDefaultValue", __xmlKeepBlanksDefaultValue, 1},
    {"xmlLineNumbersDefaultValue", __xmlLineNumbersDefaultValue, 0},
    {"xmlLoadExtDtdDefaultValue", __xmlLoadExtDtdDefaultValue, 0},
    {"xmlParserDebugEntities", __xmlParserDebugEntities, 0},
    {"xmlPedanticParserDefaultValue", __xmlPedanticParserDefaultValue, 0},
    {"xmlSaveNoEmptyTags", __xmlSaveNoEmptyTags, 0},
    {"xmlIndentTreeOutput", __xmlIndentTreeOutput, 1},
};

// Checks every setting of the calling thread against its initial value.
void expectInitialSettings(const char *where) {
    // The same checks run on two threads, so the trace tells which of them a failure came from.
    SCOPED_TRACE(where);
    for (const auto &s : kIntSettings) EXPECT_EQ(*s.accessor(), s.initial) << s.name;
    EXPECT_STREQ(*__xmlParserVersion(), "20703");
    EXPECT_STREQ(*__xmlTreeIndentString(), "  ");
    xmlSAXLocator *loc = __xmlDefaultSAXLocator();
    EXPECT_EQ(loc->getPublicId, xmlSAX2GetPublicId);
    EXPECT_EQ(loc->getSystemId, xmlSAX2GetSystemId);
    EXPECT_EQ(loc->getLineNumber, xmlSAX2GetLineNumber);
    EXPECT_EQ(loc->getColumnNumber, xmlSAX2GetColumnNumber);
    EXPECT_NE(*__xmlGenericError(), nullptr);
    EXPECT_EQ(*__xmlStructuredError(), nullptr);
    EXPECT_EQ(*__xmlGenericErrorContext(), nullptr);
    EXPECT_EQ(*__xmlRegisterNodeDefaultValue(), nullptr);
    EXPECT_EQ(*__xmlDeregisterNodeDefaultValue(), nullptr);
    EXPECT_EQ(*__xmlParserInputBufferCreateFilenameValue(), nullptr);
    EXPECT_EQ(*__xmlOutputBufferCreateFilenameValue(), nullptr);
    // The whole record is compared as raw bytes, padding included, so the reference is cleared
    // with memset. An error already recorded on the calling thread makes this fail.
    xmlError zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(__xmlLastError(), &zero, sizeof zero), 0);
}

TEST(Settings, InitialValuesOnMainThreadAndNewThread) {
    // Holds only while the main thread's settings are untouched, so this test has to run before
    // those that assign them. The macro test below, for instance, leaves line numbers at 1.
    expectInitialSettings("main thread");
    std::thread([] {
        expectInitialSettings("second thread");
        // The block's allocator slots are seeded with the runtime allocator.
        xmlGlobalStatePtr gs = xmlGetGlobalState();
        void *a = gs->xmlMalloc(8);
        void *b = gs->xmlMallocAtomic(8);
        // Growing a block that came from the atomic slot requires both slots to use one allocator.
        // The result replaces b, since the old pointer is no longer valid after a move.
        b = gs->xmlRealloc(b, 16);
        char *copy = gs->xmlMemStrdup("abc");
        EXPECT_TRUE(a != nullptr && b != nullptr);
        EXPECT_STREQ(copy, "abc");
        // The allocation slots are the runtime allocator; the copy slot is
        // xmlStrdup, which allocates through the process-wide hooks.
        ::free(a);
        gs->xmlFree(b);
        xmlFree(copy);
    }).join();
    EXPECT_EQ(xmlParserMaxDepth, 256);
}

TEST(Settings, DefaultSaxTablesAreFilledAtStartUp) {
    xmlInitParser();
    for (xmlSAXHandlerV1 *table : {__xmlDefaultSAXHandler(), __htmlDefaultSAXHandler()}) {
        EXPECT_EQ(table->initialized, 1u);
        EXPECT_EQ(table->warning, xmlParserWarning);
        EXPECT_EQ(table->error, xmlParserError);
        EXPECT_EQ(table->fatalError, xmlParserError);
    }
    // This thread makes no init call of its own, yet its tables must already be filled.
    std::thread([] {
        xmlSAXHandlerV1 *table = __xmlDefaultSAXHandler();
        EXPECT_EQ(table->initialized, 1u);
        EXPECT_EQ(table->error, xmlParserError);
        EXPECT_EQ(__docbDefaultSAXHandler()->initialized, 1u);
    }).join();
}

TEST(Settings, MacrosReadAndAssignTheCallingThreadsCopy) {
    xmlLineNumbersDefaultValue = 1;
    EXPECT_EQ(*__xmlLineNumbersDefaultValue(), 1);
    // The main thread's slot holds 1 by now, but a thread started afterwards still reads 0: a new
    // copy takes the initial value, not the main thread's current one.
    std::thread([] { EXPECT_EQ(xmlLineNumbersDefaultValue, 0); }).join();
}

TEST(Settings, OlderSetters) {
    struct Case {
        int (*setter)(int);
        int *(*accessor)();
    };
    const Case cases[] = {{xmlLineNumbersDefault, __xmlLineNumbersDefaultValue},
                          {xmlPedanticParserDefault, __xmlPedanticParserDefaultValue},
                          {xmlSubstituteEntitiesDefault, __xmlSubstituteEntitiesDefaultValue}};
    // Each setter returns the value it replaces. If a slot holds 1, setting 7 returns 1, and
    // setting 1 again returns 7 and restores the slot. Using 7 also shows that the number is
    // stored as given, not reduced to 0 or 1.
    for (const auto &c : cases) {
        int before = *c.accessor();
        EXPECT_EQ(c.setter(7), before);
        EXPECT_EQ(*c.accessor(), 7);
        EXPECT_EQ(c.setter(before), 7);
    }
    // Keep-blanks also steers indentation: off means indent, on means not.
    EXPECT_EQ(xmlKeepBlanksDefault(0), 1);
    EXPECT_EQ(xmlKeepBlanksDefaultValue, 0);
    EXPECT_EQ(xmlIndentTreeOutput, 1);
    // Indentation already started at 1, so this second call is the one that shows it change.
    // Keep-blanks ends at its initial 1, but indentation stays 0 on the main thread for whatever
    // runs next.
    EXPECT_EQ(xmlKeepBlanksDefault(1), 0);
    EXPECT_EQ(xmlIndentTreeOutput, 0);
}

TEST(Settings, NodeCallbacksAlwaysWriteTheMainThreadsCopy) {
    auto f = [](xmlNodePtr) {};
    xmlRegisterNodeFunc reg = f;
    // The join completes the registration before the main thread looks at its own slot. The null
    // result inside the thread is the main thread's previous callback.
    std::thread([reg] {
        EXPECT_EQ(xmlRegisterNodeDefault(reg), nullptr);
        EXPECT_EQ(xmlRegisterNodeDefaultValue, nullptr);  // this thread's own copy
    }).join();
    EXPECT_EQ(xmlRegisterNodeDefaultValue, reg);
    // Passing null returns the callback set by the other thread and also clears it, so nothing
    // stays registered after the test.
    EXPECT_EQ(xmlRegisterNodeDefault(nullptr), reg);
    xmlDeregisterNodeFunc dereg = f;
    EXPECT_EQ(xmlDeregisterNodeDefault(dereg), nullptr);
    EXPECT_EQ(xmlDeregisterNodeDefault(nullptr), dereg);
}

TEST(Settings, FilenameCreatorSettersReturnTheBuiltInWhenUnset) {
    // The slot itself reads null while unset, as the initial-value test checks, but the setter
    // reports the function that stands in for it. Passing null keeps the slot unset.
    auto builtinIn = xmlParserInputBufferCreateFilenameDefault(nullptr);
    EXPECT_NE(builtinIn, nullptr);
    EXPECT_EQ(xmlThrDefParserInputBufferCreateFilenameDefault(nullptr), builtinIn);
    auto builtinOut = xmlOutputBufferCreateFilenameDefault(nullptr);
    EXPECT_NE(builtinOut, nullptr);
    EXPECT_EQ(xmlThrDefOutputBufferCreateFilenameDefault(nullptr), builtinOut);
}

TEST(Version, CheckVersionMessages) {
    struct Case {
        int version;
        const char *handler;
        const char *stderrText;
    };
    // The messages use the version divided by 100 or by 10000. 20700 gives 207, equal to the
    // library's 207, so nothing is printed. 20800 gives 208, which is newer, so there is one
    // warning. 30000 differs in the major number (3 against 2) and is newer too (300 against 207),
    // so both lines appear, and only the fatal one also goes to standard error.
    const Case cases[] = {
        {20703, "", ""},
        {20700, "", ""},
        {20800, "Warning: program compiled against orvex 208 using older 207\n", ""},
        {30000,
         "Fatal: program compiled against orvex 3 using orvex 2\n"
         "Warning: program compiled against orvex 300 using older 207\n",
         "Fatal: program compiled against orvex 3 using orvex 2\n"},
    };
    xmlSetGenericErrorFunc(nullptr, capture);
    for (const auto &c : cases) {
        captured.clear();
        testing::internal::CaptureStderr();
        xmlCheckVersion(c.version);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(captured, c.handler) << c.version;
        EXPECT_EQ(err, c.stderrText) << c.version;
    }
    // Puts the default handler back, as capture would otherwise stay installed on the main thread
    // for later tests.
    xmlSetGenericErrorFunc(nullptr, nullptr);
}

TEST(AllocatorHooks, SetupRejectsAnEmptyFunctionAndKeepsTheOldHooks) {
    xmlFreeFunc f0;
    xmlMallocFunc m0, a0;
    xmlReallocFunc r0;
    xmlStrdupFunc s0;
    // A fatal assertion, because the saved hooks would be uninitialised if the call failed, and
    // everything below relies on them.
    ASSERT_EQ(xmlGcMemGet(&f0, &m0, &a0, &r0, &s0), 0);
    EXPECT_EQ(xmlMemSetup(f0, nullptr, r0, s0), -1);
    EXPECT_EQ(xmlGcMemSetup(f0, m0, nullptr, r0, s0), -1);
    xmlFreeFunc f1;
    xmlMallocFunc m1, a1;
    xmlReallocFunc r1;
    xmlStrdupFunc s1;
    // All five hooks are read again, so a rejected call that had stored some of its arguments
    // before failing would show up here.
    xmlGcMemGet(&f1, &m1, &a1, &r1, &s1);
    EXPECT_EQ(f1, f0);
    EXPECT_EQ(m1, m0);
    EXPECT_EQ(a1, a0);
    EXPECT_EQ(r1, r0);
    EXPECT_EQ(s1, s0);
    // Empty out-pointers are skipped.
    EXPECT_EQ(xmlMemGet(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(AllocatorHooks, MemSetupSetsBothAllocatorsAndGcSetupKeepsThemApart) {
    xmlFreeFunc f0;
    xmlMallocFunc m0, a0;
    xmlReallocFunc r0;
    xmlStrdupFunc s0;
    xmlGcMemGet(&f0, &m0, &a0, &r0, &s0);
    // Static, so the lambda can use it without a capture; a capturing lambda would not convert to
    // a plain function pointer. It is assigned separately so that a repeated run picks up the
    // current hook.
    static xmlMallocFunc base;
    base = m0;
    xmlMallocFunc other = [](size_t n) { return base(n); };
    // The replacement forwards to the saved allocator, so blocks obtained while it is installed
    // can still be released with f0.
    ASSERT_EQ(xmlMemSetup(f0, other, r0, s0), 0);
    EXPECT_EQ(xmlMalloc, other);
    EXPECT_EQ(xmlMallocAtomic, other);
    ASSERT_EQ(xmlGcMemSetup(f0, m0, other, r0, s0), 0);
    EXPECT_EQ(xmlMalloc, m0);
    EXPECT_EQ(xmlMallocAtomic, other);
    // Restores the saved hooks, which are process-wide and would otherwise carry the replacement
    // into later tests.
    ASSERT_EQ(xmlGcMemSetup(f0, m0, a0, r0, s0), 0);
}

TEST(Lifecycle, InitCleanupInitAgain) {
    xmlInitParser();
    xmlInitParser();
    xmlCleanupParser();
    xmlCleanupParser();  // not initialised: nothing happens
    xmlInitParser();
    // Reading 1 here shows that the table is filled again after a cleanup, not just on the first
    // start.
    EXPECT_EQ(xmlDefaultSAXHandler.initialized, 1u);
    std::thread([] {
        xmlKeepBlanksDefaultValue = 0;
        EXPECT_EQ(*__xmlKeepBlanksDefaultValue(), 0);
    }).join();
    xmlCleanupParser();
}

TEST(Threads, LibraryLockCallsReturnAtOnce) {
    // The calls are deliberately unbalanced: an unlock with no lock before it, then two locks in a
    // row. If they blocked, the test would hang instead of reporting a failure, so reaching the
    // end is the whole check.
    xmlUnlockLibrary();
    xmlLockLibrary();
    xmlLockLibrary();
    xmlUnlockLibrary();
    SUCCEED();
}

TEST(Threads, EmptyMutexArgumentsAreIgnored) {
    // Nothing is returned to compare, so the test passes simply by getting through all six calls
    // with null.
    xmlMutexLock(nullptr);
    xmlMutexUnlock(nullptr);
    xmlFreeMutex(nullptr);
    xmlRMutexLock(nullptr);
    xmlRMutexUnlock(nullptr);
    xmlFreeRMutex(nullptr);
    SUCCEED();
}

}  // namespace
