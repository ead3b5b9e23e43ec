/*
 * expr.cpp: content expressions, construction side.
 *
 * A context owns a hash table of interned nodes (256 buckets to start,
 * doubled as it fills) and a dictionary for atom names. Constructors
 * normalise before interning (see expr_internal.h for the invariants), so
 * equal expressions share one node and derivatives of an expression stay
 * finitely many. This file also holds the parser and the dump.
 */
#include "regexp/expr_internal.h"

#include <orvex/buffer.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

using orvex::expr::IsShared;
using orvex::expr::kMaxDepth;

// The two shared nodes sit outside the hash tables and are told apart by address. Release skips
// them, so their counts are not kept up and a constructor can return one without taking a
// reference.
static xmlExpNode sharedEmpty = {XML_EXP_EMPTY, 1, 1, 0, 0, 0x1u, 0, nullptr, nullptr,
                                 nullptr, nullptr, 0, 0};
static xmlExpNode sharedForbidden = {XML_EXP_FORBID, 1, 0, 0, 0, 0x2u, 0, nullptr, nullptr,
                                     nullptr, nullptr, 0, 0};

xmlExpNodePtr emptyExp = &sharedEmpty;
xmlExpNodePtr forbiddenExp = &sharedForbidden;

namespace orvex::expr {

constexpr size_t kInitialBuckets = 256;

void MemoryError(const char *what) {
    __xmlSimpleError(XML_DOMAIN_REGEXP, XML_ERR_NO_MEMORY, nullptr, nullptr, what);
}

// The result depends on the order of the values mixed in, so a node over l and r will normally
// hash differently from one over r and l.
static unsigned int Mix(unsigned int h, unsigned int v) {
    h ^= v + 0x9e3779b9u + (h << 6) + (h >> 2);
    return h;
}

static unsigned int NameHash(const xmlChar *name) {
    unsigned int h = 2166136261u;
    for (; *name != 0; name++)
        h = (h ^ *name) * 16777619u;
    return h;
}

// Built from the name's text and the children's stored hashes, not from addresses, so it costs no
// walk of the subtree and does not vary with where nodes were allocated. Different nodes may still
// collide, which is why Intern compares the fields as well.
static unsigned int NodeHash(int type, const xmlChar *name, const xmlExpNode *l,
                             const xmlExpNode *r, int min, int max) {
    unsigned int h = Mix(0x51ed27u, static_cast<unsigned int>(type));
    if (name != nullptr)
        h = Mix(h, NameHash(name));
    if (l != nullptr)
        h = Mix(h, l->hash);
    if (r != nullptr)
        h = Mix(h, r->hash);
    h = Mix(h, static_cast<unsigned int>(min));
    h = Mix(h, static_cast<unsigned int>(max));
    return h;
}

// Token counts use -1 for unbounded, which absorbs whatever is added to it. Finite sums stop at
// INT_MAX instead of wrapping into negative values, which would read as unbounded.
static int SatAdd(int a, int b) {
    if (a < 0 || b < 0)
        return -1;
    return a > INT_MAX - b ? INT_MAX : a + b;
}

static int SatMul(int a, int b) {
    // Zero is tested before unbounded, so zero tokens repeated without limit still give 0 rather
    // than -1.
    if (a == 0 || b == 0)
        return 0;
    if (a < 0 || b < 0)
        return -1;
    return a > INT_MAX / b ? INT_MAX : a * b;
}

// Depth counts nesting, not list length: a tail of the same type adds no level. With atoms of
// depth 1, (b , c) has depth 2 and (a , b , c) still has depth 2, so a long flat list does not run
// into the depth limit.
static int ListDepth(const xmlExpNode *member, const xmlExpNode *rest, int type) {
    int d = member->depth + 1;
    int dr = rest->type == type ? rest->depth : rest->depth + 1;
    return std::max(d, dr);
}

static void Unlink(xmlExpCtxt *ctxt, xmlExpNode *n) {
    // The mask picks a bucket only because the table size is a power of two; it starts at 256 and
    // is doubled by Grow. The node's hash must not change while it is in the table, or it would
    // not be found here.
    xmlExpNode **p = &ctxt->table[n->hash & (ctxt->tableSize - 1)];
    while (*p != nullptr && *p != n)
        p = &(*p)->next;
    if (*p == n)
        *p = n->next;
    n->next = nullptr;
    ctxt->nbNodes--;
}

void Release(xmlExpCtxt *ctxt, xmlExpNode *n) {
    // Drops one reference and frees the node when that was the last. Null is accepted, so error
    // paths can release operands without testing them.
    if (n == nullptr || IsShared(n) || --n->ref > 0)
        return;
    Unlink(ctxt, n);
    xmlExpNode *pending = n;
    // Dead nodes are chained through their next field and freed in a loop, so a long right-nested
    // list does not recurse once per member. Unlink must come first, because it needs next as the
    // bucket link before the field is reused here.
    while (pending != nullptr) {
        xmlExpNode *cur = pending;
        pending = cur->next;
        xmlExpNode *children[2] = {cur->left, cur->right};
        for (xmlExpNode *c : children) {
            // A child dies only if its parent held the last reference. When both children are the
            // same node, it is counted down twice, matching the two references the parent held.
            if (c == nullptr || IsShared(c) || --c->ref > 0)
                continue;
            Unlink(ctxt, c);
            c->next = pending;
            pending = c;
        }
        xmlFree(cur);
    }
}

static void Grow(xmlExpCtxt *ctxt) {
    size_t size = ctxt->tableSize * 2;
    if (size > SIZE_MAX / sizeof(xmlExpNode *))
        return;
    auto **table = static_cast<xmlExpNode **>(xmlMalloc(size * sizeof(xmlExpNode *)));
    if (table == nullptr)
        return; /* the old table keeps working, only slower */
    std::memset(table, 0, size * sizeof(xmlExpNode *));
    // Nodes are moved by relinking them, so their addresses stay valid for callers. The stored
    // hash is reused, and next is read before it is overwritten.
    for (size_t i = 0; i < ctxt->tableSize; i++) {
        xmlExpNode *n = ctxt->table[i];
        while (n != nullptr) {
            xmlExpNode *next = n->next;
            size_t b = n->hash & (size - 1);
            n->next = table[b];
            table[b] = n;
            n = next;
        }
    }
    xmlFree(ctxt->table);
    ctxt->table = table;
    ctxt->tableSize = size;
}

/* Finds or makes the node; consumes the references on l and r. */
static xmlExpNode *Intern(xmlExpCtxt *ctxt, int type, const xmlChar *name, xmlExpNode *l,
                          xmlExpNode *r, int min, int max) {
    // Comparing child and name pointers is enough for structural equality, because children are
    // already interned and names come from the context's dictionary.
    unsigned int hash = NodeHash(type, name, l, r, min, max);
    for (xmlExpNode *n = ctxt->table[hash & (ctxt->tableSize - 1)]; n != nullptr; n = n->next) {
        if (n->hash == hash && n->type == type && n->name == name && n->left == l &&
            n->right == r && n->min == min && n->max == max) {
            // The found node holds its own references on l and r, so the ones passed in are
            // surplus and are dropped. A hit therefore leaves the caller with exactly one
            // reference, as a new node does.
            n->ref++;
            Release(ctxt, l);
            Release(ctxt, r);
            return n;
        }
    }
    int depth = 1;
    if (type == XML_EXP_SEQ || type == XML_EXP_OR)
        depth = ListDepth(l, r, type);
    else if (type == XML_EXP_COUNT)
        depth = l->depth + 1;
    // Checked only after the lookup, so an existing node is returned even when it is deeper than
    // the current limit. That matters because the token derivation raises depthLimit for a while
    // and then restores it.
    if (depth > ctxt->depthLimit || ctxt->nbNodes == INT_MAX) {
        Release(ctxt, l);
        Release(ctxt, r);
        return nullptr;
    }
    auto *n = static_cast<xmlExpNode *>(xmlMalloc(sizeof(xmlExpNode)));
    if (n == nullptr) {
        MemoryError("creating expression node");
        Release(ctxt, l);
        Release(ctxt, r);
        return nullptr;
    }
    n->type = type;
    n->ref = 1;
    n->depth = depth;
    n->hash = hash;
    // The serial gives Before its last tie-break, so two distinct nodes with equal hashes still
    // have a definite order.
    n->serial = ++ctxt->serial;
    n->name = name;
    n->left = l;
    n->right = r;
    n->min = min;
    n->max = max;
    // Nillability and the longest match are computed once from the children and can be read later
    // without a walk. A sequence needs both parts nillable and adds their lengths; a choice needs
    // one and takes the larger length, with unbounded winning.
    switch (type) {
        case XML_EXP_ATOM:
            n->nillable = 0;
            n->maxTokens = 1;
            break;
        case XML_EXP_SEQ:
            n->nillable = l->nillable && r->nillable;
            n->maxTokens = SatAdd(l->maxTokens, r->maxTokens);
            break;
        case XML_EXP_OR:
            n->nillable = l->nillable || r->nillable;
            n->maxTokens = (l->maxTokens < 0 || r->maxTokens < 0)
                               ? -1
                               : std::max(l->maxTokens, r->maxTokens);
            break;
        default: /* XML_EXP_COUNT */
            // A repetition is nillable when it may be taken zero times or when its body is. For (a
            // , b){2,3} the body has 2 tokens, so maxTokens is 2 * 3 = 6.
            n->nillable = min == 0 || l->nillable;
            n->maxTokens = max < 0 ? -1 : SatMul(l->maxTokens, max);
            break;
    }
    size_t b = hash & (ctxt->tableSize - 1);
    n->next = ctxt->table[b];
    ctxt->table[b] = n;
    ctxt->nbNodes++;
    // Counts nodes ever created and is not lowered on release, unlike nbNodes, which follows the
    // live ones. It stops at INT_MAX.
    if (ctxt->nbCons < INT_MAX)
        ctxt->nbCons++;
    // Growth starts above two nodes per bucket on average: with 256 buckets, the 513th live node
    // doubles the table to 512.
    if (static_cast<size_t>(ctxt->nbNodes) > ctxt->tableSize * 2)
        Grow(ctxt);
    return n;
}

xmlExpNode *MakeAtom(xmlExpCtxt *ctxt, const xmlChar *name, int len) {
    // The dictionary returns one pointer per distinct name, which lets Intern and the token
    // derivation compare names by address.
    const xmlChar *interned = xmlDictLookup(ctxt->dict, name, len);
    if (interned == nullptr) {
        MemoryError("creating expression atom");
        return nullptr;
    }
    return Intern(ctxt, XML_EXP_ATOM, interned, nullptr, nullptr, 0, 0);
}

/* Choice members are kept in this order: atoms by name, then other kinds,
 * then by structural hash, creation order breaking ties. */
static bool Before(const xmlExpNode *a, const xmlExpNode *b) {
    // The order has to be strict and total over distinct nodes: std::sort relies on it, and it
    // puts copies of one node side by side for std::unique. It also makes a | b and b | a build
    // the same list.
    if (a->type != b->type) {
        if (a->type == XML_EXP_ATOM || b->type == XML_EXP_ATOM)
            return a->type == XML_EXP_ATOM;
        return a->type < b->type;
    }
    if (a->type == XML_EXP_ATOM)
        return std::strcmp(reinterpret_cast<const char *>(a->name),
                           reinterpret_cast<const char *>(b->name)) < 0;
    if (a->hash != b->hash)
        return a->hash < b->hash;
    return a->serial < b->serial;
}

/* Members of a list of the given kind: n itself when it is not one. */
static size_t ListLength(const xmlExpNode *n, int type) {
    // Starts at 1 for the last member, which hangs directly on the final right link. For a | (b |
    // c) the loop passes two choice nodes and the result is 3.
    size_t len = 1;
    for (; n->type == type; n = n->right)
        len++;
    return len;
}

// Writes exactly ListLength entries and takes no references: the pointers stay valid only while
// the list n is alive or the members are referenced separately.
static size_t Members(xmlExpNode *n, int type, xmlExpNode **out) {
    size_t k = 0;
    for (; n->type == type; n = n->right)
        out[k++] = n->left;
    out[k++] = n;
    return k;
}

/* Builds the right-nested list of the given kind from members that each
 * carry one reference; consumes them all. */
static xmlExpNode *BuildList(xmlExpCtxt *ctxt, int type, xmlExpNode **items, size_t n) {
    // Built from the right, so that each new node has one member on its left and the finished tail
    // on its right. At least one item is required.
    xmlExpNode *acc = items[n - 1];
    for (size_t i = n - 1; i > 0; i--) {
        acc = Intern(ctxt, type, nullptr, items[i - 1], acc, 0, 0);
        if (acc == nullptr) {
            // The failed Intern has already consumed items[i - 1] and the tail, so only items 0 to
            // i - 2 still carry a reference to drop.
            for (size_t j = 0; j + 1 < i; j++)
                Release(ctxt, items[j]);
            return nullptr;
        }
    }
    return acc;
}

static xmlExpNode **AllocItems(size_t n) {
    if (n > SIZE_MAX / sizeof(xmlExpNode *))
        return nullptr;
    auto **items = static_cast<xmlExpNode **>(xmlMalloc(n * sizeof(xmlExpNode *)));
    if (items == nullptr)
        MemoryError("building expression list");
    return items;
}

NodeVec::~NodeVec() { xmlFree(items); }

// Stores the pointer without taking a reference, and the destructor frees only the array. On
// failure the vector is unchanged and n still belongs to the caller.
bool NodeVec::Push(xmlExpNode *n) {
    if (count == cap) {
        size_t ncap = cap == 0 ? 8 : cap * 2;
        if (ncap > SIZE_MAX / sizeof(xmlExpNode *)) {
            MemoryError("growing expression list");
            return false;
        }
        auto **grown =
            static_cast<xmlExpNode **>(xmlRealloc(items, ncap * sizeof(xmlExpNode *)));
        if (grown == nullptr) {
            MemoryError("growing expression list");
            return false;
        }
        items = grown;
        cap = ncap;
    }
    items[count++] = n;
    return true;
}

static void ReleaseAll(xmlExpCtxt *ctxt, xmlExpNode **nodes, size_t count) {
    for (size_t i = 0; i < count; i++)
        Release(ctxt, nodes[i]);
}

// Flattens nested choices, sorts the members and removes duplicates, consuming one reference per
// entry of nodes, on failure too. For b, a | b and the empty sequence, total is 1 + 2 = 3, the
// sorted members are a, b, b, and the result is (a | b)?.
xmlExpNode *MakeOrOf(xmlExpCtxt *ctxt, xmlExpNode **nodes, size_t count) {
    size_t total = 0;
    bool failed = false;
    bool withEmpty = false;
    for (size_t i = 0; i < count; i++) {
        xmlExpNode *n = nodes[i];
        if (n == nullptr)
            failed = true;
        else if (n == emptyExp)
            withEmpty = true;
        else if (n != forbiddenExp)
            total += ListLength(n, XML_EXP_OR);
    }
    if (failed) {
        ReleaseAll(ctxt, nodes, count);
        return nullptr;
    }
    // Only shared nodes were passed, or none at all, so there is nothing to release. A choice
    // without alternatives is the empty language, hence forbidden.
    if (total == 0)
        return withEmpty ? emptyExp : forbiddenExp;
    xmlExpNode **items = AllocItems(total);
    if (items == nullptr) {
        ReleaseAll(ctxt, nodes, count);
        return nullptr;
    }
    size_t n = 0;
    for (size_t i = 0; i < count; i++)
        if (!IsShared(nodes[i]))
            n += Members(nodes[i], XML_EXP_OR, items + n);
    std::sort(items, items + n, Before);
    n = static_cast<size_t>(std::unique(items, items + n) - items);
    // The surviving members must be referenced before the inputs are released: a member may be
    // held only by the list it came from and would be freed with it.
    for (size_t i = 0; i < n; i++)
        Ref(items[i]);
    ReleaseAll(ctxt, nodes, count);
    xmlExpNode *result = BuildList(ctxt, XML_EXP_OR, items, n);
    xmlFree(items);
    /* The empty sequence is factored out as an optional choice. */
    if (withEmpty && result != nullptr && !result->nillable)
        result = MakeCount(ctxt, result, 0, 1);
    return result;
}

xmlExpNode *MakeOr(xmlExpCtxt *ctxt, xmlExpNode *l, xmlExpNode *r) {
    // Handles the cases that need no list. Otherwise, including when one side is null, MakeOrOf
    // takes over and releases whatever is left.
    if (l != nullptr && r != nullptr) {
        if (l == forbiddenExp)
            return r;
        if (r == forbiddenExp || l == r) {
            Release(ctxt, r);
            return l;
        }
    }
    xmlExpNode *pair[2] = {l, r};
    return MakeOrOf(ctxt, pair, 2);
}

xmlExpNode *MakeSeqOf(xmlExpCtxt *ctxt, xmlExpNode **nodes, size_t count) {
    // A sequence of nothing matches the empty sequence, whereas a choice of nothing in MakeOrOf is
    // forbidden.
    if (count == 0)
        return emptyExp;
    xmlExpNode *acc = nodes[count - 1];
    // Working from the right lets each step put one member in front of the finished tail. Going
    // from the left would flatten the growing list again at every step.
    for (size_t i = count - 1; i > 0; i--) {
        acc = MakeSeq(ctxt, nodes[i - 1], acc);
        if (acc == nullptr) {
            // MakeSeq has consumed nodes[i - 1] and acc even though it failed, so only the entries
            // before them remain.
            ReleaseAll(ctxt, nodes, i - 1);
            return nullptr;
        }
    }
    return acc;
}

xmlExpNode *MakeSeq(xmlExpCtxt *ctxt, xmlExpNode *l, xmlExpNode *r) {
    if (l == nullptr || r == nullptr) {
        Release(ctxt, l);
        Release(ctxt, r);
        return nullptr;
    }
    // Forbidden on either side makes the whole sequence unmatchable, while the empty sequence
    // simply disappears. Forbidden is tested first, so that empty followed by forbidden gives
    // forbidden.
    if (l == forbiddenExp || r == forbiddenExp) {
        Release(ctxt, l);
        Release(ctxt, r);
        return forbiddenExp;
    }
    if (l == emptyExp)
        return r;
    if (r == emptyExp)
        return l;
    if (l->type != XML_EXP_SEQ)
        return Intern(ctxt, XML_EXP_SEQ, nullptr, l, r, 0, 0);
    // Sequences are kept right-nested, so a left operand that is itself a sequence is taken apart:
    // (a , b) followed by c becomes a , (b , c), the same node as the one built from the right.
    size_t nl = ListLength(l, XML_EXP_SEQ);
    xmlExpNode **items = AllocItems(nl + 1);
    if (items == nullptr) {
        Release(ctxt, l);
        Release(ctxt, r);
        return nullptr;
    }
    Members(l, XML_EXP_SEQ, items);
    // Members are referenced before l is released, since l may be their only holder. The reference
    // on r passes straight into the last slot.
    for (size_t i = 0; i < nl; i++)
        Ref(items[i]);
    Release(ctxt, l);
    items[nl] = r;
    xmlExpNode *result = BuildList(ctxt, XML_EXP_SEQ, items, nl + 1);
    xmlFree(items);
    return result;
}

// Consumes x on every path, including rejected bounds. A max of -1 means unbounded.
xmlExpNode *MakeCount(xmlExpCtxt *ctxt, xmlExpNode *x, int min, int max) {
    if (x == nullptr)
        return nullptr;
    if (min < 0 || max < -1 || (max >= 0 && max < min)) {
        Release(ctxt, x);
        return nullptr;
    }
    // Zero copies of the forbidden expression still match the empty sequence, so forbidden{0,5} is
    // empty but forbidden{1,5} stays forbidden.
    if (x == forbiddenExp)
        return min == 0 ? emptyExp : forbiddenExp;
    if (x == emptyExp || max == 0) {
        Release(ctxt, x);
        return emptyExp;
    }
    if (min == 1 && max == 1)
        return x;
    /* A starred node repeated at least once stays the same language. */
    if (x->type == XML_EXP_COUNT && x->min == 0 && x->max == -1)
        return x;
    return Intern(ctxt, XML_EXP_COUNT, nullptr, x, nullptr, min, max);
}

/* ---- parser ---------------------------------------------------------- */

namespace {

// Recursive descent over a NUL-terminated string, with cur_ as the only position. A method
// returning a node hands over one reference; null means a syntax error or a failed construction,
// with everything built so far released.
class Parser {
  public:
    Parser(xmlExpCtxt *ctxt, const char *text) : ctxt_(ctxt), cur_(text) {}

