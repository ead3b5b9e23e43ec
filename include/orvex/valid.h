/*
 * valid.h: DTD declarations, the ID and reference tables of a document, and
 * DTD validation.
 *
 * What a DTD declares lives in records that are nodes of the DTD's child
 * list and entries of hash tables hanging off the xmlDtd:
 *   elements    xmlElement, keyed by (local name, prefix)
 *   attributes  xmlAttribute (tree.h), keyed by (local name, prefix,
 *               element name as written)
 *   notations   xmlNotation, keyed by name (not in the child list)
 * The tables own their records. Strings of declarations are interned in
 * the document's dictionary when it has one, else copied; notation and
 * enumeration strings are always copies.
 *
 * A document keeps an ID table (value -> xmlID) and a reference table
 * (value -> xmlList of xmlRef, in insertion order). Records that point at an
 * attribute node never outlive it: freeing the attribute, giving it a new
 * value through the tree functions or moving it to another document removes
 * them.
 *
 * Errors go to the validation context's callbacks (a NULL context means the
 * thread's handlers) in the validity domain.
 */
#ifndef ORVEX_VALID_H
#define ORVEX_VALID_H

#include <orvex/xmlexports.h>
#include <orvex/tree.h>
#include <orvex/buffer.h>
#include <orvex/list.h>

ORVEX_BEGIN_DECLS

typedef void (*xmlValidityErrorFunc)(void *ctx, const char *msg, ...);
typedef void (*xmlValidityWarningFunc)(void *ctx, const char *msg, ...);

typedef struct _xmlValidState xmlValidState;
struct _xmlAutomata;
struct _xmlAutomataState;
struct _xmlRegexp;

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
    xmlValidState *stateTop;        /* element stack of the push validator; */
    int stateDepth;                 /* stateDepth > 0 means streaming mode */
    int stateMax;
    xmlValidState *stateStack;
    struct _xmlAutomata *automaton;
    struct _xmlAutomataState *automatonState;
};

/* --- element content models --------------------------------------------- */

typedef enum {
    XML_CONTENT_PCDATA = 1,
    XML_CONTENT_ELEMENT = 2,
    XML_CONTENT_SEQ = 3,
    XML_CONTENT_OR = 4
} xmlElementContentType;

typedef enum {
    XML_CONTENT_ONCE = 1,
    XML_CONTENT_OPT = 2,            /* ? */
    XML_CONTENT_MULT = 3,           /* * */
    XML_CONTENT_PLUS = 4            /* + */
} xmlElementContentOccur;

/* One particle of a model. Groups of three or more are right-nested chains
 * of SEQ or OR nodes: (a, b, c) is SEQ(a, SEQ(b, c)). A model stored by a
 * declaration made through the parser's validation context has the value 1
 * as the parent of its root. */
typedef struct _xmlElementContent xmlElementContent;
typedef xmlElementContent *xmlElementContentPtr;
struct _xmlElementContent {
    int type;                       /* xmlElementContentType */
    int occurrence;                 /* xmlElementContentOccur */
    const xmlChar *name;            /* ELEMENT: local name */
    struct _xmlElementContent *child1;
    struct _xmlElementContent *child2;
    struct _xmlElementContent *parent;
    const xmlChar *prefix;          /* ELEMENT: prefix or NULL */
};

typedef enum {
    XML_DECL_UNDEFINED = 0,         /* placeholder made by an early ATTLIST */
    XML_DECL_EMPTY = 1,
    XML_DECL_ANY = 2,
    XML_DECL_MIXED = 3,
    XML_DECL_CHILDREN = 4
} xmlElementTypeVal;

/* An element declaration (node kind XML_ELEMENT_DECL, parent: the DTD).
 * Placeholders are in the element table only, not in the child list. */
typedef struct _xmlElement xmlElement;
typedef xmlElement *xmlElementPtr;
struct _xmlElement {
    void *appData;
    xmlElementType type;            /* XML_ELEMENT_DECL */
    const xmlChar *name;            /* local name */
    struct _xmlNode *children;
    struct _xmlNode *last;
    struct _xmlDtd *parent;
    struct _xmlNode *next;
    struct _xmlNode *prev;
    struct _xmlDoc *doc;
    int contentType;                /* xmlElementTypeVal */
    xmlElementContent *content;
    xmlAttribute *attributes;       /* chained through nextInElement */
    const xmlChar *prefix;
    struct _xmlRegexp *compiledModel;
};

/* A notation declaration. */
typedef struct _xmlNotation xmlNotation;
typedef xmlNotation *xmlNotationPtr;
struct _xmlNotation {
    const xmlChar *name;
    const xmlChar *publicId;
    const xmlChar *systemId;
};

