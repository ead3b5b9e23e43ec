// The HTML 4 boolean attributes: those written minimised in HTML and given
// their own name as value in XHTML.
#include <orvex/HTMLtree.h>

namespace {

constexpr const char *kBooleanAttrs[] = {
    "checked", "compact", "declare", "defer",    "disabled", "ismap",   "multiple",
    "nohref",  "noresize", "noshade", "nowrap", "readonly", "selected",
};

}  // namespace

extern "C" {

ORVEX_API int htmlIsBooleanAttr(const xmlChar *name) {
    if (name == nullptr) return 0;
    for (const char *attr : kBooleanAttrs)
        if (xmlStrcasecmp(reinterpret_cast<const xmlChar *>(attr), name) == 0) return 1;
    return 0;
}

}  // extern "C"
