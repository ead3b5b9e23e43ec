// Hash tables keyed by one to three strings, optionally bound to a
// dictionary.
//
// Layout: an array of buckets; the first entry of a bucket lives in the array
// itself, the others of the same bucket are separately allocated records
// chained behind it. The key function, the growth rule and the way growth
// and removal rearrange chains fix the scan order, which callers observe
// (table dumps, the order of messages built from scans): they must stay
// exactly as they are, including the signed treatment of bytes.
//
// With a dictionary the keys are interned strings, compared by pointer first
// and by content second; without one the table owns xmlStrdup copies.
//
// Scans tolerate callbacks that change the table: removal keeps every
// running scan's position valid, and growth is put off until the last
// running scan of the table ends, so the bucket array never moves under a
// scan.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <orvex/dict.h>
#include <orvex/hash.h>
#include <orvex/xmlmemory.h>
#include <orvex/xmlstring.h>

namespace orvex::hash {

struct Entry {
    Entry *next;
    xmlChar *name;
    xmlChar *name2;
    xmlChar *name3;
    void *payload;
    int used;
};

// One running scan of a table, kept on the scanning function's stack: where
// the scan goes on after the entry it is visiting. Scans of one table (a
// callback may start another) form a list from the newest; removal keeps
// every frame's position valid.
struct ScanFrame {
    ScanFrame *outer;
    Entry *next;
};

}  // namespace orvex::hash

struct _xmlHashTable {
    orvex::hash::Entry *buckets;
    int bucketCount;
    int entryCount;
    xmlDictPtr dict;
    // Private: the scans running now, and a growth asked for meanwhile.
    orvex::hash::ScanFrame *scans;
    bool growthPending;
};

namespace orvex::hash {
namespace {

constexpr int kDefaultBuckets = 256;
// An insertion that walked more chain steps than this asks for growth.
constexpr int kMaxChainSteps = 8;
constexpr size_t kGrowthFactor = 8;
constexpr size_t kMinGrowthSize = 8;
constexpr size_t kMaxGrowthSize = 16384;
// Bucket arrays beyond this are refused like a failed allocation; zeroing
// gigabytes for a table nobody can fill is never what a caller wants.
constexpr size_t kMaxBucketBytes = INT_MAX;

// ---------------------------------------------------------------------------
// Key function

// One step of the key: the byte is taken as a signed 8-bit value, so bytes
// 0x80-0xFF add negative amounts (widened, then wrapped to 32 bits).
inline uint32_t step(uint32_t value, xmlChar c) {
    auto sc = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
    return value ^ ((value << 5) + (value >> 3) + sc);
}

inline uint32_t mix(uint32_t value, const xmlChar *s) {
    for (; *s != 0; s++) value = step(value, *s);
    return value;
}

uint32_t keyOf(const xmlChar *name, const xmlChar *name2, const xmlChar *name3) {
    uint32_t value = 30u * name[0];
    value = mix(value, name);
    if (name2 != nullptr) value = mix(value, name2);
    if (name3 != nullptr) value = mix(value, name3);
    return value;
}

inline uint32_t mixQualified(uint32_t value, const xmlChar *prefix, const xmlChar *name) {
    if (prefix != nullptr) {
        value = mix(value, prefix);
        value = step(value, ':');
    }
    if (name != nullptr) value = mix(value, name);
    return value;
}

// The key of the entry whose stored names are the joined texts prefix ":"
// name. The seed is the first byte of the joined first key, which is ':'
// for an empty prefix.
uint32_t qualifiedKeyOf(const xmlChar *prefix, const xmlChar *name, const xmlChar *prefix2,
                        const xmlChar *name2, const xmlChar *prefix3, const xmlChar *name3) {
    xmlChar first = prefix == nullptr ? name[0] : prefix[0] != 0 ? prefix[0] : ':';
    uint32_t value = 30u * first;
    value = mixQualified(value, prefix, name);
    value = mixQualified(value, prefix2, name2);
    value = mixQualified(value, prefix3, name3);
    return value;
}

inline size_t bucketOf(uint32_t key, int bucketCount) {
    return key % static_cast<uint32_t>(bucketCount);
}

// ---------------------------------------------------------------------------
// Helpers

// Content equality with NULL equal only to NULL.
inline bool sameText(const xmlChar *a, const xmlChar *b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    return std::strcmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b)) == 0;
}

