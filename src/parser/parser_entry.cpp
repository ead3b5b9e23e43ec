// Entry points that parse a whole document: the read functions (with or
// without a caller-owned context), the context constructors for each kind
// of input, re-arming a context for push parsing, and the older entry
// points kept for earlier callers.
//
// Every path ends in the same result rule: the document is handed out when
// the parse was well formed or recovery was asked for, and the context
// never keeps it.

#include <cstring>

#include <orvex/SAX2.h>
#include <orvex/encoding.h>
#include <orvex/globals.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/uri.h>
#include <orvex/xmlIO.h>
#include <orvex/xmlmemory.h>

#include "parser/parser_entry_internal.h"
#include "parser/parser_errors.h"
#include "parser/parser_internal.h"
#include "parser/parser_push.h"

namespace orvex::parser {
namespace {

const xmlChar *u(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// Compares addresses, not contents, and goes through void pointers so that the two table types
// need not match. freeTable relies on it to tell the shared default table from one that was
// allocated for a context.
bool isThreadDefaultTable(const xmlSAXHandler *table) {
    return static_cast<const void *>(table) == static_cast<const void *>(&xmlDefaultSAXHandler);
}

// Parses the document of ctxt and applies the result rule.
xmlDocPtr parseAndTake(xmlParserCtxtPtr ctxt) {
    xmlParseDocument(ctxt);
    xmlDocPtr doc = ctxt->document;
    // Detaching the document hands it to the caller. The context can then be freed or reset
    // without touching the tree that is returned.
    ctxt->document = nullptr;
    // A parse cut short by a memory failure is not a result, even though
    // what was read so far may have been well formed.
    bool failed = !ctxt->isWellFormed || ctxt->lastErrorCode == kErrNoMemory;
    // With recovery at 0, a document that is not well formed is freed and the result is null; with
    // recovery at 1 the same tree is returned. A null document stays null in either case.
    if (doc != nullptr && failed && !ctxt->recovery) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    return doc;
}

// Options, encoding and URL of a read function, then the parse. The
// context's first input is in place.
xmlDocPtr doRead(xmlParserCtxtPtr ctxt, const char *URL, const char *encoding, int options,
                 bool reuse) {
    // Options go in before the converter is switched and before any parsing, so both already run
    // under them. The encoding name is passed on here whether or not a converter for it is found
    // below.
    applyOptions(ctxt, options, encoding);
    if (encoding != nullptr) {
        xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding);
        if (handler != nullptr) xmlSwitchToEncoding(ctxt, handler);
    }
    // A name the input already has wins over URL. The copy belongs to the input, so the caller's
    // string need not outlive this call.
    if (URL != nullptr && ctxt->input != nullptr && ctxt->input->fileName == nullptr) {
        ctxt->input->fileName = reinterpret_cast<const char *>(xmlStrdup(u(URL)));
        if (ctxt->input->fileName == nullptr) errMemory(ctxt, nullptr);
    }
    // If the setup above ran out of memory and stopped the context, parsing is skipped and the
    // result is null. Both conditions must hold: a stopped state or a memory error code alone
    // still leads to parseAndTake.
    xmlDocPtr doc = ctxt->state == XML_PARSER_EOF && ctxt->lastErrorCode == kErrNoMemory
                        ? nullptr
                        : parseAndTake(ctxt);
    // A context made by the read function itself ends here, after the document was detached from
    // it. With reuse set it stays with the caller, who can still look up its error state.
    if (!reuse) xmlFreeParserCtxt(ctxt);
    return doc;
}

// Pushes an input over buf on ctxt; buf is released when that fails.
bool pushBufferInput(xmlParserCtxtPtr ctxt, xmlParserInputBufferPtr buf) {
    if (buf == nullptr) return false;
    xmlParserInputPtr input = xmlNewIOInputStream(ctxt, buf, XML_CHAR_ENCODING_NONE);
    if (input == nullptr) {
        // No input has taken over buf yet, so it has to be released directly.
        xmlFreeParserInputBuffer(buf);
        return false;
    }
    if (inputPush(ctxt, input) < 0) {
        // From here on buf belongs to input and goes with it. Releasing buf as well would free it
        // twice.
        xmlFreeInputStream(input);
        return false;
    }
    return true;
}

// A new context over buf (released on failure).
xmlParserCtxtPtr contextOverBuffer(xmlParserInputBufferPtr buf) {
    // Accepting null lets callers pass the result of memoryBuffer, fdBuffer or ioBuffer straight
    // in, without a check of their own.
    if (buf == nullptr) return nullptr;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) {
        xmlFreeParserInputBuffer(buf);
        return nullptr;
    }
    // pushBufferInput has already disposed of buf when it fails, so just the context is left to
    // free.
    if (!pushBufferInput(ctxt, buf)) {
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    return ctxt;
}

// Wraps the caller's bytes as an input buffer with no encoding chosen. A converter is set later,
// once the input is on a context. The bytes should stay valid and unchanged until the parse is
// over.
xmlParserInputBufferPtr memoryBuffer(const char *buffer, int size) {
    return xmlParserInputBufferCreateStatic(buffer, size, XML_CHAR_ENCODING_NONE);
}

// A descriptor buffer that leaves the descriptor open.
xmlParserInputBufferPtr fdBuffer(int fd) {
    xmlParserInputBufferPtr buf = xmlParserInputBufferCreateFd(fd, XML_CHAR_ENCODING_NONE);
    // Without a close function, releasing the buffer does not close fd. The caller who opened the
    // descriptor remains responsible for it, on success and on failure.
    if (buf != nullptr) buf->closeFunc = nullptr;
    return buf;
}

// Wraps the caller's read and close functions. Once the buffer exists, closing ioctx is tied to
// the buffer; if it cannot be created, ioclose is called here instead. Callers therefore must not
// close ioctx again after a null result.
xmlParserInputBufferPtr ioBuffer(xmlInputReadFunc ioread, xmlInputCloseFunc ioclose,
                                 void *ioctx) {
    xmlParserInputBufferPtr buf =
        xmlParserInputBufferCreateIO(ioread, ioclose, ioctx, XML_CHAR_ENCODING_NONE);
    if (buf == nullptr && ioclose != nullptr) ioclose(ioctx);
    return buf;
}

// Length of a zero-terminated string as an int, or -1 when it does not fit. Without the check a
// length such as INT_MAX + 1 would turn into a wrong, possibly negative, size in the cast. Callers
// test the sign to refuse such strings.
int docLength(const xmlChar *cur) {
    size_t n = std::strlen(reinterpret_cast<const char *>(cur));
    return n > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(n);
}

// Replaces the table of ctxt by the caller's sax; the previous one is
// returned (the caller puts it back or frees it).
xmlSAXHandlerPtr swapTable(xmlParserCtxtPtr ctxt, xmlSAXHandlerPtr sax) {
    xmlSAXHandlerPtr old = ctxt->saxHandler;
    ctxt->saxHandler = sax;
    return old;
}

void freeTable(xmlSAXHandlerPtr table) {
    // The default table is shared and was not allocated for a context, so it must never reach
    // xmlFree.
    if (table != nullptr && !isThreadDefaultTable(table)) xmlFree(table);
}

// A copy of the caller's table in a new zero-filled table: all slots of a
// SAX2 table, the version-1 slots otherwise.
xmlSAXHandlerPtr copyTable(const xmlSAXHandler *sax) {
    auto *table = static_cast<xmlSAXHandler *>(xmlMalloc(sizeof(xmlSAXHandler)));
    if (table == nullptr) return nullptr;
    std::memset(table, 0, sizeof(*table));
    // A caller with a version-1 table may have allocated just that smaller struct, so copying the
    // full size would read past its end. The slots behind the version-1 part keep the zeros from
    // the memset, which means no callback there.
    if (sax->initialized == XML_SAX2_MAGIC)
        std::memcpy(table, sax, sizeof(xmlSAXHandler));
    else
        std::memcpy(table, sax, sizeof(xmlSAXHandlerV1));
    return table;
}

// The older entry points with a caller's table: install it, parse, apply
// the result rule with recovery, detach it again.
xmlDocPtr parseWithTable(xmlParserCtxtPtr ctxt, xmlSAXHandlerPtr sax, int recovery, void *data,
                         bool clearUserData) {
    xmlSAXHandlerPtr old = nullptr;
    // The caller's table is used in place, not copied, so it has to live until the parse returns.
    // With a null sax the context keeps its own table, and clearUserData has no effect.
    if (sax != nullptr) {
        old = swapTable(ctxt, sax);
        if (clearUserData) ctxt->callbackData = nullptr;
    }
    // data goes to appPrivate, not to callbackData. Callbacks that want it have to reach it
    // through the context.
    if (data != nullptr) ctxt->appPrivate = data;
    ctxt->recovery = recovery;
    xmlDocPtr doc = parseAndTake(ctxt);
    // The caller's table has to be off the context before the context is freed, since the caller
    // still owns it. What comes back is the table the context held before, or null if the entry
    // point had already freed that one.
    if (sax != nullptr) ctxt->saxHandler = old;
    xmlFreeParserCtxt(ctxt);
    return doc;
}

}  // namespace
}  // namespace orvex::parser

