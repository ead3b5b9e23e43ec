// Private interface of DTD validation: the validity-error routine, string
// ownership of declarations, qualified-name helpers, the value-syntax and
// name rules, and the hooks the tree calls so that ID and reference records
// never outlive their attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <orvex/dict.h>
#include <orvex/tree.h>
#include <orvex/valid.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "valid/attr_records.h"

namespace orvex::valid {

// --- error codes of the validity domain used here --------------------------

constexpr int kErrInternal = 1;
constexpr int kErrNoMemory = 2;
constexpr int kErrAttributeDefault = 500;
constexpr int kErrAttributeRedefined = 501;
constexpr int kErrElemRedefined = 509;
constexpr int kErrIdRedefined = 513;
constexpr int kErrMultipleId = 520;
constexpr int kErrNotationRedefined = 526;

// --- the validity-error routine ---------------------------------------------
//
// Messages go to ctxt's error (or warning) callback with its userData, or to
// the thread's handlers without a context. A context embedded in a parser
// context passes the parser context along, so that its location and
// handlers apply. The record's extra texts are the first argument (twice)
// and the third.

// An error without node; extra, when given, is the message's one argument.
void errValid(xmlValidCtxt *ctxt, int code, const char *msg, const char *extra);
// An error about node with up to three string arguments.
void errValidNode(xmlValidCtxt *ctxt, const void *node, int code, const char *msg,
                  const xmlChar *s1, const xmlChar *s2, const xmlChar *s3);
// The same with a number as the second argument; the record then carries
// s1 and s3 as its first two extra texts and n as its extra number.
void errValidNodeNr(xmlValidCtxt *ctxt, const void *node, int code, const char *msg,
                    const xmlChar *s1, int n, const xmlChar *s3);
// A warning about node through the context's warning callback.
void warnValidNode(xmlValidCtxt *ctxt, const void *node, int code, const char *msg,
                   const xmlChar *s1, const xmlChar *s2, const xmlChar *s3);
// "Memory allocation failed : <extra>\n" (or without extra) at level fatal.
void errMemory(xmlValidCtxt *ctxt, const char *extra);

// The parser context a validation context is embedded in, or nullptr.
void *embeddingParser(const xmlValidCtxt *ctxt);
inline bool isEmbedded(const xmlValidCtxt *ctxt) {
    return ctxt != nullptr &&
           (ctxt->marker == XML_VCTXT_EMBEDDED || ctxt->marker == XML_VCTXT_DTD_FINISHED);
}
// Streaming mode: the push validator has open elements, so attribute nodes
// do not outlive the event.
inline bool isStreaming(const xmlValidCtxt *ctxt) {
    return ctxt != nullptr && ctxt->stateDepth > 0;
}

// --- strings of records ---------------------------------------------------------

inline xmlDictPtr dictOf(const xmlDoc *doc) { return doc != nullptr ? doc->dict : nullptr; }

inline size_t byteLength(const xmlChar *s) {
    return s == nullptr ? 0 : std::strlen(reinterpret_cast<const char *>(s));
}

// A copy of n bytes plus a NUL; nullptr on failure (not reported).
xmlChar *copyBytes(const xmlChar *s, size_t n);
inline xmlChar *copyString(const xmlChar *s) {
    return s == nullptr ? nullptr : copyBytes(s, byteLength(s));
}

// A string for a record of doc: interned in its dictionary when it has one,
// else copied. nullptr for s == nullptr or on failure (*failed is then set).
const xmlChar *docString(const xmlDoc *doc, const xmlChar *s, size_t n, bool *failed);
inline const xmlChar *docString(const xmlDoc *doc, const xmlChar *s, bool *failed) {
    return docString(doc, s, byteLength(s), failed);
}

// Frees a string of a record of doc unless doc's dictionary owns it.
inline void freeDocString(const xmlDoc *doc, const xmlChar *s) {
    if (s == nullptr) return;
    xmlDictPtr dict = dictOf(doc);
    if (dict != nullptr && xmlDictOwns(dict, s) == 1) return;
    xmlFree(const_cast<xmlChar *>(s));
}

// --- qualified names ---------------------------------------------------------------

// prefix ":" local in an inline buffer (allocated when longer), or local
// itself without prefix. get() is nullptr after an allocation failure.
class QName {
public:
    QName(const xmlChar *local, const xmlChar *prefix);
    ~QName();
    QName(const QName &) = delete;
    QName &operator=(const QName &) = delete;
    const xmlChar *get() const { return name_; }

private:
    xmlChar inline_[64];
    const xmlChar *name_ = nullptr;
    xmlChar *heap_ = nullptr;
};

// A name split at its first colon: "p:a" gives prefix "p" and local "a";
// a name without colon, or starting with one, is not split. ok() is false
// after an allocation failure.
class SplitName {
public:
    explicit SplitName(const xmlChar *name);
    ~SplitName();
    SplitName(const SplitName &) = delete;
    SplitName &operator=(const SplitName &) = delete;
    bool ok() const { return ok_; }
    const xmlChar *local() const { return local_; }
    const xmlChar *prefix() const { return prefix_; }

private:
    xmlChar inline_[64];
    const xmlChar *local_ = nullptr;
    const xmlChar *prefix_ = nullptr;
    xmlChar *heap_ = nullptr;
    bool ok_ = true;
};

// --- value syntax and name rules ----------------------------------------------------

// Whether value has the syntax of declared type type under the name rules
// of doc (fourth-edition classes for a document parsed with the old-10
// option, fifth-edition ranges otherwise or without document).
bool validValue(const xmlDoc *doc, int type, const xmlChar *value);
bool validName(const xmlDoc *doc, const xmlChar *value);
bool validNames(const xmlDoc *doc, const xmlChar *value);
bool validNmtoken(const xmlDoc *doc, const xmlChar *value);
bool validNmtokens(const xmlDoc *doc, const xmlChar *value);

// --- declarations ------------------------------------------------------------------------

// Links the attribute declarations of copy into the attribute lists of its
// element declarations, in the order the lists of source have. For a DTD
// copy whose tables were copied with the table-copy functions.
void relinkCopiedAttributes(xmlDtd *source, xmlDtd *copy);

// Releases the compiled content model of an element declaration.
void freeCompiledModel(xmlElement *elem);

}  // namespace orvex::valid
