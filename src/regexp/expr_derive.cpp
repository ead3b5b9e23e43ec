/*
 * expr_derive.cpp: content expressions, checking side.
 *
 * Derivation by a token is Brzozowski's: D(e) accepts w exactly when e
 * accepts the token followed by w. Results are memoised per operation, so
 * shared sub-expressions are derived once. Derivation by an expression and
 * subsumption explore the pairs (D_u(sub), D_u(expr)) over words u of sub's
 * alphabet; the normalisation of the constructors keeps these pairs finite,
 * and kMaxPairs bounds their number (counted repetitions with large bounds
 * have as many derivatives as their bound).
 */
#include "regexp/expr_internal.h"

#include <orvex/xmlmemory.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace orvex::expr {

/* Pairs explored by one subsumption or expression derivation. */
constexpr size_t kMaxPairs = 50000;
/* Remainders tested pairwise for disjointness by an expression derivation. */
constexpr size_t kMaxDisjointChecks = 16;

/* ---- PairMap ------------------------------------------------------------ */

static size_t PairHash(const void *a, const void *b) {
    auto x = reinterpret_cast<uintptr_t>(a);
    auto y = reinterpret_cast<uintptr_t>(b);
    uint64_t h = (static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull) ^
                 (static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full);
    return static_cast<size_t>(h ^ (h >> 29));
}

PairMap::~PairMap() {
    for (size_t i = 0; i < cap_; i++)
        if (slots_[i].a != nullptr)
            Release(ctxt_, slots_[i].v);
    xmlFree(slots_);
}

xmlExpNode *PairMap::Find(const void *a, const void *b) const {
    if (cap_ == 0)
        return nullptr;
    for (size_t i = PairHash(a, b) & (cap_ - 1);; i = (i + 1) & (cap_ - 1)) {
        const Slot &s = slots_[i];
        if (s.a == nullptr)
            return nullptr;
        if (s.a == a && s.b == b)
            return s.v;
    }
}

bool PairMap::Grow() {
    size_t ncap = cap_ == 0 ? 64 : cap_ * 2;
    if (ncap > SIZE_MAX / sizeof(Slot)) {
        MemoryError("growing expression table");
        return false;
    }
    auto *slots = static_cast<Slot *>(xmlMalloc(ncap * sizeof(Slot)));
    if (slots == nullptr) {
        MemoryError("growing expression table");
        return false;
    }
    std::memset(slots, 0, ncap * sizeof(Slot));
    for (size_t i = 0; i < cap_; i++) {
        if (slots_[i].a == nullptr)
            continue;
        size_t j = PairHash(slots_[i].a, slots_[i].b) & (ncap - 1);
        while (slots[j].a != nullptr)
            j = (j + 1) & (ncap - 1);
        slots[j] = slots_[i];
    }
    xmlFree(slots_);
    slots_ = slots;
    cap_ = ncap;
    return true;
}

bool PairMap::Insert(const void *a, const void *b, xmlExpNode *v) {
    if ((count_ + 1) * 2 > cap_ && !Grow()) {
        Release(ctxt_, v);
        return false;
    }
    size_t i = PairHash(a, b) & (cap_ - 1);
    while (slots_[i].a != nullptr)
        i = (i + 1) & (cap_ - 1);
    slots_[i] = {a, b, v};
    count_++;
    return true;
}

/* ---- derivation by a token ----------------------------------------------- */

namespace {

class Deriver {
  public:
    explicit Deriver(xmlExpCtxt *ctxt)
        : ctxt_(ctxt), savedLimit_(ctxt->depthLimit), memo_(ctxt) {
        ctxt->depthLimit = kMaxDerivedDepth;
    }
    ~Deriver() { ctxt_->depthLimit = savedLimit_; }
    Deriver(const Deriver &) = delete;
    Deriver &operator=(const Deriver &) = delete;

    /* D_tok(e) as a new reference; tok is interned in the dictionary. */
    xmlExpNode *Derive(xmlExpNode *e, const xmlChar *tok) {
        switch (e->type) {
            case XML_EXP_EMPTY:
            case XML_EXP_FORBID: return forbiddenExp;
            case XML_EXP_ATOM: return e->name == tok ? emptyExp : forbiddenExp;
            default: break;
        }
        if (xmlExpNode *known = memo_.Find(e, tok))
            return Ref(known);
        xmlExpNode *d;
        if (e->type == XML_EXP_OR)
            d = DeriveOr(e, tok);
        else if (e->type == XML_EXP_SEQ)
            d = DeriveSeq(e, tok);
        else
            d = DeriveCount(e, tok);
        if (d == nullptr || !memo_.Insert(e, tok, Ref(d))) {
            Release(ctxt_, d);
            return nullptr;
        }
        return d;
    }

