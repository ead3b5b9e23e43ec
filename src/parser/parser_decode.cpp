// The string decoder: character and entity references inside text that
// was already read (entity values, attribute values and defaults), and
// the loader of an external entity's text.
//
// Entities nest by a recursive call per level, bounded by the entity
// depth (40, 1024 with XML_PARSE_HUGE). Every reference adds the
// entity's recorded reference count to the context's count, and the
// count is held against the bytes read so far, so that exponential
// expansions stop long before their size shows.

#include <climits>
#include <cstdint>
#include <cstring>

#include <orvex/SAX2.h>
#include <orvex/buffer.h>
#include <orvex/dict.h>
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
#include "parser/sax2_internal.h"

namespace orvex::parser {
namespace {

// Turns text that still holds references into plain text, and fetches the text of external
// entities when that is needed. decode copies plain runs and dispatches on '&' and '%'; the
// reference readers move the caller's cursor past what they consumed and return a value or an
// entity. appendEntity then calls decode again on the entity's content, so the nesting of entities
// is the nesting of calls. Depth, reference count and error code live in the context and are
// shared by all levels, while each level has its own output buffer. An error code of 89 or an
// ended parse unwinds every level.
bool isXmlChar(int c) {
    return c >= 0x80 ? isCharValue(c) : (c >= 0x20 || c == 0x9 || c == 0xA || c == 0xD);
}

int depthLimit(const xmlParserCtxt *ctxt) { return (ctxt->options & XML_PARSE_HUGE) ? 1024 : 40; }

// Adds the bytes of entity text counted so far, what the current input has already discarded, and
// how far its cursor stands inside the window. Inputs lower on the stack are not visited.
unsigned long long bytesRead(const xmlParserCtxt *ctxt) {
    unsigned long long n = ctxt->entityBytes;
    const xmlParserInput *in = ctxt->input;
    if (in != nullptr) {
        n += in->consumedBytes;
        if (in->cur != nullptr && in->base != nullptr && in->cur > in->base)
            n += static_cast<unsigned long long>(in->cur - in->base);
    }
    return n;
}

// The output of one decoding: grows to twice its size plus 100 whenever
// fewer than 100 bytes would remain.
struct Out {
    xmlParserCtxtPtr ctxt;
    xmlChar *buf = nullptr;
    size_t len = 0;
    size_t size = 0;

