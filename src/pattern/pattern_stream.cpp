// The stream matcher: one context per alternative, fed a start event per
// element or attribute (and per other node when a program ends in an
// any-node step) and an end event per element. A context keeps states
// (step index, level): the step that may match next and the depth at which
// it may. Programs without '//' follow a single path, so a mismatch blocks
// the context until the element that caused it ends.

#include <cstring>

#include <orvex/xmlmemory.h>

#include "pattern/pattern_internal.h"

namespace orvex::pattern {
namespace {

constexpr int kRestricted = XML_PATTERN_XSSEL | XML_PATTERN_XSFIELD;

xmlStreamCtxt *newStream(StreamComp *comp, int flags) {
    auto *s = static_cast<xmlStreamCtxt *>(xmlMalloc(sizeof(xmlStreamCtxt)));
    if (s == nullptr) return nullptr;
    std::memset(s, 0, sizeof(*s));
    s->maxState = 4;
    s->states = static_cast<int *>(xmlMalloc(2 * 4 * sizeof(int)));
    if (s->states == nullptr) {
        xmlFree(s);
        return nullptr;
    }
    s->comp = comp;
    s->flags = flags;
    s->blockLevel = -1;
    return s;
}

// Adds a state, reusing a free slot. -1 when memory runs out.
int addState(xmlStreamCtxt *s, int step, int level) {
    for (int i = 0; i < s->nbState; i++) {
        if (s->states[2 * i] < 0) {
            s->states[2 * i] = step;
            s->states[2 * i + 1] = level;
            return i;
        }
    }
    if (s->nbState >= s->maxState) {
        int grown = s->maxState * 2;
        auto *states = static_cast<int *>(
            xmlRealloc(s->states, static_cast<size_t>(grown) * 2 * sizeof(int)));
        if (states == nullptr) return -1;
        s->states = states;
        s->maxState = grown;
    }
    s->states[2 * s->nbState] = step;
    s->states[2 * s->nbState + 1] = level;
    return s->nbState++;
}

bool sameString(const xmlChar *a, const xmlChar *b) { return a == b || xmlStrEqual(a, b); }

// The names of a step against an event's: a step with a name wants the same
// local name and namespace name; with only a namespace, that namespace.
bool namesMatch(const StreamStep &step, const xmlChar *name, const xmlChar *ns) {
    if (step.name != nullptr) {
        if (name == nullptr || !sameString(step.name, name)) return false;
        if (step.ns == nullptr) return ns == nullptr;
        return ns != nullptr && sameString(step.ns, ns);
    }
    if (step.ns != nullptr) return ns != nullptr && sameString(step.ns, ns);
    return true;
}

enum class Types { Match, Mismatch, Ignore };

// Node types of a step against an event in an existing state.
Types typesMatch(const StreamStep &step, int nodeType) {
    if (step.nodeType == kTypeAnyNode) return Types::Match;
    if (step.nodeType == nodeType) return Types::Match;
    if (step.nodeType == kTypeAttribute) return Types::Mismatch;
    return Types::Ignore;  // an element step does not look at other nodes
}

// Whether the first step is tried as a fresh start at the current level.
bool tryFirstStep(const xmlStreamCtxt *s, const StreamStep &first) {
    if (s->flags == XML_PATTERN_DEFAULT) return true;
    bool desc = (first.flags & kStreamDesc) != 0;
    if (s->level == 0)
        return (s->flags & XML_PATTERN_XPATH) != 0 && (s->flags & kRestricted) == 0;
    if (s->level == 1) return (s->flags & kRestricted) != 0 || desc;
    return desc;
}

// One context's answer to an event: 1 match, 0 none, -1 failure.
int pushOne(xmlStreamCtxt *s, const xmlChar *name, const xmlChar *ns, int nodeType) {
    StreamComp *comp = s->comp;
    if (nodeType == kTypeElement && name == nullptr && ns == nullptr) {
        // The document (or a restart): back to level 0.
        s->nbState = 0;
        s->level = 0;
        s->blockLevel = -1;
        if ((comp->flags & kProgFromRoot) == 0) return 0;
        if (comp->nbStep == 0) return 1;
        if (comp->nbStep == 1 && comp->steps[0].nodeType == kTypeAnyNode &&
            (comp->steps[0].flags & kStreamDesc) != 0)
            return 1;
        if ((comp->steps[0].flags & kStreamRoot) != 0 && addState(s, 0, 0) < 0) return -1;
        return 0;
    }

    if (comp->nbStep == 0) {
        // The current node ('.').
        int ret = 0;
        bool ignores = (s->flags & XML_PATTERN_XPATH) != 0 && (s->flags & kRestricted) == 0;
        if (!ignores && nodeType != kTypeAttribute) {
            if ((s->flags & kRestricted) == 0 || s->level == 0) ret = 1;
        }
        s->level++;
        return ret;
    }

    if (s->blockLevel != -1 ||
        (nodeType != kTypeElement && nodeType != kTypeAttribute &&
         (comp->flags & kProgFinalIsNode) == 0)) {
        s->level++;
        return 0;
    }

    int ret = 0;
    bool desc = (comp->flags & kProgDesc) != 0;
    int count = s->nbState;
    int from = desc ? 0 : count - 1;
    for (int i = from >= 0 ? from : 0; i < count; i++) {
        int stepIndex = s->states[2 * i];
        int stateLevel = s->states[2 * i + 1];
        if (stepIndex < 0) continue;
        const StreamStep &step = comp->steps[stepIndex];
        if (desc) {
            bool live = stateLevel == s->level ||
                        ((step.flags & kStreamDesc) != 0 && stateLevel < s->level);
            if (!live) continue;
        } else {
            if (stateLevel > s->level) return -1;
            if (stateLevel != s->level) continue;
        }
        Types t = typesMatch(step, nodeType);
        if (t == Types::Ignore) continue;
        bool match = t == Types::Match && namesMatch(step, name, ns);
        bool final = (step.flags & kStreamFinal) != 0;
        if (match) {
            if (final)
                ret = 1;
            else if (addState(s, stepIndex + 1, s->level + 1) < 0)
                return -1;
        }
        if (!desc && (!match || final)) s->blockLevel = s->level + 1;
    }

    const StreamStep &first = comp->steps[0];
    if ((first.flags & kStreamRoot) == 0 && tryFirstStep(s, first)) {
        bool typeOk = first.nodeType == kTypeAnyNode ? nodeType != kTypeAttribute
                                                     : first.nodeType == nodeType;
        if (typeOk) {
            bool match = namesMatch(first, name, ns);
            bool final = (first.flags & kStreamFinal) != 0;
            if (match) {
                if (final)
                    ret = 1;
                else if (addState(s, 1, s->level + 1) < 0)
                    return -1;
            }
            if (!desc && (!match || final)) s->blockLevel = s->level + 1;
        }
    }
    s->level++;
    return ret;
}

int pushAll(xmlStreamCtxtPtr stream, const xmlChar *name, const xmlChar *ns, int nodeType) {
    if (stream == nullptr) return -1;
    int ret = 0;
    bool failed = false;
    for (xmlStreamCtxt *s = stream; s != nullptr; s = s->next) {
        if (s->comp == nullptr) return -1;
        int r = pushOne(s, name, ns, nodeType);
        if (r < 0)
            failed = true;
        else if (r == 1)
            ret = 1;
    }
    return failed ? -1 : ret;
}

}  // namespace
}  // namespace orvex::pattern

