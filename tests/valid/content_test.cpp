// Element content models: particles and their names, deep copies, freeing,
// the bounded text form (exact texts, truncation, never past the buffer),
// models nested 100,000 deep on a small stack, and allocation failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/alloc_fail.h"
#include "valid_test_util.h"

namespace {

using namespace validtest;

// The two halves ask the same dictionary, doc->dict, about both nodes: it owns the strings of the
// node built with the document and not those of the node built without one. That is why the two
// nodes go back through different free calls, the first one with its document, which tells it who
// owns the strings.
TEST(ValidContent, NamesAreSplitAndInternedInTheDocumentDictionary) {
    DocHolder doc(newDictDoc());
    xmlElementContentPtr c = xmlNewDocElementContent(doc, X("p:a"), XML_CONTENT_ELEMENT);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->type, XML_CONTENT_ELEMENT);
    EXPECT_EQ(c->occurrence, XML_CONTENT_ONCE);
    EXPECT_EQ(S(c->name), "a");
    EXPECT_EQ(S(c->prefix), "p");
    EXPECT_EQ(xmlDictOwns(doc->dict, c->name), 1);
    EXPECT_EQ(xmlDictOwns(doc->dict, c->prefix), 1);
    xmlFreeDocElementContent(doc, c);

    // Without a document the strings are the node's own.
    c = xmlNewElementContent(X("b"), XML_CONTENT_ELEMENT);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(S(c->name), "b");
    EXPECT_EQ(c->prefix, nullptr);
    EXPECT_EQ(xmlDictOwns(doc->dict, c->name), 0);
    xmlFreeElementContent(c);
}

// The kind decides whether a name is wanted. ELEMENT reports a missing name, while PCDATA, SEQ and
// OR report a given one. The report does not refuse the node: it still comes back with the
// requested type and has to be freed.
TEST(ValidContent, NamesThatDoNotFitTheKindAreReportedButTheNodeIsMade) {
    struct Case {
        xmlElementContentType type;
        const char *name;
        const char *message;  // nullptr: nothing reported
    } cases[] = {
        {XML_CONTENT_ELEMENT, nullptr, "xmlNewElementContent : name == NULL !\n"},
        {XML_CONTENT_ELEMENT, "a", nullptr},
        {XML_CONTENT_PCDATA, "a", "xmlNewElementContent : name != NULL !\n"},
        {XML_CONTENT_SEQ, "a", "xmlNewElementContent : name != NULL !\n"},
        {XML_CONTENT_OR, "a", "xmlNewElementContent : name != NULL !\n"},
        {XML_CONTENT_OR, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // A null name cannot be appended to a std::string, so it is traced as "(null)".
        SCOPED_TRACE(std::to_string(c.type) + (c.name != nullptr ? c.name : "(null)"));
        // A fresh log for each case, so that the size check below counts the reports of this one
        // call.
        ErrorLog log;
        xmlElementContentPtr node =
            xmlNewElementContent(c.name != nullptr ? X(c.name) : nullptr, c.type);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->type, c.type);
        if (c.message == nullptr) {
            EXPECT_TRUE(log.all().empty());
        } else {
            ASSERT_EQ(log.all().size(), 1u);
            EXPECT_EQ(log.all()[0].message, c.message);
            EXPECT_EQ(log.all()[0].code, 1);
            EXPECT_EQ(log.all()[0].domain, XML_DOMAIN_VALID);
            EXPECT_EQ(log.all()[0].level, XML_LEVEL_ERROR);
        }
        xmlFreeElementContent(node);
    }
    // A type outside the known kinds is different from a misfit name: no node is made, so there is
    // nothing to free afterwards.
    ErrorLog log;
    EXPECT_EQ(xmlNewElementContent(nullptr, static_cast<xmlElementContentType>(7)), nullptr);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Internal: ELEMENT content corrupted invalid type\n"});
}

