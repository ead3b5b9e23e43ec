// The locator callbacks and the routines that fill handler tables: the
// SAX2 and version-1 tables of xmlSAXVersion, the HTML and DocBook sets,
// and the 28-slot default tables kept in the per-thread settings.
#include <atomic>

#include <orvex/SAX2.h>
#include <orvex/globals.h>

namespace {

// The version xmlSAX2InitDefaultSAXHandler applies.
std::atomic<int> defaultVersion{2};

// The slots both table layouts share (the first 28), filled with the XML
// defaults. T is xmlSAXHandler or xmlSAXHandlerV1.
template <class T>
void fillXmlSlots(T *hdlr) {
    // Sets 25 of the 28 shared slots. startElement, endElement and initialized stay as they were,
    // so a caller has to set those three itself, before or after this call.
    hdlr->internalSubset = xmlSAX2InternalSubset;
    hdlr->externalSubset = xmlSAX2ExternalSubset;
    hdlr->isStandalone = xmlSAX2IsStandalone;
    hdlr->hasInternalSubset = xmlSAX2HasInternalSubset;
    hdlr->hasExternalSubset = xmlSAX2HasExternalSubset;
    hdlr->resolveEntity = xmlSAX2ResolveEntity;
    hdlr->getEntity = xmlSAX2GetEntity;
    hdlr->getParameterEntity = xmlSAX2GetParameterEntity;
    hdlr->entityDecl = xmlSAX2EntityDecl;
    hdlr->attributeDecl = xmlSAX2AttributeDecl;
    hdlr->elementDecl = xmlSAX2ElementDecl;
    hdlr->notationDecl = xmlSAX2NotationDecl;
    hdlr->unparsedEntityDecl = xmlSAX2UnparsedEntityDecl;
    hdlr->setDocumentLocator = xmlSAX2SetDocumentLocator;
    hdlr->startDocument = xmlSAX2StartDocument;
    hdlr->endDocument = xmlSAX2EndDocument;
    hdlr->reference = xmlSAX2Reference;
    hdlr->characters = xmlSAX2Characters;
    hdlr->cdataBlock = xmlSAX2CDataBlock;
    // In the XML tables blank text takes the same callback as other text. The HTML and DocBook
    // fillers overwrite this slot afterwards.
    hdlr->ignorableWhitespace = xmlSAX2Characters;
    hdlr->processingInstruction = xmlSAX2ProcessingInstruction;
    hdlr->comment = xmlSAX2Comment;
    hdlr->warning = xmlParserWarning;
    hdlr->error = xmlParserError;
    hdlr->fatalError = xmlParserError;
}

// The HTML set; every other slot is emptied.
template <class T>
void fillHtmlSlots(T *hdlr) {
    // Has to come first: run later, it would put back the callbacks cleared below. getEntity,
    // cdataBlock, processingInstruction, comment and the three message slots keep their XML
    // values.
    fillXmlSlots(hdlr);
    hdlr->externalSubset = nullptr;
    hdlr->isStandalone = nullptr;
    hdlr->hasInternalSubset = nullptr;
    hdlr->hasExternalSubset = nullptr;
    hdlr->resolveEntity = nullptr;
    hdlr->getParameterEntity = nullptr;
    hdlr->entityDecl = nullptr;
    hdlr->attributeDecl = nullptr;
    hdlr->elementDecl = nullptr;
    hdlr->notationDecl = nullptr;
    hdlr->unparsedEntityDecl = nullptr;
    hdlr->reference = nullptr;
    hdlr->startElement = xmlSAX2StartElement;
    hdlr->endElement = xmlSAX2EndElement;
    hdlr->ignorableWhitespace = xmlSAX2IgnorableWhitespace;
    hdlr->initialized = 1;
}

// The DocBook set; every other slot is emptied.
template <class T>
void fillDocbSlots(T *hdlr) {
    // Unlike the HTML set, this one keeps entityDecl, resolveEntity, reference and the standalone
    // and subset queries, but drops cdataBlock and processingInstruction.
    fillXmlSlots(hdlr);
    hdlr->externalSubset = nullptr;
    hdlr->getParameterEntity = nullptr;
    hdlr->attributeDecl = nullptr;
    hdlr->elementDecl = nullptr;
    hdlr->notationDecl = nullptr;
    hdlr->unparsedEntityDecl = nullptr;
    hdlr->cdataBlock = nullptr;
    hdlr->processingInstruction = nullptr;
    hdlr->startElement = xmlSAX2StartElement;
    hdlr->endElement = xmlSAX2EndElement;
    hdlr->ignorableWhitespace = xmlSAX2IgnorableWhitespace;
    hdlr->initialized = 1;
}

// A version-1 table over the 28-slot layout. The comment slot is set as
// in every other default table.
void fillXmlTableV1(xmlSAXHandlerV1 *hdlr, int warning) {
    fillXmlSlots(hdlr);
    hdlr->startElement = xmlSAX2StartElement;
    hdlr->endElement = xmlSAX2EndElement;
    // Has to follow fillXmlSlots, which installs xmlParserWarning regardless. A warning argument
    // of 0 then empties the slot, while error and fatalError stay set.
    hdlr->warning = warning ? xmlParserWarning : nullptr;
    hdlr->initialized = 1;
}

}  // namespace

