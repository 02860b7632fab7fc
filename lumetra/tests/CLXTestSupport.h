// YOL and the colour engine started for lumetra's tests, behind a get-address
// procedure that can hide names, records lookups and counts the engine
// objects a client makes and gives back.
#pragma once

#include "clx/CLX.h"
#include "lumetra/yol/CLXClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace clxclient {

// The first three are balances rather than totals: a make that succeeds or an added reference
// raises one, an unreference lowers it, so a client that has returned all it took leaves them at
// zero.
struct Counts {
    std::atomic<int> transforms{0}, profiles{0}, strings{0};
    std::atomic<int> profileCalls{0}; // ProfileFromCode calls, for rebuild counts
};

// The shims are plain functions without a user pointer, so whatever they need sits here. The mutex
// guards hidden and lookups once the client is running; the counters and forced answers are atomic
// and are used without it.
struct EngineState {
    YOLGetAddressProc real = nullptr;
    std::mutex mutex;
    std::set<std::string> hidden; // "interface/selector"
    std::vector<std::string> lookups;
    Counts live;
    // Indexed by RealSlot, which uses 12 of the 16 places; a longer enum needs a larger array.
    void* realProcs[16] = {};
    // Engine answers a test forces: a parameter count, a parameter kind (0 = as made).
    std::atomic<int> forcedParameterCount{-1};
    std::atomic<uint32_t> forcedKind{0};
};

// A local static of an inline function is one object for the whole program, so each test file that
// includes this header shares it, and its contents outlive a single test.
inline EngineState& engine() {
    static EngineState s;
    return s;
}

// A new shim needs a value here, a function that calls through that slot and a row in the table of
// countingGetAddress.
enum RealSlot { R_PFC,
                R_PFD,
                R_UNP,
                R_MS,
                R_UNS,
                R_MCT,
                R_REFT,
                R_UNT,
                R_OPT,
                R_STRINGS,
                R_PARAM,
                R_NUM };

// The cast is unchecked, so P must be the signature of the entry stored in that slot. The slot
// stays null until countingGetAddress has resolved its name.
template <typename P>
P real(RealSlot slot) {
    return reinterpret_cast<P>(engine().realProcs[slot]);
}

extern "C" {
inline CLX_Status countProfileFromCode(CLXProfile* p, CLX_ProfileCode code) {
    // Raised before the engine answers, so failed calls count here as well, while live.profiles
    // moves only when a handle came back.
    ++engine().live.profileCalls;
    CLX_Status s = real<CLX_ProfileFromCodeProc2>(R_PFC)(p, code);
    if (s == 0 && p && *p)
        ++engine().live.profiles;
    return s;
}
inline CLX_Status countProfileFromDescription(CLXProfile* p, CLXString d) {
    CLX_Status s = real<CLX_ProfileFromDescriptionProc2>(R_PFD)(p, d);
    if (s == 0 && p && *p)
        ++engine().live.profiles;
    return s;
}
inline CLX_Status countUnReferenceProfile(CLXProfile p) {
    // A null handle changes no balance but is still passed on, so the client sees the engine's own
    // status for it.
    if (p)
        --engine().live.profiles;
    return real<CLX_UnReferenceProfileProc2>(R_UNP)(p);
}
inline CLX_Status countMakeString(CLXString* s, const char* text, int32_t r) {
    CLX_Status st = real<CLX_MakeStringProc2>(R_MS)(s, text, r);
    // Here the handle alone decides: a string that comes back with a nonzero status must be given
    // back too, so it is counted.
    if (s && *s)
        ++engine().live.strings;
    return st;
}
inline CLX_Status countUnReferenceString(CLXString s) {
    if (s)
        --engine().live.strings;
    return real<CLX_UnReferenceStringProc2>(R_UNS)(s);
}
inline CLX_Status countMakeColorTransform(CLXTransform* t, CLXProfile a, CLXProfile b, CLX_RenderIntent i,
                                          const _t_CLX_Options* o) {
    CLX_Status s = real<CLX_MakeColorTransformProc2>(R_MCT)(t, a, b, i, o);
    if (s == 0 && t && *t)
        ++engine().live.transforms;
    return s;
}
inline CLX_Status countReferenceTransform(CLXTransform t) {
    // Each added reference needs its own unreference, so it weighs as much as a newly made
    // transform.
    if (t)
        ++engine().live.transforms;
    return real<CLX_ReferenceTransformProc2>(R_REFT)(t);
}
inline CLX_Status countUnReferenceTransform(CLXTransform t) {
    if (t)
        --engine().live.transforms;
    return real<CLX_UnReferenceTransformProc2>(R_UNT)(t);
}
inline CLX_Status countOptimizeTransform(CLXTransform* o, CLXTransform t, int32_t r) {
    CLX_Status s = real<CLX_OptimizeTransformProc2>(R_OPT)(o, t, r);
    // The result is a handle of its own to release; the balance of the input transform t is left
    // alone.
    if (s == 0 && o && *o)
        ++engine().live.transforms;
    return s;
}
inline YOLStatus countStrings(YOLContainerRef shader, CLXString* a, CLXString* b, CLXString* c) {
    YOLStatus s = real<CLXStringsProc>(R_STRINGS)(shader, a, b, c);
    // One call can hand out up to three strings. Out pointers that are null or received nothing
    // are skipped.
    for (CLXString* p : {a, b, c})
        if (!s && p && *p)
            ++engine().live.strings;
    return s;
}
inline YOLStatus countParameter(YOLContainerRef shader, int32_t index, _t_CLX_ShaderParameterData* record) {
    // A forced count is served with the first record again and again.
    YOLStatus s = real<CLXParameterProc>(R_PARAM)(shader, engine().forcedParameterCount.load() >= 0 ? 0 : index, record);
    // The name in a record is a string the client has to release, also when the same record is
    // served repeatedly: a forced count of 3 read through indices 0 to 2 adds three.
    if (!s && record && record->name)
        ++engine().live.strings;
    if (!s && record && engine().forcedKind.load())
        record->kind = engine().forcedKind.load();
    return s;
}
inline YOLStatus countNumParameters(YOLContainerRef shader, int32_t* count) {
    YOLStatus s = real<CLXNumParametersProc>(R_NUM)(shader, count);
    // The engine is asked first and only a successful answer is replaced. Any value from 0 up is a
    // forced count, so a test can also force zero parameters; -1 leaves the answer as it is.
    if (!s && count && engine().forcedParameterCount.load() >= 0)
        *count = engine().forcedParameterCount.load();
    return s;
}
}