/* An ID; attr is NULL (and attrName set) when it was recorded in streaming
 * mode, where the attribute node does not outlive the event. */
typedef struct _xmlID xmlID;
typedef xmlID *xmlIDPtr;
struct _xmlID {
    struct _xmlID *next;            /* unused */
    const xmlChar *value;
    xmlAttrPtr attr;
    const xmlChar *attrName;
    int line;                       /* line of the attribute's element */
    struct _xmlDoc *doc;
};

/* A reference, with the same conventions as xmlID. */
typedef struct _xmlRef xmlRef;
typedef xmlRef *xmlRefPtr;
struct _xmlRef {
    struct _xmlRef *next;           /* unused */
    const xmlChar *value;
    xmlAttrPtr attr;
    const xmlChar *attrName;
    int line;
};

/* The tables of a DTD and of a document: hash tables of the records above. */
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

/* Model nodes. A name of the form prefix:local is split. ELEMENT needs a
 * name and the other kinds take none (both reported, the node is still
 * made); an unknown type gives NULL. Strings go to doc's dictionary when it
 * has one. Copies and frees walk models of any depth without recursion;
 * free with the document the model was made for. */
ORVEX_API xmlElementContentPtr xmlNewDocElementContent(xmlDocPtr doc, const xmlChar *name,
                                                       xmlElementContentType type);
ORVEX_API xmlElementContentPtr xmlNewElementContent(const xmlChar *name,
                                                    xmlElementContentType type);
ORVEX_API xmlElementContentPtr xmlCopyDocElementContent(xmlDocPtr doc,
                                                        xmlElementContentPtr content);
ORVEX_API xmlElementContentPtr xmlCopyElementContent(xmlElementContentPtr content);
ORVEX_API void xmlFreeDocElementContent(xmlDocPtr doc, xmlElementContentPtr cur);
ORVEX_API void xmlFreeElementContent(xmlElementContentPtr cur);

/* The text of a model appended to the NUL-terminated text in buf, whose
 * whole size is size; long models end with " ..." and buf never overflows.
 * With englob the model is parenthesised. The Sprintf form does nothing. */
ORVEX_API void xmlSnprintfElementContent(char *buf, int size, xmlElementContentPtr content,
                                         int englob);
ORVEX_API void xmlSprintfElementContent(char *buf, xmlElementContentPtr content, int englob);

/* --- element declarations ----------------------------------------------- */

/* Declares name (possibly prefixed) in dtd with a model that must agree with
 * type. The model is copied, except with the parser's embedded context,
 * where it is taken over. NULL on disagreement, redefinition or failure; the
 * tables are then unchanged. */
ORVEX_API xmlElementPtr xmlAddElementDecl(xmlValidCtxtPtr ctxt, xmlDtdPtr dtd,
                                          const xmlChar *name, xmlElementTypeVal type,
                                          xmlElementContentPtr content);
ORVEX_API xmlElementPtr xmlGetDtdElementDesc(xmlDtdPtr dtd, const xmlChar *name);
ORVEX_API xmlElementPtr xmlGetDtdQElementDesc(xmlDtdPtr dtd, const xmlChar *name,
                                              const xmlChar *prefix);
/* 1 for EMPTY, ANY or mixed content, 0 for element content, -1 when not
 * declared (or without document or internal subset). */
ORVEX_API int xmlIsMixedElement(xmlDocPtr doc, const xmlChar *name);

/* A copy holds new records without document, with copies of the strings
 * and models; their attribute lists are empty. */
ORVEX_API xmlElementTablePtr xmlCopyElementTable(xmlElementTablePtr table);
ORVEX_API void xmlFreeElementTable(xmlElementTablePtr table);
ORVEX_API void xmlDumpElementTable(xmlBufferPtr buf, xmlElementTablePtr table);
ORVEX_API void xmlDumpElementDecl(xmlBufferPtr buf, xmlElementPtr elem);

/* --- attribute declarations ---------------------------------------------- */

/* Enumerations: cells own copies of their names. */
ORVEX_API xmlEnumerationPtr xmlCreateEnumeration(const xmlChar *name);
ORVEX_API xmlEnumerationPtr xmlCopyEnumeration(xmlEnumerationPtr cur);
ORVEX_API void xmlFreeEnumeration(xmlEnumerationPtr cur);

/* Declares attribute name (prefix ns) of element elem in dtd. The
 * enumeration tree belongs to the declaration from now on and is freed on
 * every failure. An invalid default value is reported and dropped; a
 * duplicate gives a warning and NULL (the first declaration stays); in the
 * external subset, an attribute the internal subset declares gives NULL
 * silently. */
