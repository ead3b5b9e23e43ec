// The records of an automaton under construction: error reports, states,
// atoms, ranges, counters and transitions, and the translation of one parsed
// atom with its quantifier into transitions.
#include <cstring>

#include "regexp/regexp_internal.h"

namespace orvex::regexp {

namespace {

// Null for an automaton that was created without a pattern text.
const char *expressionOf(const xmlAutomata *ctxt) {
    return ctxt != nullptr ? reinterpret_cast<const char *>(ctxt->string) : nullptr;
}

}  // namespace

// Records and reports a failure at the current parse position. A null context is allowed: the
// error is then raised without an expression and with offset 0.
void compileError(xmlAutomata *ctxt, const char *what) {
    int offset = 0;
    if (ctxt != nullptr) {
        // An earlier memory error silences this report as well, since memoryError sets the same
        // field.
        if (ctxt->error != 0) return;  // the first error stops the parse
        ctxt->error = XML_REGEXP_COMPILE_ERROR;
        if (ctxt->string != nullptr && ctxt->cur != nullptr) {
            ptrdiff_t d = ctxt->cur - ctxt->string;
            offset = d > INT_MAX ? INT_MAX : static_cast<int>(d);
        }
    }
    __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, XML_DOMAIN_REGEXP,
                    XML_REGEXP_COMPILE_ERROR, XML_LEVEL_FATAL, nullptr, 0, what,
                    expressionOf(ctxt), nullptr, offset, 0, "failed to compile: %s\n", what);
}

// Unlike compileError this replaces an error already recorded, and it reports on each call.
void memoryError(xmlAutomata *ctxt, const char *what) {
    if (ctxt != nullptr) ctxt->error = XML_ERR_NO_MEMORY;
    __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, XML_DOMAIN_REGEXP,
                    XML_ERR_NO_MEMORY, XML_LEVEL_FATAL, nullptr, 0, what, expressionOf(ctxt),
                    nullptr, 0, 0, "Memory allocation failed : %s\n", what);
}

void internalError(xmlAutomata *ctxt, const char *what) { compileError(ctxt, what); }

// Makes room for `need` elements by doubling the capacity, starting from `initial` when the array
// is empty: with a capacity of 4 and a need of 5 it becomes 8. On failure the array and *max are
// unchanged and still belong to the caller. `initial` must be positive, or the doubling would
// never get past 0.
bool growArray(void **array, int *max, int need, size_t elemSize, int initial) {
    if (need <= *max) return true;
    long long cap = *max > 0 ? *max : initial;
    while (cap < need) cap *= 2;
    // The capacity is computed in long long so that doubling cannot wrap before it is checked
    // against INT_MAX and against the byte size.
    if (cap > INT_MAX || static_cast<unsigned long long>(cap) > SIZE_MAX / elemSize) return false;
    // The result goes to a separate variable because a failed realloc leaves the old block
    // allocated; writing null over *array would lose it.
    void *grown = xmlRealloc(*array, static_cast<size_t>(cap) * elemSize);
    if (grown == nullptr) return false;
    *array = grown;
    *max = static_cast<int>(cap);
    return true;
}

// Creates an empty automaton, with a private copy of the pattern if one is given, so the caller
// keeps its own string. It has no states yet, not even a start state.
xmlAutomata *newContext(const xmlChar *string) {
    auto *ctxt = static_cast<xmlAutomata *>(xmlMalloc(sizeof(xmlAutomata)));
    if (ctxt == nullptr) {
        memoryError(nullptr, "allocating automata");
        return nullptr;
    }
    std::memset(ctxt, 0, sizeof(*ctxt));
    ctxt->determinist = -1;
    if (string != nullptr) {
        ctxt->string = xmlStrdup(string);
        if (ctxt->string == nullptr) {
            // Reported without the context, which is freed on the next line.
            memoryError(nullptr, "allocating automata");
            xmlFree(ctxt);
            return nullptr;
        }
        ctxt->cur = ctxt->string;
    }
    return ctxt;
}

// Frees the state and its two lists but not the atoms its transitions point to. Those belong to
// the context and may be shared by several transitions.
void freeState(xmlAutomataState *state) {
    if (state == nullptr) return;
    xmlFree(state->trans);
    xmlFree(state->transTo);
    xmlFree(state);
}

