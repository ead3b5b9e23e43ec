// Compiles a regular expression and matches it against values. The input
// is split at newlines: the first line is the expression, each following
// line (up to 16) a value to match.
#include "fuzz_common.h"

#include <orvex/xmlmemory.h>
#include <orvex/xmlregexp.h>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16 * 1024) return 0;
  char *text = static_cast<char *>(malloc(size + 1));
  if (text == nullptr) return 0;
  memcpy(text, data, size);
  text[size] = '\0';

  char *newline = strchr(text, '\n');
  char *values = nullptr;
  if (newline != nullptr) {
    *newline = '\0';
    values = newline + 1;
  }

  xmlRegexpPtr re = xmlRegexpCompile(BAD_CAST text);
  if (re != nullptr) {
    (void)xmlRegexpIsDeterminist(re);
    int matched = 0;
    while (values != nullptr && matched < 16) {
      char *end = strchr(values, '\n');
      if (end != nullptr) *end = '\0';
      (void)xmlRegexpExec(re, BAD_CAST values);
      ++matched;
      values = end ? end + 1 : nullptr;
    }
    xmlRegFreeRegexp(re);
  }
  free(text);
  return 0;
}
