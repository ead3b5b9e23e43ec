// An element with more defaulted attributes than the first record holds:
// the record grows and every default reaches the tree, in order.

#include <gtest/gtest.h>

#include <string>

#include <orvex/parser.h>
#include <orvex/tree.h>
#include <orvex/xmlmemory.h>

namespace {

TEST(DtdDefaultsMany, EveryDefaultOfAManyAttributeElementIsApplied) {
    std::string doc = "<!DOCTYPE b [<!ATTLIST b";
    for (int i = 0; i < 10; i++) doc += " a" + std::to_string(i) + " CDATA \"v" + std::to_string(i) + "\"";
    doc += ">]><b a3='given'/>";
    xmlDocPtr d = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "many.xml", nullptr,
                                XML_PARSE_DTDATTR);
    ASSERT_NE(d, nullptr);
    xmlNodePtr root = xmlDocGetRootElement(d);
    std::string seen;
    for (xmlAttrPtr a = root->properties; a != nullptr; a = a->next) {
        xmlChar *v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
        seen += std::string(reinterpret_cast<const char *>(a->name)) + "=" +
                reinterpret_cast<const char *>(v) + " ";
        xmlFree(v);
    }
    EXPECT_EQ(seen, "a3=given a0=v0 a1=v1 a2=v2 a4=v4 a5=v5 a6=v6 a7=v7 a8=v8 a9=v9 ");
    xmlFreeDoc(d);
}

}  // namespace
