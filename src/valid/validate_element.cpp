// Checks of element nodes: the declaration lookup, the content by declared
// kind, required and fixed namespace attributes, and the walk over a
// subtree, which is iterative so that deep documents cannot exhaust the
// stack.

#include "valid/validate_internal.h"

namespace orvex::valid {

namespace {

// Null has two sources, no namespace at all and a default namespace, and callers treat both as
// unprefixed.
const xmlChar *prefixOf(const xmlNode *n) { return n->ns != nullptr ? n->ns->prefix : nullptr; }

// Null stands for "no prefix" and matches nothing but null.
bool samePrefix(const xmlChar *a, const xmlChar *b) {
    if (a == nullptr || b == nullptr) return a == b;
    return xmlStrEqual(a, b) == 1;
}

// Local name and prefix form the key together, so b and p:b are separate entries. Null covers a
// missing subset, a subset without elements and an unknown name alike.
xmlElement *lookupIn(xmlDtd *dtd, const xmlChar *local, const xmlChar *prefix) {
    if (dtd == nullptr || dtd->elements == nullptr) return nullptr;
    return static_cast<xmlElement *>(
        xmlHashLookup2(static_cast<xmlHashTablePtr>(dtd->elements), local, prefix));
}

// Whether a particle list of mixed content names (local, prefix). 1 found,
// 0 not found, -1 corrupt list (reported).
int inMixedList(xmlValidCtxt *ctxt, xmlElement *decl, const xmlChar *name, bool byQName,
                const xmlChar *local, const xmlChar *prefix) {
    // With byQName the particle is joined to prefix:local and compared with name, and local and
    // prefix go unread. Otherwise the two parts are compared directly and name goes unread.
    auto matches = [&](xmlElementContent *p) {
        if (byQName) {
            QName q(p->name, p->prefix);
            return q.get() != nullptr && xmlStrEqual(q.get(), name) == 1;
        }
        return xmlStrEqual(p->name, local) == 1 && samePrefix(p->prefix, prefix);
    };
    xmlElementContent *cont = decl->content;
    // The list is a chain of choice nodes that ends in a bare name. For (#PCDATA|a|b), held as
    // or(#PCDATA, or(a, b)), a search for b passes #PCDATA, fails on a, moves to child2 and
    // matches there.
    while (cont != nullptr) {
        if (cont->type == XML_CONTENT_ELEMENT) {
            return matches(cont) ? 1 : 0;
        }
        if (cont->type == XML_CONTENT_OR && cont->child1 != nullptr &&
            (cont->child1->type == XML_CONTENT_PCDATA ||
             cont->child1->type == XML_CONTENT_ELEMENT)) {
            if (cont->child1->type == XML_CONTENT_ELEMENT && matches(cont->child1)) return 1;
            cont = cont->child2;
            continue;
        }
        // A lone #PCDATA would also end up here, which is why xmlValidateOneElement sends such
        // declarations to checkPcdataChildren instead.
        errValidNode(ctxt, decl, kErrMixedCorrupt, "Internal: MIXED struct corrupted\n", nullptr,
                     nullptr, nullptr);
        return -1;
    }
    return 0;
}

bool pcdataOnly(const xmlElement *decl) {
    return decl->content != nullptr && decl->content->type == XML_CONTENT_PCDATA;
}

// Accepts text, comments and processing instructions in any number. The first node of a type not
// listed below fails the element and ends the check.
int checkPcdataChildren(xmlValidCtxt *ctxt, xmlElement *decl, xmlNode *elem) {
    ContentWalk walk(elem->children);
    for (;;) {
        // The flag is cleared for each step and tested before child, so that a walk that broke off
        // is not taken for the end of the content.
        bool failed = false;
        xmlNode *child = walk.next(&failed);
        if (failed) {
            errMemory(ctxt, "malloc failed");
            return 0;
        }
        if (child == nullptr) return 1;
        switch (child->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
            case XML_ENTITY_NODE:
            case XML_PROCESSING_INSTRUCTION_NODE:
            case XML_COMMENT_NODE:
                // This continues the outer loop, not the switch, and so fetches the next node.
                continue;
            default:
                errValidNode(ctxt, elem, kErrPcdataContent,
                             "Element %s was declared #PCDATA but contains non text nodes\n",
                             elem->name, nullptr, nullptr);
                (void)decl;
                return 0;
        }
    }
}

// Goes on after a child that is not allowed, so one call can report several. Running out of memory
// ends it at once with 0.
int checkMixedChildren(xmlValidCtxt *ctxt, xmlElement *decl, xmlNode *elem) {
    int ret = 1;
    ContentWalk walk(elem->children);
    for (;;) {
        bool failed = false;
        xmlNode *child = walk.next(&failed);
        if (failed) {
            errMemory(ctxt, "malloc failed");
            return 0;
        }
        if (child == nullptr) return ret;
        // Mixed content restricts which elements may appear; other nodes need no lookup.
        if (child->type != XML_ELEMENT_NODE) continue;
        int found = 0;
        if (prefixOf(child) != nullptr) {
            QName q(child->name, prefixOf(child));
            if (q.get() == nullptr) {
                errMemory(ctxt, "malloc failed");
                return 0;
            }
            found = inMixedList(ctxt, decl, q.get(), true, nullptr, nullptr);
        }
        // The second try uses the name as stored. A child b with prefix p is sought as p:b, then
        // as b. A child without a namespace whose name is literally p:b matches a particle b with
        // prefix p. Testing for 0 keeps a corrupt list from being reported twice.
        if (found == 0) found = inMixedList(ctxt, decl, child->name, true, nullptr, nullptr);
        if (found == 0) {
            errValidNode(ctxt, elem, kErrNotInList,
                         "Element %s is not declared in %s list of possible children\n",
                         child->name, elem->name, nullptr);
            ret = 0;
        } else if (found < 0) {
            // inMixedList has already reported the corrupt list, so only the result changes.
            ret = 0;
        }
    }
}

// Compares the element with its declared attributes, not the other way round, so attributes that
// were never declared go unnoticed here. All declarations are gone through even after a failure.
int checkRequiredAttributes(xmlValidCtxt *ctxt, xmlElement *decl, xmlNode *elem) {
    int ret = 1;
    for (xmlAttribute *a = decl->attributes; a != nullptr; a = a->nextInElement) {
        // Namespace declarations sit in nsDecls and not among the properties, so they need a
        // search of their own. For a declared xmlns:p, the prefix is xmlns and the name is p,
        // which is why a->name is compared with ns->prefix below.
        bool defaultNs = a->prefix == nullptr && xmlStrEqual(a->name, U("xmlns")) == 1;
        bool prefixedNs = a->prefix != nullptr && xmlStrEqual(a->prefix, U("xmlns")) == 1;
        if (a->defaultKind == XML_ATTR_DEFAULT_REQUIRED) {
            if (defaultNs || prefixedNs) {
                bool found = false;
                for (xmlNs *ns = elem->nsDecls; ns != nullptr && !found; ns = ns->next)
                    found = defaultNs ? ns->prefix == nullptr
                                      : ns->prefix != nullptr && xmlStrEqual(ns->prefix, a->name);
                if (!found) {
                    if (defaultNs)
                        errValidNode(ctxt, elem, kErrRequiredMissing,
                                     "Element %s does not carry attribute %s\n", elem->name,
                                     a->name, nullptr);
                    else
                        errValidNode(ctxt, elem, kErrRequiredMissing,
                                     "Element %s does not carry attribute %s:%s\n", elem->name,
                                     a->prefix, a->name);
                    ret = 0;
                }
                continue;
            }
            // The flags collect what the whole attribute list shows. Messages wait until the loop
            // ends, because a later attribute may still have the right prefix.
            bool satisfied = false, otherPrefix = false, noNs = false, any = false;
            for (xmlAttr *p = elem->properties; p != nullptr && !satisfied; p = p->next) {
                if (xmlStrEqual(p->name, a->name) != 1) continue;
                any = true;
                // An unprefixed declaration is met by the local name alone, whatever namespace the
                // attribute has.
                if (a->prefix == nullptr) {
                    satisfied = true;
                    break;
                }
                // An attribute without a namespace is judged by that of its element.
                xmlNs *ns = p->ns != nullptr ? p->ns : elem->ns;
                if (ns == nullptr) {
                    noNs = true;
                } else if (ns->prefix != nullptr && xmlStrEqual(ns->prefix, a->prefix) == 1) {
                    satisfied = true;
                } else {
                    otherPrefix = true;
                }
            }
            if (satisfied) continue;
            // A wrong or absent prefix gives a warning and leaves ret alone. If x:id is required
            // and y:id is present, any and otherPrefix are set and the element still passes. With
            // no id at all, any stays false and the element fails.
            if (otherPrefix)
                warnValidNode(ctxt, elem, kErrRequiredPrefix,
                              "Element %s required attribute %s:%s has different prefix\n",
                              elem->name, a->prefix, a->name);
            else if (noNs)
                warnValidNode(ctxt, elem, kErrRequiredNoPrefix,
                              "Element %s required attribute %s:%s has no prefix\n", elem->name,
                              a->prefix, a->name);
            if (!any) {
                if (a->prefix == nullptr)
                    errValidNode(ctxt, elem, kErrRequiredMissing,
                                 "Element %s does not carry attribute %s\n", elem->name, a->name,
                                 nullptr);
                else
                    errValidNode(ctxt, elem, kErrRequiredMissing,
                                 "Element %s does not carry attribute %s:%s\n", elem->name,
                                 a->prefix, a->name);
                ret = 0;
            }
        } else if (a->defaultKind == XML_ATTR_DEFAULT_FIXED && (defaultNs || prefixedNs)) {
            // Fixed values are compared here for namespace declarations only. A declaration the
            // element does not carry is no error, since the loop then finds nothing to compare.
            for (xmlNs *ns = elem->nsDecls; ns != nullptr; ns = ns->next) {
                if (defaultNs && ns->prefix == nullptr) {
                    // This is a plain string comparison, so two spellings of one URI count as
                    // different.
                    if (xmlStrEqual(a->defaultValue, ns->href) != 1) {
                        errValidNode(ctxt, elem, kErrDefaultNsName,
                                     "Element %s namespace name for default namespace does not "
                                     "match the DTD\n",
                                     elem->name, nullptr, nullptr);
                        ret = 0;
                    }
                    break;
                }
                if (prefixedNs && ns->prefix != nullptr && xmlStrEqual(ns->prefix, a->name) == 1) {
                    if (xmlStrEqual(a->defaultValue, ns->href) != 1) {
                        errValidNode(ctxt, elem, kErrNsName,
                                     "Element %s namespace name for %s does not match the DTD\n",
                                     elem->name, ns->prefix, nullptr);
                        ret = 0;
                    }
                    break;
                }
            }
        }
    }
    return ret;
}

// Gives the verdict for nodes that are not elements. Cases that leave the switch have set msg and
// are reported; accepted nodes return directly.
int checkOtherNode(xmlValidCtxt *ctxt, xmlNode *elem) {
    const char *msg = nullptr;
    switch (elem->type) {
        case XML_TEXT_NODE:
            // The tests run in order and the first that applies supplies the message, so a text
            // node gets one report at most.
            if (elem->children != nullptr)
                msg = "Text element has children !\n";
            else if (elem->ns != nullptr)
                msg = "Text element has namespace !\n";
            else if (elem->content == nullptr)
                msg = "Text element has no content !\n";
            else
                return 1;
            break;
        case XML_CDATA_SECTION_NODE:
        case XML_ENTITY_REF_NODE:
        case XML_PROCESSING_INSTRUCTION_NODE:
        case XML_COMMENT_NODE:
        case XML_XINCLUDE_START_NODE:
        case XML_XINCLUDE_END_NODE:
            return 1;
        case XML_ATTRIBUTE_NODE:
            msg = "Attribute element not expected\n";
            break;
        case XML_ENTITY_NODE:
            msg = "Entity element not expected\n";
            break;
        case XML_DOCUMENT_NODE:
        case XML_DOCUMENT_TYPE_NODE:
        case XML_DOCUMENT_FRAGMENT_NODE:
            msg = "Document element not expected\n";
            break;
        case XML_NOTATION_NODE:
            msg = "Notation element not expected\n";
            break;
        case XML_HTML_DOCUMENT_NODE:
            msg = "HTML Document not expected\n";
            break;
        default:
            msg = "unknown element type\n";
            break;
    }
    errValidNode(ctxt, elem, kErrInternal, msg, nullptr, nullptr, nullptr);
    return 0;
}

// The value of attr as its children hold it: text and CDATA joined,
// entity references written as "&name;" (not substituted). nullptr on
// allocation failure.
xmlChar *rawValue(const xmlAttr *attr) {
    // The first pass measures and the second writes, and both must treat node types alike or the
    // writes would overrun the buffer. Text a followed by a reference to b gives 1 + (1 + 2) = 4
    // bytes, "a&b;", in a buffer of 5.
    size_t total = 0;
    for (const xmlNode *c = attr->children; c != nullptr; c = c->next) {
        size_t n = 0;
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
            n = byteLength(c->content);
        else if (c->type == XML_ENTITY_REF_NODE)
            n = byteLength(c->name) + 2;
        // This keeps total at or below SIZE_MAX - 1, so the subtraction cannot wrap and total + 1
        // cannot overflow to a tiny allocation.
        if (n > SIZE_MAX - 1 - total) return nullptr;
        total += n;
    }
    auto *out = static_cast<xmlChar *>(xmlMallocAtomic(total + 1));
    if (out == nullptr) return nullptr;
    size_t at = 0;
    auto put = [&](const xmlChar *s, size_t n) {
        // An empty piece may come with a null pointer, which memcpy must not be given even for a
        // length of 0.
        if (n != 0) std::memcpy(out + at, s, n);
        at += n;
    };
    for (const xmlNode *c = attr->children; c != nullptr; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            put(c->content, byteLength(c->content));
        } else if (c->type == XML_ENTITY_REF_NODE) {
            put(U("&"), 1);
            put(c->name, byteLength(c->name));
            put(U(";"), 1);
        }
    }
    // An attribute without children ends up as an allocated empty string, so null can stand for
    // failure alone. The caller releases the result with xmlFree.
    out[at] = 0;
    return out;
}

}  // namespace

