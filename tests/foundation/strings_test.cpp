// The xmlChar string primitives: copying and concatenation, comparison and
// search (against small reference models written from their definitions),
// bounded formatting, the UTF-8 functions, and what each does when the
// allocator refuses.

#include <gtest/gtest.h>

#include <orvex/globals.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>
#include <orvex/xmlstring.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Only reinterprets the pointer, so the result lives exactly as long as the argument does. A null
// pointer passes through as null, which the xmlStrchr model check relies on when std::strchr finds
// nothing.
const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// Owns a string returned by the library.
struct Owned {
    // May be null: several tests wrap a result they expect to be NULL, so those that need a string
    // check this before using c().
    xmlChar *p;
    explicit Owned(xmlChar *q) : p(q) {}
    ~Owned() { xmlFree(p); }
    // A copy would hold the same pointer, and both destructors would then free one block.
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    const char *c() const { return reinterpret_cast<const char *>(p); }
};

// A heap block holding exactly these bytes and nothing after them, so that
// AddressSanitizer catches a read past the end.
std::vector<unsigned char> exactBytes(const std::string &s) { return {s.begin(), s.end()}; }

// ---------------------------------------------------------------------------
// Allocator hooks layered over the installed ones: count the calls per hook
// and refuse chosen kinds of request.

struct HookSpy {
    // The library takes plain function pointers with no context argument, so the spies can reach
    // their state only through statics. That allows one HookSpy at a time: a second one built
    // while the first lives would save the spies themselves as the base hooks, and spyMalloc would
    // then call itself without end.
    static inline xmlFreeFunc baseFree;
    static inline xmlMallocFunc baseMalloc, baseAtomic;
    static inline xmlReallocFunc baseRealloc;
    static inline xmlStrdupFunc baseStrdup;
    static inline int mallocs, atomics, reallocs;
    // A countdown rather than a flag. With 1, the next request is refused and the one after it is
    // served, which lets a test fail one step and still see the fallback succeed.
    static inline int failMallocs;  // refuse this many xmlMalloc calls
    static inline bool failAtomic, failRealloc;

    // The base hooks are read before the spies go in, because each spy forwards to them. Counters
    // and switches are cleared here since statics outlive the object, so a test must set its
    // failure switches after constructing the spy. The free and strdup hooks are passed back
    // unchanged.
    HookSpy() {
        xmlGcMemGet(&baseFree, &baseMalloc, &baseAtomic, &baseRealloc, &baseStrdup);
        mallocs = atomics = reallocs = 0;
        failMallocs = 0;
        failAtomic = failRealloc = false;
        xmlGcMemSetup(baseFree, spyMalloc, spyAtomic, spyRealloc, baseStrdup);
    }
    // Owned strings declared after the spy are destroyed before this runs. The free hook is the
    // same one during and after the spy's life, so a block that the base hooks served is released
    // by its matching function either way.
    ~HookSpy() { xmlGcMemSetup(baseFree, baseMalloc, baseAtomic, baseRealloc, baseStrdup); }

    // The count goes up before the refusal is decided, so refused requests are counted as well.
    static void *spyMalloc(size_t n) {
        mallocs++;
        if (failMallocs > 0) {
            failMallocs--;
            return nullptr;
        }
        return baseMalloc(n);
    }
    static void *spyAtomic(size_t n) {
        atomics++;
        return failAtomic ? nullptr : baseAtomic(n);
    }
    // A refusal leaves p untouched, as a failed realloc does: the old block is still valid and
    // still belongs to the caller.
    static void *spyRealloc(void *p, size_t n) {
        reallocs++;
        return failRealloc ? nullptr : baseRealloc(p, n);
    }
};

// Collects what goes through the generic error function.
struct GenericErrors {
    std::string text;
    // The previous handler and its context are saved as a pair before the new one is installed, so
    // the destructor can put both back. The object passes itself as the context, so it must stay
    // at one address while installed.
    GenericErrors() {
        oldFn = xmlGenericError;
        oldCtx = xmlGenericErrorContext;
        xmlSetGenericErrorFunc(this, collect);
    }
    ~GenericErrors() { xmlSetGenericErrorFunc(oldCtx, oldFn); }
    // Static because the library calls it through a plain function pointer; ctx carries the
    // object. Text is appended, so a message delivered in several calls ends up whole, and a test
    // that checks two messages has to clear text in between. One call contributes at most 511
    // characters, since vsnprintf cuts at the buffer size.
    static void collect(void *ctx, const char *msg, ...) {
        char buf[512];
        va_list ap;
        va_start(ap, msg);
        std::vsnprintf(buf, sizeof buf, msg, ap);
        va_end(ap);
        static_cast<GenericErrors *>(ctx)->text += buf;
    }
    xmlGenericErrorFunc oldFn;
    void *oldCtx;
};

// ---------------------------------------------------------------------------
// Reference models, written from the definitions of the functions.

int refFold(unsigned c) { return (c >= 'A' && c <= 'Z') ? static_cast<int>(c + 32) : static_cast<int>(c); }

// Returns the difference of the first unequal bytes within limit, or 0 if there is none. For
// "a\xFF" against "a" the bytes at index 1 are 255 and 0, giving 255. A limit of zero or below
// skips the loop and yields 0, which is how the negative bounds in the tests get their expected
// value.
int refCompare(const xmlChar *a, const xmlChar *b, long limit, bool folded) {
    for (long i = 0; i < limit; i++) {
        int x = folded ? refFold(a[i]) : a[i];
        int y = folded ? refFold(b[i]) : b[i];
        if (x != y) return x - y;
        // Testing b alone is enough: the bytes are equal at this point, and folding turns no other
        // byte into 0, so both strings end here. Without this the loop would run past the
        // terminators, above all with a limit of LONG_MAX.
        if (b[i] == 0) return 0;
    }
    return 0;
}

// Tries every start position and compares just the needle's length there. The needle has no zero
// byte within that length, so a comparison near the end of s stops at the terminator of s and does
// not read past it.
const xmlChar *refFind(const xmlChar *s, const xmlChar *v, bool folded) {
    size_t n = std::strlen(reinterpret_cast<const char *>(v));
    for (const xmlChar *p = s;; p++) {
        // The match is tried before the check for the end, so an empty needle, which compares
        // equal over zero bytes, is found even in an empty string.
        if (refCompare(p, v, static_cast<long>(n), folded) == 0) return p;
        if (*p == 0) return nullptr;
    }
}

