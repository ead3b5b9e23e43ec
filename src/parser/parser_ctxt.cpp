// The parser context: creation, initialisation from the calling thread's
// settings, reset for reuse, release; stopping a parse; inputs over
// entities.
//
// A context owns its inputs, its stacks, its handler table (unless it is
// the thread's default table) and one reference on its dictionary. The
// document it builds belongs to whoever takes it out of `document`, except
// that a reset frees a document still left there.

#include <cstring>

#include <orvex/SAX2.h>
#include <orvex/catalog.h>
#include <orvex/dict.h>
#include <orvex/entities.h>
#include <orvex/globals.h>
#include <orvex/hash.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "parser/parser_errors.h"
#include "parser/parser_internal.h"
#include "tree/tree_records.h"

namespace orvex::parser {
namespace {

// Sets up, recycles and releases the context that a parse runs on, and opens inputs over entity
// text. xmlNewParserCtxt zeroes a block and hands it to xmlInitParserCtxt, which creates whatever
// is absent and copies the global defaults in; a failure there goes straight to xmlFreeParserCtxt,
// so a half-built context must always be releasable. Strings may belong to the dictionary, so it
// has to outlive every string release. xmlCtxtReset returns a used context to its starting state
// but keeps its dictionary, handler table and stacks for the next document.
const char kInitFailed[] = "cannot initialize parser context\n";

// Compares addresses only. A table found equal here is shared, so xmlFreeParserCtxt must not free
// it.
bool isThreadDefaultTable(const xmlSAXHandler *table) {
    return static_cast<const void *>(table) == static_cast<const void *>(&xmlDefaultSAXHandler);
}

// Frees a string of the context unless the dictionary owns it.
void freeContextString(xmlParserCtxtPtr ctxt, const void *str) {
    if (str == nullptr) return;
    const auto *text = static_cast<const xmlChar *>(str);
    // Only an answer of 1 means the dictionary owns the string; any other answer leads to xmlFree.
    // The dictionary must therefore still be alive whenever this helper runs.
    if (ctxt->dict != nullptr && xmlDictOwns(ctxt->dict, text) == 1) return;
    xmlFree(const_cast<xmlChar *>(text));
}

void freeInputs(xmlParserCtxtPtr ctxt) {
    // inputPop takes an input off the stack and this loop frees it, until the stack reports that
    // it is empty. The stack's count must agree with its array, which is why resetStackCounts runs
    // after a failed initialisation.
    xmlParserInputPtr input;
    while ((input = inputPop(ctxt)) != nullptr) xmlFreeInputStream(input);
}

void freeDefaultAttr(void *payload, const xmlChar *) { xmlFree(payload); }

// The element and attribute shells the pull reader keeps for reuse: their
// content is already gone, only the records remain.
void freeRecycled(xmlParserCtxtPtr ctxt) {
    for (xmlNodePtr cur = ctxt->freeElements; cur != nullptr;) {
        // The link is read before the record is released, because the record can't be touched
        // afterwards.
        xmlNodePtr next = cur->next;
        orvex::tree::freeRecord(cur);
        cur = next;
    }
    ctxt->freeElements = nullptr;
    ctxt->freeElementCount = 0;
    for (xmlAttrPtr cur = ctxt->freeAttrs; cur != nullptr;) {
        xmlAttrPtr next = cur->next;
        orvex::tree::freeRecord(cur);
        cur = next;
    }
    ctxt->freeAttrs = nullptr;
    ctxt->freeAttrCount = 0;
}

// Allocates count entries of T for a stack that has none.
template <class T>
bool allocStack(T **array, int *capacity, int count) {
    // An existing array keeps its contents and capacity, so initialising a context again reuses
    // its stacks.
    if (*array != nullptr) return true;
    *array = static_cast<T *>(xmlMalloc(static_cast<size_t>(count) * sizeof(T)));
    // The capacity is left untouched on failure; initFailed then brings it to zero along with the
    // count.
    if (*array == nullptr) return false;
    *capacity = count;
    return true;
}

// After a failed initialisation: stacks that are absent have no entries.
void resetStackCounts(xmlParserCtxtPtr ctxt) {
    // The release path pops by count, so a count left over beside a null array would make it read
    // through a null pointer.
    if (ctxt->inputStack == nullptr) ctxt->inputCount = ctxt->inputCapacity = 0;
    if (ctxt->nodeStack == nullptr) ctxt->nodeCount = ctxt->nodeCapacity = 0;
    if (ctxt->nameStack == nullptr) ctxt->nameCount = ctxt->nameCapacity = 0;
    if (ctxt->spaceStack == nullptr) {
        ctxt->spaceCount = ctxt->spaceCapacity = 0;
        // currentSpace points into the space stack and can't remain set once that array is absent.
        ctxt->currentSpace = nullptr;
    }
}

// Common exit for every failed allocation during initialisation. It reports the error and makes
// the counts consistent, but frees nothing: the context stays with the caller, as in
// xmlNewParserCtxt, which then passes it to xmlFreeParserCtxt.
int initFailed(xmlParserCtxtPtr ctxt) {
    errMemory(ctxt, kInitFailed);
    resetStackCounts(ctxt);
    return -1;
}

void resetSpaceStack(xmlParserCtxtPtr ctxt) {
    // A reset may meet a context whose initialisation stopped before this stack was allocated.
    if (ctxt->spaceStack == nullptr) return;
    // The stack is never left empty: one bottom entry of -1 remains, so currentSpace always has an
    // entry to point at.
    ctxt->spaceStack[0] = -1;
    ctxt->spaceCount = 1;
    ctxt->currentSpace = &ctxt->spaceStack[0];
}

// The state of the document being read that both initialisation and reset
// start from.
void resetDocumentState(xmlParserCtxtPtr ctxt) {
    // Any value other than 1 leaves the decision on undeclared entities to the next two fields.
    // With both at 0 such a reference is fatal; once either is set it is only reported as an error
    // or warning.
    ctxt->standalone = -1;
    ctxt->hasExtSubset = 0;
    ctxt->hasPEReferences = 0;
    ctxt->htmlMode = 0;
    ctxt->inExternalEntity = 0;
    ctxt->state = XML_PARSER_START;
    ctxt->nextToken = 0;
}

}  // namespace
}  // namespace orvex::parser

