// Start tags with their attributes and namespace declarations, attribute
// values, and end tags.

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include <orvex/dict.h>
#include <orvex/entities.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/uri.h>
#include <orvex/xmlmemory.h>
#include <orvex/xmlstring.h>

#include "containers/dict_intern.h"
#include "parser/parser_dtd.h"
#include "parser/parser_errors.h"
#include "parser/parser_internal.h"
#include "parser/sax2_internal.h"
#include "parser/parser_tags.h"

namespace orvex::parser {
namespace {

const xmlChar *u(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

constexpr const char kXmlnsNamespace[] = "http://www.w3.org/2000/xmlns/";

bool isXmlChar(int c) {
    return c >= 0x80 ? isCharValue(c) : (c >= 0x20 || c == 0x9 || c == 0xA || c == 0xD);
}

// A qualified name: the local part, with the prefix in *prefix. Malformed
// forms are namespace errors and give the best name that can be read.
const xmlChar *parseQName(xmlParserCtxtPtr ctxt, const xmlChar **prefix) {
    *prefix = nullptr;
    const xmlChar *l = scanNCName(ctxt);
    if (l == nullptr) {
        if (lookahead(ctxt, 1) && *ctxt->input->cur == ':') {
            l = scanName(ctxt);
            if (l != nullptr)
                nsError(ctxt, 202, "Failed to parse QName '%s'\n", l, nullptr, nullptr);
        }
        return l;
    }
    if (!lookahead(ctxt, 1) || *ctxt->input->cur != ':') return l;
    skipAsciiRun(ctxt, 1);
    const xmlChar *p = l;
    l = scanNCName(ctxt);
    if (l == nullptr) {
        if (ctxt->state == XML_PARSER_EOF) return nullptr;
        nsError(ctxt, 202, "Failed to parse QName '%s:'\n", p, nullptr, nullptr);
        const xmlChar *tok = scanNmtoken(ctxt);
        const xmlChar *ret = xmlDictQLookup(ctxt->dict, p, tok != nullptr ? tok : u(""));
        if (ret == nullptr) errMemory(ctxt, nullptr);
        return ret;
    }
    if (lookahead(ctxt, 1) && *ctxt->input->cur == ':') {
        nsError(ctxt, 202, "Failed to parse QName '%s:%s:'\n", p, l, nullptr);
        skipAsciiRun(ctxt, 1);
        const xmlChar *tail = scanName(ctxt);
        const xmlChar *ret = xmlDictQLookup(ctxt->dict, l, tail != nullptr ? tail : u(""));
        if (ret == nullptr) errMemory(ctxt, nullptr);
        *prefix = p;
        return ret;
    }
    *prefix = p;
    return l;
}

// The URI bound to prefix (NULL: the default namespace), or NULL.
const xmlChar *nsLookup(xmlParserCtxtPtr ctxt, const xmlChar *prefix) {
    if (prefix != nullptr && prefix == ctxt->dictXml) return ctxt->dictXmlNamespace;
    for (int i = ctxt->nsCount - 2; i >= 0; i -= 2) {
        if (ctxt->nsStack[i] == prefix) {
            const xmlChar *uri = ctxt->nsStack[i + 1];
            if (prefix == nullptr && uri != nullptr && uri[0] == 0) return nullptr;
            return uri;
        }
    }
    return nullptr;
}

bool nsPush(xmlParserCtxtPtr ctxt, const xmlChar *prefix, const xmlChar *uri, int *pushed) {
    if (ctxt->options & XML_PARSE_NSCLEAN) {
        for (int i = ctxt->nsCount - 2; i >= 0; i -= 2) {
            if (ctxt->nsStack[i] == prefix) {
                if (ctxt->nsStack[i + 1] == uri) return true;
                break;
            }
        }
    }
    if (!bindingPush(ctxt, prefix, uri)) return false;
    (*pushed)++;
    return true;
}

// Room for one more attribute (five entries) in the attribute array.
bool reserveAttr(xmlParserCtxtPtr ctxt, int nbatts) {
    if (ctxt->attrArray != nullptr && nbatts + 5 <= ctxt->attrArrayCapacity) return true;
    long long need = static_cast<long long>(nbatts) + 5;
    long long cap = ctxt->attrArray == nullptr && need <= 55 ? 55 : need * 2 + 10;
    if (cap > INT_MAX / 2) {
        errMemory(ctxt, nullptr);
        return false;
    }
    void *a = xmlRealloc(ctxt->attrArray, static_cast<size_t>(cap) * sizeof(xmlChar *));
    if (a == nullptr) {
        errMemory(ctxt, nullptr);
        return false;
    }
    ctxt->attrArray = static_cast<const xmlChar **>(a);
    void *f = xmlRealloc(ctxt->attrAllocFlags, static_cast<size_t>(cap / 5) * sizeof(int));
    if (f == nullptr) {
        errMemory(ctxt, nullptr);
        return false;
    }
    ctxt->attrAllocFlags = static_cast<int *>(f);
    ctxt->attrArrayCapacity = static_cast<int>(cap);
    return true;
}

// Finds earlier attributes with the same (a, b) pair among the first n
// attributes of the array: a hash of slots for large tags, a scan for
// small ones.
struct PairIndex {
    int *slots = nullptr;
    size_t mask = 0;
    bool ok = true;

    static size_t hash(const void *a, const void *b) {
        auto x = reinterpret_cast<uintptr_t>(a) * 0x9E3779B97F4A7C15ull;
        auto y = reinterpret_cast<uintptr_t>(b) * 0xC2B2AE3D27D4EB4Full;
        return static_cast<size_t>((x ^ (y >> 7) ^ (x >> 29)));
    }
    bool init(int count) {
        size_t size = 16;
        while (size < static_cast<size_t>(count) * 2) size *= 2;
        slots = static_cast<int *>(xmlMalloc(size * sizeof(int)));
        if (slots == nullptr) return ok = false;
        for (size_t i = 0; i < size; i++) slots[i] = -1;
        mask = size - 1;
        return true;
    }
    // Returns the index of an earlier attribute with the pair, or inserts
    // index i and returns -1.
    int findOrAdd(const xmlChar **atts, int keyA, int keyB, int i) {
        const xmlChar *a = atts[i * 5 + keyA];
        const xmlChar *b = atts[i * 5 + keyB];
        size_t h = hash(a, b) & mask;
        while (slots[h] >= 0) {
            int j = slots[h];
            if (atts[j * 5 + keyA] == a && atts[j * 5 + keyB] == b) return j;
            h = (h + 1) & mask;
        }
        slots[h] = i;
        return -1;
    }
    ~PairIndex() { xmlFree(slots); }
};

void checkNsValue(xmlParserCtxtPtr ctxt, const xmlChar *prefix, const xmlChar *value) {
    xmlURIPtr uri = xmlParseURI(reinterpret_cast<const char *>(value));
    if (uri == nullptr) {
        if (prefix == nullptr)
            nsError(ctxt, 99, "xmlns: '%s' is not a valid URI\n", value, nullptr, nullptr);
        else
            nsError(ctxt, 99, "xmlns:%s: '%s' is not a valid URI\n", prefix, value, nullptr);
        return;
    }
    if (uri->scheme == nullptr) {
        if (prefix == nullptr)
            nsWarning(ctxt, 100, "xmlns: URI %s is not absolute\n", value, nullptr);
        else if (ctxt->pedantic)
            nsWarning(ctxt, 100, "xmlns:%s: URI %s is not absolute\n", prefix, value);
    }
    xmlFreeURI(uri);
}

// Collapses spaces of a non-CDATA value in place (leading and trailing
// ones dropped, runs reduced to one); returns the new length.
int collapseValueSpaces(xmlChar *s) {
    xmlChar *src = s;
    xmlChar *dst = s;
    while (*src == 0x20) src++;
    while (*src != 0) {
        if (*src == 0x20) {
            while (*src == 0x20) src++;
            if (*src != 0) *dst++ = 0x20;
        } else {
            *dst++ = *src++;
        }
    }
    *dst = 0;
    return static_cast<int>(dst - s);
}

// The interned namespace name of a namespace declaration's value. Without
// entity substitution a copied value keeps general entity references as
// written and each '&' character as "&#38;" (for the tree builder, which
// turns them into nodes); a namespace name is the value with all of them
// replaced. nullptr on memory failure.
const xmlChar *namespaceName(xmlParserCtxtPtr ctxt, const xmlChar *value, int vlen) {
    if (ctxt->substituteEntities || vlen <= 0 ||
        std::memchr(value, '&', static_cast<size_t>(vlen)) == nullptr)
        return xmlDictLookup(ctxt->dict, value, vlen);
    ctxt->entityDepth++;
    xmlChar *decoded = xmlStringLenDecodeEntities(ctxt, value, vlen, XML_SUBSTITUTE_REF, 0, 0, 0);
    ctxt->entityDepth--;
    if (decoded == nullptr) return nullptr;
    const xmlChar *uri = xmlDictLookup(ctxt->dict, decoded, -1);
    xmlFree(decoded);
    return uri;
}

// Appends the attributes the DTD defaults for the element and that the
// tag did not give, and pushes defaulted namespace declarations. Returns
// the new number of entries in the attribute array.
int addDefaults(xmlParserCtxtPtr ctxt, const xmlChar *localname, const xmlChar *prefix,
                int nbatts, int tagNsStart, bool declaredDefault, int *nsPushed, int *nbdef) {
    auto *defs = static_cast<const DefaultAttrs *>(
        xmlHashLookup2(ctxt->defaultAttrs, localname, prefix));
    if (defs == nullptr) return nbatts;
    for (int i = 0; i < defs->count && ctxt->state != XML_PARSER_EOF; i++) {
        const xmlChar *const *d = defs->values() + 5 * i;
        const xmlChar *aname = d[0];
        const xmlChar *aprefix = d[1];
        if (aprefix == nullptr && aname == ctxt->dictXmlns) {
            if (declaredDefault) continue;
            const xmlChar *cur = nsLookup(ctxt, nullptr);
            if (xmlStrEqual(cur != nullptr ? cur : u(""), d[2])) continue;
            nsPush(ctxt, nullptr, d[2], nsPushed);
            continue;
        }
        if (aprefix == ctxt->dictXmlns) {
            bool declared = false;
            for (int j = tagNsStart; j < ctxt->nsCount; j += 2)
                if (ctxt->nsStack[j] == aname) declared = true;
            if (declared || xmlStrEqual(nsLookup(ctxt, aname), d[2])) continue;
            nsPush(ctxt, aname, d[2], nsPushed);
            continue;
        }
        bool given = false;
        for (int j = 0; j < nbatts; j += 5)
            if (ctxt->attrArray[j] == aname && ctxt->attrArray[j + 1] == aprefix) {
                given = true;
                break;
            }
        if (given) continue;
        if (!reserveAttr(ctxt, nbatts)) break;
        const xmlChar **atts = ctxt->attrArray;
        atts[nbatts] = aname;
        atts[nbatts + 1] = aprefix;
        atts[nbatts + 2] = nullptr;
        atts[nbatts + 3] = d[2];
        atts[nbatts + 4] = d[3];
        ctxt->attrAllocFlags[nbatts / 5] = 0;
        nbatts += 5;
        (*nbdef)++;
        if (ctxt->standalone == 1 && d[4] != nullptr)
            validityError(ctxt, 538,
                          "standalone: attribute %s on %s defaulted from external subset\n", aname,
                          localname);
    }
    return nbatts;
}

// A declared entity referenced in an attribute value: with substitution
// its decoded text (blanks as spaces), otherwise the reference as written,
// the text being decoded (and dropped) to find its errors.
bool appendDeclaredEntity(xmlParserCtxtPtr ctxt, xmlEntityPtr ent, xmlChar **buf, int *len,
                          int *cap) {
    ctxt->entityCount += static_cast<unsigned long>(ent->checkCount);
    if (referenceCountTrips(ctxt) || expansionGuardTrips(ctxt, 0, ent)) {
        xmlFree(*buf);
        *buf = nullptr;
        return false;
    }
    bool substitute = ctxt->substituteEntities != 0;
    xmlChar *rep = nullptr;
    if (ent->content != nullptr) {
        ctxt->entityDepth++;
        rep = xmlStringDecodeEntities(ctxt, ent->content, XML_SUBSTITUTE_REF, 0, 0, 0);
        ctxt->entityDepth--;
        if (rep == nullptr && (ctxt->lastErrorCode == 89 || ctxt->state == XML_PARSER_EOF)) {
            xmlFree(*buf);
            *buf = nullptr;
            return false;
        }
    }
    bool ok = true;
    if (substitute && ent->content != nullptr) {
        if (rep != nullptr) {
            for (xmlChar *p = rep; *p != 0; p++)
                if (*p == 0x9 || *p == 0xA || *p == 0xD) *p = 0x20;
            ok = appendBytes(ctxt, buf, len, cap, rep, xmlStrlen(rep));
        }
    } else {
        ok = appendBytes(ctxt, buf, len, cap, u("&"), 1) &&
             appendBytes(ctxt, buf, len, cap, ent->name, xmlStrlen(ent->name)) &&
             appendBytes(ctxt, buf, len, cap, u(";"), 1);
    }
    xmlFree(rep);
    return ok;
}

// Copies the run of value bytes at the current position that are kept as
// they are: printable ASCII other than the quote, '&' and '<', and for
// UTF-8 input complete sequences of allowed characters. The run stops
// short of the window's last byte, so the reader still takes that one and
// does its end-of-window work. False after a memory error.
bool copyPlainRun(xmlParserCtxtPtr ctxt, unsigned char quote, xmlChar **buf, int *len,
                  int *cap) {
    xmlParserInput *in = ctxt->input;
    bool utf8 = ctxt->charset == XML_CHAR_ENCODING_UTF8;
    const xmlChar *start = in->cur;
    if (in->end - start < 2) return true;
    const xmlChar *last = in->end - 1;
    if (last - start > INT_MAX / 2) last = start + INT_MAX / 2;
    const xmlChar *p = start;
    long chars = 0;
    while (p < last) {
        unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 || c == quote || c == '&' || c == '<') break;
            p++;
        } else {
            int n = utf8 ? plainUtf8Length(p, last) : 0;
            if (n == 0) break;
            p += n;
        }
        chars++;
    }
    if (p == start) return true;
    if (!appendBytes(ctxt, buf, len, cap, start, static_cast<int>(p - start))) return false;
    in->cur = p;
    in->column = saturatedAdd(in->column, chars);
    ctxt->charCount += chars;
    growIfNeeded(ctxt);
    return true;
}

// Storage for the values of one start tag, so that plain values cost no
// allocation: a block on the stack, filled front to back and never moved.
// A value that does not fit gets an allocation of its own.
class TagValues {
public:
    // Room for n bytes, or NULL when the block is full.
    xmlChar *reserve(size_t n) {
        if (n > sizeof(block_) - used_) return nullptr;
        xmlChar *out = block_ + used_;
        used_ += n;
        return out;
    }

private:
    xmlChar block_[2048];
    size_t used_ = 0;
};

// The quick case of an attribute value: one that parseAttValueInternal
// would copy as it stands (no reference, no blank to normalise, nothing
// malformed) and whose closing quote is in the window. It is copied
// zero-terminated into store, or allocated when store is full (*owned
// set). Returns false, having read nothing, when the general parse is
// needed. The window must not be about to grow, so that this routine and
// the general one see the same window.
bool quickAttValue(xmlParserCtxtPtr ctxt, TagValues *store, xmlChar **value, int *len,
                   bool *owned) {
    growIfNeeded(ctxt);
    xmlParserInput *in = ctxt->input;
    const xmlChar *open = in->cur;
    if (in->end - open < 2 || (*open != '"' && *open != '\'')) return false;
    unsigned char quote = *open;
    const xmlChar *start = open + 1;
    // The general parse stops short of the window's last byte and reads
    // that one through the reader: only the closing quote may be there.
    const xmlChar *last = in->end - 1;
    const xmlChar *p = start;
    long continuation = 0;
    for (;;) {
        p = scanValueRun(p, last, quote);
        if (p >= last || *p < 0x80) break;
        int n = ctxt->charset == XML_CHAR_ENCODING_UTF8 ? plainUtf8Length(p, last) : 0;
        if (n == 0) return false;
        p += n;
        continuation += n - 1;
    }
    if (*p != quote || p - start > INT_MAX / 2) return false;
    if (in->end - (p + 1) < kInputChunk && inputCanGrow(in)) return false;
    size_t n = static_cast<size_t>(p - start);
    xmlChar *copy = store->reserve(n + 1);
    *owned = copy == nullptr;
    if (copy == nullptr) copy = static_cast<xmlChar *>(xmlMallocAtomic(n + 1));
    if (copy == nullptr) {
        errMemory(ctxt, nullptr);
        *value = nullptr;
        *len = 0;
        return true;
    }
    std::memcpy(copy, start, n);
    copy[n] = 0;
    // Quotes and characters each count a column.
    std::ptrdiff_t chars = (p + 1 - open) - continuation;
    in->cur = p + 1;
    in->column = saturatedAdd(in->column, chars);
    ctxt->charCount += static_cast<long>(chars);
    *value = copy;
    *len = static_cast<int>(n);
    return true;
}

}  // namespace

