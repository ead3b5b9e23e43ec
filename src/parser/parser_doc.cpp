// The document: XML declaration, prolog and epilog, and elements with
// their content. Nesting is handled with the context's stacks instead of
// recursion, so the depth of the input never grows the call stack.

#include <climits>
#include <cstring>

#include <orvex/dict.h>
#include <orvex/encoding.h>
#include <orvex/globals.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/xmlmemory.h>
#include <orvex/xmlstring.h>

#include "parser/parser_element_info.h"
#include "parser/parser_dtd.h"
#include "parser/parser_errors.h"
#include "parser/parser_internal.h"
#include "parser/parser_tags.h"

namespace orvex::parser {
namespace {

// Drives the parse of one XML document, or of one element or run of content, from the input stack
// to the SAX callbacks. xmlParseDocument sets the order: encoding detection, XML declaration, misc
// items, DOCTYPE, root element, misc items, then the end callback and the verdict. Elements go
// through elementStart, contentLoop and elementEnd, which have to keep the context's name, space,
// namespace and element-info stacks in step. The state XML_PARSER_EOF is the stop signal that
// contentLoop and xmlParseMisc test before each round.
const xmlChar *u(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// XML_PARSE_HUGE selects kHugeMaxDepth outright. Without it the global xmlParserMaxDepth applies,
// capped at kHugeMaxDepth, so a large global setting cannot go beyond what the option allows.
int depthLimit(const xmlParserCtxt *ctxt) {
    if (ctxt->options & XML_PARSE_HUGE) return kHugeMaxDepth;
    return xmlParserMaxDepth < kHugeMaxDepth ? xmlParserMaxDepth : kHugeMaxDepth;
}

// Parses a start tag. Returns 0 when content follows (the element is
// open), 1 for an empty element, -1 when no element was opened.
int elementStart(xmlParserCtxtPtr ctxt) {
    // nameCount is the number of elements already open and the test is "greater than": with a
    // limit of 256, a start tag is still taken at 256 open elements and refused at 257. The state
    // goes to EOF because contentLoop ignores the return value and would otherwise carry on with
    // the tag still unread.
    if (ctxt->nameCount > depthLimit(ctxt)) {
        fatalErrInt(ctxt, kErrInternal,
                    "Excessive depth in document: %d use XML_PARSE_HUGE option\n",
                    depthLimit(ctxt));
        ctxt->state = XML_PARSER_EOF;
        return -1;
    }
    // The entry pushed for this element is a copy of its parent's, or -1 when the stack is empty
    // or the parent's entry is -2.
    int space = ctxt->spaceCount == 0 || *ctxt->currentSpace == -2 ? -1 : *ctxt->currentSpace;
    if (pushSpace(ctxt, space) < 0) return -1;
    // Taken before the tag is read, since a tag can span lines and later messages name the line it
    // began on.
    int line = ctxt->input->line;
    const xmlChar *prefix = nullptr;
    const xmlChar *uri = nullptr;
    int nsPushed = 0;
    // bareStartTag gets the first try and parseStartTag is the fallback. Only the fallback can
    // raise nsPushed, so it stays 0 for a tag the first one accepts.
    const xmlChar *name = bareStartTag(ctxt, &prefix, &uri);
    if (name == nullptr) name = parseStartTag(ctxt, &prefix, &uri, &nsPushed);
    // The name and info stacks are untouched at this point, so undoing the space entry and the
    // namespaces is enough.
    if (name == nullptr || ctxt->state == XML_PARSER_EOF) {
        popSpace(ctxt);
        nsPop(ctxt, nsPushed);
        return -1;
    }
    if (pushName(ctxt, name) < 0 || !infoPush(ctxt, ElementInfo{prefix, uri, line, nsPushed})) {
        popSpace(ctxt);
        nsPop(ctxt, nsPushed);
        return -1;
    }
    // An empty element does not reach elementEnd, so its end is reported and all its stack entries
    // are popped here. The result 1 tells xmlParseElement that there is no content to read.
    if (startsWith(ctxt, "/>", 2)) {
        skipAsciiRun(ctxt, 2);
        endElement(ctxt, name, prefix, uri);
        popName(ctxt);
        popSpace(ctxt);
        nsPop(ctxt, nsPushed);
        infoPop(ctxt);
        return 1;
    }
    if (lookahead(ctxt, 1) && *ctxt->input->cur == '>') {
        nextChar(ctxt);
        return 0;
    }
    // endElement is not called on this path, so the node is popped directly along with the four
    // stacks. The error comes first because it still needs the name and line.
    fatalErrStrIntStr(ctxt, 73, "Couldn't find end of Start Tag %s line %d\n", name, line,
                      nullptr);
    popNode(ctxt);
    popName(ctxt);
    popSpace(ctxt);
    nsPop(ctxt, nsPushed);
    infoPop(ctxt);
    return -1;
}

// The end tag of the current element.
void elementEnd(xmlParserCtxtPtr ctxt) {
    // The info entry holds what the start tag resolved to, and parseEndTag needs it to match and
    // close the element. The name is popped last, so it is still current while the end tag is
    // parsed.
    ElementInfo info = infoPop(ctxt);
    parseEndTag(ctxt, info.prefix, info.uri, info.line, info.nsPushed);
    popName(ctxt);
}

// Elements still open above depth when the input ended.
void closeOpen(xmlParserCtxtPtr ctxt, int depth) {
    // Works from the innermost element outwards. The error has to be raised before popName,
    // because it prints ctxt->currentName. For "<a><b>" with depth 0 it reports b first and then
    // a.
    while (ctxt->nameCount > depth) {
        ElementInfo info = infoPop(ctxt);
        fatalErrStrIntStr(ctxt, 77, "Premature end of data in tag %s line %d\n",
                          ctxt->currentName, info.line, nullptr);
        popNode(ctxt);
        popName(ctxt);
        popSpace(ctxt);
        nsPop(ctxt, info.nsPushed);
    }
}

// Content until an end tag at depth baseDepth or the end of input;
// elements opened inside are parsed and closed here.
void contentLoop(xmlParserCtxtPtr ctxt, int baseDepth) {
    growIfNeeded(ctxt);
    while (ctxt->state != XML_PARSER_EOF) {
        // The end of an entity's input is not the end of the content: that input is popped and
        // reading goes on in the one below. The loop ends only when the bottom input is used up.
        if (!lookahead(ctxt, 1)) {
            if (ctxt->inputCount > 1) {
                xmlPopInput(ctxt);
                continue;
            }
            break;
        }
        // Position and character count are remembered so that the check at the end of the round
        // can tell whether anything was consumed.
        const xmlChar *cur = ctxt->input->cur;
        long consumed = ctxt->charCount;
        unsigned char b = *cur;
        if (b == '<') {
            // Nine bytes is the length of "<![CDATA[", the longest opening compared below.
            lookahead(ctxt, 9);
            unsigned char n1 = peekByte(ctxt->input, 1);
            if (n1 == '/') {
                // An end tag at the base depth belongs to the caller and is left unread. For
                // "<a><b/></a>" xmlParseElement passes baseDepth 1: b is opened and closed inside
                // elementStart, the count is back at 1, and "</a>" stops the loop.
                if (ctxt->nameCount <= baseDepth) break;
                elementEnd(ctxt);
            } else if (n1 != '!' && n1 != '?') {
                elementStart(ctxt);
            } else if (n1 == '?') {
                xmlParsePI(ctxt);
            } else if (startsWith(ctxt, "<![CDATA[", 9)) {
                xmlParseCDSect(ctxt);
            } else if (startsWith(ctxt, "<!--", 4)) {
                xmlParseComment(ctxt);
                // Content continues after the comment, so the state is put back to CONTENT, unless
                // the parse was stopped, which must not be undone.
                if (ctxt->state != XML_PARSER_EOF) ctxt->state = XML_PARSER_CONTENT;
            } else {
                // "<!" followed by anything else is handled as an attempted start tag, so the
                // error reporting is that of elementStart.
                elementStart(ctxt);
            }
        } else if (b == '&') {
            xmlParseReference(ctxt);
        } else {
            xmlParseCharData(ctxt, 0);
        }
        if (ctxt->state == XML_PARSER_EOF) break;
        growIfNeeded(ctxt);
        shrinkIfNeeded(ctxt);
        // A round that moved neither the position nor the count would repeat forever, so the parse
        // is stopped instead. Both are compared because growing or shrinking the buffer can change
        // the pointer without anything being consumed.
        if (ctxt->input->cur == cur && ctxt->charCount == consumed) {
            fatalErrTable(ctxt, kErrInternal, "detected an error in element content\n");
            ctxt->state = XML_PARSER_EOF;
            break;
        }
    }
    // Without an end tag ahead, the input ran out inside elements opened by this loop. They are
    // closed down to baseDepth; elements at or below it are the caller's to close.
    if (ctxt->state != XML_PARSER_EOF && !startsWith(ctxt, "</", 2)) closeOpen(ctxt, baseDepth);
}

bool blankAhead(xmlParserCtxtPtr ctxt) {
    return lookahead(ctxt, 1) && isBlankByte(*ctxt->input->cur);
}

// keyword, optional blanks, '=' and optional blanks; false (with code 75
// raised) when '=' is missing. The keyword must be present.
bool parseEq(xmlParserCtxtPtr ctxt) {
    // The keyword itself was already skipped by the caller, so reading starts at the blanks after
    // it.
    skipBlanks(ctxt);
    if (!lookahead(ctxt, 1) || *ctxt->input->cur != '=') {
        fatalErrTable(ctxt, 75, nullptr);
        return false;
    }
    skipAsciiRun(ctxt, 1);
    skipBlanks(ctxt);
    return true;
}

// An opening quote: the quote byte, or 0 with code 33 raised.
unsigned char openQuote(xmlParserCtxtPtr ctxt) {
    if (lookahead(ctxt, 1) && (*ctxt->input->cur == '"' || *ctxt->input->cur == '\'')) {
        unsigned char q = *ctxt->input->cur;
        skipAsciiRun(ctxt, 1);
        return q;
    }
    fatalErrTable(ctxt, 33, nullptr);
    return 0;
}

// The closing quote must be the same byte that openQuote returned. On a mismatch code 34 is raised
// and nothing is consumed, so the caller goes on from the offending byte.
void closeQuote(xmlParserCtxtPtr ctxt, unsigned char q) {
    if (lookahead(ctxt, 1) && *ctxt->input->cur == q)
        skipAsciiRun(ctxt, 1);
    else
        fatalErrTable(ctxt, 34, nullptr);
}

// Only a is folded to upper case, so b has to be given in upper case or letters cannot match. Both
// strings must end together: "utf-16le" against "UTF-16" stops with 'L' left over and gives false.
bool asciiCaseEqual(const xmlChar *a, const char *b) {
    for (; *a != 0 && *b != 0; a++, b++) {
        xmlChar x = *a >= 'a' && *a <= 'z' ? static_cast<xmlChar>(*a - 32) : *a;
        if (x != static_cast<xmlChar>(*b)) return false;
    }
    return *a == 0 && *b == 0;
}

// Whether a declared encoding name agrees with the byte-order mark the
// input started with (an encoding number); names of the same encoding
// family and, for UTF-16, of the same byte order.
bool agreesWithMark(const xmlChar *name, int mark) {
    if (mark == XML_CHAR_ENCODING_UTF8)
        return asciiCaseEqual(name, "UTF-8") || asciiCaseEqual(name, "UTF8");
    // These names give no byte order, so they agree with a mark of either order. The names with LE
    // or BE must match the mark exactly.
    if (asciiCaseEqual(name, "UTF-16") || asciiCaseEqual(name, "UTF16") ||
        asciiCaseEqual(name, "ISO-10646-UCS-2") || asciiCaseEqual(name, "UCS-2"))
        return true;
    if (mark == XML_CHAR_ENCODING_UTF16LE) return asciiCaseEqual(name, "UTF-16LE");
    if (mark == XML_CHAR_ENCODING_UTF16BE) return asciiCaseEqual(name, "UTF-16BE");
    return false;
}

// Used for error text only. A mark that is neither UTF-8 nor UTF-16LE is named UTF-16BE.
const char *markName(int mark) {
    switch (mark) {
    case XML_CHAR_ENCODING_UTF8: return "UTF-8";
    case XML_CHAR_ENCODING_UTF16LE: return "UTF-16LE";
    default: return "UTF-16BE";
    }
}

}  // namespace
}  // namespace orvex::parser

using namespace orvex::parser;

extern "C" {

// Reads one digit, a dot and then any number of digits, so "1." is accepted as well as "1.0".
// Returns null without raising an error when the text does not start that way. The caller owns the
// returned string.
ORVEX_API xmlChar *xmlParseVersionNum(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    if (!lookahead(ctxt, 2)) return nullptr;
    const xmlChar *p = ctxt->input->cur;
    if (!(p[0] >= '0' && p[0] <= '9') || p[1] != '.') return nullptr;
    xmlChar *buf = nullptr;
    int len = 0;
    int cap = 0;
    if (!appendBytes(ctxt, &buf, &len, &cap, p, 2)) return nullptr;
    skipAsciiRun(ctxt, 2);
    while (lookahead(ctxt, 1) && *ctxt->input->cur >= '0' && *ctxt->input->cur <= '9') {
        if (!appendBytes(ctxt, &buf, &len, &cap, ctxt->input->cur, 1)) return nullptr;
        skipAsciiRun(ctxt, 1);
    }
    return buf;
}

ORVEX_API xmlChar *xmlParseVersionInfo(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    // A missing keyword gives null without an error here; xmlParseXMLDecl turns any null into code
    // 96.
    if (!startsWith(ctxt, "version", 7)) return nullptr;
    skipAsciiRun(ctxt, 7);
    if (!parseEq(ctxt)) return nullptr;
    unsigned char q = openQuote(ctxt);
    if (q == 0) return nullptr;
    xmlChar *version = xmlParseVersionNum(ctxt);
    // The quote is checked even when no number was read, so the input still moves past a closing
    // quote.
    closeQuote(ctxt, q);
    return version;
}

ORVEX_API xmlChar *xmlParseEncName(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    auto letter = [](xmlChar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // An encoding name must begin with a letter; digits, '.', '_' and '-' are accepted from the
    // second character on.
    if (!lookahead(ctxt, 1) || !letter(*ctxt->input->cur)) {
        fatalErrTable(ctxt, 79, nullptr);
        return nullptr;
    }
    xmlChar *buf = nullptr;
    int len = 0;
    int cap = 0;
    while (lookahead(ctxt, 1)) {
        xmlChar c = *ctxt->input->cur;
        if (!(letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')) break;
        if (!appendBytes(ctxt, &buf, &len, &cap, &c, 1)) return nullptr;
        skipAsciiRun(ctxt, 1);
    }
    return buf;
}

// The returned name belongs to the context or to the input, and the caller must not free it. Null
// means that there was no declaration, that it was malformed, or that the encoding is unsupported;
// the last case is told apart by lastErrorCode.
ORVEX_API const xmlChar *xmlParseEncodingDecl(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    skipBlanks(ctxt);
    if (!startsWith(ctxt, "encoding", 8)) return nullptr;
    skipAsciiRun(ctxt, 8);
    if (!parseEq(ctxt)) return nullptr;
    unsigned char q = openQuote(ctxt);
    if (q == 0) return nullptr;
    xmlChar *name = xmlParseEncName(ctxt);
    closeQuote(ctxt, q);
    if (name == nullptr) return nullptr;
    xmlParserInputPtr in = ctxt->input;
    // A byte-order mark decides the encoding: a declaration that disagrees
    // is an error and the converter the mark chose stays. An encoding
    // imposed by the caller overrides both.
    int mark = in->byteOrderMark;
    if (mark != 0 && ctxt->declaredEncoding == nullptr) {
        bool utf16 = asciiCaseEqual(name, "UTF-16") || asciiCaseEqual(name, "UTF16");
        bool utf8 = asciiCaseEqual(name, "UTF-8") || asciiCaseEqual(name, "UTF8");
        bool agrees = agreesWithMark(name, mark);
        if (!agrees && mark == XML_CHAR_ENCODING_UTF8 && utf16)
            fatalErr(ctxt, 81, "Document labelled UTF-16 but has UTF-8 content\n");
        else if (!agrees)
            fatalErrStr2(ctxt, 81, "Document labelled %s but starts with a %s byte order mark\n",
                         name, u(markName(mark)));
        // The name is kept on the input and no converter is looked up. A disagreeing label ends
        // here, and so does an agreeing one such as "UTF-16LE" under its own mark. An agreeing
        // plain "UTF-16" or "UTF-8" falls through to the branches below, which store it on the
        // context.
        if (!agrees || !(utf16 || utf8)) {
            xmlFree(const_cast<xmlChar *>(in->declaredEncoding));
            in->declaredEncoding = name;
            return name;
        }
    }
    if (asciiCaseEqual(name, "UTF-16") || asciiCaseEqual(name, "UTF16")) {
        // The keyword "encoding" was just matched byte by byte. If no converter is active, the
        // input cannot be UTF-16 and the label is wrong.
        if (ctxt->declaredEncoding == nullptr &&
            (in->inputBuffer == nullptr || in->inputBuffer->handler == nullptr))
            fatalErr(ctxt, 81, "Document labelled UTF-16 but has UTF-8 content\n");
        xmlFree(const_cast<xmlChar *>(ctxt->declaredEncoding));
        ctxt->declaredEncoding = name;
        return name;
    }
    if (asciiCaseEqual(name, "UTF-8") || asciiCaseEqual(name, "UTF8")) {
        xmlFree(const_cast<xmlChar *>(ctxt->declaredEncoding));
        ctxt->declaredEncoding = name;
        return name;
    }
    // Other names are recorded on the input, which takes ownership, before the converter is looked
    // up. The name therefore stays recorded even if the encoding turns out to be unsupported.
    xmlFree(const_cast<xmlChar *>(in->declaredEncoding));
    in->declaredEncoding = name;
    if (ctxt->declaredEncoding != nullptr) return name;  // imposed by the caller
    xmlCharEncodingHandlerPtr handler =
        xmlFindCharEncodingHandler(reinterpret_cast<const char *>(name));
    if (handler == nullptr) {
        fatalErrStr(ctxt, kErrUnsupportedEncoding, "Unsupported encoding %s\n", name);
        return nullptr;
    }
    xmlSwitchToEncoding(ctxt, handler);
    // The input is read from the context again after the switch instead of using the earlier
    // pointer.
    return ctxt->input != nullptr ? ctxt->input->declaredEncoding : nullptr;
}

// Returns 1 for "yes", 0 for "no" and -2 when the declaration is absent or malformed. A value such
// as "nope" matches "no", then fails at the quote with code 34 and still returns 0.
ORVEX_API int xmlParseSDDecl(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return -2;
    skipBlanks(ctxt);
    if (!startsWith(ctxt, "standalone", 10)) return -2;
    skipAsciiRun(ctxt, 10);
    if (!parseEq(ctxt)) return -2;
    unsigned char q = openQuote(ctxt);
    if (q == 0) return -2;
    int ret = -2;
    if (startsWith(ctxt, "no", 2)) {
        skipAsciiRun(ctxt, 2);
        ret = 0;
    } else if (startsWith(ctxt, "yes", 3)) {
        skipAsciiRun(ctxt, 3);
        ret = 1;
    } else {
        fatalErrTable(ctxt, 78, nullptr);
    }
    closeQuote(ctxt, q);
    return ret;
}

// The caller must have checked that "<?xml" is next, since five bytes are skipped without a look.
// Most errors are reported and parsing goes on, to reach the end of the declaration.
ORVEX_API void xmlParseXMLDecl(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return;
    // Preset so that the early returns below leave standalone as not given.
    ctxt->input->declaredStandalone = -2;
    skipAsciiRun(ctxt, 5);
    if (skipBlanks(ctxt) == 0) fatalErr(ctxt, 65, "Blank needed after '<?xml'\n");
    xmlChar *version = xmlParseVersionInfo(ctxt);
    if (version == nullptr) {
        fatalErrTable(ctxt, 96, nullptr);
    } else {
        if (!xmlStrEqual(version, u("1.0"))) {
            // "1.1" only gets a warning, unless XML_PARSE_OLD10 makes it an error; "2.0" is an
            // error in both cases. Indexing two bytes is fine because xmlParseVersionNum returns
            // at least a digit and a dot.
            if ((ctxt->options & XML_PARSE_OLD10) || version[0] != '1' || version[1] != '.')
                fatalErrStr(ctxt, 108, "Unsupported version '%s'\n", version);
            else
                warningStr(ctxt, 97, "Unsupported version '%s'\n", version, nullptr);
        }
        xmlFree(const_cast<xmlChar *>(ctxt->xmlVersion));
        ctxt->xmlVersion = version;
    }
    if (!blankAhead(ctxt)) {
        if (startsWith(ctxt, "?>", 2)) {
            skipAsciiRun(ctxt, 2);
            return;
        }
        fatalErr(ctxt, 65, "Blank needed here\n");
    }
    const xmlChar *enc = xmlParseEncodingDecl(ctxt);
    // An unsupported encoding stops here with the rest of the declaration unread, and
    // xmlParseDocument tests the same code to give up.
    if (ctxt->lastErrorCode == kErrUnsupportedEncoding || ctxt->state == XML_PARSER_EOF) return;
    if (enc != nullptr && !blankAhead(ctxt)) {
        if (startsWith(ctxt, "?>", 2)) {
            skipAsciiRun(ctxt, 2);
            return;
        }
        fatalErr(ctxt, 65, "Blank needed here\n");
    }
    skipBlanks(ctxt);
    ctxt->input->declaredStandalone = xmlParseSDDecl(ctxt);
    skipBlanks(ctxt);
    if (startsWith(ctxt, "?>", 2)) {
        skipAsciiRun(ctxt, 2);
    } else if (lookahead(ctxt, 1) && *ctxt->input->cur == '>') {
        fatalErrTable(ctxt, 57, nullptr);
        skipAsciiRun(ctxt, 1);
    } else {
        fatalErrTable(ctxt, 57, nullptr);
        // Recovery: everything up to the next '>' is dropped and then the '>' itself, so that the
        // prolog can be tried from there.
        while (ctxt->state != XML_PARSER_EOF && lookahead(ctxt, 1) && *ctxt->input->cur != '>')
            xmlNextChar(ctxt);
        if (lookahead(ctxt, 1)) xmlNextChar(ctxt);
    }
}

// Consumes processing instructions, comments and blanks and stops at the first thing that is none
// of these. xmlParseDocument calls it before and after the DOCTYPE and again after the root
// element.
ORVEX_API void xmlParseMisc(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return;
    while (ctxt->state != XML_PARSER_EOF) {
        if (startsWith(ctxt, "<?", 2)) {
            xmlParsePI(ctxt);
        } else if (startsWith(ctxt, "<!--", 4)) {
            xmlParseComment(ctxt);
        } else if (blankAhead(ctxt)) {
            xmlNextChar(ctxt);
        } else {
            break;
        }
    }
}

ORVEX_API void xmlParseContent(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return;
    // With the current depth as base, an end tag of an element that was open before the call stops
    // the loop and is left unread.
    contentLoop(ctxt, ctxt->nameCount);
}

ORVEX_API void xmlParseElement(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return;
    int depth = ctxt->nameCount;
    // 1 means the element was empty and is already closed, -1 that none was opened; neither leaves
    // anything to do here.
    if (elementStart(ctxt) != 0) return;
    contentLoop(ctxt, depth + 1);
    if (ctxt->state == XML_PARSER_EOF) return;
    // contentLoop left this element open. It is closed by its end tag if that is next and the
    // depth fits, and otherwise with an error. For "<a><b>" the loop closes b, and closeOpen then
    // closes a.
    if (ctxt->nameCount == depth + 1 && startsWith(ctxt, "</", 2))
        elementEnd(ctxt);
    else
        closeOpen(ctxt, depth);
}

// Returns 0 for a well-formed document and -1 otherwise. Failures during setup return early,
// without the end callback; later errors still reach it.
ORVEX_API int xmlParseDocument(xmlParserCtxtPtr ctxt) {
    xmlInitParser();
    if (ctxt == nullptr || ctxt->input == nullptr) return -1;
    growIfNeeded(ctxt);

    xmlSAXHandler *sax = ctxt->saxHandler;
    // Namespace-aware callbacks are used only if the table carries the SAX2 magic and sets at
    // least one of the two.
    ctxt->sax2Mode = sax != nullptr && sax->initialized == XML_SAX2_MAGIC &&
                     (sax->startElementNs != nullptr || sax->endElementNs != nullptr);
    ctxt->dictXml = xmlDictLookup(ctxt->dict, u("xml"), 3);
    ctxt->dictXmlns = xmlDictLookup(ctxt->dict, u("xmlns"), 5);
    ctxt->dictXmlNamespace =
        xmlDictLookup(ctxt->dict, u("http://www.w3.org/XML/1998/namespace"), 36);
    if (ctxt->dictXml == nullptr || ctxt->dictXmlns == nullptr ||
        ctxt->dictXmlNamespace == nullptr) {
        errMemory(ctxt, nullptr);
        return -1;
    }

    if (sax != nullptr && sax->setDocumentLocator != nullptr)
        sax->setDocumentLocator(ctxt->callbackData, &xmlDefaultSAXLocator);

    // Must come before the "<?xml" test, since UTF-16 input would not match those bytes until a
    // converter is in place. An encoding set beforehand skips the detection.
    if (ctxt->declaredEncoding == nullptr && lookahead(ctxt, 4)) {
        xmlCharEncoding enc = xmlDetectCharEncoding(ctxt->input->cur, 4);
        if (enc != XML_CHAR_ENCODING_NONE) xmlSwitchEncoding(ctxt, enc);
    }

    if (!lookahead(ctxt, 1)) fatalErrTable(ctxt, 4, nullptr);

    // The blank in the sixth byte keeps a processing instruction such as "<?xml-stylesheet" from
    // being read as the declaration; xmlParseMisc handles that one.
    if (startsWith(ctxt, "<?xml", 5) && lookahead(ctxt, 6) &&
        isBlankByte(ctxt->input->cur[5])) {
        xmlParseXMLDecl(ctxt);
        if (ctxt->lastErrorCode == kErrUnsupportedEncoding) return -1;
        ctxt->standalone = ctxt->input->declaredStandalone;
        skipBlanks(ctxt);
    } else {
        ctxt->xmlVersion = xmlStrdup(u("1.0"));
        if (ctxt->xmlVersion == nullptr) {
            errMemory(ctxt, nullptr);
            return -1;
        }
    }
    // Fetched again because a callback that ran in the meantime may have changed the table on the
    // context. The same is done before the later callbacks.
    sax = ctxt->saxHandler;
    if (sax != nullptr && !ctxt->saxDisabled && sax->startDocument != nullptr)
        sax->startDocument(ctxt->callbackData);
    if (ctxt->state == XML_PARSER_START) ctxt->state = XML_PARSER_MISC;

    xmlParseMisc(ctxt);
    if (startsWith(ctxt, "<!DOCTYPE", 9)) {
        // subsetState is 1 while the internal subset is read, 2 during the external one and 0
        // afterwards. xmlParseEntityValue relies on the 1 to reject parameter entities inside
        // declarations.
        ctxt->subsetState = 1;
        xmlParseDocTypeDecl(ctxt);
        if (ctxt->state != XML_PARSER_EOF && lookahead(ctxt, 1) && *ctxt->input->cur == '[') {
            ctxt->state = XML_PARSER_DTD;
            parseInternalSubset(ctxt);
        }
        ctxt->subsetState = 2;
        sax = ctxt->saxHandler;
        if (ctxt->state != XML_PARSER_EOF && sax != nullptr && !ctxt->saxDisabled &&
            sax->externalSubset != nullptr)
            sax->externalSubset(ctxt->callbackData, ctxt->internalSubsetName,
                                ctxt->externalSubsetPublicId, ctxt->externalSubsetSystemId);
        ctxt->subsetState = 0;
        cleanSpecialAttrs(ctxt);
        if (ctxt->state != XML_PARSER_EOF) {
            // Back in the document: parameter-entity inputs left open by a
            // broken subset are closed.
            while (ctxt->inputCount > 1) xmlFreeInputStream(inputPop(ctxt));
            ctxt->state = XML_PARSER_PROLOG;
            xmlParseMisc(ctxt);
        }
    }

    if (ctxt->state != XML_PARSER_EOF) {
        growIfNeeded(ctxt);
        if (!lookahead(ctxt, 1) || *ctxt->input->cur != '<') {
            fatalErr(ctxt, 4, "Start tag expected, '<' not found\n");
        } else {
            ctxt->state = XML_PARSER_CONTENT;
            xmlParseElement(ctxt);
            if (ctxt->state != XML_PARSER_EOF) {
                ctxt->state = XML_PARSER_EPILOG;
                xmlParseMisc(ctxt);
                // Anything left after the trailing misc items is content after the root element.
                if (lookahead(ctxt, 1)) fatalErrTable(ctxt, 5, nullptr);
            }
            ctxt->state = XML_PARSER_EOF;
        }
    }

    sax = ctxt->saxHandler;
    // Called even if errors have disabled the other callbacks, so a handler can finish its work.
    if (sax != nullptr && sax->endDocument != nullptr) sax->endDocument(ctxt->callbackData);

    // xmlParseEntityDecl creates this document just to hold entities when the handlers build no
    // tree. It is recognised by its version string and is not handed to the caller.
    if (ctxt->document != nullptr && ctxt->document->version != nullptr &&
        xmlStrEqual(ctxt->document->version, u("SAX compatibility mode document"))) {
        xmlFreeDoc(ctxt->document);
        ctxt->document = nullptr;
    }
    if (ctxt->isWellFormed && ctxt->document != nullptr) {
        // The bits add up: a valid, namespace-well-formed document without XML_PARSE_OLD10 gets 1
        // + 8 + 2 = 11. The assignment replaces flags set earlier.
        int props = 1;
        if (ctxt->isValid) props |= 8;
        if (ctxt->isNsWellFormed) props |= 2;
        if (ctxt->options & XML_PARSE_OLD10) props |= 4;
        ctxt->document->docProperties = props;
    }
    if (!ctxt->isWellFormed) {
        ctxt->isValid = 0;
        return -1;
    }
    return 0;
}

}  // extern "C"
