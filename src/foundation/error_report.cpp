// The text form of an error: the report written when no structured handler
// takes a record, the source-context window with its caret line, and the
// printf-like handlers that the default SAX tables use.
//
// Reports are written piece by piece through the chosen channel, so a caller
// that installs its own generic function sees each piece as one call.
// Document text only ever reaches a channel as a "%s" argument.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <orvex/globals.h>

#include "foundation/error_report.h"
#include "foundation/foundation.h"

namespace orvex::error {
namespace {

// Bytes of source shown around an error position.
constexpr size_t kWindow = 80;
// The XPath caret is drawn only for offsets below this.
constexpr int kMaxXPathCaret = 100;

// Words printed for each domain (index = domain number); empty: nothing.
constexpr const char *kDomainWords[] = {
    "",                    // 0 none
    "parser ",             // 1 parser
    "",                    // 2 tree
    "namespace ",          // 3
    "validity ",           // 4 DTD
    "HTML parser ",        // 5
    "memory ",             // 6
    "output ",             // 7
    "I/O ",                // 8
    "",                    // 9 reserved
    "",                    // 10 reserved
    "XInclude ",           // 11
    "XPath ",              // 12
    "parser ",             // 13 XPointer
    "regexp ",             // 14
    "",                    // 15 datatype
    "Schemas parser ",     // 16
    "Schemas validity ",   // 17
    "Relax-NG parser ",    // 18
    "Relax-NG validity ",  // 19
    "Catalog ",            // 20
    "C14N ",               // 21
    "XSLT ",               // 22
    "validity ",           // 23 valid
    "",                    // 24 check
    "",                    // 25 writer
    "module ",             // 26
    "encoding ",           // 27
    "",                    // 28 schematron
};

// Indexed by the record's level. Levels 2 and 3 print the same word, so the text of a report does
// not tell them apart.
constexpr const char *kLevelWords[] = {": ", "warning : ", "error : ", "error : "};

// Writes a fixed piece of text that holds no conversion.
void writeText(const Sink &sink, const char *text) {
    // The text is handed over as the format string itself, so a '%' in it would be read as a
    // conversion. The function takes precedence, and the stream is used only when there is no
    // function.
    if (*text == 0) return;
    if (sink.function != nullptr)
        sink.function(sink.data, text);
    else
        std::fputs(text, sink.stream);
}

bool isLineEnd(xmlChar c) { return c == '\n' || c == '\r'; }

// The source line around an input's current position, then a caret line
// under that position. Never reads before base, nor at or past end when
// the input has one.
void writeSourceContext(const xmlParserInput *input, const Sink &sink) {
    // Without a base and a current position there is no window to show, so neither the source line
    // nor the caret line is written.
    if (input == nullptr || input->base == nullptr || input->cur == nullptr) return;
    const xmlChar *base = input->base;
    // An end that lies before base is treated as absent; reading then stops at a zero byte, a line
    // end or the window size.
    const xmlChar *end = (input->end != nullptr && input->end >= base) ? input->end : nullptr;
    // The position is clamped into base..end first, because both the backward walk and the caret
    // column are computed from it.
    const xmlChar *pos = input->cur < base ? base : input->cur;
    if (end != nullptr && pos > end) pos = end;
    // The end position reads as 0, which is not a line end, so an error at the very end of the
    // input still walks back into the last line.
    auto byteAt = [end](const xmlChar *p) -> xmlChar {
        return (end != nullptr && p >= end) ? 0 : *p;
    };

    // A position on a line end belongs to the line before it, so line ends are stepped over first.
    // In "ab\ncd" with the position on the newline, start moves back to 'b', then to 'a', and the
    // line shown is "ab".
    const xmlChar *start = pos;
    while (start > base && isLineEnd(byteAt(start))) start--;
    // Goes back to the line end before the position, at most 80 bytes. For 'd' in "ab\ncd" it
    // stops on the newline.
    for (size_t steps = 0; steps < kWindow && start > base && !isLineEnd(byteAt(start)); steps++)
        start--;
    // The walk stopped on the previous line's end, so the text begins one byte later. At base this
    // can put start past the position, which is why the column below falls back to 0.
    if (isLineEnd(byteAt(start))) start++;

    // One byte more than the window, for the terminator of a full line and, later, of a full caret
    // line.
    char line[kWindow + 1];
    size_t length = 0;
    while (length < kWindow) {
        xmlChar c = byteAt(start + length);
        if (c == 0 || isLineEnd(c)) break;
        line[length++] = static_cast<char>(c);
    }
    line[length] = 0;
    sink("%s\n", line);

    // Tabs stay so that the caret lines up with the tab stops above it.
    size_t column = pos > start ? static_cast<size_t>(pos - start) : 0;
    size_t k = 0;
    // Turns the line just printed into the caret line in place. The column can reach 80 when the
    // window began 80 bytes back; k then stops at 79, so the caret takes index 79 and the
    // terminator index 80, the last slot. Stopping at the zero byte keeps the caret directly after
    // a line shorter than the column.
    while (k < column && k < kWindow - 1 && line[k] != 0) {
        if (line[k] != '\t') line[k] = ' ';
        k++;
    }
    line[k] = '^';
    line[k + 1] = 0;
    sink("%s\n", line);
}

// The trailing blank leaves the cursor on the same line, so that the message, or a newline from
// the caller, can follow.
void writeFileInfo(const xmlParserInput *input, const Sink &sink) {
    if (input == nullptr) return;
    if (input->fileName != nullptr)
        sink("%s:%d: ", input->fileName, input->line);
    else
        sink("Entity: line %d: ", input->line);
}

// Uses extraText1 as the expression and extraInt as the byte offset into it. Offset 2 in "a/b["
// gives two blanks and a caret under 'b'. An offset at or past the end of the expression writes
// nothing.
void writeXPathCaret(const xmlError *err, const Sink &sink) {
    if (err->extraText1 == nullptr || err->extraInt >= kMaxXPathCaret) return;
    if (err->extraInt >= 0 && static_cast<size_t>(err->extraInt) >= std::strlen(err->extraText1))
        return;
    sink("%s\n", err->extraText1);
    char caret[kMaxXPathCaret + 1];
    // A negative offset puts the caret in the first column. The largest offset let through is 99,
    // so the caret lands at index 99 and the terminator at 100, the last slot of the array.
    int spaces = err->extraInt > 0 ? err->extraInt : 0;
    std::memset(caret, ' ', static_cast<size_t>(spaces));
    caret[spaces] = '^';
    caret[spaces + 1] = 0;
    sink("%s\n", caret);
}

// Body shared by xmlParserError and xmlParserWarning.
void writeParserMessage(void *ctx, const char *prefix, const char *format, va_list args) {
    auto *ctxt = static_cast<const xmlParserCtxt *>(ctx);
    Sink sink = genericSink();
    xmlParserInputPtr input = nullptr;
    xmlParserInputPtr passedOver = nullptr;
    if (ctxt != nullptr) {
        input = reportInput(ctxt, &passedOver);
        writeFileInfo(input, sink);
    }
    writeText(sink, prefix);
    if (format != nullptr) {
        // The buffer comes from xmlMalloc and goes back through xmlFree. If it cannot be
        // allocated, only the message is left out: location, prefix and source window are still
        // written.
        char *message = formatMessage(format, args);
        if (message != nullptr) {
            sink("%s", message);
            xmlFree(message);
        }
    }
    if (ctxt != nullptr) {
        writeSourceContext(input, sink);
        // The nameless input that reportInput stepped over is shown second, after the named one
        // that contains it.
        if (passedOver != nullptr) {
            writeFileInfo(passedOver, sink);
            writeText(sink, "\n");
            writeSourceContext(passedOver, sink);
        }
    }
}

void writeFormatted(const Sink &sink, const char *format, va_list args) {
    if (format == nullptr) return;
    char *message = formatMessage(format, args);
    if (message == nullptr) return;
    sink("%s", message);
    xmlFree(message);
}

// Set by a validity message that is a header (its format ends in ':' before
// the last character): the next ordinary message then skips its location.
thread_local bool validityHeaderPending = false;

}  // namespace

// The function is never null in the result, which matters because the stream is null here and
// writeText would otherwise fall through to it.
Sink genericSink() {
    xmlGenericErrorFunc function = xmlGenericError;
    if (function == nullptr) function = orvex::defaultGenericError;
    return {function, xmlGenericErrorContext, nullptr};
}

// Picks the input to name in a report. When the current one has no file name and others lie under
// it, the one directly below is returned and the current one goes to passedOver; with inputCount 3
// that is inputStack[1]. It looks down one level only, so the result may be nameless too.
// passedOver is written unconditionally and must not be null.
xmlParserInputPtr reportInput(const xmlParserCtxt *ctxt, xmlParserInputPtr *passedOver) {
    *passedOver = nullptr;
    if (ctxt == nullptr) return nullptr;
    xmlParserInputPtr input = ctxt->input;
    if (input != nullptr && input->fileName == nullptr && ctxt->inputCount > 1 &&
        ctxt->inputStack != nullptr) {
        xmlParserInputPtr below = ctxt->inputStack[ctxt->inputCount - 2];
        if (below != nullptr) {
            *passedOver = input;
            input = below;
        }
    }
    return input;
}

// With a parser context the location comes from its live input, not from the record's file and
// line; those are used only when there is no context. The order of the pieces is location,
// element, domain, level, message, source window, and last the XPath caret.
void writeReport(const xmlError *err, const xmlParserCtxt *ctxt, const Sink &sink) {
    if (err == nullptr || err->code == XML_ERR_OK) return;
    const int domain = err->domain;
    const int line = err->line;
    const auto *node = static_cast<const xmlNode *>(err->node);

    xmlParserInputPtr input = nullptr;
    xmlParserInputPtr passedOver = nullptr;
    if (ctxt != nullptr) {
        input = reportInput(ctxt, &passedOver);
        if (input != nullptr) {
            if (input->fileName != nullptr)
                sink("%s:%d: ", input->fileName, input->line);
            else if (line != 0 && domain == XML_DOMAIN_PARSER)
                sink("Entity: line %d: ", input->line);
        }
    } else if (err->file != nullptr) {
        sink("%s:%d: ", err->file, line);
    } else if (line != 0 && domain == XML_DOMAIN_PARSER) {
        sink("Entity: line %d: ", line);
    }

    // __xmlRaiseError stores the node as it was given, even a namespace record, so the type is
    // checked before the name is read.
    if (node != nullptr && node->type == XML_ELEMENT_NODE && node->name != nullptr)
        sink("element %s: ", node->name);
    if (domain >= 0 && static_cast<size_t>(domain) < std::size(kDomainWords))
        writeText(sink, kDomainWords[domain]);
    if (err->level >= 0 && static_cast<size_t>(err->level) < std::size(kLevelWords))
        writeText(sink, kLevelWords[err->level]);

    // The message is null when its allocation failed while the record was being filled.
    if (err->message == nullptr) {
        sink("%s\n", "out of memory error");
    } else {
        // Ends the message with a newline if it lacks one, so that the source window starts on its
        // own line.
        size_t length = std::strlen(err->message);
        if (length > 0 && err->message[length - 1] != '\n')
            sink("%s\n", err->message);
        else
            sink("%s", err->message);
    }

    if (ctxt != nullptr) {
        writeSourceContext(input, sink);
        if (passedOver != nullptr) {
            if (passedOver->fileName != nullptr)
                sink("%s:%d: \n", passedOver->fileName, passedOver->line);
            else if (line != 0 && domain == XML_DOMAIN_PARSER)
                sink("Entity: line %d: \n", passedOver->line);
            writeSourceContext(passedOver, sink);
        }
    }
    if (domain == XML_DOMAIN_XPATH) writeXPathCaret(err, sink);
}

}  // namespace orvex::error