xmlChar *parseAttValueInternal(xmlParserCtxtPtr ctxt, int *outLen) {
    *outLen = 0;
    growIfNeeded(ctxt);
    if (!lookahead(ctxt, 1)) {
        fatalErrTable(ctxt, 39, nullptr);
        return nullptr;
    }
    unsigned char quote = *ctxt->input->cur;
    if (quote != '"' && quote != '\'') {
        fatalErrTable(ctxt, 39, nullptr);
        return nullptr;
    }
    ctxt->state = XML_PARSER_ATTRIBUTE_VALUE;
    skipAsciiRun(ctxt, 1);
    xmlChar *buf = nullptr;
    int len = 0;
    int cap = 0;
    if (!appendBytes(ctxt, &buf, &len, &cap, u(""), 0)) return nullptr;
    int c = 0;
    int l = 0;
    for (;;) {
        if (ctxt->state == XML_PARSER_EOF) {
            xmlFree(buf);
            return nullptr;
        }
        if (!copyPlainRun(ctxt, quote, &buf, &len, &cap)) {
            xmlFree(buf);
            return nullptr;
        }
        c = currentChar(ctxt, &l);
        if (l == 0 || c == quote || c == '<' || c == 0 || !isXmlChar(c)) break;
        if (c == '&') {
            bool ok = true;
            lookahead(ctxt, 2);
            if (peekByte(ctxt->input, 1) == '#') {
                int v = xmlParseCharRef(ctxt);
                if (v == '&' && !ctxt->substituteEntities)
                    ok = appendBytes(ctxt, &buf, &len, &cap, u("&#38;"), 5);
                else if (v != 0)
                    ok = appendChar(ctxt, &buf, &len, &cap, v);
            } else {
                xmlEntityPtr ent = xmlParseEntityRef(ctxt);
                ctxt->entityCount++;
                if (ent != nullptr && ent->entityType == XML_INTERNAL_PREDEFINED_ENTITY) {
                    if (ent->content != nullptr && ent->content[0] == '&' &&
                        !ctxt->substituteEntities)
                        ok = appendBytes(ctxt, &buf, &len, &cap, u("&#38;"), 5);
                    else if (ent->content != nullptr)
                        ok = appendBytes(ctxt, &buf, &len, &cap, ent->content,
                                         xmlStrlen(ent->content));
                } else if (ent != nullptr && ent->name != nullptr) {
                    ok = appendDeclaredEntity(ctxt, ent, &buf, &len, &cap);
                }
            }
            if (!ok) {
                xmlFree(buf);
                return nullptr;
            }
            if (ctxt->state != XML_PARSER_EOF) ctxt->state = XML_PARSER_ATTRIBUTE_VALUE;
            growIfNeeded(ctxt);
            continue;
        }
        bool ok = c == 0x20 || c == 0x9 || c == 0xA || c == 0xD
                      ? appendBytes(ctxt, &buf, &len, &cap, u(" "), 1)
                      : appendChar(ctxt, &buf, &len, &cap, c);
        if (!ok) {
            xmlFree(buf);
            return nullptr;
        }
        nextChar(ctxt);
        growIfNeeded(ctxt);
    }
    if (c == '<' && l != 0) {
        fatalErrTable(ctxt, 38, nullptr);
    } else if (c == quote && l != 0) {
        skipAsciiRun(ctxt, 1);
    } else if (l != 0 && c != 0 && !isXmlChar(c)) {
        fatalErr(ctxt, kErrInvalidChar, "invalid character in attribute value\n");
    } else {
        fatalErr(ctxt, 40, "AttValue: ' expected\n");
    }
    *outLen = len;
    return buf;
}