using namespace orvex::parser;

extern "C" {

// Returns 0, or -1 with the context partly filled. The dictionary, handler table and stacks are
// created only where their pointer is null, so a raw block must be zeroed first, or its stray
// bytes would be taken for existing objects.
ORVEX_API int xmlInitParserCtxt(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr) {
        __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, XML_DOMAIN_PARSER,
                        kErrInternal, XML_LEVEL_FATAL, nullptr, 0, nullptr, nullptr, nullptr, 0, 0,
                        "Got NULL parser context\n");
        return -1;
    }
    xmlDefaultSAXHandlerInit();

    if (ctxt->dict == nullptr) {
        ctxt->dict = xmlDictCreate();
        if (ctxt->dict == nullptr) return initFailed(ctxt);
    }
    if (ctxt->saxHandler == nullptr) {
        auto *table = static_cast<xmlSAXHandler *>(xmlMalloc(sizeof(xmlSAXHandler)));
        if (table == nullptr) return initFailed(ctxt);
        // Slots that xmlSAXVersion doesn't fill stay null instead of holding random bytes.
        std::memset(table, 0, sizeof(*table));
        xmlSAXVersion(table, 2);
        ctxt->saxHandler = table;
    }
    ctxt->attrArray = nullptr;
    ctxt->attrArrayCapacity = 0;

    // The input stack has to exist before freeInputs, which pops from it to drop inputs left from
    // earlier use.
    if (!allocStack(&ctxt->inputStack, &ctxt->inputCapacity, kInitialInputs))
        return initFailed(ctxt);
    freeInputs(ctxt);
    ctxt->input = nullptr;
    ctxt->xmlVersion = nullptr;
    ctxt->declaredEncoding = nullptr;
    resetDocumentState(ctxt);
    ctxt->baseDirectory = nullptr;

    if (!allocStack(&ctxt->nodeStack, &ctxt->nodeCapacity, kInitialNodes))
        return initFailed(ctxt);
    ctxt->nodeCount = 0;
    ctxt->currentNode = nullptr;
    if (!allocStack(&ctxt->nameStack, &ctxt->nameCapacity, kInitialNames))
        return initFailed(ctxt);
    ctxt->nameCount = 0;
    ctxt->currentName = nullptr;
    if (!allocStack(&ctxt->spaceStack, &ctxt->spaceCapacity, kInitialSpaces))
        return initFailed(ctxt);
    resetSpaceStack(ctxt);

    // Handlers receive the context itself by default. The decoder's fallback entity lookup depends
    // on this equality, so a caller that sets its own callback data also turns that fallback off.
    ctxt->callbackData = ctxt;
    ctxt->document = nullptr;
    ctxt->isWellFormed = 1;
    ctxt->isNsWellFormed = 1;
    ctxt->isValid = 1;

    // The defaults are copied, so changing the globals later doesn't affect a context that already
    // exists.
    ctxt->loadSubsetFlags = xmlLoadExtDtdDefaultValue;
    ctxt->validating = xmlDoValidityCheckingDefaultValue;
    ctxt->pedantic = xmlPedanticParserDefaultValue;
    ctxt->lineNumbers = xmlLineNumbersDefaultValue;
    ctxt->keepBlanks = xmlKeepBlanksDefaultValue;
    // This writes through saxHandler, so it has to follow the step that guarantees a table.
    if (ctxt->keepBlanks == 0) ctxt->saxHandler->ignorableWhitespace = xmlSAX2IgnorableWhitespace;
    ctxt->substituteEntities = xmlSubstituteEntitiesDefaultValue;

    ctxt->validCtxt.userData = ctxt;
    ctxt->validCtxt.error = xmlParserValidityError;
    // Warnings are dropped only when validation is on and the warnings default is 0. With
    // validation off, the warning callback is installed whatever that default says.
    ctxt->validCtxt.warning =
        ctxt->validating && xmlGetWarningsDefaultValue == 0 ? nullptr : xmlParserValidityWarning;
    ctxt->validCtxt.node = nullptr;
    ctxt->validCtxt.nodeDepth = 0;
    ctxt->validCtxt.nodeMax = 0;
    ctxt->validCtxt.nodeStack = nullptr;
    ctxt->validCtxt.marker = XML_VCTXT_EMBEDDED;

    ctxt->recordNodeInfo = 0;
    ctxt->charCount = 0;
    ctxt->scanIndex = 0;
    ctxt->subsetState = 0;
    ctxt->lastErrorCode = 0;
    ctxt->entityDepth = 0;
    ctxt->entityCount = 0;
    ctxt->charset = XML_CHAR_ENCODING_UTF8;
    ctxt->localCatalogs = nullptr;
    ctxt->recordPool = nullptr;
    ctxt->nameCache = nullptr;
    xmlInitNodeInfoSeq(&ctxt->nodeInfoSeq);
    return 0;
}

