/*
 * tree.h: the document tree records and the functions that build, link,
 * read, change and free them.
 *
 * xmlNode, xmlAttr, xmlDoc and xmlDtd (and the declaration records of the
 * DTD) share a common head of nine fields, so any of them can be handled
 * through an xmlNode pointer. xmlNs has its own, shorter head. Callers read
 * these fields directly: their order is part of the interface.
 *
 * Strings in the records belong to the record unless the document's
 * dictionary owns them; the shared text-node names below are never freed.
 * Linking joins adjacent text nodes of the same name only.
 */
#ifndef ORVEX_TREE_H
#define ORVEX_TREE_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>
#include <orvex/dict.h>
#include <orvex/buffer.h>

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

/* The namespace name bound to the prefix "xml". It is never declared in a
 * tree: lookups make a record for it on demand. */
#define XML_XML_NAMESPACE ((const xmlChar *) "http://www.w3.org/XML/1998/namespace")

/* Declared attribute types and defaults (the DTD's attribute declarations). */
typedef enum {
    XML_ATTR_CDATA = 1,
    XML_ATTR_ID = 2,
    XML_ATTR_IDREF = 3,
    XML_ATTR_IDREFS = 4,
    XML_ATTR_ENTITY = 5,
    XML_ATTR_ENTITIES = 6,
    XML_ATTR_NMTOKEN = 7,
    XML_ATTR_NMTOKENS = 8,
    XML_ATTR_ENUMERATION = 9,
    XML_ATTR_NOTATION = 10
} xmlAttributeType;

typedef enum {
    XML_ATTR_DEFAULT_NONE = 1,
    XML_ATTR_DEFAULT_REQUIRED = 2,
    XML_ATTR_DEFAULT_IMPLIED = 3,
    XML_ATTR_DEFAULT_FIXED = 4
} xmlAttributeDefault;

typedef struct _xmlEnumeration xmlEnumeration;
typedef xmlEnumeration *xmlEnumerationPtr;
struct _xmlEnumeration {
    struct _xmlEnumeration *next;
    const xmlChar *name;
};

/* An attribute declaration: a child of its DTD and an entry of the DTD's
 * attribute table. Property lookups with DTD fallback may return one, cast
 * to xmlAttrPtr; its type field then reads XML_ATTRIBUTE_DECL. */
typedef struct _xmlAttribute xmlAttribute;
typedef xmlAttribute *xmlAttributePtr;
struct _xmlAttribute {
    void *appData;
    xmlElementType type;           /* XML_ATTRIBUTE_DECL */
    const xmlChar *name;
    struct _xmlNode *children;
    struct _xmlNode *last;
    struct _xmlDtd *parent;
    struct _xmlNode *next;
    struct _xmlNode *prev;
    struct _xmlDoc *doc;
    struct _xmlAttribute *nextInElement;
    int declType;                  /* xmlAttributeType */
    int defaultKind;               /* xmlAttributeDefault */
    const xmlChar *defaultValue;
    xmlEnumeration *allowedValues;
    const xmlChar *prefix;
    const xmlChar *elementName;
};

/* Names of text and comment nodes; shared, never freed. */
ORVEX_VAR const xmlChar xmlStringText[];
ORVEX_VAR const xmlChar xmlStringTextNoenc[];
ORVEX_VAR const xmlChar xmlStringComment[];

/* Name checks: 0 when value matches the production, 1 when not, -1 for
 * NULL. With space non-zero, leading and trailing blanks are allowed. */
ORVEX_API int xmlValidateName(const xmlChar *value, int space);
ORVEX_API int xmlValidateNCName(const xmlChar *value, int space);
ORVEX_API int xmlValidateQName(const xmlChar *value, int space);
ORVEX_API int xmlValidateNMToken(const xmlChar *value, int space);

/* Qualified names. */
ORVEX_API xmlChar *xmlBuildQName(const xmlChar *ncname, const xmlChar *prefix,
                                 xmlChar *memory, int len);
ORVEX_API xmlChar *xmlSplitQName2(const xmlChar *name, xmlChar **prefix);
ORVEX_API const xmlChar *xmlSplitQName3(const xmlChar *name, int *len);

/* Constructors. */
ORVEX_API xmlDocPtr xmlNewDoc(const xmlChar *version);
ORVEX_API xmlNsPtr xmlNewNs(xmlNodePtr node, const xmlChar *href, const xmlChar *prefix);
ORVEX_API xmlDtdPtr xmlNewDtd(xmlDocPtr doc, const xmlChar *name, const xmlChar *ExternalID,
                              const xmlChar *SystemID);
