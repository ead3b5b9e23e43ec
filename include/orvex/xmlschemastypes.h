/*
 * xmlschemastypes.h: the built-in XML Schema datatypes.
 */
#ifndef ORVEX_XMLSCHEMASTYPES_H
#define ORVEX_XMLSCHEMASTYPES_H

#include <orvex/xmlexports.h>

ORVEX_BEGIN_DECLS

ORVEX_API void xmlSchemaCleanupTypes(void);

ORVEX_END_DECLS

#endif
