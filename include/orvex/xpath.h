/*
 * xpath.h: XPath 1.0 values, compilation and evaluation.
 */
#ifndef ORVEX_XPATH_H
#define ORVEX_XPATH_H

#include <orvex/xmlexports.h>

ORVEX_BEGIN_DECLS

ORVEX_API void xmlXPathInit(void);

ORVEX_END_DECLS

#endif
