// Copies of nodes, node lists, attributes, namespace records and documents.
//
// One walk over the source builds the whole copy: each copy is made and
// linked right after the copy of its parent, and the walk moves through the
// links of both trees, so a tree of any depth is copied without recursion.
// A copy that fails part-way is freed completely.
//
// Namespaces. Every copy keeps the expanded names of its source. A
// declaration copied from the source is remembered with its copy, so a
// node that referred to it refers to the copy. Any other namespace is
// looked up where the copy is; when the prefix is unbound there, it is
// declared on the root of the copied tree (or reused from the document's
// saved namespaces when the source had it from there), and when the prefix
// means another namespace there, a declaration with a fresh prefix is made.
// Lookups that found a declaration valid for the whole copied tree are
// remembered, so deep trees do not pay a walk to the root per node.

#include "tree/tree_copy_internal.h"

#include <cstdio>
#include <cstring>

#include <orvex/valid.h>

using namespace orvex::tree;

namespace {

constexpr const char *kCopyingNode = "copying node";

// Kinds a node copy gives nothing for.
bool refusedKind(int type) {
    switch (type) {
    case XML_DOCUMENT_TYPE_NODE:
    case XML_NOTATION_NODE:
    case XML_DTD_NODE:
    case XML_ELEMENT_DECL:
    case XML_ATTRIBUTE_DECL:
    case XML_ENTITY_DECL:
        return true;
    default:
        return false;
    }
}

// The document of an attribute copy: the target's when there is a target,
// else doc, else that of the attribute's element or of its first value node.
xmlDocPtr attrCopyDoc(xmlNodePtr attr, xmlNodePtr target, xmlDocPtr doc) {
    if (target != nullptr) return target->doc;
    if (doc != nullptr) return doc;
    if (attr->parent != nullptr) return attr->parent->doc;
    if (attr->children != nullptr) return attr->children->doc;
    return nullptr;
}

// The node on which a namespace used at at is declared for the whole tree:
// at's topmost ancestor, or the document's child on the path when that
// ancestor is a document. at itself when that node cannot take
// declarations.
xmlNodePtr declarationHost(xmlNodePtr at) {
    xmlNodePtr n = at;
    while (n->parent != nullptr && !isDocument(n->parent->type)) n = n->parent;
    if (n->type == XML_ELEMENT_NODE) return n;
    return at;
}

// Frees a copy that was never registered: its parts as usual, the record
// itself without the deregister callback.
void discardUnregistered(xmlNodePtr n) {
    if (walkDescends(n)) {
        xmlNodePtr kids = n->children;
        n->children = n->last = nullptr;
        xmlFreeNodeList(kids);
    }
    if (n->type == XML_ELEMENT_NODE || n->type == XML_XINCLUDE_START_NODE ||
        n->type == XML_XINCLUDE_END_NODE) {
        xmlFreePropList(n->properties);
        xmlFreeNsList(n->nsDecls);
    } else if (n->type != XML_ENTITY_REF_NODE) {
        freeString(dictOf(n->doc), n->content);
    }
    discardNode(n);
}

class Copier {
public:
    explicit Copier(xmlDocPtr doc) : doc_(doc) {}

    // Copies first (alone, or with its following siblings when list) under
    // parent, which may be null. extended (0, 1 or 2) applies to the
    // top-level nodes; their descendants are copied fully. The first copy,
    // or nullptr when nothing was copied or on failure (then everything
    // made is freed, except what was linked under parent).
    xmlNodePtr run(xmlNodePtr first, xmlNodePtr parent, int extended, bool list);

    // A copy of a namespace list; with remember, each copy is noted as the
    // replacement of its source record.
    xmlNsPtr copyNsList(xmlNsPtr list, bool remember);

    bool failed() const { return failed_; }

private:
    xmlNodePtr copyOne(xmlNodePtr s, xmlNodePtr cparent, int ext, bool top, xmlNodePtr prev,
                       bool *merged);
    xmlNodePtr copyNodeRecord(xmlNodePtr s, xmlNodePtr cparent, int ext, bool top, bool *merged);
    xmlNodePtr copyAttr(xmlAttrPtr a, xmlNodePtr target, bool top, xmlNodePtr prev);
    xmlNodePtr useDtd(xmlNodePtr s, xmlNodePtr cparent);
    void finish(xmlNodePtr s, xmlNodePtr c, bool top);

