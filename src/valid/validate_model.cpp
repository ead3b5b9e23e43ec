// Content models of element content: their translation into automata, kept
// with the declaration, and the check of an element's children against
// them, with the expected/found message on failure.

#include <orvex/xmlautomata.h>

#include "valid/validate_internal.h"

namespace orvex::valid {

namespace {

// Size of one message text. checkChildrenContent holds two such buffers at once, so a failed check
// takes 10000 bytes of stack for them.
constexpr int kTextBuffer = 5000;

// One group being translated. rest is what remains of its right-nested
// chain; restPending tells whether rest still has to be translated (it may
// itself be NULL, which is an error reported when translated).
struct GroupFrame {
    xmlElementContent *group;
    xmlElementContent *rest;
    bool restPending;
    xmlAutomataState *old;  // sequence: state before; choice: start state
    xmlAutomataState *end;  // choice: common end state
};

// Extends the automaton from cur_, the state reached after everything translated so far. Groups
// still open wait as frames on groups_, so nesting depth does not become recursion depth. The
// automaton is borrowed: buildModel creates it, compiles it and frees it.
class Translator {
public:
    Translator(xmlValidCtxt *ctxt, xmlElement *decl, xmlAutomata *am)
        : ctxt_(ctxt), decl_(decl), am_(am) {}

    // Translates the model from state start; the last state, or nullptr
    // after a reported failure.
    xmlAutomataState *run(xmlAutomataState *start);

private:
    bool leaf(xmlElementContent *c);
    bool openGroup(xmlElementContent *c);
    bool step();
    bool closeGroup(GroupFrame &f);
    bool need(xmlAutomataState *s) {
        if (s != nullptr) return true;
        errMemory(ctxt_, "Building content model");
        return false;
    }
    xmlAutomataState *eps(xmlAutomataState *from, xmlAutomataState *to) {
        return xmlAutomataNewEpsilon(am_, from, to);
    }

