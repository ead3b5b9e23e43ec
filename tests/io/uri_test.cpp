// Tests of URI references: parsing into components (strict, lenient, raw),
// writing records back, the parse -> write -> parse round trip over a corpus
// and over random records and texts, resolution against the RFC 3986
// section 5.4 examples, relative references checked by resolving them back,
// dot-segment removal against the RFC 3986 section 5.2.4 algorithm,
// escaping and unescaping, POSIX file names, and allocation failures at
// every allocation of the operations that allocate.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <orvex/globals.h>
#include <orvex/uri.h>
#include <orvex/xmlmemory.h>

#include "support/alloc_fail.h"
#include "support/capture_errors.h"

namespace {

using orvex::test::PauseAllocFailures;
using orvex::test::SweepAllocationFailures;
using orvex::test::SweepStep;
using Str = std::optional<std::string>;

// Casts without copying and passes a null pointer through, so null entries in the tables reach the
// library as NULL arguments.
const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// A result string of the library, released; nullopt for NULL.
Str took(xmlChar *s) {
    // NULL has to be told apart from an empty result: the empty reference must save as "", while a
    // text that is no reference must give nothing at all.
    if (s == nullptr) return std::nullopt;
    // The bytes are copied before the release, so the returned string outlives the library's
    // block. The copy ends at the first NUL.
    std::string out(reinterpret_cast<const char *>(s));
    xmlFree(s);
    return out;
}
// Overload for functions that return plain char, such as xmlURIUnescapeString; the cast lets one
// body do the copy and the release.
Str took(char *s) { return took(reinterpret_cast<xmlChar *>(s)); }

// Copies with xmlStrdup because the result is stored in an xmlURI, whose strings xmlFreeURI
// releases with the library's allocator. Memory from new or a pointer to a literal would break
// that release. NULL stays NULL, which leaves a component absent.
char *dup(const char *s) { return s == nullptr ? nullptr : reinterpret_cast<char *>(xmlStrdup(X(s))); }

struct UriDeleter {
    void operator()(xmlURI *uri) const { xmlFreeURI(uri); }
};
using Uri = std::unique_ptr<xmlURI, UriDeleter>;

// Parses with the given parseMode; NULL when the text is not a reference.
Uri parse(const std::string &text, int mode = 0) {
    // The mode goes into the record before the call because the parser reads it from there. On
    // failure the record is released by its Uri as the function returns, so callers get either a
    // complete record or null.
    Uri uri(xmlCreateURI());
    uri->parseMode = mode;
    if (xmlParseURIReference(uri.get(), text.c_str()) != 0) return nullptr;
    return uri;
}

// Keeps NULL and "" apart. In "?" the query is present but empty, in "" it is absent, and the two
// must not compare equal.
Str field(const char *s) { return s == nullptr ? Str() : Str(s); }

// A copy of a record's components that owns its strings, so two records can be compared and
// printed by value after the library has changed or freed them. The parse mode is not part of it,
// so tests that care check it on the record. A port of 0 covers both "h" and "h:0".
struct Fields {
    Str scheme, opaque, authority, server, user;
    int port = 0;
    Str path, query, fragment, queryRaw;
    // Compares member by member; with optional strings, an absent component differs from an empty
    // one.
    bool operator==(const Fields &) const = default;
};

Fields fieldsOf(const xmlURI *u) {
    // The values are matched to the members of Fields by position, so this order must follow the
    // declaration order there. Swapping two strings would still compile and would give misleading
    // comparisons.
    return {field(u->scheme), field(u->opaque), field(u->authority), field(u->server), field(u->user),
            u->port,          field(u->path),   field(u->query),     field(u->fragment), field(u->queryRaw)};
}

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages.
// Absent components and port 0 are left out, so an empty record prints as nothing, while an empty
// but present query shows as query="".
void PrintTo(const Fields &f, std::ostream *os) {
    auto show = [os](const char *name, const Str &s) {
        if (s) *os << name << "=\"" << *s << "\" ";
    };
    show("scheme", f.scheme);
    show("opaque", f.opaque);
    show("authority", f.authority);
    show("server", f.server);
    show("user", f.user);
    if (f.port) *os << "port=" << f.port << " ";
    show("path", f.path);
    show("query", f.query);
    show("fragment", f.fragment);
    show("queryRaw", f.queryRaw);
}

// xmlSaveUri takes a non-const pointer; the cast lets callers hand over a const record. The text
// comes back as an owned copy.
Str save(const xmlURI *uri) { return took(xmlSaveUri(const_cast<xmlURI *>(uri))); }

// Either argument may be null and is passed on as NULL, which the tables use for a missing
// reference or base.
Str build(const char *uri, const char *base) { return took(xmlBuildURI(X(uri), X(base))); }
Str relative(const char *uri, const char *base) { return took(xmlBuildRelativeURI(X(uri), X(base))); }

// ---- Parsing -------------------------------------------------------------------

struct ParseCase {
    // One row of the parse table. When parses is false the fields are left empty and are not
    // compared.
    const char *text;
    int mode;
    bool parses;
    Fields fields;  // queryRaw is filled in from query's raw text by the table
};

std::ostream &operator<<(std::ostream &os, const ParseCase &c) { return os << '"' << c.text << '"'; }

constexpr int kLenient = XML_URI_PARSE_LENIENT;
constexpr int kRaw = XML_URI_PARSE_RAW;

Fields F(Str scheme, Str server, int port, Str path, Str query = {}, Str fragment = {}, Str user = {},
         Str queryRaw = {}) {
    Fields f;
    f.scheme = scheme;
    f.server = server;
    f.port = port;
    f.path = path;
    f.query = query;
    f.fragment = fragment;
    f.user = user;
    f.queryRaw = queryRaw ? queryRaw : query;
    return f;
}
// Must stay above the tables that copy it: objects at namespace scope in one source file are
// initialised in the order of their definitions.
const Str N;  // absent component

// Pairs of rows mark the limits. Port 2147483647 parses and 2147483648 does not, so the value must
// fit an int. "a|b" in a query parses in lenient mode and fails in strict mode, yet a space in the
// path fails even in lenient mode. "a:b" splits into scheme and path, while "a/b:c" is a path,
// because the slash comes before the colon.
const ParseCase kParseCases[] = {
    {"foo://h:8080/a%20b?x=1#f", 0, true, F("foo", "h", 8080, "/a b", "x=1", "f")},
    {"foo://h:8080/a%20b?x=%31#f%21", kRaw, true, F("foo", "h", 8080, "/a%20b", "x=%31", "f%21")},
    {"foo://h/?x=%31", 0, true, F("foo", "h", 0, "/", "x=1", N, N, "x=%31")},
    {"a:b", 0, true, F("a", N, 0, "b")},
    {"a:", 0, true, F("a", N, 0, N)},
    {"a+b.c-9:/x", 0, true, F("a+b.c-9", N, 0, "/x")},
    {"urn:a:b", 0, true, F("urn", N, 0, "a:b")},
    {"file:///etc/a.xml", 0, true, F("file", N, 0, "/etc/a.xml")},
    {"file://localhost/etc/a.xml", 0, true, F("file", "localhost", 0, "/etc/a.xml")},
    {"http://u:pw@h/p", 0, true, F("http", "h", 0, "/p", N, N, "u:pw")},
    {"//@h", 0, true, F(N, "h", 0, N, N, N, "")},
    {"//h", 0, true, F(N, "h", 0, N)},
    {"http://[::1]:80/x", 0, true, F("http", "[::1]", 80, "/x")},
    {"http://[fe80::1%25eth0]/", 0, true, F("http", "[fe80::1%eth0]", 0, "/")},
    {"http://[any thing]/", 0, true, F("http", "[any thing]", 0, "/")},
    {"s://h:0/", 0, true, F("s", "h", 0, "/")},
    {"s://h:2147483647", 0, true, F("s", "h", 2147483647, N)},
    {"s://h:007", 0, true, F("s", "h", 7, N)},
    {"", 0, true, F(N, N, 0, N)},
    {"?", 0, true, F(N, N, 0, N, "")},
    {"#", 0, true, F(N, N, 0, N, N, "")},
    {"#f", 0, true, F(N, N, 0, N, N, "f")},
    {"a/b:c", 0, true, F(N, N, 0, "a/b:c")},
    {"a//b", 0, true, F(N, N, 0, "a//b")},
    {"/a/b?c#d", 0, true, F(N, N, 0, "/a/b", "c", "d")},
    {"%41b", 0, true, F(N, N, 0, "Ab")},
    {"%2e%2E/x", 0, true, F(N, N, 0, "../x")},
    {"http://h/#a[b]:/?@", 0, true, F("http", "h", 0, "/", N, "a[b]:/?@")},
    {"http://h/?a/b?c:@", 0, true, F("http", "h", 0, "/", "a/b?c:@")},
    {"http://h/?a|b{c}", kLenient, true, F("http", "h", 0, "/", "a|b{c}")},
    {"http://h/?a[b]", kLenient, true, F("http", "h", 0, "/", "a[b]")},
    {"http://h/#a^b`\\", kLenient, true, F("http", "h", 0, "/", N, "a^b`\\")},
    // not references
    {":b", 0, false, {}},
    {"x y", 0, false, {}},
    {"//h:", 0, false, {}},
    {"http://h:/", 0, false, {}},
    {"s://h:2147483648", 0, false, {}},
    {"s://h:99999999999999999999", 0, false, {}},
    {"http://[::1", 0, false, {}},
    {"http://[::1]x", 0, false, {}},
    {"1a:b", 0, false, {}},
    {"%", 0, false, {}},
    {"a%4", 0, false, {}},
    {"a%4g", 0, false, {}},
    {"http://h/%zz", 0, false, {}},
    {"http://h/a\\b", 0, false, {}},
    {"http://h/\xc3\xa9", 0, false, {}},
    {"http://h/a b", kLenient, false, {}},
    {"http://h/?a|b", 0, false, {}},
    {"http://h/?a[b]", 0, false, {}},
    {"http://h/#a#b", 0, false, {}},
    {"http://h/#a%", kLenient, false, {}},
    {"http://u@v@h/", 0, false, {}},
};

class UriParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UriParse, Components) {
    const ParseCase &c = GetParam();
    Uri uri = parse(c.text, c.mode);
    // A fatal check, since the lines below read through the pointer and a wrongly rejected text
    // would leave it null.
    ASSERT_EQ(uri != nullptr, c.parses);
    if (!c.parses) return;
    EXPECT_EQ(fieldsOf(uri.get()), c.fields);
    // The mode is input to the parser, so parsing must leave it as the caller set it.
    EXPECT_EQ(uri->parseMode, c.mode);
}

