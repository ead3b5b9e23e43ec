// XPath values: number formatting and parsing (also under a comma-decimal
// locale), the boolean rules, node-set conversions, the convert functions'
// ownership rules, copies of value trees and the special numbers.

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "support/capture_errors.h"
#include "xpath_test_util.h"

namespace {

using namespace xpathtest;

// Serves both as an input and as the mark for "NaN expected". NaN compares unequal to itself, so
// the tests branch on std::isnan where a table holds it instead of using EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Formatted {
    double value;
    const char *text;
};

// Rows sit on both sides of each change of form. Whole numbers in the 32-bit int range print as
// plain digits, so 2147483647 stays plain while 2147483648 becomes 2.147483648e+009. Numbers with
// a fraction switch by magnitude: 999999999.5 and 1e-5 are written out, 1000000000.5 and 1e-6 take
// an exponent of at least three digits. Trailing zeros are dropped, which is how 0.1 + 0.2 comes
// out as 0.3, and negative zero loses its sign.
const Formatted kFormatted[] = {
    {0.0, "0"},
    {-0.0, "0"},
    {3.0, "3"},
    {-17.0, "-17"},
    {0.5, "0.5"},
    {-0.5, "-0.5"},
    {1.0 / 3, "0.333333333333333"},
    {1 + 1.0 / 3, "1.333333333333333"},
    {123456789.5, "123456789.5"},
    {0.1 + 0.2, "0.3"},
    {1e-5, "0.00001"},
    {1e-6, "1e-006"},
    {1.5e10, "1.5e+010"},
    {1e100, "1e+100"},
    {-2.5e-7, "-2.5e-007"},
    {1e15, "1e+015"},
    {1000000000.0, "1000000000"},
    {3000000000.0, "3e+009"},
    {1000000000.5, "1.0000000005e+009"},
    {999999999.5, "999999999.5"},
    {2147483647.0, "2147483647"},
    {2147483648.0, "2.147483648e+009"},
    {-2147483648.0, "-2147483648"},
    {-2147483649.0, "-2.147483649e+009"},
    {DBL_MAX, "1.79769313486232e+308"},
    {5e-324, "4.94065645841247e-324"},
    {kNaN, "NaN"},
    {kInf, "Infinity"},
    {-kInf, "-Infinity"},
};

struct Parsed {
    const char *text;
    double value;  // NaN: must give NaN
};

// Whitespace around the number is skipped, but anything else left over makes the whole text NaN,
// as in "1.5a" or "1 2". A plus sign is accepted in the exponent and refused in front of the
// number. An exponent without digits counts as none, so "1e" is 1, and exponents too large for a
// double end in infinity or zero.
const Parsed kParsed[] = {
    {" 12.5 ", 12.5},
    {"\t\n12.5\r", 12.5},
    {"1e3", 1000},
    {"1E-2", 0.01},
    {"1e+2", 100},
    {"1e", 1},
    {"5.", 5},
    {".5", 0.5},
    {"-.5", -0.5},
    {"-0", -0.0},
    {"0.3", 0.3},
    {"3.14159", 3.14159},
    {"12345678901234567890", 12345678901234567890.0},
    {"0.1234567890123456789012345", 0.1234567890123456789012345},
    {"1e99999999", kInf},
    {"1e-99999999", 0},
    {"+1", kNaN},
    {"", kNaN},
    {"   ", kNaN},
    {"abc", kNaN},
    {".", kNaN},
    {"-", kNaN},
    {" - ", kNaN},
    {"1 2", kNaN},
    {"0x10", kNaN},
    {"Infinity", kNaN},
    {"1.5a", kNaN},
};

