/*
 * Wraps YOL handles in counted C++ holders and lets C++ objects serve as YOL streams, data sinks,
 * filters, progress monitors and shared buffers. Outgoing calls take a procedure from a suite
 * table that is checked for staleness when acquired, so the client must be started first; failures
 * surface as exceptions, or as null where an optional suite is absent. Incoming calls reach local
 * adapters, which cast the context pointer back to the C++ object and turn exceptions from its
 * working methods into a status or a default value. Methods of container instances are cached in
 * linked tables, one per signature text, and looked up again once YOL's unregister counter has
 * moved.
 */
#include "lumetra/yol/YOLClientObjects.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace YOL_T_NMT {

namespace {

// The Require call throws when the suite is missing, which is why the pointer from the Acquire
// call is dereferenced without a test. containers() and cache() below work the same way.
YOLMemoryInterface& memory() {
    RequireMemoryInterface();
    return *AcquireMemoryInterface();
}

// There is no Require function for the string suite, so the null test and the throw are spelled
// out here.
YOLStringInterface& strings() {
    YOLStringInterface* table = AcquireStringInterface();
    if (!table)
        ThrowMissingInterface();
    return *table;
}

YOLContainerInterface& containers() {
    RequireContainerInterface();
    return *AcquireContainerInterface();
}

YOLCacheInterface& cache() {
    RequireCacheInterface();
    return *AcquireCacheInterface();
}

// The client-side slots of the suites whose procedure types belong to this file.
enum CacheSlot { CACHE_NEW_ID = 0,
                 // These values index ProcTable::entries. proc<P>(i) merely casts the entry, so
                 // the compiler catches neither a wrong index nor a wrong procedure type; both
                 // must agree with the order in which the suite's table is loaded.
                 CACHE_ADD_REF = 1,
                 CACHE_RELEASE = 2,
                 CACHE_MARK_NO_PURGE = 7 };
enum SharedBuffSlot { BUFF_NEW = 0 };
enum StreamFactorySlot { SF_CLIENT_SIMPLE = 3,
                         SF_CLIENT_REWINDABLE = 4,
                         SF_CLIENT_POSITIONABLE = 5 };
enum FilterSlot { F_NEW_CLIENT_DATA_SINK = 1,
                  F_NEW_CLIENT_FILTER = 3,
                  F_NEW_FILTER_JPEG = 4,
                  F_ADD_REF = 5,
                  F_PEEK_TARGET = 12 };
enum ProgressSlot { P_NEW_CLIENT = 1,
                    P_ADD_REF = 2,
                    P_RELEASE = 3 };

// A client exception as a status handle YOL can keep.
YOLStatus statusOf(const std::exception& e) {
    // AddRef gives the returned status a reference of its own, because the local error goes out of
    // scope on return. The release belongs to whoever receives the status.
    try {
        CYOLError error(e);
        return ErrorInterfaceTable().AddRef()(error.handle());
    } catch (...) {
        // Building the CYOLError can itself throw, for instance when memory is short. The cached
        // core error needs no new object, so it serves as the fallback.
        return ErrorInterfaceTable().AddRef()(CachedCoreError(CORE_ERROR_UNKNOWN));
    }
}
YOLStatus unknownStatus() {
    return ErrorInterfaceTable().AddRef()(CachedCoreError(CORE_ERROR_UNKNOWN));
}

// Runs client code on behalf of a YOL callback. Null means success; an exception becomes a status
// handle instead of unwinding through YOL's frames. Since the function is noexcept, an exception
// escaping from the handlers themselves would end the program.
template <typename F>
YOLStatus guarded(F&& f) noexcept {
    try {
        f();
        return nullptr;
    } catch (const std::exception& e) {
        return statusOf(e);
    } catch (...) {
        return unknownStatus();
    }
}

} // namespace

// --- holders -------------------------------------------------------------------

CYOLStringAtom::CYOLStringAtom(const char* text) {
    // A null text is stored as the empty string, so a holder built here has an atom, unlike one
    // built from a null atom reference.
    YOLStringInterface& s = strings();
    atom_ = s.NewStringAtom()(text ? text : "");
    if (!atom_)
        throw std::bad_alloc();
    // text_ caches YOL's pointer for the atom, so it may be used only while this holder keeps its
    // reference.
    text_ = s.GetCString()(atom_);
}