INSTANTIATE_TEST_SUITE_P(Table, UriParse, ::testing::ValuesIn(kParseCases));

// Missing arguments are told apart from bad text: a null record or null text gives -1, while a
// text that is no reference gives a positive code, as the next test expects.
TEST(UriParseEntryPoints, RawFlagAndMissingArguments) {
    EXPECT_EQ(xmlParseURI(nullptr), nullptr);
    EXPECT_EQ(xmlParseURIRaw(nullptr, 1), nullptr);
    EXPECT_EQ(xmlParseURI("x y"), nullptr);

    Uri plain(xmlParseURI("/a%20b"));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(field(plain->path), "/a b");
    // The flag is passed as 7 to show that a nonzero value selects raw mode without being stored:
    // parseMode must read XML_URI_PARSE_RAW afterwards, and the path must keep its "%20".
    Uri raw(xmlParseURIRaw("/a%20b", 7));
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(field(raw->path), "/a%20b");
    EXPECT_EQ(raw->parseMode, XML_URI_PARSE_RAW);

    Uri uri(xmlCreateURI());
    EXPECT_EQ(xmlParseURIReference(uri.get(), nullptr), -1);
    EXPECT_EQ(xmlParseURIReference(nullptr, "a"), -1);
}

TEST(UriParseEntryPoints, ReferenceClearsTheRecordButKeepsItsMode) {
    Uri uri(xmlCreateURI());
    uri->parseMode = kRaw;
    // Plants values that the parsed text does not set. It has no opaque part, registry authority
    // or port, so a parser that overwrote just the components it found would leave these behind
    // and fail the comparison. They are made with dup() because the library frees them.
    uri->opaque = dup("old opaque");
    uri->authority = dup("old authority");
    uri->port = 99;
    ASSERT_EQ(xmlParseURIReference(uri.get(), "s://h/a%20b?q"), 0);
    EXPECT_EQ(fieldsOf(uri.get()), F("s", "h", 0, "/a%20b", "q"));
    EXPECT_EQ(uri->parseMode, kRaw);

    // The port "x" is not a number, so parsing stops after scheme and host have been read. The
    // failed call must leave an empty record, neither the old components nor a half-read new one,
    // and must still keep the mode.
    EXPECT_GT(xmlParseURIReference(uri.get(), "s://h:x/"), 0);
    EXPECT_EQ(fieldsOf(uri.get()), Fields{});
    EXPECT_EQ(uri->parseMode, kRaw);
}

TEST(UriParseEntryPoints, AbsoluteAttemptLeavesNothingForTheRelativeForm) {
    // "a:b c" fails as an absolute reference after storing the scheme; the
    // relative form then fails too, and nothing of the first try survives.
    Uri uri(xmlCreateURI());
    EXPECT_GT(xmlParseURIReference(uri.get(), "a:b c"), 0);
    EXPECT_EQ(fieldsOf(uri.get()), Fields{});
    // "a/b:c" is not absolute (no ':' after the scheme letters): relative.
    ASSERT_EQ(xmlParseURIReference(uri.get(), "a/b:c"), 0);
    EXPECT_EQ(fieldsOf(uri.get()), F(N, N, 0, "a/b:c"));
}

TEST(UriParseEntryPoints, MalformedEscapesAtTheEndOfTheText) {
    // Each text sits in a block of exactly its size, so reading past the
    // NUL would be caught by the address checker.
    for (const char *text : {"%", "a%", "a%4", "?%", "?a%4", "#%4", "//h%4", "//%4@h"}) {
        size_t n = std::strlen(text) + 1;
        std::unique_ptr<char[]> exact(new char[n]);
        std::memcpy(exact.get(), text, n);
        EXPECT_EQ(parse(exact.get()), nullptr) << text;
    }
}

TEST(UriParseEntryPoints, LongReferenceParsesWithoutRecursion) {
    std::string text = "http://h";
    // Each round adds five characters that unescape to three, "/a%20" to "/a ", so the path is
    // 600000 bytes long. A parser recursing per segment or per character would risk running out of
    // stack here.
    for (int i = 0; i < 200000; i++) text += "/a%20";
    text += "?q#f";
    Uri uri = parse(text);
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(std::strlen(uri->path), 200000u * 3);
    // Writing escapes the 200000 spaces again, so the text must match the input exactly.
    EXPECT_EQ(save(uri.get()), text);
}

// ---- Writing -------------------------------------------------------------------------

struct SaveCase {
    // One row of the writing table: a name for the failure output, the components to put in the
    // record, its parse mode and the exact text expected.
    const char *what;
    Fields fields;
    int mode;
    const char *saved;
};

std::ostream &operator<<(std::ostream &os, const SaveCase &c) { return os << c.what; }

// Fills a record by hand instead of parsing, so the writer can be given components that disagree,
// such as a raw query that is not the escaped form of the query. The record owns copies of the
// strings, so the same Fields can be used again afterwards.
Uri record(const Fields &f, int mode) {
    Uri uri(xmlCreateURI());
    // The slot is taken by reference to the pointer, so the assignment lands in the record itself.
    // Nothing is freed first: a record fresh from xmlCreateURI has no strings yet.
    auto set = [](char *&slot, const Str &s) { slot = s ? dup(s->c_str()) : nullptr; };
    set(uri->scheme, f.scheme);
    set(uri->opaque, f.opaque);
    set(uri->authority, f.authority);
    set(uri->server, f.server);
    set(uri->user, f.user);
    uri->port = f.port;
    set(uri->path, f.path);
    set(uri->query, f.query);
    set(uri->fragment, f.fragment);
    set(uri->queryRaw, f.queryRaw);
    uri->parseMode = mode;
    return uri;
}

