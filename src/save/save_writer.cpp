// Writing trees as XML text: documents (declaration, encoder switch, XHTML
// detection), DTDs, elements with their namespace declarations and
// attributes, and the leaf kinds; the XHTML variant of the rules.
//
// The walk over a subtree is iterative: it goes down through `children` and
// back up through `parent`, so its stack use does not depend on the depth of
// the tree. The only state an element changes for its content (formatting
// switched off by mixed content) is undone by remembering the one depth at
// which it was switched off: once off, nothing deeper can switch it back on.

#include <cstdint>
#include <cstring>

#include <orvex/HTMLtree.h>
#include <orvex/entities.h>
#include <orvex/globals.h>
#include <orvex/valid.h>
#include <orvex/xmlmemory.h>

#include "save/save_internal.h"

namespace orvex::save {
namespace {

constexpr char kXhtmlNamespace[] = "http://www.w3.org/1999/xhtml";

bool is(const xmlChar *s, const char *lit) {
    return s != nullptr && std::strcmp(reinterpret_cast<const char *>(s), lit) == 0;
}

bool isOneOf(const xmlChar *name, const char *const *list) {
    for (; *list != nullptr; list++)
        if (is(name, *list)) return true;
    return false;
}

// XHTML elements written in the empty-element form when they have no children.
constexpr const char *kXhtmlEmpty[] = {"area",    "br",   "base", "basefont", "col",
                                       "frame",   "hr",   "img",  "input",    "isindex",
                                       "link",    "meta", "param", nullptr};

// XHTML elements that get an id copied from their name attribute.
constexpr const char *kXhtmlNamed[] = {"a",    "p",      "div",  "img",   "map", "applet",
                                       "form", "frame", "iframe", nullptr};

// Literal markup, its length known at compile time.
template <size_t N>
void putLit(xmlSaveCtxt *c, const char (&lit)[N]) {
    putOut(c->buf, lit, N - 1);
}

void put(xmlSaveCtxt *c, const char *s) {
    if (s != nullptr) putOut(c->buf, s, std::strlen(s));
}

void put(xmlSaveCtxt *c, const xmlChar *s) { put(c, reinterpret_cast<const char *>(s)); }

void putN(xmlSaveCtxt *c, const xmlChar *s, size_t n) {
    putOut(c->buf, reinterpret_cast<const char *>(s), n);
}

// "prefix:" when ns has a prefix, then name.
void putQName(xmlSaveCtxt *c, const xmlNs *ns, const xmlChar *name) {
    if (ns != nullptr && ns->prefix != nullptr) {
        put(c, ns->prefix);
        putLit(c, ":");
    }
    put(c, name);
}

struct Piece {
    const void *bytes;
    size_t len;
};

// Copies n bytes; names and values are mostly short, and a library call
// per piece would cost more than the copy.
inline void copyBytes(xmlChar *to, const void *from, size_t n) {
    auto *src = static_cast<const unsigned char *>(from);
    if (n >= 8 && n <= 16) {
        uint64_t head, tail;
        std::memcpy(&head, src, 8);
        std::memcpy(&tail, src + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t head, tail;
        std::memcpy(&head, src, 4);
        std::memcpy(&tail, src + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n > 0 && n < 4) {
        to[0] = src[0];
        to[n / 2] = src[n / 2];
        to[n - 1] = src[n - 1];
    } else if (n > 16) {
        std::memcpy(to, src, n);
    }
}

// Copies the pieces to the output in one place when appending them one by
// one would do nothing else either; false (nothing written) otherwise.
template <size_t K>
[[gnu::always_inline]] inline bool putJoined(xmlSaveCtxt *c, const Piece (&pieces)[K]) {
    size_t total = 0;
    for (const Piece &p : pieces) total += p.len;
    xmlChar *to = orvex::io::outputRoom(c->buf, total);
    if (to == nullptr) return false;
    for (const Piece &p : pieces) {
        copyBytes(to, p.bytes, p.len);
        to += p.len;
    }
    orvex::io::outputCommit(c->buf, total);
    return true;
}

// The length of a name or value: most are short, so the first bytes are
// looked at here before a library call.
inline size_t lengthOf(const xmlChar *s) {
    for (size_t i = 0; i < 16; i++)
        if (s[i] == 0) return i;
    return 16 + std::strlen(reinterpret_cast<const char *>(s + 16));
}

// open, then the qualified name, then close (each may be empty).
template <size_t N, size_t M>
void putTagName(xmlSaveCtxt *c, const char (&open)[N], const xmlNs *ns, const xmlChar *name,
                const char (&close)[M]) {
    if (name != nullptr) {
        size_t len = lengthOf(name);
        if (ns != nullptr && ns->prefix != nullptr) {
            if (putJoined(c, {{open, N - 1}, {ns->prefix, lengthOf(ns->prefix)}, {":", 1},
                              {name, len}, {close, M - 1}}))
                return;
        } else if (putJoined(c, {{open, N - 1}, {name, len}, {close, M - 1}})) {
            return;
        }
    }
    putLit(c, open);
    putQName(c, ns, name);
    putLit(c, close);
}

void putIndent(xmlSaveCtxt *c, int level) {
    if (level <= 0 || c->indentSize <= 0) return;
    int copies = level < c->indentCount ? level : c->indentCount;
    if (copies > 0) putOut(c->buf, c->indent, static_cast<size_t>(copies) * c->indentSize);
}

// A quoted literal: double quotes, or single quotes around a text holding
// double quotes, or double quotes with &quot; when it holds both.
void putQuoted(xmlSaveCtxt *c, const xmlChar *s) {
    const char *text = s != nullptr ? reinterpret_cast<const char *>(s) : "";
    bool hasDouble = std::strchr(text, '"') != nullptr;
    bool hasSingle = std::strchr(text, '\'') != nullptr;
    if (!hasDouble || !hasSingle) {
        const char *quote = hasDouble ? "'" : "\"";
        put(c, quote);
        put(c, text);
        put(c, quote);
        return;
    }
    putLit(c, "\"");
    for (const char *p = text; *p != 0; p++) {
        const char *q = std::strchr(p, '"');
        if (q == nullptr) {
            put(c, p);
            break;
        }
        putN(c, reinterpret_cast<const xmlChar *>(p), static_cast<size_t>(q - p));
        putLit(c, "&quot;");
        p = q;
    }
    putLit(c, "\"");
}

void putText(xmlSaveCtxt *c, const xmlChar *text) {
    size_t len = lengthOf(text);
    // Text that needs no escape and fits one chunk is the chunk itself.
    if (len <= kEscapeChunk && textPlainRun(text, len, c->escape) == len) {
        putOut(c->buf, reinterpret_cast<const char *>(text), len);
        return;
    }
    if (!writeEscaped(Sink{c->buf, nullptr}, text, len, c->escape)) c->invalidText = true;
}

void putAttrText(xmlSaveCtxt *c, const xmlChar *text, xmlDocPtr doc, xmlNodePtr node) {
    bool copyHigh = doc != nullptr && doc->encoding != nullptr && !c->attrRefsOnly;
    bool docEncodingSet = false;
    if (!writeAttrEscaped(Sink{c->buf, nullptr}, text, doc, node, copyHigh, &docEncodingSet))
        c->invalidText = true;
    // The bytes of this call stay references even though the document now
    // names an encoding: the output has no encoder for it.
    if (docEncodingSet) c->attrRefsOnly = true;
}

// The value of an attribute from its children: text escaped, entity
// references as they are.
void putAttrValue(xmlSaveCtxt *c, xmlAttrPtr attr) {
    for (xmlNodePtr child = attr->children; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE && child->content != nullptr) {
            putAttrText(c, child->content, attr->doc, reinterpret_cast<xmlNodePtr>(attr));
        } else if (child->type == XML_ENTITY_REF_NODE) {
            putLit(c, "&");
            put(c, child->name);
            putLit(c, ";");
        }
    }
}

// An attribute whose value is one text needing no escape, written in one
// piece; false (nothing written) for any other.
bool putPlainAttr(xmlSaveCtxt *c, xmlAttrPtr attr) {
    xmlNodePtr text = attr->children;
    if (text == nullptr || text->next != nullptr || text->type != XML_TEXT_NODE ||
        text->content == nullptr || attr->name == nullptr)
        return false;
    const xmlChar *value = text->content;
    size_t len = lengthOf(value);
    xmlDocPtr doc = attr->doc;
    bool copyHigh = doc != nullptr && doc->encoding != nullptr && !c->attrRefsOnly;
    if (attrPlainRun(value, len, copyHigh) != len) return false;
    size_t nameLen = lengthOf(attr->name);
    if (attr->ns != nullptr && attr->ns->prefix != nullptr)
        return putJoined(c, {{" ", 1}, {attr->ns->prefix, lengthOf(attr->ns->prefix)}, {":", 1},
                             {attr->name, nameLen}, {"=\"", 2}, {value, len}, {"\"", 1}});
    return putJoined(c, {{" ", 1}, {attr->name, nameLen}, {"=\"", 2}, {value, len}, {"\"", 1}});
}

void putAttr(xmlSaveCtxt *c, xmlAttrPtr attr) {
    if (putPlainAttr(c, attr)) return;
    putLit(c, " ");
    putQName(c, attr->ns, attr->name);
    putLit(c, "=\"");
    putAttrValue(c, attr);
    putLit(c, "\"");
}

// A namespace declaration. The name is escaped as an attribute value, so a
// '&' or '<' in it stays well formed, and an empty name is written as "".
void putNsDecl(xmlSaveCtxt *c, const xmlNs *ns, xmlDocPtr doc) {
    if (ns->type != XML_NAMESPACE_DECL || ns->href == nullptr || is(ns->prefix, "xml")) return;
    if (ns->prefix != nullptr) {
        putLit(c, " xmlns:");
        put(c, ns->prefix);
    } else {
        putLit(c, " xmlns");
    }
    putLit(c, "=\"");
    putAttrText(c, ns->href, doc, nullptr);
    putLit(c, "\"");
}

void putCData(xmlSaveCtxt *c, const xmlChar *content) {
    if (content == nullptr || *content == 0) {
        putLit(c, "<![CDATA[]]>");
        return;
    }
    // Each "]]>" splits the section after its "]]".
    const char *start = reinterpret_cast<const char *>(content);
    for (;;) {
        const char *end = std::strstr(start, "]]>");
        size_t len = end != nullptr ? static_cast<size_t>(end - start) + 2 : std::strlen(start);
        if (len == 0) break;
        putLit(c, "<![CDATA[");
        putN(c, reinterpret_cast<const xmlChar *>(start), len);
        putLit(c, "]]>");
        if (end == nullptr) break;
        start = end + 2;
    }
}

bool dtdHasDeclarations(const xmlDtd *dtd) {
    return dtd->entities != nullptr || dtd->elements != nullptr || dtd->attributes != nullptr ||
           dtd->notations != nullptr || dtd->paramEntities != nullptr;
}

// The start of a DTD; true when its children follow (the caller walks them
// and ends the DTD with leaveDtd).
bool enterDtd(xmlSaveCtxt *c, xmlDtdPtr dtd) {
    putLit(c, "<!DOCTYPE ");
    put(c, dtd->name);
    if (dtd->externalId != nullptr) {
        putLit(c, " PUBLIC ");
        putQuoted(c, dtd->externalId);
        putLit(c, " ");
        putQuoted(c, dtd->systemId);
    } else if (dtd->systemId != nullptr) {
        putLit(c, " SYSTEM ");
        putQuoted(c, dtd->systemId);
    }
    // Comments and processing instructions count too: they would be lost.
    if (!dtdHasDeclarations(dtd) && dtd->children == nullptr) {
        putLit(c, ">");
        return false;
    }
    putLit(c, " [\n");
    if (dtd->notations != nullptr && (dtd->doc == nullptr || dtd->doc->intSubset == dtd))
        xmlDumpNotationTable(c->buf->buffer, static_cast<xmlNotationTablePtr>(dtd->notations));
    if (dtd->children != nullptr && !c->inDtd) {
        c->inDtd = true;
        c->dtdFormat = c->format;
        c->dtdLevel = c->level;
        c->dtdDoc = c->doc;
        c->format = 0;
        c->level = -1;
        c->doc = dtd->doc;
        return true;
    }
    putLit(c, "]>");
    return false;
}

void leaveDtd(xmlSaveCtxt *c) {
    c->format = c->dtdFormat;
    c->level = c->dtdLevel;
    c->doc = c->dtdDoc;
    c->inDtd = false;
    putLit(c, "]>");
}

// The value of an attribute held as one text child, or NULL.
const xmlChar *plainValue(xmlAttrPtr attr) {
    if (attr->children == nullptr || attr->children->type != XML_TEXT_NODE ||
        attr->children->next != nullptr)
        return nullptr;
    return attr->children->content;
}

// True for a head element (child of html, grandchild of the document) with
// no meta child declaring the content type.
bool needsMeta(xmlNodePtr cur) {
    if (!is(cur->name, "head") || cur->parent == nullptr || !is(cur->parent->name, "html"))
        return false;
    xmlNodePtr top = cur->parent->parent;
    if (top == nullptr ||
        (top->type != XML_DOCUMENT_NODE && top->type != XML_HTML_DOCUMENT_NODE))
        return false;
    for (xmlNodePtr child = cur->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || !is(child->name, "meta")) continue;
        for (xmlAttrPtr a = child->properties; a != nullptr; a = a->next) {
            if (a->ns != nullptr || !is(a->name, "http-equiv")) continue;
            const xmlChar *v = plainValue(a);
            if (v != nullptr &&
                xmlStrcasecmp(v, reinterpret_cast<const xmlChar *>("Content-Type")) == 0)
                return false;
        }
    }
    return true;
}

void putMeta(xmlSaveCtxt *c, xmlNodePtr head) {
    putLit(c, "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=");
    const char *enc = c->encoding != nullptr ? c->encoding : "UTF-8";
    putAttrText(c, reinterpret_cast<const xmlChar *>(enc), head->doc, head);
    putLit(c, "\" />");
}

bool emptyValue(xmlAttrPtr attr) {
    return attr->children == nullptr || attr->children->content == nullptr ||
           attr->children->content[0] == 0;
}

// Attributes by the XHTML rules: empty boolean attributes get their own
// name as value (in the tree), and id, lang and xml:lang are completed.
void putXhtmlAttrs(xmlSaveCtxt *c, xmlNodePtr cur) {
    xmlAttrPtr id = nullptr, name = nullptr, lang = nullptr, xmlLang = nullptr;
    for (xmlAttrPtr a = cur->properties; a != nullptr; a = a->next) {
        if (a->ns == nullptr) {
            if (is(a->name, "id")) {
                id = a;
            } else if (is(a->name, "name")) {
                name = a;
            } else if (is(a->name, "lang")) {
                lang = a;
            } else if (emptyValue(a) && htmlIsBooleanAttr(a->name)) {
                xmlNodePtr value = xmlNewDocText(a->doc, a->name);
                if (value != nullptr) {
                    xmlFreeNodeList(a->children);
                    a->children = value;
                    a->last = value;
                    value->parent = reinterpret_cast<xmlNodePtr>(a);
                }
            }
        } else if (is(a->ns->prefix, "xml") && is(a->name, "lang")) {
            xmlLang = a;
        }
        putAttr(c, a);
    }
    if (name != nullptr && id == nullptr && cur->ns == nullptr && isOneOf(cur->name, kXhtmlNamed)) {
        putLit(c, " id=\"");
        putAttrValue(c, name);
        putLit(c, "\"");
    }
    if (lang != nullptr && xmlLang == nullptr) {
        putLit(c, " xml:lang=\"");
        putAttrValue(c, lang);
        putLit(c, "\"");
    } else if (xmlLang != nullptr && lang == nullptr) {
        putLit(c, " lang=\"");
        putAttrValue(c, xmlLang);
        putLit(c, "\"");
    }
}

// Per-walk state.
struct Walk {
    xmlSaveCtxt *c;
    bool xhtml;
    int depth = 0;       // containers open below the root of the walk
    int formatOff = -1;  // depth of the element whose content turned formatting off
};

bool writesAsElement(xmlElementType type) {
    return type == XML_ELEMENT_NODE || type == XML_ENTITY_NODE || type == XML_NOTATION_NODE ||
           type == XML_DOCUMENT_TYPE_NODE;
}

// An element's start tag and, without children, the whole element. True when
// its children follow.
bool enterElement(Walk &w, xmlNodePtr cur) {
    xmlSaveCtxt *c = w.c;
    bool hasChildren = cur->children != nullptr;
    if (c->format == 1 && hasChildren) {
        for (xmlNodePtr child = cur->children; child != nullptr; child = child->next) {
            if (child->type == XML_TEXT_NODE || child->type == XML_ENTITY_REF_NODE ||
                (!w.xhtml && child->type == XML_CDATA_SECTION_NODE)) {
                c->format = 0;
                w.formatOff = w.depth;
                break;
            }
        }
    }
    putTagName(c, "<", cur->ns, cur->name, "");
    for (xmlNsPtr ns = cur->nsDecls; ns != nullptr; ns = ns->next) putNsDecl(c, ns, cur->doc);
    bool meta = false;
    if (w.xhtml) {
        if (is(cur->name, "html") && cur->ns == nullptr && cur->nsDecls == nullptr) {
            putLit(c, " xmlns=\"");
            put(c, kXhtmlNamespace);
            putLit(c, "\"");
        }
        putXhtmlAttrs(c, cur);
        meta = needsMeta(cur);
    } else {
        for (xmlAttrPtr a = cur->properties; a != nullptr; a = a->next) putAttr(c, a);
    }

    if (!hasChildren) {
        if (w.xhtml) {
            bool emptyForm = (cur->ns == nullptr || cur->ns->prefix == nullptr) &&
                             isOneOf(cur->name, kXhtmlEmpty) &&
                             (cur->ns == nullptr || is(cur->ns->href, kXhtmlNamespace));
            if (emptyForm) {
                putLit(c, " />");
                return false;
            }
        } else if ((cur->type == XML_ELEMENT_NODE || cur->content == nullptr) &&
                   (c->options & XML_SAVE_NO_EMPTY_TAGS) == 0) {
            putLit(c, "/>");
            return false;
        }
    }
    putLit(c, ">");
    if (meta) {
        if (c->format == 1) {
            putLit(c, "\n");
            putIndent(c, c->level + 1);
        }
        putMeta(c, cur);
        if (!hasChildren && c->format == 1) putLit(c, "\n");
    }
    if (cur->type != XML_ELEMENT_NODE && cur->content != nullptr) putText(c, cur->content);
    if (hasChildren) {
        if (c->format == 1) putLit(c, "\n");
        if (c->level >= 0) c->level++;
        return true;
    }
    putTagName(c, "</", cur->ns, cur->name, ">");
    return false;
}

void leaveElement(Walk &w, xmlNodePtr cur) {
    xmlSaveCtxt *c = w.c;
    if (c->level > 0) c->level--;
    if (c->format == 1 && xmlIndentTreeOutput) putIndent(c, c->level);
    putTagName(c, "</", cur->ns, cur->name, ">");
    if (w.formatOff == w.depth) {
        c->format = 1;
        w.formatOff = -1;
    }
}

// Writes cur; true when it opened a container whose children follow.
bool enter(Walk &w, xmlNodePtr cur) {
    xmlSaveCtxt *c = w.c;
    switch (cur->type) {
    case XML_TEXT_NODE:
        if (cur->content == nullptr) return false;
        if (cur->name != xmlStringText &&
            (cur->name == xmlStringTextNoenc || is(cur->name, "textnoenc")))
            put(c, cur->content);
        else
            putText(c, cur->content);
        return false;
    case XML_CDATA_SECTION_NODE: putCData(c, cur->content); return false;
    case XML_ENTITY_REF_NODE:
        putLit(c, "&");
        put(c, cur->name);
        putLit(c, ";");
        return false;
    case XML_PROCESSING_INSTRUCTION_NODE:
        putLit(c, "<?");
        put(c, cur->name);
        if (cur->content != nullptr) {
            putLit(c, " ");
            put(c, cur->content);
        }
        putLit(c, "?>");
        return false;
    case XML_COMMENT_NODE:
        if (cur->content == nullptr) return false;
        putLit(c, "<!--");
        put(c, cur->content);
        putLit(c, "-->");
        return false;
    case XML_DOCUMENT_FRAGMENT_NODE: return cur->children != nullptr;
    case XML_DTD_NODE: return enterDtd(c, reinterpret_cast<xmlDtdPtr>(cur));
    case XML_ELEMENT_DECL:
        xmlDumpElementDecl(c->buf->buffer, reinterpret_cast<xmlElementPtr>(cur));
        return false;
    case XML_ATTRIBUTE_DECL:
        xmlDumpAttributeDecl(c->buf->buffer, reinterpret_cast<xmlAttributePtr>(cur));
        return false;
    case XML_ENTITY_DECL:
        xmlDumpEntityDecl(c->buf->buffer, reinterpret_cast<xmlEntityPtr>(cur));
        return false;
    default:
        if (writesAsElement(cur->type)) return enterElement(w, cur);
        return false;  // XInclude markers, and kinds that have no text form here
    }
}

void leave(Walk &w, xmlNodePtr cur) {
    if (cur->type == XML_DTD_NODE)
        leaveDtd(w.c);
    else if (writesAsElement(cur->type))
        leaveElement(w, cur);
}

void beforeChild(Walk &w, xmlNodePtr child) {
    xmlSaveCtxt *c = w.c;
    if (c->format != 1 || !xmlIndentTreeOutput) return;
    bool indented = child->type == XML_ELEMENT_NODE ||
                    (!w.xhtml && (child->type == XML_COMMENT_NODE ||
                                  child->type == XML_PROCESSING_INSTRUCTION_NODE));
    if (indented) putIndent(c, c->level);
}

void walk(xmlSaveCtxt *c, xmlNodePtr root, bool xhtml) {
    Walk w{c, xhtml};
    xmlNodePtr cur = root;
    for (;;) {
        if (enter(w, cur)) {
            w.depth++;
            cur = cur->children;
            beforeChild(w, cur);
            continue;
        }
        for (;;) {
            if (cur == root) return;
            xmlNodePtr parent = cur->parent;
            if (c->format == 1) putLit(c, "\n");
            if (cur->next != nullptr) {
                cur = cur->next;
                beforeChild(w, cur);
                break;
            }
            cur = parent;
            w.depth--;
            leave(w, cur);
        }
    }
}

// Installs an encoder for enc on an output that has none. *switched tells
// whether one was installed (none is needed for UTF-8 and ASCII).
int switchEncoder(xmlSaveCtxt *c, const char *enc, bool *switched) {
    *switched = false;
    xmlCharEncoding number = xmlParseCharEncoding(enc);
    if (number == XML_CHAR_ENCODING_UTF8 || number == XML_CHAR_ENCODING_NONE ||
        number == XML_CHAR_ENCODING_ASCII)
        return 0;
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(enc);
    if (handler == nullptr) {
        raiseSaveError(XML_SAVE_UNKNOWN_ENCODING, nullptr, enc);
        return -1;
    }
    xmlOutputBufferPtr buf = c->buf;
    // Text queued before belongs to the output as it was.
    if (buf->writeFunc != nullptr) xmlOutputBufferFlush(buf);
    xmlBufferPtr encoded = xmlBufferCreate();
    if (encoded == nullptr) {
        raiseNoMemory("creating encoding buffer");
        xmlCharEncCloseFunc(handler);
        return -1;
    }
    xmlBufferSetAllocationScheme(encoded, XML_ALLOC_DOUBLING);
    buf->encoded = encoded;
    buf->handler = handler;
    xmlCharEncOutFunc(handler, encoded, nullptr);
    *switched = true;
    return 0;
}

void restoreEncoder(xmlSaveCtxt *c) {
    xmlOutputBufferPtr buf = c->buf;
    xmlOutputBufferFlush(buf);
    // An output without a writer keeps its encoded bytes, so it keeps the
    // encoder that made them.
    if (buf->writeFunc == nullptr && buf->encoded != nullptr && buf->encoded->length > 0) return;
    xmlCharEncCloseFunc(buf->handler);
    buf->handler = nullptr;
    xmlBufferFree(buf->encoded);
    buf->encoded = nullptr;
}

// The encoding the HTML writer gets, as document writing chooses it.
const char *htmlEncoding(xmlDocPtr doc, const char *enc) {
    if (enc != nullptr) {
        htmlSetMetaEncoding(doc, reinterpret_cast<const xmlChar *>(enc));
        return enc;
    }
    const xmlChar *meta = htmlGetMetaEncoding(doc);
    return meta != nullptr ? reinterpret_cast<const char *>(meta) : "HTML";
}

int writeHtml(xmlSaveCtxt *c, xmlDocPtr doc, xmlNodePtr node, const char *enc) {
    enc = htmlEncoding(doc, enc);
    bool switched = false;
    if (c->encoding == nullptr && c->buf->handler == nullptr &&
        switchEncoder(c, enc, &switched) != 0)
        return -1;
    if (node == nullptr)
        htmlDocContentDumpFormatOutput(c->buf, doc, enc, c->format);
    else
        htmlNodeDumpFormatOutput(c->buf, doc, node, enc, c->format);
    if (switched) restoreEncoder(c);
    return 0;
}

bool isDocument(const xmlNode *node) {
    return node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
}

int writeXmlDocument(xmlSaveCtxt *c, xmlDocPtr doc, const char *enc) {
    bool switched = false;
    xmlCharEncodingOutputFunc escape = c->escape, escapeAttr = c->escapeAttr;
    if (enc != nullptr && c->encoding == nullptr && c->buf->handler == nullptr &&
        (c->options & XML_SAVE_NO_DECLARATION) == 0) {
        if (c->escape == asciiEscape) c->escape = nullptr;
        if (c->escapeAttr == asciiEscape) c->escapeAttr = nullptr;
        if (switchEncoder(c, enc, &switched) != 0) {
            c->escape = escape;
            c->escapeAttr = escapeAttr;
            return -1;
        }
    }
    if ((c->options & XML_SAVE_NO_DECLARATION) == 0) {
        putLit(c, "<?xml version=");
        if (doc->version != nullptr)
            putQuoted(c, doc->version);
        else
            putLit(c, "\"1.0\"");
        if (enc != nullptr) {
            putLit(c, " encoding=");
            putQuoted(c, reinterpret_cast<const xmlChar *>(enc));
        }
        if (doc->standalone == 0)
            putLit(c, " standalone=\"no\"");
        else if (doc->standalone == 1)
            putLit(c, " standalone=\"yes\"");
        putLit(c, "?>\n");
    }
    bool xhtml = (c->options & XML_SAVE_XHTML) != 0;
    if ((c->options & XML_SAVE_NO_XHTML) == 0) {
        xmlDtdPtr dtd = xmlGetIntSubset(doc);
        if (dtd != nullptr) xhtml = xmlIsXHTML(dtd->systemId, dtd->externalId) == 1;
    }
    int format = c->format, level = c->level;
    for (xmlNodePtr child = doc->children; child != nullptr; child = child->next) {
        c->level = 0;
        writeTree(c, child, xhtml);
        putLit(c, "\n");
    }
    c->format = format;
    c->level = level;
    if (switched) restoreEncoder(c);
    c->escape = escape;
    c->escapeAttr = escapeAttr;
    return 0;
}

}  // namespace

int writeDocument(xmlSaveCtxt *c, xmlDocPtr doc) {
    if (doc == nullptr || !isDocument(reinterpret_cast<xmlNodePtr>(doc))) return -1;
    const xmlChar *docEncoding = doc->encoding;
    const char *enc = c->encoding;
    if (enc != nullptr)
        doc->encoding = reinterpret_cast<const xmlChar *>(enc);
    else if (doc->encoding != nullptr)
        enc = reinterpret_cast<const char *>(doc->encoding);
    else if (doc->charset != XML_CHAR_ENCODING_UTF8)
        enc = xmlGetCharEncodingName(static_cast<xmlCharEncoding>(doc->charset));

    int result;
    bool html = (doc->type == XML_HTML_DOCUMENT_NODE &&
                 (c->options & (XML_SAVE_AS_XML | XML_SAVE_XHTML)) == 0) ||
                (c->options & XML_SAVE_AS_HTML) != 0;
    if (html)
        result = writeHtml(c, doc, nullptr, enc);
    else
        result = writeXmlDocument(c, doc, enc);
    if (c->encoding != nullptr) doc->encoding = docEncoding;
    return result;
}

int writeTree(xmlSaveCtxt *c, xmlNodePtr node, bool xhtml) {
    if (node == nullptr) return -1;
    if (isDocument(node)) return writeDocument(c, reinterpret_cast<xmlDocPtr>(node));
    if (node->type == XML_NAMESPACE_DECL) {
        putNsDecl(c, reinterpret_cast<xmlNsPtr>(node), c->doc);
        return 0;
    }
    if ((c->options & XML_SAVE_XHTML) != 0) {
        xhtml = true;
    } else if ((node->doc != nullptr && node->doc->type == XML_HTML_DOCUMENT_NODE &&
                (c->options & XML_SAVE_AS_XML) == 0) ||
               (c->options & XML_SAVE_AS_HTML) != 0) {
        const char *enc = c->encoding;
        if (enc == nullptr && node->doc != nullptr)
            enc = reinterpret_cast<const char *>(node->doc->encoding);
        return writeHtml(c, node->doc, node, enc);
    }
    if (node->type == XML_ATTRIBUTE_NODE) {
        putAttr(c, reinterpret_cast<xmlAttrPtr>(node));
        return 0;
    }
    walk(c, node, xhtml);
    return 0;
}

}  // namespace orvex::save

extern "C" {

ORVEX_API int xmlIsXHTML(const xmlChar *systemID, const xmlChar *publicID) {
    if (systemID == nullptr && publicID == nullptr) return -1;
    static constexpr const char *kPublic[] = {"-//W3C//DTD XHTML 1.0 Strict//EN",
                                              "-//W3C//DTD XHTML 1.0 Frameset//EN",
                                              "-//W3C//DTD XHTML 1.0 Transitional//EN", nullptr};
    static constexpr const char *kSystem[] = {
        "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd",
        "http://www.w3.org/TR/xhtml1/DTD/xhtml1-frameset.dtd",
        "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd", nullptr};
    if (publicID != nullptr && orvex::save::isOneOf(publicID, kPublic)) return 1;
    if (systemID != nullptr && orvex::save::isOneOf(systemID, kSystem)) return 1;
    return 0;
}

}  // extern "C"
