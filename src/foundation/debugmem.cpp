// The debugging allocator: an opt-in replacement for the runtime allocator
// that an application installs with
//   xmlMemSetup(xmlMemFree, xmlMemMalloc, xmlMemRealloc, xmlMemoryStrdup).
//
// Every block carries a header in front of the caller's bytes (tag, kind,
// serial number, size, file, line). The allocator keeps only counters: live
// bytes, their high-water mark, live blocks and the serial counter. It
// detects releases of blocks it did not hand out or already released, and
// it can stop in two places chosen through the environment: the block whose
// serial number is XML_MEM_BREAKPOINT, and the address XML_MEM_TRACE, whose
// allocation, reallocation and release are reported. Both stops end in
// xmlMallocBreakpoint, the routine to put a debugger breakpoint on.
//
// Locking: the counters are updated under the allocator's xmlMutex. That
// mutex is itself allocated through xmlMalloc, which may be this allocator,
// so initialisation is re-entrant for the initialising thread: the nested
// allocation finds the initialisation in progress and goes on, while other
// threads wait on the start-up lock until the state is complete.
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <orvex/globals.h>
#include <orvex/threads.h>
#include <orvex/xmlmemory.h>

namespace {

constexpr unsigned int kLiveTag = 0x5AA5;
constexpr unsigned int kReleasedTag = ~kLiveTag;  // 0xFFFFA55A

enum BlockKind : unsigned int {
    kMallocKind = 1,
    kReallocKind = 2,
    kStrdupKind = 3,
    kMallocAtomicKind = 4,
};

struct BlockHeader {
    unsigned int tag;
    unsigned int kind;
    unsigned int number;
    size_t size;
    const char *file;
    int line;
};

// Padded so that the caller's address keeps the runtime's alignment.
constexpr size_t kHeaderSize =
    (sizeof(BlockHeader) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
static_assert(kHeaderSize % alignof(std::max_align_t) == 0);

const char kNoFile[] = "none";

BlockHeader *headerOf(void *ptr) {
    return reinterpret_cast<BlockHeader *>(static_cast<char *>(ptr) - kHeaderSize);
}
void *clientOf(BlockHeader *hdr) { return reinterpret_cast<char *>(hdr) + kHeaderSize; }

// Initialisation state. initLock is recursive because creating the mutex
// may allocate through this allocator on the same thread.
std::atomic<bool> initialized{false};
std::recursive_mutex initLock;
bool initInProgress = false;  // guarded by initLock
std::atomic<xmlMutexPtr> memMutex{nullptr};

// Stops read from the environment at initialisation.
std::atomic<unsigned int> breakpointBlock{0};
std::atomic<void *> traceAddress{nullptr};

// Counters, guarded by memMutex (or by fallbackLock while it does not exist:
// during its own creation and after xmlCleanupMemory).
size_t liveBytes = 0;
size_t maxLiveBytes = 0;
size_t liveBlocks = 0;
unsigned int blockCounter = 0;
std::mutex fallbackLock;

class CounterLock {
public:
    CounterLock() : mutex_(memMutex.load(std::memory_order_acquire)) {
        if (mutex_ != nullptr)
            xmlMutexLock(mutex_);
        else
            fallbackLock.lock();
    }
    ~CounterLock() {
        if (mutex_ != nullptr)
            xmlMutexUnlock(mutex_);
        else
            fallbackLock.unlock();
    }
    CounterLock(const CounterLock &) = delete;
    CounterLock &operator=(const CounterLock &) = delete;

private:
    xmlMutexPtr mutex_;
};

// Returns 0 when this call initialised the state, -1 when it was already
// initialised (or is being initialised by this very thread).
int initializeState() {
    if (initialized.load(std::memory_order_acquire)) return -1;
    std::lock_guard<std::recursive_mutex> guard(initLock);
    if (initialized.load(std::memory_order_relaxed) || initInProgress) return -1;
    initInProgress = true;
    memMutex.store(xmlNewMutex(), std::memory_order_release);

    unsigned int block = 0;
    if (const char *env = std::getenv("XML_MEM_BREAKPOINT")) {
        // "%ud": an unsigned number, then a literal 'd' that need not match.
        if (std::sscanf(env, "%ud", &block) != 1) block = 0;
    }
    breakpointBlock.store(block, std::memory_order_relaxed);
    void *trace = nullptr;
    if (const char *env = std::getenv("XML_MEM_TRACE")) {
        if (std::sscanf(env, "%p", &trace) != 1) trace = nullptr;
    }
    traceAddress.store(trace, std::memory_order_relaxed);

    initInProgress = false;
    initialized.store(true, std::memory_order_release);
    return 0;
}

void ensureInitialized() {
    if (!initialized.load(std::memory_order_acquire)) initializeState();
}

bool isBreakpoint(unsigned int number) {
    unsigned int stop = breakpointBlock.load(std::memory_order_relaxed);
    return stop != 0 && number == stop;
}
bool isTraced(const void *ptr) { return ptr == traceAddress.load(std::memory_order_relaxed); }

void tagError(BlockHeader *hdr) {
    xmlGenericError(xmlGenericErrorContext, "Memory tag error occurs :%p \n\t bye\n",
                    static_cast<void *>(hdr));
}

// Counts a new block and returns its serial number.
unsigned int countNewBlock(size_t size) {
    CounterLock lock;
    unsigned int number = ++blockCounter;
    liveBytes += size;
    liveBlocks++;
    if (liveBytes > maxLiveBytes) maxLiveBytes = liveBytes;
    return number;
}

int clampToInt(size_t value) { return value > INT_MAX ? INT_MAX : static_cast<int>(value); }

}  // namespace

extern "C" {

// The stop of the debugging allocator: put a debugger breakpoint here.
// Not exported; it is found through the symbol table.
__attribute__((noinline)) void xmlMallocBreakpoint(void) {
    xmlGenericError(xmlGenericErrorContext, "xmlMallocBreakpoint reached on block %d\n",
                    static_cast<int>(breakpointBlock.load(std::memory_order_relaxed)));
}

}  // extern "C"

namespace {

void *allocateBlock(size_t size, const char *file, int line, BlockKind kind) {
    ensureInitialized();
    BlockHeader *hdr = nullptr;
    if (size <= SIZE_MAX - kHeaderSize) hdr = static_cast<BlockHeader *>(std::malloc(kHeaderSize + size));
    if (hdr == nullptr) {
        xmlGenericError(xmlGenericErrorContext, "xmlMallocLoc : Out of free space\n");
        return nullptr;
    }
    hdr->tag = kLiveTag;
    hdr->kind = kind;
    hdr->size = size;
    hdr->file = file;
    hdr->line = line;
    hdr->number = countNewBlock(size);
    if (isBreakpoint(hdr->number)) xmlMallocBreakpoint();

    void *ret = clientOf(hdr);
    if (isTraced(ret)) {
        xmlGenericError(xmlGenericErrorContext, "%p : Malloc(%ld) Ok\n", ret, static_cast<long>(size));
        xmlMallocBreakpoint();
    }
    return ret;
}

}  // namespace

extern "C" {

ORVEX_API int xmlInitMemory(void) { return initializeState(); }

ORVEX_API void xmlCleanupMemory(void) {
    std::lock_guard<std::recursive_mutex> guard(initLock);
    if (!initialized.load(std::memory_order_relaxed)) return;
    xmlMutexPtr mutex = memMutex.exchange(nullptr, std::memory_order_acq_rel);
    initialized.store(false, std::memory_order_release);
    xmlFreeMutex(mutex);
}

ORVEX_API void *xmlMallocLoc(size_t size, const char *file, int line) {
    return allocateBlock(size, file, line, kMallocKind);
}

ORVEX_API void *xmlMallocAtomicLoc(size_t size, const char *file, int line) {
    return allocateBlock(size, file, line, kMallocAtomicKind);
}

ORVEX_API void *xmlMemMalloc(size_t size) { return allocateBlock(size, kNoFile, 0, kMallocKind); }

ORVEX_API void *xmlReallocLoc(void *ptr, size_t size, const char *file, int line) {
    if (ptr == nullptr) return xmlMallocLoc(size, file, line);
    ensureInitialized();
    BlockHeader *hdr = headerOf(ptr);
    unsigned int number = hdr->number;
    if (isBreakpoint(number)) xmlMallocBreakpoint();
    if (hdr->tag != kLiveTag) {
        tagError(hdr);
        return nullptr;
    }
    if (size > SIZE_MAX - kHeaderSize) return nullptr;
    size_t oldSize = hdr->size;
    // On failure the runtime leaves the block as it was: still live, still
    // counted, header intact.
    auto *moved = static_cast<BlockHeader *>(std::realloc(hdr, kHeaderSize + size));
    if (moved == nullptr) return nullptr;

    if (isTraced(ptr)) {
        xmlGenericError(xmlGenericErrorContext, "%p : Realloced(%ld -> %ld) Ok\n",
                        traceAddress.load(std::memory_order_relaxed), static_cast<long>(oldSize),
                        static_cast<long>(size));
        xmlMallocBreakpoint();
    }
    moved->tag = kLiveTag;
    moved->kind = kReallocKind;
    moved->number = number;
    moved->size = size;
    moved->file = file;
    moved->line = line;
    {
        CounterLock lock;
        liveBytes -= oldSize;
        liveBytes += size;
        if (liveBytes > maxLiveBytes) maxLiveBytes = liveBytes;
    }
    return clientOf(moved);
}

ORVEX_API void *xmlMemRealloc(void *ptr, size_t size) { return xmlReallocLoc(ptr, size, kNoFile, 0); }

ORVEX_API void xmlMemFree(void *ptr) {
    if (ptr == nullptr) return;
    if (ptr == reinterpret_cast<void *>(UINTPTR_MAX)) {
        // The fill pattern of released memory, read back as a pointer.
        xmlGenericError(xmlGenericErrorContext, "trying to free pointer from freed area\n");
    } else {
        if (isTraced(ptr)) {
            xmlGenericError(xmlGenericErrorContext, "%p : Freed()\n", ptr);
            xmlMallocBreakpoint();
        }
        BlockHeader *hdr = headerOf(ptr);
        if (hdr->tag == kLiveTag) {
            if (isBreakpoint(hdr->number)) xmlMallocBreakpoint();
            hdr->tag = kReleasedTag;
            size_t size = hdr->size;
            std::memset(ptr, 0xFF, size);
            {
                CounterLock lock;
                liveBytes -= size;
                liveBlocks--;
            }
            std::free(hdr);
            return;
        }
        tagError(hdr);
    }
    xmlGenericError(xmlGenericErrorContext, "xmlMemFree(%lX) error\n",
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ptr)));
    xmlMallocBreakpoint();
}

