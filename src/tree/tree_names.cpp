// Name checks against the XML 1.0 productions Name, NCName, QName and
// Nmtoken, and the QName helpers.
//
// Each check first tries an ASCII-only pass over the bytes; any other input
// (non-ASCII, or a mismatch) is decided by a full pass that decodes UTF-8
// and applies the XML 1.0 character classes.

#include "tree/tree_internal.h"

#include <climits>
#include <cstring>

#include <orvex/chvalid.h>

using namespace orvex::tree;

namespace {

// Chooses, in both passes, what may start a name and where a colon may stand. Name and NMToken
// take colons like any other name character, NCName takes none, and QName takes one, between two
// non-empty parts.
enum class Production { Name, NCName, QName, NMToken };

bool isBlank(unsigned c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }

// Bit 0x20 folds upper case to lower, and the unsigned subtraction wraps for anything below 'a',
// so one comparison covers both ends of the range: 'A' gives 0, while '@' becomes 0x60 and wraps
// to a huge value.
bool asciiLetter(unsigned c) { return (c | 0x20u) - 'a' < 26u; }
bool asciiDigit(unsigned c) { return c - '0' < 10u; }
bool asciiNameChar(unsigned c) {
    return asciiLetter(c) || asciiDigit(c) || c == '.' || c == '-' || c == '_';
}

// The ASCII pass: true when value matches (with only ASCII bytes).
bool asciiMatch(const xmlChar *cur, bool space, Production p) {
    if (space)
        while (isBlank(*cur)) cur++;
    bool colonInName = p == Production::Name || p == Production::NMToken;
    // Consumes one name by moving the captured cur; on false the cursor has not moved.
    auto part = [&](bool first) {
        unsigned c = *cur;
        if (first) {
            bool ok = p == Production::NMToken ? (asciiNameChar(c) || c == ':')
                                               : (asciiLetter(c) || c == '_' ||
                                                  (p == Production::Name && c == ':'));
            if (!ok) return false;
            cur++;
        }
        while (asciiNameChar(*cur) || (colonInName && *cur == ':')) cur++;
        return true;
    };
    if (!part(true)) return false;
    // "a:b" passes; "a:" fails because the second part needs a first character, and "a:b:c" leaves
    // ":c" for the final end test to reject.
    if (p == Production::QName && *cur == ':') {
        cur++;
        if (!part(true)) return false;
    }
    if (space)
        while (isBlank(*cur)) cur++;
    return *cur == 0;
}

// Decodes the character at cur; 0 (with *len 0) at the end or on invalid
// UTF-8, which then matches nothing.
unsigned decode(const xmlChar *cur, const xmlChar *end, int *len) {
    if (cur >= end) {
        *len = 0;
        return 0;
    }
    // len goes in as the number of readable bytes, capped at the longest UTF-8 sequence, and comes
    // out as the number to advance.
    size_t left = static_cast<size_t>(end - cur);
    *len = left > 4 ? 4 : static_cast<int>(left);
    int c = xmlGetUTF8Char(cur, len);
    if (c < 0) {
        *len = 0;
        return 0;
    }
    return static_cast<unsigned>(c);
}

bool isLetter(unsigned c) { return xmlIsBaseCharQ(c) || xmlIsIdeographicQ(c); }
// Unlike asciiNameChar this accepts ':', so the loop in fullMatch has to filter colons for NCName
// and QName.
bool isNameChar(unsigned c) {
    return isLetter(c) || xmlIsDigitQ(c) || c == '.' || c == '-' || c == '_' || c == ':' ||
           xmlIsCombiningQ(c) || xmlIsExtenderQ(c);
}

bool fullMatch(const xmlChar *value, bool space, Production p) {
    const xmlChar *cur = value;
    const xmlChar *end = value + std::strlen(reinterpret_cast<const char *>(value));
    int len;
    // From here on c and len describe the character at cur; each advance must decode again to keep
    // them in step.
    unsigned c = decode(cur, end, &len);
    if (space)
        while (isBlank(c)) {
            cur += len;
            c = decode(cur, end, &len);
        }
    bool colonInName = p == Production::Name || p == Production::NMToken;
    auto part = [&](bool first) {
        if (first) {
            bool ok = p == Production::NMToken
                          ? isNameChar(c)
                          : (isLetter(c) || c == '_' || (p == Production::Name && c == ':'));
            if (!ok) return false;
            cur += len;
            c = decode(cur, end, &len);
        }
        // A len of 0 means the end or invalid bytes; without a character to step over, the loop
        // must stop.
        while (len > 0 && isNameChar(c) && (colonInName || c != ':')) {
            cur += len;
            c = decode(cur, end, &len);
        }
        return true;
    };
    if (!part(true)) return false;
    if (p == Production::QName && c == ':') {
        cur += len;
        c = decode(cur, end, &len);
        if (!part(true)) return false;
    }
    if (space)
        while (isBlank(c)) {
            cur += len;
            c = decode(cur, end, &len);
        }
    // c is 0 both at the end and on invalid UTF-8. Only the position tells them apart: bad bytes
    // leave cur short of end.
    return cur == end;
}

// Gives -1 for NULL, 0 for a match and 1 for a mismatch, so a caller testing for plain truth would
// read a valid name as false.
int validate(const xmlChar *value, int space, Production p) {
    if (value == nullptr) return -1;
    if (asciiMatch(value, space != 0, p)) return 0;
    return fullMatch(value, space != 0, p) ? 0 : 1;
}

}  // namespace

