// PLACEHOLDER: replaced by the error-reporting work.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <orvex/globals.h>
#include "foundation/foundation.h"

namespace orvex {
void defaultGenericError(void *, const char *msg, ...) {
    va_list ap;
    va_start(ap, msg);
    std::vfprintf(stderr, msg, ap);
    va_end(ap);
}
}  // namespace orvex

extern "C" {
ORVEX_API void initGenericErrorDefaultFunc(xmlGenericErrorFunc *handler) {
    xmlGenericError = (handler == nullptr) ? orvex::defaultGenericError : *handler;
}
ORVEX_API void xmlParserError(void *, const char *, ...) {}
ORVEX_API void xmlParserWarning(void *, const char *, ...) {}
ORVEX_API void xmlResetError(xmlErrorPtr err) {
    if (err == nullptr || err->code == 0) return;
    xmlFree(err->message); xmlFree(err->file); xmlFree(err->extraText1);
    xmlFree(err->extraText2); xmlFree(err->extraText3);
    std::memset(err, 0, sizeof(*err));
}
ORVEX_API void xmlResetLastError(void) { xmlResetError(&xmlLastError); }
}
