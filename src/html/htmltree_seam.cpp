// The HTML writer and the character-set declaration of HTML documents. The
// HTML serializer brings them; until then HTML documents and nodes handed
// here write nothing and carry no declared character set.
#include <orvex/HTMLtree.h>

extern "C" {

ORVEX_API const xmlChar *htmlGetMetaEncoding(xmlDocPtr) { return nullptr; }

ORVEX_API int htmlSetMetaEncoding(xmlDocPtr, const xmlChar *) { return -1; }

ORVEX_API void htmlNodeDumpFormatOutput(xmlOutputBufferPtr, xmlDocPtr, xmlNodePtr, const char *,
                                        int) {}

ORVEX_API void htmlDocContentDumpFormatOutput(xmlOutputBufferPtr, xmlDocPtr, const char *, int) {}

}  // extern "C"
