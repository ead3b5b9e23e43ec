// The context's stacks: open inputs, open tree nodes (with the nesting
// limit), open element names and xml:space modes. Each keeps a "current"
// field equal to its top entry, and grows by doubling through the
// allocator hooks.

#include <climits>
#include <cstdint>
#include <cstring>

#include <orvex/globals.h>
#include <orvex/xmlmemory.h>

#include "parser/parser_errors.h"
#include "parser/parser_internal.h"

namespace orvex::parser {
namespace {

// Makes room for one more entry: doubles the array (or allocates initial
// entries when there is none). False, with the array and capacity as they
// were, when the size overflows or the allocation fails.
template <class T>
bool reserveOne(T **array, int count, int *capacity, int initial) {
    // The array is tested as well as the count, because a capacity may be set before there is any
    // storage behind it.
    if (*array != nullptr && count < *capacity) return true;
    int newCapacity;
    if (*array == nullptr || *capacity <= 0) {
        newCapacity = *capacity > initial ? *capacity : initial;
        // Keeps the new entry's slot in range when the count is already past the starting size:
        // with initial 10 and count 12, the capacity becomes 22.
        if (newCapacity <= count) newCapacity = count + initial;
    } else {
        // Tested before doubling, since signed overflow is undefined.
        if (*capacity > INT_MAX / 2) return false;
        newCapacity = *capacity * 2;
    }
    if (static_cast<size_t>(newCapacity) > SIZE_MAX / sizeof(T)) return false;
    // The result goes to a local first: a failed realloc leaves the old block allocated, and
    // overwriting *array would lose it.
    void *grown = xmlRealloc(*array, static_cast<size_t>(newCapacity) * sizeof(T));
    if (grown == nullptr) return false;
    *array = static_cast<T *>(grown);
    *capacity = newCapacity;
    return true;
}

// The global xmlParserMaxDepth is capped at kHugeMaxDepth, so raising it cannot allow more nesting
// than XML_PARSE_HUGE does.
int nodeDepthLimit(const xmlParserCtxt *ctxt) {
    if (ctxt->options & XML_PARSE_HUGE) return kHugeMaxDepth;
    return xmlParserMaxDepth < kHugeMaxDepth ? xmlParserMaxDepth : kHugeMaxDepth;
}

}  // namespace

// Returns the index of the new entry, or -1 on failure.
int spacePush(xmlParserCtxtPtr ctxt, int value) {
    if (ctxt == nullptr) return -1;
    if (!reserveOne(&ctxt->spaceStack, ctxt->spaceCount, &ctxt->spaceCapacity, kInitialSpaces)) {
        errMemory(ctxt, nullptr);
        return -1;
    }
    ctxt->spaceStack[ctxt->spaceCount] = value;
    // Set on every push because currentSpace points into the array and growth may move it. The
    // xml:space handling of a start tag writes through this pointer, changing the top entry in
    // place.
    ctxt->currentSpace = &ctxt->spaceStack[ctxt->spaceCount];
    return ctxt->spaceCount++;
}

// Adds one binding as two adjacent entries, prefix then URI. nsCount counts entries, not bindings,
// so nsLookup steps back by two and nsPop removes twice its count. Only the pointers are stored,
// and lookups compare prefixes by address, so prefixes must be interned in the context's
// dictionary.
bool bindingPush(xmlParserCtxtPtr ctxt, const xmlChar *prefix, const xmlChar *uri) {
    if (ctxt->nsStack == nullptr || ctxt->nsCount + 2 > ctxt->nsCapacity) {
        // With no capacity yet, 5 is doubled below, so the first allocation holds 10 entries, or
        // five bindings.
        int cap = ctxt->nsCapacity > 0 ? ctxt->nsCapacity : 5;
        if (cap > INT_MAX / 4) {
            errMemory(ctxt, nullptr);
            return false;
        }
        cap *= 2;
        void *grown = xmlRealloc(ctxt->nsStack, static_cast<size_t>(cap) * sizeof(xmlChar *));
        if (grown == nullptr) {
            errMemory(ctxt, nullptr);
            return false;
        }
        ctxt->nsStack = static_cast<const xmlChar **>(grown);
        ctxt->nsCapacity = cap;
    }
    ctxt->nsStack[ctxt->nsCount++] = prefix;
    ctxt->nsStack[ctxt->nsCount++] = uri;
    return true;
}

int spacePop(xmlParserCtxtPtr ctxt) { return ctxt == nullptr ? -1 : popSpace(ctxt); }

}  // namespace orvex::parser

using namespace orvex::parser;

