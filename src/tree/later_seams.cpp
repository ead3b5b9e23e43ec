// Functions of the entity and DTD-declaration modules that the tree calls
// before those modules exist. Each gives the answer the tree needs from an
// empty world: lookups search the tables a DTD holds (nothing in the
// library creates them yet), nothing is an ID, and tables are released with
// their entries (entities and attribute declarations as those records are
// freed; other entries with xmlFree). The two escapers are complete, as
// text written without them would be wrong. Every function here moves to its own module when it is built, and
// is listed in docs/architecture.md until then.

#include "tree/tree_internal.h"

#include <cstdio>
#include <cstring>

#include <orvex/entities.h>
#include <orvex/hash.h>
#include <orvex/valid.h>

using namespace orvex::tree;

namespace {

// Builds one record of the built-in table. The length is fixed at 1 because the contents passed
// below are single bytes; a longer content would need its own length. Name and content point at
// string literals, so a record made here must never be handed to freeEntity or xmlFree.
xmlEntity makePredefined(const char *name, const char *content) {
    xmlEntity ent{};
    ent.type = XML_ENTITY_DECL;
    ent.name = BAD_CAST name;
    ent.content = reinterpret_cast<xmlChar *>(const_cast<char *>(content));
    ent.length = 1;
    ent.entityType = XML_INTERNAL_PREDEFINED_ENTITY;
    ent.checkCount = 1;
    return ent;
}

// One set of records shared by the whole process. xmlGetDocEntity hands out pointers into this
// array, so its callers must neither free nor change what they get.
xmlEntity predefined[] = {
    makePredefined("lt", "<"),     makePredefined("gt", ">"),
    makePredefined("amp", "&"),    makePredefined("apos", "'"),
    makePredefined("quot", "\""),
};

// A missing DTD and a DTD without an entity table both count as "not found", which lets
// xmlGetDocEntity try one subset after the other without checks of its own.
xmlEntityPtr lookupIn(xmlDtdPtr dtd, const xmlChar *name) {
    if (dtd == nullptr || dtd->entities == nullptr) return nullptr;
    return static_cast<xmlEntityPtr>(xmlHashLookup(static_cast<xmlHashTablePtr>(dtd->entities), name));
}

void freePayload(void *payload, const xmlChar *) { xmlFree(payload); }

void freeEntityPayload(void *payload, const xmlChar *) {
    freeEntity(static_cast<xmlEntityPtr>(payload));
}

void freeAttributePayload(void *payload, const xmlChar *) {
    auto *decl = static_cast<xmlAttributePtr>(payload);
    // Fetched once, before anything is freed, because the strings below are released through this
    // dictionary. The table therefore has to go while decl->doc is still valid.
    xmlDictPtr dict = dictOf(decl->doc);
    for (xmlEnumerationPtr e = decl->allowedValues; e != nullptr;) {
        // Read before the node is freed; e->next cannot be touched afterwards.
        xmlEnumerationPtr next = e->next;
        freeString(dict, e->name);
        xmlFree(e);
        e = next;
    }
    freeString(dict, decl->name);
    freeString(dict, decl->defaultValue);
    freeString(dict, decl->prefix);
    freeString(dict, decl->elementName);
    xmlFree(decl);
}

// An escaping buffer: one block grown by doubling, reported in the tree
// domain as the escapers specify.
class EscapeBuffer {
public:
    // The two texts are the words reported for a failed first allocation and for failed growth. A
    // constructor cannot return failure, so callers must test ok() before adding anything.
    EscapeBuffer(const char *allocWords, const char *growWords) : grow_(growWords) {
        data_ = static_cast<xmlChar *>(xmlMallocAtomic(1000));
        if (data_ == nullptr) errMemory(allocWords);
        capacity_ = 1000;
    }
    ~EscapeBuffer() { xmlFree(data_); }
    bool ok() const { return data_ != nullptr; }

    // Appends n bytes, keeping size_ below capacity_ so that take() has room for the terminator.
    // With capacity 1000 and 990 bytes held, 9 more fit (10 > 10 is false), while 10 more need 11
    // and double the block to 2000.
    bool add(const char *s, size_t n) {
        if (n + 1 > capacity_ - size_) {
            size_t cap = capacity_;
            while (n + 1 > cap - size_) {
                // Stops before the doubling would wrap around, which would otherwise leave a small
                // cap and a copy past the block.
                if (cap > SIZE_MAX / 2) return fail();
                cap *= 2;
            }
            auto *grown = static_cast<xmlChar *>(xmlRealloc(data_, cap));
            // A failed realloc leaves the old block alive and data_ still pointing at it, so the
            // destructor releases it.
            if (grown == nullptr) return fail();
            data_ = grown;
            capacity_ = cap;
        }
        std::memcpy(data_ + size_, s, n);
        size_ += n;
        return true;
    }
    bool add(const char *s) { return add(s, std::strlen(s)); }
    bool addByte(xmlChar c) { return add(reinterpret_cast<const char *>(&c), 1); }

