/*
 * xpath.h: XPath 1.0 values, compilation and evaluation.
 *
 * An application creates an xmlXPathContext over a document, optionally
 * registers variables, functions and namespace prefixes in it, compiles an
 * expression (or evaluates its text directly) and receives an
 * xmlXPathObject, which it frees with xmlXPathFreeObject.
 */
#ifndef ORVEX_XPATH_H
#define ORVEX_XPATH_H

#include <stdio.h>

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>
#include <orvex/xmlerror.h>
#include <orvex/dict.h>
#include <orvex/hash.h>
#include <orvex/tree.h>

/* Holds the data model and outer entry points of XPath evaluation. Expression text is turned into
   an xmlXPathCompExpr, an array of step operations, which is run against an xmlXPathContext
   supplying the document, the current node, variables, functions and prefixes. During a run an
   xmlXPathParserContext links the two and carries the value stack and the error number; the
   outcome leaves as an xmlXPathObject. The structures defined here are visible to client code, so
   their field order and the enum numbers are part of the binary interface. */
ORVEX_BEGIN_DECLS

/* ---- values ---- */

typedef enum {
    XML_XPATH_TYPE_UNDEFINED = 0,
    XML_XPATH_TYPE_NODESET = 1,
    XML_XPATH_TYPE_BOOLEAN = 2,
    XML_XPATH_TYPE_NUMBER = 3,
    XML_XPATH_TYPE_STRING = 4,
    XML_XPATH_TYPE_POINT = 5,
    XML_XPATH_TYPE_RANGE = 6,
    XML_XPATH_TYPE_LOCATIONSET = 7,
    XML_XPATH_TYPE_USERS = 8,
    XML_XPATH_TYPE_VALUE_TREE = 9
} xmlXPathObjectType;

/* Nodes in the order they were added; namespace nodes may be private copies
 * (an xmlNs whose next link is the owning element). */
typedef struct _xmlNodeSet xmlNodeSet;
typedef xmlNodeSet *xmlNodeSetPtr;
struct _xmlNodeSet {
    int nodeCount;
    /* Slots allocated in nodeArray, of which the first nodeCount are in use: with nodeCount 3 the
       valid indexes are 0 to 2, whatever the capacity. */
    int nodeCapacity;
    /* Namespace nodes share this array through a cast, so find out what an entry is before using
       fields that only a real xmlNode has. */
    xmlNodePtr *nodeArray;
};

typedef struct _xmlXPathObject xmlXPathObject;
typedef xmlXPathObject *xmlXPathObjectPtr;
/* A tagged record, not a union: check type before reading any other field. Because boolValue
   doubles as the ownership mark of node sets, turning a true boolean into a node set without
   resetting it would make the object an owner of its nodes. */
struct _xmlXPathObject {
    xmlXPathObjectType type;
    xmlNodeSetPtr nodeSet;
    int boolValue;  /* node sets: non-zero when the object owns the nodes */
    double numberValue;
    xmlChar *stringValue;
    /* Untyped slots for kinds without a field of their own; type decides what to cast them to. */
    void *user;
    int index;
    void *user2;
    int index2;
};

/* The XPointer location set held by a type 7 object; it owns its entries. */
typedef struct _xmlLocationSet xmlLocationSet;
typedef xmlLocationSet *xmlLocationSetPtr;
struct _xmlLocationSet {
    int locationCount;
    int locationMax;
    /* Since the set owns these objects, the same object must not be put in two sets, or it would
       be released twice. */
    xmlXPathObjectPtr *locations;
};

/* ---- contexts ---- */

typedef struct _xmlXPathContext xmlXPathContext;
typedef xmlXPathContext *xmlXPathContextPtr;
typedef struct _xmlXPathParserContext xmlXPathParserContext;
typedef xmlXPathParserContext *xmlXPathParserContextPtr;
typedef struct _xmlXPathCompExpr xmlXPathCompExpr;
typedef xmlXPathCompExpr *xmlXPathCompExprPtr;
/* Left incomplete in this header, so client code can carry the pointer but not look inside or
   allocate one. */
typedef struct _xmlXPathContextCache xmlXPathContextCache;
typedef xmlXPathContextCache *xmlXPathContextCachePtr;

/* A function pops its nargs arguments and pushes one result. */
typedef void (*xmlXPathFunction)(xmlXPathParserContextPtr ctxt, int nargs);
/* Returns a new object owned by the caller, or NULL. */
typedef xmlXPathObjectPtr (*xmlXPathVariableLookupFunc)(void *data, const xmlChar *name,
                                                        const xmlChar *nsUri);