ORVEX_API xmlDtdPtr xmlCreateIntSubset(xmlDocPtr doc, const xmlChar *name,
                                       const xmlChar *ExternalID, const xmlChar *SystemID);
ORVEX_API xmlNodePtr xmlNewNode(xmlNsPtr ns, const xmlChar *name);
ORVEX_API xmlNodePtr xmlNewNodeEatName(xmlNsPtr ns, xmlChar *name);
ORVEX_API xmlNodePtr xmlNewDocNode(xmlDocPtr doc, xmlNsPtr ns, const xmlChar *name,
                                   const xmlChar *content);
ORVEX_API xmlNodePtr xmlNewDocNodeEatName(xmlDocPtr doc, xmlNsPtr ns, xmlChar *name,
                                          const xmlChar *content);
ORVEX_API xmlNodePtr xmlNewDocRawNode(xmlDocPtr doc, xmlNsPtr ns, const xmlChar *name,
                                      const xmlChar *content);
ORVEX_API xmlNodePtr xmlNewChild(xmlNodePtr parent, xmlNsPtr ns, const xmlChar *name,
                                 const xmlChar *content);
ORVEX_API xmlNodePtr xmlNewTextChild(xmlNodePtr parent, xmlNsPtr ns, const xmlChar *name,
                                     const xmlChar *content);
ORVEX_API xmlNodePtr xmlNewText(const xmlChar *content);
ORVEX_API xmlNodePtr xmlNewDocText(xmlDocPtr doc, const xmlChar *content);
ORVEX_API xmlNodePtr xmlNewTextLen(const xmlChar *content, int len);
ORVEX_API xmlNodePtr xmlNewDocTextLen(xmlDocPtr doc, const xmlChar *content, int len);
ORVEX_API xmlNodePtr xmlNewComment(const xmlChar *content);
ORVEX_API xmlNodePtr xmlNewDocComment(xmlDocPtr doc, const xmlChar *content);
ORVEX_API xmlNodePtr xmlNewCDataBlock(xmlDocPtr doc, const xmlChar *content, int len);
ORVEX_API xmlNodePtr xmlNewPI(const xmlChar *name, const xmlChar *content);
ORVEX_API xmlNodePtr xmlNewDocPI(xmlDocPtr doc, const xmlChar *name, const xmlChar *content);
ORVEX_API xmlNodePtr xmlNewCharRef(xmlDocPtr doc, const xmlChar *name);
ORVEX_API xmlNodePtr xmlNewReference(xmlDocPtr doc, const xmlChar *name);
ORVEX_API xmlNodePtr xmlNewDocFragment(xmlDocPtr doc);
ORVEX_API xmlAttrPtr xmlNewProp(xmlNodePtr node, const xmlChar *name, const xmlChar *value);
ORVEX_API xmlAttrPtr xmlNewNsProp(xmlNodePtr node, xmlNsPtr ns, const xmlChar *name,
                                  const xmlChar *value);
ORVEX_API xmlAttrPtr xmlNewNsPropEatName(xmlNodePtr node, xmlNsPtr ns, xmlChar *name,
                                         const xmlChar *value);
ORVEX_API xmlAttrPtr xmlNewDocProp(xmlDocPtr doc, const xmlChar *name, const xmlChar *value);

/* Accessors. */
ORVEX_API xmlDtdPtr xmlGetIntSubset(xmlDocPtr doc);
ORVEX_API xmlNodePtr xmlDocGetRootElement(xmlDocPtr doc);
ORVEX_API xmlNodePtr xmlGetLastChild(xmlNodePtr parent);
ORVEX_API int xmlNodeIsText(xmlNodePtr node);
ORVEX_API void xmlSetNs(xmlNodePtr node, xmlNsPtr ns);
ORVEX_API void xmlNodeSetName(xmlNodePtr cur, const xmlChar *name);
ORVEX_API xmlNodePtr xmlFirstElementChild(xmlNodePtr parent);
ORVEX_API xmlNodePtr xmlLastElementChild(xmlNodePtr parent);
ORVEX_API unsigned long xmlChildElementCount(xmlNodePtr parent);
ORVEX_API xmlNodePtr xmlNextElementSibling(xmlNodePtr node);
ORVEX_API xmlNodePtr xmlPreviousElementSibling(xmlNodePtr node);
ORVEX_API void xmlSetCompressMode(int mode);
ORVEX_API int xmlGetCompressMode(void);
ORVEX_API void xmlSetDocCompressMode(xmlDocPtr doc, int mode);
ORVEX_API int xmlGetDocCompressMode(xmlDocPtr doc);

