// Location steps: node tests, predicates over per-node sequences, the axis
// walk of a COLLECT step and the fused descendant steps.
//
// A step whose input is descendant-or-self::node() (//a, x//a, //@a, //*,
// and the compile-time //name rewrite) and whose predicates do not depend
// on position or size (predicateIsNodeLocal) is run as one walk of each
// input subtree: the candidates are exactly the children (or attributes)
// of the nodes the skipped step would have produced, so the node set is
// the same, found in document order and without the intermediate set. A
// single constant [n] is counted per parent by the walk; other positional
// predicates ([last()], [position()=2], a number) keep the general path,
// where positions count among one parent's children. Plain child and
// attribute steps above a fused step (//item/@qty) are applied to each
// candidate during the walk (a chain).
//
// evalCollect also tells a SORT right above it whether the set it pushed
// is already in document order without duplicates: proven for one context
// node on a forward axis, for fused walks and for the attribute, self and
// unfiltered descendant axes over a sorted input; checked block by block
// on the other forward axes.
#include "xpath_internal.h"

#include <cmath>
#include <cstring>

#include <orvex/globals.h>
#include <orvex/xmlmemory.h>

using namespace orvex::xpath;

namespace {

using Iterator = xmlNodePtr (*)(xmlXPathParserContextPtr, xmlNodePtr);


Iterator iteratorFor(int axis) {
    switch (axis) {
    case XML_XPATH_AXIS_ANCESTOR: return xmlXPathNextAncestor;
    case XML_XPATH_AXIS_ANCESTOR_OR_SELF: return xmlXPathNextAncestorOrSelf;
    case XML_XPATH_AXIS_ATTRIBUTE: return xmlXPathNextAttribute;
    case XML_XPATH_AXIS_CHILD: return xmlXPathNextChild;
    case XML_XPATH_AXIS_DESCENDANT: return xmlXPathNextDescendant;
    case XML_XPATH_AXIS_DESCENDANT_OR_SELF: return xmlXPathNextDescendantOrSelf;
    case XML_XPATH_AXIS_FOLLOWING: return xmlXPathNextFollowing;
    case XML_XPATH_AXIS_FOLLOWING_SIBLING: return xmlXPathNextFollowingSibling;
    case XML_XPATH_AXIS_NAMESPACE: return xmlXPathNextNamespace;
    case XML_XPATH_AXIS_PARENT: return xmlXPathNextParent;
    case XML_XPATH_AXIS_PRECEDING: return xmlXPathNextPreceding;
    case XML_XPATH_AXIS_PRECEDING_SIBLING: return xmlXPathNextPrecedingSibling;
    case XML_XPATH_AXIS_SELF: return xmlXPathNextSelf;
    default: return nullptr;
    }
}

// Axes whose single-node results come out in document order.
bool forwardAxis(int axis) {
    switch (axis) {
    case XML_XPATH_AXIS_ATTRIBUTE:
    case XML_XPATH_AXIS_CHILD:
    case XML_XPATH_AXIS_DESCENDANT:
    case XML_XPATH_AXIS_DESCENDANT_OR_SELF:
    case XML_XPATH_AXIS_FOLLOWING:
    case XML_XPATH_AXIS_FOLLOWING_SIBLING:
    case XML_XPATH_AXIS_PARENT:
    case XML_XPATH_AXIS_SELF:
        return true;
    default:
        return false;
    }
}

// A set of node pointers for duplicate checks when merging per-node results
// (open addressing; namespace nodes are keyed by owner and prefix through a
// linear check, as they are few).
struct PointerSet {
    const void **slots = nullptr;
    size_t capacity = 0, used = 0;
    ~PointerSet() { xmlFree(slots); }
    static size_t hash(const void *p) {
        auto v = reinterpret_cast<uintptr_t>(p);
        v ^= v >> 17;
        v *= 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(v ^ (v >> 29));
    }
    bool grow() {
        size_t cap = capacity == 0 ? 64 : capacity * 2;
        auto fresh = static_cast<const void **>(xmlMalloc(sizeof(void *) * cap));
        if (fresh == nullptr) return false;
        std::memset(fresh, 0, sizeof(void *) * cap);
        for (size_t i = 0; i < capacity; i++) {
            if (slots[i] == nullptr) continue;
            size_t h = hash(slots[i]) & (cap - 1);
            while (fresh[h] != nullptr) h = (h + 1) & (cap - 1);
            fresh[h] = slots[i];
        }
        xmlFree(slots);
        slots = fresh;
        capacity = cap;
        return true;
    }
    // 1 inserted, 0 present, -1 memory.
    int insert(const void *p) {
        if ((used + 1) * 2 > capacity && !grow()) return -1;
        size_t h = hash(p) & (capacity - 1);
        while (slots[h] != nullptr) {
            if (slots[h] == p) return 0;
            h = (h + 1) & (capacity - 1);
        }
        slots[h] = p;
        used++;
        return 1;
    }
};

bool axisNeedsDuplicateCheck(int axis) {
    return axis != XML_XPATH_AXIS_ATTRIBUTE && axis != XML_XPATH_AXIS_CHILD &&
           axis != XML_XPATH_AXIS_NAMESPACE && axis != XML_XPATH_AXIS_SELF;
}

bool sameName(const xmlChar *a, const xmlChar *b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr || a[0] != b[0]) return false;
    return std::strcmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b)) == 0;
}