    xmlNsPtr resolveNs(xmlNsPtr ns, xmlNodePtr at, xmlNodePtr src, bool forAttr);
    xmlNsPtr declareNumbered(xmlNodePtr at, xmlNsPtr ns);
    xmlNsPtr newDecl(xmlNodePtr elem, const xmlChar *href, const xmlChar *prefix);
    void remember(xmlNsPtr from, xmlNsPtr to, xmlNodePtr host);

    void chain(xmlNodePtr c, bool complete);
    void discardChain();

    std::nullptr_t fail(const char *words = kCopyingNode) {
        if (!failed_) errMemory(words);
        failed_ = true;
        return nullptr;
    }
    std::nullptr_t failReported() {
        failed_ = true;
        return nullptr;
    }

    xmlDocPtr doc_;
    PtrMap nsMap_;               // source record -> {copy record, host or null}
    xmlNodePtr top_ = nullptr;   // the top-level copy being built
    xmlNodePtr head_ = nullptr;  // top-level copies not linked under a parent
    xmlNodePtr tail_ = nullptr;
    bool tailComplete_ = true;
    bool failed_ = false;
};

// ---------------------------------------------------------------------------
// The walk

xmlNodePtr Copier::run(xmlNodePtr first, xmlNodePtr parent, int extended, bool list) {
    auto extAt = [extended](size_t level) { return level == 0 ? extended : 1; };
    // Where the walk goes below s (already copied with extension ext).
    auto firstBelow = [](xmlNodePtr s, int ext) -> xmlNodePtr {
        if (s->type == XML_ATTRIBUTE_NODE) return s->children;
        if (ext == 0) return nullptr;
        if (s->type == XML_ELEMENT_NODE && s->properties != nullptr)
            return reinterpret_cast<xmlNodePtr>(s->properties);
        if (ext == 1 && isNodeRecord(s->type) && s->type != XML_ENTITY_REF_NODE) return s->children;
        return nullptr;
    };
    auto childrenWanted = [](xmlNodePtr s, int ext) {
        return ext == 1 && s->type == XML_ELEMENT_NODE && s->children != nullptr;
    };

    xmlNodePtr result = nullptr;
    xmlNodePtr s = first;
    xmlNodePtr cparent = parent;
    xmlNodePtr prev = nullptr;
    size_t level = 0;
    while (s != nullptr && !failed_) {
        bool merged = false;
        xmlNodePtr c = copyOne(s, cparent, extAt(level), level == 0, prev, &merged);
        if (failed_) break;
        if (level == 0 && c != nullptr && result == nullptr) result = c;
        xmlNodePtr down = c != nullptr && !merged ? firstBelow(s, extAt(level)) : nullptr;
        if (down != nullptr) {
            cparent = c;
            s = down;
            prev = nullptr;
            level++;
            continue;
        }
        // s is complete: finish it and the ancestors it completes.
        for (;;) {
            finish(s, c, level == 0);
            if (failed_) break;
            if (level == 0) {
                s = list ? s->next : nullptr;
                cparent = parent;
                if (c != nullptr) prev = c;
                break;
            }
            if (s->next != nullptr) {
                s = s->next;
                if (c != nullptr) prev = c;
                break;
            }
            xmlNodePtr up = s->parent;
            bool fromAttr = s->type == XML_ATTRIBUTE_NODE;
            c = cparent;
            cparent = c->parent;
            level--;
            if (fromAttr && childrenWanted(up, extAt(level))) {
                cparent = c;
                s = up->children;
                prev = nullptr;
                level++;
                break;
            }
            s = up;
        }
    }
    if (failed_) {
        discardChain();
        return nullptr;
    }
    return parent == nullptr || (result != nullptr && result->type == XML_ATTRIBUTE_NODE) ? head_
                                                                                         : result;
}

// Top-level copies that are not linked under a parent are chained by
// next and prev; the last one is complete once its subtree is.
void Copier::chain(xmlNodePtr c, bool complete) {
    if (tail_ == nullptr) {
        head_ = c;
    } else {
        tail_->next = c;
        c->prev = tail_;
    }
    tail_ = c;
    tailComplete_ = complete;
}

void Copier::discardChain() {
    for (xmlNodePtr n = head_; n != nullptr;) {
        xmlNodePtr next = n->next;
        n->next = n->prev = nullptr;
        if (n->type == XML_ATTRIBUTE_NODE)
            xmlFreeProp(reinterpret_cast<xmlAttrPtr>(n));
        else if (n == tail_ && !tailComplete_)
            discardUnregistered(n);
        else
            xmlFreeNode(n);
        n = next;
    }
    head_ = tail_ = nullptr;
}

void Copier::finish(xmlNodePtr s, xmlNodePtr c, bool top) {
    if (c == nullptr) return;
    if (s->type == XML_ATTRIBUTE_NODE && c->type == XML_ATTRIBUTE_NODE) {
        // An ID of the source document is an ID of the copy's document.
        auto *src = reinterpret_cast<xmlAttrPtr>(s);
        xmlNodePtr target = c->parent;
        xmlDocPtr srcDoc = src->doc;
        if (target == nullptr || target->doc == nullptr || srcDoc == nullptr ||
            srcDoc->ids == nullptr || src->parent == nullptr)
            return;
        if (xmlIsID(srcDoc, src->parent, src) != 1) return;
        if (!registerCopiedId(target->doc, src, reinterpret_cast<xmlAttrPtr>(c))) failReported();
        return;
    }
    if (top && c == tail_ && !tailComplete_) {
        tailComplete_ = true;
        registerNode(c);
    }
}

// ---------------------------------------------------------------------------
// One node

xmlNodePtr Copier::copyOne(xmlNodePtr s, xmlNodePtr cparent, int ext, bool top, xmlNodePtr prev,
                           bool *merged) {
    if (s->type == XML_ATTRIBUTE_NODE)
        return copyAttr(reinterpret_cast<xmlAttrPtr>(s), cparent, top, prev);
    if (s->type == XML_DTD_NODE) return useDtd(s, cparent);
    if (refusedKind(s->type) || !isNodeRecord(s->type)) return nullptr;
    return copyNodeRecord(s, cparent, ext, top, merged);
}

xmlNodePtr Copier::copyNodeRecord(xmlNodePtr s, xmlNodePtr cparent, int ext, bool top,
                                  bool *merged) {
    auto *c = static_cast<xmlNodePtr>(newRecord(nullptr, sizeof(xmlNode)));
    if (c == nullptr) return fail();
    c->type = s->type;
    c->doc = doc_;
    if (s->name == nullptr || isSharedName(s->name)) {
        c->name = s->name;
    } else {
        c->name = docName(doc_, s->name);
        if (c->name == nullptr) {
            freeRecord(c);
            return fail();
        }
    }
    if (s->type == XML_ELEMENT_NODE) {
        c->line = s->line;
    } else if (s->type != XML_ENTITY_REF_NODE && s->type != XML_XINCLUDE_START_NODE &&
               s->type != XML_XINCLUDE_END_NODE && s->content != nullptr) {
        c->content = copyString(s->content);
        if (c->content == nullptr) {
            discardNode(c);
            return fail();
        }
    }

    if (cparent != nullptr) {
        // Only text of the same kind can go into a text node.
        if (cparent->type == XML_TEXT_NODE && !sameTextKind(cparent, c)) {
            discardUnregistered(c);
            return nullptr;
        }
        registerNode(c);
        xmlNodePtr linked = xmlAddChild(cparent, c);
        if (linked == nullptr) {
            xmlFreeNode(c);
            return fail();
        }
        if (linked != c) {
            // Merged into the text node before it, which stands for it.
            *merged = true;
            return linked;
        }
    } else {
        chain(c, false);
    }
    if (top) top_ = c;

    if (ext == 0) return c;
    if (s->type == XML_ELEMENT_NODE && s->nsDecls != nullptr) {
        c->nsDecls = copyNsList(s->nsDecls, true);
        if (failed_) return nullptr;
    }
    if (s->ns != nullptr) {
        c->ns = resolveNs(s->ns, c, s, false);
        if (failed_) return nullptr;
    }
    if (s->type == XML_ENTITY_REF_NODE) {
        // The entity is borrowed: the source's own in its document, else the
        // declaration of that name in the copy's document.
        xmlNodePtr ent = doc_ == s->doc ? s->children
                                        : reinterpret_cast<xmlNodePtr>(xmlGetDocEntity(doc_, c->name));
        c->children = c->last = ent;
    }
    return c;
}

xmlNodePtr Copier::copyAttr(xmlAttrPtr a, xmlNodePtr target, bool top, xmlNodePtr prev) {
    xmlDocPtr doc = attrCopyDoc(reinterpret_cast<xmlNodePtr>(a), target, doc_);
    auto *c = static_cast<xmlAttrPtr>(newRecord(nullptr, sizeof(xmlAttr)));
    if (c == nullptr) return fail("building attribute");
    c->type = XML_ATTRIBUTE_NODE;
    c->doc = doc;
    c->name = docName(doc, a->name);
    if (a->name != nullptr && c->name == nullptr) {
        freeRecord(c);
        return fail("building attribute");
    }
    registerNode(c);
    c->parent = target;
    auto *node = reinterpret_cast<xmlNodePtr>(c);
    if (top || target == nullptr) {
        chain(node, true);
    } else if (prev != nullptr && prev->type == XML_ATTRIBUTE_NODE && prev->parent == target) {
        // After the attribute copied just before.
        auto *before = reinterpret_cast<xmlAttrPtr>(prev);
        c->prev = before;
        before->next = c;
    } else {
        appendProp(target, c);
    }
    if (top) top_ = node;
    if (a->ns != nullptr && target != nullptr) {
        c->ns = resolveNs(a->ns, target, reinterpret_cast<xmlNodePtr>(a), true);
        if (failed_) return nullptr;
    }
    return node;
}

// A DTD in a list copied into a document: the document's internal subset,
// made from a copy of this one when it has none, linked in the DTD's place.
xmlNodePtr Copier::useDtd(xmlNodePtr s, xmlNodePtr cparent) {
    if (doc_ == nullptr) return nullptr;
    if (cparent != nullptr && !isDocument(cparent->type)) return nullptr;
    xmlDtdPtr dtd = doc_->intSubset;
    if (dtd == nullptr) {
        dtd = xmlCopyDtd(reinterpret_cast<xmlDtdPtr>(s));
        if (dtd == nullptr) return failReported();
        xmlSetTreeDoc(reinterpret_cast<xmlNodePtr>(dtd), doc_);
        doc_->intSubset = dtd;
    }
    auto *node = reinterpret_cast<xmlNodePtr>(dtd);
    if (cparent != nullptr && node->parent == nullptr) xmlAddChild(cparent, node);
    return node;
}

// ---------------------------------------------------------------------------
// Namespaces

xmlNsPtr Copier::copyNsList(xmlNsPtr list, bool rememberCopies) {
    xmlNsPtr head = nullptr;
    xmlNsPtr tail = nullptr;
    for (xmlNsPtr d = list; d != nullptr; d = d->next) {
        // The chain ends at anything that is not a namespace record.
        if (d->type != XML_NAMESPACE_DECL) break;
        if (isXmlPrefix(d->prefix)) continue;
        xmlNsPtr c = xmlNewNs(nullptr, d->href, d->prefix);
        if (c == nullptr) {
            xmlFreeNsList(head);
            return failReported();
        }
        if (tail == nullptr)
            head = c;
        else
            tail->next = c;
        tail = c;
        if (rememberCopies && !nsMap_.put(d, {c, nullptr})) {
            xmlFreeNsList(head);
            return fail();
        }
    }
    return head;
}

void Copier::remember(xmlNsPtr from, xmlNsPtr to, xmlNodePtr host) {
    if (!nsMap_.put(from, {to, host})) fail();
}

xmlNsPtr Copier::newDecl(xmlNodePtr elem, const xmlChar *href, const xmlChar *prefix) {
    xmlNsPtr d = xmlNewNs(elem, href, prefix);
    if (d == nullptr) return failReported();
    return d;
}

// A declaration of ns's name on at under the old prefix (cut to 20
// characters, "default" without one) or, while that is bound at at, the
// prefix followed by 1, 2, ...; nullptr after 1000 attempts.
xmlNsPtr Copier::declareNumbered(xmlNodePtr at, xmlNsPtr ns) {
    if (at->type != XML_ELEMENT_NODE || ns->href == nullptr) return nullptr;
    const char *base = ns->prefix != nullptr ? reinterpret_cast<const char *>(ns->prefix) : "default";
    char prefix[48];
    for (int i = 0; i <= 1000; i++) {
        if (i == 0)
            std::snprintf(prefix, sizeof(prefix), "%.20s", base);
        else
            std::snprintf(prefix, sizeof(prefix), "%.20s%d", base, i);
        const xmlChar *p = BAD_CAST prefix;
        if (isXmlPrefix(p) || declaresPrefix(at, p) || xmlSearchNs(at->doc, at, p) != nullptr)
            continue;
        return newDecl(at, ns->href, p);
    }
    return nullptr;
}

// The record the copy at (an element, or the target of an attribute) uses
// for ns, the namespace of the source node src.
xmlNsPtr Copier::resolveNs(xmlNsPtr ns, xmlNodePtr at, xmlNodePtr src, bool forAttr) {
    if (const PtrMap::Value *known = nsMap_.find(ns)) {
        auto *host = static_cast<xmlNodePtr>(known->second);
        if (host == nullptr || host == top_) return static_cast<xmlNsPtr>(known->first);
    }
    if (isXmlPrefix(ns->prefix)) {
        xmlNsPtr r = xmlSearchNs(at->doc, at, ns->prefix);
        if (r == nullptr) {
            // Made on demand: missing only after a memory failure, or where
            // no record can be made.
            if (at->doc != nullptr || at->type == XML_ELEMENT_NODE) return failReported();
            return nullptr;
        }
        if (at->doc != nullptr) remember(ns, r, nullptr);
        return r;
    }

    xmlNsPtr r = xmlSearchNs(at->doc, at, ns->prefix);
    if (r != nullptr && xmlStrEqual(r->href, ns->href)) {
        if (top_ != nullptr && top_ != at && top_->type == XML_ELEMENT_NODE) {
            for (xmlNsPtr d = top_->nsDecls; d != nullptr; d = d->next)
                if (d == r) remember(ns, r, top_);
        }
        return r;
    }
    if (r != nullptr) {
        // The prefix stands for another namespace here.
        if (forAttr) {
            xmlNsPtr byName = xmlSearchNsByHref(at->doc, at, ns->href);
            if (byName != nullptr && byName->prefix != nullptr) return byName;
        }
        return declareNumbered(at, ns);
    }
    if (ns->href == nullptr) return nullptr;

    // Unbound where the copy is. A namespace the source node had from its
    // document's saved list (not from a declaration in scope) is taken
    // from the destination's saved list when it is there.
    xmlNodePtr srcAt = forAttr ? src->parent : src;
    bool inSourceScope = srcAt != nullptr && xmlSearchNs(src->doc, srcAt, ns->prefix) != nullptr;
    if (!inSourceScope) {
        xmlNsPtr saved = findSavedNs(at->doc, ns->href, ns->prefix);
        if (saved != nullptr) {
            remember(ns, saved, nullptr);
            return saved;
        }
    }
    xmlNodePtr host = declarationHost(at);
    if (host->type != XML_ELEMENT_NODE || declaresPrefix(host, ns->prefix))
        return declareNumbered(at, ns);
    xmlNsPtr d = newDecl(host, ns->href, ns->prefix);
    if (d != nullptr && host == top_) remember(ns, d, top_);
    return d;
}

// ---------------------------------------------------------------------------

xmlNodePtr copyNode(xmlNodePtr node, xmlDocPtr doc, int extended) {
    if (node == nullptr) return nullptr;
    switch (node->type) {
    case XML_ATTRIBUTE_NODE: {
        Copier copier(attrCopyDoc(node, nullptr, doc));
        return copier.run(node, nullptr, extended, false);
    }
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_DOCBOOK_DOCUMENT_NODE:
        return reinterpret_cast<xmlNodePtr>(xmlCopyDoc(reinterpret_cast<xmlDocPtr>(node), extended));
    case XML_NAMESPACE_DECL:
        return reinterpret_cast<xmlNodePtr>(xmlCopyNamespaceList(reinterpret_cast<xmlNsPtr>(node)));
    default:
        if (refusedKind(node->type) || !isNodeRecord(node->type)) return nullptr;
        Copier copier(doc);
        return copier.run(node, nullptr, extended, false);
    }
}

xmlNodePtr copyList(xmlNodePtr node, xmlDocPtr doc) {
    if (node == nullptr) return nullptr;
    switch (node->type) {
    case XML_NAMESPACE_DECL:
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_DOCBOOK_DOCUMENT_NODE:
        // Records without siblings of the node kind.
        return copyNode(node, doc, 1);
    case XML_ATTRIBUTE_NODE: {
        Copier copier(attrCopyDoc(node, nullptr, doc));
        return copier.run(node, nullptr, 1, true);
    }
    default: {
        Copier copier(doc);
        return copier.run(node, nullptr, 1, true);
    }
    }
}

xmlAttrPtr copyProps(xmlNodePtr target, xmlAttrPtr attr, bool list) {
    if (attr == nullptr || attr->type != XML_ATTRIBUTE_NODE) return nullptr;
    auto *node = reinterpret_cast<xmlNodePtr>(attr);
    Copier copier(attrCopyDoc(node, target, nullptr));
    return reinterpret_cast<xmlAttrPtr>(copier.run(node, target, 1, list));
}

}  // namespace

