// Creating and releasing the parser's inputs: empty ones, inputs over a
// string the caller keeps alive, over an input buffer, and over a file or
// URI opened through the I/O callbacks (the entity loader's result).
//
// Errors follow the parser's convention: a parser that has stopped (SAX
// disabled in state XML_PARSER_EOF) reports nothing more.

#include <atomic>
#include <climits>
#include <cstring>

#include <orvex/globals.h>
#include <orvex/parserInternals.h>
#include <orvex/uri.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "io/xmlio_internal.h"

namespace {

bool stopped(const xmlParserCtxt *ctxt) {
    return ctxt != nullptr && ctxt->saxDisabled && ctxt->state == XML_PARSER_EOF;
}

// Out of memory: the parse stops (state XML_PARSER_EOF, SAX disabled).
void errMemory(xmlParserCtxtPtr ctxt, const char *extra) {
    if (stopped(ctxt)) return;
    if (ctxt != nullptr) {
        ctxt->lastErrorCode = XML_ERR_NO_MEMORY;
        ctxt->state = XML_PARSER_EOF;
        ctxt->saxDisabled = 1;
    }
    if (extra != nullptr)
        __xmlRaiseError(nullptr, nullptr, nullptr, ctxt, nullptr, XML_DOMAIN_PARSER,
                        XML_ERR_NO_MEMORY, XML_LEVEL_FATAL, nullptr, 0, extra, nullptr, nullptr, 0,
                        0, "Memory allocation failed : %s\n", extra);
    else
        __xmlRaiseError(nullptr, nullptr, nullptr, ctxt, nullptr, XML_DOMAIN_PARSER,
                        XML_ERR_NO_MEMORY, XML_LEVEL_FATAL, nullptr, 0, nullptr, nullptr, nullptr,
                        0, 0, "Memory allocation failed\n");
}

// A fatal error with a fixed message: the document is no longer well formed
// and, unless recovering, SAX is disabled.
void fatalError(xmlParserCtxtPtr ctxt, int code, const char *message) {
    if (stopped(ctxt)) return;
    if (ctxt != nullptr) ctxt->lastErrorCode = code;
    __xmlRaiseError(nullptr, nullptr, nullptr, ctxt, nullptr, XML_DOMAIN_PARSER, code,
                    XML_LEVEL_FATAL, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, "%s", message);
    if (ctxt != nullptr) {
        ctxt->isWellFormed = 0;
        if (!ctxt->recovery) ctxt->saxDisabled = 1;
    }
}

// Numbers that tell inputs apart; they only need to differ.
std::atomic<int> nextInputId{0};

void debugLine(const char *format, const char *text) {
    if (xmlParserDebugEntities) xmlGenericError(xmlGenericErrorContext, format, text);
}

// The window of an input over its buffer's decoded text.
void windowOverBuffer(xmlParserInput *input, const xmlParserInputBuffer *buf) {
    const xmlBuffer *text = buf->buffer;
    input->base = text != nullptr ? text->content : nullptr;
    input->cur = input->base;
    input->end = input->base != nullptr ? input->base + text->length : nullptr;
}

// Fills in the names of an input opened from a file: its canonical name,
// its directory, and the context's base directory when it has none yet.
bool nameFileInput(xmlParserCtxtPtr ctxt, xmlParserInput *input, const char *name) {
    bool noMemory = false;
    char *dir = orvex::io::directoryOf(name, &noMemory);
    if (noMemory) return false;
    xmlChar *canonic = xmlCanonicPath(reinterpret_cast<const xmlChar *>(name));
    if (canonic == nullptr) {
        xmlFree(dir);
        return false;
    }
    if (ctxt->baseDirectory == nullptr && dir != nullptr) {
        ctxt->baseDirectory = reinterpret_cast<char *>(xmlStrdup(reinterpret_cast<xmlChar *>(dir)));
        if (ctxt->baseDirectory == nullptr) {
            xmlFree(canonic);
            xmlFree(dir);
            return false;
        }
    }
    xmlFree(const_cast<char *>(input->fileName));
    input->fileName = reinterpret_cast<char *>(canonic);
    input->directory = dir;
    return true;
}

}  // namespace

