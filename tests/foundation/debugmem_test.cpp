// The debugging allocator: counters, release checks, failures, the display
// functions, initialisation, and the stops chosen through the environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <limits.h>
#include <unistd.h>

#include <orvex/orvex.h>

#include "support/capture_errors.h"
#include "support/fresh_process.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with its own macro.
#define DEBUGMEM_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces it through __has_feature. That test sits in a nested #if because a preprocessor
// without __has_feature could not parse the call on the #elif line itself.
#define DEBUGMEM_UNDER_ASAN 1
#endif
#endif

namespace {

using orvex::test::CaptureGenericErrors;

// The attribute needs this separate declaration, since GCC rejects it on a definition. It makes
// the compiler check each argument against the format string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    // vsnprintf cuts the result at 255 characters plus the terminator, so an expected message
    // longer than that would silently lose its end.
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// The breakpoint number this process read at start-up (normally none).
unsigned int breakpointFromEnvironment() {
    // Stays 0 when the variable is unset or does not start with a number, because sscanf then
    // stores nothing.
    unsigned int block = 0;
    if (const char *env = std::getenv("XML_MEM_BREAKPOINT")) std::sscanf(env, "%u", &block);
    return block;
}

// Builds the text the tests expect for one stop. The cast matches %d, so a number above INT_MAX
// would print as negative.
std::string breakpointLine(unsigned int block) {
    return format("xmlMallocBreakpoint reached on block %d\n", static_cast<int>(block));
}

// Installs the debugging allocator as the library's hooks for its lifetime.
// Nothing made under the test hooks may be released while it is installed,
// so the thread's last error is dropped first.
class DebugAllocatorInstalled {
public:
    DebugAllocatorInstalled() {
        xmlResetLastError();
        // The current hooks have to be saved before the next call replaces them, as the destructor
        // puts back exactly these five. Fatal gtest assertions cannot be used in a constructor,
        // hence EXPECT.
        xmlGcMemGet(&free_, &malloc_, &atomic_, &realloc_, &strdup_);
        EXPECT_EQ(xmlGcMemSetup(xmlMemFree, xmlMemMalloc, xmlMemMalloc, xmlMemRealloc, xmlMemoryStrdup), 0);
    }
    ~DebugAllocatorInstalled() {
        // Drops the last error while the debugging allocator is still installed, so that anything
        // it made for that error is released by the same allocator and not by the restored hooks.
        xmlResetLastError();
        xmlGcMemSetup(free_, malloc_, atomic_, realloc_, strdup_);
    }

private:
    xmlFreeFunc free_;
    xmlMallocFunc malloc_, atomic_;
    xmlReallocFunc realloc_;
    xmlStrdupFunc strdup_;
};

// A snapshot of both allocator counters, so that one comparison covers bytes and blocks together.
// The values are process-wide, so tests compare against a snapshot taken at their start and not
// against zero.
struct Counters {
    int used, blocks;
    static Counters now() { return {xmlMemUsed(), xmlMemBlocks()}; }
    bool operator==(const Counters &o) const { return used == o.used && blocks == o.blocks; }
};
// Lets gtest print both numbers when a comparison fails, where it would otherwise dump raw bytes.
std::ostream &operator<<(std::ostream &os, const Counters &c) {
    return os << "{used " << c.used << ", blocks " << c.blocks << "}";
}

// A random mix of allocations, resizes, copies and releases through the
// installed hooks, checked against a model after every step: live bytes and
// blocks, and the content of every block.
TEST(DebugMem, CountersFollowAMixedWorkloadThroughTheHooks) {
    DebugAllocatorInstalled installed;
    const Counters base = Counters::now();
    struct Block {
        unsigned char *ptr;
        size_t size;
        unsigned char fill;
    };
    std::vector<Block> blocks;
    // Sum of the sizes in blocks. It has to change together with the vector in each branch, or the
    // check at the end of the step fails.
    long modelBytes = 0;
    // A fixed seed gives the same sequence of operations on every run, so the step number shown by
    // SCOPED_TRACE is enough to reproduce a failure.
    std::mt19937 rng(20703);
    auto fill = [](Block &b) { std::memset(b.ptr, b.fill, b.size); };
    auto intact = [](const Block &b, size_t n) {
        return std::all_of(b.ptr, b.ptr + n, [&](unsigned char c) { return c == b.fill; });
    };

    for (int step = 0; step < 3000; step++) {
        SCOPED_TRACE(step);
        unsigned op = rng() % 10;
        // Draws 0 to 3 allocate, 4 to 6 resize and 7 to 9 release. With no blocks every draw
        // allocates, which also keeps the modulo by blocks.size() below from dividing by zero. At
        // 64 blocks the draws 0 to 3 fall through to the resize branch.
        if (blocks.empty() || (op < 4 && blocks.size() < 64)) {
            // Sizes run from 1 to 300 and fill bytes from 1 to 250. The fill must not be 0,
            // because the string case below would then be cut short at its first character.
            Block b{nullptr, 1 + rng() % 300, static_cast<unsigned char>(rng() % 250 + 1)};
            switch (rng() % 4) {
            case 0: b.ptr = static_cast<unsigned char *>(xmlMalloc(b.size)); break;
            case 1: b.ptr = static_cast<unsigned char *>(xmlMallocAtomic(b.size)); break;
            case 2: b.ptr = static_cast<unsigned char *>(xmlRealloc(nullptr, b.size)); break;
            case 3: {
                // One character less than the size leaves room for the terminator, so the copy
                // counts exactly b.size bytes. A size of 1 gives the empty string.
                std::string text(b.size - 1, static_cast<char>(b.fill));
                b.ptr = reinterpret_cast<unsigned char *>(xmlMemStrdup(text.c_str()));
                ASSERT_NE(b.ptr, nullptr);
                // The terminator must be checked here, as fill() overwrites it a few lines further
                // on.
                ASSERT_EQ(b.ptr[b.size - 1], 0);
                break;
            }
            }
            ASSERT_NE(b.ptr, nullptr);
            fill(b);
            blocks.push_back(b);
            modelBytes += static_cast<long>(b.size);
        } else if (op < 7) {
            Block &b = blocks[rng() % blocks.size()];
            size_t newSize = 1 + rng() % 600;
            auto *p = static_cast<unsigned char *>(xmlRealloc(b.ptr, newSize));
            ASSERT_NE(p, nullptr);
            // Stored before the content check, because the block may have moved and the old
            // pointer is no longer valid.
            b.ptr = p;
            // A resize keeps only the bytes common to both sizes: going from 300 to 50 checks 50
            // bytes, going from 50 to 300 also checks 50.
            ASSERT_TRUE(intact(b, std::min(b.size, newSize))) << "content lost in a resize";
            modelBytes += static_cast<long>(newSize) - static_cast<long>(b.size);
            b.size = newSize;
            // Bytes gained by growing have no defined content. Without this refill the next
            // intact() over the full size would fail.
            fill(b);
        } else {
            size_t i = rng() % blocks.size();
            // Checked before the release, since this is the last moment at which damage done by
            // operations on other blocks can be seen.
            ASSERT_TRUE(intact(blocks[i], blocks[i].size));
            xmlFree(blocks[i].ptr);
            modelBytes -= static_cast<long>(blocks[i].size);
            blocks.erase(blocks.begin() + static_cast<long>(i));
        }
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        ASSERT_EQ(Counters::now(), (Counters{base.used + static_cast<int>(modelBytes),
                                             base.blocks + static_cast<int>(blocks.size())}));
    }
    for (Block &b : blocks) xmlFree(b.ptr);
    EXPECT_EQ(Counters::now(), base);
}

// Library code allocating through the hooks is counted like any caller.
TEST(DebugMem, LibraryAllocationsBalanceUnderTheDebuggingAllocator) {
    DebugAllocatorInstalled installed;
    const Counters base = Counters::now();
    xmlChar *copy = xmlStrdup(BAD_CAST "orvex");
    ASSERT_NE(copy, nullptr);
    xmlMutexPtr mutex = xmlNewMutex();
    ASSERT_NE(mutex, nullptr);
    // One block for the string and one for the mutex.
    EXPECT_EQ(xmlMemBlocks(), base.blocks + 2);
    // The string accounts for 6 bytes, five letters and the terminator. The size of the mutex is
    // not known here, so only a lower bound can be checked.
    EXPECT_GE(xmlMemUsed(), base.used + 6);
    xmlFreeMutex(mutex);
    xmlFree(copy);
    EXPECT_EQ(Counters::now(), base);
}

// The address the allocator reports for a header is that of the block minus
// the header size: a positive multiple of the alignment, at most 64 bytes.
void expectHeaderAddressOf(const void *block, const std::string &reported) {
    void *header = nullptr;
    // A fatal failure in this helper returns from the helper alone; the calling test goes on.
    ASSERT_EQ(std::sscanf(reported.c_str(), "Memory tag error occurs :%p", &header), 1) << reported;
    // The subtraction is unsigned, so a header reported above the block wraps to a huge distance
    // and fails the upper bound.
    auto distance = reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(header);
    EXPECT_GT(distance, 0u);
    EXPECT_LE(distance, 64u);
    EXPECT_EQ(distance % alignof(std::max_align_t), 0u);
}

// Expected output of a refused release, in order: the tag message, the release error with the
// address in upper-case hex, then the breakpoint line. The header address is a parameter because
// the tests do not know the header size and read it from the message itself.
std::string tagErrorTail(const void *block, const void *header) {
    return format("Memory tag error occurs :%p \n\t bye\n", header) +
           format("xmlMemFree(%lX) error\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(block))) +
           breakpointLine(breakpointFromEnvironment());
}

// Returns null when the text does not match. The caller then builds an expected message that
// differs from the captured one, so the comparison still fails.
const void *parseHeaderAddress(const std::string &text) {
    void *header = nullptr;
    std::sscanf(text.c_str(), "Memory tag error occurs :%p", &header);
    return header;
}

// Double-release detection reads the header of a released block: it cannot
// run under AddressSanitizer, which rightly reports that read.
TEST(DebugMem, SecondReleaseIsReportedAndChangesNoCounter) {
#ifdef DEBUGMEM_UNDER_ASAN
    GTEST_SKIP() << "reads released memory";
#else
    void *p = xmlMemMalloc(40);
    ASSERT_NE(p, nullptr);
    xmlMemFree(p);
    // Taken after the valid release, so the comparison shows the effect of the second one alone.
    const Counters before = Counters::now();
    CaptureGenericErrors errors;
    xmlMemFree(p);
    EXPECT_EQ(Counters::now(), before);
    expectHeaderAddressOf(p, errors.text());
    EXPECT_EQ(errors.text(), tagErrorTail(p, parseHeaderAddress(errors.text())));

    // Resizing a released block is refused with the tag message alone.
    errors.take();
    // The output is compared as a whole, which also proves that neither the release error nor the
    // breakpoint line follows here.
    EXPECT_EQ(xmlMemRealloc(p, 80), nullptr);
    EXPECT_EQ(errors.text(), format("Memory tag error occurs :%p \n\t bye\n", parseHeaderAddress(errors.text())));
    EXPECT_EQ(Counters::now(), before);
#endif
}

// A block the allocator never made: the bytes in front of it are zero, so
// the header check fails without reading released memory.
TEST(DebugMem, ForeignBlockIsRefusedAndLeftAlone) {
    // The 128 zero bytes in front exceed the 64-byte limit on the header distance, so the header
    // check reads inside this array. The alignment of the array, kept by the offset 128, is what
    // makes the distance a multiple of the alignment.
    alignas(std::max_align_t) unsigned char area[256] = {};
    void *foreign = area + 128;
    std::memset(foreign, 'x', 64);
    const Counters before = Counters::now();
    {
        CaptureGenericErrors errors;
        xmlMemFree(foreign);
        expectHeaderAddressOf(foreign, errors.text());
        EXPECT_EQ(errors.text(), tagErrorTail(foreign, parseHeaderAddress(errors.text())));
    }
    {
        CaptureGenericErrors errors;
        EXPECT_EQ(xmlMemRealloc(foreign, 16), nullptr);
        EXPECT_EQ(errors.text(), format("Memory tag error occurs :%p \n\t bye\n", parseHeaderAddress(errors.text())));
    }
    EXPECT_EQ(Counters::now(), before);
    // Neither refused call may write to the supposed header or to the block's content.
    EXPECT_TRUE(std::all_of(area, area + 128, [](unsigned char c) { return c == 0; }));
    EXPECT_TRUE(std::all_of(area + 128, area + 192, [](unsigned char c) { return c == 'x'; }));
}

TEST(DebugMem, AllOnesPointerIsTheFreedAreaPattern) {
    // Every bit is set. The expected text has no tag message, unlike other refused releases: this
    // value is recognised by itself.
    void *allOnes = reinterpret_cast<void *>(UINTPTR_MAX);
    const Counters before = Counters::now();
    CaptureGenericErrors errors;
    xmlMemFree(allOnes);
    EXPECT_EQ(errors.text(), "trying to free pointer from freed area\n" +
                                 format("xmlMemFree(%lX) error\n", static_cast<unsigned long>(UINTPTR_MAX)) +
                                 breakpointLine(breakpointFromEnvironment()));
    EXPECT_EQ(Counters::now(), before);
    // Empties the capture so that the next check sees only the output of releasing null, which
    // must be silent.
    errors.take();
    xmlMemFree(nullptr);
    EXPECT_EQ(errors.text(), "");
}

TEST(DebugMem, ImpossibleSizesFailWithTheOutOfSpaceMessage) {
    struct Allocator {
        const char *name;
        void *(*allocate)(size_t);
    };
    // Lambdas without captures convert to plain function pointers, which lets the functions that
    // also take a file and line share one signature with xmlMemMalloc.
    const Allocator allocators[] = {
        {"xmlMemMalloc", xmlMemMalloc},
        {"xmlMallocLoc", [](size_t n) { return xmlMallocLoc(n, __FILE__, __LINE__); }},
        {"xmlMallocAtomicLoc", [](size_t n) { return xmlMallocAtomicLoc(n, __FILE__, __LINE__); }},
        {"xmlMemRealloc of NULL", [](size_t n) { return xmlMemRealloc(nullptr, n); }},
    };
    // The first two wrap when the header is added; the last one is refused
    // by the runtime.
    const size_t sizes[] = {SIZE_MAX, SIZE_MAX - 8, SIZE_MAX / 2};
    const Counters before = Counters::now();
    for (const auto &a : allocators) {
        for (size_t size : sizes) {
            SCOPED_TRACE(format("%s(%zu)", a.name, size));
            CaptureGenericErrors errors;
            EXPECT_EQ(a.allocate(size), nullptr);
            EXPECT_EQ(errors.text(), "xmlMallocLoc : Out of free space\n");
            EXPECT_EQ(Counters::now(), before);
        }
    }
}

TEST(DebugMem, FailedResizeLeavesTheBlockLiveAndCounted) {
    const Counters base = Counters::now();
    auto *p = static_cast<unsigned char *>(xmlMemMalloc(32));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5c, 32);
    const Counters withBlock = Counters::now();
    // Only the requested 32 bytes count; the header does not appear in the total.
    EXPECT_EQ(withBlock, (Counters{base.used + 32, base.blocks + 1}));
    for (size_t size : {SIZE_MAX, SIZE_MAX - 8, SIZE_MAX / 2}) {
        SCOPED_TRACE(size);
        CaptureGenericErrors errors;
        EXPECT_EQ(xmlMemRealloc(p, size), nullptr);
        // Unlike a failed new allocation, a failed resize of a live block prints nothing; the null
        // result is the only sign.
        EXPECT_EQ(errors.text(), "");
        EXPECT_EQ(Counters::now(), withBlock);
    }
    EXPECT_TRUE(std::all_of(p, p + 32, [](unsigned char c) { return c == 0x5c; }));
    // Still a live block of the allocator: it resizes and releases normally.
    p = static_cast<unsigned char *>(xmlMemRealloc(p, 4096));
    ASSERT_NE(p, nullptr);
    // The new size replaces the old one in the count: base plus 4096, not base plus 4128, and
    // still one block.
    EXPECT_EQ(Counters::now(), (Counters{base.used + 4096, base.blocks + 1}));
    EXPECT_TRUE(std::all_of(p, p + 32, [](unsigned char c) { return c == 0x5c; }));
    xmlMemFree(p);
    EXPECT_EQ(Counters::now(), base);
}

TEST(DebugMem, BlocksKeepTheRuntimeAlignment) {
    std::vector<void *> blocks;
    // Odd sizes such as 7 and 33 show that alignment does not depend on the request. Each goes
    // through a plain, an atomic and a resized allocation, the last growing 33 to 99, for
    // instance.
    for (size_t size : {1, 7, 16, 33, 100, 4097}) {
        blocks.push_back(xmlMemMalloc(size));
        blocks.push_back(xmlMallocAtomicLoc(size, "f", 1));
        blocks.push_back(xmlMemRealloc(xmlMemMalloc(size), size * 3));
    }
    blocks.push_back(xmlMemoryStrdup("aligned"));
    for (void *p : blocks) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u) << p;
        xmlMemFree(p);
    }
}

