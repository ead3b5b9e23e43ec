/*
 * xmlregexp.h: XML Schema regular expressions, their execution, and the
 * content-expression algebra.
 */
#ifndef ORVEX_XMLREGEXP_H
#define ORVEX_XMLREGEXP_H

#include <stdio.h>

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>
#include <orvex/buffer.h>
#include <orvex/dict.h>

ORVEX_BEGIN_DECLS

/* ---- Regular expressions and their execution ---- */

/*
 * A compiled expression or automaton. Immutable once built: one may be
 * shared by several threads, each running its own execution context.
 */
typedef struct _xmlRegexp xmlRegexp;
typedef xmlRegexp *xmlRegexpPtr;

/* One run of a compiled automaton in push mode. */
typedef struct _xmlRegExecCtxt xmlRegExecCtxt;
typedef xmlRegExecCtxt *xmlRegExecCtxtPtr;

/*
 * Called for each transition taken in push mode. The first argument is the
 * data pointer given to xmlRegNewExecCtxt; token is the transition's token,
 * transdata the data given when the transition was built and inputdata the
 * data given with the pushed token.
 */
typedef void (*xmlRegExecCallbacks)(xmlRegExecCtxtPtr exec, const xmlChar *token,
                                    void *transdata, void *inputdata);

ORVEX_API xmlRegexpPtr xmlRegexpCompile(const xmlChar *regexp);
ORVEX_API void xmlRegFreeRegexp(xmlRegexpPtr regexp);
ORVEX_API int xmlRegexpExec(xmlRegexpPtr comp, const xmlChar *value);
ORVEX_API void xmlRegexpPrint(FILE *output, xmlRegexpPtr regexp);
ORVEX_API int xmlRegexpIsDeterminist(xmlRegexpPtr comp);

ORVEX_API xmlRegExecCtxtPtr xmlRegNewExecCtxt(xmlRegexpPtr comp, xmlRegExecCallbacks callback,
                                              void *data);
ORVEX_API void xmlRegFreeExecCtxt(xmlRegExecCtxtPtr exec);
ORVEX_API int xmlRegExecPushString(xmlRegExecCtxtPtr exec, const xmlChar *value, void *data);
ORVEX_API int xmlRegExecPushString2(xmlRegExecCtxtPtr exec, const xmlChar *value,
                                    const xmlChar *value2, void *data);
ORVEX_API int xmlRegExecNextValues(xmlRegExecCtxtPtr exec, int *nbval, int *nbneg,
                                   xmlChar **values, int *terminal);
ORVEX_API int xmlRegExecErrInfo(xmlRegExecCtxtPtr exec, const xmlChar **string, int *nbval,
                                int *nbneg, xmlChar **values, int *terminal);


/* ---- Content expressions ---- */

/*
 * Content expressions: hash-consed content models over names (atoms) with
 * sequence, choice and counted repetition, checked by derivation. Nodes
 * belong to the context that made them and are reference counted;
 * constructors consume the references passed to them, every returned node
 * carries one reference for the caller.
 */
typedef struct _xmlExpCtxt xmlExpCtxt;
typedef xmlExpCtxt *xmlExpCtxtPtr;
typedef struct _xmlExpNode xmlExpNode;
typedef xmlExpNode *xmlExpNodePtr;

typedef enum {
    XML_EXP_EMPTY = 0,
    XML_EXP_FORBID = 1,
    XML_EXP_ATOM = 2,
    XML_EXP_SEQ = 3,
    XML_EXP_OR = 4,
    XML_EXP_COUNT = 5
} xmlExpNodeType;

/* The shared nodes for the empty sequence and for the empty language. */
ORVEX_VAR xmlExpNodePtr emptyExp;
ORVEX_VAR xmlExpNodePtr forbiddenExp;

ORVEX_API xmlExpCtxtPtr xmlExpNewCtxt(int maxNodes, xmlDictPtr dict);
ORVEX_API void xmlExpFreeCtxt(xmlExpCtxtPtr ctxt);
ORVEX_API int xmlExpCtxtNbNodes(xmlExpCtxtPtr ctxt);
ORVEX_API int xmlExpCtxtNbCons(xmlExpCtxtPtr ctxt);

ORVEX_API xmlExpNodePtr xmlExpParse(xmlExpCtxtPtr ctxt, const char *expr);
ORVEX_API xmlExpNodePtr xmlExpNewAtom(xmlExpCtxtPtr ctxt, const xmlChar *name, int len);
ORVEX_API xmlExpNodePtr xmlExpNewOr(xmlExpCtxtPtr ctxt, xmlExpNodePtr left, xmlExpNodePtr right);
ORVEX_API xmlExpNodePtr xmlExpNewSeq(xmlExpCtxtPtr ctxt, xmlExpNodePtr left, xmlExpNodePtr right);
/* max -1: unbounded. */
ORVEX_API xmlExpNodePtr xmlExpNewRange(xmlExpCtxtPtr ctxt, xmlExpNodePtr subset, int min, int max);
ORVEX_API void xmlExpRef(xmlExpNodePtr expr);
ORVEX_API void xmlExpFree(xmlExpCtxtPtr ctxt, xmlExpNodePtr expr);

ORVEX_API int xmlExpIsNillable(xmlExpNodePtr expr);
/* -1 when unbounded (or for NULL); saturates at INT_MAX. */
ORVEX_API int xmlExpMaxToken(xmlExpNodePtr expr);
ORVEX_API int xmlExpGetLanguage(xmlExpCtxtPtr ctxt, xmlExpNodePtr expr, const xmlChar **langList,
                                int len);
ORVEX_API int xmlExpGetStart(xmlExpCtxtPtr ctxt, xmlExpNodePtr expr, const xmlChar **tokList,
                             int len);
ORVEX_API xmlExpNodePtr xmlExpStringDerive(xmlExpCtxtPtr ctxt, xmlExpNodePtr expr,
                                           const xmlChar *str, int len);
/*
 * The sequences w such that u w matches expr for every u matched by sub
 * (forbiddenExp when there is none). NULL on failure, when the check needs
 * too much work, or when that remainder is no single expression of this
 * algebra (it is an intersection of several derivatives of expr).
 */
ORVEX_API xmlExpNodePtr xmlExpExpDerive(xmlExpCtxtPtr ctxt, xmlExpNodePtr expr, xmlExpNodePtr sub);
/* -1 also when the check needs too much work (counted repetitions with
 * huge bounds, exponentially many derivatives). */
ORVEX_API int xmlExpSubsume(xmlExpCtxtPtr ctxt, xmlExpNodePtr expr, xmlExpNodePtr sub);
ORVEX_API void xmlExpDump(xmlBufferPtr buf, xmlExpNodePtr expr);

ORVEX_END_DECLS

#endif
