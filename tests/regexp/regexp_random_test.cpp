// Push execution against an oracle: random automata over three tokens are
// run on every token sequence up to length 5 and compared with a simulation
// of the same automaton as a set of states; deterministic ones are also
// compiled in both forms, which must agree push by push. One compiled
// expression is then shared by several threads.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <orvex/xmlautomata.h>
#include <orvex/xmlregexp.h>

namespace {

// Draws random automata and random patterns from fixed seeds, works out the right answer with a
// small reference matcher, and compares it with what the library returns. A plan goes through
// compile and run on one side and simulate on the other, for the same token sequences. A pattern
// is a string that the library compiles and that the second reference matcher interprets directly,
// without building an automaton. The last test runs one compiled expression from eight threads at
// once.
const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

const char *const kTokens[] = {"a", "b", "c"};

// The ends are state numbers within the plan, and token is an index into kTokens.
struct Edge {
    int from, token, to;
};

// State 0 is the start state, both in compile and in simulate. The final vector holds one flag per
// state, so its size must equal nbStates.
struct AutomatonPlan {
    int nbStates;
    std::vector<Edge> edges;
    std::vector<bool> final;
};

// Gives 2 to 5 states and 1 to 8 edges. Self-loops, repeated edges, unreachable states and plans
// without a final state can all come up, and the callers have to cope with them.
AutomatonPlan randomPlan(std::mt19937 &rng) {
    AutomatonPlan s;
    s.nbStates = 2 + static_cast<int>(rng() % 4);
    int nbEdges = 1 + static_cast<int>(rng() % 8);
    // The braces make the three draws happen from left to right, so a seed gives the same edges
    // with any conforming compiler.
    for (int i = 0; i < nbEdges; i++)
        s.edges.push_back({static_cast<int>(rng() % s.nbStates), static_cast<int>(rng() % 3),
                           static_cast<int>(rng() % s.nbStates)});
    for (int i = 0; i < s.nbStates; i++) s.final.push_back(rng() % 3 == 0);
    return s;
}

// Identical edges are merged first, since a repeated edge adds no choice. Two copies of (0, a, 1)
// still count as deterministic, while (0, a, 1) with (0, a, 2) does not, because the pair (0, a)
// is then inserted twice.
bool deterministic(const AutomatonPlan &s) {
    std::set<std::pair<int, int>> seen;
    std::set<std::vector<int>> edges;
    for (const Edge &e : s.edges) edges.insert({e.from, e.token, e.to});
    for (const auto &e : edges)
        if (!seen.insert({e[0], e[1]}).second) return false;
    return true;
}

xmlRegexpPtr compile(const AutomatonPlan &s, bool forceGeneral) {
    xmlAutomataPtr am = xmlNewAutomata();
    // The automaton already owns its initial state, which becomes state 0; the loop below creates
    // the remaining nbStates - 1.
    std::vector<xmlAutomataStatePtr> states{xmlAutomataGetInitState(am)};
    for (int i = 1; i < s.nbStates; i++) states.push_back(xmlAutomataNewState(am));
    for (const Edge &e : s.edges)
        xmlAutomataNewTransition(am, states[e.from], states[e.to], X(kTokens[e.token]), nullptr);
    for (int i = 0; i < s.nbStates; i++)
        if (s.final[i]) xmlAutomataSetFinalState(am, states[i]);
    // No transition refers to this counter, so the accepted sequences stay the same and only the
    // choice of compiled form is affected.
    if (forceGeneral) xmlAutomataNewCounter(am, 0, 1);
    xmlRegexpPtr re = xmlAutomataCompile(am);
    // The automaton is released here while the expression is returned, and the caller must free
    // the expression.
    xmlFreeAutomata(am);
    return re;
}

// Pushes the sequence then the end; the results, one per push.
std::vector<int> run(xmlRegexpPtr re, const std::vector<int> &seq) {
    xmlRegExecCtxtPtr exec = xmlRegNewExecCtxt(re, nullptr, nullptr);
    std::vector<int> out;
    // Pushing goes on after a rejection, so the two forms are also compared on what they answer
    // once they have failed.
    for (int t : seq) out.push_back(xmlRegExecPushString(exec, X(kTokens[t]), nullptr));
    // A null string marks the end of the input. The result vector is therefore one longer than the
    // sequence, with the final verdict last.
    out.push_back(xmlRegExecPushString(exec, nullptr, nullptr));
    xmlRegFreeExecCtxt(exec);
    return out;
}

// The oracle: index of the first rejected token (or -1), and whether the
// whole sequence ends in a final state. A token leading only to dead ends
// (states with no way out that are not final) is rejected.
std::pair<int, bool> simulate(const AutomatonPlan &s, const std::vector<int> &seq) {
    // Looks one step ahead only. A non-final state with any outgoing edge counts as alive, even if
    // that edge leads to a dead end or back to itself.
    auto dead = [&s](int st) {
        if (s.final[st]) return false;
        for (const Edge &e : s.edges)
            if (e.from == st) return false;
        return true;
    };
    std::set<int> current{0};
    for (size_t i = 0; i < seq.size(); i++) {
        std::set<int> next;
        // With the single edge (0, a, 1) and state 1 neither final nor left by an edge, pushing a
        // leaves next empty and gives a rejection at index 0.
        for (int st : current)
            for (const Edge &e : s.edges)
                if (e.from == st && e.token == seq[i] && !dead(e.to)) next.insert(e.to);
        if (next.empty()) return {static_cast<int>(i), false};
        current = next;
    }
    // One final state among those reached is enough to accept, as in any nondeterministic
    // automaton.
    for (int st : current)
        if (s.final[st]) return {-1, true};
    return {-1, false};
}

// Builds each length from the one before by appending the three tokens. For maxLen 5 that is 1 + 3
// + 9 + 27 + 81 + 243 = 364 sequences, the empty one included.
void sequences(int maxLen, std::vector<std::vector<int>> *out) {
    std::vector<std::vector<int>> level{{}};
    out->push_back({});
    for (int len = 1; len <= maxLen; len++) {
        std::vector<std::vector<int>> next;
        for (const auto &s : level)
            for (int t = 0; t < 3; t++) {
                auto n = s;
                n.push_back(t);
                next.push_back(n);
            }
        out->insert(out->end(), next.begin(), next.end());
        level = next;
    }
}

TEST(RegexpRandom, PushAgreesWithASetOfStatesAndBothFormsAgree) {
    // The constant seed makes a failing round come back with the same plan.
    std::mt19937 rng(20261222);
    std::vector<std::vector<int>> seqs;
    sequences(5, &seqs);
    for (int round = 0; round < 150; round++) {
        AutomatonPlan plan = randomPlan(rng);
        SCOPED_TRACE(round);
        xmlRegexpPtr general = compile(plan, true);
        ASSERT_NE(general, nullptr);
        bool det = deterministic(plan);
        // A nondeterministic plan has no second form to compare with, so plain stays null and the
        // comparison below is skipped.
        xmlRegexpPtr plain = det ? compile(plan, false) : nullptr;
        for (const auto &seq : seqs) {
            std::vector<int> got = run(general, seq);
            auto [rejectAt, accepted] = simulate(plan, seq);
            int firstReject = -1;
            // The bound leaves out the last result, which belongs to the end push and not to a
            // token.
            for (size_t i = 0; i + 1 < got.size(); i++)
                if (got[i] < 0) {
                    firstReject = static_cast<int>(i);
                    break;
                }
            ASSERT_EQ(firstReject, rejectAt);
            // The end verdict is compared with the reference only if no token was rejected.
            if (rejectAt < 0) EXPECT_EQ(got.back(), accepted ? 1 : 0);
            if (plain != nullptr) EXPECT_EQ(run(plain, seq), got);
        }
        xmlRegFreeRegexp(general);
        xmlRegFreeRegexp(plain);
    }
}

// A random expression over a, b and c with groups, branches, classes and
// every quantifier.
std::string randomPattern(std::mt19937 &rng, int depth) {
    std::string out;
    int pieces = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < pieces; i++) {
        // At depth 0 only kinds 0 to 3 remain, which do not recurse, so the nesting of groups is
        // bounded.
        int kind = static_cast<int>(rng() % (depth > 0 ? 6 : 4));
        switch (kind) {
            case 0: case 1: out += "abc"[rng() % 3]; break;
            case 2: out += rng() % 2 ? "[ab]" : "[^a]"; break;
            case 3: out += "."; break;
            case 4: out += "(" + randomPattern(rng, depth - 1) + ")"; break;
            default:
                out += "(" + randomPattern(rng, depth - 1) + "|" + randomPattern(rng, depth - 1) + ")";
                break;
        }
        // The empty quantifier is listed twice, so two pieces in nine on average stand without
        // one.
        static const char *const kQuants[] = {"", "", "?", "*", "+", "{2}", "{0,2}", "{1,3}", "{2,}"};
        out += kQuants[rng() % 9];
    }
    // At depth 0 this recursion keeps the depth at 0 and ends by chance, since each call goes on
    // with a probability of one in five.
    if (rng() % 5 == 0) out += "|" + randomPattern(rng, depth > 0 ? depth - 1 : 0);
    return out;
}

