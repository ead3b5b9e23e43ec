// Escaping text for output: xmlEncodeEntitiesReentrant for element
// content (with the character-reference rules for documents without an
// encoding) and xmlEncodeSpecialChars for the five special characters.
//
// Both scan the input in runs of bytes that are copied unchanged, classified
// through one 256-entry table each, and build the result in one block that
// doubles as needed. Multi-byte sequences are decoded only when every
// continuation byte is present and of the form 10xxxxxx, so a truncated
// sequence at the end of the text never makes the decoder read past the
// terminating NUL.

#include "tree/tree_internal.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include <orvex/entities.h>
#include <orvex/globals.h>

using namespace orvex::tree;

namespace {

// --- the result block ---------------------------------------------------------------

class Output {
public:
    Output(const char *allocFailure, const char *growFailure) : growFailure_(growFailure) {
        data_ = static_cast<xmlChar *>(xmlMallocAtomic(kInitialSize));
        if (data_ == nullptr) errMemory(allocFailure);
        else capacity_ = kInitialSize;
    }
    ~Output() { xmlFree(data_); }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    bool ok() const { return data_ != nullptr; }

    bool add(const void *s, size_t n) {
        if (n >= capacity_ - size_ && !grow(n)) return false;
        std::memcpy(data_ + size_, s, n);
        size_ += n;
        return true;
    }
    bool add(const char *s) { return add(s, std::strlen(s)); }
    bool addByte(xmlChar c) { return add(&c, 1); }

    // "&#N;" with N decimal, or "&#xN;" with N upper-case hexadecimal.
    bool addCharRef(uint32_t value, bool hex) {
        char tmp[16];
        char *end = tmp + sizeof(tmp);
        char *p = end;
        *--p = ';';
        unsigned base = hex ? 16 : 10;
        do {
            *--p = "0123456789ABCDEF"[value % base];
            value /= base;
        } while (value != 0);
        if (hex) *--p = 'x';
        *--p = '#';
        *--p = '&';
        return add(p, static_cast<size_t>(end - p));
    }

    // The text, NUL-terminated, owned by the caller.
    xmlChar *take() {
        data_[size_] = 0;  // add keeps one byte free
        xmlChar *r = data_;
        data_ = nullptr;
        return r;
    }

private:
    static constexpr size_t kInitialSize = 1000;

    // Makes room for n more bytes and the NUL, doubling the block.
    bool grow(size_t n) {
        size_t need;
        if (__builtin_add_overflow(size_, n, &need) || need == SIZE_MAX) return fail();
        need += 1;
        size_t cap = capacity_;
        while (cap < need) {
            if (cap > SIZE_MAX / 2) return fail();
            cap *= 2;
        }
        auto *grown = static_cast<xmlChar *>(xmlRealloc(data_, cap));
        if (grown == nullptr) return fail();
        data_ = grown;
        capacity_ = cap;
        return true;
    }
    bool fail() {
        errMemory(growFailure_);
        return false;
    }

    xmlChar *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    const char *growFailure_;
};

// --- byte classes -----------------------------------------------------------------------

enum Class : uint8_t {
    kCopy,    // written unchanged
    kEnd,     // the terminating NUL
    kLt,
    kGt,
    kAmp,
    kQuot,
    kCR,
    kDrop,    // control characters content cannot hold
    kHigh,    // 0x80 and above
};

constexpr std::array<uint8_t, 256> contentClasses() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 0x20; c++) t[c] = kDrop;
    for (int c = 0x80; c < 0x100; c++) t[c] = kHigh;
    t[0] = kEnd;
    t['\t'] = kCopy;
    t['\n'] = kCopy;
    t['\r'] = kCR;
    t['<'] = kLt;
    t['>'] = kGt;
    t['&'] = kAmp;
    return t;
}

constexpr std::array<uint8_t, 256> specialClasses() {
    std::array<uint8_t, 256> t{};
    t[0] = kEnd;
    t['<'] = kLt;
    t['>'] = kGt;
    t['&'] = kAmp;
    t['"'] = kQuot;
    t['\r'] = kCR;
    return t;
}

constexpr std::array<uint8_t, 256> kContent = contentClasses();
constexpr std::array<uint8_t, 256> kSpecial = specialClasses();

// --- UTF-8 ----------------------------------------------------------------------------------

bool isXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

enum class Decoded { Ok, NotUtf8, OutOfRange };

// Decodes the sequence at s, whose first byte is 0x80 or above. On Ok sets
// *value and *len. Continuation bytes are checked one by one, stopping at
// the first that is not 10xxxxxx (the NUL included), so nothing past the
// end of the text is read.
Decoded decodeUtf8(const xmlChar *s, uint32_t *value, size_t *len) {
    xmlChar lead = s[0];
    if (lead < 0xC0) return Decoded::NotUtf8;
    size_t n = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 0;
    if (n == 0) return Decoded::OutOfRange;
    uint32_t v = lead & (0x7Fu >> n);
    for (size_t i = 1; i < n; i++) {
        if ((s[i] & 0xC0) != 0x80) return Decoded::NotUtf8;
        v = (v << 6) | (s[i] & 0x3Fu);
    }
    if (!isXmlChar(v)) return Decoded::OutOfRange;
    *value = v;
    *len = n;
    return Decoded::Ok;
}

