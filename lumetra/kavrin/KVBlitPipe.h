#pragma once
// The photo-editing host's display pipe: a host texture through an optional
// pre-composite colour transform, checkerboard composite, tone mapping and
// final colour transform into another host texture. 2D or rectangle
// textures, fixed at construction.
#include <memory>

#include "clx/CLX.h"
#include "lumetra/nodes/ImageFilter.h"
#include "qel_core/Regions.h"

namespace QEL {

class CLXFilterGPU;
class ImageGPUInput;
class KVCheckerBoardGPU;
class KVFilterStackFacade;
class KVTexture2DOutput;
class KVTextureRECTInput;
class KVTextureRECTOutput;
class KVToneMappingGPU;

namespace OGL {
class Context;
class Texture2D;
class TextureRECT;
} // namespace OGL

namespace Dravel {
class NodeMetaData;
class ProcessingCallback;
} // namespace Dravel

class KVBlitPipe {
public:
    enum teWorkingColorSpace { WORKING_COLOR_SPACE_DEFAULT = 0,
                               WORKING_COLOR_SPACE_LINEAR = 1 };

    KVBlitPipe(OGL::Context* hostContext, bool usesTextureRect);
    ~KVBlitPipe();
    KVBlitPipe(const KVBlitPipe&) = delete;
    KVBlitPipe& operator=(const KVBlitPipe&) = delete;

    void process(const BoundingRegion& regionOfInterest, OGL::Texture2D* source, const BoundingRegion& sourceRegion,
                 OGL::Texture2D* destination);
    void process(const BoundingRegion& regionOfInterest, OGL::TextureRECT* source,
                 const BoundingRegion& sourceRegion, OGL::TextureRECT* destination);

    void insertPreCompositeCLXTransformNode();
    void removePreCompositeCLXTransformNode();
    void insertCheckerBoardNode();
    void removeCheckerBoardNode();
    // Needs half-float precision: otherwise HDRPrecisionNotSetException.
    void insertHDRTonemapNode();
    void removeHDRTonemapNode();
    void insertFinalCLXTransformNode();
    void removeFinalCLXTransformNode();

    // A transform the GPU colour node cannot run: CLXGPUCompatibilityException.
    void setPreCompositeCLXTransform(CLXTransform transform);
    void setFinalCLXTransform(CLXTransform transform);
    void setPrecision(ImageFilter::teOutputPrecisionHint precision);
    void setWorkingColorSpace(teWorkingColorSpace space) { workingColorSpace_ = space; }
    teWorkingColorSpace workingColorSpace() const { return workingColorSpace_; }

    KVToneMappingGPU* getToneMappingFilter() { return pToneMap_; }
    KVCheckerBoardGPU* getCheckerBoardFilter() { return pCheckerBoard_; }

    void registerProcessingCallback(Dravel::ProcessingCallback* callback);
    void removeProcessingCallback(Dravel::ProcessingCallback* callback);
    void reset();
    bool willRunInHardware() const;

    // Node metadata the pipe creates its nodes by.
    static const Dravel::NodeMetaData& rectInputMetaData();
    static const Dravel::NodeMetaData& rectOutputMetaData();
    static const Dravel::NodeMetaData& input2DMetaData();
    static const Dravel::NodeMetaData& output2DMetaData();
    static const Dravel::NodeMetaData& colourMetaData();
    static const Dravel::NodeMetaData& checkerBoardMetaData();
    static const Dravel::NodeMetaData& toneMappingMetaData();

private:
    void rebuildGraph();
    void propagatePrecisionHint();
    // Gives the host's texture back from a wrapper still in the 2D input.
    void reclaimSourceTexture() noexcept;
    void deleteNodes() noexcept;

    KVFilterStackFacade* pFacade_ = nullptr;
    KVTexture2DOutput* p2DOutput_ = nullptr;
    ImageGPUInput* p2DInput_ = nullptr;
    KVTextureRECTOutput* pRECTOutput_ = nullptr;
    KVTextureRECTInput* pRECTInput_ = nullptr;
    CLXFilterGPU* pFinalCLXNode_ = nullptr;
    CLXFilterGPU* pPreCompositeCLXNode_ = nullptr;
    KVToneMappingGPU* pToneMap_ = nullptr;
    KVCheckerBoardGPU* pCheckerBoard_ = nullptr;
    teWorkingColorSpace workingColorSpace_ = WORKING_COLOR_SPACE_DEFAULT;
    bool toneMappingOn_ = false;
    bool checkerBoardOn_ = false;
    bool finalTransformOn_ = false;
    bool preCompositeTransformOn_ = false;
    bool usesTextureRect_ = false;
    bool graphDirty_ = true;
    ImageFilter::teOutputPrecisionHint precision_ = ImageFilter::PRECISION_DEFAULT;
};

} // namespace QEL
