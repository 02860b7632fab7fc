#include "nimbra_filters/filters/CompoundFractalNoise.h"

#include "dravel/NodeLibrarian.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"
#include "tansic/Kernel.h"

namespace QEL {

namespace {

const char kFile[] = "filters/CompoundFractalNoise";
const FractalCompileSite kSite = {kFile, {129, 130, 131}, 143, 152};

void require(bool ok, int line, const char* message) {
    if (!ok) throw InternalException(kFile, line, message);
}

} // namespace

const std::vector<BlendMode>& fractalNoiseBlendList() {
    static const std::vector<BlendMode> list = {
        BLEND_NONE, BLEND_NORMAL, BLEND_ADD, BLEND_MULTIPLY, BLEND_SCREEN, BLEND_OVERLAY,
        BLEND_SOFT_LIGHT, BLEND_HARD_LIGHT, BLEND_COLOR_DODGE, BLEND_COLOR_BURN, BLEND_DARKEN, BLEND_LIGHTEN,
        BLEND_DIFFERENCE, BLEND_EXCLUSION, BLEND_HUE, BLEND_SATURATION, BLEND_LUMINOSITY};
    return list;
}

CompoundFractalNoise::CompoundFractalNoise()
    : ImageFilterGPU("CompoundFractalNoise"), inputProxy_("InputImage", this), outputProxy_("OutputImage", this),
      cache_(10) {
    noiseTableInputNode_ = std::make_unique<ImageGPUInput>();
    require(noiseTableInputNode_ != nullptr, 197, "spNoiseTableInputNode.get() != NULL");

    addImageInput(&inputProxy_.input());
    setImageOutput(&outputProxy_.output());
    addNode(&inputProxy_);
    addNode(noiseTableInputNode_.get());
    addNode(&outputProxy_);

    using FI = Dravel::IntervalParameter<float>;
    using F2 = Dravel::IntervalParameter<float2>;
    using II = Dravel::IntervalParameter<int>;
    brightness_ = FI::create(0.0f, -1.0f, 1.0f, "brightness");
    complexity_ = FI::create(6.0f, 1.0f, 10.0f, "complexity");
    contrast_ = FI::create(1.0f, 0.0f, 1.0f, "contrast");
    subInfluence_ = FI::create(0.7f, 0.0f, 1.0f, "subInfluence");
    subScale_ = FI::create(0.56f, 0.0f, 1.0f, "subScale");
    subRotation_ = FI::create(0.0f, 0.0f, 360.0f, "subRotation");
    majorRotation_ = FI::create(0.0f, 0.0f, 360.0f, "majorRotation");
    scale_ = F2::create(float2(1.0f), float2(0.01f), float2(6.0f), "scale");
    majorOffset_ = F2::create(float2(0.0f), float2(-1024.0f), float2(1024.0f), "majorOffset");
    subOffset_ = F2::create(float2(0.0f), float2(-1024.0f), float2(1024.0f), "subOffset");
    invert_ = Dravel::Parameter<bool>::create(false, "invert");
    subCenter_ = Dravel::Parameter<bool>::create(false, "subCenter");
    fractalType_ = II::create(0, 0, 16, "Fractal_Type");
    overflow_ = II::create(0, 0, 3, "Overflow");
    noiseType_ = II::create(2, 0, 3, "Noise_Type");
    blendingMode_ = II::create(1, 0, 15, "Blending_Mode");
    deep32_ = Dravel::Parameter<bool>::create(false, "deep32");
    opacity_ = Dravel::Parameter<float>::create(1.0f, "opacity");
    evolution_ = FI::create(0.0f, 0.0f, 360.0f, "Evolution");
    evolutionCycles_ = Dravel::Parameter<int>::create(0, "Evolution_cycles");
    seed_ = Dravel::Parameter<int>::create(0, "seed");
    for (Dravel::ParameterBase* p :
         std::initializer_list<Dravel::ParameterBase*>{brightness_.get(), complexity_.get(), contrast_.get(),
                                                       subInfluence_.get(), subScale_.get(), subRotation_.get(),
                                                       majorRotation_.get(), scale_.get(), majorOffset_.get(),
                                                       subOffset_.get(), invert_.get(), subCenter_.get(),
                                                       fractalType_.get(), overflow_.get(), noiseType_.get(),
                                                       blendingMode_.get(), deep32_.get(), opacity_.get(),
                                                       evolution_.get(), evolutionCycles_.get(), seed_.get()})
        registerParameter(p);

    ImageFilter* defaultFractalFilter =
        compileNoiseNode(fractalType_->value(), noiseType_->value(), overflow_->value());
    require(defaultFractalFilter != NULL, 309, "defaultFractalFilter != NULL");
    fractalNoiseNimbraNode_ = defaultFractalFilter;
    addNode(fractalNoiseNimbraNode_);

    {
        Dravel::Node* blendNode =
            Dravel::NodeLibrarian::Instance().createNodeByClientID("MRVN QEL BlendMode", Dravel::GPU_TARGET);
        require(blendNode != NULL, 323, "Enforce blendNode != NULL");
        blendNode_.reset(dynamic_cast<ImageFilterGPU*>(blendNode));
        if (!blendNode_) delete blendNode;
        require(blendNode_ != nullptr, 325, "Enforce apBlendNode.get() != NULL");
    }

    buildTable();
    lastFractalType_ = fractalType_->value();
    lastNoiseType_ = noiseType_->value();
    lastOverflowType_ = overflow_->value();

    setInnerParameter<std::vector<BlendMode>>(blendNode_.get(), "blendModeConfig", fractalNoiseBlendList(),
                                              "pParam != NULL");
    connectNoiseNode();
    require(blendNode_->imageInput("SourceImage")->connect(inputProxy_.imageOutput()), 340,
            "blendNode SourceImage <- input proxy");
    require(outputProxy_.imageInput(0u)->connect(blendNode_->imageOutput()), 341, "output proxy <- blendNode");
}

CompoundFractalNoise::~CompoundFractalNoise() {
    GetController()->removeAllNodes();
}

ImageFilter* CompoundFractalNoise::compileNoiseNode(int fractalType, int noiseType, int overflowType) {
    boost::shared_ptr<Tansic::Kernel> kernel =
        compileFractalNoiseKernel(NoiseDialect::Table, fractalType, noiseType, overflowType, kSite);
    ++kernelsCompiled_;
    return static_cast<ImageFilter*>(
        cache_.insert(FractalKernelCache::Key(fractalType, noiseType, overflowType), std::make_unique<NimbraFilterGPU>(kernel)));
}

void CompoundFractalNoise::buildTable() {
    noiseTable_ = fractalNoiseTable(evolution_->value(), evolutionCycles_->value(), seed_->value());
    noiseTableInputNode_->load32BitFloatImageData(noiseTable_.data(), IntegerRect(0, 0, 64, 64), float2(1.0f),
                                                  PIXEL_FORMAT_LUMINANCE, 0);
    ++tablesBuilt_;
    lastEvolution_ = evolution_->value();
    lastCycles_ = evolutionCycles_->value();
    lastSeed_ = seed_->value();
}

void CompoundFractalNoise::connectNoiseNode() {
    require(fractalNoiseNimbraNode_->imageInput("noiseLookup")->connect(noiseTableInputNode_->imageOutput()), 660,
            "noiseLookup <- table source");
    require(blendNode_->imageInput("BackdropImage")->connect(fractalNoiseNimbraNode_->imageOutput()), 661,
            "blendNode BackdropImage <- noise node");
}

void CompoundFractalNoise::setController(Dravel::AbstractController& controller) {
    if (dynamic_cast<ControllerGPU*>(&controller) == NULL) throw InternalException(kFile, 427, "pControllerGPU");
    if (dynamic_cast<ControllerGPU*>(GetController()) == NULL)
        throw InternalException(kFile, 429, "pCompoundControllerGPU");
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

bool CompoundFractalNoise::willRunInHardware() const {
    const ImageFilterGPU* noise = dynamic_cast<const ImageFilterGPU*>(fractalNoiseNimbraNode_);
    return noise && noise->willRunInHardware() && blendNode_->willRunInHardware();
}

void CompoundFractalNoise::preProcess() {
    if (!blendNodeAdded_) {
        addNode(blendNode_.get());
        blendNodeAdded_ = true;
    }
    if (!(evolution_->value() == lastEvolution_) || evolutionCycles_->value() != lastCycles_ ||
        seed_->value() != lastSeed_)
        buildTable();
    const int f = fractalType_->value(), n = noiseType_->value(), o = overflow_->value();
    if (f != lastFractalType_ || n != lastNoiseType_ || o != lastOverflowType_) {
        ImageFilter* current = fractalNoiseNimbraNode_;
        current->imageInput("noiseLookup")->disconnect();
        blendNode_->imageInput("BackdropImage")->disconnect();
        removeNode(current);
        fractalNoiseNimbraNode_ = nullptr;
        ImageFilter* next = static_cast<ImageFilter*>(cache_.lookup(FractalKernelCache::Key(f, n, o)));
        if (!next) {
            try {
                next = compileNoiseNode(f, n, o);
            } catch (...) {
                // Nothing was inserted, so the running kernel is still cached:
                // wire it back and keep running it.
                fractalNoiseNimbraNode_ = current;
                connectNoiseNode();
                addNode(current);
                throw;
            }
            require(next != NULL, 640, "Enforce newFractalFilter != NULL");
        }
        fractalNoiseNimbraNode_ = next;
        require(fractalNoiseNimbraNode_ != NULL, 653, "Enforce fractalNoiseNimbraNode_ != NULL");
        connectNoiseNode();
        addNode(fractalNoiseNimbraNode_);
        lastFractalType_ = f;
        lastNoiseType_ = n;
        lastOverflowType_ = o;
    }
    ImageFilter* k = fractalNoiseNimbraNode_;
    setInnerParameter<float4>(k, "inputImageSize", domainOfDefinition().boundingRect().bounds(), "pParam != NULL");
    setInnerParameter<float>(k, "complexity", complexity_->value(), "pParam != NULL");
    setInnerParameter<float>(k, "brightness", brightness_->value(), "pParam != NULL");
    setInnerParameter<float>(k, "contrast", contrast_->value(), "pParam != NULL");
    setInnerParameter<float>(k, "subInfluence", subInfluence_->value(), "pParam != NULL");
    setInnerParameter<float>(k, "subScale", subScale_->value(), "pParam != NULL");
    setInnerParameter<float>(k, "subRotation", subRotation_->value(), "pParam != NULL");
    setInnerParameter<float>(k, "majorRotation", majorRotation_->value(), "pParam != NULL");
    setInnerParameter<float2>(k, "scale", scale_->value(), "pParam != NULL");
    setInnerParameter<float2>(k, "majorOffset", majorOffset_->value(), "pParam != NULL");
    setInnerParameter<float2>(k, "subOffset", subOffset_->value(), "pParam != NULL");
    setInnerParameter<bool>(k, "invert", invert_->value(), "pParam != NULL");
    setInnerParameter<bool>(k, "subCenter", subCenter_->value(), "pParam != NULL");
    setInnerParameter<bool>(k, "deep32", deep32_->value(), "pParam != NULL");
    setInnerParameter<float>(k, "opacity", opacity_->value(), "pParam != NULL");
    setInnerParameter<int>(blendNode_.get(), "blendModeType", blendingMode_->value(), "pParam != NULL");
    Dravel::Node::preProcess();
}

void CompoundFractalNoise::internalProcess() {
    CompoundFilterBase<ControllerGPU>::internalProcess(BoundingRegion(regionOfInterest()));
}

} // namespace QEL
