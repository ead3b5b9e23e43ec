// Parameter-entity references: where they are expanded, the one-space
// padding around their text (the blanks wrapper), blank skipping across
// entity boundaries, and the text declaration at the start of an external
// parameter entity.
//
// A reference met while reading first gets a wrapper input " %name; "; the
// '%' inside the wrapper brings the reader back here, and only then is the
// entity's own input pushed. Every push counts against the limit of open
// inputs, so that a cyclic entity ends with an error instead of filling
// memory.

#include <cstring>

#include <orvex/encoding.h>
#include <orvex/entities.h>
#include <orvex/globals.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>
#include <orvex/xmlstring.h>

#include "parser/parser_dtd.h"
#include "parser/parser_errors.h"
#include "parser/parser_internal.h"

namespace orvex::parser {
namespace {

// A null pointer stays null through the cast, which validityError relies on when it has no second
// string.
const char *text(const xmlChar *s) { return reinterpret_cast<const char *>(s); }

// The release function marks an input as a blanks wrapper.
void releaseWrapper(xmlChar *base) { xmlFree(base); }

bool isWrapper(const xmlParserInput *in) {
    // Function addresses serve as the tag here, so an input pushed with another release function
    // is never taken for a wrapper, even if its text looks like one.
    return in != nullptr && in->releaseBase == releaseWrapper;
}

bool isParameterEntity(const xmlEntity *ent) {
    return ent->entityType == XML_INTERNAL_PARAMETER_ENTITY ||
           ent->entityType == XML_EXTERNAL_PARAMETER_ENTITY;
}

// Pushes " %name; " for ent. False when nothing was pushed.
bool pushBlanksWrapper(xmlParserCtxtPtr ctxt, xmlEntityPtr ent) {
    if (ent == nullptr || ent->name == nullptr) {
        fatalErrTable(ctxt, kErrInternal, "xmlNewBlanksWrapperInputStream entity\n");
        return false;
    }
    if (xmlParserDebugEntities)
        xmlGenericError(xmlGenericErrorContext, "new blanks wrapper for entity: %s\n",
                        text(ent->name));
    size_t n = std::strlen(text(ent->name));
    // length is an int and is set to n + 4 below, so the bound keeps that cast from overflowing:
    // 0x7FFFFFF0 + 4 still fits.
    if (n > 0x7FFFFFF0) {
        errMemory(ctxt, nullptr);
        return false;
    }
    // The 5 extra bytes are two blanks, '%', ';' and the final zero. For the name "ab", n is 2 and
    // the 7 bytes hold " %ab; " and the zero; length is then 6, without the zero.
    auto *buf = static_cast<xmlChar *>(xmlMallocAtomic(n + 5));
    if (buf == nullptr) {
        errMemory(ctxt, nullptr);
        return false;
    }
    buf[0] = ' ';
    buf[1] = '%';
    std::memcpy(buf + 2, ent->name, n);
    buf[n + 2] = ';';
    buf[n + 3] = ' ';
    buf[n + 4] = 0;
    xmlParserInputPtr in = xmlNewInputStream(ctxt);
    if (in == nullptr) {
        // No input owns buf yet, so it has to be freed here. Once base and releaseBase are set, it
        // belongs to the input.
        xmlFree(buf);
        return false;
    }
    in->base = buf;
    in->cur = buf;
    in->length = static_cast<int>(n + 4);
    in->end = buf + n + 4;
    // Besides freeing the buffer, this is what lets isWrapper recognise the input on the second
    // pass; with another function the reference would be wrapped again and again until the limit
    // is reached.
    in->releaseBase = releaseWrapper;
    return pushEntityInput(ctxt, in);
}

// After an entity's input was pushed: the encoding of an external entity
// from its first bytes.
void detectEntityEncoding(xmlParserCtxtPtr ctxt) {
    xmlParserInput *in = ctxt->input;
    // An input without a buffer, or with fewer than four bytes left, keeps the encoding it has.
    if (in->inputBuffer == nullptr || !lookahead(ctxt, 4)) return;
    xmlCharEncoding enc = xmlDetectCharEncoding(ctxt->input->cur, 4);
    if (enc != XML_CHAR_ENCODING_NONE) xmlSwitchEncoding(ctxt, enc);
}

bool textDeclAhead(xmlParserCtxtPtr ctxt) {
    // The byte after "<?xml" must be a blank, so that a processing instruction such as
    // "<?xml-stylesheet" is not taken for a text declaration.
    return startsWith(ctxt, "<?xml", 5) && lookahead(ctxt, 6) && isBlankByte(ctxt->input->cur[5]);
}

// Pushes the entity's own input (the current input is its wrapper).
// False when nothing was pushed.
bool pushEntityText(xmlParserCtxtPtr ctxt, xmlEntityPtr ent) {
    // Tested before the entity is opened, so that nothing is loaded past the limit. Each nested
    // reference holds two inputs, its wrapper and its text: with a limit of 40 and one input at
    // the start, 19 levels make 39, the next wrapper makes 40, and the text after it is refused
    // here.
    if (ctxt->inputCount >= entityInputLimit(ctxt)) {
        fatalErr(ctxt, 89, "Detected an entity reference loop\n");
        ctxt->state = XML_PARSER_EOF;
        return false;
    }
    xmlParserInputPtr in = xmlNewEntityInputStream(ctxt, ent);
    if (in == nullptr) return false;
    if (!pushEntityInput(ctxt, in)) return false;
    // Has to come before textDeclAhead, which compares single ASCII bytes: in UTF-16 text each of
    // those characters carries a zero byte, and the declaration would not be found.
    detectEntityEncoding(ctxt);
    if (ent->entityType == XML_EXTERNAL_PARAMETER_ENTITY && textDeclAhead(ctxt))
        xmlParseTextDecl(ctxt);
    return true;
}

// An external parameter entity that may not be opened: the reference is
// taken as read and its declarations are missing.
bool skipUnloadable(const xmlParserCtxt *ctxt, const xmlEntity *ent) {
    // Content that is already present needs no loading, so such an entity is expanded even when
    // external loading is off.
    return ent->entityType == XML_EXTERNAL_PARAMETER_ENTITY && ent->content == nullptr &&
           !externalLoadAllowed(ctxt);
}

void notFound(xmlParserCtxtPtr ctxt, const xmlChar *name, bool validityAllowed) {
    static const char kMsg[] = "PEReference: %%%s; not found\n";
    // When the document is standalone, or has neither an external subset nor an earlier
    // parameter-entity reference, no unread declaration can explain the missing name, and the
    // error is fatal. Otherwise the declaration may stand in text that was not read, and a
    // validity error or a warning is enough.
    if (ctxt->standalone == 1 || (ctxt->hasExtSubset == 0 && ctxt->hasPEReferences == 0)) {
        fatalErrStr(ctxt, 26, kMsg, name);
    } else {
        if (validityAllowed && ctxt->validating && ctxt->validCtxt.error != nullptr)
            validityError(ctxt, 27, kMsg, name, nullptr);
        else
            dtdWarning(ctxt, 27, kMsg, name);
        // Needed for the warning branch, since dtdWarning does not touch isValid.
        ctxt->isValid = 0;
    }
}

// Reads "%name;" at cur; the interned name, or NULL after the error given.
const xmlChar *readReference(xmlParserCtxtPtr ctxt, bool between) {
    // Callers have already seen the '%'. What is consumed is not given back on failure: after "%ab
    // " without a ';', cur stands on the blank behind the name.
    skipAsciiRun(ctxt, 1);
    const xmlChar *name = scanName(ctxt);
    if (between) {
        if (name == nullptr) {
            fatalErr(ctxt, 68, "xmlParsePEReference: no name\n");
            return nullptr;
        }
    } else {
        if (xmlParserDebugEntities && name != nullptr)
            xmlGenericError(xmlGenericErrorContext, "PEReference: %s\n", text(name));
        if (name == nullptr) {
            fatalErrTable(ctxt, 24, nullptr);
            return nullptr;
        }
    }
    if (!lookahead(ctxt, 1) || *ctxt->input->cur != ';') {
        fatalErrTable(ctxt, between ? 23 : 25, nullptr);
        return nullptr;
    }
    skipAsciiRun(ctxt, 1);
    return name;
}

xmlEntityPtr lookupParameterEntity(xmlParserCtxtPtr ctxt, const xmlChar *name) {
    xmlSAXHandler *sax = ctxt->saxHandler;
    // Without a handler to ask, each name counts as undeclared and callers go on to notFound.
    if (sax == nullptr || sax->getParameterEntity == nullptr) return nullptr;
    return sax->getParameterEntity(ctxt->callbackData, name);
}

}  // namespace

int entityInputLimit(const xmlParserCtxt *ctxt) {
    return (ctxt->options & XML_PARSE_HUGE) ? 1024 : 40;
}

int dtdNestingLimit(const xmlParserCtxt *ctxt) {
    return (ctxt->options & XML_PARSE_HUGE) ? 2048 : 256;
}

bool externalLoadAllowed(const xmlParserCtxt *ctxt) {
    return ctxt->validating || ctxt->substituteEntities || ctxt->loadSubsetFlags != 0 ||
           (ctxt->options & (XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR |
                             XML_PARSE_DTDVALID)) != 0;
}

bool pushEntityInput(xmlParserCtxtPtr ctxt, xmlParserInputPtr input) {
    if (input == nullptr) return false;
    if (ctxt->inputCount >= entityInputLimit(ctxt)) {
        fatalErr(ctxt, 89, "Detected an entity reference loop\n");
        ctxt->state = XML_PARSER_EOF;
        // On refusal the input is released here, so callers must not free it or use it again after
        // a false result.
        xmlFreeInputStream(input);
        return false;
    }
    return xmlPushInput(ctxt, input) >= 0;
}

void popFinishedInputs(xmlParserCtxtPtr ctxt) {
    // The bottom input is never popped, even when it is exhausted. Several inputs can go in one
    // call, for example an entity's text and then a wrapper with nothing left in it.
    while (ctxt->inputCount > 1 && ctxt->state != XML_PARSER_EOF && !lookahead(ctxt, 1))
        xmlPopInput(ctxt);
}

void dtdSkip(xmlParserCtxtPtr ctxt, int n) {
    skipAsciiRun(ctxt, n);
    if (!lookahead(ctxt, 1)) {
        popFinishedInputs(ctxt);
        return;
    }
    // Expanding at once means the caller finds the wrapper's leading blank at cur instead of the
    // '%'.
    if (*ctxt->input->cur == '%') xmlParserHandlePEReference(ctxt);
}

void validityError(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *s1,
                   const xmlChar *s2) {
    if (stopped(ctxt)) return;
    ctxt->lastErrorCode = code;
    // The strings go in twice: once as fields of the error record, once as arguments for the
    // format in msg.
    __xmlRaiseError(nullptr, ctxt->validCtxt.error, ctxt->validCtxt.userData, ctxt, nullptr,
                    XML_DOMAIN_DTD, code, XML_LEVEL_ERROR, nullptr, 0, text(s1), text(s2),
                    nullptr, 0, 0, msg, text(s1), text(s2));
    ctxt->isValid = 0;
}

void dtdWarning(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *s1) {
    if (stopped(ctxt)) return;
    __xmlRaiseError(nullptr, nullptr, nullptr, ctxt, nullptr, XML_DOMAIN_PARSER, code,
                    XML_LEVEL_WARNING, nullptr, 0, text(s1), nullptr, nullptr, 0, 0, msg,
                    text(s1));
}

}  // namespace orvex::parser

