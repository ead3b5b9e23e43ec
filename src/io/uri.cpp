// URI records: creation and release, parsing of RFC 3986 URI references,
// writing a record back with per-component escaping (xmlSaveUri,
// xmlURIEscape), and percent-escaping and unescaping of strings.
//
// The parser is a set of scanners over the NUL-terminated input: each
// scanner stops at the first byte its production does not accept, so a
// malformed escape ("%" not followed by two hexadecimal digits) simply ends
// the component, and the reference is refused because text is left over.
// A scanner never looks past a NUL. Nothing recurses.
//
// Writing: every component has a set of bytes kept as they are; all other
// bytes become "%XX". Where keeping a byte would let the written text parse
// back differently (a ':' in the first segment of a relative path, a path
// starting with "//" without an authority, a decoded '?' in a path for
// xmlURIEscape), the writer escapes it or adds the empty authority, so any
// record the parser can produce is written as text that parses back into the
// same components.

#include <climits>
#include <cstdio>
#include <cstring>

#include <orvex/globals.h>
#include <orvex/uri.h>
#include <orvex/xmlmemory.h>

#include "io/uri_internal.h"

namespace orvex::uri {

// ---- Keep sets and text ------------------------------------------------------

KeepSet &KeepSet::addUnreserved() {
    for (int c = 0; c < 256; c++)
        if (isUnreserved(static_cast<unsigned char>(c))) add(static_cast<unsigned char>(c));
    return *this;
}

KeepSet &KeepSet::addSubDelims() { return add("!$&'()*+,;="); }

Text::~Text() {
    if (data_ != nullptr) xmlFree(data_);
}

bool Text::reserve(size_t extra) {
    if (failed_) return false;
    if (extra > SIZE_MAX - 1 - length_) {
        failed_ = true;
        return false;
    }
    size_t need = length_ + extra + 1;
    if (need <= capacity_) return true;
    size_t cap = capacity_ != 0 ? capacity_ : (initial_ != 0 ? initial_ : 1);
    while (cap < need) {
        if (cap > SIZE_MAX / 2) {
            cap = need;
            break;
        }
        cap *= 2;
    }
    void *grown = data_ == nullptr ? xmlMallocAtomic(cap) : xmlRealloc(data_, cap);
    if (grown == nullptr) {
        failed_ = true;
        return false;
    }
    data_ = static_cast<char *>(grown);
    capacity_ = cap;
    return true;
}

void Text::append(const char *s, size_t n) {
    if (!reserve(n)) return;
    if (n != 0) std::memcpy(data_ + length_, s, n);
    length_ += n;
    data_[length_] = 0;
}

void Text::append(const char *s) { append(s, std::strlen(s)); }

void Text::appendNumber(int value) {
    char digits[16];
    int n = std::snprintf(digits, sizeof digits, "%d", value);
    if (n > 0) append(digits, static_cast<size_t>(n));
}

void Text::appendEscaped(const char *s, size_t n, const KeepSet &keep, bool keepEscapes) {
    static const char kHexDigits[] = "0123456789ABCDEF";
    size_t run = 0;
    for (size_t i = 0; i < n; i++) {
        auto c = static_cast<unsigned char>(s[i]);
        if (keep.contains(c)) continue;
        if (keepEscapes && c == '%' && n - i > 2 && isHex(static_cast<unsigned char>(s[i + 1])) &&
            isHex(static_cast<unsigned char>(s[i + 2])))
            continue;
        append(s + run, i - run);
        char esc[3] = {'%', kHexDigits[c >> 4], kHexDigits[c & 15]};
        append(esc, 3);
        run = i + 1;
    }
    append(s + run, n - run);
}

void Text::appendEscaped(const char *s, const KeepSet &keep, bool keepEscapes) {
    appendEscaped(s, std::strlen(s), keep, keepEscapes);
}

char *Text::take() {
    if (!reserve(0)) return nullptr;
    data_[length_] = 0;
    char *out = data_;
    data_ = nullptr;
    length_ = capacity_ = 0;
    return out;
}

// ---- Small helpers -------------------------------------------------------------

void reportNoMemory(const char *function) {
    xmlGenericError(xmlGenericErrorContext, "%s: out of memory\n", function);
}

namespace {

void release(char *&field) {
    if (field != nullptr) xmlFree(field);
    field = nullptr;
}

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Decodes the escapes among the first n bytes of s into out (room for n + 1
// bytes); an escape must lie wholly inside the n bytes.
void decodeInto(const char *s, size_t n, char *out) {
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] == '%' && n - i > 2 && isHex(static_cast<unsigned char>(s[i + 1])) &&
            isHex(static_cast<unsigned char>(s[i + 2]))) {
            out[o++] = static_cast<char>(hexValue(static_cast<unsigned char>(s[i + 1])) * 16 +
                                         hexValue(static_cast<unsigned char>(s[i + 2])));
            i += 2;
        } else {
            out[o++] = s[i];
        }
    }
    out[o] = 0;
}

