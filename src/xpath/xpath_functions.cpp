// The core function library registered into every new context: each
// function pops its arguments (the last on top) and pushes one result, or
// raises an XPath error and pushes nothing.
//
// Lengths and positions count UTF-8 characters. floor, ceiling and round
// work on the exact integer part (std::trunc), so integers beyond 2^53 stay
// as they are.
#include "xpath_internal.h"

#include <cmath>
#include <cstring>

#include <orvex/globals.h>
#include <orvex/valid.h>
#include <orvex/xmlmemory.h>

using namespace orvex::xpath;

namespace {

// These four characters are the separators for the ID tokens in xmlXPathIdFunction and the runs
// collapsed by xmlXPathNormalizeFunction, so a change here alters both. No UTF-8 lead or
// continuation byte equals one of them, which is why a byte-wise test is enough.
bool isBlank(xmlChar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Arity and stack checks shared by every function.
bool arity(xmlXPathParserContextPtr ctxt, int nargs, int lo, int hi) {
    // A null parser context has nowhere to record an error, so this is the one failure that is
    // reported through the return value alone.
    if (ctxt == nullptr) return false;
    // A negative hi means there is no upper limit: concat passes 2 and -1, so two arguments pass,
    // fifty pass and one fails.
    if (nargs < lo || (hi >= 0 && nargs > hi)) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_ARITY);
        return false;
    }
    // nargs is what the caller claims, valueCount is what the stack really holds. Functions such
    // as xmlXPathStringFunction read fields of the popped object without a null check and depend
    // on this test having passed.
    if (ctxt->valueCount < nargs) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_OPERAND);
        return false;
    }
    return true;
}

// When no node is set the document itself serves as the context node. The cast works because a
// document starts with the same common fields as a node, including type. The result is null when
// both are unset.
xmlNodePtr contextNode(xmlXPathContextPtr c) {
    return c->node != nullptr ? c->node : reinterpret_cast<xmlNodePtr>(c->doc);
}

// Last step of nearly every function here. A null object means that its creation failed, and it
// becomes an XPath memory error instead of a push.
void pushObject(xmlXPathParserContextPtr ctxt, xmlXPathObjectPtr obj) {
    if (obj == nullptr) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
        return;
    }
    valuePush(ctxt, obj);
}

// Takes over str: callers hand it in and do not free it afterwards. Null is accepted as the sign
// of a failed allocation, so callers can pass the result of xmlStrdup or xmlStrndup straight in
// without testing it.
void pushString(xmlXPathParserContextPtr ctxt, xmlChar *str) {
    if (str == nullptr) {
        memoryError(ctxt->context, "creating string object\n");
        xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
        return;
    }
    pushObject(ctxt, cacheWrapString(ctxt->context, str));
}

void pushNumber(xmlXPathParserContextPtr ctxt, double v) {
    pushObject(ctxt, cacheNewFloat(ctxt->context, v));
}

void pushBoolean(xmlXPathParserContextPtr ctxt, bool v) {
    pushObject(ctxt, cacheNewBoolean(ctxt->context, v));
}

// Converts the top of the stack with the named conversion function when it
// is not already of the type; false (error 11) when that fails.
bool topAs(xmlXPathParserContextPtr ctxt, xmlXPathObjectType type) {
    // An empty stack is caught before the type is read, since popNumber and popString can be
    // called when earlier pops have used up the arguments.
    if (ctxt->value == nullptr) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_OPERAND);
        return false;
    }
    if (ctxt->value->type != type) {
        // The conversion functions pop the top and push the converted object in its place, so the
        // stack depth is unchanged on success. Any type other than string or number takes the
        // boolean route and is then held to the type check below.
        if (type == XML_XPATH_TYPE_STRING)
            xmlXPathStringFunction(ctxt, 1);
        else if (type == XML_XPATH_TYPE_NUMBER)
            xmlXPathNumberFunction(ctxt, 1);
        else
            xmlXPathBooleanFunction(ctxt, 1);
        // A failed conversion has popped its argument and pushed nothing, so the top is now the
        // argument below it, or nothing. Without this exit that other argument could pass the type
        // check and be taken for the converted value.
        if (ctxt->error != 0) return false;
    }
    if (ctxt->value == nullptr || ctxt->value->type != type) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_TYPE);
        return false;
    }
    return true;
}

// Pops the top as a string the caller owns (nullptr on error).
xmlChar *popString(xmlXPathParserContextPtr ctxt) {
    if (!topAs(ctxt, XML_XPATH_TYPE_STRING)) return nullptr;
    return xmlXPathPopString(ctxt);
}

