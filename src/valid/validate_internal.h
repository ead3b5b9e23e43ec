// Private interface shared by the validation engine's files: error codes,
// declaration lookup for elements and attributes, and the content walk
// that enters entity references without recursion.
#pragma once

#include <orvex/entities.h>
#include <orvex/hash.h>
#include <orvex/xmlregexp.h>

#include "valid/frame_stack.h"
#include "valid/valid_internal.h"

namespace orvex::valid {

constexpr int kErrDefaultSyntax = 500;
constexpr int kErrAttrValue = 502;
constexpr int kErrMixedDuplicate = 503;
constexpr int kErrContent = 504;
constexpr int kErrNotDeterminist = 505;
constexpr int kErrRequiredPrefix = 506;
constexpr int kErrDefaultNsName = 507;
constexpr int kErrNsName = 508;
constexpr int kErrNotationEmpty = 510;
constexpr int kErrEntityType = 511;
constexpr int kErrIdDefault = 512;
constexpr int kErrIdCount = 514;
constexpr int kErrNotInList = 515;
constexpr int kErrNsSyntax = 516;
constexpr int kErrExternalSubset = 517;
constexpr int kErrRequiredMissing = 518;
constexpr int kErrMixedCorrupt = 519;
constexpr int kErrFinalNoDoc = 521;
constexpr int kErrNoDtd = 522;
constexpr int kErrRequiredNoPrefix = 524;
constexpr int kErrNoRoot = 525;
constexpr int kErrNotationNotInList = 527;
constexpr int kErrEmptyContent = 528;
constexpr int kErrPcdataContent = 529;
constexpr int kErrStandaloneNorm = 530;
constexpr int kErrRootName = 531;
constexpr int kErrStandaloneBlanks = 532;
constexpr int kErrNoAttrDecl = 533;
constexpr int kErrNoElemDecl = 534;
constexpr int kErrUnknownEntity = 535;
constexpr int kErrUnknownId = 536;
constexpr int kErrUnknownNotation = 537;

inline const xmlChar *U(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

inline bool isBlankChar(int c) { return c == 0x20 || c == 0x9 || c == 0xA || c == 0xD; }
bool allBlank(const xmlChar *s, size_t n);
inline bool hasSubset(const xmlDoc *doc) {
    return doc->intSubset != nullptr || doc->extSubset != nullptr;
}

// The declaration of element elem: (local, prefix) in both subsets, then
// the name split at its colon. Reports 534 when there is none. *external
// tells whether it came from the external subset.
xmlElement *findElementDecl(xmlValidCtxt *ctxt, xmlDoc *doc, xmlNode *elem, bool *external);

// The attribute declaration of (name, prefix) on element key elemKey, in
// the internal subset and then the external one.
xmlAttribute *findAttrDecl(xmlDoc *doc, const xmlChar *elemKey, const xmlChar *name,
                           const xmlChar *prefix, bool *external);

// The reference check by declared type: ENTITY, ENTITIES, NOTATION.
int checkReferenceByType(xmlValidCtxt *ctxt, xmlDoc *doc, const xmlChar *name, int type,
                         const xmlChar *value);

// Whether name is a notation of the internal or external subset.
bool notationDeclared(xmlDoc *doc, const xmlChar *name);

// The entity an entity reference node stands for, or nullptr.
xmlEntity *entityOf(xmlNode *ref);

// Walks a node list, entering entity references whose entity has content
// (an entity already being entered is not entered again).
class ContentWalk {
public:
    explicit ContentWalk(xmlNode *first) : cur_(first) {}
    // The next node other than an entered reference, or nullptr at the end;
    // *failed is set when the entity stack could not grow.
    xmlNode *next(bool *failed);

private:
    xmlNode *cur_;
    int depth_ = 0;
    FrameStack<xmlNode *, 8> refs_;
};

// Builds the compiled model of an element-content declaration when missing
// (ctxt may be NULL): 1 when a deterministic model is there.
int buildContentModel(xmlValidCtxt *ctxt, xmlElement *decl);

// Compiled content models: the runtime check of one element's children.
int checkChildrenContent(xmlValidCtxt *ctxt, xmlDoc *doc, xmlElement *decl, xmlNode *elem);

}  // namespace orvex::valid
