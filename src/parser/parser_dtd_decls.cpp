// Element declarations with their content models, attribute-list
// declarations with types, enumerations and defaults, and the two
// per-context tables the start-tag parser reads: defaulted attributes per
// element and attributes whose declared type is not CDATA.
//
// Groups of a content model are parsed by a recursive call per group; the
// depth is bounded by dtdNestingLimit.

#include <climits>
#include <cstdint>
#include <cstring>

#include <orvex/dict.h>
#include <orvex/hash.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/valid.h>
#include <orvex/xmlmemory.h>
#include <orvex/xmlstring.h>

#include "parser/parser_dtd.h"
#include "parser/parser_errors.h"
#include "parser/parser_internal.h"

namespace orvex::parser {
namespace {

// Marks defaults declared inside an external entity.
const xmlChar kExternalMarker[] = {'e', 'x', 't', 0};

// The lookahead test comes first so that the byte at cur is read only once one is known to be
// there; at the end of the input the answer is false, whatever b is.
bool byteIs(xmlParserCtxtPtr ctxt, unsigned char b) {
    return lookahead(ctxt, 1) && *ctxt->input->cur == b;
}

bool blankNext(xmlParserCtxtPtr ctxt) {
    return lookahead(ctxt, 1) && isBlankByte(*ctxt->input->cur);
}

// Covers only the handler table as a whole. A single callback in it may still be null, so callers
// test that pointer as well.
bool saxOn(const xmlParserCtxt *ctxt) {
    return ctxt->saxHandler != nullptr && !ctxt->saxDisabled;
}

// Group and declaration parsers take this id before they consume the opening delimiter and compare
// it again at the closing one, which tells whether both came from the same input. Without an input
// the id is 0.
int currentId(const xmlParserCtxt *ctxt) { return ctxt->input != nullptr ? ctxt->input->inputId : 0; }

xmlElementContentPtr newContent(xmlParserCtxtPtr ctxt, const xmlChar *name,
                                xmlElementContentType type) {
    xmlElementContentPtr c = xmlNewDocElementContent(ctxt->document, name, type);
    if (c == nullptr) errMemory(ctxt, nullptr);
    return c;
}

// Accepts null, so the error paths below can pass a pending item without testing whether there is
// one.
void freeContent(xmlParserCtxtPtr ctxt, xmlElementContentPtr c) {
    if (c != nullptr) xmlFreeDocElementContent(ctxt->document, c);
}

// '?', '*' or '+' after a name or a group.
bool occurrenceSuffix(xmlParserCtxtPtr ctxt, xmlElementContentOccur *occ) {
    // occ is written only when the result is true, so callers must not read it otherwise. No
    // blanks are skipped first: the suffix has to follow the name directly, and in "a ?" the
    // question mark is later rejected as a bad separator.
    if (!lookahead(ctxt, 1)) return false;
    switch (*ctxt->input->cur) {
    case '?': *occ = XML_CONTENT_OPT; break;
    case '*': *occ = XML_CONTENT_MULT; break;
    case '+': *occ = XML_CONTENT_PLUS; break;
    default: return false;
    }
    xmlNextChar(ctxt);
    return true;
}

bool optionalOrRepeated(const xmlElementContent *c) {
    return c != nullptr &&
           (c->occurrence == XML_CONTENT_OPT || c->occurrence == XML_CONTENT_MULT);
}

// Along the chain of second children of OR nodes from cur: children that
// are optional or repeated become single. True when one was changed.
bool simplifyChoices(xmlElementContentPtr cur) {
    // Used when the choice itself is repeated: in (a?|b*)* the outer star already allows nothing
    // or any number, so the inner suffixes add nothing and the model becomes (a|b)*. The caller
    // must make the group itself accept the empty case, since the branches no longer do.
    bool changed = false;
    while (cur != nullptr && cur->type == XML_CONTENT_OR) {
        if (optionalOrRepeated(cur->child1)) {
            cur->child1->occurrence = XML_CONTENT_ONCE;
            changed = true;
        }
        if (optionalOrRepeated(cur->child2)) {
            cur->child2->occurrence = XML_CONTENT_ONCE;
            changed = true;
        }
        // Choices are chained to the right, so the next alternatives hang from child2; the walk
        // ends at the first node that is not an OR.
        cur = cur->child2;
    }
    return changed;
}

// Declared ahead because contentItem and childrenContent call each other, one round trip for each
// nested group.
xmlElementContentPtr childrenContent(xmlParserCtxtPtr ctxt, int inputId, int depth);

// One item of a children group: a nested group or a name with its suffix.
xmlElementContentPtr contentItem(xmlParserCtxtPtr ctxt, int depth) {
    growIfNeeded(ctxt);
    if (byteIs(ctxt, '(')) {
        // Taken while '(' is still the next byte, so it names the input that holds the
        // parenthesis; childrenContent compares it with the input of the matching ')'.
        int id = currentId(ctxt);
        xmlNextChar(ctxt);
        xmlSkipBlankChars(ctxt);
        // The nested call consumes the closing parenthesis and the group's own suffix, so nothing
        // is left to read here.
        return childrenContent(ctxt, id, depth + 1);
    }
    const xmlChar *name = scanName(ctxt);
    if (name == nullptr) {
        fatalErrTable(ctxt, 54, nullptr);
        return nullptr;
    }
    xmlElementContentPtr item = newContent(ctxt, name, XML_CONTENT_ELEMENT);
    if (item == nullptr) return nullptr;
    xmlElementContentOccur occ;
    // Only names get their suffix here; occ stays uninitialized when there is none, hence the
    // choice on the return value.
    item->occurrence = occurrenceSuffix(ctxt, &occ) ? occ : XML_CONTENT_ONCE;
    return item;
}

// Expects '(' to be consumed already, with inputId naming the input it came from, and consumes
// everything through ')' and its suffix. The caller owns the returned tree. On null, the error has
// been reported and the partial tree released. (a,b,c) becomes SEQ(a, SEQ(b, c)).
xmlElementContentPtr childrenContent(xmlParserCtxtPtr ctxt, int inputId, int depth) {
    // The outermost group has depth 1, so a limit of n permits n levels. The test precedes any
    // further recursion, which keeps hostile or runaway nesting from exhausting the stack.
    if (depth > dtdNestingLimit(ctxt)) {
        fatalErrInt(ctxt, kErrInternal, "Content model nested too deeply: %d levels\n",
                    dtdNestingLimit(ctxt));
        return nullptr;
    }
    xmlSkipBlankChars(ctxt);
    xmlElementContentPtr ret = contentItem(ctxt, depth);
    if (ret == nullptr) return nullptr;
    xmlElementContentPtr cur = ret;  // last operator node, or the single item
    // An item that has been read but not yet linked into the tree. Whether it becomes child1 of a
    // new operator or the final child2 depends on what follows it, and until then ret does not
    // reach it, so error paths free it separately.
    xmlElementContentPtr last = nullptr;
    unsigned char sep = 0;
    xmlSkipBlankChars(ctxt);
    shrinkIfNeeded(ctxt);
    while (ctxt->state != XML_PARSER_EOF && lookahead(ctxt, 1) && *ctxt->input->cur != ')') {
        unsigned char b = *ctxt->input->cur;
        if (b != ',' && b != '|') {
            fatalErrTable(ctxt, 55, nullptr);
            freeContent(ctxt, last);
            freeContent(ctxt, ret);
            return nullptr;
        }
        // The first separator fixes the kind of the group, and a different one later is an error:
        // (a,b|c) fails at '|' and has to be written with an inner group.
        if (sep == 0) {
            sep = b;
        } else if (b != sep) {
            fatalErrInt(ctxt, 66, "xmlParseElementChildrenContentDecl : '%c' expected\n", sep);
            freeContent(ctxt, last);
            freeContent(ctxt, ret);
            return nullptr;
        }
        xmlNextChar(ctxt);
        xmlElementContentPtr op = newContent(
            ctxt, nullptr, sep == ',' ? XML_CONTENT_SEQ : XML_CONTENT_OR);
        if (op == nullptr) {
            freeContent(ctxt, last);
            freeContent(ctxt, ret);
            return nullptr;
        }
        // At the first separator the single item in ret moves under the new operator, which
        // becomes the root. Later operators are hung below cur and take the pending item as
        // child1, so the root stays the same.
        if (last == nullptr) {
            op->child1 = ret;
            ret->parent = op;
            ret = op;
        } else {
            cur->child2 = op;
            op->parent = cur;
            op->child1 = last;
            last->parent = op;
        }
        cur = op;
        // The item now belongs to op and is reachable from ret; keeping it in last as well would
        // have it freed twice.
        last = nullptr;
        xmlSkipBlankChars(ctxt);
        last = contentItem(ctxt, depth);
        if (last == nullptr) {
            freeContent(ctxt, ret);
            return nullptr;
        }
        xmlSkipBlankChars(ctxt);
        growIfNeeded(ctxt);
    }
    // The loop also ends when the input runs out or the parser has been stopped. A stopped parser
    // has state EOF and gets no second error here.
    if (!byteIs(ctxt, ')') || ctxt->state == XML_PARSER_EOF) {
        if (ctxt->state != XML_PARSER_EOF) fatalErrTable(ctxt, 55, nullptr);
        freeContent(ctxt, last);
        freeContent(ctxt, ret);
        return nullptr;
    }
    // last is null only for a group with one item. Then ret is that item itself, without an
    // operator node around it.
    if (last != nullptr) {
        cur->child2 = last;
        last->parent = cur;
    }
    // A validity error only: the tree is kept and parsing goes on. The test runs before ')' is
    // consumed, while the current input is still the one that holds it.
    if (ctxt->validating && currentId(ctxt) != inputId)
        validityError(ctxt, 90,
                      "Element content declaration doesn't start and stop in the same entity\n",
                      nullptr, nullptr);
    xmlNextChar(ctxt);
    // A one-item group shares its node with the item, so ret may already carry a suffix and the
    // two must be combined. In (a+)? the node is PLUS, and making it optional gives MULT, that is
    // a*; overwriting it with OPT would lose the repetition.
    if (byteIs(ctxt, '?')) {
        ret->occurrence = ret->occurrence == XML_CONTENT_PLUS ||
                                  ret->occurrence == XML_CONTENT_MULT
                              ? XML_CONTENT_MULT
                              : XML_CONTENT_OPT;
        xmlNextChar(ctxt);
    } else if (byteIs(ctxt, '*')) {
        ret->occurrence = XML_CONTENT_MULT;
        simplifyChoices(ret);
        xmlNextChar(ctxt);
    } else if (byteIs(ctxt, '+')) {
        // The same merging for '+': (a?)+ may match nothing or many, so OPT turns into MULT, while
        // a plain (a)+ becomes PLUS.
        ret->occurrence = ret->occurrence == XML_CONTENT_OPT ||
                                  ret->occurrence == XML_CONTENT_MULT
                              ? XML_CONTENT_MULT
                              : XML_CONTENT_PLUS;
        // When an optional branch was made single, the group has to accept the empty case in its
        // place: (a?|b)+ becomes (a|b)*. Leaving PLUS would demand at least one element.
        if (simplifyChoices(cur)) ret->occurrence = XML_CONTENT_MULT;
        xmlNextChar(ctxt);
    }
    return ret;
}

// Splits a qualified name at its first ':' and interns both parts; the
// prefix is NULL for an unprefixed name. False after a memory error.
bool internQName(xmlParserCtxtPtr ctxt, const xmlChar *qname, const xmlChar **local,
                 const xmlChar **prefix) {
    int len = 0;
    // Null means there is no prefix to split off. Otherwise len is the length of the prefix:
    // "svg:rect" gives len 3 and l at "rect".
    const xmlChar *l = xmlSplitQName3(qname, &len);
    if (l == nullptr) {
        *prefix = nullptr;
        *local = xmlDictLookup(ctxt->dict, qname, -1);
    } else {
        *prefix = xmlDictLookup(ctxt->dict, qname, len);
        *local = xmlDictLookup(ctxt->dict, l, -1);
        // A failed prefix lookup is turned into a null local name, so the single test below
        // catches both failures and a lost prefix is not mistaken for an unprefixed name.
        if (*prefix == nullptr) *local = nullptr;
    }
    if (*local == nullptr) {
        errMemory(ctxt, nullptr);
        return false;
    }
    return true;
}

void addDefault(xmlParserCtxtPtr ctxt, const xmlChar *fullname, const xmlChar *fullattr,
                const xmlChar *value) {
    // The first declaration of an attribute is binding. addSpecial records every declared pair,
    // CDATA included, so a hit here means an earlier declaration exists, with or without a
    // default, and this value is ignored.
    if (ctxt->specialAttrs != nullptr &&
        xmlHashLookup2(ctxt->specialAttrs, fullname, fullattr) != nullptr)
        return;
    if (ctxt->defaultAttrs == nullptr) {
        ctxt->defaultAttrs = xmlHashCreateDict(10, ctxt->dict);
        if (ctxt->defaultAttrs == nullptr) {
            errMemory(ctxt, nullptr);
            return;
        }
    }
    const xmlChar *name = nullptr;
    const xmlChar *prefix = nullptr;
    if (!internQName(ctxt, fullname, &name, &prefix)) return;
    // Keyed by local name first and prefix second, unlike specialAttrs, which is keyed by the full
    // names as written.
    auto *rec = static_cast<DefaultAttrs *>(xmlHashLookup2(ctxt->defaultAttrs, name, prefix));
    // A record starts with room for 4 defaults and doubles when full: 4, 8, 16. Each default takes
    // 5 consecutive pointers.
    if (rec == nullptr || rec->count >= rec->capacity) {
        int cap = rec == nullptr ? 4 : rec->capacity;
        if (rec != nullptr) {
            // Keeps the doubled capacity times five pointers within int range: 2 * 5 * cap is at
            // most INT_MAX / 2 here.
            if (cap > INT_MAX / 20) {
                errMemory(ctxt, nullptr);
                return;
            }
            cap *= 2;
        }
        size_t size = DefaultAttrs::sizeFor(cap);
        auto *grown = static_cast<DefaultAttrs *>(xmlMalloc(size));
        if (grown == nullptr) {
            errMemory(ctxt, nullptr);
            return;
        }
        grown->count = 0;
        if (rec != nullptr) {
            grown->count = rec->count;
            std::memcpy(grown->values(), rec->values(),
                        static_cast<size_t>(rec->count) * 5 * sizeof(xmlChar *));
        }
        grown->capacity = cap;
        // The larger copy replaces the old record before that one is freed, so the table never
        // holds a dangling pointer. If the update fails, the old record stays in place and only
        // the copy is released. The null deallocator leaves freeing the old block to the line
        // below.
        if (xmlHashUpdateEntry2(ctxt->defaultAttrs, name, prefix, grown, nullptr) != 0) {
            xmlFree(grown);
            errMemory(ctxt, nullptr);
            return;
        }
        xmlFree(rec);
        rec = grown;
    }
    const xmlChar *aname = nullptr;
    const xmlChar *aprefix = nullptr;
    if (!internQName(ctxt, fullattr, &aname, &aprefix)) return;
    // The value is interned in the dictionary, so the record does not depend on the caller's
    // buffer, which xmlParseAttributeListDecl frees afterwards.
    const xmlChar *v = xmlDictLookup(ctxt->dict, value, -1);
    if (v == nullptr) {
        errMemory(ctxt, nullptr);
        return;
    }
    // Layout of one entry: local name, prefix, start of the value, end of the value, external
    // marker or null. count is raised only after all five are set, so an early return leaves no
    // half-filled entry.
    const xmlChar **e = rec->values() + 5 * rec->count;
    e[0] = aname;
    e[1] = aprefix;
    e[2] = v;
    e[3] = v + xmlStrlen(v);
    e[4] = ctxt->inExternalEntity ? kExternalMarker : nullptr;
    rec->count++;
}

void addSpecial(xmlParserCtxtPtr ctxt, const xmlChar *fullname, const xmlChar *fullattr,
                int type) {
    if (ctxt->specialAttrs == nullptr) {
        ctxt->specialAttrs = xmlHashCreateDict(10, ctxt->dict);
        if (ctxt->specialAttrs == nullptr) {
            errMemory(ctxt, nullptr);
            return;
        }
    }
    // A repeated declaration leaves the first type in force. The payload is the type number itself
    // cast to a pointer; callers pass only positive types, so a stored entry can't look like a
    // missing one.
    if (xmlHashLookup2(ctxt->specialAttrs, fullname, fullattr) != nullptr) return;
    if (xmlHashAddEntry2(ctxt->specialAttrs, fullname, fullattr,
                         reinterpret_cast<void *>(static_cast<intptr_t>(type))) != 0)
        errMemory(ctxt, nullptr);
}

void dropCdata(void *payload, void *data, const xmlChar *name, const xmlChar *name2,
               const xmlChar *) {
    // data is the table being scanned. The payload is a number and not an allocation, so the entry
    // is removed without a deallocator.
    if (reinterpret_cast<intptr_t>(payload) == XML_ATTR_CDATA)
        xmlHashRemoveEntry2(static_cast<xmlHashTablePtr>(data), name, name2, nullptr);
}

// Drops leading and trailing spaces and reduces runs of spaces to one.
void collapseSpaces(xmlChar *s) {
    // Works in place: dst never runs ahead of src, because each step writes at most as many bytes
    // as it reads. "  a   b " becomes "a b".
    xmlChar *src = s;
    xmlChar *dst = s;
    while (*src == 0x20) src++;
    while (*src != 0) {
        if (*src == 0x20) {
            while (*src == 0x20) src++;
            // A run of spaces is written as one only when something follows it, which is how
            // trailing spaces vanish.
            if (*src != 0) *dst++ = 0x20;
        } else {
            *dst++ = *src++;
        }
    }
    *dst = 0;
}

// The names of a notation or enumeration list; notation selects names
// and its messages, otherwise name tokens.
xmlEnumerationPtr parseTokenList(xmlParserCtxtPtr ctxt, bool notation) {
    if (!byteIs(ctxt, '(')) {
        fatalErrTable(ctxt, notation ? 48 : 50, nullptr);
        return nullptr;
    }
    shrinkIfNeeded(ctxt);
    xmlEnumerationPtr ret = nullptr;
    xmlEnumerationPtr last = nullptr;
    // The xmlNextChar at the top consumes '(' on the first pass and '|' on the later ones, so the
    // loop can be entered with the parenthesis still unread.
    do {
        xmlNextChar(ctxt);
        xmlSkipBlankChars(ctxt);
        const xmlChar *name = notation ? scanName(ctxt) : scanNmtoken(ctxt);
        if (name == nullptr) {
            if (notation)
                fatalErr(ctxt, 68, "Name expected in NOTATION declaration\n");
            else
                fatalErrTable(ctxt, 67, nullptr);
            // The names read so far are returned despite the error, and the caller owns them. Only
            // a list that fails before its first name comes back null.
            return ret;
        }
        bool dup = false;
        for (xmlEnumerationPtr e = ret; e != nullptr; e = e->next)
            if (xmlStrEqual(e->name, name)) dup = true;
        // A duplicate is a validity error, not a fatal one: the name is left out of the list and
        // parsing continues with the next.
        if (dup) {
            validityError(ctxt, 541,
                          notation ? "standalone: attribute notation value token %s duplicated\n"
                                   : "standalone: attribute enumeration value token %s duplicated\n",
                          name, nullptr);
        } else {
            xmlEnumerationPtr cell = xmlCreateEnumeration(name);
            if (cell == nullptr) {
                errMemory(ctxt, nullptr);
                return ret;
            }
            if (last == nullptr)
                ret = cell;
            else
                last->next = cell;
            last = cell;
        }
        xmlSkipBlankChars(ctxt);
    } while (ctxt->state != XML_PARSER_EOF && byteIs(ctxt, '|'));
    if (byteIs(ctxt, ')'))
        xmlNextChar(ctxt);
    else
        fatalErrTable(ctxt, notation ? 49 : 51, nullptr);
    return ret;
}

}  // namespace

// To be run only after the last attribute declaration: until then the CDATA entries are what lets
// addDefault and addSpecial recognize a repeated declaration. If nothing but CDATA was declared,
// the table is freed and the pointer is null again.
void cleanSpecialAttrs(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->specialAttrs == nullptr) return;
    xmlHashScanFull(ctxt->specialAttrs, dropCdata, ctxt->specialAttrs);
    if (xmlHashSize(ctxt->specialAttrs) == 0) {
        xmlHashFree(ctxt->specialAttrs, nullptr);
        ctxt->specialAttrs = nullptr;
    }
}

}  // namespace orvex::parser

