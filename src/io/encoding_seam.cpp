// Registry of the built-in encoding handlers. Start-up and shutdown call these
// two; the handlers themselves arrive with the encoding converters.
#include <orvex/encoding.h>

extern "C" {
ORVEX_API void xmlInitCharEncodingHandlers(void) {}
ORVEX_API void xmlCleanupCharEncodingHandlers(void) {}
}