ORVEX_API xmlNodePtr xmlCopyNode(xmlNodePtr node, int extended) {
    return copyNode(node, nullptr, extended);
}

ORVEX_API xmlNodePtr xmlDocCopyNode(xmlNodePtr node, xmlDocPtr doc, int extended) {
    return copyNode(node, doc, extended);
}

ORVEX_API xmlNodePtr xmlCopyNodeList(xmlNodePtr node) { return copyList(node, nullptr); }

ORVEX_API xmlNodePtr xmlDocCopyNodeList(xmlDocPtr doc, xmlNodePtr node) {
    return copyList(node, doc);
}

ORVEX_API xmlAttrPtr xmlCopyProp(xmlNodePtr target, xmlAttrPtr cur) {
    return copyProps(target, cur, false);
}

ORVEX_API xmlAttrPtr xmlCopyPropList(xmlNodePtr target, xmlAttrPtr cur) {
    return copyProps(target, cur, true);
}

ORVEX_API xmlNsPtr xmlCopyNamespace(xmlNsPtr cur) {
    if (cur == nullptr || cur->type != XML_NAMESPACE_DECL || isXmlPrefix(cur->prefix)) return nullptr;
    return xmlNewNs(nullptr, cur->href, cur->prefix);
}

ORVEX_API xmlNsPtr xmlCopyNamespaceList(xmlNsPtr cur) {
    Copier copier(nullptr);
    return copier.copyNsList(cur, false);
}

