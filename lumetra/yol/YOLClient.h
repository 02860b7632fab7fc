// The base-library client: reaches YOL's suites through the get-address
// procedure the program obtained when it started YOL, without linking to it.
//
// Procedure tables are filled on first use and filled again whenever YOL's
// unregister counter differs from the snapshot taken at the last fill.
// The connection is counted: every successful InitializeClient needs one
// TerminateClient, so the program and this library can each connect and
// disconnect on their own.
#pragma once

#include "lumetra/yol/CYOLError.h"
#include "qel_core/YOLGetAddress.h"
#include "yol/YOL.h"

#include <atomic>
#include <cstdint>

namespace YOL_T_NMT {

// 1 when connected (also when already connected), 0 on failure; a missing
// container or memory suite throws CYOLError "Missing Interface". A failed
// start leaves the client disconnected.
int InitializeClient(QEL::YOLGetAddressProc proc);
// Drops one connection; the last one stops the client. Never throws.
void TerminateClient();
// For when YOL went away without an orderly stop: terminates the purgeable
// objects, forgets the registered ones and points the release procedures at
// no-ops. The get-address procedure and the connection count stay.
void ForgetClient();

// Point release-type procedures back at the client's no-ops.
void ResetContainerReleaseProc();
void ResetErrorRefProcs();
void ResetDeleteStringAtomProc();
void ResetSharedBuffReleaseProc();
void ResetMemFreeProc();

// The get-address procedure itself; null when the client is not started.
void* GetAddress(const char* interfaceName, const char* selector, const char* procTypeName);

struct ProcName {
    const char* selector;
    const char* procTypeName;
};

// One procedure; null when the client is not started. After a start, a
// missing procedure throws CYOLError with an empty message, component "YOL".
void* LookupProc(const char* interfaceName, const char* selector, const char* procTypeName);
// Fills entries count-1 down to 0; false at the first missing one (that entry
// is then null, the lower ones keep their values).
bool LoadTable(const ProcName* names, int count, const char* interfaceName, std::atomic<void*>* entries);

// The snapshot rule: true when the table is current or was loaded again (the
// snapshot then takes the counter's value); on a failed load an optional
// table's first entry is cleared, a core table keeps its entries.
bool AcquireTable(const ProcName* names, int count, const char* interfaceName, std::atomic<void*>* entries,
                  std::atomic<int32_t>& snapshot, bool optional);

// Hosts call in from their own threads while another may be reloading: the
// entries are atomic (a reader sees an old or a new procedure, never a torn
// one) and loads are serialised by the client, which publishes the snapshot
// only after the entries.
template <int N>
struct ProcTable {
    static constexpr int size = N;
    std::atomic<void*> entries[N] = {};
    std::atomic<int32_t> snapshot = 0; // YOL's counter is never 0: the first use always loads

    template <typename P>
    P proc(int i) const { return reinterpret_cast<P>(entries[i].load(std::memory_order_relaxed)); }
};

struct YOLMemoryInterface : ProcTable<4> {
    enum Slot { ALLOC,
                REALLOC,
                FREE,
                GET_BLOCK_SIZE,
                SLOT_COUNT };
    static_assert(SLOT_COUNT == size);

    YOLMemAllocProc Alloc() const { return proc<YOLMemAllocProc>(ALLOC); }
    YOLMemReallocProc Realloc() const { return proc<YOLMemReallocProc>(REALLOC); }
    YOLMemFreeProc Free() const { return proc<YOLMemFreeProc>(FREE); }
    YOLMemGetBlockSizeProc GetBlockSize() const { return proc<YOLMemGetBlockSizeProc>(GET_BLOCK_SIZE); }
};

struct YOLErrorInterface : ProcTable<8> {
    enum Slot { NEW_ERROR,
                GET_CORE_ERROR,
                ADD_REF,
                RELEASE,
                GET_ERROR_MESSAGE,
                GET_COMPONENT,
                GET_ID,
                GET_ERROR_INFO,
                SLOT_COUNT };
    static_assert(SLOT_COUNT == size);

