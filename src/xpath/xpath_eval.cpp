// The evaluator: the value stack, the comparison and arithmetic rules, the
// walk over the step tree and the evaluation entry points. Location steps
// (COLLECT) are in xpath_collect.cpp.
//
// The walk recurses over the step tree; the compiler refuses trees deeper
// than kMaxStepDepth, so the recursion is bounded. Positional predicates,
// [1] on filters and boolean evaluation produce their results through the
// general path (evaluate, then judge), which gives the same nodes as the
// pruning variants. A SORT over a location step skips the sort when the
// step reports its set already in document order.
#include "xpath_internal.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include <orvex/globals.h>
#include <orvex/pattern.h>
#include <orvex/xmlmemory.h>

using namespace orvex::xpath;

namespace {


// Saved context fields, restored before a second operand.
struct Saved {
    xmlDocPtr doc;
    xmlNodePtr node;
    int size, position;
    explicit Saved(xmlXPathContextPtr c)
        : doc(c->doc), node(c->node), size(c->contextSize), position(c->proximityPosition) {}
    void restore(xmlXPathContextPtr c) const {
        c->doc = doc;
        c->node = node;
        c->contextSize = size;
        c->proximityPosition = position;
    }
};

// ---- comparisons ----

bool equalNumbers(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return false;
    return a == b;
}

// Equality of two values neither of which is a node set.
bool equalPlain(xmlXPathObjectPtr a, xmlXPathObjectPtr b) {
    if (a->type == XML_XPATH_TYPE_BOOLEAN || b->type == XML_XPATH_TYPE_BOOLEAN)
        return xmlXPathCastToBoolean(a) == xmlXPathCastToBoolean(b);
    if (a->type == XML_XPATH_TYPE_NUMBER || b->type == XML_XPATH_TYPE_NUMBER) {
        if ((a->type != XML_XPATH_TYPE_NUMBER && a->type != XML_XPATH_TYPE_STRING) ||
            (b->type != XML_XPATH_TYPE_NUMBER && b->type != XML_XPATH_TYPE_STRING))
            return false;
        return equalNumbers(xmlXPathCastToNumber(a), xmlXPathCastToNumber(b));
    }
    if (a->type == XML_XPATH_TYPE_STRING && b->type == XML_XPATH_TYPE_STRING)
        return xmlStrEqual(a->stringValue, b->stringValue);
    return false;
}

// String values of a set, computed once; nullptr entries for failures.
struct Values {
    xmlChar **items = nullptr;
    int count = 0;
    bool fill(xmlNodeSetPtr set) {
        count = set != nullptr ? set->nodeCount : 0;
        if (count == 0) return true;
        items = static_cast<xmlChar **>(xmlMalloc(sizeof(xmlChar *) * static_cast<size_t>(count)));
        if (items == nullptr) return false;
        for (int i = 0; i < count; i++) items[i] = xmlXPathCastNodeToString(set->nodeArray[i]);
        return true;
    }
    ~Values() {
        for (int i = 0; i < count && items != nullptr; i++) xmlFree(items[i]);
        xmlFree(items);
    }
};

// Node set (first) against any value; neq selects the != rule.
int equalNodeSet(xmlXPathObjectPtr set, xmlXPathObjectPtr other, bool neq) {
    xmlNodeSetPtr ns = set->nodeSet;
    int n = ns != nullptr ? ns->nodeCount : 0;
    switch (other->type) {
    case XML_XPATH_TYPE_NODESET:
    case XML_XPATH_TYPE_VALUE_TREE: {
        xmlNodeSetPtr os = other->nodeSet;
        int m = os != nullptr ? os->nodeCount : 0;
        if (n == 0 || m == 0) return 0;
        Values v1, v2;
        if (!v1.fill(ns) || !v2.fill(os)) return 0;
        if (neq) {
            // Some pair differs exactly when not every value is the same.
            const xmlChar *first = nullptr;
            for (Values *v : {&v1, &v2})
                for (int i = 0; i < v->count; i++) {
                    if (v->items[i] == nullptr) continue;
                    if (first == nullptr)
                        first = v->items[i];
                    else if (!xmlStrEqual(first, v->items[i]))
                        return 1;
                }
            return 0;
        }
        // Some pair is equal: look the first set's values up in a table of
        // the second's (linear rather than one comparison per pair).
        xmlHashTablePtr table = xmlHashCreate(m < 16 ? 16 : m);
        if (table == nullptr) return 0;
        for (int j = 0; j < m; j++)
            if (v2.items[j] != nullptr && xmlHashLookup(table, v2.items[j]) == nullptr)
                xmlHashAddEntry(table, v2.items[j], reinterpret_cast<void *>(1));
        int found = 0;
        for (int i = 0; i < n && !found; i++)
            if (v1.items[i] != nullptr && xmlHashLookup(table, v1.items[i]) != nullptr) found = 1;
        xmlHashFree(table, nullptr);
        return found;
    }
    case XML_XPATH_TYPE_BOOLEAN: {
        bool b = n > 0;
        return (b == (other->boolValue != 0)) != neq;
    }
    case XML_XPATH_TYPE_NUMBER:
        for (int i = 0; i < n; i++) {
            double v = xmlXPathCastNodeToNumber(ns->nodeArray[i]);
            bool same = equalNumbers(v, other->numberValue);
            if (same != neq) return 1;
        }
        return 0;
    case XML_XPATH_TYPE_STRING:
        for (int i = 0; i < n; i++) {
            xmlChar *s = xmlXPathCastNodeToString(ns->nodeArray[i]);
            bool same = xmlStrEqual(s, other->stringValue);
            xmlFree(s);
            if (same != neq) return 1;
        }
        return 0;
    default:
        return 0;
    }
}

int equalValues(xmlXPathParserContextPtr ctxt, bool neq) {
    if (ctxt == nullptr || ctxt->context == nullptr) return 0;
    xmlXPathObjectPtr b = valuePop(ctxt);
    xmlXPathObjectPtr a = valuePop(ctxt);
    if (a == nullptr || b == nullptr) {
        release(ctxt, a);
        release(ctxt, b);
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_OPERAND);
        return 0;
    }
    int result;
    if (a == b) {
        result = neq ? 0 : 1;
        release(ctxt, a);
        return result;
    }
    if (!isNodeSetType(a) && !isNodeSetType(b)) {
        result = equalPlain(a, b) != neq;
        if (a->type == XML_XPATH_TYPE_UNDEFINED || b->type == XML_XPATH_TYPE_UNDEFINED ||
            a->type == XML_XPATH_TYPE_USERS || b->type == XML_XPATH_TYPE_USERS)
            result = 0;
    } else if (isNodeSetType(a)) {
        result = equalNodeSet(a, b, neq);
    } else {
        result = equalNodeSet(b, a, neq);
    }
    release(ctxt, a);
    release(ctxt, b);
    return result;
}