// Frees everything the atom owns, including the block names of its ranges and both value strings.
// The start and stop states it may point to belong to the context and are left alone.
void freeAtom(Atom *atom) {
    if (atom == nullptr) return;
    for (int i = 0; i < atom->nbRanges; i++) {
        if (atom->ranges[i] != nullptr) xmlFree(atom->ranges[i]->blockName);
        xmlFree(atom->ranges[i]);
    }
    xmlFree(atom->ranges);
    xmlFree(atom->valuep);
    xmlFree(atom->valuep2);
    xmlFree(atom);
}

// Reaches only the atoms that pushAtom has entered in the list. An atom that has not been pushed
// yet must be freed by whoever holds it.
void freeContext(xmlAutomata *ctxt) {
    if (ctxt == nullptr) return;
    xmlFree(ctxt->string);
    for (int i = 0; i < ctxt->nbStates; i++) freeState(ctxt->states[i]);
    xmlFree(ctxt->states);
    for (int i = 0; i < ctxt->nbAtoms; i++) freeAtom(ctxt->atoms[i]);
    xmlFree(ctxt->atoms);
    xmlFree(ctxt->counters);
    xmlFree(ctxt);
}

xmlAutomataState *newState(xmlAutomata *ctxt) {
    auto *state = static_cast<xmlAutomataState *>(xmlMalloc(sizeof(xmlAutomataState)));
    if (state == nullptr) {
        memoryError(ctxt, "allocating state");
        return nullptr;
    }
    std::memset(state, 0, sizeof(*state));
    state->type = XML_REGEXP_STATE_TRANS;
    if (!growArray(reinterpret_cast<void **>(&ctxt->states), &ctxt->maxStates,
                   ctxt->nbStates + 1, sizeof(xmlAutomataState *), 4)) {
        memoryError(ctxt, "adding state");
        xmlFree(state);
        return nullptr;
    }
    // The number is the index in ctxt->states. Transitions store these numbers rather than
    // pointers, so the two must stay in step.
    state->no = ctxt->nbStates;
    ctxt->states[ctxt->nbStates++] = state;
    return state;
}

Atom *newAtom(xmlAutomata *ctxt, int type) {
    auto *atom = static_cast<Atom *>(xmlMalloc(sizeof(Atom)));
    if (atom == nullptr) {
        memoryError(ctxt, "allocating atom");
        return nullptr;
    }
    std::memset(atom, 0, sizeof(*atom));
    atom->type = type;
    atom->quant = XML_REGEXP_QUANT_ONCE;
    // Marks the atom as not yet owned by the context; pushAtom replaces it with the index in the
    // atom list.
    atom->no = -1;
    return atom;
}

// Hands the atom over to the context. When the list cannot grow the atom is freed here, so after a
// failure the caller must neither free nor use it.
bool pushAtom(xmlAutomata *ctxt, Atom *atom) {
    if (atom == nullptr) {
        internalError(ctxt, "atom push: atom is NULL");
        return false;
    }
    // Without this test an atom pushed twice would be in the list twice and freeContext would free
    // it twice.
    if (atom->no >= 0) return true;  // already owned
    if (!growArray(reinterpret_cast<void **>(&ctxt->atoms), &ctxt->maxAtoms, ctxt->nbAtoms + 1,
                   sizeof(Atom *), 4)) {
        memoryError(ctxt, "pushing atom");
        freeAtom(atom);
        return false;
    }
    atom->no = ctxt->nbAtoms;
    ctxt->atoms[ctxt->nbAtoms++] = atom;
    return true;
}

// Appends a range to a class atom and copies the block name, so the caller keeps its own. Fields
// without a parameter, such as level and invert, start at 0 and can be set through the returned
// pointer, which the atom owns.
Range *addRange(xmlAutomata *ctxt, Atom *atom, int neg, int type, int start, int end,
                const xmlChar *blockName) {
    if (atom == nullptr) {
        internalError(ctxt, "add range: atom is NULL");
        return nullptr;
    }
    if (atom->type != XML_REGEXP_RANGES) {
        internalError(ctxt, "add range: atom is not ranges");
        return nullptr;
    }
    if (!growArray(reinterpret_cast<void **>(&atom->ranges), &atom->maxRanges,
                   atom->nbRanges + 1, sizeof(Range *), 4)) {
        memoryError(ctxt, "adding ranges");
        return nullptr;
    }
    auto *range = static_cast<Range *>(xmlMalloc(sizeof(Range)));
    if (range == nullptr) {
        memoryError(ctxt, "allocating range");
        return nullptr;
    }
    std::memset(range, 0, sizeof(*range));
    range->neg = neg;
    range->type = type;
    range->start = start;
    range->end = end;
    if (blockName != nullptr) {
        range->blockName = xmlStrdup(blockName);
        if (range->blockName == nullptr) {
            memoryError(ctxt, "allocating range");
            xmlFree(range);
            return nullptr;
        }
    }
    // Linked in last, so a failure above leaves the atom with the ranges it had.
    atom->ranges[atom->nbRanges++] = range;
    return range;
}

