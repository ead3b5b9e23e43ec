// The library's settings in their three places: the main thread's copies
// (exported variables), the thread defaults that seed new per-thread blocks,
// and the per-thread xmlGlobalState blocks themselves, with the registry that
// owns the blocks and releases them at thread exit.
//
// The main thread is the first thread that touches a setting; it reads and
// writes the exported variables. Every other thread gets a block allocated
// with the runtime allocator on its first access.
#define ORVEX_NO_SETTING_MACROS 1

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <orvex/SAX2.h>
#include <orvex/globals.h>
#include <orvex/threads.h>
#include <orvex/xmlversion.h>

#include "foundation/foundation.h"
#include "foundation/platform/thread.h"

namespace orvex::io {
// Both built-in creators are declared here because the thread-default filename setters further
// down hand them back in place of a null seed.
xmlParserInputBufferPtr builtinInputBufferCreateFilename(const char *URI, int enc);
xmlOutputBufferPtr builtinOutputBufferCreateFilename(const char *URI, xmlCharEncodingHandlerPtr encoder,
                                                     int compression);
}  // namespace orvex::io

// Integer settings that have a thread default: (suffix after "xml", initial).
#define ORVEX_INT_SETTINGS(X)                \
    X(BufferAllocScheme, 1)                  \
    X(DefaultBufferSize, 4096)               \
    X(SubstituteEntitiesDefaultValue, 0)     \
    X(DoValidityCheckingDefaultValue, 0)     \
    X(GetWarningsDefaultValue, 1)            \
    X(KeepBlanksDefaultValue, 1)             \
    X(LineNumbersDefaultValue, 0)            \
    X(LoadExtDtdDefaultValue, 0)             \
    X(ParserDebugEntities, 0)                \
    X(PedanticParserDefaultValue, 0)         \
    X(SaveNoEmptyTags, 0)                    \
    X(IndentTreeOutput, 1)

namespace {

constexpr const char *kDefaultIndent = "  ";

// The hooks point at these wrappers rather than at std::malloc and its kin, so
// usesDefaultAllocator can recognise the initial state by comparing addresses. An application that
// installs std::malloc itself therefore counts as having its own allocator.
void *runtimeMalloc(size_t size) { return std::malloc(size); }
void *runtimeRealloc(void *p, size_t size) { return std::realloc(p, size); }
void runtimeFree(void *p) { std::free(p); }

}  // namespace

namespace orvex {
char *strdupHook(const char *str) {
    return reinterpret_cast<char *>(xmlStrdup(reinterpret_cast<const xmlChar *>(str)));
}
// The setters in this file raise this to 1 and do not lower it again, even when they install
// nullptr. A reader that finds 1 must still test the callback itself before calling it.
std::atomic<int> nodeCallbacksInstalled{0};
bool usesDefaultAllocator() { return xmlMalloc == runtimeMalloc && xmlFree == runtimeFree; }
}  // namespace orvex

