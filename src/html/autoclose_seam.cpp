// Index of the HTML elements that close others, built once at start-up. The
// HTML parser fills it; until then there is nothing to build.
#include <orvex/HTMLparser.h>

extern "C" {
ORVEX_API void htmlInitAutoClose(void) {}
}
