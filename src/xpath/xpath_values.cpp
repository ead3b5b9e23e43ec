// XPath values: the special numbers, value objects of every type, the casts
// between types with the exact number and string rules, and the error
// helpers every XPath source uses.
//
// Numbers are formatted and parsed without the C locale (std::to_chars and
// std::from_chars), so a comma-decimal locale never changes the text.
#include "xpath_internal.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <orvex/globals.h>
#include <orvex/xmlmemory.h>

using namespace orvex::xpath;

// Set from the start: an evaluation can never see placeholder values, and
// xmlXPathInit needs no unsynchronised write.
double xmlXPathNAN = std::numeric_limits<double>::quiet_NaN();
double xmlXPathPINF = std::numeric_limits<double>::infinity();
double xmlXPathNINF = -std::numeric_limits<double>::infinity();

namespace orvex::xpath {

// With a context the report is stored in its lastError and handed to its own handler. Without one
// it goes through __xmlRaiseError with the same domain, code and level. A null what selects the
// shorter message, which names no operation.
void memoryError(xmlXPathContextPtr ctxt, const char *what) {
    if (ctxt != nullptr) {
        // The record is reset before it is filled, since message and extraText1 are overwritten
        // below with fresh copies and a previous report may still hold strings there.
        xmlResetError(&ctxt->lastError);
        ctxt->lastError.domain = XML_DOMAIN_XPATH;
        ctxt->lastError.code = XML_ERR_NO_MEMORY;
        ctxt->lastError.level = XML_LEVEL_FATAL;
        if (what != nullptr) {
            char buf[200];
            // snprintf cuts the text at 199 characters plus the NUL. A very long operation name is
            // therefore shortened in message, while extraText1 below keeps it whole.
            std::snprintf(buf, sizeof buf, "Memory allocation failed : %s\n", what);
            ctxt->lastError.message = reinterpret_cast<char *>(xmlStrdup(BAD_CAST buf));
            ctxt->lastError.extraText1 = reinterpret_cast<char *>(xmlStrdup(BAD_CAST what));
        } else {
            ctxt->lastError.message =
                reinterpret_cast<char *>(xmlStrdup(BAD_CAST "Memory allocation failed\n"));
        }
        // The handler receives a pointer to the context's own record, not a copy, so the next
        // error reported on this context overwrites what it was shown.
        if (ctxt->error != nullptr) ctxt->error(ctxt->userData, &ctxt->lastError);
        return;
    }
    if (what != nullptr)
        __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, XML_DOMAIN_XPATH,
                        XML_ERR_NO_MEMORY, XML_LEVEL_FATAL, nullptr, 0, what, nullptr, nullptr,
                        0, 0, "Memory allocation failed : %s\n", what);
    else
        __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, XML_DOMAIN_XPATH,
                        XML_ERR_NO_MEMORY, XML_LEVEL_FATAL, nullptr, 0, nullptr, nullptr,
                        nullptr, 0, 0, "Memory allocation failed\n");
}

// Prints the place and returns; it does not stop the evaluation. The casts below call it for types
// they have no rule for and then return a fallback: 0, NaN or the empty string.
void unimplemented(const char *file, int line) {
    xmlGenericError(xmlGenericErrorContext, "Unimplemented block at %s:%d\n", file, line);
}

// Releases the objects first, then the array that holds them, then the set. Only the first
// locationCount slots are visited, so a half-filled set from copyLocationSet can be passed in as
// well.
void freeLocationSet(xmlLocationSetPtr set) {
    if (set == nullptr) return;
    for (int i = 0; i < set->locationCount; i++) xmlXPathFreeObject(set->locations[i]);
    xmlFree(set->locations);
    xmlFree(set);
}

