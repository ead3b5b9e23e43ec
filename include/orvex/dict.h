/*
 * dict.h: the reference-counted string dictionary.
 */
#ifndef ORVEX_DICT_H
#define ORVEX_DICT_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>

ORVEX_BEGIN_DECLS

typedef struct _xmlDict xmlDict;
typedef xmlDict *xmlDictPtr;

ORVEX_API void xmlDictCleanup(void);

ORVEX_END_DECLS

#endif