// Shared by the plain test and the locale test, so both hold the code to identical results. It
// uses only EXPECT checks: a failing row does not leave the function early, and the locale test
// still gets to restore the locale afterwards.
void checkNumberTables() {
    for (const Formatted &f : kFormatted)
        EXPECT_EQ(take(xmlXPathCastNumberToString(f.value)), f.text) << f.text;
    for (const Parsed &p : kParsed) {
        double v = xmlXPathStringEvalNumber(X(p.text));
        if (std::isnan(p.value)) {
            EXPECT_TRUE(std::isnan(v)) << "'" << p.text << "' gave " << v;
        } else {
            EXPECT_EQ(v, p.value) << "'" << p.text << "'";
            // -0.0 == 0.0 holds, so the comparison above would accept a lost sign. This check is
            // what makes the "-0" row meaningful.
            EXPECT_EQ(std::signbit(v), std::signbit(p.value)) << "'" << p.text << "'";
        }
        // The cast must agree with the direct parser on every row; two NaN results count as
        // agreement.
        double c = xmlXPathCastStringToNumber(X(p.text));
        EXPECT_TRUE(c == v || (std::isnan(c) && std::isnan(v))) << p.text;
    }
    // A null pointer gives 0 here, unlike the empty string in the table, which gives NaN.
    EXPECT_EQ(xmlXPathStringEvalNumber(nullptr), 0);
}

TEST(XPathNumbers, FormattingAndParsingTables) { checkNumberTables(); }

TEST(XPathNumbers, UnchangedUnderCommaDecimalLocale) {
    // A null locale name only queries the current setting. The result is copied into a std::string
    // because later setlocale calls may overwrite the storage it points to.
    const char *saved = std::setlocale(LC_NUMERIC, nullptr);
    std::string restore = saved != nullptr ? saved : "C";
    const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8",
                           "ru_RU.UTF-8", "nl_NL.UTF-8"};
    const char *used = nullptr;
    // A failed setlocale returns null and changes nothing, so the first name that succeeds is
    // already in force when the loop stops. If none succeeds, the skip below has nothing to
    // restore.
    for (const char *n : names)
        if (std::setlocale(LC_NUMERIC, n) != nullptr) {
            used = n;
            break;
        }
    if (used == nullptr) GTEST_SKIP() << "no comma-decimal locale is installed";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << used;
    checkNumberTables();
    std::setlocale(LC_NUMERIC, restore.c_str());
}

TEST(XPathNumbers, RoundTripThroughText) {
    // Every formatted finite value reads back as a nearby number; with 15
    // significant digits the error stays within a relative 1e-14.
    const double values[] = {0.1, 2.5e-7, 1.0 / 7, 123456.789, -98765.4321e20, 7e-300};
    for (double v : values) {
        // The temporary string lives until the end of the full expression, so the pointer from
        // c_str() stays valid during the parse.
        double back = xmlXPathStringEvalNumber(
            X(take(xmlXPathCastNumberToString(v)).c_str()));
        // The tolerance scales with the value, about 1e-15 for 0.1; fabs keeps it positive for the
        // negative entry.
        EXPECT_NEAR(back, v, std::fabs(v) * 1e-14) << v;
    }
}

TEST(XPathNumbers, SpecialNumbers) {
    xmlXPathInit();
    EXPECT_TRUE(std::isnan(xmlXPathNAN));
    EXPECT_EQ(xmlXPathPINF, kInf);
    EXPECT_EQ(xmlXPathNINF, -kInf);
    // The infinity test reports the sign, 1 or -1, rather than a plain yes. -1e308 is huge but
    // still finite, so it must give 0 for both.
    struct {
        double v;
        int nan, inf;
    } cases[] = {{kNaN, 1, 0}, {kInf, 0, 1}, {-kInf, 0, -1}, {0.0, 0, 0}, {-1e308, 0, 0}};
    for (auto &c : cases) {
        EXPECT_EQ(xmlXPathIsNaN(c.v), c.nan) << c.v;
        EXPECT_EQ(xmlXPathIsInf(c.v), c.inf) << c.v;
    }
}