// With adopt set, the holder takes over the caller's reference; otherwise it adds its own and the
// caller still has to release theirs. A null atom gives an empty holder without touching the
// string suite.
CYOLStringAtom::CYOLStringAtom(YOLStringAtomRef atom, bool adopt) {
    if (!atom)
        return;
    YOLStringInterface& s = strings();
    if (!adopt)
        s.AddRef()(atom);
    atom_ = atom;
    text_ = s.GetCString()(atom);
}

CYOLStringAtom::CYOLStringAtom(const CYOLStringAtom& other)
    : atom_(other.atom_), text_(other.text_) {
    if (atom_)
        strings().AddRef()(atom_);
}

// The copy takes its reference before the old atom is given up, and the old one is released when
// copy is destroyed. Self-assignment therefore raises the count by one and lowers it again, and an
// exception while copying leaves this object unchanged.
CYOLStringAtom& CYOLStringAtom::operator=(const CYOLStringAtom& other) {
    CYOLStringAtom copy(other);
    std::swap(atom_, copy.atom_);
    std::swap(text_, copy.text_);
    return *this;
}

// A destructor must not throw, so the quiet acquire is used and exceptions are swallowed. If the
// string suite can no longer be reached, the reference is simply dropped without a call.
CYOLStringAtom::~CYOLStringAtom() {
    if (!atom_)
        return;
    try {
        if (YOLStringInterface* s = AcquireStringInterfaceQuietly())
            if (s->DeleteStringAtom())
                s->DeleteStringAtom()(atom_);
    } catch (...) {
    }
}

CYOLStringAtom CYOLStringAtom::FromValue(uint32_t value) {
    // Ten characters and the terminator: "0x" plus eight hex digits, which is the widest a
    // uint32_t can get. The value 255 gives "0x000000ff".
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return CYOLStringAtom(text);
}

CYOLStringAtom CYOLStringAtom::Concatenate(const CYOLStringAtom& left, const CYOLStringAtom& right) {
    // An empty holder has a null c_str(), which strlen must not receive, so it counts as empty
    // text.
    const char* l = left.c_str() ? left.c_str() : "";
    const char* r = right.c_str() ? right.c_str() : "";
    const size_t nl = std::strlen(l), nr = std::strlen(r);
    // For "ab" and "cde" this asks for 2 + 3 + 1 = 6 bytes; the parts go to offsets 0 and 2 and
    // the terminator to offset 5. The block holder frees the buffer on return and also when making
    // the atom throws.
    CYOLMemoryBlock buffer(memory().Alloc()(nl + nr + 1));
    if (!buffer.get())
        throw std::bad_alloc();
    char* b = static_cast<char*>(buffer.get());
    std::memcpy(b, l, nl);
    std::memcpy(b + nl, r, nr);
    b[nl + nr] = '\0';
    return CYOLStringAtom(b);
}

// Used from cleanup paths, so it never throws: when the memory suite cannot be acquired, the block
// is left unfreed. A null block is ignored.
void CYOLMemoryBlock::FreeBlock(void* block) {
    if (!block)
        return;
    try {
        if (YOLMemoryInterface* m = AcquireMemoryInterface())
            m->Free()(block);
    } catch (...) {
    }
}

CYOLCacheID::CYOLCacheID(YOLCacheID id, uint32_t value, bool markNoPurge)
    : id_(id), value_(value) {
    // The suite is required before the null test, so even an empty holder cannot be constructed
    // while the cache suite is missing. A null id still keeps value_ but takes no reference.
    YOLCacheInterface& c = cache();
    if (!id_)
        return;
    c.proc<YOLCacheAddRefProc>(CACHE_ADD_REF)(id_);
    if (markNoPurge) {
        // The procedure needs somewhere to put a result, but it is not used here; what matters is
        // the status, which is thrown if it is non-null.
        int64_t previous = 0;
        ThrowIfError(c.proc<YOLCacheMarkNoPurgeProcV2>(CACHE_MARK_NO_PURGE)(id_, &previous, 1));
    }
}

// A copy asks for the no-purge mark whether or not the original was constructed with it.
CYOLCacheID::CYOLCacheID(const CYOLCacheID& other)
    : CYOLCacheID(other.id_, other.value_, true) {}

CYOLCacheID::~CYOLCacheID() {
    if (!id_)
        return;
    try {
        if (YOLCacheInterface* c = AcquireCacheInterface())
            c->proc<YOLCacheReleaseProc>(CACHE_RELEASE)(id_);
    } catch (...) {
    }
}

