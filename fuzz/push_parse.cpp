// Feeds the input to a push parser in chunks. Byte 0 selects the option
// set, byte 1 seeds the sequence of chunk sizes (1 to 256 bytes, or 1 to 8
// when the seed's top bit is set, to split every token), the rest is the
// document.
#include "fuzz_common.h"

#include <orvex/tree.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > fuzz::kMaxInput) return 0;
  int options = fuzz::OptionsFromSelector(data[0]);
  uint32_t state = data[1] * 2654435761u + 1;
  const size_t mask = (data[1] & 0x80) ? 7 : 255;
  const char *doc = reinterpret_cast<const char *>(data + 2);
  size_t left = size - 2;

  // The first chunk is empty or short so that encoding detection is also
  // exercised when it has to wait for more bytes.
  size_t first = left < (data[1] & 3u) ? left : (data[1] & 3u);
  xmlParserCtxtPtr ctxt =
      xmlCreatePushParserCtxt(nullptr, nullptr, first ? doc : nullptr, static_cast<int>(first), "fuzz.xml");
  if (ctxt == nullptr) return 0;
  xmlCtxtUseOptions(ctxt, options);
  doc += first;
  left -= first;

  while (left > 0) {
    state = state * 1103515245u + 12345u;
    size_t chunk = ((state >> 16) & mask) + 1;
    if (chunk > left) chunk = left;
    left -= chunk;
    xmlParseChunk(ctxt, doc, static_cast<int>(chunk), 0);
    doc += chunk;
  }
  xmlParseChunk(ctxt, nullptr, 0, 1);
  xmlFreeDoc(ctxt->document);
  ctxt->document = nullptr;
  xmlFreeParserCtxt(ctxt);
  return 0;
}
