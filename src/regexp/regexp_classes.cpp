// Character tests of atoms and classes, equality and overlap of atoms (for
// duplicate removal and the determinism check), and the wildcard comparison
// of string tokens.
#include <initializer_list>
#include <utility>

#include <orvex/chvalid.h>
#include <orvex/xmlunicode.h>

#include "regexp/regexp_internal.h"

namespace orvex::regexp {

namespace {

// Intervals larger than this are not walked code point by code point when
// testing overlap; they are taken to overlap.
constexpr int kMaxIntervalWalk = 0x10000;

// Code points XML 1.0 allows: surrogates, 0xFFFE, 0xFFFF and most control characters are outside,
// and so is a negative c. checkCharacter and intervalMeetsType both ask this before they reach
// testType, so the casts to unsigned further down do not meet a negative value.
bool isXmlChar(int c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool isXmlLetter(int c) {
    return xmlIsBaseChar(static_cast<unsigned>(c)) || xmlIsIdeographic(static_cast<unsigned>(c));
}

using CategoryTest = int (*)(int);

// Category tests in type order from XML_REGEXP_LETTER.
const CategoryTest kCategoryTests[] = {
    xmlUCSIsCatL,  xmlUCSIsCatLu, xmlUCSIsCatLl, xmlUCSIsCatLt, xmlUCSIsCatLm, xmlUCSIsCatLo,
    xmlUCSIsCatM,  xmlUCSIsCatMn, xmlUCSIsCatMc, xmlUCSIsCatMe, xmlUCSIsCatN,  xmlUCSIsCatNd,
    xmlUCSIsCatNl, xmlUCSIsCatNo, xmlUCSIsCatP,  xmlUCSIsCatPc, xmlUCSIsCatPd, xmlUCSIsCatPs,
    xmlUCSIsCatPe, xmlUCSIsCatPi, xmlUCSIsCatPf, xmlUCSIsCatPo, xmlUCSIsCatZ,  xmlUCSIsCatZs,
    xmlUCSIsCatZl, xmlUCSIsCatZp, xmlUCSIsCatS,  xmlUCSIsCatSm, xmlUCSIsCatSc, xmlUCSIsCatSk,
    xmlUCSIsCatSo, xmlUCSIsCatC,  xmlUCSIsCatCc, xmlUCSIsCatCf, xmlUCSIsCatCo,
};

// Category types are numbered without a gap, so two comparisons are enough. XML_REGEXP_BLOCK
// follows them and is not a category.
bool isCategory(int type) { return type >= XML_REGEXP_LETTER && type <= XML_REGEXP_OTHER_NA; }

// The one-letter group of a category type (L, M, N, P, Z, S or C).
int categoryGroup(int type) {
    // Must stay in ascending type order, because the loop below keeps the last group that is not
    // above the type. XML_REGEXP_NUMBER_LETTER, for instance, passes LETTER, MARK and NUMBER but
    // not PUNCT, so its group is XML_REGEXP_NUMBER. The result means nothing for a type that
    // isCategory refuses, so callers check that first.
    static const int kGroups[] = {XML_REGEXP_LETTER, XML_REGEXP_MARK,  XML_REGEXP_NUMBER,
                                  XML_REGEXP_PUNCT,  XML_REGEXP_SEPAR, XML_REGEXP_SYMBOL,
                                  XML_REGEXP_OTHER};
    int group = XML_REGEXP_LETTER;
    for (int g : kGroups)
        if (type >= g) group = g;
    return group;
}

// 1 when c has the property of `type`, 0 when not, -1 for an unknown block.
int testType(int type, int c, const xmlChar *block) {
    switch (type) {
        case XML_REGEXP_ANYCHAR: return c != 0xA && c != 0xD;
        case XML_REGEXP_ANYSPACE:
        case XML_REGEXP_NOTSPACE: {
            bool space = c == 0x20 || c == 0x9 || c == 0xA || c == 0xD;
            // One case serves a type and its complement: the comparison passes the result on for
            // the positive type and flips it for the other. A space tested against
            // XML_REGEXP_NOTSPACE gives true == false, so 0.
            return space == (type == XML_REGEXP_ANYSPACE);
        }
        case XML_REGEXP_INITNAME:
        case XML_REGEXP_NOTINITNAME: {
            bool init = isXmlLetter(c) || c == '_' || c == ':';
            return init == (type == XML_REGEXP_INITNAME);
        }
        case XML_REGEXP_NAMECHAR:
        case XML_REGEXP_NOTNAMECHAR: {
            unsigned u = static_cast<unsigned>(c);
            bool name = isXmlLetter(c) || xmlIsDigit(u) || c == '.' || c == '-' || c == '_' ||
                        c == ':' || xmlIsCombining(u) || xmlIsExtender(u);
            return name == (type == XML_REGEXP_NAMECHAR);
        }
        case XML_REGEXP_DECIMAL: return xmlUCSIsCatNd(c) != 0;
        case XML_REGEXP_NOTDECIMAL: return xmlUCSIsCatNd(c) == 0;
        case XML_REGEXP_REALCHAR:
        case XML_REGEXP_NOTREALCHAR: {
            // Not in P, Z or C, where C includes the unassigned code points:
            // so exactly the letters, marks, numbers and symbols.
            bool word = xmlUCSIsCatL(c) || xmlUCSIsCatM(c) || xmlUCSIsCatN(c) || xmlUCSIsCatS(c);
            return word == (type == XML_REGEXP_REALCHAR);
        }
        case XML_REGEXP_OTHER_NA: return 0;  // unassigned code points are never matched
        case XML_REGEXP_BLOCK: {
            // The error value is kept apart from 0 so that callers can tell a failed lookup from a
            // mismatch.
            if (block == nullptr) return -1;
            int r = xmlUCSIsBlock(c, reinterpret_cast<const char *>(block));
            return r < 0 ? -1 : r != 0;
        }
        default:
            // The table has 35 entries and ends with Co, while isCategory also accepts
            // XML_REGEXP_OTHER_NA, whose index would be 35. That type has its own case above and
            // must keep it, or this lookup would read past the end of the table.
            if (isCategory(type)) return kCategoryTests[type - XML_REGEXP_LETTER](c) != 0;
            return -1;
    }
}

int testRange(const Range *r, int c) {
    // A literal interval includes both ends and does not look at the invert flag, which applies to
    // the type tests below.
    if (r->type == XML_REGEXP_CHARVAL) return c >= r->start && c <= r->end;
    int t = testType(r->type, c, r->blockName);
    // The error has to leave before the inversion, since !(-1) is 0 and would turn an unknown
    // block into an ordinary mismatch.
    if (t < 0) return t;
    return r->invert ? !t : t;
}

// A class with subtraction levels: a level matches when its own items do
// (or do not, for a negated level) and the level subtracted from it does not.
int checkClass(const Atom *atom, int c) {
    int maxLevel = 0;
    for (int i = 0; i < atom->nbRanges; i++)
        if (atom->ranges[i]->level > maxLevel) maxLevel = atom->ranges[i]->level;
    bool inner = false;
    // Works from the innermost subtraction outwards, with inner holding the result of the level
    // just below. For [a-z-[aeiou]] and the character e, level 1 matches, so inner is true; level
    // 0 matches too, but !inner is false and e is refused. For b, level 1 fails, inner stays false
    // and level 0 accepts it.
    for (int level = maxLevel; level >= 0; level--) {
        bool any = false;
        // The scan of a level stops at the first range that matches, so an unknown block is
        // reported only if no earlier range of that level has matched.
        for (int i = 0; i < atom->nbRanges && !any; i++) {
            const Range *r = atom->ranges[i];
            if (r->level != level) continue;
            int t = testRange(r, c);
            if (t < 0) return t;
            any = t != 0;
        }
        bool negated = (atom->levelNeg >> level) & 1;
        inner = (negated ? !any : any) && !inner;
    }
    return inner;
}

// True for a class that is a plain union of its ranges. Only then does comparing ranges pair by
// pair settle whether two classes overlap; negation or subtraction could take the shared
// characters away or add others.
bool isPositiveClass(const Atom *atom) {
    if (atom->levelNeg != 0) return false;
    for (int i = 0; i < atom->nbRanges; i++)
        if (atom->ranges[i]->level != 0 || atom->ranges[i]->invert) return false;
    return true;
}

// Whether t is one of the groups or a category inside one of them: XML_REGEXP_NUMBER_LETTER is
// found in a list that has XML_REGEXP_NUMBER. Types that are not categories match only by being
// listed themselves.
bool inAny(int t, std::initializer_list<int> groups) {
    for (int g : groups)
        if (t == g || (isCategory(t) && categoryGroup(t) == g)) return true;
    return false;
}

// Whether two class types (escapes or categories, not negated) are known to
// have no character in common.
bool typesDisjoint(int a, int b) {
    if (a == b) return false;
    // The rules below are written for one order of the pair, so the second pass tries them with a
    // and b exchanged. The second swap puts the two back in their first order before the category
    // test.
    for (int pass = 0; pass < 2; pass++, std::swap(a, b)) {
        switch (a) {
            // Separators and the C group are missing from the list because they share characters
            // with white space: 0x20 is in Zs, while tab, line feed and carriage return are in Cc.
            case XML_REGEXP_ANYSPACE:
                if (b == XML_REGEXP_NOTSPACE ||
                    inAny(b, {XML_REGEXP_LETTER, XML_REGEXP_MARK, XML_REGEXP_NUMBER,
                              XML_REGEXP_PUNCT, XML_REGEXP_SYMBOL}))
                    return true;
                break;
            case XML_REGEXP_INITNAME: if (b == XML_REGEXP_NOTINITNAME) return true; break;
            case XML_REGEXP_NAMECHAR: if (b == XML_REGEXP_NOTNAMECHAR) return true; break;
            // The number group itself must not be listed, since it contains the decimal digits.
            // Its other two members are named one by one instead.
            case XML_REGEXP_DECIMAL:
                if (b == XML_REGEXP_NOTDECIMAL || b == XML_REGEXP_NOTREALCHAR ||
                    inAny(b, {XML_REGEXP_LETTER, XML_REGEXP_MARK, XML_REGEXP_PUNCT,
                              XML_REGEXP_SEPAR, XML_REGEXP_SYMBOL, XML_REGEXP_OTHER}) ||
                    b == XML_REGEXP_NUMBER_LETTER || b == XML_REGEXP_NUMBER_OTHERS)
                    return true;
                break;
            case XML_REGEXP_REALCHAR:
                if (b == XML_REGEXP_NOTREALCHAR ||
                    inAny(b, {XML_REGEXP_PUNCT, XML_REGEXP_SEPAR, XML_REGEXP_OTHER}))
                    return true;
                break;
            case XML_REGEXP_NOTREALCHAR:
                if (inAny(b, {XML_REGEXP_LETTER, XML_REGEXP_MARK, XML_REGEXP_NUMBER,
                              XML_REGEXP_SYMBOL}))
                    return true;
                break;
            default:
                break;
        }
    }
    if (isCategory(a) && isCategory(b)) {
        // Categories partition the code points: two differ unless one is
        // the group containing the other.
        if (categoryGroup(a) == a && categoryGroup(b) == a) return false;
        if (categoryGroup(b) == b && categoryGroup(a) == b) return false;
        // Lu and Ll end here: both have the group L, which is neither of them, so neither test
        // above applies.
        return true;
    }
    // No rule covers this pair, so it is not known to be disjoint and callers treat it as
    // overlapping. Decimal digits against name characters is such a pair.
    return false;
}

// Overlap of an interval with a class type (with its inversion flag).
bool intervalMeetsType(int start, int end, int type, const xmlChar *block, bool invert) {
    // An interval of exactly 0x10000 code points has a difference of 0xFFFF and is still walked;
    // one more code point and the answer is simply true.
    if (end - start >= kMaxIntervalWalk) return true;
    for (int c = start; c <= end; c++) {
        // checkCharacter refuses these code points whatever the atom, so sharing one is no
        // overlap. Without the skip, an inverted type would seem to meet an interval such as 0x1
        // to 0x8.
        if (!isXmlChar(c)) continue;
        int t = testType(type, c, block);
        // An unknown block cannot be ruled out, so it counts as an overlap.
        if (t < 0) return true;
        if ((t != 0) != invert) return true;
    }
    return false;
}

// A false result means that no character can match both ranges; true may also mean that the pair
// was not worked out. New cases must keep to that direction, because a wrong false would hide a
// real conflict between two transitions.
bool rangesOverlap(const Range *a, const Range *b) {
    // Two intervals meet when each starts no later than the other ends. For a-f and f-k, 0x61 <=
    // 0x6B and 0x66 <= 0x66 both hold, so they overlap in f.
    if (a->type == XML_REGEXP_CHARVAL && b->type == XML_REGEXP_CHARVAL)
        return a->start <= b->end && b->start <= a->end;
    if (a->type == XML_REGEXP_CHARVAL)
        return intervalMeetsType(a->start, a->end, b->type, b->blockName, b->invert);
    if (b->type == XML_REGEXP_CHARVAL)
        return intervalMeetsType(b->start, b->end, a->type, a->blockName, a->invert);
    if (a->invert || b->invert) return true;
    if (a->type == XML_REGEXP_BLOCK || b->type == XML_REGEXP_BLOCK) return true;
    return !typesDisjoint(a->type, b->type);
}

// Overlap of a positive class with a single non-class atom (a type atom).
bool classMeetsType(const Atom *cls, const Atom *other) {
    // Wraps the type atom as a range so that rangesOverlap can be used for it. The probe only
    // borrows the block name, which still belongs to the atom.
    Range probe{0, other->type, 0, 0, static_cast<xmlChar *>(other->valuep), 0, other->neg};
    for (int i = 0; i < cls->nbRanges; i++)
        if (rangesOverlap(cls->ranges[i], &probe)) return true;
    return false;
}

bool charAtomsOverlap(const Atom *a, const Atom *b) {
    if (a->type == XML_REGEXP_ANYCHAR || b->type == XML_REGEXP_ANYCHAR) return true;
    if (a->type == XML_REGEXP_CHARVAL && b->type == XML_REGEXP_CHARVAL)
        return a->codepoint == b->codepoint;
    // A single character needs no set comparison, just a test against the other atom. The error
    // value -1 is not 0 either, so an atom that cannot be tested counts as overlapping.
    if (a->type == XML_REGEXP_CHARVAL) return checkCharacter(b, a->codepoint) != 0;
    if (b->type == XML_REGEXP_CHARVAL) return checkCharacter(a, b->codepoint) != 0;
    if (a->type == XML_REGEXP_RANGES && b->type == XML_REGEXP_RANGES) {
        // Negated, inverted or subtracted classes are not worked out and are taken to overlap.
        if (!isPositiveClass(a) || !isPositiveClass(b)) return true;
        for (int i = 0; i < a->nbRanges; i++)
            for (int j = 0; j < b->nbRanges; j++)
                if (rangesOverlap(a->ranges[i], b->ranges[j])) return true;
        return false;
    }
    if (a->type == XML_REGEXP_RANGES) return !isPositiveClass(a) || classMeetsType(a, b);
    if (b->type == XML_REGEXP_RANGES) return !isPositiveClass(b) || classMeetsType(b, a);
    // Two class types, possibly negated (\P{..}).
    if (a->neg || b->neg) {
        if (a->type == b->type && a->neg != b->neg) return false;
        return true;
    }
    // Block names are not compared, so a block is taken to overlap with the other type.
    if (a->type == XML_REGEXP_BLOCK || b->type == XML_REGEXP_BLOCK) return true;
    return !typesDisjoint(a->type, b->type);
}

}  // namespace

// Returns 1 for a match, 0 for none and -1 when the atom cannot be tested against a single
// character or names an unknown block. Callers must not read the result as a plain truth value,
// since -1 would then pass for a match.
int checkCharacter(const Atom *atom, int c) {
    if (!isXmlChar(c)) return 0;
    switch (atom->type) {
        case XML_REGEXP_EPSILON:
        case XML_REGEXP_SUBEXPR:
        case XML_REGEXP_STRING:
            return -1;
        case XML_REGEXP_CHARVAL:
            return c == atom->codepoint;
        case XML_REGEXP_RANGES:
            return checkClass(atom, c);
        default: {
            int t = testType(atom->type, c, static_cast<const xmlChar *>(atom->valuep));
            if (t < 0) return t;
            return atom->neg ? !t : t;
        }
    }
}

bool atomsEqual(const Atom *a, const Atom *b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    if (a->type != b->type || a->neg != b->neg) return false;
    if (a->type == XML_REGEXP_STRING)
        return xmlStrEqual(static_cast<const xmlChar *>(a->valuep),
                           static_cast<const xmlChar *>(b->valuep)) != 0;
    if (a->type == XML_REGEXP_CHARVAL) return a->codepoint == b->codepoint;
    // Other types, classes among them, are equal only when both pointers are the same atom. Two
    // separate classes with identical ranges are reported as different.
    return false;
}

bool atomsOverlap(const Atom *a, const Atom *b) {
    if (a == b) return true;
    if (a->type == XML_REGEXP_STRING || b->type == XML_REGEXP_STRING) {
        // A string atom is compared with whole tokens and the other kinds with single characters,
        // so the two never compete for the same input.
        if (a->type != b->type) return false;
        // Each of two negated strings still accepts tokens that neither string names, so they
        // share some.
        if (a->neg && b->neg) return true;
        bool equal = wildcardEqual(static_cast<const xmlChar *>(a->valuep),
                                   static_cast<const xmlChar *>(b->valuep));
        return a->neg != b->neg ? !equal : equal;
    }
    return charAtomsOverlap(a, b);
}

// Compares two token strings where a star on either side stands for the rest of its part, up to
// the next kTokenSeparator or the end. Comparing "a*" with "abc" passes the a, then the star takes
// "bc" and both strings are at their end. A star may also take nothing.
bool wildcardEqual(const xmlChar *a, const xmlChar *b) {
    if (a == nullptr || b == nullptr) return a == b;
    while (*a != 0 || *b != 0) {
        if (*a == *b) {
            a++;
            b++;
            continue;
        }
        // After the exchange a star, if there is one, is on the side of a, so a single branch
        // handles both sides. At the end of one string the other must have a star here, or the
        // result is false before either pointer moves past its terminator.
        if (*b == '*') std::swap(a, b);
        if (*a != '*') return false;
        a++;
        while (*b != 0 && *b != kTokenSeparator) b++;
    }
    return true;
}

// Unlike wildcardEqual, only a star in the pattern is special; in the value it is an ordinary
// character. The pattern "a" therefore does not match the value "*", although wildcardEqual
// accepts that pair.
bool wildcardMatch(const xmlChar *pattern, const xmlChar *value) {
    if (pattern == nullptr || value == nullptr) return pattern == value;
    const xmlChar *p = pattern, *v = value;
    while (*p != 0 || *v != 0) {
        if (*p == '*') {
            p++;
            while (*v != 0 && *v != kTokenSeparator) v++;
            continue;
        }
        if (*p != *v) return false;
        p++;
        v++;
    }
    return true;
}

const char *atomTypeWord(int type) {
    static const char *const kBasic[] = {
        "epsilon ",  "charval ",  "ranges ",      "subexpr ",  "string ",     "anychar ",
        "anyspace ", "notspace ", "initname ",    "notinitname ", "namechar ", "notnamechar ",
        "decimal ",  "notdecimal ", "realchar ",  "notrealchar "};
    static const char *const kCategories[] = {
        "LETTER ", "LETTER_UPPERCASE ", "LETTER_LOWERCASE ", "LETTER_TITLECASE ",
        "LETTER_MODIFIER ", "LETTER_OTHERS ", "MARK ", "MARK_NONSPACING ",
        "MARK_SPACECOMBINING ", "MARK_ENCLOSING ", "NUMBER ", "NUMBER_DECIMAL ",
        "NUMBER_LETTER ", "NUMBER_OTHERS ", "PUNCT ", "PUNCT_CONNECTOR ", "PUNCT_DASH ",
        "PUNCT_OPEN ", "PUNCT_CLOSE ", "PUNCT_INITQUOTE ", "PUNCT_FINQUOTE ", "PUNCT_OTHERS ",
        "SEPAR ", "SEPAR_SPACE ", "SEPAR_LINE ", "SEPAR_PARA ", "SYMBOL ", "SYMBOL_MATH ",
        "SYMBOL_CURRENCY ", "SYMBOL_MODIFIER ", "SYMBOL_OTHERS ", "OTHER ", "OTHER_CONTROL ",
        "OTHER_FORMAT ", "OTHER_PRIVATE ", "OTHER_NA ", "BLOCK "};
    // Both tables are indexed by the type number, so their entries must keep the order of the
    // types; the first one relies on XML_REGEXP_EPSILON being 1.
    if (type >= XML_REGEXP_EPSILON && type <= XML_REGEXP_NOTREALCHAR) return kBasic[type - 1];
    if (type >= XML_REGEXP_LETTER && type <= XML_REGEXP_BLOCK)
        return kCategories[type - XML_REGEXP_LETTER];
    return "";
}

}  // namespace orvex::regexp
