// Counting allocator hooks layered over whatever hooks are installed, for
// tests that need to know how many blocks the library made or released while
// something ran. Blocks made before the counter was installed are released
// through the same underlying hooks, so the layering is safe to undo.
#pragma once

#include <atomic>

#include <orvex/xmlmemory.h>

namespace orvex::test {

class HookCounter {
public:
    HookCounter();
    ~HookCounter();
    HookCounter(const HookCounter &) = delete;
    HookCounter &operator=(const HookCounter &) = delete;

    // Allocations minus releases since construction.
    long live() const;
    // Allocations (malloc, atomic malloc, strdup, realloc of NULL) since construction.
    long allocations() const;

private:
    xmlFreeFunc oldFree_;
    xmlMallocFunc oldMalloc_;
    xmlMallocFunc oldAtomic_;
    xmlReallocFunc oldRealloc_;
    xmlStrdupFunc oldStrdup_;
};

}  // namespace orvex::test
