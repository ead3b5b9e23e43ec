// Element, attribute and notation declarations: adding them to a DTD's
// tables and child list, looking them up, copying and freeing the tables,
// and enumerations.
//
// Every add function checks all that can fail before it changes anything,
// so a NULL result leaves the tables as they were. An ATTLIST met before
// its element's declaration leaves a placeholder (XML_DECL_UNDEFINED) in the
// element table, outside the DTD's child list, which carries the attribute
// list until the element is declared.

#include "valid/valid_internal.h"

#include <orvex/hash.h>

namespace orvex::valid {

namespace {

const xmlChar *const kXmlns = reinterpret_cast<const xmlChar *>("xmlns");

xmlHashTablePtr tableOf(void *p) { return static_cast<xmlHashTablePtr>(p); }

// The table in *slot, made (with the document's dictionary) when missing.
xmlHashTablePtr ensureTable(void **slot, const xmlDoc *doc) {
    // A failed creation leaves *slot null and returns nullptr, so callers test the result before
    // using it, and a later call simply tries again.
    if (*slot == nullptr) *slot = xmlHashCreateDict(0, dictOf(doc));
    return tableOf(*slot);
}

// Puts node at the end of the DTD's child list. The node must not be in any list: its next is not
// cleared, and its prev is set only when the list already has entries. Fresh zeroed records and
// placeholders, which were never in the list, both meet this. The casts rely on the declaration
// records starting with the same fields as xmlNode.
void appendToDtd(xmlDtd *dtd, xmlNodePtr node) {
    node->parent = reinterpret_cast<xmlNodePtr>(dtd);
    if (dtd->last == nullptr) {
        dtd->children = dtd->last = node;
    } else {
        dtd->last->next = node;
        node->prev = dtd->last;
        dtd->last = node;
    }
}

// --- records ------------------------------------------------------------------

void freeElement(xmlElement *elem) {
    if (elem == nullptr) return;
    // Unlinking must come before the record is freed, or the DTD's child list would keep a pointer
    // to it. For a record that is in no list, such as a placeholder, there is nothing to detach.
    xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(elem));
    xmlFreeDocElementContent(elem->doc, elem->content);
    freeCompiledModel(elem);
    freeDocString(elem->doc, elem->name);
    freeDocString(elem->doc, elem->prefix);
    xmlFree(elem);
}

// Releases the record with its strings and enumeration, but does not take it out of its element's
// nextInElement chain. It therefore suits records not yet linked to an element, or a whole table
// being torn down.
void freeAttribute(xmlAttribute *attr) {
    if (attr == nullptr) return;
    xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(attr));
    xmlFreeEnumeration(attr->allowedValues);
    freeDocString(attr->doc, attr->elementName);
    freeDocString(attr->doc, attr->name);
    freeDocString(attr->doc, attr->prefix);
    freeDocString(attr->doc, attr->defaultValue);
    xmlFree(attr);
}

// Notations are never put in the DTD's child list, so there is nothing to unlink. Their strings
// come from copyString and not from docString, hence the plain xmlFree.
void freeNotation(xmlNotation *nota) {
    if (nota == nullptr) return;
    xmlFree(const_cast<xmlChar *>(nota->name));
    xmlFree(const_cast<xmlChar *>(nota->publicId));
    xmlFree(const_cast<xmlChar *>(nota->systemId));
    xmlFree(nota);
}

// A zeroed record of kind type.
template <class T>
T *newRecord() {
    // No constructor runs, so T must be a plain C record. The zero fill also matters for cleanup:
    // the free functions can be called on a half-built record because the fields not yet set are
    // null.
    auto *r = static_cast<T *>(xmlMalloc(sizeof(T)));
    if (r != nullptr) std::memset(static_cast<void *>(r), 0, sizeof(T));
    return r;
}

xmlElement *newElement(const xmlDoc *doc, const xmlChar *local, const xmlChar *prefix) {
    auto *elem = newRecord<xmlElement>();
    if (elem == nullptr) return nullptr;
    elem->type = XML_ELEMENT_DECL;
    // The document is set before the strings are made, so that freeElement releases them against
    // the same document if one of them fails.
    elem->doc = const_cast<xmlDoc *>(doc);
    bool failed = false;
    // Both strings are tried and the shared flag is tested once afterwards. A null prefix on its
    // own is no failure, which is why the flag and not the pointer decides.
    elem->name = docString(doc, local, &failed);
    elem->prefix = docString(doc, prefix, &failed);
    if (failed) {
        freeElement(elem);
        return nullptr;
    }
    return elem;
}