// Adds the two components F() cannot express. The path stays in place, so the "opaque part" row
// can show that "/ignored" does not reach the output.
Fields Q(Fields f, Str opaque, Str authority) {
    f.opaque = opaque;
    f.authority = authority;
    return f;
}

// F() copies the query into the raw query, and the writer prefers the raw one and writes it
// unescaped. Rows that test how the query itself is escaped must therefore drop the copy.
Fields WithoutRaw(Fields f) {
    f.queryRaw.reset();
    return f;
}

// The odder results keep the text readable as the same record. Path "a:b" becomes "a%3Ab", since a
// bare "a:b" would read back as scheme "a" with path "b". Path "//x" becomes "////x", an empty
// authority followed by the path, since "//x" would name a host. In raw mode "%20" stays, but
// "%zz" is no escape, so its percent sign is written as "%25".
const SaveCase kSaveCases[] = {
    {"colon in a relative first segment", F(N, N, 0, "a:b"), 0, "a%3Ab"},
    {"colon after the first segment", F(N, N, 0, "a/b:c"), 0, "a/b:c"},
    {"drive-letter path under file", F("file", N, 0, "/C:/x"), 0, "file:///C:/x"},
    {"rootless path keeps its colons", F("urn", N, 0, "a:b"), 0, "urn:a:b"},
    {"no // without an authority", F("a", N, 0, "b"), 0, "a:b"},
    {"empty authority before an absolute path", F("file", N, 0, "/x"), 0, "file:///x"},
    {"scheme alone", F("s", N, 0, N), 0, "s:"},
    {"every component", WithoutRaw(F("http", "h", 80, "/p q", "a b", "f#", "u v")), 0,
     "http://u%20v@h:80/p%20q?a%20b#f%23"},
    {"query keeps ? / : @ but not brackets; fragment keeps brackets",
     WithoutRaw(F(N, N, 0, N, "?/:@[]", "?/:@[]#")), 0, "?" "?/:@%5B%5D#?/:@[]%23"},
    {"raw query written as it is", F(N, N, 0, N, "not this", N, N, "a%20b|"), 0, "?a%20b|"},
    {"host is escaped", F(N, "h/x@y", 0, N), 0, "//h%2Fx%40y"},
    {"IP literal keeps brackets and colons", F(N, "[::1%z]", 8080, N), 0, "//[::1%25z]:8080"},
    {"user is escaped", F(N, "h", 0, N, N, N, "u@v:w"), 0, "//u%40v:w@h"},
    {"user without host", F(N, N, 0, "/p", N, N, "u"), 0, "//u@/p"},
    {"slash between authority and a relative path", F(N, "h", 0, "p"), 0, "//h/p"},
    {"path starting with // without authority", F(N, N, 0, "//x"), 0, "////x"},
    {"path starting with // under a scheme", F("s", N, 0, "//x"), 0, "s:////x"},
    {"port 0 is not written", F(N, "h", 0, "/"), 0, "//h/"},
    {"non-ASCII bytes in upper-case hexadecimal", F(N, N, 0, "/\xc3\xa9%"), 0, "/%C3%A9%25"},
    {"raw record keeps its escapes", F(N, "h%41", 0, "/a%20b c%zz", "x%2", "f%23g"), kRaw,
     "//h%41/a%20b%20c%25zz?x%2#f%23g"},
    {"opaque part", Q(F("mailto", N, 0, "/ignored"), "a@b c?d", N), 0, "mailto:a@b%20c?d"},
    {"registry authority", Q(F(N, N, 0, "/p"), N, "reg@x y"), 0, "//reg@x%20y/p"},
    {"empty record", F(N, N, 0, N), 0, ""},
};

class UriSave : public ::testing::TestWithParam<SaveCase> {};

TEST_P(UriSave, Text) {
    const SaveCase &c = GetParam();
    Uri uri = record(c.fields, c.mode);
    // A NULL result arrives as nullopt and fails here too, even in the row that expects the empty
    // text.
    EXPECT_EQ(save(uri.get()), c.saved);
}

INSTANTIATE_TEST_SUITE_P(Table, UriSave, ::testing::ValuesIn(kSaveCases));

TEST(UriSaveEntryPoints, NullRecordAndPrinting) {
    EXPECT_EQ(xmlSaveUri(nullptr), nullptr);
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Uri uri = parse("http://h/a%20b?x#y");
    xmlPrintURI(f, uri.get());
    // A null record must print nothing. Any output from it would follow the first text in the file
    // and spoil the comparison below.
    xmlPrintURI(f, nullptr);
    std::rewind(f);
    char buf[64] = {};
    // The buffer is larger than the 18 bytes expected, so surplus output would be read and
    // noticed. The string is built from the count fread returns, not up to the first NUL, so stray
    // NUL bytes would show as well.
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "http://h/a%20b?x#y");
}

// ---- Round trips -----------------------------------------------------------------------

struct CorpusEntry {
    const char *text;
    const char *saved;     // NULL: written back as it is
    const char *savedRaw;  // in raw mode; NULL: as it is
};

// Entries with a second text are those the writer puts in another form. "file:/x" gains an empty
// authority, "h:0" loses its port and "007" becomes "7", in both modes. "%41%42" becomes "AB" in
// plain mode alone, because raw mode keeps escapes. "a%2Fb/c" turns into "a/b/c" in plain mode:
// after unescaping, the two slashes look the same.
const CorpusEntry kCorpus[] = {
    {"http://example.com", nullptr, nullptr},
    {"http://example.com/", nullptr, nullptr},
    {"http://u:p@example.com:8080/a/b?c=d&e=f#g", nullptr, nullptr},
    {"https://[2001:db8::1]:443/x", nullptr, nullptr},
    {"http://[v1.fe]/", nullptr, nullptr},
    {"ldap://[2001:db8::7]/c=GB?objectClass?one", nullptr, nullptr},
    {"ftp://ftp.example.org/pub/a%20b.txt", nullptr, nullptr},
    {"file:///etc/a.xml", nullptr, nullptr},
    {"file://localhost/etc/a.xml", nullptr, nullptr},
    {"file:/x", "file:///x", "file:///x"},
    {"s:/", "s:///", "s:///"},
    {"mailto:a@example.com", nullptr, nullptr},
    {"urn:isbn:0451450523", nullptr, nullptr},
    {"urn:a:b", nullptr, nullptr},
    {"tel:+1-816-555-1212", nullptr, nullptr},
    {"news:comp.infosystems.www.servers.unix", nullptr, nullptr},
    {"x-y+z.w:/p", "x-y+z.w:///p", "x-y+z.w:///p"},
    {"HTTP://H/", nullptr, nullptr},
    {"http://h:0/", "http://h/", "http://h/"},
    {"s://h:007", "s://h:7", "s://h:7"},
    {"a:b", nullptr, nullptr},
    {"s:", nullptr, nullptr},
    {"//h", nullptr, nullptr},
    {"//h:1", nullptr, nullptr},
    {"//@h", nullptr, nullptr},
    {"//u@", nullptr, nullptr},
    {"/", nullptr, nullptr},
    {"/a/b", nullptr, nullptr},
    {"a/b", nullptr, nullptr},
    {"a", nullptr, nullptr},
    {".", nullptr, nullptr},
    {"..", nullptr, nullptr},
    {"./a:b", nullptr, nullptr},
    {"../x/y", nullptr, nullptr},
    {"?q", nullptr, nullptr},
    {"#f", nullptr, nullptr},
    {"", nullptr, nullptr},
    {"?", nullptr, nullptr},
    {"#", nullptr, nullptr},
    {"g;x=1/../y", nullptr, nullptr},
    {"%41%42", "AB", nullptr},
    {"%7e", "~", nullptr},
    {"a%2Fb/c", "a/b/c", nullptr},
    {"a%3Ab", nullptr, nullptr},
    {"http://h/a%3Fb?x%23y#z%23", nullptr, nullptr},
    {"http://h/?a=%5B", nullptr, nullptr},
    {"s://h/%E2%82%AC", nullptr, nullptr},
    {"http://h/a:b/c:d", nullptr, nullptr},
    {"http://h/#a[b]", nullptr, nullptr},
    {"http://[fe80::1%25eth0]/", nullptr, nullptr},
    {"//h%2Fx/", nullptr, nullptr},
};

