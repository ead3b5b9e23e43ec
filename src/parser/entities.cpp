// Entity declarations: the records, the five predefined entities, the
// general and parameter tables of each subset, lookup with its precedence,
// copying, freeing and writing declarations back as DTD text.
//
// A subset's tables own their records. A record added to a subset is also
// linked as the subset's last child; the DTD leaves such children to the
// tables when it is freed. Strings of a record are interned in the owning
// document's dictionary when it has one (content only when it is short),
// and freeing releases only the strings that dictionary does not own.

#include "tree/tree_internal.h"

#include <climits>
#include <cstring>

#include <orvex/buffer.h>
#include <orvex/entities.h>
#include <orvex/hash.h>

using namespace orvex::tree;

namespace {

// Tree-domain codes of this module.
constexpr int kErrNoDocument = 521;
constexpr int kErrNoSubset = 522;
constexpr int kErrUnknownEntityType = 535;

// Content shorter than this is interned in the document's dictionary.
constexpr size_t kInternedContentMax = 4;

// --- the predefined entities -------------------------------------------------------

// Shared by all documents and threads: nothing in the library writes to
// them, and no table ever holds them, so nothing frees them.
xmlChar ltName[] = "lt", ltText[] = "<";
xmlChar gtName[] = "gt", gtText[] = ">";
xmlChar ampName[] = "amp", ampText[] = "&";
xmlChar aposName[] = "apos", aposText[] = "'";
xmlChar quotName[] = "quot", quotText[] = "\"";

constexpr xmlEntity predefinedRecord(xmlChar *name, xmlChar *text) {
    return xmlEntity{.appData = nullptr,
                     .type = XML_ENTITY_DECL,
                     .name = name,
                     .children = nullptr,
                     .last = nullptr,
                     .parent = nullptr,
                     .next = nullptr,
                     .prev = nullptr,
                     .doc = nullptr,
                     .literalValue = nullptr,
                     .content = text,
                     .length = 1,
                     .entityType = XML_INTERNAL_PREDEFINED_ENTITY,
                     .externalId = nullptr,
                     .systemId = nullptr,
                     .nextEntity = nullptr,
                     .uri = nullptr,
                     .ownsChildren = 0,
                     .checkCount = 1};
}

constinit xmlEntity predefined[] = {
    predefinedRecord(ltName, ltText),     predefinedRecord(gtName, gtText),
    predefinedRecord(ampName, ampText),   predefinedRecord(aposName, aposText),
    predefinedRecord(quotName, quotText),
};

bool isPredefined(const xmlEntity *ent) {
    for (const xmlEntity &p : predefined)
        if (ent == &p) return true;
    return false;
}

// --- records -------------------------------------------------------------------------

void entityError(int code, const char *msg) {
    __xmlSimpleError(XML_DOMAIN_TREE, code, nullptr, msg, nullptr);
}

// Frees a record that is in no table: its parsed children when it owns
// them, then the strings dict does not own, then the record.
void releaseEntity(xmlEntityPtr ent, xmlDictPtr dict) {
    if (ent == nullptr || isPredefined(ent)) return;
    xmlNodePtr kids = ent->children;
    if (kids != nullptr && ent->ownsChildren == 1 &&
        kids->parent == reinterpret_cast<xmlNodePtr>(ent))
        xmlFreeNodeList(kids);
    freeString(dict, ent->name);
    freeString(dict, ent->externalId);
    freeString(dict, ent->systemId);
    freeString(dict, ent->uri);
    freeString(dict, ent->content);
    freeString(dict, ent->literalValue);
    xmlFree(ent);
}

void freeTablePayload(void *payload, const xmlChar *) {
    auto *ent = static_cast<xmlEntityPtr>(payload);
    releaseEntity(ent, dictOf(ent->doc));
}

// A string of a new record: interned in dict when there is one, else
// copied. *failed is set when the string was given but could not be stored.
const xmlChar *storeString(xmlDictPtr dict, const xmlChar *s, bool *failed) {
    if (s == nullptr) return nullptr;
    const xmlChar *r = dict != nullptr ? xmlDictLookup(dict, s, -1) : copyString(s);
    if (r == nullptr) *failed = true;
    return r;
}

xmlEntityPtr newRecord() {
    auto *ent = static_cast<xmlEntityPtr>(xmlMalloc(sizeof(xmlEntity)));
    if (ent == nullptr) return nullptr;
    std::memset(static_cast<void *>(ent), 0, sizeof(xmlEntity));
    ent->type = XML_ENTITY_DECL;
    return ent;
}

// A new record in no table and no subset, with doc unset.
xmlEntityPtr createEntity(xmlDictPtr dict, const xmlChar *name, int type, const xmlChar *publicId,
                          const xmlChar *systemId, const xmlChar *content) {
    const char *failure = "xmlCreateEntity: malloc failed";
    xmlEntityPtr ent = newRecord();
    if (ent == nullptr) {
        errMemory(failure);
        return nullptr;
    }
    ent->entityType = static_cast<xmlEntityType>(type);
    bool failed = false;
    ent->name = storeString(dict, name, &failed);
    ent->externalId = storeString(dict, publicId, &failed);
    ent->systemId = storeString(dict, systemId, &failed);
    if (content != nullptr && !failed) {
        size_t len = byteLength(content);
        if (len > INT_MAX) {
            failed = true;  // length is an int
        } else {
            const xmlChar *c = dict != nullptr && len <= kInternedContentMax
                                   ? xmlDictLookup(dict, content, static_cast<int>(len))
                                   : copyBytes(content, len);
            ent->content = const_cast<xmlChar *>(c);
            ent->length = static_cast<int>(len);
            failed = c == nullptr;
        }
    }
    if (failed) {
        releaseEntity(ent, dict);
        errMemory(failure);
        return nullptr;
    }
    return ent;
}

// The table of dtd that holds entities of type, created on first use with
// the document's dictionary. nullptr for a type no table holds, or after a
// memory failure (reported).
xmlHashTablePtr tableFor(xmlDtdPtr dtd, int type) {
    void **slot;
    switch (type) {
    case XML_INTERNAL_GENERAL_ENTITY:
    case XML_EXTERNAL_GENERAL_PARSED_ENTITY:
    case XML_EXTERNAL_GENERAL_UNPARSED_ENTITY:
        slot = &dtd->entities;
        break;
    case XML_INTERNAL_PARAMETER_ENTITY:
    case XML_EXTERNAL_PARAMETER_ENTITY:
        slot = &dtd->paramEntities;
        break;
    default:
        return nullptr;
    }
    if (*slot == nullptr) {
        *slot = xmlHashCreateDict(0, dictOf(dtd->doc));
        if (*slot == nullptr) errMemory(nullptr);
    }
    return static_cast<xmlHashTablePtr>(*slot);
}

// Declares an entity in dtd and links it as the subset's last child. The
// first declaration of a name wins: a later one gives nullptr and no
// message (callers that care report the duplicate).
xmlEntityPtr addEntity(xmlDtdPtr dtd, const xmlChar *name, int type, const xmlChar *publicId,
                       const xmlChar *systemId, const xmlChar *content) {
    if (dtd == nullptr || name == nullptr) return nullptr;
    xmlHashTablePtr table = tableFor(dtd, type);
    if (table == nullptr) return nullptr;
    // Looked up first, so that a duplicate costs no allocation.
    if (xmlHashLookup(table, name) != nullptr) return nullptr;
    xmlDictPtr dict = dictOf(dtd->doc);
    xmlEntityPtr ent = createEntity(dict, name, type, publicId, systemId, content);
    if (ent == nullptr) return nullptr;
    ent->doc = dtd->doc;
    if (xmlHashAddEntry(table, ent->name, ent) != 0) {
        releaseEntity(ent, dict);
        errMemory(nullptr);
        return nullptr;
    }
    ent->parent = dtd;
    auto *node = reinterpret_cast<xmlNodePtr>(ent);
    if (dtd->last == nullptr) {
        dtd->children = dtd->last = node;
    } else {
        dtd->last->next = node;
        node->prev = dtd->last;
        dtd->last = node;
    }
    return ent;
}

xmlEntityPtr lookup(void *table, const xmlChar *name) {
    if (table == nullptr) return nullptr;
    return static_cast<xmlEntityPtr>(xmlHashLookup(static_cast<xmlHashTablePtr>(table), name));
}

// --- copying -----------------------------------------------------------------------------

// A copy of ent in no table, with no document and no children.
xmlEntityPtr copyEntity(const xmlEntity *ent) {
    const char *failure = "xmlCopyEntity:: malloc failed";
    xmlEntityPtr cur = newRecord();
    if (cur == nullptr) {
        errMemory(failure);
        return nullptr;
    }
    std::memcpy(&cur->entityType, &ent->entityType, sizeof cur->entityType);
    bool failed = false;
    cur->name = storeString(nullptr, ent->name, &failed);
    cur->externalId = storeString(nullptr, ent->externalId, &failed);
    cur->systemId = storeString(nullptr, ent->systemId, &failed);
    cur->content = const_cast<xmlChar *>(storeString(nullptr, ent->content, &failed));
    cur->length = ent->length;
    cur->literalValue = const_cast<xmlChar *>(storeString(nullptr, ent->literalValue, &failed));
    cur->uri = storeString(nullptr, ent->uri, &failed);
    if (failed) {
        releaseEntity(cur, nullptr);
        errMemory(failure);
        return nullptr;
    }
    return cur;
}

// The copies made by the table copy running on this thread, chained through
// their (otherwise unused) next links, so that all of them can be released
// when the table copy itself fails part way.
struct CopySession {
    xmlEntityPtr made = nullptr;
    bool anyFailed = false;
};
thread_local CopySession *copySession = nullptr;

void *copyTablePayload(void *payload, const xmlChar *) {
    if (payload == nullptr) return nullptr;
    xmlEntityPtr copy = copyEntity(static_cast<xmlEntityPtr>(payload));
    CopySession *session = copySession;
    if (copy == nullptr) {
        session->anyFailed = true;
        return nullptr;
    }
    copy->next = reinterpret_cast<xmlNodePtr>(session->made);
    session->made = copy;
    return copy;
}

// Takes out of copy the entries of source whose entity could not be copied
// (they were stored with no payload).
void dropFailedCopies(xmlHashTablePtr source, xmlHashTablePtr copy) {
    xmlHashScan(
        source,
        [](void *, void *data, const xmlChar *name) {
            auto *table = static_cast<xmlHashTablePtr>(data);
            if (xmlHashLookup(table, name) == nullptr) xmlHashRemoveEntry(table, name, nullptr);
        },
        copy);
}

// --- writing declarations ------------------------------------------------------------

// The type as the int a C caller may have stored, which need not be one of
// the enumerators (reading such a value as the enum is undefined in C++).
int typeOf(const xmlEntity *ent) {
    static_assert(sizeof(ent->entityType) == sizeof(int));
    int type;
    std::memcpy(&type, &ent->entityType, sizeof type);
    return type;
}

// Content holding '%' goes between double quotes with '"' and '%' written
// as references, so the text reads back as the same value.
void writePercentContent(xmlBufferPtr buf, const xmlChar *content) {
    xmlBufferWriteChar(buf, "\"");
    const xmlChar *run = content;
    for (const xmlChar *cur = content;; cur++) {
        xmlChar c = *cur;
        if (c != 0 && c != '"' && c != '%') continue;
        if (cur > run) xmlBufferAdd(buf, run, static_cast<int>(cur - run));
        if (c == 0) break;
        xmlBufferWriteChar(buf, c == '"' ? "&quot;" : "&#x25;");
        run = cur + 1;
    }
    xmlBufferWriteChar(buf, "\"");
}

void writeValue(xmlBufferPtr buf, const xmlEntity *ent) {
    if (ent->literalValue != nullptr) {
        xmlBufferWriteQuotedString(buf, ent->literalValue);
    } else if (buf->scheme != XML_ALLOC_STATIC && ent->content != nullptr) {
        if (std::strchr(reinterpret_cast<const char *>(ent->content), '%') != nullptr)
            writePercentContent(buf, ent->content);
        else
            xmlBufferWriteQuotedString(buf, ent->content);
    }
}

void writeExternalIds(xmlBufferPtr buf, const xmlEntity *ent) {
    if (ent->externalId != nullptr) {
        xmlBufferWriteChar(buf, " PUBLIC ");
        xmlBufferWriteQuotedString(buf, ent->externalId);
        xmlBufferWriteChar(buf, " ");
    } else {
        xmlBufferWriteChar(buf, " SYSTEM ");
    }
    xmlBufferWriteQuotedString(buf, ent->systemId);
}

}  // namespace