    xmlExpNode *Parse() {
        xmlExpNode *e = Sequence(0);
        if (e == nullptr)
            return nullptr;
        SkipBlanks();
        // Leftover text is an error. This also rejects a second quantifier: in "a*?" the '?' is
        // neither a separator nor the end.
        if (*cur_ != 0) {
            Release(ctxt_, e);
            return nullptr;
        }
        return e;
    }

  private:
    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool EndsName(char c) {
        return c == 0 || IsBlank(c) || std::strchr("()*+,?{|}", c) != nullptr;
    }
    void SkipBlanks() {
        while (IsBlank(*cur_))
            cur_++;
    }

    /* Members are collected first and combined once, so that long lists
     * cost linear (sequences) or n log n (choices) work. */
    xmlExpNode *List(int depth, char sep) {
        NodeVec members;
        for (;;) {
            // One function serves both levels: the ',' level calls the '|' level, which calls
            // Base. The choice thus binds tighter, and "a , b | c" reads as a , (b | c).
            xmlExpNode *e = sep == ',' ? List(depth, '|') : Base(depth);
            // e may be null or a node that could not be stored; Release copes with both. The
            // collected members need an explicit release because NodeVec does not drop references.
            if (e == nullptr || !members.Push(e)) {
                Release(ctxt_, e);
                ReleaseAll(ctxt_, members.items, members.count);
                return nullptr;
            }
            SkipBlanks();
            if (*cur_ != sep)
                break;
            cur_++;
        }
        if (sep == ',')
            return MakeSeqOf(ctxt_, members.items, members.count);
        return MakeOrOf(ctxt_, members.items, members.count);
    }