using namespace orvex::parser;

extern "C" {

// --- Contexts ---------------------------------------------------------------

ORVEX_API xmlParserCtxtPtr xmlCreateMemoryParserCtxt(const char *buffer, int size) {
    // An empty or negative size gives no context at all, so functions built on this one return
    // their failure value for it without parsing.
    if (buffer == nullptr || size <= 0) return nullptr;
    return contextOverBuffer(memoryBuffer(buffer, size));
}

// Refuses an empty string (length 0) as well as one too long for an int (length -1). The context
// reads from cur itself, so the string should outlive it.
ORVEX_API xmlParserCtxtPtr xmlCreateDocParserCtxt(const xmlChar *cur) {
    if (cur == nullptr) return nullptr;
    int len = docLength(cur);
    if (len <= 0) return nullptr;
    return xmlCreateMemoryParserCtxt(reinterpret_cast<const char *>(cur), len);
}

// Builds a context over a file or URL. The name is resolved by the external entity loader, so a
// loader installed by the application also decides what is opened here.
ORVEX_API xmlParserCtxtPtr xmlCreateURLParserCtxt(const char *filename, int options) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) {
        errMemory(nullptr, "cannot allocate parser context");
        return nullptr;
    }
    // Options have to be set before the load below, because the loader is given ctxt and may
    // depend on them. xmlReadFile applies the same options again through doRead, this time with
    // the encoding.
    if (options != 0) applyOptions(ctxt, options, nullptr);
    ctxt->lineNumbers = 1;
    xmlParserInputPtr input = xmlLoadExternalEntity(filename, nullptr, ctxt);
    if (input == nullptr) {
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    // The input was not taken over by the context, so it has to be freed on its own before the
    // context.
    if (inputPush(ctxt, input) < 0) {
        xmlFreeInputStream(input);
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    // Fills in the directory from the file name just when loading has not set one, so an earlier
    // value is kept.
    if (ctxt->baseDirectory == nullptr && filename != nullptr)
        ctxt->baseDirectory = xmlParserGetDirectory(filename);
    return ctxt;
}

ORVEX_API xmlParserCtxtPtr xmlCreateFileParserCtxt(const char *filename) {
    return xmlCreateURLParserCtxt(filename, 0);
}

// Unlike the older SAX entry points, this one copies the caller's table, since the context
// outlives the call and will own the table it holds. The caller may discard sax afterwards.
// user_data takes effect just when sax is given too.
ORVEX_API xmlParserCtxtPtr xmlCreateIOParserCtxt(xmlSAXHandlerPtr sax, void *user_data,
                                                 xmlInputReadFunc ioread,
                                                 xmlInputCloseFunc ioclose, void *ioctx,
                                                 xmlCharEncoding enc) {
    if (ioread == nullptr) return nullptr;
    xmlParserInputBufferPtr buf = ioBuffer(ioread, ioclose, ioctx);
    if (buf == nullptr) return nullptr;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) {
        xmlFreeParserInputBuffer(buf);
        return nullptr;
    }
    if (sax != nullptr) {
        xmlSAXHandlerPtr table = copyTable(sax);
        if (table == nullptr) {
            errMemory(ctxt, nullptr);
            // buf is not yet on the context, so freeing the context would not reach it.
            xmlFreeParserInputBuffer(buf);
            xmlFreeParserCtxt(ctxt);
            return nullptr;
        }
        // The copy is made before the context's own table is freed, so a failed copy never leaves
        // the context with a dangling pointer.
        freeTable(ctxt->saxHandler);
        ctxt->saxHandler = table;
        if (user_data != nullptr) ctxt->callbackData = user_data;
    }
    if (!pushBufferInput(ctxt, buf)) {
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    // Has to follow the push: xmlSwitchEncoding works on ctxt->input and reports an error when
    // there is none but a converter was found.
    if (enc != XML_CHAR_ENCODING_NONE) xmlSwitchEncoding(ctxt, enc);
    return ctxt;
}

// Builds a context over an external entity named by URL, resolved against base when both are
// given. ID is passed to the loader as the public identifier and plays no part in the resolving.
ORVEX_API xmlParserCtxtPtr xmlCreateEntityParserCtxt(const xmlChar *URL, const xmlChar *ID,
                                                     const xmlChar *base) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) return nullptr;
    xmlChar *resolved = nullptr;
    if (base != nullptr && URL != nullptr) {
        resolved = xmlBuildURI(URL, base);
        if (resolved == nullptr) {
            // Not resolvable against the base: the name as given.
            resolved = xmlStrdup(URL);
            if (resolved == nullptr) {
                errMemory(ctxt, nullptr);
                xmlFreeParserCtxt(ctxt);
                return nullptr;
            }
        }
    }
    // name may point into resolved, so resolved can be freed only after the load and the directory
    // lookup are done with it.
    const char *name = reinterpret_cast<const char *>(resolved != nullptr ? resolved : URL);
    xmlParserInputPtr input =
        xmlLoadExternalEntity(name, reinterpret_cast<const char *>(ID), ctxt);
    if (input == nullptr || inputPush(ctxt, input) < 0) {
        xmlFreeInputStream(input);
        xmlFree(resolved);
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    if (ctxt->baseDirectory == nullptr && name != nullptr)
        ctxt->baseDirectory = xmlParserGetDirectory(name);
    xmlFree(resolved);
    return ctxt;
}