namespace {

// What a start tag has collected while its attributes are read.
struct StartTag {
    const xmlChar *localname = nullptr;
    const xmlChar *prefix = nullptr;
    int nbatts = 0;  // entries used in ctxt->attrArray, five per attribute
    bool declaredDefault = false;
    int tagNsStart = 0;
    int *nsPushed = nullptr;
    TagValues store;
};

// Appends an attribute to the attribute array; false (value released when
// owned) after a memory error.
[[gnu::always_inline]] inline bool storeAttribute(xmlParserCtxtPtr ctxt, StartTag *tag,
                                                  const xmlChar *attname, const xmlChar *aprefix,
                                                  xmlChar *value, int vlen, bool owned) {
    if ((ctxt->attrArray == nullptr || tag->nbatts + 5 > ctxt->attrArrayCapacity) &&
        !reserveAttr(ctxt, tag->nbatts)) {
        if (owned) xmlFree(value);
        return false;
    }
    const xmlChar **atts = ctxt->attrArray;
    atts[tag->nbatts] = attname;
    atts[tag->nbatts + 1] = aprefix;
    atts[tag->nbatts + 2] = nullptr;
    atts[tag->nbatts + 3] = value;
    atts[tag->nbatts + 4] = value + vlen;
    ctxt->attrAllocFlags[tag->nbatts / 5] = owned ? 1 : 0;
    tag->nbatts += 5;
    return true;
}

bool acceptSpecialAttribute(xmlParserCtxtPtr ctxt, StartTag *tag, bool nsMode,
                            const xmlChar *attname, const xmlChar *aprefix, xmlChar *value,
                            int vlen, bool owned);

// Takes one attribute as read (value NULL after an error): the xml:lang
// and xml:space checks, namespace declarations, or an entry in the
// attribute array. value is released unless it is kept or lies in the
// tag's store (owned false). False when reading must stop (memory).
[[gnu::always_inline]] inline bool acceptAttribute(xmlParserCtxtPtr ctxt, StartTag *tag,
                                                   bool nsMode, const xmlChar *attname,
                                                   const xmlChar *aprefix, xmlChar *value,
                                                   int vlen, bool owned) {
    // Most attributes are none of the kinds that need a look: straight into
    // the array.
    bool plain = value != nullptr && (!nsMode || ctxt->specialAttrs == nullptr) &&
                 (aprefix == nullptr
                      ? !(nsMode && attname == ctxt->dictXmlns)
                      : aprefix != ctxt->dictXml && !(nsMode && aprefix == ctxt->dictXmlns));
    if (plain) return storeAttribute(ctxt, tag, attname, aprefix, value, vlen, owned);
    return acceptSpecialAttribute(ctxt, tag, nsMode, attname, aprefix, value, vlen, owned);
}

bool acceptSpecialAttribute(xmlParserCtxtPtr ctxt, StartTag *tag, bool nsMode, const xmlChar *attname,
                     const xmlChar *aprefix, xmlChar *value, int vlen, bool owned) {
    if (value != nullptr && nsMode && ctxt->specialAttrs != nullptr &&
        xmlHashQLookup2(ctxt->specialAttrs, tag->prefix, tag->localname, aprefix, attname) !=
            nullptr) {
        orvex::sax2::checkStandaloneCollapse(ctxt, tag->prefix, tag->localname, aprefix, attname,
                                             value, vlen);
        vlen = collapseValueSpaces(value);
    }
    if (value != nullptr) {
        bool keep = true;
        if (aprefix == ctxt->dictXml && aprefix != nullptr) {
            if (ctxt->pedantic && xmlStrEqual(attname, u("lang")) &&
                !xmlCheckLanguageID(value))
                warningStr(ctxt, 98, "Malformed value for xml:lang : %s\n", value, nullptr);
            if (xmlStrEqual(attname, u("space"))) {
                if (xmlStrEqual(value, u("default")))
                    *ctxt->currentSpace = 0;
                else if (xmlStrEqual(value, u("preserve")))
                    *ctxt->currentSpace = 1;
                else
                    warningStr(ctxt, 102,
                               "Invalid value \"%s\" for xml:space : \"default\" or "
                               "\"preserve\" expected\n",
                               value, nullptr);
            }
        }
        if (nsMode && aprefix == nullptr && attname == ctxt->dictXmlns) {
            keep = false;
            const xmlChar *uri = namespaceName(ctxt, value, vlen);
            if (uri == nullptr) {
                errMemory(ctxt, nullptr);
            } else {
                bool push = true;
                if (uri[0] != 0) {
                    checkNsValue(ctxt, nullptr, uri);
                    if (uri == ctxt->dictXmlNamespace) {
                        nsError(ctxt, 200,
                                "xml namespace URI cannot be the default namespace\n",
                                nullptr, nullptr, nullptr);
                        push = false;
                    } else if (xmlStrEqual(uri, u(kXmlnsNamespace))) {
                        nsError(ctxt, 200, "reuse of the xmlns namespace name is forbidden\n",
                                nullptr, nullptr, nullptr);
                        push = false;
                    }
                }
                if (push) {
                    if (tag->declaredDefault) {
                        fatalErrStr(ctxt, 42, "Attribute %s redefined\n", attname);
                    } else {
                        tag->declaredDefault = true;
                        nsPush(ctxt, nullptr, uri, tag->nsPushed);
                    }
                }
            }
        } else if (nsMode && aprefix == ctxt->dictXmlns) {
            keep = false;
            const xmlChar *uri = namespaceName(ctxt, value, vlen);
            if (uri == nullptr) {
                errMemory(ctxt, nullptr);
            } else if (attname == ctxt->dictXml) {
                if (uri != ctxt->dictXmlNamespace)
                    nsError(ctxt, 200, "xml namespace prefix mapped to wrong URI\n", nullptr,
                            nullptr, nullptr);
            } else if (uri == ctxt->dictXmlNamespace) {
                nsError(ctxt, 200, "xml namespace URI mapped to wrong prefix\n", nullptr,
                        nullptr, nullptr);
            } else if (attname == ctxt->dictXmlns) {
                nsError(ctxt, 200, "redefinition of the xmlns prefix is forbidden\n", nullptr,
                        nullptr, nullptr);
            } else if (xmlStrEqual(uri, u(kXmlnsNamespace))) {
                nsError(ctxt, 200, "reuse of the xmlns namespace name is forbidden\n",
                        nullptr, nullptr, nullptr);
            } else if (uri[0] == 0) {
                nsError(ctxt, 200, "xmlns:%s: Empty XML namespace is not allowed\n", attname,
                        nullptr, nullptr);
            } else {
                checkNsValue(ctxt, attname, uri);
                bool dup = false;
                for (int i = tag->tagNsStart; i < ctxt->nsCount; i += 2)
                    if (ctxt->nsStack[i] == attname) dup = true;
                if (dup)
                    fatalErrStr2(ctxt, 42, "Attribute %s:%s redefined\n", aprefix, attname);
                else
                    nsPush(ctxt, attname, uri, tag->nsPushed);
            }
        }
        if (keep) {
            if (!storeAttribute(ctxt, tag, attname, aprefix, value, vlen, owned)) return false;
        } else if (owned) {
            xmlFree(value);
        }
    }
    return true;
}

// The common start tag, read in one pass over the window: ASCII names,
// values that need no normalisation, blanks between them, and the end of
// the tag in the window. The scan only looks; nothing is read unless the
// whole tag qualifies, and then the reader moves over it in the steps the
// general parse takes, so that every message has the same position.
struct QuickAttr {
    const xmlChar *prefix;  // NULL: none
    int prefixLen;
    const xmlChar *name;
    int nameLen;
    const xmlChar *value;
    int valueLen;
    const xmlChar *after;  // just after the closing quote
    int line;              // the reader's line, column and count there
    int column;
    long chars;
};

struct QuickTag {
    static constexpr int kMaxAttrs = 24;
    const xmlChar *prefix;
    int prefixLen;
    const xmlChar *name;
    int nameLen;
    int count;
    QuickAttr attrs[kMaxAttrs];
    const xmlChar *end;  // the '>' or '/' that ends the tag
    int line;
    int column;
    long chars;
};

// A qualified name at q (a Name when nsMode is false) of ASCII bytes,
// followed in the window by an ASCII byte other than ':'. Moves q past it.
[[gnu::always_inline]] inline bool quickName(const xmlChar *&q, const xmlChar *e, bool nsMode, const xmlChar **prefix,
               int *prefixLen, const xmlChar **name, int *nameLen) {
    unsigned char start = nsMode ? kStartNoColon : kStartColon;
    if (q >= e || !(kAsciiName.bits[*q] & start)) return false;
    const xmlChar *s = q++;
    q = scanNameRun(q, e, !nsMode);
    *prefix = nullptr;
    *prefixLen = 0;
    if (nsMode && q < e && *q == ':') {
        *prefix = s;
        *prefixLen = static_cast<int>(q - s);
        q++;
        if (q >= e || !(kAsciiName.bits[*q] & start)) return false;
        s = q++;
        q = scanNameRun(q, e, false);
    }
    if (q >= e || *q >= 0x80 || (nsMode && *q == ':')) return false;
    *name = s;
    *nameLen = static_cast<int>(q - s);
    return true;
}

bool scanQuickTag(xmlParserCtxtPtr ctxt, bool nsMode, QuickTag *t) {
    const xmlParserInput *in = ctxt->input;
    const xmlChar *q = in->cur;
    // Lengths stay far below INT_MAX.
    const xmlChar *e = in->end - q > (1 << 24) ? q + (1 << 24) : in->end;
    bool utf8 = ctxt->charset == XML_CHAR_ENCODING_UTF8;
    int line = in->line;
    const xmlChar *lineStart = nullptr;  // after the last line feed, if any
    long continuation = 0;               // continuation bytes since then
    long allContinuation = 0;
    // The reader's column at x (a column per character).
    auto columnAt = [&](const xmlChar *x) {
        return lineStart != nullptr ? saturatedAdd(1, x - lineStart - continuation)
                                    : saturatedAdd(in->column, x - in->cur - continuation);
    };
    auto blanks = [&](const xmlChar *&x) {
        for (; x < e && isBlankByte(*x); x++)
            if (*x == 0xA) {
                line = saturatedIncrement(line);
                lineStart = x + 1;
                continuation = 0;
            }
    };
    if (!quickName(q, e, nsMode, &t->prefix, &t->prefixLen, &t->name, &t->nameLen)) return false;
    t->count = 0;
    for (;;) {
        const xmlChar *gap = q;
        blanks(q);
        if (q >= e) return false;
        if (*q == '>') break;
        if (*q == '/') {
            if (e - q >= 2 && q[1] == '>') break;
            return false;
        }
        if (q == gap || t->count == QuickTag::kMaxAttrs) return false;
        QuickAttr &a = t->attrs[t->count];
        if (!quickName(q, e, nsMode, &a.prefix, &a.prefixLen, &a.name, &a.nameLen)) return false;
        blanks(q);
        if (q >= e || *q != '=') return false;
        q++;
        blanks(q);
        if (q >= e || (*q != '"' && *q != '\'')) return false;
        unsigned char quote = *q++;
        a.value = q;
        for (;;) {
            q = scanValueRun(q, e, quote);
            if (q >= e) return false;
            if (*q < 0x80) break;
            int n = utf8 ? plainUtf8Length(q, e) : 0;
            if (n == 0) return false;
            q += n;
            continuation += n - 1;
            allContinuation += n - 1;
        }
        if (*q != quote) return false;
        a.valueLen = static_cast<int>(q - a.value);
        a.after = ++q;
        a.line = line;
        a.column = columnAt(q);
        a.chars = static_cast<long>(q - in->cur) - allContinuation;
        t->count++;
    }
    // Every read-ahead of the general parse within the tag must be one
    // that finds its bytes there already, or one with nothing to read.
    if (in->end - q < kInputChunk + 2 && inputCanGrow(in)) return false;
    t->end = q;
    t->line = line;
    t->column = columnAt(q);
    t->chars = static_cast<long>(q - in->cur) - allContinuation;
    return true;
}

// Moves the reader to a position the quick scan recorded, chars
// characters after the start of the scan.
void moveTo(xmlParserCtxtPtr ctxt, const xmlChar *cur, int line, int column, long chars,
            long charsAtStart) {
    xmlParserInput *in = ctxt->input;
    in->cur = cur;
    in->line = line;
    in->column = column;
    ctxt->charCount = charsAtStart + chars;
}

// A name of the window, interned.
[[gnu::always_inline]] inline const xmlChar *internSpan(xmlParserCtxtPtr ctxt, const xmlChar *p, int len) {
    size_t avail = static_cast<size_t>(ctxt->input->end - p);
    const xmlChar *r = nullptr;
    if (ctxt->dict != nullptr) {
        auto *cache = static_cast<orvex::dict::NameCache *>(ctxt->nameCache);
        if (cache == nullptr) {
            // Without memory for it, names go to the dictionary directly.
            if (void *mem = xmlMalloc(sizeof(orvex::dict::NameCache)))
                ctxt->nameCache = cache = new (mem) orvex::dict::NameCache();
        }
        r = cache != nullptr ? cache->intern(ctxt->dict, p, static_cast<size_t>(len), avail)
                             : orvex::dict::internBytes(ctxt->dict, p, static_cast<size_t>(len),
                                                        avail);
    }
    if (r == nullptr) errMemory(ctxt, nullptr);
    return r;
}

// Reads the tag the quick scan has checked. False after a memory error
// (reported).
[[gnu::always_inline]] inline bool readQuickName(xmlParserCtxtPtr ctxt, const QuickTag &t,
                                                StartTag *tag) {
    const xmlChar *name = internSpan(ctxt, t.name, t.nameLen);
    if (name == nullptr) return false;
    if (t.prefix != nullptr && (tag->prefix = internSpan(ctxt, t.prefix, t.prefixLen)) == nullptr)
        return false;
    tag->localname = name;
    return true;
}

bool readQuickTag(xmlParserCtxtPtr ctxt, bool nsMode, const QuickTag &t, StartTag *tag) {
    long charsAtStart = ctxt->charCount;
    if (!readQuickName(ctxt, t, tag)) return false;
    for (int i = 0; i < t.count; i++) {
        const QuickAttr &a = t.attrs[i];
        const xmlChar *aprefix = nullptr;
        const xmlChar *attname = internSpan(ctxt, a.name, a.nameLen);
        if (attname == nullptr ||
            (a.prefix != nullptr && (aprefix = internSpan(ctxt, a.prefix, a.prefixLen)) == nullptr))
            return false;
        size_t n = static_cast<size_t>(a.valueLen);
        xmlChar *value = tag->store.reserve(n + 1);
        bool owned = value == nullptr;
        if (owned && (value = static_cast<xmlChar *>(xmlMallocAtomic(n + 1))) == nullptr) {
            errMemory(ctxt, nullptr);
            return false;
        }
        copyShort(value, a.value, n);
        value[n] = 0;
        moveTo(ctxt, a.after, a.line, a.column, a.chars, charsAtStart);
        if (ctxt->state != XML_PARSER_EOF) ctxt->state = XML_PARSER_CONTENT;
        if (!acceptAttribute(ctxt, tag, nsMode, attname, aprefix, value, a.valueLen, owned) ||
            ctxt->state == XML_PARSER_EOF)
            return true;
    }
    moveTo(ctxt, t.end, t.line, t.column, t.chars, charsAtStart);
    return true;
}

// Makes the two bytes that can end a tag ("/>") readable when the input
// has them, whatever the reads so far brought; false when not even one
// byte is left.
bool tagEndAhead(xmlParserCtxtPtr ctxt) { return lookahead(ctxt, 2) || lookahead(ctxt, 1); }

// Reads the name and attributes of a start tag (after '<') through the
// general routines. False when no name could be read.
bool readStartTag(xmlParserCtxtPtr ctxt, bool nsMode, StartTag *tag) {
    tag->localname = nsMode ? parseQName(ctxt, &tag->prefix) : scanName(ctxt);
    if (tag->localname == nullptr) {
        fatalErr(ctxt, 68, "StartTag: invalid element name\n");
        return false;
    }
    skipBlanks(ctxt);
    growIfNeeded(ctxt);

    for (;;) {
        if (ctxt->state == XML_PARSER_EOF || !tagEndAhead(ctxt)) break;
        unsigned char b = *ctxt->input->cur;
        if (b == '>' || (b == '/' && peekByte(ctxt->input, 1) == '>')) break;
        if (!(b >= 0x20 || b == 0x9 || b == 0xA || b == 0xD)) break;
        const xmlChar *before = ctxt->input->cur;
        long consumedBefore = ctxt->charCount;
        const xmlChar *aprefix = nullptr;
        const xmlChar *attname = nsMode ? parseQName(ctxt, &aprefix) : scanName(ctxt);
        xmlChar *value = nullptr;
        int vlen = 0;
        bool owned = false;
        if (attname == nullptr) {
            fatalErr(ctxt, 68, "error parsing attribute name\n");
        } else {
            skipBlanks(ctxt);
            if (lookahead(ctxt, 1) && *ctxt->input->cur == '=') {
                skipAsciiRun(ctxt, 1);
                skipBlanks(ctxt);
                if (!quickAttValue(ctxt, &tag->store, &value, &vlen, &owned)) {
                    value = parseAttValueInternal(ctxt, &vlen);
                    owned = true;
                }
                if (ctxt->state != XML_PARSER_EOF) ctxt->state = XML_PARSER_CONTENT;
            } else {
                fatalErrStr(ctxt, 41, "Specification mandate value for attribute %s\n",
                            attname);
            }
        }
        if (!acceptAttribute(ctxt, tag, nsMode, attname, aprefix, value, vlen, owned)) break;
        if (ctxt->state == XML_PARSER_EOF) break;
        growIfNeeded(ctxt);
        if (!tagEndAhead(ctxt)) break;
        b = *ctxt->input->cur;
        if (b == '>' || (b == '/' && peekByte(ctxt->input, 1) == '>')) break;
        if (!isBlankByte(b)) {
            fatalErr(ctxt, 65, "attributes construct error\n");
            break;
        }
        skipBlanks(ctxt);
        if (ctxt->input->cur == before && ctxt->charCount == consumedBefore &&
            attname == nullptr && value == nullptr) {
            fatalErrTable(ctxt, kErrInternal, "xmlParseStartTag: problem parsing attributes\n");
            break;
        }
    }
    return true;
}

}  // namespace

