// Character data for the tree builder: text with coalescing, CDATA,
// comments, processing instructions and references.
//
// Runs of text arrive in pieces (the parser delivers at most a few hundred
// bytes per call). The node that receives them is remembered in the
// context (textNode, textLength, textCapacity) and grown geometrically, so
// a text of any length costs linear time. Only that node is ever extended
// in place: a last child that is not the remembered node gets a new
// sibling (or is concatenated when textCapacity is 0).

#include <climits>
#include <cstdint>
#include <cstring>

#include <orvex/dict.h>
#include <orvex/tree.h>
#include <orvex/xmlmemory.h>

#include "containers/dict_intern.h"
#include "parser/parser_internal.h"
#include "parser/sax2_internal.h"
#include "tree/tree_internal.h"

namespace orvex::sax2 {
namespace {

constexpr size_t kMaxText = 10000000;
constexpr size_t kInlineMax = 7;          // compact text, NUL excluded
constexpr int kInternShort = 3;           // short text before a quote or '<'
constexpr int kInternBlanks = 60;         // blank runs before '<'
constexpr int kTrailingMax = 256;         // settled text stored behind its pooled record
constexpr int kTrailingPieceMax = 1024;   // first piece of character data stored so
constexpr size_t kGrowInPoolMax = 16384;  // text extended behind its record up to this

static_assert(2 * sizeof(void *) > kInlineMax, "compact text needs two pointers of room");

bool isBlank(xmlChar b) { return b == 0x20 || b == 0x9 || b == 0xA || b == 0xD; }

// Whether strings of doc may be interned in the context's dictionary: the
// document must hold that dictionary, or it would free them.
bool mayIntern(xmlParserCtxtPtr ctxt, xmlDocPtr doc) {
    return ctxt->useDictNames && ctxt->dict != nullptr && doc != nullptr && doc->dict == ctxt->dict;
}

// The byte that follows text in the input, when text lies in the current
// window and that byte is inside it too; -1 otherwise. next2 gets the byte
// after that (or -1).
[[gnu::always_inline]] inline int byteAfter(xmlParserCtxtPtr ctxt, const xmlChar *text, int len,
                                            int *next2) {
    *next2 = -1;
    const xmlParserInput *in = ctxt->input;
    if (in == nullptr || in->base == nullptr || text < in->base || text >= in->end) return -1;
    if (in->end - text <= len) return -1;
    const xmlChar *after = text + len;
    if (in->end - after > 1) *next2 = after[1];
    return after[0];
}

// Whether a text may be interned rather than copied: very short values
// before a quote or a tag, and short blank runs before a tag (indentation).
bool worthInterning(xmlParserCtxtPtr ctxt, const xmlChar *text, int len) {
    if (len <= kInternShort) {
        int next2;
        int next = byteAfter(ctxt, text, len, &next2);
        if (next == '"' || next == '\'') return true;
        if (next == '<' && next2 != -1 && next2 != '!') return true;
        return false;
    }
    if (len < kInternBlanks && isBlank(text[0])) {
        for (int i = 1; i < len; i++)
            if (!isBlank(text[i])) return false;
        int next2;
        int next = byteAfter(ctxt, text, len, &next2);
        return next == '<' && next2 != -1 && next2 != '!';
    }
    return false;
}

xmlChar *copyText(const xmlChar *text, int len) {
    auto *copy = static_cast<xmlChar *>(xmlMallocAtomic(static_cast<size_t>(len) + 1));
    if (copy == nullptr) return nullptr;
    if (len > 0) std::memcpy(copy, text, static_cast<size_t>(len));
    copy[len] = 0;
    return copy;
}

// Makes the content of the remembered node a block the builder may grow:
// compact and dictionary content is copied out first. False on failure.
bool ownTextContent(xmlParserCtxtPtr ctxt, xmlNodePtr node) {
    if (orvex::tree::ownsContent(node)) return true;
    size_t len = std::strlen(reinterpret_cast<const char *>(node->content));
    auto *copy = static_cast<xmlChar *>(xmlMallocAtomic(len + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, node->content, len + 1);
    if (orvex::tree::isCompact(node)) std::memset(orvex::tree::compactStorage(node), 0, 2 * sizeof(void *));
    node->content = copy;
    ctxt->textLength = static_cast<int>(len);
    ctxt->textCapacity = static_cast<int>(len + 1);
    return true;
}

// Extends text stored behind the node's record when that record is still
// the last one carved from the pool and the chunk has room: no copy, no
// spare room. False when it cannot.
bool extendBehindRecord(xmlParserCtxtPtr ctxt, xmlNodePtr node, const xmlChar *text, int len) {
    if (node->content != orvex::tree::trailingStorage(node) || !orvex::tree::isPooledRecord(node))
        return false;
    size_t have = static_cast<size_t>(ctxt->textLength);
    size_t total = have + static_cast<size_t>(len);
    if (total > kGrowInPoolMax) return false;
    if (!orvex::tree::growLastRecord(static_cast<orvex::tree::RecordPool *>(ctxt->recordPool), node,
                                     sizeof(xmlNode) + have + 1, sizeof(xmlNode) + total + 1))
        return false;
    orvex::parser::copyShort(node->content + have, text, static_cast<size_t>(len));
    node->content[total] = 0;
    ctxt->textLength = static_cast<int>(total);
    ctxt->textCapacity = static_cast<int>(total + 1);
    return true;
}

// Appends len bytes to the remembered node, growing its block to twice
// (capacity + len) when full. capped applies the limit on text nodes.
void extendInPlace(xmlParserCtxtPtr ctxt, xmlNodePtr node, const xmlChar *text, int len,
                   const char *where, bool capped) {
    // Content appended through the tree since the last piece (merging of
    // adjacent text) leaves the bookkeeping behind: measure again, and
    // assume no spare room.
    if (node->content[ctxt->textLength] != 0) {
        size_t have = std::strlen(reinterpret_cast<const char *>(node->content));
        if (have >= static_cast<size_t>(INT_MAX)) {
            outOfMemory(ctxt, "xmlSAX2Characters overflow prevented");
            return;
        }
        ctxt->textLength = static_cast<int>(have);
        ctxt->textCapacity = static_cast<int>(have + 1);
    }
    if (extendBehindRecord(ctxt, node, text, len)) return;
    if (!ownTextContent(ctxt, node)) {
        outOfMemory(ctxt, where);
        return;
    }
    size_t have = static_cast<size_t>(ctxt->textLength);
    size_t total = have + static_cast<size_t>(len);
    if (capped && total > kMaxText && (ctxt->options & XML_PARSE_HUGE) == 0) {
        outOfMemory(ctxt, "xmlSAX2Characters: huge text node");
        return;
    }
    if (total >= static_cast<size_t>(INT_MAX)) {
        outOfMemory(ctxt, "xmlSAX2Characters overflow prevented");
        return;
    }
    if (total + 1 > static_cast<size_t>(ctxt->textCapacity)) {
        size_t cap = 2 * (static_cast<size_t>(ctxt->textCapacity) + static_cast<size_t>(len));
        if (cap > static_cast<size_t>(INT_MAX)) cap = static_cast<size_t>(INT_MAX);
        auto *grown = static_cast<xmlChar *>(xmlRealloc(node->content, cap));
        if (grown == nullptr) {
            outOfMemory(ctxt, where);
            return;
        }
        node->content = grown;
        ctxt->textCapacity = static_cast<int>(cap);
    }
    orvex::parser::copyShort(node->content + have, text, static_cast<size_t>(len));
    node->content[total] = 0;
    ctxt->textLength = static_cast<int>(total);
}

// Starts tracking node as the one that receives the next pieces.
void trackText(xmlParserCtxtPtr ctxt, xmlNodePtr node, int len) {
    ctxt->textNode = node;
    ctxt->textLength = len;
    ctxt->textCapacity = len < INT_MAX ? len + 1 : INT_MAX;
}

}  // namespace

xmlNodePtr newTextNode(xmlParserCtxtPtr ctxt, xmlDocPtr doc, const xmlChar *text, int len,
                       bool settled) {
    // Where the text goes: inside the node (compact), into the dictionary,
    // right behind a pooled record (short settled text: one carve instead
    // of a record and a block), or into a block of its own.
    bool dictionary = mayIntern(ctxt, doc);
    bool inline_ = dictionary && (ctxt->options & XML_PARSE_COMPACT) &&
                   static_cast<size_t>(len) <= kInlineMax;
    bool intern = dictionary && !inline_ && worthInterning(ctxt, text, len);
    xmlNodePtr node = ctxt->freeElements;
    bool trailing = node == nullptr && !inline_ && !intern && len >= 0 &&
                    len <= (settled ? kTrailingMax : kTrailingPieceMax);
    if (node != nullptr) {
        ctxt->freeElements = node->next;
        ctxt->freeElementCount--;
        std::memset(node, 0, sizeof(*node));
    } else {
        size_t size = sizeof(xmlNode) + (trailing ? static_cast<size_t>(len) + 1 : 0);
        node = static_cast<xmlNodePtr>(orvex::tree::newRecord(
            reinterpret_cast<orvex::tree::RecordPool **>(&ctxt->recordPool), size));
        if (node == nullptr) {
            outOfMemory(ctxt, "xmlSAX2Characters");
            return nullptr;
        }
    }
    node->type = XML_TEXT_NODE;
    node->name = xmlStringText;
    node->doc = doc;
    if (trailing && orvex::tree::isPooledRecord(node)) {
        xmlChar *tail = orvex::tree::trailingStorage(node);
        orvex::parser::copyShort(tail, text, static_cast<size_t>(len));
        tail[len] = 0;
        node->content = tail;
    } else if (inline_) {
        xmlChar *inside = orvex::tree::compactStorage(node);
        std::memcpy(inside, text, static_cast<size_t>(len));
        inside[len] = 0;
        node->content = inside;
    } else if (intern) {
        // Through the context's name memory when it has one: short texts
        // between tags repeat like names.
        auto *cache = static_cast<orvex::dict::NameCache *>(ctxt->nameCache);
        node->content = const_cast<xmlChar *>(
            cache != nullptr ? cache->intern(ctxt->dict, text, static_cast<size_t>(len),
                                             static_cast<size_t>(len))
                             : xmlDictLookup(ctxt->dict, text, len));
        if (node->content == nullptr) {
            orvex::tree::freeRecord(node);
            outOfMemory(ctxt, "xmlSAX2TextNode");
            return nullptr;
        }
    } else {
        node->content = copyText(text, len);
        if (node->content == nullptr) {
            orvex::tree::freeRecord(node);
            outOfMemory(ctxt, "xmlSAX2TextNode");
            return nullptr;
        }
    }
    node->line = nodeLine(ctxt);
    orvex::tree::registerNode(node);
    return node;
}

// The shrinking part of endText: node is the remembered text node, which
// has spare room.
void fitText(xmlParserCtxtPtr ctxt, xmlNodePtr node) {
    if (node->content != nullptr && node->content[ctxt->textLength] == 0 &&
        orvex::tree::ownsContent(node)) {
        size_t used = static_cast<size_t>(ctxt->textLength) + 1;
        size_t spare = static_cast<size_t>(ctxt->textCapacity) - used;
        if (spare > 64 && spare > used / 8) {
            auto *fitted = static_cast<xmlChar *>(xmlRealloc(node->content, used));
            if (fitted != nullptr) node->content = fitted;
        }
    }
}

void addText(xmlParserCtxtPtr ctxt, const xmlChar *text, int len) {
    xmlNodePtr parent = ctxt->currentNode;
    if (parent == nullptr || text == nullptr || len <= 0) return;
    xmlNodePtr last = parent->last;
    bool ourText = last != nullptr && last->type == XML_TEXT_NODE && last->name == xmlStringText;
    if (ourText && last == ctxt->textNode && ctxt->textCapacity > 0 && last->content != nullptr) {
        extendInPlace(ctxt, last, text, len, "xmlSAX2Characters", true);
        return;
    }
    if (ourText && ctxt->textCapacity == 0) {
        if (xmlTextConcat(last, text, len) != 0) {
            outOfMemory(ctxt, "xmlSAX2Characters");
            return;
        }
        size_t have = std::strlen(reinterpret_cast<const char *>(last->content));
        trackText(ctxt, last, have < static_cast<size_t>(INT_MAX) ? static_cast<int>(have) : INT_MAX - 1);
        return;
    }
    xmlNodePtr node = newTextNode(ctxt, parent->doc, text, len);
    if (node == nullptr) return;
    appendChild(parent, node);
    trackText(ctxt, node, len);
}

}  // namespace orvex::sax2

using namespace orvex::sax2;

extern "C" {

ORVEX_API void xmlSAX2Characters(void *ctx, const xmlChar *ch, int len) {
    if (ctx == nullptr) return;
    addText(contextOf(ctx), ch, len);
}

ORVEX_API void xmlSAX2IgnorableWhitespace(void *, const xmlChar *, int) {}

ORVEX_API void xmlSAX2CDataBlock(void *ctx, const xmlChar *value, int len) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr || ctxt->currentNode == nullptr || value == nullptr || len < 0) return;
    xmlNodePtr parent = ctxt->currentNode;
    xmlNodePtr last = parent->last;
    if (last != nullptr && last->type == XML_CDATA_SECTION_NODE) {
        if (last == ctxt->textNode && ctxt->textCapacity > 0 && last->content != nullptr) {
            extendInPlace(ctxt, last, value, len, "xmlSAX2CDataBlock", false);
            return;
        }
        if (xmlTextConcat(last, value, len) != 0) {
            outOfMemory(ctxt, "xmlSAX2CDataBlock");
            return;
        }
        size_t have = last->content != nullptr
                          ? std::strlen(reinterpret_cast<const char *>(last->content))
                          : 0;
        if (last->content != nullptr && have < static_cast<size_t>(INT_MAX))
            trackText(ctxt, last, static_cast<int>(have));
        return;
    }
    xmlNodePtr node = xmlNewCDataBlock(parent->doc, value, len);
    if (node == nullptr) {
        outOfMemory(ctxt, "xmlSAX2CDataBlock");
        return;
    }
    appendChild(parent, node);
    if (node->content != nullptr)
        trackText(ctxt, node, static_cast<int>(std::strlen(reinterpret_cast<const char *>(node->content))));
    else
        endText(ctxt);
}