// Re-arms an existing context for push parsing, with an optional first chunk. Returns 0 on success
// and 1 on failure. The order is fixed: reset, build the input, push it, choose the encoding, then
// arm the push state.
ORVEX_API int xmlCtxtResetPush(xmlParserCtxtPtr ctxt, const char *chunk, int size,
                               const char *filename, const char *encoding) {
    if (ctxt == nullptr) return 1;
    xmlCharEncoding enc = XML_CHAR_ENCODING_NONE;
    // Detection needs four bytes and is skipped when the caller names an encoding. A first chunk
    // of 3 bytes leaves enc at NONE, so no switch is made below.
    if (encoding == nullptr && chunk != nullptr && size >= 4)
        enc = xmlDetectCharEncoding(reinterpret_cast<const unsigned char *>(chunk), size);
    // Allocated before the reset, so a failure here leaves the context as it was.
    xmlParserInputBufferPtr buf = xmlAllocParserInputBuffer(XML_CHAR_ENCODING_NONE);
    if (buf == nullptr) return 1;
    xmlCtxtReset(ctxt);
    if (filename != nullptr) {
        ctxt->baseDirectory = xmlParserGetDirectory(filename);
    }
    xmlParserInputPtr input = xmlNewInputStream(ctxt);
    if (input == nullptr) {
        xmlFreeParserInputBuffer(buf);
        return 1;
    }
    if (filename != nullptr) {
        input->fileName = reinterpret_cast<const char *>(xmlCanonicPath(u(filename)));
        if (input->fileName == nullptr) {
            errMemory(ctxt, nullptr);
            // The input does not hold buf yet at this point, so the two are freed separately. Once
            // inputBuffer is set, freeing the input covers both.
            xmlFreeInputStream(input);
            xmlFreeParserInputBuffer(buf);
            return 1;
        }
    }
    input->inputBuffer = buf;
    if (chunk != nullptr && size > 0 && xmlParserInputBufferPush(buf, size, chunk) < 0) {
        xmlFreeInputStream(input);
        return 1;
    }
    // The window is set after the chunk went in, because adding data can move the buffer's
    // content. A pointer taken earlier could point to released memory.
    input->base = buf->buffer != nullptr ? buf->buffer->content : nullptr;
    input->cur = input->base;
    input->end = input->base != nullptr ? input->base + buf->buffer->length : nullptr;
    if (inputPush(ctxt, input) < 0) {
        xmlFreeInputStream(input);
        return 1;
    }
    // The encoding can be switched only now that the input is on the context, as both switch
    // functions act on ctxt->input. A chunk already in the buffer is then converted from the
    // current position on.
    if (encoding != nullptr) {
        xmlChar *copy = xmlStrdup(u(encoding));
        if (copy == nullptr) {
            errMemory(ctxt, nullptr);
            return 1;
        }
        // The context owns its copy of the name. It is recorded even if no converter exists for
        // it; that case is reported as an error, yet the context is still armed.
        ctxt->declaredEncoding = copy;
        xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding);
        if (handler != nullptr)
            xmlSwitchToEncoding(ctxt, handler);
        else
            fatalErrStr(ctxt, kErrUnsupportedEncoding, "Unsupported encoding %s\n", u(encoding));
    } else if (enc != XML_CHAR_ENCODING_NONE) {
        xmlSwitchEncoding(ctxt, enc);
    }
    // Comes last, so that push parsing starts from the final input and its converted window.
    if (!armPushContext(ctxt)) return 1;
    return 0;
}

