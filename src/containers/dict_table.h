// The dictionary's intern table: one dictionary's own strings, without
// reference counts or parent (those are dict.cpp's).
//
// Slots. An open-addressing array of 16-byte slots (string pointer; length
// and 32-bit hash in one tag word), power-of-two sized, probed triangularly
// so that every slot is reached, and kept at most half full: a lookup reads
// one or two slots and compares one string. There is always an empty slot,
// so every probe walk ends.
//
// Pools. Strings are copied into pools allocated through the hooks, each
// followed by a NUL, and never move: slots can be rebuilt freely while every
// pointer handed out stays valid. Pools double from 1000 bytes to 16 MiB;
// a string too large for the next pool gets a pool of its own.
//
// Collisions. Names come from documents. The table hashes with a fast
// seeded hash; an insertion that walks more than kSuspiciousWalk slots (which
// random hashing practically never does at half load) means the names collide
// under it, and the table rehashes everything with SipHash13 under its key
// and stays there. Template parameter Fast exists so that tests can plug in a
// hash that always collides.
//
// Failure. A rebuild (growth or rehash) allocates the whole new array before
// touching the old one; if that fails the old table stays as it was and the
// insertion still goes into it while the table stays under 7/8 full. No entry is
// ever dropped, so one text never gets two pointers.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <orvex/xmlmemory.h>
#include <orvex/xmlstring.h>

#include "dict_hash.h"

