// Push validation, in which the element stack lives in the validation
// context and content models run incrementally, and the guided-editing
// helpers that list the names allowed at a place of the tree.

#include "valid/validate_internal.h"

namespace orvex::valid {
int qnameInMixedList(xmlValidCtxt *ctxt, xmlElement *decl, const xmlChar *qname);
}

using namespace orvex::valid;

namespace {

constexpr int kInitialStates = 10;

// Name for messages: the node's own if there is one, else the declared one. It can be null when
// the state has neither.
const xmlChar *topName(const xmlValidState *st) {
    if (st->node != nullptr && st->node->name != nullptr) return st->node->name;
    return st->declaration != nullptr ? st->declaration->name : nullptr;
}

// Opens a level for an element. decl may be null for an undeclared element; the level is pushed
// all the same, so that its later pop does not remove the parent's.
void pushState(xmlValidCtxt *ctxt, xmlElement *decl, xmlNode *node) {
    if (ctxt->stateStack == nullptr) {
        ctxt->stateStack =
            static_cast<xmlValidState *>(xmlMalloc(kInitialStates * sizeof(xmlValidState)));
        if (ctxt->stateStack == nullptr) {
            errMemory(ctxt, "malloc failed");
            return;
        }
        ctxt->stateMax = kInitialStates;
        ctxt->stateDepth = 0;
    } else if (ctxt->stateDepth >= ctxt->stateMax) {
        // Guards both the int capacity and the size in bytes before doubling; the capacity runs
        // 10, 20, 40 and so on.
        if (ctxt->stateMax > INT32_MAX / 2 ||
            static_cast<size_t>(ctxt->stateMax) * 2 > SIZE_MAX / sizeof(xmlValidState)) {
            errMemory(ctxt, "realloc failed");
            return;
        }
        auto *bigger = static_cast<xmlValidState *>(xmlRealloc(
            ctxt->stateStack, static_cast<size_t>(ctxt->stateMax) * 2 * sizeof(xmlValidState)));
        if (bigger == nullptr) {
            errMemory(ctxt, "realloc failed");
            return;
        }
        // The block may have moved, so stateTop and any state pointer taken earlier are stale
        // until stateTop is set again below.
        ctxt->stateStack = bigger;
        ctxt->stateMax *= 2;
    }
    xmlValidState *st = &ctxt->stateStack[ctxt->stateDepth];
    st->declaration = decl;
    st->node = node;
    st->execCtxt = nullptr;
    if (decl != nullptr && decl->contentType == XML_DECL_CHILDREN) {
        if (decl->compiledModel == nullptr) buildContentModel(ctxt, decl);
        // Tests the model, not the result of buildContentModel. A model that is not deterministic
        // is therefore still run here, while checkChildrenContent declines to judge with one.
        if (decl->compiledModel != nullptr) {
            st->execCtxt = xmlRegNewExecCtxt(decl->compiledModel, nullptr, nullptr);
            if (st->execCtxt == nullptr) errMemory(ctxt, "malloc failed");
        } else {
            errValidNode(ctxt, node, kErrInternal, "Failed to build content model regexp for %s\n",
                         decl->name, nullptr, nullptr);
        }
    }
    ctxt->stateTop = st;
    ctxt->stateDepth++;
}

void popState(xmlValidCtxt *ctxt) {
    if (ctxt->stateDepth <= 0) return;
    ctxt->stateDepth--;
    xmlValidState *st = &ctxt->stateStack[ctxt->stateDepth];
    // The execution belongs to its level and ends with it. The stack block is kept for the next
    // push.
    if (st->execCtxt != nullptr) xmlRegFreeExecCtxt(st->execCtxt);
    st->execCtxt = nullptr;
    ctxt->stateTop = ctxt->stateDepth > 0 ? &ctxt->stateStack[ctxt->stateDepth - 1] : nullptr;
}

// Message handler that drops everything, for trial validations whose failures are expected.
void discard(void *, const char *, ...) {}

}  // namespace

