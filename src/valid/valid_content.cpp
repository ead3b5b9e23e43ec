// Element content models: making, copying and freeing particles, and the
// bounded text form used in messages.
//
// Models nest as deep as their text does, so no walk here recurses: the
// copy keeps its way back in the links of the copy itself, the free turns
// the tree into a chain by rotation, and the text form keeps an explicit
// stack whose depth is bounded by the text it writes.

#include "valid/valid_internal.h"

#include "valid/frame_stack.h"

namespace orvex::valid {

namespace {

bool validType(int type) { return type >= XML_CONTENT_PCDATA && type <= XML_CONTENT_OR; }

bool isGroup(const xmlElementContent *c) {
    return c != nullptr && (c->type == XML_CONTENT_SEQ || c->type == XML_CONTENT_OR);
}

// Whether the second child of a group is written in parentheses: a group
// of the other kind, or of the same kind that has its own occurrence.
bool parenthesizeSecond(const xmlElementContent *group, const xmlElementContent *c2) {
    if (!isGroup(c2)) return false;
    return c2->type != group->type || c2->occurrence != XML_CONTENT_ONCE;
}

const char *occurrenceMark(int occurrence) {
    switch (occurrence) {
    case XML_CONTENT_OPT: return "?";
    case XML_CONTENT_MULT: return "*";
    case XML_CONTENT_PLUS: return "+";
    default: return "";
    }
}

void freeParticle(const xmlDoc *doc, xmlElementContent *c) {
    freeDocString(doc, c->name);
    freeDocString(doc, c->prefix);
    xmlFree(c);
}

// A new particle with src's kind, occurrence and names, without links.
xmlElementContent *copyParticle(const xmlDoc *doc, const xmlElementContent *src) {
    auto *c = static_cast<xmlElementContent *>(xmlMalloc(sizeof(xmlElementContent)));
    if (c == nullptr) return nullptr;
    std::memset(static_cast<void *>(c), 0, sizeof(*c));
    c->type = src->type;
    c->occurrence = src->occurrence;
    bool failed = false;
    c->name = docString(doc, src->name, &failed);
    c->prefix = docString(doc, src->prefix, &failed);
    if (failed) {
        freeParticle(doc, c);
        return nullptr;
    }
    return c;
}

void freeModel(const xmlDoc *doc, xmlElementContent *cur) {
    while (cur != nullptr) {
        if (!validType(cur->type)) {
            errValid(nullptr, kErrInternal, "Internal: ELEMENT content corrupted invalid type\n",
                     nullptr);
            return;
        }
        xmlElementContent *left = cur->child1;
        if (left != nullptr) {
            // Rotate: the first child's subtree moves up, cur becomes its
            // second child. Each rotation shortens the first-child spine.
            cur->child1 = left->child2;
            left->child2 = cur;
            cur = left;
            continue;
        }
        xmlElementContent *next = cur->child2;
        freeParticle(doc, cur);
        cur = next;
    }
}

// Copies the model under src. While the first subtree of a copy node is
// being built, that node's child2 holds the source node it copies; the
// walk finds its way back up through the copies' parent links.
xmlElementContent *copyModel(const xmlDoc *doc, const xmlElementContent *src) {
    xmlElementContent *root = copyParticle(doc, src);
    if (root == nullptr) return nullptr;
    const xmlElementContent *s = src;
    xmlElementContent *c = root;
    bool down = true;  // arriving at (s, c) from above
    for (;;) {
        if (down && s->child1 != nullptr) {
            xmlElementContent *c1 = copyParticle(doc, s->child1);
            if (c1 == nullptr) break;
            c1->parent = c;
            c->child1 = c1;
            c->child2 = const_cast<xmlElementContent *>(s);
            s = s->child1;
            c = c1;
            continue;
        }
        // The first subtree is done (or absent): the second one.
        if (s->child2 != nullptr) {
            xmlElementContent *c2 = copyParticle(doc, s->child2);
            if (c2 == nullptr) break;
            c2->parent = c;
            c->child2 = c2;
            s = s->child2;
            c = c2;
            down = true;
            continue;
        }
        // Both done: up to the nearest ancestor whose second subtree is
        // still to copy.
        for (;;) {
            xmlElementContent *p = c->parent;
            if (p == nullptr) return root;
            if (p->child1 == c) {
                s = p->child2;
                p->child2 = nullptr;
                c = p;
                break;
            }
            c = p;
        }
        down = false;
    }
    // Out of memory at c: clear the source pointers parked on the way up,
    // then free what was built.
    for (xmlElementContent *x = c; x->parent != nullptr; x = x->parent)
        if (x->parent->child1 == x) x->parent->child2 = nullptr;
    freeModel(doc, root);
    return nullptr;
}

// --- the bounded text form --------------------------------------------------------

class BoundedText {
public:
    BoundedText(char *buf, int size)
        : buf_(buf), size_(size), len_(static_cast<long long>(std::strlen(buf))) {}
    long long room() const { return size_ - len_; }
    bool endsWithDot() const { return len_ > 0 && buf_[len_ - 1] == '.'; }
    // Appends s; the callers' room checks keep it inside the buffer, and the
    // bound here makes sure of it.
    void add(const char *s) {
        size_t n = std::strlen(s);
        if (room() <= 0) return;
        size_t fit = static_cast<size_t>(room() - 1);
        if (n > fit) n = fit;
        std::memcpy(buf_ + len_, s, n);
        len_ += static_cast<long long>(n);
        buf_[len_] = 0;
    }
    void add(const xmlChar *s) { add(reinterpret_cast<const char *>(s)); }
    // " ..." when fewer than 50 bytes remain; true when the caller stops.
    bool outOfRoom() {
        if (room() >= 50) return false;
        if (room() > 4 && !endsWithDot()) add(" ...");
        return true;
    }

private:
    char *buf_;
    long long size_;
    long long len_;
};

struct TextFrame {
    const xmlElementContent *node;
    bool englob;
    int stage;  // 0 enter, 1 after the first child, 2 leave
};

void snprintModel(char *buf, int size, const xmlElementContent *content, bool englob) {
    BoundedText out(buf, size);
    FrameStack<TextFrame, 64> stack;
    if (!stack.push({content, englob, 0})) return;
    while (!stack.empty()) {
        TextFrame f = stack.top();
        const xmlElementContent *n = f.node;
        if (f.stage == 0) {
            if (n == nullptr || out.outOfRoom()) {
                stack.pop();
                continue;
            }
            if (f.englob) out.add("(");
            switch (n->type) {
            case XML_CONTENT_PCDATA: out.add("#PCDATA"); break;
            case XML_CONTENT_ELEMENT:
                if (n->prefix != nullptr) {
                    if (out.room() < static_cast<long long>(byteLength(n->prefix)) + 10) {
                        out.add(" ...");
                        stack.pop();
                        continue;
                    }
                    out.add(n->prefix);
                    out.add(":");
                }
                if (out.room() < static_cast<long long>(byteLength(n->name)) + 10) {
                    out.add(" ...");
                    stack.pop();
                    continue;
                }
                if (n->name != nullptr) out.add(n->name);
                break;
            case XML_CONTENT_SEQ:
            case XML_CONTENT_OR:
                stack.top().stage = 1;
                // Past what the stack can hold the text stops.
                if (!stack.push({n->child1, isGroup(n->child1), 0})) return;
                continue;
            default: break;
            }
            stack.top().stage = 2;
            continue;
        }
        if (f.stage == 1) {
            if (out.outOfRoom()) {
                stack.pop();
                continue;
            }
            out.add(n->type == XML_CONTENT_SEQ ? " , " : " | ");
            stack.top().stage = 2;
            if (!stack.push({n->child2, parenthesizeSecond(n, n->child2), 0})) return;
            continue;
        }
        stack.pop();
        if (out.room() <= 2) continue;
        if (f.englob) out.add(")");
        out.add(occurrenceMark(n->occurrence));
    }
}

}  // namespace

}  // namespace orvex::valid

