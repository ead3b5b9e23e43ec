// Error reports of the I/O layer: the fixed message table of the I/O codes,
// the mapping from errno values to codes, and the loading-error report that
// goes through a parser context's callbacks.

#include <cerrno>

#include <orvex/xmlerror.h>

#include "io/xmlio_internal.h"

namespace orvex::io {
namespace {

// Messages of the codes XML_IO_UNKNOWN (1500) to XML_IO_EAFNOSUPPORT (1556),
// in order. The spelling of the last ones is part of the interface.
constexpr const char *kMessages[] = {
    "Unknown IO error",                      /* 1500 */
    "Permission denied",                     /* EACCES */
    "Resource temporarily unavailable",      /* EAGAIN */
    "Bad file descriptor",                   /* EBADF */
    "Bad message",                           /* EBADMSG */
    "Resource busy",                         /* EBUSY */
    "Operation canceled",                    /* ECANCELED */
    "No child processes",                    /* ECHILD */
    "Resource deadlock avoided",             /* EDEADLK */
    "Domain error",                          /* EDOM */
    "File exists",                           /* EEXIST */
    "Bad address",                           /* EFAULT */
    "File too large",                        /* EFBIG */
    "Operation in progress",                 /* EINPROGRESS */
    "Interrupted function call",             /* EINTR */
    "Invalid argument",                      /* EINVAL */
    "Input/output error",                    /* EIO */
    "Is a directory",                        /* EISDIR */
    "Too many open files",                   /* EMFILE */
    "Too many links",                        /* EMLINK */
    "Inappropriate message buffer length",   /* EMSGSIZE */
    "Filename too long",                     /* ENAMETOOLONG */
    "Too many open files in system",         /* ENFILE */
    "No such device",                        /* ENODEV */
    "No such file or directory",             /* ENOENT */
    "Exec format error",                     /* ENOEXEC */
    "No locks available",                    /* ENOLCK */
    "Not enough space",                      /* ENOMEM */
    "No space left on device",               /* ENOSPC */
    "Function not implemented",              /* ENOSYS */
    "Not a directory",                       /* ENOTDIR */
    "Directory not empty",                   /* ENOTEMPTY */
    "Not supported",                         /* ENOTSUP */
    "Inappropriate I/O control operation",   /* ENOTTY */
    "No such device or address",             /* ENXIO */
    "Operation not permitted",               /* EPERM */
    "Broken pipe",                           /* EPIPE */
    "Result too large",                      /* ERANGE */
    "Read-only file system",                 /* EROFS */
    "Invalid seek",                          /* ESPIPE */
    "No such process",                       /* ESRCH */
    "Operation timed out",                   /* ETIMEDOUT */
    "Improper link",                         /* EXDEV */
    "Attempt to load network entity %s",     /* 1543 */
    "encoder error",                         /* 1544 */
    "flush error",                           /* 1545 */
    "write error",                           /* 1546 */
    "no input",                              /* 1547 */
    "buffer full",                           /* 1548 */
    "loading error",                         /* 1549 */
    "not a socket",                          /* ENOTSOCK */
    "already connected",                     /* EISCONN */
    "connection refused",                    /* ECONNREFUSED */
    "unreachable network",                   /* ENETUNREACH */
    "adddress in use",                       /* EADDRINUSE */
    "already in use",                        /* EALREADY */
    "unknown address familly",               /* EAFNOSUPPORT */
};
constexpr int kFirstCode = XML_IO_UNKNOWN;
constexpr int kLastCode = XML_IO_EAFNOSUPPORT;
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == kLastCode - kFirstCode + 1);

struct ErrnoCode {
    int err;
    int code;
};

// Every errno value the platform has a message for in the table.
constexpr ErrnoCode kErrnoCodes[] = {
    {EACCES, XML_IO_EACCES},           {EAGAIN, XML_IO_EAGAIN},
    {EBADF, XML_IO_EBADF},             {EBADMSG, XML_IO_EBADMSG},
    {EBUSY, XML_IO_EBUSY},             {ECANCELED, XML_IO_ECANCELED},
    {ECHILD, XML_IO_ECHILD},           {EDEADLK, XML_IO_EDEADLK},
    {EDOM, XML_IO_EDOM},               {EEXIST, XML_IO_EEXIST},
    {EFAULT, XML_IO_EFAULT},           {EFBIG, XML_IO_EFBIG},
    {EINPROGRESS, XML_IO_EINPROGRESS}, {EINTR, XML_IO_EINTR},
    {EINVAL, XML_IO_EINVAL},           {EIO, XML_IO_EIO},
    {EISDIR, XML_IO_EISDIR},           {EMFILE, XML_IO_EMFILE},
    {EMLINK, XML_IO_EMLINK},           {EMSGSIZE, XML_IO_EMSGSIZE},
    {ENAMETOOLONG, XML_IO_ENAMETOOLONG}, {ENFILE, XML_IO_ENFILE},
    {ENODEV, XML_IO_ENODEV},           {ENOENT, XML_IO_ENOENT},
    {ENOEXEC, XML_IO_ENOEXEC},         {ENOLCK, XML_IO_ENOLCK},
    {ENOMEM, XML_IO_ENOMEM},           {ENOSPC, XML_IO_ENOSPC},
    {ENOSYS, XML_IO_ENOSYS},           {ENOTDIR, XML_IO_ENOTDIR},
    {ENOTEMPTY, XML_IO_ENOTEMPTY},     {ENOTSUP, XML_IO_ENOTSUP},
    {ENOTTY, XML_IO_ENOTTY},           {ENXIO, XML_IO_ENXIO},
    {EPERM, XML_IO_EPERM},             {EPIPE, XML_IO_EPIPE},
    {ERANGE, XML_IO_ERANGE},           {EROFS, XML_IO_EROFS},
    {ESPIPE, XML_IO_ESPIPE},           {ESRCH, XML_IO_ESRCH},
    {ETIMEDOUT, XML_IO_ETIMEDOUT},     {EXDEV, XML_IO_EXDEV},
    {ENOTSOCK, XML_IO_ENOTSOCK},       {EISCONN, XML_IO_EISCONN},
    {ECONNREFUSED, XML_IO_ECONNREFUSED}, {ENETUNREACH, XML_IO_ENETUNREACH},
    {EADDRINUSE, XML_IO_EADDRINUSE},   {EALREADY, XML_IO_EALREADY},
    {EAFNOSUPPORT, XML_IO_EAFNOSUPPORT},
};

const char *messageFor(int code) {
    if (code < kFirstCode || code > kLastCode) return kMessages[0];
    return kMessages[code - kFirstCode];
}

}  // namespace

