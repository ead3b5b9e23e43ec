// The ID and reference tables: registration through the tree and directly,
// duplicates, xml:id, HTML and declared IDs, removal, references in
// insertion order, streaming mode, and the lifetime rule: whatever ends or
// changes an attribute (freeing it, giving it a new value, moving it) takes
// its records along, so later lookups never reach freed memory (checked by
// the ASan build). Also allocation failures and several threads at once.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/alloc_fail.h"
#include "valid_test_util.h"

namespace {

using namespace validtest;

// A document whose internal subset declares, for element e: id (ID),
// ref (IDREF), refs (IDREFS) and text (CDATA); and for p:e the
// attribute q:id (ID) and q:ref (IDREF).
xmlDocPtr declaredDoc(bool withDict = false) {
    // Both variants get the same declarations and root; only doc->dict differs, so a test can run
    // one scenario with and without a dictionary.
    xmlDocPtr doc = withDict ? newDictDoc() : xmlNewDoc(X("1.0"));
    xmlDtdPtr dtd = intSubset(doc);
    // The element name is matched in qualified form, as in "p:e", while an attribute's prefix
    // travels in a field of its own, null when there is none.
    struct Decl {
        const char *elem, *name, *prefix;
        xmlAttributeType type;
    } decls[] = {{"e", "id", nullptr, XML_ATTR_ID},       {"e", "ref", nullptr, XML_ATTR_IDREF},
                 {"e", "refs", nullptr, XML_ATTR_IDREFS}, {"e", "text", nullptr, XML_ATTR_CDATA},
                 {"p:e", "id", "q", XML_ATTR_ID},         {"p:e", "ref", "q", XML_ATTR_IDREF}};
    // The declarations are implied and carry no default value, so an element made later holds just
    // the attributes a test sets on it.
    for (const Decl &d : decls)
        xmlAddAttributeDecl(nullptr, dtd, X(d.elem), X(d.name),
                            d.prefix != nullptr ? X(d.prefix) : nullptr, d.type,
                            XML_ATTR_DEFAULT_IMPLIED, nullptr, nullptr);
    // newE hangs its elements under this root, so it has to exist before the first newE call.
    addRoot(doc, "root");
    return doc;
}

// Adds an unprefixed e under the root, which matches the declarations for "e". Setting its id
// afterwards registers the value without a further call, whereas a ref or refs value enters the
// reference table only through an explicit xmlAddRef.
xmlNodePtr newE(xmlDocPtr doc) {
    return xmlNewChild(xmlDocGetRootElement(doc), nullptr, X("e"), nullptr);
}

// The values of the references recorded for value, in list order, as the
// names of their attributes' elements' "text" attribute.
std::vector<std::string> refOwners(xmlDocPtr doc, const char *value) {
    // An unknown value gives an empty vector, so callers can compare or count without a null
    // check.
    std::vector<std::string> r;
    xmlListPtr list = xmlGetRefs(doc, X(value));
    if (list == nullptr) return r;
    // The walk goes from the front of the list, so the result shows insertion order. The walker
    // gets the vector through the user pointer because a lambda with captures can't be passed as a
    // C callback.
    xmlListWalk(
        list,
        [](const void *data, void *user) {
            auto *ref = static_cast<const xmlRef *>(data);
            auto *out = static_cast<std::vector<std::string> *>(user);
            // This reads through ref->attr, so refOwners suits only records that still point at an
            // attribute with a parent element. Streaming records have a null attr and must not be
            // walked this way.
            xmlChar *label = xmlGetProp(ref->attr->parent, X("text"));
            // An element without a text attribute still adds an entry, "<null>", so the size of
            // the result equals the number of records even for unlabelled elements.
            out->push_back(S(label));
            // xmlGetProp returns a copy that the caller owns.
            xmlFree(label);
            // A nonzero result keeps the walk going; returning 0 would stop it after the first
            // record.
            return 1;
        },
        &r);
    return r;
}

// Both attributes are set in the same way and differ only in declared type, ID against CDATA. That
// type alone decides whether the value reaches the table and whether attrKind is set.
TEST(ValidIds, AttributesDeclaredAsIdRegisterThemselves) {
    DocHolder doc(declaredDoc());
    xmlNodePtr e = newE(doc);
    xmlAttrPtr id = xmlNewProp(e, X("id"), X("a1"));
    xmlAttrPtr text = xmlNewProp(e, X("text"), X("a2"));
    EXPECT_EQ(xmlGetID(doc, X("a1")), id);
    EXPECT_EQ(id->attrKind, XML_ATTR_ID);
    EXPECT_EQ(xmlGetID(doc, X("a2")), nullptr);
    EXPECT_EQ(text->attrKind, 0);

    // xmlGetID yields only the attribute, so the record is fetched from the hash itself, which is
    // keyed by the ID value.
    auto *rec =
        static_cast<xmlIDPtr>(xmlHashLookup(static_cast<xmlHashTablePtr>(doc->ids), X("a1")));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(S(rec->value), "a1");
    EXPECT_EQ(rec->attr, id);
    // A record holds either the attribute pointer or, in streaming mode, the attribute's name;
    // here the pointer is set, so the name stays null.
    EXPECT_EQ(rec->attrName, nullptr);
    EXPECT_EQ(rec->doc, doc.doc);
    EXPECT_EQ(xmlGetID(doc, nullptr), nullptr);
    EXPECT_EQ(xmlGetID(nullptr, X("a1")), nullptr);
}

TEST(ValidIds, DuplicatesAreReportedOnlyToAContextWithAnErrorCallback) {
    DocHolder doc(declaredDoc());
    xmlAttrPtr first = xmlNewProp(newE(doc), X("id"), X("dup"));
    // The second attribute is the CDATA one, so setting it registers nothing and the explicit
    // xmlAddID calls below are the only attempts at a duplicate.
    xmlAttrPtr second = xmlNewProp(newE(doc), X("text"), X("x"));
    {
        // The log lives only for this block, so it covers just the two calls that must stay quiet:
        // one with a context lacking callbacks, one with no context.
        ErrorLog log;
        // Value initialisation leaves the error callback null and stateDepth at 0, so this context
        // neither reports nor streams.
        xmlValidCtxt silent{};
        EXPECT_EQ(xmlAddID(&silent, doc, X("dup"), second), nullptr);
        EXPECT_EQ(xmlAddID(nullptr, doc, X("dup"), second), nullptr);
        EXPECT_TRUE(log.all().empty());
    }
    RecordingCtxt rec;
    EXPECT_EQ(xmlAddID(rec.get(), doc, X("dup"), second), nullptr);
    // Comparing the whole vector also proves that the callback ran exactly once.
    EXPECT_EQ(rec.errors, std::vector<std::string>{"ID dup already defined\n"});
    EXPECT_EQ(xmlGetID(doc, X("dup")), first);
    // A refused registration leaves the attribute unmarked, and the first holder of the value
    // keeps it.
    EXPECT_EQ(second->attrKind, 0);
    EXPECT_EQ(xmlAddID(nullptr, doc, nullptr, second), nullptr);
    EXPECT_EQ(xmlAddID(nullptr, doc, X("v"), nullptr), nullptr);
    EXPECT_EQ(xmlAddID(nullptr, nullptr, X("v"), second), nullptr);
}

// Goes through the grounds for being an ID one by one: the xml:id name, a declaration matched by
// qualified names, and the HTML rules. Each is paired with near misses that must not count.
TEST(ValidIds, WhatCountsAsAnId) {
    // xml:id, even without any DTD.
    DocHolder plain;
    xmlNodePtr root = addRoot(plain, "root");
    xmlNsPtr xmlNs = xmlSearchNs(plain, root, X("xml"));
    ASSERT_NE(xmlNs, nullptr);
    xmlAttrPtr xmlId = xmlNewNsProp(root, xmlNs, X("id"), X("x1"));
    xmlAttrPtr bareId = xmlNewProp(root, X("id"), X("x2"));
    EXPECT_EQ(xmlIsID(plain, root, xmlId), 1);
    // The name xml:id is enough by itself, so neither document nor element is needed. A declared
    // ID does need the element, as the check of qid with a null element shows.
    EXPECT_EQ(xmlIsID(nullptr, nullptr, xmlId), 1);
    EXPECT_EQ(xmlGetID(plain, X("x1")), xmlId);
    EXPECT_EQ(xmlIsID(plain, root, bareId), 0);
    EXPECT_EQ(xmlIsID(plain, root, nullptr), 0);

    // Declared IDs, with qualified names on both sides.
    DocHolder doc(declaredDoc());
    xmlNodePtr top = xmlDocGetRootElement(doc);
    xmlNsPtr p = xmlNewNs(top, X("urn:p"), X("p"));
    xmlNsPtr q = xmlNewNs(top, X("urn:q"), X("q"));
    // The element's name is "e" with namespace prefix p, so the lookup has to join them to "p:e"
    // to reach the right declarations.
    xmlNodePtr pe = xmlNewChild(top, p, X("e"), nullptr);
    xmlAttrPtr qid = xmlNewNsProp(pe, q, X("id"), X("q1"));
    xmlAttrPtr qref = xmlNewNsProp(pe, q, X("ref"), X("q1"));
    // The id declared for p:e has the prefix q, and the plain id is declared for e, so this
    // combination matches neither.
    xmlAttrPtr unprefixed = xmlNewProp(pe, X("id"), X("u1"));
    EXPECT_EQ(xmlIsID(doc, pe, qid), 1);
    EXPECT_EQ(xmlGetID(doc, X("q1")), qid);
    EXPECT_EQ(xmlIsID(doc, pe, unprefixed), 0);
    EXPECT_EQ(xmlIsID(doc, nullptr, qid), 0);
    EXPECT_EQ(xmlIsRef(doc, pe, qref), 1);
    EXPECT_EQ(xmlIsRef(doc, pe, qid), 0);
    xmlNodePtr e = newE(doc);
    xmlAttrPtr ref = xmlNewProp(e, X("ref"), X("z"));
    xmlAttrPtr refs = xmlNewProp(e, X("refs"), X("z y"));
    EXPECT_EQ(xmlIsRef(doc, e, ref), 1);
    EXPECT_EQ(xmlIsRef(nullptr, e, refs), 1);  // the attribute's document
    EXPECT_EQ(xmlIsRef(doc, nullptr, refs), 0);
    EXPECT_EQ(xmlIsRef(plain, root, bareId), 0);

    // HTML documents: id everywhere, name on a (or without element).
    DocHolder html(declaredDoc());
    // Changing the type switches xmlIsID to the HTML rules; the internal subset from declaredDoc
    // stays in place.
    html->type = XML_HTML_DOCUMENT_NODE;
    xmlNodePtr a = xmlNewChild(xmlDocGetRootElement(html), nullptr, X("a"), nullptr);
    xmlNodePtr div = xmlNewChild(xmlDocGetRootElement(html), nullptr, X("div"), nullptr);
    struct Case {
        xmlNodePtr elem;
        const char *name;
        int expected;
    } cases[] = {
        {div, "id", 1}, {a, "name", 1}, {div, "name", 0}, {nullptr, "name", 1}, {a, "href", 0}};
    for (const Case &c : cases) {
        // The attribute belongs to no element, so the element passed to xmlIsID alone decides the
        // answer. It also means nothing else will free it, hence the xmlFreeProp in each round.
        xmlAttrPtr attr = xmlNewDocProp(html, X(c.name), X("v"));
        EXPECT_EQ(xmlIsID(html, c.elem, attr), c.expected) << c.name;
        // A null element would give 0 by itself, so div stands in for it and the result comes from
        // the rule for HTML documents.
        EXPECT_EQ(xmlIsRef(html, c.elem != nullptr ? c.elem : div, attr), 0);
        xmlFreeProp(attr);
    }
}

// Removal returns 0 once, clears attrKind and leaves other IDs alone. A repeated removal, a null
// argument or a document without a table gives -1.
TEST(ValidIds, RemovingAnId) {
    DocHolder doc(declaredDoc());
    xmlAttrPtr id = xmlNewProp(newE(doc), X("id"), X("a1"));
    xmlAttrPtr other = xmlNewProp(newE(doc), X("id"), X("a2"));
    EXPECT_EQ(xmlRemoveID(doc, id), 0);
    EXPECT_EQ(id->attrKind, 0);
    EXPECT_EQ(xmlGetID(doc, X("a1")), nullptr);
    EXPECT_EQ(xmlRemoveID(doc, id), -1);
    EXPECT_EQ(xmlGetID(doc, X("a2")), other);
    EXPECT_EQ(xmlRemoveID(nullptr, other), -1);
    EXPECT_EQ(xmlRemoveID(doc, nullptr), -1);

    // The record is found through the attribute even when the attribute's
    // text no longer says what it was registered under.
    xmlNodeSetContent(other->children, X("changed"));
    EXPECT_EQ(xmlRemoveID(doc, other), 0);
    EXPECT_EQ(xmlGetID(doc, X("a2")), nullptr);
    // Removing the last ID empties the table but does not drop it from the document.
    EXPECT_EQ(xmlHashSize(static_cast<xmlHashTablePtr>(doc->ids)), 0);

    DocHolder empty;
    EXPECT_EQ(xmlRemoveID(empty, id), -1);  // no table
}

// Three attributes share one value, so they sit in one list under one key. Order and removal are
// then checked by the labels of their elements, since the values can't tell them apart.
TEST(ValidIds, ReferencesKeepInsertionOrderAndRemoveTheRightOne) {
    DocHolder doc(declaredDoc());
    std::vector<xmlAttrPtr> refs;
    for (const char *label : {"first", "second", "third"}) {
        xmlNodePtr e = newE(doc);
        xmlNewProp(e, X("text"), X(label));
        xmlAttrPtr ref = xmlNewProp(e, X("ref"), X("target"));
        // Setting a ref attribute does not record it. If it did, this call would add a second
        // record and the walk below would give six labels instead of three.
        xmlRefPtr rec = xmlAddRef(nullptr, doc, X("target"), ref);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(S(rec->value), "target");
        EXPECT_EQ(rec->attr, ref);
        EXPECT_EQ(rec->attrName, nullptr);
        refs.push_back(ref);
    }
    EXPECT_EQ(refOwners(doc, "target"), (std::vector<std::string>{"first", "second", "third"}));
    // The middle record is taken out first: a removal that matched by value alone would drop
    // "first" instead of "second".
    EXPECT_EQ(xmlRemoveRef(doc, refs[1]), 0);
    EXPECT_EQ(refOwners(doc, "target"), (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(xmlRemoveRef(doc, refs[1]), -1);
    EXPECT_EQ(xmlRemoveRef(doc, refs[2]), 0);
    EXPECT_EQ(xmlRemoveRef(doc, refs[0]), 0);
    // When the last reference goes, the entry for the value goes with its list, so the lookup
    // gives null rather than an empty list and the hash size falls to 0.
    EXPECT_EQ(xmlGetRefs(doc, X("target")), nullptr);
    EXPECT_EQ(xmlHashSize(static_cast<xmlHashTablePtr>(doc->refs)), 0);
    // Adding again after the list went.
    EXPECT_NE(xmlAddRef(nullptr, doc, X("target"), refs[0]), nullptr);
    EXPECT_EQ(refOwners(doc, "target"), std::vector<std::string>{"first"});
    EXPECT_EQ(xmlAddRef(nullptr, doc, nullptr, refs[0]), nullptr);
    EXPECT_EQ(xmlAddRef(nullptr, nullptr, X("v"), refs[0]), nullptr);
    EXPECT_EQ(xmlRemoveRef(nullptr, refs[0]), -1);
    EXPECT_EQ(xmlGetRefs(doc, X("unknown")), nullptr);
}

// In streaming mode the attribute may vanish right after the event, so a record keeps the
// attribute's name and the element's line instead of a pointer to it.
TEST(ValidIds, StreamingModeRecordsTheAttributeName) {
    DocHolder doc(declaredDoc(true));
    xmlValidCtxt ctxt{};
    ctxt.stateDepth = 1;  // the push validator has an element open
    xmlNodePtr e = newE(doc);
    e->line = 7;
    // The text attribute is not a declared ID, so only the calls below register it. The parent is
    // set by hand because the record takes its line, 7, from the element; e itself does not list
    // the attribute.
    xmlAttrPtr attr = xmlNewDocProp(doc, X("text"), X("s1"));
    attr->parent = e;
    xmlIDPtr id = xmlAddID(&ctxt, doc, X("s1"), attr);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->attr, nullptr);
    EXPECT_EQ(S(id->attrName), "text");
    EXPECT_EQ(id->line, 7);
    EXPECT_EQ(attr->attrKind, XML_ATTR_ID);
    xmlRefPtr ref = xmlAddRef(&ctxt, doc, X("s2"), attr);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->attr, nullptr);
    EXPECT_EQ(S(ref->attrName), "text");
    // The event's attribute goes; the records stay and stand for it.
    attr->parent = nullptr;
    xmlFreeProp(attr);
    // With no attribute to return, xmlGetID answers with the document pointer, as a sign that the
    // ID exists. Such a result may be compared with null but not used as an attribute.
    EXPECT_EQ(xmlGetID(doc, X("s1")), reinterpret_cast<xmlAttrPtr>(doc.doc));
    ASSERT_NE(xmlGetRefs(doc, X("s2")), nullptr);
    EXPECT_EQ(xmlListSize(xmlGetRefs(doc, X("s2"))), 1);
}

// Ways an attribute ends, gets a new value or leaves its document. Each
// takes the document, the element and the attribute, and says where the
// attribute is afterwards (nullptr when freed).
struct Change {
    const char *name;
    std::function<xmlAttrPtr(xmlDocPtr, xmlNodePtr, xmlAttrPtr)> apply;
    bool valueChanged;  // the attribute lives on with the value "new"
};

// Only the last entry uses other. That document needs a root and must stay alive while the change
// is applied.
std::vector<Change> changes(xmlDocPtr other) {
    return {
        {"xmlFreeProp",
         [](xmlDocPtr, xmlNodePtr, xmlAttrPtr a) {
             // xmlFreeProp does not take the attribute out of its element's list, so it is
             // unlinked first; otherwise the element would keep a pointer to freed memory.
             xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(a));
             xmlFreeProp(a);
             return static_cast<xmlAttrPtr>(nullptr);
         },
         false},
        {"xmlUnsetProp",
         [](xmlDocPtr, xmlNodePtr e, xmlAttrPtr a) {
             xmlUnsetProp(e, a->name);
             return static_cast<xmlAttrPtr>(nullptr);
         },
         false},
        {"xmlRemoveProp",
         [](xmlDocPtr, xmlNodePtr, xmlAttrPtr a) {
             // Unlike xmlFreeProp, this call unlinks the attribute itself before freeing it.
             xmlRemoveProp(a);
             return static_cast<xmlAttrPtr>(nullptr);
         },
         false},
        {"xmlFreeNode of the element",
         [](xmlDocPtr, xmlNodePtr e, xmlAttrPtr) {
             xmlUnlinkNode(e);
             xmlFreeNode(e);
             return static_cast<xmlAttrPtr>(nullptr);
         },
         false},
        {"xmlFreeNodeList of the element's parent",
         [](xmlDocPtr, xmlNodePtr e, xmlAttrPtr) {
             xmlNodePtr holder = e->parent;
             // Unlinking cuts holder off from its siblings. Without it, xmlFreeNodeList would run
             // on to the next child of the root, the element whose attribute is meant to stay.
             xmlUnlinkNode(holder);
             xmlFreeNodeList(holder);
             return static_cast<xmlAttrPtr>(nullptr);
         },
         false},
        {"text edited behind the tables, then freed",
         [](xmlDocPtr, xmlNodePtr, xmlAttrPtr a) {
             // Editing the text child goes past the attribute, so the table still holds "old"
             // while the text reads "edited". Freeing must find the record through the attribute,
             // not by its current text.
             xmlNodeSetContent(a->children, X("edited"));
             xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(a));
             xmlFreeProp(a);
             return static_cast<xmlAttrPtr>(nullptr);
         },
         false},
        {"xmlSetProp",
         [](xmlDocPtr, xmlNodePtr e, xmlAttrPtr a) { return xmlSetProp(e, a->name, X("new")); },
         true},
        {"xmlNodeSetContent on the attribute",
         [](xmlDocPtr, xmlNodePtr, xmlAttrPtr a) {
             xmlNodeSetContent(reinterpret_cast<xmlNodePtr>(a), X("new"));
             return a;
         },
         true},
        {"xmlSetTreeDoc into another document",
         [other](xmlDocPtr, xmlNodePtr e, xmlAttrPtr a) {
             // The element leaves the old tree before its document is switched, and is then added
             // under the other root so that the other document owns and frees it.
             xmlUnlinkNode(e);
             xmlSetTreeDoc(e, other);
             xmlAddChild(xmlDocGetRootElement(other), e);
             return a;
         },
         false},
    };
}

