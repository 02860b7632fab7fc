/*
 * Connects the client to YOL through one address-lookup procedure and keeps process-wide tables of
 * the procedures found with it. InitializeClient runs connect, purges the registered objects and
 * hands purgeCallback to YOL's cache; TerminateClient undoes this when the last connection goes.
 * In between, the Acquire functions go through AcquireTable, which compares a table's snapshot
 * with YOL's unregister counter and has LoadTable look the procedures up again when they differ.
 * gGetAddress doubles as the "started" flag, so it is set first and cleared last. A stop clears
 * neither the tables nor the counter's address, which lets errors be read and released afterwards.
 */
#include "lumetra/yol/YOLClient.h"

#include "lumetra/yol/LazyTerminate.h"

#include <mutex>
#include <new>

namespace YOL_T_NMT {

namespace {

// Client state: zero before the first start.
// Read by host threads during table loads, written by start and stop.
std::atomic<QEL::YOLGetAddressProc> gGetAddress = nullptr;
// Successful starts not yet matched by a stop. Still 0 while the first start is running, so
// "started" is read from gGetAddress and not from here.
int gConnections = 0;
// Indexes both gStartProcs and kStartProcs, so the order here must match the order of the names
// there.
enum { REGISTER_PROC_ADDRESS,
       REPORT_ERROR,
       UNREGISTER_INTERFACE,
       GET_UNREGISTER_COUNT_ADDR,
       IS_MULTI_THREADED,
       START_PROC_COUNT };
void* gStartProcs[START_PROC_COUNT] = {};
// Address of YOL's own counter, fetched by connect. A table is current while its snapshot equals
// the counter, so a change there makes the loaded tables stale without any call into the client.
std::atomic<const volatile int32_t*> gUnregisterCount = nullptr;
// While false, a failed lookup gives a null pointer; while true, LookupProc throws. connect turns
// it on as its last step, so that the start can test its results itself.
std::atomic<bool> gThrowOnMissing = false;
// Per thread: one thread making an error must not silence another's lookups.
thread_local bool gNoThrowWhileMakingError = false;
int32_t gOffsetToPrimaryInstance = 0;
bool gPurgeCallbackRegistered = false;
// Set by the static defaults below: a start before static initialisation
// reached this file (from another file's static object) is refused.
constexpr int kStaticDefaultsSet = 13;
// Constant-initialised: code running before the constructor of gStaticDefaults reads 0 here, not
// 13.
int gStaticMarker = 0;
// YOL's core errors, held while connected.
CYOLError gCoreErrors[CORE_ERROR_COUNT];

// connect loads the memory, error, string and container tables; the others are filled when first
// asked for. A reload overwrites the entries in place, so a pointer to a table stays valid while
// the procedures in it change.
YOLMemoryInterface gMemory;
YOLErrorInterface gError;
YOLStringInterface gString;
YOLContainerInterface gContainer;
YOLCacheInterface gCache;
YOLSharedBuffInterface gSharedBuff;
YOLStreamFactoryInterface gStreamFactory;
YOLFilterInterface gFilter;
YOLProgressInterface gProgress;

// connect passes each name twice, as the selector and as the procedure type name.
const char* const kStartProcs[START_PROC_COUNT] = {"YOLRegisterProcAddress", "YOLReportError", "YOLUnregisterInterface",
                                                   "YOLGetUnregisterCountAddr", "YOLIsMultiThreaded"};

// Row i of a list fills entry i of its table, so the rows must keep the order of the interface's
// enumerators. acquire checks the number of rows at compile time, but two swapped rows would
// compile and put a procedure under the wrong index.
const ProcName kMemory[] = {{"Alloc", "YOLMemAllocProc"},
                            {"Realloc", "YOLMemReallocProc"},
                            {"Free", "YOLMemFreeProc"},
                            {"GetBlockSize", "YOLMemGetBlockSizeProc"}};
const ProcName kError[] = {{"NewError", "YOLNewErrorProc"},
                           {"GetCoreError", "YOLGetCoreErrorProc"},
                           {"AddRef", "YOLErrorAddRefProcV2"},
                           {"Release", "YOLErrorReleaseProc"},
                           {"GetErrorMessage", "YOLErrorGetMessageProc"},
                           {"GetComponent", "YOLErrorGetComponentProc"},
                           {"GetID", "YOLErrorGetIDProc"},
                           {"GetErrorInfo", "YOLGetErrorInfoProc"}};
const ProcName kString[] = {{"NewStringAtom", "YOLNewStringAtomProc"},
                            {"DeleteStringAtom", "YOLDeleteStringAtomProc"},
                            {"GetCString", "YOLGetCStringProc"},
                            {"AddRef", "YOLAddRefStringAtomProc"}};
const ProcName kContainer[] = {{"NewFullContainer", "YOLNewFullContainerV5Proc"},
                               {"NewContainer", "YOLNewContainerV2Proc"},
                               {"CloneContainer", "YOLCloneContainerProc"},
                               {"AddRef", "YOLAddRefContainerV2Proc"},
                               {"Release", "YOLReleaseContainerProc"},
                               {"DecrementWithoutDelete", "YOLDecrementWithoutDeleteProc"},
                               {"DeleteUnownedContainer", "YOLDeleteUnownedContainerProc"},
                               {"RegisterInterface", "YOLRegisterInterfaceV2Proc"},
                               {"RegisterInstance", "YOLRegisterInstanceV2Proc"},
                               {"GetMethod", "YOLGetMethodV3Proc"},
                               {"GetParentMethod", "YOLGetParentMethodV2Proc"},
                               {"GetInstance", "YOLGetInstanceProc"},
                               {"NGetInstance", "YOLNGetInstanceProc"},
                               {"GetSignature", "YOLGetSignatureProc"},
                               {"DebugGetRefCountAddr", "YOLGetRefCountAddrProc"},
                               {"GetOffsetToPrimaryInstance", "YOLGetOffsetToPrimaryInstProc"}};
const ProcName kCache[] = {{"NewCacheID", "YOLCacheNewCacheIDProc"},
                           {"AddRef", "YOLCacheAddRefProc"},
                           {"Release", "YOLCacheReleaseProc"},
                           {"Attach", "YOLCacheAttachProcV2"},
                           {"Add", "YOLCacheAddProc"},
                           {"UpdateCost", "YOLCacheUpdateCostProc"},
                           {"ReturnCost", "YOLCacheReturnCostProc"},
                           {"MarkNoPurge", "YOLCacheMarkNoPurgeProcV2"},
                           {"MarkPurge", "YOLCacheMarkPurgeProc"},
                           {"GetCacheTime", "YOLCacheGetCacheTimeProc"},
                           {"CurrentCacheSize", "YOLCurrentCacheSizeProc"},
                           {"NewCachePurge", "YOLCacheNewCachePurgeProc"},
                           {"PurgeNextBlock", "YOLCachePurgeNextBlockProc"},
                           {"DeleteCachePurge", "YOLCacheDeleteCachePurgeProc"},
                           {"PurgeAllStaticCaches", "YOLCachePurgeAllStaticCachesProc"},
                           {"AddClientPurge", "YOLCacheAddRemoveClientPurgeProcV2"},
                           {"RemoveClientPurge", "YOLCacheAddRemoveClientPurgeProcV2"},
                           {"NewCacheSet", "YOLCacheNewCacheSetProc"},
                           {"AddRefCacheSet", "YOLCacheAddRefCacheSetProc"},
                           {"DeleteCacheSet", "YOLCacheDeleteCacheSetProc"},
                           {"SearchForID", "YOLCacheSearchForIDProc"},
                           {"RemoveID", "YOLCacheRemoveIDProc"},
                           {"RemoveIDs", "YOLCacheRemoveIDsProc"}};
const ProcName kSharedBuff[] = {{"NewBuffer", "YOLSharedBuffNewBufferV2Proc"},
                                {"DeleteUnowned", "YOLSharedBuffDelUnownedProc"},
                                {"AddRef", "YOLSharedBuffAddRefProc"},
                                {"Release", "YOLSharedBuffReleaseProc"},
                                {"GetBuffer", "YOLSharedBuffGetBufferProc"},
                                {"GetSize", "YOLSharedBuffGetSizeProc"}};
const ProcName kStreamFactory[] = {
    {"NewPositionableMemoryStream", "YOLNewPositionableMemoryStreamProc"},
    {"NewPositionableBufferStream", "YOLNewPositionableBufferStreamProc"},
    {"NewPositionableFileStream", "YOLNewPositionableFileStreamProc"},
    {"NewClientSimpleStream", "YOLNewClientSimpleStreamProc"},
    {"NewClientRewindableStream", "YOLNewClientRewindableStreamProc"},
    {"NewClientPositionableStream", "YOLNewClientPositionableStreamProc"}};
const ProcName kFilter[] = {{"NewNullDataSink", "YOLFilterNewNullDataSinkV2Proc"},
                            {"NewClientDataSink", "YOLFilterNewClientDataSinkV2Proc"},
                            {"NewIdentityFilter", "YOLFilterNewIdentityFilterV2Proc"},
                            {"NewClientFilter", "YOLFilterNewClientFilterV2Proc"},
                            {"NewFilterJPEG", "YOLFilterNewFilterJPEGV2Proc"},
                            {"AddRef", "YOLFilterAddRefV2Proc"},
                            {"Release", "YOLFilterReleaseProc"},
                            {"Write", "YOLFilterWriteV2Proc"},
                            {"IsFilter", "YOLFilterIsFilterProc"},
                            {"Close", "YOLFilterCloseProc"},
                            {"GetVolarinFilter", "YOLFilterGetVolarinFilterProc"},
                            {"SetDataSink", "YOLFilterSetDataSinkV2Proc"},
                            {"PeekTarget", "YOLFilterPeekTargetProc"},
                            {"SetImageParameters", "YOLFilterJPEGSetImageParametersProc"},
                            {"SetCompressionParameters", "YOLFilterJPEGSetCompressionParametersProc"},
                            {"GetChainState", "YOLFilterGetChainStateV2Proc"},
                            {"ResetChainState", "YOLFilterResetChainStateProc"}};
const ProcName kProgress[] = {{"NewNullProgress", "YOLProgressNewNullProgressProc"},
                              {"NewClientProgress", "YOLProgressNewClientProgressProc"},
                              {"AddRef", "YOLProgressAddRefProc"},
                              {"Release", "YOLProgressReleaseProc"},
                              {"Update", "YOLProgressUpdateProc"}};

// Do-nothing release procedures, so holders and errors can be destroyed when
// YOL is absent or gone.
YOLErrorRef noErrorAddRef(YOLErrorRef error) {
    // Must hand the handle back: addRefHandle keeps the result as the copy's own handle, so a null
    // here would turn a copied error into an empty one.
    return error;
}
void noErrorRelease(YOLErrorRef) {}
void noContainerRelease(YOLContainerRef) {}
void noMemFree(void*) {}
void noDeleteStringAtom(YOLStringAtomRef) {}
void noSharedBuffRelease(void*) {}

struct StaticDefaults {
    // If a start had already filled the tables, this would replace real procedures with no-ops
    // while the snapshots still called the tables current. The marker set at the end lets connect
    // rule that out.
    StaticDefaults() {
        gError.entries[YOLErrorInterface::ADD_REF] = reinterpret_cast<void*>(&noErrorAddRef);
        gError.entries[YOLErrorInterface::RELEASE] = reinterpret_cast<void*>(&noErrorRelease);
        gContainer.entries[YOLContainerInterface::RELEASE] = reinterpret_cast<void*>(&noContainerRelease);
        gStaticMarker = kStaticDefaultsSet;
    }
} gStaticDefaults;

// The purge callback handed to YOL's cache: purges every purgeable object.
int32_t purgeCallback(void*) {
    // The link is read after purge() returns, so an object must not unlink or destroy itself
    // during the call. The cast requires the elements of this list to be LazyTerminate objects. A
    // false result is ignored here, unlike at client start.
    for (double_linked_list_element* e = PurgeableObjects().first; e; e = e->next())
        static_cast<LazyTerminate*>(e)->purge();
    return 0;
}
// Serves for adding and for removing the callback: both rows in kCache name the same procedure
// type.
typedef YOLStatus (*AddRemoveClientPurgeProc)(int32_t (*callback)(void*), void* refcon);

// Serialises table loads: the tables are process-wide (every host thread
// reaches YOL through them), so two threads seeing a new counter must not
// fill the same table at once. Recursive: making the error of a failed
// lookup loads the error and string tables.
std::recursive_mutex& loadMutex() {
    // Local to the function, so it is constructed on first use, even if that happens during static
    // initialisation.
    static std::recursive_mutex m;
    return m;
}

template <typename T, int N>
T* acquire(T& table, const ProcName (&names)[N], const char* interfaceName, bool optional) {
    static_assert(T::size == N);
    // A null result is not the sole sign of failure: while connected, a missing procedure throws
    // through here.
    return AcquireTable(names, N, interfaceName, table.entries, table.snapshot, optional) ? &table : nullptr;
}

// Stops before upTo, which is not terminated itself; null means the whole list. Elements are
// linked at the head, so the most recently linked object goes first.
void terminateAll(double_linked_list& list, double_linked_list_element* upTo = nullptr) {
    for (double_linked_list_element* e = list.first; e && e != upTo; e = e->next()) {
        try {
            static_cast<LazyTerminate*>(e)->terminate();
        } catch (...) {
            // Stopping goes on: what one object could not give back is lost either way.
        }
    }
}

void releaseCoreErrors() {
    // The assignment swaps the old handle into a temporary, whose destructor releases it through
    // the error table. Repeating the call does nothing, as the handles are null by then.
    for (CYOLError& error : gCoreErrors)
        error = CYOLError();
}

// Back to "not started" after a start that did not complete.
void undoStart(bool objectsPurged) {
    // True when the whole registered list was purged; a start that failed partway has terminated
    // its own part and passes false. The objects go while gGetAddress is still set, so they can
    // still have a table reloaded to give things back.
    if (objectsPurged)
        terminateAll(RegisteredObjects());
    releaseCoreErrors();
    gThrowOnMissing = false;
    gGetAddress = nullptr;
}

// Fails in two ways: false makes InitializeClient return 0, while a missing container or memory
// interface throws a CYOLError that InitializeClient passes on. Both lead through undoStart.
bool connect() {
    for (int i = 0; i < START_PROC_COUNT; ++i)
        gStartProcs[i] = gGetAddress.load()("YOL", kStartProcs[i], kStartProcs[i]);
    for (void* p : gStartProcs)
        if (!p)
            return false;
    // Must precede the first table load: without the counter's address AcquireTable returns false
    // at once.
    gUnregisterCount.store(reinterpret_cast<YOLGetUnregisterCountAddrProc>(gStartProcs[GET_UNREGISTER_COUNT_ADDR])(),
                           std::memory_order_release);
    if (!gUnregisterCount.load())
        return false;

    gThrowOnMissing = false;
    // Tested before the first table is loaded, so a refused start has put nothing into the tables
    // that the static defaults could overwrite.
    if (gStaticMarker != kStaticDefaultsSet)
        return false;
    RequireContainerInterface();
    gOffsetToPrimaryInstance = gContainer.GetOffsetToPrimaryInstance()();

    if (!AcquireErrorInterface())
        return false;
    // The constructor does not throw when the error table is unavailable but leaves a null handle,
    // hence the test of handle() below.
    gCoreErrors[CORE_ERROR_UNKNOWN] = CYOLError(int32_t(CORE_ERROR_UNKNOWN));
    gCoreErrors[CORE_ERROR_OUT_OF_MEMORY] = CYOLError(int32_t(CORE_ERROR_OUT_OF_MEMORY));
    if (!gCoreErrors[CORE_ERROR_UNKNOWN].handle())
        return false;
    if (!AcquireStringInterface())
        return false;
    RequireMemoryInterface();
    gThrowOnMissing = true;
    return true;
}

} // namespace

int InitializeClient(QEL::YOLGetAddressProc proc) {
    // Already started: proc is ignored and the objects are not purged again; the call just adds a
    // connection that needs its own TerminateClient.
    if (gGetAddress) {
        ++gConnections;
        return 1;
    }
    if (!proc)
        return 0;
    // Set before connect, whose lookups go through it. From here on a failure must pass through
    // undoStart, or the next call would take the client for started.
    gGetAddress = proc;
    bool purged = false;
    try {
        if (!connect()) {
            undoStart(false);
            return 0;
        }
        double_linked_list_element* failed = nullptr;
        for (double_linked_list_element* e = RegisteredObjects().first; e; e = e->next()) {
            // Stays false when purge() throws, so an exception counts as a failed purge and does
            // not leave this function.
            bool ok = false;
            try {
                ok = static_cast<LazyTerminate*>(e)->purge();
            } catch (...) {
            }
            if (!ok) {
                failed = e;
                break;
            }
        }
        if (failed) {
            // With A, B and C in list order and B failing, A is terminated while B and C are left
            // alone. undoStart then gets false, so that A is not terminated twice.
            terminateAll(RegisteredObjects(), failed);
            undoStart(false);
            return 0;
        }
        // From here on an exception makes the handler below terminate the whole registered list.
        purged = true;
        // With no purgeable objects the start succeeds even if YOL has no cache interface.
        if (PurgeableObjects().first) {
            RequireCacheInterface();
            ThrowIfError(gCache.proc<AddRemoveClientPurgeProc>(YOLCacheInterface::ADD_CLIENT_PURGE)(&purgeCallback, nullptr));
        }
        gPurgeCallbackRegistered = true;
    } catch (...) {
        undoStart(purged);
        throw;
    }
    gConnections = 1;
    return 1;
}

// After two starts, the first call takes the count from 2 to 1 and returns; the second takes it to
// 0 and disconnects. Without a start it does nothing.
void TerminateClient() {
    if (!gGetAddress)
        return;
    if (--gConnections > 0)
        return;
    gConnections = 0;
    gPurgeCallbackRegistered = false;
    // The callback is taken back before anything is torn down, so that the cache does not call it
    // on objects already being stopped.
    if (PurgeableObjects().first) {
        try {
            RequireCacheInterface();
            ThrowIfError(gCache.proc<AddRemoveClientPurgeProc>(YOLCacheInterface::REMOVE_CLIENT_PURGE)(&purgeCallback, nullptr));
        } catch (...) {
            // The cache is gone; so is its hold on the callback.
        }
    }
    try {
        // An exception ends this sweep and passes over the remaining purgeable objects, but the
        // stop goes on.
        purgeCallback(nullptr);
    } catch (...) {
    }
    // Comes before gGetAddress is cleared, because a terminate() that finds its table stale needs
    // lookups to reload it.
    terminateAll(RegisteredObjects());
    releaseCoreErrors();
    gThrowOnMissing = false;
    gGetAddress = nullptr;
}

// The order matters: purgeable objects are terminated while the release entries still lead into
// YOL, registered ones then drop what they hold, and after that the entries become no-ops for
// holders and errors destroyed later. gGetAddress, gConnections and the core errors stay as they
// are.
void ForgetClient() {
    terminateAll(PurgeableObjects());
    for (double_linked_list_element* e = RegisteredObjects().first; e; e = e->next())
        static_cast<LazyTerminate*>(e)->forget();
    ResetContainerReleaseProc();
    ResetErrorRefProcs();
    ResetDeleteStringAtomProc();
    ResetSharedBuffReleaseProc();
    ResetMemFreeProc();
}

// Like the other resets below, this leaves the snapshot alone, so it forces no reload; the no-op
// lasts until LoadTable next fills the entry.
void ResetContainerReleaseProc() {
    gContainer.entries[YOLContainerInterface::RELEASE] = reinterpret_cast<void*>(&noContainerRelease);
}
void ResetErrorRefProcs() {
    gError.entries[YOLErrorInterface::ADD_REF] = reinterpret_cast<void*>(&noErrorAddRef);
    gError.entries[YOLErrorInterface::RELEASE] = reinterpret_cast<void*>(&noErrorRelease);
}
void ResetDeleteStringAtomProc() {
    gString.entries[YOLStringInterface::DELETE_STRING_ATOM] = reinterpret_cast<void*>(&noDeleteStringAtom);
}
void ResetSharedBuffReleaseProc() {
    gSharedBuff.entries[YOLSharedBuffInterface::RELEASE] = reinterpret_cast<void*>(&noSharedBuffRelease);
}
void ResetMemFreeProc() {
    gMemory.entries[YOLMemoryInterface::FREE] = reinterpret_cast<void*>(&noMemFree);
}

// Gives null both when the client is not started and when the lookup finds nothing, whatever
// gThrowOnMissing says. LookupProc is the variant that throws.
void* GetAddress(const char* interfaceName, const char* selector, const char* procTypeName) {
    QEL::YOLGetAddressProc getAddress = gGetAddress.load();
    return getAddress ? getAddress(interfaceName, selector, procTypeName) : nullptr;
}

void* LookupProc(const char* interfaceName, const char* selector, const char* procTypeName) {
    // Read once, so that the test and the call use the same pointer even if a stop clears
    // gGetAddress in between.
    QEL::YOLGetAddressProc getAddress = gGetAddress.load();
    if (!getAddress)
        return nullptr;
    void* proc = getAddress(interfaceName, selector, procTypeName);
    // Building this error needs the error and string tables itself. Its constructor acquires them
    // quietly, which sets gNoThrowWhileMakingError; otherwise a missing error procedure would
    // throw again and again from within its own report.
    if (!proc && gThrowOnMissing && !gNoThrowWhileMakingError)
        ThrowNewError("", "YOL", 0, 0, 0);
    return proc;
}

// A table loaded at counter 7 has snapshot 7 and is reused until YOL's counter moves; at 8 the
// next call reloads it and sets the snapshot to 8. After a stop a table still passes while the
// counter is unchanged, but a stale one cannot be reloaded, since LookupProc then returns null.
bool AcquireTable(const ProcName* names, int count, const char* interfaceName, std::atomic<void*>* entries,
                  std::atomic<int32_t>& snapshot, bool optional) {
    const volatile int32_t* counter = gUnregisterCount.load(std::memory_order_acquire);
    if (!counter)
        return false; // never started
    // YOL stores the counter atomically; read it the same way.
    int32_t now = __atomic_load_n(counter, __ATOMIC_ACQUIRE);
    // The usual path, taken without the lock. The acquire pairs with the release store at the end,
    // so a thread that sees the current snapshot also sees the entries written before it.
    if (snapshot.load(std::memory_order_acquire) == now)
        return true;
    std::lock_guard<std::recursive_mutex> lock(loadMutex());
    // Read again, since the counter may have moved while this thread waited for the lock.
    now = __atomic_load_n(counter, __ATOMIC_ACQUIRE);
    if (snapshot.load(std::memory_order_acquire) == now)
        return true; // another thread loaded it meanwhile
    if (!LoadTable(names, count, interfaceName, entries)) {
        // LoadTable may have stopped before reaching row 0, which would then still hold a pointer
        // from an earlier load; clearing it marks the optional interface as unavailable.
        if (optional)
            entries[0].store(nullptr);
        return false;
    }
    // Stores the value read before the load. If the counter goes from 8 to 9 during the load, the
    // snapshot says 8 and the next call loads again instead of accepting a mixed table. A failed
    // load skips this, so it is not recorded as current.
    snapshot.store(now, std::memory_order_release);
    return true;
}

bool LoadTable(const ProcName* names, int count, const char* interfaceName, std::atomic<void*>* entries) {
    // Runs from the last row down and stops at the first miss. If row 3 of the five progress rows
    // is missing, entry 4 is new, entry 3 is null and entries 0 to 2 keep their earlier values.
    // Relaxed stores are enough, as the snapshot publishes them.
    for (int i = count - 1; i >= 0; --i) {
        void* proc = LookupProc(interfaceName, names[i].selector, names[i].procTypeName);
        entries[i].store(proc, std::memory_order_relaxed);
        if (!proc)
            return false;
    }
    return true;
}

YOLMemoryInterface* AcquireMemoryInterface() {
    return acquire(gMemory, kMemory, "YOLMemoryInterface", false);
}
YOLErrorInterface* AcquireErrorInterface() {
    return acquire(gError, kError, "YOLErrorInterface", false);
}
YOLStringInterface* AcquireStringInterface() {
    return acquire(gString, kString, "YOLStringInterface", false);
}
YOLContainerInterface* AcquireContainerInterface() {
    return acquire(gContainer, kContainer, "YOLContainerInterface", false);
}
YOLCacheInterface* AcquireCacheInterface() {
    return acquire(gCache, kCache, "YOLCacheInterface", false);
}
YOLSharedBuffInterface* AcquireSharedBuffInterface() {
    return acquire(gSharedBuff, kSharedBuff, "YOLSharedBuffInterface", false);
}
// This and the next two are optional: a quiet failure also clears their first entry.
YOLStreamFactoryInterface* AcquireStreamFactoryInterface() {
    return acquire(gStreamFactory, kStreamFactory, "YOLStreamFactoryInterface", true);
}
YOLFilterInterface* AcquireFilterInterface() {
    return acquire(gFilter, kFilter, "YOLFilterInterface", true);
}
YOLProgressInterface* AcquireProgressInterface() {
    return acquire(gProgress, kProgress, "YOLProgressInterface", true);
}

// The Require functions return true or throw, so callers such as connect can use the table right
// after the call without testing the result.
bool RequireMemoryInterface() {
    if (!AcquireMemoryInterface())
        ThrowMissingInterface();
    return true;
}
bool RequireContainerInterface() {
    if (!AcquireContainerInterface())
        ThrowMissingInterface();
    return true;
}
bool RequireCacheInterface() {
    if (!AcquireCacheInterface())
        ThrowMissingInterface();
    return true;
}
bool RequireSharedBuffInterface() {
    if (!AcquireSharedBuffInterface())
        ThrowMissingInterface();
    return true;
}

void ThrowMissingInterface() {
    throw CYOLError("Missing Interface", "YOL", 0, 0, 0);
}

void ThrowNewError(const char* message, const char* component, int32_t a, int32_t b, int32_t c) {
    throw CYOLError(message, component, a, b, c);
}

// Takes over the status handle, with its reference; null means success. An out-of-memory error
// comes out as std::bad_alloc, the reverse of what the CYOLError constructor does with a
// std::bad_alloc, so that condition keeps its meaning in both directions.
void ThrowIfError(YOLStatus status) {
    if (!status)
        return;
    CYOLError error(status);
    if (error.matches(kClientComponent, kOutOfMemoryID))
        throw std::bad_alloc();
    // Throws a copy that adds its own reference; the local object gives up the adopted one as it
    // goes out of scope.
    throw error;
}

int32_t OffsetToPrimaryInstance() {
    return gOffsetToPrimaryInstance;
}

// Neither loads nor checks the table: the entries may be the no-op defaults or come from an
// earlier load. Copying and destroying errors relies on this, as it must work without a
// connection.
YOLErrorInterface& ErrorInterfaceTable() {
    return gError;
}

YOLContainerInterface& ContainerInterfaceTable() {
    return gContainer;
}

// Turns a failure into null, because what() and component() are noexcept and an exception leaving
// them would end the process.
YOLErrorInterface* AcquireErrorInterfaceQuietly() {
    bool saved = gNoThrowWhileMakingError;
    gNoThrowWhileMakingError = true;
    YOLErrorInterface* table = nullptr;
    try {
        table = AcquireErrorInterface();
    } catch (...) {
    }
    // Restores the earlier value rather than false, so that a call made inside another quiet
    // section does not end that section early.
    gNoThrowWhileMakingError = saved;
    return table;
}

YOLStringInterface* AcquireStringInterfaceQuietly() {
    bool saved = gNoThrowWhileMakingError;
    gNoThrowWhileMakingError = true;
    YOLStringInterface* table = nullptr;
    try {
        table = AcquireStringInterface();
    } catch (...) {
    }
    gNoThrowWhileMakingError = saved;
    return table;
}

} // namespace YOL_T_NMT

namespace YOL_T_NMT {

// Gives 0 before the counter's address is first fetched; after a stop it still reads YOL's
// counter.
int32_t CurrentUnregisterCount() {
    const volatile int32_t* counter = gUnregisterCount.load(std::memory_order_acquire);
    return counter ? __atomic_load_n(counter, __ATOMIC_ACQUIRE) : 0;
}

// Accepts 0 and 1; a negative index or 2 gives null, as does a client that is not connected. No
// reference is added: the handle belongs to gCoreErrors, and a caller that keeps it past the stop
// must add its own.
YOLErrorRef CachedCoreError(int32_t index) {
    return index >= 0 && index < CORE_ERROR_COUNT ? gCoreErrors[index].handle() : nullptr;
}

} // namespace YOL_T_NMT
