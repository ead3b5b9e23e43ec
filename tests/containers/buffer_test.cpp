// Tests of xmlBuffer: the growth formula of each scheme, static buffers, the
// I/O scheme's consumption from the front, the quoted-string writer, random
// operations checked step by step against a std::string model in all four
// schemes, allocation failures at every allocation of each growing
// operation, and requests too large to represent.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <orvex/buffer.h>
#include <orvex/globals.h>
#include <orvex/xmlerror.h>

#include "support/alloc_fail.h"
#include "support/capture_errors.h"

namespace {

using orvex::test::FailAllocation;
using orvex::test::PauseAllocFailures;
using orvex::test::SweepAllocationFailures;
using orvex::test::SweepStep;

// The full text of one report. The tests count its occurrences in the captured output to learn how
// many reports a failing call made.
const char kGrowing[] = "Memory allocation failed : growing buffer\n";
const char kCreating[] = "Memory allocation failed : creating buffer\n";

const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// Takes length bytes instead of stopping at a NUL, so text with embedded zeros compares in full. A
// buffer without a block reads as empty.
std::string text(const xmlBuffer *buf) {
    if (buf->content == nullptr) return {};
    return std::string(reinterpret_cast<const char *>(buf->content), buf->length);
}

// The search resumes one character after each hit, so overlapping matches would be counted too.
int count(const std::string &haystack, const std::string &needle) {
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        n++;
    return n;
}

// The number of bytes already taken from the front under the I/O scheme, where storage keeps the
// start of the block while content moves ahead. It is 0 when there is no storage.
size_t consumed(const xmlBuffer *buf) {
    return buf->storage != nullptr ? static_cast<size_t>(buf->content - buf->storage) : 0;
}

// Puts the thread's buffer settings back after each test and captures the
// reports that failing operations write.
class BufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedScheme_ = xmlBufferAllocScheme;
        savedSize_ = xmlDefaultBufferSize;
    }
    void TearDown() override {
        xmlBufferAllocScheme = savedScheme_;
        xmlDefaultBufferSize = savedSize_;
        // Drops the error that a failing operation left behind, so that the next test does not
        // find it through xmlGetLastError.
        xmlResetLastError();
    }

    // A new buffer of xmlBufferCreateSize(size) under a scheme that owns its
    // block; the I/O scheme is taken from the thread's setting, the only way
    // a caller gets it.
    static xmlBufferPtr make(xmlAllocationScheme scheme, size_t size, const std::string &fill = {}) {
        int saved = xmlBufferAllocScheme;
        xmlBufferAllocScheme = scheme;
        xmlBufferPtr buf = xmlBufferCreateSize(size);
        // The setting matters only while the buffer is created. From then on the buffer follows
        // its own scheme field, so the fill below grows under the requested scheme.
        xmlBufferAllocScheme = saved;
        // The fill is appended in the normal way and may enlarge the block when it does not fit
        // into size.
        if (buf != nullptr && !fill.empty())
            xmlBufferAdd(buf, X(fill.data()), static_cast<int>(fill.size()));
        return buf;
    }

    orvex::test::CaptureGenericErrors errors_;

private:
    int savedScheme_ = 0;
    int savedSize_ = 0;
};

// ---------------------------------------------------------------------------
// Creation and settings

TEST_F(BufferTest, CreationFollowsTheThreadSettings) {
    xmlDefaultBufferSize = 100;
    xmlBufferAllocScheme = XML_ALLOC_DOUBLING;
    xmlBufferPtr buf = xmlBufferCreate();
    ASSERT_NE(buf, nullptr);
    // xmlBufferCreate uses the default size as it is, whereas xmlBufferCreateSize adds 2: the
    // request for 30 below gives 32.
    EXPECT_EQ(buf->capacity, 100u);
    EXPECT_EQ(buf->scheme, XML_ALLOC_DOUBLING);
    EXPECT_EQ(buf->length, 0u);
    ASSERT_NE(buf->content, nullptr);
    EXPECT_EQ(buf->content[0], 0);
    EXPECT_EQ(buf->storage, nullptr);
    xmlBufferFree(buf);

    xmlBufferAllocScheme = XML_ALLOC_EXACT;
    buf = xmlBufferCreateSize(30);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->capacity, 32u);
    EXPECT_EQ(buf->scheme, XML_ALLOC_EXACT);
    xmlBufferFree(buf);

    // Size 0 is not rounded up to 2 but gives a buffer without a block. Emptying it must be
    // harmless, and the first append must allocate.
    buf = xmlBufferCreateSize(0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->content, nullptr);
    EXPECT_EQ(buf->capacity, 0u);
    xmlBufferEmpty(buf);  // no block to clear
    EXPECT_EQ(xmlBufferLength(buf), 0);
    EXPECT_EQ(xmlBufferAdd(buf, X("abc"), -1), 0);
    EXPECT_EQ(text(buf), "abc");
    xmlBufferFree(buf);

    // A non-positive default size gives a usable buffer without a block.
    xmlDefaultBufferSize = -1;
    buf = xmlBufferCreate();
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->content, nullptr);
    EXPECT_EQ(xmlBufferCat(buf, X("x")), 0);
    EXPECT_EQ(text(buf), "x");
    xmlBufferFree(buf);
}

TEST_F(BufferTest, IOSchemeFromTheSettingTakesItsBlockAsStorage) {
    xmlBufferAllocScheme = XML_ALLOC_IO;
    xmlBufferPtr buf = xmlBufferCreateSize(10);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->scheme, XML_ALLOC_IO);
    // At creation nothing has been consumed, so the start of the block and the start of the text
    // are the same address.
    EXPECT_EQ(buf->storage, buf->content);
    xmlBufferFree(buf);

    // Without a block the storage arrives with the first growth.
    buf = xmlBufferCreateSize(0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->storage, nullptr);
    EXPECT_EQ(xmlBufferAdd(buf, X("abc"), 3), 0);
    EXPECT_EQ(buf->storage, buf->content);
    xmlBufferFree(buf);
}

