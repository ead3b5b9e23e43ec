// PLACEHOLDER: replaced by the debugging-allocator work.
#include <orvex/xmlmemory.h>
extern "C" {
ORVEX_API int xmlInitMemory(void) { return 0; }
ORVEX_API void xmlCleanupMemory(void) {}
}
