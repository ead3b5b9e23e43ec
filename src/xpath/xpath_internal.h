// Private interface shared by the XPath sources: error helpers, the object
// cache, node-set internals and limits.
#pragma once

#include <cstddef>
#include <cstdint>

#include <orvex/xpath.h>
#include <orvex/xpathInternals.h>

namespace orvex::xpath {

// Deepest nesting of expressions the compiler accepts (parentheses,
// predicates, function arguments). Each level costs about a dozen frames of
// the recursive-descent parser, so this keeps the stack use small while
// staying far above what real expressions need.
constexpr int kMaxParseDepth = 400;
// Deepest step tree a compiled expression may have (a long chain such as
// 1+1+...+1 or a/b/c/...); walks over the step tree may recurse this deep.
constexpr int kMaxStepDepth = 5000;

// Memory error: with a context, into its lastError and error callback only;
// without, through the library's raising routine at level fatal.
void memoryError(xmlXPathContextPtr ctxt, const char *what);

// Writes "Unimplemented block at %s:%d\n" to the generic error channel.
void unimplemented(const char *file, int line);

// True for the namespace copies a node set owns: an xmlNs whose next link
// is the owning element rather than another declaration.
inline bool isNamespaceCopy(const void *node) {
    auto ns = static_cast<const xmlNs *>(node);
    return ns != nullptr && ns->type == XML_NAMESPACE_DECL && ns->next != nullptr &&
           ns->next->type != XML_NAMESPACE_DECL;
}

// Copy of a namespace node for a set; the node itself when no copy is
// needed; nullptr after a memory error ("duplicating namespace").
xmlNodePtr dupNamespaceNode(xmlNsPtr ns, xmlNodePtr owner);

// Two entries denote the same node (namespace nodes by owner and prefix).
bool sameNode(xmlNodePtr a, xmlNodePtr b);

// Adds without duplicate check; returns false on memory failure (the set
// is unchanged).
bool nodeSetAppend(xmlNodeSetPtr set, xmlNodePtr node);

// Order number that xmlXPathOrderDocElems stored in an element, 0 if none.
inline intptr_t orderNumber(const xmlNode *n) {
    if (n->type != XML_ELEMENT_NODE) return 0;
    auto v = reinterpret_cast<intptr_t>(n->content);
    return v < 0 ? -v : 0;
}

// Sorting comparison: the plain document-order comparison extended to
// place text-like nodes by the numbers of nearby elements.
int cmpNodesForSort(xmlNodePtr node1, xmlNodePtr node2);

// Number formatting into buf (at least 100 bytes), NUL-terminated.
void formatNumber(double value, char *buf, size_t size);

// Parses the characters [begin, end) that the caller already checked to be
// digits, an optional point with digits and an optional exponent, to the
// nearest double.
double decimalToDouble(const char *begin, const char *end);

// The object cache: obtaining objects and releasing temporaries.
xmlXPathObjectPtr cacheNewNodeSet(xmlXPathContextPtr ctxt, xmlNodePtr node);
xmlXPathObjectPtr cacheNewString(xmlXPathContextPtr ctxt, const xmlChar *str);
xmlXPathObjectPtr cacheWrapString(xmlXPathContextPtr ctxt, xmlChar *str);
xmlXPathObjectPtr cacheNewBoolean(xmlXPathContextPtr ctxt, int value);
xmlXPathObjectPtr cacheNewFloat(xmlXPathContextPtr ctxt, double value);
void releaseObject(xmlXPathContextPtr ctxt, xmlXPathObjectPtr obj);
void freeCache(xmlXPathContextCachePtr cache);

// Location sets held by type 7 objects.
void freeLocationSet(xmlLocationSetPtr set);
xmlLocationSetPtr copyLocationSet(const xmlLocationSet *set);

// Frees the tree a node-set object owns: from the root in user when there
// is one, else each node of its set with its following siblings. Clears
// boolValue.
void freeOwnedTree(xmlXPathObjectPtr obj);

// Moves ownership of from's tree (if any) to to.
inline void passTree(xmlXPathObjectPtr from, xmlXPathObjectPtr to) {
    if (from == nullptr || to == nullptr || !from->boolValue) return;
    to->boolValue = 1;
    to->user = from->user;
    from->boolValue = 0;
    from->user = nullptr;
}

// Registers the core function library into a new context; false when an
// entry could not be added.
bool registerCoreFunctions(xmlXPathContextPtr ctxt);

// The streaming fast path of the compiler: nullptr when the expression is
// not handed to the streaming patterns.
xmlXPathCompExprPtr tryStreamCompile(xmlXPathContextPtr ctxt, const xmlChar *str);

// The descendant rewrite of //name over a finished expression.
void rewriteDescendants(xmlXPathCompExprPtr comp);

// ---- evaluation internals shared by the evaluator files ----

// Evaluates the step at index (the walk of xpath_eval.cpp).
void evalStep(xmlXPathParserContextPtr ctxt, int index);

// Evaluates the COLLECT step at index. When sorted is given it is set to
// whether the pushed set is known to be in document order without
// duplicates, so that a SORT right above may skip its work.
void evalCollect(xmlXPathParserContextPtr ctxt, int index, bool *sorted);

// Keeps the nodes of set for which the predicate expression holds, with
// context size and positions counted within set. false on error.
bool filterSet(xmlXPathParserContextPtr ctxt, xmlNodeSetPtr set, int predicate);

// The predicate-result rule against the context's proximity position.
bool predicateTrue(xmlXPathContextPtr ctxt, xmlXPathObjectPtr res);

// A location step's node test with its prefix resolved.
struct NodeTest {
    int axis, test, type;
    const xmlChar *name, *prefix, *uri;
};

// Whether n passes the node test.
bool nodeMatches(const NodeTest &t, const xmlNode *n);

// What the evaluator may assume about a core function in a predicate.
enum class FunctionKind {
    ContextDependent,  // reads the context size or position, or not ours
    Number,            // returns a number (a positional test at the top)
    Other,             // returns a boolean, string or node set
};
FunctionKind coreFunctionKind(xmlXPathFunction f);

// The function a FUNCTION step will call, when that can be known without
// running a caller's lookup hook; nullptr otherwise.
xmlXPathFunction knownFunction(xmlXPathContextPtr c, const xmlXPathStepOp &s);

// Values of subexpressions that do not depend on the context (absolute
// paths, literals, core functions of such arguments) met inside predicates,
// kept for the rest of one run so that a predicate evaluated for every
// candidate computes them once (xpath_memo.cpp). memoPrepare is called at
// the start of a run (false after a memory failure, reported), memoRelease
// at its end; memoLookup pushes a kept value and answers true, memoRecord
// keeps the value just computed when it is worth it.
bool memoPrepare(xmlXPathParserContextPtr ctxt);
bool memoLookup(xmlXPathParserContextPtr ctxt, int index);
void memoRecord(xmlXPathParserContextPtr ctxt, int index);
void memoRelease(xmlXPathParserContextPtr ctxt);

// Whether the predicate at index gives each node the same truth whatever
// the context size and position, and evaluating it cannot be observed
// (core functions only, no lookup hooks). Such predicates may be applied
// to nodes in any grouping and order.
bool predicateIsNodeLocal(xmlXPathParserContextPtr ctxt, int index);

// Predicates of the shapes [@a], [a], [@a = 'lit'], [@a != 5] (either
// operand order), judged on a node without evaluating steps.
struct QuickPredicate {
    enum Kind { None, Exists, EqualString, EqualNumber } kind = None;
    bool notEqual = false;
    NodeTest test{};
    const xmlChar *literal = nullptr;
    double number = 0;
};

// Recognises the predicate at index; false when it has another shape or
// its prefix does not resolve (the general path then reports that).
bool prepareQuickPredicate(xmlXPathParserContextPtr ctxt, int index, QuickPredicate *q);

// The predicate's truth for n.
bool judgeQuickPredicate(const QuickPredicate &q, xmlNodePtr n);

// The string value of n when it can be read in place (a text-like node,
// or an element or attribute with one text child); nullptr when it has to
// be assembled.
const xmlChar *stringValueInPlace(const xmlNode *n);

// Appends a node that is not a namespace node; false on memory failure.
inline bool nodeSetPush(xmlNodeSetPtr set, xmlNodePtr node) {
    if (set->nodeCount < set->nodeCapacity && node->type != XML_NAMESPACE_DECL) {
        set->nodeArray[set->nodeCount++] = node;
        return true;
    }
    return nodeSetAppend(set, node);
}

// Whether an object holds a node set (value trees included).
inline bool isNodeSetType(const xmlXPathObject *o) {
    return o != nullptr &&
           (o->type == XML_XPATH_TYPE_NODESET || o->type == XML_XPATH_TYPE_VALUE_TREE);
}

// Gives an object back to the context's cache (or frees it).
inline void release(xmlXPathParserContextPtr ctxt, xmlXPathObjectPtr obj) {
    releaseObject(ctxt->context, obj);
}

// Pushes obj on the value stack; a nullptr obj is a memory failure.
inline bool push(xmlXPathParserContextPtr ctxt, xmlXPathObjectPtr obj) {
    if (obj == nullptr) {
        if (ctxt->error == 0) ctxt->error = XML_XPATH_ERR_MEMORY;
        return false;
    }
    return valuePush(ctxt, obj) >= 0;
}

// Whether the children of n belong to the XPath tree (the tree the child
// and descendant axes walk).
inline bool hasTreeChildren(const xmlNode *n) {
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAGMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_DOCBOOK_DOCUMENT_NODE:
        return true;
    default:
        return false;
    }
}

