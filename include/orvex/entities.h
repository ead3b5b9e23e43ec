/*
 * entities.h: entity declarations, entity tables and text escaping.
 *
 * Entities declared in a DTD are xmlEntity records, nodes of kind
 * XML_ENTITY_DECL that share the common head of the tree records. Each
 * subset keeps two tables keyed by name: general entities (internal,
 * external parsed, external unparsed) in xmlDtd.entities and parameter
 * entities in xmlDtd.paramEntities. The tables own their records; a record
 * added to a subset is also linked as the subset's last child.
 *
 * The five predefined entities (lt, gt, amp, apos, quot) are static records
 * shared by every document: they are never in a table, never written to and
 * never freed.
 */
#ifndef ORVEX_ENTITIES_H
#define ORVEX_ENTITIES_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>
#include <orvex/buffer.h>
#include <orvex/tree.h>

ORVEX_BEGIN_DECLS

typedef enum {
    XML_INTERNAL_GENERAL_ENTITY = 1,
    XML_EXTERNAL_GENERAL_PARSED_ENTITY = 2,
    XML_EXTERNAL_GENERAL_UNPARSED_ENTITY = 3,
    XML_INTERNAL_PARAMETER_ENTITY = 4,
    XML_EXTERNAL_PARAMETER_ENTITY = 5,
    XML_INTERNAL_PREDEFINED_ENTITY = 6
} xmlEntityType;

struct _xmlEntity {
    void *appData;
    xmlElementType type;          /* XML_ENTITY_DECL */
    const xmlChar *name;
    struct _xmlNode *children;    /* parsed replacement, filled on first use */
    struct _xmlNode *last;
    struct _xmlDtd *parent;       /* the subset holding the declaration */
    struct _xmlNode *next;        /* siblings among the subset's children */
    struct _xmlNode *prev;
    struct _xmlDoc *doc;
    xmlChar *literalValue;        /* the value as written, when recorded */
    xmlChar *content;             /* replacement text (unparsed: the notation) */
    int length;                   /* bytes of content */
    xmlEntityType entityType;
    const xmlChar *externalId;    /* public identifier */
    const xmlChar *systemId;
    struct _xmlEntity *nextEntity; /* reserved, never set */
    const xmlChar *uri;           /* systemId resolved against its base */
    int ownsChildren;             /* 1 when children belong to the entity */
    int checkCount;               /* 0 until the replacement was parsed once */
};

typedef struct _xmlHashTable xmlEntitiesTable;
typedef xmlEntitiesTable *xmlEntitiesTablePtr;

/* The static record of lt, gt, amp, apos or quot; NULL for other names. */
ORVEX_API xmlEntityPtr xmlGetPredefinedEntity(const xmlChar *name);

/* Tables. Freeing releases every entity in the table. A copy holds new
 * records (no document, no children) with copies of the strings; an entity
 * whose copy fails is left out. */
ORVEX_API xmlEntitiesTablePtr xmlCreateEntitiesTable(void);
ORVEX_API void xmlFreeEntitiesTable(xmlEntitiesTablePtr table);
ORVEX_API xmlEntitiesTablePtr xmlCopyEntitiesTable(xmlEntitiesTablePtr table);

/* Declaring. type is an xmlEntityType from 1 to 5. The entity goes to the
 * internal (Doc) or external (Dtd) subset of doc and is returned; NULL when
 * the subset already declares the name (the first declaration wins), for a
 * missing document, subset or name, another type, or a memory failure.
 * xmlNewEntity adds to the internal subset when doc has one, else returns
 * a record of type 1 to 6 in no table (doc may be NULL), freed with
 * xmlFreeNode. */
ORVEX_API xmlEntityPtr xmlAddDocEntity(xmlDocPtr doc, const xmlChar *name, int type,
                                       const xmlChar *publicId, const xmlChar *systemId,
                                       const xmlChar *content);
ORVEX_API xmlEntityPtr xmlAddDtdEntity(xmlDocPtr doc, const xmlChar *name, int type,
                                       const xmlChar *publicId, const xmlChar *systemId,
                                       const xmlChar *content);
ORVEX_API xmlEntityPtr xmlNewEntity(xmlDocPtr doc, const xmlChar *name, int type,
                                    const xmlChar *publicId, const xmlChar *systemId,
                                    const xmlChar *content);

/* Lookup. General entities: the internal subset, then (unless the document
 * is standalone) the external subset, then the predefined entities; only
 * the predefined ones without a document. */
ORVEX_API xmlEntityPtr xmlGetDocEntity(xmlDocPtr doc, const xmlChar *name);
/* The general entity of the external subset only. */
ORVEX_API xmlEntityPtr xmlGetDtdEntity(xmlDocPtr doc, const xmlChar *name);
/* The parameter entity of the internal subset, else of the external one. */
ORVEX_API xmlEntityPtr xmlGetParameterEntity(xmlDocPtr doc, const xmlChar *name);

/* Appends the declaration "<!ENTITY ...>\n" to buf; for a table, every
 * entity in the table's scan order. */
ORVEX_API void xmlDumpEntityDecl(xmlBufferPtr buf, xmlEntityPtr ent);
ORVEX_API void xmlDumpEntitiesTable(xmlBufferPtr buf, xmlEntitiesTablePtr table);

/* Escaping: new strings (freed with xmlFree), NULL for NULL input or a
 * memory failure.
 * xmlEncodeEntitiesReentrant escapes text for element content: < > & as
 * entity references, a carriage return as &#13; (kept in HTML documents),
 * other control characters dropped; non-ASCII text is kept when the
 * document is HTML or has an encoding, else written as character
 * references (bytes that are not UTF-8 as &#N; with an error, after which
 * the document's encoding becomes ISO-8859-1).
 * xmlEncodeSpecialChars escapes < > & " and the carriage return only. */
ORVEX_API xmlChar *xmlEncodeEntitiesReentrant(xmlDocPtr doc, const xmlChar *input);
ORVEX_API xmlChar *xmlEncodeSpecialChars(xmlDocPtr doc, const xmlChar *input);

/* Retired: returns NULL (with a one-time notice); use
 * xmlEncodeEntitiesReentrant. */
ORVEX_API const xmlChar *xmlEncodeEntities(xmlDocPtr doc, const xmlChar *input);
/* Retired: the predefined entities are static; these do nothing. */
ORVEX_API void xmlInitializePredefinedEntities(void);
ORVEX_API void xmlCleanupPredefinedEntities(void);

ORVEX_END_DECLS

#endif