// A new block with the n bytes at s, decoded unless raw. Reports failure as
// the unescaping routine does.
char *storeComponent(const char *s, size_t n, bool raw) {
    char *out = n < SIZE_MAX ? static_cast<char *>(xmlMallocAtomic(n + 1)) : nullptr;
    if (out == nullptr) {
        reportNoMemory("xmlURIUnescapeString");
        return nullptr;
    }
    if (raw) {
        std::memcpy(out, s, n);
        out[n] = 0;
    } else {
        decodeInto(s, n, out);
    }
    return out;
}

// ---- Parser ------------------------------------------------------------------------

bool isPcharAt(const char *p) {
    auto c = static_cast<unsigned char>(*p);
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || isPercentEscape(p);
}

// Steps over one escape or one byte that the caller accepted.
const char *stepOver(const char *p) { return *p == '%' ? p + 3 : p + 1; }

const char *scanSegment(const char *p) {
    while (isPcharAt(p)) p = stepOver(p);
    return p;
}

// The first segment of a relative path: pchar without ':'.
const char *scanSegmentNoColon(const char *p) {
    while (*p != ':' && isPcharAt(p)) p = stepOver(p);
    return p;
}

// Any number of "/" segment groups.
const char *scanSlashSegments(const char *p) {
    while (*p == '/') p = scanSegment(p + 1);
    return p;
}

const char *scanUserInfo(const char *p) {
    for (;;) {
        auto c = static_cast<unsigned char>(*p);
        if (isUnreserved(c) || isSubDelim(c) || c == ':') {
            p++;
        } else if (isPercentEscape(p)) {
            p += 3;
        } else {
            return p;
        }
    }
}

const char *scanRegName(const char *p) {
    for (;;) {
        auto c = static_cast<unsigned char>(*p);
        if (isUnreserved(c) || isSubDelim(c)) {
            p++;
        } else if (isPercentEscape(p)) {
            p += 3;
        } else {
            return p;
        }
    }
}

class Parser {
public:
    Parser(xmlURI *uri, const char *str)
        : uri_(uri), start_(str), cur_(str),
          raw_((uri->parseMode & XML_URI_PARSE_RAW) != 0),
          lenient_((uri->parseMode & XML_URI_PARSE_LENIENT) != 0) {}

    ParseResult run() {
        if (absoluteForm()) return ParseResult::Ok;
        if (noMemory_) return ParseResult::NoMemory;
        clearComponents(uri_);
        cur_ = start_;
        if (relativeForm()) return ParseResult::Ok;
        if (noMemory_) return ParseResult::NoMemory;
        return ParseResult::NotAReference;
    }

private:
    bool store(char *&field, const char *from, const char *to, bool raw) {
        release(field);
        field = storeComponent(from, static_cast<size_t>(to - from), raw);
        if (field == nullptr) noMemory_ = true;
        return field != nullptr;
    }
    bool store(char *&field, const char *from, const char *to) { return store(field, from, to, raw_); }