const xmlChar *bareStartTag(xmlParserCtxtPtr ctxt, const xmlChar **prefixOut,
                            const xmlChar **uriOut) {
    if (ctxt->sax2Mode == 0 || ctxt->defaultAttrs != nullptr) return nullptr;
    xmlParserInput *in = ctxt->input;
    const xmlChar *q = in->cur;
    const xmlChar *e = in->end;
    if (e - q < 3 || q[0] != '<') return nullptr;
    q++;
    const xmlChar *prefix, *name;
    int prefixLen, nameLen;
    if (!quickName(q, e, true, &prefix, &prefixLen, &name, &nameLen)) return nullptr;
    if (q >= e || (*q != '>' && (*q != '/' || e - q < 2 || q[1] != '>'))) return nullptr;
    // The general reader would not read ahead here either.
    if (e - q < kInputChunk + 2 && inputCanGrow(in)) return nullptr;
    const xmlChar *localname = internSpan(ctxt, name, nameLen);
    if (localname == nullptr) return nullptr;
    const xmlChar *pfx = nullptr;
    if (prefix != nullptr && (pfx = internSpan(ctxt, prefix, prefixLen)) == nullptr) return nullptr;
    const xmlChar *uri = nsLookup(ctxt, pfx);
    // An unbound prefix is reported by the general reader.
    if (pfx != nullptr && uri == nullptr) return nullptr;
    skipAsciiRun(ctxt, q - in->cur);
    xmlSAXHandler *sax = ctxt->saxHandler;
    if (ctxt->state != XML_PARSER_EOF && sax != nullptr && !ctxt->saxDisabled &&
        sax->startElementNs != nullptr)
        sax->startElementNs(ctxt->callbackData, localname, pfx, uri, 0, nullptr, 0, 0,
                            ctxt->attrArray);
    *prefixOut = pfx;
    *uriOut = uri;
    return localname;
}