namespace orvex::dict {

// The hash a table uses: its key, and whether it has moved to SipHash13.
struct HashIdentity {
    HashKey key;
    bool strong;
    bool operator==(const HashIdentity &) const = default;
};

inline bool equalBytes(const uint8_t *a, const uint8_t *b, size_t n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    uint64_t a0, a1, b0, b1;
    bytes::sketch16(a, n, a0, a1);
    bytes::sketch16(b, n, b0, b1);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// A text to look up: a run of bytes.
struct PlainText {
    const xmlChar *bytes;
    size_t len;

    size_t length() const { return len; }
    template <class Hash>
    uint32_t hash(const HashKey &key) const {
        return Hash::of(key, bytes, len);
    }
    bool matches(const xmlChar *stored) const { return equalBytes(stored, bytes, len); }
    void copyTo(xmlChar *out) const { std::memcpy(out, bytes, len); }
};

// A text to look up: prefix ":" name, never joined to be looked up.
struct QualifiedText {
    const xmlChar *prefix;
    size_t prefixLen;
    const xmlChar *name;
    size_t nameLen;

    size_t length() const { return prefixLen + 1 + nameLen; }
    template <class Hash>
    uint32_t hash(const HashKey &key) const {
        return Hash::ofQualified(key, prefix, prefixLen, name, nameLen);
    }
    bool matches(const xmlChar *stored) const {
        return equalBytes(stored, prefix, prefixLen) && stored[prefixLen] == ':' &&
               equalBytes(stored + prefixLen + 1, name, nameLen);
    }
    void copyTo(xmlChar *out) const {
        std::memcpy(out, prefix, prefixLen);
        out[prefixLen] = ':';
        std::memcpy(out + prefixLen + 1, name, nameLen);
    }
};

struct Slot {
    const xmlChar *name;  // NULL: empty
    uint64_t tag;         // length << 32 | hash
};

inline uint64_t makeTag(size_t len, uint32_t hash) { return (uint64_t(len) << 32) | hash; }

// A block of string storage; its bytes follow the header.
struct Pool {
    Pool *next;
    size_t size;
    size_t used;
    xmlChar *bytes() { return reinterpret_cast<xmlChar *>(this + 1); }
    const xmlChar *bytes() const { return reinterpret_cast<const xmlChar *>(this + 1); }
};

// Where a probe walk ended: the slot holding the text, or the empty slot
// where it belongs, and how many steps led there.
struct Probe {
    Slot *slot;
    size_t steps;
    bool found() const { return slot->name != nullptr; }
};

template <class Fast = FastHash>
class InternTable {
public:
    static constexpr size_t kInitialSlots = 128;
    static constexpr size_t kSuspiciousWalk = 32;
    static constexpr size_t kFirstPoolSize = 1000;
    static constexpr size_t kLargestPoolSize = size_t(1) << 24;
    // Zero bytes after each pool, so that 16 bytes can be read from the
    // start of any stored string.
    static constexpr size_t kPoolSlack = 16;

    // An empty table allocates nothing: it probes a shared read-only empty
    // slot, and its first insertion allocates the slot array.
    void init(const HashIdentity &identity) {
        identity_ = identity;
        slots_ = noSlots();
        mask_ = 0;
        count_ = 0;
        pools_ = nullptr;
        nextPoolSize_ = kFirstPoolSize;
    }

    void destroy() {
        for (Pool *pool = pools_; pool != nullptr;) {
            Pool *next = pool->next;
            xmlFree(pool);
            pool = next;
        }
        pools_ = nullptr;
        if (slots_ != noSlots()) xmlFree(slots_);
        slots_ = noSlots();
        mask_ = 0;
        count_ = 0;
    }

    const HashIdentity &identity() const { return identity_; }
    size_t size() const { return count_; }
    size_t slotCount() const { return mask_ + 1; }

    template <class Text>
    uint32_t hash(const Text &text) const {
        return hashUnder(identity_, text);
    }

    template <class Text>
    Probe probe(const Text &text, uint32_t hash) const {
        uint64_t tag = makeTag(text.length(), hash);
        size_t i = hash & mask_;
        for (size_t step = 1;; step++) {
            Slot *slot = &slots_[i];
            if (slot->name == nullptr || (slot->tag == tag && text.matches(slot->name)))
                return Probe{slot, step - 1};
            i = (i + step) & mask_;
        }
    }

    template <class Text>
    const xmlChar *find(const Text &text, uint32_t hash) const {
        return probe(text, hash).slot->name;
    }

    // find() for a text of n <= 16 bytes given as its two zero-padded
    // little-endian words (bytes::loadUpTo16) and its hash. A stored
    // string is read as 16 bytes, which the pool slack makes safe.
    const xmlChar *findShort(uint64_t lo, uint64_t hi, size_t n, uint32_t hash) const {
        uint64_t tag = makeTag(n, hash);
        size_t i = hash & mask_;
        for (size_t step = 1;; step++) {
            const Slot &slot = slots_[i];
            if (slot.name == nullptr) return nullptr;
            if (slot.tag == tag) {
                uint64_t a, b;
                bytes::load16Masked(slot.name, n, a, b);
                if (a == lo && b == hi) return slot.name;
            }
            i = (i + step) & mask_;
        }
    }

    // Stores a text that `where` (this table's probe for it) did not find.
    // NULL when memory runs out or the table holds INT_MAX strings.
    template <class Text>
    const xmlChar *add(const Text &text, uint32_t hash, Probe where) {
        if (count_ >= size_t(INT_MAX)) return nullptr;
        if (where.steps > kSuspiciousWalk && !identity_.strong &&
            rebuild(slotCount(), HashIdentity{identity_.key, true})) {
            hash = this->hash(text);
            where = probe(text, hash);
        }
        size_t slots = slotCount();
        if (count_ + 1 > slots / 2) {
            size_t larger = slots_ == noSlots() ? kInitialSlots : slots * 2;
            if (slots <= SIZE_MAX / 2 && rebuild(larger, identity_))
                where = probe(text, hash);
            else if (count_ + 1 >= slots - slots / 8)
                return nullptr;
        }
        size_t len = text.length();
        xmlChar *stored = reserve(len + 1);
        if (stored == nullptr) return nullptr;
        text.copyTo(stored);
        stored[len] = 0;
        where.slot->name = stored;
        where.slot->tag = makeTag(len, hash);
        count_++;
        return stored;
    }

    // Any address from a pool's first byte up to and including its first
    // unused byte.
    bool owns(const xmlChar *str) const {
        auto at = reinterpret_cast<uintptr_t>(str);
        for (const Pool *pool = pools_; pool != nullptr; pool = pool->next) {
            auto first = reinterpret_cast<uintptr_t>(pool->bytes());
            if (at >= first && at - first <= pool->used) return true;
        }
        return false;
    }

    // owns(), also giving the pool's first byte and how far it reached.
    bool ownerPool(const xmlChar *str, uintptr_t *first, size_t *used) const {
        auto at = reinterpret_cast<uintptr_t>(str);
        for (const Pool *pool = pools_; pool != nullptr; pool = pool->next) {
            auto start = reinterpret_cast<uintptr_t>(pool->bytes());
            if (at >= start && at - start <= pool->used) {
                *first = start;
                *used = pool->used;
                return true;
            }
        }
        return false;
    }

private:
    template <class Text>
    static uint32_t hashUnder(const HashIdentity &identity, const Text &text) {
        return identity.strong ? text.template hash<SipHash13>(identity.key)
                               : text.template hash<Fast>(identity.key);
    }

    // Never written: an insertion always allocates a real array first.
    static Slot *noSlots() {
        static const Slot none[1] = {};
        return const_cast<Slot *>(none);
    }

    static Slot *allocateSlots(size_t count) {
        if (count > SIZE_MAX / sizeof(Slot)) return nullptr;
        auto *slots = static_cast<Slot *>(xmlMalloc(count * sizeof(Slot)));
        if (slots != nullptr) std::memset(slots, 0, count * sizeof(Slot));
        return slots;
    }

    // Moves every entry into a new array of `count` slots hashed under
    // `identity`. On failure nothing changes.
    bool rebuild(size_t count, const HashIdentity &identity) {
        Slot *slots = allocateSlots(count);
        if (slots == nullptr) return false;
        size_t mask = count - 1;
        bool rehash = !(identity == identity_);
        for (size_t j = 0; j <= mask_; j++) {
            Slot entry = slots_[j];
            if (entry.name == nullptr) continue;
            if (rehash) {
                size_t len = size_t(entry.tag >> 32);
                entry.tag = makeTag(len, hashUnder(identity, PlainText{entry.name, len}));
            }
            size_t i = uint32_t(entry.tag) & mask;
            for (size_t step = 1; slots[i].name != nullptr; step++) i = (i + step) & mask;
            slots[i] = entry;
        }
        if (slots_ != noSlots()) xmlFree(slots_);
        slots_ = slots;
        mask_ = mask;
        identity_ = identity;
        return true;
    }

    // Room for `need` bytes, or NULL. A pool of its own goes behind the
    // head, so that the head's remaining room is still used.
    xmlChar *reserve(size_t need) {
        Pool *head = pools_;
        if (head != nullptr && head->size - head->used >= need) {
            xmlChar *out = head->bytes() + head->used;
            head->used += need;
            return out;
        }
        bool ownPool = need > nextPoolSize_ / 4;
        size_t size = ownPool ? need : nextPoolSize_;
        if (size > SIZE_MAX - sizeof(Pool) - kPoolSlack) return nullptr;
        auto *pool = static_cast<Pool *>(xmlMalloc(sizeof(Pool) + size + kPoolSlack));
        if (pool == nullptr) return nullptr;
        std::memset(pool->bytes() + size, 0, kPoolSlack);
        pool->size = size;
        pool->used = need;
        if (ownPool && head != nullptr) {
            pool->next = head->next;
            head->next = pool;
        } else {
            pool->next = head;
            pools_ = pool;
            if (!ownPool && nextPoolSize_ < kLargestPoolSize) nextPoolSize_ *= 2;
        }
        return pool->bytes();
    }

    Slot *slots_ = noSlots();
    size_t mask_ = 0;
    size_t count_ = 0;
    Pool *pools_ = nullptr;
    size_t nextPoolSize_ = kFirstPoolSize;
    HashIdentity identity_{};
};

}  // namespace orvex::dict
