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

/* The tables of a DTD and of a document: hash tables of the records below. */
typedef struct _xmlHashTable xmlNotationTable;
typedef xmlNotationTable *xmlNotationTablePtr;
typedef struct _xmlHashTable xmlElementTable;
typedef xmlElementTable *xmlElementTablePtr;
typedef struct _xmlHashTable xmlAttributeTable;
typedef xmlAttributeTable *xmlAttributeTablePtr;
typedef struct _xmlHashTable xmlIDTable;
typedef xmlIDTable *xmlIDTablePtr;
typedef struct _xmlHashTable xmlRefTable;
typedef xmlRefTable *xmlRefTablePtr;

typedef struct _xmlID xmlID;
typedef xmlID *xmlIDPtr;

ORVEX_API void xmlFreeNotationTable(xmlNotationTablePtr table);
ORVEX_API void xmlFreeElementTable(xmlElementTablePtr table);
ORVEX_API void xmlFreeAttributeTable(xmlAttributeTablePtr table);

/* Attribute declarations by (attribute name, element name). */
ORVEX_API xmlAttributePtr xmlGetDtdAttrDesc(xmlDtdPtr dtd, const xmlChar *elem,
                                            const xmlChar *name);
ORVEX_API xmlAttributePtr xmlGetDtdQAttrDesc(xmlDtdPtr dtd, const xmlChar *elem,
                                             const xmlChar *name, const xmlChar *prefix);

/* IDs and references of a document. */
ORVEX_API xmlIDPtr xmlAddID(xmlValidCtxtPtr ctxt, xmlDocPtr doc, const xmlChar *value,
                            xmlAttrPtr attr);
ORVEX_API int xmlIsID(xmlDocPtr doc, xmlNodePtr elem, xmlAttrPtr attr);
ORVEX_API int xmlRemoveID(xmlDocPtr doc, xmlAttrPtr attr);
ORVEX_API void xmlFreeIDTable(xmlIDTablePtr table);
ORVEX_API void xmlFreeRefTable(xmlRefTablePtr table);

ORVEX_END_DECLS

#endif