// The declaration of element name (as written) in dtd, or a new
// placeholder for it (*created set). nullptr after a memory failure,
// reported.
xmlElement *elementOrPlaceholder(xmlValidCtxt *ctxt, xmlDtd *dtd, const xmlChar *name,
                                 bool *created) {
    *created = false;
    SplitName qn(name);
    xmlHashTablePtr table = ensureTable(&dtd->elements, dtd->doc);
    if (!qn.ok() || table == nullptr) {
        errMemory(ctxt, "malloc failed");
        return nullptr;
    }
    // A hit may be a real declaration or an earlier placeholder. Either can take attributes, so
    // the caller need not tell them apart, and *created stays false for both.
    auto *elem = static_cast<xmlElement *>(xmlHashLookup2(table, qn.local(), qn.prefix()));
    if (elem != nullptr) return elem;
    elem = newElement(dtd->doc, qn.local(), qn.prefix());
    // The entry is keyed by local name and prefix, the same pair the lookups use. If it cannot be
    // added, the record is in no table and has to be freed here.
    if (elem == nullptr || xmlHashAddEntry2(table, elem->name, elem->prefix, elem) != 0) {
        freeElement(elem);
        errMemory(ctxt, "malloc failed");
        return nullptr;
    }
    // This mark lets xmlAddElementDecl later fill the record in instead of reporting a
    // redefinition.
    elem->contentType = XML_DECL_UNDEFINED;
    *created = true;
    return elem;
}

// Covers both forms: in xmlns="..." the name is xmlns, in xmlns:p="..." the prefix is.
bool isNamespaceDecl(const xmlAttribute *attr) {
    return xmlStrEqual(attr->name, kXmlns) || xmlStrEqual(attr->prefix, kXmlns);
}

// Links attr into the attribute list of elem. Namespace declarations go
// first, since their defaults must be processed before the others; any
// other attribute goes after the first entry that is not a namespace
// declaration (after the last when all are).
void linkIntoElement(xmlElement *elem, xmlAttribute *attr) {
    // Inserting at the head is enough to keep namespace declarations in front of all others. The
    // same two lines also start an empty list.
    if (isNamespaceDecl(attr) || elem->attributes == nullptr) {
        attr->nextInElement = elem->attributes;
        elem->attributes = attr;
        return;
    }
    xmlAttribute *at = elem->attributes;
    while (isNamespaceDecl(at) && at->nextInElement != nullptr) at = at->nextInElement;
    // The result is not declaration order. Adding a, b, c gives a, then a b, then a c b, since
    // each newcomer goes right after the first ordinary entry. Adding xmlns next gives xmlns a c
    // b, and a further d gives xmlns a d c b.
    attr->nextInElement = at->nextInElement;
    at->nextInElement = attr;
}

// Hangs a whole chain on the end of elem's list, keeping the order inside the chain. Walking a
// pointer to the link, and not to the record, makes an empty list need no special case.
void appendAttributeList(xmlElement *elem, xmlAttribute *list) {
    if (list == nullptr) return;
    xmlAttribute **tail = &elem->attributes;
    while (*tail != nullptr) tail = &(*tail)->nextInElement;
    *tail = list;
}

// --- table copies -----------------------------------------------------------------

// The copy callback of xmlHashCopy has no data argument: the copy under way
// is found through this thread's pointer. Every record made is remembered,
// so that a copy that fails part way releases all of them.
struct TableCopy {
    void *(*copyOne)(const void *);
    void (*release)(void *);
    // The records made so far, count of them in use and capacity allocated. The array only lists
    // them for cleanup; after a successful copy they belong to the new table and just the array is
    // freed.
    void **made = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    bool failed = false;

    // Notes p for a possible rollback. On false p was not stored, so the caller still has to
    // release it.
    bool remember(void *p) {
        if (count == capacity) {
            // Capacity runs 16, 32, 64 and so on. The check below keeps cap * sizeof(void *) from
            // wrapping round to a small allocation.
            size_t cap = capacity == 0 ? 16 : capacity * 2;
            if (cap > SIZE_MAX / sizeof(void *)) return false;
            auto *bigger = static_cast<void **>(xmlRealloc(made, cap * sizeof(void *)));
            // A failed realloc leaves the old block intact, so made and count still describe all
            // the earlier records and copyTable can release them.
            if (bigger == nullptr) return false;
            made = bigger;
            capacity = cap;
        }
        made[count++] = p;
        return true;
    }
};

