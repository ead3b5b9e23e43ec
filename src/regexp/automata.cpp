// The automaton construction interface used by the validators: states and
// transitions over string tokens, counters, counted and once-only
// transitions, all-groups, and compilation into an xmlRegexp.
#include <cstdio>
#include <cstring>

#include "regexp/regexp_internal.h"

using namespace orvex::regexp;

namespace {

// The range check on no comes before the array access, and the pointer comparison then rejects a
// state of another automaton that happens to carry the same number. The state is dereferenced to
// read no, so it must still be a live object.
bool owns(const xmlAutomata *am, const xmlAutomataState *state) {
    return state != nullptr && state->no >= 0 && state->no < am->nbStates &&
           am->states[state->no] == state;
}

// Shared argument check of the transition builders. The source state must belong to am, while a
// null target passes because it asks for a new state. The null test on am has to come first, since
// owns reads through it.
bool validStates(const xmlAutomata *am, const xmlAutomataState *from, const xmlAutomataState *to) {
    return am != nullptr && owns(am, from) && (to == nullptr || owns(am, to));
}

// A string atom on `token`, or `token`|`token2` when token2 is non-empty.
Atom *newStringAtom(xmlAutomata *am, const xmlChar *token, const xmlChar *token2, void *data) {
    Atom *atom = newAtom(am, XML_REGEXP_STRING);
    if (atom == nullptr) return nullptr;
    // A null and an empty second token are equivalent, so the entry points without token2 simply
    // pass null.
    if (token2 == nullptr || *token2 == 0) {
        atom->valuep = xmlStrdup(token);
    } else {
        size_t l1 = std::strlen(reinterpret_cast<const char *>(token));
        size_t l2 = std::strlen(reinterpret_cast<const char *>(token2));
        // The two extra bytes hold the separator and the terminating zero: tokens of 2 and 3 bytes
        // need 7. Testing by subtraction keeps the sum from wrapping around. A length that fails
        // the test allocates nothing and ends in the null check on valuep below, which relies on
        // newAtom leaving that field null.
        if (l1 <= SIZE_MAX - l2 - 2) {
            auto *joined = static_cast<xmlChar *>(xmlMallocAtomic(l1 + l2 + 2));
            if (joined != nullptr) {
                std::memcpy(joined, token, l1);
                joined[l1] = kTokenSeparator;
                std::memcpy(joined + l1 + 1, token2, l2);
                joined[l1 + l2 + 1] = 0;
            }
            atom->valuep = joined;
        }
    }
    if (atom->valuep == nullptr) {
        memoryError(am, "copying atom");
        freeAtom(atom);
        return nullptr;
    }
    // The caller's pointer is stored as given, without a copy, so what it points to must outlive
    // its use through the atom.
    atom->data = data;
    return atom;
}

// Null comes back only when a new state was needed and could not be made, so callers test the
// result before linking to it.
xmlAutomataState *targetOrNew(xmlAutomata *am, xmlAutomataState *to) {
    return to != nullptr ? to : newState(am);
}

// from -atom-> to (a new state when to is NULL), incrementing `counter`.
xmlAutomataState *addAtomTrans(xmlAutomata *am, xmlAutomataState *from, xmlAutomataState *to,
                               Atom *atom, int counter) {
    if (!pushAtom(am, atom)) return nullptr;
    to = targetOrNew(am, to);
    if (to == nullptr || !addTrans(am, from, atom, to, counter, -1)) return nullptr;
    // The current state moves only once the transition exists; a failure above leaves it where it
    // was.
    am->state = to;
    return to;
}

// Adds a transition without an atom, so following it consumes no token. The kinds differ only in
// the last two arguments: counter names a counter to increment, count holds a counter index or an
// all-group marker, and -1 leaves either one unused.
xmlAutomataState *addEpsilonLike(xmlAutomata *am, xmlAutomataState *from, xmlAutomataState *to,
                                 int counter, int count) {
    to = targetOrNew(am, to);
    if (to == nullptr || !addTrans(am, from, nullptr, to, counter, count)) return nullptr;
    am->state = to;
    return to;
}

// Builds a repetition from one atom transition tied to a fresh counter. The range is stored twice,
// on the atom and on the counter, and a minimum of zero needs an extra epsilon. For min 0 and max
// 3 the atom gets 1 to 3, the counter 0 to 3, and an epsilon from source to target lets the token
// be left out.
xmlAutomataState *countTrans(xmlAutomataPtr am, xmlAutomataStatePtr from, xmlAutomataStatePtr to,
                             const xmlChar *token, const xmlChar *token2, int min, int max,
                             void *data) {
    if (!validStates(am, from, to) || token == nullptr) return nullptr;
    // A maximum of zero is refused even with a minimum of zero, so a repetition must allow at
    // least one occurrence.
    if (min < 0 || max < min || max < 1) return nullptr;
    Atom *atom = newStringAtom(am, token, token2, data);
    if (atom == nullptr) return nullptr;
    atom->min = min == 0 ? 1 : min;
    atom->max = max;
    int counter = newCounter(am);
    if (counter < 0) {
        // The atom has not been handed to the automaton by pushAtom yet, so it must be released
        // here.
        freeAtom(atom);
        return nullptr;
    }
    am->counters[counter].min = min;
    am->counters[counter].max = max;
    xmlAutomataState *target = addAtomTrans(am, from, to, atom, counter);
    if (target == nullptr) return nullptr;
    // The epsilon needs the resolved target, which may have been created just above, so it can
    // only be added after the atom transition. If it fails, the call returns null although the
    // atom transition is already in place.
    if (min == 0 && !addEpsilon(am, from, target)) return nullptr;
    am->state = target;
    return target;
}

// Unlike countTrans, the caller's range goes on the atom alone and the counter is fixed at exactly
// one. With min 2 and max 5 the atom holds 2 to 5 and the counter 1 to 1. A minimum below 1 is
// refused, so no skipping epsilon is ever needed.
xmlAutomataState *onceTrans(xmlAutomataPtr am, xmlAutomataStatePtr from, xmlAutomataStatePtr to,
                            const xmlChar *token, const xmlChar *token2, int min, int max,
                            void *data) {
    if (!validStates(am, from, to) || token == nullptr) return nullptr;
    if (min < 1 || max < min) return nullptr;
    Atom *atom = newStringAtom(am, token, token2, data);
    if (atom == nullptr) return nullptr;
    atom->quant = XML_REGEXP_QUANT_ONCEONLY;
    atom->min = min;
    atom->max = max;
    int counter = newCounter(am);
    if (counter < 0) {
        freeAtom(atom);
        return nullptr;
    }
    am->counters[counter].min = 1;
    am->counters[counter].max = 1;
    return addAtomTrans(am, from, to, atom, counter);
}

}  // namespace

