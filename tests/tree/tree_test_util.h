// Helpers of the tree tests: string conversions, a structured-error log,
// list descriptions and structural checks, and documents with entities and
// attribute declarations built directly in the DTD's tables (the parser and
// the declaration functions that would fill them come later).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <orvex/entities.h>
#include <orvex/globals.h>
#include <orvex/hash.h>
#include <orvex/tree.h>
#include <orvex/valid.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

namespace treetest {

inline const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

inline std::string S(const xmlChar *s) {
    return s == nullptr ? std::string("<null>") : std::string(reinterpret_cast<const char *>(s));
}

// The text of a new string, which is freed.
inline std::string take(xmlChar *s) {
    std::string r = S(s);
    xmlFree(s);
    return r;
}

struct RaisedError {
    int domain;
    int code;
    int level;
    std::string message;
    std::string extra1;
    void *node;
};

// Collects the errors raised on this thread while it exists.
class ErrorLog {
public:
    ErrorLog() { xmlSetStructuredErrorFunc(this, &ErrorLog::collect); }
    ~ErrorLog() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
    ErrorLog(const ErrorLog &) = delete;
    ErrorLog &operator=(const ErrorLog &) = delete;

    const std::vector<RaisedError> &errors() const { return errors_; }
    std::vector<int> codes() const {
        std::vector<int> r;
        for (const auto &e : errors_) r.push_back(e.code);
        return r;
    }
    void clear() { errors_.clear(); }

private:
    static void collect(void *data, xmlErrorPtr err) {
        auto *self = static_cast<ErrorLog *>(data);
        self->errors_.push_back({err->domain, err->code, err->level,
                                 err->message != nullptr ? err->message : "",
                                 err->extraText1 != nullptr ? err->extraText1 : "", err->node});
    }
    std::vector<RaisedError> errors_;
};

// One letter per node and its text: T(text) t(textnoenc) C(cdata) R(ref)
// E(element) M(comment) P(pi) A(attribute), separated by nothing.
inline std::string describe(const xmlNode *list) {
    std::string r;
    for (const xmlNode *n = list; n != nullptr; n = n->next) {
        switch (n->type) {
        case XML_TEXT_NODE:
            r += (n->name == xmlStringTextNoenc ? "t(" : "T(") + S(n->content) + ")";
            break;
        case XML_CDATA_SECTION_NODE: r += "C(" + S(n->content) + ")"; break;
        case XML_ENTITY_REF_NODE: r += "R(" + S(n->name) + ")"; break;
        case XML_ELEMENT_NODE: r += "E(" + S(n->name) + ")"; break;
        case XML_COMMENT_NODE: r += "M(" + S(n->content) + ")"; break;
        case XML_PROCESSING_INSTRUCTION_NODE: r += "P(" + S(n->name) + ")"; break;
        case XML_ATTRIBUTE_NODE: r += "A(" + S(n->name) + ")"; break;
        case XML_DTD_NODE: r += "D"; break;
        default: r += "?"; break;
        }
    }
    return r;
}

inline std::string describeProps(const xmlNode *elem) {
    return describe(reinterpret_cast<const xmlNode *>(elem->properties));
}

// Checks the links of a child list: prev/next agree, every node has
// parent as its parent, first and last match the parent's pointers.
inline ::testing::AssertionResult linksConsistent(const xmlNode *parent) {
    const xmlNode *prev = nullptr;
    for (const xmlNode *n = parent->children; n != nullptr; n = n->next) {
        if (n->prev != prev) return ::testing::AssertionFailure() << "prev link broken";
        if (n->parent != parent) return ::testing::AssertionFailure() << "parent link broken";
        prev = n;
    }
    if (parent->last != prev) return ::testing::AssertionFailure() << "last pointer wrong";
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult propLinksConsistent(const xmlNode *elem) {
    const xmlAttr *prev = nullptr;
    for (const xmlAttr *a = elem->properties; a != nullptr; a = a->next) {
        if (a->prev != prev) return ::testing::AssertionFailure() << "prev link broken";
        if (a->parent != elem) return ::testing::AssertionFailure() << "parent link broken";
        prev = a;
    }
    return ::testing::AssertionSuccess();
}

inline xmlDtdPtr internalSubset(xmlDocPtr doc) {
    if (doc->intSubset == nullptr) xmlCreateIntSubset(doc, X("doc"), nullptr, nullptr);
    return doc->intSubset;
}

// An entity declared in doc's internal subset (or external with ext).
inline xmlEntityPtr addEntity(xmlDocPtr doc, const char *name, const char *content,
                              xmlEntityType type = XML_INTERNAL_GENERAL_ENTITY,
                              bool ext = false) {
    xmlDtdPtr dtd = ext ? doc->extSubset : internalSubset(doc);
    if (dtd == nullptr) dtd = xmlNewDtd(doc, X("doc"), nullptr, X("ext.dtd"));
    if (dtd->entities == nullptr) dtd->entities = xmlHashCreate(0);
    auto *ent = static_cast<xmlEntityPtr>(xmlMalloc(sizeof(xmlEntity)));
    std::memset(static_cast<void *>(ent), 0, sizeof(xmlEntity));
    ent->type = XML_ENTITY_DECL;
    ent->name = xmlStrdup(X(name));
    ent->content = content != nullptr ? xmlStrdup(X(content)) : nullptr;
    ent->length = content != nullptr ? static_cast<int>(std::strlen(content)) : 0;
    ent->entityType = type;
    ent->doc = doc;
    ent->parent = dtd;
    xmlHashAddEntry(static_cast<xmlHashTablePtr>(dtd->entities), ent->name, ent);
    return ent;
}

// An attribute declaration with a default value in doc's internal subset
// (or external with ext).
inline xmlAttributePtr addAttrDecl(xmlDocPtr doc, const char *elem, const char *name,
                                   const char *prefix, const char *def, bool ext = false) {
    xmlDtdPtr dtd = ext ? doc->extSubset : internalSubset(doc);
    if (dtd == nullptr) dtd = xmlNewDtd(doc, X("doc"), nullptr, X("ext.dtd"));
    if (dtd->attributes == nullptr) dtd->attributes = xmlHashCreate(0);
    auto *decl = static_cast<xmlAttributePtr>(xmlMalloc(sizeof(xmlAttribute)));
    std::memset(static_cast<void *>(decl), 0, sizeof(xmlAttribute));
    decl->type = XML_ATTRIBUTE_DECL;
    decl->name = xmlStrdup(X(name));
    decl->prefix = prefix != nullptr ? xmlStrdup(X(prefix)) : nullptr;
    decl->elementName = xmlStrdup(X(elem));
    decl->defaultValue = def != nullptr ? xmlStrdup(X(def)) : nullptr;
    decl->declType = XML_ATTR_CDATA;
    decl->defaultKind = XML_ATTR_DEFAULT_NONE;
    decl->doc = doc;
    decl->parent = dtd;
    xmlHashAddEntry3(static_cast<xmlHashTablePtr>(dtd->attributes), decl->name, decl->prefix,
                     decl->elementName, decl);
    return decl;
}

// A document whose tree is freed at the end of the scope.
struct DocHolder {
    explicit DocHolder(xmlDocPtr d = xmlNewDoc(nullptr)) : doc(d) {}
    ~DocHolder() { xmlFreeDoc(doc); }
    DocHolder(const DocHolder &) = delete;
    DocHolder &operator=(const DocHolder &) = delete;
    xmlDocPtr operator->() const { return doc; }
    operator xmlDocPtr() const { return doc; }
    xmlDocPtr doc;
};

// A document with its own dictionary.
inline xmlDocPtr newDictDoc() {
    xmlDocPtr doc = xmlNewDoc(nullptr);
    doc->dict = xmlDictCreate();
    return doc;
}

// Root element named name, made the document's root.
inline xmlNodePtr addRoot(xmlDocPtr doc, const char *name) {
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, X(name), nullptr);
    xmlDocSetRootElement(doc, root);
    return root;
}

}  // namespace treetest