thread_local TableCopy *currentCopy = nullptr;

// Called by xmlHashCopy for the entries of the table, and valid only while copyTable has set
// currentCopy. After the first failure it makes no more copies, since the whole result will be
// thrown away.
void *copyEntry(void *payload, const xmlChar *) {
    TableCopy *c = currentCopy;
    if (c->failed || payload == nullptr) return nullptr;
    void *p = c->copyOne(payload);
    if (p == nullptr || !c->remember(p)) {
        // This record did not get into the made list, so the rollback in copyTable would miss it.
        if (p != nullptr) c->release(p);
        c->failed = true;
        return nullptr;
    }
    return p;
}

// Copies a hash table with copyOne making each record. The result is either complete or nullptr
// with every record released; a null table also gives nullptr, but without an error report.
xmlHashTablePtr copyTable(xmlHashTablePtr table, void *(*copyOne)(const void *),
                          void (*release)(void *)) {
    if (table == nullptr) return nullptr;
    TableCopy copy{copyOne, release};
    // The previous pointer is saved and put back, so a copy started while another is running on
    // this thread does not disturb the outer one.
    TableCopy *outer = currentCopy;
    currentCopy = &copy;
    xmlHashTablePtr result = xmlHashCopy(table, copyEntry);
    currentCopy = outer;
    if (result == nullptr || copy.failed) {
        // The table is freed without a deallocator because the loop below releases the records
        // from the made list. Passing one here as well would free those already in the table
        // twice.
        xmlHashFree(result, nullptr);
        for (size_t i = 0; i < copy.count; i++) release(copy.made[i]);
        result = nullptr;
        errMemory(nullptr, "malloc failed");
    }
    xmlFree(copy.made);
    return result;
}

// The copy belongs to no document and no child list, and its attribute list is left empty. The
// source's attributes point to records of the old table, so relinkCopiedAttributes rebuilds the
// list from the copied ones.
void *copyElement(const void *p) {
    const auto *src = static_cast<const xmlElement *>(p);
    xmlElement *elem = newElement(nullptr, src->name, src->prefix);
    if (elem == nullptr) return nullptr;
    elem->contentType = src->contentType;
    if (src->content != nullptr) {
        elem->content = xmlCopyElementContent(src->content);
        // Only a source that has a model gets here, so a null copy can only mean failure. EMPTY
        // and ANY declarations have no model and skip this step.
        if (elem->content == nullptr) {
            freeElement(elem);
            return nullptr;
        }
    }
    return elem;
}

// Leaves nextInElement and the document null. relinkCopiedAttributes depends on the null link to
// recognise a record that is not yet in a list.
void *copyAttribute(const void *p) {
    const auto *src = static_cast<const xmlAttribute *>(p);
    auto *attr = newRecord<xmlAttribute>();
    if (attr == nullptr) return nullptr;
    attr->type = XML_ATTRIBUTE_DECL;
    attr->declType = src->declType;
    attr->defaultKind = src->defaultKind;
    attr->elementName = copyString(src->elementName);
    attr->name = copyString(src->name);
    attr->prefix = copyString(src->prefix);
    attr->defaultValue = copyString(src->defaultValue);
    if (src->allowedValues != nullptr) attr->allowedValues = xmlCopyEnumeration(src->allowedValues);
    // All copies are made first and checked together. A null copy counts as a failure only where
    // the source was not null, because an absent prefix or default is legitimate.
    if ((src->elementName != nullptr && attr->elementName == nullptr) ||
        (src->name != nullptr && attr->name == nullptr) ||
        (src->prefix != nullptr && attr->prefix == nullptr) ||
        (src->defaultValue != nullptr && attr->defaultValue == nullptr) ||
        (src->allowedValues != nullptr && attr->allowedValues == nullptr)) {
        freeAttribute(attr);
        return nullptr;
    }
    return attr;
}

