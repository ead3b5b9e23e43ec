// Node content: attribute-value text to node lists and back, content of
// any node, setting and adding content, and the text-node utilities.
//
// Entity references are expanded without recursion over the tree: a small
// stack of the entities being expanded is kept instead. It also detects an
// entity reached again from its own expansion (reported, then treated as
// empty), and a work budget stops expansions that grow exponentially.

#include "tree/tree_internal.h"

#include <climits>
#include <cstring>

#include <orvex/buffer.h>
#include <orvex/entities.h>
#include <orvex/valid.h>

#include "valid/attr_records.h"

using namespace orvex::tree;

namespace {

// Entities whose expansion is in progress, innermost last.
struct EntityStack {
    xmlEntityPtr items[kMaxEntityDepth];
    int depth = 0;

    bool contains(const xmlEntity *ent) const {
        for (int i = 0; i < depth; i++)
            if (items[i] == ent) return true;
        return false;
    }
    // False (after the loop report) when ent may not be entered.
    bool enter(xmlEntityPtr ent, const void *reportNode, bool *reported) {
        // Refuses an entity already on the stack and also one nested too deeply; both get the same
        // report. The shared flag limits that to one report per operation, however often the loop
        // is met.
        if (depth >= kMaxEntityDepth || contains(ent)) {
            if (!*reported) errEntityLoop(reportNode);
            *reported = true;
            return false;
        }
        items[depth++] = ent;
        return true;
    }
};

// The amount of work allowed inside entities, counted in bytes plus one per piece of text and per
// node visited. Documents parsed with the huge flag get the other limit; a missing document gets
// the normal one.
size_t expansionLimit(const xmlDoc *doc) {
    return doc != nullptr && (doc->parseFlags & kParseHuge) != 0 ? kMaxExpansionHuge
                                                                  : kMaxExpansion;
}

bool isPredefined(const xmlEntity *ent) {
    return ent->entityType == XML_INTERNAL_PREDEFINED_ENTITY;
}

// UTF-8 form of a character reference's value; 0 bytes for a value beyond
// the Unicode range, which is reported as the character copier does.
int encodeChar(unsigned val, xmlChar out[4]) {
    if (val < 0x80) {
        out[0] = static_cast<xmlChar>(val);
        return 1;
    }
    if (val < 0x800) {
        out[0] = static_cast<xmlChar>(0xC0 | (val >> 6));
        out[1] = static_cast<xmlChar>(0x80 | (val & 0x3F));
        return 2;
    }
    if (val < 0x10000) {
        out[0] = static_cast<xmlChar>(0xE0 | (val >> 12));
        out[1] = static_cast<xmlChar>(0x80 | ((val >> 6) & 0x3F));
        out[2] = static_cast<xmlChar>(0x80 | (val & 0x3F));
        return 3;
    }
    if (val <= 0x10FFFF) {
        out[0] = static_cast<xmlChar>(0xF0 | (val >> 18));
        out[1] = static_cast<xmlChar>(0x80 | ((val >> 12) & 0x3F));
        out[2] = static_cast<xmlChar>(0x80 | ((val >> 6) & 0x3F));
        out[3] = static_cast<xmlChar>(0x80 | (val & 0x3F));
        return 4;
    }
    __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, XML_DOMAIN_PARSER, 9,
                    XML_LEVEL_FATAL, nullptr, 0, nullptr, nullptr, nullptr, 0, 0,
                    "Internal error, xmlCopyCharMultiByte 0x%X out of bound\n", val);
    return 0;
}