// Runs each kind of change on an id, a ref and a refs attribute, with fresh documents every time.
// A second attribute with the same value stays behind to show that only the right record goes.
TEST(ValidIds, RecordsNeverOutliveTheirAttributes) {
    for (const char *attrName : {"id", "ref", "refs"}) {
        for (size_t i = 0;; i++) {
            // Being declared before doc, other is destroyed after it. In the moving case the
            // element therefore outlives its first document and must hold nothing that belonged to
            // it.
            DocHolder other(newDictDoc());
            addRoot(other, "root");
            std::vector<Change> all = changes(other);
            // The list depends on other and is rebuilt in every round, so its size is known only
            // here; the round after the last change just builds it and leaves.
            if (i == all.size()) break;
            const Change &change = all[i];
            SCOPED_TRACE(std::string(attrName) + ": " + change.name);
            bool isId = std::string(attrName) == "id";
            DocHolder doc(declaredDoc(true));
            // The element sits in a holder so that freeing a whole list can
            // be tried too.
            xmlNodePtr holder =
                xmlNewChild(xmlDocGetRootElement(doc), nullptr, X("holder"), nullptr);
            xmlNodePtr e = xmlNewChild(holder, nullptr, X("e"), nullptr);
            xmlAttrPtr attr = xmlNewProp(e, X(attrName), X("old"));
            if (!isId) {
                ASSERT_NE(xmlAddRef(nullptr, doc, X("old"), attr), nullptr);
            }
            // A second record for the same value, from an attribute that stays.
            xmlAttrPtr stays = xmlNewProp(newE(doc), X("ref"), X("old"));
            // In the id run the staying attribute is not recorded: it is a reference and would not
            // be found through xmlGetID.
            if (!isId) xmlAddRef(nullptr, doc, X("old"), stays);
            // This checks the starting state for id only; for references both sides become null.
            ASSERT_EQ(isId ? xmlGetID(doc, X("old")) : nullptr, isId ? attr : nullptr);

            xmlAttrPtr after = change.apply(doc, e, attr);

            if (isId) {
                EXPECT_EQ(xmlGetID(doc, X("old")), nullptr);
                // An ID given a new value must be registered again under it, so "new" leads to the
                // attribute. After the other changes nothing may be found there.
                EXPECT_EQ(xmlGetID(doc, X("new")), change.valueChanged ? after : nullptr);
            } else {
                // Every reference left points at a live attribute: the
                // walk reads each one's element (ASan checks the reads).
                std::vector<std::string> owners = refOwners(doc, "old");
                // The one record left is that of the staying attribute. Its element has no text
                // attribute, so the vector holds a single "<null>".
                EXPECT_EQ(owners.size(), 1u);
                // A changed reference loses its old record but gets none for the new value; adding
                // that is up to the caller.
                EXPECT_EQ(xmlGetRefs(doc, X("new")), nullptr);
            }
            if (after != nullptr && change.valueChanged) {
                xmlChar *value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(after));
                EXPECT_EQ(S(value), "new");
                xmlFree(value);
            }
            // A moved attribute is no ID in a document without a DTD.
            if (after != nullptr && after->doc == other.doc) {
                EXPECT_EQ(after->attrKind, 0);
                EXPECT_EQ(xmlGetID(other, X("old")), nullptr);
            }
        }
    }
}