// Used both for new declarations and for table copies. The strings are copied, so the caller keeps
// its own.
xmlNotation *newNotation(const xmlChar *name, const xmlChar *publicId, const xmlChar *systemId) {
    auto *nota = newRecord<xmlNotation>();
    if (nota == nullptr) return nullptr;
    nota->name = copyString(name);
    nota->publicId = copyString(publicId);
    nota->systemId = copyString(systemId);
    if ((name != nullptr && nota->name == nullptr) ||
        (publicId != nullptr && nota->publicId == nullptr) ||
        (systemId != nullptr && nota->systemId == nullptr)) {
        freeNotation(nota);
        return nullptr;
    }
    return nota;
}

void *copyNotation(const void *p) {
    const auto *src = static_cast<const xmlNotation *>(p);
    return newNotation(src->name, src->publicId, src->systemId);
}

}  // namespace

// --- the attribute lists of a DTD copy ------------------------------------------------

void relinkCopiedAttributes(xmlDtd *source, xmlDtd *copy) {
    if (source == nullptr || copy == nullptr || source->elements == nullptr ||
        copy->elements == nullptr || copy->attributes == nullptr)
        return;
    // Goes through the element table and not the child list, so placeholders get their attributes
    // back too. Both tables of the copy must already be filled, as records are matched by key and
    // not by address.
    xmlHashScan(
        tableOf(source->elements),
        [](void *payload, void *data, const xmlChar *) {
            auto *src = static_cast<xmlElement *>(payload);
            auto *dst = static_cast<xmlDtd *>(data);
            auto *elem = static_cast<xmlElement *>(
                xmlHashLookup2(tableOf(dst->elements), src->name, src->prefix));
            // An element that already has a list is left alone, so a second call does not rebuild
            // or extend it.
            if (elem == nullptr || elem->attributes != nullptr) return;
            xmlAttribute *last = nullptr;
            // Following the source chain keeps its order, and with it the namespace declarations'
            // place at the front. Attributes with no counterpart in the copy are skipped without
            // breaking the chain.
            for (xmlAttribute *a = src->attributes; a != nullptr; a = a->nextInElement) {
                auto *match = static_cast<xmlAttribute *>(
                    xmlHashLookup3(tableOf(dst->attributes), a->name, a->prefix, a->elementName));
                // A record already linked (somewhere in a list, or at its
                // end) is not linked twice.
                if (match == nullptr || match->nextInElement != nullptr || match == last) continue;
                if (last == nullptr)
                    elem->attributes = match;
                else
                    last->nextInElement = match;
                last = match;
            }
        },
        copy);
}

}  // namespace orvex::valid

using namespace orvex::valid;

// --- element declarations --------------------------------------------------------------