ORVEX_API xmlAutomataPtr xmlNewAutomata(void) {
    xmlAutomata *am = newContext(nullptr);
    if (am == nullptr) return nullptr;
    // The start state is also the initial current state.
    am->start = am->state = newState(am);
    if (am->start == nullptr) {
        freeContext(am);
        return nullptr;
    }
    am->start->type = XML_REGEXP_STATE_START;
    return am;
}

ORVEX_API void xmlFreeAutomata(xmlAutomataPtr am) { freeContext(am); }

ORVEX_API xmlAutomataStatePtr xmlAutomataGetInitState(xmlAutomataPtr am) {
    return am != nullptr ? am->start : nullptr;
}

ORVEX_API int xmlAutomataSetFinalState(xmlAutomataPtr am, xmlAutomataStatePtr state) {
    if (am == nullptr || !owns(am, state)) return -1;
    // This replaces the previous type, so making the start state final drops its start mark;
    // am->start still points to it.
    state->type = XML_REGEXP_STATE_FINAL;
    return 0;
}

// The new state is isolated until a later call names it as source or target.
ORVEX_API xmlAutomataStatePtr xmlAutomataNewState(xmlAutomataPtr am) {
    if (am == nullptr) return nullptr;
    return newState(am);
}

ORVEX_API xmlAutomataStatePtr xmlAutomataNewTransition(xmlAutomataPtr am, xmlAutomataStatePtr from,
                                                       xmlAutomataStatePtr to,
                                                       const xmlChar *token, void *data) {
    return xmlAutomataNewTransition2(am, from, to, token, nullptr, data);
}

ORVEX_API xmlAutomataStatePtr xmlAutomataNewTransition2(xmlAutomataPtr am, xmlAutomataStatePtr from,
                                                        xmlAutomataStatePtr to,
                                                        const xmlChar *token,
                                                        const xmlChar *token2, void *data) {
    if (!validStates(am, from, to) || token == nullptr) return nullptr;
    Atom *atom = newStringAtom(am, token, token2, data);
    if (atom == nullptr) return nullptr;
    // The -1 means that no counter is incremented.
    return addAtomTrans(am, from, to, atom, -1);
}

ORVEX_API xmlAutomataStatePtr xmlAutomataNewNegTrans(xmlAutomataPtr am, xmlAutomataStatePtr from,
                                                     xmlAutomataStatePtr to, const xmlChar *token,
                                                     const xmlChar *token2, void *data) {
    if (!validStates(am, from, to) || token == nullptr) return nullptr;
    Atom *atom = newStringAtom(am, token, token2, data);
    if (atom == nullptr) return nullptr;
    atom->neg = 1;
    char shown[200];
    std::snprintf(shown, sizeof(shown) - 1, "not %s", static_cast<const char *>(atom->valuep));
    // A long token is cut to fit the buffer. Only this display text is shortened; valuep keeps the
    // whole token.
    shown[sizeof(shown) - 1] = 0;
    atom->valuep2 = xmlStrdup(reinterpret_cast<const xmlChar *>(shown));
    if (atom->valuep2 == nullptr) {
        memoryError(am, "copying atom");
        freeAtom(atom);
        return nullptr;
    }
    xmlAutomataState *target = addAtomTrans(am, from, to, atom, -1);
    // Counted only after the transition was added, so failed calls do not raise the number.
    if (target != nullptr) am->negs++;
    return target;
}

