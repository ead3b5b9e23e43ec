// Values of context-free subexpressions inside predicates.
//
// A predicate is evaluated once per candidate node, and so is everything
// in it. Parts of it may not depend on the candidate at all: an absolute
// path (//a[@x = //b/@y]), a literal, a core function of such arguments.
// Nested, they make a query cost the document size to the power of the
// nesting depth. Such a part computes the same value every time within one
// run (the document, the variables and the functions do not change while
// it runs), so after its second evaluation its value is kept and copied out
// from then on.
//
// A step is context-free when its value depends on none of the context
// node, position and size:
//   - literals, the root, variables (without a lookup hook);
//   - location steps, filters and sorts whose input is context-free (their
//     predicates are evaluated against their own candidates);
//   - operators and argument lists whose operands are;
//   - core functions with at least one argument, all context-free, that do
//     not read the context (lang() reads the context node whatever its
//     argument).
// Anything else (the context node, relative paths, position(), last(),
// functions without arguments, caller functions, lookup hooks) is not.
#include "xpath_internal.h"

#include <cstring>

#include <orvex/xmlmemory.h>

namespace orvex::xpath {

namespace {

struct Entry {
    signed char state;  // 0 not analysed, 1 context-free, -1 not
    bool inPredicate;
    int uses;
    xmlXPathObjectPtr value;
};

struct Memo {
    int count;
    Entry *entries;
};

Memo *memoOf(xmlXPathParserContextPtr ctxt) { return static_cast<Memo *>(ctxt->memo); }

bool isCandidate(int op) {
    return op == XML_XPATH_OP_SORT || op == XML_XPATH_OP_COLLECT || op == XML_XPATH_OP_UNION ||
           op == XML_XPATH_OP_FUNCTION;
}

bool readsContextWithArguments(const xmlXPathStepOp &s) {
    return xmlStrEqual(static_cast<const xmlChar *>(s.value4), BAD_CAST "lang");
}

// Recursion follows the step tree, which the compiler keeps at most
// kMaxStepDepth deep, as the evaluator itself does.
bool contextFree(xmlXPathParserContextPtr ctxt, Memo *m, int index) {
    if (index < 0) return true;
    if (index >= m->count) return false;
    Entry &e = m->entries[index];
    if (e.state != 0) return e.state > 0;
    const xmlXPathStepOp &s = ctxt->comp->steps[index];
    xmlXPathContextPtr c = ctxt->context;
    bool free = false;
    switch (s.op) {
    case XML_XPATH_OP_VALUE:
    case XML_XPATH_OP_ROOT:
        free = true;
        break;
    case XML_XPATH_OP_VARIABLE:
        free = c->variableLookup == nullptr;
        break;
    case XML_XPATH_OP_COLLECT:
    case XML_XPATH_OP_FILTER:
    case XML_XPATH_OP_SORT:
        free = contextFree(ctxt, m, s.child1);
        break;
    case XML_XPATH_OP_UNION:
    case XML_XPATH_OP_EQUAL:
    case XML_XPATH_OP_CMP:
    case XML_XPATH_OP_PLUS:
    case XML_XPATH_OP_MULT:
    case XML_XPATH_OP_AND:
    case XML_XPATH_OP_OR:
    case XML_XPATH_OP_ARG:
        free = contextFree(ctxt, m, s.child1) && contextFree(ctxt, m, s.child2);
        break;
    case XML_XPATH_OP_FUNCTION: {
        if (s.value <= 0 || readsContextWithArguments(s)) break;
        xmlXPathFunction f = knownFunction(c, s);
        if (f == nullptr || coreFunctionKind(f) == FunctionKind::ContextDependent) break;
        free = contextFree(ctxt, m, s.child1);
        break;
    }
    default:
        break;
    }
    e.state = free ? 1 : -1;
    return free;
}

bool storable(const xmlXPathObject *v) {
    switch (v->type) {
    case XML_XPATH_TYPE_NODESET:
        return v->boolValue == 0 && v->user == nullptr;
    case XML_XPATH_TYPE_BOOLEAN:
    case XML_XPATH_TYPE_NUMBER:
    case XML_XPATH_TYPE_STRING:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool memoPrepare(xmlXPathParserContextPtr ctxt) {
    memoRelease(ctxt);
    xmlXPathCompExprPtr comp = ctxt->comp;
    if (comp == nullptr || comp->stepCount <= 0 || comp->last < 0 ||
        comp->last >= comp->stepCount)
        return true;
    // Is there a candidate inside a predicate at all? Most expressions have
    // none and need no memo.
    bool any = false;
    for (int i = 0; i < comp->stepCount && !any; i++) {
        const xmlXPathStepOp &s = comp->steps[i];
        any = (s.op == XML_XPATH_OP_PREDICATE || s.op == XML_XPATH_OP_FILTER) && s.child2 >= 0;
    }
    if (!any) return true;
    auto *m = static_cast<Memo *>(xmlMalloc(sizeof(Memo)));
    auto *entries = static_cast<Entry *>(xmlMalloc(sizeof(Entry) * size_t(comp->stepCount)));
    if (m == nullptr || entries == nullptr) {
        xmlFree(m);
        xmlFree(entries);
        xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
        return false;
    }
    std::memset(entries, 0, sizeof(Entry) * size_t(comp->stepCount));
    m->count = comp->stepCount;
    m->entries = entries;
    // Mark what lies under a predicate: the second operand of PREDICATE and
    // FILTER steps (a location step's predicates hang off its second operand
    // as such a chain). Steps form a tree; walked without recursion.
    struct Item {
        int index;
        bool inside;
    };
    Item stackSmall[64];
    Item *stack = stackSmall;
    int capacity = 64, depth = 0;
    stack[depth++] = {comp->last, false};
    bool ok = true;
    while (depth > 0 && ok) {
        Item it = stack[--depth];
        if (it.index < 0 || it.index >= comp->stepCount) continue;
        const xmlXPathStepOp &s = comp->steps[it.index];
        entries[it.index].inPredicate = it.inside;
        bool predicate = s.op == XML_XPATH_OP_PREDICATE || s.op == XML_XPATH_OP_FILTER;
        Item kids[2] = {{s.child1, it.inside}, {s.child2, it.inside || predicate}};
        for (const Item &k : kids) {
            if (k.index < 0) continue;
            if (depth == capacity) {
                int grown = capacity * 2;
                auto *bigger = static_cast<Item *>(xmlMalloc(sizeof(Item) * size_t(grown)));
                if (bigger == nullptr) {
                    ok = false;
                    break;
                }
                std::memcpy(bigger, stack, sizeof(Item) * size_t(depth));
                if (stack != stackSmall) xmlFree(stack);
                stack = bigger;
                capacity = grown;
            }
            stack[depth++] = k;
        }
    }
    if (stack != stackSmall) xmlFree(stack);
    if (!ok) {
        xmlFree(entries);
        xmlFree(m);
        xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
        return false;
    }
    ctxt->memo = m;
    return true;
}

bool memoLookup(xmlXPathParserContextPtr ctxt, int index) {
    Memo *m = memoOf(ctxt);
    if (m == nullptr || index < 0 || index >= m->count) return false;
    Entry &e = m->entries[index];
    if (e.value == nullptr) return false;
    xmlXPathObjectPtr copy = xmlXPathObjectCopy(e.value);
    if (copy == nullptr) {
        xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
        return true;
    }
    push(ctxt, copy);
    return true;
}

void memoRecord(xmlXPathParserContextPtr ctxt, int index) {
    Memo *m = memoOf(ctxt);
    if (m == nullptr || index < 0 || index >= m->count || ctxt->error != 0) return;
    Entry &e = m->entries[index];
    if (!e.inPredicate || e.value != nullptr || !isCandidate(ctxt->comp->steps[index].op)) return;
    if (!contextFree(ctxt, m, index)) return;
    // Kept from the second evaluation on: one that happens once costs no
    // copy.
    if (++e.uses < 2 || ctxt->value == nullptr || !storable(ctxt->value)) return;
    e.value = xmlXPathObjectCopy(ctxt->value);
    if (e.value == nullptr) xmlXPathErr(ctxt, XML_XPATH_ERR_MEMORY);
}

void memoRelease(xmlXPathParserContextPtr ctxt) {
    Memo *m = memoOf(ctxt);
    if (m == nullptr) return;
    for (int i = 0; i < m->count; i++) xmlXPathFreeObject(m->entries[i].value);
    xmlFree(m->entries);
    xmlFree(m);
    ctxt->memo = nullptr;
}

}  // namespace orvex::xpath
