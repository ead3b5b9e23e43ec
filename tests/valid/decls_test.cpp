// Element, attribute and notation declarations: the agreement and
// duplicate errors with their messages, placeholders made by an early
// ATTLIST, models stored copied or taken over, the order of attribute
// lists, lookups, table copies, and allocation failures that leave the
// tables as they were.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/alloc_fail.h"
#include "valid_test_util.h"

namespace {

using namespace validtest;

// Counts what is linked into the DTD as a child. Element and attribute declarations are;
// placeholders and notations are kept in their tables alone and do not change the count.
size_t childCount(xmlDtdPtr dtd) {
    size_t n = 0;
    for (xmlNodePtr c = dtd->children; c != nullptr; c = c->next) n++;
    return n;
}

// Names of the attribute declarations linked to an element declaration.
std::string attributeList(xmlElementPtr elem) {
    std::string r;
    // This chain runs through nextInElement and is separate from the DTD's child list, which is
    // linked through next. The two can be in different orders.
    for (xmlAttributePtr a = elem->attributes; a != nullptr; a = a->nextInElement) {
        if (!r.empty()) r += " ";
        if (a->prefix != nullptr) r += S(a->prefix) + ":";
        r += S(a->name);
    }
    return r;
}

// EMPTY and ANY must come without a model, MIXED and CHILDREN with one, and any other type is
// refused whether or not there is a model. A refusal has to leave no trace: one message, no record
// in the table and no child in the DTD.
TEST(ValidDecls, ElementTypeAndModelMustAgree) {
    struct Case {
        xmlElementTypeVal type;
        bool withModel;
        const char *message;
    } cases[] = {
        {XML_DECL_EMPTY, true, "xmlAddElementDecl: content != NULL for EMPTY\n"},
        {XML_DECL_ANY, true, "xmlAddElementDecl: content != NULL for ANY\n"},
        {XML_DECL_MIXED, false, "xmlAddElementDecl: content == NULL for MIXED\n"},
        {XML_DECL_CHILDREN, false, "xmlAddElementDecl: content == NULL for ELEMENT\n"},
        {XML_DECL_UNDEFINED, false, "Internal: ELEMENT decl corrupted invalid type\n"},
        {static_cast<xmlElementTypeVal>(5), true,
         "Internal: ELEMENT decl corrupted invalid type\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        DocHolder doc;
        xmlDtdPtr dtd = intSubset(doc);
        // Built outside the call, so the caller still owns it after the refusal and frees it at
        // the end of the round. The cases without a model pass the null pointer to that free as
        // well.
        xmlElementContentPtr model = c.withModel ? leaf(doc, "a") : nullptr;
        ErrorLog log;
        EXPECT_EQ(xmlAddElementDecl(nullptr, dtd, X("e"), c.type, model), nullptr);
        ASSERT_EQ(log.all().size(), 1u);
        EXPECT_EQ(log.all()[0].message, c.message);
        EXPECT_EQ(log.all()[0].code, 1);
        EXPECT_EQ(xmlGetDtdElementDesc(dtd, X("e")), nullptr);
        EXPECT_EQ(childCount(dtd), 0u);
        xmlFreeDocElementContent(doc, model);
    }
    DocHolder doc;
    // A missing DTD or a missing name is refused before there is anything to declare.
    EXPECT_EQ(xmlAddElementDecl(nullptr, nullptr, X("e"), XML_DECL_ANY, nullptr), nullptr);
    EXPECT_EQ(xmlAddElementDecl(nullptr, intSubset(doc), nullptr, XML_DECL_ANY, nullptr), nullptr);
}

TEST(ValidDecls, RedefinitionKeepsTheFirstDeclaration) {
    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    RecordingCtxt rec;
    xmlElementPtr first = xmlAddElementDecl(rec.get(), dtd, X("e"), XML_DECL_EMPTY, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->type, XML_ELEMENT_DECL);
    EXPECT_EQ(first->parent, dtd);
    EXPECT_EQ(first->doc, doc.doc);
    // The second declaration has another type, so the check of contentType below shows whether the
    // first record was overwritten. The refusal is an error to the context's handler and a null
    // result.
    EXPECT_EQ(xmlAddElementDecl(rec.get(), dtd, X("e"), XML_DECL_ANY, nullptr), nullptr);
    EXPECT_EQ(rec.errors, std::vector<std::string>{"Redefinition of element e\n"});
    EXPECT_EQ(xmlGetDtdElementDesc(dtd, X("e")), first);
    EXPECT_EQ(first->contentType, XML_DECL_EMPTY);
    EXPECT_EQ(childCount(dtd), 1u);

    // Without a context the same error arrives in the global log instead, where its parts can be
    // checked: the code, the DTD as the node it is about, and the element name as the first extra
    // string.
    ErrorLog log;
    EXPECT_EQ(xmlAddElementDecl(nullptr, dtd, X("e"), XML_DECL_EMPTY, nullptr), nullptr);
    ASSERT_EQ(log.all().size(), 1u);
    EXPECT_EQ(log.all()[0].code, 509);
    EXPECT_EQ(log.all()[0].node, static_cast<void *>(dtd));
    EXPECT_EQ(log.all()[0].extra1, "e");
}

// "p:e" is split before it is stored, so the record's name is "e" and its prefix "p". Looking up
// "p:e" and looking up "e" with prefix "p" must reach the same record, and the plain "e" is
// another one beside it.
TEST(ValidDecls, PrefixedNamesAreKeyedByLocalNameAndPrefix) {
    DocHolder doc(newDictDoc());
    xmlDtdPtr dtd = intSubset(doc);
    xmlElementPtr pe = xmlAddElementDecl(nullptr, dtd, X("p:e"), XML_DECL_EMPTY, nullptr);
    xmlElementPtr e = xmlAddElementDecl(nullptr, dtd, X("e"), XML_DECL_ANY, nullptr);
    ASSERT_NE(pe, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(S(pe->name), "e");
    EXPECT_EQ(S(pe->prefix), "p");
    EXPECT_EQ(xmlDictOwns(doc->dict, pe->name), 1);
    EXPECT_EQ(xmlGetDtdElementDesc(dtd, X("p:e")), pe);
    EXPECT_EQ(xmlGetDtdQElementDesc(dtd, X("e"), X("p")), pe);
    EXPECT_EQ(xmlGetDtdElementDesc(dtd, X("e")), e);
    EXPECT_EQ(xmlGetDtdQElementDesc(dtd, X("e"), nullptr), e);
    // An unknown prefix finds nothing. The lookup does not fall back to the unprefixed "e",
    // although that one is declared.
    EXPECT_EQ(xmlGetDtdElementDesc(dtd, X("q:e")), nullptr);
    EXPECT_EQ(xmlGetDtdElementDesc(nullptr, X("e")), nullptr);
}

// An attribute declaration needs an element record to hang its list on. If there is none, one is
// made with the type UNDEFINED, and the real declaration completes it later. Both states are
// checked here: before the element declaration the record must look undeclared to readers, and
// after it the attributes collected so far must still be there.
TEST(ValidDecls, AnAttributeListBeforeItsElementLeavesAPlaceholder) {
    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    xmlAttributePtr a = xmlAddAttributeDecl(nullptr, dtd, X("e"), X("a"), nullptr, XML_ATTR_CDATA,
                                            XML_ATTR_DEFAULT_IMPLIED, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    xmlElementPtr placeholder = xmlGetDtdElementDesc(dtd, X("e"));
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->contentType, XML_DECL_UNDEFINED);
    EXPECT_EQ(attributeList(placeholder), "a");
    // The placeholder is found by the lookup, yet it answers like an element that was not
    // declared: -1, and neither 0 nor 1.
    EXPECT_EQ(xmlIsMixedElement(doc, X("e")), -1);
    // Only the attribute list is in the child list; the dump skips the
    // placeholder.
    EXPECT_EQ(childCount(dtd), 1u);
    EXPECT_EQ(dumpOf([&](xmlBufferPtr b) {
                  xmlDumpElementTable(b, static_cast<xmlElementTablePtr>(dtd->elements));
              }),
              "");

    // This must not count as a redefinition, although the table already has an entry of this name.
    // The test is the entry's type, UNDEFINED, and not its presence.
    xmlElementPtr e = xmlAddElementDecl(nullptr, dtd, X("e"), XML_DECL_ANY, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(xmlGetDtdElementDesc(dtd, X("e")), e);
    EXPECT_EQ(e->contentType, XML_DECL_ANY);
    EXPECT_EQ(attributeList(e), "a");
    // The element joins the child list now and not when its placeholder was made, so it comes
    // after the attribute declaration that preceded it.
    EXPECT_EQ(dtd->last, reinterpret_cast<xmlNodePtr>(e));
    EXPECT_EQ(childCount(dtd), 2u);
    EXPECT_EQ(xmlIsMixedElement(doc, X("e")), 1);
}

// The placeholder lies in the internal subset while the declaration arrives in the external one.
// The attributes move over to the new record and the placeholder leaves the internal table, so
// that one record for "e" remains in the document.
TEST(ValidDecls, TheExternalDeclarationTakesTheInternalPlaceholdersAttributes) {
    DocHolder doc;
    xmlDtdPtr in = intSubset(doc);
    xmlDtdPtr ext = extSubset(doc);
    ASSERT_NE(xmlAddAttributeDecl(nullptr, in, X("e"), X("a"), nullptr, XML_ATTR_CDATA,
                                  XML_ATTR_DEFAULT_IMPLIED, nullptr, nullptr),
              nullptr);
    xmlElementPtr e = xmlAddElementDecl(nullptr, ext, X("e"), XML_DECL_EMPTY, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(attributeList(e), "a");
    // Had the placeholder stayed, lookups that start with the internal subset would go on finding
    // an undeclared element, and two records would hold the same attribute list.
    EXPECT_EQ(xmlGetDtdElementDesc(in, X("e")), nullptr);
    EXPECT_EQ(xmlGetDtdElementDesc(ext, X("e")), e);
}

TEST(ValidDecls, ModelsAreCopiedExceptForTheParsersContext) {
    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    xmlElementContentPtr mine = group(doc, XML_CONTENT_SEQ, leaf(doc, "a"), leaf(doc, "b"));
    // With no context the declaration stores a copy. The caller's model is untouched and has to be
    // freed by the caller, which happens below while the copy stays in use.
    xmlElementPtr copied = xmlAddElementDecl(nullptr, dtd, X("c"), XML_DECL_CHILDREN, mine);
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied->content, mine);
    EXPECT_EQ(copied->content->parent, nullptr);
    EXPECT_EQ(S(copied->content->child2->name), "b");
    xmlFreeDocElementContent(doc, mine);  // still the caller's

    // The embedded context keeps the model as it is and marks its root.
    RecordingCtxt rec;
    // This marker on the context is what switches from copying to taking over. After the call the
    // model belongs to the declaration, so there is no free for it here, unlike for the copied
    // one.
    rec.ctxt.marker = XML_VCTXT_EMBEDDED;
    xmlElementContentPtr given =
        group(doc, XML_CONTENT_OR, leaf(doc, nullptr), leaf(doc, "a"), XML_CONTENT_MULT);
    xmlElementPtr taken = xmlAddElementDecl(rec.get(), dtd, X("m"), XML_DECL_MIXED, given);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->content, given);
    // The 1 in the root's parent is a mark and not an address. Code that climbs through parent
    // pointers has to stop at the root before following it.
    EXPECT_EQ(given->parent, reinterpret_cast<xmlElementContentPtr>(1));
    EXPECT_EQ(xmlIsMixedElement(doc, X("m")), 1);
    EXPECT_EQ(xmlIsMixedElement(doc, X("c")), 0);
}

// Answers from the declared types: 1 where text is allowed (EMPTY counts here too), 0 for
// CHILDREN, and -1 where no declaration is found. Two of the elements are declared in the external
// subset, so the lookup has to go on there when the internal one has no entry.
TEST(ValidDecls, MixedElementAnswers) {
    DocHolder doc;
    xmlDtdPtr in = intSubset(doc);
    xmlDtdPtr ext = extSubset(doc);
    // One model serves both declarations below, which is possible because each of them stores its
    // own copy. "kids" and "mixed" thus have equal models and still answer 0 and 1: the declared
    // type decides, not the model.
    xmlElementContentPtr model = leaf(doc, "a");
    xmlAddElementDecl(nullptr, in, X("empty"), XML_DECL_EMPTY, nullptr);
    xmlAddElementDecl(nullptr, in, X("any"), XML_DECL_ANY, nullptr);
    xmlAddElementDecl(nullptr, ext, X("kids"), XML_DECL_CHILDREN, model);
    xmlAddElementDecl(nullptr, ext, X("mixed"), XML_DECL_MIXED, model);
    xmlFreeDocElementContent(doc, model);
    struct Case {
        const char *name;
        int expected;
    } cases[] = {{"empty", 1}, {"any", 1}, {"kids", 0}, {"mixed", 1}, {"none", -1}};
    for (const Case &c : cases) EXPECT_EQ(xmlIsMixedElement(doc, X(c.name)), c.expected) << c.name;
    EXPECT_EQ(xmlIsMixedElement(nullptr, X("any")), -1);
    // Without an internal subset nothing is looked up, not even externally.
    xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(in));
    // The DTD is unlinked first, so that the document does not keep a pointer to freed memory and
    // free it a second time at the end.
    xmlFreeDtd(in);
    EXPECT_EQ(xmlIsMixedElement(doc, X("kids")), -1);
}

// "1abc" starts with a digit. That is not allowed in a Name, which an ID value has to be, but it
// is allowed in an NMTOKEN. The same text is therefore dropped as the default of the first
// attribute and kept for the second.
TEST(ValidDecls, InvalidDefaultValuesAreReportedAndDropped) {
    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    ErrorLog log;
    // The context has no handlers set, and the report arrives in the global log. Its valid flag is
    // set to 1 here, so that the change to 0 can be seen.
    xmlValidCtxt ctxt{};
    ctxt.valid = 1;
    xmlAttributePtr a = xmlAddAttributeDecl(&ctxt, dtd, X("e"), X("a"), nullptr, XML_ATTR_ID,
                                            XML_ATTR_DEFAULT_NONE, X("1abc"), nullptr);
    ASSERT_NE(a, nullptr);
    // The declaration itself survives and loses just its default value. The call returns the
    // attribute, so a caller cannot tell from a null result that something was wrong; the flag and
    // the message say so.
    EXPECT_EQ(a->defaultValue, nullptr);
    EXPECT_EQ(ctxt.valid, 0);
    ASSERT_EQ(log.all().size(), 1u);
    const Raised &err = log.all()[0];
    EXPECT_EQ(err.message, "Attribute a of e: invalid default value\n");
    EXPECT_EQ(err.code, 500);
    EXPECT_EQ(err.extra1, "a");
    EXPECT_EQ(err.extra2, "a");
    EXPECT_EQ(err.extra3, "1abc");
    EXPECT_EQ(err.node, static_cast<void *>(dtd));

    // Emptied so that the check after the second declaration sees its reports alone. The flag
    // stays at 0 from the first one and is not looked at again.
    log.clear();
    xmlAttributePtr b = xmlAddAttributeDecl(&ctxt, dtd, X("e"), X("b"), nullptr, XML_ATTR_NMTOKEN,
                                            XML_ATTR_DEFAULT_FIXED, X("1abc"), nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(S(b->defaultValue), "1abc");
    EXPECT_TRUE(log.all().empty());
}

TEST(ValidDecls, DuplicateAttributesWarnAndKeepTheFirst) {
    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    RecordingCtxt rec;
    xmlAttributePtr first =
        xmlAddAttributeDecl(rec.get(), dtd, X("e"), X("a"), nullptr, XML_ATTR_CDATA,
                            XML_ATTR_DEFAULT_NONE, X("one"), nullptr);
    ASSERT_NE(first, nullptr);
    // The list is handed over with the call below and must not be touched after it, since a
    // refused call frees it too.
    xmlEnumerationPtr values = xmlCreateEnumeration(X("x"));
    values->next = xmlCreateEnumeration(X("y"));
    // The enumeration is the declaration's to free, also when it is refused.
    EXPECT_EQ(xmlAddAttributeDecl(rec.get(), dtd, X("e"), X("a"), nullptr, XML_ATTR_ENUMERATION,
                                  XML_ATTR_DEFAULT_NONE, X("x"), values),
              nullptr);
    EXPECT_TRUE(rec.errors.empty());
    // A second declaration of an attribute is a warning, while a second declaration of an element
    // is an error. The result is null in both cases, and the first record stays.
    EXPECT_EQ(rec.warnings,
              std::vector<std::string>{"Attribute a of element e: already defined\n"});
    EXPECT_EQ(S(xmlGetDtdAttrDesc(dtd, X("e"), X("a"))->defaultValue), "one");
    EXPECT_EQ(childCount(dtd), 1u);

    // Without a context the warning goes to the global log, with its own code and the level that
    // marks it as a warning.
    ErrorLog log;
    xmlAddAttributeDecl(nullptr, dtd, X("e"), X("a"), nullptr, XML_ATTR_CDATA,
                        XML_ATTR_DEFAULT_NONE, nullptr, nullptr);
    ASSERT_EQ(log.all().size(), 1u);
    EXPECT_EQ(log.all()[0].code, 501);
    EXPECT_EQ(log.all()[0].level, XML_LEVEL_WARNING);
}

// The internal subset is read first and wins. An external declaration of the same attribute is
// dropped without a message, where a repeat within one subset would give a warning. The null
// result is thus not a sign of an error, and the enumeration passed along is freed all the same.
TEST(ValidDecls, AttributesTheInternalSubsetDeclaresAreIgnoredExternally) {
    DocHolder doc;
    xmlDtdPtr in = intSubset(doc);
    xmlDtdPtr ext = extSubset(doc);
    ASSERT_NE(xmlAddAttributeDecl(nullptr, in, X("e"), X("a"), nullptr, XML_ATTR_CDATA,
                                  XML_ATTR_DEFAULT_NONE, X("internal"), nullptr),
              nullptr);
    ErrorLog log;
    EXPECT_EQ(
        xmlAddAttributeDecl(nullptr, ext, X("e"), X("a"), nullptr, XML_ATTR_CDATA,
                            XML_ATTR_DEFAULT_NONE, X("external"), xmlCreateEnumeration(X("z"))),
        nullptr);
    EXPECT_TRUE(log.all().empty());
    // The attribute must not slip into the external table either, where later lookups in that
    // subset would find its other default value.
    EXPECT_EQ(xmlGetDtdAttrDesc(ext, X("e"), X("a")), nullptr);
    // Other attributes of the element are declared externally as usual.
    EXPECT_NE(xmlAddAttributeDecl(nullptr, ext, X("e"), X("b"), nullptr, XML_ATTR_CDATA,
                                  XML_ATTR_DEFAULT_NONE, nullptr, nullptr),
              nullptr);
}

// The three required arguments, DTD, element name and attribute name, are left out one at a time,
// and then the type is one outside the known range. In each of the four calls the caller has
// already given away an enumeration, so an early return that forgot it would leak it.
TEST(ValidDecls, RefusedArgumentsAndTypes) {
    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    // Each refusal frees the enumeration (the leak check would see it).
    EXPECT_EQ(xmlAddAttributeDecl(nullptr, nullptr, X("e"), X("a"), nullptr, XML_ATTR_CDATA,
                                  XML_ATTR_DEFAULT_NONE, nullptr, xmlCreateEnumeration(X("v"))),
              nullptr);
    EXPECT_EQ(xmlAddAttributeDecl(nullptr, dtd, nullptr, X("a"), nullptr, XML_ATTR_CDATA,
                                  XML_ATTR_DEFAULT_NONE, nullptr, xmlCreateEnumeration(X("v"))),
              nullptr);
    EXPECT_EQ(xmlAddAttributeDecl(nullptr, dtd, X("e"), nullptr, nullptr, XML_ATTR_CDATA,
                                  XML_ATTR_DEFAULT_NONE, nullptr, xmlCreateEnumeration(X("v"))),
              nullptr);
    ErrorLog log;
    EXPECT_EQ(xmlAddAttributeDecl(nullptr, dtd, X("e"), X("a"), nullptr,
                                  static_cast<xmlAttributeType>(11), XML_ATTR_DEFAULT_NONE, nullptr,
                                  xmlCreateEnumeration(X("v"))),
              nullptr);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Internal: ATTRIBUTE struct corrupted invalid type\n"});
    // The table is made on demand. It is still a null pointer and not an empty table, so the
    // refusals came before any table was created.
    EXPECT_EQ(dtd->attributes, nullptr);
}

// An element may have one ID attribute. A further one is reported and clears the valid flag, but
// it is declared nevertheless, so the call's result is not null.
TEST(ValidDecls, ElementsWithSeveralIdAttributes) {
    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    RecordingCtxt rec;
    auto addId = [&](const char *name) {
        return xmlAddAttributeDecl(rec.get(), dtd, X("e"), X(name), nullptr, XML_ATTR_ID,
                                   XML_ATTR_DEFAULT_IMPLIED, nullptr, nullptr);
    };
    ASSERT_NE(addId("id1"), nullptr);
    EXPECT_TRUE(rec.errors.empty());
    EXPECT_EQ(rec.ctxt.valid, 1);
    // The second ID: "too may" once.
    ASSERT_NE(addId("id2"), nullptr);
    EXPECT_EQ(rec.errors,
              std::vector<std::string>{"Element e has too may ID attributes defined : id2\n"});
    EXPECT_EQ(rec.ctxt.valid, 0);
    // The third: "too many" for the extra existing one, then "too may".
    rec.errors.clear();
    // At this point id1 and id2 are in the list. The first message comes from going through the
    // existing ones and names id2, the second is about the new one and names id3. The two wordings
    // differ by one word, so the exact texts show which check has spoken.
    ASSERT_NE(addId("id3"), nullptr);
    EXPECT_EQ(rec.errors,
              (std::vector<std::string>{"Element e has too many ID attributes defined : id2\n",
                                        "Element e has too may ID attributes defined : id3\n"}));
    // A non-ID attribute says nothing.
    rec.errors.clear();
    // The three ID attributes are still there, but the count is not made for an attribute of
    // another type, so the old excess is not reported again.
    xmlAddAttributeDecl(rec.get(), dtd, X("e"), X("other"), nullptr, XML_ATTR_CDATA,
                        XML_ATTR_DEFAULT_IMPLIED, nullptr, nullptr);
    EXPECT_TRUE(rec.errors.empty());
}

TEST(ValidDecls, NamespaceDeclarationsComeFirstInTheAttributeList) {
    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    struct Decl {
        const char *prefix, *name;
    } decls[] = {{nullptr, "a"}, {nullptr, "b"}, {nullptr, "xmlns"},
                 {nullptr, "c"}, {"xmlns", "p"}, {"q", "d"}};
    // The list after each declaration: "a"; "a b"; "xmlns a b"; "xmlns a c b"; "xmlns:p xmlns a c
    // b"; "xmlns:p xmlns a q:d c b". Namespace declarations go to the front, the later one before
    // the earlier. The others go in right behind "a", so the ones that follow it stand in reverse
    // order, which code that walks this list has to expect.
    for (const Decl &d : decls)
        ASSERT_NE(xmlAddAttributeDecl(nullptr, dtd, X("e"), X(d.name),
                                      d.prefix != nullptr ? X(d.prefix) : nullptr, XML_ATTR_CDATA,
                                      XML_ATTR_DEFAULT_IMPLIED, nullptr, nullptr),
                  nullptr);
    // Others go after the first entry not named xmlns.
    EXPECT_EQ(attributeList(xmlGetDtdElementDesc(dtd, X("e"))), "xmlns:p xmlns a q:d c b");
    // Children keep declaration order.
    std::string order;
    // The names are joined without their prefixes, so "xmlns:p" adds "p" and "q:d" adds "d".
    for (xmlNodePtr c = dtd->children; c != nullptr; c = c->next) order += S(c->name);
    EXPECT_EQ(order, "abxmlnscpd");
}

// An attribute is found by three parts: its name, its prefix and the element name. The element
// name is kept whole, as "p:e", while the element's own record is split into "e" and "p". The last
// check needs the split form and the attribute lookups need the whole one.
TEST(ValidDecls, AttributeLookupsByQualifiedName) {
    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    xmlAttributePtr plain =
        xmlAddAttributeDecl(nullptr, dtd, X("p:e"), X("a"), nullptr, XML_ATTR_CDATA,
                            XML_ATTR_DEFAULT_NONE, nullptr, nullptr);
    xmlAttributePtr prefixed =
        xmlAddAttributeDecl(nullptr, dtd, X("p:e"), X("a"), X("q"), XML_ATTR_CDATA,
                            XML_ATTR_DEFAULT_NONE, nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(prefixed, nullptr);
    EXPECT_EQ(S(prefixed->elementName), "p:e");
    EXPECT_EQ(xmlGetDtdAttrDesc(dtd, X("p:e"), X("a")), plain);
    EXPECT_EQ(xmlGetDtdAttrDesc(dtd, X("p:e"), X("q:a")), prefixed);
    EXPECT_EQ(xmlGetDtdQAttrDesc(dtd, X("p:e"), X("a"), X("q")), prefixed);
    EXPECT_EQ(xmlGetDtdQAttrDesc(dtd, X("p:e"), X("a"), nullptr), plain);
    // The attributes belong to "p:e". Asking for "e" does not find them, because the element name
    // is compared with its prefix included.
    EXPECT_EQ(xmlGetDtdAttrDesc(dtd, X("e"), X("a")), nullptr);
    // The element's placeholder is keyed by local name and prefix.
    EXPECT_EQ(attributeList(xmlGetDtdQElementDesc(dtd, X("e"), X("p"))), "a q:a");
}

// Checks the declarations from the side of the tree: a node that lacks an attribute gets the
// default declared in the DTD. The names given to the tree functions are namespace URIs, while the
// DTD knows prefixes, so the nodes below need namespaces with the prefixes "p" and "q" in scope.
TEST(ValidDecls, TheTreeFindsDeclaredDefaults) {
    DocHolder doc;
    xmlDtdPtr in = intSubset(doc);
    xmlDtdPtr ext = extSubset(doc);
    xmlAddAttributeDecl(nullptr, in, X("e"), X("a"), nullptr, XML_ATTR_CDATA, XML_ATTR_DEFAULT_NONE,
                        X("first"), nullptr);
    // A repeat within the same subset, which is refused, so the default of "a" stays "first".
    xmlAddAttributeDecl(nullptr, in, X("e"), X("a"), nullptr, XML_ATTR_CDATA, XML_ATTR_DEFAULT_NONE,
                        X("second"), nullptr);
    xmlAddAttributeDecl(nullptr, ext, X("e"), X("x"), nullptr, XML_ATTR_CDATA,
                        XML_ATTR_DEFAULT_FIXED, X("external"), nullptr);
    xmlAddAttributeDecl(nullptr, in, X("p:e"), X("b"), X("q"), XML_ATTR_CDATA,
                        XML_ATTR_DEFAULT_NONE, X("qualified"), nullptr);
    xmlAddAttributeDecl(nullptr, in, X("e"), X("none"), nullptr, XML_ATTR_CDATA,
                        XML_ATTR_DEFAULT_IMPLIED, nullptr, nullptr);
    xmlNodePtr root = addRoot(doc, "root");
    xmlNodePtr e = xmlNewChild(root, nullptr, X("e"), nullptr);
    xmlNsPtr p = xmlNewNs(root, X("urn:p"), X("p"));
    xmlNewNs(root, X("urn:q"), X("q"));
    // The namespace makes this child "p:e" to the DTD, though its name is "e". The sibling above
    // has no namespace and is matched as plain "e".
    xmlNodePtr pe = xmlNewChild(root, p, X("e"), nullptr);
    // The tree functions return a string that the caller owns. The helper copies it into a
    // std::string and frees it, so the checks below stay free of leaks.
    auto value = [](xmlChar *v) {
        std::string r = S(v);
        xmlFree(v);
        return r;
    };
    // The first declaration's default wins; the external subset is
    // consulted after the internal one.
    EXPECT_EQ(value(xmlGetProp(e, X("a"))), "first");
    EXPECT_EQ(value(xmlGetProp(e, X("x"))), "external");
    // "urn:q" leads to the prefix "q" through the declaration on the root, and with it to the
    // attribute declared as q:b on p:e.
    EXPECT_EQ(value(xmlGetNsProp(pe, X("b"), X("urn:q"))), "qualified");
    // The attribute is declared, but without a default value, and this gives null, like an
    // attribute that does not exist.
    EXPECT_EQ(xmlGetProp(e, X("none")), nullptr);
    // What comes back for a defaulted attribute is the declaration from the DTD under the type of
    // an attribute node. Callers have to look at the type field before they use it as a real
    // attribute.
    xmlAttrPtr decl = xmlHasProp(e, X("a"));
    ASSERT_NE(decl, nullptr);
    EXPECT_EQ(decl->type, XML_ATTRIBUTE_DECL);
}

// A notation needs a name and at least one of the public and system identifiers. A repeated name
// is refused with a message and the first record stays, while incomplete arguments are refused
// silently.
TEST(ValidDecls, Notations) {
    DocHolder doc;
    xmlDtdPtr dtd = intSubset(doc);
    RecordingCtxt rec;
    xmlNotationPtr n = xmlAddNotationDecl(rec.get(), dtd, X("gif"), X("-//GIF//EN"), nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(S(n->name), "gif");
    EXPECT_EQ(S(n->publicId), "-//GIF//EN");
    EXPECT_EQ(n->systemId, nullptr);
    EXPECT_EQ(xmlGetDtdNotationDesc(dtd, X("gif")), n);
    EXPECT_EQ(xmlAddNotationDecl(rec.get(), dtd, X("gif"), nullptr, X("gif.exe")), nullptr);
    EXPECT_EQ(rec.errors, std::vector<std::string>{"xmlAddNotationDecl: gif already defined\n"});
    EXPECT_EQ(S(xmlGetDtdNotationDesc(dtd, X("gif"))->publicId), "-//GIF//EN");
    // Refusals without a message.
    rec.errors.clear();
    EXPECT_EQ(xmlAddNotationDecl(rec.get(), dtd, X("none"), nullptr, nullptr), nullptr);
    EXPECT_EQ(xmlAddNotationDecl(rec.get(), dtd, nullptr, X("p"), nullptr), nullptr);
    EXPECT_EQ(xmlAddNotationDecl(rec.get(), nullptr, X("n"), X("p"), nullptr), nullptr);
    EXPECT_TRUE(rec.errors.empty());
    // Notations are not part of the child list.
    EXPECT_EQ(childCount(dtd), 0u);
}

TEST(ValidDecls, EnumerationsCopyAndFreeWholeLists) {
    xmlEnumerationPtr list = xmlCreateEnumeration(X("a"));
    list->next = xmlCreateEnumeration(X("b"));
    list->next->next = xmlCreateEnumeration(X("c"));
    xmlEnumerationPtr copy = xmlCopyEnumeration(list);
    std::string names;
    // Both lists are walked in step. A copy that is too long fails on the null check of o, and one
    // that is too short gives a shorter string than "abc" below.
    for (xmlEnumerationPtr e = copy, o = list; e != nullptr; e = e->next, o = o->next) {
        ASSERT_NE(o, nullptr);
        EXPECT_NE(e, o);
        EXPECT_NE(e->name, o->name);
        names += S(e->name);
    }
    EXPECT_EQ(names, "abc");
    // The original goes first and the copy after it. If they shared an entry or a name, the second
    // call would free it twice.
    xmlFreeEnumeration(list);
    xmlFreeEnumeration(copy);
    EXPECT_EQ(xmlCopyEnumeration(nullptr), nullptr);
}

// A DTD with declarations of every kind, for the copies and the sweeps.
void fillDtd(xmlDtdPtr dtd) {
    // The model is built for the DTD's own document, so its strings come from that document's
    // dictionary if it has one.
    xmlDocPtr doc = dtd->doc;
    xmlElementContentPtr model =
        group(doc, XML_CONTENT_SEQ, leaf(doc, "a", XML_CONTENT_PLUS),
              group(doc, XML_CONTENT_OR, leaf(doc, "p:b"), leaf(doc, "c"), XML_CONTENT_MULT));
    xmlAddElementDecl(nullptr, dtd, X("root"), XML_DECL_CHILDREN, model);
    // With a null context the declaration has stored a copy, so this model is freed here. The
    // enumeration made below is different: the attribute declaration takes it over.
    xmlFreeDocElementContent(doc, model);
    xmlAddElementDecl(nullptr, dtd, X("a"), XML_DECL_EMPTY, nullptr);
    xmlEnumerationPtr values = xmlCreateEnumeration(X("x"));
    values->next = xmlCreateEnumeration(X("y"));
    xmlAddAttributeDecl(nullptr, dtd, X("root"), X("kind"), nullptr, XML_ATTR_ENUMERATION,
                        XML_ATTR_DEFAULT_NONE, X("x"), values);
    xmlAddAttributeDecl(nullptr, dtd, X("a"), X("id"), nullptr, XML_ATTR_ID,
                        XML_ATTR_DEFAULT_REQUIRED, nullptr, nullptr);
    // "undeclared" gets no element declaration, so this leaves a placeholder in the element table.
    // The sweeps rely on it: they declare this element later, in the internal and in the external
    // subset. After fillDtd the DTD has five children, two elements and three attributes.
    xmlAddAttributeDecl(nullptr, dtd, X("undeclared"), X("lang"), X("xml"), XML_ATTR_NMTOKEN,
                        XML_ATTR_DEFAULT_FIXED, X("en"), nullptr);
    xmlAddNotationDecl(nullptr, dtd, X("gif"), X("-//GIF//EN"), X("viewer"));
    xmlAddNotationDecl(nullptr, dtd, X("png"), nullptr, X("png.exe"));
}

// Makes the tables comparable as text. Two table sets with equal texts can consist of different
// records, so checks that records are separate have to compare pointers as well.
std::string dumpTables(xmlElementTablePtr e, xmlAttributeTablePtr a, xmlNotationTablePtr n) {
    return dumpOf([&](xmlBufferPtr b) {
        xmlDumpElementTable(b, e);
        xmlDumpAttributeTable(b, a);
        xmlDumpNotationTable(b, n);
    });
}

TEST(ValidDecls, TableCopiesHoldTheirOwnRecords) {
    DocHolder doc(newDictDoc());
    xmlDtdPtr dtd = intSubset(doc);
    fillDtd(dtd);
    auto *elements = static_cast<xmlElementTablePtr>(dtd->elements);
    auto *attributes = static_cast<xmlAttributeTablePtr>(dtd->attributes);
    auto *notations = static_cast<xmlNotationTablePtr>(dtd->notations);
    xmlElementTablePtr e = xmlCopyElementTable(elements);
    xmlAttributeTablePtr a = xmlCopyAttributeTable(attributes);
    xmlNotationTablePtr n = xmlCopyNotationTable(notations);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(dumpTables(e, a, n), dumpTables(elements, attributes, notations));
    // The dump skips placeholders, so the text says nothing about the one for "undeclared". The
    // number of entries does: root, a and the placeholder.
    EXPECT_EQ(xmlHashSize(e), xmlHashSize(elements));

    auto *root = static_cast<xmlElementPtr>(xmlHashLookup2(e, X("root"), nullptr));
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root, xmlGetDtdElementDesc(dtd, X("root")));
    // A copied record stands alone. It belongs to no document and no DTD, has no attribute list,
    // and its strings are its own instead of the dictionary's, so the table can be freed without
    // the document.
    EXPECT_EQ(root->doc, nullptr);
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(root->attributes, nullptr);
    EXPECT_EQ(xmlDictOwns(doc->dict, root->name), 0);
    EXPECT_NE(root->content, xmlGetDtdElementDesc(dtd, X("root"))->content);
    // Attribute records are stored under name, prefix and element name, in this order. Looking one
    // up in a copied table needs the same order.
    auto *kind = static_cast<xmlAttributePtr>(xmlHashLookup3(a, X("kind"), nullptr, X("root")));
    ASSERT_NE(kind, nullptr);
    EXPECT_NE(kind->allowedValues, xmlGetDtdAttrDesc(dtd, X("root"), X("kind"))->allowedValues);
    // The chain between the attributes of an element is not rebuilt. A pointer kept here would
    // lead into the records of the original table.
    EXPECT_EQ(kind->nextInElement, nullptr);

    // The copies are freed while the DTD is still in use, and the DTD is freed later with its
    // document. Anything shared between them would be freed twice.
    xmlFreeElementTable(e);
    xmlFreeAttributeTable(a);
    xmlFreeNotationTable(n);
    EXPECT_EQ(xmlCopyElementTable(nullptr), nullptr);
}

// Runs add on a fresh DTD holding fillDtd's declarations, with allocation
// failures swept over add alone; a failed add leaves the tables and the
// child list exactly as they were.
template <class Add>
void sweepAdd(bool withDict, Add add, long minAttempts = 1) {
    // What a run reports back. It is made of plain flags because the document is gone by the end
    // of the run, and it needs no release of its own.
    struct Outcome {
        bool added;
        bool unchanged;
    };
    long attempts = orvex::test::SweepAllocationFailures(
        [&] {
            xmlDocPtr doc;
            xmlDtdPtr dtd;
            std::string before;
            size_t children;
            {
                // Building the document allocates a great deal, and a failure there would say
                // nothing about add. The pause ends with this block, so failures can strike again
                // when add runs.
                orvex::test::PauseAllocFailures pause;
                doc = withDict ? newDictDoc() : xmlNewDoc(nullptr);
                dtd = xmlCreateIntSubset(doc, X("root"), nullptr, nullptr);
                fillDtd(dtd);
                before = dumpTables(static_cast<xmlElementTablePtr>(dtd->elements),
                                    static_cast<xmlAttributeTablePtr>(dtd->attributes),
                                    static_cast<xmlNotationTablePtr>(dtd->notations));
                children = childCount(dtd);
            }
            bool added = add(dtd);
            // Starts out as not unchanged, and the comparison below decides. An outcome is
            // accepted as a failed run just when add reported failure and the tables and the child
            // count are the same as before; a failure that left a half-made record does not pass.
            Outcome out{added, false};
            {
                // Dumping the tables allocates memory too. Without the pause a failure could hit
                // the dump and make equal tables look different.
                orvex::test::PauseAllocFailures pause;
                out.unchanged =
                    before == dumpTables(static_cast<xmlElementTablePtr>(dtd->elements),
                                         static_cast<xmlAttributeTablePtr>(dtd->attributes),
                                         static_cast<xmlNotationTablePtr>(dtd->notations)) &&
                    children == childCount(dtd);
                // Each run frees its document, whether add succeeded or not, so whatever add left
                // in the tables must be fit for freeing.
                xmlFreeDoc(doc);
            }
            return out;
        },
        [](const Outcome &o) { return !o.added && o.unchanged; });
    EXPECT_GE(attempts, minAttempts);
}

TEST(ValidDecls, FailedAddsLeaveTheTablesUnchanged) {
    for (bool withDict : {false, true}) {
        SCOPED_TRACE(withDict ? "dictionary" : "no dictionary");
        sweepAdd(withDict, [](xmlDtdPtr dtd) {
            xmlElementContentPtr model;
            {
                orvex::test::PauseAllocFailures pause;
                // The model is made during the pause, so the failures fall on the copy of the
                // model, the split name and the record. The prefixed names make for more strings
                // to copy.
                model = group(dtd->doc, XML_CONTENT_OR, leaf(dtd->doc, "new:x"),
                              leaf(dtd->doc, "y"), XML_CONTENT_MULT);
            }
            bool ok = xmlAddElementDecl(nullptr, dtd, X("brand:new"), XML_DECL_CHILDREN, model) !=
                      nullptr;
            // Freed after success and failure alike: without the embedded context the declaration
            // works on a copy, and a refusal does not take the model either.
            xmlFreeDocElementContent(dtd->doc, model);
            return ok;
        });
        // Completing a placeholder in place allocates nothing.
        sweepAdd(
            withDict,
            [](xmlDtdPtr dtd) {
                // The placeholder that fillDtd left for this name already has its record and its
                // place in the table. The minimum for the sweep is therefore passed as 0, where
                // the default would ask for at least one.
                return xmlAddElementDecl(nullptr, dtd, X("undeclared"), XML_DECL_ANY, nullptr) !=
                       nullptr;
            },
            0);
        // In the external subset, taking over the internal placeholder's
        // attributes only once nothing can fail any more.
        sweepAdd(withDict, [](xmlDtdPtr dtd) {
            xmlDtdPtr ext;
            xmlElementContentPtr model;
            {
                orvex::test::PauseAllocFailures pause;
                // The new external subset is attached to the document and is freed with it at the
                // end of the run. The internal subset in dtd is the one compared before and after,
                // so its attributes have to be intact when this declaration fails.
                ext = xmlNewDtd(dtd->doc, X("root"), nullptr, X("ext.dtd"));
                model = leaf(dtd->doc, "some:child", XML_CONTENT_PLUS);
            }
            bool ok = xmlAddElementDecl(nullptr, ext, X("undeclared"), XML_DECL_CHILDREN, model) !=
                      nullptr;
            xmlFreeDocElementContent(dtd->doc, model);
            return ok;
        });
        // An attribute whose element needs a placeholder, and one that does not.
        for (const char *elem : {"fresh:elem", "root"}) {
            // "fresh:elem" has no record yet, so a placeholder has to be made and then taken back
            // if a later step fails. "root" has one, and there just the attribute's own parts can
            // fail.
            sweepAdd(withDict, [elem](xmlDtdPtr dtd) {
                // There is no free for this list, on either path: the declaration takes it over
                // and releases it when it fails.
                xmlEnumerationPtr values;
                {
                    orvex::test::PauseAllocFailures pause;
                    values = xmlCreateEnumeration(X("one"));
                    values->next = xmlCreateEnumeration(X("two"));
                }
                // Name, prefix, element name, default value and enumeration are all given, so the
                // record has as many separate parts as possible to release after a failure
                // halfway.
                return xmlAddAttributeDecl(nullptr, dtd, X(elem), X("choice"), X("pre"),
                                           XML_ATTR_ENUMERATION, XML_ATTR_DEFAULT_FIXED, X("two"),
                                           values) != nullptr;
            });
        }
        sweepAdd(withDict, [](xmlDtdPtr dtd) {
            // Notations are not in the child list, so for this call it is the dumped notation
            // table that would show a leftover.
            return xmlAddNotationDecl(nullptr, dtd, X("jpeg"), X("-//JPEG//EN"), X("jpeg.exe")) !=
                   nullptr;
        });
    }
}

TEST(ValidDecls, FailedTableCopiesReleaseWhatTheyMade) {
    DocHolder doc(newDictDoc());
    xmlDtdPtr dtd = intSubset(doc);
    fillDtd(dtd);
    // The source tables are filled before the sweep, so the failures hit the copying alone. A copy
    // that fails halfway has to release the records it already made, because the caller gets a
    // null pointer and not a partial table.
    long attempts = orvex::test::SweepAllocationFailures(
        [&] { return xmlCopyElementTable(static_cast<xmlElementTablePtr>(dtd->elements)); },
        [](xmlElementTablePtr t) { return t == nullptr; },
        [](xmlElementTablePtr t) { xmlFreeElementTable(t); });
    // The element table has three entries, and the model of root alone has five nodes: the
    // sequence, a, the choice, p:b and c.
    EXPECT_GT(attempts, 5);
    attempts = orvex::test::SweepAllocationFailures(
        [&] { return xmlCopyAttributeTable(static_cast<xmlAttributeTablePtr>(dtd->attributes)); },
        [](xmlAttributeTablePtr t) { return t == nullptr; },
        [](xmlAttributeTablePtr t) { xmlFreeAttributeTable(t); });
    EXPECT_GT(attempts, 5);
    attempts = orvex::test::SweepAllocationFailures(
        [&] { return xmlCopyNotationTable(static_cast<xmlNotationTablePtr>(dtd->notations)); },
        [](xmlNotationTablePtr t) { return t == nullptr; },
        [](xmlNotationTablePtr t) { xmlFreeNotationTable(t); });
    // Two notations with a name each and three identifiers between them, besides the table itself,
    // put the number of allocations above this bound.
    EXPECT_GT(attempts, 3);
    attempts = orvex::test::SweepAllocationFailures(
        [] {
            // The list is made anew in each run and during a pause, so the failures concern the
            // two entries of the copy and their names.
            xmlEnumerationPtr list;
            {
                orvex::test::PauseAllocFailures pause;
                list = xmlCreateEnumeration(X("a"));
                list->next = xmlCreateEnumeration(X("b"));
            }
            xmlEnumerationPtr copy = xmlCopyEnumeration(list);
            // Freed before the copy is handed back. The copy must not depend on the original, and
            // a failed copy must not have damaged it.
            xmlFreeEnumeration(list);
            return copy;
        },
        [](xmlEnumerationPtr e) { return e == nullptr; },
        [](xmlEnumerationPtr e) { xmlFreeEnumeration(e); });
    EXPECT_GT(attempts, 2);
}

}  // namespace
