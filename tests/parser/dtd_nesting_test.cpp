// A markup declaration that ends inside a parameter entity other than the
// one it started in breaks a validity constraint (proper declaration/PE
// nesting), not well-formedness: the document parses, and only a
// validating parse reports it.

#include <gtest/gtest.h>

#include <string>

#include <orvex/parser.h>
#include <orvex/tree.h>

#include "entry_test_util.h"

namespace {

using entrytest::ErrorCodes;
using entrytest::TempFile;

// In every subset the '>' that closes the last declaration comes out of %e;, while its '<!' stands
// in the DTD file itself, so the declaration starts in one input and ends in another.
TEST(DtdNesting, DeclarationEndingInAnotherEntityIsAValidityError) {
    const char *subsets[] = {
        "<!ENTITY % e \">\"><!ELEMENT doc (#PCDATA) %e;",
        "<!ELEMENT doc (#PCDATA)><!ENTITY % e \"'v'>\"><!ENTITY x %e;",
        "<!ELEMENT doc (#PCDATA)><!ENTITY % e \"SYSTEM 'n'>\"><!NOTATION n %e;",
    };
    for (const char *subset : subsets) {
        SCOPED_TRACE(subset);
        TempFile dtd(subset, ".dtd");
        std::string doc = std::string("<!DOCTYPE doc SYSTEM \"") + dtd.path() + "\"><doc/>";
        // Loading the DTD without validating must leave the parse quiet about validity, so the
        // error and isValid are checked just for XML_PARSE_DTDVALID; the document and isWellFormed
        // are checked for both.
        for (int options : {int(XML_PARSE_DTDLOAD), int(XML_PARSE_DTDVALID)}) {
            ErrorCodes errors;
            xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
            ASSERT_NE(ctxt, nullptr);
            xmlDocPtr d = xmlCtxtReadMemory(ctxt, doc.data(), static_cast<int>(doc.size()), "n.xml",
                                            nullptr, options);
            EXPECT_NE(d, nullptr) << errors.messages();
            EXPECT_EQ(ctxt->isWellFormed, 1);
            if (options == XML_PARSE_DTDVALID) {
                EXPECT_TRUE(errors.has(90)) << errors.messages();
                EXPECT_EQ(ctxt->isValid, 0);
            }
            xmlFreeDoc(d);
            xmlFreeParserCtxt(ctxt);
        }
    }
}

TEST(DtdNesting, DeclarationBegunInAnEntityBetweenDeclarationsMustEndThere) {
    // Here the entity holds the opening '<!ELEMENT leopard ' and the file supplies 'ANY>' after
    // the reference. Because %m; stands between declarations, this is fatal: no document comes
    // back, even without validation.
    TempFile dtd("<!ENTITY % m \"<!ELEMENT leopard \">\n%m;ANY>", ".dtd");
    std::string doc = std::string("<!DOCTYPE leopard SYSTEM \"") + dtd.path() + "\"><leopard/>";
    ErrorCodes errors;
    xmlDocPtr d = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "n.xml", nullptr,
                                XML_PARSE_DTDLOAD);
    EXPECT_EQ(d, nullptr);
    EXPECT_TRUE(errors.has(90)) << errors.messages();
    // Has work to do only if the EXPECT_EQ above failed, since that check does not stop the test.
    xmlFreeDoc(d);
}

}  // namespace
