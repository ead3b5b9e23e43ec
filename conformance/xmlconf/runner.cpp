// Runs the W3C XML conformance suite (the directory holding xmlconf.xml is
// the first argument) against orvex: the catalog is read with orvex itself,
// every applicable test is parsed by the pull parser and by the push parser
// (1-byte and 4096-byte chunks), and the verdicts are compared with what
// the suite expects. With --known FILE, the run fails when a test outside
// the list fails or a listed test passes.
//
//   runner SUITE_DIR [--known FILE] [--list-failures] [--only ID]

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <orvex/entities.h>
#include <orvex/hash.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/uri.h>
#include <orvex/valid.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

namespace {

const xmlChar *u(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// A missing attribute and an empty one both come back as an empty string, so callers can't tell
// them apart. The library's copy is freed here, once its bytes are in the std::string.
std::string attr(xmlNodePtr node, const char *name) {
    xmlChar *v = xmlGetProp(node, u(name));
    if (v == nullptr) return {};
    std::string s(reinterpret_cast<const char *>(v));
    xmlFree(v);
    return s;
}

// One TEST element, held as copied strings so that it outlives the catalog's tree. path and output
// hold resolved file names, not the catalog's relative URIs; an empty output means there is no
// canonical form to compare.
struct Test {
    std::string id, type, path, output, entities, category, recommendation, version, edition;
    bool namespaces = true;
};

// Why a test does not apply to an XML 1.0 fifth-edition parser, or empty.
std::string notApplicable(const Test &t) {
    // The first matching rule wins, and an absent attribute never excludes a test. VERSION and
    // EDITION are searched as lists: an edition of "1 2 3 4" has no '5' and is skipped, while "4
    // 5" runs.
    if (t.recommendation == "XML1.1" || t.recommendation == "NS1.1") return "XML 1.1";
    if (!t.version.empty() && t.version.find("1.0") == std::string::npos) return "XML 1.1";
    if (!t.edition.empty() && t.edition.find('5') == std::string::npos) return "earlier edition";
    return {};
}

std::string fileName(const xmlChar *uri) {
    std::string s(reinterpret_cast<const char *>(uri));
    if (s.rfind("file://", 0) == 0) s.erase(0, 7);
    return s;
}

// Collects the tests below the catalog's root; category is the profile of
// the outermost TESTCASES element.
// The catalog is read without entity substitution, so that the tests of
// each contributor stay inside the entity that holds them and take their
// base URI from that entity's file (as XML Base says), whatever xml:base
// the including element carries.
void collect(xmlDocPtr doc, xmlNodePtr first, const std::string &category, std::vector<Test> &out) {
    for (xmlNodePtr c = first; c != nullptr; c = c->next) {
        // An entity reference is walked through to the entity's own children, under the same
        // category, so nesting by entity and nesting by element give the same list. A reference
        // whose entity can't be found adds no tests.
        if (c->type == XML_ENTITY_REF_NODE) {
            xmlEntityPtr ent = xmlGetDocEntity(doc, c->name);
            if (ent != nullptr) collect(doc, ent->children, category, out);
            continue;
        }
        if (c->type != XML_ELEMENT_NODE) continue;
        const char *name = reinterpret_cast<const char *>(c->name);
        if (std::strcmp(name, "TESTCASES") == 0) {
            // Only the outermost TESTCASES sees an empty category and reads its PROFILE; nested
            // ones inherit what was passed down.
            std::string cat = category.empty() ? attr(c, "PROFILE") : category;
            collect(doc, c->children, cat, out);
        } else if (std::strcmp(name, "TEST") == 0) {
            Test t;
            t.id = attr(c, "ID");
            t.type = attr(c, "TYPE");
            t.entities = attr(c, "ENTITIES");
            t.recommendation = attr(c, "RECOMMENDATION");
            t.version = attr(c, "VERSION");
            t.edition = attr(c, "EDITION");
            // An absent NAMESPACE reads as empty, which differs from "no", so namespace processing
            // is the default.
            t.namespaces = attr(c, "NAMESPACE") != "no";
            t.category = category;
            // URI and OUTPUT are both relative to the same base, so it is freed only after the
            // second has been resolved. With a base of "s/x/list.xml", a URI of "valid/001.xml"
            // gives "s/x/valid/001.xml".
            xmlChar *base = xmlNodeGetBase(doc, c);
            std::string uri = attr(c, "URI");
            xmlChar *full = xmlBuildURI(u(uri.c_str()), base);
            if (full != nullptr) t.path = fileName(full);
            xmlFree(full);
            std::string output = attr(c, "OUTPUT");
            if (!output.empty()) {
                full = xmlBuildURI(u(output.c_str()), base);
                if (full != nullptr) t.output = fileName(full);
                xmlFree(full);
            }
            xmlFree(base);
            out.push_back(t);
        }
    }
}

// The suite's canonical form: attributes sorted by name, characters
// escaped, comments dropped, PIs as "<?target data?>", and a DOCTYPE
// listing the notations when the document declares any.
void escape(std::string &out, const xmlChar *s) {
    // A null string adds nothing, which lets callers pass an absent href or content directly.
    // Bytes outside the listed cases are copied one by one, so multi-byte UTF-8 sequences come
    // through intact.
    for (; s != nullptr && *s != 0; s++) {
        switch (*s) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case 9: out += "&#9;"; break;
            case 10: out += "&#10;"; break;
            case 13: out += "&#13;"; break;
            default: out += static_cast<char>(*s);
        }
    }
}

// A namespace without a prefix, the default one, gives the bare local name; its declaration is
// written by canonNode as "xmlns".
std::string qname(const xmlChar *name, const xmlNs *ns) {
    std::string s;
    if (ns != nullptr && ns->prefix != nullptr) {
        s = reinterpret_cast<const char *>(ns->prefix);
        s += ':';
    }
    return s + reinterpret_cast<const char *>(name);
}

// Declared ahead because canonNode and canonNodes call each other.
void canonNodes(std::string &out, xmlDocPtr doc, xmlNodePtr first, int depth);

// Appends the canonical form of one node and, through canonNodes, of what lies below it. depth
// rises by one for each element or entity entered.
void canonNode(std::string &out, xmlDocPtr doc, xmlNodePtr n, int depth) {
    switch (n->type) {
        case XML_ELEMENT_NODE: {
            std::string name = qname(n->name, n->ns);
            // Namespace declarations and ordinary attributes are kept apart in the tree but share
            // one sorted list in the output. Values are escaped before they go in.
            std::vector<std::pair<std::string, std::string>> atts;
            for (xmlNs *ns = n->nsDecls; ns != nullptr; ns = ns->next) {
                std::string an = ns->prefix != nullptr
                                      ? std::string("xmlns:") + reinterpret_cast<const char *>(ns->prefix)
                                      : std::string("xmlns");
                std::string v;
                escape(v, ns->href);
                atts.emplace_back(an, v);
            }
            for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
                xmlChar *value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
                std::string v;
                escape(v, value);
                xmlFree(value);
                atts.emplace_back(qname(a->name, a->ns), v);
            }
            // Pairs compare by name first, in byte order, so "a", "xmlns:p" and "z" come out in
            // that order whatever their order in the source.
            std::sort(atts.begin(), atts.end());
            out += '<';
            out += name;
            for (auto &[an, v] : atts) out += " " + an + "=\"" + v + "\"";
            out += '>';
            canonNodes(out, doc, n->children, depth + 1);
            out += "</" + name + ">";
            break;
        }
        // CDATA is written as escaped text, so a section and the equivalent character data give
        // the same output.
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            escape(out, n->content);
            break;
        case XML_PROCESSING_INSTRUCTION_NODE:
            out += "<?";
            out += reinterpret_cast<const char *>(n->name);
            // The space after the target is written even when there is no data, giving "<?target
            // ?>".
            out += ' ';
            if (n->content != nullptr) out += reinterpret_cast<const char *>(n->content);
            out += "?>";
            break;
        case XML_ENTITY_REF_NODE: {
            xmlEntityPtr ent = xmlGetDocEntity(doc, n->name);
            // A reference left in the tree is replaced by the entity's content. The bound on depth
            // ends the recursion when entities lead back to themselves; at depth 64 or more a
            // reference adds nothing.
            if (ent != nullptr && depth < 64) canonNodes(out, doc, ent->children, depth + 1);
            break;
        }
        // Comments and the remaining node types add nothing to the output.
        default:
            break;
    }
}

