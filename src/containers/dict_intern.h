// The dictionary record and the common case of a lookup, inline for the
// parser's hot paths (names are interned once per occurrence).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include <orvex/dict.h>

#include "containers/dict_table.h"

struct _xmlDict {
    int references;  // guarded by the reference lock
    orvex::dict::InternTable<> table;
    xmlDict *parent;  // holds one reference on it
    uint64_t serial;  // unique to this dictionary in the process's life
};

namespace orvex::dict {

// xmlDictLookup(dict, p, n) for a non-null dictionary and n <= INT_MAX,
// with avail bytes readable at p (avail >= n): a short text already in a
// dictionary without parent that hashes with FastHash is found here,
// reading its bytes once; anything else goes through the full lookup.
inline const xmlChar *internBytes(xmlDict *dict, const xmlChar *p, size_t n, size_t avail) {
    const auto &table = dict->table;
    if (dict->parent == nullptr && n <= 16 && !table.identity().strong) {
        const HashKey &key = table.identity().key;
        uint64_t lo, hi;
        if (avail >= 16)
            bytes::load16Masked(p, n, lo, hi);
        else
            bytes::loadUpTo16(p, n, lo, hi);
        // FastHash::of for at most 16 bytes.
        uint32_t hash = FastHash::finish(key, key.k0, lo, hi, n);
        const xmlChar *found = table.findShort(lo, hi, n, hash);
        if (found != nullptr) return found;
    }
    return xmlDictLookup(dict, p, static_cast<int>(n));
}

// A small direct-mapped memory of the names one reader interned last, in
// front of internBytes: a document repeats a few names over and over, and
// a hit costs one probe without hashing. It follows the dictionary it is
// used with, by address and serial, and forgets everything when that
// changes. Not shared between threads.
class NameCache {
public:
    const xmlChar *intern(xmlDict *dict, const xmlChar *p, size_t n, size_t avail) {
        if (n == 0 || n > 16) return internBytes(dict, p, n, avail);
        if (dict != dict_ || dict->serial != serial_) forget(dict);
        uint64_t lo, hi;
        if (avail >= 16)
            bytes::load16Masked(p, n, lo, hi);
        else
            bytes::loadUpTo16(p, n, lo, hi);
        uint64_t mix = (lo ^ (hi * 0x9E3779B97F4A7C15ULL) ^ n) * 0xD6E8FEB86659FD93ULL;
        Entry &e = entries_[mix >> (64 - kBits)];
        if (e.name != nullptr && e.lo == lo && e.hi == hi && e.len == n) return e.name;
        const xmlChar *found = internBytes(dict, p, n, avail);
        if (found != nullptr) e = Entry{lo, hi, found, n};
        return found;
    }

private:
    static constexpr int kBits = 7;
    struct Entry {
        uint64_t lo, hi;
        const xmlChar *name;
        size_t len;
    };

    void forget(xmlDict *dict) {
        for (Entry &e : entries_) e = Entry{};
        dict_ = dict;
        serial_ = dict->serial;
    }

    xmlDict *dict_ = nullptr;
    uint64_t serial_ = 0;
    Entry entries_[size_t(1) << kBits] = {};
};

}  // namespace orvex::dict
