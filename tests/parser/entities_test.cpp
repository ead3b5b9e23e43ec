// Tests of the entity tables and the text escapers: the predefined records,
// declaring into the general and parameter tables (first declaration wins,
// the refusals and their messages), lookup precedence with and without
// standalone, string ownership with a dictionary, copying and freeing
// tables, writing declarations for every entity type, the two escapers over
// every kind of document (truncated and invalid UTF-8 included, on inputs
// allocated to their exact size so that any over-read is caught under
// AddressSanitizer), the retired calls, and allocation failures swept over
// adding, copying, dumping and escaping.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <orvex/buffer.h>
#include <orvex/dict.h>
#include <orvex/entities.h>
#include <orvex/hash.h>
#include <orvex/tree.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "support/alloc_fail.h"
#include "support/capture_errors.h"
#include "support/fresh_process.h"

namespace {

using orvex::test::CaptureGenericErrors;
using orvex::test::PauseAllocFailures;
using orvex::test::SweepAllocationFailures;
using orvex::test::SweepStep;

// A null pointer stays null, which lets the tables below pass their optional identifiers straight
// through.
const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// Null becomes "<null>", so a failed comparison prints something useful and a null string differs
// from an empty one.
std::string S(const xmlChar *s) {
    return s == nullptr ? std::string("<null>") : std::string(reinterpret_cast<const char *>(s));
}

// For results the caller owns: copies the text, then frees the original, so a call can be compared
// in one expression without a leak.
std::string take(xmlChar *s) {
    std::string r = S(s);
    xmlFree(s);
    return r;
}

// The message is copied into a std::string because the error record belongs to the library and is
// valid only during the callback.
struct Raised {
    int domain;
    int code;
    int level;
    std::string message;
};

// The structured errors raised on this thread during its lifetime.
class ErrorLog {
public:
    // Registers this object as the callback data, so from here on each structured error on the
    // thread is appended to errors_.
    ErrorLog() { xmlSetStructuredErrorFunc(this, &ErrorLog::collect); }
    // Resets the handler to none rather than to the one before it, so two logs must not be alive
    // at the same time: the end of the inner one would silence the outer.
    ~ErrorLog() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
    // The library holds the object's address, so a copy would receive nothing and its destructor
    // would unregister the original.
    ErrorLog(const ErrorLog &) = delete;
    ErrorLog &operator=(const ErrorLog &) = delete;

