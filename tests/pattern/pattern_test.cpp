// Patterns: compile errors, matching against a fixture tree, stream
// properties, push/pop sequences, and the stream matcher agreeing with the
// tree matcher over every node of a few documents.

#include <gtest/gtest.h>

#include <iostream>

#include <orvex/orvex.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/alloc_fail.h"

namespace {

// The cast changes only the pointer type and copies nothing, so a result made from c_str() is good
// only while that string lives unchanged.
const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// URI and prefix pairs, in that order, ended by a null pair. Patterns look their prefixes up here:
// p: and q: resolve, while the z: of CompileErrors has no entry and is refused.
const xmlChar *kNamespaces[] = {X("urn:p"), X("p"), X("urn:q"), X("q"), nullptr, nullptr};

// <r xmlns:p="urn:p">
//   <a id="1"><b/><c><b x="y"/></c></a>
//   <p:a p:at="v" xml:lang="en"><b/><p:b/></p:a>
//   <b>t</b>
// </r>
struct Fixture {
    // Owns the tree. The node and attribute pointers below point into it and are gone once it is
    // freed.
    xmlDocPtr doc;
    xmlNodePtr r, a, a_b, c, c_b, pa, pa_b, pa_pb, r_b;
    xmlAttrPtr id, x, at, lang;

    // Children are added in document order, because a new child goes to the end of its parent's
    // list and nodesOf walks those lists.
    Fixture() {
        doc = xmlNewDoc(X("1.0"));
        r = xmlNewDocNode(doc, nullptr, X("r"), nullptr);
        xmlDocSetRootElement(doc, r);
        // Declares the prefix on r without putting r itself in the namespace, which is why the
        // unprefixed pattern /r still matches it.
        xmlNsPtr p = xmlNewNs(r, X("urn:p"), X("p"));
        a = xmlNewChild(r, nullptr, X("a"), nullptr);
        id = xmlNewProp(a, X("id"), X("1"));
        a_b = xmlNewChild(a, nullptr, X("b"), nullptr);
        c = xmlNewChild(a, nullptr, X("c"), nullptr);
        c_b = xmlNewChild(c, nullptr, X("b"), nullptr);
        x = xmlNewProp(c_b, X("x"), X("y"));
        pa = xmlNewChild(r, p, X("a"), nullptr);
        at = xmlNewNsProp(pa, p, X("at"), X("v"));
        // The xml prefix is predefined, so this lookup succeeds although no element declares it.
        xmlNsPtr xmlns = xmlSearchNs(doc, pa, X("xml"));
        lang = xmlNewNsProp(pa, xmlns, X("lang"), X("en"));
        // xmlNewChild would give it the parent's namespace.
        pa_b = xmlAddChild(pa, xmlNewDocNode(doc, nullptr, X("b"), nullptr));
        pa_pb = xmlNewChild(pa, p, X("b"), nullptr);
        // The string becomes a text child, which nodesOf passes over because it collects elements
        // and attributes only.
        r_b = xmlNewChild(r, nullptr, X("b"), X("t"));
    }
    ~Fixture() { xmlFreeDoc(doc); }

