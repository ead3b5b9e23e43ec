// Whole-string matching of expressions that may need to go back: a
// breadth-first simulation of the automaton. Instead of trying one path
// and backtracking, every configuration (state and counter values) the
// input prefix can lead to is kept in a set, one set per input position,
// and the next character moves the whole set at once. Each configuration
// is met at most once per position, so the work is at most
// positions x configurations x transitions, however ambiguous the
// expression: nested counted groups such as `((a|aa){9}){1,}b` cannot make
// it exponential.
//
// Two things keep the configuration sets small and exact:
// - A counter that can no longer reach its maximum over the rest of the
//   input (it grows by at most one per move) only tells "below its
//   minimum" from "at or above it": its values from the minimum up are one
//   class, stored as the minimum. Unbounded counts ({n,}) therefore add at
//   most n+1 values, and a count far above the input length as few.
// - The backtracking executor refuses an epsilon-like move after more than
//   nbStates of them since the last character (counter tests can form
//   cycles). The simulation keeps that rule: each configuration carries the
//   length of the epsilon run that first reached it. Sets are filled in
//   breadth-first order, so that length is the least possible, and a
//   configuration reached by a shorter run allows every move a longer one
//   would; the answer is the same as an exhaustive backtracking search.
#include <cstring>
#include <utility>

#include "regexp/regexp_exec.h"

namespace orvex::regexp {

namespace {

// Limits of one match: ints held by one configuration set, and transitions
// tried. The work allowed grows with the input: every transition of the
// automaton may be tried for kVariantsPerState counter variants of its state
// at each position, which no expression without nested counts needs, plus
// kBaseWork for short inputs. Past either limit (counts nested several deep
// over an input longer than the counts, thousands of counter combinations
// alive at once) the match reports -1.
constexpr size_t kMaxSetInts = size_t(1) << 24;
constexpr uint64_t kBaseWork = uint64_t(1) << 20;
constexpr uint64_t kVariantsPerState = 16;

uint64_t workLimit(const xmlRegexp *comp, size_t len) {
    uint64_t transitions = 0;
    for (int s = 0; s < comp->nbStates; s++)
        transitions += static_cast<uint64_t>(comp->states[s]->nbTrans);
    // Automata stop at 4,000,000 transitions and inputs are far below 2^40
    // bytes: the product cannot overflow.
    uint64_t positions = static_cast<uint64_t>(len) + 1;
    return kBaseWork + kVariantsPerState * transitions * positions;
}

// The configurations reached at one input position, in the order they were
// added (which is also the order they are expanded in), with a hash index.
// A configuration is `width` ints: the state, then the counter values.
class ConfigSet {
public:
    static constexpr int kTooMany = -1, kNoMemory = -2;
    explicit ConfigSet(int width) : width_(static_cast<size_t>(width)) {}
    ~ConfigSet() {
        xmlFree(keys_);
        xmlFree(runs_);
        xmlFree(table_);
    }
    ConfigSet(const ConfigSet &) = delete;
    ConfigSet &operator=(const ConfigSet &) = delete;

    size_t size() const { return nb_; }
    const int *key(size_t i) const { return keys_ + i * width_; }
    int run(size_t i) const { return runs_[i]; }

    // Empties the set, keeping its memory: only the used slots of the
    // index are cleared, so a set that was once large stays cheap.
    void clear() {
        for (size_t e = 0; e < nb_; e++) table_[slotOf(keys_ + e * width_, e)] = 0;
        nb_ = 0;
    }

    // Adds a configuration reached after an epsilon run of `run` moves.
    // Returns 1 when added, 0 when already present, kTooMany past the size
    // limit, kNoMemory when an allocation fails.
    int add(const int *key, int run) {
        if (tableSize_ > 0) {
            for (size_t j = hash(key) & (tableSize_ - 1); table_[j] != 0;
                 j = (j + 1) & (tableSize_ - 1))
                if (std::memcmp(keys_ + (table_[j] - 1) * width_, key, sizeof(int) * width_) == 0)
                    return 0;
        }
        if ((nb_ + 1) * width_ > kMaxSetInts) return kTooMany;
        if (nb_ == max_ && !grow()) return kNoMemory;
        if ((nb_ + 1) * 2 > tableSize_ && !rehash(tableSize_ ? tableSize_ * 2 : 64))
            return kNoMemory;
        std::memcpy(keys_ + nb_ * width_, key, sizeof(int) * width_);
        runs_[nb_] = run;
        size_t j = hash(key) & (tableSize_ - 1);
        while (table_[j] != 0) j = (j + 1) & (tableSize_ - 1);
        table_[j] = static_cast<uint32_t>(++nb_);
        return 1;
    }

    void swap(ConfigSet &o) {
        std::swap(keys_, o.keys_);
        std::swap(runs_, o.runs_);
        std::swap(nb_, o.nb_);
        std::swap(max_, o.max_);
        std::swap(table_, o.table_);
        std::swap(tableSize_, o.tableSize_);
    }

private:
    uint64_t hash(const int *c) const {
        uint64_t h = 0xcbf29ce484222325ull;
        for (size_t i = 0; i < width_; i++) h = (h ^ static_cast<uint32_t>(c[i])) * 0x100000001b3ull;
        return h ^ (h >> 29);
    }

    // The index slot holding entry e (whose key is c).
    size_t slotOf(const int *c, size_t e) const {
        size_t j = hash(c) & (tableSize_ - 1);
        while (table_[j] != e + 1) j = (j + 1) & (tableSize_ - 1);
        return j;
    }

