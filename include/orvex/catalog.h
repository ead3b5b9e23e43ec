/*
 * catalog.h: XML and SGML catalogs.
 */
#ifndef ORVEX_CATALOG_H
#define ORVEX_CATALOG_H

#include <orvex/xmlexports.h>

ORVEX_BEGIN_DECLS

ORVEX_API void xmlCatalogCleanup(void);

ORVEX_END_DECLS

#endif