const xmlChar *parseStartTag(xmlParserCtxtPtr ctxt, const xmlChar **prefixOut,
                             const xmlChar **uriOut, int *nsPushed) {
    *prefixOut = nullptr;
    *uriOut = nullptr;
    *nsPushed = 0;
    if (!lookahead(ctxt, 1) || *ctxt->input->cur != '<') return nullptr;
    skipAsciiRun(ctxt, 1);
    shrinkIfNeeded(ctxt);
    bool nsMode = ctxt->sax2Mode != 0;
    StartTag tag;
    tag.tagNsStart = ctxt->nsCount;
    tag.nsPushed = nsPushed;
    QuickTag quick;
    bool named;
    if (!scanQuickTag(ctxt, nsMode, &quick)) {
        named = readStartTag(ctxt, nsMode, &tag);
    } else if (quick.count == 0) {
        // No attributes: the name, then past the tag.
        long charsAtStart = ctxt->charCount;
        named = readQuickName(ctxt, quick, &tag);
        if (named) moveTo(ctxt, quick.end, quick.line, quick.column, quick.chars, charsAtStart);
    } else {
        named = readQuickTag(ctxt, nsMode, quick, &tag) || tag.localname != nullptr;
    }
    if (!named) return nullptr;
    const xmlChar *localname = tag.localname;
    const xmlChar *prefix = tag.prefix;
    int nbatts = tag.nbatts;
    bool declaredDefault = tag.declaredDefault;
    int tagNsStart = tag.tagNsStart;
    const xmlChar **atts = nullptr;

    int nbdef = 0;
    if (nsMode && ctxt->defaultAttrs != nullptr && ctxt->state != XML_PARSER_EOF)
        nbatts = addDefaults(ctxt, localname, prefix, nbatts, tagNsStart, declaredDefault,
                             nsPushed, &nbdef);
    atts = ctxt->attrArray;
    int nb = nbatts / 5;

    // Resolve attribute prefixes; an unbound prefix keeps the qualified
    // name as the attribute's name, without a namespace.
    if (nsMode) {
        for (int i = 0; i < nb; i++) {
            const xmlChar *ap = atts[i * 5 + 1];
            if (ap == nullptr) continue;
            const xmlChar *uri = nsLookup(ctxt, ap);
            if (uri == nullptr) {
                nsError(ctxt, 201, "Namespace prefix %s for %s on %s is not defined\n", ap,
                        atts[i * 5], localname);
                const xmlChar *q = xmlDictQLookup(ctxt->dict, ap, atts[i * 5]);
                if (q == nullptr) {
                    errMemory(ctxt, nullptr);
                    break;
                }
                atts[i * 5] = q;
                atts[i * 5 + 1] = nullptr;
            } else {
                atts[i * 5 + 2] = uri;
            }
        }
    }

    // Duplicates: same name and prefix (fatal, the later one is dropped),
    // or same local name and namespace (namespace error).
    if (nb > 1 && ctxt->state != XML_PARSER_EOF) {
        PairIndex byName, byUri;
        bool hashed = nb > 16 && byName.init(nb) && byUri.init(nb);
        if (nb > 16 && !hashed) {
            errMemory(ctxt, nullptr);
        } else {
            int kept = 0;
            for (int i = 0; i < nb; i++) {
                bool dup = false;
                const xmlChar *const *a = atts + i * 5;
                if (hashed) {
                    // Entries are compacted in place, so the tables index
                    // the kept positions.
                    if (kept != i) {
                        for (int k = 0; k < 5; k++) atts[kept * 5 + k] = atts[i * 5 + k];
                        ctxt->attrAllocFlags[kept] = ctxt->attrAllocFlags[i];
                        a = atts + kept * 5;
                    }
                    if (byName.findOrAdd(atts, 0, 1, kept) >= 0) {
                        dup = true;
                    } else if (a[2] != nullptr) {
                        int j = byUri.findOrAdd(atts, 0, 2, kept);
                        if (j >= 0)
                            nsError(ctxt, 203, "Namespaced Attribute %s in '%s' redefined\n", a[0],
                                    a[2], nullptr);
                    }
                } else {
                    for (int j = 0; j < kept; j++) {
                        const xmlChar *const *e = atts + j * 5;
                        if (e[0] == a[0] && e[1] == a[1]) {
                            dup = true;
                            break;
                        }
                        if (a[2] != nullptr && e[0] == a[0] && e[2] == a[2]) {
                            nsError(ctxt, 203, "Namespaced Attribute %s in '%s' redefined\n", a[0],
                                    a[2], nullptr);
                            break;
                        }
                    }
                }
                if (dup) {
                    if (a[1] != nullptr)
                        fatalErrStr2(ctxt, 42, "Attribute %s:%s redefined\n", a[1], a[0]);
                    else
                        fatalErrStr(ctxt, 42, "Attribute %s redefined\n", a[0]);
                    if (ctxt->attrAllocFlags[hashed ? kept : i])
                        xmlFree(const_cast<xmlChar *>(a[3]));
                    continue;
                }
                if (!hashed && kept != i) {
                    for (int k = 0; k < 5; k++) atts[kept * 5 + k] = atts[i * 5 + k];
                    ctxt->attrAllocFlags[kept] = ctxt->attrAllocFlags[i];
                }
                kept++;
            }
            nb = kept;
            nbatts = kept * 5;
        }
    }

    const xmlChar *uri = nullptr;
    if (nsMode) {
        uri = nsLookup(ctxt, prefix);
        if (prefix != nullptr && uri == nullptr) {
            nsError(ctxt, 201, "Namespace prefix %s on %s is not defined\n", prefix, localname,
                    nullptr);
            const xmlChar *q = xmlDictQLookup(ctxt->dict, prefix, localname);
            if (q == nullptr) {
                errMemory(ctxt, nullptr);
            } else {
                localname = q;
                prefix = nullptr;
            }
        }
    }

    xmlSAXHandler *sax = ctxt->saxHandler;
    if (ctxt->state != XML_PARSER_EOF && sax != nullptr && !ctxt->saxDisabled) {
        if (nsMode) {
            if (sax->startElementNs != nullptr)
                sax->startElementNs(ctxt->callbackData, localname, prefix, uri, *nsPushed,
                                    *nsPushed > 0 ? &ctxt->nsStack[ctxt->nsCount - 2 * *nsPushed]
                                                  : nullptr,
                                    nb, nbdef > nb ? nb : nbdef, nb > 0 ? atts : nullptr);
        } else if (sax->startElement != nullptr) {
            // Name and value pairs ending with NULL; values are the
            // zero-terminated copies.
            const xmlChar **pairs = nullptr;
            if (nb > 0) {
                pairs = static_cast<const xmlChar **>(
                    xmlMalloc((static_cast<size_t>(nb) * 2 + 2) * sizeof(xmlChar *)));
                if (pairs == nullptr) errMemory(ctxt, nullptr);
            }
            if (nb == 0 || pairs != nullptr) {
                for (int i = 0; i < nb; i++) {
                    pairs[2 * i] = atts[i * 5];
                    pairs[2 * i + 1] = atts[i * 5 + 3];
                }
                if (pairs != nullptr) pairs[2 * nb] = pairs[2 * nb + 1] = nullptr;
                sax->startElement(ctxt->callbackData, localname, pairs);
                xmlFree(pairs);
            }
        }
    }
    for (int i = 0; i < nb; i++)
        if (ctxt->attrAllocFlags[i]) xmlFree(const_cast<xmlChar *>(atts[i * 5 + 3]));
    *prefixOut = prefix;
    *uriOut = uri;
    return localname;
}

