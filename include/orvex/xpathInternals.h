/*
 * xpathInternals.h: the XPath interfaces for extension writers: object
 * constructors, node-set operations, the registration tables, the parser
 * context and error reporting.
 */
#ifndef ORVEX_XPATH_INTERNALS_H
#define ORVEX_XPATH_INTERNALS_H

#include <stdio.h>

#include <orvex/xmlexports.h>
#include <orvex/xpath.h>

/* Gives extension code the parts an XPath function or an embedding evaluator is built from. A
   function receives the parser context, pops its arguments from the value stack, works on plain
   values or node sets, wraps the outcome in a new object and pushes it; failures are recorded
   through xmlXPathErr. Functions, variables and prefixes are registered on the xmlXPathContext and
   must be there before an expression that needs them is evaluated. The operators, axes and core
   functions use the same parser context, so they can be called from extension code too. */
ORVEX_BEGIN_DECLS

/* ---- objects ---- */

ORVEX_API xmlXPathObjectPtr xmlXPathNewFloat(double val);
ORVEX_API xmlXPathObjectPtr xmlXPathNewBoolean(int val);
ORVEX_API xmlXPathObjectPtr xmlXPathNewString(const xmlChar *val);
ORVEX_API xmlXPathObjectPtr xmlXPathNewCString(const char *val);
/* The parameter is not const here, unlike that of xmlXPathNewString, so a literal or other
   read-only text does not belong in it. */
ORVEX_API xmlXPathObjectPtr xmlXPathWrapString(xmlChar *val);
ORVEX_API xmlXPathObjectPtr xmlXPathWrapCString(char *val);
ORVEX_API xmlXPathObjectPtr xmlXPathWrapExternal(void *val);
ORVEX_API xmlXPathObjectPtr xmlXPathNewNodeSet(xmlNodePtr val);
/* Takes a whole set, where xmlXPathNewNodeSet starts from a single node. */
ORVEX_API xmlXPathObjectPtr xmlXPathWrapNodeSet(xmlNodeSetPtr val);
ORVEX_API xmlXPathObjectPtr xmlXPathNewValueTree(xmlNodePtr val);
ORVEX_API xmlXPathObjectPtr xmlXPathNewNodeSetList(xmlNodeSetPtr val);

/* ---- node sets ---- */

ORVEX_API int xmlXPathNodeSetAdd(xmlNodeSetPtr cur, xmlNodePtr val);
/* An XPath node set may not hold a node twice. A duplicate would show in results: two nodes with
   one of them doubled give count() = 3. */
ORVEX_API int xmlXPathNodeSetAddUnique(xmlNodeSetPtr cur, xmlNodePtr val);
/* The element is passed along because one declaration is in scope on many elements and yields a
   separate namespace node for each. The stored copy links back to its element, which is how the
   parent of a namespace node can be found. */
ORVEX_API int xmlXPathNodeSetAddNs(xmlNodeSetPtr cur, xmlNodePtr node, xmlNsPtr ns);
/* Continue with the returned set rather than assuming that val1 is still the one to use. */
ORVEX_API xmlNodeSetPtr xmlXPathNodeSetMerge(xmlNodeSetPtr val1, xmlNodeSetPtr val2);
ORVEX_API void xmlXPathNodeSetDel(xmlNodeSetPtr cur, xmlNodePtr val);
/* Here val is a position in nodeArray, counted from 0, whereas xmlXPathNodeSetDel looks for a
   given node. */
ORVEX_API void xmlXPathNodeSetRemove(xmlNodeSetPtr cur, int val);
ORVEX_API int xmlXPathNodeSetContains(xmlNodeSetPtr cur, xmlNodePtr val);
/* Sets keep the order of insertion, but XPath defines string and number conversion by the first
   node in document order, so order matters before code picks nodeArray[0]. */
ORVEX_API void xmlXPathNodeSetSort(xmlNodeSetPtr set);
ORVEX_API void xmlXPathNodeSetFreeNs(xmlNsPtr ns);

/* ---- set operations ---- */

ORVEX_API xmlNodeSetPtr xmlXPathDifference(xmlNodeSetPtr nodes1, xmlNodeSetPtr nodes2);
ORVEX_API xmlNodeSetPtr xmlXPathIntersection(xmlNodeSetPtr nodes1, xmlNodeSetPtr nodes2);
ORVEX_API xmlNodeSetPtr xmlXPathDistinctSorted(xmlNodeSetPtr nodes);
ORVEX_API xmlNodeSetPtr xmlXPathDistinct(xmlNodeSetPtr nodes);
ORVEX_API int xmlXPathHasSameNodes(xmlNodeSetPtr nodes1, xmlNodeSetPtr nodes2);
/* Document order decides the outcome: for a set a, b, c, d and the node c, the leading nodes are a
   and b. */
