// Character classes checked against the XML 1.0 (fourth edition) grammar.
//
// The reference below is the text of the productions themselves, parsed
// when the tests run, so it shares nothing with the library's tables: a
// mistyped bound on either side shows up as a disagreement at a code point.

#include <gtest/gtest.h>

#include <orvex/chvalid.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Production [2].
const char kChar[] = "#x9 | #xA | #xD | [#x20-#xD7FF] | [#xE000-#xFFFD] | [#x10000-#x10FFFF]";

// Production [3], without the repetition.
const char kBlank[] = "#x20 | #x9 | #xD | #xA";

// Production [13].
const char kPubidChar[] = "#x20 | #xD | #xA | [a-zA-Z0-9] | [-'()+,./:=?;!*#@$_%]";

// Appendix B, production [85].
const char kBaseChar[] =
    "[#x0041-#x005A] | [#x0061-#x007A] | [#x00C0-#x00D6] | [#x00D8-#x00F6] "
    "| [#x00F8-#x00FF] | [#x0100-#x0131] | [#x0134-#x013E] | [#x0141-#x0148] "
    "| [#x014A-#x017E] | [#x0180-#x01C3] | [#x01CD-#x01F0] | [#x01F4-#x01F5] "
    "| [#x01FA-#x0217] | [#x0250-#x02A8] | [#x02BB-#x02C1] | #x0386 | [#x0388-#x038A] "
    "| #x038C | [#x038E-#x03A1] | [#x03A3-#x03CE] | [#x03D0-#x03D6] | #x03DA | #x03DC "
    "| #x03DE | #x03E0 | [#x03E2-#x03F3] | [#x0401-#x040C] | [#x040E-#x044F] "
    "| [#x0451-#x045C] | [#x045E-#x0481] | [#x0490-#x04C4] | [#x04C7-#x04C8] "
    "| [#x04CB-#x04CC] | [#x04D0-#x04EB] | [#x04EE-#x04F5] | [#x04F8-#x04F9] "
    "| [#x0531-#x0556] | #x0559 | [#x0561-#x0586] | [#x05D0-#x05EA] | [#x05F0-#x05F2] "
    "| [#x0621-#x063A] | [#x0641-#x064A] | [#x0671-#x06B7] | [#x06BA-#x06BE] "
    "| [#x06C0-#x06CE] | [#x06D0-#x06D3] | #x06D5 | [#x06E5-#x06E6] | [#x0905-#x0939] "
    "| #x093D | [#x0958-#x0961] | [#x0985-#x098C] | [#x098F-#x0990] | [#x0993-#x09A8] "
    "| [#x09AA-#x09B0] | #x09B2 | [#x09B6-#x09B9] | [#x09DC-#x09DD] | [#x09DF-#x09E1] "
    "| [#x09F0-#x09F1] | [#x0A05-#x0A0A] | [#x0A0F-#x0A10] | [#x0A13-#x0A28] "
    "| [#x0A2A-#x0A30] | [#x0A32-#x0A33] | [#x0A35-#x0A36] | [#x0A38-#x0A39] "
    "| [#x0A59-#x0A5C] | #x0A5E | [#x0A72-#x0A74] | [#x0A85-#x0A8B] | #x0A8D "
    "| [#x0A8F-#x0A91] | [#x0A93-#x0AA8] | [#x0AAA-#x0AB0] | [#x0AB2-#x0AB3] "
    "| [#x0AB5-#x0AB9] | #x0ABD | #x0AE0 | [#x0B05-#x0B0C] | [#x0B0F-#x0B10] "
    "| [#x0B13-#x0B28] | [#x0B2A-#x0B30] | [#x0B32-#x0B33] | [#x0B36-#x0B39] | #x0B3D "
    "| [#x0B5C-#x0B5D] | [#x0B5F-#x0B61] | [#x0B85-#x0B8A] | [#x0B8E-#x0B90] "
    "| [#x0B92-#x0B95] | [#x0B99-#x0B9A] | #x0B9C | [#x0B9E-#x0B9F] | [#x0BA3-#x0BA4] "
    "| [#x0BA8-#x0BAA] | [#x0BAE-#x0BB5] | [#x0BB7-#x0BB9] | [#x0C05-#x0C0C] "
    "| [#x0C0E-#x0C10] | [#x0C12-#x0C28] | [#x0C2A-#x0C33] | [#x0C35-#x0C39] "
    "| [#x0C60-#x0C61] | [#x0C85-#x0C8C] | [#x0C8E-#x0C90] | [#x0C92-#x0CA8] "
    "| [#x0CAA-#x0CB3] | [#x0CB5-#x0CB9] | #x0CDE | [#x0CE0-#x0CE1] | [#x0D05-#x0D0C] "
    "| [#x0D0E-#x0D10] | [#x0D12-#x0D28] | [#x0D2A-#x0D39] | [#x0D60-#x0D61] "
    "| [#x0E01-#x0E2E] | #x0E30 | [#x0E32-#x0E33] | [#x0E40-#x0E45] | [#x0E81-#x0E82] "
    "| #x0E84 | [#x0E87-#x0E88] | #x0E8A | #x0E8D | [#x0E94-#x0E97] | [#x0E99-#x0E9F] "
    "| [#x0EA1-#x0EA3] | #x0EA5 | #x0EA7 | [#x0EAA-#x0EAB] | [#x0EAD-#x0EAE] | #x0EB0 "
    "| [#x0EB2-#x0EB3] | #x0EBD | [#x0EC0-#x0EC4] | [#x0F40-#x0F47] | [#x0F49-#x0F69] "
    "| [#x10A0-#x10C5] | [#x10D0-#x10F6] | #x1100 | [#x1102-#x1103] | [#x1105-#x1107] "
    "| #x1109 | [#x110B-#x110C] | [#x110E-#x1112] | #x113C | #x113E | #x1140 | #x114C "
    "| #x114E | #x1150 | [#x1154-#x1155] | #x1159 | [#x115F-#x1161] | #x1163 | #x1165 "
    "| #x1167 | #x1169 | [#x116D-#x116E] | [#x1172-#x1173] | #x1175 | #x119E | #x11A8 "
    "| #x11AB | [#x11AE-#x11AF] | [#x11B7-#x11B8] | #x11BA | [#x11BC-#x11C2] | #x11EB "
    "| #x11F0 | #x11F9 | [#x1E00-#x1E9B] | [#x1EA0-#x1EF9] | [#x1F00-#x1F15] "
    "| [#x1F18-#x1F1D] | [#x1F20-#x1F45] | [#x1F48-#x1F4D] | [#x1F50-#x1F57] | #x1F59 "
    "| #x1F5B | #x1F5D | [#x1F5F-#x1F7D] | [#x1F80-#x1FB4] | [#x1FB6-#x1FBC] | #x1FBE "
    "| [#x1FC2-#x1FC4] | [#x1FC6-#x1FCC] | [#x1FD0-#x1FD3] | [#x1FD6-#x1FDB] "
    "| [#x1FE0-#x1FEC] | [#x1FF2-#x1FF4] | [#x1FF6-#x1FFC] | #x2126 | [#x212A-#x212B] "
    "| #x212E | [#x2180-#x2182] | [#x3041-#x3094] | [#x30A1-#x30FA] | [#x3105-#x312C] "
    "| [#xAC00-#xD7A3]";

