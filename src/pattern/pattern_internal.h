// Private interface of the pattern module: the compiled records shared by
// the compiler (pattern_compile.cpp), the tree matcher (pattern_match.cpp)
// and the stream matcher (pattern_stream.cpp).
#pragma once

#include <orvex/pattern.h>

namespace orvex::pattern {

// Operations of a compiled step; tree matching runs them in reverse order.
enum Op : int {
    kEnd = 0,       // end of steps
    kRoot = 1,      // the path starts at the document
    kElem = 2,      // element with a name; no name and no namespace: '.'
    kChild = 3,     // child:: element
    kAttr = 4,      // attribute; no name for '*'
    kParent = 5,    // '/'
    kAncestor = 6,  // '//'
    kNs = 7,        // prefix:* (value holds the namespace name)
    kAll = 8,       // '*'
};

struct Step {
    int op;
    const xmlChar *value;   // local name, or the namespace name for kNs
    const xmlChar *value2;  // namespace name
};

// Flags of an alternative beyond the compile flags.
constexpr int kFromRoot = 0x100;
constexpr int kFromCur = 0x200;
constexpr int kAbsolute = 0x400;  // starts with '/' or '//'
constexpr int kCompileFlagMask = 0xFF;

// Stream steps and programs.
constexpr int kStreamDesc = 1;      // may match at any depth below the previous step
constexpr int kStreamFinal = 2;
constexpr int kStreamRoot = 4;      // must match the root element
constexpr int kStreamAttr = 8;
constexpr int kStreamAnyNode = 0x10;
constexpr int kStreamInSet = 0x20;  // the step before a final any-node step

constexpr int kProgFinalIsNode = 0x4000;
constexpr int kProgFromRoot = 0x8000;
constexpr int kProgDesc = 0x10000;

constexpr int kTypeElement = 1;
constexpr int kTypeAttribute = 2;
constexpr int kTypeAnyNode = 100;

struct StreamStep {
    int flags;
    const xmlChar *name;
    const xmlChar *ns;
    int nodeType;
};

struct StreamComp {
    xmlDict *dict;
    int nbStep;
    int maxStep;
    StreamStep *steps;
    int flags;
};

}  // namespace orvex::pattern

struct _xmlPattern {
    void *data;                  // for the caller: links lists of patterns
    xmlDict *dict;               // referenced, or NULL (names then owned)
    struct _xmlPattern *next;    // next alternative
    const xmlChar *pattern;      // source text of this alternative
    int flags;                   // compile flags, kFromRoot, kFromCur
    int nbStep;
    int maxStep;
    orvex::pattern::Step *steps;
    orvex::pattern::StreamComp *stream;  // NULL when not streamable
};

struct _xmlStreamCtxt {
    struct _xmlStreamCtxt *next;
    orvex::pattern::StreamComp *comp;
    int nbState;
    int maxState;
    int *states;     // pairs (step index, level); a negative index marks a free slot
    int level;
    int flags;       // compile flags of the pattern
    int blockLevel;  // -1, or the level from which no state can progress
};
