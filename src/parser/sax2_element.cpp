// Elements and attributes for the tree builder, in namespace mode (the
// parser has resolved prefixes and hands over interned names) and in the
// old mode (qualified names and attribute pairs, resolved here).

#include <cstring>

#include <orvex/dict.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/uri.h>
#include <orvex/valid.h>
#include <orvex/xmlmemory.h>

#include "containers/dict_intern.h"
#include "parser/parser_errors.h"
#include "parser/parser_internal.h"
#include "parser/sax2_internal.h"
#include "tree/tree_internal.h"

using orvex::parser::nsError;
using orvex::parser::nsWarning;

namespace orvex::sax2 {
namespace {

constexpr int kCompleteAttrs = 4;

bool mayInternNames(xmlParserCtxtPtr ctxt, xmlDocPtr doc) {
    return ctxt->useDictNames && ctxt->dict != nullptr && doc != nullptr && doc->dict == ctxt->dict;
}

// Whether the context's dictionary owns name: through the context's name
// memory when it has one (the parser's names come from there).
bool dictionaryOwns(xmlParserCtxtPtr ctxt, const xmlChar *name) {
    if (auto *cache = static_cast<orvex::dict::NameCache *>(ctxt->nameCache))
        return cache->owns(ctxt->dict, name);
    return xmlDictOwns(ctxt->dict, name) == 1;
}

// Validation was asked for but there is nothing to validate against:
// reported once, then validation is off.
void checkDtdPresent(xmlParserCtxtPtr ctxt) {
    xmlDocPtr doc = ctxt->document;
    if (!ctxt->validating || doc->extSubset != nullptr) return;
    xmlDtdPtr dtd = doc->intSubset;
    if (dtd != nullptr && (dtd->notations != nullptr || dtd->elements != nullptr ||
                           dtd->attributes != nullptr || dtd->entities != nullptr))
        return;
    validityError(ctxt, 94, "Validation failed: no DTD found !", nullptr, nullptr);
    ctxt->validating = 0;
}

// Pushes a new element and links it where it belongs: under the document
// when there is no current node, else as the last child of the current
// element (after the current node when that is not an element). The node
// is freed when it cannot be pushed.
bool enterElement(xmlParserCtxtPtr ctxt, xmlNodePtr node) {
    xmlNodePtr parent = ctxt->currentNode;
    if (orvex::parser::pushNode(ctxt, node) < 0) {
        xmlFreeNode(node);
        return false;
    }
    if (parent == nullptr)
        xmlAddChild(reinterpret_cast<xmlNodePtr>(ctxt->document), node);
    else if (parent->type == XML_ELEMENT_NODE && parent->doc == node->doc)
        appendChild(parent, node);
    else if (parent->type == XML_ELEMENT_NODE)
        xmlAddChild(parent, node);
    else
        xmlAddNextSibling(parent, node);
    endText(ctxt, node->prev);
    if (ctxt->recordNodeInfo && ctxt->input != nullptr) {
        xmlParserNodeInfo info{};
        info.node = node;
        info.beginPos = ctxt->input->consumedBytes +
                        static_cast<unsigned long>(ctxt->input->cur - ctxt->input->base);
        info.beginLine = static_cast<unsigned long>(ctxt->input->line);
        xmlParserAddNodeInfo(ctxt, &info);
    }
    return true;
}

// The end of the current element, shared by both modes.
void leaveElement(xmlParserCtxtPtr ctxt) {
    xmlNodePtr cur = ctxt->currentNode;
    if (cur != nullptr && ctxt->recordNodeInfo && ctxt->input != nullptr) {
        xmlParserNodeInfo info{};
        const xmlParserNodeInfo *begun = xmlParserFindNodeInfo(ctxt, cur);
        if (begun != nullptr) info = *begun;
        info.node = cur;
        info.endPos = ctxt->input->consumedBytes +
                      static_cast<unsigned long>(ctxt->input->cur - ctxt->input->base);
        info.endLine = static_cast<unsigned long>(ctxt->input->line);
        xmlParserAddNodeInfo(ctxt, &info);
    }
    endText(ctxt, cur != nullptr ? cur->last : nullptr);
    if (cur != nullptr && validatingWithSubset(ctxt))
        ctxt->isValid &= xmlValidateOneElement(&ctxt->validCtxt, ctxt->document, cur);
    orvex::parser::popNode(ctxt);
}

// Once the DTD is complete (at the root element): the declaration pass and
// the root check.
void finishDtd(xmlParserCtxtPtr ctxt) {
    if (!ctxt->validating || ctxt->validCtxt.marker != XML_VCTXT_EMBEDDED) return;
    int chk = xmlValidateDtdFinal(&ctxt->validCtxt, ctxt->document);
    if (chk <= 0) ctxt->isValid = 0;
    if (chk < 0) ctxt->isWellFormed = 0;
    ctxt->isValid &= xmlValidateRoot(&ctxt->validCtxt, ctxt->document);
    ctxt->validCtxt.marker = XML_VCTXT_DTD_FINISHED;
}

// The context's record storage.
orvex::tree::RecordPool **recordPool(xmlParserCtxtPtr ctxt) {
    return reinterpret_cast<orvex::tree::RecordPool **>(&ctxt->recordPool);
}

// A new element record: recycled when the pull reader left one, else
// carved from the context's record storage. name is taken as it is when
// intern is set, else copied as the tree copies names.
xmlNodePtr newElement(xmlParserCtxtPtr ctxt, const xmlChar *name, bool intern) {
    xmlDocPtr doc = ctxt->document;
    xmlNodePtr node = ctxt->freeElements;
    if (node != nullptr) {
        const xmlChar *owned = intern ? name : xmlStrdup(name);
        if (owned == nullptr) return nullptr;
        ctxt->freeElements = node->next;
        ctxt->freeElementCount--;
        std::memset(node, 0, sizeof(*node));
        node->type = XML_ELEMENT_NODE;
        node->name = owned;
        node->doc = doc;
        registerNode(node);
        return node;
    }
    const xmlChar *owned = intern ? name : orvex::tree::docName(doc, name);
    if (owned == nullptr) return nullptr;
    node = static_cast<xmlNodePtr>(orvex::tree::newRecord(recordPool(ctxt), sizeof(xmlNode)));
    if (node == nullptr) {
        if (!intern) orvex::tree::freeString(orvex::tree::dictOf(doc), owned);
        return nullptr;
    }
    node->type = XML_ELEMENT_NODE;
    node->name = owned;
    node->doc = doc;
    registerNode(node);
    return node;
}

// A new attribute record appended to elem after *tail (which is updated),
// without value. With takeName the record takes name as it is (interned or
// allocated for it); otherwise a copy.
xmlAttrPtr newAttribute(xmlParserCtxtPtr ctxt, xmlNodePtr elem, xmlNsPtr ns,
                        const xmlChar *name, bool takeName, xmlAttrPtr *tail) {
    const xmlChar *owned = takeName ? name : xmlStrdup(name);
    if (owned == nullptr) return nullptr;
    xmlAttrPtr attr = ctxt->freeAttrs;
    if (attr != nullptr) {
        ctxt->freeAttrs = attr->next;
        ctxt->freeAttrCount--;
        std::memset(attr, 0, sizeof(*attr));
    } else {
        // Carved records arrive zero-filled.
        attr = static_cast<xmlAttrPtr>(orvex::tree::newRecord(recordPool(ctxt), sizeof(xmlAttr)));
        if (attr == nullptr) {
            if (!takeName) xmlFree(const_cast<xmlChar *>(owned));
            return nullptr;
        }
    }
    attr->type = XML_ATTRIBUTE_NODE;
    attr->parent = elem;
    attr->doc = elem->doc;
    attr->ns = ns;
    attr->name = owned;
    xmlAttrPtr last = *tail;
    if (last == nullptr) {
        last = elem->properties;
        while (last != nullptr && last->next != nullptr) last = last->next;
    }
    if (last == nullptr) {
        elem->properties = attr;
    } else {
        last->next = attr;
        attr->prev = last;
    }
    *tail = attr;
    registerNode(reinterpret_cast<xmlNodePtr>(attr));
    return attr;
}

// The value nodes of an attribute: one text node, or text and entity
// references for a copied value that may hold them.
bool setAttrValue(xmlParserCtxtPtr ctxt, xmlAttrPtr attr, const xmlChar *value, int len,
                  bool mayHoldRefs) {
    xmlDocPtr doc = attr->doc;
    xmlNodePtr list;
    if (mayHoldRefs && len > 0 && orvex::parser::holdsByte(value, static_cast<size_t>(len), '&')) {
        list = xmlStringLenGetNodeList(doc, value, len);
        if (list == nullptr) return false;
    } else {
        list = newTextNode(ctxt, doc, value, len, true);
        if (list == nullptr) return false;
    }
    attr->children = list;
    for (xmlNodePtr n = list; n != nullptr; n = n->next) {
        n->parent = reinterpret_cast<xmlNodePtr>(attr);
        n->doc = doc;
        attr->last = n;
    }
    return true;
}

// The qualified name prefix:local in buf (of size cap) or allocated.
xmlChar *qualifiedName(const xmlChar *prefix, const xmlChar *local, xmlChar *buf, int cap) {
    if (prefix == nullptr) return const_cast<xmlChar *>(local);
    return xmlBuildQName(local, prefix, buf, cap);
}

// The tree keeps no record of a declaration of the reserved prefix xml, but
// for DTD validation it is an attribute like any other and must be declared.
// The stand-in record does not outlive the call: the validator keeps
// namespace values in the ID and reference tables by name only.
void validateXmlPrefixDecl(xmlParserCtxtPtr ctxt, xmlNodePtr elem, const xmlChar *elemPrefix,
                           const xmlChar *value) {
    if (ctxt->htmlMode || !validatingWithSubset(ctxt) || value == nullptr) return;
    xmlNs ns{};
    ns.type = XML_NAMESPACE_DECL;
    ns.href = value;
    ns.prefix = u("xml");
    ctxt->isValid &=
        xmlValidateOneNamespace(&ctxt->validCtxt, ctxt->document, elem, elemPrefix, &ns, value);
}

// Per-attribute validation while parsing with a DTD. In namespace mode the
// parser has already collapsed the spaces of values it knows to be of a
// non-CDATA type, so the normalisation runs only when such types exist; the
// old mode hands values over as written and always normalises.
void validateAttribute(xmlParserCtxtPtr ctxt, xmlNodePtr elem, xmlAttrPtr attr,
                       const xmlChar *prefix, const xmlChar *value, int len, bool normalize) {
    xmlChar *dup = nullptr;
    if (!ctxt->substituteEntities && len > 0 &&
        std::memchr(value, '&', static_cast<size_t>(len)) != nullptr) {
        ctxt->entityDepth++;
        dup = xmlStringLenDecodeEntities(ctxt, value, len, XML_SUBSTITUTE_REF, 0, 0, 0);
        ctxt->entityDepth--;
    }
    if (dup == nullptr) dup = xmlStrndup(value, len);
    if (dup == nullptr) {
        orvex::parser::errMemory(ctxt, "xmlSAX2AttributeNs");
        return;
    }
    if (normalize) {
        xmlChar buf[50];
        xmlChar *full = qualifiedName(prefix, attr->name, buf, sizeof(buf));
        if (full == nullptr) {
            ctxt->isValid = 0;
        } else {
            // The standalone check reports through the validation context
            // and clears its flag; the parser's own flag must follow it.
            int saved = ctxt->validCtxt.valid;
            ctxt->validCtxt.valid = 1;
            xmlChar *norm = xmlValidCtxtNormalizeAttributeValue(&ctxt->validCtxt, ctxt->document,
                                                                elem, full, dup);
            if (ctxt->validCtxt.valid == 0) ctxt->isValid = 0;
            ctxt->validCtxt.valid &= saved;
            if (norm != nullptr) {
                xmlFree(dup);
                dup = norm;
            }
            if (full != buf && full != attr->name) xmlFree(full);
        }
    }
    ctxt->isValid &= xmlValidateOneAttribute(&ctxt->validCtxt, ctxt->document, elem, attr, dup);
    xmlFree(dup);
}

// ID and reference registration of a value of len bytes (not necessarily
// NUL-terminated).
void registerValue(xmlParserCtxtPtr ctxt, xmlNodePtr elem, xmlAttrPtr attr, const xmlChar *value,
                   int len, bool terminated) {
    IdKind kind = idKind(ctxt, elem, attr);
    if (kind == IdKind::None) return;
    if (terminated) {
        registerIdsAs(ctxt, attr, value, kind);
        return;
    }
    xmlChar *copy = xmlStrndup(value, len);
    if (copy == nullptr) {
        orvex::parser::errMemory(ctxt, "xmlSAX2AttributeNs");
        return;
    }
    registerIdsAs(ctxt, attr, copy, kind);
    xmlFree(copy);
}

// One attribute of xmlSAX2StartElementNs.
void buildAttribute(xmlParserCtxtPtr ctxt, xmlNodePtr elem, const xmlChar *localname,
                    const xmlChar *prefix, const xmlChar *value, const xmlChar *valueend,
                    bool intern, xmlAttrPtr *tail) {
    xmlNsPtr ns = prefix != nullptr ? xmlSearchNs(ctxt->document, elem, prefix) : nullptr;
    xmlAttrPtr attr = newAttribute(ctxt, elem, ns, localname, intern, tail);
    if (attr == nullptr) {
        orvex::parser::errMemory(ctxt, "xmlSAX2AttributeNs");
        return;
    }
    int len = value != nullptr && valueend != nullptr ? static_cast<int>(valueend - value) : 0;
    if (value == nullptr) value = u("");
    // A value still in the input ends at its quote; a copied one ends with
    // a NUL and may carry entity references when they are not substituted.
    bool copied = valueend == nullptr || *valueend == 0;
    bool keepRefs = !ctxt->substituteEntities && !ctxt->htmlMode && copied;
    if (!setAttrValue(ctxt, attr, value, len, keepRefs)) {
        orvex::parser::errMemory(ctxt, "xmlSAX2AttributeNs");
        return;
    }
    if (!ctxt->htmlMode && validatingWithSubset(ctxt))
        validateAttribute(ctxt, elem, attr, prefix, value, len, ctxt->specialAttrs != nullptr);
    else
        registerValue(ctxt, elem, attr, value, len, copied);
}

}  // namespace
}  // namespace orvex::sax2