inline bool sameKeys(const Entry *e, const xmlChar *name, const xmlChar *name2,
                     const xmlChar *name3) {
    return sameText(e->name, name) && sameText(e->name2, name2) && sameText(e->name3, name3);
}

inline bool sameKeyPointers(const Entry *e, const xmlChar *name, const xmlChar *name2,
                            const xmlChar *name3) {
    return e->name == name && e->name2 == name2 && e->name3 == name3;
}

// A zeroed array of count buckets, or NULL.
Entry *allocBuckets(size_t count) {
    if (count == 0 || count > kMaxBucketBytes / sizeof(Entry)) return nullptr;
    size_t bytes = count * sizeof(Entry);
    auto *buckets = static_cast<Entry *>(xmlMalloc(bytes));
    if (buckets != nullptr) std::memset(buckets, 0, bytes);
    return buckets;
}

void freeKeys(const xmlHashTable *table, Entry *e) {
    if (table->dict != nullptr) return;
    xmlFree(e->name);
    xmlFree(e->name2);
    xmlFree(e->name3);
}

xmlHashTable *newTable(int size) {
    if (size <= 0) size = kDefaultBuckets;
    auto *table = static_cast<xmlHashTable *>(xmlMalloc(sizeof(xmlHashTable)));
    if (table == nullptr) return nullptr;
    table->buckets = allocBuckets(static_cast<size_t>(size));
    if (table->buckets == nullptr) {
        xmlFree(table);
        return nullptr;
    }
    table->bucketCount = size;
    table->entryCount = 0;
    table->dict = nullptr;
    table->scans = nullptr;
    table->growthPending = false;
    return table;
}

// ---------------------------------------------------------------------------
// Growth

// Rebuilds the table with newSize buckets. In-array entries move first (they
// never meet, as newSize is a multiple of the old size), then the chained
// records in old bucket order, each either taking an empty slot or going
// right after the slot's entry.
int growTo(xmlHashTable *table, size_t newSize) {
    if (newSize < kMinGrowthSize || newSize > kMaxGrowthSize) return -1;
    if (table->buckets == nullptr) return -1;
    Entry *fresh = allocBuckets(newSize);
    if (fresh == nullptr) return -1;

    Entry *old = table->buckets;
    auto oldSize = static_cast<size_t>(table->bucketCount);
    int count = static_cast<int>(newSize);

    for (size_t i = 0; i < oldSize; i++) {
        if (!old[i].used) continue;
        Entry &slot = fresh[bucketOf(keyOf(old[i].name, old[i].name2, old[i].name3), count)];
        slot = old[i];
        slot.next = nullptr;
    }
    for (size_t i = 0; i < oldSize; i++) {
        Entry *rec = old[i].next;
        while (rec != nullptr) {
            Entry *next = rec->next;
            Entry &slot = fresh[bucketOf(keyOf(rec->name, rec->name2, rec->name3), count)];
            if (!slot.used) {
                slot = *rec;
                slot.next = nullptr;
                xmlFree(rec);
            } else {
                rec->next = slot.next;
                slot.next = rec;
            }
            rec = next;
        }
    }
    xmlFree(old);
    table->buckets = fresh;
    table->bucketCount = count;
    return 0;
}

// Grows by the fixed factor, or notes the wish while a scan runs. A refused
// or failed growth leaves the table as it was.
void growOrDefer(xmlHashTable *table) {
    if (table->scans != nullptr) {
        table->growthPending = true;
        return;
    }
    growTo(table, static_cast<size_t>(table->bucketCount) * kGrowthFactor);
}

