/*
 * encoding.h: character-encoding converters.
 */
#ifndef ORVEX_ENCODING_H
#define ORVEX_ENCODING_H

#include <orvex/xmlexports.h>

ORVEX_BEGIN_DECLS

ORVEX_API void xmlInitCharEncodingHandlers(void);
ORVEX_API void xmlCleanupCharEncodingHandlers(void);

ORVEX_END_DECLS

#endif
