/*
 * chvalid.h: XML 1.0 character classes.
 */
#ifndef ORVEX_CHVALID_H
#define ORVEX_CHVALID_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>

ORVEX_BEGIN_DECLS

/* Filled in with the character-class work. */

ORVEX_END_DECLS

#endif
