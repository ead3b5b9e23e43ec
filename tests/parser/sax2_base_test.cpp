// The base of a relative system identifier in a declaration read from an
// internal parameter entity is the location of the entity that refers to
// it (here the document itself), not the directory name alone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include <orvex/entities.h>
#include <orvex/parser.h>
#include <orvex/tree.h>

namespace {

TEST(Sax2Base, DeclarationFromInternalParameterEntityResolvesAgainstTheDocument) {
    char dir[] = "/tmp/orvex_base_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/doc.xml";
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("<!DOCTYPE d [<!ENTITY % decl \"<!ENTITY e SYSTEM 'e.ent'>\"> %decl;]><d/>", f);
    std::fclose(f);
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, 0);
    ASSERT_NE(doc, nullptr);
    xmlEntityPtr e = xmlGetDocEntity(doc, reinterpret_cast<const xmlChar *>("e"));
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->uri, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(e->uri)), std::string(dir) + "/e.ent");
    xmlFreeDoc(doc);
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
