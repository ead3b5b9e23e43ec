// The parser's error reports: one place for the convention that every
// parser error follows (see parser_errors.h).

#include "parser/parser_errors.h"

#include <orvex/xmlerror.h>

namespace orvex::parser {
namespace {

// The state changes of a fatal error, after it was raised.
void markFatal(xmlParserCtxtPtr ctxt) {
    // The error has already been raised by now; without a context there is simply no state to
    // change.
    if (ctxt == nullptr) return;
    ctxt->isWellFormed = 0;
    // Only SAX is switched off, not the state. stopped() also wants XML_PARSER_EOF, so errors
    // found after this one are still reported. With recovery set, callbacks go on although
    // isWellFormed is already 0.
    if (ctxt->recovery == 0) ctxt->saxDisabled = 1;
}

}  // namespace

void errMemory(xmlParserCtxtPtr ctxt, const char *extra) {
    // The first failure sets everything stopped() tests for, so repeated calls on the same context
    // raise a single report.
    if (stopped(ctxt)) return;
    if (ctxt != nullptr) {
        ctxt->lastErrorCode = kErrNoMemory;
        // What was parsed is incomplete: the document cannot count as well formed.
        ctxt->isWellFormed = 0;
        ctxt->state = XML_PARSER_EOF;
        // Unlike markFatal, this does not look at recovery: a parse that ran out of memory ends
        // even when the caller asked to recover. Both this and the state must be set for stopped()
        // to hold.
        ctxt->saxDisabled = 1;
    }
    // The two raises differ in their format: with extra, the text is both stored in the record and
    // printed.
    if (extra != nullptr)
        __xmlRaiseError(nullptr, nullptr, nullptr, ctxt, nullptr, XML_DOMAIN_PARSER, kErrNoMemory,
                        XML_LEVEL_FATAL, nullptr, 0, extra, nullptr, nullptr, 0, 0,
                        "Memory allocation failed : %s\n", extra);
    else
        __xmlRaiseError(nullptr, nullptr, nullptr, ctxt, nullptr, XML_DOMAIN_PARSER, kErrNoMemory,
                        XML_LEVEL_FATAL, nullptr, 0, nullptr, nullptr, nullptr, 0, 0,
                        "Memory allocation failed\n");
}

// msg is printed through "%s", so a per cent sign in it comes out as it stands. In the routines
// that take arguments, msg is itself the format.
void fatalErr(xmlParserCtxtPtr ctxt, int code, const char *msg) {
    if (stopped(ctxt)) return;
    if (ctxt != nullptr) ctxt->lastErrorCode = code;
    __xmlRaiseError(nullptr, nullptr, nullptr, ctxt, nullptr, XML_DOMAIN_PARSER, code,
                    XML_LEVEL_FATAL, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, "%s", msg);
    // The state changes follow the raise, so whatever the raise calls sees the new lastErrorCode
    // but still the earlier isWellFormed and saxDisabled.
    markFatal(ctxt);
}

// msg must be a format whose conversions fit a single string. The same pointer is stored in the
// record, so a handler can read the string without parsing the message.
void fatalErrStr(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *str) {
    if (stopped(ctxt)) return;
    if (ctxt != nullptr) ctxt->lastErrorCode = code;
    const char *text = reinterpret_cast<const char *>(str);
    __xmlRaiseError(nullptr, nullptr, nullptr, ctxt, nullptr, XML_DOMAIN_PARSER, code,
                    XML_LEVEL_FATAL, nullptr, 0, text, nullptr, nullptr, 0, 0, msg, text);
    markFatal(ctxt);
}

// value goes to the record's first integer field as well as into the message, which needs one int
// conversion.
void fatalErrInt(xmlParserCtxtPtr ctxt, int code, const char *msg, int value) {
    if (stopped(ctxt)) return;
    if (ctxt != nullptr) ctxt->lastErrorCode = code;
    __xmlRaiseError(nullptr, nullptr, nullptr, ctxt, nullptr, XML_DOMAIN_PARSER, code,
                    XML_LEVEL_FATAL, nullptr, 0, nullptr, nullptr, nullptr, value, 0, msg, value);
    markFatal(ctxt);
}

// text1 and text2 fill the first two string fields of the record and the conversions of msg, in
// that order. A format with one %s leaves text2 out of the message, but the record still holds it.
void errEncoding(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *text1,
                 const xmlChar *text2) {
    if (stopped(ctxt)) return;
    if (ctxt != nullptr) ctxt->lastErrorCode = code;
    const char *t1 = reinterpret_cast<const char *>(text1);
    const char *t2 = reinterpret_cast<const char *>(text2);
    __xmlRaiseError(nullptr, nullptr, nullptr, ctxt, nullptr, XML_DOMAIN_PARSER, code,
                    XML_LEVEL_FATAL, nullptr, 0, t1, t2, nullptr, 0, 0, msg, t1, t2);
    markFatal(ctxt);
}

}  // namespace orvex::parser