// Returns an index rather than a pointer, because the array may move when the next counter is
// added. The caller has to fill in the bounds, which start at -1.
int newCounter(xmlAutomata *ctxt) {
    if (!growArray(reinterpret_cast<void **>(&ctxt->counters), &ctxt->maxCounters,
                   ctxt->nbCounters + 1, sizeof(Counter), 4)) {
        memoryError(ctxt, "allocating counter");
        return -1;
    }
    ctxt->counters[ctxt->nbCounters].min = -1;
    ctxt->counters[ctxt->nbCounters].max = -1;
    ctxt->counters[ctxt->nbCounters].epsilonSteps = 0;
    return ctxt->nbCounters++;
}

// Adds one edge and records it on both ends: in the transitions of `from` and, as a source number,
// in the transTo list of `to`, which epsilon elimination uses to find what enters a state. A
// counter of 0 or more is incremented when the edge is taken; a count of 0 or more lets it be
// taken only while that counter is within its bounds.
bool addTrans(xmlAutomata *ctxt, xmlAutomataState *from, Atom *atom, xmlAutomataState *to,
              int counter, int count, bool checkDuplicate) {
    if (from == nullptr) {
        internalError(ctxt, "add state: state is NULL");
        return false;
    }
    if (to == nullptr) {
        internalError(ctxt, "add state: target is NULL");
        return false;
    }
    for (int i = 0; checkDuplicate && i < from->nbTrans; i++) {
        const Trans &t = from->trans[i];
        if (t.atom == atom && t.to == to->no && t.counter == counter && t.count == count)
            return true;
    }
    // A duplicate found above returns before this point and so does not use up the limit.
    if (++ctxt->nbTransTotal > kMaxTransitions) {
        compileError(ctxt, "Expression too complex");
        return false;
    }
    if (!growArray(reinterpret_cast<void **>(&from->trans), &from->maxTrans, from->nbTrans + 1,
                   sizeof(Trans), 8)) {
        memoryError(ctxt, "adding transition");
        return false;
    }
    // Both lists are grown before either is written, so a failed allocation cannot leave an edge
    // known at one end only.
    if (!growArray(reinterpret_cast<void **>(&to->transTo), &to->maxTransTo, to->nbTransTo + 1,
                   sizeof(int), 8)) {
        memoryError(ctxt, "adding transition");
        return false;
    }
    Trans &t = from->trans[from->nbTrans++];
    t.atom = atom;
    t.to = to->no;
    t.counter = counter;
    t.count = count;
    t.nd = 0;
    to->transTo[to->nbTransTo++] = from->no;
    return true;
}

bool addEpsilon(xmlAutomata *ctxt, xmlAutomataState *from, xmlAutomataState *to) {
    return addTrans(ctxt, from, nullptr, to, -1, -1);
}