// Appendix B, production [86].
const char kIdeographic[] = "[#x4E00-#x9FA5] | #x3007 | [#x3021-#x3029]";

// Appendix B, production [87].
const char kCombiningChar[] =
    "[#x0300-#x0345] | [#x0360-#x0361] | [#x0483-#x0486] | [#x0591-#x05A1] "
    "| [#x05A3-#x05B9] | [#x05BB-#x05BD] | #x05BF | [#x05C1-#x05C2] | #x05C4 "
    "| [#x064B-#x0652] | #x0670 | [#x06D6-#x06DC] | [#x06DD-#x06DF] | [#x06E0-#x06E4] "
    "| [#x06E7-#x06E8] | [#x06EA-#x06ED] | [#x0901-#x0903] | #x093C | [#x093E-#x094C] "
    "| #x094D | [#x0951-#x0954] | [#x0962-#x0963] | [#x0981-#x0983] | #x09BC | #x09BE "
    "| #x09BF | [#x09C0-#x09C4] | [#x09C7-#x09C8] | [#x09CB-#x09CD] | #x09D7 "
    "| [#x09E2-#x09E3] | #x0A02 | #x0A3C | #x0A3E | #x0A3F | [#x0A40-#x0A42] "
    "| [#x0A47-#x0A48] | [#x0A4B-#x0A4D] | [#x0A70-#x0A71] | [#x0A81-#x0A83] | #x0ABC "
    "| [#x0ABE-#x0AC5] | [#x0AC7-#x0AC9] | [#x0ACB-#x0ACD] | [#x0B01-#x0B03] | #x0B3C "
    "| [#x0B3E-#x0B43] | [#x0B47-#x0B48] | [#x0B4B-#x0B4D] | [#x0B56-#x0B57] "
    "| [#x0B82-#x0B83] | [#x0BBE-#x0BC2] | [#x0BC6-#x0BC8] | [#x0BCA-#x0BCD] | #x0BD7 "
    "| [#x0C01-#x0C03] | [#x0C3E-#x0C44] | [#x0C46-#x0C48] | [#x0C4A-#x0C4D] "
    "| [#x0C55-#x0C56] | [#x0C82-#x0C83] | [#x0CBE-#x0CC4] | [#x0CC6-#x0CC8] "
    "| [#x0CCA-#x0CCD] | [#x0CD5-#x0CD6] | [#x0D02-#x0D03] | [#x0D3E-#x0D43] "
    "| [#x0D46-#x0D48] | [#x0D4A-#x0D4D] | #x0D57 | #x0E31 | [#x0E34-#x0E3A] "
    "| [#x0E47-#x0E4E] | #x0EB1 | [#x0EB4-#x0EB9] | [#x0EBB-#x0EBC] | [#x0EC8-#x0ECD] "
    "| [#x0F18-#x0F19] | #x0F35 | #x0F37 | #x0F39 | #x0F3E | #x0F3F | [#x0F71-#x0F84] "
    "| [#x0F86-#x0F8B] | [#x0F90-#x0F95] | #x0F97 | [#x0F99-#x0FAD] | [#x0FB1-#x0FB7] "
    "| #x0FB9 | [#x20D0-#x20DC] | #x20E1 | [#x302A-#x302F] | #x3099 | #x309A";