// The structure of a model as text, with a check of the parent links.
std::string shape(const xmlElementContent *c, const xmlElementContent *parent, bool *linked) {
    // A missing child prints as "-", so a node with one child still shows which side is empty.
    if (c == nullptr) return "-";
    // The flag is cleared here and set nowhere in this function. The caller has to start it at
    // true, and can then pass the same flag for several subtrees.
    if (c->parent != parent) *linked = false;
    std::string r = std::to_string(c->type) + "/" + std::to_string(c->occurrence);
    if (c->prefix != nullptr) r += S(c->prefix) + ":";
    if (c->name != nullptr) r += S(c->name);
    // Leaves get no brackets. An element c with the plus occurrence gives "2/4c", and a plain
    // sequence of a and b gives "3/1[2/1a,2/1b]".
    if (c->child1 != nullptr || c->child2 != nullptr)
        r += "[" + shape(c->child1, c, linked) + "," + shape(c->child2, c, linked) + "]";
    return r;
}

TEST(ValidContent, CopiesAreDeepAndLinked) {
    DocHolder src(newDictDoc());
    // ((a | p:b)* , c+ , (#PCDATA | d)?)
    xmlElementContentPtr model = group(
        src, XML_CONTENT_SEQ,
        group(src, XML_CONTENT_OR, leaf(src, "a"), leaf(src, "p:b"), XML_CONTENT_MULT),
        group(src, XML_CONTENT_SEQ, leaf(src, "c", XML_CONTENT_PLUS),
              group(src, XML_CONTENT_OR, leaf(src, nullptr), leaf(src, "d"), XML_CONTENT_OPT)));
    // A model stored by the parser carries 1 as its root's parent.
    model->parent = reinterpret_cast<xmlElementContentPtr>(1);

    // The check starts at the two children, because the root's own parent is the marker 1 and not
    // a node. The children must point back to the root itself.
    bool linked = true;
    std::string original =
        shape(model->child1, model, &linked) + shape(model->child2, model, &linked);
    ASSERT_TRUE(linked);

    DocHolder dst(newDictDoc());
    // The first round copies into a document with a dictionary, the second into no document at
    // all. The casts give both list entries the same type, which the braces need.
    for (xmlDocPtr target : {static_cast<xmlDocPtr>(dst), static_cast<xmlDocPtr>(nullptr)}) {
        xmlElementContentPtr copy = xmlCopyDocElementContent(target, model);
        ASSERT_NE(copy, nullptr);
        // The walk expects a null parent at the copy's root, so the marker 1 must not be carried
        // over from the model. In the expected text the number before the slash is the kind (1
        // PCDATA, 2 ELEMENT, 3 SEQ, 4 OR) and the one after it the occurrence (1 once, 2 optional,
        // 3 any number, 4 one or more). So "4/3[2/1a,2/1p:b]" is (a | p:b)*.
        bool copyLinked = true;
        EXPECT_EQ(shape(copy, nullptr, &copyLinked),
                  "3/1[4/3[2/1a,2/1p:b],3/1[2/4c,4/2[1/1,2/1d]]]");
        EXPECT_TRUE(copyLinked);
        EXPECT_NE(copy->child1, model->child1);
        const xmlChar *name = copy->child1->child1->name;
        // Equal text is not enough: a copy that pointed at the source's string would dangle once
        // src and its dictionary are freed.
        EXPECT_NE(name, model->child1->child1->name);
        EXPECT_EQ(xmlDictOwns(dst->dict, name), target != nullptr ? 1 : 0);
        // The free call gets the same target as the copy call, since the target decides whether
        // the strings belong to a dictionary or to the nodes.
        xmlFreeDocElementContent(target, copy);
    }
    // The marker 1 is not an address that may be followed, so the root gets a null parent again
    // before the model is freed as one that stands alone.
    model->parent = nullptr;
    xmlFreeDocElementContent(src, model);
}

