// Push parsing: the caller hands the document over in chunks of any size.
// Each xmlParseChunk appends the chunk to the one input buffer and runs a
// state machine over the parser states: in every state it checks whether
// the construct at the current position is complete in what is buffered
// (the scans of parser_push_scan.cpp) and only then runs the ordinary
// construct parser on it; otherwise it returns and waits for more. Only
// CDATA sections are delivered here directly, in pieces while their end
// has not arrived.

#include <cstdio>
#include <cstring>

#include <orvex/dict.h>
#include <orvex/encoding.h>
#include <orvex/globals.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/uri.h>
#include <orvex/xmlIO.h>
#include <orvex/xmlmemory.h>
#include <orvex/xmlstring.h>

#include "parser/parser_dtd.h"
#include "parser/parser_element_info.h"
#include "parser/parser_errors.h"
#include "parser/parser_internal.h"
#include "parser/parser_push.h"
#include "parser/parser_tags.h"

namespace orvex::parser {
namespace {

// Consumed bytes before the current position beyond which a run starts by
// shrinking the window.
constexpr long kShrinkAfter = 4096;
// Text runs shorter than this wait for the '<' that ends them; CDATA
// sections whose end has not arrived are delivered in pieces of this size.
constexpr long kBigText = 300;
// Bytes a closing sequence is first looked for in place.
constexpr long kNearBytes = 32;
// Capacity a terminated parse keeps in its input buffers.
constexpr unsigned int kKeepCapacity = 4096;
// Result of xmlParseChunk when pending bytes cannot be converted.
constexpr int kErrInvalidEncoding = 81;

const xmlChar *u(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

int depthLimit(const xmlParserCtxt *ctxt) {
    if (ctxt->options & XML_PARSE_HUGE) return kHugeMaxDepth;
    return xmlParserMaxDepth < kHugeMaxDepth ? xmlParserMaxDepth : kHugeMaxDepth;
}

// A fatal error with SAX disabled: nothing more is parsed.
bool halted(const xmlParserCtxt *ctxt) { return ctxt->lastErrorCode != 0 && ctxt->saxDisabled; }

// Moves to state s unless a callback stopped the parser meanwhile.
void setState(xmlParserCtxtPtr ctxt, xmlParserInputState s) {
    if (ctxt->state != XML_PARSER_EOF) ctxt->state = s;
}

void callSetLocator(xmlParserCtxtPtr ctxt) {
    xmlSAXHandler *sax = ctxt->saxHandler;
    if (sax != nullptr && sax->setDocumentLocator != nullptr)
        sax->setDocumentLocator(ctxt->callbackData, &xmlDefaultSAXLocator);
}

void callStartDocument(xmlParserCtxtPtr ctxt) {
    xmlSAXHandler *sax = ctxt->saxHandler;
    if (sax != nullptr && !ctxt->saxDisabled && sax->startDocument != nullptr)
        sax->startDocument(ctxt->callbackData);
}

void callEndDocument(xmlParserCtxtPtr ctxt) {
    xmlSAXHandler *sax = ctxt->saxHandler;
    if (sax != nullptr && sax->endDocument != nullptr) sax->endDocument(ctxt->callbackData);
}

// Re-derives the window from the input buffer, keeping cur's offset.
void rebase(xmlParserInput *in, std::ptrdiff_t curOffset) {
    const xmlBuffer *buf = in->inputBuffer->buffer;
    in->base = buf->content;
    in->cur = in->base + curOffset;
    in->end = in->base + buf->length;
}

// Drops the text consumed before the current position (the reader keeps
// the last line of it for error context). scanIndex, an offset from the
// start of the window, moves with it.
void shrinkConsumed(xmlParserCtxtPtr ctxt, xmlParserInput *in) {
    if (in->cur - in->base <= kShrinkAfter) return;
    unsigned long before = in->consumedBytes;
    xmlParserInputShrink(in);
    long dropped = static_cast<long>(in->consumedBytes - before);
    ctxt->scanIndex = ctxt->scanIndex > dropped ? ctxt->scanIndex - dropped : 0;
}

inline bool hasPendingRaw(const xmlParserInput *in) {
    const xmlParserInputBuffer *buf = in->inputBuffer;
    return buf != nullptr && buf->handler != nullptr && buf->error == 0 && buf->raw != nullptr &&
           buf->buffer != nullptr && buf->raw->length > 0;
}

// Converts the raw bytes waiting in the input buffer; the converter's
// result (negative on failure, recorded in the buffer).
int convertPending(xmlParserInput *in) {
    xmlParserInputBuffer *buf = in->inputBuffer;
    std::ptrdiff_t offset = in->cur - in->base;
    unsigned int before = buf->raw->length;
    int ret = xmlCharEncInFunc(buf->handler, buf->buffer, buf->raw);
    buf->rawConsumed += before - buf->raw->length;
    if (ret < 0 && buf->error == 0) buf->error = XML_IO_ENCODER;
    rebase(in, offset);
    return ret;
}

// Appends bytes to the document input; false when the buffer refused them.
bool append(xmlParserInput *in, const char *bytes, int size) {
    std::ptrdiff_t offset = in->cur - in->base;
    int ret = xmlParserInputBufferPush(in->inputBuffer, size, bytes);
    rebase(in, offset);
    return ret >= 0;
}

// The input the chunks are appended to, when it reads from a buffer.
xmlParserInput *documentInput(xmlParserCtxtPtr ctxt) {
    if (ctxt->inputCount < 1 || ctxt->inputStack == nullptr) return nullptr;
    xmlParserInput *in = ctxt->inputStack[0];
    if (in == nullptr || in->inputBuffer == nullptr || in->inputBuffer->buffer == nullptr)
        return nullptr;
    return in;
}

bool decideNamespaceMode(xmlParserCtxtPtr ctxt) {
    xmlSAXHandler *sax = ctxt->saxHandler;
    ctxt->sax2Mode = sax != nullptr && sax->initialized == XML_SAX2_MAGIC &&
                     (sax->startElementNs != nullptr || sax->endElementNs != nullptr);
    ctxt->dictXml = xmlDictLookup(ctxt->dict, u("xml"), 3);
    ctxt->dictXmlns = xmlDictLookup(ctxt->dict, u("xmlns"), 5);
    ctxt->dictXmlNamespace =
        xmlDictLookup(ctxt->dict, u("http://www.w3.org/XML/1998/namespace"), 36);
    if (ctxt->dictXml == nullptr || ctxt->dictXmlns == nullptr ||
        ctxt->dictXmlNamespace == nullptr) {
        errMemory(ctxt, nullptr);
        return false;
    }
    return true;
}

// Whether the closing sequence a, b, c is buffered, searched from `from`
// bytes after the current position, with kAfterClose bytes from its start.
// Most closing sequences (a reference's ';', a short comment's "-->") are
// a few bytes away: a fresh search looks at the next kNearBytes bytes in
// place before handing over to the resumable search.
template <unsigned char a, unsigned char b, unsigned char c>
bool sequenceReady(xmlParserCtxtPtr ctxt, long from) {
    const xmlParserInput *in = ctxt->input;
    const xmlChar *p = in->cur + from;
    if (ctxt->scanIndex <= p - in->base) {
        const xmlChar *last = in->end - (c != 0 ? 2 : b != 0 ? 1 : 0);
        const xmlChar *stop = last - p > kNearBytes ? p + kNearBytes : last;
        for (; p < stop; p++)
            if (*p == a && (b == 0 || p[1] == b) && (c == 0 || p[2] == c))
                return in->end - p >= kAfterClose;
        if (stop == last) return false;
    }
    long found = lookupSequence(ctxt, from, a, b, c);
    if (found < 0) return false;
    return in->end - (in->cur + found) >= kAfterClose;
}

void defaultVersion(xmlParserCtxtPtr ctxt) {
    if (ctxt->xmlVersion != nullptr) return;
    ctxt->xmlVersion = xmlStrdup(u("1.0"));
    if (ctxt->xmlVersion == nullptr) errMemory(ctxt, nullptr);
}

// ---- start of the document -------------------------------------------------

bool stepStart(xmlParserCtxtPtr ctxt, bool terminate) {
    xmlParserInput *in = ctxt->input;
    std::ptrdiff_t avail = in->end - in->cur;
    if (ctxt->charset == XML_CHAR_ENCODING_NONE) {
        // The encoding is detected once four bytes are there, however they
        // arrived (a shorter document is examined as it is when it ends).
        if (avail < 4 && !terminate) return false;
        int detectFrom = avail < 4 ? static_cast<int>(avail) : 4;
        xmlCharEncoding enc = xmlDetectCharEncoding(in->cur, detectFrom);
        xmlSwitchEncoding(ctxt, enc);
        if (ctxt->charset == XML_CHAR_ENCODING_NONE) ctxt->charset = XML_CHAR_ENCODING_UTF8;
        ctxt->scanIndex = 0;
        return true;
    }
    if (avail < 2) return false;
    unsigned char c0 = in->cur[0];
    unsigned char c1 = in->cur[1];
    if (c0 == 0) {
        callSetLocator(ctxt);
        fatalErrTable(ctxt, 4, nullptr);
        ctxt->state = XML_PARSER_EOF;
        callEndDocument(ctxt);
        return false;
    }
    if (c0 == '<' && c1 == '?') {
        if (avail < 5) return false;
        if (!terminate && !sequenceReady<'?', '>', 0>(ctxt, 2)) return false;
        ctxt->scanIndex = 0;
        callSetLocator(ctxt);
        if (std::memcmp(in->cur + 2, "xml", 3) == 0 && avail >= 6 && isBlankByte(in->cur[5])) {
            xmlParseXMLDecl(ctxt);
            if (ctxt->lastErrorCode == kErrUnsupportedEncoding) {
                ctxt->state = XML_PARSER_EOF;
                return false;
            }
            in = ctxt->input;
            ctxt->standalone = in->declaredStandalone;
            if (ctxt->declaredEncoding == nullptr && in->declaredEncoding != nullptr) {
                ctxt->declaredEncoding = xmlStrdup(in->declaredEncoding);
                if (ctxt->declaredEncoding == nullptr) errMemory(ctxt, nullptr);
            }
        } else {
            defaultVersion(ctxt);
        }
    } else {
        callSetLocator(ctxt);
        defaultVersion(ctxt);
    }
    if (ctxt->state == XML_PARSER_EOF) return false;
    callStartDocument(ctxt);
    setState(ctxt, XML_PARSER_MISC);
    return true;
}

// ---- prolog and epilog -------------------------------------------------------

// After the DOCTYPE declaration (and its internal subset, if any).
void finishDoctype(xmlParserCtxtPtr ctxt) {
    ctxt->subsetState = 2;
    xmlSAXHandler *sax = ctxt->saxHandler;
    if (ctxt->state != XML_PARSER_EOF && sax != nullptr && !ctxt->saxDisabled &&
        sax->externalSubset != nullptr)
        sax->externalSubset(ctxt->callbackData, ctxt->internalSubsetName,
                            ctxt->externalSubsetPublicId, ctxt->externalSubsetSystemId);
    ctxt->subsetState = 0;
    cleanSpecialAttrs(ctxt);
    if (ctxt->state == XML_PARSER_EOF) return;
    // Back in the document: parameter-entity inputs left open by a broken
    // subset are closed.
    while (ctxt->inputCount > 1) xmlFreeInputStream(inputPop(ctxt));
    ctxt->state = XML_PARSER_PROLOG;
}

bool stepDoctype(xmlParserCtxtPtr ctxt, bool terminate) {
    long distance = 0;
    if (!terminate && !doctypeHeadBuffered(ctxt, &distance)) return false;
    ctxt->subsetState = 1;
    xmlParseDocTypeDecl(ctxt);
    ctxt->scanIndex = 0;
    if (ctxt->state == XML_PARSER_EOF) return false;
    if (peekByte(ctxt->input, 0) == '[') {
        ctxt->state = XML_PARSER_DTD;
        resetSubsetScan(ctxt);
        return true;
    }
    finishDoctype(ctxt);
    return true;
}

// States 1 (before the DOCTYPE), 4 (after it) and 14 (after the root).
bool stepMisc(xmlParserCtxtPtr ctxt, bool terminate) {
    skipBlanks(ctxt);
    if (ctxt->state == XML_PARSER_EOF || ctxt->input == nullptr) return false;
    xmlParserInput *in = ctxt->input;
    std::ptrdiff_t avail = in->end - in->cur;
    if (avail < 2) return false;
    unsigned char c0 = in->cur[0];
    unsigned char c1 = in->cur[1];
    if (c0 == '<' && c1 == '?') {
        if (!terminate && !sequenceReady<'?', '>', 0>(ctxt, 2)) return false;
        xmlParsePI(ctxt);
        ctxt->scanIndex = 0;
        return true;
    }
    if (c0 == '<' && c1 == '!' && peekByte(in, 2) == '-' && peekByte(in, 3) == '-') {
        if (!terminate && !sequenceReady<'-', '-', '>'>(ctxt, 4)) return false;
        xmlParseComment(ctxt);
        ctxt->scanIndex = 0;
        return true;
    }
    if (ctxt->state == XML_PARSER_MISC && avail >= 9 && std::memcmp(in->cur, "<!DOCTYPE", 9) == 0)
        return stepDoctype(ctxt, terminate);
    if (c0 == '<' && c1 == '!' && avail < (ctxt->state == XML_PARSER_MISC ? 9 : 4)) return false;
    if (ctxt->state == XML_PARSER_EPILOG) {
        fatalErrTable(ctxt, 5, nullptr);
        ctxt->state = XML_PARSER_EOF;
        callEndDocument(ctxt);
        return false;
    }
    // The root element is due: from here on tags are found through the
    // last delimiters of the buffered text.
    if (!infoReserve(ctxt, ctxt->nameCapacity > 0 ? ctxt->nameCapacity : 10)) return false;
    ctxt->state = XML_PARSER_START_TAG;
    if (ctxt->progressive == 0) {
        ctxt->progressive = 1;
        resetLastDelimiters(ctxt);
    }
    return true;
}

bool stepInternalSubset(xmlParserCtxtPtr ctxt, bool terminate) {
    if (!terminate && !internalSubsetEndBuffered(ctxt)) return false;
    parseInternalSubset(ctxt);
    ctxt->scanIndex = 0;
    if (ctxt->state == XML_PARSER_EOF) return false;
    finishDoctype(ctxt);
    return true;
}

// ---- elements ----------------------------------------------------------------

// Whether a tag starting at the current position has its '>' buffered with
// kAfterClose bytes from it, and whether a '<' is buffered at or after the
// current position with as many bytes from it, for one window of the
// document input. The '>' taken is the first one after the last '<'
// outside quotes when it has bytes enough after it, else the last one
// before that '<', which always has. Both answers depend on the current
// position only through one comparison with a delimiter, so once the kept
// delimiters are up to date they hold for every position in the window: a
// run takes them once and again only when the window has moved or grown.
struct DelimiterGate {
    const xmlParserInput *in = nullptr;  // nullptr: nothing taken
    const xmlChar *base = nullptr;
    const xmlChar *end = nullptr;
    unsigned long consumed = 0;
    // A tag at cur has its '>' buffered when cur < tagBefore; a '<' is
    // buffered at or after cur when cur <= ltAt (nullptr: none).
    const xmlChar *tagBefore = nullptr;
    const xmlChar *ltAt = nullptr;

    bool holds(const xmlParserCtxt *ctxt) const {
        const xmlParserInput *cur = ctxt->input;
        return in == cur && cur->end == end && cur->base == base && cur->consumedBytes == consumed &&
               ctxt->progressive == 1 && ctxt->inputCount == 1;
    }

    // Brings the kept delimiters up to date, as the queries do, and turns
    // them into positions in the window.
    [[gnu::noinline]] void take(xmlParserCtxtPtr ctxt) {
        DelimiterView v = delimiterView(ctxt);
        if (v.s == nullptr) {
            in = nullptr;
            return;
        }
        in = ctxt->input;
        base = in->base;
        end = in->end;
        consumed = in->consumedBytes;
        tagBefore = base;
        ltAt = nullptr;
        const PushScan *s = v.s;
        if (s->lastLt < 0) return;
        long long lastGt = s->gtAfterLt >= 0 && v.end - s->gtAfterLt >= kAfterClose ? s->gtAfterLt
                                                                                    : s->gtBeforeLt;
        if (lastGt > v.base && v.end - lastGt >= kAfterClose) tagBefore = base + (lastGt - v.base);
        if (s->lastLt >= v.base && v.end - s->lastLt >= kAfterClose)
            ltAt = base + (s->lastLt - v.base);
    }

    bool lessThan(xmlParserCtxtPtr ctxt) {
        if (!holds(ctxt)) take(ctxt);
        return in != nullptr && ltAt != nullptr && ctxt->input->cur <= ltAt;
    }
};

// Whether the tag at the current position can be parsed now. A gate that
// holds implies a progressive parse.
inline bool tagReady(xmlParserCtxtPtr ctxt, bool terminate, DelimiterGate *gate) {
    if (terminate) return true;
    if (gate->holds(ctxt)) return ctxt->input->cur < gate->tagBefore;
    if (!ctxt->progressive) return sequenceReady<'>', 0, 0>(ctxt, 0);
    gate->take(ctxt);
    return gate->in != nullptr && ctxt->input->cur < gate->tagBefore;
}

// The start tag at the current position, known to be complete.
bool openElement(xmlParserCtxtPtr ctxt) {
    ctxt->scanIndex = 0;
    if (ctxt->nameCount > depthLimit(ctxt)) {
        fatalErrInt(ctxt, kErrInternal,
                    "Excessive depth in document: %d use XML_PARSE_HUGE option\n",
                    depthLimit(ctxt));
        ctxt->state = XML_PARSER_EOF;
        return false;
    }
    int space = ctxt->spaceCount == 0 || *ctxt->currentSpace == -2 ? -1 : *ctxt->currentSpace;
    if (pushSpace(ctxt, space) < 0) return false;
    int line = ctxt->input->line;
    const xmlChar *prefix = nullptr;
    const xmlChar *uri = nullptr;
    int nsPushed = 0;
    // A tag of nothing but a name is read by the short reader, as in a
    // pull parse.
    const xmlChar *name = bareStartTag(ctxt, &prefix, &uri);
    if (name == nullptr) name = parseStartTag(ctxt, &prefix, &uri, &nsPushed);
    if (ctxt->state == XML_PARSER_EOF) {
        popSpace(ctxt);
        nsPop(ctxt, nsPushed);
        return false;
    }
    if (name == nullptr) {
        popSpace(ctxt);
        ctxt->state = XML_PARSER_EOF;
        callEndDocument(ctxt);
        return false;
    }
    if (startsWith(ctxt, "/>", 2)) {
        skipAsciiRun(ctxt, 2);
        endElement(ctxt, name, prefix, uri);
        nsPop(ctxt, nsPushed);
        popSpace(ctxt);
        setState(ctxt, ctxt->nameCount == 0 ? XML_PARSER_EPILOG : XML_PARSER_CONTENT);
        return true;
    }
    if (peekByte(ctxt->input, 0) != '>') {
        // The element is dropped as a whole: every stack stays in step.
        fatalErrStr(ctxt, 73, "Couldn't find end of Start Tag %s\n", name);
        popNode(ctxt);
        popSpace(ctxt);
        nsPop(ctxt, nsPushed);
        setState(ctxt, ctxt->nameCount == 0 ? XML_PARSER_EPILOG : XML_PARSER_CONTENT);
        return true;
    }
    nextChar(ctxt);
    if (pushName(ctxt, name) < 0 || !infoPush(ctxt, ElementInfo{prefix, uri, line, nsPushed})) {
        popSpace(ctxt);
        nsPop(ctxt, nsPushed);
        return false;
    }
    setState(ctxt, XML_PARSER_CONTENT);
    return true;
}

// The end tag at the current position, known to be complete.
inline bool closeElement(xmlParserCtxtPtr ctxt) {
    ctxt->scanIndex = 0;
    if (ctxt->nameCount == 0) {
        ctxt->state = XML_PARSER_EPILOG;
        return true;
    }
    ElementInfo info = infoPop(ctxt);
    parseEndTag(ctxt, info.prefix, info.uri, info.line, info.nsPushed);
    popName(ctxt);
    if (ctxt->state == XML_PARSER_EOF) return false;
    ctxt->state = ctxt->nameCount == 0 ? XML_PARSER_EPILOG : XML_PARSER_CONTENT;
    return true;
}

bool stepStartTag(xmlParserCtxtPtr ctxt, bool terminate, DelimiterGate *gate) {
    xmlParserInput *in = ctxt->input;
    if (in->end - in->cur < 2 && ctxt->inputCount == 1) return false;
    if (*in->cur != '<') {
        fatalErrTable(ctxt, 4, nullptr);
        ctxt->state = XML_PARSER_EOF;
        callEndDocument(ctxt);
        return false;
    }
    if (!tagReady(ctxt, terminate, gate)) return false;
    return openElement(ctxt);
}

bool stepEndTag(xmlParserCtxtPtr ctxt, bool terminate, DelimiterGate *gate) {
    xmlParserInput *in = ctxt->input;
    if (in->end - in->cur < 2) return false;
    if (!tagReady(ctxt, terminate, gate)) return false;
    return closeElement(ctxt);
}

// One construct of element content (or the tag that starts there).
bool contentOnce(xmlParserCtxtPtr ctxt, bool terminate, DelimiterGate *gate) {
    xmlParserInput *in = ctxt->input;
    std::ptrdiff_t avail = in->end - in->cur;
    if (avail < 2 && ctxt->inputCount == 1) return false;
    const xmlParserInput *startInput = in;
    const xmlChar *startCur = in->cur;
    unsigned long startConsumed = in->consumedBytes;
    unsigned char c0 = in->cur[0];
    if (c0 == '<') {
        unsigned char c1 = peekByte(in, 1);
        // Tags are taken on the spot rather than on the machine's next
        // turn, without the checks of the tag steps that hold here (the
        // '<', and the two bytes required above).
        if (c1 == '/') {
            ctxt->state = XML_PARSER_END_TAG;
            if (!tagReady(ctxt, terminate, gate)) return false;
            return closeElement(ctxt);
        }
        if (c1 != '?' && c1 != '!') {
            ctxt->state = XML_PARSER_START_TAG;
            if (!tagReady(ctxt, terminate, gate)) return false;
            return openElement(ctxt);
        }
        if (c1 == '?') {
            if (!terminate && !sequenceReady<'?', '>', 0>(ctxt, 2)) return false;
            xmlParsePI(ctxt);
            setState(ctxt, XML_PARSER_CONTENT);
        } else if (peekByte(in, 2) == '-' && peekByte(in, 3) == '-') {
            if (!terminate && !sequenceReady<'-', '-', '>'>(ctxt, 4)) return false;
            xmlParseComment(ctxt);
            setState(ctxt, XML_PARSER_CONTENT);
        } else if (avail >= 9 && std::memcmp(in->cur, "<![CDATA[", 9) == 0) {
            skipAsciiRun(ctxt, 9);
            ctxt->state = XML_PARSER_CDATA_SECTION;
            infoBlock(ctxt)->push.cdataFresh = true;
            ctxt->scanIndex = 0;
            return true;
        } else if (avail < 9) {
            return false;
        } else {
            ctxt->state = XML_PARSER_START_TAG;
            return stepStartTag(ctxt, terminate, gate);
        }
    } else if (c0 == '&') {
        if (!terminate && !sequenceReady<';', 0, 0>(ctxt, 0)) return false;
        xmlParseReference(ctxt);
    } else {
        // Short text waits for the '<' after it, so that it arrives whole.
        if (ctxt->inputCount == 1 && avail < kBigText && !terminate) {
            if (ctxt->progressive) {
                if (!gate->lessThan(ctxt)) return false;
            } else if (!sequenceReady<'<', 0, 0>(ctxt, 0)) {
                return false;
            }
        }
        xmlParseCharData(ctxt, 0);
    }
    ctxt->scanIndex = 0;
    if (ctxt->state == XML_PARSER_EOF) return false;
    if (ctxt->inputCount > 1 && ctxt->input->cur >= ctxt->input->end) xmlPopInput(ctxt);
    if (ctxt->input == startInput && ctxt->input->cur == startCur &&
        ctxt->input->consumedBytes == startConsumed) {
        fatalErrTable(ctxt, kErrInternal, "detected an error in element content\n");
        ctxt->state = XML_PARSER_EOF;
        return false;
    }
    return true;
}

// Whether the machine's next turn would come straight back to element
// content with nothing to do first (no input to close, nothing to decode).
bool stayInContent(xmlParserCtxtPtr ctxt) {
    const xmlParserInput *in = ctxt->input;
    return ctxt->state == XML_PARSER_CONTENT && !halted(ctxt) && ctxt->inputCount == 1 &&
           in != nullptr && !hasPendingRaw(in) && in->end - in->cur >= 1;
}

// Element content: construct after construct for as long as the machine
// would only come back here.
bool stepContent(xmlParserCtxtPtr ctxt, bool terminate, DelimiterGate *gate) {
    while (contentOnce(ctxt, terminate, gate))
        if (!stayInContent(ctxt)) return true;
    return false;
}

// ---- CDATA sections ----------------------------------------------------------

// Passes over n bytes of section text with the reader's line and column
// rules (a carriage return, alone or before a line feed, ends one line).
void skipSectionText(xmlParserCtxtPtr ctxt, long n) {
    xmlParserInput *in = ctxt->input;
    const xmlChar *p = in->cur;
    const xmlChar *end = p + n;
    int line = in->line;
    int column = in->column;
    for (; p < end; p++) {
        unsigned char c = *p;
        if (c == '\n' || (c == '\r' && (p + 1 >= in->end || p[1] != '\n'))) {
            line = saturatedIncrement(line);
            column = 1;
        } else if (c != '\r' && (c & 0xC0) != 0x80) {
            column = saturatedIncrement(column);
        }
    }
    in->cur = end;
    in->line = line;
    in->column = column;
    ctxt->charCount += n;
}

// Hands n bytes of section text to cdataBlock (or characters), with line
// ends normalised to line feeds as the reader would have read them.
void deliverSection(xmlParserCtxtPtr ctxt, const xmlChar *p, long n) {
    xmlSAXHandler *sax = ctxt->saxHandler;
    infoBlock(ctxt)->push.cdataFresh = false;
    if (sax == nullptr || ctxt->saxDisabled || n <= 0) return;
    auto deliver = [&](const xmlChar *text, long len) {
        if (sax->cdataBlock != nullptr)
            sax->cdataBlock(ctxt->callbackData, text, static_cast<int>(len));
        else if (sax->characters != nullptr)
            sax->characters(ctxt->callbackData, text, static_cast<int>(len));
    };
    if (std::memchr(p, '\r', static_cast<size_t>(n)) == nullptr) {
        deliver(p, n);
        return;
    }
    auto *copy = static_cast<xmlChar *>(xmlMallocAtomic(static_cast<size_t>(n) + 1));
    if (copy == nullptr) {
        errMemory(ctxt, nullptr);
        return;
    }
    long len = 0;
    for (long i = 0; i < n; i++) {
        if (p[i] == '\r') {
            copy[len++] = '\n';
            if (i + 1 < n && p[i + 1] == '\n') i++;
        } else {
            copy[len++] = p[i];
        }
    }
    copy[len] = 0;
    deliver(copy, len);
    xmlFree(copy);
}

void sectionEncodingError(xmlParserCtxtPtr ctxt, long valid) {
    skipSectionText(ctxt, valid);
    const xmlParserInput *in = ctxt->input;
    std::ptrdiff_t left = in->end - in->cur;
    char bytes[150];
    int used = std::snprintf(bytes, sizeof(bytes), "Bytes:");
    for (std::ptrdiff_t i = 0; i < left && i < 4; i++)
        used += std::snprintf(bytes + used, sizeof(bytes) - static_cast<size_t>(used), " 0x%02X",
                              in->cur[i]);
    std::snprintf(bytes + used, sizeof(bytes) - static_cast<size_t>(used), "\n");
    errEncoding(ctxt, kErrInvalidChar, "Input is not proper UTF-8, indicate encoding !\n%s",
                u(bytes), nullptr);
    ctxt->state = XML_PARSER_EOF;
}

bool stepSection(xmlParserCtxtPtr ctxt) {
    xmlParserInput *in = ctxt->input;
    long found = lookupSequence(ctxt, 0, ']', ']', '>');
    bool invalid = false;
    if (found < 0) {
        if (in->end - in->cur >= kBigText + 2) {
            long n = checkCdataBytes(in->cur, kBigText, &invalid);
            if (invalid) {
                sectionEncodingError(ctxt, n);
                return false;
            }
            // A carriage return stays with the line feed that may follow it.
            if (n > 1 && in->cur[n - 1] == '\r') n--;
            deliverSection(ctxt, in->cur, n);
            if (ctxt->state == XML_PARSER_EOF) return false;
            skipSectionText(ctxt, n);
            // The search for "]]>" resumes where it stopped: the bytes
            // between the new position and scanIndex have been looked at.
            // Further pieces follow in this run while enough is buffered.
            return true;
        }
        return false;
    }
    long n = checkCdataBytes(in->cur, found, &invalid);
    if (invalid || n != found) {
        sectionEncodingError(ctxt, n);
        return false;
    }
    if (found == 0) {
        xmlSAXHandler *sax = ctxt->saxHandler;
        if (infoBlock(ctxt)->push.cdataFresh && sax != nullptr && !ctxt->saxDisabled &&
            sax->cdataBlock != nullptr)
            sax->cdataBlock(ctxt->callbackData, u(""), 0);
        infoBlock(ctxt)->push.cdataFresh = false;
    } else {
        deliverSection(ctxt, in->cur, found);
    }
    if (ctxt->state == XML_PARSER_EOF) return false;
    skipSectionText(ctxt, found);
    skipAsciiRun(ctxt, 3);
    ctxt->scanIndex = 0;
    ctxt->state = XML_PARSER_CONTENT;
    return true;
}

// ---- the machine ---------------------------------------------------------------

void runMachine(xmlParserCtxtPtr ctxt, bool terminate) {
    xmlParserInput *in = ctxt->input;
    if (in == nullptr) return;
    shrinkConsumed(ctxt, in);
    DelimiterGate gate;
    for (;;) {
        if (ctxt->state == XML_PARSER_EOF || halted(ctxt)) return;
        if (ctxt->inputCount > 1 && ctxt->input->cur >= ctxt->input->end) xmlPopInput(ctxt);
        in = ctxt->input;
        if (in == nullptr) return;
        if (hasPendingRaw(in)) convertPending(in);
        if (in->end - in->cur < 1) return;
        bool more = false;
        switch (ctxt->state) {
        case XML_PARSER_START: more = stepStart(ctxt, terminate); break;
        case XML_PARSER_MISC:
        case XML_PARSER_PROLOG:
        case XML_PARSER_EPILOG: more = stepMisc(ctxt, terminate); break;
        case XML_PARSER_DTD: more = stepInternalSubset(ctxt, terminate); break;
        case XML_PARSER_START_TAG: more = stepStartTag(ctxt, terminate, &gate); break;
        case XML_PARSER_CONTENT: more = stepContent(ctxt, terminate, &gate); break;
        case XML_PARSER_CDATA_SECTION: more = stepSection(ctxt); break;
        case XML_PARSER_END_TAG: more = stepEndTag(ctxt, terminate, &gate); break;
        // States the machine never rests in.
        case XML_PARSER_PI:
            xmlGenericError(xmlGenericErrorContext, "PP: internal error, state == PI\n");
            ctxt->state = XML_PARSER_CONTENT;
            more = true;
            break;
        case XML_PARSER_COMMENT:
            xmlGenericError(xmlGenericErrorContext, "PP: internal error, state == COMMENT\n");
            ctxt->state = XML_PARSER_CONTENT;
            more = true;
            break;
        case XML_PARSER_ENTITY_DECL:
            xmlGenericError(xmlGenericErrorContext, "PP: internal error, state == ENTITY_DECL\n");
            ctxt->state = XML_PARSER_DTD;
            more = true;
            break;
        case XML_PARSER_ENTITY_VALUE:
            xmlGenericError(xmlGenericErrorContext, "PP: internal error, state == ENTITY_VALUE\n");
            ctxt->state = XML_PARSER_CONTENT;
            more = true;
            break;
        case XML_PARSER_ATTRIBUTE_VALUE:
            xmlGenericError(xmlGenericErrorContext,
                            "PP: internal error, state == ATTRIBUTE_VALUE\n");
            ctxt->state = XML_PARSER_START_TAG;
            more = true;
            break;
        case XML_PARSER_SYSTEM_LITERAL:
            xmlGenericError(xmlGenericErrorContext,
                            "PP: internal error, state == SYSTEM_LITERAL\n");
            ctxt->state = XML_PARSER_START_TAG;
            more = true;
            break;
        case XML_PARSER_IGNORE:
            xmlGenericError(xmlGenericErrorContext, "PP: internal error, state == IGNORE");
            ctxt->state = XML_PARSER_DTD;
            more = true;
            break;
        case XML_PARSER_PUBLIC_LITERAL:
            xmlGenericError(xmlGenericErrorContext,
                            "PP: internal error, state == PUBLIC_LITERAL\n");
            ctxt->state = XML_PARSER_START_TAG;
            more = true;
            break;
        default: return;
        }
        if (!more) return;
    }
}

// At termination, as at the end of a pull parse: the placeholder document
// that holds declarations for handlers without a tree goes, and a
// well-formed document gets its property bits.
void settleDocument(xmlParserCtxtPtr ctxt) {
    xmlDocPtr doc = ctxt->document;
    if (doc == nullptr) return;
    if (doc->version != nullptr &&
        xmlStrEqual(doc->version, u("SAX compatibility mode document"))) {
        xmlFreeDoc(doc);
        ctxt->document = nullptr;
        return;
    }
    if (ctxt->isWellFormed) {
        int props = 1;
        if (ctxt->isValid) props |= 8;
        if (ctxt->isNsWellFormed) props |= 2;
        if (ctxt->options & XML_PARSE_OLD10) props |= 4;
        doc->docProperties = props;
    }
}

// Gives back the capacity of a buffer beyond its text. Only buffers whose
// text is one block of their own are refitted; a failed reallocation
// leaves the buffer as it was.
void fitBuffer(xmlBuffer *buf) {
    if (buf == nullptr || buf->content == nullptr) return;
    if (buf->scheme != XML_ALLOC_DOUBLING && buf->scheme != XML_ALLOC_EXACT) return;
    size_t size = static_cast<size_t>(buf->length) + 1;
    if (buf->capacity <= kKeepCapacity || size >= buf->capacity) return;
    auto *block = static_cast<xmlChar *>(xmlRealloc(buf->content, size));
    if (block == nullptr) return;
    buf->content = block;
    buf->capacity = static_cast<unsigned int>(size);
}

// Once terminated the parse reads nothing more, yet the context may be
// kept long after it: the document input drops the text it has consumed
// and its buffers give back their memory.
void releaseInputText(xmlParserCtxtPtr ctxt) {
    xmlParserInput *in = documentInput(ctxt);
    if (in == nullptr || in != ctxt->input || in->base == nullptr) return;
    xmlBuffer *buf = in->inputBuffer->buffer;
    std::ptrdiff_t used = in->cur - in->base;
    if (used > 0) {
        int dropped = xmlBufferShrink(buf, static_cast<unsigned int>(used));
        if (dropped > 0) {
            in->consumedBytes += static_cast<unsigned long>(dropped);
            used -= dropped;
        }
    }
    fitBuffer(buf);
    fitBuffer(in->inputBuffer->raw);
    rebase(in, used);
}

}  // namespace
}  // namespace orvex::parser

using namespace orvex::parser;

extern "C" {

ORVEX_API xmlParserCtxtPtr xmlCreatePushParserCtxt(xmlSAXHandlerPtr sax, void *userData,
                                                   const char *chunk, int size,
                                                   const char *filename) {
    xmlInitParser();
    xmlCharEncoding enc = XML_CHAR_ENCODING_NONE;
    if (chunk != nullptr && size >= 4)
        enc = xmlDetectCharEncoding(reinterpret_cast<const unsigned char *>(chunk), 4);
    xmlParserInputBufferPtr buf = xmlAllocParserInputBuffer(enc);
    if (buf == nullptr) return nullptr;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) {
        errMemory(nullptr, "creating parser: out of memory\n");
        xmlFreeParserInputBuffer(buf);
        return nullptr;
    }
    ctxt->useDictNames = 1;
    if (!armPushContext(ctxt)) {
        xmlFreeParserInputBuffer(buf);
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    if (sax != nullptr) {
        if (ctxt->saxHandler != nullptr &&
            static_cast<void *>(ctxt->saxHandler) != static_cast<void *>(&xmlDefaultSAXHandler))
            xmlFree(ctxt->saxHandler);
        ctxt->saxHandler = static_cast<xmlSAXHandler *>(xmlMalloc(sizeof(xmlSAXHandler)));
        if (ctxt->saxHandler == nullptr) {
            errMemory(ctxt, nullptr);
            xmlFreeParserInputBuffer(buf);
            xmlFreeParserCtxt(ctxt);
            return nullptr;
        }
        std::memset(ctxt->saxHandler, 0, sizeof(xmlSAXHandler));
        std::memcpy(ctxt->saxHandler, sax,
                    sax->initialized == XML_SAX2_MAGIC ? sizeof(xmlSAXHandler)
                                                       : sizeof(xmlSAXHandlerV1));
        if (userData != nullptr) ctxt->callbackData = userData;
    }
    if (filename != nullptr) {
        ctxt->baseDirectory = xmlParserGetDirectory(filename);
    }
    xmlParserInputPtr input = xmlNewInputStream(ctxt);
    if (input == nullptr) {
        xmlFreeParserInputBuffer(buf);
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    if (filename != nullptr) {
        xmlChar *canonical = xmlCanonicPath(u(filename));
        input->fileName = reinterpret_cast<const char *>(canonical);
        if (input->fileName == nullptr) {
            xmlFreeInputStream(input);
            xmlFreeParserInputBuffer(buf);
            xmlFreeParserCtxt(ctxt);
            return nullptr;
        }
    }
    input->inputBuffer = buf;
    rebase(input, 0);
    // inputPush releases the input (and with it the buffer) when it fails.
    if (inputPush(ctxt, input) < 0) {
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    if (chunk != nullptr && size > 0) {
        if (!append(ctxt->input, chunk, size)) {
            xmlFreeParserCtxt(ctxt);
            return nullptr;
        }
    }
    // Fewer than four bytes: the first run detects the encoding once they
    // have arrived.
    if (chunk == nullptr || size < 4) ctxt->charset = XML_CHAR_ENCODING_NONE;
    if (enc != XML_CHAR_ENCODING_NONE) xmlSwitchEncoding(ctxt, enc);
    return ctxt;
}

ORVEX_API int xmlParseChunk(xmlParserCtxtPtr ctxt, const char *chunk, int size, int terminate) {
    if (ctxt == nullptr) return 1;
    if (halted(ctxt)) {
        if (terminate) {
            settleDocument(ctxt);
            releaseInputText(ctxt);
        }
        return ctxt->lastErrorCode;
    }
    if (ctxt->state == XML_PARSER_START && !decideNamespaceMode(ctxt))
        return ctxt->lastErrorCode;
    // A carriage return at the end of a chunk waits for the next one, so
    // that a line feed arriving there is seen with it.
    bool heldBack = false;
    if (!terminate && chunk != nullptr && size > 0 && chunk[size - 1] == '\r') {
        size--;
        heldBack = true;
    }
    // Chunks go to the document input, at the bottom of the input stack.
    xmlParserInput *in = documentInput(ctxt);
    if (in != nullptr && ctxt->state != XML_PARSER_EOF) {
        // What was consumed goes before the chunk arrives, so that only
        // the unread rest moves and the chunk is copied once.
        if (in == ctxt->input) shrinkConsumed(ctxt, in);
        if (chunk != nullptr && size > 0) {
            if (!append(in, chunk, size)) {
                ctxt->lastErrorCode = -1;
                ctxt->saxDisabled = 1;
                return -1;
            }
        } else if (in->inputBuffer->handler != nullptr && in->inputBuffer->raw != nullptr &&
                   in->inputBuffer->raw->length > 0) {
            if (in->inputBuffer->error != 0 || convertPending(in) < 0) {
                xmlGenericError(xmlGenericErrorContext, "xmlParseChunk: encoder error\n");
                return kErrInvalidEncoding;
            }
        }
    }
    runMachine(ctxt, terminate != 0);
    in = documentInput(ctxt);
    if (heldBack && ctxt->state != XML_PARSER_EOF && in != nullptr) {
        if (!append(in, "\r", 1)) {
            ctxt->lastErrorCode = -1;
            ctxt->saxDisabled = 1;
            return -1;
        }
    }
    if (!terminate) return ctxt->lastErrorCode;
    if (halted(ctxt)) {
        settleDocument(ctxt);
        releaseInputText(ctxt);
        return ctxt->lastErrorCode;
    }

    in = ctxt->input;
    std::ptrdiff_t unread = in != nullptr ? in->end - in->cur : 0;
    if (ctxt->state != XML_PARSER_EOF && ctxt->state != XML_PARSER_EPILOG)
        fatalErrTable(ctxt, 5, nullptr);
    else if (ctxt->state == XML_PARSER_EPILOG && unread > 0)
        fatalErrTable(ctxt, 5, nullptr);
    if (ctxt->state != XML_PARSER_EOF) callEndDocument(ctxt);
    ctxt->state = XML_PARSER_EOF;
    settleDocument(ctxt);
    releaseInputText(ctxt);
    return ctxt->lastErrorCode;
}

}  // extern "C"
