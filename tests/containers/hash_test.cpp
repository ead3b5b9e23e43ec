// Tests of the hash tables keyed by one to three strings.
//
// The centre is a model: the table's contents as a std::map keyed by three
// optional strings, plus the bucket layout the table must have, computed
// from the key function and the rules for growth, removal and scans as
// stated for callers (scan order is observable, so the model predicts it
// exactly). Random operations run against table and model side by side and
// are compared after every step, with and without a dictionary. Directed
// tests cover the corner cases, allocation failures are swept over the
// operations that allocate, and oversized requests are refused cleanly.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <orvex/dict.h>
#include <orvex/hash.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "support/alloc_fail.h"
#include "support/capture_errors.h"

namespace {

using orvex::test::FailAllocation;
using orvex::test::PauseAllocFailures;
using orvex::test::SweepAllocationFailures;
using orvex::test::SweepStep;

using Str = std::optional<std::string>;

// Both comparisons come from the defaulted operator. A missing part is an empty optional, which
// sorts before every string and differs from the empty string, so {"a", NULL} and {"a", ""} are
// two keys in the std::map and std::set containers used below. The member order fixes the sort
// order, which the random tests rely on when they pick a live key by position.
struct Key {
    Str name, name2, name3;
    auto operator<=>(const Key &) const = default;
};

// A missing part prints as NULL without quotes, so it can't be mistaken for the text 'NULL'. Bytes
// outside printable ASCII become \xNN, which keeps invalid UTF-8 readable in failure messages and
// in the logs that two runs are compared by.
std::string show(const Str &s) {
    if (!s) return "NULL";
    std::string out = "'";
    for (unsigned char c : *s) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            // The loop variable is unsigned, so the number printed is at most ff. The longest
            // result is four characters and a terminator, which fits the eight bytes.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "'";
}

std::string show(const Key &k) {
    return "(" + show(k.name) + ", " + show(k.name2) + ", " + show(k.name3) + ")";
}

[[maybe_unused]] void PrintTo(const Key &k, std::ostream *os) { *os << show(k); }

// These helpers convert between the two string forms. X hands out a pointer into the string's own
// buffer, so the string must outlive the call that uses it and must not be changed meanwhile. S
// goes the other way and copies, so its result stays valid after the table has dropped the entry.
// An empty optional maps to a null pointer and back.
const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
const xmlChar *X(const Str &s) { return s ? X(s->c_str()) : nullptr; }
Str S(const xmlChar *s) { return s ? Str(reinterpret_cast<const char *>(s)) : std::nullopt; }

// Makes a payload out of a number. Such pointers are only compared and printed, not followed. The
// counters that feed it start at 1, so a tag isn't confused with the NULL payload, which has rules
// of its own.
void *tag(uintptr_t n) { return reinterpret_cast<void *>(n); }

// ---------------------------------------------------------------------------
// The key function, written out from its definition: the value starts at 30
// times the first byte of the first key (unsigned); then every byte of the
// first, second and third key in turn, taken as a signed 8-bit number,
// gives v = v ^ ((v << 5) + (v >> 3) + c), in unsigned 32-bit arithmetic.

uint32_t referenceKey(const Key &k, bool signedBytes = true) {
    // The first part must be set, as it is dereferenced without a test. The table functions refuse
    // a NULL first key, so a model key without one has no meaning here.
    const std::string &first = *k.name;
    // The first byte is read as unsigned for the starting value, although the loop below reads the
    // same byte as signed. For 0xE9 the start is 30 * 233, while the mixing step adds -23. An
    // empty first string starts at 0.
    uint32_t v = 30u * static_cast<unsigned char>(first.empty() ? '\0' : first[0]);
    // A missing part and an empty part both contribute nothing, so {"a", NULL} and {"a", ""} get
    // the same value and land in the same bucket. Telling them apart is left to the key
    // comparison. Part boundaries don't enter either: "ab" followed by "c" mixes the same bytes as
    // "a" followed by "bc".
    for (const Str *part : {&k.name, &k.name2, &k.name3}) {
        if (!*part) continue;
        for (unsigned char byte : **part) {
            int32_t c = byte;
            // Bytes from 0x80 up count as byte - 256, so 0xFF adds -1. With signedBytes off the
            // raw value is used; the scan order test needs that variant to prove that its keys can
            // show the difference.
            if (signedBytes && byte >= 0x80) c -= 256;
            // The cast turns a negative c into its value modulo 2^32, so adding it subtracts in
            // unsigned arithmetic: -23 becomes 4294967273, and the sum wraps to 23 less. No signed
            // overflow can occur.
            v ^= (v << 5) + (v >> 3) + static_cast<uint32_t>(c);
        }
    }
    return v;
}

// The model predicts bucket positions from referenceKey, so an error there would upset the
// expectations of most later tests. These values are worked out without calling it.
TEST(HashKey, ReferenceFormulaByHand) {
    // "a": v = 30*97 = 2910; v ^= (2910<<5) + (2910>>3) + 97 = 93120 + 363 + 97.
    EXPECT_EQ(referenceKey({"a", {}, {}}), 2910u ^ 93580u);
    // "\xE9": v = 30*233 = 6990; the byte counts as -23:
    // v ^= 223680 + 873 - 23.
    EXPECT_EQ(referenceKey({"\xE9", {}, {}}), 6990u ^ 224530u);
    // The empty first key starts at 0 and adds nothing; the others still mix.
    EXPECT_EQ(referenceKey({"", {}, {}}), 0u);
    // The first part leaves v at 0, so the shifts add nothing and the byte itself remains: 0 ^ (0
    // + 0 + 97) = 97.
    EXPECT_EQ(referenceKey({"", "a", {}}), 97u);
}

// ---------------------------------------------------------------------------
// The model

struct FreeCall {
    // One call of a release function: the payload it received and the first name of the entry. The
    // ordering lets a test sort two lists before comparing them where the order of the calls is
    // not fixed, as when a whole table is freed.
    void *payload;
    std::string name;
    auto operator<=>(const FreeCall &) const = default;
};

// The release callback gets a payload and a name but no user data, so the list to write to has to
// be global. While it is null, recordFree does nothing. A test that points it at a local vector
// must reset it before the vector goes out of scope.
std::vector<FreeCall> *gFreed = nullptr;

// The name is copied into a std::string at once, since it may belong to the entry that is being
// removed. A null name is stored as a marker text that no expected list contains, so the
// comparison would expose it.
void recordFree(void *payload, const xmlChar *name) {
    if (gFreed != nullptr)
        gFreed->push_back({payload, name ? reinterpret_cast<const char *>(name) : "<NULL>"});
}

// Holds the expected contents twice: payloads_ answers what is stored, buckets_ answers where.
// Each key of the map appears exactly once in buckets_, in the bucket that index() gives for
// count_. The front of a bucket stands for the entry in the table's array, the rest for its chain
// in order. Insertion, removal and growth must keep the two in step, since order() reads only the
// buckets and size() only the map.
class Model {
public:
    // Zero and negative sizes mean 256 buckets. buckets_ is built from count_, which works because
    // count_ is declared before it. maxGrowth bounds only growth: a model may start with more
    // buckets than that, and then it keeps its size.
    explicit Model(int size, size_t maxGrowth = 16384)
        : count_(size <= 0 ? 256 : static_cast<size_t>(size)),
          maxGrowth_(maxGrowth),
          buckets_(count_) {}

    size_t size() const { return payloads_.size(); }
    size_t bucketCount() const { return count_; }
    bool contains(const Key &k) const { return payloads_.count(k) != 0; }
    // Gives nullptr for a key that is absent and for one stored with a NULL payload. Use
    // contains() where the difference matters.
    void *payload(const Key &k) const {
        auto it = payloads_.find(k);
        return it == payloads_.end() ? nullptr : it->second;
    }
    const std::map<Key, void *> &entries() const { return payloads_; }

    // Every entry in scan order.
    std::vector<Key> order() const {
        // Includes entries with NULL payloads, which a table scan passes over. expectedScan
        // filters them out; the copy tests need them, because a copy takes them along.
        std::vector<Key> out;
        for (const auto &b : buckets_) out.insert(out.end(), b.begin(), b.end());
        return out;
    }

    // Adding reports no release calls and may trigger growth. Updating replaces an existing
    // payload and doesn't grow the table even when it inserts a new key. Both go through insert(),
    // where the flag selects the behaviour.
    int add(const Key &k, void *p) { return insert(k, p, false, nullptr); }
    int update(const Key &k, void *p, std::vector<FreeCall> *freed) {
        return insert(k, p, true, freed);
    }

    // Returns -1 and changes nothing for a missing key. Otherwise the key leaves both the bucket
    // and the map. If the front of a bucket goes, the next chained entry becomes the front, which
    // is how the table is expected to refill its array slot.
    int remove(const Key &k, std::vector<FreeCall> *freed) {
        auto it = payloads_.find(k);
        if (it == payloads_.end()) return -1;
        // Removal reports a release call only for a payload that isn't NULL. An update differs:
        // insert() reports the old payload even when it is NULL.
        if (freed != nullptr && it->second != nullptr) freed->push_back({it->second, *k.name});
        auto &b = buckets_[index(k, count_)];
        auto pos = std::find(b.begin(), b.end(), k);
        // Running scans: a saved successor that goes is replaced by its own
        // successor.
        for (Frame *f : frames_) {
            // This has to come before the erase, while pos + 1 still names the successor. Repeated
            // removals move the position along: with c saved and the bucket a b c d e, removing c
            // saves d, and removing d then saves e. All running walks are adjusted, not only the
            // innermost one.
            if (f->next == k)
                f->next = pos + 1 != b.end() ? std::optional<Key>(*(pos + 1)) : std::nullopt;
        }
        b.erase(pos);
        payloads_.erase(it);
        return 0;
    }

    // Walks like a scan: visit(key) is called for every entry reached and may
    // add entries to the model or remove any of them. The position is the
    // entry after the visited one, as it was when the visit began; if that
    // entry goes, the one after it.
    void walk(const std::function<void(const Key &)> &visit) {
        // The frame lives on the stack of this call and is registered so that remove() can correct
        // its position. Nested walks push their own frames, and each pops exactly its own, since
        // the inner walk returns before the outer goes on.
        Frame f;
        frames_.push_back(&f);
        for (size_t i = 0; i < count_; i++) {
            // The reference stays valid during the callbacks because growth is put off while a
            // frame is registered, so buckets_ itself isn't replaced. The contents of b may
            // change, which is why positions are kept as keys and not as iterators.
            auto &b = buckets_[i];
            std::optional<Key> cur;
            if (!b.empty()) cur = b[0];
            while (cur) {
                auto pos = std::find(b.begin(), b.end(), *cur);
                // The successor is fixed before the visit. An entry added behind the last one of a
                // bucket during that last visit is therefore not reached, whereas one added while
                // a successor was already saved is, since it stands behind that successor. Entries
                // added to later buckets are reached as well.
                f.next = pos + 1 != b.end() ? std::optional<Key>(*(pos + 1)) : std::nullopt;
                visit(*cur);
                cur = f.next;
            }
        }
        frames_.pop_back();
        // Only the end of the outermost walk may grow the table. However many additions asked for
        // growth in the meantime, it happens once, by one factor of 8.
        if (frames_.empty() && pending_) {
            pending_ = false;
            grow();
        }
    }

    // Frames and the pending flag are left out on purpose. Frames point at stack objects of walks
    // running on the other model, and following them from a copy would change the wrong walk.
    // Copies are taken between walks, when neither holds anything.
    Model(const Model &o)
        : count_(o.count_),
          maxGrowth_(o.maxGrowth_),
          buckets_(o.buckets_),
          payloads_(o.payloads_) {}
    // Takes over contents and layout but leaves this object's own frames and pending flag alone,
    // for the same reason as the copy constructor. The random test uses it to adopt the state
    // predicted for a scan.
    Model &operator=(const Model &o) {
        count_ = o.count_;
        maxGrowth_ = o.maxGrowth_;
        buckets_ = o.buckets_;
        payloads_ = o.payloads_;
        return *this;
    }

private:
    // The bucket count is a parameter because grow() computes positions for the new layout while
    // count_ still describes the old one.
    static size_t index(const Key &k, size_t n) { return referenceKey(k) % n; }

    // The common path of add and update. Result 0 means stored, -1 means that an add met an
    // existing key, in which case neither the payload nor the layout changes.
    int insert(const Key &k, void *p, bool update, std::vector<FreeCall> *freed) {
        auto it = payloads_.find(k);
        if (it != payloads_.end()) {
            if (!update) return -1;
            // A replaced payload is reported whatever its value, NULL included. The entry keeps
            // its place in the bucket, so an update of an existing key doesn't alter the scan
            // order.
            if (freed != nullptr) freed->push_back({it->second, *k.name});
            it->second = p;
            return 0;
        }
        auto &b = buckets_[index(k, count_)];
        // Counts the moves along the chain needed to get from the front entry to the last one,
        // taken before the new key goes in. An empty bucket and one with a single entry both need
        // 0 steps, ten entries need 9.
        size_t steps = b.empty() ? 0 : b.size() - 1;
        b.push_back(k);
        payloads_[k] = p;
        // The limit is crossed when a bucket already holds at least ten entries, so the eleventh
        // is the first that can trigger growth. The new key is already in place by then and moves
        // along with the others. While a walk runs, the wish is only noted.
        if (!update && steps > 8) {
            if (!frames_.empty())
                pending_ = true;
            else
                grow();
        }
        return 0;
    }