void canonNodes(std::string &out, xmlDocPtr doc, xmlNodePtr first, int depth) {
    for (xmlNodePtr c = first; c != nullptr; c = c->next) canonNode(out, doc, c, depth);
}

// Public identifiers are compared with their white space collapsed.
std::string normalizedPublicId(const xmlChar *id) {
    // A run of white space only sets a flag, and the single space is written when the next visible
    // character arrives. Leading white space leaves the flag unset because out is still empty, and
    // trailing white space is never written: "  a \n b " gives "a b". The argument must not be
    // null.
    std::string out;
    bool space = false;
    for (const xmlChar *p = id; *p != 0; p++) {
        if (*p == ' ' || *p == 9 || *p == 10 || *p == 13) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += static_cast<char>(*p);
    }
    return out;
}

// Callback for xmlHashScan: payload is the notation and data is the map that canonical passes in.
// Storing the finished declarations in a map keyed by name makes their order alphabetical rather
// than that of the hash table.
void addNotation(void *payload, void *data, const xmlChar *) {
    auto *n = static_cast<xmlNotationPtr>(payload);
    auto *list = static_cast<std::map<std::string, std::string> *>(data);
    std::string d = "<!NOTATION ";
    d += reinterpret_cast<const char *>(n->name);
    if (n->publicId != nullptr) {
        d += " PUBLIC '";
        d += normalizedPublicId(n->publicId);
        d += "'";
        // A public identifier may stand without a system one in a notation declaration, so the
        // second literal is optional here.
        if (n->systemId != nullptr) {
            d += " '";
            d += reinterpret_cast<const char *>(n->systemId);
            d += "'";
        }
    } else if (n->systemId != nullptr) {
        d += " SYSTEM '";
        d += reinterpret_cast<const char *>(n->systemId);
        d += "'";
    }
    d += ">\n";
    (*list)[reinterpret_cast<const char *>(n->name)] = d;
}