void nsPop(xmlParserCtxtPtr ctxt, int count) {
    int n = 2 * count;
    if (n > ctxt->nsCount) n = ctxt->nsCount;
    ctxt->nsCount -= n;
}

namespace {

// The end of prefix ':' name (or name) as written at p, before e; NULL
// when the bytes there differ.
const xmlChar *matchWritten(const xmlChar *p, const xmlChar *e, const xmlChar *prefix,
                            const xmlChar *name) {
    if (prefix != nullptr) {
        for (; *prefix != 0; prefix++, p++)
            if (p >= e || *p != *prefix) return nullptr;
        if (p >= e || *p != ':') return nullptr;
        p++;
    }
    for (; *name != 0; name++, p++)
        if (p >= e || *p != *name) return nullptr;
    return p;
}

// The rest of an end tag once the name is read: blanks, '>', the messages
// and the end of the element.
void finishEndTag(xmlParserCtxtPtr ctxt, const xmlChar *name, const xmlChar *prefix,
                  const xmlChar *uri, int line, int nsPushed, bool match, const xmlChar *found) {
    growIfNeeded(ctxt);
    skipBlanks(ctxt);
    if (!lookahead(ctxt, 1) || *ctxt->input->cur != '>')
        fatalErrTable(ctxt, 73, nullptr);
    else
        skipAsciiRun(ctxt, 1);
    if (!match)
        fatalErrStrIntStr(ctxt, 76, "Opening and ending tag mismatch: %s line %d and %s\n", name,
                          line, found != nullptr ? found : u("unparseable"));
    endElement(ctxt, name, prefix, uri);
    popSpace(ctxt);
    nsPop(ctxt, nsPushed);
}

}  // namespace