// After text that is not UTF-8 the document is taken to be in ISO-8859-1.
void markLatin1(xmlDocPtr doc) {
    if (doc == nullptr || doc->encoding != nullptr) return;
    xmlChar *enc = copyString(BAD_CAST "ISO-8859-1");
    if (enc == nullptr) {
        errMemory(nullptr);
        return;
    }
    doc->encoding = enc;
}

}  // namespace

ORVEX_API xmlChar *xmlEncodeEntitiesReentrant(xmlDocPtr doc, const xmlChar *input) {
    if (input == nullptr) return nullptr;
    bool html = doc != nullptr && doc->type == XML_HTML_DOCUMENT_NODE;
    // Decided once per call: when this call marks the document ISO-8859-1,
    // the rest of its text still gets references, so the result never mixes
    // raw bytes that are not UTF-8 into the library's UTF-8 text.
    bool rawHigh = html || (doc != nullptr && doc->encoding != nullptr);
    Output out("xmlEncodeEntitiesReentrant: malloc failed",
               "xmlEncodeEntitiesReentrant: realloc failed");
    if (!out.ok()) return nullptr;

    const xmlChar *cur = input;
    for (;;) {
        const xmlChar *run = cur;
        for (;;) {
            uint8_t k = kContent[*cur];
            if (k == kCopy || (k == kHigh && rawHigh)) cur++;
            else break;
        }
        if (cur > run && !out.add(run, static_cast<size_t>(cur - run))) return nullptr;

        bool ok = true;
        switch (kContent[*cur]) {
        case kEnd:
            return out.take();
        case kLt:
            ok = out.add("&lt;");
            cur++;
            break;
        case kGt:
            ok = out.add("&gt;");
            cur++;
            break;
        case kAmp:
            ok = out.add("&amp;");
            cur++;
            break;
        case kCR:
            ok = html ? out.addByte('\r') : out.add("&#13;");
            cur++;
            break;
        case kDrop:
            cur++;
            break;
        default: {  // kHigh, in a document without encoding
            uint32_t value = 0;
            size_t len = 0;
            switch (decodeUtf8(cur, &value, &len)) {
            case Decoded::Ok:
                ok = out.addCharRef(value, true);
                cur += len;
                break;
            case Decoded::NotUtf8:
                __xmlSimpleError(XML_DOMAIN_TREE, 5032, nullptr,
                                 "xmlEncodeEntitiesReentrant : input not UTF-8", nullptr);
                markLatin1(doc);
                ok = out.addCharRef(*cur++, false);
                break;
            case Decoded::OutOfRange:
                __xmlSimpleError(XML_DOMAIN_TREE, 9, nullptr,
                                 "xmlEncodeEntitiesReentrant : char out of range\n", nullptr);
                markLatin1(doc);
                ok = out.addCharRef(*cur++, false);
                break;
            }
            break;
        }
        }
        if (!ok) return nullptr;
    }
}

ORVEX_API xmlChar *xmlEncodeSpecialChars(xmlDocPtr, const xmlChar *input) {
    if (input == nullptr) return nullptr;
    Output out("xmlEncodeSpecialChars: malloc failed",
               "xmlEncodeEntitiesReentrant: realloc failed");
    if (!out.ok()) return nullptr;

    const xmlChar *cur = input;
    for (;;) {
        const xmlChar *run = cur;
        while (kSpecial[*cur] == kCopy) cur++;
        if (cur > run && !out.add(run, static_cast<size_t>(cur - run))) return nullptr;

        const char *ref;
        switch (kSpecial[*cur]) {
        case kEnd: return out.take();
        case kLt: ref = "&lt;"; break;
        case kGt: ref = "&gt;"; break;
        case kAmp: ref = "&amp;"; break;
        case kQuot: ref = "&quot;"; break;
        default: ref = "&#13;"; break;  // kCR
        }
        if (!out.add(ref)) return nullptr;
        cur++;
    }
}

ORVEX_API const xmlChar *xmlEncodeEntities(xmlDocPtr, const xmlChar *) {
    static std::atomic<bool> noticed{false};
    if (!noticed.exchange(true)) {
        xmlGenericError(xmlGenericErrorContext, "Deprecated API xmlEncodeEntities() used\n");
        xmlGenericError(xmlGenericErrorContext,
                        "   change code to use xmlEncodeEntitiesReentrant()\n");
    }
    return nullptr;
}
