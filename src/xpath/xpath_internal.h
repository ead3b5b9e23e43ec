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

}  // namespace orvex::xpath