// --- Read functions ---------------------------------------------------------

ORVEX_API xmlDocPtr xmlReadDoc(const xmlChar *cur, const char *URL, const char *encoding,
                               int options) {
    // An empty string returns null here without a parse, whereas xmlCtxtReadDoc lets length 0
    // through to the parser.
    if (cur == nullptr) return nullptr;
    int len = docLength(cur);
    if (len <= 0) return nullptr;
    return xmlReadMemory(reinterpret_cast<const char *>(cur), len, URL, encoding, options);
}

// Parses a block of memory with a context that lives for this one call. A null buffer or a size of
// 0 or less is caught by xmlCreateMemoryParserCtxt and gives null.
ORVEX_API xmlDocPtr xmlReadMemory(const char *buffer, int size, const char *URL,
                                  const char *encoding, int options) {
    xmlInitParser();
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(buffer, size);
    if (ctxt == nullptr) return nullptr;
    return doRead(ctxt, URL, encoding, options, false);
}

ORVEX_API xmlDocPtr xmlReadFile(const char *filename, const char *encoding, int options) {
    xmlInitParser();
    xmlParserCtxtPtr ctxt = xmlCreateURLParserCtxt(filename, options);
    if (ctxt == nullptr) return nullptr;
    // No URL is passed on, so doRead leaves the input's file name as the loader set it.
    return doRead(ctxt, nullptr, encoding, options, false);
}