    // scheme ":" hier-part [ "?" query ] [ "#" fragment ]
    bool absoluteForm() {
        const char *p = cur_;
        if (!isAlpha(static_cast<unsigned char>(*p))) return false;
        p++;
        while (isAlpha(static_cast<unsigned char>(*p)) || isDigit(static_cast<unsigned char>(*p)) ||
               *p == '+' || *p == '-' || *p == '.')
            p++;
        if (*p != ':') return false;
        if (!store(uri_->scheme, cur_, p, true)) return false;
        cur_ = p + 1;
        if (cur_[0] == '/' && cur_[1] == '/') {
            cur_ += 2;
            if (!authority()) return false;
            if (!path(scanSlashSegments(cur_))) return false;
        } else if (cur_[0] == '/') {
            // path-absolute: "//" was taken above, so this is "/" followed
            // by an optional non-empty segment and more segments.
            if (!path(scanSlashSegments(cur_))) return false;
        } else {
            // path-rootless, or no path at all.
            if (!path(scanSlashSegments(scanSegment(cur_)))) return false;
        }
        return queryAndFragment() && *cur_ == 0;
    }

    // relative-part [ "?" query ] [ "#" fragment ]
    bool relativeForm() {
        if (cur_[0] == '/' && cur_[1] == '/') {
            cur_ += 2;
            if (!authority()) return false;
            if (!path(scanSlashSegments(cur_))) return false;
        } else if (cur_[0] == '/') {
            if (!path(scanSlashSegments(cur_))) return false;
        } else {
            const char *first = scanSegmentNoColon(cur_);
            if (first != cur_ && !path(scanSlashSegments(first))) return false;
        }
        return queryAndFragment() && *cur_ == 0;
    }

    // Stores [cur_, end) as the path (none when empty) and moves past it.
    bool path(const char *end) {
        if (end != cur_ && !store(uri_->path, cur_, end)) return false;
        cur_ = end;
        return true;
    }

    // [ userinfo "@" ] host [ ":" port ]
    bool authority() {
        const char *p = scanUserInfo(cur_);
        if (*p == '@') {
            if (!store(uri_->user, cur_, p)) return false;
            cur_ = p + 1;
        }
        if (*cur_ == '[') {
            const char *close = std::strchr(cur_ + 1, ']');
            if (close == nullptr) return false;
            if (!store(uri_->server, cur_, close + 1)) return false;
            cur_ = close + 1;
        } else {
            p = scanRegName(cur_);
            if (p != cur_ && !store(uri_->server, cur_, p)) return false;
            cur_ = p;
        }
        if (*cur_ == ':') {
            cur_++;
            if (!isDigit(static_cast<unsigned char>(*cur_))) return false;
            long long port = 0;
            for (; isDigit(static_cast<unsigned char>(*cur_)); cur_++) {
                port = port * 10 + (*cur_ - '0');
                if (port > INT_MAX) return false;
            }
            uri_->port = static_cast<int>(port);
        }
        return true;
    }

    bool isQueryCharAt(const char *p) const {
        auto c = static_cast<unsigned char>(*p);
        return isPcharAt(p) || c == '/' || c == '?' || (lenient_ && isUnwise(c));
    }

    bool queryAndFragment() {
        if (*cur_ == '?') {
            const char *from = ++cur_;
            while (isQueryCharAt(cur_)) cur_ = stepOver(cur_);
            if (!store(uri_->query, from, cur_)) return false;
            if (!store(uri_->queryRaw, from, cur_, true)) return false;
        }
        if (*cur_ == '#') {
            const char *from = ++cur_;
            while (isQueryCharAt(cur_) || *cur_ == '[' || *cur_ == ']') cur_ = stepOver(cur_);
            if (!store(uri_->fragment, from, cur_)) return false;
        }
        return true;
    }

