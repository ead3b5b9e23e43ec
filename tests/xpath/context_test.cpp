// The evaluation context: its initial state, the function, variable and
// namespace tables with their lookup callbacks, the cache switch, and
// allocation failures while creating a context.

#include <gtest/gtest.h>

#include <string>

#include "support/alloc_fail.h"
#include "xpath_test_util.h"

namespace {

using namespace xpathtest;

void fnA(xmlXPathParserContextPtr, int) {}
void fnB(xmlXPathParserContextPtr, int) {}

TEST(XPathContext, InitialState) {
    Fixture f;
    xmlXPathContextPtr ctxt = xmlXPathNewContext(f.doc);
    ASSERT_NE(ctxt, nullptr);
    EXPECT_EQ(ctxt->doc, f.doc);
    EXPECT_EQ(ctxt->node, nullptr);
    EXPECT_EQ(ctxt->contextSize, -1);
    EXPECT_EQ(ctxt->proximityPosition, -1);
    EXPECT_NE(ctxt->functionTable, nullptr);
    EXPECT_EQ(ctxt->variableTable, nullptr);
    EXPECT_EQ(ctxt->namespaceTable, nullptr);
    EXPECT_EQ(ctxt->cache, nullptr);
    xmlXPathFreeContext(ctxt);
    xmlXPathFreeContext(nullptr);
}

TEST(XPathContext, Functions) {
    xmlXPathContextPtr ctxt = xmlXPathNewContext(nullptr);
    EXPECT_EQ(xmlXPathRegisterFunc(ctxt, X("f"), fnA), 0);
    EXPECT_EQ(xmlXPathRegisterFunc(ctxt, X("f"), fnB), -1);  // already registered
    EXPECT_EQ(xmlXPathRegisterFuncNS(ctxt, X("f"), X("urn:u"), fnB), 0);
    EXPECT_EQ(xmlXPathFunctionLookup(ctxt, X("f")), fnA);
    EXPECT_EQ(xmlXPathFunctionLookupNS(ctxt, X("f"), X("urn:u")), fnB);
    EXPECT_EQ(xmlXPathFunctionLookupNS(ctxt, X("f"), X("urn:other")), nullptr);
    EXPECT_EQ(xmlXPathRegisterFunc(ctxt, nullptr, fnA), -1);
    EXPECT_EQ(xmlXPathRegisterFunc(nullptr, X("f"), fnA), -1);

    // The lookup callback is asked first; its NULL falls back to the table.
    auto lookup = [](void *data, const xmlChar *name, const xmlChar *) -> xmlXPathFunction {
        *static_cast<int *>(data) += 1;
        return xmlStrEqual(name, X("g")) ? fnB : nullptr;
    };
    int asked = 0;
    xmlXPathRegisterFuncLookup(ctxt, lookup, &asked);
    EXPECT_EQ(xmlXPathFunctionLookup(ctxt, X("g")), fnB);
    EXPECT_EQ(xmlXPathFunctionLookup(ctxt, X("f")), fnA);
    EXPECT_EQ(asked, 2);
    xmlXPathRegisterFuncLookup(ctxt, nullptr, nullptr);

    // A NULL function removes the entry.
    EXPECT_EQ(xmlXPathRegisterFunc(ctxt, X("f"), nullptr), 0);
    EXPECT_EQ(xmlXPathFunctionLookup(ctxt, X("f")), nullptr);
    xmlXPathRegisteredFuncsCleanup(ctxt);
    EXPECT_EQ(ctxt->functionTable, nullptr);
    EXPECT_EQ(xmlXPathFunctionLookup(ctxt, X("f")), nullptr);
    EXPECT_EQ(xmlXPathRegisterFunc(ctxt, X("h"), fnA), 0);  // table made again
    EXPECT_EQ(xmlXPathFunctionLookup(ctxt, X("h")), fnA);
    xmlXPathFreeContext(ctxt);
}

TEST(XPathContext, Variables) {
    xmlXPathContextPtr ctxt = xmlXPathNewContext(nullptr);
    EXPECT_EQ(xmlXPathVariableLookup(ctxt, X("v")), nullptr);
    ASSERT_EQ(xmlXPathRegisterVariable(ctxt, X("v"), xmlXPathNewFloat(1)), 0);
    // Registering again replaces and frees the first value (leak check).
    ASSERT_EQ(xmlXPathRegisterVariable(ctxt, X("v"), xmlXPathNewString(X("two"))), 0);
    ASSERT_EQ(xmlXPathRegisterVariableNS(ctxt, X("v"), X("urn:u"), xmlXPathNewFloat(3)), 0);

    xmlXPathObjectPtr v = xmlXPathVariableLookup(ctxt, X("v"));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(take(xmlXPathCastToString(v)), "two");
    xmlXPathObjectPtr again = xmlXPathVariableLookup(ctxt, X("v"));
    EXPECT_NE(again, v);  // every lookup returns a new copy
    EXPECT_NE(again->stringValue, v->stringValue);
    xmlXPathFreeObject(v);
    xmlXPathFreeObject(again);
    xmlXPathObjectPtr ns = xmlXPathVariableLookupNS(ctxt, X("v"), X("urn:u"));
    EXPECT_EQ(xmlXPathCastToNumber(ns), 3);
    xmlXPathFreeObject(ns);

    // With a callback, the plain lookup returns its answer even when NULL;
    // the namespace form falls back to the table.
    auto lookup = [](void *, const xmlChar *name, const xmlChar *) -> xmlXPathObjectPtr {
        return xmlStrEqual(name, X("w")) ? xmlXPathNewBoolean(1) : nullptr;
    };
    xmlXPathRegisterVariableLookup(ctxt, lookup, nullptr);
    EXPECT_EQ(xmlXPathVariableLookup(ctxt, X("v")), nullptr);
    xmlXPathObjectPtr fallback = xmlXPathVariableLookupNS(ctxt, X("v"), nullptr);
    ASSERT_NE(fallback, nullptr);
    xmlXPathFreeObject(fallback);
    xmlXPathObjectPtr w = xmlXPathVariableLookup(ctxt, X("w"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->type, XML_XPATH_TYPE_BOOLEAN);
    xmlXPathFreeObject(w);
    xmlXPathRegisterVariableLookup(ctxt, nullptr, nullptr);

    EXPECT_EQ(xmlXPathRegisterVariable(ctxt, X("v"), nullptr), 0);  // removes and frees
    EXPECT_EQ(xmlXPathVariableLookup(ctxt, X("v")), nullptr);
    EXPECT_EQ(xmlXPathRegisterVariable(nullptr, X("v"), nullptr), -1);
    EXPECT_EQ(xmlXPathRegisterVariable(ctxt, nullptr, nullptr), -1);
    xmlXPathRegisteredVariablesCleanup(ctxt);
    EXPECT_EQ(ctxt->variableTable, nullptr);
    ASSERT_EQ(xmlXPathRegisterVariable(ctxt, X("k"), xmlXPathNewFloat(9)), 0);
    xmlXPathFreeContext(ctxt);  // frees the value still registered
}

TEST(XPathContext, Namespaces) {
    Fixture f;
    xmlXPathContextPtr ctxt = xmlXPathNewContext(f.doc);
    EXPECT_STREQ(reinterpret_cast<const char *>(xmlXPathNsLookup(ctxt, X("xml"))),
                 "http://www.w3.org/XML/1998/namespace");
    EXPECT_EQ(xmlXPathNsLookup(ctxt, X("p")), nullptr);
    EXPECT_EQ(xmlXPathRegisterNs(ctxt, X("p"), X("urn:table")), 0);
    EXPECT_EQ(xmlXPathRegisterNs(ctxt, X("p"), X("urn:table2")), 0);  // replaces
    EXPECT_STREQ(reinterpret_cast<const char *>(xmlXPathNsLookup(ctxt, X("p"))), "urn:table2");
    // The application's namespace array is consulted before the table.
    xmlNsPtr list[] = {f.ns};
    ctxt->namespaces = list;
    ctxt->nsCount = 1;
    EXPECT_STREQ(reinterpret_cast<const char *>(xmlXPathNsLookup(ctxt, X("p"))), "urn:p");
    ctxt->namespaces = nullptr;
    ctxt->nsCount = 0;
    // Even a registered xml prefix cannot rebind it.
    EXPECT_EQ(xmlXPathRegisterNs(ctxt, X("xml"), X("urn:no")), 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(xmlXPathNsLookup(ctxt, X("xml"))),
                 "http://www.w3.org/XML/1998/namespace");
    EXPECT_EQ(xmlXPathRegisterNs(ctxt, X("p"), nullptr), 0);  // removes
    EXPECT_EQ(xmlXPathNsLookup(ctxt, X("p")), nullptr);
    EXPECT_EQ(xmlXPathRegisterNs(ctxt, nullptr, X("urn:x")), -1);
    EXPECT_EQ(xmlXPathNsLookup(ctxt, nullptr), nullptr);
    EXPECT_EQ(xmlXPathNsLookup(nullptr, X("xml")), nullptr);
    xmlXPathRegisteredNsCleanup(ctxt);
    EXPECT_EQ(ctxt->namespaceTable, nullptr);
    xmlXPathFreeContext(ctxt);
}

TEST(XPathContext, CacheSwitch) {
    xmlXPathContextPtr ctxt = xmlXPathNewContext(nullptr);
    EXPECT_EQ(xmlXPathContextSetCache(nullptr, 1, 10, 0), -1);
    EXPECT_EQ(xmlXPathContextSetCache(ctxt, 1, -5, 0), 0);
    EXPECT_NE(ctxt->cache, nullptr);
    EXPECT_EQ(xmlXPathContextSetCache(ctxt, 1, 3, 1), 0);  // kept
    EXPECT_NE(ctxt->cache, nullptr);
    EXPECT_EQ(xmlXPathContextSetCache(ctxt, 0, 0, 0), 0);
    EXPECT_EQ(ctxt->cache, nullptr);
    EXPECT_EQ(xmlXPathContextSetCache(ctxt, 1, 0, 0), 0);
    // A compiled constant can come from the cache; the context frees the
    // cache and everything filed in it.
    xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctxt, X("1 + 2 + 'x'"));
    ASSERT_NE(comp, nullptr);
    xmlXPathFreeCompExpr(comp);
    xmlXPathFreeContext(ctxt);
}

TEST(XPathContext, AllocationFailuresWhileCreating) {
    orvex::test::SweepAllocationFailures(
        [] { return xmlXPathNewContext(nullptr); },
        [](xmlXPathContextPtr c) {
            xmlErrorPtr err = xmlGetLastError();
            return c == nullptr && err != nullptr && err->domain == XML_DOMAIN_XPATH &&
                   err->code == XML_ERR_NO_MEMORY;
        },
        [](xmlXPathContextPtr c) { xmlXPathFreeContext(c); });

    // Failures while registering leave the context usable and leak nothing.
    xmlXPathContextPtr ctxt = xmlXPathNewContext(nullptr);
    orvex::test::SweepAllocationFailures(
        [ctxt] {
            int r = xmlXPathRegisterNs(ctxt, X("p"), X("urn:p"));
            bool bound = xmlXPathNsLookup(ctxt, X("p")) != nullptr;
            xmlXPathRegisteredNsCleanup(ctxt);  // the table may outlive a failure
            return r == 0 ? (bound ? 0 : -2) : r;
        },
        [](int r) { return r == -1; });
    xmlXPathFreeContext(ctxt);
}

}  // namespace
