// Push execution: an automaton over strings fed one token at a time. The
// compact form finds the token's column through a hash (and the wildcard
// columns in order) and reads one table cell; the general form walks
// the states, and when the automaton may need to go back it keeps the pushed
// tokens so that a rollback can replay them.
#include <cstring>

#include "regexp/regexp_exec.h"

namespace orvex::regexp {

namespace {

// Feeds tokens to an execution context and returns 1 when the automaton then stands in a final
// state, 0 when it does not, and a negative status on failure. push hands a context with a compact
// table to pushCompact; otherwise pushGeneral takes each token and pushEndGeneral the null token
// that ends the input, both moving through run. exec->index is the current table row in the
// compact form, but the position among the kept tokens in the general one. A nonzero exec->status
// is final: later pushes return it without looking at their token.
constexpr int kNoWay = -100;  // internal: no configuration accepts the input

// A negated atom accepts only a compound token, one joined from two values by
// xmlRegExecPushString2, and only when the pattern does not match it. A plain token never
// satisfies a negated atom.
bool tokenMatches(const Atom *atom, const InputToken &tok) {
    auto *pattern = static_cast<const xmlChar *>(atom->valuep);
    if (atom->neg) return tok.compound && !wildcardMatch(pattern, tok.value);
    return wildcardMatch(pattern, tok.value);
}

// The first argument is the user data given at creation, cast to the context type, not the running
// context. The call is made as a move is taken, so a token replayed after a rollback can be
// reported again.
void callBack(xmlRegExecCtxt *exec, const Atom *atom, void *tokenData) {
    if (exec->callback == nullptr || tokenData == nullptr) return;
    exec->callback(static_cast<xmlRegExecCtxtPtr>(exec->data),
                   static_cast<const xmlChar *>(atom->valuep), atom->data, tokenData);
}

// Runs from the current configuration until every kept token is consumed
// (and, when goalEnd, a final state is reached). Returns 1 or 0 (final or
// not) on success, kNoWay when nothing accepts, or a negative status.
int run(xmlRegExecCtxt *exec, bool goalEnd) {
    const xmlRegexp *comp = exec->comp;
    for (;;) {
        if (exec->status != 0) return exec->status;
        const xmlAutomataState *state = comp->states[exec->state];
        bool haveToken = exec->index < exec->inputStackNr;
        // With no token left, a push stops here and leaves pending epsilons for the next call. At
        // the end of the input the loop goes on, and only epsilon transitions can then be taken.
        if (!haveToken) {
            if (state->type == XML_REGEXP_STATE_FINAL) return 1;
            if (!goalEnd) return 0;
        }
        bool moved = false;
        // transno is 0 after a move, but after a rollback it is the transition following the one
        // already tried, because choices are saved with i + 1. Resetting it there would repeat the
        // same failed path.
        for (int i = exec->transno; i < state->nbTrans && !moved; i++) {
            const Trans &t = state->trans[i];
            // A state with no way out is a dead end, as the compact form
            // refuses a token leading there.
            if (t.to < 0 || comp->states[t.to]->type == XML_REGEXP_STATE_SINK) continue;
            if (t.atom == nullptr) {
                int r = epsilonPossible(exec, state, t, !haveToken && goalEnd);
                if (r < 0) {
                    exec->status = r;
                    return r;
                }
                if (r == 0 || counterFull(exec, t) || !epsilonMoveAllowed(exec)) continue;
                // The choice is saved before applyCounters, so that a rollback gets the counter
                // values from before this move. The token branch below keeps the same order.
                if (laterEpsilon(state, i) && !saveChoice(exec, exec->state, exec->index, i + 1))
                    return exec->status;
                exec->epsilonRun++;
                applyCounters(exec, t);
            } else {
                if (!haveToken) continue;
                const InputToken &tok = exec->inputStack[exec->index];
                if (!tokenMatches(t.atom, tok) || counterFull(exec, t)) continue;
                if (t.nd != 0 && !saveChoice(exec, exec->state, exec->index, i + 1))
                    return exec->status;
                applyCounters(exec, t);
                callBack(exec, t.atom, tok.data);
                exec->index++;
                // epsilonRun counts the epsilon moves since the last consumed token, so each token
                // starts a new run.
                exec->epsilonRun = 0;
            }
            exec->state = t.to;
            exec->transno = 0;
            moved = true;
        }
        if (moved) continue;
        // Nothing could be taken from here, so the latest saved choice is resumed. That may set
        // index back, and the tokens after it are then read again from the stack.
        if (!restoreChoice(exec)) return kNoWay;
    }
}

// Only copies made by keepToken are freed; borrowed values belong to the caller. The array itself
// stays allocated for the next token.
void dropTokens(xmlRegExecCtxt *exec) {
    for (int i = 0; i < exec->inputStackNr; i++)
        if (exec->inputStack[i].owned) xmlFree(exec->inputStack[i].value);
    exec->inputStackNr = 0;
    exec->index = 0;
}

bool keepToken(xmlRegExecCtxt *exec, const xmlChar *value, void *data, bool compound) {
    if (!growArray(reinterpret_cast<void **>(&exec->inputStack), &exec->inputStackMax,
                   exec->inputStackNr + 1, sizeof(InputToken), 4)) {
        execMemoryError("pushing input string");
        return false;
    }
    InputToken tok{nullptr, data, compound, 0};
    // Without replay the token is gone once the push returns, so the caller's pointer is borrowed.
    // With replay it may be read during a later push, so it needs a copy of its own. The data
    // pointer is never copied and must stay valid for as long as a replay may report it.
    if (exec->comp->needsReplay) {
        tok.value = xmlStrdup(value);
        if (tok.value == nullptr) {
            execMemoryError("pushing input string");
            return false;
        }
        tok.owned = 1;
    } else {
        tok.value = const_cast<xmlChar *>(value);
    }
    exec->inputStack[exec->inputStackNr++] = tok;
    return true;
}

// Stores the last configuration tried, its counters and a copy of the token for later error
// queries, then sets the status that blocks further pushes.
void recordRejection(xmlRegExecCtxt *exec, const xmlChar *value) {
    exec->errState = exec->state;
    if (exec->comp->nbCounters > 0)
        std::memcpy(exec->errCounts, exec->counts,
                    sizeof(int) * static_cast<size_t>(exec->comp->nbCounters));
    xmlFree(exec->errString);
    exec->errString = xmlStrdup(value);
    exec->status = -1;
}

int pushGeneral(xmlRegExecCtxt *exec, const xmlChar *value, void *data, bool compound) {
    if (!keepToken(exec, value, data, compound)) {
        exec->status = -1;
        return -1;
    }
    int r = run(exec, false);
    if (r == kNoWay) {
        recordRejection(exec, value);
        dropTokens(exec);
        return -1;
    }
    if (r < 0) return r;
    // Tokens before a rollback point must stay; with none left, all go.
    if (!exec->comp->needsReplay || exec->nbRollbacks == 0) dropTokens(exec);
    return r;
}

// The end of the input: reach a final state if any remaining choice allows
// it; otherwise leave the context as it was.
int pushEndGeneral(xmlRegExecCtxt *exec) {
    if (exec->comp->states[exec->state]->type == XML_REGEXP_STATE_FINAL) return 1;
    int nbCounters = exec->comp->nbCounters;
    int savedState = exec->state, savedIndex = exec->index, savedTransno = exec->transno;
    int savedRun = exec->epsilonRun;
    int savedRollbacks = exec->nbRollbacks;
    Rollback *rollbacks = nullptr;
    int *counts = nullptr;
    size_t nbRb = static_cast<size_t>(savedRollbacks);
    // One block holds the current counters first, then one set per rollback point. With 2 counters
    // and 3 rollback points that is 2 * (3 + 1) = 8 ints, and the rollback sets start at offset 2.
    size_t countInts = static_cast<size_t>(nbCounters) * (nbRb + 1);
    if (nbRb > 0) {
        rollbacks = static_cast<Rollback *>(xmlMalloc(sizeof(Rollback) * nbRb));
        if (rollbacks == nullptr) goto nomem;
        std::memcpy(rollbacks, exec->rollbacks, sizeof(Rollback) * nbRb);
    }
    if (countInts > 0) {
        counts = static_cast<int *>(xmlMalloc(sizeof(int) * countInts));
        if (counts == nullptr) goto nomem;
        std::memcpy(counts, exec->counts, sizeof(int) * static_cast<size_t>(nbCounters));
        if (nbRb > 0)
            std::memcpy(counts + nbCounters, exec->rollbackCounts,
                        sizeof(int) * static_cast<size_t>(nbCounters) * nbRb);
    }
    {
        // The braces close the scope of r before the nomem label, since C++ forbids a goto that
        // jumps past an initialised variable still in scope there.
        int r = run(exec, true);
        // After success or a real error the context stays as run left it. Only kNoWay leads to the
        // restore below, so a failed attempt to finish still allows more tokens.
        if (r == 1 || (r < 0 && r != kNoWay)) {
            xmlFree(rollbacks);
            xmlFree(counts);
            return r;
        }
    }
    exec->state = savedState;
    exec->index = savedIndex;
    exec->transno = savedTransno;
    exec->epsilonRun = savedRun;
    exec->nbRollbacks = savedRollbacks;
    // The contents are copied into the arrays that exec holds now, rather than putting old
    // pointers back, because run may have saved more choices and moved the arrays.
    if (nbRb > 0) std::memcpy(exec->rollbacks, rollbacks, sizeof(Rollback) * nbRb);
    if (countInts > 0) {
        std::memcpy(exec->counts, counts, sizeof(int) * static_cast<size_t>(nbCounters));
        if (nbRb > 0)
            std::memcpy(exec->rollbackCounts, counts + nbCounters,
                        sizeof(int) * static_cast<size_t>(nbCounters) * nbRb);
    }
    xmlFree(rollbacks);
    xmlFree(counts);
    return 0;
nomem:
    xmlFree(rollbacks);
    xmlFree(counts);
    execMemoryError("running regexp");
    exec->status = -1;
    return -1;
}

// The first column, in order, whose string matches `value` and which has a
// target from this row; -1 when none.
int findColumn(const xmlRegexp *comp, const int *row, const xmlChar *value) {
    auto usable = [&](int i) {
        // Cell 0 of a row is the state's type, so column i sits at i + 1. Targets are stored plus
        // one and 0 means no transition: row[3] == 5 sends column 2 to state 4.
        int target = row[i + 1];
        return target > 0 && target <= comp->nbstates;
    };
    if (comp->exactTable == nullptr) {
        for (int i = 0; i < comp->nbstrings; i++)
            if (usable(i) && wildcardMatch(comp->stringMap[i], value)) return i;
        return -1;
    }
    int best = -1;
    size_t mask = comp->exactSize - 1;
    // Entries hold the column plus one, so 0 marks a free slot and ends the probe; the table must
    // keep at least one free. The mask needs a power-of-two size: with 8 slots, hash 13 starts at
    // slot 5 and wraps from 7 to 0.
    for (size_t h = hashString(value) & mask; comp->exactTable[h] != 0; h = (h + 1) & mask) {
        int i = comp->exactTable[h] - 1;
        if (xmlStrEqual(comp->stringMap[i], value)) {
            if (usable(i)) best = i;
            break;
        }
    }
    for (int w = 0; w < comp->nbWild; w++) {
        int i = comp->wildColumns[w];
        // Wildcard columns must be in ascending order for this stop. With an exact match in column
        // 4 and wildcards in 2 and 6, column 2 wins if it matches, while 6 is not tried. The
        // result is the same as that of the plain scan above.
        if (best >= 0 && i > best) break;
        if (usable(i) && wildcardMatch(comp->stringMap[i], value)) return i;
    }
    return best;
}

int pushCompact(xmlRegExecCtxt *exec, const xmlChar *value, void *data) {
    const xmlRegexp *comp = exec->comp;
    size_t width = static_cast<size_t>(comp->nbstrings) + 1;
    int state = exec->index;
    const int *row = comp->compact + static_cast<size_t>(state) * width;
    if (value == nullptr) return row[0] == XML_REGEXP_STATE_FINAL ? 1 : 0;
    int i = findColumn(comp, row, value);
    if (i >= 0) {
        int target = row[i + 1] - 1;
        // transdata has no type cell, so its rows are one shorter than those of the table. With 3
        // strings, state 2 and column 1 use transdata[7] but compact[10].
        if (exec->callback != nullptr && comp->transdata != nullptr)
            exec->callback(static_cast<xmlRegExecCtxtPtr>(exec->data), comp->stringMap[i],
                           comp->transdata[static_cast<size_t>(state) * comp->nbstrings + i], data);
        int type = comp->compact[static_cast<size_t>(target) * width];
        // A move into a sink counts as a rejection. The index is left alone, so the error names
        // the state before the token.
        if (type != XML_REGEXP_STATE_SINK) {
            exec->index = target;
            return type == XML_REGEXP_STATE_FINAL ? 1 : 0;
        }
    }
    exec->errStateNo = state;
    xmlFree(exec->errString);
    exec->errString = xmlStrdup(value);
    exec->status = -1;
    return -1;
}

int push(xmlRegExecCtxt *exec, const xmlChar *value, void *data, bool compound) {
    if (exec == nullptr || exec->comp == nullptr) return -1;
    if (exec->status != 0) return exec->status;
    // The compact form handles a null value itself and takes no compound flag, which matters only
    // to negated atoms in tokenMatches.
    if (exec->comp->compact != nullptr) return pushCompact(exec, value, data);
    if (value == nullptr) return pushEndGeneral(exec);
    return pushGeneral(exec, value, data, compound);
}

}  // namespace

}  // namespace orvex::regexp