// a OP b for the four relations.
bool relation(double a, double b, bool inf, bool strict) {
    if (std::isnan(a) || std::isnan(b)) return false;
    if (inf) return strict ? a < b : a <= b;
    return strict ? a > b : a >= b;
}

// Numbers of a node set's string values.
struct Numbers {
    double *items = nullptr;
    int count = 0;
    bool fill(xmlNodeSetPtr set) {
        count = set != nullptr ? set->nodeCount : 0;
        if (count == 0) return true;
        items = static_cast<double *>(xmlMalloc(sizeof(double) * static_cast<size_t>(count)));
        if (items == nullptr) return false;
        for (int i = 0; i < count; i++) items[i] = xmlXPathCastNodeToNumber(set->nodeArray[i]);
        return true;
    }
    ~Numbers() { xmlFree(items); }
};

void filter(xmlXPathParserContextPtr ctxt, const xmlXPathStepOp &op) {
    evalStep(ctxt, op.child1);
    if (ctxt->error != 0 || op.child2 < 0) return;
    xmlXPathObjectPtr top = ctxt->value;
    if (top == nullptr || !isNodeSetType(top)) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_TYPE);
        return;
    }
    xmlXPathContextPtr c = ctxt->context;
    // Filtered in place: a value tree stays owned by the object through its
    // root, whatever nodes the set keeps.
    xmlXPathObjectPtr obj = valuePop(ctxt);
    if (obj->nodeSet == nullptr || obj->nodeSet->nodeCount == 0) {
        c->contextSize = 0;
        c->proximityPosition = 0;
        push(ctxt, obj);
        return;
    }
    Saved saved(c);
    bool ok = filterSet(ctxt, obj->nodeSet, op.child2);
    saved.restore(c);
    c->contextSize = -1;
    c->proximityPosition = -1;
    if (!ok) {
        release(ctxt, obj);
        if (ctxt->error == 0) xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
        return;
    }
    push(ctxt, obj);
}

void callFunction(xmlXPathParserContextPtr ctxt, xmlXPathStepOp &op) {
    xmlXPathContextPtr c = ctxt->context;
    int base = ctxt->valueCount;
    if (op.child1 >= 0) {
        Saved saved(c);
        evalStep(ctxt, op.child1);
        saved.restore(c);
        if (ctxt->error != 0) return;
    }
    if (ctxt->valueCount < base + op.value) {
        xmlGenericError(xmlGenericErrorContext, "xmlXPathCompOpEval: parameter error\n");
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_OPERAND);
        return;
    }
    for (int i = 0; i < op.value; i++)
        if (ctxt->valueStack[ctxt->valueCount - 1 - i] == nullptr) {
            xmlGenericError(xmlGenericErrorContext, "xmlXPathCompOpEval: parameter error\n");
            xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_OPERAND);
            return;
        }
    auto name = static_cast<const xmlChar *>(op.value4);
    auto prefix = static_cast<const xmlChar *>(op.value5);
    xmlXPathFunction f;
    void *cached = __atomic_load_n(&op.cache, __ATOMIC_RELAXED);
    const xmlChar *uri = static_cast<const xmlChar *>(__atomic_load_n(&op.cacheURI, __ATOMIC_RELAXED));
    if (cached != nullptr) {
        std::memcpy(&f, &cached, sizeof f);
    } else {
        uri = nullptr;
        if (prefix != nullptr) {
            uri = xmlXPathNsLookup(c, prefix);
            if (uri == nullptr) {
                xmlGenericError(xmlGenericErrorContext,
                                "xmlXPathCompOpEval: function %s bound to undefined prefix %s\n",
                                reinterpret_cast<const char *>(name),
                                reinterpret_cast<const char *>(prefix));
                xmlXPathErr(ctxt, XML_XPATH_ERR_UNDEF_PREFIX);
                return;
            }
            f = xmlXPathFunctionLookupNS(c, name, uri);
        } else {
            f = xmlXPathFunctionLookup(c, name);
        }
        if (f == nullptr) {
            xmlGenericError(xmlGenericErrorContext, "xmlXPathCompOpEval: function %s not found\n",
                            reinterpret_cast<const char *>(name));
            xmlXPathErr(ctxt, XML_XPATH_ERR_UNKNOWN_FUNC);
            return;
        }
        void *asData;
        std::memcpy(&asData, &f, sizeof asData);
        __atomic_store_n(&op.cacheURI, const_cast<xmlChar *>(uri), __ATOMIC_RELAXED);
        __atomic_store_n(&op.cache, asData, __ATOMIC_RELAXED);
    }
    const xmlChar *oldName = c->function;
    const xmlChar *oldUri = c->functionURI;
    c->function = name;
    c->functionURI = uri;
    f(ctxt, op.value);
    c->function = oldName;
    c->functionURI = oldUri;
}

