// Start and stop of the engine: its three interfaces registered with YOL.
#include "clx/CLXInternal.h"

#include <cstring>
#include <mutex>
#include <string>

namespace clx {
namespace {

// "CLXInterface2" in table order. Procedure types are "CLX_" + selector +
// "Proc2", except where the entry says "Proc".
struct Selector {
    const char* name;
    bool plainProc;
    void* proc;
};

#define IMPL(name, fn) \
    { name, false, reinterpret_cast<void*>(&fn) }
#define STUB(name) \
    { name, false, nullptr }
#define STUB_PLAIN(name) \
    { name, true, nullptr }

const Selector kInterface2[] = {
    STUB("DefaultCallbacks"),
    STUB("Initialize"),
    STUB("Terminate"),
    STUB("GetOption"),
    STUB("SetOption"),
    STUB("PurgeCaches"),
    STUB("BuildDatabase"),
    STUB("MakeProfileList"),
    STUB("ReferenceProfileList"),
    STUB("UnReferenceProfileList"),
    STUB("ProfileListCount"),
    STUB("ProfileListItemDescription"),
    STUB("ProfileListItemCode"),
    IMPL("ProfileFromDescription", clxProfileFromDescription),
    IMPL("ProfileFromCode", clxProfileFromCode),
    STUB("OutputToInputCode"),
    STUB("EngineCount"),
    STUB("EngineInfo"),
    STUB("SetEngine"),
    STUB("ProfilesMatch"),
    STUB("QueryProfile"),
    STUB("MonitorProfile"),
    STUB("MainMonitorProfile"),
    STUB("MakeBufferProfile"),
    STUB("MakeRAMProfile"),
    STUB("MakeROMProfile"),
    IMPL("ReferenceProfile", clxReferenceProfile),
    IMPL("UnReferenceProfile", clxUnReferenceProfile),
    STUB("ProfileSize"),
    STUB("ProfileData"),
    STUB("ProfileInputCapable"),
    STUB("ProfileOutputCapable"),
    STUB("ProfileColorSpace"),
    STUB("ProfileIntent"),
    STUB("SetProfileIntent"),
    STUB("ProfileDescription"),
    STUB("ProfilesEqual"),
    STUB("ProfileFileName"),
    STUB("ProfileCopyright"),
    STUB("ProfileHeader"),
    STUB("ProfileTagInfo"),
    STUB("ProfileCopyData"),
    STUB("SetProfileTag"),
    IMPL("MakeString", clxMakeString),
    IMPL("ReferenceString", clxReferenceString),
    IMPL("UnReferenceString", clxUnReferenceString),
    IMPL("StringASCII", clxStringASCII),
    STUB("StringUnicode"),
    IMPL("MakeColorTransform", clxMakeColorTransform),
    STUB("MakeGamutTest"),
    IMPL("ReferenceTransform", clxReferenceTransform),
    IMPL("UnReferenceTransform", clxUnReferenceTransform),
    STUB("LoadTransform"),
    STUB("UnloadTransform"),
    STUB("TransformColorSpaces"),
    STUB("TransformComponents"),
    STUB("ApplyTransform"),
    STUB("ApplyGeneral"),
    STUB("ConcatTransforms"),
    STUB("MergeTransforms"),
    IMPL("OptimizeTransform", clxOptimizeTransform),
    STUB("MakeCompressXYZ"),
    STUB("MakeExtractChannel"),
    STUB("MakeSubsetChannels"),
    STUB("MakeSpotMixerXYZ"),
    STUB("MakeAlphaMixerXYZ"),
    STUB("MakeCheckerMixerXYZ"),
    STUB("MakeNOPTransform"),
    STUB("MakeTableTransform"),
    STUB("MakeHDRTransform"),
    STUB("MakeCalRGB"),
    STUB("ExtractCalRGB"),
    STUB("MakeSimpleRGB"),
    STUB("ExtractSimpleRGB"),
    STUB("MakeCalGray"),
    STUB("ExtractCalGray"),
    STUB("MakeCalBlack"),
    STUB("ExtractCalBlack"),
    STUB("MakeCalLab"),
    STUB("ExtractCalLab"),
    STUB("MakeCalCMYK"),
    STUB("MakeCallbackCMYK"),
    STUB("MakeCalCSA"),
    STUB("ExtractCSA"),
    STUB("ExtractCRD"),
    STUB("MakeSettings"),
    STUB("ReferenceSettings"),
    STUB("UnReferenceSettings"),
    STUB("GetSettingsProfile"),
    STUB("SetSettingsProfile"),
    STUB("GetSettingsString"),
    STUB("SetSettingsString"),
    STUB("GetSettingsUnsigned32"),
    STUB("SetSettingsUnsigned32"),
    STUB("LoadSettings"),
    STUB("SaveSettings"),
    STUB("MakePresetList"),
    STUB("ReferencePresetList"),
    STUB("UnReferencePresetList"),
    STUB("PresetListCount"),
    STUB("PresetListItemFile"),
    STUB("PresetFileToName"),
    STUB("PresetDirectory"),
    STUB("GetCLXGlobals"),
    STUB("MakeNullWhiteXYZ"),
    STUB("MakeTintMixerXYZ"),
    STUB("ProfilesEquivalent"),
    STUB("SetProfileHeader"),
    STUB("StringLocalized"),
    STUB("FindDirectory"),
    STUB("QueryTransform"),
    STUB("ProfileID"),
    STUB("ProfileFromID"),
    STUB("RestrictJPEG2000"),
    STUB("RestrictV2Profile"),
    STUB("ProfileFromJPXLabParams"),
    STUB("MakeDPX"),
    STUB("ProfileColorants"),
    STUB_PLAIN("RegisterApplication"),
    STUB_PLAIN("UnRegisterApplication"),
    STUB_PLAIN("GetCentralConfigState"),
    STUB_PLAIN("SetColorWorkflow"),
    STUB_PLAIN("GetColorWorkflow"),
    STUB_PLAIN("ApplicationCount"),
    STUB_PLAIN("GetApplications"),
    STUB("MakeCDMP"),
    STUB("ProfileOverRange"),
    STUB("MakeLinearRGB"),
    STUB_PLAIN("MakePrinterProfileList"),
    STUB("ExtractGamma"),
};
static_assert(sizeof kInterface2 / sizeof kInterface2[0] == 130, "CLXInterface2 has 130 selectors");

const Entry kBitDepthConverter[] = {
    {"NewColorSpaceConverter", "CLXNewBitDepthConverterColorSpaceProc", reinterpret_cast<void*>(&clxNotSupported)},
    {"NewProfileConverter", "CLXNewBitDepthConverterProfileProc", reinterpret_cast<void*>(&clxNotSupported)},
    {"Convert", "CLXBitDepthConverterConvertProc", reinterpret_cast<void*>(&clxNotSupported)},
};

// The engine is started once per process by the program, through YOL's
// process-wide registry; the starts and the YOL procedures it holds live here,
// under a lock, for the shader procedures that callers reach on any thread.
struct State {
    std::mutex mutex;
    int32_t starts = 0;
    YOLProcs procs;
    YOLStringAtomRef signature = nullptr;
};

State& state() {
    static State s;
    return s;
}

template <class T>
T lookup(YOLGetAddressProc getAddress, const char* interfaceName, const char* selector, const char* procType) {
    return reinterpret_cast<T>(getAddress(interfaceName, selector, procType));
}

const char* const kInterfaces[] = {"CLXInterface2", "CLXShaderInterface", "CLXBitDepthConverterInterface"};

} // namespace

YOLProcs yolProcs() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.procs;
}