// Returns the bare handle. The CYOLCacheID constructor adds a reference and never adopts one, so
// wrapping the result does not take over the reference that comes with a new ID.
YOLCacheID NewCacheID() {
    YOLCacheID id = cache().proc<YOLCacheNewCacheIDProc>(CACHE_NEW_ID)();
    if (!id)
        ThrowNewError("couldn't create cacheID", "YOL", 0, 0, 0);
    return id;
}

// A missing suite and a null progress raise the same error. Because of this check progress_ is
// non-null in a constructed object, and the destructor can release it without testing.
CYOLProgress::CYOLProgress(YOLProgressRef progress, bool adopt) {
    YOLProgressInterface* p = AcquireProgressInterface();
    if (!p || !progress)
        ThrowNewError("couldn't construct CYOLProgress", "YOL", 0, 0, 0);
    if (!adopt)
        p->proc<YOLProgressAddRefProc>(P_ADD_REF)(progress);
    progress_ = progress;
}

CYOLProgress::~CYOLProgress() {
    try {
        if (YOLProgressInterface* p = AcquireProgressInterface())
            p->proc<YOLProgressReleaseProc>(P_RELEASE)(progress_);
    } catch (...) {
    }
}

// --- registration and forwarders ---------------------------------------------

int32_t RegisterProcAddress(const char* interfaceName, const char* selector, const char* procTypeName, void* proc) {
    // GetAddress returns null when the client is not started, so registration then reports 0
    // rather than calling through a null pointer.
    auto f = reinterpret_cast<YOLRegisterProcAddressProc>(
        GetAddress("YOL", "YOLRegisterProcAddress", "YOLRegisterProcAddress"));
    return f ? f(interfaceName, selector, procTypeName, proc) : 0;
}

// Stops at the first entry that fails and returns 0; entries before it stay registered. An empty
// table counts as success.
int RegisterProcTable(const YOLMethodEntry* entries, int count, const char* interfaceName) {
    for (int i = 0; i < count; ++i)
        if (!RegisterProcAddress(interfaceName, entries[i].selector, entries[i].procTypeName, entries[i].proc))
            return 0;
    return 1;
}

// Without the procedure the error is silently dropped. The reference held by the caller is not
// released by this function.
void ReportError(YOLErrorRef error) {
    if (auto f = reinterpret_cast<YOLReportErrorProc>(GetAddress("YOL", "YOLReportError", "YOLReportError")))
        f(error);
}

int32_t UnregisterInterface(const char* interfaceName) {
    auto f = reinterpret_cast<YOLUnregisterInterfaceProc>(
        GetAddress("YOL", "YOLUnregisterInterface", "YOLUnregisterInterface"));
    return f ? f(interfaceName) : 0;
}

// A result of 0 can also mean that the procedure could not be obtained, not just that YOL answered
// no.
int32_t IsMultiThreaded() {
    auto f = reinterpret_cast<YOLIsMultiThreadedProc>(GetAddress("YOL", "YOLIsMultiThreaded", "YOLIsMultiThreaded"));
    return f ? f() : 0;
}

// --- per-instance method tables -------------------------------------------------

namespace {

// Takes t out of its doubly linked list but leaves t's own links as they were. A table without a
// predecessor is the head, so list->first has to move on.
void unlink(YOLVTabGeneric* t) {
    YOLVTabListGeneric* list = t->list;
    if (t->previous)
        t->previous->next = t->next;
    else
        list->first = t->next;
    if (t->next)
        t->next->previous = t->previous;
    --list->count;
}

// The signature is null when the first fill failed before it got an atom. Unlinking has to come
// before the free, as it reads the links stored inside the block.
void deleteTable(YOLVTabGeneric* t) {
    if (t->signature)
        if (YOLStringInterface* s = AcquireStringInterfaceQuietly())
            s->DeleteStringAtom()(t->signature);
    unlink(t);
    CYOLMemoryBlock::FreeBlock(t);
}

void fill(YOLVTabGeneric* t, YOLInstanceRef instance, const char* signatureText, MethodLookup lookup) {
    // The counter is read before the methods are looked up, so an unregister that happens during
    // the lookup leaves the snapshot behind and forces another fill on next use.
    t->snapshot = CurrentUnregisterCount();
    YOLStringInterface& s = strings();
    // The new atom is obtained before the old one is released, so a failed allocation leaves the
    // table's signature and text pointer valid.
    YOLStringAtomRef atom = s.NewStringAtom()(signatureText);
    if (!atom)
        throw std::bad_alloc();
    if (t->signature)
        s.DeleteStringAtom()(t->signature);
    t->signature = atom;
    t->signatureText = s.GetCString()(atom);
    // Cleared before the lookup so that a lookup that throws leaves the table marked unusable,
    // instead of pairing an old valid flag with partly replaced procedures.
    t->valid = 0;
    t->valid = lookup(instance, true, t->procs()) ? 1 : 0;
}

} // namespace

