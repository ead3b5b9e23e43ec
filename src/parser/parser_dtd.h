// Private interface of the DTD parser, shared with the document, start-tag
// and push parsers.

#pragma once

#include <cstddef>

#include <orvex/parser.h>

namespace orvex::parser {

// Parses '[' ... ']' '>' of a DOCTYPE declaration from the current input.
void parseInternalSubset(xmlParserCtxtPtr ctxt);

// After the DTD: drops the CDATA entries of the special-attribute table
// and releases the table when nothing is left.
void cleanSpecialAttrs(xmlParserCtxtPtr ctxt);

// The defaulted attributes of one element (value of ctxt->defaultAttrs):
// one allocation, count and capacity then five pointers per attribute:
// local name, prefix (or NULL), value start, value end, external marker
// (non-NULL when declared in an external entity). All strings interned.
// The entries follow the header in the same block.
struct DefaultAttrs {
    int count;
    int capacity;
    const xmlChar **values() { return reinterpret_cast<const xmlChar **>(this + 1); }
    const xmlChar *const *values() const {
        return reinterpret_cast<const xmlChar *const *>(this + 1);
    }
    // Bytes of a record with room for cap attributes.
    static size_t sizeFor(int cap) {
        return sizeof(DefaultAttrs) + static_cast<size_t>(cap) * 5 * sizeof(const xmlChar *);
    }
};
static_assert(sizeof(DefaultAttrs) % alignof(const xmlChar *) == 0,
              "the entries after the header must be aligned");

// Nesting limits of the DTD parser: open entity inputs, content-model
// groups and conditional sections.
int entityInputLimit(const xmlParserCtxt *ctxt);
int dtdNestingLimit(const xmlParserCtxt *ctxt);

// True when external parameter entities and external entity text may be
// opened: DTD loading, default attributes, validation or substitution.
bool externalLoadAllowed(const xmlParserCtxt *ctxt);

// Pushes an input over a parameter entity (or another entity's text)
// unless the open inputs reach the limit (code 89, parsing stops). False
// when nothing was pushed; the input is released then.
bool pushEntityInput(xmlParserCtxtPtr ctxt, xmlParserInputPtr input);

// Pops the inputs that are exhausted while another one is open.
void popFinishedInputs(xmlParserCtxtPtr ctxt);

// Skips n ASCII bytes (no line feeds), then handles a parameter-entity
// reference at the new position, or leaves an exhausted entity.
void dtdSkip(xmlParserCtxtPtr ctxt, int n);

// One markup declaration; inSection: called from the conditional-section
// loop, which handles references and nested sections itself.
void markupDecl(xmlParserCtxtPtr ctxt, bool inSection);

// A conditional section at "<![", nested sections included, iteratively.
void parseConditionalSections(xmlParserCtxtPtr ctxt);

// Name characters under the context's rules (XML 1.0 fifth edition, or
// the older classes with XML_PARSE_OLD10).
bool isNameStartChar(const xmlParserCtxt *ctxt, int c);
bool isNameChar(const xmlParserCtxt *ctxt, int c);

// Validity error in the DTD domain through the validation context's
// error function; clears isValid.
void validityError(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *s1,
                   const xmlChar *s2);

// Checks that a markup declaration that started in the input startId ends
// in it. Ending deeper, inside a parameter entity referenced within the
// declaration, breaks a validity constraint (proper declaration/PE
// nesting); ending after the entity it started in was closed (a
// declaration begun in a parameter entity referenced between
// declarations) is not well formed. Both report code 90 with msg.
void checkDeclarationNesting(xmlParserCtxtPtr ctxt, int startId, const char *msg);

// Warning with up to two string arguments and a given code.
void dtdWarning(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *s1);

// Reads the text of an external entity into its content (only when the
// options allow opening it). 0 on success, -1 otherwise.
int loadEntityContent(xmlParserCtxtPtr ctxt, xmlEntityPtr entity);

// Resolved in the string decoder; also used by attribute values.
bool referenceCountTrips(xmlParserCtxtPtr ctxt);

}  // namespace orvex::parser
