// The engine's records and the helpers its three interfaces share.
#pragma once

#include "clx/CLX.h"

#include <lcms2.h>

#include <atomic>
#include <string>

struct CLXStringRec {
    std::atomic<int32_t> refs{1};
    std::string text;
};

struct CLXProfileRec {
    std::atomic<int32_t> refs{1};
    cmsHPROFILE handle = nullptr; // owned
    CLX_ProfileCode code = 0; // 0 for a profile read from a file
    std::string description;
    ~CLXProfileRec();
};

struct CLXTransformRec {
    std::atomic<int32_t> refs{1};
    CLXProfile source = nullptr; // referenced
    CLXProfile destination = nullptr;
    CLX_RenderIntent intent = 1;
    bool optimized = false;
    bool forceLookupTable = false; // option 'flut' != 0: the shader always uses the 3D table
    cmsHTRANSFORM rgb = nullptr; // interleaved RGB float to RGB float, unbounded
    ~CLXTransformRec();
};

namespace clx {

// Option key that makes the shader bake a lookup table even where an exact
// curves-and-matrix shader exists.
constexpr uint32_t kOptionForceLookupTable = 0x666C7574; // 'flut'

CLXString newString(const char* text);
bool releaseProfile(CLXProfile profile);
void releaseTransform(CLXTransform transform);
void retainTransform(CLXTransform transform);

// YOL procedures the engine needs (the shader interface answers with YOL
// errors and hands out YOL containers). Null when CLX is not started.
struct YOLProcs {
    YOLGetAddressProc getAddress = nullptr;
    YOLNewErrorProc newError = nullptr;
    YOLNewStringAtomProc newAtom = nullptr;
    YOLDeleteStringAtomProc deleteAtom = nullptr;
    YOLNewFullContainerV5Proc newFullContainer = nullptr;
    YOLGetInstanceProc getInstance = nullptr;
    YOLGetOffsetToPrimaryInstProc offsetToPrimary = nullptr;
    YOLRegisterInterfaceV2Proc registerInterface = nullptr;
};
YOLProcs yolProcs();

// The shader interface's table (selector, procedure type, procedure).
struct Entry {
    const char* selector;
    const char* procType;
    void* proc;
};
extern const Entry kShaderEntries[6];
// The signature of shader containers (a YOL string atom held while started).
YOLStringAtomRef shaderSignature();
// Registers the method set of shader containers (their Dispose).
bool registerShaderSignature(const YOLProcs& procs, YOLStringAtomRef signature);

} // namespace clx

// The procedures behind "CLXInterface2" (extern "C": YOL hands them out as
// plain C procedures).
extern "C" {
CLX_Status clxProfileFromCode(CLXProfile* out, CLX_ProfileCode code);
CLX_Status clxProfileFromDescription(CLXProfile* out, CLXString description);
CLX_Status clxReferenceProfile(CLXProfile profile);
CLX_Status clxUnReferenceProfile(CLXProfile profile);
CLX_Status clxMakeString(CLXString* out, const char* text, int32_t reserved);
CLX_Status clxReferenceString(CLXString s);
CLX_Status clxUnReferenceString(CLXString s);
CLX_Status clxStringASCII(CLXString s, char* buffer, uint32_t* length, uint32_t capacity);
CLX_Status clxMakeColorTransform(CLXTransform* out, CLXProfile source, CLXProfile destination,
                                 CLX_RenderIntent intent, const _t_CLX_Options* options);
CLX_Status clxReferenceTransform(CLXTransform t);
CLX_Status clxUnReferenceTransform(CLXTransform t);
CLX_Status clxOptimizeTransform(CLXTransform* out, CLXTransform t, int32_t reserved);
CLX_Status clxNotSupported(void);
}
