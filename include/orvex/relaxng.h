/*
 * relaxng.h: RELAX NG grammars and validation.
 */
#ifndef ORVEX_RELAXNG_H
#define ORVEX_RELAXNG_H

#include <orvex/xmlexports.h>

ORVEX_BEGIN_DECLS

ORVEX_API void xmlRelaxNGCleanupTypes(void);

ORVEX_END_DECLS

#endif