    bool grow() {
        size_t cap = max_ ? max_ * 2 : 32;
        // cap * width_ stays below 2 * kMaxSetInts: no overflow.
        void *k = xmlRealloc(keys_, cap * width_ * sizeof(int));
        if (k == nullptr) return false;
        keys_ = static_cast<int *>(k);
        void *r = xmlRealloc(runs_, cap * sizeof(int));
        if (r == nullptr) return false;
        runs_ = static_cast<int *>(r);
        max_ = cap;
        return true;
    }

    bool rehash(size_t size) {
        auto *t = static_cast<uint32_t *>(xmlMalloc(size * sizeof(uint32_t)));
        if (t == nullptr) return false;
        std::memset(t, 0, size * sizeof(uint32_t));
        for (size_t e = 0; e < nb_; e++) {
            size_t j = hash(keys_ + e * width_) & (size - 1);
            while (t[j] != 0) j = (j + 1) & (size - 1);
            t[j] = static_cast<uint32_t>(e + 1);
        }
        xmlFree(table_);
        table_ = t;
        tableSize_ = size;
        return true;
    }

    size_t width_;
    int *keys_ = nullptr;
    int *runs_ = nullptr;
    size_t nb_ = 0, max_ = 0;
    uint32_t *table_ = nullptr;  // entry index + 1; 0 empty
    size_t tableSize_ = 0;
};

// Replaces each counter value by the representative of its class (see the
// file comment), for a configuration with `remaining` bytes of input left.
// Over those bytes a counter grows by at most one per character, or, when an
// epsilon-like transition increments it, by nbStates + 2 per character and
// at the end. A value at or above the minimum that cannot reach the maximum
// any more behaves as the minimum itself.
void canonicalCounters(const xmlRegexp *comp, int *counts, size_t remaining) {
    const uint64_t chars = static_cast<uint64_t>(remaining) + 1;
    const uint64_t epsilonGrowth = chars * (static_cast<uint64_t>(comp->nbStates) + 2);
    for (int c = 0; c < comp->nbCounters; c++) {
        const Counter &k = comp->counters[c];
        int floor = k.min > 0 ? k.min : 0;
        if (counts[c] <= floor || k.max < 0) continue;
        uint64_t reach = static_cast<uint64_t>(counts[c]) + (k.epsilonSteps ? epsilonGrowth : chars);
        if (reach < static_cast<uint64_t>(k.max)) counts[c] = floor;
    }
}

}  // namespace

int simulateString(const xmlRegexp *comp, const xmlChar *value) {
    const size_t len = std::strlen(reinterpret_cast<const char *>(value));
    const int width = comp->nbCounters + 1;

    ConfigSet cur(width), next(width);
    int *key = static_cast<int *>(xmlMalloc(sizeof(int) * 2 * static_cast<size_t>(width)));
    if (key == nullptr) {
        execMemoryError("running regexp");
        return -1;
    }
    int *from = key + width;
    // The helpers of the backtracking executor read the counters of this
    // context: they point into `key`.
    xmlRegExecCtxt exec;
    std::memset(&exec, 0, sizeof(exec));
    exec.comp = const_cast<xmlRegexp *>(comp);
    exec.counts = key + 1;

    int result = 0;
    bool badCharacterTest = false;  // an atom could not be tested (-4 unless a match is found)
    uint64_t work = 0;
    const uint64_t maxWork = workLimit(comp, len);
    std::memset(key, 0, sizeof(int) * static_cast<size_t>(width));
    int added = cur.add(key, 0);
    for (size_t index = 0; result == 0 && added >= 0;) {
        const bool atEnd = index >= len;
        int cp = 0, clen = 0;
        if (!atEnd) clen = decodeUtf8(value + index, &cp);
        next.clear();
        for (size_t e = 0; e < cur.size() && result == 0 && added >= 0; e++) {
            std::memcpy(from, cur.key(e), sizeof(int) * static_cast<size_t>(width));
            const int run = cur.run(e);
            const xmlAutomataState *state = comp->states[from[0]];
            if (atEnd && state->type == XML_REGEXP_STATE_FINAL) {
                result = 1;
                break;
            }
            for (int i = 0; i < state->nbTrans; i++) {
                const Trans &t = state->trans[i];
                if (t.to < 0) continue;
                if (++work > maxWork) {
                    result = -1;
                    break;
                }
                std::memcpy(key, from, sizeof(int) * static_cast<size_t>(width));
                ConfigSet *target;
                int targetRun;
                size_t remaining = len - index;
                if (t.atom == nullptr) {
                    int r = epsilonPossible(&exec, state, t, atEnd);
                    if (r < 0) {
                        result = r;
                        break;
                    }
                    if (r == 0 || counterFull(&exec, t) || run > comp->nbStates) continue;
                    target = &cur;
                    targetRun = run + 1;
                } else {
                    if (atEnd || clen == 0) continue;
                    int r = checkCharacter(t.atom, cp);
                    if (r < 0) badCharacterTest = true;
                    if (r <= 0 || counterFull(&exec, t)) continue;
                    target = &next;
                    targetRun = 0;
                    remaining -= static_cast<size_t>(clen);
                }
                applyCounters(&exec, t);
                key[0] = t.to;
                canonicalCounters(comp, key + 1, remaining);
                added = target->add(key, targetRun);
                if (added < 0) break;
            }
        }
        if (result != 0 || added < 0 || atEnd || next.size() == 0) break;
        cur.swap(next);
        index += static_cast<size_t>(clen);
    }
    xmlFree(key);
    if (added == ConfigSet::kNoMemory) {
        execMemoryError("running regexp");
        return -1;
    }
    if (added == ConfigSet::kTooMany) return -1;
    if (result == 0 && badCharacterTest) return -4;
    return result;
}

}  // namespace orvex::regexp
