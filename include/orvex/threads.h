/*
 * threads.h: mutexes, recursive mutexes and thread identity.
 */
#ifndef ORVEX_THREADS_H
#define ORVEX_THREADS_H

#include <orvex/xmlexports.h>

/* Declares two lock types whose structs stay incomplete here, so callers handle them only through
   pointers from the matching New call and give them back to the matching Free call. */
ORVEX_BEGIN_DECLS

typedef struct _xmlMutex xmlMutex;
typedef xmlMutex *xmlMutexPtr;
typedef struct _xmlRMutex xmlRMutex;
typedef xmlRMutex *xmlRMutexPtr;

ORVEX_API xmlMutexPtr xmlNewMutex(void);
ORVEX_API void xmlMutexLock(xmlMutexPtr tok);
ORVEX_API void xmlMutexUnlock(xmlMutexPtr tok);
ORVEX_API void xmlFreeMutex(xmlMutexPtr tok);

ORVEX_API xmlRMutexPtr xmlNewRMutex(void);
/* The owning thread may lock again without blocking itself; two locks need two unlocks before
   another thread gets in. */
ORVEX_API void xmlRMutexLock(xmlRMutexPtr tok);
ORVEX_API void xmlRMutexUnlock(xmlRMutexPtr tok);
ORVEX_API void xmlFreeRMutex(xmlRMutexPtr tok);

ORVEX_API void xmlInitThreads(void);
ORVEX_API void xmlCleanupThreads(void);
ORVEX_API int xmlGetThreadId(void);
ORVEX_API int xmlIsMainThread(void);
ORVEX_API void xmlLockLibrary(void);
ORVEX_API void xmlUnlockLibrary(void);

ORVEX_END_DECLS

#endif