TEST_F(BufferTest, DefaultSchemeSetterAcceptsOnlyDoublingAndExact) {
    struct Case {
        int value;
        bool accepted;
    } cases[] = {{XML_ALLOC_DOUBLING, true}, {XML_ALLOC_EXACT, true}, {XML_ALLOC_STATIC, false},
                 {XML_ALLOC_IO, false},      {-1, false},             {7, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // Both starting values are needed: an accepted value must be seen to replace the other
        // one, and a refused value must leave either of them in place.
        for (int start : {XML_ALLOC_DOUBLING, XML_ALLOC_EXACT}) {
            xmlBufferAllocScheme = start;
            xmlSetBufferAllocationScheme(static_cast<xmlAllocationScheme>(c.value));
            EXPECT_EQ(xmlGetBufferAllocationScheme(), c.accepted ? c.value : start);
        }
    }
}

TEST_F(BufferTest, NewBuffersNeverTakeTheStaticSchemeFromTheSetting) {
    // A static buffer over its own block could neither be written nor freed.
    for (int setting : {static_cast<int>(XML_ALLOC_STATIC), 42}) {
        // Written directly to the variable, because the setter refuses these values. Creation must
        // then fall back to the exact scheme.
        xmlBufferAllocScheme = setting;
        xmlBufferPtr buf = xmlBufferCreateSize(8);
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(buf->scheme, XML_ALLOC_EXACT);
        EXPECT_EQ(xmlBufferCat(buf, X("ok")), 0);
        xmlBufferFree(buf);
    }
}

// Each row gives the scheme a buffer starts with, the one asked for and the one it must have
// afterwards. A size of 0 makes a buffer without a block, the one state here in which the static
// scheme is accepted.
TEST_F(BufferTest, PerBufferSchemeChanges) {
    struct Case {
        const char *name;
        xmlAllocationScheme from;
        size_t size;
        int to;
        xmlAllocationScheme expected;
    } cases[] = {
        {"doubling to exact", XML_ALLOC_DOUBLING, 8, XML_ALLOC_EXACT, XML_ALLOC_EXACT},
        {"exact to doubling", XML_ALLOC_EXACT, 8, XML_ALLOC_DOUBLING, XML_ALLOC_DOUBLING},
        {"unknown value", XML_ALLOC_EXACT, 8, 9, XML_ALLOC_EXACT},
        {"I/O is internal", XML_ALLOC_EXACT, 8, XML_ALLOC_IO, XML_ALLOC_EXACT},
        {"static over an owned block", XML_ALLOC_DOUBLING, 8, XML_ALLOC_STATIC, XML_ALLOC_DOUBLING},
        {"static without a block", XML_ALLOC_DOUBLING, 0, XML_ALLOC_STATIC, XML_ALLOC_STATIC},
        {"I/O buffers keep their scheme", XML_ALLOC_IO, 8, XML_ALLOC_EXACT, XML_ALLOC_IO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        xmlBufferPtr buf = make(c.from, c.size);
        ASSERT_NE(buf, nullptr);
        xmlBufferSetAllocationScheme(buf, static_cast<xmlAllocationScheme>(c.to));
        EXPECT_EQ(buf->scheme, c.expected);
        xmlBufferFree(buf);
    }

    char mem[] = "fixed";
    xmlBufferPtr fixed = xmlBufferCreateStatic(mem, 5);
    // A static buffer does not own its memory, so it must not switch to a scheme that would
    // reallocate or free it.
    xmlBufferSetAllocationScheme(fixed, XML_ALLOC_DOUBLING);
    EXPECT_EQ(fixed->scheme, XML_ALLOC_STATIC);
    xmlBufferFree(fixed);
    xmlBufferSetAllocationScheme(nullptr, XML_ALLOC_EXACT);
}

// ---------------------------------------------------------------------------
// Growth formulas

TEST_F(BufferTest, AppendGrowthFollowsTheScheme) {
    // A created capacity is createSize + 2, or 0 for size 0, and an append needs length + n + 2.
    // With enough room the capacity stays. Otherwise exact takes need + 10, and the others double
    // until the need is met: 10 with a need of 102 goes to 20, 40, 80 and 160.
    struct Case {
        const char *name;
        xmlAllocationScheme scheme;
        size_t createSize;
        size_t prefill;
        size_t append;
        unsigned expectedCapacity;
    } cases[] = {
        // need 7 on capacity 0: need + 10
        {"doubling, first block", XML_ALLOC_DOUBLING, 0, 0, 5, 17},
        {"doubling 4096 holding 4090, +10", XML_ALLOC_DOUBLING, 4094, 4090, 10, 8192},
        {"doubling several times", XML_ALLOC_DOUBLING, 8, 0, 100, 160},
        {"doubling, need equal to capacity", XML_ALLOC_DOUBLING, 8, 0, 8, 10},
        {"doubling reaches the need exactly", XML_ALLOC_DOUBLING, 8, 0, 18, 20},
        {"exact, first block", XML_ALLOC_EXACT, 0, 0, 5, 17},
        {"exact, length + n + 12", XML_ALLOC_EXACT, 20, 15, 10, 37},
        {"exact, fits", XML_ALLOC_EXACT, 20, 15, 5, 22},
        {"I/O doubles", XML_ALLOC_IO, 8, 0, 100, 160},
        {"I/O reaches the need exactly", XML_ALLOC_IO, 8, 0, 38, 40},
        {"I/O, first block", XML_ALLOC_IO, 0, 0, 5, 17},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string fill(c.prefill, 'p'), more(c.append, 'm');
        xmlBufferPtr buf = make(c.scheme, c.createSize, fill);
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(xmlBufferAdd(buf, X(more.c_str()), -1), 0);
        EXPECT_EQ(buf->capacity, c.expectedCapacity);
        EXPECT_EQ(text(buf), fill + more);
        // The terminator is not part of length, but it must follow the text after every growth.
        EXPECT_EQ(buf->content[buf->length], 0);

        // Inserting at the head grows by the same rule.
        xmlBufferPtr head = make(c.scheme, c.createSize, fill);
        // Built from the same prefill in a second buffer, so the expected capacity applies without
        // change; only the order of the two texts differs.
        EXPECT_EQ(xmlBufferAddHead(head, X(more.c_str()), static_cast<int>(more.size())), 0);
        EXPECT_EQ(head->capacity, c.expectedCapacity);
        EXPECT_EQ(text(head), more + fill);
        xmlBufferFree(head);
        xmlBufferFree(buf);
    }
}

// xmlBufferCCat looks for room before each byte and grows once length + 10 reaches the capacity,
// although a single byte would still fit. The rows sit on both sides of that limit.
TEST_F(BufferTest, CCatGrowsWhenTenBytesNoLongerFit) {
    struct Case {
        xmlAllocationScheme scheme;
        size_t prefill;
        unsigned expectedCapacity;  // starting from capacity 22
    } cases[] = {
        {XML_ALLOC_EXACT, 11, 22},     // 11 + 10 < 22: no growth
        {XML_ALLOC_EXACT, 12, 32},     // 12 + 10 >= 22: need 22, exact gives 32
        {XML_ALLOC_DOUBLING, 12, 44},  // need 22, doubled
        {XML_ALLOC_IO, 12, 44},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prefill);
        SCOPED_TRACE(c.scheme);
        std::string fill(c.prefill, 'f');
        xmlBufferPtr buf = make(c.scheme, 20, fill);
        ASSERT_EQ(buf->capacity, 22u);
        EXPECT_EQ(xmlBufferCCat(buf, "x"), 0);
        EXPECT_EQ(buf->capacity, c.expectedCapacity);
        EXPECT_EQ(text(buf), fill + "x");
        xmlBufferFree(buf);
    }

    // From no block: need 10 on capacity 0.
    xmlBufferPtr empty = make(XML_ALLOC_DOUBLING, 0);
    EXPECT_EQ(xmlBufferCCat(empty, "abc"), 0);
    // The first byte asks for 10 on capacity 0 and gets 10 + 10. The other two bytes find 11 and
    // 12 below 20 and cause no growth.
    EXPECT_EQ(empty->capacity, 20u);
    EXPECT_EQ(text(empty), "abc");
    xmlBufferFree(empty);
}

// xmlBufferGrow follows one rule under the three writable schemes, while xmlBufferResize depends
// on the scheme. Both run on the same buffer, so each capacity below builds on the one before.
TEST_F(BufferTest, GrowAndResize) {
    for (xmlAllocationScheme scheme : {XML_ALLOC_DOUBLING, XML_ALLOC_EXACT, XML_ALLOC_IO}) {
        SCOPED_TRACE(scheme);
        std::string fill(12, 'g');
        xmlBufferPtr buf = make(scheme, 20, fill);  // capacity 22, length 12
        EXPECT_EQ(xmlBufferGrow(buf, 9), 0);        // 21 < 22: room enough
        EXPECT_EQ(buf->capacity, 22u);
        // The result is the free room after growing, not the new capacity: 44 - 12 = 32, and in
        // the next growth 162 - 12 = 150.
        EXPECT_EQ(xmlBufferGrow(buf, 10), 32);      // 10 < 22: doubled to 44
        EXPECT_EQ(buf->capacity, 44u);
        EXPECT_EQ(xmlBufferGrow(buf, 50), 150);     // 50 >= 44: 50 + 12 + 100
        EXPECT_EQ(buf->capacity, 162u);
        EXPECT_EQ(text(buf), fill);
        EXPECT_EQ(buf->content[buf->length], 0);

        EXPECT_EQ(xmlBufferResize(buf, 161), 1);  // below the capacity
        EXPECT_EQ(buf->capacity, 162u);
        EXPECT_EQ(xmlBufferResize(buf, 162), 1);  // not below: grows
        // A request equal to the capacity already grows: exact gives 162 + 10, the doubling
        // schemes 2 * 162.
        EXPECT_EQ(buf->capacity, scheme == XML_ALLOC_EXACT ? 172u : 324u);
        EXPECT_EQ(xmlBufferResize(buf, 1000), 1);
        // Exact gives 1000 + 10. Doubling goes from 324 to 648 and then to 1296, the first value
        // that reaches 1000.
        EXPECT_EQ(buf->capacity, scheme == XML_ALLOC_EXACT ? 1010u : 1296u);
        EXPECT_EQ(text(buf), fill);
        xmlBufferFree(buf);
    }

    xmlBufferPtr bare = make(XML_ALLOC_EXACT, 0);
    // Even a request for 0 bytes allocates here, since 0 is not below a capacity of 0. The new
    // block has 0 + 0 + 100 bytes and must hold a terminator.
    EXPECT_EQ(xmlBufferGrow(bare, 0), 100);
    EXPECT_EQ(bare->capacity, 100u);
    EXPECT_EQ(bare->content[0], 0);
    xmlBufferFree(bare);

    EXPECT_EQ(xmlBufferGrow(nullptr, 1), -1);
    // The two functions mark refusal differently: -1 from xmlBufferGrow, 0 from xmlBufferResize.
    EXPECT_EQ(xmlBufferResize(nullptr, 1), 0);
}

// ---------------------------------------------------------------------------
// Argument handling and results

TEST_F(BufferTest, AppendResults) {
    // Every row starts from a fresh buffer holding "ab" and runs under each writable scheme. An
    // empty string with length -1 is a success for xmlBufferAdd but -1 for xmlBufferAddHead,
    // whereas an explicit length of 0 succeeds for both.
    struct Case {
        const char *name;
        std::function<int(xmlBufferPtr)> op;
        int expected;
        std::string after;  // text afterwards, from "ab"
    } cases[] = {
        {"Add NULL string", [](xmlBufferPtr b) { return xmlBufferAdd(b, nullptr, 1); }, -1, "ab"},
        {"Add len < -1", [](xmlBufferPtr b) { return xmlBufferAdd(b, X("x"), -2); }, -1, "ab"},
        {"Add len 0", [](xmlBufferPtr b) { return xmlBufferAdd(b, X("x"), 0); }, 0, "ab"},
        {"Add empty string", [](xmlBufferPtr b) { return xmlBufferAdd(b, X(""), -1); }, 0, "ab"},
        {"Add prefix of a string", [](xmlBufferPtr b) { return xmlBufferAdd(b, X("xyz"), 2); }, 0, "abxy"},
        {"Add bytes past a NUL", [](xmlBufferPtr b) { return xmlBufferAdd(b, X("x\0y"), 3); }, 0,
         std::string("abx\0y", 5)},
        {"AddHead NULL string", [](xmlBufferPtr b) { return xmlBufferAddHead(b, nullptr, 1); }, -1, "ab"},
        {"AddHead len < -1", [](xmlBufferPtr b) { return xmlBufferAddHead(b, X("x"), -5); }, -1, "ab"},
        {"AddHead len 0", [](xmlBufferPtr b) { return xmlBufferAddHead(b, X("x"), 0); }, 0, "ab"},
        {"AddHead empty string", [](xmlBufferPtr b) { return xmlBufferAddHead(b, X(""), -1); }, -1, "ab"},
        {"AddHead", [](xmlBufferPtr b) { return xmlBufferAddHead(b, X("xy"), -1); }, 0, "xyab"},
        {"Cat NULL", [](xmlBufferPtr b) { return xmlBufferCat(b, nullptr); }, -1, "ab"},
        {"Cat", [](xmlBufferPtr b) { return xmlBufferCat(b, X("cd")); }, 0, "abcd"},
        {"CCat NULL", [](xmlBufferPtr b) { return xmlBufferCCat(b, nullptr); }, -1, "ab"},
        {"CCat empty", [](xmlBufferPtr b) { return xmlBufferCCat(b, ""); }, 0, "ab"},
        {"CCat", [](xmlBufferPtr b) { return xmlBufferCCat(b, "cd"); }, 0, "abcd"},
        {"Shrink 0", [](xmlBufferPtr b) { return xmlBufferShrink(b, 0); }, 0, "ab"},
        {"Shrink 1", [](xmlBufferPtr b) { return xmlBufferShrink(b, 1); }, 1, "b"},
        {"Shrink all", [](xmlBufferPtr b) { return xmlBufferShrink(b, 2); }, 2, ""},
        {"Shrink length + 1", [](xmlBufferPtr b) { return xmlBufferShrink(b, 3); }, -1, "ab"},
        {"Shrink UINT_MAX", [](xmlBufferPtr b) { return xmlBufferShrink(b, UINT_MAX); }, -1, "ab"},
    };
    for (xmlAllocationScheme scheme : {XML_ALLOC_DOUBLING, XML_ALLOC_EXACT, XML_ALLOC_IO}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " / scheme " + std::to_string(scheme));
            xmlBufferPtr buf = make(scheme, 4, "ab");
            EXPECT_EQ(c.op(buf), c.expected);
            EXPECT_EQ(text(buf), c.after);
            // Refused calls are checked as well: they must leave the text and its terminator in
            // place.
            EXPECT_EQ(buf->content[buf->length], 0);
            xmlBufferFree(buf);
        }
    }

    // A NULL buffer is refused by all of them.
    EXPECT_EQ(xmlBufferAdd(nullptr, X("x"), 1), -1);
    EXPECT_EQ(xmlBufferAddHead(nullptr, X("x"), 1), -1);
    EXPECT_EQ(xmlBufferCat(nullptr, X("x")), -1);
    EXPECT_EQ(xmlBufferCCat(nullptr, "x"), -1);
    EXPECT_EQ(xmlBufferShrink(nullptr, 0), -1);
    EXPECT_EQ(xmlBufferLength(nullptr), 0);
    EXPECT_EQ(xmlBufferContent(nullptr), nullptr);
    xmlBufferWriteCHAR(nullptr, X("x"));
    xmlBufferWriteChar(nullptr, "x");
    xmlBufferWriteQuotedString(nullptr, X("x"));
    xmlBufferEmpty(nullptr);
    xmlBufferFree(nullptr);
    // Bad arguments are answered by the return value alone, without any message.
    EXPECT_EQ(errors_.text(), "");
}