using namespace orvex::parser;

extern "C" {

// A reference takes two calls. The first reads it in the surrounding text and pushes the wrapper;
// the second reads the copy inside the wrapper and pushes the entity's text. In both, cur is
// already past the ';' when the new input goes on top, so reading resumes behind the reference
// once that input is popped.
ORVEX_API void xmlParserHandlePEReference(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return;
    xmlParserInput *in = ctxt->input;
    if (in->cur >= in->end || *in->cur != '%') return;
    switch (ctxt->state) {
    case XML_PARSER_EOF:
        fatalErrTable(ctxt, 18, nullptr);
        return;
    case XML_PARSER_START:
    case XML_PARSER_MISC:
    case XML_PARSER_PROLOG:
        fatalErrTable(ctxt, 19, nullptr);
        return;
    case XML_PARSER_EPILOG:
        fatalErrTable(ctxt, 20, nullptr);
        return;
    case XML_PARSER_DTD:
        break;
    // In the remaining states, such as inside a comment, '%' is left at cur as ordinary text.
    default:
        return;
    }
    // Between and inside declarations of the internal subset itself,
    // references are left for xmlParsePEReference (or are errors).
    if (ctxt->inExternalEntity == 0 && ctxt->inputCount == 1) return;
    lookahead(ctxt, 2);
    unsigned char next = peekByte(ctxt->input, 1);
    // In "<!ENTITY % name" a blank follows the '%', while in "%name;" the name follows directly.
    if (next == 0 || isBlankByte(next)) return;  // '%' of a declaration

    const xmlChar *name = readReference(ctxt, false);
    if (name == nullptr) return;
    // The copy in the wrapper is counted as well, so one full expansion adds 2.
    ctxt->entityCount++;
    xmlEntityPtr ent = lookupParameterEntity(ctxt, name);
    if (ent == nullptr) {
        notFound(ctxt, name, true);
        // Set only after notFound, which reads the flag: set earlier, it would turn the fatal
        // error for a first unknown reference into a warning.
        ctxt->hasPEReferences = 1;
        return;
    }
    ctxt->hasPEReferences = 1;
    if (!isWrapper(ctxt->input)) {
        // An entity of another kind is wrapped all the same; its error comes from the second pass
        // below.
        if (isParameterEntity(ent) && skipUnloadable(ctxt, ent)) return;
        pushBlanksWrapper(ctxt, ent);
        return;
    }
    if (!isParameterEntity(ent)) {
        fatalErrStr(ctxt, 30, "PEReference: %s is not a parameter entity\n", name);
        return;
    }
    if (skipUnloadable(ctxt, ent)) return;
    pushEntityText(ctxt, ent);
}

// Follows the same two steps as xmlParserHandlePEReference, but for references between
// declarations: it does not look at the parser state, and a name of the wrong kind only gives a
// warning.
ORVEX_API void xmlParsePEReference(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return;
    if (!lookahead(ctxt, 1) || *ctxt->input->cur != '%') return;
    const xmlChar *name = readReference(ctxt, true);
    if (name == nullptr) return;
    ctxt->entityCount++;
    xmlEntityPtr ent = lookupParameterEntity(ctxt, name);
    if (ent == nullptr) {
        notFound(ctxt, name, false);
    } else if (!isParameterEntity(ent)) {
        dtdWarning(ctxt, 27, "Internal: %%%s; is not a parameter entity\n", name);
    } else if (!skipUnloadable(ctxt, ent)) {
        if (!isWrapper(ctxt->input)) {
            pushBlanksWrapper(ctxt, ent);
        } else if (pushEntityText(ctxt, ent) && ctxt->lastErrorCode == kErrUnsupportedEncoding) {
            ctxt->state = XML_PARSER_EOF;
        }
    }
    // Comes last for the same reason as in xmlParserHandlePEReference: notFound must see the value
    // from before this reference.
    ctxt->hasPEReferences = 1;
}

ORVEX_API int xmlSkipBlankChars(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return 0;
    int count = 0;
    if (ctxt->inputCount == 1 && ctxt->state != XML_PARSER_DTD) {
        // One input outside the DTD: no entity boundary can be met.
        for (;;) {
            xmlParserInput *in = ctxt->input;
            const xmlChar *p = in->cur;
            while (p < in->end && isBlankByte(*p)) {
                if (*p == '\n') {
                    in->line = saturatedIncrement(in->line);
                    in->column = 1;
                } else {
                    in->column = saturatedIncrement(in->column);
                }
                p++;
                count = saturatedIncrement(count);
            }
            // The distance is taken from the old cur, so this has to precede the assignment to it.
            ctxt->charCount += static_cast<long>(p - in->cur);
            in->cur = p;
            // Stopping at the end of the window does not mean the blanks are over: if lookahead
            // finds more bytes, the scan starts again from the input's current pointers.
            if (p < in->end || !lookahead(ctxt, 1)) break;
        }
        return count;
    }
    for (;;) {
        if (ctxt->state == XML_PARSER_EOF || ctxt->input == nullptr) break;
        while (lookahead(ctxt, 1) && isBlankByte(*ctxt->input->cur) &&
               ctxt->state != XML_PARSER_EOF) {
            xmlNextChar(ctxt);
            // Blanks from wrappers count too, so a reference standing where a blank is required
            // gives a nonzero result.
            count = saturatedIncrement(count);
        }
        while (ctxt->inputCount > 1 && ctxt->state != XML_PARSER_COMMENT &&
               ctxt->state != XML_PARSER_EOF && !lookahead(ctxt, 1))
            xmlPopInput(ctxt);
        if (!lookahead(ctxt, 1)) break;
        // Kept from before the expansion, because the handler may change both the input and the
        // byte at cur.
        unsigned char c = *ctxt->input->cur;
        if (c == '%') xmlParserHandlePEReference(ctxt);
        // For "%a;" c is '%' and the pushed wrapper starts with a blank, so the loop goes on. If
        // the '%' was not expanded it is still at cur, which is no blank, and the loop ends. It
        // also goes on when popping inputs uncovered a blank in an outer one.
        if (!isBlankByte(c) && !(c == '%' && lookahead(ctxt, 1) && isBlankByte(*ctxt->input->cur)))
            break;
    }
    return count;
}

ORVEX_API void xmlParseTextDecl(xmlParserCtxtPtr ctxt) {
    if (ctxt == nullptr || ctxt->input == nullptr) return;
    if (!textDeclAhead(ctxt)) {
        fatalErrTable(ctxt, 56, nullptr);
        return;
    }
    skipAsciiRun(ctxt, 5);
    if (!lookahead(ctxt, 1) || !isBlankByte(*ctxt->input->cur))
        fatalErr(ctxt, 65, "Space needed after '<?xml'\n");
    xmlSkipBlankChars(ctxt);
    xmlChar *version = xmlParseVersionInfo(ctxt);
    if (version == nullptr) {
        // The version is optional in a text declaration. The default is a heap copy because
        // declaredVersion is released with xmlFree.
        version = xmlStrdup(reinterpret_cast<const xmlChar *>("1.0"));
        if (version == nullptr) {
            errMemory(ctxt, nullptr);
            return;
        }
    } else if (!lookahead(ctxt, 1) || !isBlankByte(*ctxt->input->cur)) {
        fatalErr(ctxt, 65, "Space needed here\n");
    }
    xmlFree(const_cast<xmlChar *>(ctxt->input->declaredVersion));
    ctxt->input->declaredVersion = version;
    const xmlChar *enc = xmlParseEncodingDecl(ctxt);
    if (ctxt->lastErrorCode == kErrUnsupportedEncoding || ctxt->state == XML_PARSER_EOF) return;
    // Reported only if no error has been recorded so far, so a failure inside xmlParseEncodingDecl
    // is not followed by a second message.
    if (enc == nullptr && ctxt->lastErrorCode == 0)
        fatalErr(ctxt, 101, "Missing encoding in text declaration\n");
    xmlSkipBlankChars(ctxt);
    if (startsWith(ctxt, "?>", 2)) {
        skipAsciiRun(ctxt, 2);
    } else if (lookahead(ctxt, 1) && *ctxt->input->cur == '>') {
        fatalErrTable(ctxt, 57, nullptr);
        skipAsciiRun(ctxt, 1);
    } else {
        fatalErrTable(ctxt, 57, nullptr);
        // Recovery skips through the next '>'. With "foo?>" left over, the loop stops at the '>'
        // and the step after it moves past, so declarations are read from there.
        while (ctxt->state != XML_PARSER_EOF && lookahead(ctxt, 1) && *ctxt->input->cur != '>')
            xmlNextChar(ctxt);
        if (lookahead(ctxt, 1)) xmlNextChar(ctxt);
    }
}

}  // extern "C"
