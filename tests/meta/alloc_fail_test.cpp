// The allocation-failure injector and its sweep, on small operations.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <orvex/orvex.h>

#include "support/alloc_fail.h"

namespace {

using orvex::test::FailAllocation;
using orvex::test::FailMode;
using orvex::test::SweepAllocationFailures;
using orvex::test::SweepStep;

// Four attempts are made with the failure set at the 1st or the 3rd, so the attempts after the
// refused one show that just that single attempt fails.
TEST(AllocFail, TheNthAttemptFromArmingFailsThroughEveryHook) {
    struct Hook {
        const char *name;
        void *(*attempt)(void *block);  // returns the new block or NULL
        // A resize gives back the same block, moved or not, so the result replaces `block`. The
        // other hooks make a new block each time, which is collected and freed at the end.
        bool resizes;                   // the attempt resizes `block` instead
    };
    const Hook hooks[] = {
        {"xmlMalloc", [](void *) { return xmlMalloc(8); }, false},
        {"xmlMallocAtomic", [](void *) { return xmlMallocAtomic(8); }, false},
        {"xmlMemStrdup", [](void *) { return static_cast<void *>(xmlMemStrdup("x")); }, false},
        {"xmlRealloc of NULL", [](void *) { return xmlRealloc(nullptr, 8); }, false},
        {"xmlRealloc of a block", [](void *b) { return xmlRealloc(b, 4096); }, true},
    };
    for (const Hook &h : hooks) {
        for (long n : {1L, 3L}) {
            SCOPED_TRACE(std::string(h.name) + " failing at attempt " + std::to_string(n));
            void *block = xmlMalloc(16);  // made before arming: not counted
            ASSERT_NE(block, nullptr);
            std::memset(block, 'k', 16);
            std::vector<void *> made;
            {
                // The scope ends the arming, so the checks and frees after it run with allocation
                // working normally.
                FailAllocation fail(n);
                for (long i = 1; i <= 4; i++) {
                    void *p = h.attempt(block);
                    EXPECT_EQ(p == nullptr, i == n) << "attempt " << i;
                    // After a refused resize the old block is still valid and still owned by the
                    // test, so `block` keeps its value.
                    if (p == nullptr) continue;
                    if (h.resizes)
                        block = p;
                    else
                        made.push_back(p);
                }
                // Refused attempts are counted as well: three successes and one refusal make 4.
                EXPECT_EQ(fail.attempts(), 4);
                EXPECT_EQ(fail.injected(), 1);
            }
            // A refused resize leaves the block as it was.
            EXPECT_EQ(static_cast<char *>(block)[15], 'k');
            for (void *p : made) xmlFree(p);
            xmlFree(block);
        }
    }
}

TEST(AllocFail, FromThenOnRefusesEveryLaterAttemptAndDisarmingStopsIt) {
    std::vector<void *> made;
    {
        // Attempt 1 succeeds and attempts 2 to 5 are refused, which makes the 4 injected failures
        // checked below.
        FailAllocation fail(2, FailMode::FromThenOn);
        for (int i = 1; i <= 5; i++) {
            void *p = xmlMalloc(4);
            EXPECT_EQ(p == nullptr, i >= 2) << i;
            if (p != nullptr) made.push_back(p);
        }
        EXPECT_EQ(fail.injected(), 4);
    }
    void *after = xmlMalloc(4);
    EXPECT_NE(after, nullptr);
    made.push_back(after);
    for (void *p : made) xmlFree(p);
}

TEST(AllocFail, PausedAttemptsAreNeitherCountedNorRefused) {
    FailAllocation fail(1);
    void *setup;
    {
        // Attempt 1 is already set to fail, yet this allocation succeeds and uses up no number.
        // The next one after the pause is therefore attempt 1 and is refused.
        orvex::test::PauseAllocFailures pause;
        setup = xmlMalloc(4);
    }
    EXPECT_NE(setup, nullptr);
    EXPECT_EQ(fail.attempts(), 0);
    EXPECT_EQ(xmlMalloc(4), nullptr);
    xmlFree(setup);
}

// An operation with three allocations that cleans up after each failure.
xmlChar **buildTriple() {
    auto **list = static_cast<xmlChar **>(xmlMalloc(2 * sizeof(xmlChar *)));
    if (list == nullptr) return nullptr;
    list[0] = xmlStrdup(BAD_CAST "first");
    // The second copy is not tried when the first failed. Each run thus stops at its first
    // refusal, which keeps the injected count at 1 and makes both failure modes visit the same
    // attempts.
    list[1] = list[0] != nullptr ? xmlStrdup(BAD_CAST "second") : nullptr;
    if (list[1] == nullptr) {
        xmlFree(list[0]);
        xmlFree(list);
        return nullptr;
    }
    return list;
}

// Accepts null, so the result of buildTriple can be passed straight in whether or not it
// succeeded.
void freeTriple(xmlChar **list) {
    if (list == nullptr) return;
    xmlFree(list[0]);
    xmlFree(list[1]);
    xmlFree(list);
}

TEST(AllocFail, SweepVisitsEveryAttemptAndReturnsTheCountOfACompleteRun) {
    std::vector<long> visited;
    long count = SweepAllocationFailures(
        buildTriple,
        [&](xmlChar **r, const SweepStep &step) {
            // The predicate is asked only about runs with a refused allocation. Runs 1 to 3 are
            // entered here; the run in which nothing fails ends the sweep, and its 3 attempts are
            // the count returned.
            visited.push_back(step.n);
            EXPECT_EQ(step.injected, 1);
            return r == nullptr;
        },
        freeTriple);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(visited, (std::vector<long>{1, 2, 3}));

    // With every attempt from N on failing, the runs end the same way.
    visited.clear();
    count = SweepAllocationFailures(
        buildTriple, [&](xmlChar **r, const SweepStep &step) { visited.push_back(step.n); return r == nullptr; },
        freeTriple, {FailMode::FromThenOn});
    EXPECT_EQ(count, 3);
    EXPECT_EQ(visited, (std::vector<long>{1, 2, 3}));
}

TEST(AllocFail, SweepOverLibraryOperations) {
    // One allocation each: the first run is refused it, the second completes, and the sweep
    // returns 1.
    EXPECT_EQ(SweepAllocationFailures([] { return xmlStrdup(BAD_CAST "orvex"); },
                                      [](xmlChar *r) { return r == nullptr; }, [](xmlChar *r) { xmlFree(r); }),
              1);
    EXPECT_EQ(SweepAllocationFailures([] { return xmlNewMutex(); }, [](xmlMutexPtr m) { return m == nullptr; },
                                      [](xmlMutexPtr m) { xmlFreeMutex(m); }),
              1);
}

// With no result to judge, the predicate takes no argument and no release function is passed. The
// sweep then rests on its own checks, such as the count of live blocks.
TEST(AllocFail, SweepOfAVoidOperation) {
    int runs = 0;
    long count = SweepAllocationFailures(
        [&] {
            runs++;
            freeTriple(buildTriple());
        },
        [] { return true; });
    EXPECT_EQ(count, 3);
    // Three runs with a refused attempt and one complete run.
    EXPECT_EQ(runs, 4);
}

// The sweep itself must catch the faults it exists for. The leaked blocks
// are kept and released afterwards, so the test's own leak check passes.
std::vector<void *> leaked;

xmlChar **buildTripleLeakingOnSecondFailure() {
    auto **list = static_cast<xmlChar **>(xmlMalloc(2 * sizeof(xmlChar *)));
    if (list == nullptr) return nullptr;
    list[0] = xmlStrdup(BAD_CAST "first");
    // Unlike in buildTriple, this copy is tried even after the first one failed. With attempt 2
    // refused it succeeds as attempt 3 and is freed below, so the list is the one block left live.
    list[1] = xmlStrdup(BAD_CAST "second");
    if (list[0] == nullptr || list[1] == nullptr) {
        xmlFree(list[0]);
        xmlFree(list[1]);
        leaked.push_back(list);  // forgotten on this path
        return nullptr;
    }
    return list;
}

TEST(AllocFail, SweepReportsALeakWithTheFailingAttempt) {
    leaked.clear();
    // The macro requires exactly one non-fatal failure containing the given text, so a sweep that
    // stays silent or complains twice fails this test.
    EXPECT_NONFATAL_FAILURE(
        SweepAllocationFailures(buildTripleLeakingOnSecondFailure, [](xmlChar **r) { return r == nullptr; },
                                freeTriple),
        "With allocation attempt 2 failing, 1 block(s) more are live");
    // Refusing attempt 3 would hold back a list as well, so a single entry shows that the sweep
    // stops after its first report.
    ASSERT_EQ(leaked.size(), 1u);
    for (void *p : leaked) xmlFree(p);
}

TEST(AllocFail, SweepReportsAResultThePredicateRefuses) {
    // Claims success with a half-built result when the second copy fails.
    auto sloppy = [] {
        auto **list = static_cast<xmlChar **>(xmlMalloc(2 * sizeof(xmlChar *)));
        if (list == nullptr) return list;
        list[0] = xmlStrdup(BAD_CAST "first");
        list[1] = list[0] != nullptr ? xmlStrdup(BAD_CAST "second") : nullptr;
        return list;
    };
    EXPECT_NONFATAL_FAILURE(
        SweepAllocationFailures(sloppy, [](xmlChar **r) { return r == nullptr; }, freeTriple),
        "With allocation attempt 2 failing, the operation gave a result the predicate refuses");
}

TEST(AllocFail, SweepCapturesTheMessagesOfEachRun) {
    std::vector<std::string> messages;
    long count = SweepAllocationFailures(
        [] {
            void *p = xmlMalloc(4);
            // The message is raised by the operation itself through the generic error channel, and
            // the sweep hands it over already formatted.
            if (p == nullptr) xmlGenericError(xmlGenericErrorContext, "no memory for %s\n", "p");
            return p;
        },
        [&](void *p, const SweepStep &step) {
            messages.push_back(step.messages);
            return p == nullptr;
        },
        [](void *p) { xmlFree(p); });
    EXPECT_EQ(count, 1);
    // There is one entry because only the refused run reaches the predicate; the complete run
    // raises no message and is not judged.
    EXPECT_EQ(messages, (std::vector<std::string>{"no memory for p\n"}));
}

}  // namespace