ORVEX_API xmlElementPtr xmlAddElementDecl(xmlValidCtxtPtr ctxt, xmlDtdPtr dtd, const xmlChar *name,
                                          xmlElementTypeVal type, xmlElementContentPtr content) {
    if (dtd == nullptr || name == nullptr) return nullptr;
    const char *disagreement = nullptr;
    // The type and the presence of a model must agree: EMPTY and ANY take none, MIXED and CHILDREN
    // need one. XML_DECL_UNDEFINED falls to the default branch, so callers cannot make a
    // placeholder this way.
    switch (type) {
    case XML_DECL_EMPTY:
        if (content != nullptr) disagreement = "xmlAddElementDecl: content != NULL for EMPTY\n";
        break;
    case XML_DECL_ANY:
        if (content != nullptr) disagreement = "xmlAddElementDecl: content != NULL for ANY\n";
        break;
    case XML_DECL_MIXED:
        if (content == nullptr) disagreement = "xmlAddElementDecl: content == NULL for MIXED\n";
        break;
    case XML_DECL_CHILDREN:
        if (content == nullptr) disagreement = "xmlAddElementDecl: content == NULL for ELEMENT\n";
        break;
    default: disagreement = "Internal: ELEMENT decl corrupted invalid type\n"; break;
    }
    if (disagreement != nullptr) {
        errValid(ctxt, kErrInternal, disagreement, nullptr);
        return nullptr;
    }
    SplitName qn(name);
    if (!qn.ok()) {
        errMemory(ctxt, "malloc failed");
        return nullptr;
    }
    xmlDoc *doc = dtd->doc;
    xmlHashTablePtr table = ensureTable(&dtd->elements, doc);
    if (table == nullptr) {
        errMemory(ctxt, "xmlAddElementDecl: Table creation failed!\n");
        return nullptr;
    }
    auto *decl = static_cast<xmlElement *>(xmlHashLookup2(table, qn.local(), qn.prefix()));
    // Only a real declaration counts as a redefinition. A placeholder passes and is filled in
    // below, so pointers to it stay good and it keeps the attributes it has gathered.
    if (decl != nullptr && decl->contentType != XML_DECL_UNDEFINED) {
        errValidNode(ctxt, dtd, kErrElemRedefined, "Redefinition of element %s\n", name, nullptr,
                     nullptr);
        return nullptr;
    }
    // A placeholder of the internal subset gives its attributes to the
    // declaration, wherever that is made.
    xmlDtd *in = doc != nullptr ? doc->intSubset : nullptr;
    xmlElement *orphan = nullptr;
    if (in != nullptr && in->elements != nullptr) {
        orphan = static_cast<xmlElement *>(
            xmlHashLookup2(tableOf(in->elements), qn.local(), qn.prefix()));
        // When dtd is itself the internal subset, this lookup finds decl again, and its attributes
        // are already in the right place. An orphan therefore remains only when the placeholder
        // sits in the internal subset and the declaration goes elsewhere, normally into the
        // external one.
        if (orphan != nullptr && (orphan->contentType != XML_DECL_UNDEFINED || orphan == decl))
            orphan = nullptr;
    }

    // The parser's own context hands its model over; anyone else keeps
    // theirs and the declaration gets a copy.
    bool takeOver = isEmbedded(ctxt);
    xmlElementContent *model = content;
    if (!takeOver && content != nullptr) {
        // The copy is made before the tables are touched, so a failure here needs no undoing.
        model = xmlCopyDocElementContent(doc, content);
        if (model == nullptr) return nullptr;
    }
    if (decl == nullptr) {
        decl = newElement(doc, qn.local(), qn.prefix());
        if (decl == nullptr || xmlHashAddEntry2(table, decl->name, decl->prefix, decl) != 0) {
            freeElement(decl);
            // Only our own copy is freed. A model from the parser's context still belongs to the
            // caller when this function returns nullptr.
            if (!takeOver) xmlFreeDocElementContent(doc, model);
            errMemory(ctxt, "malloc failed");
            return nullptr;
        }
    }

    // Nothing can fail from here on.
    if (orphan != nullptr) {
        xmlAttribute *attrs = orphan->attributes;
        orphan->attributes = nullptr;
        // Removed without a deallocator, then freed by hand. The entry has to go first, so that
        // the table does not hold a freed record.
        xmlHashRemoveEntry2(tableOf(in->elements), qn.local(), qn.prefix(), nullptr);
        freeElement(orphan);
        // Any attributes decl collected as a placeholder of its own DTD stay in front; those of
        // the internal subset follow.
        appendAttributeList(decl, attrs);
    }
    // Overwriting XML_DECL_UNDEFINED is what turns a placeholder into a declaration; from now on
    // another declaration of the name is refused.
    decl->contentType = type;
    decl->content = model;
    // The parser frees a model whose root has no parent; 1 marks it as
    // owned by the declaration.
    if (takeOver && model != nullptr) model->parent = reinterpret_cast<xmlElementContent *>(1);
    decl->doc = doc;
    // A reused placeholder was kept out of the child list until now, so it is appended exactly
    // once, at the position of its declaration and not of the earlier ATTLIST.
    appendToDtd(dtd, reinterpret_cast<xmlNodePtr>(decl));
    return decl;
}

// The result can be a placeholder, so a caller that needs a real declaration must check
// contentType for XML_DECL_UNDEFINED.
ORVEX_API xmlElementPtr xmlGetDtdQElementDesc(xmlDtdPtr dtd, const xmlChar *name,
                                              const xmlChar *prefix) {
    if (dtd == nullptr || dtd->elements == nullptr || name == nullptr) return nullptr;
    return static_cast<xmlElementPtr>(xmlHashLookup2(tableOf(dtd->elements), name, prefix));
}

// Like xmlGetDtdQElementDesc, but takes the name as written and splits it first. A nullptr can
// therefore also mean that the split failed.
ORVEX_API xmlElementPtr xmlGetDtdElementDesc(xmlDtdPtr dtd, const xmlChar *name) {
    if (dtd == nullptr || dtd->elements == nullptr || name == nullptr) return nullptr;
    SplitName qn(name);
    if (!qn.ok()) return nullptr;
    return static_cast<xmlElementPtr>(
        xmlHashLookup2(tableOf(dtd->elements), qn.local(), qn.prefix()));
}