using namespace orvex::regexp;

ORVEX_API xmlRegExecCtxtPtr xmlRegNewExecCtxt(xmlRegexpPtr comp, xmlRegExecCallbacks callback,
                                              void *data) {
    if (comp == nullptr) return nullptr;
    if (comp->compact == nullptr && comp->states == nullptr) return nullptr;
    auto *exec = static_cast<xmlRegExecCtxt *>(xmlMalloc(sizeof(xmlRegExecCtxt)));
    if (exec == nullptr) {
        execMemoryError("creating execution context");
        return nullptr;
    }
    std::memset(exec, 0, sizeof(*exec));
    // The expression is referenced, not copied, so it must outlive the context. The zeroed state
    // and index make both forms start at state 0.
    exec->comp = comp;
    exec->callback = callback;
    exec->data = data;
    exec->determinist = 1;
    // State 0 is a valid number, so -1 stands for no rejection yet.
    exec->errStateNo = -1;
    exec->errState = -1;
    if (comp->nbCounters > 0) {
        // One allocation serves both sets: with 3 counters, counts uses ints 0 to 2 and errCounts
        // 3 to 5. Only counts may be freed.
        size_t n = static_cast<size_t>(comp->nbCounters) * 2;
        exec->counts = static_cast<int *>(xmlMalloc(sizeof(int) * n));
        if (exec->counts == nullptr) {
            execMemoryError("creating execution context");
            xmlFree(exec);
            return nullptr;
        }
        std::memset(exec->counts, 0, sizeof(int) * n);
        exec->errCounts = exec->counts + comp->nbCounters;
    }
    return exec;
}