// Double quotes are the default. Text with double but no single quotes is put in single quotes.
// With both kinds, double quotes are used and the inner ones are written as &quot;.
TEST_F(BufferTest, QuotedStrings) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"\"", "'\"'"},
        {"it's \"x\"", "\"it's &quot;x&quot;\""},
        {"\"'\"", "\"&quot;'&quot;\""},
        {"'\"\"'", "\"'&quot;&quot;'\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        // The existing "v=" shows that the writer appends and does not replace what the buffer
        // holds.
        xmlBufferPtr buf = make(XML_ALLOC_EXACT, 0, "v=");
        xmlBufferWriteQuotedString(buf, X(c.in));
        EXPECT_EQ(text(buf), std::string("v=") + c.out);
        EXPECT_EQ(buf->content[buf->length], 0);
        xmlBufferFree(buf);
    }
    xmlBufferPtr buf = make(XML_ALLOC_EXACT, 0, "v");
    xmlBufferWriteQuotedString(buf, nullptr);
    EXPECT_EQ(text(buf), "v");
    xmlBufferFree(buf);
}

// These writers return nothing, so the text is the only evidence. Mixing them must give one
// continuous string, and null arguments must add nothing.
TEST_F(BufferTest, WritersWithoutResult) {
    xmlBufferPtr buf = make(XML_ALLOC_DOUBLING, 0);
    xmlBufferWriteCHAR(buf, X("<a"));
    xmlBufferWriteChar(buf, " b=");
    xmlBufferWriteQuotedString(buf, X("1"));
    xmlBufferWriteChar(buf, "/>");
    xmlBufferWriteCHAR(buf, nullptr);
    xmlBufferWriteChar(buf, nullptr);
    EXPECT_EQ(text(buf), "<a b=\"1\"/>");
    xmlBufferFree(buf);
}

