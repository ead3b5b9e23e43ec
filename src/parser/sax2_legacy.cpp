// The tree builder's callbacks under their older names. Each forwards to
// its xmlSAX2 counterpart; all but startDocument and startElement share one
// process-wide call count, and the first counted call writes a notice.

#include <atomic>

#include <orvex/SAX.h>
#include <orvex/SAX2.h>
#include <orvex/globals.h>

namespace {

// Keeps SAX handler tables and programs that use the unprefixed callback names working on top of
// the current tree builder. A wrapper passes its context and arguments on unchanged and returns
// the builder's result as it is, so parse state stays in the context and this counter is the one
// piece of state kept here. Where a wrapper reports its use, it does so before forwarding, so the
// message comes ahead of any effect of the call. The six attribute and namespace entry points at
// the end have no counterpart to forward to: they count the call and do nothing else.
std::atomic<unsigned long> legacyCalls{0};

// Goes through the process-wide generic error channel rather than a parser's own handlers, so it
// needs no context and also works for the entry points that ignore theirs. The name is printed for
// the first counted call alone; later names are dropped.
void notice(const char *name) {
    // fetch_add returns the value before the increment, so when several threads make their first
    // call together just one of them sees 0 and prints. Relaxed order is enough because no other
    // data is published through the counter. If endElement is the first counted call it reads 0
    // and is named; a following characters call reads 1 and stays silent.
    if (legacyCalls.fetch_add(1, std::memory_order_relaxed) == 0)
        xmlGenericError(xmlGenericErrorContext, "Use of deprecated SAXv1 function %s\n", name);
}

}  // namespace

