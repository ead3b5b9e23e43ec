// Declaration checks, the root check, the declaration and reference passes,
// and validation of whole documents.

#include <orvex/parser.h>
#include <orvex/uri.h>

#include "valid/validate_internal.h"

namespace orvex::valid {

namespace {

// A null prefix equals another null and nothing else, so an empty string does not match it either.
bool samePrefix(const xmlChar *a, const xmlChar *b) {
    if (a == nullptr || b == nullptr) return a == b;
    return xmlStrEqual(a, b) == 1;
}

bool sameParticle(const xmlElementContent *c, const xmlChar *name, const xmlChar *prefix) {
    return xmlStrEqual(c->name, name) == 1 && samePrefix(c->prefix, prefix);
}

// The flag last changes the wording and nothing else: "of" when the repeat is the particle that
// ends the list, "to" when it sits in a choice node further along. Branching on the prefix keeps a
// null pointer away from %s.
void reportDuplicate(xmlValidCtxt *ctxt, xmlElement *decl, const xmlElementContent *c, bool last) {
    if (c->prefix == nullptr)
        errValidNode(ctxt, decl, kErrMixedDuplicate,
                     last ? "Definition of %s has duplicate references of %s\n"
                          : "Definition of %s has duplicate references to %s\n",
                     decl->name, c->name, nullptr);
    else
        errValidNode(ctxt, decl, kErrMixedDuplicate,
                     last ? "Definition of %s has duplicate references of %s:%s\n"
                          : "Definition of %s has duplicate references to %s:%s\n",
                     decl->name, c->prefix, c->name);
}

// Follows the chain that links one element's attribute declarations, so it needs an element
// declaration to start from. Where there is none, countIdEntry does the counting.
int countIds(const xmlElement *decl) {
    int n = 0;
    for (const xmlAttribute *a = decl->attributes; a != nullptr; a = a->nextInElement)
        if (a->declType == XML_ATTR_ID) n++;
    return n;
}

// Takes the element name into a hash scan and brings the tally out. The name is borrowed from the
// caller, so the struct must not outlive the scan.
struct IdScan {
    const xmlChar *element;
    int count;
};

// The table mixes the attributes of different elements, so entries are filtered by element name as
// well as by type.
void countIdEntry(void *payload, void *data, const xmlChar *) {
    auto *a = static_cast<xmlAttribute *>(payload);
    auto *scan = static_cast<IdScan *>(data);
    if (a->declType == XML_ATTR_ID && xmlStrEqual(a->elementName, scan->element) == 1)
        scan->count++;
}

// User data of the final callbacks. They report back through ctxt->valid, which they lower and
// never raise, so a good entry cannot undo a bad one.
struct FinalPass {
    xmlValidCtxt *ctxt;
    xmlDoc *doc;
};

// Runs once the subsets are complete, because the notations and the element it looks up may be
// declared after the attribute.
void attributeFinal(void *payload, void *data, const xmlChar *) {
    auto *a = static_cast<xmlAttribute *>(payload);
    auto *pass = static_cast<FinalPass *>(data);
    xmlValidCtxt *ctxt = pass->ctxt;
    xmlDoc *doc = pass->doc;
    if (a->declType == XML_ATTR_ENTITY || a->declType == XML_ATTR_ENTITIES ||
        a->declType == XML_ATTR_NOTATION) {
        // A default only has to be syntactically correct for its type (the
        // declaration check does that); whether an ENTITY or ENTITIES default
        // names declared unparsed entities matters only where the default is
        // applied, and is checked there with the element's attributes.
        if (a->defaultValue != nullptr && a->declType == XML_ATTR_NOTATION &&
            checkReferenceByType(ctxt, doc, a->name, a->declType, a->defaultValue) != 1)
            ctxt->valid = 0;
        // The listed names are checked as well as the default. With (gif|png), a png that fails
        // the reference check clears valid even if the default is gif.
        for (xmlEnumeration *e = a->allowedValues; e != nullptr; e = e->next)
            if (checkReferenceByType(ctxt, doc, a->name, a->declType, e->name) != 1)
                ctxt->valid = 0;
    }
    if (a->declType != XML_ATTR_NOTATION) return;
    if (a->elementName == nullptr) {
        errValidNode(ctxt, a, kErrInternal, "xmlValidateAttributeCallback(%s): internal error\n",
                     a->name, nullptr, nullptr);
        return;
    }
    xmlElement *decl = nullptr;
    // The internal subset comes first, so its declaration wins where both have one. The DTD that
    // holds the attribute is the last resort, for a declaration found in neither subset of the
    // document.
    xmlDtd *subsets[3] = {doc->intSubset, doc->extSubset, a->parent};
    for (xmlDtd *dtd : subsets)
        if (decl == nullptr && dtd != nullptr) decl = xmlGetDtdElementDesc(dtd, a->elementName);
    if (decl == nullptr) {
        errValidNode(ctxt, a, kErrNoElemDecl, "attribute %s: could not find decl for element %s\n",
                     a->name, a->elementName, nullptr);
        return;
    }
    // An EMPTY element has no content that a notation could describe.
    if (decl->contentType == XML_DECL_EMPTY) {
        errValidNode(ctxt, a, kErrNotationEmpty,
                     "NOTATION attribute %s declared for EMPTY element %s\n", a->name,
                     a->elementName, nullptr);
        ctxt->valid = 0;
    }
}

// For an unparsed entity, content is passed on as the notation name. Other entity types return
// early, because their content is not one.
void entityFinal(void *payload, void *data, const xmlChar *) {
    auto *ent = static_cast<xmlEntity *>(payload);
    auto *pass = static_cast<FinalPass *>(data);
    if (ent->entityType != XML_EXTERNAL_GENERAL_UNPARSED_ENTITY || ent->content == nullptr) return;
    if (xmlValidateNotationUse(pass->ctxt, pass->doc, ent->content) != 1) pass->ctxt->valid = 0;
}

// Calls fn once for each run of non-blank characters: " n1  n2 " gives n1, then n2. An empty or
// all-blank value gives no calls and still returns true; false means that the copy failed and
// nothing was examined. The token points into the copy, so fn must not keep it.
template <class Fn>
bool splitTokens(const xmlChar *value, Fn fn) {
    xmlChar *dup = copyString(value);
    if (dup == nullptr) return false;
    xmlChar *p = dup;
    while (*p != 0) {
        while (isBlankChar(*p)) p++;
        // Trailing blanks lead here; without this test fn would get an empty token.
        if (*p == 0) break;
        xmlChar *start = p;
        while (*p != 0 && !isBlankChar(*p)) p++;
        // The terminator written over this character has to be undone after the call. If it
        // stayed, the outer loop would see the end of the string and stop after the first token.
        xmlChar save = *p;
        *p = 0;
        fn(start);
        *p = save;
    }
    xmlFree(dup);
    return true;
}

// Returning 1 tells xmlListWalk to go on, so bad references are signalled through ctxt->valid.
// Returning 0 would leave the rest of the list unchecked.
int checkRef(const void *data, void *user) {
    auto *ref = static_cast<const xmlRef *>(data);
    auto *pass = static_cast<FinalPass *>(user);
    xmlValidCtxt *ctxt = pass->ctxt;
    xmlDoc *doc = pass->doc;
    if (ref == nullptr || ref->value == nullptr) return 1;
    if (ref->attr != nullptr) {
        xmlAttr *attr = ref->attr;
        // An IDREF is looked up whole, an IDREFS value name by name. For "n1 n9" with n9 unknown
        // there is one report, and it names n9 rather than the full value.
        if (attr->attrKind == XML_ATTR_IDREF) {
            if (xmlGetID(doc, ref->value) == nullptr) {
                errValidNode(ctxt, attr->parent, kErrUnknownId,
                             "IDREF attribute %s references an unknown ID \"%s\"\n", attr->name,
                             ref->value, nullptr);
                ctxt->valid = 0;
            }
        } else if (attr->attrKind == XML_ATTR_IDREFS) {
            bool ok = splitTokens(ref->value, [&](const xmlChar *tok) {
                if (xmlGetID(doc, tok) != nullptr) return;
                errValidNode(ctxt, attr->parent, kErrUnknownId,
                             "IDREFS attribute %s references an unknown ID \"%s\"\n", attr->name,
                             tok, nullptr);
                ctxt->valid = 0;
            });
            // A failed split means that no name was checked, so the document cannot count as
            // valid.
            if (!ok) {
                errMemory(ctxt, "IDREFS split");
                ctxt->valid = 0;
            }
        }
        return 1;
    }
    // With no attribute node to point at, the message uses the name and line kept in the record.
    // Splitting suits both types here, since a single IDREF is a list of one.
    if (ref->attrName == nullptr) return 1;
    bool ok = splitTokens(ref->value, [&](const xmlChar *tok) {
        if (xmlGetID(doc, tok) != nullptr) return;
        errValidNodeNr(ctxt, nullptr, kErrUnknownId,
                       "attribute %s line %d references an unknown ID \"%s\"\n", ref->attrName,
                       ref->line, tok);
        ctxt->valid = 0;
    });
    if (!ok) {
        errMemory(ctxt, "IDREFS split");
        ctxt->valid = 0;
    }
    return 1;
}

// A table entry is itself a list of references, so the scan needs this second level of walking.
void checkRefList(void *payload, void *data, const xmlChar *) {
    if (payload != nullptr) xmlListWalk(static_cast<xmlListPtr>(payload), checkRef, data);
}

// The document lives on after this, so the pointers are cleared to keep later lookups and frees
// away from released memory. A second call does nothing.
void freeIdAndRefTables(xmlDoc *doc) {
    if (doc->ids != nullptr) xmlFreeIDTable(static_cast<xmlIDTablePtr>(doc->ids));
    doc->ids = nullptr;
    if (doc->refs != nullptr) xmlFreeRefTable(static_cast<xmlRefTablePtr>(doc->refs));
    doc->refs = nullptr;
}

// Loads the external subset the internal one names, when none is attached.
bool loadExternalSubset(xmlValidCtxt *ctxt, xmlDoc *doc) {
    // True means either that nothing had to be loaded or that the subset is now attached. A subset
    // already present is kept, so validating again does not load it twice.
    xmlDtd *in = doc->intSubset;
    if (in == nullptr || (in->externalId == nullptr && in->systemId == nullptr) ||
        doc->extSubset != nullptr)
        return true;
    xmlChar *uri = nullptr;
    // The system identifier may be relative and is resolved against the document's URL. With a
    // public identifier alone, uri stays null.
    if (in->systemId != nullptr) {
        uri = xmlBuildURI(in->systemId, doc->url);
        if (uri == nullptr) {
            errValidNode(ctxt, doc, kErrExternalSubset,
                         "Could not build URI for external subset \"%s\"\n", in->systemId, nullptr,
                         nullptr);
            return false;
        }
    }
    xmlDtd *ext = xmlParseDTD(in->externalId, uri);
    xmlFree(uri);
    if (ext == nullptr) {
        errValidNode(ctxt, doc, kErrExternalSubset, "Could not load the external subset \"%s\"\n",
                     in->systemId != nullptr ? in->systemId : in->externalId, nullptr, nullptr);
        return false;
    }
    // The DTD now belongs to the document and stays attached after validation, so it must not be
    // freed here.
    ext->doc = doc;
    doc->extSubset = ext;
    return true;
}

}  // namespace

}  // namespace orvex::valid