YOLStringAtomRef shaderSignature() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.signature;
}

} // namespace clx

using namespace clx;

extern "C" int32_t CLXStartup(YOLGetAddressProc getAddress, int32_t) {
    if (!getAddress)
        return CLX_StatusBadArgument;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.starts > 0) {
        ++s.starts;
        return CLX_StatusOK;
    }
    auto registerProc = lookup<YOLRegisterProcAddressProc>(getAddress, "YOL", "YOLRegisterProcAddress",
                                                           "YOLRegisterProcAddress");
    auto unregister = lookup<YOLUnregisterInterfaceProc>(getAddress, "YOL", "YOLUnregisterInterface",
                                                         "YOLUnregisterInterface");
    YOLProcs procs;
    procs.getAddress = getAddress;
    procs.newError = lookup<YOLNewErrorProc>(getAddress, "YOLErrorInterface", "NewError", "YOLNewErrorProc");
    procs.newAtom =
        lookup<YOLNewStringAtomProc>(getAddress, "YOLStringInterface", "NewStringAtom", "YOLNewStringAtomProc");
    procs.deleteAtom = lookup<YOLDeleteStringAtomProc>(getAddress, "YOLStringInterface", "DeleteStringAtom",
                                                       "YOLDeleteStringAtomProc");
    procs.newFullContainer = lookup<YOLNewFullContainerV5Proc>(getAddress, "YOLContainerInterface",
                                                               "NewFullContainer", "YOLNewFullContainerV5Proc");
    procs.getInstance =
        lookup<YOLGetInstanceProc>(getAddress, "YOLContainerInterface", "GetInstance", "YOLGetInstanceProc");
    procs.offsetToPrimary = lookup<YOLGetOffsetToPrimaryInstProc>(
        getAddress, "YOLContainerInterface", "GetOffsetToPrimaryInstance", "YOLGetOffsetToPrimaryInstProc");
    procs.registerInterface = lookup<YOLRegisterInterfaceV2Proc>(getAddress, "YOLContainerInterface",
                                                                 "RegisterInterface", "YOLRegisterInterfaceV2Proc");
    if (!registerProc || !unregister || !procs.newError || !procs.newAtom || !procs.deleteAtom ||
        !procs.newFullContainer || !procs.getInstance || !procs.offsetToPrimary || !procs.registerInterface)
        return CLX_StatusNotSupported;

    YOLStringAtomRef signature = procs.newAtom("CLXShader");
    bool ok = signature && registerShaderSignature(procs, signature);
    for (const Selector& sel : kInterface2) {
        if (!ok)
            break;
        std::string type = std::string("CLX_") + sel.name + (sel.plainProc ? "Proc" : "Proc2");
        void* proc = sel.proc ? sel.proc : reinterpret_cast<void*>(&clxNotSupported);
        ok = registerProc("CLXInterface2", sel.name, type.c_str(), proc) == 1;
    }
    for (const Entry& e : kShaderEntries)
        ok = ok && registerProc("CLXShaderInterface", e.selector, e.procType, e.proc) == 1;
    for (const Entry& e : kBitDepthConverter)
        ok = ok && registerProc("CLXBitDepthConverterInterface", e.selector, e.procType, e.proc) == 1;
    if (!ok) {
        for (const char* name : kInterfaces)
            unregister(name);
        if (signature)
            procs.deleteAtom(signature);
        return CLX_StatusNotSupported;
    }
    s.procs = procs;
    s.signature = signature;
    s.starts = 1;
    return CLX_StatusOK;
}

extern "C" int32_t CLXShutdown(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.starts == 0)
        return 0;
    if (--s.starts > 0)
        return s.starts;
    auto unregister = lookup<YOLUnregisterInterfaceProc>(s.procs.getAddress, "YOL", "YOLUnregisterInterface",
                                                         "YOLUnregisterInterface");
    // Unregistering changes YOL's counter, so every client table reloads.
    if (unregister)
        for (const char* name : kInterfaces)
            unregister(name);
    // Shaders still alive keep their Dispose: the method set stays registered.
    if (s.signature && s.procs.deleteAtom)
        s.procs.deleteAtom(s.signature);
    s.signature = nullptr;
    s.procs = YOLProcs();
    return 0;
}
