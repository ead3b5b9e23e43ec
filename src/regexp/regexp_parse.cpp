// The parser of the XML Schema regular-expression language. It builds the
// automaton while it reads: each atom, once its quantifier is known, becomes
// transitions from the current state. Groups and subtracted classes recurse
// once per level, bounded by kMaxNesting.
#include <cstring>

#include "regexp/regexp_internal.h"

namespace orvex::regexp {

namespace {

struct Parser {
    xmlAutomata *ctxt;

    int cur() const { return *ctxt->cur; }
    int next(int n = 1) const { return ctxt->cur[n]; }
    void advance(int n = 1) { ctxt->cur += n; }
    bool failed() const { return ctxt->error != 0; }
    void error(const char *what) { compileError(ctxt, what); }

    // Reads the code point at the cursor; 0 at the end of the text.
    int peekChar(int *len) {
        if (*ctxt->cur == 0) {
            *len = 0;
            return 0;
        }
        int cp;
        int n = decodeUtf8(ctxt->cur, &cp);
        if (n == 0) {
            error("Invalid UTF-8 in expression");
            *len = 0;
            return 0;
        }
        *len = n;
        return cp;
    }

    bool enter() {
        if (ctxt->depth >= kMaxNesting) {
            error("Expression nested too deeply");
            return false;
        }
        ctxt->depth++;
        return true;
    }
    void leave() { ctxt->depth--; }

    // ---- escapes and properties ----

    static int singleCharEscape(int c) {
        switch (c) {
            case 'n': return 0x0A;
            case 'r': return 0x0D;
            case 't': return 0x09;
            case '\\': case '|': case '.': case '-': case '^': case '?': case '*': case '+':
            case '{': case '}': case '(': case ')': case '[': case ']':
                return c;
            default:
                return -1;
        }
    }

    static int multiCharEscape(int c) {
        switch (c) {
            case 's': return XML_REGEXP_ANYSPACE;
            case 'S': return XML_REGEXP_NOTSPACE;
            case 'i': return XML_REGEXP_INITNAME;
            case 'I': return XML_REGEXP_NOTINITNAME;
            case 'c': return XML_REGEXP_NAMECHAR;
            case 'C': return XML_REGEXP_NOTNAMECHAR;
            case 'd': return XML_REGEXP_DECIMAL;
            case 'D': return XML_REGEXP_NOTDECIMAL;
            case 'w': return XML_REGEXP_REALCHAR;
            case 'W': return XML_REGEXP_NOTREALCHAR;
            default: return 0;
        }
    }

    // The name inside \p{...}; on success the type, and for a block the
    // name in *block (to be freed by the caller).
    int parseProperty(xmlChar **block) {
        struct Group {
            char letter;
            int base;
            const char *seconds;  // second letters in type order after base
        };
        static const Group kGroups[] = {
            {'L', XML_REGEXP_LETTER, "ultmo"},   {'M', XML_REGEXP_MARK, "nce"},
            {'N', XML_REGEXP_NUMBER, "dlo"},     {'P', XML_REGEXP_PUNCT, "cdseifo"},
            {'Z', XML_REGEXP_SEPAR, "slp"},      {'S', XML_REGEXP_SYMBOL, "mcko"},
            {'C', XML_REGEXP_OTHER, "cfon"},
        };
        int c = cur();
        for (const Group &g : kGroups) {
            if (c != g.letter) continue;
            advance();
            const char *p = cur() != 0 ? std::strchr(g.seconds, cur()) : nullptr;
            if (p == nullptr) return g.base;
            advance();
            return g.base + 1 + static_cast<int>(p - g.seconds);
        }
        if (c == 'I') {
            advance();
            if (cur() != 's') {
                error("IsXXXX expected");
                return 0;
            }
            advance();
            const xmlChar *start = ctxt->cur;
            while ((cur() >= 'a' && cur() <= 'z') || (cur() >= 'A' && cur() <= 'Z') ||
                   (cur() >= '0' && cur() <= '9') || cur() == '-')
                advance();
            *block = xmlStrndup(start, static_cast<int>(ctxt->cur - start));
            if (*block == nullptr) {
                memoryError(ctxt, "allocating atom");
                return 0;
            }
            return XML_REGEXP_BLOCK;
        }
        error("Unknown char property");
        return 0;
    }