// Short strings over an alphabet chosen for the traps: case pairs, the
// bytes next to the capitals ('@', '[', '`', '{'), and bytes with the top
// bit set, which must compare as unsigned and never fold.
std::vector<std::string> sampleStrings() {
    const char alphabet[] = "aAbBzZ@[`{\x80\xC3\xC9\xE9\xFF";
    // A fixed seed with plain modulo arithmetic gives the same samples on every run, so a failing
    // pair can be reproduced.
    std::mt19937 rng(20703);
    // The fixed entries guarantee the empty string, case pairs and a prefix pair whatever the
    // generator yields.
    std::vector<std::string> out = {"", "a", "A", "ab", "AB"};
    for (int i = 0; i < 400; i++) {
        std::string s;
        // Lengths run from 0 to 4. Such short strings over 15 symbols produce many shared prefixes
        // and equal pairs, which long random strings would hardly ever do.
        int len = static_cast<int>(rng() % 5);
        // The size less one leaves out the literal's own terminator, so no sample has an embedded
        // NUL and c_str() shows the library the whole string.
        for (int j = 0; j < len; j++) s += alphabet[rng() % (sizeof alphabet - 1)];
        out.push_back(s);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Comparison and search

TEST(StringCompare, NullArguments) {
    const xmlChar *s = X("abc");
    // The calls run while the table is being built; the loop below only compares. The rows fix one
    // order: NULL equals NULL and sorts before every string, even the empty one. A bound of zero
    // or less wins over that, so ncmp(NULL,s,0) is 0 while ncmp(NULL,s,1) is -1. For xmlStrQEqual
    // a NULL prefix means that the name alone is compared.
    struct Row {
        const char *what;
        int got, expected;
    } rows[] = {
        {"cmp(NULL,NULL)", xmlStrcmp(nullptr, nullptr), 0},
        {"cmp(NULL,s)", xmlStrcmp(nullptr, s), -1},
        {"cmp(s,NULL)", xmlStrcmp(s, nullptr), 1},
        {"cmp(NULL,\"\")", xmlStrcmp(nullptr, X("")), -1},
        {"casecmp(NULL,NULL)", xmlStrcasecmp(nullptr, nullptr), 0},
        {"casecmp(NULL,s)", xmlStrcasecmp(nullptr, s), -1},
        {"casecmp(s,NULL)", xmlStrcasecmp(s, nullptr), 1},
        {"ncmp(NULL,s,1)", xmlStrncmp(nullptr, s, 1), -1},
        {"ncmp(s,NULL,1)", xmlStrncmp(s, nullptr, 1), 1},
        {"ncmp(NULL,s,0)", xmlStrncmp(nullptr, s, 0), 0},
        {"ncmp(s,NULL,-1)", xmlStrncmp(s, nullptr, -1), 0},
        {"ncmp(NULL,NULL,5)", xmlStrncmp(nullptr, nullptr, 5), 0},
        {"ncasecmp(NULL,s,1)", xmlStrncasecmp(nullptr, s, 1), -1},
        {"ncasecmp(s,NULL,1)", xmlStrncasecmp(s, nullptr, 1), 1},
        {"ncasecmp(NULL,s,0)", xmlStrncasecmp(nullptr, s, 0), 0},
        {"equal(NULL,NULL)", xmlStrEqual(nullptr, nullptr), 1},
        {"equal(NULL,\"\")", xmlStrEqual(nullptr, X("")), 0},
        {"equal(\"\",NULL)", xmlStrEqual(X(""), nullptr), 0},
        {"equal(s,s)", xmlStrEqual(s, s), 1},
        {"qequal(NULL,b,b)", xmlStrQEqual(nullptr, X("b"), X("b")), 1},
        {"qequal(NULL,NULL,NULL)", xmlStrQEqual(nullptr, nullptr, nullptr), 1},
        {"qequal(a,NULL,a:)", xmlStrQEqual(X("a"), nullptr, X("a:")), 0},
        {"qequal(a,b,NULL)", xmlStrQEqual(X("a"), X("b"), nullptr), 0},
        {"charcmp(NULL,NULL)", xmlUTF8Charcmp(nullptr, nullptr), 0},
        {"charcmp(NULL,s)", xmlUTF8Charcmp(nullptr, s), -1},
        {"charcmp(s,NULL)", xmlUTF8Charcmp(s, nullptr), 1},
        {"strlen(NULL)", xmlStrlen(nullptr), 0},
    };
    for (const Row &r : rows) EXPECT_EQ(r.got, r.expected) << r.what;
    // These return pointers, so they don't fit the int column of the table.
    EXPECT_EQ(xmlStrchr(nullptr, 'a'), nullptr);
    EXPECT_EQ(xmlStrstr(nullptr, s), nullptr);
    EXPECT_EQ(xmlStrstr(s, nullptr), nullptr);
    EXPECT_EQ(xmlStrcasestr(nullptr, s), nullptr);
    EXPECT_EQ(xmlStrcasestr(s, nullptr), nullptr);
}

// Every pair of sample strings, every bound: the result is the difference
// of the first differing (folded) bytes taken as unsigned.
TEST(StringCompare, MatchesTheByteDifferenceModel) {
    const std::vector<std::string> samples = sampleStrings();
    for (const std::string &a : samples) {
        for (const std::string &b : samples) {
            const xmlChar *pa = X(a.c_str()), *pb = X(b.c_str());
            // PrintToString escapes the bytes above 0x7F, which would be unreadable in a failure
            // message if written raw.
            SCOPED_TRACE(::testing::PrintToString(a) + " vs " + ::testing::PrintToString(b));
            // LONG_MAX stands for no bound; the model stops at the terminator long before.
            ASSERT_EQ(xmlStrcmp(pa, pb), refCompare(pa, pb, LONG_MAX, false));
            ASSERT_EQ(xmlStrcasecmp(pa, pb), refCompare(pa, pb, LONG_MAX, true));
            ASSERT_EQ(xmlStrEqual(pa, pb), a == b ? 1 : 0);
            // The longest sample has 4 bytes, so 5 and 6 ask for more than any string holds and
            // must agree with the unbounded result, while -1 and 0 must give 0 even for different
            // strings.
            for (int len = -1; len <= 6; len++) {
                int expected = refCompare(pa, pb, len, false);
                ASSERT_EQ(xmlStrncmp(pa, pb, len), expected) << "len " << len;
                ASSERT_EQ(xmlStrncasecmp(pa, pb, len), refCompare(pa, pb, len, true)) << "len " << len;
            }
        }
    }
}

TEST(StringCompare, DocumentedExamples) {
    EXPECT_EQ(xmlStrncmp(X("abc"), X("abd"), 2), 0);
    // The third byte decides: 'c' minus 'd' is -1. With a bound of 2, as above, it is not looked
    // at.
    EXPECT_EQ(xmlStrncmp(X("abc"), X("abd"), 3), -1);
    EXPECT_EQ(xmlStrcmp(X("a\xFF"), X("a")), 0xFF);   // unsigned bytes
    // The terminator counts as byte 0, so the result is 0 - 0x80. Signed bytes would give a
    // positive number here.
    EXPECT_EQ(xmlStrcmp(X(""), X("\x80")), -0x80);
    // '[' is 0x5B and '{' is 0x7B, exactly 32 apart like a capital and its small letter. Folding
    // by setting a bit instead of checking the range A to Z would make them equal.
    EXPECT_NE(xmlStrcasecmp(X("["), X("{")), 0);
    EXPECT_EQ(xmlStrcasecmp(X("ABC"), X("abd")), 'c' - 'd');
    EXPECT_EQ(xmlStrcasecmp(X("\xC3\x89"), X("\xC3\xA9")), 0x89 - 0xA9);  // É vs é stay distinct
}

// Only the 26 ASCII capitals fold, whatever the locale says.
TEST(StringCompare, FoldingIsAsciiOnlyInEveryLocale) {
    const char *locales[] = {"C", "C.UTF-8", "en_US.ISO-8859-1", "de_DE.ISO-8859-1", "tr_TR.UTF-8"};
    // Copied into a string because the buffer setlocale returns may be overwritten by the calls in
    // the loop.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char *loc : locales) {
        // A locale that isn't installed makes setlocale return null and leaves the current one in
        // place, so it is skipped. "C" exists everywhere, so the loop body runs at least once.
        if (std::setlocale(LC_ALL, loc) == nullptr) continue;
        SCOPED_TRACE(loc);
        // Starts at 1 because byte 0 would make an empty string. Every pair of the other 255
        // values is tried, 65025 pairs for each locale.
        for (unsigned x = 1; x < 256; x++) {
            for (unsigned y = 1; y < 256; y++) {
                const xmlChar a[2] = {static_cast<xmlChar>(x), 0};
                const xmlChar b[2] = {static_cast<xmlChar>(y), 0};
                bool same = refFold(x) == refFold(y);
                ASSERT_EQ(xmlStrcasecmp(a, b) == 0, same) << x << " " << y;
                ASSERT_EQ(xmlStrncasecmp(a, b, 1) == 0, same) << x << " " << y;
                // With one-byte strings a search can match only at the first position, so finding
                // the needle means the same as the two bytes being equal after folding.
                ASSERT_EQ(xmlStrcasestr(a, b) != nullptr, same) << x << " " << y;
            }
        }
    }
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(StringCompare, QualifiedNames) {
    // The expected value is 1 only if str is exactly prefix, colon, name. An empty prefix still
    // needs the colon (":b"), whereas a null prefix means str must equal the name with no prefix
    // at all. The name may hold a colon itself: "a" with "b:c" matches "a:b:c".
    struct Row {
        const char *pref, *name, *str;
        int expected;
    } rows[] = {
        {"a", "b", "a:b", 1},   {"a", "b", "ab", 0},     {"a", "b", "a:bc", 0},   {"a", "b", "a:", 0},
        {"a", "b", "a", 0},     {"a", "b", "", 0},       {"ab", "c", "a:c", 0},   {"a", "b", "b:a", 0},
        {"", "b", ":b", 1},     {"a", "", "a:", 1},      {"a", "b:c", "a:b:c", 1}, {nullptr, "b", "b", 1},
        {nullptr, "b", "a:b", 0}, {"a", "b", "A:b", 0},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(xmlStrQEqual(r.pref ? X(r.pref) : nullptr, X(r.name), X(r.str)), r.expected)
            << (r.pref ? r.pref : "NULL") << " " << r.name << " " << r.str;
    }
}

TEST(StringSearch, MatchesTheFirstOccurrenceModel) {
    // The multipliers below only spread the choice of needles over the samples. For i = 0 they
    // pick entries 3 and 0, which are "ab" and the empty string.
    const std::vector<std::string> samples = sampleStrings();
    for (size_t i = 0; i < samples.size(); i++) {
        const xmlChar *s = X(samples[i].c_str());
        // Needles taken from other samples and from pieces of this one.
        std::vector<std::string> needles = {samples[(i * 7 + 3) % samples.size()], samples[(i * 13) % samples.size()]};
        // A piece from inside the string guarantees a needle that is present, and one that starts
        // after the first byte. A two-byte sample gives just its last byte.
        if (samples[i].size() >= 2) needles.push_back(samples[i].substr(1, 2));
        for (const std::string &n : needles) {
            const xmlChar *v = X(n.c_str());
            SCOPED_TRACE(::testing::PrintToString(samples[i]) + " in " + ::testing::PrintToString(n));
            const xmlChar *exact = refFind(s, v, false);
            const xmlChar *folded = refFind(s, v, true);
            if (n.empty()) {
                exact = s;
                folded = s;
            }
            // Compares addresses, not text, so a later occurrence of the same needle would fail.
            ASSERT_EQ(xmlStrstr(s, v), exact);
            ASSERT_EQ(xmlStrcasestr(s, v), folded);
        }
        // Zero is left out because the two functions differ there: std::strchr returns the address
        // of the terminator, while xmlStrchr returns NULL, as the next test shows.
        for (unsigned c = 1; c < 256; c++) {
            const char *expected = std::strchr(samples[i].c_str(), static_cast<int>(c));
            ASSERT_EQ(xmlStrchr(s, static_cast<xmlChar>(c)), X(expected)) << c;
        }
    }
}

TEST(StringSearch, DocumentedExamples) {
    // Kept in a variable because the checks compare addresses, and two equal literals need not
    // share one.
    const xmlChar *abc = X("abc");
    EXPECT_EQ(xmlStrstr(abc, X("")), abc);
    EXPECT_EQ(xmlStrcasestr(abc, X("")), abc);
    EXPECT_EQ(xmlStrchr(abc, 0), nullptr);
    EXPECT_EQ(xmlStrstr(abc, X("bc")), abc + 1);
    EXPECT_EQ(xmlStrstr(abc, X("abcd")), nullptr);
    const xmlChar *hay = X("xxaBC");
    // The match starts at 'a', offset 2, and the result points into the haystack rather than at a
    // copy.
    EXPECT_EQ(xmlStrcasestr(hay, X("Abc")), hay + 2);
    EXPECT_EQ(xmlStrcasestr(X("a[b"), X("{")), nullptr);
}

TEST(StringLength, CountsBytes) {
    EXPECT_EQ(xmlStrlen(X("")), 0);
    EXPECT_EQ(xmlStrlen(X("abc")), 3);
    // Each accented letter takes two bytes, so three characters count as 2 + 1 + 2 = 5.
    EXPECT_EQ(xmlStrlen(X("\xC3\xA9t\xC3\xA9")), 5);
}

// ---------------------------------------------------------------------------
// Copying and concatenation

TEST(StringCopy, Strndup) {
    // There is no terminator after 'c', so the length argument is the only thing that ends the
    // copy.
    const char src[] = {'a', '\0', 'b', 'c'};
    Owned three(xmlStrndup(X(src), 3));  // does not stop at the embedded NUL
    ASSERT_NE(three.p, nullptr);
    // Compares four bytes: the three copied and the terminator that was added. A string comparison
    // would stop at the embedded NUL and miss the 'b'.
    EXPECT_EQ(std::memcmp(three.p, "a\0b\0", 4), 0);

    // Length zero gives an allocated empty string that must be freed; a negative length gives
    // NULL.
    Owned empty(xmlStrndup(X("abc"), 0));
    ASSERT_NE(empty.p, nullptr);
    EXPECT_STREQ(empty.c(), "");
    EXPECT_EQ(xmlStrndup(nullptr, 1), nullptr);
    EXPECT_EQ(xmlStrndup(X("abc"), -1), nullptr);

    Owned dup(xmlStrdup(X("h\xC3\xA9")));
    EXPECT_STREQ(dup.c(), "h\xC3\xA9");
    EXPECT_EQ(xmlStrdup(nullptr), nullptr);
}

TEST(StringCopy, CharStrndupStopsAfterANul) {
    // Only the bytes up to the NUL exist: a read past it trips ASan.
    std::vector<unsigned char> block = exactBytes(std::string("ab\0", 3));
    // The limit of 50 is far beyond the three bytes of the block, so only the NUL can stop the
    // copy in time.
    Owned copy(xmlCharStrndup(reinterpret_cast<const char *>(block.data()), 50));
    ASSERT_NE(copy.p, nullptr);
    EXPECT_STREQ(copy.c(), "ab");

    // The opposite case: four bytes and no terminator, so here the limit of 3 has to stop the
    // copy.
    std::vector<unsigned char> noNul = exactBytes("abcd");
    Owned cut(xmlCharStrndup(reinterpret_cast<const char *>(noNul.data()), 3));
    EXPECT_STREQ(cut.c(), "abc");

    Owned whole(xmlCharStrdup("xyz"));
    EXPECT_STREQ(whole.c(), "xyz");
    EXPECT_EQ(xmlCharStrndup(nullptr, 3), nullptr);
    EXPECT_EQ(xmlCharStrndup("abc", -1), nullptr);
    EXPECT_EQ(xmlCharStrdup(nullptr), nullptr);
}

TEST(StringCopy, Strsub) {
    // The start must lie on a byte of the string. For "abc", start 2 with length 0 gives an empty
    // string, but start 3, the terminator itself, gives NULL.
    struct Row {
        const char *str;
        int start, len;
        const char *expected;  // nullptr: NULL result
    } rows[] = {
        {"abc", 1, 2, "bc"},  {"abc", 0, 3, "abc"}, {"abc", 0, 0, ""},    {"abc", 2, 0, ""},
        {"abc", 3, 0, nullptr}, {"abc", 4, 1, nullptr}, {"abc", -1, 1, nullptr}, {"abc", 1, -1, nullptr},
        // Asking for more than is there copies up to the NUL and no further.
        {"abc", 1, 10, "bc"}, {"abc", 0, 1000, "abc"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.str) + " " + std::to_string(r.start) + " " + std::to_string(r.len));
        // The block ends with the terminator, so scanning beyond it, in the rows whose start or
        // length is too large, leaves the allocation.
        std::vector<unsigned char> block = exactBytes(std::string(r.str) + '\0');
        Owned got(xmlStrsub(block.data(), r.start, r.len));
        if (r.expected == nullptr) {
            EXPECT_EQ(got.p, nullptr);
        } else {
            ASSERT_NE(got.p, nullptr);
            EXPECT_STREQ(got.c(), r.expected);
        }
    }
    EXPECT_EQ(xmlStrsub(nullptr, 0, 1), nullptr);
}

TEST(StringConcat, Strncat) {
    HookSpy spy;
    // A raw pointer rather than Owned, because appending may move the block and s has to follow it
    // until the xmlFree below.
    xmlChar *s = xmlStrdup(X("ab"));
    ASSERT_NE(s, nullptr);

    EXPECT_EQ(xmlStrncat(s, nullptr, 3), s);
    EXPECT_EQ(xmlStrncat(s, X("xy"), 0), s);
    // NULL here reports a bad length and does not free s. Assigning the result to s, as the
    // successful calls do, would lose the block.
    EXPECT_EQ(xmlStrncat(s, X("xy"), -1), nullptr);
    EXPECT_STREQ(reinterpret_cast<char *>(s), "ab");  // still the caller's
    EXPECT_EQ(HookSpy::reallocs, 0);

    s = xmlStrncat(s, X("xyz"), 2);
    EXPECT_STREQ(reinterpret_cast<char *>(s), "abxy");
    // The calls with a null string, a zero length and a negative length did not touch the
    // allocator; the first real append is the first realloc.
    EXPECT_EQ(HookSpy::reallocs, 1);

    s = xmlStrcat(s, X("!"));
    EXPECT_STREQ(reinterpret_cast<char *>(s), "abxy!");
    EXPECT_EQ(xmlStrcat(s, X("")), s);
    EXPECT_EQ(xmlStrcat(s, nullptr), s);
    // Only the two appends that added bytes are counted. The empty and null ones returned s
    // unchanged.
    EXPECT_EQ(HookSpy::reallocs, 2);

    // Appending a string to itself, or a piece of itself, survives the move.
    s = xmlStrcat(s, s);
    EXPECT_STREQ(reinterpret_cast<char *>(s), "abxy!abxy!");
    // The source lies inside the block being grown. If realloc moves that block, s + 2 points into
    // freed memory, so the copy must not go through the old address. The two bytes at offset 2 are
    // "xy".
    s = xmlStrncat(s, s + 2, 2);
    EXPECT_STREQ(reinterpret_cast<char *>(s), "abxy!abxy!xy");
    xmlFree(s);

    // With no first string the result is a new allocation holding the requested part of the
    // second, here one byte.
    Owned fresh(xmlStrncat(nullptr, X("xy"), 1));
    EXPECT_STREQ(fresh.c(), "x");
    Owned fresh2(xmlStrcat(nullptr, X("xy")));
    EXPECT_STREQ(fresh2.c(), "xy");
    EXPECT_EQ(xmlStrcat(nullptr, nullptr), nullptr);
}

TEST(StringConcat, StrncatNew) {
    HookSpy spy;
    // A negative length means the whole of b. With a null a, the result is a copy of b's part, but
    // a length of 0 then gives NULL, whereas "ab" with length 0 gives a copy of "ab".
    struct Row {
        const char *a, *b;
        int len;
        const char *expected;
    } rows[] = {
        {"ab", "cd", -1, "abcd"}, {"ab", "cd", 1, "abc"},      {"ab", "cd", 0, "ab"},
        {"ab", nullptr, 3, "ab"}, {"ab", nullptr, -1, "ab"},    {"", "cd", -1, "cd"},
        {nullptr, "cd", -1, "cd"}, {nullptr, "cd", 1, "c"},    {nullptr, "cd", 0, nullptr},
        {nullptr, nullptr, -1, nullptr}, {"ab", "", -1, "ab"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.a ? r.a : "NULL") + " + " + (r.b ? r.b : "NULL") + " " +
                     std::to_string(r.len));
        std::string a = r.a ? r.a : "", b = r.b ? r.b : "";
        Owned got(xmlStrncatNew(r.a ? X(r.a) : nullptr, r.b ? X(r.b) : nullptr, r.len));
        if (r.expected == nullptr) {
            EXPECT_EQ(got.p, nullptr);
        } else {
            ASSERT_NE(got.p, nullptr);
            EXPECT_STREQ(got.c(), r.expected);
        }
    }
    // The joined result comes from xmlMalloc, plain copies from the atomic hook.
    HookSpy::mallocs = HookSpy::atomics = 0;
    // The counters were cleared just before because the rows above allocated as well. Joining
    // takes one block for the whole result and makes no intermediate copy.
    Owned joined(xmlStrncatNew(X("ab"), X("cd"), -1));
    EXPECT_EQ(HookSpy::mallocs, 1);
    EXPECT_EQ(HookSpy::atomics, 0);
    Owned copy(xmlStrdup(X("ab")));
    // Still the one call from the join: copying did not go through xmlMalloc.
    EXPECT_EQ(HookSpy::mallocs, 1);
    EXPECT_EQ(HookSpy::atomics, 1);
}