extern "C" {

ORVEX_API xmlParserInputPtr xmlNewInputStream(xmlParserCtxtPtr ctxt) {
    auto *input = static_cast<xmlParserInput *>(xmlMalloc(sizeof(xmlParserInput)));
    if (input == nullptr) {
        errMemory(ctxt, "couldn't allocate a new input stream\n");
        return nullptr;
    }
    std::memset(input, 0, sizeof(*input));
    input->line = 1;
    input->column = 1;
    input->declaredStandalone = -1;
    input->inputId = ++nextInputId;
    return input;
}

ORVEX_API xmlParserInputPtr xmlNewStringInputStream(xmlParserCtxtPtr ctxt, const xmlChar *buffer) {
    if (buffer == nullptr) {
        fatalError(ctxt, XML_ERR_INTERNAL_ERROR,
                                  "xmlNewStringInputStream string = NULL\n");
        return nullptr;
    }
    debugLine("new fixed input: %.30s\n", reinterpret_cast<const char *>(buffer));
    size_t length = std::strlen(reinterpret_cast<const char *>(buffer));
    if (length > INT_MAX) {
        // The length field cannot hold it: as good as an allocation failure.
        errMemory(ctxt, nullptr);
        return nullptr;
    }
    xmlParserInputPtr input = xmlNewInputStream(ctxt);
    if (input == nullptr) return nullptr;
    input->base = buffer;
    input->cur = buffer;
    input->length = static_cast<int>(length);
    input->end = buffer + length;
    return input;
}

ORVEX_API xmlParserInputPtr xmlNewInputFromFile(xmlParserCtxtPtr ctxt, const char *filename) {
    debugLine("new input from file: %s\n", filename != nullptr ? filename : "(null)");
    if (ctxt == nullptr) return nullptr;
    xmlParserInputBufferPtr buf = xmlParserInputBufferCreateFilename(filename, XML_CHAR_ENCODING_NONE);
    if (buf == nullptr) {
        if (filename == nullptr)
            orvex::io::raiseLoadError(ctxt, "failed to load external entity: NULL filename \n",
                                      nullptr);
        else
            orvex::io::raiseLoadError(ctxt, "failed to load external entity \"%s\"\n", filename);
        return nullptr;
    }
    xmlParserInputPtr input = xmlNewInputStream(ctxt);
    if (input == nullptr) {
        xmlFreeParserInputBuffer(buf);
        return nullptr;
    }
    input->inputBuffer = buf;
    input = xmlCheckHTTPInput(ctxt, input);
    if (input == nullptr) return nullptr;
    const char *name = input->fileName != nullptr ? input->fileName : filename;
    if (!nameFileInput(ctxt, input, name)) {
        errMemory(ctxt, nullptr);
        xmlFreeInputStream(input);
        return nullptr;
    }
    windowOverBuffer(input, input->inputBuffer);
    return input;
}

ORVEX_API xmlParserInputPtr xmlNewIOInputStream(xmlParserCtxtPtr ctxt,
                                                xmlParserInputBufferPtr input,
                                                xmlCharEncoding enc) {
    if (input == nullptr) return nullptr;
    if (xmlParserDebugEntities) xmlGenericError(xmlGenericErrorContext, "new input from I/O\n");
    xmlParserInputPtr stream = xmlNewInputStream(ctxt);
    if (stream == nullptr) return nullptr;
    stream->inputBuffer = input;
    windowOverBuffer(stream, input);
    if (enc != XML_CHAR_ENCODING_NONE) xmlSwitchEncoding(ctxt, enc);
    return stream;
}

ORVEX_API void xmlFreeInputStream(xmlParserInputPtr input) {
    if (input == nullptr) return;
    xmlFree(const_cast<char *>(input->fileName));
    xmlFree(const_cast<char *>(input->directory));
    xmlFree(const_cast<xmlChar *>(input->declaredEncoding));
    xmlFree(const_cast<xmlChar *>(input->declaredVersion));
    if (input->releaseBase != nullptr && input->base != nullptr)
        input->releaseBase(const_cast<xmlChar *>(input->base));
    xmlFreeParserInputBuffer(input->inputBuffer);
    xmlFree(input);
}

ORVEX_API xmlParserInputPtr xmlCheckHTTPInput(xmlParserCtxtPtr, xmlParserInputPtr ret) {
    // No network support: every input is used as it is.
    return ret;
}

}  // extern "C"
