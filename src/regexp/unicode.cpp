/*
 * unicode.cpp: lookup of Unicode 4.0 categories and blocks by name.
 *
 * The range tables and the one-per-name predicates are generated into
 * unicode_tables.cpp. Names are matched exactly (case-sensitive, without
 * any "Is" prefix: the regular-expression parser strips that itself) by a
 * binary search over the name-sorted tables.
 */
#include "regexp/unicode_tables.h"

#include <orvex/xmlunicode.h>

#include <cstring>

namespace orvex::unicode {

static const UcsTable *FindByName(const UcsTable *tables, int count, const char *name) {
    if (name == nullptr)
        return nullptr;
    int lo = 0;
    int hi = count - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int cmp = std::strcmp(name, tables[mid].name);
        if (cmp == 0)
            return &tables[mid];
        if (cmp < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return nullptr;
}

const UcsTable *UcsFindCategory(const char *name) {
    return FindByName(kCategories, kCategoryCount, name);
}

const UcsTable *UcsFindBlock(const char *name) {
    return FindByName(kBlocks, kBlockCount, name);
}

}  // namespace orvex::unicode

int xmlUCSIsCat(int code, const char *cat) {
    const orvex::unicode::UcsTable *table = orvex::unicode::UcsFindCategory(cat);
    if (table == nullptr)
        return -1;
    return orvex::unicode::UcsContains(*table, code);
}

int xmlUCSIsBlock(int code, const char *block) {
    const orvex::unicode::UcsTable *table = orvex::unicode::UcsFindBlock(block);
    if (table == nullptr)
        return -1;
    return orvex::unicode::UcsContains(*table, code);
}
