// The gtest listener behind leak_check.h.
#include "support/leak_check.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <orvex/orvex.h>

#include "support/test_allocator.h"

namespace orvex::test {
namespace {

struct TestBaseline {
    long live = 0;
    uint64_t serial = 0;
    bool skip = false;
};
TestBaseline current;

// Brings the library to the state every count is taken in.
void settle() {
    xmlInitParser();
    xmlResetLastError();
}

class LeakCheckListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override {
        settle();
        current.skip = false;
        current.live = checkedLiveBlocks();
        current.serial = lastAllocationSerial();
    }

    // End events reach listeners in reverse order, so this runs before the
    // result printer and the failure is reported with the test.
    void OnTestEnd(const ::testing::TestInfo &) override {
        if (current.skip) return;
        if (!testAllocatorActive()) {
            ADD_FAILURE() << "Leak check: the test left other allocator hooks installed";
            return;
        }
        settle();
        long live = checkedLiveBlocks();
        if (live > current.live) {
            ADD_FAILURE() << "Leak check: " << (live - current.live)
                          << " block(s) more live than before the test:\n"
                          << describeLiveBlocksAfter(current.serial, 20)
                          << "(ORVEX_TEST_TRAP_ALLOC=<block number> stops a debugger at its "
                             "allocation; orvex::test::AllowLeaks exempts state kept on purpose)";
        }
    }
};

}  // namespace

AllowLeaks::AllowLeaks() { detail::beginExemption(); }
AllowLeaks::~AllowLeaks() { detail::endExemption(); }

void SkipLeakCheck() { current.skip = true; }

void installLeakCheck() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeakCheckListener);
}

}  // namespace orvex::test
