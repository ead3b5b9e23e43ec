// Per-thread settings, thread defaults, thread exit, mutexes and concurrent
// start-up. These also run under ThreadSanitizer (the tsan preset).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <orvex/orvex.h>

#include "support/hook_counter.h"

namespace {

using namespace std::chrono_literals;

// Checks thread behaviour by acting on one thread and reading the effect on another: defaults for
// new threads, release at thread exit and at cleanup, mutex exclusion and simultaneous start-up.
// Promises, joins and an atomic flag fix the order of steps wherever the result depends on it.
// Thread defaults are process-wide, so the tests that change them set them back for the tests that
// follow. Tests that call xmlCleanupParser do so only while their other threads are idle or
// joined.
void ignoreMessage(void *, const char *, ...) {}
int genericCalls = 0;
void countMessage(void *, const char *, ...) { genericCalls++; }

TEST(ThreadDefaults, SeedOnlyThreadsCreatedAfterTheCall) {
    ASSERT_EQ(xmlIsMainThread(), 1);
    // olderReady shows that the older thread has read its settings before the seed changes;
    // seedSet holds it until the change is made. Without both, the second read could run too early
    // and prove nothing.
    std::promise<void> olderReady, seedSet;
    std::shared_future<void> seedSetFuture = seedSet.get_future().share();
    std::thread older([&] {
        EXPECT_EQ(xmlIsMainThread(), 0);
        EXPECT_EQ(xmlKeepBlanksDefaultValue, 1);  // block created before the seed changes
        olderReady.set_value();
        seedSetFuture.wait();
        EXPECT_EQ(xmlKeepBlanksDefaultValue, 1);
    });
    olderReady.get_future().wait();

    EXPECT_EQ(xmlThrDefKeepBlanksDefaultValue(0), 1);
    // The std::string makes this compare characters; two plain pointers would be compared by
    // address.
    EXPECT_EQ(xmlThrDefTreeIndentString("\t"), std::string("  "));
    seedSet.set_value();
    older.join();

    std::thread newer([] {
        EXPECT_EQ(xmlKeepBlanksDefaultValue, 0);
        EXPECT_STREQ(xmlTreeIndentString, "\t");
    });
    newer.join();
    EXPECT_EQ(xmlKeepBlanksDefaultValue, 1);  // the main thread keeps its own
    EXPECT_STREQ(xmlTreeIndentString, "  ");

    // Puts the seeds back for later tests; the returned 0 is the value set above.
    EXPECT_EQ(xmlThrDefKeepBlanksDefaultValue(1), 0);
    xmlThrDefTreeIndentString("  ");
}

TEST(ThreadDefaults, IntegerSeedSettersReturnThePreviousSeed) {
    int (*const setters[])(int) = {
        xmlThrDefBufferAllocScheme,       xmlThrDefDefaultBufferSize,
        xmlThrDefSubstituteEntitiesDefaultValue, xmlThrDefDoValidityCheckingDefaultValue,
        xmlThrDefGetWarningsDefaultValue, xmlThrDefKeepBlanksDefaultValue,
        xmlThrDefLineNumbersDefaultValue, xmlThrDefLoadExtDtdDefaultValue,
        xmlThrDefParserDebugEntities,     xmlThrDefPedanticParserDefaultValue,
        xmlThrDefSaveNoEmptyTags,         xmlThrDefIndentTreeOutput};
    // Must stay in the same order as setters: entry i of both tables stands for one setting.
    int *(*const accessors[])() = {
        __xmlBufferAllocScheme,       __xmlDefaultBufferSize,
        __xmlSubstituteEntitiesDefaultValue, __xmlDoValidityCheckingDefaultValue,
        __xmlGetWarningsDefaultValue, __xmlKeepBlanksDefaultValue,
        __xmlLineNumbersDefaultValue, __xmlLoadExtDtdDefaultValue,
        __xmlParserDebugEntities,     __xmlPedanticParserDefaultValue,
        __xmlSaveNoEmptyTags,         __xmlIndentTreeOutput};
    for (size_t i = 0; i < std::size(setters); i++) {
        int initial = *accessors[i]();
        // Each index gets its own value, so a setter wired to the wrong setting shows up:
        // xmlThrDefKeepBlanksDefaultValue is entry 5 and must give 1005 in the new thread.
        int old = setters[i](1000 + static_cast<int>(i));
        EXPECT_EQ(old, initial) << i;
        std::thread([&] { EXPECT_EQ(*accessors[i](), 1000 + static_cast<int>(i)) << i; }).join();
        // The calling thread already has its settings, so the new seed must not reach them.
        EXPECT_EQ(*accessors[i](), initial) << i;
        EXPECT_EQ(setters[i](old), 1000 + static_cast<int>(i));
    }
}

TEST(ThreadDefaults, ErrorHandlerSeeds) {
    xmlGenericErrorFunc handler = countMessage;
    int token;
    xmlThrDefSetGenericErrorFunc(&token, handler);
    std::thread([&] {
        EXPECT_EQ(xmlGenericError, handler);
        EXPECT_EQ(xmlGenericErrorContext, &token);
    }).join();
    // A null handler selects the default function; new threads must not end up with a null one.
    xmlThrDefSetGenericErrorFunc(nullptr, nullptr);  // back to the default function
    std::thread([&] {
        EXPECT_NE(xmlGenericError, handler);
        EXPECT_NE(xmlGenericError, nullptr);
        EXPECT_EQ(xmlGenericErrorContext, nullptr);
    }).join();
    xmlStructuredErrorFunc structured = [](void *, xmlErrorPtr) {};
    xmlThrDefSetStructuredErrorFunc(&token, structured);
    std::thread([&] {
        EXPECT_EQ(xmlStructuredError, structured);
        // The structured handler's context is read through xmlGenericErrorContext too, so seeding
        // it replaces the null left by the reset above.
        EXPECT_EQ(xmlGenericErrorContext, &token);
    }).join();
    xmlThrDefSetStructuredErrorFunc(nullptr, nullptr);
    // Seeding a handler must not call it, and no error was raised here.
    EXPECT_EQ(genericCalls, 0);
}

TEST(ThreadExit, ReleasesTheThreadsBlockAndItsLastError) {
    // Done before the counter starts, so what start-up keeps allocated is not counted as live
    // below.
    xmlInitParser();
    orvex::test::HookCounter counter;
    std::thread([] {
        xmlSetGenericErrorFunc(nullptr, ignoreMessage);
        __xmlSimpleError(XML_DOMAIN_TREE, XML_ERR_INTERNAL_ERROR, nullptr, "thread error %s\n", "x");
        // ASSERT returns from this lambda only; the counter checks after the join still run.
        ASSERT_NE(xmlGetLastError(), nullptr);
        EXPECT_STREQ(xmlGetLastError()->message, "thread error x\n");
    }).join();
    // The error's strings came from the hooks and went back at thread exit.
    EXPECT_GT(counter.allocations(), 0);
    EXPECT_EQ(counter.live(), 0);
}

TEST(ThreadExit, GlobalStateBlockIsPerThread) {
    xmlGlobalStatePtr mine = xmlGetGlobalState();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(xmlGetGlobalState(), mine);
    xmlGlobalStatePtr other = nullptr;
    std::thread([&] {
        // The check below compares addresses, not values. The macro is undefined in the middle of
        // it so that the name reaches the struct member, and from there on this file has to use
        // the accessor function.
        other = xmlGetGlobalState();
        // The accessors of a non-main thread read that same block.
        EXPECT_EQ(__xmlKeepBlanksDefaultValue(), &other->
#undef xmlKeepBlanksDefaultValue
                  xmlKeepBlanksDefaultValue);
    }).join();
    // The other thread has ended, so only the pointer is compared. The main thread's block is
    // still live, so the two addresses cannot coincide through reuse.
    EXPECT_NE(other, mine);
}

TEST(ThreadExit, CleanupReleasesEveryBlockAndThreadsGetFreshOnesAfter) {
    xmlInitParser();
    std::promise<void> used, cleaned;
    std::shared_future<void> cleanedFuture = cleaned.get_future().share();
    std::thread worker([&] {
        *__xmlLineNumbersDefaultValue() = 5;
        used.set_value();
        cleanedFuture.wait();
    });
    used.get_future().wait();
    xmlCleanupParser();  // releases the worker's block while it is idle
    // The worker now exits with its block already gone, so its exit must cope with having nothing
    // left to release.
    cleaned.set_value();
    worker.join();
    xmlInitParser();
    // A new thread must see the default 0, not the worker's 5.
    std::thread([] { EXPECT_EQ(*__xmlLineNumbersDefaultValue(), 0); }).join();
    xmlCleanupParser();
}

TEST(Mutexes, RecursiveMutexIsFreeForOthersAfterMatchedUnlocks) {
    xmlRMutexPtr m = xmlNewRMutex();
    ASSERT_NE(m, nullptr);
    xmlRMutexLock(m);
    xmlRMutexLock(m);
    xmlRMutexUnlock(m);
    // This needs another thread, since the owner could simply lock again. Two locks and one unlock
    // leave the mutex held once, so the task blocks.
    auto stillHeld = std::async(std::launch::async, [m] {
        xmlRMutexLock(m);
        xmlRMutexUnlock(m);
    });
    EXPECT_EQ(stillHeld.wait_for(100ms), std::future_status::timeout);
    xmlRMutexUnlock(m);
    // The 10 seconds are only an upper limit. Once the task is ready it has unlocked, so the mutex
    // can be freed.
    EXPECT_EQ(stillHeld.wait_for(10s), std::future_status::ready);
    xmlFreeRMutex(m);
}

TEST(Mutexes, PlainMutexExcludesOtherThreadsAndItsOwnerMayRelock) {
    xmlMutexPtr m = xmlNewMutex();
    ASSERT_NE(m, nullptr);
    int shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; i++) {
                xmlMutexLock(m);
                xmlMutexLock(m);  // taking it again must not deadlock
                // A plain int on purpose: only the mutex orders the increments, so a lost update
                // leaves the total below 4 x 1000.
                shared++;
                xmlMutexUnlock(m);
                xmlMutexUnlock(m);
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(shared, 4000);
    xmlFreeMutex(m);
}

TEST(Startup, ConcurrentFirstCallsInitialiseOnce) {
    // Start-up followed by cleanup gives the same torn-down state whatever earlier tests did, so
    // both measurements below begin alike.
    xmlInitParser();
    xmlCleanupParser();
    long single;
    {
        orvex::test::HookCounter counter;
        xmlInitParser();
        single = counter.live();
        xmlCleanupParser();
    }
    orvex::test::HookCounter counter;
    // Holds the threads back until all eight exist, so that their first calls overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            xmlInitParser();
            // This test's own thread made the earlier library calls, so a worker that gets to
            // initialise first must still not become the main thread.
            EXPECT_EQ(xmlIsMainThread(), 0);
        });
    go = true;
    for (auto &t : threads) t.join();
    // Whatever start-up keeps allocated exists once, not once per thread.
    EXPECT_EQ(counter.live(), single);
    EXPECT_EQ(xmlDefaultSAXHandler.initialized, 1u);
    xmlCleanupParser();
}

TEST(Identity, MainThreadIsFixedByTheFirstCaller) {
    EXPECT_EQ(xmlIsMainThread(), 1);
    int mainId = xmlGetThreadId();
    std::thread([mainId] {
        EXPECT_EQ(xmlIsMainThread(), 0);
        EXPECT_NE(xmlGetThreadId(), mainId);
    }).join();
    EXPECT_EQ(xmlGetThreadId(), mainId);
}

}  // namespace
