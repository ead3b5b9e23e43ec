// The main of every test executable.
//
// The counting allocator hooks go in before anything else (a constructor
// that runs ahead of the test files' static initialisers), then the library
// is initialised once so that its process-wide state exists before the
// first test is measured, then the leak check wraps every test.
#include <gtest/gtest.h>

#include <orvex/parser.h>

#include "support/leak_check.h"
#include "support/test_allocator.h"

namespace {
__attribute__((constructor(101))) void installHooksFirst() { orvex::test::installTestAllocator(); }
}  // namespace

// Under AddressSanitizer, a request the runtime cannot satisfy returns NULL
// instead of stopping the process: the library's handling of huge sizes is
// under test. ASAN_OPTIONS from the environment still applies on top.
extern "C" __attribute__((used, visibility("default"))) const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}

int main(int argc, char **argv) {
    orvex::test::installTestAllocator();
    xmlInitParser();
    ::testing::InitGoogleTest(&argc, argv);
    orvex::test::installLeakCheck();
    return RUN_ALL_TESTS();
}