using namespace orvex::parser;

extern "C" {

// Expects '(' and the blanks after it to be consumed, with inputId naming the input of that
// parenthesis. (#PCDATA|a|b)* becomes OR(#PCDATA, OR(a, b)) with the repetition on the root. The
// caller owns the result; null means an error was reported.
ORVEX_API xmlElementContentPtr xmlParseElementMixedContentDecl(xmlParserCtxtPtr ctxt, int inputId) {
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    if (!startsWith(ctxt, "#PCDATA", 7)) {
        fatalErrTable(ctxt, 69, nullptr);
        return nullptr;
    }
    dtdSkip(ctxt, 7);
    xmlSkipBlankChars(ctxt);
    shrinkIfNeeded(ctxt);
    if (byteIs(ctxt, ')')) {
        if (ctxt->validating && currentId(ctxt) != inputId)
            validityError(ctxt, 90,
                          "Element content declaration doesn't start and stop in the same entity\n",
                          nullptr, nullptr);
        xmlNextChar(ctxt);
        xmlElementContentPtr ret = newContent(ctxt, nullptr, XML_CONTENT_PCDATA);
        if (ret != nullptr && byteIs(ctxt, '*')) {
            ret->occurrence = XML_CONTENT_MULT;
            xmlNextChar(ctxt);
        }
        return ret;
    }
    if (!byteIs(ctxt, '(') && !byteIs(ctxt, '|')) {
        fatalErrTable(ctxt, 52, nullptr);
        return nullptr;
    }
    xmlElementContentPtr ret = newContent(ctxt, nullptr, XML_CONTENT_PCDATA);
    if (ret == nullptr) return nullptr;
    xmlElementContentPtr cur = ret;
    // The name read last, not yet in the tree. The next '|' makes it child1 of a new OR node; if
    // no other follows, it becomes child2 of the last one.
    const xmlChar *elem = nullptr;
    while (ctxt->state != XML_PARSER_EOF && byteIs(ctxt, '|')) {
        xmlNextChar(ctxt);
        xmlElementContentPtr op = newContent(ctxt, nullptr, XML_CONTENT_OR);
        if (op == nullptr) {
            freeContent(ctxt, ret);
            return nullptr;
        }
        // At the first '|' no name has been read, so the #PCDATA node goes under the new operator,
        // which becomes the root. Each later operator takes the previous name and is linked below
        // cur.
        if (elem == nullptr) {
            op->child1 = cur;
            cur->parent = op;
            ret = cur = op;
        } else {
            xmlElementContentPtr e = newContent(ctxt, elem, XML_CONTENT_ELEMENT);
            if (e == nullptr) {
                // op is not linked to the tree yet, so freeing ret alone would leak it.
                freeContent(ctxt, op);
                freeContent(ctxt, ret);
                return nullptr;
            }
            op->child1 = e;
            e->parent = op;
            cur->child2 = op;
            op->parent = cur;
            cur = op;
        }
        xmlSkipBlankChars(ctxt);
        elem = scanName(ctxt);
        if (elem == nullptr) {
            fatalErr(ctxt, 68, "xmlParseElementMixedContentDecl : Name expected\n");
            freeContent(ctxt, ret);
            return nullptr;
        }
        xmlSkipBlankChars(ctxt);
        growIfNeeded(ctxt);
    }
    // Once element names are listed, the star is mandatory: (#PCDATA|a) without it is an error,
    // whereas the bare (#PCDATA) handled above may go without.
    if (!startsWith(ctxt, ")*", 2)) {
        freeContent(ctxt, ret);
        fatalErrTable(ctxt, 52, nullptr);
        return nullptr;
    }
    if (elem != nullptr) {
        xmlElementContentPtr e = newContent(ctxt, elem, XML_CONTENT_ELEMENT);
        if (e == nullptr) {
            freeContent(ctxt, ret);
            return nullptr;
        }
        cur->child2 = e;
        e->parent = cur;
    }
    ret->occurrence = XML_CONTENT_MULT;
    if (ctxt->validating && currentId(ctxt) != inputId)
        validityError(ctxt, 90,
                      "Element content declaration doesn't start and stop in the same entity\n",
                      nullptr, nullptr);
    dtdSkip(ctxt, 2);
    return ret;
}

// Like the mixed variant, it starts after the opening parenthesis. Depth counting begins at 1 for
// this outermost group.
ORVEX_API xmlElementContentPtr xmlParseElementChildrenContentDecl(xmlParserCtxtPtr ctxt,
                                                                  int inputId) {
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    return childrenContent(ctxt, inputId, 1);
}

// The returned type tells which kind of model was begun, not that it parsed: after an error inside
// the parentheses the type is still returned and the tree is null. -1 is returned only for an
// unusable context or a missing '('.
ORVEX_API int xmlParseElementContentDecl(xmlParserCtxtPtr ctxt, const xmlChar *name,
                                         xmlElementContentPtr *result) {
    if (result != nullptr) *result = nullptr;
    if (ctxt == nullptr || ctxt->input == nullptr) return -1;
    int id = currentId(ctxt);
    if (!byteIs(ctxt, '(')) {
        fatalErrStr(ctxt, 54, "xmlParseElementContentDecl : %s '(' expected\n", name);
        return -1;
    }
    xmlNextChar(ctxt);
    growIfNeeded(ctxt);
    xmlSkipBlankChars(ctxt);
    xmlElementContentPtr tree;
    int type;
    if (startsWith(ctxt, "#PCDATA", 7)) {
        tree = xmlParseElementMixedContentDecl(ctxt, id);
        type = XML_DECL_MIXED;
    } else {
        tree = childrenContent(ctxt, id, 1);
        type = XML_DECL_CHILDREN;
    }
    xmlSkipBlankChars(ctxt);
    // The tree passes to the caller through result; with no place to put it, it is freed here.
    if (result != nullptr)
        *result = tree;
    else
        freeContent(ctxt, tree);
    return type;
}

ORVEX_API int xmlParseElementDecl(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return -1;
    if (!startsWith(ctxt, "<!ELEMENT", 9)) return -1;
    int id = currentId(ctxt);
    dtdSkip(ctxt, 9);
    if (!blankNext(ctxt)) fatalErr(ctxt, 65, "Space required after 'ELEMENT'\n");
    xmlSkipBlankChars(ctxt);
    const xmlChar *name = scanName(ctxt);
    if (name == nullptr) {
        fatalErr(ctxt, 68, "xmlParseElementDecl: no name for Element\n");
        return -1;
    }
    // The name may have been the last thing in an entity's replacement text; finished inputs are
    // left before the blank that must follow is looked for.
    popFinishedInputs(ctxt);
    if (!blankNext(ctxt)) fatalErr(ctxt, 65, "Space required after the element name\n");
    xmlSkipBlankChars(ctxt);
    int type = -1;
    xmlElementContentPtr model = nullptr;
    if (startsWith(ctxt, "EMPTY", 5)) {
        dtdSkip(ctxt, 5);
        type = XML_DECL_EMPTY;
    } else if (startsWith(ctxt, "ANY", 3)) {
        dtdSkip(ctxt, 3);
        type = XML_DECL_ANY;
    } else if (byteIs(ctxt, '(')) {
        type = xmlParseElementContentDecl(ctxt, name, &model);
    } else if (byteIs(ctxt, '%') && ctxt->inExternalEntity == 0 && ctxt->inputCount == 1) {
        fatalErrTable(ctxt, 21, nullptr);
        return -1;
    } else {
        fatalErr(ctxt, 54, "xmlParseElementDecl: 'EMPTY', 'ANY' or '(' expected\n");
        return -1;
    }
    xmlSkipBlankChars(ctxt);
    popFinishedInputs(ctxt);
    xmlSkipBlankChars(ctxt);
    // Without the closing '>' the model is dropped and the handler is not called, though the type
    // is still returned.
    if (!byteIs(ctxt, '>')) {
        fatalErrTable(ctxt, 73, nullptr);
        freeContent(ctxt, model);
        return type;
    }
    checkDeclarationNesting(ctxt, id, "Element declaration doesn't start and stop in the same entity\n");
    dtdSkip(ctxt, 1);
    xmlSAXHandler *sax = ctxt->saxHandler;
    if (saxOn(ctxt) && sax->elementDecl != nullptr) {
        // The parent link of the root shows who owns the tree after the call. It is cleared first;
        // a handler that keeps the tree sets it, and if it is still null the tree is freed here.
        if (model != nullptr) model->parent = nullptr;
        sax->elementDecl(ctxt->callbackData, name, type, model);
        if (model != nullptr && model->parent == nullptr) freeContent(ctxt, model);
    } else {
        freeContent(ctxt, model);
    }
    return type;
}

ORVEX_API xmlEnumerationPtr xmlParseNotationType(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    return parseTokenList(ctxt, true);
}

ORVEX_API xmlEnumerationPtr xmlParseEnumerationType(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    return parseTokenList(ctxt, false);
}

ORVEX_API int xmlParseEnumeratedType(xmlParserCtxtPtr ctxt, xmlEnumerationPtr *tree) {
    if (tree != nullptr) *tree = nullptr;
    if (ctxt == nullptr || ctxt->input == nullptr || tree == nullptr) return 0;
    if (startsWith(ctxt, "NOTATION", 8)) {
        dtdSkip(ctxt, 8);
        if (!blankNext(ctxt)) {
            fatalErr(ctxt, 65, "Space required after 'NOTATION'\n");
            return 0;
        }
        xmlSkipBlankChars(ctxt);
        *tree = xmlParseNotationType(ctxt);
        // A return of 0 goes with a null tree, so the caller has nothing to free in that case.
        return *tree != nullptr ? XML_ATTR_NOTATION : 0;
    }
    *tree = xmlParseEnumerationType(ctxt);
    return *tree != nullptr ? XML_ATTR_ENUMERATION : 0;
}

ORVEX_API int xmlParseAttributeType(xmlParserCtxtPtr ctxt, xmlEnumerationPtr *tree) {
    if (tree != nullptr) *tree = nullptr;
    if (ctxt == nullptr || ctxt->input == nullptr) return 0;
    shrinkIfNeeded(ctxt);
    // Matching is by prefix and the first hit wins, so longer words must precede those they start
    // with: IDREFS, IDREF, ID and NMTOKENS, NMTOKEN. With ID first, "IDREF" would be taken as ID
    // with "REF" left over. ENTITY and ENTITIES differ at the sixth letter and may stand in either
    // order.
    static const struct {
        const char *word;
        int len;
        int type;
    } kTypes[] = {
        {"CDATA", 5, XML_ATTR_CDATA},       {"IDREFS", 6, XML_ATTR_IDREFS},
        {"IDREF", 5, XML_ATTR_IDREF},       {"ID", 2, XML_ATTR_ID},
        {"ENTITY", 6, XML_ATTR_ENTITY},     {"ENTITIES", 8, XML_ATTR_ENTITIES},
        {"NMTOKENS", 8, XML_ATTR_NMTOKENS}, {"NMTOKEN", 7, XML_ATTR_NMTOKEN},
    };
    for (const auto &t : kTypes) {
        if (startsWith(ctxt, t.word, t.len)) {
            dtdSkip(ctxt, t.len);
            return t.type;
        }
    }
    return xmlParseEnumeratedType(ctxt, tree);
}

ORVEX_API int xmlParseDefaultDecl(xmlParserCtxtPtr ctxt, xmlChar **value) {
    if (value != nullptr) *value = nullptr;
    if (ctxt == nullptr || ctxt->input == nullptr || value == nullptr) return 0;
    if (startsWith(ctxt, "#REQUIRED", 9)) {
        dtdSkip(ctxt, 9);
        return XML_ATTR_DEFAULT_REQUIRED;
    }
    if (startsWith(ctxt, "#IMPLIED", 8)) {
        dtdSkip(ctxt, 8);
        return XML_ATTR_DEFAULT_IMPLIED;
    }
    // NONE stands for a plain default value without a keyword, not for a missing default.
    int kind = XML_ATTR_DEFAULT_NONE;
    if (startsWith(ctxt, "#FIXED", 6)) {
        dtdSkip(ctxt, 6);
        kind = XML_ATTR_DEFAULT_FIXED;
        if (!blankNext(ctxt)) fatalErr(ctxt, 65, "Space required after '#FIXED'\n");
        xmlSkipBlankChars(ctxt);
    }
    int len = 0;
    *value = parseAttValueInternal(ctxt, &len);
    // Puts the state back to DTD after the value was read, but leaves EOF alone, because the loops
    // that call this stop on it.
    if (ctxt->state != XML_PARSER_EOF) ctxt->state = XML_PARSER_DTD;
    if (*value == nullptr)
        fatalErr(ctxt, ctxt->lastErrorCode, "Attribute default value declaration error\n");
    // The kind is returned even if the value could not be read; callers must test the value for
    // null. A value that was read belongs to the caller, who releases it with xmlFree.
    return kind;
}

ORVEX_API void xmlParseAttributeListDecl(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return;
    if (!startsWith(ctxt, "<!ATTLIST", 9)) return;
    int id = currentId(ctxt);
    dtdSkip(ctxt, 9);
    if (!blankNext(ctxt)) fatalErr(ctxt, 65, "Space required after '<!ATTLIST'\n");
    xmlSkipBlankChars(ctxt);
    const xmlChar *elemName = scanName(ctxt);
    if (elemName == nullptr) {
        fatalErr(ctxt, 68, "ATTLIST: no name for Element\n");
        return;
    }
    xmlSkipBlankChars(ctxt);
    growIfNeeded(ctxt);
    while (ctxt->state != XML_PARSER_EOF && lookahead(ctxt, 1) && *ctxt->input->cur != '>') {
        // Position, character count and input id are noted together, as the pointer alone can't
        // prove that an iteration made no progress once the input may have changed. The check
        // below uses them to prevent an endless loop.
        const xmlChar *before = ctxt->input->cur;
        long consumed = ctxt->charCount;
        int beforeId = currentId(ctxt);
        const xmlChar *attrName = scanName(ctxt);
        if (attrName == nullptr) {
            fatalErr(ctxt, 68, "ATTLIST: no name for Attribute\n");
            break;
        }
        growIfNeeded(ctxt);
        if (!blankNext(ctxt)) {
            fatalErr(ctxt, 65, "Space required after the attribute name\n");
            break;
        }
        xmlSkipBlankChars(ctxt);
        xmlEnumerationPtr tree = nullptr;
        int type = xmlParseAttributeType(ctxt, &tree);
        // No cleanup is needed: a type of 0 comes with a null tree.
        if (type <= 0) break;
        growIfNeeded(ctxt);
        if (!blankNext(ctxt)) {
            fatalErr(ctxt, 65, "Space required after the attribute type\n");
            xmlFreeEnumeration(tree);
            break;
        }
        xmlSkipBlankChars(ctxt);
        xmlChar *defaultValue = nullptr;
        int def = xmlParseDefaultDecl(ctxt, &defaultValue);
        // Types other than CDATA have their values normalized further. It happens before the value
        // is reported or stored, so the handler and the default table see the same text.
        if (defaultValue != nullptr && type != XML_ATTR_CDATA) collapseSpaces(defaultValue);
        growIfNeeded(ctxt);
        // A blank is needed between attribute definitions, but the last one may be followed by '>'
        // directly.
        if (!byteIs(ctxt, '>')) {
            if (!blankNext(ctxt)) {
                fatalErr(ctxt, 65, "Space required after the attribute default value\n");
                xmlFree(defaultValue);
                xmlFreeEnumeration(tree);
                break;
            }
            xmlSkipBlankChars(ctxt);
        }
        if (ctxt->input->cur == before && ctxt->charCount == consumed &&
            currentId(ctxt) == beforeId) {
            fatalErrTable(ctxt, kErrInternal, "in xmlParseAttributeListDecl\n");
            xmlFree(defaultValue);
            xmlFreeEnumeration(tree);
            break;
        }
        xmlSAXHandler *sax = ctxt->saxHandler;
        // The enumeration tree passes to the handler, so it is freed here only when there is none
        // to call. The default value stays with this function in both cases.
        if (saxOn(ctxt) && sax->attributeDecl != nullptr)
            sax->attributeDecl(ctxt->callbackData, elemName, attrName, type, def, defaultValue,
                               tree);
        else
            xmlFreeEnumeration(tree);
        if (ctxt->sax2Mode && ctxt->state != XML_PARSER_EOF) {
            // The default must be added before the type: addDefault ignores pairs found in
            // specialAttrs, so with the calls swapped each declaration would reject its own
            // default.
            if (defaultValue != nullptr &&
                (def == XML_ATTR_DEFAULT_NONE || def == XML_ATTR_DEFAULT_FIXED))
                addDefault(ctxt, elemName, attrName, defaultValue);
            if (ctxt->state != XML_PARSER_EOF) addSpecial(ctxt, elemName, attrName, type);
        }
        xmlFree(defaultValue);
        growIfNeeded(ctxt);
    }
    // Reached after a break too. The '>' is consumed only if it is the next byte; otherwise the
    // input stays where the error stopped it.
    if (byteIs(ctxt, '>') && ctxt->state != XML_PARSER_EOF) {
        if (currentId(ctxt) != id)
            validityError(ctxt, 90,
                          "Attribute list declaration doesn't start and stop in the same entity\n",
                          nullptr, nullptr);
        dtdSkip(ctxt, 1);
    }
}

}  // extern "C"