using namespace orvex::sax2;

extern "C" {

ORVEX_API void xmlSAX2StartElementNs(void *ctx, const xmlChar *localname,
                                     const xmlChar *prefix, const xmlChar *URI,
                                     int nb_namespaces, const xmlChar **namespaces,
                                     int nb_attributes, int nb_defaulted,
                                     const xmlChar **attributes) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr || ctxt->document == nullptr || localname == nullptr) return;
    xmlDocPtr doc = ctxt->document;
    if (ctxt->validating) checkDtdPresent(ctxt);

    bool intern = mayInternNames(ctxt, doc) && dictionaryOwns(ctxt, localname);
    xmlNodePtr ret = newElement(ctxt, localname, intern);
    if (ret == nullptr) {
        outOfMemory(ctxt, "xmlSAX2StartElementNs");
        return;
    }
    if (ctxt->lineNumbers) ret->line = nodeLine(ctxt);

    xmlNsPtr lastNs = nullptr;
    for (int i = 0; i < nb_namespaces && namespaces != nullptr; i++) {
        const xmlChar *pref = namespaces[2 * i];
        const xmlChar *uri = namespaces[2 * i + 1];
        if (pref != nullptr && xmlStrEqual(pref, u("xml"))) continue;
        xmlNsPtr ns = xmlNewNs(nullptr, uri, pref);
        if (ns == nullptr) {
            xmlFreeNode(ret);
            outOfMemory(ctxt, "xmlSAX2StartElementNs");
            return;
        }
        if (lastNs == nullptr)
            ret->nsDecls = ns;
        else
            lastNs->next = ns;
        lastNs = ns;
        if (URI != nullptr && (pref == prefix || (pref != nullptr && xmlStrEqual(pref, prefix))))
            ret->ns = ns;
    }

    xmlNodePtr parent = ctxt->currentNode;
    if (!enterElement(ctxt, ret)) return;

    if (!ctxt->htmlMode && validatingWithSubset(ctxt))
        for (xmlNsPtr ns = ret->nsDecls; ns != nullptr; ns = ns->next)
            ctxt->isValid &=
                xmlValidateOneNamespace(&ctxt->validCtxt, doc, ret, prefix, ns, ns->href);
    for (int i = 0; i < nb_namespaces && namespaces != nullptr; i++)
        if (namespaces[2 * i] != nullptr && xmlStrEqual(namespaces[2 * i], u("xml")))
            validateXmlPrefixDecl(ctxt, ret, prefix, namespaces[2 * i + 1]);

    if (nb_defaulted > 0 && (ctxt->loadSubsetFlags & kCompleteAttrs) == 0)
        nb_attributes -= nb_defaulted < nb_attributes ? nb_defaulted : nb_attributes;

    if (URI != nullptr && ret->ns == nullptr) {
        ret->ns = parent != nullptr ? xmlSearchNs(doc, parent, prefix) : nullptr;
        if (ret->ns == nullptr && prefix != nullptr && xmlStrEqual(prefix, u("xml")))
            ret->ns = xmlSearchNs(doc, ret, prefix);
        if (ret->ns == nullptr) {
            if (xmlNewNs(ret, nullptr, prefix) == nullptr && prefix != nullptr &&
                !xmlStrEqual(prefix, u("xml"))) {
                orvex::parser::errMemory(ctxt, "xmlSAX2StartElementNs");
                return;
            }
            nsWarning(ctxt, 201, "Namespace prefix %s was not found\n", prefix, nullptr);
        }
    }

    xmlAttrPtr tail = nullptr;
    for (int j = 0; j < nb_attributes && attributes != nullptr; j++) {
        const xmlChar **a = attributes + 5 * j;
        if (a[0] == nullptr) continue;
        bool internAttr = mayInternNames(ctxt, doc) && dictionaryOwns(ctxt, a[0]);
        buildAttribute(ctxt, ret, a[0], a[1], a[3], a[4], internAttr, &tail);
        if (ctxt->state == XML_PARSER_EOF && ctxt->saxDisabled) return;
    }

    if (ctxt->validating) finishDtd(ctxt);
}

