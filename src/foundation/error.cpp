// Error records and the one raising routine every module reports through.
//
// __xmlRaiseError filters warnings, picks the parser context and the
// handler, formats the message, locates it (from the parser input or from a
// tree node), stores it as the context's and the thread's last error and
// delivers it: to a structured handler, to the context's SAX callbacks, or
// as a text report on the generic error channel. The text report itself is
// in error_report.cpp.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <orvex/globals.h>

#include "foundation/error_report.h"
#include "foundation/foundation.h"

namespace orvex::error {

char *formatMessage(const char *format, va_list args) {
    va_list sizing;
    va_copy(sizing, args);
    int needed = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    size_t size = needed < 0 ? 1 : std::min(static_cast<size_t>(needed) + 1, kMaxMessageSize);
    auto *buffer = static_cast<char *>(xmlMalloc(size));
    if (buffer == nullptr) return nullptr;
    if (needed < 0)
        buffer[0] = 0;
    else
        std::vsnprintf(buffer, size, format, args);
    return buffer;
}

}  // namespace orvex::error

namespace {

using orvex::error::formatMessage;

constexpr const char *kNoMessage = "No error message provided";
constexpr int kMaxParentSteps = 10;

// Domains whose context argument is a parser context.
bool isParserDomain(int domain) {
    switch (domain) {
    case XML_DOMAIN_PARSER:
    case XML_DOMAIN_NAMESPACE:
    case XML_DOMAIN_DTD:
    case XML_DOMAIN_HTML:
    case XML_DOMAIN_IO:
    case XML_DOMAIN_VALID:
        return true;
    default:
        return false;
    }
}

// Copies a string without reporting a failure: the string functions raise
// their own out-of-memory errors, which must not re-enter the raise that is
// filling a record. A failed copy leaves the field empty.
char *copyText(const char *text) {
    if (text == nullptr) return nullptr;
    size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(xmlMallocAtomic(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

void releaseText(char *text) {
    if (text != nullptr) xmlFree(text);
}

// The structured handler of a SAX2 handler table, if the context has one.
xmlStructuredErrorFunc sax2StructuredHandler(const xmlParserCtxt *ctxt) {
    if (ctxt == nullptr || ctxt->saxHandler == nullptr) return nullptr;
    if (ctxt->saxHandler->initialized != XML_SAX2_MAGIC) return nullptr;
    return ctxt->saxHandler->structuredError;
}

bool hasDocumentUrl(const xmlNode *node) {
    return node != nullptr && node->doc != nullptr && node->doc->url != nullptr;
}

// The value of the "href" attribute (no namespace) of an XInclude start
// marker: the concatenated content of its text children.
char *markerHref(const xmlNode *marker) {
    for (const xmlAttr *attr = marker->properties; attr != nullptr; attr = attr->next) {
        if (attr->ns != nullptr || attr->name == nullptr) continue;
        if (std::strcmp(reinterpret_cast<const char *>(attr->name), "href") != 0) continue;
        size_t total = 0;
        for (const xmlNode *child = attr->children; child != nullptr; child = child->next) {
            if (child->type != XML_TEXT_NODE || child->content == nullptr) continue;
            size_t len = std::strlen(reinterpret_cast<const char *>(child->content));
            if (len > SIZE_MAX - 1 - total) return nullptr;
            total += len;
        }
        auto *value = static_cast<char *>(xmlMallocAtomic(total + 1));
        if (value == nullptr) return nullptr;
        size_t at = 0;
        for (const xmlNode *child = attr->children; child != nullptr; child = child->next) {
            if (child->type != XML_TEXT_NODE || child->content == nullptr) continue;
            size_t len = std::strlen(reinterpret_cast<const char *>(child->content));
            std::memcpy(value + at, child->content, len);
            at += len;
        }
        value[at] = 0;
        return value;
    }
    return nullptr;
}

// The file a node's error belongs to: the href of the XInclude section that
// holds it, found by walking backwards over siblings and parents and
// skipping complete sections, or else its document's URL.
char *fileOfNode(const xmlNode *base) {
    int depth = 0;
    for (const xmlNode *cur = base;;) {
        cur = cur->prev != nullptr ? cur->prev : cur->parent;
        if (cur == nullptr) break;
        if (cur->type == XML_XINCLUDE_END_NODE) {
            depth++;
        } else if (cur->type == XML_XINCLUDE_START_NODE) {
            if (--depth < 0) return markerHref(cur);
        }
    }
    return copyText(reinterpret_cast<const char *>(base->doc->url));
}

// fprintf seen as a channel, to recognise it when a caller passes it.
xmlGenericErrorFunc fprintfChannel() {
    // Through void (*)(void), the generic function-pointer type.
    return reinterpret_cast<xmlGenericErrorFunc>(reinterpret_cast<void (*)(void)>(&std::fprintf));
}

// Writes a plain message through a channel that is not a report channel.
void deliverPlain(xmlGenericErrorFunc channel, void *data, const char *message) {
    channel(data, "%s", message != nullptr ? message : "out of memory error\n");
}

}  // namespace

namespace orvex {

void defaultGenericError(void *, const char *msg, ...) {
    // Looking up the settings may itself report (a thread whose block cannot
    // be allocated); such a nested report goes straight to standard error.
    static thread_local bool active = false;
    FILE *out = stderr;
    if (!active) {
        active = true;
        void **context = __xmlGenericErrorContext();
        if (*context == nullptr)
            *context = stderr;
        else if (threadExtras()->structuredOwnsErrorContext == 0)
            out = static_cast<FILE *>(*context);
        active = false;
    }
    va_list args;
    va_start(args, msg);
    std::vfprintf(out, msg, args);
    va_end(args);
}

}  // namespace orvex

extern "C" {

ORVEX_API void __xmlRaiseError(xmlStructuredErrorFunc schannel, xmlGenericErrorFunc channel,
                               void *data, void *ctx, void *nod, int domain, int code,
                               xmlErrorLevel level, const char *file, int line,
                               const char *str1, const char *str2, const char *str3,
                               int int1, int col, const char *msg, ...) {
    if (xmlGetWarningsDefaultValue == 0 && level == XML_LEVEL_WARNING) return;

    // The parser context, and a structured handler from it or the thread.
    xmlParserCtxtPtr ctxt = nullptr;
    if (isParserDomain(domain)) {
        ctxt = static_cast<xmlParserCtxtPtr>(ctx);
        if (schannel == nullptr) schannel = sax2StructuredHandler(ctxt);
    }
    if (schannel == nullptr) {
        schannel = xmlStructuredError;
        if (schannel != nullptr) data = xmlGenericErrorContext;
    }
    if (domain == XML_DOMAIN_VALID &&
        (channel == xmlParserValidityError || channel == xmlParserValidityWarning)) {
        ctxt = static_cast<xmlParserCtxtPtr>(ctx);
        if (schannel == nullptr) schannel = sax2StructuredHandler(ctxt);
    }

    if (code == XML_ERR_OK) return;

    char *message;
    if (msg != nullptr) {
        va_list args;
        va_start(args, msg);
        message = formatMessage(msg, args);
        va_end(args);
    } else {
        message = copyText(kNoMessage);
    }

    // Location, and the record it is stored in.
    xmlError *threadLast = __xmlLastError();
    xmlError *to = threadLast;
    xmlNodePtr node = static_cast<xmlNodePtr>(nod);
    // A namespace record has no parent or document to look at.
    if (node != nullptr && node->type == XML_NAMESPACE_DECL) node = nullptr;
    const xmlNode *baseNode = nullptr;
    if (ctxt != nullptr) {
        if (file == nullptr) {
            xmlParserInputPtr passedOver;
            xmlParserInputPtr input = orvex::error::reportInput(ctxt, &passedOver);
            if (input != nullptr) {
                file = input->fileName;
                line = input->line;
                col = input->column;
            }
        }
        to = &ctxt->lastError;
    } else if (node != nullptr && file == nullptr) {
        if (hasDocumentUrl(node)) baseNode = node;
        const xmlNode *reached = node;
        for (int i = 0; i < kMaxParentSteps && reached != nullptr && reached->type != XML_ELEMENT_NODE;
             i++)
            reached = reached->parent;
        if (baseNode == nullptr && hasDocumentUrl(reached)) baseNode = reached;
        if (reached != nullptr && reached->type == XML_ELEMENT_NODE) line = reached->line;
    }

    xmlResetError(to);
    to->domain = domain;
    to->code = code;
    to->message = message;
    to->level = level;
    if (file != nullptr)
        to->file = copyText(file);
    else if (baseNode != nullptr)
        to->file = fileOfNode(baseNode);
    if (to->file == nullptr && hasDocumentUrl(node))
        to->file = copyText(reinterpret_cast<const char *>(node->doc->url));
    to->line = line;
    to->extraText1 = copyText(str1);
    to->extraText2 = copyText(str2);
    to->extraText3 = copyText(str3);
    to->extraInt = int1;
    to->column = col;
    to->node = nod;
    to->context = ctx;

    if (to != threadLast) xmlCopyError(to, threadLast);

    // Output.
    if (ctxt != nullptr && channel == nullptr && xmlStructuredError == nullptr &&
        ctxt->saxHandler != nullptr) {
        if (level == XML_LEVEL_WARNING)
            channel = ctxt->saxHandler->warning;
        else
            channel = ctxt->saxHandler->error;
        data = ctxt->callbackData;
    } else if (channel == nullptr) {
        if (xmlStructuredError != nullptr)
            schannel = xmlStructuredError;
        else
            channel = xmlGenericError;
        if (data == nullptr) data = xmlGenericErrorContext;
    }

    if (schannel != nullptr) {
        schannel(data, to);
        return;
    }
    if (channel == nullptr) return;
    if (channel == xmlParserError || channel == xmlParserWarning ||
        channel == xmlParserValidityError || channel == xmlParserValidityWarning) {
        orvex::error::writeReport(to, ctxt, orvex::error::genericSink());
    } else if (channel == fprintfChannel()) {
        // Called directly rather than through a pointer of another type.
        FILE *stream = data != nullptr ? static_cast<FILE *>(data) : stderr;
        orvex::error::writeReport(to, ctxt, {nullptr, nullptr, stream});
    } else if (channel == orvex::defaultGenericError) {
        orvex::error::writeReport(to, ctxt, {channel, data, nullptr});
    } else {
        deliverPlain(channel, data, to->message);
    }
}

ORVEX_API void __xmlSimpleError(int domain, int code, xmlNodePtr node, const char *msg,
                                const char *extra) {
    if (code == XML_ERR_NO_MEMORY) {
        if (extra != nullptr)
            __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, node, domain, XML_ERR_NO_MEMORY,
                            XML_LEVEL_FATAL, nullptr, 0, extra, nullptr, nullptr, 0, 0,
                            "Memory allocation failed : %s\n", extra);
        else
            __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, node, domain, XML_ERR_NO_MEMORY,
                            XML_LEVEL_FATAL, nullptr, 0, nullptr, nullptr, nullptr, 0, 0,
                            "Memory allocation failed\n");
        return;
    }
    __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, node, domain, code, XML_LEVEL_ERROR, nullptr,
                    0, extra, nullptr, nullptr, 0, 0, msg, extra);
}

ORVEX_API xmlErrorPtr xmlGetLastError(void) {
    xmlError *last = __xmlLastError();
    return last->code == XML_ERR_OK ? nullptr : last;
}

ORVEX_API void xmlResetLastError(void) { xmlResetError(__xmlLastError()); }

ORVEX_API xmlErrorPtr xmlCtxtGetLastError(void *ctx) {
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt == nullptr || ctxt->lastError.code == XML_ERR_OK) return nullptr;
    return &ctxt->lastError;
}