// Nodes the XPath tree leaves out among siblings: DTDs and declarations.
inline bool skippedSibling(const xmlNode *n) {
    return n->type == XML_DTD_NODE || n->type == XML_DOCUMENT_TYPE_NODE ||
           n->type == XML_ENTITY_DECL || n->type == XML_ELEMENT_DECL ||
           n->type == XML_ATTRIBUTE_DECL;
}

// Asks for the next sibling of a node whose subtree is entered, so that
// its load overlaps the walk of the subtree: nodes are separate records,
// and a walk is otherwise one dependent memory load after another.
inline void prefetchSibling(const xmlNode *n) {
    if (n->next != nullptr) __builtin_prefetch(n->next);
}

// Next node in document order within the tree below top (entering the
// children of cur only when descend is set, never skipped siblings), or
// nullptr.
inline xmlNodePtr nextInTree(xmlNodePtr cur, xmlNodePtr top, bool descend = true) {
    if (descend && hasTreeChildren(cur) && cur->children != nullptr) {
        prefetchSibling(cur);
        xmlNodePtr c = cur->children;
        while (c != nullptr && skippedSibling(c)) c = c->next;
        if (c != nullptr) return c;
    }
    while (cur != nullptr && cur != top) {
        for (xmlNodePtr s = cur->next; s != nullptr; s = s->next)
            if (!skippedSibling(s)) return s;
        cur = cur->parent;
    }
    return nullptr;
}

}  // namespace orvex::xpath
