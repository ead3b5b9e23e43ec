// The HTML character entity table. The HTML parser brings the table; until
// then no code point has an entity, so the HTML output encoding writes every
// non-ASCII character as a numeric character reference.
#include <orvex/HTMLparser.h>

extern "C" {
ORVEX_API const htmlEntityInfo *htmlEntityValueLookup(unsigned int) { return nullptr; }
}