ORVEX_API void xmlSAX2EndElementNs(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr) return;
    leaveElement(ctxt);
}

ORVEX_API void xmlSAX2EndElement(void *ctx, const xmlChar *) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr) return;
    leaveElement(ctxt);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The old mode: qualified names and (name, value) pairs.

namespace orvex::sax2 {
namespace {

bool isNsDeclName(const xmlChar *name) {
    return xmlStrEqual(name, u("xmlns")) || xmlStrncmp(name, u("xmlns:"), 6) == 0;
}

// Warns about a namespace name that is not an absolute URI reference.
// prefix is NULL for the default namespace.
void checkNsUri(xmlParserCtxtPtr ctxt, const xmlChar *prefix, const xmlChar *value) {
    xmlURIPtr uri = xmlParseURI(c(value));
    if (uri == nullptr) {
        if (prefix == nullptr)
            nsWarning(ctxt, 99, "xmlns: %s not a valid URI\n", value, nullptr);
        else
            nsWarning(ctxt, 99, "xmlns:%s: %s not a valid URI\n", prefix, value);
        return;
    }
    if (uri->scheme == nullptr) {
        if (prefix == nullptr)
            nsWarning(ctxt, 100, "xmlns: URI %s is not absolute\n", value, nullptr);
        else
            nsWarning(ctxt, 100, "xmlns:%s: URI %s is not absolute\n", prefix, value);
    }
    xmlFreeURI(uri);
}

// A namespace declaration attribute (xmlns or xmlns:p) of an element.
void declareNamespace(xmlParserCtxtPtr ctxt, xmlNodePtr elem, const xmlChar *elemPrefix,
                      const xmlChar *att, const xmlChar *value) {
    const xmlChar *prefix = nullptr;
    if (att[5] == ':') {
        prefix = att + 6;
        if (prefix[0] == 0) {
            nsError(ctxt, 35, "invalid namespace declaration '%s'\n", att, nullptr, nullptr);
            return;
        }
        if (value[0] == 0) {
            nsError(ctxt, 204, "Empty namespace name for prefix %s\n", prefix, nullptr, nullptr);
            return;
        }
    }
    if (value[0] != 0) checkNsUri(ctxt, prefix, value);
    // xmlNewNs refuses the prefix xml and a second declaration of a prefix
    // on one element; any other refusal is a memory failure.
    if (prefix != nullptr && xmlStrEqual(prefix, u("xml"))) {
        validateXmlPrefixDecl(ctxt, elem, elemPrefix, value);
        return;
    }
    for (xmlNsPtr d = elem->nsDecls; d != nullptr; d = d->next)
        if (d->prefix == prefix || (d->prefix != nullptr && xmlStrEqual(d->prefix, prefix))) return;
    xmlNsPtr ns = xmlNewNs(elem, value, prefix);
    if (ns == nullptr) {
        outOfMemory(ctxt, "xmlSAX2StartElement");
        return;
    }
    if (!ctxt->htmlMode && validatingWithSubset(ctxt))
        ctxt->isValid &=
            xmlValidateOneNamespace(&ctxt->validCtxt, ctxt->document, elem, elemPrefix, ns, value);
}

// One ordinary attribute of the old mode.
void buildAttributeV1(xmlParserCtxtPtr ctxt, xmlNodePtr elem, const xmlChar *fullname,
                      const xmlChar *value, xmlAttrPtr *tail) {
    xmlChar *prefix = nullptr;
    xmlChar *name;
    size_t flen = static_cast<size_t>(xmlStrlen(fullname));
    if (ctxt->htmlMode) {
        name = xmlStrdup(fullname);
    } else if (flen > 0 && fullname[flen - 1] == ':') {
        nsWarning(ctxt, 106, "Avoid attribute ending with ':' like '%s'\n", fullname, nullptr);
        name = xmlStrdup(fullname);
    } else {
        name = xmlSplitQName(ctxt, fullname, &prefix);
    }
    if (name == nullptr) {
        xmlFree(prefix);
        orvex::parser::errMemory(ctxt, "xmlSAX2StartElement");
        return;
    }
    xmlNsPtr ns = nullptr;
    if (prefix != nullptr) {
        ns = xmlSearchNs(ctxt->document, elem, prefix);
        if (ns == nullptr) {
            // The qualified name stays the attribute's name, without a
            // namespace: nothing is lost.
            nsError(ctxt, 201, "Namespace prefix %s of attribute %s is not defined\n", prefix,
                    name, nullptr);
            xmlChar *whole = xmlStrdup(fullname);
            xmlFree(name);
            name = whole;
            if (name == nullptr) {
                xmlFree(prefix);
                orvex::parser::errMemory(ctxt, "xmlSAX2StartElement");
                return;
            }
        } else {
            for (xmlAttrPtr p = elem->properties; p != nullptr; p = p->next) {
                if (p->ns != nullptr && xmlStrEqual(p->name, name) &&
                    xmlStrEqual(p->ns->href, ns->href)) {
                    nsError(ctxt, 42, "Attribute %s in %s redefined\n", name, ns->href, nullptr);
                    xmlFree(name);
                    xmlFree(prefix);
                    return;
                }
            }
        }
    }
    xmlAttrPtr attr = newAttribute(ctxt, elem, ns, name, true, tail);
    if (attr == nullptr) {
        xmlFree(name);
        xmlFree(prefix);
        orvex::parser::errMemory(ctxt, "xmlSAX2StartElement");
        return;
    }
    if (value == nullptr) value = u("");
    int len = xmlStrlen(value);
    bool keepRefs = !ctxt->substituteEntities && !ctxt->htmlMode;
    if (!setAttrValue(ctxt, attr, value, len, keepRefs)) {
        xmlFree(prefix);
        orvex::parser::errMemory(ctxt, "xmlSAX2StartElement");
        return;
    }
    if (!ctxt->htmlMode && validatingWithSubset(ctxt))
        validateAttribute(ctxt, elem, attr, ns != nullptr ? prefix : nullptr, value, len, true);
    else
        registerIds(ctxt, elem, attr, value);
    xmlFree(prefix);
}

bool hasAttribute(const xmlChar **atts, const xmlChar *name) {
    for (int i = 0; atts != nullptr && atts[i] != nullptr; i += 2)
        if (xmlStrEqual(atts[i], name)) return true;
    return false;
}

// Attributes the DTD defaults for an element, as (name, value) pairs:
// names allocated, values borrowed from the declarations.
struct Defaults {
    const xmlChar **pairs = nullptr;
    int count = 0;
    int capacity = 0;
    bool failed = false;

