// The locator callbacks and the routines that fill the 28-slot default SAX
// tables kept in the per-thread settings.
//
// Only the slots whose callbacks exist are filled for now: the message slots
// (warning, error, fatalError). The tree-building callbacks join these tables
// when the SAX2 builder lands.
#include <orvex/SAX2.h>
#include <orvex/globals.h>

namespace {

void fillXmlTable(xmlSAXHandlerV1 *hdlr, int warning) {
    hdlr->warning = warning ? xmlParserWarning : nullptr;
    hdlr->error = xmlParserError;
    hdlr->fatalError = xmlParserError;
    hdlr->initialized = 1;
}

void fillHtmlTable(xmlSAXHandlerV1 *hdlr) {
    hdlr->warning = xmlParserWarning;
    hdlr->error = xmlParserError;
    hdlr->fatalError = xmlParserError;
    hdlr->initialized = 1;
}

}  // namespace

extern "C" {

ORVEX_API const xmlChar *xmlSAX2GetPublicId(void *) { return nullptr; }

ORVEX_API const xmlChar *xmlSAX2GetSystemId(void *ctx) {
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    return reinterpret_cast<const xmlChar *>(ctxt->input->fileName);
}

ORVEX_API int xmlSAX2GetLineNumber(void *ctx) {
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt == nullptr || ctxt->input == nullptr) return 0;
    return ctxt->input->line;
}

ORVEX_API int xmlSAX2GetColumnNumber(void *ctx) {
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt == nullptr || ctxt->input == nullptr) return 0;
    return ctxt->input->column;
}

ORVEX_API void initxmlDefaultSAXHandler(xmlSAXHandlerV1 *hdlr, int warning) {
    if (hdlr == nullptr || hdlr->initialized == 1) return;
    fillXmlTable(hdlr, warning);
}

ORVEX_API void inithtmlDefaultSAXHandler(xmlSAXHandlerV1 *hdlr) {
    if (hdlr == nullptr || hdlr->initialized == 1) return;
    fillHtmlTable(hdlr);
}

ORVEX_API void initdocbDefaultSAXHandler(xmlSAXHandlerV1 *hdlr) {
    if (hdlr == nullptr || hdlr->initialized == 1) return;
    fillHtmlTable(hdlr);
}

ORVEX_API void xmlDefaultSAXHandlerInit(void) {
    // Always refilled, as a version-1 table.
    fillXmlTable(&xmlDefaultSAXHandler, 1);
}

ORVEX_API void htmlDefaultSAXHandlerInit(void) { inithtmlDefaultSAXHandler(&htmlDefaultSAXHandler); }

ORVEX_API void docbDefaultSAXHandlerInit(void) { initdocbDefaultSAXHandler(&docbDefaultSAXHandler); }

}