extern "C" {

// Allocator hooks.
ORVEX_API xmlFreeFunc xmlFree = runtimeFree;
// The allocator hooks have no accessor below, so one set serves the whole process, unlike the
// settings that each thread holds separately.
ORVEX_API xmlMallocFunc xmlMalloc = runtimeMalloc;
ORVEX_API xmlMallocFunc xmlMallocAtomic = runtimeMalloc;
ORVEX_API xmlReallocFunc xmlRealloc = runtimeRealloc;
ORVEX_API xmlStrdupFunc xmlMemStrdup = orvex::strdupHook;

ORVEX_API int xmlParserMaxDepth = 256;

// The main thread's copies.
ORVEX_API const char *xmlParserVersion = ORVEX_VERSION_STRING;
ORVEX_API xmlSAXLocator xmlDefaultSAXLocator = {xmlSAX2GetPublicId, xmlSAX2GetSystemId,
                                               xmlSAX2GetLineNumber, xmlSAX2GetColumnNumber};
// The three handler tables start zeroed here, whereas a per-thread block has its tables filled by
// xmlInitializeGlobalState.
ORVEX_API xmlSAXHandlerV1 xmlDefaultSAXHandler = {};
ORVEX_API xmlSAXHandlerV1 docbDefaultSAXHandler = {};
ORVEX_API xmlSAXHandlerV1 htmlDefaultSAXHandler = {};
ORVEX_API xmlGenericErrorFunc xmlGenericError = orvex::defaultGenericError;
ORVEX_API xmlStructuredErrorFunc xmlStructuredError = nullptr;
ORVEX_API void *xmlGenericErrorContext = nullptr;
ORVEX_API int oldXMLWDcompatibility = 0;
#define ORVEX_DEFINE_MAIN(suffix, initial) ORVEX_API int xml##suffix = initial;
// Each entry becomes one exported variable: X(DefaultBufferSize, 4096) yields int
// xmlDefaultBufferSize = 4096. The same list generates the seeds, the seeding assignments, the
// accessors and the xmlThrDef setters, so a new entry also needs an xml-prefixed int field in
// xmlGlobalState.
ORVEX_INT_SETTINGS(ORVEX_DEFINE_MAIN)
#undef ORVEX_DEFINE_MAIN
ORVEX_API const char *xmlTreeIndentString = kDefaultIndent;
ORVEX_API xmlRegisterNodeFunc xmlRegisterNodeDefaultValue = nullptr;
ORVEX_API xmlDeregisterNodeFunc xmlDeregisterNodeDefaultValue = nullptr;
ORVEX_API xmlError xmlLastError = {};
ORVEX_API xmlParserInputBufferCreateFilenameFunc xmlParserInputBufferCreateFilenameValue = nullptr;
ORVEX_API xmlOutputBufferCreateFilenameFunc xmlOutputBufferCreateFilenameValue = nullptr;

}  // extern "C"