// Appendix B, production [88].
const char kDigit[] =
    "[#x0030-#x0039] | [#x0660-#x0669] | [#x06F0-#x06F9] | [#x0966-#x096F] "
    "| [#x09E6-#x09EF] | [#x0A66-#x0A6F] | [#x0AE6-#x0AEF] | [#x0B66-#x0B6F] "
    "| [#x0BE7-#x0BEF] | [#x0C66-#x0C6F] | [#x0CE6-#x0CEF] | [#x0D66-#x0D6F] "
    "| [#x0E50-#x0E59] | [#x0ED0-#x0ED9] | [#x0F20-#x0F29]";

// Appendix B, production [89].
const char kExtender[] =
    "#x00B7 | #x02D0 | #x02D1 | #x0387 | #x0640 | #x0E46 | #x0EC6 | #x3005 "
    "| [#x3031-#x3035] | [#x309D-#x309E] | [#x30FC-#x30FE]";

// One past U+10FFFF, the last code point. It serves both as the exclusive end of the loops and as
// the size of the reference vectors.
constexpr uint32_t kCodeSpace = 0x110000;

struct Range {
    // Both ends are inclusive; a single character is stored with first equal to last.
    uint32_t first, last;
};

// Reads the alternatives of a production: #xN, [#xN-#xM], and bracketed
// classes of literal characters with a-b ranges (a leading '-' is literal).
std::vector<Range> parseProduction(const std::string &text) {
    // Alternatives are kept in the order written and are not merged, even where they touch,
    // because the shape test compares the library's groups with them one by one.
    std::vector<Range> out;
    size_t i = 0;
    // Reads one #xN and moves the position past it. stoul stops at the first character that is not
    // a hex digit, so for "#x0041-#x005A" it takes 0041 and leaves the position on the '-'. It
    // throws if no digit follows.
    auto hex = [&](size_t &at) {
        if (text.compare(at, 2, "#x") != 0) throw std::runtime_error("expected #x at " + std::to_string(at));
        at += 2;
        size_t used = 0;
        uint32_t v = static_cast<uint32_t>(std::stoul(text.substr(at), &used, 16));
        at += used;
        return v;
    };
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '|') {
            i++;
        } else if (c == '#') {
            uint32_t v = hex(i);
            out.push_back({v, v});
        } else if (c == '[' && text.compare(i + 1, 2, "#x") == 0) {
            // This form has to be recognised before the literal class, since both begin with '['.
            // Otherwise "#x0041" would be read as separate characters.
            i++;
            uint32_t a = hex(i);
            // At the end of the string, indexing yields a null character, so a production cut
            // short throws here.
            if (text[i++] != '-') throw std::runtime_error("expected - in range");
            uint32_t b = hex(i);
            if (text[i++] != ']') throw std::runtime_error("expected ]");
            out.push_back({a, b});
        } else if (c == '[') {
            i++;
            while (text[i] != ']') {
                // The conversion to unsigned char keeps a value above 127 from turning into a huge
                // number when it is widened to uint32_t.
                unsigned char a = static_cast<unsigned char>(text[i]);
                // A '-' makes a range only when a character other than ']' follows it. "a-zA-Z0-9"
                // thus gives three ranges, while the '-' that opens the punctuation class of
                // kPubidChar is itself the current character and is stored alone.
                if (text[i + 1] == '-' && text[i + 2] != ']') {
                    out.push_back({a, static_cast<unsigned char>(text[i + 2])});
                    i += 3;
                } else {
                    out.push_back({a, a});
                    i++;
                }
            }
            i++;
        } else {
            // Stopping on unknown text keeps a typing error in a production from silently
            // shrinking the reference.
            throw std::runtime_error(std::string("unexpected character ") + c);
        }
    }
    return out;
}