std::string canonical(xmlDocPtr doc) {
    std::string out;
    std::map<std::string, std::string> notations;
    // Notations from both subsets go into one map, so the output does not show which subset
    // declared them.
    for (xmlDtdPtr dtd : {doc->intSubset, doc->extSubset})
        if (dtd != nullptr && dtd->notations != nullptr)
            xmlHashScan(static_cast<xmlHashTablePtr>(dtd->notations), addNotation, &notations);
    // A document without notations gets no DOCTYPE at all, even if it had one.
    if (!notations.empty()) {
        // The second form puts the processing instructions of the internal
        // subset in front of the DOCTYPE, as the suite's output files do.
        if (doc->intSubset != nullptr)
            for (xmlNodePtr c = doc->intSubset->children; c != nullptr; c = c->next)
                if (c->type == XML_PROCESSING_INSTRUCTION_NODE) canonNode(out, doc, c, 0);
        xmlNodePtr root = xmlDocGetRootElement(doc);
        out += "<!DOCTYPE ";
        if (root != nullptr) out += qname(root->name, root->ns);
        out += " [\n";
        for (auto &[name, decl] : notations) out += decl;
        out += "]>\n";
    }
    // The DTD node is passed over because its canonical form, where one is due, has been written
    // above. Processing instructions beside the root element are kept.
    for (xmlNodePtr c = doc->children; c != nullptr; c = c->next)
        if (c->type != XML_DTD_NODE) canonNode(out, doc, c, 0);
    return out;
}

// What one parse of a test gave.
struct Outcome {
    bool parsed = false;      // a document came back
    bool wellFormed = false;
    bool nsWellFormed = false;
    bool valid = false;
    std::string canon;        // only when the test names an output
    std::string firstError;
};

// Where the error callback writes, or null to discard errors. run and main point it at a local
// string and must reset it before that string goes away.
std::string *currentErrors = nullptr;

void onStructuredError(void *, xmlErrorPtr err) {
    if (currentErrors == nullptr || !currentErrors->empty() || err == nullptr) return;
    std::ostringstream s;
    s << "code " << err->code;
    if (err->line > 0) s << " line " << err->line;
    if (err->message != nullptr) {
        std::string m = err->message;
        while (!m.empty() && m.back() == '\n') m.pop_back();
        s << ": " << m;
    }
    *currentErrors = s.str();
}

// Swallows messages sent to the generic channel, which would otherwise mix with the report.
void onGenericError(void *, const char *, ...) {}

bool readFile(const std::string &path, std::string &data) {
    // Binary mode keeps line ends as they are on disk, so the push parser gets the file's exact
    // bytes and the expected output is compared exactly.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    data = s.str();
    return true;
}

