// The doubly linked list: a circle of links around a sentinel that is never
// removed, ordered inserts that keep it ascending by the list's comparator,
// removal with the list's release function, walks, a stable sort, and
// copies.
//
// Ordered placement, shared by inserts, searches and removals:
//   from the front, the first link whose data is not less than the key;
//   from the back, the last link whose data is not greater than the key.
// Searches accept the place only when it compares equal. xmlListInsert goes
// before the place (so before equal elements), xmlListAppend after it.
//
// Copies keep the source's order among equal elements (they insert from the
// back), and prepare all their links before linking any of them, so a
// failed copy leaves the destination as it was. Sort and merge relink the
// existing links and never allocate.

#include <cstdint>
#include <functional>

#include <orvex/globals.h>
#include <orvex/list.h>

struct _xmlLink {
    struct _xmlLink *next;
    struct _xmlLink *prev;
    void *data;
};

struct _xmlList {
    xmlLink *sentinel;
    xmlListReleaseFunc release;
    xmlListCompareFunc compare;
    size_t size;
};

namespace {

int compareAddresses(const void *data0, const void *data1) {
    std::less<const void *> less;
    if (less(data0, data1)) return -1;
    return data0 == data1 ? 0 : 1;
}

void reportNoMemory(const char *message) { xmlGenericError(xmlGenericErrorContext, "%s", message); }

xmlLink *newLink(void *data) {
    auto *link = static_cast<xmlLink *>(xmlMalloc(sizeof(xmlLink)));
    if (link == nullptr) {
        reportNoMemory("Cannot initialize memory for new link");
        return nullptr;
    }
    link->next = link->prev = nullptr;
    link->data = data;
    return link;
}

void linkAfter(xmlList *l, xmlLink *place, xmlLink *link) {
    link->prev = place;
    link->next = place->next;
    place->next->prev = link;
    place->next = link;
    l->size++;
}

void unlink(xmlList *l, xmlLink *link) {
    link->prev->next = link->next;
    link->next->prev = link->prev;
    l->size--;
}

// Unlinks a link, hands it to the release function and frees it.
void removeLink(xmlList *l, xmlLink *link) {
    unlink(l, link);
    if (l->release != nullptr) l->release(link);
    xmlFree(link);
}

// The first link from the front whose data is not less than data, or the
// sentinel.
xmlLink *placeFromFront(const xmlList *l, const void *data) {
    xmlLink *link = l->sentinel->next;
    while (link != l->sentinel && l->compare(link->data, data) < 0) link = link->next;
    return link;
}

// The last link whose data is not greater than data, or the sentinel.
xmlLink *placeFromBack(const xmlList *l, const void *data) {
    xmlLink *link = l->sentinel->prev;
    while (link != l->sentinel && l->compare(link->data, data) > 0) link = link->prev;
    return link;
}

xmlLink *findFromFront(const xmlList *l, const void *data) {
    xmlLink *link = placeFromFront(l, data);
    return link != l->sentinel && l->compare(link->data, data) == 0 ? link : nullptr;
}

xmlLink *findFromBack(const xmlList *l, const void *data) {
    xmlLink *link = placeFromBack(l, data);
    return link != l->sentinel && l->compare(link->data, data) == 0 ? link : nullptr;
}

void insertInOrderFromBack(xmlList *l, xmlLink *link) {
    linkAfter(l, placeFromBack(l, link->data), link);
}

// Links every data of src, front to back, into dst in order after its
// equals. All links are made first: on failure dst is untouched and 1 is
// returned.
int copyInto(xmlList *dst, const xmlList *src) {
    // The new links are chained through next while they are prepared.
    xmlLink *first = nullptr;
    xmlLink **tail = &first;
    for (xmlLink *at = src->sentinel->next; at != src->sentinel; at = at->next) {
        xmlLink *link = newLink(at->data);
        if (link == nullptr) {
            while (first != nullptr) {
                xmlLink *next = first->next;
                xmlFree(first);
                first = next;
            }
            return 1;
        }
        *tail = link;
        tail = &link->next;
    }
    while (first != nullptr) {
        xmlLink *next = first->next;
        insertInOrderFromBack(dst, first);
        first = next;
    }
    return 0;
}

// Merges two ascending chains linked through next; on equal data the left
// one comes first, which keeps the sort stable.
xmlLink *mergeChains(xmlListCompareFunc compare, xmlLink *left, xmlLink *right) {
    xmlLink *head = nullptr;
    xmlLink **tail = &head;
    while (left != nullptr && right != nullptr) {
        xmlLink **from = compare(left->data, right->data) > 0 ? &right : &left;
        *tail = *from;
        tail = &(*from)->next;
        *from = (*from)->next;
    }
    *tail = left != nullptr ? left : right;
    return head;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Creation and release

ORVEX_API xmlListPtr xmlListCreate(xmlListReleaseFunc release, xmlListCompareFunc compare) {
    auto *l = static_cast<xmlList *>(xmlMalloc(sizeof(xmlList)));
    if (l == nullptr) {
        reportNoMemory("Cannot initialize memory for list");
        return nullptr;
    }
    l->sentinel = static_cast<xmlLink *>(xmlMalloc(sizeof(xmlLink)));
    if (l->sentinel == nullptr) {
        reportNoMemory("Cannot initialize memory for sentinel");
        xmlFree(l);
        return nullptr;
    }
    l->sentinel->next = l->sentinel->prev = l->sentinel;
    l->sentinel->data = nullptr;
    l->release = release;
    l->compare = compare != nullptr ? compare : compareAddresses;
    l->size = 0;
    return l;
}

ORVEX_API void xmlListClear(xmlListPtr l) {
    if (l == nullptr) return;
    while (l->sentinel->next != l->sentinel) removeLink(l, l->sentinel->next);
}

ORVEX_API void xmlListDelete(xmlListPtr l) {
    if (l == nullptr) return;
    xmlListClear(l);
    xmlFree(l->sentinel);
    xmlFree(l);
}

// ---------------------------------------------------------------------------
// Inserting

ORVEX_API int xmlListInsert(xmlListPtr l, void *data) {
    if (l == nullptr) return 1;
    xmlLink *link = newLink(data);
    if (link == nullptr) return 1;
    linkAfter(l, placeFromFront(l, data)->prev, link);
    return 0;
}

ORVEX_API int xmlListAppend(xmlListPtr l, void *data) {
    if (l == nullptr) return 1;
    xmlLink *link = newLink(data);
    if (link == nullptr) return 1;
    insertInOrderFromBack(l, link);
    return 0;
}

ORVEX_API int xmlListPushFront(xmlListPtr l, void *data) {
    if (l == nullptr) return 0;
    xmlLink *link = newLink(data);
    if (link == nullptr) return 0;
    linkAfter(l, l->sentinel, link);
    return 1;
}

ORVEX_API int xmlListPushBack(xmlListPtr l, void *data) {
    if (l == nullptr) return 0;
    xmlLink *link = newLink(data);
    if (link == nullptr) return 0;
    linkAfter(l, l->sentinel->prev, link);
    return 1;
}

// ---------------------------------------------------------------------------
// Removing

ORVEX_API void xmlListPopFront(xmlListPtr l) {
    if (l == nullptr || l->sentinel->next == l->sentinel) return;
    removeLink(l, l->sentinel->next);
}

ORVEX_API void xmlListPopBack(xmlListPtr l) {
    if (l == nullptr || l->sentinel->prev == l->sentinel) return;
    removeLink(l, l->sentinel->prev);
}

ORVEX_API int xmlListRemoveFirst(xmlListPtr l, void *data) {
    if (l == nullptr) return 0;
    xmlLink *link = findFromFront(l, data);
    if (link == nullptr) return 0;
    removeLink(l, link);
    return 1;
}

ORVEX_API int xmlListRemoveLast(xmlListPtr l, void *data) {
    if (l == nullptr) return 0;
    xmlLink *link = findFromBack(l, data);
    if (link == nullptr) return 0;
    removeLink(l, link);
    return 1;
}

ORVEX_API int xmlListRemoveAll(xmlListPtr l, void *data) {
    if (l == nullptr) return 0;
    int count = 0;
    while (xmlListRemoveFirst(l, data)) count++;
    return count;
}

// ---------------------------------------------------------------------------
// Looking up

ORVEX_API void *xmlListSearch(xmlListPtr l, void *data) {
    if (l == nullptr) return nullptr;
    xmlLink *link = findFromFront(l, data);
    return link != nullptr ? link->data : nullptr;
}

ORVEX_API void *xmlListReverseSearch(xmlListPtr l, void *data) {
    if (l == nullptr) return nullptr;
    xmlLink *link = findFromBack(l, data);
    return link != nullptr ? link->data : nullptr;
}

ORVEX_API int xmlListEmpty(xmlListPtr l) {
    if (l == nullptr) return -1;
    return l->size == 0 ? 1 : 0;
}

ORVEX_API int xmlListSize(xmlListPtr l) {
    if (l == nullptr) return -1;
    return l->size > INT32_MAX ? INT32_MAX : static_cast<int>(l->size);
}

ORVEX_API xmlLinkPtr xmlListFront(xmlListPtr l) { return l != nullptr ? l->sentinel->next : nullptr; }

ORVEX_API xmlLinkPtr xmlListEnd(xmlListPtr l) { return l != nullptr ? l->sentinel->prev : nullptr; }

ORVEX_API void *xmlLinkGetData(xmlLinkPtr link) { return link != nullptr ? link->data : nullptr; }

// ---------------------------------------------------------------------------
// Reordering and walking

ORVEX_API void xmlListReverse(xmlListPtr l) {
    if (l == nullptr) return;
    xmlLink *link = l->sentinel;
    do {
        xmlLink *next = link->next;
        link->next = link->prev;
        link->prev = next;
        link = next;
    } while (link != l->sentinel);
}

// A bottom-up merge sort: bins[i] holds a sorted run of 2^i links, filled
// like a binary counter, so the work is O(n log n) with no recursion and no
// allocation. Runs from earlier links always go on the left of a merge.
ORVEX_API void xmlListSort(xmlListPtr l) {
    if (l == nullptr || l->size < 2) return;
    constexpr int kBins = 64;
    xmlLink *bins[kBins] = {};
    int used = 0;

    xmlLink *sentinel = l->sentinel;
    sentinel->prev->next = nullptr;
    xmlLink *rest = sentinel->next;
    while (rest != nullptr) {
        xmlLink *run = rest;
        rest = rest->next;
        run->next = nullptr;
        int i = 0;
        for (; i < used && bins[i] != nullptr; i++) {
            run = mergeChains(l->compare, bins[i], run);
            bins[i] = nullptr;
        }
        bins[i] = run;
        if (i == used) used++;
    }
    xmlLink *sorted = nullptr;
    for (int i = 0; i < used; i++)
        if (bins[i] != nullptr) sorted = mergeChains(l->compare, bins[i], sorted);

    // Restore the backward links and close the circle.
    xmlLink *prev = sentinel;
    for (xmlLink *link = sorted; link != nullptr; link = link->next) {
        prev->next = link;
        link->prev = prev;
        prev = link;
    }
    prev->next = sentinel;
    sentinel->prev = prev;
}

ORVEX_API void xmlListWalk(xmlListPtr l, xmlListWalkFunc walker, void *user) {
    if (l == nullptr || walker == nullptr) return;
    for (xmlLink *link = l->sentinel->next; link != l->sentinel;) {
        xmlLink *next = link->next;
        if (walker(link->data, user) == 0) break;
        link = next;
    }
}

ORVEX_API void xmlListReverseWalk(xmlListPtr l, xmlListWalkFunc walker, void *user) {
    if (l == nullptr || walker == nullptr) return;
    for (xmlLink *link = l->sentinel->prev; link != l->sentinel;) {
        xmlLink *prev = link->prev;
        if (walker(link->data, user) == 0) break;
        link = prev;
    }
}

// ---------------------------------------------------------------------------
// Copying

ORVEX_API xmlListPtr xmlListDup(xmlListPtr old) {
    if (old == nullptr) return nullptr;
    xmlListPtr l = xmlListCreate(nullptr, old->compare);
    if (l == nullptr) return nullptr;
    if (copyInto(l, old) != 0) {
        xmlListDelete(l);
        return nullptr;
    }
    return l;
}

ORVEX_API int xmlListCopy(xmlListPtr cur, xmlListPtr old) {
    if (cur == nullptr || old == nullptr) return 1;
    return copyInto(cur, old);
}

// The data of l2 moves into l1: l2's links are relinked in l1 in order,
// after their equals, and nothing is released.
ORVEX_API void xmlListMerge(xmlListPtr l1, xmlListPtr l2) {
    if (l1 == nullptr || l2 == nullptr || l1 == l2) return;
    while (l2->sentinel->next != l2->sentinel) {
        xmlLink *link = l2->sentinel->next;
        unlink(l2, link);
        insertInOrderFromBack(l1, link);
    }
}

}  // extern "C"
