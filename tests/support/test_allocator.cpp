// Counting allocator hooks with a live-block list, an exemption flag per
// block and a failure injector. See test_allocator.h.
#include "support/test_allocator.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <orvex/xmlmemory.h>

namespace orvex::test {
namespace {

// Puts a header in front of each block it hands out and links that header into a list guarded by
// listLock. Allocation asks the injector first, then malloc, then takes a serial and joins the
// list; free undoes this, and realloc keeps the serial and the exemption. checkedLive counts the
// blocks that are not exempt, so the leak check reads a number instead of walking the list. The
// hooks must be in place before the library allocates, because a block without this header cannot
// be released through them.
constexpr uint64_t kLiveMagic = 0x6f72766578426c6bULL;  // "orvexBlk"
constexpr uint64_t kFreedMagic = ~kLiveMagic;

// The alignment makes the header's size a multiple of the strictest fundamental alignment, so the
// client pointer one header past malloc's result is aligned as well as that result.
struct alignas(alignof(std::max_align_t)) BlockHeader {
    uint64_t magic;
    uint64_t serial;
    size_t size;
    // Set once at allocation and carried along by realloc, so hookFree decrements checkedLive
    // exactly when allocate incremented it.
    bool exempt;
    BlockHeader *prev;
    BlockHeader *next;
};

// Globals with constant initialisation only: the hooks are installed from a
// constructor that may run before other dynamic initialisers.
std::mutex listLock;
BlockHeader *liveHead = nullptr;  // guarded by listLock
uint64_t serialCounter = 0;       // guarded by listLock
std::atomic<long> checkedLive{0};
std::atomic<int> exemptionDepth{0};
// 0 means no trap: serials start at 1.
uint64_t trapSerial = 0;
bool installed = false;

std::atomic<long> injectFailAt{0};
std::atomic<bool> injectPersistent{false};
std::atomic<long> injectAttempts{0};
std::atomic<long> injectFailures{0};
std::atomic<int> injectPaused{0};

void *clientOf(BlockHeader *h) { return h + 1; }
BlockHeader *headerOf(void *p) { return static_cast<BlockHeader *>(p) - 1; }

[[noreturn]] void badRelease(const char *what, void *p) {
    std::fprintf(stderr, "orvex test allocator: %s of %p, which is not a live block "
                         "(released twice, or not made by xmlMalloc)\n", what, p);
    std::abort();
}

// True when the injector refuses this attempt.
bool injectFailure() {
    // Attempts made while disarmed or paused are not numbered. With failAt 3, attempts 1 and 2
    // pass and 3 fails; 4 passes too unless the injector is persistent.
    long failAt = injectFailAt.load(std::memory_order_relaxed);
    if (failAt == 0 || injectPaused.load(std::memory_order_relaxed) > 0) return false;
    long n = ++injectAttempts;
    if (n == failAt || (n > failAt && injectPersistent.load(std::memory_order_relaxed))) {
        ++injectFailures;
        return true;
    }
    return false;
}

void link(BlockHeader *h) {
    h->prev = nullptr;
    h->next = liveHead;
    if (liveHead != nullptr) liveHead->prev = h;
    liveHead = h;
}

void unlink(BlockHeader *h) {
    if (h->prev != nullptr)
        h->prev->next = h->next;
    else
        liveHead = h->next;
    if (h->next != nullptr) h->next->prev = h->prev;
}

void *allocate(size_t size) {
    if (injectFailure()) return nullptr;
    // Without this test the sum below could wrap to a small number, and malloc would succeed with
    // a block far shorter than requested.
    if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    auto *h = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + size));
    if (h == nullptr) return nullptr;
    h->magic = kLiveMagic;
    h->size = size;
    // The depth is process-wide, so a scope opened on one thread exempts blocks made on the others
    // as well.
    h->exempt = exemptionDepth.load(std::memory_order_relaxed) > 0;
    uint64_t serial;
    {
        std::lock_guard<std::mutex> g(listLock);
        serial = h->serial = ++serialCounter;
        link(h);
    }
    if (!h->exempt) ++checkedLive;
    if (serial == trapSerial) std::raise(SIGTRAP);
    return clientOf(h);
}

void *hookMalloc(size_t size) { return allocate(size); }

void hookFree(void *p) {
    if (p == nullptr) return;
    BlockHeader *h = headerOf(p);
    {
        std::lock_guard<std::mutex> g(listLock);
        if (h->magic != kLiveMagic) badRelease("xmlFree", p);
        // Changed before the lock is dropped, so a second release that arrives before the memory
        // goes back to the runtime aborts instead of unlinking twice.
        h->magic = kFreedMagic;
        unlink(h);
    }
    if (!h->exempt) --checkedLive;
    std::free(h);
}

