// A recording handler table for DTD tests: declarations, elements and
// errors are appended to a trace. Entity declarations are kept in a
// document of the recorder's own, which also answers entity lookups, and
// external resources come from a table (through resolveEntity and the
// external entity loader, which counts what it is asked to open).

#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <orvex/entities.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/valid.h>
#include <orvex/xmlIO.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

namespace dtdtest {

// An absent string prints as "-", which keeps it apart from an empty one in a trace.
inline std::string s(const xmlChar *p) {
    return p == nullptr ? "-" : reinterpret_cast<const char *>(p);
}
inline const xmlChar *x(const char *p) { return reinterpret_cast<const xmlChar *>(p); }

// A content model as text; every group in parentheses, so that the
// nesting of the stored tree shows.
inline std::string model(const xmlElementContent *c) {
    // EMPTY and ANY declarations carry no tree, and this is the NULL seen in ELT(d,1,NULL).
    if (c == nullptr) return "NULL";
    std::string out;
    switch (c->type) {
    case XML_CONTENT_PCDATA: out = "#PCDATA"; break;
    case XML_CONTENT_ELEMENT: out = (c->prefix ? s(c->prefix) + ":" : "") + s(c->name); break;
    // Sequences and choices have exactly two children, so a longer list shows as nested pairs:
    // a,b,c prints as (a,(b,c)).
    case XML_CONTENT_SEQ: out = "(" + model(c->child1) + "," + model(c->child2) + ")"; break;
    case XML_CONTENT_OR: out = "(" + model(c->child1) + "|" + model(c->child2) + ")"; break;
    default: out = "?";
    }
    switch (c->occurrence) {
    case XML_CONTENT_OPT: out += "?"; break;
    case XML_CONTENT_MULT: out += "*"; break;
    case XML_CONTENT_PLUS: out += "+"; break;
    // An item that occurs exactly once gets no mark.
    default: break;
    }
    return out;
}

// Resources served by name, and how often anything was asked for.
// A name ending in ".u16" is served as UTF-16LE with a byte order mark
// (its text must be ASCII), through an input buffer.
struct Resources {
    std::map<std::string, std::string> texts;
    // The converted UTF-16 bytes are kept here so that they outlive the input stream built over
    // them.
    std::map<std::string, std::string> blobs;
    // Counted on entry to serve, so requests for unknown names count as well.
    int loads = 0;
};
// The static sits in an inline function so that each file including this header shares one
// pointer. It is returned by reference because LoaderScope assigns through it.
inline Resources *&currentResources() {
    static Resources *r = nullptr;
    return r;
}

// Returns NULL when no table is installed, when there is no name and when the name is unknown;
// callers take that as a resource that could not be opened.
inline xmlParserInputPtr serve(xmlParserCtxtPtr ctxt, const char *url) {
    Resources *r = currentResources();
    if (r == nullptr) return nullptr;
    r->loads++;
    if (url == nullptr) return nullptr;
    auto it = r->texts.find(url);
    if (it == r->texts.end()) return nullptr;
    std::string name = url;
    // The size test keeps the subtraction from wrapping on short names; a name that is only ".u16"
    // is served as plain text.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".u16") == 0) {
        std::string &blob = r->blobs[name];
        // The mark FF FE comes first, then each character as its byte and a zero, so "A" becomes
        // 41 00. No encoding is passed on below, so the parser has to recognise it from these
        // bytes.
        blob = "\xFF\xFE";
        for (char c : it->second) {
            blob += c;
            blob += '\0';
        }
        xmlParserInputBufferPtr buf = xmlParserInputBufferCreateMem(
            blob.data(), static_cast<int>(blob.size()), XML_CHAR_ENCODING_NONE);
        if (buf == nullptr) return nullptr;
        xmlParserInputPtr in = xmlNewIOInputStream(ctxt, buf, XML_CHAR_ENCODING_NONE);
        // The input stream takes over the buffer only when it is created, so on failure the buffer
        // is still ours to free.
        if (in == nullptr) xmlFreeParserInputBuffer(buf);
        return in;
    }
    return xmlNewStringInputStream(ctxt, x(it->second.c_str()));
}

