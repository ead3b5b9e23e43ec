// Declarations written back as DTD text into a buffer: element
// declarations with their models, attribute lists, notations, and whole
// tables in the tables' scan order.

#include "valid/valid_internal.h"

#include <orvex/hash.h>
#include <orvex/xmlstring.h>

#include "valid/frame_stack.h"

namespace orvex::valid {

namespace {

// Serialises DTD declarations by appending text to a caller's buffer. The table functions scan a
// hash table and hand its entries to the single-declaration functions, which pass content models
// to a walk over an explicit stack and attribute defaults to an escaping writer. Text goes out
// piece by piece and is not rolled back, so a dump that stops midway leaves its partial output in
// the buffer. The public functions return nothing; corrupted types are reported through errValid.
void put(xmlBufferPtr buf, const char *s) { xmlBufferWriteChar(buf, s); }
// A null string writes nothing; callers with a prefix still test it themselves, because the colon
// after it must be skipped too.
void put(xmlBufferPtr buf, const xmlChar *s) {
    if (s != nullptr) xmlBufferWriteCHAR(buf, s);
}

// An attribute default as a literal that reads back as the same value.
// The stored value keeps references as written ('&' included), but '<' and
// the white space that normalisation turns into spaces may stand in it as
// characters (from character references): those are written as character
// references again. Other values are written as xmlBufferWriteQuotedString
// writes them.
void putDefaultValue(xmlBufferPtr buf, const xmlChar *value) {
    auto special = [](xmlChar c) { return c == '<' || c == 0x9 || c == 0xA || c == 0xD; };
    const xmlChar *p = value;
    while (*p != 0 && !special(*p)) p++;
    // Reaching the terminator means nothing needs a character reference, so only the quoting is
    // left to do.
    if (*p == 0) {
        xmlBufferWriteQuotedString(buf, value);
        return;
    }
    bool hasDouble = xmlStrchr(value, '"') != nullptr;
    bool hasSingle = xmlStrchr(value, '\'') != nullptr;
    // Single quotes are used only when the value has double quotes and no single ones. With both
    // kinds present the literal is in double quotes and the inner double quotes are escaped: a<"b"
    // becomes 'a&#60;"b"', while a<"b' becomes "a&#60;&quot;b'".
    const char *quote = hasDouble && !hasSingle ? "'" : "\"";
    put(buf, quote);
    const xmlChar *run = value;
    // Ordinary characters are only passed over; run marks the first one not yet written. The loop
    // has no end condition because the terminating NUL must also enter the body, to flush the last
    // run before the break.
    for (p = value;; p++) {
        xmlChar c = *p;
        if (c != 0 && !special(c) && !(c == '"' && *quote == '"')) continue;
        if (p > run) xmlBufferAdd(buf, run, static_cast<int>(p - run));
        if (c == 0) break;
        switch (c) {
        case '<': put(buf, "&#60;"); break;
        case 0x9: put(buf, "&#9;"); break;
        case 0xA: put(buf, "&#10;"); break;
        case 0xD: put(buf, "&#13;"); break;
        default: put(buf, "&quot;"); break;
        }
        // The replaced character is skipped, so the next run starts behind it.
        run = p + 1;
    }
    put(buf, quote);
}

bool isGroup(const xmlElementContent *c) {
    return c != nullptr && (c->type == XML_CONTENT_SEQ || c->type == XML_CONTENT_OR);
}

struct DumpFrame {
    const xmlElementContent *node;
    // Whether this node is wrapped in parentheses; decided by whoever pushes the frame, since it
    // depends on the parent.
    bool glob;
    int stage;  // 0 enter, 1 after the first child, 2 leave
};

// The model in parentheses, without recursion: the stack grows with the
// nesting of groups, and a failure to grow ends the dump (reported).
void dumpModel(xmlBufferPtr buf, const xmlElementContent *content) {
    FrameStack<DumpFrame, 64> stack;
    // The root is pushed with glob set, so even a single element gets its parentheses: a model of
    // just a is written (a).
    if (!stack.push({content, true, 0})) return;
    while (!stack.empty()) {
        // A copy, so f.stage keeps the value this pass started with and f.glob stays usable after
        // the pop. Changes of stage must go through stack.top().
        DumpFrame f = stack.top();
        const xmlElementContent *n = f.node;
        // A missing node writes nothing at all, neither parentheses nor an occurrence sign.
        if (n == nullptr) {
            stack.pop();
            continue;
        }
        if (f.stage == 0) {
            if (f.glob) put(buf, "(");
            // Leaves have no children and go straight to leaving; groups override this below.
            stack.top().stage = 2;
            switch (n->type) {
            case XML_CONTENT_PCDATA: put(buf, "#PCDATA"); break;
            case XML_CONTENT_ELEMENT:
                if (n->prefix != nullptr) {
                    put(buf, n->prefix);
                    put(buf, ":");
                }
                put(buf, n->name);
                break;
            case XML_CONTENT_SEQ:
            case XML_CONTENT_OR:
                // Set before the push, because afterwards top() is the child's frame. The group
                // resumes at its separator once the child is popped.
                stack.top().stage = 1;
                if (!stack.push({n->child1, isGroup(n->child1), 0})) {
                    errMemory(nullptr, "malloc failed");
                    return;
                }
                break;
            default:
                errValid(nullptr, kErrInternal,
                         "Internal: ELEMENT content corrupted invalid type\n", nullptr);
                break;
            }
            continue;
        }
        if (f.stage == 1) {
            put(buf, n->type == XML_CONTENT_SEQ ? " , " : " | ");
            stack.top().stage = 2;
            const xmlElementContent *c2 = n->child2;
            // A right-hand group of the same type that occurs once is a continuation of this list
            // and is written flat: a, then the sequence b, c gives (a , b , c). A different type
            // gives (a , (b | c)), and an occurrence sign needs its own parentheses, as in (a , (b
            // , c)*). A left-hand group is always parenthesised.
            bool glob = isGroup(c2) && (c2->type != n->type || c2->occurrence != XML_CONTENT_ONCE);
            if (!stack.push({c2, glob, 0})) {
                errMemory(nullptr, "malloc failed");
                return;
            }
            continue;
        }
        stack.pop();
        // The closing parenthesis comes before the occurrence sign, so that the sign applies to
        // the whole group, as in (#PCDATA | a)*.
        if (f.glob) put(buf, ")");
        switch (n->occurrence) {
        case XML_CONTENT_OPT: put(buf, "?"); break;
        case XML_CONTENT_MULT: put(buf, "*"); break;
        case XML_CONTENT_PLUS: put(buf, "+"); break;
        default: break;
        }
    }
}

// Writes the closing parenthesis but not the opening one, which is part of the text from
// attributeTypeText. The names a and b give "a | b)"; an empty list gives only ")".
void dumpEnumeration(xmlBufferPtr buf, const xmlEnumeration *cur) {
    for (; cur != nullptr; cur = cur->next) {
        put(buf, cur->name);
        if (cur->next != nullptr) put(buf, " | ");
    }
    put(buf, ")");
}

// The keyword with its leading space, or nullptr for an unknown type. The two types that list
// names also open the parenthesis that dumpEnumeration closes.
const char *attributeTypeText(int type) {
    switch (type) {
    case XML_ATTR_CDATA: return " CDATA";
    case XML_ATTR_ID: return " ID";
    case XML_ATTR_IDREF: return " IDREF";
    case XML_ATTR_IDREFS: return " IDREFS";
    case XML_ATTR_ENTITY: return " ENTITY";
    case XML_ATTR_ENTITIES: return " ENTITIES";
    case XML_ATTR_NMTOKEN: return " NMTOKEN";
    case XML_ATTR_NMTOKENS: return " NMTOKENS";
    case XML_ATTR_ENUMERATION: return " (";
    case XML_ATTR_NOTATION: return " NOTATION (";
    default: return nullptr;
    }
}

}  // namespace

}  // namespace orvex::valid

