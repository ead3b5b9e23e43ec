// Release of the RELAX NG datatype libraries registered on first use.
#include <orvex/relaxng.h>

extern "C" {
ORVEX_API void xmlRelaxNGCleanupTypes(void) {}
}
