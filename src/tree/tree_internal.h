// Private interface between the files of the document tree: error helpers,
// string ownership, the register callbacks, a growable byte string and the
// small predicates on node kinds that every file needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <orvex/dict.h>
#include <orvex/entities.h>
#include <orvex/globals.h>
#include <orvex/tree.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "foundation/foundation.h"
#include "tree/tree_records.h"

namespace orvex::tree {

// Error codes of the tree domain.
constexpr int kErrInvalidHex = 1300;
constexpr int kErrInvalidDec = 1301;
constexpr int kErrUnterminatedEntity = 1302;
constexpr int kErrNotUTF8 = 1303;
// An entity that refers to itself, directly or through others, or entity
// references nested deeper than kMaxEntityDepth.
constexpr int kErrEntityLoop = 89;

// Nesting of entity references that the tree expands or parses.
constexpr int kMaxEntityDepth = 40;
// Work allowed for expanding entity references in one call (nodes visited
// plus bytes produced inside entities), against exponential expansion.
constexpr size_t kMaxExpansion = 10000000;
constexpr size_t kMaxExpansionHuge = 1000000000;
constexpr int kParseHuge = 524288;  // the XML_PARSE_HUGE option bit

// Text up to this many bytes may be kept inside a text node (compact text).
constexpr size_t kCompactTextMax = 7;

// "Memory allocation failed : <words>\n" in the tree domain, or the bare
// message for words == nullptr.
void errMemory(const char *words);
// One of the tree-domain errors 1300-1303 (level error) about node.
void errTree(int code, const void *node, const char *extra);
void errEntityLoop(const void *node);

// --- register callbacks -----------------------------------------------------

inline void registerNode(void *node) {
    if (orvex::nodeCallbacksInstalled.load(std::memory_order_relaxed) == 0) return;
    xmlRegisterNodeFunc f = *__xmlRegisterNodeDefaultValue();
    if (f != nullptr) f(static_cast<xmlNodePtr>(node));
}

inline void deregisterNode(void *node) {
    if (orvex::nodeCallbacksInstalled.load(std::memory_order_relaxed) == 0) return;
    xmlDeregisterNodeFunc f = *__xmlDeregisterNodeDefaultValue();
    if (f != nullptr) f(static_cast<xmlNodePtr>(node));
}

// --- strings ----------------------------------------------------------------

inline xmlDictPtr dictOf(const xmlDoc *doc) { return doc != nullptr ? doc->dict : nullptr; }

inline bool dictOwns(xmlDictPtr dict, const xmlChar *s) {
    return dict != nullptr && s != nullptr && xmlDictOwns(dict, s) == 1;
}

// Frees a string of a record unless the dictionary owns it.
inline void freeString(xmlDictPtr dict, const xmlChar *s) {
    if (s != nullptr && !dictOwns(dict, s)) xmlFree(const_cast<xmlChar *>(s));
}

inline bool isSharedName(const xmlChar *name) {
    return name == xmlStringText || name == xmlStringTextNoenc || name == xmlStringComment;
}

// A copy of n bytes plus a NUL, without any report; nullptr on failure.
xmlChar *copyBytes(const xmlChar *s, size_t n);
inline xmlChar *copyString(const xmlChar *s) {
    return s == nullptr ? nullptr : copyBytes(s, std::strlen(reinterpret_cast<const char *>(s)));
}

// A name for a record of doc: interned in its dictionary when it has one,
// else copied. nullptr on failure (not reported).
const xmlChar *docName(xmlDoc *doc, const xmlChar *name, int len = -1);

inline size_t byteLength(const xmlChar *s) {
    return s == nullptr ? 0 : std::strlen(reinterpret_cast<const char *>(s));
}

// Bounded length of a Len-form argument: the first len bytes, stopping at
// a NUL; a negative len means none.
size_t boundedLength(const xmlChar *s, int len);

// --- node kinds ---------------------------------------------------------------

// Records laid out as xmlNode (the kinds built by the node constructors).
inline bool isNodeRecord(int type) {
    switch (type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_ENTITY_NODE:
    case XML_PROCESSING_INSTRUCTION_NODE:
    case XML_COMMENT_NODE:
    case XML_DOCUMENT_TYPE_NODE:
    case XML_DOCUMENT_FRAGMENT_NODE:
    case XML_NOTATION_NODE:
    case XML_XINCLUDE_START_NODE:
    case XML_XINCLUDE_END_NODE:
        return true;
    default:
        return false;
    }
}

inline bool isDocument(int type) {
    return type == XML_DOCUMENT_NODE || type == XML_HTML_DOCUMENT_NODE ||
           type == XML_DOCBOOK_DOCUMENT_NODE;
}

inline bool isText(const xmlNode *n) { return n != nullptr && n->type == XML_TEXT_NODE; }

// Two text nodes whose contents may be joined: same kind and same name, so
// escaped text never runs into text written without escaping.
inline bool sameTextKind(const xmlNode *a, const xmlNode *b) {
    return isText(a) && isText(b) && (a->name == b->name || xmlStrEqual(a->name, b->name));
}

inline xmlChar *compactStorage(xmlNode *n) { return reinterpret_cast<xmlChar *>(&n->properties); }

// Text the builder stored right behind a record carved from a pool (see
// tree_records.h); like compact text it lives and dies with the record.
inline xmlChar *trailingStorage(xmlNode *n) { return reinterpret_cast<xmlChar *>(n + 1); }

// Whether the content is stored with the node itself (compact or trailing
// storage), so that it is never freed or grown on its own.
inline bool isCompact(xmlNode *n) {
    if (n->content == nullptr) return false;
    if (n->content == compactStorage(n)) return true;
    return n->content == trailingStorage(n) && isPooledRecord(n);
}

// Whether node owns its content block outright, so that it may be grown in
// place or freed: not compact, not in the dictionary, not borrowed from an
// entity.
inline bool ownsContent(xmlNode *n) {
    if (n->content == nullptr || n->type == XML_ENTITY_REF_NODE) return false;
    return !isCompact(n) && !dictOwns(dictOf(n->doc), n->content);
}

// Drops the content of a text-like node, freeing it when owned, and clears
// the compact storage.
void dropContent(xmlNode *n);

// Replaces the content of a text-like node by the n bytes at s (which may
// point into the old content). False on memory failure, content unchanged.
bool replaceContent(xmlNode *n, const xmlChar *s, size_t len);

// Appends (or, with atFront, prepends) len bytes at add to the content of a
// text-like node; add may point into the node's own content. False on
// memory failure, content unchanged.
bool addContent(xmlNode *n, const xmlChar *add, size_t len, bool atFront = false);

// --- a growable byte string over the allocator hooks ----------------------------

class StrBuf {
public:
    StrBuf() = default;
    ~StrBuf() { xmlFree(data_); }
    StrBuf(const StrBuf &) = delete;
    StrBuf &operator=(const StrBuf &) = delete;

