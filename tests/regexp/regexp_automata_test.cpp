// Automata over strings: construction, determinism, the compact form and
// when it is chosen, push execution in both forms with callbacks, wildcards,
// negation, counters and all-groups, listing acceptable tokens, the debug
// dump, and allocation failures.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <orvex/xmlautomata.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlregexp.h>

#include "support/alloc_fail.h"
#include "support/capture_errors.h"

namespace {

// Reinterprets the bytes in place and copies nothing, so the result lives only as long as its
// argument. A c_str() of a temporary, as in LargeChoicesOfNames, must be used up within the same
// full expression.
const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// Prints into a memory stream so that tests can compare the dump as a string. A null regexp is a
// valid argument and prints a line of its own.
std::string dump(xmlRegexpPtr re) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    xmlRegexpPrint(f, re);
    // The stream has to be closed before buf and len are read, because open_memstream makes them
    // valid only on a flush or a close. After that the buffer belongs to the caller, hence the
    // free below.
    std::fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

// The form is inferred from outside: the dump of a compact automaton reports no states, and such
// an automaton must also be deterministic. Both signs are required.
bool isCompact(xmlRegexpPtr re) {
    return dump(re).find("0 states:") != std::string::npos && xmlRegexpIsDeterminist(re) == 1;
}

// Owns the construction context and the regexp compiled from it, and frees both. States are bare
// pointers tied to `am`; they are not freed one by one.
struct Automaton {
    Automaton() : am(xmlNewAutomata()) { start = xmlAutomataGetInitState(am); }
    ~Automaton() {
        xmlRegFreeRegexp(re);
        xmlFreeAutomata(am);
    }
    // A copy would hold the same two handles and free them a second time.
    Automaton(const Automaton &) = delete;
    Automaton &operator=(const Automaton &) = delete;
    xmlAutomataStatePtr state() { return xmlAutomataNewState(am); }
    // A null `to` makes the library create the target, and the new state is returned. Calls can
    // therefore be nested into a chain: on(on(x, nullptr, "b"), nullptr, "c") adds two states
    // after x.
    xmlAutomataStatePtr on(xmlAutomataStatePtr from, xmlAutomataStatePtr to, const char *token,
                           void *data = nullptr) {
        return xmlAutomataNewTransition(am, from, to, X(token), data);
    }
    // ASSERT_EQ needs a function returning void and leaves only this helper, so the calling test
    // goes on after a failure.
    void final(xmlAutomataStatePtr s) { ASSERT_EQ(xmlAutomataSetFinalState(am, s), 0); }
    // Keeps the result in `re` for the destructor. Call it once per object, since a second call
    // would overwrite the pointer without freeing the first regexp.
    xmlRegexpPtr compile() {
        re = xmlAutomataCompile(am);
        return re;
    }
    xmlAutomataPtr am;
    xmlAutomataStatePtr start;
    // Stays null in tests that never compile, and the destructor passes that null on to
    // xmlRegFreeRegexp.
    xmlRegexpPtr re = nullptr;
};

// One run over a compiled regexp. Tests declare it after the Automaton, so reverse destruction
// order frees the run before the regexp it was created from.
struct Exec {
    explicit Exec(xmlRegexpPtr re, xmlRegExecCallbacks cb = nullptr, void *data = nullptr)
        : ctxt(xmlRegNewExecCtxt(re, cb, data)) {}
    ~Exec() { xmlRegFreeExecCtxt(ctxt); }
    Exec(const Exec &) = delete;
    Exec &operator=(const Exec &) = delete;
    // A null token stands for the end of the input. In the tests below, 1 means that the input so
    // far is accepted, 0 that more is needed and -1 that a token was refused.
    int push(const char *v, void *data = nullptr) {
        return xmlRegExecPushString(ctxt, v ? X(v) : nullptr, data);
    }
    // Pushes a name and its namespace as one qualified token, which error reports show joined as
    // "name|namespace".
    int push2(const char *v, const char *ns, void *data = nullptr) {
        return xmlRegExecPushString2(ctxt, X(v), X(ns), data);
    }
    // Lists the tokens acceptable in the current state or, with fromError, in the state where a
    // token was refused. The result holds the nbval normal tokens first, then the *nbneg sink
    // tokens, so callers can tell the groups apart by position.
    std::vector<std::string> next(int *nbneg, int *terminal, bool fromError = false,
                                  std::string *rejected = nullptr) {
        xmlChar *values[16];
        // Capacity of `values` on the way in, number of normal tokens stored on the way out.
        int nbval = 16;
        const xmlChar *err = nullptr;
        int r = fromError ? xmlRegExecErrInfo(ctxt, &err, &nbval, nbneg, values, terminal)
                          : xmlRegExecNextValues(ctxt, &nbval, nbneg, values, terminal);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(r, 0);
        if (rejected != nullptr) *rejected = err ? reinterpret_cast<const char *>(err) : "(none)";
        std::vector<std::string> out;
        for (int i = 0; i < nbval + *nbneg; i++) out.emplace_back(reinterpret_cast<char *>(values[i]));
        return out;
    }
    xmlRegExecCtxtPtr ctxt;
};

// start -a-> s1 (final) -b-> s2 (final); `general` adds an unused counter,
// which keeps the automaton in the general form.
void buildAB(Automaton &a, bool general) {
    xmlAutomataStatePtr s1 = a.on(a.start, nullptr, "a");
    xmlAutomataStatePtr s2 = a.on(s1, nullptr, "b");
    // With both states final, "a" alone is already accepted, so each of the first two pushes in
    // PushAcceptsThenRejectsForGood returns 1.
    a.final(s1);
    a.final(s2);
    if (general) xmlAutomataNewCounter(a.am, 0, 1);
}

TEST(RegexpAutomata, PushAcceptsThenRejectsForGood) {
    for (bool general : {false, true}) {
        SCOPED_TRACE(general ? "general form" : "compact form");
        Automaton a;
        buildAB(a, general);
        ASSERT_NE(a.compile(), nullptr);
        EXPECT_EQ(isCompact(a.re), !general);
        // The run starts at the initial state and carries its position from push to push; the
        // numbered results below depend on that order.
        Exec e(a.re);
        EXPECT_EQ(e.push("a"), 1);
        EXPECT_EQ(e.push("b"), 1);
        EXPECT_EQ(e.push(nullptr), 1);
        EXPECT_EQ(e.push("c"), -1);
        // A refusal is permanent: neither a token that was valid at the start nor the end of the
        // input brings the run back.
        EXPECT_EQ(e.push("a"), -1);
        EXPECT_EQ(e.push(nullptr), -1);
        // Starting at -1 shows that the call really stored the 0 and the 1 expected below.
        int nbneg = -1, terminal = -1;
        std::string rejected;
        EXPECT_TRUE(e.next(&nbneg, &terminal, true, &rejected).empty());
        // The first refused token is kept; the later "a" and the end of input do not replace it.
        // The list is empty because s2 has no way out.
        EXPECT_EQ(rejected, "c");
        EXPECT_EQ(nbneg, 0);
        EXPECT_EQ(terminal, 1);  // s2 is final
    }
}

TEST(RegexpAutomata, EndOfInputOnANonFinalStateLeavesTheStatusAlone) {
    for (bool general : {false, true}) {
        Automaton a;
        xmlAutomataStatePtr s1 = a.on(a.start, nullptr, "a");
        a.final(a.on(s1, nullptr, "b"));
        if (general) xmlAutomataNewCounter(a.am, 0, 1);
        ASSERT_NE(a.compile(), nullptr);
        Exec e(a.re);
        EXPECT_EQ(e.push("a"), 0);
        // The end of input on s1, which is not final, reports 0 and not -1. It does not close the
        // run either, so "b" can still follow.
        EXPECT_EQ(e.push(nullptr), 0);
        EXPECT_EQ(e.push("b"), 1);  // still running
        std::string rejected;
        int nbneg, terminal;
        // next() reads nbneg right after the call, so the library has to fill it in even when
        // there is no refused token to report.
        e.next(&nbneg, &terminal, true, &rejected);
        EXPECT_EQ(rejected, "(none)");
    }
}

// Each block builds a small automaton and asks whether one token could lead to two different
// targets.
TEST(RegexpAutomata, DeterminismOfAutomata) {
    {
        Automaton a;  // same token, different targets
        a.final(a.on(a.start, nullptr, "x"));
        a.final(a.on(a.start, nullptr, "x"));
        // Asked before compile(), because compiling empties the construction context.
        EXPECT_EQ(xmlAutomataIsDeterminist(a.am), 0);
        ASSERT_NE(a.compile(), nullptr);
        EXPECT_EQ(xmlRegexpIsDeterminist(a.re), 0);
        EXPECT_FALSE(isCompact(a.re));
        Exec e(a.re);
        // Either "x" transition ends in a final state, so the push is accepted whichever is taken.
        EXPECT_EQ(e.push("x"), 1);
    }
    {
        Automaton a;  // same token, same target: the duplicate goes
        xmlAutomataStatePtr t = a.on(a.start, nullptr, "x");
        a.on(a.start, t, "x");
        a.final(t);
        EXPECT_EQ(xmlAutomataIsDeterminist(a.am), 1);
        ASSERT_NE(a.compile(), nullptr);
        EXPECT_TRUE(isCompact(a.re));
    }
    {
        Automaton a;  // a wildcard overlaps any name in the same namespace
        a.final(xmlAutomataNewTransition2(a.am, a.start, nullptr, X("x"), X("urn:a"), nullptr));
        // In a transition the name "*" is a wildcard, here limited to urn:a. The token x in urn:a
        // thus fits both transitions, and they have different targets.
        a.final(xmlAutomataNewTransition2(a.am, a.start, nullptr, X("*"), X("urn:a"), nullptr));
        EXPECT_EQ(xmlAutomataIsDeterminist(a.am), 0);
    }
    {
        Automaton a;  // different namespaces do not overlap
        a.final(xmlAutomataNewTransition2(a.am, a.start, nullptr, X("*"), X("urn:b"), nullptr));
        a.final(xmlAutomataNewTransition2(a.am, a.start, nullptr, X("x"), X("urn:a"), nullptr));
        EXPECT_EQ(xmlAutomataIsDeterminist(a.am), 1);
    }
    // The error value -1 is distinct from 0, which means "not deterministic"; a caller testing
    // only for non-zero would confuse -1 with 1.
    EXPECT_EQ(xmlAutomataIsDeterminist(nullptr), -1);
    EXPECT_EQ(xmlRegexpIsDeterminist(nullptr), -1);
}

TEST(RegexpAutomata, DeterminismOfExpressions) {
    // What decides is whether one character can select two different targets. In (ab){2,3}a, an
    // "a" after two rounds may open the third round or be the closing one, giving 0. With c as the
    // closing character the two choices differ, giving 1.
    const struct {
        const char *pattern;
        int determinist;
    } cases[] = {
        {"(a|b)*c", 1}, {"(a|ab)", 0},    {"a*a", 0},        {"ab|ac", 0},
        {"a|b", 1},     {"a{2,3}", 1},    {"(ab){2,3}a", 0}, {"(ab){2,3}c", 1},
        // Branches sharing their target do not compete; those that part do.
        {"[a-c]|b", 1}, {"[a-c]x|dy", 1}, {"[a-c]x|by", 0}, {"\\dx|ay", 1},
        {"\\dx|\\p{Nd}y", 0}, {"\\p{Lu}x|\\p{Ll}y", 1}, {"\\p{L}x|\\p{Ll}y", 0},
        {".x|\\ny", 0}, {"\\sx|\\Sy", 1}, {"[^a]x|ay", 1}, {"[^a]x|by", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        xmlRegexpPtr re = xmlRegexpCompile(X(c.pattern));
        ASSERT_NE(re, nullptr);
        EXPECT_EQ(xmlRegexpIsDeterminist(re), c.determinist);
        xmlRegFreeRegexp(re);
    }
}

TEST(RegexpAutomata, CompactFormIsChosenExactlyWhenAllowed) {
    // Each variant adds one feature to the same a-b chain, so a failure points to the feature that
    // wrongly allowed or prevented the compact form.
    enum Variant { Plain, NonDeterministic, Counter, Negated, Counted };
    for (Variant v : {Plain, NonDeterministic, Counter, Negated, Counted}) {
        SCOPED_TRACE(v);
        Automaton a;
        xmlAutomataStatePtr s1 = a.on(a.start, nullptr, "a");
        a.final(a.on(s1, nullptr, "b"));
        switch (v) {
            // The second "b" target is final too, which keeps the expected result of the last push
            // at 1.
            case NonDeterministic: a.final(a.on(s1, nullptr, "b")); break;
            // No transition refers to this counter; its mere existence rules out the compact form.
            case Counter: xmlAutomataNewCounter(a.am, 1, 1); break;
            case Negated: xmlAutomataNewNegTrans(a.am, s1, nullptr, X("z"), nullptr, nullptr); break;
            case Counted: xmlAutomataNewCountTrans(a.am, s1, nullptr, X("c"), 1, 1, nullptr); break;
            default: break;
        }
        ASSERT_NE(a.compile(), nullptr);
        EXPECT_EQ(isCompact(a.re), v == Plain);
        Exec e(a.re);
        // The additions do not disturb the a-b path: the negated transition takes only qualified
        // tokens, and the counted one asks for "c".
        EXPECT_EQ(e.push("a"), 0);
        EXPECT_EQ(e.push("b"), 1);
    }
    // Expressions over characters never use the compact form.
    xmlRegexpPtr re = xmlRegexpCompile(X("ab"));
    EXPECT_FALSE(isCompact(re));
    xmlRegFreeRegexp(re);
}

// One recorded callback. The pointers serve as identities and are compared by address, never read
// through.
struct Call {
    std::string token;
    void *transdata;
    void *inputdata;
};
// Points at a vector local to one loop iteration, so it must be set again before any push of a run
// that uses record().
std::vector<Call> *gCalls;
void *gContextData;

// The first parameter is typed as an execution context, but what arrives is the data pointer given
// to xmlRegNewExecCtxt. It is therefore compared with gContextData and must not be used as a
// context.
void record(xmlRegExecCtxtPtr ctxtData, const xmlChar *token, void *transdata, void *inputdata) {
    EXPECT_EQ(static_cast<void *>(ctxtData), gContextData);
    gCalls->push_back({reinterpret_cast<const char *>(token), transdata, inputdata});
}

TEST(RegexpAutomata, CallbacksReportEveryTransitionTaken) {
    // Only the addresses of these variables matter; distinct ones reveal swapped arguments.
    int ta = 1, tb = 2, in = 3, ctx = 4;
    for (bool general : {false, true}) {
        SCOPED_TRACE(general ? "general form" : "compact form");
        std::vector<Call> calls;
        gCalls = &calls;
        gContextData = &ctx;
        Automaton a;
        xmlAutomataStatePtr s1 = a.on(a.start, nullptr, "a", &ta);
        a.final(a.on(s1, nullptr, "b", &tb));
        if (general) xmlAutomataNewCounter(a.am, 0, 1);
        ASSERT_NE(a.compile(), nullptr);
        Exec e(a.re, record, &ctx);
        // This push carries no data on purpose: it is the one that separates the two forms in the
        // call count below.
        EXPECT_EQ(e.push("a", nullptr), 0);
        EXPECT_EQ(e.push("b", &in), 1);
        // The general form calls back only for pushes with data; the
        // compact form for every transition of an automaton with data.
        ASSERT_EQ(calls.size(), general ? 1u : 2u);
        const Call &last = calls.back();
        EXPECT_EQ(last.token, "b");
        EXPECT_EQ(last.transdata, &tb);
        EXPECT_EQ(last.inputdata, &in);
        // In the general form calls[0] is already the call for "b", so the check for &ta applies
        // to the compact form only.
        if (!general) EXPECT_EQ(calls[0].transdata, &ta);
    }
}

TEST(RegexpAutomata, QualifiedNamesAndWildcards) {
    Automaton a;
    xmlAutomataStatePtr s1 =
        xmlAutomataNewTransition2(a.am, a.start, nullptr, X("x"), X("urn:a"), nullptr);
    xmlAutomataStatePtr s2 =
        xmlAutomataNewTransition2(a.am, s1, nullptr, X("*"), X("urn:a"), nullptr);
    // A wildcard without a namespace takes unqualified tokens only. It accepts "local" below, yet
    // refuses the qualified long name pushed from the same state.
    xmlAutomataStatePtr s3 = a.on(s2, nullptr, "*");
    a.final(s3);
    ASSERT_NE(a.compile(), nullptr);
    {
        Exec e(a.re);
        EXPECT_EQ(e.push2("x", "urn:a"), 0);
        EXPECT_EQ(e.push2("anything", "urn:a"), 0);
        EXPECT_EQ(e.push("local"), 1);
    }
    {
        Exec e(a.re);  // a pushed '*' is an ordinary character
        // The start state wants the name x, so a pushed "*" does not act as a wildcard from the
        // input side.
        EXPECT_EQ(e.push2("*", "urn:a"), -1);
    }
    {
        Exec e(a.re);
        EXPECT_EQ(e.push2("x", "urn:a"), 0);
        // The name would fit the wildcard, but urn:b is not urn:a.
        EXPECT_EQ(e.push2("y", "urn:b"), -1);
    }
    {
        Exec e(a.re);  // the joined token may exceed any local buffer
        std::string longName(400, 'n');
        EXPECT_EQ(e.push2("x", "urn:a"), 0);
        // Joined, this token has 400 + 1 + 5 = 406 characters; the next one has 801.
        EXPECT_EQ(e.push2(longName.c_str(), "urn:a"), 0);
        EXPECT_EQ(e.push2(longName.c_str(), longName.c_str()), -1);
        std::string rejected;
        int nbneg, terminal;
        e.next(&nbneg, &terminal, true, &rejected);
        EXPECT_EQ(rejected, longName + "|" + longName);
    }
}

TEST(RegexpAutomata, NegatedTransitionsMatchOnlyQualifiedTokens) {
    Automaton a;
    // Matches names other than x, but only in tokens that carry a namespace. That is why "y"
    // passes below with urn:a and fails without it.
    a.final(xmlAutomataNewNegTrans(a.am, a.start, nullptr, X("x"), nullptr, nullptr));
    ASSERT_NE(a.compile(), nullptr);
    {
        Exec e(a.re);
        EXPECT_EQ(e.push2("y", "urn:a"), 1);
    }
    {
        Exec e(a.re);
        EXPECT_EQ(e.push("y"), -1);
    }
    {
        Exec e(a.re);
        int nbneg, terminal;
        // A negated transition is listed with the prefix "not ", so the entry is a description and
        // not a token that could be pushed.
        EXPECT_EQ(e.next(&nbneg, &terminal), std::vector<std::string>{"not x"});
        EXPECT_EQ(terminal, 0);
    }
}

// The shape validators give a bounded repetition: start -a-> loop, loop
// counted back to start, and a counter test out to the final state.
TEST(RegexpAutomata, CountersBoundRepetitions) {
    Automaton a;
    // The counter counts returns to the start, not tokens. The first "a" needs no return, so 1 to
    // 2 returns mean 2 to 3 times "a".
    int counter = xmlAutomataNewCounter(a.am, 1, 2);  // two to three times
    xmlAutomataStatePtr loop = a.on(a.start, nullptr, "a");
    xmlAutomataNewCountedTrans(a.am, loop, a.start, counter);
    // This exit consumes no token; it is open only while the counter is between 1 and 2.
    xmlAutomataStatePtr out = xmlAutomataNewCounterTrans(a.am, loop, nullptr, counter);
    a.final(out);
    ASSERT_NE(a.compile(), nullptr);
    // Returns taken for n = 1, 2, 3 are 0, 1, 2. The end of input is therefore accepted for 2 and
    // 3, and the fourth "a" would need a third return.
    for (int n = 1; n <= 4; n++) {
        SCOPED_TRACE(n);
        Exec e(a.re);
        int last = 0;
        for (int i = 0; i < n; i++) last = e.push("a");
        if (n == 4) {
            EXPECT_EQ(last, -1);
            continue;
        }
        // Even with enough tokens the push itself gives 0, since the final state is reached
        // through the counter test, which the end of input triggers below.
        EXPECT_EQ(last, 0);
        int nbneg, terminal;
        std::vector<std::string> next = e.next(&nbneg, &terminal);
        // Another "a" is offered while the counter is below its maximum.
        EXPECT_EQ(next.size(), n < 3 ? 1u : 0u);
        EXPECT_EQ(e.push(nullptr), n >= 2 ? 1 : 0);
    }
    // A counted transition needs a valid counter index; -1, the error result of
    // xmlAutomataNewCounter, is refused.
    EXPECT_EQ(xmlAutomataNewCountedTrans(a.am, a.start, nullptr, -1), nullptr);
}

TEST(RegexpAutomata, CountAndOnceTransitions) {
    Automaton a;  // b between one and two times is expressed by its counter
    xmlAutomataStatePtr s = xmlAutomataNewOnceTrans(a.am, a.start, nullptr, X("a"), 1, 1, nullptr);
    xmlAutomataStatePtr t = xmlAutomataNewCountTrans(a.am, s, nullptr, X("b"), 0, 1, nullptr);
    a.final(t);
    // Three refused bounds: a once-only transition with minimum 0, a maximum below the minimum,
    // and a maximum of 0. The runs below show that the refused calls leave the automaton's
    // behaviour unchanged.
    EXPECT_EQ(xmlAutomataNewOnceTrans(a.am, s, nullptr, X("a"), 0, 1, nullptr), nullptr);
    EXPECT_EQ(xmlAutomataNewCountTrans(a.am, s, nullptr, X("a"), 2, 1, nullptr), nullptr);
    EXPECT_EQ(xmlAutomataNewCountTrans(a.am, s, nullptr, X("a"), 0, 0, nullptr), nullptr);
    ASSERT_NE(a.compile(), nullptr);
    {
        Exec e(a.re);
        EXPECT_EQ(e.push("a"), 1);  // b is optional
        EXPECT_EQ(e.push("b"), 1);
        // A second "b" would exceed the maximum of 1.
        EXPECT_EQ(e.push("b"), -1);
    }
}

// An all-group as validators build it: every member loops back to the
// group's state under a once-only or optional counter, and the group is
// left when every counter is within bounds.
void buildAll(Automaton &a, bool lax) {
    // Created up front because the all-transition needs an existing target to leave the group.
    xmlAutomataStatePtr end = a.state();
    xmlAutomataStatePtr s =
        xmlAutomataNewOnceTrans2(a.am, a.start, nullptr, X("a"), nullptr, 1, 1, nullptr);
    // The way back to the start lets the members come in any order; each member's own counter
    // limits how often it may occur.
    xmlAutomataNewEpsilon(a.am, s, a.start);
    s = xmlAutomataNewCountTrans2(a.am, a.start, nullptr, X("b"), nullptr, 0, 1, nullptr);
    xmlAutomataNewEpsilon(a.am, s, a.start);
    EXPECT_EQ(xmlAutomataNewAllTrans(a.am, a.start, end, lax), end);
    a.final(end);
}

TEST(RegexpAutomata, AllGroupsAcceptTheirMembersInAnyOrder) {
    // A lax group may be left at the end of the input whatever its counters.
    const struct {
        std::vector<const char *> tokens;
        // Being lax waives only the minimum: {"b", end} misses the required "a" and gives 0
        // strict, 1 lax. A repeated member still breaks its maximum, so {"a", "a"} gives -1 in
        // both.
        int strict, lax;  // result of the last push, the end of input included
    } cases[] = {
        {{"a", nullptr}, 1, 1},      {{"b", "a", nullptr}, 1, 1}, {{"a", "b", nullptr}, 1, 1},
        {{"b", nullptr}, 0, 1},      {{"a", "a"}, -1, -1},        {{"b", "b"}, -1, -1},
        {{nullptr}, 0, 1},
    };
    for (bool lax : {false, true}) {
        Automaton a;
        buildAll(a, lax);
        ASSERT_NE(a.compile(), nullptr);
        for (const auto &c : cases) {
            // A fresh run per case, since a refusal is permanent and would spoil the cases that
            // follow.
            Exec e(a.re);
            int r = 0;
            for (const char *t : c.tokens) r = e.push(t);
            EXPECT_EQ(r, lax ? c.lax : c.strict)
                << (lax ? "lax" : "strict") << ", tokens: " << c.tokens.size();
        }
    }
}

TEST(RegexpAutomata, NonDeterministicAutomataReplayPushedTokens) {
    // (a b c) | (a b d): the first branch is tried, then the second replays.
    Automaton a;
    // Two targets for the same "a" make the choice ambiguous until the third token arrives.
    xmlAutomataStatePtr x = a.on(a.start, nullptr, "a");
    xmlAutomataStatePtr y = a.on(a.start, nullptr, "a");
    a.final(a.on(a.on(x, nullptr, "b"), nullptr, "c"));
    a.final(a.on(a.on(y, nullptr, "b"), nullptr, "d"));
    ASSERT_NE(a.compile(), nullptr);
    EXPECT_EQ(xmlRegexpIsDeterminist(a.re), 0);
    for (const char *last : {"c", "d"}) {
        Exec e(a.re);
        EXPECT_EQ(e.push("a"), 0);
        EXPECT_EQ(e.push("b"), 0);
        // For "d" the branch through x fails at the third token, so the run has to go back and
        // take "a" and "b" again through y.
        EXPECT_EQ(e.push(last), 1);
    }
    Exec e(a.re);
    EXPECT_EQ(e.push("a"), 0);
    EXPECT_EQ(e.push("b"), 0);
    // Only when both branches have failed is the token refused.
    EXPECT_EQ(e.push("e"), -1);
}

TEST(RegexpAutomata, NextValuesListAcceptableThenSinkTokens) {
    for (bool general : {false, true}) {
        SCOPED_TRACE(general ? "general form" : "compact form");
        Automaton a;
        a.final(a.on(a.start, nullptr, "a"));
        // The target is neither final nor has transitions, so "dead" can be pushed but can never
        // lead to acceptance.
        a.on(a.start, nullptr, "dead");  // leads to a state with no way out
        a.final(a.on(a.start, nullptr, "c"));
        if (general) xmlAutomataNewCounter(a.am, 0, 1);
        ASSERT_NE(a.compile(), nullptr);
        Exec e(a.re);
        int nbneg = -1, terminal = -1;
        // Listed by kind and not in the order of construction: "dead" was added second but comes
        // last, and nbneg counts it.
        EXPECT_EQ(e.next(&nbneg, &terminal), (std::vector<std::string>{"a", "c", "dead"}));
        EXPECT_EQ(nbneg, 1);
        EXPECT_EQ(terminal, 0);
        xmlChar *values[1];
        int nbval = 0;
        // Without room for a single value the call is an error. With room for one, it succeeds and
        // stores one of the two normal tokens.
        EXPECT_EQ(xmlRegExecNextValues(e.ctxt, &nbval, &nbneg, values, nullptr), -1);
        nbval = 1;
        EXPECT_EQ(xmlRegExecNextValues(e.ctxt, &nbval, &nbneg, values, nullptr), 0);
        EXPECT_EQ(nbval, 1);
        EXPECT_EQ(xmlRegExecNextValues(nullptr, &nbval, &nbneg, values, nullptr), -1);
    }
}

TEST(RegexpAutomata, LargeChoicesOfNames) {
    // (e0 | e1 | ... | e9999)*, as a validator builds a repeated choice.
    Automaton a;
    xmlAutomataStatePtr end = a.state();
    const int n = 10000;
    // All names share one source and one target, and no name occurs twice, so the automaton stays
    // deterministic and can be compact.
    for (int i = 0; i < n; i++)
        a.on(a.start, end, ("e" + std::to_string(i)).c_str());
    // Leads back to the choice after each name. As `end` is also final, each accepted push returns
    // 1.
    xmlAutomataNewEpsilon(a.am, end, a.start);
    a.final(end);
    ASSERT_NE(a.compile(), nullptr);
    EXPECT_TRUE(isCompact(a.re));
    Exec e(a.re);
    // Steps of 7 from e9999 down to e3 sample the whole range in about 1,430 pushes.
    for (int i = n - 1; i >= 0; i -= 7) EXPECT_EQ(e.push(("e" + std::to_string(i)).c_str()), 1);
    // One slot more than there are names, so that nbval == n proves the exact count and not merely
    // a full array.
    std::vector<xmlChar *> values(n + 1);
    int nbval = n + 1, nbneg = 0, terminal = 0;
    EXPECT_EQ(xmlRegExecNextValues(e.ctxt, &nbval, &nbneg, values.data(), &terminal), 0);
    EXPECT_EQ(nbval, n);
    EXPECT_EQ(terminal, 1);
    // A near miss: "e1000" is a known name and a prefix of this token, but tokens are compared
    // whole.
    EXPECT_EQ(e.push("e10000"), -1);
}

TEST(RegexpAutomata, DumpShowsAtomsStatesAndCounters) {
    xmlRegexpPtr re = xmlRegexpCompile(X("(ab){2,3}"));
    // The comparison is exact, so any change in wording, spacing or numbering shows up. For {2,3}
    // the counter reads min 1 max 2, because the first round enters through the uncounted "a" and
    // only repeats are counted.
    EXPECT_EQ(dump(re),
              " regexp: '(ab){2,3}' \n"
              "3 atoms:\n"
              " 00  atom: charval once char a\n"
              " 01  atom: charval once char b\n"
              " 02  atom: subexpr range 2-3 start -1 end 2\n"
              "4 states:\n"
              " state: START 0, 1 transitions:\n"
              "  trans: char a atom 0, to 1\n"
              " state: 1, 1 transitions:\n"
              "  trans: char b atom 1, to 2\n"
              " state: 2, 2 transitions:\n"
              "  trans: counted 0, char a atom 0, to 1\n"
              "  trans: count based 0, epsilon to 3\n"
              " state: FINAL 3, 0 transitions:\n"
              "1 counters:\n"
              " 0: min 1 max 2\n");
    xmlRegFreeRegexp(re);
    re = xmlRegexpCompile(X("(a|ab)[^x-z]"));
    // Both "a" transitions of the start state carry a "not determinist" mark: one leads to state
    // 1, which wants the class, the other to state 2, which still wants "b".
    EXPECT_EQ(dump(re),
              " regexp: '(a|ab)[^x-z]' \n"
              "5 atoms:\n"
              " 00  atom: charval once char a\n"
              " 01  atom: charval once char a\n"
              " 02  atom: charval once char b\n"
              " 03  atom: subexpr once start -1 end 1\n"
              " 04  atom: ranges once 1 entries\n"
              "  range: negative charval x - z\n"
              "4 states:\n"
              " state: START 0, 2 transitions:\n"
              "  trans: not determinist, char a atom 1, to 2\n"
              "  trans: last not determinist, char a atom 0, to 1\n"
              " state: 1, 1 transitions:\n"
              "  trans: atom 4, to 3\n"
              " state: 2, 1 transitions:\n"
              "  trans: char b atom 2, to 1\n"
              " state: FINAL 3, 0 transitions:\n"
              "0 counters:\n");
    xmlRegFreeRegexp(re);
    EXPECT_EQ(dump(nullptr), " regexp: NULL\n");
}

TEST(RegexpAutomata, ArgumentChecks) {
    EXPECT_EQ(xmlAutomataGetInitState(nullptr), nullptr);
    EXPECT_EQ(xmlAutomataSetFinalState(nullptr, nullptr), -1);
    EXPECT_EQ(xmlAutomataCompile(nullptr), nullptr);
    EXPECT_EQ(xmlAutomataNewCounter(nullptr, 0, 1), -1);
    EXPECT_EQ(xmlRegNewExecCtxt(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(xmlRegExecPushString(nullptr, X("a"), nullptr), -1);
    EXPECT_EQ(xmlRegExecPushString2(nullptr, X("a"), X("b"), nullptr), -1);
    Automaton a;
    // Exists only to supply a state that does not belong to `a`. It is never compiled.
    Automaton other;
    EXPECT_EQ(a.on(a.start, nullptr, nullptr), nullptr);
    EXPECT_EQ(a.on(other.start, nullptr, "a"), nullptr);  // a state of another automaton
    EXPECT_EQ(xmlAutomataSetFinalState(a.am, other.start), -1);
    // Compiling empties the context; a second compile gives nothing.
    a.final(a.on(a.start, nullptr, "a"));
    ASSERT_NE(a.compile(), nullptr);
    // Calls the library directly and not through compile(), which would overwrite a.re with the
    // null result.
    EXPECT_EQ(xmlAutomataCompile(a.am), nullptr);
    // Whole-string matching does not apply to automata over strings.
    EXPECT_EQ(xmlRegexpExec(a.re, X("a")), -1);
}

// Each operation matches when no allocation fails; with a failure it must
// give that match or an error, never a wrong "no".
TEST(RegexpAllocation, CompileAndRunSurviveEveryFailure) {
    auto expression = [] {
        // On "aabB12" the group takes "a" and "ab", the class takes "B" (an uppercase letter other
        // than A), and \d* takes "12".
        xmlRegexpPtr re = xmlRegexpCompile(X("(a|ab){2,3}[\\p{Lu}-[A]]\\d*"));
        // -9 marks a failed compile. It is negative so that the sweep's check takes it as an error
        // and not as a "no".
        int r = re != nullptr ? xmlRegexpExec(re, X("aabB12")) : -9;
        xmlRegFreeRegexp(re);
        return r;
    };
    // The run without failures comes first: the sweep would also accept a constant error, so only
    // this line proves the match.
    EXPECT_EQ(expression(), 1);
    orvex::test::SweepAllocationFailures(expression, [](int r) { return r == 1 || r < 0; });
    auto automaton = [] {
        xmlAutomataPtr am = xmlNewAutomata();
        if (am == nullptr) return -9;
        xmlAutomataStatePtr s = xmlAutomataGetInitState(am);
        xmlAutomataStatePtr x = xmlAutomataNewTransition(am, s, nullptr, X("a"), nullptr);
        xmlAutomataStatePtr y = xmlAutomataNewTransition(am, s, nullptr, X("a"), nullptr);
        // x, y and the new states may be null after a failed allocation. They are passed on
        // unchecked, so the library has to cope with them.
        xmlAutomataSetFinalState(am, xmlAutomataNewTransition(am, x, nullptr, X("b"), nullptr));
        xmlAutomataSetFinalState(am, xmlAutomataNewTransition(am, y, nullptr, X("c"), nullptr));
        xmlRegexpPtr re = xmlAutomataCompile(am);
        // The compiled regexp outlives the context it came from, so the context can go before the
        // run starts.
        xmlFreeAutomata(am);
        if (re == nullptr) return -9;
        int r = -9;
        xmlRegExecCtxtPtr e = xmlRegNewExecCtxt(re, nullptr, nullptr);
        if (e != nullptr) {
            xmlRegExecPushString(e, X("a"), nullptr);
            // "c" fits only the branch through y, which makes the run fall back from x and so
            // brings the replay under the sweep as well. A null namespace makes this an
            // unqualified token.
            r = xmlRegExecPushString2(e, X("c"), nullptr, nullptr);
            xmlRegFreeExecCtxt(e);
        }
        xmlRegFreeRegexp(re);
        return r;
    };
    EXPECT_EQ(automaton(), 1);
    orvex::test::SweepAllocationFailures(automaton, [](int r) { return r == 1 || r < 0; });
}

}  // namespace
