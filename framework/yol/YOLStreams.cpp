// The cache, shared-buffer, stream-factory, filter and progress suites: the
// least each must do for clients to hold their objects here and be called
// back through them. Client objects belong to YOL once handed over and are
// released through the client's release procedure.
#include "yol/YOLInternal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <utility>
#include <vector>

struct YOLCacheIDRec {
    int32_t refs = 1;
    // Holds the mark given to MarkNoPurge; MarkPurge sets it back to 0.
    int32_t noPurge = 0;
    int64_t cost = 0;
    // A tick of the suite's counter, not a clock time. It is 0 until the ID is added or marked.
    int64_t time = 0;
    // An opaque client pointer. Deleting the ID does not touch what it points to.
    void* data = nullptr;
};

// A cursor into the shared list of purge callbacks, not a copy of that list.
struct YOLCachePurgeRec {
    size_t next = 0;
};

// The set holds bare ID pointers without references, so cacheRelease has to take a dying ID out of
// every set.
struct YOLCacheSetRec {
    int32_t refs = 1;
    std::set<YOLCacheID> ids;
};

// Two counts run side by side: refs for this record, and the client record's own count, moved
// through ref with 1 to add and 0 to drop.
struct YOLSharedBuffRec {
    int32_t refs = 1;
    void* record;
    YOLSharedBuffClientRefProc ref;
    void* data;
    uint64_t size;
};

// Serves both as the live filter and as a plain value: constructors fill one in as a template, and
// calls copy one so that callbacks can run without the lock. Copying does not count a reference on
// target.
struct YOLFilterRec {
    int32_t refs = 1;
    bool filter = false; // false: a data sink
    bool client = false;
    void* object = nullptr;
    YOLClientWriteProc write = nullptr;
    YOLClientCloseProc close = nullptr;
    YOLClientQueryProc query = nullptr;
    YOLClientImageParametersProc image = nullptr;
    YOLClientCompressionParametersProc compression = nullptr;
    YOLClientReleaseProc release = nullptr;
    YOLFilterRef target = nullptr; // one reference held
    int32_t resetState = 0;
    // Once set it stays set, and GetChainState then reports 0 without asking the client.
    bool reset = false;
};

struct YOLProgressRec {
    int32_t refs = 1;
    void* client = nullptr;
    YOLClientProgressUpdateProc update = nullptr;
    YOLClientReleaseProc release = nullptr;
};

