// Private interface between error.cpp (the records and the raising routine)
// and error_report.cpp (the text report, the source window and the
// printf-like parser handlers).
#pragma once

#include <cstdarg>
#include <cstdio>

#include <orvex/globals.h>

namespace orvex::error {

// Longest buffer a formatted message may take, terminating NUL included.
constexpr size_t kMaxMessageSize = 64000;

// Formats a message into a buffer from xmlMalloc, cut to kMaxMessageSize.
// Returns nullptr when the buffer cannot be allocated.
char *formatMessage(const char *format, va_list args) ORVEX_PRINTF(1, 0);

// Where the pieces of a text report go: a generic error function with its
// data, or a stream written with fprintf.
struct Sink {
    xmlGenericErrorFunc function;  // nullptr: write to stream
    void *data;
    FILE *stream;

    template <class... Args>
    void operator()(const char *format, Args... args) const {
        if (function != nullptr)
            function(data, format, args...);
        else
            std::fprintf(stream, format, args...);
    }
};

// The thread's generic error function and context.
Sink genericSink();

// The input a report is located in: the context's current input or, when
// that one has no file name and another input lies below it, the one below.
// passedOver receives the current input when it was skipped, else nullptr.
xmlParserInputPtr reportInput(const xmlParserCtxt *ctxt, xmlParserInputPtr *passedOver);

// Writes the text report of a record; ctxt may be nullptr.
void writeReport(const xmlError *err, const xmlParserCtxt *ctxt, const Sink &sink);

}  // namespace orvex::error
