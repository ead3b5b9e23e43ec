// orvex: checks, inspects and rewrites XML documents from the command line.
//
// Exit status: 0 when every document is well formed (and valid when
// validation is asked for), 1 for a document that is not well formed,
// 2 for a usage error (including an XPath expression that cannot be
// evaluated), 3 for a validation error, 4 for an I/O error (a file that
// cannot be read or written). With several files the first failure decides
// the status.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <orvex/orvex.h>
#include <orvex/xmlsave.h>
#include <orvex/xpathInternals.h>

namespace {

// The values double as the process exit status. kOk must stay 0, both for the shell and because
// main compares against it to see whether a failure is already recorded.
enum Status { kOk = 0, kParseError = 1, kUsage = 2, kInvalid = 3, kIoError = 4 };

// Filled once by main and then only read. An empty string stands for an option that was not given,
// which is how main and writeDoc decide whether it applies.
struct Options {
    bool noout = false, format = false, noblanks = false, noent = false, nonet = false;
    bool dtdload = false, dtdattr = false, valid = false, push = false, recover = false;
    bool huge = false, timing = false, memory = false, quiet = false;
    std::string encode, dtdvalid, xpath, output;
    std::vector<std::string> files;
};

// Goes to standard output for --help and to standard error after a usage error. The names here
// have to be kept in step with the comparisons in main.
const char kUsageText[] =
    "Usage: orvex [options] FILE...\n"
    "Parses each FILE ('-' for standard input) and reports errors on standard error.\n"
    "\n"
    "  --noout          do not write the document\n"
    "  --format         write the document indented\n"
    "  --encode NAME    write the document in encoding NAME\n"
    "  --noblanks       drop ignorable blank text\n"
    "  --noent          substitute entity references\n"
    "  --nonet          refuse to fetch anything from the network\n"
    "  --dtdload        load the external DTD\n"
    "  --dtdattr        load the external DTD and add default attributes\n"
    "  --valid          validate against the document's DTD\n"
    "  --dtdvalid FILE  validate against the DTD in FILE\n"
    "  --xpath EXPR     print the result of EXPR instead of the document\n"
    "  --push           parse through the push parser\n"
    "  --recover        build what can be built from a malformed document\n"
    "  --huge           lift the parser's safety limits\n"
    "  --output FILE    write to FILE instead of standard output\n"
    "  --timing         print the time each phase took\n"
    "  --memory         report the allocator's peak and what was left allocated\n"
    "  --quiet          no progress report on large files\n"
    "  --version        print the version and exit\n"
    "  --help           print this text and exit\n"
    "\n"
    "Exit status: 0 all well, 1 not well formed, 2 usage or bad XPath, 3 invalid,\n"
    "4 I/O error.\n";

// ---- allocation accounting for --memory ----

struct Counter {
    // Bytes are counted as requested, without the header; blocks is the number of allocations
    // still live.
    size_t current = 0, peak = 0, blocks = 0;
};
Counter counter;

// Each block carries its size in a header aligned for any type.
constexpr size_t kHeader = alignof(max_align_t) > sizeof(size_t) ? alignof(max_align_t)
                                                                       : sizeof(size_t);

// Returns the address just past the header, so the caller never sees it. With a 16-byte header, a
// request for 100 bytes allocates 116, stores 100 in front and adds 100 to the count. A failed
// allocation leaves the counters alone.
void *countedMalloc(size_t n) {
    auto *p = static_cast<unsigned char *>(std::malloc(n + kHeader));
    if (p == nullptr) return nullptr;
    std::memcpy(p, &n, sizeof n);
    counter.current += n;
    counter.blocks++;
    if (counter.current > counter.peak) counter.peak = counter.current;
    return p + kHeader;
}

// Accepts only pointers handed out by the counted functions: it steps back over the header to find
// the size and the address that std::free needs.
void countedFree(void *ptr) {
    if (ptr == nullptr) return;
    auto *p = static_cast<unsigned char *>(ptr) - kHeader;
    size_t n;
    std::memcpy(&n, p, sizeof n);
    counter.current -= n;
    counter.blocks--;
    std::free(p);
}

void *countedRealloc(void *ptr, size_t n) {
    if (ptr == nullptr) return countedMalloc(n);
    auto *p = static_cast<unsigned char *>(ptr) - kHeader;
    size_t old;
    // The old size has to be read before std::realloc, since p may no longer be valid afterwards.
    std::memcpy(&old, p, sizeof old);
    auto *q = static_cast<unsigned char *>(std::realloc(p, n + kHeader));
    // On failure the old block and the counters are untouched, so the caller still owns ptr.
    if (q == nullptr) return nullptr;
    std::memcpy(q, &n, sizeof n);
    // The block count stays the same because one block replaces another. With 500 bytes in use,
    // growing a block from 100 to 300 gives 500 - 100 + 300 = 700. Subtracting first keeps the
    // unsigned arithmetic from wrapping, as old is part of current.
    counter.current = counter.current - old + n;
    if (counter.current > counter.peak) counter.peak = counter.current;
    return q + kHeader;
}

// Goes through countedMalloc so that the copy has a header and countedFree can release it. The
// terminator is counted too: "abc" adds 4 bytes.
char *countedStrdup(const char *s) {
    size_t n = std::strlen(s) + 1;
    auto *p = static_cast<char *>(countedMalloc(n));
    if (p != nullptr) std::memcpy(p, s, n);
    return p;
}

// ---- timing ----

struct Phase {
    bool on;
    const char *name;
    // Left out of the braces at each use, so the clock starts when the object is declared.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // Reporting from the destructor makes the enclosing scope the timed region, and a return from
    // inside it still prints the time.
    ~Phase() {
        if (!on) return;
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        // Whole milliseconds and a zero-padded remainder: 5007 microseconds prints as 5.007 ms.
        std::fprintf(stderr, "%s took %lld.%03lld ms\n", name, static_cast<long long>(us / 1000),
                     static_cast<long long>(us % 1000));
    }
};

// ---- input with a progress report ----

constexpr long long kProgressThreshold = 4LL * 1024 * 1024;

// State behind the read and close callbacks. total stays 0 when the size is unknown, as for
// standard input; done and lastShown are byte counts.
struct Progress {
    FILE *fp = nullptr;
    long long total = 0, done = 0, lastShown = 0;
    bool show = false;
};

// Returns the number of bytes read, 0 at the end of input and -1 on error. If some bytes arrive
// before an error they are returned first; -1 needs a call that reads nothing while the stream's
// error flag is set.
int progressRead(void *ctx, char *buf, int len) {
    auto *p = static_cast<Progress *>(ctx);
    size_t n = std::fread(buf, 1, static_cast<size_t>(len), p->fp);
    if (n == 0 && std::ferror(p->fp)) return -1;
    p->done += static_cast<long long>(n);
    // Reports after at least 1 MiB of new data, and once more at the end for the rest. For a file
    // of 5.5 MiB, the call that reads 0 bytes prints the last half MiB.
    if (p->show && (p->done - p->lastShown >= (1 << 20) || (n == 0 && p->done != p->lastShown))) {
        p->lastShown = p->done;
        std::fprintf(stderr, "\rread %lld of %lld bytes (%lld%%)", p->done, p->total,
                     p->total > 0 ? p->done * 100 / p->total : 100);
        // The carriage return keeps rewriting one line, so a newline is needed when the total is
        // reached, or later messages would land on it.
        if (p->done >= p->total) std::fputc('\n', stderr);
    }
    return static_cast<int>(n);
}

// Can run twice on the same object, once from the parser context and once from parseFile. Clearing
// fp makes the second call do nothing. Standard input is left open.
int progressClose(void *ctx) {
    auto *p = static_cast<Progress *>(ctx);
    if (p->fp != nullptr && p->fp != stdin) std::fclose(p->fp);
    p->fp = nullptr;
    return 0;
}

// Maps only the options the parser itself acts on. dtdvalid is absent because main validates
// against that DTD after parsing.
int parseOptions(const Options &o) {
    int opts = 0;
    if (o.noblanks) opts |= XML_PARSE_NOBLANKS;
    if (o.noent) opts |= XML_PARSE_NOENT;
    if (o.nonet) opts |= XML_PARSE_NONET;
    if (o.dtdload) opts |= XML_PARSE_DTDLOAD;
    if (o.dtdattr) opts |= XML_PARSE_DTDATTR;
    if (o.valid) opts |= XML_PARSE_DTDVALID;
    if (o.recover) opts |= XML_PARSE_RECOVER;
    if (o.huge) opts |= XML_PARSE_HUGE;
    return opts;
}

// Feeds the push parser in chunks of 64 KiB; false when reading fails.
bool pushAll(xmlParserCtxtPtr ctxt, Progress &in) {
    static char buf[65536];
    int n;
    while ((n = progressRead(&in, buf, sizeof buf)) > 0) xmlParseChunk(ctxt, buf, n, 0);
    // The final call, with its last argument set to 1, tells the parser that the input is over. It
    // is made after a read error too; n still holds the last read result, 0 for end of file or -1
    // for an error.
    xmlParseChunk(ctxt, nullptr, 0, 1);
    return n == 0;
}

// Parses one file; the status says why nothing came back.
xmlDocPtr parseFile(const Options &o, const std::string &file, Status &status, bool &valid) {
    // status is written only on failure and valid only when a tree was built, so the caller must
    // initialise both. The caller owns the returned document.
    const bool isStdin = file == "-";
    Progress in;
    in.fp = isStdin ? stdin : std::fopen(file.c_str(), "rb");
    if (in.fp == nullptr) {
        std::fprintf(stderr, "orvex: cannot read %s: %s\n", file.c_str(), std::strerror(errno));
        status = kIoError;
        return nullptr;
    }
    struct stat st;
    if (!isStdin && fstat(fileno(in.fp), &st) == 0) in.total = st.st_size;
    // With an unknown size total is 0 and fails the threshold test, so no report appears.
    // Descriptor 2 must be a terminal because the report overwrites its own line.
    in.show = !o.quiet && in.total > kProgressThreshold && isatty(2);

    xmlDocPtr doc = nullptr;
    bool readFailed = false;
    xmlParserCtxtPtr ctxt = o.push ? xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, file.c_str())
                                   : xmlNewParserCtxt();
    if (ctxt == nullptr) {
        progressClose(&in);
        std::fprintf(stderr, "orvex: out of memory\n");
        status = kParseError;
        return nullptr;
    }
    if (o.push) {
        // Options must be in place before pushAll feeds the first chunk.
        xmlCtxtUseOptions(ctxt, parseOptions(o));
        readFailed = !pushAll(ctxt, in);
        doc = ctxt->document;
        // Takes the tree away from the context, leaving doc as the reference that must be freed or
        // returned.
        ctxt->document = nullptr;
        if (doc != nullptr && !ctxt->isWellFormed && !o.recover) {
            xmlFreeDoc(doc);
            doc = nullptr;
        }
    } else {
        // The context keeps the input (and calls progressClose) until it is freed.
        doc = xmlCtxtReadIO(ctxt, progressRead, progressClose, &in, file.c_str(), nullptr,
                            parseOptions(o));
        // A null document alone does not tell a failed read from malformed markup; the domain of
        // the last error does, and it selects the exit status.
        readFailed = ctxt->lastError.domain == XML_DOMAIN_IO;
    }
    // Has to be read before the context is freed on the next line.
    if (doc != nullptr) valid = ctxt->isValid != 0;
    xmlFreeParserCtxt(ctxt);
    // This is what closes the file for the push parser, which was never given the close callback.
    // After xmlCtxtReadIO, fp may already be null. The context goes first because its callbacks
    // use the local variable in.
    progressClose(&in);
    // A read failure takes precedence over everything else: even with --recover, a tree built from
    // partly read input is discarded.
    if (readFailed) {
        if (doc == nullptr) std::fprintf(stderr, "orvex: cannot read %s\n", file.c_str());
        xmlFreeDoc(doc);
        doc = nullptr;
        status = kIoError;
    } else if (doc == nullptr) {
        status = kParseError;
    }
    return doc;
}

