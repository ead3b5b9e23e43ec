// The callbacks over the platform's files: the exported file entry
// (xmlFileMatch, xmlFileOpen, xmlFileRead, xmlFileClose) and its output
// counterpart, the callbacks of buffers over descriptors and over runtime
// streams, and the mapping from file names and file: URIs to paths.
//
// The standard streams are never closed: standard input is left alone,
// standard output and error are only flushed, and descriptors 0 to 2 stay
// open. Writes are retried until every byte is written or the platform
// reports an error, so a pipe that takes part of a write loses nothing; a
// descriptor in non-blocking mode is waited for rather than failed.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <orvex/uri.h>
#include <orvex/xmlmemory.h>

#include "io/xmlio_internal.h"

namespace orvex::io {
namespace {

bool startsWithNoCase(const char *str, const char *prefix) {
    for (; *prefix != 0; str++, prefix++) {
        char c = *str;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix) return false;
    }
    return true;
}

int fdOf(void *context) { return static_cast<int>(reinterpret_cast<intptr_t>(context)); }

// A descriptor in non-blocking mode that is not ready: waits until it is.
// False when waiting failed (errno tells why).
bool waitUntilReady(int fd, short events) {
    for (;;) {
        struct pollfd p = {fd, events, 0};
        if (poll(&p, 1, -1) >= 0) return true;
        if (errno != EINTR) return false;
    }
}

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// Opens an existing regular file for reading. Nothing is reported for a
// name that does not exist; one that exists but cannot be opened (a
// directory among them) reports the reason.
FILE *openExisting(const char *name) {
    if (std::strcmp(name, "-") == 0) return stdin;
    const char *path = localPath(name);
    struct stat st;
    if (stat(path, &st) != 0) return nullptr;
    if (S_ISDIR(st.st_mode)) {
        raiseIOError(XML_IO_EISDIR, path);
        return nullptr;
    }
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) raiseErrno(path);
    return file;
}

// A percent-escaped name is tried once more unescaped, unless an escape
// would cut it short ("%00").
bool worthUnescaping(const char *name) {
    return std::strchr(name, '%') != nullptr && std::strstr(name, "%00") == nullptr;
}

}  // namespace

const char *localPath(const char *name) {
    if (startsWithNoCase(name, "file://localhost/")) return name + 16;
    if (startsWithNoCase(name, "file:///")) return name + 7;
    // "file:/p", but not "file://host/p", which names another host's file.
    if (startsWithNoCase(name, "file:/") && name[6] != '/') return name + 5;
    return name;
}

bool pathExists(const char *name) {
    if (name == nullptr) return false;
    struct stat st;
    return stat(localPath(name), &st) == 0;
}

void *fileOpenForWriting(const char *name) {
    if (name == nullptr) return nullptr;
    if (std::strcmp(name, "-") == 0) return stdout;
    const char *path = localPath(name);
    FILE *file = std::fopen(path, "wb");
    if (file == nullptr) raiseErrno(path);
    return file;
}

int fileWrite(void *context, const char *buffer, int len) { return streamWrite(context, buffer, len); }

int fdRead(void *context, char *buffer, int len) {
    if (buffer == nullptr || len < 0) return -1;
    for (;;) {
        ssize_t n = ::read(fdOf(context), buffer, static_cast<size_t>(len));
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (wouldBlock(errno) && waitUntilReady(fdOf(context), POLLIN)) continue;
        raiseErrno("read()");
        return -1;
    }
}

int fdWrite(void *context, const char *buffer, int len) {
    if (buffer == nullptr || len <= 0) return 0;
    size_t done = 0;
    size_t total = static_cast<size_t>(len);
    while (done < total) {
        ssize_t n = ::write(fdOf(context), buffer + done, total - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (wouldBlock(errno) && waitUntilReady(fdOf(context), POLLOUT)) continue;
            raiseErrno("write()");
            return -1;
        }
        if (n == 0) {
            // No progress and no reason given: stop rather than spin.
            raiseIOError(XML_IO_UNKNOWN, "write()");
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return len;
}

int fdClose(void *context) {
    int fd = fdOf(context);
    if (fd <= STDERR_FILENO) return 0;
    if (::close(fd) != 0) {
        raiseErrno("close()");
        return -1;
    }
    return 0;
}

int streamRead(void *context, char *buffer, int len) {
    if (context == nullptr || buffer == nullptr || len < 0) return -1;
    FILE *file = static_cast<FILE *>(context);
    size_t n = std::fread(buffer, 1, static_cast<size_t>(len), file);
    if (n == 0 && std::ferror(file)) {
        raiseErrno("fread()");
        return -1;
    }
    return static_cast<int>(n);
}

int streamWrite(void *context, const char *buffer, int len) {
    if (context == nullptr || buffer == nullptr || len < 0) return -1;
    if (len == 0) return 0;
    FILE *file = static_cast<FILE *>(context);
    // fwrite itself writes until done or failed.
    size_t n = std::fwrite(buffer, 1, static_cast<size_t>(len), file);
    if (n < static_cast<size_t>(len)) {
        raiseErrno("fwrite()");
        return -1;
    }
    return len;
}

// Input streams belong to the caller and are left as they are.
int streamKeepOpen(void *) { return 0; }

int streamFlush(void *context) {
    if (context == nullptr) return -1;
    if (std::fflush(static_cast<FILE *>(context)) != 0) {
        raiseErrno("fflush()");
        return -1;
    }
    return 0;
}

int endOfInput(void *, char *, int) { return 0; }

}  // namespace orvex::io

using namespace orvex::io;

extern "C" {

ORVEX_API int xmlFileMatch(const char *) { return 1; }

ORVEX_API void *xmlFileOpen(const char *filename) {
    if (filename == nullptr) return nullptr;
    FILE *file = openExisting(filename);
    if (file == nullptr && worthUnescaping(filename)) {
        char *unescaped = xmlURIUnescapeString(filename, 0, nullptr);
        if (unescaped != nullptr) {
            file = openExisting(unescaped);
            xmlFree(unescaped);
        }
    }
    return file;
}

ORVEX_API int xmlFileRead(void *context, char *buffer, int len) {
    return streamRead(context, buffer, len);
}

ORVEX_API int xmlFileClose(void *context) {
    if (context == nullptr) return -1;
    FILE *file = static_cast<FILE *>(context);
    if (file == stdin) return 0;
    if (file == stdout || file == stderr) return streamFlush(file);
    if (std::fclose(file) != 0) {
        raiseErrno("fclose()");
        return -1;
    }
    return 0;
}

}  // extern "C"
