// The two callback tables that decide how a named resource is opened, their
// registration, and the constructors of buffers opened by name (with the
// per-thread hooks that replace them).
//
// Each table holds up to 15 entries in registration order and is consulted
// from the newest entry to the oldest, so an application's entries take
// precedence over the built-in file entry; an entry whose match accepts a
// name but whose open fails lets older entries try. The tables are meant to
// be set up during initialisation; a mutex still keeps their updates and
// lookups race-free. Callbacks are called outside the lock, on a copy of the
// table, so they may register entries themselves.

#include <cstring>
#include <mutex>

#include <orvex/encoding.h>
#include <orvex/globals.h>
#include <orvex/uri.h>
#include <orvex/xmlmemory.h>

#include "io/xmlio_internal.h"

namespace orvex::io {
namespace {

template <class Entry>
struct Table {
    Entry entries[kMaxCallbacks];
    int count;
    bool initialized;
};

std::mutex tableLock;
Table<InputEntry> inputTable{};
Table<OutputEntry> outputTable{};

template <class Entry>
int append(Table<Entry> &table, const Entry &entry) {
    if (table.count >= kMaxCallbacks) return -1;
    table.entries[table.count] = entry;
    table.initialized = true;
    return table.count++;
}

// The default entries, added once while the table is not initialised.
// Called with the lock held.
void addDefaultInput() {
    if (inputTable.initialized) return;
    append(inputTable, InputEntry{xmlFileMatch, xmlFileOpen, xmlFileRead, xmlFileClose});
}

void addDefaultOutput() {
    if (outputTable.initialized) return;
    append(outputTable, OutputEntry{xmlFileMatch, fileOpenForWriting, fileWrite, xmlFileClose});
}

template <class Entry>
void *openThrough(const Table<Entry> &snapshot, const char *name, Entry *chosen) {
    for (int i = snapshot.count - 1; i >= 0; i--) {
        const Entry &entry = snapshot.entries[i];
        if (entry.match == nullptr || entry.open == nullptr) continue;
        if (entry.match(name) == 0) continue;
        if (void *context = entry.open(name)) {
            *chosen = entry;
            return context;
        }
    }
    return nullptr;
}

// Names that are URIs without a scheme or with the scheme "file" are
// offered unescaped first, unless an escape would cut the name short.
char *unescapedFileName(const char *uri) {
    if (std::strchr(uri, '%') == nullptr || std::strstr(uri, "%00") != nullptr) return nullptr;
    xmlURIPtr parsed = xmlParseURI(uri);
    if (parsed == nullptr) return nullptr;
    bool local = parsed->scheme == nullptr ||
                 xmlStrcasecmp(reinterpret_cast<const xmlChar *>(parsed->scheme),
                               reinterpret_cast<const xmlChar *>("file")) == 0;
    xmlFreeURI(parsed);
    return local ? xmlURIUnescapeString(uri, 0, nullptr) : nullptr;
}

}  // namespace

void *openInput(const char *name, InputEntry *entry) {
    Table<InputEntry> snapshot;
    {
        std::lock_guard<std::mutex> lock(tableLock);
        addDefaultInput();
        snapshot = inputTable;
    }
    return openThrough(snapshot, name, entry);
}

void *openOutput(const char *name, OutputEntry *entry) {
    Table<OutputEntry> snapshot;
    {
        std::lock_guard<std::mutex> lock(tableLock);
        addDefaultOutput();
        snapshot = outputTable;
    }
    return openThrough(snapshot, name, entry);
}

xmlParserInputBufferPtr builtinInputBufferCreateFilename(const char *URI, int enc) {
    if (URI == nullptr) return nullptr;
    InputEntry entry;
    void *context = openInput(URI, &entry);
    if (context == nullptr) return nullptr;
    xmlParserInputBufferPtr ret = xmlAllocParserInputBuffer(enc);
    if (ret == nullptr) {
        if (entry.close != nullptr) entry.close(context);
        return nullptr;
    }
    ret->ioContext = context;
    ret->readFunc = entry.read;
    ret->closeFunc = entry.close;
    return ret;
}

xmlOutputBufferPtr builtinOutputBufferCreateFilename(const char *URI,
                                                     xmlCharEncodingHandlerPtr encoder, int) {
    if (URI == nullptr) return nullptr;
    OutputEntry entry;
    void *context = nullptr;
    if (char *unescaped = unescapedFileName(URI)) {
        context = openOutput(unescaped, &entry);
        xmlFree(unescaped);
    }
    if (context == nullptr) context = openOutput(URI, &entry);
    if (context == nullptr) return nullptr;
    xmlOutputBufferPtr ret = newOutputBuffer(encoder, true);
    if (ret == nullptr) {
        if (entry.close != nullptr) entry.close(context);
        return nullptr;
    }
    ret->ioContext = context;
    ret->writeFunc = entry.write;
    ret->closeFunc = entry.close;
    return ret;
}

}  // namespace orvex::io