ORVEX_API xmlNodeSetPtr xmlXPathNodeLeadingSorted(xmlNodeSetPtr nodes, xmlNodePtr node);
ORVEX_API xmlNodeSetPtr xmlXPathNodeLeading(xmlNodeSetPtr nodes, xmlNodePtr node);
ORVEX_API xmlNodeSetPtr xmlXPathLeadingSorted(xmlNodeSetPtr nodes1, xmlNodeSetPtr nodes2);
ORVEX_API xmlNodeSetPtr xmlXPathLeading(xmlNodeSetPtr nodes1, xmlNodeSetPtr nodes2);
/* The mirror image of leading: for a, b, c, d and the node c, only d trails. The node itself
   belongs to neither side. */
ORVEX_API xmlNodeSetPtr xmlXPathNodeTrailingSorted(xmlNodeSetPtr nodes, xmlNodePtr node);
ORVEX_API xmlNodeSetPtr xmlXPathNodeTrailing(xmlNodeSetPtr nodes, xmlNodePtr node);
ORVEX_API xmlNodeSetPtr xmlXPathTrailingSorted(xmlNodeSetPtr nodes1, xmlNodeSetPtr nodes2);
ORVEX_API xmlNodeSetPtr xmlXPathTrailing(xmlNodeSetPtr nodes1, xmlNodeSetPtr nodes2);

/* ---- string parsing ---- */

ORVEX_API double xmlXPathStringEvalNumber(const xmlChar *str);

/* ---- registration ---- */

ORVEX_API int xmlXPathRegisterFunc(xmlXPathContextPtr ctxt, const xmlChar *name,
                                   xmlXPathFunction f);
/* Functions are identified by namespace URI and local name. The prefix in an expression is only a
   way to reach the URI, so p:f() needs p registered with xmlXPathRegisterNs for the same URI. */
ORVEX_API int xmlXPathRegisterFuncNS(xmlXPathContextPtr ctxt, const xmlChar *name,
                                     const xmlChar *nsUri, xmlXPathFunction f);
ORVEX_API void xmlXPathRegisterFuncLookup(xmlXPathContextPtr ctxt, xmlXPathFuncLookupFunc f,
                                          void *funcCtxt);
ORVEX_API xmlXPathFunction xmlXPathFunctionLookup(xmlXPathContextPtr ctxt, const xmlChar *name);
ORVEX_API xmlXPathFunction xmlXPathFunctionLookupNS(xmlXPathContextPtr ctxt,
                                                    const xmlChar *name, const xmlChar *nsUri);
ORVEX_API void xmlXPathRegisteredFuncsCleanup(xmlXPathContextPtr ctxt);
ORVEX_API int xmlXPathRegisterVariable(xmlXPathContextPtr ctxt, const xmlChar *name,
                                       xmlXPathObjectPtr value);
ORVEX_API int xmlXPathRegisterVariableNS(xmlXPathContextPtr ctxt, const xmlChar *name,
                                         const xmlChar *nsUri, xmlXPathObjectPtr value);
ORVEX_API void xmlXPathRegisterVariableLookup(xmlXPathContextPtr ctxt,
                                              xmlXPathVariableLookupFunc f, void *data);
ORVEX_API xmlXPathObjectPtr xmlXPathVariableLookup(xmlXPathContextPtr ctxt, const xmlChar *name);
ORVEX_API xmlXPathObjectPtr xmlXPathVariableLookupNS(xmlXPathContextPtr ctxt,
                                                     const xmlChar *name, const xmlChar *nsUri);
ORVEX_API void xmlXPathRegisteredVariablesCleanup(xmlXPathContextPtr ctxt);
/* The prefix belongs to the expressions, not to the document, and may differ from the one used
   there. XPath 1.0 treats an unprefixed name as having no namespace, so elements under a default
   namespace can be matched by name only through a prefix registered here. */
ORVEX_API int xmlXPathRegisterNs(xmlXPathContextPtr ctxt, const xmlChar *prefix,
                                 const xmlChar *nsUri);
/* The result is const and stays outside the caller's ownership; do not free it. */
ORVEX_API const xmlChar *xmlXPathNsLookup(xmlXPathContextPtr ctxt, const xmlChar *prefix);
ORVEX_API void xmlXPathRegisteredNsCleanup(xmlXPathContextPtr ctxt);

