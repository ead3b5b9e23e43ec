// Compiling pattern text: splitting at '|', parsing each alternative in the
// general or the restricted (identity-constraint) syntax into steps, building
// the stream program, and reversing the steps for tree matching. Also the
// stream properties of a compiled pattern and freeing.
//
// A syntax error, an unknown prefix or a failed allocation fails the whole
// compilation without a message.

#include <cstring>

#include <orvex/chvalid.h>
#include <orvex/xmlmemory.h>

#include "pattern/pattern_internal.h"

namespace orvex::pattern {
namespace {

bool isBlank(xmlChar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Parses one alternative, the bytes from cur_ up to but not including end_, and appends its steps
// to pat_->steps from left to right: "a/b//@c" becomes kElem a, kParent, kElem b, kAncestor, kAttr
// c. Each parse method advances cur_ past what it accepted and returns false on failure. Nothing
// is rolled back then; the caller discards the whole pattern.
class Compiler {
public:
    Compiler(xmlPattern *pat, const xmlChar *cur, const xmlChar *end, const xmlChar **namespaces)
        : pat_(pat), cur_(cur), end_(end), namespaces_(namespaces) {}

    bool run() {
        bool ok = (pat_->flags & (XML_PATTERN_XSSEL | XML_PATTERN_XSFIELD)) != 0 ? restricted()
                                                                               : general();
        return ok && !failed_;
    }

private:
    xmlPattern *pat_;
    const xmlChar *cur_;
    const xmlChar *end_;
    const xmlChar **namespaces_;
    // Set when an allocation fails and not cleared again; push() refuses all further steps once it
    // is set.
    bool failed_ = false;
    bool afterDot_ = false;  // a '.' step stood before the next separator

    bool atEnd() const { return cur_ >= end_; }
    // Reads as 0 at or past end_, so lookahead stops at the end of the alternative: with ".|/a",
    // peek(1) at the '.' is 0 and not the '|'.
    xmlChar peek(int k = 0) const { return cur_ + k < end_ ? cur_[k] : 0; }
    void skipBlanks() {
        while (!atEnd() && isBlank(*cur_)) cur_++;
    }

    // A negative len means s ends with NUL. With a dictionary the result belongs to that
    // dictionary; without one it is a heap copy that must end up in a step, where freeOne()
    // releases it, or be freed by the caller.
    const xmlChar *keep(const xmlChar *s, int len) {
        if (s == nullptr) return nullptr;
        const xmlChar *r = pat_->dict != nullptr ? xmlDictLookup(pat_->dict, s, len)
                           : len < 0                ? xmlStrdup(s)
                                                    : xmlStrndup(s, len);
        if (r == nullptr) failed_ = true;
        return r;
    }

    bool push(int op, const xmlChar *value, const xmlChar *value2) {
        // A string that keep() could not allocate arrives here as NULL, which in a step means "no
        // restriction". Refusing the push prevents a failed copy from turning a name test into a
        // wildcard.
        if (failed_) return false;
        if (pat_->nbStep >= pat_->maxStep) {
            int grown = pat_->maxStep * 2;
            auto *steps = static_cast<Step *>(
                xmlRealloc(pat_->steps, static_cast<size_t>(grown) * sizeof(Step)));
            if (steps == nullptr) {
                failed_ = true;
                return false;
            }
            // The old array stays in place until the reallocation has succeeded, so after a
            // failure freeOne() can still walk and free the steps.
            pat_->steps = steps;
            pat_->maxStep = grown;
        }
        pat_->steps[pat_->nbStep++] = Step{op, value, value2};
        return true;
    }

    // Pushes a step whose strings were kept for it; frees them when the
    // push fails and the pattern does not own them yet.
    bool pushKept(int op, const xmlChar *value, const xmlChar *value2) {
        if (push(op, value, value2)) return true;
        // A failed push added no step, so freeOne() would not find these strings. Dictionary
        // strings need no release here.
        if (pat_->dict == nullptr) {
            xmlFree(const_cast<xmlChar *>(value));
            xmlFree(const_cast<xmlChar *>(value2));
        }
        return false;
    }

    int topOp() const { return pat_->nbStep > 0 ? pat_->steps[pat_->nbStep - 1].op : -1; }

    // A Name-like run: a letter or '_', then letters, digits, '.', '-', '_',
    // combining characters and extenders. Returns its length (0: none).
    int nameLength() const {
        const xmlChar *p = cur_;
        bool first = true;
        while (p < end_) {
            // Passed in as the number of bytes left and handed back as the size of the character,
            // so it is set anew for each one. This keeps a multibyte sequence cut off by end_ from
            // being read beyond it.
            int len = static_cast<int>(end_ - p);
            int c = xmlGetUTF8Char(p, &len);
            // Malformed UTF-8 just ends the name. The compilation then fails in the caller, which
            // finds either an empty name or a byte that is no separator.
            if (c < 0) break;
            auto u = static_cast<unsigned int>(c);
            bool letter = xmlIsBaseCharQ(u) || xmlIsIdeographicQ(u) || u == '_';
            bool more = letter || xmlIsDigitQ(u) || u == '.' || u == '-' ||
                        xmlIsCombiningQ(u) || xmlIsExtenderQ(u);
            if (first ? !letter : !more) break;
            first = false;
            p += len;
        }
        return static_cast<int>(p - cur_);
    }

    // The namespace name bound to prefix (len bytes at p), kept; NULL when
    // unbound.
    const xmlChar *lookupPrefix(const xmlChar *p, int len) {
        // The prefix xml is bound without any declaration, and because it is tested first an entry
        // in the table cannot rebind it.
        if (len == 3 && std::memcmp(p, "xml", 3) == 0) return keep(XML_XML_NAMESPACE, -1);
        if (namespaces_ != nullptr) {
            // The table holds pairs of namespace name and prefix, in that order, and ends at a
            // NULL namespace name. With {uri, "p", NULL} the prefix p is found at i = 0 and the
            // loop stops at i = 1. The first match wins.
            for (int i = 0; namespaces_[2 * i] != nullptr; i++) {
                const xmlChar *prefix = namespaces_[2 * i + 1];
                // An entry without a prefix is passed over: a default namespace does not apply
                // here, and testAfterName() stores unprefixed names with no namespace.
                if (prefix != nullptr && xmlStrlen(prefix) == len &&
                    std::memcmp(prefix, p, static_cast<size_t>(len)) == 0)
                    return keep(namespaces_[2 * i], -1);
            }
        }
        return nullptr;
    }

    // name, prefix:name, '*' or prefix:* after '@' or attribute::.
    bool attributeTest() {
        // Selectors may not contain attributes; fields and general patterns may.
        if ((pat_->flags & XML_PATTERN_XSSEL) != 0) return false;
        if (peek() == '*') {
            cur_++;
            return push(kAttr, nullptr, nullptr);
        }
        int len = nameLength();
        if (len == 0) return false;
        const xmlChar *name = cur_;
        cur_ += len;
        return testAfterName(name, len, kAttr);
    }

    // The test after a name (name, len) for op (kElem, kChild or kAttr):
    // plain name, prefix:name or prefix:*, which for an attribute keeps
    // the namespace as a kAttr without name and for an element is a kNs.
    bool testAfterName(const xmlChar *name, int len, int op) {
        // Only a single ':' separates a prefix. A '::' is left unread, so in "child::a::b" the
        // step a is pushed and steps() then fails on the ':'.
        if (peek() == ':' && peek(1) != ':') {
            cur_++;
            const xmlChar *ns = lookupPrefix(name, len);
            if (ns == nullptr) return false;
            if (peek() == '*') {
                cur_++;
                // The namespace sits in different members: "p:*" gives a kNs with it in value,
                // "@p:*" a kAttr with it in value2. buildStream() reads each from its own place.
                return op == kAttr ? pushKept(kAttr, nullptr, ns) : pushKept(kNs, ns, nullptr);
            }
            int local = nameLength();
            if (local == 0) {
                // No step holds ns yet, so it has to be released here.
                if (pat_->dict == nullptr) xmlFree(const_cast<xmlChar *>(ns));
                return false;
            }
            // If this copy fails, value is NULL and failed_ is set; pushKept() then refuses the
            // step and frees ns.
            const xmlChar *value = keep(cur_, local);
            cur_ += local;
            return pushKept(op, value, ns);
        }
        return pushKept(op, keep(name, len), nullptr);
    }

    // '.' as a step: it adds nothing to the path, except at the end of the
    // path after '//' (any node below) or as the whole path (the current node).
    bool dotStep() {
        cur_++;
        // Blanks are skipped only to learn whether the '.' ends the path. The position is restored
        // because steps() skips them itself.
        const xmlChar *save = cur_;
        skipBlanks();
        bool last = atEnd();
        cur_ = save;
        if (!last) {
            afterDot_ = true;
            return true;
        }
        // In "a/." the separator has nothing left to lead to, so it is taken back and the path
        // equals "a". A kParent step carries no strings, so lowering the count loses nothing. In
        // "a//." the kAncestor stays and gets a nameless kElem.
        if (topOp() == kParent) pat_->nbStep--;
        if (pat_->nbStep == 0 || topOp() == kAncestor) return push(kElem, nullptr, nullptr);
        return true;
    }

    bool step() {
        xmlChar c = peek();
        if (c == '@') {
            cur_++;
            return attributeTest();
        }
        if (c == '.') return dotStep();
        if (c == '*') {
            cur_++;
            return push(kAll, nullptr, nullptr);
        }
        int len = nameLength();
        if (len == 0) return false;
        const xmlChar *name = cur_;
        cur_ += len;
        if (peek() == ':' && peek(1) == ':') {
            cur_ += 2;
            // The name is not NUL-terminated, hence the length check before the comparison. Axes
            // other than attribute and child fail.
            if (len == 9 && std::memcmp(name, "attribute", 9) == 0) return attributeTest();
            if (len != 5 || std::memcmp(name, "child", 5) != 0) return false;
            if (peek() == '*') {
                cur_++;
                return push(kAll, nullptr, nullptr);
            }
            int n = nameLength();
            if (n == 0) return false;
            const xmlChar *child = cur_;
            cur_ += n;
            return testAfterName(child, n, kChild);
        }
        return testAfterName(name, len, kElem);
    }

    // A separator between steps; after a '.' step it merges with the one
    // before the '.'.
    bool separator(int op) {
        // In "a/.//b" the kParent pushed before the '.' is widened to kAncestor, giving the steps
        // of "a//b". In "a//./b" the kAncestor already covers the second separator, so nothing is
        // added. If the last step is no separator, as in "/./a" where it is kRoot, op is pushed
        // normally.
        if (afterDot_) {
            afterDot_ = false;
            int top = topOp();
            if (top == kParent && op == kAncestor) {
                pat_->steps[pat_->nbStep - 1].op = kAncestor;
                return true;
            }
            if (top == kParent || top == kAncestor) return true;
        }
        return push(op, nullptr, nullptr);
    }

    // Steps separated by '/' (and '//' when allowDescendant) up to the end.
    bool steps(bool allowDescendant) {
        // Each round reads one step and, unless the text ends, one separator. A path such as "a/"
        // therefore fails at the start of the next round.
        for (;;) {
            skipBlanks();
            if (atEnd()) return false;  // a separator must be followed by a step
            if (!step()) return false;
            bool attribute = topOp() == kAttr;
            skipBlanks();
            if (atEnd()) return true;
            if (attribute) return false;  // nothing follows an attribute
            if (peek() != '/') return false;
            if (peek(1) == '/') {
                if (!allowDescendant) return false;
                cur_ += 2;
                if (!separator(kAncestor)) return false;
            } else {
                cur_++;
                if (!separator(kParent)) return false;
            }
        }
    }

    // The current node alone.
    bool currentNode() { return push(kElem, nullptr, nullptr); }

    bool onlyBlanksLeft() {
        const xmlChar *save = cur_;
        skipBlanks();
        bool end = atEnd();
        cur_ = save;
        return end;
    }

    bool general() {
        skipBlanks();
        if (peek() == '/' && peek(1) == '/') {
            cur_ += 2;
            // A leading '//' is absolute but does not set kFromRoot. The first flag decides
            // whether alternatives can share a stream, the second what xmlPatternFromRoot()
            // reports.
            pat_->flags |= kAbsolute;
            if (!push(kAncestor, nullptr, nullptr)) return false;
        } else if (peek() == '/') {
            cur_++;
            pat_->flags |= kFromRoot | kAbsolute;
            if (!push(kRoot, nullptr, nullptr)) return false;
        } else if (peek() == '.') {
            if (peek(1) == '/' && peek(2) == '/') {
                pat_->flags |= kFromCur;
                cur_ += 3;
                // ".//" with nothing after it is accepted as the current node; steps() would
                // reject the empty rest.
                if (onlyBlanksLeft()) return currentNode();
                if (!push(kAncestor, nullptr, nullptr)) return false;
            } else if (peek(1) == '/') {
                pat_->flags |= kFromCur;
                // "./" adds no step, so "./a" has the same steps as "a" and differs only in
                // kFromCur.
                cur_ += 2;
            } else {
                cur_++;
                if (onlyBlanksLeft()) {
                    pat_->flags |= kFromCur;
                    return currentNode();
                }
                cur_--;  // a '.' step followed by more
            }
        }
        return steps(true);
    }

    // The identity-constraint syntax is always relative to the current node, and '//' is accepted
    // only in a leading ".//", since steps() is told to refuse it later on. Unlike in general(),
    // ".//" alone fails.
    bool restricted() {
        skipBlanks();
        if (peek() == '/') return false;
        pat_->flags |= kFromCur;
        if (peek() == '.') {
            if (peek(1) == '/' && peek(2) == '/') {
                cur_ += 3;
                if (!push(kAncestor, nullptr, nullptr)) return false;
            } else if (peek(1) == '/') {
                cur_ += 2;
            } else {
                cur_++;
                if (onlyBlanksLeft()) return currentNode();
                return false;
            }
        }
        return steps(false);
    }
};

// The returned pointer is valid only until the next call, which may move the array. NULL means the
// allocation failed; comp is then unchanged and still the caller's to free.
StreamStep *addStreamStep(StreamComp *comp, int flags, const xmlChar *name, const xmlChar *ns,
                          int nodeType) {
    if (comp->nbStep >= comp->maxStep) {
        int grown = comp->maxStep * 2;
        auto *steps = static_cast<StreamStep *>(
            xmlRealloc(comp->steps, static_cast<size_t>(grown) * sizeof(StreamStep)));
        if (steps == nullptr) return nullptr;
        comp->steps = steps;
        comp->maxStep = grown;
    }
    StreamStep *s = &comp->steps[comp->nbStep++];
    *s = StreamStep{flags, name, ns, nodeType};
    return s;
}

// Names and namespaces in the stream steps are the same pointers as in the pattern's steps, so
// only the array and the program are freed here.
void freeStream(StreamComp *comp) {
    if (comp == nullptr) return;
    xmlFree(comp->steps);
    xmlFree(comp);
}

// The stream program of an alternative. false: the alternative cannot be
// streamed (no program) or memory ran out (*oom).
bool buildStream(xmlPattern *pat, bool *oom) {
    auto *comp = static_cast<StreamComp *>(xmlMalloc(sizeof(StreamComp)));
    if (comp == nullptr) {
        *oom = true;
        return false;
    }
    comp->dict = pat->dict;
    comp->nbStep = 0;
    // Separators become flags and not stream steps, so about half the count is enough: "a/b/c/d/e"
    // has 9 steps, which gives 9 / 2 + 1 = 5, its exact number of names. addStreamStep() can still
    // grow the array.
    comp->maxStep = pat->nbStep / 2 + 1 > 4 ? pat->nbStep / 2 + 1 : 4;
    comp->flags = 0;
    comp->steps =
        static_cast<StreamStep *>(xmlMalloc(static_cast<size_t>(comp->maxStep) * sizeof(StreamStep)));
    if (comp->steps == nullptr) {
        xmlFree(comp);
        *oom = true;
        return false;
    }
    const Step *steps = pat->steps;
    int n = pat->nbStep;
    // The current node alone becomes a program with no steps, marked by kProgFinalIsNode; its
    // depth is therefore 0.
    if (n == 1 && steps[0].op == kElem && steps[0].value == nullptr && steps[0].value2 == nullptr) {
        comp->flags |= kProgFinalIsNode;
    } else {
        // These remember a '/' at the start or a '//' until the next real step takes them over as
        // flags.
        bool root = false, desc = false;
        StreamStep *last = nullptr;
        for (int i = 0; i < n; i++) {
            const Step &s = steps[i];
            int flags = 0;
            const xmlChar *name = nullptr, *ns = nullptr;
            int type = kTypeElement;
            switch (s.op) {
            case kRoot:
                if (i != 0) {
                    freeStream(comp);
                    return false;
                }
                root = true;
                continue;
            case kAncestor:
                desc = true;
                comp->flags |= kProgDesc;
                continue;
            // A plain '/' leaves no trace: a stream step without kStreamDesc follows its
            // predecessor directly.
            case kParent: continue;
            case kElem:
            case kChild:
                if (s.value == nullptr && s.value2 == nullptr) {
                    // A nameless kElem counts only at the end and right after '//', as in "a//.":
                    // it adds a step for any node and marks the step of a with kStreamInSet.
                    // Testing i == 0 first keeps steps[i - 1] inside the array.
                    if (i != n - 1 || i == 0 || steps[i - 1].op != kAncestor) continue;
                    flags = kStreamAnyNode;
                    type = kTypeAnyNode;
                    comp->flags |= kProgFinalIsNode;
                    if (last != nullptr) last->flags |= kStreamInSet;
                } else {
                    name = s.value;
                    ns = s.value2;
                }
                break;
            case kNs: ns = s.value; break;
            case kAll: break;
            case kAttr:
                flags = kStreamAttr;
                type = kTypeAttribute;
                name = s.value;
                ns = s.value2;
                break;
            default: freeStream(comp); return false;
            }
            if (desc) flags |= kStreamDesc;
            if (root) flags |= kStreamRoot;
            // Cleared so that they affect one step only: in "//a/b" a gets kStreamDesc and b does
            // not.
            desc = root = false;
            last = addStreamStep(comp, flags, name, ns, type);
            if (last == nullptr) {
                freeStream(comp);
                *oom = true;
                return false;
            }
        }
        // last is still NULL when no step produced a stream step, as for "/.", whose only step is
        // kRoot.
        if (last != nullptr) last->flags |= kStreamFinal;
    }
    if ((pat->flags & kFromRoot) != 0) comp->flags |= kProgFromRoot;
    pat->stream = comp;
    return true;
}

// Drops a leading '//', reverses the steps and ends them with kEnd.
bool reverse(xmlPattern *pat) {
    Step *s = pat->steps;
    // This must run after buildStream(), which needs the leading '//' and the original order.
    // Example: "//a/b" ends up as kElem b, kParent, kElem a, kEnd. The dropped step has no strings
    // to free.
    if (pat->nbStep > 0 && s[0].op == kAncestor) {
        std::memmove(s, s + 1, static_cast<size_t>(pat->nbStep - 1) * sizeof(Step));
        pat->nbStep--;
    }
    for (int i = 0, j = pat->nbStep - 1; i < j; i++, j--) {
        Step t = s[i];
        s[i] = s[j];
        s[j] = t;
    }
    // kEnd needs one slot beyond nbStep, and is not counted in it: 10 steps in an array of 10 grow
    // it to 11.
    if (pat->nbStep >= pat->maxStep) {
        auto *grown = static_cast<Step *>(
            xmlRealloc(pat->steps, static_cast<size_t>(pat->maxStep + 1) * sizeof(Step)));
        if (grown == nullptr) return false;
        pat->steps = grown;
        pat->maxStep++;
    }
    pat->steps[pat->nbStep] = Step{kEnd, nullptr, nullptr};
    return true;
}

// Also accepts a pattern that newAlternative() or the compiler left half built. With a dictionary
// the step strings are not freed singly; the pattern only gives back its reference. The copy of
// the pattern text is always on the heap.
void freeOne(xmlPattern *pat) {
    if (pat->steps != nullptr && pat->dict == nullptr) {
        for (int i = 0; i < pat->nbStep; i++) {
            xmlFree(const_cast<xmlChar *>(pat->steps[i].value));
            xmlFree(const_cast<xmlChar *>(pat->steps[i].value2));
        }
    }
    xmlFree(pat->steps);
    xmlFree(const_cast<xmlChar *>(pat->pattern));
    freeStream(pat->stream);
    if (pat->dict != nullptr) xmlDictFree(pat->dict);
    xmlFree(pat);
}

xmlPattern *newAlternative(xmlDict *dict, int flags, const xmlChar *text, int len) {
    auto *pat = static_cast<xmlPattern *>(xmlMalloc(sizeof(xmlPattern)));
    if (pat == nullptr) return nullptr;
    // Zeroing comes first because freeOne() may run on the pattern a few lines later and relies on
    // NULL pointers and a step count of 0.
    std::memset(pat, 0, sizeof(*pat));
    pat->flags = flags & kCompileFlagMask;
    pat->maxStep = 10;
    pat->steps = static_cast<Step *>(xmlMalloc(10 * sizeof(Step)));
    pat->pattern = xmlStrndup(text, len);
    if (pat->steps == nullptr || pat->pattern == nullptr) {
        freeOne(pat);
        return nullptr;
    }
    // The reference is taken only after both allocations succeeded; until then dict is NULL, so
    // the failure path does not release a reference it never took.
    if (dict != nullptr) {
        pat->dict = dict;
        xmlDictReference(dict);
    }
    return pat;
}

}  // namespace
}  // namespace orvex::pattern

using namespace orvex::pattern;

extern "C" {

ORVEX_API void xmlFreePattern(xmlPatternPtr comp) {
    while (comp != nullptr) {
        xmlPattern *next = comp->next;
        freeOne(comp);
        comp = next;
    }
}

// Here data links separate patterns, while next links the alternatives of one pattern, so each
// round frees a whole chain.
ORVEX_API void xmlFreePatternList(xmlPatternPtr comp) {
    while (comp != nullptr) {
        auto *next = static_cast<xmlPattern *>(comp->data);
        comp->data = nullptr;
        xmlFreePattern(comp);
        comp = next;
    }
}

// Works in two passes, since whether streams are possible is known only once every alternative is
// parsed. The result is a chain linked by next, in text order, to be freed with xmlFreePattern().
// Any failure frees the chain and returns NULL; an empty alternative, as in "a|", is such a
// failure.
ORVEX_API xmlPatternPtr xmlPatterncompile(const xmlChar *pattern, xmlDict *dict, int flags,
                                          const xmlChar **namespaces) {
    if (pattern == nullptr) return nullptr;
    xmlPattern *first = nullptr, *last = nullptr;
    bool rooted = false, relative = false;
    const xmlChar *start = pattern;
    for (;;) {
        const xmlChar *end = start;
        while (*end != 0 && *end != '|') end++;
        xmlPattern *alt = newAlternative(dict, flags, start, static_cast<int>(end - start));
        if (alt == nullptr) {
            xmlFreePattern(first);
            return nullptr;
        }
        // Linked in before it is compiled, so that freeing from first also covers the alternative
        // that failed.
        if (last == nullptr)
            first = alt;
        else
            last->next = alt;
        last = alt;
        if (!Compiler(alt, start, end, namespaces).run()) {
            xmlFreePattern(first);
            return nullptr;
        }
        if ((alt->flags & kAbsolute) != 0)
            rooted = true;
        else
            relative = true;
        if (*end == 0) break;
        start = end + 1;
    }
    // Absolute and relative alternatives cannot share one stream: none gets
    // a program. A leading '//' counts as absolute.
    bool streamable = !(rooted && relative);
    for (xmlPattern *alt = first; alt != nullptr; alt = alt->next) {
        bool oom = false;
        // Failing without oom is no error: the alternative just keeps a NULL stream. For "/a|b" no
        // program is built at all, yet the steps are still reversed for tree matching.
        if (streamable && !buildStream(alt, &oom) && oom) {
            xmlFreePattern(first);
            return nullptr;
        }
        if (!reverse(alt)) {
            xmlFreePattern(first);
            return nullptr;
        }
    }
    return first;
}

// Returns -1 for NULL, and 1 only if every alternative has a stream program.
ORVEX_API int xmlPatternStreamable(xmlPatternPtr comp) {
    if (comp == nullptr) return -1;
    for (; comp != nullptr; comp = comp->next)
        if (comp->stream == nullptr) return 0;
    return 1;
}

// The largest number of stream steps among the alternatives: "a/b|c" gives 2. A '//' puts no bound
// on the depth and is reported as -2; -1 means NULL or an alternative without a program.
ORVEX_API int xmlPatternMaxDepth(xmlPatternPtr comp) {
    if (comp == nullptr) return -1;
    int depth = 0;
    for (; comp != nullptr; comp = comp->next) {
        if (comp->stream == nullptr) return -1;
        if ((comp->stream->flags & kProgDesc) != 0) return -2;
        if (comp->stream->nbStep > depth) depth = comp->stream->nbStep;
    }
    return depth;
}

// The smallest number of stream steps: "a/b|c" gives 1. A '//' counts for nothing extra, and 0, as
// for ".", ends the search because nothing can be lower.
ORVEX_API int xmlPatternMinDepth(xmlPatternPtr comp) {
    if (comp == nullptr) return -1;
    int depth = 12345678;
    for (; comp != nullptr; comp = comp->next) {
        if (comp->stream == nullptr) return -1;
        if (comp->stream->nbStep < depth) depth = comp->stream->nbStep;
        if (depth == 0) return 0;
    }
    return depth;
}

// Returns 1 at the first alternative with a single leading '/'; "//a" alone gives 0. An
// alternative without a program gives -1 if it is reached first.
ORVEX_API int xmlPatternFromRoot(xmlPatternPtr comp) {
    if (comp == nullptr) return -1;
    for (; comp != nullptr; comp = comp->next) {
        if (comp->stream == nullptr) return -1;
        if ((comp->flags & kFromRoot) != 0) return 1;
    }
    return 0;
}

}  // extern "C"