    xmlExpNode *Sequence(int depth) { return List(depth, ','); }

    xmlExpNode *Base(int depth) {
        SkipBlanks();
        xmlExpNode *e;
        if (*cur_ == '(') {
            // Only parentheses raise depth, so this bounds the parser's recursion on deeply nested
            // input; long lists are read in a loop.
            if (depth >= orvex::expr::kMaxParseDepth)
                return nullptr;
            cur_++;
            e = Sequence(depth + 1);
            if (e == nullptr)
                return nullptr;
            SkipBlanks();
            if (*cur_ != ')') {
                std::fprintf(stderr, "unbalanced '(' : %s\n", cur_);
                Release(ctxt_, e);
                return nullptr;
            }
            cur_++;
        } else {
            const char *start = cur_;
            while (!EndsName(*cur_))
                cur_++;
            // An empty name means an operand is absent, as in "a || b" or an empty string. The
            // length test protects the cast to int below.
            if (cur_ == start || cur_ - start > INT_MAX)
                return nullptr;
            e = MakeAtom(ctxt_, reinterpret_cast<const xmlChar *>(start),
                         static_cast<int>(cur_ - start));
            if (e == nullptr)
                return nullptr;
        }
        SkipBlanks();
        return Quantifier(e);
    }

    /* Reads a decimal count; false on a missing or overflowing number. */
    bool Number(int *out) {
        SkipBlanks();
        if (*cur_ < '0' || *cur_ > '9')
            return false;
        long long v = 0;
        while (*cur_ >= '0' && *cur_ <= '9') {
            v = v * 10 + (*cur_ - '0');
            // Tested after each digit, so v stays far below the range of long long however many
            // digits follow. 2147483647 is accepted and 2147483648 is not.
            if (v > INT_MAX)
                return false;
            cur_++;
        }
        *out = static_cast<int>(v);
        SkipBlanks();
        return true;
    }

