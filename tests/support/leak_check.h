// The leak check that runs around every test of every suite.
//
// Before each test the check makes sure the library is initialised
// (xmlInitParser), drops the thread's last error and counts the live blocks
// made through the allocator hooks. After the test (after TearDown) it does
// the same again and fails the test if more blocks are live than before,
// listing the blocks allocated during the test that are still live:
//
//   [test] Leak check: 1 block(s) more live than before the test:
//     block #4711, 24 bytes: "abc"
//
// A retained last error is state, not a leak, so it is dropped before both
// counts. The per-thread settings blocks do not come from the hooks and are
// never counted. Process-wide state made by xmlInitParser exists before the
// first count; a test that calls xmlCleanupParser gets it rebuilt before the
// second count, so that by itself is not reported.
//
// Opting out, for tests that deliberately keep state:
//
//   TEST(Encodings, AliasStaysRegistered) {
//       {
//           orvex::test::AllowLeaks keep;   // blocks made in this scope, by
//           xmlAddEncodingAlias("UTF-8", "X");  // any thread, are not counted
//       }
//       ...  // everything else is still checked
//   }
//
//   TEST(Foo, KeepsEverything) {
//       orvex::test::SkipLeakCheck();       // this test is not checked at all
//       ...
//   }
//
// Prefer AllowLeaks: it exempts only what the scope makes, even after those
// blocks are reallocated.
#pragma once

namespace orvex::test {

// Blocks allocated while an AllowLeaks exists are not counted by the leak
// check (nor by the allocation-failure sweep's leak check).
class AllowLeaks {
public:
    AllowLeaks();
    ~AllowLeaks();
    AllowLeaks(const AllowLeaks &) = delete;
    AllowLeaks &operator=(const AllowLeaks &) = delete;
};

// Turns the leak check off for the test that is running.
void SkipLeakCheck();

// Appends the leak-check listener to gtest's listeners. Called by the test
// main after InitGoogleTest.
void installLeakCheck();

}  // namespace orvex::test
