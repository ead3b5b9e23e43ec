// Constructors of the tree records and the small accessors.
//
// Every constructor allocates a zeroed record, fills it in completely and
// only then calls the register callback, so that a failure on the way frees
// a record the callback never saw. A failed constructor links nothing.

#include "tree/tree_internal.h"

#include <atomic>
#include <cstring>
#include <type_traits>

#include <orvex/valid.h>

using namespace orvex::tree;

// Text and comment nodes point their name straight at these static arrays instead of copying them.
// Code that releases or replaces a name must therefore leave them alone, as discardNode does
// through isSharedName.
const xmlChar xmlStringText[] = {'t', 'e', 'x', 't', 0};
const xmlChar xmlStringTextNoenc[] = {'t', 'e', 'x', 't', 'n', 'o', 'e', 'n', 'c', 0};
const xmlChar xmlStringComment[] = {'c', 'o', 'm', 'm', 'e', 'n', 't', 0};

namespace {

// Node and attribute records come from the record storage; documents,
// DTDs and namespace records are plain blocks.
template <class T>
T *allocRecord(const char *words) {
    T *p;
    // The storage chosen here decides the release: node and attribute records go back through
    // freeRecord, the plain blocks through xmlFree or their own free function.
    if constexpr (std::is_same_v<T, xmlNode> || std::is_same_v<T, xmlAttr>) {
        p = static_cast<T *>(newRecord(nullptr, sizeof(T)));
    } else {
        p = static_cast<T *>(xmlMalloc(sizeof(T)));
        // Constructors set only the fields they care about and count on every other link and
        // pointer being NULL.
        if (p != nullptr) std::memset(static_cast<void *>(p), 0, sizeof(T));
    }
    // The failure is reported here, so callers just return nullptr without a second report.
    if (p == nullptr) errMemory(words);
    return p;
}

// Links list (a fresh sibling chain) as the children of parent.
void adoptChildren(xmlNodePtr parent, xmlNodePtr list) {
    // Replaces whatever children parent had, so it suits only a parent that has none yet. An empty
    // list leaves both children and last NULL.
    parent->children = list;
    parent->last = nullptr;
    for (xmlNodePtr n = list; n != nullptr; n = n->next) {
        n->parent = parent;
        parent->last = n;
    }
}

// An element record with the given name, which it now owns (unless the
// dictionary of doc does). On failure the name is released the same way.
xmlNodePtr newElement(xmlDoc *doc, xmlNsPtr ns, const xmlChar *name) {
    // Does not call the register callback: callers do that once the content is in place, so that a
    // later failure can still discard the record unseen.
    auto *cur = allocRecord<xmlNode>("building node");
    if (cur == nullptr) {
        freeString(dictOf(doc), name);
        return nullptr;
    }
    cur->type = XML_ELEMENT_NODE;
    cur->name = name;
    cur->ns = ns;
    cur->doc = doc;
    return cur;
}

// Parses content into the children of a new element; frees the element and
// gives nullptr on memory failure.
xmlNodePtr fillParsedContent(xmlNodePtr cur, const xmlChar *content) {
    if (content == nullptr) return cur;
    // A NULL list alone does not prove failure, since content may yield no nodes; the flag tells
    // the two apart.
    bool oom = false;
    xmlNodePtr list = stringToNodeList(cur->doc, content, byteLength(content), &oom);
    if (oom) {
        // Enough at this point, because no children have been attached; it also releases the name
        // that newElement took over.
        discardNode(cur);
        return nullptr;
    }
    adoptChildren(cur, list);
    return cur;
}

// A text-like node (text, comment, CDATA) with a copy of len bytes of
// content. Text and comments call the register callback before their
// document is set; the other kinds after.
xmlNodePtr newTextLike(xmlElementType type, const xmlChar *name, xmlDoc *doc,
                       const xmlChar *content, size_t len, const char *words) {
    auto *cur = allocRecord<xmlNode>(words);
    if (cur == nullptr) return nullptr;
    cur->type = type;
    cur->name = name;
    // NULL content gives a node whose content stays NULL, which is not a failure.
    if (content != nullptr) {
        cur->content = copyBytes(content, len);
        if (cur->content == nullptr) {
            // Only the record has to go: the names passed in are static arrays or NULL, never
            // owned strings.
            freeRecord(cur);
            errMemory(words);
            return nullptr;
        }
    }
    if (type == XML_TEXT_NODE || type == XML_COMMENT_NODE) {
        // A callback that reads doc sees NULL here even when the caller passed a document.
        registerNode(cur);
        cur->doc = doc;
    } else {
        cur->doc = doc;
        registerNode(cur);
    }
    return cur;
}

void setDocEncoding(xmlDoc *doc, const char *encoding) {
    // Copied before the old string is released, so a memory failure leaves the document with its
    // previous encoding.
    xmlChar *copy = copyString(reinterpret_cast<const xmlChar *>(encoding));
    if (copy == nullptr) {
        errMemory(nullptr);
        return;
    }
    freeString(doc->dict, doc->encoding);
    doc->encoding = copy;
}

// Attribute construction shared by the xmlNewProp family. With eatName the
// name is taken over, and released on every refusal.
xmlAttrPtr newProp(xmlNodePtr node, xmlNsPtr ns, const xmlChar *name, const xmlChar *value,
                   bool eatName) {
    xmlDoc *doc = node != nullptr ? node->doc : nullptr;
    // Only elements carry a properties list. A NULL node is allowed and gives a free-standing
    // attribute without a document.
    if (node != nullptr && node->type != XML_ELEMENT_NODE) {
        if (eatName) freeString(dictOf(doc), name);
        return nullptr;
    }
    auto *cur = allocRecord<xmlAttr>("building attribute");
    if (cur == nullptr) {
        if (eatName) freeString(dictOf(doc), name);
        return nullptr;
    }
    cur->type = XML_ATTRIBUTE_NODE;
    cur->parent = node;
    cur->doc = doc;
    cur->ns = ns;
    // From here on the record owns the name in either mode, so later failures release it through
    // discardNode and need no eatName test.
    cur->name = eatName ? name : docName(doc, name);
    if (cur->name == nullptr) {
        freeRecord(cur);
        errMemory("building attribute");
        return nullptr;
    }
    if (value != nullptr) {
        // Bytes that are not UTF-8 are reported but do not stop the construction: the document, if
        // there is one, is marked ISO-8859-1 and the value is stored as given.
        if (!xmlCheckUTF8(value)) {
            errTree(kErrNotUTF8, doc, nullptr);
            if (doc != nullptr) setDocEncoding(doc, "ISO-8859-1");
        }
        // The value becomes one text node without being parsed: "&lt;" stays four characters.
        // xmlNewDocProp, in contrast, parses its value into a node list.
        xmlNodePtr text = xmlNewDocText(doc, value);
        if (text == nullptr) {
            discardNode(reinterpret_cast<xmlNodePtr>(cur));
            errMemory("building attribute");
            return nullptr;
        }
        text->parent = reinterpret_cast<xmlNodePtr>(cur);
        cur->children = cur->last = text;
    }
    // Linked only after the last step that can fail, so a refused call leaves the element's list
    // as it was. No attribute of the same name is looked for; replacing one is up to the caller.
    // The ID test follows because it is given the element along with the attribute.
    if (node != nullptr) appendProp(node, cur);
    if (value != nullptr && node != nullptr && xmlIsID(doc, node, cur) == 1)
        xmlAddID(nullptr, doc, value, cur);
    registerNode(cur);
    return cur;
}

// "&name;" or "name" gives "name".
xmlChar *referenceName(const xmlChar *name) {
    size_t len = byteLength(name);
    if (name[0] == '&') {
        name++;
        len--;
        // A trailing ';' is dropped only after a leading '&': "&amp;" goes from 5 bytes to 4 and
        // then 3, giving "amp", while "amp;" is copied whole. A lone "&" gives an empty name.
        if (len > 0 && name[len - 1] == ';') len--;
    }
    return copyBytes(name, len);
}

xmlNodePtr newReference(xmlDocPtr doc, const xmlChar *name, bool lookUp, const char *words) {
    if (name == nullptr) return nullptr;
    auto *cur = allocRecord<xmlNode>(words);
    if (cur == nullptr) return nullptr;
    cur->type = XML_ENTITY_REF_NODE;
    cur->doc = doc;
    cur->name = referenceName(name);
    if (cur->name == nullptr) {
        freeRecord(cur);
        errMemory(words);
        return nullptr;
    }
    // An entity that is not declared is no error: the node is still built, with only its name.
    // Character references skip the lookup altogether.
    if (lookUp) {
        xmlEntityPtr ent = xmlGetDocEntity(doc, cur->name);
        if (ent != nullptr) {
            // Borrowed: the node owns neither the content nor the entity.
            cur->content = ent->content;
            // The child link leads to the entity record, not to a list of this node's own. Code
            // that walks or frees children has to stop at entity references, or it would reach
            // into the entity.
            cur->children = cur->last = reinterpret_cast<xmlNodePtr>(ent);
        }
    }
    registerNode(cur);
    return cur;
}

// A process-wide setting. It guards no other data, so relaxed loads and stores are enough.
std::atomic<int> compressMode{0};

// Keeps levels in 0 to 9: -3 becomes 0 and 12 becomes 9.
int clampLevel(int level) { return level < 0 ? 0 : level > 9 ? 9 : level; }

}  // namespace