    std::vector<xmlNodePtr> all() const;
};

// Every element and attribute under root, in document order.
std::vector<xmlNodePtr> nodesOf(xmlNodePtr root) {
    std::vector<xmlNodePtr> out;
    // Held in a std::function and captured by reference so that the lambda can call itself.
    std::function<void(xmlNodePtr)> visit = [&](xmlNodePtr n) {
        out.push_back(n);
        // Attributes go in after their element and before its children. streamMatches uses the
        // same order and the tests compare the two vectors directly, so an order change here needs
        // the same change there. An attribute can travel as a node pointer because both structs
        // begin with the same fields.
        for (xmlAttrPtr at = n->properties; at != nullptr; at = at->next)
            out.push_back(reinterpret_cast<xmlNodePtr>(at));
        // Only elements are visited, since visit reads properties, which other kinds of node need
        // not have.
        for (xmlNodePtr ch = n->children; ch != nullptr; ch = ch->next)
            if (ch->type == XML_ELEMENT_NODE) visit(ch);
    };
    // The root must not be null: visit reads its fields at once.
    visit(root);
    return out;
}

std::vector<xmlNodePtr> Fixture::all() const { return nodesOf(r); }

TEST(Pattern, CompileErrors) {
    struct Item {
        const char *text;
        int flags;
    } bad[] = {
        {"", 0},           {"a/", 0},          {"/", 0},          {"a//", 0},
        {"a b", 0},        {"p :a", 0},        {"child:: a", 0},  {"z:a", 0},
        {"a|", 0},         {"|a", 0},          {"@id/a", 0},      {"foo::a", 0},
        {"1a", 0},         {"a[1]", 0},        {"@id", XML_PATTERN_XSSEL},
        {"./@id", XML_PATTERN_XSSEL},          {"/a", XML_PATTERN_XSSEL},
        {"a//b", XML_PATTERN_XSSEL},           {"a/", XML_PATTERN_XSFIELD},
        {".//a//b", XML_PATTERN_XSFIELD},      {"attribute::x", XML_PATTERN_XSSEL},
    };
    // Several rows are wrong only for their flags. "@id" is refused here as a selector but
    // accepted below as a field, and "a//b" is refused as a selector while ".//a/b" passes. Blanks
    // may surround a slash, as in " a / b " below, but may not split "p :a" or follow "child::".
    for (const Item &item : bad) {
        SCOPED_TRACE(item.text);
        xmlPatternPtr p = xmlPatterncompile(X(item.text), nullptr, item.flags, kNamespaces);
        EXPECT_EQ(p, nullptr);
        // Normally null, which the call accepts. If the expectation above fails, this still
        // releases the pattern.
        xmlFreePattern(p);
    }
    const Item good[] = {
        {"xml:lang", 0},  {"@xml:lang", 0},  {"p:a", 0},     {"p:*", 0},
        {"child::p:a", 0}, {"attribute::*", 0}, {" a / b ", 0}, {".", XML_PATTERN_XSSEL},
        {"@id", XML_PATTERN_XSFIELD}, {"./@id", XML_PATTERN_XSFIELD},
        {".//a/b", XML_PATTERN_XSSEL}, {"a/b", XML_PATTERN_XSSEL}, {"a|/b", 0},
    };
    for (const Item &item : good) {
        SCOPED_TRACE(item.text);
        xmlPatternPtr p = xmlPatterncompile(X(item.text), nullptr, item.flags, kNamespaces);
        EXPECT_NE(p, nullptr);
        xmlFreePattern(p);
    }
    // The same text compiles above with kNamespaces. Without a table the prefix p has no URI, so
    // compilation fails.
    EXPECT_EQ(xmlPatterncompile(X("p:a"), nullptr, 0, nullptr), nullptr);
}

TEST(Pattern, TreeMatching) {
    // Must outlive items, whose lists hold pointers into this tree.
    Fixture f;
    using Nodes = std::vector<xmlNodePtr>;
    auto A = [](xmlAttrPtr a) { return reinterpret_cast<xmlNodePtr>(a); };
    struct Item {
        const char *text;
        Nodes matches;  // every other element and attribute must not match
    } items[] = {
        {"b", {f.a_b, f.c_b, f.pa_b, f.r_b}},
        {"//b", {f.a_b, f.c_b, f.pa_b, f.r_b}},
        {"/r/b", {f.r_b}},
        {"/r/a/b", {f.a_b}},
        {"/a", {}},
        {"/r", {f.r}},
        {"a/b", {f.a_b}},
        {"a//b", {f.a_b, f.c_b}},
        {"r//b", {f.a_b, f.c_b, f.pa_b, f.r_b}},
        {"r//c/b", {f.c_b}},
        {"a/*", {f.a_b, f.c}},
        {"*", {f.r, f.a, f.a_b, f.c, f.c_b, f.pa, f.pa_b, f.pa_pb, f.r_b}},
        {"p:*", {f.pa, f.pa_pb}},
        {"p:a", {f.pa}},
        {"p:a/b", {f.pa_b}},
        {"p:a/p:b", {f.pa_pb}},
        {"child::b", {f.a_b, f.c_b, f.pa_b, f.r_b}},
        {"@id", {A(f.id)}},
        {"a/@id", {A(f.id)}},
        {"c/b/@x", {A(f.x)}},
        {"@*", {A(f.id), A(f.x), A(f.at), A(f.lang)}},
        {"@p:*", {A(f.at)}},
        {"@p:at", {A(f.at)}},
        {"@at", {}},
        {"@xml:lang", {A(f.lang)}},
        {"attribute::x", {A(f.x)}},
        {"//@x", {A(f.x)}},
        {"b|c", {f.a_b, f.c, f.c_b, f.pa_b, f.r_b}},
        {"/r/a | p:a/b", {f.a, f.pa_b}},
        {"a/./b", {f.a_b}},
        {"a/.", {f.a}},
        {"r/*//b", {f.a_b, f.c_b, f.pa_b}},
    };
    // Names without a prefix mean no namespace. "a/b" therefore gives a_b alone: c_b has c as its
    // parent, and pa_b sits under p:a, which the plain name a does not match. For the same reason
    // "@at" matches nothing while "@p:at" finds the attribute.
    for (const Item &item : items) {
        SCOPED_TRACE(item.text);
        xmlPatternPtr p = xmlPatterncompile(X(item.text), nullptr, 0, kNamespaces);
        // Stops the test here, since matching with a null pattern would give -1 for each node and
        // bury the real cause.
        ASSERT_NE(p, nullptr);
        // Runs over the 9 elements and 4 attributes, so a pattern that matches too much fails just
        // like one that matches too little.
        for (xmlNodePtr n : f.all()) {
            bool expected = false;
            for (xmlNodePtr m : item.matches) expected = expected || m == n;
            // Compared with exactly 1 or 0, so an error result of -1 fails as well, even where no
            // match is expected.
            EXPECT_EQ(xmlPatternMatch(p, n), expected ? 1 : 0)
                << "node " << n->name << " under " << (n->parent ? n->parent->name : X("-"));
        }
        xmlFreePattern(p);
    }
    EXPECT_EQ(xmlPatternMatch(nullptr, f.r), -1);
}

TEST(Pattern, StreamProperties) {
    struct Item {
        const char *text;
        int flags;
        // A maxDepth of -2 means no limit, which a // step causes; -1 in these columns means the
        // pattern cannot be streamed. For "/a|/b/c" the deepest alternative gives a maxDepth of 2
        // and the shallowest a minDepth of 1. An attribute step counts as a level, so "a/@id" has
        // depth 2.
        int streamable, maxDepth, minDepth, fromRoot, anyNode;
    } items[] = {
        {"a|/b", 0, 0, -1, -1, -1, -1},
        {"//a", 0, 1, -2, 1, 0, 0},
        {"a", 0, 1, 1, 1, 0, 0},
        {"/a/b", 0, 1, 2, 2, 1, 0},
        {"/a|/b/c", 0, 1, 2, 1, 1, 0},
        {"a/b|c", 0, 1, 2, 1, 0, 0},
        {"a/@id", 0, 1, 2, 2, 0, 0},
        {".", XML_PATTERN_XSSEL, 1, 0, 0, 0, 1},
        {"a//.", 0, 1, -2, 2, 0, 1},
    };
    // The row "a|/b" mixes a relative and an absolute path. It compiles, but it is not streamable,
    // so its depth and root queries are expected to give -1.
    for (const Item &item : items) {
        SCOPED_TRACE(item.text);
        xmlPatternPtr p = xmlPatterncompile(X(item.text), nullptr, item.flags, kNamespaces);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(xmlPatternStreamable(p), item.streamable);
        EXPECT_EQ(xmlPatternMaxDepth(p), item.maxDepth);
        EXPECT_EQ(xmlPatternMinDepth(p), item.minDepth);
        EXPECT_EQ(xmlPatternFromRoot(p), item.fromRoot);
        xmlStreamCtxtPtr s = xmlPatternGetStreamCtxt(p);
        // A stream exists exactly when the pattern is streamable; "a|/b" must give null here.
        EXPECT_EQ(s != nullptr, item.streamable == 1);
        EXPECT_EQ(s != nullptr ? xmlStreamWantsAnyNode(s) : -1, item.anyNode);
        // Null for the row that cannot be streamed, so this also exercises freeing a null stream.
        // The stream goes before the pattern it was made from.
        xmlFreeStreamCtxt(s);
        xmlFreePattern(p);
    }
    EXPECT_EQ(xmlPatternStreamable(nullptr), -1);
    EXPECT_EQ(xmlStreamPush(nullptr, X("a"), nullptr), -1);
    EXPECT_EQ(xmlStreamPop(nullptr), -1);
    EXPECT_EQ(xmlStreamWantsAnyNode(nullptr), -1);
}

// One event: '+name' push (name may be "ns|local"), '@name' attribute push,
// '#' text node push, '-' pop, '0' the reset push; with the expected result.
struct Event {
    const char *what;
    // Not read for '-': runEvents wants 0 from each pop whatever is written here.
    int expected;
};

// The stream keeps its level from one event to the next, so attribute and text pushes need their
// own '-' just as elements do. Expectations do not stop the run, and later events may then fail as
// a result of an earlier one.
void runEvents(xmlStreamCtxtPtr s, const std::vector<Event> &events) {
    int i = 0;
    for (const Event &e : events) {
        // The number is the event's index from 0, which tells repeated events such as "-" apart in
        // a failure message.
        SCOPED_TRACE(std::string("event ") + std::to_string(i++) + " " + e.what);
        std::string w = e.what;
        if (w == "-") {
            EXPECT_EQ(xmlStreamPop(s), 0);
            continue;
        }
        if (w == "0") {
            EXPECT_EQ(xmlStreamPush(s, nullptr, nullptr), e.expected);
            continue;
        }
        // Drops the marker character. The text must have at least one character, or substr throws;
        // "#" alone leaves an empty name.
        std::string name = w.substr(1), ns;
        size_t bar = name.find('|');
        if (bar != std::string::npos) {
            // Taken before name is cut down: "+urn:p|a" gives the namespace "urn:p" and the name
            // "a".
            ns = name.substr(0, bar);
            name = name.substr(bar + 1);
        }
        // No namespace is passed as null, not as an empty string. Both strings stay unchanged
        // until the push returns, so the pointers hold.
        const xmlChar *nsp = ns.empty() ? nullptr : X(ns.c_str());
        int r;
        if (w[0] == '+')
            r = xmlStreamPush(s, X(name.c_str()), nsp);
        else if (w[0] == '@')
            r = xmlStreamPushAttr(s, X(name.c_str()), nsp);
        else
            r = xmlStreamPushNode(s, nullptr, nullptr, XML_TEXT_NODE);
        EXPECT_EQ(r, e.expected);
    }
}

TEST(Pattern, StreamSequences) {
    struct Item {
        const char *text;
        int flags;
        // General patterns start with "0", the reset that stands for the document. Selector and
        // field rows start with "+ctx" instead, because the context element itself takes the first
        // level.
        std::vector<Event> events;
    } items[] = {
        // <a><b/><c><b/></c></a>: only the first b is /a/b.
        {"/a/b", 0, {{"0", 0}, {"+a", 0}, {"+b", 1}, {"-", 0}, {"+c", 0}, {"+b", 0}, {"-", 0},
                     {"-", 0}, {"-", 0}}},
        {"//b", 0, {{"0", 0}, {"+a", 0}, {"+b", 1}, {"-", 0}, {"+c", 0}, {"+b", 1}, {"-", 0},
                    {"-", 0}, {"-", 0}}},
        {"a//b", 0, {{"0", 0}, {"+b", 0}, {"-", 0}, {"+a", 0}, {"+c", 0}, {"+b", 1}, {"-", 0},
                     {"-", 0}, {"-", 0}}},
        {"//c/b", 0, {{"0", 0}, {"+a", 0}, {"+b", 0}, {"-", 0}, {"+c", 0}, {"+b", 1}, {"+b", 0},
                      {"-", 0}, {"-", 0}, {"-", 0}, {"-", 0}}},
        // Namespaces with prefixes, attributes, unions.
        {"/p:a/@q:x", 0, {{"0", 0}, {"+urn:p|a", 0}, {"@x", 0}, {"-", 0}, {"@urn:q|x", 1},
                          {"-", 0}, {"-", 0}}},
        {"//p:*", 0, {{"0", 0}, {"+a", 0}, {"+urn:p|b", 1}, {"-", 0}, {"+urn:q|b", 0}, {"-", 0},
                      {"-", 0}}},
        {"/a/c | //b", 0, {{"0", 0}, {"+a", 0}, {"+c", 1}, {"+b", 1}, {"-", 0}, {"-", 0},
                           {"-", 0}}},
        // XPath-like mode: relative paths start at the context's children.
        {"a", XML_PATTERN_XPATH, {{"0", 0}, {"+a", 1}, {"+a", 0}, {"-", 0}, {"-", 0}}},
        {"a/b", XML_PATTERN_XPATH, {{"0", 0}, {"+a", 0}, {"+b", 1}, {"-", 0}, {"-", 0},
                                     {"+b", 0}, {"-", 0}}},
        // Selector and field patterns: level 0 is the context element.
        {".", XML_PATTERN_XSSEL, {{"+ctx", 1}, {"+a", 0}, {"-", 0}, {"-", 0}}},
        {"a/b", XML_PATTERN_XSSEL, {{"+ctx", 0}, {"+a", 0}, {"+b", 1}, {"-", 0}, {"-", 0},
                                     {"+b", 0}, {"-", 0}, {"-", 0}}},
        {".//b", XML_PATTERN_XSSEL, {{"+ctx", 0}, {"+a", 0}, {"+b", 1}, {"-", 0}, {"-", 0},
                                      {"+b", 1}, {"-", 0}, {"-", 0}}},
        {"@id", XML_PATTERN_XSFIELD, {{"+ctx", 0}, {"@id", 1}, {"-", 0}, {"@k", 0}, {"-", 0},
                                       {"-", 0}}},
        // A final any-node step wants text nodes too.
        {"a//.", 0, {{"0", 0}, {"+a", 0}, {"#", 1}, {"-", 0}, {"+b", 1}, {"-", 0}, {"-", 0}}},
        // An empty push resets the stream.
        {"/a", 0, {{"0", 0}, {"+a", 1}, {"+x", 0}, {"0", 0}, {"+a", 1}, {"-", 0}}},
    };
    for (const Item &item : items) {
        SCOPED_TRACE(item.text);
        xmlPatternPtr p = xmlPatterncompile(X(item.text), nullptr, item.flags, kNamespaces);
        ASSERT_NE(p, nullptr);
        xmlStreamCtxtPtr s = xmlPatternGetStreamCtxt(p);
        ASSERT_NE(s, nullptr);
        // In "//c/b" the second of two nested b elements must give 0: its parent is b, not c. In
        // "a//b" a b pushed before a has been opened gives 0, while the one below a and c gives 1.
        runEvents(s, item.events);
        xmlFreeStreamCtxt(s);
        xmlFreePattern(p);
    }
}

// Streams the fixture in document order and collects the nodes that match.
std::vector<xmlNodePtr> streamMatches(xmlStreamCtxtPtr s, xmlNodePtr root) {
    std::vector<xmlNodePtr> out;
    // Resets the stream first, so matching starts from the document level whatever was pushed
    // before.
    EXPECT_EQ(xmlStreamPush(s, nullptr, nullptr), 0);
    std::function<void(xmlNodePtr)> visit = [&](xmlNodePtr n) {
        // The stream compares namespace URIs, not prefixes, so the href is passed.
        const xmlChar *ns = n->ns != nullptr ? n->ns->href : nullptr;
        // The push opens this element's level and stays open while its attributes and children are
        // streamed. Results other than 1, errors included, are not collected and show up later as
        // a node missing from the comparison.
        if (xmlStreamPush(s, n->name, ns) == 1) out.push_back(n);
        for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
            const xmlChar *ans = a->ns != nullptr ? a->ns->href : nullptr;
            if (xmlStreamPushAttr(s, a->name, ans) == 1)
                out.push_back(reinterpret_cast<xmlNodePtr>(a));
            // Closes the attribute's own level whether or not it matched; otherwise the next
            // attribute would be taken one level too deep.
            xmlStreamPop(s);
        }
        for (xmlNodePtr ch = n->children; ch != nullptr; ch = ch->next)
            if (ch->type == XML_ELEMENT_NODE) visit(ch);
        // Pairs with the push at the top of visit, so the following sibling starts at the parent's
        // level again.
        xmlStreamPop(s);
    };
    visit(root);
    return out;
}