// The two string arguments of a function (the second is on top of the
// stack), freed with the holder; ok() is false when either is missing.
struct StringPair {
    // Both start as null so that the destructor and ok() work whichever of the two pops fails.
    xmlChar *first = nullptr;
    xmlChar *second = nullptr;
    explicit StringPair(xmlXPathParserContextPtr ctxt) {
        // The order is fixed by the stack: for contains(a, b), b is on top and must come off
        // first. If that pop fails, the next one is not tried, because an error has already been
        // raised.
        second = popString(ctxt);
        if (second != nullptr) first = popString(ctxt);
    }
    ~StringPair() {
        xmlFree(first);
        xmlFree(second);
    }
    // Copying is ruled out because two holders would each free the same two strings.
    StringPair(const StringPair &) = delete;
    StringPair &operator=(const StringPair &) = delete;
    bool ok() const { return first != nullptr && second != nullptr; }
};

// Number counterpart of popString. It writes *v only on success and hands the popped object back
// through releaseObject, so the caller has nothing to free.
bool popNumber(xmlXPathParserContextPtr ctxt, double *v) {
    if (!topAs(ctxt, XML_XPATH_TYPE_NUMBER)) return false;
    xmlXPathObjectPtr obj = valuePop(ctxt);
    *v = obj->numberValue;
    releaseObject(ctxt->context, obj);
    return true;
}

// Only looks at the top and does not convert it: a string or number where a node-set is needed is
// an error. A value tree counts too, as it also keeps its nodes in nodeSet.
bool topIsNodeSet(xmlXPathParserContextPtr ctxt) {
    xmlXPathObjectPtr top = ctxt->value;
    if (top == nullptr || (top->type != XML_XPATH_TYPE_NODESET &&
                           top->type != XML_XPATH_TYPE_VALUE_TREE)) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_TYPE);
        return false;
    }
    return true;
}

// The node-set argument of local-name, namespace-uri and name (the context
// node when there is none); nullptr after an error. The object is popped.
xmlXPathObjectPtr nodeArgument(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 0, 1)) return nullptr;
    if (nargs == 0) {
        // This set never goes onto the stack. The caller owns it just like a popped argument and
        // releases it the same way, so both cases share one path afterwards.
        xmlXPathObjectPtr self = cacheNewNodeSet(ctxt->context, contextNode(ctxt->context));
        if (self == nullptr) {
            xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
            return nullptr;
        }
        return self;
    }
    if (!topIsNodeSet(ctxt)) return nullptr;
    return valuePop(ctxt);
}

// A missing nodeSet and one with no nodes are treated alike. The returned node is borrowed from
// the set.
xmlNodePtr firstNode(xmlXPathObjectPtr obj) {
    if (obj->nodeSet == nullptr || obj->nodeSet->nodeCount == 0) return nullptr;
    return obj->nodeSet->nodeArray[0];
}

// Returns a borrowed pointer, either into the node or to a literal, so callers copy it with
// xmlStrdup before they release the argument. Types without a name in XPath, such as text, comment
// and document nodes, give the empty string.
const xmlChar *localNameOf(xmlNodePtr n) {
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_PROCESSING_INSTRUCTION_NODE:
        // A name that starts with a space cannot be a real XML name, so it counts as having none;
        // nameFunction applies the same test.
        return n->name != nullptr && n->name[0] != ' ' ? n->name : BAD_CAST "";
    case XML_NAMESPACE_DECL: {
        // A namespace entry in a node-set is an xmlNs stored under a node pointer. Its type field
        // lies where a node has its own, so the switch works, but any other field must be read
        // through the xmlNs type.
        auto ns = reinterpret_cast<xmlNsPtr>(n);
        return ns->prefix != nullptr ? ns->prefix : BAD_CAST "";
    }
    default:
        return BAD_CAST "";
    }
}

// Builds the qualified name: an element b bound to prefix a gives "a:b", and without a prefix just
// "b". Anything but elements and attributes falls back to localNameOf.
void nameFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    xmlXPathObjectPtr arg = nodeArgument(ctxt, nargs);
    if (arg == nullptr) return;
    xmlNodePtr n = firstNode(arg);
    xmlChar *result;
    if (n == nullptr) {
        result = xmlStrdup(BAD_CAST "");
    } else if (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) {
        if (n->name == nullptr || n->name[0] == ' ')
            result = xmlStrdup(BAD_CAST "");
        else if (n->ns == nullptr || n->ns->prefix == nullptr)
            result = xmlStrdup(n->name);
        else {
            result = xmlStrdup(n->ns->prefix);
            if (result != nullptr) result = xmlStrcat(result, BAD_CAST ":");
            if (result != nullptr) result = xmlStrcat(result, n->name);
        }
    } else {
        result = xmlStrdup(localNameOf(n));
    }
    // Released only now because n, and every name read from it, was reached through this argument;
    // result is already an independent copy.
    releaseObject(ctxt->context, arg);
    pushString(ctxt, result);
}

void escapeUriFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 2, 2)) return;
    // The flag is the second argument, so it is on top and comes off before the string.
    bool escapeReserved = xmlXPathPopBoolean(ctxt) != 0;
    if (ctxt->error != 0) return;
    xmlChar *s = popString(ctxt);
    if (s == nullptr) return;
    size_t len = std::strlen(reinterpret_cast<char *>(s));
    // In the worst case every byte turns into three, as in "%2F", so len * 3 plus the terminator
    // always suffices and the loop needs no bounds check.
    auto out = static_cast<xmlChar *>(xmlMallocAtomic(len * 3 + 1));
    if (out == nullptr) {
        xmlFree(s);
        memoryError(ctxt->context, nullptr);
        xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
        return;
    }
    auto isHex = [](xmlChar c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    static const char hex[] = "0123456789ABCDEF";
    size_t o = 0;
    for (size_t i = 0; i < len; i++) {
        xmlChar c = s[i];
        // Letters, digits and the listed marks stay. A '%' stays only when two hex digits follow,
        // so "%20" is not escaped twice while "100%" becomes "100%25". Reserved characters depend
        // on the flag: "a b/c" gives "a%20b%2Fc" with it and "a%20b/c" without. The lookahead
        // reaches at most the terminator, which is not a hex digit.
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::strchr("-_.!~*'()", c) != nullptr ||
                    (c == '%' && i + 2 < len + 0 + 1 && isHex(s[i + 1]) && isHex(s[i + 2])) ||
                    (!escapeReserved && std::strchr(";/?:@&=+$,", c) != nullptr);
        // strchr also finds the terminating zero of its search string, so a zero byte would
        // otherwise count as a character to keep.
        if (c == 0) keep = false;
        if (keep) {
            out[o++] = c;
        } else {
            // Works on bytes, not characters, so a two-byte UTF-8 character becomes two escapes:
            // "é" is written as "%C3%A9". The high half of the byte comes first.
            out[o++] = '%';
            out[o++] = static_cast<xmlChar>(hex[c >> 4]);
            out[o++] = static_cast<xmlChar>(hex[c & 15]);
        }
    }
    out[o] = 0;
    xmlFree(s);
    pushString(ctxt, out);
}

// Integer part as used by substring: truncation towards zero, plus one
// when the fraction is at least a half (so 1.5 gives 2, -0.5 gives 0).
double roundHalfUp(double v) {
    // For 2.4 the integer part is 2 and 2.5 <= 2.4 fails, giving 2; for 2.5 the test holds and
    // gives 3. Comparing against the exact integer part avoids adding a half to v itself, which
    // could round up a value just below the half.
    double i = std::trunc(v);
    if (i + 0.5 <= v) i += 1;
    return i;
}

}  // namespace

extern "C" {

ORVEX_API void xmlXPathLastFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 0, 0)) return;
    // A negative size means that no context size is in effect, so last() has no answer and raises
    // an error instead of pushing a number.
    if (ctxt->context->contextSize < 0) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_CTXT_SIZE);
        return;
    }
    pushNumber(ctxt, ctxt->context->contextSize);
}

ORVEX_API void xmlXPathPositionFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 0, 0)) return;
    // Same rule as for last(): a negative value marks the position as not set, while zero is still
    // pushed.
    if (ctxt->context->proximityPosition < 0) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_CTXT_POSITION);
        return;
    }
    pushNumber(ctxt, ctxt->context->proximityPosition);
}

ORVEX_API void xmlXPathCountFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 1, 1) || !topIsNodeSet(ctxt)) return;
    xmlXPathObjectPtr obj = valuePop(ctxt);
    // The count is read before the object is released, as the set goes with it.
    int n = obj->nodeSet != nullptr ? obj->nodeSet->nodeCount : 0;
    releaseObject(ctxt->context, obj);
    pushNumber(ctxt, n);
}