std::vector<bool> membership(const std::vector<Range> &ranges) {
    // One entry for each code point, so a lookup is a plain index. Every range must end below
    // kCodeSpace, or the loop would write past the vector. Ranges that overlap do no harm.
    std::vector<bool> in(kCodeSpace, false);
    for (const Range &r : ranges)
        for (uint32_t c = r.first; c <= r.last; c++) in[c] = true;
    return in;
}

std::vector<bool> membership(const char *production) { return membership(parseProduction(production)); }

std::string hexName(uint32_t c) {
    char buf[16];
    // Pads to at least four digits. The longest result, U+FFFFFFFF, takes ten characters and the
    // terminator, which fits the buffer.
    std::snprintf(buf, sizeof buf, "U+%04X", c);
    return buf;
}

// Reports the first few code points where a predicate and the reference
// disagree, instead of a million failed expectations.
template <typename Pred>
void expectSameClass(const char *what, const std::vector<bool> &reference, Pred pred,
                     uint32_t from = 0, uint32_t to = kCodeSpace) {
    // Both kinds of failure count towards the same limit of five.
    int reported = 0;
    for (uint32_t c = from; c < to; c++) {
        int got = pred(c);
        // The predicates must return exactly 0 or 1. Another non-zero value is reported even where
        // the character does belong to the class, because callers may compare or combine the
        // results.
        if (got != 0 && got != 1) {
            ADD_FAILURE() << what << " returned " << got << " at " << hexName(c);
            if (++reported == 5) return;
        } else if ((got == 1) != reference[c]) {
            ADD_FAILURE() << what << " at " << hexName(c) << ": got " << got << ", grammar says "
                          << reference[c];
            if (++reported == 5) return;
        }
    }
}

struct ClassCase {
    const char *name;
    const char *production;
    // The three forms share one signature, so the same comparison can run over each of them.
    int (*exported)(unsigned int);
    int (*inlineFull)(unsigned int);
    int (*inlineByte)(unsigned int);  // nullptr where the class has no byte form
    const xmlCharRangeGroup *group;   // nullptr where the class has none
};

