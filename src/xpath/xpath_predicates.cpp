// What the location steps may know about their predicates before running
// them: whether a predicate depends on nothing but the node it judges (so
// that a step may apply it to all candidates at once, in any grouping),
// and the few common shapes ([@a], [a], [@a = 'x'], [@a != 5]) that are
// judged straight from the tree without building objects.
//
// Both analyses only read the compiled steps; anything they do not
// recognise makes them answer "no", which leaves the general evaluation
// to produce the value and any error.
#include "xpath_internal.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include <orvex/xmlmemory.h>

using namespace orvex::xpath;

namespace orvex::xpath {

xmlXPathFunction knownFunction(xmlXPathContextPtr c, const xmlXPathStepOp &s) {
    if (s.value5 != nullptr) return nullptr;  // prefixed: an extension
    void *cached = __atomic_load_n(&s.cache, __ATOMIC_RELAXED);
    xmlXPathFunction f = nullptr;
    if (cached != nullptr) {
        std::memcpy(&f, &cached, sizeof f);
        return f;
    }
    if (c->functionLookup != nullptr) return nullptr;
    return xmlXPathFunctionLookup(c, static_cast<const xmlChar *>(s.value4));
}

}  // namespace orvex::xpath

namespace {

// A COLLECT over the attribute or child axis from the context node alone,
// with a name or * test and no predicates: @a, a, @*, *, p:a.
bool isContextStep(const xmlXPathCompExpr *comp, int index) {
    if (index < 0 || index >= comp->stepCount) return false;
    const xmlXPathStepOp &s = comp->steps[index];
    if (s.op != XML_XPATH_OP_COLLECT || s.rewriteType != 0 || s.child2 != -1) return false;
    if (s.value != XML_XPATH_AXIS_ATTRIBUTE && s.value != XML_XPATH_AXIS_CHILD) return false;
    if (s.value2 != XML_XPATH_TEST_NAME && s.value2 != XML_XPATH_TEST_ALL) return false;
    if (s.child1 < 0 || s.child1 >= index) return false;
    const xmlXPathStepOp &input = comp->steps[s.child1];
    return input.op == XML_XPATH_OP_NODE && input.child1 == -1 && input.child2 == -1;
}

// The first node of n's children the child axis gives (document-like
// nodes skip their DTD), as xmlXPathNextChild does.
xmlNodePtr firstChild(xmlNodePtr n) {
    switch (n->type) {
    case XML_ELEMENT_NODE:
        return n->children;
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAGMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_DOCBOOK_DOCUMENT_NODE:
        return n->children;  // skipped kinds never pass a name test
    default:
        return nullptr;
    }
}

bool equalNumbers(double a, double b) { return !std::isnan(a) && !std::isnan(b) && a == b; }

}  // namespace

