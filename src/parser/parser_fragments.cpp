// Content parsed on its own: well-balanced chunks, content in the context
// of an existing node, external parsed entities, and the sub-parses that
// read entity replacement text for a calling context.
//
// Every fragment is parsed in a new context under a temporary element
// named "pseudoroot"; the nodes built under it are handed out as a list.
// The caller's tree never keeps the pseudo-root, the temporary document or
// the marker comment, on failure too. Sub-parses add their entity counts,
// the bytes they read and the bytes they expanded to the calling context,
// so that the amplification limits hold across nesting.

#include <cstring>

#include <orvex/SAX2.h>
#include <orvex/dict.h>
#include <orvex/encoding.h>
#include <orvex/globals.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/uri.h>
#include <orvex/xmlIO.h>
#include <orvex/xmlmemory.h>

#include "parser/parser_entry_internal.h"
#include "parser/parser_errors.h"
#include "parser/parser_internal.h"

namespace orvex::parser {
namespace {

const xmlChar *u(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

constexpr int kErrNotBalanced = 85;
constexpr int kErrExtraContent = 86;
constexpr int kErrEntityLoop = 89;
// This code has no entry in the message table, so it is raised through fatalErr with a text of its
// own.
constexpr int kErrVersionMismatch = 109;
// Returned, not raised, when the context over an external entity cannot be set up.
constexpr int kWarnUndeclaredEntity = 27;

// The interned names a content parse needs (xmlParseDocument sets them for
// whole documents).
bool prepareNames(xmlParserCtxtPtr ctxt) {
    xmlSAXHandler *sax = ctxt->saxHandler;
    // The namespace-aware callbacks are used only when the table carries the SAX2 mark and sets at
    // least one of them; a null table gives false.
    ctxt->sax2Mode = sax != nullptr && sax->initialized == XML_SAX2_MAGIC &&
                     (sax->startElementNs != nullptr || sax->endElementNs != nullptr);
    // The lookups use the dictionary the context has now, so a shared dictionary must be put in
    // place first. Interned names can be compared by pointer, and pointers from a dictionary
    // replaced later would match nothing.
    ctxt->dictXml = xmlDictLookup(ctxt->dict, u("xml"), 3);
    ctxt->dictXmlns = xmlDictLookup(ctxt->dict, u("xmlns"), 5);
    ctxt->dictXmlNamespace =
        xmlDictLookup(ctxt->dict, u("http://www.w3.org/XML/1998/namespace"), 36);
    if (ctxt->dictXml == nullptr || ctxt->dictXmlns == nullptr ||
        ctxt->dictXmlNamespace == nullptr) {
        errMemory(ctxt, nullptr);
        return false;
    }
    return true;
}

// Makes ctxt use dict (one more reference) in place of its own.
void shareDict(xmlParserCtxtPtr ctxt, xmlDictPtr dict) {
    // When the context already uses dict, an exchange would only take a reference and drop it
    // again.
    if (dict == nullptr || ctxt->dict == dict) return;
    // The new reference is taken before the old dictionary is let go, and the context owns it from
    // then on: xmlFreeParserCtxt releases it.
    xmlDictReference(dict);
    if (ctxt->dict != nullptr) xmlDictFree(ctxt->dict);
    ctxt->dict = dict;
}

// nsStack holds pairs of prefix and URI, and nsCount counts slots: with nsCount 4 the loop looks
// at slots 2 and 0. Prefixes are compared by pointer, so prefix must come from the context's
// dictionary. A null prefix, the default namespace, matches a null slot.
bool prefixBound(const xmlParserCtxt *ctxt, const xmlChar *prefix) {
    for (int i = ctxt->nsCount - 2; i >= 0; i -= 2)
        if (ctxt->nsStack[i] == prefix) return true;
    return false;
}

// The end of a content parse: what is left of the input, and an element
// left open (the closing of which the content parser reported as 77),
// make the chunk unbalanced.
void checkBalance(xmlParserCtxtPtr ctxt, xmlNodePtr expected) {
    // After a memory failure the unread input says nothing about balance, and the code of that
    // failure must stay.
    if (ctxt->state == XML_PARSER_EOF && ctxt->lastErrorCode == kErrNoMemory) return;
    // The content parser stops at an end tag it has no open element for. For "a</b>" the rest
    // starts with "</" and gives 85; other leftover input gives 86.
    if (ctxt->input != nullptr && startsWith(ctxt, "</", 2)) {
        fatalErrTable(ctxt, kErrNotBalanced, nullptr);
    } else if (ctxt->input != nullptr && lookahead(ctxt, 1)) {
        fatalErrTable(ctxt, kErrExtraContent, nullptr);
    }
    // expected is the node that was current before the content was parsed. The test also replaces
    // a 77 with 85, so callers see one code for an unbalanced chunk.
    if (ctxt->currentNode != expected || ctxt->lastErrorCode == 77)
        fatalErrTable(ctxt, kErrNotBalanced, nullptr);
}

// The order matters. Running out of memory wins over all else, then a well-formed result is 0 even
// if lastErrorCode holds a lesser error. The final 1 keeps a failure without a code from looking
// like success.
int resultOf(const xmlParserCtxt *ctxt) {
    if (ctxt->lastErrorCode == kErrNoMemory) return kErrNoMemory;
    if (ctxt->isWellFormed) return 0;
    return ctxt->lastErrorCode != 0 ? ctxt->lastErrorCode : 1;
}

// Bytes read from the sub-context's first input.
unsigned long bytesConsumed(const xmlParserCtxt *ctxt) {
    // The bottom of the stack is the entity itself; inputs pushed above it for nested entities are
    // not counted here.
    const xmlParserInput *in = ctxt->inputCount > 0 ? ctxt->inputStack[0] : nullptr;
    if (in == nullptr) return 0;
    unsigned long n = in->consumedBytes;
    // consumedBytes is joined by the current offset in the buffer: 4096 consumed and a cursor 100
    // bytes past base make 4196.
    if (in->cur != nullptr && in->base != nullptr && in->cur > in->base)
        n += static_cast<unsigned long>(in->cur - in->base);
    return n;
}

// The test is made before the addition, so the sum stops at the largest value. A wrapped counter
// would turn small again and slip under the amplification limits.
unsigned long addSaturated(unsigned long a, unsigned long b) {
    return b > ~0UL - a ? ~0UL : a + b;
}

// Bytes the calling context has read so far: what it inherited, its
// external entities and its current input.
unsigned long bytesReadBy(const xmlParserCtxt *ctxt) {
    unsigned long n = ctxt->entityBytes;
    // The current input is taken here, not the bottom of the stack as in bytesConsumed.
    const xmlParserInput *in = ctxt->input;
    if (in != nullptr) {
        n = addSaturated(n, in->consumedBytes);
        if (in->cur != nullptr && in->base != nullptr && in->cur > in->base)
            n = addSaturated(n, static_cast<unsigned long>(in->cur - in->base));
    }
    return n;
}

// A sub-context starts with the bytes its caller has read as its own
// entityBytes, so that the amplification guard inside it weighs expansion
// against the whole input read so far, not only the entity's text.
void inheritBytes(xmlParserCtxtPtr sub, const xmlParserCtxt *parent) {
    // A parse without a caller keeps the entityBytes of its new context.
    if (parent != nullptr) sub->entityBytes = bytesReadBy(parent);
}

// Adds the counts of a sub-parse to the calling context and hands its
// last error over. inherited is what inheritBytes gave the sub-context.
void carryBack(xmlParserCtxtPtr parent, xmlParserCtxtPtr sub, unsigned long inherited,
               unsigned long readBytes) {
    if (parent == nullptr) return;
    // What the sub-context was given is taken off again, or the caller's bytes would count twice.
    // If it inherited 1000, ended at 1200 and read 300 bytes itself, own is 200 and the caller
    // gains 500.
    unsigned long own = sub->entityBytes > inherited ? sub->entityBytes - inherited : 0;
    parent->entityCount = addSaturated(parent->entityCount, sub->entityCount);
    parent->entityBytes = addSaturated(parent->entityBytes, addSaturated(own, readBytes));
    // The same stop at the maximum as addSaturated, written out for the unsigned long long range.
    parent->expandedBytes = sub->expandedBytes > ~0ULL - parent->expandedBytes
                                ? ~0ULL
                                : parent->expandedBytes + sub->expandedBytes;
    // A sub-parse that recorded no error leaves the caller's last error as it was.
    if (sub->lastError.code != 0) {
        xmlCopyError(&sub->lastError, &parent->lastError);
        parent->lastErrorCode = sub->lastErrorCode;
    }
    // Running out of memory in the sub-parse stops the caller too: with these values stopped()
    // holds for it, and it reports nothing more.
    if (sub->lastErrorCode == kErrNoMemory && sub->state == XML_PARSER_EOF) {
        parent->lastErrorCode = kErrNoMemory;
        parent->state = XML_PARSER_EOF;
        parent->saxDisabled = 1;
    }
}

// The nodes under the pseudo-root, detached from it.
xmlNodePtr takeChildren(xmlNodePtr root) {
    // The links between siblings stay, so the first node stands for the whole list, which now
    // belongs to the caller. An empty root gives null.
    xmlNodePtr list = root->children;
    for (xmlNodePtr cur = list; cur != nullptr; cur = cur->next) cur->parent = nullptr;
    // The root must forget its children, or freeing it would free the nodes just handed out.
    root->children = nullptr;
    root->last = nullptr;
    return list;
}

// A temporary document that borrows the subsets (and, when asked, the
// namespace list) of doc; released with releaseTempDoc.
xmlDocPtr newTempDoc(xmlDocPtr doc, xmlDictPtr dict, bool shareNs) {
    xmlDocPtr tmp = xmlNewDoc(u("1.0"));
    if (tmp == nullptr) return nullptr;
    tmp->docProperties = XML_DOC_INTERNAL;
    if (dict != nullptr) {
        // The document holds a reference of its own, which xmlFreeDoc drops; it can therefore
        // outlive the context that uses the same dictionary.
        xmlDictReference(dict);
        tmp->dict = dict;
    }
    if (doc != nullptr) {
        // The subsets are borrowed, not copied, so entity and attribute declarations of doc are
        // found during the parse. They still belong to doc.
        tmp->intSubset = doc->intSubset;
        tmp->extSubset = doc->extSubset;
        if (shareNs) tmp->savedNs = doc->savedNs;
    }
    return tmp;
}

void releaseTempDoc(xmlDocPtr tmp) {
    if (tmp == nullptr) return;
    // The borrowed pointers are cleared first, because xmlFreeDoc would otherwise free the subsets
    // and namespaces of the real document.
    tmp->intSubset = nullptr;
    tmp->extSubset = nullptr;
    tmp->savedNs = nullptr;
    xmlFreeDoc(tmp);
}

// Creates a context over an external entity; with a calling context, its
// options are in place before the loader runs (so that it sees them).
xmlParserCtxtPtr entityContext(const xmlChar *URL, const xmlChar *ID, xmlParserCtxtPtr parent) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) return nullptr;
    if (parent != nullptr) {
        ctxt->options = parent->options;
        ctxt->appPrivate = parent->appPrivate;
    }
    xmlParserInputPtr input = xmlLoadExternalEntity(reinterpret_cast<const char *>(URL),
                                                    reinterpret_cast<const char *>(ID), ctxt);
    // A failed load and a failed push end the same way, with null, which externalEntity turns into
    // 27.
    if (input == nullptr || inputPush(ctxt, input) < 0) {
        xmlFreeInputStream(input);
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    // Relative references inside the entity are resolved against the entity's own place; a
    // directory that is already set is kept.
    if (ctxt->baseDirectory == nullptr && URL != nullptr)
        ctxt->baseDirectory = xmlParserGetDirectory(reinterpret_cast<const char *>(URL));
    return ctxt;
}

// Encoding from the first bytes and the text declaration of an external
// parsed entity; false when the declaration names an encoding that cannot
// be read.
bool readEntityHead(xmlParserCtxtPtr ctxt) {
    growIfNeeded(ctxt);
    // Detection looks at four bytes, so a shorter entity keeps the encoding it has.
    if (lookahead(ctxt, 4)) {
        xmlCharEncoding enc = xmlDetectCharEncoding(ctxt->input->cur, 4);
        if (enc != XML_CHAR_ENCODING_NONE) xmlSwitchEncoding(ctxt, enc);
    }
    // The sixth byte must be a blank, so that an instruction such as <?xml-stylesheet ...?> is not
    // taken for a text declaration. The lookahead of 6 makes cur[5] readable.
    if (startsWith(ctxt, "<?xml", 5) && lookahead(ctxt, 6) && isBlankByte(ctxt->input->cur[5])) {
        xmlParseTextDecl(ctxt);
        if (ctxt->lastErrorCode == kErrUnsupportedEncoding) return false;
    }
    return true;
}

// Only xmlParseCtxtExternalEntity turns the check on; the other callers pass the defaults.
struct ExternalOptions {
    bool checkVersion = false;  // raise 109 when the versions differ
};

int externalEntity(xmlDocPtr doc, xmlParserCtxtPtr parent, xmlSAXHandlerPtr sax, void *userData,
                   int depth, const xmlChar *URL, const xmlChar *ID, xmlNodePtr *list,
                   ExternalOptions opts) {
    // Cleared before the first return, so the caller finds null in the list after any failure.
    if (list != nullptr) *list = nullptr;
    int limit = parent != nullptr ? entityDepthLimit(parent) : 40;
    // The limit itself is still allowed: without XML_PARSE_HUGE, depth 40 is parsed and 41
    // refused.
    if (depth > limit) {
        // While nested calls unwind, the caller may already carry this code; the test keeps one
        // loop from being reported at every level.
        if (parent != nullptr && parent->lastErrorCode != kErrEntityLoop)
            fatalErrTable(parent, kErrEntityLoop, nullptr);
        return kErrEntityLoop;
    }
    if ((URL == nullptr && ID == nullptr) || doc == nullptr) return -1;
    xmlParserCtxtPtr ctxt = entityContext(URL, ID, parent);
    if (ctxt == nullptr) return kWarnUndeclaredEntity;

    xmlSAXHandlerPtr ownTable = nullptr;
    if (sax != nullptr) {
        // The caller's table is only lent to the context. Its own is kept aside to be put back
        // before the context is freed.
        ownTable = ctxt->saxHandler;
        ctxt->saxHandler = sax;
    }
    // Without user data the callbacks receive the new context itself, which is what the
    // tree-building callbacks expect.
    ctxt->callbackData = userData != nullptr ? userData : ctxt;
    if (parent != nullptr) {
        ctxt->appPrivate = parent->appPrivate;
        ctxt->loadSubsetFlags = parent->loadSubsetFlags;
        ctxt->validating = parent->validating;
        ctxt->inExternalEntity = parent->inExternalEntity;
        ctxt->recordNodeInfo = parent->recordNodeInfo;
        ctxt->substituteEntities = parent->substituteEntities;
        ctxt->keepBlanks = parent->keepBlanks;
        ctxt->pedantic = parent->pedantic;
        ctxt->recovery = parent->recovery;
        ctxt->useDictNames = parent->useDictNames;
        ctxt->standalone = parent->standalone;
        ctxt->hasExtSubset = parent->hasExtSubset;
        ctxt->hasPEReferences = parent->hasPEReferences;
        // Both attribute tables are shared by pointer and stay the caller's; they are taken out of
        // the context again before it is freed.
        ctxt->defaultAttrs = parent->defaultAttrs;
        ctxt->specialAttrs = parent->specialAttrs;
        ctxt->validCtxt.error = parent->validCtxt.error;
        ctxt->validCtxt.warning = parent->validCtxt.warning;
        ctxt->validCtxt.userData = parent->validCtxt.userData;
    } else {
        ctxt->inExternalEntity = 2;
        ctxt->validating = 0;
        ctxt->loadSubsetFlags = 0;
    }
    inheritBytes(ctxt, parent);
    // Saved before parsing, since nested entities raise entityBytes and carryBack needs the
    // starting value to find the difference.
    const unsigned long inherited = ctxt->entityBytes;
    if (doc->dict != nullptr) {
        // The nodes end up in doc, so their names have to come from its dictionary, not from one
        // that goes away with this context.
        shareDict(ctxt, doc->dict);
        ctxt->useDictNames = 1;
    }

    xmlDocPtr tmp = newTempDoc(doc, ctxt->dict, false);
    xmlNodePtr root = tmp != nullptr ? xmlNewDocNode(tmp, nullptr, u("pseudoroot"), nullptr)
                                     : nullptr;
    int ret = -1;
    unsigned long readBytes = 0;
    if (tmp == nullptr || root == nullptr) {
        errMemory(parent != nullptr ? parent : ctxt, nullptr);
        if (root != nullptr) xmlFreeNode(root);
    } else {
        if (doc->url != nullptr) tmp->url = xmlStrdup(doc->url);
        xmlAddChild(reinterpret_cast<xmlNodePtr>(tmp), root);
        // Nodes are built for doc unless it has no content yet: then the
        // temporary document keeps the builder from placing them at the
        // top of doc.
        if (doc->children != nullptr) {
            ctxt->document = doc;
            root->doc = doc;
        } else {
            ctxt->document = tmp;
        }
        // Each step needs the one before it: names, then the pseudo-root as current node, then the
        // encoding, which must be settled before content is read. If one fails, no content is
        // parsed and the result comes from the context's error state.
        if (prepareNames(ctxt) && nodePush(ctxt, root) >= 0 && readEntityHead(ctxt)) {
            // The declared version is known only after readEntityHead. A 1.0 caller with an entity
            // declaring 1.1 raises 109; a caller of another version, or an entity without a
            // declared version, is not checked.
            if (opts.checkVersion && parent != nullptr && parent->xmlVersion != nullptr &&
                xmlStrEqual(parent->xmlVersion, u("1.0")) && ctxt->input->declaredVersion != nullptr &&
                !xmlStrEqual(ctxt->input->declaredVersion, u("1.0")))
                fatalErr(ctxt, kErrVersionMismatch, "Version mismatch between document and entity\n");
            ctxt->state = XML_PARSER_CONTENT;
            // References inside the entity count their nesting from here, which is what makes the
            // depth limit work across contexts.
            ctxt->entityDepth = depth;
            xmlParseContent(ctxt);
            checkBalance(ctxt, root);
        }
        ret = resultOf(ctxt);
        readBytes = bytesConsumed(ctxt);
        xmlNodePtr nodes = takeChildren(root);
        // The pseudo-root's name is the temporary document's, whatever
        // document the nodes were built for.
        root->doc = tmp;
        // The nodes are handed out only on full success and with a list to put them in; otherwise
        // nobody would own them, so they are freed.
        if (ret == 0 && list != nullptr) {
            xmlSetListDoc(nodes, doc);
            *list = nodes;
        } else {
            xmlFreeNodeList(nodes);
        }
    }
    carryBack(parent, ctxt, inherited, readBytes);
    // xmlFreeParserCtxt frees the context's handler table, so the caller's must be out of it by
    // then.
    if (sax != nullptr) ctxt->saxHandler = ownTable;
    ctxt->document = nullptr;
    ctxt->defaultAttrs = nullptr;
    ctxt->specialAttrs = nullptr;
    xmlFreeParserCtxt(ctxt);
    // This also frees the pseudo-root, which still hangs in the temporary document.
    releaseTempDoc(tmp);
    return ret;
}

}  // namespace

int parseExternalEntityPrivate(xmlDocPtr doc, xmlParserCtxtPtr ctxt, xmlSAXHandlerPtr sax,
                               void *userData, int depth, const xmlChar *URL, const xmlChar *ID,
                               xmlNodePtr *list) {
    return externalEntity(doc, ctxt, sax, userData, depth, URL, ID, list, ExternalOptions{});
}

int parseBalancedForEntity(xmlParserCtxtPtr parent, const xmlChar *text, xmlNodePtr *list) {
    if (list != nullptr) *list = nullptr;
    // The caller's depth is tested as it stands and copied to the sub-context below; this function
    // does not raise it.
    if (parent->entityDepth > entityDepthLimit(parent)) {
        if (parent->lastErrorCode != kErrEntityLoop) fatalErrTable(parent, kErrEntityLoop, nullptr);
        return kErrEntityLoop;
    }
    size_t len = std::strlen(reinterpret_cast<const char *>(text));
    if (len == 0) return 0;  // empty replacement: nothing to build
    if (len > static_cast<size_t>(INT_MAX)) {
        errMemory(parent, nullptr);
        return kErrNoMemory;
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) {
        errMemory(parent, nullptr);
        return kErrNoMemory;
    }
    xmlParserInputPtr input = xmlNewStringInputStream(ctxt, text);
    // Line ends are normalised when XML text is first read, so a carriage return in replacement
    // text, for instance from &#13;, is real data and must not be turned into a line feed.
    if (input != nullptr) input->keepCarriageReturns = 1;
    if (input == nullptr || inputPush(ctxt, input) < 0) {
        xmlFreeInputStream(input);
        xmlFreeParserCtxt(ctxt);
        errMemory(parent, nullptr);
        return kErrNoMemory;
    }
    // The entity's content is parsed as the caller parses: same names,
    // callbacks, options and attribute tables.
    shareDict(ctxt, parent->dict);
    xmlSAXHandlerPtr ownTable = ctxt->saxHandler;
    ctxt->saxHandler = parent->saxHandler;
    // When the caller's callbacks work on its own context, those of the sub-parse must get the
    // sub-context, or nodes would be built at the caller's position. Other user data is passed on
    // as it is.
    ctxt->callbackData = parent->callbackData == parent ? ctxt : parent->callbackData;
    ctxt->options = parent->options;
    ctxt->substituteEntities = parent->substituteEntities;
    ctxt->keepBlanks = parent->keepBlanks;
    ctxt->pedantic = parent->pedantic;
    ctxt->recovery = parent->recovery;
    ctxt->useDictNames = parent->useDictNames;
    ctxt->appPrivate = parent->appPrivate;
    ctxt->standalone = parent->standalone;
    ctxt->hasExtSubset = parent->hasExtSubset;
    ctxt->hasPEReferences = parent->hasPEReferences;
    ctxt->inExternalEntity = parent->inExternalEntity;
    ctxt->validating = 0;
    ctxt->loadSubsetFlags = parent->loadSubsetFlags;
    // Validation is off in the sub-context, so ID detection is asked for separately when the
    // caller validates or substitutes entities.
    if (parent->validating || parent->substituteEntities) ctxt->loadSubsetFlags |= XML_DETECT_IDS;
    ctxt->defaultAttrs = parent->defaultAttrs;
    ctxt->specialAttrs = parent->specialAttrs;
    ctxt->parseMode = parent->parseMode;
    ctxt->entityDepth = parent->entityDepth;
    inheritBytes(ctxt, parent);
    const unsigned long inherited = ctxt->entityBytes;

    xmlDocPtr tmp = nullptr;
    xmlDocPtr doc = parent->document;
    // A caller without a document gets a temporary one; otherwise tmp stays null and its release
    // at the end does nothing.
    if (doc == nullptr) {
        tmp = newTempDoc(nullptr, ctxt->dict, false);
        doc = tmp;
    }
    xmlNodePtr root = doc != nullptr ? xmlNewDocNode(doc, nullptr, u("pseudoroot"), nullptr) : nullptr;
    int ret = kErrNoMemory;
    xmlNodePtr savedFirst = nullptr;
    xmlNodePtr savedLast = nullptr;
    if (root == nullptr) {
        errMemory(parent, nullptr);
    } else {
        ctxt->document = doc;
        // The document's children step aside so that the pseudo-root is
        // the only place the builder can put nodes.
        savedFirst = doc->children;
        savedLast = doc->last;
        doc->children = nullptr;
        doc->last = nullptr;
        xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), root);
        bool ready = prepareNames(ctxt) && nodePush(ctxt, root) >= 0;
        // The caller's bindings are pushed from the outermost inwards, so inner ones still hide
        // outer ones. The pointers can be reused as they are because both contexts share one
        // dictionary.
        for (int i = 0; ready && i + 1 < parent->nsCount; i += 2)
            ready = bindingPush(ctxt, parent->nsStack[i], parent->nsStack[i + 1]);
        if (ready) {
            ctxt->state = XML_PARSER_CONTENT;
            xmlParseContent(ctxt);
            checkBalance(ctxt, root);
        }
        ret = resultOf(ctxt);
        xmlNodePtr nodes = takeChildren(root);
        if (ret == 0 && list != nullptr)
            *list = nodes;
        else
            xmlFreeNodeList(nodes);
        // The pseudo-root leaves the document before the saved children return, on success and on
        // failure alike, so the caller's tree looks as it did before.
        xmlUnlinkNode(root);
        xmlFreeNode(root);
        doc->children = savedFirst;
        doc->last = savedLast;
    }
    // An error in replacement text makes the referring document ill formed too; carryBack does not
    // pass this flag on.
    if (!ctxt->isWellFormed) parent->isWellFormed = 0;
    // No bytes are reported as read: the replacement text came from memory, not from a newly
    // loaded input.
    carryBack(parent, ctxt, inherited, 0);
    ctxt->saxHandler = ownTable;
    ctxt->document = nullptr;
    ctxt->defaultAttrs = nullptr;
    ctxt->specialAttrs = nullptr;
    xmlFreeParserCtxt(ctxt);
    releaseTempDoc(tmp);
    return ret;
}

}  // namespace orvex::parser