// Makes a deep copy, with every location object duplicated. A null or empty set gives an empty set
// and not null, so a null result means that an allocation failed; xmlXPathObjectCopy relies on
// this.
xmlLocationSetPtr copyLocationSet(const xmlLocationSet *set) {
    auto copy = static_cast<xmlLocationSetPtr>(xmlMalloc(sizeof(xmlLocationSet)));
    if (copy == nullptr) return nullptr;
    // Zeroing gives the early return below a valid empty set: no array, count 0 and room 0.
    std::memset(copy, 0, sizeof *copy);
    if (set == nullptr || set->locationCount == 0) return copy;
    copy->locations = static_cast<xmlXPathObjectPtr *>(
        xmlMalloc(sizeof(xmlXPathObjectPtr) * static_cast<size_t>(set->locationCount)));
    if (copy->locations == nullptr) {
        xmlFree(copy);
        return nullptr;
    }
    // The array is sized to the count exactly, with no spare slots.
    copy->locationMax = set->locationCount;
    for (int i = 0; i < set->locationCount; i++) {
        xmlXPathObjectPtr loc = xmlXPathObjectCopy(set->locations[i]);
        if (loc == nullptr) {
            freeLocationSet(copy);
            return nullptr;
        }
        // The count rises only after its slot is filled. If the third of five copies fails, the
        // count is 2 and freeLocationSet releases exactly the two objects already made.
        copy->locations[copy->locationCount++] = loc;
    }
    return copy;
}

// Frees the nodes of an object that owns its tree. The object and its node set structure stay
// allocated, and xmlXPathFreeObject releases them afterwards.
void freeOwnedTree(xmlXPathObjectPtr obj) {
    // boolValue is the ownership mark that xmlXPathNewValueTree sets and xmlXPathFreeObject tests.
    // Clearing it ends the object's claim on the tree.
    obj->boolValue = 0;
    if (obj->user != nullptr) {
        // The set's entries may point into the tree: drop them (freeing
        // namespace copies) before the tree goes.
        if (xmlNodeSetPtr set = obj->nodeSet) {
            for (int i = 0; i < set->nodeCount; i++) {
                xmlNodePtr n = set->nodeArray[i];
                if (n != nullptr && n->type == XML_NAMESPACE_DECL)
                    xmlXPathNodeSetFreeNs(reinterpret_cast<xmlNsPtr>(n));
                set->nodeArray[i] = nullptr;
            }
            // With the count at 0, the later xmlXPathFreeNodeSet finds no entries to look at. The
            // old ones would point into the tree freed below.
            set->nodeCount = 0;
        }
        // The tree hangs from the root it was made with; the set may hold
        // other nodes by now (merged or selected ones), never freed here.
        xmlFreeNodeList(static_cast<xmlNodePtr>(obj->user));
        obj->user = nullptr;
        return;
    }
    // No root is recorded, so the set's entries themselves are taken as the nodes to free.
    // Namespace entries are told apart by their type and go to their own function.
    xmlNodeSetPtr set = obj->nodeSet;
    if (set == nullptr) return;
    for (int i = 0; i < set->nodeCount; i++) {
        xmlNodePtr n = set->nodeArray[i];
        if (n == nullptr) continue;
        if (n->type == XML_NAMESPACE_DECL)
            xmlXPathNodeSetFreeNs(reinterpret_cast<xmlNsPtr>(n));
        else
            xmlFreeNodeList(n);
        set->nodeArray[i] = nullptr;
    }
    set->nodeCount = 0;
}

// ---- number formatting ----

namespace {

// Removes trailing zeros of the fraction in [begin, end) and the point when
// no fraction digit remains; returns the new end.
char *trimFraction(char *begin, char *end) {
    // The search is bounded because std::to_chars writes no terminating NUL. Text without a point
    // is returned untouched, so the zeros of a whole number are not cut.
    char *point = static_cast<char *>(std::memchr(begin, '.', static_cast<size_t>(end - begin)));
    if (point == nullptr) return end;
    while (end > point + 1 && end[-1] == '0') end--;
    // Every fraction digit was a zero, so the point goes too: "2.000" becomes "2", while "1.500"
    // has already stopped at "1.5".
    if (end == point + 1) end = point;
    return end;
}

}  // namespace

