// Whole-string matching of XML Schema regular expressions: the language
// (escapes, classes, subtraction, categories and blocks, quantifiers,
// branches), every compile error with its message and offset, and hostile
// expressions that must end cleanly.

#include <gtest/gtest.h>

#include <string>

#include <orvex/xmlerror.h>
#include <orvex/xmlregexp.h>

#include "regexp_test_util.h"
#include "support/capture_errors.h"

namespace {


// A pattern, a whole input string in UTF-8 and the result wanted from exec: 1 for a match, 0 for
// none, and a negative value for an error while matching.
struct MatchCase {
    // Nested subtraction is worked out from the inside: in [a-z-[b-y-[m]]] the inner class is b to
    // y without m, so a, m and z remain. Hence "m" matches and "n" does not.
    const char *pattern;
    // The pattern has to cover all of it. For (a|ab)(c|bcd) on "abcd", taking "ab" and "c" leaves
    // "d" over, so the matcher must fall back to "a" and "bcd".
    const char *input;
    int expected;
};

// Examples of the XML Schema datatypes recommendation (its regular
// expression appendix and the pattern facets it illustrates), then corners
// of this implementation.
const MatchCase kMatchCases[] = {
    {"Chapter \\d", "Chapter 0", 1},
    {"Chapter \\d", "Chapter 10", 0},
    {"Chapter\\s\\d", "Chapter\t7", 1},
    {"Chapter\\s\\d", "Chapter  7", 0},
    {"a*x", "x", 1},
    {"a*x", "aaax", 1},
    {"a*x", "ab", 0},
    {"a?x", "ax", 1},
    {"a?x", "aax", 0},
    {"(a|b)+x", "abbax", 1},
    {"(a|b)+x", "x", 0},
    {"[0-9]{3}", "123", 1},
    {"[0-9]{3}", "12", 0},
    {"[0-9]{5}(-[0-9]{4})?", "12345-6789", 1},
    {"[0-9]{5}(-[0-9]{4})?", "12345", 1},
    {"[0-9]{5}(-[0-9]{4})?", "12345-678", 0},
    {"\\d{3}-\\d{2}-\\d{4}", "123-45-6789", 1},
    {"\\i\\c*", "_a.b-c:d", 1},
    {"\\i\\c*", "1abc", 0},
    {"[\\i-[:]][\\c-[:]]*", "ns:name", 0},
    {"[\\i-[:]][\\c-[:]]*", "name", 1},
    {"\\p{Lu}", "A", 1},
    {"\\p{Lu}", "a", 0},
    {"\\p{IsGreek}+", "\xCE\xB1\xCE\xB2", 1},
    {"\\P{IsGreek}", "\xCE\xB1", 0},
    {"\\P{IsGreek}", "a", 1},
    {"\\p{IsBasicLatin}*", "plain ascii~", 1},
    {"\\p{IsBasicLatin}", "\xC3\xA9", 0},
    {"\\P{Nd}", "x", 1},
    {"\\P{Nd}", "7", 0},
    {"\\p{N}", "\xC2\xBD", 1},  // one half is No, inside N
    {"[a-z-[aeiou]]+", "rhythm", 1},
    {"[a-z-[aeiou]]+", "rhyme", 0},
    {"[\\p{Lu}-[A-Z]]", "\xC3\x89", 1},
    {"[\\p{Lu}-[A-Z]]", "E", 0},
    // Repetition counts.
    {"a{2}", "aa", 1},
    {"a{2}", "aaa", 0},
    {"a{2,0}", "aa", 1},
    {"a{2,0}", "a", 0},
    {"a{,2}", "", 1},
    {"a{,2}", "aa", 1},
    {"a{,2}", "aaa", 0},
    {"a{2,}", "a", 0},
    {"a{2,}", "aaaaaaa", 1},
    {"a{2,3}", "a", 0},
    {"a{2,3}", "aa", 1},
    {"a{2,3}", "aaa", 1},
    {"a{2,3}", "aaaa", 0},
    {"a{0,0}b", "b", 1},
    {"a{0,2}b", "b", 1},
    {"a{0,2}a", "aa", 1},
    {"a{0,2}a", "aaaa", 0},
    {"a{3,2}", "aa", 0},  // the minimum is not checked against the maximum
    {"a{3,2}", "aaa", 0},
    {"(ab){2,3}", "abab", 1},
    {"(ab){2,3}", "ababab", 1},
    {"(ab){2,3}", "ab", 0},
    {"(ab){2,3}", "abababab", 0},
    {"(ab){0,2}c", "c", 1},
    {"(ab){0,2}c", "ababc", 1},
    {"(ab){0,2}c", "abababc", 0},
    {"((ab){2}c){2}", "ababcababc", 1},
    {"((ab){2}c){2}", "ababcabc", 0},
    {"(a|ab)(c|bcd)", "abcd", 1},
    {"(a|ab)c", "abc", 1},
    {"(a|ab)c", "ac", 1},
    {"(a|ab)c", "abbc", 0},
    {"a*", "", 1},
    {"(a*)*", "", 1},
    {"(a|)", "", 1},
    {"(|a)b", "ab", 1},
    {"(|a)b", "b", 1},
    {"a|", "", 1},
    {"|a", "a", 1},
    {"", "", 1},
    {"", "a", 0},
    // No anchors: ^ and $ are ordinary characters; so are { } and -.
    {"^a$", "^a$", 1},
    {"^a$", "a", 0},
    {"{a}", "{a}", 1},
    {"a-b", "a-b", 1},
    // Classes.
    {"[a-]", "-", 1},
    {"[-a]", "-", 1},
    {"[a-c-[b]]", "a", 1},
    {"[a-c-[b]]", "b", 0},
    {"[a-c-[b]]", "c", 1},
    {"[^abc]", "d", 1},
    {"[^abc]", "b", 0},
    {"[a-z-[b-y-[m]]]", "m", 1},
    {"[a-z-[b-y-[m]]]", "n", 0},
    {"[a-z-[^aeiou]]", "e", 1},
    {"[a-z-[^aeiou]]", "x", 0},
    {"[\\P{L}a]", "a", 1},
    {"[\\P{L}a]", "b", 0},
    {"[\\P{L}a]", "1", 1},
    {"[\\d\\s]+", "1 2\t3", 1},
    {"[\\-\\[\\]]+", "-[]", 1},
    {"[\\t-\\r]", "\r", 1},
    {"[\\t-\\r]", "\x0B", 0},  // not an XML character
    // Escapes and the dot.
    {".", "\n", 0},
    {".", "\r", 0},
    {".", "\xF0\x90\x80\x80", 1},
    {"\\.\\*\\+\\?\\|\\{\\}\\(\\)\\^\\\\", ".*+?|{}()^\\", 1},
    {"\\n\\t\\r", "\n\t\r", 1},
    {"\\s\\S", " x", 1},
    {"\\w", "!", 0},
    {"\\w", "\xC3\xA9", 1},
    {"\\W", " ", 1},
    {"\\D\\d", "x9", 1},
    {"\\I\\C", "1 ", 1},
    // A block the tables do not know makes matching an error.
    {"\\p{IsNoSuchBlock}", "a", -4},
};

TEST(RegexpMatch, TableOfPatternsAndStrings) {
    for (const MatchCase &c : kMatchCases) {
        SCOPED_TRACE(std::string("pattern '") + c.pattern + "' on '" + c.input + "'");
        Regexp re(c.pattern);
        // Even the pattern with the unknown block has to compile; its error, -4, appears only when
        // it is executed.
        ASSERT_NE(re.re, nullptr);
        EXPECT_EQ(re.exec(c.input), c.expected);
    }
}

TEST(RegexpMatch, NullArgumentsAreRefused) {
    Regexp re("a");
    // A null argument gives the error -1, so it cannot be mistaken for the 0 of a string that does
    // not match.
    EXPECT_EQ(xmlRegexpExec(nullptr, X("a")), -1);
    EXPECT_EQ(xmlRegexpExec(re.re, nullptr), -1);
    EXPECT_EQ(xmlRegexpCompile(nullptr), nullptr);
}

struct ErrorCase {
    const char *pattern;
    const char *message;  // the specific text inside "failed to compile: %s\n"
    // Zero-based position in the pattern where parsing stopped, which can lie behind the cause:
    // for "[b-a]" it is 4, the closing bracket. For "a{2,99999999999}" it is 13, the tenth digit
    // of the maximum, because nine digits still fit.
    int offset;
};

const ErrorCase kErrorCases[] = {
    {"a)", "xmlFAParseRegExp: extra characters", 1},
    {"a**", "xmlFAParseRegExp: extra characters", 2},
    {"a{2", "Unterminated quantifier", 3},
    {"a{2,3", "Unterminated quantifier", 5},
    {"a{2,x}", "Improper quantifier", 4},
    {"a{2,99999999999}", "Improper quantifier", 13},
    {"a{99999999999}", "Improper quantifier", 11},
    {"(a", "xmlFAParseAtom: expecting ')'", 2},
    {"\\q", "Wrong escape sequence, misuse of character '\\'", 1},
    {"\\p{Lu", "Expecting '}'", 5},
    {"\\pL", "Expecting '{'", 2},
    {"\\p{Lx}", "Expecting '}'", 4},
    {"\\p{Q}", "Unknown char property", 3},
    {"\\p{Ia}", "IsXXXX expected", 4},
    {"[]", "Expecting a char range", 1},
    {"[a[]", "Expecting a char range", 2},
    {"[^", "Expecting ']'", 2},
    {"[a-[", "Expecting ']'", 4},
    {"[a-]]", "xmlFAParseRegExp: extra characters", 4},
    {"[b-a]", "End of range is before start of range", 4},
    {"[a", "xmlFAParseCharClass: ']' expected", 2},
    {"[a-c-[b]", "xmlFAParseCharClass: ']' expected", 8},
    {"[a-c-[b", "charClassExpr: ']' expected", 7},
    {"[a-\\q]", "Invalid escape value", 4},
    {"[\\q]", "Invalid escape value", 2},
    {"[a-[]", "Expecting a char range", 4},
};

TEST(RegexpMatch, CompileErrorsCarryMessageExpressionAndOffset) {
    for (const ErrorCase &c : kErrorCases) {
        SCOPED_TRACE(std::string("pattern '") + c.pattern + "'");
        // Scoped to one case, so each pattern starts with a fresh capture.
        orvex::test::CaptureGenericErrors captured;
        // Clears the record of the previous case, which could otherwise pass for the error of this
        // one.
        xmlResetLastError();
        EXPECT_EQ(xmlRegexpCompile(X(c.pattern)), nullptr);
        const xmlError *err = xmlGetLastError();
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->domain, XML_DOMAIN_REGEXP);
        EXPECT_EQ(err->code, 1450);
        EXPECT_EQ(err->level, XML_LEVEL_FATAL);
        // The same text is checked twice: wrapped in the full message here, and bare in extraText1
        // below. extraText2 holds the expression and extraInt the offset.
        EXPECT_EQ(std::string(err->message), std::string("failed to compile: ") + c.message + "\n");
        ASSERT_NE(err->extraText1, nullptr);
        EXPECT_STREQ(err->extraText1, c.message);
        ASSERT_NE(err->extraText2, nullptr);
        EXPECT_STREQ(err->extraText2, c.pattern);
        EXPECT_EQ(err->extraInt, c.offset);
    }
}