using namespace orvex::parser;

extern "C" {

ORVEX_API int xmlParseBalancedChunkMemoryRecover(xmlDocPtr doc, xmlSAXHandlerPtr sax,
                                                 void *user_data, int depth,
                                                 const xmlChar *string, xmlNodePtr *lst,
                                                 int recover) {
    if (lst != nullptr) *lst = nullptr;
    // There is no context whose options could raise the limit, so it is fixed at 40.
    if (depth > 40) return kErrEntityLoop;
    if (string == nullptr) return -1;
    size_t len = std::strlen(reinterpret_cast<const char *>(string));
    // An empty chunk is an error here, while parseBalancedForEntity takes empty text as a success.
    if (len == 0 || len > static_cast<size_t>(INT_MAX)) return -1;
    xmlParserCtxtPtr ctxt =
        xmlCreateMemoryParserCtxt(reinterpret_cast<const char *>(string), static_cast<int>(len));
    if (ctxt == nullptr) return -1;
    ctxt->callbackData = ctxt;
    xmlSAXHandlerPtr ownTable = nullptr;
    if (sax != nullptr) {
        ownTable = ctxt->saxHandler;
        ctxt->saxHandler = sax;
        // user_data counts only together with a handler table; without sax the context's own
        // callbacks keep the context as their data.
        if (user_data != nullptr) ctxt->callbackData = user_data;
    }
    if (doc != nullptr && doc->dict != nullptr) {
        shareDict(ctxt, doc->dict);
        ctxt->useDictNames = 1;
    } else {
        // Without a dictionary in doc, the nodes must not hold strings of the context's
        // dictionary, since they outlive it.
        applyOptions(ctxt, XML_PARSE_NODICT, nullptr);
    }
    xmlDocPtr tmp = newTempDoc(doc, doc != nullptr ? doc->dict : nullptr, true);
    xmlNodePtr root = tmp != nullptr ? xmlNewDocNode(tmp, nullptr, u("pseudoroot"), nullptr)
                                     : nullptr;
    if (tmp == nullptr || root == nullptr) {
        if (root != nullptr) xmlFreeNode(root);
        if (sax != nullptr) ctxt->saxHandler = ownTable;
        xmlFreeParserCtxt(ctxt);
        releaseTempDoc(tmp);
        return -1;
    }
    xmlAddChild(reinterpret_cast<xmlNodePtr>(tmp), root);
    ctxt->document = tmp;
    if (doc != nullptr) {
        root->doc = doc;
        // Called for its side effect: looking up "xml" on the document makes sure that namespace
        // exists in its savedNs list. The list head may change by this, so it is copied to tmp
        // again afterwards.
        xmlSearchNs(doc, reinterpret_cast<xmlNodePtr>(doc), u("xml"));
        tmp->savedNs = doc->savedNs;
    }
    xmlNodePtr savedFirst = nullptr;
    xmlNodePtr savedLast = nullptr;
    if (doc != nullptr) {
        // While the chunk is parsed, doc looks empty, so the builder cannot attach nodes to its
        // real children. They must be put back on every path from here.
        savedFirst = doc->children;
        savedLast = doc->last;
        doc->children = nullptr;
        doc->last = nullptr;
    }
    if (prepareNames(ctxt) && nodePush(ctxt, root) >= 0) {
        ctxt->state = XML_PARSER_CONTENT;
        ctxt->entityDepth = depth;
        ctxt->validating = 0;
        ctxt->loadSubsetFlags = 0;
        xmlParseContent(ctxt);
        checkBalance(ctxt, root);
    }
    if (doc != nullptr) {
        doc->children = savedFirst;
        doc->last = savedLast;
    }
    int ret = resultOf(ctxt);
    if (ctxt->lastErrorCode == kErrNoMemory) ret = kErrNoMemory;
    xmlNodePtr nodes = takeChildren(root);
    // With recover equal to 1 the nodes built so far are handed out even with a nonzero result, so
    // such a caller has to free the list after an error too.
    if (lst != nullptr && (ret == 0 || recover == 1)) {
        xmlSetListDoc(nodes, doc);
        *lst = nodes;
    } else {
        xmlFreeNodeList(nodes);
    }
    if (sax != nullptr) ctxt->saxHandler = ownTable;
    ctxt->document = nullptr;
    xmlFreeParserCtxt(ctxt);
    releaseTempDoc(tmp);
    return ret;
}

ORVEX_API int xmlParseBalancedChunkMemory(xmlDocPtr doc, xmlSAXHandlerPtr sax, void *user_data,
                                          int depth, const xmlChar *string, xmlNodePtr *lst) {
    return xmlParseBalancedChunkMemoryRecover(doc, sax, user_data, depth, string, lst, 0);
}

ORVEX_API int xmlParseExternalEntity(xmlDocPtr doc, xmlSAXHandlerPtr sax, void *user_data,
                                     int depth, const xmlChar *URL, const xmlChar *ID,
                                     xmlNodePtr *lst) {
    // With no calling context, the depth limit is 40 and neither counts nor errors are carried
    // back.
    return externalEntity(doc, nullptr, sax, user_data, depth, URL, ID, lst, ExternalOptions{});
}

ORVEX_API int xmlParseCtxtExternalEntity(xmlParserCtxtPtr ctx, const xmlChar *URL,
                                         const xmlChar *ID, xmlNodePtr *lst) {
    if (lst != nullptr) *lst = nullptr;
    if (ctx == nullptr) return -1;
    // This tests the present level, while externalEntity tests the next one. At the usual limit, a
    // context at depth 40 passes here and is refused there, as 41.
    if (ctx->entityDepth > entityDepthLimit(ctx)) {
        if (ctx->lastErrorCode != kErrEntityLoop) fatalErrTable(ctx, kErrEntityLoop, nullptr);
        return kErrEntityLoop;
    }
    if ((URL == nullptr && ID == nullptr) || ctx->document == nullptr) return -1;
    // Null makes externalEntity use its new context as callback data, so the tree builder does not
    // work on the calling context.
    void *userData = ctx->callbackData == ctx ? nullptr : ctx->callbackData;
    ExternalOptions opts;
    opts.checkVersion = true;
    // The entity's content is one level deeper: an entity that refers to
    // itself ends at the depth limit instead of recursing for ever.
    return externalEntity(ctx->document, ctx, ctx->saxHandler, userData, ctx->entityDepth + 1, URL,
                          ID, lst, opts);
}

ORVEX_API xmlParserErrors xmlParseInNodeContext(xmlNodePtr node, const char *data, int datalen,
                                                int options, xmlNodePtr *lst) {
    auto status = [](int v) { return static_cast<xmlParserErrors>(v); };
    if (lst == nullptr || node == nullptr || data == nullptr || datalen < 0) return status(1);
    *lst = nullptr;
    // Only node types that can stand in document content, and documents themselves, give a place
    // to parse; declarations and the like are refused with 1.
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PROCESSING_INSTRUCTION_NODE:
    case XML_COMMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: break;
    default: return status(1);
    }
    // Text, comments and similar nodes cannot hold content, so the nearest enclosing element or
    // document is used. A node detached from both ends the climb at null.
    while (node != nullptr && node->type != XML_ELEMENT_NODE && node->type != XML_DOCUMENT_NODE &&
           node->type != XML_HTML_DOCUMENT_NODE)
        node = node->parent;
    if (node == nullptr) return status(1);
    xmlDocPtr doc = node->type == XML_ELEMENT_NODE ? node->doc : reinterpret_cast<xmlDocPtr>(node);
    // Only XML documents: the HTML parser has no content entry yet.
    if (doc == nullptr || doc->type != XML_DOCUMENT_NODE) return status(1);

    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(data, datalen);
    if (ctxt == nullptr) return status(2);
    xmlNodePtr fake = xmlNewDocComment(doc, nullptr);
    if (fake == nullptr) {
        xmlFreeParserCtxt(ctxt);
        return status(2);
    }
    // The marker becomes the last child, so that all the parser appends comes after it and can be
    // cut off again. It also keeps leading text apart from a text node already there.
    xmlAddChild(node, fake);
    if (doc->dict != nullptr) {
        shareDict(ctxt, doc->dict);
        ctxt->useDictNames = 1;
    } else {
        options |= XML_PARSE_NODICT;
    }
    applyOptions(ctxt, options, nullptr);
    ctxt->document = doc;
    bool ready = prepareNames(ctxt);
    // For a document node nothing is pushed, so there is no current node and no binding, and
    // checkBalance below expects null.
    if (ready && node->type == XML_ELEMENT_NODE) {
        ready = nodePush(ctxt, node) >= 0;
        // Bindings are collected from the node outwards, and a prefix already bound is skipped, so
        // the nearest declaration wins. With p bound to "y" on the node and to "x" on its parent,
        // only "y" is pushed.
        for (xmlNodePtr cur = node; ready && cur != nullptr && cur->type == XML_ELEMENT_NODE;
             cur = cur->parent) {
            for (xmlNsPtr ns = cur->nsDecls; ready && ns != nullptr; ns = ns->next) {
                const xmlChar *prefix = nullptr;
                if (ns->prefix != nullptr) {
                    // prefixBound compares pointers, so the prefix is interned before the test.
                    prefix = xmlDictLookup(ctxt->dict, ns->prefix, -1);
                    if (prefix == nullptr) {
                        errMemory(ctxt, nullptr);
                        ready = false;
                        break;
                    }
                }
                if (prefixBound(ctxt, prefix)) continue;
                const xmlChar *href = xmlDictLookup(ctxt->dict, ns->href != nullptr ? ns->href : u(""), -1);
                if (href == nullptr) {
                    errMemory(ctxt, nullptr);
                    ready = false;
                    break;
                }
                ready = bindingPush(ctxt, prefix, href);
            }
        }
    }
    if (ready) {
        ctxt->state = XML_PARSER_CONTENT;
        if (ctxt->validating || ctxt->substituteEntities) ctxt->loadSubsetFlags |= XML_SKIP_IDS;
        xmlParseContent(ctxt);
        checkBalance(ctxt, node->type == XML_ELEMENT_NODE ? node : nullptr);
    }
    ctxt->nsCount = 0;
    // If the preparation failed without leaving a code, 2 is returned, so that a parse that never
    // ran cannot yield 0.
    int ret = ready ? resultOf(ctxt) : (ctxt->lastErrorCode != 0 ? ctxt->lastErrorCode : 2);

    // Everything after the marker is what was parsed.
    xmlNodePtr first = fake->next;
    fake->next = nullptr;
    // last is set back to the marker before it is unlinked; unlinking then makes the child before
    // the marker the last one again, as it was at the start.
    node->last = fake;
    for (xmlNodePtr cur = first; cur != nullptr; cur = cur->next) cur->parent = nullptr;
    if (first != nullptr) first->prev = nullptr;
    xmlUnlinkNode(fake);
    xmlFreeNode(fake);
    // On failure the new nodes are freed; in both cases the node has its former children back.
    if (ret == 0)
        *lst = first;
    else
        xmlFreeNodeList(first);
    ctxt->document = nullptr;
    xmlFreeParserCtxt(ctxt);
    return status(ret);
}

