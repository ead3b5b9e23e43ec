/*
 * unicode_tables.h: the range tables behind the Unicode category and block
 * predicates. The tables themselves are generated (unicode_tables.cpp); this
 * header is what the lookups and the tests of the generator need.
 */
#ifndef ORVEX_REGEXP_UNICODE_TABLES_H
#define ORVEX_REGEXP_UNICODE_TABLES_H

namespace orvex::unicode {

/* An inclusive code-point interval. */
struct UcsRange {
    int lo;
    int hi;
};

/* A named set of code points: sorted, disjoint, non-adjacent ranges. */
struct UcsTable {
    const char *name;
    const UcsRange *ranges;
    int nbRanges;
    int nbCodePoints; /* sum of the range sizes, recorded by the generator */
};

/* Both tables are sorted by name in byte order, for binary search. */
extern const UcsTable kCategories[];
extern const int kCategoryCount;
extern const UcsTable kBlocks[];
extern const int kBlockCount;

/* 1 when code lies in one of the table's ranges, else 0. */
inline int UcsContains(const UcsTable &table, int code) {
    int lo = 0;
    int hi = table.nbRanges - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (code < table.ranges[mid].lo)
            hi = mid - 1;
        else if (code > table.ranges[mid].hi)
            lo = mid + 1;
        else
            return 1;
    }
    return 0;
}

/* The table named exactly `name`, or nullptr. */
const UcsTable *UcsFindCategory(const char *name);
const UcsTable *UcsFindBlock(const char *name);

}  // namespace orvex::unicode

#endif