TEST(ValidContent, FreeingStopsAtANodeOfUnknownType) {
    xmlElementContentPtr model =
        group(nullptr, XML_CONTENT_OR, leaf(nullptr, "a"), leaf(nullptr, "b"));
    // The bad type sits on the root, with two good leaves below it. The check after the free reads
    // a leaf's name, which would touch freed memory if the free had gone on to the children.
    model->type = static_cast<xmlElementContentType>(9);
    {
        ErrorLog log;
        xmlFreeElementContent(model);
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"Internal: ELEMENT content corrupted invalid type\n"});
    }
    // Nothing was freed: the model is intact and can be freed once mended.
    EXPECT_EQ(S(model->child1->name), "a");
    model->type = XML_CONTENT_OR;
    xmlFreeElementContent(model);
}

// Gives the text form as a string. The start text goes into the buffer first, because the function
// under test appends to what is there, and size covers both parts together with the final NUL.
std::string snprintText(xmlElementContentPtr model, int size, int englob, const char *start = "") {
    // The buffer is 16 bytes longer than the size passed on. It is filled with '#', so the string
    // read back ends at a NUL that was really written.
    std::vector<char> buf(static_cast<size_t>(size) + 16, '#');
    std::strcpy(buf.data(), start);
    xmlSnprintfElementContent(buf.data(), size, model, englob);
    return buf.data();
}