ORVEX_API int xmlParseExtParsedEnt(xmlParserCtxtPtr ctxt) {
    // Unlike the other entry points here, this one parses in the caller's own context and leaves
    // freeing it to the caller.
    if (ctxt == nullptr || ctxt->input == nullptr) return -1;
    xmlDefaultSAXHandlerInit();
    if (!prepareNames(ctxt)) return -1;
    growIfNeeded(ctxt);
    xmlSAXHandler *sax = ctxt->saxHandler;
    if (sax != nullptr && sax->setDocumentLocator != nullptr)
        sax->setDocumentLocator(ctxt->callbackData, &xmlDefaultSAXLocator);
    if (lookahead(ctxt, 4)) {
        xmlCharEncoding enc = xmlDetectCharEncoding(ctxt->input->cur, 4);
        if (enc != XML_CHAR_ENCODING_NONE) xmlSwitchEncoding(ctxt, enc);
    }
    if (!lookahead(ctxt, 1)) fatalErrTable(ctxt, 4, nullptr);
    if (startsWith(ctxt, "<?xml", 5) && lookahead(ctxt, 6) && isBlankByte(ctxt->input->cur[5])) {
        xmlParseXMLDecl(ctxt);
        // An encoding that cannot be read ends the parse before startDocument, so endDocument is
        // not called either.
        if (ctxt->lastErrorCode == kErrUnsupportedEncoding) return -1;
        skipBlanks(ctxt);
    } else if (ctxt->xmlVersion == nullptr) {
        ctxt->xmlVersion = xmlStrdup(u("1.0"));
        if (ctxt->xmlVersion == nullptr) {
            errMemory(ctxt, nullptr);
            return -1;
        }
    }
    sax = ctxt->saxHandler;
    if (sax != nullptr && !ctxt->saxDisabled && sax->startDocument != nullptr)
        sax->startDocument(ctxt->callbackData);
    ctxt->state = XML_PARSER_CONTENT;
    ctxt->validating = 0;
    ctxt->loadSubsetFlags = 0;
    ctxt->entityDepth = 0;
    xmlParseContent(ctxt);
    // In this state the parse was ended early, so input left over is no sign of an unbalanced
    // entity.
    if (ctxt->state != XML_PARSER_EOF) {
        if (startsWith(ctxt, "</", 2))
            fatalErrTable(ctxt, kErrNotBalanced, nullptr);
        else if (lookahead(ctxt, 1))
            fatalErrTable(ctxt, kErrExtraContent, nullptr);
    }
    sax = ctxt->saxHandler;
    if (sax != nullptr && sax->endDocument != nullptr) sax->endDocument(ctxt->callbackData);
    // The result tells only success from failure; the code itself stays in the context's
    // lastErrorCode.
    return ctxt->isWellFormed ? 0 : -1;
}

}  // extern "C"