extern "C" {

// Checks the new element against its parent's model, then opens its own level. For a parent
// declared (a,b), pushing a advances the parent's execution by one token; after a is popped,
// pushing b advances it again. The result speaks of the place in the parent only.
ORVEX_API int xmlValidatePushElement(xmlValidCtxtPtr ctxt, xmlDocPtr doc, xmlNodePtr elem,
                                     const xmlChar *qname) {
    if (ctxt == nullptr) return 0;
    int ret = 1;
    xmlValidState *top = ctxt->stateDepth > 0 ? ctxt->stateTop : nullptr;
    if (top != nullptr && top->declaration != nullptr) {
        xmlElement *decl = top->declaration;
        switch (decl->contentType) {
            case XML_DECL_UNDEFINED:
                ret = 0;
                break;
            case XML_DECL_EMPTY:
                errValidNode(ctxt, top->node, kErrEmptyContent,
                             "Element %s was declared EMPTY this one has content\n", topName(top),
                             nullptr, nullptr);
                ret = 0;
                break;
            case XML_DECL_ANY:
                break;
            case XML_DECL_MIXED:
                // A lone #PCDATA node as content means no child elements are allowed. Any other
                // mixed content is searched for the name.
                if (decl->content != nullptr && decl->content->type == XML_CONTENT_PCDATA) {
                    errValidNode(ctxt, top->node, kErrPcdataContent,
                                 "Element %s was declared #PCDATA but contains non text nodes\n",
                                 topName(top), nullptr, nullptr);
                    ret = 0;
                } else if (qnameInMixedList(ctxt, decl, qname) == 0) {
                    errValidNode(ctxt, top->node, kErrNotInList,
                                 "Element %s is not declared in %s list of possible children\n",
                                 qname, topName(top), nullptr);
                    ret = 0;
                }
                break;
            case XML_DECL_CHILDREN:
                // No execution exists when the parent's model could not be built; the child is
                // then accepted unchecked. A negative result means the name cannot occur at this
                // place.
                if (top->execCtxt != nullptr &&
                    xmlRegExecPushString(top->execCtxt, qname, nullptr) < 0) {
                    errValidNode(ctxt, top->node, kErrContent,
                                 "Element %s content does not follow the DTD, Misplaced %s\n",
                                 topName(top), qname, nullptr);
                    ret = 0;
                }
                break;
            default:
                break;
        }
    }
    xmlElement *decl = nullptr;
    if (doc != nullptr && elem != nullptr) {
        bool external = false;
        decl = findElementDecl(ctxt, doc, elem, &external);
    }
    // Done even when the parent refused the element, so pushes and pops stay paired.
    pushState(ctxt, decl, elem);
    return ret;
}

ORVEX_API int xmlValidatePushCData(xmlValidCtxtPtr ctxt, const xmlChar *data, int len) {
    if (ctxt == nullptr) return 0;
    // Returns 1 when there is nothing to judge: no characters, or no open element.
    if (len <= 0 || ctxt->stateDepth <= 0 || ctxt->stateTop == nullptr) return 1;
    xmlValidState *top = ctxt->stateTop;
    xmlElement *decl = top->declaration;
    if (decl == nullptr) return 1;
    switch (decl->contentType) {
        case XML_DECL_UNDEFINED:
            return 0;
        case XML_DECL_EMPTY:
            errValidNode(ctxt, top->node, kErrEmptyContent,
                         "Element %s was declared EMPTY this one has content\n", topName(top),
                         nullptr, nullptr);
            return 0;
        case XML_DECL_CHILDREN:
            // Blanks between child elements are allowed in element content, but an EMPTY element
            // above refuses even those.
            if (data != nullptr && allBlank(data, static_cast<size_t>(len))) return 1;
            errValidNode(ctxt, top->node, kErrContent,
                         "Element %s content does not follow the DTD, Text not allowed\n",
                         topName(top), nullptr, nullptr);
            return 0;
        default:
            return 1;
    }
}

ORVEX_API int xmlValidatePopElement(xmlValidCtxtPtr ctxt, xmlDocPtr, xmlNodePtr,
                                    const xmlChar *) {
    if (ctxt == nullptr) return 0;
    if (ctxt->stateDepth <= 0 || ctxt->stateTop == nullptr) return 1;
    int ret = 1;
    xmlValidState *top = ctxt->stateTop;
    if (top->declaration != nullptr && top->declaration->contentType == XML_DECL_CHILDREN &&
        top->execCtxt != nullptr) {
        // The null string asks whether the content may end here; 0 means children are still due. A
        // negative answer is not reported, as the execution was already rejected when the
        // misplaced child was pushed.
        if (xmlRegExecPushString(top->execCtxt, nullptr, nullptr) == 0) {
            errValidNode(ctxt, top->node, kErrContent,
                         "Element %s content does not follow the DTD, Expecting more child\n",
                         topName(top), nullptr, nullptr);
            ret = 0;
        }
    }
    popState(ctxt);
    return ret;
}

// Collects the distinct names in a content model, ignoring order and occurrence: (a,(b|a)*) gives
// a and b. *len is read as well as written, so names already in the array count for both the limit
// and the duplicate test. The stored pointers are those of the model and must not outlive it.
ORVEX_API int xmlValidGetPotentialChildren(xmlElementContent *content, const xmlChar **names,
                                           int *len, int max) {
    if (content == nullptr || names == nullptr || len == nullptr) return -1;
    if (*len >= max) return *len;
    FrameStack<xmlElementContent *, 32> todo;
    if (!todo.push(content)) return *len;
    while (!todo.empty() && *len < max) {
        xmlElementContent *c = todo.top();
        todo.pop();
        if (c == nullptr) continue;
        const xmlChar *name = nullptr;
        if (c->type == XML_CONTENT_PCDATA)
            name = U("#PCDATA");
        else if (c->type == XML_CONTENT_ELEMENT)
            name = c->name;
        if (name != nullptr) {
            bool seen = false;
            for (int i = 0; i < *len && !seen; i++) seen = xmlStrEqual(names[i], name) == 1;
            if (!seen) names[(*len)++] = name;
            continue;
        }
        if (c->type == XML_CONTENT_SEQ || c->type == XML_CONTENT_OR) {
            // Second child below the first, so the first is visited first.
            if (!todo.push(c->child2) || !todo.push(c->child1)) break;
        }
    }
    return *len;
}

// Finds what may stand between prev and next by trial: a placeholder is linked in, given each
// candidate name in turn, and the parent validated. With (a,b,c) and a placeholder between a and
// c, only b passes. The tree is changed during the call, so nothing else may use it meanwhile.
ORVEX_API int xmlValidGetValidElements(xmlNode *prev, xmlNode *next, const xmlChar **names,
                                       int max) {
    constexpr int kMaxCandidates = 256;
    if ((prev == nullptr && next == nullptr) || names == nullptr || max <= 0) return -1;
    xmlNode *parent = prev != nullptr ? prev->parent : next->parent;
    if (parent == nullptr || parent->doc == nullptr) return -1;
    xmlDoc *doc = parent->doc;
    xmlElement *decl = nullptr;
    if (doc->intSubset != nullptr) decl = xmlGetDtdElementDesc(doc->intSubset, parent->name);
    if (decl == nullptr && doc->extSubset != nullptr)
        decl = xmlGetDtdElementDesc(doc->extSubset, parent->name);
    if (decl == nullptr) return -1;

    xmlValidCtxt vctxt{};
    vctxt.error = discard;
    vctxt.warning = discard;

    const xmlChar *candidates[kMaxCandidates];
    int count = 0;
    xmlValidGetPotentialChildren(decl->content, candidates, &count, kMaxCandidates);
    if (count <= 0) return 0;

    xmlNode *scratch = xmlNewDocNode(doc, nullptr, U("<!dummy?>"), nullptr);
    if (scratch == nullptr) return -1;
    // The node is renamed with pointers borrowed from the content model. Its own name has to be
    // back before xmlFreeNode, which would otherwise release a name the declaration still uses.
    const xmlChar *ownName = scratch->name;
    // If prev and next are not adjacent, the nodes between them drop out of the forward chain
    // during the trials. The saved links bring them back.
    xmlNode *savedFirst = parent->children, *savedLast = parent->last;
    xmlNode *prevNext = prev != nullptr ? prev->next : nullptr;
    xmlNode *nextPrev = next != nullptr ? next->prev : nullptr;
    scratch->parent = parent;
    scratch->prev = prev;
    scratch->next = next;
    if (prev != nullptr)
        prev->next = scratch;
    else
        parent->children = scratch;
    if (next != nullptr)
        next->prev = scratch;
    else
        parent->last = scratch;

    int stored = 0;
    for (int i = 0; i < count && stored < max; i++) {
        scratch->name = candidates[i];
        if (xmlValidateOneElement(&vctxt, doc, parent) == 1) names[stored++] = candidates[i];
    }

    // Undoes the linking from the saved pointers before the placeholder is freed, so no node is
    // left pointing at it.
    if (prev != nullptr) prev->next = prevNext;
    if (next != nullptr) next->prev = nextPrev;
    parent->children = savedFirst;
    parent->last = savedLast;
    scratch->name = ownName;
    scratch->parent = nullptr;
    scratch->prev = scratch->next = nullptr;
    xmlFreeNode(scratch);
    // The context lives on the stack, but the validation calls may have given it a heap node
    // stack, which has to be released here.
    xmlFree(vctxt.nodeStack);
    return stored;
}

}  // extern "C"