using orvex::error::genericSink;
using orvex::error::reportInput;
using orvex::error::Sink;

extern "C" {

ORVEX_API void xmlParserPrintFileInfo(xmlParserInputPtr input) {
    if (input == nullptr) return;
    orvex::error::writeFileInfo(input, genericSink());
}

ORVEX_API void xmlParserPrintFileContext(xmlParserInputPtr input) {
    if (input == nullptr) return;
    orvex::error::writeSourceContext(input, genericSink());
}

// As a channel of __xmlRaiseError this function is only recognised by its address and writeReport
// runs instead; the output below is for direct calls, such as from a SAX table.
ORVEX_API void xmlParserError(void *ctx, const char *msg, ...) {
    va_list args;
    va_start(args, msg);
    orvex::error::writeParserMessage(ctx, "error: ", msg, args);
    va_end(args);
}

ORVEX_API void xmlParserWarning(void *ctx, const char *msg, ...) {
    va_list args;
    va_start(args, msg);
    orvex::error::writeParserMessage(ctx, "warning: ", msg, args);
    va_end(args);
}

ORVEX_API void xmlParserValidityError(void *ctx, const char *msg, ...) {
    auto *ctxt = static_cast<const xmlParserCtxt *>(ctx);
    Sink sink = genericSink();
    xmlParserInputPtr input = nullptr;
    size_t length = msg != nullptr ? std::strlen(msg) : 0;
    // The character before the last is tested because formats normally end in a newline:
    // "content:\n" is a header. A header, like a null or one-character format, gets no location,
    // prefix or source window.
    if (length > 1 && msg[length - 2] != ':') {
        if (ctxt != nullptr) {
            xmlParserInputPtr passedOver;
            input = reportInput(ctxt, &passedOver);
            // After a header only the location is skipped; input stays set, so the source window
            // still follows the message.
            if (!orvex::error::validityHeaderPending) orvex::error::writeFileInfo(input, sink);
        }
        orvex::error::writeText(sink, "validity error: ");
        orvex::error::validityHeaderPending = false;
    } else {
        orvex::error::validityHeaderPending = true;
    }
    va_list args;
    va_start(args, msg);
    orvex::error::writeFormatted(sink, msg, args);
    va_end(args);
    if (input != nullptr) orvex::error::writeSourceContext(input, sink);
}

ORVEX_API void xmlParserValidityWarning(void *ctx, const char *msg, ...) {
    auto *ctxt = static_cast<const xmlParserCtxt *>(ctx);
    Sink sink = genericSink();
    xmlParserInputPtr input = nullptr;
    size_t length = msg != nullptr ? std::strlen(msg) : 0;
    // Here the last character itself is tested, and validityHeaderPending is neither read nor
    // changed, so a warning between a header and its error leaves the flag pending. The prefix is
    // written in either case.
    if (ctxt != nullptr && length != 0 && msg[length - 1] != ':') {
        xmlParserInputPtr passedOver;
        input = reportInput(ctxt, &passedOver);
        orvex::error::writeFileInfo(input, sink);
    }
    orvex::error::writeText(sink, "validity warning: ");
    va_list args;
    va_start(args, msg);
    orvex::error::writeFormatted(sink, msg, args);
    va_end(args);
    if (input != nullptr) orvex::error::writeSourceContext(input, sink);
}

}  // extern "C"