// ---------------------------------------------------------------------------
// Allocation failure

void expectNoMemoryRecorded(const char *what) {
    xmlErrorPtr err = xmlGetLastError();
    // ASSERT leaves only this helper, not the test that called it, but it does keep the checks
    // below from dereferencing null.
    ASSERT_NE(err, nullptr) << what;
    EXPECT_EQ(err->domain, XML_DOMAIN_MEMORY) << what;
    EXPECT_EQ(err->code, XML_ERR_NO_MEMORY) << what;
    EXPECT_STREQ(err->message, "Memory allocation failed\n") << what;
    // Clears the record so that the next check can't pass on an error left over from this one.
    xmlResetLastError();
}

TEST(StringAllocationFailure, CopiesReturnNullAndReport) {
    // Takes the messages sent to the generic error function for as long as the test runs; their
    // text is not examined here.
    GenericErrors quiet;
    HookSpy spy;
    // Must come after the spy is constructed, since its constructor clears the switches.
    HookSpy::failAtomic = true;
    xmlResetLastError();

    struct Row {
        const char *what;
        // Captureless lambdas convert to function pointers, which delays each call until the loop.
        // Each failure can then be matched with the error it records; calls made while building
        // the table would leave only the last one.
        xmlChar *(*call)();
    } rows[] = {
        {"xmlStrdup", [] { return xmlStrdup(X("abc")); }},
        {"xmlStrndup", [] { return xmlStrndup(X("abc"), 2); }},
        {"xmlCharStrdup", [] { return xmlCharStrdup("abc"); }},
        {"xmlCharStrndup", [] { return xmlCharStrndup("abc", 2); }},
        {"xmlStrsub", [] { return xmlStrsub(X("abc"), 1, 1); }},
        {"xmlStrcat(NULL)", [] { return xmlStrcat(nullptr, X("abc")); }},
        {"xmlStrncat(NULL)", [] { return xmlStrncat(nullptr, X("abc"), 2); }},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(r.call(), nullptr) << r.what;
        expectNoMemoryRecorded(r.what);
    }
}

