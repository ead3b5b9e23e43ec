/*
 * HTMLparser.h: the forgiving HTML parser.
 */
#ifndef ORVEX_HTMLPARSER_H
#define ORVEX_HTMLPARSER_H

#include <orvex/xmlexports.h>

ORVEX_BEGIN_DECLS

ORVEX_API void htmlInitAutoClose(void);

ORVEX_END_DECLS

#endif