namespace {

// Whether `to` is reached from `from` through plain epsilons only: the
// group between them matches the empty string.
bool reachesByEpsilon(xmlAutomata *ctxt, xmlAutomataState *from, xmlAutomataState *to,
                      bool *nullable) {
    *nullable = false;
    // An empty group has a single state for start and stop, so no walk is needed.
    if (from == to) {
        *nullable = true;
        return true;
    }
    int *stack = nullptr;
    int max = 0, nb = 0;
    // Marks left by an earlier walk would make this one skip states.
    for (int i = 0; i < ctxt->nbStates; i++) ctxt->states[i]->mark = 0;
    bool ok = true;
    // States are marked when pushed, not when popped, so each enters the stack at most once and
    // cycles of epsilons come to an end.
    auto push = [&](xmlAutomataState *s) {
        if (s->mark) return true;
        s->mark = 1;
        if (!growArray(reinterpret_cast<void **>(&stack), &max, nb + 1, sizeof(int), 16))
            return false;
        stack[nb++] = s->no;
        return true;
    };
    ok = push(from);
    while (ok && nb > 0 && !*nullable) {
        xmlAutomataState *s = ctxt->states[stack[--nb]];
        for (int i = 0; i < s->nbTrans && ok; i++) {
            const Trans &t = s->trans[i];
            // Edges that consume input, change a counter or depend on one prove nothing about the
            // empty string and are not followed.
            if (t.atom != nullptr || t.to < 0 || t.counter >= 0 || t.count >= 0) continue;
            if (t.to == to->no) {
                *nullable = true;
                break;
            }
            ok = push(ctxt->states[t.to]);
        }
    }
    xmlFree(stack);
    if (!ok) memoryError(ctxt, "compiling regexp");
    return ok;
}

// A sub-expression: its start and stop states are already linked; the
// quantifier becomes epsilon transitions (and a counter for {n,m}).
bool generateGroup(xmlAutomata *ctxt, xmlAutomataState *to, Atom *atom) {
    xmlAutomataState *start = atom->start, *stop = atom->stop;
    if (!pushAtom(ctxt, atom)) return false;
    if (atom->quant == XML_REGEXP_QUANT_RANGE) {
        xmlAutomataState *exit = to != nullptr ? to : newState(ctxt);
        if (exit == nullptr) return false;
        // A group that matches the empty string makes up any missing
        // repetitions with empty ones: its minimum is then 0.
        bool nullable;
        if (!reachesByEpsilon(ctxt, start, stop, &nullable)) return false;
        int min = nullable ? 0 : atom->min;
        int counter = newCounter(ctxt);
        if (counter < 0) return false;
        // The counter counts the returns to start, not the passes, and the first pass makes no
        // return. For {2,4} the bounds become 1 and 3; a minimum of 0 becomes -1, which no count
        // falls below.
        ctxt->counters[counter].min = min - 1;
        ctxt->counters[counter].max = atom->max - 1;
        if (!addTrans(ctxt, stop, nullptr, start, counter, -1)) return false;
        if (!addTrans(ctxt, stop, nullptr, exit, -1, counter)) return false;
        // Skips the whole group. It leaves from start0 and not from start, because the loop above
        // returns to start and could then leave without the counter test. As a plain epsilon it
        // also lets reachesByEpsilon see an enclosing group as matching the empty string.
        if (min == 0 && !addEpsilon(ctxt, atom->start0, exit)) return false;
        ctxt->state = exit;
        return true;
    }
    if (to != nullptr && stop != to && !addEpsilon(ctxt, stop, to)) return false;
    xmlAutomataState *exit = to != nullptr ? to : stop;
    switch (atom->quant) {
        case XML_REGEXP_QUANT_OPT:
            atom->quant = XML_REGEXP_QUANT_ONCE;
            // With no target given, a new state joins the way through the group and the way round
            // it. Otherwise stop is already linked to the target above and only the way round is
            // missing.
            if (to == nullptr) {
                exit = newState(ctxt);
                if (exit == nullptr || !addEpsilon(ctxt, start, exit) ||
                    !addEpsilon(ctxt, stop, exit))
                    return false;
            } else if (!addEpsilon(ctxt, start, to)) {
                return false;
            }
            break;
        case XML_REGEXP_QUANT_MULT:
            atom->quant = XML_REGEXP_QUANT_ONCE;
            // The first epsilon skips the group and the second repeats it.
            if (!addEpsilon(ctxt, start, stop) || !addEpsilon(ctxt, stop, start)) return false;
            break;
        case XML_REGEXP_QUANT_PLUS:
            atom->quant = XML_REGEXP_QUANT_ONCE;
            if (!addEpsilon(ctxt, stop, start)) return false;
            break;
        default:
            break;
    }
    // The next piece of the expression continues from this state.
    ctxt->state = exit;
    return true;
}

// A repeated atom a{n,m} other than {0,1} and {1,1}: one transition into a
// loop state that repeats under a counter and leaves when the counter is in
// bounds. Counts are never unrolled, so a{0,1000000} costs three transitions.
bool generateCountedAtom(xmlAutomata *ctxt, xmlAutomataState *from, xmlAutomataState *target,
                         Atom *atom) {
    if (!pushAtom(ctxt, atom)) return false;
    xmlAutomataState *loop = newState(ctxt);
    if (loop == nullptr) return false;
    int counter = newCounter(ctxt);
    if (counter < 0) return false;
    // The edge into the loop state already consumes one repetition, so both bounds are one lower.
    // For a{2,4} the loop is taken 1 to 3 times, which makes 2 to 4 in all. With a minimum of 0
    // the bound is that of 1, and the epsilon below covers the case of no repetition.
    ctxt->counters[counter].min = (atom->min > 0 ? atom->min : 1) - 1;
    ctxt->counters[counter].max = atom->max - 1;
    if (!addTrans(ctxt, from, atom, loop, -1, -1) ||
        !addTrans(ctxt, loop, atom, loop, counter, -1) ||
        !addTrans(ctxt, loop, nullptr, target, -1, counter))
        return false;
    if (atom->min == 0 && !addEpsilon(ctxt, from, target)) return false;
    ctxt->state = target;
    return true;
}

}  // namespace

