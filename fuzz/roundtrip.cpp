// Parse, serialize, parse again: the second document must serialize to the
// same bytes as the first, so whatever the serializer writes reads back as
// the same tree. Byte 0 selects among option sets that keep the tree
// stable across a second parse (no recovery, no validation); the rest is
// the document.
//
// Two kinds of document legitimately fail to parse again, and only for them
// is a failed second parse accepted (a second parse that succeeds must still
// match): one whose internal subset has parameter-entity references (an
// undeclared general entity is then only a validity error, but the
// serialized subset carries the declarations, not the references), and one
// with a validity error found while parsing (an attribute default that does
// not fit its type is dropped, leaving a declaration without a default).
//
// The entity amplification guard compares expansion with the bytes read so
// far, and the serialized form can be shorter than the input (insignificant
// blanks and comments in the subset go), so a document near the ratio may
// trip it on the second parse. Such a document is parsed again with
// XML_PARSE_HUGE, which lifts the guard and changes nothing else in the
// tree, and must then match.
#include "fuzz_common.h"

#include <orvex/tree.h>
#include <orvex/xmlmemory.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::Setup();
  return 0;
}

namespace {

int RoundTripOptions(uint8_t selector) {
  static constexpr int kSets[] = {
      0,
      XML_PARSE_NOENT,
      XML_PARSE_NOCDATA,
      XML_PARSE_NOENT | XML_PARSE_NOCDATA | XML_PARSE_NSCLEAN,
  };
  return kSets[selector % (sizeof kSets / sizeof kSets[0])] | XML_PARSE_NONET |
         XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
}

[[noreturn]] void Mismatch(const char *what, const xmlChar *first, int firstSize,
                           const xmlChar *second, int secondSize) {
  fprintf(stderr, "round trip: %s\n--- first serialization (%d bytes)\n%.*s\n"
                  "--- second serialization (%d bytes)\n%.*s\n",
          what, firstSize, firstSize, reinterpret_cast<const char *>(first), secondSize,
          secondSize, second ? reinterpret_cast<const char *>(second) : "");
  abort();
}

// The second parse; on an amplification-guard report (code 89) once more
// with the guard lifted.
xmlDocPtr ReadAgain(const xmlChar *text, int size, int options) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) return nullptr;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, reinterpret_cast<const char *>(text), size,
                                      "fuzz.xml", nullptr, options);
    const bool guardTripped = ctxt->lastErrorCode == 89;
    xmlFreeParserCtxt(ctxt);
    if (doc != nullptr || !guardTripped || (options & XML_PARSE_HUGE) != 0) return doc;
    options |= XML_PARSE_HUGE;
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > fuzz::kMaxInput) return 0;
  int options = RoundTripOptions(data[0]);
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return 0;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, reinterpret_cast<const char *>(data + 1),
                                    static_cast<int>(size - 1), "fuzz.xml", nullptr, options);
  const bool mayNotReparse = ctxt->hasPEReferences || !ctxt->isValid;
  xmlFreeParserCtxt(ctxt);
  if (doc == nullptr) return 0;

  xmlChar *first = nullptr;
  int firstSize = 0;
  xmlDocDumpMemory(doc, &first, &firstSize);
  xmlFreeDoc(doc);
  if (first == nullptr) return 0;  // allocation failure or an unsaveable tree

  xmlDocPtr again = ReadAgain(first, firstSize, options);
  if (again == nullptr) {
    if (!mayNotReparse)
      Mismatch("serialized document does not parse", first, firstSize, nullptr, 0);
    xmlFree(first);
    return 0;
  }

  xmlChar *second = nullptr;
  int secondSize = 0;
  xmlDocDumpMemory(again, &second, &secondSize);
  xmlFreeDoc(again);
  if (second == nullptr) Mismatch("second serialization failed", first, firstSize, nullptr, 0);
  if (secondSize != firstSize || memcmp(first, second, static_cast<size_t>(firstSize)) != 0)
    Mismatch("serializations differ", first, firstSize, second, secondSize);
  xmlFree(first);
  xmlFree(second);
  return 0;
}