using namespace orvex::valid;

extern "C" {

ORVEX_API int xmlValidateRoot(xmlValidCtxtPtr ctxt, xmlDocPtr doc) {
    if (doc == nullptr) return 0;
    xmlNode *root = xmlDocGetRootElement(doc);
    if (root == nullptr || root->name == nullptr) {
        errValid(ctxt, kErrNoRoot, "no root element\n", nullptr);
        return 0;
    }
    xmlDtd *in = doc->intSubset;
    // Having no name to compare with counts as a match. xmlValidateDtd depends on this, as it
    // clears intSubset and any named root then passes. The local name is tried without its prefix
    // first, so a root p:doc also fits the DTD name doc.
    if (in == nullptr || in->name == nullptr || xmlStrEqual(in->name, root->name) == 1) return 1;
    if (root->ns != nullptr && root->ns->prefix != nullptr) {
        // The DTD name may be written with a prefix while the node keeps the parts apart. Local
        // name doc with prefix p is joined to p:doc before comparing.
        QName q(root->name, root->ns->prefix);
        if (q.get() == nullptr) {
            errMemory(ctxt, nullptr);
            return 0;
        }
        if (xmlStrEqual(q.get(), in->name) == 1) return 1;
    }
    // Names are otherwise compared with case. This pair passes in one direction: a DTD name html
    // with a root HTML still fails.
    if (xmlStrEqual(in->name, U("HTML")) == 1 && xmlStrEqual(root->name, U("html")) == 1) return 1;
    errValidNode(ctxt, root, kErrRootName, "root and DTD name do not match '%s' and '%s'\n",
                 root->name, in->name, nullptr);
    return 0;
}

// Looks for names repeated in a mixed list, then for a second declaration of the element in either
// subset. The search goes on after a repeat, so one call can report several.
ORVEX_API int xmlValidateElementDecl(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlElementPtr elem) {
    if (doc == nullptr || !hasSubset(doc)) return 0;
    if (elem == nullptr) return 1;
    int ret = 1;
    if (elem->contentType == XML_DECL_MIXED) {
        // The list is a chain of choice nodes with a name in child1 and the rest in child2.
        // (#PCDATA|a|b|a) is or(#PCDATA, or(a, or(b, a))): the #PCDATA slot is skipped, then the
        // first a is compared with b and with the closing a, which is reported.
        for (xmlElementContent *cur = elem->content;
             cur != nullptr && cur->type == XML_CONTENT_OR; cur = cur->child2) {
            xmlElementContent *first = cur->child1;
            if (first == nullptr || first->type != XML_CONTENT_ELEMENT) continue;
            // Looking forward only compares each pair once, so a name given three times yields
            // three reports.
            for (xmlElementContent *next = cur->child2; next != nullptr; next = next->child2) {
                if (next->type == XML_CONTENT_ELEMENT) {
                    if (sameParticle(next, first->name, first->prefix)) {
                        reportDuplicate(ctxt, elem, first, true);
                        ret = 0;
                    }
                    break;
                }
                if (next->type != XML_CONTENT_OR || next->child1 == nullptr ||
                    next->child1->type != XML_CONTENT_ELEMENT)
                    break;
                if (sameParticle(next->child1, first->name, first->prefix)) {
                    reportDuplicate(ctxt, elem, first, false);
                    ret = 0;
                }
            }
        }
    }
    xmlDtd *subsets[2] = {doc->intSubset, doc->extSubset};
    for (int i = 0; i < 2; i++) {
        xmlDtd *dtd = subsets[i];
        if (dtd == nullptr || dtd->elements == nullptr || elem->name == nullptr) continue;
        auto *other = static_cast<xmlElement *>(xmlHashLookup2(
            static_cast<xmlHashTablePtr>(dtd->elements), elem->name, elem->prefix));
        // Finding elem itself is no redefinition, as it may already be in the table. Nor is an
        // entry of undefined type, which carries no content declaration yet.
        if (other == nullptr || other == elem || other->contentType == XML_DECL_UNDEFINED ||
            !samePrefix(other->prefix, elem->prefix))
            continue;
        errValidNode(ctxt, elem, kErrElemRedefined, "Redefinition of element %s\n", elem->name,
                     nullptr, nullptr);
        if (i == 1) return 0;
        ret = 0;
    }
    return ret;
}

ORVEX_API int xmlValidateAttributeDecl(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlAttributePtr attr) {
    if (doc == nullptr || !hasSubset(doc)) return 0;
    if (attr == nullptr) return 1;
    int ret = 1;
    // This tests the form alone. Whether a NOTATION default names a declared notation has to wait
    // for xmlValidateDtdFinal, since the notation may be declared later.
    if (attr->defaultValue != nullptr && !validValue(doc, attr->declType, attr->defaultValue)) {
        errValidNode(ctxt, attr, kErrDefaultSyntax,
                     "Syntax of default value for attribute %s of %s is not valid\n", attr->name,
                     attr->elementName, nullptr);
        ret = 0;
    }
    // A default or fixed value would give the same ID to each element that omits the attribute,
    // and IDs must be unique in a document.
    if (attr->declType == XML_ATTR_ID && attr->defaultKind != XML_ATTR_DEFAULT_IMPLIED &&
        attr->defaultKind != XML_ATTR_DEFAULT_REQUIRED) {
        errValidNode(ctxt, attr, kErrIdDefault,
                     "ID attribute %s of %s is not valid must be #IMPLIED or #REQUIRED\n",
                     attr->name, attr->elementName, nullptr);
        ret = 0;
    }
    if (attr->declType == XML_ATTR_ID && attr->elementName != nullptr) {
        // An element may have one ID attribute over both subsets together. One in each makes 1 + 1
        // = 2 and is reported as a clash between them; two in the internal subset are reported at
        // once and the external one is not counted.
        int inCount = 0;
        if (doc->intSubset != nullptr) {
            xmlElement *decl = xmlGetDtdElementDesc(doc->intSubset, attr->elementName);
            if (decl != nullptr) {
                inCount = countIds(decl);
            } else if (doc->intSubset->attributes != nullptr) {
                // Attributes can be declared for an element that has no declaration, which leaves
                // no chain to follow, so the whole table is scanned.
                IdScan scan{attr->elementName, 0};
                xmlHashScan(static_cast<xmlHashTablePtr>(doc->intSubset->attributes), countIdEntry,
                            &scan);
                inCount = scan.count;
            }
        }
        if (inCount > 1) {
            errValidNodeNr(ctxt, attr, kErrIdCount,
                           "Element %s has %d ID attribute defined in the internal subset : %s\n",
                           attr->elementName, inCount, attr->name);
        } else if (doc->extSubset != nullptr) {
            int extCount = 0;
            xmlElement *decl = xmlGetDtdElementDesc(doc->extSubset, attr->elementName);
            if (decl != nullptr) extCount = countIds(decl);
            if (extCount > 1)
                errValidNodeNr(ctxt, attr, kErrIdCount,
                               "Element %s has %d ID attribute defined in the external subset : "
                               "%s\n",
                               attr->elementName, extCount, attr->name);
            else if (inCount + extCount > 1)
                errValidNode(ctxt, attr, kErrIdCount,
                             "Element %s has ID attributes defined in the internal and external "
                             "subset : %s\n",
                             attr->elementName, attr->name, nullptr);
        }
    }
    // The match is exact, case included: the default Yes is not found in (yes|no).
    if (attr->defaultValue != nullptr && attr->allowedValues != nullptr) {
        bool found = false;
        for (xmlEnumeration *e = attr->allowedValues; e != nullptr && !found; e = e->next)
            found = xmlStrEqual(e->name, attr->defaultValue) == 1;
        if (!found) {
            errValidNode(ctxt, attr, kErrAttrValue,
                         "Default value \"%s\" for attribute %s of %s is not among the "
                         "enumerated set\n",
                         attr->defaultValue, attr->name, attr->elementName);
            ret = 0;
        }
    }
    return ret;
}

ORVEX_API int xmlValidateNotationDecl(xmlValidCtxtPtr, xmlDocPtr, xmlNotationPtr) { return 1; }

// Called with a context, it returns 1 for a declared notation, 0 for an undeclared one, and -1
// when there is no document or internal subset to ask. Compare the result with 1, because -1 would
// read as true.
ORVEX_API int xmlValidateNotationUse(xmlValidCtxtPtr ctxt, xmlDocPtr doc,
                                     const xmlChar *notationName) {
    if (doc == nullptr || doc->intSubset == nullptr) return -1;
    if (notationName != nullptr && notationDeclared(doc, notationName)) return 1;
    if (ctxt == nullptr) return 1;
    errValidNode(ctxt, doc, kErrUnknownNotation, "NOTATION %s is not declared\n", notationName,
                 nullptr, nullptr);
    return 0;
}

// Starts at valid and lets the callbacks lower the verdict. The reset wipes the outcome of an
// earlier pass from ctxt->valid, so callers that run several passes must combine the returned
// values.
ORVEX_API int xmlValidateDtdFinal(xmlValidCtxtPtr ctxt, xmlDocPtr doc) {
    if (ctxt == nullptr || doc == nullptr || !hasSubset(doc)) return 0;
    ctxt->valid = 1;
    ctxt->doc = doc;
    FinalPass pass{ctxt, doc};
    // All attribute declarations first, then the entities.
    xmlDtd *subsets[2] = {doc->intSubset, doc->extSubset};
    for (xmlDtd *dtd : subsets)
        if (dtd != nullptr && dtd->attributes != nullptr)
            xmlHashScan(static_cast<xmlHashTablePtr>(dtd->attributes), attributeFinal, &pass);
    for (xmlDtd *dtd : subsets)
        if (dtd != nullptr && dtd->entities != nullptr)
            xmlHashScan(static_cast<xmlHashTablePtr>(dtd->entities), entityFinal, &pass);
    return ctxt->valid;
}

// Resolves references after the walk, because an IDREF may name an element that comes later in the
// document. It needs the ID and reference tables as the walk left them; with no reference table
// the result is 1.
ORVEX_API int xmlValidateDocumentFinal(xmlValidCtxtPtr ctxt, xmlDocPtr doc) {
    if (ctxt == nullptr) return 0;
    if (doc == nullptr) {
        errValid(ctxt, kErrFinalNoDoc, "xmlValidateDocumentFinal: doc == NULL\n", nullptr);
        return 0;
    }
    ctxt->valid = 1;
    ctxt->doc = doc;
    FinalPass pass{ctxt, doc};
    if (doc->refs != nullptr)
        xmlHashScan(static_cast<xmlHashTablePtr>(doc->refs), checkRefList, &pass);
    return ctxt->valid;
}

// The external subset is attached first so that the DTD checks see both subsets, and references
// come last, when the IDs are known. A failed load or root check ends the run, while a failed DTD
// check does not, so content errors are still reported.
ORVEX_API int xmlValidateDocument(xmlValidCtxtPtr ctxt, xmlDocPtr doc) {
    if (doc == nullptr) return 0;
    if (!hasSubset(doc)) {
        errValid(ctxt, kErrNoDtd, "no DTD found!\n", nullptr);
        return 0;
    }
    if (!loadExternalSubset(ctxt, doc)) return 0;
    // Both final passes reset ctxt->valid, so the verdicts are gathered in ret. Without a context
    // it starts at 0, and the masks below cannot raise it.
    int ret = ctxt != nullptr ? xmlValidateDtdFinal(ctxt, doc) : 0;
    if (!xmlValidateRoot(ctxt, doc)) return 0;
    // The walk rebuilds the ID and reference tables. They are dropped only
    // now, so that a document failing the root check keeps its IDs.
    freeIdAndRefTables(doc);
    xmlNode *root = xmlDocGetRootElement(doc);
    ret &= root != nullptr ? xmlValidateElement(ctxt, doc, root) : 0;
    ret &= ctxt != nullptr ? xmlValidateDocumentFinal(ctxt, doc) : 0;
    return ret;
}

// Borrows the caller's DTD by placing it in the external slot for the length of the call, so doc
// must not be used elsewhere meanwhile. The declarations in dtd are not themselves checked, as
// xmlValidateDtdFinal is not run.
ORVEX_API int xmlValidateDtd(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlDtdPtr dtd) {
    if (doc == nullptr || dtd == nullptr) return 0;
    xmlDtd *savedInt = doc->intSubset;
    xmlDtd *savedExt = doc->extSubset;
    doc->intSubset = nullptr;
    doc->extSubset = dtd;
    int ret = 0;
    if (xmlValidateRoot(ctxt, doc)) {
        // IDs and references recorded earlier would otherwise mix with those of this walk.
        freeIdAndRefTables(doc);
        xmlNode *root = xmlDocGetRootElement(doc);
        ret = root != nullptr ? xmlValidateElement(ctxt, doc, root) : 0;
        ret &= ctxt != nullptr ? xmlValidateDocumentFinal(ctxt, doc) : 0;
    }
    // Each path after the swap must reach this point. An early return would leave doc pointing at
    // the caller's DTD and lose its own subsets.
    doc->intSubset = savedInt;
    doc->extSubset = savedExt;
    return ret;
}

}  // extern "C"