int optionsFor(const Test &t) {
    // Every test loads the external DTD and substitutes entities, with network access off.
    // Validation is added only for the two types whose verdict depends on the validity flag; judge
    // and verdictText ignore that flag for the others.
    int options = XML_PARSE_DTDLOAD | XML_PARSE_NOENT | XML_PARSE_NONET;
    if (t.type == "valid" || t.type == "invalid")
        options |= XML_PARSE_DTDVALID | XML_PARSE_DTDATTR;
    return options;
}

// Takes ownership of doc and frees it, so the canonical form has to be made first. The context
// must still be alive, since the verdict flags are read from it; a null doc leaves the outcome not
// well formed.
void finish(xmlParserCtxtPtr ctxt, xmlDocPtr doc, const Test &t, Outcome &o) {
    o.parsed = doc != nullptr;
    o.wellFormed = doc != nullptr && ctxt->isWellFormed != 0;
    o.nsWellFormed = ctxt->isNsWellFormed != 0;
    o.valid = ctxt->isValid != 0;
    if (doc != nullptr && !t.output.empty()) o.canon = canonical(doc);
    xmlFreeDoc(doc);
}

// chunk 0 parses with the pull parser; otherwise the push parser is fed
// chunks of that many bytes.
Outcome run(const Test &t, size_t chunk) {
    // The outcome starts out as rejected, and stays so if no context can be created or the file
    // can't be read for pushing.
    Outcome o;
    currentErrors = &o.firstError;
    int options = optionsFor(t);
    if (chunk == 0) {
        xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
        if (ctxt != nullptr) {
            xmlDocPtr doc = xmlCtxtReadFile(ctxt, t.path.c_str(), nullptr, options);
            finish(ctxt, doc, t, o);
            xmlFreeParserCtxt(ctxt);
        }
    } else {
        std::string data;
        if (readFile(t.path, data)) {
            xmlParserCtxtPtr ctxt =
                xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, t.path.c_str());
            if (ctxt != nullptr) {
                xmlCtxtUseOptions(ctxt, options);
                // The last piece may be short: 5,000 bytes in chunks of 4,096 are fed as 4,096 and
                // then 904.
                for (size_t pos = 0; pos < data.size(); pos += chunk) {
                    size_t n = std::min(chunk, data.size() - pos);
                    xmlParseChunk(ctxt, data.data() + pos, static_cast<int>(n), 0);
                }
                // The empty call with the terminate flag ends the input; only then are the
                // document and the flags final.
                xmlParseChunk(ctxt, nullptr, 0, 1);
                xmlDocPtr doc = ctxt->document;
                // finish frees the document, so the context's pointer is cleared to keep it from
                // dangling until the context itself is freed.
                ctxt->document = nullptr;
                finish(ctxt, doc, t, o);
                xmlFreeParserCtxt(ctxt);
            }
        }
    }
    currentErrors = nullptr;
    return o;
}

// Namespace errors count as a rejection only for tests that ask for namespace processing; a test
// marked NAMESPACE="no" needs plain well-formedness alone.
bool acceptedBy(const Test &t, const Outcome &o) {
    return o.wellFormed && (!t.namespaces || o.nsWellFormed);
}

// Empty when the outcome is what the test expects, else what went wrong.
std::string judge(const Test &t, const Outcome &o, const std::string &expected) {
    // The checks run from the most basic to the most detailed, and the first mismatch is the one
    // reported. A not-wf test is settled by acceptance alone; the others must be accepted before
    // validity and then the output are looked at.
    bool accepted = acceptedBy(t, o);
    if (t.type == "not-wf") return accepted ? "accepted a document that is not well formed" : "";
    if (!accepted)
        return "rejected a well-formed document" +
               (o.firstError.empty() ? std::string() : " (" + o.firstError + ")");
    if (t.type == "valid" && !o.valid)
        return "reported a valid document invalid" +
               (o.firstError.empty() ? std::string() : " (" + o.firstError + ")");
    if (t.type == "invalid" && o.valid) return "accepted an invalid document as valid";
    // The comparison is byte for byte; only the excerpt in the message is cut, to 200 bytes.
    if (!t.output.empty() && o.canon != expected)
        return "canonical output differs: got \"" + o.canon.substr(0, 200) + "\"";
    return "";
}