    xmlURI *uri_;
    const char *start_;
    const char *cur_;
    bool raw_;
    bool lenient_;
    bool noMemory_ = false;
};

// ---- Writers ---------------------------------------------------------------------

struct KeepSets {
    KeepSet user, host, hostLiteral, authority, path, pathFirst, query, fragment, opaque;
    // xmlURIEscape: the whole-reference escaper
    KeepSet escPath, escPathFirst, escRawQuery;
    KeepSets() {
        user.addUnreserved().addSubDelims().add(':');
        host.addUnreserved().addSubDelims();
        hostLiteral = host;
        hostLiteral.add(':');
        authority.addUnreserved().addSubDelims().add(":@");
        path.addUnreserved().addSubDelims().add("/@:");
        pathFirst = path;
        pathFirst.remove(':');
        // '[' and ']' are kept in a fragment only: the parser refuses them in
        // a query outside lenient mode.
        query.addUnreserved().addSubDelims().add(":/?@");
        fragment = query;
        fragment.add("[]");
        opaque = fragment;
        escPath.addUnreserved().add("!'()*@").add(":@&=+$,/;");
        escPathFirst = escPath;
        escPathFirst.remove(':');
        escRawQuery.addUnreserved().addSubDelims().add(":@/?%");
    }
};

const KeepSets &keepSets() {
    static const KeepSets sets;
    return sets;
}

// A host: a bracketed IP literal keeps its brackets and ':' characters.
void writeHost(Text &text, const char *server, bool keepEscapes) {
    const KeepSets &k = keepSets();
    size_t n = std::strlen(server);
    if (n >= 2 && server[0] == '[' && server[n - 1] == ']') {
        text.append('[');
        text.appendEscaped(server + 1, n - 2, k.hostLiteral, keepEscapes);
        text.append(']');
        return;
    }
    text.appendEscaped(server, n, k.host, keepEscapes);
}

// A path: in a relative reference without authority the first segment must
// not hold a ':', or the text would read as a scheme.
void writePath(Text &text, const char *path, bool relative, const KeepSet &rest,
               const KeepSet &first, bool keepEscapes) {
    size_t n = 0;
    if (relative && path[0] != '/') {
        const char *slash = std::strchr(path, '/');
        n = slash != nullptr ? static_cast<size_t>(slash - path) : std::strlen(path);
        text.appendEscaped(path, n, first, keepEscapes);
    }
    text.appendEscaped(path + n, rest, keepEscapes);
}

}  // namespace

// ---- Shared entry points ---------------------------------------------------------

void clearComponents(xmlURI *uri) {
    release(uri->scheme);
    release(uri->opaque);
    release(uri->authority);
    release(uri->server);
    release(uri->user);
    release(uri->path);
    release(uri->query);
    release(uri->fragment);
    release(uri->queryRaw);
    uri->port = 0;
}

bool hasAuthority(const xmlURI *uri) {
    return uri->server != nullptr || uri->authority != nullptr || uri->user != nullptr ||
           uri->port > 0;
}

ParseResult parseReference(xmlURI *uri, const char *str) {
    clearComponents(uri);
    ParseResult result = Parser(uri, str).run();
    if (result != ParseResult::Ok) clearComponents(uri);
    return result;
}

ParseResult parseNew(const char *str, xmlURI **out) {
    *out = xmlCreateURI();
    if (*out == nullptr) return ParseResult::NoMemory;
    ParseResult result = parseReference(*out, str);
    if (result != ParseResult::Ok) {
        xmlFreeURI(*out);
        *out = nullptr;
    }
    return result;
}

