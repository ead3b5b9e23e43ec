/*
 * tree.h: the document tree records.
 *
 * xmlNode, xmlAttr, xmlDoc and xmlDtd (and the declaration records of the
 * DTD) share a common head of nine fields, so any of them can be handled
 * through an xmlNode pointer. xmlNs has its own, shorter head. Callers read
 * these fields directly: their order is part of the interface.
 */
#ifndef ORVEX_TREE_H
#define ORVEX_TREE_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>
#include <orvex/dict.h>

ORVEX_BEGIN_DECLS

typedef enum {
    XML_ELEMENT_NODE = 1,
    XML_ATTRIBUTE_NODE = 2,
    XML_TEXT_NODE = 3,
    XML_CDATA_SECTION_NODE = 4,
    XML_ENTITY_REF_NODE = 5,
    XML_ENTITY_NODE = 6,
    XML_PROCESSING_INSTRUCTION_NODE = 7,
    XML_COMMENT_NODE = 8,
    XML_DOCUMENT_NODE = 9,
    XML_DOCUMENT_TYPE_NODE = 10,
    XML_DOCUMENT_FRAGMENT_NODE = 11,
    XML_NOTATION_NODE = 12,
    XML_HTML_DOCUMENT_NODE = 13,
    XML_DTD_NODE = 14,
    XML_ELEMENT_DECL = 15,
    XML_ATTRIBUTE_DECL = 16,
    XML_ENTITY_DECL = 17,
    XML_NAMESPACE_DECL = 18,
    XML_XINCLUDE_START_NODE = 19,
    XML_XINCLUDE_END_NODE = 20,
    XML_DOCBOOK_DOCUMENT_NODE = 21
} xmlElementType;

/* Bits of xmlDoc.docProperties. */
typedef enum {
    XML_DOC_WELL_FORMED = 1,
    XML_DOC_NS_VALID = 2,
    XML_DOC_OLD10 = 4,
    XML_DOC_DTD_VALID = 8,
    XML_DOC_USER_BUILT = 32,
    XML_DOC_INTERNAL = 64,
    XML_DOC_HTML = 128
} xmlDocProperties;

typedef struct _xmlNs xmlNs;
typedef xmlNs *xmlNsPtr;
typedef struct _xmlNode xmlNode;
typedef xmlNode *xmlNodePtr;
typedef struct _xmlAttr xmlAttr;
typedef xmlAttr *xmlAttrPtr;
typedef struct _xmlDoc xmlDoc;
typedef xmlDoc *xmlDocPtr;
typedef struct _xmlDtd xmlDtd;
typedef xmlDtd *xmlDtdPtr;
typedef struct _xmlEntity xmlEntity;
typedef xmlEntity *xmlEntityPtr;

/* A namespace declaration, or a namespace a node refers to. */
struct _xmlNs {
    struct _xmlNs *next;       /* next declaration on the same element */
    xmlElementType type;       /* always XML_NAMESPACE_DECL */
    const xmlChar *href;       /* namespace name */
    const xmlChar *prefix;     /* NULL for the default namespace */
    void *appData;
    struct _xmlDoc *context;   /* used by XPath for namespace nodes */
};

struct _xmlNode {
    void *appData;
    xmlElementType type;
    const xmlChar *name;
    struct _xmlNode *children;
    struct _xmlNode *last;
    struct _xmlNode *parent;
    struct _xmlNode *next;
    struct _xmlNode *prev;
    struct _xmlDoc *doc;
    xmlNs *ns;
    xmlChar *content;
    struct _xmlAttr *properties;
    xmlNs *nsDecls;
    void *validationInfo;
    unsigned short line;
    unsigned short extraFlags;
};

struct _xmlAttr {
    void *appData;
    xmlElementType type;       /* XML_ATTRIBUTE_NODE */
    const xmlChar *name;       /* local name */
    struct _xmlNode *children; /* the value as text and entity references */
    struct _xmlNode *last;
    struct _xmlNode *parent;   /* owning element */
    struct _xmlAttr *next;
    struct _xmlAttr *prev;
    struct _xmlDoc *doc;
    xmlNs *ns;
    int attrKind;              /* declared type; 2 marks a registered ID */
    void *validationInfo;
};

struct _xmlDoc {
    void *appData;
    xmlElementType type;       /* 9, 13 or 21 */
    char *name;
    struct _xmlNode *children;
    struct _xmlNode *last;
    struct _xmlNode *parent;
    struct _xmlNode *next;
    struct _xmlNode *prev;
    struct _xmlDoc *doc;       /* the document itself */
    int compression;
    int standalone;
    struct _xmlDtd *intSubset;
    struct _xmlDtd *extSubset;
    struct _xmlNs *savedNs;
    const xmlChar *version;
    const xmlChar *encoding;
    void *ids;
    void *refs;
    const xmlChar *url;
    int charset;
    struct _xmlDict *dict;
    void *validationInfo;
    int parseFlags;
    int docProperties;
};

struct _xmlDtd {
    void *appData;
    xmlElementType type;       /* XML_DTD_NODE */
    const xmlChar *name;       /* root element name */
    struct _xmlNode *children;
    struct _xmlNode *last;
    struct _xmlDoc *parent;
    struct _xmlNode *next;
    struct _xmlNode *prev;
    struct _xmlDoc *doc;
    void *notations;
    void *elements;
    void *attributes;
    void *entities;
    const xmlChar *externalId;
    const xmlChar *systemId;
    void *paramEntities;
};

typedef void (*xmlRegisterNodeFunc)(xmlNodePtr node);
typedef void (*xmlDeregisterNodeFunc)(xmlNodePtr node);

ORVEX_END_DECLS

#endif
