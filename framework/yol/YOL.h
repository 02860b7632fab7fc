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

/* "YOLCacheInterface". A cache ID names one cached item (reference counted);
 * clients register purge callbacks that YOL calls when memory runs short. */
typedef struct YOLCacheIDRec* YOLCacheID;
typedef struct YOLCachePurgeRec* YOLCachePurgeRef;
typedef struct YOLCacheSetRec* YOLCacheSetRef;
typedef int32_t (*YOLClientPurgeProc)(void* refcon); /* non-zero when something was freed */
typedef YOLCacheID (*YOLCacheNewCacheIDProc)(void); /* null when out of memory */
typedef void (*YOLCacheAddRefProc)(YOLCacheID id);
typedef void (*YOLCacheReleaseProc)(YOLCacheID id);
typedef YOLStatus (*YOLCacheAttachProcV2)(YOLCacheID id, void* data);
typedef YOLStatus (*YOLCacheAddProc)(YOLCacheID id, int64_t cost);
typedef YOLStatus (*YOLCacheUpdateCostProc)(YOLCacheID id, int64_t cost);
typedef int64_t (*YOLCacheReturnCostProc)(YOLCacheID id);
/* Sets the no-purge mark to `mark`, storing the previous mark through `previous`. */
typedef YOLStatus (*YOLCacheMarkNoPurgeProcV2)(YOLCacheID id, int64_t* previous, int32_t mark);
typedef YOLStatus (*YOLCacheMarkPurgeProc)(YOLCacheID id);
typedef int64_t (*YOLCacheGetCacheTimeProc)(YOLCacheID id);
typedef int64_t (*YOLCurrentCacheSizeProc)(void);
/* A purge walks the client callbacks one at a time; PurgeNextBlock returns 0 when none is left. */
typedef YOLCachePurgeRef (*YOLCacheNewCachePurgeProc)(void);
typedef int32_t (*YOLCachePurgeNextBlockProc)(YOLCachePurgeRef purge);
typedef void (*YOLCacheDeleteCachePurgeProc)(YOLCachePurgeRef purge);
typedef int32_t (*YOLCachePurgeAllStaticCachesProc)(void); /* calls every callback; returns how many freed */
typedef YOLStatus (*YOLCacheAddRemoveClientPurgeProcV2)(YOLClientPurgeProc callback, void* refcon);
/* A set of cache IDs (reference counted). SearchForID adds an ID it does not hold and returns 0; 1 when held. */
typedef YOLCacheSetRef (*YOLCacheNewCacheSetProc)(void);
typedef void (*YOLCacheAddRefCacheSetProc)(YOLCacheSetRef set);
typedef void (*YOLCacheDeleteCacheSetProc)(YOLCacheSetRef set);
typedef int32_t (*YOLCacheSearchForIDProc)(YOLCacheSetRef set, YOLCacheID id);
typedef YOLStatus (*YOLCacheRemoveIDProc)(YOLCacheSetRef set, YOLCacheID id);
typedef YOLStatus (*YOLCacheRemoveIDsProc)(YOLCacheSetRef set);

/* "YOLSharedBuffInterface". A buffer owned by a client record: YOL counts
 * references through the client's procedure (add = 1 adds, 0 releases). */
typedef struct YOLSharedBuffRec* YOLSharedBuffRef;
typedef void (*YOLSharedBuffClientRefProc)(void* record, int32_t add);
typedef YOLSharedBuffRef (*YOLSharedBuffNewBufferV2Proc)(void* record, YOLSharedBuffClientRefProc ref, void* data,
                                                         uint64_t size); /* null when out of memory */
typedef void (*YOLSharedBuffDelUnownedProc)(YOLSharedBuffRef buffer);
typedef void (*YOLSharedBuffAddRefProc)(YOLSharedBuffRef buffer);
typedef void (*YOLSharedBuffReleaseProc)(YOLSharedBuffRef buffer);
typedef void* (*YOLSharedBuffGetBufferProc)(YOLSharedBuffRef buffer);
typedef uint64_t (*YOLSharedBuffGetSizeProc)(YOLSharedBuffRef buffer);