TEST(DebugMem, StringCopyCountsLengthPlusOne) {
    const Counters base = Counters::now();
    const char *texts[] = {"", "a", "orvex debugging allocator"};
    std::vector<char *> copies;
    int bytes = 0;
    for (const char *t : texts) {
        char *copy = xmlMemStrdupLoc(t, __FILE__, __LINE__);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, t);
        EXPECT_NE(copy, t);
        // The three texts add 1, 2 and 26 bytes, so the total reaches 29.
        bytes += static_cast<int>(std::strlen(t)) + 1;
        copies.push_back(copy);
        EXPECT_EQ(Counters::now(), (Counters{base.used + bytes, base.blocks + static_cast<int>(copies.size())}));
    }
    for (char *c : copies) xmlMemFree(c);
    EXPECT_EQ(Counters::now(), base);
}

TEST(DebugMem, ShowReportsCurrentAndHighestByteCounts) {
    auto show = [] {
        char *text = nullptr;
        size_t len = 0;
        // The buffer and length are only dependable after fclose, and the buffer belongs to the
        // caller, who releases it with the C library's free and not with xmlFree.
        FILE *fp = open_memstream(&text, &len);
        xmlMemShow(fp, 12345);
        std::fclose(fp);
        std::string out(text, len);
        std::free(text);
        return out;
    };
    // sscanf is lenient about spaces and ignores what follows the last number, so the line is
    // rebuilt from the parsed values and compared exactly. The results are reference parameters
    // because ASSERT needs a function returning void.
    auto parse = [](const std::string &line, unsigned long &used, unsigned long &max) {
        ASSERT_EQ(std::sscanf(line.c_str(), "      MEMORY ALLOCATED : %lu, MAX was %lu", &used, &max), 2) << line;
        EXPECT_EQ(line, format("      MEMORY ALLOCATED : %lu, MAX was %lu\n", used, max));
    };
    void *big = xmlMemMalloc(1 << 20);
    ASSERT_NE(big, nullptr);
    unsigned long used1, max1, used2, max2;
    parse(show(), used1, max1);
    EXPECT_EQ(used1, static_cast<unsigned long>(xmlMemUsed()));
    EXPECT_GE(max1, used1);
    xmlMemFree(big);
    parse(show(), used2, max2);
    // Exactly the 1048576 bytes of the released block are gone.
    EXPECT_EQ(used2, used1 - (1ul << 20));
    EXPECT_EQ(max2, max1);  // the high-water mark stays
    xmlMemShow(nullptr, 0);  // no stream: nothing
}