// Returns -1 for a character that is no digit in the given base, which charRef takes as the end of
// a malformed reference.
int digitValue(xmlChar c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ---------------------------------------------------------------------------
// Text with references to a node list

class ValueParser {
public:
    ValueParser(xmlDoc *doc, EntityStack &stack, bool *loopReported)
        : doc_(doc), stack_(stack), loopReported_(loopReported) {}

    // The list for len bytes of value; nullptr with *oom set after a memory
    // failure (the partial list is freed).
    xmlNodePtr parse(const xmlChar *value, size_t len, bool *oom) {
        bool ok = run(value, len);
        // The last piece of text; an empty value still gives one text node,
        // unless an unterminated reference ended the list early.
        if (ok && !stopped_ && (text_.size() > 0 || head_ == nullptr)) ok = flush(true);
        if (!ok) {
            xmlFreeNodeList(head_);
            *oom = true;
            return nullptr;
        }
        return head_;
    }

private:
    // Links siblings only. The parent is left to whoever takes the list, as parseEntity and
    // setContent do.
    void append(xmlNodePtr n) {
        if (head_ == nullptr) {
            head_ = tail_ = n;
            return;
        }
        tail_->next = n;
        n->prev = tail_;
        tail_ = n;
    }

    // Turns the pending text into a node (or joins it to a trailing text
    // node). With always set, an empty pending text still makes a node.
    bool flush(bool always = false) {
        // A buffer that failed earlier cannot be trusted to hold the whole text, so no node is
        // made from it.
        if (text_.failed()) return false;
        if (text_.size() == 0 && !always) return true;
        if (tail_ != nullptr && tail_->type == XML_TEXT_NODE) {
            if (!addContent(tail_, text_.data(), text_.size())) {
                errMemory(nullptr);
                return false;
            }
        } else {
            xmlNodePtr n = newText(doc_, text_.size() != 0 ? text_.data() : BAD_CAST "",
                                   text_.size());
            if (n == nullptr) return false;
            append(n);
        }
        text_.clear();
        return true;
    }

    // Collects text without making a node, so pieces from different sources end up in one text
    // node.
    bool addText(const xmlChar *s, size_t n) {
        if (n == 0) return true;
        if (!text_.add(s, n)) {
            errMemory(nullptr);
            return false;
        }
        return true;
    }

    // A character reference starting after "&#"; cur is advanced past it,
    // or to the character that broke it off.
    bool charRef(const xmlChar *&cur, const xmlChar *end) {
        // Only a lower-case x selects hexadecimal; "&#X41;" fails on the X as a bad decimal digit.
        bool hex = cur < end && *cur == 'x';
        if (hex) cur++;
        unsigned val = 0;
        for (;;) {
            if (cur >= end || *cur == 0) {
                errTree(hex ? kErrInvalidHex : kErrInvalidDec, doc_, nullptr);
                val = 0;
                break;
            }
            if (*cur == ';') {
                cur++;
                break;
            }
            int d = digitValue(*cur, hex);
            if (d < 0) {
                errTree(hex ? kErrInvalidHex : kErrInvalidDec, doc_, nullptr);
                val = 0;
                break;
            }
            // Saturates just past the Unicode range.
            val = val * (hex ? 16 : 10) + static_cast<unsigned>(d);
            // Holding the value here keeps the next multiplication well within 32 bits, however
            // many digits follow, and still leaves it out of range for encodeChar to report.
            if (val > 0x110000) val = 0x110000;
            cur++;
        }
        // Zero stands both for a malformed reference and for a literal "&#0;", and neither adds
        // text.
        if (val == 0) return true;
        xmlChar utf[4];
        // An out-of-range value gives n = 0, so addText adds nothing and parsing goes on.
        int n = encodeChar(val, utf);
        return addText(utf, static_cast<size_t>(n));
    }

    // An entity reference named by the len bytes at name.
    bool entityRef(const xmlChar *name, size_t len) {
        // The name lies inside the value without a terminator, while the lookup and the node
        // constructor take a terminated string.
        xmlChar *copy = copyBytes(name, len);
        if (copy == nullptr) {
            errMemory(nullptr);
            return false;
        }
        xmlEntityPtr ent = xmlGetDocEntity(doc_, copy);
        // The replacement joins the pending text without a flush, which is why "a&lt;b" stays a
        // single node.
        if (ent != nullptr && isPredefined(ent)) {
            xmlFree(copy);
            return addText(ent->content, byteLength(ent->content));
        }
        // The text before the reference must become a node first, or it would end up after the
        // reference in the list.
        if (!flush()) {
            xmlFree(copy);
            return false;
        }
        // A reference node is made even when no such entity is known, so the name is kept for
        // output.
        xmlNodePtr ref = xmlNewReference(doc_, copy);
        xmlFree(copy);
        if (ref == nullptr) return false;
        append(ref);
        // Entities are parsed on first reference. Once children exist they are reused, so later
        // references cost no parsing.
        if (ent != nullptr && ent->children == nullptr && ent->content != nullptr)
            return parseEntity(ent);
        return true;
    }

    // Gives an entity its children, parsed from its content by a parser of
    // its own; an entity already being parsed further out is left alone.
    bool parseEntity(xmlEntityPtr ent) {
        // A refusal is not a failure: the reference node stays in the list, and only the nested
        // parse is skipped.
        if (!stack_.enter(ent, doc_, loopReported_)) return true;
        ValueParser inner(doc_, stack_, loopReported_);
        bool oom = false;
        xmlNodePtr kids = inner.parse(ent->content, byteLength(ent->content), &oom);
        // Pops the entity pushed by enter(), before the failure check, so the stack is balanced on
        // both paths.
        stack_.depth--;
        if (oom) return false;
        // A nested expansion cannot have filled it: the stack kept it out.
        ent->children = kids;
        ent->last = nullptr;
        // Gives the children their parent and leaves ent->last at the final one.
        for (xmlNodePtr k = kids; k != nullptr; k = k->next) {
            k->parent = reinterpret_cast<xmlNodePtr>(ent);
            ent->last = k;
        }
        // Marks the list as belonging to the entity rather than borrowed from elsewhere.
        ent->ownsChildren = 1;
        return true;
    }

    // Scans until len bytes are used or a zero byte is met, whichever comes first. q marks where
    // text not yet collected starts; each reference moves it past itself, so reference syntax
    // never enters the text.
    bool run(const xmlChar *value, size_t len) {
        const xmlChar *cur = value;
        const xmlChar *end = value + len;
        const xmlChar *q = cur;  // start of pending plain text
        while (cur < end && *cur != 0) {
            if (*cur != '&') {
                cur++;
                continue;
            }
            if (!addText(q, static_cast<size_t>(cur - q))) return false;
            // The bound is tested before cur[1] is read, as the value need not be terminated at
            // len. A lone "&" at the end falls through to the unterminated case.
            if (cur + 1 < end && cur[1] == '#') {
                cur += 2;
                if (!charRef(cur, end)) return false;
                q = cur;
                continue;
            }
            const xmlChar *name = ++cur;
            while (cur < end && *cur != 0 && *cur != ';') cur++;
            if (cur >= end || *cur != ';') {
                xmlChar *rest = copyBytes(name, static_cast<size_t>(cur - name));
                errTree(kErrUnterminatedEntity, doc_, reinterpret_cast<const char *>(rest));
                xmlFree(rest);
                // Parsing ends here, keeping what came before: "a &b c" gives the single text "a
                // ". The flag stops parse() from adding an empty node when that leaves nothing.
                stopped_ = true;
                return flush();
            }
            size_t nameLen = static_cast<size_t>(cur - name);
            cur++;
            q = cur;
            // An empty name, as in "&;", is skipped without a node or a report.
            if (nameLen != 0 && !entityRef(name, nameLen)) return false;
        }
        return addText(q, static_cast<size_t>(cur - q));
    }

    xmlDoc *doc_;
    EntityStack &stack_;
    bool *loopReported_;
    StrBuf text_;
    xmlNodePtr head_ = nullptr;
    xmlNodePtr tail_ = nullptr;
    bool stopped_ = false;
};

// ---------------------------------------------------------------------------
// Node lists to text

enum class Escape { Entities, SpecialChars };

// The text of a sibling list; nullptr either when it gives nothing or, with
// *oom set, after a memory failure.
xmlChar *listToString(xmlDoc *doc, xmlNodePtr list, bool inLine, Escape escape, bool *oom) {
    struct Frame {
        xmlNodePtr resume;
    };
    Frame frames[kMaxEntityDepth];
    EntityStack stack;
    bool loopReported = false;
    size_t budget = expansionLimit(doc);
    StrBuf out;

    // Text added inside an entity is charged to the budget, with one extra unit so that empty
    // pieces cost something too. Text at the top level is free, since it cannot multiply.
    auto add = [&](const xmlChar *s, size_t n) {
        if (stack.depth > 0) {
            if (n + 1 > budget) return false;
            budget -= n + 1;
        }
        return out.add(s, n);
    };

    xmlNodePtr node = list;
    for (;;) {
        if (node == nullptr) {
            if (stack.depth == 0) break;
            // The end of an entity's children resumes after its reference. If the reference was
            // itself last, resume is null and the next turn pops again.
            node = frames[--stack.depth].resume;
            continue;
        }
        bool ok = true;
        switch (node->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (node->content == nullptr) break;
            if (inLine) {
                ok = add(node->content, byteLength(node->content));
            } else {
                // The two escapers differ on non-ASCII text: the first writes numeric references
                // if the document has no encoding, and may set that encoding on bad UTF-8; the
                // second copies the bytes.
                xmlChar *esc = escape == Escape::Entities
                                   ? xmlEncodeEntitiesReentrant(doc, node->content)
                                   : xmlEncodeSpecialChars(doc, node->content);
                // Goes straight to out, past the budget, because entities are entered only in the
                // other mode.
                ok = esc != nullptr && out.add(esc);
                xmlFree(esc);
            }
            break;
        case XML_ENTITY_REF_NODE:
            if (!inLine) {
                ok = out.addByte('&') && out.add(node->name) && out.addByte(';');
                break;
            }
            {
                xmlEntityPtr ent = xmlGetDocEntity(doc, node->name);
                if (ent == nullptr) {
                    ok = add(node->content, byteLength(node->content));
                } else if (isPredefined(ent)) {
                    ok = add(ent->content, byteLength(ent->content));
                } else if (ent->children != nullptr) {
                    // Taken before enter() raises it, so the frame and the stack entry share one
                    // index and are popped together.
                    int depth = stack.depth;
                    if (stack.enter(ent, doc, &loopReported)) {
                        frames[depth].resume = node->next;
                        node = ent->children;
                        continue;
                    }
                }
            }
            break;
        default:
            break;
        }
        // Each node handled inside an entity costs one unit even when it yields no text, which
        // bounds expansions made of empty entities.
        if (!ok || (stack.depth > 0 && budget-- == 0)) {
            // Out of memory, or an expansion past the budget, which would
            // end the same way.
            errMemory(nullptr);
            *oom = true;
            return nullptr;
        }
        node = node->next;
    }
    // Empty is reported as null with *oom untouched; attrValue depends on this to tell an empty
    // value from a failure.
    if (out.size() == 0) return nullptr;
    xmlChar *ret = out.take();
    if (ret == nullptr) {
        errMemory(nullptr);
        *oom = true;
    }
    return ret;
}

// ---------------------------------------------------------------------------
// Text of descendants

class StrBufSink final : public TextSink {
public:
    bool add(const xmlChar *s, size_t n) override { return buf.add(s, n); }
    StrBuf buf;
};

// Writes into a buffer owned by the caller. xmlBufferAdd takes an int length, so longer text is
// passed in pieces of at most INT_MAX bytes.
class BufferSink final : public TextSink {
public:
    explicit BufferSink(xmlBufferPtr b) : buf_(b) {}
    bool add(const xmlChar *s, size_t n) override {
        while (n > 0) {
            int chunk = n > INT_MAX ? INT_MAX : static_cast<int>(n);
            if (xmlBufferAdd(buf_, s, chunk) != 0) return false;
            s += chunk;
            n -= static_cast<size_t>(chunk);
        }
        return true;
    }

private:
    xmlBufferPtr buf_;
};

// Walks the chain that starts at first (and the subtrees below it) in
// document order, expanding entity references; start, when given, is the
// entity whose children first is.
GatherResult gather(xmlNodePtr first, xmlEntityPtr start, const xmlDoc *budgetDoc,
                    TextSink &sink) {
    struct Frame {
        xmlNodePtr ref;  // the reference to continue after
        int level;
    };
    Frame frames[kMaxEntityDepth];
    EntityStack stack;
    bool loopReported = false;
    size_t budget = expansionLimit(budgetDoc);
    int base = 0;  // frames below this belong to the starting entity
    if (start != nullptr) {
        // The starting entity occupies slot 0, so a reference back to it from its own content is
        // caught as a loop. It has no frame to return to; base = 1 makes the walk end there
        // instead of popping it.
        stack.items[stack.depth++] = start;
        base = 1;
    }

    auto add = [&](const xmlChar *s, size_t n) {
        if (stack.depth > 0) {
            if (n + 1 > budget) return false;
            budget -= n + 1;
        }
        return sink.add(s, n);
    };

    xmlNodePtr cur = first;
    int level = 0;  // depth below the chain the current frame started with
    while (cur != nullptr || stack.depth > base) {
        if (cur == nullptr) {
            // End of an entity's children: continue after its reference.
            stack.depth--;
            // Restores the reference and its level. The loop at the bottom then moves on from the
            // reference itself, so it is not expanded twice.
            cur = frames[stack.depth].ref;
            level = frames[stack.depth].level;
        } else {
            // Charged per node, so a large subtree without text cannot escape the limit. Running
            // out is returned as a memory failure.
            if (stack.depth > 0 && budget-- == 0) return GatherResult::NoMemory;
            switch (cur->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                if (cur->content != nullptr && !add(cur->content, byteLength(cur->content)))
                    return GatherResult::NoMemory;
                break;
            case XML_ENTITY_REF_NODE: {
                xmlEntityPtr ent = xmlGetDocEntity(cur->doc, cur->name);
                // An unknown entity below the node adds nothing, unlike in contentInto, where
                // asking for the content of such a reference directly gives UnknownEntity.
                if (ent == nullptr) break;
                if (isPredefined(ent)) {
                    if (!add(ent->content, byteLength(ent->content))) return GatherResult::NoMemory;
                    break;
                }
                if (ent->children == nullptr) break;
                int depth = stack.depth;
                if (stack.enter(ent, cur->doc, &loopReported)) {
                    frames[depth] = {cur, level};
                    cur = ent->children;
                    // Levels count from the entity's own chain, so the climb below stops at its
                    // children and does not go on to the entity or the place it was declared.
                    level = 0;
                    continue;
                }
                break;
            }
            case XML_ELEMENT_NODE:
            case XML_DOCUMENT_FRAGMENT_NODE:
                if (cur->children != nullptr) {
                    cur = cur->children;
                    level++;
                    continue;
                }
                break;
            // Comments and processing instructions are passed over here, although contentInto
            // returns their text when asked for one directly.
            default:
                break;
            }
        }
        // Next in document order within the current frame.
        for (;;) {
            // For a chain a, c with b inside a, the walk enters b at level 1, finds no sibling,
            // climbs to a at level 0 and goes on to c. With no sibling left at level 0 the chain
            // is done, and cur becomes null to end the frame.
            if (cur->next != nullptr) {
                cur = cur->next;
                break;
            }
            if (level == 0) {
                cur = nullptr;
                break;
            }
            cur = cur->parent;
            level--;
            if (cur == nullptr) break;
        }
    }
    return GatherResult::Ok;
}

// The text a node gives for its content. Nothing: the kind gives no text.
enum class Content { Ok, Nothing, UnknownEntity, NoMemory };

// Chooses the source of a node's text by its kind and sends it to the sink: containers walk their
// descendants, an attribute goes through attrValue, and leaf kinds hand over their own string.
// Errors are returned, leaving it to the callers whether to report them.
Content contentInto(xmlNodePtr node, TextSink &sink) {
    auto fromGather = [](GatherResult r) {
        return r == GatherResult::Ok ? Content::Ok
               : r == GatherResult::UnknownEntity ? Content::UnknownEntity
                                                  : Content::NoMemory;
    };
    auto addString = [&sink](const xmlChar *s) {
        return sink.add(s, byteLength(s)) ? Content::Ok : Content::NoMemory;
    };
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_FRAGMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_DOCBOOK_DOCUMENT_NODE:
        return fromGather(gather(node->children, nullptr, node->doc, sink));
    case XML_ATTRIBUTE_NODE: {
        xmlChar *value = attrValue(reinterpret_cast<xmlAttrPtr>(node));
        // attrValue gives an empty string for an empty attribute, so null here can only mean a
        // memory failure.
        if (value == nullptr) return Content::NoMemory;
        Content r = addString(value);
        xmlFree(value);
        return r;
    }
    case XML_ATTRIBUTE_DECL: {
        const xmlChar *def = reinterpret_cast<xmlAttributePtr>(node)->defaultValue;
        return def == nullptr ? Content::Nothing : addString(def);
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PROCESSING_INSTRUCTION_NODE:
    case XML_COMMENT_NODE:
        return node->content == nullptr ? Content::Nothing : addString(node->content);
    case XML_ENTITY_REF_NODE: {
        xmlEntityPtr ent = xmlGetDocEntity(node->doc, node->name);
        if (ent == nullptr) return Content::UnknownEntity;
        if (isPredefined(ent)) return addString(ent->content);
        // Passing ent as the start puts it on the stack, so the budget and loop check cover its
        // direct children as well.
        return fromGather(gather(ent->children, ent, node->doc, sink));
    }
    case XML_NAMESPACE_DECL: {
        const xmlChar *href = reinterpret_cast<xmlNsPtr>(node)->href;
        return href == nullptr ? Content::Nothing : addString(href);
    }
    default:
        return Content::Nothing;
    }
}

}  // namespace