    // On failure buf stays null, so there is nothing for the caller to free.
    bool init() {
        size = 300;
        buf = static_cast<xmlChar *>(xmlMallocAtomic(size));
        if (buf == nullptr) {
            errMemory(ctxt, nullptr);
            return false;
        }
        return true;
    }
    // Room for n more bytes; guarded: the expansion guard runs before a
    // growth while entity text is appended.
    bool reserve(size_t n, bool guarded) {
        // The spare 100 bytes also guarantee room for the terminating zero that decode writes
        // without a check. From 300 bytes the sizes run 700, 1500, 3100: adding 250 bytes to an
        // empty buffer needs 350, so it grows once, to 700.
        while (len + n + 100 > size) {
            if (guarded && expansionGuardTrips(ctxt, len, nullptr)) return false;
            // Checked before the doubling, so neither the size computation nor later conversions
            // of lengths to int can overflow.
            if (size > (SIZE_MAX - 100) / 2 || size > static_cast<size_t>(INT_MAX) / 2) {
                errMemory(ctxt, nullptr);
                return false;
            }
            size_t grown = size * 2 + 100;
            // The result goes to a temporary first, because a failed xmlRealloc leaves the old
            // block allocated and buf must still point to it.
            auto *p = static_cast<xmlChar *>(xmlRealloc(buf, grown));
            if (p == nullptr) {
                errMemory(ctxt, nullptr);
                return false;
            }
            buf = p;
            size = grown;
        }
        return true;
    }
    bool append(const xmlChar *s, size_t n, bool guarded) {
        if (!reserve(n, guarded)) return false;
        std::memcpy(buf + len, s, n);
        len += n;
        return true;
    }
    bool appendChar(int c) {
        xmlChar tmp[8];
        int n = c < 0x80 ? (tmp[0] = static_cast<xmlChar>(c), 1) : xmlCopyCharMultiByte(tmp, c);
        // A character that encodes to no bytes adds nothing and doesn't count as a failure.
        return n <= 0 || append(tmp, static_cast<size_t>(n), false);
    }
};

// The length of the Name at p (0 when none starts there).
size_t nameLength(xmlParserCtxtPtr ctxt, const xmlChar *p) {
    int l = 0;
    int c = xmlStringCurrentChar(nullptr, p, &l);
    if (l <= 0 || c == 0 || !isNameStartChar(ctxt, c)) return 0;
    size_t n = static_cast<size_t>(l);
    for (;;) {
        c = xmlStringCurrentChar(nullptr, p + n, &l);
        if (l <= 0 || c == 0 || !isNameChar(ctxt, c)) break;
        n += static_cast<size_t>(l);
    }
    return n;
}

// Reads "&#...;" at *str.
int stringCharRef(xmlParserCtxtPtr ctxt, const xmlChar **str) {
    constexpr int kTooLarge = 0x110000;
    const xmlChar *p = *str;
    int val = 0;
    if (p[0] == '&' && p[1] == '#' && p[2] == 'x') {
        p += 3;
        while (*p != ';') {
            int d;
            if (*p >= '0' && *p <= '9') d = *p - '0';
            else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
            else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
            else {
                fatalErrTable(ctxt, 6, nullptr);
                val = 0;
                break;
            }
            // Once the value reaches the cap it stays there, so a reference with any number of
            // digits can't overflow int. The largest value still multiplied is 0x10FFFF, and 16
            // times that plus 15 fits.
            val = val >= kTooLarge ? kTooLarge : val * 16 + d;
            if (val > kTooLarge) val = kTooLarge;
            p++;
        }
    } else if (p[0] == '&' && p[1] == '#') {
        p += 2;
        while (*p != ';') {
            if (*p < '0' || *p > '9') {
                fatalErrTable(ctxt, 7, nullptr);
                val = 0;
                break;
            }
            val = val >= kTooLarge ? kTooLarge : val * 10 + (*p - '0');
            if (val > kTooLarge) val = kTooLarge;
            p++;
        }
    } else {
        fatalErrTable(ctxt, 8, nullptr);
        return 0;
    }
    if (*p == ';') p++;
    *str = p;
    // Zero doubles as the error mark. A bad digit has set it above, and an empty "&#;" never
    // leaves it, so both are reported here as an invalid value.
    if (val != 0 && isXmlChar(val) && val < kTooLarge) return val;
    fatalErrInt(ctxt, kErrInvalidChar, "xmlParseStringCharRef: invalid xmlChar value %d\n", val);
    return 0;
}

// XML makes an undeclared entity a well-formedness error only if no declaration could have been
// missed: the document is standalone, or it has neither an external subset nor parameter entity
// references. Otherwise the declaration may sit in text that wasn't read.
bool undeclaredIsFatal(const xmlParserCtxt *ctxt) {
    return ctxt->standalone == 1 || (ctxt->hasExtSubset == 0 && ctxt->hasPEReferences == 0);
}

// Reads "&name;" at *str; the entity or NULL.
xmlEntityPtr stringEntityRef(xmlParserCtxtPtr ctxt, const xmlChar **str) {
    const xmlChar *p = *str + 1;
    size_t n = nameLength(ctxt, p);
    if (n == 0) {
        fatalErr(ctxt, 68, "xmlParseStringEntityRef: no name\n");
        *str = p;
        return nullptr;
    }
    if (p[n] != ';') {
        fatalErrTable(ctxt, 23, nullptr);
        *str = p + n;
        return nullptr;
    }
    *str = p + n + 1;
    // The name is looked up through the dictionary, which yields a terminated string out of the
    // middle of the text.
    const xmlChar *name = xmlDictLookup(ctxt->dict, p, static_cast<int>(n));
    if (name == nullptr) {
        errMemory(ctxt, nullptr);
        return nullptr;
    }
    // Normally the predefined names are settled before any handler is asked and don't add to the
    // reference count. With XML_PARSE_OLDSAX the handler is asked first and the predefined set is
    // only a fallback.
    if ((ctxt->options & XML_PARSE_OLDSAX) == 0) {
        xmlEntityPtr pre = xmlGetPredefinedEntity(name);
        if (pre != nullptr) return pre;
    }
    ctxt->entityCount++;
    xmlEntityPtr ent = nullptr;
    if (ctxt->saxHandler != nullptr && ctxt->saxHandler->getEntity != nullptr)
        ent = ctxt->saxHandler->getEntity(ctxt->callbackData, name);
    if (ent == nullptr && (ctxt->options & XML_PARSE_OLDSAX)) ent = xmlGetPredefinedEntity(name);
    // This lookup works on the context, so it is tried only when the handlers run on the context
    // too and not on a caller's own data.
    if (ent == nullptr && ctxt->callbackData == ctxt) ent = orvex::sax2::lookupEntity(ctxt, name);
    if (ent == nullptr) {
        if (undeclaredIsFatal(ctxt))
            fatalErrStr(ctxt, 26, "Entity '%s' not defined\n", name);
        else
            errorStr(ctxt, 27, "Entity '%s' not defined\n", name);
        return nullptr;
    }
    // These checks report the misuse but don't withhold the entity. The attribute checks depend on
    // the context's state, so that state must be set before an attribute value is decoded.
    // Predefined entities are exempt from the '<' check, since one of them stands for that very
    // character.
    if (ent->entityType == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY) {
        fatalErrStr(ctxt, 28, "Entity reference to unparsed entity %s\n", name);
    } else if (ctxt->state == XML_PARSER_ATTRIBUTE_VALUE &&
               ent->entityType == XML_EXTERNAL_GENERAL_PARSED_ENTITY) {
        fatalErrStr(ctxt, 29, "Attribute references external entity '%s'\n", name);
    } else if (ctxt->state == XML_PARSER_ATTRIBUTE_VALUE &&
               ent->entityType != XML_INTERNAL_PREDEFINED_ENTITY && ent->content != nullptr &&
               xmlStrchr(ent->content, '<') != nullptr) {
        fatalErrStr(ctxt, 38, "'<' in entity '%s' is not allowed in attributes values\n", name);
    } else if (ent->entityType == XML_INTERNAL_PARAMETER_ENTITY ||
               ent->entityType == XML_EXTERNAL_PARAMETER_ENTITY) {
        fatalErrStr(ctxt, 30, "Attempt to reference the parameter entity '%s'\n", name);
    }
    return ent;
}

// Reads "%name;" at *str; the entity or NULL.
xmlEntityPtr stringPERef(xmlParserCtxtPtr ctxt, const xmlChar **str) {
    const xmlChar *p = *str + 1;
    size_t n = nameLength(ctxt, p);
    if (n == 0) {
        fatalErr(ctxt, 68, "xmlParseStringPEReference: no name\n");
        *str = p;
        return nullptr;
    }
    if (p[n] != ';') {
        fatalErrTable(ctxt, 23, nullptr);
        *str = p + n;
        return nullptr;
    }
    *str = p + n + 1;
    const xmlChar *name = xmlDictLookup(ctxt->dict, p, static_cast<int>(n));
    if (name == nullptr) {
        errMemory(ctxt, nullptr);
        return nullptr;
    }
    ctxt->entityCount++;
    xmlEntityPtr ent = nullptr;
    if (ctxt->saxHandler != nullptr && ctxt->saxHandler->getParameterEntity != nullptr)
        ent = ctxt->saxHandler->getParameterEntity(ctxt->callbackData, name);
    if (ent == nullptr) {
        if (undeclaredIsFatal(ctxt)) {
            fatalErrStr(ctxt, 26, "PEReference: %%%s; not found\n", name);
        } else {
            dtdWarning(ctxt, 27, "PEReference: %%%s; not found\n", name);
            // The document remains well-formed in this case, but it can no longer count as valid.
            ctxt->isValid = 0;
        }
    } else if (ent->entityType != XML_INTERNAL_PARAMETER_ENTITY &&
               ent->entityType != XML_EXTERNAL_PARAMETER_ENTITY) {
        dtdWarning(ctxt, 27, "%%%s; is not a parameter entity\n", name);
    }
    // Set after the lookup, so an unresolved reference is judged by what came before it: the first
    // one in a document without an external subset is fatal, later ones are not. It is set whether
    // or not the entity was found.
    ctxt->hasPEReferences = 1;
    return ent;
}

xmlChar *decode(xmlParserCtxtPtr ctxt, const xmlChar *str, size_t len, int what, xmlChar end,
                xmlChar end2, xmlChar end3);

// Appends the decoded text of ent; false when decoding must stop.
bool appendEntity(xmlParserCtxtPtr ctxt, Out &out, xmlEntityPtr ent, int what) {
    if (referenceCountTrips(ctxt)) return false;
    // Raised only around the nested call and lowered straight after, whatever its result, so the
    // depth is right again for the next reference on this level.
    ctxt->entityDepth++;
    xmlChar *rep = decode(ctxt, ent->content, static_cast<size_t>(xmlStrlen(ent->content)), what,
                          0, 0, 0);
    ctxt->entityDepth--;
    // A null result stops the caller only for error 89 or an ended parse. After other causes the
    // entity adds nothing and decoding goes on behind the reference.
    if (rep == nullptr) return ctxt->lastErrorCode != 89 && ctxt->state != XML_PARSER_EOF;
    // Appended as guarded, so the expansion guard is consulted each time this text forces the
    // buffer to grow.
    bool ok = out.append(rep, static_cast<size_t>(xmlStrlen(rep)), true);
    xmlFree(rep);
    return ok;
}

// Returns a terminated string that the caller must free, or null on failure. Decoding stops at
// len, at a zero byte or at one of the three end characters, whichever comes first; an end
// character of 0 means it isn't used.
xmlChar *decode(xmlParserCtxtPtr ctxt, const xmlChar *str, size_t len, int what, xmlChar end,
                xmlChar end2, xmlChar end3) {
    // The outermost call runs at depth 0, so with a limit of 40 the call at depth 41 is refused.
    // An entity that refers to itself, directly or through others, ends here at the latest.
    if (ctxt->entityDepth > depthLimit(ctxt)) {
        fatalErr(ctxt, 89, "Detected an entity reference loop\n");
        return nullptr;
    }
    Out out{ctxt};
    if (!out.init()) return nullptr;
    const xmlChar *p = str;
    const xmlChar *last = str + len;
    bool failed = false;
    while (p < last && *p != 0 && !failed) {
        // Plain runs are copied at once.
        const xmlChar *q = p;
        // '&' and '%' end a run even when their substitution isn't asked for; the last branch of
        // the loop then copies them as plain bytes.
        while (q < last && *q != 0 && *q != '&' && *q != '%' && *q != end && *q != end2 &&
               *q != end3)
            q++;
        if (q > p) {
            if (!out.append(p, static_cast<size_t>(q - p), false)) {
                failed = true;
                break;
            }
            p = q;
            continue;
        }
        xmlChar c = *p;
        if (c != 0 && (c == end || c == end2 || c == end3)) break;
        // Character references are replaced whatever the flags in what say. An invalid one yields
        // 0 and is left out, and decoding continues after it.
        if (c == '&' && p + 1 < last && p[1] == '#') {
            int v = stringCharRef(ctxt, &p);
            if (v != 0 && !out.appendChar(v)) failed = true;
        } else if (c == '&' && (what & XML_SUBSTITUTE_REF)) {
            if (xmlParserDebugEntities)
                xmlGenericError(xmlGenericErrorContext, "String decoding Entity Reference: %.30s\n",
                                reinterpret_cast<const char *>(p));
            // Remembered so that an internal error raised earlier in the parse doesn't stop
            // decoding at this reference; only one newly raised by the lookup does.
            int errBefore = ctxt->lastErrorCode;
            xmlEntityPtr ent = stringEntityRef(ctxt, &p);
            if (ctxt->lastErrorCode == 89 ||
                (ctxt->lastErrorCode == kErrInternal && errBefore != kErrInternal) ||
                ctxt->state == XML_PARSER_EOF) {
                failed = true;
                break;
            }
            // The reference adds nothing, and the cursor has already moved. After "&;", for
            // example, it stands on the semicolon, which is then copied as text.
            if (ent == nullptr) continue;
            // Charged on top of the reference itself. An entity with a checkCount of 1000 adds
            // 1000 each time it is referenced, so ten references are enough to reach the threshold
            // in referenceCountTrips.
            ctxt->entityCount += static_cast<unsigned long>(ent->checkCount);
            if (ent->entityType == XML_INTERNAL_PREDEFINED_ENTITY) {
                if (ent->content != nullptr) {
                    // The five predefined entities each stand for a single ASCII character, so one
                    // byte is enough. It isn't scanned again: "&amp;lt;" gives the text "&lt;",
                    // not '<'.
                    if (!out.append(ent->content, 1, false)) failed = true;
                } else {
                    fatalErrTable(ctxt, kErrInternal, "predefined entity has no content\n");
                }
            } else if (ent->content != nullptr) {
                if (!appendEntity(ctxt, out, ent, what)) failed = true;
            } else {
                // Without content to insert, the reference is written back as it was, so "&pic;"
                // stays "&pic;" in the result.
                size_t n = static_cast<size_t>(xmlStrlen(ent->name));
                if (!out.append(reinterpret_cast<const xmlChar *>("&"), 1, false) ||
                    !out.append(ent->name, n, false) ||
                    !out.append(reinterpret_cast<const xmlChar *>(";"), 1, false))
                    failed = true;
            }
        } else if (c == '%' && (what & XML_SUBSTITUTE_PEREF)) {
            if (xmlParserDebugEntities)
                xmlGenericError(xmlGenericErrorContext, "String decoding PE Reference: %.30s\n",
                                reinterpret_cast<const char *>(p));
            xmlEntityPtr ent = stringPERef(ctxt, &p);
            if (ctxt->lastErrorCode == 89 || ctxt->state == XML_PARSER_EOF) {
                failed = true;
                break;
            }
            if (ent == nullptr) continue;
            ctxt->entityCount += static_cast<unsigned long>(ent->checkCount);
            // The loaded text is stored in the entity, so later references find it there and don't
            // load it again. If loading isn't allowed or fails, content stays null and the
            // reference adds nothing.
            if (ent->content == nullptr && ent->entityType == XML_EXTERNAL_PARAMETER_ENTITY)
                loadEntityContent(ctxt, ent);
            // Loading can end the parse, so the state is tested again before the content is used.
            if (ctxt->state == XML_PARSER_EOF) {
                failed = true;
                break;
            }
            if (ent->content != nullptr && !appendEntity(ctxt, out, ent, what)) failed = true;
        } else {
            int l = 1;
            if (c >= 0x80) {
                xmlStringCurrentChar(ctxt, p, &l);
                if (l <= 0) l = 1;
            }
            if (p + l > last) l = static_cast<int>(last - p);
            if (!out.append(p, static_cast<size_t>(l), false)) failed = true;
            p += l;
        }
    }
    // Partial output is never handed out: the caller gets either the whole decoded string or null.
    if (failed) {
        xmlFree(out.buf);
        return nullptr;
    }
    out.buf[out.len] = 0;
    return out.buf;
}

}  // namespace

// Once error 89 is recorded the answer stays true, so every level of the recursion stops without
// reporting it again. XML_PARSE_HUGE switches the check off altogether.
bool referenceCountTrips(xmlParserCtxtPtr ctxt) {
    if ((ctxt->options & XML_PARSE_HUGE) != 0) return false;
    if (ctxt->lastErrorCode == 89) return true;
    // Few references never trip; beyond that, ten expanded references per
    // three bytes read are the most a document may ask for.
    if (ctxt->entityCount < 10000) return false;
    unsigned long long read = bytesRead(ctxt);
    // At 10000 references the left side is 30000, so 3001 bytes read pass (30010) and 3000 bytes
    // trip, because equality counts as too many.
    if (3ULL * ctxt->entityCount < 10ULL * read) return false;
    fatalErr(ctxt, 89, "Detected an entity reference loop\n");
    return true;
}

}  // namespace orvex::parser