ORVEX_API xmlAttributePtr xmlAddAttributeDecl(xmlValidCtxtPtr ctxt, xmlDtdPtr dtd,
                                              const xmlChar *elem, const xmlChar *name,
                                              const xmlChar *ns, xmlAttributeType type,
                                              xmlAttributeDefault def,
                                              const xmlChar *defaultValue,
                                              xmlEnumerationPtr tree);

/* Attribute declarations by (attribute name, element name): the first form
 * splits a prefixed attribute name. */
ORVEX_API xmlAttributePtr xmlGetDtdAttrDesc(xmlDtdPtr dtd, const xmlChar *elem,
                                            const xmlChar *name);
ORVEX_API xmlAttributePtr xmlGetDtdQAttrDesc(xmlDtdPtr dtd, const xmlChar *elem,
                                             const xmlChar *name, const xmlChar *prefix);

ORVEX_API xmlAttributeTablePtr xmlCopyAttributeTable(xmlAttributeTablePtr table);
ORVEX_API void xmlFreeAttributeTable(xmlAttributeTablePtr table);
ORVEX_API void xmlDumpAttributeTable(xmlBufferPtr buf, xmlAttributeTablePtr table);
ORVEX_API void xmlDumpAttributeDecl(xmlBufferPtr buf, xmlAttributePtr attr);

/* --- notations ------------------------------------------------------------ */

ORVEX_API xmlNotationPtr xmlAddNotationDecl(xmlValidCtxtPtr ctxt, xmlDtdPtr dtd,
                                            const xmlChar *name, const xmlChar *PublicID,
                                            const xmlChar *SystemID);
ORVEX_API xmlNotationPtr xmlGetDtdNotationDesc(xmlDtdPtr dtd, const xmlChar *name);
ORVEX_API xmlNotationTablePtr xmlCopyNotationTable(xmlNotationTablePtr table);
ORVEX_API void xmlFreeNotationTable(xmlNotationTablePtr table);
ORVEX_API void xmlDumpNotationTable(xmlBufferPtr buf, xmlNotationTablePtr table);
ORVEX_API void xmlDumpNotationDecl(xmlBufferPtr buf, xmlNotationPtr nota);

/* --- IDs and references --------------------------------------------------- */

/* Registers attr under value; NULL for a duplicate (reported only when ctxt
 * has an error callback) or a failure. Marks attr as an ID. */
ORVEX_API xmlIDPtr xmlAddID(xmlValidCtxtPtr ctxt, xmlDocPtr doc, const xmlChar *value,
                            xmlAttrPtr attr);
/* The attribute carrying ID; the document itself for an ID recorded in
 * streaming mode; NULL when unknown. */
ORVEX_API xmlAttrPtr xmlGetID(xmlDocPtr doc, const xmlChar *ID);
ORVEX_API int xmlIsID(xmlDocPtr doc, xmlNodePtr elem, xmlAttrPtr attr);
/* Removes the IDs doc records for attr: 0, or -1 when there is none. */
ORVEX_API int xmlRemoveID(xmlDocPtr doc, xmlAttrPtr attr);
ORVEX_API void xmlFreeIDTable(xmlIDTablePtr table);

ORVEX_API xmlRefPtr xmlAddRef(xmlValidCtxtPtr ctxt, xmlDocPtr doc, const xmlChar *value,
                              xmlAttrPtr attr);
ORVEX_API int xmlIsRef(xmlDocPtr doc, xmlNodePtr elem, xmlAttrPtr attr);
/* Removes the oldest reference doc records for attr: 0, or -1 when there
 * is none. */
ORVEX_API int xmlRemoveRef(xmlDocPtr doc, xmlAttrPtr attr);
/* The list of xmlRef recorded for ID, or NULL. */
ORVEX_API xmlListPtr xmlGetRefs(xmlDocPtr doc, const xmlChar *ID);
ORVEX_API void xmlFreeRefTable(xmlRefTablePtr table);

/* --- validation context ------------------------------------------------------ */

ORVEX_API xmlValidCtxtPtr xmlNewValidCtxt(void);
ORVEX_API void xmlFreeValidCtxt(xmlValidCtxtPtr ctxt);

/* --- value syntax ----------------------------------------------------------------- */

/* 1 when value has the syntax type requires (XML 1.0 fifth edition names),
 * else 0; NULL is never valid. */