    xmlValidCtxt *ctxt_;
    xmlElement *decl_;
    xmlAutomata *am_;
    xmlAutomataState *cur_ = nullptr;
    FrameStack<GroupFrame, 16> groups_;
};

bool Translator::leaf(xmlElementContent *c) {
    if (c == nullptr) {
        errValidNode(ctxt_, decl_, kErrInternal, "Found NULL content in content model of %s\n",
                     decl_->name, nullptr, nullptr);
        return false;
    }
    if (c->type == XML_CONTENT_PCDATA) {
        errValidNode(ctxt_, decl_, kErrInternal, "Found PCDATA in content model of %s\n",
                     decl_->name, nullptr, nullptr);
        return false;
    }
    if (c->type != XML_CONTENT_ELEMENT) {
        errValidNode(ctxt_, decl_, kErrInternal, "ContentModel broken for element %s\n",
                     decl_->name, nullptr, nullptr);
        return false;
    }
    // The transition carries the qualified name, prefix included. checkChildrenContent builds its
    // tokens the same way from the node's namespace prefix, and the two spellings have to agree
    // for a child to match.
    QName q(c->name, c->prefix);
    if (q.get() == nullptr) {
        errMemory(ctxt_, "Building content model");
        return false;
    }
    xmlAutomataState *old = cur_;
    // With s0 as the current state, a? adds a transition on a to s1 and an epsilon from s0 to s1.
    // a+ adds the transition to s1 and a loop on s1. a* adds an epsilon to s1 and a loop on s1. A
    // plain a adds just the transition.
    switch (c->occurrence) {
        case XML_CONTENT_OPT:
            cur_ = xmlAutomataNewTransition(am_, cur_, nullptr, q.get(), nullptr);
            return need(cur_) && need(eps(old, cur_));
        case XML_CONTENT_PLUS:
            cur_ = xmlAutomataNewTransition(am_, cur_, nullptr, q.get(), nullptr);
            return need(cur_) && need(xmlAutomataNewTransition(am_, cur_, cur_, q.get(), nullptr));
        case XML_CONTENT_MULT:
            // The loop needs a state of its own. On the shared start state of (a*|b) it would let
            // a be followed by b, since the second branch leaves from that same state.
            cur_ = eps(cur_, nullptr);
            return need(cur_) && need(xmlAutomataNewTransition(am_, cur_, cur_, q.get(), nullptr));
        default:
            cur_ = xmlAutomataNewTransition(am_, cur_, nullptr, q.get(), nullptr);
            return need(cur_);
    }
}

// Starts translating a particle: a leaf is done at once, a group gets a
// frame whose first child is translated next.
bool Translator::openGroup(xmlElementContent *c) {
    // Nested first children open one group after the other, without
    // recursion; the innermost first particle is a leaf.
    while (c != nullptr && (c->type == XML_CONTENT_SEQ || c->type == XML_CONTENT_OR)) {
        GroupFrame f{c, c->child2, true, nullptr, nullptr};
        bool repeated = c->occurrence == XML_CONTENT_MULT || c->occurrence == XML_CONTENT_PLUS;
        if (c->type == XML_CONTENT_SEQ) {
            // closeGroup may lead an epsilon back to f.old, so an optional or repeated sequence
            // starts on a fresh state. Going back to a state shared with the enclosing model could
            // continue into another branch of an outer choice.
            if (c->occurrence != XML_CONTENT_ONCE) {
                cur_ = eps(cur_, nullptr);
                if (!need(cur_)) return false;
            }
            f.old = cur_;
        } else {
            if (repeated) {
                cur_ = eps(cur_, nullptr);
                if (!need(cur_)) return false;
            }
            f.old = cur_;
            // Branches of a choice finish in different states. step() links each of them to this
            // common end, and closeGroup continues from it.
            f.end = xmlAutomataNewState(am_);
            if (!need(f.end)) return false;
        }
        if (!groups_.push(f)) {
            errMemory(ctxt_, "Building content model");
            return false;
        }
        c = c->child1;
    }
    return leaf(c);
}

// Adds the group's own occurrence once its children are done. For (a,b)* entered at s0, openGroup
// made s1 as old, a leads to s2 and b to s3. Here s4 is added after s3, then an epsilon from s1 to
// s4 for zero rounds and one from s3 to s1 for another round.
bool Translator::closeGroup(GroupFrame &f) {
    xmlAutomataState *end = f.group->type == XML_CONTENT_SEQ ? cur_ : f.end;
    xmlAutomataState *old = f.old;
    cur_ = eps(end, nullptr);
    if (!need(cur_)) return false;
    bool ok = true;
    switch (f.group->occurrence) {
        case XML_CONTENT_OPT:
            ok = need(eps(old, cur_));
            break;
        case XML_CONTENT_MULT:
            ok = need(eps(old, cur_)) && need(eps(end, old));
            break;
        case XML_CONTENT_PLUS:
            ok = need(eps(end, old));
            break;
        default:
            break;
    }
    return ok;
}

// Called after a child of the top group has been translated: links a
// choice branch to its end, then opens the next child or closes the group.
bool Translator::step() {
    GroupFrame &f = groups_.top();
    bool choice = f.group->type == XML_CONTENT_OR;
    if (choice && !need(eps(cur_, f.end))) return false;
    if (!f.restPending) {
        // closeGroup still reads the frame after it has left the stack, hence the copy.
        GroupFrame done = f;
        groups_.pop();
        return closeGroup(done);
    }
    xmlElementContent *next = f.rest;
    // A long list is one frame, not one per link. (a,b,c) is stored as a followed by the group
    // (b,c): after a, this takes b and keeps c as rest; after b, c is no group, so restPending
    // drops and c is the last child. An inner group with its own occurrence, as in (a,(b,c)*),
    // fails the test and gets a frame of its own.
    if (next != nullptr && next->type == f.group->type && next->occurrence == XML_CONTENT_ONCE) {
        f.rest = next->child2;
        next = next->child1;
    } else {
        f.restPending = false;
    }
    // Each branch leaves from the start of the choice, not from the end of the branch before it.
    if (choice) cur_ = f.old;
    // A group opened here is finished by later steps; a leaf is finished now.
    return openGroup(next);
}

xmlAutomataState *Translator::run(xmlAutomataState *start) {
    cur_ = start;
    // openGroup returns true only after finishing a leaf, so step() can rely on a child of the top
    // group being complete. A model that is a single element leaves the stack empty and the loop
    // does not run.
    if (!openGroup(decl_->content)) return nullptr;
    while (!groups_.empty()) {
        if (!step()) return nullptr;
    }
    return cur_;
}

// The text of a children list for the content message, bounded by size.
void appendRoom(char *buf, size_t size, const char *s) {
    size_t len = std::strlen(buf);
    size_t n = std::strlen(s);
    // A string that does not fit with its terminator is dropped whole, so the buffer stays
    // terminated and no name is cut in the middle.
    if (len + n + 1 > size) return;
    std::memcpy(buf + len, s, n + 1);
}

bool roomFor(char *buf, size_t size, size_t need) {
    size_t len = std::strlen(buf);
    if (size - len >= need) return true;
    // The ellipsis takes four bytes and the terminator a fifth, hence more than 4. The test for a
    // final dot keeps a second ellipsis from following the first.
    if (size - len > 4 && (len == 0 || buf[len - 1] != '.')) appendRoom(buf, size, " ...");
    return false;
}

void childrenText(char *buf, size_t size, xmlNode *list) {
    for (xmlNode *cur = list; cur != nullptr; cur = cur->next) {
        // The 50 bytes cover the short fixed pieces added for a node; names are of unknown length
        // and get their own check below, with 10 bytes to spare for the colon, the separator and
        // the closing parenthesis.
        if (!roomFor(buf, size, 50)) return;
        switch (cur->type) {
            case XML_ELEMENT_NODE: {
                if (cur->ns != nullptr && cur->ns->prefix != nullptr) {
                    if (!roomFor(buf, size, byteLength(cur->ns->prefix) + 10)) return;
                    appendRoom(buf, size, reinterpret_cast<const char *>(cur->ns->prefix));
                    appendRoom(buf, size, ":");
                }
                if (!roomFor(buf, size, byteLength(cur->name) + 10)) return;
                if (cur->name != nullptr)
                    appendRoom(buf, size, reinterpret_cast<const char *>(cur->name));
                break;
            }
            case XML_TEXT_NODE:
                if (!allBlank(cur->content, byteLength(cur->content))) appendRoom(buf, size, "CDATA");
                break;
            case XML_CDATA_SECTION_NODE:
            case XML_ENTITY_REF_NODE:
                appendRoom(buf, size, "CDATA");
                break;
            case XML_ATTRIBUTE_NODE:
            case XML_DOCUMENT_NODE:
            case XML_DOCUMENT_TYPE_NODE:
            case XML_DOCUMENT_FRAGMENT_NODE:
            case XML_NOTATION_NODE:
            case XML_HTML_DOCUMENT_NODE:
            case XML_NAMESPACE_DECL:
                appendRoom(buf, size, "???");
                break;
            default:
                break;
        }
        if (cur->next != nullptr) appendRoom(buf, size, " ");
    }
}

// Builds the model of decl; ctxt may be NULL (its automaton fields are then
// those of a scratch context). Returns 1, or 0 when nothing usable was built.
int buildModel(xmlValidCtxt *ctxt, xmlElement *decl) {
    if (decl->contentType != XML_DECL_CHILDREN) return 1;
    if (decl->compiledModel != nullptr) {
        // A model that is not deterministic stays cached with the declaration. Later calls come
        // through here, clear valid and return 0 without repeating the message.
        if (xmlRegexpIsDeterminist(decl->compiledModel) == 1) return 1;
        if (ctxt != nullptr) ctxt->valid = 0;
        return 0;
    }
    // Lets the code below use one path with or without a caller's context. Errors are still
    // reported through ctxt, not through the scratch one.
    xmlValidCtxt scratch{};
    xmlValidCtxt *holder = ctxt != nullptr ? ctxt : &scratch;
    holder->automaton = xmlNewAutomata();
    if (holder->automaton == nullptr) {
        errValidNode(ctxt, decl, kErrInternal, "Cannot create automata for element %s\n",
                     decl->name, nullptr, nullptr);
        return 0;
    }
    holder->automatonState = xmlAutomataGetInitState(holder->automaton);
    xmlAutomataState *last = nullptr;
    {
        Translator tr(ctxt, decl, holder->automaton);
        last = tr.run(holder->automatonState);
    }
    if (last != nullptr) {
        holder->automatonState = last;
        if (xmlAutomataSetFinalState(holder->automaton, last) == 0)
            decl->compiledModel = xmlAutomataCompile(holder->automaton);
        // Reached both when the final state could not be set and when compiling failed. A failed
        // translation has already been reported by the Translator and skips this block.
        if (decl->compiledModel == nullptr) errMemory(ctxt, "Building content model");
    }
    // The state belongs to the automaton, so the context must not keep either pointer once the
    // automaton is freed. The compiled model stays with the declaration.
    holder->automatonState = nullptr;
    xmlFreeAutomata(holder->automaton);
    holder->automaton = nullptr;
    if (decl->compiledModel == nullptr) return 0;
    if (xmlRegexpIsDeterminist(decl->compiledModel) != 1) {
        char expr[kTextBuffer];
        expr[0] = 0;
        xmlSnprintfElementContent(expr, kTextBuffer, decl->content, 1);
        errValidNode(ctxt, decl, kErrNotDeterminist, "Content model of %s is not determinist: %s\n",
                     decl->name, U(expr), nullptr);
        if (ctxt != nullptr) ctxt->valid = 0;
        return 0;
    }
    return 1;
}

}  // namespace

bool allBlank(const xmlChar *s, size_t n) {
    // An empty run counts as blank, so an empty text node is no violation in element content.
    for (size_t i = 0; i < n; i++)
        if (!isBlankChar(s[i])) return false;
    return true;
}

xmlEntity *entityOf(xmlNode *ref) {
    // A declaration linked under the reference is taken first; the lookup by name is the fallback
    // and needs both a document and a name.
    if (ref->children != nullptr && ref->children->type == XML_ENTITY_DECL)
        return reinterpret_cast<xmlEntity *>(ref->children);
    if (ref->doc == nullptr || ref->name == nullptr) return nullptr;
    return xmlGetDocEntity(ref->doc, ref->name);
}

xmlNode *ContentWalk::next(bool *failed) {
    // Entity nesting deeper than this can only come from a corrupt tree.
    constexpr int kMaxEntityDepth = 10000;
    for (;;) {
        // A loop, not a single test, because several entities can end at the same point: if the
        // reference was itself the last node of an outer entity, its next is null and the outer
        // level has to be left too.
        while (cur_ == nullptr) {
            if (refs_.empty()) return nullptr;
            cur_ = refs_.top()->next;
            refs_.pop();
            depth_--;
        }
        xmlNode *n = cur_;
        if (n->type == XML_ENTITY_REF_NODE) {
            xmlEntity *ent = entityOf(n);
            // For the children x, &e; and y, where e holds a and b, the walk yields x, a, b, y. A
            // reference that is unresolved, empty or nested beyond the limit is passed over
            // without being returned.
            if (ent != nullptr && ent->children != nullptr && depth_ < kMaxEntityDepth) {
                if (!refs_.push(n)) {
                    *failed = true;
                    return nullptr;
                }
                depth_++;
                cur_ = ent->children;
                continue;
            }
            cur_ = n->next;
            continue;
        }
        cur_ = n->next;
        return n;
    }
}

int checkChildrenContent(xmlValidCtxt *ctxt, xmlDoc *doc, xmlElement *decl, xmlNode *elem) {
    (void)doc;
    if (decl->compiledModel == nullptr) buildModel(ctxt, decl);
    // A return of -1 means the content could not be judged, as opposed to 0 for content that
    // breaks the model. Callers have to keep the two apart.
    if (decl->compiledModel == nullptr || xmlRegexpIsDeterminist(decl->compiledModel) != 1)
        return -1;
    xmlRegExecCtxt *exec = xmlRegNewExecCtxt(decl->compiledModel, nullptr, nullptr);
    if (exec == nullptr) {
        errMemory(ctxt, "malloc failed");
        return -1;
    }
    int ret = 1;
    bool stopped = false;
    ContentWalk walk(elem->children);
    for (;;) {
        bool failed = false;
        xmlNode *child = walk.next(&failed);
        if (failed) {
            errMemory(ctxt, "malloc failed");
            xmlRegFreeExecCtxt(exec);
            return -1;
        }
        if (child == nullptr) break;
        if (child->type == XML_ELEMENT_NODE) {
            QName q(child->name, child->ns != nullptr ? child->ns->prefix : nullptr);
            if (q.get() == nullptr) {
                errMemory(ctxt, "malloc failed");
                xmlRegFreeExecCtxt(exec);
                return -1;
            }
            // Once rejected the execution stays rejected: stop pushing.
            if (xmlRegExecPushString(exec, q.get(), nullptr) < 0) {
                ret = 0;
                stopped = true;
                break;
            }
        } else if (child->type == XML_TEXT_NODE) {
            if (!allBlank(child->content, byteLength(child->content))) {
                ret = 0;
                stopped = true;
                break;
            }
        } else if (child->type == XML_CDATA_SECTION_NODE) {
            // Unlike a text node, a CDATA section is refused even when it holds nothing but
            // blanks. Node types not tested here, such as comments, have no effect on the model.
            ret = 0;
            stopped = true;
            break;
        }
    }
    // A null string marks the end of the children. With (a,b) and a lone a, the push of a succeeds
    // but this one does not return 1, so the content is incomplete. After an early stop the
    // verdict is already 0.
    if (!stopped) ret = xmlRegExecPushString(exec, nullptr, nullptr) == 1 ? 1 : 0;
    xmlRegFreeExecCtxt(exec);
    if (ret != 0) return ret;
    if (ctxt != nullptr) {
        char expr[kTextBuffer];
        char list[kTextBuffer];
        expr[0] = 0;
        xmlSnprintfElementContent(expr, kTextBuffer, decl->content, 1);
        std::strcpy(list, "(");
        // Lists the direct children without entering entities, so an element that came from an
        // entity reference shows as CDATA in the message although the check above saw the element
        // itself.
        childrenText(list, kTextBuffer, elem->children);
        appendRoom(list, kTextBuffer, ")");
        if (elem->name != nullptr)
            errValidNode(ctxt, elem, kErrContent,
                         "Element %s content does not follow the DTD, expecting %s, got %s\n",
                         elem->name, U(expr), U(list));
        else
            errValidNode(ctxt, elem, kErrContent,
                         "Element content does not follow the DTD, expecting %s, got %s\n", U(expr),
                         U(list), nullptr);
    } else if (elem->name != nullptr) {
        errValidNode(ctxt, elem, kErrContent, "Element %s content does not follow the DTD\n",
                     elem->name, nullptr, nullptr);
    } else {
        errValidNode(ctxt, elem, kErrContent, "Element content does not follow the DTD\n", nullptr,
                     nullptr, nullptr);
    }
    return 0;
}

void freeCompiledModel(xmlElement *elem) {
    if (elem->compiledModel != nullptr) xmlRegFreeRegexp(elem->compiledModel);
    // Clearing the pointer prevents a second free and makes the next buildModel call compile the
    // model again.
    elem->compiledModel = nullptr;
}

int buildContentModel(xmlValidCtxt *ctxt, xmlElement *decl) { return buildModel(ctxt, decl); }

}  // namespace orvex::valid

using namespace orvex::valid;

extern "C" ORVEX_API int xmlValidBuildContentModel(xmlValidCtxtPtr ctxt, xmlElementPtr elem) {
    // The public entry insists on a context, although buildModel itself can work without one.
    if (ctxt == nullptr || elem == nullptr || elem->type != XML_ELEMENT_DECL) return 0;
    return buildModel(ctxt, elem);
}
