/*
 * globals.h: the library's settings and the per-thread settings block.
 *
 * Each setting exists three times: a process-wide copy used by the main
 * thread (the first thread that touches a setting), a field of the private
 * xmlGlobalState block of every other thread, and a thread default that
 * seeds blocks created later. The macros below make each setting read and
 * assignable by name; they go through the __xml... accessors, which return
 * the address of the calling thread's copy.
 *
 * Because the settings are macros, write gs->field on an xmlGlobalState
 * only after #undef of that name.
 */
#ifndef ORVEX_GLOBALS_H
#define ORVEX_GLOBALS_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>
#include <orvex/xmlmemory.h>
#include <orvex/xmlerror.h>
#include <orvex/tree.h>
#include <orvex/parser.h>
#include <orvex/xmlIO.h>

/* Turns a plain setting name into per-thread storage. A use such as xmlIndentTreeOutput expands to
   a call of its accessor, whose returned address is then dereferenced for reading or writing. The
   block type, the accessors and the variables are declared under the bare names first and the
   macros come last, an order the declarations depend on. The xmlThrDef functions change only the
   seeds, so a thread whose block already exists keeps its values. xmlParserMaxDepth stands outside
   this scheme, with no field, accessor or macro. */
ORVEX_BEGIN_DECLS

typedef struct _xmlGlobalState xmlGlobalState;
typedef xmlGlobalState *xmlGlobalStatePtr;
/* Field names equal the setting names, so this definition has to be compiled before the macros
   exist; afterwards the preprocessor would rewrite each field that has a macro. */
struct _xmlGlobalState {
    const char *xmlParserVersion;
    xmlSAXLocator xmlDefaultSAXLocator;
    /* The handler tables are held by value, so replacing one callback through the macro alters the
       calling thread's table and no other. */
    xmlSAXHandlerV1 xmlDefaultSAXHandler;
    xmlSAXHandlerV1 docbDefaultSAXHandler;
    xmlSAXHandlerV1 htmlDefaultSAXHandler;
    /* The allocator fields (this one, the next three and xmlMallocAtomic) have no accessor or
       macro in this header, unlike the other fields. */
    xmlFreeFunc xmlFree;
    xmlMallocFunc xmlMalloc;
    xmlStrdupFunc xmlMemStrdup;
    xmlReallocFunc xmlRealloc;
    xmlGenericErrorFunc xmlGenericError;
    xmlStructuredErrorFunc xmlStructuredError;
    /* One context field serves the block, although the generic and the structured thread-default
       setters both take a ctx. */
    void *xmlGenericErrorContext;
    int oldXMLWDcompatibility;
    int xmlBufferAllocScheme;
    int xmlDefaultBufferSize;
    int xmlSubstituteEntitiesDefaultValue;
    int xmlDoValidityCheckingDefaultValue;
    int xmlGetWarningsDefaultValue;
    int xmlKeepBlanksDefaultValue;
    int xmlLineNumbersDefaultValue;
    int xmlLoadExtDtdDefaultValue;
    int xmlParserDebugEntities;
    int xmlPedanticParserDefaultValue;
    int xmlSaveNoEmptyTags;
    int xmlIndentTreeOutput;
    /* Assigning through the macro stores just the pointer, so the text must stay alive for as long
       as the setting refers to it. */
    const char *xmlTreeIndentString;
    xmlRegisterNodeFunc xmlRegisterNodeDefaultValue;
    xmlDeregisterNodeFunc xmlDeregisterNodeDefaultValue;
    xmlMallocFunc xmlMallocAtomic;
    xmlError xmlLastError;
    xmlParserInputBufferCreateFilenameFunc xmlParserInputBufferCreateFilenameValue;
    xmlOutputBufferCreateFilenameFunc xmlOutputBufferCreateFilenameValue;
};