ORVEX_API char *xmlMemStrdupLoc(const char *str, const char *file, int line) {
    if (str == nullptr) return nullptr;
    ensureInitialized();
    size_t size = std::strlen(str) + 1;
    if (size > SIZE_MAX - kHeaderSize) return nullptr;
    auto *hdr = static_cast<BlockHeader *>(std::malloc(kHeaderSize + size));
    if (hdr == nullptr) return nullptr;
    hdr->tag = kLiveTag;
    hdr->kind = kStrdupKind;
    hdr->size = size;
    hdr->file = file;
    hdr->line = line;
    hdr->number = countNewBlock(size);
    if (isBreakpoint(hdr->number)) xmlMallocBreakpoint();

    char *ret = static_cast<char *>(clientOf(hdr));
    std::memcpy(ret, str, size);
    if (isTraced(ret)) {
        xmlGenericError(xmlGenericErrorContext, "%p : Strdup() Ok\n", static_cast<void *>(ret));
        xmlMallocBreakpoint();
    }
    return ret;
}

ORVEX_API char *xmlMemoryStrdup(const char *str) { return xmlMemStrdupLoc(str, kNoFile, 0); }

ORVEX_API int xmlMemUsed(void) {
    CounterLock lock;
    return clampToInt(liveBytes);
}

ORVEX_API int xmlMemBlocks(void) {
    CounterLock lock;
    return clampToInt(liveBlocks);
}

ORVEX_API void xmlMemShow(FILE *fp, int /*nr*/) {
    if (fp == nullptr) return;
    unsigned long used, max;
    {
        CounterLock lock;
        used = liveBytes;
        max = maxLiveBytes;
    }
    std::fprintf(fp, "      MEMORY ALLOCATED : %lu, MAX was %lu\n", used, max);
}

// Blocks are not listed anywhere, so the display functions can only say so.
ORVEX_API void xmlMemDisplay(FILE *fp) {
    static const char kNoList[] = "Memory list not compiled (MEM_LIST not defined !)\n";
    if (fp != nullptr) {
        std::fputs(kNoList, fp);
        return;
    }
    FILE *out = std::fopen(".memorylist", "w");
    if (out == nullptr) return;
    std::fputs(kNoList, out);
    std::fclose(out);
}

ORVEX_API void xmlMemDisplayLast(FILE *fp, long nbBytes) {
    if (nbBytes <= 0) return;
    xmlMemDisplay(fp);
}

ORVEX_API void xmlMemoryDump(void) {}

}  // extern "C"