std::ostream &operator<<(std::ostream &os, const CorpusEntry &c) { return os << '"' << c.text << '"'; }

class UriCorpus : public ::testing::TestWithParam<CorpusEntry> {};

TEST_P(UriCorpus, ParseSaveParseKeepsTheComponents) {
    const CorpusEntry &c = GetParam();
    Uri first = parse(c.text);
    ASSERT_NE(first, nullptr);
    Str text = save(first.get());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.saved ? c.saved : c.text);
    Uri again = parse(*text);
    ASSERT_NE(again, nullptr) << *text;
    // Compares components, raw query included, and not texts, because entries such as "file:/x"
    // are written in a form that differs from the input.
    EXPECT_EQ(fieldsOf(again.get()), fieldsOf(first.get())) << *text;
}

// The same round trip with escapes kept. Both parses need raw mode: a plain second parse would
// unescape "%41%42" to "AB" and no longer match the first record.
TEST_P(UriCorpus, RawParseSaveParseKeepsTheComponents) {
    const CorpusEntry &c = GetParam();
    Uri first = parse(c.text, kRaw);
    ASSERT_NE(first, nullptr);
    Str text = save(first.get());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.savedRaw ? c.savedRaw : c.text);
    Uri again = parse(*text, kRaw);
    ASSERT_NE(again, nullptr) << *text;
    EXPECT_EQ(fieldsOf(again.get()), fieldsOf(first.get())) << *text;
    // The raw record and the plain parse of its text agree once unescaped.
    Uri plain = parse(*text);
    Uri plainOriginal = parse(c.text);
    EXPECT_EQ(fieldsOf(plain.get()), fieldsOf(plainOriginal.get()));
}

TEST_P(UriCorpus, EscapingTheWholeReferenceKeepsTheComponents) {
    const CorpusEntry &c = GetParam();
    Str escaped = took(xmlURIEscape(X(c.text)));
    ASSERT_TRUE(escaped);
    Uri again = parse(*escaped);
    ASSERT_NE(again, nullptr) << *escaped;
    Uri original = parse(c.text);
    Fields a = fieldsOf(again.get()), b = fieldsOf(original.get());
    // The raw query may be escaped further; its unescaped form is the same.
    a.queryRaw.reset();
    b.queryRaw.reset();
    EXPECT_EQ(a, b) << *escaped;
}

INSTANTIATE_TEST_SUITE_P(Corpus, UriCorpus, ::testing::ValuesIn(kCorpus));

TEST(UriRoundTrip, LenientQueriesAndFragments) {
    for (const char *text : {"http://h/?a|b{c}#x^y`z", "?[\\]^`{|}#[\\]^`{|}", "s:p?%41|#%42}"}) {
        Uri first = parse(text, kLenient);
        ASSERT_NE(first, nullptr) << text;
        Str saved = save(first.get());
        ASSERT_TRUE(saved);
        // The raw query is written back as it was read, so characters such as "|" and "{" are
        // still bare in the saved text, and it has to be parsed in lenient mode again.
        Uri again = parse(*saved, kLenient);
        ASSERT_NE(again, nullptr) << *saved;
        EXPECT_EQ(fieldsOf(again.get()), fieldsOf(first.get())) << *saved;
        // The escaped form parses strictly, with the same unescaped parts.
        Str escaped = took(xmlURIEscape(X(text)));
        ASSERT_TRUE(escaped) << text;
        Uri strict = parse(*escaped);
        ASSERT_NE(strict, nullptr) << *escaped;
        // The raw query is left out of the comparison, since escaping turns "|" into "%7C" there.
        // The unescaped query and fragment must still agree.
        EXPECT_EQ(field(strict->query), field(first->query)) << *escaped;
        EXPECT_EQ(field(strict->fragment), field(first->fragment)) << *escaped;
    }
}

// Random bytes for a component (1..255, so never a NUL).
std::string randomBytes(std::mt19937 &rng, size_t maxLength, const std::string &alphabet = {}) {
    // Both ends are included, so a length of 0 occurs and gives components that are present but
    // empty.
    std::uniform_int_distribution<size_t> len(0, maxLength);
    std::string s;
    size_t n = len(rng);
    for (size_t i = 0; i < n; i++) {
        // An empty alphabet stands for all byte values except NUL. A NUL would cut the string
        // short once it is passed on as a C string.
        if (!alphabet.empty())
            s += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
        else
            s += static_cast<char>(std::uniform_int_distribution<int>(1, 255)(rng));
    }
    return s;
}

TEST(UriRoundTrip, RandomRecordsWriteAndParseBack) {
    // Components made of any bytes, in any combination the parser can
    // produce: writing and parsing again gives the same record.
    std::mt19937 rng(20703);
    // Mixes the delimiters of the grammar with the percent sign, a space, a backslash, a control
    // byte and two bytes above 127, so that short strings often hold something that needs care.
    const std::string tricky = "a:/?#[]@%!$&'()*+,;= \\\x7f\xc3\xa9";
    // Draws 0 to 99 and compares, so pick(30) is true for 0 to 29, which is 30 draws in 100.
    auto pick = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
    for (int round = 0; round < 3000; round++) {
        // The conditional yields a temporary string, and binding it to a const reference keeps it
        // alive until the end of this round. The empty string makes randomBytes() draw from the
        // full byte range.
        const std::string &alpha = pick(50) ? tricky : std::string();
        Fields f;
        if (pick(50)) f.scheme = pick(50) ? "http" : "a+b";
        bool authority = pick(50);
        if (authority) {
            // The leading "x" keeps the host from being empty and from starting with "[", which
            // would make it an IP literal. The next line replaces it with a bracketed host in some
            // rounds.
            f.server = "x" + randomBytes(rng, 8, alpha);
            if (pick(30)) *f.server = "[" + randomBytes(rng, 8, alpha) + "]";
            if (pick(30)) f.user = randomBytes(rng, 6, alpha);
            // Starts at 1 because port 0 is not written and could not be told from an absent port;
            // ends at the largest port the parser accepts.
            if (pick(30)) f.port = std::uniform_int_distribution<int>(1, 2147483647)(rng);
        }
        if (pick(80)) {
            std::string p = randomBytes(rng, 12, alpha);
            // After an authority the writer puts a slash in front of a relative path: host "h"
            // with path "p" gives "//h/p", which reads back as "/p". The slash is added here
            // first, so the expected record matches what comes back.
            if (authority && (p.empty() || p[0] != '/')) p = "/" + p;
            // An empty path leaves no trace in the text and reads back as absent, so it is left
            // absent here. Empty queries and fragments are kept, since "?" and "#" mark them.
            if (!p.empty()) f.path = p;
        }
        if (pick(40)) f.query = randomBytes(rng, 8, alpha);
        if (pick(40)) f.fragment = randomBytes(rng, 8, alpha);
        Uri uri = record(f, 0);
        Str text = save(uri.get());
        ASSERT_TRUE(text);
        Uri again = parse(*text);
        ASSERT_NE(again, nullptr) << *text;
        Fields expected = f;
        // The built record has no raw query, but the parser fills one in from the text. It is
        // taken over from the result, so the comparison covers the other components.
        expected.queryRaw = again->queryRaw ? Str(again->queryRaw) : Str();
        EXPECT_EQ(fieldsOf(again.get()), expected) << *text;
        // The second save writes the raw query where the first one escaped the query, and the
        // texts must still be equal.
        EXPECT_EQ(save(again.get()), text);
    }
}