    // After "\p" or "\P": {name}. Returns the type or 0 after an error.
    int parseBracedProperty(xmlChar **block) {
        if (cur() != '{') {
            error("Expecting '{'");
            return 0;
        }
        advance();
        int type = parseProperty(block);
        if (type == 0) return 0;
        if (cur() != '}') {
            error("Expecting '}'");
            xmlFree(*block);
            *block = nullptr;
            return 0;
        }
        advance();
        return type;
    }

    // ---- character classes ----

    // One character of a class, plain or escaped, for a range bound.
    // Returns -1 after an error.
    int classChar(bool rangeEnd) {
        if (cur() == '\\') {
            advance();
            int v = singleCharEscape(cur());
            if (v < 0) {
                error("Invalid escape value");
                return -1;
            }
            advance();
            return v;
        }
        if (cur() == '[' || cur() == ']') {
            error(rangeEnd ? "Expecting the end of a char range" : "Expecting a char range");
            return -1;
        }
        int len;
        int cp = peekChar(&len);
        if (failed()) return -1;
        advance(len);
        return cp;
    }

    // One item of a class: a character, a range x-y, or an escape.
    void parseClassItem(Atom *atom, int neg, int level) {
        if (cur() == 0) {
            error("Expecting ']'");
            return;
        }
        if (cur() == '\\') {
            int e = next();
            int type = multiCharEscape(e);
            if (type != 0) {
                advance(2);
                addClassRange(atom, neg, type, 0, 0, nullptr, level, 0);
                return;
            }
            if (e == 'p' || e == 'P') {
                advance(2);
                xmlChar *block = nullptr;
                int t = parseBracedProperty(&block);
                if (t != 0) addClassRange(atom, neg, t, 0, 0, block, level, e == 'P');
                xmlFree(block);
                return;
            }
            if (singleCharEscape(e) < 0) {
                advance();
                error("Invalid escape value");
                return;
            }
        }
        bool escaped = cur() == '\\';
        // A '-' is a literal only first in its class or right before ']'.
        if (!escaped && cur() == '-' && next() != ']') {
            xmlChar prev = ctxt->cur[-1];
            if (prev != '[' && prev != '^') {
                advance();
                return;
            }
        }
        int start = classChar(false);
        if (start < 0) return;
        if (cur() != '-' || next() == ']' || next() == '[') {
            addClassRange(atom, neg, XML_REGEXP_CHARVAL, start, start, nullptr, level, 0);
            return;
        }
        advance();  // '-'
        if (cur() == 0) {
            error("Expecting ']'");
            return;
        }
        int end = classChar(true);
        if (end < 0) return;
        if (end < start) {
            error("End of range is before start of range");
            return;
        }
        addClassRange(atom, neg, XML_REGEXP_CHARVAL, start, end, nullptr, level, 0);
    }

    void addClassRange(Atom *atom, int neg, int type, int start, int end,
                       const xmlChar *block, int level, int invert) {
        Range *r = addRange(ctxt, atom, neg, type, start, end, block);
        if (r == nullptr) return;
        r->level = level;
        r->invert = invert;
    }

    // The inside of [...] after '[': ^? items (-[class])? — the closing ']'
    // is left to the caller.
    void parseCharGroup(Atom *atom, int level) {
        bool negated = false;
        if (cur() == '^') {
            advance();
            negated = true;
            atom->levelNeg |= uint64_t{1} << level;
        }
        int neg = level > 0 ? 2 : (negated ? 1 : 0);
        do {
            if (cur() == '-' && next() == '[' && atom->nbRanges > 0) break;
            parseClassItem(atom, neg, level);
        } while (!failed() && cur() != ']' && cur() != 0 && !(cur() == '-' && next() == '['));
        if (failed()) return;
        if (cur() == '-' && next() == '[') {
            if (level + 1 > kMaxClassLevels || !enter()) {
                if (!failed()) error("Expression nested too deeply");
                return;
            }
            advance(2);
            parseCharGroup(atom, level + 1);
            leave();
            if (failed()) return;
            if (cur() != ']') {
                error("charClassExpr: ']' expected");
                return;
            }
            advance();
        }
    }

