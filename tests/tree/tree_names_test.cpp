// Tests of the name checks (ASCII and non-ASCII, blanks, invalid UTF-8)
// and of the QName helpers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/alloc_fail.h"
#include "tree_test_util.h"

namespace {

using namespace treetest;

// Every row goes through all four checks with the same space flag. A result of 0 accepts the
// string, 1 refuses it, and -1 is kept for a null pointer.
TEST(TreeNames, Validators) {
    struct Case {
        const char *value;
        // Nonzero tolerates blanks around the name, not inside it: " a " passes with 1 and fails
        // with 0, while "a b" fails even with 1.
        int space;
        int name, ncname, qname, nmtoken;
    };
    // "a:b" is a Name and a QName but not an NCName. "a:b:c", ":a" and "a:" are still Names, but a
    // QName needs exactly one colon with text on both sides. "1a" is only an Nmtoken, which has no
    // rule for the first character.
    std::vector<Case> cases = {
        {"a", 0, 0, 0, 0, 0},
        {"a:b", 0, 0, 1, 0, 0},
        {"a:b:c", 0, 0, 1, 1, 0},
        {":a", 0, 0, 1, 1, 0},
        {"a:", 0, 0, 1, 1, 0},
        {"_x-1.2", 0, 0, 0, 0, 0},
        {"1a", 0, 1, 1, 1, 0},
        {"-a", 0, 1, 1, 1, 0},
        {".", 0, 1, 1, 1, 0},
        {"", 0, 1, 1, 1, 1},
        {" a ", 1, 0, 0, 0, 0},
        {" a ", 0, 1, 1, 1, 1},
        {"\ta\r\n", 1, 0, 0, 0, 0},
        {"a b", 1, 1, 1, 1, 1},
        {"a$", 0, 1, 1, 1, 1},
        // Non-ASCII letters, combining characters and extenders.
        {"\xC3\xA9t\xC3\xA9", 0, 0, 0, 0, 0},        // été
        {"\xE4\xB8\xAD\xE6\x96\x87", 0, 0, 0, 0, 0},  // ideographs
        {"a\xCC\x81", 0, 0, 0, 0, 0},                // a + combining acute
        {"\xCC\x81" "a", 0, 1, 1, 1, 0},             // combining first: only Nmtoken
        {"a\xC2\xB7" "b", 0, 0, 0, 0, 0},            // middle dot (extender)
        {"\xC3\xA9:\xC3\xA9", 0, 0, 1, 0, 0},
        {"\xC3\x97", 0, 1, 1, 1, 1},                 // multiplication sign
        {"a\xFF", 0, 1, 1, 1, 1},                    // invalid UTF-8
        {"\xC3", 0, 1, 1, 1, 1},                     // truncated sequence
        {" \xC3\xA9 ", 1, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // The quotes make leading and trailing blanks visible when a row fails.
        SCOPED_TRACE(std::string("'") + c.value + "' space " + std::to_string(c.space));
        EXPECT_EQ(xmlValidateName(X(c.value), c.space), c.name);
        EXPECT_EQ(xmlValidateNCName(X(c.value), c.space), c.ncname);
        EXPECT_EQ(xmlValidateQName(X(c.value), c.space), c.qname);
        EXPECT_EQ(xmlValidateNMToken(X(c.value), c.space), c.nmtoken);
    }
    // Null differs from the empty string, which gives 1 in the table above.
    EXPECT_EQ(xmlValidateName(nullptr, 0), -1);
    EXPECT_EQ(xmlValidateNCName(nullptr, 1), -1);
    EXPECT_EQ(xmlValidateQName(nullptr, 0), -1);
    EXPECT_EQ(xmlValidateNMToken(nullptr, 0), -1);
}

TEST(TreeNames, BuildQName) {
    xmlChar buf[8];
    // Leaves no zero byte in the buffer, so the later comparison with "p:l" depends on the
    // terminator written by the call.
    std::memset(buf, 'z', sizeof(buf));
    const xmlChar *l = X("l");
    // Too small: a new block.
    xmlChar *r = xmlBuildQName(l, X("p"), buf, 3);
    ASSERT_NE(r, nullptr);
    // "p:l" takes 3 characters plus the terminator, 4 bytes, so a size of 3 is one short.
    EXPECT_NE(r, buf);
    EXPECT_EQ(S(r), "p:l");
    xmlFree(r);
    // Just enough: written into the caller's memory.
    r = xmlBuildQName(l, X("p"), buf, 4);
    EXPECT_EQ(r, buf);
    EXPECT_EQ(S(buf), "p:l");
    // No memory given.
    r = xmlBuildQName(X("local"), X("pre"), nullptr, 0);
    EXPECT_EQ(S(r), "pre:local");
    xmlFree(r);
    // Without a prefix the local name pointer itself comes back. A caller must therefore compare
    // the result with both its buffer and its local name before freeing it.
    EXPECT_EQ(xmlBuildQName(l, nullptr, buf, 8), l);
    EXPECT_EQ(xmlBuildQName(nullptr, X("p"), buf, 8), nullptr);

    // With no buffer given, the call has to allocate its result. A failure must return null and
    // also report its message.
    orvex::test::SweepAllocationFailures(
        [] { return xmlBuildQName(X("l"), X("p"), nullptr, 0); },
        [](xmlChar *q, const orvex::test::SweepStep &step) {
            return q == nullptr && step.messages.find("building QName") != std::string::npos;
        },
        [](xmlChar *q) { xmlFree(q); });
}

TEST(TreeNames, SplitQName) {
    struct Case {
        const char *name;
        const char *local;   // nullptr: no split
        const char *prefix;
        // Equals the index of the first colon, and is compared only in rows that split.
        int prefixLen;
    };
    // The split is at the first colon, so "a:b:c" gives "a" and "b:c". An empty local part is
    // allowed, an empty prefix is not.
    std::vector<Case> cases = {
        {"p:l", "l", "p", 1},
        {"a:", "", "a", 1},
        {"a:b:c", "b:c", "a", 1},
        {"pre:x", "x", "pre", 3},
        {":a", nullptr, nullptr, 0},
        {"plain", nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        static xmlChar junk[] = "junk";  // must be replaced
        // If a row without a split left this pointer alone, the xmlFree(prefix) below would
        // receive a static array.
        xmlChar *prefix = junk;
        xmlChar *local = xmlSplitQName2(X(c.name), &prefix);
        if (c.local == nullptr) {
            EXPECT_EQ(local, nullptr);
            EXPECT_EQ(prefix, nullptr);
        } else {
            EXPECT_EQ(S(local), c.local);
            EXPECT_EQ(S(prefix), c.prefix);
        }
        xmlFree(local);
        xmlFree(prefix);

        // No prefix has length -1, so the comparison below passes only if the call stored a
        // length.
        int len = -1;
        const xmlChar *after = xmlSplitQName3(X(c.name), &len);
        if (c.local == nullptr) {
            EXPECT_EQ(after, nullptr);
        } else {
            // This variant hands out no new block, so nothing is freed here.
            EXPECT_EQ(S(after), c.local);
            EXPECT_EQ(len, c.prefixLen);
        }
    }
    xmlChar *prefix = nullptr;
    EXPECT_EQ(xmlSplitQName2(nullptr, &prefix), nullptr);
    // Even a name that could be split gives null when there is nowhere to store the prefix.
    EXPECT_EQ(xmlSplitQName2(X("a:b"), nullptr), nullptr);
    int len;
    EXPECT_EQ(xmlSplitQName3(nullptr, &len), nullptr);
    EXPECT_EQ(xmlSplitQName3(X("a:b"), nullptr), nullptr);

    orvex::test::SweepAllocationFailures(
        [] {
            xmlChar *p = nullptr;
            xmlChar *l = xmlSplitQName2(X("pre:local"), &p);
            return std::make_pair(l, p);
        },
        [](std::pair<xmlChar *, xmlChar *> r, const orvex::test::SweepStep &step) {
            // Both parts must be null: a failure on the second allocation may not hand back half a
            // result.
            return r.first == nullptr && r.second == nullptr &&
                   step.messages.find("QName split") != std::string::npos;
        },
        [](std::pair<xmlChar *, xmlChar *> r) {
            xmlFree(r.first);
            xmlFree(r.second);
        });
}

}  // namespace
