/*
 * Connects the colour nodes to the colour engine through procedure tables that are filled by name
 * at run time. Each name list gives the selectors of one table in slot order, and an acquire step
 * loads or refreshes that table before use. The steps in namespace QEL first call AcquireCCLX,
 * which throws when the engine cannot be reached, and then call the engine through CCLX(). Engine
 * objects are reference counted by hand: temporaries are released before returning, and a returned
 * profile or transform belongs to the caller.
 */
#include "lumetra/yol/CLXClient.h"

#include <vector>

namespace YOL_T_NMT {

namespace {

// The position in this list is the slot number, and the Slot values in the header count on it:
// ProfileFromDescription is entry 13, MakeString 43 and OptimizeTransform 60. Inserting, removing
// or reordering a line would make the accessors call a wrong procedure through a wrong type. The
// second string is the type name given to the lookup; a few entries, such as RegisterApplication,
// end in Proc and not Proc2, so the suffix cannot be generated.
const ProcName kCLXInterface2[] = {
    {"DefaultCallbacks", "CLX_DefaultCallbacksProc2"},
    {"Initialize", "CLX_InitializeProc2"},
    {"Terminate", "CLX_TerminateProc2"},
    {"GetOption", "CLX_GetOptionProc2"},
    {"SetOption", "CLX_SetOptionProc2"},
    {"PurgeCaches", "CLX_PurgeCachesProc2"},
    {"BuildDatabase", "CLX_BuildDatabaseProc2"},
    {"MakeProfileList", "CLX_MakeProfileListProc2"},
    {"ReferenceProfileList", "CLX_ReferenceProfileListProc2"},
    {"UnReferenceProfileList", "CLX_UnReferenceProfileListProc2"},
    {"ProfileListCount", "CLX_ProfileListCountProc2"},
    {"ProfileListItemDescription", "CLX_ProfileListItemDescriptionProc2"},
    {"ProfileListItemCode", "CLX_ProfileListItemCodeProc2"},
    {"ProfileFromDescription", "CLX_ProfileFromDescriptionProc2"},
    {"ProfileFromCode", "CLX_ProfileFromCodeProc2"},
    {"OutputToInputCode", "CLX_OutputToInputCodeProc2"},
    {"EngineCount", "CLX_EngineCountProc2"},
    {"EngineInfo", "CLX_EngineInfoProc2"},
    {"SetEngine", "CLX_SetEngineProc2"},
    {"ProfilesMatch", "CLX_ProfilesMatchProc2"},
    {"QueryProfile", "CLX_QueryProfileProc2"},
    {"MonitorProfile", "CLX_MonitorProfileProc2"},
    {"MainMonitorProfile", "CLX_MainMonitorProfileProc2"},
    {"MakeBufferProfile", "CLX_MakeBufferProfileProc2"},
    {"MakeRAMProfile", "CLX_MakeRAMProfileProc2"},
    {"MakeROMProfile", "CLX_MakeROMProfileProc2"},
    {"ReferenceProfile", "CLX_ReferenceProfileProc2"},
    {"UnReferenceProfile", "CLX_UnReferenceProfileProc2"},
    {"ProfileSize", "CLX_ProfileSizeProc2"},
    {"ProfileData", "CLX_ProfileDataProc2"},
    {"ProfileInputCapable", "CLX_ProfileInputCapableProc2"},
    {"ProfileOutputCapable", "CLX_ProfileOutputCapableProc2"},
    {"ProfileColorSpace", "CLX_ProfileColorSpaceProc2"},
    {"ProfileIntent", "CLX_ProfileIntentProc2"},
    {"SetProfileIntent", "CLX_SetProfileIntentProc2"},
    {"ProfileDescription", "CLX_ProfileDescriptionProc2"},
    {"ProfilesEqual", "CLX_ProfilesEqualProc2"},
    {"ProfileFileName", "CLX_ProfileFileNameProc2"},
    {"ProfileCopyright", "CLX_ProfileCopyrightProc2"},
    {"ProfileHeader", "CLX_ProfileHeaderProc2"},
    {"ProfileTagInfo", "CLX_ProfileTagInfoProc2"},
    {"ProfileCopyData", "CLX_ProfileCopyDataProc2"},
    {"SetProfileTag", "CLX_SetProfileTagProc2"},
    {"MakeString", "CLX_MakeStringProc2"},
    {"ReferenceString", "CLX_ReferenceStringProc2"},
    {"UnReferenceString", "CLX_UnReferenceStringProc2"},
    {"StringASCII", "CLX_StringASCIIProc2"},
    {"StringUnicode", "CLX_StringUnicodeProc2"},
    {"MakeColorTransform", "CLX_MakeColorTransformProc2"},
    {"MakeGamutTest", "CLX_MakeGamutTestProc2"},
    {"ReferenceTransform", "CLX_ReferenceTransformProc2"},
    {"UnReferenceTransform", "CLX_UnReferenceTransformProc2"},
    {"LoadTransform", "CLX_LoadTransformProc2"},
    {"UnloadTransform", "CLX_UnloadTransformProc2"},
    {"TransformColorSpaces", "CLX_TransformColorSpacesProc2"},
    {"TransformComponents", "CLX_TransformComponentsProc2"},
    {"ApplyTransform", "CLX_ApplyTransformProc2"},
    {"ApplyGeneral", "CLX_ApplyGeneralProc2"},
    {"ConcatTransforms", "CLX_ConcatTransformsProc2"},
    {"MergeTransforms", "CLX_MergeTransformsProc2"},
    {"OptimizeTransform", "CLX_OptimizeTransformProc2"},
    {"MakeCompressXYZ", "CLX_MakeCompressXYZProc2"},
    {"MakeExtractChannel", "CLX_MakeExtractChannelProc2"},
    {"MakeSubsetChannels", "CLX_MakeSubsetChannelsProc2"},
    {"MakeSpotMixerXYZ", "CLX_MakeSpotMixerXYZProc2"},
    {"MakeAlphaMixerXYZ", "CLX_MakeAlphaMixerXYZProc2"},
    {"MakeCheckerMixerXYZ", "CLX_MakeCheckerMixerXYZProc2"},
    {"MakeNOPTransform", "CLX_MakeNOPTransformProc2"},
    {"MakeTableTransform", "CLX_MakeTableTransformProc2"},
    {"MakeHDRTransform", "CLX_MakeHDRTransformProc2"},
    {"MakeCalRGB", "CLX_MakeCalRGBProc2"},
    {"ExtractCalRGB", "CLX_ExtractCalRGBProc2"},
    {"MakeSimpleRGB", "CLX_MakeSimpleRGBProc2"},
    {"ExtractSimpleRGB", "CLX_ExtractSimpleRGBProc2"},
    {"MakeCalGray", "CLX_MakeCalGrayProc2"},
    {"ExtractCalGray", "CLX_ExtractCalGrayProc2"},
    {"MakeCalBlack", "CLX_MakeCalBlackProc2"},
    {"ExtractCalBlack", "CLX_ExtractCalBlackProc2"},
    {"MakeCalLab", "CLX_MakeCalLabProc2"},
    {"ExtractCalLab", "CLX_ExtractCalLabProc2"},
    {"MakeCalCMYK", "CLX_MakeCalCMYKProc2"},
    {"MakeCallbackCMYK", "CLX_MakeCallbackCMYKProc2"},
    {"MakeCalCSA", "CLX_MakeCalCSAProc2"},
    {"ExtractCSA", "CLX_ExtractCSAProc2"},
    {"ExtractCRD", "CLX_ExtractCRDProc2"},
    {"MakeSettings", "CLX_MakeSettingsProc2"},
    {"ReferenceSettings", "CLX_ReferenceSettingsProc2"},
    {"UnReferenceSettings", "CLX_UnReferenceSettingsProc2"},
    {"GetSettingsProfile", "CLX_GetSettingsProfileProc2"},
    {"SetSettingsProfile", "CLX_SetSettingsProfileProc2"},
    {"GetSettingsString", "CLX_GetSettingsStringProc2"},
    {"SetSettingsString", "CLX_SetSettingsStringProc2"},
    {"GetSettingsUnsigned32", "CLX_GetSettingsUnsigned32Proc2"},
    {"SetSettingsUnsigned32", "CLX_SetSettingsUnsigned32Proc2"},
    {"LoadSettings", "CLX_LoadSettingsProc2"},
    {"SaveSettings", "CLX_SaveSettingsProc2"},
    {"MakePresetList", "CLX_MakePresetListProc2"},
    {"ReferencePresetList", "CLX_ReferencePresetListProc2"},
    {"UnReferencePresetList", "CLX_UnReferencePresetListProc2"},
    {"PresetListCount", "CLX_PresetListCountProc2"},
    {"PresetListItemFile", "CLX_PresetListItemFileProc2"},
    {"PresetFileToName", "CLX_PresetFileToNameProc2"},
    {"PresetDirectory", "CLX_PresetDirectoryProc2"},
    {"GetCLXGlobals", "CLX_GetCLXGlobalsProc2"},
    {"MakeNullWhiteXYZ", "CLX_MakeNullWhiteXYZProc2"},
    {"MakeTintMixerXYZ", "CLX_MakeTintMixerXYZProc2"},
    {"ProfilesEquivalent", "CLX_ProfilesEquivalentProc2"},
    {"SetProfileHeader", "CLX_SetProfileHeaderProc2"},
    {"StringLocalized", "CLX_StringLocalizedProc2"},
    {"FindDirectory", "CLX_FindDirectoryProc2"},
    {"QueryTransform", "CLX_QueryTransformProc2"},
    {"ProfileID", "CLX_ProfileIDProc2"},
    {"ProfileFromID", "CLX_ProfileFromIDProc2"},
    {"RestrictJPEG2000", "CLX_RestrictJPEG2000Proc2"},
    {"RestrictV2Profile", "CLX_RestrictV2ProfileProc2"},
    {"ProfileFromJPXLabParams", "CLX_ProfileFromJPXLabParamsProc2"},
    {"MakeDPX", "CLX_MakeDPXProc2"},
    {"ProfileColorants", "CLX_ProfileColorantsProc2"},
    {"RegisterApplication", "CLX_RegisterApplicationProc"},
    {"UnRegisterApplication", "CLX_UnRegisterApplicationProc"},
    {"GetCentralConfigState", "CLX_GetCentralConfigStateProc"},
    {"SetColorWorkflow", "CLX_SetColorWorkflowProc"},
    {"GetColorWorkflow", "CLX_GetColorWorkflowProc"},
    {"ApplicationCount", "CLX_ApplicationCountProc"},
    {"GetApplications", "CLX_GetApplicationsProc"},
    {"MakeCDMP", "CLX_MakeCDMPProc2"},
    {"ProfileOverRange", "CLX_ProfileOverRangeProc2"},
    {"MakeLinearRGB", "CLX_MakeLinearRGBProc2"},
    {"MakePrinterProfileList", "CLX_MakePrinterProfileListProc"},
    {"ExtractGamma", "CLX_ExtractGammaProc2"},
};
// The accessors in CLXShaderInterface use the bare positions 0 to 5, so this order must match
// them: NewShader is 0 and CopyData is 5.
const ProcName kCLXShader[] = {{"NewShader", "CLXNewShaderProc"}, {"Family", "CLXFamilyProc"}, {"Strings", "CLXStringsProc"}, {"NumParameters", "CLXNumParametersProc"}, {"Parameter", "CLXParameterProc"}, {"CopyData", "CLXCopyDataProc"}};
// The header gives this table no named accessors, so the position here is the only key to an
// entry: 0 and 1 make a converter, 2 converts.
const ProcName kCLXBitDepthConverter[] = {{"NewColorSpaceConverter", "CLXNewBitDepthConverterColorSpaceProc"},
                                          {"NewProfileConverter", "CLXNewBitDepthConverterProfileProc"},
                                          {"Convert", "CLXBitDepthConverterConvertProc"}};

// Process-wide like every procedure table of the client (see YOLClient.h).
CLXInterface2 gCLXInterface2;
CLXShaderInterface gCLXShader;
CLXBitDepthConverterInterface gCLXBitDepthConverter;

// N is deduced from the name list, so a caller cannot pass a wrong length. The result is null or
// the address of the one static table, so a later reload changes what an earlier pointer sees.
template <typename T, int N>
T* acquire(T& table, const ProcName (&names)[N], const char* interfaceName) {
    // A list and a table of different sizes, say 129 names for the 130 slots of CLXInterface2, do
    // not compile. Only the count is checked, so two swapped names would still pass.
    static_assert(T::size == N);
    return AcquireTable(names, N, interfaceName, table.entries, table.snapshot, true) ? &table : nullptr;
}

} // namespace

// Besides returning null, this can throw CYOLError when the client is started and a procedure is
// missing. AcquireCCLX below folds both outcomes into one; a direct caller has to deal with each.
CLXInterface2* AcquireCLXInterface2() {
    return acquire(gCLXInterface2, kCLXInterface2, "CLXInterface2");
}
CLXShaderInterface* AcquireCLXShaderInterface() {
    return acquire(gCLXShader, kCLXShader, "CLXShaderInterface");
}
CLXBitDepthConverterInterface* AcquireCLXBitDepthConverterInterface() {
    return acquire(gCLXBitDepthConverter, kCLXBitDepthConverter, "CLXBitDepthConverterInterface");
}

bool AcquireCCLX() {
    // A table kept once and never looked at again would outlive an engine
    // restart; the snapshot rule keeps it current at the cost of one compare.
    // After the client started, a missing procedure throws from the load;
    // either way the nodes see one failure: no engine.
    CLXInterface2* table = nullptr;
    // The error is swallowed on purpose: `table` stays null, and the check below reports it in the
    // same way as a table that is simply absent. Exceptions of other types pass through.
    try {
        table = AcquireCLXInterface2();
    } catch (const CYOLError&) {
    }
    if (!table)
        throw QTVException("couldn't init CCLX");
    // False is never returned, so callers ignore the result and rely on the exception instead.
    return true;
}

// Does no loading and no check. Before a successful AcquireCCLX the slots may be empty or out of
// date, which is why the steps below begin with that call.
CLXInterface2& CCLX() {
    return gCLXInterface2;
}

// Here an unreachable engine shows up as a YOL error, not as QTVException, because this goes
// through the shader table and not through AcquireCCLX.
void NewCLXShader(uint32_t family, CLXTransform transform, const _t_CLX_Options* options, CYOLContainer& shader) {
    CLXShaderInterface* table = AcquireCLXShaderInterface();
    if (!table)
        ThrowMissingInterface();
    YOLContainerRef made = nullptr;
    // A failing status throws here, before `shader` is touched, so the caller's container keeps
    // what it held.
    ThrowIfError(table->NewShader()(family, transform, options, &made));
    // The holder takes its own reference; the one NewShader returned is ours to drop.
    try {
        // Counting references for a new shader: NewShader returns it with 1, reset makes it 2, and
        // the release at the end brings it back to 1, held by `shader`. If reset throws, the
        // handler drops the first reference before passing the error on, so nothing leaks.
        shader.reset(made);
    } catch (...) {
        ContainerInterfaceTable().Release()(made);
        throw;
    }
    // NewShader may succeed and still give no shader; then there is no reference to drop.
    if (made)
        ContainerInterfaceTable().Release()(made);
}

} // namespace YOL_T_NMT