// Adapts serve to the loader signature; the public id is ignored.
inline xmlParserInputPtr loader(const char *url, const char *, xmlParserCtxtPtr ctxt) {
    return serve(ctxt, url);
}

// Installs the table-serving loader for the scope of a test.
struct LoaderScope {
    xmlEntityLoaderFunc previous;
    Resources res;
    // The old loader is read in the initialiser list, before the body replaces it, so that the
    // destructor can put it back.
    LoaderScope() : previous(xmlGetExternalEntityLoader()) {
        currentResources() = &res;
        xmlSetExternalEntityLoader(loader);
    }
    ~LoaderScope() {
        xmlSetExternalEntityLoader(previous);
        // Resets to NULL and not to an earlier table, so two of these scopes must not be nested.
        currentResources() = nullptr;
    }
};

// The callbacks reach this through the context's callback data. It does not free doc; the struct
// that holds the recorder does that.
struct Recorder {
    std::string trace;
    std::vector<std::string> errors;  // "code:message", warnings "W", validity "V"
    xmlDocPtr doc = nullptr;
    xmlParserCtxtPtr ctxt = nullptr;
    // When false, an external subset is traced as XS but not read.
    bool loadExternal = false;
    void add(const std::string &e) {
        if (!trace.empty()) trace += ' ';
        trace += e;
    }
};
inline Recorder *rec(void *ctx) { return static_cast<Recorder *>(ctx); }

inline void onInternalSubset(void *ctx, const xmlChar *name, const xmlChar *pub,
                             const xmlChar *sys) {
    rec(ctx)->add("IS(" + s(name) + "," + s(pub) + "," + s(sys) + ")");
}
inline xmlParserInputPtr serve(xmlParserCtxtPtr ctxt, const char *url);

// Reads the external subset the way a tree builder does: on an input
// stack of its own, so that its end is the end of what is parsed.
inline void loadSubset(xmlParserCtxtPtr ctxt, const xmlChar *pub, const xmlChar *sys) {
    xmlParserInputPtr in = serve(ctxt, reinterpret_cast<const char *>(sys));
    if (in == nullptr) return;
    // All four stack fields are saved together because they describe one array; restoring only
    // some would leave the count or the top entry out of step with it.
    xmlParserInputPtr savedInput = ctxt->input;
    int savedCount = ctxt->inputCount;
    int savedCapacity = ctxt->inputCapacity;
    xmlParserInputPtr *savedStack = ctxt->inputStack;
    // With an empty stack, xmlPushInput starts a new array and the document's own input cannot be
    // reached while the subset is parsed.
    ctxt->inputStack = nullptr;
    ctxt->inputCount = 0;
    ctxt->inputCapacity = 0;
    ctxt->input = nullptr;
    xmlPushInput(ctxt, in);
    xmlParseExternalSubset(ctxt, pub, sys);
    while (ctxt->inputCount > 0) xmlFreeInputStream(inputPop(ctxt));
    // Frees the array made for the subset, after its inputs are popped and before the pointer is
    // overwritten with the saved one.
    xmlFree(ctxt->inputStack);
    ctxt->input = savedInput;
    ctxt->inputCount = savedCount;
    ctxt->inputCapacity = savedCapacity;
    ctxt->inputStack = savedStack;
    // The parser goes back to the document itself, where the stricter rules of the internal subset
    // and the document apply.
    ctxt->inExternalEntity = 0;
}

