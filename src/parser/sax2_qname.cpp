// Splitting qualified names for the old-mode tree builder.

#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/xmlmemory.h>
#include <orvex/xmlstring.h>

#include "parser/parser_errors.h"

extern "C" {

ORVEX_API xmlChar *xmlSplitQName(xmlParserCtxtPtr ctxt, const xmlChar *name, xmlChar **prefix) {
    if (prefix == nullptr) return nullptr;
    *prefix = nullptr;
    if (name == nullptr) return nullptr;
    // A leading ':' is not a prefix separator: the name stays whole.
    if (name[0] == ':') return xmlStrdup(name);
    const xmlChar *colon = xmlStrchr(name, ':');
    if (colon == nullptr) return xmlStrdup(name);
    const xmlChar *local = colon + 1;
    // Both parts must be NCNames; otherwise the name is kept whole, without
    // a prefix, so nothing of it is lost.
    xmlChar *pfx = xmlStrndup(name, static_cast<int>(colon - name));
    if (pfx == nullptr) return nullptr;
    if (local[0] == 0 || xmlValidateNCName(local, 0) != 0 || xmlValidateNCName(pfx, 0) != 0) {
        xmlFree(pfx);
        orvex::parser::nsError(ctxt, 202, "Name %s is not XML Namespace compliant\n", name,
                               nullptr, nullptr);
        return xmlStrdup(name);
    }
    xmlChar *ret = xmlStrdup(local);
    if (ret == nullptr) {
        xmlFree(pfx);
        return nullptr;
    }
    *prefix = pfx;
    return ret;
}

}  // extern "C"
