/*
 * xmlversion.h: the version of the library these headers belong to.
 */
#ifndef ORVEX_XMLVERSION_H
#define ORVEX_XMLVERSION_H

#include <orvex/xmlexports.h>

ORVEX_BEGIN_DECLS

/* Version as major*10000 + minor*100 + release. */
#define ORVEX_DOTTED_VERSION "2.7.3"
#define ORVEX_VERSION 20703
#define ORVEX_VERSION_STRING "20703"

/* Checks at run time that the library loaded matches these headers. */
ORVEX_API void xmlCheckVersion(int version);
#define ORVEX_TEST_VERSION xmlCheckVersion(ORVEX_VERSION);

ORVEX_END_DECLS

#endif
