// Tests of xmlList: placement of ordered inserts among equal elements,
// searches and removals from either end, walks, sort, copies and merge,
// random operations checked step by step against a std::list model, and
// allocation failures at every allocation of each operation that makes
// links.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <orvex/list.h>

#include "support/alloc_fail.h"
#include "support/capture_errors.h"

namespace {

using orvex::test::PauseAllocFailures;
using orvex::test::SweepAllocationFailures;
using orvex::test::SweepStep;

// An element: ordered by key; id tells equal elements apart.
struct Item {
    int key;
    int id;
    // Goes up by one for each link holding this item that is released, not once per item. An item
    // that sits in a list twice can reach 2, as the copy-into-itself test relies on.
    int released = 0;
};

// Only key takes part, so items with different ids can be equal to the list, and id then shows
// where each of them landed. The two explicit comparisons avoid ka - kb, which would overflow for
// ints far apart.
int compareKeys(const void *a, const void *b) {
    int ka = static_cast<const Item *>(a)->key, kb = static_cast<const Item *>(b)->key;
    return ka < kb ? -1 : ka > kb ? 1 : 0;
}

// The release function receives the link, not the data, and reads the item through it. Nothing is
// freed here: the item belongs to its pool or array and must still be alive when a list that holds
// it is cleared or deleted.
void countRelease(xmlLinkPtr link) { static_cast<Item *>(xmlLinkGetData(link))->released++; }

// Returning 1 keeps the walk going; 0 would end it. The user pointer must be a vector of const
// Item pointers, because it is dereferenced without a check. The null-argument test passes a null
// one and so depends on the walker not being called there.
int collect(const void *data, void *user) {
    static_cast<std::vector<const Item *> *>(user)->push_back(static_cast<const Item *>(data));
    return 1;
}

// Returns the stored pointers rather than keys, so a comparison can tell two equal elements apart
// and also notices the same element linked twice.
std::vector<const Item *> frontToBack(xmlListPtr l) {
    std::vector<const Item *> out;
    xmlListWalk(l, collect, &out);
    return out;
}

// Back to front, reversed again: equal to frontToBack when the backward
// links agree with the forward ones.
std::vector<const Item *> backToFront(xmlListPtr l) {
    std::vector<const Item *> out;
    xmlListReverseWalk(l, collect, &out);
    // The backward walk of a, b, c collects c, b, a, and turning that round gives a, b, c again. A
    // wrong backward link therefore shows up here even when the forward walk looks right.
    std::reverse(out.begin(), out.end());
    return out;
}

// Reads through each pointer, so the items must still exist. Comparing ids instead of addresses
// makes a failed expectation print small numbers that can be matched to the order in which the
// items were made.
std::vector<int> ids(const std::vector<const Item *> &items) {
    std::vector<int> out;
    for (const Item *it : items) out.push_back(it->id);
    return out;
}

std::vector<int> ids(xmlListPtr l) { return ids(frontToBack(l)); }

using ListPtr = std::unique_ptr<xmlList, void (*)(xmlListPtr)>;
// A null release function makes a list that leaves the counters alone, and a null comparator
// selects the default order by address. The deleter runs at the end of the scope and may call
// countRelease on every link still held, so declare the pool before the list. If creation fails,
// the unique_ptr holds null and does not call its deleter.
ListPtr makeList(xmlListReleaseFunc release = countRelease, xmlListCompareFunc compare = compareKeys) {
    return ListPtr(xmlListCreate(release, compare), xmlListDelete);
}

// Items live in a deque so their addresses stay put.
struct Pool {
    std::deque<Item> items;
    Item *make(int key) {
        // The size is read before the push, so the first item gets id 0 and id always equals the
        // index in items. Clearing the deque starts the numbering again at 0.
        items.push_back(Item{key, static_cast<int>(items.size())});
        return &items.back();
    }
};

// The capture is a fixture member, so it is in place before the test body starts and outlives the
// lists created in it. Tests that expect silence compare its text with an empty string at the end.
class ListTest : public ::testing::Test {
protected:
    orvex::test::CaptureGenericErrors errors_;
};

// ---------------------------------------------------------------------------
// Placement

TEST_F(ListTest, OrderedInsertsPlaceEqualsBeforeOrAfter) {
    Pool pool;
    // For "Insert among runs", keys 1 2 1 2 0 get ids 0 to 4. Each goes before the first element
    // that is not less: 0, then 0 1, then 2 0 1, then 2 0 3 1, then 4 2 0 3 1. Append goes after
    // the last element that is not greater, which gives 4 0 2 1 3 for the same keys.
    struct Case {
        const char *name;
        int (*insert)(xmlListPtr, void *);
        std::vector<int> keys;
        std::vector<int> expectedIds;  // ids are the positions in keys
    } cases[] = {
        {"Insert 3 1 2", xmlListInsert, {3, 1, 2}, {1, 2, 0}},
        {"Append 3 1 2", xmlListAppend, {3, 1, 2}, {1, 2, 0}},
        {"Insert before equals", xmlListInsert, {5, 5, 5}, {2, 1, 0}},
        {"Append after equals", xmlListAppend, {5, 5, 5}, {0, 1, 2}},
        {"Insert among runs", xmlListInsert, {1, 2, 1, 2, 0}, {4, 2, 0, 3, 1}},
        {"Append among runs", xmlListAppend, {1, 2, 1, 2, 0}, {4, 0, 2, 1, 3}},
        {"PushBack ignores order", xmlListPushBack, {3, 1, 2}, {0, 1, 2}},
        {"PushFront ignores order", xmlListPushFront, {3, 1, 2}, {2, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The list of the previous round is already gone, since it is local to the loop body, so
        // no link refers to the items dropped here. Starting from an empty pool is what makes ids
        // equal to positions in keys.
        pool.items.clear();
        ListPtr l = makeList(nullptr);
        // The two families report success differently: ordered inserts return 0, pushes return 1.
        // The table holds both, so the expected value depends on the function.
        int ordered = c.insert == xmlListInsert || c.insert == xmlListAppend;
        for (int key : c.keys) EXPECT_EQ(c.insert(l.get(), pool.make(key)), ordered ? 0 : 1);
        EXPECT_EQ(ids(l.get()), c.expectedIds);
        EXPECT_EQ(ids(backToFront(l.get())), c.expectedIds);
        EXPECT_EQ(xmlListSize(l.get()), static_cast<int>(c.keys.size()));
    }
}

TEST_F(ListTest, DefaultComparatorOrdersByAddress) {
    // Elements of one array have ascending addresses, so index order is address order. All keys
    // are 0 on purpose: a comparison by key would treat every item as equal, and the inserts below
    // would then give 2 4 1 5 0 3.
    Item items[6] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}};
    ListPtr l = makeList(nullptr, nullptr);
    for (int i : {3, 0, 5, 1, 4, 2}) EXPECT_EQ(xmlListInsert(l.get(), &items[i]), 0);
    EXPECT_EQ(ids(l.get()), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(xmlListSearch(l.get(), &items[4]), &items[4]);
    // Has the same key as the stored items but an address of its own, so the default comparator
    // must not find it.
    Item other{0, 9};
    EXPECT_EQ(xmlListSearch(l.get(), &other), nullptr);
    EXPECT_EQ(xmlListRemoveLast(l.get(), &items[2]), 1);
    EXPECT_EQ(ids(l.get()), (std::vector<int>{0, 1, 3, 4, 5}));
}

TEST_F(ListTest, SearchesAcceptOnlyTheOrderedPlace) {
    Pool pool;
    ListPtr sorted = makeList(nullptr);
    Item *one = pool.make(1), *three = pool.make(3);
    xmlListInsert(sorted.get(), one);
    xmlListInsert(sorted.get(), three);
    // These probes are never inserted. A search that succeeds must therefore return the stored
    // element, one or three, and not the pointer it was given.
    Item two{2, 99}, probeOne{1, 98}, probeThree{3, 97};
    struct Case {
        const char *name;
        xmlListPtr l;
        Item *probe;
        void *fromFront, *fromBack;
    } cases[] = {
        {"no equal element, a larger one follows", sorted.get(), &two, nullptr, nullptr},
        {"first", sorted.get(), &probeOne, one, one},
        {"last", sorted.get(), &probeThree, three, three},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xmlListSearch(c.l, c.probe), c.fromFront);
        EXPECT_EQ(xmlListReverseSearch(c.l, c.probe), c.fromBack);
    }

    // In an unordered list the search stops at the first element that is
    // not less (from the front) or not greater (from the back).
    ListPtr unordered = makeList(nullptr);
    // The pushes below keep the order 5 2 7, which is not sorted. From the front, a search for 2
    // meets 5 first and gives up. From the back it passes 7, which is greater, and then finds 2.
    Item *five = pool.make(5), *two2 = pool.make(2), *seven = pool.make(7);
    xmlListPushBack(unordered.get(), five);
    xmlListPushBack(unordered.get(), two2);
    xmlListPushBack(unordered.get(), seven);
    EXPECT_EQ(xmlListSearch(unordered.get(), &two), nullptr);  // stops at 5
    EXPECT_EQ(xmlListReverseSearch(unordered.get(), &two), two2);
    Item probeSeven{7, 96};
    // From the front 5 and 2 are both less than 7, so the search passes them and reaches its match
    // even though the list is unordered.
    EXPECT_EQ(xmlListSearch(unordered.get(), &probeSeven), seven);
    EXPECT_EQ(xmlListReverseSearch(unordered.get(), &probeSeven), seven);
    Item probeFive{5, 95};
    EXPECT_EQ(xmlListReverseSearch(unordered.get(), &probeFive), nullptr);  // stops at 2
    // The removals look for their element in the same way as the searches. From the back 2 is not
    // greater than 5 and ends the attempt, so nothing is removed; from the front 5 is the first
    // element and matches at once.
    EXPECT_EQ(xmlListRemoveLast(unordered.get(), &probeFive), 0);
    EXPECT_EQ(xmlListRemoveFirst(unordered.get(), &probeFive), 1);
}

TEST_F(ListTest, RemovalsReleaseTheRemovedLinks) {
    Pool pool;
    ListPtr l = makeList();
    // The keys 1 2 2 2 3 get ids 0 to 4, so the run of equal elements is 1 2 3. Removing the first
    // takes id 1, removing the last takes id 3, and id 2 stays between the outer two.
    for (int key : {1, 2, 2, 2, 3}) xmlListAppend(l.get(), pool.make(key));
    Item probe{2, -1};

    EXPECT_EQ(xmlListRemoveFirst(l.get(), &probe), 1);
    EXPECT_EQ(pool.items[1].released, 1);
    EXPECT_EQ(xmlListRemoveLast(l.get(), &probe), 1);
    EXPECT_EQ(pool.items[3].released, 1);
    EXPECT_EQ(ids(l.get()), (std::vector<int>{0, 2, 4}));

    // These two get ids 5 and 6 and join id 2, which gives three equal elements for RemoveAll. The
    // second call finds none left and must return 0.
    for (int key : {2, 2}) xmlListAppend(l.get(), pool.make(key));
    EXPECT_EQ(xmlListRemoveAll(l.get(), &probe), 3);
    EXPECT_EQ(xmlListRemoveAll(l.get(), &probe), 0);
    EXPECT_EQ(ids(l.get()), (std::vector<int>{0, 4}));

    xmlListPopFront(l.get());
    EXPECT_EQ(pool.items[0].released, 1);
    xmlListPopBack(l.get());
    EXPECT_EQ(pool.items[4].released, 1);
    EXPECT_EQ(xmlListEmpty(l.get()), 1);
    // The list is empty by now, so both pops must leave everything alone. The loop that follows
    // would show an item released a second time by any of the removals above.
    xmlListPopFront(l.get());
    xmlListPopBack(l.get());
    for (const Item &it : pool.items) EXPECT_EQ(it.released, 1) << it.id;
}

TEST_F(ListTest, ClearAndDeleteReleaseEachLinkOnce) {
    Pool pool;
    ListPtr l = makeList();
    for (int key : {4, 1, 3, 1}) xmlListInsert(l.get(), pool.make(key));
    xmlListClear(l.get());
    EXPECT_EQ(xmlListSize(l.get()), 0);
    // Clearing must release the links while leaving the list itself usable, because two more items
    // are inserted next.
    for (const Item &it : pool.items) EXPECT_EQ(it.released, 1);
    for (int key : {2, 2}) xmlListInsert(l.get(), pool.make(key));
    l.reset();
    // The first four items must still stand at 1: deleting the list may release only the two links
    // added after the clear, not those that the clear already dealt with.
    for (const Item &it : pool.items) EXPECT_EQ(it.released, 1) << it.id;
}

TEST_F(ListTest, EmptyListEndsAreTheSentinel) {
    Pool pool;  // outlives the list, which releases its items
    ListPtr l = makeList();
    ASSERT_NE(xmlListFront(l.get()), nullptr);
    // With no elements, front and end both give the sentinel link. It is a real link, not null,
    // and its data is null, so callers must test for emptiness rather than for a null link.
    EXPECT_EQ(xmlListFront(l.get()), xmlListEnd(l.get()));
    EXPECT_EQ(xmlLinkGetData(xmlListFront(l.get())), nullptr);
    EXPECT_EQ(xmlListEmpty(l.get()), 1);
    EXPECT_EQ(xmlListSize(l.get()), 0);

    Item *a = pool.make(1), *b = pool.make(2);
    // The larger element goes in first, so the front link has to change with the second insert.
    // With one order of insertion only, a front that merely kept the first element would pass.
    xmlListInsert(l.get(), b);
    xmlListInsert(l.get(), a);
    EXPECT_EQ(xmlLinkGetData(xmlListFront(l.get())), a);
    EXPECT_EQ(xmlLinkGetData(xmlListEnd(l.get())), b);
    EXPECT_EQ(xmlListEmpty(l.get()), 0);
}

TEST_F(ListTest, NullArgumentsGiveTheFailureValue) {
    Pool pool;
    Item *item = pool.make(1);
    ListPtr l = makeList();
    // One element is enough to see whether a call that gets this list together with a null
    // argument changes it. The checks at the end expect it still in place and not released.
    xmlListInsert(l.get(), item);

    // The failure value differs by function: 1 for the ordered inserts, 0 for the pushes and
    // removals, and -1 for Empty and Size, where 0 and 1 already are proper answers.
    EXPECT_EQ(xmlListInsert(nullptr, item), 1);
    EXPECT_EQ(xmlListAppend(nullptr, item), 1);
    EXPECT_EQ(xmlListPushFront(nullptr, item), 0);
    EXPECT_EQ(xmlListPushBack(nullptr, item), 0);
    EXPECT_EQ(xmlListSearch(nullptr, item), nullptr);
    EXPECT_EQ(xmlListReverseSearch(nullptr, item), nullptr);
    EXPECT_EQ(xmlListRemoveFirst(nullptr, item), 0);
    EXPECT_EQ(xmlListRemoveLast(nullptr, item), 0);
    EXPECT_EQ(xmlListRemoveAll(nullptr, item), 0);
    EXPECT_EQ(xmlListEmpty(nullptr), -1);
    EXPECT_EQ(xmlListSize(nullptr), -1);
    EXPECT_EQ(xmlListFront(nullptr), nullptr);
    EXPECT_EQ(xmlListEnd(nullptr), nullptr);
    EXPECT_EQ(xmlLinkGetData(nullptr), nullptr);
    EXPECT_EQ(xmlListDup(nullptr), nullptr);
    EXPECT_EQ(xmlListCopy(nullptr, l.get()), 1);
    EXPECT_EQ(xmlListCopy(l.get(), nullptr), 1);
    // The calls from here to the merges return nothing, so the test is that they come back at all
    // and leave the list in l as it was.
    xmlListDelete(nullptr);
    xmlListClear(nullptr);
    xmlListPopFront(nullptr);
    xmlListPopBack(nullptr);
    xmlListReverse(nullptr);
    xmlListSort(nullptr);
    xmlListWalk(nullptr, collect, nullptr);
    xmlListReverseWalk(nullptr, collect, nullptr);
    xmlListWalk(l.get(), nullptr, nullptr);
    xmlListReverseWalk(l.get(), nullptr, nullptr);
    xmlListMerge(nullptr, l.get());
    xmlListMerge(l.get(), nullptr);
    EXPECT_EQ(ids(l.get()), std::vector<int>{0});
    EXPECT_EQ(item->released, 0);
    EXPECT_EQ(errors_.text(), "");
}

// ---------------------------------------------------------------------------
// Walking and reordering

TEST_F(ListTest, WalksStopWhenTheWalkerSaysSo) {
    Pool pool;
    ListPtr l = makeList(nullptr);
    for (int key = 0; key < 6; key++) xmlListAppend(l.get(), pool.make(key));
    struct Budget {
        int left;
        std::vector<int> seen;
    };
    auto walker = [](const void *data, void *user) {
        auto *b = static_cast<Budget *>(user);
        b->seen.push_back(static_cast<const Item *>(data)->id);
        // The count reaches 0 on the element just recorded, so the walk stops after it, not before
        // it. With stopAt 3 the forward walk sees 0 1 2; with 10 it runs out of elements first,
        // with 4 left.
        return --b->left;
    };
    for (int stopAt : {1, 3, 6, 10}) {
        SCOPED_TRACE(stopAt);
        // Each direction needs a budget of its own, because the walker uses it up.
        Budget forward{stopAt, {}}, backward{stopAt, {}};
        xmlListWalk(l.get(), walker, &forward);
        xmlListReverseWalk(l.get(), walker, &backward);
        // Caps the expected length at the six elements present, so the iterators below stay inside
        // all when stopAt is 10.
        size_t n = std::min(stopAt, 6);
        std::vector<int> all{0, 1, 2, 3, 4, 5};
        EXPECT_EQ(forward.seen, std::vector<int>(all.begin(), all.begin() + n));
        EXPECT_EQ(backward.seen, std::vector<int>(all.rbegin(), all.rbegin() + n));
    }
}

TEST_F(ListTest, SortIsStableAndReleasesNothing) {
    Pool pool;
    ListPtr l = makeList();
    // Every key occurs at least twice, so an unstable sort can be noticed. The expected ids are 6
    // 9 for key 0, then 1 4 8, then 2 5 10 11, then 0 3 7.
    const int keys[] = {3, 1, 2, 3, 1, 2, 0, 3, 1, 0, 2, 2};
    for (int key : keys) xmlListPushBack(l.get(), pool.make(key));
    xmlListSort(l.get());

    std::vector<const Item *> expected;
    for (const Item &it : pool.items) expected.push_back(&it);
    // The reference starts in pool order, which is also the order of the pushes, so a stable sort
    // must give the very same sequence of pointers.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Item *a, const Item *b) { return a->key < b->key; });
    EXPECT_EQ(frontToBack(l.get()), expected);
    EXPECT_EQ(backToFront(l.get()), expected);
    EXPECT_EQ(xmlListSize(l.get()), 12);
    for (const Item &it : pool.items) EXPECT_EQ(it.released, 0);

    // Sorting a sorted list, a reversed one, one or no element.
    xmlListSort(l.get());
    EXPECT_EQ(frontToBack(l.get()), expected);
    ListPtr single = makeList();
    xmlListSort(single.get());
    EXPECT_EQ(xmlListSize(single.get()), 0);
    xmlListPushBack(single.get(), pool.make(7));
    xmlListSort(single.get());
    // The pool already holds twelve items, so the one made for this list has id 12.
    EXPECT_EQ(ids(single.get()), std::vector<int>{12});
}

TEST_F(ListTest, ReverseFlipsBothDirections) {
    Pool pool;
    ListPtr l = makeList(nullptr);
    // An empty list has only its sentinel to turn round and must stay empty and usable, since the
    // appends follow on the same list.
    xmlListReverse(l.get());
    EXPECT_EQ(xmlListEmpty(l.get()), 1);
    for (int key : {1, 2, 3}) xmlListAppend(l.get(), pool.make(key));
    xmlListReverse(l.get());
    EXPECT_EQ(ids(l.get()), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(ids(backToFront(l.get())), (std::vector<int>{2, 1, 0}));
    // Front and end are reached from the sentinel, so these two checks show that its links were
    // swapped along with those of the elements.
    EXPECT_EQ(xmlLinkGetData(xmlListFront(l.get())), &pool.items[2]);
    EXPECT_EQ(xmlLinkGetData(xmlListEnd(l.get())), &pool.items[0]);
}

// ---------------------------------------------------------------------------
// Copies and merge

TEST_F(ListTest, DupKeepsTheOrderOfEqualsAndHasNoReleaseFunction) {
    Pool pool;
    ListPtr l = makeList();
    // The source is unordered: ids 0 2 4 have key 2 and ids 1 3 have key 1. The copy is not link
    // by link; each element is placed after its equals, which yields 1 3 0 2 4 while the source
    // keeps its own order.
    for (int key : {2, 1, 2, 1, 2}) xmlListPushBack(l.get(), pool.make(key));
    ListPtr dup(xmlListDup(l.get()), xmlListDelete);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(ids(dup.get()), (std::vector<int>{1, 3, 0, 2, 4}));  // ordered, equals in order
    EXPECT_EQ(ids(l.get()), (std::vector<int>{0, 1, 2, 3, 4}));
    // The copy orders by the same comparator.
    xmlListInsert(dup.get(), pool.make(0));
    // Key 0 is smaller than every other key, so id 5 must come first if the copy compares by key.
    EXPECT_EQ(ids(dup.get()).front(), 5);
    // The copy goes away while the source is still alive, so a release at this point could only
    // come from the copy.
    dup.reset();
    for (const Item &it : pool.items) EXPECT_EQ(it.released, 0);
}

TEST_F(ListTest, CopyInsertsEveryElementInOrder) {
    Pool pool;
    ListPtr dst = makeList(), src = makeList();
    for (int key : {1, 3}) xmlListAppend(dst.get(), pool.make(key));       // ids 0 1
    for (int key : {3, 2, 1, 3}) xmlListPushBack(src.get(), pool.make(key));  // ids 2..5
    EXPECT_EQ(xmlListCopy(dst.get(), src.get()), 0);
    // Starting from 0 1, the elements of src go in one by one: id 2 (key 3) gives 0 1 2, id 3 (key
    // 2) gives 0 3 1 2, id 4 (key 1) gives 0 4 3 1 2, and id 5 (key 3) ends the list.
    EXPECT_EQ(ids(dst.get()), (std::vector<int>{0, 4, 3, 1, 2, 5}));
    EXPECT_EQ(ids(src.get()), (std::vector<int>{2, 3, 4, 5}));

    // Into itself: every element once more, after its equals.
    EXPECT_EQ(xmlListCopy(src.get(), src.get()), 0);
    EXPECT_EQ(ids(src.get()), (std::vector<int>{2, 3, 4, 4, 3, 5, 2, 5}));
    src.reset();
    // Item 2 now has two links in src and is released once for each. Item 0 is only in dst, which
    // is still alive, so its counter stays at 0.
    EXPECT_EQ(pool.items[2].released, 2);
    EXPECT_EQ(pool.items[0].released, 0);
}

TEST_F(ListTest, MergeMovesTheDataWithoutReleasingIt) {
    Pool pool;
    ListPtr dst = makeList(), src = makeList();
    for (int key : {1, 3}) xmlListAppend(dst.get(), pool.make(key));
    for (int key : {3, 0, 1}) xmlListPushBack(src.get(), pool.make(key));  // ids 2 3 4
    xmlListMerge(dst.get(), src.get());
    // Elements of src are placed after their equals, in the order src held them: id 2 (key 3)
    // follows id 1, id 3 (key 0) goes to the front, and id 4 (key 1) follows id 0.
    EXPECT_EQ(ids(dst.get()), (std::vector<int>{3, 0, 4, 1, 2}));
    EXPECT_EQ(ids(backToFront(dst.get())), (std::vector<int>{3, 0, 4, 1, 2}));
    EXPECT_EQ(xmlListEmpty(src.get()), 1);
    EXPECT_EQ(xmlLinkGetData(xmlListFront(src.get())), nullptr);
    for (const Item &it : pool.items) EXPECT_EQ(it.released, 0);

    // Both lists stay usable; each element is released once, by its new list.
    xmlListInsert(src.get(), pool.make(5));
    // Merging a list into itself must neither lose nor double its elements, hence the same size of
    // 5 afterwards.
    xmlListMerge(dst.get(), dst.get());
    EXPECT_EQ(xmlListSize(dst.get()), 5);
    dst.reset();
    src.reset();
    for (const Item &it : pool.items) EXPECT_EQ(it.released, 1) << it.id;
}

// ---------------------------------------------------------------------------
// Random operations against a std::list model

// The list as the documented rules say it should be.
struct ListModel {
    // Called with the element in the list first and the data second. A std::function lets one
    // model serve both the order by key and the order by address.
    std::function<int(const Item *, const Item *)> cmp;
    std::list<Item *> items;
    // Indexing with an element that was never released creates an entry of 0, so the checks need
    // no separate test for a missing key.
    std::map<const Item *, int> releases;  // how often each element was released

    // Finds the first element that is not less, or end() if all are less. In an unordered list it
    // stops just as early as the real search, which is what lets the model follow PushFront,
    // PushBack and Reverse.
    std::list<Item *>::iterator placeFromFront(const Item *data) {
        return std::find_if(items.begin(), items.end(), [&](Item *it) { return cmp(it, data) >= 0; });
    }
    // The position after the last element not greater than data.
    std::list<Item *>::iterator placeAfterFromBack(const Item *data) {
        // base() turns the reverse iterator into the position just behind the element found. For
        // keys 1 2 2 3 and data 2 the scan stops at the second 2, and the result points to 3. If
        // every element is greater, the result is begin().
        return std::find_if(items.rbegin(), items.rend(), [&](Item *it) { return cmp(it, data) <= 0; })
            .base();
    }
    Item *search(const Item *data) {
        auto at = placeFromFront(data);
        return at != items.end() && cmp(*at, data) == 0 ? *at : nullptr;
    }
    Item *reverseSearch(const Item *data) {
        auto after = placeAfterFromBack(data);
        // begin() means that no element was less or equal, so there is nothing before it and
        // std::prev would not be allowed.
        if (after == items.begin()) return nullptr;
        Item *it = *std::prev(after);
        return cmp(it, data) == 0 ? it : nullptr;
    }
    void insert(Item *data) { items.insert(placeFromFront(data), data); }
    void append(Item *data) { items.insert(placeAfterFromBack(data), data); }
    int removeFirst(const Item *data) {
        auto at = placeFromFront(data);
        if (at == items.end() || cmp(*at, data) != 0) return 0;
        // The count must be taken before the erase, after which the iterator can no longer be
        // read.
        releases[*at]++;
        items.erase(at);
        return 1;
    }
    int removeLast(const Item *data) {
        auto after = placeAfterFromBack(data);
        if (after == items.begin() || cmp(*std::prev(after), data) != 0) return 0;
        releases[*std::prev(after)]++;
        items.erase(std::prev(after));
        return 1;
    }
};

struct Comparator {
    const char *name;
    xmlListCompareFunc function;  // NULL: the default, by address
};

class ListModelTest : public ListTest, public ::testing::WithParamInterface<Comparator> {};

TEST_P(ListModelTest, RandomOperationsMatchTheModel) {
    // Each step does the same thing to the real list and to the model and then compares the whole
    // contents in both directions, so a difference is caught at the step that caused it.
    const Comparator comparator = GetParam();
    for (unsigned seed = 1; seed <= 6; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // The C++ standard fixes the output of mt19937 for a given seed, so taking the remainder
        // directly gives the same run on every platform; the standard distributions do not promise
        // that. n must not be 0.
        auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };

        Pool pool;
        // With the default comparator, elements come from a fixed array so
        // that addresses repeat (equal elements) and are ordered.
        std::vector<Item> slots(12);
        // Negative ids keep these items apart from those of the pool, which count up from 0. The
        // vector must not grow after this, because the lists hold pointers into it.
        for (size_t i = 0; i < slots.size(); i++) slots[i] = Item{0, -1 - static_cast<int>(i)};
        auto newItem = [&]() -> Item * {
            if (comparator.function == nullptr) return &slots[pick(slots.size())];
            return pool.make(static_cast<int>(pick(8)));
        };
        Item probeItem{0, -100};
        auto probe = [&]() -> Item * {
            if (comparator.function == nullptr) return &slots[pick(slots.size())];
            // Probe keys run from 0 to 8 while pool keys stop at 7, so a probe of 8 is greater
            // than every element and exercises searches that find nothing.
            probeItem.key = static_cast<int>(pick(9));
            return &probeItem;
        };

        ListModel m;
        if (comparator.function != nullptr)
            m.cmp = [](const Item *a, const Item *b) { return compareKeys(a, b); };
        else
            m.cmp = [](const Item *a, const Item *b) { return a < b ? -1 : a == b ? 0 : 1; };
        ListPtr l = makeList(countRelease, comparator.function);
        ASSERT_NE(l, nullptr);
        // Copied after cmp is set, so it compares in the same way as m. Its releases map stays
        // unused because the list it stands for has no release function.
        ListModel otherModel = m;  // a second list without release function
        ListPtr other = makeList(nullptr, comparator.function);
        // The list released each element exactly as often as the model did.
        auto checkReleases = [&] {
            // An ASSERT inside a lambda leaves only the lambda, so a mismatch here marks the test
            // as failed without ending the loop over steps.
            for (const Item &it : pool.items) ASSERT_EQ(it.released, m.releases[&it]) << it.id;
            for (const Item &it : slots) ASSERT_EQ(it.released, m.releases[&it]) << it.id;
        };

        for (int step = 0; step < 3000; step++) {
            std::string what;
            // Six of the twenty cases are ordered inserts, so the list tends to grow. Cases that
            // continue leave l and m untouched and skip the comparison below the switch.
            switch (pick(20)) {
            case 0:
            case 1:
            case 2: {
                Item *it = newItem();
                what = "Insert";
                ASSERT_EQ(xmlListInsert(l.get(), it), 0);
                m.insert(it);
                break;
            }
            case 3:
            case 4:
            case 5: {
                Item *it = newItem();
                what = "Append";
                ASSERT_EQ(xmlListAppend(l.get(), it), 0);
                m.append(it);
                break;
            }
            case 6: {
                Item *it = newItem();
                what = "PushFront";
                ASSERT_EQ(xmlListPushFront(l.get(), it), 1);
                m.items.push_front(it);
                break;
            }
            case 7: {
                Item *it = newItem();
                what = "PushBack";
                ASSERT_EQ(xmlListPushBack(l.get(), it), 1);
                m.items.push_back(it);
                break;
            }
            case 8: {
                what = "PopFront";
                xmlListPopFront(l.get());
                // The real list must accept a pop when it is empty, but front() and pop_front() on
                // an empty std::list are undefined, so the model needs this guard.
                if (!m.items.empty()) {
                    m.releases[m.items.front()]++;
                    m.items.pop_front();
                }
                break;
            }
            case 9: {
                what = "PopBack";
                xmlListPopBack(l.get());
                if (!m.items.empty()) {
                    m.releases[m.items.back()]++;
                    m.items.pop_back();
                }
                break;
            }
            case 10: {
                Item *p = probe();
                what = "Search / ReverseSearch";
                // Compares pointers, so among equal keys it also matters which element each
                // direction returns.
                ASSERT_EQ(xmlListSearch(l.get(), p), m.search(p));
                ASSERT_EQ(xmlListReverseSearch(l.get(), p), m.reverseSearch(p));
                break;
            }
            case 11: {
                Item *p = probe();
                what = "RemoveFirst";
                ASSERT_EQ(xmlListRemoveFirst(l.get(), p), m.removeFirst(p));
                break;
            }
            case 12: {
                Item *p = probe();
                what = "RemoveLast";
                ASSERT_EQ(xmlListRemoveLast(l.get(), p), m.removeLast(p));
                break;
            }
            case 13: {
                if (pick(3) != 0) continue;
                Item *p = probe();
                what = "RemoveAll";
                // The model repeats removeFirst until it fails, so in an unordered list it may
                // leave matches behind. With keys 2 5 2 and probe 2, the first 2 goes, then 5
                // stands in the way, and the expected count is 1.
                int expected = 0;
                while (m.removeFirst(p)) expected++;
                ASSERT_EQ(xmlListRemoveAll(l.get(), p), expected);
                break;
            }
            case 14: {
                what = "Sort";
                xmlListSort(l.get());
                // std::list::sort is stable, so elements with equal keys must end in the same
                // order in both lists.
                m.items.sort([&](const Item *a, const Item *b) { return m.cmp(a, b) < 0; });
                break;
            }
            case 15: {
                what = "Reverse";
                xmlListReverse(l.get());
                m.items.reverse();
                break;
            }
            case 16: {
                // Build up the other list, then copy or merge it in.
                Item *it = newItem();
                // Mixing pushes and ordered inserts leaves the other list sometimes unordered, so
                // Copy and Merge also get sources that are not sorted.
                if (pick(2) == 0) {
                    xmlListPushBack(other.get(), it);
                    otherModel.items.push_back(it);
                } else {
                    xmlListInsert(other.get(), it);
                    otherModel.insert(it);
                }
                // Three times out of four only the other list has changed, so there is nothing to
                // compare in l yet. The other list is compared with its model after the next copy
                // or merge.
                if (pick(4) != 0) continue;
                if (pick(2) == 0) {
                    what = "Copy";
                    ASSERT_EQ(xmlListCopy(l.get(), other.get()), 0);
                    for (Item *x : otherModel.items) m.append(x);
                } else {
                    what = "Merge";
                    xmlListMerge(l.get(), other.get());
                    for (Item *x : otherModel.items) m.append(x);
                    otherModel.items.clear();
                }
                ASSERT_EQ(frontToBack(other.get()),
                          std::vector<const Item *>(otherModel.items.begin(), otherModel.items.end()));
                break;
            }
            case 17: {
                what = "Dup";
                ListPtr dup(xmlListDup(l.get()), xmlListDelete);
                ASSERT_NE(dup, nullptr);
                // Copies the model for its comparator and then drops the elements. Appending them
                // again one by one rebuilds the order that the duplicate should have.
                ListModel dm = m;
                dm.items.clear();
                for (Item *x : m.items) dm.append(x);
                ASSERT_EQ(frontToBack(dup.get()), std::vector<const Item *>(dm.items.begin(), dm.items.end()));
                break;  // deleting the copy releases nothing
            }
            case 18: {
                if (pick(10) != 0) continue;
                what = "Clear";
                xmlListClear(l.get());
                for (Item *x : m.items) m.releases[x]++;
                m.items.clear();
                break;
            }
            case 19: {
                // Keep the list short enough for quadratic checks.
                if (m.items.size() < 60) continue;
                what = "PopFront (trim)";
                // Every step compares the complete list, so its length sets the cost of the run.
                // Trimming from 60 or more down to 30 also tests many pops in a row.
                while (m.items.size() > 30) {
                    xmlListPopFront(l.get());
                    m.releases[m.items.front()]++;
                    m.items.pop_front();
                }
                break;
            }
            }
            SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
            const std::vector<const Item *> expected(m.items.begin(), m.items.end());
            ASSERT_EQ(frontToBack(l.get()), expected);
            ASSERT_EQ(backToFront(l.get()), expected);
            ASSERT_EQ(xmlListSize(l.get()), static_cast<int>(expected.size()));
            ASSERT_EQ(xmlListEmpty(l.get()), expected.empty() ? 1 : 0);
            // An empty list answers with its sentinel, whose data is null, so both ends must then
            // compare equal to nullptr.
            ASSERT_EQ(xmlLinkGetData(xmlListFront(l.get())), expected.empty() ? nullptr : expected.front());
            ASSERT_EQ(xmlLinkGetData(xmlListEnd(l.get())), expected.empty() ? nullptr : expected.back());
            if (step % 50 == 0) checkReleases();
        }

        // Deleting the list releases what it still holds; the other list
        // releases nothing.
        for (Item *x : m.items) m.releases[x]++;
        // m.items was counted into releases just before, so after this call both sides agree on
        // every element. The other list may still hold some of the same elements, and deleting it
        // must not change the counters.
        l.reset();
        other.reset();
        checkReleases();
    }
    EXPECT_EQ(errors_.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Comparators, ListModelTest,
                         ::testing::Values(Comparator{"Keys", compareKeys}, Comparator{"Addresses", nullptr}),
                         [](const ::testing::TestParamInfo<Comparator> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Allocation failures

TEST_F(ListTest, FailedCreationNamesWhatWasMissing) {
    // Creation makes two allocations, first the list record and then the sentinel. Each attempt
    // lets a different one fail, and step.n tells which, so the message can be matched exactly.
    // The final count of 2 would change if creation allocated more.
    long attempts = SweepAllocationFailures(
        [] { return xmlListCreate(countRelease, nullptr); },
        [](xmlListPtr l, const SweepStep &step) {
            const char *expected = step.n == 1 ? "Cannot initialize memory for list"
                                               : "Cannot initialize memory for sentinel";
            return l == nullptr && step.messages == expected;
        },
        [](xmlListPtr l) { xmlListDelete(l); });
    EXPECT_EQ(attempts, 2);
}

TEST_F(ListTest, FailedInsertsLeaveTheListAsItWas) {
    Pool pool;
    struct Case {
        const char *name;
        int (*insert)(xmlListPtr, void *);
        int failure;
    } cases[] = {
        {"Insert", xmlListInsert, 1},
        {"Append", xmlListAppend, 1},
        {"PushFront", xmlListPushFront, 0},
        {"PushBack", xmlListPushBack, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The contents are copied while the operation runs, so the check can compare before and
        // after without touching the list again.
        struct Outcome {
            xmlListPtr l;
            int result;
            std::vector<int> before, after;
        };
        long attempts = SweepAllocationFailures(
            [&] {
                Outcome o;
                {
                    // Setting up the list allocates too. The pause lasts only to the end of this
                    // block, so the failure lands in the insertion under test and the expected
                    // number of attempts is 1.
                    PauseAllocFailures pause;
                    o.l = xmlListCreate(countRelease, compareKeys);
                    for (int key : {1, 2, 3}) xmlListAppend(o.l, pool.make(key));
                }
                o.before = ids(o.l);
                o.result = c.insert(o.l, pool.make(2));
                o.after = ids(o.l);
                return o;
            },
            [&](const Outcome &o, const SweepStep &step) {
                // A failed insert must return the failure value of its own function, 1 or 0, and
                // leave the order unchanged.
                return o.result == c.failure && o.after == o.before &&
                       step.messages == "Cannot initialize memory for new link";
            },
            [](Outcome &o) { xmlListDelete(o.l); });
        EXPECT_EQ(attempts, 1);
    }
}

TEST_F(ListTest, FailedCopiesLeaveTheDestinationAsItWas) {
    Pool pool;
    // Pushes keep the given order, so the source 3 1 2 5 0 stays unordered and its elements land
    // all over the destination.
    auto fill = [&](xmlListPtr l, std::initializer_list<int> keys) {
        for (int key : keys) xmlListPushBack(l, pool.make(key));
    };
    struct Outcome {
        xmlListPtr dst, src;
        int result;
        std::vector<int> dstBefore, dstAfter, srcBefore, srcAfter;
    };
    long attempts = SweepAllocationFailures(
        [&] {
            Outcome o;
            {
                PauseAllocFailures pause;
                o.dst = xmlListCreate(countRelease, compareKeys);
                o.src = xmlListCreate(nullptr, compareKeys);
                fill(o.dst, {0, 2, 4});
                fill(o.src, {3, 1, 2, 5, 0});
            }
            o.dstBefore = ids(o.dst);
            o.srcBefore = ids(o.src);
            o.result = xmlListCopy(o.dst, o.src);
            o.dstAfter = ids(o.dst);
            o.srcAfter = ids(o.src);
            return o;
        },
        [](const Outcome &o, const SweepStep &step) {
            // When the third link fails, two elements are already in the destination. The copy has
            // to take them out again, or dstAfter would be longer than dstBefore.
            return o.result == 1 && o.dstAfter == o.dstBefore && o.srcAfter == o.srcBefore &&
                   step.messages == "Cannot initialize memory for new link";
        },
        [](Outcome &o) {
            xmlListDelete(o.dst);
            xmlListDelete(o.src);
        });
    // One link for each of the five source elements, and nothing else is allocated.
    EXPECT_EQ(attempts, 5);
}

TEST_F(ListTest, FailedDupReturnsNullAndFreesThePartialCopy) {
    Pool pool;
    ListPtr l = makeList();
    for (int key : {3, 1, 2, 2}) xmlListPushBack(l.get(), pool.make(key));
    long attempts = SweepAllocationFailures(
        [&] { return xmlListDup(l.get()); },
        [](xmlListPtr dup, const SweepStep &step) {
            // rfind with position 0 can match only at the very start, so this is a prefix test.
            // The ending varies with the allocation that failed: the list, the sentinel or a new
            // link.
            return dup == nullptr && step.messages.rfind("Cannot initialize memory for ", 0) == 0;
        },
        [](xmlListPtr dup) { xmlListDelete(dup); });
    EXPECT_EQ(attempts, 2 + 4);  // record, sentinel, one link per element
    EXPECT_EQ(ids(l.get()), (std::vector<int>{0, 1, 2, 3}));
    // Dropping a partial copy must not release elements, as they still belong to the source list.
    for (const Item &it : pool.items) EXPECT_EQ(it.released, 0);
}

TEST_F(ListTest, SortAndMergeNeverAllocate) {
    Pool pool;
    ListPtr a = makeList(nullptr), b = makeList(nullptr);
    for (int key : {5, 3, 9, 1}) xmlListPushBack(a.get(), pool.make(key));
    for (int key : {4, 8}) xmlListPushBack(b.get(), pool.make(key));
    // An operation without allocations has nothing to make fail, so the sweep returns 0.
    EXPECT_EQ(SweepAllocationFailures([&] { xmlListSort(a.get()); }, [] { return true; }), 0);
    EXPECT_EQ(SweepAllocationFailures([&] { xmlListMerge(a.get(), b.get()); }, [] { return true; }), 0);
    // Sorting gives 3 1 0 2 (keys 1 3 5 9). The merge then puts id 4 (key 4) before id 0 and id 5
    // (key 8) before id 2. The sort has to come first, since the merge looks for places in an
    // ordered list.
    EXPECT_EQ(ids(a.get()), (std::vector<int>{3, 1, 4, 0, 5, 2}));
    EXPECT_EQ(xmlListSize(b.get()), 0);
}

}  // namespace