TEST(XPathCasts, BooleanRules) {
    EXPECT_EQ(take(xmlXPathCastBooleanToString(1)), "true");
    EXPECT_EQ(take(xmlXPathCastBooleanToString(0)), "false");
    // Any non-zero int counts as true, so 7 becomes 1.0 and not 7.0.
    EXPECT_EQ(xmlXPathCastBooleanToNumber(7), 1.0);
    EXPECT_EQ(xmlXPathCastBooleanToNumber(0), 0.0);
    // Only the two zeros and NaN are false; small, negative and infinite values are true.
    struct {
        double v;
        int b;
    } numbers[] = {{0.0, 0}, {-0.0, 0}, {kNaN, 0}, {1, 1}, {-0.001, 1}, {kInf, 1}};
    for (auto &n : numbers) EXPECT_EQ(xmlXPathCastNumberToBoolean(n.v), n.b) << n.v;
    // Only the length decides: "false", "0" and a single space are all true because they are not
    // empty.
    struct {
        const char *s;
        int b;
    } strings[] = {{"", 0}, {"a", 1}, {"false", 1}, {"0", 1}, {" ", 1}};
    for (auto &s : strings) EXPECT_EQ(xmlXPathCastStringToBoolean(X(s.s)), s.b) << s.s;
    EXPECT_EQ(xmlXPathCastStringToBoolean(nullptr), 0);
    EXPECT_EQ(xmlXPathCastToBoolean(nullptr), 0);
    EXPECT_EQ(xmlXPathCastNodeSetToBoolean(nullptr), 0);

    Fixture f;
    xmlXPathObjectPtr empty = xmlXPathNewNodeSet(nullptr);
    xmlXPathObjectPtr one = xmlXPathNewNodeSet(f.y);
    EXPECT_EQ(xmlXPathCastToBoolean(empty), 0);
    EXPECT_EQ(xmlXPathCastToBoolean(one), 1);  // y is empty, but a node is a node
    xmlXPathFreeObject(empty);
    xmlXPathFreeObject(one);
}

TEST(XPathCasts, NodeSetToStringAndNumber) {
    Fixture f;
    // z has an empty string value and x has "tx". The cast uses the first node in document order,
    // so reading the set without sorting it would give "" here.
    xmlNodeSetPtr set = xmlXPathNodeSetCreate(f.z);
    xmlXPathNodeSetAdd(set, f.x);  // out of document order on purpose
    EXPECT_EQ(take(xmlXPathCastNodeSetToString(set)), "tx");
    EXPECT_EQ(set->nodeArray[0], f.x);  // sorted in place
    xmlXPathFreeNodeSet(set);

    xmlNodeSetPtr attr = xmlXPathNodeSetCreate(f.nodes[12]);  // q="3"
    EXPECT_EQ(xmlXPathCastNodeSetToNumber(attr), 3);
    xmlXPathFreeNodeSet(attr);

    xmlNodeSetPtr empty = xmlXPathNodeSetCreate(nullptr);
    EXPECT_EQ(take(xmlXPathCastNodeSetToString(empty)), "");
    EXPECT_TRUE(std::isnan(xmlXPathCastNodeSetToNumber(empty)));
    xmlXPathFreeNodeSet(empty);
    EXPECT_TRUE(std::isnan(xmlXPathCastNodeSetToNumber(nullptr)));
    EXPECT_TRUE(std::isnan(xmlXPathCastNodeToNumber(nullptr)));
    EXPECT_EQ(take(xmlXPathCastNodeToString(f.y)), "");
    // An element's value joins the text of all its descendants: "t1", then "tx" from inside x,
    // then "t2".
    EXPECT_EQ(take(xmlXPathCastNodeToString(f.r)), "t1txt2");
}