// The node test of a step in the form the walks use: name tests on
// elements and attributes inline (names by pointer first), the rest
// through nodeMatches. Remembers a namespace record found to carry the
// wanted URI, as most nodes share a few records.
struct Matcher {
    NodeTest t{};
    const xmlNs *uriNs = nullptr;
    int nameType = 0;  // element or attribute type for an inline name test, else 0

    Matcher() = default;
    explicit Matcher(const NodeTest &test) : t(test) {
        if (t.test == XML_XPATH_TEST_NAME && t.axis != XML_XPATH_AXIS_NAMESPACE)
            nameType = t.axis == XML_XPATH_AXIS_ATTRIBUTE ? XML_ATTRIBUTE_NODE : XML_ELEMENT_NODE;
    }
    bool hasUri(const xmlNs *ns) {
        if (ns == nullptr) return false;
        if (ns == uriNs) return true;
        if (!xmlStrEqual(ns->href, t.uri)) return false;
        uriNs = ns;
        return true;
    }
    bool operator()(const xmlNode *n) {
        if (nameType == 0) return nodeMatches(t, n);
        if (n->type != nameType || !sameName(n->name, t.name)) return false;
        if (t.prefix != nullptr) return hasUri(n->ns);
        if (nameType == XML_ELEMENT_NODE) return n->ns == nullptr;
        return n->ns == nullptr || n->ns->prefix == nullptr;
    }
};

// The predicate expressions of a COLLECT step, first to last, in an array
// from xmlMalloc (nullptr with count 0 when there are none or on failure,
// told apart by ok).
int *predicateList(xmlXPathCompExprPtr comp, int last, int *count, bool *ok) {
    *count = 0;
    *ok = true;
    int n = 0;
    for (int p = last; p >= 0 && p < comp->stepCount && comp->steps[p].op == XML_XPATH_OP_PREDICATE;
         p = comp->steps[p].child1)
        n++;
    if (n == 0) return nullptr;
    auto out = static_cast<int *>(xmlMalloc(sizeof(int) * static_cast<size_t>(n)));
    if (out == nullptr) {
        *ok = false;
        return nullptr;
    }
    int i = n;
    for (int p = last; i > 0; p = comp->steps[p].child1) out[--i] = comp->steps[p].child2;
    *count = n;
    return out;
}

// Whether every predicate of the chain ending at last is node-local.
bool predicatesNodeLocal(xmlXPathParserContextPtr ctxt, int last) {
    xmlXPathCompExprPtr comp = ctxt->comp;
    for (int p = last; p >= 0 && p < comp->stepCount && comp->steps[p].op == XML_XPATH_OP_PREDICATE;
         p = comp->steps[p].child1)
        if (!predicateIsNodeLocal(ctxt, comp->steps[p].child2)) return false;
    return true;
}

bool isHolder(const xmlNode *n) {
    return n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE ||
           n->type == XML_HTML_DOCUMENT_NODE || n->type == XML_DOCUMENT_FRAGMENT_NODE ||
           n->type == XML_DOCBOOK_DOCUMENT_NODE;
}

// Every node that can hold elements at or below n: n itself when it is an
// element, document or fragment, then its descendant elements.
bool addElementHolders(xmlNodeSetPtr out, xmlNodePtr n) {
    if (!isHolder(n)) return true;
    if (!nodeSetAppend(out, n)) return false;
    xmlNodePtr cur = n->children;
    while (cur != nullptr && cur != n) {
        if (cur->type == XML_ELEMENT_NODE) {
            if (!nodeSetAppend(out, cur)) return false;
            if (cur->children != nullptr) {
                cur = cur->children;
                continue;
            }
        }
        while (cur != n && cur->next == nullptr) cur = cur->parent;
        if (cur != n) cur = cur->next;
    }
    return true;
}

// ---- the walks of fused steps ----

// How a fused step reaches its candidates from each input node.
enum class Fused {
    None,
    Holders,               // compile-time //name: children of start and its descendant elements
    DescendantChildren,    // descendant-or-self::node()/child::...
    DescendantAttributes,  // descendant-or-self::node()/attribute::...
};


// Whether node() accepts n and the child axis gives its children: the
// nodes of descendant-or-self::node() whose children child:: reaches.
bool givesChildren(const xmlNode *n) {
    return n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE ||
           n->type == XML_HTML_DOCUMENT_NODE || n->type == XML_DOCBOOK_DOCUMENT_NODE;
}

// Calls visit on each candidate of the fused step from start, in document
// order; false as soon as visit fails.
template <typename Visit>
bool walkFused(Fused mode, xmlNodePtr start, Visit &&visit) {
    if (mode == Fused::Holders) {
        // The same walk as addElementHolders: through elements only.
        if (!isHolder(start)) return true;
        xmlNodePtr cur = start->children;
        while (cur != nullptr && cur != start) {
            // A parsed tree's records were carved in document order, so the
            // ones this walk reaches next mostly lie a little further on.
            __builtin_prefetch(reinterpret_cast<const char *>(cur) + 512);
            if (cur->type == XML_ELEMENT_NODE) {
                if (!visit(cur)) return false;
                if (cur->children != nullptr) {
                    prefetchSibling(cur);
                    cur = cur->children;
                    continue;
                }
            }
            while (cur != start && cur->next == nullptr) cur = cur->parent;
            if (cur != start) cur = cur->next;
        }
        return true;
    }
    // Attribute and namespace nodes are their own descendant-or-self axis
    // and have neither children nor attributes.
    if (start->type == XML_ATTRIBUTE_NODE || start->type == XML_NAMESPACE_DECL) return true;
    bool attributes = mode == Fused::DescendantAttributes;
    auto attributesOf = [&](xmlNodePtr n) {
        if (n->type != XML_ELEMENT_NODE) return true;
        for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next)
            if (!visit(reinterpret_cast<xmlNodePtr>(a))) return false;
        return true;
    };
    if (attributes && !attributesOf(start)) return false;
    for (xmlNodePtr cur = nextInTree(start, start); cur != nullptr; cur = nextInTree(cur, start)) {
        if (attributes) {
            if (!attributesOf(cur)) return false;
        } else if (cur->parent != nullptr && givesChildren(cur->parent) && !visit(cur)) {
            return false;
        }
    }
    return true;
}