void variable(xmlXPathParserContextPtr ctxt, const xmlXPathStepOp &op) {
    xmlXPathContextPtr c = ctxt->context;
    auto name = static_cast<const xmlChar *>(op.value4);
    auto prefix = static_cast<const xmlChar *>(op.value5);
    xmlXPathObjectPtr v;
    if (prefix != nullptr) {
        const xmlChar *uri = xmlXPathNsLookup(c, prefix);
        if (uri == nullptr) {
            xmlGenericError(xmlGenericErrorContext,
                            "xmlXPathCompOpEval: variable %s bound to undefined prefix %s\n",
                            reinterpret_cast<const char *>(name),
                            reinterpret_cast<const char *>(prefix));
            xmlXPathErr(ctxt, XML_XPATH_ERR_UNDEF_PREFIX);
            return;
        }
        v = xmlXPathVariableLookupNS(c, name, uri);
    } else {
        v = xmlXPathVariableLookup(c, name);
    }
    if (v == nullptr) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_UNDEF_VARIABLE);
        return;
    }
    push(ctxt, v);
}

void binary(xmlXPathParserContextPtr ctxt, const xmlXPathStepOp &op) {
    Saved saved(ctxt->context);
    evalStep(ctxt, op.child1);
    if (ctxt->error != 0) return;
    saved.restore(ctxt->context);
    evalStep(ctxt, op.child2);
}

}  // namespace

namespace {
// One step, without the memo of context-free values.
void evalOp(xmlXPathParserContextPtr ctxt, int index);
}  // namespace

namespace orvex::xpath {

void evalStep(xmlXPathParserContextPtr ctxt, int index) {
    if (ctxt->error != 0) return;
    if (index < 0 || index >= ctxt->comp->stepCount) return;
    if (ctxt->memo == nullptr) {
        evalOp(ctxt, index);
        return;
    }
    if (memoLookup(ctxt, index)) return;
    evalOp(ctxt, index);
    memoRecord(ctxt, index);
}

}  // namespace orvex::xpath