void writeReference(Text &text, const xmlURI *uri) {
    const KeepSets &k = keepSets();
    bool raw = (uri->parseMode & XML_URI_PARSE_RAW) != 0;
    if (uri->scheme != nullptr) {
        text.append(uri->scheme);
        text.append(':');
    }
    if (uri->opaque != nullptr) {
        text.appendEscaped(uri->opaque, k.opaque, raw);
    } else {
        bool withAuthority = true;
        if (uri->server != nullptr || uri->user != nullptr || (uri->port > 0 && uri->authority == nullptr)) {
            text.append("//");
            if (uri->user != nullptr) {
                text.appendEscaped(uri->user, k.user, raw);
                text.append('@');
            }
            if (uri->server != nullptr) writeHost(text, uri->server, raw);
            if (uri->port > 0) {
                text.append(':');
                text.appendNumber(uri->port);
            }
        } else if (uri->authority != nullptr) {
            text.append("//");
            text.appendEscaped(uri->authority, k.authority, raw);
        } else {
            withAuthority = false;
            // The empty authority of "file:///x", and the one that keeps a
            // path starting with "//" from reading as an authority.
            const char *p = uri->path;
            if (p != nullptr && p[0] == '/' && (uri->scheme != nullptr || p[1] == '/')) text.append("//");
        }
        if (uri->path != nullptr) {
            if (withAuthority && uri->path[0] != 0 && uri->path[0] != '/') text.append('/');
            bool relative = uri->scheme == nullptr && !withAuthority;
            writePath(text, uri->path, relative, k.path, k.pathFirst, raw);
        }
    }
    if (uri->queryRaw != nullptr) {
        text.append('?');
        text.append(uri->queryRaw);
    } else if (uri->query != nullptr) {
        text.append('?');
        text.appendEscaped(uri->query, k.query, raw);
    }
    if (uri->fragment != nullptr) {
        text.append('#');
        text.appendEscaped(uri->fragment, k.fragment, raw);
    }
}

void appendEscapedStr(Text &text, const char *str, const char *list) {
    KeepSet keep;
    keep.addUnreserved().add("!'()*@").add(list);
    text.appendEscaped(str, keep);
}

}  // namespace orvex::uri

using namespace orvex::uri;