ORVEX_API void xmlXPathIdFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 1, 1)) return;
    xmlXPathContextPtr c = ctxt->context;
    xmlXPathObjectPtr obj = valuePop(ctxt);
    // The result set is created before anything is looked up and belongs to this function until it
    // is wrapped at the end; the failure path there frees it.
    xmlNodeSetPtr result = xmlXPathNodeSetCreate(nullptr);
    if (result == nullptr) {
        releaseObject(c, obj);
        xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
        return;
    }
    // Tokens of one string, each looked up as an ID of the document.
    auto addIds = [&](const xmlChar *s) {
        while (*s != 0) {
            while (isBlank(*s)) s++;
            const xmlChar *start = s;
            while (*s != 0 && !isBlank(*s)) s++;
            // Reached when only blanks were left: "a b " looks up "a" and "b", and the third pass
            // finds an empty token and stops.
            if (s == start) break;
            xmlChar *token = xmlStrndup(start, static_cast<int>(s - start));
            if (token == nullptr) return false;
            xmlAttrPtr attr = c->doc != nullptr ? xmlGetID(c->doc, token) : nullptr;
            xmlFree(token);
            // An unknown ID is not an error, it simply adds nothing to the result. The lambda
            // returns false only when memory runs out or adding to the set fails.
            if (attr == nullptr) continue;
            xmlNodePtr target = nullptr;
            // The lookup yields the attribute that carries the ID, while id() selects the element
            // that owns it, hence the parent. The pointer may also stand for an element, which is
            // then used directly.
            if (attr->type == XML_ATTRIBUTE_NODE)
                target = attr->parent;
            else if (attr->type == XML_ELEMENT_NODE)
                target = reinterpret_cast<xmlNodePtr>(attr);
            if (target != nullptr && xmlXPathNodeSetAdd(result, target) < 0) return false;
        }
        return true;
    };
    bool ok = true;
    if (obj != nullptr && (obj->type == XML_XPATH_TYPE_NODESET ||
                           obj->type == XML_XPATH_TYPE_VALUE_TREE)) {
        // With a node-set each node's string value is split into tokens on its own, so one node
        // may contribute several elements. The loop ends at the first failure.
        for (int i = 0; ok && obj->nodeSet != nullptr && i < obj->nodeSet->nodeCount; i++) {
            xmlChar *s = xmlXPathCastNodeToString(obj->nodeSet->nodeArray[i]);
            ok = s != nullptr && addIds(s);
            xmlFree(s);
        }
    } else {
        xmlChar *s = xmlXPathCastToString(obj);
        ok = s != nullptr && addIds(s);
        xmlFree(s);
    }
    releaseObject(c, obj);
    if (!ok) {
        xmlXPathFreeNodeSet(result);
        xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
        return;
    }
    pushObject(ctxt, xmlXPathWrapNodeSet(result));
}

ORVEX_API void xmlXPathLocalNameFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    xmlXPathObjectPtr arg = nodeArgument(ctxt, nargs);
    if (arg == nullptr) return;
    xmlNodePtr n = firstNode(arg);
    // The copy is made before the argument is released, because localNameOf may point into the
    // node.
    xmlChar *result = xmlStrdup(n != nullptr ? localNameOf(n) : BAD_CAST "");
    releaseObject(ctxt->context, arg);
    pushString(ctxt, result);
}

ORVEX_API void xmlXPathNamespaceURIFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    xmlXPathObjectPtr arg = nodeArgument(ctxt, nargs);
    if (arg == nullptr) return;
    xmlNodePtr n = firstNode(arg);
    const xmlChar *uri = BAD_CAST "";
    // Only elements and attributes have a namespace here; other nodes, nodes without one and an
    // empty node-set all give the empty string.
    if (n != nullptr && (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) &&
        n->ns != nullptr && n->ns->href != nullptr)
        uri = n->ns->href;
    xmlChar *result = xmlStrdup(uri);
    releaseObject(ctxt->context, arg);
    pushString(ctxt, result);
}

ORVEX_API void xmlXPathStringFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 0, 1)) return;
    if (nargs == 0) {
        pushString(ctxt, xmlXPathCastNodeToString(contextNode(ctxt->context)));
        return;
    }
    xmlXPathObjectPtr obj = valuePop(ctxt);
    // A string goes back as the same object, without a copy. topAs calls this function only for
    // other types, so this shortcut serves direct calls.
    if (obj->type == XML_XPATH_TYPE_STRING) {
        valuePush(ctxt, obj);
        return;
    }
    xmlChar *s = xmlXPathCastToString(obj);
    releaseObject(ctxt->context, obj);
    pushString(ctxt, s);
}

