// From a built automaton to an xmlRegexp: epsilon elimination, removal of
// unreachable states, the determinism check with its non-determinism marks,
// and the compact transition table for deterministic automata over strings.
// Every walk over the graph uses an explicit stack.
#include <cstring>
#include <initializer_list>

#include "regexp/regexp_internal.h"

namespace orvex::regexp {

namespace {

// A set of 64-bit keys (open addressing, grows by doubling).
struct KeySet {
    uint64_t *slots = nullptr;  // key + 1; 0 marks an empty slot
    size_t capacity = 0, size = 0;

    ~KeySet() { xmlFree(slots); }
    // Keeps clearing proportional to what was used: a table left large by
    // one big walk is dropped rather than wiped again and again.
    void clear() {
        if (capacity > 256 && capacity > 8 * size) {
            xmlFree(slots);
            slots = nullptr;
            capacity = 0;
        } else if (slots != nullptr) {
            std::memset(slots, 0, capacity * sizeof(uint64_t));
        }
        size = 0;
    }
    static size_t hash(uint64_t k) { return static_cast<size_t>(k * 0x9E3779B97F4A7C15ull >> 17); }
    // 1 inserted, 0 present already, -1 out of memory.
    int insert(uint64_t key) {
        if ((size + 1) * 2 > capacity && !grow()) return -1;
        size_t mask = capacity - 1;
        for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            if (slots[i] == key + 1) return 0;
            if (slots[i] == 0) {
                slots[i] = key + 1;
                size++;
                return 1;
            }
        }
    }
    bool grow() {
        size_t cap = capacity == 0 ? 64 : capacity * 2;
        if (cap > SIZE_MAX / sizeof(uint64_t)) return false;
        auto *fresh = static_cast<uint64_t *>(xmlMalloc(cap * sizeof(uint64_t)));
        if (fresh == nullptr) return false;
        std::memset(fresh, 0, cap * sizeof(uint64_t));
        for (size_t i = 0; i < capacity; i++) {
            if (slots[i] == 0) continue;
            for (size_t j = hash(slots[i] - 1) & (cap - 1);; j = (j + 1) & (cap - 1))
                if (fresh[j] == 0) {
                    fresh[j] = slots[i];
                    break;
                }
        }
        xmlFree(slots);
        slots = fresh;
        capacity = cap;
        return true;
    }
};

// A growable stack of ints over the allocator hooks.
struct IntStack {
    int *items = nullptr;
    int max = 0, nb = 0;
    ~IntStack() { xmlFree(items); }
    bool push(int v) {
        if (!growArray(reinterpret_cast<void **>(&items), &max, nb + 1, sizeof(int), 16))
            return false;
        items[nb++] = v;
        return true;
    }
    int pop() { return items[--nb]; }
};

bool isPlainEpsilon(const Trans &t) {
    return t.atom == nullptr && t.to >= 0 && t.counter < 0 && t.count < 0;
}

// States whose only transition is a plain epsilon are bypassed: what
// entered them enters their target. A final state is kept, since making its
// target final would accept on the target's other paths too.
bool eliminateSimpleEpsilons(xmlAutomata *ctxt) {
    for (int nr = 0; nr < ctxt->nbStates; nr++) {
        xmlAutomataState *state = ctxt->states[nr];
        if (state == ctxt->start || state->type == XML_REGEXP_STATE_REMOVED) continue;
        if (state->type == XML_REGEXP_STATE_FINAL || state->nbTrans != 1) continue;
        const Trans only = state->trans[0];
        if (!isPlainEpsilon(only) || only.to == nr) continue;
        xmlAutomataState *target = ctxt->states[only.to];
        for (int i = 0; i < state->nbTransTo; i++) {
            xmlAutomataState *from = ctxt->states[state->transTo[i]];
            for (int j = 0; j < from->nbTrans; j++) {
                if (from->trans[j].to != nr) continue;
                Trans moved = from->trans[j];
                from->trans[j].to = kRemoved;
                if (!addTrans(ctxt, from, moved.atom, target, moved.counter, moved.count))
                    return false;
            }
        }
        state->nbTrans = 0;
        state->type = XML_REGEXP_STATE_REMOVED;
    }
    return true;
}

uint64_t transKey(const Atom *atom, int to, int counter, int count) {
    uint64_t h = reinterpret_cast<uintptr_t>(atom);
    for (int v : {to, counter, count}) h = (h ^ static_cast<uint32_t>(v)) * 0x100000001B3ull;
    return h & 0x7FFFFFFFFFFFFFFFull;
}

// Adds a transition to `from` unless it has it; `present` holds the keys of
// from's transitions, so only a key collision costs a scan.
bool addClosureTrans(xmlAutomata *ctxt, xmlAutomataState *from, KeySet &present, Atom *atom,
                     int to, int counter, int count) {
    int r = present.insert(transKey(atom, to, counter, count));
    if (r < 0) return false;
    if (r == 0) {
        for (int i = 0; i < from->nbTrans; i++) {
            const Trans &t = from->trans[i];
            if (t.atom == atom && t.to == to && t.counter == counter && t.count == count)
                return true;
        }
    }
    return addTrans(ctxt, from, atom, ctxt->states[to], counter, count, false);
}

// Copies into `from` every transition reachable from `first` through plain
// epsilons, carrying the first counter increment met on the way. A later
// increment on the same walk repeats a group whose iteration began on the
// walk, so that iteration is empty; such a group matches the empty string
// and so has minimum 0, and leaving out an empty iteration only leaves its
// counter lower, which allows as much. Keeping the later increment instead
// would lose the first, a real repetition: ((a?){2}){2} took five `a`.
bool copyClosure(xmlAutomata *ctxt, int fromNr, int first, int counter, KeySet &seen,
                 KeySet &present, IntStack &stack) {
    seen.clear();
    present.clear();
    xmlAutomataState *from = ctxt->states[fromNr];
    for (int i = 0; i < from->nbTrans; i++) {
        const Trans &t = from->trans[i];
        if (present.insert(transKey(t.atom, t.to, t.counter, t.count)) < 0) return false;
    }
    if (!stack.push(first) || !stack.push(counter)) return false;
    uint64_t width = static_cast<uint64_t>(ctxt->nbCounters) + 1;
    while (stack.nb > 0) {
        int carried = stack.pop();
        int nr = stack.pop();
        if (nr == fromNr) continue;
        int r = seen.insert(static_cast<uint64_t>(nr) * width + static_cast<uint64_t>(carried + 1));
        if (r < 0) return false;
        if (r == 0) continue;
        xmlAutomataState *state = ctxt->states[nr];
        if (state->type == XML_REGEXP_STATE_FINAL) from->type = XML_REGEXP_STATE_FINAL;
        for (int i = 0; i < state->nbTrans; i++) {
            Trans t = state->trans[i];
            if (t.to < 0) continue;
            int inc = carried >= 0 ? carried : t.counter;
            if (t.atom == nullptr && t.count < 0) {
                if (t.to == fromNr) continue;
                if (!stack.push(t.to) || !stack.push(inc)) return false;
                continue;
            }
            if (!addClosureTrans(ctxt, from, present, t.atom, t.to, inc, t.count)) return false;
        }
    }
    return true;
}

bool eliminateGeneralEpsilons(xmlAutomata *ctxt) {
    KeySet seen, present;
    IntStack stack;
    for (int nr = ctxt->nbStates - 1; nr >= 0; nr--) {
        xmlAutomataState *state = ctxt->states[nr];
        if (state->type == XML_REGEXP_STATE_REMOVED) continue;
        for (int i = 0; i < state->nbTrans; i++) {
            Trans &t = state->trans[i];
            if (t.atom != nullptr || t.to < 0 || t.count >= 0) continue;
            if (t.to == nr) {
                t.to = kRemoved;
                continue;
            }
            int to = t.to, counter = t.counter;
            t.to = kProcessing;
            if (!copyClosure(ctxt, nr, to, counter, seen, present, stack)) {
                if (ctxt->error == 0) memoryError(ctxt, "adding transition");
                return false;
            }
            state->trans[i].to = kRemoved;  // the array may have moved
        }
    }
    return true;
}

// Marks what the start state reaches; everything else is removed.
bool removeUnreachable(xmlAutomata *ctxt) {
    IntStack stack;
    for (int i = 0; i < ctxt->nbStates; i++) ctxt->states[i]->reached = 0;
    ctxt->start->reached = 1;
    if (!stack.push(ctxt->start->no)) return false;
    while (stack.nb > 0) {
        xmlAutomataState *state = ctxt->states[stack.pop()];
        for (int i = 0; i < state->nbTrans; i++) {
            const Trans &t = state->trans[i];
            if (t.to < 0) continue;
            xmlAutomataState *target = ctxt->states[t.to];
            if (target->reached) continue;
            target->reached = 1;
            if (!stack.push(t.to)) return false;
        }
    }
    for (int i = 0; i < ctxt->nbStates; i++)
        if (!ctxt->states[i]->reached) ctxt->states[i]->type = XML_REGEXP_STATE_REMOVED;
    return true;
}

// Frees removed states and renumbers the others; drops removed transitions
// and orders each state's transitions with those on atoms first, so that the
// executors try epsilon-like transitions (counter tests, all-groups) last.
bool renumber(xmlAutomata *ctxt) {
    size_t nb = static_cast<size_t>(ctxt->nbStates);
    int *map = static_cast<int *>(xmlMalloc(sizeof(int) * (nb ? nb : 1)));
    auto **ordered = static_cast<Trans **>(xmlMalloc(sizeof(Trans *) * (nb ? nb : 1)));
    bool ok = map != nullptr && ordered != nullptr;
    if (ordered != nullptr) std::memset(ordered, 0, sizeof(Trans *) * nb);
    // Everything that can fail comes first, so a failure changes nothing.
    for (size_t i = 0; ok && i < nb; i++) {
        xmlAutomataState *state = ctxt->states[i];
        if (state->type == XML_REGEXP_STATE_REMOVED || state->nbTrans == 0) continue;
        ordered[i] = static_cast<Trans *>(
            xmlMalloc(sizeof(Trans) * static_cast<size_t>(state->nbTrans)));
        ok = ordered[i] != nullptr;
    }
    if (!ok) {
        if (ordered != nullptr)
            for (size_t i = 0; i < nb; i++) xmlFree(ordered[i]);
        xmlFree(ordered);
        xmlFree(map);
        return false;
    }
    int kept = 0;
    for (size_t i = 0; i < nb; i++)
        map[i] = ctxt->states[i]->type == XML_REGEXP_STATE_REMOVED ? -1 : kept++;
    // Sub-expression atoms keep their states only for the dump.
    for (int i = 0; i < ctxt->nbAtoms; i++) {
        Atom *atom = ctxt->atoms[i];
        if (atom->type != XML_REGEXP_SUBEXPR) continue;
        if (atom->start != nullptr && map[atom->start->no] < 0) atom->start = nullptr;
        if (atom->start0 != nullptr && map[atom->start0->no] < 0) atom->start0 = nullptr;
        if (atom->stop != nullptr && map[atom->stop->no] < 0) atom->stop = nullptr;
    }
    int out = 0;
    for (size_t i = 0; i < nb; i++) {
        xmlAutomataState *state = ctxt->states[i];
        if (map[i] < 0) {
            freeState(state);
            continue;
        }
        int n = 0;
        for (int pass = 0; pass < 2; pass++)
            for (int j = 0; j < state->nbTrans; j++) {
                Trans t = state->trans[j];
                if (t.to < 0 || map[t.to] < 0 || (t.atom == nullptr) != (pass == 1)) continue;
                t.to = map[t.to];
                t.nd = 0;
                ordered[i][n++] = t;
            }
        xmlFree(state->trans);
        state->trans = ordered[i];
        state->nbTrans = n;
        state->maxTrans = state->trans != nullptr ? n : 0;
        // Incoming lists are stale after renumbering and no longer needed.
        xmlFree(state->transTo);
        state->transTo = nullptr;
        state->nbTransTo = state->maxTransTo = 0;
        state->no = out;
        ctxt->states[out++] = state;
    }
    xmlFree(ordered);
    xmlFree(map);
    ctxt->nbStates = out;
    return true;
}

}  // namespace

bool eliminateEpsilons(xmlAutomata *ctxt) {
    if (!eliminateSimpleEpsilons(ctxt)) return false;
    if (!eliminateGeneralEpsilons(ctxt)) return false;
    for (int i = 0; i < ctxt->nbStates; i++) {
        xmlAutomataState *state = ctxt->states[i];
        if (state->type == XML_REGEXP_STATE_REMOVED) continue;
        bool live = false;
        for (int j = 0; j < state->nbTrans && !live; j++) live = state->trans[j].to >= 0;
        if (!live && state->type != XML_REGEXP_STATE_FINAL && state != ctxt->start)
            state->type = XML_REGEXP_STATE_SINK;
    }
    if (!removeUnreachable(ctxt) || !renumber(ctxt)) {
        memoryError(ctxt, "compiling regexp");
        return false;
    }
    return true;
}

}  // namespace orvex::regexp
