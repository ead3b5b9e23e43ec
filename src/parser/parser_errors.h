// The parser's error routines, shared by the files of the parser. They
// follow one convention: a parser that has stopped (SAX disabled in state
// XML_PARSER_EOF) reports nothing; otherwise the code is stored in
// lastErrorCode and raised in the parser domain through the context.
#pragma once

#include <orvex/parser.h>
#include <orvex/xmlerror.h>

namespace orvex::parser {

constexpr int kErrInternal = XML_ERR_INTERNAL_ERROR;  // 1
constexpr int kErrNoMemory = XML_ERR_NO_MEMORY;        // 2
constexpr int kErrInvalidChar = 9;
constexpr int kErrUnknownEncoding = 31;
constexpr int kErrUnsupportedEncoding = 32;

// True once the parser has stopped: nothing more is reported.
inline bool stopped(const xmlParserCtxt *ctxt) {
    return ctxt != nullptr && ctxt->saxDisabled && ctxt->state == XML_PARSER_EOF;
}

// Out of memory: the parse stops (state XML_PARSER_EOF, SAX disabled).
// extra names what was being done, or is NULL.
void errMemory(xmlParserCtxtPtr ctxt, const char *extra);

// Fatal errors: the document is no longer well formed and, unless
// recovering, SAX is disabled. msg is the format; str, value, text1 and
// text2 are its arguments and the record's extra fields.
void fatalErr(xmlParserCtxtPtr ctxt, int code, const char *msg);
void fatalErrStr(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *str);
void fatalErrInt(xmlParserCtxtPtr ctxt, int code, const char *msg, int value);
void errEncoding(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *text1,
                 const xmlChar *text2);

// The message the table gives a code, or "Unregistered error message\n".
const char *tableMessage(int code);

// Fatal error with the table message of the code; extra is stored in the
// record (not printed), or is NULL.
void fatalErrTable(xmlParserCtxtPtr ctxt, int code, const char *extra);

// Fatal error whose message takes two strings.
void fatalErrStr2(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *s1,
                  const xmlChar *s2);

// Fatal error whose message takes a string, a number and a string ("%s line %d and %s").
// s2 may be NULL when the message has a single %s.
void fatalErrStrIntStr(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *s1,
                       int value, const xmlChar *s2);

// Error level: the document stays well formed.
void errorStr(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *str);

// Warning through the handler table's warning slot.
void warningStr(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *s1,
                const xmlChar *s2);

// Namespace error (clears isNsWellFormed) and namespace warning: parsing
// goes on. Messages take up to three strings.
void nsError(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *s1,
             const xmlChar *s2, const xmlChar *s3);
void nsWarning(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *s1,
               const xmlChar *s2);

}  // namespace orvex::parser