    // In-array entries first, in old bucket order; then chained entries in
    // old bucket and chain order, each taking an empty slot or going right
    // behind the slot's entry.
    void grow() {
        // Growth multiplies the bucket count by 8: 1, 8, 64, 512, 4096, or 256, 2048, 16384.
        // Beyond maxGrowth_ nothing happens and the layout stays, so a long chain simply gets
        // longer. The test against 8 catches a product that wrapped around, as count_ is at least
        // 1.
        size_t n = count_ * 8;
        if (n < 8 || n > maxGrowth_) return;
        // Two front entries can't meet in one new bucket: their values differ modulo count_, so
        // they differ modulo 8 * count_ too. Each old bucket spreads over eight new ones of its
        // own; index 5 of 256 goes to 5, 261, 517 and so on up to 1797.
        std::vector<std::vector<Key>> fresh(n);
        for (const auto &b : buckets_)
            if (!b.empty()) fresh[index(b[0], n)].push_back(b[0]);
        // Later chained entries go right behind the front, which reverses them. If a, b, c and d
        // of one old bucket all land in the same new one, the result is a, d, c, b. Scans make
        // this visible, so the order of the two passes and the insertion point must stay as they
        // are.
        for (const auto &b : buckets_) {
            for (size_t j = 1; j < b.size(); j++) {
                auto &dst = fresh[index(b[j], n)];
                if (dst.empty())
                    dst.push_back(b[j]);
                else
                    dst.insert(dst.begin() + 1, b[j]);
            }
        }
        buckets_ = std::move(fresh);
        count_ = n;
    }