TEST(UriRoundTrip, RandomTextsThatParseAreStable) {
    // Texts over the characters that matter to the grammar: whatever parses
    // writes back to a text that parses into the same record, and writing
    // that record again gives the same text.
    std::mt19937 rng(3986);
    // Holds "%", "2", "F", "4" and "1", so whole escapes such as "%2F" and "%41" turn up, along
    // with broken ones. The space and "|" make some texts fail in one or more modes.
    const std::string alphabet = "ab:/?#[]@%2F41!$&'()*+,;=-._~ |";
    int parsed = 0;
    for (int round = 0; round < 20000; round++) {
        std::string text = randomBytes(rng, 16, alphabet);
        for (int mode : {0, kLenient, kRaw}) {
            Uri first = parse(text, mode);
            // Most interest lies in what the parser accepts, so rejected texts are skipped here
            // and the count after the loop shows that enough were left.
            if (!first) continue;
            parsed++;
            Str saved = save(first.get());
            ASSERT_TRUE(saved);
            Uri again = parse(*saved, mode);
            ASSERT_NE(again, nullptr) << text << " -> " << *saved;
            EXPECT_EQ(fieldsOf(again.get()), fieldsOf(first.get())) << text << " -> " << *saved;
            EXPECT_EQ(save(again.get()), saved) << text;
        }
    }
    // Guards against a test that passes because nearly nothing parsed. A text counts once for each
    // mode that accepts it.
    EXPECT_GT(parsed, 1000);
}

// ---- Resolution ------------------------------------------------------------------------------

struct ResolveCase {
    const char *ref;
    const char *rfc;      // RFC 3986 section 5.4
    const char *library;  // NULL: the RFC's result; else this library's
};

std::ostream &operator<<(std::ostream &os, const ResolveCase &c) { return os << '"' << c.ref << '"'; }

// Base http://a/b/c/d;p?q. The library keeps the dot segments of a
// reference whose path begins with "/".
const ResolveCase kRfcExamples[] = {
    // 5.4.1 normal examples
    {"g:h", "g:h", nullptr},
    {"g", "http://a/b/c/g", nullptr},
    {"./g", "http://a/b/c/g", nullptr},
    {"g/", "http://a/b/c/g/", nullptr},
    {"/g", "http://a/g", nullptr},
    {"//g", "http://g", nullptr},
    {"?y", "http://a/b/c/d;p?y", nullptr},
    {"g?y", "http://a/b/c/g?y", nullptr},
    {"#s", "http://a/b/c/d;p?q#s", nullptr},
    {"g#s", "http://a/b/c/g#s", nullptr},
    {"g?y#s", "http://a/b/c/g?y#s", nullptr},
    {";x", "http://a/b/c/;x", nullptr},
    {"g;x", "http://a/b/c/g;x", nullptr},
    {"g;x?y#s", "http://a/b/c/g;x?y#s", nullptr},
    {"", "http://a/b/c/d;p?q", nullptr},
    {".", "http://a/b/c/", nullptr},
    {"./", "http://a/b/c/", nullptr},
    {"..", "http://a/b/", nullptr},
    {"../", "http://a/b/", nullptr},
    {"../g", "http://a/b/g", nullptr},
    {"../..", "http://a/", nullptr},
    {"../../", "http://a/", nullptr},
    {"../../g", "http://a/g", nullptr},
    // 5.4.2 abnormal examples
    {"../../../g", "http://a/g", nullptr},
    {"../../../../g", "http://a/g", nullptr},
    {"/./g", "http://a/g", "http://a/./g"},
    {"/../g", "http://a/g", "http://a/../g"},
    {"g.", "http://a/b/c/g.", nullptr},
    {".g", "http://a/b/c/.g", nullptr},
    {"g..", "http://a/b/c/g..", nullptr},
    {"..g", "http://a/b/c/..g", nullptr},
    {"./../g", "http://a/b/g", nullptr},
    {"./g/.", "http://a/b/c/g/", nullptr},
    {"g/./h", "http://a/b/c/g/h", nullptr},
    {"g/../h", "http://a/b/c/h", nullptr},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y", nullptr},
    {"g;x=1/../y", "http://a/b/c/y", nullptr},
    {"g?y/./x", "http://a/b/c/g?y/./x", nullptr},
    {"g?y/../x", "http://a/b/c/g?y/../x", nullptr},
    {"g#s/./x", "http://a/b/c/g#s/./x", nullptr},
    {"g#s/../x", "http://a/b/c/g#s/../x", nullptr},
    {"http:g", "http:g", nullptr},
};

class UriRfcExamples : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(UriRfcExamples, AgainstTheRfcBase) {
    const ResolveCase &c = GetParam();
    EXPECT_EQ(build(c.ref, "http://a/b/c/d;p?q"), c.library ? c.library : c.rfc);
}

INSTANTIATE_TEST_SUITE_P(Rfc3986, UriRfcExamples, ::testing::ValuesIn(kRfcExamples));

// Shared by the tables for resolving, relative references and whole-reference escaping; the last
// leaves base NULL and does not use it. A nullopt result means the call must return NULL.
struct BuildCase {
    const char *ref;
    const char *base;
    Str result;
};

std::ostream &operator<<(std::ostream &os, const BuildCase &c) {
    // Writing a null char pointer to a stream is undefined, so a missing text is printed as the
    // word NULL.
    return os << '"' << (c.ref ? c.ref : "NULL") << "\" against \"" << (c.base ? c.base : "NULL") << '"';
}

// The reference replaces what follows the last slash of the base path: "b/c" on "/a/d" gives
// "/a/b/c", and "g" on the slashless "a:b" of "urn:a:b" gives "urn:g". With a base that is NULL or
// does not parse, the reference is returned by itself, except that an empty one gives NULL. A file
// name such as "/etc/a.xml" works as a base because it parses as a reference without a scheme.
const BuildCase kBuildCases[] = {
    {"b/c", "file:///a/d", "file:///a/b/c"},
    {"#f", "file:///a?q", "file:///a?q#f"},
    {"../x", "file:///a/b/c", "file:///a/x"},
    {"", "file:///a#f", "file:///a"},
    {"foo:z", "file:///a", "foo:z"},
    {"g", "http://a", "http://a/g"},
    {"g", "http://u@a:81", "http://u@a:81/g"},
    {"?y", "http://a/b#f", "http://a/b?y"},
    {"g?a%20b", "http://a/b/c", "http://a/b/g?a%20b"},
    {"#f", "urn:a:b", "urn:a:b#f"},
    {"g", "urn:a:b", "urn:g"},
    {"//h/../x", "s://a/b", "s://h/../x"},
    {"x y", "http://a/", N},
    {"a%20b", nullptr, "a%20b"},
    {"a%20b", "x y", "a%20b"},
    {"", nullptr, N},
    {"", "x y", N},
    {nullptr, "http://a/", N},
    // POSIX file names
    {"b.xml", "/etc/a.xml", "/etc/b.xml"},
    {"../b.xml", "/etc/xml/a.xml", "/etc/b.xml"},
    {"x", "dir/a.xml", "dir/x"},
    {"x", "a.xml", "x"},
    {"sub/b.xml", "file:///etc/a.xml", "file:///etc/sub/b.xml"},
    {"b.xml", "file://localhost/etc/a.xml", "file://localhost/etc/b.xml"},
};

class UriBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(UriBuild, Result) {
    const BuildCase &c = GetParam();
    EXPECT_EQ(build(c.ref, c.base), c.result);
}

INSTANTIATE_TEST_SUITE_P(Table, UriBuild, ::testing::ValuesIn(kBuildCases));

// ---- Relative references ------------------------------------------------------------------

const BuildCase kRelativeCases[] = {
    {"file:///a/b/c", "file:///a/d", "b/c"},
    {"file:///a/b/c", "file:///x/y", "../../a/b/c"},
    {"file:///a/b/c", "file:///a/b/c", ""},
    {"http://h/a?x", "http://h/a?y", ""},
    {"foo:x", "file:///a", "foo:x"},
    {"http://h/a", "http://g/a", "http://h/a"},
    {"http://h/a", "a/b", "http://h/a"},
    {"http://h/a%20b/c", "http://h/x", "../a%20b/c"},
    {"http://h/a b/c", "http://h/x", N},
    {"http://h/a/b", "http://h", "/a/b"},
    {"http://h/a%3Fb", "http://h", "/a%3Fb"},
    {"http://h", "http://h/a/b", "../../"},
    {"/a/b", "/a", "../a/b"},
    {"/a/", "/a/b", "../../a/"},
    {"a/b", "/a/c", "b"},
    {"./a/b", "./a/c", "b"},
    {"./x", "/", "x"},
    {"./a%20b", "./c", "a%2520b"},
    {"x", nullptr, "x"},
    {"x y", nullptr, N},
    {"x", "", "x"},
    {"", "http://h/", N},
    {nullptr, "http://h/", N},
    {"a", "x y", N},
};