namespace orvex::tree {

// len counts bytes, not characters; the caller must supply a length that content really has.
xmlNodePtr newText(xmlDoc *doc, const xmlChar *content, size_t len) {
    return newTextLike(XML_TEXT_NODE, xmlStringText, doc, content, len, "building text");
}

// For records that were never registered and have no children yet: it releases the name and the
// record and walks no lists. The document must still be set as it was when the name was made,
// since its dictionary decides whether the name is freed.
void discardNode(xmlNodePtr node) {
    if (!isSharedName(node->name)) freeString(dictOf(node->doc), node->name);
    freeRecord(node);
}

// Expects attr to be out of any list, since its old links are overwritten without repairing
// neighbours. It does not check for duplicates or move attr to the element's document; xmlAddChild
// does both before calling.
void appendProp(xmlNodePtr elem, xmlAttrPtr attr) {
    attr->parent = elem;
    attr->next = nullptr;
    if (elem->properties == nullptr) {
        attr->prev = nullptr;
        elem->properties = attr;
        return;
    }
    // Elements keep no pointer to their last attribute, so each append walks the list and building
    // n attributes takes quadratic time.
    xmlAttrPtr last = elem->properties;
    while (last->next != nullptr) last = last->next;
    last->next = attr;
    attr->prev = last;
}

}  // namespace orvex::tree