namespace {

void evalOp(xmlXPathParserContextPtr ctxt, int index) {
    xmlXPathCompExprPtr comp = ctxt->comp;
    xmlXPathStepOp &op = comp->steps[index];
    xmlXPathContextPtr c = ctxt->context;
    switch (op.op) {
    case XML_XPATH_OP_END:
        return;
    case XML_XPATH_OP_AND:
    case XML_XPATH_OP_OR: {
        Saved saved(c);
        evalStep(ctxt, op.child1);
        if (ctxt->error != 0) return;
        xmlXPathBooleanFunction(ctxt, 1);
        if (ctxt->error != 0 || ctxt->value == nullptr) return;
        bool first = ctxt->value->boolValue != 0;
        if (first == (op.op == XML_XPATH_OP_OR)) return;
        saved.restore(c);
        evalStep(ctxt, op.child2);
        if (ctxt->error != 0) return;
        xmlXPathBooleanFunction(ctxt, 1);
        if (ctxt->error != 0) return;
        xmlXPathObjectPtr second = valuePop(ctxt);
        if (second == nullptr) return;
        ctxt->value->boolValue = second->boolValue;
        release(ctxt, second);
        return;
    }
    case XML_XPATH_OP_EQUAL: {
        binary(ctxt, op);
        if (ctxt->error != 0) return;
        int r = op.value ? xmlXPathEqualValues(ctxt) : xmlXPathNotEqualValues(ctxt);
        if (ctxt->error == 0) push(ctxt, cacheNewBoolean(c, r));
        return;
    }
    case XML_XPATH_OP_CMP: {
        binary(ctxt, op);
        if (ctxt->error != 0) return;
        int r = xmlXPathCompareValues(ctxt, op.value, op.value2);
        if (ctxt->error == 0) push(ctxt, cacheNewBoolean(c, r));
        return;
    }
    case XML_XPATH_OP_PLUS:
        if (op.child2 >= 0) {
            binary(ctxt, op);
        } else {
            evalStep(ctxt, op.child1);
        }
        if (ctxt->error != 0) return;
        switch (op.value) {
        case 0: xmlXPathSubValues(ctxt); break;
        case 1: xmlXPathAddValues(ctxt); break;
        case 2: xmlXPathValueFlipSign(ctxt); break;
        default:
            xmlXPathNumberFunction(ctxt, 1);
            if (ctxt->error == 0 &&
                (ctxt->value == nullptr || ctxt->value->type != XML_XPATH_TYPE_NUMBER))
                xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_TYPE);
            break;
        }
        return;
    case XML_XPATH_OP_MULT:
        binary(ctxt, op);
        if (ctxt->error != 0) return;
        if (op.value == 0)
            xmlXPathMultValues(ctxt);
        else if (op.value == 1)
            xmlXPathDivValues(ctxt);
        else
            xmlXPathModValues(ctxt);
        return;
    case XML_XPATH_OP_UNION: {
        binary(ctxt, op);
        if (ctxt->error != 0) return;
        if (ctxt->valueCount < 2 || !isNodeSetType(ctxt->value) ||
            !isNodeSetType(ctxt->valueStack[ctxt->valueCount - 2])) {
            xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_TYPE);
            return;
        }
        xmlXPathObjectPtr second = valuePop(ctxt);
        xmlXPathObjectPtr first = valuePop(ctxt);
        // The result (first) keeps any tree either operand owned.
        if (second->boolValue && first->boolValue) {
            // Two detached trees: the second root joins the first root's
            // sibling list, which is freed as one list.
            auto r1 = static_cast<xmlNodePtr>(first->user);
            auto r2 = static_cast<xmlNodePtr>(second->user);
            if (r1 == nullptr || r2 == nullptr || r1->parent != nullptr ||
                r2->parent != nullptr || r2->prev != nullptr) {
                release(ctxt, first);
                release(ctxt, second);
                xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_TYPE);
                return;
            }
            xmlNodePtr tail = r1;
            while (tail->next != nullptr) tail = tail->next;
            tail->next = r2;
            r2->prev = tail;
            second->boolValue = 0;
            second->user = nullptr;
        }
        passTree(second, first);
        if (first != nullptr && second->nodeSet != nullptr && second->nodeSet->nodeCount > 0) {
            if (first->nodeSet == nullptr) first->nodeSet = xmlXPathNodeSetCreate(nullptr);
            if (first->nodeSet == nullptr ||
                xmlXPathNodeSetMerge(first->nodeSet, second->nodeSet) == nullptr) {
                release(ctxt, first);
                first = nullptr;
            }
        }
        release(ctxt, second);
        if (first == nullptr) {
            xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
            return;
        }
        push(ctxt, first);
        return;
    }
    case XML_XPATH_OP_ROOT:
        xmlXPathRoot(ctxt);
        return;
    case XML_XPATH_OP_NODE:
        if (op.child1 >= 0) evalStep(ctxt, op.child1);
        if (op.child2 >= 0) evalStep(ctxt, op.child2);
        if (ctxt->error != 0) return;
        push(ctxt, cacheNewNodeSet(c, c->node != nullptr ? c->node
                                                          : reinterpret_cast<xmlNodePtr>(c->doc)));
        return;
    case XML_XPATH_OP_RESET:
        if (op.child1 >= 0) evalStep(ctxt, op.child1);
        if (op.child2 >= 0) evalStep(ctxt, op.child2);
        c->node = nullptr;
        return;
    case XML_XPATH_OP_COLLECT:
        evalCollect(ctxt, index, nullptr);
        return;
    case XML_XPATH_OP_VALUE: {
        xmlXPathObjectPtr copy = xmlXPathObjectCopy(static_cast<xmlXPathObjectPtr>(op.value4));
        if (copy == nullptr) {
            xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
            return;
        }
        push(ctxt, copy);
        return;
    }
    case XML_XPATH_OP_VARIABLE:
        variable(ctxt, op);
        return;
    case XML_XPATH_OP_FUNCTION:
        callFunction(ctxt, op);
        return;
    case XML_XPATH_OP_ARG: {
        Saved saved(c);
        if (op.child1 >= 0) evalStep(ctxt, op.child1);
        saved.restore(c);
        if (ctxt->error != 0) return;
        evalStep(ctxt, op.child2);
        c->doc = saved.doc;
        c->node = saved.node;
        return;
    }
    case XML_XPATH_OP_PREDICATE:
    case XML_XPATH_OP_FILTER:
        filter(ctxt, op);
        return;
    case XML_XPATH_OP_SORT: {
        // A location step tells whether its set is already in order.
        bool sorted = false;
        if (op.child1 >= 0 && op.child1 < comp->stepCount &&
            comp->steps[op.child1].op == XML_XPATH_OP_COLLECT)
            evalCollect(ctxt, op.child1, &sorted);
        else if (op.child1 >= 0)
            evalStep(ctxt, op.child1);
        if (ctxt->error != 0) return;
        if (!sorted && ctxt->value != nullptr && isNodeSetType(ctxt->value) &&
            ctxt->value->nodeSet != nullptr && ctxt->value->nodeSet->nodeCount > 1)
            xmlXPathNodeSetSort(ctxt->value->nodeSet);
        return;
    }
    case XML_XPATH_OP_RANGETO:
        // Ranges belong to XPointer, which is not part of the library yet.
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_OPERAND);
        return;
    }
}

}  // namespace

