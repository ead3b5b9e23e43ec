// Private interface of the regular-expression engine: the automaton records
// shared by the expression parser, the automaton builder, the compiler
// (epsilon elimination, determinism, compact table) and the two executors.
//
// An automaton is an array of states, each with an array of transitions
// that name their target by index. Atoms (what a transition matches) live in
// one array owned by the automaton; transitions point at them. Counters are
// plain (min, max) pairs; a transition may increment one counter and/or test
// one.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include <orvex/xmlautomata.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>
#include <orvex/xmlregexp.h>

namespace orvex::regexp {

enum AtomType {
    XML_REGEXP_EPSILON = 1,
    XML_REGEXP_CHARVAL,
    XML_REGEXP_RANGES,
    XML_REGEXP_SUBEXPR,
    XML_REGEXP_STRING,
    XML_REGEXP_ANYCHAR,
    XML_REGEXP_ANYSPACE,
    XML_REGEXP_NOTSPACE,
    XML_REGEXP_INITNAME,
    XML_REGEXP_NOTINITNAME,
    XML_REGEXP_NAMECHAR,
    XML_REGEXP_NOTNAMECHAR,
    XML_REGEXP_DECIMAL,
    XML_REGEXP_NOTDECIMAL,
    XML_REGEXP_REALCHAR,
    XML_REGEXP_NOTREALCHAR,
    XML_REGEXP_LETTER = 100,
    XML_REGEXP_LETTER_UPPERCASE,
    XML_REGEXP_LETTER_LOWERCASE,
    XML_REGEXP_LETTER_TITLECASE,
    XML_REGEXP_LETTER_MODIFIER,
    XML_REGEXP_LETTER_OTHERS,
    XML_REGEXP_MARK,
    XML_REGEXP_MARK_NONSPACING,
    XML_REGEXP_MARK_SPACECOMBINING,
    XML_REGEXP_MARK_ENCLOSING,
    XML_REGEXP_NUMBER,
    XML_REGEXP_NUMBER_DECIMAL,
    XML_REGEXP_NUMBER_LETTER,
    XML_REGEXP_NUMBER_OTHERS,
    XML_REGEXP_PUNCT,
    XML_REGEXP_PUNCT_CONNECTOR,
    XML_REGEXP_PUNCT_DASH,
    XML_REGEXP_PUNCT_OPEN,
    XML_REGEXP_PUNCT_CLOSE,
    XML_REGEXP_PUNCT_INITQUOTE,
    XML_REGEXP_PUNCT_FINQUOTE,
    XML_REGEXP_PUNCT_OTHERS,
    XML_REGEXP_SEPAR,
    XML_REGEXP_SEPAR_SPACE,
    XML_REGEXP_SEPAR_LINE,
    XML_REGEXP_SEPAR_PARA,
    XML_REGEXP_SYMBOL,
    XML_REGEXP_SYMBOL_MATH,
    XML_REGEXP_SYMBOL_CURRENCY,
    XML_REGEXP_SYMBOL_MODIFIER,
    XML_REGEXP_SYMBOL_OTHERS,
    XML_REGEXP_OTHER,
    XML_REGEXP_OTHER_CONTROL,
    XML_REGEXP_OTHER_FORMAT,
    XML_REGEXP_OTHER_PRIVATE,
    XML_REGEXP_OTHER_NA,
    XML_REGEXP_BLOCK
};

enum QuantType {
    XML_REGEXP_QUANT_EPSILON = 1,
    XML_REGEXP_QUANT_ONCE,
    XML_REGEXP_QUANT_OPT,
    XML_REGEXP_QUANT_MULT,
    XML_REGEXP_QUANT_PLUS,
    XML_REGEXP_QUANT_ONCEONLY,
    XML_REGEXP_QUANT_ALL,
    XML_REGEXP_QUANT_RANGE
};

enum StateType {
    XML_REGEXP_STATE_START = 1,
    XML_REGEXP_STATE_FINAL,
    XML_REGEXP_STATE_TRANS,
    XML_REGEXP_STATE_SINK,
    XML_REGEXP_STATE_REMOVED
};

// `count` values marking the leaving transition of an all-group.
constexpr int XML_REGEXP_ALL_COUNTER = 0x123456;
constexpr int XML_REGEXP_ALL_LAX_COUNTER = 0x123457;

// Compile errors carry this code in the regexp domain.
constexpr int XML_REGEXP_COMPILE_ERROR = 1450;

// Transition targets: removed, and being processed by epsilon elimination.
constexpr int kRemoved = -1;
constexpr int kProcessing = -2;

// Deepest nesting of groups and subtracted classes the parser accepts; the
// parser recurses once per level.
constexpr int kMaxNesting = 256;
// Deepest subtraction inside a character class (one bit per level).
constexpr int kMaxClassLevels = 63;

// Transitions one automaton may hold: epsilon elimination can square the
// count (n optional atoms in a row), so hostile expressions stop here.
constexpr long kMaxTransitions = 4000000;

// Separator between a local name and its namespace in two-part tokens.
constexpr xmlChar kTokenSeparator = '|';

// Choice points saved in one run before saving stops.
constexpr long kMaxSaves = 10000000;

struct Range {
    int neg;            // 0 included, 1 negated class, 2 subtracted class
    int type;           // XML_REGEXP_CHARVAL for an interval, else a class type
    int start, end;     // interval bounds
    xmlChar *blockName; // block of an XML_REGEXP_BLOCK range
    int level;          // nesting of subtraction: 0 the class itself
    int invert;         // 1 for \P{..}: the category test is inverted
};

struct Atom {
    int no;
    int type;
    int quant;
    int min, max;
    void *valuep;       // string token or block name
    void *valuep2;      // "not %s" display form of a negated string atom
    int neg;
    int codepoint;
    xmlAutomataState *start, *start0, *stop;
    int maxRanges, nbRanges;
    Range **ranges;
    void *data;
    uint64_t levelNeg;  // bit L set: the class at subtraction level L is negated
};

struct Counter {
    int min, max;
    // 1 when an epsilon-like transition increments the counter, which may
    // then grow without consuming input (set when the regexp is built).
    int epsilonSteps;
};

struct Trans {
    Atom *atom;         // nullptr for an epsilon transition
    int to;             // target state, or kRemoved / kProcessing
    int counter;        // counter incremented, or -1
    int count;          // counter tested, -1, or an all-group marker
    int nd;             // 1 non-deterministic, 2 the last such in its state
};

}  // namespace orvex::regexp

