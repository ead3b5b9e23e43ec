// Node sets: growth, namespace-node copies, adding, merging and removing,
// and the set operations offered to extension writers.
//
// A namespace node is an xmlNs whose next link points at the element it
// belongs to. A set stores its own copy of such a node and frees the copy
// when the entry goes; declarations linked to other declarations are stored
// as they are and never freed by the set.
#include "xpath_internal.h"

#include <cstring>
#include <limits>

#include <orvex/xmlmemory.h>

using namespace orvex::xpath;

namespace orvex::xpath {

// Returns ns itself when it is null, is not a namespace node, or has no usable owner, so a result
// equal to ns is not a new allocation. Otherwise the result is a fresh copy with its own strings,
// released through xmlXPathNodeSetFreeNs.
xmlNodePtr dupNamespaceNode(xmlNsPtr ns, xmlNodePtr owner) {
    if (ns == nullptr || ns->type != XML_NAMESPACE_DECL) return reinterpret_cast<xmlNodePtr>(ns);
    if (owner == nullptr || owner->type == XML_NAMESPACE_DECL)
        return reinterpret_cast<xmlNodePtr>(ns);
    auto copy = static_cast<xmlNsPtr>(xmlMalloc(sizeof(xmlNs)));
    if (copy == nullptr) {
        memoryError(nullptr, "duplicating namespace\n");
        return nullptr;
    }
    // Zeroing leaves both strings null, so the cleanup below can tell a string the source lacks
    // from one that failed to copy.
    std::memset(copy, 0, sizeof *copy);
    copy->type = XML_NAMESPACE_DECL;
    if (ns->href != nullptr) copy->href = xmlStrdup(ns->href);
    if (ns->prefix != nullptr) copy->prefix = xmlStrdup(ns->prefix);
    if ((ns->href != nullptr && copy->href == nullptr) ||
        (ns->prefix != nullptr && copy->prefix == nullptr)) {
        xmlFree(const_cast<xmlChar *>(copy->href));
        xmlFree(const_cast<xmlChar *>(copy->prefix));
        xmlFree(copy);
        memoryError(nullptr, "duplicating namespace\n");
        return nullptr;
    }
    // The next link holds the owning element, not another declaration; sameNode and
    // xmlXPathNodeSetAddNs compare it to tell owners apart.
    copy->next = reinterpret_cast<xmlNsPtr>(owner);
    return reinterpret_cast<xmlNodePtr>(copy);
}

// Address equality is not enough for namespace nodes, because each set may hold its own copy. Two
// of them match when they share a non-null owner link and the prefix; the href is not compared, as
// one element cannot bind a prefix twice.
bool sameNode(xmlNodePtr a, xmlNodePtr b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    if (a->type != XML_NAMESPACE_DECL || b->type != XML_NAMESPACE_DECL) return false;
    auto na = reinterpret_cast<xmlNsPtr>(a);
    auto nb = reinterpret_cast<xmlNsPtr>(b);
    return na->next != nullptr && na->next == nb->next && xmlStrEqual(na->prefix, nb->prefix);
}

namespace {

// Makes room for one more entry: 10 slots first, then twice as many.
bool reserveOne(xmlNodeSetPtr set) {
    if (set->nodeCount < set->nodeCapacity) return true;
    int capacity = set->nodeCapacity == 0 ? 10 : set->nodeCapacity;
    if (set->nodeCapacity != 0) {
        if (capacity > std::numeric_limits<int>::max() / 2) {
            memoryError(nullptr, "growing nodeset\n");
            return false;
        }
        capacity *= 2;
    }
    void *grown = xmlRealloc(set->nodeArray, sizeof(xmlNodePtr) * static_cast<size_t>(capacity));
    if (grown == nullptr) {
        memoryError(nullptr, "growing nodeset\n");
        return false;
    }
    set->nodeArray = static_cast<xmlNodePtr *>(grown);
    set->nodeCapacity = capacity;
    return true;
}

// Stores node (or its namespace copy) at the end; the set has room.
bool storeNode(xmlNodeSetPtr set, xmlNodePtr node) {
    if (node->type == XML_NAMESPACE_DECL) {
        auto ns = reinterpret_cast<xmlNsPtr>(node);
        if (isNamespaceCopy(ns)) {
            node = dupNamespaceNode(ns, reinterpret_cast<xmlNodePtr>(ns->next));
            if (node == nullptr) return false;
        }
    }
    set->nodeArray[set->nodeCount++] = node;
    return true;
}

// A fixed-size open-addressing set of node pointers (no growth: sized for
// the nodes it will hold).
struct PointerHash {
    const void **slots = nullptr;
    size_t mask = 0;
    ~PointerHash() { xmlFree(slots); }
    // The capacity is a power of two of at least 16 and at least twice n, so masking can replace a
    // division and a free slot always remains to end a probe. For n = 100 it grows 16, 32, 64,
    // 128, 256, giving mask 255.
    bool init(size_t n) {
        size_t cap = 16;
        while (cap < n * 2) cap *= 2;
        slots = static_cast<const void **>(xmlMalloc(sizeof(void *) * cap));
        if (slots == nullptr) return false;
        std::memset(slots, 0, sizeof(void *) * cap);
        mask = cap - 1;
        return true;
    }
    // Pointers are aligned, so their low bits hardly differ, yet the mask keeps just the low bits.
    // The shifts and the multiplication spread the higher bits down into them.
    static size_t hash(const void *p) {
        auto v = reinterpret_cast<uintptr_t>(p);
        v ^= v >> 17;
        v *= 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(v ^ (v >> 29));
    }
    // Linear probing stops at a free slot or at the same pointer, so a repeated insert takes no
    // second slot. Null marks a free slot and must not be inserted; init must have succeeded
    // first.
    void insert(const void *p) {
        size_t h = hash(p) & mask;
        while (slots[h] != nullptr && slots[h] != p) h = (h + 1) & mask;
        slots[h] = p;
    }
    // Entries are never removed, so the first free slot on the probe path proves that p is absent.
    bool contains(const void *p) const {
        size_t h = hash(p) & mask;
        while (slots[h] != nullptr) {
            if (slots[h] == p) return true;
            h = (h + 1) & mask;
        }
        return false;
    }
};

bool emptySet(const xmlNodeSet *s) {
    return s == nullptr || s->nodeCount == 0 || s->nodeArray == nullptr;
}

}  // namespace

// Does not look for duplicates; callers that need uniqueness test for it first. Room is reserved
// before storing because storeNode writes without checking the capacity.
bool nodeSetAppend(xmlNodeSetPtr set, xmlNodePtr node) {
    if (!reserveOne(set)) return false;
    return storeNode(set, node);
}

}  // namespace orvex::xpath