// ---------------------------------------------------------------------------
// Documents, DTDs, namespaces

ORVEX_API xmlDocPtr xmlNewDoc(const xmlChar *version) {
    auto *cur = allocRecord<xmlDoc>("building doc");
    if (cur == nullptr) return nullptr;
    cur->type = XML_DOCUMENT_NODE;
    cur->version = copyString(version != nullptr ? version : BAD_CAST "1.0");
    if (cur->version == nullptr) {
        // The document is a plain block, so it goes back through xmlFree and not through
        // freeRecord.
        xmlFree(cur);
        errMemory("building doc");
        return nullptr;
    }
    // The document points at itself, so code such as newChild can read parent->doc without asking
    // whether the parent is an element or a document.
    cur->doc = cur;
    // Lies outside the 0 to 9 that xmlSetDocCompressMode stores, so a document whose level was
    // never set can be recognised. The process-wide mode is not copied in.
    cur->compression = -1;
    cur->standalone = -1;
    cur->charset = 1;  // UTF-8
    cur->parseFlags = 0;
    cur->docProperties = XML_DOC_USER_BUILT;
    registerNode(cur);
    return cur;
}

ORVEX_API xmlNsPtr xmlNewNs(xmlNodePtr node, const xmlChar *href, const xmlChar *prefix) {
    if (node != nullptr && node->type != XML_ELEMENT_NODE) return nullptr;
    // The prefix xml is bound to a fixed namespace name by the XML namespaces standard, so it is
    // not declared afresh here.
    if (prefix != nullptr && xmlStrEqual(prefix, BAD_CAST "xml")) return nullptr;
    // The check runs before anything is allocated. Pointer equality in it also covers two NULL
    // prefixes, that is, a second default declaration.
    if (node != nullptr) {
        // One declaration per prefix on an element (NULL: the default one).
        for (xmlNsPtr d = node->nsDecls; d != nullptr; d = d->next)
            if (d->prefix == prefix || xmlStrEqual(d->prefix, prefix)) return nullptr;
    }
    auto *cur = allocRecord<xmlNs>("building namespace");
    if (cur == nullptr) return nullptr;
    cur->type = XML_NAMESPACE_DECL;
    if (href != nullptr) cur->href = copyString(href);
    if (prefix != nullptr) cur->prefix = copyString(prefix);
    // A NULL copy counts as a failure only if there was a string to copy; a NULL href or prefix is
    // a legal value here.
    if ((href != nullptr && cur->href == nullptr) || (prefix != nullptr && cur->prefix == nullptr)) {
        xmlFreeNs(cur);
        errMemory("building namespace");
        return nullptr;
    }
    // Without an element the record is returned unlinked and the caller has to keep track of it.
    if (node != nullptr) {
        if (node->nsDecls == nullptr) {
            node->nsDecls = cur;
        } else {
            // Appended at the end, so the list keeps the order in which the prefixes were
            // declared.
            xmlNsPtr last = node->nsDecls;
            while (last->next != nullptr) last = last->next;
            last->next = cur;
        }
    }
    // Namespace records are returned without a call to registerNode.
    return cur;
}

