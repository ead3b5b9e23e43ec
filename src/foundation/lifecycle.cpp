// Start-up and shutdown of the whole library, the version check and the
// allocator hook setters.
//
// xmlInitParser runs every subsystem's one-time initialisation under the
// start-up lock, with a lock-free fast path once the library is initialised.
// xmlCleanupParser releases all process-wide state again and must be the
// last call, made when no other thread uses the library.
#include <atomic>
#include <cstdio>
#include <mutex>

#include <orvex/HTMLparser.h>
#include <orvex/SAX2.h>
#include <orvex/catalog.h>
#include <orvex/dict.h>
#include <orvex/encoding.h>
#include <orvex/globals.h>
#include <orvex/relaxng.h>
#include <orvex/threads.h>
#include <orvex/xmlIO.h>
#include <orvex/xmlschemastypes.h>
#include <orvex/xmlversion.h>
#include <orvex/xpath.h>

#include "foundation/foundation.h"

namespace {
// Written under startupLock but read without it on the fast path, hence the acquire and release
// pairing.
std::atomic<bool> initialized{false};
std::mutex startupLock;
}  // namespace

extern "C" {

// No step below may call xmlInitParser again on this thread: the flag is still false, and
// startupLock is not recursive.
ORVEX_API void xmlInitParser(void) {
    if (initialized.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(startupLock);
    // Another thread may have finished the work while this one waited for the lock. A relaxed load
    // is enough because the mutex already orders it.
    if (initialized.load(std::memory_order_relaxed)) return;
    // The default is set up just when no other handler is in place, so one installed by the
    // application before start-up is kept.
    if (xmlGenericError == orvex::defaultGenericError || xmlGenericError == nullptr)
        initGenericErrorDefaultFunc(nullptr);
    xmlInitGlobals();
    xmlInitThreads();
    xmlInitMemory();
    xmlInitCharEncodingHandlers();
    xmlDefaultSAXHandlerInit();
    xmlRegisterDefaultInputCallbacks();
    xmlRegisterDefaultOutputCallbacks();
    htmlInitAutoClose();
    htmlDefaultSAXHandlerInit();
    xmlXPathInit();
    // Must stay last: a thread that sees true skips the lock and relies on the steps above being
    // complete.
    initialized.store(true, std::memory_order_release);
}

// Does nothing unless the library is initialised, so a second call in a row is harmless. Clearing
// the flag at the end lets a later xmlInitParser run the whole start-up again.
ORVEX_API void xmlCleanupParser(void) {
    std::lock_guard<std::mutex> lock(startupLock);
    if (!initialized.load(std::memory_order_relaxed)) return;
    xmlCleanupCharEncodingHandlers();
    xmlCatalogCleanup();
    xmlDictCleanup();
    xmlCleanupInputCallbacks();
    xmlCleanupOutputCallbacks();
    xmlSchemaCleanupTypes();
    xmlRelaxNGCleanupTypes();
    xmlCleanupGlobals();
    // Has to precede xmlCleanupThreads, which frees the blocks where threads other than the main
    // one keep their last error.
    xmlResetLastError();
    xmlCleanupThreads();
    xmlCleanupMemory();
    initialized.store(false, std::memory_order_release);
}

// The version is read as major * 10000 plus the rest. 20710 gives major 2 and 207, so nothing is
// reported; 20800 gives 208 and a warning; 10900 gives major 1 and the fatal message. 30000
// triggers both. Despite the wording, the function returns normally.
ORVEX_API void xmlCheckVersion(int version) {
    int major = version / 10000;
    xmlInitParser();
    if (major != 2) {
        xmlGenericError(xmlGenericErrorContext,
                        "Fatal: program compiled against orvex %d using orvex %d\n", major, 2);
        // Repeated on standard error, so the mismatch shows even if the installed handler discards
        // messages.
        std::fprintf(stderr, "Fatal: program compiled against orvex %d using orvex %d\n", major, 2);
    }
    if (version / 100 > 207) {
        xmlGenericError(xmlGenericErrorContext,
                        "Warning: program compiled against orvex %d using older %d\n",
                        version / 100, 207);
    }
}

// Either the whole set is replaced or, if one function is null, none of it. No lock is taken, so
// call it before other threads allocate, and before memory exists that the new free function could
// not release.
ORVEX_API int xmlMemSetup(xmlFreeFunc freeFunc, xmlMallocFunc mallocFunc, xmlReallocFunc reallocFunc,
                          xmlStrdupFunc strdupFunc) {
    if (freeFunc == nullptr || mallocFunc == nullptr || reallocFunc == nullptr || strdupFunc == nullptr)
        return -1;
    xmlFree = freeFunc;
    xmlMalloc = mallocFunc;
    // With no separate function for atomic allocations, the ordinary one serves both;
    // xmlGcMemSetup takes the two apart.
    xmlMallocAtomic = mallocFunc;
    xmlRealloc = reallocFunc;
    xmlMemStrdup = strdupFunc;
    return 0;
}

// Null out-pointers are skipped, so a caller can ask for a single hook. xmlMallocAtomic is not
// reported here; xmlGcMemGet returns it.
ORVEX_API int xmlMemGet(xmlFreeFunc *freeFunc, xmlMallocFunc *mallocFunc, xmlReallocFunc *reallocFunc,
                        xmlStrdupFunc *strdupFunc) {
    if (freeFunc != nullptr) *freeFunc = xmlFree;
    if (mallocFunc != nullptr) *mallocFunc = xmlMalloc;
    if (reallocFunc != nullptr) *reallocFunc = xmlRealloc;
    if (strdupFunc != nullptr) *strdupFunc = xmlMemStrdup;
    return 0;
}

ORVEX_API int xmlGcMemSetup(xmlFreeFunc freeFunc, xmlMallocFunc mallocFunc, xmlMallocFunc mallocAtomicFunc,
                            xmlReallocFunc reallocFunc, xmlStrdupFunc strdupFunc) {
    // As in xmlMemSetup, the test comes before the first assignment, so a rejected call leaves the
    // hooks unchanged.
    if (freeFunc == nullptr || mallocFunc == nullptr || mallocAtomicFunc == nullptr ||
        reallocFunc == nullptr || strdupFunc == nullptr)
        return -1;
    xmlFree = freeFunc;
    xmlMalloc = mallocFunc;
    xmlMallocAtomic = mallocAtomicFunc;
    xmlRealloc = reallocFunc;
    xmlMemStrdup = strdupFunc;
    return 0;
}

ORVEX_API int xmlGcMemGet(xmlFreeFunc *freeFunc, xmlMallocFunc *mallocFunc, xmlMallocFunc *mallocAtomicFunc,
                          xmlReallocFunc *reallocFunc, xmlStrdupFunc *strdupFunc) {
    if (freeFunc != nullptr) *freeFunc = xmlFree;
    if (mallocFunc != nullptr) *mallocFunc = xmlMalloc;
    if (mallocAtomicFunc != nullptr) *mallocAtomicFunc = xmlMallocAtomic;
    if (reallocFunc != nullptr) *reallocFunc = xmlRealloc;
    if (strdupFunc != nullptr) *strdupFunc = xmlMemStrdup;
    return 0;
}

}