// Counts of the parents on the path of a walk, one per depth; -1 for a
// parent whose children are not candidates.
struct CountStack {
    int *items = nullptr;
    size_t depth = 0, capacity = 0;
    ~CountStack() { xmlFree(items); }
    bool push(int value) {
        if (depth == capacity) {
            size_t cap = capacity == 0 ? 64 : capacity * 2;
            if (cap > SIZE_MAX / sizeof(int)) return false;
            void *grown = xmlRealloc(items, cap * sizeof(int));
            if (grown == nullptr) return false;
            items = static_cast<int *>(grown);
            capacity = cap;
        }
        items[depth++] = value;
        return true;
    }
};

// The walk of walkFused for a step with [n]: calls visit on the n-th
// candidate among each parent's children (attributes), in document order.
// false on memory failure or when visit fails.
template <typename Match, typename Visit>
bool walkNth(Fused mode, xmlNodePtr start, int n, Match &match, Visit &&visit,
             CountStack &counts) {
    if (mode == Fused::DescendantAttributes) {
        auto nthAttribute = [&](xmlNodePtr e) {
            if (e->type != XML_ELEMENT_NODE) return true;
            int seen = 0;
            for (xmlAttrPtr a = e->properties; a != nullptr; a = a->next)
                if (match(reinterpret_cast<xmlNodePtr>(a)) && ++seen == n)
                    return visit(reinterpret_cast<xmlNodePtr>(a));
            return true;
        };
        if (start->type == XML_ATTRIBUTE_NODE || start->type == XML_NAMESPACE_DECL) return true;
        if (!nthAttribute(start)) return false;
        for (xmlNodePtr cur = nextInTree(start, start); cur != nullptr; cur = nextInTree(cur, start))
            if (!nthAttribute(cur)) return false;
        return true;
    }
    bool holders = mode == Fused::Holders;
    // Whether the walk enters n's children, and whether they are
    // candidates (children of a node the skipped step would give).
    auto enters = [&](const xmlNode *x) {
        return holders ? x->type == XML_ELEMENT_NODE : hasTreeChildren(x);
    };
    auto counted = [&](const xmlNode *x) { return holders || givesChildren(x); };
    auto firstOf = [&](xmlNodePtr x) {
        xmlNodePtr c = x->children;
        if (!holders)
            while (c != nullptr && skippedSibling(c)) c = c->next;
        return c;
    };
    auto nextOf = [&](xmlNodePtr x) {
        xmlNodePtr c = x->next;
        if (!holders)
            while (c != nullptr && skippedSibling(c)) c = c->next;
        return c;
    };
    if (holders ? !isHolder(start) : !hasTreeChildren(start)) return true;
    counts.depth = 0;
    xmlNodePtr cur = firstOf(start);
    if (cur == nullptr) return true;
    if (!counts.push(counted(start) ? 0 : -1)) return false;
    while (cur != nullptr) {
        int &count = counts.items[counts.depth - 1];
        if (count >= 0 && match(cur) && ++count == n && !visit(cur)) return false;
        if (enters(cur)) {
            xmlNodePtr child = firstOf(cur);
            if (child != nullptr) {
                prefetchSibling(cur);
                if (!counts.push(counted(cur) ? 0 : -1)) return false;
                cur = child;
                continue;
            }
        }
        for (;;) {
            xmlNodePtr sibling = nextOf(cur);
            if (sibling != nullptr) {
                cur = sibling;
                break;
            }
            cur = cur->parent;
            if (--counts.depth == 0 || cur == nullptr || cur == start) {
                cur = nullptr;
                break;
            }
        }
    }
    return true;
}

// A plain descendant-or-self::node() step (the expansion of //).
bool isPlainDescendantOrSelf(const xmlXPathStepOp &s) {
    return s.op == XML_XPATH_OP_COLLECT && s.value == XML_XPATH_AXIS_DESCENDANT_OR_SELF &&
           s.value2 == XML_XPATH_TEST_TYPE && s.value3 == 0 && s.child2 == -1 &&
           s.rewriteType == 0;
}

// n for a predicate chain that is exactly one integer constant [n] (-1
// when n < 1), else 0: the shape collect turns into an axis range.
int constantIndex(const xmlXPathCompExpr *comp, int last) {
    if (last < 0 || last >= comp->stepCount) return 0;
    const xmlXPathStepOp &p = comp->steps[last];
    if (p.op != XML_XPATH_OP_PREDICATE || p.child1 >= 0) return 0;
    if (p.child2 < 0 || p.child2 >= comp->stepCount) return 0;
    const xmlXPathStepOp &e = comp->steps[p.child2];
    auto constant = static_cast<const xmlXPathObject *>(e.value4);
    if (e.op != XML_XPATH_OP_VALUE || constant == nullptr || constant->type != XML_XPATH_TYPE_NUMBER)
        return 0;
    double v = constant->numberValue;
    if (v != std::trunc(v) || v > 2147483647.0) return 0;
    return v < 1 ? -1 : static_cast<int>(v);
}

