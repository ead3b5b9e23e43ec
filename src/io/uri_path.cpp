// File names as URIs: xmlCanonicPath gives a form the I/O layer accepts
// (a URI when the name reads as one, else the file name itself) and
// xmlPathToURI gives an escaped URI reference.
//
// File names are POSIX: UTF-8 bytes with '/' as separator. '\' is an
// ordinary file-name character, so it is neither turned into '/' nor taken
// as a separator, and "C:\dir" is a relative name like any other (turning it
// into "file:///C:/dir" would name a different, absolute file).

#include <cstring>

#include <orvex/uri.h>
#include <orvex/xmlmemory.h>

#include "io/uri_internal.h"

namespace orvex::uri {
namespace {

// Ok when str parses as a URI reference; the record is not kept.
ParseResult tryParse(const char *str) {
    xmlURI *uri = nullptr;
    ParseResult result = parseNew(str, &uri);
    xmlFreeURI(uri);
    return result;
}

// 1 to 20 letters followed by "://": the name starts like an absolute URI.
bool looksLikeSchemeAndAuthority(const char *str) {
    size_t letters = 0;
    while (letters <= 20 && isAlpha(static_cast<unsigned char>(str[letters]))) letters++;
    return letters >= 1 && letters <= 20 && std::strncmp(str + letters, "://", 3) == 0;
}

}  // namespace
}  // namespace orvex::uri

using namespace orvex::uri;

extern "C" {

ORVEX_API xmlChar *xmlCanonicPath(const xmlChar *path) {
    if (path == nullptr) return nullptr;
    const char *name = reinterpret_cast<const char *>(path);
    // "//host/share" would read as an authority; exactly two slashes lose one.
    if (name[0] == '/' && name[1] == '/' && name[2] != '/') name++;

    switch (tryParse(name)) {
    case ParseResult::Ok: return xmlStrdup(reinterpret_cast<const xmlChar *>(name));
    case ParseResult::NoMemory: return nullptr;
    case ParseResult::NotAReference: break;
    }

    if (looksLikeSchemeAndAuthority(name)) {
        xmlChar *escaped = xmlURIEscapeStr(reinterpret_cast<const xmlChar *>(name),
                                           reinterpret_cast<const xmlChar *>(":/?_.#&;="));
        if (escaped == nullptr) return nullptr;
        switch (tryParse(reinterpret_cast<const char *>(escaped))) {
        case ParseResult::Ok: return escaped;
        case ParseResult::NoMemory: xmlFree(escaped); return nullptr;
        case ParseResult::NotAReference: xmlFree(escaped); break;
        }
    }
    return xmlStrdup(reinterpret_cast<const xmlChar *>(name));
}

ORVEX_API xmlChar *xmlPathToURI(const xmlChar *path) {
    if (path == nullptr) return nullptr;
    switch (tryParse(reinterpret_cast<const char *>(path))) {
    case ParseResult::Ok: return xmlStrdup(path);
    case ParseResult::NoMemory: return nullptr;
    case ParseResult::NotAReference: break;
    }
    xmlChar *canonical = xmlCanonicPath(path);
    if (canonical == nullptr) return nullptr;
    switch (tryParse(reinterpret_cast<const char *>(canonical))) {
    case ParseResult::Ok: return canonical;
    case ParseResult::NoMemory: xmlFree(canonical); return nullptr;
    case ParseResult::NotAReference: break;
    }
    // Written as the path of an otherwise empty record, which escapes it.
    xmlURI *uri = xmlCreateURI();
    if (uri == nullptr) {
        xmlFree(canonical);
        return nullptr;
    }
    uri->path = reinterpret_cast<char *>(canonical);
    xmlChar *out = xmlSaveUri(uri);
    xmlFreeURI(uri);
    return out;
}

}  // extern "C"