/* ---- parser context, errors, compiler helpers ---- */

ORVEX_API xmlXPathParserContextPtr xmlXPathNewParserContext(const xmlChar *str,
                                                            xmlXPathContextPtr ctxt);
ORVEX_API void xmlXPathFreeParserContext(xmlXPathParserContextPtr ctxt);
/* Pass the plain number from xmlXPathError, such as 7, not the structured code 1207. */
ORVEX_API void xmlXPathErr(xmlXPathParserContextPtr ctxt, int error);
ORVEX_API void xmlXPatherror(xmlXPathParserContextPtr ctxt, const char *file, int line,
                             int no);
ORVEX_API xmlChar *xmlXPathParseName(xmlXPathParserContextPtr ctxt);
/* An NCName has no colon, while a Name may contain one: on "p:item" this yields "p", and
   xmlXPathParseName can take the whole text. */
ORVEX_API xmlChar *xmlXPathParseNCName(xmlXPathParserContextPtr ctxt);
/* Node tests such as text() and node() look just like function calls, so a parser has to ask this
   before treating a name followed by a parenthesis as a function. */
ORVEX_API int xmlXPathIsNodeType(const xmlChar *name);
ORVEX_API void xmlXPathDebugDumpCompExpr(FILE *output, xmlXPathCompExprPtr comp, int depth);

/* ---- the value stack ---- */

ORVEX_API int valuePush(xmlXPathParserContextPtr ctxt, xmlXPathObjectPtr value);
/* The last argument comes off first: for contains("abc", "b") the first pop gives "b" and the
   second "abc". */
ORVEX_API xmlXPathObjectPtr valuePop(xmlXPathParserContextPtr ctxt);
ORVEX_API int xmlXPathPopBoolean(xmlXPathParserContextPtr ctxt);
/* Any double, NaN included, may be a genuine value, so a failure can be told apart only by looking
   at ctxt->error. */
ORVEX_API double xmlXPathPopNumber(xmlXPathParserContextPtr ctxt);
ORVEX_API xmlChar *xmlXPathPopString(xmlXPathParserContextPtr ctxt);
/* XPath has no conversion from other types to a node set, so the argument must already be one. */
ORVEX_API xmlNodeSetPtr xmlXPathPopNodeSet(xmlXPathParserContextPtr ctxt);
ORVEX_API void *xmlXPathPopExternal(xmlXPathParserContextPtr ctxt);

/* ---- evaluation ---- */

ORVEX_API void xmlXPathEvalExpr(xmlXPathParserContextPtr ctxt);
ORVEX_API int xmlXPathEvaluatePredicateResult(xmlXPathParserContextPtr ctxt,
                                              xmlXPathObjectPtr res);
ORVEX_API void xmlXPathRoot(xmlXPathParserContextPtr ctxt);
ORVEX_API int xmlXPathEqualValues(xmlXPathParserContextPtr ctxt);
/* Not the negation of xmlXPathEqualValues. With node sets XPath asks whether some node satisfies
   the comparison, so for nodes with the values "1" and "2" both = "1" and != "1" are true, and for
   an empty set both are false. */
ORVEX_API int xmlXPathNotEqualValues(xmlXPathParserContextPtr ctxt);
/* The two flags select the operator: inf 1 with strict 1 is <, inf 1 with strict 0 is <=, inf 0
   with strict 1 is >, and inf 0 with strict 0 is >=. */
ORVEX_API int xmlXPathCompareValues(xmlXPathParserContextPtr ctxt, int inf, int strict);
ORVEX_API void xmlXPathAddValues(xmlXPathParserContextPtr ctxt);
ORVEX_API void xmlXPathSubValues(xmlXPathParserContextPtr ctxt);
ORVEX_API void xmlXPathMultValues(xmlXPathParserContextPtr ctxt);
/* Floating-point division, with no error for zero: 1 div 0 is Infinity and 0 div 0 is NaN. */
ORVEX_API void xmlXPathDivValues(xmlXPathParserContextPtr ctxt);
/* The result takes the sign of the dividend: 5 mod -2 is 1 and -5 mod 2 is -1. */
ORVEX_API void xmlXPathModValues(xmlXPathParserContextPtr ctxt);
ORVEX_API void xmlXPathValueFlipSign(xmlXPathParserContextPtr ctxt);

/* ---- axes: each returns the node after cur (NULL: the first), or NULL ---- */

