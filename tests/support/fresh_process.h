// Running a test in a fresh process of the same executable, for behaviour
// fixed at start-up (environment variables read at initialisation,
// process-wide counters) or for checking that something fails a test.
//
//   TEST(DebugMemEnvironment, BreakpointBlock) {
//       if (!orvex::test::InFreshProcess({{"XML_MEM_BREAKPOINT", "5"}})) return;
//       ...  // runs only in the child, a new process started with the
//            // variables set and --gtest_filter naming this test
//   }
//
// In the parent, InFreshProcess starts the child, waits for it and returns
// false; without a result pointer it also fails the test unless the child
// passed its one test. With a result pointer it only fills the result, so
// the parent can check a child that is meant to fail.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvex::test {

struct FreshProcessResult {
    bool exited = false;  // ended through exit (not by a signal)
    int status = -1;      // exit status, or the signal number otherwise
    std::string output;   // standard output and standard error together
};

using Environment = std::vector<std::pair<std::string, std::string>>;

bool InFreshProcess(const Environment &env = {}, FreshProcessResult *result = nullptr);

}  // namespace orvex::test