extern "C" {

// Returns the new entry's index, or -1. When growth fails the input has already been freed, so the
// caller must not use it again; a null context leaves it untouched.
ORVEX_API int inputPush(xmlParserCtxtPtr ctxt, xmlParserInputPtr value) {
    if (ctxt == nullptr || value == nullptr) return -1;
    if (!reserveOne(&ctxt->inputStack, ctxt->inputCount, &ctxt->inputCapacity, kInitialInputs)) {
        errMemory(ctxt, nullptr);
        xmlFreeInputStream(value);
        return -1;
    }
    ctxt->inputStack[ctxt->inputCount] = value;
    ctxt->input = value;
    return ctxt->inputCount++;
}

// Hands the input back without freeing it, so the caller must release it, as xmlPopInput does.
ORVEX_API xmlParserInputPtr inputPop(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->inputCount <= 0 || ctxt->inputStack == nullptr) return nullptr;
    ctxt->inputCount--;
    xmlParserInputPtr ret = ctxt->inputStack[ctxt->inputCount];
    ctxt->inputStack[ctxt->inputCount] = nullptr;
    ctxt->input = ctxt->inputCount > 0 ? ctxt->inputStack[ctxt->inputCount - 1] : nullptr;
    return ret;
}

ORVEX_API int xmlPushInput(xmlParserCtxtPtr ctxt, xmlParserInputPtr input) {
    if (ctxt == nullptr || input == nullptr) return -1;
    if (xmlParserDebugEntities) {
        if (ctxt->input != nullptr && ctxt->input->fileName != nullptr)
            xmlGenericError(xmlGenericErrorContext, "%s(%d): ", ctxt->input->fileName,
                            ctxt->input->line);
        xmlGenericError(xmlGenericErrorContext, "Pushing input %d : %.30s\n",
                        ctxt->inputCount + 1, reinterpret_cast<const char *>(input->cur));
    }
    return inputPush(ctxt, input);
}

// Drops the current input and any exhausted ones beneath it, then returns the next byte of the
// input it stops at. The bottom input is never popped, even when it has nothing left.
ORVEX_API xmlChar xmlPopInput(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->inputCount <= 1) return 0;
    while (ctxt->inputCount > 1) {
        if (xmlParserDebugEntities)
            xmlGenericError(xmlGenericErrorContext, "Popping input %d\n", ctxt->inputCount);
        xmlFreeInputStream(inputPop(ctxt));
        xmlParserInput *in = ctxt->input;
        // An input whose window is used up still counts as live if growing it brings more bytes.
        if (in->cur < in->end || xmlParserInputGrow(in, kInputChunk) > 0) break;
    }
    return peekByte(ctxt->input, 0);
}

ORVEX_API int nodePush(xmlParserCtxtPtr ctxt, xmlNodePtr value) {
    if (ctxt == nullptr) return -1;
    int limit = nodeDepthLimit(ctxt);
    // The count is taken before the push: with a limit of 256, the push that finds 256 open nodes
    // succeeds and the one that finds 257 is refused.
    if (ctxt->nodeCount > limit) {
        fatalErrInt(ctxt, kErrInternal,
                    "Excessive depth in document: %d use XML_PARSE_HUGE option\n", limit);
        // Parsing loops such as the attribute loop in readStartTag test for this state and stop.
        ctxt->state = XML_PARSER_EOF;
        return -1;
    }
    if (!reserveOne(&ctxt->nodeStack, ctxt->nodeCount, &ctxt->nodeCapacity, kInitialNodes)) {
        errMemory(ctxt, nullptr);
        return -1;
    }
    ctxt->nodeStack[ctxt->nodeCount] = value;
    ctxt->currentNode = value;
    return ctxt->nodeCount++;
}

ORVEX_API xmlNodePtr nodePop(xmlParserCtxtPtr ctxt) {
    return ctxt == nullptr ? nullptr : popNode(ctxt);
}

// Keeps the pointer, not a copy, so the string must outlive the entry. End-tag parsing reads it
// back through currentName and may compare it by address, which needs an interned name.
ORVEX_API int namePush(xmlParserCtxtPtr ctxt, const xmlChar *value) {
    if (ctxt == nullptr) return -1;
    if (!reserveOne(&ctxt->nameStack, ctxt->nameCount, &ctxt->nameCapacity, kInitialNames)) {
        errMemory(ctxt, nullptr);
        return -1;
    }
    ctxt->nameStack[ctxt->nameCount] = value;
    ctxt->currentName = value;
    return ctxt->nameCount++;
}

ORVEX_API const xmlChar *namePop(xmlParserCtxtPtr ctxt) {
    return ctxt == nullptr ? nullptr : popName(ctxt);
}

}  // extern "C"