ORVEX_API void xmlXPathStringLengthFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 0, 1)) return;
    if (nargs == 0) {
        xmlChar *s = xmlXPathCastNodeToString(contextNode(ctxt->context));
        pushNumber(ctxt, s != nullptr ? xmlUTF8Strlen(s) : 0);
        xmlFree(s);
        return;
    }
    xmlChar *s = popString(ctxt);
    if (s == nullptr) return;
    pushNumber(ctxt, xmlUTF8Strlen(s));
    xmlFree(s);
}

ORVEX_API void xmlXPathConcatFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 2, -1)) return;
    // Arguments come off the stack last first; join them the other way.
    xmlChar *result = nullptr;
    // For concat("a", "b", "c") the passes give "c", "bc" and "abc". Each popped string is
    // extended with the result so far, and the older result is then freed, so only one string is
    // held between passes.
    for (int i = 0; i < nargs; i++) {
        xmlChar *s = popString(ctxt);
        if (s == nullptr) {
            xmlFree(result);
            return;
        }
        if (result != nullptr) {
            s = xmlStrcat(s, result);
            xmlFree(result);
            if (s == nullptr) {
                xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
                return;
            }
        }
        result = s;
    }
    pushString(ctxt, result);
}

ORVEX_API void xmlXPathContainsFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 2, 2)) return;
    StringPair args(ctxt);
    if (!args.ok()) return;
    const xmlChar *hay = args.first, *needle = args.second;
    // The empty string is contained in every string, including an empty one, so that case is
    // settled without a search.
    pushBoolean(ctxt, needle[0] == 0 || xmlStrstr(hay, needle) != nullptr);
}

ORVEX_API void xmlXPathStartsWithFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 2, 2)) return;
    StringPair args(ctxt);
    if (!args.ok()) return;
    const xmlChar *s = args.first, *prefix = args.second;
    // Compares bytes, which is exact for UTF-8. An empty prefix compares zero bytes and matches,
    // and a prefix longer than s fails at the terminator of s.
    pushBoolean(ctxt, xmlStrncmp(s, prefix, xmlStrlen(prefix)) == 0);
}

ORVEX_API void xmlXPathSubstringFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 2, 3)) return;
    double length = 0;
    // The optional length is on top when given, so it must be popped before start and the string.
    if (nargs == 3 && !popNumber(ctxt, &length)) return;
    double start;
    if (!popNumber(ctxt, &start)) return;
    xmlChar *s = popString(ctxt);
    if (s == nullptr) return;
    double m = xmlUTF8Strlen(s);
    // Without a length the result runs to the end of the string. Start is raised to 1 first, so
    // that a start of -3 does not shorten the part taken.
    if (nargs == 2) {
        length = m;
        if (start < 1) start = 1;
    }
    // Catches NaN in either number through the sum, as well as an infinite start combined with an
    // infinite length of the opposite sign. The result is an empty string, not an error.
    if (std::isnan(start + length) || std::isinf(start)) {
        xmlFree(s);
        pushString(ctxt, xmlStrdup(BAD_CAST ""));
        return;
    }
    double i = roundHalfUp(start);
    double len;
    // An infinite length means up to the end. Start is raised to 1 because the length is replaced
    // by m, which would otherwise be counted from a position before the string.
    if (std::isinf(length) && length > 0) {
        len = m;
        if (i < 1) i = 1;
    } else if (length < 0 || std::isinf(length)) {
        len = 0;
    } else {
        len = roundHalfUp(length);
    }
    // First and one-past-last character positions, 0-based, clamped.
    double first = i - 1, end = i - 1 + len;
    if (first < 0) first = 0;
    if (end > m) end = m;
    xmlChar *result;
    // Tested while both are still doubles, so a huge start ends here and is never converted to
    // int.
    if (end <= first)
        result = xmlStrdup(BAD_CAST "");
    else
        result = xmlUTF8Strsub(s, static_cast<int>(first), static_cast<int>(end - first));
    xmlFree(s);
    pushString(ctxt, result);
}

ORVEX_API void xmlXPathSubstringBeforeFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 2, 2)) return;
    StringPair args(ctxt);
    if (!args.ok()) return;
    const xmlChar *s = args.first, *needle = args.second;
    // An empty needle would match at the very start, where nothing precedes it, so the search is
    // skipped and the result is empty. For "1999/04" and "/" the result is "1999"; the distance at
    // - s is in bytes, as xmlStrndup expects.
    const xmlChar *at = needle[0] != 0 ? xmlStrstr(s, needle) : nullptr;
    pushString(ctxt, at != nullptr ? xmlStrndup(s, static_cast<int>(at - s)) : xmlStrdup(BAD_CAST ""));
}

