/*
 * expr_internal.h: the node and context records of content expressions and
 * the helpers shared by expr.cpp (construction, parsing, dumping) and
 * expr_derive.cpp (derivation, subsumption, token lists).
 *
 * Invariants kept by the constructors, on which the algorithms rely:
 * - every node is interned: two structurally equal nodes of one context are
 *   the same pointer, so pointer equality is language equality of the
 *   normalised forms;
 * - sequences and choices are right-nested lists whose left members are
 *   never of the list's own kind; choice members are sorted and unique;
 * - the empty sequence and the empty language never occur inside another
 *   node (they are absorbed or factored out), so every node other than
 *   those two accepts at least one non-empty sequence;
 * - `depth` is bounded by kMaxDerivedDepth, which bounds every recursion.
 */
#ifndef ORVEX_REGEXP_EXPR_INTERNAL_H
#define ORVEX_REGEXP_EXPR_INTERNAL_H

#include <orvex/dict.h>
#include <orvex/xmlregexp.h>

#include <cstddef>

struct _xmlExpNode {
    int type;               /* xmlExpNodeType */
    int ref;                /* references; unused on the two shared nodes */
    int nillable;           /* 1 when the empty sequence is accepted */
    int maxTokens;          /* longest match, -1 when unbounded */
    int depth;              /* nesting, lists counted once */
    unsigned int hash;      /* structural: independent of addresses */
    unsigned long serial;   /* creation order, to break hash ties */
    xmlExpNode *next;       /* bucket chain, then free list */
    const xmlChar *name;    /* ATOM: interned in the context's dictionary */
    xmlExpNode *left;       /* SEQ, OR: first member; COUNT: repeated node */
    xmlExpNode *right;      /* SEQ, OR: the rest of the list */
    int min;                /* COUNT */
    int max;                /* COUNT, -1 when unbounded */
};

struct _xmlExpCtxt {
    xmlDictPtr dict;
    xmlExpNode **table;
    size_t tableSize;       /* a power of two */
    int nbNodes;            /* live interned nodes */
    int nbCons;             /* nodes ever made */
    unsigned long serial;
    int depthLimit;         /* kMaxDepth, or kMaxDerivedDepth while deriving */
};

namespace orvex::expr {

/* Nesting bound for nodes made by the parser and the constructors; deeper
 * constructions fail. */
constexpr int kMaxDepth = 500;
/* Derivatives nest somewhat deeper than what they derive (a repetition
 * becomes the derivative of its body followed by the repetition); they get
 * this bound, which still keeps every recursion small. */
constexpr int kMaxDerivedDepth = 2 * kMaxDepth + 100;
/* Parenthesis nesting accepted by the parser. */
constexpr int kMaxParseDepth = 200;

inline bool IsShared(const xmlExpNode *n) { return n == emptyExp || n == forbiddenExp; }

void MemoryError(const char *what);

/* Releases one reference; frees iteratively what drops to zero. */
void Release(xmlExpCtxt *ctxt, xmlExpNode *n);
inline xmlExpNode *Ref(xmlExpNode *n) {
    if (n != nullptr && !IsShared(n))
        n->ref++;
    return n;
}

/* Normalising constructors: consume their arguments' references (also on
 * failure), return a new reference or nullptr. */
xmlExpNode *MakeAtom(xmlExpCtxt *ctxt, const xmlChar *name, int len);
xmlExpNode *MakeOr(xmlExpCtxt *ctxt, xmlExpNode *l, xmlExpNode *r);
xmlExpNode *MakeSeq(xmlExpCtxt *ctxt, xmlExpNode *l, xmlExpNode *r);
xmlExpNode *MakeCount(xmlExpCtxt *ctxt, xmlExpNode *x, int min, int max);

/* A growable array of nodes over the allocator hooks; it holds no
 * references itself, callers decide what the entries own. */
struct NodeVec {
    xmlExpNode **items = nullptr;
    size_t count = 0;
    size_t cap = 0;
    NodeVec() = default;
    NodeVec(const NodeVec &) = delete;
    NodeVec &operator=(const NodeVec &) = delete;
    ~NodeVec();
    bool Push(xmlExpNode *n); /* false (with a message) on failure */
};

/* The choice of count nodes (references consumed, also on failure). */
xmlExpNode *MakeOrOf(xmlExpCtxt *ctxt, xmlExpNode **nodes, size_t count);
/* The sequence of count nodes in order (references consumed). */
xmlExpNode *MakeSeqOf(xmlExpCtxt *ctxt, xmlExpNode **nodes, size_t count);

/* Open-addressing map from a pair of pointers to a node holding one
 * reference, or to a marker. Memory from the allocator hooks. */
class PairMap {
  public:
    explicit PairMap(xmlExpCtxt *ctxt) : ctxt_(ctxt) {}
    ~PairMap();
    PairMap(const PairMap &) = delete;
    PairMap &operator=(const PairMap &) = delete;

    /* The slot's value, or nullptr when the pair is absent. */
    xmlExpNode *Find(const void *a, const void *b) const;
    /* Stores a pair (absent before) with value v, taking over its
     * reference; on failure v is released and false is returned. */
    bool Insert(const void *a, const void *b, xmlExpNode *v);
    size_t Count() const { return count_; }

  private:
    struct Slot {
        const void *a;
        const void *b;
        xmlExpNode *v;
    };
    bool Grow();
    xmlExpCtxt *ctxt_;
    Slot *slots_ = nullptr;
    size_t cap_ = 0;
    size_t count_ = 0;
};

}  // namespace orvex::expr

#endif
