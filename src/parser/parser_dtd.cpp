// The DOCTYPE declaration, the internal and external subsets, entity and
// notation declarations with their literals, conditional sections, and
// the entry points that read a DTD on its own.
//
// Conditional sections nest through an explicit stack of input ids, so a
// deeply nested document costs heap, not call stack, and the nesting has
// a ceiling (dtdNestingLimit).

#include <climits>
#include <cstring>

#include <orvex/SAX2.h>
#include <orvex/chvalid.h>
#include <orvex/encoding.h>
#include <orvex/entities.h>
#include <orvex/globals.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/uri.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>
#include <orvex/xmlstring.h>

#include "parser/parser_dtd.h"
#include "parser/parser_errors.h"
#include "parser/parser_internal.h"
#include "parser/sax2_internal.h"

namespace orvex::parser {
namespace {

// Reads DTD text and reports its declarations through the SAX table. xmlParseDocTypeDecl handles
// the DOCTYPE head, parseInternalSubset the bracketed part and xmlParseExternalSubset a separate
// DTD; all hand single declarations to markupDecl. Parameter entities put further inputs on the
// context's stack, so functions record the input id at the start and compare it later to see
// whether a construct crossed an entity boundary. The body loops also compare position, count and
// id before and after each item and stop when nothing moved. xmlSAXParseDTD and xmlIOParseDTD wrap
// this in a temporary context and document and return the detached DTD.
const xmlChar *u(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// Below 0x80 only tab, line feed, carriage return and 0x20 upwards pass. Zero is therefore
// rejected.
bool isXmlChar(int c) {
    return c >= 0x80 ? isCharValue(c) : (c >= 0x20 || c == 0x9 || c == 0xA || c == 0xD);
}

// True also means that the table is not null, so callers may read its members after this test, as
// long as their own pointer was fetched from the context just before.
bool saxOn(const xmlParserCtxt *ctxt) {
    return ctxt->saxHandler != nullptr && !ctxt->saxDisabled;
}

bool blankNext(xmlParserCtxtPtr ctxt) {
    return lookahead(ctxt, 1) && isBlankByte(*ctxt->input->cur);
}

// False at the end of the input, so callers need no separate end test.
bool byteIs(xmlParserCtxtPtr ctxt, unsigned char b) {
    return lookahead(ctxt, 1) && *ctxt->input->cur == b;
}

// Identifies the input being read, and so the entity the current text comes from. 0 stands for no
// input.
int currentId(const xmlParserCtxt *ctxt) { return ctxt->input != nullptr ? ctxt->input->inputId : 0; }

void debugTrace(xmlParserCtxtPtr ctxt, const char *msg) {
    if (!xmlParserDebugEntities) return;
    if (ctxt->input != nullptr && ctxt->input->fileName != nullptr)
        xmlGenericError(xmlGenericErrorContext, "%s(%d): ", ctxt->input->fileName,
                        ctxt->input->line);
    xmlGenericError(xmlGenericErrorContext, "%s", msg);
}

// A quoted literal: system (pubid false) or public identifier.
xmlChar *parseLiteral(xmlParserCtxtPtr ctxt, bool pubid) {
    shrinkIfNeeded(ctxt);
    growIfNeeded(ctxt);
    if (!lookahead(ctxt, 1) || (*ctxt->input->cur != '"' && *ctxt->input->cur != '\'')) {
        fatalErrTable(ctxt, 43, nullptr);
        return nullptr;
    }
    int quote = *ctxt->input->cur;
    skipAsciiRun(ctxt, 1);
    // The state tells the rest of the parser that a literal is being read. It is put back after
    // the loop, unless the parse was stopped meanwhile.
    xmlParserInputState saved = ctxt->state;
    ctxt->state = pubid ? XML_PARSER_PUBLIC_LITERAL : XML_PARSER_SYSTEM_LITERAL;
    xmlChar *buf = nullptr;
    int len = 0;
    int cap = 0;
    // An append of length 0 before the loop, so that an empty literal gives an empty string and
    // can be told apart from the null of a failure.
    if (!appendBytes(ctxt, &buf, &len, &cap, u(""), 0)) return nullptr;
    int c = 0;
    int l = 0;
    for (;;) {
        if (ctxt->state == XML_PARSER_EOF) break;
        growIfNeeded(ctxt);
        // Runs of plain ASCII are copied at once.
        xmlParserInput *in = ctxt->input;
        const xmlChar *p = in->cur;
        // The range test comes before the table lookup, so the public-identifier table is indexed
        // only with values below 0x80.
        while (p < in->end && *p >= 0x20 && *p < 0x80 && *p != quote &&
               (!pubid || xmlIsPubidChar_tab[*p]))
            p++;
        if (p > in->cur) {
            if (!appendBytes(ctxt, &buf, &len, &cap, in->cur, static_cast<int>(p - in->cur))) {
                xmlFree(buf);
                ctxt->state = saved;
                return nullptr;
            }
            skipAsciiRun(ctxt, p - in->cur);
            // Back to the top so that the buffer can be refilled. c and l are set only by the
            // single-character step below, so the quote is always detected there.
            continue;
        }
        c = currentChar(ctxt, &l);
        if (l == 0 || c == quote) break;
        // A character not allowed in this kind of literal ends the loop like a missing quote does,
        // and is reported as code 44.
        if (pubid ? !(c < 0x80 && xmlIsPubidChar_tab[c]) : !isXmlChar(c)) break;
        if (!appendChar(ctxt, &buf, &len, &cap, c)) {
            ctxt->state = saved;
            return nullptr;
        }
        xmlNextChar(ctxt);
    }
    if (ctxt->state != XML_PARSER_EOF) ctxt->state = saved;
    // l is 0 at the end of input, so c alone would not do. After code 44 the text collected so far
    // is still returned: a non-null result does not prove that the literal was closed.
    if (c != quote || l == 0) {
        fatalErrTable(ctxt, 44, nullptr);
    } else {
        skipAsciiRun(ctxt, 1);
    }
    return buf;
}

// Checks a system identifier of an entity: 91 when it is no URI, 92 for
// a fragment. True when it may be declared.
bool checkEntityUri(xmlParserCtxtPtr ctxt, const xmlChar *systemId) {
    xmlURIPtr uri = xmlParseURI(reinterpret_cast<const char *>(systemId));
    if (uri == nullptr) {
        errorStr(ctxt, 91, "Invalid URI: %s\n", systemId);
        return false;
    }
    // Noted before the URI is freed. A string that is no URI gives a plain error, a fragment a
    // fatal one; in both cases the entity is not declared.
    bool fragment = uri->fragment != nullptr;
    xmlFreeURI(uri);
    if (fragment) {
        fatalErrTable(ctxt, 92, nullptr);
        return false;
    }
    return true;
}

// The document that SAX-only parses record entities in.
bool isCompatDoc(const xmlDoc *doc) {
    // xmlParseDocument looks for the same version string to drop this document, so the two texts
    // must stay identical.
    return doc != nullptr && doc->version != nullptr &&
           xmlStrEqual(doc->version, u("SAX compatibility mode document"));
}

// Skips "]]>" closing a conditional section opened in input id.
void closeSection(xmlParserCtxtPtr ctxt, int id) {
    shrinkIfNeeded(ctxt);
    if (!lookahead(ctxt, 1)) {
        fatalErrTable(ctxt, 59, nullptr);
        return;
    }
    // A section that closes in another input than the one it was opened in is a validity error,
    // and parsing goes on.
    if (currentId(ctxt) != id)
        validityError(ctxt, 90, "All markup of the conditional section is not in the same entity\n",
                      nullptr, nullptr);
    // When "]]>" is not next, as after an unknown keyword, one byte is dropped so that the
    // caller's loop still moves forward.
    if (startsWith(ctxt, "]]>", 3)) dtdSkip(ctxt, 3);
    else dtdSkip(ctxt, 1);
}

// The body of an IGNORE section up to (not including) its "]]>".
void skipIgnored(xmlParserCtxtPtr ctxt) {
    int savedDisabled = ctxt->saxDisabled;
    xmlParserInputState savedState = ctxt->state;
    // Callbacks are switched off inside ignored text, except in recovery mode.
    if (!ctxt->recovery) ctxt->saxDisabled = 1;
    ctxt->state = XML_PARSER_IGNORE;
    // Counts sections nested in the ignored text. The opening of the outer one is already
    // consumed, so for "a<![b]]>c]]>" the count goes 1, 0 and then -1 at the last "]]>", which is
    // left for closeSection.
    long depth = 0;
    while (ctxt->state != XML_PARSER_EOF && lookahead(ctxt, 1)) {
        xmlParserInput *in = ctxt->input;
        // Bytes that cannot start "<![" or "]]>" are passed in runs.
        const xmlChar *p = in->cur;
        while (p < in->end && *p != '<' && *p != ']' && *p != '\n' && *p >= 0x20 && *p < 0x80) p++;
        if (p > in->cur) {
            skipAsciiRun(ctxt, p - in->cur);
            continue;
        }
        if (startsWith(ctxt, "<![", 3)) {
            skipAsciiRun(ctxt, 3);
            depth++;
        } else if (startsWith(ctxt, "]]>", 3)) {
            depth--;
            if (depth < 0) break;
            skipAsciiRun(ctxt, 3);
        } else {
            // Line feeds, other control characters, non-ASCII characters and a lone '<' or ']' are
            // passed one at a time.
            xmlNextChar(ctxt);
        }
    }
    // After a stop the EOF state has to remain, since the loops of the callers end on it.
    if (ctxt->state != XML_PARSER_EOF) {
        ctxt->saxDisabled = savedDisabled;
        ctxt->state = savedState;
    }
}

// Dispatches one item of a DTD body loop. Returns false at a construct
// that is not a declaration (left to the caller).
void dtdItem(xmlParserCtxtPtr ctxt) {
    // The caller must have made sure that a byte is available. If markupDecl recognises nothing,
    // nothing is consumed, and the caller's progress check reports it.
    unsigned char b = *ctxt->input->cur;
    if (isBlankByte(b)) {
        xmlNextChar(ctxt);
    } else if (b == '%') {
        xmlParsePEReference(ctxt);
    } else {
        markupDecl(ctxt, true);
    }
}

}  // namespace

// Called while the closing '>' is still current. If the starting input is still on the stack, the
// declaration ended inside an entity nested in it, which is a validity error. If that input is
// gone, the entity ended before its declaration did, which is fatal. Started in input 3: a stack
// of 1, 3, 4 gives the first case, a stack holding only 1 the second.
void checkDeclarationNesting(xmlParserCtxtPtr ctxt, int startId, const char *msg) {
    if (currentId(ctxt) == startId) return;
    for (int i = 0; i < ctxt->inputCount; i++)
        if (ctxt->inputStack[i] != nullptr && ctxt->inputStack[i]->inputId == startId) {
            validityError(ctxt, 90, msg, nullptr, nullptr);
            return;
        }
    fatalErr(ctxt, 90, msg);
}

// Call it with "<![" next. It returns once that outermost section is closed, or after an error, so
// the caller's own loop picks up any section that follows. In "<![INCLUDE[<![IGNORE[x]]>]]>" the
// INCLUDE raises depth to 1, the IGNORE is skipped without changing it, and the last "]]>" brings
// it to 0 and ends the loop.
void parseConditionalSections(xmlParserCtxtPtr ctxt) {
    // Input ids of the open INCLUDE sections, innermost last.
    int *ids = nullptr;
    int depth = 0;
    int capacity = 0;
    const int limit = dtdNestingLimit(ctxt);
    for (;;) {
        if (ctxt->state == XML_PARSER_EOF) break;
        if (startsWith(ctxt, "<![", 3)) {
            // Taken before the keyword is read, because the keyword may come from a parameter
            // entity, which changes the current input.
            int id = currentId(ctxt);
            dtdSkip(ctxt, 3);
            xmlSkipBlankChars(ctxt);
            bool include = startsWith(ctxt, "INCLUDE", 7);
            bool ignore = !include && startsWith(ctxt, "IGNORE", 6);
            if (!include && !ignore) {
                fatalErrTable(ctxt, 95, nullptr);
                closeSection(ctxt, id);
                // Outside any INCLUDE the caller continues; inside one, this loop still has to
                // find the end of the enclosing section.
                if (depth == 0) break;
                continue;
            }
            dtdSkip(ctxt, include ? 7 : 6);
            xmlSkipBlankChars(ctxt);
            if (!byteIs(ctxt, '[')) {
                fatalErrTable(ctxt, 83, nullptr);
                break;
            }
            if (currentId(ctxt) != id && !(ctxt->saxDisabled && ctxt->state == XML_PARSER_EOF))
                validityError(ctxt, 90,
                              "All markup of the conditional section is not in the same entity\n",
                              nullptr, nullptr);
            xmlNextChar(ctxt);
            if (include) {
                debugTrace(ctxt, "Entering INCLUDE Conditional Section\n");
                // Only INCLUDE sections count here: with limit of them open, the next one stops
                // the parse. Nested ignored sections use the counter in skipIgnored and take no
                // memory.
                if (depth >= limit) {
                    fatalErrInt(ctxt, kErrInternal,
                                "Conditional sections nested too deeply: %d levels\n", limit);
                    ctxt->state = XML_PARSER_EOF;
                    break;
                }
                if (depth >= capacity) {
                    // Room for 8 ids at first, then doubled: the ninth open section finds depth 8
                    // equal to capacity 8 and grows it to 16. If that fails, ids still points to
                    // the old block, which is freed at the end.
                    int cap = capacity == 0 ? 8 : capacity * 2;
                    void *grown = xmlRealloc(ids, static_cast<size_t>(cap) * sizeof(int));
                    if (grown == nullptr) {
                        errMemory(ctxt, nullptr);
                        break;
                    }
                    ids = static_cast<int *>(grown);
                    capacity = cap;
                }
                ids[depth++] = id;
                continue;
            }
            debugTrace(ctxt, "Entering IGNORE Conditional Section\n");
            skipIgnored(ctxt);
            debugTrace(ctxt, "Leaving IGNORE Conditional Section\n");
            // skipIgnored stopped in front of the "]]>", which is consumed here against the id of
            // the opening.
            closeSection(ctxt, id);
            if (depth == 0) break;
            continue;
        }
        if (depth == 0) break;
        // Entities that have been read to their end are popped first. Otherwise the end of an
        // entity would look like the end of all input and be reported as an unclosed section.
        popFinishedInputs(ctxt);
        if (!lookahead(ctxt, 1)) {
            fatalErrTable(ctxt, 59, nullptr);
            break;
        }
        if (startsWith(ctxt, "]]>", 3)) {
            debugTrace(ctxt, "Leaving INCLUDE Conditional Section\n");
            // The innermost section closes first, and its stored id shows whether both ends lie in
            // the same entity.
            closeSection(ctxt, ids[--depth]);
            if (depth == 0) break;
            continue;
        }
        const xmlChar *cur = ctxt->input->cur;
        long consumed = ctxt->charCount;
        int id = currentId(ctxt);
        dtdItem(ctxt);
        popFinishedInputs(ctxt);
        // The id is compared as well, since entering or leaving an entity counts as progress. If
        // nothing moved, the item is no declaration and the loop would not end.
        if (ctxt->input->cur == cur && ctxt->charCount == consumed && currentId(ctxt) == id) {
            fatalErrTable(ctxt, 60, nullptr);
            break;
        }
    }
    // All exits of the loop come through here, so the id stack is freed after errors too.
    xmlFree(ids);
}

// Picks the declaration by its first bytes: "<!EL" and "<!EN" need the fourth byte to be told
// apart, the others are settled by the third. This is only a guess at the keyword.
// xmlParseEntityDecl and xmlParseNotationDecl check it in full and return without consuming
// anything if it differs, which the caller's progress check then catches.
void markupDecl(xmlParserCtxtPtr ctxt, bool inSection) {
    growIfNeeded(ctxt);
    if (lookahead(ctxt, 4) && ctxt->input->cur[0] == '<') {
        const xmlChar *p = ctxt->input->cur;
        if (p[1] == '!') {
            if (p[2] == 'E') {
                if (p[3] == 'L')
                    xmlParseElementDecl(ctxt);
                else if (p[3] == 'N')
                    xmlParseEntityDecl(ctxt);
            } else if (p[2] == 'A') {
                xmlParseAttributeListDecl(ctxt);
            } else if (p[2] == 'N') {
                xmlParseNotationDecl(ctxt);
            } else if (p[2] == '-') {
                xmlParseComment(ctxt);
            }
        } else if (p[1] == '?') {
            xmlParsePI(ctxt);
        }
    }
    if (ctxt->state == XML_PARSER_EOF) return;
    // This applies to the internal subset only. With a single input the text is the document's
    // own, where XML allows no conditional sections, so just a parameter reference is tried;
    // inside an entity's input sections are accepted. Callers that handle sections themselves pass
    // inSection as true, which also keeps parseConditionalSections from being entered again
    // through here.
    if (!inSection && ctxt->inExternalEntity == 0) {
        if (ctxt->inputCount == 1)
            xmlParsePEReference(ctxt);
        else if (startsWith(ctxt, "<![", 3))
            parseConditionalSections(ctxt);
    }
    // Declarations set states of their own, such as XML_PARSER_ENTITY_DECL, so DTD is put back for
    // the next item.
    if (ctxt->state != XML_PARSER_EOF) ctxt->state = XML_PARSER_DTD;
}

void parseInternalSubset(xmlParserCtxtPtr ctxt) {
    if (byteIs(ctxt, '[')) {
        ctxt->state = XML_PARSER_DTD;
        xmlNextChar(ctxt);
        // A ']' ends the subset. Entities still open at that point are not popped here;
        // xmlParseDocument closes them.
        while (ctxt->state != XML_PARSER_EOF && lookahead(ctxt, 1) && *ctxt->input->cur != ']') {
            const xmlChar *cur = ctxt->input->cur;
            long consumed = ctxt->charCount;
            int id = currentId(ctxt);
            xmlSkipBlankChars(ctxt);
            // Blanks may have used up the current input. Finished entities are popped so that
            // reading goes on in the enclosing input, and only if that is empty too does the loop
            // end.
            if (ctxt->state == XML_PARSER_EOF || !lookahead(ctxt, 1)) {
                popFinishedInputs(ctxt);
                if (!lookahead(ctxt, 1)) break;
            }
            markupDecl(ctxt, false);
            xmlParsePEReference(ctxt);
            popFinishedInputs(ctxt);
            if (ctxt->state == XML_PARSER_EOF) return;
            // Without progress the same text would be tried again endlessly, so the subset is
            // given up here.
            if (ctxt->input->cur == cur && ctxt->charCount == consumed && currentId(ctxt) == id) {
                fatalErrTable(ctxt, kErrInternal,
                              "xmlParseInternalSubset: error detected in Markup declaration\n");
                break;
            }
        }
        if (byteIs(ctxt, ']')) {
            xmlNextChar(ctxt);
            xmlSkipBlankChars(ctxt);
        }
    }
    if (ctxt->state == XML_PARSER_EOF) return;
    if (!byteIs(ctxt, '>')) fatalErrTable(ctxt, 61, nullptr);
    // One character is consumed whether or not it is the expected '>', so after code 61 parsing
    // resumes one character further on.
    if (lookahead(ctxt, 1)) xmlNextChar(ctxt);
}

}  // namespace orvex::parser

using namespace orvex::parser;

extern "C" {

ORVEX_API xmlChar *xmlParseSystemLiteral(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    return parseLiteral(ctxt, false);
}

ORVEX_API xmlChar *xmlParsePubidLiteral(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    return parseLiteral(ctxt, true);
}

// Returns the system identifier and passes the public one through publicId; the caller frees both.
// If neither keyword is present, both are null and no error is raised. With strict set, as for
// DOCTYPE and entities, PUBLIC must be followed by a system literal. Notations pass 0, because a
// public identifier alone is enough for them.
ORVEX_API xmlChar *xmlParseExternalID(xmlParserCtxtPtr ctxt, xmlChar **publicId, int strict) {
    if (publicId != nullptr) *publicId = nullptr;
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    shrinkIfNeeded(ctxt);
    xmlChar *systemId = nullptr;
    if (startsWith(ctxt, "SYSTEM", 6)) {
        dtdSkip(ctxt, 6);
        if (!blankNext(ctxt)) fatalErr(ctxt, 65, "Space required after 'SYSTEM'\n");
        xmlSkipBlankChars(ctxt);
        systemId = xmlParseSystemLiteral(ctxt);
        if (systemId == nullptr) fatalErrTable(ctxt, 70, nullptr);
    } else if (startsWith(ctxt, "PUBLIC", 6)) {
        dtdSkip(ctxt, 6);
        if (!blankNext(ctxt)) fatalErr(ctxt, 65, "Space required after 'PUBLIC'\n");
        xmlSkipBlankChars(ctxt);
        xmlChar *pub = xmlParsePubidLiteral(ctxt);
        if (pub == nullptr) fatalErrTable(ctxt, 71, nullptr);
        // A caller that does not want the public identifier passes null, and the string is freed
        // here.
        if (publicId != nullptr)
            *publicId = pub;
        else
            xmlFree(pub);
        if (strict) {
            if (!blankNext(ctxt)) fatalErr(ctxt, 65, "Space required after the Public Identifier\n");
        } else {
            // The system literal is optional. The blanks before it are
            // skipped in any case: the caller skips them next anyway.
            if (!blankNext(ctxt)) return nullptr;
            xmlSkipBlankChars(ctxt);
            if (!byteIs(ctxt, '\'') && !byteIs(ctxt, '"')) return nullptr;
        }
        xmlSkipBlankChars(ctxt);
        systemId = xmlParseSystemLiteral(ctxt);
        if (systemId == nullptr) fatalErrTable(ctxt, 70, nullptr);
    }
    return systemId;
}

// Returns the value with its parameter-entity references replaced, and through literalOut the text
// as written. The caller frees both. On a syntax error both are null.
ORVEX_API xmlChar *xmlParseEntityValue(xmlParserCtxtPtr ctxt, xmlChar **literalOut) {
    if (literalOut != nullptr) *literalOut = nullptr;
    if (ctxt == nullptr || ctxt->input == nullptr) return nullptr;
    if (!lookahead(ctxt, 1) || (*ctxt->input->cur != '"' && *ctxt->input->cur != '\'')) {
        fatalErrTable(ctxt, 36, nullptr);
        return nullptr;
    }
    int quote = *ctxt->input->cur;
    xmlChar *buf = nullptr;
    int len = 0;
    int cap = 0;
    // The check after the loop reads buf even for an empty value, so the buffer has to exist
    // before the loop starts.
    if (!appendBytes(ctxt, &buf, &len, &cap, u(""), 0)) return nullptr;
    // Not put back in this function; markupDecl sets the state to DTD once the declaration is
    // done.
    ctxt->state = XML_PARSER_ENTITY_VALUE;
    // The closing quote counts only in the input where the value was opened.
    int id = currentId(ctxt);
    growIfNeeded(ctxt);
    skipAsciiRun(ctxt, 1);
    int c = 0;
    int l = 0;
    for (;;) {
        if (ctxt->state == XML_PARSER_EOF) break;
        growIfNeeded(ctxt);
        xmlParserInput *in = ctxt->input;
        const xmlChar *p = in->cur;
        while (p < in->end && *p >= 0x20 && *p < 0x80 && *p != quote) p++;
        if (p > in->cur) {
            if (!appendBytes(ctxt, &buf, &len, &cap, in->cur, static_cast<int>(p - in->cur)))
                return nullptr;
            skipAsciiRun(ctxt, p - in->cur);
            // The value may run through the end of an entity, so a finished input is popped and
            // the loop goes on in the enclosing one.
            if (!lookahead(ctxt, 1)) popFinishedInputs(ctxt);
            continue;
        }
        c = currentChar(ctxt, &l);
        if (l == 0 || !isXmlChar(c)) break;
        // A quote that comes from another input is data and is appended like other characters.
        if (c == quote && currentId(ctxt) == id) break;
        if (!appendChar(ctxt, &buf, &len, &cap, c)) return nullptr;
        xmlNextChar(ctxt);
        popFinishedInputs(ctxt);
    }
    // References in the value must be well formed; parameter entities are
    // not allowed in the internal subset's own declarations.
    for (const xmlChar *p = buf; *p != 0;) {
        // Character references such as "&#38;" are passed over. Other references need a name and a
        // ';': "&lt;" gives n = 2 with ';' at p[2] and passes, while in "50% off" a blank follows
        // the '%', n stays 0 and code 87 is raised.
        if (*p == '%' || (*p == '&' && p[1] != '#')) {
            xmlChar kind = *p++;
            int n = 0;
            int cl = 0;
            int ch = xmlStringCurrentChar(nullptr, p, &cl);
            if (cl > 0 && isNameStartChar(ctxt, ch)) {
                n = cl;
                for (;;) {
                    ch = xmlStringCurrentChar(nullptr, p + n, &cl);
                    if (cl <= 0 || !isNameChar(ctxt, ch)) break;
                    n += cl;
                }
            }
            if (n == 0 || p[n] != ';')
                fatalErrInt(ctxt, 87, "EntityValue: '%c' forbidden except for entities references\n",
                            kind);
            // With one input in the internal subset, the declaration is the document's own text,
            // where XML forbids parameter references inside declarations.
            if (kind == '%' && ctxt->subsetState == 1 && ctxt->inputCount == 1)
                fatalErrTable(ctxt, 88, nullptr);
            p += n;
            // A name can run up to the terminator. Without this break the p++ below would step
            // over it and the scan would leave the buffer.
            if (*p == 0) break;
        }
        p++;
    }
    // Tested only after the reference check, so a value with both faults gets both errors. A
    // stopped parse adds no further message.
    if (c != quote || l == 0 || ctxt->state == XML_PARSER_EOF) {
        if (ctxt->state != XML_PARSER_EOF) fatalErrTable(ctxt, 37, nullptr);
        xmlFree(buf);
        return nullptr;
    }
    skipAsciiRun(ctxt, 1);
    xmlChar *ret = xmlStringDecodeEntities(ctxt, buf, XML_SUBSTITUTE_PEREF, 0, 0, 0);
    // The text as written goes to the caller if asked for, even when the decoding above returned
    // null.
    if (literalOut != nullptr)
        *literalOut = buf;
    else
        xmlFree(buf);
    return ret;
}

// Reads the name, then either a quoted value or an external identifier with an optional NDATA
// part, and reports the entity to the matching callback. The four strings are freed at the end, so
// a callback has to copy what it wants to keep.
ORVEX_API void xmlParseEntityDecl(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return;
    if (!startsWith(ctxt, "<!ENTITY", 8)) return;
    // Remembered for the check at the closing '>', which must be in the same input.
    int id = currentId(ctxt);
    shrinkIfNeeded(ctxt);
    dtdSkip(ctxt, 8);
    if (xmlSkipBlankChars(ctxt) == 0) fatalErr(ctxt, 65, "Space required after '<!ENTITY'\n");
    bool pe = false;
    if (byteIs(ctxt, '%')) {
        skipAsciiRun(ctxt, 1);
        if (xmlSkipBlankChars(ctxt) == 0) fatalErr(ctxt, 65, "Space required after '%'\n");
        pe = true;
    }
    const xmlChar *name = scanName(ctxt);
    if (name == nullptr) {
        fatalErr(ctxt, 68, "xmlParseEntityDecl: no name\n");
        return;
    }
    // A colon is only a namespace error, and the entity is still declared.
    if (xmlStrchr(name, ':') != nullptr)
        nsError(ctxt, 205, "colon are forbidden from entities names '%s'\n", name, nullptr,
                nullptr);
    if (xmlSkipBlankChars(ctxt) == 0) fatalErr(ctxt, 65, "Space required after the entity name\n");
    ctxt->state = XML_PARSER_ENTITY_DECL;

    xmlChar *value = nullptr;
    xmlChar *literal = nullptr;
    xmlChar *publicId = nullptr;
    xmlChar *systemId = nullptr;
    bool hadValue = false;
    xmlSAXHandler *sax = ctxt->saxHandler;
    if (byteIs(ctxt, '"') || byteIs(ctxt, '\'')) {
        hadValue = true;
        value = xmlParseEntityValue(ctxt, &literal);
        // Reading the value can run other handlers, so the table is fetched again.
        sax = ctxt->saxHandler;
        if (pe) {
            // A parameter entity whose value could not be read is not reported. The general-entity
            // branch below has no such test, so its callback can receive a null value.
            if (value != nullptr && saxOn(ctxt) && sax->entityDecl != nullptr)
                sax->entityDecl(ctxt->callbackData, name, XML_INTERNAL_PARAMETER_ENTITY, nullptr,
                                nullptr, value);
        } else {
            if (saxOn(ctxt) && sax->entityDecl != nullptr)
                sax->entityDecl(ctxt->callbackData, name, XML_INTERNAL_GENERAL_ENTITY, nullptr,
                                nullptr, value);
            // If the handlers have built no tree, the entity is recorded in a stand-by document
            // with a "fake" subset, so that it can be looked up later. A real document is left to
            // the entityDecl callback.
            if (ctxt->document == nullptr || isCompatDoc(ctxt->document)) {
                if (ctxt->document == nullptr) {
                    ctxt->document = xmlNewDoc(u("SAX compatibility mode document"));
                    if (ctxt->document == nullptr) {
                        errMemory(ctxt, "New Doc failed");
                        goto done;
                    }
                    ctxt->document->docProperties = XML_DOC_INTERNAL;
                }
                if (ctxt->document->intSubset == nullptr)
                    ctxt->document->intSubset =
                        xmlNewDtd(ctxt->document, u("fake"), nullptr, nullptr);
                if (ctxt->document->intSubset != nullptr)
                    xmlSAX2EntityDecl(ctxt, name, XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr,
                                      value);
            }
        }
    } else {
        systemId = xmlParseExternalID(ctxt, &publicId, 1);
        if (systemId == nullptr && publicId == nullptr) fatalErrTable(ctxt, 84, nullptr);
        // A missing system identifier passes, since there is nothing to check. A bad URI
        // suppresses the callbacks, but the rest of the declaration is still read.
        bool uriOk = systemId == nullptr || checkEntityUri(ctxt, systemId);
        sax = ctxt->saxHandler;
        if (pe) {
            if (systemId != nullptr && uriOk && saxOn(ctxt) && sax->entityDecl != nullptr)
                sax->entityDecl(ctxt->callbackData, name, XML_EXTERNAL_PARAMETER_ENTITY, publicId,
                                systemId, nullptr);
        } else {
            if (lookahead(ctxt, 1) && *ctxt->input->cur != '>' && !blankNext(ctxt))
                fatalErr(ctxt, 65, "Space required before 'NDATA'\n");
            xmlSkipBlankChars(ctxt);
            // NDATA makes the entity unparsed: it goes to unparsedEntityDecl with its notation and
            // not to entityDecl.
            if (startsWith(ctxt, "NDATA", 5)) {
                dtdSkip(ctxt, 5);
                if (!blankNext(ctxt)) fatalErr(ctxt, 65, "Space required after 'NDATA'\n");
                xmlSkipBlankChars(ctxt);
                const xmlChar *notation = scanName(ctxt);
                sax = ctxt->saxHandler;
                if (notation != nullptr && uriOk && saxOn(ctxt) &&
                    sax->unparsedEntityDecl != nullptr)
                    sax->unparsedEntityDecl(ctxt->callbackData, name, publicId, systemId,
                                            notation);
            } else if (uriOk) {
                if (saxOn(ctxt) && sax->entityDecl != nullptr)
                    sax->entityDecl(ctxt->callbackData, name, XML_EXTERNAL_GENERAL_PARSED_ENTITY,
                                    publicId, systemId, nullptr);
                // An external entity needs the stand-by record only if references are to be
                // replaced by content.
                if (ctxt->substituteEntities &&
                    (ctxt->document == nullptr || isCompatDoc(ctxt->document))) {
                    if (ctxt->document == nullptr) {
                        ctxt->document = xmlNewDoc(u("SAX compatibility mode document"));
                        if (ctxt->document == nullptr) {
                            errMemory(ctxt, "New Doc failed");
                            goto done;
                        }
                        ctxt->document->docProperties = XML_DOC_INTERNAL;
                    }
                    if (ctxt->document->intSubset == nullptr)
                        ctxt->document->intSubset =
                            xmlNewDtd(ctxt->document, u("fake"), nullptr, nullptr);
                    if (ctxt->document->intSubset != nullptr)
                        xmlSAX2EntityDecl(ctxt, name, XML_EXTERNAL_GENERAL_PARSED_ENTITY, publicId,
                                          systemId, nullptr);
                }
            }
        }
    }
    if (ctxt->state == XML_PARSER_EOF) goto done;
    xmlSkipBlankChars(ctxt);
    if (!byteIs(ctxt, '>')) {
        fatalErrStr(ctxt, 37, "xmlParseEntityDecl: entity %s not terminated\n", name);
    } else {
        // Has to run before the '>' is skipped, as it compares the id of the input that holds it.
        checkDeclarationNesting(ctxt, id,
                                "Entity declaration doesn't start and stop in the same entity\n");
        dtdSkip(ctxt, 1);
    }
    // The text as written is attached to the entity record, which then owns it; clearing literal
    // keeps it from being freed below. A record that already has one, for instance from an earlier
    // declaration of the same name, keeps its own and the new text is freed.
    if (hadValue && literal != nullptr) {
        xmlEntityPtr ent = nullptr;
        sax = ctxt->saxHandler;
        if (pe) {
            if (sax != nullptr && sax->getParameterEntity != nullptr)
                ent = sax->getParameterEntity(ctxt->callbackData, name);
        } else {
            if (sax != nullptr && sax->getEntity != nullptr)
                ent = sax->getEntity(ctxt->callbackData, name);
            // When callbackData is the context itself, the built-in lookup is tried as a second
            // source.
            if (ent == nullptr && ctxt->callbackData == ctxt) ent = orvex::sax2::lookupEntity(ctxt, name);
        }
        if (ent != nullptr && ent->literalValue == nullptr &&
            ent->entityType != XML_INTERNAL_PREDEFINED_ENTITY) {
            ent->literalValue = literal;
            literal = nullptr;
        }
    }
done:
    xmlFree(value);
    xmlFree(literal);
    xmlFree(publicId);
    xmlFree(systemId);
}

ORVEX_API void xmlParseNotationDecl(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return;
    if (!startsWith(ctxt, "<!NOTATION", 10)) return;
    int id = currentId(ctxt);
    shrinkIfNeeded(ctxt);
    dtdSkip(ctxt, 10);
    // Unlike in an entity declaration, a missing blank here or after the name ends the attempt,
    // and the rest is left unread.
    if (!blankNext(ctxt)) {
        fatalErr(ctxt, 65, "Space required after '<!NOTATION'\n");
        return;
    }
    xmlSkipBlankChars(ctxt);
    const xmlChar *name = scanName(ctxt);
    if (name == nullptr) {
        fatalErrTable(ctxt, 48, nullptr);
        return;
    }
    if (!blankNext(ctxt)) {
        fatalErr(ctxt, 65, "Space required after the NOTATION name'\n");
        return;
    }
    if (xmlStrchr(name, ':') != nullptr)
        nsError(ctxt, 205, "colon are forbidden from notation names '%s'\n", name, nullptr,
                nullptr);
    xmlSkipBlankChars(ctxt);
    xmlChar *publicId = nullptr;
    // Strict is 0, so "PUBLIC" with a public identifier alone is accepted and systemId is then
    // null.
    xmlChar *systemId = xmlParseExternalID(ctxt, &publicId, 0);
    xmlSkipBlankChars(ctxt);
    if (byteIs(ctxt, '>')) {
        checkDeclarationNesting(ctxt, id,
                                "Notation declaration doesn't start and stop in the same entity\n");
        dtdSkip(ctxt, 1);
        // Only a declaration closed by '>' is reported. Both identifiers are freed right after the
        // call, so the handler must copy them.
        xmlSAXHandler *sax = ctxt->saxHandler;
        if (saxOn(ctxt) && sax->notationDecl != nullptr)
            sax->notationDecl(ctxt->callbackData, name, publicId, systemId);
    } else {
        fatalErrTable(ctxt, 49, nullptr);
    }
    xmlFree(systemId);
    xmlFree(publicId);
}

ORVEX_API void xmlParseMarkupDecl(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return;
    markupDecl(ctxt, false);
}

// Handles the DOCTYPE up to '[' or the closing '>'. At '[' it returns without consuming it, and
// the caller has to go on with parseInternalSubset.
ORVEX_API void xmlParseDocTypeDecl(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return;
    if (!startsWith(ctxt, "<!DOCTYPE", 9)) return;
    skipAsciiRun(ctxt, 9);
    xmlSkipBlankChars(ctxt);
    const xmlChar *name = scanName(ctxt);
    if (name == nullptr) fatalErr(ctxt, 68, "xmlParseDocTypeDecl : no DOCTYPE name !\n");
    ctxt->internalSubsetName = name;
    xmlSkipBlankChars(ctxt);
    xmlChar *publicId = nullptr;
    xmlChar *systemId = xmlParseExternalID(ctxt, &publicId, 1);
    if (systemId != nullptr || publicId != nullptr) ctxt->hasExtSubset = 1;
    // Identifiers from an earlier DOCTYPE are released first. Strings owned by the dictionary must
    // not be freed one by one.
    if (ctxt->externalSubsetSystemId != nullptr && ctxt->dict != nullptr &&
        !xmlDictOwns(ctxt->dict, ctxt->externalSubsetSystemId))
        xmlFree(const_cast<xmlChar *>(ctxt->externalSubsetSystemId));
    if (ctxt->externalSubsetPublicId != nullptr && ctxt->dict != nullptr &&
        !xmlDictOwns(ctxt->dict, ctxt->externalSubsetPublicId))
        xmlFree(const_cast<xmlChar *>(ctxt->externalSubsetPublicId));
    // The context owns the strings from here on, so they are not freed in this function.
    // xmlParseDocument passes them to the externalSubset callback after the internal subset.
    ctxt->externalSubsetSystemId = systemId;
    ctxt->externalSubsetPublicId = publicId;
    xmlSkipBlankChars(ctxt);
    xmlSAXHandler *sax = ctxt->saxHandler;
    if (saxOn(ctxt) && sax->internalSubset != nullptr)
        sax->internalSubset(ctxt->callbackData, name, publicId, systemId);
    if (ctxt->state == XML_PARSER_EOF) return;
    if (byteIs(ctxt, '[')) return;
    if (!byteIs(ctxt, '>')) fatalErrTable(ctxt, 61, nullptr);
    if (lookahead(ctxt, 1)) xmlNextChar(ctxt);
}

ORVEX_API void xmlParseExternalSubset(xmlParserCtxtPtr ctxt, const xmlChar *publicId,
                                      const xmlChar *systemId) {
    if (ctxt == nullptr || ctxt->input == nullptr) return;
    xmlSAXHandler *sax = ctxt->saxHandler;
    ctxt->sax2Mode = sax != nullptr && sax->initialized == XML_SAX2_MAGIC &&
                     (sax->startElementNs != nullptr || sax->endElementNs != nullptr);
    growIfNeeded(ctxt);
    // Has to come before the "<?xml" test, which compares single bytes and would miss UTF-16 text.
    if (ctxt->declaredEncoding == nullptr && lookahead(ctxt, 4)) {
        xmlCharEncoding enc = xmlDetectCharEncoding(ctxt->input->cur, 4);
        if (enc != XML_CHAR_ENCODING_NONE) xmlSwitchEncoding(ctxt, enc);
    }
    if (startsWith(ctxt, "<?xml", 5)) {
        xmlParseTextDecl(ctxt);
        // Without a converter the text cannot be read, so the state is set to EOF to stop the
        // callers as well.
        if (ctxt->lastErrorCode == kErrUnsupportedEncoding) {
            ctxt->state = XML_PARSER_EOF;
            return;
        }
    }
    // Declarations need a document and a subset to be stored in, so both are created if the caller
    // has not supplied them.
    if (ctxt->document == nullptr) {
        ctxt->document = xmlNewDoc(u("1.0"));
        if (ctxt->document == nullptr) {
            errMemory(ctxt, "New Doc failed");
            return;
        }
        ctxt->document->docProperties = XML_DOC_INTERNAL;
    }
    if (ctxt->document->intSubset == nullptr &&
        xmlCreateIntSubset(ctxt->document, nullptr, publicId, systemId) == nullptr) {
        errMemory(ctxt, nullptr);
        return;
    }
    ctxt->state = XML_PARSER_DTD;
    // Keeps markupDecl from looking for parameter references and conditional sections after each
    // declaration; the loop below does that itself.
    ctxt->inExternalEntity = 1;
    for (;;) {
        if (ctxt->state == XML_PARSER_EOF) return;
        popFinishedInputs(ctxt);
        // Two bytes are wanted to recognise "<?" or "<!", but a single last byte, such as a
        // trailing line feed, is still processed.
        if (!lookahead(ctxt, 2)) {
            if (!lookahead(ctxt, 1)) break;
        }
        unsigned char b = *ctxt->input->cur;
        unsigned char n = peekByte(ctxt->input, 1);
        // Anything that cannot begin a DTD item ends the loop, and the check after it reports what
        // is left as code 60.
        if (!((b == '<' && (n == '?' || n == '!')) || isBlankByte(b) || b == '%')) break;
        const xmlChar *cur = ctxt->input->cur;
        long consumed = ctxt->charCount;
        int id = currentId(ctxt);
        growIfNeeded(ctxt);
        // Comes before the general case, because markupDecl does not recognise "<![".
        if (startsWith(ctxt, "<![", 3)) {
            parseConditionalSections(ctxt);
        } else if (isBlankByte(b)) {
            xmlNextChar(ctxt);
        } else if (b == '%') {
            xmlParsePEReference(ctxt);
        } else {
            markupDecl(ctxt, true);
        }
        if (ctxt->state == XML_PARSER_EOF) return;
        popFinishedInputs(ctxt);
        // An item that begins like markup but consumes nothing, such as an unknown keyword, would
        // be met again in each round.
        if (ctxt->input->cur == cur && ctxt->charCount == consumed && currentId(ctxt) == id) {
            fatalErrTable(ctxt, 60, nullptr);
            return;
        }
    }
    if (lookahead(ctxt, 1)) fatalErrTable(ctxt, 60, nullptr);
}

}  // extern "C"

namespace {

// Detaches the external subset of doc: it and its children no longer
// refer to the document, which is then released.
xmlDtdPtr takeDtd(xmlParserCtxtPtr ctxt) {
    xmlDocPtr doc = ctxt->document;
    ctxt->document = nullptr;
    if (doc == nullptr) return nullptr;
    xmlDtdPtr ret = nullptr;
    // The DTD is handed out only if the text was well-formed; otherwise it stays in the document
    // and is freed with it. It has to be unhooked before xmlFreeDoc for the same reason.
    if (ctxt->isWellFormed && doc->extSubset != nullptr) {
        ret = doc->extSubset;
        doc->extSubset = nullptr;
        ret->doc = nullptr;
        ret->parent = nullptr;
        for (xmlNodePtr c = ret->children; c != nullptr; c = c->next) c->doc = nullptr;
    }
    xmlFreeDoc(doc);
    return ret;
}

// The temporary document a DTD is read into: no dictionary, so that the
// records copy their names and outlive the context.
bool makeDtdDoc(xmlParserCtxtPtr ctxt, const xmlChar *publicId, const xmlChar *systemId) {
    // On failure the partly built document stays on the context, where releaseContext frees it.
    ctxt->document = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
    if (ctxt->document == nullptr) {
        errMemory(ctxt, "New Doc failed");
        return false;
    }
    ctxt->document->docProperties = XML_DOC_INTERNAL;
    ctxt->document->extSubset =
        xmlNewDtd(ctxt->document, reinterpret_cast<const xmlChar *>("none"), publicId, systemId);
    if (ctxt->document->extSubset == nullptr) {
        errMemory(ctxt, nullptr);
        return false;
    }
    return true;
}

void releaseContext(xmlParserCtxtPtr ctxt, bool tableGiven) {
    // A table given by the caller stays the caller's. It is taken off the context so that freeing
    // the context does not free it too.
    if (tableGiven) ctxt->saxHandler = nullptr;
    if (ctxt->document != nullptr) {
        xmlFreeDoc(ctxt->document);
        ctxt->document = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
}

// With null the context keeps its own table. Otherwise that table is freed and the caller's put in
// its place, so releaseContext must be called with tableGiven set. Handlers then receive the
// context as their data.
void installTable(xmlParserCtxtPtr ctxt, xmlSAXHandlerPtr sax) {
    if (sax == nullptr) return;
    xmlFree(ctxt->saxHandler);
    ctxt->saxHandler = sax;
    ctxt->callbackData = ctxt;
}

}  // namespace

extern "C" {

// Returns a DTD that the caller owns, or null if nothing could be loaded or the text was not
// well-formed. At least one identifier is needed.
ORVEX_API xmlDtdPtr xmlSAXParseDTD(xmlSAXHandlerPtr sax, const xmlChar *publicId,
                                  const xmlChar *systemId) {
    if (publicId == nullptr && systemId == nullptr) return nullptr;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) return nullptr;
    installTable(ctxt, sax);
    // Parameter entities of a DTD read on its own are part of it.
    ctxt->options |= XML_PARSE_DTDLOAD;
    xmlChar *canonic = nullptr;
    if (systemId != nullptr) {
        canonic = xmlCanonicPath(systemId);
        if (canonic == nullptr) {
            releaseContext(ctxt, sax != nullptr);
            return nullptr;
        }
    }
    xmlParserInputPtr input = nullptr;
    // The resolver opens the DTD. Without a resolver, or if it returns null, there is nothing to
    // read and the call ends with null.
    if (ctxt->saxHandler != nullptr && ctxt->saxHandler->resolveEntity != nullptr)
        input = ctxt->saxHandler->resolveEntity(ctxt->callbackData, publicId, canonic);
    if (input == nullptr || xmlPushInput(ctxt, input) < 0) {
        xmlFree(canonic);
        releaseContext(ctxt, sax != nullptr);
        return nullptr;
    }
    if (lookahead(ctxt, 4)) {
        xmlCharEncoding enc = xmlDetectCharEncoding(ctxt->input->cur, 4);
        if (enc != XML_CHAR_ENCODING_NONE) xmlSwitchEncoding(ctxt, enc);
    }
    // Gives an input without a name the canonical path, so that messages can tell where they come
    // from. It is a copy, since canonic is freed below.
    if (ctxt->input->fileName == nullptr && canonic != nullptr)
        ctxt->input->fileName = reinterpret_cast<const char *>(xmlStrdup(canonic));
    ctxt->input->line = 1;
    ctxt->input->column = 1;
    // Marks the declarations as belonging to the external subset.
    ctxt->subsetState = 2;
    xmlDtdPtr ret = nullptr;
    if (makeDtdDoc(ctxt, publicId, systemId)) {
        // The document already has its external subset from makeDtdDoc; takeDtd then cuts that
        // subset loose before the context is released.
        xmlParseExternalSubset(ctxt, publicId, canonic);
        ret = takeDtd(ctxt);
    }
    xmlFree(canonic);
    releaseContext(ctxt, sax != nullptr);
    return ret;
}

ORVEX_API xmlDtdPtr xmlParseDTD(const xmlChar *publicId, const xmlChar *systemId) {
    return xmlSAXParseDTD(nullptr, publicId, systemId);
}

// Takes over the input buffer: it is freed here even if no context or stream can be made, so the
// caller must not use it after the call.
ORVEX_API xmlDtdPtr xmlIOParseDTD(xmlSAXHandlerPtr sax, xmlParserInputBufferPtr input,
                                 xmlCharEncoding enc) {
    if (input == nullptr) return nullptr;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) {
        xmlFreeParserInputBuffer(input);
        return nullptr;
    }
    installTable(ctxt, sax);
    ctxt->options |= XML_PARSE_DTDLOAD;
    xmlSAXHandler *table = ctxt->saxHandler;
    ctxt->sax2Mode = table != nullptr && table->initialized == XML_SAX2_MAGIC &&
                     (table->startElementNs != nullptr || table->endElementNs != nullptr);
    xmlParserInputPtr stream = xmlNewIOInputStream(ctxt, input, XML_CHAR_ENCODING_NONE);
    if (stream == nullptr) {
        // The stream was not created, so the buffer still has no other owner and is freed here.
        xmlFreeParserInputBuffer(input);
        releaseContext(ctxt, sax != nullptr);
        return nullptr;
    }
    if (xmlPushInput(ctxt, stream) < 0) {
        releaseContext(ctxt, sax != nullptr);
        return nullptr;
    }
    // An encoding named by the caller is set up at once, and the detection further down is then
    // skipped.
    if (enc != XML_CHAR_ENCODING_NONE) xmlSwitchEncoding(ctxt, enc);
    ctxt->input->line = 1;
    ctxt->input->column = 1;
    ctxt->subsetState = 2;
    xmlDtdPtr ret = nullptr;
    // A plain buffer comes without identifiers, so this text is used for both, and the returned
    // DTD carries it as its public and system identifier.
    const xmlChar *none = reinterpret_cast<const xmlChar *>("none");
    if (makeDtdDoc(ctxt, none, none)) {
        if (enc == XML_CHAR_ENCODING_NONE && lookahead(ctxt, 4)) {
            xmlCharEncoding detected = xmlDetectCharEncoding(ctxt->input->cur, 4);
            if (detected != XML_CHAR_ENCODING_NONE) xmlSwitchEncoding(ctxt, detected);
        }
        xmlParseExternalSubset(ctxt, none, none);
        ret = takeDtd(ctxt);
    }
    releaseContext(ctxt, sax != nullptr);
    return ret;
}

}  // extern "C"