    const std::vector<Raised> &all() const { return errors_; }
    // Just the codes, in the order raised, for comparison with an expected list.
    std::vector<int> codes() const {
        std::vector<int> r;
        for (const Raised &e : errors_) r.push_back(e.code);
        return r;
    }
    void clear() { errors_.clear(); }

private:
    // Static because the library calls it through a plain function pointer; data is the pointer
    // registered in the constructor.
    static void collect(void *data, xmlErrorPtr err) {
        // A null message is stored as an empty string, since a std::string cannot be built from
        // null.
        static_cast<ErrorLog *>(data)->errors_.push_back(
            {err->domain, err->code, err->level, err->message != nullptr ? err->message : ""});
    }
    std::vector<Raised> errors_;
};

// unique_ptr does not call its deleter for null, so an empty Doc can stand for 'no document'.
struct DocFree {
    void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// A document with an internal subset, optionally an external one, and
// optionally its own dictionary.
Doc newDoc(bool withDict, bool withExternal = false) {
    Doc doc(xmlNewDoc(nullptr));
    // Must come before the first declaration: a string is interned only if the dictionary is there
    // when the entity is created. The document releases it when freed.
    if (withDict) doc->dict = xmlDictCreate();
    xmlCreateIntSubset(doc.get(), X("doc"), nullptr, nullptr);
    if (withExternal) xmlNewDtd(doc.get(), X("doc"), nullptr, X("doc.dtd"));
    return doc;
}

// The subset's children, by name, in order.
std::vector<std::string> childNames(const xmlDtd *dtd) {
    std::vector<std::string> r;
    // Follows the list along next while checking that each prev link points back to the node just
    // visited.
    const xmlNode *prev = nullptr;
    for (const xmlNode *n = dtd->children; n != nullptr; n = n->next) {
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros need a function that returns
        // void.
        EXPECT_EQ(n->prev, prev);
        EXPECT_EQ(n->parent, reinterpret_cast<const xmlNode *>(dtd));
        r.push_back(S(n->name));
        prev = n;
    }
    // For an empty list prev is still null, so last must be null as well.
    EXPECT_EQ(dtd->last, prev);
    return r;
}

// --- predefined entities -------------------------------------------------------------------

TEST(Entities, PredefinedRecords) {
    struct Case {
        const char *name;
        const char *content;
    } cases[] = {{"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"apos", "'"}, {"quot", "\""}};
    // Calling this is optional: the lookups work before it and, as shown below, after the cleanup
    // call too.
    xmlInitializePredefinedEntities();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        xmlEntityPtr ent = xmlGetPredefinedEntity(X(c.name));
        ASSERT_NE(ent, nullptr);
        EXPECT_EQ(ent->type, XML_ENTITY_DECL);
        EXPECT_EQ(ent->entityType, XML_INTERNAL_PREDEFINED_ENTITY);
        EXPECT_EQ(S(ent->name), c.name);
        EXPECT_EQ(S(ent->content), c.content);
        EXPECT_EQ(ent->length, 1);
        // Predefined records carry a checkCount of 1 from the start, whereas an entity just
        // declared has 0.
        EXPECT_EQ(ent->checkCount, 1);
        EXPECT_EQ(ent->externalId, nullptr);
        EXPECT_EQ(ent->systemId, nullptr);
        EXPECT_EQ(ent->doc, nullptr);
        // One static record, found the same way by the document lookup.
        EXPECT_EQ(xmlGetPredefinedEntity(X(c.name)), ent);
        // With no document at all the lookup still falls back to the predefined records.
        EXPECT_EQ(xmlGetDocEntity(nullptr, X(c.name)), ent);
    }
    xmlCleanupPredefinedEntities();
    EXPECT_EQ(S(xmlGetPredefinedEntity(X("amp"))->content), "&");
    // Near misses: wrong case, a prefix of a name, a name with one more letter, the empty name,
    // and an entity known from HTML but not predefined in XML. Only an exact match may succeed.
    for (const char *other : {"LT", "l", "ltx", "", "nbsp"})
        EXPECT_EQ(xmlGetPredefinedEntity(X(other)), nullptr) << other;
    EXPECT_EQ(xmlGetPredefinedEntity(nullptr), nullptr);
}

// The record is static and shared by all documents, so a tree walk that comes across it must leave
// it untouched. Afterwards the same pointer with the same strings is still found.
TEST(Entities, FreeingAPredefinedRecordThroughTheTreeDoesNothing) {
    xmlEntityPtr lt = xmlGetPredefinedEntity(X("lt"));
    ASSERT_NE(lt, nullptr);
    xmlFreeNode(reinterpret_cast<xmlNodePtr>(lt));
    EXPECT_EQ(xmlGetPredefinedEntity(X("lt")), lt);
    EXPECT_EQ(S(lt->content), "<");
    EXPECT_EQ(S(lt->name), "lt");
}

// --- declaring ------------------------------------------------------------------------------

TEST(Entities, TypesGoToTheirTables) {
    // Five types can be declared. The predefined type and the values 0, 7 and -1 must be refused
    // without leaving a trace in the document.
    struct Case {
        int type;
        bool general;    // found by xmlGetDocEntity
        bool parameter;  // found by xmlGetParameterEntity
    } cases[] = {
        {XML_INTERNAL_GENERAL_ENTITY, true, false},
        {XML_EXTERNAL_GENERAL_PARSED_ENTITY, true, false},
        {XML_EXTERNAL_GENERAL_UNPARSED_ENTITY, true, false},
        {XML_INTERNAL_PARAMETER_ENTITY, false, true},
        {XML_EXTERNAL_PARAMETER_ENTITY, false, true},
        {XML_INTERNAL_PREDEFINED_ENTITY, false, false},
        {0, false, false},
        {7, false, false},
        {-1, false, false},
    };
    for (bool internal : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << "type " << c.type << (internal ? " int" : " ext"));
            // Both subsets exist in every run, so a refusal can come only from the type.
            Doc doc = newDoc(false, true);
            xmlDtdPtr dtd = internal ? doc->intSubset : doc->extSubset;
            auto add = internal ? xmlAddDocEntity : xmlAddDtdEntity;
            // All strings are given for every type, even where the type has no use for them; they
            // must be stored as they are.
            xmlEntityPtr ent = add(doc.get(), X("e"), c.type, X("pub"), X("sys"), X("value"));
            bool added = c.general || c.parameter;
            ASSERT_EQ(ent != nullptr, added);
            EXPECT_EQ(xmlGetDocEntity(doc.get(), X("e")), c.general ? ent : nullptr);
            EXPECT_EQ(xmlGetParameterEntity(doc.get(), X("e")), c.parameter ? ent : nullptr);
            // xmlGetDtdEntity looks in the external subset alone, so an entity declared in the
            // internal one is not found by it.
            EXPECT_EQ(xmlGetDtdEntity(doc.get(), X("e")), c.general && !internal ? ent : nullptr);
            // A refused entity must not have been linked into the subset either.
            if (!added) {
                EXPECT_EQ(dtd->children, nullptr);
                continue;
            }
            EXPECT_EQ(ent->type, XML_ENTITY_DECL);
            EXPECT_EQ(ent->entityType, c.type);
            EXPECT_EQ(S(ent->name), "e");
            EXPECT_EQ(S(ent->externalId), "pub");
            EXPECT_EQ(S(ent->systemId), "sys");
            EXPECT_EQ(S(ent->content), "value");
            // The length of "value" in bytes, without the NUL.
            EXPECT_EQ(ent->length, 5);
            EXPECT_EQ(ent->doc, doc.get());
            // The subset is the parent, so the declaration is both a record in the table and a
            // node in the subset's child list.
            EXPECT_EQ(ent->parent, dtd);
            EXPECT_EQ(ent->checkCount, 0);
            EXPECT_EQ(ent->ownsChildren, 0);
            EXPECT_EQ(ent->uri, nullptr);
            EXPECT_EQ(ent->literalValue, nullptr);
            EXPECT_EQ(ent->nextEntity, nullptr);
            EXPECT_EQ(ent->children, nullptr);
            EXPECT_EQ(childNames(dtd), std::vector<std::string>{"e"});
        }
    }
}

TEST(Entities, FirstDeclarationWinsSilently) {
    Doc doc = newDoc(false);
    ErrorLog log;
    // Puts another kind of node first, so that linking a new entity after an existing sibling is
    // tested as well.
    xmlNodePtr comment = xmlNewDocComment(doc.get(), X("c"));
    xmlAddChild(reinterpret_cast<xmlNodePtr>(doc->intSubset), comment);
    xmlEntityPtr first = xmlAddDocEntity(doc.get(), X("e"), XML_INTERNAL_GENERAL_ENTITY, nullptr,
                                         nullptr, X("first"));
    ASSERT_NE(first, nullptr);
    // Same name again, as internal or external general entity.
    EXPECT_EQ(xmlAddDocEntity(doc.get(), X("e"), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr,
                              X("second")),
              nullptr);
    // A different type, but the same table: internal and external general entities share their
    // names.
    EXPECT_EQ(xmlAddDocEntity(doc.get(), X("e"), XML_EXTERNAL_GENERAL_PARSED_ENTITY, nullptr,
                              X("e.xml"), nullptr),
              nullptr);
    // The document has an internal subset, so xmlNewEntity declares into it and meets the same
    // refusal.
    EXPECT_EQ(xmlNewEntity(doc.get(), X("e"), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr,
                           X("third")),
              nullptr);
    EXPECT_EQ(xmlGetDocEntity(doc.get(), X("e")), first);
    EXPECT_EQ(S(first->content), "first");
    // A parameter entity of the same name lives in the other table.
    xmlEntityPtr param = xmlAddDocEntity(doc.get(), X("e"), XML_INTERNAL_PARAMETER_ENTITY, nullptr,
                                         nullptr, X("param"));
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(xmlGetParameterEntity(doc.get(), X("e")), param);
    EXPECT_EQ(xmlGetDocEntity(doc.get(), X("e")), first);
    // 'comment' is the node name of the comment; the two entries 'e' are the general and the
    // parameter entity. The refused declarations added no nodes.
    EXPECT_EQ(childNames(doc->intSubset), (std::vector<std::string>{"comment", "e", "e"}));
    EXPECT_TRUE(log.all().empty());
}

// Each row removes exactly what its call needs. The third has only an external subset and calls
// xmlAddDocEntity, the fourth only an internal one and calls xmlAddDtdEntity, so neither may fall
// back to the other subset.
TEST(Entities, RefusalsAndTheirMessages) {
    struct Case {
        const char *what;
        bool haveDoc, intSubset, extSubset;
        bool external;  // xmlAddDtdEntity
        int code;       // 0: refused without a message
        const char *message;
    } cases[] = {
        {"doc NULL", false, false, false, false, 521, "xmlAddDocEntity: document is NULL"},
        {"dtd NULL", false, false, false, true, 521, "xmlAddDtdEntity: document is NULL"},
        {"no internal subset", true, false, true, false, 522,
         "xmlAddDocEntity: document without internal subset"},
        {"no external subset", true, true, false, true, 522,
         "xmlAddDtdEntity: document without external subset"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Stays empty when the row wants no document, so doc.get() passes null.
        Doc doc;
        if (c.haveDoc) {
            doc.reset(xmlNewDoc(nullptr));
            if (c.intSubset) xmlCreateIntSubset(doc.get(), X("d"), nullptr, nullptr);
            if (c.extSubset) xmlNewDtd(doc.get(), X("d"), nullptr, X("d.dtd"));
        }
        // Created after the document, so that only errors from the call under test are counted.
        ErrorLog log;
        auto add = c.external ? xmlAddDtdEntity : xmlAddDocEntity;
        EXPECT_EQ(add(doc.get(), X("e"), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr, X("v")),
                  nullptr);
        // ASSERT, because the checks that follow index the first element.
        ASSERT_EQ(log.all().size(), 1u);
        EXPECT_EQ(log.all()[0].domain, XML_DOMAIN_TREE);
        EXPECT_EQ(log.all()[0].code, c.code);
        EXPECT_EQ(log.all()[0].level, XML_LEVEL_ERROR);
        EXPECT_EQ(log.all()[0].message, c.message);
    }

    // Without a name: nothing, and no message.
    Doc doc = newDoc(false, true);
    ErrorLog log;
    for (auto add : {xmlAddDocEntity, xmlAddDtdEntity, xmlNewEntity})
        EXPECT_EQ(add(doc.get(), nullptr, XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr, X("v")),
                  nullptr);
    // Null for both document and name is refused by the same silent rule.
    EXPECT_EQ(xmlNewEntity(nullptr, nullptr, XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr, X("v")),
              nullptr);
    EXPECT_TRUE(log.all().empty());
    EXPECT_EQ(doc->intSubset->children, nullptr);
    EXPECT_EQ(doc->extSubset->children, nullptr);
}

TEST(Entities, NewEntityAddsOnlyWithAnInternalSubset) {
    Doc withSubset = newDoc(false);
    // With an internal subset this behaves like xmlAddDocEntity: the entity is in the table and
    // its parent is the subset.
    xmlEntityPtr added = xmlNewEntity(withSubset.get(), X("a"), XML_INTERNAL_GENERAL_ENTITY,
                                      nullptr, nullptr, X("in"));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(xmlGetDocEntity(withSubset.get(), X("a")), added);
    EXPECT_EQ(added->parent, withSubset->intSubset);

    // No internal subset (an external one does not count): a record in no
    // table, belonging to the document; its strings go to the dictionary.
    Doc plain(xmlNewDoc(nullptr));
    plain->dict = xmlDictCreate();
    xmlNewDtd(plain.get(), X("d"), nullptr, X("d.dtd"));
    // The entity comes back although it is in no table: it has no parent, a lookup does not find
    // it, and the external subset stays empty.
    xmlEntityPtr loose = xmlNewEntity(plain.get(), X("b"), XML_EXTERNAL_GENERAL_PARSED_ENTITY,
                                      X("p"), X("b.xml"), nullptr);
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(loose->doc, plain.get());
    EXPECT_EQ(loose->parent, nullptr);
    EXPECT_EQ(loose->content, nullptr);
    // Without content the length is 0 and content is null, not an empty string.
    EXPECT_EQ(loose->length, 0);
    EXPECT_EQ(xmlDictOwns(plain->dict, loose->name), 1);
    EXPECT_EQ(xmlDictOwns(plain->dict, loose->systemId), 1);
    EXPECT_EQ(xmlGetDocEntity(plain.get(), X("b")), nullptr);
    EXPECT_EQ(plain->extSubset->children, nullptr);
    // The document does not know this record, so the test frees it, and does so while plain is
    // alive: the record's strings lie in the document's dictionary.
    xmlFreeNode(reinterpret_cast<xmlNodePtr>(loose));

    // Without a document there is no dictionary, so the record owns private copies of its strings.
    xmlEntityPtr orphan =
        xmlNewEntity(nullptr, X("c"), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr, X("x"));
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(orphan->doc, nullptr);
    EXPECT_EQ(S(orphan->content), "x");
    xmlFreeNode(reinterpret_cast<xmlNodePtr>(orphan));
}

// With a dictionary the name and identifiers are interned whatever their length, but the content
// only below 5 bytes: 'abcd' is in the dictionary, 'abcde' is a private copy.
TEST(Entities, StringsInternedInTheDocumentDictionary) {
    struct Case {
        const char *content;
        bool interned;  // with a dictionary: content shorter than 5 bytes
    } cases[] = {{"", true}, {"a", true}, {"abcd", true}, {"abcde", false}, {"a long value", false}};
    for (bool withDict : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << '"' << c.content << '"' << (withDict ? " dict" : ""));
            Doc doc = newDoc(withDict);
            xmlEntityPtr ent = xmlAddDocEntity(doc.get(), X("name"), XML_INTERNAL_GENERAL_ENTITY,
                                               X("pub"), X("sys"), X(c.content));
            ASSERT_NE(ent, nullptr);
            EXPECT_EQ(S(ent->content), c.content);
            EXPECT_EQ(ent->length, static_cast<int>(std::strlen(c.content)));
            int owned = withDict ? 1 : 0;
            // xmlDictOwns returns 1 if the string lies in the dictionary and -1 if there is no
            // dictionary to ask.
            EXPECT_EQ(xmlDictOwns(doc->dict, ent->name), withDict ? 1 : -1);
            EXPECT_EQ(xmlDictOwns(doc->dict, ent->externalId), withDict ? 1 : -1);
            EXPECT_EQ(xmlDictOwns(doc->dict, ent->systemId), withDict ? 1 : -1);
            // Comparing with 1 folds -1 (no dictionary) and 0 (not in it) into one 'not interned'.
            EXPECT_EQ(xmlDictOwns(doc->dict, ent->content) == 1, owned && c.interned);
            // Freeing the document releases the private strings only (the
            // leak check and ASan see the rest).
        }
    }
}