ORVEX_API void xmlCtxtResetLastError(void *ctx) {
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt == nullptr) return;
    xmlResetError(&ctxt->lastError);
}

ORVEX_API void xmlResetError(xmlErrorPtr err) {
    if (err == nullptr || err->code == XML_ERR_OK) return;
    releaseText(err->message);
    releaseText(err->file);
    releaseText(err->extraText1);
    releaseText(err->extraText2);
    releaseText(err->extraText3);
    std::memset(err, 0, sizeof(*err));
}

ORVEX_API int xmlCopyError(xmlErrorPtr from, xmlErrorPtr to) {
    if (from == nullptr || to == nullptr) return -1;
    // Duplicate first: from and to may be the same record.
    char *message = copyText(from->message);
    char *file = copyText(from->file);
    char *text1 = copyText(from->extraText1);
    char *text2 = copyText(from->extraText2);
    char *text3 = copyText(from->extraText3);
    releaseText(to->message);
    releaseText(to->file);
    releaseText(to->extraText1);
    releaseText(to->extraText2);
    releaseText(to->extraText3);
    to->domain = from->domain;
    to->code = from->code;
    to->level = from->level;
    to->line = from->line;
    to->extraInt = from->extraInt;
    to->column = from->column;
    to->context = from->context;
    to->node = from->node;
    to->message = message;
    to->file = file;
    to->extraText1 = text1;
    to->extraText2 = text2;
    to->extraText3 = text3;
    return 0;
}

ORVEX_API void xmlSetGenericErrorFunc(void *ctx, xmlGenericErrorFunc handler) {
    xmlGenericErrorContext = ctx;
    xmlGenericError = handler != nullptr ? handler : orvex::defaultGenericError;
    orvex::threadExtras()->structuredOwnsErrorContext = 0;
}

ORVEX_API void xmlSetStructuredErrorFunc(void *ctx, xmlStructuredErrorFunc handler) {
    xmlGenericErrorContext = ctx;
    xmlStructuredError = handler;
    orvex::threadExtras()->structuredOwnsErrorContext = 1;
}

ORVEX_API void initGenericErrorDefaultFunc(xmlGenericErrorFunc *handler) {
    // An empty function would make every generic message a call through null.
    xmlGenericError = (handler != nullptr && *handler != nullptr) ? *handler
                                                                  : orvex::defaultGenericError;
}

}  // extern "C"
