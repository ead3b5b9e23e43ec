// The dictionary record and the common case of a lookup, inline for the
// parser's hot paths (names are interned once per occurrence).
#pragma once

#include <climits>
#include <cstddef>

#include <orvex/dict.h>

#include "containers/dict_table.h"

struct _xmlDict {
    int references;  // guarded by the reference lock
    orvex::dict::InternTable<> table;
    xmlDict *parent;  // holds one reference on it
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

}  // namespace orvex::dict
