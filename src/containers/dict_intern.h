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

// xmlDictOwns(dict, s) == 1 with a memory of the pool that last answered
// yes: a document's names mostly sit in one pool, and pools only grow while
// their dictionary lives. The caller keeps the dictionary alive while it
// asks.
class OwnedRange {
public:
    bool owns(const xmlDict *dict, const xmlChar *s) {
        if (dict == nullptr || s == nullptr) return false;
        if (dict == dict_ && reinterpret_cast<uintptr_t>(s) - first_ <= used_) return true;
        for (const xmlDict *d = dict; d != nullptr; d = d->parent) {
            if (d->table.ownerPool(s, &first_, &used_)) {
                dict_ = dict;
                return true;
            }
        }
        return false;
    }

    void forget() { dict_ = nullptr; }

private:
    const xmlDict *dict_ = nullptr;
    uintptr_t first_ = 0;
    size_t used_ = 0;
};

// A small direct-mapped memory of the names one reader interned last, in
// front of internBytes: a document repeats a few names over and over, and
// a hit costs one probe without hashing. It follows the dictionary it is
// used with, by address and serial, and forgets everything when that
// changes. Not shared between threads.
class NameCache {
public:
    [[gnu::always_inline]] const xmlChar *intern(xmlDict *dict, const xmlChar *p, size_t n,
                                                 size_t avail) {
        if (n - 1 >= 16) return internBytes(dict, p, n, avail);  // empty or long
        if (dict != dict_ || dict->serial != serial_) forget(dict);
        uint64_t lo, hi;
        if (avail >= 16) {
            // The name's bytes, zero-padded to 16 (n is 1 to 16).
            lo = bytes::load64(p);
            if (n <= 8) {
                lo &= ~uint64_t(0) >> (64 - 8 * n);
                hi = 0;
            } else {
                hi = bytes::load64(p + 8) & (~uint64_t(0) >> (128 - 8 * n));
            }
        } else {
            bytes::loadUpTo16(p, n, lo, hi);
        }
        uint64_t mix = (lo ^ (hi * 0x9E3779B97F4A7C15ULL) ^ n) * 0xD6E8FEB86659FD93ULL;
        Entry &e = entries_[mix >> (64 - kBits)];
        if (e.name != nullptr && e.lo == lo && e.hi == hi && e.len == n) return e.name;
        const xmlChar *found = internBytes(dict, p, n, avail);
        if (found != nullptr) e = Entry{lo, hi, found, n};
        return found;
    }

    // Whether dict owns s, remembering the pool that did.
    bool owns(xmlDict *dict, const xmlChar *s) {
        if (dict != dict_ || dict->serial != serial_) forget(dict);
        return owned_.owns(dict, s);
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
        owned_.forget();
        dict_ = dict;
        serial_ = dict->serial;
    }

    xmlDict *dict_ = nullptr;
    uint64_t serial_ = 0;
    OwnedRange owned_;
    Entry entries_[size_t(1) << kBits] = {};
};

}  // namespace orvex::dict