namespace {

// Fills in only the type and the three strings. The callers set the document and the links and
// then register, so the callback sees a DTD already in its place.
xmlDtdPtr newDtdRecord(const xmlChar *name, const xmlChar *externalId, const xmlChar *systemId,
                       const char *words) {
    auto *cur = allocRecord<xmlDtd>(words);
    if (cur == nullptr) return nullptr;
    cur->type = XML_DTD_NODE;
    // All copies are attempted and the results collected, so a single failure branch can release
    // whichever of them succeeded.
    bool ok = true;
    if (name != nullptr) ok &= (cur->name = copyString(name)) != nullptr;
    if (externalId != nullptr) ok &= (cur->externalId = copyString(externalId)) != nullptr;
    if (systemId != nullptr) ok &= (cur->systemId = copyString(systemId)) != nullptr;
    if (!ok) {
        xmlFree(const_cast<xmlChar *>(cur->name));
        xmlFree(const_cast<xmlChar *>(cur->externalId));
        xmlFree(const_cast<xmlChar *>(cur->systemId));
        xmlFree(cur);
        errMemory(words);
        return nullptr;
    }
    return cur;
}

}  // namespace

ORVEX_API xmlDtdPtr xmlNewDtd(xmlDocPtr doc, const xmlChar *name, const xmlChar *externalId,
                              const xmlChar *systemId) {
    // A document holds one external subset; an existing one is never replaced, the call is
    // refused.
    if (doc != nullptr && doc->extSubset != nullptr) return nullptr;
    xmlDtdPtr cur = newDtdRecord(name, externalId, systemId, "building DTD");
    if (cur == nullptr) return nullptr;
    cur->doc = doc;
    // Reached only through extSubset: unlike the internal subset it gets no parent and does not
    // enter the document's child list.
    if (doc != nullptr) doc->extSubset = cur;
    registerNode(cur);
    return cur;
}

ORVEX_API xmlDtdPtr xmlCreateIntSubset(xmlDocPtr doc, const xmlChar *name,
                                       const xmlChar *externalId, const xmlChar *systemId) {
    // Asks xmlGetIntSubset and not the field alone, so a DTD node that is merely among the
    // children also blocks a second subset.
    if (doc != nullptr && xmlGetIntSubset(doc) != nullptr) return nullptr;
    xmlDtdPtr cur = newDtdRecord(name, externalId, systemId, "building internal subset");
    if (cur == nullptr) return nullptr;
    if (doc != nullptr) {
        doc->intSubset = cur;
        cur->parent = doc;
        cur->doc = doc;
        auto *dtd = reinterpret_cast<xmlNodePtr>(cur);
        if (doc->children == nullptr) {
            doc->children = doc->last = dtd;
        } else if (doc->type == XML_HTML_DOCUMENT_NODE) {
            // In an HTML document the DTD goes in front of everything, comments included.
            dtd->next = doc->children;
            doc->children->prev = dtd;
            doc->children = dtd;
        } else {
            // In an XML document the DTD must come before the root element, but what already
            // precedes the root keeps its place: comment, root becomes comment, DTD, root.
            xmlNodePtr before = doc->children;
            while (before != nullptr && before->type != XML_ELEMENT_NODE) before = before->next;
            // No element yet: the DTD goes to the end, and a root appended later still follows it.
            if (before == nullptr) {
                dtd->prev = doc->last;
                doc->last->next = dtd;
                doc->last = dtd;
            } else {
                dtd->next = before;
                dtd->prev = before->prev;
                // When the element was the first child, the document's own children pointer has to
                // move to the DTD as well.
                if (before->prev == nullptr)
                    doc->children = dtd;
                else
                    before->prev->next = dtd;
                before->prev = dtd;
            }
        }
    }
    registerNode(cur);
    return cur;
}

