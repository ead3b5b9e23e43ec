// Checks of attribute values and namespace declarations against their
// declarations, the reference checks by declared type, and value
// normalisation.

#include "valid/validate_internal.h"

namespace orvex::valid {

namespace {

// Checks one attribute or one namespace declaration against its DTD declaration, and normalises
// attribute values by declared type. Both validators find the declaration through findAttrDecl,
// trying the prefixed element name before the plain one, then run checkValue, checkEnumerations
// and checkReferenceByType and record ID and IDREF values in the document. The checks return 1 or
// 0 and report their own errors, and the results are combined so that one failure does not hide
// the next. The normalising functions share normalizationDecl and normalizedCopy and leave the
// value they are given untouched.
xmlAttribute *lookupAttr(xmlDtd *dtd, const xmlChar *name, const xmlChar *prefix,
                         const xmlChar *elemKey) {
    if (dtd == nullptr || dtd->attributes == nullptr) return nullptr;
    return static_cast<xmlAttribute *>(
        xmlHashLookup3(static_cast<xmlHashTablePtr>(dtd->attributes), name, prefix, elemKey));
}

bool inEnumeration(const xmlEnumeration *e, const xmlChar *value) {
    for (; e != nullptr; e = e->next)
        if (xmlStrEqual(e->name, value) == 1) return true;
    return false;
}

// Calls fn on each token of value split at blanks; false when the copy
// could not be made.
template <class Fn>
bool forEachToken(const xmlChar *value, Fn fn) {
    // The tokens are cut in place in a private copy, so fn gets a pointer that is valid only
    // during the call. An empty or all-blank value calls fn zero times and still returns true.
    xmlChar *dup = copyString(value);
    if (dup == nullptr) return false;
    xmlChar *p = dup;
    while (*p != 0) {
        while (isBlankChar(*p)) p++;
        if (*p == 0) break;
        xmlChar *start = p;
        while (*p != 0 && !isBlankChar(*p)) p++;
        // The blank is put back after fn because the walk goes on from p: a 0 left there would end
        // the outer loop after the first token.
        xmlChar save = *p;
        *p = 0;
        fn(start);
        *p = save;
    }
    xmlFree(dup);
    return true;
}

// The result is never longer than the input, so a copy of the same size is buffer enough. With "
// a  b " the leading run is skipped, "a" is copied, the middle run becomes one space because "b"
// follows, and the last run meets the end and writes nothing, which gives "a b". Only 0x20 counts;
// tabs and line feeds are copied as they are.
xmlChar *normalizedCopy(const xmlChar *value) {
    size_t n = byteLength(value);
    xmlChar *out = copyBytes(value, n);
    if (out == nullptr) return nullptr;
    const xmlChar *src = value;
    xmlChar *dst = out;
    while (*src == 0x20) src++;
    while (*src != 0) {
        if (*src == 0x20) {
            while (*src == 0x20) src++;
            if (*src != 0) *dst++ = 0x20;
        } else {
            *dst++ = *src++;
        }
    }
    *dst = 0;
    return out;
}

// The declaration normalisation uses: name split at its colon, element key
// qualified then plain, internal subset before external.
xmlAttribute *normalizationDecl(xmlDoc *doc, xmlNode *elem, const xmlChar *name, bool *external,
                                bool *failed) {
    SplitName split(name);
    if (!split.ok()) {
        *failed = true;
        return nullptr;
    }
    const xmlChar *keys[2] = {nullptr, elem->name};
    QName q(elem->name, elem->ns != nullptr ? elem->ns->prefix : nullptr);
    if (elem->ns != nullptr && elem->ns->prefix != nullptr) {
        // Going on with the plain key alone could pick a declaration meant for another element, so
        // a name that could not be built stops the search.
        if (q.get() == nullptr) {
            *failed = true;
            return nullptr;
        }
        keys[0] = q.get();
    }
    for (const xmlChar *key : keys) {
        if (key == nullptr) continue;
        xmlAttribute *a = findAttrDecl(doc, key, split.local(), split.prefix(), external);
        if (a != nullptr) return a;
    }
    return nullptr;
}

// Steps shared by attributes and namespace declarations once the
// declaration is known: value syntax, fixed value, enumerations. texts
// holds the messages of the attribute or namespace forms.
struct ValueMessages {
    // Used with syntax alone; fixedCode goes with mustBe, and differs is reported under
    // kErrDefaultSyntax whichever table is in use.
    int syntaxCode;
    const char *syntax;      // (attr-or-prefix, elem)
    const char *differs;     // (attr-or-prefix, elem, default)
    const char *notNotation; // (value, attr-or-prefix, elem)
    const char *notInNotations;
    const char *notInSet;
    int fixedCode;
    const char *mustBe;      // (attr-or-prefix, elem, default)
};

const ValueMessages kAttrMessages = {
    kErrAttrValue,
    "Syntax of value for attribute %s of %s is not valid\n",
    "Value for attribute %s of %s is different from default \"%s\"\n",
    "Value \"%s\" for attribute %s of %s is not a declared Notation\n",
    "Value \"%s\" for attribute %s of %s is not among the enumerated notations\n",
    "Value \"%s\" for attribute %s of %s is not among the enumerated set\n",
    kErrAttrValue,
    "Value for attribute %s of %s must be \"%s\"\n",
};

const ValueMessages kPrefixedNsMessages = {
    kErrNsSyntax,
    "Syntax of value for attribute xmlns:%s of %s is not valid\n",
    "Value for attribute xmlns:%s of %s is different from default \"%s\"\n",
    "Value \"%s\" for attribute xmlns:%s of %s is not a declared Notation\n",
    "Value \"%s\" for attribute xmlns:%s of %s is not among the enumerated notations\n",
    "Value \"%s\" for attribute xmlns:%s of %s is not among the enumerated set\n",
    kErrNsName,
    "Value for attribute xmlns:%s of %s must be \"%s\"\n",
};

// The default-namespace forms have one argument fewer before the element.
const ValueMessages kDefaultNsMessages = {
    kErrNsSyntax,
    "Syntax of value for attribute xmlns of %s is not valid\n",
    "Value for attribute xmlns of %s is different from default \"%s\"\n",
    "Value \"%s\" for attribute xmlns of %s is not a declared Notation\n",
    "Value \"%s\" for attribute xmlns of %s is not among the enumerated notations\n",
    "Value \"%s\" for attribute xmlns of %s is not among the enumerated set\n",
    kErrNsName,
    "Value for attribute xmlns of %s must be \"%s\"\n",
};

// who is the attribute name or prefix; nullptr for the default namespace,
// whose messages leave it out.
int checkValue(xmlValidCtxt *ctxt, xmlDoc *doc, xmlNode *elem, xmlAttribute *decl,
               const xmlChar *who, const xmlChar *value, const ValueMessages &m) {
    int ret = 1;
    // Messages with (who, elem, extra) or, without who, (elem, extra).
    auto two = [&](int code, const char *msg, const xmlChar *extra) {
        // When who is absent the other arguments move up one place and a null fills the last,
        // which the formats of kDefaultNsMessages do not read. A null who must therefore come with
        // that table, or the arguments and the %s would not line up.
        if (who != nullptr)
            errValidNode(ctxt, elem, code, msg, who, elem->name, extra);
        else
            errValidNode(ctxt, elem, code, msg, elem->name, extra, nullptr);
    };
    if (!validValue(doc, decl->declType, value)) {
        two(m.syntaxCode, m.syntax, nullptr);
        ret = 0;
    }
    // A fixed value that differs is reported here and again, with m.fixedCode, by
    // checkEnumerations, so one mismatch gives two messages.
    if (decl->defaultKind == XML_ATTR_DEFAULT_FIXED &&
        xmlStrEqual(value, decl->defaultValue) != 1) {
        two(kErrDefaultSyntax, m.differs, decl->defaultValue);
        ret = 0;
    }
    return ret;
}

int checkEnumerations(xmlValidCtxt *ctxt, xmlDoc *doc, xmlNode *elem, xmlAttribute *decl,
                      const xmlChar *who, const xmlChar *value, const ValueMessages &m) {
    int ret = 1;
    auto withValue = [&](int code, const char *msg) {
        if (who != nullptr)
            errValidNode(ctxt, elem, code, msg, value, who, elem->name);
        else
            errValidNode(ctxt, elem, code, msg, value, elem->name, nullptr);
    };
    // The two tests are independent: a notation that is declared but missing from the attribute's
    // list fails only the second, and an unknown one outside the list is reported by both.
    if (decl->declType == XML_ATTR_NOTATION) {
        if (!notationDeclared(doc, value)) {
            withValue(kErrUnknownNotation, m.notNotation);
            ret = 0;
        }
        if (!inEnumeration(decl->allowedValues, value)) {
            withValue(kErrNotationNotInList, m.notInNotations);
            ret = 0;
        }
    }
    if (decl->declType == XML_ATTR_ENUMERATION && !inEnumeration(decl->allowedValues, value)) {
        withValue(kErrAttrValue, m.notInSet);
        ret = 0;
    }
    if (decl->defaultKind == XML_ATTR_DEFAULT_FIXED &&
        xmlStrEqual(value, decl->defaultValue) != 1) {
        if (who != nullptr)
            errValidNode(ctxt, elem, m.fixedCode, m.mustBe, who, elem->name, decl->defaultValue);
        else
            errValidNode(ctxt, elem, m.fixedCode, m.mustBe, elem->name, decl->defaultValue,
                         nullptr);
        ret = 0;
    }
    return ret;
}

// A namespace declaration has no attribute node to carry an ID or a
// reference, so its value is recorded the way streaming mode records
// values: by the name (xmlns or xmlns:p) and the element's line, with no
// node. A stand-in attribute that lives for the call supplies both.
bool recordNamespaceValue(xmlValidCtxt *ctxt, xmlDoc *doc, xmlNode *elem, const xmlNs *ns,
                          int type, const xmlChar *value) {
    QName name(ns->prefix, ns->prefix != nullptr ? U("xmlns") : nullptr);
    const xmlChar *carrier = ns->prefix != nullptr ? name.get() : U("xmlns");
    if (carrier == nullptr) {
        errMemory(ctxt, "Validating namespace");
        return false;
    }
    xmlValidCtxt streaming{};
    // This is a shallow copy, so fields set directly in it are lost on return and do not reach
    // ctxt; the caller learns of a failure from the result. A null ctxt leaves a zeroed context,
    // which still gets a depth of 1 below.
    if (ctxt != nullptr) streaming = *ctxt;
    // Messages go through the callbacks only: the copy is not the context
    // embedded in a parser.
    streaming.marker = 0;
    if (streaming.stateDepth <= 0) streaming.stateDepth = 1;
    xmlAttr standIn{};
    standIn.type = XML_ATTRIBUTE_NODE;
    standIn.name = carrier;
    standIn.parent = elem;
    standIn.doc = doc;
    if (type == XML_ATTR_ID) return xmlAddID(&streaming, doc, value, &standIn) != nullptr;
    return xmlAddRef(&streaming, doc, value, &standIn) != nullptr;
}

}  // namespace

// The internal subset wins when both declare the attribute, and *external is true only for a hit
// in the external one. On a miss the result is null and *external is false. doc is read without a
// test, so it must not be null.
xmlAttribute *findAttrDecl(xmlDoc *doc, const xmlChar *elemKey, const xmlChar *name,
                           const xmlChar *prefix, bool *external) {
    *external = false;
    xmlAttribute *a = lookupAttr(doc->intSubset, name, prefix, elemKey);
    if (a == nullptr) {
        a = lookupAttr(doc->extSubset, name, prefix, elemKey);
        if (a != nullptr) *external = true;
    }
    return a;
}

bool notationDeclared(xmlDoc *doc, const xmlChar *name) {
    if (doc->intSubset != nullptr && xmlGetDtdNotationDesc(doc->intSubset, name) != nullptr)
        return true;
    return doc->extSubset != nullptr && xmlGetDtdNotationDesc(doc->extSubset, name) != nullptr;
}

// Errors are attached to doc, not to an element, since only the attribute's name is passed in.
// Types other than ENTITY, ENTITIES and NOTATION have nothing to look up here and give 1; ID and
// IDREF values are handled by the callers through xmlAddID and xmlAddRef.
int checkReferenceByType(xmlValidCtxt *ctxt, xmlDoc *doc, const xmlChar *name, int type,
                         const xmlChar *value) {
    switch (type) {
        case XML_ATTR_ENTITY: {
            xmlEntity *ent = xmlGetDocEntity(doc, value);
            if (ent == nullptr && doc->standalone == 1) ent = xmlGetDtdEntity(doc, value);
            if (ent == nullptr) {
                errValidNode(ctxt, doc, kErrUnknownEntity,
                             "ENTITY attribute %s reference an unknown entity \"%s\"\n", name,
                             value, nullptr);
                return 0;
            }
            if (ent->entityType != XML_EXTERNAL_GENERAL_UNPARSED_ENTITY) {
                errValidNode(ctxt, doc, kErrEntityType,
                             "ENTITY attribute %s reference an entity \"%s\" of wrong type\n",
                             name, value, nullptr);
                return 0;
            }
            return 1;
        }
        case XML_ATTR_ENTITIES: {
            int ret = 1;
            // The lambda clears ret and goes on, so each bad token gets its own message.
            bool copied = forEachToken(value, [&](const xmlChar *tok) {
                // As for ENTITY, a standalone document may name unparsed
                // entities of its external subset.
                xmlEntity *ent = xmlGetDocEntity(doc, tok);
                if (ent == nullptr && doc->standalone == 1) ent = xmlGetDtdEntity(doc, tok);
                if (ent == nullptr) {
                    errValidNode(ctxt, doc, kErrUnknownEntity,
                                 "ENTITIES attribute %s reference an unknown entity \"%s\"\n",
                                 name, tok, nullptr);
                    ret = 0;
                } else if (ent->entityType != XML_EXTERNAL_GENERAL_UNPARSED_ENTITY) {
                    errValidNode(ctxt, doc, kErrEntityType,
                                 "ENTITIES attribute %s reference an entity \"%s\" of wrong type\n",
                                 name, tok, nullptr);
                    ret = 0;
                }
            });
            // A failed copy means the tokens were not checked, so it counts as invalid, though no
            // message is raised here.
            return copied ? ret : 0;
        }
        case XML_ATTR_NOTATION:
            if (!notationDeclared(doc, value)) {
                errValidNode(ctxt, doc, kErrUnknownNotation,
                             "NOTATION attribute %s reference an unknown notation \"%s\"\n", name,
                             value, nullptr);
                return 0;
            }
            return 1;
        default:
            return 1;
    }
}

}  // namespace orvex::valid

