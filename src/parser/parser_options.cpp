// Parser options, the feature interface over context fields, and the
// retired routines kept for old callers.
//
// Option bits are applied through one table: each handled bit names the
// effect it has when present and, for the boolean fields, when absent.
// Bits the table does not know are handed back to the caller.

#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include <orvex/SAX2.h>
#include <orvex/globals.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/xmlmemory.h>

#include "parser/parser_entry_internal.h"
#include "parser/parser_errors.h"

namespace orvex::parser {
namespace {

// What a bit does when applied. Several bits may share an effect, as the Record rows do, and
// applyEffect has one case for each value.
enum class Effect {
    Recover,
    NoEnt,
    DtdLoad,
    DtdAttr,
    DtdValid,
    NoError,
    NoWarning,
    Pedantic,
    NoBlanks,
    Sax1,
    NoDict,
    NoCData,
    Record,  // only recorded in ctxt->options
};

struct OptionBit {
    int bit;
    Effect effect;
};

// Rows are applied from top to bottom, and DtdLoad must stay ahead of DtdAttr: the first assigns
// the subset flags and the second adds to them, so the reverse order would lose
// XML_COMPLETE_ATTRS.
constexpr OptionBit kOptionTable[] = {
    {XML_PARSE_RECOVER, Effect::Recover},     {XML_PARSE_NOENT, Effect::NoEnt},
    {XML_PARSE_DTDLOAD, Effect::DtdLoad},     {XML_PARSE_DTDATTR, Effect::DtdAttr},
    {XML_PARSE_DTDVALID, Effect::DtdValid},   {XML_PARSE_NOERROR, Effect::NoError},
    {XML_PARSE_NOWARNING, Effect::NoWarning}, {XML_PARSE_PEDANTIC, Effect::Pedantic},
    {XML_PARSE_NOBLANKS, Effect::NoBlanks},   {XML_PARSE_SAX1, Effect::Sax1},
    {XML_PARSE_NONET, Effect::Record},        {XML_PARSE_NODICT, Effect::NoDict},
    {XML_PARSE_NSCLEAN, Effect::Record},      {XML_PARSE_NOCDATA, Effect::NoCData},
    {XML_PARSE_COMPACT, Effect::Record},      {XML_PARSE_OLD10, Effect::Record},
    {XML_PARSE_NOBASEFIX, Effect::Record},    {XML_PARSE_HUGE, Effect::Record},
    {XML_PARSE_OLDSAX, Effect::Record},
};

void applyEffect(xmlParserCtxtPtr ctxt, Effect effect, bool on, int options) {
    // The handler table may be missing, so each case that touches it checks for null, while the
    // context fields are set regardless.
    xmlSAXHandler *sax = ctxt->saxHandler;
    switch (effect) {
    // Plain boolean fields follow the bit both ways: a later call without it switches them off
    // again.
    case Effect::Recover: ctxt->recovery = on; break;
    case Effect::NoEnt: ctxt->substituteEntities = on; break;
    case Effect::DtdLoad:
        // Nothing is done when the bit is absent, because applyOptions has already cleared the
        // flags.
        if (on) ctxt->loadSubsetFlags = XML_DETECT_IDS;
        break;
    case Effect::DtdAttr:
        if (on) ctxt->loadSubsetFlags |= XML_COMPLETE_ATTRS;
        break;
    case Effect::DtdValid:
        ctxt->validating = on;
        // The validity callbacks are separate from the handler table, so silencing them needs its
        // own step. It looks at the whole option set and takes place only when validation is being
        // turned on.
        if (on && (options & XML_PARSE_NOWARNING)) ctxt->validCtxt.warning = nullptr;
        if (on && (options & XML_PARSE_NOERROR)) ctxt->validCtxt.error = nullptr;
        break;
    case Effect::NoError:
        // Clearing a callback is one-way: a later call without the bit does not bring the old
        // function back. The same holds for the warning and CDATA callbacks.
        if (on && sax != nullptr) {
            sax->error = nullptr;
            sax->fatalError = nullptr;
        }
        break;
    case Effect::NoWarning:
        if (on && sax != nullptr) sax->warning = nullptr;
        break;
    case Effect::Pedantic: ctxt->pedantic = on; break;
    case Effect::NoBlanks:
        // The bit is negative and the field positive, so the value is inverted; useDictNames below
        // works the same way.
        ctxt->keepBlanks = on ? 0 : 1;
        if (on && sax != nullptr) sax->ignorableWhitespace = xmlSAX2IgnorableWhitespace;
        break;
    case Effect::Sax1:
        // Installs the SAX1 element callbacks and clears the namespace-aware pair, so that only
        // one kind of element callback remains set.
        if (on && sax != nullptr) {
            sax->startElement = xmlSAX2StartElement;
            sax->endElement = xmlSAX2EndElement;
            sax->startElementNs = nullptr;
            sax->endElementNs = nullptr;
            sax->initialized = 1;
        }
        break;
    case Effect::NoDict: ctxt->useDictNames = on ? 0 : 1; break;
    case Effect::NoCData:
        if (on && sax != nullptr) sax->cdataBlock = nullptr;
        break;
    case Effect::Record: break;
    }
}

}  // namespace

// Applies the whole set in one pass and returns the bits no row matched, or -1 for a null context.
// A null encoding leaves the declared one as it is.
int applyOptions(xmlParserCtxtPtr ctxt, int options, const char *encoding) {
    if (ctxt == nullptr) return -1;
    if (encoding != nullptr) {
        // The copy is made before the old name is released, so the caller may pass the current
        // name itself, and a failed allocation keeps the old one.
        xmlChar *copy = xmlStrdup(reinterpret_cast<const xmlChar *>(encoding));
        if (copy == nullptr) {
            errMemory(ctxt, nullptr);
        } else {
            // A name owned by the dictionary must not be freed here; without a dictionary the name
            // can only be a separate allocation.
            if (ctxt->declaredEncoding != nullptr &&
                (ctxt->dict == nullptr || xmlDictOwns(ctxt->dict, ctxt->declaredEncoding) != 1))
                xmlFree(const_cast<xmlChar *>(ctxt->declaredEncoding));
            ctxt->declaredEncoding = copy;
        }
    }
    // DTDLOAD and DTDATTR together replace the subset flags.
    ctxt->loadSubsetFlags = 0;
    // Starts with every requested bit and drops each one found in the table. XML_PARSE_NOENT
    // together with an unlisted bit returns just the unlisted bit.
    int unhandled = options;
    for (const OptionBit &o : kOptionTable) {
        bool on = (options & o.bit) != 0;
        applyEffect(ctxt, o.effect, on, options);
        if (on) {
            // Bits are added to those from earlier calls; a call without a bit does not remove it
            // from ctxt->options.
            ctxt->options |= o.bit;
            unhandled &= ~o.bit;
        }
    }
    ctxt->lineNumbers = 1;
    return unhandled;
}

}  // namespace orvex::parser

