// The determinism check (duplicate removal, non-determinism marks) and the
// final xmlRegexp, in compact form when the automaton allows it.
#include <cstring>

#include "regexp/regexp_internal.h"

namespace orvex::regexp {

// FNV-1a over the bytes up to the terminating zero. The high bits are folded in at the end because
// the tables in this file keep only the low bits, as `hash & (size - 1)`. Different strings can
// share a value, so a lookup still has to compare the strings themselves.
size_t hashString(const xmlChar *p) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (; *p != 0; p++) h = (h ^ *p) * 0x100000001b3ull;
    return static_cast<size_t>(h ^ (h >> 31));
}

namespace {

// Whether some atom transition reachable from state `first` through
// epsilon-like transitions overlaps `atom`. -1 when memory runs out.
int closureOverlaps(xmlAutomata *ctxt, int first, const Atom *atom, int *stamp, int mark) {
    // Depth-first walk with an explicit stack instead of recursion, so a long chain of
    // epsilon-like transitions cannot exhaust the call stack. `stamp` has one entry per state and
    // `mark` must be a value not used in it before; the caller raises it for every walk, which
    // saves clearing the array each time.
    int *stack = nullptr;
    int max = 0, nb = 0;
    int result = 0;
    auto push = [&](int v) {
        if (!growArray(reinterpret_cast<void **>(&stack), &max, nb + 1, sizeof(int), 16))
            return false;
        stack[nb++] = v;
        return true;
    };
    if (!push(first)) return -1;
    // States are stamped when they are pushed, not when they are popped, so a state enters the
    // stack at most once and cycles of epsilon-like transitions end.
    stamp[first] = mark;
    while (nb > 0 && result == 0) {
        xmlAutomataState *state = ctxt->states[stack[--nb]];
        for (int i = 0; i < state->nbTrans; i++) {
            const Trans &t = state->trans[i];
            if (t.to < 0) continue;
            // An atom transition consumes input, so the walk compares it and goes no further
            // through it; only transitions without an atom are followed.
            if (t.atom != nullptr) {
                if (atomsOverlap(t.atom, atom)) {
                    result = 1;
                    break;
                }
                continue;
            }
            if (stamp[t.to] == mark) continue;
            stamp[t.to] = mark;
            if (!push(t.to)) {
                // Setting -1 also ends the outer loop, whose condition wants 0, so the stack is
                // still freed on the way out.
                result = -1;
                break;
            }
        }
    }
    xmlFree(stack);
    return result;
}

// A state whose transitions are all on plain strings (no wildcard, no
// negation, no epsilon-like transition): overlap is equality, so equal
// strings are grouped by hashing instead of comparing every pair.
// Two transitions on the same input into the same state count as one choice
// for determinism; when they differ in the counters they increment or test
// (a new repetition of (b+){3} against one more b), only one of them may lead
// to a match, so they are still marked for a choice point.
bool differentCounting(const Trans &a, const Trans &b) {
    return a.counter != b.counter || a.count != b.count;
}

// Removed transitions (negative target) are ignored, and a state with no live transitions counts
// as plain. A '*' in the string disqualifies it, because two different strings could then match
// the same input and grouping by equality would miss the overlap.
bool plainStringState(const xmlAutomataState *state) {
    for (int j = 0; j < state->nbTrans; j++) {
        const Trans &t = state->trans[j];
        if (t.to < 0) continue;
        if (t.atom == nullptr || t.atom->type != XML_REGEXP_STRING || t.atom->neg) return false;
        if (std::strchr(static_cast<const char *>(t.atom->valuep), '*') != nullptr) return false;
    }
    return true;
}

// Duplicate removal and non-determinism marks for such a state. Returns 1
// (deterministic), 0, or -1 when memory runs out.
int markPlainStringState(xmlAutomataState *state) {
    // Expects a state accepted by plainStringState: the atoms of live transitions are read as
    // strings without further checks. The table size is a power of two of at least 2n, so the mask
    // works as a modulo and there is always an empty slot to stop a probe. For n = 9 the size goes
    // from 16 to 32.
    size_t n = static_cast<size_t>(state->nbTrans);
    size_t size = 16;
    while (size < 2 * n) size *= 2;
    int *table = static_cast<int *>(xmlMalloc(sizeof(int) * size));  // group head + 1
    int *next = static_cast<int *>(xmlMalloc(sizeof(int) * n));      // next in group, -1
    if (table == nullptr || next == nullptr) {
        xmlFree(table);
        xmlFree(next);
        return -1;
    }
    // Slots store index + 1 so that the zero fill means empty while transition 0 can still be a
    // group head.
    std::memset(table, 0, sizeof(int) * size);
    // Build groups in index order: heads in the table, members chained.
    int *last = static_cast<int *>(xmlMalloc(sizeof(int) * size));
    // Tail of each group, by slot rather than by transition. It is read only for slots whose head
    // is set, so it needs no initial fill.
    if (last == nullptr) {
        xmlFree(table);
        xmlFree(next);
        return -1;
    }
    for (size_t j = 0; j < n; j++) {
        next[j] = -1;
        const Trans &t = state->trans[j];
        if (t.to < 0) continue;
        auto *v = static_cast<const xmlChar *>(t.atom->valuep);
        size_t h = hashString(v) & (size - 1);
        while (table[h] != 0 &&
               !xmlStrEqual(static_cast<const xmlChar *>(state->trans[table[h] - 1].atom->valuep), v))
            h = (h + 1) & (size - 1);
        if (table[h] == 0) {
            table[h] = static_cast<int>(j) + 1;
        } else {
            // Appending at the tail keeps every chain in ascending index order, which both the
            // duplicate removal and the pair loop below rely on.
            next[last[h]] = static_cast<int>(j);
        }
        last[h] = static_cast<int>(j);
    }
    int ret = 1;
    Trans *lastMarked = nullptr;
    for (size_t h = 0; h < size; h++) {
        if (table[h] == 0) continue;
        int head = table[h] - 1;
        // A transition equal to a later one of its group goes.
        for (int j = head; j >= 0; j = next[j])
            for (int k = next[j]; k >= 0; k = next[k]) {
                // Both the target and the counters have to agree; transitions with the same string
                // and target but different counters remain and are marked below. The last of a run
                // of equal transitions survives.
                const Trans &a = state->trans[j], &b = state->trans[k];
                if (b.to >= 0 && a.to == b.to && a.counter == b.counter && a.count == b.count) {
                    state->trans[j].to = kRemoved;
                    break;
                }
            }
        for (int k = head; k >= 0; k = next[k]) {
            Trans &t1 = state->trans[k];
            if (t1.to < 0) continue;
            // Visits each pair of the group once, with t2 the earlier one. With "a" to state 3 at
            // index 0 and "a" to state 4 at index 2, both get nd = 1 and the result becomes 0. Had
            // both gone to state 3 with different counters, they would be marked but the result
            // would stay 1.
            for (int j = head; j != k; j = next[j]) {
                Trans &t2 = state->trans[j];
                if (t2.to < 0 || (t2.to == t1.to && !differentCounting(t1, t2))) continue;
                t1.nd = t2.nd = 1;
                // Groups are visited in hash order, not index order, so the highest marked
                // transition of the whole state is found by comparing addresses within the `trans`
                // array.
                if (lastMarked == nullptr || &t1 > lastMarked) lastMarked = &t1;
                if (t2.to != t1.to) ret = 0;
            }
        }
    }
    // The value 2 singles out the last marked transition of the state; computeDeterminism does the
    // same for the states it handles itself.
    if (lastMarked != nullptr) lastMarked->nd = 2;
    xmlFree(table);
    xmlFree(next);
    xmlFree(last);
    return ret;
}

// Removal only overwrites the target with kRemoved. The entries stay in the array and indices do
// not shift, which is why the loops over transitions in this file test for a negative `to`. Plain
// string states are left out here, since markPlainStringState removes their duplicates through its
// groups.
void removeDuplicates(xmlAutomata *ctxt) {
    for (int s = 0; s < ctxt->nbStates; s++) {
        xmlAutomataState *state = ctxt->states[s];
        if (state == nullptr || state->nbTrans < 2 || plainStringState(state)) continue;
        for (int j = 0; j < state->nbTrans; j++) {
            Trans &t1 = state->trans[j];
            if (t1.atom == nullptr || t1.to < 0) continue;
            for (int i = 0; i < j; i++) {
                Trans &t2 = state->trans[i];
                if (t2.atom == nullptr || t2.to < 0 || t2.to != t1.to) continue;
                if (t1.counter == t2.counter && t1.count == t2.count && atomsEqual(t1.atom, t2.atom))
                    t2.to = kRemoved;
            }
        }
    }
}

}  // namespace