// Returns 0 for element-only content, 1 for MIXED but also for EMPTY and ANY, and -1 when there is
// no internal subset or no declaration. The external subset is consulted only if the internal one
// has no entry at all.
ORVEX_API int xmlIsMixedElement(xmlDocPtr doc, const xmlChar *name) {
    if (doc == nullptr || doc->intSubset == nullptr) return -1;
    xmlElementPtr decl = xmlGetDtdElementDesc(doc->intSubset, name);
    if (decl == nullptr && doc->extSubset != nullptr)
        decl = xmlGetDtdElementDesc(doc->extSubset, name);
    if (decl == nullptr) return -1;
    switch (decl->contentType) {
    case XML_DECL_UNDEFINED: return -1;
    case XML_DECL_CHILDREN: return 0;
    default: return 1;
    }
}

// The copied elements have empty attribute lists. After the attribute table is copied as well,
// relinkCopiedAttributes fills them.
ORVEX_API xmlElementTablePtr xmlCopyElementTable(xmlElementTablePtr table) {
    return copyTable(table, copyElement,
                     [](void *p) { freeElement(static_cast<xmlElement *>(p)); });
}

// Frees the declarations and takes them out of the DTD's child list, but leaves the attribute
// records to xmlFreeAttributeTable.
ORVEX_API void xmlFreeElementTable(xmlElementTablePtr table) {
    xmlHashFree(table, [](void *p, const xmlChar *) { freeElement(static_cast<xmlElement *>(p)); });
}

// --- enumerations ---------------------------------------------------------------------------

ORVEX_API xmlEnumerationPtr xmlCreateEnumeration(const xmlChar *name) {
    auto *cell = newRecord<xmlEnumeration>();
    if (cell == nullptr) {
        errMemory(nullptr, "malloc failed");
        return nullptr;
    }
    // A null name is allowed and gives a cell without one, so a null cell->name is a failure only
    // inside this branch.
    if (name != nullptr) {
        cell->name = copyString(name);
        if (cell->name == nullptr) {
            xmlFree(cell);
            errMemory(nullptr, "malloc failed");
            return nullptr;
        }
    }
    return cell;
}

ORVEX_API void xmlFreeEnumeration(xmlEnumerationPtr cur) {
    while (cur != nullptr) {
        // The link is read before the cell is freed, since it lives inside the cell.
        xmlEnumerationPtr next = cur->next;
        xmlFree(const_cast<xmlChar *>(cur->name));
        xmlFree(cur);
        cur = next;
    }
}

// Copies the whole chain in order, with tail pointing at the link to fill next. An empty chain
// gives nullptr just as a failure does, so copyAttribute checks that the source is not null before
// treating the result as an error.
ORVEX_API xmlEnumerationPtr xmlCopyEnumeration(xmlEnumerationPtr cur) {
    xmlEnumerationPtr head = nullptr;
    xmlEnumerationPtr *tail = &head;
    for (; cur != nullptr; cur = cur->next) {
        xmlEnumerationPtr cell = xmlCreateEnumeration(cur->name);
        if (cell == nullptr) {
            xmlFreeEnumeration(head);
            return nullptr;
        }
        *tail = cell;
        tail = &cell->next;
    }
    return head;
}

// --- attribute declarations ---------------------------------------------------------------