TEST(ValidContent, TextFormMatchesTheDeclarationDump) {
    struct Case {
        // The table holds builders and not models, so each model is made in its own round of the
        // loop and freed there. The cases show when an inner group keeps its parentheses. As
        // second child, a group of its parent's kind that occurs once is written flat, as in "(a ,
        // b , c)". With an occurrence mark, with another kind, or as first child it keeps them, as
        // in "((a , b) , (c | d)?)+".
        std::function<xmlElementContentPtr()> build;
        const char *text;
    } cases[] = {
        {[] { return leaf(nullptr, "a"); }, "(a)"},
        {[] { return leaf(nullptr, "p:a", XML_CONTENT_OPT); }, "(p:a)?"},
        {[] { return leaf(nullptr, nullptr); }, "(#PCDATA)"},
        {[] {
             return group(nullptr, XML_CONTENT_SEQ, leaf(nullptr, "a"),
                          group(nullptr, XML_CONTENT_SEQ, leaf(nullptr, "b"), leaf(nullptr, "c")));
         },
         "(a , b , c)"},
        {[] {
             return group(nullptr, XML_CONTENT_SEQ, leaf(nullptr, "a"),
                          group(nullptr, XML_CONTENT_SEQ, leaf(nullptr, "b"), leaf(nullptr, "c"),
                                XML_CONTENT_MULT));
         },
         "(a , (b , c)*)"},
        {[] {
             return group(nullptr, XML_CONTENT_OR, leaf(nullptr, "a"),
                          group(nullptr, XML_CONTENT_SEQ, leaf(nullptr, "b"), leaf(nullptr, "c")));
         },
         "(a | (b , c))"},
        {[] {
             return group(nullptr, XML_CONTENT_SEQ,
                          group(nullptr, XML_CONTENT_OR, leaf(nullptr, "a"), leaf(nullptr, "b")),
                          leaf(nullptr, "c", XML_CONTENT_PLUS));
         },
         "((a | b) , c+)"},
        {[] {
             return group(nullptr, XML_CONTENT_OR, leaf(nullptr, nullptr),
                          group(nullptr, XML_CONTENT_OR, leaf(nullptr, "a"), leaf(nullptr, "b")),
                          XML_CONTENT_MULT);
         },
         "(#PCDATA | a | b)*"},
        {[] {
             return group(nullptr, XML_CONTENT_SEQ,
                          group(nullptr, XML_CONTENT_SEQ, leaf(nullptr, "a"), leaf(nullptr, "b")),
                          group(nullptr, XML_CONTENT_OR, leaf(nullptr, "c"), leaf(nullptr, "d"),
                                XML_CONTENT_OPT),
                          XML_CONTENT_PLUS);
         },
         "((a , b) , (c | d)?)+"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        xmlElementContentPtr model = c.build();
        EXPECT_EQ(snprintText(model, 5000, 1), c.text);
        EXPECT_EQ(snprintText(model, 5000, 1, "x: "), std::string("x: ") + c.text);
        // Without englob the outer parentheses go, the occurrence stays.
        std::string bare = c.text;
        // For "(p:a)?" the last ')' is at index 4, so the pieces are "p:a" and "?", which gives
        // "p:a?". Searching from the end matters for "((a | b) , c+)", where the first ')' closes
        // the inner group.
        size_t close = bare.rfind(')');
        bare = bare.substr(1, close - 1) + bare.substr(close + 1);
        EXPECT_EQ(snprintText(model, 5000, 0), bare);
        // The declaration dump has to agree with the text form character by character, so a change
        // to the parentheses rule in one needs the same change in the other.
        EXPECT_EQ(modelText(model, XML_DECL_CHILDREN),
                  std::string("<!ELEMENT e ") + c.text + ">\n");
        xmlFreeElementContent(model);
    }
}

// (a , a , ... , a) with n names: a right-nested chain of sequences.
xmlElementContentPtr longSequence(int n, const char *name) {
    // Built from the last name backwards: the chain so far becomes the second child of a new
    // sequence, and such groups are written without parentheses of their own. With n = 1 the
    // result is a bare leaf and no group.
    xmlElementContentPtr chain = leaf(nullptr, name);
    for (int i = 1; i < n; i++) chain = group(nullptr, XML_CONTENT_SEQ, leaf(nullptr, name), chain);
    return chain;
}

TEST(ValidContent, LongModelsAreCutAndNeverOverflow) {
    xmlElementContentPtr model = longSequence(200, "element");
    // The size is far above what the model needs, so this text is complete and serves as the
    // reference for the cut ones.
    std::string full = snprintText(model, 100000, 1);
    // Two parentheses, 200 names of 7 characters and 199 separators " , " of 3: 2 + 1400 + 597 =
    // 1999.
    ASSERT_EQ(full.size(), 2 + 200 * 7 + 199 * 3);

    // The second name starts with 49 bytes left: " ..." instead, and the
    // outer group is still closed.
    EXPECT_EQ(snprintText(model, 60, 1), "(element ,  ...)");
    std::string cut = snprintText(model, 200, 0);
    EXPECT_LT(cut.size(), 200u);
    EXPECT_EQ(cut.substr(cut.size() - 4), " ...");
    // Without englob the text has no opening parenthesis, so it lines up with the full text from
    // index 1. The four characters of the cut mark are left out of the comparison.
    EXPECT_EQ(cut.substr(0, cut.size() - 4), full.substr(1, cut.size() - 4));

    // Every size, with and without text already in the buffer: nothing is
    // written at or beyond buf[size - 1] except the terminating NUL, and the
    // bytes after the buffer are untouched.
    xmlElementContentPtr prefixed =
        group(nullptr, XML_CONTENT_OR,
              leaf(nullptr, "averyveryveryverylongprefix:averyveryveryverylongname"),
              longSequence(30, "q:name"), XML_CONTENT_MULT);
    for (xmlElementContentPtr m : {model, prefixed}) {
        for (const char *start : {"", "Some text: ", "dots..."}) {
            // The smallest size holds the start text and its NUL and no more: 12 for "Some text:
            // ", which has 11 characters. A smaller size would break the precondition that the
            // buffer already holds a string within its bounds.
            for (int size = static_cast<int>(std::strlen(start)) + 1; size <= 200; size++) {
                // Eight extra '#' bytes follow the size that is passed on. A write past the end
                // changes one of them and is caught below, together with the size at which it
                // happened.
                std::vector<char> buf(static_cast<size_t>(size) + 8, '#');
                std::strcpy(buf.data(), start);
                xmlSnprintfElementContent(buf.data(), size, m, 1);
                size_t len = std::strlen(buf.data());
                ASSERT_LT(len, static_cast<size_t>(size)) << "size " << size;
                for (size_t i = static_cast<size_t>(size); i < buf.size(); i++)
                    ASSERT_EQ(buf[i], '#') << "size " << size;
                // Text that was in the buffer has to survive, also when no room is left for the
                // model.
                ASSERT_EQ(std::string(buf.data(), std::strlen(start)), start);
            }
        }
    }
    xmlFreeElementContent(prefixed);
    xmlFreeElementContent(model);
}

TEST(ValidContent, ObsoleteUnboundedFormWritesNothing) {
    xmlElementContentPtr model = leaf(nullptr, "a");
    // The buffer starts with text, so that writing nothing can be told from writing an empty
    // string.
    char buf[16] = "keep";
    xmlSprintfElementContent(buf, model, 1);
    EXPECT_STREQ(buf, "keep");
    xmlFreeElementContent(model);
}

// Code that meets a model of this depth on the small stack has to walk it in loops. The helper
// shape calls itself once per level, so the deep test checks the links with a loop of its own.
constexpr int kDepth = 100000;

// Filled through a reference on the small stack and checked after that call returns. The defaults
// make a failed copy show up as false flags.
struct DeepResult {
    bool copied = false, copyLinked = false;
    std::string dumpStart, dumpEnd;
    size_t dumpLength = 0;
    std::string text;
    std::string orStart;
    size_t orOpen = 0, orClose = 0;
};

TEST(ValidContent, ModelsNestedAHundredThousandDeepOnASmallStack) {
    DeepResult r;
    onSmallStack([&r] {
        // Nested through the first child: SEQ(SEQ(...SEQ(a, a)..., a), a).
        xmlElementContentPtr deep = leaf(nullptr, "a");
        // Each round puts the model so far into the first child of a new sequence, so the leaf
        // made first ends up kDepth levels down.
        for (int i = 0; i < kDepth; i++)
            deep = group(nullptr, XML_CONTENT_SEQ, deep, leaf(nullptr, "a"));
        xmlElementContentPtr copy = xmlCopyElementContent(deep);
        r.copied = copy != nullptr;
        if (copy != nullptr) {
            int depth = 0;
            bool linked = true;
            // Follows the first children down to the leaf and counts the groups on the way. Both
            // children of each group must point back to it, and the count must come to exactly
            // kDepth, so a copy cut short fails too.
            for (xmlElementContentPtr c = copy; c->child1 != nullptr; c = c->child1, depth++)
                if (c->child1->parent != c || c->child2->parent != c) linked = false;
            r.copyLinked = linked && depth == kDepth;
        }
        // The declaration dump writes every level.
        std::string dump = modelText(copy, XML_DECL_CHILDREN);
        r.dumpLength = dump.size();
        r.dumpStart = dump.substr(0, 16);
        // The test on the size keeps the subtraction from wrapping round for a dump of fewer than
        // 40 characters, which would make substr throw.
        r.dumpEnd = dump.substr(dump.size() > 40 ? dump.size() - 40 : 0);
        char buf[5000];
        // The text is appended to what the buffer holds, so it must hold an empty string first.
        buf[0] = 0;
        xmlSnprintfElementContent(buf, sizeof(buf), deep, 1);
        r.text = buf;
        xmlFreeElementContent(copy);
        xmlFreeElementContent(deep);

        // Nested through the second child, alternating kinds.
        xmlElementContentPtr chain = leaf(nullptr, "z");
        // Even rounds make an OR and odd ones a SEQ. The last round is 99999, so the outermost
        // group is a sequence and the dump begins "(y , (y | ".
        for (int i = 0; i < kDepth; i++)
            chain =
                group(nullptr, i % 2 ? XML_CONTENT_SEQ : XML_CONTENT_OR, leaf(nullptr, "y"), chain);
        std::string orDump = modelText(chain, XML_DECL_CHILDREN);
        r.orStart = orDump.substr(0, 30);
        // The names contain no parentheses, so the counts are those of the groups that were
        // written with them.
        r.orOpen = static_cast<size_t>(std::count(orDump.begin(), orDump.end(), '('));
        r.orClose = static_cast<size_t>(std::count(orDump.begin(), orDump.end(), ')'));
        xmlFreeElementContent(chain);
    });
    EXPECT_TRUE(r.copied);
    EXPECT_TRUE(r.copyLinked);
    // "<!ELEMENT e " + "(" * depth + "a , a)" + " , a)" * (depth - 1) + ">\n"
    EXPECT_EQ(r.dumpLength, 12 + kDepth + 6 + 5 * (kDepth - 1) + 2);
    EXPECT_EQ(r.dumpStart, "<!ELEMENT e ((((");
    // Three closings of 5 characters and the 2 of ">\n" make 17, which fits in the 40 characters
    // kept from the end of the dump.
    std::string tail;
    for (int i = 0; i < 3; i++) tail += " , a)";
    tail += ">\n";
    EXPECT_EQ(r.dumpEnd.substr(r.dumpEnd.size() - tail.size()), tail);
    // The opening parentheses alone would need 100000 bytes, so the text has to be cut well before
    // the first name.
    EXPECT_LT(r.text.size(), 5000u);
    EXPECT_EQ(r.text.substr(0, 10), "((((((((((");
    EXPECT_EQ(r.text.substr(r.text.size() - 4), " ...");
    // Each group of the other kind than its parent is parenthesised.
    EXPECT_EQ(r.orStart, "<!ELEMENT e (y , (y | (y , (y ");
    EXPECT_EQ(r.orOpen, static_cast<size_t>(kDepth));
    EXPECT_EQ(r.orClose, static_cast<size_t>(kDepth));
}

TEST(ValidContent, AllocationFailuresWhileMakingAndCopying) {
    // Made before the sweeps start, so the failures hit the copying and not the making of the
    // source.
    xmlElementContentPtr model = group(
        nullptr, XML_CONTENT_SEQ,
        group(nullptr, XML_CONTENT_OR, leaf(nullptr, "a"), leaf(nullptr, "p:b"), XML_CONTENT_MULT),
        group(nullptr, XML_CONTENT_SEQ, leaf(nullptr, "c"), leaf(nullptr, nullptr)));
    for (bool withDict : {false, true}) {
        xmlDocPtr doc = withDict ? newDictDoc() : nullptr;
        // Names already in the dictionary: interning them allocates nothing
        // that outlives a run.
        if (doc != nullptr)
            for (const char *name : {"a", "p", "b", "c", "prefix", "local"})
                xmlDictLookup(doc->dict, X(name), -1);
        // The sweep gets the call to test, the check that tells a failed result, and the release
        // of a good one. What a failed copy had already allocated must be released by the copy
        // itself, since its caller receives just a null pointer.
        long attempts = orvex::test::SweepAllocationFailures(
            [&] { return xmlCopyDocElementContent(doc, model); },
            [](xmlElementContentPtr r) { return r == nullptr; },
            [&](xmlElementContentPtr r) { xmlFreeDocElementContent(doc, r); });
        // The model has seven nodes, the two inner groups, the root and four leaves, and a copy
        // needs an allocation for each of them.
        EXPECT_GT(attempts, 6);
        attempts = orvex::test::SweepAllocationFailures(
            [&] { return xmlNewDocElementContent(doc, X("prefix:local"), XML_CONTENT_ELEMENT); },
            [](xmlElementContentPtr r) { return r == nullptr; },
            [&](xmlElementContentPtr r) { xmlFreeDocElementContent(doc, r); });
        // The node itself has to be allocated even when its strings are already in the dictionary.
        EXPECT_GE(attempts, 1);
        xmlFreeDoc(doc);
    }
    xmlFreeElementContent(model);
}

}  // namespace