// Reads from an open descriptor, which stays open afterwards. URL serves as the input's name,
// since a descriptor has none.
ORVEX_API xmlDocPtr xmlReadFd(int fd, const char *URL, const char *encoding, int options) {
    if (fd < 0) return nullptr;
    xmlInitParser();
    xmlParserCtxtPtr ctxt = contextOverBuffer(fdBuffer(fd));
    if (ctxt == nullptr) return nullptr;
    return doRead(ctxt, URL, encoding, options, false);
}

// After a valid ioread, the closing of ioctx is taken over in success and failure alike. With a
// null ioread the function returns before ioclose is involved.
ORVEX_API xmlDocPtr xmlReadIO(xmlInputReadFunc ioread, xmlInputCloseFunc ioclose, void *ioctx,
                              const char *URL, const char *encoding, int options) {
    if (ioread == nullptr) return nullptr;
    xmlInitParser();
    xmlParserCtxtPtr ctxt = contextOverBuffer(ioBuffer(ioread, ioclose, ioctx));
    if (ctxt == nullptr) return nullptr;
    return doRead(ctxt, URL, encoding, options, false);
}

ORVEX_API xmlDocPtr xmlCtxtReadDoc(xmlParserCtxtPtr ctxt, const xmlChar *cur, const char *URL,
                                   const char *encoding, int options) {
    if (ctxt == nullptr || cur == nullptr) return nullptr;
    int len = docLength(cur);
    // Only a string too long for an int is refused. Length 0 goes on to xmlCtxtReadMemory, which
    // rejects negative sizes but not zero.
    if (len < 0) return nullptr;
    return xmlCtxtReadMemory(ctxt, reinterpret_cast<const char *>(cur), len, URL, encoding,
                             options);
}