// A short form of the verdict, such as "accepted/invalid", used both as text for the report and as
// the key by which main compares the push and pull parsers. Validity is included only for the
// types parsed with validation.
std::string verdictText(const Test &t, const Outcome &o) {
    std::string s = acceptedBy(t, o) ? "accepted" : "rejected";
    if (t.type == "valid" || t.type == "invalid") s += o.valid ? "/valid" : "/invalid";
    return s;
}

// na counts skipped tests. The two err fields record how the pull parser treated tests of type
// "error", for which either answer is allowed.
struct Tally {
    int passed = 0, failed = 0, na = 0, errAccepted = 0, errRejected = 0;
};

// Each line holds a test's ID, then free text as the reason; blank lines and lines starting with
// '#' are skipped. ok tells an unreadable file from an empty list, which is valid and means that
// no failure is expected.
std::map<std::string, std::string> readKnown(const std::string &path, bool &ok) {
    std::map<std::string, std::string> known;
    std::ifstream in(path);
    ok = static_cast<bool>(in);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string id;
        ls >> id;
        std::string reason;
        std::getline(ls, reason);
        known[id] = reason;
    }
    return known;
}

}  // namespace

// Exit status 0 means the results are as expected, 1 that they are not, and 2 that the run could
// not start: bad arguments, or an unreadable catalog or list.
int main(int argc, char **argv) {
    std::string suite, knownPath, only;
    bool listFailures = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--list-failures") listFailures = true;
        else if (a == "--known" && i + 1 < argc) knownPath = argv[++i];
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (suite.empty()) suite = a;
        else {
            std::fprintf(stderr, "usage: %s SUITE_DIR [--known FILE] [--list-failures] [--only ID]\n",
                         argv[0]);
            return 2;
        }
    }
    if (suite.empty()) {
        std::fprintf(stderr, "usage: %s SUITE_DIR [--known FILE] [--list-failures] [--only ID]\n",
                     argv[0]);
        return 2;
    }

    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, onGenericError);
    xmlSetStructuredErrorFunc(nullptr, onStructuredError);

    std::string catalog = suite + "/xmlconf.xml";
    std::string ignored;
    // Errors in the catalog are collected quietly, and the first is shown only if the catalog
    // turns out unusable. Validity errors alone do not stop the run; a document with a root
    // element is enough.
    currentErrors = &ignored;
    // Validation is what makes the parser load the external entities that
    // hold the contributors' lists without substituting them.
    xmlDocPtr cat = xmlReadFile(catalog.c_str(), nullptr, XML_PARSE_DTDVALID);
    currentErrors = nullptr;
    if (cat == nullptr || xmlDocGetRootElement(cat) == nullptr) {
        std::fprintf(stderr, "cannot read the catalog %s: %s\n", catalog.c_str(), ignored.c_str());
        return 2;
    }
    std::vector<Test> tests;
    // The empty category makes each outermost TESTCASES supply its own. The tree can be freed
    // right after, because the tests hold copies.
    collect(cat, xmlDocGetRootElement(cat)->children, "", tests);
    xmlFreeDoc(cat);

    bool knownOk = true;
    std::map<std::string, std::string> known;
    if (!knownPath.empty()) {
        known = readKnown(knownPath, knownOk);
        if (!knownOk) {
            std::fprintf(stderr, "cannot read %s\n", knownPath.c_str());
            return 2;
        }
    }

    // The map sorts its categories by name, so this list keeps the order in which the catalog
    // first mentions them, for the report.
    std::vector<std::string> order;
    std::map<std::string, Tally> byCategory;
    Tally total;
    std::vector<std::string> failures, unexpected, stale;
    std::set<std::string> seen;
    for (const Test &t : tests) {
        if (!only.empty() && t.id != only) continue;
        if (byCategory.find(t.category) == byCategory.end()) order.push_back(t.category);
        // This name hides the catalog pointer, already freed, inside the loop. The reference stays
        // good because std::map does not move its elements.
        Tally &cat = byCategory[t.category];
        // Recorded before the applicability check, so that a listed test that is skipped here is
        // not reported as absent from the suite.
        seen.insert(t.id);
        if (!notApplicable(t).empty()) {
            cat.na++;
            total.na++;
            continue;
        }
        std::string expected;
        // The placeholder can't match a canonical document, so a missing output file shows up as a
        // difference in output rather than passing unnoticed.
        if (!t.output.empty() && !readFile(t.output, expected)) expected = "(missing output file)";
        Outcome pull = run(t, 0);
        Outcome push1 = run(t, 1);
        Outcome push4k = run(t, 4096);
        std::string why;
        // Either verdict is acceptable for an "error" test, so it is only counted. why stays
        // empty, and the test can still fail below if the parsers disagree.
        if (t.type == "error") {
            bool accepted = acceptedBy(t, pull);
            (accepted ? cat.errAccepted : cat.errRejected)++;
            (accepted ? total.errAccepted : total.errRejected)++;
        } else {
            why = judge(t, pull, expected);
        }
        // The push parser is compared with the pull parser, not with the suite, and only when the
        // pull result was as expected. The first disagreement is kept, with 1-byte chunks tried
        // first.
        if (why.empty()) {
            for (auto [outcome, label] : {std::pair<const Outcome *, const char *>{&push1, "1-byte"},
                                          {&push4k, "4096-byte"}}) {
                if (verdictText(t, *outcome) != verdictText(t, pull))
                    why = std::string("push parser (") + label + " chunks) " +
                          verdictText(t, *outcome) + ", pull parser " + verdictText(t, pull) +
                          (outcome->firstError.empty() ? "" : " (" + outcome->firstError + ")");
                else if (outcome->canon != pull.canon)
                    why = std::string("push parser (") + label + " chunks) canonical output differs";
                if (!why.empty()) break;
            }
        }
        // An "error" test on which the parsers agree is not added to passed, as it already stands
        // in the accepted or rejected count.
        if (t.type == "error") {
            if (!why.empty()) {
                cat.failed++;
                total.failed++;
            }
        } else if (why.empty()) {
            cat.passed++;
            total.passed++;
        } else {
            cat.failed++;
            total.failed++;
        }
        // The list is checked both ways: a failure outside it is unexpected, and a listed test
        // that passes makes its entry stale. Without a list, failures are still collected for
        // --list-failures.
        auto k = known.find(t.id);
        if (!why.empty()) {
            failures.push_back(t.id + " [" + t.type + "] " + t.path + ": " + why);
            if (!knownPath.empty() && k == known.end()) unexpected.push_back(t.id + ": " + why);
        } else if (k != known.end()) {
            stale.push_back(t.id);
        }
    }

    for (const std::string &name : order) {
        const Tally &c = byCategory[name];
        int applicable = c.passed + c.failed;
        std::printf("%-60s passed %4d  failed %4d  n/a %4d  error-tests %d/%d (accepted/rejected)\n",
                    name.c_str(), c.passed, c.failed, c.na, c.errAccepted, c.errRejected);
        (void)applicable;
    }
    // Skipped tests are left out of the percentage, and "error" tests enter it only when the
    // parsers disagreed. With 1,990 passed and 10 failed it prints 99.50%; a run with no
    // applicable tests prints 0.00% instead of dividing by zero.
    int applicable = total.passed + total.failed;
    std::printf("total: passed %d, failed %d, not applicable %d, error tests %d accepted / %d "
                "rejected; %.2f%% of applicable tests passed\n",
                total.passed, total.failed, total.na, total.errAccepted, total.errRejected,
                applicable > 0 ? 100.0 * total.passed / applicable : 0.0);
    if (listFailures)
        for (const std::string &f : failures) std::printf("FAIL %s\n", f.c_str());

    xmlCleanupParser();
    // Without a list any failure fails the run; with one, only a departure from the list does.
    if (knownPath.empty()) return total.failed == 0 ? 0 : 1;
    for (const std::string &f : unexpected) std::printf("UNEXPECTED FAILURE %s\n", f.c_str());
    for (const std::string &id : stale) std::printf("LISTED BUT PASSES %s\n", id.c_str());
    for (auto &[id, reason] : known)
        if (seen.find(id) == seen.end() && only.empty())
            std::printf("LISTED BUT NOT IN THE SUITE %s\n", id.c_str());
    // Entries that name no test in the suite also fail the run. That check is dropped under
    // --only, where every other listed test goes unseen.
    bool listTrue = unexpected.empty() && stale.empty();
    for (auto &[id, reason] : known)
        if (seen.find(id) == seen.end() && only.empty()) listTrue = false;
    return listTrue ? 0 : 1;
}