    void parseCharClass() {
        Atom *atom = newAtom(ctxt, XML_REGEXP_RANGES);
        if (atom == nullptr) return;
        ctxt->atom = atom;
        parseCharGroup(atom, 0);
        if (failed()) return;
        if (cur() != ']') {
            error("xmlFAParseCharClass: ']' expected");
            return;
        }
        advance();
    }

    // ---- atoms, quantifiers, branches ----

    // Reads digits into *value; false on overflow.
    bool parseNumber(int *value) {
        long long v = 0;
        while (cur() >= '0' && cur() <= '9') {
            v = v * 10 + (cur() - '0');
            if (v > INT_MAX) return false;
            advance();
        }
        *value = static_cast<int>(v);
        return true;
    }

    void parseQuantifier(Atom *atom) {
        int c = cur();
        if (c == '?' || c == '*' || c == '+') {
            atom->quant = c == '?' ? XML_REGEXP_QUANT_OPT
                        : c == '*' ? XML_REGEXP_QUANT_MULT
                                   : XML_REGEXP_QUANT_PLUS;
            advance();
            return;
        }
        if (c != '{') return;
        advance();
        int min = 0, max;
        if (!parseNumber(&min)) {
            error("Improper quantifier");
            return;
        }
        if (cur() == ',') {
            advance();
            if (cur() == '}') {
                max = INT_MAX;
            } else if (cur() >= '0' && cur() <= '9') {
                if (!parseNumber(&max)) {
                    error("Improper quantifier");
                    return;
                }
            } else {
                error("Improper quantifier");
                return;
            }
        } else {
            max = min;
        }
        if (cur() != '}') {
            error("Unterminated quantifier");
            return;
        }
        advance();
        if (max == 0) max = min;
        atom->quant = XML_REGEXP_QUANT_RANGE;
        atom->min = min;
        atom->max = max;
    }

    static bool isNormalChar(int c) {
        switch (c) {
            case 0: case '.': case '\\': case '?': case '*': case '+': case '(': case ')':
            case '|': case '[': case ']':
                return false;
            default:
                return true;
        }
    }

    // Returns true when an atom was read (ctxt->atom), false when none starts
    // here or after an error.
    bool parseAtom() {
        int c = cur();
        if (isNormalChar(c)) {
            int len;
            int cp = peekChar(&len);
            if (failed()) return false;
            Atom *atom = newAtom(ctxt, XML_REGEXP_CHARVAL);
            if (atom == nullptr) return false;
            atom->codepoint = cp;
            ctxt->atom = atom;
            advance(len);
            return true;
        }
        if (c == '.') {
            advance();
            ctxt->atom = newAtom(ctxt, XML_REGEXP_ANYCHAR);
            return ctxt->atom != nullptr;
        }
        if (c == '[') {
            advance();
            parseCharClass();
            return !failed();
        }
        if (c == '\\') return parseEscape();
        if (c == '(') return parseGroup();
        return false;
    }

    bool parseEscape() {
        advance();
        int c = cur();
        int type = multiCharEscape(c);
        if (type != 0) {
            advance();
            ctxt->atom = newAtom(ctxt, type);
            return ctxt->atom != nullptr;
        }
        if (c == 'p' || c == 'P') {
            advance();
            xmlChar *block = nullptr;
            int t = parseBracedProperty(&block);
            if (t == 0) return false;
            Atom *atom = newAtom(ctxt, t);
            if (atom == nullptr) {
                xmlFree(block);
                return false;
            }
            atom->valuep = block;
            atom->neg = c == 'P';
            ctxt->atom = atom;
            return true;
        }
        int v = singleCharEscape(c);
        if (v < 0) {
            error("Wrong escape sequence, misuse of character '\\'");
            return false;
        }
        advance();
        Atom *atom = newAtom(ctxt, XML_REGEXP_CHARVAL);
        if (atom == nullptr) return false;
        atom->codepoint = v;
        ctxt->atom = atom;
        return true;
    }