TEST(ValidIds, FreeingTheDocumentWithRecordsLeft) {
    xmlDocPtr doc = declaredDoc(true);
    // The IDs v0 to v99 are all distinct, while every reference names v0. That gives 100 keys in
    // one table and a single list of 100 records in the other.
    for (int i = 0; i < 100; i++) {
        xmlNodePtr e = newE(doc);
        std::string v = "v" + std::to_string(i);
        xmlNewProp(e, X("id"), X(v.c_str()));
        xmlAttrPtr ref = xmlNewProp(e, X("ref"), X("v0"));
        xmlAddRef(nullptr, doc, X("v0"), ref);
    }
    EXPECT_EQ(xmlHashSize(static_cast<xmlHashTablePtr>(doc->ids)), 100);
    EXPECT_EQ(xmlListSize(xmlGetRefs(doc, X("v0"))), 100);
    xmlFreeDoc(doc);

    // Tables freed apart from their document let its attributes go freely.
    DocHolder kept(declaredDoc());
    xmlAttrPtr id = xmlNewProp(newE(kept), X("id"), X("k"));
    // The same attribute now has a record in both tables, so its later release concerns each of
    // them.
    xmlAddRef(nullptr, kept, X("k"), id);
    xmlFreeIDTable(static_cast<xmlIDTablePtr>(kept->ids));
    xmlFreeRefTable(static_cast<xmlRefTablePtr>(kept->refs));
    // The pointers must be cleared by hand: the holder frees the document at the end of the test
    // and would otherwise free both tables a second time.
    kept->ids = kept->refs = nullptr;
    xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(id));
    xmlFreeProp(id);
}