TEST(RegexpHostile, DeepNestingIsRefusedCleanly) {
    // One pattern is balanced, the other never closes its groups. Both must give the same message,
    // so the depth limit has to strike before the missing ')' is noticed.
    for (std::string pattern : {std::string(100000, '(') + "a" + std::string(100000, ')'),
                                std::string(100000, '(')}) {
        orvex::test::CaptureGenericErrors captured;
        xmlResetLastError();
        EXPECT_EQ(xmlRegexpCompile(X(pattern.c_str())), nullptr);
        // Stops here on null, since the next line reads through the pointer.
        ASSERT_NE(xmlGetLastError(), nullptr);
        EXPECT_STREQ(xmlGetLastError()->extraText1, "Expression nested too deeply");
    }
    // A generous depth still compiles.
    Regexp ok(std::string(200, '(') + "a" + std::string(200, ')'));
    ASSERT_NE(ok.re, nullptr);
    // The 200 groups add nothing to the language, so the expression still matches just "a".
    EXPECT_EQ(ok.exec("a"), 1);
    // Nested subtraction is bounded too.
    std::string classes = "[a";
    // Grows to "[a-[a-[a..." with 1001 classes opened and none closed. Only the refusal is
    // checked, not its message.
    for (int i = 0; i < 1000; i++) classes += "-[a";
    orvex::test::CaptureGenericErrors captured;
    EXPECT_EQ(xmlRegexpCompile(X(classes.c_str())), nullptr);
}

