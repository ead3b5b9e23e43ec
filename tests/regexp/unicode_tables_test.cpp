// Unicode 4.0 categories and blocks: the generated tables hold every range
// of the data (code-point counts and extreme members per category, block
// bounds), the one-letter groups are the unions of their members, the
// per-name predicates agree with the lookups by name, and the name rules.

#include <gtest/gtest.h>

#include <orvex/xmlunicode.h>

#include <dlfcn.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the character tables by brute force, calling the predicates for whole ranges of code
// points and comparing the results with figures written down here. Categories and blocks can each
// be asked through a predicate of their own or through a lookup by name, and the tests require
// both ways to agree. Predicates answer 0 or 1, which lets the tests add the answers up to count
// members and find overlaps. The lookups by name have a third answer, -1, for a name they do not
// know. One test takes its list of blocks from the public header and finds the functions in the
// loaded library.
constexpr int kLastCodePoint = 0x10FFFF;

// The name and the predicate must denote the same category, since the test compares their answers
// for each code point.
struct CategoryFacts {
    const char *name;
    int (*predicate)(int);
    int count;  // code points in Unicode 4.0
    int first;  // lowest member
    int last;   // highest member
};

// Figures of the Unicode 4.0 character database. A range the generator
// dropped or cut shows up as a wrong count or a wrong extreme member.
const CategoryFacts kCategories[] = {
    {"C", xmlUCSIsCatC, 139718, 0x0000, 0x10FFFD},  {"Cc", xmlUCSIsCatCc, 65, 0x0000, 0x009F},
    {"Cf", xmlUCSIsCatCf, 137, 0x00AD, 0xE007F},     {"Co", xmlUCSIsCatCo, 137468, 0xE000, 0x10FFFD},
    {"Cs", xmlUCSIsCatCs, 2048, 0xD800, 0xDFFF},     {"L", xmlUCSIsCatL, 90547, 0x0041, 0x2FA1D},
    {"Ll", xmlUCSIsCatLl, 1415, 0x0061, 0x1D7C9},    {"Lm", xmlUCSIsCatLm, 114, 0x02B0, 0xFF9F},
    {"Lo", xmlUCSIsCatLo, 87797, 0x01BB, 0x2FA1D},   {"Lt", xmlUCSIsCatLt, 31, 0x01C5, 0x1FFC},
    {"Lu", xmlUCSIsCatLu, 1190, 0x0041, 0x1D7A8},    {"M", xmlUCSIsCatM, 941, 0x0300, 0xE01EF},
    {"Mc", xmlUCSIsCatMc, 139, 0x0903, 0x1D172},     {"Me", xmlUCSIsCatMe, 10, 0x0488, 0x20E4},
    {"Mn", xmlUCSIsCatMn, 792, 0x0300, 0xE01EF},     {"N", xmlUCSIsCatN, 612, 0x0030, 0x1D7FF},
    {"Nd", xmlUCSIsCatNd, 268, 0x0030, 0x1D7FF},     {"Nl", xmlUCSIsCatNl, 53, 0x16EE, 0x1034A},
    {"No", xmlUCSIsCatNo, 291, 0x00B2, 0x10323},     {"P", xmlUCSIsCatP, 370, 0x0021, 0x1039F},
    {"Pc", xmlUCSIsCatPc, 12, 0x005F, 0xFF65},       {"Pd", xmlUCSIsCatPd, 17, 0x002D, 0xFF0D},
    {"Pe", xmlUCSIsCatPe, 64, 0x0029, 0xFF63},       {"Pf", xmlUCSIsCatPf, 4, 0x00BB, 0x203A},
    {"Pi", xmlUCSIsCatPi, 6, 0x00AB, 0x2039},        {"Po", xmlUCSIsCatPo, 202, 0x0021, 0x1039F},
    {"Ps", xmlUCSIsCatPs, 65, 0x0028, 0xFF62},       {"S", xmlUCSIsCatS, 3754, 0x0024, 0x1D7C3},
    {"Sc", xmlUCSIsCatSc, 36, 0x0024, 0xFFE6},       {"Sk", xmlUCSIsCatSk, 74, 0x005E, 0xFFE3},
    {"Sm", xmlUCSIsCatSm, 899, 0x002B, 0x1D7C3},     {"So", xmlUCSIsCatSo, 2745, 0x00A6, 0x1D356},
    {"Z", xmlUCSIsCatZ, 21, 0x0020, 0x3000},         {"Zl", xmlUCSIsCatZl, 1, 0x2028, 0x2028},
    {"Zp", xmlUCSIsCatZp, 1, 0x2029, 0x2029},        {"Zs", xmlUCSIsCatZs, 19, 0x0020, 0x3000},
};