TEST(ValidIds, AllocationFailuresLeaveTheTablesAsTheyWere) {
    for (bool withDict : {false, true}) {
        SCOPED_TRACE(withDict ? "dictionary" : "no dictionary");
        for (bool ref : {false, true}) {
            // Plain flags, worked out while the document exists, so the outcome can still be
            // judged after the document is freed.
            struct Outcome {
                bool added;
                bool unchanged;
            };
            long attempts = orvex::test::SweepAllocationFailures(
                [&] {
                    xmlDocPtr doc;
                    xmlAttrPtr attr;
                    {
                        orvex::test::PauseAllocFailures pause;
                        doc = declaredDoc(withDict);
                        // One ID and one reference are registered beforehand, so both tables exist
                        // with size 1 and the add under test only has to extend one of them.
                        xmlAttrPtr first = xmlNewProp(newE(doc), X("id"), X("present"));
                        xmlAddRef(nullptr, doc, X("present"), first);
                        attr = xmlNewProp(newE(doc), X("text"), X("fresh"));
                    }
                    bool added = ref ? xmlAddRef(nullptr, doc, X("fresh"), attr) != nullptr
                                     : xmlAddID(nullptr, doc, X("fresh"), attr) != nullptr;
                    // Both tables are measured although only one is the target. A successful add
                    // raises one of them to 2, so unchanged is true only when nothing was added.
                    Outcome out{added,
                                xmlHashSize(static_cast<xmlHashTablePtr>(doc->ids)) == 1 &&
                                    xmlHashSize(static_cast<xmlHashTablePtr>(doc->refs)) == 1 &&
                                    attr->attrKind == 0};
                    // Freeing the attribute finds no record of a failed add.
                    xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(attr));
                    xmlFreeProp(attr);
                    xmlFreeDoc(doc);
                    return out;
                },
                [](const Outcome &o) { return !o.added && o.unchanged; });
            EXPECT_GT(attempts, 0);
        }
    }
    // Table creation fails first.
    long attempts = orvex::test::SweepAllocationFailures(
        [] {
            xmlDocPtr doc;
            xmlAttrPtr attr;
            {
                orvex::test::PauseAllocFailures pause;
                // No subset and no entries, so neither table exists yet and the two adds must
                // create them.
                doc = xmlNewDoc(nullptr);
                attr = xmlNewProp(addRoot(doc, "r"), X("a"), X("v"));
            }
            // The reference is tried only after the ID went in. A run can therefore stop with the
            // ID recorded and the reference missing, and xmlFreeDoc must cope with that state too.
            bool added = xmlAddID(nullptr, doc, X("v"), attr) != nullptr &&
                         xmlAddRef(nullptr, doc, X("v"), attr) != nullptr;
            xmlFreeDoc(doc);
            return added;
        },
        [](bool added) { return !added; });
    EXPECT_GT(attempts, 2);
}