namespace QEL {

using YOL_T_NMT::AcquireCCLX;
using YOL_T_NMT::CCLX;

// Null means that the engine knows no such profile or reported a failure. An engine that cannot be
// reached is a QTVException instead, so callers must be ready for both.
CLXProfile CLXProfileFromDescription(const char* description) {
    AcquireCCLX();
    CLXString s = nullptr;
    CCLX().MakeString()(&s, description, 0);
    CLXProfile profile = nullptr;
    CLX_Status status = CCLX().ProfileFromDescription()(&profile, s);
    // The string is needed only for the lookup, so it is released before the status is examined,
    // and success and failure share this one release.
    CCLX().UnReferenceString()(s);
    // If the engine reports a failure yet has filled in a profile, that reference is dropped here,
    // since the caller gets null and could not release it.
    if (status != 0 && profile) {
        CCLX().UnReferenceProfile()(profile);
        profile = nullptr;
    }
    return status == 0 ? profile : nullptr;
}

// Each nested step runs only if the one before it gave an object, and each object is released at
// the end of the block that made it. `optimized` starts as null and is set only by the innermost
// step, so a failure on the way falls through the releases and returns null.
CLXTransform CLXOptimizedTransformFromCodes(CLX_ProfileCode source, CLX_ProfileCode destination,
                                            CLX_RenderIntent intent) {
    AcquireCCLX();
    CLXProfile src = nullptr;
    if (CCLX().ProfileFromCode()(&src, source) != 0 || !src)
        return nullptr;
    CLXTransform optimized = nullptr;
    CLXProfile dst = nullptr;
    if (CCLX().ProfileFromCode()(&dst, destination) == 0 && dst) {
        CLXTransform transform = nullptr;
        if (CCLX().MakeColorTransform()(&transform, src, dst, intent, nullptr) == 0 && transform) {
            // After a failure the output is forced to null, so whatever the engine may have
            // written there is not handed to the caller.
            if (CCLX().OptimizeTransform()(&optimized, transform, 0) != 0)
                optimized = nullptr;
            // The plain transform is only an input to the optimising step, so it is released
            // whether that step worked or not. The optimised one has its own reference, which goes
            // to the caller.
            CCLX().UnReferenceTransform()(transform);
        }
        CCLX().UnReferenceProfile()(dst);
    }
    // The source profile is released last, on success and on failure alike, because the transform
    // was built from it inside the block above.
    CCLX().UnReferenceProfile()(src);
    return optimized;
}

// The old value of `*transform` is overwritten without being released, so a caller must release a
// transform it still owns there first. It becomes null when the transform cannot be made, but
// stays untouched if the engine is unreachable, because the exception comes before the assignment.
void BuildOptimizedCLXTransformFromCodes(CLX_ProfileCode source, CLX_ProfileCode destination,
                                         CLXTransform* transform) {
    *transform = CLXOptimizedTransformFromCodes(source, destination, 3);
}

// The engine is asked twice: once with no buffer, to learn the length, and once to fill a buffer
// of that size. A failure in either call gives an empty string, so a caller cannot tell it from
// empty text.
std::string CLXStringText(CLXString string) {
    // Tested before the engine is acquired, so a null string gives "" even when no engine can be
    // reached, and does not throw.
    if (!string)
        return std::string();
    AcquireCCLX();
    uint32_t length = 0;
    // A length of 0 ends here too; otherwise the vector would be empty and there would be no first
    // character to read below.
    if (CCLX().StringASCII()(string, nullptr, &length, 0) != 0 || length == 0)
        return std::string();
    std::vector<char> buffer(length);
    if (CCLX().StringASCII()(string, buffer.data(), nullptr, length) != 0)
        return std::string();
    // Built from the pointer alone, so the text ends at the first zero byte, and what follows it
    // in the buffer is not copied.
    return std::string(buffer.data());
}

} // namespace QEL