  private:
    xmlExpNode *DeriveOr(xmlExpNode *e, const xmlChar *tok) {
        NodeVec parts;
        xmlExpNode *cur = e;
        for (;;) {
            xmlExpNode *member = cur->type == XML_EXP_OR ? cur->left : cur;
            xmlExpNode *d = Derive(member, tok);
            if (d == nullptr || (d != forbiddenExp && !parts.Push(d))) {
                Release(ctxt_, d);
                for (size_t i = 0; i < parts.count; i++)
                    Release(ctxt_, parts.items[i]);
                return nullptr;
            }
            if (cur->type != XML_EXP_OR)
                break;
            cur = cur->right;
        }
        return MakeOrOf(ctxt_, parts.items, parts.count);
    }

    /* D(h, rest) = D(h), rest  |  D(rest) when h is nillable; walked along
     * the list so that only member nesting recurses. */
    xmlExpNode *DeriveSeq(xmlExpNode *e, const xmlChar *tok) {
        NodeVec parts;
        xmlExpNode *cur = e;
        for (;;) {
            xmlExpNode *head = cur->type == XML_EXP_SEQ ? cur->left : cur;
            xmlExpNode *d = Derive(head, tok);
            if (d != nullptr && cur->type == XML_EXP_SEQ)
                d = MakeSeq(ctxt_, d, Ref(cur->right));
            if (d == nullptr || (d != forbiddenExp && !parts.Push(d))) {
                Release(ctxt_, d);
                for (size_t i = 0; i < parts.count; i++)
                    Release(ctxt_, parts.items[i]);
                return nullptr;
            }
            if (cur->type != XML_EXP_SEQ || !head->nillable)
                break;
            cur = cur->right;
        }
        return MakeOrOf(ctxt_, parts.items, parts.count);
    }

    /* D(x{n,m}) = D(x), x{n-1,m-1} (bounds floored at 0; the empty copies
     * a nillable x may take are covered by the lower bound of 0). */
    xmlExpNode *DeriveCount(xmlExpNode *e, const xmlChar *tok) {
        xmlExpNode *d = Derive(e->left, tok);
        if (d == nullptr || d == forbiddenExp)
            return d;
        int min = e->min > 0 ? e->min - 1 : 0;
        int max = e->max < 0 ? -1 : e->max - 1;
        return MakeSeq(ctxt_, d, MakeCount(ctxt_, Ref(e->left), min, max));
    }

    xmlExpCtxt *ctxt_;
    int savedLimit_;
    PairMap memo_;
};

/* Marker stored in visited sets: a value that is never released. */
xmlExpNode *Seen() { return emptyExp; }

/* Collects distinct atom names, either all of them or those that can start
 * a match. */
class TokenCollector {
  public:
    TokenCollector(xmlExpCtxt *ctxt, const xmlChar **list, int len, bool startOnly)
        : seen_(ctxt), list_(list), len_(len), startOnly_(startOnly) {}

    /* false on allocation failure. */
    bool Visit(xmlExpNode *n) {
        while (count_ < len_) {
            switch (n->type) {
                case XML_EXP_EMPTY:
                case XML_EXP_FORBID: return true;
                case XML_EXP_ATOM: Add(n->name); return true;
                default: break;
            }
            if (seen_.Find(n, nullptr) != nullptr)
                return true;
            if (!seen_.Insert(n, nullptr, Seen()))
                return false;
            if (n->type == XML_EXP_COUNT) {
                n = n->left;
                continue;
            }
            if (!Visit(n->left))
                return false;
            if (startOnly_ && n->type == XML_EXP_SEQ && !n->left->nillable)
                return true;
            n = n->right;
        }
        return true;
    }
    int Count() const { return count_; }