namespace {

// parseEndTag past the quick case: any end tag.
[[gnu::noinline]] void readEndTag(xmlParserCtxtPtr ctxt, const xmlChar *prefix,
                                  const xmlChar *uri, int line, int nsPushed) {
    growIfNeeded(ctxt);
    if (!startsWith(ctxt, "</", 2)) {
        fatalErrTable(ctxt, 74, nullptr);
        return;
    }
    skipAsciiRun(ctxt, 2);
    const xmlChar *name = ctxt->currentName;
    // The name as written in the start tag (prefix ':' local, or local) is
    // compared in the window; when it does not fit, a name is read and
    // compared as interned strings.
    bool match = false;
    const xmlChar *found = nullptr;
    xmlParserInput *in = ctxt->input;
    const xmlChar *q = name != nullptr ? matchWritten(in->cur, in->end, prefix, name) : nullptr;
    if (q != nullptr && q < in->end && isBlankByte(*q)) {
        // What the comparison below finds without reading ahead.
        skipAsciiRun(ctxt, q - in->cur);
        finishEndTag(ctxt, name, prefix, uri, line, nsPushed, true, nullptr);
        return;
    }
    size_t plen = prefix != nullptr ? static_cast<size_t>(xmlStrlen(prefix)) : 0;
    size_t nlen = static_cast<size_t>(xmlStrlen(name));
    size_t total = plen + (prefix != nullptr ? 1 : 0) + nlen;
    if (total < static_cast<size_t>(kInputChunk)) lookahead(ctxt, static_cast<std::ptrdiff_t>(total) + 1);
    in = ctxt->input;
    if (static_cast<size_t>(in->end - in->cur) > total) {
        const xmlChar *p = in->cur;
        bool same = (prefix == nullptr || (std::memcmp(p, prefix, plen) == 0 && p[plen] == ':')) &&
                    std::memcmp(p + total - nlen, name, nlen) == 0;
        if (same && (p[total] == '>' || isBlankByte(p[total]))) {
            match = true;
            skipAsciiRun(ctxt, static_cast<std::ptrdiff_t>(total));
        }
    }
    if (!match) {
        const xmlChar *p2 = nullptr;
        const xmlChar *l2 = ctxt->sax2Mode ? parseQName(ctxt, &p2) : scanName(ctxt);
        if (l2 != nullptr && l2 == name && p2 == prefix) {
            match = true;
        } else if (l2 != nullptr && p2 != nullptr) {
            found = xmlDictQLookup(ctxt->dict, p2, l2);
            if (found == nullptr) errMemory(ctxt, nullptr);
        } else {
            found = l2;
        }
    }
    finishEndTag(ctxt, name, prefix, uri, line, nsPushed, match, found);
}

}  // namespace