ORVEX_API xmlAttributePtr xmlAddAttributeDecl(xmlValidCtxtPtr ctxt, xmlDtdPtr dtd,
                                              const xmlChar *elem, const xmlChar *name,
                                              const xmlChar *ns, xmlAttributeType type,
                                              xmlAttributeDefault def, const xmlChar *defaultValue,
                                              xmlEnumerationPtr tree) {
    // The function owns tree from the call on, whatever the outcome: each early return frees it,
    // and once it is in attr->allowedValues freeAttribute does. The caller must not use or free it
    // after a nullptr.
    if (dtd == nullptr || name == nullptr || elem == nullptr) {
        xmlFreeEnumeration(tree);
        return nullptr;
    }
    // A range test, so it relies on XML_ATTR_CDATA and XML_ATTR_NOTATION being the first and last
    // values of the enum.
    if (type < XML_ATTR_CDATA || type > XML_ATTR_NOTATION) {
        errValid(ctxt, kErrInternal, "Internal: ATTRIBUTE struct corrupted invalid type\n",
                 nullptr);
        xmlFreeEnumeration(tree);
        return nullptr;
    }
    xmlDoc *doc = dtd->doc;
    if (defaultValue != nullptr && !validValue(doc, type, defaultValue)) {
        errValidNode(ctxt, dtd, kErrAttributeDefault, "Attribute %s of %s: invalid default value\n",
                     name, elem, defaultValue);
        // A bad default does not stop the declaration. The attribute is added without a default
        // value, its defaultKind unchanged, and the document is marked invalid.
        defaultValue = nullptr;
        if (ctxt != nullptr) ctxt->valid = 0;
    }
    // The internal subset's declaration wins over the external one's.
    if (doc != nullptr && doc->extSubset == dtd && doc->intSubset != nullptr &&
        doc->intSubset->attributes != nullptr &&
        xmlHashLookup3(tableOf(doc->intSubset->attributes), name, ns, elem) != nullptr) {
        xmlFreeEnumeration(tree);
        return nullptr;
    }
    xmlHashTablePtr table = ensureTable(&dtd->attributes, doc);
    if (table == nullptr) {
        errMemory(ctxt, "xmlAddAttributeDecl: Table creation failed!\n");
        xmlFreeEnumeration(tree);
        return nullptr;
    }
    // In XML the first declaration of an attribute is binding and later ones are ignored, so this
    // is a warning and leaves ctxt->valid alone. The key is name, prefix and element, in the order
    // used by all lookups of this table.
    if (xmlHashLookup3(table, name, ns, elem) != nullptr) {
        warnValidNode(ctxt, dtd, kErrAttributeRedefined,
                      "Attribute %s of element %s: already defined\n", name, elem, nullptr);
        xmlFreeEnumeration(tree);
        return nullptr;
    }

    auto *attr = newRecord<xmlAttribute>();
    if (attr == nullptr) {
        errMemory(ctxt, "malloc failed");
        xmlFreeEnumeration(tree);
        return nullptr;
    }
    attr->type = XML_ATTRIBUTE_DECL;
    attr->doc = doc;
    attr->declType = type;
    attr->defaultKind = def;
    // From here freeAttribute releases the enumeration too, so the paths below must not free tree
    // separately.
    attr->allowedValues = tree;
    bool failed = false;
    attr->name = docString(doc, name, &failed);
    attr->prefix = docString(doc, ns, &failed);
    attr->elementName = docString(doc, elem, &failed);
    attr->defaultValue = docString(doc, defaultValue, &failed);
    if (failed) {
        freeAttribute(attr);
        errMemory(ctxt, "malloc failed");
        return nullptr;
    }
    bool created = false;
    // The element is obtained before the attribute enters its table, because making a placeholder
    // can fail and then only the unlinked attr has to be freed.
    xmlElement *owner = elementOrPlaceholder(ctxt, dtd, elem, &created);
    if (owner == nullptr) {
        freeAttribute(attr);
        return nullptr;
    }
    if (xmlHashAddEntry3(table, attr->name, attr->prefix, attr->elementName, attr) != 0) {
        // Only a placeholder made by this very call is taken back. An element that was there
        // before may carry other attributes and must stay.
        if (created) {
            xmlHashRemoveEntry2(tableOf(dtd->elements), owner->name, owner->prefix, nullptr);
            freeElement(owner);
        }
        freeAttribute(attr);
        errMemory(ctxt, "malloc failed");
        return nullptr;
    }

    // Runs before attr is linked, so the loop sees only earlier declarations. With one ID already
    // there, ids becomes 1: the loop reports nothing and the check after it reports the new
    // attribute. With two, the loop also reports the second. The attribute is added in either
    // case.
    if (type == XML_ATTR_ID) {
        int ids = 0;
        for (xmlAttribute *a = owner->attributes; a != nullptr; a = a->nextInElement) {
            if (a->declType != XML_ATTR_ID) continue;
            if (++ids > 1)
                errValidNode(ctxt, owner, kErrMultipleId,
                             "Element %s has too many ID attributes defined : %s\n", elem, a->name,
                             nullptr);
        }
        if (ids > 0) {
            errValidNode(ctxt, dtd, kErrMultipleId,
                         "Element %s has too may ID attributes defined : %s\n", elem, name,
                         nullptr);
            if (ctxt != nullptr) ctxt->valid = 0;
        }
    }
    // The record now has three references: the table owns it, the element's list serves lookups by
    // element, and the child list keeps declaration order.
    linkIntoElement(owner, attr);
    appendToDtd(dtd, reinterpret_cast<xmlNodePtr>(attr));
    return attr;
}