TEST(RegexpHostile, QuadraticEpsilonEliminationIsBounded) {
    std::string pattern;
    // Each "a?" can be skipped, so from any position all later ones are reachable without input.
    // For 20,000 of them that makes about 200 million pairs, which is why the compiler has to give
    // up with an error.
    for (int i = 0; i < 20000; i++) pattern += "a?";
    orvex::test::CaptureGenericErrors captured;
    xmlResetLastError();
    EXPECT_EQ(xmlRegexpCompile(X(pattern.c_str())), nullptr);
    ASSERT_NE(xmlGetLastError(), nullptr);
    EXPECT_STREQ(xmlGetLastError()->extraText1, "Expression too complex");
    // Short runs still compile and match.
    pattern.resize(40);
    // The 40 characters kept are 20 whole copies of "a?", so 20 times "a" is the longest match and
    // 21 must fail.
    Regexp re(pattern);
    ASSERT_NE(re.re, nullptr);
    EXPECT_EQ(re.exec(std::string(20, 'a')), 1);
    EXPECT_EQ(re.exec(std::string(21, 'a')), 0);
}

TEST(RegexpHostile, HugeCountsAreNotUnrolled) {
    // The bounds are tested at the exact edge: one million repetitions match, one more does not.
    // Keeping the bound as a count avoids a state per repetition.
    Regexp re("a{0,1000000}");
    ASSERT_NE(re.re, nullptr);
    EXPECT_EQ(re.exec(std::string(1000000, 'a')), 1);
    EXPECT_EQ(re.exec(std::string(1000001, 'a')), 0);
    Regexp at("(ab){1000000,}c");
    ASSERT_NE(at.re, nullptr);
    // Two rounds of "ab" are far below the minimum, so the "c" cannot be reached.
    EXPECT_EQ(at.exec("ababc"), 0);
}

TEST(RegexpHostile, CatastrophicBacktrackingEndsQuickly) {
    // Contains no "b" although each pattern below ends in one, so a "no" requires all ways of
    // splitting the string to be ruled out.
    const std::string as(10000, 'a');
    // The patterns allow the same text to be divided in very many ways: (a+)+ alone can split n
    // letters in 2^(n-1) ways, so trying them one by one would not end.
    for (const char *pattern : {"(a*)*b", "(a+)+b", "(a|aa)*b", "(a|a)*b", "(\\w|a)*b"}) {
        SCOPED_TRACE(pattern);
        Regexp re(pattern);
        ASSERT_NE(re.re, nullptr);
        // The result is kept separate from the check because a negative value would mean that
        // matching was given up, and the test demands a proven 0.
        int r = re.exec(as);
        // Configurations are not explored twice: the non-match is proven
        // well within the save limit.
        EXPECT_EQ(r, 0);
        // The same compiled regexp is used again, which also shows that the long failed match left
        // nothing behind that spoils a later one.
        EXPECT_EQ(re.exec("aab"), 1);
    }
}

}  // namespace
