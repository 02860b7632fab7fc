/* YOL, the base library: start and shutdown entries, and the procedure types of
 * the suites it answers through its get-address procedure. Clients never link
 * against the suites: they look every procedure up by (interface name,
 * selector, procedure-type name). Plain C so that any client can use it. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Handles. A status is an error handle: null means success; a non-null status
 * belongs to the caller, who releases it with the error suite's Release. */
typedef struct YOLErrorRec* YOLErrorRef;
typedef YOLErrorRef YOLStatus;
typedef struct YOLStringAtomRec* YOLStringAtomRef;
typedef struct YOLContainerRec* YOLContainerRef;
/* An instance in a container. Its primary part lies GetOffsetToPrimaryInstance
 * bytes in: the client data pointer, then the signature text pointer. */
typedef void* YOLInstanceRef;

/* (interface name, selector, procedure-type name) -> procedure, or null. */
typedef void* (*YOLGetAddressProc)(const char* interfaceName, const char* selector, const char* procTypeName);
/* Called by YOL on a fatal error (a handle that is not alive); YOL then aborts. */
typedef void (*YOLFatalErrorProc)(void);

/* Start: the six start values are reserved (pass zeros); startCount is the
 * caller's count of starts including this one. Returns the get-address
 * procedure. Every start needs one shutdown; the last one stops YOL. */
YOLGetAddressProc YOLStartup(int32_t value1, int32_t value2, int32_t reserved1, int32_t reserved2,
                             int32_t reserved3, int32_t reserved4, YOLFatalErrorProc fatalErrorProc,
                             int32_t startCount);
/* Returns the number of starts still open (0 once YOL is stopped). */
int32_t YOLShutdown(void);

/* Interface "YOL" (selector = procedure-type name). */
typedef int32_t (*YOLRegisterProcAddressProc)(const char* interfaceName, const char* selector,
                                              const char* procTypeName, void* proc); /* 1 ok, 0 refused */
typedef void (*YOLReportErrorProc)(YOLErrorRef error);
/* Removes every procedure of the interface (and the container method set of
 * that signature); returns how many went. Changes the unregister counter. */
typedef int32_t (*YOLUnregisterInterfaceProc)(const char* interfaceName);
/* The unregister counter: never 0, changes whenever something is unregistered. */
typedef const volatile int32_t* (*YOLGetUnregisterCountAddrProc)(void);
typedef int32_t (*YOLIsMultiThreadedProc)(void);

/* "YOLMemoryInterface" */
typedef void* (*YOLMemAllocProc)(size_t size);
typedef void* (*YOLMemReallocProc)(void* block, size_t size);
typedef void (*YOLMemFreeProc)(void* block);
typedef size_t (*YOLMemGetBlockSizeProc)(const void* block);

/* "YOLErrorInterface". Errors are reference counted; NewError and
 * GetCoreError return a new reference. Core error 0 is the unknown error,
 * core error 1 out of memory (component "QTV", ID 1). */
typedef YOLErrorRef (*YOLNewErrorProc)(const char* message, const char* component, int32_t id, int32_t info1,
                                       int32_t info2);
typedef YOLErrorRef (*YOLGetCoreErrorProc)(int32_t index);
typedef YOLErrorRef (*YOLErrorAddRefProcV2)(YOLErrorRef error); /* returns error */
typedef void (*YOLErrorReleaseProc)(YOLErrorRef error);
/* Message and component as atoms owned by the error (valid while it lives). */
typedef YOLStringAtomRef (*YOLErrorGetMessageProc)(YOLErrorRef error);
typedef YOLStringAtomRef (*YOLErrorGetComponentProc)(YOLErrorRef error);
typedef int32_t (*YOLErrorGetIDProc)(YOLErrorRef error);
typedef YOLStatus (*YOLGetErrorInfoProc)(YOLErrorRef error, int32_t* id, int32_t* info1, int32_t* info2);

/* "YOLStringInterface". One atom per text: equal texts give the same atom and
 * the same C string pointer. Atoms are reference counted. */
typedef YOLStringAtomRef (*YOLNewStringAtomProc)(const char* text); /* null when out of memory */
typedef void (*YOLDeleteStringAtomProc)(YOLStringAtomRef atom);
typedef const char* (*YOLGetCStringProc)(YOLStringAtomRef atom);
typedef YOLStringAtomRef (*YOLAddRefStringAtomProc)(YOLStringAtomRef atom); /* returns atom */

/* "YOLContainerInterface". A container holds instances; an instance has a
 * signature, and the methods of a signature are registered once with
 * RegisterInterface (optionally under a parent signature). */
typedef struct YOLMethodEntry {
    const char* selector;
    const char* procTypeName;
    void* proc;
} YOLMethodEntry;

/* A new container with one instance of `signature` holding `data`. */
typedef YOLStatus (*YOLNewFullContainerV5Proc)(YOLContainerRef* container, YOLStringAtomRef signature, void* data,
                                               YOLInstanceRef* instance);
typedef YOLStatus (*YOLNewContainerV2Proc)(YOLContainerRef* container);
/* A new container with the same instances (signatures and data). */
typedef YOLStatus (*YOLCloneContainerProc)(YOLContainerRef* clone, YOLContainerRef source);
/* Non-zero when a reference was added; 0 for a handle that is not alive. */
typedef int32_t (*YOLAddRefContainerV2Proc)(YOLContainerRef container);
typedef void (*YOLReleaseContainerProc)(YOLContainerRef container);
/* Drops one reference but keeps the container at 0 (then "unowned"); returns the count. */
typedef int32_t (*YOLDecrementWithoutDeleteProc)(YOLContainerRef container);
/* Deletes an unowned container (count 0); does nothing to an owned one. */
typedef void (*YOLDeleteUnownedContainerProc)(YOLContainerRef container);
typedef YOLStatus (*YOLRegisterInterfaceV2Proc)(YOLStringAtomRef signature, YOLStringAtomRef parentSignature,
                                                int32_t count, const YOLMethodEntry* methods);
typedef YOLStatus (*YOLRegisterInstanceV2Proc)(YOLInstanceRef* instance, YOLContainerRef container,
                                               YOLStringAtomRef signature, void* data);
/* A missing method is an error unless optional (then null and success). */
typedef YOLStatus (*YOLGetMethodV3Proc)(void** proc, YOLInstanceRef instance, YOLStringAtomRef selector,
                                        YOLStringAtomRef procTypeName, int32_t optional);
typedef YOLStatus (*YOLGetParentMethodV2Proc)(void** proc, YOLInstanceRef instance, YOLStringAtomRef selector,
                                              YOLStringAtomRef procTypeName, int32_t optional);
/* The first instance of that signature. */
typedef YOLStatus (*YOLGetInstanceProc)(YOLInstanceRef* instance, YOLContainerRef container,
                                        YOLStringAtomRef signature);
typedef YOLStatus (*YOLNGetInstanceProc)(YOLInstanceRef* instance, YOLContainerRef container, int32_t index);
typedef YOLStringAtomRef (*YOLGetSignatureProc)(YOLInstanceRef instance); /* owned by the instance */
typedef const int32_t* (*YOLGetRefCountAddrProc)(YOLContainerRef container);
/* A method set may hold "Dispose" of this type: YOL calls it with an
 * instance's data when the last container holding that data is deleted, so
 * that data handed to a container does not outlive it. */
typedef void (*YOLInstanceDisposeProc)(void* data);
typedef int32_t (*YOLGetOffsetToPrimaryInstProc)(void);

#ifdef __cplusplus
}
#endif
