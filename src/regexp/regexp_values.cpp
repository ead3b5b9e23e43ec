// Listing the tokens a push context would accept next, from its current
// state or from the state where it rejected a token.
#include <cstdio>

#include <orvex/globals.h>

#include "regexp/regexp_exec.h"

namespace orvex::regexp {

namespace {

// Lists the tokens of one state from the compact table, whose rows hold nbstrings + 1 ints: the
// state type, then one entry per string. With 3 strings a row is 4 ints wide, so state 2 starts at
// int 8. The pointers stored in values are those of stringMap, not copies.
int listCompact(xmlRegExecCtxt *exec, int state, int *nbval, int *nbneg, xmlChar **values,
                int *terminal) {
    const xmlRegexp *comp = exec->comp;
    // On entry *nbval is the capacity of values; it must be read before the same variable becomes
    // the output count.
    int max = *nbval;
    *nbval = 0;
    *nbneg = 0;
    if (state < 0 || state >= comp->nbstates) return 0;
    size_t width = static_cast<size_t>(comp->nbstrings) + 1;
    const int *row = comp->compact + static_cast<size_t>(state) * width;
    if (terminal != nullptr) *terminal = row[0] == XML_REGEXP_STATE_FINAL;
    // Pass 0 takes the targets that are not sinks and pass 1 the sinks, so accepted tokens come
    // first, rejected ones follow directly, and a full array drops rejected ones first.
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < comp->nbstrings && *nbval + *nbneg < max; i++) {
            // Entries hold the target state plus one, so 0 means no transition and 5 leads to
            // state 4.
            int target = row[i + 1];
            if (target <= 0) continue;
            bool sink = comp->compact[static_cast<size_t>(target - 1) * width] ==
                        XML_REGEXP_STATE_SINK;
            if (sink != (pass == 1)) continue;
            values[*nbval + *nbneg] = comp->stringMap[i];
            (pass == 0 ? *nbval : *nbneg) += 1;
        }
    return 0;
}

// Does the work of listCompact for automata kept as state and transition objects. Only transitions
// leaving this state directly are looked at.
int listGeneral(xmlRegExecCtxt *exec, int state, const int *counts, int *nbval, int *nbneg,
                xmlChar **values, int *terminal) {
    const xmlRegexp *comp = exec->comp;
    int max = *nbval;
    *nbval = 0;
    *nbneg = 0;
    if (state < 0 || state >= comp->nbStates) return 0;
    const xmlAutomataState *st = comp->states[state];
    if (terminal != nullptr) *terminal = st->type == XML_REGEXP_STATE_FINAL;
    for (int i = 0; i < st->nbTrans && *nbval < max; i++) {
        const Trans &t = st->trans[i];
        if (t.to < 0) continue;
        if (t.atom == nullptr) {
            if (t.count == XML_REGEXP_ALL_COUNTER || t.count == XML_REGEXP_ALL_LAX_COUNTER)
                xmlGenericError(xmlGenericErrorContext, "Unimplemented block at %s:%d\n",
                                "regexp_values.cpp", __LINE__);
            continue;
        }
        if (t.atom->type != XML_REGEXP_STRING) continue;
        bool ok;
        // A counted transition is open while its counter is below the maximum: with a maximum of
        // 3, a count of 2 lists the token and 3 does not. Without counter values it is taken as
        // open.
        if (t.counter >= 0)
            ok = counts == nullptr || counts[t.counter] < comp->counters[t.counter].max;
        else
            ok = comp->states[t.to]->type != XML_REGEXP_STATE_SINK;
        if (!ok) continue;
        void *shown = t.atom->neg ? t.atom->valuep2 : t.atom->valuep;
        values[(*nbval)++] = static_cast<xmlChar *>(shown);
    }
    // The second loop appends the uncounted transitions into a sink, which the first one left out.
    // It must run second, because its slots start at the final *nbval.
    for (int i = 0; i < st->nbTrans && *nbval + *nbneg < max; i++) {
        const Trans &t = st->trans[i];
        if (t.to < 0 || t.atom == nullptr || t.atom->type != XML_REGEXP_STRING) continue;
        if (t.counter >= 0 || comp->states[t.to]->type != XML_REGEXP_STATE_SINK) continue;
        values[*nbval + (*nbneg)++] = static_cast<xmlChar *>(t.atom->valuep);
    }
    return 0;
}

int listValues(xmlRegExecCtxt *exec, bool fromError, int *nbval, int *nbneg, xmlChar **values,
               int *terminal) {
    if (exec == nullptr || nbval == nullptr || nbneg == nullptr || values == nullptr ||
        *nbval <= 0)
        return -1;
    const xmlRegexp *comp = exec->comp;
    if (comp == nullptr) return -1;
    // Cleared here because both listing functions return before setting it when the state number
    // is out of range.
    if (terminal != nullptr) *terminal = 0;
    // The compact form keeps its current state in index and its failed state in errStateNo; the
    // general form uses state and errState, each with its own counter array.
    if (comp->compact != nullptr)
        return listCompact(exec, fromError ? exec->errStateNo : exec->index, nbval, nbneg, values,
                           terminal);
    return listGeneral(exec, fromError ? exec->errState : exec->state,
                       fromError ? exec->errCounts : exec->counts, nbval, nbneg, values, terminal);
}

}  // namespace

}  // namespace orvex::regexp

using namespace orvex::regexp;

ORVEX_API int xmlRegExecNextValues(xmlRegExecCtxtPtr exec, int *nbval, int *nbneg,
                                   xmlChar **values, int *terminal) {
    return listValues(exec, false, nbval, nbneg, values, terminal);
}

ORVEX_API int xmlRegExecErrInfo(xmlRegExecCtxtPtr exec, const xmlChar **string, int *nbval,
                                int *nbneg, xmlChar **values, int *terminal) {
    if (exec == nullptr) return -1;
    // The string is set before the listing arguments are checked, so it is filled in even when the
    // call then returns -1.
    if (string != nullptr) *string = exec->status != 0 ? exec->errString : nullptr;
    return listValues(exec, true, nbval, nbneg, values, terminal);
}