// ---------------------------------------------------------------------------
// Elements

ORVEX_API xmlNodePtr xmlNewNode(xmlNsPtr ns, const xmlChar *name) {
    if (name == nullptr) return nullptr;
    // There is no document and hence no dictionary, so the name is a private copy. If newElement
    // fails, it has already released that copy.
    xmlChar *copy = copyString(name);
    if (copy == nullptr) {
        errMemory("building node");
        return nullptr;
    }
    xmlNodePtr cur = newElement(nullptr, ns, copy);
    if (cur != nullptr) registerNode(cur);
    return cur;
}

ORVEX_API xmlNodePtr xmlNewNodeEatName(xmlNsPtr ns, xmlChar *name) {
    if (name == nullptr) return nullptr;
    // The name is taken over even when the result is nullptr, so the caller must not use or free
    // it after the call.
    xmlNodePtr cur = newElement(nullptr, ns, name);
    if (cur != nullptr) registerNode(cur);
    return cur;
}

ORVEX_API xmlNodePtr xmlNewDocNode(xmlDocPtr doc, xmlNsPtr ns, const xmlChar *name,
                                   const xmlChar *content) {
    if (name == nullptr) return nullptr;
    // The name comes from docName, which takes the document into account; it must later be
    // released against the same document's dictionary, as newElement and discardNode do.
    const xmlChar *owned = docName(doc, name);
    if (owned == nullptr) {
        errMemory("building node");
        return nullptr;
    }
    xmlNodePtr cur = newElement(doc, ns, owned);
    if (cur == nullptr) return nullptr;
    // Returns nullptr after discarding the element, so cur must be tested again before it is
    // registered.
    cur = fillParsedContent(cur, content);
    if (cur != nullptr) registerNode(cur);
    return cur;
}

ORVEX_API xmlNodePtr xmlNewDocNodeEatName(xmlDocPtr doc, xmlNsPtr ns, xmlChar *name,
                                          const xmlChar *content) {
    if (name == nullptr) return nullptr;
    // name may belong to the document's dictionary or be a private block: failures release it
    // through freeString, which is told the dictionary.
    xmlNodePtr cur = newElement(doc, ns, name);
    if (cur == nullptr) return nullptr;
    cur = fillParsedContent(cur, content);
    if (cur != nullptr) registerNode(cur);
    return cur;
}

ORVEX_API xmlNodePtr xmlNewDocRawNode(xmlDocPtr doc, xmlNsPtr ns, const xmlChar *name,
                                      const xmlChar *content) {
    if (name == nullptr) return nullptr;
    const xmlChar *owned = docName(doc, name);
    if (owned == nullptr) {
        errMemory("building node");
        return nullptr;
    }
    xmlNodePtr cur = newElement(doc, ns, owned);
    if (cur == nullptr) return nullptr;
    if (content != nullptr) {
        // Content becomes a single text node and references in it are not recognised: "a&lt;b"
        // stays six characters. Use this for literal text, and xmlNewDocNode for content already
        // written with references.
        xmlNodePtr text = xmlNewDocText(doc, content);
        if (text == nullptr) {
            // The text constructor has reported the failure already, so only the element is
            // cleaned up.
            discardNode(cur);
            return nullptr;
        }
        adoptChildren(cur, text);
    }
    registerNode(cur);
    return cur;
}

namespace {

xmlNodePtr newChild(xmlNodePtr parent, xmlNsPtr ns, const xmlChar *name, const xmlChar *content,
                    bool raw) {
    if (parent == nullptr || name == nullptr) return nullptr;
    switch (parent->type) {
    case XML_ELEMENT_NODE:
        // A child made without a namespace inherits that of its parent element. Under a document
        // or fragment there is none to inherit and ns stays NULL.
        if (ns == nullptr) ns = parent->ns;
        break;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAGMENT_NODE:
        break;
    default:
        // Refused before anything is built, so other parent kinds leave nothing to clean up.
        return nullptr;
    }
    xmlNodePtr cur = raw ? xmlNewDocRawNode(parent->doc, ns, name, content)
                         : xmlNewDocNode(parent->doc, ns, name, content);
    if (cur == nullptr) return nullptr;
    // The constructor has already called the register callback, so the callback sees this node
    // before it has a parent or siblings.
    cur->parent = parent;
    if (parent->children == nullptr) {
        parent->children = parent->last = cur;
    } else {
        // Appended directly without going through xmlAddChild: the new node is an element of the
        // same document, so there is no text to merge and nothing to move.
        cur->prev = parent->last;
        parent->last->next = cur;
        parent->last = cur;
    }
    return cur;
}

}  // namespace

