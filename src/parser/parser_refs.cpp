// Character and entity references in element content.
//
// The replacement of a general entity is parsed once, on its first
// reference, in a sub-context (parser_fragments.cpp); the nodes built
// become the entity's own children. The document never shares them: with
// substitution every reference gets a copy, without it the tree builder
// adds an entity-reference node. Handlers that build no tree get the
// replacement's callbacks again on every reference.
//
// Amplification is bounded three ways: entityDepth (40 nested sub-parses,
// 1024 with XML_PARSE_HUGE), the check count of each entity (references
// counted inside its replacement) fed to the guard on every reference, and
// the bytes copied or re-parsed on later references fed to the guard too.
// External parsed entities are opened only when the options ask for
// substitution or validation. A blank written as a character reference at
// the top level of a replacement is marked on the entity's parsed nodes,
// so that every reference to it gets the validity check of a direct one.

#include <atomic>
#include <climits>
#include <cstring>

#include <orvex/SAX2.h>
#include <orvex/entities.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/xmlmemory.h>
#include <orvex/xmlstring.h>

#include "parser/parser_entry_internal.h"
#include "parser/parser_errors.h"
#include "parser/parser_internal.h"
#include "parser/sax2_internal.h"

namespace orvex::parser {
namespace {

constexpr int kErrEntityLoop = 89;
constexpr int kWarnUndeclaredEntity = 27;

std::atomic<xmlEntityReferenceFunc> entityReferenceFunc{nullptr};

bool saxOn(const xmlParserCtxt *ctxt) { return ctxt->saxHandler != nullptr && !ctxt->saxDisabled; }

void reportReference(xmlParserCtxtPtr ctxt, const xmlChar *name) {
    if (saxOn(ctxt) && ctxt->saxHandler->reference != nullptr)
        ctxt->saxHandler->reference(ctxt->callbackData, name);
}

// A blank written as a character reference is character data, while the
// same blank written as itself is ignorable in element content. Inside an
// entity's replacement the tree cannot tell them apart once parsed, so the
// sub-parse marks the top-level node that received such a blank (directly,
// or through a nested entity that puts one at its own top level) with this
// bit of extraFlags. The bit lives only on the entity's own nodes: copies
// made for the document start with no flags.
constexpr unsigned short kCharRefBlankMark = 0x8000;

bool isBlankValue(int value) { return value == 0x20 || value == 0x9 || value == 0xA || value == 0xD; }

// True while ctxt parses an entity's replacement outside any element of
// it: what it adds there lands directly in the referencing element.
// Sub-parses run with entityDepth at least 1 and with the pseudo-root as
// their only open node; a document parse has depth 0 in its content.
bool atEntityTopLevel(const xmlParserCtxt *ctxt) {
    return ctxt->entityDepth > 0 && ctxt->nameCount == 0 && ctxt->currentNode != nullptr;
}

void markLastChild(xmlParserCtxtPtr ctxt) {
    xmlNodePtr last = ctxt->currentNode->last;
    if (last != nullptr) last->extraFlags |= kCharRefBlankMark;
}

// True when ent's replacement puts a blank written as a character
// reference at its top level (known from its parsed children only).
bool putsCharRefBlank(const xmlEntity *ent) {
    for (const xmlNode *cur = ent->children; cur != nullptr; cur = cur->next)
        if ((cur->extraFlags & kCharRefBlankMark) != 0) return true;
    return false;
}

// After a reference to ent delivered its content: a blank from a character
// reference at the replacement's top level reaches the current element as
// if written there (the validity check of a direct reference), and makes
// the enclosing replacement, when there is one, carry it too.
void carryCharRefBlank(xmlParserCtxtPtr ctxt, const xmlEntity *ent) {
    bool topLevel = atEntityTopLevel(ctxt);
    if (!(ctxt->validating || topLevel) || !putsCharRefBlank(ent)) return;
    orvex::sax2::checkCharRefInContent(ctxt, 0x20);
    if (topLevel) markLastChild(ctxt);
}

// External parsed entities are read only when the caller asked for their
// content: substitution or validation.
bool mayLoadExternal(const xmlParserCtxt *ctxt) {
    return ctxt->substituteEntities || ctxt->validating ||
           (ctxt->options & (XML_PARSE_NOENT | XML_PARSE_DTDVALID)) != 0;
}

unsigned long addCount(unsigned long a, unsigned long b) { return b > ~0UL - a ? ~0UL : a + b; }

// Parses the replacement of ent for ctxt; the nodes built go to list when
// it is not NULL. Returns 0 or an error code.
int parseReplacement(xmlParserCtxtPtr ctxt, xmlEntityPtr ent, xmlNodePtr *list) {
    int ret;
    ctxt->entityDepth++;
    if (ent->entityType == XML_INTERNAL_GENERAL_ENTITY) {
        ret = parseBalancedForEntity(ctxt, ent->content != nullptr ? ent->content
                                                                   : reinterpret_cast<const xmlChar *>(""),
                                     list);
    } else if (ent->entityType == XML_EXTERNAL_GENERAL_PARSED_ENTITY) {
        void *userData = ctxt->callbackData == ctxt ? nullptr : ctxt->callbackData;
        ret = parseExternalEntityPrivate(ctxt->document, ctxt, ctxt->saxHandler, userData,
                                         ctxt->entityDepth, ent->uri, ent->externalId, list);
    } else {
        ret = -1;
        errorStr(ctxt, kErrInternal, "invalid entity type found\n", nullptr);
    }
    ctxt->entityDepth--;
    return ret;
}

// The first reference: parse the replacement once, record its check count
// and keep the nodes as the entity's children. False when the reference
// is abandoned.
bool firstReference(xmlParserCtxtPtr ctxt, xmlEntityPtr ent) {
    unsigned long before = ctxt->entityCount;
    xmlNodePtr list = nullptr;
    int ret = parseReplacement(ctxt, ent, &list);
    unsigned long counted = ctxt->entityCount >= before ? ctxt->entityCount - before : 0;
    ent->checkCount = counted == 0 ? 1 : (counted > INT_MAX ? INT_MAX : static_cast<int>(counted));
    if (ret == kErrEntityLoop || ctxt->lastErrorCode == kErrEntityLoop) {
        xmlFreeNodeList(list);
        if (ctxt->lastErrorCode != kErrEntityLoop) fatalErrTable(ctxt, kErrEntityLoop, nullptr);
        return false;
    }
    if (expansionGuardTrips(ctxt, 0, ent)) {
        xmlFreeNodeList(list);
        return false;
    }
    if (ret == 0 && list != nullptr && ent->children == nullptr) {
        // Built for the document being parsed, which may be a temporary one
        // (a fragment): the nodes belong to the entity's document.
        if (ent->doc != nullptr && list->doc != ent->doc) xmlSetListDoc(list, ent->doc);
        xmlNodePtr last = list;
        for (xmlNodePtr cur = list; cur != nullptr; cur = cur->next) {
            cur->parent = reinterpret_cast<xmlNodePtr>(ent);
            last = cur;
        }
        ent->children = list;
        ent->last = last;
        ent->ownsChildren = 1;
        return true;
    }
    xmlFreeNodeList(list);
    if (ret != 0 && ret != kWarnUndeclaredEntity && ctxt->lastErrorCode != kErrNoMemory)
        fatalErrStr(ctxt, 26, "Entity '%s' failed to parse\n", ent->name);
    return ret == 0 || ret == kWarnUndeclaredEntity;
}

// Bytes of the entity's replacement, for the guard on later references.
unsigned long long replacementSize(const xmlEntity *ent) {
    if (ent->content != nullptr && ent->length > 0) return static_cast<unsigned long long>(ent->length);
    unsigned long long n = 0;
    for (const xmlNode *cur = ent->children; cur != nullptr; cur = cur->next)
        n += cur->content != nullptr ? std::strlen(reinterpret_cast<const char *>(cur->content)) : 1;
    return n;
}

// Copies of the entity's children added to the current node.
void insertCopies(xmlParserCtxtPtr ctxt, xmlEntityPtr ent) {
    xmlNodePtr parent = ctxt->currentNode;
    if (parent == nullptr) return;
    if (expansionGuardTrips(ctxt, replacementSize(ent), nullptr)) return;
    xmlNodePtr first = nullptr;
    xmlNodePtr last = nullptr;
    for (xmlNodePtr cur = ent->children; cur != nullptr; cur = cur->next) {
        xmlNodePtr copy = xmlDocCopyNode(cur, ctxt->document, 1);
        if (copy == nullptr) {
            errMemory(ctxt, nullptr);
            break;
        }
        if (copy->appData == nullptr) copy->appData = cur->appData;
        xmlNodePtr added = xmlAddChild(parent, copy);
        if (added == nullptr) {
            // Linking a copy fails only when merging text runs out of memory.
            xmlFreeNode(copy);
            errMemory(ctxt, nullptr);
            break;
        }
        if (first == nullptr) first = added;
        last = added;
    }
    // Text after the reference starts a node of its own.
    ctxt->textNode = nullptr;
    ctxt->textCapacity = -1;
    xmlEntityReferenceFunc func = entityReferenceFunc.load();
    if (func != nullptr && ent->entityType == XML_EXTERNAL_GENERAL_PARSED_ENTITY)
        func(ent, first, last);
}

void deliverCharRef(xmlParserCtxtPtr ctxt) {
    int value = xmlParseCharRef(ctxt);
    if (value == 0) return;
    orvex::sax2::checkCharRefInContent(ctxt, value);
    // Text reaches the callbacks in UTF-8 whatever the input charset.
    xmlChar out[8];
    int n = value < 0x80 ? (out[0] = static_cast<xmlChar>(value), 1)
                         : xmlCopyCharMultiByte(out, value);
    out[n] = 0;
    if (!saxOn(ctxt) || ctxt->saxHandler->characters == nullptr) return;
    ctxt->saxHandler->characters(ctxt->callbackData, out, n);
    // The tree builder put the blank in the last child: new or extended text.
    if (isBlankValue(value) && atEntityTopLevel(ctxt) && ctxt->currentNode->last != nullptr &&
        ctxt->currentNode->last->type == XML_TEXT_NODE)
        markLastChild(ctxt);
}

}  // namespace
}  // namespace orvex::parser

