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
bool LoadTable(const ProcName* names, int count, const char* interfaceName, void** entries);

template <int N>
struct ProcTable {
    static constexpr int size = N;
    void* entries[N] = {};
    int32_t snapshot = 0; // YOL's counter is never 0: the first use always loads

    template <typename P>
    P proc(int i) const { return reinterpret_cast<P>(entries[i]); }
};

struct YOLMemoryInterface : ProcTable<4> {
    YOLMemAllocProc Alloc() const { return proc<YOLMemAllocProc>(0); }
    YOLMemReallocProc Realloc() const { return proc<YOLMemReallocProc>(1); }
    YOLMemFreeProc Free() const { return proc<YOLMemFreeProc>(2); }
    YOLMemGetBlockSizeProc GetBlockSize() const { return proc<YOLMemGetBlockSizeProc>(3); }
};

struct YOLErrorInterface : ProcTable<8> {
    YOLNewErrorProc NewError() const { return proc<YOLNewErrorProc>(0); }
    YOLGetCoreErrorProc GetCoreError() const { return proc<YOLGetCoreErrorProc>(1); }
    YOLErrorAddRefProcV2 AddRef() const { return proc<YOLErrorAddRefProcV2>(2); }
    YOLErrorReleaseProc Release() const { return proc<YOLErrorReleaseProc>(3); }
    YOLErrorGetMessageProc GetErrorMessage() const { return proc<YOLErrorGetMessageProc>(4); }
    YOLErrorGetComponentProc GetComponent() const { return proc<YOLErrorGetComponentProc>(5); }
    YOLErrorGetIDProc GetID() const { return proc<YOLErrorGetIDProc>(6); }
    YOLGetErrorInfoProc GetErrorInfo() const { return proc<YOLGetErrorInfoProc>(7); }
};

struct YOLStringInterface : ProcTable<4> {
    YOLNewStringAtomProc NewStringAtom() const { return proc<YOLNewStringAtomProc>(0); }
    YOLDeleteStringAtomProc DeleteStringAtom() const { return proc<YOLDeleteStringAtomProc>(1); }
    YOLGetCStringProc GetCString() const { return proc<YOLGetCStringProc>(2); }
    YOLAddRefStringAtomProc AddRef() const { return proc<YOLAddRefStringAtomProc>(3); }
};

struct YOLContainerInterface : ProcTable<16> {
    YOLNewFullContainerV5Proc NewFullContainer() const { return proc<YOLNewFullContainerV5Proc>(0); }
    YOLNewContainerV2Proc NewContainer() const { return proc<YOLNewContainerV2Proc>(1); }
    YOLCloneContainerProc CloneContainer() const { return proc<YOLCloneContainerProc>(2); }
    YOLAddRefContainerV2Proc AddRef() const { return proc<YOLAddRefContainerV2Proc>(3); }
    YOLReleaseContainerProc Release() const { return proc<YOLReleaseContainerProc>(4); }
    YOLDecrementWithoutDeleteProc DecrementWithoutDelete() const { return proc<YOLDecrementWithoutDeleteProc>(5); }
    YOLDeleteUnownedContainerProc DeleteUnownedContainer() const { return proc<YOLDeleteUnownedContainerProc>(6); }
    YOLRegisterInterfaceV2Proc RegisterInterface() const { return proc<YOLRegisterInterfaceV2Proc>(7); }
    YOLRegisterInstanceV2Proc RegisterInstance() const { return proc<YOLRegisterInstanceV2Proc>(8); }
    YOLGetMethodV3Proc GetMethod() const { return proc<YOLGetMethodV3Proc>(9); }
    YOLGetParentMethodV2Proc GetParentMethod() const { return proc<YOLGetParentMethodV2Proc>(10); }
    YOLGetInstanceProc GetInstance() const { return proc<YOLGetInstanceProc>(11); }
    YOLNGetInstanceProc NGetInstance() const { return proc<YOLNGetInstanceProc>(12); }
    YOLGetSignatureProc GetSignature() const { return proc<YOLGetSignatureProc>(13); }
    YOLGetRefCountAddrProc DebugGetRefCountAddr() const { return proc<YOLGetRefCountAddrProc>(14); }
    YOLGetOffsetToPrimaryInstProc GetOffsetToPrimaryInstance() const
    {
        return proc<YOLGetOffsetToPrimaryInstProc>(15);
    }
};

// Suites whose procedure types belong to their callers.
struct YOLCacheInterface : ProcTable<23> {};
struct YOLSharedBuffInterface : ProcTable<6> {};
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

// The tables themselves, for the release procedures that must work even when
// YOL is absent or gone (they default to no-ops).
YOLErrorInterface& ErrorInterfaceTable();

} // namespace YOL_T_NMT