// Runs in an empty temporary directory, then goes back and removes it.
class InTemporaryDirectory {
public:
    InTemporaryDirectory() {
        char cwd[PATH_MAX];
        EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_ = cwd;
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/orvex-debugmem-XXXXXX";
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        EXPECT_EQ(chdir(dir_.c_str()), 0);
    }
    ~InTemporaryDirectory() {
        // rmdir removes only empty directories, so the file has to go first, by its relative name
        // while this is still the working directory.
        std::remove(".memorylist");
        EXPECT_EQ(chdir(old_.c_str()), 0);
        rmdir(dir_.c_str());
    }

private:
    std::string old_, dir_;
};

TEST(DebugMem, DisplayWritesTheFixedLineToAStreamOrToMemorylist) {
    const std::string kLine = "Memory list not compiled (MEM_LIST not defined !)\n";
    struct Case {
        const char *name;
        void (*call)(FILE *);
        // Whether a line is expected. For a count of zero or less nothing may be printed, and no
        // file may be created either.
        bool writes;
    };
    const Case cases[] = {
        {"xmlMemDisplay", [](FILE *fp) { xmlMemDisplay(fp); }, true},
        {"xmlMemDisplayLast(1)", [](FILE *fp) { xmlMemDisplayLast(fp, 1); }, true},
        {"xmlMemDisplayLast(0)", [](FILE *fp) { xmlMemDisplayLast(fp, 0); }, false},
        {"xmlMemDisplayLast(-7)", [](FILE *fp) { xmlMemDisplayLast(fp, -7); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            char *text = nullptr;
            size_t len = 0;
            FILE *fp = open_memstream(&text, &len);
            c.call(fp);
            std::fclose(fp);
            EXPECT_EQ(std::string(text, len), c.writes ? kLine : "");
            std::free(text);
        }
        {
            // A null stream sends the output to .memorylist in the working directory. A new
            // directory for each case ensures that a file found there came from this call.
            InTemporaryDirectory tmp;
            c.call(nullptr);
            FILE *in = std::fopen(".memorylist", "r");
            EXPECT_EQ(in != nullptr, c.writes);
            if (in != nullptr) {
                char buf[256] = {};
                size_t n = std::fread(buf, 1, sizeof buf - 1, in);
                std::fclose(in);
                EXPECT_EQ(std::string(buf, n), kLine);
            }
        }
    }
    xmlMemoryDump();  // does nothing, and must not fail
}

TEST(DebugMem, CleanupThenInitialiseAgain) {
    // The test main initialised the library, and with it the allocator.
    EXPECT_EQ(xmlInitMemory(), -1);
    xmlCleanupMemory();
    xmlCleanupMemory();  // not initialised: nothing
    // Allocating initialises lazily.
    void *p = xmlMemMalloc(10);
    ASSERT_NE(p, nullptr);
    // A result of -1 means already initialised, which proves that the allocation above did it.
    EXPECT_EQ(xmlInitMemory(), -1);
    xmlMemFree(p);
    xmlCleanupMemory();
    EXPECT_EQ(xmlInitMemory(), 0);
    EXPECT_EQ(xmlInitMemory(), -1);
    p = xmlMemRealloc(xmlMemoryStrdup("still counting"), 100);
    ASSERT_NE(p, nullptr);
    xmlMemFree(p);
}

// With the debugging allocator installed, its own mutex is one of its
// blocks: initialisation allocates through itself without deadlock, and
// cleanup gives that block back.
TEST(DebugMem, InitialisesThroughItselfWhenInstalled) {
    xmlCleanupMemory();  // its mutex came from the test hooks
    {
        DebugAllocatorInstalled installed;
        const Counters base = Counters::now();
        void *p = xmlMemMalloc(8);  // first allocation: creates the mutex through xmlMalloc
        ASSERT_NE(p, nullptr);
        // The requested block and the mutex created on the way.
        EXPECT_EQ(xmlMemBlocks(), base.blocks + 2);
        EXPECT_EQ(xmlInitMemory(), -1);
        xmlMemFree(p);
        EXPECT_EQ(xmlMemBlocks(), base.blocks + 1);
        // Must run before the hooks are restored, because the mutex block has to go back to the
        // allocator that made it.
        xmlCleanupMemory();
        EXPECT_EQ(Counters::now(), base);
        // Explicit initialisation creates the mutex without any other block, hence one more than
        // the base and not two.
        EXPECT_EQ(xmlInitMemory(), 0);
        EXPECT_EQ(xmlMemBlocks(), base.blocks + 1);
        xmlCleanupMemory();
        EXPECT_EQ(Counters::now(), base);
    }
    // Leaves the allocator initialised for later tests, with a mutex made by the restored hooks.
    EXPECT_EQ(xmlInitMemory(), 0);
}

TEST(DebugMem, ConcurrentFirstUseAndCountersStayConsistent) {
    xmlCleanupMemory();
    const Counters base = Counters::now();
    // Holds the threads in a spin until all are created, so that their first allocations, and with
    // them the lazy initialisation, are likely to collide.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++) {
        threads.emplace_back([&go, t] {
            while (!go.load()) std::this_thread::yield();
            std::vector<void *> mine;
            for (int i = 0; i < 3000; i++) {
                // Adding the thread number shifts the cycle, so threads at the same step do
                // different operations.
                switch ((i + t) % 3) {
                case 0: mine.push_back(xmlMemMalloc(16 + i % 64)); break;
                case 1: mine.push_back(xmlMemoryStrdup("concurrent")); break;
                case 2:
                    if (!mine.empty()) mine.back() = xmlMemRealloc(mine.back(), 200);
                    break;
                }
                // Each thread keeps at most 20 blocks and releases its oldest first, which mixes
                // releases with the allocations of the others.
                if (mine.size() > 20) {
                    xmlMemFree(mine.front());
                    mine.erase(mine.begin());
                }
            }
            for (void *p : mine) xmlMemFree(p);
        });
    }
    go = true;
    for (auto &th : threads) th.join();
    // Read after the joins, when every thread has released its own blocks; a lost update to either
    // counter would show as a difference.
    EXPECT_EQ(Counters::now(), base);
    EXPECT_EQ(xmlInitMemory(), -1);  // one of the threads initialised it
}