    YOLNewErrorProc NewError() const { return proc<YOLNewErrorProc>(NEW_ERROR); }
    YOLGetCoreErrorProc GetCoreError() const { return proc<YOLGetCoreErrorProc>(GET_CORE_ERROR); }
    YOLErrorAddRefProcV2 AddRef() const { return proc<YOLErrorAddRefProcV2>(ADD_REF); }
    YOLErrorReleaseProc Release() const { return proc<YOLErrorReleaseProc>(RELEASE); }
    YOLErrorGetMessageProc GetErrorMessage() const { return proc<YOLErrorGetMessageProc>(GET_ERROR_MESSAGE); }
    YOLErrorGetComponentProc GetComponent() const { return proc<YOLErrorGetComponentProc>(GET_COMPONENT); }
    YOLErrorGetIDProc GetID() const { return proc<YOLErrorGetIDProc>(GET_ID); }
    YOLGetErrorInfoProc GetErrorInfo() const { return proc<YOLGetErrorInfoProc>(GET_ERROR_INFO); }
};

struct YOLStringInterface : ProcTable<4> {
    enum Slot { NEW_STRING_ATOM,
                DELETE_STRING_ATOM,
                GET_C_STRING,
                ADD_REF,
                SLOT_COUNT };
    static_assert(SLOT_COUNT == size);

    YOLNewStringAtomProc NewStringAtom() const { return proc<YOLNewStringAtomProc>(NEW_STRING_ATOM); }
    YOLDeleteStringAtomProc DeleteStringAtom() const { return proc<YOLDeleteStringAtomProc>(DELETE_STRING_ATOM); }
    YOLGetCStringProc GetCString() const { return proc<YOLGetCStringProc>(GET_C_STRING); }
    YOLAddRefStringAtomProc AddRef() const { return proc<YOLAddRefStringAtomProc>(ADD_REF); }
};

struct YOLContainerInterface : ProcTable<16> {
    enum Slot { NEW_FULL_CONTAINER,
                NEW_CONTAINER,
                CLONE_CONTAINER,
                ADD_REF,
                RELEASE,
                DECREMENT_WITHOUT_DELETE,
                DELETE_UNOWNED_CONTAINER,
                REGISTER_INTERFACE,
                REGISTER_INSTANCE,
                GET_METHOD,
                GET_PARENT_METHOD,
                GET_INSTANCE,
                N_GET_INSTANCE,
                GET_SIGNATURE,
                DEBUG_GET_REF_COUNT_ADDR,
                GET_OFFSET_TO_PRIMARY_INSTANCE,
                SLOT_COUNT };
    static_assert(SLOT_COUNT == size);

