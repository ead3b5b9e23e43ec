// The encoding registry: encoding numbers and names, detection from the
// first bytes of a document, the alias table, and the handlers found by
// name or number.
//
// The built-in handlers are static records, so creating the registry can
// only fail on its own array; the cleanup frees every other registered
// handler. All name folding is ASCII-only (upperCopy), so a Turkish or any
// other locale cannot change which handler a name finds.
//
// The registry and the alias table are meant to be filled during start-up
// and are not locked, except that creating the registry is serialised: the
// first lookups of several parsers may race to create it.

#include <atomic>
#include <cstring>
#include <mutex>

#include <orvex/encoding.h>
#include <orvex/globals.h>
#include <orvex/xmlerror.h>

#include "io/encoding_internal.h"

namespace orvex::encoding {

// Turns an encoding's name, number or first document bytes into a converter record, using two
// process-wide tables, one of handlers and one of aliases. A name is first replaced by its alias
// target, then upper-cased and compared with the registered handlers; if that fails, it is parsed
// to a number whose canonical name gets one more try. Lookups by number mostly go back through the
// same name search. Cleanup empties both tables and frees the handlers that were registered at run
// time, so no lookup may be running then and pointers to those handlers end there. A later lookup
// builds a fresh registry with the built-ins alone.
void raiseError(int code, const char *message, const char *extra) {
    __xmlRaiseError(nullptr, nullptr, nullptr, nullptr, nullptr, XML_DOMAIN_ENCODING, code,
                    XML_LEVEL_FATAL, nullptr, 0, extra, nullptr, nullptr, 0, 0, message, extra);
}

void raiseNoMemory(const char *what) {
    __xmlSimpleError(XML_DOMAIN_ENCODING, XML_ERR_NO_MEMORY, nullptr, nullptr, what);
}

// Shows at most the first four bytes, high hex digit first, and passes that text on as the error's
// extra string. The bytes E9 20 with length 2 become "0xE9 0x20"; a length of 0 gives an empty
// text.
void raiseConversionFailed(const char *message, const xmlChar *bytes, size_t length) {
    static const char kHex[] = "0123456789ABCDEF";
    // Four bytes need 4 * 4 characters, three separating spaces and the NUL, which is exactly 20.
    char shown[4 * 5];  // "0xHH" four times with separators and the NUL
    size_t at = 0;
    for (size_t i = 0; i < length && i < 4; i++) {
        if (i > 0) shown[at++] = ' ';
        shown[at++] = '0';
        shown[at++] = 'x';
        shown[at++] = kHex[bytes[i] >> 4];
        shown[at++] = kHex[bytes[i] & 0xF];
    }
    shown[at] = 0;
    raiseError(kErrConvFailed, message, shown);
}

// Copies up to cap - 1 characters and cuts off the rest without telling the caller, so a cap of
// 100 keeps 99. The NUL is written in each case, which means cap must be at least 1. Bytes outside
// a-z pass through unchanged.
void upperCopy(char *dst, size_t cap, const char *src) {
    size_t i = 0;
    for (; i + 1 < cap && src[i] != 0; i++) {
        char c = src[i];
        dst[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    dst[i] = 0;
}

}  // namespace orvex::encoding

namespace {

using namespace orvex::encoding;

// Longest names kept, terminating NUL included: aliases and lookups, and
// the names of new handlers and of xmlParseCharEncoding.
constexpr size_t kLookupNameSize = 100;
// Larger than the lookup size, so a name between 100 and 499 characters is stored whole in a
// handler, while findHandler compares only its first 99 characters.
constexpr size_t kHandlerNameSize = 500;

// The built-in handlers, in registration order. Names are writable arrays
// because the record's name field is not const.
char gNameUtf8[] = "UTF-8";
char gNameUtf16LE[] = "UTF-16LE";
char gNameUtf16BE[] = "UTF-16BE";
char gNameUtf16[] = "UTF-16";
char gNameLatin1[] = "ISO-8859-1";
char gNameAscii[] = "ASCII";
char gNameUsAscii[] = "US-ASCII";
char gNameHtml[] = "HTML";

// The order matters twice: kUtf16LE and kUtf16BE below point at fixed positions, and a name search
// returns the first match. UTF-16 shares its input converter with UTF-16LE and differs in the
// output one. HTML has no input converter, so it serves output only.
xmlCharEncodingHandler gBuiltins[] = {
    {gNameUtf8, copyUtf8, copyUtf8},
    {gNameUtf16LE, utf16LEToUtf8, utf8ToUtf16LE},
    {gNameUtf16BE, utf16BEToUtf8, utf8ToUtf16BE},
    {gNameUtf16, utf16LEToUtf8, utf8ToUtf16WithMark},
    {gNameLatin1, isolat1ToUTF8, UTF8Toisolat1},
    {gNameAscii, asciiToUtf8, utf8ToAscii},
    {gNameUsAscii, asciiToUtf8, utf8ToAscii},
    {gNameHtml, nullptr, utf8ToHtml},
};
constexpr int kBuiltinCount = sizeof(gBuiltins) / sizeof(gBuiltins[0]);
// These two indices must follow the UTF-16LE and UTF-16BE rows if the table above is reordered or
// gets a row in front of them.
xmlCharEncodingHandler *const kUtf16LE = &gBuiltins[1];
xmlCharEncodingHandler *const kUtf16BE = &gBuiltins[2];

// Compares addresses, not names, so a run-time handler that happens to be called "UTF-8" still
// counts as foreign. The cleanup relies on this to keep static records away from xmlFree.
bool isBuiltin(const xmlCharEncodingHandler *h) {
    for (const auto &b : gBuiltins)
        if (h == &b) return true;
    return false;
}

// The registry: MAX_ENCODING_HANDLERS slots, the first gCount in use.
std::mutex gCreateLock;
// Holds nullptr until the table is filled. gCount is a plain int and is written before the release
// store, so a thread that loads the new table with acquire also sees the count that belongs to it.
std::atomic<xmlCharEncodingHandler **> gHandlers{nullptr};
int gCount = 0;

// The registry, created on first use; nullptr when it cannot be created.
xmlCharEncodingHandler **registry() {
    xmlCharEncodingHandler **table = gHandlers.load(std::memory_order_acquire);
    if (table == nullptr) {
        // The initialiser returns nothing, so success is learned only by loading the pointer
        // again; it also covers the case where another thread won the race.
        xmlInitCharEncodingHandlers();
        table = gHandlers.load(std::memory_order_acquire);
    }
    return table;
}

// Appends a handler; false when it was not registered (an error has been
// raised). A handler already registered stays where it is, so that the
// cleanup cannot free it twice.
bool registerHandler(xmlCharEncodingHandler *handler) {
    xmlCharEncodingHandler **table = registry();
    if (handler == nullptr || table == nullptr) {
        raiseError(kErrNoHandler, "xmlRegisterCharEncodingHandler: NULL handler !\n", nullptr);
        return false;
    }
    // Only the same pointer counts as a duplicate. Two records with equal names can both be
    // registered, and lookups then find the earlier one, so a new handler cannot take the place of
    // a built-in of the same name.
    for (int i = 0; i < gCount; i++)
        if (table[i] == handler) return true;
    // The table has a fixed size and does not grow. Once it is full the handler stays with the
    // caller, which xmlNewCharEncodingHandler uses to free it.
    if (gCount >= MAX_ENCODING_HANDLERS) {
        raiseError(kErrExcessHandler,
                   "xmlRegisterCharEncodingHandler: Too many handler registered, see %s\n",
                   "MAX_ENCODING_HANDLERS");
        return false;
    }
    table[gCount++] = handler;
    return true;
}

// The alias table: pairs of copied strings, the alias upper-cased.
struct Alias {
    char *name;
    char *alias;
};
constexpr size_t kAliasInitialCapacity = 20;
// Stays nullptr until the first alias is added, and returns to nullptr on cleanup. Both strings of
// the entries below gAliasCount belong to the table.
Alias *gAliases = nullptr;
size_t gAliasCount = 0;
size_t gAliasCapacity = 0;

// The argument must already be upper-cased, since stored aliases are and the comparison is exact.
// The result points into the array, so it holds only until the table grows, shrinks or is freed.
const Alias *findAlias(const char *upper) {
    for (size_t i = 0; i < gAliasCount; i++)
        if (std::strcmp(gAliases[i].alias, upper) == 0) return &gAliases[i];
    return nullptr;
}

// Makes room for one more alias; false after reporting a failure.
bool reserveAlias() {
    // The first call allocates 20 entries. No error is raised in this function;
    // xmlAddEncodingAlias does that when it gets false.
    if (gAliases == nullptr) {
        auto *table = static_cast<Alias *>(xmlMalloc(kAliasInitialCapacity * sizeof(Alias)));
        if (table == nullptr) return false;
        gAliases = table;
        gAliasCapacity = kAliasInitialCapacity;
        gAliasCount = 0;
        return true;
    }
    if (gAliasCount < gAliasCapacity) return true;
    // Guards the doubling and the byte count computed from it against wrapping around. Capacity
    // runs 20, 40, 80 and so on.
    if (gAliasCapacity > SIZE_MAX / 2 / sizeof(Alias)) return false;
    size_t capacity = gAliasCapacity * 2;
    // The result goes into a local first, so a failed growth leaves the old table and its capacity
    // in force.
    auto *table = static_cast<Alias *>(xmlRealloc(gAliases, capacity * sizeof(Alias)));
    if (table == nullptr) return false;
    gAliases = table;
    gAliasCapacity = capacity;
    return true;
}

// Names that xmlParseCharEncoding knows, compared upper-cased.
struct NamedEncoding {
    const char *name;
    xmlCharEncoding enc;
};
// Entries must be spelled in upper case, because the name searched for has been upper-cased and is
// compared exactly. Plain "UTF-16" is taken as little-endian and plain "UCS-4" likewise.
constexpr NamedEncoding kEncodingNames[] = {
    {"UTF-8", XML_CHAR_ENCODING_UTF8},
    {"UTF8", XML_CHAR_ENCODING_UTF8},
    {"UTF-16", XML_CHAR_ENCODING_UTF16LE},
    {"UTF16", XML_CHAR_ENCODING_UTF16LE},
    {"ISO-10646-UCS-2", XML_CHAR_ENCODING_UCS2},
    {"UCS-2", XML_CHAR_ENCODING_UCS2},
    {"UCS2", XML_CHAR_ENCODING_UCS2},
    {"ISO-10646-UCS-4", XML_CHAR_ENCODING_UCS4LE},
    {"UCS-4", XML_CHAR_ENCODING_UCS4LE},
    {"UCS4", XML_CHAR_ENCODING_UCS4LE},
    {"ISO-8859-1", XML_CHAR_ENCODING_8859_1},
    {"ISO-LATIN-1", XML_CHAR_ENCODING_8859_1},
    {"ISO LATIN 1", XML_CHAR_ENCODING_8859_1},
    {"ISO-8859-2", XML_CHAR_ENCODING_8859_2},
    {"ISO-LATIN-2", XML_CHAR_ENCODING_8859_2},
    {"ISO LATIN 2", XML_CHAR_ENCODING_8859_2},
    {"ISO-8859-3", XML_CHAR_ENCODING_8859_3},
    {"ISO-8859-4", XML_CHAR_ENCODING_8859_4},
    {"ISO-8859-5", XML_CHAR_ENCODING_8859_5},
    {"ISO-8859-6", XML_CHAR_ENCODING_8859_6},
    {"ISO-8859-7", XML_CHAR_ENCODING_8859_7},
    {"ISO-8859-8", XML_CHAR_ENCODING_8859_8},
    {"ISO-8859-9", XML_CHAR_ENCODING_8859_9},
    {"ISO-2022-JP", XML_CHAR_ENCODING_2022_JP},
    {"SHIFT_JIS", XML_CHAR_ENCODING_SHIFT_JIS},
    {"EUC-JP", XML_CHAR_ENCODING_EUC_JP},
};

// Names tried in order by xmlGetCharEncodingHandler for one number.
struct NumberedNames {
    xmlCharEncoding enc;
    const char *names[3];
};
// A nullptr ends a row early. Numbers without a row, UTF-8 among them, get no handler from
// xmlGetCharEncodingHandler; the two UTF-16 byte orders are dealt with before this table is read.
constexpr NumberedNames kHandlerNames[] = {
    {XML_CHAR_ENCODING_UCS4LE, {"ISO-10646-UCS-4", "UCS-4", "UCS4"}},
    {XML_CHAR_ENCODING_UCS4BE, {"ISO-10646-UCS-4", "UCS-4", "UCS4"}},
    {XML_CHAR_ENCODING_EBCDIC, {"EBCDIC", "ebcdic", nullptr}},
    {XML_CHAR_ENCODING_UCS2, {"ISO-10646-UCS-2", "UCS-2", "UCS2"}},
    {XML_CHAR_ENCODING_8859_1, {"ISO-8859-1", nullptr, nullptr}},
    {XML_CHAR_ENCODING_8859_2, {"ISO-8859-2", nullptr, nullptr}},
    {XML_CHAR_ENCODING_8859_3, {"ISO-8859-3", nullptr, nullptr}},
    {XML_CHAR_ENCODING_8859_4, {"ISO-8859-4", nullptr, nullptr}},
    {XML_CHAR_ENCODING_8859_5, {"ISO-8859-5", nullptr, nullptr}},
    {XML_CHAR_ENCODING_8859_6, {"ISO-8859-6", nullptr, nullptr}},
    {XML_CHAR_ENCODING_8859_7, {"ISO-8859-7", nullptr, nullptr}},
    {XML_CHAR_ENCODING_8859_8, {"ISO-8859-8", nullptr, nullptr}},
    {XML_CHAR_ENCODING_8859_9, {"ISO-8859-9", nullptr, nullptr}},
    {XML_CHAR_ENCODING_2022_JP, {"ISO-2022-JP", nullptr, nullptr}},
    {XML_CHAR_ENCODING_SHIFT_JIS, {"SHIFT-JIS", "SHIFT_JIS", "Shift_JIS"}},
    {XML_CHAR_ENCODING_EUC_JP, {"EUC-JP", nullptr, nullptr}},
};

// Step 4 of a lookup by name goes through the canonical name once only: an
// alias can make the canonical name lead back to the same name, and a second
// round would then go on for ever.
xmlCharEncodingHandler *findHandler(const char *name, bool viaCanonicalName) {
    xmlCharEncodingHandler **table = registry();
    if (name == nullptr || name[0] == 0) return nullptr;
    // Kept because xmlParseCharEncoding below resolves the alias itself and should start from the
    // caller's name, not from the target.
    const char *given = name;
    // Aliases are followed one step: if the target is itself an alias, that second link is not
    // followed here.
    if (const char *target = xmlGetEncodingAlias(name)) name = target;

    char upper[kLookupNameSize];
    upperCopy(upper, sizeof(upper), name);
    if (table != nullptr) {
        for (int i = 0; i < gCount; i++) {
            xmlCharEncodingHandler *h = table[i];
            // Only the wanted name is upper-cased, not the handler's. A record registered directly
            // with a lower-case name is therefore not found by this comparison.
            if (h->name != nullptr && std::strcmp(upper, h->name) == 0) return h;
        }
    }
    if (!viaCanonicalName) return nullptr;
    // Catches spellings that no handler carries. For "utf8" the scan looks for "UTF8" and finds
    // none among the built-ins, the parse gives the UTF-8 number, its canonical name is "UTF-8",
    // and the second round finds the first built-in.
    xmlCharEncoding enc = xmlParseCharEncoding(given);
    if (enc == XML_CHAR_ENCODING_ERROR) return nullptr;
    const char *canonical = xmlGetCharEncodingName(enc);
    // When the canonical name equals the one just searched for, another round would only repeat
    // the same scan.
    if (canonical != nullptr && std::strcmp(name, canonical) != 0)
        return findHandler(canonical, false);
    return nullptr;
}

}  // namespace

extern "C" {

// Checks the pointer without the lock, then again under it, so that threads arriving together
// create one table. Calling it when the registry exists does nothing. On failure the pointer stays
// nullptr and a later lookup tries again.
ORVEX_API void xmlInitCharEncodingHandlers(void) {
    if (gHandlers.load(std::memory_order_acquire) != nullptr) return;
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(gCreateLock);
        if (gHandlers.load(std::memory_order_relaxed) != nullptr) return;
        auto **table = static_cast<xmlCharEncodingHandler **>(
            xmlMalloc(MAX_ENCODING_HANDLERS * sizeof(xmlCharEncodingHandler *)));
        if (table == nullptr) {
            failed = true;
        } else {
            // The converters read and write bytes in a fixed order, so the
            // host byte order needs no detection.
            for (int i = 0; i < kBuiltinCount; i++) table[i] = &gBuiltins[i];
            // Count and slots must be complete before the store on the next line makes the table
            // visible to threads that do not take the lock.
            gCount = kBuiltinCount;
            gHandlers.store(table, std::memory_order_release);
        }
    }
    // Raised outside the lock: a handler may look an encoding up again.
    if (failed) raiseNoMemory("xmlInitCharEncodingHandlers : out of memory !\n");
}

// Frees run-time handlers together with their names, so a record given to
// xmlRegisterCharEncodingHandler must have both allocated for xmlFree. Built-in records survive,
// and pointers to them stay valid. Calling it twice is harmless, as the second call finds no
// table.
ORVEX_API void xmlCleanupCharEncodingHandlers(void) {
    xmlCleanupEncodingAliases();
    std::lock_guard<std::mutex> lock(gCreateLock);
    xmlCharEncodingHandler **table = gHandlers.load(std::memory_order_relaxed);
    if (table == nullptr) return;
    while (gCount > 0) {
        xmlCharEncodingHandler *h = table[--gCount];
        if (h == nullptr || isBuiltin(h)) continue;
        if (h->name != nullptr) xmlFree(h->name);
        xmlFree(h);
    }
    // The pointer is cleared before the block is freed, so a later load finds nullptr and leads to
    // a new registry.
    gHandlers.store(nullptr, std::memory_order_release);
    xmlFree(table);
}

ORVEX_API void xmlRegisterCharEncodingHandler(xmlCharEncodingHandlerPtr handler) {
    registerHandler(handler);
}

// Creates a record and registers it in one go; the registry owns the result and the caller must
// not free it. The name is replaced by its alias target, if it has one, and stored upper-cased so
// that findHandler can match it. Either converter may be nullptr, since neither is checked.
ORVEX_API xmlCharEncodingHandlerPtr xmlNewCharEncodingHandler(const char *name,
                                                              xmlCharEncodingInputFunc input,
                                                              xmlCharEncodingOutputFunc output) {
    if (name == nullptr) {
        raiseError(kErrNoName, "xmlNewCharEncodingHandler : no name !\n", nullptr);
        return nullptr;
    }
    if (const char *target = xmlGetEncodingAlias(name)) name = target;
    char upper[kHandlerNameSize];
    upperCopy(upper, sizeof(upper), name);
    char *copy = xmlMemStrdup(upper);
    if (copy == nullptr) {
        raiseNoMemory("xmlNewCharEncodingHandler : out of memory !\n");
        return nullptr;
    }
    auto *handler = static_cast<xmlCharEncodingHandler *>(xmlMalloc(sizeof(xmlCharEncodingHandler)));
    if (handler == nullptr) {
        xmlFree(copy);
        raiseNoMemory("xmlNewCharEncodingHandler : out of memory !\n");
        return nullptr;
    }
    handler->name = copy;
    handler->input = input;
    handler->output = output;
    // A handler the full registry refused would belong to no one.
    if (!registerHandler(handler)) {
        xmlFree(copy);
        xmlFree(handler);
        return nullptr;
    }
    return handler;
}

ORVEX_API xmlCharEncodingHandlerPtr xmlFindCharEncodingHandler(const char *name) {
    return findHandler(name, true);
}

ORVEX_API xmlCharEncodingHandlerPtr xmlGetCharEncodingHandler(xmlCharEncoding enc) {
    // UTF-16 is answered straight from the built-ins because both byte orders share the canonical
    // name "UTF-16", which would lose the distinction. The registry must still exist or be
    // creatable.
    if (enc == XML_CHAR_ENCODING_UTF16LE || enc == XML_CHAR_ENCODING_UTF16BE) {
        if (registry() == nullptr) return nullptr;
        return enc == XML_CHAR_ENCODING_UTF16LE ? kUtf16LE : kUtf16BE;
    }
    for (const auto &entry : kHandlerNames) {
        if (entry.enc != enc) continue;
        for (const char *name : entry.names) {
            if (name == nullptr) break;
            // Each spelling takes the full lookup, aliases included, so an alias can redirect a
            // request made by number. The first spelling that yields a handler wins.
            if (xmlCharEncodingHandler *h = xmlFindCharEncodingHandler(name)) return h;
        }
        return nullptr;
    }
    return nullptr;
}

// Separates a missing name from an unknown one: null or empty gives NONE, while text that matches
// no entry gives ERROR. "Utf-16" is upper-cased to "UTF-16" and gives UTF16LE.
ORVEX_API xmlCharEncoding xmlParseCharEncoding(const char *name) {
    if (name == nullptr) return XML_CHAR_ENCODING_NONE;
    if (const char *target = xmlGetEncodingAlias(name)) name = target;
    char upper[kHandlerNameSize];
    upperCopy(upper, sizeof(upper), name);
    if (upper[0] == 0) return XML_CHAR_ENCODING_NONE;
    for (const auto &entry : kEncodingNames)
        if (std::strcmp(upper, entry.name) == 0) return entry.enc;
    return XML_CHAR_ENCODING_ERROR;
}

// Several numbers share a name, so going to a name and back can change the number: UTF16BE gives
// "UTF-16", which parses as UTF16LE. The strings are static and must not be freed.
ORVEX_API const char *xmlGetCharEncodingName(xmlCharEncoding enc) {
    static const char *const kLatin[] = {"ISO-8859-1", "ISO-8859-2", "ISO-8859-3",
                                         "ISO-8859-4", "ISO-8859-5", "ISO-8859-6",
                                         "ISO-8859-7", "ISO-8859-8", "ISO-8859-9"};
    switch (enc) {
    case XML_CHAR_ENCODING_UTF8: return "UTF-8";
    case XML_CHAR_ENCODING_UTF16LE:
    case XML_CHAR_ENCODING_UTF16BE: return "UTF-16";
    case XML_CHAR_ENCODING_UCS4LE:
    case XML_CHAR_ENCODING_UCS4BE:
    case XML_CHAR_ENCODING_UCS4_2143:
    case XML_CHAR_ENCODING_UCS4_3412: return "ISO-10646-UCS-4";
    case XML_CHAR_ENCODING_EBCDIC: return "EBCDIC";
    case XML_CHAR_ENCODING_UCS2: return "ISO-10646-UCS-2";
    case XML_CHAR_ENCODING_8859_1:
    case XML_CHAR_ENCODING_8859_2:
    case XML_CHAR_ENCODING_8859_3:
    case XML_CHAR_ENCODING_8859_4:
    case XML_CHAR_ENCODING_8859_5:
    case XML_CHAR_ENCODING_8859_6:
    case XML_CHAR_ENCODING_8859_7:
    case XML_CHAR_ENCODING_8859_8:
    // Needs the nine ISO-8859 numbers to be consecutive; 8859_3 gives index 2, "ISO-8859-3".
    case XML_CHAR_ENCODING_8859_9: return kLatin[enc - XML_CHAR_ENCODING_8859_1];
    case XML_CHAR_ENCODING_2022_JP: return "ISO-2022-JP";
    case XML_CHAR_ENCODING_SHIFT_JIS: return "Shift-JIS";
    case XML_CHAR_ENCODING_EUC_JP: return "EUC-JP";
    default: return nullptr;
    }
}

// Looks at no more than four bytes and reports a number without consuming them. NONE means
// undecided, not an error. With fewer than four bytes only byte order marks are recognised.
ORVEX_API xmlCharEncoding xmlDetectCharEncoding(const unsigned char *in, int len) {
    if (in == nullptr) return XML_CHAR_ENCODING_NONE;
    if (len >= 4) {
        struct Start {
            unsigned char bytes[4];
            xmlCharEncoding enc;
        };
        // Patterns for the start of a document without a byte order mark. 3C 3F 78 6D is "<?xm" in
        // ASCII-compatible text, and 3C 00 3F 00 is "<?" in little-endian UTF-16.
        static constexpr Start kStarts[] = {
            {{0x00, 0x00, 0x00, 0x3C}, XML_CHAR_ENCODING_UCS4BE},
            {{0x3C, 0x00, 0x00, 0x00}, XML_CHAR_ENCODING_UCS4LE},
            {{0x00, 0x00, 0x3C, 0x00}, XML_CHAR_ENCODING_UCS4_2143},
            {{0x00, 0x3C, 0x00, 0x00}, XML_CHAR_ENCODING_UCS4_3412},
            {{0x4C, 0x6F, 0xA7, 0x94}, XML_CHAR_ENCODING_EBCDIC},
            {{0x3C, 0x3F, 0x78, 0x6D}, XML_CHAR_ENCODING_UTF8},
            {{0x3C, 0x00, 0x3F, 0x00}, XML_CHAR_ENCODING_UTF16LE},
            {{0x00, 0x3C, 0x00, 0x3F}, XML_CHAR_ENCODING_UTF16BE},
        };
        for (const auto &s : kStarts)
            if (std::memcmp(in, s.bytes, 4) == 0) return s.enc;
        // None of these first bytes can begin a byte order mark tested below, so the answer is
        // settled here. "<a/>" starts with 3C but matches no pattern, and gives NONE.
        if (in[0] == 0x00 || in[0] == 0x3C || in[0] == 0x4C) return XML_CHAR_ENCODING_NONE;
    }
    if (len >= 3 && in[0] == 0xEF)
        return (in[1] == 0xBB && in[2] == 0xBF) ? XML_CHAR_ENCODING_UTF8 : XML_CHAR_ENCODING_NONE;
    if (len >= 2) {
        if (in[0] == 0xFE && in[1] == 0xFF) return XML_CHAR_ENCODING_UTF16BE;
        if (in[0] == 0xFF && in[1] == 0xFE) return XML_CHAR_ENCODING_UTF16LE;
    }
    return XML_CHAR_ENCODING_NONE;
}

// The string returned belongs to the table and lasts until that alias is replaced, deleted or
// cleaned up. Aliases are cut to 99 characters both here and when added, so a longer one is still
// found.
ORVEX_API const char *xmlGetEncodingAlias(const char *alias) {
    if (alias == nullptr || gAliases == nullptr) return nullptr;
    char upper[kLookupNameSize];
    upperCopy(upper, sizeof(upper), alias);
    const Alias *found = findAlias(upper);
    return found != nullptr ? found->name : nullptr;
}

ORVEX_API int xmlAddEncodingAlias(const char *name, const char *alias) {
    if (name == nullptr || alias == nullptr) return -1;
    char upper[kLookupNameSize];
    upperCopy(upper, sizeof(upper), alias);

    if (gAliases != nullptr) {
        if (auto *found = const_cast<Alias *>(findAlias(upper))) {
            // The copy is made before the old target is freed, so running out of memory leaves the
            // existing alias working, and name may even be the old target string itself.
            char *copy = xmlMemStrdup(name);
            if (copy == nullptr) {
                raiseNoMemory("xmlAddEncodingAlias : out of memory !\n");
                return -1;
            }
            xmlFree(found->name);
            found->name = copy;
            return 0;
        }
    }
    // Room is made before the strings are copied, so the final append cannot fail. If a copy fails
    // afterwards, only spare capacity remains and the count is unchanged.
    if (!reserveAlias()) {
        raiseNoMemory("xmlAddEncodingAlias : out of memory !\n");
        return -1;
    }
    char *nameCopy = xmlMemStrdup(name);
    // A null aliasCopy stands for failure of either copy, which lets one check handle both.
    char *aliasCopy = nameCopy != nullptr ? xmlMemStrdup(upper) : nullptr;
    if (aliasCopy == nullptr) {
        xmlFree(nameCopy);
        raiseNoMemory("xmlAddEncodingAlias : out of memory !\n");
        return -1;
    }
    gAliases[gAliasCount++] = {nameCopy, aliasCopy};
    return 0;
}

ORVEX_API int xmlDelEncodingAlias(const char *alias) {
    if (alias == nullptr || gAliases == nullptr) return -1;
    char upper[kLookupNameSize];
    upperCopy(upper, sizeof(upper), alias);
    const Alias *found = findAlias(upper);
    if (found == nullptr) return -1;
    size_t at = static_cast<size_t>(found - gAliases);
    xmlFree(gAliases[at].name);
    xmlFree(gAliases[at].alias);
    // Closes the gap and keeps the order of the rest. With 5 entries and at equal to 1, the 3
    // entries behind it move down one place; for the last entry nothing moves.
    std::memmove(&gAliases[at], &gAliases[at + 1], (gAliasCount - at - 1) * sizeof(Alias));
    gAliasCount--;
    return 0;
}

ORVEX_API void xmlCleanupEncodingAliases(void) {
    if (gAliases == nullptr) return;
    for (size_t i = 0; i < gAliasCount; i++) {
        xmlFree(gAliases[i].name);
        xmlFree(gAliases[i].alias);
    }
    xmlFree(gAliases);
    // With the pointer back at nullptr and the capacity at 0, the next xmlAddEncodingAlias starts
    // a new table through reserveAlias.
    gAliases = nullptr;
    gAliasCount = 0;
    gAliasCapacity = 0;
}

ORVEX_API int xmlCharEncCloseFunc(xmlCharEncodingHandler *handler) {
    // Handlers are shared and owned by the registry: closing releases nothing.
    if (handler == nullptr || handler->name == nullptr) return -1;
    return 0;
}

}  // extern "C"
