/*
 * xmlerror.h: the error record, domains, levels and handlers.
 *
 * Every module reports through __xmlRaiseError, which fills an xmlError,
 * stores it as the thread's last error (and the parser context's) and
 * hands it to the structured handler, the context's SAX callbacks or the
 * generic handler, in that order of preference.
 */
#ifndef ORVEX_XMLERROR_H
#define ORVEX_XMLERROR_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>

ORVEX_BEGIN_DECLS

typedef enum {
    XML_LEVEL_NONE = 0,
    XML_LEVEL_WARNING = 1,
    XML_LEVEL_ERROR = 2,
    XML_LEVEL_FATAL = 3
} xmlErrorLevel;

typedef enum {
    XML_DOMAIN_NONE = 0,
    XML_DOMAIN_PARSER = 1,
    XML_DOMAIN_TREE = 2,
    XML_DOMAIN_NAMESPACE = 3,
    XML_DOMAIN_DTD = 4,
    XML_DOMAIN_HTML = 5,
    XML_DOMAIN_MEMORY = 6,
    XML_DOMAIN_OUTPUT = 7,
    XML_DOMAIN_IO = 8,
    XML_DOMAIN_XINCLUDE = 11,
    XML_DOMAIN_XPATH = 12,
    XML_DOMAIN_XPOINTER = 13,
    XML_DOMAIN_REGEXP = 14,
    XML_DOMAIN_DATATYPE = 15,
    XML_DOMAIN_SCHEMASP = 16,
    XML_DOMAIN_SCHEMASV = 17,
    XML_DOMAIN_RELAXNGP = 18,
    XML_DOMAIN_RELAXNGV = 19,
    XML_DOMAIN_CATALOG = 20,
    XML_DOMAIN_C14N = 21,
    XML_DOMAIN_XSLT = 22,
    XML_DOMAIN_VALID = 23,
    XML_DOMAIN_CHECK = 24,
    XML_DOMAIN_WRITER = 25,
    XML_DOMAIN_MODULE = 26,
    XML_DOMAIN_ENCODING = 27,
    XML_DOMAIN_SCHEMATRON = 28
} xmlErrorDomain;

/* Codes shared by every domain; each module defines the rest of its own. */
typedef enum {
    XML_ERR_OK = 0,
    XML_ERR_INTERNAL_ERROR = 1,
    XML_ERR_NO_MEMORY = 2
} xmlParserErrors;

/* The structured error record. All strings are owned by the record. */
typedef struct _xmlError xmlError;
typedef xmlError *xmlErrorPtr;
struct _xmlError {
    int domain;          /* module that raised it */
    int code;            /* error code of that module; 0 means no error */
    char *message;       /* the formatted message */
    int level;           /* an xmlErrorLevel */
    char *file;          /* file name or URI, if known */
    int line;            /* line number, or 0 */
    char *extraText1;    /* extra texts, often the name the message quotes */
    char *extraText2;
    char *extraText3;
    int extraInt;        /* extra number (XPath: offset in the expression) */
    int column;          /* column number, if known */
    void *context;       /* the raising module's context, not owned */
    void *node;          /* the node concerned, not owned */
};

typedef void (*xmlGenericErrorFunc)(void *ctx, const char *msg, ...);
typedef void (*xmlStructuredErrorFunc)(void *userData, xmlErrorPtr error);

struct _xmlParserInput;
struct _xmlNode;

ORVEX_API void xmlSetGenericErrorFunc(void *ctx, xmlGenericErrorFunc handler);
ORVEX_API void initGenericErrorDefaultFunc(xmlGenericErrorFunc *handler);
ORVEX_API void xmlSetStructuredErrorFunc(void *ctx, xmlStructuredErrorFunc handler);

ORVEX_API void xmlParserError(void *ctx, const char *msg, ...) ORVEX_PRINTF(2, 3);
ORVEX_API void xmlParserWarning(void *ctx, const char *msg, ...) ORVEX_PRINTF(2, 3);
ORVEX_API void xmlParserValidityError(void *ctx, const char *msg, ...) ORVEX_PRINTF(2, 3);
ORVEX_API void xmlParserValidityWarning(void *ctx, const char *msg, ...) ORVEX_PRINTF(2, 3);
ORVEX_API void xmlParserPrintFileInfo(struct _xmlParserInput *input);
ORVEX_API void xmlParserPrintFileContext(struct _xmlParserInput *input);

ORVEX_API xmlErrorPtr xmlGetLastError(void);
ORVEX_API void xmlResetLastError(void);
ORVEX_API xmlErrorPtr xmlCtxtGetLastError(void *ctx);
ORVEX_API void xmlCtxtResetLastError(void *ctx);
ORVEX_API void xmlResetError(xmlErrorPtr err);
ORVEX_API int xmlCopyError(xmlErrorPtr from, xmlErrorPtr to);

/* The one raising routine, and its shorthand for context-free modules. */
ORVEX_API void __xmlRaiseError(xmlStructuredErrorFunc schannel, xmlGenericErrorFunc channel,
                               void *data, void *ctx, void *node, int domain, int code,
                               xmlErrorLevel level, const char *file, int line,
                               const char *str1, const char *str2, const char *str3,
                               int int1, int col, const char *msg, ...) ORVEX_PRINTF(16, 17);
ORVEX_API void __xmlSimpleError(int domain, int code, struct _xmlNode *node,
                                const char *msg, const char *extra);

ORVEX_END_DECLS

#endif
