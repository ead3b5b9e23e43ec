// Parses the input from memory. The first byte selects the option set, the
// rest is the document.
#include "fuzz_common.h"

#include <orvex/tree.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > fuzz::kMaxInput) return 0;
  int options = fuzz::OptionsFromSelector(data[0]);
  xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char *>(data + 1),
                                static_cast<int>(size - 1), "fuzz.xml", nullptr, options);
  xmlFreeDoc(doc);
  return 0;
}
