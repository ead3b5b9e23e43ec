// Private interface between the files of the foundation: the pieces of the
// settings, error and allocator modules that other library code reaches but
// callers never see.
#pragma once

#include <atomic>

#include <orvex/globals.h>

namespace orvex {

// The generic error function installed by default. It writes to the
// thread's xmlGenericErrorContext as a stream, or to standard error when that
// context is empty or was last set by the structured-error setter.
void defaultGenericError(void *ctx, const char *msg, ...) ORVEX_PRINTF(2, 3);

// Per-thread state that is not part of xmlGlobalState.
struct ThreadExtras {
    // Set when xmlGenericErrorContext was last written by a structured-error
    // setter, so the default function must not treat it as a stream.
    int structuredOwnsErrorContext;
};
ThreadExtras *threadExtras();

// Set once any register or deregister node callback has been installed, so
// that node constructors pay nothing otherwise.
extern std::atomic<int> nodeCallbacksInstalled;

// Whether xmlMalloc and xmlFree are still the C runtime's, so memory may
// come from elsewhere without a custom allocator or the debug allocator
// missing it.
bool usesDefaultAllocator();

// Duplicates a C string through xmlStrdup; the initial xmlMemStrdup hook.
char *strdupHook(const char *str);

}  // namespace orvex