using namespace orvex::pattern;

extern "C" {

ORVEX_API void xmlFreeStreamCtxt(xmlStreamCtxtPtr stream) {
    while (stream != nullptr) {
        xmlStreamCtxt *next = stream->next;
        xmlFree(stream->states);
        xmlFree(stream);
        stream = next;
    }
}

ORVEX_API xmlStreamCtxtPtr xmlPatternGetStreamCtxt(xmlPatternPtr comp) {
    if (comp == nullptr || comp->stream == nullptr) return nullptr;
    xmlStreamCtxt *first = nullptr, *last = nullptr;
    for (; comp != nullptr; comp = comp->next) {
        xmlStreamCtxt *s = comp->stream != nullptr
                               ? newStream(comp->stream, comp->flags & kCompileFlagMask)
                               : nullptr;
        if (s == nullptr) {
            xmlFreeStreamCtxt(first);
            return nullptr;
        }
        if (last == nullptr)
            first = s;
        else
            last->next = s;
        last = s;
    }
    return first;
}

ORVEX_API int xmlStreamPush(xmlStreamCtxtPtr stream, const xmlChar *name, const xmlChar *ns) {
    return pushAll(stream, name, ns, kTypeElement);
}

ORVEX_API int xmlStreamPushNode(xmlStreamCtxtPtr stream, const xmlChar *name, const xmlChar *ns,
                                int nodeType) {
    return pushAll(stream, name, ns, nodeType);
}

ORVEX_API int xmlStreamPushAttr(xmlStreamCtxtPtr stream, const xmlChar *name, const xmlChar *ns) {
    return pushAll(stream, name, ns, kTypeAttribute);
}

ORVEX_API int xmlStreamPop(xmlStreamCtxtPtr stream) {
    if (stream == nullptr) return -1;
    for (xmlStreamCtxt *s = stream; s != nullptr; s = s->next) {
        if (s->blockLevel == s->level) s->blockLevel = -1;
        if (s->level > 0) s->level--;
        while (s->nbState > 0 && s->states[2 * (s->nbState - 1) + 1] > s->level) s->nbState--;
    }
    return 0;
}

ORVEX_API int xmlStreamWantsAnyNode(xmlStreamCtxtPtr stream) {
    if (stream == nullptr) return -1;
    for (; stream != nullptr; stream = stream->next)
        if (stream->comp != nullptr && (stream->comp->flags & kProgFinalIsNode) != 0) return 1;
    return 0;
}

}  // extern "C"