// Each thread works on documents of its own, so what is tested is that the tables share no hidden
// state between documents.
TEST(ValidIds, DocumentsInSeveralThreads) {
    std::vector<std::thread> threads;
    // Ints rather than bools: std::vector<bool> packs its elements into shared words, so threads
    // writing neighbouring results would race.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([t, &ok] {
            int good = 1;
            for (int round = 0; round < 20; round++) {
                // Even rounds use a dictionary and odd rounds do not, so both kinds of document
                // are in use across the threads.
                xmlDocPtr doc = declaredDoc(round % 2 == 0);
                std::vector<xmlAttrPtr> attrs;
                for (int i = 0; i < 50; i++) {
                    xmlNodePtr e = newE(doc);
                    std::string v = "t" + std::to_string(t) + "_" + std::to_string(i);
                    attrs.push_back(xmlNewProp(e, X("id"), X(v.c_str())));
                    // All 50 references go under the one value "t", while the IDs differ, as in
                    // "t3_7" for thread 3 and element 7.
                    xmlAddRef(nullptr, doc, X("t"), xmlNewProp(e, X("ref"), X("t")));
                }
                // Free every other element, then check what is left.
                for (int i = 0; i < 50; i += 2) {
                    // Each pointer in attrs is read once, before its element is freed; afterwards
                    // the entries with even index dangle and must not be used.
                    xmlNodePtr e = attrs[static_cast<size_t>(i)]->parent;
                    xmlUnlinkNode(e);
                    xmlFreeNode(e);
                }
                // Indexes 0, 2, up to 48 make 25 freed elements, and each took one ID and one
                // reference with it, so 25 of each remain.
                if (xmlHashSize(static_cast<xmlHashTablePtr>(doc->ids)) != 25) good = 0;
                if (xmlListSize(xmlGetRefs(doc, X("t"))) != 25) good = 0;
                xmlFreeDoc(doc);
            }
            ok[static_cast<size_t>(t)] = good;
        });
    }
    // The threads write into ok by reference, so all of them are joined before it is read or goes
    // out of scope.
    for (auto &th : threads) th.join();
    EXPECT_EQ(ok, std::vector<int>(8, 1));
}

}  // namespace
