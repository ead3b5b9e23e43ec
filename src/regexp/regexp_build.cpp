// The determinism check (duplicate removal, non-determinism marks) and the
// final xmlRegexp, in compact form when the automaton allows it.
#include <cstring>

#include "regexp/regexp_internal.h"

namespace orvex::regexp {

namespace {

// Whether some atom transition reachable from state `first` through
// epsilon-like transitions overlaps `atom`. -1 when memory runs out.
int closureOverlaps(xmlAutomata *ctxt, int first, const Atom *atom, int *stamp, int mark) {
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
    stamp[first] = mark;
    while (nb > 0 && result == 0) {
        xmlAutomataState *state = ctxt->states[stack[--nb]];
        for (int i = 0; i < state->nbTrans; i++) {
            const Trans &t = state->trans[i];
            if (t.to < 0) continue;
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
                result = -1;
                break;
            }
        }
    }
    xmlFree(stack);
    return result;
}

void removeDuplicates(xmlAutomata *ctxt) {
    for (int s = 0; s < ctxt->nbStates; s++) {
        xmlAutomataState *state = ctxt->states[s];
        if (state == nullptr || state->nbTrans < 2) continue;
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

int computeDeterminism(xmlAutomata *ctxt) {
    removeDuplicates(ctxt);
    int *stamp = nullptr;
    if (ctxt->nbStates > 0) {
        stamp = static_cast<int *>(xmlMalloc(sizeof(int) * static_cast<size_t>(ctxt->nbStates)));
        if (stamp == nullptr) {
            memoryError(ctxt, "compiling regexp");
            return -1;
        }
        std::memset(stamp, 0, sizeof(int) * static_cast<size_t>(ctxt->nbStates));
    }
    int mark = 0;
    int ret = 1;
    for (int s = 0; s < ctxt->nbStates; s++) {
        xmlAutomataState *state = ctxt->states[s];
        if (state == nullptr) continue;
        for (int j = 0; j < state->nbTrans; j++) state->trans[j].nd = 0;
    }
    for (int s = 0; s < ctxt->nbStates && ret >= 0; s++) {
        xmlAutomataState *state = ctxt->states[s];
        if (state == nullptr || state->nbTrans < 2) continue;
        Trans *last = nullptr;
        for (int j = 0; j < state->nbTrans; j++) {
            Trans *t1 = &state->trans[j];
            if (t1->atom == nullptr || t1->to < 0) continue;
            for (int i = 0; i < state->nbTrans; i++) {
                Trans *t2 = &state->trans[i];
                if (i == j || t2->to < 0) continue;
                if (t2->atom != nullptr) {
                    if (i > j || t1->to == t2->to || !atomsOverlap(t1->atom, t2->atom)) continue;
                    t1->nd = t2->nd = 1;
                    last = t1;
                    ret = 0;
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
    if (ret >= 0) ctxt->determinist = ret;
    return ret;
}

namespace {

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
    int nbAtoms = re->nbAtoms, nbStates = re->nbStates;
    int *column = static_cast<int *>(xmlMalloc(sizeof(int) * static_cast<size_t>(nbAtoms)));
    auto **strings =
        static_cast<xmlChar **>(xmlMalloc(sizeof(xmlChar *) * static_cast<size_t>(nbAtoms)));
    int *compact = nullptr;
    void **transdata = nullptr;
    int nbstrings = 0;
    int result = -1;
    if (column == nullptr || strings == nullptr) goto done;
    for (int i = 0; i < nbAtoms; i++) {
        auto *value = static_cast<xmlChar *>(re->atoms[i]->valuep);
        int k = 0;
        while (k < nbstrings && !xmlStrEqual(strings[k], value)) k++;
        if (k == nbstrings) strings[nbstrings++] = value;
        column[i] = k;
    }
    {
        size_t width = static_cast<size_t>(nbstrings) + 1;
        if (width > SIZE_MAX / sizeof(int) / (static_cast<size_t>(nbStates) + 1)) goto done;
        compact = static_cast<int *>(xmlMalloc(sizeof(int) * width * static_cast<size_t>(nbStates)));
        if (compact == nullptr) goto done;
        std::memset(compact, 0, sizeof(int) * width * static_cast<size_t>(nbStates));
        for (int s = 0; s < nbStates; s++) {
            const xmlAutomataState *state = re->states[s];
            compact[static_cast<size_t>(s) * width] = state->type;
            for (int j = 0; j < state->nbTrans; j++) {
                const Trans &t = state->trans[j];
                if (t.to < 0) continue;
                int col = column[t.atom->no];
                int &cell = compact[static_cast<size_t>(s) * width + static_cast<size_t>(col) + 1];
                if (cell != 0 && cell != t.to + 1) {
                    result = 0;
                    goto done;
                }
                cell = t.to + 1;
                if (t.atom->data == nullptr) continue;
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
        for (int i = 0; i < nbAtoms; i++)
            if (strings[column[i]] == re->atoms[i]->valuep) re->atoms[i]->valuep = nullptr;
        re->stringMap = map;
        re->nbstrings = nbstrings;
        re->nbstates = nbStates;
        re->compact = compact;
        re->transdata = transdata;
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

bool hasEpsilonChoices(const xmlRegexp *re) {
    for (int s = 0; s < re->nbStates; s++) {
        int eps = 0;
        for (int j = 0; j < re->states[s]->nbTrans; j++)
            if (re->states[s]->trans[j].to >= 0 && re->states[s]->trans[j].atom == nullptr) eps++;
        if (eps > 1) return true;
    }
    return false;
}

}  // namespace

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
        if (r == 0) re->determinist = 0;
    }
    if (re->compact == nullptr)
        re->needsReplay = re->determinist == 0 || hasEpsilonChoices(re);
    return re;
}

}  // namespace orvex::regexp

using namespace orvex::regexp;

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
    xmlFree(regexp);
}

ORVEX_API int xmlRegexpIsDeterminist(xmlRegexpPtr comp) {
    if (comp == nullptr) return -1;
    return comp->determinist;
}
