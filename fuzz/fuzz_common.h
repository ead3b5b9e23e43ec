// Shared set-up for the libFuzzer harnesses: silences diagnostics, makes
// sure no harness ever reads a file or the network, and maps a selector
// byte taken from the input onto a parser option set.
#pragma once

#include <orvex/parser.h>
#include <orvex/xmlIO.h>
#include <orvex/xmlerror.h>

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Inputs above this size only slow the fuzzer down without reaching new code.
constexpr size_t kMaxInput = 256 * 1024;

inline void IgnoreGeneric(void *, const char *, ...) {}
inline void IgnoreStructured(void *, xmlErrorPtr) {}

// The fuzzer must never open a file named by a document (system
// identifiers, external subsets, external parameter entities): every
// external load is refused.
inline xmlParserInputPtr RefuseExternal(const char *, const char *, xmlParserCtxtPtr) {
  return nullptr;
}

// Called from LLVMFuzzerInitialize; the settings are per thread and the
// fuzzer runs every input on the thread that initialised it.
inline void Setup() {
  xmlSetGenericErrorFunc(nullptr, IgnoreGeneric);
  xmlSetStructuredErrorFunc(nullptr, IgnoreStructured);
  xmlSetExternalEntityLoader(RefuseExternal);
}

// Option sets worth exploring separately: plain, entity substitution,
// DTD loading and defaulted attributes, validation, recovery, and the
// tree-shaping options. NONET is always on.
inline int OptionsFromSelector(uint8_t selector) {
  static constexpr int kSets[] = {
      0,
      XML_PARSE_NOENT,
      XML_PARSE_DTDLOAD,
      XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR,
      XML_PARSE_DTDVALID | XML_PARSE_DTDATTR,
      XML_PARSE_RECOVER,
      XML_PARSE_RECOVER | XML_PARSE_NOENT,
      XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA | XML_PARSE_NSCLEAN,
      XML_PARSE_SAX1,
      XML_PARSE_NODICT | XML_PARSE_COMPACT,
      XML_PARSE_OLD10 | XML_PARSE_PEDANTIC,
      XML_PARSE_HUGE | XML_PARSE_NOENT,
      XML_PARSE_NOENT | XML_PARSE_DTDVALID | XML_PARSE_DTDATTR | XML_PARSE_RECOVER,
      XML_PARSE_NOBASEFIX | XML_PARSE_NOXINCNODE,
      XML_PARSE_SAX1 | XML_PARSE_NOENT | XML_PARSE_RECOVER,
      XML_PARSE_NODICT | XML_PARSE_NOENT | XML_PARSE_DTDATTR,
  };
  int options = kSets[selector % (sizeof kSets / sizeof kSets[0])];
  return options | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
}

}  // namespace fuzz