class UriRelative : public ::testing::TestWithParam<BuildCase> {};

// A target with another scheme or host comes back whole. Otherwise ".." steps lead out of the
// base's directory, sometimes one more than needed: "/a/b/c" from "/x/y" gives "../../a/b/c",
// which still resolves because a ".." at the root is dropped.
TEST_P(UriRelative, Result) {
    const BuildCase &c = GetParam();
    EXPECT_EQ(relative(c.ref, c.base), c.result);
}

INSTANTIATE_TEST_SUITE_P(Table, UriRelative, ::testing::ValuesIn(kRelativeCases));

TEST(UriRelativeProperty, ResolvingTheRelativeFormGivesTheTargetBack) {
    std::mt19937 rng(5);
    // "x y" has to be escaped in the saved text, and "b:c" puts a colon into a segment, which at
    // the start of a relative form could be taken for a scheme.
    const char *segments[] = {"a", "b", "ab", "x y", "b:c"};
    // Joins zero to four segments, each after a slash. With none the path is "/", and otherwise
    // about a third get a trailing slash. The result is an absolute path, as a path after a host
    // has to be.
    auto randomPath = [&] {
        std::string p;
        int n = std::uniform_int_distribution<int>(0, 4)(rng);
        for (int i = 0; i < n; i++) p += std::string("/") + segments[rng() % 5];
        if (p.empty() || rng() % 3 == 0) p += "/";
        return p;
    };
    for (int round = 0; round < 5000; round++) {
        Uri target(xmlCreateURI()), base(xmlCreateURI());
        // Target and base share scheme and host, so the relative form has to be worked out from
        // the paths instead of being the full target.
        for (xmlURI *u : {target.get(), base.get()}) {
            u->scheme = dup("http");
            u->server = dup("h");
        }
        target->path = dup(randomPath().c_str());
        base->path = dup(randomPath().c_str());
        // Both records are turned into text first, because the functions under test take escaped
        // text. The final comparison is on that text as well.
        Str t = save(target.get()), b = save(base.get());
        ASSERT_TRUE(t && b);
        Str rel = relative(t->c_str(), b->c_str());
        ASSERT_TRUE(rel) << *t << " from " << *b;
        // For target path "/a/b" and base path "/a" the relative form is "../a/b". Resolving it
        // starts in "/", where the ".." is dropped, and gives "/a/b" again.
        EXPECT_EQ(build(rel->c_str(), b->c_str()), t) << *t << " from " << *b << " via \"" << *rel << '"';
    }
}

// ---- Path normalisation ---------------------------------------------------------------------

struct NormalizeCase {
    const char *path;
    const char *normalized;
};

std::ostream &operator<<(std::ostream &os, const NormalizeCase &c) { return os << '"' << c.path << '"'; }

// A ".." cancels the segment before it. In an absolute path a surplus one vanishes, in a relative
// path it stays: "a/b/../../../c/.." loses "a" and "b" to the first two, keeps the third, and "c"
// falls to the last, leaving "../". Runs of slashes shrink to one, except at the start, so
// "//a//b" becomes "//a/b".
const NormalizeCase kNormalizeCases[] = {
    {"a/./b/../c//d", "a/c/d"},
    {"/../a", "/a"},
    {"/../../a/..", "/"},
    {"", ""},
    {"///", "///"},
    {"//a//b", "//a/b"},
    {"a/b/../..", ""},
    {"/a/b/../..", "/"},
    {"../a", "../a"},
    {"../../a", "../../a"},
    {"a/../../b", "../b"},
    {"a/b/../../../c/..", "../"},
    {".", ""},
    {"./", ""},
    {"/.", "/"},
    {"a/.", "a/"},
    {"a/..", ""},
    {"a/b/..", "a/"},
    {"/..", "/"},
    {"/../", "/"},
    {"...", "..."},
    {".a/..b/a.", ".a/..b/a."},
    {"/a/./../b/", "/b/"},
    {"./././a", "a"},
    {"a/./", "a/"},
    {"a//../b", "b"},
};

class UriNormalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(UriNormalize, InPlace) {
    const NormalizeCase &c = GetParam();
    // The path is rewritten in place, so it is copied out of the string literal into writable
    // memory, with one byte more for the NUL.
    std::vector<char> buf(c.path, c.path + std::strlen(c.path) + 1);
    ASSERT_EQ(xmlNormalizeURIPath(buf.data()), 0);
    EXPECT_STREQ(buf.data(), c.normalized);
}

INSTANTIATE_TEST_SUITE_P(Table, UriNormalize, ::testing::ValuesIn(kNormalizeCases));

