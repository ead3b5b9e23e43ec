// The catalog processing instruction: <?oasis-xml-catalog catalog="URL"?>
// before the root element names a catalog for this document only.

#include <orvex/catalog.h>
#include <orvex/parser.h>
#include <orvex/xmlmemory.h>
#include <orvex/xmlstring.h>

#include "parser/parser_entry_internal.h"
#include "parser/parser_errors.h"

namespace orvex::parser {
namespace {

bool blank(xmlChar c) { return c == 0x20 || c == 0x9 || c == 0xA || c == 0xD; }

const xmlChar *skipBlank(const xmlChar *p) {
    while (blank(*p)) p++;
    return p;
}

// The URL of `catalog = "URL"` with nothing but blanks after it, as a new
// string; NULL when the data has another form (or on a memory failure,
// *noMemory then set).
xmlChar *catalogUrl(const xmlChar *data, bool *noMemory) {
    const xmlChar *p = skipBlank(data);
    if (xmlStrncmp(p, reinterpret_cast<const xmlChar *>("catalog"), 7) != 0) return nullptr;
    p = skipBlank(p + 7);
    if (*p != '=') return nullptr;
    p = skipBlank(p + 1);
    xmlChar quote = *p;
    if (quote != '"' && quote != '\'') return nullptr;
    const xmlChar *start = ++p;
    while (*p != 0 && *p != quote) p++;
    if (*p != quote) return nullptr;
    const xmlChar *end = p;
    if (*skipBlank(p + 1) != 0) return nullptr;
    xmlChar *url = xmlStrndup(start, static_cast<int>(end - start));
    if (url == nullptr) *noMemory = true;
    return url;
}

}  // namespace

void handleCatalogPI(xmlParserCtxtPtr ctxt, xmlParserInputState saved, const xmlChar *target,
                     const xmlChar *data) {
    if (saved != XML_PARSER_START && saved != XML_PARSER_MISC) return;
    if (!xmlStrEqual(target, reinterpret_cast<const xmlChar *>("oasis-xml-catalog"))) return;
    xmlCatalogAllow allow = xmlCatalogGetDefaults();
    if (allow != XML_CATALOG_ALLOW_DOCUMENT && allow != XML_CATALOG_ALLOW_ALL) return;
    const xmlChar empty[] = {0};
    bool noMemory = false;
    xmlChar *url = catalogUrl(data != nullptr ? data : empty, &noMemory);
    if (url == nullptr) {
        if (noMemory)
            errMemory(ctxt, nullptr);
        else
            warningStr(ctxt, 93, "Catalog PI syntax error: %s\n", data != nullptr ? data : empty,
                       nullptr);
        return;
    }
    ctxt->localCatalogs = xmlCatalogAddLocal(ctxt->localCatalogs, url);
    xmlFree(url);
}

}  // namespace orvex::parser
