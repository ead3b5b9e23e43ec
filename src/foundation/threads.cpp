// Mutexes, recursive mutexes and the library-level lock calls.
//
// Both kinds are recursive: a Windows mutex object, which xmlMutex models,
// may be taken again by its owner, so a plain mutex here must not deadlock
// in that case either. xmlRMutex also counts its depth.
#include <cstdlib>
#include <mutex>
#include <new>

#include <orvex/globals.h>
#include <orvex/threads.h>

struct _xmlMutex {
    std::recursive_mutex lock;
};

struct _xmlRMutex {
    std::recursive_mutex lock;
    int depth;
};

extern "C" {

ORVEX_API xmlMutexPtr xmlNewMutex(void) {
    void *mem = xmlMalloc(sizeof(xmlMutex));
    if (mem == nullptr) return nullptr;
    return new (mem) xmlMutex();
}

ORVEX_API void xmlMutexLock(xmlMutexPtr tok) {
    if (tok != nullptr) tok->lock.lock();
}

ORVEX_API void xmlMutexUnlock(xmlMutexPtr tok) {
    if (tok != nullptr) tok->lock.unlock();
}

ORVEX_API void xmlFreeMutex(xmlMutexPtr tok) {
    if (tok == nullptr) return;
    tok->~xmlMutex();
    xmlFree(tok);
}

// The recursive mutex uses the runtime allocator: the dictionaries create it
// and it must outlive any replacement of the hooks.
ORVEX_API xmlRMutexPtr xmlNewRMutex(void) {
    void *mem = std::malloc(sizeof(xmlRMutex));
    if (mem == nullptr) return nullptr;
    auto *m = new (mem) xmlRMutex();
    m->depth = 0;
    return m;
}

ORVEX_API void xmlRMutexLock(xmlRMutexPtr tok) {
    if (tok == nullptr) return;
    tok->lock.lock();
    tok->depth++;
}

ORVEX_API void xmlRMutexUnlock(xmlRMutexPtr tok) {
    if (tok == nullptr) return;
    tok->depth--;
    tok->lock.unlock();
}

ORVEX_API void xmlFreeRMutex(xmlRMutexPtr tok) {
    if (tok == nullptr) return;
    tok->~xmlRMutex();
    std::free(tok);
}

// No library-wide lock exists; these remain for callers of earlier versions.
ORVEX_API void xmlLockLibrary(void) {}
ORVEX_API void xmlUnlockLibrary(void) {}

}