// The oracle: the set of end positions a pattern of this small language
// can reach from a set of start positions.
struct Oracle {
    // Both strings are held by reference and must outlive the object. The member pos is a cursor
    // in the pattern, not in the input; input positions travel in the sets.
    const std::string &p;
    const std::string &in;
    size_t pos = 0;

    using Set = std::set<size_t>;

    // The branches share the same starts and their ends are united. Parsing stops at the end of
    // the pattern or on a closing parenthesis, which is left for atomOnce to skip.
    Set alternation(const Set &starts) {
        Set out = branch(starts);
        while (pos < p.size() && p[pos] == '|') {
            pos++;
            Set more = branch(starts);
            out.insert(more.begin(), more.end());
        }
        return out;
    }
    // Concatenation: the ends of one piece are the starts of the next. The text is parsed on even
    // when cur is empty, because pos must still get past the branch.
    Set branch(const Set &starts) {
        Set cur = starts;
        while (pos < p.size() && p[pos] != '|' && p[pos] != ')') cur = piece(cur);
        return cur;
    }
    // One atom applied once, from the atom's text at `at`.
    Set atomOnce(size_t at, const Set &starts, size_t *after) {
        // The cursor is put back at the end and the position behind the atom goes out through
        // after, so piece can apply the same text again for each repetition.
        size_t save = pos;
        pos = at;
        Set out;
        char c = p[pos];
        if (c == '(') {
            pos++;
            out = alternation(starts);
            pos++;  // ')'
        } else {
            std::string cls;
            bool neg = false;
            if (c == '[') {
                // The generated classes contain no nested brackets, so the first closing bracket
                // ends the class.
                size_t close = p.find(']', pos);
                cls = p.substr(pos + 1, close - pos - 1);
                if (!cls.empty() && cls[0] == '^') {
                    neg = true;
                    cls.erase(0, 1);
                }
                pos = close + 1;
            } else {
                pos++;
            }
            for (size_t s : starts) {
                if (s >= in.size()) continue;
                char x = in[s];
                // For [^a] the class text is a and neg is true: b is not found, and false != true
                // lets it match.
                bool ok = c == '.' ? true : c == '[' ? ((cls.find(x) != std::string::npos) != neg) : x == c;
                if (ok) out.insert(s + 1);
            }
        }
        *after = pos;
        pos = save;
        return out;
    }
    Set piece(const Set &starts) {
        size_t at = pos, after;
        // The position behind the atom is needed before the quantifier can be read; the rounds
        // themselves are run in the loop below.
        Set once = atomOnce(at, starts, &after);
        pos = after;
        // Without a quantifier the atom applies exactly once; a max of -1 stands for no upper
        // limit.
        int min = 1, max = 1;
        if (pos < p.size()) {
            char q = p[pos];
            if (q == '?') min = 0, max = 1;
            else if (q == '*') min = 0, max = -1;
            else if (q == '+') min = 1, max = -1;
            if (q == '?' || q == '*' || q == '+') pos++;
            if (q == '{') {
                size_t close = p.find('}', pos);
                std::string body = p.substr(pos + 1, close - pos - 1);
                size_t comma = body.find(',');
                // {2} has no comma and gives 2 and 2, {1,3} gives 1 and 3, and {2,} has nothing
                // after the comma and gives 2 and -1.
                min = std::stoi(body.substr(0, comma));
                max = comma == std::string::npos ? min
                      : comma + 1 == body.size() ? -1 : std::stoi(body.substr(comma + 1));
                pos = close + 1;
            }
        }
        // Past min + length + 1 rounds an unbounded repetition adds nothing:
        // every further round that reaches a new position consumes input.
        int limit = max >= 0 ? max : min + static_cast<int>(in.size()) + 1;
        Set result, cur = starts;
        // Zero repetitions consume nothing, so the starts are ends as well.
        if (min == 0) result = starts;
        // For a{1,3} on aab from position 0 the rounds give {1}, {2} and an empty set, so the
        // result is {1, 2}.
        for (int k = 1; k <= limit && !cur.empty(); k++) {
            cur = atomOnce(at, cur, &after);
            if (k >= min) result.insert(cur.begin(), cur.end());
        }
        return result;
    }
    bool matches() {
        // The whole input has to be consumed: reaching some earlier position is not a match.
        Set ends = alternation(Set{0});
        return ends.count(in.size()) != 0;
    }
};