    ~Defaults() {
        for (int i = 0; i < count; i++) xmlFree(const_cast<xmlChar *>(pairs[2 * i]));
        xmlFree(pairs);
    }
    void add(xmlChar *name, const xmlChar *value) {
        if (name == nullptr) {
            failed = true;
            return;
        }
        if (count == capacity) {
            int cap = capacity == 0 ? 4 : capacity * 2;
            auto *grown = static_cast<const xmlChar **>(
                xmlRealloc(pairs, static_cast<size_t>(cap) * 2 * sizeof(xmlChar *)));
            if (grown == nullptr) {
                xmlFree(name);
                failed = true;
                return;
            }
            pairs = grown;
            capacity = cap;
        }
        pairs[2 * count] = name;
        pairs[2 * count + 1] = value;
        count++;
    }
};

// Collects the defaults of the element declared as (name, prefix) that the
// start tag leaves out. Namespace declarations are always taken; other
// attributes when complete attributes are asked for. In a standalone
// document a default from the external subset is a validity error.
void collectDefaults(xmlParserCtxtPtr ctxt, const xmlChar *fullname, const xmlChar *name,
                     const xmlChar *prefix, const xmlChar **atts, Defaults *out) {
    xmlDocPtr doc = ctxt->document;
    for (int pass = 0; pass < 2; pass++) {
        xmlDtdPtr dtd = pass == 0 ? doc->intSubset : doc->extSubset;
        if (dtd == nullptr) continue;
        xmlElementPtr decl = xmlGetDtdQElementDesc(dtd, name, prefix);
        if (decl == nullptr) continue;
        for (xmlAttributePtr a = decl->attributes; a != nullptr; a = a->nextInElement) {
            if (a->defaultValue == nullptr) continue;
            if (pass == 1 && doc->intSubset != nullptr &&
                xmlGetDtdQAttrDesc(doc->intSubset, a->elementName, a->name, a->prefix) != nullptr)
                continue;
            xmlChar buf[50];
            xmlChar *full = qualifiedName(a->prefix, a->name, buf, sizeof(buf));
            if (full == nullptr) {
                out->failed = true;
                return;
            }
            bool present = hasAttribute(atts, full);
            for (int i = 0; !present && i < out->count; i++)
                present = xmlStrEqual(out->pairs[2 * i], full);
            if (!present) {
                if (pass == 1 && doc->standalone == 1)
                    validityError(ctxt, 538,
                                  "standalone: attribute %s on %s defaulted from external "
                                  "subset\n",
                                  full, fullname);
                bool nsDecl = (a->prefix == nullptr && xmlStrEqual(a->name, u("xmlns"))) ||
                              xmlStrEqual(a->prefix, u("xmlns"));
                if (nsDecl || (ctxt->loadSubsetFlags & kCompleteAttrs))
                    out->add(xmlStrdup(full), a->defaultValue);
            }
            if (full != buf && full != a->name) xmlFree(full);
        }
    }
}

}  // namespace
}  // namespace orvex::sax2

