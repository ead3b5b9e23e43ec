// Helpers shared by the copy and DOM-wrapper files: the pointer map, the
// rules for moving strings between dictionaries and small namespace
// lookups.

#include "tree/tree_copy_internal.h"

#include <cstring>

#include <orvex/valid.h>

namespace orvex::tree {

// ---------------------------------------------------------------------------
// PtrMap

const PtrMap::Value *PtrMap::find(const void *key) const {
    // A capacity of 0 has to be caught here: slots_ is still null and the mask below would wrap to
    // SIZE_MAX.
    if (capacity_ == 0 || key == nullptr) return nullptr;
    size_t mask = capacity_ - 1;
    // The probe wraps at the end of the table and stops at the first empty slot; put keeps half
    // the slots empty and nothing is ever removed, so it ends and no gap hides a key.
    for (size_t i = hashOf(key) & mask;; i = (i + 1) & mask) {
        if (slots_[i].key == key) return &slots_[i].value;
        if (slots_[i].key == nullptr) return nullptr;
    }
}

bool PtrMap::grow() {
    size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
    if (capacity > SIZE_MAX / sizeof(Slot)) return false;
    auto *slots = static_cast<Slot *>(xmlMalloc(capacity * sizeof(Slot)));
    if (slots == nullptr) return false;
    // A null key marks a free slot, so the new table has to start zeroed.
    std::memset(static_cast<void *>(slots), 0, capacity * sizeof(Slot));
    size_t mask = capacity - 1;
    for (size_t j = 0; j < capacity_; j++) {
        if (slots_[j].key == nullptr) continue;
        // Each key is placed afresh because the wider mask can move it: a hash of 21 starts at
        // slot 5 of 16 but at slot 21 of 32.
        size_t i = hashOf(slots_[j].key) & mask;
        while (slots[i].key != nullptr) i = (i + 1) & mask;
        slots[i] = slots_[j];
    }
    // Released only after every entry has moved, so that a failed allocation leaves the old table
    // in use.
    xmlFree(slots_);
    slots_ = slots;
    capacity_ = capacity;
    return true;
}

bool PtrMap::put(const void *key, Value value) {
    if (key == nullptr) return true;
    // At most half full, so that probes stay short and always end.
    if ((count_ + 1) * 2 > capacity_ && !grow()) return false;
    // Read after grow, which may have changed the capacity: with 16 slots the eighth key still
    // fits (16 > 16 is false), the ninth doubles the table.
    size_t mask = capacity_ - 1;
    size_t i = hashOf(key) & mask;
    while (slots_[i].key != nullptr && slots_[i].key != key) i = (i + 1) & mask;
    if (slots_[i].key == nullptr) count_++;
    slots_[i].key = key;
    slots_[i].value = value;
    return true;
}

// ---------------------------------------------------------------------------
// Strings

Rehomed rehomeString(const xmlChar *s, StringRule rule, xmlDictPtr from, xmlDictPtr to) {
    Rehomed keep{s, false, false};
    if (s == nullptr || from == to || isSharedName(s)) return keep;
    bool fromOwns = dictOwns(from, s);
    // Content that from does not own stays valid after the move, so it travels with the node.
    if (rule == StringRule::Content && !fromOwns) return keep;
    if (to != nullptr) {
        // Already the destination's (through a shared parent dictionary).
        if (dictOwns(to, s)) return keep;
        const xmlChar *interned = xmlDictLookup(to, s, -1);
        // Only a name can be a private block here, since unowned content has already returned.
        return {interned, rule == StringRule::Name && !fromOwns, false};
    }
    if (!fromOwns) return keep;
    // The old string stays with from, so only the copy may need freeing.
    return {copyString(s), false, true};
}

// ---------------------------------------------------------------------------
// Namespaces

bool declaresPrefix(const xmlNode *elem, const xmlChar *prefix) {
    if (elem == nullptr || elem->type != XML_ELEMENT_NODE) return false;
    for (const xmlNs *d = elem->nsDecls; d != nullptr; d = d->next)
        if (samePrefix(d->prefix, prefix)) return true;
    return false;
}

xmlNsPtr findSavedNs(xmlDocPtr doc, const xmlChar *href, const xmlChar *prefix) {
    if (doc == nullptr) return nullptr;
    for (xmlNsPtr ns = doc->savedNs; ns != nullptr; ns = ns->next)
        if (samePrefix(ns->prefix, prefix) && xmlStrEqual(ns->href, href)) return ns;
    return nullptr;
}

// ---------------------------------------------------------------------------
// IDs

bool registerCopiedId(xmlDocPtr doc, xmlAttrPtr source, xmlAttrPtr copy) {
    xmlChar *value = attrValue(source);
    if (value == nullptr) return false;
    // When the value is already taken, xmlAddID is skipped and the result is still true.
    bool ok = xmlGetID(doc, value) != nullptr || xmlAddID(nullptr, doc, value, copy) != nullptr;
    xmlFree(value);
    return ok;
}

}  // namespace orvex::tree