// Tries the forms in order: special values, zero, whole numbers in the int32 range, exponent form
// for very large or small magnitudes, and fixed form for the rest. The result is cut to size if it
// does not fit.
void formatNumber(double value, char *buf, size_t size) {
    auto put = [&](const char *text) {
        std::snprintf(buf, size, "%s", text);
    };
    if (std::isnan(value)) return put("NaN");
    if (std::isinf(value)) return put(value > 0 ? "Infinity" : "-Infinity");
    // Negative zero also compares equal to 0, so it prints without a sign.
    if (value == 0) return put("0");
    char work[64];
    // The range test has to come before the cast, because converting a double outside the int32
    // range to int32_t is undefined behaviour. NaN and the infinities have already returned.
    if (value >= -2147483648.0 && value <= 2147483647.0 &&
        value == static_cast<double>(static_cast<int32_t>(value))) {
        // Digits by hand: the integer std::to_chars would export a table
        // of its own from the library.
        int64_t v = static_cast<int64_t>(value);
        bool negative = v < 0;
        // The negation is done in 64 bits, where the lowest int32 value, -2147483648, has a
        // positive counterpart.
        uint64_t u = negative ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
        char *end = work + sizeof work;
        char *p = end;
        *--p = 0;
        // Digits are written backwards from the end of work, and the loop body runs at least once.
        // For -120 it stores 0, 2 and 1, and the sign is then put in front, giving "-120".
        do {
            *--p = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (negative) *--p = '-';
        return put(p);
    }
    double a = std::fabs(value);
    // Whole numbers up to 2147483647 have already returned, so 2000000000 keeps its plain digits,
    // while 3000000000 comes here and prints as "3e+009".
    if (a > 1e9 || a < 1e-5) {
        // 15 significant digits, then the exponent with its sign and at
        // least three digits.
        auto r = std::to_chars(work, work + sizeof work, value, std::chars_format::scientific, 14);
        char *e = static_cast<char *>(std::memchr(work, 'e', static_cast<size_t>(r.ptr - work)));
        if (e == nullptr) return put("NaN");
        // The exponent's position is passed as the end, so only zeros of the mantissa are trimmed:
        // "3.00000000000000e+09" leaves "3".
        char *mantEnd = trimFraction(work, e);
        char sign = e[1];
        const char *digits = e + 2;
        size_t ndigits = static_cast<size_t>(r.ptr - digits);
        char out[100];
        size_t len = static_cast<size_t>(mantEnd - work);
        std::memcpy(out, work, len);
        out[len++] = 'e';
        out[len++] = sign;
        // Pads the exponent to three digits. std::to_chars gives at least two, so "09" becomes
        // "009", while "100" is copied as it is.
        for (size_t i = ndigits; i < 3; i++) out[len++] = '0';
        std::memcpy(out + len, digits, ndigits);
        len += ndigits;
        out[len] = 0;
        return put(out);
    }
    int k = static_cast<int>(std::log10(a));  // truncated towards zero
    // Chooses the decimals from the magnitude to get about 15 significant digits. For 123.456, k
    // is 2 and 12 decimals follow three integer digits. For 0.05, k is -1 and 16 decimals make up
    // for the zero after the point.
    int fraction = k > 0 ? 14 - k : 15 - k;
    auto r = std::to_chars(work, work + sizeof work, value, std::chars_format::fixed, fraction);
    if (r.ec != std::errc()) return put("NaN");
    char *end = trimFraction(work, r.ptr);
    *end = 0;
    put(work);
}

// Works on a range and needs no NUL at its end. The text must already have the form
// std::from_chars accepts, without leading blanks or a plus sign; xmlXPathStringEvalNumber builds
// it that way.
double decimalToDouble(const char *begin, const char *end) {
    // std::from_chars rounds to nearest; only the exponent needs care, as a
    // result outside the range of double is reported instead of given.
    double result = 0;
    auto r = std::from_chars(begin, end, result, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        const char *e = begin;
        while (e < end && *e != 'e' && *e != 'E') e++;
        bool negativeExponent = e + 1 < end && e[1] == '-';
        // Either the exponent was huge or the digits alone overflow.
        bool anyNonZero = false;
        // Only the characters before the exponent are examined, so in "0e999" the nines do not
        // count and the value is zero.
        for (const char *p = begin; p < e; p++)
            if (*p >= '1' && *p <= '9') anyNonZero = true;
        if (!anyNonZero) return 0;
        return negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return result;
}

// Mirrors what xmlNodeGetContent gives for these shapes without copying.
const xmlChar *stringValueInPlace(const xmlNode *n) {
    // The pointer returned belongs to the tree and must not be freed by the caller. A null result
    // means that the text cannot be had in place, and xmlXPathCastNodeToNumber then asks for a
    // copy.
    switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PROCESSING_INSTRUCTION_NODE:
        return n->content;
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
        const xmlNode *kid = n->children;
        // With several children the string value is a concatenation, which exists nowhere as one
        // string. Only a single text or CDATA child holds the whole value.
        if (kid == nullptr || kid->next != nullptr ||
            (kid->type != XML_TEXT_NODE && kid->type != XML_CDATA_SECTION_NODE))
            return nullptr;
        return kid->content;
    }
    default:
        return nullptr;
    }
}

}  // namespace orvex::xpath