// --- lookup precedence -------------------------------------------------------------------------

TEST(Entities, LookupPrecedence) {
    // Where a name is declared: "i" internal subset, "e" external subset.
    struct Case {
        const char *name;
        // Set to 1, it hides the general entities of the external subset from xmlGetDocEntity. The
        // other two lookups ignore it, so onlyExt is still found by xmlGetDtdEntity and pOnlyExt
        // by xmlGetParameterEntity.
        int standalone;
        const char *doc;    // content found by xmlGetDocEntity, "" for none
        const char *dtd;    // ... by xmlGetDtdEntity
        const char *param;  // ... by xmlGetParameterEntity
    } cases[] = {
        {"onlyInt", -1, "i", "", ""},      {"onlyInt", 1, "i", "", ""},
        {"onlyExt", -1, "e", "e", ""},     {"onlyExt", 0, "e", "e", ""},
        {"onlyExt", 1, "", "e", ""},       {"both", -1, "i", "e", ""},
        {"both", 1, "i", "e", ""},         {"lt", -1, "<", "", ""},
        {"amp", -1, "int&", "", ""},       {"gt", -1, "ext>", "ext>", ""},
        {"gt", 1, ">", "ext>", ""},        {"pOnlyExt", 1, "", "", "pe"},
        {"pBoth", 1, "", "", "pi"},        {"missing", -1, "", "", ""},
    };
    // One document serves all rows; only its standalone field changes between them.
    Doc doc = newDoc(false, true);
    auto declare = [&](decltype(xmlAddDocEntity) add, const char *name, int type, const char *v) {
        // Inside the lambda ASSERT leaves just the lambda; the table checks would still run and
        // show what is absent.
        ASSERT_NE(add(doc.get(), X(name), type, nullptr, nullptr, X(v)), nullptr) << name;
    };
    declare(xmlAddDocEntity, "onlyInt", XML_INTERNAL_GENERAL_ENTITY, "i");
    declare(xmlAddDtdEntity, "onlyExt", XML_INTERNAL_GENERAL_ENTITY, "e");
    declare(xmlAddDocEntity, "both", XML_INTERNAL_GENERAL_ENTITY, "i");
    declare(xmlAddDtdEntity, "both", XML_INTERNAL_GENERAL_ENTITY, "e");
    declare(xmlAddDocEntity, "amp", XML_INTERNAL_GENERAL_ENTITY, "int&");
    declare(xmlAddDtdEntity, "gt", XML_INTERNAL_GENERAL_ENTITY, "ext>");
    declare(xmlAddDtdEntity, "pOnlyExt", XML_INTERNAL_PARAMETER_ENTITY, "pe");
    declare(xmlAddDocEntity, "pBoth", XML_INTERNAL_PARAMETER_ENTITY, "pi");
    // The second declaration has another type than the internal one, yet the lookup must still
    // prefer the internal record.
    declare(xmlAddDtdEntity, "pBoth", XML_EXTERNAL_PARAMETER_ENTITY, "pe");

    // No entity here has empty content, so an empty string can stand for 'not found'.
    auto content = [](xmlEntityPtr e) { return e == nullptr ? std::string() : S(e->content); };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " standalone " << c.standalone);
        // The field is read at each lookup, so changing it after the declarations takes effect at
        // once.
        doc->standalone = c.standalone;
        EXPECT_EQ(content(xmlGetDocEntity(doc.get(), X(c.name))), c.doc);
        EXPECT_EQ(content(xmlGetDtdEntity(doc.get(), X(c.name))), c.dtd);
        EXPECT_EQ(content(xmlGetParameterEntity(doc.get(), X(c.name))), c.param);
    }
    // A redefined predefined entity is the document's record, not the static one.
    EXPECT_NE(xmlGetDocEntity(doc.get(), X("amp")), xmlGetPredefinedEntity(X("amp")));
    EXPECT_EQ(xmlGetDocEntity(doc.get(), X("lt")), xmlGetPredefinedEntity(X("lt")));

    // The three lookups share one signature. A null name or a null document is answered with null.
    for (auto get : {xmlGetDocEntity, xmlGetDtdEntity, xmlGetParameterEntity}) {
        EXPECT_EQ(get(doc.get(), nullptr), nullptr);
        EXPECT_EQ(get(nullptr, X("both")), nullptr);
    }
    // A document without subsets still knows the predefined entities.
    Doc bare(xmlNewDoc(nullptr));
    EXPECT_EQ(xmlGetDocEntity(bare.get(), X("quot")), xmlGetPredefinedEntity(X("quot")));
    // Only the document lookup falls back to the predefined records; the other two stay within the
    // declared tables.
    EXPECT_EQ(xmlGetDtdEntity(bare.get(), X("quot")), nullptr);
    EXPECT_EQ(xmlGetParameterEntity(bare.get(), X("quot")), nullptr);
}

