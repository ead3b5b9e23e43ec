// The dictionary's keyed string hashes.
//
// Two hashes with one shape: FastHash, a seeded multiply-and-fold hash that
// costs a few cycles on a short name, and SipHash13, the keyed SipHash with
// one compression and three finalization rounds, which nobody can make
// collide without the key. A table starts with FastHash and moves to
// SipHash13 if it ever sees the long probe walks that colliding names cause
// (see dict_table.h).
//
// Each hash has a one-shot form over a run of bytes and a Stream form fed in
// pieces; a Stream fed the pieces of a text gives exactly the one-shot hash
// of the text, so a qualified name hashes from its prefix and local part
// without being joined first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvex::dict {

struct HashKey {
    uint64_t k0;
    uint64_t k1;
    bool operator==(const HashKey &) const = default;
};

namespace bytes {

inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline uint64_t load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

// The n <= 8 bytes at p as a little-endian number, zero above them. The
// overlapping reads put the same byte at the same place twice, which an OR
// leaves unchanged.
inline uint64_t loadUpTo8(const uint8_t *p, size_t n) {
    if (n == 8) return load64(p);
    if (n >= 4) return load32(p) | (load32(p + n - 4) << (8 * (n - 4)));
    if (n == 0) return 0;
    return uint64_t(p[0]) | (uint64_t(p[n / 2]) << (8 * (n / 2))) |
           (uint64_t(p[n - 1]) << (8 * (n - 1)));
}

// The n <= 16 bytes at p as two little-endian words, zero-padded.
inline void loadUpTo16(const uint8_t *p, size_t n, uint64_t &lo, uint64_t &hi) {
    if (n > 8) {
        lo = load64(p);
        hi = loadUpTo8(p + 8, n - 8);
    } else {
        lo = loadUpTo8(p, n);
        hi = 0;
    }
}

// loadUpTo16 without branches on n, for 16 readable bytes at p.
inline void load16Masked(const uint8_t *p, size_t n, uint64_t &lo, uint64_t &hi) {
    uint64_t a = load64(p);
    uint64_t b = load64(p + 8);
    size_t low = n < 8 ? n : 8;
    size_t high = n - low;
    lo = low == 8 ? a : a & ((uint64_t(1) << (8 * low)) - 1);
    hi = high == 8 ? b : b & ((uint64_t(1) << (8 * high)) - 1);
}

inline __uint128_t loadUpTo16Wide(const uint8_t *p, size_t n) {
    uint64_t lo, hi;
    loadUpTo16(p, n, lo, hi);
    return (static_cast<__uint128_t>(hi) << 64) | lo;
}

// v moved up by `at` bytes; bytes moved past the top are dropped.
inline __uint128_t placeAt(__uint128_t v, size_t at) { return at >= 16 ? 0 : v << (8 * at); }

// Two words that determine the n <= 16 bytes at p for a known n, in fewer
// reads than loadUpTo16: for comparisons, not hashing.
inline void sketch16(const uint8_t *p, size_t n, uint64_t &a, uint64_t &b) {
    if (n >= 8) {
        a = load64(p);
        b = load64(p + n - 8);
    } else if (n >= 4) {
        a = load32(p);
        b = load32(p + n - 4);
    } else {
        a = n == 0 ? 0 : uint64_t(p[0]) | (uint64_t(p[n / 2]) << 8) | (uint64_t(p[n - 1]) << 16);
        b = 0;
    }
}

}  // namespace bytes

// ---------------------------------------------------------------------------

