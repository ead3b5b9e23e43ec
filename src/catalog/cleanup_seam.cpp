// Release of the catalogs loaded by the process. No catalog is loaded before
// the catalog resolver exists.
#include <orvex/catalog.h>

extern "C" {
ORVEX_API void xmlCatalogCleanup(void) {}
}