// Resolves a name in three steps: record it, answer null if it is hidden, then ask the real
// procedure and swap in a shim where the table has one.
inline void* countingGetAddress(const char* iface, const char* selector, const char* type) {
    EngineState& e = engine();
    const std::string key = std::string(iface) + "/" + selector;
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        // Recorded before the hidden check, so a test can also see requests for names that it
        // hides. The lock ends before the real lookup is made.
        e.lookups.push_back(key);
        if (e.hidden.count(key))
            return nullptr;
    }
    void* p = e.real(iface, selector, type);
    if (!p)
        return nullptr;
    struct Shim {
        const char* key;
        RealSlot slot;
        void* shim;
    };
    static const Shim shims[] = {
        {"CLXInterface2/ProfileFromCode", R_PFC, reinterpret_cast<void*>(&countProfileFromCode)},
        {"CLXInterface2/ProfileFromDescription", R_PFD, reinterpret_cast<void*>(&countProfileFromDescription)},
        {"CLXInterface2/UnReferenceProfile", R_UNP, reinterpret_cast<void*>(&countUnReferenceProfile)},
        {"CLXInterface2/MakeString", R_MS, reinterpret_cast<void*>(&countMakeString)},
        {"CLXInterface2/UnReferenceString", R_UNS, reinterpret_cast<void*>(&countUnReferenceString)},
        {"CLXInterface2/MakeColorTransform", R_MCT, reinterpret_cast<void*>(&countMakeColorTransform)},
        {"CLXInterface2/ReferenceTransform", R_REFT, reinterpret_cast<void*>(&countReferenceTransform)},
        {"CLXInterface2/UnReferenceTransform", R_UNT, reinterpret_cast<void*>(&countUnReferenceTransform)},
        {"CLXInterface2/OptimizeTransform", R_OPT, reinterpret_cast<void*>(&countOptimizeTransform)},
        {"CLXShaderInterface/Strings", R_STRINGS, reinterpret_cast<void*>(&countStrings)},
        {"CLXShaderInterface/Parameter", R_PARAM, reinterpret_cast<void*>(&countParameter)},
        {"CLXShaderInterface/NumParameters", R_NUM, reinterpret_cast<void*>(&countNumParameters)},
    };
    for (const Shim& s : shims)
        if (key == s.key) {
            // The shim calls through this slot, so the real pointer has to be stored before the
            // shim is handed out.
            e.realProcs[s.slot] = p;
            return s.shim;
        }
    return p;
}

// Starts YOL, the engine and the client (in that order); stops them in reverse.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineState& e = engine();
        // The test body runs after this clear, so names it hides affect the lookups made from then
        // on.
        e.hidden.clear();
        e.lookups.clear();
        e.real = YOLStartup(0, 0, 0, 0, 0, 0, nullptr, 1);
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_NE(e.real, nullptr);
        ASSERT_EQ(CLXStartup(e.real, 0), 0);
        ASSERT_EQ(YOL_T_NMT::InitializeClient(&countingGetAddress), 1);
    }
    void TearDown() override {
        EngineState& e = engine();
        // Checked before TerminateClient, so objects must have been given back by the end of the
        // test body and not merely at client shutdown.
        EXPECT_EQ(e.live.transforms.load(), 0);
        EXPECT_EQ(e.live.profiles.load(), 0);
        EXPECT_EQ(e.live.strings.load(), 0);
        // Reset after the checks, so a leak in one test does not make the next one fail too.
        e.live.transforms = e.live.profiles = e.live.strings = e.live.profileCalls = 0;
        e.forcedParameterCount = -1;
        e.forcedKind = 0;
        YOL_T_NMT::TerminateClient();
        CLXShutdown();
        YOLShutdown();
    }
    std::vector<std::string> lookups() {
        // Returns a copy made under the lock, which the caller can walk through while further
        // lookups are being added.
        std::lock_guard<std::mutex> lock(engine().mutex);
        return engine().lookups;
    }
    void clearLookups() {
        std::lock_guard<std::mutex> lock(engine().mutex);
        engine().lookups.clear();
    }
};

// Packs four characters with the first in the top byte: "abcd" gives 0x61626364. The array of 5 is
// four characters and the terminator, so a literal of another length does not compile. The uint8_t
// casts keep a negative char from spreading its sign into the higher bytes.
inline CLX_ProfileCode code(const char (&c)[5]) {
    return (CLX_ProfileCode(uint8_t(c[0])) << 24) | (CLX_ProfileCode(uint8_t(c[1])) << 16) |
           (CLX_ProfileCode(uint8_t(c[2])) << 8) | CLX_ProfileCode(uint8_t(c[3]));
}

} // namespace clxclient