// The internal subset is asked before the external one, and external is set only when the
// declaration came from the latter; the standalone check depends on that. A missing declaration is
// reported here, so callers just return, but a node without a name yields null silently.
xmlElement *findElementDecl(xmlValidCtxt *ctxt, xmlDoc *doc, xmlNode *elem, bool *external) {
    *external = false;
    xmlElement *decl = nullptr;
    if (elem->name == nullptr) return nullptr;
    const xmlChar *prefix = prefixOf(elem);
    if (prefix != nullptr) {
        decl = lookupIn(doc->intSubset, elem->name, prefix);
        if (decl == nullptr) {
            decl = lookupIn(doc->extSubset, elem->name, prefix);
            if (decl != nullptr) *external = true;
        }
    }
    if (decl == nullptr) {
        // Reached for unprefixed elements and for prefixed ones with no declaration under their
        // prefix. The stored name may itself contain a colon, so it is split to fit the two-part
        // key of the table.
        SplitName split(elem->name);
        if (split.ok()) {
            decl = lookupIn(doc->intSubset, split.local(), split.prefix());
            if (decl == nullptr) {
                decl = lookupIn(doc->extSubset, split.local(), split.prefix());
                if (decl != nullptr) *external = true;
            }
        }
    }
    if (decl == nullptr)
        errValidNode(ctxt, elem, kErrNoElemDecl, "No declaration for element %s\n", elem->name,
                     nullptr, nullptr);
    return decl;
}

