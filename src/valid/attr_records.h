// The one hook the tree needs from the ID and reference tables: records
// that point at an attribute node must go before the attribute is freed,
// given a new value or moved to another document.
#pragma once

#include <atomic>
#include <cstddef>

#include <orvex/tree.h>

namespace orvex::valid {

// How many attributes have ID or reference records, over every document. A
// thread sees its own additions, which are the only ones its attributes can
// have.
extern std::atomic<size_t> trackedAttributes;

void forgetTrackedAttribute(xmlAttr *attr);

// Removes every ID and reference record that points at attr, in whatever
// document records it, and clears attr's ID mark when an ID went. Inline
// and cheap when no attribute has any.
inline void forgetAttribute(xmlAttr *attr) {
    if (attr != nullptr && trackedAttributes.load(std::memory_order_relaxed) != 0)
        forgetTrackedAttribute(attr);
}

}  // namespace orvex::valid
