// Value syntax by declared attribute type, and the name rules it rests on.
//
// Two sets of rules: the fifth-edition ranges of XML 1.0 (the default, and
// always for the document-independent functions), and the letter classes
// of the fourth edition for documents parsed with the old-10 option. Text
// is decoded as UTF-8; a malformed sequence is a character that belongs to
// no class, so it can never pass for the end of a name.

#include "valid/valid_internal.h"

#include <orvex/chvalid.h>

namespace orvex::valid {

namespace {

constexpr int kMalformed = -1;

// The code point at *p (advancing *p), 0 at the end, kMalformed for a
// sequence that is not UTF-8 (then *p moves by one byte).
int nextChar(const xmlChar **p) {
    const xmlChar *s = *p;
    unsigned c = s[0];
    if (c < 0x80) {
        if (c != 0) (*p)++;
        return static_cast<int>(c);
    }
    int len;
    unsigned val, min;
    if ((c & 0xE0) == 0xC0) {
        len = 2, val = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, val = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, val = c & 0x07, min = 0x10000;
    } else {
        (*p)++;
        return kMalformed;
    }
    for (int i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80) {
            (*p)++;
            return kMalformed;
        }
        val = (val << 6) | (s[i] & 0x3F);
    }
    if (val < min || val > 0x10FFFF || (val >= 0xD800 && val <= 0xDFFF)) {
        (*p)++;
        return kMalformed;
    }
    *p += len;
    return static_cast<int>(val);
}

bool asciiLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool fifthStart(int c) {
    if (c < 0x80) return asciiLetter(c) || c == '_' || c == ':';
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool fifthChar(int c) {
    if (c < 0x80)
        return asciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-' ||
               c == '.';
    return fifthStart(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool oldLetter(int c) {
    return c > 0 &&
           (xmlIsBaseChar(static_cast<unsigned>(c)) || xmlIsIdeographic(static_cast<unsigned>(c)));
}

bool oldStart(int c) { return oldLetter(c) || c == '_' || c == ':'; }

bool oldChar(int c) {
    if (c <= 0) return false;
    auto u = static_cast<unsigned>(c);
    return oldLetter(c) || xmlIsDigit(u) || c == '.' || c == '-' || c == '_' || c == ':' ||
           xmlIsCombining(u) || xmlIsExtender(u);
}

// The rules of one document.
struct Rules {
    bool old;
    explicit Rules(const xmlDoc *doc)
        : old(doc != nullptr && (doc->docProperties & XML_DOC_OLD10) != 0) {}
    bool start(int c) const { return c > 0 && (old ? oldStart(c) : fifthStart(c)); }
    bool name(int c) const { return c > 0 && (old ? oldChar(c) : fifthChar(c)); }
};

bool blank(int c) { return c == 0x20 || c == 0x9 || c == 0xA || c == 0xD; }

// Reads name characters from *p on; c is the character already read. The
// character after them is returned.
int skipNameChars(const Rules &rules, const xmlChar **p, int c) {
    while (rules.name(c)) c = nextChar(p);
    return c;
}

}  // namespace

bool validName(const xmlDoc *doc, const xmlChar *value) {
    if (value == nullptr) return false;
    Rules rules(doc);
    const xmlChar *p = value;
    int c = nextChar(&p);
    if (!rules.start(c)) return false;
    c = skipNameChars(rules, &p, nextChar(&p));
    return c == 0;
}

bool validNames(const xmlDoc *doc, const xmlChar *value) {
    if (value == nullptr) return false;
    Rules rules(doc);
    const xmlChar *p = value;
    int c = nextChar(&p);
    if (!rules.start(c)) return false;
    c = skipNameChars(rules, &p, nextChar(&p));
    // Only the space character separates names.
    while (c == 0x20) {
        while (c == 0x20) c = nextChar(&p);
        if (!rules.start(c)) return false;
        c = skipNameChars(rules, &p, nextChar(&p));
    }
    return c == 0;
}

bool validNmtoken(const xmlDoc *doc, const xmlChar *value) {
    if (value == nullptr) return false;
    Rules rules(doc);
    const xmlChar *p = value;
    int c = nextChar(&p);
    if (!rules.name(c)) return false;
    c = skipNameChars(rules, &p, nextChar(&p));
    return c == 0;
}

bool validNmtokens(const xmlDoc *doc, const xmlChar *value) {
    if (value == nullptr) return false;
    Rules rules(doc);
    const xmlChar *p = value;
    int c = nextChar(&p);
    while (blank(c)) c = nextChar(&p);
    if (!rules.name(c)) return false;
    c = skipNameChars(rules, &p, nextChar(&p));
    while (c == 0x20) {
        while (c == 0x20) c = nextChar(&p);
        if (c == 0) return true;
        if (!rules.name(c)) return false;
        c = skipNameChars(rules, &p, nextChar(&p));
    }
    return c == 0;
}

bool validValue(const xmlDoc *doc, int type, const xmlChar *value) {
    if (value == nullptr) return false;
    switch (type) {
    case XML_ATTR_IDREFS:
    case XML_ATTR_ENTITIES: return validNames(doc, value);
    case XML_ATTR_ID:
    case XML_ATTR_IDREF:
    case XML_ATTR_ENTITY:
    case XML_ATTR_NOTATION: return validName(doc, value);
    case XML_ATTR_NMTOKENS:
    case XML_ATTR_ENUMERATION: return validNmtokens(doc, value);
    case XML_ATTR_NMTOKEN: return validNmtoken(doc, value);
    default: return true;
    }
}

}  // namespace orvex::valid

using namespace orvex::valid;

ORVEX_API int xmlValidateAttributeValue(xmlAttributeType type, const xmlChar *value) {
    return validValue(nullptr, type, value) ? 1 : 0;
}

ORVEX_API int xmlValidateNameValue(const xmlChar *value) {
    return validName(nullptr, value) ? 1 : 0;
}

ORVEX_API int xmlValidateNamesValue(const xmlChar *value) {
    return validNames(nullptr, value) ? 1 : 0;
}

ORVEX_API int xmlValidateNmtokenValue(const xmlChar *value) {
    return validNmtoken(nullptr, value) ? 1 : 0;
}

ORVEX_API int xmlValidateNmtokensValue(const xmlChar *value) {
    return validNmtokens(nullptr, value) ? 1 : 0;
}