// --- freeing -----------------------------------------------------------------------------------

TEST(Entities, FreeingReleasesOnlyOwnedChildren) {
    struct Case {
        // Children are freed with the entity on two conditions together: ownsChildren is set and
        // the child's parent is the entity. Of the four combinations only the first meets both.
        int ownsChildren;
        bool parentIsEntity;
        bool freedWithEntity;
    } cases[] = {{1, true, true}, {1, false, false}, {0, true, false}, {0, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "owns " << c.ownsChildren << " parent "
                                          << c.parentIsEntity);
        Doc doc = newDoc(true);
        xmlEntityPtr ent = xmlAddDocEntity(doc.get(), X("e"), XML_INTERNAL_GENERAL_ENTITY, nullptr,
                                           nullptr, X("text"));
        ASSERT_NE(ent, nullptr);
        // No document: the child may outlive it.
        xmlNodePtr kid = xmlNewText(X("text"));
        if (c.parentIsEntity) kid->parent = reinterpret_cast<xmlNodePtr>(ent);
        ent->children = ent->last = kid;
        ent->ownsChildren = c.ownsChildren;
        // Private allocations in the two fields that are set after creation; they must be released
        // with the entity whoever owns the child.
        ent->literalValue = xmlStrdup(X("text"));
        ent->uri = xmlStrdup(X("file:///e"));
        // Frees the document, its subset, the entity and, in the first row only, the child.
        doc.reset();
        // A child the entity did not own is still alive (ASan would see a
        // use after free), and still needs freeing (the leak check).
        if (!c.freedWithEntity) {
            EXPECT_EQ(S(kid->content), "text");
            // In the row with ownsChildren 0 and the parent set, this pointer still refers to the
            // freed entity, so it is cleared before the node is freed.
            kid->parent = nullptr;
            xmlFreeNode(kid);
        }
    }
}

TEST(Entities, TableCreateAndFree) {
    xmlEntitiesTablePtr table = xmlCreateEntitiesTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(xmlHashSize(table), 0);
    for (const char *name : {"a", "b", "c"}) {
        // Entities without a document own their strings, so the table has to release records and
        // strings alike.
        xmlEntityPtr ent = xmlNewEntity(nullptr, X(name), XML_INTERNAL_GENERAL_ENTITY, nullptr,
                                        nullptr, X("value of an entity"));
        // xmlHashAddEntry returns 0 on success. From then on the table owns the entity.
        ASSERT_EQ(xmlHashAddEntry(table, ent->name, ent), 0);
    }
    xmlFreeEntitiesTable(table);  // every record goes with it (leak check)
    xmlFreeEntitiesTable(nullptr);
}

// --- copying -------------------------------------------------------------------------------------

std::string dumpTable(xmlEntitiesTablePtr table) {
    // Returns what the table dump writes; a null table gives an empty string.
    xmlBufferPtr buf = xmlBufferCreate();
    xmlDumpEntitiesTable(buf, table);
    // Copies before the buffer is freed, since the content pointer belongs to the buffer.
    std::string r(reinterpret_cast<const char *>(xmlBufferContent(buf)), xmlBufferLength(buf));
    xmlBufferFree(buf);
    return r;
}

// An internal subset holding entities of every general type with every
// string field set, many enough to chain in the table's buckets.
Doc richDoc(bool withDict) {
    Doc doc = newDoc(withDict);
    for (int i = 0; i < 40; i++) {
        std::string n = "ent" + std::to_string(i);
        // Cycles through the three general types: i = 0 gives internal, 1 external parsed, 2
        // external unparsed, and 3 is internal again.
        int type = XML_INTERNAL_GENERAL_ENTITY + i % 3;
        // Entities with an odd i get a public identifier, the others none. The temporary strings
        // live until the end of the full expression, so their c_str() pointers are valid during
        // the call.
        xmlEntityPtr e = xmlAddDocEntity(doc.get(), X(n.c_str()), type,
                                         i % 2 ? X(("pub" + n).c_str()) : nullptr,
                                         X((n + ".xml").c_str()), X(("content of " + n).c_str()));
        e->literalValue = xmlStrdup(X(("literal " + n).c_str()));
        e->uri = xmlStrdup(X(("file:///" + n).c_str()));
        // State that must not be copied: this count, the ownership flag and the child are given
        // nonzero values so that isCopyOf can see them reset.
        e->checkCount = 3;
        e->ownsChildren = 1;
        xmlNodePtr kid = xmlNewDocText(doc.get(), X("kid"));
        // Needed for the entity to free the child: ownsChildren alone is not enough.
        kid->parent = reinterpret_cast<xmlNodePtr>(e);
        e->children = e->last = kid;
    }
    return doc;
}

// Whether copy is a complete copy of source: a new record with equal
// strings in storage of its own, no document, links or children.
::testing::AssertionResult isCopyOf(const xmlEntity *copy, const xmlEntity *source) {
    // True if both are null, or if the texts are equal at different addresses. A shared pointer
    // counts as a difference, because the copy must not depend on the source or its dictionary.
    auto sameString = [](const xmlChar *a, const xmlChar *b) {
        return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && a != b &&
                                                  xmlStrEqual(a, b));
    };
    if (copy == source) return ::testing::AssertionFailure() << "same record";
    if (copy->type != XML_ENTITY_DECL || copy->entityType != source->entityType)
        return ::testing::AssertionFailure() << "types differ";
    if (!sameString(copy->name, source->name) || !sameString(copy->externalId, source->externalId) ||
        !sameString(copy->systemId, source->systemId) || !sameString(copy->content, source->content) ||
        !sameString(copy->literalValue, source->literalValue) || !sameString(copy->uri, source->uri))
        return ::testing::AssertionFailure() << "strings differ for " << S(source->name);
    if (copy->length != source->length) return ::testing::AssertionFailure() << "length differs";
    // The copy starts as a loose record: links, children and the check count must all be empty
    // even where the source has them.
    if (copy->doc != nullptr || copy->parent != nullptr || copy->next != nullptr ||
        copy->prev != nullptr || copy->children != nullptr || copy->last != nullptr ||
        copy->ownsChildren != 0 || copy->checkCount != 0)
        return ::testing::AssertionFailure() << "links or state copied";
    return ::testing::AssertionSuccess();
}

