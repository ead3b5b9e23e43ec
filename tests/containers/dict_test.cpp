// Tests of the string dictionary.
//
// Through the public interface: the interning rules (equal text gives one
// pointer, distinct text distinct pointers, pointers stay put), parents,
// ownership, reference counts and their shared lock; a model-based run of
// random operations on a parent and a child against std::unordered_map,
// compared after every step; allocation failures swept over creation and
// lookups; lengths past INT_MAX; and scaling over many and crafted names.
//
// White-box: the intern table (src/containers/dict_table.h) instantiated
// with a hash that always collides, to drive its move to the strong hash,
// and the hashes' streaming forms against their one-shot forms.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <orvex/dict.h>
#include <orvex/xmlmemory.h>

#include "../../src/containers/dict_table.h"
#include "support/alloc_fail.h"

namespace {

using orvex::test::FailAllocation;
using orvex::test::FailMode;
using orvex::test::SweepAllocationFailures;
using orvex::test::SweepOptions;
using orvex::test::SweepStep;

// The string overload passes data(), so bytes after an embedded NUL stay reachable, but only if
// the caller also passes the length from L(). Both results point into the argument, which has to
// outlive every use of the pointer.
const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
const xmlChar *X(const std::string &s) { return reinterpret_cast<const xmlChar *>(s.data()); }
// Narrows to the int the dictionary calls take, so it suits only strings of up to INT_MAX bytes.
// Longer input is tested through raw pointers from HugeString instead.
int L(const std::string &s) { return static_cast<int>(s.size()); }

// Drops one reference and not necessarily the dictionary: a child or an extra xmlDictReference
// keeps it alive after the unique_ptr has gone.
struct DictFree {
    void operator()(xmlDict *d) const { xmlDictFree(d); }
};
using Dict = std::unique_ptr<xmlDict, DictFree>;

// A failed creation is recorded but does not stop the test, since EXPECT is used in a function
// that returns a value. The caller then gets an empty pointer.
Dict newDict() {
    Dict d(xmlDictCreate());
    EXPECT_NE(d, nullptr);
    return d;
}

// The stored text is exactly `text` followed by a NUL.
::testing::AssertionResult holds(const xmlChar *p, const std::string &text) {
    if (p == nullptr) return ::testing::AssertionFailure() << "NULL instead of '" << text << "'";
    // memcmp over the full size compares texts with embedded NULs whole, where strcmp would stop
    // early. The byte after the text is read only once the text itself has matched.
    if (std::memcmp(p, text.data(), text.size()) != 0 || p[text.size()] != 0)
        return ::testing::AssertionFailure() << "stored text differs from '" << text << "'";
    return ::testing::AssertionSuccess();
}

using Op = std::function<const xmlChar *(xmlDict *)>;
// Captures the string by value, so an Op built from a temporary stays usable, and passes an
// explicit length. A text such as a, NUL, b is looked up as three bytes.
Op lookup(std::string s) {
    return [s](xmlDict *d) { return xmlDictLookup(d, X(s), L(s)); };
}
// Length -1 makes the dictionary measure the text up to its NUL. Only the pointer is captured here
// and in the next two helpers, so the text has to be a literal or outlive the Op.
Op lookupNul(const char *s) {
    return [s](xmlDict *d) { return xmlDictLookup(d, X(s), -1); };
}
Op lookupPart(const char *s, int len) {
    return [s, len](xmlDict *d) { return xmlDictLookup(d, X(s), len); };
}
// Keeps a null prefix distinct from an empty one: null with "b" has to intern "b", while an empty
// prefix with "b" has to intern ":b".
Op qlookup(const char *prefix, const char *name) {
    return [prefix, name](xmlDict *d) {
        return xmlDictQLookup(d, prefix != nullptr ? X(prefix) : nullptr, X(name));
    };
}

// ---------------------------------------------------------------------------
// Interning rules

TEST(Dict, EqualTextGivesOnePointerWhicheverFormComesFirst) {
    const std::string longPrefix = "averyveryverylongprefix-over-sixteen";
    const std::string longName = "andanevenlongerlocalnamethatcrossesblocks";
    // Each case names two ways to reach the same text. The joined lengths bracket 16 bytes: 7 + 1
    // + 8 gives 16 and 8 + 1 + 8 gives 17, the one after the prefix being the colon.
    struct Case {
        const char *what;
        Op first, second;
        std::string text;
    } cases[] = {
        {"same text twice", lookupNul("abc"), lookupNul("abc"), "abc"},
        {"first bytes of a longer string", lookupPart("abcdef", 3), lookupNul("abc"), "abc"},
        {"qualified and joined", qlookup("a", "b"), lookupNul("a:b"), "a:b"},
        {"no prefix", qlookup(nullptr, "b"), lookupNul("b"), "b"},
        {"empty prefix", qlookup("", "b"), lookupNul(":b"), ":b"},
        {"empty local name", qlookup("a", ""), lookupNul("a:"), "a:"},
        {"empty text", lookupNul(""), lookupPart("xyz", 0), ""},
        {"embedded NUL", lookup(std::string("a\0b", 3)), lookup(std::string("a\0b", 3)),
         std::string("a\0b", 3)},
        {"long qualified", qlookup(longPrefix.c_str(), longName.c_str()),
         lookup(longPrefix + ":" + longName), longPrefix + ":" + longName},
        {"qualified, 16 bytes joined", qlookup("abcdefg", "hijklmno"), lookupNul("abcdefg:hijklmno"),
         "abcdefg:hijklmno"},
        {"qualified, 17 bytes joined", qlookup("abcdefgh", "ijklmnop"), lookupNul("abcdefgh:ijklmnop"),
         "abcdefgh:ijklmnop"},
        {"multi-byte UTF-8", lookupNul("\xc3\xa9l\xc3\xa9ment"), lookupNul("\xc3\xa9l\xc3\xa9ment"),
         "\xc3\xa9l\xc3\xa9ment"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Runs each pair in both orders, each time in a fresh dictionary, so that either form gets
        // to be the one that stores the text. The final size of 1 shows that the other form found
        // that entry and added none.
        for (bool swap : {false, true}) {
            Dict d = newDict();
            const Op &a = swap ? c.second : c.first;
            const Op &b = swap ? c.first : c.second;
            const xmlChar *p = a(d.get());
            EXPECT_TRUE(holds(p, c.text));
            EXPECT_EQ(b(d.get()), p);
            EXPECT_EQ(a(d.get()), p);
            EXPECT_EQ(xmlDictSize(d.get()), 1);
        }
    }
}

TEST(Dict, DistinctTextGivesDistinctPointers) {
    // Pairs chosen to be easily confused. "a:bc" and "ab:c" have the same letters and length and
    // differ only in where the colon stands, and an empty text has to stay apart from a text of
    // one NUL byte.
    struct Case {
        const char *what;
        Op first, second;
    } cases[] = {
        {"last byte differs", lookupNul("abc"), lookupNul("abd")},
        {"prefix of the other", lookupNul("ab"), lookupNul("abc")},
        {"embedded NUL against the text before it", lookup(std::string("a\0b", 3)), lookupNul("a")},
        {"colon moved", qlookup("a", "bc"), qlookup("ab", "c")},
        {"qualified against the bare join", qlookup("a", "b"), lookupNul("ab")},
        {"empty against NUL-only", lookupNul(""), lookup(std::string("\0", 1))},
        {"equal heads and tails", lookupNul("aaaaaaaaaa1z"), lookupNul("aaaaaaaaaa2z")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Dict d = newDict();
        const xmlChar *p = c.first(d.get());
        const xmlChar *q = c.second(d.get());
        ASSERT_NE(p, nullptr);
        ASSERT_NE(q, nullptr);
        EXPECT_NE(p, q);
        // Asking again after both are stored shows that the second insertion neither moved nor hid
        // the first. The size of 2 rules out extra copies.
        EXPECT_EQ(c.first(d.get()), p);
        EXPECT_EQ(c.second(d.get()), q);
        EXPECT_EQ(xmlDictSize(d.get()), 2);
    }
}

// Lookups answer a missing argument with NULL, while ownership, size and reference calls answer
// -1, which keeps the error apart from a valid 0. A null prefix alone is no error, so the last
// qualified case fails because of its null name.
TEST(Dict, MissingArgumentsGiveTheFailureValue) {
    Dict d = newDict();
    xmlDict *dict = d.get();
    const xmlChar *a = X("a");
    EXPECT_EQ(xmlDictLookup(nullptr, a, -1), nullptr);
    EXPECT_EQ(xmlDictLookup(dict, nullptr, -1), nullptr);
    EXPECT_EQ(xmlDictLookup(dict, nullptr, 0), nullptr);
    EXPECT_EQ(xmlDictQLookup(nullptr, a, a), nullptr);
    EXPECT_EQ(xmlDictQLookup(dict, a, nullptr), nullptr);
    EXPECT_EQ(xmlDictQLookup(dict, nullptr, nullptr), nullptr);
    EXPECT_EQ(xmlDictExists(nullptr, a, -1), nullptr);
    EXPECT_EQ(xmlDictExists(dict, nullptr, -1), nullptr);
    EXPECT_EQ(xmlDictOwns(nullptr, a), -1);
    EXPECT_EQ(xmlDictOwns(dict, nullptr), -1);
    EXPECT_EQ(xmlDictSize(nullptr), -1);
    EXPECT_EQ(xmlDictReference(nullptr), -1);
    // Freeing NULL has to do nothing; freeRun and the threaded test rely on that when a creation
    // has failed. The size of 0 after it shows that the refused calls stored nothing.
    xmlDictFree(nullptr);
    EXPECT_EQ(xmlDictSize(dict), 0);
}

TEST(Dict, ExistsFindsButNeverAdds) {
    Dict parent = newDict();
    Dict child(xmlDictCreateSub(parent.get()));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(xmlDictExists(child.get(), X("name"), -1), nullptr);
    EXPECT_EQ(xmlDictSize(child.get()), 0);

    const xmlChar *up = xmlDictLookup(parent.get(), X("up"), -1);
    // Stores only the first three bytes, "own". The checks below then find it by either spelling
    // of those bytes, but not by the whole word "ownership".
    const xmlChar *own = xmlDictLookup(child.get(), X("ownership"), 3);
    EXPECT_EQ(xmlDictExists(child.get(), X("up"), -1), up);
    EXPECT_EQ(xmlDictExists(child.get(), X("own"), -1), own);
    EXPECT_EQ(xmlDictExists(child.get(), X("ownership"), 3), own);
    EXPECT_EQ(xmlDictExists(child.get(), X("ownership"), -1), nullptr);
    EXPECT_EQ(xmlDictExists(parent.get(), X("own"), -1), nullptr);
    // The child's size of 2 is its own "own" plus the parent's "up". None of the failed searches
    // above added to either count.
    EXPECT_EQ(xmlDictSize(child.get()), 2);
    EXPECT_EQ(xmlDictSize(parent.get()), 1);
}

// Ownership is a question of address and not of text: a pointer anywhere in a pool of the
// dictionary or its ancestors counts, even past the last string, while equal text stored elsewhere
// does not.
TEST(Dict, OwnsCoversThePoolBytesOfTheWholeParentChain) {
    Dict root = newDict();
    Dict mid(xmlDictCreateSub(root.get()));
    Dict leaf(xmlDictCreateSub(mid.get()));
    Dict other = newDict();
    ASSERT_TRUE(mid && leaf);

    const xmlChar *r = xmlDictLookup(root.get(), X("hello"), -1);
    const xmlChar *m = xmlDictLookup(mid.get(), X("middle"), -1);
    const xmlChar *l = xmlDictLookup(leaf.get(), X("leaf"), -1);
    // One MiB of text. The case below that uses it asks about a byte 512 KiB into the string, so
    // the range check has to cover the whole of a large pool and not just its start.
    std::string big(1 << 20, 'b');
    const xmlChar *b = xmlDictLookup(leaf.get(), X(big), L(big));
    const xmlChar *o = xmlDictLookup(other.get(), X("hello"), -1);
    xmlChar stack[8] = "hello";
    ASSERT_TRUE(holds(b, big));

    // "hello" takes five bytes and its NUL, so r + 5 is the terminator and r + 6 the first byte
    // behind the string. Ownership runs upward only: the leaf owns what its ancestors hold, but
    // mid does not own the leaf's text.
    struct Case {
        const char *what;
        xmlDict *dict;
        const xmlChar *str;
        int owned;
    } cases[] = {
        {"own string", root.get(), r, 1},
        {"interior byte", root.get(), r + 2, 1},
        {"terminating NUL", root.get(), r + 5, 1},
        {"first unused byte of the pool", root.get(), r + 6, 1},
        {"parent's string", leaf.get(), m, 1},
        {"grandparent's string", leaf.get(), r, 1},
        {"child's string", mid.get(), l, 0},
        {"string in a pool of its own", leaf.get(), b + (1 << 19), 1},
        {"equal text of another dictionary", root.get(), o, 0},
        {"stack buffer with equal text", root.get(), stack, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(xmlDictOwns(c.dict, c.str), c.owned);
    }
    // Sizes count one parent level.
    EXPECT_EQ(xmlDictSize(leaf.get()), 2 + 1);
    // Here "middle" and the root's "hello" make 2. The leaf's 3 above are its two own texts and
    // "middle", with the root's "hello" left out.
    EXPECT_EQ(xmlDictSize(mid.get()), 1 + 1);
}

TEST(Dict, ChildFindsParentStringsAndKeepsItsOwnAnswers) {
    Dict parent = newDict();
    const xmlChar *shared = xmlDictLookup(parent.get(), X("shared"), -1);
    Dict child(xmlDictCreateSub(parent.get()));
    ASSERT_NE(child, nullptr);

    EXPECT_EQ(xmlDictLookup(child.get(), X("shared"), -1), shared);
    // The parent holds "shared" but not "sha:red", so the first call has to store the joined text
    // in the child and the second has to find it there.
    EXPECT_EQ(xmlDictQLookup(child.get(), X("sha"), X("red")),
              xmlDictQLookup(child.get(), X("sha"), X("red")));
    EXPECT_EQ(xmlDictSize(child.get()), 2);  // "sha:red" is the child's

    const xmlChar *mine = xmlDictLookup(child.get(), X("mine"), -1);
    EXPECT_TRUE(holds(mine, "mine"));
    EXPECT_EQ(xmlDictExists(parent.get(), X("mine"), -1), nullptr);
    EXPECT_EQ(xmlDictSize(parent.get()), 1);

    // The parent learning the text later does not change the child's answer.
    const xmlChar *parents = xmlDictLookup(parent.get(), X("mine"), -1);
    // The same text now sits in both dictionaries at two addresses. The checks that follow need
    // the child to search its own table before its parent's; the other order would change an
    // answer it has already given out.
    EXPECT_NE(parents, mine);
    EXPECT_EQ(xmlDictLookup(child.get(), X("mine"), -1), mine);
    EXPECT_EQ(xmlDictExists(child.get(), X("mine"), -1), mine);
}

TEST(Dict, ParentLivesWhileAChildHoldsIt) {
    // Raw pointers are used because the test controls the order of the frees: the parent's creator
    // lets go first, while the child still needs the parent's strings.
    xmlDict *parent = xmlDictCreate();
    const xmlChar *kept = xmlDictLookup(parent, X("kept"), -1);
    xmlDict *child = xmlDictCreateSub(parent);
    ASSERT_NE(child, nullptr);
    xmlDictFree(parent);  // the child's reference keeps it
    EXPECT_EQ(xmlDictLookup(child, X("kept"), -1), kept);
    EXPECT_TRUE(holds(kept, "kept"));
    EXPECT_EQ(xmlDictOwns(child, kept), 1);
    xmlDictFree(child);  // releases both; the leak check sees the rest
}

TEST(Dict, EveryReferenceNeedsItsFree) {
    xmlDict *d = xmlDictCreate();
    const xmlChar *p = xmlDictLookup(d, X("p"), -1);
    // With the reference from creation this makes four. Three frees have to leave the dictionary
    // usable, which the loop below checks after each one, and the fourth releases it.
    for (int i = 0; i < 3; i++) ASSERT_EQ(xmlDictReference(d), 0);
    for (int i = 0; i < 3; i++) {
        xmlDictFree(d);
        EXPECT_EQ(xmlDictLookup(d, X("p"), -1), p);
    }
    xmlDictFree(d);
}

TEST(Dict, LongParentChainsAreReleasedWithoutDeepCalls) {
    // Each child holds the only reference on its parent, so freeing the last
    // one releases the whole chain; doing that by recursion would need a
    // stack frame per dictionary.
    const int depth = 300000;
    xmlDict *top = xmlDictCreate();
    const xmlChar *rootText = xmlDictLookup(top, X("root"), -1);
    for (int i = 0; i < depth; i++) {
        xmlDict *child = xmlDictCreateSub(top);
        ASSERT_NE(child, nullptr);
        // Drops the creator's reference once the child has taken its own, leaving the child as the
        // sole holder. Freeing before the child exists would destroy the parent it is about to be
        // linked to.
        xmlDictFree(top);
        top = child;
    }
    // The text lives in the very first dictionary, so this search has to climb through all 300000
    // parent links, and it too has to manage without deep recursion.
    EXPECT_EQ(xmlDictOwns(top, rootText), 1);
    xmlDictFree(top);
}

// ---------------------------------------------------------------------------
// Growth and pools

// Names of assorted lengths, with a long one now and then.
std::string nthName(size_t i) {
    // The index is part of every name, so different indexes never give the same text, which the
    // size checks of the callers rely on. For example, 1 gives "ns1:n1", 2 gives "n2xx" and 5
    // gives "n5_e".
    std::string s = "n" + std::to_string(i);
    switch (i % 7) {
        case 0: return s;
        case 1: return "ns" + std::to_string(i % 13) + ":" + s;
        case 2: return s + std::string(i % 23, 'x');
        case 3: return std::string(20 + i % 40, 'a') + s;
        // The long form needs an index that is a multiple of 997 and leaves 4, 5 or 6 when divided
        // by 7. The first after 0 that qualifies is 1994, which gives 2294 letters L before
        // "n1994".
        default: return i % 997 == 0 ? std::string(300 + i % 5000, 'L') + s : s + "_e";
    }
}

TEST(Dict, PointersStayValidAcrossGrowth) {
    Dict d = newDict();
    std::vector<const xmlChar *> ptrs;
    const size_t n = 100000;
    for (size_t i = 0; i < n; i++) {
        std::string s = nthName(i);
        ptrs.push_back(xmlDictLookup(d.get(), X(s), L(s)));
        ASSERT_TRUE(holds(ptrs.back(), s)) << i;
        // True for i = 0, 1, 3, 7 and so on up to 65535, where i has only ones in its low bits.
        // Because the rechecks double in size, they add up to about 131000 lookups in total
        // instead of growing with the square of n.
        if ((i & (i + 1)) == 0) {  // after 2^k - 1 insertions, recheck all
            for (size_t j = 0; j <= i; j++) {
                std::string t = nthName(j);
                ASSERT_EQ(xmlDictLookup(d.get(), X(t), L(t)), ptrs[j]) << j << " after " << i;
            }
        }
    }
    for (size_t j = 0; j < n; j++) {
        std::string t = nthName(j);
        ASSERT_TRUE(holds(ptrs[j], t));
        ASSERT_EQ(xmlDictExists(d.get(), X(t), L(t)), ptrs[j]);
        ASSERT_EQ(xmlDictOwns(d.get(), ptrs[j]), 1);
    }
    // Holds only if all names differ and none of the repeated lookups above stored a second copy.
    EXPECT_EQ(xmlDictSize(d.get()), int(n));
}

TEST(Dict, LargeStringsGetPoolsOfTheirOwnWithoutWastingTheCurrentOne) {
    Dict d = newDict();
    std::vector<std::pair<std::string, const xmlChar *>> stored;
    // Short lengths follow long ones on purpose, so that small strings are stored again right
    // after a string of 70000 or 4 MiB has been. The values around 1000 step through neighbouring
    // sizes.
    for (size_t len : {1u, 251u, 999u, 1000u, 1001u, 4096u, 70000u, 3u, 1u << 22, 5u}) {
        for (int k = 0; k < 3; k++) {
            std::string s(len, char('a' + k));
            // The digits make the stored text a little longer than len: 1000 becomes 1004 bytes.
            // The letter set by k keeps the three texts of one length distinct.
            s += std::to_string(len);
            stored.emplace_back(s, xmlDictLookup(d.get(), X(s), L(s)));
        }
    }
    for (auto &[s, p] : stored) {
        ASSERT_TRUE(holds(p, s));
        EXPECT_EQ(xmlDictLookup(d.get(), X(s), L(s)), p);
        // Tests the address of the terminating NUL, the last byte the string needs, so the pool's
        // range has to include the end of each string.
        EXPECT_EQ(xmlDictOwns(d.get(), p + s.size()), 1);
    }
}

// ---------------------------------------------------------------------------
// Model-based run: random operations on a parent and a child against a map
// of strings, compared after every step.

class Vocabulary {
public:
    explicit Vocabulary(uint64_t seed) : rng_(seed) {}

    // Returns a text for a plain lookup: about 30 in 100 repeat an earlier one, 15 come from the
    // common list, 51 are random text of different lengths and 4 contain a NUL. The repeats make
    // sure that hits are tested as often as insertions.
    std::string name() {
        static const char *const common[] = {"a", "p", "id", "div", "xs:element", "title", "xml:lang",
                                             "href", "item", "w:rsidR", "", "\xe6\x97\xa5\xe6\x9c\xac"};
        unsigned kind = rng_() % 100;
        // With nothing seen yet, a low kind falls through to the common list, which also keeps the
        // modulo from dividing by zero. Results are recorded with their duplicates, so frequent
        // texts become more frequent still.
        if (kind < 30 && !seen_.empty()) return seen_[rng_() % seen_.size()];
        std::string s;
        if (kind < 45) {
            s = common[rng_() % std::size(common)];
        } else if (kind < 85) {
            s = randomText(1 + rng_() % 24);
        } else if (kind < 93) {
            s = randomText(17 + rng_() % 60);
        } else if (kind < 96) {
            s = randomText(200 + rng_() % 3000);
        } else {
            s = randomText(1 + rng_() % 10);
            // The text has at least one byte here, so the modulo is valid. The NUL can land at the
            // start, in the middle or at the end.
            s[rng_() % s.size()] = '\0';
        }
        seen_.push_back(s);
        return s;
    }

    // Parts without NUL or colon, so that the join is unambiguous text.
    std::string part() {
        // Reusing a third of the parts makes the same prefix or local name turn up in different
        // pairs. An empty part is possible too, since the random length can be 0.
        if (rng_() % 3 == 0 && !parts_.empty()) return parts_[rng_() % parts_.size()];
        std::string s = randomText(rng_() % 20);
        for (char &c : s)
            if (c == '\0' || c == ':') c = 'q';
        parts_.push_back(s);
        return s;
    }

    // Hands out the same generator that draws the texts, so one seed fixes the whole run,
    // operations and names alike, and a failing step can be repeated.
    std::mt19937_64 &rng() { return rng_; }

private:
    std::string randomText(size_t n) {
        // A small alphabet makes shared heads and tails common.
        static const char alphabet[] = "abcxyz_-.:0189";
        std::string s(n, 'a');
        // The size of the array counts its closing NUL, so one is subtracted to draw from the
        // visible characters only.
        for (char &c : s) c = alphabet[rng_() % (sizeof alphabet - 1)];
        return s;
    }

    std::mt19937_64 rng_;
    std::vector<std::string> seen_;
    std::vector<std::string> parts_;
};

// Mirrors what each dictionary stores itself. A text can be in both maps with different pointers,
// when the child learned it before the parent did, while the set holds every pointer handed out by
// either.
struct DictModel {
    std::unordered_map<std::string, const xmlChar *> parent, child;
    std::set<const xmlChar *> pointers;

    // What a lookup in the child (or the parent) must answer for `s`, or
    // NULL when the text is new there.
    const xmlChar *expected(bool inChild, const std::string &s) const {
        // The child's own map goes first, matching the lookup order that keeps its answers stable
        // when the parent learns the same text later.
        if (inChild) {
            if (auto it = child.find(s); it != child.end()) return it->second;
        }
        if (auto it = parent.find(s); it != parent.end()) return it->second;
        return nullptr;
    }
};

::testing::AssertionResult checkAll(const DictModel &m, xmlDict *parent, xmlDict *child) {
    if (xmlDictSize(parent) != int(m.parent.size()))
        return ::testing::AssertionFailure() << "parent size " << xmlDictSize(parent);
    // A text stored in both dictionaries counts twice here, just as the child's size adds up the
    // two tables without comparing them.
    if (xmlDictSize(child) != int(m.parent.size() + m.child.size()))
        return ::testing::AssertionFailure() << "child size " << xmlDictSize(child);
    for (const auto &[s, p] : m.parent) {
        // The child may answer with a pointer of its own for a text the parent also holds, so its
        // result is compared with the model's and not simply with p.
        if (xmlDictExists(parent, X(s), L(s)) != p ||
            xmlDictExists(child, X(s), L(s)) != m.expected(true, s))
            return ::testing::AssertionFailure() << "parent text not found: '" << s << "'";
        if (!holds(p, s) || xmlDictOwns(parent, p) != 1 || xmlDictOwns(child, p) != 1)
            return ::testing::AssertionFailure() << "parent text damaged: '" << s << "'";
    }
    for (const auto &[s, p] : m.child) {
        if (xmlDictExists(child, X(s), L(s)) != p)
            return ::testing::AssertionFailure() << "child text not found: '" << s << "'";
        // A text stored by the child has to lie outside the parent's pools, hence the 0. An
        // insertion made through the wrong dictionary would show up here.
        if (!holds(p, s) || xmlDictOwns(child, p) != 1 || xmlDictOwns(parent, p) != 0)
            return ::testing::AssertionFailure() << "child text damaged: '" << s << "'";
        auto up = m.parent.find(s);
        if (xmlDictExists(parent, X(s), L(s)) != (up == m.parent.end() ? nullptr : up->second))
            return ::testing::AssertionFailure() << "parent answers wrongly for '" << s << "'";
    }
    return ::testing::AssertionSuccess();
}

TEST(Dict, RandomOperationsMatchAModel) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        Vocabulary words(seed);
        auto &rng = words.rng();
        Dict parent = newDict();
        Dict child(xmlDictCreateSub(parent.get()));
        ASSERT_NE(child, nullptr);
        DictModel m;

        const int steps = 25000;
        for (int step = 0; step < steps; step++) {
            // Two steps in three go to the child, where both the search of its own table and the
            // fallback to the parent are at work.
            bool inChild = rng() % 3 != 0;
            xmlDict *d = inChild ? child.get() : parent.get();
            unsigned op = rng() % 10;
            std::string s;
            const xmlChar *got;
            if (op < 6) {
                s = words.name();
                // Length -1 is tried only on texts without a NUL. With one inside, the dictionary
                // would intern the shorter text before it and the model would expect the wrong
                // string.
                bool nul = s.find('\0') == std::string::npos && rng() % 2 == 0;
                got = xmlDictLookup(d, X(s), nul ? -1 : L(s));
            } else if (op < 8) {
                std::string prefix = words.part(), local = words.part();
                bool noPrefix = rng() % 8 == 0;
                s = noPrefix ? local : prefix + ":" + local;
                got = xmlDictQLookup(d, noPrefix ? nullptr : X(prefix.c_str()), X(local.c_str()));
            } else {
                s = words.name();
                got = xmlDictExists(d, X(s), L(s));
                // A pure query leaves the model untouched, so the step ends here; a text it added
                // by mistake would show in the sizes compared by a later checkAll.
                ASSERT_EQ(got, m.expected(inChild, s)) << "exists '" << s << "' at " << step;
                continue;
            }
            // Asked before the model learns the new text, so NULL still means that this very call
            // had to store it.
            const xmlChar *want = m.expected(inChild, s);
            if (want != nullptr) {
                ASSERT_EQ(got, want) << "'" << s << "' at step " << step;
            } else {
                ASSERT_TRUE(holds(got, s)) << "at step " << step;
                // The insertion fails if the pointer is already in the set, which catches two
                // different texts sharing one address even when the bytes there look right at the
                // moment.
                ASSERT_TRUE(m.pointers.insert(got).second)
                    << "new text '" << s << "' got a pointer already handed out";
                (inChild ? m.child : m.parent)[s] = got;
            }
            // checkAll goes through every stored text, so it runs after each step only while the
            // tables are small, then on every thousandth step and the last.
            if (step < 2500 || step % 1000 == 0 || step == steps - 1) {
                ASSERT_TRUE(checkAll(m, parent.get(), child.get())) << "after step " << step;
            }
        }
        // Guards the test itself: a run that hardly stored anything would pass the comparisons
        // without proving much.
        EXPECT_GT(m.parent.size() + m.child.size(), 10000u);
    }
}

// ---------------------------------------------------------------------------
// Allocation failures

TEST(DictAllocFailure, CreationFailsCleanly) {
    // The first callable creates, the second accepts nothing but NULL from a run with a failed
    // allocation, and the third frees what a run returned.
    long attempts = SweepAllocationFailures(
        [] { return xmlDictCreate(); }, [](xmlDict *d) { return d == nullptr; },
        [](xmlDict *d) { xmlDictFree(d); });
    EXPECT_GE(attempts, 1);

    // A failed child creation gives the parent's reference back: the single
    // free at the end must release the parent, or the leak check objects.
    xmlDict *parent = xmlDictCreate();
    const xmlChar *p = xmlDictLookup(parent, X("p"), -1);
    attempts = SweepAllocationFailures(
        [parent] { return xmlDictCreateSub(parent); },
        [](xmlDict *d) { return d == nullptr; }, [](xmlDict *d) { xmlDictFree(d); });
    EXPECT_GE(attempts, 1);
    EXPECT_EQ(xmlDictLookup(parent, X("p"), -1), p);
    xmlDictFree(parent);
}

// A run of lookups into a new parent and child, crossing several growths and
// pools, with plain and qualified names and a few long ones.
struct LookupRun {
    xmlDict *parent = nullptr;
    xmlDict *child = nullptr;
    std::vector<const xmlChar *> results;
    // Texts looked up again right after being stored while allocations were
    // failing (FromThenOn): a mismatch would mean a lookup needed memory.
    int unstableHits = 0;
};

// Every eleventh text, starting at 5, gets a prefix and is looked up in its qualified form: 5
// gives "p1:n5_e". consistent() rebuilds the texts from their index alone, so this has to stay a
// pure function of i.
std::string runText(size_t i) {
    std::string s = nthName(i);
    return i % 11 == 5 ? "p" + std::to_string(i % 4) + ":" + s : s;
}

const size_t kRunLength = 700;

LookupRun doLookups() {
    LookupRun r;
    r.parent = xmlDictCreate();
    if (r.parent == nullptr) return r;
    r.child = xmlDictCreateSub(r.parent);
    for (size_t i = 0; i < kRunLength; i++) {
        std::string s = runText(i);
        // A fifth of the texts go to the parent, or all of them if the child could not be created.
        // consistent() repeats this choice, and the two have to agree or it would search the wrong
        // dictionary.
        xmlDict *d = (i % 5 == 0 || r.child == nullptr) ? r.parent : r.child;
        const xmlChar *got;
        if (i % 11 == 5) {
            // Splits at the first colon, because the name may contain another. Index 71 gives
            // "p3:ns6:n71", which is looked up as "p3" and "ns6:n71" and has to join to the same
            // text.
            size_t colon = s.find(':');
            std::string prefix = s.substr(0, colon), local = s.substr(colon + 1);
            got = xmlDictQLookup(d, X(prefix.c_str()), X(local.c_str()));
        } else {
            got = xmlDictLookup(d, X(s), L(s));
        }
        r.results.push_back(got);
        // Always uses the plain form, so a text just stored through the qualified call has to be
        // found by its joined spelling as well.
        if (got != nullptr && xmlDictLookup(d, X(s), L(s)) != got) r.unstableHits++;
    }
    return r;
}

void freeRun(LookupRun &r) {
    xmlDictFree(r.child);
    xmlDictFree(r.parent);
}

// After the run (allocations work again): every text that got a pointer
// still gets it; texts refused get a new one; one text never has two.
::testing::AssertionResult consistent(const LookupRun &r, bool once) {
    if (r.parent == nullptr) return ::testing::AssertionSuccess();
    int refused = 0;
    std::set<const xmlChar *> seen;
    for (size_t i = 0; i < r.results.size(); i++) {
        std::string s = runText(i);
        xmlDict *d = (i % 5 == 0 || r.child == nullptr) ? r.parent : r.child;
        // Does two jobs: a text stored during the run has to be found at its old pointer, and one
        // that was refused is stored now. Either way a pointer with the right bytes has to come
        // back.
        const xmlChar *again = xmlDictLookup(d, X(s), L(s));
        if (!holds(again, s)) return ::testing::AssertionFailure() << "text " << i << " lost";
        if (r.results[i] == nullptr)
            refused++;
        else if (again != r.results[i])
            return ::testing::AssertionFailure() << "text " << i << " got a second pointer";
        seen.insert(again);
    }
    // The texts all differ, so the set has to be as large as the run; a smaller one means that two
    // texts ended at one address.
    if (seen.size() != r.results.size())
        return ::testing::AssertionFailure() << "distinct texts share pointers";
    // A single failed allocation may cost at most one lookup, and the next one has to work again.
    // With memory failing from some point on there is no such bound, so that sweep passes false.
    if (once && refused > 1)
        return ::testing::AssertionFailure() << refused << " lookups refused for one failure";
    if (r.unstableHits != 0)
        return ::testing::AssertionFailure() << r.unstableHits << " stored texts not found again";
    return ::testing::AssertionSuccess();
}

TEST(DictAllocFailure, LookupsNeverGiveOneTextTwoPointers) {
    int refusedRuns = 0, absorbedRuns = 0;
    long attempts = SweepAllocationFailures(
        doLookups,
        [&](const LookupRun &r, const SweepStep &step) {
            // Losing the parent itself is accepted only when the very first allocation failed;
            // later failures have to leave a dictionary to check.
            if (r.parent == nullptr) return step.n == 1;
            // Sorts the runs into those that returned a NULL somewhere and those that got through
            // the failure unharmed. The counts after the sweep need both kinds to have occurred.
            bool anyNull = std::count(r.results.begin(), r.results.end(), nullptr) > 0 ||
                           r.child == nullptr;
            (anyNull ? refusedRuns : absorbedRuns)++;
            auto ok = consistent(r, true);
            if (!ok) ADD_FAILURE() << "allocation " << step.n << ": " << ok.message();
            return bool(ok);
        },
        freeRun);
    EXPECT_GT(attempts, 10);
    // Failed pool allocations refuse the lookup; failed growths do not.
    EXPECT_GT(refusedRuns, 0);
    EXPECT_GT(absorbedRuns, 0);
}

TEST(DictAllocFailure, StoredTextsStayFoundWhileMemoryIsGone) {
    SweepOptions options;
    options.mode = FailMode::FromThenOn;
    long attempts = SweepAllocationFailures(
        doLookups,
        [](const LookupRun &r, const SweepStep &step) {
            auto ok = consistent(r, false);
            if (!ok) ADD_FAILURE() << "allocations from " << step.n << " on: " << ok.message();
            return bool(ok);
        },
        freeRun, options);
    EXPECT_GT(attempts, 10);
}

TEST(DictAllocFailure, FailingGrowthFillsTheTableThenRefuses) {
    // Every insertion below runs with its first allocation failing, so the
    // table can never grow: insertions still succeed while it has room, then
    // are refused, and every stored text keeps its pointer throughout.
    Dict d = newDict();
    std::vector<std::pair<std::string, const xmlChar *>> stored;
    // The first insertion allocates the table; let it.
    stored.emplace_back("first", xmlDictLookup(d.get(), X("first"), -1));
    int absorbed = 0;
    bool refusedOnGrowth = false;
    // The bound ends the loop even if the table never refuses, and the check after the loop then
    // reports it.
    for (int i = 0; i < 1000 && !refusedOnGrowth; i++) {
        std::string s = "g" + std::to_string(i);
        const xmlChar *got;
        long injected;
        {
            // The text is built beforehand, so the failure meets the dictionary's allocation and
            // not one of the test's own. The inner block keeps the object's life to this one
            // lookup, and the count is read while it still exists.
            FailAllocation fail(1);
            got = xmlDictLookup(d.get(), X(s), L(s));
            injected = fail.injected();
        }
        if (got == nullptr) {
            // The table is at its limit: refused, and nothing half-stored.
            EXPECT_EQ(injected, 1);
            EXPECT_EQ(xmlDictExists(d.get(), X(s), L(s)), nullptr);
            EXPECT_EQ(xmlDictSize(d.get()), int(stored.size()));
            refusedOnGrowth = true;
        } else {
            // An allocation failed and the text was stored all the same: the table put off its
            // growth and used the room it had left.
            if (injected == 1) absorbed++;
            EXPECT_TRUE(holds(got, s));
            stored.emplace_back(s, got);
        }
        for (auto &[t, p] : stored) ASSERT_EQ(xmlDictExists(d.get(), X(t), L(t)), p) << t;
    }
    EXPECT_TRUE(refusedOnGrowth);
    EXPECT_GT(absorbed, 0);
    // With memory back, the refused text goes in and the table grows.
    for (int i = 0; i < 5000; i++) {
        std::string s = "h" + std::to_string(i);
        ASSERT_TRUE(holds(xmlDictLookup(d.get(), X(s), L(s)), s));
    }
    // The growths caused by the 5000 new texts have to keep every pointer handed out while memory
    // was short.
    for (auto &[t, p] : stored) ASSERT_EQ(xmlDictLookup(d.get(), X(t), L(t)), p) << t;
}

// ---------------------------------------------------------------------------
// Lengths past INT_MAX

// A string of `length` 'a' bytes and a NUL, mapped from one small file many
// times over, so that it costs almost no memory.
class HugeString {
public:
    explicit HugeString(size_t length) {
        const size_t chunk = size_t(1) << 20;
        // One chunk more than the whole chunks in length, so there is room for the NUL even when
        // length is an exact multiple. For INT_MAX + 4096 this gives 2049 chunks, with the NUL at
        // offset 4095 of the last.
        chunks_ = length / chunk + 1;
        int fd = memfd_create("dict-test", 0);
        if (fd < 0 || ftruncate(fd, off_t(chunk)) != 0) return;
        std::string as(chunk, 'a');
        if (pwrite(fd, as.data(), chunk, 0) != ssize_t(chunk)) return;
        size_ = chunks_ * chunk;
        // Reserves one unbroken address range first, and the loop then replaces it chunk by chunk.
        // MAP_FIXED silently overwrites whatever is mapped at its address, so it may be used only
        // inside a range this object already holds.
        void *base = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) return;
        base_ = static_cast<char *>(base);
        for (size_t i = 0; i < chunks_; i++) {
            // All chunks show the same file. MAP_PRIVATE gives a page its own copy when it is
            // written, so a NUL placed in one chunk does not appear in the others.
            if (mmap(base_ + i * chunk, chunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                     0) == MAP_FAILED) {
                munmap(base_, size_);
                base_ = nullptr;
                break;
            }
        }
        // The mappings keep the file's memory alive by themselves, so the descriptor is no longer
        // needed.
        close(fd);
        if (base_ != nullptr) base_[length] = '\0';  // copies one page
    }
    ~HugeString() {
        if (base_ != nullptr) munmap(base_, size_);
    }
    // NULL when the mapping could not be set up, which callers have to test before use. The memory
    // is writable, and a test can place further NULs in it.
    char *data() const { return base_; }

private:
    char *base_ = nullptr;
    size_t size_ = 0;
    size_t chunks_ = 0;
};

TEST(Dict, LengthsPastIntMaxFailCleanly) {
    const size_t length = size_t(INT_MAX) + 4096;
    HugeString huge(length);
    if (huge.data() == nullptr) GTEST_SKIP() << "cannot map a string past INT_MAX";
    const xmlChar *s = X(huge.data());
    Dict d = newDict();
    EXPECT_EQ(xmlDictLookup(d.get(), s, -1), nullptr);
    EXPECT_EQ(xmlDictExists(d.get(), s, -1), nullptr);
    // With no prefix the name alone exceeds the limit. The next two calls put the long text first
    // on the prefix side and then on the name side, so each length is checked by itself.
    EXPECT_EQ(xmlDictQLookup(d.get(), nullptr, s), nullptr);
    EXPECT_EQ(xmlDictQLookup(d.get(), s, X("x")), nullptr);
    EXPECT_EQ(xmlDictQLookup(d.get(), X("x"), s), nullptr);
    EXPECT_EQ(xmlDictSize(d.get()), 0);

    // Two parts under INT_MAX each whose join is not.
    const size_t split = size_t(INT_MAX) / 2 + 100;
    // Cuts the text into 1073741923 and 1073745819 bytes, both of which fit an int. With the
    // colon, which takes the place of this NUL, the join is 2147487743 bytes and passes INT_MAX by
    // 4096.
    huge.data()[split] = '\0';
    EXPECT_EQ(xmlDictQLookup(d.get(), s, s + split + 1), nullptr);
    EXPECT_EQ(xmlDictSize(d.get()), 0);

    // The same memory in pieces that fit works.
    const xmlChar *tail = s + length - 9;
    EXPECT_TRUE(holds(xmlDictQLookup(d.get(), X("p"), tail), "p:aaaaaaaaa"));
    EXPECT_TRUE(holds(xmlDictLookup(d.get(), s, 12), "aaaaaaaaaaaa"));
}

// ---------------------------------------------------------------------------
// The shared lock

TEST(DictLock, CleanupFreesTheLockAndLaterUseMakesANewOne) {
    Dict before = newDict();
    xmlDictCleanup();
    xmlDictCleanup();  // twice is harmless
    EXPECT_EQ(xmlDictReference(before.get()), 0);  // makes a new lock
    // Pairs with the extra reference taken above; the one from creation is still held by the
    // unique_ptr and released at the end of the test, after another cleanup and a new dictionary.
    xmlDictFree(before.get());
    xmlDictCleanup();
    Dict after = newDict();
    Dict child(xmlDictCreateSub(after.get()));
    ASSERT_NE(child, nullptr);
    EXPECT_NE(xmlDictLookup(child.get(), X("x"), -1), nullptr);
}

TEST(DictLock, ConcurrentReferenceCountingBalances) {
    xmlDictCleanup();  // the threads race to create the lock
    xmlDict *shared = xmlDictCreate();
    const xmlChar *p = xmlDictLookup(shared, X("shared"), -1);
    // Repeated after the creation and the lookup, so the threads start without a lock even if one
    // of those calls made one.
    xmlDictCleanup();
    const int threads = 8, rounds = 5000;
    std::latch start(threads);
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&] {
            // Holds each thread until all eight have arrived, so that their first calls, the ones
            // that may have to create the lock, fall as close together as possible.
            start.arrive_and_wait();
            for (int i = 0; i < rounds; i++) {
                // Every reference is returned in the same round, and the main thread keeps its own
                // until all have joined, so the count never reaches zero while a thread is using
                // the dictionary.
                if (xmlDictReference(shared) != 0) failures++;
                if (i % 50 == 0) {
                    xmlDict *child = xmlDictCreateSub(shared);
                    // Creating a child takes a reference on the shared parent and freeing it gives
                    // that back, so this path is counted as well. The threads only search the
                    // shared dictionary and never add to it.
                    if (child == nullptr || xmlDictExists(child, X("shared"), -1) != p) failures++;
                    xmlDictFree(child);
                }
                xmlDictFree(shared);
            }
        });
    }
    for (auto &th : pool) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(xmlDictLookup(shared, X("shared"), -1), p);
    xmlDictFree(shared);  // the last reference: the leak check sees it go
}

