// The entity amplification guard shared by entity references in content,
// attribute values and the string decoder.

#include <orvex/entities.h>

#include "parser/parser_errors.h"
#include "parser/parser_internal.h"

namespace orvex::parser {

namespace {

// Expansion that never trips, whatever the ratio: small documents with a
// few large entities stay legal.
constexpr unsigned long long kFreeExpansion = 10'000'000;

unsigned long long bytesRead(const xmlParserCtxt *ctxt) {
    unsigned long long n = ctxt->entityBytes;
    const xmlParserInput *in = ctxt->input;
    if (in != nullptr) {
        n += in->consumedBytes;
        if (in->cur != nullptr && in->base != nullptr && in->cur > in->base)
            n += static_cast<unsigned long long>(in->cur - in->base);
    }
    return n;
}

}  // namespace

bool expansionGuardTrips(xmlParserCtxtPtr ctxt, unsigned long long size, xmlEntityPtr ent) {
    if (ctxt == nullptr || (ctxt->options & XML_PARSE_HUGE) != 0) return false;
    if (ctxt->lastErrorCode == 89) return true;
    const unsigned long long read = bytesRead(ctxt);
    // Products below are bounded: sizes and counts are far below 2^60.
    const unsigned long long limit = read > (1ULL << 58) ? ~0ULL : 10 * read;
    bool trips = false;
    if (size > 0) {
        ctxt->expandedBytes = size > ~0ULL - ctxt->expandedBytes ? ~0ULL : ctxt->expandedBytes + size;
        if (size >= 1000 &&
            (size >= limit || 3ULL * static_cast<unsigned long long>(ctxt->entityCount) >= limit))
            trips = true;
        // Many references to one large entity: each stays under the
        // per-reference ratio while the total grows quadratically.
        if (ctxt->expandedBytes >= kFreeExpansion && ctxt->expandedBytes >= limit) trips = true;
    } else if (ent != nullptr) {
        if (ent->checkCount > 0 && 3ULL * static_cast<unsigned long long>(ent->checkCount) >= limit)
            trips = true;
    }
    if (trips) fatalErr(ctxt, 89, "Detected an entity reference loop\n");
    return trips;
}

}  // namespace orvex::parser