  private:
    void Add(const xmlChar *name) {
        for (int i = 0; i < count_; i++)
            if (list_[i] == name)
                return;
        list_[count_++] = name;
    }
    PairMap seen_;
    const xmlChar **list_;
    int len_;
    bool startOnly_;
    int count_ = 0;
};

/* The distinct atom names of e, for exploring derivatives. */
bool Alphabet(xmlExpCtxt *ctxt, xmlExpNode *e, NodeVec *atoms) {
    PairMap seen(ctxt);
    NodeVec stack;
    if (!stack.Push(e))
        return false;
    while (stack.count > 0) {
        xmlExpNode *n = stack.items[--stack.count];
        if (IsShared(n) || seen.Find(n, nullptr) != nullptr)
            continue;
        if (!seen.Insert(n, nullptr, Seen()))
            return false;
        if (n->type == XML_EXP_ATOM) {
            if (!atoms->Push(n))
                return false;
            continue;
        }
        if ((n->left != nullptr && !stack.Push(n->left)) ||
            (n->right != nullptr && !stack.Push(n->right)))
            return false;
    }
    return true;
}

/* Walks the pairs (D_u(sub), D_u(expr)) for the words u of sub's alphabet
 * along which sub does not become the empty language. */
class PairWalk {
  public:
    explicit PairWalk(xmlExpCtxt *ctxt) : ctxt_(ctxt), deriver_(ctxt), seen_(ctxt) {}
    ~PairWalk() {
        for (size_t i = 0; i < held_.count; i++)
            Release(ctxt_, held_.items[i]);
    }
    PairWalk(const PairWalk &) = delete;
    PairWalk &operator=(const PairWalk &) = delete;

    /* What a visit asks for: derive further from the pair, not from this
     * pair, end the walk, or fail. */
    enum Verdict { kContinue, kPrune, kStop, kError };

    /* Calls visit(s, e) once per pair. Returns kStop when a visit stopped,
     * kContinue when every pair was seen, kError on failure or when more
     * than kMaxPairs pairs come up. */
    template <class Visit>
    Verdict Run(xmlExpNode *expr, xmlExpNode *sub, Visit visit) {
        NodeVec atoms;
        if (!Alphabet(ctxt_, sub, &atoms))
            return kError;
        NodeVec work; /* pairs: sub part, expr part; references in held_ */
        if (!Enqueue(&work, Ref(sub), Ref(expr)))
            return kError;
        while (work.count > 0) {
            xmlExpNode *e = work.items[--work.count];
            xmlExpNode *s = work.items[--work.count];
            Verdict v = visit(s, e);
            if (v == kStop || v == kError)
                return v;
            if (v == kPrune)
                continue;
            for (size_t i = 0; i < atoms.count; i++) {
                const xmlChar *tok = atoms.items[i]->name;
                xmlExpNode *ds = deriver_.Derive(s, tok);
                if (ds == nullptr)
                    return kError;
                if (ds == forbiddenExp)
                    continue;
                xmlExpNode *de = deriver_.Derive(e, tok);
                if (de == nullptr) {
                    Release(ctxt_, ds);
                    return kError;
                }
                if (!Enqueue(&work, ds, de))
                    return kError;
            }
        }
        return kContinue;
    }

  private:
    /* Consumes the references on s and e. */
    bool Enqueue(NodeVec *work, xmlExpNode *s, xmlExpNode *e) {
        bool known = seen_.Find(s, e) != nullptr;
        if (known || seen_.Count() >= kMaxPairs || !held_.Push(s)) {
            Release(ctxt_, s);
            Release(ctxt_, e);
            return known;
        }
        if (!held_.Push(e)) {
            Release(ctxt_, e);
            return false;
        }
        return seen_.Insert(s, e, Seen()) && work->Push(s) && work->Push(e);
    }

