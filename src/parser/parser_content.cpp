// Element content other than elements: character data, CDATA sections,
// comments, processing instructions and references.

#include <cstring>

#include <orvex/entities.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/xmlmemory.h>
#include <orvex/xmlstring.h>

#include "parser/parser_entry_internal.h"
#include "parser/parser_errors.h"
#include "parser/parser_internal.h"

namespace orvex::parser {
namespace {

const xmlChar kEmpty[] = {0};

bool isXmlChar(int c) {
    return c >= 0x80 ? isCharValue(c) : (c >= 0x20 || c == 0x9 || c == 0xA || c == 0xD);
}

bool saxOn(const xmlParserCtxt *ctxt) { return ctxt->saxHandler != nullptr && !ctxt->saxDisabled; }

// Whether blank text is ignorable: the blank test of element content.
bool areBlanks(xmlParserCtxtPtr ctxt, const xmlChar *s, int len) {
    const xmlSAXHandler *sax = ctxt->saxHandler;
    if (sax->ignorableWhitespace == sax->characters) return false;
    if (ctxt->currentSpace != nullptr && ctxt->spaceCount > 0 &&
        (*ctxt->currentSpace == 1 || *ctxt->currentSpace == -2))
        return false;
    for (int i = 0; i < len; i++)
        if (!isBlankByte(s[i])) return false;
    xmlNodePtr node = ctxt->currentNode;
    if (node == nullptr) return false;
    lookahead(ctxt, 2);
    unsigned char next = peekByte(ctxt->input, 0);
    if (next != '<' && next != 0xD) return false;
    if (node->children == nullptr && next == '<' && peekByte(ctxt->input, 1) == '/') return false;
    xmlNodePtr last = node->last;
    if (last == nullptr) {
        if (node->type != XML_ELEMENT_NODE && node->content != nullptr) return false;
    } else if (last->type == XML_TEXT_NODE) {
        return false;
    } else if (node->children != nullptr && node->children->type == XML_TEXT_NODE) {
        return false;
    }
    return true;
}

}  // namespace

void deliverText(xmlParserCtxtPtr ctxt, const xmlChar *text, int len) {
    if (len <= 0 || !saxOn(ctxt)) return;
    xmlSAXHandler *sax = ctxt->saxHandler;
    if (sax->ignorableWhitespace != sax->characters && isBlankByte(text[0])) {
        // The blank test may read ahead, which can move the window that
        // text lies in; its place is kept as an offset.
        const xmlParserInput *in = ctxt->input;
        bool inWindow = in != nullptr && text >= in->base && text < in->end;
        std::ptrdiff_t offset = inWindow ? text - in->base : 0;
        bool blank = areBlanks(ctxt, text, len);
        if (inWindow) text = ctxt->input->base + offset;
        if (blank) {
            if (sax->ignorableWhitespace != nullptr) sax->ignorableWhitespace(ctxt->callbackData, text, len);
            return;
        }
        if (sax->characters != nullptr) sax->characters(ctxt->callbackData, text, len);
        if (ctxt->spaceCount > 0 && *ctxt->currentSpace == -1) *ctxt->currentSpace = -2;
        return;
    }
    if (sax->characters != nullptr) sax->characters(ctxt->callbackData, text, len);
    if (ctxt->spaceCount > 0 && *ctxt->currentSpace == -1) *ctxt->currentSpace = -2;
}

}  // namespace orvex::parser

using namespace orvex::parser;