    YOLNewFullContainerV5Proc NewFullContainer() const { return proc<YOLNewFullContainerV5Proc>(NEW_FULL_CONTAINER); }
    YOLNewContainerV2Proc NewContainer() const { return proc<YOLNewContainerV2Proc>(NEW_CONTAINER); }
    YOLCloneContainerProc CloneContainer() const { return proc<YOLCloneContainerProc>(CLONE_CONTAINER); }
    YOLAddRefContainerV2Proc AddRef() const { return proc<YOLAddRefContainerV2Proc>(ADD_REF); }
    YOLReleaseContainerProc Release() const { return proc<YOLReleaseContainerProc>(RELEASE); }
    YOLDecrementWithoutDeleteProc DecrementWithoutDelete() const { return proc<YOLDecrementWithoutDeleteProc>(DECREMENT_WITHOUT_DELETE); }
    YOLDeleteUnownedContainerProc DeleteUnownedContainer() const { return proc<YOLDeleteUnownedContainerProc>(DELETE_UNOWNED_CONTAINER); }
    YOLRegisterInterfaceV2Proc RegisterInterface() const { return proc<YOLRegisterInterfaceV2Proc>(REGISTER_INTERFACE); }
    YOLRegisterInstanceV2Proc RegisterInstance() const { return proc<YOLRegisterInstanceV2Proc>(REGISTER_INSTANCE); }
    YOLGetMethodV3Proc GetMethod() const { return proc<YOLGetMethodV3Proc>(GET_METHOD); }
    YOLGetParentMethodV2Proc GetParentMethod() const { return proc<YOLGetParentMethodV2Proc>(GET_PARENT_METHOD); }
    YOLGetInstanceProc GetInstance() const { return proc<YOLGetInstanceProc>(GET_INSTANCE); }
    YOLNGetInstanceProc NGetInstance() const { return proc<YOLNGetInstanceProc>(N_GET_INSTANCE); }
    YOLGetSignatureProc GetSignature() const { return proc<YOLGetSignatureProc>(GET_SIGNATURE); }
    YOLGetRefCountAddrProc DebugGetRefCountAddr() const { return proc<YOLGetRefCountAddrProc>(DEBUG_GET_REF_COUNT_ADDR); }
    YOLGetOffsetToPrimaryInstProc GetOffsetToPrimaryInstance() const {
        return proc<YOLGetOffsetToPrimaryInstProc>(GET_OFFSET_TO_PRIMARY_INSTANCE);
    }
};

// Suites whose procedure types belong to their callers; the slots this
// client calls itself are named.
struct YOLCacheInterface : ProcTable<23> {
    enum Slot { ADD_CLIENT_PURGE = 15,
                REMOVE_CLIENT_PURGE = 16 };
};
struct YOLSharedBuffInterface : ProcTable<6> {
    enum Slot { RELEASE = 3 };
};
struct YOLStreamFactoryInterface : ProcTable<6> {};
struct YOLFilterInterface : ProcTable<17> {};
struct YOLProgressInterface : ProcTable<5> {};

// The table when current or loaded again, else null. The core suites (memory,
// shared buffer, error, cache, container, string) keep their entries on a
// failed load; the optional ones (stream factory, filter, progress) then read
// as absent (first entry null).
YOLMemoryInterface* AcquireMemoryInterface();
YOLErrorInterface* AcquireErrorInterface();
YOLStringInterface* AcquireStringInterface();
YOLContainerInterface* AcquireContainerInterface();
YOLCacheInterface* AcquireCacheInterface();
YOLSharedBuffInterface* AcquireSharedBuffInterface();
YOLStreamFactoryInterface* AcquireStreamFactoryInterface();
YOLFilterInterface* AcquireFilterInterface();
YOLProgressInterface* AcquireProgressInterface();

// Acquire without throwing for a missing procedure: used while an error is
// made or read, so that reporting one missing procedure cannot need another.
YOLErrorInterface* AcquireErrorInterfaceQuietly();
YOLStringInterface* AcquireStringInterfaceQuietly();

// Acquire, or throw CYOLError "Missing Interface" (component "YOL").
bool RequireMemoryInterface();
bool RequireContainerInterface();
bool RequireCacheInterface();
bool RequireSharedBuffInterface();

[[noreturn]] void ThrowMissingInterface();
[[noreturn]] void ThrowNewError(const char* message, const char* component, int32_t a, int32_t b, int32_t c);
// A non-zero status becomes CYOLError (adopting it), or std::bad_alloc when it
// is out of memory (component "QTV", ID 1).
void ThrowIfError(YOLStatus status);

// The offset from an instance to its primary part, read at start.
int32_t OffsetToPrimaryInstance();
// YOL's unregister counter now (0 before any start).
int32_t CurrentUnregisterCount();
// The cached core error of that index (null while not connected); no reference added.
YOLErrorRef CachedCoreError(int32_t index);

// The tables themselves, for the release procedures that must work even when
// YOL is absent or gone (they default to no-ops).
YOLErrorInterface& ErrorInterfaceTable();
YOLContainerInterface& ContainerInterfaceTable();

} // namespace YOL_T_NMT