// ---------------------------------------------------------------------------
// Scale

void insertAll(const std::vector<std::string> &names) {
    // Expects names without duplicates, since the size is compared with the length of the list.
    // The insertions are not checked one by one; the size and the searches that follow show
    // whether a text is missing.
    Dict d = newDict();
    for (const std::string &s : names) xmlDictLookup(d.get(), X(s), L(s));
    EXPECT_EQ(xmlDictSize(d.get()), int(names.size()));
    for (const std::string &s : names) ASSERT_NE(xmlDictExists(d.get(), X(s), L(s)), nullptr);
}

// Speed is measured by the benchmark (bench_dict, with a fitted complexity);
// here the names only have to go in and be found. A quadratic table would run
// into the test timeout.
TEST(DictScale, ManyAndCraftedNamesAreAllStored) {
    // Crafted: equal first ten bytes and last byte, which is all a weak key
    // would look at. Plain: a counter after a stem.
    std::vector<std::string> crafted, plain;
    for (size_t i = 0; i < 200000; i++) {
        crafted.push_back("aaaaaaaaaa" + std::to_string(i * 7) + "z");
        plain.push_back("item" + std::to_string(i));
    }
    insertAll(crafted);
    insertAll(plain);
}

// ---------------------------------------------------------------------------
// White-box: the intern table and its hashes

