// The choice points shared with push execution, and whole-string matching of
// expressions without choice points: a walk over the automaton that never
// goes back. Choice points are saved only for transitions marked
// non-deterministic (and for counter tests that compete with other counter
// tests); expressions that have any are matched by the breadth-first
// simulation of regexp_simulate.cpp instead.
#include <cstdio>
#include <cstring>

#include "regexp/regexp_exec.h"

namespace orvex::regexp {

// Walks an automaton over a zero-terminated string and reports 1 for a match, 0 for none and a
// negative number for a failure. xmlRegexpExec picks the matcher; matchString owns the run context
// and calls stepString until a final state coincides with the end of the input. A step that finds
// no transition leaves status at 0, which makes matchString pop a saved choice, while a nonzero
// status ends the run at once. The context carries state, index, transno, counters and epsilonRun
// between these calls, so a choice must be saved before a move changes them.
void execMemoryError(const char *what) {
    __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, XML_DOMAIN_REGEXP,
                    XML_ERR_NO_MEMORY, XML_LEVEL_FATAL, nullptr, 0, what, nullptr, nullptr, 0, 0,
                    "Memory allocation failed : %s\n", what);
}

// Past kMaxSaves this still returns true and the walk goes on, but limitHit records that a later
// "no match" is no longer certain. nbRollbacks is raised last, so a failed allocation never
// exposes a half-written entry.
bool saveChoice(xmlRegExecCtxt *exec, int state, int index, int nexttrans) {
    if (++exec->nbPush > kMaxSaves) {
        exec->limitHit = 1;
        return true;
    }
    int n = exec->nbRollbacks;
    if (!growArray(reinterpret_cast<void **>(&exec->rollbacks), &exec->maxRollbacks, n + 1,
                   sizeof(Rollback), 4)) {
        // Going on without the choice could report a wrong non-match.
        execMemoryError("saving regexp");
        exec->status = -5;
        return false;
    }
    int nbCounters = exec->comp->nbCounters;
    if (nbCounters > 0) {
        if (!growArray(reinterpret_cast<void **>(&exec->rollbackCounts), &exec->rollbackCountsMax,
                       (n + 1) * nbCounters, sizeof(int), 4 * nbCounters)) {
            __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, XML_DOMAIN_REGEXP,
                            XML_ERR_NO_MEMORY, XML_LEVEL_FATAL, nullptr, 0, nullptr, nullptr,
                            nullptr, 0, 0, "exec save: allocation failed");
            exec->status = -6;
            return false;
        }
        // Each choice owns a block of nbCounters ints: with 3 counters, the choice at n = 2 needs
        // 9 ints in total and fills slots 6 to 8.
        std::memcpy(exec->rollbackCounts + static_cast<size_t>(n) * nbCounters, exec->counts,
                    sizeof(int) * static_cast<size_t>(nbCounters));
    }
    exec->rollbacks[n] = Rollback{state, index, nexttrans, exec->epsilonRun};
    exec->nbRollbacks = n + 1;
    return true;
}

// nexttrans may equal nbTrans; the next step then tries nothing, and the choice below is popped in
// turn.
bool restoreChoice(xmlRegExecCtxt *exec) {
    if (exec->nbRollbacks <= 0) return false;
    int n = --exec->nbRollbacks;
    const Rollback &r = exec->rollbacks[n];
    exec->state = r.state;
    exec->index = r.index;
    exec->transno = r.nexttrans;
    exec->epsilonRun = r.epsilonRun;
    exec->determinist = 0;
    int nbCounters = exec->comp->nbCounters;
    if (nbCounters > 0)
        std::memcpy(exec->counts, exec->rollbackCounts + static_cast<size_t>(n) * nbCounters,
                    sizeof(int) * static_cast<size_t>(nbCounters));
    return true;
}

// For XML_REGEXP_ALL_COUNTER, every other live transition that increments a counter must have it
// in bounds. With bounds (1,1) and (0,1), counts 1 and 0 allow leaving, while 0 and 0 do not.
int epsilonPossible(xmlRegExecCtxt *exec, const xmlAutomataState *state, const Trans &t,
                    bool atEnd) {
    if (t.count == XML_REGEXP_ALL_LAX_COUNTER) return atEnd;
    if (t.count == XML_REGEXP_ALL_COUNTER) {
        for (int i = 0; i < state->nbTrans; i++) {
            const Trans &o = state->trans[i];
            if (&o == &t || o.to < 0 || o.counter < 0) continue;
            if (!counterInBounds(exec, o.counter)) return 0;
        }
        return 1;
    }
    if (t.count >= 0) return counterInBounds(exec, t.count);
    std::fprintf(stderr, "epsilon transition left at runtime\n");
    return -2;
}