ORVEX_API xmlAutomataStatePtr xmlAutomataNewCountTrans(xmlAutomataPtr am, xmlAutomataStatePtr from,
                                                       xmlAutomataStatePtr to,
                                                       const xmlChar *token, int min, int max,
                                                       void *data) {
    return countTrans(am, from, to, token, nullptr, min, max, data);
}

ORVEX_API xmlAutomataStatePtr xmlAutomataNewCountTrans2(xmlAutomataPtr am, xmlAutomataStatePtr from,
                                                        xmlAutomataStatePtr to,
                                                        const xmlChar *token,
                                                        const xmlChar *token2, int min, int max,
                                                        void *data) {
    return countTrans(am, from, to, token, token2, min, max, data);
}

ORVEX_API xmlAutomataStatePtr xmlAutomataNewOnceTrans(xmlAutomataPtr am, xmlAutomataStatePtr from,
                                                      xmlAutomataStatePtr to, const xmlChar *token,
                                                      int min, int max, void *data) {
    return onceTrans(am, from, to, token, nullptr, min, max, data);
}

ORVEX_API xmlAutomataStatePtr xmlAutomataNewOnceTrans2(xmlAutomataPtr am, xmlAutomataStatePtr from,
                                                       xmlAutomataStatePtr to,
                                                       const xmlChar *token,
                                                       const xmlChar *token2, int min, int max,
                                                       void *data) {
    return onceTrans(am, from, to, token, token2, min, max, data);
}

// The count slot carries a marker constant here instead of a counter index, and lax selects which
// of the two markers.
ORVEX_API xmlAutomataStatePtr xmlAutomataNewAllTrans(xmlAutomataPtr am, xmlAutomataStatePtr from,
                                                     xmlAutomataStatePtr to, int lax) {
    if (!validStates(am, from, to)) return nullptr;
    return addEpsilonLike(am, from, to, -1,
                          lax ? XML_REGEXP_ALL_LAX_COUNTER : XML_REGEXP_ALL_COUNTER);
}

ORVEX_API xmlAutomataStatePtr xmlAutomataNewEpsilon(xmlAutomataPtr am, xmlAutomataStatePtr from,
                                                    xmlAutomataStatePtr to) {
    if (!validStates(am, from, to)) return nullptr;
    return addEpsilonLike(am, from, to, -1, -1);
}

ORVEX_API xmlAutomataStatePtr xmlAutomataNewCountedTrans(xmlAutomataPtr am,
                                                         xmlAutomataStatePtr from,
                                                         xmlAutomataStatePtr to, int counter) {
    if (!validStates(am, from, to) || counter < 0 || counter >= am->nbCounters) return nullptr;
    // The index goes into the counter slot, so taking this transition increments that counter.
    return addEpsilonLike(am, from, to, counter, -1);
}

ORVEX_API xmlAutomataStatePtr xmlAutomataNewCounterTrans(xmlAutomataPtr am,
                                                         xmlAutomataStatePtr from,
                                                         xmlAutomataStatePtr to, int counter) {
    if (!validStates(am, from, to) || counter < 0 || counter >= am->nbCounters) return nullptr;
    // The same index goes into the count slot instead, so this transition refers to the counter
    // without incrementing it. Swapping the two arguments would turn one kind into the other.
    return addEpsilonLike(am, from, to, -1, counter);
}

// Returns the index that the counted and counter transitions accept. The bounds are stored
// unchecked, unlike in countTrans, so the caller must supply a sensible range.
ORVEX_API int xmlAutomataNewCounter(xmlAutomataPtr am, int min, int max) {
    if (am == nullptr) return -1;
    int counter = newCounter(am);
    if (counter < 0) return -1;
    am->counters[counter].min = min;
    am->counters[counter].max = max;
    return counter;
}

ORVEX_API xmlRegexpPtr xmlAutomataCompile(xmlAutomataPtr am) {
    // An automaton with a recorded error is refused, so a failure during construction also
    // surfaces here if the caller missed a null result.
    if (am == nullptr || am->error != 0 || am->start == nullptr) return nullptr;
    // Epsilons are removed on am itself before the expression is built from it, so the automaton
    // is changed by compiling.
    if (!eliminateEpsilons(am)) return nullptr;
    return buildRegexp(am);
}

ORVEX_API int xmlAutomataIsDeterminist(xmlAutomataPtr am) {
    if (am == nullptr) return -1;
    return computeDeterminism(am);
}
