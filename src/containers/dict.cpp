// The string dictionary: reference counts, parents and the C interface over
// the intern table of dict_table.h.
//
// A lookup searches the dictionary's own table first and then its parent's
// (one level), and stores an absent text in its own table. Searching its own
// table first keeps the answer for a text fixed even when the parent learns
// the text later. A child takes its parent's hash key, so one hash serves
// both searches while their tables hash alike.
//
// Keys: a secret read once per process from the system's entropy, varied
// per dictionary by a counter and the dictionary's address.
//
// Only reference counts are locked, by one process-wide recursive mutex that
// is created on first use (race-free) and freed by xmlDictCleanup; a later
// use creates a new one. Lookups take no lock.
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include <sys/random.h>
#include <unistd.h>

#include <orvex/dict.h>
#include <orvex/threads.h>
#include <orvex/xmlmemory.h>

#include "containers/dict_intern.h"
#include "containers/dict_table.h"

using orvex::dict::HashIdentity;
using orvex::dict::HashKey;
using orvex::dict::PlainText;
using orvex::dict::QualifiedText;

namespace {

uint64_t splitmix64(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Should the entropy source fail, the clock, the process id and an address
// still keep the secret out of an outsider's reach.
const HashKey &processSecret() {
    static const HashKey secret = [] {
        uint64_t words[2] = {0, 0};
        if (getentropy(words, sizeof words) != 0) {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            words[0] = splitmix64(uint64_t(now.tv_sec) * 1000000007ULL + uint64_t(now.tv_nsec));
            words[1] = splitmix64(uint64_t(getpid()) ^ reinterpret_cast<uintptr_t>(&words) ^
                                  words[0]);
        }
        return HashKey{words[0], words[1]};
    }();
    return secret;
}

HashIdentity newIdentity(const void *dict) {
    static std::atomic<uint64_t> counter{0};
    const HashKey &secret = processSecret();
    uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    return HashIdentity{{splitmix64(secret.k0 ^ n),
                         splitmix64(secret.k1 ^ reinterpret_cast<uintptr_t>(dict))},
                        false};
}

std::mutex lockCreation;
std::atomic<xmlRMutex *> referenceLock{nullptr};

xmlRMutex *theReferenceLock() {
    xmlRMutex *lock = referenceLock.load(std::memory_order_acquire);
    if (lock != nullptr) return lock;
    std::lock_guard<std::mutex> guard(lockCreation);
    lock = referenceLock.load(std::memory_order_relaxed);
    if (lock == nullptr) {
        lock = xmlNewRMutex();
        referenceLock.store(lock, std::memory_order_release);
    }
    return lock;
}

// The pointer for the text in the dictionary or its parent, or NULL; with
// `add`, an absent text is stored in the dictionary.
template <class Text>
const xmlChar *lookup(xmlDict *dict, const Text &text, bool add) {
    auto &table = dict->table;
    uint32_t hash = table.hash(text);
    orvex::dict::Probe own = table.probe(text, hash);
    if (own.found()) return own.slot->name;
    if (const xmlDict *parent = dict->parent) {
        const auto &up = parent->table;
        const xmlChar *found =
            up.find(text, up.identity() == table.identity() ? hash : up.hash(text));
        if (found != nullptr) return found;
    }
    return add ? table.add(text, hash, own) : nullptr;
}

// strlen, or -1 past INT_MAX.
long long boundedLength(const xmlChar *s) {
    size_t n = std::strlen(reinterpret_cast<const char *>(s));
    return n > size_t(INT_MAX) ? -1 : static_cast<long long>(n);
}

const xmlChar *lookupPlain(xmlDict *dict, const xmlChar *name, int len, bool add) {
    if (dict == nullptr || name == nullptr) return nullptr;
    long long n = len >= 0 ? len : boundedLength(name);
    if (n < 0) return nullptr;
    return lookup(dict, PlainText{name, size_t(n)}, add);
}

// A dictionary with one reference, hashing like `inherit` when given.
xmlDict *newDictionary(const HashIdentity *inherit) {
    if (theReferenceLock() == nullptr) return nullptr;
    void *mem = xmlMalloc(sizeof(xmlDict));
    if (mem == nullptr) return nullptr;
    auto *dict = new (mem) xmlDict();
    dict->table.init(inherit != nullptr ? *inherit : newIdentity(dict));
    dict->references = 1;
    dict->parent = nullptr;
    static std::atomic<uint64_t> serials{0};
    dict->serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
    return dict;
}

void release(xmlDict *dict) {
    dict->table.destroy();
    xmlFree(dict);
}

}  // namespace

extern "C" {

ORVEX_API xmlDictPtr xmlDictCreate(void) { return newDictionary(nullptr); }

ORVEX_API xmlDictPtr xmlDictCreateSub(xmlDictPtr sub) {
    if (sub == nullptr) return newDictionary(nullptr);
    if (xmlDictReference(sub) != 0) return nullptr;
    xmlDict *dict = newDictionary(&sub->table.identity());
    if (dict == nullptr) {
        xmlDictFree(sub);
        return nullptr;
    }
    dict->parent = sub;
    return dict;
}

ORVEX_API int xmlDictReference(xmlDictPtr dict) {
    if (dict == nullptr) return -1;
    xmlRMutex *lock = theReferenceLock();
    if (lock == nullptr) return -1;
    xmlRMutexLock(lock);
    bool ok = dict->references < INT_MAX;
    if (ok) dict->references++;
    xmlRMutexUnlock(lock);
    return ok ? 0 : -1;
}

// Walks up the parent chain without recursion: each dictionary released
// drops the reference it held on its parent.
ORVEX_API void xmlDictFree(xmlDictPtr dict) {
    if (dict == nullptr) return;
    xmlRMutex *lock = theReferenceLock();
    if (lock == nullptr) return;
    while (dict != nullptr) {
        xmlRMutexLock(lock);
        bool last = --dict->references == 0;
        xmlRMutexUnlock(lock);
        if (!last) return;
        xmlDict *parent = dict->parent;
        release(dict);
        dict = parent;
    }
}

ORVEX_API const xmlChar *xmlDictLookup(xmlDictPtr dict, const xmlChar *name, int len) {
    return lookupPlain(dict, name, len, true);
}

ORVEX_API const xmlChar *xmlDictExists(xmlDictPtr dict, const xmlChar *name, int len) {
    return lookupPlain(dict, name, len, false);
}

ORVEX_API const xmlChar *xmlDictQLookup(xmlDictPtr dict, const xmlChar *prefix,
                                        const xmlChar *name) {
    if (dict == nullptr || name == nullptr) return nullptr;
    if (prefix == nullptr) return xmlDictLookup(dict, name, -1);
    long long prefixLen = boundedLength(prefix);
    long long nameLen = boundedLength(name);
    if (prefixLen < 0 || nameLen < 0 || prefixLen + 1 + nameLen > INT_MAX) return nullptr;
    return lookup(dict, QualifiedText{prefix, size_t(prefixLen), name, size_t(nameLen)}, true);
}

ORVEX_API int xmlDictOwns(xmlDictPtr dict, const xmlChar *str) {
    if (dict == nullptr || str == nullptr) return -1;
    for (const xmlDict *d = dict; d != nullptr; d = d->parent)
        if (d->table.owns(str)) return 1;
    return 0;
}

// This dictionary's strings and its parent's (one level).
ORVEX_API int xmlDictSize(xmlDictPtr dict) {
    if (dict == nullptr) return -1;
    size_t total = dict->table.size() + (dict->parent != nullptr ? dict->parent->table.size() : 0);
    return total > size_t(INT_MAX) ? INT_MAX : static_cast<int>(total);
}

ORVEX_API void xmlDictCleanup(void) {
    std::lock_guard<std::mutex> guard(lockCreation);
    xmlFreeRMutex(referenceLock.exchange(nullptr, std::memory_order_acq_rel));
}

}  // extern "C"
