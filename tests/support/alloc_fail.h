// Allocation-failure injection through the test allocator hooks.
//
// Every allocation attempt through xmlMalloc, xmlMallocAtomic, xmlRealloc
// (including resizing an existing block) and xmlMemStrdup is counted from the
// moment the injector is armed, in every thread; the chosen attempt returns
// NULL as a failed runtime allocation would. A failed xmlRealloc leaves the
// old block as it was.
//
// One failure:
//
//   {
//       orvex::test::FailAllocation fail(2);     // the 2nd attempt from now fails
//       EXPECT_EQ(xmlStrncatNew(a, b, -1), nullptr);
//       EXPECT_EQ(fail.injected(), 1);
//   }                                            // disarmed again
//
// Every allocation of an operation, one after the other:
//
//   orvex::test::SweepAllocationFailures(
//       [] { return xmlStrdup(BAD_CAST "text"); },   // the operation
//       [](xmlChar *r) { return r == nullptr; },       // is this the failure value?
//       [](xmlChar *r) { xmlFree(r); });               // release whatever it returned
//
// The sweep runs the operation with attempt N = 1, 2, ... failing, until a
// run completes without reaching attempt N. After each run it releases the
// result with the cleanup callable, and checks
//   - that the predicate accepts the result (asked only for runs in which an
//     allocation failed; a predicate may also take a second parameter,
//     `const SweepStep &`, to look at N and at the messages of the run),
//   - that no more blocks are live than before the run (the thread's last
//     error is dropped first, it is state, not a leak),
// and stops at the first run that fails a check, reporting N. A crash names
// N on standard error before the process dies. The result is the number of
// allocation attempts of the complete run, or -1 after a reported failure.
// Operations returning void are supported: the predicate then takes no
// parameter (or only the SweepStep) and the cleanup none.
//
// Messages written through the generic error function during a run are
// captured (SweepStep::messages), not printed.
//
// Setup inside the operation that must not fail (building its inputs) goes
// in a PauseAllocFailures scope; those attempts are not counted.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>

namespace orvex::test {

enum class FailMode {
    Once,        // only the N-th attempt fails
    FromThenOn,  // the N-th and every later attempt fail
};

// Arms the injector for its lifetime. Only one may exist at a time.
class FailAllocation {
public:
    explicit FailAllocation(long n, FailMode mode = FailMode::Once);
    ~FailAllocation();
    FailAllocation(const FailAllocation &) = delete;
    FailAllocation &operator=(const FailAllocation &) = delete;

    long attempts() const;  // allocation attempts counted so far
    long injected() const;  // failures injected so far
};

// Allocations in this scope are neither counted nor refused by the injector.
class PauseAllocFailures {
public:
    PauseAllocFailures();
    ~PauseAllocFailures();
    PauseAllocFailures(const PauseAllocFailures &) = delete;
    PauseAllocFailures &operator=(const PauseAllocFailures &) = delete;
};

struct SweepStep {
    long n;                // the attempt that was made to fail
    long injected;         // failures injected in the run (>1 only with FromThenOn)
    std::string messages;  // generic error output of the run
};

struct SweepOptions {
    FailMode mode = FailMode::Once;
    long maxRuns = 1000000;
};

// A cleanup that does nothing, for operations that return nothing to release.
struct NoCleanup {
    template <class... Args>
    void operator()(Args &&...) const {}
};

namespace detail {

// One run of a sweep: captures messages, records the live-block baseline and
// arms the injector at attempt n.
class SweepRun {
public:
    SweepRun(long n, FailMode mode);
    ~SweepRun();
    void stopInjecting();
    bool injected() const { return step_.injected > 0; }
    const SweepStep &step() const { return step_; }
    // Drops the last error and checks the live blocks; reports a leak.
    bool finish();

private:
    struct Capture;
    SweepStep step_;
    long baseline_;
    unsigned long long serial_;
    Capture *capture_;
};

// Names the failing attempt if the process crashes during a sweep.
class SweepScope {
public:
    SweepScope();
    ~SweepScope();
    void at(long n);
};

template <class Accept, class... Args>
bool accepts(Accept &accept, const SweepStep &step, Args &...args) {
    if constexpr (std::is_invocable_r_v<bool, Accept &, Args &..., const SweepStep &>)
        return accept(args..., step);
    else
        return accept(args...);
}

}  // namespace detail

template <class Op, class Accept, class Cleanup = NoCleanup>
long SweepAllocationFailures(Op &&op, Accept &&accept, Cleanup &&cleanup = Cleanup{},
                             SweepOptions options = {}) {
    using Result = std::invoke_result_t<Op &>;
    detail::SweepScope scope;
    for (long n = 1; n <= options.maxRuns; n++) {
        scope.at(n);
        detail::SweepRun run(n, options.mode);
        bool accepted = true;
        std::string shown;
        if constexpr (std::is_void_v<Result>) {
            op();
            run.stopInjecting();
            if (run.injected()) accepted = detail::accepts(accept, run.step());
            cleanup();
        } else {
            Result result = op();
            run.stopInjecting();
            if (run.injected()) {
                accepted = detail::accepts(accept, run.step(), result);
                if (!accepted) shown = ::testing::PrintToString(result);
            }
            cleanup(result);
        }
        if (!accepted) {
            ADD_FAILURE() << "With allocation attempt " << n
                          << " failing, the operation gave a result the predicate refuses"
                          << (shown.empty() ? "" : ": ") << shown
                          << "\nMessages of that run:\n" << run.step().messages;
        }
        bool clean = run.finish();
        if (!accepted || !clean) return -1;
        if (!run.injected()) return n - 1;
    }
    ADD_FAILURE() << "The operation still reached the failing allocation after "
                  << options.maxRuns << " runs";
    return -1;
}

}  // namespace orvex::test