extern "C" {

ORVEX_API const xmlChar *getPublicId(void *ctx) {
    notice("getPublicId");
    return xmlSAX2GetPublicId(ctx);
}

ORVEX_API const xmlChar *getSystemId(void *ctx) {
    notice("getSystemId");
    return xmlSAX2GetSystemId(ctx);
}

ORVEX_API void setDocumentLocator(void *ctx, xmlSAXLocatorPtr loc) {
    notice("setDocumentLocator");
    xmlSAX2SetDocumentLocator(ctx, loc);
}

ORVEX_API int getLineNumber(void *ctx) {
    notice("getLineNumber");
    return xmlSAX2GetLineNumber(ctx);
}

ORVEX_API int getColumnNumber(void *ctx) {
    notice("getColumnNumber");
    return xmlSAX2GetColumnNumber(ctx);
}

ORVEX_API int isStandalone(void *ctx) {
    notice("isStandalone");
    return xmlSAX2IsStandalone(ctx);
}

ORVEX_API int hasInternalSubset(void *ctx) {
    notice("hasInternalSubset");
    return xmlSAX2HasInternalSubset(ctx);
}

ORVEX_API int hasExternalSubset(void *ctx) {
    notice("hasExternalSubset");
    return xmlSAX2HasExternalSubset(ctx);
}

ORVEX_API void internalSubset(void *ctx, const xmlChar *name, const xmlChar *ExternalID,
                              const xmlChar *SystemID) {
    notice("internalSubset");
    xmlSAX2InternalSubset(ctx, name, ExternalID, SystemID);
}

ORVEX_API void externalSubset(void *ctx, const xmlChar *name, const xmlChar *ExternalID,
                              const xmlChar *SystemID) {
    notice("externalSubset");
    xmlSAX2ExternalSubset(ctx, name, ExternalID, SystemID);
}

ORVEX_API xmlEntityPtr getEntity(void *ctx, const xmlChar *name) {
    notice("getEntity");
    return xmlSAX2GetEntity(ctx, name);
}

ORVEX_API xmlEntityPtr getParameterEntity(void *ctx, const xmlChar *name) {
    notice("getParameterEntity");
    return xmlSAX2GetParameterEntity(ctx, name);
}

ORVEX_API xmlParserInputPtr resolveEntity(void *ctx, const xmlChar *publicId,
                                          const xmlChar *systemId) {
    notice("resolveEntity");
    return xmlSAX2ResolveEntity(ctx, publicId, systemId);
}

ORVEX_API void entityDecl(void *ctx, const xmlChar *name, int type, const xmlChar *publicId,
                          const xmlChar *systemId, xmlChar *content) {
    notice("entityDecl");
    xmlSAX2EntityDecl(ctx, name, type, publicId, systemId, content);
}

// The enumeration list in tree is handed on as received. This wrapper neither keeps nor frees it,
// so its ownership is settled entirely by xmlSAX2AttributeDecl.
ORVEX_API void attributeDecl(void *ctx, const xmlChar *elem, const xmlChar *fullname, int type,
                             int def, const xmlChar *defaultValue, xmlEnumerationPtr tree) {
    notice("attributeDecl");
    xmlSAX2AttributeDecl(ctx, elem, fullname, type, def, defaultValue, tree);
}

ORVEX_API void elementDecl(void *ctx, const xmlChar *name, int type,
                           xmlElementContentPtr content) {
    notice("elementDecl");
    xmlSAX2ElementDecl(ctx, name, type, content);
}

ORVEX_API void notationDecl(void *ctx, const xmlChar *name, const xmlChar *publicId,
                            const xmlChar *systemId) {
    notice("notationDecl");
    xmlSAX2NotationDecl(ctx, name, publicId, systemId);
}

ORVEX_API void unparsedEntityDecl(void *ctx, const xmlChar *name, const xmlChar *publicId,
                                  const xmlChar *systemId, const xmlChar *notationName) {
    notice("unparsedEntityDecl");
    xmlSAX2UnparsedEntityDecl(ctx, name, publicId, systemId, notationName);
}

// Does not count, so it leaves the single notice unused: in the sequence startDocument,
// startElement, characters, the notice names characters.
ORVEX_API void startDocument(void *ctx) { xmlSAX2StartDocument(ctx); }

ORVEX_API void endDocument(void *ctx) {
    notice("endDocument");
    xmlSAX2EndDocument(ctx);
}

ORVEX_API void startElement(void *ctx, const xmlChar *fullname, const xmlChar **atts) {
    xmlSAX2StartElement(ctx, fullname, atts);
}

ORVEX_API void endElement(void *ctx, const xmlChar *name) {
    notice("endElement");
    xmlSAX2EndElement(ctx, name);
}

ORVEX_API void reference(void *ctx, const xmlChar *name) {
    notice("reference");
    xmlSAX2Reference(ctx, name);
}

// The text is described by ch and len together; no terminator is looked for here, so len must
// reach the builder unchanged.
ORVEX_API void characters(void *ctx, const xmlChar *ch, int len) {
    notice("characters");
    xmlSAX2Characters(ctx, ch, len);
}

ORVEX_API void ignorableWhitespace(void *ctx, const xmlChar *ch, int len) {
    notice("ignorableWhitespace");
    xmlSAX2IgnorableWhitespace(ctx, ch, len);
}

ORVEX_API void processingInstruction(void *ctx, const xmlChar *target, const xmlChar *data) {
    notice("processingInstruction");
    xmlSAX2ProcessingInstruction(ctx, target, data);
}

ORVEX_API void comment(void *ctx, const xmlChar *value) {
    notice("comment");
    xmlSAX2Comment(ctx, value);
}

ORVEX_API void cdataBlock(void *ctx, const xmlChar *value, int len) {
    notice("cdataBlock");
    xmlSAX2CDataBlock(ctx, value, len);
}

// The parameters are unnamed because nothing reads them: calling this adds no attribute to the
// tree, and any pointer, null included, is accepted.
ORVEX_API void attribute(void *, const xmlChar *, const xmlChar *) { notice("attribute"); }

ORVEX_API void globalNamespace(void *, const xmlChar *, const xmlChar *) {
    notice("globalNamespace");
}

ORVEX_API void setNamespace(void *, const xmlChar *) { notice("setNamespace"); }

// The result is null whatever the context holds, so a caller cannot use it to find the namespace
// in scope.
ORVEX_API xmlNsPtr getNamespace(void *) {
    notice("getNamespace");
    return nullptr;
}

// Returns 0 for every name without looking at it, so the result says nothing about the argument.
ORVEX_API int checkNamespace(void *, xmlChar *) {
    notice("checkNamespace");
    return 0;
}

ORVEX_API void namespaceDecl(void *, const xmlChar *, const xmlChar *) {
    notice("namespaceDecl");
}

}  // extern "C"