// --- predefined entities and tables -----------------------------------------------------

ORVEX_API xmlEntityPtr xmlGetPredefinedEntity(const xmlChar *name) {
    if (name == nullptr) return nullptr;
    for (xmlEntity &ent : predefined)
        if (xmlStrEqual(ent.name, name)) return &ent;
    return nullptr;
}

ORVEX_API void xmlInitializePredefinedEntities(void) {}
ORVEX_API void xmlCleanupPredefinedEntities(void) {}

ORVEX_API xmlEntitiesTablePtr xmlCreateEntitiesTable(void) { return xmlHashCreate(0); }

ORVEX_API void xmlFreeEntitiesTable(xmlEntitiesTablePtr table) {
    xmlHashFree(table, freeTablePayload);
}

ORVEX_API xmlEntitiesTablePtr xmlCopyEntitiesTable(xmlEntitiesTablePtr table) {
    if (table == nullptr) return nullptr;
    CopySession session;
    CopySession *outer = copySession;
    copySession = &session;
    xmlHashTablePtr copy = xmlHashCopy(table, copyTablePayload);
    copySession = outer;
    for (xmlEntityPtr ent = session.made; ent != nullptr;) {
        auto *next = reinterpret_cast<xmlEntityPtr>(ent->next);
        ent->next = nullptr;
        if (copy == nullptr) releaseEntity(ent, nullptr);
        ent = next;
    }
    if (copy != nullptr && session.anyFailed) dropFailedCopies(table, copy);
    return copy;
}

