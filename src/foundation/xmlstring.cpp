// PLACEHOLDER: replaced by the strings work.
#include <cstring>
#include <orvex/globals.h>
extern "C" {
ORVEX_API xmlChar *xmlStrdup(const xmlChar *cur) {
    if (cur == nullptr) return nullptr;
    size_t n = std::strlen(reinterpret_cast<const char *>(cur));
    auto *p = static_cast<xmlChar *>(xmlMallocAtomic(n + 1));
    if (p != nullptr) std::memcpy(p, cur, n + 1);
    return p;
}
}