ORVEX_API xmlDocPtr xmlCopyDoc(xmlDocPtr doc, int recursive) {
    if (doc == nullptr) return nullptr;
    xmlDocPtr ret = xmlNewDoc(doc->version);
    if (ret == nullptr) return nullptr;
    // An HTML document stays one.
    ret->type = doc->type;
    bool ok = true;
    if (doc->name != nullptr) ok &= (ret->name = xmlMemStrdup(doc->name)) != nullptr;
    if (doc->encoding != nullptr) ok &= (ret->encoding = copyString(doc->encoding)) != nullptr;
    if (doc->url != nullptr) ok &= (ret->url = copyString(doc->url)) != nullptr;
    if (!ok) {
        errMemory("copying document");
        xmlFreeDoc(ret);
        return nullptr;
    }
    ret->charset = doc->charset;
    ret->compression = doc->compression;
    ret->standalone = doc->standalone;
    if (!recursive) return ret;

    Copier copier(ret);
    if (doc->intSubset != nullptr) {
        xmlDtdPtr dtd = xmlCopyDtd(doc->intSubset);
        if (dtd == nullptr) {
            xmlFreeDoc(ret);
            return nullptr;
        }
        xmlSetTreeDoc(reinterpret_cast<xmlNodePtr>(dtd), ret);
        // Its parent is set when the list copy links it in its place.
        ret->intSubset = dtd;
    }
    if (doc->savedNs != nullptr) ret->savedNs = copier.copyNsList(doc->savedNs, true);
    if (!copier.failed() && doc->children != nullptr)
        copier.run(doc->children, reinterpret_cast<xmlNodePtr>(ret), 1, true);
    if (copier.failed()) {
        xmlFreeDoc(ret);
        return nullptr;
    }
    if (ret->intSubset != nullptr && ret->intSubset->parent == nullptr) ret->intSubset->parent = ret;
    return ret;
}