extern "C" {

ORVEX_API xmlURIPtr xmlCreateURI(void) {
    auto *uri = static_cast<xmlURI *>(xmlMalloc(sizeof(xmlURI)));
    if (uri == nullptr) {
        reportNoMemory("xmlCreateURI");
        return nullptr;
    }
    std::memset(uri, 0, sizeof *uri);
    return uri;
}

ORVEX_API void xmlFreeURI(xmlURIPtr uri) {
    if (uri == nullptr) return;
    clearComponents(uri);
    xmlFree(uri);
}

ORVEX_API int xmlParseURIReference(xmlURIPtr uri, const char *str) {
    if (uri == nullptr || str == nullptr) return -1;
    switch (parseReference(uri, str)) {
    case ParseResult::Ok: return 0;
    case ParseResult::NotAReference: return 1;
    case ParseResult::NoMemory: break;
    }
    return -1;
}

ORVEX_API xmlURIPtr xmlParseURIRaw(const char *str, int raw) {
    if (str == nullptr) return nullptr;
    xmlURI *uri = xmlCreateURI();
    if (uri == nullptr) return nullptr;
    if (raw) uri->parseMode |= XML_URI_PARSE_RAW;
    if (parseReference(uri, str) != ParseResult::Ok) {
        xmlFreeURI(uri);
        return nullptr;
    }
    return uri;
}

ORVEX_API xmlURIPtr xmlParseURI(const char *str) { return xmlParseURIRaw(str, 0); }

ORVEX_API xmlChar *xmlSaveUri(xmlURIPtr uri) {
    if (uri == nullptr) return nullptr;
    Text text;
    writeReference(text, uri);
    char *out = text.take();
    if (out == nullptr) reportNoMemory("xmlSaveUri");
    return reinterpret_cast<xmlChar *>(out);
}

ORVEX_API void xmlPrintURI(FILE *stream, xmlURIPtr uri) {
    if (stream == nullptr) return;
    xmlChar *out = xmlSaveUri(uri);
    if (out == nullptr) return;
    std::fprintf(stream, "%s", reinterpret_cast<const char *>(out));
    xmlFree(out);
}

ORVEX_API char *xmlURIUnescapeString(const char *str, int len, char *target) {
    if (str == nullptr) return nullptr;
    // Stops at a NUL inside len too, so a short string is never overread.
    size_t n = len <= 0 ? std::strlen(str) : strnlen(str, static_cast<size_t>(len));
    char *out = target;
    if (out == nullptr) {
        out = static_cast<char *>(xmlMallocAtomic(n + 1));
        if (out == nullptr) {
            reportNoMemory("xmlURIUnescapeString");
            return nullptr;
        }
    }
    decodeInto(str, n, out);
    return out;
}

ORVEX_API xmlChar *xmlURIEscapeStr(const xmlChar *str, const xmlChar *list) {
    if (str == nullptr) return nullptr;
    // At most three bytes per input byte; the text grows as it goes.
    size_t n = std::strlen(reinterpret_cast<const char *>(str));
    Text text(n < SIZE_MAX / 3 ? n * 3 + 1 : 80);
    appendEscapedStr(text, reinterpret_cast<const char *>(str), reinterpret_cast<const char *>(list));
    char *out = text.take();
    if (out == nullptr) reportNoMemory("xmlURIEscapeStr");
    return reinterpret_cast<xmlChar *>(out);
}

ORVEX_API xmlChar *xmlURIEscape(const xmlChar *str) {
    if (str == nullptr) return nullptr;
    xmlURI *uri = xmlCreateURI();
    if (uri == nullptr) return nullptr;
    uri->parseMode = XML_URI_PARSE_LENIENT;
    if (parseReference(uri, reinterpret_cast<const char *>(str)) != ParseResult::Ok) {
        xmlFreeURI(uri);
        return nullptr;
    }
    const KeepSets &k = keepSets();
    Text text;
    if (uri->scheme != nullptr) {
        appendEscapedStr(text, uri->scheme, "+-.");
        text.append(':');
    }
    if (uri->user != nullptr || uri->server != nullptr || uri->port != 0) {
        text.append("//");
        if (uri->user != nullptr) {
            appendEscapedStr(text, uri->user, ";:&=+$,");
            text.append('@');
        }
        if (uri->server != nullptr) writeHost(text, uri->server, false);
        if (uri->port != 0) {
            text.append(':');
            text.appendNumber(uri->port);
        }
    } else if (uri->authority != nullptr) {
        text.append("//");
        appendEscapedStr(text, uri->authority, "/?;:@");
    }
    if (uri->path != nullptr) {
        bool withAuthority = hasAuthority(uri);
        if (!withAuthority && uri->path[0] == '/' && uri->path[1] == '/') text.append("//");
        bool relative = uri->scheme == nullptr && !withAuthority;
        writePath(text, uri->path, relative, k.escPath, k.escPathFirst, false);
    }
    if (uri->queryRaw != nullptr) {
        // The raw query keeps its escapes; only the bytes that lenient
        // parsing let through are escaped.
        text.append('?');
        text.appendEscaped(uri->queryRaw, k.escRawQuery);
    } else if (uri->query != nullptr) {
        text.append('?');
        appendEscapedStr(text, uri->query, ";/?:@&=+,$");
    }
    if (uri->opaque != nullptr) appendEscapedStr(text, uri->opaque, "");
    if (uri->fragment != nullptr) {
        text.append('#');
        appendEscapedStr(text, uri->fragment, "");
    }
    xmlFreeURI(uri);
    char *out = text.take();
    if (out == nullptr) reportNoMemory("xmlURIEscape");
    return reinterpret_cast<xmlChar *>(out);
}

}  // extern "C"