// --- declaring ----------------------------------------------------------------------------

ORVEX_API xmlEntityPtr xmlAddDocEntity(xmlDocPtr doc, const xmlChar *name, int type,
                                       const xmlChar *publicId, const xmlChar *systemId,
                                       const xmlChar *content) {
    if (doc == nullptr) {
        entityError(kErrNoDocument, "xmlAddDocEntity: document is NULL");
        return nullptr;
    }
    if (doc->intSubset == nullptr) {
        entityError(kErrNoSubset, "xmlAddDocEntity: document without internal subset");
        return nullptr;
    }
    return addEntity(doc->intSubset, name, type, publicId, systemId, content);
}

ORVEX_API xmlEntityPtr xmlAddDtdEntity(xmlDocPtr doc, const xmlChar *name, int type,
                                       const xmlChar *publicId, const xmlChar *systemId,
                                       const xmlChar *content) {
    if (doc == nullptr) {
        entityError(kErrNoDocument, "xmlAddDtdEntity: document is NULL");
        return nullptr;
    }
    if (doc->extSubset == nullptr) {
        entityError(kErrNoSubset, "xmlAddDtdEntity: document without external subset");
        return nullptr;
    }
    return addEntity(doc->extSubset, name, type, publicId, systemId, content);
}

ORVEX_API xmlEntityPtr xmlNewEntity(xmlDocPtr doc, const xmlChar *name, int type,
                                    const xmlChar *publicId, const xmlChar *systemId,
                                    const xmlChar *content) {
    if (doc != nullptr && doc->intSubset != nullptr)
        return xmlAddDocEntity(doc, name, type, publicId, systemId, content);
    if (name == nullptr || type < XML_INTERNAL_GENERAL_ENTITY ||
        type > XML_INTERNAL_PREDEFINED_ENTITY)
        return nullptr;
    xmlEntityPtr ent = createEntity(dictOf(doc), name, type, publicId, systemId, content);
    if (ent != nullptr) ent->doc = doc;
    return ent;
}