ORVEX_API xmlParserCtxtPtr xmlNewParserCtxt(void) {
    auto *ctxt = static_cast<xmlParserCtxt *>(xmlMalloc(sizeof(xmlParserCtxt)));
    if (ctxt == nullptr) {
        errMemory(nullptr, "cannot allocate parser context\n");
        return nullptr;
    }
    // Zeroing is what lets xmlInitParserCtxt tell absent parts from present ones, and what keeps
    // xmlFreeParserCtxt from freeing garbage if initialisation stops early.
    std::memset(ctxt, 0, sizeof(*ctxt));
    if (xmlInitParserCtxt(ctxt) < 0) {
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    return ctxt;
}

// Accepts null and partly initialised contexts. A document still attached is not freed here, so
// the caller must take it out first.
ORVEX_API void xmlFreeParserCtxt(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr) return;
    freeInputs(ctxt);
    xmlFree(ctxt->spaceStack);
    xmlFree(ctxt->nameStack);
    xmlFree(ctxt->nodeStack);
    xmlFree(ctxt->inputStack);
    freeContextString(ctxt, ctxt->xmlVersion);
    freeContextString(ctxt, ctxt->declaredEncoding);
    freeContextString(ctxt, ctxt->externalSubsetSystemId);
    freeContextString(ctxt, ctxt->externalSubsetPublicId);
    if (ctxt->saxHandler != nullptr && !isThreadDefaultTable(ctxt->saxHandler))
        xmlFree(ctxt->saxHandler);
    freeContextString(ctxt, ctxt->baseDirectory);
    xmlFree(ctxt->validCtxt.nodeStack);
    xmlFree(ctxt->attrArray);
    xmlFree(ctxt->nsStack);
    xmlFree(ctxt->elementInfoStack);
    xmlFree(ctxt->attrAllocFlags);
    if (ctxt->defaultAttrs != nullptr) xmlHashFree(ctxt->defaultAttrs, freeDefaultAttr);
    // With no deallocator given, the table goes but its payloads are not freed, unlike the default
    // attributes above.
    if (ctxt->specialAttrs != nullptr) xmlHashFree(ctxt->specialAttrs, nullptr);
    freeRecycled(ctxt);
    orvex::tree::releaseRecordPool(reinterpret_cast<orvex::tree::RecordPool **>(&ctxt->recordPool));
    xmlFree(ctxt->nameCache);  // trivially destructible
    xmlClearNodeInfoSeq(&ctxt->nodeInfoSeq);
    xmlResetError(&ctxt->lastError);
    xmlCatalogFreeLocal(ctxt->localCatalogs);
    // Dropped after the strings, since freeContextString asks the dictionary about each of them.
    if (ctxt->dict != nullptr) xmlDictFree(ctxt->dict);
    xmlFree(ctxt);
}