// Takes the attribute name already split. elem is the element name as written, prefix included,
// because the records store it unsplit.
ORVEX_API xmlAttributePtr xmlGetDtdQAttrDesc(xmlDtdPtr dtd, const xmlChar *elem,
                                             const xmlChar *name, const xmlChar *prefix) {
    if (dtd == nullptr || dtd->attributes == nullptr || name == nullptr) return nullptr;
    return static_cast<xmlAttributePtr>(
        xmlHashLookup3(tableOf(dtd->attributes), name, prefix, elem));
}

// Splits only the attribute name; elem goes into the key as it stands, matching how
// xmlAddAttributeDecl stored it.
ORVEX_API xmlAttributePtr xmlGetDtdAttrDesc(xmlDtdPtr dtd, const xmlChar *elem,
                                            const xmlChar *name) {
    if (dtd == nullptr || dtd->attributes == nullptr || name == nullptr) return nullptr;
    SplitName qn(name);
    if (!qn.ok()) return nullptr;
    return static_cast<xmlAttributePtr>(
        xmlHashLookup3(tableOf(dtd->attributes), qn.local(), qn.prefix(), elem));
}

ORVEX_API xmlAttributeTablePtr xmlCopyAttributeTable(xmlAttributeTablePtr table) {
    return copyTable(table, copyAttribute,
                     [](void *p) { freeAttribute(static_cast<xmlAttribute *>(p)); });
}

// The elements' attribute lists still point to these records afterwards, so they must not be
// walked once the table is gone. freeElement does not read them, so the element table can still be
// freed later.
ORVEX_API void xmlFreeAttributeTable(xmlAttributeTablePtr table) {
    xmlHashFree(table,
                [](void *p, const xmlChar *) { freeAttribute(static_cast<xmlAttribute *>(p)); });
}

// --- notations ---------------------------------------------------------------------------------

ORVEX_API xmlNotationPtr xmlAddNotationDecl(xmlValidCtxtPtr ctxt, xmlDtdPtr dtd,
                                            const xmlChar *name, const xmlChar *PublicID,
                                            const xmlChar *SystemID) {
    // A notation needs at least one of the public and system identifiers.
    if (dtd == nullptr || name == nullptr || (PublicID == nullptr && SystemID == nullptr))
        return nullptr;
    xmlHashTablePtr table = ensureTable(&dtd->notations, dtd->doc);
    if (table == nullptr) {
        errMemory(ctxt, "xmlAddNotationDecl: Table creation failed!\n");
        return nullptr;
    }
    // Notations are keyed by the whole name, with no prefix split. The first declaration stays and
    // the second is reported as an error.
    if (xmlHashLookup(table, name) != nullptr) {
        errValid(ctxt, kErrNotationRedefined, "xmlAddNotationDecl: %s already defined\n",
                 reinterpret_cast<const char *>(name));
        return nullptr;
    }
    xmlNotation *nota = newNotation(name, PublicID, SystemID);
    // On failure the record is in no table, so it is freed here; freeNotation accepts the nullptr
    // of a failed newNotation. A notation lives in the table alone and is not added to the child
    // list.
    if (nota == nullptr || xmlHashAddEntry(table, name, nota) != 0) {
        freeNotation(nota);
        errMemory(ctxt, "malloc failed");
        return nullptr;
    }
    return nota;
}

ORVEX_API xmlNotationPtr xmlGetDtdNotationDesc(xmlDtdPtr dtd, const xmlChar *name) {
    if (dtd == nullptr || dtd->notations == nullptr || name == nullptr) return nullptr;
    return static_cast<xmlNotationPtr>(xmlHashLookup(tableOf(dtd->notations), name));
}

// Needs no relinking step afterwards, as notation records refer to no other declarations.
ORVEX_API xmlNotationTablePtr xmlCopyNotationTable(xmlNotationTablePtr table) {
    return copyTable(table, copyNotation,
                     [](void *p) { freeNotation(static_cast<xmlNotation *>(p)); });
}

ORVEX_API void xmlFreeNotationTable(xmlNotationTablePtr table) {
    xmlHashFree(table,
                [](void *p, const xmlChar *) { freeNotation(static_cast<xmlNotation *>(p)); });
}