// 64 x 64 -> 128-bit product folded to 64 bits: every output bit depends on
// every input bit.
inline uint64_t fold(uint64_t a, uint64_t b) {
    __uint128_t r = static_cast<__uint128_t>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

// Words are combined with secret-dependent values, so an input that cancels
// a factor (and with it everything hashed before) cannot be chosen without
// the key.
struct FastHash {
    static constexpr uint64_t kFinal = 0x9e3779b97f4a7c15ULL;

    static uint64_t block(const HashKey &key, uint64_t h, const uint8_t *p) {
        return fold(bytes::load64(p) ^ key.k1, bytes::load64(p + 8) ^ h);
    }

    // Mixes the last 0..16 bytes (all of them when the text is that short),
    // given as two zero-padded little-endian words.
    static uint32_t finish(const HashKey &key, uint64_t h, uint64_t lo, uint64_t hi,
                           size_t total) {
        h = fold(lo ^ key.k1 ^ (uint64_t(total) * kFinal), hi ^ h);
        return static_cast<uint32_t>(fold(h ^ key.k0, kFinal));
    }

    static uint32_t of(const HashKey &key, const uint8_t *p, size_t n) {
        size_t total = n;
        uint64_t h = key.k0;
        for (; n > 16; p += 16, n -= 16) h = block(key, h, p);
        uint64_t lo, hi;
        bytes::loadUpTo16(p, n, lo, hi);
        return finish(key, h, lo, hi, total);
    }

    // The hash of prefix ":" name. A short qualified name is put together
    // in registers; a longer one goes through a Stream.
    static uint32_t ofQualified(const HashKey &key, const uint8_t *prefix, size_t prefixLen,
                                const uint8_t *name, size_t nameLen) {
        size_t total = prefixLen + 1 + nameLen;
        if (total > 16) return Stream::ofQualified(key, prefix, prefixLen, name, nameLen);
        __uint128_t text = bytes::loadUpTo16Wide(prefix, prefixLen) |
                           bytes::placeAt(':', prefixLen) |
                           bytes::placeAt(bytes::loadUpTo16Wide(name, nameLen), prefixLen + 1);
        return finish(key, key.k0, uint64_t(text), uint64_t(text >> 64), total);
    }

    // Blocks are taken only once more bytes are known to follow, so the last
    // 1..16 bytes are left for finish(), as in of(). Pending bytes are kept
    // in a register, not a buffer, so that no wide read follows narrow
    // writes to the same memory.
    class Stream {
    public:
        explicit Stream(const HashKey &key) : key_(key), h_(key.k0) {}

        static uint32_t ofQualified(const HashKey &key, const uint8_t *prefix, size_t prefixLen,
                                    const uint8_t *name, size_t nameLen) {
            static const uint8_t colon = ':';
            Stream s(key);
            s.add(prefix, prefixLen);
            s.add(&colon, 1);
            s.add(name, nameLen);
            return s.finish();
        }

        // Pieces of short names only fill the pending bytes.
        void add(const uint8_t *p, size_t n) {
            if (fill_ + n <= 16) {
                total_ += n;
                addPending(p, n);
            } else {
                addLong(p, n);
            }
        }

        uint32_t finish() const {
            return FastHash::finish(key_, h_, uint64_t(pending_), uint64_t(pending_ >> 64),
                                    total_);
        }

    private:
        void addPending(const uint8_t *p, size_t n) {
            pending_ |= bytes::placeAt(bytes::loadUpTo16Wide(p, n), fill_);
            fill_ += n;
        }

        void addLong(const uint8_t *p, size_t n) {
            total_ += n;
            while (n != 0) {
                if (fill_ == 16) {
                    h_ = fold(uint64_t(pending_) ^ key_.k1, uint64_t(pending_ >> 64) ^ h_);
                    pending_ = 0;
                    fill_ = 0;
                }
                if (fill_ == 0) {
                    for (; n > 16; p += 16, n -= 16) h_ = block(key_, h_, p);
                }
                size_t take = n < 16 - fill_ ? n : 16 - fill_;
                addPending(p, take);
                p += take;
                n -= take;
            }
        }

        HashKey key_;
        uint64_t h_;
        __uint128_t pending_ = 0;
        size_t fill_ = 0;
        size_t total_ = 0;
    };
};

// ---------------------------------------------------------------------------

// SipHash with C compression and D finalization rounds per the SipHash
// paper; the dictionary uses SipHash13.
template <int C, int D>
struct SipHash {
    class State {
    public:
        explicit State(const HashKey &key)
            : v0_(key.k0 ^ 0x736f6d6570736575ULL),
              v1_(key.k1 ^ 0x646f72616e646f6dULL),
              v2_(key.k0 ^ 0x6c7967656e657261ULL),
              v3_(key.k1 ^ 0x7465646279746573ULL) {}

        void word(uint64_t m) {
            v3_ ^= m;
            for (int i = 0; i < C; i++) round();
            v0_ ^= m;
        }

        // `last` holds the final 0..7 bytes.
        uint64_t finish(uint64_t last, size_t total) {
            word(last | (uint64_t(total) << 56));
            v2_ ^= 0xff;
            for (int i = 0; i < D; i++) round();
            return v0_ ^ v1_ ^ v2_ ^ v3_;
        }

    private:
        static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

        void round() {
            v0_ += v1_;
            v1_ = rotl(v1_, 13);
            v1_ ^= v0_;
            v0_ = rotl(v0_, 32);
            v2_ += v3_;
            v3_ = rotl(v3_, 16);
            v3_ ^= v2_;
            v0_ += v3_;
            v3_ = rotl(v3_, 21);
            v3_ ^= v0_;
            v2_ += v1_;
            v1_ = rotl(v1_, 17);
            v1_ ^= v2_;
            v2_ = rotl(v2_, 32);
        }

        uint64_t v0_, v1_, v2_, v3_;
    };

    static uint64_t of64(const HashKey &key, const uint8_t *p, size_t n) {
        State s(key);
        const uint8_t *words = p + (n & ~size_t(7));
        for (; p != words; p += 8) s.word(bytes::load64(p));
        return s.finish(bytes::loadUpTo8(p, n & 7), n);
    }

    static uint32_t of(const HashKey &key, const uint8_t *p, size_t n) {
        return static_cast<uint32_t>(of64(key, p, n));
    }

    static uint32_t ofQualified(const HashKey &key, const uint8_t *prefix, size_t prefixLen,
                                const uint8_t *name, size_t nameLen) {
        return Stream::ofQualified(key, prefix, prefixLen, name, nameLen);
    }

    class Stream {
    public:
        explicit Stream(const HashKey &key) : state_(key) {}

        static uint32_t ofQualified(const HashKey &key, const uint8_t *prefix, size_t prefixLen,
                                    const uint8_t *name, size_t nameLen) {
            static const uint8_t colon = ':';
            Stream s(key);
            s.add(prefix, prefixLen);
            s.add(&colon, 1);
            s.add(name, nameLen);
            return s.finish();
        }

        void add(const uint8_t *p, size_t n) {
            total_ += n;
            if (fill_ != 0) {
                for (; n != 0 && fill_ < 8; n--) pending_ |= uint64_t(*p++) << (8 * fill_++);
                if (fill_ < 8) return;
                state_.word(pending_);
                pending_ = 0;
                fill_ = 0;
            }
            for (; n >= 8; p += 8, n -= 8) state_.word(bytes::load64(p));
            pending_ = bytes::loadUpTo8(p, n);
            fill_ = static_cast<unsigned>(n);
        }

        uint32_t finish() const {
            State s = state_;
            return static_cast<uint32_t>(s.finish(pending_, total_));
        }

    private:
        State state_;
        uint64_t pending_ = 0;
        unsigned fill_ = 0;
        size_t total_ = 0;
    };
};

using SipHash13 = SipHash<1, 3>;

}  // namespace orvex::dict
