// Content expressions: parsing and the normalised dump, interning and the
// node counters, nillability and longest matches, token lists, derivation
// by a token and by an expression, subsumption, the bounds on nesting and
// on the work of a check, and allocation failures.

#include <gtest/gtest.h>

#include <orvex/buffer.h>
#include <orvex/xmlregexp.h>

#include <pthread.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/alloc_fail.h"

namespace {

// Only the pointer type changes, so the result lives as long as the string passed in.
const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// Gives "NULL" for a null node, so tables can list a failed operation beside ordinary dumps and
// compare text alone.
std::string Dump(xmlExpNodePtr e) {
    if (e == nullptr)
        return "NULL";
    xmlBufferPtr buf = xmlBufferCreate();
    if (buf == nullptr)
        return "";  // only under injected allocation failures
    xmlExpDump(buf, e);
    // The content still belongs to buf, so it is copied into text before the buffer is freed.
    const xmlChar *content = xmlBufferContent(buf);
    std::string text(content != nullptr ? reinterpret_cast<const char *>(content) : "");
    xmlBufferFree(buf);
    return text;
}

class Expr : public ::testing::Test {
  protected:
    // A new context for each test, so node counts start from nothing and are not shared between
    // tests.
    void SetUp() override { ctxt = xmlExpNewCtxt(0, nullptr); }
    void TearDown() override {
        // Gives back one reference per entry. This has to come before the count below, which is 0
        // only if the test also released the references it did not keep.
        for (xmlExpNodePtr n : held)
            xmlExpFree(ctxt, n);
        EXPECT_EQ(xmlExpCtxtNbNodes(ctxt), 0) << "a node outlived its last reference";
        // Comes last, as the frees and the count above still need the context.
        xmlExpFreeCtxt(ctxt);
    }
    // Parses and keeps the reference until the end of the test.
    xmlExpNodePtr P(const char *text) {
        xmlExpNodePtr e = xmlExpParse(ctxt, text);
        // Null is returned but not stored, so the test can assert on it and TearDown frees real
        // nodes only.
        if (e != nullptr)
            held.push_back(e);
        return e;
    }
    // Takes over a reference the caller already owns and does not add one. Passing the same node
    // twice therefore needs two references. Null passes through, which lets calls nest as in
    // Dump(Keep(...)).
    xmlExpNodePtr Keep(xmlExpNodePtr e) {
        if (e != nullptr)
            held.push_back(e);
        return e;
    }
    xmlExpCtxtPtr ctxt = nullptr;
    // One entry per reference, not per node: equal expressions share a node, so the same pointer
    // may appear several times.
    std::vector<xmlExpNodePtr> held;
};

TEST_F(Expr, ParseNormalisesAndTheDumpParsesBackToTheSameNode) {
    struct Case {
        const char *text;
        const char *dump;
    };
    // The | binds tighter than the comma, so "a,b|c" reads as a followed by a choice. Choices are
    // flattened, ordered and rid of duplicates: "a|(c|b)|a" becomes "a | b | c". Ranges fold to
    // their short form, a{0,1} to a?, and (a*)+ to a*, but "(a?){2}" stays as written.
    const Case cases[] = {
        {"a", "a"},
        {" a , b ", "a , b"},
        {"a,b,c", "a , b , c"},
        {"(a,b),c", "a , b , c"},
        {"b|a", "a | b"},
        {"a|(c|b)|a", "a | b | c"},
        {"a,b|c", "a , (b | c)"},
        {"(a|b),c", "(a | b) , c"},
        {"a?", "a?"},
        {"a*", "a*"},
        {"a+", "a+"},
        {"a{0,1}", "a?"},
        {"a{1}", "a"},
        {"a{1,1}", "a"},
        {"a{2}", "a{2}"},
        {"a{2,5}", "a{2,5}"},
        {"a{ 2 , 5 }", "a{2,5}"},
        {"a{3,inf}", "a{3,inf}"},
        {"(a*)*", "a*"},
        {"(a*)+", "a*"},
        {"(a?){2}", "(a?){2}"},
        {"(a,b)*", "(a , b)*"},
        {"(a|b)+,c?", "(a | b)+ , c?"},
        {"long-name.x,y", "long-name.x , y"},
        {"a{0}", "empty"},
        {"a\t,\nb\r", "a , b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        xmlExpNodePtr e = P(c.text);
        ASSERT_NE(e, nullptr);
        std::string dump = Dump(e);
        EXPECT_EQ(dump, c.dump);
        // The shared empty node is left out, since its dump is the word empty and not an
        // expression such as a{0}.
        if (e != emptyExp) {
            // Compares pointers, not text: parsing the dump must find the very node that was
            // dumped.
            EXPECT_EQ(P(dump.c_str()), e);
        }
    }
}

TEST_F(Expr, BadTextGivesNull) {
    // An open range is written a{3,inf}, so "a{2,}" is refused. Others fail on a maximum below the
    // minimum, a count too large for an int, or a second quantifier, as in "a**".
    for (const char *text : {"", " ", "(", "(a", "(a,b", "a)", "a,", ",a", "a||b", "a|", "()",
                             "a{", "a{2", "a{x}", "a{2,}", "a{3,2}", "a{99999999999}", "a{-1}",
                             "a**", "a?+", "a b", "{2}", "a,(b|(c)"}) {
        SCOPED_TRACE(text);
        // Some of these texts print a message. It is captured and dropped here; the next test
        // checks the wording.
        testing::internal::CaptureStderr();
        EXPECT_EQ(xmlExpParse(ctxt, text), nullptr);
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(xmlExpParse(ctxt, nullptr), nullptr);
    EXPECT_EQ(xmlExpParse(nullptr, "a"), nullptr);
}

TEST_F(Expr, AMissingCloseParenthesisIsReportedOnStandardError) {
    struct Case {
        const char *text;
        const char *message;
    };
    // After the colon comes the input that was not read. "(a,b c" stops at c, where a closing
    // parenthesis was due, while the other two run out of text and leave nothing to show.
    const Case cases[] = {
        {"(a", "unbalanced '(' : \n"},
        {"(a,b c", "unbalanced '(' : c\n"},
        {"((a)", "unbalanced '(' : \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(xmlExpParse(ctxt, c.text), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

TEST_F(Expr, EqualExpressionsAreOneNode) {
    xmlExpNodePtr first = P("a,(b|c)*,d{2,3}");
    ASSERT_NE(first, nullptr);
    // Counts the nodes alive now, whereas the next counter adds up the nodes made and does not
    // drop when they are freed.
    int nodes = xmlExpCtxtNbNodes(ctxt);
    int made = xmlExpCtxtNbCons(ctxt);
    EXPECT_GT(nodes, 0);
    // The blanks and the swapped alternatives differ, yet the pointer must be the same.
    EXPECT_EQ(P(" a , (c | b)* , d{2,3} "), first);
    EXPECT_EQ(xmlExpCtxtNbNodes(ctxt), nodes);
    // Unchanged, so parsing the second text found existing nodes and built none.
    EXPECT_EQ(xmlExpCtxtNbCons(ctxt), made);

    // The constructors meet the parser on the same nodes.
    xmlExpNodePtr a = xmlExpNewAtom(ctxt, X("a"), -1);
    // A length of 1 takes only the first character of "bx", giving the atom b; -1 takes the whole
    // string.
    xmlExpNodePtr b = xmlExpNewAtom(ctxt, X("bx"), 1);
    xmlExpNodePtr c = xmlExpNewAtom(ctxt, X("c"), 1);
    xmlExpNodePtr d = xmlExpNewAtom(ctxt, X("d"), 1);
    // A maximum of -1 means no limit, so this is (b|c)*. The alternatives are given in reverse to
    // show that their order does not matter.
    xmlExpNodePtr star = xmlExpNewRange(ctxt, xmlExpNewOr(ctxt, c, b), 0, -1);
    // The constructors consume the references they are given. The parts are therefore not freed
    // one by one; the result alone has to be kept.
    xmlExpNodePtr built =
        xmlExpNewSeq(ctxt, xmlExpNewSeq(ctxt, a, star), xmlExpNewRange(ctxt, d, 2, 3));
    EXPECT_EQ(Keep(built), first);
    EXPECT_EQ(xmlExpCtxtNbNodes(ctxt), nodes);

    // Neutral and absorbing elements.
    // Each call below consumes one of four references; two come back.
    xmlExpNodePtr e = xmlExpNewAtom(ctxt, X("e"), -1);
    xmlExpRef(e);
    xmlExpRef(e);
    xmlExpRef(e);
    // These two entries pay for the references handed back by the next two constructor calls,
    // whose results are compared but not stored. The two calls after them give back a shared node
    // instead of e.
    Keep(e);
    Keep(e);
    EXPECT_EQ(xmlExpNewSeq(ctxt, emptyExp, e), e);
    EXPECT_EQ(xmlExpNewOr(ctxt, forbiddenExp, e), e);
    EXPECT_EQ(xmlExpNewSeq(ctxt, e, forbiddenExp), forbiddenExp);
    EXPECT_EQ(xmlExpNewRange(ctxt, e, 0, 0), emptyExp);
    EXPECT_EQ(xmlExpNewOr(ctxt, emptyExp, emptyExp), emptyExp);
    // Zero rounds are allowed, so something that can never match still leaves the empty word. The
    // next line asks for at least one round and so stays forbidden.
    EXPECT_EQ(xmlExpNewRange(ctxt, forbiddenExp, 0, 2), emptyExp);
    EXPECT_EQ(xmlExpNewRange(ctxt, forbiddenExp, 1, 2), forbiddenExp);
    // A choice between empty and something else is turned into an optional.
    EXPECT_EQ(Dump(Keep(xmlExpNewOr(ctxt, emptyExp, xmlExpParse(ctxt, "f|g")))), "(f | g)?");

    // Arguments that make no node: references passed are still consumed.
    EXPECT_EQ(xmlExpNewRange(ctxt, xmlExpParse(ctxt, "h"), 3, 2), nullptr);
    // The text is parsed inside the call, so no pointer is left to free it with. If a refused call
    // kept the reference, the count in TearDown would not reach 0.
    EXPECT_EQ(xmlExpNewRange(ctxt, xmlExpParse(ctxt, "h"), -1, 2), nullptr);
    EXPECT_EQ(xmlExpNewSeq(ctxt, xmlExpParse(ctxt, "h"), nullptr), nullptr);
    EXPECT_EQ(xmlExpNewOr(ctxt, nullptr, xmlExpParse(ctxt, "h")), nullptr);
    EXPECT_EQ(xmlExpNewAtom(ctxt, X(""), -1), nullptr);
    EXPECT_EQ(xmlExpNewAtom(nullptr, X("a"), -1), nullptr);

    EXPECT_EQ(xmlExpCtxtNbNodes(nullptr), -1);
    EXPECT_EQ(xmlExpCtxtNbCons(nullptr), -1);
}

TEST_F(Expr, NodesAreFreedWithTheirLastReference) {
    // Parsed without P, because this test counts the references itself.
    xmlExpNodePtr e = xmlExpParse(ctxt, "a,(b|c)*");
    ASSERT_NE(e, nullptr);
    int made = xmlExpCtxtNbCons(ctxt);
    xmlExpRef(e);
    // Drops the extra reference only, so the nodes stay; the second free then releases the parent
    // and its parts together.
    xmlExpFree(ctxt, e);
    EXPECT_GT(xmlExpCtxtNbNodes(ctxt), 0);
    xmlExpFree(ctxt, e);
    EXPECT_EQ(xmlExpCtxtNbNodes(ctxt), 0);
    // Made again from scratch: the statistics count every node made.
    e = xmlExpParse(ctxt, "a,(b|c)*");
    // No node was left to share, so the second parse makes as many as the first.
    EXPECT_EQ(xmlExpCtxtNbCons(ctxt), 2 * made);
    xmlExpFree(ctxt, e);
    // The shared nodes are never freed.
    xmlExpFree(ctxt, emptyExp);
    xmlExpFree(ctxt, forbiddenExp);
    EXPECT_EQ(Dump(emptyExp), "empty");
    EXPECT_EQ(Dump(forbiddenExp), "forbidden");
}

TEST_F(Expr, ContextsShareADictionaryAndFreeWhatIsLeft) {
    xmlDictPtr dict = xmlDictCreate();
    xmlExpCtxtPtr other = xmlExpNewCtxt(10, dict);
    ASSERT_NE(other, nullptr);
    // Built in other, not in the fixture's context, so it does not enter the count in TearDown. It
    // is deliberately not freed here.
    xmlExpNodePtr e = xmlExpParse(other, "name,other*");
    ASSERT_NE(e, nullptr);
    // The name is found in the caller's dictionary, which shows that the context uses it for its
    // atoms.
    EXPECT_NE(xmlDictExists(dict, X("name"), -1), nullptr);
    xmlExpFreeCtxt(other);  // e goes with its context
    xmlDictFree(dict);
}

TEST_F(Expr, NillableAndLongestMatch) {
    struct Case {
        const char *text;
        int nillable;
        // The largest number of tokens a match can hold, or -1 when there is no limit.
        int maxToken;
    };
    const Case cases[] = {
        {"a", 0, 1},          {"a?", 1, 1},           {"a*", 1, -1},
        {"a+", 0, -1},        {"a,b", 0, 2},          {"a?,b?", 1, 2},
        {"a?,b", 0, 2},       {"a|b,c", 0, 2},        {"a|b?", 1, 1},
        {"(a,b){2,3}", 0, 6}, {"(a|b?){0,4}", 1, 4},  {"(a,b?){3}", 0, 6},
        {"(a?,b?){3}", 1, 6}, {"a{2,inf},b", 0, -1},  {"(a{1000000}){5000}", 0, 2147483647},
    };
    // A repeat multiplies the length of its body: (a,b){2,3} gives 2 * 3 = 6. For
    // (a{1000000}){5000} the product of 5,000,000,000 does not fit an int, so the result stops at
    // 2147483647 and is not confused with the -1 for no limit.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        xmlExpNodePtr e = P(c.text);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(xmlExpIsNillable(e), c.nillable);
        EXPECT_EQ(xmlExpMaxToken(e), c.maxToken);
    }
    EXPECT_EQ(xmlExpIsNillable(emptyExp), 1);
    EXPECT_EQ(xmlExpIsNillable(forbiddenExp), 0);
    EXPECT_EQ(xmlExpMaxToken(emptyExp), 0);
    EXPECT_EQ(xmlExpIsNillable(nullptr), -1);
    EXPECT_EQ(xmlExpMaxToken(nullptr), -1);
}

TEST_F(Expr, LanguageAndStartTokens) {
    struct Case {
        const char *text;
        std::vector<std::string> language;  // in order of first occurrence
        std::vector<std::string> start;
    };
    const Case cases[] = {
        {"a,b,(c|a)*", {"a", "b", "c"}, {"a"}},
        {"a?,b,c", {"a", "b", "c"}, {"a", "b"}},
        {"(a?|b?),c", {"a", "b", "c"}, {"a", "b", "c"}},
        {"a*,b?", {"a", "b"}, {"a", "b"}},
        {"(a,b)+,c", {"a", "b", "c"}, {"a"}},
        {"((a,b)|(b,c)),d", {"a", "b", "c", "d"}, {"a", "b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        xmlExpNodePtr e = P(c.text);
        ASSERT_NE(e, nullptr);
        const xmlChar *list[10];
        int n = xmlExpGetLanguage(ctxt, e, list, 10);
        // An assertion, because the loop below reads n entries of list and a negative or wrong
        // count must stop it.
        ASSERT_EQ(n, static_cast<int>(c.language.size()));
        std::vector<std::string> got;
        for (int i = 0; i < n; i++)
            got.emplace_back(reinterpret_cast<const char *>(list[i]));
        // Sorting removes the order in which names were found, so the table's lists have to be in
        // alphabetical order.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.language);
        // A start token is one that can come first. In "a?,b,c" the a may be skipped, so b can
        // start as well, but c cannot, since b is required.
        n = xmlExpGetStart(ctxt, e, list, 10);
        ASSERT_EQ(n, static_cast<int>(c.start.size()));
        got.clear();
        for (int i = 0; i < n; i++)
            got.emplace_back(reinterpret_cast<const char *>(list[i]));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.start);
        // A short list is filled and no further.
        list[1] = nullptr;
        // Each case has at least two names, so a limit of 1 must cut the list short. The null
        // placed in the second slot shows whether anything was written past the limit.
        EXPECT_EQ(xmlExpGetLanguage(ctxt, e, list, 1), 1);
        EXPECT_EQ(list[1], nullptr);
    }
    const xmlChar *list[2];
    EXPECT_EQ(xmlExpGetLanguage(ctxt, emptyExp, list, 2), 0);
    EXPECT_EQ(xmlExpGetStart(ctxt, forbiddenExp, list, 2), 0);
    EXPECT_EQ(xmlExpGetLanguage(ctxt, nullptr, list, 2), -1);
    // A list with no room is an error and gives -1, unlike the 0 above for an expression that has
    // no tokens.
    EXPECT_EQ(xmlExpGetStart(ctxt, emptyExp, list, 0), -1);
}

TEST_F(Expr, DerivingByAToken) {
    struct Case {
        const char *text;
        const char *token;
        const char *derivative;
    };
    // Taking a from a{2,3} lowers both bounds, giving a{1,2}, and a{2,inf} becomes a+. In
    // "(a?,b){2}" the token b skips the optional a and ends the first round, leaving one round.
    // When both branches of a choice accept the token, what remains of each is joined, as in "b |
    // c".
    const Case cases[] = {
        {"a,b", "a", "b"},
        {"a,b", "b", "forbidden"},
        {"a?,b", "b", "empty"},
        {"a", "a", "empty"},
        {"a*", "a", "a*"},
        {"a+", "a", "a*"},
        {"a{2,3}", "a", "a{1,2}"},
        {"a{3}", "a", "a{2}"},
        {"a{2,inf}", "a", "a+"},
        {"(a,b)*", "a", "b , (a , b)*"},
        {"(a,b)|(a,c)", "a", "b | c"},
        {"a?,b?,c", "c", "empty"},
        {"a?,b?,c", "b", "c"},
        {"(a?,b){2}", "b", "a? , b"},
        {"(a|b)*,c", "c", "empty"},
        {"x", "never-seen", "forbidden"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.token);
        xmlExpNodePtr e = P(c.text);
        ASSERT_NE(e, nullptr);
        xmlExpNodePtr d = Keep(xmlExpStringDerive(ctxt, e, X(c.token), -1));
        // A token that cannot come next gives the forbidden node, not null; null is kept for bad
        // arguments or failure.
        EXPECT_EQ(Dump(d), c.derivative);
    }
    EXPECT_EQ(xmlExpStringDerive(ctxt, nullptr, X("a"), 1), nullptr);
    EXPECT_EQ(xmlExpStringDerive(ctxt, emptyExp, nullptr, 1), nullptr);
}

// Deriving word by word decides membership: the word is accepted when the
// last derivative is nillable.
TEST_F(Expr, DerivativesDecideWhichWordsMatch) {
    struct Case {
        const char *text;
        std::vector<const char *> word;
        bool accepted;
    };
    const Case cases[] = {
        {"a,b,c", {"a", "b", "c"}, true},
        {"a,b,c", {"a", "b"}, false},
        {"(a,b)*", {}, true},
        {"(a,b)*", {"a", "b", "a", "b"}, true},
        {"(a,b)*", {"a", "b", "a"}, false},
        {"(a|b){2,3}", {"b", "a"}, true},
        {"(a|b){2,3}", {"b", "a", "b", "a"}, false},
        {"(a?,b?){2}", {"b", "b"}, true},
        {"(a?,b?){2}", {"b", "a", "a"}, false},
        {"a*,b,a*", {"a", "a", "b"}, true},
        {"a*,b,a*", {"a", "a"}, false},
        {"(a,(b|c)+)+", {"a", "c", "b", "a", "b"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Held in cur alone, without P, since the loop replaces it at each token.
        xmlExpNodePtr cur = xmlExpParse(ctxt, c.text);
        ASSERT_NE(cur, nullptr);
        for (const char *tok : c.word) {
            xmlExpNodePtr next = xmlExpStringDerive(ctxt, cur, X(tok), -1);
            // Deriving does not consume its input, so the old expression is freed here, before the
            // assertion can leave the test.
            xmlExpFree(ctxt, cur);
            ASSERT_NE(next, nullptr);
            cur = next;
        }
        // After a, b, a the expression (a,b)* has become "b , (a , b)*", which still needs a b, so
        // the word is refused. With no tokens the expression itself is asked. A word that runs on
        // too long ends in forbidden, which is not nillable.
        EXPECT_EQ(xmlExpIsNillable(cur), c.accepted ? 1 : 0);
        xmlExpFree(ctxt, cur);
    }
}

TEST_F(Expr, DerivingByAnExpression) {
    struct Case {
        const char *text;
        const char *sub;
        const char *derivative;  // "NULL": the remainder cannot be written
    };
    // The result is what may follow whichever word of sub was read. Reading one or two a from
    // a{2,5} leaves a{1,3}: the minimum is 2 - 1 and the maximum 5 - 2. In "(a,c)|(b,c,d?)" the
    // words a and b leave c and "c , d?", so c serves for both. In the last row they leave c|d and
    // d|e, neither inside the other.
    const Case cases[] = {
        {"a,b,c", "a,b", "c"},
        {"a,b?", "a", "b?"},
        {"a*", "a{3}", "a*"},
        {"a*,b", "a*", "a* , b"},
        {"(a|b),c", "a|b", "c"},
        {"(a,b)|(a,c)", "a", "b | c"},
        {"(a,b)|(a,c)", "a,b", "empty"},
        {"a,b", "c", "forbidden"},
        {"a,b", "a|b", "forbidden"},
        {"a{2,5}", "a{1,2}", "a{1,3}"},
        {"a{2,5}", "a{1,6}", "forbidden"},
        {"(a,c)|(b,d)", "a|b", "forbidden"},
        {"(a,c)|(b,c,d?)", "a|b", "c"},
        {"(a,(c|d))|(b,(d|e))", "a|b", "NULL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.sub);
        xmlExpNodePtr e = P(c.text);
        xmlExpNodePtr s = P(c.sub);
        ASSERT_NE(e, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Dump(Keep(xmlExpExpDerive(ctxt, e, s))), c.derivative);
    }
    xmlExpNodePtr a = P("a");
    EXPECT_EQ(xmlExpExpDerive(ctxt, a, forbiddenExp), forbiddenExp);
    // Taking away the empty word leaves a itself, returned with a reference of its own, so a ends
    // up in held twice.
    EXPECT_EQ(Keep(xmlExpExpDerive(ctxt, a, emptyExp)), a);
    EXPECT_EQ(xmlExpExpDerive(ctxt, a, nullptr), nullptr);
}

TEST_F(Expr, Subsumption) {
    struct Case {
        const char *text;
        const char *sub;
        // 1 when text accepts each word of sub, 0 when some word is left out, and -1 when the
        // check cannot be made.
        int result;
    };
    const Case cases[] = {
        {"a*", "a{3}", 1},
        {"a{3}", "a*", 0},
        {"a|b", "a", 1},
        {"a", "a|b", 0},
        {"(a,b)*", "a,b,a,b", 1},
        {"(a,b)*", "a,b,a", 0},
        {"a?,b?", "b", 1},
        {"a?,b?", "b,a", 0},
        {"(a|b)*", "(a,b)+", 1},
        {"(a|b)*", "(a*,b*)*", 1},
        {"a*,b*", "(a|b)*", 0},
        {"(a,b?)*", "a*", 1},
        {"a{2,5}", "a{3,4}", 1},
        {"a{2,5}", "a{1,3}", 0},
        {"(a,b){2,3}", "a,b,a,b,(a,b)?", 1},
        {"(a|b){0,10000}", "a{9999}", 1},
        {"(a,(b|c))+", "a,b,a,c", 1},
        {"(a,(b|c))+", "a,b,a,d", 0},
    };
    // a{2,5} does not cover a{1,3} because a single a is too short. "(a|b){0,10000}" against
    // "a{9999}" must still be answered, although the counts are large.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.sub);
        xmlExpNodePtr e = P(c.text);
        xmlExpNodePtr s = P(c.sub);
        ASSERT_NE(e, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(xmlExpSubsume(ctxt, e, s), c.result);
    }
    xmlExpNodePtr a = P("a");
    xmlExpNodePtr opt = P("a?");
    // Forbidden has no words, so there is none that a could fail to accept.
    EXPECT_EQ(xmlExpSubsume(ctxt, a, forbiddenExp), 1);
    EXPECT_EQ(xmlExpSubsume(ctxt, opt, emptyExp), 1);
    EXPECT_EQ(xmlExpSubsume(ctxt, a, emptyExp), 0);
    EXPECT_EQ(xmlExpSubsume(ctxt, forbiddenExp, a), 0);
    EXPECT_EQ(xmlExpSubsume(ctxt, nullptr, a), -1);
    EXPECT_EQ(xmlExpSubsume(nullptr, a, a), -1);
}

// An inclusion whose check needs more derivative pairs than allowed (here
// 2^17 sets of positions) ends with an error instead of running on.
TEST_F(Expr, ChecksTooLargeToFinishFailCleanly) {
    // Both expressions fix the token 17th from the end, so a check has to remember which of the
    // last 17 tokens were a. The words of s are in fact among those of e, since a is one choice of
    // a|c; the -1 below means undecided, not no.
    xmlExpNodePtr e = P("(a|b)*,(a|c),(a|b){16}");
    xmlExpNodePtr s = P("(a|b)*,a,(a|b){16}");
    ASSERT_NE(e, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(xmlExpSubsume(ctxt, e, s), -1);
    // Deriving gives up in the same way, with null. TearDown then checks that the nodes made on
    // the way were released.
    EXPECT_EQ(xmlExpExpDerive(ctxt, e, s), nullptr);
}

TEST_F(Expr, DeepNestingEndsCleanly) {
    // Parentheses: accepted to a fixed depth, refused beyond it.
    for (int depth : {200, 300, 100000}) {
        SCOPED_TRACE(depth);
        std::string text = std::string(depth, '(') + "a" + std::string(depth, ')');
        xmlExpNodePtr e = xmlExpParse(ctxt, text.c_str());
        if (depth <= 200) {
            EXPECT_EQ(Dump(Keep(e)), "a");
        } else {
            EXPECT_EQ(e, nullptr);
        }
    }
    // Builds ((a,b)?,b)? and so on for 200 rounds, with the only a innermost and at the very
    // front.
    std::string nested = "a";
    for (int i = 0; i < 200; i++)
        nested = "(" + nested + ",b)?";
    xmlExpNodePtr deep = P(nested.c_str());
    ASSERT_NE(deep, nullptr);
    xmlExpNodePtr d = Keep(xmlExpStringDerive(ctxt, deep, X("a"), -1));
    ASSERT_NE(d, nullptr);
    // After the a, each of the 200 levels still waits for its b.
    EXPECT_EQ(xmlExpIsNillable(d), 0);
    EXPECT_EQ(xmlExpSubsume(ctxt, deep, deep), 1);
    EXPECT_EQ(Dump(P(Dump(deep).c_str())), Dump(deep));

    // Nesting built through the constructors stops at the node depth bound
    // with every reference released.
    xmlExpNodePtr cur = xmlExpNewAtom(ctxt, X("z"), -1);
    int made = 0;
    // Each round passes its only reference on. When the constructor refuses, it has consumed that
    // reference too, so cur is null and nothing is left to free. The count of 100000 only keeps
    // the loop finite if no bound is met.
    while (cur != nullptr && made < 100000) {
        cur = xmlExpNewRange(ctxt, cur, 0, 2);
        made++;
    }
    EXPECT_EQ(cur, nullptr);
    EXPECT_LT(made, 100000);
}

// Every walk over the deepest expression the constructors make fits in a
// small thread stack.
TEST_F(Expr, TheDeepestExpressionFitsASmallStack) {
    xmlExpNodePtr deepest = xmlExpNewAtom(ctxt, X("z"), -1);
    for (;;) {
        // The constructors consume what they are given even when they fail. The extra reference
        // keeps the last good expression alive once the next level is refused.
        xmlExpRef(deepest);
        // Each level is (inner , y){0,2}, so it deepens the tree by a sequence and a range.
        xmlExpNodePtr next = xmlExpNewRange(
            ctxt, xmlExpNewSeq(ctxt, deepest, xmlExpNewAtom(ctxt, X("y"), -1)), 0, 2);
        if (next == nullptr)
            break;
        // The new level holds its own reference to the inner one, so this one can go.
        xmlExpFree(ctxt, deepest);
        deepest = next;
    }
    Keep(deepest);
    // Carries the arguments into the thread and the results out. The starting values of -1 and 0
    // differ from the expected ones, so a step that did not run shows up in the checks.
    struct Work {
        xmlExpCtxtPtr ctxt;
        xmlExpNodePtr e;
        int nillableAfterZ = -1, subsumed = -1, refused = -1, starts = -1;
        size_t dumped = 0;
    } work{ctxt, deepest};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Much less than a usual main stack, so a walk that uses too much of it for each level would
    // crash here.
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    // Captures nothing, because only such a lambda converts to the function pointer pthread_create
    // takes; the data comes in through arg.
    auto run = [](void *arg) -> void * {
        auto *w = static_cast<Work *>(arg);
        xmlExpNodePtr d = xmlExpStringDerive(w->ctxt, w->e, X("z"), -1);
        w->nillableAfterZ = xmlExpIsNillable(d);
        xmlExpFree(w->ctxt, d);
        // The outermost level may run twice with its inner part empty, each round giving one y, so
        // "y,y" is accepted. The lone z below is not, as a y has to follow it.
        xmlExpNodePtr sub = xmlExpParse(w->ctxt, "y,y");
        w->subsumed = xmlExpSubsume(w->ctxt, w->e, sub);
        xmlExpFree(w->ctxt, sub);
        sub = xmlExpParse(w->ctxt, "z");
        w->refused = xmlExpSubsume(w->ctxt, w->e, sub);
        xmlExpFree(w->ctxt, sub);
        const xmlChar *list[4];
        w->starts = xmlExpGetStart(w->ctxt, w->e, list, 4);
        w->dumped = Dump(w->e).size();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &work), 0);
    // The main thread does nothing but wait, so the context is used by one thread at a time, and
    // work is read only once the thread has ended.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(work.nillableAfterZ, 0);  // a y must follow
    EXPECT_EQ(work.subsumed, 1);  // y twice, the inner levels left empty
    EXPECT_EQ(work.refused, 0);
    // z from the innermost level and y, since the inner levels may be empty.
    EXPECT_EQ(work.starts, 2);
    EXPECT_GT(work.dumped, 1000u);
}

TEST_F(Expr, LongListsAreNotNesting) {
    std::string seq, choice;
    // Builds n0,n1,... and n0|n1|... with 20000 names each. They pass although nesting is refused
    // at 300, so a long list must not count as depth.
    for (int i = 0; i < 20000; i++) {
        std::string name = "n" + std::to_string(i);
        seq += (i ? "," : "") + name;
        choice += (i ? "|" : "") + name;
    }
    xmlExpNodePtr s = P(seq.c_str());
    xmlExpNodePtr c = P(choice.c_str());
    ASSERT_NE(s, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(xmlExpMaxToken(s), 20000);
    EXPECT_EQ(xmlExpMaxToken(c), 1);
    // The expected dump is the input with a blank on each side of every comma, built here because
    // the parser accepts the tighter form.
    std::string joined;
    for (char ch : seq)
        joined += ch == ',' ? std::string(" , ") : std::string(1, ch);
    EXPECT_EQ(Dump(s), joined);
    xmlExpNodePtr rest = Keep(xmlExpStringDerive(ctxt, s, X("n0"), -1));
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(xmlExpMaxToken(rest), 19999);
    // Picks the last alternative written, so the whole choice has to be searched.
    EXPECT_EQ(Dump(Keep(xmlExpStringDerive(ctxt, c, X("n19999"), -1))), "empty");
    EXPECT_EQ(xmlExpSubsume(ctxt, c, P("n7|n19998")), 1);
    const xmlChar *list[4];
    // Any of the 20000 names can start the choice, but the count stops at the room given.
    EXPECT_EQ(xmlExpGetStart(ctxt, c, list, 4), 4);
}

TEST(ExprAllocation, FailuresGiveFailureValuesAndLeakNothing) {
    // The fields start out as failure values, so a run that stops early reports failure for the
    // steps it did not reach.
    struct Result {
        std::string parsed, derived, remainder;
        int subsumed;
    };
    int attempts = orvex::test::SweepAllocationFailures(
        [] {
            Result r{"NULL", "NULL", "NULL", -1};
            // Made inside the swept function, not by the Expr fixture, so that the context's own
            // allocations are made to fail as well.
            xmlExpCtxtPtr ctxt = xmlExpNewCtxt(0, nullptr);
            if (ctxt == nullptr)
                return r;
            xmlExpNodePtr e = xmlExpParse(ctxt, "a,(b|c)*,d{2,3}");
            xmlExpNodePtr s = xmlExpParse(ctxt, "a,b,d,d");
            r.parsed = Dump(e);
            if (e != nullptr) {
                xmlExpNodePtr d = xmlExpStringDerive(ctxt, e, X("a"), -1);
                r.derived = Dump(d);
                xmlExpFree(ctxt, d);
            }
            // The second parse may have failed on its own, so both nodes are checked before they
            // are used together.
            if (e != nullptr && s != nullptr) {
                r.subsumed = xmlExpSubsume(ctxt, e, s);
                xmlExpNodePtr rem = xmlExpExpDerive(ctxt, e, s);
                r.remainder = Dump(rem);
                xmlExpFree(ctxt, rem);
            }
            // Either node may be null by now and is passed on all the same. Freeing both before
            // the context leaves nothing to it.
            xmlExpFree(ctxt, e);
            xmlExpFree(ctxt, s);
            xmlExpFreeCtxt(ctxt);
            return r;
        },
        [](const Result &r) {
            // The right answer or the failure value; "" when the dump
            // itself could not allocate.
            auto either = [](const std::string &got, const char *good) {
                // An injected failure may end in a failure value but not in a different
                // expression, so a result that is wrong without being NULL or empty is caught.
                return got == good || got == "NULL" || got.empty();
            };
            // Reading a,b,d,d uses up the a, one round of (b|c)* and two of the two or three d, so
            // the remainder is d?.
            return either(r.parsed, "a , (b | c)* , d{2,3}") &&
                   either(r.derived, "(b | c)* , d{2,3}") && either(r.remainder, "d?") &&
                   (r.subsumed == 1 || r.subsumed == -1);
        },
        [](const Result &) {});
    // Guards against a sweep that ended after a few allocations and so never reached the later
    // steps.
    EXPECT_GT(attempts, 20);
}

}  // namespace