TEST(Entities, CopyTable) {
    for (bool withDict : {false, true}) {
        SCOPED_TRACE(withDict ? "dict" : "no dict");
        Doc doc = richDoc(withDict);
        // The subset keeps its table in an untyped field, hence the cast.
        auto *source = static_cast<xmlEntitiesTablePtr>(doc->intSubset->entities);
        xmlEntitiesTablePtr copy = xmlCopyEntitiesTable(source);
        ASSERT_NE(copy, nullptr);
        // Equal sizes, together with the scan finding each source name in the copy, prove that the
        // copy holds the same names and no extra ones.
        EXPECT_EQ(xmlHashSize(copy), xmlHashSize(source));
        xmlHashScan(
            source,
            [](void *payload, void *data, const xmlChar *name) {
                auto *src = static_cast<xmlEntityPtr>(payload);
                auto *found = static_cast<xmlEntityPtr>(
                    xmlHashLookup(static_cast<xmlHashTablePtr>(data), name));
                // Allowed here because the callback returns void; it ends this one call and the
                // scan moves on.
                ASSERT_NE(found, nullptr) << S(name);
                EXPECT_TRUE(isCopyOf(found, src));
            },
            copy);
        // Same scan order, so the same dump.
        EXPECT_EQ(dumpTable(copy), dumpTable(source));
        // The copy outlives its source.
        std::string before = dumpTable(copy);
        // Frees the source table and, with it, the dictionary. Dumping the copy again reads all
        // its printed strings, so one still shared would be a use after free.
        doc.reset();
        EXPECT_EQ(dumpTable(copy), before);
        xmlFreeEntitiesTable(copy);
    }
    // A null table gives null, whereas an empty table gives an empty table that must be freed.
    EXPECT_EQ(xmlCopyEntitiesTable(nullptr), nullptr);
    xmlEntitiesTablePtr empty = xmlCreateEntitiesTable();
    xmlEntitiesTablePtr emptyCopy = xmlCopyEntitiesTable(empty);
    ASSERT_NE(emptyCopy, nullptr);
    EXPECT_EQ(xmlHashSize(emptyCopy), 0);
    xmlFreeEntitiesTable(empty);
    xmlFreeEntitiesTable(emptyCopy);
}

// --- writing declarations ---------------------------------------------------------------------

TEST(Entities, DumpEveryType) {
    // A value is written in double quotes, or in single quotes if it contains double ones. With
    // both kinds, or with a '%' in the content, it goes in double quotes with '"' as &quot; and
    // '%' as &#x25;. So 'say "hi"' keeps its quotes, while '50% "off"' has them escaped though it
    // has no apostrophe.
    struct Case {
        int type;
        const char *name;
        const char *publicId;
        const char *systemId;
        const char *content;
        // Where set, this is written in place of content and its '%' is not escaped: '&amp;%p;'
        // comes out unchanged. For an unparsed entity it also replaces the notation name, but
        // NDATA is written only if content is set, as the row with null content and 'lit' shows.
        const char *literal;
        const char *expected;
    } cases[] = {
        {1, "e", nullptr, nullptr, "v", nullptr, "<!ENTITY e \"v\">\n"},
        {1, "e", nullptr, nullptr, "say \"hi\"", nullptr, "<!ENTITY e 'say \"hi\"'>\n"},
        {1, "e", nullptr, nullptr, "it's \"x\"", nullptr,
         "<!ENTITY e \"it's &quot;x&quot;\">\n"},
        {1, "e", nullptr, nullptr, "50% \"off\" & <more>", nullptr,
         "<!ENTITY e \"50&#x25; &quot;off&quot; & <more>\">\n"},
        {1, "e", nullptr, nullptr, "%%", nullptr, "<!ENTITY e \"&#x25;&#x25;\">\n"},
        {1, "e", nullptr, nullptr, "&", "&amp;%p;", "<!ENTITY e \"&amp;%p;\">\n"},
        {1, "e", nullptr, nullptr, "x", "say \"lit\"", "<!ENTITY e 'say \"lit\"'>\n"},
        {1, "e", nullptr, nullptr, nullptr, nullptr, "<!ENTITY e >\n"},
        {4, "p", nullptr, nullptr, "x", nullptr, "<!ENTITY % p \"x\">\n"},
        {4, "p", nullptr, nullptr, "a%b", nullptr, "<!ENTITY % p \"a&#x25;b\">\n"},
        {4, "p", nullptr, nullptr, "y", "'y'", "<!ENTITY % p \"'y'\">\n"},
        {2, "e", nullptr, "e.xml", nullptr, nullptr, "<!ENTITY e SYSTEM \"e.xml\">\n"},
        {2, "e", "-//P", "e.xml", nullptr, nullptr, "<!ENTITY e PUBLIC \"-//P\" \"e.xml\">\n"},
        {2, "e", nullptr, "it's.xml", nullptr, nullptr, "<!ENTITY e SYSTEM \"it's.xml\">\n"},
        {3, "u", nullptr, "u.gif", "gif", nullptr, "<!ENTITY u SYSTEM \"u.gif\" NDATA gif>\n"},
        {3, "u", "-//U", "u.gif", "gif", "lit", "<!ENTITY u PUBLIC \"-//U\" \"u.gif\" NDATA lit>\n"},
        {3, "u", nullptr, "u.gif", nullptr, "lit", "<!ENTITY u SYSTEM \"u.gif\">\n"},
        {5, "p", nullptr, "p.ent", nullptr, nullptr, "<!ENTITY % p SYSTEM \"p.ent\">\n"},
        {5, "p", "-//P", "p.ent", nullptr, nullptr,
         "<!ENTITY % p PUBLIC \"-//P\" \"p.ent\">\n"},
    };
    ErrorLog log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        xmlEntityPtr ent = xmlNewEntity(nullptr, X(c.name), c.type, X(c.publicId), X(c.systemId),
                                        X(c.content));
        ASSERT_NE(ent, nullptr);
        // Duplicated because the entity frees the string when it is freed.
        if (c.literal != nullptr) ent->literalValue = xmlStrdup(X(c.literal));
        xmlBufferPtr buf = xmlBufferCreate();
        // The prefix shows that the declaration is appended and what was in the buffer before is
        // kept.
        xmlBufferCCat(buf, "[");
        xmlDumpEntityDecl(buf, ent);
        EXPECT_EQ(S(xmlBufferContent(buf)), std::string("[") + c.expected);
        // An immutable buffer is left as it is.
        char mem[] = "fixed";
        // A static buffer refers to mem directly, so a write would show there as well as in the
        // length.
        xmlBufferPtr fixed = xmlBufferCreateStatic(mem, 5);
        xmlDumpEntityDecl(fixed, ent);
        EXPECT_EQ(xmlBufferLength(fixed), 5);
        EXPECT_STREQ(mem, "fixed");
        xmlBufferFree(fixed);
        xmlBufferFree(buf);
        xmlFreeNode(reinterpret_cast<xmlNodePtr>(ent));
    }
    EXPECT_TRUE(log.all().empty());

    // Types without a declaration form: nothing written, one error each.
    // (A record of another type, as a C caller may write one: no such
    // record can be made.)
    EXPECT_EQ(xmlNewEntity(nullptr, X("odd"), 9, nullptr, nullptr, X("v")), nullptr);
    // Made with a valid type first; the type is changed afterwards.
    xmlEntityPtr odd =
        xmlNewEntity(nullptr, X("odd"), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr, X("v"));
    int nine = 9;
    // Copies the bytes of the int into the field instead of assigning through a cast, since 9 is
    // not a value of the enumeration.
    std::memcpy(&odd->entityType, &nine, sizeof nine);
    for (xmlEntityPtr ent : {xmlGetPredefinedEntity(X("lt")), odd}) {
        // Cleared in each round, so exactly one error per record can be demanded.
        log.clear();
        xmlBufferPtr buf = xmlBufferCreate();
        xmlDumpEntityDecl(buf, ent);
        EXPECT_EQ(xmlBufferLength(buf), 0);
        ASSERT_EQ(log.all().size(), 1u);
        EXPECT_EQ(log.all()[0].domain, XML_DOMAIN_TREE);
        EXPECT_EQ(log.all()[0].code, 535);
        EXPECT_EQ(log.all()[0].message, "xmlDumpEntitiesDecl: internal: unknown type entity type");
        xmlBufferFree(buf);
    }
    // Freeing still works with the odd type, because the node type remains that of an entity.
    xmlFreeNode(reinterpret_cast<xmlNodePtr>(odd));
    log.clear();
    // The null buffer is noticed before the type: the predefined entity, which raised an error
    // just above, raises none here.
    xmlDumpEntityDecl(nullptr, xmlGetPredefinedEntity(X("lt")));
    xmlDumpEntitiesTable(nullptr, nullptr);
    EXPECT_TRUE(log.all().empty());
}