struct _xmlAutomataState {
    int type;
    int mark;
    int reached;
    int no;
    int maxTrans, nbTrans;
    orvex::regexp::Trans *trans;
    int maxTransTo, nbTransTo;
    int *transTo;
};

struct _xmlAutomata {
    xmlChar *string;
    const xmlChar *cur;
    int error;
    int neg;
    xmlAutomataState *start;
    xmlAutomataState *end;
    xmlAutomataState *state;
    orvex::regexp::Atom *atom;
    int maxAtoms, nbAtoms;
    orvex::regexp::Atom **atoms;
    int maxStates, nbStates;
    xmlAutomataState **states;
    int maxCounters, nbCounters;
    orvex::regexp::Counter *counters;
    int determinist;
    int negs;
    int depth;          // current nesting while parsing
    long nbTransTotal;  // transitions made, bounded by kMaxTransitions
};

struct _xmlRegexp {
    xmlChar *string;
    int nbStates;
    xmlAutomataState **states;
    int nbAtoms;
    orvex::regexp::Atom **atoms;
    int nbCounters;
    orvex::regexp::Counter *counters;
    int determinist;
    int nbstates;
    int nbstrings;
    xmlChar **stringMap;
    int *compact;
    void **transdata;
    int needsReplay;    // choice points can arise: push mode keeps its tokens
    // Compact form: the columns of strings without '*' by hash (column + 1
    // per slot, exactSize slots), and the columns with '*' in order.
    int *exactTable;
    size_t exactSize;
    int *wildColumns;
    int nbWild;
};

namespace orvex::regexp {

// ---- errors (regexp_core.cpp) ----
void compileError(xmlAutomata *ctxt, const char *what);
void memoryError(xmlAutomata *ctxt, const char *what);
void internalError(xmlAutomata *ctxt, const char *what);

// ---- records (regexp_core.cpp) ----
// Grows *array (of elemSize bytes per slot) so that it holds at least need
// slots, starting at `initial` and doubling. Returns false on overflow or
// allocation failure, leaving the array as it was.
bool growArray(void **array, int *max, int need, size_t elemSize, int initial);

xmlAutomata *newContext(const xmlChar *string);
void freeContext(xmlAutomata *ctxt);
xmlAutomataState *newState(xmlAutomata *ctxt);        // created and pushed
Atom *newAtom(xmlAutomata *ctxt, int type);            // not yet pushed
void freeAtom(Atom *atom);
bool pushAtom(xmlAutomata *ctxt, Atom *atom);          // on failure the atom is freed
Range *addRange(xmlAutomata *ctxt, Atom *atom, int neg, int type, int start, int end,
                const xmlChar *blockName);
int newCounter(xmlAutomata *ctxt);
// Adds from -> to unless the same transition is there already (the check is
// left out when the caller has made it).
bool addTrans(xmlAutomata *ctxt, xmlAutomataState *from, Atom *atom, xmlAutomataState *to,
              int counter, int count, bool checkDuplicate = true);
bool addEpsilon(xmlAutomata *ctxt, xmlAutomataState *from, xmlAutomataState *to);
void freeState(xmlAutomataState *state);

// Turns a parsed atom with its quantifier into transitions from `from`; the
// target is `to` or a new state. ctxt->state becomes the state reached.
// The atom is owned by the automaton afterwards, or freed on failure.
bool generateTransitions(xmlAutomata *ctxt, xmlAutomataState *from, xmlAutomataState *to,
                         Atom *atom);

// ---- compilation (regexp_compile.cpp) ----
bool eliminateEpsilons(xmlAutomata *ctxt);
int computeDeterminism(xmlAutomata *ctxt);
xmlRegexp *buildRegexp(xmlAutomata *ctxt);

// ---- character classes and overlap (regexp_classes.cpp) ----
// 1 match, 0 no match, negative on error (an unknown block).
int checkCharacter(const Atom *atom, int codepoint);
bool atomsEqual(const Atom *a, const Atom *b);
bool atomsOverlap(const Atom *a, const Atom *b);
// The wildcard comparison: `*` in either string matches a run of characters
// up to the next separator.
bool wildcardEqual(const xmlChar *a, const xmlChar *b);
// The same where only the pattern's `*` is a wildcard.
bool wildcardMatch(const xmlChar *pattern, const xmlChar *value);
const char *atomTypeWord(int type);

// Hash of a string for the compact form's index.
size_t hashString(const xmlChar *p);

// ---- UTF-8 ----
// Decodes one code point; returns its length, or 0 for an invalid sequence.
int decodeUtf8(const xmlChar *p, int *codepoint);

}  // namespace orvex::regexp