/* Lifecycle of the settings and of the per-thread blocks. */
ORVEX_API void xmlInitGlobals(void);
ORVEX_API void xmlCleanupGlobals(void);
ORVEX_API void xmlInitializeGlobalState(xmlGlobalStatePtr gs);
/* To use a field of the returned block, undefine its macro first: gs->xmlIndentTreeOutput would
   otherwise become gs->(*(__xmlIndentTreeOutput())), which does not compile. */
ORVEX_API xmlGlobalStatePtr xmlGetGlobalState(void);

/* The nesting limit of the parser (process-wide). */
ORVEX_VAR int xmlParserMaxDepth;

/* Node callbacks: the main thread's copy, whatever thread calls. */
ORVEX_API xmlRegisterNodeFunc xmlRegisterNodeDefault(xmlRegisterNodeFunc func);
/* To change the callback of another thread, assign xmlDeregisterNodeDefaultValue on that thread;
   the macro reaches the caller's own copy, which this function does not. */
ORVEX_API xmlDeregisterNodeFunc xmlDeregisterNodeDefault(xmlDeregisterNodeFunc func);

/* The older setters; each writes the calling thread's copy. */
ORVEX_API int xmlKeepBlanksDefault(int val);
ORVEX_API int xmlLineNumbersDefault(int val);
ORVEX_API int xmlPedanticParserDefault(int val);
/* The missing "Value" suffix matters: macros replace whole identifiers, so this function name
   stays intact while xmlSubstituteEntitiesDefaultValue is expanded. */
ORVEX_API int xmlSubstituteEntitiesDefault(int val);

/* Thread defaults: each returns the previous seed. */
ORVEX_API void xmlThrDefSetGenericErrorFunc(void *ctx, xmlGenericErrorFunc handler);
/* Both error-handler seeds are set by void functions, so a caller that wants to restore the
   earlier handler and context has to remember them itself. */
ORVEX_API void xmlThrDefSetStructuredErrorFunc(void *ctx, xmlStructuredErrorFunc handler);
ORVEX_API int xmlThrDefBufferAllocScheme(int v);
ORVEX_API int xmlThrDefDefaultBufferSize(int v);
/* With a seed of 0, a call with 1 returns 0; threads whose block is created afterwards start at 1,
   and passing the 0 back later restores the seed. */
ORVEX_API int xmlThrDefSubstituteEntitiesDefaultValue(int v);
ORVEX_API int xmlThrDefDoValidityCheckingDefaultValue(int v);
ORVEX_API int xmlThrDefGetWarningsDefaultValue(int v);
ORVEX_API int xmlThrDefKeepBlanksDefaultValue(int v);
ORVEX_API int xmlThrDefLineNumbersDefaultValue(int v);
ORVEX_API int xmlThrDefLoadExtDtdDefaultValue(int v);
ORVEX_API int xmlThrDefParserDebugEntities(int v);
ORVEX_API int xmlThrDefPedanticParserDefaultValue(int v);
ORVEX_API int xmlThrDefSaveNoEmptyTags(int v);
ORVEX_API int xmlThrDefIndentTreeOutput(int v);
ORVEX_API const char *xmlThrDefTreeIndentString(const char *v);
ORVEX_API xmlRegisterNodeFunc xmlThrDefRegisterNodeDefault(xmlRegisterNodeFunc func);
ORVEX_API xmlDeregisterNodeFunc xmlThrDefDeregisterNodeDefault(xmlDeregisterNodeFunc func);
ORVEX_API xmlParserInputBufferCreateFilenameFunc
xmlThrDefParserInputBufferCreateFilenameDefault(xmlParserInputBufferCreateFilenameFunc func);
ORVEX_API xmlOutputBufferCreateFilenameFunc
xmlThrDefOutputBufferCreateFilenameDefault(xmlOutputBufferCreateFilenameFunc func);

/* Accessors: the address of the calling thread's copy of each setting. */
ORVEX_API const char **__xmlParserVersion(void);
/* The address belongs to the thread that made the call. Handing it to another thread makes that
   thread read and write the first one's copy, so fetch it anew on each thread. */
