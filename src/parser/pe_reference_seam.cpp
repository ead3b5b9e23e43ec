// Parameter-entity references met by the character reader. The DTD parser
// expands them; until it lands, a '%' is left for the caller to read.

#include <orvex/parserInternals.h>

extern "C" {

ORVEX_API void xmlParserHandlePEReference(xmlParserCtxtPtr) {}

}  // extern "C"