namespace {

bool pushedByStream(int type) {
    return type == XML_TEXT_NODE || type == XML_CDATA_SECTION_NODE ||
           type == XML_COMMENT_NODE || type == XML_PROCESSING_INSTRUCTION_NODE;
}

// Evaluates a streaming pattern by walking the subtree of the start node in
// document order and feeding the stream; pushes the node set of matches.
// -1 when the pattern cannot be run this way (nothing pushed).
int runStream(xmlXPathParserContextPtr ctxt, xmlPatternPtr pattern) {
    xmlXPathContextPtr c = ctxt->context;
    int maxDepth = xmlPatternMaxDepth(pattern);
    if (maxDepth == -1) return -1;
    if (maxDepth == -2) maxDepth = 0x7FFFFFFF;  // the walk is iterative: no cap needed
    int minDepth = xmlPatternMinDepth(pattern);
    if (minDepth == -1) return -1;
    int fromRoot = xmlPatternFromRoot(pattern);
    if (fromRoot < 0) return -1;
    xmlNodeSetPtr result = xmlXPathNodeSetCreate(nullptr);
    if (result == nullptr) return -1;
    auto finish = [&](bool ok) {
        if (!ok) {
            xmlXPathFreeNodeSet(result);
            xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
            return 0;
        }
        push(ctxt, xmlXPathWrapNodeSet(result));
        return 0;
    };
    // An absolute path starts at the document whatever the context node,
    // also when the pattern itself is not anchored (//name).
    const xmlChar *text = ctxt->comp->expr;
    while (text != nullptr && (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r'))
        text++;
    bool absolute = fromRoot || (text != nullptr && *text == '/');
    xmlNodePtr start = absolute ? reinterpret_cast<xmlNodePtr>(c->doc)
                                : (c->node != nullptr ? c->node : reinterpret_cast<xmlNodePtr>(c->doc));
    if (start == nullptr) return finish(true);
    if (minDepth == 0 && xmlXPathNodeSetAddUnique(result, start) < 0) return finish(false);
    if (maxDepth == 0) return finish(true);
    if (start->type != XML_ELEMENT_NODE && start->type != XML_DOCUMENT_NODE &&
        start->type != XML_DOCUMENT_FRAGMENT_NODE && start->type != XML_HTML_DOCUMENT_NODE)
        return finish(true);
    xmlStreamCtxtPtr stream = xmlPatternGetStreamCtxt(pattern);
    if (stream == nullptr) {
        xmlXPathFreeNodeSet(result);
        return -1;
    }
    bool anyNode = xmlStreamWantsAnyNode(stream) == 1;
    bool ok = true;
    if (fromRoot) {
        int r = xmlStreamPush(stream, nullptr, nullptr);
        if (r < 0) ok = false;
        if (r == 1 && minDepth != 0 && xmlXPathNodeSetAddUnique(result, start) < 0) ok = false;
    }
    auto firstChild = [](xmlNodePtr n) {
        xmlNodePtr ch = n->children;
        while (ch != nullptr && (ch->type == XML_DTD_NODE || ch->type == XML_ENTITY_DECL))
            ch = ch->next;
        return ch;
    };
    xmlNodePtr cur = firstChild(start);
    int depth = 1;
    while (ok && cur != nullptr) {
        bool pushed = false;
        int r = 0;
        if (cur->type == XML_ELEMENT_NODE) {
            r = xmlStreamPush(stream, cur->name, cur->ns != nullptr ? cur->ns->href : nullptr);
            pushed = true;
        } else if (anyNode && pushedByStream(cur->type)) {
            r = xmlStreamPushNode(stream, nullptr, nullptr, cur->type);
            pushed = true;
        }
        if (r < 0) {
            ok = false;
            break;
        }
        if (r == 1 && xmlXPathNodeSetAddUnique(result, cur) < 0) {
            ok = false;
            break;
        }
        if (cur->type == XML_ELEMENT_NODE && depth < maxDepth) {
            xmlNodePtr ch = firstChild(cur);
            if (ch != nullptr) {
                cur = ch;
                depth++;
                continue;
            }
        }
        if (pushed) xmlStreamPop(stream);
        // Next sibling, or up (leaving the elements entered) until one.
        for (;;) {
            xmlNodePtr next = cur->next;
            while (next != nullptr && (next->type == XML_DTD_NODE || next->type == XML_ENTITY_DECL))
                next = next->next;
            if (next != nullptr) {
                cur = next;
                break;
            }
            cur = cur->parent;
            depth--;
            if (cur == nullptr || cur == start || depth <= 0) {
                cur = nullptr;
                break;
            }
            xmlStreamPop(stream);
        }
    }
    xmlFreeStreamCtxt(stream);
    return finish(ok);
}

// Runs ctxt->comp; leaves the result on the stack.
int runEval(xmlXPathParserContextPtr ctxt) {
    if (ctxt == nullptr || ctxt->comp == nullptr) return -1;
    if (ctxt->valueStack == nullptr) {
        ctxt->valueStack =
            static_cast<xmlXPathObjectPtr *>(xmlMalloc(10 * sizeof(xmlXPathObjectPtr)));
        if (ctxt->valueStack == nullptr) {
            memoryError(ctxt->context, "creating evaluation context\n");
            ctxt->error = XML_XPATH_ERR_MEMORY;
            return -1;
        }
        ctxt->valueMax = 10;
        ctxt->valueCount = 0;
        ctxt->value = nullptr;
    }
    if (ctxt->comp->stream != nullptr &&
        runStream(ctxt, static_cast<xmlPatternPtr>(ctxt->comp->stream)) == 0)
        return ctxt->error != 0 ? -1 : 0;
    if (ctxt->comp->last < 0) {
        xmlGenericError(xmlGenericErrorContext, "xmlXPathRunEval: last is less than zero\n");
        return -1;
    }
    if (!memoPrepare(ctxt)) return -1;
    evalStep(ctxt, ctxt->comp->last);
    memoRelease(ctxt);
    return ctxt->error != 0 ? -1 : 0;
}

void releaseLeftovers(xmlXPathParserContextPtr p, bool haveResult, const char *format) {
    int left = 0;
    while (p->valueCount > 0) {
        release(p, valuePop(p));
        left++;
    }
    if (left > 0 && haveResult) xmlGenericError(xmlGenericErrorContext, format, left);
}

bool nullContext(const void *ctx) {
    if (ctx != nullptr) return false;
    __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, XML_DOMAIN_XPATH,
                    XML_ERR_INTERNAL_ERROR, XML_LEVEL_FATAL, nullptr, 0, nullptr, nullptr,
                    nullptr, 0, 0, "NULL context pointer\n");
    return true;
}

}  // namespace

extern "C" {

ORVEX_API int valuePush(xmlXPathParserContextPtr ctxt, xmlXPathObjectPtr value) {
    if (ctxt == nullptr || value == nullptr) return -1;
    if (ctxt->valueCount >= ctxt->valueMax) {
        // 10 slots first, then twice as many.
        int max = ctxt->valueMax == 0 ? 10 : ctxt->valueMax * 2;
        void *grown = nullptr;
        if (max <= (1 << 27))
            grown = xmlRealloc(ctxt->valueStack,
                               sizeof(xmlXPathObjectPtr) * static_cast<size_t>(max));
        if (grown == nullptr) {
            // Failure is reported as such and the object released, so no
            // caller mistakes it for a push.
            xmlGenericError(xmlGenericErrorContext, "realloc failed !\n");
            releaseObject(ctxt->context, value);
            ctxt->error = XML_XPATH_ERR_MEMORY;
            return -1;
        }
        ctxt->valueStack = static_cast<xmlXPathObjectPtr *>(grown);
        ctxt->valueMax = max;
    }
    ctxt->valueStack[ctxt->valueCount] = value;
    ctxt->value = value;
    return ctxt->valueCount++;
}

ORVEX_API xmlXPathObjectPtr valuePop(xmlXPathParserContextPtr ctxt) {
    if (ctxt == nullptr || ctxt->valueCount <= 0) return nullptr;
    ctxt->valueCount--;
    xmlXPathObjectPtr top = ctxt->valueStack[ctxt->valueCount];
    ctxt->valueStack[ctxt->valueCount] = nullptr;
    ctxt->value = ctxt->valueCount > 0 ? ctxt->valueStack[ctxt->valueCount - 1] : nullptr;
    return top;
}

ORVEX_API int xmlXPathPopBoolean(xmlXPathParserContextPtr ctxt) {
    xmlXPathObjectPtr obj = valuePop(ctxt);
    if (obj == nullptr) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_OPERAND);
        return 0;
    }
    int r = xmlXPathCastToBoolean(obj);
    release(ctxt, obj);
    return r;
}