namespace orvex::tree {

// A null value gives no list at all, whereas an empty one gives an empty text node. Both leave
// *oom false, so callers have to test that flag and not the pointer. The nodes returned have no
// parent yet.
xmlNodePtr stringToNodeList(xmlDoc *doc, const xmlChar *value, size_t len, bool *oom) {
    *oom = false;
    if (value == nullptr) return nullptr;
    EntityStack stack;
    bool loopReported = false;
    ValueParser parser(doc, stack, &loopReported);
    return parser.parse(value, len, oom);
}

// Leaves out any content of root itself and visits only what lies below it; root must not be null.
GatherResult gatherDescendantText(xmlNodePtr root, TextSink &sink) {
    return gather(root->children, nullptr, root->doc, sink);
}

// Returns a new string the caller frees, or null only after a memory failure. It also accepts an
// attribute declaration passed under the attribute type, and gives its default value.
xmlChar *attrValue(xmlAttrPtr prop) {
    if (prop->type == XML_ATTRIBUTE_DECL) {
        const xmlChar *def = reinterpret_cast<xmlAttributePtr>(prop)->defaultValue;
        xmlChar *ret = copyString(def != nullptr ? def : BAD_CAST "");
        if (ret == nullptr) errMemory(nullptr);
        return ret;
    }
    xmlNodePtr kids = prop->children;
    // The usual case of one text child is a plain copy, which avoids setting up the stack and
    // frames of listToString.
    if (kids != nullptr && kids->next == nullptr &&
        (kids->type == XML_TEXT_NODE || kids->type == XML_CDATA_SECTION_NODE)) {
        xmlChar *ret = copyString(kids->content != nullptr ? kids->content : BAD_CAST "");
        if (ret == nullptr) errMemory(nullptr);
        return ret;
    }
    bool oom = false;
    // The escape choice has no effect here, because inLine is set.
    xmlChar *ret = listToString(prop->doc, kids, true, Escape::Entities, &oom);
    if (oom) return nullptr;
    if (ret == nullptr) {
        ret = copyString(BAD_CAST "");
        if (ret == nullptr) errMemory(nullptr);
    }
    return ret;
}

}  // namespace orvex::tree