namespace {

// Seeds of the blocks created from now on; guarded by thrDefMutex.
struct ThreadDefaults {
    xmlGenericErrorFunc genericError = orvex::defaultGenericError;
    xmlStructuredErrorFunc structuredError = nullptr;
    void *genericErrorContext = nullptr;
    // Tells whose context genericErrorContext is: 1 after the structured setter, 0 after the
    // generic one. The two seeds must change together under thrDefMutex, or the default error
    // function could take a structured handler's data for a stream.
    int structuredOwnsErrorContext = 0;
#define ORVEX_DEFINE_SEED(suffix, initial) int suffix = initial;
    ORVEX_INT_SETTINGS(ORVEX_DEFINE_SEED)
#undef ORVEX_DEFINE_SEED
    const char *treeIndentString = kDefaultIndent;
    xmlRegisterNodeFunc registerNode = nullptr;
    xmlDeregisterNodeFunc deregisterNode = nullptr;
    xmlParserInputBufferCreateFilenameFunc inputCreator = nullptr;
    xmlOutputBufferCreateFilenameFunc outputCreator = nullptr;
};

// A changed seed reaches blocks created afterwards. Existing blocks and the main thread's exported
// variables keep their values.
ThreadDefaults threadDefaults;
// A recursive mutex: a seed setter may run inside a callback of the block
// initialisation on the same thread.
std::recursive_mutex thrDefMutex;

// A per-thread block with the state that callers never see.
struct ThreadBlock {
    xmlGlobalState gs;
    orvex::ThreadExtras extras;
};

// Registry cell; the thread's slot holds the cell, not the block.
struct RegistryCell {
    // Null once the block has been released; currentBlock treats such a cell as if the thread had
    // no block.
    ThreadBlock *block;
    RegistryCell *prev;
    RegistryCell *next;
};

// Guards the list links, registryHead, and the creation and destruction of threadSlot. The list is
// what lets xmlCleanupThreads reach the blocks of other threads, since the slot yields just the
// caller's own cell.
std::mutex registryMutex;
RegistryCell *registryHead = nullptr;
orvex::platform::ThreadSlot threadSlot;

// Stands in for ThreadBlock::extras on the main thread, whose settings live in the exported
// variables instead of a block.
orvex::ThreadExtras mainExtras = {0};

// Main-thread identity: fixed by the first caller, never reset.
std::atomic<int> identityState{0};  // 0 unset, 1 being fixed, 2 fixed
// A plain int suffices: it is written once, between states 1 and 2, and read after an acquire load
// has seen state 2.
int mainThreadId = 0;
thread_local int threadRole = 0;    // 0 unknown, 1 main, 2 other

// The error is reset while its storage still exists. std::free matches the std::calloc in
// createBlock, so replacing the xmlFree hook has no effect on blocks; the two calls must change
// together.
void releaseBlock(ThreadBlock *block) {
    xmlResetError(&block->gs.xmlLastError);
    std::free(block);
}

// The caller must hold registryMutex. A null prev marks the head: in a list A, B, removing A makes
// B the head with a null prev, and removing B leaves A with a null next.
void unlinkCell(RegistryCell *cell) {
    if (cell->prev != nullptr)
        cell->prev->next = cell->next;
    else
        registryHead = cell->next;
    if (cell->next != nullptr) cell->next->prev = cell->prev;
}

// Thread-exit hook of the slot.
void onThreadExit(void *value) {
    auto *cell = static_cast<RegistryCell *>(value);
    if (cell == nullptr) return;
    if (cell->block != nullptr) {
        releaseBlock(cell->block);
        cell->block = nullptr;
    }
    {
        // The cell must leave the list before it is freed, otherwise xmlCleanupThreads or a
        // neighbour's unlinkCell would follow a dangling pointer.
        std::lock_guard<std::mutex> lock(registryMutex);
        unlinkCell(cell);
    }
    std::free(cell);
}

// Testing and creating under one lock keeps two threads on their first access from both creating
// the slot. After xmlCleanupThreads has destroyed it, the next call creates it again.
bool ensureSlot() {
    std::lock_guard<std::mutex> lock(registryMutex);
    if (threadSlot.exists()) return true;
    return threadSlot.create(onThreadExit);
}

// Used when a thread's block cannot be allocated: the thread still gets
// settings of its own, at their defaults, so no other thread's copy is touched.
thread_local ThreadBlock fallbackBlock;
thread_local bool fallbackReady = false;

// The block is thread-local storage, so it is not linked into the registry and must not be passed
// to releaseBlock, which would call std::free on it. The ready flag is set after the seeding, so
// later calls return the same block with the thread's changes kept.
ThreadBlock *fallback() {
    if (!fallbackReady) {
        std::memset(&fallbackBlock, 0, sizeof(fallbackBlock));
        xmlInitializeGlobalState(&fallbackBlock.gs);
        fallbackReady = true;
    }
    return &fallbackBlock;
}

// Builds the block completely before linking its cell and storing it in the slot. On failure it
// returns nullptr with nothing linked, and currentBlock turns to the fallback.
ThreadBlock *createBlock() {
    if (!ensureSlot()) return nullptr;
    auto *block = static_cast<ThreadBlock *>(std::calloc(1, sizeof(ThreadBlock)));
    auto *cell = static_cast<RegistryCell *>(std::malloc(sizeof(RegistryCell)));
    if (block == nullptr || cell == nullptr) {
        // Either allocation may have succeeded alone; std::free accepts the null one.
        std::free(block);
        std::free(cell);
        return nullptr;
    }
    xmlInitializeGlobalState(&block->gs);
    {
        // This flag is not a field of xmlGlobalState, so xmlInitializeGlobalState cannot seed it
        // and it is copied here.
        std::lock_guard<std::recursive_mutex> lock(thrDefMutex);
        block->extras.structuredOwnsErrorContext = threadDefaults.structuredOwnsErrorContext;
    }
    cell->block = block;
    cell->prev = nullptr;
    {
        // New cells go in at the head, which is why prev was set to null above and why unlinkCell
        // may read a null prev as "first in the list".
        std::lock_guard<std::mutex> lock(registryMutex);
        cell->next = registryHead;
        if (registryHead != nullptr) registryHead->prev = cell;
        registryHead = cell;
    }
    // From here on currentBlock finds the block through the slot, and onThreadExit is responsible
    // for releasing it.
    threadSlot.set(cell);
    return block;
}

// Looks in the slot first, then at a fallback already in use, and creates a block last. The result
// is not null, so callers dereference it without a test.
ThreadBlock *currentBlock() {
    auto *cell = static_cast<RegistryCell *>(threadSlot.get());
    if (cell != nullptr && cell->block != nullptr) return cell->block;
    // A thread whose block could not be allocated keeps its fallback; this
    // also ends the lookup made by the report of that failure itself.
    if (fallbackReady) return &fallbackBlock;
    ThreadBlock *block = createBlock();
    if (block == nullptr) {
        block = fallback();
        // The handler is taken from the fallback block itself, so the message goes to the seeded
        // error function and context.
        block->gs.xmlGenericError(block->gs.xmlGenericErrorContext,
                                  "xmlGetGlobalState: out of memory\n");
    }
    return block;
}

// The role is worked out once per thread and then read from thread-local storage, which spares
// each accessor the atomic load and the thread id lookup. Caching is valid because the main
// identity does not change once fixed.
inline bool isMain() {
    if (threadRole == 0) threadRole = xmlIsMainThread() ? 1 : 2;
    return threadRole == 1;
}

}  // namespace

