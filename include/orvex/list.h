/*
 * list.h: the doubly linked list.
 *
 * An xmlList is circular around a sentinel link that is never removed; in an
 * empty list the sentinel points to itself and its data is NULL. The ordered
 * inserts keep the list ascending by the list's comparator: xmlListInsert
 * places a new element before its equals, xmlListAppend after them. The
 * push functions ignore the order.
 */
#ifndef ORVEX_LIST_H
#define ORVEX_LIST_H

#include <orvex/xmlexports.h>

ORVEX_BEGIN_DECLS

typedef struct _xmlLink xmlLink;
typedef xmlLink *xmlLinkPtr;
typedef struct _xmlList xmlList;
typedef xmlList *xmlListPtr;

/* Called with each link removed by clear, delete, pop or remove; it
 * typically frees xmlLinkGetData(link). */
typedef void (*xmlListReleaseFunc)(xmlLinkPtr link);
/* Negative, 0 or positive as data0 sorts before, with or after data1. */
typedef int (*xmlListCompareFunc)(const void *data0, const void *data1);
/* Returns 0 to stop the walk, non-zero to go on. */
typedef int (*xmlListWalkFunc)(const void *data, void *user);

/* Creation and release; a NULL compare orders the data by address. */
ORVEX_API xmlListPtr xmlListCreate(xmlListReleaseFunc release, xmlListCompareFunc compare);
ORVEX_API void xmlListDelete(xmlListPtr l);
ORVEX_API void xmlListClear(xmlListPtr l);

/* Inserting: ordered (0 on success, 1 on failure) or at an end (1 on
 * success, 0 on failure). */
ORVEX_API int xmlListInsert(xmlListPtr l, void *data);
ORVEX_API int xmlListAppend(xmlListPtr l, void *data);
ORVEX_API int xmlListPushFront(xmlListPtr l, void *data);
ORVEX_API int xmlListPushBack(xmlListPtr l, void *data);

/* Removing. */
ORVEX_API void xmlListPopFront(xmlListPtr l);
ORVEX_API void xmlListPopBack(xmlListPtr l);
ORVEX_API int xmlListRemoveFirst(xmlListPtr l, void *data);
ORVEX_API int xmlListRemoveLast(xmlListPtr l, void *data);
ORVEX_API int xmlListRemoveAll(xmlListPtr l, void *data);

/* Looking up. */
ORVEX_API void *xmlListSearch(xmlListPtr l, void *data);
ORVEX_API void *xmlListReverseSearch(xmlListPtr l, void *data);
ORVEX_API int xmlListEmpty(xmlListPtr l);
ORVEX_API int xmlListSize(xmlListPtr l);
ORVEX_API xmlLinkPtr xmlListFront(xmlListPtr l);
ORVEX_API xmlLinkPtr xmlListEnd(xmlListPtr l);
ORVEX_API void *xmlLinkGetData(xmlLinkPtr link);

/* Reordering and walking. */
ORVEX_API void xmlListReverse(xmlListPtr l);
ORVEX_API void xmlListSort(xmlListPtr l);
ORVEX_API void xmlListWalk(xmlListPtr l, xmlListWalkFunc walker, void *user);
ORVEX_API void xmlListReverseWalk(xmlListPtr l, xmlListWalkFunc walker, void *user);

/* Copying. */
ORVEX_API xmlListPtr xmlListDup(xmlListPtr old);
ORVEX_API int xmlListCopy(xmlListPtr cur, xmlListPtr old);
ORVEX_API void xmlListMerge(xmlListPtr l1, xmlListPtr l2);

ORVEX_END_DECLS

#endif