using namespace orvex::valid;

ORVEX_API xmlElementContentPtr xmlNewDocElementContent(xmlDocPtr doc, const xmlChar *name,
                                                       xmlElementContentType type) {
    switch (type) {
    case XML_CONTENT_ELEMENT:
        if (name == nullptr)
            errValid(nullptr, kErrInternal, "xmlNewElementContent : name == NULL !\n", nullptr);
        break;
    case XML_CONTENT_PCDATA:
    case XML_CONTENT_SEQ:
    case XML_CONTENT_OR:
        if (name != nullptr)
            errValid(nullptr, kErrInternal, "xmlNewElementContent : name != NULL !\n", nullptr);
        break;
    default:
        errValid(nullptr, kErrInternal, "Internal: ELEMENT content corrupted invalid type\n",
                 nullptr);
        return nullptr;
    }
    auto *ret = static_cast<xmlElementContentPtr>(xmlMalloc(sizeof(xmlElementContent)));
    if (ret == nullptr) {
        errMemory(nullptr, "malloc failed");
        return nullptr;
    }
    std::memset(static_cast<void *>(ret), 0, sizeof(*ret));
    ret->type = type;
    ret->occurrence = XML_CONTENT_ONCE;
    if (name != nullptr) {
        bool failed = false;
        int plen = 0;
        const xmlChar *local = xmlSplitQName3(name, &plen);
        if (local != nullptr) {
            ret->prefix = docString(doc, name, static_cast<size_t>(plen), &failed);
            ret->name = docString(doc, local, &failed);
        } else {
            ret->name = docString(doc, name, &failed);
        }
        if (failed) {
            freeDocString(doc, ret->prefix);
            freeDocString(doc, ret->name);
            xmlFree(ret);
            errMemory(nullptr, "malloc failed");
            return nullptr;
        }
    }
    return ret;
}

ORVEX_API xmlElementContentPtr xmlNewElementContent(const xmlChar *name,
                                                    xmlElementContentType type) {
    return xmlNewDocElementContent(nullptr, name, type);
}

ORVEX_API xmlElementContentPtr xmlCopyDocElementContent(xmlDocPtr doc,
                                                        xmlElementContentPtr content) {
    if (content == nullptr) return nullptr;
    xmlElementContentPtr ret = copyModel(doc, content);
    if (ret == nullptr) errMemory(nullptr, "malloc failed");
    return ret;
}

ORVEX_API xmlElementContentPtr xmlCopyElementContent(xmlElementContentPtr content) {
    return xmlCopyDocElementContent(nullptr, content);
}

ORVEX_API void xmlFreeDocElementContent(xmlDocPtr doc, xmlElementContentPtr cur) {
    freeModel(doc, cur);
}

ORVEX_API void xmlFreeElementContent(xmlElementContentPtr cur) { freeModel(nullptr, cur); }

ORVEX_API void xmlSnprintfElementContent(char *buf, int size, xmlElementContentPtr content,
                                         int englob) {
    if (buf == nullptr || content == nullptr || size <= 0) return;
    snprintModel(buf, size, content, englob != 0);
}

ORVEX_API void xmlSprintfElementContent(char *buf, xmlElementContentPtr content, int englob) {
    // Obsolete: without a size the text cannot be bounded.
    (void)buf;
    (void)content;
    (void)englob;
}