// --- lookup -------------------------------------------------------------------------------

ORVEX_API xmlEntityPtr xmlGetDocEntity(xmlDocPtr doc, const xmlChar *name) {
    if (name == nullptr) return nullptr;
    if (doc != nullptr) {
        if (doc->intSubset != nullptr) {
            xmlEntityPtr ent = lookup(doc->intSubset->entities, name);
            if (ent != nullptr) return ent;
        }
        if (doc->standalone != 1 && doc->extSubset != nullptr) {
            xmlEntityPtr ent = lookup(doc->extSubset->entities, name);
            if (ent != nullptr) return ent;
        }
    }
    return xmlGetPredefinedEntity(name);
}

ORVEX_API xmlEntityPtr xmlGetDtdEntity(xmlDocPtr doc, const xmlChar *name) {
    if (doc == nullptr || name == nullptr || doc->extSubset == nullptr) return nullptr;
    return lookup(doc->extSubset->entities, name);
}

ORVEX_API xmlEntityPtr xmlGetParameterEntity(xmlDocPtr doc, const xmlChar *name) {
    if (doc == nullptr || name == nullptr) return nullptr;
    if (doc->intSubset != nullptr) {
        xmlEntityPtr ent = lookup(doc->intSubset->paramEntities, name);
        if (ent != nullptr) return ent;
    }
    if (doc->extSubset != nullptr) return lookup(doc->extSubset->paramEntities, name);
    return nullptr;
}