namespace orvex::parser {
namespace {

struct TableEntry {
    int code;
    // Printed exactly as written, so the line break belongs to the entry; codes 1 and 92 have
    // none.
    const char *message;
};

// Codes that have a message of their own in the table, in code order.
constexpr TableEntry kTable[] = {
    {1, "internal error"},
    {4, "Document is empty\n"},
    {5, "Extra content at the end of the document\n"},
    {6, "CharRef: invalid hexadecimal value\n"},
    {7, "CharRef: invalid decimal value\n"},
    {8, "CharRef: invalid value\n"},
    {18, "PEReference at end of document\n"},
    {19, "PEReference in prolog\n"},
    {20, "PEReference in epilog\n"},
    {21, "PEReference: forbidden within markup decl in internal subset\n"},
    {23, "EntityRef: expecting ';'\n"},
    {24, "PEReference: no name\n"},
    {25, "PEReference: expecting ';'\n"},
    {33, "String not started expecting ' or \"\n"},
    {34, "String not closed expecting \" or '\n"},
    {36, "EntityValue: \" or ' expected\n"},
    {37, "EntityValue: \" or ' expected\n"},
    {38, "Unescaped '<' not allowed in attributes values\n"},
    {39, "AttValue: \" or ' expected\n"},
    {43, "SystemLiteral \" or ' expected\n"},
    {44, "Unfinished System or Public ID \" or ' expected\n"},
    {46, "xmlParsePI : no target name\n"},
    {48, "NOTATION: Name expected here\n"},
    {49, "'>' required to close NOTATION declaration\n"},
    {50, "'(' required to start ATTLIST enumeration\n"},
    {51, "')' required to finish ATTLIST enumeration\n"},
    {52, "MixedContentDecl : '|' or ')*' expected\n"},
    {54, "ContentDecl : Name or '(' expected\n"},
    {55, "ContentDecl : ',' '|' or ')' expected\n"},
    {56, "Text declaration '<?xml' required\n"},
    {57, "parsing XML declaration: '?>' expected\n"},
    {59, "XML conditional section not closed\n"},
    {60, "Content error in the external subset\n"},
    {61, "DOCTYPE improperly terminated\n"},
    {62, "Sequence ']]>' not allowed in content\n"},
    {64, "Invalid PI name\n"},
    {67, "NmToken expected in ATTLIST enumeration\n"},
    {69, "MixedContentDecl : '#PCDATA' expected\n"},
    {70, "SYSTEM or PUBLIC, the URI is missing\n"},
    {71, "PUBLIC, the Public Identifier is missing\n"},
    {73, "expected '>'\n"},
    {74, "EndTag: '</' not found\n"},
    {75, "expected '='\n"},
    {78, "standalone accepts only 'yes' or 'no'\n"},
    {79, "Invalid XML encoding name\n"},
    {80, "Comment must not contain '--' (double-hyphen)\n"},
    {82, "external parsed entities cannot be standalone\n"},
    {83, "XML conditional section '[' expected\n"},
    {84, "Entity value required\n"},
    {85, "chunk is not well balanced\n"},
    {86, "extra content at the end of well balanced chunk\n"},
    {88, "PEReferences forbidden in internal subset\n"},
    {89, "Detected an entity reference loop\n"},
    {92, "Fragment not allowed"},
    {95, "conditional section INCLUDE or IGNORE keyword expected\n"},
    {96, "Malformed declaration expecting version\n"},
};

// Changes only the pointer type, so a null string stays null.
const char *text(const xmlChar *s) { return reinterpret_cast<const char *>(s); }

}  // namespace

// Scans from the top and returns the first match: 85 gives "chunk is not well balanced\n", while 2
// has no entry and gets the fallback. The result is a string literal that the caller must not
// free.
const char *tableMessage(int code) {
    for (const TableEntry &e : kTable)
        if (e.code == code) return e.message;
    return "Unregistered error message\n";
}

// Takes its text from tableMessage, so a code without an entry is still raised, with the fallback
// text. extra reaches only handlers that read the record.
void fatalErrTable(xmlParserCtxtPtr ctxt, int code, const char *extra) {
    if (stopped(ctxt)) return;
    if (ctxt != nullptr) ctxt->lastErrorCode = code;
    __xmlRaiseError(nullptr, nullptr, nullptr, ctxt, nullptr, XML_DOMAIN_PARSER, code,
                    XML_LEVEL_FATAL, nullptr, 0, extra, nullptr, nullptr, 0, 0, "%s",
                    tableMessage(code));
    markFatal(ctxt);
}

// s1 and s2 must stand in the order of the conversions in msg; nothing here checks the format
// against them.
void fatalErrStr2(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *s1,
                  const xmlChar *s2) {
    if (stopped(ctxt)) return;
    if (ctxt != nullptr) ctxt->lastErrorCode = code;
    __xmlRaiseError(nullptr, nullptr, nullptr, ctxt, nullptr, XML_DOMAIN_PARSER, code,
                    XML_LEVEL_FATAL, nullptr, 0, text(s1), text(s2), nullptr, 0, 0, msg,
                    text(s1), text(s2));
    markFatal(ctxt);
}

// The variable arguments are string, int, string, and msg must take them in that order. A format
// that ends after the number ignores s2.
void fatalErrStrIntStr(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *s1,
                       int value, const xmlChar *s2) {
    if (stopped(ctxt)) return;
    if (ctxt != nullptr) ctxt->lastErrorCode = code;
    __xmlRaiseError(nullptr, nullptr, nullptr, ctxt, nullptr, XML_DOMAIN_PARSER, code,
                    XML_LEVEL_FATAL, nullptr, 0, text(s1), text(s2), nullptr, value, 0, msg,
                    text(s1), value, text(s2));
    markFatal(ctxt);
}

// lastErrorCode changes although isWellFormed does not, so a nonzero code alone does not mean that
// the document is broken. Code that decides on success has to test isWellFormed first, as resultOf
// does.
void errorStr(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *str) {
    if (stopped(ctxt)) return;
    if (ctxt != nullptr) ctxt->lastErrorCode = code;
    __xmlRaiseError(nullptr, nullptr, nullptr, ctxt, nullptr, XML_DOMAIN_PARSER, code,
                    XML_LEVEL_ERROR, nullptr, 0, text(str), nullptr, nullptr, 0, 0, msg,
                    text(str));
}

// lastErrorCode is left alone, so a warning such as 93 for a catalog instruction cannot hide the
// code of an earlier error.
void warningStr(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *s1,
                const xmlChar *s2) {
    if (stopped(ctxt)) return;
    __xmlRaiseError(nullptr, nullptr, nullptr, ctxt, nullptr, XML_DOMAIN_PARSER, code,
                    XML_LEVEL_WARNING, nullptr, 0, text(s1), text(s2), nullptr, 0, 0, msg,
                    text(s1), text(s2));
}

// Raised in the namespace domain, not the parser domain, so handlers can tell the two apart even
// when the code numbers are alike.
void nsError(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *s1,
             const xmlChar *s2, const xmlChar *s3) {
    if (stopped(ctxt)) return;
    if (ctxt != nullptr) ctxt->lastErrorCode = code;
    __xmlRaiseError(nullptr, nullptr, nullptr, ctxt, nullptr, XML_DOMAIN_NAMESPACE, code,
                    XML_LEVEL_ERROR, nullptr, 0, text(s1), text(s2), text(s3), 0, 0, msg,
                    text(s1), text(s2), text(s3));
    // isWellFormed keeps its value: a fragment with only namespace errors still counts as a
    // success in resultOf.
    if (ctxt != nullptr) ctxt->isNsWellFormed = 0;
}

// Neither lastErrorCode nor isNsWellFormed is changed; the report is the only effect.
void nsWarning(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *s1,
               const xmlChar *s2) {
    if (stopped(ctxt)) return;
    __xmlRaiseError(nullptr, nullptr, nullptr, ctxt, nullptr, XML_DOMAIN_NAMESPACE, code,
                    XML_LEVEL_WARNING, nullptr, 0, text(s1), text(s2), nullptr, 0, 0, msg,
                    text(s1), text(s2));
}

}  // namespace orvex::parser
