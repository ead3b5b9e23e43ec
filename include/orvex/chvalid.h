/*
 * chvalid.h: XML 1.0 character classes.
 *
 * Each class is decided in two steps: code points below 256 by a direct
 * rule, code points from 256 up by a lookup in one of the exported range
 * groups. The exported functions take any code point. The inline forms
 * below are what the library's own scanners use:
 *
 *   xmlIsX_ch(c)  the rule for a byte value; meant for c < 256, safe (and
 *                 answering 0) for larger values;
 *   xmlIsXQ(c)    the full rule for any code point, with the byte rule
 *                 inlined and a group lookup only from 256 up.
 *
 * All of them evaluate their argument once.
 */
#ifndef ORVEX_CHVALID_H
#define ORVEX_CHVALID_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>

ORVEX_BEGIN_DECLS

/* An inclusive range of code points below 0x10000. */
typedef struct _xmlCharShortRange xmlCharShortRange;
typedef xmlCharShortRange *xmlCharShortRangePtr;
struct _xmlCharShortRange {
    unsigned short first;
    unsigned short last;
};

/* An inclusive range of code points from 0x10000 up. */
typedef struct _xmlCharLongRange xmlCharLongRange;
typedef xmlCharLongRange *xmlCharLongRangePtr;
struct _xmlCharLongRange {
    unsigned int first;
    unsigned int last;
};

/* A character class above 255: disjoint ranges sorted ascending, the short
 * ones for the Basic Multilingual Plane and the long ones above it. A count
 * of 0 goes with a NULL array. */
typedef struct _xmlCharRangeGroup xmlCharRangeGroup;
typedef xmlCharRangeGroup *xmlCharRangeGroupPtr;
struct _xmlCharRangeGroup {
    int shortCount;
    int longCount;
    const xmlCharShortRange *shortRanges;
    const xmlCharLongRange *longRanges;
};

ORVEX_VAR const xmlCharRangeGroup xmlIsBaseCharGroup;
ORVEX_VAR const xmlCharRangeGroup xmlIsCharGroup;
ORVEX_VAR const xmlCharRangeGroup xmlIsCombiningGroup;
ORVEX_VAR const xmlCharRangeGroup xmlIsDigitGroup;
ORVEX_VAR const xmlCharRangeGroup xmlIsExtenderGroup;
ORVEX_VAR const xmlCharRangeGroup xmlIsIdeographicGroup;

/* 1 for the bytes allowed in a public identifier, 0 for the others. */
ORVEX_VAR const unsigned char xmlIsPubidChar_tab[256];

/* 1 if val lies in one of the ranges of group; 0 otherwise and for NULL. */
ORVEX_API int xmlCharInRange(unsigned int val, const xmlCharRangeGroup *group);

ORVEX_API int xmlIsBaseChar(unsigned int ch);
ORVEX_API int xmlIsBlank(unsigned int ch);
ORVEX_API int xmlIsChar(unsigned int ch);
ORVEX_API int xmlIsCombining(unsigned int ch);
ORVEX_API int xmlIsDigit(unsigned int ch);
ORVEX_API int xmlIsExtender(unsigned int ch);
ORVEX_API int xmlIsIdeographic(unsigned int ch);
ORVEX_API int xmlIsPubidChar(unsigned int ch);

/*
 * Byte rules. Each range test is written as one unsigned comparison,
 * (c - first) < size, and the tests are combined with | rather than ||,
 * so the compiler emits straight-line code.
 */

/* #x9 | #xA | #xD | [#x20-#xFF] */
static inline int xmlIsChar_ch(unsigned int c) {
    return (c - 0x20u < 0xE0u) | (c - 0x9u < 2u) | (c == 0xDu);
}

/* #x20 | #x9 | #xA | #xD */
static inline int xmlIsBlank_ch(unsigned int c) {
    return (c == 0x20u) | (c - 0x9u < 2u) | (c == 0xDu);
}

/* [A-Za-z] | [#xC0-#xFF] except #xD7 and #xF7. Setting bit 0x20 maps
 * A-Z onto a-z and moves no other byte into a-z. */
static inline int xmlIsBaseChar_ch(unsigned int c) {
    return ((c | 0x20u) - 0x61u < 26u) |
           ((c - 0xC0u < 0x40u) & (c != 0xD7u) & (c != 0xF7u));
}

/* [0-9] */
static inline int xmlIsDigit_ch(unsigned int c) {
    return c - 0x30u < 10u;
}

/* #xB7 */
static inline int xmlIsExtender_ch(unsigned int c) {
    return c == 0xB7u;
}

static inline int xmlIsPubidChar_ch(unsigned int c) {
    return xmlIsPubidChar_tab[c & 0xFFu] & (c < 0x100u);
}

/* Full rules. */

static inline int xmlIsCharQ(unsigned int c) {
    if (c < 0x100u)
        return xmlIsChar_ch(c);
    return (c - 0x100u < 0xD700u) | (c - 0xE000u < 0x1FFEu) | (c - 0x10000u < 0x100000u);
}

static inline int xmlIsBlankQ(unsigned int c) {
    return xmlIsBlank_ch(c);
}

static inline int xmlIsBaseCharQ(unsigned int c) {
    if (c < 0x100u)
        return xmlIsBaseChar_ch(c);
    return xmlCharInRange(c, &xmlIsBaseCharGroup);
}

static inline int xmlIsDigitQ(unsigned int c) {
    if (c < 0x100u)
        return xmlIsDigit_ch(c);
    return xmlCharInRange(c, &xmlIsDigitGroup);
}

static inline int xmlIsCombiningQ(unsigned int c) {
    if (c < 0x100u)
        return 0;
    return xmlCharInRange(c, &xmlIsCombiningGroup);
}

static inline int xmlIsExtenderQ(unsigned int c) {
    if (c < 0x100u)
        return xmlIsExtender_ch(c);
    return xmlCharInRange(c, &xmlIsExtenderGroup);
}

/* #x3007 | [#x3021-#x3029] | [#x4E00-#x9FA5] */
static inline int xmlIsIdeographicQ(unsigned int c) {
    return (c - 0x4E00u < 0x51A6u) | (c == 0x3007u) | (c - 0x3021u < 9u);
}

static inline int xmlIsPubidCharQ(unsigned int c) {
    return xmlIsPubidChar_ch(c);
}

ORVEX_END_DECLS

#endif
