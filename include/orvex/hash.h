/*
 * hash.h: hash tables keyed by one to three strings.
 *
 * A table maps a key of one to three strings (name, name2, name3) to an
 * opaque payload pointer. A missing second or third key is NULL, which is a
 * key value of its own: NULL matches only NULL. A table may be bound to a
 * dictionary; its keys are then interned strings of that dictionary and the
 * table keeps a reference on it until it is freed. Without a dictionary the
 * table keeps its own copies of the keys.
 *
 * Payloads belong to the caller, who passes a release function to the calls
 * that drop them (free, remove, update).
 *
 * Scan callbacks may remove and add entries: every entry present for the
 * whole scan is visited once, entries added meanwhile may or may not be.
 * The table does not grow while a scan of it runs (it grows when the last
 * scan ends). Freeing the table from a callback is not supported.
 */
#ifndef ORVEX_HASH_H
#define ORVEX_HASH_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>
#include <orvex/dict.h>

ORVEX_BEGIN_DECLS

typedef struct _xmlHashTable xmlHashTable;
typedef xmlHashTable *xmlHashTablePtr;

/* Releases a payload; name is the entry's first key. */
typedef void (*xmlHashFreeFunc)(void *payload, const xmlChar *name);
/* Returns the payload for the copy of an entry. */
typedef void *(*xmlHashCopyFunc)(void *payload, const xmlChar *name);
/* Called for each entry visited by a scan. */
typedef void (*xmlHashScanFunc)(void *payload, void *data, const xmlChar *name);
typedef void (*xmlHashScanFullFunc)(void *payload, void *data, const xmlChar *name,
                                    const xmlChar *name2, const xmlChar *name3);

/* Creation and release. size <= 0 means 256 buckets. */
ORVEX_API xmlHashTablePtr xmlHashCreate(int size);
ORVEX_API xmlHashTablePtr xmlHashCreateDict(int size, xmlDictPtr dict);
ORVEX_API void xmlHashFree(xmlHashTablePtr table, xmlHashFreeFunc f);
/*
 * A table without dictionary holding every entry of table (NULL payloads
 * included), with private key copies and the payloads f returns; f must not
 * change table. NULL on failure; the payloads f returned before the failure
 * are not released (there is no release function).
 */
ORVEX_API xmlHashTablePtr xmlHashCopy(xmlHashTablePtr table, xmlHashCopyFunc f);
ORVEX_API int xmlHashSize(xmlHashTablePtr table);

/* Adding: 0 on success, -1 if the key exists already or on failure. */
ORVEX_API int xmlHashAddEntry(xmlHashTablePtr table, const xmlChar *name, void *userdata);
ORVEX_API int xmlHashAddEntry2(xmlHashTablePtr table, const xmlChar *name,
                               const xmlChar *name2, void *userdata);
ORVEX_API int xmlHashAddEntry3(xmlHashTablePtr table, const xmlChar *name,
                               const xmlChar *name2, const xmlChar *name3, void *userdata);

/* Replacing the payload of an existing entry (released with f) or adding. */
ORVEX_API int xmlHashUpdateEntry(xmlHashTablePtr table, const xmlChar *name, void *userdata,
                                 xmlHashFreeFunc f);
ORVEX_API int xmlHashUpdateEntry2(xmlHashTablePtr table, const xmlChar *name,
                                  const xmlChar *name2, void *userdata, xmlHashFreeFunc f);
ORVEX_API int xmlHashUpdateEntry3(xmlHashTablePtr table, const xmlChar *name,
                                  const xmlChar *name2, const xmlChar *name3, void *userdata,
                                  xmlHashFreeFunc f);

/* Removing: 0 on success, -1 if there is no such entry. */
ORVEX_API int xmlHashRemoveEntry(xmlHashTablePtr table, const xmlChar *name, xmlHashFreeFunc f);
ORVEX_API int xmlHashRemoveEntry2(xmlHashTablePtr table, const xmlChar *name,
                                  const xmlChar *name2, xmlHashFreeFunc f);
ORVEX_API int xmlHashRemoveEntry3(xmlHashTablePtr table, const xmlChar *name,
                                  const xmlChar *name2, const xmlChar *name3,
                                  xmlHashFreeFunc f);

/* Lookup by exact keys. */
ORVEX_API void *xmlHashLookup(xmlHashTablePtr table, const xmlChar *name);
ORVEX_API void *xmlHashLookup2(xmlHashTablePtr table, const xmlChar *name, const xmlChar *name2);
ORVEX_API void *xmlHashLookup3(xmlHashTablePtr table, const xmlChar *name, const xmlChar *name2,
                               const xmlChar *name3);

/* Lookup by qualified names: each key is prefix ":" name, or name alone
 * when prefix is NULL. */
ORVEX_API void *xmlHashQLookup(xmlHashTablePtr table, const xmlChar *prefix,
                               const xmlChar *name);
ORVEX_API void *xmlHashQLookup2(xmlHashTablePtr table, const xmlChar *prefix,
                                const xmlChar *name, const xmlChar *prefix2,
                                const xmlChar *name2);
ORVEX_API void *xmlHashQLookup3(xmlHashTablePtr table, const xmlChar *prefix,
                                const xmlChar *name, const xmlChar *prefix2,
                                const xmlChar *name2, const xmlChar *prefix3,
                                const xmlChar *name3);

/* Scans: every entry with a non-NULL payload, in bucket order. The filtered
 * forms visit only entries whose keys equal each non-NULL filter key. */
ORVEX_API void xmlHashScan(xmlHashTablePtr table, xmlHashScanFunc f, void *data);
ORVEX_API void xmlHashScanFull(xmlHashTablePtr table, xmlHashScanFullFunc f, void *data);
ORVEX_API void xmlHashScan3(xmlHashTablePtr table, const xmlChar *name, const xmlChar *name2,
                            const xmlChar *name3, xmlHashScanFunc f, void *data);
ORVEX_API void xmlHashScanFull3(xmlHashTablePtr table, const xmlChar *name,
                                const xmlChar *name2, const xmlChar *name3,
                                xmlHashScanFullFunc f, void *data);

ORVEX_END_DECLS

#endif
