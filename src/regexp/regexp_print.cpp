// The debug dump of a compiled expression: its atoms, states with their
// transitions, and counters.
#include <cstdio>

#include "regexp/regexp_internal.h"

namespace orvex::regexp {

namespace {

// Dumps a compiled expression to a stream as indented text, reading its tables in index order and
// changing nothing. xmlRegexpPrint writes the source text and each section's count, then passes
// atoms to printAtom and states to printState, which calls printTrans for each of a state's
// transitions. Transitions refer to atoms, counters and target states by number, so the output is
// read by looking those numbers up in the other sections. Null atoms and states print as NULL.
const char *quantWord(int quant) {
    static const char *const kWords[] = {"epsilon ", "once ", "? ", "* ", "+ ",
                                         "onceonly ", "all ", "range "};
    // The words stand in the numeric order of the quantifier constants, so value 1 reads index 0.
    // A new constant needs its word at the matching place; a value outside the range prints
    // nothing.
    if (quant >= XML_REGEXP_QUANT_EPSILON && quant <= XML_REGEXP_QUANT_RANGE)
        return kWords[quant - 1];
    return "";
}

void printAtom(FILE *out, const Atom *atom) {
    std::fprintf(out, " atom: ");
    if (atom == nullptr) {
        std::fprintf(out, "NULL\n");
        return;
    }
    if (atom->neg) std::fprintf(out, "not ");
    std::fprintf(out, "%s%s", atomTypeWord(atom->type), quantWord(atom->quant));
    // parseQuantifier stores INT_MAX when the upper bound is left open, so an atom that still
    // carries {2,} prints as 2-2147483647.
    if (atom->quant == XML_REGEXP_QUANT_RANGE) std::fprintf(out, "%d-%d ", atom->min, atom->max);
    if (atom->type == XML_REGEXP_STRING)
        std::fprintf(out, "'%s' ", atom->valuep != nullptr ? static_cast<const char *>(atom->valuep) : "");
    if (atom->type == XML_REGEXP_CHARVAL) {
        std::fprintf(out, "char %c\n", atom->codepoint);
    } else if (atom->type == XML_REGEXP_RANGES) {
        std::fprintf(out, "%d entries\n", atom->nbRanges);
        for (int i = 0; i < atom->nbRanges; i++) {
            const Range *r = atom->ranges[i];
            std::fprintf(out, "  range: ");
            if (r->neg) std::fprintf(out, "negative ");
            std::fprintf(out, "%s%c - %c\n", atomTypeWord(r->type), r->start, r->end);
        }
    } else if (atom->type == XML_REGEXP_SUBEXPR) {
        std::fprintf(out, "start %d end %d\n", atom->start != nullptr ? atom->start->no : -1,
                     atom->stop != nullptr ? atom->stop->no : -1);
    } else {
        std::fprintf(out, "\n");
    }
}

void printTrans(FILE *out, const Trans &t) {
    std::fprintf(out, "  trans: ");
    // A negative target marks a transition that was taken out but keeps its slot, so the
    // transition count printed by printState includes it. The push loop skips such slots too.
    if (t.to < 0) {
        std::fprintf(out, "removed\n");
        return;
    }
    if (t.nd == 2) std::fprintf(out, "last not determinist, ");
    else if (t.nd != 0) std::fprintf(out, "not determinist, ");
    if (t.counter >= 0) std::fprintf(out, "counted %d, ", t.counter);
    // The two special values are tested before the plain index, so they are not printed as a
    // counter number.
    if (t.count == XML_REGEXP_ALL_COUNTER || t.count == XML_REGEXP_ALL_LAX_COUNTER)
        std::fprintf(out, "all transition, ");
    else if (t.count >= 0)
        std::fprintf(out, "count based %d, ", t.count);
    if (t.atom == nullptr) {
        std::fprintf(out, "epsilon to %d\n", t.to);
        return;
    }
    if (t.atom->type == XML_REGEXP_CHARVAL) std::fprintf(out, "char %c ", t.atom->codepoint);
    std::fprintf(out, "atom %d, to %d\n", t.atom->no, t.to);
}

void printState(FILE *out, const xmlAutomataState *state) {
    std::fprintf(out, " state: ");
    if (state == nullptr) {
        std::fprintf(out, "NULL\n");
        return;
    }
    // A state holds a single type, so at most one of these words appears. xmlRegexpCompile sets
    // FINAL after START, so for an empty expression, where both are the same state, FINAL replaces
    // START.
    if (state->type == XML_REGEXP_STATE_START) std::fprintf(out, "START ");
    if (state->type == XML_REGEXP_STATE_FINAL) std::fprintf(out, "FINAL ");
    std::fprintf(out, "%d, %d transitions:\n", state->no, state->nbTrans);
    for (int i = 0; i < state->nbTrans; i++) printTrans(out, state->trans[i]);
}

}  // namespace

}  // namespace orvex::regexp

using namespace orvex::regexp;

ORVEX_API void xmlRegexpPrint(FILE *output, xmlRegexpPtr regexp) {
    if (output == nullptr) return;
    std::fprintf(output, " regexp: ");
    if (regexp == nullptr) {
        std::fprintf(output, "NULL\n");
        return;
    }
    std::fprintf(output, "'%s' \n",
                 regexp->string != nullptr ? reinterpret_cast<const char *>(regexp->string) : "");
    std::fprintf(output, "%d atoms:\n", regexp->nbAtoms);
    for (int i = 0; i < regexp->nbAtoms; i++) {
        std::fprintf(output, " %02d ", i);
        printAtom(output, regexp->atoms[i]);
    }
    std::fprintf(output, "%d states:\n", regexp->nbStates);
    for (int i = 0; i < regexp->nbStates; i++) printState(output, regexp->states[i]);
    std::fprintf(output, "%d counters:\n", regexp->nbCounters);
    for (int i = 0; i < regexp->nbCounters; i++)
        std::fprintf(output, " %d: min %d max %d\n", i, regexp->counters[i].min,
                     regexp->counters[i].max);
}
