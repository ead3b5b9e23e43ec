// Private interface of the copy and DOM-wrapper files: a tree walk that
// reports leaving a node as well as entering it, a small map keyed by
// pointers, the rules that move a string from one dictionary to another,
// and the pieces of namespace handling both families share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tree/tree_internal.h"

namespace orvex::tree {

// --- a map keyed by pointers ------------------------------------------------------

// Open addressing over the allocator hooks; nothing is allocated until the
// first insertion. Values are plain pairs of pointers.
class PtrMap {
public:
    struct Value {
        void *first = nullptr;
        void *second = nullptr;
    };

    PtrMap() = default;
    ~PtrMap() { xmlFree(slots_); }
    PtrMap(const PtrMap &) = delete;
    PtrMap &operator=(const PtrMap &) = delete;

    const Value *find(const void *key) const;
    // Inserts or replaces; false on memory failure (the map is unchanged).
    bool put(const void *key, Value value);

private:
    struct Slot {
        const void *key;
        Value value;
    };
    bool grow();
    static size_t hashOf(const void *key) {
        auto k = reinterpret_cast<uintptr_t>(key);
        k ^= k >> 17;
        k *= static_cast<uintptr_t>(0x9E3779B97F4A7C15ULL);
        return static_cast<size_t>(k ^ (k >> 29));
    }
    Slot *slots_ = nullptr;
    size_t capacity_ = 0;  // a power of two, or 0
    size_t count_ = 0;
};

// --- moving strings between dictionaries ---------------------------------------------

// A string field of a node that moves from dictionary from to dictionary to,
// and what becomes of it. Names: with to, its interned copy (the old string
// freed unless from owns it); without to, a private copy of a string that
// from owns. Content: only a string that from owns changes, to an interned
// or private copy. The shared text-node names never change, and nothing
// changes when both dictionaries are the same.
enum class StringRule { Name, Content };

struct Rehomed {
    const xmlChar *value;  // the string to store
    bool freeOld;          // the old string is a private block to release
    bool fresh;            // value is a new private block (to release on abort)
};

// The outcome for s; value nullptr (with a non-null s) means memory failure.
Rehomed rehomeString(const xmlChar *s, StringRule rule, xmlDictPtr from, xmlDictPtr to);

// Calls fn(field, rule) for each string field of n that moves with it
// between dictionaries: names of elements, attributes, entity references
// and PIs; content of text, CDATA, PI and comment nodes (not compact text).
template <class Fn>
void forEachMovingString(xmlNodePtr n, Fn fn) {
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_ENTITY_REF_NODE:
        fn(&n->name, StringRule::Name);
        break;
    case XML_PROCESSING_INSTRUCTION_NODE:
        fn(&n->name, StringRule::Name);
        fn(const_cast<const xmlChar **>(&n->content), StringRule::Content);
        break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
        if (!isCompact(n)) fn(const_cast<const xmlChar **>(&n->content), StringRule::Content);
        break;
    default:
        break;
    }
}

// --- namespaces -------------------------------------------------------------------

inline bool samePrefix(const xmlChar *a, const xmlChar *b) { return a == b || xmlStrEqual(a, b); }

inline bool isXmlPrefix(const xmlChar *prefix) {
    return prefix != nullptr && xmlStrEqual(prefix, BAD_CAST "xml");
}

// Whether elem declares prefix itself.
bool declaresPrefix(const xmlNode *elem, const xmlChar *prefix);

// A namespace record of doc's savedNs with this prefix and name, or nullptr.
xmlNsPtr findSavedNs(xmlDocPtr doc, const xmlChar *href, const xmlChar *prefix);

// Registers copy, an attribute of doc, as an ID under the value of the
// attribute source (text and CDATA content, entity references expanded).
// A value doc already has an ID for is left alone (a copy in the same
// document repeats its source's ID). False after a reported memory failure.
bool registerCopiedId(xmlDocPtr doc, xmlAttrPtr source, xmlAttrPtr copy);

}  // namespace orvex::tree