// Text handed to an append may be the buffer's own text, even when the
// block moves to grow.
TEST_F(BufferTest, AppendingTheBuffersOwnText) {
    // The source pointer lies inside the block that the call may move, and a head insertion also
    // shifts the text under it. An implementation that kept the old pointer would copy from freed
    // or displaced bytes, so each expected text is built from the original "abcdef".
    struct Case {
        const char *name;
        std::function<void(xmlBufferPtr)> op;
        std::string expected;  // from "abcdef"
    } cases[] = {
        {"Add all", [](xmlBufferPtr b) { xmlBufferAdd(b, b->content, -1); }, "abcdefabcdef"},
        {"Add middle", [](xmlBufferPtr b) { xmlBufferAdd(b, b->content + 2, 3); }, "abcdefcde"},
        {"AddHead all", [](xmlBufferPtr b) { xmlBufferAddHead(b, b->content, -1); }, "abcdefabcdef"},
        {"AddHead tail", [](xmlBufferPtr b) { xmlBufferAddHead(b, b->content + 4, 2); }, "efabcdef"},
        {"Cat", [](xmlBufferPtr b) { xmlBufferCat(b, b->content + 3); }, "abcdefdef"},
        {"CCat", [](xmlBufferPtr b) { xmlBufferCCat(b, reinterpret_cast<char *>(b->content)); },
         "abcdefabcdef"},
        {"QuotedString", [](xmlBufferPtr b) { xmlBufferWriteQuotedString(b, b->content + 1); },
         "abcdef\"bcdef\""},
    };
    for (xmlAllocationScheme scheme : {XML_ALLOC_DOUBLING, XML_ALLOC_EXACT, XML_ALLOC_IO}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " / scheme " + std::to_string(scheme));
            xmlBufferPtr buf = make(scheme, 6, "abcdef");  // full: any append grows
            c.op(buf);
            EXPECT_EQ(text(buf), c.expected);
            xmlBufferFree(buf);
        }
    }

    // With a quote of each kind, the text is written in pieces; each piece
    // must still come from the moved text.
    xmlBufferPtr buf = make(XML_ALLOC_EXACT, 4, "a\"b'c");
    xmlBufferWriteQuotedString(buf, buf->content);
    // The part before the opening quote is the original text and must be unchanged, though it was
    // the source as well as the destination.
    EXPECT_EQ(text(buf), "a\"b'c\"a&quot;b'c\"");
    xmlBufferFree(buf);
}

// The text contains a NUL, so a dump that treated it as a C string would stop after four bytes
// instead of writing seven.
TEST_F(BufferTest, Dump) {
    xmlBufferPtr buf = make(XML_ALLOC_EXACT, 0, std::string("dump\0me", 7));
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(xmlBufferDump(file, buf), 7);
    std::rewind(file);
    char back[16] = {};
    // Up to 16 bytes are asked for, so a count of 7 also shows that no terminator or spare
    // capacity was written.
    EXPECT_EQ(std::fread(back, 1, sizeof back, file), 7u);
    EXPECT_EQ(std::string(back, 7), std::string("dump\0me", 7));
    std::fclose(file);

    xmlBufferPtr bare = make(XML_ALLOC_EXACT, 0);
    // With nothing to write, the result is 0 even for a null file.
    EXPECT_EQ(xmlBufferDump(nullptr, bare), 0);
    EXPECT_EQ(xmlBufferDump(nullptr, nullptr), 0);
    xmlBufferFree(bare);
    xmlBufferFree(buf);
}

// ---------------------------------------------------------------------------
// Static buffers

TEST_F(BufferTest, StaticBuffersAreReadOnlyViews) {
    char mem[] = "hello world";
    // A copy taken before any call. It is compared at the end to show that no operation, emptying
    // included, wrote into the caller's memory.
    const std::string original = mem;
    xmlBufferPtr buf = xmlBufferCreateStatic(mem, 11);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->scheme, XML_ALLOC_STATIC);
    EXPECT_EQ(buf->content, reinterpret_cast<xmlChar *>(mem));
    EXPECT_EQ(buf->length, 11u);
    EXPECT_EQ(buf->capacity, 11u);
    EXPECT_EQ(buf->storage, nullptr);

    EXPECT_EQ(xmlBufferAdd(buf, X("x"), 1), -1);
    EXPECT_EQ(xmlBufferAddHead(buf, X("x"), 1), -1);
    EXPECT_EQ(xmlBufferCat(buf, X("x")), -1);
    EXPECT_EQ(xmlBufferCCat(buf, "x"), -1);
    xmlBufferWriteCHAR(buf, X("x"));
    xmlBufferWriteChar(buf, "x");
    xmlBufferWriteQuotedString(buf, X("x"));
    // Growing and resizing are refused with 0 rather than an error, and the checks that follow
    // show that pointer, length and capacity stayed the same.
    EXPECT_EQ(xmlBufferGrow(buf, 100), 0);
    EXPECT_EQ(xmlBufferResize(buf, 100), 0);
    EXPECT_EQ(buf->content, reinterpret_cast<xmlChar *>(mem));
    EXPECT_EQ(buf->length, 11u);
    EXPECT_EQ(buf->capacity, 11u);

    // Shrinking is allowed because it only moves the view: content advances by 6, and length and
    // capacity both drop from 11 to 5.
    EXPECT_EQ(xmlBufferShrink(buf, 6), 6);
    EXPECT_EQ(buf->content, reinterpret_cast<xmlChar *>(mem) + 6);
    EXPECT_EQ(buf->length, 5u);
    EXPECT_EQ(buf->capacity, 5u);
    EXPECT_EQ(text(buf), "world");

    xmlBufferEmpty(buf);
    EXPECT_EQ(xmlBufferLength(buf), 0);
    // An emptied static buffer still offers a readable empty string. It cannot be a NUL put at the
    // start of the view, as the final comparison with the original would then fail.
    ASSERT_NE(xmlBufferContent(buf), nullptr);
    EXPECT_EQ(xmlBufferContent(buf)[0], 0);
    EXPECT_EQ(xmlBufferShrink(buf, 1), -1);

    xmlBufferFree(buf);  // the caller's memory stays the caller's
    EXPECT_EQ(std::string(mem), original);
    EXPECT_EQ(errors_.text(), "");

    EXPECT_EQ(xmlBufferCreateStatic(nullptr, 4), nullptr);
    EXPECT_EQ(xmlBufferCreateStatic(mem, 0), nullptr);
}

// ---------------------------------------------------------------------------
// The I/O scheme

TEST_F(BufferTest, IOSchemeConsumesFromTheFrontInPlace) {
    // Follows one buffer through the life of its consumed prefix. Taking bytes from the front
    // moves content and lowers the capacity by the same amount, so prefix plus capacity stays at
    // 40.
    std::string fill = "0123456789abcdefghij";  // 20 bytes
    xmlBufferPtr buf = make(XML_ALLOC_IO, 38, fill);  // capacity 40
    xmlChar *storage = buf->storage;

    EXPECT_EQ(xmlBufferShrink(buf, 5), 5);
    EXPECT_EQ(buf->storage, storage);
    EXPECT_EQ(buf->content, storage + 5);
    EXPECT_EQ(buf->capacity, 35u);
    EXPECT_EQ(text(buf), fill.substr(5));
    EXPECT_EQ(buf->content[buf->length], 0);

    {
        // A head insertion shorter than the consumed prefix reuses it.
        FailAllocation none(1);
        // Two bytes fit into the prefix of 5, so content steps back instead of the text moving.
        // The attempt count of 0 shows that no allocation was asked for.
        EXPECT_EQ(xmlBufferAddHead(buf, X("XY"), 2), 0);
        EXPECT_EQ(none.attempts(), 0);
    }
    EXPECT_EQ(buf->content, storage + 3);
    // The two reused bytes return to the capacity: 35 + 2 = 37, with a prefix of 3 left.
    EXPECT_EQ(buf->capacity, 37u);
    EXPECT_EQ(text(buf), "XY" + fill.substr(5));

    // A head insertion as long as the prefix moves the text instead.
    EXPECT_EQ(xmlBufferAddHead(buf, X("abc"), 3), 0);
    // Three bytes are not fewer than the prefix of 3, so the prefix stays and the text is shifted
    // behind it. The need of 17 + 3 + 2 = 22 is within 37, so no growth follows.
    EXPECT_EQ(buf->content, buf->storage + 3);
    EXPECT_EQ(text(buf), "abcXY" + fill.substr(5));

    // Once the prefix reaches the remaining capacity, the text goes back to
    // the start of the storage and the capacity gets the prefix back.
    ASSERT_EQ(buf->length, 20u);
    // A prefix of 19 is still below the capacity of 21, so the text stays where it is. One more
    // byte makes both 20 and triggers the move to the front.
    EXPECT_EQ(xmlBufferShrink(buf, 16), 16);  // prefix 19, capacity 21
    EXPECT_EQ(buf->content, buf->storage + 19);
    EXPECT_EQ(xmlBufferShrink(buf, 1), 1);  // prefix 20 >= capacity 20
    EXPECT_EQ(buf->content, buf->storage);
    EXPECT_EQ(buf->capacity, 40u);
    // Of the 17 bytes consumed, five were the inserted "abcXY" and twelve came from the fill,
    // whose first five had gone before: 5 + 12 = 17.
    EXPECT_EQ(text(buf), fill.substr(17));
    EXPECT_EQ(buf->content[buf->length], 0);

    // A prefix is created again first, so that emptying has something to give back: capacity 38
    // must return to 40.
    EXPECT_EQ(xmlBufferShrink(buf, 2), 2);
    xmlBufferEmpty(buf);
    EXPECT_EQ(buf->content, buf->storage);
    EXPECT_EQ(buf->capacity, 40u);
    EXPECT_EQ(buf->length, 0u);
    EXPECT_EQ(buf->content[0], 0);
    xmlBufferFree(buf);
}