void parseEndTag(xmlParserCtxtPtr ctxt, const xmlChar *prefix, const xmlChar *uri, int line,
                 int nsPushed) {
    // The common case in one step: "</", the open element's name as it was
    // written in its start tag, then '>'.
    xmlParserInput *in = ctxt->input;
    const xmlChar *name = ctxt->currentName;
    if (name != nullptr && in->end - in->cur > 2 && in->cur[0] == '<' && in->cur[1] == '/') {
        const xmlChar *q = matchWritten(in->cur + 2, in->end, prefix, name);
        if (q != nullptr && q < in->end && *q == '>') {
            skipAsciiRun(ctxt, q + 1 - in->cur);
            endElement(ctxt, name, prefix, uri);
            popSpace(ctxt);
            nsPop(ctxt, nsPushed);
            return;
        }
    }
    readEndTag(ctxt, prefix, uri, line, nsPushed);
}

void endElement(xmlParserCtxtPtr ctxt, const xmlChar *name, const xmlChar *prefix,
                const xmlChar *uri) {
    xmlSAXHandler *sax = ctxt->saxHandler;
    if (sax == nullptr || ctxt->saxDisabled) return;
    if (ctxt->sax2Mode) {
        if (sax->endElementNs != nullptr) sax->endElementNs(ctxt->callbackData, name, prefix, uri);
    } else if (sax->endElement != nullptr) {
        sax->endElement(ctxt->callbackData, name);
    }
}

}  // namespace orvex::parser

using namespace orvex::parser;

extern "C" {

ORVEX_API xmlChar *xmlParseAttValue(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    int len = 0;
    return parseAttValueInternal(ctxt, &len);
}

}  // extern "C"