ORVEX_API xmlSAXLocator *__xmlDefaultSAXLocator(void);
ORVEX_API xmlSAXHandlerV1 *__xmlDefaultSAXHandler(void);
ORVEX_API xmlSAXHandlerV1 *__docbDefaultSAXHandler(void);
ORVEX_API xmlSAXHandlerV1 *__htmlDefaultSAXHandler(void);
ORVEX_API xmlGenericErrorFunc *__xmlGenericError(void);
ORVEX_API xmlStructuredErrorFunc *__xmlStructuredError(void);
ORVEX_API void **__xmlGenericErrorContext(void);
ORVEX_API int *__oldXMLWDcompatibility(void);
ORVEX_API int *__xmlBufferAllocScheme(void);
ORVEX_API int *__xmlDefaultBufferSize(void);
ORVEX_API int *__xmlSubstituteEntitiesDefaultValue(void);
ORVEX_API int *__xmlDoValidityCheckingDefaultValue(void);
ORVEX_API int *__xmlGetWarningsDefaultValue(void);
ORVEX_API int *__xmlKeepBlanksDefaultValue(void);
ORVEX_API int *__xmlLineNumbersDefaultValue(void);
ORVEX_API int *__xmlLoadExtDtdDefaultValue(void);
ORVEX_API int *__xmlParserDebugEntities(void);
ORVEX_API int *__xmlPedanticParserDefaultValue(void);
ORVEX_API int *__xmlSaveNoEmptyTags(void);
ORVEX_API int *__xmlIndentTreeOutput(void);
ORVEX_API const char **__xmlTreeIndentString(void);
ORVEX_API xmlRegisterNodeFunc *__xmlRegisterNodeDefaultValue(void);
ORVEX_API xmlDeregisterNodeFunc *__xmlDeregisterNodeDefaultValue(void);
ORVEX_API xmlError *__xmlLastError(void);
ORVEX_API xmlParserInputBufferCreateFilenameFunc *__xmlParserInputBufferCreateFilenameValue(void);
ORVEX_API xmlOutputBufferCreateFilenameFunc *__xmlOutputBufferCreateFilenameValue(void);

/* The main thread's copies. Read them through the macros below. */
ORVEX_VAR const char *xmlParserVersion;
/* These declarations must precede the macros. With the macro active, "int xmlIndentTreeOutput"
   would read "int (*(__xmlIndentTreeOutput()))", which declares the accessor function instead of
   the variable. */
ORVEX_VAR xmlSAXLocator xmlDefaultSAXLocator;
ORVEX_VAR xmlSAXHandlerV1 xmlDefaultSAXHandler;
ORVEX_VAR xmlSAXHandlerV1 docbDefaultSAXHandler;
ORVEX_VAR xmlSAXHandlerV1 htmlDefaultSAXHandler;
ORVEX_VAR xmlGenericErrorFunc xmlGenericError;
ORVEX_VAR xmlStructuredErrorFunc xmlStructuredError;
ORVEX_VAR void *xmlGenericErrorContext;
ORVEX_VAR int oldXMLWDcompatibility;
ORVEX_VAR int xmlBufferAllocScheme;
ORVEX_VAR int xmlDefaultBufferSize;
ORVEX_VAR int xmlSubstituteEntitiesDefaultValue;
ORVEX_VAR int xmlDoValidityCheckingDefaultValue;
ORVEX_VAR int xmlGetWarningsDefaultValue;
ORVEX_VAR int xmlKeepBlanksDefaultValue;
ORVEX_VAR int xmlLineNumbersDefaultValue;
ORVEX_VAR int xmlLoadExtDtdDefaultValue;
ORVEX_VAR int xmlParserDebugEntities;
ORVEX_VAR int xmlPedanticParserDefaultValue;
ORVEX_VAR int xmlSaveNoEmptyTags;
ORVEX_VAR int xmlIndentTreeOutput;
ORVEX_VAR const char *xmlTreeIndentString;
ORVEX_VAR xmlRegisterNodeFunc xmlRegisterNodeDefaultValue;
ORVEX_VAR xmlDeregisterNodeFunc xmlDeregisterNodeDefaultValue;
ORVEX_VAR xmlError xmlLastError;
ORVEX_VAR xmlParserInputBufferCreateFilenameFunc xmlParserInputBufferCreateFilenameValue;
ORVEX_VAR xmlOutputBufferCreateFilenameFunc xmlOutputBufferCreateFilenameValue;