TEST(Entities, DumpTableInScanOrder) {
    Doc doc = richDoc(false);
    auto *table = static_cast<xmlEntitiesTablePtr>(doc->intSubset->entities);
    std::string expected;
    xmlHashScan(
        table,
        [](void *payload, void *data, const xmlChar *) {
            // Writes each entity into a buffer of its own and joins the pieces, so the table dump
            // is checked against the single dumps in the order of the scan.
            xmlBufferPtr one = xmlBufferCreate();
            xmlDumpEntityDecl(one, static_cast<xmlEntityPtr>(payload));
            *static_cast<std::string *>(data) += S(xmlBufferContent(one));
            xmlBufferFree(one);
        },
        &expected);
    std::string all = dumpTable(table);
    EXPECT_EQ(all, expected);
    // Every entity once.
    for (int i = 0; i < 40; i++) {
        // The space at the end keeps 'ent1' from matching 'ent10' to 'ent19'.
        std::string decl = "<!ENTITY ent" + std::to_string(i) + " ";
        size_t at = all.find(decl);
        ASSERT_NE(at, std::string::npos) << decl;
        EXPECT_EQ(all.find(decl, at + 1), std::string::npos) << decl;
    }
    // An empty table writes nothing.
    xmlEntitiesTablePtr empty = xmlCreateEntitiesTable();
    EXPECT_EQ(dumpTable(empty), "");
    // A null table writes nothing, the same as an empty one.
    EXPECT_EQ(dumpTable(nullptr), "");
    xmlFreeEntitiesTable(empty);
}

// --- escaping ------------------------------------------------------------------------------------

enum class Kind { NoDoc, Xml, XmlEncoded, Html };

// Text for the trace messages, so a failure tells which kind of document it came from.
const char *kindName(Kind k) {
    switch (k) {
    case Kind::NoDoc: return "no document";
    case Kind::Xml: return "XML";
    case Kind::XmlEncoded: return "XML with encoding";
    case Kind::Html: return "HTML";
    }
    return "?";
}

// The kinds differ in the two fields the escapers depend on: the document type and whether an
// encoding is set.
Doc docOfKind(Kind k) {
    if (k == Kind::NoDoc) return Doc();
    Doc doc(xmlNewDoc(nullptr));
    if (k == Kind::Html) doc->type = XML_HTML_DOCUMENT_NODE;
    // Duplicated on the heap because the document owns and frees its encoding string.
    if (k == Kind::XmlEncoded) doc->encoding = xmlStrdup(X("UTF-8"));
    return doc;
}

// The input in a heap block of exactly its size plus the NUL, so that
// reading past the terminator is caught.
std::unique_ptr<xmlChar[]> exactCopy(const std::string &s) {
    // A std::string may have spare capacity behind its text, which could hide an over-read; a
    // block of exactly size + 1 bytes cannot.
    std::unique_ptr<xmlChar[]> p(new xmlChar[s.size() + 1]);
    std::memcpy(p.get(), s.data(), s.size());
    p[s.size()] = 0;
    return p;
}

// Non-ASCII characters become hexadecimal references unless the document has an encoding or is
// HTML; then the bytes are copied unchecked. HTML also keeps a carriage return, which the other
// kinds write as &#13;. Control characters such as \x01 are dropped in all kinds.
TEST(Entities, EncodeEntitiesReentrant) {
    const std::vector<Kind> all = {Kind::NoDoc, Kind::Xml, Kind::XmlEncoded, Kind::Html};
    const std::vector<Kind> utf8 = {Kind::NoDoc, Kind::Xml};     // references for non-ASCII
    const std::vector<Kind> raw = {Kind::XmlEncoded, Kind::Html};  // non-ASCII copied
    struct Case {
        std::string input;
        std::vector<Kind> kinds;
        std::string expected;
        // Code 9 comes with the message about a character out of range, 5032 with the one about
        // input that is not UTF-8. For \xED\xA0\x80 the complete sequence decodes to a disallowed
        // character, so its first byte gives 9, and the two bytes left over, starting no sequence
        // themselves, give 5032 each.
        std::vector<int> codes;  // errors raised, in order
    } cases[] = {
        {"", all, "", {}},
        {"plain text", all, "plain text", {}},
        {"a<b&c>d", all, "a&lt;b&amp;c&gt;d", {}},
        {"<&>", all, "&lt;&amp;&gt;", {}},
        {"\"'=;#", all, "\"'=;#", {}},
        {"\t\n ~\x7f", all, "\t\n ~\x7f", {}},
        {"a\rb", {Kind::NoDoc, Kind::Xml, Kind::XmlEncoded}, "a&#13;b", {}},
        {"a\rb", {Kind::Html}, "a\rb", {}},
        {"\x01x\x1fy\x0b", all, "xy", {}},
        {"caf\xC3\xA9", utf8, "caf&#xE9;", {}},
        {"caf\xC3\xA9", raw, "caf\xC3\xA9", {}},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", utf8, "&#x20AC;&#x1F600;", {}},
        {"\xEF\xBF\xBD\xF4\x8F\xBF\xBF", utf8, "&#xFFFD;&#x10FFFF;", {}},
        // Not UTF-8: each byte that starts no sequence is a decimal reference.
        {"\x80", utf8, "&#128;", {5032}},
        {"a\xC3", utf8, "a&#195;", {5032}},
        {"\xC3(", utf8, "&#195;(", {5032}},
        {"\xE2\x82", utf8, "&#226;&#130;", {5032, 5032}},
        {"\xF0\x9F\x98", utf8, "&#240;&#159;&#152;", {5032, 5032, 5032}},
        {"\xE9t\xE9", utf8, "&#233;t&#233;", {5032, 5032}},
        {"\xE9\xC3\xA9", utf8, "&#233;&#xE9;", {5032}},
        // Sequences of characters XML does not allow.
        {"\xFF", utf8, "&#255;", {9}},
        {"\xF8\x88\x80\x80\x80", utf8, "&#248;&#136;&#128;&#128;&#128;", {9, 5032, 5032, 5032, 5032}},
        {"\xED\xA0\x80", utf8, "&#237;&#160;&#128;", {9, 5032, 5032}},
        {"\xEF\xBF\xBE", utf8, "&#239;&#191;&#190;", {9, 5032, 5032}},
        {"\xF4\x90\x80\x80", utf8, "&#244;&#144;&#128;&#128;", {9, 5032, 5032, 5032}},
        {"\xC0\x80", utf8, "&#192;&#128;", {9, 5032}},
        {"\xFF\xC3", raw, "\xFF\xC3", {}},
    };
    for (const Case &c : cases) {
        for (Kind k : c.kinds) {
            SCOPED_TRACE(::testing::Message() << kindName(k) << ": " << ::testing::PrintToString(c.input));
            // A new document for each run, because a bad byte changes its encoding and so the
            // rules for the next text.
            Doc doc = docOfKind(k);
            // Reads as "<null>" for a document without an encoding, so the check below also covers
            // 'still not set'.
            std::string encodingBefore = doc ? S(doc->encoding) : "";
            auto input = exactCopy(c.input);
            ErrorLog log;
            // The result is a new string that take() frees, even when it equals the input.
            EXPECT_EQ(take(xmlEncodeEntitiesReentrant(doc.get(), input.get())), c.expected);
            EXPECT_EQ(log.codes(), c.codes);
            for (const Raised &e : log.all()) {
                EXPECT_EQ(e.domain, XML_DOMAIN_TREE);
                EXPECT_EQ(e.level, XML_LEVEL_ERROR);
                EXPECT_EQ(e.message, e.code == 9 ? "xmlEncodeEntitiesReentrant : char out of range\n"
                                                 : "xmlEncodeEntitiesReentrant : input not UTF-8");
            }
            // Text that was not UTF-8 marks the document as ISO-8859-1.
            if (doc) {
                // Only the Xml kind can be marked here: the rows that raise errors run without a
                // document or with a plain XML one. In the row \xE9\xC3\xA9 the rest of the same
                // call still writes references after the bad byte.
                EXPECT_EQ(S(doc->encoding), c.codes.empty() ? encodingBefore : "ISO-8859-1");
            }
        }
    }
    EXPECT_EQ(xmlEncodeEntitiesReentrant(nullptr, nullptr), nullptr);
}