ORVEX_API double xmlXPathPopNumber(xmlXPathParserContextPtr ctxt) {
    xmlXPathObjectPtr obj = valuePop(ctxt);
    if (obj == nullptr) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_OPERAND);
        return 0;
    }
    double r = xmlXPathCastToNumber(obj);
    release(ctxt, obj);
    return r;
}

ORVEX_API xmlChar *xmlXPathPopString(xmlXPathParserContextPtr ctxt) {
    xmlXPathObjectPtr obj = valuePop(ctxt);
    if (obj == nullptr) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_OPERAND);
        return nullptr;
    }
    xmlChar *r;
    if (obj->type == XML_XPATH_TYPE_STRING) {
        r = obj->stringValue;
        obj->stringValue = nullptr;
        if (r == nullptr) r = xmlStrdup(BAD_CAST "");
    } else {
        r = xmlXPathCastToString(obj);
    }
    release(ctxt, obj);
    return r;
}

ORVEX_API xmlNodeSetPtr xmlXPathPopNodeSet(xmlXPathParserContextPtr ctxt) {
    if (ctxt == nullptr) return nullptr;
    if (ctxt->value == nullptr) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_OPERAND);
        return nullptr;
    }
    if (!isNodeSetType(ctxt->value)) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_TYPE);
        return nullptr;
    }
    xmlXPathObjectPtr obj = valuePop(ctxt);
    xmlNodeSetPtr set = obj->nodeSet;
    obj->nodeSet = nullptr;
    obj->boolValue = 0;
    release(ctxt, obj);
    return set;
}

ORVEX_API void *xmlXPathPopExternal(xmlXPathParserContextPtr ctxt) {
    if (ctxt == nullptr) return nullptr;
    if (ctxt->value == nullptr) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_OPERAND);
        return nullptr;
    }
    if (ctxt->value->type != XML_XPATH_TYPE_USERS) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_TYPE);
        return nullptr;
    }
    xmlXPathObjectPtr obj = valuePop(ctxt);
    void *user = obj->user;
    obj->user = nullptr;
    release(ctxt, obj);
    return user;
}

ORVEX_API void xmlXPathRoot(xmlXPathParserContextPtr ctxt) {
    if (ctxt == nullptr || ctxt->context == nullptr) return;
    push(ctxt, cacheNewNodeSet(ctxt->context, reinterpret_cast<xmlNodePtr>(ctxt->context->doc)));
}

ORVEX_API int xmlXPathEqualValues(xmlXPathParserContextPtr ctxt) {
    return equalValues(ctxt, false);
}

ORVEX_API int xmlXPathNotEqualValues(xmlXPathParserContextPtr ctxt) {
    return equalValues(ctxt, true);
}

