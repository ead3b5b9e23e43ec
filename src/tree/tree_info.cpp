// Inherited properties (xml:base, xml:lang, xml:space), node paths for
// diagnostics and line numbers.

#include "tree/tree_internal.h"

#include <cstdio>
#include <cstring>

#include <orvex/uri.h>

using namespace orvex::tree;

namespace {

bool startsWith(const xmlChar *s, const char *prefix) {
    return xmlStrncmp(s, BAD_CAST prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

// This test only ends the climb in xmlNodeGetBase early. A value with another scheme, such as one
// starting with "file:", fails it and is still resolved against the outer bases.
bool isAbsoluteEnough(const xmlChar *uri) {
    return startsWith(uri, "http://") || startsWith(uri, "ftp://") || startsWith(uri, "urn:");
}

// The href of the first "base" element of an HTML document, looked for
// among the top-level elements and inside "html" and "head".
xmlChar *htmlBase(xmlDocPtr doc) {
    // doc may have no children, in which case the loop does not run and the result is nullptr.
    xmlNodePtr cur = doc->children;
    while (cur != nullptr) {
        if (cur->type == XML_ELEMENT_NODE && cur->name != nullptr) {
            if (xmlStrcasecmp(cur->name, BAD_CAST "html") == 0 ||
                xmlStrcasecmp(cur->name, BAD_CAST "head") == 0) {
                // The cursor moves down and does not come back up. If "html" holds "head" and
                // "head" holds no "base", the search ends with nullptr and the siblings after
                // "head" are not looked at.
                cur = cur->children;
                continue;
            }
            if (xmlStrcasecmp(cur->name, BAD_CAST "base") == 0)
                return xmlGetProp(cur, BAD_CAST "href");
        }
        cur = cur->next;
    }
    return nullptr;
}

// Resolves value against base, releasing both; nullptr when that fails.
xmlChar *resolve(xmlChar *value, xmlChar *base) {
    // Both strings are read here, so they are released only afterwards, and on failure too. The
    // caller must treat both pointers as gone whatever the result.
    xmlChar *ret = xmlBuildURI(value, base);
    xmlFree(value);
    xmlFree(base);
    return ret;
}

}  // namespace

// Climbs from cur to the root, resolving what was collected so far against each outer xml:base,
// with the document's url as the outermost base. For example, xml:base "x/" in a document whose
// url is "/d/e.xml" gives "/d/x/". The result is a new string the caller frees, or nullptr when
// there is no base or a step fails.
ORVEX_API xmlChar *xmlNodeGetBase(xmlDocPtr doc, xmlNodePtr cur) {
    if (cur == nullptr && doc == nullptr) return nullptr;
    // A namespace record has no parent link to climb, so its type is checked before doc or parent
    // is read.
    if (cur != nullptr && cur->type == XML_NAMESPACE_DECL) return nullptr;
    // A doc passed by the caller takes precedence over the node's own.
    if (doc == nullptr) doc = cur->doc;
    if (doc != nullptr && doc->type == XML_HTML_DOCUMENT_NODE) return htmlBase(doc);

    xmlChar *collected = nullptr;
    for (; cur != nullptr; cur = cur->parent) {
        // An entity declaration ends the climb: its uri alone is the answer, and whatever was
        // collected below it is dropped rather than resolved.
        if (cur->type == XML_ENTITY_DECL) {
            xmlFree(collected);
            const xmlChar *uri = reinterpret_cast<xmlEntityPtr>(cur)->uri;
            if (uri == nullptr) return nullptr;
            xmlChar *ret = copyString(uri);
            if (ret == nullptr) errMemory(nullptr);
            return ret;
        }
        if (cur->type != XML_ELEMENT_NODE) continue;
        xmlChar *base = xmlGetNsProp(cur, BAD_CAST "base", XML_XML_NAMESPACE);
        if (base == nullptr) continue;
        if (collected != nullptr) {
            // collected is the inner, relative part and base the outer one, so the argument order
            // matters. resolve has released both, so a failure leaves nothing to free.
            collected = resolve(collected, base);
            if (collected == nullptr) return nullptr;
        } else {
            collected = base;
        }
        if (isAbsoluteEnough(collected)) return collected;
    }
    if (doc != nullptr && doc->url != nullptr) {
        if (collected == nullptr) {
            xmlChar *ret = copyString(doc->url);
            if (ret == nullptr) errMemory(nullptr);
            return ret;
        }
        // resolve frees its second argument, so it gets a copy and the document keeps its url.
        xmlChar *url = copyString(doc->url);
        if (url == nullptr) {
            xmlFree(collected);
            errMemory(nullptr);
            return nullptr;
        }
        return resolve(collected, url);
    }
    // Without a document url the result may still be relative, or nullptr when no xml:base was
    // found.
    return collected;
}

ORVEX_API void xmlNodeSetBase(xmlNodePtr cur, const xmlChar *uri) {
    if (cur == nullptr) return;
    switch (cur->type) {
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_DOCBOOK_DOCUMENT_NODE: {
        auto *doc = reinterpret_cast<xmlDocPtr>(cur);
        // The new url is built before the old one is freed, because uri may point at doc->url
        // itself. A null uri clears the url.
        xmlChar *url = uri != nullptr ? xmlPathToURI(uri) : nullptr;
        freeString(doc->dict, doc->url);
        doc->url = url;
        return;
    }
    case XML_ELEMENT_NODE: {
        xmlNsPtr ns = xmlSearchNsByHref(cur->doc, cur, XML_XML_NAMESPACE);
        if (ns == nullptr) return;
        xmlChar *fixed = uri != nullptr ? xmlPathToURI(uri) : nullptr;
        // When the conversion yields nothing, the caller's string is stored unconverted.
        xmlSetNsProp(cur, ns, BAD_CAST "base", fixed != nullptr ? fixed : uri);
        xmlFree(fixed);
        return;
    }
    default:
        return;
    }
}

// The nearest xml:lang wins, even an empty one, since only nullptr continues the climb. The caller
// frees the result.
ORVEX_API xmlChar *xmlNodeGetLang(xmlNodePtr cur) {
    if (cur != nullptr && cur->type == XML_NAMESPACE_DECL) return nullptr;
    for (; cur != nullptr; cur = cur->parent) {
        xmlChar *lang = xmlGetNsProp(cur, BAD_CAST "lang", XML_XML_NAMESPACE);
        if (lang != nullptr) return lang;
    }
    return nullptr;
}

namespace {

// Sets an attribute of the XML namespace on an element (nothing for other
// kinds; attributes are accepted but carry no attributes of their own).
void setXmlAttr(xmlNodePtr cur, const char *name, const xmlChar *value) {
    if (cur == nullptr) return;
    if (cur->type != XML_ELEMENT_NODE && cur->type != XML_ATTRIBUTE_NODE) return;
    xmlNsPtr ns = xmlSearchNsByHref(cur->doc, cur, XML_XML_NAMESPACE);
    if (ns == nullptr) return;
    xmlSetNsProp(cur, ns, BAD_CAST name, value);
}

}  // namespace

ORVEX_API void xmlNodeSetLang(xmlNodePtr cur, const xmlChar *lang) {
    setXmlAttr(cur, "lang", lang);
}

ORVEX_API int xmlNodeGetSpacePreserve(xmlNodePtr cur) {
    if (cur != nullptr && cur->type == XML_NAMESPACE_DECL) return -1;
    for (; cur != nullptr; cur = cur->parent) {
        xmlChar *space = xmlGetNsProp(cur, BAD_CAST "space", XML_XML_NAMESPACE);
        if (space == nullptr) continue;
        // A value other than the two known words gives -1 and counts as absent: "other" inside an
        // ancestor with "preserve" still yields 1.
        int ret = xmlStrEqual(space, BAD_CAST "preserve") ? 1
                  : xmlStrEqual(space, BAD_CAST "default") ? 0
                                                            : -1;
        xmlFree(space);
        if (ret >= 0) return ret;
    }
    return -1;
}

// Values other than 0 and 1 leave the node unchanged.
ORVEX_API void xmlNodeSetSpacePreserve(xmlNodePtr cur, int val) {
    if (val == 0)
        setXmlAttr(cur, "space", BAD_CAST "default");
    else if (val == 1)
        setXmlAttr(cur, "space", BAD_CAST "preserve");
}

// ---------------------------------------------------------------------------
// Node paths

namespace {

// 1-based position of n among the siblings that match it, or 0 when no
// sibling matches (no index is written then).
template <class Match>
int position(xmlNodePtr n, Match match) {
    int before = 0;
    for (xmlNodePtr s = n->prev; s != nullptr; s = s->prev)
        if (match(s)) before++;
    // Two matches before n give 3; the later siblings then need no look.
    if (before != 0) return before + 1;
    // With no match before n, one match after it is enough to make the index 1 necessary.
    for (xmlNodePtr s = n->next; s != nullptr; s = s->next)
        if (match(s)) return 1;
    return 0;
}

bool sameElementName(xmlNodePtr a, xmlNodePtr b) {
    if (a->type != XML_ELEMENT_NODE || !xmlStrEqual(a->name, b->name)) return false;
    // Prefixes are compared rather than namespace names, because the prefix is what the step
    // shows. Pointer equality also covers two elements without a namespace.
    return a->ns == b->ns ||
           (a->ns != nullptr && b->ns != nullptr && xmlStrEqual(a->ns->prefix, b->ns->prefix));
}

// Appends the step for n to steps; *next receives the node above it.
bool addStep(xmlNodePtr n, StrBuf &steps, xmlNodePtr *next) {
    char name[100];
    // The longest index, "[2147483647]", takes 12 characters and a NUL, so it fits. It stays empty
    // when position returns 0.
    char index[16] = "";
    auto withIndex = [&index](int occur) {
        if (occur > 0) std::snprintf(index, sizeof(index), "[%d]", occur);
    };
    *next = n->parent;
    switch (n->type) {
    case XML_ELEMENT_NODE: {
        bool generic = n->ns != nullptr && n->ns->prefix == nullptr;
        if (generic)
            std::snprintf(name, sizeof(name), "*");
        else if (n->ns != nullptr)
            std::snprintf(name, sizeof(name), "%s:%s", reinterpret_cast<const char *>(n->ns->prefix),
                          n->name != nullptr ? reinterpret_cast<const char *>(n->name) : "");
        else
            std::snprintf(name, sizeof(name), "%s",
                          n->name != nullptr ? reinterpret_cast<const char *>(n->name) : "");
        withIndex(position(n, [n, generic](xmlNodePtr s) {
            return generic ? s->type == XML_ELEMENT_NODE : sameElementName(s, n);
        }));
        return steps.add("/") && steps.add(name) && steps.add(index);
    }
    // No index is needed, since an attribute name occurs once per element.
    case XML_ATTRIBUTE_NODE:
        if (!steps.add("/@")) return false;
        if (n->ns != nullptr && n->ns->prefix != nullptr)
            if (!steps.add(n->ns->prefix) || !steps.add(":")) return false;
        return steps.add(n->name);
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        // Text and CDATA are counted together because text() in XPath selects both.
        withIndex(position(n, [](xmlNodePtr s) {
            return s->type == XML_TEXT_NODE || s->type == XML_CDATA_SECTION_NODE;
        }));
        return steps.add("/text()") && steps.add(index);
    case XML_COMMENT_NODE:
        withIndex(position(n, [](xmlNodePtr s) { return s->type == XML_COMMENT_NODE; }));
        return steps.add("/comment()") && steps.add(index);
    case XML_PROCESSING_INSTRUCTION_NODE:
        withIndex(position(n, [n](xmlNodePtr s) {
            return s->type == XML_PROCESSING_INSTRUCTION_NODE && xmlStrEqual(s->name, n->name);
        }));
        return steps.add("/processing-instruction('") && steps.add(n->name) && steps.add("')") &&
               steps.add(index);
    default:
        // This step has no leading "/", which is why xmlGetNodePath checks the first byte of the
        // topmost step.
        return steps.add("?");
    }
}

}  // namespace

ORVEX_API xmlChar *xmlGetNodePath(xmlNodePtr node) {
    if (node == nullptr || node->type == XML_NAMESPACE_DECL) return nullptr;
    // Steps are collected from the node upwards into one buffer, then
    // written out in reverse order: no copying of the path per level.
    StrBuf steps;
    // starts[i] is the offset in steps where step i begins, step 0 being the node itself. For b
    // inside a, steps holds "/b/a" and starts holds 0 and 2; written backwards that gives "/a/b".
    size_t *starts = nullptr;
    size_t count = 0, capacity = 0;
    bool ok = true;
    for (xmlNodePtr cur = node; cur != nullptr && ok;) {
        if (count == capacity) {
            size_t grown = capacity == 0 ? 32 : capacity * 2;
            // On failure the old block stays in starts and is freed at the end.
            auto *bigger = static_cast<size_t *>(xmlRealloc(starts, grown * sizeof(size_t)));
            if (bigger == nullptr) {
                ok = false;
                break;
            }
            starts = bigger;
            capacity = grown;
        }
        starts[count] = steps.size();
        if (isDocument(cur->type)) {
            // The path ends here; it must begin with "/".
            bool rooted = count > 0 && steps.data()[starts[count - 1]] == '/';
            if (!rooted) {
                // For the document node itself count is 0, so this adds the only step and the path
                // is "/".
                ok = steps.add("/");
                count++;
            }
            break;
        }
        xmlNodePtr next = nullptr;
        ok = addStep(cur, steps, &next);
        count++;
        cur = next;
    }
    xmlChar *ret = nullptr;
    if (ok && !steps.failed()) {
        StrBuf path;
        for (size_t i = count; i-- > 0;) {
            // A step ends where the next one begins; the last one collected ends with the buffer.
            size_t end = i + 1 < count ? starts[i + 1] : steps.size();
            // The result needs no check here, because take returns nullptr after a failed
            // addition.
            path.add(steps.data() + starts[i], end - starts[i]);
        }
        ret = path.take();
    }
    xmlFree(starts);
    if (ret == nullptr) errMemory("getting node path");
    return ret;
}

ORVEX_API long xmlGetLineNo(xmlNodePtr node) {
    auto hasLine = [](const xmlNode *n) {
        return n->type == XML_ELEMENT_NODE || n->type == XML_TEXT_NODE ||
               n->type == XML_COMMENT_NODE || n->type == XML_PROCESSING_INSTRUCTION_NODE;
    };
    for (int pass = 0; node != nullptr && pass < 2; pass++) {
        if (node->type == XML_NAMESPACE_DECL) return -1;
        if (hasLine(node)) return static_cast<long>(node->line);
        // An attribute's siblings are attributes, which hasLine rejects, so the search goes
        // straight to the element.
        if (node->type != XML_ATTRIBUTE_NODE)
            for (xmlNodePtr s = node->prev; s != nullptr; s = s->prev)
                if (hasLine(s)) return static_cast<long>(s->line);
        // The nearest element ancestor answers for itself.
        node = node->parent;
        if (node == nullptr || node->type != XML_ELEMENT_NODE) return -1;
    }
    return -1;
}