using namespace orvex::valid;

ORVEX_API void xmlDumpElementDecl(xmlBufferPtr buf, xmlElementPtr elem) {
    if (buf == nullptr || elem == nullptr) return;
    const char *tail = nullptr;
    // The content type is settled before the first write, so an undefined or corrupted declaration
    // leaves the buffer untouched.
    switch (elem->contentType) {
    case XML_DECL_UNDEFINED:
        // A placeholder declares nothing yet.
        return;
    case XML_DECL_EMPTY: tail = " EMPTY>\n"; break;
    case XML_DECL_ANY: tail = " ANY>\n"; break;
    case XML_DECL_MIXED:
    case XML_DECL_CHILDREN: break;
    default:
        errValid(nullptr, kErrInternal, "Internal: ELEMENT struct corrupted invalid type\n",
                 nullptr);
        return;
    }
    put(buf, "<!ELEMENT ");
    if (elem->prefix != nullptr) {
        put(buf, elem->prefix);
        put(buf, ":");
    }
    put(buf, elem->name);
    // EMPTY and ANY have no model to write; their tail already closes the declaration.
    if (tail != nullptr) {
        put(buf, tail);
        return;
    }
    put(buf, " ");
    dumpModel(buf, elem->content);
    put(buf, ">\n");
}