ORVEX_API void xmlRegFreeExecCtxt(xmlRegExecCtxtPtr exec) {
    if (exec == nullptr) return;
    // The kept tokens go first, since dropTokens reads the array freed on the next line.
    dropTokens(exec);
    xmlFree(exec->inputStack);
    xmlFree(exec->rollbacks);
    xmlFree(exec->rollbackCounts);
    xmlFree(exec->counts);
    xmlFree(exec->errString);
    xmlFree(exec);
}

// A null value marks the end of the input.
ORVEX_API int xmlRegExecPushString(xmlRegExecCtxtPtr exec, const xmlChar *value, void *data) {
    return push(exec, value, data, false);
}

ORVEX_API int xmlRegExecPushString2(xmlRegExecCtxtPtr exec, const xmlChar *value,
                                    const xmlChar *value2, void *data) {
    if (exec == nullptr || exec->comp == nullptr) return -1;
    if (value2 == nullptr) return push(exec, value, data, false);
    if (exec->status != 0) return exec->status;
    // A null first value ends the input even when a second value is given.
    if (value == nullptr) return push(exec, nullptr, data, false);
    size_t l1 = std::strlen(reinterpret_cast<const char *>(value));
    size_t l2 = std::strlen(reinterpret_cast<const char *>(value2));
    xmlChar local[150];
    xmlChar *joined = local;
    // Compared by subtraction, because l1 + l2 + 2 could itself wrap around. The 2 covers the
    // separator and the final zero, so values of up to 148 bytes together fit the local buffer.
    if (l1 > SIZE_MAX - l2 - 2) {
        exec->status = -1;
        return -1;
    }
    if (l1 + l2 + 2 > sizeof(local)) {
        joined = static_cast<xmlChar *>(xmlMallocAtomic(l1 + l2 + 2));
        if (joined == nullptr) {
            execMemoryError("pushing input string");
            exec->status = -1;
            return -1;
        }
    }
    std::memcpy(joined, value, l1);
    joined[l1] = kTokenSeparator;
    std::memcpy(joined + l1 + 1, value2, l2);
    joined[l1 + l2 + 1] = 0;
    int r = push(exec, joined, data, true);
    // The joined text can go at once: keepToken made its own copy if a replay may need it, and a
    // borrowed pointer is not read after the push.
    if (joined != local) xmlFree(joined);
    return r;
}