/* Linking. */
ORVEX_API xmlNodePtr xmlAddChild(xmlNodePtr parent, xmlNodePtr cur);
ORVEX_API xmlNodePtr xmlAddChildList(xmlNodePtr parent, xmlNodePtr cur);
ORVEX_API xmlNodePtr xmlAddNextSibling(xmlNodePtr cur, xmlNodePtr elem);
ORVEX_API xmlNodePtr xmlAddPrevSibling(xmlNodePtr cur, xmlNodePtr elem);
ORVEX_API xmlNodePtr xmlAddSibling(xmlNodePtr cur, xmlNodePtr elem);
ORVEX_API xmlNodePtr xmlReplaceNode(xmlNodePtr old, xmlNodePtr cur);
ORVEX_API void xmlUnlinkNode(xmlNodePtr cur);
ORVEX_API xmlNodePtr xmlDocSetRootElement(xmlDocPtr doc, xmlNodePtr root);
ORVEX_API void xmlSetTreeDoc(xmlNodePtr tree, xmlDocPtr doc);
ORVEX_API void xmlSetListDoc(xmlNodePtr list, xmlDocPtr doc);

/* Freeing. None of these unlinks: unlink a node before freeing it. */
ORVEX_API void xmlFreeDoc(xmlDocPtr cur);
ORVEX_API void xmlFreeDtd(xmlDtdPtr cur);
ORVEX_API void xmlFreeNode(xmlNodePtr cur);
ORVEX_API void xmlFreeNodeList(xmlNodePtr cur);
ORVEX_API void xmlFreeProp(xmlAttrPtr cur);
ORVEX_API void xmlFreePropList(xmlAttrPtr cur);
ORVEX_API void xmlFreeNs(xmlNsPtr cur);
ORVEX_API void xmlFreeNsList(xmlNsPtr cur);

/* Attribute-value text and node lists. */
ORVEX_API xmlNodePtr xmlStringGetNodeList(xmlDocPtr doc, const xmlChar *value);
ORVEX_API xmlNodePtr xmlStringLenGetNodeList(xmlDocPtr doc, const xmlChar *value, int len);
ORVEX_API xmlChar *xmlNodeListGetString(xmlDocPtr doc, xmlNodePtr list, int inLine);
ORVEX_API xmlChar *xmlNodeListGetRawString(xmlDocPtr doc, xmlNodePtr list, int inLine);

/* Content. */
ORVEX_API xmlChar *xmlNodeGetContent(xmlNodePtr cur);
ORVEX_API int xmlNodeBufGetContent(xmlBufferPtr buffer, xmlNodePtr cur);
ORVEX_API void xmlNodeSetContent(xmlNodePtr cur, const xmlChar *content);
ORVEX_API void xmlNodeSetContentLen(xmlNodePtr cur, const xmlChar *content, int len);
ORVEX_API void xmlNodeAddContent(xmlNodePtr cur, const xmlChar *content);
ORVEX_API void xmlNodeAddContentLen(xmlNodePtr cur, const xmlChar *content, int len);
ORVEX_API int xmlTextConcat(xmlNodePtr node, const xmlChar *content, int len);
ORVEX_API xmlNodePtr xmlTextMerge(xmlNodePtr first, xmlNodePtr second);
ORVEX_API int xmlIsBlankNode(xmlNodePtr node);

/* Attributes. */
ORVEX_API xmlAttrPtr xmlHasProp(xmlNodePtr node, const xmlChar *name);
ORVEX_API xmlAttrPtr xmlHasNsProp(xmlNodePtr node, const xmlChar *name, const xmlChar *nameSpace);
ORVEX_API xmlChar *xmlGetProp(xmlNodePtr node, const xmlChar *name);
ORVEX_API xmlChar *xmlGetNsProp(xmlNodePtr node, const xmlChar *name, const xmlChar *nameSpace);
ORVEX_API xmlChar *xmlGetNoNsProp(xmlNodePtr node, const xmlChar *name);
ORVEX_API xmlAttrPtr xmlSetProp(xmlNodePtr node, const xmlChar *name, const xmlChar *value);
ORVEX_API xmlAttrPtr xmlSetNsProp(xmlNodePtr node, xmlNsPtr ns, const xmlChar *name,
                                  const xmlChar *value);
