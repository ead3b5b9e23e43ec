/*
 * Installs a static callback as the generic error function, passing the object itself as context,
 * so each message is formatted and appended to that object's text.
 */
#include "support/capture_errors.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include <orvex/orvex.h>

namespace orvex::test {

CaptureGenericErrors::CaptureGenericErrors()
    : oldContext_(xmlGenericErrorContext), oldFunction_(xmlGenericError) {
    xmlSetGenericErrorFunc(this, capture);
}

CaptureGenericErrors::~CaptureGenericErrors() { xmlSetGenericErrorFunc(oldContext_, oldFunction_); }

std::string CaptureGenericErrors::take() { return std::exchange(text_, std::string()); }

void CaptureGenericErrors::capture(void *ctx, const char *msg, ...) {
    va_list ap, copy;
    va_start(ap, msg);
    // The first vsnprintf, which only measures, uses up its argument list, so the second needs one
    // of its own.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, msg, copy);
    va_end(copy);
    if (n > 0) {
        // The extra byte takes the terminator: "abc" is written into 4 bytes, then cut to 3.
        std::string piece(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(piece.data(), piece.size(), msg, ap);
        piece.resize(static_cast<size_t>(n));
        static_cast<CaptureGenericErrors *>(ctx)->text_ += piece;
    }
    va_end(ap);
}

}  // namespace orvex::test