ORVEX_API xmlDocPtr xmlCtxtReadMemory(xmlParserCtxtPtr ctxt, const char *buffer, int size,
                                      const char *URL, const char *encoding, int options) {
    if (ctxt == nullptr || buffer == nullptr || size < 0) return nullptr;
    xmlInitParser();
    // The reset must come before the push, or it would drop the new input along with what an
    // earlier parse left behind. Setting progressive here keeps this whole-document parse from
    // depending on an earlier push parse. The other xmlCtxtRead functions follow the same order.
    xmlCtxtReset(ctxt);
    ctxt->progressive = 0;
    // The context stays with the caller on this failure too; the null result does not free it.
    if (!pushBufferInput(ctxt, memoryBuffer(buffer, size))) return nullptr;
    return doRead(ctxt, URL, encoding, options, true);
}

ORVEX_API xmlDocPtr xmlCtxtReadFile(xmlParserCtxtPtr ctxt, const char *filename,
                                    const char *encoding, int options) {
    if (ctxt == nullptr || filename == nullptr) return nullptr;
    xmlInitParser();
    xmlCtxtReset(ctxt);
    ctxt->progressive = 0;
    // Loading comes after the reset but before doRead applies options, so the loader sees the
    // context without the options of this call.
    xmlParserInputPtr input = xmlLoadExternalEntity(filename, nullptr, ctxt);
    if (input == nullptr) return nullptr;
    if (inputPush(ctxt, input) < 0) {
        xmlFreeInputStream(input);
        return nullptr;
    }
    return doRead(ctxt, nullptr, encoding, options, true);
}

ORVEX_API xmlDocPtr xmlCtxtReadFd(xmlParserCtxtPtr ctxt, int fd, const char *URL,
                                  const char *encoding, int options) {
    if (ctxt == nullptr || fd < 0) return nullptr;
    xmlInitParser();
    xmlCtxtReset(ctxt);
    ctxt->progressive = 0;
    if (!pushBufferInput(ctxt, fdBuffer(fd))) return nullptr;
    return doRead(ctxt, URL, encoding, options, true);
}

// ioBuffer runs after the reset, and its result may be null, which pushBufferInput turns into a
// plain failure. The context is kept in each case, as doRead is called with reuse set.
ORVEX_API xmlDocPtr xmlCtxtReadIO(xmlParserCtxtPtr ctxt, xmlInputReadFunc ioread,
                                  xmlInputCloseFunc ioclose, void *ioctx, const char *URL,
                                  const char *encoding, int options) {
    if (ctxt == nullptr || ioread == nullptr) return nullptr;
    xmlInitParser();
    xmlCtxtReset(ctxt);
    ctxt->progressive = 0;
    if (!pushBufferInput(ctxt, ioBuffer(ioread, ioclose, ioctx))) return nullptr;
    return doRead(ctxt, URL, encoding, options, true);
}

// --- Older entry points -----------------------------------------------------

ORVEX_API xmlDocPtr xmlSAXParseMemoryWithData(xmlSAXHandlerPtr sax, const char *buffer,
                                              int size, int recovery, void *data) {
    xmlInitParser();
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(buffer, size);
    if (ctxt == nullptr) return nullptr;
    // The context's own table is freed first and the slot set to null. parseWithTable then puts
    // back null after the parse, so the caller's table is not left on the context when it is
    // freed.
    if (sax != nullptr) {
        freeTable(ctxt->saxHandler);
        ctxt->saxHandler = nullptr;
    }
    return parseWithTable(ctxt, sax, recovery, data, false);
}