// Takes over the atom whatever the result: it ends up in the context or is freed, so callers must
// not free it after a failure. On success ctxt->state is the state to continue from; a null `to`
// asks for a new one.
bool generateTransitions(xmlAutomata *ctxt, xmlAutomataState *from, xmlAutomataState *to,
                         Atom *atom) {
    if (atom == nullptr) {
        internalError(ctxt, "genrate transition: atom == NULL");
        return false;
    }
    if (atom->type == XML_REGEXP_SUBEXPR) return generateGroup(ctxt, to, atom);

    bool ranged = atom->quant == XML_REGEXP_QUANT_RANGE;
    // x{0,0} matches only the empty string, so the atom is dropped and a plain epsilon takes its
    // place.
    if (ranged && atom->min == 0 && atom->max == 0) {
        freeAtom(atom);
        xmlAutomataState *target = to != nullptr ? to : newState(ctxt);
        if (target == nullptr || !addEpsilon(ctxt, from, target)) return false;
        ctxt->state = target;
        return true;
    }
    xmlAutomataState *target = to != nullptr ? to : newState(ctxt);
    if (target == nullptr) {
        freeAtom(atom);
        return false;
    }
    bool optional = atom->quant == XML_REGEXP_QUANT_OPT ||
                    (ranged && atom->min == 0 && atom->max == 1);
    // {0,1} and {1,1} need no counter. They go on below as an optional and a plain atom.
    if (ranged && !(atom->max == 1 && atom->min <= 1))
        return generateCountedAtom(ctxt, from, target, atom);

    // A looping atom gets its own state so that the loop does not land on a
    // target that other branches share.
    xmlAutomataState *dest = target;
    if (atom->quant == XML_REGEXP_QUANT_MULT || atom->quant == XML_REGEXP_QUANT_PLUS) {
        dest = newState(ctxt);
        if (dest == nullptr || !addEpsilon(ctxt, dest, target)) {
            freeAtom(atom);
            return false;
        }
    }
    if (!pushAtom(ctxt, atom)) return false;
    if (!addTrans(ctxt, from, atom, dest, -1, -1)) return false;
    // Saved because the atom is reset to a single occurrence next, while the tests below still
    // need the quantifier it had.
    int quant = atom->quant;
    if (quant == XML_REGEXP_QUANT_OPT || quant == XML_REGEXP_QUANT_MULT ||
        quant == XML_REGEXP_QUANT_PLUS)
        atom->quant = XML_REGEXP_QUANT_ONCE;
    if ((optional || quant == XML_REGEXP_QUANT_MULT) && !addEpsilon(ctxt, from, dest))
        return false;
    // For a* the result is an edge on a from `from` to dest, an edge on a from dest to itself, an
    // epsilon from `from` to dest and one from dest to target. For a+ the epsilon from `from` is
    // left out, so at least one a is needed.
    if ((quant == XML_REGEXP_QUANT_MULT || quant == XML_REGEXP_QUANT_PLUS) &&
        !addTrans(ctxt, dest, atom, dest, -1, -1))
        return false;
    ctxt->state = target;
    return true;
}

// Decodes one character and returns its length in bytes, or 0 for malformed input, in which case
// *codepoint is not written. A terminating NUL decodes as code point 0 with length 1, so callers
// have to check for the end themselves.
int decodeUtf8(const xmlChar *p, int *codepoint) {
    unsigned c = p[0];
    if (c < 0x80) {
        *codepoint = static_cast<int>(c);
        return 1;
    }
    int len;
    unsigned cp;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < len; i++) {
        // A NUL is not a continuation byte, so a sequence cut short by the end of the string stops
        // here without reading past the terminator.
        if ((p[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82 and ends as
        // 0x20AC.
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Smallest code point for each length, indexed by the length, to refuse overlong forms: C0 80
    // decodes to 0, which is below the 0x80 needed for two bytes.
    static const unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *codepoint = static_cast<int>(cp);
    return len;
}

}  // namespace orvex::regexp