extern "C" {

// With a null val the set starts without an array, and reserveOne allocates the first 10 slots on
// the first append. With a node, the same 10 slots are allocated here and the node is stored,
// copied if it is an element-linked namespace node.
ORVEX_API xmlNodeSetPtr xmlXPathNodeSetCreate(xmlNodePtr val) {
    auto set = static_cast<xmlNodeSetPtr>(xmlMalloc(sizeof(xmlNodeSet)));
    if (set == nullptr) {
        memoryError(nullptr, "creating nodeset\n");
        return nullptr;
    }
    std::memset(set, 0, sizeof *set);
    if (val != nullptr) {
        set->nodeArray = static_cast<xmlNodePtr *>(xmlMalloc(10 * sizeof(xmlNodePtr)));
        if (set->nodeArray == nullptr) {
            memoryError(nullptr, "creating nodeset\n");
            xmlFree(set);
            return nullptr;
        }
        std::memset(set->nodeArray, 0, 10 * sizeof(xmlNodePtr));
        set->nodeCapacity = 10;
        if (!storeNode(set, val)) {
            xmlFree(set->nodeArray);
            xmlFree(set);
            return nullptr;
        }
    }
    return set;
}

// The isNamespaceCopy test keeps declarations that belong to a document from being freed when a
// set holding them goes away.
ORVEX_API void xmlXPathNodeSetFreeNs(xmlNsPtr ns) {
    if (!isNamespaceCopy(ns)) return;
    xmlFree(const_cast<xmlChar *>(ns->href));
    xmlFree(const_cast<xmlChar *>(ns->prefix));
    xmlFree(ns);
}

// Tree nodes are left alone, but the type of each entry is read, so the tree must still be alive
// when a set pointing into it is freed.
ORVEX_API void xmlXPathFreeNodeSet(xmlNodeSetPtr set) {
    if (set == nullptr) return;
    if (set->nodeArray != nullptr) {
        for (int i = 0; i < set->nodeCount; i++) {
            xmlNodePtr n = set->nodeArray[i];
            if (n != nullptr && n->type == XML_NAMESPACE_DECL)
                xmlXPathNodeSetFreeNs(reinterpret_cast<xmlNsPtr>(n));
        }
        xmlFree(set->nodeArray);
    }
    xmlFree(set);
}

// The duplicate test compares addresses and a node already held counts as success, giving 0.
// Matching by owner and prefix is done by xmlXPathNodeSetAddNs.
ORVEX_API int xmlXPathNodeSetAdd(xmlNodeSetPtr cur, xmlNodePtr val) {
    if (cur == nullptr || val == nullptr) return -1;
    for (int i = 0; i < cur->nodeCount; i++)
        if (cur->nodeArray[i] == val) return 0;
    return nodeSetAppend(cur, val) ? 0 : -1;
}

// Skips the search, so the caller must know that val is not in the set yet. This keeps loops that
// build a set from scanning it for each node.
ORVEX_API int xmlXPathNodeSetAddUnique(xmlNodeSetPtr cur, xmlNodePtr val) {
    if (cur == nullptr || val == nullptr) return -1;
    return nodeSetAppend(cur, val) ? 0 : -1;
}

// Here ns can be any declaration in scope on node; the stored copy is linked to node, whichever
// element declared it. A held entry with the same owner and prefix makes the call a successful
// no-op.
ORVEX_API int xmlXPathNodeSetAddNs(xmlNodeSetPtr cur, xmlNodePtr node, xmlNsPtr ns) {
    if (cur == nullptr || ns == nullptr || node == nullptr || ns->type != XML_NAMESPACE_DECL ||
        node->type != XML_ELEMENT_NODE)
        return -1;
    for (int i = 0; i < cur->nodeCount; i++) {
        xmlNodePtr n = cur->nodeArray[i];
        if (n == nullptr || n->type != XML_NAMESPACE_DECL) continue;
        auto held = reinterpret_cast<xmlNsPtr>(n);
        if (held->next == reinterpret_cast<xmlNsPtr>(node) && xmlStrEqual(held->prefix, ns->prefix))
            return 0;
    }
    // Room comes before the copy, so a failed growth leaves no copy to release.
    if (!reserveOne(cur)) return -1;
    xmlNodePtr copy = dupNamespaceNode(ns, node);
    if (copy == nullptr) return -1;
    // Stored directly, because storeNode would duplicate the new copy again and lose the first
    // one.
    cur->nodeArray[cur->nodeCount++] = copy;
    return 0;
}

// Adds to val1 in place and returns it, or a new set when val1 is null; val2 is left unchanged and
// keeps its own namespace copies.
ORVEX_API xmlNodeSetPtr xmlXPathNodeSetMerge(xmlNodeSetPtr val1, xmlNodeSetPtr val2) {
    bool created = false;
    if (val1 == nullptr) {
        val1 = xmlXPathNodeSetCreate(nullptr);
        if (val1 == nullptr) return nullptr;
        created = true;
    }
    if (val2 == nullptr) return val1;
    // Nodes are compared with the first initial entries, not with those appended by this call, so
    // val2 is expected to hold no duplicates itself.
    int initial = val1->nodeCount;
    // Large merges look the nodes up in a hash of what val1 held; namespace
    // nodes, which compare by owner and prefix, are checked one by one.
    PointerHash held;
    // Widening to long long keeps the product from overflowing an int. Sets of 64 and 64 nodes
    // give 4096 and are still scanned; 65 and 64 give 4160 and use the hash. If init fails, the
    // merge falls back to scanning.
    bool hashed = static_cast<long long>(initial) * val2->nodeCount > 4096 &&
                  held.init(static_cast<size_t>(initial));
    bool heldNamespaces = false;
    if (hashed)
        for (int j = 0; j < initial; j++) {
            xmlNodePtr m = val1->nodeArray[j];
            if (m == nullptr) continue;
            if (m->type == XML_NAMESPACE_DECL) heldNamespaces = true;
            held.insert(m);
        }
    for (int i = 0; i < val2->nodeCount; i++) {
        xmlNodePtr n = val2->nodeArray[i];
        if (n == nullptr) continue;
        bool present = false;
        if (hashed) {
            present = held.contains(n);
            // A pointer miss is not final for a namespace node, since val1 may hold a different
            // copy of it. The scan is skipped when val1 held no namespace nodes.
            if (!present && heldNamespaces && n->type == XML_NAMESPACE_DECL)
                for (int j = 0; j < initial && !present; j++)
                    present = sameNode(val1->nodeArray[j], n);
        } else {
            for (int j = 0; j < initial && !present; j++)
                present = sameNode(val1->nodeArray[j], n);
        }
        if (present) continue;
        if (!nodeSetAppend(val1, n)) {
            memoryError(nullptr, "merging nodeset\n");
            // A set created here is freed, but a val1 passed in stays with the caller, including
            // the nodes added before the failure.
            if (created) xmlXPathFreeNodeSet(val1);
            return nullptr;
        }
    }
    return val1;
}

// An index out of range is ignored. A namespace copy is freed with its entry, so pointers to it
// taken from the set are dead afterwards.
ORVEX_API void xmlXPathNodeSetRemove(xmlNodeSetPtr cur, int val) {
    if (cur == nullptr || val < 0 || val >= cur->nodeCount) return;
    xmlNodePtr n = cur->nodeArray[val];
    if (n != nullptr && n->type == XML_NAMESPACE_DECL)
        xmlXPathNodeSetFreeNs(reinterpret_cast<xmlNsPtr>(n));
    // The count drops first so that it gives the length of the tail: removing index 1 of 5 leaves
    // a count of 4 and moves 4 - 1 = 3 entries down.
    cur->nodeCount--;
    std::memmove(cur->nodeArray + val, cur->nodeArray + val + 1,
                 sizeof(xmlNodePtr) * static_cast<size_t>(cur->nodeCount - val));
    cur->nodeArray[cur->nodeCount] = nullptr;
}

// Finds the entry by address, so a namespace node must be given as the pointer stored in this set.
// At most the first match is removed.
ORVEX_API void xmlXPathNodeSetDel(xmlNodeSetPtr cur, xmlNodePtr val) {
    if (cur == nullptr || val == nullptr) return;
    for (int i = 0; i < cur->nodeCount; i++) {
        if (cur->nodeArray[i] == val) {
            xmlXPathNodeSetRemove(cur, i);
            return;
        }
    }
}

// Uses sameNode, so a namespace node is found even when val is another set's copy; the set
// operations below rely on this.
ORVEX_API int xmlXPathNodeSetContains(xmlNodeSetPtr cur, xmlNodePtr val) {
    if (cur == nullptr || val == nullptr) return 0;
    for (int i = 0; i < cur->nodeCount; i++)
        if (sameNode(cur->nodeArray[i], val)) return 1;
    return 0;
}

// ---- set operations ----

ORVEX_API xmlNodeSetPtr xmlXPathDifference(xmlNodeSetPtr nodes1, xmlNodeSetPtr nodes2) {
    // Hands back nodes1 itself, not a copy, so the caller must not free both the argument and the
    // result. Other paths return a new set.
    if (emptySet(nodes2)) return nodes1;
    xmlNodeSetPtr ret = xmlXPathNodeSetCreate(nullptr);
    if (ret == nullptr || emptySet(nodes1)) return ret;
    for (int i = 0; i < nodes1->nodeCount; i++) {
        xmlNodePtr n = nodes1->nodeArray[i];
        if (xmlXPathNodeSetContains(nodes2, n)) continue;
        // A failed append ends the loop, and the nodes gathered so far are returned.
        if (xmlXPathNodeSetAddUnique(ret, n) < 0) break;
    }
    return ret;
}

// Always builds a new set, empty when either input is empty, and keeps the order of nodes1.
ORVEX_API xmlNodeSetPtr xmlXPathIntersection(xmlNodeSetPtr nodes1, xmlNodeSetPtr nodes2) {
    xmlNodeSetPtr ret = xmlXPathNodeSetCreate(nullptr);
    if (ret == nullptr || emptySet(nodes1) || emptySet(nodes2)) return ret;
    for (int i = 0; i < nodes1->nodeCount; i++) {
        xmlNodePtr n = nodes1->nodeArray[i];
        if (!xmlXPathNodeSetContains(nodes2, n)) continue;
        if (xmlXPathNodeSetAddUnique(ret, n) < 0) break;
    }
    return ret;
}

// Nodes are distinct by string value, not by identity: of several nodes with the same text the
// first is kept. On sorted input that is the first in document order.
ORVEX_API xmlNodeSetPtr xmlXPathDistinctSorted(xmlNodeSetPtr nodes) {
    if (emptySet(nodes)) return nodes;
    xmlNodeSetPtr ret = xmlXPathNodeSetCreate(nullptr);
    if (ret == nullptr) return nullptr;
    xmlHashTablePtr seen = xmlHashCreate(nodes->nodeCount);
    if (seen == nullptr) {
        xmlXPathFreeNodeSet(ret);
        return nullptr;
    }
    for (int i = 0; i < nodes->nodeCount; i++) {
        xmlNodePtr n = nodes->nodeArray[i];
        xmlChar *str = xmlXPathCastNodeToString(n);
        if (str == nullptr) break;
        bool added = true;
        if (xmlHashLookup(seen, str) == nullptr) {
            // The stored 1 is a marker that makes later lookups non-null; it is not memory, so the
            // table is freed without a deallocator.
            added = xmlHashAddEntry(seen, str, reinterpret_cast<void *>(1)) >= 0 &&
                    xmlXPathNodeSetAddUnique(ret, n) >= 0;
        }
        xmlFree(str);
        if (!added) break;
    }
    xmlHashFree(seen, nullptr);
    return ret;
}

// Sorts the caller's set in place before filtering it; the Leading and Trailing variants without
// Sorted in their name do the same.
ORVEX_API xmlNodeSetPtr xmlXPathDistinct(xmlNodeSetPtr nodes) {
    if (emptySet(nodes)) return nodes;
    xmlXPathNodeSetSort(nodes);
    return xmlXPathDistinctSorted(nodes);
}

ORVEX_API int xmlXPathHasSameNodes(xmlNodeSetPtr nodes1, xmlNodeSetPtr nodes2) {
    if (emptySet(nodes1) || emptySet(nodes2)) return 0;
    for (int i = 0; i < nodes1->nodeCount; i++)
        if (xmlXPathNodeSetContains(nodes2, nodes1->nodeArray[i])) return 1;
    return 0;
}

ORVEX_API xmlNodeSetPtr xmlXPathNodeLeadingSorted(xmlNodeSetPtr nodes, xmlNodePtr node) {
    if (node == nullptr) return nodes;
    xmlNodeSetPtr ret = xmlXPathNodeSetCreate(nullptr);
    if (ret == nullptr) return nullptr;
    // Without the membership test, a node missing from the set would never stop the loop and the
    // whole set would be returned instead of an empty one.
    if (emptySet(nodes) || !xmlXPathNodeSetContains(nodes, node)) return ret;
    for (int i = 0; i < nodes->nodeCount; i++) {
        xmlNodePtr n = nodes->nodeArray[i];
        // The boundary itself is left out: for a, b, c, d and node c the result is a, b.
        if (sameNode(n, node)) break;
        if (xmlXPathNodeSetAddUnique(ret, n) < 0) break;
    }
    return ret;
}

ORVEX_API xmlNodeSetPtr xmlXPathNodeLeading(xmlNodeSetPtr nodes, xmlNodePtr node) {
    xmlXPathNodeSetSort(nodes);
    return xmlXPathNodeLeadingSorted(nodes, node);
}

// The boundary is the first node of the second set, as for the trailing
// operations (the nodes of nodes1 before the first node of nodes2).
ORVEX_API xmlNodeSetPtr xmlXPathLeadingSorted(xmlNodeSetPtr nodes1, xmlNodeSetPtr nodes2) {
    if (emptySet(nodes2)) return nodes1;
    // Element 0 is the first node in document order because nodes2 is already sorted. If nodes1
    // does not hold that node, the result is empty.
    return xmlXPathNodeLeadingSorted(nodes1, nodes2->nodeArray[0]);
}

ORVEX_API xmlNodeSetPtr xmlXPathLeading(xmlNodeSetPtr nodes1, xmlNodeSetPtr nodes2) {
    if (emptySet(nodes2)) return nodes1;
    if (emptySet(nodes1)) return xmlXPathNodeSetCreate(nullptr);
    // Both sets are reordered in place: nodes1 so that the walk meets nodes in document order,
    // nodes2 so that its element 0 is the boundary.
    xmlXPathNodeSetSort(nodes1);
    xmlXPathNodeSetSort(nodes2);
    return xmlXPathLeadingSorted(nodes1, nodes2);
}

ORVEX_API xmlNodeSetPtr xmlXPathNodeTrailingSorted(xmlNodeSetPtr nodes, xmlNodePtr node) {
    if (node == nullptr) return nodes;
    xmlNodeSetPtr ret = xmlXPathNodeSetCreate(nullptr);
    if (ret == nullptr) return nullptr;
    if (emptySet(nodes) || !xmlXPathNodeSetContains(nodes, node)) return ret;
    // Walking back from the end visits just the nodes after the boundary, but collects them in
    // reverse: for a, b, c, d and node b it gathers d, c, which the sort below turns into c, d.
    for (int i = nodes->nodeCount - 1; i >= 0; i--) {
        xmlNodePtr n = nodes->nodeArray[i];
        if (sameNode(n, node)) break;
        if (xmlXPathNodeSetAddUnique(ret, n) < 0) break;
    }
    xmlXPathNodeSetSort(ret);
    return ret;
}

ORVEX_API xmlNodeSetPtr xmlXPathNodeTrailing(xmlNodeSetPtr nodes, xmlNodePtr node) {
    xmlXPathNodeSetSort(nodes);
    return xmlXPathNodeTrailingSorted(nodes, node);
}

ORVEX_API xmlNodeSetPtr xmlXPathTrailingSorted(xmlNodeSetPtr nodes1, xmlNodeSetPtr nodes2) {
    if (emptySet(nodes2)) return nodes1;
    return xmlXPathNodeTrailingSorted(nodes1, nodes2->nodeArray[0]);
}

// The boundary is the first node of nodes2, not its last: a, b, c, d against b, c gives c, d, so
// nodes of nodes2 can appear in the result.
ORVEX_API xmlNodeSetPtr xmlXPathTrailing(xmlNodeSetPtr nodes1, xmlNodeSetPtr nodes2) {
    if (emptySet(nodes2)) return nodes1;
    if (emptySet(nodes1)) return xmlXPathNodeSetCreate(nullptr);
    xmlXPathNodeSetSort(nodes1);
    xmlXPathNodeSetSort(nodes2);
    return xmlXPathTrailingSorted(nodes1, nodes2);
}

}  // extern "C"