    bool add(const xmlChar *s, size_t n);
    bool add(const char *s) { return add(reinterpret_cast<const xmlChar *>(s), std::strlen(s)); }
    bool add(const xmlChar *s) { return add(s, byteLength(s)); }
    bool addByte(xmlChar c) { return add(&c, 1); }

    size_t size() const { return size_; }
    const xmlChar *data() const { return data_; }
    bool failed() const { return failed_; }
    void clear() { size_ = 0; }

    // The text as a NUL-terminated block owned by the caller ("" when empty);
    // nullptr when an earlier addition or this allocation failed. The
    // buffer is empty afterwards.
    xmlChar *take();

private:
    bool reserve(size_t extra);
    xmlChar *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool failed_ = false;
};

// --- walking a subtree without recursion --------------------------------------

// Whether a walk goes into the children of n: not into the entity an
// entity reference borrows.
inline bool walkDescends(const xmlNode *n) {
    return n->children != nullptr && n->type != XML_ENTITY_REF_NODE &&
           n->type != XML_NAMESPACE_DECL;
}

// --- a walk with enter and leave events -----------------------------------------

enum class Step { Descend, Skip };

// Visits root and its subtree in document order: an element, then its
// attributes (each followed by its value nodes), then its children; after
// a node's subtree leave(n) is called. accept(n) false leaves n out with its
// subtree (neither visited nor left). visit(n) returns Step::Skip to keep
// out of n's subtree (n is still left). Only the links (properties,
// children, next, parent) are followed, so the depth of the tree does not
// reach the stack; visit may change anything but those links.
template <class Accept, class Visit, class Leave>
void walkWithLeave(xmlNodePtr root, Accept accept, Visit visit, Leave leave) {
    auto firstAccepted = [&accept](xmlNodePtr n) {
        while (n != nullptr && !accept(n)) n = n->next;
        return n;
    };
    if (root == nullptr || !accept(root)) return;
    xmlNodePtr cur = root;
    for (;;) {
        xmlNodePtr down = nullptr;
        if (visit(cur) == Step::Descend) {
            if (cur->type == XML_ELEMENT_NODE)
                down = firstAccepted(reinterpret_cast<xmlNodePtr>(cur->properties));
            if (down == nullptr && walkDescends(cur)) down = firstAccepted(cur->children);
        }
        if (down != nullptr) {
            cur = down;
            continue;
        }
        for (;;) {
            leave(cur);
            if (cur == root) return;
            xmlNodePtr next = firstAccepted(cur->next);
            if (next != nullptr) {
                cur = next;
                break;
            }
            xmlNodePtr parent = cur->parent;
            if (parent == nullptr) return;
            if (cur->type == XML_ATTRIBUTE_NODE && walkDescends(parent)) {
                // Past the last attribute: the element's children follow.
                xmlNodePtr child = firstAccepted(parent->children);
                if (child != nullptr) {
                    cur = child;
                    break;
                }
            }
            cur = parent;
        }
    }
}

// The same walk without leave events: enter(n) false skips n and its
// subtree; visit(n) may change n's fields but not the links the walk follows.
template <class Enter, class Visit>
void walkSubtree(xmlNodePtr root, Enter enter, Visit visit) {
    walkWithLeave(
        root, enter,
        [&visit](xmlNodePtr n) {
            visit(n);
            return Step::Descend;
        },
        [](xmlNodePtr) {});
}

// --- shared algorithms ----------------------------------------------------------

// The node list for attribute-value text (xmlStringLenGetNodeList). *oom is
// set after a memory failure, in which case the result is nullptr.
xmlNodePtr stringToNodeList(xmlDoc *doc, const xmlChar *value, size_t len, bool *oom);

// Where gathered text goes: append n bytes, false on memory failure.
struct TextSink {
    virtual bool add(const xmlChar *s, size_t n) = 0;

protected:
    ~TextSink() = default;
};

enum class GatherResult { Ok, UnknownEntity, NoMemory };

// Appends to sink the text of the descendants of root in document order
// (text and CDATA content; entity references expanded through their
// declarations). root itself is not visited.
GatherResult gatherDescendantText(xmlNodePtr root, TextSink &sink);

// The value of an attribute or attribute declaration as a new string ("" for
// an empty value); nullptr on memory failure.
xmlChar *attrValue(xmlAttrPtr prop);

// Property lookup by local name and namespace name, with optional fallback
// to attribute declarations that have a default value.
xmlAttrPtr findProp(xmlNodePtr node, const xmlChar *name, const xmlChar *nsName, bool useDTD);

// The document's record for the XML namespace, at the head of savedNs,
// created on first use. nullptr on memory failure (reported).
xmlNsPtr ensureXmlNamespace(xmlDoc *doc);

// A new text node of doc holding the len bytes at content (registered).
// nullptr after the memory report.
xmlNodePtr newText(xmlDoc *doc, const xmlChar *content, size_t len);

// Frees a node that was never registered nor linked: its name (unless the
// dictionary owns it) and the record. Children must already be gone.
void discardNode(xmlNodePtr node);

// Frees an entity declaration that is not (or no longer) in a table.
void freeEntity(xmlEntityPtr ent);

// Appends attr at the end of elem's attribute list.
void appendProp(xmlNodePtr elem, xmlAttrPtr attr);

}  // namespace orvex::tree