    xmlExpCtxt *ctxt_;
    NodeVec held_; /* every node of a pair, one reference each */
    Deriver deriver_;
    PairMap seen_;
};

/* Cheap sufficient conditions for L(sub) within L(expr). */
bool TriviallyIncluded(const xmlExpNode *expr, const xmlExpNode *sub) {
    if (expr == sub || sub == forbiddenExp)
        return true;
    if (sub == emptyExp)
        return expr->nillable != 0;
    if (expr->type == XML_EXP_OR) {
        for (const xmlExpNode *cur = expr;; cur = cur->right) {
            const xmlExpNode *m = cur->type == XML_EXP_OR ? cur->left : cur;
            if (m == sub)
                return true;
            if (cur->type != XML_EXP_OR)
                break;
        }
    }
    /* x{n2,m2} within x{n1,m1} when [n2,m2] lies in [n1,m1]. */
    const xmlExpNode *xe = expr->type == XML_EXP_COUNT ? expr->left : expr;
    const xmlExpNode *xs = sub->type == XML_EXP_COUNT ? sub->left : sub;
    if (xe != xs)
        return false;
    int n1 = expr->type == XML_EXP_COUNT ? expr->min : 1;
    int m1 = expr->type == XML_EXP_COUNT ? expr->max : 1;
    int n2 = sub->type == XML_EXP_COUNT ? sub->min : 1;
    int m2 = sub->type == XML_EXP_COUNT ? sub->max : 1;
    return n1 <= n2 && (m1 < 0 || (m2 >= 0 && m2 <= m1));
}

/* 1 when L(sub) lies within L(expr), 0 when not, -1 on failure. */
int Subsumes(xmlExpCtxt *ctxt, xmlExpNode *expr, xmlExpNode *sub) {
    if (TriviallyIncluded(expr, sub))
        return 1;
    if (expr == forbiddenExp)
        return 0;
    /* Every node other than the two shared ones has words of its exact
     * maximal length, so a longer sub cannot fit. */
    if (expr->maxTokens >= 0 && (sub->maxTokens < 0 || sub->maxTokens > expr->maxTokens))
        return 0;
    bool included = true;
    PairWalk walk(ctxt);
    auto verdict = walk.Run(expr, sub, [&](xmlExpNode *s, xmlExpNode *e) {
        if ((s->nillable && !e->nillable) || e == forbiddenExp) {
            included = false;
            return PairWalk::kStop;
        }
        return TriviallyIncluded(e, s) ? PairWalk::kPrune : PairWalk::kContinue;
    });
    if (verdict == PairWalk::kError)
        return -1;
    return included ? 1 : 0;
}

/* 1 when L(a) and L(b) share a word, 0 when not, -1 on failure. */
int Intersects(xmlExpCtxt *ctxt, xmlExpNode *a, xmlExpNode *b) {
    bool meet = false;
    PairWalk walk(ctxt);
    auto verdict = walk.Run(a, b, [&](xmlExpNode *s, xmlExpNode *e) {
        if (e == forbiddenExp)
            return PairWalk::kPrune; /* nothing of a continues here */
        if ((s->nillable && e->nillable) || s == e) {
            meet = true;
            return PairWalk::kStop;
        }
        return PairWalk::kContinue;
    });
    if (verdict == PairWalk::kError)
        return -1;
    return meet ? 1 : 0;
}

/* Repetitions of one atom have words of distinct lengths for distinct
 * counts, so x{n1,m1} and x{n2,m2} meet in x{max n, min m}. Folds the
 * remainders that way when they are all counts of the same atom (the empty
 * sequence being x{0,0}); nullptr when they are not. */
xmlExpNode *IntersectAtomCounts(xmlExpCtxt *ctxt, xmlExpNode **r, size_t n, bool *failed) {
    xmlExpNode *atom = nullptr;
    int lo = 0;
    int hi = -1; /* unbounded */
    for (size_t i = 0; i < n; i++) {
        xmlExpNode *x = r[i];
        int min = 0, max = 0;
        if (x->type == XML_EXP_ATOM) {
            min = max = 1;
        } else if (x->type == XML_EXP_COUNT && x->left->type == XML_EXP_ATOM) {
            min = x->min;
            max = x->max;
            x = x->left;
        } else if (x != emptyExp) {
            return nullptr;
        }
        if (x != emptyExp) {
            if (atom != nullptr && atom != x)
                return nullptr;
            atom = x;
        }
        lo = min > lo ? min : lo;
        if (max >= 0 && (hi < 0 || max < hi))
            hi = max;
    }
    if (atom == nullptr)
        return emptyExp;
    if (hi >= 0 && hi < lo)
        return forbiddenExp;
    xmlExpNode *result = MakeCount(ctxt, Ref(atom), lo, hi);
    if (result == nullptr)
        *failed = true;
    return result;
}

/* The words w such that every u of sub gives u w in expr: the intersection
 * of D_u(expr) over u in sub. Returned when it is forbidden or one of the
 * derivatives; nullptr when it is neither (or on failure). */
xmlExpNode *ExpDerive(xmlExpCtxt *ctxt, xmlExpNode *expr, xmlExpNode *sub) {
    NodeVec remainders; /* distinct D_u(expr) for u in sub, referenced */
    bool forbidden = false;
    bool failed = false;
    {
        PairWalk walk(ctxt);
        auto verdict = walk.Run(expr, sub, [&](xmlExpNode *s, xmlExpNode *e) {
            if (e == forbiddenExp) {
                forbidden = true; /* s continues to words expr refuses */
                return PairWalk::kStop;
            }
            if (!s->nillable)
                return PairWalk::kContinue;
            for (size_t i = 0; i < remainders.count; i++)
                if (remainders.items[i] == e)
                    return PairWalk::kContinue;
            if (!remainders.Push(Ref(e))) {
                Release(ctxt, e);
                failed = true;
                return PairWalk::kError;
            }
            return PairWalk::kContinue;
        });
        if (verdict == PairWalk::kError)
            failed = true;
    }
    xmlExpNode *result = nullptr;
    if (failed) {
        result = nullptr;
    } else if (forbidden || remainders.count == 0) {
        result = forbiddenExp;
    } else {
        /* The intersection is a remainder contained in all others, or
         * empty when two remainders are disjoint. */
        xmlExpNode **r = remainders.items;
        size_t n = remainders.count;
        result = IntersectAtomCounts(ctxt, r, n, &failed);
        size_t best = 0;
        for (size_t i = 1; i < n && !failed && result == nullptr; i++) {
            int in = Subsumes(ctxt, r[best], r[i]);
            failed = in < 0;
            if (in == 1)
                best = i;
        }
        bool smallest = !failed && result == nullptr;
        for (size_t i = 0; i < n && smallest; i++) {
            if (i == best)
                continue;
            int in = Subsumes(ctxt, r[i], r[best]);
            failed = in < 0;
            smallest = in == 1;
        }
        if (smallest)
            result = Ref(r[best]);
        for (size_t i = 0; i < n && i < kMaxDisjointChecks && result == nullptr && !failed; i++) {
            for (size_t j = i + 1; j < n && j < kMaxDisjointChecks && result == nullptr; j++) {
                int meet = Intersects(ctxt, r[i], r[j]);
                if (meet < 0) {
                    failed = true;
                    break;
                }
                if (meet == 0)
                    result = forbiddenExp;
            }
        }
    }
    for (size_t i = 0; i < remainders.count; i++)
        Release(ctxt, remainders.items[i]);
    return failed ? nullptr : result;
}

}  // namespace

}  // namespace orvex::expr