#ifndef ORVEX_NO_SETTING_MACROS
/* Define ORVEX_NO_SETTING_MACROS before the first inclusion, since the include guard makes a later
   one ineffective; the bare names then mean the main thread's variables on whatever thread runs
   the code. */
#define xmlParserVersion (*(__xmlParserVersion()))
#define xmlDefaultSAXLocator (*(__xmlDefaultSAXLocator()))
#define xmlDefaultSAXHandler (*(__xmlDefaultSAXHandler()))
#define docbDefaultSAXHandler (*(__docbDefaultSAXHandler()))
#define htmlDefaultSAXHandler (*(__htmlDefaultSAXHandler()))
#define xmlGenericError (*(__xmlGenericError()))
#define xmlStructuredError (*(__xmlStructuredError()))
/* Handler and context are separate assignments, so an error reported between the two meets a new
   value paired with an old one. */
#define xmlGenericErrorContext (*(__xmlGenericErrorContext()))
#define oldXMLWDcompatibility (*(__oldXMLWDcompatibility()))
#define xmlBufferAllocScheme (*(__xmlBufferAllocScheme()))
#define xmlDefaultBufferSize (*(__xmlDefaultBufferSize()))
#define xmlSubstituteEntitiesDefaultValue (*(__xmlSubstituteEntitiesDefaultValue()))
#define xmlDoValidityCheckingDefaultValue (*(__xmlDoValidityCheckingDefaultValue()))
#define xmlGetWarningsDefaultValue (*(__xmlGetWarningsDefaultValue()))
#define xmlKeepBlanksDefaultValue (*(__xmlKeepBlanksDefaultValue()))
#define xmlLineNumbersDefaultValue (*(__xmlLineNumbersDefaultValue()))
#define xmlLoadExtDtdDefaultValue (*(__xmlLoadExtDtdDefaultValue()))
#define xmlParserDebugEntities (*(__xmlParserDebugEntities()))
#define xmlPedanticParserDefaultValue (*(__xmlPedanticParserDefaultValue()))
#define xmlSaveNoEmptyTags (*(__xmlSaveNoEmptyTags()))
/* The dereference keeps the expression assignable: xmlIndentTreeOutput = 1 becomes
   (*(__xmlIndentTreeOutput())) = 1. Every use costs a function call, so a tight loop can read the
   value into a local first. */
#define xmlIndentTreeOutput (*(__xmlIndentTreeOutput()))
#define xmlTreeIndentString (*(__xmlTreeIndentString()))
#define xmlRegisterNodeDefaultValue (*(__xmlRegisterNodeDefaultValue()))
#define xmlDeregisterNodeDefaultValue (*(__xmlDeregisterNodeDefaultValue()))
/* Taking &xmlLastError gives the address of the calling thread's live record, not of a snapshot. */
#define xmlLastError (*(__xmlLastError()))
#define xmlParserInputBufferCreateFilenameValue (*(__xmlParserInputBufferCreateFilenameValue()))
/* A new setting needs a field, an accessor, a variable and a macro with agreeing types. Without
   the macro the code still compiles, but the bare name then reaches the main thread's copy from
   every thread. */
#define xmlOutputBufferCreateFilenameValue (*(__xmlOutputBufferCreateFilenameValue()))
#endif

ORVEX_END_DECLS

#endif