ORVEX_API xmlDocPtr xmlSAXParseMemory(xmlSAXHandlerPtr sax, const char *buffer, int size,
                                      int recovery) {
    return xmlSAXParseMemoryWithData(sax, buffer, size, recovery, nullptr);
}

ORVEX_API xmlDocPtr xmlParseMemory(const char *buffer, int size) {
    return xmlSAXParseMemory(nullptr, buffer, size, 0);
}

// Same as xmlParseMemory but with recovery on, so the tree built from a malformed document is
// returned instead of freed.
ORVEX_API xmlDocPtr xmlRecoverMemory(const char *buffer, int size) {
    return xmlSAXParseMemory(nullptr, buffer, size, 1);
}

ORVEX_API xmlDocPtr xmlSAXParseFileWithData(xmlSAXHandlerPtr sax, const char *filename,
                                            int recovery, void *data) {
    xmlInitParser();
    xmlParserCtxtPtr ctxt = xmlCreateFileParserCtxt(filename);
    if (ctxt == nullptr) return nullptr;
    if (sax != nullptr) {
        freeTable(ctxt->saxHandler);
        ctxt->saxHandler = nullptr;
    }
    if (ctxt->baseDirectory == nullptr && filename != nullptr)
        ctxt->baseDirectory = xmlParserGetDirectory(filename);
    // Read before the parse, because parseWithTable frees the context together with its input.
    int compressed = ctxt->input != nullptr && ctxt->input->inputBuffer != nullptr
                         ? ctxt->input->inputBuffer->compressed
                         : 0;
    xmlDocPtr doc = parseWithTable(ctxt, sax, recovery, data, false);
    // A positive flag becomes compression level 9, so 1 gives 9, while 0 and negative values are
    // stored unchanged.
    if (doc != nullptr) doc->compression = compressed > 0 ? 9 : compressed;
    return doc;
}

ORVEX_API xmlDocPtr xmlSAXParseFile(xmlSAXHandlerPtr sax, const char *filename, int recovery) {
    return xmlSAXParseFileWithData(sax, filename, recovery, nullptr);
}

ORVEX_API xmlDocPtr xmlParseFile(const char *filename) {
    return xmlSAXParseFile(nullptr, filename, 0);
}

ORVEX_API xmlDocPtr xmlRecoverFile(const char *filename) {
    return xmlSAXParseFile(nullptr, filename, 1);
}

ORVEX_API xmlDocPtr xmlSAXParseDoc(xmlSAXHandlerPtr sax, const xmlChar *cur, int recovery) {
    if (cur == nullptr) return nullptr;
    xmlInitParser();
    xmlParserCtxtPtr ctxt = xmlCreateDocParserCtxt(cur);
    if (ctxt == nullptr) return nullptr;
    // The context's table is not freed beforehand as in the memory and file variants;
    // parseWithTable puts it back, and it goes with the context. The last argument also clears
    // callbackData when the caller brings a table.
    return parseWithTable(ctxt, sax, recovery, nullptr, true);
}

ORVEX_API xmlDocPtr xmlParseDoc(const xmlChar *cur) { return xmlSAXParseDoc(nullptr, cur, 0); }

ORVEX_API xmlDocPtr xmlRecoverDoc(const xmlChar *cur) { return xmlSAXParseDoc(nullptr, cur, 1); }

