// Helpers of the serializer tests: building small trees through the tree
// API and saving them into strings.
#pragma once

#include <orvex/orvex.h>

#include <functional>
#include <string>

namespace savetest {

inline const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// A document whose root element is named root.
inline xmlDocPtr newDoc(const char *root, xmlNodePtr *rootOut = nullptr) {
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    xmlNodePtr r = xmlNewDocNode(doc, nullptr, X(root), nullptr);
    xmlDocSetRootElement(doc, r);
    if (rootOut != nullptr) *rootOut = r;
    return doc;
}

inline void setEncoding(xmlDocPtr doc, const char *enc) {
    xmlFree(const_cast<xmlChar *>(doc->encoding));
    doc->encoding = enc != nullptr ? xmlStrdup(X(enc)) : nullptr;
}

struct Saved {
    long result = 0;  // of xmlSaveDoc / xmlSaveTree
    int closed = 0;   // of xmlSaveClose
    std::string bytes;
};

// Saves through a context over an xmlBuffer.
inline Saved saveWith(const std::function<long(xmlSaveCtxtPtr)> &write, const char *encoding,
                      int options) {
    Saved s;
    xmlBufferPtr buf = xmlBufferCreate();
    xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buf, encoding, options);
    if (ctxt == nullptr) {
        xmlBufferFree(buf);
        s.result = -100;
        return s;
    }
    s.result = write(ctxt);
    s.closed = xmlSaveClose(ctxt);
    s.bytes.assign(reinterpret_cast<const char *>(xmlBufferContent(buf)),
                   static_cast<size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    return s;
}

inline Saved saveDoc(xmlDocPtr doc, const char *encoding = nullptr, int options = 0) {
    return saveWith([doc](xmlSaveCtxtPtr c) { return xmlSaveDoc(c, doc); }, encoding, options);
}

inline Saved saveTree(xmlNodePtr node, const char *encoding = nullptr, int options = 0) {
    return saveWith([node](xmlSaveCtxtPtr c) { return xmlSaveTree(c, node); }, encoding,
                    options);
}

}  // namespace savetest