    // Takes over the reference on e: it is returned, passed into MakeCount, or released at fail.
    xmlExpNode *Quantifier(xmlExpNode *e) {
        int min;
        int max;
        switch (*cur_) {
            case '?': cur_++; return MakeCount(ctxt_, e, 0, 1);
            case '*': cur_++; return MakeCount(ctxt_, e, 0, -1);
            case '+': cur_++; return MakeCount(ctxt_, e, 1, -1);
            case '{': break;
            default: return e;
        }
        cur_++;
        if (!Number(&min))
            goto fail;
        // A single number sets both bounds: {3} gives 3 and 3, {2,5} gives 2 and 5, and {2,inf}
        // gives 2 and -1. A form without a lower bound, such as {,5}, fails in Number.
        max = min;
        if (*cur_ == ',') {
            cur_++;
            SkipBlanks();
            if (std::strncmp(cur_, "inf", 3) == 0) {
                cur_ += 3;
                SkipBlanks();
                max = -1;
            } else if (!Number(&max) || max < min) {
                goto fail;
            }
        }
        if (*cur_ != '}')
            goto fail;
        cur_++;
        return MakeCount(ctxt_, e, min, max);
    fail:
        Release(ctxt_, e);
        return nullptr;
    }

    xmlExpCtxt *ctxt_;
    const char *cur_;
};

}  // namespace

/* ---- dump -------------------------------------------------------------- */

static void DumpNode(xmlBufferPtr buf, const xmlExpNode *n);

static void DumpMember(xmlBufferPtr buf, const xmlExpNode *n, bool paren) {
    if (paren)
        xmlBufferWriteChar(buf, "(");
    DumpNode(buf, n);
    if (paren)
        xmlBufferWriteChar(buf, ")");
}

static bool IsList(const xmlExpNode *n) { return n->type == XML_EXP_SEQ || n->type == XML_EXP_OR; }

/* Recursion follows nesting only (lists are walked in a loop), and node
 * depth is bounded. */
static void DumpNode(xmlBufferPtr buf, const xmlExpNode *n) {
    char num[48];
    switch (n->type) {
        case XML_EXP_EMPTY: xmlBufferWriteChar(buf, "empty"); return;
        case XML_EXP_FORBID: xmlBufferWriteChar(buf, "forbidden"); return;
        case XML_EXP_ATOM:
            if (n->name == nullptr)
                break;
            xmlBufferWriteCHAR(buf, n->name);
            return;
        case XML_EXP_SEQ:
        case XML_EXP_OR: {
            const char *sep = n->type == XML_EXP_SEQ ? " , " : " | ";
            const xmlExpNode *cur = n;
            // Follows the right links while the type stays the same, so members print flat; what
            // is left after the loop is the last member. A member that is itself a list gets
            // parentheses, as in a , (b | c).
            while (cur->type == n->type) {
                if (cur->left == nullptr || cur->right == nullptr)
                    goto error;
                DumpMember(buf, cur->left, IsList(cur->left));
                xmlBufferWriteChar(buf, sep);
                cur = cur->right;
            }
            DumpMember(buf, cur, IsList(cur));
            return;
        }
        case XML_EXP_COUNT:
            if (n->left == nullptr)
                break;
            // A repeated repetition needs parentheses, since the parser accepts one quantifier per
            // operand: (a?){2} could not be read back as a?{2}.
            DumpMember(buf, n->left, IsList(n->left) || n->left->type == XML_EXP_COUNT);
            if (n->min == 0 && n->max == 1)
                xmlBufferWriteChar(buf, "?");
            else if (n->min == 0 && n->max == -1)
                xmlBufferWriteChar(buf, "*");
            else if (n->min == 1 && n->max == -1)
                xmlBufferWriteChar(buf, "+");
            else {
                // Equal bounds use the short form, so {3,3} prints as {3}. The outputs here follow
                // the syntax that Quantifier reads.
                if (n->max == n->min)
                    std::snprintf(num, sizeof(num), "{%d}", n->min);
                else if (n->max < 0)
                    std::snprintf(num, sizeof(num), "{%d,inf}", n->min);
                else
                    std::snprintf(num, sizeof(num), "{%d,%d}", n->min, n->max);
                xmlBufferWriteChar(buf, num);
            }
            return;
        default: break;
    }
error:
    // Reached for an unknown type or a node lacking a name or child it needs. Text already written
    // for the outer nodes stays in the buffer.
    xmlBufferWriteChar(buf, "Error in tree\n");
}

}  // namespace orvex::expr