// Which fused form, if any, runs the COLLECT step op: its predicates must
// be node-local, or a single [n] (counted per parent by the walk).
Fused fusedForm(xmlXPathParserContextPtr ctxt, const xmlXPathStepOp &op) {
    xmlXPathCompExprPtr comp = ctxt->comp;
    if (op.value2 == XML_XPATH_TEST_NONE || op.value2 == XML_XPATH_TEST_NS) return Fused::None;
    Fused form = Fused::None;
    if (op.rewriteType == XML_XPATH_REWRITE_DOS_CHILD_ELEM) {
        if (op.value == XML_XPATH_AXIS_CHILD) form = Fused::Holders;
    } else if (op.rewriteType == 0 && op.child1 >= 0 && op.child1 < comp->stepCount &&
               isPlainDescendantOrSelf(comp->steps[op.child1])) {
        if (op.value == XML_XPATH_AXIS_CHILD)
            form = Fused::DescendantChildren;
        else if (op.value == XML_XPATH_AXIS_ATTRIBUTE)
            form = Fused::DescendantAttributes;
    }
    if (form != Fused::None && constantIndex(comp, op.child2) == 0 &&
        !predicatesNodeLocal(ctxt, op.child2))
        return Fused::None;
    return form;
}

// Whether n is near enough to its root for order checks by comparison.
bool shallow(const xmlNode *n) {
    int depth = 0;
    for (const xmlNode *p = n->parent; p != nullptr; p = p->parent)
        if (++depth > 64) return false;
    return true;
}

// Up to this many predicates of a fused step are judged inline.
constexpr int kInlinePredicates = 4;
// Longest chain of plain steps applied to each candidate of a fused step.
constexpr int kMaxChain = 8;

// The plain child or attribute steps (no predicates) that follow a fused
// step, applied to each of its candidates while the walk is at it, so the
// candidate's children and attributes are read once, while in cache.
struct Chain {
    NodeTest tests[kMaxChain] = {};
    int count = 0;
    bool childLevels = false;  // some level is a child step
};

// The nodes a chain level reaches from n, as the child and attribute axes
// give them (skipped kinds of children never pass a test).
xmlNodePtr levelFirst(const NodeTest &t, xmlNodePtr n) {
    if (t.axis == XML_XPATH_AXIS_ATTRIBUTE)
        return n->type == XML_ELEMENT_NODE ? reinterpret_cast<xmlNodePtr>(n->properties) : nullptr;
    return isHolder(n) ? n->children : nullptr;
}

// The fused step: candidates of every input node, judged by the quick
// predicates inline or by the general ones afterwards. Duplicates (from
// nested input nodes) are dropped, keeping the first. With a chain, each
// surviving candidate is taken through the chain's steps and what comes
// out is the result. *ordered is cleared when a chain of child steps is
// seen to leave document order.
bool runFused(xmlXPathParserContextPtr ctxt, Fused mode, const NodeTest &test,
              xmlNodeSetPtr inputSet, const int *predicates, int predicateCount, int limit,
              const Chain &chain, xmlNodeSetPtr result, bool *ordered) {
    if (limit < 0) return true;  // [0] or below: nothing
    QuickPredicate quick[kInlinePredicates];
    bool inlined = predicateCount <= kInlinePredicates;
    for (int p = 0; p < predicateCount && inlined; p++)
        inlined = prepareQuickPredicate(ctxt, predicates[p], &quick[p]);
    int quickCount = inlined ? predicateCount : 0;
    Matcher match(test);
    PointerSet seen;
    int count = inputSet != nullptr ? inputSet->nodeCount : 0;
    bool dedupe = count > 1;

    // Chain buffers: level outputs, reused for every candidate.
    struct Buffers {
        xmlNodeSetPtr sets[2] = {nullptr, nullptr};
        ~Buffers() {
            xmlXPathFreeNodeSet(sets[0]);
            xmlXPathFreeNodeSet(sets[1]);
        }
    } buffers;
    Matcher levelMatch[kMaxChain];
    for (int l = 0; l < chain.count; l++) levelMatch[l] = Matcher(chain.tests[l]);
    if (chain.count > 1) {
        buffers.sets[0] = xmlXPathNodeSetCreate(nullptr);
        buffers.sets[1] = xmlXPathNodeSetCreate(nullptr);
        if (buffers.sets[0] == nullptr || buffers.sets[1] == nullptr) return false;
    }
    bool checkOrder = chain.childLevels && *ordered;
    bool depthChecked = false;
    xmlNodePtr lastOut = nullptr;
    auto emit = [&](xmlNodePtr n) {
        if (checkOrder && !depthChecked) {
            depthChecked = true;
            checkOrder = *ordered = shallow(n);
        }
        if (checkOrder && lastOut != nullptr && lastOut->parent != n->parent)
            checkOrder = *ordered = xmlXPathCmpNodes(lastOut, n) == 1;
        lastOut = n;
        return nodeSetPush(result, n);
    };
    // Takes a candidate through the chain: all levels but the last into
    // the buffers, the last straight into the result.
    auto throughChain = [&](xmlNodePtr candidate) {
        xmlNodePtr single[1] = {candidate};
        xmlNodePtr *in = single;
        int inCount = 1;
        for (int l = 0; l < chain.count; l++) {
            bool last = l == chain.count - 1;
            xmlNodeSetPtr out = last ? nullptr : buffers.sets[l & 1];
            if (out != nullptr) out->nodeCount = 0;
            for (int i = 0; i < inCount; i++)
                for (xmlNodePtr cur = levelFirst(chain.tests[l], in[i]); cur != nullptr;
                     cur = cur->next) {
                    if (!levelMatch[l](cur)) continue;
                    if (!(last ? emit(cur) : nodeSetPush(out, cur))) return false;
                }
            if (!last) {
                in = out->nodeArray;
                inCount = out->nodeCount;
            }
        }
        return true;
    };
    if (limit > 0) {
        // Positions count among one parent's children: the n-th match of
        // each parent, the only predicate.
        CountStack counts;
        auto keep = [&](xmlNodePtr n) {
            if (dedupe) {
                int r = seen.insert(n);
                if (r < 0) return false;
                if (r == 0) return true;
            }
            return nodeSetPush(result, n);
        };
        for (int i = 0; i < count; i++) {
            xmlNodePtr start = inputSet->nodeArray[i];
            if (start != nullptr && !walkNth(mode, start, limit, match, keep, counts)) return false;
        }
        return true;
    }
    auto visit = [&](xmlNodePtr n) {
        if (!match(n)) return true;
        for (int p = 0; p < quickCount; p++)
            if (!judgeQuickPredicate(quick[p], n)) return true;
        if (dedupe) {
            int r = seen.insert(n);
            if (r < 0) return false;
            if (r == 0) return true;
        }
        return chain.count > 0 ? throughChain(n) : nodeSetPush(result, n);
    };
    for (int i = 0; i < count; i++) {
        xmlNodePtr start = inputSet->nodeArray[i];
        if (start != nullptr && !walkFused(mode, start, visit)) return false;
    }
    if (quickCount == predicateCount) return true;
    for (int p = 0; p < predicateCount && result->nodeCount > 0; p++)
        if (!filterSet(ctxt, result, predicates[p])) return false;
    return true;
}