    // Equal to buckets_.size() between calls; grow() replaces both together.
    size_t count_;
    size_t maxGrowth_;
    std::vector<std::vector<Key>> buckets_;
    // The map is ordered by Key, so walking entries() gives the same sequence as a std::set of the
    // same keys. The callbacks of the random test need that to pick the same entry on both sides.
    std::map<Key, void *> payloads_;
    // The position of one running walk: the key to visit next, or nothing at the end of the
    // bucket. It must name a key that is still in the bucket, which remove() sees to.
    struct Frame {
        std::optional<Key> next;
    };
    std::vector<Frame *> frames_;
    // Set when an add wanted to grow during a walk, cleared by the outermost walk before it grows.
    bool pending_ = false;
};

// ---------------------------------------------------------------------------
// Reading a table back

struct Visit {
    // The names are copies, so a list of visits can still be compared after the table has been
    // changed or freed.
    Key key;
    void *payload;
    bool operator==(const Visit &) const = default;
};

[[maybe_unused]] void PrintTo(const Visit &v, std::ostream *os) {
    *os << show(v.key) << "->" << v.payload;
}

void collectFull(void *payload, void *data, const xmlChar *name, const xmlChar *name2,
                 const xmlChar *name3) {
    // The scan passes the list through its user data pointer, which must therefore point at a
    // std::vector<Visit>.
    static_cast<std::vector<Visit> *>(data)->push_back({{S(name), S(name2), S(name3)}, payload});
}

std::vector<Visit> scanAll(xmlHashTablePtr t) {
    std::vector<Visit> out;
    xmlHashScanFull(t, collectFull, &out);
    return out;
}

// Leaves out entries whose payload is NULL, since a scan doesn't call back for them. They still
// count in the size, so matches() can notice their loss only there.
std::vector<Visit> expectedScan(const Model &m) {
    std::vector<Visit> out;
    for (const Key &k : m.order())
        if (void *p = m.payload(k)) out.push_back({k, p});
    return out;
}

// Splits each key at its first ':' for the qualified lookups.
struct QName {
    Str prefix, local;
};
// Splits at the first colon only: "x:y" gives "x" and "y", ":b" gives an empty prefix and "b",
// "b:" gives "b" and an empty local part. Without a colon the prefix is missing, not empty,
// because an empty prefix would still stand for a leading colon. A missing string gives two
// missing parts.
QName split(const Str &s) {
    if (!s) return {};
    size_t colon = s->find(':');
    if (colon == std::string::npos) return {std::nullopt, s};
    return {s->substr(0, colon), s->substr(colon + 1)};
}

void *lookupByShape(xmlHashTablePtr t, const Key &k, const xmlChar *n1, const xmlChar *n2,
                    const xmlChar *n3, int variant) {
    // The key decides which functions can express the query, and variant picks among them. A key
    // with one part goes through the one, two and three name forms for remainders 0, 1 and 2; a
    // key with a third part goes through the last form whatever the remainder. The pointers come
    // separately, so the caller chooses how the strings are presented.
    if (!k.name3 && !k.name2 && variant % 3 == 0) return xmlHashLookup(t, n1);
    if (!k.name3 && variant % 3 == 1) return xmlHashLookup2(t, n1, n2);
    return xmlHashLookup3(t, n1, n2, n3);
}

void *qualifiedLookupByShape(xmlHashTablePtr t, const Key &k, int variant) {
    // These locals own the pieces that X points into, so they have to live until the lookup
    // returns.
    QName a = split(k.name), b = split(k.name2), c = split(k.name3);
    if (!k.name3 && !k.name2 && variant % 3 == 0) return xmlHashQLookup(t, X(a.prefix), X(a.local));
    if (!k.name3 && variant % 3 == 1)
        return xmlHashQLookup2(t, X(a.prefix), X(a.local), X(b.prefix), X(b.local));
    return xmlHashQLookup3(t, X(a.prefix), X(a.local), X(b.prefix), X(b.local), X(c.prefix),
                           X(c.local));
}

// Everything a caller can see of the table agrees with the model: the size,
// the scan (order included), and plain and qualified lookups of every key.
::testing::AssertionResult matches(xmlHashTablePtr t, const Model &m, bool orderToo = true) {
    // The size goes first because it covers what the scan can't show, entries with a NULL payload.
    // The lookups at the end cover the opposite case, an entry that scans reach but that isn't
    // found under its key.
    if (xmlHashSize(t) != static_cast<int>(m.size()))
        return ::testing::AssertionFailure() << "size " << xmlHashSize(t) << ", model " << m.size();
    std::vector<Visit> got = scanAll(t), want = expectedScan(m);
    if (!orderToo) {
        // Sorting by key alone is enough, since a key occurs at most once in a table. It is used
        // where a failed allocation may have prevented growth and so changed the layout but not
        // the contents.
        auto less = [](const Visit &a, const Visit &b) { return a.key < b.key; };
        std::sort(got.begin(), got.end(), less);
        std::sort(want.begin(), want.end(), less);
    }
    if (got != want) {
        auto f = ::testing::AssertionFailure()
                 << "scan differs (bucket count in the model " << m.bucketCount() << ")\n got:";
        for (auto &v : got) f << " " << show(v.key);
        f << "\nwant:";
        for (auto &v : want) f << " " << show(v.key);
        return f;
    }
    // Counting up per key cycles through the lookup forms, so a table with several keys exercises
    // more than one of them on each comparison.
    int variant = 0;
    for (const auto &[k, p] : m.entries()) {
        variant++;
        // For an entry stored with a NULL payload this accepts nullptr, the same answer an absent
        // key gives.
        if (void *q = lookupByShape(t, k, X(k.name), X(k.name2), X(k.name3), variant); q != p)
            return ::testing::AssertionFailure() << "lookup " << show(k) << " gave " << q;
        if (void *q = qualifiedLookupByShape(t, k, variant); q != p)
            return ::testing::AssertionFailure() << "qualified lookup " << show(k) << " gave " << q;
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Keys

const char *const kNamePool[] = {
    "",          "a",        "b",
    "ab",        "ba",       "a:b",
    ":b",        "b:",       "x:y",
    "y",         "x",        "\xC3\xA9",
    "\xE9t\xE9", "\xFF\x80", "\x7F\x80\x81",
    "name",      "attr",     "elem",
    "ns:elem",   "xml:lang", "id",
    "IDREF",     "href",     "long-name-0123456789abcdefghijklmnopqrstuvwxyz",
};

// A seeded stream of random choices. Two generators built from the same seed give the same
// sequence as long as the same calls are made in the same order, and the scan test depends on
// exactly that.
class KeyGen {
public:
    explicit KeyGen(uint32_t seed) : rng_(seed) {}
    std::mt19937 &rng() { return rng_; }

    // Chooses evenly among 64 names: the 24 in the pool and "k0" to "k39". Index 23 is the last
    // pool name, 24 gives "k0". The small range makes repeated keys frequent, so that refused
    // adds, replaced payloads and successful removals all occur.
    Str pick() {
        size_t n = std::size(kNamePool) + 40;
        size_t i = std::uniform_int_distribution<size_t>(0, n - 1)(rng_);
        if (i < std::size(kNamePool)) return std::string(kNamePool[i]);
        return "k" + std::to_string(i - std::size(kNamePool));
    }
    Key key() {
        Key k{pick(), {}, {}};
        // Shape 0, a quarter of the cases, leaves a key with one part. The first name is set in
        // every shape, as referenceKey requires.
        int shape = std::uniform_int_distribution<int>(0, 3)(rng_);
        if (shape >= 1) k.name2 = pick();
        if (shape == 3) k.name3 = pick();
        if (shape == 2 && coin(0.3)) k.name3 = pick();  // NULL second, set third
        return k;
    }
    bool coin(double p) { return std::bernoulli_distribution(p)(rng_); }
    // Gives 0 to n - 1, so n must be at least 1. Callers that pass a table size test for an empty
    // table first.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

private:
    std::mt19937 rng_;
};

// How keys are handed to a table: copies that die right after the call, or,
// for a table with a dictionary, interned strings or pointers into the
// middle of interned strings (the dictionary owns those too).
enum class Present { Copy, Interned, Interior };

// Turns model keys into the pointers passed to the table and keeps the copies alive for the length
// of one step. Interned and Interior need a dictionary; without one only Copy may be asked for.
class Presenter {
public:
    explicit Presenter(xmlDictPtr dict) : dict_(dict) {}
    const xmlChar *operator()(const Str &s, Present how) {
        if (!s) return nullptr;
        switch (how) {
        case Present::Copy:
            // Each copy sits in its own heap object. If the vector held the strings directly, its
            // growth could move short ones, whose characters are stored inside the string object,
            // and pointers already handed out for the same call would dangle.
            held_.push_back(std::make_unique<std::string>(*s));
            return ::X(held_.back()->c_str());
        case Present::Interned: return xmlDictLookup(dict_, ::X(s->c_str()), -1);
        // Interns "q:" plus the text and steps over the two added bytes. The result is terminated,
        // has the wanted content and is owned by the dictionary, yet it is not the pointer that
        // interning the text itself returns.
        case Present::Interior: return xmlDictLookup(dict_, ::X(("q:" + *s).c_str()), -1) + 2;
        }
        return nullptr;
    }
    // Called after the table operation and before the comparison with the model. A table that had
    // kept a caller's pointer instead of its own copy or an interned string would then be reading
    // freed memory.
    void release() { held_.clear(); }

private:
    xmlDictPtr dict_;
    std::vector<std::unique_ptr<std::string>> held_;
};

// ---------------------------------------------------------------------------
// Random operations against the model

struct ModelCase {
    int size;
    bool dict;
    uint32_t seed;
};

void PrintTo(const ModelCase &c, std::ostream *os) {
    *os << "size " << c.size << (c.dict ? " with dictionary" : "") << " seed " << c.seed;
}

// Scans whose callback changes the table: it may remove the visited entry,
// remove some other entry and add a new one, as a random stream decides. The
// same stream drives the callback of the real scan and the model's walk, so
// their logs must agree line by line.
template <class Ops>
std::string applyActions(KeyGen &g, const Key &visited, Ops &ops) {
    // The random draws don't depend on what the table answers: both coins and the pick are taken
    // before any operation, whether they are needed or not. If a draw hung on a result, one
    // difference would shift all later decisions and hide where the two sides parted.
    bool removeVisited = g.coin(0.2);
    bool removeOther = g.coin(0.05);
    uint32_t pick = static_cast<uint32_t>(g.rng()());
    bool add = g.coin(0.3);
    Key added = add ? g.key() : Key{};
    std::string line = show(visited);
    if (removeVisited) line += " remove " + std::to_string(ops.removeVisited());
    if (removeOther) {
        // The list is fetched after the visited entry may have gone, so a removal here hits an
        // entry that is still present. Both implementations of Ops return the keys in Key order,
        // which makes the same pick mean the same entry.
        std::vector<Key> live = ops.liveKeys();
        if (!live.empty()) {
            const Key &other = live[pick % live.size()];
            line += " remove " + show(other) + " " + std::to_string(ops.remove(other));
        }
    }
    // The result code is logged too, so a refused add of an existing key has to be refused on both
    // sides.
    if (add) line += " add " + show(added) + " " + std::to_string(ops.add(added));
    return line;
}

// What a scan callback needs, passed through the single user data pointer. The real scan fills log
// and freed, and the test compares them with what the model's walk recorded.
struct ScanRun {
    xmlHashTablePtr table;
    KeyGen *decide;
    // Leads from a payload back to the full key. A plain scan reports only the first name, so this
    // is how its callback learns the other two.
    std::map<void *, Key> *keyOf;
    uintptr_t *nextTag;
    // The keys now in the table, kept up to date by TableOps. It holds entries with NULL payloads
    // too, which the callback isn't called for but may still remove.
    std::set<Key> live;
    bool full;
    bool useGivenNames;  // remove through the key pointers the callback got
    std::vector<std::string> log;
    std::vector<FreeCall> freed;
};

struct TableOps {
    ScanRun &run;
    const Key &visited;
    const xmlChar *name, *name2, *name3;

    int removeVisited() {
        // With useGivenNames the key pointers received from the scan go straight into the removal.
        // They may be the entry's own strings, so this checks that the table doesn't use them
        // after giving them up. The other path passes copies with the same text.
        int rc = run.useGivenNames ? xmlHashRemoveEntry3(run.table, name, name2, name3, recordFree)
                                   : remove(visited);
        if (rc == 0) run.live.erase(visited);
        return rc;
    }
    int remove(const Key &k) {
        int rc = xmlHashRemoveEntry3(run.table, X(k.name), X(k.name2), X(k.name3), recordFree);
        if (rc == 0) run.live.erase(k);
        return rc;
    }
    int add(const Key &k) {
        // The tag is used up even if the add is refused. ModelOps counts in the same way, so equal
        // sequences of operations yield equal payloads on both sides.
        void *p = tag((*run.nextTag)++);
        int rc = xmlHashAddEntry3(run.table, X(k.name), X(k.name2), X(k.name3), p);
        if (rc == 0) {
            (*run.keyOf)[p] = k;
            run.live.insert(k);
        }
        return rc;
    }
    std::vector<Key> liveKeys() const { return {run.live.begin(), run.live.end()}; }
};

void actOnVisit(ScanRun &run, void *payload, const xmlChar *name, const xmlChar *name2,
                const xmlChar *name3) {
    // at() throws for an unknown payload, so a scan that hands out a wrong pointer ends the test
    // instead of creating an empty key. The key is copied because the entry may be removed while
    // it is still needed.
    Key k = run.keyOf->at(payload);
    if (run.full && Key{S(name), S(name2), S(name3)} != k) {
        run.log.push_back("wrong names for " + show(k));
        return;
    }
    // Release calls made by the callback's own removals go to a list of their own, separate from
    // the one that covers the steps of the main loop. Setting the pointer back to null drops
    // anything recorded outside the callback.
    gFreed = &run.freed;
    TableOps ops{run, k, name, name2, name3};
    run.log.push_back(applyActions(*run.decide, k, ops));
    gFreed = nullptr;
}

void scanVisit(void *payload, void *data, const xmlChar *name) {
    auto &run = *static_cast<ScanRun *>(data);
    Key k = run.keyOf->at(payload);
    // Only the first name can be checked here. The second and third parts come from the stored
    // key, so a removal with given names mixes the table's pointer with two copies.
    if (S(name) != k.name) {
        run.log.push_back("wrong name for " + show(k));
        return;
    }
    actOnVisit(run, payload, name, X(k.name2), X(k.name3));
}

void scanVisitFull(void *payload, void *data, const xmlChar *name, const xmlChar *name2,
                   const xmlChar *name3) {
    actOnVisit(*static_cast<ScanRun *>(data), payload, name, name2, name3);
}

// The model's counterpart of TableOps, with the same four operations and the same return codes.
// Both are plugged into applyActions, so the script of a callback is written only once.
struct ModelOps {
    Model &m;
    const Key &visited;
    uintptr_t &nextTag;
    std::vector<FreeCall> &freed;

    int removeVisited() { return m.remove(visited, &freed); }
    int remove(const Key &k) { return m.remove(k, &freed); }
    // Advances the tag before the outcome is known, as TableOps::add does.
    int add(const Key &k) { return m.add(k, tag(nextTag++)); }
    std::vector<Key> liveKeys() const {
        std::vector<Key> out;
        for (const auto &e : m.entries()) out.push_back(e.first);
        return out;
    }
};

void *copyPayload(void *payload, const xmlChar *) {
    // The offset makes a payload of the copy differ from its original, so a copy that skipped the
    // function would fail the comparison. NULL stays NULL, which keeps such entries invisible to
    // scans in the copy as well.
    return payload == nullptr ? nullptr : tag(reinterpret_cast<uintptr_t>(payload) + 1000000);
}

class HashModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(HashModel, RandomOperationsMatchTheModel) {
    const ModelCase &c = GetParam();
    xmlDictPtr dict = c.dict ? xmlDictCreate() : nullptr;
    if (c.dict) {
        ASSERT_NE(dict, nullptr);
    }
    xmlHashTablePtr t = c.dict ? xmlHashCreateDict(c.size, dict) : xmlHashCreate(c.size);
    ASSERT_NE(t, nullptr);
    Model m(c.size);
    KeyGen g(c.seed);
    Presenter present(dict);
    std::map<void *, Key> keyOf;
    uintptr_t nextTag = 1;
    // freed collects what the table released, wantFreed what the model says it should have. Both
    // run on through all steps outside scans, so their order across operations is compared too.
    std::vector<FreeCall> freed, wantFreed;
    gFreed = &freed;

    // A table without a dictionary gets only plain copies. With one, each operation draws one of
    // three presentations, so a key may be stored through one kind of pointer and looked up
    // through another.
    auto how = [&] { return c.dict ? static_cast<Present>(g.below(3)) : Present::Copy; };
    // About one payload in twelve is NULL. The others are new tags, entered in keyOf even if the
    // operation is then refused; an unused tag does no harm, while a missing one would make a
    // later callback throw.
    auto newPayload = [&](const Key &k) -> void * {
        if (g.coin(0.08)) return nullptr;
        void *p = tag(nextTag++);
        keyOf[p] = k;
        return p;
    };

    const int steps = 1500;
    for (int step = 0; step < steps; step++) {
        int op = g.below(100);
        // Drawn in each step, also for operations that may not use it. The seed alone then fixes
        // the run, so a failing step can be reproduced.
        Key k = g.key();
        std::string what;
        if (op < 45) {
            what = "add " + show(k);
            Present h = how();
            void *p = newPayload(k);
            int rc;
            if (!k.name2 && !k.name3 && g.coin(0.5))
                rc = xmlHashAddEntry(t, present(k.name, h), p);
            else if (!k.name3 && g.coin(0.5))
                rc = xmlHashAddEntry2(t, present(k.name, h), present(k.name2, h), p);
            else
                rc = xmlHashAddEntry3(t, present(k.name, h), present(k.name2, h),
                                      present(k.name3, h), p);
            // Table and model get the same key and payload and must agree on the result. An
            // assertion stops the test here, because after one difference all later comparisons
            // would be noise.
            ASSERT_EQ(rc, m.add(k, p)) << what;
        } else if (op < 58) {
            what = "update " + show(k);
            Present h = how();
            void *p = newPayload(k);
            int rc;
            if (!k.name2 && !k.name3 && g.coin(0.5))
                rc = xmlHashUpdateEntry(t, present(k.name, h), p, recordFree);
            else if (!k.name3 && g.coin(0.5))
                rc = xmlHashUpdateEntry2(t, present(k.name, h), present(k.name2, h), p, recordFree);
            else
                rc = xmlHashUpdateEntry3(t, present(k.name, h), present(k.name2, h),
                                         present(k.name3, h), p, recordFree);
            // Updating either replaces a payload, which adds one expected release call, or inserts
            // a new entry without one.
            ASSERT_EQ(rc, m.update(k, p, &wantFreed)) << what;
        } else if (op < 72) {
            // Mostly keys that are present, so removal really happens.
            if (m.size() > 0 && g.coin(0.8)) {
                // A random key would often be absent. Stepping through the ordered map to a random
                // position gives a key that is certainly stored; the size test above keeps below()
                // from getting 0.
                auto it = m.entries().begin();
                std::advance(it, g.below(static_cast<int>(m.size())));
                k = it->first;
            }
            what = "remove " + show(k);
            Present h = how();
            int rc;
            if (!k.name2 && !k.name3 && g.coin(0.5))
                rc = xmlHashRemoveEntry(t, present(k.name, h), recordFree);
            else if (!k.name3 && g.coin(0.5))
                rc = xmlHashRemoveEntry2(t, present(k.name, h), present(k.name2, h), recordFree);
            else
                rc = xmlHashRemoveEntry3(t, present(k.name, h), present(k.name2, h),
                                         present(k.name3, h), recordFree);
            ASSERT_EQ(rc, m.remove(k, &wantFreed)) << what;
        } else if (op < 84) {
            what = "lookup";
            if (m.size() > 0) {
                auto it = m.entries().begin();
                std::advance(it, g.below(static_cast<int>(m.size())));
                const Key &e = it->first;
                Present h = how();
                // The expected value comes from the map and may be NULL. The step number serves as
                // the variant, so the form of lookup changes from step to step.
                EXPECT_EQ(lookupByShape(t, e, present(e.name, h), present(e.name2, h),
                                        present(e.name3, h), step),
                          it->second)
                    << show(e);
            }
            // The key drawn for this step may happen to be stored. Only when the model says it is
            // absent can nullptr be demanded.
            if (!m.contains(k)) {
                Present h = how();
                EXPECT_EQ(
                    xmlHashLookup3(t, present(k.name, h), present(k.name2, h), present(k.name3, h)),
                    nullptr)
                    << show(k);
                EXPECT_EQ(qualifiedLookupByShape(t, k, step), nullptr) << show(k);
            }
        } else if (op < 97) {
            // A scan whose callback removes visited entries and adds others.
            int kind = g.below(4);
            Key filter{};
            bool filtered = kind >= 2;
            // The filter starts from a stored key and then loses some parts at random. A part that
            // is missing matches anything, so dropping all three visits the whole table. With an
            // empty table the filter stays without parts.
            if (filtered && m.size() > 0) {
                auto it = m.entries().begin();
                std::advance(it, g.below(static_cast<int>(m.size())));
                filter = it->first;
                if (g.coin(0.5)) filter.name = std::nullopt;
                if (g.coin(0.5)) filter.name2 = std::nullopt;
                if (g.coin(0.7)) filter.name3 = std::nullopt;
            }
            what = "scan kind " + std::to_string(kind) + " filter " + show(filter);
            uint32_t actionSeed = static_cast<uint32_t>(g.rng()());

            // The model's walk first, on a copy, with its own replay of the
            // random decisions.
            Model predicted = m;
            KeyGen decideModel(actionSeed);
            // A second counter with the same starting value. The real scan advances nextTag
            // itself, and if the logs agree, both have handed out the same number of tags.
            uintptr_t modelTag = nextTag;
            std::vector<std::string> wantLog;
            std::vector<FreeCall> scanFreed;
            predicted.walk([&](const Key &v) {
                // These conditions stand for what the table decides before it calls back: no visit
                // for a NULL payload, then a comparison for each filter part that is set. They
                // must not draw from the generator, as the real callback doesn't run for these
                // entries.
                if (predicted.payload(v) == nullptr) return;
                if (filter.name && v.name != filter.name) return;
                if (filter.name2 && v.name2 != filter.name2) return;
                if (filter.name3 && v.name3 != filter.name3) return;
                ModelOps ops{predicted, v, modelTag, scanFreed};
                wantLog.push_back(applyActions(decideModel, v, ops));
            });

            // Starts from the same seed as the model's generator, so the n-th visit gets the same
            // decisions on both sides, provided that the visits come in the same order.
            KeyGen decide(actionSeed);
            std::set<Key> live;
            for (const auto &e : m.entries()) live.insert(e.first);
            ScanRun run{t, &decide, &keyOf, &nextTag, live, kind % 2 == 1, g.coin(0.5), {}, {}};
            gFreed = nullptr;
            const xmlChar *f1 = X(filter.name), *f2 = X(filter.name2), *f3 = X(filter.name3);
            switch (kind) {
            case 0: xmlHashScan(t, scanVisit, &run); break;
            case 1: xmlHashScanFull(t, scanVisitFull, &run); break;
            case 2: xmlHashScan3(t, f1, f2, f3, scanVisit, &run); break;
            case 3: xmlHashScanFull3(t, f1, f2, f3, scanVisitFull, &run); break;
            }
            gFreed = &freed;
            ASSERT_EQ(run.log, wantLog) << what;
            EXPECT_EQ(run.freed, scanFreed) << what;
            // The prediction becomes the new reference once the logs agree. The comparison at the
            // end of the step then checks the state after the scan, including growth that had to
            // wait for its end.
            m = predicted;
        } else {
            what = "copy";
            // A copy starts with the source's current bucket count and receives the entries one by
            // one in scan order. Its chains can differ from the source's, since a source that has
            // grown holds its entries in another order than they were added in, and adding may
            // make the copy grow.
            Model replay(static_cast<int>(m.bucketCount()));
            for (const Key &e : m.order()) replay.add(e, copyPayload(m.payload(e), nullptr));
            xmlHashTablePtr copy = xmlHashCopy(t, copyPayload);
            ASSERT_NE(copy, nullptr);
            EXPECT_TRUE(matches(copy, replay)) << what;
            // The copy's keys are its own.
            std::vector<const xmlChar *> names;
            xmlHashScanFull(
                copy,
                [](void *, void *data, const xmlChar *n, const xmlChar *n2, const xmlChar *n3) {
                    auto &v = *static_cast<std::vector<const xmlChar *> *>(data);
                    for (const xmlChar *p : {n, n2, n3})
                        if (p) v.push_back(p);
                },
                &names);
            // Collects the source's key pointers. A name in the copy that has the same address
            // would mean that both tables refer to one string, and freeing one of them would
            // affect the other.
            std::set<const xmlChar *> own;
            xmlHashScanFull(
                t,
                [](void *, void *data, const xmlChar *n, const xmlChar *n2, const xmlChar *n3) {
                    auto &v = *static_cast<std::set<const xmlChar *> *>(data);
                    for (const xmlChar *p : {n, n2, n3})
                        if (p) v.insert(p);
                },
                &own);
            for (const xmlChar *p : names) {
                EXPECT_EQ(own.count(p), 0u) << "copy shares a key with its source";
                if (dict) {
                    EXPECT_EQ(xmlDictOwns(dict, p), 0) << "copy keeps dictionary keys";
                }
            }
            xmlHashFree(copy, nullptr);
        }
        // The presented copies are freed before matches() runs, so the comparison reads only what
        // the table holds itself.
        present.release();
        ASSERT_EQ(freed, wantFreed) << "release calls after " << what;
        ASSERT_TRUE(matches(t, m)) << "after step " << step << ": " << what;
    }

    // Keys of a dictionary-bound table are dictionary strings.
    if (dict) {
        // Covers keys that were added as plain copies as well: they too must have ended up as
        // dictionary strings. The check sees only entries that a scan reports.
        xmlHashScanFull(
            t,
            [](void *, void *data, const xmlChar *n, const xmlChar *n2, const xmlChar *n3) {
                auto d = static_cast<xmlDictPtr>(data);
                for (const xmlChar *p : {n, n2, n3})
                    if (p) {
                        EXPECT_EQ(xmlDictOwns(d, p), 1);
                    }
            },
            dict);
    }

    // Earlier release calls have been compared already. What is recorded from here on comes from
    // freeing the table.
    freed.clear();
    xmlHashFree(t, recordFree);
    gFreed = nullptr;
    std::vector<FreeCall> want;
    for (const auto &[k, p] : m.entries())
        if (p != nullptr) want.push_back({p, *k.name});
    // Nothing is claimed about the order in which a table frees its entries, so both lists are
    // sorted first. The count still matters: a payload released twice or not at all makes them
    // differ.
    std::sort(freed.begin(), freed.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(freed, want);
    xmlDictFree(dict);
}

// Size 1 builds long chains and can pass through growth more than once. Zero and -4 use the
// default of 256 buckets, and 5000 can't grow because 40000 exceeds the limit.
INSTANTIATE_TEST_SUITE_P(Sizes, HashModel,
                         ::testing::Values(ModelCase{1, false, 1}, ModelCase{1, true, 2},
                                           ModelCase{2, false, 3}, ModelCase{3, true, 4},
                                           ModelCase{0, false, 5}, ModelCase{0, true, 6},
                                           ModelCase{8, false, 7}, ModelCase{-4, false, 8},
                                           ModelCase{5000, true, 9}, ModelCase{1, false, 10},
                                           ModelCase{1, true, 11}));

// ---------------------------------------------------------------------------
// Directed tests. Payloads are pointers to the Key they were stored under.

struct TableDeleter {
    // Frees the table without a release function, since the payloads in the directed tests belong
    // to a Keys store or to local variables.
    void operator()(xmlHashTable *t) const { xmlHashFree(t, nullptr); }
};
using TablePtr = std::unique_ptr<xmlHashTable, TableDeleter>;

// Owns the keys that serve as payloads. A deque keeps its elements in place when more are
// appended, so the addresses stored in a table remain valid; a vector would move them. The store
// must outlive each use of those payloads.
class Keys {
public:
    void *payload(const Key &k) {
        store_.push_back(k);
        return &store_.back();
    }
    // Valid only for payloads that came from payload(). It reads the store and not the table, so
    // the reference can still be used after the entry has been removed.
    static const Key &of(void *payload) { return *static_cast<const Key *>(payload); }

private:
    std::deque<Key> store_;
};

// Applies the same add to table and model and expects the same result. Each call stores a new
// payload, even for a key that was used before, so a payload replaced by mistake would have
// another address.
int add(xmlHashTablePtr t, Model &m, Keys &keys, const Key &k) {
    void *p = keys.payload(k);
    int rc = xmlHashAddEntry3(t, X(k.name), X(k.name2), X(k.name3), p);
    int want = m.add(k, p);
    EXPECT_EQ(rc, want) << show(k);
    return rc;
}

// Names "<stem>0", "<stem>1", ... : the first count of them that share one
// key value modulo mod.
std::vector<Key> collidingKeys(uint32_t mod, size_t count, const std::string &stem = "c") {
    // Names are sorted by remainder until one group is full, and that group is returned in the
    // order of its numbers. The search ends because there are only mod groups to fill. count must
    // be at least 1, as sizes are tested after an insertion.
    std::map<uint32_t, std::vector<Key>> byResidue;
    for (int i = 0;; i++) {
        Key k{stem + std::to_string(i), {}, {}};
        auto &v = byResidue[referenceKey(k) % mod];
        v.push_back(k);
        if (v.size() == count) return v;
    }
}

// count names "<stem>N" whose key modulo mod is not avoid.
std::vector<Key> keysAvoiding(uint32_t mod, uint32_t avoid, size_t count, const std::string &stem) {
    // Supplies entries for the other buckets. Keeping them out of the bucket under test means that
    // its length depends only on the colliding keys, so the moment of growth can be stated
    // exactly.
    std::vector<Key> out;
    for (int i = 0; out.size() < count; i++) {
        Key k{stem + std::to_string(i), {}, {}};
        if (referenceKey(k) % mod != avoid) out.push_back(k);
    }
    return out;
}

// Reads each key from its payload, so all payloads in the table must come from a Keys store.
// Entries with a NULL payload aren't visited and don't appear.
std::vector<Key> visitedKeys(xmlHashTablePtr t) {
    std::vector<Key> out;
    xmlHashScan(
        t,
        [](void *p, void *data, const xmlChar *) {
            static_cast<std::vector<Key> *>(data)->push_back(Keys::of(p));
        },
        &out);
    return out;
}

TEST(HashScanOrder, FollowsTheKeyFormula) {
    // Keys with bytes 0x80-0xFF, which count negatively, and keys of two and
    // three parts. No bucket gets ten entries, so nothing grows.
    const std::vector<Key> keys = {
        {"a", {}, {}},
        {"b", {}, {}},
        {"\xC3\xA9", {}, {}},
        {"\xE9t\xE9", {}, {}},
        {"ab", "cd", {}},
        {"ab", {}, "cd"},
        {"x", "y", "z"},
        {"\xFF", "\x80", {}},
        {"", "\xC3\xA9", {}},
        {"elem", "attr", {}},
        {"ns:elem", {}, {}},
        {"\x7F\xFE\xFD", {}, {}},
        {"long-\xE2\x82\xAC-name", "\xF0\x9F\x98\x80", "z"},
    };
    for (int size : {13, 0, 97}) {
        SCOPED_TRACE("size " + std::to_string(size));
        uint32_t n = size <= 0 ? 256 : size;
        TablePtr t(xmlHashCreate(size));
        ASSERT_NE(t, nullptr);
        Keys store;
        for (const Key &k : keys)
            ASSERT_EQ(
                xmlHashAddEntry3(t.get(), X(k.name), X(k.name2), X(k.name3), store.payload(k)), 0);

        // Predicts the order without the model. Sorting by bucket index gives the order of the
        // buckets, and a stable sort keeps the order of insertion within one bucket, which is the
        // chain order as long as nothing grows.
        auto orderBy = [&](bool signedBytes) {
            std::vector<Key> order = keys;
            std::stable_sort(order.begin(), order.end(), [&](const Key &a, const Key &b) {
                return referenceKey(a, signedBytes) % n < referenceKey(b, signedBytes) % n;
            });
            return order;
        };
        // The key set tells signed from unsigned bytes apart.
        ASSERT_NE(orderBy(true), orderBy(false));
        EXPECT_EQ(visitedKeys(t.get()), orderBy(true));
    }
}

// Only the addresses of the two integers are used, so they need no value. The second add differs
// from the first in its payload, which shows whether the refused call left the old one in place.
TEST(HashTable, AddRefusesAnExistingKeyAndKeepsThePayload) {
    struct Row {
        Key key;
    } rows[] = {
        {{"a", {}, {}}}, {{"a", "b", {}}}, {{"a", "b", "c"}}, {{"a", {}, "c"}}, {{"", {}, {}}}};
    for (const Row &r : rows) {
        SCOPED_TRACE(show(r.key));
        TablePtr t(xmlHashCreate(0));
        int first, second;
        ASSERT_EQ(xmlHashAddEntry3(t.get(), X(r.key.name), X(r.key.name2), X(r.key.name3), &first),
                  0);
        // The same text from another buffer is the same key.
        std::string copy = *r.key.name;
        // Only the first name comes from another buffer; the other two are passed through the same
        // pointers as before. Equality must therefore come from content, not from the address.
        EXPECT_EQ(
            xmlHashAddEntry3(t.get(), X(copy.c_str()), X(r.key.name2), X(r.key.name3), &second),
            -1);
        EXPECT_EQ(xmlHashLookup3(t.get(), X(r.key.name), X(r.key.name2), X(r.key.name3)), &first);
        EXPECT_EQ(xmlHashSize(t.get()), 1);
    }
}

// Three entries share the first name and differ in which other parts exist. The value computed
// from {"a", "b", NULL} and {"a", NULL, "b"} is the same, so these two fall into one bucket and
// only the comparison part by part separates them.
TEST(HashTable, MissingKeysAreKeysOfTheirOwn) {
    TablePtr t(xmlHashCreate(0));
    int p, q, r;
    ASSERT_EQ(xmlHashAddEntry2(t.get(), X("a"), nullptr, &p), 0);
    ASSERT_EQ(xmlHashAddEntry2(t.get(), X("a"), X("b"), &q), 0);
    ASSERT_EQ(xmlHashAddEntry3(t.get(), X("a"), nullptr, X("b"), &r), 0);
    EXPECT_EQ(xmlHashSize(t.get()), 3);
    EXPECT_EQ(xmlHashLookup(t.get(), X("a")), &p);
    EXPECT_EQ(xmlHashLookup2(t.get(), X("a"), X("b")), &q);
    EXPECT_EQ(xmlHashLookup3(t.get(), X("a"), nullptr, X("b")), &r);
    EXPECT_EQ(xmlHashLookup3(t.get(), X("a"), X("b"), X("b")), nullptr);
    EXPECT_EQ(xmlHashLookup2(t.get(), X("a"), X("")), nullptr);  // empty is not missing
}

// Follows one table through update, removal and freeing. Before the removals it holds four
// entries: a with &q, n with &p, the pair b, c with &r, and the pair n, m with NULL.
TEST(HashTable, ReleaseCallbacks) {
    std::vector<FreeCall> freed;
    gFreed = &freed;
    int p, q, r;
    {
        TablePtr t(xmlHashCreate(1));  // one bucket: the chain is exercised
        ASSERT_EQ(xmlHashAddEntry(t.get(), X("a"), &p), 0);
        ASSERT_EQ(xmlHashAddEntry(t.get(), X("n"), nullptr), 0);
        ASSERT_EQ(xmlHashAddEntry2(t.get(), X("b"), X("c"), &r), 0);

        // Update calls the release function once with the old payload, even
        // a NULL one; updating an absent key adds without a call.
        EXPECT_EQ(xmlHashUpdateEntry(t.get(), X("a"), &q, recordFree), 0);
        EXPECT_EQ(freed, (std::vector<FreeCall>{{&p, "a"}}));
        EXPECT_EQ(xmlHashLookup(t.get(), X("a")), &q);
        EXPECT_EQ(xmlHashUpdateEntry(t.get(), X("n"), &p, recordFree), 0);
        EXPECT_EQ(freed, (std::vector<FreeCall>{{&p, "a"}, {nullptr, "n"}}));
        EXPECT_EQ(xmlHashUpdateEntry2(t.get(), X("n"), X("m"), nullptr, recordFree), 0);
        EXPECT_EQ(freed.size(), 2u);
        EXPECT_EQ(xmlHashSize(t.get()), 4);

        // Removal releases non-NULL payloads only; a missing key is -1.
        freed.clear();
        EXPECT_EQ(xmlHashRemoveEntry2(t.get(), X("n"), X("m"), recordFree), 0);
        EXPECT_EQ(xmlHashRemoveEntry2(t.get(), X("n"), X("m"), recordFree), -1);
        EXPECT_EQ(xmlHashRemoveEntry(t.get(), X("zz"), recordFree), -1);
        EXPECT_TRUE(freed.empty());
        EXPECT_EQ(xmlHashRemoveEntry(t.get(), X("n"), recordFree), 0);
        EXPECT_EQ(freed, (std::vector<FreeCall>{{&p, "n"}}));

        // Free releases each remaining non-NULL payload once.
        freed.clear();
        ASSERT_EQ(xmlHashAddEntry3(t.get(), X("z"), X("y"), X("x"), nullptr), 0);
        // Releasing the pointer first keeps the deleter from freeing the table a second time. The
        // table is freed here explicitly because the release function has to be passed.
        xmlHashFree(t.release(), recordFree);
        std::sort(freed.begin(), freed.end());
        // The entry added last has a NULL payload and is missing from the list, as no call is due
        // for it.
        std::vector<FreeCall> want = {{&q, "a"}, {&r, "b"}};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(freed, want);
    }
    gFreed = nullptr;
}

// Each row stores one key and asks for it by prefix and local name. A prefix counts as prefix,
// colon and name joined together, so "x" and "y" find "x:y" but neither "xy" nor "x:yz". A null
// prefix adds no colon, while an empty one does and finds ":b".
TEST(HashTable, QualifiedLookup) {
    struct Row {
        Key stored;
        const char *p1, *n1, *p2, *n2, *p3, *n3;
        // Decides which of the pairs reach the table. The rows for forms 1 and 2 leave the unused
        // pairs null.
        int form;  // 1, 2 or 3: which QLookup
        bool found;
    } rows[] = {
        {{"x:y", {}, {}}, "x", "y", nullptr, nullptr, nullptr, nullptr, 1, true},
        {{"y", {}, {}}, nullptr, "y", nullptr, nullptr, nullptr, nullptr, 1, true},
        {{"x:y", {}, {}}, nullptr, "x:y", nullptr, nullptr, nullptr, nullptr, 1, true},
        {{"xy", {}, {}}, "x", "y", nullptr, nullptr, nullptr, nullptr, 1, false},
        {{"x:yz", {}, {}}, "x", "y", nullptr, nullptr, nullptr, nullptr, 1, false},
        {{"x:y", {}, {}}, "x:", "y", nullptr, nullptr, nullptr, nullptr, 1, false},
        {{":b", {}, {}}, "", "b", nullptr, nullptr, nullptr, nullptr, 1, true},
        {{"\xC3\xA9:\xE9t\xE9", {}, {}},
         "\xC3\xA9",
         "\xE9t\xE9",
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         1,
         true},
        {{"a:b", "c:d", {}}, "a", "b", "c", "d", nullptr, nullptr, 2, true},
        {{"a:b", "d", {}}, "a", "b", nullptr, "d", nullptr, nullptr, 2, true},
        {{"a:b", {}, {}}, "a", "b", nullptr, nullptr, nullptr, nullptr, 2, true},
        {{"a:b", "d", {}}, "a", "b", nullptr, nullptr, nullptr, nullptr, 2, false},
        {{"a:b", {}, {}}, "a", "b", "c", nullptr, nullptr, nullptr, 2, false},
        {{"a:b", {}, "e:\xFF"}, "a", "b", nullptr, nullptr, "e", "\xFF", 3, true},
        {{"a", "b", "c"}, nullptr, "a", nullptr, "b", nullptr, "c", 3, true},
        {{"a", "b", "c"}, nullptr, "a", nullptr, "b", nullptr, nullptr, 3, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(show(r.stored) + " queried as " + (r.p1 ? r.p1 : "NULL") + " " + r.n1);
        // Many buckets, so a wrong key misses the bucket.
        TablePtr t(xmlHashCreate(4093));
        // Only its address matters: the row expects either this address or nullptr.
        int payload;
        ASSERT_EQ(xmlHashAddEntry3(t.get(), X(r.stored.name), X(r.stored.name2), X(r.stored.name3),
                                   &payload),
                  0);
        void *got = r.form == 1   ? xmlHashQLookup(t.get(), X(r.p1), X(r.n1))
                    : r.form == 2 ? xmlHashQLookup2(t.get(), X(r.p1), X(r.n1), X(r.p2), X(r.n2))
                                  : xmlHashQLookup3(t.get(), X(r.p1), X(r.n1), X(r.p2), X(r.n2),
                                                    X(r.p3), X(r.n3));
        EXPECT_EQ(got, r.found ? &payload : nullptr);
    }
}

// Checks the failure value of each function when the table, the first name or the callback is
// missing. The valid table holds one entry named "a", so a call that ignored the missing argument
// would have something to find or to change.
TEST(HashTable, MissingArgumentsGiveTheFailureValue) {
    TablePtr t(xmlHashCreate(0));
    int p;
    ASSERT_EQ(xmlHashAddEntry(t.get(), X("a"), &p), 0);
    xmlHashTablePtr none = nullptr;
    auto copier = [](void *payload, const xmlChar *) { return payload; };
    auto scanner = [](void *, void *data, const xmlChar *) { ++*static_cast<int *>(data); };
    auto full = [](void *, void *data, const xmlChar *, const xmlChar *, const xmlChar *) {
        ++*static_cast<int *>(data);
    };
    struct Row {
        const char *what;
        // The calls are wrapped in functions so that they run in the loop at the end, one row at a
        // time, each with its description in the failure message.
        std::function<bool()> failed;
    } rows[] = {
        {"add, no table", [&] { return xmlHashAddEntry(none, X("a"), &p) == -1; }},
        {"add, no name", [&] { return xmlHashAddEntry(t.get(), nullptr, &p) == -1; }},
        {"add2, no name", [&] { return xmlHashAddEntry2(t.get(), nullptr, X("b"), &p) == -1; }},
        {"add3, no name",
         [&] { return xmlHashAddEntry3(t.get(), nullptr, X("b"), X("c"), &p) == -1; }},
        {"update, no table", [&] { return xmlHashUpdateEntry(none, X("a"), &p, nullptr) == -1; }},
        {"update, no name",
         [&] { return xmlHashUpdateEntry(t.get(), nullptr, &p, nullptr) == -1; }},
        {"update2, no name",
         [&] { return xmlHashUpdateEntry2(t.get(), nullptr, X("b"), &p, nullptr) == -1; }},
        {"update3, no name",
         [&] { return xmlHashUpdateEntry3(t.get(), nullptr, X("b"), X("c"), &p, nullptr) == -1; }},
        {"remove, no table", [&] { return xmlHashRemoveEntry(none, X("a"), nullptr) == -1; }},
        {"remove, no name", [&] { return xmlHashRemoveEntry(t.get(), nullptr, nullptr) == -1; }},
        {"remove2, no name",
         [&] { return xmlHashRemoveEntry2(t.get(), nullptr, X("b"), nullptr) == -1; }},
        {"remove3, no name",
         [&] { return xmlHashRemoveEntry3(t.get(), nullptr, X("b"), X("c"), nullptr) == -1; }},
        {"lookup, no table", [&] { return xmlHashLookup(none, X("a")) == nullptr; }},
        {"lookup, no name", [&] { return xmlHashLookup(t.get(), nullptr) == nullptr; }},
        {"lookup2, no name", [&] { return xmlHashLookup2(t.get(), nullptr, X("b")) == nullptr; }},
        {"lookup3, no name",
         [&] { return xmlHashLookup3(t.get(), nullptr, X("b"), X("c")) == nullptr; }},
        {"qlookup, no table", [&] { return xmlHashQLookup(none, nullptr, X("a")) == nullptr; }},
        {"qlookup, no name", [&] { return xmlHashQLookup(t.get(), X("a"), nullptr) == nullptr; }},
        {"qlookup2, no name",
         [&] { return xmlHashQLookup2(t.get(), X("a"), nullptr, nullptr, nullptr) == nullptr; }},
        {"qlookup3, no name",
         [&] {
             return xmlHashQLookup3(t.get(), X("a"), nullptr, nullptr, nullptr, nullptr, nullptr) ==
                    nullptr;
         }},
        {"size, no table", [&] { return xmlHashSize(none) == -1; }},
        {"copy, no table", [&] { return xmlHashCopy(none, copier) == nullptr; }},
        {"copy, no function", [&] { return xmlHashCopy(t.get(), nullptr) == nullptr; }},
        {"scans, no table or function",
         [&] {
             // Each call passes the counter as user data, and both callbacks raise it. It must
             // still be 0 after eight scans without a table or without a function.
             int calls = 0;
             xmlHashScan(none, scanner, &calls);
             xmlHashScan(t.get(), nullptr, &calls);
             xmlHashScanFull(none, full, &calls);
             xmlHashScanFull(t.get(), nullptr, &calls);
             xmlHashScan3(none, nullptr, nullptr, nullptr, scanner, &calls);
             xmlHashScan3(t.get(), nullptr, nullptr, nullptr, nullptr, &calls);
             xmlHashScanFull3(none, nullptr, nullptr, nullptr, full, &calls);
             xmlHashScanFull3(t.get(), nullptr, nullptr, nullptr, nullptr, &calls);
             xmlHashFree(none, recordFree);
             return calls == 0;
         }},
    };
    for (const Row &r : rows) EXPECT_TRUE(r.failed()) << r.what;
    // None of the refused calls may have left a trace: the single entry and its payload are as
    // before.
    EXPECT_EQ(xmlHashSize(t.get()), 1);
    EXPECT_EQ(xmlHashLookup(t.get(), X("a")), &p);
}

TEST(HashTable, RemovingFromAChainKeepsTheRest) {
    // One bucket: the first key sits in the array, the others are chained.
    const std::vector<Key> keys = {
        {"a", {}, {}}, {"b", {}, {}}, {"c", "d", {}}, {"e", {}, "f"}, {"g", {}, {}}};
    struct Row {
        const char *what;
        // Positions in keys, removed in this order. In the row {0, 1} the second removal also hits
        // the in-array entry, because b moves into the slot when a goes.
        std::vector<size_t> removals;
    } rows[] = {
        {"the in-array entry", {0}},
        {"the in-array entry twice over", {0, 1}},
        {"a middle record", {2}},
        {"the last record", {4}},
        {"everything, front to back", {0, 1, 2, 3, 4}},
        {"everything, back to front", {4, 3, 2, 1, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TablePtr t(xmlHashCreate(1));
        Model m(1);
        Keys store;
        for (const Key &k : keys) add(t.get(), m, store, k);
        // The comparison runs after each single removal, so a chain that is broken in between and
        // happens to look right at the end is still noticed.
        for (size_t i : r.removals) {
            const Key &k = keys[i];
            EXPECT_EQ(xmlHashRemoveEntry3(t.get(), X(k.name), X(k.name2), X(k.name3), nullptr),
                      m.remove(k, nullptr));
            EXPECT_TRUE(matches(t.get(), m));
        }
        // The emptied slot and chain take new entries again.
        add(t.get(), m, store, {"h", {}, {}});
        add(t.get(), m, store, {"i", {}, {}});
        EXPECT_TRUE(matches(t.get(), m));
    }
}

// A scan callback that removes the entry it was given.
struct Remover {
    // table is needed because a scan callback receives no table pointer. visited records the order
    // of the calls.
    xmlHashTablePtr table;
    std::vector<Key> visited;
};

void removeVisited(void *payload, void *data, const xmlChar *) {
    auto &r = *static_cast<Remover *>(data);
    // k refers to the key in the test's store, so it can still be read for the message once the
    // entry is gone.
    const Key &k = Keys::of(payload);
    r.visited.push_back(k);
    EXPECT_EQ(xmlHashRemoveEntry3(r.table, X(k.name), X(k.name2), X(k.name3), nullptr), 0)
        << show(k);
}

void removeVisitedFull(void *payload, void *data, const xmlChar *, const xmlChar *,
                       const xmlChar *) {
    removeVisited(payload, data, nullptr);
}

TEST(HashScan, CallbackMayRemoveTheVisitedEntry) {
    using ScanFn = void (*)(xmlHashTablePtr, Remover *, const Key &filter);
    // The four scan functions have different signatures; the wrappers bring them to one so that
    // the same loops can run over all of them. They capture nothing, which lets them convert to
    // plain function pointers. The unfiltered ones ignore the filter.
    struct Kind {
        const char *name;
        ScanFn scan;
        bool filtered;
    } kinds[] = {
        {"xmlHashScan",
         [](xmlHashTablePtr t, Remover *r, const Key &) { xmlHashScan(t, removeVisited, r); },
         false},
        {"xmlHashScanFull",
         [](xmlHashTablePtr t, Remover *r, const Key &) {
             xmlHashScanFull(t, removeVisitedFull, r);
         },
         false},
        {"xmlHashScan3",
         [](xmlHashTablePtr t, Remover *r, const Key &f) {
             xmlHashScan3(t, X(f.name), X(f.name2), X(f.name3), removeVisited, r);
         },
         true},
        {"xmlHashScanFull3",
         [](xmlHashTablePtr t, Remover *r, const Key &f) {
             xmlHashScanFull3(t, X(f.name), X(f.name2), X(f.name3), removeVisitedFull, r);
         },
         true},
    };
    std::vector<Key> keys;
    for (int i = 0; i < 40; i++) {
        // Names repeat every 13 numbers, and the other parts come and go with i, so the filters
        // below match several shapes. Some combinations occur twice: 5 and 31 both give n5 with m1
        // and no third part.
        Key k{"n" + std::to_string(i % 13), {}, {}};
        if (i % 3 != 0) k.name2 = "m" + std::to_string(i % 2);
        if (i % 4 == 0) k.name3 = "o" + std::to_string(i);
        keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end());
    // unique removes only neighbours, hence the sort before it. With duplicates left in, the
    // second update would replace a payload, and the list of expected visits would no longer
    // correspond to the numbers.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    const Key filters[] = {{}, {{}, "m1", {}}, {"n3", {}, {}}, {"n4", "m0", {}}};
    for (const Kind &kind : kinds) {
        for (int size : {1, 3, 0}) {
            for (const Key &filter : filters) {
                // Without a filter to apply, the other rows would only repeat the first one.
                if (!kind.filtered && filter != Key{}) continue;
                SCOPED_TRACE(std::string(kind.name) + " size " + std::to_string(size) + " filter " +
                             show(filter));
                // size 3 with 40 keys: chains of about 13 without growth,
                // as the table was filled through update.
                TablePtr t(xmlHashCreate(size));
                Model m(size);
                Keys store;
                for (const Key &k : keys) {
                    void *p = store.payload(k);
                    ASSERT_EQ(
                        xmlHashUpdateEntry3(t.get(), X(k.name), X(k.name2), X(k.name3), p, nullptr),
                        0);
                    m.update(k, p, nullptr);
                }
                ASSERT_TRUE(matches(t.get(), m));
                std::vector<Key> want, rest;
                // Sorts the entries into those the scan should reach and those it should leave, in
                // scan order and before anything is removed. A filter part that isn't set accepts
                // every entry.
                for (const Key &k : m.order()) {
                    bool hit = (!filter.name || k.name == filter.name) &&
                               (!filter.name2 || k.name2 == filter.name2) &&
                               (!filter.name3 || k.name3 == filter.name3);
                    (hit ? want : rest).push_back(k);
                }
                Remover r{t.get(), {}};
                kind.scan(t.get(), &r, filter);
                EXPECT_EQ(r.visited, want);
                // Brings the model to the state after the scan, so that the survivors can be
                // compared in full: contents, order and lookups.
                for (const Key &k : want) m.remove(k, nullptr);
                EXPECT_TRUE(matches(t.get(), m));
                EXPECT_EQ(xmlHashSize(t.get()), static_cast<int>(rest.size()));
            }
        }
    }
}

// The successor of a visited entry is fixed before the callback runs and moves on when it is
// removed. At a, removing e, c, a, b and d in turn leaves b as the successor until b goes, then d,
// then nothing, so the scan ends after one visit.
TEST(HashScan, CallbackMayRemoveOtherEntries) {
    // One bucket holding a, b, c, d, e in this order; a is the in-array entry.
    struct Row {
        const char *what;
        // The entry at which the callback acts, the names it removes there in this order, and the
        // visits expected in total. An entry removed after its own visit still appears among the
        // visits.
        std::string at;
        std::vector<std::string> removes;
        std::vector<std::string> visits;
    } rows[] = {
        {"the visited chained entry, then the in-array one",
         "b",
         {"b", "a"},
         {"a", "b", "c", "d", "e"}},
        {"the in-array entry's successor", "a", {"b"}, {"a", "c", "d", "e"}},
        {"the visited in-array entry and its successor", "a", {"a", "b"}, {"a", "c", "d", "e"}},
        {"the successor, then the visited in-array entry", "a", {"b", "a"}, {"a", "c", "d", "e"}},
        {"entries after the visited one", "c", {"d", "e"}, {"a", "b", "c"}},
        {"the in-array entry from its successor", "b", {"a"}, {"a", "b", "c", "d", "e"}},
        {"the in-array entry from the last one", "e", {"a"}, {"a", "b", "c", "d", "e"}},
        {"everything from the in-array entry", "a", {"e", "c", "a", "b", "d"}, {"a"}},
        {"everything but the visited", "c", {"a", "b", "d", "e"}, {"a", "b", "c"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TablePtr t(xmlHashCreate(1));
        Keys store;
        for (const char *n : {"a", "b", "c", "d", "e"})
            ASSERT_EQ(xmlHashAddEntry(t.get(), X(n), store.payload({n, {}, {}})), 0);
        struct Ctx {
            xmlHashTablePtr table;
            const Row *row;
            std::vector<std::string> visits;
        } ctx{t.get(), &r, {}};
        xmlHashScan(
            t.get(),
            [](void *p, void *data, const xmlChar *) {
                auto &c = *static_cast<Ctx *>(data);
                const Key &k = Keys::of(p);
                c.visits.push_back(*k.name);
                // Acts once per row, since each name is visited at most once. All other visits are
                // only recorded.
                if (*k.name != c.row->at) return;
                for (const std::string &n : c.row->removes)
                    EXPECT_EQ(xmlHashRemoveEntry(c.table, X(n.c_str()), nullptr), 0) << n;
            },
            &ctx);
        EXPECT_EQ(ctx.visits, r.visits);
        // Every removal in a row names an entry that is still present, so the count goes down by
        // the number of removals.
        EXPECT_EQ(xmlHashSize(t.get()), static_cast<int>(5 - r.removes.size()));
    }
}

TEST(HashScan, NestedScanRemovingEntries) {
    // From the outer scan's first visit, an inner scan removes each entry it
    // visits, or each but the one the outer scan is visiting. Either way the
    // outer scan has nothing left to visit.
    for (bool spareOuter : {false, true}) {
        for (int size : {1, 0}) {
            SCOPED_TRACE(std::string(spareOuter ? "sparing" : "removing") +
                         " the outer entry, size " + std::to_string(size));
            TablePtr t(xmlHashCreate(size));
            Keys store;
            for (int i = 0; i < 12; i++) {
                Key k{"r" + std::to_string(i), {}, {}};
                ASSERT_EQ(xmlHashAddEntry(t.get(), X(k.name), store.payload(k)), 0);
            }
            // Read after the table has been filled. With size 1 the eleventh add makes the table
            // grow to eight buckets, so the order of the scan isn't simply the order of insertion.
            std::vector<Key> all = visitedKeys(t.get());
            struct Ctx {
                xmlHashTablePtr table;
                bool spareOuter;
                std::vector<Key> outer, inner;
            } ctx{t.get(), spareOuter, {}, {}};
            xmlHashScan(
                t.get(),
                [](void *p, void *data, const xmlChar *) {
                    auto &c = *static_cast<Ctx *>(data);
                    c.outer.push_back(Keys::of(p));
                    xmlHashScanFull(
                        c.table,
                        [](void *p2, void *data2, const xmlChar *n1, const xmlChar *n2,
                           const xmlChar *n3) {
                            auto &c2 = *static_cast<Ctx *>(data2);
                            c2.inner.push_back(Keys::of(p2));
                            // outer[0] is the entry the outer scan is visiting, recorded just
                            // before the inner scan starts. Sparing it leaves one entry in the
                            // table, but one that the outer scan has already reached.
                            if (c2.spareOuter && Keys::of(p2) == c2.outer[0]) return;
                            // The names come from the entry being removed, as the full scan passes
                            // them on.
                            EXPECT_EQ(xmlHashRemoveEntry3(c2.table, n1, n2, n3, nullptr), 0);
                        },
                        &c);
                },
                &ctx);
            // A second outer visit would mean that the outer scan kept a successor which the inner
            // scan had already removed.
            EXPECT_EQ(ctx.outer, std::vector<Key>{all[0]});
            EXPECT_EQ(ctx.inner, all);
            EXPECT_EQ(xmlHashSize(t.get()), spareOuter ? 1 : 0);
        }
    }
}

TEST(HashGrowth, FromTheDefaultSizeTo2048) {
    // Eleven keys in one bucket of 256 that spread over buckets of 2048.
    std::vector<Key> chain = collidingKeys(256, 11);
    uint32_t residue = referenceKey(chain[0]) % 256;
    std::vector<Key> fillers = keysAvoiding(256, residue, 40, "f");
    TablePtr t(xmlHashCreate(0));
    // The second model may not exceed 256 buckets and so stays at the default size. It shows what
    // the scan would look like if the table failed to grow.
    Model m(0), never(0, 256);
    Keys store;
    for (const Key &k : fillers) {
        // The helper changes table and model; the line after it gives the second model the same
        // key with the same payload.
        add(t.get(), m, store, k);
        never.add(k, m.payload(k));
    }
    for (size_t i = 0; i < chain.size(); i++) {
        add(t.get(), m, store, chain[i]);
        never.add(chain[i], m.payload(chain[i]));
        // The tenth key needs 8 steps, the eleventh 9: only then it grows.
        EXPECT_EQ(m.bucketCount(), i < 10 ? 256u : 2048u);
        ASSERT_TRUE(matches(t.get(), m)) << "after key " << i;
    }
    // If both layouts gave the same scan order, the comparisons above couldn't tell a table that
    // grew from one that didn't.
    EXPECT_NE(expectedScan(m), expectedScan(never)) << "growth must show in the scan order";
}

TEST(HashGrowth, StopsAt16384) {
    // Equal remainders modulo 16384 are equal modulo 2048 too, so the keys share a bucket before
    // the growth and still share one after it. That makes the twelfth key ask for another growth
    // at once.
    std::vector<Key> chain = collidingKeys(16384, 12);
    uint32_t residue = referenceKey(chain[0]) % 2048;
    std::vector<Key> fillers = keysAvoiding(2048, residue, 60, "f");
    TablePtr t(xmlHashCreate(2048));
    // A bound of 2^30 lets the second model take the step that the table must refuse.
    Model m(2048), unlimited(2048, size_t(1) << 30);
    Keys store;
    auto both = [&](const Key &k) {
        add(t.get(), m, store, k);
        unlimited.add(k, m.payload(k));
    };
    for (const Key &k : fillers) both(k);
    // The eleventh key finds ten entries in its bucket and takes the table from 2048 to 16384
    // buckets.
    for (size_t i = 0; i < 11; i++) both(chain[i]);
    EXPECT_EQ(m.bucketCount(), 16384u);
    ASSERT_TRUE(matches(t.get(), m));
    both(chain[11]);  // would go to 131072
    EXPECT_EQ(m.bucketCount(), 16384u);
    EXPECT_EQ(unlimited.bucketCount(), 131072u);
    ASSERT_TRUE(matches(t.get(), m));
    EXPECT_NE(expectedScan(m), expectedScan(unlimited))
        << "refused growth must show in the scan order";
    // Sizes beyond the limit from the start never grow.
    TablePtr big(xmlHashCreate(3000));
    Model mb(3000);
    // The eleventh and twelfth key both ask for growth here, but 3000 * 8 = 24000 is above the
    // limit.
    for (const Key &k : collidingKeys(3000, 12)) add(big.get(), mb, store, k);
    EXPECT_EQ(mb.bucketCount(), 3000u);
    EXPECT_TRUE(matches(big.get(), mb));
}

// Fifteen updates fill a single bucket far past the limit without growth. The following add finds
// 15 entries, which is 14 steps, and takes the table to 8 buckets. The comparison after it also
// checks in which order the long chain was spread.
TEST(HashGrowth, UpdateNeverGrowsAddDoes) {
    TablePtr t(xmlHashCreate(1));
    Model m(1);
    Keys store;
    for (int i = 0; i < 15; i++) {
        Key k{"u" + std::to_string(i), {}, {}};
        void *p = store.payload(k);
        ASSERT_EQ(xmlHashUpdateEntry(t.get(), X(k.name), p, nullptr), 0);
        m.update(k, p, nullptr);
    }
    EXPECT_EQ(m.bucketCount(), 1u);
    ASSERT_TRUE(matches(t.get(), m));
    add(t.get(), m, store, {"last", {}, {}});
    EXPECT_EQ(m.bucketCount(), 8u);
    EXPECT_TRUE(matches(t.get(), m));
}

// A scan callback that runs a script on its n-th call.
struct Scripted {
    xmlHashTablePtr table;
    std::vector<Key> visited;
    // Runs during the first visit only and may be empty. It receives the whole record, so a script
    // can reach the table and the visits so far.
    std::function<void(Scripted &)> onFirst;
};

void scriptedVisit(void *payload, void *data, const xmlChar *) {
    auto &s = *static_cast<Scripted *>(data);
    s.visited.push_back(Keys::of(payload));
    // The visit is recorded before the script runs, so a nested scan started from it sees this
    // scan's list already begun.
    if (s.visited.size() == 1 && s.onFirst) s.onFirst(s);
}

TEST(HashGrowth, WaitsUntilTheLastScanEnds) {
    struct Row {
        const char *what;
        bool nested;
    } rows[] = {{"adds from a scan callback", false}, {"adds from a nested scan", true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TablePtr t(xmlHashCreate(1));
        Model m(1);
        Keys store;
        // The tenth add finds nine entries and needs 8 steps, just within the limit. The next add,
        // which comes from the callback, is the one that asks for growth.
        for (int i = 0; i < 10; i++) add(t.get(), m, store, {"s" + std::to_string(i), {}, {}});
        ASSERT_EQ(m.bucketCount(), 1u);

        // The five new entries go behind the existing ones in the single bucket, so the running
        // scans still reach them.
        auto addMore = [&](Scripted &) {
            for (int i = 0; i < 5; i++) {
                Key k{"late" + std::to_string(i), {}, {}};
                EXPECT_EQ(xmlHashAddEntry(t.get(), X(k.name), store.payload(k)), 0);
            }
        };
        Model predicted = m;
        std::vector<Key> wantVisits, wantInner;
        {
            // The model's walk, with the same script.
            auto addModel = [&] {
                for (int i = 0; i < 5; i++) {
                    Key k{"late" + std::to_string(i), {}, {}};
                    // A NULL payload is enough here, because this model is asked only for its
                    // walk, its order and its bucket count. The table's late entries have real
                    // payloads, as scans would pass over them otherwise.
                    predicted.add(k, nullptr);
                }
            };
            bool first = true;
            predicted.walk([&](const Key &k) {
                wantVisits.push_back(k);
                if (!first) return;
                first = false;
                if (!r.nested) {
                    addModel();
                    return;
                }
                bool innerFirst = true;
                predicted.walk([&](const Key &k2) {
                    wantInner.push_back(k2);
                    if (innerFirst) addModel();
                    innerFirst = false;
                });
                // At this point the inner walk has ended but the outer one is still running, so
                // the pending growth must not have taken place.
                EXPECT_EQ(predicted.bucketCount(), 1u);
            });
        }
        EXPECT_EQ(predicted.bucketCount(), 8u);

        // Each scan has its own record, so the visits of the two are compared separately. The
        // inner one is used only in the nested row, where the outer script starts it.
        Scripted inner{t.get(), {}, [&](Scripted &s) { addMore(s); }};
        Scripted outer{t.get(), {}, nullptr};
        if (r.nested)
            outer.onFirst = [&](Scripted &) { xmlHashScan(t.get(), scriptedVisit, &inner); };
        else
            outer.onFirst = [&](Scripted &s) { addMore(s); };
        xmlHashScan(t.get(), scriptedVisit, &outer);
        EXPECT_EQ(outer.visited, wantVisits);
        EXPECT_EQ(inner.visited, wantInner);
        // Grown once, after the outer scan: the layout of eight buckets.
        EXPECT_EQ(visitedKeys(t.get()), predicted.order());
        for (const Key &k : predicted.order())
            EXPECT_NE(xmlHashLookup(t.get(), X(k.name)), nullptr);
    }
}

TEST(HashCopy, CopiesEveryEntryAndGrowsWhileFilling) {
    // Filled through update, one bucket holds all 15 entries; the copy is
    // filled through add, so it grows on its eleventh entry.
    TablePtr t(xmlHashCreate(1));
    Model m(1);
    Keys store;
    for (int i = 0; i < 15; i++) {
        // Mixes keys of one, two and three parts: odd numbers get a second part, multiples of 3 a
        // third. Number 7 has a NULL payload, to see that the copy function is called for it too.
        Key k{"c" + std::to_string(i), i % 2 ? Str("x") : Str(), i % 3 ? Str() : Str("\xE9")};
        void *p = i == 7 ? nullptr : store.payload(k);
        ASSERT_EQ(xmlHashUpdateEntry3(t.get(), X(k.name), X(k.name2), X(k.name3), p, nullptr), 0);
        m.update(k, p, nullptr);
    }
    // Static because the copy function must be a plain function pointer and so can't capture a
    // local list. It is cleared first in case the test runs more than once in a process.
    static std::vector<std::string> calls;
    calls.clear();
    auto copier = [](void *payload, const xmlChar *name) -> void * {
        calls.push_back(reinterpret_cast<const char *>(name));
        // The shifted address marks a payload as having passed through the function. It is
        // compared but not read.
        return payload == nullptr ? nullptr : static_cast<char *>(payload) + 1;
    };
    // Adds the entries in the source's scan order to a model that starts with the source's one
    // bucket. This follows the way the copy is filled and so predicts its layout after the growth.
    Model replay(1);
    std::vector<std::string> wantCalls;
    for (const Key &k : m.order()) {
        void *p = m.payload(k);
        replay.add(k, p == nullptr ? nullptr : static_cast<char *>(p) + 1);
        wantCalls.push_back(*k.name);
    }
    TablePtr c(xmlHashCopy(t.get(), copier));
    ASSERT_NE(c, nullptr);
    // Called for every entry in scan order, the NULL payload included.
    EXPECT_EQ(calls, wantCalls);
    EXPECT_EQ(replay.bucketCount(), 8u);
    EXPECT_TRUE(matches(c.get(), replay));
    EXPECT_EQ(xmlHashSize(c.get()), 15);
    // Copying must leave the source as it was, still with one long chain.
    EXPECT_TRUE(matches(t.get(), m));
}

// ---------------------------------------------------------------------------
// Tables bound to a dictionary

TEST(HashDict, HoldsAReferenceOnTheDictionary) {
    xmlDictPtr dict = xmlDictCreate();
    ASSERT_NE(dict, nullptr);
    xmlHashTablePtr t = xmlHashCreateDict(0, dict);
    ASSERT_NE(t, nullptr);
    xmlDictFree(dict);  // the table's reference keeps it alive
    int p;
    // The add has to intern two strings in the dictionary after the test has given up its own
    // reference, so it works only if the table holds one.
    ASSERT_EQ(xmlHashAddEntry2(t, X("a"), X("b"), &p), 0);
    std::vector<Visit> all = scanAll(t);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(xmlHashLookup2(t, X("a"), X("b")), &p);
    xmlHashFree(t, nullptr);  // drops the last reference: the leak check sees it all go
}

TEST(HashDict, KeysAreInternedAndFoundByContentToo) {
    xmlDictPtr dict = xmlDictCreate();
    TablePtr t(xmlHashCreateDict(0, dict));
    int p, q;
    std::string a = "alpha", b = "beta";
    ASSERT_EQ(xmlHashAddEntry2(t.get(), X(a.c_str()), X(b.c_str()), &p), 0);
    // Looking the names up again returns the strings interned when the entry was added, so the
    // addresses can be compared with what the scan reports.
    const xmlChar *ia = xmlDictLookup(dict, X("alpha"), -1);
    const xmlChar *ib = xmlDictLookup(dict, X("beta"), -1);
    struct Seen {
        const xmlChar *n1, *n2;
    } seen{};
    xmlHashScanFull(
        t.get(),
        [](void *, void *data, const xmlChar *n1, const xmlChar *n2, const xmlChar *) {
            *static_cast<Seen *>(data) = {n1, n2};
        },
        &seen);
    EXPECT_EQ(seen.n1, ia);
    EXPECT_EQ(seen.n2, ib);
    // Interned pointers, copies, and an interned key given as a copy all find it.
    EXPECT_EQ(xmlHashLookup2(t.get(), ia, ib), &p);
    std::string a2 = "alpha", b2 = "beta";
    EXPECT_EQ(xmlHashLookup2(t.get(), X(a2.c_str()), X(b2.c_str())), &p);
    EXPECT_EQ(xmlHashLookup2(t.get(), ia, X(b2.c_str())), &p);
    EXPECT_EQ(xmlHashQLookup2(t.get(), nullptr, X("alpha"), nullptr, X("beta")), &p);
    EXPECT_EQ(xmlHashRemoveEntry2(t.get(), X(a2.c_str()), X(b2.c_str()), nullptr), 0);
    EXPECT_EQ(xmlHashSize(t.get()), 0);
    // A NULL dictionary is a table that copies its keys.
    TablePtr plain(xmlHashCreateDict(0, nullptr));
    ASSERT_NE(plain, nullptr);
    {
        // The string ends with this block. The lookup after it succeeds only if the table made its
        // own copy of the key.
        std::string k = "gone";
        ASSERT_EQ(xmlHashAddEntry(plain.get(), X(k.c_str()), &q), 0);
    }
    EXPECT_EQ(xmlHashLookup(plain.get(), X("gone")), &q);
    t.reset();
    xmlDictFree(dict);
}

TEST(HashDict, PointersIntoInternedStringsAreNoDuplicates) {
    // The dictionary owns "b" inside "a:b", which is not the interned "b".
    struct Row {
        // The same check in both orders: whichever pointer comes second has to be recognised by
        // content, although the dictionary owns both and their addresses differ.
        const char *what;
        bool interiorFirst;
    } rows[] = {{"interned key, then interior pointer", false},
                {"interior pointer, then interned key", true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        xmlDictPtr dict = xmlDictCreate();
        TablePtr t(xmlHashCreateDict(0, dict));
        const xmlChar *interior = xmlDictLookup(dict, X("a:b"), -1) + 2;
        const xmlChar *interned = xmlDictLookup(dict, X("b"), -1);
        // These two conditions make the case what it is. With equal pointers, or an interior
        // pointer the dictionary didn't own, the test would pass without touching the question.
        ASSERT_NE(interior, interned);
        ASSERT_EQ(xmlDictOwns(dict, interior), 1);
        int p, q;
        const xmlChar *first = r.interiorFirst ? interior : interned;
        const xmlChar *second = r.interiorFirst ? interned : interior;
        // The other key part is the same in all calls, so the result depends on how the first one
        // is compared.
        ASSERT_EQ(xmlHashAddEntry2(t.get(), first, X("z"), &p), 0);
        EXPECT_EQ(xmlHashAddEntry2(t.get(), second, X("z"), &q), -1);
        EXPECT_EQ(xmlHashSize(t.get()), 1);
        EXPECT_EQ(xmlHashUpdateEntry2(t.get(), second, X("z"), &q, nullptr), 0);
        EXPECT_EQ(xmlHashSize(t.get()), 1);
        EXPECT_EQ(xmlHashLookup2(t.get(), interior, X("z")), &q);
        EXPECT_EQ(xmlHashLookup2(t.get(), interned, X("z")), &q);
        EXPECT_EQ(xmlHashRemoveEntry2(t.get(), second, X("z"), nullptr), 0);
        EXPECT_EQ(xmlHashLookup2(t.get(), first, X("z")), nullptr);
        t.reset();
        xmlDictFree(dict);
    }
}

TEST(HashDict, CopyHasPrivateKeys) {
    xmlDictPtr dict = xmlDictCreate();
    xmlHashTablePtr t = xmlHashCreateDict(0, dict);
    int p;
    ASSERT_EQ(xmlHashAddEntry3(t, X("a"), X("b"), X("c"), &p), 0);
    // The function returns the payload unchanged; here only the ownership of the keys is in
    // question.
    xmlHashTablePtr c = xmlHashCopy(t, [](void *payload, const xmlChar *) { return payload; });
    ASSERT_NE(c, nullptr);
    // The copy outlives the source and its dictionary.
    xmlHashFree(t, nullptr);
    xmlDictFree(dict);
    EXPECT_EQ(xmlHashLookup3(c, X("a"), X("b"), X("c")), &p);
    // Reads the names themselves, not just the payload, so a copy that still pointed into the
    // freed dictionary would touch freed memory here.
    std::vector<Visit> all = scanAll(c);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].key, (Key{"a", "b", "c"}));
    xmlHashFree(c, nullptr);
}

// ---------------------------------------------------------------------------
// Allocation failures and oversized requests

// What a failed key copy reports: the string module's own out-of-memory
// message. The table adds none of its own.
std::string keyCopyFailureMessage() {
    // Provokes the message once in isolation, so that the sweeps can compare with its real text
    // and needn't spell it out.
    orvex::test::CaptureGenericErrors capture;
    {
        FailAllocation fail(1);
        EXPECT_EQ(xmlStrdup(X("key")), nullptr);
    }
    xmlErrorPtr e = xmlGetLastError();
    EXPECT_NE(e, nullptr);
    if (e != nullptr) {
        EXPECT_EQ(e->code, XML_ERR_NO_MEMORY);
        EXPECT_STREQ(e->message, "Memory allocation failed\n");
    }
    // Clears the recorded error, so it isn't still set when a test goes on to its own operations.
    xmlResetLastError();
    return capture.text();
}

TEST(HashAllocFailure, Create) {
    // The first function performs the operation, the second judges its result together with the
    // messages, the third cleans up. A run is accepted here only if no table came back and nothing
    // was reported.
    long attempts = SweepAllocationFailures([] { return xmlHashCreate(0); },
                                            [](xmlHashTablePtr t, const SweepStep &step) {
                                                return t == nullptr && step.messages.empty();
                                            },
                                            [](xmlHashTablePtr t) { xmlHashFree(t, nullptr); });
    EXPECT_GT(attempts, 0);

    struct Made {
        xmlHashTablePtr table;
        xmlDictPtr dict;
    };
    attempts = SweepAllocationFailures(
        [] {
            Made m{};
            {
                // The dictionary is preparation and not the subject of the test. With failures
                // paused, only the allocations of the table creation are made to fail.
                PauseAllocFailures pause;
                m.dict = xmlDictCreate();
            }
            m.table = xmlHashCreateDict(16, m.dict);
            return m;
        },
        [](Made m, const SweepStep &step) { return m.table == nullptr && step.messages.empty(); },
        [](Made m) {
            // The table goes first, since it may hold a reference on the dictionary; after that
            // only the reference taken by xmlDictCreate should be left.
            xmlHashFree(m.table, nullptr);
            xmlDictFree(m.dict);  // the last reference unless the table leaked one
        });
    EXPECT_GT(attempts, 0);
}

TEST(HashAllocFailure, AddLeavesTheTableAsItWas) {
    const std::string copyFailed = keyCopyFailureMessage();
    ASSERT_FALSE(copyFailed.empty());
    struct Row {
        const char *what;
        int size;
        bool dict;
        // Number of entries present before the add under test. With size 1 they all share a
        // bucket, and 10 of them make the next add ask for growth.
        int prefill;
        Key key;
        bool grows;
    } rows[] = {
        {"one key into an empty bucket", 0, false, 0, {"a", {}, {}}, false},
        {"three keys into a chain", 1, false, 3, {"a", "b", "c"}, false},
        {"second and third key only", 1, false, 2, {"a", {}, "c"}, false},
        {"the add that grows the table", 1, false, 10, {"a", "b", {}}, true},
        {"with a dictionary, new strings", 1, true, 3, {"new", "newer", "newest"}, false},
        {"with a dictionary, growing", 1, true, 10, {"new", {}, "newest"}, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        struct Run {
            xmlHashTablePtr table;
            xmlDictPtr dict;
            int rc;
        };
        std::vector<Key> prefill;
        for (int i = 0; i < r.prefill; i++)
            prefill.push_back({"p" + std::to_string(i), i % 2 ? Str("x") : Str(), {}});
        Keys store;
        // Three models of the outcome: the table before the add, after it, and after it without
        // growth. The last gets its own bucket count as the limit, so it refuses any growth.
        Model before(r.size), after(r.size), ungrown(r.size, r.size <= 0 ? 256 : r.size);
        for (const Key &k : prefill) {
            void *p = store.payload(k);
            before.add(k, p);
            after.add(k, p);
            ungrown.add(k, p);
        }
        void *payload = store.payload(r.key);
        after.add(r.key, payload);
        ungrown.add(r.key, payload);
        // Checks the row itself: the two final layouts differ in bucket count exactly if the row
        // says that the add grows the table.
        ASSERT_EQ(after.bucketCount() != ungrown.bucketCount(), r.grows);

        bool sawFailure = false, sawUngrown = false, sawCopyMessage = false;
        long attempts = SweepAllocationFailures(
            [&] {
                Run run{};
                {
                    // The table is built anew for each run, and without failures, so that every
                    // run starts from the same state and only the add is tested.
                    PauseAllocFailures pause;
                    run.dict = r.dict ? xmlDictCreate() : nullptr;
                    run.table =
                        r.dict ? xmlHashCreateDict(r.size, run.dict) : xmlHashCreate(r.size);
                    for (const Key &k : prefill)
                        xmlHashAddEntry3(run.table, X(k.name), X(k.name2), X(k.name3),
                                         before.payload(k));
                }
                // Fresh buffers: with a dictionary the keys must be interned.
                std::string n1 = *r.key.name;
                Str n2 = r.key.name2, n3 = r.key.name3;
                run.rc = xmlHashAddEntry3(run.table, X(n1.c_str()), X(n2), X(n3), payload);
                return run;
            },
            [&](Run run, const SweepStep &step) {
                // A copied key may report the string module's message, once and without additions.
                // With a dictionary no message is accepted.
                bool messageOk = step.messages.empty() || (!r.dict && step.messages == copyFailed);
                sawCopyMessage |= !step.messages.empty();
                // A refused add must leave everything as it was: no half-built entry, no change in
                // the order, no key that can suddenly be found.
                if (run.rc == -1) {
                    sawFailure = true;
                    return messageOk && matches(run.table, before);
                }
                if (run.rc != 0 || !step.messages.empty()) return false;
                // Enlarging the table is optional. If only that allocation fails, the add still
                // succeeds without a message and the entry sits in the old layout.
                if (r.grows && matches(run.table, ungrown)) {
                    sawUngrown = true;
                    return true;
                }
                return static_cast<bool>(matches(run.table, after));
            },
            [](Run run) {
                xmlHashFree(run.table, nullptr);
                xmlDictFree(run.dict);
            });
        EXPECT_GT(attempts, 0);
        EXPECT_TRUE(sawFailure);
        // Makes sure that the sweep really reached the allocation for the growth in the rows that
        // grow, and that the tolerant branch above wasn't used in the others.
        EXPECT_EQ(sawUngrown, r.grows) << "a failed growth still adds the entry";
        EXPECT_EQ(sawCopyMessage, !r.dict);
    }
}

TEST(HashAllocFailure, UpdateAddingAnEntry) {
    const std::string copyFailed = keyCopyFailureMessage();
    int old, fresh;
    // Each judged run must have failed as a whole: the old entry is intact, the new key absent and
    // the size still 1. With one entry in the bucket and an update, growth plays no part, so there
    // is no case where the operation may succeed anyway.
    long attempts = SweepAllocationFailures(
        [&] {
            xmlHashTablePtr t;
            {
                PauseAllocFailures pause;
                t = xmlHashCreate(1);
                xmlHashAddEntry(t, X("old"), &old);
            }
            int rc = xmlHashUpdateEntry2(t, X("new"), X("er"), &fresh, recordFree);
            return std::make_pair(t, rc);
        },
        [&](std::pair<xmlHashTablePtr, int> r, const SweepStep &step) {
            return r.second == -1 && xmlHashSize(r.first) == 1 &&
                   xmlHashLookup2(r.first, X("new"), X("er")) == nullptr &&
                   xmlHashLookup(r.first, X("old")) == &old &&
                   (step.messages.empty() || step.messages == copyFailed);
        },
        [](std::pair<xmlHashTablePtr, int> r) { xmlHashFree(r.first, nullptr); });
    EXPECT_GT(attempts, 0);
}

TEST(HashAllocFailure, CopyGivesNullAndReleasesWhatItBuilt) {
    const std::string copyFailed = keyCopyFailureMessage();
    // A one-bucket source filled through update: the copy grows while filled.
    std::vector<Key> keys;
    for (int i = 0; i < 14; i++)
        keys.push_back(
            {"c" + std::to_string(i), i % 2 ? Str("x") : Str(), i % 5 ? Str() : Str("y")});
    Keys store;
    Model replay(1);
    std::vector<void *> payloads;
    for (const Key &k : keys) payloads.push_back(store.payload(k));
    // The source has one bucket, so its scan order is the order of insertion, and adding the keys
    // in that order replays the copy. The model grows at the eleventh key.
    for (size_t i = 0; i < keys.size(); i++) replay.add(keys[i], payloads[i]);
    for (bool withDict : {false, true}) {
        SCOPED_TRACE(withDict ? "source with dictionary" : "source without dictionary");
        struct Run {
            xmlHashTablePtr source, copy;
            xmlDictPtr dict;
        };
        bool sawNull = false;
        long attempts = SweepAllocationFailures(
            [&] {
                Run run{};
                {
                    PauseAllocFailures pause;
                    run.dict = withDict ? xmlDictCreate() : nullptr;
                    run.source = withDict ? xmlHashCreateDict(1, run.dict) : xmlHashCreate(1);
                    // Filled through update, which doesn't grow, so the source keeps its single
                    // bucket and the growth falls into the copying.
                    for (size_t i = 0; i < keys.size(); i++)
                        xmlHashUpdateEntry3(run.source, X(keys[i].name), X(keys[i].name2),
                                            X(keys[i].name3), payloads[i], nullptr);
                }
                run.copy = xmlHashCopy(run.source, [](void *p, const xmlChar *) { return p; });
                return run;
            },
            [&](Run run, const SweepStep &step) {
                if (!step.messages.empty() && step.messages != copyFailed) return false;
                // NULL is an accepted outcome as such. What had been built by then can't be
                // reached from here, so only a leak check could show that it was released.
                if (run.copy == nullptr) {
                    sawNull = true;
                    return true;
                }
                // Only a failed growth can leave a copy: complete, maybe
                // laid out differently.
                return step.messages.empty() && static_cast<bool>(matches(run.copy, replay, false));
            },
            [](Run run) {
                // Cleans up in this order so that the dictionary's last reference is dropped after
                // both tables are gone.
                xmlHashFree(run.copy, nullptr);
                xmlHashFree(run.source, nullptr);
                xmlDictFree(run.dict);
            });
        EXPECT_GT(attempts, 0);
        EXPECT_TRUE(sawNull);
    }
}

// A fixed sequence of operations on one table, run with each allocation
// failing in turn (and, in the second mode, every one from then on). Every
// operation either does its work or fails as a whole, so the table always
// holds exactly what the successful operations put there.
TEST(HashAllocFailure, SequenceOfOperations) {
    const std::string copyFailed = keyCopyFailureMessage();
    using Contents = std::map<Key, void *>;
    struct Run {
        xmlHashTablePtr table = nullptr, copy = nullptr;
        // What the successful operations should have left in the table, and the same for the copy
        // at the time it was made. They are updated from the return codes, so they follow
        // whichever operations failed in a run.
        Contents contents, copied;
        std::string broken;  // an operation that went wrong, if any
    };
    // The seed is fixed, so runs start with the same operations and meet the same allocations up
    // to the first failure. After that they may part, as removals choose from what is really
    // stored.
    auto sequence = [] {
        Run run;
        run.table = xmlHashCreate(1);
        if (run.table == nullptr) return run;
        KeyGen g(77);
        uintptr_t nextTag = 1;
        for (int i = 0; i < 150 && run.broken.empty(); i++) {
            int op = g.below(20);
            Key k = g.key();
            void *p = tag(nextTag++);
            const xmlChar *n1 = X(k.name), *n2 = X(k.name2), *n3 = X(k.name3);
            if (op < 11) {
                int rc = xmlHashAddEntry3(run.table, n1, n2, n3, p);
                if (rc == 0 && run.contents.count(k)) run.broken = "added twice " + show(k);
                if (rc == 0) run.contents[k] = p;
            } else if (op < 15) {
                // Replacing the payload of an existing entry needs no memory and so has no excuse
                // to fail. For a new key a failure is allowed and leaves the contents unchanged.
                if (xmlHashUpdateEntry3(run.table, n1, n2, n3, p, nullptr) == 0)
                    run.contents[k] = p;
                else if (run.contents.count(k))
                    run.broken = "update of an existing entry failed " + show(k);
            } else if (op < 17 && !run.contents.empty()) {
                auto it = run.contents.begin();
                std::advance(it, g.below(static_cast<int>(run.contents.size())));
                Key gone = it->first;
                // Removal needs no memory either, so it must succeed for each stored key, even
                // when every allocation fails.
                if (xmlHashRemoveEntry3(run.table, X(gone.name), X(gone.name2), X(gone.name3),
                                        nullptr) != 0)
                    run.broken = "removal failed " + show(gone);
                run.contents.erase(gone);
            } else if (op == 17) {
                // A scan removing every other entry it visits.
                struct Ctx {
                    Run *run;
                    int n;
                } ctx{&run, 0};
                xmlHashScanFull(
                    run.table,
                    [](void *, void *data, const xmlChar *a, const xmlChar *b, const xmlChar *c) {
                        auto &x = *static_cast<Ctx *>(data);
                        // Visits 0, 2, 4 and so on are removed, the ones between are kept.
                        if (x.n++ % 2) return;
                        // Copied before the removal, because the three pointers may refer to
                        // strings that vanish with the entry.
                        Key seen{S(a), S(b), S(c)};
                        if (xmlHashRemoveEntry3(x.run->table, a, b, c, nullptr) != 0)
                            x.run->broken = "removal in a scan failed " + show(seen);
                        x.run->contents.erase(seen);
                    },
                    &ctx);
            } else if (op >= 18 && run.copy == nullptr && i > 60) {
                run.copy = xmlHashCopy(run.table, [](void *q, const xmlChar *) { return q; });
                if (run.copy != nullptr) run.copied = run.contents;
            }
        }
        return run;
    };
    auto holds = [](xmlHashTablePtr t, const Contents &c) {
        // The layout depends on which growth failed, so only the contents are compared. The bucket
        // count of this model is therefore of no importance.
        Model m(1);
        for (const auto &[k, p] : c) m.add(k, p);
        return matches(t, m, false);
    };
    // Only failed key copies report, through the string module; when every
    // allocation fails, the error module cannot copy the message either and
    // says so instead.
    const std::string reportFailed = "out of memory error\n";
    auto accept = [&](Run run, const SweepStep &step) {
        std::string rest = step.messages;
        // Takes known messages off the front one at a time, in any mixture. Each round removes a
        // piece or leaves the loop, and whatever is left at the end was not expected.
        while (!rest.empty()) {
            if (rest.compare(0, copyFailed.size(), copyFailed) == 0)
                rest.erase(0, copyFailed.size());
            else if (rest.compare(0, reportFailed.size(), reportFailed) == 0)
                rest.erase(0, reportFailed.size());
            else
                break;
        }
        EXPECT_EQ(rest, "") << "unexpected messages";
        EXPECT_EQ(run.broken, "");
        if (run.table != nullptr) {
            EXPECT_TRUE(holds(run.table, run.contents));
        }
        if (run.copy != nullptr) {
            EXPECT_TRUE(holds(run.copy, run.copied));
        }
        return rest.empty() && run.broken.empty();
    };
    auto release = [](Run run) {
        xmlHashFree(run.copy, nullptr);
        xmlHashFree(run.table, nullptr);
    };
    // A complete run ends with a full table and a copy, after hundreds of
    // allocations.
    Run full = sequence();
    EXPECT_GT(full.contents.size(), 10u);
    EXPECT_NE(full.copy, nullptr);
    release(full);
    for (auto mode : {orvex::test::FailMode::Once, orvex::test::FailMode::FromThenOn}) {
        orvex::test::SweepOptions options;
        options.mode = mode;
        // The bound guards against a sweep that ends early; the sequence makes far more than 100
        // allocations in either mode.
        EXPECT_GT(SweepAllocationFailures(sequence, accept, release, options), 100);
    }
}

TEST(HashAllocFailure, OversizedTablesAreRefused) {
    xmlDictPtr dict = xmlDictCreate();
    ASSERT_NE(dict, nullptr);
    // Sizes that are valid as int but whose tables would need a huge array. The creation has to
    // return NULL for each, with and without a dictionary.
    for (int size : {INT_MAX, INT_MAX / 2, 1 << 30, 1 << 28}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(xmlHashCreate(size), nullptr);
        EXPECT_EQ(xmlHashCreateDict(size, dict), nullptr);
    }
    // No reference was left behind: this frees the dictionary (leak check).
    xmlDictFree(dict);
}

}  // namespace
