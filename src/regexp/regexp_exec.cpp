// Whole-string matching: a backtracking walk over the automaton that keeps
// its choice points on an explicit stack. Choice points are saved only for
// transitions marked non-deterministic (and for counter tests that compete
// with other counter tests), so deterministic expressions never go back;
// the others remember the configurations they reached, so that none is
// explored twice.
#include <cstdio>
#include <cstring>

#include "regexp/regexp_exec.h"

namespace orvex::regexp {

void execMemoryError(const char *what) {
    __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, XML_DOMAIN_REGEXP,
                    XML_ERR_NO_MEMORY, XML_LEVEL_FATAL, nullptr, 0, what, nullptr, nullptr, 0, 0,
                    "Memory allocation failed : %s\n", what);
}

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
        std::memcpy(exec->rollbackCounts + static_cast<size_t>(n) * nbCounters, exec->counts,
                    sizeof(int) * static_cast<size_t>(nbCounters));
    }
    exec->rollbacks[n] = Rollback{state, index, nexttrans, exec->epsilonRun};
    exec->nbRollbacks = n + 1;
    return true;
}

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

// Configurations (state, input index, counter values) already reached in
// one whole-string match. The future of a configuration depends on nothing
// else, so reaching one again finds nothing new: it was either explored
// without success or lies on the current path (a cycle of epsilon-like
// moves). Pruning these keeps the answer exact and the search polynomial
// for most expressions; past kMaxEntries the memo stops growing.
struct ConfigMemo {
    static constexpr size_t kMaxEntries = 1 << 20;
    int width = 0;                 // ints per configuration
    int *configs = nullptr;        // entries, `width` ints each
    size_t nbConfigs = 0, maxConfigs = 0;
    uint32_t *table = nullptr;     // entry index + 1; 0 empty
    size_t tableSize = 0;
    bool full = false;

    ~ConfigMemo() {
        xmlFree(configs);
        xmlFree(table);
    }

    uint64_t hash(const int *c) const {
        uint64_t h = 0xcbf29ce484222325ull;
        for (int i = 0; i < width; i++) h = (h ^ static_cast<uint32_t>(c[i])) * 0x100000001b3ull;
        return h ^ (h >> 29);
    }

    bool rehash(size_t size) {
        auto *t = static_cast<uint32_t *>(xmlMalloc(size * sizeof(uint32_t)));
        if (t == nullptr) return false;
        std::memset(t, 0, size * sizeof(uint32_t));
        for (size_t e = 0; e < nbConfigs; e++) {
            size_t j = hash(configs + e * width) & (size - 1);
            while (t[j] != 0) j = (j + 1) & (size - 1);
            t[j] = static_cast<uint32_t>(e + 1);
        }
        xmlFree(table);
        table = t;
        tableSize = size;
        return true;
    }

    // True when the configuration was seen before; otherwise records it.
    bool seen(const int *c) {
        if (tableSize > 0) {
            for (size_t j = hash(c) & (tableSize - 1); table[j] != 0; j = (j + 1) & (tableSize - 1))
                if (std::memcmp(configs + (table[j] - 1) * width, c, sizeof(int) * width) == 0)
                    return true;
        }
        if (full) return false;
        if (nbConfigs >= kMaxEntries) {
            full = true;
            return false;
        }
        if (nbConfigs == maxConfigs) {
            size_t cap = maxConfigs ? maxConfigs * 2 : 64;
            void *grown = xmlRealloc(configs, cap * width * sizeof(int));
            if (grown == nullptr) {
                full = true;
                return false;
            }
            configs = static_cast<int *>(grown);
            maxConfigs = cap;
        }
        if ((nbConfigs + 1) * 2 > tableSize && !rehash(tableSize ? tableSize * 2 : 128)) {
            full = true;
            return false;
        }
        std::memcpy(configs + nbConfigs * width, c, sizeof(int) * width);
        size_t j = hash(c) & (tableSize - 1);
        while (table[j] != 0) j = (j + 1) & (tableSize - 1);
        table[j] = static_cast<uint32_t>(++nbConfigs);
        return false;
    }
};

bool revisited(ConfigMemo &memo, const xmlRegExecCtxt *exec, int *scratch) {
    scratch[0] = exec->state;
    scratch[1] = exec->index;
    if (exec->comp->nbCounters > 0)
        std::memcpy(scratch + 2, exec->counts, sizeof(int) * exec->comp->nbCounters);
    return memo.seen(scratch);
}

int matchString(xmlRegexp *comp, const xmlChar *value) {
    xmlRegExecCtxt exec;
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
    ConfigMemo memo;
    memo.width = comp->nbCounters + 2;
    int *scratch = static_cast<int *>(xmlMalloc(sizeof(int) * static_cast<size_t>(memo.width)));
    if (scratch == nullptr) {
        execMemoryError("running regexp");
        xmlFree(exec.counts);
        return -1;
    }
    for (;;) {
        const xmlAutomataState *state = comp->states[exec.state];
        if (value[exec.index] == 0 && state->type == XML_REGEXP_STATE_FINAL) break;
        // Without choice points no configuration is met twice but through an
        // epsilon cycle, which the epsilon run bounds.
        bool check = comp->needsReplay && exec.transno == 0;
        if ((!check || !revisited(memo, &exec, scratch)) && stepString(&exec)) continue;
        if (exec.status != 0) break;
        if (!restoreChoice(&exec)) {
            exec.status = -1;
            break;
        }
    }
    xmlFree(scratch);
    xmlFree(exec.counts);
    xmlFree(exec.rollbacks);
    xmlFree(exec.rollbackCounts);
    if (exec.status == 0) return 1;
    if (exec.status == -1) return exec.limitHit ? -1 : 0;
    return exec.status;
}

}  // namespace

}  // namespace orvex::regexp

using namespace orvex::regexp;

ORVEX_API int xmlRegexpExec(xmlRegexpPtr comp, const xmlChar *value) {
    if (comp == nullptr || value == nullptr) return -1;
    if (comp->compact != nullptr || comp->nbStates == 0) return -1;  // an automaton over strings
    return matchString(comp, value);
}