TEST(RegexpRandom, WholeStringMatchingAgreesWithAReferenceMatcher) {
    std::mt19937 rng(7);
    std::vector<std::string> inputs;
    for (int len = 0; len <= 5; len++) {
        size_t n = 1;
        for (int i = 0; i < len; i++) n *= 3;
        for (size_t k = 0; k < n; k++) {
            std::string s;
            // Writes k in base three, lowest digit first. For length 2 and k = 5 the digits are 2
            // and 1, which gives cb.
            for (size_t v = k, i = 0; i < static_cast<size_t>(len); i++, v /= 3) s += "abc"[v % 3];
            inputs.push_back(s);
        }
    }
    for (int round = 0; round < 300; round++) {
        std::string pattern = randomPattern(rng, 2);
        SCOPED_TRACE(pattern);
        xmlRegexpPtr re = xmlRegexpCompile(X(pattern.c_str()));
        // The generator emits only valid syntax, so a pattern that does not compile is a failure
        // too.
        ASSERT_NE(re, nullptr);
        for (const std::string &in : inputs)
            ASSERT_EQ(xmlRegexpExec(re, X(in.c_str())), (Oracle{pattern, in}.matches() ? 1 : 0))
                << "on '" << in << "'";
        xmlRegFreeRegexp(re);
    }
}

TEST(RegexpThreads, OneExpressionServesSeveralThreads) {
    // The class takes upper-case letters except Q. In abcdddAB the prefix can split as ab, c, ddd
    // or as a, bcd, dd, and both leave AB; abcdddAQ has only one allowed letter where two are
    // needed.
    xmlRegexpPtr re = xmlRegexpCompile(X("(a|ab)(c|bcd)(d*)[\\p{Lu}-[Q]]{2,4}"));
    ASSERT_NE(re, nullptr);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start and each thread writes only its own
    // element, so no lock is needed.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; t++)
        threads.emplace_back([re, t, &failures] {
            for (int i = 0; i < 2000; i++) {
                if (xmlRegexpExec(re, X("abcdddAB")) != 1) failures[t]++;
                if (xmlRegexpExec(re, X("abcdddAQ")) != 0) failures[t]++;
            }
        });
    // Joining must come before the counters are read and the expression is freed.
    for (auto &th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
    xmlRegFreeRegexp(re);
}

}  // namespace