TEST(StringAllocationFailure, GrowingKeepsTheOriginal) {
    GenericErrors quiet;
    HookSpy spy;
    xmlChar *s = xmlStrdup(X("ab"));
    ASSERT_NE(s, nullptr);
    HookSpy::failRealloc = true;
    xmlResetLastError();

    // A failed append returns the same pointer as a successful one that did not move, so the
    // return value says nothing about the failure. The recorded error does.
    EXPECT_EQ(xmlStrncat(s, X("cd"), 2), s);
    expectNoMemoryRecorded("xmlStrncat");
    EXPECT_EQ(xmlStrcat(s, X("cd")), s);
    expectNoMemoryRecorded("xmlStrcat");
    EXPECT_STREQ(reinterpret_cast<char *>(s), "ab");
    // The string is still owned by the test after the failures and is freed as usual.
    HookSpy::failRealloc = false;
    xmlFree(s);
}

TEST(StringAllocationFailure, StrncatNewFallsBackToTheFirstString) {
    GenericErrors quiet;
    HookSpy spy;
    HookSpy::failMallocs = 1;  // the joined block fails, plain copies still work
    xmlResetLastError();
    // A caller gets "ab" instead of "abcd" and a non-null pointer, so here too only the recorded
    // error shows that the second string was dropped.
    Owned got(xmlStrncatNew(X("ab"), X("cd"), -1));
    ASSERT_NE(got.p, nullptr);
    EXPECT_STREQ(got.c(), "ab");
    expectNoMemoryRecorded("xmlStrncatNew");
}