inline void onExternalSubset(void *ctx, const xmlChar *name, const xmlChar *pub,
                             const xmlChar *sys) {
    // Recorded before loading, so XS precedes the declarations that the subset contributes.
    rec(ctx)->add("XS(" + s(name) + "," + s(pub) + "," + s(sys) + ")");
    if (rec(ctx)->loadExternal && sys != nullptr) loadSubset(rec(ctx)->ctxt, pub, sys);
}
inline void onEntityDecl(void *ctx, const xmlChar *name, int type, const xmlChar *pub,
                         const xmlChar *sys, xmlChar *content) {
    Recorder *r = rec(ctx);
    r->add("ENT(" + s(name) + "," + std::to_string(type) + "," + s(pub) + "," + s(sys) + "," +
           s(content) + ")");
    // A subsetState of 2 means that the external subset is being read, and the entity then goes to
    // that DTD of the recorder's document. Parse creates both subsets up front so that either call
    // has a place to store it.
    xmlEntityPtr e = r->ctxt != nullptr && r->ctxt->subsetState == 2
                         ? xmlAddDtdEntity(r->doc, name, type, pub, sys, content)
                         : xmlAddDocEntity(r->doc, name, type, pub, sys, content);
    // Fills in the address from which the entity would be loaded, using the system id as written.
    // It is duplicated because sys belongs to the caller.
    if (e != nullptr && sys != nullptr && e->uri == nullptr) e->uri = xmlStrdup(sys);
}
inline void onUnparsed(void *ctx, const xmlChar *name, const xmlChar *pub, const xmlChar *sys,
                       const xmlChar *notation) {
    rec(ctx)->add("UNP(" + s(name) + "," + s(pub) + "," + s(sys) + "," + s(notation) + ")");
}
inline void onNotation(void *ctx, const xmlChar *name, const xmlChar *pub, const xmlChar *sys) {
    rec(ctx)->add("NOT(" + s(name) + "," + s(pub) + "," + s(sys) + ")");
}
inline void onAttributeDecl(void *ctx, const xmlChar *elem, const xmlChar *name, int type,
                            int def, const xmlChar *value, xmlEnumerationPtr tree) {
    std::string e = "ATT(" + s(elem) + "," + s(name) + "," + std::to_string(type) + "," +
                    std::to_string(def) + "," + s(value);
    for (xmlEnumerationPtr t = tree; t != nullptr; t = t->next) e += "|" + s(t->name);
    rec(ctx)->add(e + ")");
    // The handler is given ownership of the enumeration list, so it must free it once the names
    // are traced.
    xmlFreeEnumeration(tree);
}
// Only reads the content model and must not free it, unlike the enumeration in onAttributeDecl.
inline void onElementDecl(void *ctx, const xmlChar *name, int type, xmlElementContentPtr c) {
    rec(ctx)->add("ELT(" + s(name) + "," + std::to_string(type) + "," + model(c) + ")");
}
// Only entities already stored by onEntityDecl are found, so a reference to a later declaration
// comes back as NULL.
inline xmlEntityPtr onGetEntity(void *ctx, const xmlChar *name) {
    return xmlGetDocEntity(rec(ctx)->doc, name);
}
inline xmlEntityPtr onGetPE(void *ctx, const xmlChar *name) {
    return xmlGetParameterEntity(rec(ctx)->doc, name);
}
inline xmlParserInputPtr onResolve(void *ctx, const xmlChar *, const xmlChar *sys) {
    return serve(rec(ctx)->ctxt, reinterpret_cast<const char *>(sys));
}
inline void onStartNs(void *ctx, const xmlChar *local, const xmlChar *prefix, const xmlChar *uri,
                      int nbNs, const xmlChar **ns, int nbAtts, int nbDef,
                      const xmlChar **atts) {
    std::string e = "SE(" + s(local);
    if (prefix != nullptr) e += "," + s(prefix) + "," + s(uri);
    // Namespaces come as pairs of prefix and URI. A default namespace has a NULL prefix and prints
    // as ns:-=urn:x.
    for (int i = 0; i < nbNs; i++) e += " ns:" + s(ns[2 * i]) + "=" + s(ns[2 * i + 1]);
    for (int i = 0; i < nbAtts; i++) {
        // Each attribute takes five slots: local name, prefix, URI, start of value and end of
        // value. The value is not terminated, so its length is the end minus the start.
        const xmlChar **a = atts + 5 * i;
        e += " " + (a[1] != nullptr ? s(a[1]) + ":" : "") + s(a[0]) +
             (a[2] != nullptr ? "{" + s(a[2]) + "}" : "") + "=" +
             std::string(reinterpret_cast<const char *>(a[3]), static_cast<size_t>(a[4] - a[3]));
    }
    if (nbDef != 0) e += " def" + std::to_string(nbDef);
    rec(ctx)->add(e + ")");
}
inline void onStart1(void *ctx, const xmlChar *name, const xmlChar **atts) {
    std::string e = "S1(" + s(name);
    // The array itself may be NULL when there are no attributes; otherwise name and value pairs
    // run up to a NULL name.
    for (int i = 0; atts != nullptr && atts[i] != nullptr; i += 2)
        e += " " + s(atts[i]) + "=" + s(atts[i + 1]);
    rec(ctx)->add(e + ")");
}
inline void onChars(void *ctx, const xmlChar *ch, int len) {
    rec(ctx)->add("C(" + std::string(reinterpret_cast<const char *>(ch), static_cast<size_t>(len)) +
                  ")");
}
inline void onReference(void *ctx, const xmlChar *name) { rec(ctx)->add("R(" + s(name) + ")"); }
// Validity errors reach the structured handler with the parser context
// as their data; the recorder of the running parse is found through it.
inline Recorder *&runningRecorder() {
    static Recorder *r = nullptr;
    return r;
}
inline void onError(void *ctx, xmlErrorPtr err) {
    // Must come before the cast in rec(), which would otherwise treat a parser context as a
    // Recorder. Errors that already carry the recorder pass through unchanged.
    if (runningRecorder() != nullptr && ctx == runningRecorder()->ctxt) ctx = runningRecorder();
    // The level is tested first, so a warning from the DTD domain is tagged W and not V.
    std::string tag = err->level == XML_LEVEL_WARNING ? "W"
                      : err->domain == XML_DOMAIN_DTD ? "V"
                                                      : "";
    std::string msg = err->message != nullptr ? err->message : "";
    if (!msg.empty() && msg.back() == '\n') msg.pop_back();
    rec(ctx)->errors.push_back(tag + std::to_string(err->code) + ":" + msg);
}