using namespace orvex::parser;

namespace {

// The feature names, in the order xmlGetFeaturesList gives them.
constexpr const char *kFeatureNames[] = {
    "validate",
    "load subset",
    "keep blanks",
    "disable SAX",
    "fetch external entities",
    "substitute entities",
    "gather line info",
    "user data",
    "is html",
    "is standalone",
    "stop parser",
    "document",
    "is well formed",
    "is valid",
    "SAX block",
    "SAX function internalSubset",
    "SAX function isStandalone",
    "SAX function hasInternalSubset",
    "SAX function hasExternalSubset",
    "SAX function resolveEntity",
    "SAX function getEntity",
    "SAX function entityDecl",
    "SAX function notationDecl",
    "SAX function attributeDecl",
    "SAX function elementDecl",
    "SAX function unparsedEntityDecl",
    "SAX function setDocumentLocator",
    "SAX function startDocument",
    "SAX function endDocument",
    "SAX function startElement",
    "SAX function endElement",
    "SAX function reference",
    "SAX function characters",
    "SAX function ignorableWhitespace",
    "SAX function processingInstruction",
    "SAX function comment",
    "SAX function warning",
    "SAX function error",
    "SAX function fatalError",
    "SAX function getParameterEntity",
    "SAX function cdataBlock",
    "SAX function externalSubset",
};
constexpr int kFeatureCount = static_cast<int>(sizeof(kFeatureNames) / sizeof(kFeatureNames[0]));
// The switches below use positions in the name list as fixed numbers, so inserting or moving a
// name means renumbering them.
static_assert(kFeatureCount == 42);

// The handler slots named "SAX function ..." are the first 27 members of
// the table, all function pointers of one size.
constexpr int kFirstSlotFeature = 15;
// Positions 15 to 41 are the slots: 15 + 27 gives the 42 names. Their order in the list must match
// the member order of xmlSAXHandler.
constexpr int kSlotCount = 27;
static_assert(sizeof(internalSubsetSAXFunc) == sizeof(externalSubsetSAXFunc));
// Checks that the last slot lies 26 pointer sizes from the start, which is where slotAddress will
// look for it.
static_assert(offsetof(xmlSAXHandler, externalSubset) ==
              (kSlotCount - 1) * sizeof(internalSubsetSAXFunc));

// Integer fields reachable by name; the slot features are handled apart.
int *intField(xmlParserCtxtPtr ctxt, int feature) {
    // The case numbers are positions in kFeatureNames, for example 5 for "substitute entities". A
    // null result tells the caller that the feature is not an int.
    switch (feature) {
    case 0: return &ctxt->validating;
    case 2: return &ctxt->keepBlanks;
    case 3: return &ctxt->saxDisabled;
    case 4: return &ctxt->loadSubsetFlags;
    case 5: return &ctxt->substituteEntities;
    case 6: return &ctxt->recordNodeInfo;
    case 8: return &ctxt->htmlMode;
    case 9: return &ctxt->standalone;
    case 12: return &ctxt->isWellFormed;
    case 13: return &ctxt->isValid;
    default: return nullptr;
    }
}

int featureIndex(const char *name) {
    // Names must match exactly, including case and spaces.
    for (int i = 0; i < kFeatureCount; i++)
        if (std::strcmp(kFeatureNames[i], name) == 0) return i;
    return -1;
}

unsigned char *slotAddress(xmlSAXHandler *sax, int feature) {
    // Turns a list position into a byte offset. "SAX function startElement" is at position 29, so
    // it is slot 14, 14 pointer sizes into the table. Positions below 15 must not be passed.
    return reinterpret_cast<unsigned char *>(sax) +
           static_cast<size_t>(feature - kFirstSlotFeature) * sizeof(internalSubsetSAXFunc);
}

// Writes the one-time notice of a retired routine.
void retiredNotice(std::atomic<bool> &flag, const char *name) {
    // The exchange sets the flag and reads its old value in one step, so if several threads arrive
    // together only one prints.
    if (flag.exchange(true)) return;
    xmlGenericError(xmlGenericErrorContext, "%s() deprecated function reached\n", name);
}

}  // namespace