// One call changes how the next one works. The first text has no valid sequence and sets the
// encoding; the second contains the same bad byte, but it is now copied without a check or an
// error.
TEST(Entities, EncodingMarkedByEarlierTextKeepsLaterBytes) {
    Doc doc = docOfKind(Kind::Xml);
    ErrorLog log;
    EXPECT_EQ(take(xmlEncodeEntitiesReentrant(doc.get(), X("\xE9"))), "&#233;");
    EXPECT_EQ(S(doc->encoding), "ISO-8859-1");
    // From now on the document has an encoding: bytes are copied.
    EXPECT_EQ(take(xmlEncodeEntitiesReentrant(doc.get(), X("\xE9\xC3\xA9<"))), "\xE9\xC3\xA9&lt;");
    // A single error for both calls: the second raised none.
    EXPECT_EQ(log.codes(), std::vector<int>{5032});
}

// Unlike the other escaper, this one also escapes '"', keeps control characters, copies all
// non-ASCII bytes without decoding them, and gives the same result for every kind of document.
TEST(Entities, EncodeSpecialChars) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"<a href=\"x\">&</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
        {"\"\"", "&quot;&quot;"},
        {"a\r\nb", "a&#13;\nb"},
        {"'\t\x01\x7f", "'\t\x01\x7f"},
        {"\xC3\xA9\xFF\xC3", "\xC3\xA9\xFF\xC3"},
    };
    ErrorLog log;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        // One copy serves all kinds, since the escaper only reads its input.
        auto input = exactCopy(c.input);
        for (Kind k : {Kind::NoDoc, Kind::Xml, Kind::Html}) {
            Doc doc = docOfKind(k);
            EXPECT_EQ(take(xmlEncodeSpecialChars(doc.get(), input.get())), c.expected);
            if (doc) {
                // Bytes that are not UTF-8 must not mark the document here.
                EXPECT_EQ(doc->encoding, nullptr);
            }
        }
    }
    // The log covers the whole table, so a single error in any row fails the test.
    EXPECT_TRUE(log.all().empty());
    EXPECT_EQ(xmlEncodeSpecialChars(nullptr, nullptr), nullptr);
}

// Long inputs go well past the first block in both escapers.
TEST(Entities, EscapingLongText) {
    // Each round adds 4 bytes and 0 to 6 letters, about 21000 bytes in all. The changing padding
    // shifts the escapes, so that they meet the end of the output block at different offsets.
    std::string input, expectedContent, expectedSpecial;
    for (int i = 0; i < 3000; i++) {
        input += "<\xC3\xA9\"" + std::string(i % 7, 'x');
        expectedContent += "&lt;&#xE9;\"" + std::string(i % 7, 'x');
        expectedSpecial += "&lt;\xC3\xA9&quot;" + std::string(i % 7, 'x');
    }
    auto in = exactCopy(input);
    EXPECT_EQ(take(xmlEncodeEntitiesReentrant(nullptr, in.get())), expectedContent);
    EXPECT_EQ(take(xmlEncodeSpecialChars(nullptr, in.get())), expectedSpecial);
}

TEST(Entities, RetiredEncodeEntitiesNoticeOnce) {
    // The notice is given once per process, so an earlier call elsewhere in the same run would use
    // it up. The checks go on only where the process is a fresh one.
    if (!orvex::test::InFreshProcess()) return;
    CaptureGenericErrors errors;
    Doc doc = docOfKind(Kind::Xml);
    // The retired call does no escaping: it returns null whatever the text.
    EXPECT_EQ(xmlEncodeEntities(doc.get(), X("a<b")), nullptr);
    EXPECT_EQ(errors.take(),
              "Deprecated API xmlEncodeEntities() used\n"
              "   change code to use xmlEncodeEntitiesReentrant()\n");
    EXPECT_EQ(xmlEncodeEntities(doc.get(), X("a<b")), nullptr);
    // take() emptied the capture above, so anything seen now would come from the second call.
    EXPECT_EQ(errors.take(), "");
}

// --- allocation failures -----------------------------------------------------------------------

// Adding: either the complete entity, linked and in its table, or nothing
// anywhere, with a memory message.
TEST(Entities, AddUnderAllocationFailures) {
    // The rows vary where the strings go: private copies without a dictionary, long content beside
    // one, short content inside it, and no content at all. Each storage path has failures of its
    // own.
    struct Case {
        bool withDict;
        bool external;
        int type;
        const char *content;
    } cases[] = {
        {false, false, XML_INTERNAL_GENERAL_ENTITY, "a value long enough to copy"},
        {true, false, XML_INTERNAL_GENERAL_ENTITY, "a value long enough to copy"},
        {true, false, XML_INTERNAL_GENERAL_ENTITY, "abc"},
        {true, true, XML_EXTERNAL_PARAMETER_ENTITY, nullptr},
        {false, true, XML_EXTERNAL_GENERAL_UNPARSED_ENTITY, "gif"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << (c.withDict ? " dict" : ""));
        // Carries the document along with the entity, because the check has to look into the
        // tables and the cleanup has to free them.
        struct Result {
            xmlDocPtr doc;
            xmlEntityPtr ent;
        };
        long attempts = SweepAllocationFailures(
            [&] {
                Result r{};
                {
                    // Failures are suspended during the setup, so the sweep hits only the
                    // allocations of the call under test and the document is complete.
                    PauseAllocFailures pause;
                    // Ownership passes to the raw pointer; the last lambda of the sweep frees the
                    // document after the check.
                    r.doc = newDoc(c.withDict, c.external).release();
                    // Earlier declarations make the table exist in some runs.
                    if (c.type == XML_INTERNAL_GENERAL_ENTITY)
                        xmlAddDocEntity(r.doc, X("earlier"), c.type, nullptr, nullptr, X("x"));
                }
                auto add = c.external ? xmlAddDtdEntity : xmlAddDocEntity;
                // In the rows without an earlier declaration the table itself is created here, so
                // its allocation is swept too.
                r.ent = add(r.doc, X("name"), c.type, X("pub"), X("sys"), X(c.content));
                return r;
            },
            [&](Result &r, const SweepStep &step) {
                // An entity that is returned must be reachable in one of the two tables, even if
                // some allocation failed on the way.
                if (r.ent != nullptr) return xmlGetDocEntity(r.doc, X("name")) == r.ent ||
                                             xmlGetParameterEntity(r.doc, X("name")) == r.ent;
                // After a failure the name must be absent from the child list as well as from both
                // tables; being in one but not the other would be a half-made entity.
                xmlDtdPtr dtd = c.external ? r.doc->extSubset : r.doc->intSubset;
                for (xmlNodePtr n = dtd->children; n != nullptr; n = n->next)
                    if (xmlStrEqual(n->name, X("name"))) return false;
                return xmlGetDocEntity(r.doc, X("name")) == nullptr &&
                       xmlGetParameterEntity(r.doc, X("name")) == nullptr &&
                       step.messages.find("Memory allocation failed") != std::string::npos;
            },
            [](Result &r) { xmlFreeDoc(r.doc); });
        EXPECT_GT(attempts, 0);
    }
}

