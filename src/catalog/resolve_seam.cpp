// Catalog resolution as the entity loader sees it before catalogs can be
// loaded: every catalog is allowed and none holds an entry, so identifiers
// resolve to nothing and the loader uses the names it was given. A
// document's own catalogs (the catalog processing instruction) are kept as
// a chain of names that nothing reads yet.
#include <orvex/catalog.h>
#include <orvex/xmlmemory.h>

namespace {

// One catalog named by a document, until catalog entries exist.
struct LocalCatalog {
    LocalCatalog *next;
    xmlChar *url;
};

}  // namespace

extern "C" {

ORVEX_API xmlCatalogAllow xmlCatalogGetDefaults(void) { return XML_CATALOG_ALLOW_ALL; }

ORVEX_API xmlChar *xmlCatalogResolve(const xmlChar *, const xmlChar *) { return nullptr; }

ORVEX_API xmlChar *xmlCatalogResolveURI(const xmlChar *) { return nullptr; }

ORVEX_API xmlChar *xmlCatalogLocalResolve(void *, const xmlChar *, const xmlChar *) {
    return nullptr;
}

ORVEX_API xmlChar *xmlCatalogLocalResolveURI(void *, const xmlChar *) { return nullptr; }

ORVEX_API void *xmlCatalogAddLocal(void *catalogs, const xmlChar *URL) {
    if (URL == nullptr || URL[0] == 0) return catalogs;
    auto *entry = static_cast<LocalCatalog *>(xmlMalloc(sizeof(LocalCatalog)));
    if (entry == nullptr) return catalogs;
    entry->next = nullptr;
    entry->url = xmlStrdup(URL);
    if (entry->url == nullptr) {
        xmlFree(entry);
        return catalogs;
    }
    if (catalogs == nullptr) return entry;
    auto *last = static_cast<LocalCatalog *>(catalogs);
    while (last->next != nullptr) last = last->next;
    last->next = entry;
    return catalogs;
}

ORVEX_API void xmlCatalogFreeLocal(void *catalogs) {
    for (auto *cur = static_cast<LocalCatalog *>(catalogs); cur != nullptr;) {
        LocalCatalog *next = cur->next;
        xmlFree(cur->url);
        xmlFree(cur);
        cur = next;
    }
}

}  // extern "C"
