// The allocator hooks every test executable runs under.
//
// The test main installs them (through xmlGcMemSetup) before anything else
// runs. Each block carries a small header and sits in a list of live blocks,
// which gives the leak check (support/leak_check.h) its count and its report,
// and gives the allocation-failure injector (support/alloc_fail.h) one place
// to refuse a request. Most tests use those two headers, not this one.
//
// ORVEX_TEST_RUNTIME_ALLOCATOR=1 leaves the C runtime's allocator in place
// (for a fresh process that tests paths the library takes only then; the
// leak check sees nothing in such a process).
//
// Debugging aid: ORVEX_TEST_TRAP_ALLOC=<serial> raises SIGTRAP when the
// allocation with that serial number is made (serials appear in leak
// reports), so a debugger stops right where a leaked block was allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvex::test {

// Installs the hooks; idempotent. Called by the test main.
void installTestAllocator();

// True when xmlFree, xmlMalloc, xmlMallocAtomic, xmlRealloc and xmlMemStrdup
// are the test hooks right now.
bool testAllocatorActive();

// Live blocks made through the hooks, leaving out blocks exempted by
// AllowLeaks. This is what the leak check compares.
long checkedLiveBlocks();

// Serial number of the most recent allocation (0 before the first).
uint64_t lastAllocationSerial();

// Human-readable list of checked blocks allocated after `serial` that are
// still live: serial, size and the first bytes of each, at most `limit`.
std::string describeLiveBlocksAfter(uint64_t serial, size_t limit);

namespace detail {
// Scoped exemption depth used by AllowLeaks.
void beginExemption();
void endExemption();

// The injector: the `failAt`-th allocation attempt after arming fails, and
// every later one too when `persistent`. failAt 0 disarms.
void armInjector(long failAt, bool persistent);
void disarmInjector();
long injectorAttempts();   // allocation attempts seen since arming
long injectorFailures();   // failures injected since arming
void pauseInjector();      // nested: attempts are not counted while paused
void resumeInjector();
}  // namespace detail

}  // namespace orvex::test