ORVEX_API int xmlValidateName(const xmlChar *value, int space) {
    return validate(value, space, Production::Name);
}

ORVEX_API int xmlValidateNCName(const xmlChar *value, int space) {
    return validate(value, space, Production::NCName);
}

ORVEX_API int xmlValidateQName(const xmlChar *value, int space) {
    return validate(value, space, Production::QName);
}

ORVEX_API int xmlValidateNMToken(const xmlChar *value, int space) {
    return validate(value, space, Production::NMToken);
}

ORVEX_API xmlChar *xmlBuildQName(const xmlChar *ncname, const xmlChar *prefix, xmlChar *memory,
                                 int len) {
    if (ncname == nullptr) return nullptr;
    // Without a prefix the result is ncname itself, otherwise memory or a new block. The caller
    // must compare the pointer with both arguments before freeing it.
    if (prefix == nullptr) return const_cast<xmlChar *>(ncname);
    size_t lenn = byteLength(ncname);
    size_t lenp = byteLength(prefix);
    if (lenn > SIZE_MAX - 2 - lenp) {
        errMemory("building QName");
        return nullptr;
    }
    // One byte for the colon and one for the terminator: "xs" and "a" need 1 + 2 + 2 = 5 bytes for
    // "xs:a".
    size_t need = lenn + lenp + 2;
    xmlChar *ret = memory;
    if (memory == nullptr || len < 0 || static_cast<size_t>(len) < need) {
        ret = static_cast<xmlChar *>(xmlMallocAtomic(need));
        if (ret == nullptr) {
            errMemory("building QName");
            return nullptr;
        }
    }
    std::memcpy(ret, prefix, lenp);
    ret[lenp] = ':';
    std::memcpy(ret + lenp + 1, ncname, lenn);
    ret[need - 1] = 0;
    return ret;
}

ORVEX_API xmlChar *xmlSplitQName2(const xmlChar *name, xmlChar **prefix) {
    if (prefix == nullptr) return nullptr;
    *prefix = nullptr;
    if (name == nullptr || name[0] == ':') return nullptr;
    const auto *colon =
        reinterpret_cast<const xmlChar *>(std::strchr(reinterpret_cast<const char *>(name), ':'));
    if (colon == nullptr) return nullptr;
    // The split is at the first colon, so "a:b:c" gives prefix "a" and local part "b:c". Both are
    // new blocks that the caller frees.
    xmlChar *local = copyString(colon + 1);
    xmlChar *pre = copyBytes(name, static_cast<size_t>(colon - name));
    if (local == nullptr || pre == nullptr) {
        xmlFree(local);
        xmlFree(pre);
        errMemory("QName split");
        return nullptr;
    }
    *prefix = pre;
    return local;
}

ORVEX_API const xmlChar *xmlSplitQName3(const xmlChar *name, int *len) {
    if (name == nullptr || len == nullptr || name[0] == ':') return nullptr;
    const char *colon = std::strchr(reinterpret_cast<const char *>(name), ':');
    if (colon == nullptr) return nullptr;
    size_t n = static_cast<size_t>(colon - reinterpret_cast<const char *>(name));
    if (n > INT_MAX) return nullptr;
    *len = static_cast<int>(n);
    // Nothing is allocated: the result points into name and lives as long as it does. "xs:int"
    // sets *len to 2 and returns the address of "int"; on a NULL return *len is untouched.
    return reinterpret_cast<const xmlChar *>(colon + 1);
}