using namespace orvex::expr;

xmlExpCtxtPtr xmlExpNewCtxt(int maxNodes, xmlDictPtr dict) {
    (void)maxNodes;
    auto *ctxt = static_cast<xmlExpCtxt *>(xmlMalloc(sizeof(xmlExpCtxt)));
    if (ctxt == nullptr) {
        MemoryError("creating expression context");
        return nullptr;
    }
    // Zeroing starts the counters and the serial at 0 and leaves the dictionary pointer null until
    // it is set below.
    std::memset(ctxt, 0, sizeof(*ctxt));
    ctxt->table = static_cast<xmlExpNode **>(xmlMalloc(kInitialBuckets * sizeof(xmlExpNode *)));
    if (ctxt->table == nullptr) {
        MemoryError("creating expression context");
        xmlFree(ctxt);
        return nullptr;
    }
    std::memset(ctxt->table, 0, kInitialBuckets * sizeof(xmlExpNode *));
    ctxt->tableSize = kInitialBuckets;
    ctxt->depthLimit = kMaxDepth;
    if (dict != nullptr) {
        // The context takes its own reference on a dictionary passed in. With one it creates
        // itself it is the owner, so xmlExpFreeCtxt can drop the dictionary the same way in both
        // cases.
        if (xmlDictReference(dict) < 0) {
            xmlFree(ctxt->table);
            xmlFree(ctxt);
            return nullptr;
        }
        ctxt->dict = dict;
    } else {
        ctxt->dict = xmlDictCreate();
        if (ctxt->dict == nullptr) {
            MemoryError("creating expression context");
            xmlFree(ctxt->table);
            xmlFree(ctxt);
            return nullptr;
        }
    }
    return ctxt;
}