// Asks the container suite for the methods in order. With required set, the first missing one ends
// the loop: if entry 1 of 3 is missing, procs[0] is set, procs[1] is null and procs[2] is
// untouched. Without it, missing methods are stored as null and the result is true. An error
// status is thrown in both cases.
bool LookupMethods(const ProcName* names, int count, YOLInstanceRef instance, bool required, void** procs) {
    YOLContainerInterface& c = containers();
    for (int i = 0; i < count; ++i) {
        CYOLStringAtom type(names[i].procTypeName), selector(names[i].selector);
        void* proc = nullptr;
        ThrowIfError(c.GetMethod()(&proc, instance, selector.get(), type.get(), required ? 0 : 1));
        procs[i] = proc;
        if (required && !proc)
            return false;
    }
    return true;
}

// Finds or builds the table for the instance's signature, so instances with the same signature
// share one lookup. The text pointer is read from the instance itself: with 8-byte pointers and a
// primary offset of 16, it lies 24 bytes in. Returns null when a required method is missing.
void** InstanceMethodTable(YOLVTabListGeneric& list, YOLInstanceRef instance, MethodLookup lookup) {
    if (!instance)
        ThrowNewError("couldn't get signature", "YOL", 0, 0, 0);
    // One word after the primary instance (its data pointer) lies the signature text.
    const char* signatureText = *reinterpret_cast<const char* const*>(static_cast<const char*>(instance) +
                                                                      OffsetToPrimaryInstance() + sizeof(void*));
    if (!signatureText)
        ThrowNewError("couldn't get signature", "YOL", 0, 0, 0);
    for (YOLVTabGeneric* t = list.first; t; t = t->next) {
        if (t->signatureText == signatureText) { // atoms are unique per text
            if (t->snapshot != CurrentUnregisterCount())
                fill(t, instance, signatureText, lookup);
            // An invalid table stays in the list and answers null at once, so a signature known to
            // lack methods is not looked up again until the counter changes.
            return t->valid ? t->procs() : nullptr;
        }
    }
    // Header and procedure pointers share one block from YOL's allocator. A positionable stream's
    // list has numProcs 3, which adds 24 bytes to the header with 8-byte pointers.
    void* block = memory().Alloc()(sizeof(YOLVTabGeneric) + sizeof(void*) * size_t(list.numProcs));
    if (!block)
        throw std::bad_alloc();
    YOLVTabGeneric* t = static_cast<YOLVTabGeneric*>(block);
    *t = YOLVTabGeneric{list.first, nullptr, &list, nullptr, nullptr, 0, 0};
    std::memset(t->procs(), 0, sizeof(void*) * size_t(list.numProcs));
    // The table is linked in before it is filled, because deleteTable() in the handler below
    // expects a linked table. After a failed first fill it is gone again, and the next call starts
    // afresh.
    if (list.first)
        list.first->previous = t;
    list.first = t;
    ++list.count;
    try {
        fill(t, instance, signatureText, lookup);
    } catch (...) {
        deleteTable(t);
        throw;
    }
    return t->valid ? t->procs() : nullptr;
}

void DeleteMethodTables(YOLVTabListGeneric& list) {
    // deleteTable() unlinks the head, so list.first advances on its own and the loop ends with an
    // empty list.
    while (list.first)
        deleteTable(list.first);
}

// The order of names is the order of the procedure slots in the method table, so these arrays must
// follow the layout through which callers read them.
const ProcName YOLDataStoreTraits::proctable_type::names[1] = {{"GetBlock", "YOLDataStoreGetBlockProcV2"}};
const ProcName YOLSizedDataStoreTraits::proctable_type::names[1] = {{"GetSize", "YOLSizedDataStoreGetSizeProc"}};
const ProcName YOLDataBlockStreamTraits::proctable_type::names[2] = {
    {"GetNextBlock", "YOLDataBlockStreamGetNextBlockProc"}, {"Rewind", "YOLDataBlockStreamRewindProc"}};