// ---------------------------------------------------------------------------

ORVEX_API xmlNodePtr xmlStringGetNodeList(xmlDocPtr doc, const xmlChar *value) {
    // Left unset because stringToNodeList writes it first. The flag is not passed on, so null can
    // mean a null value, an empty list or a failure.
    bool oom;
    return stringToNodeList(doc, value, byteLength(value), &oom);
}

ORVEX_API xmlNodePtr xmlStringLenGetNodeList(xmlDocPtr doc, const xmlChar *value, int len) {
    if (value == nullptr) return nullptr;
    bool oom;
    return stringToNodeList(doc, value, boundedLength(value, len), &oom);
}

ORVEX_API xmlChar *xmlNodeListGetString(xmlDocPtr doc, xmlNodePtr list, int inLine) {
    if (list == nullptr) return nullptr;
    bool oom = false;
    return listToString(doc, list, inLine != 0, Escape::Entities, &oom);
}

// Differs from xmlNodeListGetString only when inLine is 0, since the escaper is not used
// otherwise.
ORVEX_API xmlChar *xmlNodeListGetRawString(xmlDocPtr doc, xmlNodePtr list, int inLine) {
    if (list == nullptr) return nullptr;
    bool oom = false;
    return listToString(doc, list, inLine != 0, Escape::SpecialChars, &oom);
}