ORVEX_API void xmlXPathSubstringAfterFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 2, 2)) return;
    StringPair args(ctxt);
    if (!args.ok()) return;
    const xmlChar *s = args.first, *needle = args.second;
    // An empty needle counts as found at the start, so the whole string is returned. For "1999/04"
    // and "/" the result is "04", and without a match it is empty.
    const xmlChar *at = needle[0] == 0 ? s : xmlStrstr(s, needle);
    pushString(ctxt, at != nullptr ? xmlStrdup(at + xmlStrlen(needle)) : xmlStrdup(BAD_CAST ""));
}

ORVEX_API void xmlXPathNormalizeFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 0, 1)) return;
    xmlChar *s = nargs == 0 ? xmlXPathCastNodeToString(contextNode(ctxt->context))
                            : popString(ctxt);
    if (s == nullptr) {
        // popString has already raised its own error when it fails; the cast of the context node
        // has not, so the memory error is added only when none is set.
        if (ctxt->error == 0) xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
        return;
    }
    // Compacts in place: runs of blanks become one space, none at the ends.
    xmlChar *out = s;
    bool pendingSpace = false;
    for (const xmlChar *p = s; *p != 0; p++) {
        if (isBlank(*p)) {
            // A blank is only remembered, and only once something has been written, which drops
            // leading blanks. It is written when the next other character arrives, so trailing
            // blanks vanish: "  a  b " gives "a b". The write position cannot overtake p, as a
            // written space stands for at least one skipped blank.
            pendingSpace = out != s;
            continue;
        }
        if (pendingSpace) *out++ = ' ';
        pendingSpace = false;
        *out++ = *p;
    }
    *out = 0;
    pushString(ctxt, s);
}

ORVEX_API void xmlXPathTranslateFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 3, 3)) return;
    xmlChar *to = popString(ctxt);
    if (to == nullptr) return;
    xmlChar *from = popString(ctxt);
    // The last argument comes off first, so the order is to, from, s. A failure at any point frees
    // those already popped.
    xmlChar *s = from != nullptr ? popString(ctxt) : nullptr;
    if (s == nullptr) {
        xmlFree(to);
        xmlFree(from);
        return;
    }
    size_t cap = std::strlen(reinterpret_cast<char *>(s)) + 1;
    auto out = static_cast<xmlChar *>(xmlMallocAtomic(cap));
    if (out == nullptr) {
        xmlFree(to);
        xmlFree(from);
        xmlFree(s);
        xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
        return;
    }
    size_t o = 0;
    int toLen = xmlUTF8Strlen(to);
    for (const xmlChar *p = s; *p != 0;) {
        int len = xmlUTF8Size(p);
        // The lead byte must not be a continuation byte, and each byte after it must be one. The
        // check stops at the first mismatch, so it does not run past the terminator of a string
        // cut off in the middle of a character.
        bool validSeq = len > 0 && !((*p & 0xC0) == 0x80);
        for (int k = 1; validSeq && k < len; k++) validSeq = (p[k] & 0xC0) == 0x80;
        if (!validSeq) {
            xmlGenericError(xmlGenericErrorContext,
                            "xmlXPathTranslateFunction: Invalid UTF8 string\n");
            // Ends the translation but not the function: the part translated so far is still
            // pushed.
            break;
        }
        // The position is counted in characters, as is toLen, so multi-byte characters in either
        // list still pair up. With from "abc" and to "AB", "cab" gives "AB": c has position 2,
        // which is not below toLen 2, and is dropped, while characters not in from are copied.
        int pos = xmlUTF8Strloc(from, p);
        if (pos < 0) {
            std::memcpy(out + o, p, static_cast<size_t>(len));
            o += static_cast<size_t>(len);
        } else if (pos < toLen) {
            const xmlChar *rep = xmlUTF8Strpos(to, pos);
            int rlen = rep != nullptr ? xmlUTF8Size(rep) : 0;
            if (rlen < 0) {
                // The replacement string is not UTF-8 at this character.
                xmlGenericError(xmlGenericErrorContext,
                                "xmlXPathTranslateFunction: Invalid UTF8 string\n");
                break;
            }
            // A replacement may be longer than what it replaces.
            if (o + static_cast<size_t>(rlen) + 1 > cap) {
                size_t grown = cap * 2 + static_cast<size_t>(rlen);
                void *g = xmlRealloc(out, grown);
                if (g == nullptr) {
                    xmlFree(out);
                    xmlFree(to);
                    xmlFree(from);
                    xmlFree(s);
                    xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
                    return;
                }
                out = static_cast<xmlChar *>(g);
                cap = grown;
            }
            if (rlen > 0) std::memcpy(out + o, rep, static_cast<size_t>(rlen));
            o += static_cast<size_t>(rlen);
        }
        p += len;
        // Keeps room for one more UTF-8 character of up to four bytes plus the terminator, which
        // the plain copy above relies on because it makes no check of its own. The first character
        // fits without this, since the buffer starts at the size of s.
        if (o + 5 > cap) {
            size_t grown = cap * 2 + 8;
            void *g = xmlRealloc(out, grown);
            if (g == nullptr) {
                xmlFree(out);
                xmlFree(to);
                xmlFree(from);
                xmlFree(s);
                xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
                return;
            }
            out = static_cast<xmlChar *>(g);
            cap = grown;
        }
    }
    out[o] = 0;
    xmlFree(to);
    xmlFree(from);
    xmlFree(s);
    pushString(ctxt, out);
}