namespace {

// BindStreamMethods() casts the filled slots to the matching methods struct, so these arrays must
// keep that struct's member order.
const ProcName kSimpleStream[2] = {{"Read", "YOLSimpleStreamReadProc"}, {"Write", "YOLSimpleStreamWriteProc"}};
const ProcName kRewindableStream[2] = {
    {"CreateIndependentlyRewindableStream", "YOLRewindableStreamCreateIndependentlyRewindableStreamProc"},
    {"Rewind", "YOLRewindableStreamRewindProc"}};
const ProcName kPositionableStream[3] = {
    {"CreateIndependentlyPositionableStream", "YOLPositionableStreamCreateIndependentlyPositionableStreamProc"},
    {"Mark", "YOLPositionableStreamMarkProc"},
    {"Seek", "YOLPositionableStreamSeekProc"}};

// The registered objects that own the stream method tables.
class CYOLStreamTerminateBase : public LazyTerminate {
public:
    // numProcs sets how many slots are allocated per table, while the lookup functions write a
    // fixed count: 2, 2 and 3. A smaller number here would let the lookup write past the block.
    explicit CYOLStreamTerminateBase(int numProcs)
        : LazyTerminate(RegisteredObjects()) { list_.numProcs = numProcs; }
    // Tables are not given up on a purge; it does nothing and reports true.
    bool purge() override { return true; }
    void terminate() override { DeleteMethodTables(list_); }
    // For when YOL is already gone: the tables and atoms came from its allocator and string suite,
    // so the list is emptied without touching them.
    void forget() override {
        list_.first = nullptr;
        list_.count = 0;
    }
    YOLVTabListGeneric list_;
};

} // namespace

class CYOLSimpleStreamTerminate : public CYOLStreamTerminateBase {
public:
    CYOLSimpleStreamTerminate()
        : CYOLStreamTerminateBase(2) {}
};
class CYOLRewindableStreamTerminate : public CYOLStreamTerminateBase {
public:
    CYOLRewindableStreamTerminate()
        : CYOLStreamTerminateBase(2) {}
};
class CYOLPositionableStreamTerminate : public CYOLStreamTerminateBase {
public:
    CYOLPositionableStreamTerminate()
        : CYOLStreamTerminateBase(3) {}
};

namespace {

// Linked at static initialisation, unlinked at static destruction.
TDelVTabList<YOLDataStoreTraits::proctable_type> gDataStoreTables;
TDelVTabList<YOLSizedDataStoreTraits::proctable_type> gSizedDataStoreTables;
TDelVTabList<YOLDataBlockStreamTraits::proctable_type> gDataBlockStreamTables;
CYOLSimpleStreamTerminate gSimpleStreamTables;
CYOLRewindableStreamTerminate gRewindableStreamTables;
CYOLPositionableStreamTerminate gPositionableStreamTables;

bool lookupSimple(YOLInstanceRef i, bool required, void** procs) {
    return LookupMethods(kSimpleStream, 2, i, required, procs);
}
bool lookupRewindable(YOLInstanceRef i, bool required, void** procs) {
    return LookupMethods(kRewindableStream, 2, i, required, procs);
}
bool lookupPositionable(YOLInstanceRef i, bool required, void** procs) {
    return LookupMethods(kPositionableStream, 3, i, required, procs);
}

} // namespace

TDelVTabList<YOLDataStoreTraits::proctable_type>& DataStoreMethodTables() {
    return gDataStoreTables;
}
TDelVTabList<YOLSizedDataStoreTraits::proctable_type>& SizedDataStoreMethodTables() {
    return gSizedDataStoreTables;
}
TDelVTabList<YOLDataBlockStreamTraits::proctable_type>& DataBlockStreamMethodTables() {
    return gDataBlockStreamTables;
}

// Any kind other than the first two is treated as positionable. The switches below follow the same
// rule, and they have to agree, since the kind decides both the slot count and the lookup.
YOLVTabListGeneric& StreamMethodTables(teStreamKind kind) {
    switch (kind) {
    case SIMPLE_STREAM:
        return gSimpleStreamTables.list_;
    case REWINDABLE_STREAM:
        return gRewindableStreamTables.list_;
    default:
        return gPositionableStreamTables.list_;
    }
}