// Stops chosen through the environment, read at initialisation: each case
// runs in a fresh process of this executable.

TEST(DebugMemEnvironment, BreakpointBlockStopsAtItsAllocationResizeAndRelease) {
    // The body runs only where this call returns true, with the variable already set when the
    // allocator first initialises.
    if (!orvex::test::InFreshProcess({{"XML_MEM_BREAKPOINT", "5"}})) return;
    // Nothing in a fresh process has used the debugging allocator yet, so
    // the blocks below are numbered from 1.
    const std::string stop = breakpointLine(5);
    CaptureGenericErrors errors;
    void *b1 = xmlMemMalloc(10);
    void *b2 = xmlMallocAtomicLoc(10, __FILE__, __LINE__);
    void *b3 = xmlMemoryStrdup("three");
    // A resize of null takes a number like any allocation, which makes the next block the fifth.
    void *b4 = xmlMemRealloc(nullptr, 10);
    EXPECT_EQ(errors.take(), "");
    void *b5 = xmlMallocLoc(10, __FILE__, __LINE__);
    EXPECT_EQ(errors.take(), stop);
    void *b6 = xmlMemMalloc(10);
    // Resizing block 3 after block 6 was made must not stop: what counts is the block's number,
    // not how many operations have run.
    b3 = xmlMemRealloc(b3, 1000);
    EXPECT_EQ(errors.take(), "");
    // A resized block keeps its number: the stop follows it.
    b5 = xmlMemRealloc(b5, 5000);
    ASSERT_NE(b5, nullptr);
    EXPECT_EQ(errors.take(), stop);
    b5 = xmlMemRealloc(b5, 3);
    EXPECT_EQ(errors.take(), stop);
    xmlMemFree(b5);
    EXPECT_EQ(errors.take(), stop);
    for (void *p : {b1, b2, b3, b4, b6}) xmlMemFree(p);
    EXPECT_EQ(errors.take(), "");
}