namespace {

constexpr int kPiece = 300;

// Passes over the characters at the current position that the reader
// would return unchanged: printable ASCII other than '<' and '&', tabs, line
// feeds, ']' not opening "]]>", and for UTF-8 input complete sequences of
// allowed characters. n bytes of the piece are already collected. Stops
// short of the window's last byte so that the reader takes that one and
// does its end-of-window work; lines and columns are counted as the reader
// counts them (a column per character). When the piece would fill, the
// character that fills it is left unread (the reader loop delivers before
// moving past it) and its length stored in *fill; it follows the bytes
// passed. Returns the number of bytes passed.
std::ptrdiff_t passPlainChars(xmlParserCtxtPtr ctxt, int n, int *fill) {
    *fill = 0;
    xmlParserInput *in = ctxt->input;
    const xmlChar *p = in->cur;
    if (in->end - p < 2) return 0;
    const xmlChar *last = in->end - 1;
    const xmlChar *start = p;
    bool utf8 = ctxt->charset == XML_CHAR_ENCODING_UTF8;
    int line = in->line;
    int column = in->column;
    long continuation = 0;  // bytes taken after the first of a character
    while (p < last) {
        // A character at position pos of the piece with length len fills
        // it when pos + len reaches kPiece; a run of single-byte
        // characters therefore stops before position kPiece - 1.
        std::ptrdiff_t room = kPiece - 1 - (n + (p - start));
        if (room > 0) {
            const xmlChar *limit = last - p > room ? p + room : last;
            LineFeeds lf;
            const xmlChar *q = scanTextRun(p, limit, &lf);
            countRun(p, q, lf, &line, &column);
            p = q;
            if (p >= last) break;
        }
        unsigned char c = *p;
        int len = 1;
        if (c >= 0x80) {
            len = utf8 ? plainUtf8Length(p, last) : 0;
            if (len == 0) break;
        } else if (c == ']') {
            if (last - p < 2 || (p[1] == ']' && p[2] == '>')) break;
        } else if (!isTextRunByte(c)) {
            break;
        }
        if (n + (p - start) + len >= kPiece) {
            *fill = len;
            break;
        }
        if (c == 0xA) {
            line = saturatedIncrement(line);
            column = 1;
        } else {
            column = saturatedIncrement(column);
        }
        p += len;
        continuation += len - 1;
    }
    in->cur = p;
    in->line = line;
    in->column = column;
    ctxt->charCount += static_cast<long>(p - start) - continuation;
    return p - start;
}

// Text of element content through the character reader: anything the fast
// path does not take (non-ASCII, control characters, lone carriage
// returns). Pieces of at most 300 bytes are delivered. Runs the reader
// would return unchanged are passed over a piece at a time; a piece that
// is one such run is delivered from the window, others are collected.
void charDataComplex(xmlParserCtxtPtr ctxt, int cdata) {
    xmlChar buf[kPiece + 5];
    int n = 0;
    int count = 0;
    for (;;) {
        if (ctxt->state == XML_PARSER_EOF || ctxt->input == nullptr) break;
        if (ctxt->state == XML_PARSER_CONTENT) {
            const xmlChar *from = ctxt->input->cur;
            int fill = 0;
            int taken = static_cast<int>(passPlainChars(ctxt, n, &fill)) + fill;
            if (taken > 0) {
                count = 0;
                xmlParserInput *in = ctxt->input;
                if (n + taken >= kPiece) {
                    if (n > 0) std::memcpy(buf + n, from, static_cast<size_t>(taken));
                    deliverText(ctxt, n > 0 ? buf : from, n + taken);
                    n = 0;
                    if (ctxt->state != XML_PARSER_CONTENT) return;
                    xmlNextChar(ctxt);
                } else if (n == 0 && (*in->cur == '<' || *in->cur == '&')) {
                    // The whole text: delivered once the window has grown
                    // as the reader loop would have grown it.
                    std::ptrdiff_t offset = from - in->base;
                    growIfNeeded(ctxt);
                    deliverText(ctxt, ctxt->input->base + offset, taken);
                    return;
                } else {
                    std::memcpy(buf + n, from, static_cast<size_t>(taken));
                    n += taken;
                }
                growIfNeeded(ctxt);
                continue;
            }
        }
        int len = 0;
        int c = currentChar(ctxt, &len);
        if (len == 0 || (c == 0 && ctxt->input->cur >= ctxt->input->end)) break;
        if (c == '<' || c == '&') break;
        if (!isXmlChar(c)) {
            if (ctxt->input->cur >= ctxt->input->end) break;
            fatalErrInt(ctxt, kErrInvalidChar, "PCDATA invalid Char value %d\n", c);
            xmlNextChar(ctxt);
            continue;
        }
        // "]]>" may lie across the window's end.
        if (c == ']') lookahead(ctxt, 3);
        if (c == ']' && peekByte(ctxt->input, 1) == ']' && peekByte(ctxt->input, 2) == '>') {
            if (cdata) break;
            // The text before the sequence is still delivered.
            if (n > 0) deliverText(ctxt, buf, n);
            n = 0;
            fatalErrTable(ctxt, 62, nullptr);
        }
        n += c < 0x80 ? (buf[n] = static_cast<xmlChar>(c), 1) : xmlCopyCharMultiByte(buf + n, c);
        if (n >= kPiece) {
            deliverText(ctxt, buf, n);
            n = 0;
            if (ctxt->state != XML_PARSER_CONTENT) return;
        }
        xmlNextChar(ctxt);
        if (++count > 50) {
            count = 0;
            growIfNeeded(ctxt);
        }
    }
    if (n > 0) deliverText(ctxt, buf, n);
}

}  // namespace

