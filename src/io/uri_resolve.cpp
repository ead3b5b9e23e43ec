// Resolving a reference against a base (xmlBuildURI), building a reference
// relative to a base (xmlBuildRelativeURI), and removing dot segments from a
// path (xmlNormalizeURIPath).
//
// Resolution follows RFC 3986 section 5.2 with two differences that callers
// see: a reference whose path begins with "/" keeps its dot segments
// ("/./g" stays), and an empty authority ("//" with no host) is not told
// apart from no authority. The result records are built by moving
// components out of the parsed reference and base, which are released
// afterwards, so the only allocations are the records, a merged path and the
// written result.

#include <cstring>

#include <orvex/globals.h>
#include <orvex/uri.h>
#include <orvex/xmlmemory.h>

#include "io/uri_internal.h"

namespace orvex::uri {
namespace {

// Frees the records it holds when it goes out of scope.
struct RecordGuard {
    xmlURI *ref = nullptr;
    xmlURI *base = nullptr;
    xmlURI *result = nullptr;
    ~RecordGuard() {
        xmlFreeURI(ref);
        xmlFreeURI(base);
        xmlFreeURI(result);
    }
};

char *take(char *&field) {
    char *value = field;
    field = nullptr;
    return value;
}

void moveAuthority(xmlURI *to, xmlURI *from) {
    to->authority = take(from->authority);
    to->server = take(from->server);
    to->user = take(from->user);
    to->port = from->port;
}

void moveQuery(xmlURI *to, xmlURI *from) {
    to->query = take(from->query);
    to->queryRaw = take(from->queryRaw);
}

// The base path up to and including its last '/', a '/' when that gives
// nothing and the base has an authority, then the reference path; dot
// segments removed. NULL after reporting a failed allocation.
char *mergePaths(const xmlURI *base, const char *refPath) {
    size_t kept = 0;
    if (base->path != nullptr) {
        const char *last = std::strrchr(base->path, '/');
        if (last != nullptr) kept = static_cast<size_t>(last - base->path) + 1;
    }
    bool slash = kept == 0 && hasAuthority(base);
    size_t refLength = std::strlen(refPath);
    char *merged = nullptr;
    if (refLength < SIZE_MAX - kept - 2) merged = static_cast<char *>(xmlMallocAtomic(kept + slash + refLength + 1));
    if (merged == nullptr) {
        reportNoMemory("xmlBuildURI");
        return nullptr;
    }
    char *w = merged;
    if (kept != 0) std::memcpy(w, base->path, kept);
    w += kept;
    if (slash) *w++ = '/';
    std::memcpy(w, refPath, refLength + 1);
    xmlNormalizeURIPath(merged);
    return merged;
}

// For xmlBuildRelativeURI: a text starting with '.' is a path, not parsed.
ParseResult parseOrPath(const char *str, xmlURI **out) {
    if (str[0] != '.') return parseNew(str, out);
    *out = xmlCreateURI();
    if (*out == nullptr) return ParseResult::NoMemory;
    (*out)->path = reinterpret_cast<char *>(xmlStrdup(reinterpret_cast<const xmlChar *>(str)));
    if ((*out)->path == nullptr) {
        xmlFreeURI(*out);
        *out = nullptr;
        return ParseResult::NoMemory;
    }
    return ParseResult::Ok;
}

// The relative result: `groups` times "../" then the suffix, escaped.
xmlChar *relativeResult(size_t groups, const char *suffix) {
    if (groups > 0 && suffix[0] == '/') suffix++;
    Text text;
    for (size_t i = 0; i < groups && !text.failed(); i++) text.append("../", 3);
    appendEscapedStr(text, suffix, "/;&=+$,");
    char *out = text.take();
    if (out == nullptr) reportNoMemory("xmlBuildRelativeURI");
    return reinterpret_cast<xmlChar *>(out);
}

}  // namespace
}  // namespace orvex::uri

using namespace orvex::uri;