// The null entries follow from the grammar. Ideographic and CombiningChar have no member below
// U+0100, so they have no byte form. Blank and PubidChar have none from U+0100 up, so they have no
// range group.
const ClassCase kClasses[] = {
    {"Char", kChar, xmlIsChar, xmlIsCharQ, xmlIsChar_ch, &xmlIsCharGroup},
    {"Blank", kBlank, xmlIsBlank, xmlIsBlankQ, xmlIsBlank_ch, nullptr},
    {"BaseChar", kBaseChar, xmlIsBaseChar, xmlIsBaseCharQ, xmlIsBaseChar_ch, &xmlIsBaseCharGroup},
    {"Ideographic", kIdeographic, xmlIsIdeographic, xmlIsIdeographicQ, nullptr, &xmlIsIdeographicGroup},
    {"CombiningChar", kCombiningChar, xmlIsCombining, xmlIsCombiningQ, nullptr, &xmlIsCombiningGroup},
    {"Digit", kDigit, xmlIsDigit, xmlIsDigitQ, xmlIsDigit_ch, &xmlIsDigitGroup},
    {"Extender", kExtender, xmlIsExtender, xmlIsExtenderQ, xmlIsExtender_ch, &xmlIsExtenderGroup},
    {"PubidChar", kPubidChar, xmlIsPubidChar, xmlIsPubidCharQ, xmlIsPubidChar_ch, nullptr},
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter. Without it
// a failure would print the raw bytes of the struct.
void PrintTo(const ClassCase &k, std::ostream *os) { *os << k.name; }

class CharacterClass : public ::testing::TestWithParam<ClassCase> {};

// Every code point, through the exported function, the inline full form,
// the byte form below 256, and the group lookup from 256 up.
TEST_P(CharacterClass, AgreesWithTheGrammarAtEveryCodePoint) {
    const ClassCase &k = GetParam();
    // Built once for each class and shared by all the comparisons below, since parsing and filling
    // cover the whole code space.
    const std::vector<bool> ref = membership(k.production);

    expectSameClass("exported", ref, k.exported);
    expectSameClass("inline", ref, k.inlineFull);
    // Each partial form is checked only over its own part of the code space. The groups hold
    // nothing below U+0100, so looking up 'A' in the BaseChar group would disagree with the
    // grammar without being an error.
    if (k.inlineByte != nullptr) expectSameClass("byte form", ref, k.inlineByte, 0, 0x100);
    if (k.group != nullptr)
        expectSameClass("group", ref, [&](uint32_t c) { return xmlCharInRange(c, k.group); }, 0x100);
}

// Beyond the code space every class is empty, and the byte forms stay
// memory-safe and answer 0 for values that are not bytes.
TEST_P(CharacterClass, ValuesOutsideTheCodeSpaceBelongToNoClass) {
    const ClassCase &k = GetParam();
    // Starts with the first value after the last code point and also takes both sides of the sign
    // bit. 0xFFFFFFFF is what a caller gets when -1 is converted to unsigned.
    for (uint32_t c : {0x110000u, 0x110001u, 0x1FFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(k.exported(c), 0) << hexName(c);
        EXPECT_EQ(k.inlineFull(c), 0) << hexName(c);
        if (k.group != nullptr) {
            EXPECT_EQ(xmlCharInRange(c, k.group), 0) << hexName(c);
        }
    }
    if (k.inlineByte != nullptr) {
        // Several of these have a low byte that is a member: 0x141 ends in 0x41 ('A'), 0x130 in
        // 0x30 ('0') and 0x1B7 in 0xB7, an Extender. A byte form that cut its argument down to
        // eight bits would answer 1 for them.
        for (uint32_t c : {0x100u, 0x141u, 0x1B7u, 0x130u, 0xFFFFu, 0x10000u, 0xFFFFFFFFu})
            EXPECT_EQ(k.inlineByte(c), 0) << hexName(c);
    }
}

// The class name becomes part of the test name, so it may contain only characters that GoogleTest
// allows there, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(Xml10, CharacterClass, ::testing::ValuesIn(kClasses),
                         [](const auto &info) { return std::string(info.param.name); });

// The shape of each exported group: counts, where the ranges start, and the
// invariants the binary search depends on.
TEST(CharacterGroups, HaveTheirDocumentedShape) {
    struct Shape {
        const char *name;
        const xmlCharRangeGroup *group;
        const char *production;
        // For Char the two short ranges are U+0100 to U+D7FF and U+E000 to U+FFFD, and the one
        // long range is U+10000 to U+10FFFF. The other groups end below U+10000 and have no long
        // ranges.
        int shortCount, longCount;
    } shapes[] = {
        {"BaseChar", &xmlIsBaseCharGroup, kBaseChar, 197, 0},
        {"Char", &xmlIsCharGroup, kChar, 2, 1},
        {"Combining", &xmlIsCombiningGroup, kCombiningChar, 95, 0},
        {"Digit", &xmlIsDigitGroup, kDigit, 14, 0},
        {"Extender", &xmlIsExtenderGroup, kExtender, 10, 0},
        {"Ideographic", &xmlIsIdeographicGroup, kIdeographic, 3, 0},
    };
    for (const Shape &s : shapes) {
        SCOPED_TRACE(s.name);
        const xmlCharRangeGroup &g = *s.group;
        EXPECT_EQ(g.shortCount, s.shortCount);
        EXPECT_EQ(g.longCount, s.longCount);
        // An array pointer is null exactly when its count is 0, so a group has neither a count
        // without data nor data without a count.
        EXPECT_EQ(g.shortRanges == nullptr, g.shortCount == 0);
        EXPECT_EQ(g.longRanges == nullptr, g.longCount == 0);

        // The groups hold the production's alternatives cut at U+0100, one
        // range per alternative, in ascending order.
        std::vector<Range> expected;
        // Alternatives that end below U+0100 drop out, and one that crosses it is cut: #x20-#xD7FF
        // becomes 0x100 to 0xD7FF.
        for (const Range &r : parseProduction(s.production))
            if (r.last >= 0x100) expected.push_back({std::max(r.first, 0x100u), r.last});
        // Sorting is needed because a production need not be written in ascending order.
        // Ideographic, for example, lists #x4E00 before #x3007.
        std::sort(expected.begin(), expected.end(),
                  [](const Range &a, const Range &b) { return a.first < b.first; });
        std::vector<Range> actual;
        // Short ranges come first and long ones after them. The long ranges start at 0x10000 or
        // later, so the joined list is still ascending.
        for (int i = 0; i < g.shortCount; i++) actual.push_back({g.shortRanges[i].first, g.shortRanges[i].last});
        for (int i = 0; i < g.longCount; i++) actual.push_back({g.longRanges[i].first, g.longRanges[i].last});
        // Has to stop the test on a difference, because the next loop indexes both vectors with
        // the same counter.
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); i++) {
            EXPECT_EQ(actual[i].first, expected[i].first) << "range " << i;
            EXPECT_EQ(actual[i].last, expected[i].last) << "range " << i;
        }

        for (int i = 0; i < g.shortCount; i++) {
            EXPECT_LE(g.shortRanges[i].first, g.shortRanges[i].last);
            if (i > 0) {
                // The strict comparison rules out overlaps but allows neighbours that touch.
                // Combining has such a pair, ending at 0x06DC and starting at 0x06DD, which stay
                // two ranges.
                EXPECT_LT(g.shortRanges[i - 1].last, g.shortRanges[i].first);
            }
        }
        for (int i = 0; i < g.longCount; i++) {
            EXPECT_GE(g.longRanges[i].first, 0x10000u);
            EXPECT_LE(g.longRanges[i].first, g.longRanges[i].last);
            if (i > 0) {
                EXPECT_LT(g.longRanges[i - 1].last, g.longRanges[i].first);
            }
        }
    }
}