// Unlike a release, the context lives on, so each freed pointer is also set to null; otherwise the
// next reset or the final release would free it twice. Options and defaults copied at
// initialisation are not read again.
ORVEX_API void xmlCtxtReset(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr) return;
    freeInputs(ctxt);
    ctxt->input = nullptr;
    resetSpaceStack(ctxt);
    ctxt->nodeCount = 0;
    ctxt->currentNode = nullptr;
    ctxt->nameCount = 0;
    ctxt->currentName = nullptr;

    freeContextString(ctxt, ctxt->xmlVersion);
    ctxt->xmlVersion = nullptr;
    freeContextString(ctxt, ctxt->declaredEncoding);
    ctxt->declaredEncoding = nullptr;
    freeContextString(ctxt, ctxt->baseDirectory);
    ctxt->baseDirectory = nullptr;
    freeContextString(ctxt, ctxt->externalSubsetSystemId);
    ctxt->externalSubsetSystemId = nullptr;
    freeContextString(ctxt, ctxt->externalSubsetPublicId);
    ctxt->externalSubsetPublicId = nullptr;
    // A caller that keeps the document must set this field to null after taking it, or the next
    // reset frees the document under it.
    if (ctxt->document != nullptr) {
        xmlFreeDoc(ctxt->document);
        ctxt->document = nullptr;
    }

    resetDocumentState(ctxt);
    ctxt->isWellFormed = 1;
    ctxt->isNsWellFormed = 1;
    ctxt->isValid = 1;
    // Together with the state set back by resetDocumentState, this undoes an earlier
    // xmlStopParser.
    ctxt->saxDisabled = 0;
    ctxt->recordNodeInfo = 0;
    ctxt->charCount = 0;
    ctxt->scanIndex = 0;
    ctxt->subsetState = 0;
    ctxt->lastErrorCode = 0;
    ctxt->entityDepth = 0;
    ctxt->entityCount = 0;
    // The decoder weighs the reference count against the bytes read, so both sides have to restart
    // together for a new document.
    ctxt->entityBytes = 0;
    ctxt->expandedBytes = 0;
    ctxt->charset = XML_CHAR_ENCODING_UTF8;
    xmlInitNodeInfoSeq(&ctxt->nodeInfoSeq);

    if (ctxt->defaultAttrs != nullptr) {
        xmlHashFree(ctxt->defaultAttrs, freeDefaultAttr);
        ctxt->defaultAttrs = nullptr;
    }
    if (ctxt->specialAttrs != nullptr) {
        xmlHashFree(ctxt->specialAttrs, nullptr);
        ctxt->specialAttrs = nullptr;
    }
    xmlCatalogFreeLocal(ctxt->localCatalogs);
    ctxt->localCatalogs = nullptr;
    xmlResetError(&ctxt->lastError);
}

