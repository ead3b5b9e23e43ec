// An external parsed entity that refers to itself, directly or through a
// second entity: fetching its content for a validating or substituting
// parse must end at the entity depth limit, not exhaust the stack.

#include <gtest/gtest.h>

#include <string>

#include <orvex/parser.h>
#include <orvex/tree.h>

#include "entry_test_util.h"

namespace {

using entrytest::ErrorCodes;
using entrytest::TempFile;

TEST(RefsExternalLoop, SelfReferenceEndsWithEntityLoop) {
    // The entity file refers to itself by the name the document gives it.
    TempFile ent("x&self;", ".ent");
    for (int options : {int(XML_PARSE_NOENT), int(XML_PARSE_DTDVALID), XML_PARSE_NOENT | XML_PARSE_DTDVALID}) {
        std::string doc = std::string("<!DOCTYPE d [<!ELEMENT d ANY><!ENTITY self SYSTEM \"") +
                          ent.path() + "\">]><d>&self;</d>";
        ErrorCodes errors;
        xmlDocPtr d = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "loop.xml", nullptr,
                                    options);
        EXPECT_TRUE(errors.has(89)) << "options " << options << ": " << errors.messages();
        xmlFreeDoc(d);
    }
}

TEST(RefsExternalLoop, MutualReferenceEndsWithEntityLoop) {
    TempFile b("b&a;", ".ent");
    TempFile aEnt("a&b;", ".ent");
    std::string doc = std::string("<!DOCTYPE d [<!ENTITY a SYSTEM \"") + aEnt.path() +
                      "\"><!ENTITY b SYSTEM \"" + b.path() + "\">]><d>&a;</d>";
    ErrorCodes errors;
    xmlDocPtr d =
        xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "loop.xml", nullptr, XML_PARSE_NOENT);
    EXPECT_TRUE(errors.has(89)) << errors.messages();
    xmlFreeDoc(d);
}

}  // namespace