extern "C" {

ORVEX_API void xmlParseCharData(xmlParserCtxtPtr ctxt, int cdata) {
    if (ctxt == nullptr || ctxt->input == nullptr) return;
    shrinkIfNeeded(ctxt);
    for (;;) {
        if (ctxt->state == XML_PARSER_EOF) return;
        growIfNeeded(ctxt);
        xmlParserInput *in = ctxt->input;
        const xmlChar *start = in->cur;
        LineFeeds lf;
        const xmlChar *p = scanTextRun(start, in->end, &lf);
        bool misplaced = false;
        while (p < in->end && *p == ']') {
            if (in->end - p < 3 && inputCanGrow(in)) break;
            if (in->end - p >= 3 && p[1] == ']' && p[2] == '>') {
                misplaced = true;
                break;
            }
            p = scanTextRun(p + 1, in->end, &lf);
        }
        long n = p - start;
        if (n > 0) {
            countRun(start, p, lf, &in->line, &in->column);
            in->cur = p;
            ctxt->charCount += n;
            deliverText(ctxt, start, static_cast<int>(n));
            if (ctxt->state != XML_PARSER_CONTENT) return;
            in = ctxt->input;
        }
        if (misplaced) {
            if (cdata) return;
            fatalErrTable(ctxt, 62, nullptr);
            // The first bracket is passed over, so the parse moves on.
            skipAsciiRun(ctxt, 1);
            continue;
        }
        if (in->cur >= in->end) {
            if (!lookahead(ctxt, 1)) return;
            continue;
        }
        unsigned char c = *in->cur;
        if (c == '<' || c == '&') return;
        if (c == 0xD && in->end - in->cur >= 2 && in->cur[1] == 0xA && !in->keepCarriageReturns) {
            // The line feed that follows stands for the pair.
            in->cur++;
            ctxt->charCount++;
            continue;
        }
        if (c == ']' && lookahead(ctxt, 3)) continue;
        charDataComplex(ctxt, cdata);
        return;
    }
}

ORVEX_API void xmlParseCDSect(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return;
    if (!startsWith(ctxt, "<![CDATA[", 9)) return;
    skipAsciiRun(ctxt, 9);
    ctxt->state = XML_PARSER_CDATA_SECTION;
    xmlChar *buf = nullptr;
    int len = 0;
    int cap = 0;
    int l1 = 0, l2 = 0;
    int c1 = currentChar(ctxt, &l1);
    if (l1 == 0 || !isXmlChar(c1)) {
        fatalErrTable(ctxt, 63, nullptr);
        ctxt->state = XML_PARSER_CONTENT;
        return;
    }
    xmlNextChar(ctxt);
    int c2 = currentChar(ctxt, &l2);
    if (l2 == 0 || !isXmlChar(c2)) {
        fatalErrTable(ctxt, 63, nullptr);
        ctxt->state = XML_PARSER_CONTENT;
        return;
    }
    xmlNextChar(ctxt);
    bool closed = false;
    int count = 0;
    for (;;) {
        if (ctxt->state == XML_PARSER_EOF) break;
        int l = 0;
        int c = currentChar(ctxt, &l);
        if (c1 == ']' && c2 == ']' && c == '>') {
            closed = true;
            break;
        }
        if (l == 0 || !isXmlChar(c)) break;
        if (!appendChar(ctxt, &buf, &len, &cap, c1)) break;
        c1 = c2;
        c2 = c;
        xmlNextChar(ctxt);
        if (++count > 50) {
            count = 0;
            growIfNeeded(ctxt);
        }
    }
    if (ctxt->state == XML_PARSER_EOF) {
        xmlFree(buf);
        return;
    }
    ctxt->state = XML_PARSER_CONTENT;
    if (!closed) {
        // What was collected, with the two characters still held back.
        if (appendChar(ctxt, &buf, &len, &cap, c1) && appendChar(ctxt, &buf, &len, &cap, c2))
            fatalErrStr(ctxt, 63, "CData section not finished\n%.50s\n", buf);
        xmlFree(buf);
        return;
    }
    xmlNextChar(ctxt);
    const xmlChar *text = buf != nullptr ? buf : kEmpty;
    if (saxOn(ctxt)) {
        if (ctxt->saxHandler->cdataBlock != nullptr)
            ctxt->saxHandler->cdataBlock(ctxt->callbackData, text, len);
        else if (ctxt->saxHandler->characters != nullptr)
            ctxt->saxHandler->characters(ctxt->callbackData, text, len);
    }
    xmlFree(buf);
}

ORVEX_API void xmlParseComment(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return;
    if (!startsWith(ctxt, "<!--", 4)) return;
    xmlParserInputState saved = ctxt->state;
    ctxt->state = XML_PARSER_COMMENT;
    int inputId = ctxt->input->inputId;
    skipAsciiRun(ctxt, 4);
    bool collect = ctxt->saxHandler != nullptr && ctxt->saxHandler->comment != nullptr;
    xmlChar *buf = nullptr;
    int len = 0;
    int cap = 0;
    // Text of ASCII bytes, tabs and line feeds takes the plain path; once
    // anything else is met the general rules apply.
    bool general = false;
    bool ended = false;
    int count = 0;
    for (;;) {
        if (ctxt->state == XML_PARSER_EOF) break;
        if (!lookahead(ctxt, 3) && ctxt->input->cur >= ctxt->input->end) break;
        xmlParserInput *in = ctxt->input;
        unsigned char b = *in->cur;
        if (b == '-' && peekByte(in, 1) == '-') {
            if (peekByte(in, 2) == '>') {
                ended = true;
                break;
            }
            if (general) {
                fatalErrTable(ctxt, 80, nullptr);
            } else if (buf != nullptr) {
                fatalErrStr(ctxt, 45, "Comment not terminated \n<!--%.50s\n", buf);
            } else {
                fatalErr(ctxt, 45, "Comment not terminated \n");
            }
            if (collect && !appendBytes(ctxt, &buf, &len, &cap,
                                        reinterpret_cast<const xmlChar *>("--"), 2))
                break;
            skipAsciiRun(ctxt, 2);
            continue;
        }
        if (!(b == 0x9 || b == 0xA || (b >= 0x20 && b < 0x80))) general = true;
        int l = 0;
        int c = currentChar(ctxt, &l);
        if (l == 0) break;
        if (!isXmlChar(c)) {
            fatalErrInt(ctxt, kErrInvalidChar, "xmlParseComment: invalid xmlChar value %d\n", c);
            xmlFree(buf);
            ctxt->state = saved;
            return;
        }
        if (collect && !appendChar(ctxt, &buf, &len, &cap, c)) break;
        xmlNextChar(ctxt);
        if (++count > 50) {
            count = 0;
            growIfNeeded(ctxt);
        }
    }
    if (ctxt->state == XML_PARSER_EOF) {
        xmlFree(buf);
        return;
    }
    if (!ended) {
        if (buf != nullptr)
            fatalErrStr(ctxt, 45, "Comment not terminated \n<!--%.50s\n", buf);
        else
            fatalErr(ctxt, 45, "Comment not terminated\n");
        xmlFree(buf);
        ctxt->state = saved;
        return;
    }
    if (ctxt->input->inputId != inputId)
        fatalErr(ctxt, 90, "comment doesn't start and stop in the same entity\n");
    skipAsciiRun(ctxt, 3);
    if (collect && saxOn(ctxt))
        ctxt->saxHandler->comment(ctxt->callbackData, buf != nullptr ? buf : kEmpty);
    xmlFree(buf);
    if (ctxt->state != XML_PARSER_EOF) ctxt->state = saved;
}

ORVEX_API const xmlChar *xmlParsePITarget(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    const xmlChar *name = scanName(ctxt);
    if (name == nullptr) return nullptr;
    auto lower = [](xmlChar c) { return static_cast<xmlChar>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    if (lower(name[0]) == 'x' && lower(name[1]) == 'm' && lower(name[2]) == 'l') {
        if (name[3] == 0) {
            if (name[0] == 'x' && name[1] == 'm' && name[2] == 'l')
                fatalErr(ctxt, 64, "XML declaration allowed only at the start of the document\n");
            else
                fatalErrTable(ctxt, 64, nullptr);
            return name;
        }
        if (!xmlStrEqual(name, reinterpret_cast<const xmlChar *>("xml-stylesheet")))
            warningStr(ctxt, 64, "xmlParsePITarget: invalid name prefix 'xml'\n", nullptr,
                       nullptr);
    }
    if (xmlStrchr(name, ':') != nullptr)
        nsError(ctxt, 205, "colon are forbidden from PI names '%s'\n", name, nullptr, nullptr);
    return name;
}

ORVEX_API void xmlParsePI(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return;
    if (!startsWith(ctxt, "<?", 2)) return;
    xmlParserInputState saved = ctxt->state;
    ctxt->state = XML_PARSER_PI;
    int inputId = ctxt->input->inputId;
    skipAsciiRun(ctxt, 2);
    shrinkIfNeeded(ctxt);
    const xmlChar *target = xmlParsePITarget(ctxt);
    if (target == nullptr) {
        fatalErrTable(ctxt, 46, nullptr);
        if (ctxt->state != XML_PARSER_EOF) ctxt->state = saved;
        return;
    }
    if (startsWith(ctxt, "?>", 2)) {
        if (ctxt->input->inputId != inputId)
            fatalErr(ctxt, 90, "PI declaration doesn't start and stop in the same entity\n");
        skipAsciiRun(ctxt, 2);
        if (saxOn(ctxt) && ctxt->saxHandler->processingInstruction != nullptr)
            ctxt->saxHandler->processingInstruction(ctxt->callbackData, target, nullptr);
        if (ctxt->state != XML_PARSER_EOF) ctxt->state = saved;
        return;
    }
    if (skipBlanks(ctxt) == 0)
        fatalErrStr(ctxt, 65, "ParsePI: PI %s space expected\n", target);
    xmlChar *buf = nullptr;
    int len = 0;
    int cap = 0;
    bool ended = false;
    int count = 0;
    for (;;) {
        if (ctxt->state == XML_PARSER_EOF) break;
        if (startsWith(ctxt, "?>", 2)) {
            ended = true;
            break;
        }
        int l = 0;
        int c = currentChar(ctxt, &l);
        if (l == 0 || !isXmlChar(c)) break;
        if (!appendChar(ctxt, &buf, &len, &cap, c)) break;
        xmlNextChar(ctxt);
        if (++count > 50) {
            count = 0;
            growIfNeeded(ctxt);
        }
    }
    if (ctxt->state == XML_PARSER_EOF) {
        xmlFree(buf);
        return;
    }
    if (!ended) {
        fatalErrStr(ctxt, 47, "ParsePI: PI %s never end ...\n", target);
    } else {
        if (ctxt->input->inputId != inputId)
            fatalErr(ctxt, 90, "PI declaration doesn't start and stop in the same entity\n");
        skipAsciiRun(ctxt, 2);
        handleCatalogPI(ctxt, saved, target, buf);
        if (saxOn(ctxt) && ctxt->saxHandler->processingInstruction != nullptr)
            ctxt->saxHandler->processingInstruction(ctxt->callbackData, target,
                                                    buf != nullptr ? buf : kEmpty);
    }
    xmlFree(buf);
    if (ctxt->state != XML_PARSER_EOF) ctxt->state = saved;
}

}  // extern "C"
