// Document order: the comparison of two nodes, the sorting comparison that
// also places text-like nodes by nearby element numbers, the Shell sort of
// node sets and the numbering of a document's elements.
//
// The comparison is not a strict weak order (namespace nodes compare as
// "before" either way round, nodes of different trees give -2), so sets are
// sorted by the gap-halving Shell sort whose result for such inputs is the
// one callers rely on; a library sort would be undefined behaviour here.
#include "xpath_internal.h"

#include <algorithm>
#include <cstring>

#include <orvex/xmlmemory.h>

using namespace orvex::xpath;

namespace {

// The final tree walk shared by both comparisons (steps 3 to 5).
int compareByWalk(xmlNodePtr node1, xmlNodePtr node2) {
    if (node1 == node2->prev) return 1;
    if (node1 == node2->next) return -1;
    intptr_t o1 = orderNumber(node1), o2 = orderNumber(node2);
    if (o1 != 0 && o2 != 0 && node1->doc == node2->doc && o1 != o2) return o1 < o2 ? 1 : -1;

    int depth2 = 0;
    xmlNodePtr root = nullptr;
    for (xmlNodePtr cur = node2->parent; cur != nullptr; cur = cur->parent) {
        if (cur == node1) return 1;
        depth2++;
        root = cur;
    }
    if (root == nullptr) root = node2;
    int depth1 = 0;
    xmlNodePtr root1 = nullptr;
    for (xmlNodePtr cur = node1->parent; cur != nullptr; cur = cur->parent) {
        if (cur == node2) return -1;
        depth1++;
        root1 = cur;
    }
    if (root1 == nullptr) root1 = node1;
    if (root1 != root) return -2;
    while (depth1 > depth2) {
        depth1--;
        node1 = node1->parent;
    }
    while (depth2 > depth1) {
        depth2--;
        node2 = node2->parent;
    }
    while (node1->parent != node2->parent) {
        node1 = node1->parent;
        node2 = node2->parent;
        if (node1 == nullptr || node2 == nullptr) return -2;
    }
    if (node1 == node2->prev) return 1;
    if (node1 == node2->next) return -1;
    o1 = orderNumber(node1);
    o2 = orderNumber(node2);
    if (o1 != 0 && o2 != 0 && node1->doc == node2->doc && o1 != o2) return o1 < o2 ? 1 : -1;
    for (xmlNodePtr cur = node1->next; cur != nullptr; cur = cur->next)
        if (cur == node2) return 1;
    return -1;
}

}  // namespace

namespace orvex::xpath {

// Text-like nodes are compared by the tree walk rather than placed on a
// neighbouring element: placing them by element numbers misorders a text
// that follows an element against that element's descendants.
int cmpNodesForSort(xmlNodePtr node1, xmlNodePtr node2) {
    if (node1 == nullptr || node2 == nullptr) return -2;
    if (node1 == node2) return 0;
    if (node1->type == XML_NAMESPACE_DECL || node2->type == XML_NAMESPACE_DECL) return 1;
    return xmlXPathCmpNodes(node1, node2);
}

}  // namespace orvex::xpath