// The caller frees the string. Kinds without text and references to unknown entities give null
// without a memory report.
ORVEX_API xmlChar *xmlNodeGetContent(xmlNodePtr cur) {
    if (cur == nullptr) return nullptr;
    StrBufSink sink;
    switch (contentInto(cur, sink)) {
    case Content::Ok: {
        xmlChar *ret = sink.buf.take();
        if (ret == nullptr) errMemory(nullptr);
        return ret;
    }
    case Content::NoMemory:
        errMemory(nullptr);
        return nullptr;
    default:
        return nullptr;
    }
}

// A node without content counts as success and leaves the buffer as it was. Text goes in piece by
// piece, so after -1 the buffer may already hold part of the content.
ORVEX_API int xmlNodeBufGetContent(xmlBufferPtr buffer, xmlNodePtr cur) {
    if (buffer == nullptr || cur == nullptr) return -1;
    BufferSink sink(buffer);
    switch (contentInto(cur, sink)) {
    case Content::Ok:
    case Content::Nothing:
        return 0;
    default:
        return -1;
    }
}

namespace {

// Notation nodes are accepted only for the length form: xmlNodeSetContentLen changes them and
// xmlNodeSetContent ignores them.
bool isTextLike(int type, bool withNotation) {
    switch (type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_ENTITY_NODE:
    case XML_PROCESSING_INSTRUCTION_NODE:
    case XML_COMMENT_NODE:
        return true;
    case XML_NOTATION_NODE:
        return withNotation;
    default:
        return false;
    }
}

// An attribute has a new value: the ID and reference records of the old
// one go, and a registered ID is registered again under the new value.
void attributeValueChanged(xmlAttrPtr attr) {
    // Read before forgetAttribute, which may clear the kind; afterwards there would be no way to
    // tell that the attribute had been an ID.
    bool wasId = attr->attrKind == XML_ATTR_ID;
    orvex::valid::forgetAttribute(attr);
    if (!wasId || attr->attrKind == XML_ATTR_ID || attr->doc == nullptr) return;
    // Read from the new children, so the caller must have linked them already.
    xmlChar *value = attrValue(attr);
    if (value == nullptr) return;
    xmlAddID(nullptr, attr->doc, value, attr);
    xmlFree(value);
}

// For elements, attributes and fragments the content is parsed, so "&lt;" becomes "<" and "&x;" a
// reference node. For text-like nodes it is stored as it stands. Null content empties the node.
void setContent(xmlNodePtr cur, const xmlChar *content, size_t len, bool lenForm) {
    if (cur == nullptr) return;
    switch (cur->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_FRAGMENT_NODE: {
        // The new list first: content may point into the old children.
        bool oom = false;
        xmlNodePtr list = stringToNodeList(cur->doc, content, len, &oom);
        // Nothing has been changed yet, so a failed parse leaves the node with its old children.
        if (oom) return;
        xmlNodePtr old = cur->children;
        cur->children = list;
        cur->last = nullptr;
        for (xmlNodePtr n = list; n != nullptr; n = n->next) {
            n->parent = cur;
            cur->last = n;
        }
        xmlFreeNodeList(old);
        // Runs last because it reads the value back through the children just linked.
        if (cur->type == XML_ATTRIBUTE_NODE) attributeValueChanged(reinterpret_cast<xmlAttrPtr>(cur));
        return;
    }
    default:
        break;
    }
    if (!isTextLike(cur->type, lenForm)) return;
    if (cur->type == XML_ENTITY_REF_NODE) {
        // The content and the entity are borrowed: only the links go. A
        // reference never owns content, so none is stored.
        cur->content = nullptr;
        cur->children = cur->last = nullptr;
        return;
    }
    // The children are dropped only after the new content is stored, so a failure keeps them.
    if (!replaceContent(cur, content, len)) {
        errMemory(nullptr);
        return;
    }
    if (cur->children != nullptr) {
        xmlFreeNodeList(cur->children);
        cur->children = cur->last = nullptr;
    }
}

}  // namespace