// Writes one XPath result on standard output (or the output file).
bool printXPath(const Options &o, xmlDocPtr doc, FILE *out) {
    // Returning false makes main record a usage error.
    xmlXPathContextPtr xp = xmlXPathNewContext(doc);
    if (xp == nullptr) return false;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    // Prefixes declared on the root element can be used in the expression.
    for (xmlNsPtr ns = root != nullptr ? root->nsDecls : nullptr; ns != nullptr; ns = ns->next)
        if (ns->prefix != nullptr) xmlXPathRegisterNs(xp, ns->prefix, ns->href);
    xmlXPathObjectPtr res = xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(o.xpath.c_str()), xp);
    bool ok = res != nullptr;
    if (!ok) {
        std::fprintf(stderr, "orvex: XPath evaluation failed: %s\n", o.xpath.c_str());
    } else if (res->type == XML_XPATH_TYPE_NODESET) {
        xmlNodeSetPtr set = res->nodeSet;
        // An empty or null node set prints nothing and still counts as success.
        int n = set != nullptr ? set->nodeCount : 0;
        for (int i = 0; i < n; i++) {
            xmlNodePtr node = set->nodeArray[i];
            // These kinds print as plain text instead of markup: selecting the attribute a="1"
            // prints 1.
            if (node->type == XML_ATTRIBUTE_NODE || node->type == XML_TEXT_NODE ||
                node->type == XML_CDATA_SECTION_NODE || node->type == XML_NAMESPACE_DECL) {
                // A namespace entry is really an xmlNs behind a node pointer, so it must be cast
                // back before use. Its URI is duplicated so that the same xmlFree serves both
                // branches.
                xmlChar *s = node->type == XML_NAMESPACE_DECL
                                 ? xmlStrdup(reinterpret_cast<xmlNsPtr>(node)->href)
                                 : xmlNodeGetContent(node);
                std::fprintf(out, "%s\n", s != nullptr ? reinterpret_cast<char *>(s) : "");
                xmlFree(s);
            } else {
                xmlBufferPtr buf = xmlBufferCreate();
                if (buf == nullptr) {
                    ok = false;
                    // Leaves the loop instead of returning, so that the result and the context are
                    // still freed below.
                    break;
                }
                xmlNodeDump(buf, doc, node, 0, o.format ? 1 : 0);
                // A document node's dump already ends its last line.
                const char *text = reinterpret_cast<const char *>(xmlBufferContent(buf));
                if (text == nullptr) text = "";
                size_t len = std::strlen(text);
                // Dropping one trailing newline lets the format string add exactly one for any
                // node: "<r/>\n" has length 5, is cut to 4 and prints as a single line.
                if (len > 0 && text[len - 1] == '\n') len--;
                std::fprintf(out, "%.*s\n", static_cast<int>(len), text);
                xmlBufferFree(buf);
            }
        }
    } else {
        // Numbers, booleans and strings share this path: 1 + 2 prints 3 and true() prints true.
        xmlChar *s = xmlXPathCastToString(res);
        std::fprintf(out, "%s\n", s != nullptr ? reinterpret_cast<char *>(s) : "");
        xmlFree(s);
    }
    xmlXPathFreeObject(res);
    xmlXPathFreeContext(xp);
    return ok;
}

