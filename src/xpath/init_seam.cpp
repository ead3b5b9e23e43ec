// Start-up of XPath: the special numbers are set up here once XPath values
// exist.
#include <orvex/xpath.h>

extern "C" {
ORVEX_API void xmlXPathInit(void) {}
}
