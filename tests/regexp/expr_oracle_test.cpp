// Content expressions against an independent oracle: random expressions
// over the atoms a, b, c with bounded repetitions, whose languages the test
// computes as plain sets of words. Normalisation must not change a language,
// derivation must decide membership, and subsumption and derivation by an
// expression must agree with the sets.

#include <gtest/gtest.h>

#include <orvex/buffer.h>
#include <orvex/xmlregexp.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Words = std::set<std::string>;  // a word is a string of atom letters

constexpr size_t kMaxLen = 6;  // expressions are kept to matches this long

Words Concat(const Words &x, const Words &y) {
    Words out;
    for (const std::string &u : x)
        for (const std::string &v : y)
            if (u.size() + v.size() <= kMaxLen)
                out.insert(u + v);
    return out;
}

// A random expression as text, and its language computed on the side.
struct Sample {
    std::string text;
    Words words;
};

class Generator {
  public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    Sample Make(int depth) {
        int kind = depth <= 0 ? 0 : Pick(6);
        Sample s;
        if (kind <= 1) {
            std::string atom(1, static_cast<char>('a' + Pick(3)));
            s = {atom, {atom}};
        } else if (kind <= 3) {
            Sample l = Make(depth - 1), r = Make(depth - 1);
            bool seq = kind == 2;
            s.text = "(" + l.text + (seq ? "," : "|") + r.text + ")";
            if (seq) {
                s.words = Concat(l.words, r.words);
            } else {
                s.words = l.words;
                s.words.insert(r.words.begin(), r.words.end());
            }
        } else {
            Sample x = Make(depth - 1);
            static const struct {
                const char *text;
                int min, max;
            } quantifiers[] = {{"?", 0, 1}, {"{2}", 2, 2}, {"{0,2}", 0, 2}, {"{1,3}", 1, 3}};
            const auto &q = quantifiers[Pick(4)];
            s.text = "(" + x.text + ")" + q.text;
            Words power = {""};
            for (int k = 0; k <= q.max; k++) {
                if (k >= q.min)
                    s.words.insert(power.begin(), power.end());
                power = Concat(power, x.words);
            }
        }
        return s;
    }

  private:
    int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    std::mt19937 rng_;
};

std::vector<std::string> AllWords(size_t maxLen) {
    std::vector<std::string> out = {""};
    for (size_t i = 0; i < out.size(); i++)
        if (out[i].size() < maxLen)
            for (char c : {'a', 'b', 'c'})
                out.push_back(out[i] + c);
    return out;
}

// Membership by deriving token by token.
bool Accepts(xmlExpCtxtPtr ctxt, xmlExpNodePtr e, const std::string &word) {
    xmlExpRef(e);
    for (char c : word) {
        xmlChar tok[2] = {static_cast<xmlChar>(c), 0};
        xmlExpNodePtr next = xmlExpStringDerive(ctxt, e, tok, 1);
        xmlExpFree(ctxt, e);
        if (next == nullptr) {
            ADD_FAILURE() << "derivation failed";
            return false;
        }
        e = next;
    }
    bool accepted = xmlExpIsNillable(e) == 1;
    xmlExpFree(ctxt, e);
    return accepted;
}

std::string Dump(xmlExpNodePtr e) {
    xmlBufferPtr buf = xmlBufferCreate();
    xmlExpDump(buf, e);
    std::string text(reinterpret_cast<const char *>(xmlBufferContent(buf)));
    xmlBufferFree(buf);
    return text;
}

TEST(ExprOracle, RandomExpressionsAgreeWithTheirWordSets) {
    xmlExpCtxtPtr ctxt = xmlExpNewCtxt(0, nullptr);
    // Make sure every atom name is known to the context's dictionary.
    xmlExpNodePtr alphabet = xmlExpParse(ctxt, "a|b|c");
    Generator gen(20261222);
    const std::vector<std::string> words = AllWords(kMaxLen);
    const std::vector<std::string> shortWords = AllWords(3);
    std::vector<Sample> samples;

    std::vector<xmlExpNodePtr> nodes;
    while (samples.size() < 50) {
        Sample s = gen.Make(4);
        xmlExpNodePtr e = xmlExpParse(ctxt, s.text.c_str());
        ASSERT_NE(e, nullptr) << s.text;
        int longest = 0;
        for (const std::string &w : s.words)
            longest = std::max(longest, static_cast<int>(w.size()));
        int max = xmlExpMaxToken(e);
        if (max < 0 || max > static_cast<int>(kMaxLen)) {
            xmlExpFree(ctxt, e);
            continue;  // the word set would be cut
        }
        SCOPED_TRACE(s.text);
        EXPECT_EQ(max, longest);
        EXPECT_EQ(xmlExpIsNillable(e), s.words.count("") ? 1 : 0);
        for (const std::string &w : words)
            ASSERT_EQ(Accepts(ctxt, e, w), s.words.count(w) == 1) << "word '" << w << "'";
        if (e != emptyExp) {
            xmlExpNodePtr again = xmlExpParse(ctxt, Dump(e).c_str());
            EXPECT_EQ(again, e) << Dump(e);
            xmlExpFree(ctxt, again);
        }
        samples.push_back(s);
        nodes.push_back(e);
    }

    for (size_t i = 0; i < samples.size(); i++) {
        for (size_t j = 0; j < samples.size(); j++) {
            SCOPED_TRACE(samples[i].text + " / " + samples[j].text);
            const Words &big = samples[i].words, &small = samples[j].words;
            bool included = true;
            for (const std::string &w : small)
                included = included && big.count(w) == 1;
            ASSERT_EQ(xmlExpSubsume(ctxt, nodes[i], nodes[j]), included ? 1 : 0);


            // The remainder after sub, when it can be written: w is in it
            // exactly when u w is in expr for every u of sub.
            xmlExpNodePtr rest = xmlExpExpDerive(ctxt, nodes[i], nodes[j]);
            if (rest == nullptr)
                continue;

            for (const std::string &w : shortWords) {
                bool all = true;
                for (const std::string &u : small)
                    all = all && big.count(u + w) == 1;
                ASSERT_EQ(Accepts(ctxt, rest, w), all) << "word '" << w << "'";
            }
            xmlExpFree(ctxt, rest);
        }
    }
    for (xmlExpNodePtr e : nodes)
        xmlExpFree(ctxt, e);
    xmlExpFree(ctxt, alphabet);
    EXPECT_EQ(xmlExpCtxtNbNodes(ctxt), 0);
    xmlExpFreeCtxt(ctxt);
}

}  // namespace