// Fills a handler table with the recording callbacks.
inline void fillTable(xmlSAXHandler *h, bool sax2) {
    // Callbacks not set below stay NULL, so events such as comments leave no trace.
    std::memset(h, 0, sizeof(*h));
    // Marks the table as a SAX2 one, which the parser requires before it uses startElementNs or
    // structuredError.
    h->initialized = XML_SAX2_MAGIC;
    h->internalSubset = onInternalSubset;
    h->externalSubset = onExternalSubset;
    h->entityDecl = onEntityDecl;
    h->unparsedEntityDecl = onUnparsed;
    h->notationDecl = onNotation;
    h->attributeDecl = onAttributeDecl;
    h->elementDecl = onElementDecl;
    h->getEntity = onGetEntity;
    h->getParameterEntity = onGetPE;
    h->resolveEntity = onResolve;
    if (sax2)
        h->startElementNs = onStartNs;
    else
        h->startElement = onStart1;
    h->characters = onChars;
    h->reference = onReference;
    h->structuredError = onError;
}

// Parses a document with the recording table, from a string or through
// a callback that hands out 1 to 7 bytes at a time.
struct Parse {
    Recorder r;
    xmlParserCtxtPtr ctxt = nullptr;
    // A copy, because the caller's string may be a temporary while Chunks keeps a pointer to this
    // one.
    std::string text;
    int ret = 0;