ORVEX_API xmlNodePtr xmlNewChild(xmlNodePtr parent, xmlNsPtr ns, const xmlChar *name,
                                 const xmlChar *content) {
    return newChild(parent, ns, name, content, false);
}

ORVEX_API xmlNodePtr xmlNewTextChild(xmlNodePtr parent, xmlNsPtr ns, const xmlChar *name,
                                     const xmlChar *content) {
    return newChild(parent, ns, name, content, true);
}

// ---------------------------------------------------------------------------
// Text, comments, CDATA, PIs, references, fragments

ORVEX_API xmlNodePtr xmlNewText(const xmlChar *content) {
    return newTextLike(XML_TEXT_NODE, xmlStringText, nullptr, content, byteLength(content),
                       "building text");
}

ORVEX_API xmlNodePtr xmlNewDocText(xmlDocPtr doc, const xmlChar *content) {
    return newTextLike(XML_TEXT_NODE, xmlStringText, doc, content, byteLength(content),
                       "building text");
}

ORVEX_API xmlNodePtr xmlNewTextLen(const xmlChar *content, int len) {
    return xmlNewDocTextLen(nullptr, content, len);
}

ORVEX_API xmlNodePtr xmlNewDocTextLen(xmlDocPtr doc, const xmlChar *content, int len) {
    // A negative len does not make the call fail: content is passed on as NULL and the result is a
    // text node without content.
    return newTextLike(XML_TEXT_NODE, xmlStringText, doc, len < 0 ? nullptr : content,
                       boundedLength(content, len), "building text");
}

ORVEX_API xmlNodePtr xmlNewComment(const xmlChar *content) {
    return newTextLike(XML_COMMENT_NODE, xmlStringComment, nullptr, content, byteLength(content),
                       "building comment");
}

ORVEX_API xmlNodePtr xmlNewDocComment(xmlDocPtr doc, const xmlChar *content) {
    return newTextLike(XML_COMMENT_NODE, xmlStringComment, doc, content, byteLength(content),
                       "building comment");
}

ORVEX_API xmlNodePtr xmlNewCDataBlock(xmlDocPtr doc, const xmlChar *content, int len) {
    // CDATA nodes carry no name. As with text, a negative len gives a node without content.
    return newTextLike(XML_CDATA_SECTION_NODE, nullptr, doc, len < 0 ? nullptr : content,
                       boundedLength(content, len), "building CDATA");
}

ORVEX_API xmlNodePtr xmlNewDocPI(xmlDocPtr doc, const xmlChar *name, const xmlChar *content) {
    if (name == nullptr) return nullptr;
    auto *cur = allocRecord<xmlNode>("building PI");
    if (cur == nullptr) return nullptr;
    cur->type = XML_PROCESSING_INSTRUCTION_NODE;
    cur->doc = doc;
    cur->name = docName(doc, name);
    if (cur->name == nullptr) {
        freeRecord(cur);
        errMemory("building PI");
        return nullptr;
    }
    if (content != nullptr) {
        // Copied as it stands: nothing in the content of a processing instruction is parsed.
        cur->content = copyString(content);
        if (cur->content == nullptr) {
            // The name is set by now, so discardNode is needed; the earlier failure has no name to
            // release and frees only the record.
            discardNode(cur);
            errMemory("building PI");
            return nullptr;
        }
    }
    registerNode(cur);
    return cur;
}

ORVEX_API xmlNodePtr xmlNewPI(const xmlChar *name, const xmlChar *content) {
    return xmlNewDocPI(nullptr, name, content);
}

ORVEX_API xmlNodePtr xmlNewCharRef(xmlDocPtr doc, const xmlChar *name) {
    // The result is an entity reference node whose content and children stay NULL. "&#38;" is
    // stored under the name "#38".
    return newReference(doc, name, false, "building character reference");
}

ORVEX_API xmlNodePtr xmlNewReference(xmlDocPtr doc, const xmlChar *name) {
    // The entity is looked up once, now. A declaration added to the document later does not reach
    // this node.
    return newReference(doc, name, true, "building reference");
}

ORVEX_API xmlNodePtr xmlNewDocFragment(xmlDocPtr doc) {
    auto *cur = allocRecord<xmlNode>("building fragment");
    if (cur == nullptr) return nullptr;
    cur->type = XML_DOCUMENT_FRAGMENT_NODE;
    cur->doc = doc;
    registerNode(cur);
    return cur;
}