using orvex::dict::FastHash;
using orvex::dict::HashIdentity;
using orvex::dict::HashKey;
using orvex::dict::InternTable;
using orvex::dict::PlainText;
using orvex::dict::SipHash13;

// A fast hash an attacker has fully defeated: everything collides.
struct AlwaysCollide {
    // Any constant would do, but the two functions have to return the same one: a qualified name
    // and its joined text must hash alike to be found as one entry.
    static uint32_t of(const HashKey &, const uint8_t *, size_t) { return 42; }
    static uint32_t ofQualified(const HashKey &, const uint8_t *, size_t, const uint8_t *, size_t) {
        return 42;
    }
};

template <class Fast>
struct Table {
    InternTable<Fast> t;
    // The fixed key makes every run hash alike. Passing true starts the table on the strong hash
    // from the beginning.
    explicit Table(bool strong = false) { t.init(HashIdentity{{0x0123456789abcdefULL, 0xfedcba9876543210ULL}, strong}); }
    ~Table() { t.destroy(); }
    // Walks through the steps of a lookup by hand: hash, probe, and add only if the probe found
    // nothing. add() receives the probe's result, so the table must not change between the two
    // calls.
    const xmlChar *intern(const std::string &s) {
        PlainText text{X(s), s.size()};
        uint32_t h = t.hash(text);
        auto where = t.probe(text, h);
        return where.found() ? where.slot->name : t.add(text, h, where);
    }
    // Returns how many steps a search for s takes, without adding anything. The tests use it as a
    // measure of how badly names collide.
    size_t walk(const std::string &s) const {
        PlainText text{X(s), s.size()};
        return t.probe(text, t.hash(text)).steps;
    }
};