TEST(Pattern, StreamAgreesWithTreeMatching) {
    Fixture f;
    // Each entry must be streamable, because a null stream ends the test below.
    const char *patterns[] = {"/r",      "/r/a",    "/r/a/b",  "/r/*/b",  "/r/p:a/p:b", "//b",
                              "//a/b",   "a//b",    "r//c/b",  "//*",     "//p:*",      "//@*",
                              "//@p:at", "/r/a/@id", "//c/b/@x", "//b | //c", "//xml:lang",
                              "//@xml:lang"};
    for (const char *text : patterns) {
        SCOPED_TRACE(text);
        // Each pattern runs twice, first without a dictionary and then with a new one, so both
        // ways of holding names must give the same matches.
        for (xmlDict *dict : {static_cast<xmlDict *>(nullptr), xmlDictCreate()}) {
            xmlPatternPtr p = xmlPatterncompile(X(text), dict, 0, kNamespaces);
            ASSERT_NE(p, nullptr);
            std::vector<xmlNodePtr> tree;
            for (xmlNodePtr n : f.all())
                if (xmlPatternMatch(p, n) == 1) tree.push_back(n);
            xmlStreamCtxtPtr s = xmlPatternGetStreamCtxt(p);
            ASSERT_NE(s, nullptr);
            // The vectors are compared in order, which works because nodesOf and streamMatches
            // walk the tree alike.
            EXPECT_EQ(streamMatches(s, f.r), tree);
            xmlFreeStreamCtxt(s);
            xmlFreePattern(p);
            // Freed last, after the stream and pattern that were compiled with it. The first round
            // passes null.
            xmlDictFree(dict);
        }
    }
}