ORVEX_API int xmlXPathCompareValues(xmlXPathParserContextPtr ctxt, int inf, int strict) {
    if (ctxt == nullptr || ctxt->context == nullptr) return 0;
    xmlXPathObjectPtr b = valuePop(ctxt);
    xmlXPathObjectPtr a = valuePop(ctxt);
    if (a == nullptr || b == nullptr) {
        release(ctxt, a);
        release(ctxt, b);
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_OPERAND);
        return 0;
    }
    bool less = inf != 0, str = strict != 0;
    int result = 0;
    if (isNodeSetType(a) && isNodeSetType(b)) {
        Numbers n1, n2;
        if (n1.fill(a->nodeSet) && n2.fill(b->nodeSet))
            for (int i = 0; i < n1.count && !result; i++)
                for (int j = 0; j < n2.count && !result; j++)
                    result = relation(n1.items[i], n2.items[j], less, str);
    } else if (isNodeSetType(a) || isNodeSetType(b)) {
        bool setFirst = isNodeSetType(a);
        xmlXPathObjectPtr set = setFirst ? a : b;
        xmlXPathObjectPtr other = setFirst ? b : a;
        if (other->type == XML_XPATH_TYPE_BOOLEAN) {
            double x = xmlXPathCastNodeSetToBoolean(set->nodeSet) ? 1 : 0;
            double y = other->boolValue ? 1 : 0;
            result = setFirst ? relation(x, y, less, str) : relation(y, x, less, str);
        } else {
            double y = xmlXPathCastToNumber(other);
            Numbers n;
            if (n.fill(set->nodeSet))
                for (int i = 0; i < n.count && !result; i++)
                    result = setFirst ? relation(n.items[i], y, less, str)
                                      : relation(y, n.items[i], less, str);
        }
    } else {
        result = relation(xmlXPathCastToNumber(a), xmlXPathCastToNumber(b), less, str);
    }
    release(ctxt, a);
    release(ctxt, b);
    return result;
}

}  // extern "C"

namespace {

// Pops the second operand as a number and converts the top in place.
bool arithmeticOperands(xmlXPathParserContextPtr ctxt, double *second) {
    if (ctxt == nullptr) return false;
    xmlXPathObjectPtr b = valuePop(ctxt);
    if (b == nullptr) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_OPERAND);
        return false;
    }
    *second = xmlXPathCastToNumber(b);
    release(ctxt, b);
    if (ctxt->value == nullptr) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_OPERAND);
        return false;
    }
    if (ctxt->value->type != XML_XPATH_TYPE_NUMBER) {
        xmlXPathNumberFunction(ctxt, 1);
        if (ctxt->error != 0) return false;
        if (ctxt->value == nullptr || ctxt->value->type != XML_XPATH_TYPE_NUMBER) {
            xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_TYPE);
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

ORVEX_API void xmlXPathAddValues(xmlXPathParserContextPtr ctxt) {
    double b;
    if (arithmeticOperands(ctxt, &b)) ctxt->value->numberValue += b;
}

ORVEX_API void xmlXPathSubValues(xmlXPathParserContextPtr ctxt) {
    double b;
    if (arithmeticOperands(ctxt, &b)) ctxt->value->numberValue -= b;
}

ORVEX_API void xmlXPathMultValues(xmlXPathParserContextPtr ctxt) {
    double b;
    if (arithmeticOperands(ctxt, &b)) ctxt->value->numberValue *= b;
}

ORVEX_API void xmlXPathDivValues(xmlXPathParserContextPtr ctxt) {
    double b;
    if (!arithmeticOperands(ctxt, &b)) return;
    double a = ctxt->value->numberValue;
    double r;
    if (std::isnan(a) || std::isnan(b))
        r = xmlXPathNAN;
    else if (b == 0)
        r = a == 0 ? xmlXPathNAN
                   : ((a > 0) != std::signbit(b) ? xmlXPathPINF : xmlXPathNINF);
    else
        r = a / b;
    ctxt->value->numberValue = r;
}

ORVEX_API void xmlXPathModValues(xmlXPathParserContextPtr ctxt) {
    double b;
    if (!arithmeticOperands(ctxt, &b)) return;
    double a = ctxt->value->numberValue;
    ctxt->value->numberValue = b == 0 ? xmlXPathNAN : std::fmod(a, b);
}

ORVEX_API void xmlXPathValueFlipSign(xmlXPathParserContextPtr ctxt) {
    if (ctxt == nullptr || ctxt->context == nullptr) return;
    if (ctxt->value == nullptr) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_OPERAND);
        return;
    }
    if (ctxt->value->type != XML_XPATH_TYPE_NUMBER) {
        xmlXPathNumberFunction(ctxt, 1);
        if (ctxt->error != 0) return;
        if (ctxt->value == nullptr || ctxt->value->type != XML_XPATH_TYPE_NUMBER) {
            xmlXPathErr(ctxt, XML_XPATH_ERR_INVALID_TYPE);
            return;
        }
    }
    double v = ctxt->value->numberValue;
    ctxt->value->numberValue = std::isnan(v) ? v : -v;
}

ORVEX_API int xmlXPathEvaluatePredicateResult(xmlXPathParserContextPtr ctxt,
                                              xmlXPathObjectPtr res) {
    if (ctxt == nullptr || res == nullptr || ctxt->context == nullptr) return 0;
    return predicateTrue(ctxt->context, res) ? 1 : 0;
}