extern "C" {

ORVEX_API int xmlCtxtUseOptions(xmlParserCtxtPtr ctxt, int options) {
    return applyOptions(ctxt, options, nullptr);
}

ORVEX_API int xmlHasFeature(xmlFeature feature) {
    int f = static_cast<int>(feature);
    // The accepted numbers have gaps: 9, 10, 19 and 20 give 0, as does anything outside 1 to 28.
    return (f >= 1 && f <= 8) || (f >= 11 && f <= 18) || (f >= 21 && f <= 28) ? 1 : 0;
}

ORVEX_API int xmlGetFeaturesList(int *len, const char **result) {
    // Without an array the call just reports the total, which lets a caller size one first.
    if (len == nullptr || result == nullptr) return kFeatureCount;
    if (*len < 0 || *len >= 1000) return -1;
    // *len comes in as the room in the array and goes out as the number of names written. With
    // room for 10, ten names are stored, *len stays 10 and 42 is returned. The strings are
    // constants and must not be freed.
    int n = *len < kFeatureCount ? *len : kFeatureCount;
    for (int i = 0; i < n; i++) result[i] = kFeatureNames[i];
    *len = n;
    return kFeatureCount;
}

// The feature decides what result must point to: an int, an object pointer or a function pointer.
// No size is passed, so the caller has to supply the matching type.
ORVEX_API int xmlGetFeature(xmlParserCtxtPtr ctxt, const char *name, void *result) {
    if (ctxt == nullptr || name == nullptr || result == nullptr) return -1;
    int f = featureIndex(name);
    // "load subset" and "stop parser" are listed names without a value behind them, so they are
    // refused like unknown ones.
    if (f < 0 || f == 1 || f == 10) return -1;
    if (int *field = intField(ctxt, f)) {
        *static_cast<int *>(result) = *field;
        return 0;
    }
    switch (f) {
    case 7: *static_cast<void **>(result) = ctxt->callbackData; return 0;
    case 11: *static_cast<xmlDocPtr *>(result) = ctxt->document; return 0;
    case 14: *static_cast<xmlSAXHandlerPtr *>(result) = ctxt->saxHandler; return 0;
    default: break;
    }
    // Only the slot features reach this point, as every lower position has been answered or
    // refused above.
    if (ctxt->saxHandler == nullptr) return -1;
    // Copying the bytes lets one path serve slots of different function types.
    std::memcpy(result, slotAddress(ctxt->saxHandler, f), sizeof(internalSubsetSAXFunc));
    return 0;
}

ORVEX_API int xmlSetFeature(xmlParserCtxtPtr ctxt, const char *name, void *value) {
    // value is the address of the new setting, not the setting itself. To clear a callback, pass
    // the address of a null function pointer.
    if (ctxt == nullptr || name == nullptr || value == nullptr) return -1;
    int f = featureIndex(name);
    if (f < 0 || f == 1 || f == 10) return -1;
    // Validation is handled ahead of the other int fields because switching it on also fills in
    // the default validity callbacks. That happens only on the change from off to on, and
    // callbacks already set are kept.
    if (f == 0) {
        int v = *static_cast<int *>(value);
        if (!ctxt->validating && v) {
            if (ctxt->validCtxt.warning == nullptr) ctxt->validCtxt.warning = xmlParserValidityWarning;
            if (ctxt->validCtxt.error == nullptr) ctxt->validCtxt.error = xmlParserValidityError;
        }
        ctxt->validating = v;
        return 0;
    }
    if (int *field = intField(ctxt, f)) {
        *field = *static_cast<int *>(value);
        return 0;
    }
    switch (f) {
    case 7: ctxt->callbackData = *static_cast<void **>(value); return 0;
    // Only the pointer is replaced; the previous document is not freed here, and neither is the
    // previous handler table in the next case.
    case 11: ctxt->document = *static_cast<xmlDocPtr *>(value); return 0;
    case 14: ctxt->saxHandler = *static_cast<xmlSAXHandlerPtr *>(value); return 0;
    default: break;
    }
    if (ctxt->saxHandler == nullptr) return -1;
    // This writes into the table the context points to, so any other holder of the same table sees
    // the change.
    std::memcpy(slotAddress(ctxt->saxHandler, f), value, sizeof(internalSubsetSAXFunc));
    return 0;
}

// Retired routines: no work, a one-time notice each.

ORVEX_API void xmlHandleEntity(xmlParserCtxtPtr, xmlEntityPtr) {
    // The flag is local to the routine, so each retired routine gives its own notice once per
    // process.
    static std::atomic<bool> once{false};
    retiredNotice(once, "xmlHandleEntity");
}

ORVEX_API void xmlParserHandleReference(xmlParserCtxtPtr) {
    static std::atomic<bool> once{false};
    retiredNotice(once, "xmlParserHandleReference");
}

ORVEX_API xmlChar *xmlScanName(xmlParserCtxtPtr) {
    static std::atomic<bool> once{false};
    retiredNotice(once, "xmlScanName");
    // Callers get the same null on each call, whether or not the notice was printed.
    return nullptr;
}

ORVEX_API void xmlParseNamespace(xmlParserCtxtPtr) {
    static std::atomic<bool> once{false};
    retiredNotice(once, "xmlParseNamespace");
}

ORVEX_API xmlChar *xmlParseQuotedString(xmlParserCtxtPtr) {
    static std::atomic<bool> once{false};
    retiredNotice(once, "xmlParseQuotedString");
    return nullptr;
}

ORVEX_API xmlChar *xmlNamespaceParseNSDef(xmlParserCtxtPtr) {
    static std::atomic<bool> once{false};
    retiredNotice(once, "xmlNamespaceParseNSDef");
    return nullptr;
}

ORVEX_API xmlChar *xmlNamespaceParseQName(xmlParserCtxtPtr, xmlChar **prefix) {
    static std::atomic<bool> once{false};
    retiredNotice(once, "xmlNamespaceParseQName");
    // The out parameter is cleared so that a caller that reads it after the null return does not
    // see an unset pointer.
    if (prefix != nullptr) *prefix = nullptr;
    return nullptr;
}

ORVEX_API xmlChar *xmlNamespaceParseNCName(xmlParserCtxtPtr) {
    static std::atomic<bool> once{false};
    retiredNotice(once, "xmlNamespaceParseNCName");
    return nullptr;
}

ORVEX_API xmlChar *xmlDecodeEntities(xmlParserCtxtPtr, int, int, xmlChar, xmlChar, xmlChar) {
    // The parameters are unnamed because none is read: no input is consumed and nothing is
    // allocated.
    static std::atomic<bool> once{false};
    retiredNotice(once, "xmlDecodeEntities");
    return nullptr;
}

ORVEX_API xmlNsPtr xmlNewGlobalNs(xmlDocPtr, const xmlChar *, const xmlChar *) {
    static std::atomic<bool> once{false};
    retiredNotice(once, "xmlNewGlobalNs");
    // No namespace is created and the document is left untouched, so callers must be ready for
    // null.
    return nullptr;
}

}  // extern "C"