/* Yields the function to call, not its result; that function then follows the stack contract of
   xmlXPathFunction. */
typedef xmlXPathFunction (*xmlXPathFuncLookupFunc)(void *data, const xmlChar *name,
                                                   const xmlChar *nsUri);

/* Flags of xmlXPathContext.flags read by the compiler. */
#define XML_XPATH_FLAG_CHECK_PREFIXES (1 << 0)
/* The flags are separate bits and may be combined: a flags value of 3 sets both. */
#define XML_XPATH_FLAG_NO_VARIABLES (1 << 1)

struct _xmlXPathContext {
    xmlDocPtr doc;
    xmlNodePtr node;  /* NULL: the document node */
    xmlHashTablePtr variableTable;
    xmlHashTablePtr functionTable;
    xmlNsPtr *namespaces;
    int nsCount;
    void *user;
    int contextSize;
    /* XPath positions start at 1. While a predicate filters three nodes, the position runs from 1
       to 3 and the size stays 3, which is what position() and last() report. */
    int proximityPosition;
    int xptr;
    xmlNodePtr here;
    xmlNodePtr origin;
    xmlHashTablePtr namespaceTable;
    xmlXPathVariableLookupFunc variableLookup;
    void *variableLookupData;
    void *extra;
    const xmlChar *function;
    const xmlChar *functionURI;
    xmlXPathFuncLookupFunc functionLookup;
    void *functionLookupData;
    xmlNsPtr *tmpNsList;
    int tmpNsCount;
    void *userData;
    xmlStructuredErrorFunc error;
    /* Embedded by value, which is why this header needs the full xmlError definition. A change in
       the size of that record moves every field below. */
    xmlError lastError;
    xmlNodePtr debugNode;
    xmlDictPtr dict;
    int flags;
    xmlXPathContextCachePtr cache;
};

/* Error numbers; the structured error code is 1200 plus the number. */
typedef enum {
    /* Structured codes are derived by addition, so XML_XPATH_ERR_EXPR (7) is reported as 1207 and
       XML_XPATH_ERR_UNDEF_PREFIX (19) as 1219. Renumbering an entry here also changes the code
       that handlers see. */
    XML_XPATH_ERR_OK = 0,
    XML_XPATH_ERR_NUMBER = 1,
    XML_XPATH_ERR_UNFINISHED_LITERAL = 2,
    XML_XPATH_ERR_START_LITERAL = 3,
    XML_XPATH_ERR_VARIABLE_REF = 4,
    XML_XPATH_ERR_UNDEF_VARIABLE = 5,
    XML_XPATH_ERR_INVALID_PREDICATE = 6,
    XML_XPATH_ERR_EXPR = 7,
    XML_XPATH_ERR_UNCLOSED = 8,
    XML_XPATH_ERR_UNKNOWN_FUNC = 9,
    XML_XPATH_ERR_INVALID_OPERAND = 10,
    XML_XPATH_ERR_INVALID_TYPE = 11,
    XML_XPATH_ERR_INVALID_ARITY = 12,
    XML_XPATH_ERR_INVALID_CTXT_SIZE = 13,
    XML_XPATH_ERR_INVALID_CTXT_POSITION = 14,
    XML_XPATH_ERR_MEMORY = 15,
    XML_XPATH_ERR_XPTR_SYNTAX = 16,
    XML_XPATH_ERR_XPTR_RESOURCE = 17,
    XML_XPATH_ERR_XPTR_SUB_RESOURCE = 18,
    XML_XPATH_ERR_UNDEF_PREFIX = 19,
    XML_XPATH_ERR_ENCODING = 20,
    XML_XPATH_ERR_INVALID_CHAR = 21,
    XML_XPATH_ERR_INVALID_CTXT = 22,
    XML_XPATH_ERR_UNKNOWN = 23
} xmlXPathError;

/* ---- compiled expressions ---- */

typedef enum {
    XML_XPATH_OP_END = 0,
    XML_XPATH_OP_AND = 1,
    XML_XPATH_OP_OR = 2,
    XML_XPATH_OP_EQUAL = 3,
    XML_XPATH_OP_CMP = 4,
    XML_XPATH_OP_PLUS = 5,
    XML_XPATH_OP_MULT = 6,
    XML_XPATH_OP_UNION = 7,
    XML_XPATH_OP_ROOT = 8,
    XML_XPATH_OP_NODE = 9,
    XML_XPATH_OP_RESET = 10,
    XML_XPATH_OP_COLLECT = 11,
    XML_XPATH_OP_VALUE = 12,
    XML_XPATH_OP_VARIABLE = 13,
    XML_XPATH_OP_FUNCTION = 14,
    XML_XPATH_OP_ARG = 15,
    XML_XPATH_OP_PREDICATE = 16,
    XML_XPATH_OP_FILTER = 17,
    XML_XPATH_OP_SORT = 18,
    XML_XPATH_OP_RANGETO = 19
} xmlXPathOp;