namespace {

// Above this many nodes a sort numbers the tree once instead of walking it
// for every comparison (which costs the width of the tree each time).
constexpr int kIndexedSortThreshold = 64;

struct Ranked {
    size_t rank;
    xmlNodePtr node;
};

// Open-addressing map from node to its entry in a Ranked array.
struct RankMap {
    xmlNodePtr *keys = nullptr;
    size_t *values = nullptr;
    size_t mask = 0;
    ~RankMap() {
        xmlFree(keys);
        xmlFree(values);
    }
    bool init(size_t n) {
        size_t cap = 16;
        while (cap < n * 2) cap *= 2;
        keys = static_cast<xmlNodePtr *>(xmlMalloc(sizeof(xmlNodePtr) * cap));
        values = static_cast<size_t *>(xmlMalloc(sizeof(size_t) * cap));
        if (keys == nullptr || values == nullptr) return false;
        std::memset(keys, 0, sizeof(xmlNodePtr) * cap);
        mask = cap - 1;
        return true;
    }
    static size_t hash(const void *p) {
        auto v = reinterpret_cast<uintptr_t>(p);
        v ^= v >> 17;
        v *= 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(v ^ (v >> 29));
    }
    size_t *find(xmlNodePtr n, bool insert) {
        size_t h = hash(n) & mask;
        while (keys[h] != nullptr) {
            if (keys[h] == n) return &values[h];
            h = (h + 1) & mask;
        }
        if (!insert) return nullptr;
        keys[h] = n;
        values[h] = SIZE_MAX;
        return &values[h];
    }
};

xmlNodePtr treeRoot(xmlNodePtr n) {
    if (n->type == XML_ATTRIBUTE_NODE) n = n->parent;
    if (n == nullptr) return nullptr;
    while (n->parent != nullptr) n = n->parent;
    return n;
}

// Sorts a set whose nodes share one tree by numbering that tree in
// document order (attributes right after their element). false when the
// set does not qualify (namespace nodes, several trees, nodes outside the
// walk) or memory runs out; the set is then unchanged.
bool indexedSort(xmlNodeSetPtr set) {
    size_t count = static_cast<size_t>(set->nodeCount);
    xmlNodePtr root = nullptr;
    for (size_t i = 0; i < count; i++) {
        xmlNodePtr n = set->nodeArray[i];
        if (n == nullptr || n->type == XML_NAMESPACE_DECL) return false;
        xmlNodePtr r = treeRoot(n);
        if (r == nullptr || (root != nullptr && r != root)) return false;
        root = r;
    }
    RankMap map;
    if (!map.init(count)) return false;
    for (size_t i = 0; i < count; i++) map.find(set->nodeArray[i], true);
    size_t rank = 0, found = 0;
    auto visit = [&](xmlNodePtr n) {
        size_t *slot = map.find(n, false);
        if (slot != nullptr && *slot == SIZE_MAX) {
            *slot = rank;
            found++;
        }
        rank++;
    };
    xmlNodePtr cur = root;
    while (cur != nullptr && found < count) {
        visit(cur);
        if (cur->type == XML_ELEMENT_NODE)
            for (xmlAttrPtr a = cur->properties; a != nullptr; a = a->next)
                visit(reinterpret_cast<xmlNodePtr>(a));
        bool container = cur->type == XML_ELEMENT_NODE || cur->type == XML_DOCUMENT_NODE ||
                         cur->type == XML_HTML_DOCUMENT_NODE ||
                         cur->type == XML_DOCUMENT_FRAGMENT_NODE ||
                         cur->type == XML_DOCBOOK_DOCUMENT_NODE;
        if (container && cur->children != nullptr) {
            cur = cur->children;
            continue;
        }
        while (cur != nullptr && cur != root && cur->next == nullptr) cur = cur->parent;
        if (cur == nullptr || cur == root) break;
        cur = cur->next;
    }
    // Duplicated entries share one slot: count distinct nodes first.
    size_t distinct = 0;
    for (size_t h = 0; h <= map.mask; h++)
        if (map.keys[h] != nullptr) distinct++;
    if (found < distinct) return false;
    auto ranked = static_cast<Ranked *>(xmlMalloc(sizeof(Ranked) * count));
    if (ranked == nullptr) return false;
    for (size_t i = 0; i < count; i++)
        ranked[i] = {*map.find(set->nodeArray[i], false), set->nodeArray[i]};
    std::stable_sort(ranked, ranked + count,
                     [](const Ranked &a, const Ranked &b) { return a.rank < b.rank; });
    for (size_t i = 0; i < count; i++) set->nodeArray[i] = ranked[i].node;
    xmlFree(ranked);
    return true;
}

}  // namespace

extern "C" {

ORVEX_API int xmlXPathCmpNodes(xmlNodePtr node1, xmlNodePtr node2) {
    if (node1 == nullptr || node2 == nullptr) return -2;
    if (node1 == node2) return 0;
    bool attr1 = false, attr2 = false;
    xmlNodePtr a1 = nullptr, a2 = nullptr;
    if (node1->type == XML_ATTRIBUTE_NODE) {
        attr1 = true;
        a1 = node1;
        node1 = node1->parent;
    }
    if (node2->type == XML_ATTRIBUTE_NODE) {
        attr2 = true;
        a2 = node2;
        node2 = node2->parent;
    }
    if (node1 == nullptr || node2 == nullptr) return -2;
    if (node1 == node2) {
        if (attr1 == attr2) {
            if (!attr1) return 0;
            for (xmlAttrPtr a = reinterpret_cast<xmlAttrPtr>(a2)->prev; a != nullptr; a = a->prev)
                if (reinterpret_cast<xmlNodePtr>(a) == a1) return 1;
            return -1;
        }
        return attr2 ? 1 : -1;
    }
    if (node1->type == XML_NAMESPACE_DECL || node2->type == XML_NAMESPACE_DECL) return 1;
    return compareByWalk(node1, node2);
}

ORVEX_API void xmlXPathNodeSetSort(xmlNodeSetPtr set) {
    if (set == nullptr || set->nodeCount < 2) return;
    if (set->nodeCount > kIndexedSortThreshold && indexedSort(set)) return;
    int len = set->nodeCount;
    xmlNodePtr *a = set->nodeArray;
    for (int gap = len / 2; gap > 0; gap /= 2) {
        for (int i = gap; i < len; i++) {
            for (int j = i - gap; j >= 0; j -= gap) {
                if (cmpNodesForSort(a[j], a[j + gap]) != -1) break;
                xmlNodePtr tmp = a[j];
                a[j] = a[j + gap];
                a[j + gap] = tmp;
            }
        }
    }
}

ORVEX_API long xmlXPathOrderDocElems(xmlDocPtr doc) {
    if (doc == nullptr) return -1;
    long count = 0;
    xmlNodePtr top = reinterpret_cast<xmlNodePtr>(doc);
    xmlNodePtr cur = doc->children;
    while (cur != nullptr) {
        if (cur->type == XML_ELEMENT_NODE) {
            count++;
            cur->content = reinterpret_cast<xmlChar *>(static_cast<intptr_t>(-count));
            if (cur->children != nullptr) {
                cur = cur->children;
                continue;
            }
        }
        while (cur != nullptr && cur->next == nullptr) {
            cur = cur->parent;
            if (cur == top) cur = nullptr;
        }
        if (cur != nullptr) cur = cur->next;
    }
    return count;
}

}  // extern "C"