namespace {

// The "user" variants: the caller's table and data, a status as result.
int userParse(xmlParserCtxtPtr ctxt, xmlSAXHandlerPtr sax, void *user_data) {
    // The context's own table is given up for good, since the context does not survive this call.
    // user_data replaces callbackData only if it is not null.
    freeTable(ctxt->saxHandler);
    ctxt->saxHandler = sax;
    if (user_data != nullptr) ctxt->callbackData = user_data;
    xmlParseDocument(ctxt);
    // Success depends on well-formedness, not on the last error: a well-formed document with some
    // other error code still gives 0. Running out of memory gives kErrNoMemory even if the part
    // read was well formed. A failure with no code recorded gives -1, so it cannot be mistaken for
    // success.
    int ret = ctxt->isWellFormed && ctxt->lastErrorCode != kErrNoMemory
                  ? 0
                  : (ctxt->lastErrorCode != 0 ? ctxt->lastErrorCode : -1);
    // Takes the caller's table off before the context is freed, as the caller keeps owning it.
    ctxt->saxHandler = nullptr;
    // The result is just a status, so a tree the callbacks may have built on the context is
    // discarded here.
    if (ctxt->document != nullptr) {
        xmlFreeDoc(ctxt->document);
        ctxt->document = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    return ret;
}

}  // namespace

ORVEX_API int xmlSAXUserParseFile(xmlSAXHandlerPtr sax, void *user_data, const char *filename) {
    xmlInitParser();
    xmlParserCtxtPtr ctxt = xmlCreateFileParserCtxt(filename);
    if (ctxt == nullptr) return -1;
    return userParse(ctxt, sax, user_data);
}

ORVEX_API int xmlSAXUserParseMemory(xmlSAXHandlerPtr sax, void *user_data, const char *buffer,
                                    int size) {
    xmlInitParser();
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(buffer, size);
    if (ctxt == nullptr) return -1;
    return userParse(ctxt, sax, user_data);
}

// Points a cleared context at a zero-terminated string without parsing it. The string is not
// copied, so it must outlive the parse. There is no status result: after a failure the context is
// left cleared, with no input on it.
ORVEX_API void xmlSetupParserForBuffer(xmlParserCtxtPtr ctxt, const xmlChar *buffer,
                                       const char *filename) {
    if (ctxt == nullptr || buffer == nullptr) return;
    xmlClearParserCtxt(ctxt);
    xmlParserInputPtr input = xmlNewInputStream(ctxt);
    if (input == nullptr) {
        errMemory(nullptr, "parsing new buffer: out of memory\n");
        xmlClearParserCtxt(ctxt);
        return;
    }
    if (filename != nullptr) {
        input->fileName = reinterpret_cast<const char *>(xmlCanonicPath(u(filename)));
        if (input->fileName == nullptr) {
            xmlFreeInputStream(input);
            errMemory(nullptr, "parsing new buffer: out of memory\n");
            xmlClearParserCtxt(ctxt);
            return;
        }
    }
    size_t len = std::strlen(reinterpret_cast<const char *>(buffer));
    input->base = buffer;
    input->cur = buffer;
    input->end = buffer + len;
    // The length is capped at INT_MAX, while end marks the true end of the string. A positive
    // length with no input buffer is what xmlSwitchInputEncoding takes as a string in memory that
    // needs no converter.
    input->length = len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
    if (inputPush(ctxt, input) < 0) {
        xmlFreeInputStream(input);
        xmlClearParserCtxt(ctxt);
    }
}

ORVEX_API xmlDocPtr xmlSAXParseEntity(xmlSAXHandlerPtr sax, const char *filename) {
    xmlParserCtxtPtr ctxt = xmlCreateFileParserCtxt(filename);
    if (ctxt == nullptr) return nullptr;
    xmlSAXHandlerPtr old = nullptr;
    if (sax != nullptr) {
        old = swapTable(ctxt, sax);
        // callbackData is cleared together with the table swap, so the caller's callbacks do not
        // get the data meant for the context's own table.
        ctxt->callbackData = nullptr;
    }
    xmlParseExtParsedEnt(ctxt);
    xmlDocPtr doc = ctxt->document;
    ctxt->document = nullptr;
    // Recovery plays no part here: an entity that is not well formed, or was cut short by lack of
    // memory, yields null.
    if (doc != nullptr && (!ctxt->isWellFormed || ctxt->lastErrorCode == kErrNoMemory)) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    // The context gets its own table back before it is freed, and the caller keeps sax.
    if (sax != nullptr) ctxt->saxHandler = old;
    xmlFreeParserCtxt(ctxt);
    return doc;
}

ORVEX_API xmlDocPtr xmlParseEntity(const char *filename) {
    return xmlSAXParseEntity(nullptr, filename);
}

}  // extern "C"