ORVEX_API void xmlNodeSetContent(xmlNodePtr cur, const xmlChar *content) {
    setContent(cur, content, byteLength(content), false);
}

ORVEX_API void xmlNodeSetContentLen(xmlNodePtr cur, const xmlChar *content, int len) {
    // A negative length is treated as null content, which clears the node rather than leaving it
    // alone.
    setContent(cur, len < 0 ? nullptr : content, boundedLength(content, len), true);
}

// Adds the bytes as literal text: unlike setContent, it does not parse references, so "&lt;" stays
// four characters. Attributes are among the kinds left unchanged.
ORVEX_API void xmlNodeAddContentLen(xmlNodePtr cur, const xmlChar *content, int len) {
    if (cur == nullptr || content == nullptr || len <= 0) return;
    size_t n = boundedLength(content, len);
    if (n == 0) return;
    switch (cur->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_FRAGMENT_NODE: {
        xmlNodePtr last = cur->last;
        // The name is compared by pointer, so only text nodes carrying the library's shared name
        // are extended. A text node under another name is left as it is and a new node is added
        // after it.
        if (last != nullptr && last->type == XML_TEXT_NODE && last->name == xmlStringText) {
            if (!addContent(last, content, n)) errMemory(nullptr);
            return;
        }
        xmlNodePtr text = newText(cur->doc, content, n);
        // When xmlAddChild fails the new node still belongs to this function, so it is freed here.
        if (text != nullptr && xmlAddChild(cur, text) == nullptr) xmlFreeNode(text);
        return;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_NODE:
    case XML_PROCESSING_INSTRUCTION_NODE:
    case XML_COMMENT_NODE:
    case XML_NOTATION_NODE:
        if (!addContent(cur, content, n)) errMemory(nullptr);
        return;
    default:
        // Entity references borrow their content and never own any.
        return;
    }
}

ORVEX_API void xmlNodeAddContent(xmlNodePtr cur, const xmlChar *content) {
    if (content == nullptr) return;
    size_t n = byteLength(content);
    xmlNodeAddContentLen(cur, content, n > INT_MAX ? INT_MAX : static_cast<int>(n));
}

// Returns -1 for a null node, a kind that holds no text of its own or a memory failure. Having
// nothing to add is a success and returns 0.
ORVEX_API int xmlTextConcat(xmlNodePtr node, const xmlChar *content, int len) {
    if (node == nullptr) return -1;
    switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PROCESSING_INSTRUCTION_NODE:
    case XML_COMMENT_NODE:
        break;
    default:
        return -1;
    }
    size_t n = boundedLength(content, len);
    if (n == 0) return 0;
    if (!addContent(node, content, n)) {
        errMemory(nullptr);
        return -1;
    }
    return 0;
}