// ---------------------------------------------------------------------------
// Attributes

ORVEX_API xmlAttrPtr xmlNewProp(xmlNodePtr node, const xmlChar *name, const xmlChar *value) {
    if (name == nullptr) return nullptr;
    return newProp(node, nullptr, name, value, false);
}

ORVEX_API xmlAttrPtr xmlNewNsProp(xmlNodePtr node, xmlNsPtr ns, const xmlChar *name,
                                  const xmlChar *value) {
    if (name == nullptr) return nullptr;
    return newProp(node, ns, name, value, false);
}

ORVEX_API xmlAttrPtr xmlNewNsPropEatName(xmlNodePtr node, xmlNsPtr ns, xmlChar *name,
                                         const xmlChar *value) {
    if (name == nullptr) return nullptr;
    // The name is consumed whether or not an attribute results, except that a NULL name is refused
    // beforehand.
    return newProp(node, ns, name, value, true);
}

ORVEX_API xmlAttrPtr xmlNewDocProp(xmlDocPtr doc, const xmlChar *name, const xmlChar *value) {
    if (name == nullptr) return nullptr;
    auto *cur = allocRecord<xmlAttr>("building attribute");
    if (cur == nullptr) return nullptr;
    cur->type = XML_ATTRIBUTE_NODE;
    cur->doc = doc;
    cur->name = docName(doc, name);
    if (cur->name == nullptr) {
        freeRecord(cur);
        errMemory("building attribute");
        return nullptr;
    }
    if (value != nullptr) {
        bool oom = false;
        // The value is parsed, so the attribute may get several children or none. It has no
        // element yet, and so no ID is registered here.
        xmlNodePtr list = stringToNodeList(doc, value, byteLength(value), &oom);
        if (oom) {
            discardNode(reinterpret_cast<xmlNodePtr>(cur));
            return nullptr;
        }
        // Also points every child's parent at the attribute, which the freshly parsed list does
        // not guarantee by itself.
        adoptChildren(reinterpret_cast<xmlNodePtr>(cur), list);
    }
    registerNode(cur);
    return cur;
}

// ---------------------------------------------------------------------------
// Accessors

ORVEX_API xmlDtdPtr xmlGetIntSubset(xmlDocPtr doc) {
    if (doc == nullptr) return nullptr;
    // A DTD node among the children wins over the intSubset field, which serves only when the list
    // holds none.
    for (xmlNodePtr cur = doc->children; cur != nullptr; cur = cur->next)
        if (cur->type == XML_DTD_NODE) return reinterpret_cast<xmlDtdPtr>(cur);
    return doc->intSubset;
}

ORVEX_API xmlNodePtr xmlDocGetRootElement(xmlDocPtr doc) {
    if (doc == nullptr) return nullptr;
    // Comments, processing instructions and the DTD may stand before the root, so the first child
    // is not necessarily the one wanted.
    for (xmlNodePtr cur = doc->children; cur != nullptr; cur = cur->next)
        if (cur->type == XML_ELEMENT_NODE) return cur;
    return nullptr;
}

ORVEX_API xmlNodePtr xmlGetLastChild(xmlNodePtr parent) {
    // Namespace records have their own layout, so last must not be read from them. For an entity
    // reference the result is the borrowed entity, not a child of its own.
    if (parent == nullptr || parent->type == XML_NAMESPACE_DECL) return nullptr;
    return parent->last;
}

ORVEX_API int xmlNodeIsText(xmlNodePtr node) {
    return node != nullptr && node->type == XML_TEXT_NODE ? 1 : 0;
}

ORVEX_API void xmlSetNs(xmlNodePtr node, xmlNsPtr ns) {
    if (node == nullptr) return;
    // Only node and attribute records have an ns field; on the others the
    // same slot holds something else.
    if (isNodeRecord(node->type) || node->type == XML_ATTRIBUTE_NODE) node->ns = ns;
}