ORVEX_API int xmlValidateAttributeValue(xmlAttributeType type, const xmlChar *value);
ORVEX_API int xmlValidateNameValue(const xmlChar *value);
ORVEX_API int xmlValidateNamesValue(const xmlChar *value);
ORVEX_API int xmlValidateNmtokenValue(const xmlChar *value);
ORVEX_API int xmlValidateNmtokensValue(const xmlChar *value);

/* --- per-event validation (the tree builder calls these while parsing) ---- */
/* 1 valid, 0 invalid. xmlValidateOneElement may also give -1 when the
 * content model could not be used. */
ORVEX_API int xmlValidateRoot(xmlValidCtxtPtr ctxt, xmlDocPtr doc);
ORVEX_API int xmlValidateDtdFinal(xmlValidCtxtPtr ctxt, xmlDocPtr doc);
ORVEX_API int xmlValidateDocumentFinal(xmlValidCtxtPtr ctxt, xmlDocPtr doc);
ORVEX_API int xmlValidateElementDecl(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlElementPtr elem);
ORVEX_API int xmlValidateAttributeDecl(xmlValidCtxtPtr ctxt, xmlDocPtr doc,
                                       xmlAttributePtr attr);
ORVEX_API int xmlValidateNotationDecl(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlNotationPtr nota);
ORVEX_API int xmlValidateOneElement(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlNodePtr elem);
ORVEX_API int xmlValidateOneAttribute(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlNodePtr elem,
                                      xmlAttrPtr attr, const xmlChar *value);
ORVEX_API int xmlValidateOneNamespace(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlNodePtr elem,
                                      const xmlChar *prefix, xmlNsPtr ns, const xmlChar *value);
/* A normalised copy of the value of attribute name on elem (caller frees),
 * or NULL when the attribute is undeclared or CDATA. A standalone document
 * whose value needed normalisation under an external declaration is
 * reported and clears ctxt's valid. */
ORVEX_API xmlChar *xmlValidCtxtNormalizeAttributeValue(xmlValidCtxtPtr ctxt, xmlDocPtr doc,
                                                       xmlNodePtr elem, const xmlChar *name,
                                                       const xmlChar *value);

/* --- validation of documents, subtrees and element streams ---------------- */

/* One open element of the push validator. */
struct _xmlValidState {
    xmlElementPtr declaration;      /* NULL when the element is undeclared */
    xmlNodePtr node;
    struct _xmlRegExecCtxt *execCtxt; /* runs the compiled model (element content) */
};

/* Whole documents: declarations, root, every element and attribute, then
 * every reference. xmlValidateDtd uses dtd as the document's only subset. */
ORVEX_API int xmlValidateDocument(xmlValidCtxtPtr ctxt, xmlDocPtr doc);
ORVEX_API int xmlValidateDtd(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlDtdPtr dtd);
/* A subtree, walked without recursion. */
ORVEX_API int xmlValidateElement(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlNodePtr elem);
/* 1 when the notation is declared; -1 without document or internal subset. */
ORVEX_API int xmlValidateNotationUse(xmlValidCtxtPtr ctxt, xmlDocPtr doc,
                                     const xmlChar *notationName);
/* Compiles the model of an element-content declaration into its
 * compiledModel: 1 when it is deterministic. */
ORVEX_API int xmlValidBuildContentModel(xmlValidCtxtPtr ctxt, xmlElementPtr elem);
/* A normalised copy (caller frees) of a value of a non-CDATA attribute, or
 * NULL when the attribute is undeclared or CDATA. */
ORVEX_API xmlChar *xmlValidNormalizeAttributeValue(xmlDocPtr doc, xmlNodePtr elem,
                                                   const xmlChar *name, const xmlChar *value);

/* Push validation: one push per element start, text as it comes, one pop
 * per element end. The open elements are kept in ctxt. */
ORVEX_API int xmlValidatePushElement(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlNodePtr elem,
                                     const xmlChar *qname);
ORVEX_API int xmlValidatePushCData(xmlValidCtxtPtr ctxt, const xmlChar *data, int len);
ORVEX_API int xmlValidatePopElement(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlNodePtr elem,
                                    const xmlChar *qname);

/* Guided editing: the names a model may contain (added to names[0..*len)
 * up to max), and the element names that may be inserted between prev and
 * next keeping their parent valid (pointers into the declarations). */
ORVEX_API int xmlValidGetPotentialChildren(xmlElementContent *content, const xmlChar **names,
                                           int *len, int max);
ORVEX_API int xmlValidGetValidElements(xmlNode *prev, xmlNode *next, const xmlChar **names,
                                       int max);
ORVEX_END_DECLS

#endif