extern "C" {

ORVEX_API void xmlSAX2StartElement(void *ctx, const xmlChar *fullname, const xmlChar **atts) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr || ctxt->document == nullptr || fullname == nullptr) return;
    xmlDocPtr doc = ctxt->document;
    if (ctxt->validating) checkDtdPresent(ctxt);

    xmlChar *prefix = nullptr;
    xmlChar *name = ctxt->htmlMode ? xmlStrdup(fullname) : xmlSplitQName(ctxt, fullname, &prefix);
    if (name == nullptr) {
        outOfMemory(ctxt, "xmlSAX2StartElement");
        return;
    }
    xmlNodePtr ret = xmlNewDocNodeEatName(doc, nullptr, name, nullptr);
    if (ret == nullptr) {
        xmlFree(prefix);
        outOfMemory(ctxt, "xmlSAX2StartElement");
        return;
    }
    if (ctxt->lineNumbers) ret->line = nodeLine(ctxt);
    if (!enterElement(ctxt, ret)) {
        xmlFree(prefix);
        return;
    }

    Defaults defaults;
    if (!ctxt->htmlMode && (doc->intSubset != nullptr || doc->extSubset != nullptr))
        collectDefaults(ctxt, fullname, ret->name, prefix, atts, &defaults);
    if (defaults.failed) {
        xmlFree(prefix);
        outOfMemory(ctxt, "xmlSAX2StartElement");
        return;
    }

    // Namespace declarations first, so that the names of the element and
    // of its attributes resolve against them.
    if (!ctxt->htmlMode) {
        for (int i = 0; atts != nullptr && atts[i] != nullptr; i += 2)
            if (isNsDeclName(atts[i]))
                declareNamespace(ctxt, ret, prefix, atts[i], atts[i + 1] ? atts[i + 1] : u(""));
        for (int i = 0; i < defaults.count; i++)
            if (isNsDeclName(defaults.pairs[2 * i]))
                declareNamespace(ctxt, ret, prefix, defaults.pairs[2 * i],
                                 defaults.pairs[2 * i + 1]);

        xmlNsPtr ns = xmlSearchNs(doc, ret, prefix);
        if (ns == nullptr && prefix != nullptr) {
            // The qualified name stays the element's name, without a
            // namespace: nothing is lost.
            nsError(ctxt, 201, "Namespace prefix %s is not defined\n", prefix, nullptr, nullptr);
            xmlNodeSetName(ret, fullname);
        } else if (ns != nullptr && ns->href != nullptr &&
                   (ns->href[0] != 0 || ns->prefix != nullptr)) {
            xmlSetNs(ret, ns);
        }
    }

    xmlAttrPtr tail = nullptr;
    for (int i = 0; atts != nullptr && atts[i] != nullptr; i += 2) {
        if (!ctxt->htmlMode && isNsDeclName(atts[i])) continue;
        buildAttributeV1(ctxt, ret, atts[i], atts[i + 1], &tail);
        if (ctxt->state == XML_PARSER_EOF && ctxt->saxDisabled) break;
    }
    for (int i = 0; i < defaults.count && !(ctxt->state == XML_PARSER_EOF && ctxt->saxDisabled);
         i++) {
        if (isNsDeclName(defaults.pairs[2 * i])) continue;
        buildAttributeV1(ctxt, ret, defaults.pairs[2 * i], defaults.pairs[2 * i + 1], &tail);
    }
    xmlFree(prefix);
    if (ctxt->validating) finishDtd(ctxt);
}

}  // extern "C"
