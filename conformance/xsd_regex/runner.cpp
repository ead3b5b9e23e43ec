// Runs the regular-expression tests of the W3C XML Schema test suite (the
// suite's root directory, holding msMeta/Regex_w3c.xml, is the argument)
// against orvex's regular expressions. The test set and its documents are
// read with orvex's parser.
//
// Each test group names a schema document, with the validity the suite
// expects for it, and instance documents with theirs. The runner does not
// validate schemas in general: it reads the simple types of the schema (the
// pattern and enumeration facets of each restriction, along a chain of
// restrictions of named types, and the white-space handling of the built-in
// base), compiles every pattern (a schema is invalid when one does not
// compile), and checks each instance value declared with such a type: all
// restrictions of the chain must accept it, a restriction accepting a value
// when one of its patterns matches it.
//
//   runner SUITE_DIR [--list-failures] [--min-pass N]
//
// Prints "passed P / failed F / total T (X.X%)"; with --min-pass the exit
// status is 1 when fewer than N tests pass.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <orvex/parser.h>
#include <orvex/tree.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>
#include <orvex/xmlregexp.h>

namespace {

const char *kXsdNs = "http://www.w3.org/2001/XMLSchema";

// The library takes strings as xmlChar, which is a byte type, so u and str only reinterpret the
// pointer. str also copies into a std::string and turns a null result into "", so callers can pass
// lookups that found nothing.
const xmlChar *u(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
std::string str(const xmlChar *s) { return s ? reinterpret_cast<const char *>(s) : ""; }

// xmlGetProp returns an allocated copy, which is freed here once it is in a std::string. A missing
// attribute and an empty one both come back as ""; use hasAttr where the difference matters.
std::string attr(xmlNodePtr node, const char *name) {
    xmlChar *v = xmlGetProp(node, u(name));
    std::string s = str(v);
    xmlFree(v);
    return s;
}

// Counts only attributes without a namespace.
bool hasAttr(xmlNodePtr node, const char *name) {
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next)
        if (a->ns == nullptr && str(a->name) == name) return true;
    return false;
}

// Compares the namespace URI and not the prefix, so a schema may bind any prefix, or none, to the
// XSD namespace.
bool isXsd(xmlNodePtr node, const char *local) {
    return node->type == XML_ELEMENT_NODE && node->ns != nullptr && str(node->ns->href) == kXsdNs &&
           str(node->name) == local;
}

// "xs:string" gives "string" and "string" stays as it is. The prefix is dropped without being
// resolved, so lookups by the result go by local name alone.
std::string localPart(const std::string &qname) {
    size_t colon = qname.find(':');
    return colon == std::string::npos ? qname : qname.substr(colon + 1);
}

// "s/msMeta/Regex_w3c.xml" gives "s/msMeta"; a bare file name gives ".". The document references
// in the test set are resolved against this directory.
std::string dirOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

void quiet(void *, const char *, ...) {}

xmlDocPtr readDoc(const std::string &path) { return xmlReadFile(path.c_str(), nullptr, 0); }

// Elements in document order, without recursion.
template <class F>
void forEachElement(xmlNodePtr root, F f) {
    // The callback sees a node before its children. After a leaf, the walk climbs until an
    // ancestor has a next sibling, and it stops on reaching root, so siblings of root are not
    // visited. A null root calls nothing. Callbacks must leave the tree intact, since the walk
    // reads the links of n after f returns.
    xmlNodePtr n = root;
    while (n != nullptr) {
        if (n->type == XML_ELEMENT_NODE) f(n);
        if (n->type == XML_ELEMENT_NODE && n->children != nullptr) {
            n = n->children;
            continue;
        }
        while (n != nullptr && n != root && n->next == nullptr) n = n->parent;
        if (n == nullptr || n == root) break;
        n = n->next;
    }
}

enum class Space { Preserve, Replace, Collapse };

// Collapse builds on Replace: tabs and line ends first become spaces, then runs of spaces shrink
// to one and the ends are trimmed. For example "\ta  b\n" becomes " a  b " and then "a b".
std::string whiteSpace(const std::string &v, Space mode) {
    if (mode == Space::Preserve) return v;
    std::string r;
    for (char c : v) r += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    if (mode == Space::Replace) return r;
    std::string out;
    for (char c : r) {
        // The empty test drops leading spaces and the back test drops repeats. At most one space
        // can therefore be left at the end, and a single pop_back removes it.
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// One restriction: its patterns (one must match) and enumeration values.
struct Restriction {
    // Borrowed pointers: the owner is Schema::all, which frees them.
    std::vector<xmlRegexpPtr> patterns;
    std::set<std::string> enumeration;
    bool hasEnumeration = false;
};

// Holds what one test group needs. The node pointers point into the schema document, so that
// document must stay alive for as long as values are checked. The destructor touches only the
// compiled expressions, so it may run after the document is freed. Pass this by reference: a copy
// would free the same expressions again.
struct Schema {
    std::map<std::string, xmlNodePtr> namedTypes;     // simpleType by name
    std::map<std::string, xmlNodePtr> elementTypes;   // element name -> simpleType node
    std::map<std::string, xmlNodePtr> attributeTypes; // attribute name -> simpleType node
    // Filled on demand by chain(), keyed by the type's node because inline types have no name.
    std::map<xmlNodePtr, std::vector<Restriction>> chains;
    std::vector<xmlRegexpPtr> all;
    bool compiled = true;
    std::vector<std::string> badPatterns;

    ~Schema() {
        for (xmlRegexpPtr re : all) xmlRegFreeRegexp(re);
    }

    xmlNodePtr childXsd(xmlNodePtr node, const char *local) {
        for (xmlNodePtr c = node->children; c != nullptr; c = c->next)
            if (isXsd(c, local)) return c;
        return nullptr;
    }

    // The simple type a declaration uses: inline, or named by `type`.
    xmlNodePtr typeOf(xmlNodePtr decl) {
        if (xmlNodePtr inl = childXsd(decl, "simpleType")) return inl;
        std::string t = localPart(attr(decl, "type"));
        auto it = namedTypes.find(t);
        return it == namedTypes.end() ? nullptr : it->second;
    }

    // Works in three passes. Names are collected first because a declaration may refer to a type
    // that appears later in the document. Patterns are compiled next, wherever they stand, so one
    // bad pattern in an unused type still makes the schema invalid. Declarations are mapped last.
    void load(xmlNodePtr root) {
        forEachElement(root, [&](xmlNodePtr n) {
            if (isXsd(n, "simpleType") && hasAttr(n, "name")) namedTypes[attr(n, "name")] = n;
        });
        forEachElement(root, [&](xmlNodePtr n) {
            if (isXsd(n, "pattern")) {
                std::string p = attr(n, "value");
                xmlRegexpPtr re = xmlRegexpCompile(u(p.c_str()));
                if (re == nullptr) {
                    compiled = false;
                    badPatterns.push_back(p);
                } else {
                    all.push_back(re);
                }
            }
        });
        // The declaration maps stay empty here; main runs no instances against a schema that did
        // not compile.
        if (!compiled) return;
        forEachElement(root, [&](xmlNodePtr n) {
            bool element = isXsd(n, "element"), attribute = isXsd(n, "attribute");
            // Declarations at any depth share one map per kind, keyed by name, so a later
            // declaration of the same name replaces an earlier one.
            if (!(element || attribute) || !hasAttr(n, "name")) return;
            xmlNodePtr type = typeOf(n);
            if (type == nullptr) return;
            (element ? elementTypes : attributeTypes)[attr(n, "name")] = type;
        });
    }

    // The restrictions from this type down its chain of named bases, and the
    // white-space handling of the built-in type at the bottom.
    const std::vector<Restriction> &chain(xmlNodePtr type, Space *space) {
        *space = Space::Preserve;
        // References to std::map elements survive later insertions, so the returned reference
        // holds for the life of the Schema.
        std::vector<Restriction> &out = chains[type];
        // A second call for the same type reuses the stored restrictions, but still walks the
        // chain because the white-space mode is not stored.
        bool fill = out.empty();
        std::set<xmlNodePtr> seen;
        std::string builtin;
        // The seen set ends the loop if named types refer to each other in a circle.
        for (xmlNodePtr t = type; t != nullptr && seen.insert(t).second;) {
            xmlNodePtr r = childXsd(t, "restriction");
            // A type without a restriction child ends the chain with builtin still empty, which
            // selects Preserve below.
            if (r == nullptr) break;
            if (fill) {
                Restriction res;
                for (xmlNodePtr f = r->children; f != nullptr; f = f->next) {
                    if (isXsd(f, "pattern")) {
                        std::string p = attr(f, "value");
                        res.patterns.push_back(xmlRegexpCompile(u(p.c_str())));
                        all.push_back(res.patterns.back());
                    } else if (isXsd(f, "enumeration")) {
                        res.hasEnumeration = true;
                        res.enumeration.insert(attr(f, "value"));
                    }
                }
                // The most derived restriction comes first, followed by those of its bases.
                out.push_back(res);
            }
            std::string base = localPart(attr(r, "base"));
            // A restriction takes its base from a nested simpleType or from the base attribute;
            // the nested one is tried first.
            xmlNodePtr inl = childXsd(r, "simpleType");
            auto it = namedTypes.find(base);
            if (inl != nullptr) {
                t = inl;
            } else if (!base.empty() && it != namedTypes.end()) {
                t = it->second;
            } else {
                // A base that is not a named type of this schema is taken to be built in.
                builtin = base;
                break;
            }
        }
        // For example, a chain ending in "token" or "integer" collapses white space, while one
        // ending in "string" keeps the value untouched.
        if (builtin == "string" || builtin.empty()) *space = Space::Preserve;
        else if (builtin == "normalizedString") *space = Space::Replace;
        else *space = Space::Collapse;
        return out;
    }

    // 1 accepted, 0 refused.
    bool accepts(xmlNodePtr type, const std::string &raw) {
        Space space;
        const std::vector<Restriction> &rs = chain(type, &space);
        // White space is handled once, before any facet is tested, using the mode from the bottom
        // of the chain.
        std::string v = whiteSpace(raw, space);
        for (const Restriction &r : rs) {
            // The facets of one restriction are joined by "and", its patterns by "or". With
            // patterns [0-9]+ and [a-z]+, "abc" passes through the second; if a base restriction
            // also has the pattern a.*, "abc" passes that as well, but "xyz" is refused.
            if (r.hasEnumeration && !r.enumeration.count(v)) return false;
            if (r.patterns.empty()) continue;
            bool any = false;
            // Only a result of 1 counts as a match, so an error during matching is treated like a
            // mismatch.
            for (xmlRegexpPtr re : r.patterns)
                if (re != nullptr && xmlRegexpExec(re, u(v.c_str())) == 1) any = true;
            if (!any) return false;
        }
        return true;
    }
};

// Whether every declared value of the instance is accepted; -1 when the
// instance cannot be read.
int instanceValid(Schema &schema, const std::string &path, std::string *refused) {
    xmlDocPtr doc = readDoc(path);
    if (doc == nullptr) return -1;
    bool valid = true;
    forEachElement(xmlDocGetRootElement(doc), [&](xmlNodePtr n) {
        // Looked up by local name alone, at any depth. Elements with no entry are skipped and
        // cannot make the instance invalid.
        auto et = schema.elementTypes.find(str(n->name));
        if (et != schema.elementTypes.end()) {
            xmlChar *text = xmlNodeGetContent(n);
            if (!schema.accepts(et->second, str(text))) {
                // Keeps the first refused value for the failure message; the walk goes on after
                // it.
                if (valid) *refused = str(text);
                valid = false;
            }
            xmlFree(text);
        }
        for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
            // Skips attributes in a namespace, such as xsi: ones.
            if (a->ns != nullptr) continue;
            auto at = schema.attributeTypes.find(str(a->name));
            if (at == schema.attributeTypes.end()) continue;
            xmlChar *v = xmlNodeListGetString(doc, a->children, 1);
            if (!schema.accepts(at->second, str(v))) {
                if (valid) *refused = str(v);
                valid = false;
            }
            xmlFree(v);
        }
    });
    xmlFreeDoc(doc);
    return valid ? 1 : 0;
}

// Returns "" when there is no expected child. Callers compare with "valid", so anything else
// counts as expecting invalid.
std::string expectedOf(xmlNodePtr test) {
    for (xmlNodePtr c = test->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE && str(c->name) == "expected") return attr(c, "validity");
    return "";
}

std::string hrefOf(xmlNodePtr test, const char *child) {
    for (xmlNodePtr c = test->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE && str(c->name) == child) {
            // Compares only the local name, so a prefixed attribute such as xlink:href is found
            // too.
            for (xmlAttrPtr a = c->properties; a != nullptr; a = a->next)
                if (str(a->name) == "href") {
                    xmlChar *v = xmlNodeListGetString(c->doc, a->children, 1);
                    std::string s = str(v);
                    xmlFree(v);
                    return s;
                }
        }
    return "";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SUITE_DIR [--list-failures] [--min-pass N]\n", argv[0]);
        return 2;
    }
    std::string suite = argv[1];
    bool listFailures = false;
    // A negative value means no minimum was asked for.
    long minPass = -1;
    for (int i = 2; i < argc; i++) {
        if (std::strcmp(argv[i], "--list-failures") == 0) listFailures = true;
        else if (std::strcmp(argv[i], "--min-pass") == 0 && i + 1 < argc) minPass = std::atol(argv[++i]);
    }
    // Must come before the first parse, so that diagnostics from deliberately bad patterns and
    // documents do not clutter the output.
    xmlSetGenericErrorFunc(nullptr, quiet);
    std::string metaPath = suite + "/msMeta/Regex_w3c.xml";
    xmlDocPtr meta = readDoc(metaPath);
    if (meta == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", metaPath.c_str());
        return 2;
    }
    std::string base = dirOf(metaPath);
    long passed = 0, failed = 0;
    std::vector<std::string> failures;
    auto record = [&](const std::string &name, bool ok, const std::string &why) {
        if (ok) {
            passed++;
        } else {
            failed++;
            failures.push_back(name + ": " + why);
        }
    };
    for (xmlNodePtr group = xmlDocGetRootElement(meta)->children; group != nullptr;
         group = group->next) {
        if (group->type != XML_ELEMENT_NODE || str(group->name) != "testGroup") continue;
        // A fresh Schema for each group keeps types and patterns from leaking into the next one.
        Schema schema;
        bool schemaRead = false;
        xmlDocPtr schemaDoc = nullptr;
        // Tests run in document order, so the schema test has to come before the instance tests
        // that depend on it.
        for (xmlNodePtr test = group->children; test != nullptr; test = test->next) {
            if (test->type != XML_ELEMENT_NODE) continue;
            std::string name = attr(test, "name");
            if (str(test->name) == "schemaTest") {
                std::string path = base + "/" + hrefOf(test, "schemaDocument");
                schemaDoc = readDoc(path);
                if (schemaDoc == nullptr) {
                    record(name, false, "cannot read " + path);
                    continue;
                }
                schema.load(xmlDocGetRootElement(schemaDoc));
                schemaRead = true;
                bool expectValid = expectedOf(test) == "valid";
                // A refused pattern is a pass when the suite expects an invalid schema. front() is
                // evaluated only when compiled is false, and load() has then stored at least one
                // pattern.
                record(name, schema.compiled == expectValid,
                       schema.compiled ? "schema accepted, expected invalid"
                                       : "pattern refused: " + schema.badPatterns.front());
            } else if (str(test->name) == "instanceTest") {
                // Counted as failed whatever validity was expected, because nothing was checked.
                if (!schemaRead || !schema.compiled) {
                    record(name, false, "no usable schema");
                    continue;
                }
                std::string path = base + "/" + hrefOf(test, "instanceDocument");
                std::string refused;
                int v = instanceValid(schema, path, &refused);
                bool expectValid = expectedOf(test) == "valid";
                if (v < 0) record(name, false, "cannot read " + path);
                else record(name, (v == 1) == expectValid,
                            v == 1 ? "accepted, expected invalid"
                                   : "refused '" + refused + "', expected valid");
            }
        }
        // Freed only after the last instance test, since schema holds nodes of this document.
        xmlFreeDoc(schemaDoc);
    }
    xmlFreeDoc(meta);
    long total = passed + failed;
    if (listFailures)
        for (const std::string &f : failures) std::printf("FAIL %s\n", f.c_str());
    // An empty run prints 0.0% instead of dividing by zero; 9 passed and 3 failed print 75.0%.
    std::printf("passed %ld / failed %ld / total %ld (%.1f%%)\n", passed, failed, total,
                total ? 100.0 * static_cast<double>(passed) / static_cast<double>(total) : 0.0);
    xmlCleanupParser();
    // Failures alone do not change the exit status. Status 2 is kept for bad usage or an
    // unreadable test set.
    if (minPass >= 0 && passed < minPass) return 1;
    return 0;
}
