// The validity-error routine, the validation context record, and the small
// string and qualified-name helpers the declaration files share.

#include "valid/valid_internal.h"

#include <cstddef>

#include <orvex/parser.h>
#include <orvex/xmlregexp.h>

namespace orvex::valid {

namespace {

// Routes validity errors, warnings and memory failures to __xmlRaiseError, and supplies the
// copying, naming and context helpers the validator builds on. Each reporting function first asks
// routeOf for a Route, which picks the callback from the context and asks embeddingParser whether
// that context lives inside a parser context. QName joins a prefix and a local name and SplitName
// takes a name apart; both use an inline buffer and turn to the heap when it is too small.
// xmlNewValidCtxt hands out a zeroed record, and xmlFreeValidCtxt must be the last use of it.
const char *text(const xmlChar *s) { return reinterpret_cast<const char *>(s); }

// Where a message of ctxt goes: the channel, its data and the parser
// context when ctxt is the one embedded in it.
struct Route {
    xmlGenericErrorFunc channel = nullptr;
    void *data = nullptr;
    void *parser = nullptr;
};

// A null ctxt gives an empty Route, so a caller without a context can still report, as
// xmlNewValidCtxt does when its own allocation fails.
Route routeOf(xmlValidCtxt *ctxt, bool warning) {
    Route r;
    if (ctxt == nullptr) return r;
    r.channel = warning ? ctxt->warning : ctxt->error;
    // Without a callback the thread's handlers get their own data, never
    // the caller's userData.
    if (r.channel != nullptr) r.data = ctxt->userData;
    r.parser = embeddingParser(ctxt);
    return r;
}

}  // namespace

void *embeddingParser(const xmlValidCtxt *ctxt) {
    if (!isEmbedded(ctxt) || ctxt->userData == nullptr) return nullptr;
    // The marker alone could be forged by a caller's own context; the
    // context must also sit exactly where a parser context keeps it.
    auto delta = reinterpret_cast<uintptr_t>(ctxt) - reinterpret_cast<uintptr_t>(ctxt->userData);
    // The order test is needed because the unsigned subtraction wraps when ctxt lies below
    // userData, and a wrapped delta means nothing.
    if (reinterpret_cast<uintptr_t>(ctxt) < reinterpret_cast<uintptr_t>(ctxt->userData) ||
        delta != offsetof(xmlParserCtxt, validCtxt))
        return nullptr;
    return ctxt->userData;
}

void errValid(xmlValidCtxt *ctxt, int code, const char *msg, const char *extra) {
    Route r = routeOf(ctxt, false);
    // With extra, msg is itself the format and must hold one %s for it. Without extra, msg is
    // printed through "%s", so a percent sign in it is plain text.
    if (extra != nullptr)
        __xmlRaiseError(nullptr, r.channel, r.data, r.parser, nullptr, XML_DOMAIN_VALID, code,
                        XML_LEVEL_ERROR, nullptr, 0, extra, nullptr, nullptr, 0, 0, msg, extra);
    else
        __xmlRaiseError(nullptr, r.channel, r.data, r.parser, nullptr, XML_DOMAIN_VALID, code,
                        XML_LEVEL_ERROR, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, "%s", msg);
}

void errValidNode(xmlValidCtxt *ctxt, const void *node, int code, const char *msg,
                  const xmlChar *s1, const xmlChar *s2, const xmlChar *s3) {
    Route r = routeOf(ctxt, false);
    __xmlRaiseError(nullptr, r.channel, r.data, r.parser, const_cast<void *>(node),
                    XML_DOMAIN_VALID, code, XML_LEVEL_ERROR, nullptr, 0, text(s1), text(s1),
                    text(s3), 0, 0, msg, text(s1), text(s2), text(s3));
}

void errValidNodeNr(xmlValidCtxt *ctxt, const void *node, int code, const char *msg,
                    const xmlChar *s1, int n, const xmlChar *s3) {
    Route r = routeOf(ctxt, false);
    __xmlRaiseError(nullptr, r.channel, r.data, r.parser, const_cast<void *>(node),
                    XML_DOMAIN_VALID, code, XML_LEVEL_ERROR, nullptr, 0, text(s1), text(s3),
                    nullptr, n, 0, msg, text(s1), n, text(s3));
}

void warnValidNode(xmlValidCtxt *ctxt, const void *node, int code, const char *msg,
                   const xmlChar *s1, const xmlChar *s2, const xmlChar *s3) {
    Route r = routeOf(ctxt, true);
    __xmlRaiseError(nullptr, r.channel, r.data, r.parser, const_cast<void *>(node),
                    XML_DOMAIN_VALID, code, XML_LEVEL_WARNING, nullptr, 0, text(s1), text(s1),
                    text(s3), 0, 0, msg, text(s1), text(s2), text(s3));
}

void errMemory(xmlValidCtxt *ctxt, const char *extra) {
    Route r = routeOf(ctxt, false);
    if (extra != nullptr)
        __xmlRaiseError(nullptr, r.channel, r.data, r.parser, nullptr, XML_DOMAIN_VALID,
                        kErrNoMemory, XML_LEVEL_FATAL, nullptr, 0, extra, nullptr, nullptr, 0, 0,
                        "Memory allocation failed : %s\n", extra);
    else
        __xmlRaiseError(nullptr, r.channel, r.data, r.parser, nullptr, XML_DOMAIN_VALID,
                        kErrNoMemory, XML_LEVEL_FATAL, nullptr, 0, nullptr, nullptr, nullptr, 0, 0,
                        "Memory allocation failed\n");
}

// --- strings ----------------------------------------------------------------------

xmlChar *copyBytes(const xmlChar *s, size_t n) {
    // n + 1 would wrap to 0 here, and the copy would overrun the tiny block.
    if (n == SIZE_MAX) return nullptr;
    auto *r = static_cast<xmlChar *>(xmlMallocAtomic(n + 1));
    if (r == nullptr) return nullptr;
    if (n != 0) std::memcpy(r, s, n);
    r[n] = 0;
    return r;
}

// A null s gives null without setting *failed, while a failed lookup or copy sets it. *failed is
// never cleared here, so the caller starts it at false and can test it once after several calls.
// The result belongs to the dictionary when doc has one; otherwise it is a separate block that its
// holder must free.
const xmlChar *docString(const xmlDoc *doc, const xmlChar *s, size_t n, bool *failed) {
    if (s == nullptr) return nullptr;
    const xmlChar *r;
    xmlDictPtr dict = dictOf(doc);
    if (dict != nullptr) {
        r = n > INT32_MAX ? nullptr : xmlDictLookup(dict, s, static_cast<int>(n));
    } else {
        r = copyBytes(s, n);
    }
    if (r == nullptr) *failed = true;
    return r;
}

// --- qualified names --------------------------------------------------------------

QName::QName(const xmlChar *local, const xmlChar *prefix) {
    if (prefix == nullptr || local == nullptr) {
        name_ = local;
        return;
    }
    size_t plen = byteLength(prefix), llen = byteLength(local);
    if (plen > SIZE_MAX - llen - 2) return;
    // Two extra bytes hold the colon and the terminator: "xs" and "element" need 2 + 7 + 2 = 11,
    // with the colon at index 2 and the 0 at index 10.
    size_t need = plen + llen + 2;
    xmlChar *out = inline_;
    if (need > sizeof(inline_)) {
        heap_ = static_cast<xmlChar *>(xmlMallocAtomic(need));
        // name_ is not set on this path; callers that passed a prefix take a null get() as the
        // sign of failure.
        if (heap_ == nullptr) return;
        out = heap_;
    }
    std::memcpy(out, prefix, plen);
    out[plen] = ':';
    std::memcpy(out + plen + 1, local, llen);
    out[plen + 1 + llen] = 0;
    name_ = out;
}

QName::~QName() { xmlFree(heap_); }

SplitName::SplitName(const xmlChar *name) {
    local_ = name;
    // A leading colon leaves the whole name in local_. Otherwise the first colon splits, so
    // "a:b:c" gives prefix "a" and local "b:c".
    if (name == nullptr || name[0] == ':') return;
    const char *colon = std::strchr(text(name), ':');
    if (colon == nullptr) return;
    size_t plen = static_cast<size_t>(colon - text(name));
    xmlChar *out = inline_;
    if (plen + 1 > sizeof(inline_)) {
        heap_ = static_cast<xmlChar *>(xmlMallocAtomic(plen + 1));
        if (heap_ == nullptr) {
            ok_ = false;
            return;
        }
        out = heap_;
    }
    std::memcpy(out, name, plen);
    out[plen] = 0;
    prefix_ = out;
    // local_ points into the caller's string, while prefix_ points into storage this object owns,
    // so both the name and the object must stay alive while the parts are used.
    local_ = reinterpret_cast<const xmlChar *>(colon + 1);
}

SplitName::~SplitName() { xmlFree(heap_); }

}  // namespace orvex::valid

using namespace orvex::valid;

// --- the validation context ---------------------------------------------------------

ORVEX_API xmlValidCtxtPtr xmlNewValidCtxt(void) {
    auto *ctxt = static_cast<xmlValidCtxtPtr>(xmlMalloc(sizeof(xmlValidCtxt)));
    if (ctxt == nullptr) {
        errMemory(nullptr, "malloc failed");
        return nullptr;
    }
    std::memset(static_cast<void *>(ctxt), 0, sizeof(xmlValidCtxt));
    return ctxt;
}

ORVEX_API void xmlFreeValidCtxt(xmlValidCtxtPtr ctxt) {
    if (ctxt == nullptr) return;
    // Elements still open in the push validator hold execution contexts.
    for (int i = 0; i < ctxt->stateDepth && ctxt->stateStack != nullptr; i++)
        xmlRegFreeExecCtxt(ctxt->stateStack[i].execCtxt);
    // The array goes after the loop above, which still reads the execution contexts out of it.
    xmlFree(ctxt->stateStack);
    xmlFree(ctxt->nodeStack);
    xmlFree(ctxt);
}