namespace yol {

namespace {

// Suite-local state, guarded by the state's mutex.
struct Suites {
    // These sets list the live handles. A handle is checked by looking up its pointer, which never
    // reads the object behind it.
    std::set<YOLCacheID> cacheIDs;
    // Raised before each use, so the first stamp is 1 and a later stamp is greater than an earlier
    // one.
    int64_t clock = 0;
    std::vector<std::pair<YOLClientPurgeProc, void*>> purges;
    std::set<YOLCacheSetRef> sets;
    std::set<YOLSharedBuffRef> buffers;
    std::set<YOLFilterRef> filters;
    std::set<YOLProgressRef> progresses;
};

Suites& suites() {
    static Suites* s = new Suites; // never destroyed, like the state
    return *s;
}

typedef std::lock_guard<std::recursive_mutex> Lock;

// A non-null status means failure, and the caller owns the single reference on the returned error.
YOLErrorRef fail(const char* message) {
    return newError(message, "YOL", ERR_ARGUMENT, 0, 0);
}

// Returns its argument so that a check and a field access fit in one expression. Null is fatal
// here too, so callers that tolerate null must test for it first.
YOLCacheID liveID(YOLCacheID id) {
    if (!id || !suites().cacheIDs.count(id))
        fatal("cache: not a live cache ID");
    return id;
}

// --- cache -----------------------------------------------------------------

YOLCacheID cacheNewID() {
    Lock lock(state().mutex);
    YOLCacheID id = new (std::nothrow) YOLCacheIDRec;
    // The record starts with one reference, which belongs to the caller. Null means that no memory
    // was left.
    if (id)
        suites().cacheIDs.insert(id);
    return id;
}
void cacheAddRef(YOLCacheID id) {
    Lock lock(state().mutex);
    ++liveID(id)->refs;
}
void cacheRelease(YOLCacheID id) {
    if (!id)
        return;
    Lock lock(state().mutex);
    if (--liveID(id)->refs == 0) {
        suites().cacheIDs.erase(id);
        // A pointer left behind in a set would dangle, and SearchForID could report a later ID at
        // the same address as already present.
        for (YOLCacheSetRef set : suites().sets)
            set->ids.erase(id);
        delete id;
    }
}
YOLStatus cacheAttach(YOLCacheID id, void* data) {
    Lock lock(state().mutex);
    liveID(id)->data = data;
    return nullptr;
}
// Replaces the cost, so adding twice does not sum up, and stamps the ID as the most recently used.
YOLStatus cacheAdd(YOLCacheID id, int64_t cost) {
    Lock lock(state().mutex);
    liveID(id)->cost = cost;
    id->time = ++suites().clock;
    return nullptr;
}
// Unlike Add, this leaves the time stamp as it was.
YOLStatus cacheUpdateCost(YOLCacheID id, int64_t cost) {
    Lock lock(state().mutex);
    liveID(id)->cost = cost;
    return nullptr;
}
int64_t cacheReturnCost(YOLCacheID id) {
    Lock lock(state().mutex);
    return liveID(id)->cost;
}
YOLStatus cacheMarkNoPurge(YOLCacheID id, int64_t* previous, int32_t mark) {
    Lock lock(state().mutex);
    // The old mark is read before it is overwritten; a caller that does not need it passes null.
    if (previous)
        *previous = liveID(id)->noPurge;
    liveID(id)->noPurge = mark;
    id->time = ++suites().clock;
    return nullptr;
}
YOLStatus cacheMarkPurge(YOLCacheID id) {
    Lock lock(state().mutex);
    liveID(id)->noPurge = 0;
    return nullptr;
}
int64_t cacheGetTime(YOLCacheID id) {
    Lock lock(state().mutex);
    return liveID(id)->time;
}
// Sums the costs the clients stated, not measured memory: live IDs with costs 100 and 250 give
// 350. The total is computed afresh on each call.
int64_t cacheCurrentSize() {
    Lock lock(state().mutex);
    int64_t total = 0;
    for (YOLCacheID id : suites().cacheIDs)
        total += id->cost;
    return total;
}
// Needs no lock, as the new cursor touches no shared state. It starts at the first callback.
YOLCachePurgeRef cacheNewPurge() {
    return new (std::nothrow) YOLCachePurgeRec;
}
// Runs one callback per call and returns 1 whatever the callback answers; 0 means the list is
// exhausted. With two callbacks registered, successive calls return 1, 1 and 0.
int32_t cachePurgeNextBlock(YOLCachePurgeRef purge) {
    if (!purge)
        return 0;
    std::pair<YOLClientPurgeProc, void*> next;
    {
        Lock lock(state().mutex);
        if (purge->next >= suites().purges.size())
            return 0;
        // The cursor advances before the callback runs, so a callback that uses the same cursor
        // gets the following entry and not itself again.
        next = suites().purges[purge->next++];
    }
    next.first(next.second); // outside the lock: the client may call back into YOL
    return 1;
}
void cacheDeletePurge(YOLCachePurgeRef purge) {
    delete purge;
}
int32_t cachePurgeAll() {
    std::vector<std::pair<YOLClientPurgeProc, void*>> purges;
    {
        Lock lock(state().mutex);
        // Works on a copy, so callbacks may register or remove entries without invalidating the
        // loop, and they run without the lock. Callbacks that answer 1, 0 and 1 give a result of
        // 2.
        purges = suites().purges;
    }
    int32_t freed = 0;
    for (auto& p : purges)
        freed += p.first(p.second) ? 1 : 0;
    return freed;
}
// Duplicates are accepted: a pair registered twice is called twice and has to be removed twice.
YOLStatus cacheAddClientPurge(YOLClientPurgeProc callback, void* refcon) {
    Lock lock(state().mutex);
    if (!callback)
        return fail("no purge callback");
    suites().purges.emplace_back(callback, refcon);
    return nullptr;
}
YOLStatus cacheRemoveClientPurge(YOLClientPurgeProc callback, void* refcon) {
    Lock lock(state().mutex);
    auto& p = suites().purges;
    // Both the procedure and its refcon must match, so one procedure can serve several clients.
    // Only the first match is removed.
    auto it = std::find(p.begin(), p.end(), std::make_pair(callback, refcon));
    if (it == p.end())
        return fail("purge callback not registered");
    p.erase(it);
    return nullptr;
}
YOLCacheSetRef cacheNewSet() {
    Lock lock(state().mutex);
    YOLCacheSetRef set = new (std::nothrow) YOLCacheSetRec;
    if (set)
        suites().sets.insert(set);
    return set;
}
YOLCacheSetRef liveSet(YOLCacheSetRef set) {
    if (!set || !suites().sets.count(set))
        fatal("cache: not a live cache set");
    return set;
}
void cacheAddRefSet(YOLCacheSetRef set) {
    Lock lock(state().mutex);
    ++liveSet(set)->refs;
}
// Drops one reference to the set. The IDs in it are unaffected, since the set held no references
// to them.
void cacheDeleteSet(YOLCacheSetRef set) {
    if (!set)
        return;
    Lock lock(state().mutex);
    if (--liveSet(set)->refs == 0) {
        suites().sets.erase(set);
        delete set;
    }
}
// Searching also adds: the first call for an ID inserts it and returns 0, and later calls return 1
// until the ID is removed.
int32_t cacheSearchForID(YOLCacheSetRef set, YOLCacheID id) {
    Lock lock(state().mutex);
    liveID(id);
    return liveSet(set)->ids.insert(id).second ? 0 : 1;
}
// The ID is only compared as a pointer, so it need not be live, and removing one that is absent
// does nothing.
YOLStatus cacheRemoveID(YOLCacheSetRef set, YOLCacheID id) {
    Lock lock(state().mutex);
    liveSet(set)->ids.erase(id);
    return nullptr;
}
YOLStatus cacheRemoveIDs(YOLCacheSetRef set) {
    Lock lock(state().mutex);
    liveSet(set)->ids.clear();
    return nullptr;
}

// --- shared buffers ----------------------------------------------------------

YOLSharedBuffRef liveBuffer(YOLSharedBuffRef b) {
    if (!b || !suites().buffers.count(b))
        fatal("shared buffer: not a live buffer");
    return b;
}
// Takes over the client record's first reference without calling ref. On null the client still
// holds that reference. The data is neither copied nor freed here.
YOLSharedBuffRef buffNew(void* record, YOLSharedBuffClientRefProc ref, void* data, uint64_t size) {
    if (!record || !ref)
        return nullptr;
    Lock lock(state().mutex);
    YOLSharedBuffRef b = new (std::nothrow) YOLSharedBuffRec{1, record, ref, data, size};
    if (b)
        suites().buffers.insert(b);
    return b; // the client record's own first reference is the buffer's
}
// Drops one reference on both counts. After New, AddRef, Release and Release the client's ref has
// received 1, 0 and 0; the last 0 gives up the reference handed over in New.
void buffDrop(YOLSharedBuffRef b) {
    YOLSharedBuffClientRefProc ref;
    void* record;
    bool last;
    {
        Lock lock(state().mutex);
        liveBuffer(b);
        // Copied while the lock is held, because the record may be deleted a few lines below and
        // the callback runs after the lock is gone.
        ref = b->ref;
        record = b->record;
        last = --b->refs == 0;
        if (last) {
            suites().buffers.erase(b);
            delete b;
        }
    }
    ref(record, 0);
}
void buffDeleteUnowned(YOLSharedBuffRef b) {
    if (b)
        buffDrop(b);
}
// Raises the buffer's own count first and then tells the client, again outside the lock, so that
// the callback may enter YOL from any thread.
void buffAddRef(YOLSharedBuffRef b) {
    YOLSharedBuffClientRefProc ref;
    void* record;
    {
        Lock lock(state().mutex);
        ++liveBuffer(b)->refs;
        ref = b->ref;
        record = b->record;
    }
    ref(record, 1);
}
void buffRelease(YOLSharedBuffRef b) {
    if (b)
        buffDrop(b);
}
// Returns the client's own pointer, so it is valid only as long as the client's record keeps the
// data alive.
void* buffGetBuffer(YOLSharedBuffRef b) {
    Lock lock(state().mutex);
    return liveBuffer(b)->data;
}
uint64_t buffGetSize(YOLSharedBuffRef b) {
    Lock lock(state().mutex);
    return liveBuffer(b)->size;
}

// --- streams -----------------------------------------------------------------

// What a stream instance holds: a client object with its callbacks, or
// YOL's own bytes (a memory, buffer or file stream).
struct StreamData {
    void* client = nullptr;
    YOLClientReadProc read = nullptr;
    YOLClientWriteProc write = nullptr;
    YOLClientNewStreamProc rewindable = nullptr;
    YOLClientRewindProc rewind = nullptr;
    YOLClientNewStreamProc positionable = nullptr;
    YOLClientMarkProc mark = nullptr;
    YOLClientSeekProc seek = nullptr;
    // Required for client streams and null for YOL's own; disposeStream relies on that to tell
    // whether there is an object to give back.
    YOLClientReleaseProc release = nullptr;
    // Own streams.
    bool own = false;
    std::vector<unsigned char> bytes;
    // May lie beyond the end of bytes after a seek: reads then return nothing, and a write fills
    // the gap with zeros.
    int64_t position = 0;
    // When set, the C library keeps the contents and position, and bytes and position above are
    // not used.
    std::FILE* file = nullptr;
};

// Checks the instance before following it to the data pointer given at creation. The caller holds
// the lock, as the live table is read here.
StreamData* streamOf(YOLInstanceRef instance) {
    Instance* i = static_cast<Instance*>(instance);
    if (!i || !state().liveInstances.count(instance))
        fatal("stream: not a live instance");
    return static_cast<StreamData*>(i->data);
}

// Serves as the Dispose method of the stream sets and as the cleanup in newOwnStream. The client
// object or file goes first, because the pointers to it are in the record.
void disposeStream(void* data) {
    StreamData* d = static_cast<StreamData*>(data);
    if (d->release)
        d->release(d->client);
    if (d->file)
        std::fclose(d->file);
    delete d;
}

// A short read is not an error. At the end of the data the status is null and the count is 0, so
// callers must look at the count.
YOLStatus streamRead(YOLInstanceRef s, void* buffer, int32_t size, int32_t* read) {
    StreamData* d;
    {
        Lock lock(state().mutex);
        d = streamOf(s);
    }
    // Set before any check, so a failing call leaves a count of 0 and not an old value.
    if (read)
        *read = 0;
    if (size < 0)
        return fail("negative size");
    if (!d->own)
        return d->read ? d->read(d->client, buffer, size, read) : fail("stream cannot read");
    if (d->file) {
        const size_t n = std::fread(buffer, 1, size_t(size), d->file);
        if (read)
            *read = int32_t(n);
        // A count below size may just mean the end of the file; ferror separates that from a real
        // failure.
        return std::ferror(d->file) ? fail("file read failed") : nullptr;
    }
    // With 10 bytes, position 8 and size 5, left is 2, so two bytes are copied and the position
    // becomes 10. At position 15 the difference is -5, which the max turns into 0.
    const int64_t left = std::max<int64_t>(0, int64_t(d->bytes.size()) - d->position);
    const int32_t n = int32_t(std::min<int64_t>(left, size));
    if (n > 0)
        std::memcpy(buffer, d->bytes.data() + d->position, size_t(n));
    d->position += n;
    if (read)
        *read = n;
    return nullptr;
}

YOLStatus streamWrite(YOLInstanceRef s, const void* buffer, int32_t size) {
    StreamData* d;
    {
        Lock lock(state().mutex);
        d = streamOf(s);
    }
    if (size < 0)
        return fail("negative size");
    if (!d->own)
        return d->write ? d->write(d->client, buffer, size) : fail("stream cannot write");
    if (d->file)
        return std::fwrite(buffer, 1, size_t(size), d->file) == size_t(size) ? nullptr : fail("file write failed");
    // Overwrites in place and grows only when needed. With 10 bytes, position 12 and size 4, end
    // is 16; resize zero-fills, so bytes 10 and 11 read as 0.
    const size_t end = size_t(d->position) + size_t(size);
    if (end > d->bytes.size())
        d->bytes.resize(end);
    // A write of 0 bytes may come with a null buffer, which memcpy must not be given.
    if (size > 0)
        std::memcpy(d->bytes.data() + d->position, buffer, size_t(size));
    d->position = int64_t(end);
    return nullptr;
}

YOLStatus newOwnStream(YOLContainerRef* out, StreamData* d);

// The flag matters only for client streams, where it picks the callback. A copy of YOL's own
// stream is positionable either way.
YOLStatus streamCopy(YOLInstanceRef s, YOLContainerRef* copy, bool positionable) {
    if (copy)
        *copy = nullptr;
    StreamData* d;
    {
        Lock lock(state().mutex);
        d = streamOf(s);
    }
    if (!copy)
        return fail("no output");
    if (!d->own) {
        YOLClientNewStreamProc make = positionable ? d->positionable : d->rewindable;
        // The client's callback builds the new container and stores it in the output itself.
        return make ? make(d->client, copy) : fail("stream cannot be copied");
    }
    // A FILE has a single position, so two streams on it could not move independently.
    if (d->file)
        return fail("file streams cannot be copied");
    StreamData* c = new (std::nothrow) StreamData;
    if (!c)
        return coreError(1);
    c->own = true;
    // The bytes are duplicated, so later writes to one stream do not show in the other. The
    // position is not copied: the new stream starts at 0.
    c->bytes = d->bytes;
    return newOwnStream(copy, c);
}
YOLStatus streamCopyRewindable(YOLInstanceRef s, YOLContainerRef* copy) {
    return streamCopy(s, copy, false);
}
YOLStatus streamCopyPositionable(YOLInstanceRef s, YOLContainerRef* copy) {
    return streamCopy(s, copy, true);
}

// Moves YOL's own streams only; client streams are sent to their callbacks before this is reached.
YOLStatus streamSeekTo(StreamData* d, int64_t offset, int32_t whence) {
    if (d->file)
        return std::fseek(d->file, long(offset), whence) == 0 ? nullptr : fail("file seek failed");
    // An unknown origin also yields 0 here, but the next check rejects it before the value is
    // used.
    const int64_t base = whence == SEEK_CUR ? d->position : whence == SEEK_END ? int64_t(d->bytes.size())
                                                                               : 0;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
        return fail("bad seek origin");
    // With 10 bytes, an offset of -3 from the end gives 7, while -11 gives -1 and fails with the
    // position unchanged. There is no upper limit.
    if (base + offset < 0)
        return fail("seek before the start");
    d->position = base + offset;
    return nullptr;
}

YOLStatus streamRewind(YOLInstanceRef s) {
    StreamData* d;
    {
        Lock lock(state().mutex);
        d = streamOf(s);
    }
    if (!d->own)
        return d->rewind ? d->rewind(d->client) : fail("stream cannot rewind");
    return streamSeekTo(d, 0, SEEK_SET);
}
// For YOL's own streams this only reports the position and stores no bookmark; passing the value
// to Seek with SEEK_SET returns to it.
YOLStatus streamMark(YOLInstanceRef s, int64_t* position) {
    StreamData* d;
    {
        Lock lock(state().mutex);
        d = streamOf(s);
    }
    if (position)
        *position = 0;
    if (!d->own)
        return d->mark ? d->mark(d->client, position) : fail("stream cannot mark");
    if (position)
        *position = d->file ? int64_t(std::ftell(d->file)) : d->position;
    return nullptr;
}
YOLStatus streamSeek(YOLInstanceRef s, int64_t offset, int32_t whence) {
    StreamData* d;
    {
        Lock lock(state().mutex);
        d = streamOf(s);
    }
    // The offset and origin go to the client unchecked, so the callback has to judge them itself.
    if (!d->own)
        return d->seek ? d->seek(d->client, offset, whence) : fail("stream cannot seek");
    return streamSeekTo(d, offset, whence);
}

// These signatures name the registered method sets and decide which methods a stream answers to.
const char* const kSimple = "YOLSimpleStream";
const char* const kRewindable = "YOLRewindableStream";
const char* const kPositionable = "YOLPositionableStream";

// The registry stores untyped pointers, so P must be the type that procTypeName stands for; the
// compiler cannot check it. Gives null when the entry is missing, as after the last shutdown. The
// caller holds the lock.
template <typename P>
P suiteProc(const char* interfaceName, const char* selector, const char* procTypeName) {
    auto& procs = state().procs;
    auto it = procs.find(std::make_tuple(std::string(interfaceName), std::string(selector), std::string(procTypeName)));
    return it == procs.end() ? nullptr : reinterpret_cast<P>(it->second);
}

// Registers the three stream method sets when they are not (again after an
// unregistration). The caller holds the state's lock.
YOLStatus registerStreamSets() {
    // The order matters: each kind takes the first entries of this one table, so a new method must
    // go where the counts below still fit.
    static const YOLMethodEntry methods[] = {
        {"Read", "YOLSimpleStreamReadProc", reinterpret_cast<void*>(&streamRead)},
        {"Write", "YOLSimpleStreamWriteProc", reinterpret_cast<void*>(&streamWrite)},
        {"Dispose", "YOLInstanceDisposeProc", reinterpret_cast<void*>(&disposeStream)},
        {"CreateIndependentlyRewindableStream", "YOLRewindableStreamCreateIndependentlyRewindableStreamProc",
         reinterpret_cast<void*>(&streamCopyRewindable)},
        {"Rewind", "YOLRewindableStreamRewindProc", reinterpret_cast<void*>(&streamRewind)},
        {"CreateIndependentlyPositionableStream",
         "YOLPositionableStreamCreateIndependentlyPositionableStreamProc",
         reinterpret_cast<void*>(&streamCopyPositionable)},
        {"Mark", "YOLPositionableStreamMarkProc", reinterpret_cast<void*>(&streamMark)},
        {"Seek", "YOLPositionableStreamSeekProc", reinterpret_cast<void*>(&streamSeek)},
    };
    // Three entries cover Read, Write and Dispose; five add the copy and Rewind of rewindable
    // streams; eight take in the whole table.
    const std::pair<const char*, int> sets[] = {{kSimple, 3}, {kRewindable, 5}, {kPositionable, 8}};
    auto registerInterface =
        suiteProc<YOLRegisterInterfaceV2Proc>("YOLContainerInterface", "RegisterInterface", "YOLRegisterInterfaceV2Proc");
    if (!registerInterface)
        return fail("no container suite");
    for (auto [name, count] : sets) {
        YOLStringAtomRef signature = newAtom(name);
        YOLStatus status = nullptr;
        // Atoms are unique per text, so the pointer from newAtom is enough to find a set
        // registered earlier under the same name.
        if (!state().methodSets.count(signature))
            status = registerInterface(signature, nullptr, count, methods);
        // Gives back the reference from newAtom before the status is tested, so the failing path
        // does not leak it.
        releaseAtom(signature);
        if (status)
            return status;
    }
    return nullptr;
}

// On success the instance holds d, and its Dispose method frees it. On failure d is left alone,
// because the two callers clean up differently.
YOLStatus newStream(YOLContainerRef* out, const char* kind, StreamData* d) {
    // Held to the end so that the method sets cannot be unregistered between the check and the
    // creation. The mutex is recursive, so procedures called from here may lock it again.
    Lock lock(state().mutex);
    if (YOLStatus status = registerStreamSets())
        return status;
    auto make = suiteProc<YOLNewFullContainerV5Proc>("YOLContainerInterface", "NewFullContainer",
                                                     "YOLNewFullContainerV5Proc");
    if (!make)
        return fail("no container suite");
    YOLStringAtomRef signature = newAtom(kind);
    YOLInstanceRef instance = nullptr;
    YOLStatus status = make(out, signature, d, &instance);
    releaseAtom(signature);
    return status;
}

// Takes over d in either case: a failure closes its file and deletes it, so callers must not touch
// d afterwards.
YOLStatus newOwnStream(YOLContainerRef* out, StreamData* d) {
    YOLStatus status = newStream(out, kPositionable, d);
    if (status)
        disposeStream(d);
    return status;
}

YOLStatus newMemoryStream(YOLContainerRef* out) {
    if (!out)
        return fail("no output");
    *out = nullptr;
    StreamData* d = new (std::nothrow) StreamData;
    if (!d)
        return coreError(1);
    d->own = true;
    return newOwnStream(out, d);
}
// Copies the data, so the caller may free its buffer on return. Null data is accepted with size 0
// and gives an empty stream.
YOLStatus newBufferStream(YOLContainerRef* out, const void* data, int64_t size) {
    if (!out || (size > 0 && !data) || size < 0)
        return fail("bad buffer stream arguments");
    *out = nullptr;
    StreamData* d = new (std::nothrow) StreamData;
    if (!d)
        return coreError(1);
    d->own = true;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    d->bytes.assign(bytes, bytes + size);
    return newOwnStream(out, d);
}
YOLStatus newFileStream(YOLContainerRef* out, const char* path, const char* mode) {
    if (!out || !path || !mode)
        return fail("bad file stream arguments");
    *out = nullptr;
    std::FILE* f = std::fopen(path, mode);
    if (!f)
        return newError("cannot open the file", "YOL", ERR_ARGUMENT, 0, 0);
    StreamData* d = new (std::nothrow) StreamData;
    // No stream record owns the file yet, so it has to be closed by hand here.
    if (!d) {
        std::fclose(f);
        return coreError(1);
    }
    d->own = true;
    d->file = f;
    return newOwnStream(out, d);
}

// A client stream: on failure the client object stays the caller's.
YOLStatus newClientStream(YOLContainerRef* out, const char* kind, const StreamData& callbacks) {
    // Only the object and its release procedure are required. A read, write or other callback may
    // be null, and the matching method then returns an error.
    if (!out || !callbacks.client || !callbacks.release)
        return fail("bad client stream arguments");
    *out = nullptr;
    StreamData* d = new (std::nothrow) StreamData(callbacks);
    if (!d)
        return coreError(1);
    YOLStatus status = newStream(out, kind, d);
    // A plain delete and not disposeStream, which would call the client's release for an object
    // that the caller still owns.
    if (status)
        delete d;
    return status;
}
YOLStatus newClientSimpleStream(YOLContainerRef* out, void* client, YOLClientReadProc read, YOLClientWriteProc write,
                                YOLClientReleaseProc release) {
    // Callbacks not filled in stay null, which the stream methods report as an unsupported
    // operation.
    StreamData c;
    c.client = client;
    c.read = read;
    c.write = write;
    c.release = release;
    return newClientStream(out, kSimple, c);
}
YOLStatus newClientRewindableStream(YOLContainerRef* out, void* client, YOLClientReadProc read,
                                    YOLClientWriteProc write, YOLClientNewStreamProc rewindable,
                                    YOLClientRewindProc rewind, YOLClientReleaseProc release) {
    StreamData c;
    c.client = client;
    c.read = read;
    c.write = write;
    c.rewindable = rewindable;
    c.rewind = rewind;
    c.release = release;
    // The kind has to agree with the callbacks filled in above: its method set includes Rewind and
    // the rewindable copy, but not Mark or Seek.
    return newClientStream(out, kRewindable, c);
}
// Rewindable and positionable are separate copy callbacks; streamCopy picks one by the method that
// was called.
YOLStatus newClientPositionableStream(YOLContainerRef* out, void* client, YOLClientReadProc read,
                                      YOLClientWriteProc write, YOLClientNewStreamProc rewindable,
                                      YOLClientRewindProc rewind, YOLClientNewStreamProc positionable,
                                      YOLClientMarkProc mark, YOLClientSeekProc seek, YOLClientReleaseProc release) {
    StreamData c;
    c.client = client;
    c.read = read;
    c.write = write;
    c.rewindable = rewindable;
    c.rewind = rewind;
    c.positionable = positionable;
    c.mark = mark;
    c.seek = seek;
    c.release = release;
    return newClientStream(out, kPositionable, c);
}

// --- filters -----------------------------------------------------------------

YOLFilterRef liveFilter(YOLFilterRef f) {
    if (!f || !suites().filters.count(f))
        fatal("filter: not a live filter");
    return f;
}

// Copies the filled-in template into a live filter with one reference for the caller. On failure
// the release procedure is not called, so the client object stays with the caller.
YOLStatus newFilter(YOLFilterRef* out, const YOLFilterRec& what) {
    if (!out)
        return fail("no output");
    *out = nullptr;
    Lock lock(state().mutex);
    // Checked before the allocation, so a dead target ends in fatal() before a new filter points
    // at it.
    if (what.target)
        liveFilter(what.target);
    YOLFilterRef f = new (std::nothrow) YOLFilterRec(what);
    if (!f)
        return coreError(1);
    // Keeps the target alive for as long as this filter points to it; filterRelease or
    // filterSetDataSink gives the reference back.
    if (f->target)
        ++f->target->refs;
    suites().filters.insert(f);
    *out = f;
    return nullptr;
}

// Walks down the chain in a loop instead of recursing. For A to B to C with one reference each,
// releasing A deletes all three; if B has a second holder, the walk stops there with B at 1.
void filterRelease(YOLFilterRef f) {
    while (f) {
        YOLFilterRef target = nullptr;
        YOLClientReleaseProc release = nullptr;
        void* object = nullptr;
        {
            Lock lock(state().mutex);
            liveFilter(f);
            if (--f->refs > 0)
                return;
            suites().filters.erase(f);
            // These fields are read before the delete, since the callback and the next round need
            // them after the record is gone.
            target = f->target;
            release = f->release;
            object = f->object;
            delete f;
        }
        if (release)
            release(object);
        f = target; // the reference this filter held on its target
    }
}

// A record with neither write nor target is what filterWrite treats as a sink that discards its
// data.
YOLStatus filterNewNullSink(YOLFilterRef* out) {
    return newFilter(out, YOLFilterRec{});
}
YOLStatus filterNewClientSink(YOLFilterRef* out, void* client, YOLClientWriteProc write, YOLClientReleaseProc release) {
    // Without this test a sink with no write procedure would silently swallow its data like the
    // null sink.
    if (!write)
        return fail("no write procedure");
    YOLFilterRec r;
    r.client = true;
    r.object = client;
    r.write = write;
    r.release = release;
    return newFilter(out, r);
}
// Has no write procedure of its own, so filterWrite passes the data straight to the target.
YOLStatus filterNewIdentity(YOLFilterRef* out, YOLFilterRef target) {
    YOLFilterRec r;
    r.filter = true;
    r.target = target;
    return newFilter(out, r);
}
YOLStatus filterNewClientFilter(YOLFilterRef* out, void* client, YOLClientWriteProc write, YOLClientCloseProc close,
                                YOLClientQueryProc query, YOLClientReleaseProc release, YOLFilterRef target) {
    if (!write)
        return fail("no write procedure");
    YOLFilterRec r;
    // Both flags are needed for filterGetClientFilter to find it; a client sink sets only client.
    r.filter = r.client = true;
    r.object = client;
    r.write = write;
    r.close = close;
    r.query = query;
    r.release = release;
    r.target = target;
    return newFilter(out, r);
}
// Does no encoding here: data goes to the client's write as with other client filters. What
// differs is the two extra callbacks, which make the parameter calls below work.
YOLStatus filterNewJPEG(YOLFilterRef* out, void* client, YOLClientWriteProc write, YOLClientCloseProc close,
                        YOLClientQueryProc query, YOLClientImageParametersProc image,
                        YOLClientCompressionParametersProc compression, YOLClientReleaseProc release,
                        YOLFilterRef target) {
    if (!write)
        return fail("no write procedure");
    YOLFilterRec r;
    r.filter = r.client = true;
    r.object = client;
    r.write = write;
    r.close = close;
    r.query = query;
    r.image = image;
    r.compression = compression;
    r.release = release;
    r.target = target;
    return newFilter(out, r);
}
// Reports a dead or null filter as an error status, where most filter calls end in fatal().
YOLStatus filterAddRef(YOLFilterRef f) {
    Lock lock(state().mutex);
    if (!f || !suites().filters.count(f))
        return fail("not a live filter");
    ++f->refs;
    return nullptr;
}
YOLStatus filterWrite(YOLFilterRef f, const void* data, int32_t size) {
    YOLFilterRec copy;
    {
        Lock lock(state().mutex);
        // The copy lets the client's callback run without the lock, so a slow write does not block
        // other threads in YOL.
        copy = *liveFilter(f);
    }
    if (size < 0)
        return fail("negative size");
    // The order decides the kind: a client filter has both write and target, and must see the data
    // before its target does.
    if (copy.write)
        return copy.write(copy.object, data, size); // a client filter writes on to its target itself
    if (copy.target)
        return filterWrite(copy.target, data, size); // identity
    return nullptr; // null sink
}
int32_t filterIsFilter(YOLFilterRef f) {
    Lock lock(state().mutex);
    return liveFilter(f)->filter ? 1 : 0;
}
// Closes from the given filter down to the end of the chain, skipping those without a close
// procedure. It drops no references, so the filters must still be released.
YOLStatus filterClose(YOLFilterRef f) {
    while (f) {
        YOLFilterRec copy;
        {
            Lock lock(state().mutex);
            copy = *liveFilter(f);
        }
        if (copy.close)
            copy.close(copy.object);
        f = copy.target;
    }
    return nullptr;
}
// Finds the first client filter in the chain, starting with f itself; client sinks do not count.
// The result is borrowed, with no reference added, and is null when there is none.
YOLFilterRef filterGetClientFilter(YOLFilterRef f) {
    Lock lock(state().mutex);
    for (; f; f = f->target)
        if (liveFilter(f)->client && f->filter)
            return f;
    return nullptr;
}
YOLStatus filterSetDataSink(YOLFilterRef f, YOLFilterRef target) {
    YOLFilterRef old = nullptr;
    {
        Lock lock(state().mutex);
        liveFilter(f);
        // Counted before the old target is released, so setting the same target again goes from 1
        // to 2 and back to 1 without deleting it.
        if (target)
            ++liveFilter(target)->refs;
        old = f->target;
        f->target = target;
    }
    // Called outside the lock because it may run client release procedures. A null old target is
    // fine, as the loop then does nothing.
    filterRelease(old);
    return nullptr;
}
YOLFilterRef filterPeekTarget(YOLFilterRef f) {
    Lock lock(state().mutex);
    return liveFilter(f)->target;
}
YOLStatus filterSetImageParameters(YOLFilterRef f, int32_t w, int32_t h, int32_t c) {
    YOLFilterRec copy;
    {
        Lock lock(state().mutex);
        copy = *liveFilter(f);
    }
    // Only filters made by filterNewJPEG can have this callback, so other kinds get an error.
    if (!copy.image)
        return fail("not an image filter");
    copy.image(copy.object, w, h, c);
    return nullptr;
}
YOLStatus filterSetCompressionParameters(YOLFilterRef f, float quality) {
    YOLFilterRec copy;
    {
        Lock lock(state().mutex);
        copy = *liveFilter(f);
    }
    if (!copy.compression)
        return fail("not an image filter");
    copy.compression(copy.object, quality);
    return nullptr;
}
// The state comes from this filter alone: 0 after a reset, otherwise the client's answer, or 0
// when it has no query procedure. Targets are not asked.
YOLStatus filterGetChainState(YOLFilterRef f, int32_t* result) {
    if (!result)
        return fail("no output");
    YOLFilterRec copy;
    {
        Lock lock(state().mutex);
        copy = *liveFilter(f);
    }
    *result = copy.reset ? 0 : copy.query ? copy.query(copy.object)
                                          : 0;
    return nullptr;
}
YOLStatus filterResetChainState(YOLFilterRef f) {
    Lock lock(state().mutex);
    liveFilter(f)->reset = true;
    return nullptr;
}

// --- progress ----------------------------------------------------------------

YOLProgressRef liveProgress(YOLProgressRef p) {
    if (!p || !suites().progresses.count(p))
        fatal("progress: not a live progress object");
    return p;
}
// Each argument may be null, so this also serves as the null progress object. Null is returned
// when memory runs out, and release is then not called.
YOLProgressRef progressNew(void* client, YOLClientProgressUpdateProc update, YOLClientReleaseProc release) {
    Lock lock(state().mutex);
    YOLProgressRef p = new (std::nothrow) YOLProgressRec;
    if (!p)
        return nullptr;
    p->client = client;
    p->update = update;
    p->release = release;
    suites().progresses.insert(p);
    return p;
}
YOLProgressRef progressNewNull() {
    return progressNew(nullptr, nullptr, nullptr);
}
void progressAddRef(YOLProgressRef p) {
    Lock lock(state().mutex);
    ++liveProgress(p)->refs;
}
void progressRelease(YOLProgressRef p) {
    if (!p)
        return;
    YOLProgressRec copy;
    {
        Lock lock(state().mutex);
        if (--liveProgress(p)->refs > 0)
            return;
        suites().progresses.erase(p);
        // Copied before the delete, so that the client's release can run after the record is gone
        // and the lock is free.
        copy = *p;
        delete p;
    }
    if (copy.release)
        copy.release(copy.client);
}
int32_t progressUpdate(YOLProgressRef p, float fraction, int32_t done, int32_t total) {
    YOLProgressRec copy;
    {
        Lock lock(state().mutex);
        copy = *liveProgress(p);
    }
    // Without an update procedure, as in the null progress object, the answer is 1.
    return copy.update ? copy.update(copy.client, fraction, done, total) : 1;
}

// Drops the function's type for the registry, so a signature that does not fit the procedure type
// name beside it compiles without complaint.
template <typename P>
void* as(P p) {
    return reinterpret_cast<void*>(p);
}

} // namespace

// Clients look these entries up by the exact three names, so changing a string here makes their
// lookup return null. The functions may change freely as long as their signatures still fit.
void installClientObjectSuites() {
    const char* c = "YOLCacheInterface";
    install(c, "NewCacheID", "YOLCacheNewCacheIDProc", as(&cacheNewID));
    install(c, "AddRef", "YOLCacheAddRefProc", as(&cacheAddRef));
    install(c, "Release", "YOLCacheReleaseProc", as(&cacheRelease));
    install(c, "Attach", "YOLCacheAttachProcV2", as(&cacheAttach));
    install(c, "Add", "YOLCacheAddProc", as(&cacheAdd));
    install(c, "UpdateCost", "YOLCacheUpdateCostProc", as(&cacheUpdateCost));
    install(c, "ReturnCost", "YOLCacheReturnCostProc", as(&cacheReturnCost));
    install(c, "MarkNoPurge", "YOLCacheMarkNoPurgeProcV2", as(&cacheMarkNoPurge));
    install(c, "MarkPurge", "YOLCacheMarkPurgeProc", as(&cacheMarkPurge));
    install(c, "GetCacheTime", "YOLCacheGetCacheTimeProc", as(&cacheGetTime));
    install(c, "CurrentCacheSize", "YOLCurrentCacheSizeProc", as(&cacheCurrentSize));
    install(c, "NewCachePurge", "YOLCacheNewCachePurgeProc", as(&cacheNewPurge));
    install(c, "PurgeNextBlock", "YOLCachePurgeNextBlockProc", as(&cachePurgeNextBlock));
    install(c, "DeleteCachePurge", "YOLCacheDeleteCachePurgeProc", as(&cacheDeletePurge));
    install(c, "PurgeAllStaticCaches", "YOLCachePurgeAllStaticCachesProc", as(&cachePurgeAll));
    // Add and remove share one procedure type name, so the selector alone tells them apart.
    install(c, "AddClientPurge", "YOLCacheAddRemoveClientPurgeProcV2", as(&cacheAddClientPurge));
    install(c, "RemoveClientPurge", "YOLCacheAddRemoveClientPurgeProcV2", as(&cacheRemoveClientPurge));
    install(c, "NewCacheSet", "YOLCacheNewCacheSetProc", as(&cacheNewSet));
    install(c, "AddRefCacheSet", "YOLCacheAddRefCacheSetProc", as(&cacheAddRefSet));
    install(c, "DeleteCacheSet", "YOLCacheDeleteCacheSetProc", as(&cacheDeleteSet));
    install(c, "SearchForID", "YOLCacheSearchForIDProc", as(&cacheSearchForID));
    install(c, "RemoveID", "YOLCacheRemoveIDProc", as(&cacheRemoveID));
    install(c, "RemoveIDs", "YOLCacheRemoveIDsProc", as(&cacheRemoveIDs));

    const char* b = "YOLSharedBuffInterface";
    install(b, "NewBuffer", "YOLSharedBuffNewBufferV2Proc", as(&buffNew));
    // DeleteUnowned and Release do the same work here: both drop one reference and accept null.
    install(b, "DeleteUnowned", "YOLSharedBuffDelUnownedProc", as(&buffDeleteUnowned));
    install(b, "AddRef", "YOLSharedBuffAddRefProc", as(&buffAddRef));
    install(b, "Release", "YOLSharedBuffReleaseProc", as(&buffRelease));
    install(b, "GetBuffer", "YOLSharedBuffGetBufferProc", as(&buffGetBuffer));
    install(b, "GetSize", "YOLSharedBuffGetSizeProc", as(&buffGetSize));

    const char* s = "YOLStreamFactoryInterface";
    install(s, "NewPositionableMemoryStream", "YOLNewPositionableMemoryStreamProc", as(&newMemoryStream));
    install(s, "NewPositionableBufferStream", "YOLNewPositionableBufferStreamProc", as(&newBufferStream));
    install(s, "NewPositionableFileStream", "YOLNewPositionableFileStreamProc", as(&newFileStream));
    install(s, "NewClientSimpleStream", "YOLNewClientSimpleStreamProc", as(&newClientSimpleStream));
    install(s, "NewClientRewindableStream", "YOLNewClientRewindableStreamProc", as(&newClientRewindableStream));
    install(s, "NewClientPositionableStream", "YOLNewClientPositionableStreamProc", as(&newClientPositionableStream));

    const char* f = "YOLFilterInterface";
    install(f, "NewNullDataSink", "YOLFilterNewNullDataSinkV2Proc", as(&filterNewNullSink));
    install(f, "NewClientDataSink", "YOLFilterNewClientDataSinkV2Proc", as(&filterNewClientSink));
    install(f, "NewIdentityFilter", "YOLFilterNewIdentityFilterV2Proc", as(&filterNewIdentity));
    install(f, "NewClientFilter", "YOLFilterNewClientFilterV2Proc", as(&filterNewClientFilter));
    install(f, "NewFilterJPEG", "YOLFilterNewFilterJPEGV2Proc", as(&filterNewJPEG));
    install(f, "AddRef", "YOLFilterAddRefV2Proc", as(&filterAddRef));
    install(f, "Release", "YOLFilterReleaseProc", as(&filterRelease));
    install(f, "Write", "YOLFilterWriteV2Proc", as(&filterWrite));
    install(f, "IsFilter", "YOLFilterIsFilterProc", as(&filterIsFilter));
    install(f, "Close", "YOLFilterCloseProc", as(&filterClose));
    install(f, "GetVolarinFilter", "YOLFilterGetVolarinFilterProc", as(&filterGetClientFilter));
    install(f, "SetDataSink", "YOLFilterSetDataSinkV2Proc", as(&filterSetDataSink));
    install(f, "PeekTarget", "YOLFilterPeekTargetProc", as(&filterPeekTarget));
    install(f, "SetImageParameters", "YOLFilterJPEGSetImageParametersProc", as(&filterSetImageParameters));
    install(f, "SetCompressionParameters", "YOLFilterJPEGSetCompressionParametersProc",
            as(&filterSetCompressionParameters));
    install(f, "GetChainState", "YOLFilterGetChainStateV2Proc", as(&filterGetChainState));
    install(f, "ResetChainState", "YOLFilterResetChainStateProc", as(&filterResetChainState));

    const char* p = "YOLProgressInterface";
    install(p, "NewNullProgress", "YOLProgressNewNullProgressProc", as(&progressNewNull));
    // The client variant is progressNew itself, while the null one wraps it with no callbacks.
    install(p, "NewClientProgress", "YOLProgressNewClientProgressProc", as(&progressNew));
    install(p, "AddRef", "YOLProgressAddRefProc", as(&progressAddRef));
    install(p, "Release", "YOLProgressReleaseProc", as(&progressRelease));
    install(p, "Update", "YOLProgressUpdateProc", as(&progressUpdate));
}

} // namespace yol