using namespace orvex::parser;

extern "C" {

ORVEX_API xmlChar *xmlStringLenDecodeEntities(xmlParserCtxtPtr ctxt, const xmlChar *str, int len,
                                              int what, xmlChar end, xmlChar end2,
                                              xmlChar end3) {
    // A negative length has to be refused before the cast, which would turn it into a huge size.
    // len is only an upper bound, since a zero byte ends the text earlier.
    if (ctxt == nullptr || str == nullptr || len < 0) return nullptr;
    return decode(ctxt, str, static_cast<size_t>(len), what, end, end2, end3);
}

ORVEX_API xmlChar *xmlStringDecodeEntities(xmlParserCtxtPtr ctxt, const xmlChar *str, int what,
                                           xmlChar end, xmlChar end2, xmlChar end3) {
    if (ctxt == nullptr || str == nullptr) return nullptr;
    return decode(ctxt, str, std::strlen(reinterpret_cast<const char *>(str)), what, end, end2,
                  end3);
}

}  // extern "C"

namespace orvex::parser {

// Returns 0 with content and length set, or -1 with the entity unchanged. The text goes through
// the parser's own input stack, so what is stored has already passed through its character
// reading. An entity that already has content is refused, which keeps existing text from being
// overwritten.
int loadEntityContent(xmlParserCtxtPtr ctxt, xmlEntityPtr entity) {
    if (ctxt == nullptr || entity == nullptr ||
        (entity->entityType != XML_EXTERNAL_PARAMETER_ENTITY &&
         entity->entityType != XML_EXTERNAL_GENERAL_PARSED_ENTITY) ||
        entity->content != nullptr) {
        fatalErrTable(ctxt, kErrInternal, "xmlLoadEntityContent parameter error");
        return -1;
    }
    // External text is read only when the options ask for it.
    if (!externalLoadAllowed(ctxt)) return -1;
    if (xmlParserDebugEntities)
        xmlGenericError(xmlGenericErrorContext, "Reading %s entity content input\n",
                        reinterpret_cast<const char *>(entity->name));
    xmlBufferPtr buf = xmlBufferCreate();
    if (buf == nullptr) {
        fatalErrTable(ctxt, kErrInternal, "xmlLoadEntityContent parameter error");
        return -1;
    }
    xmlParserInputPtr input = xmlNewEntityInputStream(ctxt, entity);
    if (input == nullptr) {
        fatalErrTable(ctxt, kErrInternal, "xmlLoadEntityContent input error");
        xmlBufferFree(buf);
        return -1;
    }
    if (!pushEntityInput(ctxt, input)) {
        xmlBufferFree(buf);
        return -1;
    }
    int l = 0;
    int c = 0;
    for (;;) {
        // Reading stops as soon as another input is on top, so text that belongs to a surrounding
        // input never ends up in this entity.
        if (ctxt->input != input || ctxt->state == XML_PARSER_EOF) break;
        if (!lookahead(ctxt, 1)) break;
        // Plain runs are appended at once.
        const xmlChar *p = input->cur;
        while (p < input->end && *p >= 0x20 && *p < 0x80) p++;
        // Only bytes from 0x20 to 0x7F take this path. Tabs, line ends and multibyte characters go
        // through currentChar and xmlNextChar one at a time.
        if (p > input->cur) {
            if (xmlBufferAdd(buf, input->cur, static_cast<int>(p - input->cur)) != 0) {
                errMemory(ctxt, nullptr);
                xmlBufferFree(buf);
                return -1;
            }
            skipAsciiRun(ctxt, p - input->cur);
            continue;
        }
        c = currentChar(ctxt, &l);
        // Leaves the loop with the offending value still in c, which the report after the loop
        // uses.
        if (l == 0 || !isXmlChar(c)) break;
        if (xmlBufferAdd(buf, input->cur, l) != 0) {
            errMemory(ctxt, nullptr);
            xmlBufferFree(buf);
            return -1;
        }
        xmlNextChar(ctxt);
    }
    // Input that remains at this point means the loop stopped at a character it couldn't accept,
    // not at the end of the text.
    if (ctxt->input == input && ctxt->state != XML_PARSER_EOF && lookahead(ctxt, 1)) {
        fatalErrInt(ctxt, kErrInvalidChar, "xmlLoadEntityContent: invalid char value %d\n", c);
        xmlBufferFree(buf);
        return -1;
    }
    // Popped only if it is still on top; otherwise the pop would take an input that belongs to
    // someone else.
    if (ctxt->input == input) xmlFreeInputStream(inputPop(ctxt));
    if (ctxt->state == XML_PARSER_EOF) {
        xmlBufferFree(buf);
        return -1;
    }
    // An empty external entity gets an empty string, not null, because null content means "not
    // loaded" to decode and would make every later reference load it again. The copy belongs to
    // the entity, so the buffer can go.
    xmlChar *content = xmlStrndup(buf->content != nullptr ? buf->content
                                                          : reinterpret_cast<const xmlChar *>(""),
                                  xmlBufferLength(buf));
    int length = xmlBufferLength(buf);
    xmlBufferFree(buf);
    if (content == nullptr) {
        errMemory(ctxt, nullptr);
        return -1;
    }
    // Stored only after everything has succeeded, so a failed load never leaves an entity with
    // partial text.
    entity->length = length;
    entity->content = content;
    return 0;
}

}  // namespace orvex::parser