// Removed transitions are ignored, so they alone never cause a choice to be saved.
bool laterEpsilon(const xmlAutomataState *state, int t) {
    for (int i = t + 1; i < state->nbTrans; i++)
        if (state->trans[i].atom == nullptr && state->trans[i].to >= 0) return true;
    return false;
}

namespace {

// One step of whole-string matching from the current configuration.
// Returns true when a transition was taken.
bool stepString(xmlRegExecCtxt *exec) {
    const xmlRegexp *comp = exec->comp;
    const xmlAutomataState *state = comp->states[exec->state];
    const xmlChar *at = exec->inputString + exec->index;
    bool atEnd = *at == 0;
    int cp = 0, len = 0;
    // An invalid sequence gives length 0: transitions with atoms are then skipped, but counter
    // tests can still be taken.
    if (!atEnd) len = decodeUtf8(at, &cp);
    for (int i = exec->transno; i < state->nbTrans; i++) {
        const Trans &t = state->trans[i];
        if (t.to < 0) continue;
        if (t.atom == nullptr) {
            int r = epsilonPossible(exec, state, t, atEnd);
            if (r < 0) {
                exec->status = r;
                return false;
            }
            // With 3 states, moves are allowed at epsilonRun 0 to 3, so a fifth in a row is
            // refused.
            if (r == 0 || counterFull(exec, t) || !epsilonMoveAllowed(exec)) continue;
            if (laterEpsilon(state, i) && !saveChoice(exec, exec->state, exec->index, i + 1))
                return false;
            exec->epsilonRun++;
        } else {
            if (atEnd || len == 0) continue;
            int r = checkCharacter(t.atom, cp);
            if (r < 0) {
                exec->status = -4;
                return false;
            }
            if (r == 0 || counterFull(exec, t)) continue;
            // Saved before index advances, so going back reads the same character again from
            // transition i + 1.
            if (t.nd != 0 && !saveChoice(exec, exec->state, exec->index, i + 1)) return false;
            exec->index += len;
            exec->epsilonRun = 0;
        }
        applyCounters(exec, t);
        exec->state = t.to;
        exec->transno = 0;
        return true;
    }
    return false;
}

int matchString(xmlRegexp *comp, const xmlChar *value) {
    xmlRegExecCtxt exec;
    // Zeroing starts the run at state 0 and index 0 with no saved choices, and leaves the array
    // pointers null until they are needed.
    std::memset(&exec, 0, sizeof(exec));
    exec.comp = comp;
    exec.determinist = 1;
    exec.inputString = value;
    exec.errStateNo = exec.errState = -1;
    if (comp->nbCounters > 0) {
        exec.counts = static_cast<int *>(
            xmlMalloc(sizeof(int) * static_cast<size_t>(comp->nbCounters)));
        if (exec.counts == nullptr) {
            execMemoryError("running regexp");
            return -1;
        }
        std::memset(exec.counts, 0, sizeof(int) * static_cast<size_t>(comp->nbCounters));
    }
    for (;;) {
        const xmlAutomataState *state = comp->states[exec.state];
        // A final state reached before the end of the input does not stop the walk, since the
        // whole value must match.
        if (value[exec.index] == 0 && state->type == XML_REGEXP_STATE_FINAL) break;
        if (stepString(&exec)) continue;
        if (exec.status != 0) break;
        if (!restoreChoice(&exec)) {
            exec.status = -1;
            break;
        }
    }
    xmlFree(exec.counts);
    xmlFree(exec.rollbacks);
    xmlFree(exec.rollbackCounts);
    if (exec.status == 0) return 1;
    // Running out of choices means "no match" only if none was dropped; otherwise the answer is
    // unknown and -1 is returned.
    if (exec.status == -1) return exec.limitHit ? -1 : 0;
    return exec.status;
}

}  // namespace

}  // namespace orvex::regexp

using namespace orvex::regexp;

ORVEX_API int xmlRegexpExec(xmlRegexpPtr comp, const xmlChar *value) {
    if (comp == nullptr || value == nullptr) return -1;
    if (comp->compact != nullptr || comp->nbStates == 0) return -1;  // an automaton over strings
    // Expressions with choice points are simulated breadth-first: a
    // backtracking search over them can take exponential time.
    if (comp->needsReplay) return simulateString(comp, value);
    return matchString(comp, value);
}
