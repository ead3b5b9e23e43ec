// Registration of the built-in I/O callbacks and the hooks of buffers opened
// by file name. The file callbacks themselves arrive with the I/O layer; until
// then the tables stay empty and only the hooks are kept.
#include <orvex/xmlIO.h>
#include <orvex/globals.h>

extern "C" {

ORVEX_API void xmlRegisterDefaultInputCallbacks(void) {}
ORVEX_API void xmlRegisterDefaultOutputCallbacks(void) {}
ORVEX_API void xmlCleanupInputCallbacks(void) {}
ORVEX_API void xmlCleanupOutputCallbacks(void) {}

}

namespace orvex::io {
// The built-in constructors behind the file-name hooks. They open nothing
// until the I/O layer provides them.
xmlParserInputBufferPtr builtinInputBufferCreateFilename(const char *, int) { return nullptr; }
xmlOutputBufferPtr builtinOutputBufferCreateFilename(const char *, xmlCharEncodingHandlerPtr, int) {
    return nullptr;
}
}  // namespace orvex::io

extern "C" {

ORVEX_API xmlParserInputBufferCreateFilenameFunc
xmlParserInputBufferCreateFilenameDefault(xmlParserInputBufferCreateFilenameFunc func) {
    xmlParserInputBufferCreateFilenameFunc old = xmlParserInputBufferCreateFilenameValue;
    if (old == nullptr) old = orvex::io::builtinInputBufferCreateFilename;
    xmlParserInputBufferCreateFilenameValue = func;
    return old;
}

ORVEX_API xmlOutputBufferCreateFilenameFunc
xmlOutputBufferCreateFilenameDefault(xmlOutputBufferCreateFilenameFunc func) {
    xmlOutputBufferCreateFilenameFunc old = xmlOutputBufferCreateFilenameValue;
    if (old == nullptr) old = orvex::io::builtinOutputBufferCreateFilename;
    xmlOutputBufferCreateFilenameValue = func;
    return old;
}

}