ORVEX_API int xmlUnsetProp(xmlNodePtr node, const xmlChar *name);
ORVEX_API int xmlUnsetNsProp(xmlNodePtr node, xmlNsPtr ns, const xmlChar *name);
ORVEX_API int xmlRemoveProp(xmlAttrPtr cur);

/* Namespaces. */
ORVEX_API xmlNsPtr xmlSearchNs(xmlDocPtr doc, xmlNodePtr node, const xmlChar *nameSpace);
ORVEX_API xmlNsPtr xmlSearchNsByHref(xmlDocPtr doc, xmlNodePtr node, const xmlChar *href);
ORVEX_API xmlNsPtr *xmlGetNsList(xmlDocPtr doc, xmlNodePtr node);
ORVEX_API int xmlReconciliateNs(xmlDocPtr doc, xmlNodePtr tree);

/* Inherited properties and diagnostics. */
ORVEX_API xmlChar *xmlNodeGetBase(xmlDocPtr doc, xmlNodePtr cur);
ORVEX_API void xmlNodeSetBase(xmlNodePtr cur, const xmlChar *uri);
ORVEX_API xmlChar *xmlNodeGetLang(xmlNodePtr cur);
ORVEX_API void xmlNodeSetLang(xmlNodePtr cur, const xmlChar *lang);
ORVEX_API int xmlNodeGetSpacePreserve(xmlNodePtr cur);
ORVEX_API void xmlNodeSetSpacePreserve(xmlNodePtr cur, int val);
ORVEX_API xmlChar *xmlGetNodePath(xmlNodePtr node);
ORVEX_API long xmlGetLineNo(xmlNodePtr node);

/* ---------------------------------------------------------------------------
 * Copying, and moving subtrees between documents with their namespaces.
 *
 * Copies keep the expanded names of their sources: a namespace that is not
 * in scope where a copy ends up is declared for it. Failed copies free what
 * they built and return NULL.
 * ------------------------------------------------------------------------- */

/* extended: 0 the node alone; 1 also its namespace, declarations,
 * attributes and children; 2 the same without children. */
ORVEX_API xmlNodePtr xmlCopyNode(xmlNodePtr node, int extended);
ORVEX_API xmlNodePtr xmlDocCopyNode(xmlNodePtr node, xmlDocPtr doc, int extended);
/* node and its following siblings, as a new sibling chain. */
ORVEX_API xmlNodePtr xmlCopyNodeList(xmlNodePtr node);
ORVEX_API xmlNodePtr xmlDocCopyNodeList(xmlDocPtr doc, xmlNodePtr node);
/* Attribute copies for the element target (may be NULL); not linked to it. */
ORVEX_API xmlAttrPtr xmlCopyProp(xmlNodePtr target, xmlAttrPtr cur);
ORVEX_API xmlAttrPtr xmlCopyPropList(xmlNodePtr target, xmlAttrPtr cur);
/* Records for the prefix "xml" are not copied. */
ORVEX_API xmlNsPtr xmlCopyNamespace(xmlNsPtr cur);
ORVEX_API xmlNsPtr xmlCopyNamespaceList(xmlNsPtr cur);
ORVEX_API xmlDtdPtr xmlCopyDtd(xmlDtdPtr dtd);
ORVEX_API xmlDocPtr xmlCopyDoc(xmlDocPtr doc, int recursive);

/* The DOM-wrapper operations work with a namespace map that records, while
 * a subtree is walked, which namespace record stands for which. */
typedef struct _xmlDOMWrapCtxt xmlDOMWrapCtxt;
typedef xmlDOMWrapCtxt *xmlDOMWrapCtxtPtr;

/* Chooses the namespace record for node, whose namespace (nsName, nsPrefix)
 * must be replaced in its new place. */
typedef xmlNsPtr (*xmlDOMWrapAcquireNsFunction)(xmlDOMWrapCtxtPtr ctxt, xmlNodePtr node,
                                                const xmlChar *nsName,
                                                const xmlChar *nsPrefix);

struct _xmlDOMWrapCtxt {
    void *appData;                            /* for the application */
    int kind;                                 /* for the application */
    void *nsMap;                              /* kept between operations; internal */
    xmlDOMWrapAcquireNsFunction getNsForNode; /* optional */
};