// Returns 1 when deterministic, 0 when not and -1 when memory runs out. Duplicates go first, since
// two identical transitions would otherwise be compared as if they were a choice. The marks in
// `nd` and the result are separate: a state can carry marks while the automaton still counts as
// deterministic.
int computeDeterminism(xmlAutomata *ctxt) {
    removeDuplicates(ctxt);
    int *stamp = nullptr;
    if (ctxt->nbStates > 0) {
        stamp = static_cast<int *>(xmlMalloc(sizeof(int) * static_cast<size_t>(ctxt->nbStates)));
        if (stamp == nullptr) {
            memoryError(ctxt, "compiling regexp");
            return -1;
        }
        // Zero means never visited; the marks handed to closureOverlaps start at 1 because `mark`
        // is incremented before each use.
        std::memset(stamp, 0, sizeof(int) * static_cast<size_t>(ctxt->nbStates));
    }
    int mark = 0;
    int ret = 1;
    for (int s = 0; s < ctxt->nbStates; s++) {
        xmlAutomataState *state = ctxt->states[s];
        if (state == nullptr) continue;
        // Marks are cleared for all states up front, so what remains afterwards comes from this
        // run alone, including for states with fewer than two transitions, which the next loop
        // skips.
        for (int j = 0; j < state->nbTrans; j++) state->trans[j].nd = 0;
    }
    for (int s = 0; s < ctxt->nbStates && ret >= 0; s++) {
        xmlAutomataState *state = ctxt->states[s];
        if (state == nullptr || state->nbTrans < 2) continue;
        if (plainStringState(state)) {
            int r = markPlainStringState(state);
            if (r < 0) {
                memoryError(ctxt, "compiling regexp");
                ret = -1;
            } else if (r == 0) {
                ret = 0;
            }
            continue;
        }
        Trans *last = nullptr;
        for (int j = 0; j < state->nbTrans; j++) {
            Trans *t1 = &state->trans[j];
            if (t1->atom == nullptr || t1->to < 0) continue;
            for (int i = 0; i < state->nbTrans; i++) {
                Trans *t2 = &state->trans[i];
                if (i == j || t2->to < 0) continue;
                if (t2->atom != nullptr) {
                    // Overlap between two atoms is symmetric here, so a pair is looked at only
                    // when i < j. The epsilon-like case below has no such cut: t1 must be checked
                    // against those transitions on either side of it.
                    if (i > j || (t1->to == t2->to && !differentCounting(*t1, *t2)) ||
                        !atomsOverlap(t1->atom, t2->atom))
                        continue;
                    t1->nd = t2->nd = 1;
                    // j only grows, and the partner marked along with t1 has a smaller index, so
                    // `last` ends up as the highest marked transition without comparing addresses.
                    last = t1;
                    if (t1->to != t2->to) ret = 0;
                    continue;
                }
                // A counter test or all-group leaving this state: what it
                // leads to competes with t1 for the same input.
                int r = closureOverlaps(ctxt, t2->to, t1->atom, stamp, ++mark);
                if (r < 0) {
                    memoryError(ctxt, "compiling regexp");
                    ret = -1;
                    break;
                }
                if (r > 0) {
                    // Only t1 is marked; the epsilon-like transition t2 keeps nd = 0.
                    t1->nd = 1;
                    last = t1;
                    ret = 0;
                }
            }
            if (ret < 0) break;
        }
        if (last != nullptr) last->nd = 2;
    }
    xmlFree(stamp);
    // On failure the field keeps its earlier value, which buildRegexp has set to -1 beforehand.
    if (ret >= 0) ctxt->determinist = ret;
    return ret;
}