TEST(DictTable, CollidingNamesMoveTheTableToTheStrongHash) {
    Table<AlwaysCollide> table;
    const auto limit = InternTable<AlwaysCollide>::kSuspiciousWalk;
    std::vector<const xmlChar *> ptrs;
    size_t movedAt = 0;
    for (size_t i = 0; i < 20000; i++) {
        std::string s = "collide" + std::to_string(i);
        ptrs.push_back(table.intern(s));
        ASSERT_TRUE(holds(ptrs.back(), s));
        // Records how many names had been interned when the table first reported the strong hash;
        // later rounds leave the value alone.
        if (movedAt == 0 && table.t.identity().strong) movedAt = i + 1;
    }
    EXPECT_GT(movedAt, 0u);
    // The move has to come about as soon as a walk reaches the limit. With every name colliding,
    // the walk grows with each insertion, so the count of names stands in for its length.
    EXPECT_LE(movedAt, limit + 2);
    size_t longest = 0;
    for (size_t i = 0; i < ptrs.size(); i++) {
        std::string s = "collide" + std::to_string(i);
        // Interning again has to return the pointers from before the move, which shows that
        // changing the hash rearranges the slots but leaves the stored texts where they are.
        ASSERT_EQ(table.intern(s), ptrs[i]);
        longest = std::max(longest, table.walk(s));
    }
    EXPECT_LT(longest, limit);
    EXPECT_EQ(table.t.size(), ptrs.size());
}