// A step that may join a chain: child or attribute axis, a test that
// needs no evaluation, no predicates, and a prefix that resolves.
bool chainable(xmlXPathContextPtr c, const xmlXPathStepOp &s, NodeTest *t) {
    if (s.op != XML_XPATH_OP_COLLECT || s.rewriteType != 0 || s.child2 != -1) return false;
    if (s.value != XML_XPATH_AXIS_CHILD && s.value != XML_XPATH_AXIS_ATTRIBUTE) return false;
    if (s.value2 == XML_XPATH_TEST_NONE || s.value2 == XML_XPATH_TEST_NS) return false;
    *t = {s.value, s.value2, s.value3, static_cast<const xmlChar *>(s.value4),
          static_cast<const xmlChar *>(s.value5), nullptr};
    if (t->prefix != nullptr) {
        t->uri = xmlXPathNsLookup(c, t->prefix);
        if (t->uri == nullptr) return false;
    }
    return true;
}

// Whether all predicates of the chain ending at last are quick ones.
bool predicatesQuick(xmlXPathParserContextPtr ctxt, int last) {
    xmlXPathCompExprPtr comp = ctxt->comp;
    int n = 0;
    for (int p = last; p >= 0 && p < comp->stepCount && comp->steps[p].op == XML_XPATH_OP_PREDICATE;
         p = comp->steps[p].child1) {
        QuickPredicate q;
        if (++n > kInlinePredicates || !prepareQuickPredicate(ctxt, comp->steps[p].child2, &q))
            return false;
    }
    return true;
}