TEST_F(BufferTest, IOResizeKeepsThePrefixOrReusesIt) {
    std::string fill(30, 'r');
    xmlBufferPtr buf = make(XML_ALLOC_IO, 38, fill);  // capacity 40
    // Leaves 20 bytes of text. The next append needs 20 + 10 + 2 = 32, just over the remaining
    // capacity of 30, which doubles to 60 while the prefix of 10 is kept.
    EXPECT_EQ(xmlBufferShrink(buf, 10), 10);         // prefix 10, capacity 30
    EXPECT_EQ(xmlBufferAdd(buf, X("0123456789"), 10), 0);  // need 32: capacity 60
    EXPECT_EQ(buf->capacity, 60u);
    EXPECT_EQ(consumed(buf), 10u);
    EXPECT_EQ(text(buf), fill.substr(10) + "0123456789");
    // The request of 100 is not below the capacity of 60, so the new capacity is 100 + 30 + 100 =
    // 230. Less the 30 bytes of text, that leaves the 200 returned.
    EXPECT_EQ(xmlBufferGrow(buf, 100), 200);  // capacity 100 + 30 + 100, length 30
    EXPECT_EQ(consumed(buf), 10u);
    EXPECT_EQ(text(buf), fill.substr(10) + "0123456789");
    xmlBufferFree(buf);

    // A prefix larger than the new capacity holds it: the text moves back
    // to the start of the storage without a new block. Shrinking never
    // leaves such a prefix, so the fields are set as a caller could.
    buf = make(XML_ALLOC_IO, 998);  // block of 1000
    xmlChar *storage = buf->storage;
    // Five bytes are copied, so that the terminator comes along with the four letters.
    std::memcpy(storage + 900, "tail", 5);
    buf->content = storage + 900;
    buf->length = 4;
    // Prefix 900 and capacity 100 still add up to the block of 1000, the relation an I/O buffer
    // has to keep.
    buf->capacity = 100;
    {
        FailAllocation none(1);
        // 150 is not below 100, so the capacity doubles to 200. The prefix of 900 is larger than
        // that, so the existing block can serve, and no allocation may be attempted.
        EXPECT_EQ(xmlBufferResize(buf, 150), 1);
        EXPECT_EQ(none.attempts(), 0);
    }
    EXPECT_EQ(buf->storage, storage);
    EXPECT_EQ(buf->content, storage);
    EXPECT_EQ(buf->capacity, 200u);
    EXPECT_EQ(text(buf), "tail");
    EXPECT_EQ(buf->content[4], 0);
    xmlBufferFree(buf);
}

// ---------------------------------------------------------------------------
// Random operations against a std::string model

// What the buffer should look like, maintained from the documented rules.
struct Model {
    xmlAllocationScheme scheme = XML_ALLOC_EXACT;
    std::string text;
    // Kept in 64 bits so that the model's own sums do not wrap where the 32-bit field of the
    // buffer could.
    uint64_t capacity = 0;
    size_t offset = 0;  // I/O: consumed prefix; static: how far content moved
    bool hasBlock = false;
    bool emptied = false;  // static buffer pointed at an empty string

    bool writable() const { return scheme != XML_ALLOC_STATIC; }

    // The growth rule on its own. A need equal to the capacity still grows here, in contrast to
    // growFor, which asks for growth only when the capacity is too small.
    void resize(uint64_t need) {
        if (need < capacity) return;
        uint64_t size;
        if (scheme == XML_ALLOC_EXACT) {
            size = need + 10;
        } else {
            // Starts from twice the capacity, so a resize to exactly the current size doubles it
            // once. With no capacity to double, need + 10 is the first size.
            size = capacity != 0 ? 2 * capacity : need + 10;
            while (size < need) size *= 2;
        }
        // A prefix larger than the new size means the text moved back to the start of the storage.
        if (scheme == XML_ALLOC_IO && offset > size) offset = 0;
        capacity = size;
        hasBlock = true;
    }
    void growFor(size_t n) {
        // The extra 2 is part of every append's need. Five bytes on an empty buffer need 7, which
        // becomes a first block of 17.
        uint64_t need = text.size() + n + 2;
        if (capacity < need) resize(need);
    }
    int add(const std::string &s) {
        if (!writable()) return -1;
        if (s.empty()) return 0;
        growFor(s.size());
        text += s;
        return 0;
    }
    // measured says that the length was passed as -1 and the function had to find it. An empty
    // text is then an error, while an explicit length of 0 is a success that does nothing.
    int addHead(const std::string &s, bool measured) {
        if (!writable()) return -1;
        if (s.empty()) return measured ? -1 : 0;
        // Strictly shorter than the prefix: an insertion of the same length takes the ordinary
        // path, which may grow the block.
        if (scheme == XML_ALLOC_IO && hasBlock && s.size() < offset) {
            offset -= s.size();
            capacity += s.size();
        } else {
            growFor(s.size());
        }
        text = s + text;
        return 0;
    }
    // Goes byte by byte, as the room is tested before each one and the final capacity depends on
    // where each growth happened. A single growFor for the whole string would give a different
    // number.
    int ccat(const std::string &s) {
        if (!writable()) return -1;
        for (char c : s) {
            if (text.size() + 10 >= capacity) resize(text.size() + 10);
            text += c;
        }
        return 0;
    }
    int shrink(uint64_t n) {
        if (n == 0) return 0;
        if (n > text.size()) return -1;
        text.erase(0, n);
        // Doubling and exact buffers keep their capacity when shrinking. Only static and I/O
        // buffers advance content and so lose the consumed bytes from it.
        if (scheme == XML_ALLOC_STATIC || (scheme == XML_ALLOC_IO && hasBlock)) {
            offset += n;
            capacity -= n;
            // Once the prefix is at least as large as what remains, the text returns to the start
            // of the storage and the prefix counts as capacity again.
            if (scheme == XML_ALLOC_IO && offset >= capacity) {
                capacity += offset;
                offset = 0;
            }
        }
        return static_cast<int>(n);
    }
    int grow(uint64_t n) {
        if (!writable()) return 0;
        if (n + text.size() < capacity) return 0;
        // A request below the capacity doubles it; a larger one gets the request plus the text
        // plus 100. The scheme plays no part here.
        capacity = n < capacity ? 2 * capacity : n + text.size() + 100;
        hasBlock = true;
        return static_cast<int>(capacity - text.size());
    }
    int resizeTo(uint64_t size) {
        if (!writable()) return 0;
        // The result is 1 whether or not the capacity changed, so a size that already fits also
        // counts as success.
        resize(size);
        return 1;
    }
    void empty() {
        // Without a block there is neither text to clear nor a capacity to restore.
        if (!hasBlock) return;
        text.clear();
        if (scheme == XML_ALLOC_STATIC) {
            // The content now points away from the caller's memory, so the position check in the
            // random test no longer applies; the flag tells it so.
            emptied = true;
            capacity = 0;
        } else if (scheme == XML_ALLOC_IO) {
            capacity += offset;
            offset = 0;
        }
    }
};