TEST(StringAllocationFailure, Utf8CopiesWriteTheGenericMessage) {
    GenericErrors errors;
    HookSpy spy;
    HookSpy::failAtomic = true;
    EXPECT_EQ(xmlUTF8Strndup(X("a\xC3\xA9z"), 2), nullptr);
    // The length counts characters: 'a' takes 1 byte and the accented letter 2, and the terminator
    // makes 4.
    EXPECT_EQ(errors.text, "malloc of 4 byte failed\n");
    // collect appends, so without this the second message would follow the first in text.
    errors.text.clear();
    // Starts after the 'x' and asks for 5 characters, but only 'a' and a three-byte character are
    // left: 4 bytes plus the terminator make 5.
    EXPECT_EQ(xmlUTF8Strsub(X("xa\xE2\x82\xAC"), 1, 5), nullptr);
    EXPECT_EQ(errors.text, "malloc of 5 byte failed\n");
}

// ---------------------------------------------------------------------------
// Bounded formatting

int callVPrintf(xmlChar *buf, int len, const char *msg, ...) {
    // Turns the va_list function into a variadic one with the same signature as xmlStrPrintf, so
    // the test can run both through one function pointer.
    va_list ap;
    va_start(ap, msg);
    int r = xmlStrVPrintf(buf, len, msg, ap);
    va_end(ap);
    return r;
}