TEST(DictTable, RandomKeyedNamesNeverLookSuspicious) {
    // A million identifier-like names under the fast hash: the longest walk
    // stays far below the limit, so real documents never pay for SipHash.
    Table<FastHash> table;
    size_t longest = 0;
    for (size_t i = 0; i < 1000000; i++) {
        std::string s = (i % 2 ? "field_" : "n") + std::to_string(i);
        ASSERT_NE(table.intern(s), nullptr);
        // Samples one name in 97 to keep the cost down. Each walk is measured right after its
        // insertion, so the samples cover the table at many fill levels.
        if (i % 97 == 0) longest = std::max(longest, table.walk(s));
    }
    EXPECT_FALSE(table.t.identity().strong);
    EXPECT_LT(longest, InternTable<FastHash>::kSuspiciousWalk / 2);
}

TEST(DictTable, FailedMoveToTheStrongHashLosesNothing) {
    // Holds the table by pointer, so that passing a Run around never runs the destructor of Table.
    // The last callable of the sweep deletes it.
    struct Run {
        Table<AlwaysCollide> *table;
        std::vector<const xmlChar *> ptrs;
    };
    long attempts = SweepAllocationFailures(
        [] {
            Run r{new Table<AlwaysCollide>, {}};
            for (int i = 0; i < 120; i++) r.ptrs.push_back(r.table->intern("c" + std::to_string(i)));
            return r;
        },
        [](Run &r) {
            int refused = 0;
            for (size_t i = 0; i < r.ptrs.size(); i++) {
                // Stores a name that was refused during the run and finds all the others, so the
                // table has to end up with exactly 120 entries whichever allocation failed.
                const xmlChar *again = r.table->intern("c" + std::to_string(i));
                if (r.ptrs[i] == nullptr)
                    refused++;
                else if (again != r.ptrs[i])
                    return false;
            }
            return refused <= 1 && r.table->t.size() == r.ptrs.size();
        },
        [](Run &r) { delete r.table; });
    EXPECT_GT(attempts, 2);
}