ORVEX_API void xmlXPathLangFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 1, 1)) return;
    xmlChar *want = popString(ctxt);
    if (want == nullptr) return;
    xmlChar *lang = xmlNodeGetLang(contextNode(ctxt->context));
    bool r = false;
    if (lang != nullptr) {
        int n = xmlStrlen(want);
        // The comparison ignores case and the match must end at the end of the tag or at a hyphen:
        // "en" accepts "EN" and "en-GB" but not "eng". Reading lang[n] is within bounds because
        // the first n bytes have just matched.
        r = xmlStrncasecmp(lang, want, n) == 0 && (lang[n] == 0 || lang[n] == '-');
    }
    xmlFree(lang);
    xmlFree(want);
    pushBoolean(ctxt, r);
}

ORVEX_API void xmlXPathBooleanFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 1, 1)) return;
    xmlXPathObjectPtr obj = valuePop(ctxt);
    if (obj->type == XML_XPATH_TYPE_BOOLEAN) {
        valuePush(ctxt, obj);
        return;
    }
    bool b = xmlXPathCastToBoolean(obj) != 0;
    releaseObject(ctxt->context, obj);
    pushBoolean(ctxt, b);
}

ORVEX_API void xmlXPathNotFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 1, 1) || !topAs(ctxt, XML_XPATH_TYPE_BOOLEAN)) return;
    // Flips the value in place, so the argument object becomes the result and nothing is popped or
    // pushed. floor, ceiling and round do the same with their number.
    ctxt->value->boolValue = !ctxt->value->boolValue;
}

ORVEX_API void xmlXPathTrueFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 0, 0)) return;
    pushBoolean(ctxt, true);
}

ORVEX_API void xmlXPathFalseFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 0, 0)) return;
    pushBoolean(ctxt, false);
}

ORVEX_API void xmlXPathNumberFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 0, 1)) return;
    if (nargs == 0) {
        xmlNodePtr n = contextNode(ctxt->context);
        pushNumber(ctxt, n != nullptr ? xmlXPathCastNodeToNumber(n) : 0.0);
        return;
    }
    xmlXPathObjectPtr obj = valuePop(ctxt);
    if (obj->type == XML_XPATH_TYPE_NUMBER) {
        valuePush(ctxt, obj);
        return;
    }
    double v = xmlXPathCastToNumber(obj);
    releaseObject(ctxt->context, obj);
    pushNumber(ctxt, v);
}

ORVEX_API void xmlXPathSumFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 1, 1) || !topIsNodeSet(ctxt)) return;
    xmlXPathObjectPtr obj = valuePop(ctxt);
    double sum = 0;
    // An empty or missing set gives 0. A node whose text is not a number contributes NaN, which
    // then makes the whole sum NaN.
    if (obj->nodeSet != nullptr)
        for (int i = 0; i < obj->nodeSet->nodeCount; i++)
            sum += xmlXPathCastNodeToNumber(obj->nodeSet->nodeArray[i]);
    releaseObject(ctxt->context, obj);
    pushNumber(ctxt, sum);
}

ORVEX_API void xmlXPathFloorFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 1, 1) || !topAs(ctxt, XML_XPATH_TYPE_NUMBER)) return;
    ctxt->value->numberValue = std::floor(ctxt->value->numberValue);
}

ORVEX_API void xmlXPathCeilingFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 1, 1) || !topAs(ctxt, XML_XPATH_TYPE_NUMBER)) return;
    ctxt->value->numberValue = std::ceil(ctxt->value->numberValue);
}

