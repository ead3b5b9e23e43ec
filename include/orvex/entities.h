/*
 * entities.h: entity declarations, entity tables and text escaping.
 *
 * Entities declared in a DTD are xmlEntity records, nodes of kind
 * XML_ENTITY_DECL that share the common head of the tree records and hang
 * off the DTD's general and parameter entity tables.
 */
#ifndef ORVEX_ENTITIES_H
#define ORVEX_ENTITIES_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>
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
    struct _xmlDtd *parent;
    struct _xmlNode *next;
    struct _xmlNode *prev;
    struct _xmlDoc *doc;
    xmlChar *literalValue;        /* the value as written, when recorded */
    xmlChar *content;             /* replacement text (unparsed: the notation) */
    int length;                   /* bytes of content */
    xmlEntityType entityType;
    const xmlChar *externalId;
    const xmlChar *systemId;
    struct _xmlEntity *nextEntity;
    const xmlChar *uri;           /* systemId resolved against its base */
    int ownsChildren;             /* 1 when children belong to the entity */
    int checkCount;
};

typedef struct _xmlHashTable xmlEntitiesTable;
typedef xmlEntitiesTable *xmlEntitiesTablePtr;

/* Lookup: the internal subset, then (unless standalone) the external
 * subset, then the predefined entities. */
ORVEX_API xmlEntityPtr xmlGetDocEntity(xmlDocPtr doc, const xmlChar *name);

ORVEX_API void xmlFreeEntitiesTable(xmlEntitiesTablePtr table);

/* Escaping: new strings, NULL for NULL input. */
ORVEX_API xmlChar *xmlEncodeEntitiesReentrant(xmlDocPtr doc, const xmlChar *input);
ORVEX_API xmlChar *xmlEncodeSpecialChars(xmlDocPtr doc, const xmlChar *input);

ORVEX_END_DECLS

#endif