std::vector<uint8_t> randomBytes(std::mt19937_64 &rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = uint8_t(rng());
    return v;
}

template <class Hash>
void expectStreamsMatchOneShot() {
    std::mt19937_64 rng(99);
    HashKey key{rng(), rng()};
    for (size_t n = 0; n <= 100; n++) {
        for (int trial = 0; trial < 20; trial++) {
            std::vector<uint8_t> v = randomBytes(rng, n);
            uint32_t whole = Hash::of(key, v.data(), n);
            typename Hash::Stream s(key);
            size_t at = 0;
            while (at < n) {
                // Pieces are 0 to 19 bytes long, cut to what is left. An empty piece does not move
                // the position, but the next draw goes on from there, so adding nothing has to
                // leave the stream's state unchanged.
                size_t piece = std::min<size_t>(n - at, rng() % 20);
                s.add(v.data() + at, piece);
                at += piece;
            }
            ASSERT_EQ(s.finish(), whole) << "length " << n;
        }
    }
    for (size_t pl = 0; pl <= 40; pl++) {
        for (size_t nl = 0; nl <= 40; nl++) {
            std::vector<uint8_t> joined = randomBytes(rng, pl + 1 + nl);
            // Puts the colon into the joined form only. ofQualified() gets the bytes on either
            // side of it and has to supply the colon itself to reach the same hash, empty halves
            // included.
            joined[pl] = ':';
            ASSERT_EQ(Hash::ofQualified(key, joined.data(), pl, joined.data() + pl + 1, nl),
                      Hash::of(key, joined.data(), joined.size()))
                << pl << " + " << nl;
        }
    }
}

