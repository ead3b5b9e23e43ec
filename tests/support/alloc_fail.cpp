/*
 * Forwards the public scope classes to one shared injector in the test allocator and holds the
 * parts of a sweep that need no templates. A run records its baselines, arms the injector, stops
 * it once the operation has returned, and compares live blocks after the cleanup. Meanwhile the
 * sweep's scope publishes the current attempt number in an atomic, which the crash report reads.
 */
#include "support/alloc_fail.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include <unistd.h>

#include <orvex/orvex.h>

#include "support/capture_errors.h"
#include "support/test_allocator.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORVEX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVEX_TEST_ASAN 1
#endif
#endif
#ifdef ORVEX_TEST_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace orvex::test {

FailAllocation::FailAllocation(long n, FailMode mode) {
    detail::armInjector(n, mode == FailMode::FromThenOn);
}
FailAllocation::~FailAllocation() { detail::disarmInjector(); }
long FailAllocation::attempts() const { return detail::injectorAttempts(); }
long FailAllocation::injected() const { return detail::injectorFailures(); }

PauseAllocFailures::PauseAllocFailures() { detail::pauseInjector(); }
PauseAllocFailures::~PauseAllocFailures() { detail::resumeInjector(); }

namespace detail {

struct SweepRun::Capture {
    CaptureGenericErrors errors;
};

// The last error is dropped before the baseline is counted, just as finish() drops it before its
// own count; an older error would otherwise raise the baseline and could hide a leaked block.
// Arming comes last, so counting starts with the operation.
SweepRun::SweepRun(long n, FailMode mode) : step_{n, 0, {}} {
    xmlResetLastError();
    baseline_ = checkedLiveBlocks();
    serial_ = lastAllocationSerial();
    capture_ = new Capture;
    armInjector(n, mode == FailMode::FromThenOn);
}

SweepRun::~SweepRun() {
    disarmInjector();
    delete capture_;
}

// Runs between the operation and the predicate, so that neither the predicate nor the cleanup
// meets an injected failure.
void SweepRun::stopInjecting() {
    step_.injected = injectorFailures();
    disarmInjector();
    step_.messages = capture_->errors.text();
}

bool SweepRun::finish() {
    xmlResetLastError();
    long live = checkedLiveBlocks();
    // Fewer live blocks also pass, since an operation may release older ones. With a baseline of
    // 10, a count of 12 reports 2 blocks.
    if (live <= baseline_) return true;
    ADD_FAILURE() << "With allocation attempt " << step_.n << " failing, " << (live - baseline_)
                  << " block(s) more are live after the cleanup than before the run:\n"
                  << describeLiveBlocksAfter(serial_, 20) << "Messages of that run:\n"
                  << step_.messages;
    return false;
}

namespace {

// Zero means that no sweep is running, and reportCrash() then prints nothing.
std::atomic<long> sweepAttempt{0};
#ifndef ORVEX_TEST_ASAN
const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previousActions[std::size(kFatalSignals)];
#endif

// Only async-signal-safe calls: formats the number by hand.
void reportCrash() {
    long n = sweepAttempt.load();
    if (n <= 0) return;
    // Digits are produced lowest first, so 407 is stored as 7, 0, 4 and copied backwards below. A
    // 64-bit long has at most 19 digits, which keeps the whole line at 87 bytes or fewer.
    char digits[24];
    int len = 0;
    do {
        digits[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && len < 24);
    char line[96] = "\nallocation-failure sweep: crashed with allocation attempt ";
    size_t pos = std::strlen(line);
    while (len > 0) line[pos++] = digits[--len];
    line[pos++] = ' ';
    const char tail[] = "failing\n";
    std::memcpy(line + pos, tail, sizeof tail - 1);
    pos += sizeof tail - 1;
    ssize_t ignored = write(STDERR_FILENO, line, pos);
    (void)ignored;
}

#ifndef ORVEX_TEST_ASAN
void onFatalSignal(int sig) {
    reportCrash();
    // The signal stays blocked while its handler runs, so the raised one is delivered on return,
    // to the restored action; the process then dies as it would have without the sweep.
    for (size_t i = 0; i < std::size(kFatalSignals); i++)
        if (kFatalSignals[i] == sig) sigaction(sig, &previousActions[i], nullptr);
    raise(sig);
}
#endif

}  // namespace

SweepScope::SweepScope() {
#ifdef ORVEX_TEST_ASAN
    // The sanitizer owns the fatal signals; it calls this before exiting.
    __sanitizer_set_death_callback(reportCrash);
#else
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kFatalSignals); i++)
        sigaction(kFatalSignals[i], &action, &previousActions[i]);
#endif
}

SweepScope::~SweepScope() {
    sweepAttempt.store(0);
#ifdef ORVEX_TEST_ASAN
    __sanitizer_set_death_callback(nullptr);
#else
    for (size_t i = 0; i < std::size(kFatalSignals); i++)
        sigaction(kFatalSignals[i], &previousActions[i], nullptr);
#endif
}

void SweepScope::at(long n) { sweepAttempt.store(n); }

}  // namespace detail
}  // namespace orvex::test