namespace {

// Resets the pointers and counts as well as freeing, because it runs twice on a compact regexp:
// once at the end of buildCompact and again from xmlRegFreeRegexp, where the loops then have
// nothing to do.
void freeStatesAndAtoms(xmlRegexp *re) {
    for (int i = 0; i < re->nbStates; i++) freeState(re->states[i]);
    xmlFree(re->states);
    re->states = nullptr;
    re->nbStates = 0;
    for (int i = 0; i < re->nbAtoms; i++) freeAtom(re->atoms[i]);
    xmlFree(re->atoms);
    re->atoms = nullptr;
    re->nbAtoms = 0;
}

// The compact table has one cell per state and string, holding just a target. It has no room for
// counters, negated atoms, quantifiers or transitions that consume nothing, so any live use of
// these keeps the full form. Removed transitions do not count against it.
bool compactEligible(const xmlRegexp *re, int negs) {
    if (re->determinist != 1 || re->nbCounters != 0 || negs != 0 || re->nbAtoms == 0) return false;
    if (re->atoms[0]->type != XML_REGEXP_STRING) return false;
    for (int i = 0; i < re->nbAtoms; i++)
        if (re->atoms[i]->type != XML_REGEXP_STRING || re->atoms[i]->quant != XML_REGEXP_QUANT_ONCE)
            return false;
    for (int s = 0; s < re->nbStates; s++)
        for (int j = 0; j < re->states[s]->nbTrans; j++)
            if (re->states[s]->trans[j].to >= 0 && re->states[s]->trans[j].atom == nullptr)
                return false;
    return true;
}

// Builds the compact table. Returns 1 when built, 0 when the automaton turns
// out not to be deterministic over strings, -1 when memory runs out.
int buildCompact(xmlRegexp *re) {
    // Until the string map is allocated, `re` is only read. A return of 0 or -1 therefore leaves
    // the full form intact, and the caller can go on using it or free it.
    int nbAtoms = re->nbAtoms, nbStates = re->nbStates;
    int *column = static_cast<int *>(xmlMalloc(sizeof(int) * static_cast<size_t>(nbAtoms)));
    auto **strings =
        static_cast<xmlChar **>(xmlMalloc(sizeof(xmlChar *) * static_cast<size_t>(nbAtoms)));
    int *compact = nullptr;
    void **transdata = nullptr;
    int nbstrings = 0;
    int result = -1;
    // The braces around the following steps matter: a goto may not jump forward past an
    // initialised variable that is still in scope at the label, so each step keeps its locals in a
    // block of its own.
    if (column == nullptr || strings == nullptr) goto done;
    {
        // Distinct strings in order of first use, found through a hash.
        size_t size = 16;
        while (size < 2 * static_cast<size_t>(nbAtoms)) size *= 2;
        int *slots = static_cast<int *>(xmlMalloc(sizeof(int) * size));  // string index + 1
        if (slots == nullptr) goto done;
        std::memset(slots, 0, sizeof(int) * size);
        for (int i = 0; i < nbAtoms; i++) {
            auto *value = static_cast<xmlChar *>(re->atoms[i]->valuep);
            size_t h = hashString(value) & (size - 1);
            while (slots[h] != 0 && !xmlStrEqual(strings[slots[h] - 1], value)) h = (h + 1) & (size - 1);
            if (slots[h] == 0) {
                // `strings` borrows the pointer from the first atom with this text. For atoms "a",
                // "b", "a" it holds two entries and `column` becomes 0, 1, 0.
                strings[nbstrings++] = value;
                slots[h] = nbstrings;
            }
            column[i] = slots[h] - 1;
        }
        xmlFree(slots);
    }
    {
        size_t width = static_cast<size_t>(nbstrings) + 1;
        // Guards the product width * nbStates * sizeof(int) before it is computed for the
        // allocation; the + 1 also avoids dividing by zero.
        if (width > SIZE_MAX / sizeof(int) / (static_cast<size_t>(nbStates) + 1)) goto done;
        compact = static_cast<int *>(xmlMalloc(sizeof(int) * width * static_cast<size_t>(nbStates)));
        if (compact == nullptr) goto done;
        std::memset(compact, 0, sizeof(int) * width * static_cast<size_t>(nbStates));
        for (int s = 0; s < nbStates; s++) {
            const xmlAutomataState *state = re->states[s];
            // Each row starts with the state's type, followed by one cell per string holding
            // target + 1, with 0 for no transition. With two strings the width is 3, so a move
            // from state 1 to state 2 on string 0 is stored as compact[4] = 3.
            compact[static_cast<size_t>(s) * width] = state->type;
            for (int j = 0; j < state->nbTrans; j++) {
                const Trans &t = state->trans[j];
                if (t.to < 0) continue;
                // Relies on an atom's `no` being its index in re->atoms, as `column` was filled by
                // that index.
                int col = column[t.atom->no];
                int &cell = compact[static_cast<size_t>(s) * width + static_cast<size_t>(col) + 1];
                if (cell != 0 && cell != t.to + 1) {
                    result = 0;
                    goto done;
                }
                cell = t.to + 1;
                if (t.atom->data == nullptr) continue;
                // Allocated only once some transition carries data, so a null `transdata` means
                // there is none. Its rows have no type column: state 1 and string 0 of two strings
                // give index 2 here, against 4 in `compact`.
                if (transdata == nullptr) {
                    size_t cells = static_cast<size_t>(nbstrings) * static_cast<size_t>(nbStates);
                    transdata = static_cast<void **>(xmlMalloc(sizeof(void *) * (cells ? cells : 1)));
                    if (transdata == nullptr) goto done;
                    std::memset(transdata, 0, sizeof(void *) * cells);
                }
                transdata[static_cast<size_t>(s) * static_cast<size_t>(nbstrings) +
                          static_cast<size_t>(col)] = t.atom->data;
            }
        }
    }
    // The table is complete: the strings move from their atoms to the map.
    {
        auto **map = static_cast<xmlChar **>(
            xmlMalloc(sizeof(xmlChar *) * static_cast<size_t>(nbstrings > 0 ? nbstrings : 1)));
        if (map == nullptr) goto done;
        for (int i = 0; i < nbstrings; i++) map[i] = strings[i];
        // A pointer comparison, not a text comparison: it holds only for the atom whose string was
        // taken into the map. Clearing that atom's pointer hands the string over before the atoms
        // are freed below; an atom with an equal text keeps its own copy.
        for (int i = 0; i < nbAtoms; i++)
            if (strings[column[i]] == re->atoms[i]->valuep) re->atoms[i]->valuep = nullptr;
        re->stringMap = map;
        re->nbstrings = nbstrings;
        re->nbstates = nbStates;
        re->compact = compact;
        re->transdata = transdata;
        // Now owned by `re`; the locals are cleared so that the shared cleanup at the end does not
        // free them.
        compact = nullptr;
        transdata = nullptr;
        freeStatesAndAtoms(re);
        result = 1;
    }
done:
    xmlFree(column);
    xmlFree(strings);
    xmlFree(compact);
    xmlFree(transdata);
    return result;
}

// The index of the compact form's columns; without it (no memory) pushes
// scan every column, with the same answers.
void buildColumnIndex(xmlRegexp *re) {
    // Strings with a '*' cannot be found by hashing the input, so their columns are listed
    // separately in `wild`, in ascending order. The rest go into a table of column + 1, with 0 for
    // empty.
    size_t size = 16;
    while (size < 2 * static_cast<size_t>(re->nbstrings)) size *= 2;
    auto *table = static_cast<int *>(xmlMalloc(sizeof(int) * size));
    auto *wild = static_cast<int *>(xmlMalloc(sizeof(int) * (re->nbstrings > 0 ? re->nbstrings : 1)));
    if (table == nullptr || wild == nullptr) {
        xmlFree(table);
        xmlFree(wild);
        return;
    }
    std::memset(table, 0, sizeof(int) * size);
    int nbWild = 0;
    for (int i = 0; i < re->nbstrings; i++) {
        const xmlChar *v = re->stringMap[i];
        if (std::strchr(reinterpret_cast<const char *>(v), '*') != nullptr) {
            wild[nbWild++] = i;
            continue;
        }
        // The column strings are distinct, so insertion only needs a free slot and compares
        // nothing.
        size_t h = hashString(v) & (size - 1);
        while (table[h] != 0) h = (h + 1) & (size - 1);
        table[h] = i + 1;
    }
    // The fields are set only when both arrays exist; otherwise they keep the zeros from
    // buildRegexp, which is how the missing index shows.
    re->exactTable = table;
    re->exactSize = size;
    re->wildColumns = wild;
    re->nbWild = nbWild;
}

// Transitions marked for a choice point in an automaton counted as
// deterministic (see differentCounting).
bool hasChoiceMarks(const xmlRegexp *re) {
    for (int s = 0; s < re->nbStates; s++)
        for (int j = 0; j < re->states[s]->nbTrans; j++)
            if (re->states[s]->trans[j].to >= 0 && re->states[s]->trans[j].nd != 0) return true;
    return false;
}

// computeDeterminism compares pairs in which at least one transition has an atom, so two
// epsilon-like transitions leaving the same state are not marked there. They still are a choice,
// and buildRegexp uses this test to set needsReplay.
bool hasEpsilonChoices(const xmlRegexp *re) {
    for (int s = 0; s < re->nbStates; s++) {
        int eps = 0;
        for (int j = 0; j < re->states[s]->nbTrans; j++)
            if (re->states[s]->trans[j].to >= 0 && re->states[s]->trans[j].atom == nullptr) eps++;
        if (eps > 1) return true;
    }
    return false;
}

// Marks the counters that an epsilon-like transition increments: the
// simulation bounds how far a counter can grow over the rest of the input.
void markEpsilonCounters(xmlRegexp *re) {
    for (int c = 0; c < re->nbCounters; c++) re->counters[c].epsilonSteps = 0;
    for (int s = 0; s < re->nbStates; s++) {
        const xmlAutomataState *state = re->states[s];
        for (int j = 0; j < state->nbTrans; j++) {
            const Trans &t = state->trans[j];
            if (t.to >= 0 && t.atom == nullptr && t.counter >= 0 && t.counter < re->nbCounters)
                re->counters[t.counter].epsilonSteps = 1;
        }
    }
}

}  // namespace

