// Whole-string matching of highly ambiguous expressions, nested counted
// groups above all: the answers are compared with a reference matcher
// written here (sets of input positions, no automaton, no backtracking),
// on every short string and on long hostile ones. The inputs found by
// fuzzing that used to take exponential time are kept as regressions; that
// these tests end at all under the test timeout is the evidence that
// matching stays polynomial.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <orvex/xmlautomata.h>
#include <orvex/xmlregexp.h>

#include "regexp_test_util.h"
#include "support/alloc_fail.h"

namespace {


// ---- reference matcher ----
// A small subset of the syntax: letters, '.', groups, '|', and the
// quantifiers ?, *, +, {n}, {n,}, {n,m}. A node maps the set of positions
// where it may start to the set where it may end; a repetition iterates that
// map to a fixed point, so ambiguity costs nothing.

using Positions = std::vector<char>;  // Positions[i] != 0: position i is reachable

struct Node {
    enum Kind { Char, Any, Seq, Alt, Repeat } kind;
    char c = 0;
    int min = 1, max = 1;  // Repeat; max -1 unbounded
    std::vector<std::unique_ptr<Node>> kids;
};

class Reference {
public:
    explicit Reference(const std::string &pattern) : p_(pattern) {
        root_ = alternation();
        if (pos_ != p_.size()) ADD_FAILURE() << "reference cannot parse " << pattern;
    }

    bool matches(const std::string &s) const {
        s_ = &s;
        Positions start(s.size() + 1, 0);
        start[0] = 1;
        return eval(*root_, start)[s.size()] != 0;
    }

private:
    std::unique_ptr<Node> alternation() {
        auto alt = std::make_unique<Node>(Node{Node::Alt, 0, 1, 1, {}});
        alt->kids.push_back(sequence());
        while (pos_ < p_.size() && p_[pos_] == '|') {
            pos_++;
            alt->kids.push_back(sequence());
        }
        return alt;
    }

    std::unique_ptr<Node> sequence() {
        auto seq = std::make_unique<Node>(Node{Node::Seq, 0, 1, 1, {}});
        while (pos_ < p_.size() && p_[pos_] != '|' && p_[pos_] != ')') {
            std::unique_ptr<Node> atom;
            if (p_[pos_] == '(') {
                pos_++;
                atom = alternation();
                pos_++;  // ')'
            } else {
                atom = std::make_unique<Node>(Node{p_[pos_] == '.' ? Node::Any : Node::Char, 0, 1, 1, {}});
                atom->c = p_[pos_++];
            }
            seq->kids.push_back(quantified(std::move(atom)));
        }
        return seq;
    }

    std::unique_ptr<Node> quantified(std::unique_ptr<Node> atom) {
        if (pos_ >= p_.size()) return atom;
        int min, max;
        switch (p_[pos_]) {
            case '?': min = 0, max = 1; break;
            case '*': min = 0, max = -1; break;
            case '+': min = 1, max = -1; break;
            case '{': {
                size_t end = p_.find('}', pos_);
                std::string body = p_.substr(pos_ + 1, end - pos_ - 1);
                size_t comma = body.find(',');
                min = std::stoi(body.substr(0, comma));
                max = comma == std::string::npos          ? min
                      : comma + 1 == body.size()           ? -1
                                                           : std::stoi(body.substr(comma + 1));
                pos_ = end;
                break;
            }
            default: return atom;
        }
        pos_++;
        auto rep = std::make_unique<Node>(Node{Node::Repeat, 0, 1, 1, {}});
        rep->min = min;
        rep->max = max;
        rep->kids.push_back(std::move(atom));
        return rep;
    }

    static void unite(Positions &into, const Positions &from) {
        for (size_t i = 0; i < into.size(); i++) into[i] |= from[i];
    }

    Positions eval(const Node &n, const Positions &in) const {
        const std::string &s = *s_;
        Positions out(in.size(), 0);
        switch (n.kind) {
            case Node::Char:
            case Node::Any:
                for (size_t i = 0; i < s.size(); i++)
                    if (in[i] && (n.kind == Node::Any ? s[i] != '\n' && s[i] != '\r' : s[i] == n.c))
                        out[i + 1] = 1;
                return out;
            case Node::Seq: {
                Positions cur = in;
                for (const auto &k : n.kids) cur = eval(*k, cur);
                return cur;
            }
            case Node::Alt:
                for (const auto &k : n.kids) unite(out, eval(*k, in));
                return out;
            case Node::Repeat: {
                Positions cur = in;
                for (int i = 0; i < n.min; i++) cur = eval(*n.kids[0], cur);
                // acc(k+1) = cur | f(acc(k)) grows to a fixed point: the
                // union of all the counts from min to max.
                Positions acc = cur;
                for (int k = n.min; n.max < 0 || k < n.max; k++) {
                    Positions next = cur;
                    unite(next, eval(*n.kids[0], acc));
                    if (next == acc) break;
                    acc = std::move(next);
                }
                return acc;
            }
        }
        return out;
    }