bool writeDoc(const Options &o, xmlDocPtr doc) {
    int opts = o.format ? XML_SAVE_FORMAT : 0;
    const char *enc = o.encode.empty() ? nullptr : o.encode.c_str();
    // Descriptor 1 is written directly, bypassing stdout's buffer. The two do not mix in one run,
    // because main calls either printXPath or writeDoc for its documents, depending on --xpath.
    xmlSaveCtxtPtr save = o.output.empty() ? xmlSaveToFd(1, enc, opts)
                                           : xmlSaveToFilename(o.output.c_str(), enc, opts);
    if (save == nullptr) {
        std::fprintf(stderr, "orvex: cannot write %s\n", o.output.empty() ? "standard output" : o.output.c_str());
        return false;
    }
    long written = xmlSaveDoc(save, doc);
    // Closing is needed even after a failed save, to release the save context. Its result is
    // checked as well, since an error can surface only when the remaining output is flushed.
    int closed = xmlSaveClose(save);
    if (written < 0 || closed < 0) {
        std::fprintf(stderr, "orvex: failed to write the document\n");
        return false;
    }
    return true;
}

// Advances the caller's index past the value, so the loop in main does not read it again as an
// option or file. The value may start with a dash: --xpath -1 evaluates -1.
bool needsArg(int &i, int argc, char **argv, std::string &dst) {
    if (i + 1 >= argc) {
        std::fprintf(stderr, "orvex: %s needs an argument\n", argv[i]);
        return false;
    }
    dst = argv[++i];
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsageText, stdout);
            return kOk;
        } else if (a == "--version") {
            std::printf("orvex %s\n", ORVEX_DOTTED_VERSION);
            return kOk;
        } else if (a == "--noout") o.noout = true;
        else if (a == "--format") o.format = true;
        else if (a == "--noblanks") o.noblanks = true;
        else if (a == "--noent") o.noent = true;
        else if (a == "--nonet") o.nonet = true;
        else if (a == "--dtdload") o.dtdload = true;
        else if (a == "--dtdattr") o.dtdattr = true;
        else if (a == "--valid") o.valid = true;
        else if (a == "--push") o.push = true;
        else if (a == "--recover") o.recover = true;
        else if (a == "--huge") o.huge = true;
        else if (a == "--timing") o.timing = true;
        else if (a == "--memory") o.memory = true;
        else if (a == "--quiet") o.quiet = true;
        else if (a == "--encode") { if (!needsArg(i, argc, argv, o.encode)) return kUsage; }
        else if (a == "--dtdvalid") { if (!needsArg(i, argc, argv, o.dtdvalid)) return kUsage; }
        else if (a == "--xpath") { if (!needsArg(i, argc, argv, o.xpath)) return kUsage; }
        else if (a == "--output" || a == "-o") { if (!needsArg(i, argc, argv, o.output)) return kUsage; }
        else if (a.size() > 1 && a[0] == '-' && a != "-") {
            // A lone "-" is one character long, so it misses this branch and is stored as a file
            // name, which parseFile takes as standard input.
            std::fprintf(stderr, "orvex: unknown option %s\n%s", a.c_str(), kUsageText);
            return kUsage;
        } else o.files.push_back(a);
    }
    if (o.files.empty()) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }

    // Must come before the library allocates anything. A block obtained from another allocator has
    // no size header, and countedFree would step back to an address that was never allocated.
    if (o.memory) xmlMemSetup(countedFree, countedMalloc, countedRealloc, countedStrdup);
    xmlInitParser();

    Status status = kOk;
    // Keeps the first failure: a malformed file followed by an invalid one exits with 1, not 3.
    auto fail = [&status](Status s) {
        if (status == kOk) status = s;
    };

    // Loaded once and shared by every file; stays null without --dtdvalid, which skips that
    // validation.
    xmlDtdPtr dtd = nullptr;
    if (!o.dtdvalid.empty()) {
        Phase t{o.timing, "Loading the DTD"};
        dtd = xmlParseDTD(nullptr, reinterpret_cast<const xmlChar *>(o.dtdvalid.c_str()));
        if (dtd == nullptr) {
            std::fprintf(stderr, "orvex: cannot load the DTD %s\n", o.dtdvalid.c_str());
            xmlCleanupParser();
            return kIoError;
        }
    }

    // A separate stream is opened only for XPath results, which all go to it in file order. For
    // whole documents writeDoc opens the output itself.
    FILE *out = stdout;
    if (!o.xpath.empty() && !o.output.empty()) {
        out = std::fopen(o.output.c_str(), "wb");
        if (out == nullptr) {
            std::fprintf(stderr, "orvex: cannot write %s\n", o.output.c_str());
            xmlFreeDtd(dtd);
            xmlCleanupParser();
            return kIoError;
        }
    }

    for (const std::string &file : o.files) {
        Status st = kOk;
        bool valid = true;
        xmlDocPtr doc;
        {
            Phase t{o.timing, "Parsing"};
            doc = parseFile(o, file, st, valid);
        }
        if (doc == nullptr) {
            fail(st);
            // One bad file does not stop the run; the remaining ones are still processed.
            continue;
        }
        // An invalid document only affects the exit status; it is still queried or written below.
        if (o.valid && !valid) fail(kInvalid);
        if (dtd != nullptr) {
            Phase t{o.timing, "Validating"};
            xmlValidCtxtPtr v = xmlNewValidCtxt();
            // Failing to create a validation context is treated like a failed validation.
            if (v == nullptr || !xmlValidateDtd(v, doc, dtd)) {
                std::fprintf(stderr, "%s fails to validate\n", file.c_str());
                fail(kInvalid);
            }
            xmlFreeValidCtxt(v);
        }
        // --xpath takes precedence over saving, so --noout makes no difference when both are
        // given.
        if (!o.xpath.empty()) {
            Phase t{o.timing, "Evaluating the XPath expression"};
            if (!printXPath(o, doc, out)) fail(kUsage);
        } else if (!o.noout) {
            Phase t{o.timing, "Saving"};
            if (!writeDoc(o, doc)) fail(kIoError);
        }
        {
            Phase t{o.timing, "Freeing"};
            xmlFreeDoc(doc);
        }
    }
    // Output may sit in the buffer until now, so a full disk might show only at this flush. ferror
    // also catches writes that failed earlier.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(stderr, "orvex: cannot write %s\n", out == stdout ? "standard output" : o.output.c_str());
        fail(kIoError);
    }
    if (out != stdout) std::fclose(out);
    xmlFreeDtd(dtd);
    xmlCleanupParser();
    // Printed after the documents, the DTD and the parser's global state are released, so what is
    // still counted was left allocated. Only memory obtained through the library's allocator is
    // included.
    if (o.memory)
        std::fprintf(stderr, "memory: peak %zu bytes, %zu bytes left in %zu blocks\n", counter.peak,
                     counter.current, counter.blocks);
    return status;
}