// Moves the contents of the automaton into the new regexp rather than copying them. A failure
// before the move leaves `ctxt` with its arrays; a failure after it frees them together with `re`,
// and `ctxt` stays empty.
xmlRegexp *buildRegexp(xmlAutomata *ctxt) {
    ctxt->determinist = -1;
    if (computeDeterminism(ctxt) < 0) return nullptr;
    auto *re = static_cast<xmlRegexp *>(xmlMalloc(sizeof(xmlRegexp)));
    if (re == nullptr) {
        memoryError(ctxt, "compiling regexp");
        return nullptr;
    }
    std::memset(re, 0, sizeof(*re));
    re->string = ctxt->string;
    re->nbStates = ctxt->nbStates;
    re->states = ctxt->states;
    re->nbAtoms = ctxt->nbAtoms;
    re->atoms = ctxt->atoms;
    re->nbCounters = ctxt->nbCounters;
    re->counters = ctxt->counters;
    re->determinist = ctxt->determinist;
    int negs = ctxt->negs;
    // From here `re` is the sole owner. Pointers and counts are reset together, so that `ctxt`
    // neither frees nor walks the arrays again, and start, end and state are cleared because they
    // would point to states it no longer owns.
    ctxt->string = nullptr;
    ctxt->states = nullptr;
    ctxt->atoms = nullptr;
    ctxt->counters = nullptr;
    ctxt->nbStates = ctxt->maxStates = ctxt->nbAtoms = ctxt->maxAtoms = 0;
    ctxt->nbCounters = ctxt->maxCounters = 0;
    ctxt->start = ctxt->end = ctxt->state = nullptr;
    if (compactEligible(re, negs)) {
        int r = buildCompact(re);
        if (r < 0) {
            memoryError(ctxt, "compiling regexp");
            xmlRegFreeRegexp(re);
            return nullptr;
        }
        // The full form is still complete in this case, so the build continues with it, and
        // determinist = 0 makes needsReplay true below.
        if (r == 0) re->determinist = 0;
        if (r == 1) buildColumnIndex(re);
    }
    // After a successful buildCompact the states are gone and needsReplay stays 0 from the initial
    // fill; the tests here need the full form.
    if (re->compact == nullptr)
        re->needsReplay = re->determinist == 0 || hasEpsilonChoices(re) || hasChoiceMarks(re);
    // Harmless for the compact form, which has neither counters nor states left to loop over.
    markEpsilonCounters(re);
    return re;
}

}  // namespace orvex::regexp

using namespace orvex::regexp;

// Handles both forms and partly built ones: fields that a form does not use are null or zero from
// the initial fill. Entries of stringMap are owned one by one, as they were taken over from the
// atoms.
ORVEX_API void xmlRegFreeRegexp(xmlRegexpPtr regexp) {
    if (regexp == nullptr) return;
    xmlFree(regexp->string);
    freeStatesAndAtoms(regexp);
    xmlFree(regexp->counters);
    if (regexp->stringMap != nullptr)
        for (int i = 0; i < regexp->nbstrings; i++) xmlFree(regexp->stringMap[i]);
    xmlFree(regexp->stringMap);
    xmlFree(regexp->compact);
    xmlFree(regexp->transdata);
    xmlFree(regexp->exactTable);
    xmlFree(regexp->wildColumns);
    xmlFree(regexp);
}

// Returns the answer stored at build time, 1 or 0, and -1 for a null regexp; nothing is
// recomputed.
ORVEX_API int xmlRegexpIsDeterminist(xmlRegexpPtr comp) {
    if (comp == nullptr) return -1;
    return comp->determinist;
}
