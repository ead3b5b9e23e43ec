/*
 * valid.h: DTD validation.
 *
 * The validation context record is declared here because every parser
 * context embeds one.
 */
#ifndef ORVEX_VALID_H
#define ORVEX_VALID_H

#include <orvex/xmlexports.h>
#include <orvex/tree.h>

ORVEX_BEGIN_DECLS

typedef void (*xmlValidityErrorFunc)(void *ctx, const char *msg, ...);
typedef void (*xmlValidityWarningFunc)(void *ctx, const char *msg, ...);

typedef struct _xmlValidState xmlValidState;
struct _xmlAutomata;
struct _xmlAutomataState;

/* Marker values of a validation context embedded in a parser context. */
#define XML_VCTXT_EMBEDDED 0xABCD1234
#define XML_VCTXT_DTD_FINISHED 0xABCD1235

typedef struct _xmlValidCtxt xmlValidCtxt;
typedef xmlValidCtxt *xmlValidCtxtPtr;
struct _xmlValidCtxt {
    void *userData;
    xmlValidityErrorFunc error;
    xmlValidityWarningFunc warning;
    xmlNodePtr node;                /* element stack of the tree validator */
    int nodeDepth;
    int nodeMax;
    xmlNodePtr *nodeStack;
    unsigned int marker;            /* XML_VCTXT_EMBEDDED inside a parser context */
    xmlDocPtr doc;
    int valid;
    xmlValidState *stateTop;        /* element stack of the push validator */
    int stateDepth;
    int stateMax;
    xmlValidState *stateStack;
    struct _xmlAutomata *automaton;
    struct _xmlAutomataState *automatonState;
};

ORVEX_END_DECLS

#endif