ORVEX_API int xmlXPathEvalPredicate(xmlXPathContextPtr ctxt, xmlXPathObjectPtr res) {
    if (ctxt == nullptr || res == nullptr) return 0;
    if (res->type == XML_XPATH_TYPE_LOCATIONSET) {
        xmlGenericError(xmlGenericErrorContext, "Internal error at %s:%d\n", __FILE__, __LINE__);
        return 0;
    }
    return predicateTrue(ctxt, res) ? 1 : 0;
}

ORVEX_API void xmlXPathEvalExpr(xmlXPathParserContextPtr ctxt) {
    if (ctxt == nullptr) return;
    xmlXPathCompExprPtr stream = tryStreamCompile(ctxt->context, ctxt->base);
    if (stream != nullptr) {
        xmlXPathFreeCompExpr(ctxt->comp);
        ctxt->comp = stream;
        ctxt->cur += xmlStrlen(ctxt->cur);
    } else {
        xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctxt->context, ctxt->cur);
        if (comp == nullptr) {
            if (ctxt->error == 0) ctxt->error = XML_XPATH_ERR_EXPR;
            return;
        }
        xmlXPathFreeCompExpr(ctxt->comp);
        ctxt->comp = comp;
        ctxt->cur += xmlStrlen(ctxt->cur);
    }
    runEval(ctxt);
}

ORVEX_API xmlXPathObjectPtr xmlXPathCompiledEval(xmlXPathCompExprPtr comp,
                                                 xmlXPathContextPtr ctx) {
    if (nullContext(ctx)) return nullptr;
    if (comp == nullptr) return nullptr;
    xmlXPathInit();
    xmlXPathParserContextPtr p = xmlXPathNewParserContext(nullptr, ctx);
    if (p == nullptr) return nullptr;
    xmlXPathFreeCompExpr(p->comp);
    p->comp = comp;
    p->base = p->cur = comp->expr;
    runEval(p);
    xmlXPathObjectPtr result = nullptr;
    if (p->error == 0) {
        result = valuePop(p);
        if (result == nullptr)
            xmlGenericError(xmlGenericErrorContext, "xmlXPathCompiledEval: evaluation failed\n");
    }
    releaseLeftovers(p, result != nullptr,
                     "xmlXPathCompiledEval: %d objects left on the stack.\n");
    if (p->error != 0 && result != nullptr) {
        xmlXPathFreeObject(result);
        result = nullptr;
    }
    p->comp = nullptr;
    xmlXPathFreeParserContext(p);
    return result;
}

ORVEX_API int xmlXPathCompiledEvalToBoolean(xmlXPathCompExprPtr comp, xmlXPathContextPtr ctxt) {
    if (nullContext(ctxt)) return -1;
    if (comp == nullptr) return -1;
    xmlXPathInit();
    xmlXPathParserContextPtr p = xmlXPathNewParserContext(nullptr, ctxt);
    if (p == nullptr) return -1;
    xmlXPathFreeCompExpr(p->comp);
    p->comp = comp;
    p->base = p->cur = comp->expr;
    runEval(p);
    int r = -1;
    if (p->error == 0) {
        xmlXPathObjectPtr res = valuePop(p);
        if (res != nullptr) {
            r = xmlXPathCastToBoolean(res);
            releaseObject(ctxt, res);
        }
    }
    releaseLeftovers(p, false, "");
    p->comp = nullptr;
    xmlXPathFreeParserContext(p);
    return r;
}

ORVEX_API xmlXPathObjectPtr xmlXPathEval(const xmlChar *str, xmlXPathContextPtr ctx) {
    if (nullContext(ctx)) return nullptr;
    xmlXPathInit();
    xmlXPathParserContextPtr p = xmlXPathNewParserContext(str, ctx);
    if (p == nullptr) return nullptr;
    xmlXPathEvalExpr(p);
    xmlXPathObjectPtr result = nullptr;
    if (p->error == 0) {
        if (p->valueCount == 0) {
            xmlGenericError(xmlGenericErrorContext, "xmlXPathEval: evaluation failed\n");
        } else if (p->cur != nullptr && *p->cur != 0) {
            xmlXPathErr(p, XML_XPATH_ERR_EXPR);
        } else {
            result = valuePop(p);
        }
    }
    releaseLeftovers(p, result != nullptr, "xmlXPathEval: %d object left on the stack\n");
    if (p->error != 0 && result != nullptr) {
        xmlXPathFreeObject(result);
        result = nullptr;
    }
    xmlXPathFreeParserContext(p);
    return result;
}

ORVEX_API xmlXPathObjectPtr xmlXPathEvalExpression(const xmlChar *str,
                                                   xmlXPathContextPtr ctxt) {
    if (nullContext(ctxt)) return nullptr;
    xmlXPathInit();
    xmlXPathParserContextPtr p = xmlXPathNewParserContext(str, ctxt);
    if (p == nullptr) return nullptr;
    xmlXPathEvalExpr(p);
    xmlXPathObjectPtr result = nullptr;
    if (p->error != 0 || (p->cur != nullptr && *p->cur != 0)) {
        xmlXPathErr(p, XML_XPATH_ERR_EXPR);
    } else {
        result = valuePop(p);
    }
    releaseLeftovers(p, result != nullptr,
                     "xmlXPathEvalExpression: %d object left on the stack\n");
    xmlXPathFreeParserContext(p);
    return result;
}

}  // extern "C"