// Looks the methods up directly, without the cached tables. procs needs room for two pointers, or
// three for a positionable stream. With required false, missing methods come back as null.
bool GetStreamMethods(teStreamKind kind, YOLInstanceRef instance, bool required, void** procs) {
    switch (kind) {
    case SIMPLE_STREAM:
        return lookupSimple(instance, required, procs);
    case REWINDABLE_STREAM:
        return lookupRewindable(instance, required, procs);
    default:
        return lookupPositionable(instance, required, procs);
    }
}

void BindStreamMethods(CYOLStreamMethods& holder, teStreamKind kind) {
    MethodLookup lookup = kind == SIMPLE_STREAM       ? &lookupSimple
                          : kind == REWINDABLE_STREAM ? &lookupRewindable
                                                      : &lookupPositionable;
    // The holder receives a pointer into the shared table, not a copy. A later refill for the same
    // signature changes the procedures it sees, and the pointer must not be used after the list
    // has been deleted.
    void** procs = InstanceMethodTable(StreamMethodTables(kind), holder.instance, lookup);
    if (!procs)
        ThrowInvalidContainer();
    switch (kind) {
    case SIMPLE_STREAM:
        holder.simple = reinterpret_cast<YOLSimpleStreamMethods*>(procs);
        break;
    case REWINDABLE_STREAM:
        holder.rewindable = reinterpret_cast<YOLRewindableStreamMethods*>(procs);
        break;
    default:
        holder.positionable = reinterpret_cast<YOLPositionableStreamMethods*>(procs);
        break;
    }
}

// --- client streams --------------------------------------------------------------

int32_t CYOLClientStream::Read(void*, int32_t) {
    throw std::runtime_error("stream cannot read");
}
void CYOLClientStream::Write(const void*, int32_t) {
    throw std::runtime_error("stream cannot write");
}
YOLContainerRef CYOLClientStream::CreateIndependentlyRewindableStream() {
    throw std::runtime_error("stream cannot be copied");
}
void CYOLClientStream::Rewind() {
    throw std::runtime_error("stream cannot rewind");
}
YOLContainerRef CYOLClientStream::CreateIndependentlyPositionableStream() {
    throw std::runtime_error("stream cannot be copied");
}
void CYOLClientStream::Seek(int64_t, int32_t) {
    throw std::runtime_error("stream cannot seek");
}
int64_t CYOLClientStream::Mark() {
    throw std::runtime_error("stream cannot mark");
}

namespace {

CYOLClientStream* streamClient(void* c) {
    return static_cast<CYOLClientStream*>(c);
}

YOLStatus readAdapter(void* c, void* buffer, int32_t size, int32_t* read) {
    // Zeroed first so that a failing Read reports 0 bytes along with its error. If Read returns 40
    // for a request of 100, *read becomes 40 and the status is null.
    if (read)
        *read = 0;
    return guarded([&] {
        const int32_t n = streamClient(c)->Read(buffer, size);
        if (read)
            *read = n;
    });
}
YOLStatus writeAdapter(void* c, const void* buffer, int32_t size) {
    return guarded([&] { streamClient(c)->Write(buffer, size); });
}
// *out is written after the client call has succeeded; on an error it keeps its earlier value.
YOLStatus createRewindableAdapter(void* c, YOLContainerRef* out) {
    return guarded([&] {
        YOLContainerRef made = streamClient(c)->CreateIndependentlyRewindableStream();
        if (out)
            *out = made;
    });
}
YOLStatus rewindAdapter(void* c) {
    return guarded([&] { streamClient(c)->Rewind(); });
}
YOLStatus createPositionableAdapter(void* c, YOLContainerRef* out) {
    return guarded([&] {
        YOLContainerRef made = streamClient(c)->CreateIndependentlyPositionableStream();
        if (out)
            *out = made;
    });
}
YOLStatus markAdapter(void* c, int64_t* position) {
    if (position)
        *position = 0;
    return guarded([&] {
        const int64_t p = streamClient(c)->Mark();
        if (position)
            *position = p;
    });
}
YOLStatus seekAdapter(void* c, int64_t offset, int32_t whence) {
    return guarded([&] { streamClient(c)->Seek(offset, whence); });
}
// Passed to the factory as the release procedure; this is where the client object's life ends once
// a stream has been made for it.
void streamReleaseAdapter(void* c) {
    delete streamClient(c);
}

// The stream factory must be current: a stale table that cannot be loaded
// means YOL has none, and the client object is not handed over.
YOLStreamFactoryInterface* streamFactory() {
    return AcquireStreamFactoryInterface();
}

// Takes over client: it is deleted here when the factory is absent or reports an error, and by the
// stream's release adapter after success. A caller that gets null must therefore not use or delete
// client again.
template <typename Make>
YOLContainerRef newClientStream(CYOLClientStream* client, Make make) {
    YOLStreamFactoryInterface* f = streamFactory();
    if (!f) {
        delete client;
        return nullptr;
    }
    YOLContainerRef stream = nullptr;
    YOLStatus status = make(*f, &stream);
    if (status) {
        // Deleted first because ThrowIfError() does not return for a non-zero status.
        delete client;
        ThrowIfError(status);
    }
    return stream;
}

} // namespace