// States the quoting rule a second time, independently of the writer: double quotes unless only
// double quotes occur inside, and &quot; when both kinds do.
std::string quotedModel(const std::string &s) {
    bool dq = s.find('"') != std::string::npos, sq = s.find('\'') != std::string::npos;
    if (!dq) return '"' + s + '"';
    if (!sq) return '\'' + s + '\'';
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("&quot;") : std::string(1, c);
    return out + '"';
}

// Joins the fixture with a scheme parameter, so the random test runs once for each scheme and
// reuses make() and the captured errors.
class BufferModel : public BufferTest, public ::testing::WithParamInterface<xmlAllocationScheme> {};

// Applies each operation to the buffer and to the model and then compares result, text, length,
// capacity and prefix. An error is therefore caught at the step that caused it, and the trace
// names seed, step and operation.
TEST_P(BufferModel, RandomOperationsMatchTheModel) {
    const xmlAllocationScheme scheme = GetParam();
    for (unsigned seed = 1; seed <= 6; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // Takes the remainder of the raw generator output. The sequence of std::mt19937 is fixed
        // by the standard, unlike the results of the library distributions, so a seed repeats the
        // same choices with any standard library.
        auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
        auto randomText = [&](size_t maxLen, bool allowNul) {
            static const char alphabet[] = "abcxyz\"'&<> ";
            std::string s(pick(maxLen + 1), ' ');
            // The -1 leaves out the alphabet's own terminator, so a NUL comes only from the
            // one-in-sixteen branch, and only where the caller passes the length explicitly.
            for (char &c : s) c = (allowNul && pick(16) == 0) ? '\0' : alphabet[pick(sizeof alphabet - 1)];
            return s;
        };

        Model m;
        m.scheme = scheme;
        std::string staticMem;
        xmlBufferPtr buf;
        if (scheme == XML_ALLOC_STATIC) {
            // The suffix keeps the memory from being empty, since xmlBufferCreateStatic refuses a
            // size of 0.
            staticMem = randomText(400, true) + "static";
            buf = xmlBufferCreateStatic(staticMem.data(), staticMem.size());
            m.text = staticMem;
            m.capacity = staticMem.size();
            m.hasBlock = true;
        } else {
            // About a third of the buffers start without a block, so the first allocation is
            // reached through different operations.
            size_t size = pick(3) == 0 ? 0 : pick(200);
            buf = make(scheme, size);
            m.capacity = size != 0 ? size + 2 : 0;
            m.hasBlock = size != 0;
        }
        ASSERT_NE(buf, nullptr);
        // A failed ASSERT returns from the test at once; the owner frees the buffer on that path
        // too. staticMem is declared earlier, so it outlives the buffer that points into it.
        std::unique_ptr<xmlBuffer, void (*)(xmlBufferPtr)> release(buf, xmlBufferFree);
        const std::string staticCopy = staticMem;

        for (int step = 0; step < 1500; step++) {
            std::string what;
            int got = 0, expected = 0;
            switch (pick(13)) {
            case 0: {
                std::string s = randomText(120, true);
                what = "Add len " + std::to_string(s.size());
                got = xmlBufferAdd(buf, X(s.c_str()), static_cast<int>(s.size()));
                expected = m.add(s);
                break;
            }
            case 1: {
                std::string s = randomText(120, false);
                what = "Add -1 " + std::to_string(s.size());
                got = xmlBufferAdd(buf, X(s.c_str()), -1);
                expected = m.add(s);
                break;
            }
            case 2: {
                bool measured = pick(2) == 0;
                // NULs are allowed only when the length is passed. With -1 the function would stop
                // at the first one while the model added the whole string.
                std::string s = randomText(60, !measured);
                what = "AddHead " + std::to_string(s.size());
                got = xmlBufferAddHead(buf, X(s.c_str()), measured ? -1 : static_cast<int>(s.size()));
                expected = m.addHead(s, measured);
                break;
            }
            case 3: {
                std::string s = randomText(40, false);
                what = "CCat " + std::to_string(s.size());
                got = xmlBufferCCat(buf, s.c_str());
                expected = m.ccat(s);
                break;
            }
            case 4: {
                std::string s = randomText(40, false);
                what = "Cat " + std::to_string(s.size());
                got = xmlBufferCat(buf, X(s.c_str()));
                expected = m.add(s);
                break;
            }
            case 5:
            case 6: {
                // One time in four the count lies at the text's length or one or two past it, to
                // meet the refusal. Otherwise it is at most half the text plus one, so that text
                // can build up between steps.
                uint64_t n = pick(4) == 0 ? m.text.size() + pick(3) : pick(m.text.size() / 2 + 2);
                what = "Shrink " + std::to_string(n);
                got = xmlBufferShrink(buf, static_cast<unsigned>(n));
                expected = m.shrink(n);
                break;
            }
            case 7: {
                unsigned n = static_cast<unsigned>(pick(300));
                what = "Grow " + std::to_string(n);
                got = xmlBufferGrow(buf, n);
                expected = m.grow(n);
                break;
            }
            case 8: {
                uint64_t size;
                switch (pick(4)) {
                case 0: size = m.capacity; break;  // not below it: grows
                case 1: size = m.capacity != 0 ? m.capacity - 1 : 0; break;
                case 2: size = pick(m.capacity + 1); break;
                default: size = m.capacity + pick(500); break;
                }
                // Above 20000 only sizes below the capacity are chosen, which change nothing.
                // Otherwise repeated doubling would soon reach huge blocks.
                if (m.capacity > 20000) size = pick(m.capacity);  // stay small
                what = "Resize " + std::to_string(size);
                got = xmlBufferResize(buf, static_cast<unsigned>(size));
                expected = m.resizeTo(size);
                break;
            }
            case 9: {
                // Emptying is made rare so that longer texts can develop. The continue goes to the
                // next step and passes over the checks, as nothing was done.
                if (pick(6) != 0) continue;
                what = "Empty";
                xmlBufferEmpty(buf);
                m.empty();
                break;
            }
            case 10: {
                std::string s = randomText(30, false);
                what = "WriteQuotedString " + s;
                xmlBufferWriteQuotedString(buf, X(s.c_str()));
                if (m.writable()) {
                    m.text += quotedModel(s);
                    // How the pieces are appended is not prescribed: take the
                    // resulting capacity, checked only to be sufficient.
                    EXPECT_GT(uint64_t{buf->capacity}, m.text.size());
                    // The model takes over capacity and prefix from the buffer here, so that later
                    // steps compare from a common state.
                    m.capacity = buf->capacity;
                    m.offset = consumed(buf);
                    m.hasBlock = true;
                }
                break;
            }
            case 11: {
                // A piece of the buffer's own text appended at either end.
                if (m.text.empty() || !m.writable()) continue;
                // The length is picked from what remains after from, so the piece has at least one
                // byte and ends within the text.
                size_t from = pick(m.text.size()), n = 1 + pick(m.text.size() - from);
                std::string piece = m.text.substr(from, n);
                bool head = pick(2) == 0;
                what = std::string(head ? "AddHead" : "Add") + " own text " + std::to_string(n);
                got = head ? xmlBufferAddHead(buf, buf->content + from, static_cast<int>(n))
                           : xmlBufferAdd(buf, buf->content + from, static_cast<int>(n));
                expected = head ? m.addHead(piece, false) : m.add(piece);
                break;
            }
            case 12: {
                if (pick(4) != 0) continue;
                what = "WriteChar";
                std::string s = randomText(20, false);
                xmlBufferWriteChar(buf, s.c_str());
                // The writer has no result to compare, so got and expected both stay 0 and the
                // text checks carry the case.
                m.ccat(s);
                break;
            }
            }
            // Set after the operation, because what is filled in inside the switch.
            SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
            ASSERT_EQ(got, expected);
            ASSERT_EQ(buf->scheme, scheme);
            ASSERT_EQ(xmlBufferLength(buf), static_cast<int>(m.text.size()));
            ASSERT_EQ(text(buf), m.text);
            ASSERT_EQ(uint64_t{buf->capacity}, m.capacity);
            // Content is null exactly as long as no block was allocated. An emptied static buffer
            // is no exception, since it points at an empty string.
            ASSERT_EQ(buf->content != nullptr, m.hasBlock || m.emptied);
            if (scheme == XML_ALLOC_STATIC) {
                if (!m.emptied) {
                    ASSERT_EQ(buf->content, reinterpret_cast<xmlChar *>(staticMem.data()) + m.offset);
                }
                ASSERT_EQ(buf->storage, nullptr);
            } else if (m.hasBlock) {
                ASSERT_EQ(buf->content[buf->length], 0);
                ASSERT_EQ(buf->storage != nullptr, scheme == XML_ALLOC_IO);
                if (scheme == XML_ALLOC_IO) {
                    ASSERT_EQ(consumed(buf), m.offset);
                }
            }
            // Keep the text to a size where every operation stays cheap.
            if (m.text.size() > 6000 && m.writable()) {
                // Cuts the text back to its last 1000 bytes. The cut is an ordinary shrink checked
                // against the model, so the two stay in step.
                unsigned cut = static_cast<unsigned>(m.text.size() - 1000);
                ASSERT_EQ(xmlBufferShrink(buf, cut), m.shrink(cut));
            }
        }
        EXPECT_EQ(staticMem, staticCopy);  // a static buffer never writes
    }
    EXPECT_EQ(errors_.text(), "");
}

