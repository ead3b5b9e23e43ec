// Private interface between the files of the I/O layer: error reports
// (xmlio_errors.cpp), the callback tables (xmlio_callbacks.cpp), the file,
// descriptor and stream callbacks (xmlio_files.cpp), the buffers
// (xmlio_input.cpp, xmlio_output.cpp) and the entity loader
// (xmlio_loader.cpp). The parser's input creation uses the loader's report.
#pragma once

#include <cstddef>
#include <cstring>

#include <orvex/parser.h>
#include <orvex/xmlIO.h>

namespace orvex::io {

// ---------------------------------------------------------------------------
// Errors (domain XML_DOMAIN_IO)

// Raises an I/O error with the message of its code; extra is the name
// involved (a path, or the failing call such as "fread()").
void raiseIOError(int code, const char *extra);

// Raises the error that errno (read at the call) describes. An errno of 0
// is reported as XML_IO_UNKNOWN, never as "no error".
void raiseErrno(const char *extra);

// The code for an errno value.
int codeForErrno(int err);

// Raises an out-of-memory report of the I/O domain naming what failed.
void raiseNoMemory(const char *what);

// Raises a loading error (XML_IO_LOAD_ERROR) through the parser context:
// an error when the parser validates, else a warning. format has one "%s",
// filled with name (which may be NULL only when format has none).
void raiseLoadError(xmlParserCtxtPtr ctxt, const char *format, const char *name);

// ---------------------------------------------------------------------------
// Callback tables

struct InputEntry {
    xmlInputMatchFunc match;
    xmlInputOpenFunc open;
    xmlInputReadFunc read;
    xmlInputCloseFunc close;
};

struct OutputEntry {
    xmlOutputMatchFunc match;
    xmlOutputOpenFunc open;
    xmlOutputWriteFunc write;
    xmlOutputCloseFunc close;
};

constexpr int kMaxCallbacks = 15;

// Offers name to the input table, newest entry first: the first entry that
// matches and opens it gives its context and fills *entry. Registers the
// default entry first when the table is not initialised. NULL when no
// entry opens the name.
void *openInput(const char *name, InputEntry *entry);
void *openOutput(const char *name, OutputEntry *entry);

// The built-in constructors behind the file-name hooks.
xmlParserInputBufferPtr builtinInputBufferCreateFilename(const char *URI, int enc);
xmlOutputBufferPtr builtinOutputBufferCreateFilename(const char *URI,
                                                     xmlCharEncodingHandlerPtr encoder,
                                                     int compression);

// ---------------------------------------------------------------------------
// Files and descriptors

// The local path a file name or file: URI names: "file://localhost/p",
// "file:///p" and "file:/p" (prefixes in any case) give "/p"; any other
// name is a path as it is. Points into name.
const char *localPath(const char *name);

// True when the path (after localPath) names something that exists.
bool pathExists(const char *name);

// The directory part of a file name (the text before its last '/', or "/"
// itself), or the current directory for a name without '/'. NULL for NULL,
// when the current directory cannot be found, or on memory failure, which
// sets *noMemory and is reported.
char *directoryOf(const char *filename, bool *noMemory);

// The file output callbacks of the default output entry.
void *fileOpenForWriting(const char *name);
int fileWrite(void *context, const char *buffer, int len);

// Descriptor and runtime-stream callbacks.
int fdRead(void *context, char *buffer, int len);
int fdWrite(void *context, const char *buffer, int len);
int fdClose(void *context);
int streamRead(void *context, char *buffer, int len);
int streamWrite(void *context, const char *buffer, int len);
int streamKeepOpen(void *context);
int streamFlush(void *context);

// Input that is already at its end.
int endOfInput(void *context, char *buffer, int len);

// ---------------------------------------------------------------------------
// Buffers

// An output buffer with no callbacks; its text buffer under the I/O scheme
// when ioScheme is set (every constructor but xmlAllocOutputBuffer).
xmlOutputBufferPtr newOutputBuffer(xmlCharEncodingHandlerPtr encoder, bool ioScheme);

// Text an output buffer collects before it encodes or writes it, and the
// most text handed to an encoder at once.
constexpr size_t kOutputMinReady = 4000;
constexpr size_t kOutputEncoderChunk = 16000;

// Where len bytes can be appended to out when that is all
// xmlOutputBufferWrite would do with them: no failure recorded, room in the
// text buffer (with its NUL and one byte more), and either fewer than
// kOutputMinReady bytes pending afterwards or nothing to encode or write.
// NULL when the caller has to go through xmlOutputBufferWrite. The bytes
// written there count once outputCommit is called.
inline xmlChar *outputRoom(xmlOutputBuffer *out, size_t len) {
    xmlBuffer *buf = out->buffer;
    if (out->error != 0 || buf == nullptr || buf->content == nullptr ||
        buf->scheme == XML_ALLOC_STATIC)
        return nullptr;
    size_t after = size_t{buf->length} + len;
    if (len > kOutputEncoderChunk || after + 2 > buf->capacity) return nullptr;
    if (after >= kOutputMinReady && (out->handler != nullptr || out->writeFunc != nullptr))
        return nullptr;
    return buf->content + buf->length;
}

inline void outputCommit(xmlOutputBuffer *out, size_t len) {
    xmlBuffer *buf = out->buffer;
    buf->length += static_cast<unsigned int>(len);
    buf->content[buf->length] = 0;
}

// Appends len bytes to out by outputRoom; false when the caller has to go
// through xmlOutputBufferWrite.
inline bool appendOutputFast(xmlOutputBuffer *out, const char *bytes, size_t len) {
    xmlChar *room = outputRoom(out, len);
    if (room == nullptr) return false;
    std::memmove(room, bytes, len);
    outputCommit(out, len);
    return true;
}

}  // namespace orvex::io