// Has the variadic signature the generic error hook asks for and drops the messages.
void quiet(void *, const char *, ...) {}

// Over the documents of a conformance directory: general patterns, and
// patterns made from each document's own element names.
TEST(Pattern, StreamAgreesWithTreeMatchingOnDocuments) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(ORVEX_SOURCE_DIR) / ".." / "shared" / "conformance" / "xmlconf" /
                   "xmltest" / "valid" / "sa";
    if (!fs::exists(dir)) GTEST_SKIP() << "no conformance suite";
    // Set only after the skip above, so a skipped run leaves the default handler alone. Parse
    // messages from the suite would otherwise flood the output.
    xmlSetGenericErrorFunc(nullptr, quiet);
    int documents = 0, checks = 0;
    for (const auto &e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".xml") continue;
        xmlDocPtr doc = xmlReadFile(e.path().c_str(), nullptr, XML_PARSE_NONET);
        // A document that does not parse is passed over and not counted.
        if (doc == nullptr) continue;
        xmlNodePtr root = xmlDocGetRootElement(doc);
        std::vector<xmlNodePtr> nodes = nodesOf(root);
        std::vector<std::string> patterns = {"//*", "//@*", "/*", "/*/*", "/*//*", "//*/@*"};
        // A set, so a name used many times in a document yields its patterns once. Only names
        // without a namespace go in, since the patterns are compiled with no prefix table.
        std::set<std::string> names;
        for (xmlNodePtr n : nodes)
            if (n->type == XML_ELEMENT_NODE && n->ns == nullptr)
                names.insert(reinterpret_cast<const char *>(n->name));
        std::string top = reinterpret_cast<const char *>(root->name);
        for (const std::string &name : names) {
            patterns.push_back("//" + name);
            patterns.push_back("/" + top + "/" + name);
            patterns.push_back(top + "//" + name);
            patterns.push_back("//" + name + "/*");
        }
        for (const std::string &text : patterns) {
            xmlPatternPtr p = xmlPatterncompile(X(text.c_str()), nullptr, 0, nullptr);
            if (p == nullptr) continue;  // names the pattern syntax does not take
            SCOPED_TRACE(e.path().filename().string() + ": " + text);
            std::vector<xmlNodePtr> tree;
            for (xmlNodePtr n : nodes)
                if (xmlPatternMatch(p, n) == 1) tree.push_back(n);
            xmlStreamCtxtPtr s = xmlPatternGetStreamCtxt(p);
            ASSERT_NE(s, nullptr);
            // tree and the streamed list both come from this root in the same order, so equality
            // checks the set of matches and their order.
            EXPECT_EQ(streamMatches(s, root), tree);
            checks++;
            xmlFreeStreamCtxt(s);
            xmlFreePattern(p);
        }
        documents++;
        xmlFreeDoc(doc);
    }
    xmlSetGenericErrorFunc(nullptr, nullptr);
    // Without this, a directory in which nothing parsed would pass with no comparison made.
    EXPECT_GT(documents, 0);
    std::cout << "stream and tree agree on " << checks << " pattern runs over " << documents
              << " documents\n";
}