TEST(DictHash, StreamsAndQualifiedFormsEqualTheOneShotHash) {
    expectStreamsMatchOneShot<FastHash>();
    expectStreamsMatchOneShot<SipHash13>();
}

TEST(DictHash, SipHashMatchesTheReferenceVectors) {
    // Key 00..0f; messages 00..(n-1), from the SipHash paper (SipHash-2-4).
    HashKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    // Holds 00 to 0e. Of the two lengths tested, 0 has no input at all, and 15 is one full word of
    // eight bytes with seven left over, the longest possible tail.
    uint8_t msg[15];
    for (int i = 0; i < 15; i++) msg[i] = uint8_t(i);
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // argument in two.
    EXPECT_EQ((orvex::dict::SipHash<2, 4>::of64(key, msg, 0)), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ((orvex::dict::SipHash<2, 4>::of64(key, msg, 15)), 0xa129ca6149be45e5ULL);
}

template <class Hash>
void expectKeyedAndSpread() {
    std::mt19937_64 rng(5);
    HashKey k1{rng(), rng()}, k2{rng(), rng()};
    // The key changes the hash.
    int same = 0;
    for (int i = 0; i < 1000; i++) {
        std::string s = "name" + std::to_string(i);
        // Adds 1 whenever both keys give the same 32-bit hash. Chance makes that very rare in 1000
        // names, so a hash that ignored its key would stand out at once with 1000 matches.
        same += Hash::of(k1, X(s), s.size()) == Hash::of(k2, X(s), s.size());
    }
    EXPECT_LE(same, 2);
    // The low bits (the slot index) spread similar names evenly: 100,000
    // names into 2^17 slots leave no slot with more than a handful.
    std::vector<uint8_t> load(1 << 17);
    int most = 0;
    for (int i = 0; i < 100000; i++) {
        std::string s = "item" + std::to_string(i);
        // The mask keeps the low 17 bits, and the average load is 100000 / 131072, about 0.76
        // names per slot. The counters are single bytes, but the maximum is taken after each
        // increment, so a crowded slot is noticed before its counter can wrap.
        most = std::max<int>(most, ++load[Hash::of(k1, X(s), s.size()) & ((1 << 17) - 1)]);
    }
    EXPECT_LE(most, 12);
}

TEST(DictHash, KeysMatterAndLowBitsSpread) {
    expectKeyedAndSpread<FastHash>();
    expectKeyedAndSpread<SipHash13>();
}

}  // namespace