// Collection of a location step over the input on top of the stack (see
// the file comment). inputSorted: that input is in document order without
// duplicates.
void collect(xmlXPathParserContextPtr ctxt, const xmlXPathStepOp &op, Fused fused,
             const Chain &chain, bool inputSorted, bool *sortedOut) {
    xmlXPathContextPtr c = ctxt->context;
    if (ctxt->value == nullptr || !isNodeSetType(ctxt->value)) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_TYPE);
        return;
    }
    NodeTest s{op.value, op.value2, op.value3, static_cast<const xmlChar *>(op.value4),
               static_cast<const xmlChar *>(op.value5), nullptr};
    if (s.prefix != nullptr) {
        s.uri = xmlXPathNsLookup(c, s.prefix);
        if (s.uri == nullptr) {
            xmlXPathErr(ctxt, XML_XPATH_ERR_UNDEF_PREFIX);
            return;
        }
    }
    if (s.test == XML_XPATH_TEST_NS) {
        unimplemented(__FILE__, __LINE__);
    } else if (s.test == XML_XPATH_TEST_NONE) {
        xmlGenericError(xmlGenericErrorContext, "Internal error at %s:%d\n", __FILE__, __LINE__);
        return;
    }
    Iterator next = iteratorFor(s.axis);
    if (next == nullptr) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_OPERAND);
        return;
    }
    int predicateCount;
    bool listed;
    int *predicates = predicateList(ctxt->comp, op.child2, &predicateCount, &listed);
    if (!listed) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
        return;
    }

    // [n] with an integer constant as the only predicate: the axis stops
    // at its n-th match, which is then the only survivor.
    int limit = 0;
    if (predicateCount == 1) {
        const xmlXPathStepOp &pred = ctxt->comp->steps[predicates[0]];
        auto constant = static_cast<const xmlXPathObject *>(pred.value4);
        if (pred.op == XML_XPATH_OP_VALUE && constant != nullptr &&
            constant->type == XML_XPATH_TYPE_NUMBER) {
            double v = constant->numberValue;
            if (v == std::trunc(v) && v <= 2147483647.0) {
                limit = v < 1 ? -1 : static_cast<int>(v);
                predicateCount = 0;
            }
        }
    }

    xmlXPathObjectPtr input = valuePop(ctxt);
    xmlNodeSetPtr inputSet = input->nodeSet;
    int inputCount = inputSet != nullptr ? inputSet->nodeCount : 0;
    bool ordered = inputSorted || inputCount <= 1;
    xmlNodePtr savedNode = c->node;
    xmlDocPtr savedDoc = c->doc;
    xmlNodeSetPtr result = xmlXPathNodeSetCreate(nullptr);
    bool failed = result == nullptr;

    if (fused != Fused::None) {
        if (!failed)
            failed = !runFused(ctxt, fused, s, inputSet, predicates, predicateCount, limit, chain,
                               result, &ordered);
    } else {
        xmlNodeSetPtr expanded = nullptr;
        if (op.rewriteType == XML_XPATH_REWRITE_DOS_CHILD_ELEM && inputSet != nullptr) {
            expanded = xmlXPathNodeSetCreate(nullptr);
            bool ok = expanded != nullptr;
            for (int i = 0; ok && i < inputSet->nodeCount; i++)
                ok = addElementHolders(expanded, inputSet->nodeArray[i]);
            if (!ok) {
                xmlXPathFreeNodeSet(expanded);
                xmlXPathFreeNodeSet(result);
                xmlFree(predicates);
                release(ctxt, input);
                xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
                return;
            }
            ordered = ordered && inputCount <= 1;
            inputSet = expanded;
        }
        // Document order of the result, as far as it can be told cheaply:
        // each context node's block is in order on a forward axis; blocks
        // of a sorted input follow one another on the attribute and self
        // axes and, with no predicates, on the descendant axis; on other
        // forward axes each block boundary is checked.
        bool multiple = inputSet != nullptr && inputSet->nodeCount > 1;
        bool checkBlocks = false;
        if (!forwardAxis(s.axis)) {
            ordered = false;
        } else if (multiple && ordered) {
            bool proven = s.axis == XML_XPATH_AXIS_ATTRIBUTE || s.axis == XML_XPATH_AXIS_SELF ||
                          (s.axis == XML_XPATH_AXIS_DESCENDANT && predicateCount == 0 && limit == 0);
            checkBlocks = !proven;
        }
        xmlNodePtr lastOut = nullptr, lastOwner = nullptr;

        xmlNodeSetPtr seq = xmlXPathNodeSetCreate(nullptr);
        PointerSet seen;
        bool dedupe =
            axisNeedsDuplicateCheck(s.axis) && (inputSet != nullptr && inputSet->nodeCount > 1);
        // Without duplicate checks, predicates or a range the matches go
        // straight into the result.
        bool direct = !dedupe && predicateCount == 0 && limit == 0 &&
                      s.axis != XML_XPATH_AXIS_NAMESPACE;
        failed = failed || seq == nullptr;
        Matcher match(s);
        int count = inputSet != nullptr ? inputSet->nodeCount : 0;
        // Adds a node that survived its block to the result, checking the
        // order of child blocks on the way.
        auto emit = [&](xmlNodePtr ctxtNode, xmlNodePtr n) {
            if (checkBlocks && ctxtNode != lastOwner) {
                // Children of two siblings follow one another; else one
                // comparison per block, which costs the depth of the tree:
                // deep trees are left to the sort.
                bool siblings = s.axis == XML_XPATH_AXIS_CHILD && lastOwner != nullptr &&
                                lastOwner->parent != nullptr &&
                                lastOwner->parent == ctxtNode->parent;
                if (lastOut == nullptr)
                    checkBlocks = ordered = shallow(n);
                else if (!siblings)
                    checkBlocks = ordered = xmlXPathCmpNodes(lastOut, n) == 1;
                lastOwner = ctxtNode;
            }
            lastOut = n;
            return n->type == XML_NAMESPACE_DECL ? xmlXPathNodeSetAddUnique(result, n) >= 0
                                                 : nodeSetPush(result, n);
        };
        for (int i = 0; i < count && !failed; i++) {
            xmlNodePtr ctxtNode = inputSet->nodeArray[i];
            c->node = ctxtNode;
            for (xmlNodePtr cur = limit < 0 ? nullptr : next(ctxt, nullptr); cur != nullptr;
                 cur = next(ctxt, cur)) {
                if (!match(cur)) continue;
                if (direct) {
                    if (!emit(ctxtNode, cur)) {
                        failed = true;
                        break;
                    }
                    continue;
                }
                int r = cur->type == XML_NAMESPACE_DECL && ctxtNode->type == XML_ELEMENT_NODE
                            ? xmlXPathNodeSetAddNs(seq, ctxtNode, reinterpret_cast<xmlNsPtr>(cur))
                            : xmlXPathNodeSetAddUnique(seq, cur);
                if (r < 0) {
                    failed = true;
                    break;
                }
                if (limit > 0 && seq->nodeCount >= limit) break;
            }
            if (s.axis == XML_XPATH_AXIS_NAMESPACE && c->tmpNsList != nullptr) {
                xmlFree(c->tmpNsList);
                c->tmpNsList = nullptr;
            }
            if (direct) continue;
            for (int p = 0; p < predicateCount && !failed && seq->nodeCount > 0; p++)
                failed = !filterSet(ctxt, seq, predicates[p]);
            if (limit != 0) {
                // Keep only the n-th match (none when the axis ran short).
                int keepIndex = limit > 0 && seq->nodeCount >= limit ? limit - 1 : -1;
                for (int k = 0; k < seq->nodeCount; k++) {
                    if (k == keepIndex) continue;
                    xmlNodePtr n = seq->nodeArray[k];
                    if (n->type == XML_NAMESPACE_DECL)
                        xmlXPathNodeSetFreeNs(reinterpret_cast<xmlNsPtr>(n));
                    seq->nodeArray[k] = nullptr;
                }
                if (keepIndex >= 0) {
                    seq->nodeArray[0] = seq->nodeArray[keepIndex];
                    if (keepIndex != 0) seq->nodeArray[keepIndex] = nullptr;
                    seq->nodeCount = 1;
                } else {
                    seq->nodeCount = 0;
                }
            }
            c->node = ctxtNode;
            for (int k = 0; k < seq->nodeCount && !failed; k++) {
                xmlNodePtr n = seq->nodeArray[k];
                seq->nodeArray[k] = nullptr;
                bool add = true;
                if (dedupe) {
                    if (n->type == XML_NAMESPACE_DECL) {
                        add = !xmlXPathNodeSetContains(result, n);
                    } else {
                        int r = seen.insert(n);
                        if (r < 0) failed = true;
                        add = r == 1;
                    }
                }
                if (add && !failed) {
                    // The entry (or namespace copy) moves into the result.
                    if (!emit(ctxtNode, n)) failed = true;
                    if (n->type == XML_NAMESPACE_DECL)
                        xmlXPathNodeSetFreeNs(reinterpret_cast<xmlNsPtr>(n));
                } else if (n->type == XML_NAMESPACE_DECL) {
                    xmlXPathNodeSetFreeNs(reinterpret_cast<xmlNsPtr>(n));
                }
            }
            for (int k = 0; k < seq->nodeCount; k++) {
                xmlNodePtr n = seq->nodeArray[k];
                if (n != nullptr && n->type == XML_NAMESPACE_DECL)
                    xmlXPathNodeSetFreeNs(reinterpret_cast<xmlNsPtr>(n));
                seq->nodeArray[k] = nullptr;
            }
            seq->nodeCount = 0;
        }
        xmlXPathFreeNodeSet(seq);
        xmlXPathFreeNodeSet(expanded);
    }
    c->node = savedNode;
    c->doc = savedDoc;
    if (predicateCount > 0 || limit != 0) {
        c->contextSize = -1;
        c->proximityPosition = -1;
    }
    xmlFree(predicates);
    if (failed || ctxt->error != 0) {
        release(ctxt, input);
        xmlXPathFreeNodeSet(result);
        if (ctxt->error == 0) xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
        return;
    }
    if (sortedOut != nullptr) *sortedOut = ordered || result->nodeCount <= 1;
    xmlXPathObjectPtr out = xmlXPathWrapNodeSet(result);
    passTree(input, out);  // nodes reached inside a value tree keep it alive
    release(ctxt, input);
    push(ctxt, out);
}

}  // namespace