ORVEX_API void xmlClearParserCtxt(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr) return;
    // Has to come before the reset, which initialises the same sequence afresh.
    xmlClearNodeInfoSeq(&ctxt->nodeInfoSeq);
    xmlCtxtReset(ctxt);
}

ORVEX_API void xmlStopParser(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr) return;
    // Loops and the decoder test for this state, and treat it as an order to give up rather than
    // as a normal end.
    ctxt->state = XML_PARSER_EOF;
    ctxt->saxDisabled = 1;
    // Every parsing loop ends at the end of the window; base stays where it
    // is, so the window's memory is still released as it should be.
    if (ctxt->input != nullptr) ctxt->input->cur = ctxt->input->end;
}

// Text already held by the entity is read in place, without a copy, so the entity must outlive the
// input. An external parsed or parameter entity without text goes to the external loader; other
// types without text are reported and yield null.
ORVEX_API xmlParserInputPtr xmlNewEntityInputStream(xmlParserCtxtPtr ctxt, xmlEntityPtr entity) {
    if (entity == nullptr) {
        fatalErr(ctxt, kErrInternal, "xmlNewEntityInputStream entity = NULL\n");
        return nullptr;
    }
    if (xmlParserDebugEntities)
        xmlGenericError(xmlGenericErrorContext, "new input from entity: %s\n",
                        reinterpret_cast<const char *>(entity->name));
    if (entity->content == nullptr) {
        const char *msg = nullptr;
        switch (entity->entityType) {
        case XML_EXTERNAL_GENERAL_PARSED_ENTITY:
        case XML_EXTERNAL_PARAMETER_ENTITY:
            return xmlLoadExternalEntity(reinterpret_cast<const char *>(entity->uri),
                                         reinterpret_cast<const char *>(entity->externalId), ctxt);
        case XML_INTERNAL_GENERAL_ENTITY: msg = "Internal entity %s without content !\n"; break;
        case XML_EXTERNAL_GENERAL_UNPARSED_ENTITY: msg = "Cannot parse entity %s\n"; break;
        case XML_INTERNAL_PARAMETER_ENTITY:
            msg = "Internal parameter entity %s without content !\n";
            break;
        case XML_INTERNAL_PREDEFINED_ENTITY:
            msg = "Predefined entity %s without content !\n";
            break;
        }
        if (msg != nullptr) fatalErrStr(ctxt, kErrInternal, msg, entity->name);
        return nullptr;
    }
    xmlParserInputPtr input = xmlNewInputStream(ctxt);
    if (input == nullptr) return nullptr;
    if (entity->uri != nullptr) {
        // The input gets its own copy of the name, so its lifetime doesn't depend on the entity's
        // uri.
        input->fileName = reinterpret_cast<const char *>(xmlStrdup(entity->uri));
        if (input->fileName == nullptr) {
            errMemory(ctxt, nullptr);
            xmlFreeInputStream(input);
            return nullptr;
        }
    }
    // A negative length counts as 0, which gives an empty window. A length of 5 puts end at base +
    // 5.
    int length = entity->length > 0 ? entity->length : 0;
    input->base = entity->content;
    input->cur = entity->content;
    input->length = length;
    input->end = entity->content + length;
    input->keepCarriageReturns = entity->entityType == XML_INTERNAL_GENERAL_ENTITY ||
                                 entity->entityType == XML_INTERNAL_PARAMETER_ENTITY ||
                                 entity->entityType == XML_INTERNAL_PREDEFINED_ENTITY;
    return input;
}

}  // extern "C"