// RFC 3986 section 5.2.4, step by step on strings.
std::string removeDotSegments(std::string in) {
    // Finished output, while the argument holds what is still to be read. Both are plain strings,
    // and speed does not matter for the short paths compared here.
    std::string out;
    // Searching backwards from position 0 can match at position 0 alone, which makes this a prefix
    // test.
    auto startsWith = [&](const char *p) { return in.rfind(p, 0) == 0; };
    auto dropLastSegment = [&] {
        // Removes the last segment together with its slash, so "/a/b" becomes "/a". Output without
        // a slash is emptied, and empty output stays empty, which is how a ".." at the root is
        // lost.
        size_t slash = out.rfind('/');
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    // Each pass shortens the input or moves a segment to the output, so the loop ends. For
    // "/a/../b", "/a" is moved, then "/../b" becomes "/b" and "/a" is dropped, then "/b" is moved,
    // giving "/b".
    while (!in.empty()) {
        if (startsWith("../")) {
            in.erase(0, 3);
        } else if (startsWith("./")) {
            in.erase(0, 2);
        } else if (startsWith("/./")) {
            // One slash is put back because it begins the next segment: "/./b" must go on as "/b",
            // not as "b".
            in.replace(0, 3, "/");
        } else if (in == "/.") {
            in = "/";
        } else if (startsWith("/../")) {
            in.replace(0, 4, "/");
            dropLastSegment();
        } else if (in == "/..") {
            in = "/";
            dropLastSegment();
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            // The search starts at 1 so that a leading slash counts as part of its segment. With
            // "/b/c" left, end is 2: "/b" moves to the output and "/c" remains. Without a further
            // slash the whole rest is moved.
            size_t end = in.find('/', 1);
            out += in.substr(0, end);
            in.erase(0, end == std::string::npos ? in.size() : end);
        }
    }
    return out;
}

TEST(UriNormalizeProperty, AbsolutePathsFollowTheRfcAlgorithm) {
    // Without runs of '/', which this library collapses and the RFC keeps.
    std::mt19937 rng(1);
    // "..." and ".x" start with dots but are ordinary names, so they catch code that looks at the
    // first characters of a segment alone.
    const char *segments[] = {"a", "b", ".", "..", "...", ".x"};
    for (int round = 0; round < 20000; round++) {
        std::string path;
        int n = std::uniform_int_distribution<int>(1, 8)(rng);
        for (int i = 0; i < n; i++) path += std::string("/") + segments[rng() % 6];
        if (rng() % 2) path += "/";
        std::vector<char> buf(path.begin(), path.end());
        buf.push_back(0);
        xmlNormalizeURIPath(buf.data());
        // Compares the in-place result with the string version above, an independent second way to
        // the same answer.
        EXPECT_EQ(std::string(buf.data()), removeDotSegments(path)) << path;
    }
}

TEST(UriNormalizeProperty, LongChainsAndNull) {
    EXPECT_EQ(xmlNormalizeURIPath(nullptr), -1);
    // A million segments removed one by one; a memmove per removal would be
    // quadratic here.
    std::string path = "/keep";
    // The number of names equals the number of ".." steps below, so they cancel out exactly and
    // "/keep" survives. One more ".." would remove it as well.
    for (int i = 0; i < 500000; i++) path += "/a";
    for (int i = 0; i < 500000; i++) path += "/..";
    path += "/end";
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back(0);
    ASSERT_EQ(xmlNormalizeURIPath(buf.data()), 0);
    EXPECT_STREQ(buf.data(), "/keep/end");
}

// ---- Escaping -----------------------------------------------------------------------------

struct EscapeCase {
    // The list names further characters to leave unescaped; out is nullopt where NULL is expected.
    const char *in;
    const char *list;
    Str out;
};

std::ostream &operator<<(std::ostream &os, const EscapeCase &c) { return os << '"' << (c.in ? c.in : "NULL") << '"'; }

// With no list, letters, digits and "-._~!'()*@" stay as they are, and other bytes become a
// percent sign and two upper-case hexadecimal digits. A NULL list acts like an empty one, so "/"
// turns into "%2F" unless it is listed. Bytes such as 0xFF must be handled as unsigned to come out
// as "%FF".
const EscapeCase kEscapeStrCases[] = {
    {"a b/c", "/", "a%20b/c"},
    {"a b/c", nullptr, "a%20b%2Fc"},
    {"", "/", ""},
    {nullptr, "/", N},
    {"AZaz09-._~!'()*@", "", "AZaz09-._~!'()*@"},
    {"%:;/?#[]&=+$,\"<>\\^`{|}", "", "%25%3A%3B%2F%3F%23%5B%5D%26%3D%2B%24%2C%22%3C%3E%5C%5E%60%7B%7C%7D"},
    {"%:;/?", ":;", "%25:;%2F%3F"},
    {"\xc3\xa9\x7f\x01\xff", nullptr, "%C3%A9%7F%01%FF"},
};

class UriEscapeStr : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(UriEscapeStr, Result) {
    const EscapeCase &c = GetParam();
    EXPECT_EQ(took(xmlURIEscapeStr(X(c.in), X(c.list))), c.out);
}

INSTANTIATE_TEST_SUITE_P(Table, UriEscapeStr, ::testing::ValuesIn(kEscapeStrCases));

TEST(UriEscapeStrProperty, UnescapingGivesTheBytesBack) {
    std::mt19937 rng(9);
    for (int round = 0; round < 2000; round++) {
        std::string s = randomBytes(rng, 40);
        Str escaped = took(xmlURIEscapeStr(X(s.c_str()), X("/")));
        ASSERT_TRUE(escaped);
        for (char ch : *escaped) {
            // isalnum is defined for unsigned char values and EOF, so a plain char that could be
            // negative must be converted first.
            auto c = static_cast<unsigned char>(ch);
            EXPECT_TRUE(std::isalnum(c) || std::strchr("-._~!'()*@/%", c)) << *escaped;
        }
        // The worst case is a string in which each byte needs an escape, at three characters per
        // byte.
        EXPECT_LE(escaped->size(), 3 * s.size());
        // Length 0 means the whole text, and a null target makes the function allocate its result,
        // which took() releases.
        EXPECT_EQ(took(xmlURIUnescapeString(escaped->c_str(), 0, nullptr)), s);
    }
}

// A positive len limits the input bytes read, not the characters written; zero or a negative value
// means up to the NUL.
struct UnescapeCase {
    const char *in;
    int len;
    Str out;
};

std::ostream &operator<<(std::ostream &os, const UnescapeCase &c) {
    return os << '"' << (c.in ? c.in : "NULL") << "\" len " << c.len;
}

// An escape cut off by the length is no escape: "ab%41" with length 4 is seen as "ab%4", so the
// percent sign stays. "%41bc" with length 3 holds exactly one escape and gives "A". A length
// beyond the text stops at its NUL, as "a%4" with length 100 shows.
const UnescapeCase kUnescapeCases[] = {
    {"%41%42c", 0, "ABc"},
    {"%41%42c", -5, "ABc"},
    {"%2f%2F%7e", 0, "//~"},
    {"%4", 0, "%4"},
    {"%", 0, "%"},
    {"a%zz%4g%", 0, "a%zz%4g%"},
    {"%41bc", 3, "A"},
    {"%41", 2, "%4"},
    {"ab%41", 4, "ab%4"},
    {"a%4", 100, "a%4"},
    {"%C3%A9", 0, "\xc3\xa9"},
    {nullptr, 0, N},
};

class UriUnescape : public ::testing::TestWithParam<UnescapeCase> {};

TEST_P(UriUnescape, Result) {
    const UnescapeCase &c = GetParam();
    EXPECT_EQ(took(xmlURIUnescapeString(c.in, c.len, nullptr)), c.out);
}

INSTANTIATE_TEST_SUITE_P(Table, UriUnescape, ::testing::ValuesIn(kUnescapeCases));

TEST(UriUnescapeEntryPoint, IntoTargetAndWithinLength) {
    char target[8];
    // The filler makes sure the terminating NUL checked below was written by the call and was not
    // in the buffer beforehand.
    std::memset(target, 'x', sizeof target);
    // With a target the function returns that same pointer and not a new block, so the result is
    // not passed to took(), which would free it.
    EXPECT_EQ(xmlURIUnescapeString("%41b%", 5, target), target);
    EXPECT_STREQ(target, "Ab%");
    // Only len bytes are read: a text without NUL in a block of exactly that
    // size (checked by the address checker).
    std::unique_ptr<char[]> exact(new char[3]{'a', '%', '4'});
    EXPECT_EQ(took(xmlURIUnescapeString(exact.get(), 3, nullptr)), "a%4");
    // Here the escape is complete and ends with the last byte of the block: both digits must be
    // read, but nothing after them.
    std::unique_ptr<char[]> exact2(new char[3]{'%', '4', '1'});
    EXPECT_EQ(took(xmlURIUnescapeString(exact2.get(), 3, nullptr)), "A");
}

// Escaping works on the parsed components, so separators stay and just the parts change. Existing
// escapes are not escaped twice: the query "a%20b%7C|" becomes "a%20b%7C%7C". "%2F%2Fx" unescapes
// to the path "//x" and is written behind an empty authority as "////x".
const BuildCase kEscapeCases[] = {
    {"http://h/a?b|c#d^", nullptr, "http://h/a?b%7Cc#d%5E"},
    {"http://[::1]:8080/p", nullptr, "http://[::1]:8080/p"},
    {"http://u;x@h/a%3Fb", nullptr, "http://u;x@h/a%3Fb"},
    {"a%3Ab/c:d", nullptr, "a%3Ab/c:d"},
    {"%2F%2Fx", nullptr, "////x"},
    {"file:///a%20b", nullptr, "file:/a%20b"},
    {"#a%23b", nullptr, "#a%23b"},
    {"?a%20b%7C|", nullptr, "?a%20b%7C%7C"},
    {"x y", nullptr, N},
    {nullptr, nullptr, N},
};

class UriEscape : public ::testing::TestWithParam<BuildCase> {};

TEST_P(UriEscape, Result) {
    const BuildCase &c = GetParam();
    EXPECT_EQ(took(xmlURIEscape(X(c.ref))), c.result);
}

INSTANTIATE_TEST_SUITE_P(Table, UriEscape, ::testing::ValuesIn(kEscapeCases));

// ---- File names -----------------------------------------------------------------------------

struct PathCase {
    // One file name with the results expected from xmlCanonicPath and xmlPathToURI.
    const char *path;
    Str canonic;
    Str uri;
};

std::ostream &operator<<(std::ostream &os, const PathCase &c) { return os << '"' << (c.path ? c.path : "NULL") << '"'; }

const PathCase kPathCases[] = {
    {"/etc/a.xml", "/etc/a.xml", "/etc/a.xml"},
    {"file:///etc/a.xml", "file:///etc/a.xml", "file:///etc/a.xml"},
    {"//server/share", "/server/share", "//server/share"},
    {"//server/a b", "/server/a b", "/server/a%20b"},
    {"///x y", "///x y", "/////x%20y"},
    {"/tmp/a b.xml", "/tmp/a b.xml", "/tmp/a%20b.xml"},
    {"dir\\a.xml", "dir\\a.xml", "dir%5Ca.xml"},
    {"C:\\dir\\a b.xml", "C:\\dir\\a b.xml", "C%3A%5Cdir%5Ca%20b.xml"},
    {"a:b c", "a:b c", "a%3Ab%20c"},
    {"http://h/a b", "http://h/a%20b", "http://h/a%20b"},
    {"http://h/a%zz", "http://h/a%25zz", "http://h/a%25zz"},
    {"abcdefghijklmnopqrstu://h/a b", "abcdefghijklmnopqrstu://h/a b", "abcdefghijklmnopqrstu%3A//h/a%20b"},
    {"100%.xml", "100%.xml", "100%25.xml"},
    {"/a#b?c.xml", "/a#b?c.xml", "/a#b?c.xml"},
    {"/r\xc3\xa9sum\xc3\xa9.xml", "/r\xc3\xa9sum\xc3\xa9.xml", "/r%C3%A9sum%C3%A9.xml"},
    {"", "", ""},
    {nullptr, N, N},
};

class UriPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(UriPath, CanonicAndUri) {
    const PathCase &c = GetParam();
    EXPECT_EQ(took(xmlCanonicPath(X(c.path))), c.canonic);
    EXPECT_EQ(took(xmlPathToURI(X(c.path))), c.uri);
}

INSTANTIATE_TEST_SUITE_P(Posix, UriPath, ::testing::ValuesIn(kPathCases));

TEST(UriPathProperty, FileNamesBecomeUrisOfTheSameName) {
    // A name that is not already a URI reference becomes one whose path,
    // unescaped, is the name again.
    std::mt19937 rng(42);
    const std::string alphabet = "ab/\\ :%#?[]\xc3\xa9";
    int checked = 0;
    for (int round = 0; round < 5000; round++) {
        // The leading slash makes the name absolute, so a colon in it cannot be mistaken for the
        // end of a scheme.
        std::string name = "/" + randomBytes(rng, 12, alphabet);
        // Names starting with "//" are left out because one slash may be dropped, as with
        // "//server/a b" in the table. Names that already parse are left out because they are kept
        // as they are, and a "#" or "?" in them would then split off a fragment or query.
        if (name.rfind("//", 0) == 0 || parse(name)) continue;
        Str uri = took(xmlPathToURI(X(name.c_str())));
        ASSERT_TRUE(uri) << name;
        Uri parsed = parse(*uri);
        ASSERT_NE(parsed, nullptr) << *uri;
        // The whole name must come back as the path, with query and fragment absent. This fails if
        // a "?" or "#" in the name was left unescaped.
        EXPECT_EQ(fieldsOf(parsed.get()), F(N, N, 0, name)) << *uri;
        checked++;
    }
    // Shows that the skips in the loop left enough names for the test to mean something.
    EXPECT_GT(checked, 1000);
}

// ---- Allocation failures and messages ---------------------------------------------------------

// Every failed allocation gives NULL and a message; `required` is among the
// messages of the runs.
template <class Op>
void sweepNullResult(Op op, const char *required = nullptr) {
    // Gathers the messages of the separate runs, since which one appears depends on the allocation
    // that failed; the required text need turn up in just one of them.
    std::string all;
    long attempts = SweepAllocationFailures(
        op,
        [&all](xmlChar *r, const SweepStep &step) {
            all += step.messages;
            // Both conditions matter: NULL without a message would hide the reason, and a message
            // with a result would hand out something possibly incomplete.
            return r == nullptr && !step.messages.empty();
        },
        [](xmlChar *r) { xmlFree(r); });
    // An operation that allocated nothing would pass without its check having run once.
    EXPECT_GT(attempts, 0);
    if (required != nullptr) EXPECT_NE(all.find(required), std::string::npos) << all;
}

TEST(UriAllocationFailures, Parse) {
    for (const char *text : {"foo://u@h:8080/a%20b?x=1#f", "a:b", "a/b:c", "//[::1]/x?q", "#f"}) {
        SCOPED_TRACE(text);
        long attempts = SweepAllocationFailures(
            [text] { return xmlParseURI(text); },
            [](xmlURI *r, const SweepStep &step) { return r == nullptr && !step.messages.empty(); },
            [](xmlURI *r) { xmlFreeURI(r); });
        EXPECT_GT(attempts, 0);
        // The record is made outside the sweep, so this part is about the allocations of the parse
        // itself, into a record that outlives a failed call.
        Uri uri(xmlCreateURI());
        // Running out of memory must give -1, not the positive code of a syntax error, and leave
        // no components behind. The release step parses "" into the record, which empties it for
        // the next run without freeing it.
        SweepAllocationFailures(
            [&] { return xmlParseURIReference(uri.get(), text); },
            [&](int rc) { return rc == -1 && fieldsOf(uri.get()) == Fields{}; },
            [&](int) { xmlParseURIReference(uri.get(), ""); });
    }
}

TEST(UriAllocationFailures, SaveAndEscape) {
    // Parsed before the sweep, so the failures fall in the writing. The same record is saved again
    // in each run, so a failed save must leave it usable.
    Uri uri = parse("http://u@[::1]:8080/a%20b/c%20d/e%20f/g%20h/i%20j/k%20l/m%20n?x=1#f%20g");
    sweepNullResult([&] { return xmlSaveUri(uri.get()); }, "xmlSaveUri: out of memory\n");
    sweepNullResult([] { return xmlURIEscapeStr(X("a b c d"), X("/")); }, "xmlURIEscapeStr: out of memory\n");
    // No text is required here, so a message from whichever step failed is accepted.
    sweepNullResult([] { return xmlURIEscape(X("http://u@h:1/a%20b?c|d#e")); });
    long attempts = SweepAllocationFailures(
        [] { return xmlURIUnescapeString("a%20b", 0, nullptr); },
        [](char *r, const SweepStep &step) {
            return r == nullptr && step.messages == "xmlURIUnescapeString: out of memory\n";
        },
        [](char *r) { xmlFree(r); });
    // Unescaping needs one allocation, that of the result.
    EXPECT_EQ(attempts, 1);
    SweepAllocationFailures(
        [] { return xmlCreateURI(); },
        [](xmlURI *r, const SweepStep &step) {
            return r == nullptr && step.messages == "xmlCreateURI: out of memory\n";
        },
        [](xmlURI *r) { xmlFreeURI(r); });
}

TEST(UriAllocationFailures, BuildAndRelative) {
    // The calls below take different ways through resolution: merged paths with dot segments, a
    // lone fragment, an empty reference, a reference with its own scheme, and no base.
    sweepNullResult([] { return xmlBuildURI(X("../g?y#s"), X("http://u@a:80/b/c/d;p?q#f")); });
    sweepNullResult([] { return xmlBuildURI(X("g"), X("http://a/b/c/d;p?q")); }, "xmlBuildURI: out of memory\n");
    sweepNullResult([] { return xmlBuildURI(X("#s"), X("http://a/b?q")); });
    sweepNullResult([] { return xmlBuildURI(X(""), X("http://a/b?q#f")); });
    sweepNullResult([] { return xmlBuildURI(X("s:x"), X("http://a/")); });
    sweepNullResult([] { return xmlBuildURI(X("a%20b"), nullptr); });
    // "b%20c" makes the relative form contain an escape, so the sweep covers a result that has to
    // be escaped again.
    sweepNullResult([] { return xmlBuildRelativeURI(X("file:///a/b%20c/d"), X("file:///a/x/y")); },
                    "xmlBuildRelativeURI: out of memory\n");
    sweepNullResult([] { return xmlBuildRelativeURI(X("./a/b"), X("./a/c")); });
    sweepNullResult([] { return xmlBuildRelativeURI(X("http://h/a"), X("http://g/a")); });
}

TEST(UriAllocationFailures, FileNames) {
    // Covers a name that is already a reference, one with a space, a URI that needs escaping, a
    // double leading slash and a backslash, so failures are tried on the different treatments seen
    // in the path table.
    for (const char *name : {"/etc/a.xml", "/tmp/a b.xml", "http://h/a b", "//server/x y", "dir\\a.xml"}) {
        SCOPED_TRACE(name);
        sweepNullResult([name] { return xmlCanonicPath(X(name)); });
        sweepNullResult([name] { return xmlPathToURI(X(name)); });
    }
}

}  // namespace
