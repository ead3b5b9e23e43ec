/*
 * hash.h: hash tables keyed by one to three strings.
 */
#ifndef ORVEX_HASH_H
#define ORVEX_HASH_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>

ORVEX_BEGIN_DECLS

typedef struct _xmlHashTable xmlHashTable;
typedef xmlHashTable *xmlHashTablePtr;

ORVEX_END_DECLS

#endif