// Visits every entry in scan order: buckets in index order, the in-array
// entry first, then its chain. visit may change the table. The position is
// the successor saved before each visit, which removal keeps valid: when the
// record it names is unlinked it moves on to that record's successor, when
// the record's content moves into the bucket slot (the slot's entry was
// removed) it moves to the slot, and when it names a slot that empties the
// bucket is done. The bucket array stays in place, as growth waits for the
// last scan to end.
template <class Visit>
void walk(xmlHashTable *table, Visit &&visit) {
    ScanFrame frame{table->scans, nullptr};
    table->scans = &frame;
    const int count = table->bucketCount;
    for (int i = 0; i < count; i++) {
        Entry *e = table->buckets[i].used ? &table->buckets[i] : nullptr;
        while (e != nullptr) {
            frame.next = e->next;
            visit(e);
            e = frame.next;
        }
    }
    table->scans = frame.outer;
    if (table->scans == nullptr && table->growthPending) {
        table->growthPending = false;
        growOrDefer(table);
    }
}

// Tells the running scans that the chained record rec is being unlinked.
void forgetRecord(xmlHashTable *table, const Entry *rec) {
    for (ScanFrame *f = table->scans; f != nullptr; f = f->outer)
        if (f->next == rec) f->next = rec->next;
}

// ---------------------------------------------------------------------------
// Insertion

enum class Mode { Add, Update };

int insert(xmlHashTable *table, const xmlChar *name, const xmlChar *name2, const xmlChar *name3,
           void *payload, xmlHashFreeFunc f, Mode mode) {
    if (table == nullptr || name == nullptr) return -1;

    // Keys the dictionary does not hold are interned first, so that stored
    // keys are always dictionary strings.
    if (table->dict != nullptr) {
        const xmlChar **keys[3] = {&name, &name2, &name3};
        for (const xmlChar **key : keys) {
            if (*key == nullptr || xmlDictOwns(table->dict, *key) == 1) continue;
            *key = xmlDictLookup(table->dict, *key, -1);
            if (*key == nullptr) return -1;
        }
    }

    Entry *slot = &table->buckets[bucketOf(keyOf(name, name2, name3), table->bucketCount)];
    Entry *last = nullptr;
    int steps = 0;
    if (slot->used) {
        // Compared by content even with a dictionary: a key the dictionary
        // owns may point inside a longer interned string, so equal keys do
        // not always share a pointer.
        for (Entry *e = slot;; e = e->next) {
            if (sameKeys(e, name, name2, name3)) {
                if (mode == Mode::Add) return -1;
                if (f != nullptr) f(e->payload, e->name);
                e->payload = payload;
                return 0;
            }
            if (e->next == nullptr) {
                last = e;
                break;
            }
            steps++;
        }
    }
    if (table->entryCount == INT_MAX) return -1;

    Entry *rec = slot;
    if (last != nullptr) {
        rec = static_cast<Entry *>(xmlMalloc(sizeof(Entry)));
        if (rec == nullptr) return -1;
    }
    xmlChar *keys[3] = {const_cast<xmlChar *>(name), const_cast<xmlChar *>(name2),
                        const_cast<xmlChar *>(name3)};
    if (table->dict == nullptr) {
        bool failed = false;
        for (xmlChar *&key : keys) {
            if (key == nullptr || failed) {
                key = nullptr;
                continue;
            }
            key = xmlStrdup(key);
            if (key == nullptr) failed = true;
        }
        if (failed) {
            for (xmlChar *key : keys) xmlFree(key);
            if (rec != slot) xmlFree(rec);
            return -1;
        }
    }
    rec->next = nullptr;
    rec->name = keys[0];
    rec->name2 = keys[1];
    rec->name3 = keys[2];
    rec->payload = payload;
    rec->used = 1;
    if (last != nullptr) last->next = rec;
    table->entryCount++;

    if (mode == Mode::Add && steps > kMaxChainSteps) growOrDefer(table);
    return 0;
}