ORVEX_API void xmlNodeSetName(xmlNodePtr cur, const xmlChar *name) {
    if (cur == nullptr || name == nullptr) return;
    switch (cur->type) {
    // Text and comment nodes use the static name arrays, which must not be released as the old
    // name is below; CDATA and fragment nodes are built without a name. The call does nothing for
    // any kind in this group.
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_DOCUMENT_TYPE_NODE:
    case XML_DOCUMENT_FRAGMENT_NODE:
    case XML_NOTATION_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_NAMESPACE_DECL:
    case XML_XINCLUDE_START_NODE:
    case XML_XINCLUDE_END_NODE:
    case XML_DOCBOOK_DOCUMENT_NODE:
        return;
    default:
        break;
    }
    xmlDoc *doc = cur->doc;
    // The new name first: it may be the old one.
    const xmlChar *fresh = docName(doc, name);
    // On failure the node keeps its old name, and the caller learns of it only through the error
    // report.
    if (fresh == nullptr) {
        errMemory(nullptr);
        return;
    }
    freeString(dictOf(doc), cur->name);
    cur->name = fresh;
}

namespace {

// Entity references are left out because their children pointer leads to the entity; fragments are
// refused too, so the element accessors find nothing in them.
bool hasElementChildren(const xmlNode *parent) {
    switch (parent->type) {
    case XML_ELEMENT_NODE:
    case XML_ENTITY_NODE:
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        return true;
    default:
        return false;
    }
}

// Attributes are left out because their siblings are other attributes. withDtd makes the two
// directions differ: from a DTD the next element can be asked for, the previous one cannot.
bool isSiblingKind(int type, bool withDtd) {
    switch (type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_ENTITY_NODE:
    case XML_PROCESSING_INSTRUCTION_NODE:
    case XML_COMMENT_NODE:
    case XML_XINCLUDE_START_NODE:
    case XML_XINCLUDE_END_NODE:
        return true;
    case XML_DTD_NODE:
        return withDtd;
    default:
        return false;
    }
}

}  // namespace

ORVEX_API xmlNodePtr xmlFirstElementChild(xmlNodePtr parent) {
    if (parent == nullptr || !hasElementChildren(parent)) return nullptr;
    for (xmlNodePtr cur = parent->children; cur != nullptr; cur = cur->next)
        if (cur->type == XML_ELEMENT_NODE) return cur;
    return nullptr;
}

ORVEX_API xmlNodePtr xmlLastElementChild(xmlNodePtr parent) {
    if (parent == nullptr || !hasElementChildren(parent)) return nullptr;
    // Searches backwards from last, so trailing text or comments cost a few steps and the rest of
    // the list is not visited.
    for (xmlNodePtr cur = parent->last; cur != nullptr; cur = cur->prev)
        if (cur->type == XML_ELEMENT_NODE) return cur;
    return nullptr;
}

ORVEX_API unsigned long xmlChildElementCount(xmlNodePtr parent) {
    if (parent == nullptr || !hasElementChildren(parent)) return 0;
    // Counted afresh on each call by walking all children; to learn only whether there is one,
    // xmlFirstElementChild can stop earlier.
    unsigned long count = 0;
    for (xmlNodePtr cur = parent->children; cur != nullptr; cur = cur->next)
        if (cur->type == XML_ELEMENT_NODE) count++;
    return count;
}

ORVEX_API xmlNodePtr xmlNextElementSibling(xmlNodePtr node) {
    if (node == nullptr || !isSiblingKind(node->type, true)) return nullptr;
    for (xmlNodePtr cur = node->next; cur != nullptr; cur = cur->next)
        if (cur->type == XML_ELEMENT_NODE) return cur;
    return nullptr;
}

ORVEX_API xmlNodePtr xmlPreviousElementSibling(xmlNodePtr node) {
    if (node == nullptr || !isSiblingKind(node->type, false)) return nullptr;
    for (xmlNodePtr cur = node->prev; cur != nullptr; cur = cur->prev)
        if (cur->type == XML_ELEMENT_NODE) return cur;
    return nullptr;
}

ORVEX_API void xmlSetCompressMode(int mode) {
    // Affects only what xmlGetCompressMode returns; the levels stored in documents are separate
    // and do not change.
    compressMode.store(clampLevel(mode), std::memory_order_relaxed);
}

ORVEX_API int xmlGetCompressMode(void) { return compressMode.load(std::memory_order_relaxed); }

ORVEX_API void xmlSetDocCompressMode(xmlDocPtr doc, int mode) {
    if (doc != nullptr) doc->compression = clampLevel(mode);
}

ORVEX_API int xmlGetDocCompressMode(xmlDocPtr doc) {
    // A result of -1 means either no document or one whose level has not been set since xmlNewDoc.
    return doc == nullptr ? -1 : doc->compression;
}