TEST(XPathCasts, ObjectCastsByType) {
    Fixture f;
    // Each row's object is created in the initializer and freed at the end of its turn in the
    // loop. Booleans are normalised, so 5 casts to the number 1, and strings built from null
    // behave like empty ones: "", NaN and false.
    struct Case {
        xmlXPathObjectPtr obj;
        const char *str;
        double num;  // NaN: NaN expected
        int boolean;
    } cases[] = {
        {xmlXPathNewFloat(2.5), "2.5", 2.5, 1},
        {xmlXPathNewFloat(-0.0), "0", -0.0, 0},
        {xmlXPathNewBoolean(5), "true", 1, 1},
        {xmlXPathNewString(X(" 42 ")), " 42 ", 42, 1},
        {xmlXPathNewString(nullptr), "", kNaN, 0},
        {xmlXPathNewCString(nullptr), "", kNaN, 0},
        {xmlXPathNewNodeSet(f.x), "tx", kNaN, 1},
    };
    for (Case &c : cases) {
        ASSERT_NE(c.obj, nullptr);
        EXPECT_EQ(take(xmlXPathCastToString(c.obj)), c.str);
        double n = xmlXPathCastToNumber(c.obj);
        if (std::isnan(c.num))
            EXPECT_TRUE(std::isnan(n)) << c.str;
        else
            EXPECT_EQ(n, c.num) << c.str;
        EXPECT_EQ(xmlXPathCastToBoolean(c.obj), c.boolean) << c.str;
        xmlXPathFreeObject(c.obj);
    }
    EXPECT_EQ(take(xmlXPathCastToString(nullptr)), "");
    EXPECT_TRUE(std::isnan(xmlXPathCastToNumber(nullptr)));
}

TEST(XPathCasts, UnsupportedTypesWriteAMessage) {
    int marker = 0;
    // The wrapped pointer is the address of a local variable, so freeing the object at the end
    // must not touch it.
    xmlXPathObjectPtr user = xmlXPathWrapExternal(&marker);
    ASSERT_EQ(user->type, XML_XPATH_TYPE_USERS);
    EXPECT_EQ(user->user, &marker);
    // Must be in place before the casts. Each of the three still returns a fallback value ("",
    // NaN, 0) and writes one message, hence the count of 3 below.
    orvex::test::CaptureGenericErrors errors;
    EXPECT_EQ(take(xmlXPathCastToString(user)), "");
    EXPECT_TRUE(std::isnan(xmlXPathCastToNumber(user)));
    EXPECT_EQ(xmlXPathCastToBoolean(user), 0);
    std::string text = errors.take();
    size_t count = 0;
    // p++ moves past the start of the last match, so the next search cannot find the same message
    // again.
    for (size_t p = 0; (p = text.find("Unimplemented block at ", p)) != std::string::npos; p++)
        count++;
    EXPECT_EQ(count, 3u) << text;
    xmlXPathFreeObject(user);
}

TEST(XPathCasts, ConvertFunctionsOwnTheirArgument) {
    // An argument of the target type comes back as it is; any other is
    // consumed (the leak check would see it otherwise).
    xmlXPathObjectPtr s = xmlXPathNewString(X("x"));
    EXPECT_EQ(xmlXPathConvertString(s), s);
    // From here each call consumes its input, so s, b and n must not be used or freed after they
    // are converted. The value goes from "x" to true to 1 to "1", and only the final str is left
    // to free.
    xmlXPathObjectPtr b = xmlXPathConvertBoolean(s);
    ASSERT_EQ(b->type, XML_XPATH_TYPE_BOOLEAN);
    EXPECT_EQ(b->boolValue, 1);
    xmlXPathObjectPtr n = xmlXPathConvertNumber(b);
    ASSERT_EQ(n->type, XML_XPATH_TYPE_NUMBER);
    EXPECT_EQ(n->numberValue, 1.0);
    xmlXPathObjectPtr str = xmlXPathConvertString(n);
    ASSERT_EQ(str->type, XML_XPATH_TYPE_STRING);
    EXPECT_STREQ(reinterpret_cast<const char *>(str->stringValue), "1");
    xmlXPathFreeObject(str);

    struct {
        xmlXPathObjectPtr (*convert)(xmlXPathObjectPtr);
        xmlXPathObjectType type;
    } nulls[] = {{xmlXPathConvertBoolean, XML_XPATH_TYPE_BOOLEAN},
                 {xmlXPathConvertNumber, XML_XPATH_TYPE_NUMBER},
                 {xmlXPathConvertString, XML_XPATH_TYPE_STRING}};
    // Null yields a new object of the target type holding false, NaN or "", all of which cast to
    // false.
    for (auto &c : nulls) {
        xmlXPathObjectPtr o = c.convert(nullptr);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->type, c.type);
        EXPECT_EQ(xmlXPathCastToBoolean(o), 0);
        xmlXPathFreeObject(o);
    }
}