TEST(Pattern, FreeingAlternativesAndLists) {
    xmlPatternPtr a = xmlPatterncompile(X("a|b|c"), nullptr, 0, nullptr);
    ASSERT_NE(a, nullptr);
    // A union is compiled as linked alternatives; this is the list form of the free call, where
    // other tests use xmlFreePattern.
    xmlFreePatternList(a);
    xmlFreePatternList(nullptr);
    xmlFreePattern(nullptr);
}

TEST(Pattern, AllocationFailures) {
    // The lambdas run the operation, recognise its failure value and release its result. The
    // pattern has a union, prefixes, // steps and an attribute.
    orvex::test::SweepAllocationFailures(
        [] { return xmlPatterncompile(X("/r/p:a//b | //@p:*"), nullptr, 0, kNamespaces); },
        [](xmlPatternPtr p) { return p == nullptr; }, [](xmlPatternPtr p) { xmlFreePattern(p); });
    // Compiled outside the sweep, so the lambda below covers only the stream's own allocations.
    xmlPatternPtr p = xmlPatterncompile(X("//a | //b/c"), nullptr, 0, nullptr);
    orvex::test::SweepAllocationFailures(
        [p] {
            xmlStreamCtxtPtr s = xmlPatternGetStreamCtxt(p);
            // A separate value for having no stream, distinct from the -1 of a failed push; the
            // check below accepts both as failure.
            if (s == nullptr) return -2;
            int r = xmlStreamPush(s, nullptr, nullptr);
            // Twelve b elements are nested without a pop. Each may begin //b/c, so the stream has
            // more to remember at every level. The loop ends at the first negative result, which
            // is then returned.
            for (int i = 0; i < 12 && r >= 0; i++) r = xmlStreamPush(s, X("b"), nullptr);
            if (r >= 0) r = xmlStreamPush(s, X("c"), nullptr);
            // Reached after a failed push too, so no path leaves the stream behind.
            xmlFreeStreamCtxt(s);
            return r;
        },
        [](int r) { return r == -2 || r == -1; });
    xmlFreePattern(p);
}

}  // namespace
