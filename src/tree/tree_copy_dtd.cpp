// Copying a DTD: its declaration tables are copied by their own modules,
// then the child list is rebuilt in the source's order from the copied
// records (comments are copied as nodes; other children are left out).

#include "tree/tree_copy_internal.h"
#include "valid/valid_internal.h"

#include <orvex/entities.h>
#include <orvex/hash.h>
#include <orvex/valid.h>

using namespace orvex::tree;

namespace {

// The copied record that stands for the source child c, or nullptr when c
// has no counterpart. *failed is set when a comment cannot be copied.
xmlNodePtr counterpart(xmlDtdPtr copy, xmlNodePtr c, bool *failed) {
    switch (c->type) {
    case XML_ENTITY_DECL: {
        auto *ent = reinterpret_cast<xmlEntityPtr>(c);
        void *table = nullptr;
        switch (ent->entityType) {
        case XML_INTERNAL_GENERAL_ENTITY:
        case XML_EXTERNAL_GENERAL_PARSED_ENTITY:
        case XML_EXTERNAL_GENERAL_UNPARSED_ENTITY:
            table = copy->entities;
            break;
        case XML_INTERNAL_PARAMETER_ENTITY:
        case XML_EXTERNAL_PARAMETER_ENTITY:
            table = copy->paramEntities;
            break;
        default:
            return nullptr;  // predefined entities are not declarations of the DTD
        }
        if (table == nullptr || ent->name == nullptr) return nullptr;
        return static_cast<xmlNodePtr>(xmlHashLookup(static_cast<xmlHashTablePtr>(table), ent->name));
    }
    case XML_ELEMENT_DECL: {
        auto *decl = reinterpret_cast<xmlElementPtr>(c);
        return reinterpret_cast<xmlNodePtr>(xmlGetDtdQElementDesc(copy, decl->name, decl->prefix));
    }
    case XML_ATTRIBUTE_DECL: {
        auto *decl = reinterpret_cast<xmlAttributePtr>(c);
        return reinterpret_cast<xmlNodePtr>(
            xmlGetDtdQAttrDesc(copy, decl->elementName, decl->name, decl->prefix));
    }
    case XML_COMMENT_NODE: {
        xmlNodePtr comment = xmlCopyNode(c, 0);
        if (comment == nullptr) *failed = true;
        return comment;
    }
    default:
        return nullptr;
    }
}

// Copies a declaration table; false unless every entry was copied (a
// table copier may leave out an entry it could not copy).
template <class Table>
bool copyTable(void *from, void **to, Table *(*copier)(Table *)) {
    if (from == nullptr) return true;
    *to = copier(static_cast<Table *>(from));
    return *to != nullptr && xmlHashSize(static_cast<xmlHashTablePtr>(*to)) ==
                                 xmlHashSize(static_cast<xmlHashTablePtr>(from));
}

}  // namespace

ORVEX_API xmlDtdPtr xmlCopyDtd(xmlDtdPtr dtd) {
    if (dtd == nullptr) return nullptr;
    xmlDtdPtr ret = xmlNewDtd(nullptr, dtd->name, dtd->externalId, dtd->systemId);
    if (ret == nullptr) return nullptr;

    bool ok = copyTable(dtd->entities, &ret->entities, xmlCopyEntitiesTable) &&
              copyTable(dtd->paramEntities, &ret->paramEntities, xmlCopyEntitiesTable) &&
              copyTable(dtd->notations, &ret->notations, xmlCopyNotationTable) &&
              copyTable(dtd->elements, &ret->elements, xmlCopyElementTable) &&
              copyTable(dtd->attributes, &ret->attributes, xmlCopyAttributeTable);
    if (!ok) {
        errMemory("copying DTD");
        xmlFreeDtd(ret);
        return nullptr;
    }
    // The table copies leave each element's attribute chain empty.
    orvex::valid::relinkCopiedAttributes(dtd, ret);

    auto *parent = reinterpret_cast<xmlNodePtr>(ret);
    for (xmlNodePtr c = dtd->children; c != nullptr; c = c->next) {
        bool failed = false;
        xmlNodePtr q = counterpart(ret, c, &failed);
        if (failed) {
            xmlFreeDtd(ret);
            return nullptr;
        }
        // A record is placed once, even if the source lists it twice.
        if (q == nullptr || q->parent != nullptr || q == ret->last) continue;
        q->parent = parent;
        q->prev = ret->last;
        q->next = nullptr;
        if (ret->last == nullptr)
            ret->children = q;
        else
            ret->last->next = q;
        ret->last = q;
    }
    return ret;
}