void *hookRealloc(void *p, size_t size) {
    if (p == nullptr) return allocate(size);
    if (injectFailure()) return nullptr;
    // Size 0 passes: the request still covers the header, so the block stays live and is not
    // freed.
    if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    BlockHeader *h = headerOf(p);
    std::lock_guard<std::mutex> g(listLock);
    if (h->magic != kLiveMagic) badRelease("xmlRealloc", p);
    // The block leaves the list while the runtime may move it.
    unlink(h);
    auto *moved = static_cast<BlockHeader *>(std::realloc(h, sizeof(BlockHeader) + size));
    // A failed realloc leaves the old block intact and still owned by the caller, so it must
    // return to the list.
    if (moved == nullptr) {
        link(h);
        return nullptr;
    }
    // The serial and exemption moved with the bytes, and checkedLive stays as it was: a resize is
    // not a new block.
    moved->size = size;
    link(moved);
    return clientOf(moved);
}

char *hookStrdup(const char *s) {
    if (s == nullptr) return nullptr;
    size_t n = std::strlen(s) + 1;
    auto *copy = static_cast<char *>(allocate(n));
    if (copy != nullptr) std::memcpy(copy, s, n);
    return copy;
}

}  // namespace

void installTestAllocator() {
    if (installed) return;
    installed = true;
    if (const char *env = std::getenv("ORVEX_TEST_TRAP_ALLOC")) trapSerial = std::strtoull(env, nullptr, 10);
    // installed is already true here, so a later call does not put the hooks in either.
    if (const char *env = std::getenv("ORVEX_TEST_RUNTIME_ALLOCATOR"); env != nullptr && *env == '1')
        return;
    xmlGcMemSetup(hookFree, hookMalloc, hookMalloc, hookRealloc, hookStrdup);
}

bool testAllocatorActive() {
    xmlFreeFunc f;
    xmlMallocFunc m, a;
    xmlReallocFunc r;
    xmlStrdupFunc s;
    xmlGcMemGet(&f, &m, &a, &r, &s);
    return f == hookFree && m == hookMalloc && a == hookMalloc && r == hookRealloc && s == hookStrdup;
}

long checkedLiveBlocks() { return checkedLive.load(); }

uint64_t lastAllocationSerial() {
    std::lock_guard<std::mutex> g(listLock);
    return serialCounter;
}

std::string describeLiveBlocksAfter(uint64_t serial, size_t limit) {
    std::string out;
    size_t listed = 0, more = 0;
    std::lock_guard<std::mutex> g(listLock);
    // The list runs newest first; report oldest first.
    BlockHeader *tail = liveHead;
    while (tail != nullptr && tail->next != nullptr) tail = tail->next;
    for (BlockHeader *h = tail; h != nullptr; h = h->prev) {
        // A resized block rejoins at the head with its old serial, so the walk cannot stop at the
        // first older one.
        if (h->exempt || h->serial <= serial) continue;
        if (listed == limit) {
            more++;
            continue;
        }
        listed++;
        char line[160];
        std::snprintf(line, sizeof line, "  block #%llu, %zu bytes: \"",
                      static_cast<unsigned long long>(h->serial), h->size);
        out += line;
        const auto *bytes = static_cast<const unsigned char *>(clientOf(h));
        for (size_t i = 0; i < h->size && i < 32; i++) {
            unsigned char c = bytes[i];
            if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
                out += static_cast<char>(c);
            } else {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02x", c);
                out += esc;
            }
        }
        out += h->size > 32 ? "\"...\n" : "\"\n";
    }
    if (more > 0) out += "  and " + std::to_string(more) + " more\n";
    return out;
}

namespace detail {

void beginExemption() { ++exemptionDepth; }
void endExemption() { --exemptionDepth; }

void armInjector(long failAt, bool persistent) {
    // Disarmed while the counters are reset, and armed last, so attempts from other threads are
    // not measured against a half-changed setup.
    injectFailAt.store(0);
    injectAttempts.store(0);
    injectFailures.store(0);
    injectPersistent.store(persistent);
    injectFailAt.store(failAt);
}

// Leaves both counters alone, so they can still be read after disarming.
void disarmInjector() { injectFailAt.store(0); }
long injectorAttempts() { return injectAttempts.load(); }
long injectorFailures() { return injectFailures.load(); }
void pauseInjector() { ++injectPaused; }
void resumeInjector() { --injectPaused; }

}  // namespace detail
}  // namespace orvex::test
