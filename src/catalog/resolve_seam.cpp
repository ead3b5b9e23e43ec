// Catalog resolution as the entity loader sees it before catalogs can be
// loaded: every catalog is allowed and none holds an entry, so identifiers
// resolve to nothing and the loader uses the names it was given.
#include <orvex/catalog.h>

extern "C" {

ORVEX_API xmlCatalogAllow xmlCatalogGetDefaults(void) { return XML_CATALOG_ALLOW_ALL; }

ORVEX_API xmlChar *xmlCatalogResolve(const xmlChar *, const xmlChar *) { return nullptr; }

ORVEX_API xmlChar *xmlCatalogResolveURI(const xmlChar *) { return nullptr; }

ORVEX_API xmlChar *xmlCatalogLocalResolve(void *, const xmlChar *, const xmlChar *) {
    return nullptr;
}

ORVEX_API xmlChar *xmlCatalogLocalResolveURI(void *, const xmlChar *) { return nullptr; }

}  // extern "C"