YOLContainerRef NewClientSimpleStream(CYOLClientStream* client) {
    return newClientStream(client, [&](YOLStreamFactoryInterface& f, YOLContainerRef* out) {
        return f.proc<YOLNewClientSimpleStreamProc>(SF_CLIENT_SIMPLE)(out, client, &readAdapter, &writeAdapter,
                                                                      &streamReleaseAdapter);
    });
}

YOLContainerRef NewClientRewindableStream(CYOLClientStream* client) {
    return newClientStream(client, [&](YOLStreamFactoryInterface& f, YOLContainerRef* out) {
        return f.proc<YOLNewClientRewindableStreamProc>(SF_CLIENT_REWINDABLE)(
            out, client, &readAdapter, &writeAdapter, &createRewindableAdapter, &rewindAdapter,
            &streamReleaseAdapter);
    });
}

// Passes the rewindable adapters as well as the positionable ones, so a client stream used here
// should also override Rewind and CreateIndependentlyRewindableStream if those calls are to
// succeed.
YOLContainerRef NewClientPositionableStream(CYOLClientStream* client) {
    return newClientStream(client, [&](YOLStreamFactoryInterface& f, YOLContainerRef* out) {
        return f.proc<YOLNewClientPositionableStreamProc>(SF_CLIENT_POSITIONABLE)(
            out, client, &readAdapter, &writeAdapter, &createRewindableAdapter, &rewindAdapter,
            &createPositionableAdapter, &markAdapter, &seekAdapter, &streamReleaseAdapter);
    });
}

// --- data sinks, filters, progress -------------------------------------------------