namespace orvex::xpath {

bool predicateIsNodeLocal(xmlXPathParserContextPtr ctxt, int index) {
    // Iterative over a small fixed stack: a predicate too large for it is
    // simply not analysed.
    struct Item {
        int index;
        bool top;  // the value is the predicate's own result
    };
    constexpr int kStack = 64;
    Item stack[kStack];
    int depth = 0;
    stack[depth++] = {index, true};
    const xmlXPathCompExpr *comp = ctxt->comp;
    xmlXPathContextPtr c = ctxt->context;
    while (depth > 0) {
        Item it = stack[--depth];
        if (it.index < 0) continue;
        if (it.index >= comp->stepCount) return false;
        const xmlXPathStepOp &s = comp->steps[it.index];
        bool childTop = false;
        int first = s.child1, second = s.child2;
        switch (s.op) {
        case XML_XPATH_OP_VALUE: {
            // At the top only a string is not positional.
            auto v = static_cast<const xmlXPathObject *>(s.value4);
            if (it.top && (v == nullptr || v->type != XML_XPATH_TYPE_STRING)) return false;
            continue;
        }
        case XML_XPATH_OP_VARIABLE:
            if (it.top || c->variableLookup != nullptr) return false;
            continue;
        case XML_XPATH_OP_FUNCTION: {
            xmlXPathFunction f = knownFunction(c, s);
            if (f == nullptr) return false;
            FunctionKind kind = coreFunctionKind(f);
            if (kind == FunctionKind::ContextDependent) return false;
            if (it.top && kind == FunctionKind::Number) return false;
            second = -1;
            break;
        }
        case XML_XPATH_OP_PLUS:
        case XML_XPATH_OP_MULT:
            if (it.top) return false;
            break;
        case XML_XPATH_OP_SORT:
            childTop = it.top;
            second = -1;
            break;
        case XML_XPATH_OP_ARG:
        case XML_XPATH_OP_EQUAL:
        case XML_XPATH_OP_CMP:
        case XML_XPATH_OP_AND:
        case XML_XPATH_OP_OR:
        case XML_XPATH_OP_UNION:
        case XML_XPATH_OP_ROOT:
        case XML_XPATH_OP_NODE:
        case XML_XPATH_OP_RESET:
        case XML_XPATH_OP_COLLECT:
        case XML_XPATH_OP_PREDICATE:
        case XML_XPATH_OP_FILTER:
            break;
        default:
            return false;
        }
        for (int child : {first, second}) {
            if (child < 0) continue;
            if (depth == kStack) return false;
            stack[depth++] = {child, childTop};
        }
    }
    return true;
}

bool prepareQuickPredicate(xmlXPathParserContextPtr ctxt, int index, QuickPredicate *q) {
    const xmlXPathCompExpr *comp = ctxt->comp;
    q->kind = QuickPredicate::None;
    if (index < 0 || index >= comp->stepCount) return false;
    const xmlXPathStepOp &s = comp->steps[index];
    int stepIndex = index;
    if (s.op == XML_XPATH_OP_EQUAL) {
        int constant;
        if (isContextStep(comp, s.child1)) {
            stepIndex = s.child1;
            constant = s.child2;
        } else if (isContextStep(comp, s.child2)) {
            stepIndex = s.child2;
            constant = s.child1;
        } else {
            return false;
        }
        if (constant < 0 || constant >= comp->stepCount ||
            comp->steps[constant].op != XML_XPATH_OP_VALUE)
            return false;
        auto v = static_cast<const xmlXPathObject *>(comp->steps[constant].value4);
        if (v == nullptr) return false;
        if (v->type == XML_XPATH_TYPE_STRING) {
            q->kind = QuickPredicate::EqualString;
            q->literal = v->stringValue;
        } else if (v->type == XML_XPATH_TYPE_NUMBER) {
            q->kind = QuickPredicate::EqualNumber;
            q->number = v->numberValue;
        } else {
            return false;
        }
        q->notEqual = s.value == 0;
    } else if (isContextStep(comp, index)) {
        q->kind = QuickPredicate::Exists;
    } else {
        return false;
    }
    const xmlXPathStepOp &step = comp->steps[stepIndex];
    q->test = {step.value, step.value2, step.value3, static_cast<const xmlChar *>(step.value4),
               static_cast<const xmlChar *>(step.value5), nullptr};
    if (q->test.prefix != nullptr) {
        q->test.uri = xmlXPathNsLookup(ctxt->context, q->test.prefix);
        if (q->test.uri == nullptr) {
            q->kind = QuickPredicate::None;
            return false;
        }
    }
    return true;
}

bool judgeQuickPredicate(const QuickPredicate &q, xmlNodePtr n) {
    bool attributes = q.test.axis == XML_XPATH_AXIS_ATTRIBUTE;
    xmlNodePtr cur;
    if (attributes)
        cur = n->type == XML_ELEMENT_NODE ? reinterpret_cast<xmlNodePtr>(n->properties) : nullptr;
    else
        cur = firstChild(n);
    for (; cur != nullptr; cur = cur->next) {
        if (!nodeMatches(q.test, cur)) continue;
        if (q.kind == QuickPredicate::Exists) return true;
        // The comparison of a node set with a constant: some node's value
        // equals (or, for !=, differs from) the constant.
        bool same;
        const xmlChar *inPlace = stringValueInPlace(cur);
        if (q.kind == QuickPredicate::EqualString) {
            if (inPlace != nullptr) {
                same = xmlStrEqual(inPlace, q.literal);
            } else {
                xmlChar *value = xmlXPathCastNodeToString(cur);
                same = xmlStrEqual(value, q.literal);
                xmlFree(value);
            }
        } else {
            double v = inPlace != nullptr ? xmlXPathStringEvalNumber(inPlace)
                                          : xmlXPathCastNodeToNumber(cur);
            same = equalNumbers(v, q.number);
        }
        if (same != q.notEqual) return true;
    }
    return false;
}

}  // namespace orvex::xpath