// The first node survives and the second is unlinked and freed. The same pointer comes back when
// the kinds differ or memory runs out, and then second is still alive, so the result alone does
// not show whether a merge took place.
ORVEX_API xmlNodePtr xmlTextMerge(xmlNodePtr first, xmlNodePtr second) {
    if (first == nullptr) return second;
    if (second == nullptr || first == second) return first;
    if (!sameTextKind(first, second)) return first;
    if (!addContent(first, second->content, byteLength(second->content))) {
        errMemory(nullptr);
        return first;
    }
    // Done only after the content has been copied, and before the free, so that neighbours and
    // parent do not keep pointing at a released node.
    xmlUnlinkNode(second);
    xmlFreeNode(second);
    return first;
}

// Blank means a text or CDATA node with no content or only space, tab, line feed and carriage
// return. Other kinds return 0, even when they are empty.
ORVEX_API int xmlIsBlankNode(xmlNodePtr node) {
    if (node == nullptr) return 0;
    if (node->type != XML_TEXT_NODE && node->type != XML_CDATA_SECTION_NODE) return 0;
    if (node->content == nullptr) return 1;
    for (const xmlChar *c = node->content; *c != 0; c++)
        if (*c != 0x20 && *c != 0x09 && *c != 0x0A && *c != 0x0D) return 0;
    return 1;
}