TEST(StringFormat, BoundedPrintf) {
    // The room includes the terminator: with 4, "abc" fits and "abcd" is cut to "abc". With 1
    // there is room for the terminator alone, so only an empty result fits.
    struct Row {
        int len;
        const char *arg;
        const char *expected;
        bool fits;
    } rows[] = {
        {4, "abcdef", "abc", false}, {4, "abc", "abc", true}, {4, "abcd", "abc", false},
        {4, "", "", true},           {1, "a", "", false},     {1, "", "", true},
        {16, "h\xC3\xA9", "h\xC3\xA9", true},
    };
    for (int (*fn)(xmlChar *, int, const char *, ...) : {xmlStrPrintf, callVPrintf}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.arg) + " in " + std::to_string(r.len));
            xmlChar buf[32];
            // A filler that none of the arguments contain shows afterwards which bytes were
            // written.
            std::memset(buf, '#', sizeof buf);
            int ret = fn(buf, r.len, "%s", r.arg);
            EXPECT_STREQ(reinterpret_cast<char *>(buf), r.expected);
            // Truncation is reported by a negative value, unlike snprintf, which would return the
            // length it needed.
            if (r.fits)
                EXPECT_EQ(ret, static_cast<int>(std::strlen(r.arg)));
            else
                EXPECT_LT(ret, 0);
            // This holds for short results too: in the row with room 16 the text ends after 3
            // bytes, yet byte 15 must also be 0.
            EXPECT_EQ(buf[r.len - 1], 0);  // always terminated at the end of the room
            for (size_t i = static_cast<size_t>(r.len); i < sizeof buf; i++) ASSERT_EQ(buf[i], '#') << i;
        }
    }

    char expanded[32];
    xmlChar buf[32];
    // The expansion is "42-x--7", 7 characters: the second dash of the pair is the sign of -7.
    EXPECT_EQ(xmlStrPrintf(buf, sizeof buf, "%d-%s-%ld", 42, "x", -7L), 7);
    std::snprintf(expanded, sizeof expanded, "%d-%s-%ld", 42, "x", -7L);
    EXPECT_STREQ(reinterpret_cast<char *>(buf), expanded);
}

TEST(StringFormat, RefusesUnusableArguments) {
    // The filler shows that a refused call leaves the buffer alone, not even writing a terminator.
    xmlChar buf[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(xmlStrPrintf(nullptr, 4, "%s", "a"), -1);
    EXPECT_EQ(xmlStrPrintf(buf, 4, nullptr), -1);
    EXPECT_EQ(xmlStrPrintf(buf, 0, "%s", "a"), -1);
    EXPECT_EQ(xmlStrPrintf(buf, -5, "%s", "a"), -1);
    for (xmlChar b : buf) EXPECT_EQ(b, '#');  // nothing written
}

// ---------------------------------------------------------------------------
// UTF-8

TEST(Utf8Decode, GetUTF8Char) {
    // avail goes in as the byte count on offer, and used is what the same variable holds
    // afterwards. A decoded value joins the payload bits: E2 82 AC gives 2 << 12, plus 2 << 6,
    // plus 0x2C, which is 0x20AC. A continuation byte in front is treated like a two-byte lead, so
    // BF BF gives 0x1F << 6 plus 0x3F, or 0x7FF.
    struct Row {
        std::string bytes;
        int avail;
        int value, used;  // used 0: failure, value -1
    } rows[] = {
        {"A", 1, 0x41, 1},
        {"A", 9, 0x41, 1},
        {"\xC3\xA9", 1, -1, 0},
        {"\xC3\xA9", 2, 0xE9, 2},
        {"\xE2\x82\xAC", 3, 0x20AC, 3},
        {"\xE2\x82\xAC", 2, -1, 0},
        {"\xF0\x9F\x98\x80", 4, 0x1F600, 4},
        {"\xF0\x9F\x98\x80", 3, -1, 0},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 4},
        // Accepted as the decoder's rule has it: overlong forms, surrogates,
        // values above U+10FFFF, and continuation bytes in lead position.
        {"\xC0\x80", 2, 0, 2},
        {"\xE0\x80\xAF", 3, 0x2F, 3},
        {"\xED\xA0\x80", 3, 0xD800, 3},
        {"\xF7\xBF\xBF\xBF", 4, 0x1FFFFF, 4},
        {"\x80\x80", 2, 0, 2},
        {"\xBF\xBF", 2, 0x7FF, 2},
        // Rejected.
        {"\x80" "a", 2, -1, 0},
        {"\xC3" "a", 2, -1, 0},
        {"\xE2\x82" "a", 3, -1, 0},
        {"\xF0\x9F\x98" "a", 4, -1, 0},
        {"\xF8\x88\x80\x80\x80", 5, -1, 0},
        {"\xFF\xBF\xBF\xBF", 4, -1, 0},
        {std::string("\xC3\0", 2), 2, -1, 0},
        {"A", 0, -1, 0},
        {"A", -3, -1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.bytes) + " avail " + std::to_string(r.avail));
        // Exactly min(avail, size) bytes exist: reading further trips ASan.
        size_t n = std::min(r.bytes.size(), static_cast<size_t>(std::max(r.avail, 0)));
        std::vector<unsigned char> block(r.bytes.begin(), r.bytes.begin() + static_cast<long>(n));
        // An empty vector may return a null data(), which would test the null argument instead of
        // a length of zero or below.
        if (block.empty()) block.push_back(static_cast<unsigned char>(r.bytes[0]));
        // A fresh copy for each row, since the call overwrites it with the number of bytes used,
        // or 0 on failure.
        int len = r.avail;
        EXPECT_EQ(xmlGetUTF8Char(block.data(), &len), r.value);
        EXPECT_EQ(len, r.used);
    }
    // Starts at a nonzero value so that the check below proves the null input resets it.
    int len = 4;
    EXPECT_EQ(xmlGetUTF8Char(nullptr, &len), -1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(xmlGetUTF8Char(X("A"), nullptr), -1);
}