INSTANTIATE_TEST_SUITE_P(AllSchemes, BufferModel,
                         ::testing::Values(XML_ALLOC_DOUBLING, XML_ALLOC_EXACT, XML_ALLOC_STATIC,
                                           XML_ALLOC_IO),
                         [](const ::testing::TestParamInfo<xmlAllocationScheme> &info) {
                             // Gives the four runs readable names in the test output instead of
                             // numeric indexes.
                             switch (info.param) {
                             case XML_ALLOC_DOUBLING: return std::string("Doubling");
                             case XML_ALLOC_EXACT: return std::string("Exact");
                             case XML_ALLOC_STATIC: return std::string("Static");
                             default: return std::string("IO");
                             }
                         });

// ---------------------------------------------------------------------------
// Allocation failures

struct Outcome {
    // The state of one buffer before and after an operation. The buffer is kept alive for the
    // checks and released by the sweep's last callback.
    xmlBufferPtr buf = nullptr;
    long result = 0;
    std::string before, after;
    unsigned capacityBefore = 0, capacityAfter = 0;
    size_t offsetBefore = 0, offsetAfter = 0;
};

// gtest looks for a function of this name to print a value, so a failure shows the result and both
// states as readable text.
void PrintTo(const Outcome &r, std::ostream *os) {
    *os << "result " << r.result << ", text \"" << r.before << "\" -> \"" << r.after << "\", capacity "
        << r.capacityBefore << " -> " << r.capacityAfter;
}

// Checks the stored error rather than the captured output: domain, code and the complete message
// have to match, with the operation's name inside it.
bool lastErrorIs(const char *operation) {
    const xmlError *err = xmlGetLastError();
    return err != nullptr && err->domain == XML_DOMAIN_TREE && err->code == XML_ERR_NO_MEMORY &&
           err->message != nullptr &&
           std::string(err->message) == std::string("Memory allocation failed : ") + operation + "\n";
}