    bool parseGroup() {
        if (!enter()) return false;
        advance();
        xmlAutomataState *start0 = ctxt->state;
        xmlAutomataState *start = newState(ctxt);
        if (start == nullptr || !addEpsilon(ctxt, start0, start)) return false;
        ctxt->state = start;
        xmlAutomataState *oldEnd = ctxt->end;
        parseRegExp();
        leave();
        if (failed()) return false;
        if (cur() != ')') {
            error("xmlFAParseAtom: expecting ')'");
            return false;
        }
        advance();
        // The content may end in the loop state of an inner repetition, as
        // in (a(b)*)*. The group's quantifier adds epsilons at its stop
        // state; put there, a skip of the whole group would land in the
        // inner loop and match a b without the a. The group gets a stop
        // state of its own instead.
        if (ctxt->state->nbTrans > 0) {
            xmlAutomataState *stop = newState(ctxt);
            if (stop == nullptr || !addEpsilon(ctxt, ctxt->state, stop)) return false;
            ctxt->state = stop;
        }
        Atom *atom = newAtom(ctxt, XML_REGEXP_SUBEXPR);
        if (atom == nullptr) return false;
        atom->start = start;
        atom->start0 = start0;
        atom->stop = ctxt->state;
        ctxt->end = oldEnd;
        ctxt->atom = atom;
        return true;
    }

    // piece: atom quantifier?  Returns true when a piece was read.
    bool parsePiece() {
        ctxt->atom = nullptr;
        if (!parseAtom()) {
            if (ctxt->atom != nullptr) {  // an error after the atom was made
                freeAtom(ctxt->atom);
                ctxt->atom = nullptr;
            }
            return false;
        }
        if (ctxt->atom == nullptr) {
            error("internal: no atom generated");
            return false;
        }
        parseQuantifier(ctxt->atom);
        if (failed()) {
            if (ctxt->atom->no < 0) freeAtom(ctxt->atom);
            ctxt->atom = nullptr;
            return false;
        }
        return true;
    }

    bool atBranchEnd() const { return cur() == '|' || cur() == ')' || cur() == 0; }

    // branch: piece*. The last piece leads to `to` when one is given.
    void parseBranch(xmlAutomataState *to) {
        xmlAutomataState *previous = ctxt->state;
        bool any = false;
        while (!failed() && parsePiece()) {
            any = true;
            Atom *atom = ctxt->atom;
            ctxt->atom = nullptr;
            if (!generateTransitions(ctxt, previous, atBranchEnd() ? to : nullptr, atom)) return;
            previous = ctxt->state;
        }
        if (failed()) return;
        // An empty branch matches the empty string.
        if (!any && to != nullptr) {
            if (!addEpsilon(ctxt, previous, to)) return;
            ctxt->state = to;
        }
    }

    // regExp: branch ('|' branch)*. All branches start at the current state
    // and end in one shared state, which becomes the current state.
    void parseRegExp() {
        xmlAutomataState *start = ctxt->state;
        ctxt->end = nullptr;
        parseBranch(nullptr);
        if (failed()) return;
        if (cur() != '|') {
            ctxt->end = ctxt->state;
            return;
        }
        // The shared end is a state of its own: the first branch may end in
        // a state with transitions of its own (a loop back into a group),
        // which the other branches must not reach.
        xmlAutomataState *end = newState(ctxt);
        if (end == nullptr || !addEpsilon(ctxt, ctxt->state, end)) return;
        while (cur() == '|' && !failed()) {
            advance();
            ctxt->state = start;
            ctxt->end = nullptr;
            parseBranch(end);
        }
        if (failed()) return;
        ctxt->state = end;
        ctxt->end = end;
    }
};

}  // namespace

}  // namespace orvex::regexp

using namespace orvex::regexp;

ORVEX_API xmlRegexpPtr xmlRegexpCompile(const xmlChar *regexp) {
    if (regexp == nullptr) return nullptr;
    xmlAutomata *ctxt = newContext(regexp);
    if (ctxt == nullptr) return nullptr;
    ctxt->start = ctxt->state = newState(ctxt);
    if (ctxt->start == nullptr) {
        freeContext(ctxt);
        return nullptr;
    }
    Parser parser{ctxt};
    parser.parseRegExp();
    if (ctxt->error == 0 && *ctxt->cur != 0) compileError(ctxt, "xmlFAParseRegExp: extra characters");
    if (ctxt->error != 0) {
        freeContext(ctxt);
        return nullptr;
    }
    ctxt->end = ctxt->state;
    ctxt->start->type = XML_REGEXP_STATE_START;
    ctxt->end->type = XML_REGEXP_STATE_FINAL;
    xmlRegexp *ret = nullptr;
    if (eliminateEpsilons(ctxt)) ret = buildRegexp(ctxt);
    freeContext(ctxt);
    return ret;
}