// ---------------------------------------------------------------------------
// Lookup and removal

void *lookup(xmlHashTable *table, const xmlChar *name, const xmlChar *name2,
             const xmlChar *name3) {
    if (table == nullptr || name == nullptr) return nullptr;
    Entry *slot = &table->buckets[bucketOf(keyOf(name, name2, name3), table->bucketCount)];
    if (!slot->used) return nullptr;
    if (table->dict != nullptr) {
        for (Entry *e = slot; e != nullptr; e = e->next)
            if (sameKeyPointers(e, name, name2, name3)) return e->payload;
    }
    for (Entry *e = slot; e != nullptr; e = e->next)
        if (sameKeys(e, name, name2, name3)) return e->payload;
    return nullptr;
}

void *qualifiedLookup(xmlHashTable *table, const xmlChar *prefix, const xmlChar *name,
                      const xmlChar *prefix2, const xmlChar *name2, const xmlChar *prefix3,
                      const xmlChar *name3) {
    if (table == nullptr || name == nullptr) return nullptr;
    uint32_t key = qualifiedKeyOf(prefix, name, prefix2, name2, prefix3, name3);
    Entry *slot = &table->buckets[bucketOf(key, table->bucketCount)];
    if (!slot->used) return nullptr;
    for (Entry *e = slot; e != nullptr; e = e->next) {
        if (xmlStrQEqual(prefix, name, e->name) && xmlStrQEqual(prefix2, name2, e->name2) &&
            xmlStrQEqual(prefix3, name3, e->name3))
            return e->payload;
    }
    return nullptr;
}

int removeEntry(xmlHashTable *table, const xmlChar *name, const xmlChar *name2,
                const xmlChar *name3, xmlHashFreeFunc f) {
    if (table == nullptr || name == nullptr) return -1;
    Entry *slot = &table->buckets[bucketOf(keyOf(name, name2, name3), table->bucketCount)];
    if (!slot->used) return -1;
    Entry *prev = nullptr;
    for (Entry *e = slot; e != nullptr; prev = e, e = e->next) {
        if (!sameKeys(e, name, name2, name3)) continue;
        if (f != nullptr && e->payload != nullptr) f(e->payload, e->name);
        freeKeys(table, e);
        if (prev != nullptr) {
            forgetRecord(table, e);
            prev->next = e->next;
            xmlFree(e);
        } else if (Entry *succ = e->next; succ != nullptr) {
            // The successor's content moves into the slot: a scan about to
            // visit it finds it there.
            for (ScanFrame *fr = table->scans; fr != nullptr; fr = fr->outer)
                if (fr->next == succ) fr->next = e;
            *e = *succ;
            xmlFree(succ);
        } else {
            for (ScanFrame *fr = table->scans; fr != nullptr; fr = fr->outer)
                if (fr->next == e) fr->next = nullptr;
            std::memset(e, 0, sizeof *e);
        }
        table->entryCount--;
        return 0;
    }
    return -1;
}

inline bool passesFilter(const Entry *e, const xmlChar *name, const xmlChar *name2,
                         const xmlChar *name3) {
    return (name == nullptr || sameText(e->name, name)) &&
           (name2 == nullptr || sameText(e->name2, name2)) &&
           (name3 == nullptr || sameText(e->name3, name3));
}

}  // namespace
}  // namespace orvex::hash

using orvex::hash::Entry;