extern "C" {

ORVEX_API int xmlNormalizeURIPath(char *path) {
    if (path == nullptr) return -1;
    // Leading '/' characters stay as they are; the rest is rewritten in
    // place with a write cursor that never passes the read cursor. The
    // output is the stack of kept segments joined by single '/'.
    char *const root = path + std::strspn(path, "/");
    if (*root == 0) return 0;
    const bool absolute = root != path;
    char *w = root;        // end of the output
    const char *r = root;  // start of the next input segment
    bool trailingSlash = false;
    while (*r != 0) {
        size_t len = std::strcspn(r, "/");
        const char *next = r + len + std::strspn(r + len, "/");
        bool followed = r[len] == '/';
        if (len == 1 && r[0] == '.') {
            trailingSlash = true;  // "./" and a final "." go
        } else if (len == 2 && r[0] == '.' && r[1] == '.') {
            char *last = w;
            while (last > root && last[-1] != '/') last--;
            bool lastIsDots = w - last == 2 && last[0] == '.' && last[1] == '.';
            if (w > root && !lastIsDots) {
                // "segment/.." goes; the next ".." sees the segment before.
                w = last > root ? last - 1 : root;
                trailingSlash = true;
            } else if (absolute) {
                trailingSlash = true;  // a leading "/.." goes
            } else {
                if (w > root) *w++ = '/';
                std::memmove(w, r, 2);
                w += 2;
                trailingSlash = followed;
            }
        } else {
            if (w > root) *w++ = '/';
            std::memmove(w, r, len);
            w += len;
            trailingSlash = followed;
        }
        r = next;
    }
    if (trailingSlash && w > root) *w++ = '/';
    *w = 0;
    return 0;
}

ORVEX_API xmlChar *xmlBuildURI(const xmlChar *URI, const xmlChar *base) {
    if (URI == nullptr) return nullptr;
    const char *uriText = reinterpret_cast<const char *>(URI);
    RecordGuard g;
    if (uriText[0] != 0) {
        if (parseNew(uriText, &g.ref) != ParseResult::Ok) return nullptr;
        if (g.ref->scheme != nullptr) return xmlStrdup(URI);
    }
    if (base != nullptr) {
        ParseResult parsed = parseNew(reinterpret_cast<const char *>(base), &g.base);
        if (parsed == ParseResult::NoMemory) return nullptr;
    }
    if (g.base == nullptr) return g.ref != nullptr ? xmlSaveUri(g.ref) : nullptr;
    if (g.ref == nullptr) {
        xmlFree(take(g.base->fragment));
        return xmlSaveUri(g.base);
    }

    g.result = xmlCreateURI();
    if (g.result == nullptr) return nullptr;
    xmlURI *res = g.result, *ref = g.ref, *bas = g.base;
    if (ref->path == nullptr && !hasAuthority(ref)) {
        // Only a query and/or a fragment: everything else is the base's.
        res->scheme = take(bas->scheme);
        moveAuthority(res, bas);
        res->path = take(bas->path);
        moveQuery(res, ref->query != nullptr || ref->queryRaw != nullptr ? ref : bas);
        res->fragment = take(ref->fragment);
        return xmlSaveUri(res);
    }
    res->scheme = take(bas->scheme);
    moveQuery(res, ref);
    res->fragment = take(ref->fragment);
    if (hasAuthority(ref)) {
        moveAuthority(res, ref);
        res->path = take(ref->path);
    } else {
        moveAuthority(res, bas);
        if (ref->path[0] == '/') {
            res->path = take(ref->path);
        } else {
            res->path = mergePaths(bas, ref->path);
            if (res->path == nullptr) return nullptr;
        }
    }
    return xmlSaveUri(res);
}

ORVEX_API xmlChar *xmlBuildRelativeURI(const xmlChar *URI, const xmlChar *base) {
    if (URI == nullptr || URI[0] == 0) return nullptr;
    RecordGuard g;
    if (parseOrPath(reinterpret_cast<const char *>(URI), &g.ref) != ParseResult::Ok) return nullptr;
    if (base == nullptr || base[0] == 0) return xmlStrdup(URI);
    if (parseOrPath(reinterpret_cast<const char *>(base), &g.base) != ParseResult::Ok) return nullptr;
    const xmlURI *ref = g.ref, *bas = g.base;
    auto same = [](const char *a, const char *b) {
        return xmlStrEqual(reinterpret_cast<const xmlChar *>(a), reinterpret_cast<const xmlChar *>(b)) != 0;
    };

    if (ref->scheme != nullptr &&
        (bas->scheme == nullptr || !same(bas->scheme, ref->scheme) || !same(bas->server, ref->server)))
        return xmlStrdup(URI);
    if (same(ref->path, bas->path)) return xmlStrdup(reinterpret_cast<const xmlChar *>(""));
    if (bas->path == nullptr) return relativeResult(0, ref->path);

    // Compare the paths past a leading "./" of either; the base also drops
    // its leading '/' when the reference path is relative.
    const char *rp = ref->path != nullptr ? ref->path : "/";
    if (rp[0] == '.' && rp[1] == '/') rp += 2;
    const char *bp = bas->path;
    if (bp[0] == '.' && bp[1] == '/')
        bp += 2;
    else if (bp[0] == '/' && rp[0] != '/')
        bp++;
    size_t p = 0;
    while (rp[p] != 0 && rp[p] == bp[p]) p++;
    if (rp[p] == 0 && bp[p] == 0) return xmlStrdup(reinterpret_cast<const xmlChar *>(""));

    // Back up to the start of the segment in which the paths differ.
    size_t i = p;
    if (rp[p] == '/' && p > 0)
        i = p - 1;
    else if (rp[p] == 0 && p > 1 && rp[p - 1] == '/')
        i = p - 2;
    while (i > 0 && rp[i] != '/') i--;
    size_t start = i > 0 ? i + 1 : 0;

    // One "../" for each '/' of the base from there on (start <= p, and the
    // base has at least p bytes).
    size_t groups = 0;
    for (const char *s = bp + start; *s != 0; s++)
        if (*s == '/') groups++;
    return relativeResult(groups, rp + start);
}

}  // extern "C"
