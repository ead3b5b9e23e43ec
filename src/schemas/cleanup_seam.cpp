// Release of the built-in XML Schema type table, which the datatypes build on
// first use.
#include <orvex/xmlschemastypes.h>

extern "C" {
ORVEX_API void xmlSchemaCleanupTypes(void) {}
}