ORVEX_API void xmlXPathRoundFunction(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!arity(ctxt, nargs, 1, 1) || !topAs(ctxt, XML_XPATH_TYPE_NUMBER)) return;
    double x = ctxt->value->numberValue;
    // NaN, the infinities and both zeros are their own rounded values; leaving early also keeps
    // the sign of a negative zero.
    if (std::isnan(x) || std::isinf(x) || x == 0) return;
    double t = std::trunc(x);
    double r;
    if (x < 0) {
        // Halves go up, towards positive infinity: -2.5 has t = -2 and is not below -2.5, so it
        // gives -2, while -2.6 gives -3.
        r = x < t - 0.5 ? t - 1 : t;
        // Values from -0.5 up to zero round to negative zero, which XPath tells apart from zero in
        // a division.
        if (r == 0) r = -0.0;
    } else {
        // 2.5 is not below 2.5 and gives 3, while 2.4 gives 2. An integer equals t and is returned
        // unchanged.
        r = x < t + 0.5 ? t : t + 1;
    }
    ctxt->value->numberValue = r;
}

}  // extern "C"

namespace orvex::xpath {

namespace {

struct CoreEntry {
    const char *name;
    xmlXPathFunction f;
    FunctionKind kind;
};

constexpr FunctionKind kNumber = FunctionKind::Number;
constexpr FunctionKind kOther = FunctionKind::Other;
constexpr FunctionKind kContext = FunctionKind::ContextDependent;

// Every function marked kNumber pushes a number. last and position do so too, but they are marked
// kContext because their result comes from the context size and position. This table drives both
// registration and coreFunctionKind, so a new entry serves both.
const CoreEntry kCore[] = {
    {"boolean", xmlXPathBooleanFunction, kOther},
    {"ceiling", xmlXPathCeilingFunction, kNumber},
    {"count", xmlXPathCountFunction, kNumber},
    {"concat", xmlXPathConcatFunction, kOther},
    {"contains", xmlXPathContainsFunction, kOther},
    {"id", xmlXPathIdFunction, kOther},
    {"false", xmlXPathFalseFunction, kOther},
    {"floor", xmlXPathFloorFunction, kNumber},
    {"last", xmlXPathLastFunction, kContext},
    {"lang", xmlXPathLangFunction, kOther},
    {"local-name", xmlXPathLocalNameFunction, kOther},
    {"not", xmlXPathNotFunction, kOther},
    {"name", nameFunction, kOther},
    {"namespace-uri", xmlXPathNamespaceURIFunction, kOther},
    {"normalize-space", xmlXPathNormalizeFunction, kOther},
    {"number", xmlXPathNumberFunction, kNumber},
    {"position", xmlXPathPositionFunction, kContext},
    {"round", xmlXPathRoundFunction, kNumber},
    {"string", xmlXPathStringFunction, kOther},
    {"string-length", xmlXPathStringLengthFunction, kNumber},
    {"starts-with", xmlXPathStartsWithFunction, kOther},
    {"substring", xmlXPathSubstringFunction, kOther},
    {"substring-before", xmlXPathSubstringBeforeFunction, kOther},
    {"substring-after", xmlXPathSubstringAfterFunction, kOther},
    {"sum", xmlXPathSumFunction, kNumber},
    {"true", xmlXPathTrueFunction, kOther},
    {"translate", xmlXPathTranslateFunction, kOther},
};

}  // namespace

// Finds the kind by comparing function pointers, not names. escape-uri is tested separately
// because it is registered under a namespace and has no table entry. A function not known here
// gets ContextDependent, the same kind as last and position.
FunctionKind coreFunctionKind(xmlXPathFunction f) {
    for (const CoreEntry &e : kCore)
        if (e.f == f) return e.kind;
    if (f == escapeUriFunction) return kOther;
    return kContext;
}

bool registerCoreFunctions(xmlXPathContextPtr ctxt) {
    bool ok = true;
    // The registration call stands before "&& ok", so a failure does not keep the remaining
    // functions from being registered; the result is true only when all of them succeeded.
    for (const CoreEntry &e : kCore)
        ok = xmlXPathRegisterFunc(ctxt, BAD_CAST e.name, e.f) == 0 && ok;
    ok = xmlXPathRegisterFuncNS(ctxt, BAD_CAST "escape-uri",
                                BAD_CAST "http://www.w3.org/2002/08/xquery-functions",
                                escapeUriFunction) == 0 &&
         ok;
    return ok;
}

}  // namespace orvex::xpath

extern "C" {

// Returns nothing, so a caller that must know whether every registration succeeded uses
// registerCoreFunctions directly.
ORVEX_API void xmlXPathRegisterAllFunctions(xmlXPathContextPtr ctxt) {
    registerCoreFunctions(ctxt);
}

}  // extern "C"
