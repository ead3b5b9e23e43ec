// Pieces shared by the URI files: the character classes of RFC 3986, a
// growable text over the allocator hooks, the component writers used by
// xmlSaveUri and xmlURIEscape, and a parse that tells a reference that is
// not a URI apart from one that could not be stored for lack of memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include <orvex/uri.h>

namespace orvex::uri {

// ---- Character classes ---------------------------------------------------

enum CharClass : std::uint8_t {
    kAlpha = 1 << 0,
    kDigit = 1 << 1,
    kUnreservedMark = 1 << 2,  // "-" "." "_" "~"
    kSubDelim = 1 << 3,        // "!" "$" "&" "'" "(" ")" "*" "+" "," ";" "="
    kHex = 1 << 4,
    kUnwise = 1 << 5,          // accepted in query and fragment in lenient mode
};

struct CharTable {
    std::uint8_t cls[256];
    constexpr CharTable() : cls{} {
        for (int c = 'a'; c <= 'z'; c++) cls[c] |= kAlpha;
        for (int c = 'A'; c <= 'Z'; c++) cls[c] |= kAlpha;
        for (int c = '0'; c <= '9'; c++) cls[c] |= kDigit | kHex;
        for (int c = 'a'; c <= 'f'; c++) cls[c] |= kHex;
        for (int c = 'A'; c <= 'F'; c++) cls[c] |= kHex;
        for (const char *p = "-._~"; *p; p++) cls[static_cast<unsigned char>(*p)] |= kUnreservedMark;
        for (const char *p = "!$&'()*+,;="; *p; p++) cls[static_cast<unsigned char>(*p)] |= kSubDelim;
        for (const char *p = "[\\]^`{|}"; *p; p++) cls[static_cast<unsigned char>(*p)] |= kUnwise;
    }
};

inline constexpr CharTable kChars{};

inline bool has(unsigned char c, unsigned mask) { return (kChars.cls[c] & mask) != 0; }
inline bool isAlpha(unsigned char c) { return has(c, kAlpha); }
inline bool isDigit(unsigned char c) { return has(c, kDigit); }
inline bool isHex(unsigned char c) { return has(c, kHex); }
inline bool isUnreserved(unsigned char c) { return has(c, kAlpha | kDigit | kUnreservedMark); }
inline bool isSubDelim(unsigned char c) { return has(c, kSubDelim); }
inline bool isUnwise(unsigned char c) { return has(c, kUnwise); }

// "%" and two hexadecimal digits at p. Reads no byte past a NUL.
inline bool isPercentEscape(const char *p) {
    return p[0] == '%' && isHex(static_cast<unsigned char>(p[1])) &&
           isHex(static_cast<unsigned char>(p[2]));
}

// A set of bytes that a component writer keeps as they are.
struct KeepSet {
    std::uint64_t bits[4] = {0, 0, 0, 0};
    KeepSet &add(unsigned char c) {
        bits[c >> 6] |= std::uint64_t{1} << (c & 63);
        return *this;
    }
    KeepSet &add(const char *chars) {
        if (chars != nullptr)
            for (; *chars; chars++) add(static_cast<unsigned char>(*chars));
        return *this;
    }
    KeepSet &remove(unsigned char c) {
        bits[c >> 6] &= ~(std::uint64_t{1} << (c & 63));
        return *this;
    }
    KeepSet &addUnreserved();
    KeepSet &addSubDelims();
    bool contains(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};

// ---- Growable text ---------------------------------------------------------

// Text built through the allocator hooks. Sizes are checked; any failure
// makes the text failed, after which appends do nothing and take() gives
// NULL. The owner reports the failure in its own words.
class Text {
public:
    explicit Text(size_t initial = 80) : initial_(initial) {}
    ~Text();
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;

    void append(const char *s, size_t n);
    void append(const char *s);
    void append(char c) { append(&c, 1); }
    void appendNumber(int value);
    // Appends s with every byte outside keep written as "%XX" (upper-case
    // hexadecimal). With keepEscapes, a "%" that starts a valid escape is
    // kept too (the text already holds escapes).
    void appendEscaped(const char *s, const KeepSet &keep, bool keepEscapes = false);
    void appendEscaped(const char *s, size_t n, const KeepSet &keep, bool keepEscapes = false);
    bool failed() const { return failed_; }
    size_t length() const { return length_; }
    // The text (never NULL unless failed), owned by the caller; the object is
    // empty afterwards.
    char *take();

private:
    bool reserve(size_t extra);
    char *data_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;
    size_t initial_;
    bool failed_ = false;
};

// ---- Records and parsing -----------------------------------------------------

// Reports a failed allocation of the named public function through the
// generic error function ("<function>: out of memory\n").
void reportNoMemory(const char *function);

// Releases every component of uri and sets port to 0; parseMode stays.
void clearComponents(xmlURI *uri);

// True when the record has something to write after "//".
bool hasAuthority(const xmlURI *uri);

enum class ParseResult { Ok, NotAReference, NoMemory };

// Parses str into uri (cleared first) following the record's parseMode.
// When the result is not Ok the record is cleared.
ParseResult parseReference(xmlURI *uri, const char *str);

// Parses str into a new record: Ok with *out set, else *out is NULL.
ParseResult parseNew(const char *str, xmlURI **out);

// Writes the record as xmlSaveUri does into text.
void writeReference(Text &text, const xmlURI *uri);

// Escapes str like xmlURIEscapeStr into text.
void appendEscapedStr(Text &text, const char *str, const char *list);

}  // namespace orvex::uri