int codeForErrno(int err) {
    // Aliases (EWOULDBLOCK, EDEADLOCK, EOPNOTSUPP) share values with the
    // names above on this platform; the first match wins.
    for (const ErrnoCode &entry : kErrnoCodes)
        if (entry.err == err) return entry.code;
    return XML_IO_UNKNOWN;
}

void raiseIOError(int code, const char *extra) {
    if (code < kFirstCode || code > kLastCode) code = XML_IO_UNKNOWN;
    __xmlSimpleError(XML_DOMAIN_IO, code, nullptr, messageFor(code), extra);
}

void raiseErrno(const char *extra) { raiseIOError(codeForErrno(errno), extra); }

void raiseNoMemory(const char *what) {
    __xmlSimpleError(XML_DOMAIN_IO, XML_ERR_NO_MEMORY, nullptr, nullptr, what);
}

void raiseLoadError(xmlParserCtxtPtr ctxt, const char *format, const char *name) {
    xmlStructuredErrorFunc schannel = nullptr;
    xmlGenericErrorFunc channel = nullptr;
    void *data = nullptr;
    xmlErrorLevel level = XML_LEVEL_WARNING;
    if (ctxt != nullptr) {
        // A parser that has stopped reports nothing more.
        if (ctxt->saxDisabled && ctxt->state == XML_PARSER_EOF) return;
        if (ctxt->saxHandler != nullptr) {
            if (ctxt->validating) {
                channel = ctxt->saxHandler->error;
                level = XML_LEVEL_ERROR;
            } else {
                channel = ctxt->saxHandler->warning;
            }
            if (ctxt->saxHandler->initialized == XML_SAX2_MAGIC)
                schannel = ctxt->saxHandler->structuredError;
        }
        data = ctxt->callbackData;
    }
    __xmlRaiseError(schannel, channel, data, ctxt, nullptr, XML_DOMAIN_IO, XML_IO_LOAD_ERROR, level,
                    nullptr, 0, name, nullptr, nullptr, 0, 0, format, name);
}

}  // namespace orvex::io