void xmlExpFreeCtxt(xmlExpCtxtPtr ctxt) {
    if (ctxt == nullptr)
        return;
    /* Nodes still referenced by the caller die with their context. */
    for (size_t i = 0; i < ctxt->tableSize; i++) {
        // Frees bucket by bucket without looking at reference counts, which is enough because each
        // live node is in the table exactly once. Node pointers kept by callers are invalid
        // afterwards, except the two shared nodes.
        xmlExpNode *n = ctxt->table[i];
        while (n != nullptr) {
            xmlExpNode *next = n->next;
            xmlFree(n);
            n = next;
        }
    }
    xmlFree(ctxt->table);
    xmlDictFree(ctxt->dict);
    xmlFree(ctxt);
}

int xmlExpCtxtNbNodes(xmlExpCtxtPtr ctxt) { return ctxt == nullptr ? -1 : ctxt->nbNodes; }

int xmlExpCtxtNbCons(xmlExpCtxtPtr ctxt) { return ctxt == nullptr ? -1 : ctxt->nbCons; }

// The caller owns one reference on the result and gives it back with xmlExpFree.
xmlExpNodePtr xmlExpParse(xmlExpCtxtPtr ctxt, const char *expr) {
    if (ctxt == nullptr || expr == nullptr)
        return nullptr;
    Parser parser(ctxt, expr);
    return parser.Parse();
}