ORVEX_API void xmlDumpElementTable(xmlBufferPtr buf, xmlElementTablePtr table) {
    if (buf == nullptr || table == nullptr) return;
    // The buffer travels as the scan's user data, since the callback captures nothing. Entries
    // carry their own names, so the hash key is ignored.
    xmlHashScan(
        table,
        [](void *payload, void *data, const xmlChar *) {
            xmlDumpElementDecl(static_cast<xmlBufferPtr>(data),
                               static_cast<xmlElementPtr>(payload));
        },
        buf);
}

// Writes one complete ATTLIST per attribute, naming the element each time, for example <!ATTLIST e
// p:a (x | y) "x">. Attributes of the same element are not merged.
ORVEX_API void xmlDumpAttributeDecl(xmlBufferPtr buf, xmlAttributePtr attr) {
    if (buf == nullptr || attr == nullptr) return;
    put(buf, "<!ATTLIST ");
    put(buf, attr->elementName);
    put(buf, " ");
    if (attr->prefix != nullptr) {
        put(buf, attr->prefix);
        put(buf, ":");
    }
    put(buf, attr->name);
    const char *type = attributeTypeText(attr->declType);
    if (type == nullptr) {
        errValid(nullptr, kErrInternal, "Internal: ATTRIBUTE struct corrupted invalid type\n",
                 nullptr);
    } else {
        put(buf, type);
        if (attr->declType == XML_ATTR_ENUMERATION || attr->declType == XML_ATTR_NOTATION)
            dumpEnumeration(buf, attr->allowedValues);
    }
    switch (attr->defaultKind) {
    case XML_ATTR_DEFAULT_NONE:
        // A declaration whose invalid default was dropped has neither a
        // value nor a keyword; it reads back as what it now is.
        if (attr->defaultValue == nullptr) put(buf, " #IMPLIED");
        break;
    case XML_ATTR_DEFAULT_REQUIRED: put(buf, " #REQUIRED"); break;
    case XML_ATTR_DEFAULT_IMPLIED: put(buf, " #IMPLIED"); break;
    case XML_ATTR_DEFAULT_FIXED: put(buf, " #FIXED"); break;
    default:
        errValid(nullptr, kErrInternal, "Internal: ATTRIBUTE struct corrupted invalid def\n",
                 nullptr);
        break;
    }
    // Tested apart from the kind: after #FIXED the value follows the keyword, and with no keyword
    // it stands alone as the plain default.
    if (attr->defaultValue != nullptr) {
        put(buf, " ");
        putDefaultValue(buf, attr->defaultValue);
    }
    put(buf, ">\n");
}

ORVEX_API void xmlDumpAttributeTable(xmlBufferPtr buf, xmlAttributeTablePtr table) {
    if (buf == nullptr || table == nullptr) return;
    xmlHashScan(
        table,
        [](void *payload, void *data, const xmlChar *) {
            xmlDumpAttributeDecl(static_cast<xmlBufferPtr>(data),
                                 static_cast<xmlAttributePtr>(payload));
        },
        buf);
}

ORVEX_API void xmlDumpNotationDecl(xmlBufferPtr buf, xmlNotationPtr nota) {
    if (buf == nullptr || nota == nullptr) return;
    put(buf, "<!NOTATION ");
    put(buf, nota->name);
    // A public identifier decides the form. PUBLIC may be followed by one literal or two, the
    // system identifier being optional there; without a public identifier the SYSTEM form is
    // written.
    if (nota->publicId != nullptr) {
        put(buf, " PUBLIC ");
        xmlBufferWriteQuotedString(buf, nota->publicId);
        if (nota->systemId != nullptr) {
            put(buf, " ");
            xmlBufferWriteQuotedString(buf, nota->systemId);
        }
    } else {
        put(buf, " SYSTEM ");
        xmlBufferWriteQuotedString(buf, nota->systemId);
    }
    put(buf, " >\n");
}

ORVEX_API void xmlDumpNotationTable(xmlBufferPtr buf, xmlNotationTablePtr table) {
    if (buf == nullptr || table == nullptr) return;
    xmlHashScan(
        table,
        [](void *payload, void *data, const xmlChar *) {
            xmlDumpNotationDecl(static_cast<xmlBufferPtr>(data),
                                static_cast<xmlNotationPtr>(payload));
        },
        buf);
}