// Copying: nothing, or a table whose every entity is a complete copy; an
// entity that could not be copied is missing, with its message.
TEST(Entities, CopyUnderAllocationFailures) {
    for (bool withDict : {false, true}) {
        SCOPED_TRACE(withDict ? "dict" : "no dict");
        // Built outside the sweep, so only allocations made by the copy can fail; the source is
        // reused unchanged in each attempt.
        Doc doc = richDoc(withDict);
        auto *source = static_cast<xmlEntitiesTablePtr>(doc->intSubset->entities);
        long attempts = SweepAllocationFailures(
            [&] { return xmlCopyEntitiesTable(source); },
            [&](xmlEntitiesTablePtr copy, const SweepStep &step) {
                // Giving up on the whole table is an allowed outcome.
                if (copy == nullptr) return true;
                int complete = 0;
                bool ok = true;
                // The scan callback is a plain function pointer and cannot capture, so its state
                // travels through the data argument.
                struct Ctx {
                    xmlEntitiesTablePtr copy;
                    int *complete;
                    bool *ok;
                } ctx{copy, &complete, &ok};
                xmlHashScan(
                    source,
                    [](void *payload, void *data, const xmlChar *name) {
                        auto *x = static_cast<Ctx *>(data);
                        auto *found = static_cast<xmlEntityPtr>(xmlHashLookup(x->copy, name));
                        // A missing entity is no failure in itself; the counts after the scan
                        // decide whether it is accounted for.
                        if (found == nullptr) return;
                        if (isCopyOf(found, static_cast<xmlEntityPtr>(payload))) ++*x->complete;
                        else *x->ok = false;
                    },
                    &ctx);
                // Each entry of the copy must be one of the complete ones. If 1 of the 40 was
                // skipped, 39 are complete and the copy's size must be 39.
                if (!ok || complete != xmlHashSize(copy)) return false;
                bool skipped = complete < xmlHashSize(source);
                // An entity may be missing only if the copy reported it; a silent loss fails the
                // check.
                return !skipped || step.messages.find("Memory allocation failed : xmlCopyEntity:: "
                                                      "malloc failed\n") != std::string::npos;
            },
            [](xmlEntitiesTablePtr copy) { xmlFreeEntitiesTable(copy); });
        EXPECT_GT(attempts, 0);
    }
}

TEST(Entities, DumpUnderAllocationFailures) {
    Doc doc = richDoc(false);
    auto *table = static_cast<xmlEntitiesTablePtr>(doc->intSubset->entities);
    // The reference text, dumped before any allocation is made to fail.
    std::string complete = dumpTable(table);
    long attempts = SweepAllocationFailures(
        [&] {
            xmlBufferPtr buf;
            {
                PauseAllocFailures pause;
                // Small on purpose, so that the dump has to grow the buffer many times. It is
                // created with failures paused and so is never null because of the sweep.
                buf = xmlBufferCreateSize(16);
            }
            xmlDumpEntitiesTable(buf, table);
            return buf;
        },
        // A failed growth loses the text it was for, and only that.
        [&](xmlBufferPtr buf) {
            std::string got(reinterpret_cast<const char *>(xmlBufferContent(buf)),
                            xmlBufferLength(buf));
            // A growth was refused in this attempt, so some text must be missing; a full-length
            // result would mean the failure never touched the dump.
            if (got.size() >= complete.size()) return false;
            size_t at = 0;  // got is complete with pieces left out
            // Matches each character at the first place after the previous match. With 'abcd' as
            // the complete text, 'abd' passes at positions 0, 1 and 3, while 'adb' fails because
            // no 'b' follows the 'd'. So text may be lost but not reordered or invented.
            for (char ch : got) {
                at = complete.find(ch, at);
                if (at == std::string::npos) return false;
                at++;
            }
            return true;
        },
        [](xmlBufferPtr buf) { xmlBufferFree(buf); });
    EXPECT_GT(attempts, 0);
}

TEST(Entities, EscapingUnderAllocationFailures) {
    std::string text;
    // 3200 bytes that grow to 12000 in the first escaper, since '<', the accented letter and the
    // carriage return become 4 + 6 + 5 bytes. The result therefore has to be reallocated during
    // the work.
    for (int i = 0; i < 800; i++) text += "<\xC3\xA9\r";
    // The byte at the end is not UTF-8, so the first escaper also allocates a new encoding name
    // for the document, after most of its output is written.
    auto input = exactCopy(text + "\xFF");
    struct Escaper {
        const char *name;
        xmlChar *(*fn)(xmlDocPtr, const xmlChar *);
        const char *firstFailure;
    } escapers[] = {
        {"content", xmlEncodeEntitiesReentrant, "xmlEncodeEntitiesReentrant: malloc failed"},
        {"special", xmlEncodeSpecialChars, "xmlEncodeSpecialChars: malloc failed"},
    };
    for (const Escaper &e : escapers) {
        SCOPED_TRACE(e.name);
        std::string expected;
        {
            // A separate document, because the call may set its encoding, and a later run on the
            // same one would give another text.
            Doc doc = docOfKind(Kind::Xml);
            expected = take(e.fn(doc.get(), input.get()));
        }
        struct Result {
            xmlDocPtr doc;
            xmlChar *text;
        };
        long attempts = SweepAllocationFailures(
            [&] {
                Result r{};
                {
                    PauseAllocFailures pause;
                    // A new document for every attempt, for the same reason, made while failures
                    // are paused.
                    r.doc = docOfKind(Kind::Xml).release();
                }
                r.text = e.fn(r.doc, input.get());
                return r;
            },
            [&](Result &r, const SweepStep &step) {
                // The one allocation besides the result's is the document's
                // new encoding name; its loss leaves the text intact.
                if (r.text != nullptr) return S(r.text) == expected;
                // The first allocation is the output block, whose message names the escaper. Any
                // later failure that loses the text is a growth, and both escapers report that
                // with the same wording.
                std::string want = std::string("Memory allocation failed : ") +
                                   (step.n == 1 ? e.firstFailure
                                                : "xmlEncodeEntitiesReentrant: realloc failed") +
                                   "\n";
                return step.messages.find(want) != std::string::npos;
            },
            [](Result &r) {
                // Null after a failed attempt, which xmlFree accepts as free does.
                xmlFree(r.text);
                xmlFreeDoc(r.doc);
            });
        // Demands more than two attempts, so a sweep that stopped at the first block would be
        // noticed.
        EXPECT_GT(attempts, 2);  // the first block, growth, and more
    }
}

}  // namespace