// Every lead byte and every continuation pattern of a two-byte window
// against the decoding formula.
TEST(Utf8Decode, TwoByteSequencesFollowTheFormula) {
    // Begins at 0x80, not 0xC0, because the decoder takes continuation bytes as two-byte leads. It
    // stops before 0xE0, where three-byte sequences begin.
    for (unsigned b0 = 0x80; b0 < 0xE0; b0++) {
        for (unsigned b1 = 1; b1 < 256; b1++) {
            const unsigned char s[3] = {static_cast<unsigned char>(b0), static_cast<unsigned char>(b1), 0};
            int len = 2;
            int v = xmlGetUTF8Char(s, &len);
            // Continuation bytes have 10 as their top two bits. C3 A9 passes and gives 3 << 6 |
            // 0x29 = 0xE9, while C3 41 must fail and set the length to 0.
            if ((b1 & 0xC0) == 0x80) {
                ASSERT_EQ(v, static_cast<int>(((b0 & 0x1F) << 6) | (b1 & 0x3F))) << b0 << " " << b1;
                ASSERT_EQ(len, 2);
            } else {
                ASSERT_EQ(v, -1) << b0 << " " << b1;
                ASSERT_EQ(len, 0);
            }
        }
    }
}

TEST(Utf8Check, WholeStrings) {
    // The two functions agree on truncated input but not on a stray continuation byte. 80 80 is
    // refused by xmlCheckUTF8 and counted as one character by xmlUTF8Strlen, whereas a lone 80 has
    // nothing to pair with and gives -1.
    struct Row {
        const char *s;
        int valid;
        int chars;  // xmlUTF8Strlen
    } rows[] = {
        {"", 1, 0},
        {"abc", 1, 3},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 1, 3},
        {"a\xC3\xA9z", 1, 3},
        {"\xC0\x80", 1, 1},           // overlong: not rejected
        {"\xED\xA0\x80", 1, 1},       // surrogate: not rejected
        {"\x80\x80", 0, 1},           // stray continuation: only the checker refuses it
        {"\xBF\x80z", 0, 2},
        {"\xE2\x82", 0, -1},          // truncated at the NUL
        {"\xE2\x82z", 0, -1},
        {"\xC3", 0, -1},
        {"a\xF0\x9F\x98", 0, -1},
        {"\xF8\x88\x80\x80\x80", 0, -1},
        {"\xFE", 0, -1},
        {"\xFF", 0, -1},
        {"\x80", 0, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::PrintToString(std::string(r.s)));
        // The block ends at the terminator, so a truncated sequence such as E2 82 must be noticed
        // at the NUL; fetching a further byte would read outside the allocation.
        std::vector<unsigned char> block = exactBytes(std::string(r.s) + '\0');
        EXPECT_EQ(xmlCheckUTF8(block.data()), r.valid);
        EXPECT_EQ(xmlUTF8Strlen(block.data()), r.chars);
    }
    EXPECT_EQ(xmlCheckUTF8(nullptr), 0);
    EXPECT_EQ(xmlUTF8Strlen(nullptr), -1);
}

TEST(Utf8Measure, SizeOfTheLeadByte) {
    // The ranges together cover every byte value once. The size depends on the lead byte alone, so
    // F8 to FE get sizes of 5 to 7 although the decoder test above shows F8 being refused.
    struct Row {
        unsigned lo, hi;
        int size;
    } rows[] = {
        {0x00, 0x7F, 1}, {0x80, 0xBF, -1}, {0xC0, 0xDF, 2}, {0xE0, 0xEF, 3}, {0xF0, 0xF7, 4},
        {0xF8, 0xFB, 5}, {0xFC, 0xFD, 6},  {0xFE, 0xFE, 7}, {0xFF, 0xFF, -1},
    };
    for (const Row &r : rows)
        for (unsigned b = r.lo; b <= r.hi; b++) {
            // Only a terminator follows the lead byte, so a size above 1 can't come from looking
            // at the continuation bytes.
            const xmlChar s[2] = {static_cast<xmlChar>(b), 0};
            EXPECT_EQ(xmlUTF8Size(s), r.size) << b;
        }
    EXPECT_EQ(xmlUTF8Size(nullptr), -1);
}

TEST(Utf8Measure, StrsizeAndStrndup) {
    // len counts characters and size counts bytes. For C3 'a' 'b' with a length of 2, the lead
    // swallows the 'a' and 'b' is the second character, which gives 3 bytes. FF followed by seven
    // continuation bytes counts as a single character of 8 bytes.
    struct Row {
        std::string s;
        int len;
        int size;
    } rows[] = {
        {"a\xC3\xA9\xE2\x82\xAC", 1, 1},
        {"a\xC3\xA9\xE2\x82\xAC", 2, 3},
        {"a\xC3\xA9\xE2\x82\xAC", 3, 6},
        {"a\xC3\xA9\xE2\x82\xAC", 99, 6},
        {"a\xC3\xA9", 0, 0},
        {"a\xC3\xA9", -2, 0},
        {"\xE2\x82", 1, 2},                    // stops early at the NUL
        {"\x80\x80x", 2, 2},                   // no check: a stray byte is one character
        {"\xFF\x80\x80\x80\x80\x80\x80\x80z", 1, 8},
        {"\xC3" "ab", 2, 3},                   // the lead takes the next byte unchecked
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.s) + " " + std::to_string(r.len));
        std::vector<unsigned char> block = exactBytes(r.s + '\0');
        EXPECT_EQ(xmlUTF8Strsize(block.data(), r.len), r.size);
        Owned dup(xmlUTF8Strndup(block.data(), r.len));
        // The two functions part ways on a negative length: the size is 0 but the copy is NULL. A
        // length of 0 still gives an allocated empty string.
        if (r.len < 0) {
            EXPECT_EQ(dup.p, nullptr);
        } else {
            ASSERT_NE(dup.p, nullptr);
            EXPECT_EQ(std::string(dup.c()), r.s.substr(0, static_cast<size_t>(r.size)));
        }
    }
    EXPECT_EQ(xmlUTF8Strsize(nullptr, 3), 0);
    EXPECT_EQ(xmlUTF8Strndup(nullptr, 3), nullptr);
}