// Mixed-content membership for the push validator: qname as given.
int qnameInMixedList(xmlValidCtxt *ctxt, xmlElement *decl, const xmlChar *qname) {
    // Splitting once here lets inMixedList compare parts directly and spares building a joined
    // name for each particle. A corrupt list comes back as -1.
    SplitName split(qname);
    if (!split.ok()) return 0;
    return inMixedList(ctxt, decl, qname, false, split.local(), split.prefix());
}

}  // namespace orvex::valid

using namespace orvex::valid;

extern "C" {

// Checks a single node without going into its children's own validity. The result is 1, 0, or the
// value of checkChildrenContent when that is not positive, so it may be negative and should not be
// tested as a plain truth value.
ORVEX_API int xmlValidateOneElement(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlNodePtr elem) {
    if (doc == nullptr || !hasSubset(doc) || elem == nullptr) return 0;
    if (elem->type != XML_ELEMENT_NODE) return checkOtherNode(ctxt, elem);
    bool external = false;
    xmlElement *decl = findElementDecl(ctxt, doc, elem, &external);
    if (decl == nullptr) return 0;
    int ret = 1;
    // A streaming context skips the comparison with the content model; the declaration lookup and
    // the required attributes still apply.
    if (!isStreaming(ctxt)) {
        switch (decl->contentType) {
            case XML_DECL_UNDEFINED:
                errValidNode(ctxt, elem, kErrNoElemDecl, "No declaration for element %s\n",
                             elem->name, nullptr, nullptr);
                return 0;
            case XML_DECL_EMPTY:
                // Any child counts, so a comment or a single space is enough to break EMPTY.
                if (elem->children != nullptr) {
                    errValidNode(ctxt, elem, kErrEmptyContent,
                                 "Element %s was declared EMPTY this one has content\n",
                                 elem->name, nullptr, nullptr);
                    ret = 0;
                }
                break;
            case XML_DECL_ANY:
                break;
            case XML_DECL_MIXED:
                ret = pcdataOnly(decl) ? checkPcdataChildren(ctxt, decl, elem)
                                       : checkMixedChildren(ctxt, decl, elem);
                break;
            case XML_DECL_CHILDREN: {
                // Blank text between child elements can be ignored only by a reader that knows the
                // declaration. A standalone document promises not to depend on external
                // declarations, so such blanks are an error there. One report per element is
                // enough, hence the break.
                if (doc->standalone == 1 && external) {
                    for (xmlNode *c = elem->children; c != nullptr; c = c->next) {
                        if (c->type == XML_TEXT_NODE &&
                            allBlank(c->content, byteLength(c->content))) {
                            errValidNode(ctxt, elem, kErrStandaloneBlanks,
                                         "standalone: %s declared in the external subset "
                                         "contains white spaces nodes\n",
                                         elem->name, nullptr, nullptr);
                            ret = 0;
                            break;
                        }
                    }
                }
                int content = checkChildrenContent(ctxt, doc, decl, elem);
                // A failed or unusable content check decides; a standalone
                // violation still makes the element invalid.
                if (content <= 0) ret = content;
                break;
            }
            default:
                break;
        }
    }
    // The attribute check stands first in the condition so that it runs and reports even when the
    // content has failed. Testing ret > 0 keeps a negative content result from being replaced by
    // 0.
    if (checkRequiredAttributes(ctxt, decl, elem) == 0 && ret > 0) ret = 0;
    return ret;
}

// Visits root and what lies below it in document order, using parent and next links instead of
// recursion. An error lowers ret without stopping the walk, so one call reports problems from the
// whole subtree.
ORVEX_API int xmlValidateElement(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlNodePtr root) {
    if (root == nullptr) return 0;
    // This test precedes the one for a DTD, so these markers pass even in a document without one.
    if (root->type == XML_XINCLUDE_START_NODE || root->type == XML_XINCLUDE_END_NODE) return 1;
    if (doc == nullptr || !hasSubset(doc)) return 0;
    int ret = 1;
    xmlNode *cur = root;
    while (cur != nullptr) {
        bool descend = false;
        if (cur->type == XML_XINCLUDE_START_NODE || cur->type == XML_XINCLUDE_END_NODE ||
            cur->type == XML_ENTITY_REF_NODE) {
            // Markers and references are valid as they stand and not entered.
        } else {
            // The mask keeps a single bit, so ret stays 0 or 1 whatever the node check returns.
            ret &= xmlValidateOneElement(ctxt, doc, cur) & 1;
            if (cur->type == XML_ELEMENT_NODE) {
                for (xmlAttr *a = cur->properties; a != nullptr; a = a->next) {
                    xmlChar *value = rawValue(a);
                    // An empty attribute gives an empty string, so null here means failed
                    // allocation. The attribute is left unchecked and counts as invalid, and the
                    // next one is tried.
                    if (value == nullptr) {
                        errMemory(ctxt, "malloc failed");
                        ret = 0;
                        continue;
                    }
                    ret &= xmlValidateOneAttribute(ctxt, doc, cur, a, value);
                    xmlFree(value);
                }
                // Namespace declarations are not in the properties list, so the loop above has not
                // covered them.
                for (xmlNs *ns = cur->nsDecls; ns != nullptr; ns = ns->next)
                    ret &= xmlValidateOneNamespace(ctxt, doc, cur, prefixOf(cur), ns, ns->href);
            }
            descend = cur->children != nullptr;
        }
        // After a leaf the walk climbs until a node has a next sibling. In r(a(b), c), b has none,
        // so it climbs to a and moves on to c; from c it climbs to r and stops.
        if (descend) {
            cur = cur->children;
            continue;
        }
        while (cur != nullptr && cur != root && cur->next == nullptr) cur = cur->parent;
        // Testing for root before taking next keeps the walk from straying into the siblings of
        // root when a subtree is validated.
        if (cur == nullptr || cur == root) break;
        cur = cur->next;
    }
    return ret;
}

}  // extern "C"
