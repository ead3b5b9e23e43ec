/*
 * xmlunicode.h: Unicode 4.0 general categories and blocks.
 */
#ifndef ORVEX_XMLUNICODE_H
#define ORVEX_XMLUNICODE_H

#include <orvex/xmlexports.h>

ORVEX_BEGIN_DECLS

ORVEX_END_DECLS

#endif