xmlExpNodePtr xmlExpNewAtom(xmlExpCtxtPtr ctxt, const xmlChar *name, int len) {
    // A negative len means a NUL-terminated name, so emptiness is tested on the first character
    // there and on len otherwise.
    if (ctxt == nullptr || name == nullptr || len == 0 || (len < 0 && name[0] == 0))
        return nullptr;
    return MakeAtom(ctxt, name, len);
}

xmlExpNodePtr xmlExpNewOr(xmlExpCtxtPtr ctxt, xmlExpNodePtr left, xmlExpNodePtr right) {
    if (ctxt == nullptr)
        return nullptr;
    // The references on both operands are consumed, even when the result is null. A caller that
    // wants to keep using an operand must take another with xmlExpRef first.
    return MakeOr(ctxt, left, right);
}

xmlExpNodePtr xmlExpNewSeq(xmlExpCtxtPtr ctxt, xmlExpNodePtr left, xmlExpNodePtr right) {
    if (ctxt == nullptr)
        return nullptr;
    return MakeSeq(ctxt, left, right);
}

xmlExpNodePtr xmlExpNewRange(xmlExpCtxtPtr ctxt, xmlExpNodePtr subset, int min, int max) {
    if (ctxt == nullptr)
        return nullptr;
    return MakeCount(ctxt, subset, min, max);
}

void xmlExpRef(xmlExpNodePtr expr) { Ref(expr); }

void xmlExpFree(xmlExpCtxtPtr ctxt, xmlExpNodePtr expr) {
    if (ctxt == nullptr || expr == nullptr)
        return;
    Release(ctxt, expr);
}

int xmlExpIsNillable(xmlExpNodePtr expr) { return expr == nullptr ? -1 : expr->nillable; }

// -1 stands both for a null expression and for one whose matches have no longest length.
int xmlExpMaxToken(xmlExpNodePtr expr) { return expr == nullptr ? -1 : expr->maxTokens; }

void xmlExpDump(xmlBufferPtr buf, xmlExpNodePtr expr) {
    if (buf == nullptr || expr == nullptr)
        return;
    DumpNode(buf, expr);
}