void setTraceAddress(const void *p) {
    ASSERT_EQ(setenv("XML_MEM_TRACE", format("%p", p).c_str(), 1), 0);
    // Initialising an initialised allocator returns -1 and would not pick up the new address, so
    // cleanup has to come first.
    xmlCleanupMemory();
    ASSERT_EQ(xmlInitMemory(), 0);  // reads the environment again
}

TEST(DebugMemEnvironment, TraceAddressReportsItsAllocationResizeAndRelease) {
    // Blocks are numbered from 1, so a breakpoint of 0 matches none of them and each stop below
    // can only come from the traced address.
    if (!orvex::test::InFreshProcess({{"XML_MEM_BREAKPOINT", "0"}})) return;
    const std::string stop = breakpointLine(0);
    CaptureGenericErrors errors;

    void *p = xmlMemMalloc(16);
    setTraceAddress(p);
    void *q = xmlMemRealloc(p, 32);
    ASSERT_NE(q, nullptr);
    // The message names the address before the resize, which is the traced one, even if the block
    // has moved.
    EXPECT_EQ(errors.take(), format("%p : Realloced(%ld -> %ld) Ok\n", p, 16l, 32l) + stop);
    // The block may have moved, so the trace is set to its present address before the release.
    setTraceAddress(q);
    xmlMemFree(q);
    EXPECT_EQ(errors.take(), format("%p : Freed()\n", q) + stop);

    // A new block is reported when it lands on the traced address; the
    // runtime usually hands back the block just released.
    void *r = xmlMemMalloc(24);
    xmlMemFree(r);
    setTraceAddress(r);
    errors.take();
    void *s = xmlMemMalloc(24);
    // Where the block lands is up to the runtime, so both outcomes are accepted: the full report
    // on the traced address, silence anywhere else.
    EXPECT_EQ(errors.take(), s == r ? format("%p : Malloc(%ld) Ok\n", r, 24l) + stop : "");
    xmlMemFree(s);
    // Drops the release report that appears if s was on the traced address.
    errors.take();
    // 23 characters and the terminator make 24 bytes, the size just released, which makes reuse of
    // the same address likely.
    char *t = xmlMemoryStrdup("twenty-three characters");
    EXPECT_EQ(errors.take(), static_cast<void *>(t) == r ? format("%p : Strdup() Ok\n", r) + stop : "");
    // Ends the trace on r, so releasing t is silent even if it lies at that address.
    setTraceAddress(nullptr);
    xmlMemFree(t);
    EXPECT_EQ(errors.take(), "");
    unsetenv("XML_MEM_TRACE");
}

}  // namespace