/* Numbering starts at 1, so a zero value names no axis. In XPath the ancestor and preceding axes,
   with their variants, count positions backwards from the context node: preceding-sibling::*[1] is
   the nearest earlier sibling, not the first one in the document. */
typedef enum {
    XML_XPATH_AXIS_ANCESTOR = 1,
    XML_XPATH_AXIS_ANCESTOR_OR_SELF = 2,
    XML_XPATH_AXIS_ATTRIBUTE = 3,
    XML_XPATH_AXIS_CHILD = 4,
    XML_XPATH_AXIS_DESCENDANT = 5,
    XML_XPATH_AXIS_DESCENDANT_OR_SELF = 6,
    XML_XPATH_AXIS_FOLLOWING = 7,
    XML_XPATH_AXIS_FOLLOWING_SIBLING = 8,
    XML_XPATH_AXIS_NAMESPACE = 9,
    XML_XPATH_AXIS_PARENT = 10,
    XML_XPATH_AXIS_PRECEDING = 11,
    XML_XPATH_AXIS_PRECEDING_SIBLING = 12,
    XML_XPATH_AXIS_SELF = 13
} xmlXPathAxis;

typedef enum {
    XML_XPATH_TEST_NONE = 0,
    XML_XPATH_TEST_TYPE = 1,
    XML_XPATH_TEST_PI = 2,
    XML_XPATH_TEST_ALL = 3,
    XML_XPATH_TEST_NS = 4,
    XML_XPATH_TEST_NAME = 5
} xmlXPathTest;

#define XML_XPATH_REWRITE_DOS_CHILD_ELEM 1

typedef struct _xmlXPathStepOp xmlXPathStepOp;
typedef xmlXPathStepOp *xmlXPathStepOpPtr;
/* One node of the compiled expression. The generic value slots have no fixed meaning; op decides
   how they are read. */
struct _xmlXPathStepOp {
    xmlXPathOp op;
    /* Children are given as integers, that is positions in the steps array, so they stay valid
       when the array is moved to grow. */
    int child1;
    int child2;
    int value;
    int value2;
    int value3;
    void *value4;
    void *value5;
    void *cache;
    void *cacheURI;
    int rewriteType;
};

struct _xmlXPathCompExpr {
    int stepCount;
    int stepMax;
    xmlXPathStepOp *steps;
    int last;
    xmlChar *expr;
    xmlDictPtr dict;
    void *stream;  /* compiled streaming pattern, or NULL */
};

struct _xmlXPathParserContext {
    /* Reading position within the text that starts at base. The difference cur - base is an offset
       in bytes, not characters: after one two-byte UTF-8 character it is 2. */
    const xmlChar *cur;
    const xmlChar *base;
    /* Extension functions and the arithmetic routines return void, so this is where a caller
       learns that one of them failed. Check it after such a call before using the stack. */
    int error;
    xmlXPathContextPtr context;
    xmlXPathObjectPtr value;
    /* Number of stack entries in use, against valueMax allocated. Go through valuePush and
       valuePop rather than editing these fields, so that the count, the array and value stay in
       step. */
    int valueCount;
    int valueMax;
    xmlXPathObjectPtr *valueStack;
    xmlXPathCompExprPtr comp;
    int xptr;
    xmlNodePtr ancestor;
    /* Values kept during one evaluation; private to the library, not part
       of the historical layout. */
    void *memo;
};

/* ---- special numbers ---- */

ORVEX_VAR double xmlXPathNAN;
/* These are variables, not constants: C code cannot use them in static initialisers, and assigning
   to one would alter it for the whole process. */
ORVEX_VAR double xmlXPathPINF;
ORVEX_VAR double xmlXPathNINF;

ORVEX_API void xmlXPathInit(void);
/* Needed because NaN compares unequal even to itself, so val == xmlXPathNAN is false for every
   val. */
ORVEX_API int xmlXPathIsNaN(double val);
ORVEX_API int xmlXPathIsInf(double val);

/* ---- objects and node sets ---- */