TEST(Utf8Step, StrposAndStrsub) {
    // start counts characters and pos bytes. The four characters of the longer sample begin at
    // offsets 0, 1, 3 and 4, and the terminator is at 7. A start equal to the character count is
    // valid and gives an empty substring, unlike xmlStrsub, which returns NULL at the terminator.
    // One step further gives NULL.
    struct Row {
        std::string s;
        int start, len;
        long pos;              // offset of xmlUTF8Strpos(s, start); -1 for NULL
        const char *sub;       // xmlUTF8Strsub(s, start, len); nullptr for NULL
    } rows[] = {
        {"ab", 0, 1, 0, "a"},
        {"ab", 2, 1, 2, ""},
        {"ab", 3, 1, -1, nullptr},
        {"a\xC3\xA9" "b\xE2\x82\xAC", 1, 2, 1, "\xC3\xA9" "b"},
        {"a\xC3\xA9" "b\xE2\x82\xAC", 3, 9, 4, "\xE2\x82\xAC"},
        {"a\xC3\xA9" "b\xE2\x82\xAC", 4, 1, 7, ""},
        {"\xF0\x9F\x98\x80x", 1, 1, 4, "x"},
        {"\x80" "a", 1, 1, -1, nullptr},          // continuation byte in lead position
        {"\xC3" "a", 1, 1, -1, nullptr},          // lead without its continuation
        {"\xE2\x82", 1, 1, -1, nullptr},          // truncated at the NUL
        {"a\x80", 1, 1, 1, "\x80"},               // malformed bytes past the start don't matter
        {"\xFF\x80\x80\x80\x80\x80\x80\x80z", 1, 1, 8, "z"},
        {"ab", -1, 1, -1, nullptr},
        {"ab", 0, -1, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.s) + " " + std::to_string(r.start));
        std::vector<unsigned char> block = exactBytes(r.s + '\0');
        // Points into the block, so it can be checked as an offset; nothing is allocated and there
        // is nothing to free.
        const xmlChar *p = xmlUTF8Strpos(block.data(), r.start);
        if (r.pos < 0)
            EXPECT_EQ(p, nullptr);
        else
            EXPECT_EQ(p, block.data() + r.pos);
        // A negative length makes this NULL even where the position is valid, as the last row
        // shows.
        Owned sub(xmlUTF8Strsub(block.data(), r.start, r.len));
        if (r.sub == nullptr) {
            EXPECT_EQ(sub.p, nullptr);
        } else {
            ASSERT_NE(sub.p, nullptr);
            EXPECT_STREQ(sub.c(), r.sub);
        }
    }
    EXPECT_EQ(xmlUTF8Strpos(nullptr, 0), nullptr);
    EXPECT_EQ(xmlUTF8Strsub(nullptr, 0, 1), nullptr);
}

TEST(Utf8Step, Strloc) {
    // The index counts characters: 'b' after a one-byte and a two-byte character is at index 2,
    // though its byte offset is 3. The scan stops at the first malformed sequence, so a bad byte
    // hides what follows it but not a match in front of it. An empty string gives -1 even for an
    // empty utfchar.
    struct Row {
        const char *s, *ch;
        int index;
    } rows[] = {
        {"a\xC3\xA9" "b", "b", 2},
        {"a\xC3\xA9" "b", "\xC3\xA9", 1},
        {"a\xC3\xA9" "b", "\xC3\xA9zzz", 1},   // only the first character of utfchar counts
        {"a\xC3\xA9" "b", "\xC3\xA8", -1},
        {"a\xC3\xA9" "b", "c", -1},
        {"abc", "", 0},                        // empty utfchar: found at once
        {"", "a", -1},
        {"", "", -1},
        {"\x80" "b", "b", -1},                 // malformed before the match
        {"b\x80", "b", 0},                     // malformed after it
        {"\xC3" "ab", "b", -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::PrintToString(std::string(r.s)) + " " + ::testing::PrintToString(std::string(r.ch)));
        std::vector<unsigned char> block = exactBytes(std::string(r.s) + '\0');
        EXPECT_EQ(xmlUTF8Strloc(block.data(), X(r.ch)), r.index);
    }
    EXPECT_EQ(xmlUTF8Strloc(nullptr, X("a")), -1);
    EXPECT_EQ(xmlUTF8Strloc(X("a"), nullptr), -1);
}

TEST(Utf8Compare, FirstCharacterOnly) {
    // Only the first character of each string takes part, so what follows may differ and the
    // result is still 0. A first argument starting with 80 or FF, bytes for which xmlUTF8Size
    // gives -1, compares as equal to an ordinary letter.
    struct Row {
        const char *a, *b;
        int sign;
    } rows[] = {
        {"\xC3\xA9", "\xC3\xA9", 0}, {"\xC3\xA9" "a", "\xC3\xA9" "b", 0}, {"a", "b", -1},
        {"b", "a", 1},               {"\xC3\xA9", "\xC3\xA8", 1},         {"a", "", 1},
        {"\x80", "x", 0},            {"\xFF", "a", 0},                    {"\xE2\x82\xAC", "\xE2\x82\xAD", -1},
    };
    for (const Row &r : rows) {
        int got = xmlUTF8Charcmp(X(r.a), X(r.b));
        // Reduces the result to -1, 0 or 1, so the test fixes the order and not the size of the
        // difference.
        EXPECT_EQ((got > 0) - (got < 0), r.sign) << ::testing::PrintToString(std::string(r.a));
    }
}

}  // namespace