// --- writing declarations -------------------------------------------------------------------

ORVEX_API void xmlDumpEntityDecl(xmlBufferPtr buf, xmlEntityPtr ent) {
    if (buf == nullptr || ent == nullptr) return;
    switch (typeOf(ent)) {
    case XML_INTERNAL_GENERAL_ENTITY:
    case XML_INTERNAL_PARAMETER_ENTITY:
        xmlBufferWriteChar(buf, typeOf(ent) == XML_INTERNAL_PARAMETER_ENTITY ? "<!ENTITY % "
                                                                             : "<!ENTITY ");
        xmlBufferWriteCHAR(buf, ent->name);
        xmlBufferWriteChar(buf, " ");
        writeValue(buf, ent);
        break;
    case XML_EXTERNAL_GENERAL_PARSED_ENTITY:
    case XML_EXTERNAL_GENERAL_UNPARSED_ENTITY:
    case XML_EXTERNAL_PARAMETER_ENTITY:
        xmlBufferWriteChar(buf, typeOf(ent) == XML_EXTERNAL_PARAMETER_ENTITY ? "<!ENTITY % "
                                                                             : "<!ENTITY ");
        xmlBufferWriteCHAR(buf, ent->name);
        writeExternalIds(buf, ent);
        if (typeOf(ent) == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY && ent->content != nullptr) {
            // The notation name.
            xmlBufferWriteChar(buf, " NDATA ");
            xmlBufferWriteCHAR(buf,
                               ent->literalValue != nullptr ? ent->literalValue : ent->content);
        }
        break;
    default:
        entityError(kErrUnknownEntityType,
                    "xmlDumpEntitiesDecl: internal: unknown type entity type");
        return;
    }
    xmlBufferWriteChar(buf, ">\n");
}

ORVEX_API void xmlDumpEntitiesTable(xmlBufferPtr buf, xmlEntitiesTablePtr table) {
    if (buf == nullptr) return;
    xmlHashScan(
        table,
        [](void *payload, void *data, const xmlChar *) {
            xmlDumpEntityDecl(static_cast<xmlBufferPtr>(data), static_cast<xmlEntityPtr>(payload));
        },
        buf);
}