using namespace orvex::io;

extern "C" {

ORVEX_API int xmlRegisterInputCallbacks(xmlInputMatchFunc matchFunc, xmlInputOpenFunc openFunc,
                                        xmlInputReadFunc readFunc, xmlInputCloseFunc closeFunc) {
    std::lock_guard<std::mutex> lock(tableLock);
    return append(inputTable, InputEntry{matchFunc, openFunc, readFunc, closeFunc});
}

ORVEX_API int xmlRegisterOutputCallbacks(xmlOutputMatchFunc matchFunc, xmlOutputOpenFunc openFunc,
                                         xmlOutputWriteFunc writeFunc,
                                         xmlOutputCloseFunc closeFunc) {
    std::lock_guard<std::mutex> lock(tableLock);
    return append(outputTable, OutputEntry{matchFunc, openFunc, writeFunc, closeFunc});
}

ORVEX_API void xmlRegisterDefaultInputCallbacks(void) {
    std::lock_guard<std::mutex> lock(tableLock);
    addDefaultInput();
}

ORVEX_API void xmlRegisterDefaultOutputCallbacks(void) {
    std::lock_guard<std::mutex> lock(tableLock);
    addDefaultOutput();
}

ORVEX_API int xmlPopInputCallbacks(void) {
    std::lock_guard<std::mutex> lock(tableLock);
    if (!inputTable.initialized || inputTable.count <= 0) return -1;
    inputTable.count--;
    inputTable.entries[inputTable.count] = InputEntry{};
    return inputTable.count;
}

ORVEX_API void xmlCleanupInputCallbacks(void) {
    std::lock_guard<std::mutex> lock(tableLock);
    inputTable = Table<InputEntry>{};
}

ORVEX_API void xmlCleanupOutputCallbacks(void) {
    std::lock_guard<std::mutex> lock(tableLock);
    outputTable = Table<OutputEntry>{};
}

ORVEX_API xmlParserInputBufferCreateFilenameFunc
xmlParserInputBufferCreateFilenameDefault(xmlParserInputBufferCreateFilenameFunc func) {
    xmlParserInputBufferCreateFilenameFunc old = xmlParserInputBufferCreateFilenameValue;
    if (old == nullptr) old = builtinInputBufferCreateFilename;
    xmlParserInputBufferCreateFilenameValue = func;
    return old;
}

ORVEX_API xmlOutputBufferCreateFilenameFunc
xmlOutputBufferCreateFilenameDefault(xmlOutputBufferCreateFilenameFunc func) {
    xmlOutputBufferCreateFilenameFunc old = xmlOutputBufferCreateFilenameValue;
    if (old == nullptr) old = builtinOutputBufferCreateFilename;
    xmlOutputBufferCreateFilenameValue = func;
    return old;
}

ORVEX_API xmlParserInputBufferPtr xmlParserInputBufferCreateFilename(const char *URI, int enc) {
    if (xmlParserInputBufferCreateFilenameFunc hook = xmlParserInputBufferCreateFilenameValue)
        return hook(URI, enc);
    return builtinInputBufferCreateFilename(URI, enc);
}

ORVEX_API xmlOutputBufferPtr xmlOutputBufferCreateFilename(const char *URI,
                                                           xmlCharEncodingHandlerPtr encoder,
                                                           int compression) {
    if (xmlOutputBufferCreateFilenameFunc hook = xmlOutputBufferCreateFilenameValue)
        return hook(URI, encoder, compression);
    return builtinOutputBufferCreateFilename(URI, encoder, compression);
}

}  // extern "C"
