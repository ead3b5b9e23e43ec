// The retired DocBook entry points: a one-time notice each, then the XML
// function of the same role with the encoding argument ignored.

#include <atomic>
#include <cstring>
#include <climits>

#include <orvex/DOCBparser.h>
#include <orvex/globals.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>

namespace {

// The exchange sets the flag and yields its old value in one atomic step, so when several threads
// make the first call together, exactly one of them sees false and prints. Each entry point passes
// a static flag of its own: one call to docbParseDoc and ten to docbParseFile give two notices.
void notice(std::atomic<bool> &flag, const char *name) {
    if (flag.exchange(true)) return;
    xmlGenericError(xmlGenericErrorContext, "%s() deprecated function reached\n", name);
}

}  // namespace

extern "C" {

ORVEX_API int docbEncodeEntities(unsigned char *, int *, const unsigned char *, int *, int) {
    static std::atomic<bool> once{false};
    notice(once, "docbEncodeEntities");
    // None of the buffers or lengths is touched, so a caller finds its output unchanged and has
    // only the -1 to go by.
    return -1;
}

ORVEX_API docbDocPtr docbSAXParseDoc(xmlChar *cur, const char *, docbSAXHandlerPtr sax,
                                     void *userData) {
    static std::atomic<bool> once{false};
    notice(once, "docbSAXParseDoc");
    if (cur == nullptr) return nullptr;
    size_t len = std::strlen(reinterpret_cast<const char *>(cur));
    // The length is passed on as an int. A longer text is refused here, because the cast would
    // hand the parser a wrong size.
    if (len > static_cast<size_t>(INT_MAX)) return nullptr;
    return xmlSAXParseMemoryWithData(sax, reinterpret_cast<const char *>(cur),
                                     static_cast<int>(len), 0, userData);
}

ORVEX_API docbDocPtr docbParseDoc(xmlChar *cur, const char *) {
    static std::atomic<bool> once{false};
    notice(once, "docbParseDoc");
    return xmlParseDoc(cur);
}

ORVEX_API docbDocPtr docbSAXParseFile(const char *filename, const char *, docbSAXHandlerPtr sax,
                                      void *userData) {
    static std::atomic<bool> once{false};
    notice(once, "docbSAXParseFile");
    // The 0 asks for a parse without recovery.
    return xmlSAXParseFileWithData(sax, filename, 0, userData);
}

ORVEX_API docbDocPtr docbParseFile(const char *filename, const char *) {
    static std::atomic<bool> once{false};
    notice(once, "docbParseFile");
    return xmlParseFile(filename);
}

ORVEX_API void docbFreeParserCtxt(docbParserCtxtPtr ctxt) {
    static std::atomic<bool> once{false};
    notice(once, "docbFreeParserCtxt");
    // The docb contexts are ordinary XML parser contexts, so they are released by the same
    // function.
    xmlFreeParserCtxt(ctxt);
}

ORVEX_API docbParserCtxtPtr docbCreatePushParserCtxt(docbSAXHandlerPtr sax, void *user_data,
                                                     const char *chunk, int size,
                                                     const char *filename, xmlCharEncoding) {
    static std::atomic<bool> once{false};
    notice(once, "docbCreatePushParserCtxt");
    // The unnamed last parameter is not passed on, so a caller's encoding choice has no effect on
    // the new context.
    return xmlCreatePushParserCtxt(sax, user_data, chunk, size, filename);
}

ORVEX_API int docbParseChunk(docbParserCtxtPtr ctxt, const char *chunk, int size, int terminate) {
    static std::atomic<bool> once{false};
    notice(once, "docbParseChunk");
    return xmlParseChunk(ctxt, chunk, size, terminate);
}

ORVEX_API docbParserCtxtPtr docbCreateFileParserCtxt(const char *filename, const char *) {
    static std::atomic<bool> once{false};
    notice(once, "docbCreateFileParserCtxt");
    return xmlCreateFileParserCtxt(filename);
}

ORVEX_API int docbParseDocument(docbParserCtxtPtr ctxt) {
    static std::atomic<bool> once{false};
    notice(once, "docbParseDocument");
    return xmlParseDocument(ctxt);
}

}  // extern "C"
