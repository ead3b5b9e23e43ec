/*
 * xmlautomata.h: building automata over strings, as the validators do for
 * content models, and compiling them into an xmlRegexp run in push mode.
 */
#ifndef ORVEX_XMLAUTOMATA_H
#define ORVEX_XMLAUTOMATA_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>
#include <orvex/xmlregexp.h>

ORVEX_BEGIN_DECLS

/* The construction context; freed with xmlFreeAutomata. */
typedef struct _xmlAutomata xmlAutomata;
/* The structure has no definition in this header, so code including it can only hold the pointer
   and pass it on; instances come from xmlNewAutomata. */
typedef xmlAutomata *xmlAutomataPtr;

/* A state of an automaton under construction, owned by it. */
typedef struct _xmlAutomataState xmlAutomataState;
/* A state pointer is a borrowed handle: no function here frees a single state, and the handle must
   not be used once its automaton has been freed. */
typedef xmlAutomataState *xmlAutomataStatePtr;

ORVEX_API xmlAutomataPtr xmlNewAutomata(void);
/* Ends the life of the states as well, so drop every xmlAutomataStatePtr obtained from am before
   or along with this call. */
ORVEX_API void xmlFreeAutomata(xmlAutomataPtr am);

/* Construction grows outwards from this state: it serves as the first "from" argument of the
   transition functions below. */
ORVEX_API xmlAutomataStatePtr xmlAutomataGetInitState(xmlAutomataPtr am);
ORVEX_API int xmlAutomataSetFinalState(xmlAutomataPtr am, xmlAutomataStatePtr state);
ORVEX_API xmlAutomataStatePtr xmlAutomataNewState(xmlAutomataPtr am);

/* The result is a state, so calls can be chained: to match "a" then "b", the state reached on "a"
   becomes "from" in the call for "b". The signature takes no release callback for data. */
ORVEX_API xmlAutomataStatePtr xmlAutomataNewTransition(xmlAutomataPtr am, xmlAutomataStatePtr from,
                                                       xmlAutomataStatePtr to,
                                                       const xmlChar *token, void *data);
ORVEX_API xmlAutomataStatePtr xmlAutomataNewTransition2(xmlAutomataPtr am, xmlAutomataStatePtr from,
                                                        xmlAutomataStatePtr to,
                                                        const xmlChar *token,
                                                        const xmlChar *token2, void *data);
ORVEX_API xmlAutomataStatePtr xmlAutomataNewNegTrans(xmlAutomataPtr am, xmlAutomataStatePtr from,
                                                     xmlAutomataStatePtr to, const xmlChar *token,
                                                     const xmlChar *token2, void *data);
/* The limits are given directly in the call, so no counter has to be created first, unlike
   xmlAutomataNewCountedTrans. */
ORVEX_API xmlAutomataStatePtr xmlAutomataNewCountTrans(xmlAutomataPtr am, xmlAutomataStatePtr from,
                                                       xmlAutomataStatePtr to,
                                                       const xmlChar *token, int min, int max,
                                                       void *data);
ORVEX_API xmlAutomataStatePtr xmlAutomataNewCountTrans2(xmlAutomataPtr am, xmlAutomataStatePtr from,
                                                        xmlAutomataStatePtr to,
                                                        const xmlChar *token,
                                                        const xmlChar *token2, int min, int max,
                                                        void *data);
ORVEX_API xmlAutomataStatePtr xmlAutomataNewOnceTrans(xmlAutomataPtr am, xmlAutomataStatePtr from,
                                                      xmlAutomataStatePtr to, const xmlChar *token,
                                                      int min, int max, void *data);
ORVEX_API xmlAutomataStatePtr xmlAutomataNewOnceTrans2(xmlAutomataPtr am, xmlAutomataStatePtr from,
                                                       xmlAutomataStatePtr to,
                                                       const xmlChar *token,
                                                       const xmlChar *token2, int min, int max,
                                                       void *data);
ORVEX_API xmlAutomataStatePtr xmlAutomataNewAllTrans(xmlAutomataPtr am, xmlAutomataStatePtr from,
                                                     xmlAutomataStatePtr to, int lax);
/* An epsilon transition consumes no token, which lets alternative branches join: the ends of an
   "a" branch and a "b" branch can both lead to one common state. */
ORVEX_API xmlAutomataStatePtr xmlAutomataNewEpsilon(xmlAutomataPtr am, xmlAutomataStatePtr from,
                                                    xmlAutomataStatePtr to);
/* The counter argument is a number from xmlAutomataNewCounter, so that call comes first, on the
   same automaton. */
ORVEX_API xmlAutomataStatePtr xmlAutomataNewCountedTrans(xmlAutomataPtr am,
                                                         xmlAutomataStatePtr from,
                                                         xmlAutomataStatePtr to, int counter);
ORVEX_API xmlAutomataStatePtr xmlAutomataNewCounterTrans(xmlAutomataPtr am,
                                                         xmlAutomataStatePtr from,
                                                         xmlAutomataStatePtr to, int counter);
/* The range is fixed here because the transitions using the counter receive only its number: for 2
   to 4 repetitions, pass min 2 and max 4, then hand the result to them. */
ORVEX_API int xmlAutomataNewCounter(xmlAutomataPtr am, int min, int max);

ORVEX_API xmlRegexpPtr xmlAutomataCompile(xmlAutomataPtr am);
/* Takes the automaton, not the compiled xmlRegexp, so ask while am still exists. Two transitions
   on "a" from one state to different states make an automaton non-deterministic. */
ORVEX_API int xmlAutomataIsDeterminist(xmlAutomataPtr am);

ORVEX_END_DECLS

#endif