ORVEX_API void xmlSAX2Comment(void *ctx, const xmlChar *value) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr || ctxt->document == nullptr) return;
    xmlNodePtr node = xmlNewDocComment(ctxt->document, value);
    if (node == nullptr) {
        outOfMemory(ctxt, "xmlSAX2Comment");
        return;
    }
    if (ctxt->lineNumbers) node->line = nodeLine(ctxt);
    if (!placeNode(ctxt, node)) xmlFreeNode(node);
}

ORVEX_API void xmlSAX2ProcessingInstruction(void *ctx, const xmlChar *target,
                                            const xmlChar *data) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr || ctxt->document == nullptr) return;
    xmlNodePtr node = xmlNewDocPI(ctxt->document, target, data);
    if (node == nullptr) {
        outOfMemory(ctxt, "xmlSAX2ProcessingInstruction");
        return;
    }
    if (ctxt->lineNumbers) node->line = nodeLine(ctxt);
    if (!placeNode(ctxt, node)) xmlFreeNode(node);
}

ORVEX_API void xmlSAX2Reference(void *ctx, const xmlChar *name) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr || name == nullptr) return;
    xmlNodePtr node = name[0] == '#' ? xmlNewCharRef(ctxt->document, name)
                                     : xmlNewReference(ctxt->document, name);
    if (node == nullptr) {
        outOfMemory(ctxt, "xmlSAX2Reference");
        return;
    }
    if (ctxt->currentNode == nullptr || xmlAddChild(ctxt->currentNode, node) == nullptr)
        xmlFreeNode(node);
}

}  // extern "C"