using namespace orvex::parser;

extern "C" {

ORVEX_API void xmlSetEntityReferenceFunc(xmlEntityReferenceFunc func) {
    entityReferenceFunc.store(func);
}

ORVEX_API xmlEntityPtr xmlParseEntityRef(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    growIfNeeded(ctxt);
    if (!lookahead(ctxt, 1) || *ctxt->input->cur != '&') return nullptr;
    skipAsciiRun(ctxt, 1);
    const xmlChar *name = scanName(ctxt);
    if (name == nullptr) {
        fatalErr(ctxt, 68, "xmlParseEntityRef: no name\n");
        return nullptr;
    }
    if (!lookahead(ctxt, 1) || *ctxt->input->cur != ';') {
        fatalErrTable(ctxt, 23, nullptr);
        return nullptr;
    }
    skipAsciiRun(ctxt, 1);
    if ((ctxt->options & XML_PARSE_OLDSAX) == 0) {
        xmlEntityPtr pre = xmlGetPredefinedEntity(name);
        if (pre != nullptr) return pre;
    }
    ctxt->entityCount = addCount(ctxt->entityCount, 1);
    xmlEntityPtr ent = nullptr;
    if (ctxt->saxHandler != nullptr && ctxt->saxHandler->getEntity != nullptr)
        ent = ctxt->saxHandler->getEntity(ctxt->callbackData, name);
    if (ent == nullptr && ctxt->isWellFormed == 1 && (ctxt->options & XML_PARSE_OLDSAX))
        ent = xmlGetPredefinedEntity(name);
    if (ent == nullptr && ctxt->isWellFormed == 1 && ctxt->callbackData == ctxt)
        ent = orvex::sax2::lookupEntity(ctxt, name);
    if (ent == nullptr) {
        if (ctxt->standalone == 1 || (ctxt->hasExtSubset == 0 && ctxt->hasPEReferences == 0)) {
            fatalErrStr(ctxt, 26, "Entity '%s' not defined\n", name);
        } else {
            errorStr(ctxt, kWarnUndeclaredEntity, "Entity '%s' not defined\n", name);
            if (ctxt->subsetState == 0) reportReference(ctxt, name);
        }
        ctxt->isValid = 0;
        return nullptr;
    }
    if (ent->entityType == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY) {
        fatalErrStr(ctxt, 28, "Entity reference to unparsed entity %s\n", name);
    } else if (ctxt->state == XML_PARSER_ATTRIBUTE_VALUE) {
        if (ent->entityType == XML_EXTERNAL_GENERAL_PARSED_ENTITY)
            fatalErrStr(ctxt, 29, "Attribute references external entity '%s'\n", name);
        else if (ent->entityType != XML_INTERNAL_PREDEFINED_ENTITY && ent->content != nullptr &&
                 xmlStrchr(ent->content, '<') != nullptr)
            fatalErrStr(ctxt, 38, "'<' in entity '%s' is not allowed in attributes values\n",
                        name);
    } else if (ent->entityType == XML_INTERNAL_PARAMETER_ENTITY ||
               ent->entityType == XML_EXTERNAL_PARAMETER_ENTITY) {
        fatalErrStr(ctxt, 30, "Attempt to reference the parameter entity '%s'\n", name);
    }
    return ent;
}

ORVEX_API void xmlParseReference(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return;
    if (!lookahead(ctxt, 1) || *ctxt->input->cur != '&') return;
    lookahead(ctxt, 2);  // the byte after '&' may not be read yet
    if (peekByte(ctxt->input, 1) == '#') {
        deliverCharRef(ctxt);
        return;
    }
    xmlEntityPtr ent = xmlParseEntityRef(ctxt);
    if (ent == nullptr || ctxt->isWellFormed == 0) return;
    if (ent->entityType == XML_INTERNAL_PREDEFINED_ENTITY || ent->name == nullptr) {
        if (ent->content != nullptr && saxOn(ctxt) && ctxt->saxHandler->characters != nullptr)
            ctxt->saxHandler->characters(ctxt->callbackData, ent->content,
                                         xmlStrlen(ent->content));
        return;
    }
    if (ent->entityType != XML_INTERNAL_GENERAL_ENTITY &&
        ent->entityType != XML_EXTERNAL_GENERAL_PARSED_ENTITY)
        return;  // unparsed or parameter entity: already reported
    // An external entity the options do not let the parser open stays a
    // reference.
    if (ent->entityType == XML_EXTERNAL_GENERAL_PARSED_ENTITY && ent->children == nullptr &&
        !mayLoadExternal(ctxt)) {
        if (!ctxt->substituteEntities) reportReference(ctxt, ent->name);
        return;
    }

    bool wasChecked = ent->checkCount != 0;
    if (!wasChecked) {
        if (!firstReference(ctxt, ent)) return;
    } else {
        ctxt->entityCount = addCount(ctxt->entityCount, static_cast<unsigned long>(ent->checkCount));
        if (expansionGuardTrips(ctxt, 0, ent)) return;
    }
    if (ctxt->state == XML_PARSER_EOF) return;

    if (ent->children == nullptr) {
        // Handlers that keep no tree: the replacement's callbacks again.
        if (wasChecked) {
            if (expansionGuardTrips(ctxt, replacementSize(ent) > 0 ? replacementSize(ent) : 1,
                                    nullptr))
                return;
            int ret = parseReplacement(ctxt, ent, nullptr);
            if (ret == kErrEntityLoop || ctxt->lastErrorCode == kErrEntityLoop) return;
        }
        if (!ctxt->substituteEntities) reportReference(ctxt, ent->name);
        else orvex::sax2::checkEmptyReferenceInContent(ctxt);
        return;
    }
    if (!ctxt->substituteEntities)
        reportReference(ctxt, ent->name);
    else if (saxOn(ctxt))
        insertCopies(ctxt, ent);
    if (ctxt->state != XML_PARSER_EOF) carryCharRefBlank(ctxt, ent);
}

}  // extern "C"
