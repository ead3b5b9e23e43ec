/*
 * Puts counting functions in front of the allocator hooks in force and restores those hooks on
 * destruction. The hooks take no context argument, so counters and underlying functions are shared
 * file-level state, and counters must not be nested.
 */
#include "support/hook_counter.h"

namespace orvex::test {
namespace {

std::atomic<long> liveCount{0};
std::atomic<long> allocCount{0};
xmlFreeFunc baseFree;
xmlMallocFunc baseMalloc;
xmlMallocFunc baseAtomic;
xmlReallocFunc baseRealloc;
xmlStrdupFunc baseStrdup;

template <typename T>
T *track(T *p) {
    if (p != nullptr) {
        liveCount++;
        allocCount++;
    }
    return p;
}
void *countMalloc(size_t n) { return track(baseMalloc(n)); }
void *countAtomic(size_t n) { return track(baseAtomic(n)); }
void *countRealloc(void *old, size_t n) {
    void *p = baseRealloc(old, n);
    // Resizing replaces one live block by another, so just a realloc of NULL counts as an
    // allocation.
    return old == nullptr ? track(p) : p;
}
char *countStrdup(const char *s) { return track(baseStrdup(s)); }
void countFree(void *p) {
    // Blocks older than the counter are subtracted too: releasing 3 of them first gives -3.
    if (p != nullptr) liveCount--;
    baseFree(p);
}

}  // namespace

HookCounter::HookCounter() {
    xmlGcMemGet(&oldFree_, &oldMalloc_, &oldAtomic_, &oldRealloc_, &oldStrdup_);
    // The base functions must be set before xmlGcMemSetup, as the counting hooks call through
    // them.
    baseFree = oldFree_;
    baseMalloc = oldMalloc_;
    baseAtomic = oldAtomic_;
    baseRealloc = oldRealloc_;
    baseStrdup = oldStrdup_;
    liveCount = 0;
    allocCount = 0;
    xmlGcMemSetup(countFree, countMalloc, countAtomic, countRealloc, countStrdup);
}

HookCounter::~HookCounter() { xmlGcMemSetup(oldFree_, oldMalloc_, oldAtomic_, oldRealloc_, oldStrdup_); }

long HookCounter::live() const { return liveCount.load(); }
long HookCounter::allocations() const { return allocCount.load(); }

}  // namespace orvex::test