namespace orvex {
ThreadExtras *threadExtras() { return isMain() ? &mainExtras : &currentBlock()->extras; }
}  // namespace orvex

extern "C" {

// The exchange from 0 to 1 picks one thread to record its id; the release store of 2 publishes it.
// If threads 5 and 9 race and 5 wins, 9 yields until it sees 2, compares 5 with 9 and returns 0,
// while 5 returns 1.
ORVEX_API int xmlIsMainThread(void) {
    int state = identityState.load(std::memory_order_acquire);
    if (state != 2) {
        int expected = 0;
        if (identityState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            mainThreadId = orvex::platform::currentThreadId();
            identityState.store(2, std::memory_order_release);
        } else {
            while (identityState.load(std::memory_order_acquire) != 2)
                orvex::platform::yieldThread();
        }
    }
    return mainThreadId == orvex::platform::currentThreadId() ? 1 : 0;
}

ORVEX_API int xmlGetThreadId(void) { return orvex::platform::currentThreadId(); }

ORVEX_API void xmlInitGlobals(void) {}

// Fills a block with fixed values first, then with the seeds, holding thrDefMutex throughout so
// that no setter changes a seed halfway. A null gs is ignored.
ORVEX_API void xmlInitializeGlobalState(xmlGlobalStatePtr gs) {
    if (gs == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(thrDefMutex);
    gs->xmlParserVersion = ORVEX_VERSION_STRING;
    gs->xmlDefaultSAXLocator = {xmlSAX2GetPublicId, xmlSAX2GetSystemId, xmlSAX2GetLineNumber,
                                xmlSAX2GetColumnNumber};
    initxmlDefaultSAXHandler(&gs->xmlDefaultSAXHandler, 1);
    initdocbDefaultSAXHandler(&gs->docbDefaultSAXHandler);
    inithtmlDefaultSAXHandler(&gs->htmlDefaultSAXHandler);
    gs->xmlFree = runtimeFree;
    gs->xmlMalloc = runtimeMalloc;
    gs->xmlMallocAtomic = runtimeMalloc;
    gs->xmlRealloc = runtimeRealloc;
    gs->xmlMemStrdup = orvex::strdupHook;
    gs->oldXMLWDcompatibility = 0;
    gs->xmlGenericError = threadDefaults.genericError;
    gs->xmlStructuredError = threadDefaults.structuredError;
    gs->xmlGenericErrorContext = threadDefaults.genericErrorContext;
#define ORVEX_SEED_FIELD(suffix, initial) gs->xml##suffix = threadDefaults.suffix;
    ORVEX_INT_SETTINGS(ORVEX_SEED_FIELD)
#undef ORVEX_SEED_FIELD
    gs->xmlTreeIndentString = threadDefaults.treeIndentString;
    gs->xmlRegisterNodeDefaultValue = threadDefaults.registerNode;
    gs->xmlDeregisterNodeDefaultValue = threadDefaults.deregisterNode;
    gs->xmlParserInputBufferCreateFilenameValue = threadDefaults.inputCreator;
    gs->xmlOutputBufferCreateFilenameValue = threadDefaults.outputCreator;
    // The old contents are overwritten, not released, which suits raw memory. Passing a state that
    // still holds an error would lose whatever that error owns.
    std::memset(&gs->xmlLastError, 0, sizeof(gs->xmlLastError));
}

// Returns a block on the main thread too, separate from the exported variables that the accessors
// use there.
ORVEX_API xmlGlobalStatePtr xmlGetGlobalState(void) {
    (void)isMain();  // fixes the main-thread identity on the first call
    return &currentBlock()->gs;
}

ORVEX_API void xmlInitThreads(void) {}

// Frees the registered blocks of all threads, so pointers obtained earlier from xmlGetGlobalState
// or, on other threads, from the accessors become invalid. The main-thread identity survives.
ORVEX_API void xmlCleanupThreads(void) {
    std::lock_guard<std::mutex> lock(registryMutex);
    if (!threadSlot.exists()) return;
    RegistryCell *cell = registryHead;
    while (cell != nullptr) {
        // The link is read before the cell is freed.
        RegistryCell *next = cell->next;
        if (cell->block != nullptr) releaseBlock(cell->block);
        std::free(cell);
        cell = next;
    }
    registryHead = nullptr;
    // The calling thread's slot would otherwise still name a freed cell.
    threadSlot.set(nullptr);
    // Comes after the slot has been cleared, since writing the value needs a slot that still
    // exists.
    threadSlot.destroy();
}

ORVEX_API void xmlCleanupGlobals(void) {}

// Accessors.
#define ORVEX_ACCESSOR(type, name)                                \
    ORVEX_API type *__##name(void) {                              \
        if (isMain()) return &name;                               \
        return &currentBlock()->gs.name;                          \
    }
// For this entry the macro defines __xmlParserVersion, which returns the address of the exported
// variable on the main thread and of the block's field elsewhere. Such a pointer belongs to the
// calling thread and lasts no longer than its block.
ORVEX_ACCESSOR(const char *, xmlParserVersion)
ORVEX_ACCESSOR(xmlSAXLocator, xmlDefaultSAXLocator)
ORVEX_ACCESSOR(xmlSAXHandlerV1, xmlDefaultSAXHandler)
ORVEX_ACCESSOR(xmlSAXHandlerV1, docbDefaultSAXHandler)
ORVEX_ACCESSOR(xmlSAXHandlerV1, htmlDefaultSAXHandler)
ORVEX_ACCESSOR(xmlGenericErrorFunc, xmlGenericError)
ORVEX_ACCESSOR(xmlStructuredErrorFunc, xmlStructuredError)
ORVEX_ACCESSOR(void *, xmlGenericErrorContext)
ORVEX_ACCESSOR(int, oldXMLWDcompatibility)
#define ORVEX_INT_ACCESSOR(suffix, initial) ORVEX_ACCESSOR(int, xml##suffix)
ORVEX_INT_SETTINGS(ORVEX_INT_ACCESSOR)
#undef ORVEX_INT_ACCESSOR
ORVEX_ACCESSOR(const char *, xmlTreeIndentString)
ORVEX_ACCESSOR(xmlRegisterNodeFunc, xmlRegisterNodeDefaultValue)
ORVEX_ACCESSOR(xmlDeregisterNodeFunc, xmlDeregisterNodeDefaultValue)
ORVEX_ACCESSOR(xmlError, xmlLastError)
ORVEX_ACCESSOR(xmlParserInputBufferCreateFilenameFunc, xmlParserInputBufferCreateFilenameValue)
ORVEX_ACCESSOR(xmlOutputBufferCreateFilenameFunc, xmlOutputBufferCreateFilenameValue)
#undef ORVEX_ACCESSOR

// Thread-default setters.
#define ORVEX_INT_THRDEF(suffix, initial)                         \
    ORVEX_API int xmlThrDef##suffix(int v) {                      \
        std::lock_guard<std::recursive_mutex> lock(thrDefMutex);  \
        int old = threadDefaults.suffix;                          \
        threadDefaults.suffix = v;                                \
        return old;                                               \
    }