ORVEX_API void xmlXPathFreeObject(xmlXPathObjectPtr obj);
ORVEX_API xmlXPathObjectPtr xmlXPathObjectCopy(xmlXPathObjectPtr val);
ORVEX_API void xmlXPathFreeNodeSetList(xmlXPathObjectPtr obj);
ORVEX_API xmlNodeSetPtr xmlXPathNodeSetCreate(xmlNodePtr val);
ORVEX_API void xmlXPathFreeNodeSet(xmlNodeSetPtr set);
ORVEX_API int xmlXPathCmpNodes(xmlNodePtr node1, xmlNodePtr node2);
ORVEX_API long xmlXPathOrderDocElems(xmlDocPtr doc);

/* ---- conversions ---- */

ORVEX_API int xmlXPathCastNumberToBoolean(double val);
/* By the XPath rule only the length matters: an empty string is false, while "0" and "false" are
   both true. */
ORVEX_API int xmlXPathCastStringToBoolean(const xmlChar *val);
ORVEX_API int xmlXPathCastNodeSetToBoolean(xmlNodeSetPtr ns);
ORVEX_API int xmlXPathCastToBoolean(xmlXPathObjectPtr val);
ORVEX_API double xmlXPathCastBooleanToNumber(int val);
ORVEX_API double xmlXPathCastStringToNumber(const xmlChar *val);
ORVEX_API double xmlXPathCastNodeToNumber(xmlNodePtr node);
/* XPath goes through the string value of the node that is first in document order, so the other
   nodes do not count; an empty set gives NaN. */
ORVEX_API double xmlXPathCastNodeSetToNumber(xmlNodeSetPtr ns);
ORVEX_API double xmlXPathCastToNumber(xmlXPathObjectPtr val);
ORVEX_API xmlChar *xmlXPathCastBooleanToString(int val);
/* XPath writes integers without a decimal point, so 3.0 becomes "3"; the special values become
   "NaN", "Infinity" and "-Infinity". The new string is released with xmlFree. */
ORVEX_API xmlChar *xmlXPathCastNumberToString(double val);
ORVEX_API xmlChar *xmlXPathCastNodeToString(xmlNodePtr node);
ORVEX_API xmlChar *xmlXPathCastNodeSetToString(xmlNodeSetPtr ns);
ORVEX_API xmlChar *xmlXPathCastToString(xmlXPathObjectPtr val);
ORVEX_API xmlXPathObjectPtr xmlXPathConvertBoolean(xmlXPathObjectPtr val);
ORVEX_API xmlXPathObjectPtr xmlXPathConvertNumber(xmlXPathObjectPtr val);
ORVEX_API xmlXPathObjectPtr xmlXPathConvertString(xmlXPathObjectPtr val);

/* ---- contexts ---- */

ORVEX_API xmlXPathContextPtr xmlXPathNewContext(xmlDocPtr doc);
ORVEX_API void xmlXPathFreeContext(xmlXPathContextPtr ctxt);
ORVEX_API int xmlXPathContextSetCache(xmlXPathContextPtr ctxt, int active, int value,
                                      int options);

/* ---- compilation ---- */

ORVEX_API xmlXPathCompExprPtr xmlXPathCompile(const xmlChar *str);
/* Unlike xmlXPathCompile, this one receives a context, so the compiler flags set in ctxt->flags
   can reach it. */
ORVEX_API xmlXPathCompExprPtr xmlXPathCtxtCompile(xmlXPathContextPtr ctxt, const xmlChar *str);
ORVEX_API void xmlXPathFreeCompExpr(xmlXPathCompExprPtr comp);

/* ---- evaluation ---- */

ORVEX_API xmlXPathObjectPtr xmlXPathEval(const xmlChar *str, xmlXPathContextPtr ctx);
ORVEX_API xmlXPathObjectPtr xmlXPathEvalExpression(const xmlChar *str, xmlXPathContextPtr ctxt);
ORVEX_API xmlXPathObjectPtr xmlXPathCompiledEval(xmlXPathCompExprPtr comp,
                                                 xmlXPathContextPtr ctx);
/* 1 or 0, -1 on error. */
ORVEX_API int xmlXPathCompiledEvalToBoolean(xmlXPathCompExprPtr comp, xmlXPathContextPtr ctxt);
/* In XPath a number in a predicate is compared with the current position and other types are
   converted to boolean. At position 2, [2] holds and [2.5] does not, while ["0"] holds as a
   non-empty string. */
ORVEX_API int xmlXPathEvalPredicate(xmlXPathContextPtr ctxt, xmlXPathObjectPtr res);

ORVEX_END_DECLS

#endif
