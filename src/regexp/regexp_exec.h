// Private interface of the executors: the execution context, its choice
// points (rollbacks) and the tokens kept for replay in push mode.
#pragma once

#include "regexp/regexp_internal.h"

namespace orvex::regexp {

// A saved choice: where to resume and which transition to try next. The
// counter values of the choice live in Exec::rollbackCounts.
struct Rollback {
    int state;
    int index;
    int nexttrans;
    int epsilonRun;
};

// A pushed token. In push mode over automata that may need to go back, the
// token is a copy (owned); otherwise it is the caller's string, used only
// during the push.
struct InputToken {
    xmlChar *value;
    void *data;
    int compound;  // pushed in two parts (local name and namespace)
    int owned;
};

}  // namespace orvex::regexp

struct _xmlRegExecCtxt {
    int status;
    int determinist;
    xmlRegexp *comp;
    xmlRegExecCallbacks callback;
    void *data;
    int state;
    int transno;
    int transcount;
    int maxRollbacks, nbRollbacks;
    orvex::regexp::Rollback *rollbacks;
    int *counts;  // nbCounters values, followed by the errCounts block
    int inputStackMax, inputStackNr;
    int index;
    orvex::regexp::InputToken *inputStack;
    int errStateNo;
    int errState;
    xmlChar *errString;
    int *errCounts;
    long nbPush;
    // Counter copies of the rollbacks, nbCounters per entry.
    int *rollbackCounts;
    int rollbackCountsMax;  // entries the block can hold
    const xmlChar *inputString;  // whole-string matching
    int limitHit;               // a choice point was not saved: the save limit was reached
    // Epsilon-like moves since the last consumed input. Counter tests can
    // form cycles; a run longer than the number of states revisits a state
    // without progress, so such a move is not taken.
    int epsilonRun;
};

namespace orvex::regexp {

// Saves a choice point; past the save limit the choice is dropped. Returns
// false when memory runs out (status set: the run cannot go on exactly).
bool saveChoice(xmlRegExecCtxt *exec, int state, int index, int nexttrans);
// Restores the last choice point; false when there is none.
bool restoreChoice(xmlRegExecCtxt *exec);
// Whether counter `c` lies within its bounds.
inline bool counterInBounds(const xmlRegExecCtxt *exec, int c) {
    const Counter &k = exec->comp->counters[c];
    return exec->counts[c] >= k.min && exec->counts[c] <= k.max;
}
// Whether the epsilon-like transition t of `state` may be taken now.
// atEnd: the end of the input is reached (lax all-groups need it).
// Returns 1, 0, or a negative status for an epsilon left in the automaton.
int epsilonPossible(xmlRegExecCtxt *exec, const xmlAutomataState *state, const Trans &t,
                    bool atEnd);
// Whether a later epsilon-like transition of the state remains after index t.
bool laterEpsilon(const xmlAutomataState *state, int t);
// Counts an epsilon-like move; false when the run has gone on too long.
inline bool epsilonMoveAllowed(xmlRegExecCtxt *exec) {
    return exec->epsilonRun <= exec->comp->nbStates;
}
// Applies the counter effects of a transition being taken.
inline void applyCounters(xmlRegExecCtxt *exec, const Trans &t) {
    if (t.counter >= 0) exec->counts[t.counter]++;
    if (t.count >= 0 && t.count != XML_REGEXP_ALL_COUNTER && t.count != XML_REGEXP_ALL_LAX_COUNTER)
        exec->counts[t.count] = 0;
}
// Whether a counter increment of t is blocked by its maximum.
inline bool counterFull(const xmlRegExecCtxt *exec, const Trans &t) {
    return t.counter >= 0 && exec->counts[t.counter] >= exec->comp->counters[t.counter].max;
}

void execMemoryError(const char *what);

// Whole-string matching by breadth-first simulation (regexp_simulate.cpp),
// for expressions whose backtracking could take exponential time. Returns 1,
// 0, or a negative status as xmlRegexpExec does.
int simulateString(const xmlRegexp *comp, const xmlChar *value);

}  // namespace orvex::regexp
