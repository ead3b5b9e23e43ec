/*
 * xmlstring.h: UTF-8 strings of xmlChar.
 *
 * All text handled by the library is NUL-terminated UTF-8. Functions named
 * xmlStr... and xmlChar... count bytes, xmlUTF8... count characters.
 * Returned new strings are released with xmlFree.
 */
#ifndef ORVEX_XMLSTRING_H
#define ORVEX_XMLSTRING_H

#include <stdarg.h>
#include <orvex/xmlexports.h>

ORVEX_BEGIN_DECLS

typedef unsigned char xmlChar;

/* Casts a C string literal to xmlChar text. */
#define BAD_CAST (xmlChar *)

/* Copying and concatenation */
ORVEX_API xmlChar *xmlStrdup(const xmlChar *cur);
ORVEX_API xmlChar *xmlStrndup(const xmlChar *cur, int len);
ORVEX_API xmlChar *xmlCharStrndup(const char *cur, int len);
ORVEX_API xmlChar *xmlCharStrdup(const char *cur);
ORVEX_API xmlChar *xmlStrsub(const xmlChar *str, int start, int len);
ORVEX_API xmlChar *xmlStrncat(xmlChar *cur, const xmlChar *add, int len);
ORVEX_API xmlChar *xmlStrcat(xmlChar *cur, const xmlChar *add);
ORVEX_API xmlChar *xmlStrncatNew(const xmlChar *str1, const xmlChar *str2, int len);

/* Measuring, comparing and searching */
ORVEX_API int xmlStrlen(const xmlChar *str);
ORVEX_API int xmlStrcmp(const xmlChar *str1, const xmlChar *str2);
ORVEX_API int xmlStrEqual(const xmlChar *str1, const xmlChar *str2);
ORVEX_API int xmlStrQEqual(const xmlChar *pref, const xmlChar *name, const xmlChar *str);
ORVEX_API int xmlStrncmp(const xmlChar *str1, const xmlChar *str2, int len);
ORVEX_API int xmlStrcasecmp(const xmlChar *str1, const xmlChar *str2);
ORVEX_API int xmlStrncasecmp(const xmlChar *str1, const xmlChar *str2, int len);
ORVEX_API const xmlChar *xmlStrchr(const xmlChar *str, xmlChar val);
ORVEX_API const xmlChar *xmlStrstr(const xmlChar *str, const xmlChar *val);
ORVEX_API const xmlChar *xmlStrcasestr(const xmlChar *str, const xmlChar *val);

/* Bounded formatting */
ORVEX_API int xmlStrPrintf(xmlChar *buf, int len, const char *msg, ...) ORVEX_PRINTF(3, 4);
ORVEX_API int xmlStrVPrintf(xmlChar *buf, int len, const char *msg, va_list ap) ORVEX_PRINTF(3, 0);

/* UTF-8 */
ORVEX_API int xmlGetUTF8Char(const unsigned char *utf, int *len);
ORVEX_API int xmlCheckUTF8(const unsigned char *utf);
ORVEX_API int xmlUTF8Size(const xmlChar *utf);
ORVEX_API int xmlUTF8Strlen(const xmlChar *utf);
ORVEX_API int xmlUTF8Strsize(const xmlChar *utf, int len);
ORVEX_API xmlChar *xmlUTF8Strndup(const xmlChar *utf, int len);
ORVEX_API const xmlChar *xmlUTF8Strpos(const xmlChar *utf, int pos);
ORVEX_API int xmlUTF8Strloc(const xmlChar *utf, const xmlChar *utfchar);
ORVEX_API xmlChar *xmlUTF8Strsub(const xmlChar *utf, int start, int len);
ORVEX_API int xmlUTF8Charcmp(const xmlChar *utf1, const xmlChar *utf2);

ORVEX_END_DECLS

#endif