using namespace orvex::valid;

extern "C" {

ORVEX_API int xmlValidateOneAttribute(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlNodePtr elem,
                                      xmlAttrPtr attr, const xmlChar *value) {
    if (doc == nullptr || !hasSubset(doc) || elem == nullptr || elem->name == nullptr ||
        attr == nullptr || attr->name == nullptr)
        return 0;
    xmlAttribute *decl = nullptr;
    bool external = false;
    const xmlChar *elemPrefix = elem->ns != nullptr ? elem->ns->prefix : nullptr;
    QName q(elem->name, elemPrefix);
    if (elemPrefix != nullptr && q.get() == nullptr) return 0;
    SplitName split(attr->name);
    if (!split.ok()) return 0;
    // An element "p" with prefix "x" is looked up as "x:p" and then as "p"; an element without a
    // prefix has only the second key. Once decl is set the loop skips the other key, so the
    // declaration for the prefixed name wins.
    const xmlChar *keys[2] = {elemPrefix != nullptr ? q.get() : nullptr, elem->name};
    for (const xmlChar *key : keys) {
        if (key == nullptr || decl != nullptr) continue;
        // With a resolved namespace attr->name is taken whole and the prefix comes from attr->ns.
        // Without one the prefix may still be part of the name, so "a:b" is looked up as "b" with
        // prefix "a".
        if (attr->ns != nullptr)
            decl = findAttrDecl(doc, key, attr->name, attr->ns->prefix, &external);
        else
            decl = findAttrDecl(doc, key, split.local(), split.prefix(), &external);
    }
    if (decl == nullptr) {
        errValidNode(ctxt, elem, kErrNoAttrDecl, "No declaration for attribute %s of element %s\n",
                     attr->name, elem->name, nullptr);
        return 0;
    }
    attr->attrKind = decl->declType;
    // A null value is checked as an empty one: that passes for CDATA but fails for ID, IDREF,
    // ENTITY, NOTATION and the NMTOKEN types, which need at least one name character.
    if (value == nullptr) value = U("");
    int ret = checkValue(ctxt, doc, elem, decl, attr->name, value, kAttrMessages);
    // The value is recorded whatever checkValue found, so one with bad syntax is still passed on.
    // IDREFS goes to xmlAddRef as one string, not token by token.
    if (decl->declType == XML_ATTR_ID) {
        if (xmlAddID(ctxt, doc, value, attr) == nullptr) ret = 0;
    } else if (decl->declType == XML_ATTR_IDREF || decl->declType == XML_ATTR_IDREFS) {
        if (xmlAddRef(ctxt, doc, value, attr) == nullptr) ret = 0;
    }
    // Using &= and not a short-circuit runs each check even after a failure, so its messages still
    // come out.
    ret &= checkEnumerations(ctxt, doc, elem, decl, attr->name, value, kAttrMessages);
    ret &= checkReferenceByType(ctxt, doc, attr->name, decl->declType, value);
    return ret;
}

// prefix belongs to the element and only builds its lookup key; ns->prefix is the one being
// declared and names the attribute. For an element x:e that declares xmlns:p, prefix is "x" and
// ns->prefix is "p".
ORVEX_API int xmlValidateOneNamespace(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlNodePtr elem,
                                      const xmlChar *prefix, xmlNsPtr ns, const xmlChar *value) {
    if (doc == nullptr || !hasSubset(doc) || elem == nullptr || elem->name == nullptr ||
        ns == nullptr || ns->href == nullptr)
        return 0;
    QName q(elem->name, prefix);
    if (prefix != nullptr && q.get() == nullptr) {
        errMemory(ctxt, "Validating namespace");
        return 0;
    }
    const xmlChar *keys[2] = {prefix != nullptr ? q.get() : nullptr, elem->name};
    xmlAttribute *decl = nullptr;
    bool external = false;
    for (const xmlChar *key : keys) {
        if (key == nullptr || decl != nullptr) continue;
        // A declaration of xmlns:p is looked up as local name "p" with prefix "xmlns", and a plain
        // xmlns as a name without a prefix.
        if (ns->prefix != nullptr)
            decl = findAttrDecl(doc, key, ns->prefix, U("xmlns"), &external);
        else
            decl = findAttrDecl(doc, key, U("xmlns"), nullptr, &external);
    }
    if (decl == nullptr) {
        if (ns->prefix != nullptr)
            errValidNode(ctxt, elem, kErrNoAttrDecl,
                         "No declaration for attribute xmlns:%s of element %s\n", ns->prefix,
                         elem->name, nullptr);
        else
            errValidNode(ctxt, elem, kErrNoAttrDecl,
                         "No declaration for attribute xmlns of element %s\n", elem->name, nullptr,
                         nullptr);
        return 0;
    }
    if (value == nullptr) value = U("");
    const ValueMessages &m = ns->prefix != nullptr ? kPrefixedNsMessages : kDefaultNsMessages;
    int ret = checkValue(ctxt, doc, elem, decl, ns->prefix, value, m);
    ret &= checkEnumerations(ctxt, doc, elem, decl, ns->prefix, value, m);
    if (decl->declType == XML_ATTR_ID || decl->declType == XML_ATTR_IDREF ||
        decl->declType == XML_ATTR_IDREFS) {
        if (!recordNamespaceValue(ctxt, doc, elem, ns, decl->declType, value)) ret = 0;
    }
    ret &= checkReferenceByType(ctxt, doc, ns->prefix != nullptr ? ns->prefix : U("xmlns"),
                                decl->declType, value);
    return ret;
}

// Null means the caller keeps its own value: an argument was null, no declaration was found, the
// type is CDATA, or memory ran out. Otherwise the result is a new string to be released with
// xmlFree, even when it equals value.
ORVEX_API xmlChar *xmlValidNormalizeAttributeValue(xmlDocPtr doc, xmlNodePtr elem,
                                                   const xmlChar *name, const xmlChar *value) {
    if (doc == nullptr || elem == nullptr || name == nullptr || value == nullptr) return nullptr;
    bool external = false, failed = false;
    xmlAttribute *decl = normalizationDecl(doc, elem, name, &external, &failed);
    if (decl == nullptr || decl->declType == XML_ATTR_CDATA) return nullptr;
    return normalizedCopy(value);
}

ORVEX_API xmlChar *xmlValidCtxtNormalizeAttributeValue(xmlValidCtxtPtr ctxt, xmlDocPtr doc,
                                                       xmlNodePtr elem, const xmlChar *name,
                                                       const xmlChar *value) {
    if (doc == nullptr || elem == nullptr || name == nullptr || value == nullptr) return nullptr;
    bool external = false, failed = false;
    xmlAttribute *decl = normalizationDecl(doc, elem, name, &external, &failed);
    if (decl == nullptr || decl->declType == XML_ATTR_CDATA) return nullptr;
    xmlChar *out = normalizedCopy(value);
    if (out == nullptr) return nullptr;
    // All three conditions must hold. The value " a", declared NMTOKEN in the external subset,
    // breaks a standalone="yes" document, because a reader that skips that subset would see a
    // different value; "a" does not, as normalising leaves it unchanged.
    if (doc->standalone == 1 && external && xmlStrEqual(out, value) != 1) {
        errValidNode(ctxt, elem, kErrStandaloneNorm,
                     "standalone: %s on %s value had to be normalized based on external subset "
                     "declaration\n",
                     name, elem->name, nullptr);
        // The return value is the string, so the failure shows in the valid flag, and the
        // normalised copy is still returned.
        if (ctxt != nullptr) ctxt->valid = 0;
    }
    return out;
}

}  // extern "C"