TEST(XPathObjects, ValueTreesAndCopies) {
    // The value tree owns a detached element with a sibling list.
    xmlNodePtr root = xmlNewNode(nullptr, X("frag"));
    xmlNewChild(root, nullptr, X("in"), X("v"));
    xmlNodePtr sibling = xmlNewNode(nullptr, X("sib"));
    // The two nodes have no parent, so they are linked by hand in both directions; the next
    // pointer is how the sibling is reached when the tree is freed.
    root->next = sibling;
    sibling->prev = root;
    xmlXPathObjectPtr tree = xmlXPathNewValueTree(root);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->type, XML_XPATH_TYPE_VALUE_TREE);
    EXPECT_EQ(tree->boolValue, 1);
    EXPECT_EQ(tree->user, root);
    ASSERT_EQ(tree->nodeSet->nodeCount, 1);

    xmlXPathObjectPtr copy = xmlXPathObjectCopy(tree);
    // For a value tree boolValue is the ownership flag. The copy has its own node set but points
    // at the same root, so freeing it must leave the nodes alone; the cast of the original
    // afterwards reads them again.
    EXPECT_EQ(copy->boolValue, 0);  // the copy never owns the tree
    EXPECT_NE(copy->nodeSet, tree->nodeSet);
    EXPECT_EQ(copy->nodeSet->nodeArray[0], root);
    xmlXPathFreeObject(copy);
    EXPECT_EQ(take(xmlXPathCastToString(tree)), "v");
    xmlXPathFreeObject(tree);  // frees root and its sibling

    xmlXPathObjectPtr s = xmlXPathNewString(X("abc"));
    xmlXPathObjectPtr sc = xmlXPathObjectCopy(s);
    // The text is duplicated, so each object can be freed on its own.
    EXPECT_NE(sc->stringValue, s->stringValue);
    EXPECT_STREQ(reinterpret_cast<char *>(sc->stringValue), "abc");
    xmlXPathFreeObject(s);
    xmlXPathFreeObject(sc);
    EXPECT_EQ(xmlXPathObjectCopy(nullptr), nullptr);

    xmlXPathObjectPtr undef = xmlXPathNewFloat(1);
    // Forces the branch for types the copy does not handle: it reports the type but still returns
    // an object with the plain fields carried over, here the number 1.
    undef->type = XML_XPATH_TYPE_UNDEFINED;
    orvex::test::CaptureGenericErrors errors;
    xmlXPathObjectPtr uc = xmlXPathObjectCopy(undef);
    EXPECT_EQ(errors.take(), "xmlXPathObjectCopy: unsupported type 0\n");
    EXPECT_EQ(uc->numberValue, 1);
    xmlXPathFreeObject(uc);
    xmlXPathFreeObject(undef);
}

TEST(XPathObjects, NodeSetListConstructors) {
    Fixture f;
    EXPECT_EQ(xmlXPathNewNodeSetList(nullptr), nullptr);
    xmlNodeSetPtr set = xmlXPathNodeSetCreate(f.x);
    xmlXPathNodeSetAddUnique(set, f.x);
    // The list gets a node set of its own, so set is still valid after the list is freed.
    xmlXPathObjectPtr list = xmlXPathNewNodeSetList(set);
    ASSERT_EQ(list->nodeSet->nodeCount, 2);  // no duplicate check
    xmlXPathFreeObject(list);
    // Wrapping shares the caller's set instead of copying it. The wrapper therefore has to go
    // through xmlXPathFreeNodeSetList, since xmlXPathFreeObject would free the set too and the
    // last call would free it twice.
    xmlXPathObjectPtr wrapped = xmlXPathWrapNodeSet(set);
    EXPECT_EQ(wrapped->nodeSet, set);
    xmlXPathFreeNodeSetList(wrapped);  // leaves the set
    xmlXPathFreeNodeSet(set);
}

}  // namespace