// Runs each operation with its allocations made to fail. A failed run must return its error value
// and leave text, capacity, prefix and terminator as they were. Appends report twice, while grow
// and resize report once.
TEST_F(BufferTest, FailedGrowthLeavesTheBufferAsItWas) {
    using Setup = std::function<xmlBufferPtr()>;
    Setup bare = [] { return make(XML_ALLOC_DOUBLING, 0); };
    Setup tight = [] { return make(XML_ALLOC_DOUBLING, 8, "12345"); };          // realloc
    Setup roomy = [] { return make(XML_ALLOC_EXACT, 200, "1234567890"); };      // fresh block
    // Three bytes are consumed first, so there is a prefix that a failed growth could lose.
    Setup io = [] {
        xmlBufferPtr b = make(XML_ALLOC_IO, 18, "0123456789");
        xmlBufferShrink(b, 3);
        return b;
    };
    Setup ioBare = [] { return make(XML_ALLOC_IO, 0); };
    const std::string big(300, 'B');

    struct Case {
        const char *name;
        Setup setup;
        std::function<long(xmlBufferPtr)> op;
        long failure;
        int reports;  // "growing buffer" messages of a failed run
    } cases[] = {
        {"Add, first block", bare, [&](xmlBufferPtr b) { return xmlBufferAdd(b, X(big.c_str()), -1); }, 2, 2},
        {"Add, realloc", tight, [&](xmlBufferPtr b) { return xmlBufferAdd(b, X(big.c_str()), -1); }, 2, 2},
        {"Add, fresh block", roomy, [&](xmlBufferPtr b) { return xmlBufferAdd(b, X(big.c_str()), 250); }, 2, 2},
        {"Add, I/O", io, [&](xmlBufferPtr b) { return xmlBufferAdd(b, X(big.c_str()), -1); }, 2, 2},
        {"Add, I/O first block", ioBare, [&](xmlBufferPtr b) { return xmlBufferAdd(b, X("abc"), 3); }, 2, 2},
        {"Cat", tight, [&](xmlBufferPtr b) { return xmlBufferCat(b, X(big.c_str())); }, 2, 2},
        {"AddHead", tight, [&](xmlBufferPtr b) { return xmlBufferAddHead(b, X(big.c_str()), -1); }, 2, 2},
        {"AddHead, I/O", io, [&](xmlBufferPtr b) { return xmlBufferAddHead(b, X(big.c_str()), -1); }, 2, 2},
        {"CCat, first byte", bare, [&](xmlBufferPtr b) { return xmlBufferCCat(b, "x"); }, 2, 2},
        {"Grow", tight, [](xmlBufferPtr b) { return xmlBufferGrow(b, 1000); }, -1, 1},
        {"Grow, first block", bare, [](xmlBufferPtr b) { return xmlBufferGrow(b, 10); }, -1, 1},
        {"Grow, I/O", io, [](xmlBufferPtr b) { return xmlBufferGrow(b, 1000); }, -1, 1},
        {"Resize", roomy, [](xmlBufferPtr b) { return xmlBufferResize(b, 5000); }, 0, 1},
        {"Resize, I/O", io, [](xmlBufferPtr b) { return xmlBufferResize(b, 5000); }, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        long attempts = SweepAllocationFailures(
            [&] {
                Outcome r;
                {
                    // The setup allocates as well. Pausing the failures there confines them to the
                    // operation under test.
                    PauseAllocFailures pause;
                    r.buf = c.setup();
                }
                r.before = text(r.buf);
                r.capacityBefore = r.buf->capacity;
                r.offsetBefore = consumed(r.buf);
                r.result = c.op(r.buf);
                r.after = text(r.buf);
                r.capacityAfter = r.buf->capacity;
                r.offsetAfter = consumed(r.buf);
                return r;
            },
            [&](const Outcome &r, const SweepStep &step) {
                return r.result == c.failure && r.after == r.before &&
                       r.capacityAfter == r.capacityBefore && r.offsetAfter == r.offsetBefore &&
                       (r.buf->content == nullptr || r.buf->content[r.buf->length] == 0) &&
                       count(step.messages, kGrowing) == c.reports && lastErrorIs("growing buffer");
            },
            [](Outcome &r) { xmlBufferFree(r.buf); });
        // Guards against a case that allocates nothing and would pass without having tested any
        // failure.
        EXPECT_GT(attempts, 0);
    }
}

// Appends that fail part way keep what they wrote, terminated.
TEST_F(BufferTest, FailedPiecewiseAppendsKeepAPrefix) {
    // Long enough to need several growths under the exact scheme, so a failure can strike after
    // part of the text is written.
    const std::string longText(200, 'c');
    struct Case {
        const char *name;
        std::function<long(xmlBufferPtr)> op;
        std::string complete;  // appended by a successful run
        bool hasResult;
    } cases[] = {
        {"CCat", [&](xmlBufferPtr b) { return xmlBufferCCat(b, longText.c_str()); }, longText, true},
        {"WriteChar", [&](xmlBufferPtr b) { xmlBufferWriteChar(b, longText.c_str()); return 0L; }, longText, false},
        {"WriteQuotedString",
         [](xmlBufferPtr b) { xmlBufferWriteQuotedString(b, X("it's \"quoted\" text")); return 0L; },
         "\"it's &quot;quoted&quot; text\"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        long attempts = SweepAllocationFailures(
            [&] {
                Outcome r;
                {
                    PauseAllocFailures pause;
                    // Starts without a block, so the earliest failure leaves nothing written at
                    // all, and the empty prefix has to be accepted too.
                    r.buf = make(XML_ALLOC_EXACT, 0);
                }
                r.result = c.op(r.buf);
                r.after = text(r.buf);
                return r;
            },
            [&](const Outcome &r, const SweepStep &step) {
                // What was written must be the beginning of the complete text and shorter than it.
                // The result 2 is asked only of the function that has one.
                return (!c.hasResult || r.result == 2) && c.complete.compare(0, r.after.size(), r.after) == 0 &&
                       r.after.size() < c.complete.size() &&
                       (r.buf->content == nullptr || r.buf->content[r.buf->length] == 0) &&
                       count(step.messages, kGrowing) == 2 && lastErrorIs("growing buffer");
            },
            [](Outcome &r) { xmlBufferFree(r.buf); });
        // More than one allocation is required, or the sweep would only have failed the first and
        // shown no partial text.
        EXPECT_GT(attempts, 1);
    }
}

// All three ways of creating a buffer must return null after exactly one report. The static one is
// included because its record is allocated even though its memory is the caller's.
TEST_F(BufferTest, FailedCreationReportsAndReturnsNull) {
    char mem[] = "m";
    struct Case {
        const char *name;
        std::function<xmlBufferPtr()> create;
    } cases[] = {
        {"Create", [] { return xmlBufferCreate(); }},
        {"CreateSize", [] { return xmlBufferCreateSize(50); }},
        {"CreateStatic", [&] { return xmlBufferCreateStatic(mem, 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        long attempts = SweepAllocationFailures(
            c.create,
            [](xmlBufferPtr buf, const SweepStep &step) {
                // Null alone is not enough: the report must have been written once and also be
                // stored as the last error.
                return buf == nullptr && count(step.messages, kCreating) == 1 &&
                       lastErrorIs("creating buffer");
            },
            [](xmlBufferPtr buf) { xmlBufferFree(buf); });
        EXPECT_GT(attempts, 0);
    }
}

// ---------------------------------------------------------------------------
// Oversized requests

// Allocation attempts that `reports` out-of-memory reports make by
// themselves, so that an operation can be shown to make no others.
long attemptsOfReports(const char *operation, int reports) {
    // The limit is out of reach, so no allocation is made to fail and the object serves purely as
    // a counter.
    FailAllocation counter(LONG_MAX);
    for (int i = 0; i < reports; i++)
        __xmlSimpleError(XML_DOMAIN_TREE, XML_ERR_NO_MEMORY, nullptr, nullptr, operation);
    return counter.attempts();
}

// The requests are far larger than the 25 bytes behind some, so each has to be refused from its
// numbers, before any byte is read or any block is asked for.
TEST_F(BufferTest, OversizedRequestsFailWithoutAllocating) {
    const xmlChar *some = X("only a few bytes are here");
    // A capacity of 2^31 is the first one refused. With 5 bytes of text, adding 2^31 - 7 gives a
    // need of exactly 2^31, and growing by 2^31 - 105 reaches it through the extra 100.
    const unsigned limit = 1u << 31;
    struct Case {
        const char *name;
        std::function<long(xmlBufferPtr)> op;
        long failure;
        int reports;
    } cases[] = {
        {"Add INT_MAX", [&](xmlBufferPtr b) { return xmlBufferAdd(b, some, INT_MAX); }, 2, 2},
        {"Add to a need of 2^31",
         [&](xmlBufferPtr b) { return xmlBufferAdd(b, some, static_cast<int>(limit - 2 - b->length)); }, 2, 2},
        {"AddHead INT_MAX", [&](xmlBufferPtr b) { return xmlBufferAddHead(b, some, INT_MAX); }, 2, 2},
        {"Grow UINT_MAX", [](xmlBufferPtr b) { return xmlBufferGrow(b, UINT_MAX); }, -1, 1},
        {"Grow past 32 bits with the length",
         [](xmlBufferPtr b) { return xmlBufferGrow(b, UINT_MAX - b->length + 1); }, -1, 1},
        {"Grow to 2^31", [](xmlBufferPtr b) { return xmlBufferGrow(b, limit - 100 - b->length); }, -1, 1},
        {"Resize UINT_MAX", [](xmlBufferPtr b) { return xmlBufferResize(b, UINT_MAX); }, 0, 1},
        {"Resize 2^31", [](xmlBufferPtr b) { return xmlBufferResize(b, limit); }, 0, 1},
    };
    for (xmlAllocationScheme scheme : {XML_ALLOC_DOUBLING, XML_ALLOC_EXACT, XML_ALLOC_IO}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " / scheme " + std::to_string(scheme));
            xmlBufferPtr buf = make(scheme, 20, "12345");
            const std::string before = text(buf);
            const unsigned capacity = buf->capacity;
            // Measured beforehand, because reporting an error allocates memory itself. The
            // operation may make just as many attempts and no more.
            const long reportsOnly = attemptsOfReports("growing buffer", c.reports);
            // Discards the messages produced by that measurement, which would otherwise be counted
            // as the operation's own.
            errors_.take();
            {
                FailAllocation counter(LONG_MAX);
                EXPECT_EQ(c.op(buf), c.failure);
                EXPECT_EQ(counter.attempts(), reportsOnly);
            }
            EXPECT_EQ(text(buf), before);
            EXPECT_EQ(buf->capacity, capacity);
            EXPECT_EQ(count(errors_.take(), kGrowing), c.reports);
            EXPECT_TRUE(lastErrorIs("growing buffer"));
            xmlBufferFree(buf);
        }
    }

    // The exact scheme adds 10 to the need: a need just below 2^31 is
    // already too much.
    xmlBufferPtr exact = make(XML_ALLOC_EXACT, 20, "12345");
    // Three reports in total: one from the resize and two from the append.
    const long reportsOnly = attemptsOfReports("growing buffer", 3);
    {
        FailAllocation counter(LONG_MAX);
        // The need of 2^31 - 10 is itself below the limit, but the added 10 brings the size to
        // 2^31. The append reaches the same need from its length: 5 + (2^31 - 17) + 2.
        EXPECT_EQ(xmlBufferResize(exact, limit - 10), 0);
        EXPECT_EQ(xmlBufferAdd(exact, some, static_cast<int>(limit - 12 - exact->length)), 2);
        EXPECT_EQ(counter.attempts(), reportsOnly);
    }
    EXPECT_EQ(text(exact), "12345");
    xmlBufferFree(exact);
}

// The sizes are chosen around the added 2 and the 32-bit capacity field. 2^31 - 2 reaches the
// limit through the addition, and 2^32 + 1 would look like a tiny size if it were cut to 32 bits.
TEST_F(BufferTest, OversizedCreationFailsWithoutAllocating) {
    char mem[] = "m";
    struct Case {
        const char *name;
        std::function<xmlBufferPtr()> create;
    } cases[] = {
        {"CreateSize SIZE_MAX", [] { return xmlBufferCreateSize(SIZE_MAX); }},
        {"CreateSize SIZE_MAX - 1 (size + 2 wraps)", [] { return xmlBufferCreateSize(SIZE_MAX - 1); }},
        {"CreateSize 2^31 - 2", [] { return xmlBufferCreateSize((size_t{1} << 31) - 2); }},
        {"CreateSize 2^32 + 1", [] { return xmlBufferCreateSize((size_t{1} << 32) + 1); }},
        {"CreateStatic 2^31", [&] { return xmlBufferCreateStatic(mem, size_t{1} << 31); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const long reportsOnly = attemptsOfReports("creating buffer", 1);
        errors_.take();
        {
            FailAllocation counter(LONG_MAX);
            EXPECT_EQ(c.create(), nullptr);
            // The attempts equal those of one report, so neither the record nor the block was
            // requested before the size was refused.
            EXPECT_EQ(counter.attempts(), reportsOnly);
        }
        EXPECT_EQ(count(errors_.take(), kCreating), 1);
        EXPECT_TRUE(lastErrorIs("creating buffer"));
    }
}

}  // namespace