namespace orvex::xpath {

bool nodeMatches(const NodeTest &s, const xmlNode *n) {
    switch (s.test) {
    case XML_XPATH_TEST_TYPE:
        if (s.type == 0) {
            switch (n->type) {
            case XML_ELEMENT_NODE:
            case XML_ATTRIBUTE_NODE:
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
            case XML_PROCESSING_INSTRUCTION_NODE:
            case XML_COMMENT_NODE:
            case XML_DOCUMENT_NODE:
            case XML_HTML_DOCUMENT_NODE:
            case XML_DOCBOOK_DOCUMENT_NODE:
            case XML_NAMESPACE_DECL:
                return true;
            default:
                return false;
            }
        }
        if (s.type == XML_TEXT_NODE)
            return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE;
        return n->type == s.type;
    case XML_XPATH_TEST_PI:
        return n->type == XML_PROCESSING_INSTRUCTION_NODE &&
               (s.name == nullptr || xmlStrEqual(n->name, s.name));
    case XML_XPATH_TEST_ALL:
        if (s.axis == XML_XPATH_AXIS_ATTRIBUTE) {
            if (n->type != XML_ATTRIBUTE_NODE) return false;
            return s.prefix == nullptr ||
                   (n->ns != nullptr && xmlStrEqual(n->ns->href, s.uri));
        }
        if (s.axis == XML_XPATH_AXIS_NAMESPACE) return n->type == XML_NAMESPACE_DECL;
        if (n->type != XML_ELEMENT_NODE) return false;
        return s.prefix == nullptr || (n->ns != nullptr && xmlStrEqual(n->ns->href, s.uri));
    case XML_XPATH_TEST_NAME:
        if (s.axis == XML_XPATH_AXIS_ATTRIBUTE) {
            if (n->type != XML_ATTRIBUTE_NODE || !xmlStrEqual(n->name, s.name)) return false;
            if (s.prefix != nullptr) return n->ns != nullptr && xmlStrEqual(n->ns->href, s.uri);
            return n->ns == nullptr || n->ns->prefix == nullptr;
        }
        if (s.axis == XML_XPATH_AXIS_NAMESPACE) {
            if (n->type != XML_NAMESPACE_DECL) return false;
            auto ns = reinterpret_cast<const xmlNs *>(n);
            return ns->prefix != nullptr && xmlStrEqual(ns->prefix, s.name);
        }
        if (n->type != XML_ELEMENT_NODE || !xmlStrEqual(n->name, s.name)) return false;
        if (s.prefix != nullptr) return n->ns != nullptr && xmlStrEqual(n->ns->href, s.uri);
        return n->ns == nullptr;
    default:
        return false;
    }
}

bool predicateTrue(xmlXPathContextPtr ctxt, xmlXPathObjectPtr res) {
    if (res == nullptr) return false;
    switch (res->type) {
    case XML_XPATH_TYPE_BOOLEAN: return res->boolValue != 0;
    case XML_XPATH_TYPE_NUMBER: return res->numberValue == ctxt->proximityPosition;
    case XML_XPATH_TYPE_NODESET:
    case XML_XPATH_TYPE_VALUE_TREE: return res->nodeSet != nullptr && res->nodeSet->nodeCount > 0;
    case XML_XPATH_TYPE_STRING: return res->stringValue != nullptr && res->stringValue[0] != 0;
    case XML_XPATH_TYPE_LOCATIONSET: {
        auto set = static_cast<xmlLocationSetPtr>(res->user);
        return set != nullptr && set->locationCount > 0;
    }
    default:
        xmlGenericError(xmlGenericErrorContext, "Internal error at %s:%d\n", __FILE__, __LINE__);
        return false;
    }
}

bool filterSet(xmlXPathParserContextPtr ctxt, xmlNodeSetPtr set, int predicate) {
    xmlXPathContextPtr c = ctxt->context;
    int size = set->nodeCount;
    if (size == 0) return true;
    xmlDocPtr doc = c->doc;
    QuickPredicate quick;
    bool isQuick = prepareQuickPredicate(ctxt, predicate, &quick);
    int kept = 0;
    for (int i = 0; i < size; i++) {
        xmlNodePtr n = set->nodeArray[i];
        bool keep;
        if (isQuick) {
            keep = judgeQuickPredicate(quick, n);
        } else {
            c->node = n;
            if (n->type != XML_NAMESPACE_DECL && n->doc != nullptr) c->doc = n->doc;
            c->contextSize = size;
            c->proximityPosition = i + 1;
            int depth = ctxt->valueCount;
            evalStep(ctxt, predicate);
            if (ctxt->error != 0) return false;
            xmlXPathObjectPtr res = ctxt->valueCount > depth ? valuePop(ctxt) : nullptr;
            keep = predicateTrue(c, res);
            release(ctxt, res);
            while (ctxt->valueCount > depth) release(ctxt, valuePop(ctxt));
        }
        if (keep) {
            set->nodeArray[kept++] = n;
        } else if (n->type == XML_NAMESPACE_DECL) {
            xmlXPathNodeSetFreeNs(reinterpret_cast<xmlNsPtr>(n));
        }
        c->doc = doc;
    }
    for (int i = kept; i < size; i++) set->nodeArray[i] = nullptr;
    set->nodeCount = kept;
    return true;
}

void evalCollect(xmlXPathParserContextPtr ctxt, int index, bool *sorted) {
    if (sorted != nullptr) *sorted = false;
    if (ctxt->error != 0) return;
    xmlXPathCompExprPtr comp = ctxt->comp;
    Chain chain;
    int base = index;
    Fused fused = fusedForm(ctxt, comp->steps[index]);
    if (fused == Fused::None) {
        // Plain steps over a fused step with quick predicates (or none)
        // run as a chain inside its walk: //item/@qty, //a[@k='1']/b/@c.
        NodeTest levels[kMaxChain];
        int n = 0, step = index;
        while (n < kMaxChain && chainable(ctxt->context, comp->steps[step], &levels[n]) &&
               comp->steps[step].child1 >= 0 && comp->steps[step].child1 < step) {
            step = comp->steps[step].child1;
            n++;
            if (comp->steps[step].op != XML_XPATH_OP_COLLECT) break;
            Fused below = fusedForm(ctxt, comp->steps[step]);
            if (below == Fused::None) continue;
            if (!predicatesQuick(ctxt, comp->steps[step].child2)) break;
            fused = below;
            base = step;
            for (int l = 0; l < n; l++) {
                chain.tests[l] = levels[n - 1 - l];
                if (chain.tests[l].axis == XML_XPATH_AXIS_CHILD) chain.childLevels = true;
            }
            chain.count = n;
            break;
        }
    }
    const xmlXPathStepOp &op = comp->steps[base];
    // A fused descendant step takes the input of the skipped
    // descendant-or-self step.
    int input = op.child1;
    if (fused == Fused::DescendantChildren || fused == Fused::DescendantAttributes)
        input = comp->steps[op.child1].child1;
    bool inputSorted = false;
    if (input >= 0 && input < comp->stepCount) {
        if (comp->steps[input].op == XML_XPATH_OP_COLLECT)
            evalCollect(ctxt, input, &inputSorted);
        else
            evalStep(ctxt, input);
    }
    if (ctxt->error != 0) return;
    collect(ctxt, op, fused, chain, inputSorted, sorted);
}

}  // namespace orvex::xpath