namespace {

// These four characters are the white space of XML. std::isspace would accept further ones and
// depends on the C locale.
bool isBlank(xmlChar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The common start of the constructors. The object comes back zeroed, so each constructor sets
// only the fields of its type; a failure is already reported when null is returned.
xmlXPathObjectPtr allocObject(const char *what) {
    auto obj = static_cast<xmlXPathObjectPtr>(xmlMalloc(sizeof(xmlXPathObject)));
    if (obj == nullptr) {
        memoryError(nullptr, what);
        return nullptr;
    }
    std::memset(obj, 0, sizeof *obj);
    return obj;
}

// A heap copy rather than a literal, since callers release cast results with xmlFree.
xmlChar *emptyString() { return xmlStrdup(BAD_CAST ""); }

}  // namespace

extern "C" {

ORVEX_API void xmlXPathInit(void) {
    // The special numbers are constant-initialised; nothing remains to set.
}

ORVEX_API int xmlXPathIsNaN(double val) { return std::isnan(val) ? 1 : 0; }

ORVEX_API int xmlXPathIsInf(double val) {
    if (!std::isinf(val)) return 0;
    return val > 0 ? 1 : -1;
}

// ---- constructors ----

ORVEX_API xmlXPathObjectPtr xmlXPathNewFloat(double val) {
    xmlXPathObjectPtr obj = allocObject("creating float object\n");
    if (obj == nullptr) return nullptr;
    obj->type = XML_XPATH_TYPE_NUMBER;
    obj->numberValue = val;
    return obj;
}

ORVEX_API xmlXPathObjectPtr xmlXPathNewBoolean(int val) {
    xmlXPathObjectPtr obj = allocObject("creating boolean object\n");
    if (obj == nullptr) return nullptr;
    obj->type = XML_XPATH_TYPE_BOOLEAN;
    // Any nonzero argument is stored as 1, so xmlXPathCastToBoolean can return the field as it
    // stands.
    obj->boolValue = val != 0;
    return obj;
}

// Takes ownership of val without copying it. The string is freed here if the object cannot be
// made, so the caller must not free it in either case.
ORVEX_API xmlXPathObjectPtr xmlXPathWrapString(xmlChar *val) {
    xmlXPathObjectPtr obj = allocObject("creating string object\n");
    if (obj == nullptr) {
        xmlFree(val);
        return nullptr;
    }
    obj->type = XML_XPATH_TYPE_STRING;
    obj->stringValue = val;
    return obj;
}

ORVEX_API xmlXPathObjectPtr xmlXPathNewString(const xmlChar *val) {
    // The copy is made first, because xmlXPathWrapString then owns it and frees it when the object
    // allocation fails.
    xmlChar *copy = xmlStrdup(val != nullptr ? val : BAD_CAST "");
    if (copy == nullptr) {
        memoryError(nullptr, "creating string object\n");
        return nullptr;
    }
    return xmlXPathWrapString(copy);
}

// A NULL argument gives the empty string, so a string object's value is
// never NULL.
ORVEX_API xmlXPathObjectPtr xmlXPathNewCString(const char *val) {
    return xmlXPathNewString(reinterpret_cast<const xmlChar *>(val));
}

ORVEX_API xmlXPathObjectPtr xmlXPathWrapCString(char *val) {
    return xmlXPathWrapString(reinterpret_cast<xmlChar *>(val));
}

// The pointer stays the caller's. xmlXPathFreeObject has no case for this type and releases only
// the object around it.
ORVEX_API xmlXPathObjectPtr xmlXPathWrapExternal(void *val) {
    xmlXPathObjectPtr obj = allocObject("creating user object\n");
    if (obj == nullptr) return nullptr;
    obj->type = XML_XPATH_TYPE_USERS;
    obj->user = val;
    return obj;
}

ORVEX_API xmlXPathObjectPtr xmlXPathNewNodeSet(xmlNodePtr val) {
    xmlXPathObjectPtr obj = allocObject("creating nodeset\n");
    if (obj == nullptr) return nullptr;
    obj->type = XML_XPATH_TYPE_NODESET;
    obj->nodeSet = xmlXPathNodeSetCreate(val);
    if (obj->nodeSet == nullptr) {
        xmlFree(obj);
        return nullptr;
    }
    return obj;
}

// The set passes to the object, and it is freed here when the object cannot be allocated. Its
// nodes are not owned, as boolValue stays 0.
ORVEX_API xmlXPathObjectPtr xmlXPathWrapNodeSet(xmlNodeSetPtr val) {
    xmlXPathObjectPtr obj = allocObject("creating node set object\n");
    if (obj == nullptr) {
        xmlXPathFreeNodeSet(val);
        return nullptr;
    }
    obj->type = XML_XPATH_TYPE_NODESET;
    obj->nodeSet = val;
    return obj;
}

ORVEX_API xmlXPathObjectPtr xmlXPathNewValueTree(xmlNodePtr val) {
    xmlXPathObjectPtr obj = allocObject("creating result value tree\n");
    if (obj == nullptr) return nullptr;
    obj->type = XML_XPATH_TYPE_VALUE_TREE;
    obj->boolValue = 1;
    // The root is kept apart from the node set, so freeOwnedTree can still find the tree after the
    // set's contents have changed.
    obj->user = val;
    obj->nodeSet = xmlXPathNodeSetCreate(val);
    if (obj->nodeSet == nullptr) {
        // Only the object is released. On failure the tree was not taken over and remains the
        // caller's to free.
        xmlFree(obj);
        return nullptr;
    }
    return obj;
}

// Builds a new set holding the same nodes; val and its array stay with the caller. A set without
// an array gives an object with an empty set, while a null val gives null.
ORVEX_API xmlXPathObjectPtr xmlXPathNewNodeSetList(xmlNodeSetPtr val) {
    if (val == nullptr) return nullptr;
    if (val->nodeArray == nullptr) return xmlXPathNewNodeSet(nullptr);
    xmlXPathObjectPtr obj = xmlXPathNewNodeSet(nullptr);
    if (obj == nullptr) return nullptr;
    for (int i = 0; i < val->nodeCount; i++) {
        // One failed addition discards the whole object, so the caller does not get a list with
        // nodes missing.
        if (xmlXPathNodeSetAddUnique(obj->nodeSet, val->nodeArray[i]) < 0) {
            xmlXPathFreeObject(obj);
            return nullptr;
        }
    }
    return obj;
}

ORVEX_API xmlXPathObjectPtr xmlXPathObjectCopy(xmlXPathObjectPtr val) {
    if (val == nullptr) return nullptr;
    xmlXPathObjectPtr copy = allocObject("copying object\n");
    if (copy == nullptr) return nullptr;
    // A shallow copy, after which the switch replaces what must not be shared. Numbers and
    // booleans are complete already, and an external object keeps pointing at the same user data.
    std::memcpy(copy, val, sizeof *copy);
    switch (val->type) {
    case XML_XPATH_TYPE_NODESET:
    case XML_XPATH_TYPE_VALUE_TREE:
        // The copy does not own the tree, or both objects would free it. Its nodes are valid only
        // as long as the original's tree exists.
        copy->boolValue = 0;
        copy->nodeSet = xmlXPathNodeSetMerge(nullptr, val->nodeSet);
        if (copy->nodeSet == nullptr) {
            xmlFree(copy);
            return nullptr;
        }
        break;
    case XML_XPATH_TYPE_STRING:
        copy->stringValue = xmlStrdup(val->stringValue != nullptr ? val->stringValue : BAD_CAST "");
        if (copy->stringValue == nullptr) {
            memoryError(nullptr, "copying object\n");
            xmlFree(copy);
            return nullptr;
        }
        break;
    case XML_XPATH_TYPE_LOCATIONSET:
        copy->user = copyLocationSet(static_cast<xmlLocationSet *>(val->user));
        if (copy->user == nullptr) {
            memoryError(nullptr, "copying object\n");
            xmlFree(copy);
            return nullptr;
        }
        break;
    case XML_XPATH_TYPE_UNDEFINED:
        xmlGenericError(xmlGenericErrorContext, "xmlXPathObjectCopy: unsupported type %d\n",
                        static_cast<int>(val->type));
        break;
    default:
        break;
    }
    return copy;
}

// Releases what the type owns and then the object. For node sets the nodes themselves go only when
// boolValue marks an owned tree; otherwise just the set is freed.
ORVEX_API void xmlXPathFreeObject(xmlXPathObjectPtr obj) {
    if (obj == nullptr) return;
    switch (obj->type) {
    case XML_XPATH_TYPE_NODESET:
    case XML_XPATH_TYPE_VALUE_TREE:
        if (obj->boolValue) {
            obj->type = XML_XPATH_TYPE_VALUE_TREE;
            freeOwnedTree(obj);
        }
        xmlXPathFreeNodeSet(obj->nodeSet);
        break;
    case XML_XPATH_TYPE_STRING:
        xmlFree(obj->stringValue);
        break;
    case XML_XPATH_TYPE_LOCATIONSET:
        freeLocationSet(static_cast<xmlLocationSetPtr>(obj->user));
        break;
    default:
        break;
    }
    xmlFree(obj);
}

// Frees the object alone. The node set it points to is left for whoever still holds it.
ORVEX_API void xmlXPathFreeNodeSetList(xmlXPathObjectPtr obj) { xmlFree(obj); }

// ---- to boolean ----

ORVEX_API int xmlXPathCastNumberToBoolean(double val) {
    // NaN needs its own test because it compares unequal to 0 and would otherwise count as true.
    return (std::isnan(val) || val == 0) ? 0 : 1;
}

ORVEX_API int xmlXPathCastStringToBoolean(const xmlChar *val) {
    // Only the length matters, so "0" and "false" are both true.
    return (val != nullptr && val[0] != 0) ? 1 : 0;
}

ORVEX_API int xmlXPathCastNodeSetToBoolean(xmlNodeSetPtr ns) {
    return (ns != nullptr && ns->nodeCount > 0) ? 1 : 0;
}

ORVEX_API int xmlXPathCastToBoolean(xmlXPathObjectPtr val) {
    if (val == nullptr) return 0;
    switch (val->type) {
    case XML_XPATH_TYPE_UNDEFINED:
        return 0;
    case XML_XPATH_TYPE_NODESET:
    case XML_XPATH_TYPE_VALUE_TREE:
        return xmlXPathCastNodeSetToBoolean(val->nodeSet);
    case XML_XPATH_TYPE_BOOLEAN:
        return val->boolValue;
    case XML_XPATH_TYPE_NUMBER:
        return xmlXPathCastNumberToBoolean(val->numberValue);
    case XML_XPATH_TYPE_STRING:
        return xmlXPathCastStringToBoolean(val->stringValue);
    default:
        unimplemented(__FILE__, __LINE__);
        return 0;
    }
}

// ---- to number ----

ORVEX_API double xmlXPathCastBooleanToNumber(int val) { return val ? 1.0 : 0.0; }

// Accepts blanks, one optional minus, digits with an optional fraction, an optional exponent and
// blanks again. "5." and ".5" are numbers; a leading plus, a lone point or an empty string gives
// NaN. A null pointer gives 0.
ORVEX_API double xmlXPathStringEvalNumber(const xmlChar *str) {
    if (str == nullptr) return 0;
    const xmlChar *p = str;
    while (isBlank(*p)) p++;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        p++;
    }
    // The number proper is checked here and converted exactly by
    // decimalToDouble; the exponent keeps at most a few digits of value, as
    // anything longer already overflows or underflows a double.
    char digits[400];
    size_t n = 0;
    bool anyDigit = false;
    auto keep = [&](char c) {
        // The last 40 bytes stay free for the exponent added at the end, which takes at most 21
        // characters and a NUL.
        if (n < sizeof digits - 40) digits[n++] = c;
    };
    size_t integerDigits = 0;
    while (*p >= '0' && *p <= '9') {
        anyDigit = true;
        // Leading zeros are skipped so that they use no room in the buffer: "000123" is kept as
        // "123".
        if (integerDigits > 0 || *p != '0') {
            if (n < sizeof digits - 40) {
                digits[n++] = static_cast<char>(*p);
                integerDigits++;
            } else {
                integerDigits++;  // beyond the buffer: counted into the exponent
            }
        }
        p++;
    }
    long long exponentShift = 0;
    // Integer digits that did not fit still scale the value. Of 400 digits 360 are kept, and the
    // shift of 40 is added to the exponent.
    if (integerDigits > 0 && n < integerDigits)
        exponentShift = static_cast<long long>(integerDigits) - static_cast<long long>(n);
    // No significant integer digit was stored, so a zero stands in: ".5" becomes "0.5" and "000"
    // becomes "0".
    if (n == 0) keep('0');
    if (*p == '.') {
        p++;
        bool fractionDigit = *p >= '0' && *p <= '9';
        if (!anyDigit && !fractionDigit) return xmlXPathNAN;
        // The point is stored only when a digit follows it. Once integer digits were dropped, the
        // fraction is left out, as its digits would otherwise sit in the wrong place.
        if (fractionDigit && exponentShift == 0) keep('.');
        while (*p >= '0' && *p <= '9') {
            anyDigit = true;
            if (exponentShift == 0) keep(static_cast<char>(*p));
            p++;
        }
    }
    if (!anyDigit) return xmlXPathNAN;
    long long exponent = 0;
    if (*p == 'e' || *p == 'E') {
        p++;
        bool negativeExponent = false;
        if (*p == '-' || *p == '+') {
            negativeExponent = *p == '-';
            p++;
        }
        while (*p >= '0' && *p <= '9') {
            // Stops accumulating at six digits, which keeps the number from overflowing while the
            // remaining digits are still consumed. "1e9999999" is read as exponent 999999.
            if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
            p++;
        }
        if (negativeExponent) exponent = -exponent;
    }
    while (isBlank(*p)) p++;
    // Anything left over makes the whole text invalid, so "12abc" is NaN and not 12.
    if (*p != 0) return xmlXPathNAN;
    exponent += exponentShift;
    if (exponent != 0) {
        int len = std::snprintf(digits + n, sizeof digits - n, "e%lld", exponent);
        n += static_cast<size_t>(len);
    }
    double value = decimalToDouble(digits, digits + n);
    // The sign is applied after the conversion, so "-0" gives negative zero.
    return negative ? -value : value;
}

ORVEX_API double xmlXPathCastStringToNumber(const xmlChar *val) {
    return xmlXPathStringEvalNumber(val);
}

ORVEX_API double xmlXPathCastNodeToNumber(xmlNodePtr node) {
    if (node == nullptr) return xmlXPathNAN;
    if (const xmlChar *inPlace = stringValueInPlace(node)) return xmlXPathStringEvalNumber(inPlace);
    xmlChar *str = xmlXPathCastNodeToString(node);
    if (str == nullptr) return xmlXPathNAN;
    double v = xmlXPathStringEvalNumber(str);
    xmlFree(str);
    return v;
}

// Goes through the string value, so the first node after sorting decides. An empty set becomes the
// empty string and hence NaN.
ORVEX_API double xmlXPathCastNodeSetToNumber(xmlNodeSetPtr ns) {
    if (ns == nullptr) return xmlXPathNAN;
    xmlChar *str = xmlXPathCastNodeSetToString(ns);
    if (str == nullptr) return xmlXPathNAN;
    double v = xmlXPathStringEvalNumber(str);
    xmlFree(str);
    return v;
}

ORVEX_API double xmlXPathCastToNumber(xmlXPathObjectPtr val) {
    if (val == nullptr) return xmlXPathNAN;
    switch (val->type) {
    case XML_XPATH_TYPE_UNDEFINED:
        return xmlXPathNAN;
    case XML_XPATH_TYPE_NODESET:
    case XML_XPATH_TYPE_VALUE_TREE:
        return xmlXPathCastNodeSetToNumber(val->nodeSet);
    case XML_XPATH_TYPE_BOOLEAN:
        return xmlXPathCastBooleanToNumber(val->boolValue);
    case XML_XPATH_TYPE_NUMBER:
        return val->numberValue;
    case XML_XPATH_TYPE_STRING:
        return xmlXPathStringEvalNumber(val->stringValue);
    default:
        unimplemented(__FILE__, __LINE__);
        return xmlXPathNAN;
    }
}

// ---- to string ----

ORVEX_API xmlChar *xmlXPathCastBooleanToString(int val) {
    return xmlStrdup(BAD_CAST(val ? "true" : "false"));
}

ORVEX_API xmlChar *xmlXPathCastNumberToString(double val) {
    char buf[100];
    formatNumber(val, buf, sizeof buf);
    return xmlStrdup(BAD_CAST buf);
}

ORVEX_API xmlChar *xmlXPathCastNodeToString(xmlNodePtr node) {
    if (node == nullptr) return emptyString();
    xmlChar *str = xmlNodeGetContent(node);
    // Missing content becomes the empty string, which leaves a failed allocation as the reason for
    // a null result.
    if (str == nullptr) str = emptyString();
    return str;
}

ORVEX_API xmlChar *xmlXPathCastNodeSetToString(xmlNodeSetPtr ns) {
    if (ns == nullptr || ns->nodeCount == 0 || ns->nodeArray == nullptr) return emptyString();
    // Sorts the caller's own set in place, as the string value is that of the first node in
    // document order. The new order remains after the call.
    if (ns->nodeCount > 1) xmlXPathNodeSetSort(ns);
    return xmlXPathCastNodeToString(ns->nodeArray[0]);
}

ORVEX_API xmlChar *xmlXPathCastToString(xmlXPathObjectPtr val) {
    if (val == nullptr) return emptyString();
    switch (val->type) {
    case XML_XPATH_TYPE_UNDEFINED:
        return emptyString();
    case XML_XPATH_TYPE_NODESET:
    case XML_XPATH_TYPE_VALUE_TREE:
        return xmlXPathCastNodeSetToString(val->nodeSet);
    case XML_XPATH_TYPE_STRING:
        return xmlStrdup(val->stringValue != nullptr ? val->stringValue : BAD_CAST "");
    case XML_XPATH_TYPE_BOOLEAN:
        return xmlXPathCastBooleanToString(val->boolValue);
    case XML_XPATH_TYPE_NUMBER:
        return xmlXPathCastNumberToString(val->numberValue);
    default:
        unimplemented(__FILE__, __LINE__);
        return emptyString();
    }
}

// ---- conversions to new objects ----

ORVEX_API xmlXPathObjectPtr xmlXPathConvertBoolean(xmlXPathObjectPtr val) {
    if (val == nullptr) return xmlXPathNewBoolean(0);
    // An object of the right type is returned itself, not copied. In the other cases val is freed
    // and a new object returned, so the caller must go on with the returned pointer only.
    if (val->type == XML_XPATH_TYPE_BOOLEAN) return val;
    xmlXPathObjectPtr ret = xmlXPathNewBoolean(xmlXPathCastToBoolean(val));
    xmlXPathFreeObject(val);
    return ret;
}

ORVEX_API xmlXPathObjectPtr xmlXPathConvertNumber(xmlXPathObjectPtr val) {
    if (val == nullptr) return xmlXPathNewFloat(0.0);
    if (val->type == XML_XPATH_TYPE_NUMBER) return val;
    xmlXPathObjectPtr ret = xmlXPathNewFloat(xmlXPathCastToNumber(val));
    xmlXPathFreeObject(val);
    return ret;
}

ORVEX_API xmlXPathObjectPtr xmlXPathConvertString(xmlXPathObjectPtr val) {
    if (val == nullptr) return xmlXPathNewCString("");
    if (val->type == XML_XPATH_TYPE_STRING) return val;
    xmlChar *str = xmlXPathCastToString(val);
    // val is released before the result is checked, so it is consumed on the failure path as well.
    xmlXPathFreeObject(val);
    if (str == nullptr) {
        memoryError(nullptr, "creating string object\n");
        return nullptr;
    }
    return xmlXPathWrapString(str);
}

}  // extern "C"