namespace {

YOLStatus sinkWriteAdapter(void* c, const void* data, int32_t size) {
    return guarded([&] { static_cast<CYOLClientDataSink*>(c)->Write(data, size); });
}
void sinkReleaseAdapter(void* c) {
    delete static_cast<CYOLClientDataSink*>(c);
}
CYOLClientFilter* filterClient(void* c) {
    return static_cast<CYOLClientFilter*>(c);
}
YOLStatus filterWriteAdapter(void* c, const void* data, int32_t size) {
    return guarded([&] { filterClient(c)->Write(data, size); });
}
// This callback has no status to return, so an exception from Close is swallowed; YOL does not
// learn of it. The two parameter adapters below do the same.
void filterCloseAdapter(void* c) {
    try {
        filterClient(c)->Close();
    } catch (...) {
    }
}
// An exception reads as 0, the same as a client that returns 0.
int32_t filterQueryAdapter(void* c) {
    try {
        return filterClient(c)->Query();
    } catch (...) {
        return 0;
    }
}
void filterImageAdapter(void* c, int32_t w, int32_t h, int32_t n) {
    try {
        filterClient(c)->SetImageParameters(w, h, n);
    } catch (...) {
    }
}
void filterCompressionAdapter(void* c, float quality) {
    try {
        filterClient(c)->SetCompressionParameters(quality);
    } catch (...) {
    }
}
void filterReleaseAdapter(void* c) {
    delete filterClient(c);
}
// Converts the client's answer to 1 or 0; an exception counts as a false answer.
int32_t progressUpdateAdapter(void* c, float fraction, int32_t done, int32_t total) {
    try {
        return static_cast<CYOLClientProgress*>(c)->Update(fraction, done, total) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
void progressReleaseAdapter(void* c) {
    try {
        delete static_cast<CYOLClientProgress*>(c);
    } catch (...) {
    }
}

} // namespace

// Returns null when the filter suite is absent and throws when YOL reports an error. Unlike the
// stream functions, it does not delete client in either case. The two filter functions below
// behave alike.
YOLFilterRef NewClientDataSink(CYOLClientDataSink* client) {
    YOLFilterInterface* f = AcquireFilterInterface();
    if (!f)
        return nullptr;
    YOLFilterRef sink = nullptr;
    ThrowIfError(f->proc<YOLFilterNewClientDataSinkV2Proc>(F_NEW_CLIENT_DATA_SINK)(&sink, client, &sinkWriteAdapter,
                                                                                   &sinkReleaseAdapter));
    return sink;
}

YOLFilterRef NewClientFilter(CYOLClientFilter* client, YOLFilterRef target) {
    YOLFilterInterface* f = AcquireFilterInterface();
    if (!f)
        return nullptr;
    YOLFilterRef filter = nullptr;
    ThrowIfError(f->proc<YOLFilterNewClientFilterV2Proc>(F_NEW_CLIENT_FILTER)(
        &filter, client, &filterWriteAdapter, &filterCloseAdapter, &filterQueryAdapter, &filterReleaseAdapter,
        target));
    return filter;
}

YOLFilterRef NewClientJPEGFilter(CYOLClientFilter* client, YOLFilterRef target) {
    YOLFilterInterface* f = AcquireFilterInterface();
    if (!f)
        return nullptr;
    YOLFilterRef filter = nullptr;
    ThrowIfError(f->proc<YOLFilterNewFilterJPEGV2Proc>(F_NEW_FILTER_JPEG)(
        &filter, client, &filterWriteAdapter, &filterCloseAdapter, &filterQueryAdapter, &filterImageAdapter,
        &filterCompressionAdapter, &filterReleaseAdapter, target));
    return filter;
}

// The peek procedure hands out the target without a reference, so one is added before returning
// and the caller must release it. Null means no target or no filter suite.
YOLFilterRef CurrentFilterTargetWithReference(YOLFilterRef filter) {
    YOLFilterInterface* f = AcquireFilterInterface();
    if (!f)
        return nullptr;
    YOLFilterRef target = f->proc<YOLFilterPeekTargetProc>(F_PEEK_TARGET)(filter);
    if (target)
        ThrowIfError(f->proc<YOLFilterAddRefV2Proc>(F_ADD_REF)(target));
    return target;
}

// The creating procedure gives no status, so its result is passed on as it is and the caller
// should test it for null.
YOLProgressRef NewClientProgress(CYOLClientProgress* client) {
    YOLProgressInterface* p = AcquireProgressInterface();
    if (!p)
        return nullptr;
    return p->proc<YOLProgressNewClientProgressProc>(P_NEW_CLIENT)(client, &progressUpdateAdapter,
                                                                   &progressReleaseAdapter);
}

// --- shared buffers -------------------------------------------------------------

YOLSharedBuffRef NewSharedBuffer(void* record, YOLSharedBuffClientRefProc ref, void* data, uint64_t size) {
    RequireSharedBuffInterface();
    YOLSharedBuffRef b =
        AcquireSharedBuffInterface()->proc<YOLSharedBuffNewBufferV2Proc>(BUFF_NEW)(record, ref, data, size);
    if (!b)
        throw std::bad_alloc();
    return b;
}

// A non-zero add takes a reference, zero drops one. A new record starts at 1: one add makes 2, and
// two drops bring it to 0, where the client's release procedure runs. That call comes before the
// free because it reads the procedure, context and data from the record.
void ClientSharedBufferRef(void* r, int32_t add) {
    CYOLClientSharedBufferRecord* record = static_cast<CYOLClientSharedBufferRecord*>(r);
    if (add) {
        ++record->refs;
        return;
    }
    if (--record->refs == 0) {
        if (record->release)
            record->release(record->context, record->data);
        CYOLMemoryBlock::FreeBlock(record);
    }
}

YOLSharedBuffRef NewClientSharedBuffer(void* data, uint64_t size, ClientBufferReleaseProc release, void* context) {
    // Until the buffer exists, the holder owns the record and frees it if NewSharedBuffer()
    // throws. The client's release procedure does not run in that case, so data still belongs to
    // the caller.
    CYOLMemoryBlock block(memory().Alloc()(sizeof(CYOLClientSharedBufferRecord)));
    if (!block.get())
        throw std::bad_alloc();
    auto* record = static_cast<CYOLClientSharedBufferRecord*>(block.get());
    *record = CYOLClientSharedBufferRecord{data, release, context, 1};
    YOLSharedBuffRef b = NewSharedBuffer(record, &ClientSharedBufferRef, data, size);
    block.release(); // the buffer's last release frees it
    return b;
}

} // namespace YOL_T_NMT
