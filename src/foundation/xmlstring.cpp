// String primitives over NUL-terminated UTF-8 xmlChar text: copying and
// concatenation, comparison (exact, ASCII case-folded, qualified name),
// search, bounded formatting, and UTF-8 measuring, decoding and stepping.
//
// Sizes are size_t inside; the int lengths of the interface are converted
// at the boundary. New strings come from xmlMallocAtomic (they hold no
// pointers), grown strings from xmlRealloc, and xmlStrncatNew's result from
// xmlMalloc.

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <orvex/globals.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlstring.h>

namespace {

// ---------------------------------------------------------------------------
// Helpers

const char *asChars(const xmlChar *s) { return reinterpret_cast<const char *>(s); }

void reportNoMemory() {
    __xmlSimpleError(XML_DOMAIN_MEMORY, XML_ERR_NO_MEMORY, nullptr, nullptr, nullptr);
}

size_t byteLength(const xmlChar *s) { return std::strlen(asChars(s)); }

int clampToInt(size_t n) { return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

// A new string holding the n bytes at src and a NUL, or NULL after the
// out-of-memory report.
xmlChar *copyBytes(const xmlChar *src, size_t n) {
    if (n == SIZE_MAX) {
        reportNoMemory();
        return nullptr;
    }
    auto *ret = static_cast<xmlChar *>(xmlMallocAtomic(n + 1));
    if (ret == nullptr) {
        reportNoMemory();
        return nullptr;
    }
    std::memcpy(ret, src, n);
    ret[n] = 0;
    return ret;
}

// Appends the n bytes at add to the string cur in place. add may point into
// cur itself: it is re-based after the block moves.
xmlChar *appendBytes(xmlChar *cur, const xmlChar *add, size_t n) {
    size_t size = byteLength(cur);
    if (n > SIZE_MAX - 1 - size) {
        reportNoMemory();
        return cur;
    }
    auto curAddr = reinterpret_cast<uintptr_t>(cur);
    auto addAddr = reinterpret_cast<uintptr_t>(add);
    bool inside = addAddr >= curAddr && addAddr <= curAddr + size;
    size_t offset = addAddr - curAddr;

    auto *ret = static_cast<xmlChar *>(xmlRealloc(cur, size + n + 1));
    if (ret == nullptr) {
        reportNoMemory();
        return cur;
    }
    if (inside) add = ret + offset;
    std::memmove(ret + size, add, n);
    ret[size + n] = 0;
    return ret;
}

// ASCII case folding: A-Z to a-z, every other byte to itself. Never the
// locale: bytes of multi-byte UTF-8 sequences must stay as they are.
struct FoldTable {
    xmlChar map[256];
};

constexpr FoldTable makeFoldTable() {
    FoldTable t{};
    for (unsigned c = 0; c < 256; c++)
        t.map[c] = static_cast<xmlChar>((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c);
    return t;
}

constexpr FoldTable fold = makeFoldTable();

// Index of the first byte where a and b differ, looking at no more than
// limit bytes and stopping after a common NUL. Returns limit when no such
// byte exists within it.
size_t firstDifference(const xmlChar *a, const xmlChar *b, size_t limit) {
    size_t i = 0;
    while (i < limit && a[i] == b[i] && b[i] != 0) i++;
    return i;
}

// Byte difference at the first mismatch within limit bytes, 0 if none.
int compareBytes(const xmlChar *a, const xmlChar *b, size_t limit) {
    size_t i = firstDifference(a, b, limit);
    if (i == limit) return 0;
    return static_cast<int>(a[i]) - static_cast<int>(b[i]);
}

// The same on case-folded bytes.
int compareFolded(const xmlChar *a, const xmlChar *b, size_t limit) {
    for (size_t i = 0; i < limit; i++) {
        int d = static_cast<int>(fold.map[a[i]]) - static_cast<int>(fold.map[b[i]]);
        if (d != 0) return d;
        if (b[i] == 0) return 0;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// UTF-8 helpers

bool isContinuation(xmlChar c) { return (c & 0xC0) == 0x80; }

// Number of bytes following a lead byte for the stepping functions: the
// consecutive 1 bits counted from bit 0x40 downwards (0xC0-0xDF: 1,
// 0xE0-0xEF: 2, ... 0xFF: 7).
int trailingCount(xmlChar lead) {
    int n = 0;
    for (unsigned bit = 0x40; bit != 0 && (lead & bit) != 0; bit >>= 1) n++;
    return n;
}

// Steps over one character at p, checking the sequence: a continuation byte
// in lead position or a lead not followed by enough continuation bytes is
// malformed (NULL). p must not be at the NUL.
const xmlChar *stepChecked(const xmlChar *p) {
    xmlChar lead = *p++;
    if (lead < 0x80) return p;
    if ((lead & 0x40) == 0) return nullptr;
    for (int n = trailingCount(lead); n > 0; n--) {
        if (!isContinuation(*p)) return nullptr;  // also stops at the NUL
        p++;
    }
    return p;
}

// Steps over one character at p without checking: a lead with both top
// bits set takes as many following bytes as it has further leading 1 bits,
// stopping early at a NUL. p must not be at the NUL.
const xmlChar *stepUnchecked(const xmlChar *p) {
    xmlChar lead = *p++;
    if ((lead & 0xC0) != 0xC0) return p;
    for (int n = trailingCount(lead); n > 0 && *p != 0; n--) p++;
    return p;
}

// Length in bytes of the sequence at p under the decoders' lead-byte rule,
// given avail readable bytes (SIZE_MAX for a NUL-terminated string, where
// the NUL itself fails the continuation test). 0 means malformed.
size_t decodeLength(const xmlChar *p, size_t avail) {
    xmlChar lead = p[0];
    if (lead < 0x80) return 1;
    if (avail < 2 || !isContinuation(p[1])) return 0;
    if (lead < 0xE0) return 2;
    if (avail < 3 || !isContinuation(p[2])) return 0;
    if (lead < 0xF0) return 3;
    if (lead >= 0xF8 || avail < 4 || !isContinuation(p[3])) return 0;
    return 4;
}

// Byte size of the first len characters, unchecked.
size_t utf8PrefixSize(const xmlChar *utf, int len) {
    const xmlChar *p = utf;
    for (int i = 0; i < len && *p != 0; i++) p = stepUnchecked(p);
    return static_cast<size_t>(p - utf);
}

// A new string holding the n bytes at src, or NULL after a generic message.
xmlChar *utf8Copy(const xmlChar *src, size_t n) {
    auto *ret = (n == SIZE_MAX) ? nullptr : static_cast<xmlChar *>(xmlMallocAtomic(n + 1));
    if (ret == nullptr) {
        xmlGenericError(xmlGenericErrorContext, "malloc of %ld byte failed\n",
                        n >= static_cast<size_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(n + 1));
        return nullptr;
    }
    std::memcpy(ret, src, n);
    ret[n] = 0;
    return ret;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Copying and concatenation

ORVEX_API xmlChar *xmlStrndup(const xmlChar *cur, int len) {
    if (cur == nullptr || len < 0) return nullptr;
    return copyBytes(cur, static_cast<size_t>(len));
}

ORVEX_API xmlChar *xmlStrdup(const xmlChar *cur) {
    if (cur == nullptr) return nullptr;
    return copyBytes(cur, byteLength(cur));
}

ORVEX_API xmlChar *xmlCharStrndup(const char *cur, int len) {
    if (cur == nullptr || len < 0) return nullptr;
    // Stops after a NUL within len; bytes past it are not read.
    size_t n = strnlen(cur, static_cast<size_t>(len));
    auto *ret = static_cast<xmlChar *>(xmlMallocAtomic(static_cast<size_t>(len) + 1));
    if (ret == nullptr) {
        reportNoMemory();
        return nullptr;
    }
    std::memcpy(ret, cur, n);
    ret[n] = 0;
    return ret;
}

ORVEX_API xmlChar *xmlCharStrdup(const char *cur) {
    if (cur == nullptr) return nullptr;
    return copyBytes(reinterpret_cast<const xmlChar *>(cur), std::strlen(cur));
}

ORVEX_API xmlChar *xmlStrsub(const xmlChar *str, int start, int len) {
    if (str == nullptr || start < 0 || len < 0) return nullptr;
    // Skipping start bytes must neither meet nor land on the NUL.
    size_t skip = static_cast<size_t>(start);
    if (strnlen(asChars(str), skip + 1) <= skip) return nullptr;
    str += skip;
    // The copy ends at the NUL even when len reaches past it.
    return copyBytes(str, strnlen(asChars(str), static_cast<size_t>(len)));
}

ORVEX_API xmlChar *xmlStrncat(xmlChar *cur, const xmlChar *add, int len) {
    if (add == nullptr || len == 0) return cur;
    if (len < 0) return nullptr;
    if (cur == nullptr) return xmlStrndup(add, len);
    return appendBytes(cur, add, static_cast<size_t>(len));
}

ORVEX_API xmlChar *xmlStrcat(xmlChar *cur, const xmlChar *add) {
    if (add == nullptr) return cur;
    if (cur == nullptr) return xmlStrdup(add);
    size_t n = byteLength(add);
    if (n == 0) return cur;
    return appendBytes(cur, add, n);
}

ORVEX_API xmlChar *xmlStrncatNew(const xmlChar *str1, const xmlChar *str2, int len) {
    size_t addLen;
    if (len < 0)
        addLen = (str2 == nullptr) ? 0 : byteLength(str2);
    else
        addLen = static_cast<size_t>(len);
    if (str2 == nullptr || addLen == 0) return xmlStrdup(str1);
    if (str1 == nullptr) return copyBytes(str2, addLen);

    size_t size = byteLength(str1);
    xmlChar *ret = nullptr;
    if (addLen <= SIZE_MAX - 1 - size) ret = static_cast<xmlChar *>(xmlMalloc(size + addLen + 1));
    if (ret == nullptr) {
        reportNoMemory();
        return copyBytes(str1, size);
    }
    std::memcpy(ret, str1, size);
    std::memcpy(ret + size, str2, addLen);
    ret[size + addLen] = 0;
    return ret;
}

// ---------------------------------------------------------------------------
// Measuring, comparing and searching

ORVEX_API int xmlStrlen(const xmlChar *str) {
    if (str == nullptr) return 0;
    return clampToInt(byteLength(str));
}

ORVEX_API int xmlStrcmp(const xmlChar *str1, const xmlChar *str2) {
    if (str1 == str2) return 0;
    if (str1 == nullptr) return -1;
    if (str2 == nullptr) return 1;
    // strcmp settles equality fast; the difference is only worked out for
    // unequal strings.
    if (std::strcmp(asChars(str1), asChars(str2)) == 0) return 0;
    return compareBytes(str1, str2, SIZE_MAX);
}

ORVEX_API int xmlStrEqual(const xmlChar *str1, const xmlChar *str2) {
    if (str1 == str2) return 1;
    if (str1 == nullptr || str2 == nullptr) return 0;
    return std::strcmp(asChars(str1), asChars(str2)) == 0;
}

ORVEX_API int xmlStrQEqual(const xmlChar *pref, const xmlChar *name, const xmlChar *str) {
    if (pref == nullptr) return xmlStrEqual(name, str);
    if (name == nullptr || str == nullptr) return 0;
    size_t plen = byteLength(pref);
    if (std::strncmp(asChars(pref), asChars(str), plen) != 0) return 0;
    if (str[plen] != ':') return 0;
    return std::strcmp(asChars(name), asChars(str + plen + 1)) == 0;
}

ORVEX_API int xmlStrncmp(const xmlChar *str1, const xmlChar *str2, int len) {
    if (len <= 0 || str1 == str2) return 0;
    if (str1 == nullptr) return -1;
    if (str2 == nullptr) return 1;
    size_t limit = static_cast<size_t>(len);
    if (std::strncmp(asChars(str1), asChars(str2), limit) == 0) return 0;
    return compareBytes(str1, str2, limit);
}

ORVEX_API int xmlStrcasecmp(const xmlChar *str1, const xmlChar *str2) {
    if (str1 == str2) return 0;
    if (str1 == nullptr) return -1;
    if (str2 == nullptr) return 1;
    return compareFolded(str1, str2, SIZE_MAX);
}

ORVEX_API int xmlStrncasecmp(const xmlChar *str1, const xmlChar *str2, int len) {
    if (len <= 0 || str1 == str2) return 0;
    if (str1 == nullptr) return -1;
    if (str2 == nullptr) return 1;
    return compareFolded(str1, str2, static_cast<size_t>(len));
}

ORVEX_API const xmlChar *xmlStrchr(const xmlChar *str, xmlChar val) {
    if (str == nullptr || val == 0) return nullptr;
    return reinterpret_cast<const xmlChar *>(std::strchr(asChars(str), val));
}

ORVEX_API const xmlChar *xmlStrstr(const xmlChar *str, const xmlChar *val) {
    if (str == nullptr || val == nullptr) return nullptr;
    if (*val == 0) return str;
    return reinterpret_cast<const xmlChar *>(std::strstr(asChars(str), asChars(val)));
}

ORVEX_API const xmlChar *xmlStrcasestr(const xmlChar *str, const xmlChar *val) {
    if (str == nullptr || val == nullptr) return nullptr;
    size_t n = byteLength(val);
    if (n == 0) return str;
    xmlChar first = fold.map[val[0]];
    for (; *str != 0; str++) {
        if (fold.map[*str] == first && compareFolded(str, val, n) == 0) return str;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Bounded formatting

ORVEX_API int xmlStrVPrintf(xmlChar *buf, int len, const char *msg, va_list ap) {
    if (buf == nullptr || msg == nullptr || len < 1) return -1;
    int ret = std::vsnprintf(reinterpret_cast<char *>(buf), static_cast<size_t>(len), msg, ap);
    buf[len - 1] = 0;
    // vsnprintf returns the length the full output would have had; output
    // that did not fit with its NUL is reported as a failure.
    if (ret < 0 || ret >= len) return -1;
    return ret;
}

ORVEX_API int xmlStrPrintf(xmlChar *buf, int len, const char *msg, ...) {
    va_list ap;
    va_start(ap, msg);
    int ret = xmlStrVPrintf(buf, len, msg, ap);
    va_end(ap);
    return ret;
}

// ---------------------------------------------------------------------------
// UTF-8

ORVEX_API int xmlGetUTF8Char(const unsigned char *utf, int *len) {
    if (len == nullptr) return -1;
    size_t n = 0;
    if (utf != nullptr && *len >= 1) n = decodeLength(utf, static_cast<size_t>(*len));
    if (n == 0) {
        *len = 0;
        return -1;
    }
    *len = static_cast<int>(n);
    unsigned c = utf[0];
    switch (n) {
    case 1:
        return static_cast<int>(c);
    case 2:
        return static_cast<int>(((c & 0x1Fu) << 6) | (utf[1] & 0x3Fu));
    case 3:
        return static_cast<int>(((c & 0x0Fu) << 12) | ((utf[1] & 0x3Fu) << 6) | (utf[2] & 0x3Fu));
    default:
        return static_cast<int>(((c & 0x07u) << 18) | ((utf[1] & 0x3Fu) << 12) |
                                ((utf[2] & 0x3Fu) << 6) | (utf[3] & 0x3Fu));
    }
}

ORVEX_API int xmlCheckUTF8(const unsigned char *utf) {
    if (utf == nullptr) return 0;
    const xmlChar *p = utf;
    for (;;) {
        xmlChar c = *p;
        int trail;
        if (c == 0)
            return 1;
        else if (c < 0x80)
            trail = 0;
        else if ((c & 0xE0) == 0xC0)
            trail = 1;
        else if ((c & 0xF0) == 0xE0)
            trail = 2;
        else if ((c & 0xF8) == 0xF0)
            trail = 3;
        else
            return 0;
        p++;
        for (; trail > 0; trail--, p++)
            if (!isContinuation(*p)) return 0;
    }
}

ORVEX_API int xmlUTF8Size(const xmlChar *utf) {
    if (utf == nullptr) return -1;
    xmlChar c = *utf;
    if (c < 0x80) return 1;
    if ((c & 0x40) == 0 || c == 0xFF) return -1;
    return 1 + trailingCount(c);
}

ORVEX_API int xmlUTF8Strlen(const xmlChar *utf) {
    if (utf == nullptr) return -1;
    size_t count = 0;
    const xmlChar *p = utf;
    while (*p != 0) {
        if (*p < 0x80) {
            p++;
        } else {
            size_t n = decodeLength(p, SIZE_MAX);
            if (n == 0) return -1;
            p += n;
        }
        count++;
    }
    return count > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(count);
}

ORVEX_API int xmlUTF8Strsize(const xmlChar *utf, int len) {
    if (utf == nullptr || len <= 0) return 0;
    return clampToInt(utf8PrefixSize(utf, len));
}

ORVEX_API xmlChar *xmlUTF8Strndup(const xmlChar *utf, int len) {
    if (utf == nullptr || len < 0) return nullptr;
    return utf8Copy(utf, utf8PrefixSize(utf, len));
}

ORVEX_API const xmlChar *xmlUTF8Strpos(const xmlChar *utf, int pos) {
    if (utf == nullptr || pos < 0) return nullptr;
    for (; pos > 0; pos--) {
        if (*utf == 0) return nullptr;
        utf = stepChecked(utf);
        if (utf == nullptr) return nullptr;
    }
    return utf;
}

ORVEX_API int xmlUTF8Strloc(const xmlChar *utf, const xmlChar *utfchar) {
    if (utf == nullptr || utfchar == nullptr) return -1;
    size_t size = utf8PrefixSize(utfchar, 1);
    for (int i = 0; *utf != 0; i++) {
        if (std::strncmp(asChars(utf), asChars(utfchar), size) == 0) return i;
        utf = stepChecked(utf);
        if (utf == nullptr || i == INT_MAX) return -1;
    }
    return -1;
}

ORVEX_API xmlChar *xmlUTF8Strsub(const xmlChar *utf, int start, int len) {
    if (utf == nullptr || start < 0 || len < 0) return nullptr;
    const xmlChar *from = xmlUTF8Strpos(utf, start);
    if (from == nullptr) return nullptr;
    return xmlUTF8Strndup(from, len);
}

ORVEX_API int xmlUTF8Charcmp(const xmlChar *utf1, const xmlChar *utf2) {
    if (utf1 == nullptr) return (utf2 == nullptr) ? 0 : -1;
    return xmlStrncmp(utf1, utf2, xmlUTF8Size(utf1));
}

}  // extern "C"