ORVEX_INT_SETTINGS(ORVEX_INT_THRDEF)
#undef ORVEX_INT_THRDEF

ORVEX_API void xmlThrDefSetGenericErrorFunc(void *ctx, xmlGenericErrorFunc handler) {
    std::lock_guard<std::recursive_mutex> lock(thrDefMutex);
    threadDefaults.genericErrorContext = ctx;
    // A null handler restores the default function, so this seed stays callable; createBlock's
    // failure path calls it without a test.
    threadDefaults.genericError = handler != nullptr ? handler : orvex::defaultGenericError;
    threadDefaults.structuredOwnsErrorContext = 0;
}

// The context seed is shared with the generic handler, which stays installed but now sees ctx; the
// flag set below records that. Unlike the generic setter, this one stores a null handler as it is,
// meaning none.
ORVEX_API void xmlThrDefSetStructuredErrorFunc(void *ctx, xmlStructuredErrorFunc handler) {
    std::lock_guard<std::recursive_mutex> lock(thrDefMutex);
    threadDefaults.genericErrorContext = ctx;
    threadDefaults.structuredError = handler;
    threadDefaults.structuredOwnsErrorContext = 1;
}

ORVEX_API const char *xmlThrDefTreeIndentString(const char *v) {
    std::lock_guard<std::recursive_mutex> lock(thrDefMutex);
    const char *old = threadDefaults.treeIndentString;
    threadDefaults.treeIndentString = v;
    return old;
}