/* Client callbacks of streams, data sinks, filters and progress objects; each
 * receives the client object first. Statuses as everywhere: null = success. */
typedef YOLStatus (*YOLClientReadProc)(void* client, void* buffer, int32_t size, int32_t* read);
typedef YOLStatus (*YOLClientWriteProc)(void* client, const void* buffer, int32_t size);
typedef YOLStatus (*YOLClientNewStreamProc)(void* client, YOLContainerRef* stream);
typedef YOLStatus (*YOLClientRewindProc)(void* client);
typedef YOLStatus (*YOLClientMarkProc)(void* client, int64_t* position);
typedef YOLStatus (*YOLClientSeekProc)(void* client, int64_t offset, int32_t whence); /* SEEK_SET/CUR/END */
typedef void (*YOLClientReleaseProc)(void* client);
typedef void (*YOLClientCloseProc)(void* client);
typedef int32_t (*YOLClientQueryProc)(void* client);
typedef void (*YOLClientImageParametersProc)(void* client, int32_t width, int32_t height, int32_t components);
typedef void (*YOLClientCompressionParametersProc)(void* client, float quality);
typedef int32_t (*YOLClientProgressUpdateProc)(void* client, float fraction, int32_t done, int32_t total);

/* Streams are containers holding one instance; its methods are looked up
 * with the container suite's GetMethod on that instance:
 *   simple: "Read" "YOLSimpleStreamReadProc", "Write" "YOLSimpleStreamWriteProc";
 *   rewindable adds "CreateIndependentlyRewindableStream"
 *     "YOLRewindableStreamCreateIndependentlyRewindableStreamProc", "Rewind" "YOLRewindableStreamRewindProc";
 *   positionable adds "CreateIndependentlyPositionableStream"
 *     "YOLPositionableStreamCreateIndependentlyPositionableStreamProc", "Mark" "YOLPositionableStreamMarkProc",
 *     "Seek" "YOLPositionableStreamSeekProc".
 * The methods take the instance in place of the client object. */
typedef YOLStatus (*YOLSimpleStreamReadProc)(YOLInstanceRef stream, void* buffer, int32_t size, int32_t* read);
typedef YOLStatus (*YOLSimpleStreamWriteProc)(YOLInstanceRef stream, const void* buffer, int32_t size);
typedef YOLStatus (*YOLRewindableStreamCreateIndependentlyRewindableStreamProc)(YOLInstanceRef stream,
                                                                                YOLContainerRef* copy);
typedef YOLStatus (*YOLRewindableStreamRewindProc)(YOLInstanceRef stream);
typedef YOLStatus (*YOLPositionableStreamCreateIndependentlyPositionableStreamProc)(YOLInstanceRef stream,
                                                                                    YOLContainerRef* copy);
typedef YOLStatus (*YOLPositionableStreamMarkProc)(YOLInstanceRef stream, int64_t* position);
typedef YOLStatus (*YOLPositionableStreamSeekProc)(YOLInstanceRef stream, int64_t offset, int32_t whence);

/* "YOLStreamFactoryInterface". A positionable memory stream starts empty; a
 * buffer stream reads a copy of the given bytes; a file stream opens the file
 * with an fopen mode. */
typedef YOLStatus (*YOLNewPositionableMemoryStreamProc)(YOLContainerRef* stream);
typedef YOLStatus (*YOLNewPositionableBufferStreamProc)(YOLContainerRef* stream, const void* data, int64_t size);
typedef YOLStatus (*YOLNewPositionableFileStreamProc)(YOLContainerRef* stream, const char* path, const char* mode);
typedef YOLStatus (*YOLNewClientSimpleStreamProc)(YOLContainerRef* stream, void* client, YOLClientReadProc read,
                                                  YOLClientWriteProc write, YOLClientReleaseProc release);
typedef YOLStatus (*YOLNewClientRewindableStreamProc)(YOLContainerRef* stream, void* client, YOLClientReadProc read,
                                                      YOLClientWriteProc write, YOLClientNewStreamProc rewindable,
                                                      YOLClientRewindProc rewind, YOLClientReleaseProc release);