TEST(UnicodeTables, EveryCategoryHasItsUnicode40CountAndExtremes) {
    for (const CategoryFacts &c : kCategories) {
        SCOPED_TRACE(c.name);
        // Starting at -1 marks that no member has been seen; 0 would not do, because code point 0
        // is itself a member of C and Cc.
        int count = 0, first = -1, last = -1;
        for (int cp = 0; cp <= kLastCodePoint; cp++) {
            int in = c.predicate(cp);
            // Stops at the first disagreement and prints the code point in hexadecimal, so a
            // broken table does not flood the log.
            ASSERT_EQ(in, xmlUCSIsCat(cp, c.name)) << std::hex << cp;
            if (in == 1) {
                count++;
                // The code points rise, so first is set once while last is overwritten until the
                // highest member remains.
                if (first < 0)
                    first = cp;
                last = cp;
            } else {
                ASSERT_EQ(in, 0);
            }
        }
        // For Cc the loop meets 0x00 to 0x1F and 0x7F to 0x9F, 32 + 33 = 65 members, with 0x00 and
        // 0x9F as the extremes.
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

TEST(UnicodeTables, GroupsAreTheUnionsOfTheirMembersAndMembersAreDisjoint) {
    // A one-letter group predicate together with the predicates of its two-letter members.
    struct Group {
        int (*group)(int);
        std::vector<int (*)(int)> members;
    };
    const Group groups[] = {
        {xmlUCSIsCatL, {xmlUCSIsCatLu, xmlUCSIsCatLl, xmlUCSIsCatLt, xmlUCSIsCatLm, xmlUCSIsCatLo}},
        {xmlUCSIsCatM, {xmlUCSIsCatMn, xmlUCSIsCatMc, xmlUCSIsCatMe}},
        {xmlUCSIsCatN, {xmlUCSIsCatNd, xmlUCSIsCatNl, xmlUCSIsCatNo}},
        {xmlUCSIsCatP,
         {xmlUCSIsCatPc, xmlUCSIsCatPd, xmlUCSIsCatPs, xmlUCSIsCatPe, xmlUCSIsCatPi,
          xmlUCSIsCatPf, xmlUCSIsCatPo}},
        {xmlUCSIsCatZ, {xmlUCSIsCatZs, xmlUCSIsCatZl, xmlUCSIsCatZp}},
        {xmlUCSIsCatS, {xmlUCSIsCatSm, xmlUCSIsCatSc, xmlUCSIsCatSk, xmlUCSIsCatSo}},
        {xmlUCSIsCatC, {xmlUCSIsCatCc, xmlUCSIsCatCf, xmlUCSIsCatCs, xmlUCSIsCatCo}},
    };
    for (int cp = 0; cp <= kLastCodePoint; cp++) {
        int groupsHit = 0;
        for (const Group &g : groups) {
            // Each member adds 0 or 1, so hits is the number of members holding the code point. At
            // most one hit means the members are disjoint, and equality with the group's answer
            // means the group is exactly their union.
            int hits = 0;
            for (auto m : g.members)
                hits += m(cp);
            ASSERT_LE(hits, 1) << std::hex << cp;
            ASSERT_EQ(g.group(cp), hits) << std::hex << cp;
            groupsHit += hits;
        }
        // No hit at all is allowed, because unassigned code points such as 0x0378 belong to no
        // group.
        ASSERT_LE(groupsHit, 1) << std::hex << cp;
    }
}

// Both bounds are inclusive, and the name is spelled as the lookup expects it, hyphens included.
struct BlockFacts {
    const char *name;
    int (*predicate)(int);
    int first;
    int last;
};

// The first and last names, names with hyphens, the supplementary planes,
// and the names kept from the earlier block list.
const BlockFacts kBlocks[] = {
    {"AegeanNumbers", xmlUCSIsAegeanNumbers, 0x10100, 0x1013F},
    {"BasicLatin", xmlUCSIsBasicLatin, 0x0000, 0x007F},
    {"Latin-1Supplement", xmlUCSIsLatin1Supplement, 0x0080, 0x00FF},
    {"LatinExtended-A", xmlUCSIsLatinExtendedA, 0x0100, 0x017F},
    {"LatinExtended-B", xmlUCSIsLatinExtendedB, 0x0180, 0x024F},
    {"GreekandCoptic", xmlUCSIsGreekandCoptic, 0x0370, 0x03FF},
    {"Greek", xmlUCSIsGreek, 0x0370, 0x03FF},
    {"CyrillicSupplementary", xmlUCSIsCyrillicSupplementary, 0x0500, 0x052F},
    {"CombiningDiacriticalMarksforSymbols", xmlUCSIsCombiningDiacriticalMarksforSymbols, 0x20D0,
     0x20FF},
    {"CombiningMarksforSymbols", xmlUCSIsCombiningMarksforSymbols, 0x20D0, 0x20FF},
    {"MiscellaneousMathematicalSymbols-A", xmlUCSIsMiscellaneousMathematicalSymbolsA, 0x27C0,
     0x27EF},
    {"CJKUnifiedIdeographsExtensionA", xmlUCSIsCJKUnifiedIdeographsExtensionA, 0x3400, 0x4DBF},
    {"HighSurrogates", xmlUCSIsHighSurrogates, 0xD800, 0xDB7F},
    {"PrivateUseArea", xmlUCSIsPrivateUseArea, 0xE000, 0xF8FF},
    {"Specials", xmlUCSIsSpecials, 0xFFF0, 0xFFFF},
    {"CJKUnifiedIdeographsExtensionB", xmlUCSIsCJKUnifiedIdeographsExtensionB, 0x20000, 0x2A6DF},
    {"Tags", xmlUCSIsTags, 0xE0000, 0xE007F},
    {"SupplementaryPrivateUseArea-B", xmlUCSIsSupplementaryPrivateUseAreaB, 0x100000, 0x10FFFF},
    {"YijingHexagramSymbols", xmlUCSIsYijingHexagramSymbols, 0x4DC0, 0x4DFF},
};

TEST(UnicodeTables, BlocksCoverExactlyTheirRanges) {
    for (const BlockFacts &b : kBlocks) {
        SCOPED_TRACE(b.name);
        // Goes one step past each bound to catch a range that is too wide. For BasicLatin this
        // asks about -1 and for SupplementaryPrivateUseArea-B about 0x110000, so values outside
        // Unicode must give 0 here too.
        for (int cp = b.first - 1; cp <= b.last + 1; cp++) {
            int expected = cp >= b.first && cp <= b.last ? 1 : 0;
            ASSERT_EQ(b.predicate(cp), expected) << std::hex << cp;
            ASSERT_EQ(xmlUCSIsBlock(cp, b.name), expected) << std::hex << cp;
        }
    }
    // The earlier PrivateUse covers the private areas of every plane.
    for (int cp : {0xE000, 0xF8FF, 0xF0000, 0xFFFFD, 0x100000, 0x10FFFF})
        EXPECT_EQ(xmlUCSIsPrivateUse(cp), 1) << std::hex << cp;
    // These are the neighbours of the private ranges: just below 0xE000, just above 0xF8FF and
    // just below 0xF0000.
    for (int cp : {0xDFFF, 0xF900, 0xEFFFF})
        EXPECT_EQ(xmlUCSIsPrivateUse(cp), 0) << std::hex << cp;
}

// The header declares one predicate per block; each is exported, and
// together the 4.0 blocks (the three earlier names aside) cover the code
// space without overlap.
TEST(UnicodeTables, TheHeaderDeclares128BlocksThatTileTheCodeSpace) {
    // The header is read as text while the test runs, so the source tree has to be present at the
    // path built into the test.
    std::ifstream in(std::string(ORVEX_SOURCE_DIR) + "/include/orvex/xmlunicode.h");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    std::string header = text.str();
    // The pattern fixes the spacing and the parameter name, so a declaration laid out differently
    // would not be counted. The lookups by name do not match, as they take a second parameter.
    std::regex decl(R"(ORVEX_API int (xmlUCSIs\w+)\(int code\);)");
    std::vector<std::string> blocks;
    for (std::sregex_iterator it(header.begin(), header.end(), decl), end; it != end; ++it) {
        std::string name = (*it)[1];
        // Finding the prefix at position 0 marks a category predicate, which is left out of the
        // blocks.
        if (name.rfind("xmlUCSIsCat", 0) != 0)
            blocks.push_back(name);
    }
    // The 125 blocks of Unicode 4.0 and the three earlier names.
    EXPECT_EQ(blocks.size(), 128u);

    // With RTLD_NOLOAD the call yields a handle only if the library is already in the process, so
    // the symbols come from the copy under test and not from a second one.
    void *lib = dlopen(ORVEX_BUILT_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    std::vector<int (*)(int)> tiles;
    for (const std::string &name : blocks) {
        // A function that is declared but not exported comes back null and fails the next check.
        auto fn = reinterpret_cast<int (*)(int)>(dlsym(lib, name.c_str()));
        ASSERT_NE(fn, nullptr) << name;
        // These three repeat ranges of other blocks: Greek has the range of GreekandCoptic, for
        // example. Kept in, they would raise hits to 2 and the covered total with it.
        if (name != "xmlUCSIsGreek" && name != "xmlUCSIsCombiningMarksforSymbols" &&
            name != "xmlUCSIsPrivateUse")
            tiles.push_back(fn);
    }
    // Gives back only the reference taken above. The library was loaded before, so the pointers in
    // tiles stay valid.
    dlclose(lib);
    int covered = 0;
    for (int cp = 0; cp <= kLastCodePoint; cp++) {
        int hits = 0;
        for (auto fn : tiles)
            hits += fn(cp);
        // A code point may lie in no block, but never in two; the total below then counts each
        // covered code point once.
        ASSERT_LE(hits, 1) << std::hex << cp;
        covered += hits;
    }
    // The 125 blocks of Unicode 4.0 span 238,432 code points.
    EXPECT_EQ(covered, 238432);
}

TEST(UnicodeTables, NamesAreExactWithoutPrefix) {
    // Expected answers are 1 for a member, 0 for a known name that does not hold the code, and -1
    // for an unknown name.
    struct Case {
        const char *name;
        int code;
        int cat;    // xmlUCSIsCat
        int block;  // xmlUCSIsBlock
    };
    const Case cases[] = {
        {"Lu", 'A', 1, -1},
        {"Lu", 'a', 0, -1},
        {"lu", 'A', -1, -1},          // case matters
        {"LU", 'A', -1, -1},
        {"IsLu", 'A', -1, -1},
        {"Cn", 0x0378, -1, -1},       // unassigned has no table
        {"BasicLatin", 'A', -1, 1},
        {"IsBasicLatin", 'A', -1, -1},  // the regular-expression parser strips "Is"
        {"basiclatin", 'A', -1, -1},
        {"Basic Latin", 'A', -1, -1},
        {"Latin1Supplement", 0xE9, -1, -1},  // the hyphen is part of the name
        {"Latin-1Supplement", 0xE9, -1, 1},
        {"", 'A', -1, -1},
        {"Z", ' ', 1, -1},
        {"Nd", 0x0660, 1, -1},
        {"Thai", 0x0E01, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each name goes to both lookups, so the table also shows that category names are not
        // block names and the other way round.
        EXPECT_EQ(xmlUCSIsCat(c.code, c.name), c.cat);
        EXPECT_EQ(xmlUCSIsBlock(c.code, c.name), c.block);
    }
    // A null name is answered like an unknown one.
    EXPECT_EQ(xmlUCSIsCat('A', nullptr), -1);
    EXPECT_EQ(xmlUCSIsBlock('A', nullptr), -1);
}

TEST(UnicodeTables, CodesOutsideUnicodeBelongNowhere) {
    // The values just outside both ends of the range, and two near the limits of a 32-bit int.
    for (int code : {-1, 0x110000, 0x7FFFFFFF, -0x7FFFFFFF}) {
        EXPECT_EQ(xmlUCSIsCatC(code), 0);
        EXPECT_EQ(xmlUCSIsCatCo(code), 0);
        // The name is known, so the answer is 0 and not -1.
        EXPECT_EQ(xmlUCSIsCat(code, "L"), 0);
        EXPECT_EQ(xmlUCSIsBasicLatin(code), 0);
        EXPECT_EQ(xmlUCSIsSupplementaryPrivateUseAreaB(code), 0);
        EXPECT_EQ(xmlUCSIsBlock(code, "PrivateUse"), 0);
    }
}

}  // namespace