ORVEX_API xmlRegisterNodeFunc xmlThrDefRegisterNodeDefault(xmlRegisterNodeFunc func) {
    std::lock_guard<std::recursive_mutex> lock(thrDefMutex);
    xmlRegisterNodeFunc old = threadDefaults.registerNode;
    threadDefaults.registerNode = func;
    // Blocks created later may now carry a callback, so the process-wide flag must be up before
    // their threads build nodes.
    orvex::nodeCallbacksInstalled.store(1, std::memory_order_relaxed);
    return old;
}

ORVEX_API xmlDeregisterNodeFunc xmlThrDefDeregisterNodeDefault(xmlDeregisterNodeFunc func) {
    std::lock_guard<std::recursive_mutex> lock(thrDefMutex);
    xmlDeregisterNodeFunc old = threadDefaults.deregisterNode;
    threadDefaults.deregisterNode = func;
    orvex::nodeCallbacksInstalled.store(1, std::memory_order_relaxed);
    return old;
}

ORVEX_API xmlParserInputBufferCreateFilenameFunc
xmlThrDefParserInputBufferCreateFilenameDefault(xmlParserInputBufferCreateFilenameFunc func) {
    std::lock_guard<std::recursive_mutex> lock(thrDefMutex);
    xmlParserInputBufferCreateFilenameFunc old = threadDefaults.inputCreator;
    threadDefaults.inputCreator = func;
    // A null seed is reported as the built-in creator, so the caller gets a callable function that
    // it can pass back later to restore the behaviour.
    return old != nullptr ? old : orvex::io::builtinInputBufferCreateFilename;
}

ORVEX_API xmlOutputBufferCreateFilenameFunc
xmlThrDefOutputBufferCreateFilenameDefault(xmlOutputBufferCreateFilenameFunc func) {
    std::lock_guard<std::recursive_mutex> lock(thrDefMutex);
    xmlOutputBufferCreateFilenameFunc old = threadDefaults.outputCreator;
    threadDefaults.outputCreator = func;
    // Same rule as for input: the seed may be null, the returned function is not.
    return old != nullptr ? old : orvex::io::builtinOutputBufferCreateFilename;
}

ORVEX_API xmlRegisterNodeFunc xmlRegisterNodeDefault(xmlRegisterNodeFunc func) {
    xmlRegisterNodeFunc old = xmlRegisterNodeDefaultValue;
    xmlRegisterNodeDefaultValue = func;
    // Raised for a null func as well; the flag records that a setter ran, not that a callback is
    // present.
    orvex::nodeCallbacksInstalled.store(1, std::memory_order_relaxed);
    return old;
}

ORVEX_API xmlDeregisterNodeFunc xmlDeregisterNodeDefault(xmlDeregisterNodeFunc func) {
    xmlDeregisterNodeFunc old = xmlDeregisterNodeDefaultValue;
    xmlDeregisterNodeDefaultValue = func;
    orvex::nodeCallbacksInstalled.store(1, std::memory_order_relaxed);
    return old;
}

// The older setters write the calling thread's copy.
ORVEX_API int xmlKeepBlanksDefault(int val) {
    int *keep = __xmlKeepBlanksDefaultValue();
    int old = *keep;
    *keep = val;
    *__xmlIndentTreeOutput() = val == 0 ? 1 : 0;
    return old;
}

// Goes through the accessor, so the seed for later threads is untouched;
// xmlThrDefLineNumbersDefaultValue changes that one.
ORVEX_API int xmlLineNumbersDefault(int val) {
    int *p = __xmlLineNumbersDefaultValue();
    int old = *p;
    *p = val;
    return old;
}

ORVEX_API int xmlPedanticParserDefault(int val) {
    int *p = __xmlPedanticParserDefaultValue();
    int old = *p;
    *p = val;
    return old;
}

ORVEX_API int xmlSubstituteEntitiesDefault(int val) {
    int *p = __xmlSubstituteEntitiesDefaultValue();
    int old = *p;
    *p = val;
    return old;
}

}  // extern "C"