extern "C" {

// ---------------------------------------------------------------------------
// Creation and release

ORVEX_API xmlHashTablePtr xmlHashCreate(int size) { return orvex::hash::newTable(size); }

ORVEX_API xmlHashTablePtr xmlHashCreateDict(int size, xmlDictPtr dict) {
    xmlHashTable *table = orvex::hash::newTable(size);
    if (table == nullptr || dict == nullptr) return table;
    if (xmlDictReference(dict) != 0) {
        xmlHashFree(table, nullptr);
        return nullptr;
    }
    table->dict = dict;
    return table;
}

ORVEX_API void xmlHashFree(xmlHashTablePtr table, xmlHashFreeFunc f) {
    if (table == nullptr) return;
    for (int i = 0; i < table->bucketCount; i++) {
        Entry *slot = &table->buckets[i];
        if (!slot->used) continue;
        Entry *e = slot;
        while (e != nullptr) {
            Entry *next = e->next;
            if (f != nullptr && e->payload != nullptr) f(e->payload, e->name);
            orvex::hash::freeKeys(table, e);
            if (e != slot) xmlFree(e);
            e = next;
        }
    }
    xmlFree(table->buckets);
    if (table->dict != nullptr) xmlDictFree(table->dict);
    xmlFree(table);
}

ORVEX_API xmlHashTablePtr xmlHashCopy(xmlHashTablePtr table, xmlHashCopyFunc f) {
    if (table == nullptr || f == nullptr) return nullptr;
    xmlHashTable *copy = orvex::hash::newTable(table->bucketCount);
    if (copy == nullptr) return nullptr;
    bool failed = false;
    orvex::hash::walk(table, [&](Entry *e) {
        if (failed) return;
        void *payload = f(e->payload, e->name);
        if (orvex::hash::insert(copy, e->name, e->name2, e->name3, payload, nullptr,
                                orvex::hash::Mode::Add) != 0)
            failed = true;
    });
    if (failed) {
        xmlHashFree(copy, nullptr);
        return nullptr;
    }
    return copy;
}

ORVEX_API int xmlHashSize(xmlHashTablePtr table) {
    return table == nullptr ? -1 : table->entryCount;
}

// ---------------------------------------------------------------------------
// Adding, updating, removing

ORVEX_API int xmlHashAddEntry(xmlHashTablePtr table, const xmlChar *name, void *userdata) {
    return orvex::hash::insert(table, name, nullptr, nullptr, userdata, nullptr,
                               orvex::hash::Mode::Add);
}

ORVEX_API int xmlHashAddEntry2(xmlHashTablePtr table, const xmlChar *name, const xmlChar *name2,
                               void *userdata) {
    return orvex::hash::insert(table, name, name2, nullptr, userdata, nullptr,
                               orvex::hash::Mode::Add);
}

ORVEX_API int xmlHashAddEntry3(xmlHashTablePtr table, const xmlChar *name, const xmlChar *name2,
                               const xmlChar *name3, void *userdata) {
    return orvex::hash::insert(table, name, name2, name3, userdata, nullptr,
                               orvex::hash::Mode::Add);
}

ORVEX_API int xmlHashUpdateEntry(xmlHashTablePtr table, const xmlChar *name, void *userdata,
                                 xmlHashFreeFunc f) {
    return orvex::hash::insert(table, name, nullptr, nullptr, userdata, f,
                               orvex::hash::Mode::Update);
}

ORVEX_API int xmlHashUpdateEntry2(xmlHashTablePtr table, const xmlChar *name,
                                  const xmlChar *name2, void *userdata, xmlHashFreeFunc f) {
    return orvex::hash::insert(table, name, name2, nullptr, userdata, f,
                               orvex::hash::Mode::Update);
}

ORVEX_API int xmlHashUpdateEntry3(xmlHashTablePtr table, const xmlChar *name,
                                  const xmlChar *name2, const xmlChar *name3, void *userdata,
                                  xmlHashFreeFunc f) {
    return orvex::hash::insert(table, name, name2, name3, userdata, f,
                               orvex::hash::Mode::Update);
}

ORVEX_API int xmlHashRemoveEntry(xmlHashTablePtr table, const xmlChar *name, xmlHashFreeFunc f) {
    return orvex::hash::removeEntry(table, name, nullptr, nullptr, f);
}

ORVEX_API int xmlHashRemoveEntry2(xmlHashTablePtr table, const xmlChar *name,
                                  const xmlChar *name2, xmlHashFreeFunc f) {
    return orvex::hash::removeEntry(table, name, name2, nullptr, f);
}

ORVEX_API int xmlHashRemoveEntry3(xmlHashTablePtr table, const xmlChar *name,
                                  const xmlChar *name2, const xmlChar *name3,
                                  xmlHashFreeFunc f) {
    return orvex::hash::removeEntry(table, name, name2, name3, f);
}

// ---------------------------------------------------------------------------
// Lookup

ORVEX_API void *xmlHashLookup(xmlHashTablePtr table, const xmlChar *name) {
    return orvex::hash::lookup(table, name, nullptr, nullptr);
}

ORVEX_API void *xmlHashLookup2(xmlHashTablePtr table, const xmlChar *name, const xmlChar *name2) {
    return orvex::hash::lookup(table, name, name2, nullptr);
}

ORVEX_API void *xmlHashLookup3(xmlHashTablePtr table, const xmlChar *name, const xmlChar *name2,
                               const xmlChar *name3) {
    return orvex::hash::lookup(table, name, name2, name3);
}

ORVEX_API void *xmlHashQLookup(xmlHashTablePtr table, const xmlChar *prefix,
                               const xmlChar *name) {
    return orvex::hash::qualifiedLookup(table, prefix, name, nullptr, nullptr, nullptr, nullptr);
}

ORVEX_API void *xmlHashQLookup2(xmlHashTablePtr table, const xmlChar *prefix,
                                const xmlChar *name, const xmlChar *prefix2,
                                const xmlChar *name2) {
    return orvex::hash::qualifiedLookup(table, prefix, name, prefix2, name2, nullptr, nullptr);
}

ORVEX_API void *xmlHashQLookup3(xmlHashTablePtr table, const xmlChar *prefix,
                                const xmlChar *name, const xmlChar *prefix2,
                                const xmlChar *name2, const xmlChar *prefix3,
                                const xmlChar *name3) {
    return orvex::hash::qualifiedLookup(table, prefix, name, prefix2, name2, prefix3, name3);
}

// ---------------------------------------------------------------------------
// Scanning

ORVEX_API void xmlHashScan(xmlHashTablePtr table, xmlHashScanFunc f, void *data) {
    if (table == nullptr || f == nullptr) return;
    orvex::hash::walk(table, [&](Entry *e) {
        if (e->payload != nullptr) f(e->payload, data, e->name);
    });
}

ORVEX_API void xmlHashScanFull(xmlHashTablePtr table, xmlHashScanFullFunc f, void *data) {
    if (table == nullptr || f == nullptr) return;
    orvex::hash::walk(table, [&](Entry *e) {
        if (e->payload != nullptr) f(e->payload, data, e->name, e->name2, e->name3);
    });
}

ORVEX_API void xmlHashScan3(xmlHashTablePtr table, const xmlChar *name, const xmlChar *name2,
                            const xmlChar *name3, xmlHashScanFunc f, void *data) {
    if (table == nullptr || f == nullptr) return;
    orvex::hash::walk(table, [&](Entry *e) {
        if (e->payload != nullptr && orvex::hash::passesFilter(e, name, name2, name3))
            f(e->payload, data, e->name);
    });
}

ORVEX_API void xmlHashScanFull3(xmlHashTablePtr table, const xmlChar *name,
                                const xmlChar *name2, const xmlChar *name3,
                                xmlHashScanFullFunc f, void *data) {
    if (table == nullptr || f == nullptr) return;
    orvex::hash::walk(table, [&](Entry *e) {
        if (e->payload != nullptr && orvex::hash::passesFilter(e, name, name2, name3))
            f(e->payload, data, e->name, e->name2, e->name3);
    });
}

}  // extern "C"