ORVEX_API xmlDOMWrapCtxtPtr xmlDOMWrapNewCtxt(void);
ORVEX_API void xmlDOMWrapFreeCtxt(xmlDOMWrapCtxtPtr ctxt);
/* options: 1 removes declarations that repeat one in scope. 0 or -1. */
ORVEX_API int xmlDOMWrapReconcileNamespaces(xmlDOMWrapCtxtPtr ctxt, xmlNodePtr elem,
                                            int options);
/* Moves node into destDoc (under destParent's namespaces when given; the
 * node is not linked there). 0; 1 for a kind not handled; 2 for a
 * fragment; -1 on error. */
ORVEX_API int xmlDOMWrapAdoptNode(xmlDOMWrapCtxtPtr ctxt, xmlDocPtr sourceDoc, xmlNodePtr node,
                                  xmlDocPtr destDoc, xmlNodePtr destParent, int options);
/* Unlinks node; namespaces it used from outside move to doc's saved list.
 * 0; 1 for a kind not handled; -1 on error. */
ORVEX_API int xmlDOMWrapRemoveNode(xmlDOMWrapCtxtPtr ctxt, xmlDocPtr doc, xmlNodePtr node,
                                   int options);
/* A copy of the element node for destDoc in *resNode (also after a
 * failure, for the caller to free), not linked to destParent. 0; 1 when
 * node is not an element; -1 on error. */
ORVEX_API int xmlDOMWrapCloneNode(xmlDOMWrapCtxtPtr ctxt, xmlDocPtr sourceDoc, xmlNodePtr node,
                                  xmlNodePtr *resNode, xmlDocPtr destDoc, xmlNodePtr destParent,
                                  int deep, int options);

/* ---------------------------------------------------------------------------
 * Writing trees as XML text, the older entry points (xmlsave.h has the save
 * contexts). They write XML even for HTML documents. Files and streams: the
 * bytes written, or -1. The memory forms hand back a new block (freed with
 * xmlFree) and its size; *mem is NULL and *size 0 after a failure.
 * ------------------------------------------------------------------------- */

struct _xmlOutputBuffer;

ORVEX_API int xmlSaveFile(const char *filename, xmlDocPtr doc);
ORVEX_API int xmlSaveFormatFile(const char *filename, xmlDocPtr doc, int format);
ORVEX_API int xmlSaveFileEnc(const char *filename, xmlDocPtr doc, const char *encoding);
ORVEX_API int xmlSaveFormatFileEnc(const char *filename, xmlDocPtr doc, const char *encoding,
                                   int format);
/* Write into buf and close it (also after a failure). */
ORVEX_API int xmlSaveFileTo(struct _xmlOutputBuffer *buf, xmlDocPtr doc, const char *encoding);
ORVEX_API int xmlSaveFormatFileTo(struct _xmlOutputBuffer *buf, xmlDocPtr doc,
                                  const char *encoding, int format);
ORVEX_API int xmlDocDump(FILE *f, xmlDocPtr doc);
ORVEX_API int xmlDocFormatDump(FILE *f, xmlDocPtr doc, int format);
ORVEX_API void xmlDocDumpMemory(xmlDocPtr doc, xmlChar **mem, int *size);
ORVEX_API void xmlDocDumpFormatMemory(xmlDocPtr doc, xmlChar **mem, int *size, int format);
ORVEX_API void xmlDocDumpMemoryEnc(xmlDocPtr doc, xmlChar **mem, int *size,
                                   const char *encoding);
ORVEX_API void xmlDocDumpFormatMemoryEnc(xmlDocPtr doc, xmlChar **mem, int *size,
                                         const char *encoding, int format);
/* Appends node to buffer: the bytes added, or -1. */
ORVEX_API int xmlNodeDump(xmlBufferPtr buf, xmlDocPtr doc, xmlNodePtr cur, int level,
                          int format);
/* Writes node into buf, which stays open. encoding NULL means UTF-8. */
ORVEX_API void xmlNodeDumpOutput(struct _xmlOutputBuffer *buf, xmlDocPtr doc, xmlNodePtr cur,
                                 int level, int format, const char *encoding);
ORVEX_API void xmlElemDump(FILE *f, xmlDocPtr doc, xmlNodePtr cur);
/* Appends string escaped as an attribute value. */
ORVEX_API void xmlAttrSerializeTxtContent(xmlBufferPtr buf, xmlDocPtr doc, xmlAttrPtr attr,
                                          const xmlChar *string);
/* 1 for the identifiers of the XHTML 1.0 DTDs, 0 for others, -1 for none. */
ORVEX_API int xmlIsXHTML(const xmlChar *systemID, const xmlChar *publicID);

ORVEX_END_DECLS

#endif
