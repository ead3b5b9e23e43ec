/*
 * catalog.h: XML and SGML catalogs.
 */
#ifndef ORVEX_CATALOG_H
#define ORVEX_CATALOG_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>

ORVEX_BEGIN_DECLS

/* Which catalogs the entity loader consults. */
typedef enum {
    XML_CATALOG_ALLOW_NONE = 0,
    XML_CATALOG_ALLOW_GLOBAL = 1,
    XML_CATALOG_ALLOW_DOCUMENT = 2,
    XML_CATALOG_ALLOW_ALL = 3
} xmlCatalogAllow;

ORVEX_API void xmlCatalogCleanup(void);
ORVEX_API xmlCatalogAllow xmlCatalogGetDefaults(void);

/* Resolution through the global catalogs; a new string, or NULL. */
ORVEX_API xmlChar *xmlCatalogResolve(const xmlChar *pubID, const xmlChar *sysID);
ORVEX_API xmlChar *xmlCatalogResolveURI(const xmlChar *URI);

/* Resolution through a document's own catalogs (a parser context's
 * localCatalogs); a new string, or NULL. */
ORVEX_API xmlChar *xmlCatalogLocalResolve(void *catalogs, const xmlChar *pubID,
                                          const xmlChar *sysID);
ORVEX_API xmlChar *xmlCatalogLocalResolveURI(void *catalogs, const xmlChar *URI);
/* Appends the catalog at URL to a document's chain (NULL: a new chain) and
 * returns the chain; an empty URL leaves it unchanged. */
ORVEX_API void *xmlCatalogAddLocal(void *catalogs, const xmlChar *URL);
ORVEX_API void xmlCatalogFreeLocal(void *catalogs);

ORVEX_END_DECLS

#endif
