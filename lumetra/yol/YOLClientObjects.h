// The small objects through which client code holds and makes things of the
// base library: holders that own one reference each, per-instance method
// tables, and the client streams, data sinks, filters and progress objects
// YOL calls back through. Exceptions of client code never cross into YOL:
// the adapters turn them into status handles.
#pragma once

#include "lumetra/yol/LazyTerminate.h"
#include "lumetra/yol/YOLClient.h"
#include "lumetra/yol/YOLContainerHolder.h"

#include <cstdint>

namespace YOL_T_NMT {

// --- holders -------------------------------------------------------------------

class CYOLStringAtom {
public:
    CYOLStringAtom() noexcept = default;
    // A new atom of the text; std::bad_alloc when YOL cannot make one.
    explicit CYOLStringAtom(const char* text);
    // Without `adopt` a reference of its own is added.
    CYOLStringAtom(YOLStringAtomRef atom, bool adopt);
    CYOLStringAtom(const CYOLStringAtom& other);
    CYOLStringAtom& operator=(const CYOLStringAtom& other);
    ~CYOLStringAtom();

    // "0x" and eight lower-case hexadecimal digits, most significant first.
    static CYOLStringAtom FromValue(uint32_t value);
    static CYOLStringAtom Concatenate(const CYOLStringAtom& left, const CYOLStringAtom& right);

