// Loading external entities: the current loader and its setter, the
// default loader with catalog resolution, the loader that refuses network
// resources, and the path helpers the parser uses (xmlCheckFilename,
// xmlParserGetDirectory, xmlNormalizeWindowsPath).

#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <orvex/catalog.h>
#include <orvex/parserInternals.h>
#include <orvex/uri.h>
#include <orvex/xmlmemory.h>

#include "io/xmlio_internal.h"

namespace orvex::io {
namespace {

// The parser option that keeps the loader off the network.
constexpr int kParseNoNet = 1 << 11;

// Schemes that name network resources; matched case-insensitively.
constexpr const char *kNetworkPrefixes[] = {"http://", "https://", "ftp://"};

xmlParserInputPtr defaultLoader(const char *url, const char *id, xmlParserCtxtPtr ctxt);

std::atomic<xmlEntityLoaderFunc> currentLoader{defaultLoader};

const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
char *C(xmlChar *s) { return reinterpret_cast<char *>(s); }

bool isNetworkResource(const char *name) {
    for (const char *prefix : kNetworkPrefixes)
        if (xmlStrncasecmp(X(name), X(prefix), xmlStrlen(X(prefix))) == 0) return true;
    return false;
}

// The resource a catalog gives for (url, id), as a new string; NULL when
// catalogs are off, when url names an existing file, or when neither a
// catalog nor url gives anything.
char *resolveThroughCatalogs(const char *url, const char *id, xmlParserCtxtPtr ctxt) {
    xmlCatalogAllow allow = xmlCatalogGetDefaults();
    if (allow == XML_CATALOG_ALLOW_NONE || pathExists(url)) return nullptr;
    bool local = ctxt != nullptr && ctxt->localCatalogs != nullptr &&
                 (allow == XML_CATALOG_ALLOW_DOCUMENT || allow == XML_CATALOG_ALLOW_ALL);
    bool global = allow == XML_CATALOG_ALLOW_GLOBAL || allow == XML_CATALOG_ALLOW_ALL;

    xmlChar *resource = nullptr;
    if (local) resource = xmlCatalogLocalResolve(ctxt->localCatalogs, X(id), X(url));
    if (resource == nullptr && global) resource = xmlCatalogResolve(X(id), X(url));
    if (resource == nullptr && url != nullptr) resource = xmlStrdup(X(url));
    if (resource == nullptr || pathExists(C(resource))) return C(resource);

    // Not a file: perhaps a URI a catalog maps.
    xmlChar *mapped = nullptr;
    if (local) mapped = xmlCatalogLocalResolveURI(ctxt->localCatalogs, resource);
    if (mapped == nullptr && global) mapped = xmlCatalogResolveURI(resource);
    if (mapped != nullptr) {
        xmlFree(resource);
        resource = mapped;
    }
    return C(resource);
}

xmlParserInputPtr defaultLoader(const char *url, const char *id, xmlParserCtxtPtr ctxt) {
    if (ctxt != nullptr && (ctxt->options & kParseNoNet) != 0) {
        ctxt->options &= ~kParseNoNet;
        xmlParserInputPtr ret = xmlNoNetExternalEntityLoader(url, id, ctxt);
        ctxt->options |= kParseNoNet;
        return ret;
    }
    char *resolved = resolveThroughCatalogs(url, id, ctxt);
    const char *resource = resolved != nullptr ? resolved : url;
    if (resource == nullptr) {
        raiseLoadError(ctxt, "failed to load external entity \"%s\"\n", id != nullptr ? id : "NULL");
        return nullptr;
    }
    xmlParserInputPtr ret = xmlNewInputFromFile(ctxt, resource);
    xmlFree(resolved);
    return ret;
}

// The current directory as a new string, of any length; NULL when it
// cannot be found, or on memory failure (*noMemory set, reported).
char *currentDirectory(bool *noMemory) {
    size_t size = 256;
    for (;;) {
        char *dir = static_cast<char *>(xmlMallocAtomic(size));
        if (dir == nullptr) {
            *noMemory = true;
            raiseNoMemory(nullptr);
            return nullptr;
        }
        if (getcwd(dir, size) != nullptr) return dir;
        xmlFree(dir);
        if (errno != ERANGE || size > (size_t{1} << 20)) return nullptr;
        size *= 2;
    }
}

}  // namespace

char *directoryOf(const char *filename, bool *noMemory) {
    *noMemory = false;
    if (filename == nullptr) return nullptr;
    const char *slash = std::strrchr(filename, '/');
    if (slash == nullptr) return currentDirectory(noMemory);
    size_t length = slash == filename ? 1 : static_cast<size_t>(slash - filename);
    char *dir = static_cast<char *>(xmlMallocAtomic(length + 1));
    if (dir == nullptr) {
        *noMemory = true;
        raiseNoMemory(nullptr);
        return nullptr;
    }
    std::memcpy(dir, filename, length);
    dir[length] = 0;
    return dir;
}

}  // namespace orvex::io

using namespace orvex::io;

extern "C" {

ORVEX_API void xmlSetExternalEntityLoader(xmlEntityLoaderFunc f) { currentLoader.store(f); }

ORVEX_API xmlEntityLoaderFunc xmlGetExternalEntityLoader(void) { return currentLoader.load(); }

ORVEX_API xmlParserInputPtr xmlLoadExternalEntity(const char *URL, const char *ID,
                                                  xmlParserCtxtPtr ctxt) {
    xmlEntityLoaderFunc loader = currentLoader.load();
    if (loader == nullptr) return nullptr;
    if (URL != nullptr && !pathExists(URL)) {
        xmlChar *canonic = xmlCanonicPath(X(URL));
        if (canonic == nullptr) {
            raiseNoMemory("building canonical path\n");
            return nullptr;
        }
        xmlParserInputPtr ret = loader(C(canonic), ID, ctxt);
        xmlFree(canonic);
        return ret;
    }
    return loader(URL, ID, ctxt);
}

ORVEX_API xmlParserInputPtr xmlNoNetExternalEntityLoader(const char *URL, const char *ID,
                                                         xmlParserCtxtPtr ctxt) {
    char *resolved = resolveThroughCatalogs(URL, ID, ctxt);
    const char *resource = resolved != nullptr ? resolved : URL;
    if (resource != nullptr && isNetworkResource(resource)) {
        raiseIOError(XML_IO_NETWORK_ATTEMPT, resource);
        xmlFree(resolved);
        return nullptr;
    }
    xmlParserInputPtr ret = defaultLoader(resource, ID, ctxt);
    xmlFree(resolved);
    return ret;
}

ORVEX_API int xmlCheckFilename(const char *path) {
    if (path == nullptr) return 0;
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    return S_ISDIR(st.st_mode) ? 2 : 1;
}

ORVEX_API char *xmlParserGetDirectory(const char *filename) {
    xmlRegisterDefaultInputCallbacks();
    bool noMemory;
    return directoryOf(filename, &noMemory);
}

ORVEX_API xmlChar *xmlNormalizeWindowsPath(const xmlChar *path) { return xmlCanonicPath(path); }

}  // extern "C"