    std::string p_;
    size_t pos_ = 0;
    std::unique_ptr<Node> root_;
    mutable const std::string *s_ = nullptr;
};

// Every string over `alphabet` of length up to maxLen.
std::vector<std::string> allStrings(const std::string &alphabet, size_t maxLen) {
    std::vector<std::string> out{""};
    for (size_t begin = 0, len = 1; len <= maxLen; len++) {
        size_t end = out.size();
        for (size_t i = begin; i < end; i++)
            for (char c : alphabet) out.push_back(out[i] + c);
        begin = end;
    }
    return out;
}

std::string repeat(const std::string &unit, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += unit;
    return s;
}

// Nested counts, counted groups that match the empty string, unbounded
// counts around bounded ones, branches that overlap: the shapes that make a
// backtracking search explode.
const char *const kNestedCounterPatterns[] = {
    "((a|aa){9}){1,}b",
    "((a|aa){9}){1,}",
    "((a|ab|b){2,3}){2,}",
    "((a?){3}){2,4}a",
    "(((a|b)*){2}c){1,3}",
    "((a{1,3}){2,4}){1,}b",
    "((a|aa){0,5}){3}(b|ab)",
    "(a{2}|a{3}){2,}",
    "((ab|a)(ba|b)?){1,4}",
    "(a*b*){5,}c",
    "((a|b|ab|ba){3}){1,}",
    "(c(a|aa){1,}){2,3}b",
    "((a{0,2}){0,3}){0,4}",
    "(((a{1,2}){1,2}){1,2}){1,2}",
    "((a|){4}b|(b|){3}a){2,}",
    "((a|aa)+){2}((b|bb){3}){1,}",
    "(a|b|.){3,}(ab){2}",
};

// Shapes the automaton construction used to get wrong: a group whose
// content ends in an inner loop and is skipped as a whole, a new repetition
// against one more character on the same transition, and increments of
// nested counters met on one epsilon walk.
const char *const kConstructionPatterns[] = {
    "(a(b)*)*", "((a(b)*)*)c", "(a(b)+)*", "(a(b|c)*)*b", "(b+){3}",
    "(ab+){2,3}", "((a?){2}){2}", "((a*){2}c){3}", "(((a|b)*){2}c){1,3}",
};

// Compiles pattern and checks xmlRegexpExec against the reference matcher
// on every input.
void expectAgreement(const std::string &pattern, const std::vector<std::string> &inputs) {
    SCOPED_TRACE(pattern);
    Regexp re(pattern);
    ASSERT_NE(re.re, nullptr);
    Reference ref(pattern);
    for (const std::string &s : inputs)
        ASSERT_EQ(re.exec(s), ref.matches(s) ? 1 : 0)
            << "input \"" << (s.size() <= 40 ? s : s.substr(0, 40) + "...") << "\" of "
            << s.size() << " bytes";
}

TEST(RegexpAmbiguity, ConstructionCornersAgreeWithTheReference) {
    const std::vector<std::string> inputs = allStrings("abc", 6);
    for (const char *pattern : kConstructionPatterns) expectAgreement(pattern, inputs);
}

// The same corner in push mode, built through the automata interface like
// (b+){3}: after elimination one state has two transitions on b into
// itself, one of them starting a new repetition. The automaton counts as
// deterministic, yet the executor must keep a choice between them.
TEST(RegexpAmbiguity, PushModeKeepsTheChoiceOfANewRepetition) {
    xmlAutomataPtr am = xmlNewAutomata();
    ASSERT_NE(am, nullptr);
    xmlAutomataStatePtr start = xmlAutomataGetInitState(am);
    int counter = xmlAutomataNewCounter(am, 2, 2);
    xmlAutomataStatePtr inside = xmlAutomataNewTransition(am, start, nullptr, X("b"), nullptr);
    xmlAutomataNewTransition(am, inside, inside, X("b"), nullptr);
    xmlAutomataNewCountedTrans(am, inside, start, counter);
    xmlAutomataSetFinalState(am, xmlAutomataNewCounterTrans(am, inside, nullptr, counter));
    xmlRegexpPtr re = xmlAutomataCompile(am);
    xmlFreeAutomata(am);
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(xmlRegexpIsDeterminist(re), 1);
    for (int n = 1; n <= 6; n++) {
        SCOPED_TRACE(n);
        xmlRegExecCtxtPtr exec = xmlRegNewExecCtxt(re, nullptr, nullptr);
        ASSERT_NE(exec, nullptr);
        for (int i = 0; i < n; i++) EXPECT_GE(xmlRegExecPushString(exec, X("b"), nullptr), 0);
        EXPECT_EQ(xmlRegExecPushString(exec, nullptr, nullptr), n >= 3 ? 1 : 0);
        xmlRegFreeExecCtxt(exec);
    }
    xmlRegFreeRegexp(re);
}

// Random expressions over a and b: groups nested three deep, branches
// (empty ones too), every quantifier with small bounds.
std::string randomExpression(std::mt19937 &rng, int depth) {
    std::string out;
    int branches = rng() % 3 == 0 ? 1 + static_cast<int>(rng() % 3) : 1;
    for (int b = 0; b < branches; b++) {
        if (b > 0) out += '|';
        int pieces = static_cast<int>(rng() % 4);
        for (int i = 0; i < pieces; i++) {
            std::string atom = depth > 0 && rng() % 3 == 0
                                   ? "(" + randomExpression(rng, depth - 1) + ")"
                                   : std::string(1, "ab"[rng() % 2]);
            int n = static_cast<int>(rng() % 3), extra = static_cast<int>(rng() % 3);
            switch (rng() % 8) {
                case 0: atom += '?'; break;
                case 1: atom += '*'; break;
                case 2: atom += '+'; break;
                case 3: atom += "{" + std::to_string(n) + "," + std::to_string(n + extra) + "}"; break;
                case 4: atom += "{" + std::to_string(n) + ",}"; break;
                case 5: atom += "{" + std::to_string(n + 1) + "}"; break;
                default: break;
            }
            out += atom;
        }
    }
    return out;
}

TEST(RegexpAmbiguity, RandomExpressionsAgreeWithTheReference) {
    std::mt19937 rng(20261222);
    const std::vector<std::string> inputs = allStrings("ab", 6);
    for (int k = 0; k < 2000; k++) {
        expectAgreement(randomExpression(rng, 3), inputs);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(RegexpAmbiguity, NestedCountersAgreeWithTheReferenceOnShortStrings) {
    const std::vector<std::string> inputs = allStrings("abc", 7);
    for (const char *pattern : kNestedCounterPatterns) expectAgreement(pattern, inputs);
}

TEST(RegexpAmbiguity, NestedCountersAgreeWithTheReferenceOnLongInputs) {
    std::vector<std::string> inputs;
    for (int n : {37, 64, 200}) {
        std::string as(static_cast<size_t>(n), 'a');
        for (const char *tail : {"", "b", "c", "ab", "ba", "cb"}) inputs.push_back(as + tail);
        inputs.push_back(repeat("ab", n));
        inputs.push_back(repeat("ab", n) + "c");
        inputs.push_back(repeat("aab", n / 3) + "a");
        inputs.push_back(repeat("caa", n / 3) + "b");
    }
    for (const char *pattern : kNestedCounterPatterns) expectAgreement(pattern, inputs);
}

// Large counts nested three deep. Counts far above the input length only
// matter as "reached the minimum or not", so they stay cheap; counts below
// it keep thousands of counter combinations alive at each position, all
// needed for the exact answer.
TEST(RegexpAmbiguity, DeeplyNestedLargeCountsStayExact) {
    struct Case {
        const char *pattern;
        std::string input;
    } cases[] = {
        {"((a{0,12}){0,12}){0,12}b", std::string(100, 'a')},
        {"((a{0,12}){0,12}){0,12}b", std::string(100, 'a') + "b"},
        {"((a{0,10}){0,10}){0,10}b", std::string(999, 'a') + "b"},
        {"((a{0,10}){0,10}){0,10}b", std::string(1000, 'a') + "b"},
        {"((a{0,10}){0,10}){0,10}b", std::string(1001, 'a') + "b"},
        {"((a{2,30}){3,30}){2,}", std::string(299, 'a')},
        {"((a{2,30}){3,30}){2,}", std::string(11, 'a')},
        {"((a{2,30}){3,30}){2,}", std::string(12, 'a')},
        {"(((a|b){1,1000}){1,1000}){1,1000}c", repeat("ab", 300) + "b"},
        {"(((a|b){1,1000}){1,1000}){1,1000}c", repeat("ab", 300) + "c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        Regexp re(c.pattern);
        ASSERT_NE(re.re, nullptr);
        EXPECT_EQ(re.exec(c.input), Reference(c.pattern).matches(c.input) ? 1 : 0)
            << c.input.size() << " bytes";
    }
}

// Past the work limit of one match (counts nested three deep on an input
// many times longer than the counts) the answer is the internal-error
// result -1, never a guess.
TEST(RegexpAmbiguity, WorkLimitGivesAnErrorNotAGuess) {
    struct Case {
        const char *pattern;
        std::string input;
    } cases[] = {
        {"(((a|b){1,1000}){1,1000}){1,1000}c", repeat("ab", 3000) + "c"},
        {"(((a|b){1,1000}){1,1000}){1,1000}c", repeat("ab", 3000) + "b"},
        {"((a{0,30}){0,30}){0,30}b", std::string(5000, 'a')},
        {"((a{0,30}){0,30}){0,30}b", std::string(500, 'a') + "b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        Regexp re(c.pattern);
        ASSERT_NE(re.re, nullptr);
        int expected = Reference(c.pattern).matches(c.input) ? 1 : 0;
        int r = re.exec(c.input);
        EXPECT_TRUE(r == expected || r == -1) << r;
    }
}

// The inputs that fuzzing found (fuzz/crashes/regexp_match): the first line
// is the expression, the others the values. The expression ends in U+000B,
// which is not an XML character and never matches, so every value fails;
// with a backtracking search the failure took exponential time.
const char kFuzzPattern[] =
    "(([\\t-|\\\\W]IsBasiicanLt}*Y_S.|XS*b+sx|cb||;|\\W*\\S.*||;*a=){9}){1,}\x0b";
const char *const kFuzzValues[] = {
    "a|3*BasiicanLt}*Y_S.|XS*b+sx|cb||;|\\cb||;|\\W*\\S.*||;*a=){9}){1,}\x0b" "a",
    "",
    "a|1})+",
    "|}3\xd9\x94\x11",
};

TEST(RegexpAmbiguity, FuzzedNestedCountsFailWithoutBlowingUp) {
    Regexp re(kFuzzPattern);
    ASSERT_NE(re.re, nullptr);
    for (const char *value : kFuzzValues) EXPECT_EQ(re.exec(value), 0) << value;
}

// The same expression ending in a character that can match. The branch
// \W*\S.* takes a run of non-word characters (line ends included), one
// non-space, then anything up to a line end; the empty branches fill the
// other counts. The values that fail make a backtracking search try every
// way of splitting them among the nine branches and the repetitions.
TEST(RegexpAmbiguity, FuzzedNestedCountsStillMatchWhatTheyShould) {
    std::string pattern = kFuzzPattern;
    pattern.back() = 'a';
    Regexp re(pattern);
    ASSERT_NE(re.re, nullptr);
    const std::string body = "a|3*BasiicanLt}*Y_S.|XS*b+sx|cb||;|\\cb||;|\\W*\\S.*||;*a=){9}){1,}";
    struct {
        std::string value;
        int expected;
    } cases[] = {
        {"a", 1},  // nine empty counts, then the final "a"
        {"", 0},
        {"xa", 1},
        {body + "a", 1},
        {body + "b", 0},
        {repeat(body, 40) + "a", 1},
        {repeat(body, 40) + "b", 0},
        // A line end is taken only by \W*, which needs a non-space after
        // it: here only the final "a" follows.
        {repeat(body, 40) + "\na", 0},
        {"\n" + body + "a", 1},
        {repeat(body, 40) + "\n" + body + "a", 1},
        // Twelve line ends: more than nine counts, so the outer group
        // repeats.
        {repeat(body + "\n", 12) + "aa", 1},
        {repeat(body + "\n", 12) + "a", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(re.exec(c.value), c.expected) << c.value.size() << " bytes";
}

// Each allocation of an ambiguous match may fail: the answer is then -1,
// reported as a memory error, never a wrong "no".
TEST(RegexpAmbiguity, AllocationFailuresGiveAnErrorNotAWrongAnswer) {
    Regexp re("((a|aa){2,3}){1,}(b|ab)");
    ASSERT_NE(re.re, nullptr);
    const std::string input = std::string(300, 'a') + "b";
    ASSERT_EQ(re.exec(input), 1);
    long attempts = orvex::test::SweepAllocationFailures(
        [&] { return re.exec(input); },
        [](int r, const orvex::test::SweepStep &step) {
            return r == -1 && step.messages.find("Memory allocation failed") != std::string::npos;
        });
    EXPECT_GT(attempts, 3);
}

}  // namespace
