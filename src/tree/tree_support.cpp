// Helpers shared by the tree files: error reports, string copies and
// ownership, the growable byte string, and content replacement that keeps
// compact, dictionary-owned and borrowed text intact.

#include "tree/tree_internal.h"

#include <cstring>

namespace orvex::tree {

// Reports tree errors, copies byte strings and edits node text according to who owns it. The
// copying and content helpers do not report a failed allocation but return nullptr or false, so
// reporting is left to their callers. Content edits obtain the new block before the old text is
// given up, which leaves the node unchanged on failure. StrBuf instead remembers a failure, so a
// run of adds can be checked once, at take().
void errMemory(const char *words) {
    __xmlSimpleError(XML_DOMAIN_TREE, XML_ERR_NO_MEMORY, nullptr, nullptr, words);
}

// extra fills the %15s of the unterminated entity message; the other texts have no placeholder for
// it.
void errTree(int code, const void *node, const char *extra) {
    const char *msg;
    switch (code) {
    case kErrInvalidHex:
        msg = "invalid hexadecimal character value\n";
        break;
    case kErrInvalidDec:
        msg = "invalid decimal character value\n";
        break;
    case kErrUnterminatedEntity:
        msg = "unterminated entity reference %15s\n";
        break;
    case kErrNotUTF8:
        msg = "string is not in UTF-8\n";
        break;
    default:
        msg = "unexpected error number\n";
        break;
    }
    __xmlSimpleError(XML_DOMAIN_TREE, code, static_cast<xmlNodePtr>(const_cast<void *>(node)), msg,
                     extra);
}

void errEntityLoop(const void *node) {
    __xmlSimpleError(XML_DOMAIN_TREE, kErrEntityLoop,
                     static_cast<xmlNodePtr>(const_cast<void *>(node)),
                     "Detected an entity reference loop\n", nullptr);
}

xmlChar *copyBytes(const xmlChar *s, size_t n) {
    // n + 1 would wrap to zero here.
    if (n == SIZE_MAX) return nullptr;
    auto *ret = static_cast<xmlChar *>(xmlMallocAtomic(n + 1));
    if (ret == nullptr) return nullptr;
    // A null s is allowed when n is 0 and gives an empty string, not nullptr.
    if (n != 0) std::memcpy(ret, s, n);
    ret[n] = 0;
    return ret;
}

// With a dictionary the result belongs to it; without one the caller owns a heap copy. A negative
// len means the whole string.
const xmlChar *docName(xmlDoc *doc, const xmlChar *name, int len) {
    if (name == nullptr) return nullptr;
    if (doc != nullptr && doc->dict != nullptr) return xmlDictLookup(doc->dict, name, len);
    return copyBytes(name, len < 0 ? byteLength(name) : static_cast<size_t>(len));
}

size_t boundedLength(const xmlChar *s, int len) {
    if (s == nullptr || len <= 0) return 0;
    // Reads at most len bytes, so s need not be terminated within them: "abc" with 10 gives 3,
    // "abcdef" with 4 gives 4.
    return strnlen(reinterpret_cast<const char *>(s), static_cast<size_t>(len));
}

// ---------------------------------------------------------------------------
// Content of text-like nodes

void dropContent(xmlNode *n) {
    bool compact = isCompact(n);
    if (ownsContent(n)) xmlFree(n->content);
    n->content = nullptr;
    // Compact text occupies these two fields, and its leftover bytes would otherwise be read as
    // pointers.
    if (compact) {
        n->properties = nullptr;
        n->nsDecls = nullptr;
    }
}

bool replaceContent(xmlNode *n, const xmlChar *s, size_t len) {
    xmlChar *copy = nullptr;
    if (s != nullptr) {
        // Copied before the old content goes, since s may point into it.
        copy = copyBytes(s, len);
        if (copy == nullptr) return false;
    }
    dropContent(n);
    n->content = copy;
    return true;
}

bool addContent(xmlNode *n, const xmlChar *add, size_t len, bool atFront) {
    if (add == nullptr || len == 0) return true;
    size_t oldLen = byteLength(n->content);
    // Keeps oldLen + len + 1, terminator included, from wrapping.
    if (len > SIZE_MAX - 1 - oldLen) return false;
    size_t total = oldLen + len;

    if (ownsContent(n) && !atFront) {
        // Grown in place; add may point into the block that moves.
        auto base = reinterpret_cast<uintptr_t>(n->content);
        auto from = reinterpret_cast<uintptr_t>(add);
        // Worked out before the realloc, after which the old address means nothing. With content
        // "abcdef", add at its third byte and len 3, offset is 2 and the result is "abcdefcde".
        bool inside = from >= base && from <= base + oldLen;
        size_t offset = from - base;
        auto *grown = static_cast<xmlChar *>(xmlRealloc(n->content, total + 1));
        if (grown == nullptr) return false;
        std::memmove(grown + oldLen, inside ? grown + offset : add, len);
        grown[total] = 0;
        n->content = grown;
        return true;
    }

    // Text that is not the node's own block cannot be resized, and adding in front shifts
    // everything, so both cases build a new block while the old text, which add may point into, is
    // still there.
    auto *joined = static_cast<xmlChar *>(xmlMallocAtomic(total + 1));
    if (joined == nullptr) return false;
    if (atFront) {
        std::memcpy(joined, add, len);
        if (oldLen != 0) std::memcpy(joined + len, n->content, oldLen);
    } else {
        if (oldLen != 0) std::memcpy(joined, n->content, oldLen);
        std::memcpy(joined + oldLen, add, len);
    }
    joined[total] = 0;
    dropContent(n);
    n->content = joined;
    return true;
}

// ---------------------------------------------------------------------------
// StrBuf

bool StrBuf::reserve(size_t extra) {
    if (failed_) return false;
    // One byte always stays spare for the terminator: with capacity 64 and size 60, 3 more bytes
    // fit but 4 make the buffer grow to 128.
    if (extra <= capacity_ - size_ && capacity_ - size_ - extra >= 1) return true;
    // Holds the needed size under half of SIZE_MAX, so the doubling below ends before cap can
    // wrap.
    if (extra > SIZE_MAX / 2 - size_ - 2) {
        failed_ = true;
        return false;
    }
    size_t need = size_ + extra + 1;
    size_t cap = capacity_ < 64 ? 64 : capacity_;
    while (cap < need) cap *= 2;
    auto *grown = static_cast<xmlChar *>(xmlRealloc(data_, cap));
    if (grown == nullptr) {
        failed_ = true;
        return false;
    }
    data_ = grown;
    capacity_ = cap;
    return true;
}

// s must not point into this buffer, because reserve may move it before the copy.
bool StrBuf::add(const xmlChar *s, size_t n) {
    if (n == 0) return !failed_;
    if (!reserve(n)) return false;
    std::memcpy(data_ + size_, s, n);
    size_ += n;
    return true;
}

xmlChar *StrBuf::take() {
    if (failed_) return nullptr;
    // Makes room for the terminator even if nothing was added, so an empty buffer yields "" and
    // nullptr means failure alone. The caller then owns the block, and the buffer starts again
    // from empty.
    if (!reserve(0)) return nullptr;
    data_[size_] = 0;
    xmlChar *ret = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return ret;
}

}  // namespace orvex::tree
