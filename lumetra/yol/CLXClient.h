// The colour engine's procedure tables, reached through the base-library
// client's lookup (never linked), and the few steps the colour nodes share.
#pragma once

#include "clx/CLX.h"
#include "lumetra/yol/YOLClient.h"
#include "lumetra/yol/YOLContainerHolder.h"

#include <exception>
#include <string>

// The colour engine could not be reached.
class QTVException : public std::exception {
public:
    explicit QTVException(const char* message) noexcept
        : message_(message) {}
    const char* what() const noexcept override { return message_; }

private:
    const char* message_; // static text
};

namespace YOL_T_NMT {

struct CLXInterface2 : ProcTable<130> {
    // The slots the colour nodes call.
    enum Slot { PROFILE_FROM_DESCRIPTION = 13,
                PROFILE_FROM_CODE = 14,
                UN_REFERENCE_PROFILE = 27,
                MAKE_STRING = 43,
                UN_REFERENCE_STRING = 45,
                STRING_ASCII = 46,
                MAKE_COLOR_TRANSFORM = 48,
                REFERENCE_TRANSFORM = 50,
                UN_REFERENCE_TRANSFORM = 51,
                OPTIMIZE_TRANSFORM = 60 };

    CLX_ProfileFromDescriptionProc2 ProfileFromDescription() const {
        return proc<CLX_ProfileFromDescriptionProc2>(PROFILE_FROM_DESCRIPTION);
    }
    CLX_ProfileFromCodeProc2 ProfileFromCode() const { return proc<CLX_ProfileFromCodeProc2>(PROFILE_FROM_CODE); }
    CLX_UnReferenceProfileProc2 UnReferenceProfile() const {
        return proc<CLX_UnReferenceProfileProc2>(UN_REFERENCE_PROFILE);
    }
    CLX_MakeStringProc2 MakeString() const { return proc<CLX_MakeStringProc2>(MAKE_STRING); }
    CLX_UnReferenceStringProc2 UnReferenceString() const {
        return proc<CLX_UnReferenceStringProc2>(UN_REFERENCE_STRING);
    }
    CLX_StringASCIIProc2 StringASCII() const { return proc<CLX_StringASCIIProc2>(STRING_ASCII); }
    CLX_MakeColorTransformProc2 MakeColorTransform() const {
        return proc<CLX_MakeColorTransformProc2>(MAKE_COLOR_TRANSFORM);
    }
    CLX_ReferenceTransformProc2 ReferenceTransform() const {
        return proc<CLX_ReferenceTransformProc2>(REFERENCE_TRANSFORM);
    }
    CLX_UnReferenceTransformProc2 UnReferenceTransform() const {
        return proc<CLX_UnReferenceTransformProc2>(UN_REFERENCE_TRANSFORM);
    }
    CLX_OptimizeTransformProc2 OptimizeTransform() const {
        return proc<CLX_OptimizeTransformProc2>(OPTIMIZE_TRANSFORM);
    }
};

struct CLXShaderInterface : ProcTable<6> {
    CLXNewShaderProc NewShader() const { return proc<CLXNewShaderProc>(0); }
    CLXFamilyProc Family() const { return proc<CLXFamilyProc>(1); }
    CLXStringsProc Strings() const { return proc<CLXStringsProc>(2); }
    CLXNumParametersProc NumParameters() const { return proc<CLXNumParametersProc>(3); }
    CLXParameterProc Parameter() const { return proc<CLXParameterProc>(4); }
    CLXCopyDataProc CopyData() const { return proc<CLXCopyDataProc>(5); }
};

struct CLXBitDepthConverterInterface : ProcTable<3> {};

// Optional tables: null when absent (a failed load clears the first entry).
CLXInterface2* AcquireCLXInterface2();
CLXShaderInterface* AcquireCLXShaderInterface();
CLXBitDepthConverterInterface* AcquireCLXBitDepthConverterInterface();

// True once the engine's main table is at hand, else QTVException
// "couldn't init CCLX". The table is kept between calls but follows YOL's
// unregister counter, so an engine stopped and started again is reached
// through its new procedures, never the stale ones.
bool AcquireCCLX();
// The kept table; call AcquireCCLX first.
CLXInterface2& CCLX();

// The engine's shader for a transform, held with a reference of its own.
void NewCLXShader(uint32_t family, CLXTransform transform, const _t_CLX_Options* options, CYOLContainer& shader);

} // namespace YOL_T_NMT

namespace QEL {

// A profile for a description (null when the engine has none), owned by the caller.
CLXProfile CLXProfileFromDescription(const char* description);
// The optimised transform between two coded profiles, owned by the caller;
// null when a profile or the transform cannot be made.
CLXTransform CLXOptimizedTransformFromCodes(CLX_ProfileCode source, CLX_ProfileCode destination,
                                            CLX_RenderIntent intent);
// The same with intent 3, written through `transform`.
void BuildOptimizedCLXTransformFromCodes(CLX_ProfileCode source, CLX_ProfileCode destination,
                                         CLXTransform* transform);
// The ASCII text of an engine string ("" for none).
std::string CLXStringText(CLXString string);

} // namespace QEL