    struct Chunks {
        const std::string *text;
        size_t pos = 0;
        unsigned step = 0;
        static int read(void *ctx, char *buf, int len) {
            auto *c = static_cast<Chunks *>(ctx);
            // The sizes run 1, 2, up to 7 and then start again, so tokens are split at varying
            // places. At the end of the text the last clamp makes n 0, which signals end of input.
            size_t n = 1 + (c->step++ % 7);
            if (n > static_cast<size_t>(len)) n = static_cast<size_t>(len);
            if (n > c->text->size() - c->pos) n = c->text->size() - c->pos;
            std::memcpy(buf, c->text->data() + c->pos, n);
            c->pos += n;
            return static_cast<int>(n);
        }
    };
    Chunks chunks;

    explicit Parse(const std::string &doc, int options = 0, bool chunked = false,
                   bool sax2 = true, bool loadExternal = false)
        : text(doc) {
        r.loadExternal = loadExternal;
        r.doc = xmlNewDoc(x("1.0"));
        if (r.doc != nullptr) {
            xmlCreateIntSubset(r.doc, x("d"), nullptr, nullptr);
            // Adds the external subset that onEntityDecl needs for entities declared while
            // subsetState is 2.
            xmlNewDtd(r.doc, x("d"), nullptr, nullptr);
        }
        ctxt = xmlNewParserCtxt();
        if (ctxt == nullptr) return;
        r.ctxt = ctxt;
        fillTable(ctxt->saxHandler, sax2);
        ctxt->callbackData = &r;
        // The bits are set directly and no option function is called, so the separate fields that
        // mirror them have to be set by hand below.
        ctxt->options |= options;
        if (options & XML_PARSE_RECOVER) ctxt->recovery = 1;
        if (options & XML_PARSE_NOENT) ctxt->substituteEntities = 1;
        if (options & XML_PARSE_DTDVALID) ctxt->validating = 1;
        if (chunked) {
            chunks.text = &text;
            xmlParserInputBufferPtr buf = xmlParserInputBufferCreateIO(
                Chunks::read, nullptr, &chunks, XML_CHAR_ENCODING_NONE);
            inputPush(ctxt, xmlNewIOInputStream(ctxt, buf, XML_CHAR_ENCODING_NONE));
        } else {
            inputPush(ctxt,
                      xmlNewStringInputStream(ctxt, reinterpret_cast<const xmlChar *>(text.c_str())));
        }
        // Set only around the parse, so just one Parse can be running at a time.
        runningRecorder() = &r;
        ret = xmlParseDocument(ctxt);
        runningRecorder() = nullptr;
    }
    ~Parse() {
        // A subset read without a tree builder leaves the document it made.
        if (ctxt != nullptr && ctxt->document != nullptr) xmlFreeDoc(ctxt->document);
        // The context goes after its document, since the pointer to that document is read from it.
        // The recorder's document is a separate one and is freed on its own.
        xmlFreeParserCtxt(ctxt);
        xmlFreeDoc(r.doc);
    }
    std::string errors() const {
        std::string out;
        for (const std::string &e : r.errors) out += (out.empty() ? "" : "|") + e;
        return out;
    }
};

struct Case {
    const char *doc;
    const char *trace;
    const char *errors;
};

// Each case from a string and from the chunked callback: same trace,
// same errors.
inline void runTable(const std::vector<Case> &cases, int options = 0, bool sax2 = true,
                     bool loadExternal = false) {
    for (const Case &c : cases) {
        for (bool chunked : {false, true}) {
            // A new Parse for each run gives it an empty trace and no entities left over from the
            // run before.
            Parse p(c.doc, options, chunked, sax2, loadExternal);
            EXPECT_EQ(p.r.trace, c.trace) << (chunked ? "chunked: " : "") << c.doc;
            EXPECT_EQ(p.errors(), c.errors) << (chunked ? "chunked: " : "") << c.doc;
        }
    }
}

}  // namespace dtdtest
