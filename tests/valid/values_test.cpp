// Value syntax by declared type under the two name rules: the fifth-edition
// ranges of the document-independent functions, and the fourth-edition
// classes a document parsed with the old-10 option uses (seen through the
// default-value check of attribute declarations).

#include <gtest/gtest.h>

#include <string>

#include "valid_test_util.h"

namespace {

using namespace validtest;

// U+02C2 and U+10000 start a Name under the fifth edition only; U+0E01 is
// a letter under both; U+0300 is a combining mark (name character, never
// first); U+00B7 is a name character under both (an extender in the
// fourth edition).
const char *const kModifier = "\xCB\x82";        // U+02C2
const char *const kPlane1 = "\xF0\x90\x80\x80";  // U+10000
const char *const kThai = "\xE0\xB8\x81";        // U+0E01
const char *const kCombining = "\xCC\x80";       // U+0300
const char *const kMiddleDot = "\xC2\xB7";       // U+00B7

struct Case {
    std::string value;
    bool name, names, nmtoken, nmtokens;  // fifth edition
    bool oldName, oldNmtoken;             // fourth edition
};

std::vector<Case> cases() {
    std::string m = kModifier, p = kPlane1, t = kThai, c = kCombining, d = kMiddleDot;
    return {
        // value            Name   Names  Nmtok  Nmtoks  old Name  old Nmtok
        {"a", true, true, true, true, true, true},
        {"", false, false, false, false, false, false},
        {":a_b-c.d", true, true, true, true, true, true},
        {"1a", false, false, true, true, false, true},
        {"-a", false, false, true, true, false, true},
        {"a b", false, true, false, true, false, false},
        {"a  b", false, true, false, true, false, false},
        {" a", false, false, false, true, false, false},
        {"a ", false, false, false, true, false, false},
        {"\ta b ", false, false, false, true, false, false},
        {"a\tb", false, false, false, false, false, false},
        {"a b1 2", false, false, false, true, false, false},
        {m + "x", true, true, true, true, false, false},
        {p, true, true, true, true, false, false},
        {"x" + p, true, true, true, true, false, false},
        {t + t, true, true, true, true, true, true},
        {c + "a", false, false, true, true, false, true},
        {"a" + c, true, true, true, true, true, true},
        {"a" + d, true, true, true, true, true, true},
        {d, false, false, true, true, false, true},
        // Malformed UTF-8 never ends a name early.
        {"a\xFF", false, false, false, false, false, false},
        {"a\xC3", false, false, false, false, false, false},
        {"a\xC0\xA1", false, false, false, false, false, false},
        {"a\xED\xA0\x80", false, false, false, false, false, false},
    };
}

TEST(ValidValues, DocumentIndependentChecks) {
    for (const Case &c : cases()) {
        SCOPED_TRACE("value \"" + c.value + "\"");
        const xmlChar *v = X(c.value.c_str());
        EXPECT_EQ(xmlValidateNameValue(v), c.name ? 1 : 0);
        EXPECT_EQ(xmlValidateNamesValue(v), c.names ? 1 : 0);
        EXPECT_EQ(xmlValidateNmtokenValue(v), c.nmtoken ? 1 : 0);
        EXPECT_EQ(xmlValidateNmtokensValue(v), c.nmtokens ? 1 : 0);
        // By declared type.
        struct {
            xmlAttributeType type;
            bool expected;
        } byType[] = {
            {XML_ATTR_CDATA, true},          {XML_ATTR_ID, c.name},
            {XML_ATTR_IDREF, c.name},        {XML_ATTR_ENTITY, c.name},
            {XML_ATTR_NOTATION, c.name},     {XML_ATTR_IDREFS, c.names},
            {XML_ATTR_ENTITIES, c.names},    {XML_ATTR_NMTOKEN, c.nmtoken},
            {XML_ATTR_NMTOKENS, c.nmtokens}, {XML_ATTR_ENUMERATION, c.nmtokens},
        };
        for (const auto &t : byType)
            EXPECT_EQ(xmlValidateAttributeValue(t.type, v), t.expected ? 1 : 0)
                << "type " << t.type;
    }
    for (auto fn : {xmlValidateNameValue, xmlValidateNamesValue, xmlValidateNmtokenValue,
                    xmlValidateNmtokensValue})
        EXPECT_EQ(fn(nullptr), 0);
    EXPECT_EQ(xmlValidateAttributeValue(XML_ATTR_CDATA, nullptr), 0);
    EXPECT_EQ(xmlValidateAttributeValue(static_cast<xmlAttributeType>(42), X("  ")), 1);
}

// Whether a declaration of type keeps value as its default in a document
// with the given properties.
bool defaultKept(int docProperties, xmlAttributeType type, const std::string &value) {
    DocHolder doc;
    doc->docProperties = docProperties;
    ErrorLog log;
    xmlAttributePtr attr =
        xmlAddAttributeDecl(nullptr, intSubset(doc), X("e"), X("a"), nullptr, type,
                            XML_ATTR_DEFAULT_NONE, X(value.c_str()), nullptr);
    bool kept = attr != nullptr && attr->defaultValue != nullptr;
    EXPECT_EQ(log.codes(), kept ? std::vector<int>{} : std::vector<int>{500});
    return kept;
}

TEST(ValidValues, TheDocumentDecidesTheNameRules) {
    for (const Case &c : cases()) {
        SCOPED_TRACE("value \"" + c.value + "\"");
        EXPECT_EQ(defaultKept(0, XML_ATTR_ID, c.value), c.name);
        EXPECT_EQ(defaultKept(0, XML_ATTR_NMTOKEN, c.value), c.nmtoken);
        EXPECT_EQ(defaultKept(XML_DOC_OLD10, XML_ATTR_ID, c.value), c.oldName);
        EXPECT_EQ(defaultKept(XML_DOC_OLD10 | XML_DOC_WELL_FORMED, XML_ATTR_NMTOKEN, c.value),
                  c.oldNmtoken);
        EXPECT_TRUE(defaultKept(XML_DOC_OLD10, XML_ATTR_CDATA, c.value));
    }
}

}  // namespace
