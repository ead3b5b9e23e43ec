// The one hook the tree needs from the ID and reference tables: records
// that point at an attribute node must go before the attribute is freed,
// given a new value or moved to another document.
#pragma once

#include <orvex/tree.h>

namespace orvex::valid {

// Removes every ID and reference record that points at attr, in whatever
// document records it, and clears attr's ID mark when an ID went. Cheap
// when attr has none.
void forgetAttribute(xmlAttr *attr);

}  // namespace orvex::valid