extern "C" {

ORVEX_API const xmlChar *xmlSAX2GetPublicId(void *) { return nullptr; }

ORVEX_API const xmlChar *xmlSAX2GetSystemId(void *ctx) {
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    // Hands out the input's own string, not a copy, so the caller must not free it or use it after
    // the input is gone.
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

ORVEX_API void xmlSAX2SetDocumentLocator(void *, xmlSAXLocatorPtr) {}

// Returns 0 on success, and -1 for a NULL table or a version other than 1 or 2, with nothing
// written. Version 1 leaves startElementNs, endElementNs and structuredError as they are.
ORVEX_API int xmlSAXVersion(xmlSAXHandler *hdlr, int version) {
    if (hdlr == nullptr) return -1;
    if (version == 2) {
        hdlr->startElement = nullptr;
        hdlr->endElement = nullptr;
        hdlr->startElementNs = xmlSAX2StartElementNs;
        hdlr->endElementNs = xmlSAX2EndElementNs;
        hdlr->structuredError = nullptr;
        hdlr->initialized = XML_SAX2_MAGIC;
    } else if (version == 1) {
        hdlr->startElement = xmlSAX2StartElement;
        hdlr->endElement = xmlSAX2EndElement;
        hdlr->initialized = 1;
    } else {
        return -1;
    }
    // Runs for both versions and sets the warning slot to xmlParserWarning, so a caller that wants
    // warnings off must clear the slot after this function returns.
    fillXmlSlots(hdlr);
    return 0;
}

ORVEX_API int xmlSAXDefaultVersion(int version) {
    if (version != 1 && version != 2) return -1;
    // The exchange is atomic and yields the previous version: starting from 2, a first call with 1
    // returns 2, and a second call with 1 returns 1.
    return defaultVersion.exchange(version);
}

ORVEX_API void xmlSAX2InitDefaultSAXHandler(xmlSAXHandler *hdlr, int warning) {
    // Any nonzero mark counts as filled, so a table that was set up before keeps its callbacks.
    if (hdlr == nullptr || hdlr->initialized != 0) return;
    // The result needs no check: hdlr is not NULL here, and defaultVersion only ever holds 1 or 2.
    xmlSAXVersion(hdlr, defaultVersion.load());
    hdlr->warning = warning ? xmlParserWarning : nullptr;
}

ORVEX_API void xmlSAX2InitHtmlDefaultSAXHandler(xmlSAXHandler *hdlr) {
    if (hdlr == nullptr || hdlr->initialized != 0) return;
    fillHtmlSlots(hdlr);
    // These four slots lie beyond the 28 shared ones, so the filler, which also serves the shorter
    // version-1 layout, cannot set them. Left out, they would keep whatever the caller's memory
    // held.
    hdlr->appData = nullptr;
    hdlr->startElementNs = nullptr;
    hdlr->endElementNs = nullptr;
    hdlr->structuredError = nullptr;
}

ORVEX_API void xmlSAX2InitDocbDefaultSAXHandler(xmlSAXHandler *hdlr) {
    if (hdlr == nullptr || hdlr->initialized != 0) return;
    fillDocbSlots(hdlr);
    hdlr->appData = nullptr;
    hdlr->startElementNs = nullptr;
    hdlr->endElementNs = nullptr;
    hdlr->structuredError = nullptr;
}

ORVEX_API void initxmlDefaultSAXHandler(xmlSAXHandlerV1 *hdlr, int warning) {
    // Only a mark of exactly 1 stops the fill here, whereas the initialisers for the longer layout
    // stop at any nonzero mark.
    if (hdlr == nullptr || hdlr->initialized == 1) return;
    fillXmlTableV1(hdlr, warning);
}

ORVEX_API void inithtmlDefaultSAXHandler(xmlSAXHandlerV1 *hdlr) {
    if (hdlr == nullptr || hdlr->initialized == 1) return;
    fillHtmlSlots(hdlr);
}

ORVEX_API void initdocbDefaultSAXHandler(xmlSAXHandlerV1 *hdlr) {
    if (hdlr == nullptr || hdlr->initialized == 1) return;
    fillDocbSlots(hdlr);
}

ORVEX_API void xmlDefaultSAXHandlerInit(void) {
    // Always refilled, as a version-1 table.
    fillXmlTableV1(&xmlDefaultSAXHandler, 1);
}

// Goes through the guarded initialiser, so a repeated call changes nothing while the table's mark
// is 1, unlike xmlDefaultSAXHandlerInit.
ORVEX_API void htmlDefaultSAXHandlerInit(void) { inithtmlDefaultSAXHandler(&htmlDefaultSAXHandler); }

ORVEX_API void docbDefaultSAXHandlerInit(void) { initdocbDefaultSAXHandler(&docbDefaultSAXHandler); }

}