    // Ends the text and passes the block to the caller, who frees it with xmlFree. Clearing data_
    // keeps the destructor from freeing it too; nothing may be added after this.
    xmlChar *take() {
        data_[size_] = 0;
        xmlChar *ret = data_;
        data_ = nullptr;
        return ret;
    }

private:
    bool fail() {
        errMemory(grow_);
        return false;
    }
    xmlChar *data_;
    size_t size_ = 0;
    size_t capacity_;
    const char *grow_;
};

// Records ISO-8859-1 as the document's encoding, a lasting change to the document made while its
// text is merely being escaped. The copy is made first, so a failed allocation leaves the old
// encoding in place.
void setLatin1(xmlDocPtr doc) {
    if (doc == nullptr) return;
    xmlChar *enc = copyString(BAD_CAST "ISO-8859-1");
    if (enc == nullptr) return;
    freeString(doc->dict, doc->encoding);
    doc->encoding = enc;
}

// The Char production of XML 1.0: surrogates (0xD800 to 0xDFFF), 0xFFFE, 0xFFFF and control
// characters other than tab, line feed and carriage return are refused.
bool isXmlChar(unsigned c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

// --- entities ------------------------------------------------------------------

ORVEX_API xmlEntityPtr xmlGetDocEntity(xmlDocPtr doc, const xmlChar *name) {
    if (name == nullptr) return nullptr;
    if (doc != nullptr) {
        // The internal subset is searched first, so its declaration wins over one of the same name
        // in the external subset. A document with standalone set to 1 never consults the external
        // subset.
        xmlEntityPtr ent = lookupIn(doc->intSubset, name);
        if (ent == nullptr && doc->standalone != 1) ent = lookupIn(doc->extSubset, name);
        if (ent != nullptr) return ent;
    }
    // Reached only when the document declares no such name, so a DTD's own declaration of "lt" is
    // returned in preference to the built-in one. It also serves calls without a document.
    for (xmlEntity &ent : predefined)
        if (xmlStrEqual(ent.name, name)) return &ent;
    return nullptr;
}

ORVEX_API void xmlFreeEntitiesTable(xmlEntitiesTablePtr table) {
    xmlHashFree(table, freeEntityPayload);
}

// Escapes markup characters and carriage returns and copies other bytes as they are, including
// those of multi-byte characters: "a<b" gives "a&lt;b". The caller frees the result.
ORVEX_API xmlChar *xmlEncodeSpecialChars(xmlDocPtr doc, const xmlChar *input) {
    (void)doc;
    if (input == nullptr) return nullptr;
    EscapeBuffer out("xmlEncodeSpecialChars: malloc failed",
                     "xmlEncodeEntitiesReentrant: realloc failed");
    if (!out.ok()) return nullptr;
    for (const xmlChar *cur = input; *cur != 0; cur++) {
        bool ok;
        switch (*cur) {
        case '<': ok = out.add("&lt;"); break;
        case '>': ok = out.add("&gt;"); break;
        case '&': ok = out.add("&amp;"); break;
        case '"': ok = out.add("&quot;"); break;
        case '\r': ok = out.add("&#13;"); break;
        default: ok = out.addByte(*cur); break;
        }
        if (!ok) return nullptr;
    }
    return out.take();
}

// Like xmlEncodeSpecialChars, but leaves quotes alone and can turn non-ASCII characters into
// numeric references. Despite taking only text to escape, it may change doc->encoding when the
// input is not UTF-8.
ORVEX_API xmlChar *xmlEncodeEntitiesReentrant(xmlDocPtr doc, const xmlChar *input) {
    if (input == nullptr) return nullptr;
    bool html = doc != nullptr && doc->type == XML_HTML_DOCUMENT_NODE;
    // When set, bytes from 0x80 up are copied untouched: the document is HTML or has an encoding.
    // Otherwise they are decoded as UTF-8 and written as references.
    bool rawHigh = html || (doc != nullptr && doc->encoding != nullptr);
    EscapeBuffer out("xmlEncodeEntitiesReentrant: malloc failed",
                     "xmlEncodeEntitiesReentrant: realloc failed");
    if (!out.ok()) return nullptr;
    // The longest reference written is "&#x10FFFF;", ten characters and a terminator.
    char ref[24];
    const xmlChar *cur = input;
    while (*cur != 0) {
        xmlChar c = *cur;
        bool ok = true;
        if (c == '<') {
            ok = out.add("&lt;");
        } else if (c == '>') {
            ok = out.add("&gt;");
        } else if (c == '&') {
            ok = out.add("&amp;");
        } else if ((c >= 0x20 && c < 0x80) || c == '\t' || c == '\n') {
            ok = out.addByte(c);
        } else if (c == '\r') {
            ok = html ? out.addByte(c) : out.add("&#13;");
        } else if (c < 0x20) {
            // Other control bytes are dropped.
        } else if (rawHigh) {
            ok = out.addByte(c);
        } else if (c < 0xC0) {
            // A continuation byte (0x80 to 0xBF) where a character should start. The byte is
            // written as a decimal reference, and with a document the rest of the input is then
            // taken as Latin-1 and copied raw. Without one, decoding goes on and the next bad byte
            // is reported again.
            __xmlSimpleError(XML_DOMAIN_TREE, 5032, nullptr,
                             "xmlEncodeEntitiesReentrant : input not UTF-8", nullptr);
            setLatin1(doc);
            rawHigh = doc != nullptr;
            std::snprintf(ref, sizeof(ref), "&#%d;", c);
            ok = out.add(ref);
        } else {
            // Sequence length from the lead byte; 0 marks 0xF8 and above, which start no valid
            // sequence.
            int len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 0;
            unsigned val = 0;
            bool valid = len != 0;
            if (valid) {
                // Keeps the payload bits of the lead byte. For C3 A9 the length is 2, the mask
                // 0x1F and val 3; the next byte gives (3 << 6) | 0x29 = 0xE9, written as "&#xE9;".
                val = c & (0x7F >> len);
                for (int i = 1; i < len && valid; i++) {
                    // The terminating zero is not a continuation byte, so a sequence cut short by
                    // the end of the input stops here and nothing past it is read.
                    if ((cur[i] & 0xC0) != 0x80) valid = false;
                    else val = (val << 6) | (cur[i] & 0x3F);
                }
            }
            if (!valid || !isXmlChar(val)) {
                __xmlSimpleError(XML_DOMAIN_TREE, 9, nullptr,
                                 "xmlEncodeEntitiesReentrant : char out of range\n", nullptr);
                setLatin1(doc);
                rawHigh = doc != nullptr;
                // Only the lead byte is consumed; the bytes after it are looked at afresh by the
                // next turns of the loop.
                std::snprintf(ref, sizeof(ref), "&#%d;", c);
                ok = out.add(ref);
            } else {
                std::snprintf(ref, sizeof(ref), "&#x%X;", val);
                ok = out.add(ref);
                // Skips the continuation bytes; the increment at the end of the loop accounts for
                // the lead byte.
                cur += len - 1;
            }
        }
        if (!ok) return nullptr;
        cur++;
    }
    return out.take();
}

// --- DTD declarations -------------------------------------------------------------

ORVEX_API void xmlFreeNotationTable(xmlNotationTablePtr table) { xmlHashFree(table, freePayload); }
ORVEX_API void xmlFreeElementTable(xmlElementTablePtr table) { xmlHashFree(table, freePayload); }
ORVEX_API void xmlFreeAttributeTable(xmlAttributeTablePtr table) {
    xmlHashFree(table, freeAttributePayload);
}

// Attribute declarations are stored under a three-part key in the order local name, prefix,
// element name. Code that fills the table must use the same order or this lookup will miss.
ORVEX_API xmlAttributePtr xmlGetDtdQAttrDesc(xmlDtdPtr dtd, const xmlChar *elem,
                                             const xmlChar *name, const xmlChar *prefix) {
    if (dtd == nullptr || dtd->attributes == nullptr || name == nullptr) return nullptr;
    return static_cast<xmlAttributePtr>(
        xmlHashLookup3(static_cast<xmlHashTablePtr>(dtd->attributes), name, prefix, elem));
}

ORVEX_API xmlAttributePtr xmlGetDtdAttrDesc(xmlDtdPtr dtd, const xmlChar *elem,
                                            const xmlChar *name) {
    if (dtd == nullptr || dtd->attributes == nullptr || name == nullptr) return nullptr;
    xmlChar *prefix = nullptr;
    xmlChar *local = xmlSplitQName2(name, &prefix);
    // A qualified name such as "xml:lang" is looked up as local name "lang" with prefix "xml".
    // When the split gives no local part, the whole name is used.
    xmlAttributePtr ret = xmlGetDtdQAttrDesc(dtd, elem, local != nullptr ? local : name, prefix);
    // The split parts serve only as lookup keys; the record returned does not depend on them.
    xmlFree(local);
    xmlFree(prefix);
    return ret;
}

// --- IDs and references -------------------------------------------------------------

ORVEX_API int xmlIsID(xmlDocPtr, xmlNodePtr, xmlAttrPtr) { return 0; }

// Registers nothing, so a caller must take a null result as "no record" and not rely on the
// attribute having become an ID.
ORVEX_API xmlIDPtr xmlAddID(xmlValidCtxtPtr, xmlDocPtr, const xmlChar *, xmlAttrPtr) {
    return nullptr;
}

ORVEX_API int xmlRemoveID(xmlDocPtr, xmlAttrPtr) { return -1; }

ORVEX_API void xmlFreeIDTable(xmlIDTablePtr table) { xmlHashFree(table, freePayload); }
ORVEX_API void xmlFreeRefTable(xmlRefTablePtr table) { xmlHashFree(table, freePayload); }
