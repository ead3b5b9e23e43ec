/*
 * xmlregexp.h: XML Schema regular expressions, their execution, and the
 * content-expression algebra.
 */
#ifndef ORVEX_XMLREGEXP_H
#define ORVEX_XMLREGEXP_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>

ORVEX_BEGIN_DECLS

/* ---- Regular expressions and their execution ---- */

/* ---- Content expressions ---- */

ORVEX_END_DECLS

#endif