TEST(CharacterGroups, PubidTableMatchesTheGrammar) {
    const std::vector<bool> ref = membership(kPubidChar);
    // The table is indexed by the byte itself, and every one of its 256 entries must be exactly 0
    // or 1.
    for (unsigned c = 0; c < 256; c++) EXPECT_EQ(xmlIsPubidChar_tab[c], ref[c] ? 1 : 0) << hexName(c);
}

// The lookup on groups the library does not ship: the search must find the
// first and last range and the bounds of each, and an empty side of a
// group must answer 0 rather than read anything.
TEST(CharInRange, SearchesTheSideThatFitsTheValue) {
    // The first and last ranges hold a single value, so an off-by-one at either end of the search
    // misses them. The last one sits at 0xFFFF, right beside the start of the long side.
    static const xmlCharShortRange shorts[] = {{0x100, 0x100}, {0x200, 0x2FF}, {0x1000, 0x1001},
                                               {0x5000, 0x6000}, {0xFFFF, 0xFFFF}};
    static const xmlCharLongRange longs[] = {{0x10000, 0x10000}, {0x20000, 0x2FFFF}, {0xFFFFFFFF, 0xFFFFFFFF}};
    const xmlCharRangeGroup both = {5, 3, shorts, longs};
    // An empty side is given as count 0 with a null array, so a lookup that read even one element
    // there would dereference null.
    const xmlCharRangeGroup shortOnly = {5, 0, shorts, nullptr};
    const xmlCharRangeGroup longOnly = {0, 3, nullptr, longs};
    const xmlCharRangeGroup empty = {0, 0, nullptr, nullptr};

    struct Row {
        unsigned int val;
        // The two sides are listed separately because the groups below contain one, the other or
        // both. No row is in both.
        int inShorts, inLongs;
    } rows[] = {
        {0x0, 0, 0},         {0xFF, 0, 0},        {0x100, 1, 0},      {0x101, 0, 0},
        {0x1FF, 0, 0},       {0x200, 1, 0},       {0x250, 1, 0},      {0x2FF, 1, 0},
        {0x300, 0, 0},       {0x1000, 1, 0},      {0x1001, 1, 0},     {0x1002, 0, 0},
        {0x4FFF, 0, 0},      {0x5000, 1, 0},      {0x6000, 1, 0},     {0xFFFE, 0, 0},
        {0xFFFF, 1, 0},      {0x10000, 0, 1},     {0x10001, 0, 0},    {0x1FFFF, 0, 0},
        {0x20000, 0, 1},     {0x2FFFF, 0, 1},     {0x30000, 0, 0},    {0xFFFFFFFE, 0, 0},
        {0xFFFFFFFF, 0, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(hexName(r.val));
        EXPECT_EQ(xmlCharInRange(r.val, &both), r.inShorts | r.inLongs);
        // Values from 0x10000 up must not be cut to 16 bits on the way to the short ranges.
        // 0x1FFFF would turn into 0xFFFF, which is in shorts, yet its row expects 0.
        EXPECT_EQ(xmlCharInRange(r.val, &shortOnly), r.inShorts);
        EXPECT_EQ(xmlCharInRange(r.val, &longOnly), r.inLongs);
        EXPECT_EQ(xmlCharInRange(r.val, &empty), 0);
        // A null group counts as an empty one.
        EXPECT_EQ(xmlCharInRange(r.val, nullptr), 0);
    }
}

// The boundary values callers most often get wrong, spelled out.
TEST(CharacterClasses, NamedBoundaries) {
    // The Char rows sit on the edges of its gaps: 0xD800 and 0xDFFF lie between 0xD7FF and 0xE000,
    // and 0xFFFE follows 0xFFFD. For BaseChar, 0xD7 and 0xF7 are the single values left out
    // between its ranges C0-D6, D8-F6 and F8-FF.
    struct Row {
        int (*pred)(unsigned int);
        unsigned int c;
        int expected;
    } rows[] = {
        {xmlIsChar, 0xFFFE, 0},     {xmlIsChar, 0xD800, 0},     {xmlIsChar, 0xDFFF, 0},
        {xmlIsChar, 0x10FFFF, 1},   {xmlIsChar, 0x110000, 0},   {xmlIsChar, 0x10000, 1},
        {xmlIsBaseChar, 0xD7, 0},   {xmlIsBaseChar, 0xF7, 0},   {xmlIsBaseChar, 0xC0, 1},
        {xmlIsBaseChar, 0x10000, 0},
    };
    for (const Row &r : rows) EXPECT_EQ(r.pred(r.c), r.expected) << hexName(r.c);
    // The first value of the long side, looked up in a group that the library itself provides.
    EXPECT_EQ(xmlCharInRange(0x10000, &xmlIsCharGroup), 1);
}

}  // namespace