typedef YOLStatus (*YOLNewClientPositionableStreamProc)(YOLContainerRef* stream, void* client, YOLClientReadProc read,
                                                        YOLClientWriteProc write, YOLClientNewStreamProc rewindable,
                                                        YOLClientRewindProc rewind,
                                                        YOLClientNewStreamProc positionable, YOLClientMarkProc mark,
                                                        YOLClientSeekProc seek, YOLClientReleaseProc release);

/* "YOLFilterInterface". Filters pass written bytes on to their target (a data
 * sink or another filter); reference counted. */
typedef struct YOLFilterRec* YOLFilterRef;
typedef YOLStatus (*YOLFilterNewNullDataSinkV2Proc)(YOLFilterRef* sink);
typedef YOLStatus (*YOLFilterNewClientDataSinkV2Proc)(YOLFilterRef* sink, void* client, YOLClientWriteProc write,
                                                      YOLClientReleaseProc release);
typedef YOLStatus (*YOLFilterNewIdentityFilterV2Proc)(YOLFilterRef* filter, YOLFilterRef target);
typedef YOLStatus (*YOLFilterNewClientFilterV2Proc)(YOLFilterRef* filter, void* client, YOLClientWriteProc write,
                                                    YOLClientCloseProc close, YOLClientQueryProc query,
                                                    YOLClientReleaseProc release, YOLFilterRef target);
typedef YOLStatus (*YOLFilterNewFilterJPEGV2Proc)(YOLFilterRef* filter, void* client, YOLClientWriteProc write,
                                                  YOLClientCloseProc close, YOLClientQueryProc query,
                                                  YOLClientImageParametersProc image,
                                                  YOLClientCompressionParametersProc compression,
                                                  YOLClientReleaseProc release, YOLFilterRef target);
typedef YOLStatus (*YOLFilterAddRefV2Proc)(YOLFilterRef filter);
typedef void (*YOLFilterReleaseProc)(YOLFilterRef filter);
typedef YOLStatus (*YOLFilterWriteV2Proc)(YOLFilterRef filter, const void* data, int32_t size);
typedef int32_t (*YOLFilterIsFilterProc)(YOLFilterRef filter); /* 1 for a filter, 0 for a data sink */
typedef YOLStatus (*YOLFilterCloseProc)(YOLFilterRef filter); /* closes the chain from this filter on */
typedef YOLFilterRef (*YOLFilterGetVolarinFilterProc)(YOLFilterRef filter); /* the client filter of the chain, or null */
typedef YOLStatus (*YOLFilterSetDataSinkV2Proc)(YOLFilterRef filter, YOLFilterRef target);
typedef YOLFilterRef (*YOLFilterPeekTargetProc)(YOLFilterRef filter); /* no reference added */
typedef YOLStatus (*YOLFilterJPEGSetImageParametersProc)(YOLFilterRef filter, int32_t width, int32_t height,
                                                         int32_t components);
typedef YOLStatus (*YOLFilterJPEGSetCompressionParametersProc)(YOLFilterRef filter, float quality);
/* The client's query answer (0 for YOL's own filters); a reset sets it back to 0. */
typedef YOLStatus (*YOLFilterGetChainStateV2Proc)(YOLFilterRef filter, int32_t* state);
typedef YOLStatus (*YOLFilterResetChainStateProc)(YOLFilterRef filter);

/* "YOLProgressInterface" */
typedef struct YOLProgressRec* YOLProgressRef;
typedef YOLProgressRef (*YOLProgressNewNullProgressProc)(void);
typedef YOLProgressRef (*YOLProgressNewClientProgressProc)(void* client, YOLClientProgressUpdateProc update,
                                                           YOLClientReleaseProc release);
typedef void (*YOLProgressAddRefProc)(YOLProgressRef progress);
typedef void (*YOLProgressReleaseProc)(YOLProgressRef progress);
typedef int32_t (*YOLProgressUpdateProc)(YOLProgressRef progress, float fraction, int32_t done, int32_t total);

#ifdef __cplusplus
}
#endif
