// Matching a compiled pattern against a tree node. The steps are stored
// reversed, so matching starts at the node and works upwards; each '//'
// searches the ancestors and records where it stopped, so that a later
// failure resumes the search further up.

#include <cstring>

#include <orvex/xmlmemory.h>

#include "pattern/pattern_internal.h"

namespace orvex::pattern {
namespace {

bool isDocument(const xmlNode *n) {
    return n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE ||
           n->type == XML_DOCBOOK_DOCUMENT_NODE;
}

bool sameString(const xmlChar *a, const xmlChar *b) { return a == b || xmlStrEqual(a, b); }

// A namespace name of a step against a node's namespace: a step without one
// wants a node without one.
bool sameNamespace(const xmlChar *want, const xmlNs *ns) {
    if (want == nullptr) return ns == nullptr;
    return ns != nullptr && sameString(want, ns->href);
}

// Whether node satisfies an element test (kElem with a name, kChild, kNs, kAll).
bool elementTest(const Step &s, const xmlNode *node) {
    if (node->type != XML_ELEMENT_NODE) return false;
    switch (s.op) {
    case kElem:
    case kChild: return sameString(s.value, node->name) && sameNamespace(s.value2, node->ns);
    case kNs: return node->ns != nullptr && sameString(s.value, node->ns->href);
    case kAll: return true;
    default: return false;
    }
}

bool isElementTest(const Step &s) {
    return ((s.op == kElem || s.op == kChild) && s.value != nullptr) || s.op == kNs ||
           s.op == kAll;
}

// The nearest ancestor at or above from that passes the test, or NULL.
xmlNodePtr searchUp(const Step &test, xmlNodePtr from) {
    for (xmlNodePtr p = from; p != nullptr && !isDocument(p); p = p->parent)
        if (elementTest(test, p)) return p;
    return nullptr;
}

struct Backtrack {
    int step;
    xmlNodePtr node;
};

class Matcher {
public:
    ~Matcher() {
        if (stack_ != local_) xmlFree(stack_);
    }

    // 1 match, 0 none, -1 out of memory.
    int run(const xmlPattern *pat, xmlNodePtr node) {
        const Step *steps = pat->steps;
        int i = 0;
        for (;;) {
            int r = apply(steps, i, node);
            if (r == 1) return 1;
            if (r == -1) return -1;
            if (r == 2) continue;  // i and node advanced
            // The step failed: resume the newest '//' search above where it stopped.
            for (;;) {
                if (depth_ == 0) return 0;
                Backtrack b = stack_[--depth_];
                xmlNodePtr found = searchUp(steps[b.step + 1], b.node->parent);
                if (found == nullptr) continue;
                if (!record(b.step, found)) return -1;
                i = b.step + 2;
                node = found;
                break;
            }
        }
    }

private:
    Backtrack local_[4];
    Backtrack *stack_ = local_;
    int depth_ = 0;
    int capacity_ = 4;

    bool record(int step, xmlNodePtr node) {
        if (depth_ == capacity_) {
            size_t bytes = static_cast<size_t>(capacity_) * 2 * sizeof(Backtrack);
            auto *grown = static_cast<Backtrack *>(xmlMalloc(bytes));
            if (grown == nullptr) return false;
            std::memcpy(grown, stack_, static_cast<size_t>(depth_) * sizeof(Backtrack));
            if (stack_ != local_) xmlFree(stack_);
            stack_ = grown;
            capacity_ *= 2;
        }
        stack_[depth_++] = Backtrack{step, node};
        return true;
    }

    // Runs step i on node: 1 the pattern matched, 2 go on (i and node
    // updated), 0 the step failed, -1 out of memory.
    int apply(const Step *steps, int &i, xmlNodePtr &node) {
        const Step &s = steps[i];
        switch (s.op) {
        case kEnd: return 1;
        case kRoot:
            if (node->type == XML_NAMESPACE_DECL || node->parent == nullptr ||
                !isDocument(node->parent))
                return 0;
            node = node->parent;
            i++;
            return 2;
        case kElem:
            if (s.value == nullptr && s.value2 == nullptr) {
                // '.': the node itself, whatever it is.
                if (node->type == XML_NAMESPACE_DECL) return 0;
                i++;
                return 2;
            }
            [[fallthrough]];
        case kChild:
        case kNs:
        case kAll:
            if (!elementTest(s, node)) return 0;
            i++;
            return 2;
        case kAttr: {
            if (node->type != XML_ATTRIBUTE_NODE) return 0;
            if (s.value != nullptr && !sameString(s.value, node->name)) return 0;
            // '*' without a prefix takes attributes in any namespace.
            if ((s.value != nullptr || s.value2 != nullptr) && !sameNamespace(s.value2, node->ns))
                return 0;
            i++;
            return 2;
        }
        case kParent:
            if (node->type == XML_NAMESPACE_DECL || isDocument(node) || node->parent == nullptr)
                return 0;
            node = node->parent;
            i++;
            return 2;
        case kAncestor: {
            const Step &next = steps[i + 1];
            if (next.op == kRoot || next.op == kEnd) return 1;
            if (!isElementTest(next)) return 0;
            if (node->type == XML_NAMESPACE_DECL || isDocument(node)) return 0;
            xmlNodePtr found = searchUp(next, node->parent);
            if (found == nullptr) return 0;
            if (!record(i, found)) return -1;
            node = found;
            i += 2;
            return 2;
        }
        default: return 0;
        }
    }
};

}  // namespace
}  // namespace orvex::pattern

using namespace orvex::pattern;

extern "C" {

ORVEX_API int xmlPatternMatch(xmlPatternPtr comp, xmlNodePtr node) {
    if (comp == nullptr || node == nullptr) return -1;
    for (; comp != nullptr; comp = comp->next) {
        Matcher m;
        int r = m.run(comp, node);
        if (r != 0) return r;
    }
    return 0;
}

}  // extern "C"