    YOLStringAtomRef get() const noexcept { return atom_; }
    const char* c_str() const noexcept { return text_; }

private:
    YOLStringAtomRef atom_ = nullptr;
    const char* text_ = nullptr;
};

// A block from YOL's memory suite, freed with it.
class CYOLMemoryBlock {
public:
    explicit CYOLMemoryBlock(void* block = nullptr) noexcept
        : block_(block) {}
    CYOLMemoryBlock(const CYOLMemoryBlock&) = delete;
    CYOLMemoryBlock& operator=(const CYOLMemoryBlock&) = delete;
    ~CYOLMemoryBlock() { FreeBlock(block_); }
    void* get() const noexcept { return block_; }
    void* release() noexcept {
        void* b = block_;
        block_ = nullptr;
        return b;
    }
    static void FreeBlock(void* block);

private:
    void* block_;
};

// Calls `release` on the handle when it goes (when both are set).
template <typename H, typename R>
class CYOLScopedRelease {
public:
    CYOLScopedRelease(H handle, R release) noexcept
        : handle_(handle), release_(release) {}
    CYOLScopedRelease(const CYOLScopedRelease&) = delete;
    CYOLScopedRelease& operator=(const CYOLScopedRelease&) = delete;
    ~CYOLScopedRelease() {
        if (handle_ && release_)
            release_(handle_);
    }

private:
    H handle_;
    R release_;
};

class CYOLCacheID {
public:
    CYOLCacheID() noexcept = default;
    // Adds a reference to a non-null ID; with `markNoPurge` also marks it.
    CYOLCacheID(YOLCacheID id, uint32_t value, bool markNoPurge = false);
    CYOLCacheID(const CYOLCacheID& other);
    CYOLCacheID& operator=(const CYOLCacheID&) = delete;
    ~CYOLCacheID();
    YOLCacheID get() const noexcept { return id_; }
    uint32_t value() const noexcept { return value_; }

private:
    YOLCacheID id_ = nullptr;
    uint32_t value_ = 0;
};

// A new cache ID; CYOLError "couldn't create cacheID" when YOL gives none.
YOLCacheID NewCacheID();

class CYOLProgress {
public:
    // Without `adopt` a reference of its own is added. A null handle or no
    // progress suite throws CYOLError "couldn't construct CYOLProgress".
    CYOLProgress(YOLProgressRef progress, bool adopt);
    CYOLProgress(const CYOLProgress&) = delete;
    CYOLProgress& operator=(const CYOLProgress&) = delete;
    ~CYOLProgress();
    YOLProgressRef get() const noexcept { return progress_; }

private:
    YOLProgressRef progress_ = nullptr;
};

// --- registration and forwarders ---------------------------------------------

// Registers each (selector, procedure-type name, procedure) under the
// interface; 0 at the first refusal, 1 when all were registered.
int RegisterProcTable(const YOLMethodEntry* entries, int count, const char* interfaceName);
int32_t RegisterProcAddress(const char* interfaceName, const char* selector, const char* procTypeName, void* proc);
void ReportError(YOLErrorRef error); // only when YOL offers it
int32_t UnregisterInterface(const char* interfaceName);
int32_t IsMultiThreaded();

// --- per-instance method tables -------------------------------------------------

typedef bool (*MethodLookup)(YOLInstanceRef instance, bool required, void** procs);

// One table per instance signature; allocated from YOL's memory suite.
struct YOLVTabGeneric {
    YOLVTabGeneric* next;
    YOLVTabGeneric* previous;
    struct YOLVTabListGeneric* list;
    YOLStringAtomRef signature;
    const char* signatureText;
    int32_t snapshot;
    uint8_t valid;
    void** procs() { return reinterpret_cast<void**>(this + 1); }
};

struct YOLVTabListGeneric {
    YOLVTabGeneric* first = nullptr;
    int count = 0;
    int numProcs = 0;
};

// The instance's procedure area in its signature's table (made or refilled
// as needed), or null when the lookup did not find every required method.
void** InstanceMethodTable(YOLVTabListGeneric& list, YOLInstanceRef instance, MethodLookup lookup);
// Each selector looked up with GetMethod; false at the first required one missing.
bool LookupMethods(const ProcName* names, int count, YOLInstanceRef instance, bool required, void** procs);
// Deletes every table of the list (their signature atoms released).
void DeleteMethodTables(YOLVTabListGeneric& list);

// The method sets, in selector order.
struct YOLDataStoreTraits {
    struct proctable_type {
        static constexpr int size = 1;
        static const ProcName names[1];
    };
};
struct YOLSizedDataStoreTraits {
    struct proctable_type {
        static constexpr int size = 1;
        static const ProcName names[1];
    };
};
struct YOLDataBlockStreamTraits {
    struct proctable_type {
        static constexpr int size = 2;
        static const ProcName names[2];
    };
};

// A registered object holding the method tables of one method set.
template <class T>
class TDelVTabList : public LazyTerminate {
public:
    TDelVTabList()
        : LazyTerminate(RegisteredObjects()) { list_.numProcs = T::size; }
    bool purge() override { return true; }
    void terminate() override { DeleteMethodTables(list_); }
    void forget() override {
        list_.first = nullptr;
        list_.count = 0;
    }
    YOLVTabListGeneric& list() { return list_; }
    static bool Lookup(YOLInstanceRef instance, bool required, void** procs) {
        return LookupMethods(T::names, T::size, instance, required, procs);
    }

private:
    YOLVTabListGeneric list_;
};

TDelVTabList<YOLDataStoreTraits::proctable_type>& DataStoreMethodTables();
TDelVTabList<YOLSizedDataStoreTraits::proctable_type>& SizedDataStoreMethodTables();
TDelVTabList<YOLDataBlockStreamTraits::proctable_type>& DataBlockStreamMethodTables();

// --- streams -------------------------------------------------------------------

struct YOLSimpleStreamMethods {
    YOLSimpleStreamReadProc Read;
    YOLSimpleStreamWriteProc Write;
};
struct YOLRewindableStreamMethods {
    YOLRewindableStreamCreateIndependentlyRewindableStreamProc CreateIndependentlyRewindableStream;
    YOLRewindableStreamRewindProc Rewind;
};
struct YOLPositionableStreamMethods {
    YOLPositionableStreamCreateIndependentlyPositionableStreamProc CreateIndependentlyPositionableStream;
    YOLPositionableStreamMarkProc Mark;
    YOLPositionableStreamSeekProc Seek;
};

// The method tables of a stream instance; null for a set the stream lacks.
struct CYOLStreamMethods {
    YOLInstanceRef instance = nullptr;
    YOLSimpleStreamMethods* simple = nullptr;
    YOLRewindableStreamMethods* rewindable = nullptr;
    YOLPositionableStreamMethods* positionable = nullptr;
};

enum teStreamKind { SIMPLE_STREAM,
                    REWINDABLE_STREAM,
                    POSITIONABLE_STREAM };

// The method tables of each stream kind (owned by three registered objects).
YOLVTabListGeneric& StreamMethodTables(teStreamKind kind);
// Finds the instance's table of that kind; CYOLError "invalid container" when it has none.
void BindStreamMethods(CYOLStreamMethods& holder, teStreamKind kind);
// The method lookup of that kind's set, with the given `required` flag.
bool GetStreamMethods(teStreamKind kind, YOLInstanceRef instance, bool required, void** procs);

// A client stream: the virtual operations YOL's stream calls (in this order).
class CYOLClientStream {
public:
    virtual ~CYOLClientStream() = default;
    virtual int32_t Read(void* buffer, int32_t size);
    virtual void Write(const void* buffer, int32_t size);
    virtual YOLContainerRef CreateIndependentlyRewindableStream();
    virtual void Rewind();
    virtual YOLContainerRef CreateIndependentlyPositionableStream();
    virtual void Seek(int64_t offset, int32_t whence);
    virtual int64_t Mark();
};

// YOL's stream over the client object, which YOL owns from then on (and
// deletes through the release adapter). Without the stream-factory suite the
// client object is deleted and null returned; a refusal deletes it and throws.
YOLContainerRef NewClientSimpleStream(CYOLClientStream* client);
YOLContainerRef NewClientRewindableStream(CYOLClientStream* client);
YOLContainerRef NewClientPositionableStream(CYOLClientStream* client);

// --- data sinks, filters, progress -------------------------------------------------

class CYOLClientDataSink {
public:
    virtual ~CYOLClientDataSink() = default;
    virtual void Write(const void* data, int32_t size) = 0;
};

class CYOLClientFilter {
public:
    virtual ~CYOLClientFilter() = default;
    virtual void Write(const void* data, int32_t size) = 0;
    virtual void Close() {}
    virtual int32_t Query() { return 0; }
    virtual void SetImageParameters(int32_t, int32_t, int32_t) {}
    virtual void SetCompressionParameters(float) {}
};

class CYOLClientProgress {
public:
    virtual ~CYOLClientProgress() = default;
    virtual bool Update(float fraction, int32_t done, int32_t total) = 0;
};

// Null without the filter suite (the client object is then still the caller's).
YOLFilterRef NewClientDataSink(CYOLClientDataSink* client);
YOLFilterRef NewClientFilter(CYOLClientFilter* client, YOLFilterRef target);
YOLFilterRef NewClientJPEGFilter(CYOLClientFilter* client, YOLFilterRef target);
// The filter's target with a reference of the caller's (null without the suite).
YOLFilterRef CurrentFilterTargetWithReference(YOLFilterRef filter);
YOLProgressRef NewClientProgress(CYOLClientProgress* client);

// --- shared buffers -------------------------------------------------------------

typedef void (*ClientBufferReleaseProc)(void* context, void* data);

struct CYOLClientSharedBufferRecord {
    void* data;
    ClientBufferReleaseProc release;
    void* context;
    int32_t refs;
};

// Requires the shared-buffer suite; a null buffer throws std::bad_alloc.
YOLSharedBuffRef NewSharedBuffer(void* record, YOLSharedBuffClientRefProc ref, void* data, uint64_t size);
// The reference procedure of client records: the last release calls the
// record's release callback and frees the record.
void ClientSharedBufferRef(void* record, int32_t add);
// A client record (from YOL's memory) over `data` and a buffer over it.
YOLSharedBuffRef NewClientSharedBuffer(void* data, uint64_t size, ClientBufferReleaseProc release, void* context);

} // namespace YOL_T_NMT