ORVEX_API xmlNodePtr xmlXPathNextSelf(xmlXPathParserContextPtr ctxt, xmlNodePtr cur);
ORVEX_API xmlNodePtr xmlXPathNextChild(xmlXPathParserContextPtr ctxt, xmlNodePtr cur);
ORVEX_API xmlNodePtr xmlXPathNextDescendant(xmlXPathParserContextPtr ctxt, xmlNodePtr cur);
ORVEX_API xmlNodePtr xmlXPathNextDescendantOrSelf(xmlXPathParserContextPtr ctxt,
                                                  xmlNodePtr cur);
ORVEX_API xmlNodePtr xmlXPathNextParent(xmlXPathParserContextPtr ctxt, xmlNodePtr cur);
/* Walks outwards, nearest ancestor first, so position 1 is the parent. */
ORVEX_API xmlNodePtr xmlXPathNextAncestor(xmlXPathParserContextPtr ctxt, xmlNodePtr cur);
ORVEX_API xmlNodePtr xmlXPathNextAncestorOrSelf(xmlXPathParserContextPtr ctxt, xmlNodePtr cur);
ORVEX_API xmlNodePtr xmlXPathNextFollowingSibling(xmlXPathParserContextPtr ctxt,
                                                  xmlNodePtr cur);
/* Descendants of the context node are left out, although they come later in the document. */
ORVEX_API xmlNodePtr xmlXPathNextFollowing(xmlXPathParserContextPtr ctxt, xmlNodePtr cur);
ORVEX_API xmlNodePtr xmlXPathNextNamespace(xmlXPathParserContextPtr ctxt, xmlNodePtr cur);
/* Attributes are reached by this axis alone; the child and descendant axes do not return them. */
ORVEX_API xmlNodePtr xmlXPathNextAttribute(xmlXPathParserContextPtr ctxt, xmlNodePtr cur);
/* Ancestors are left out. In a root r holding a (with child b) and then c, the nodes before c come
   as b, then a, and r is skipped. */
ORVEX_API xmlNodePtr xmlXPathNextPreceding(xmlXPathParserContextPtr ctxt, xmlNodePtr cur);
ORVEX_API xmlNodePtr xmlXPathNextPrecedingSibling(xmlXPathParserContextPtr ctxt,
                                                  xmlNodePtr cur);

/* ---- the core function library ---- */

ORVEX_API void xmlXPathRegisterAllFunctions(xmlXPathContextPtr ctxt);
/* Like the functions below, it has the xmlXPathFunction signature, so it can be registered as it
   stands. Arity is not fixed by the C type; nargs tells how many values were pushed. */
ORVEX_API void xmlXPathLastFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathPositionFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathCountFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathIdFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathLocalNameFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathNamespaceURIFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathStringFunction(xmlXPathParserContextPtr ctxt, int nargs);
/* Counts characters, not bytes: a single two-byte UTF-8 character has length 1. */
ORVEX_API void xmlXPathStringLengthFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathConcatFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathContainsFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathStartsWithFunction(xmlXPathParserContextPtr ctxt, int nargs);
/* Positions start at 1 and the range may begin before the string: substring("hello", 0, 3) covers
   positions 0 to 2 and gives "he". */
ORVEX_API void xmlXPathSubstringFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathSubstringBeforeFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathSubstringAfterFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathNormalizeFunction(xmlXPathParserContextPtr ctxt, int nargs);
/* Characters of the second argument without a partner in the third are removed: translate("cab",
   "abc", "AB") gives "AB". */
ORVEX_API void xmlXPathTranslateFunction(xmlXPathParserContextPtr ctxt, int nargs);
/* A language also matches its sublanguages, ignoring case: lang("en") is true under
   xml:lang="en-GB". */
ORVEX_API void xmlXPathLangFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathBooleanFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathNotFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathTrueFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathFalseFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathNumberFunction(xmlXPathParserContextPtr ctxt, int nargs);
/* One node whose text is not a number turns the whole sum into NaN; an empty set gives 0. */
ORVEX_API void xmlXPathSumFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathFloorFunction(xmlXPathParserContextPtr ctxt, int nargs);
ORVEX_API void xmlXPathCeilingFunction(xmlXPathParserContextPtr ctxt, int nargs);
/* Ties go towards positive infinity: 2.5 becomes 3 but -2.5 becomes -2, where C's round() would
   give -3. */
ORVEX_API void xmlXPathRoundFunction(xmlXPathParserContextPtr ctxt, int nargs);

ORVEX_END_DECLS

#endif