using namespace orvex::expr;

int xmlExpGetLanguage(xmlExpCtxtPtr ctxt, xmlExpNodePtr expr, const xmlChar **langList, int len) {
    if (ctxt == nullptr || expr == nullptr || langList == nullptr || len <= 0)
        return -1;
    TokenCollector collector(ctxt, langList, len, false);
    if (!collector.Visit(expr))
        return -1;
    return collector.Count();
}

int xmlExpGetStart(xmlExpCtxtPtr ctxt, xmlExpNodePtr expr, const xmlChar **tokList, int len) {
    if (ctxt == nullptr || expr == nullptr || tokList == nullptr || len <= 0)
        return -1;
    TokenCollector collector(ctxt, tokList, len, true);
    if (!collector.Visit(expr))
        return -1;
    return collector.Count();
}

xmlExpNodePtr xmlExpStringDerive(xmlExpCtxtPtr ctxt, xmlExpNodePtr expr, const xmlChar *str,
                                 int len) {
    if (ctxt == nullptr || expr == nullptr || str == nullptr)
        return nullptr;
    /* A name the dictionary has never seen is no atom of this context. */
    const xmlChar *tok = xmlDictExists(ctxt->dict, str, len);
    if (tok == nullptr)
        return forbiddenExp;
    Deriver deriver(ctxt);
    return deriver.Derive(expr, tok);
}

xmlExpNodePtr xmlExpExpDerive(xmlExpCtxtPtr ctxt, xmlExpNodePtr expr, xmlExpNodePtr sub) {
    if (ctxt == nullptr || expr == nullptr || sub == nullptr)
        return nullptr;
    if (sub == forbiddenExp)
        return forbiddenExp;
    if (sub == emptyExp)
        return Ref(expr);
    return ExpDerive(ctxt, expr, sub);
}

int xmlExpSubsume(xmlExpCtxtPtr ctxt, xmlExpNodePtr expr, xmlExpNodePtr sub) {
    if (ctxt == nullptr || expr == nullptr || sub == nullptr)
        return -1;
    return Subsumes(ctxt, expr, sub);
}
