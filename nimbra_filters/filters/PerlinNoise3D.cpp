#include "nimbra_filters/filters/PerlinNoise3D.h"

#include <type_traits>

#include "lumetra/filters/CompoundFilterUtils.h"
#include "nimbra_filters/filters/CompoundFractalNoise.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "tansic/Kernel.h"

namespace QEL {

namespace {

const char kFile[] = "filters/CompoundPerlinNoise3D";
const FractalCompileSite kSite = {kFile, {271, 272, 273}, 285, 294};

void require(bool ok, int line, const char* message) {
    if (!ok) throw InternalException(kFile, line, message);
}

} // namespace

#define PERLIN_TEMPLATE template <class IF, class NF, class IT, class CT, class CB, class II>
#define PERLIN PerlinNoise3D<IF, NF, IT, CT, CB, II>

PERLIN_TEMPLATE
PERLIN::PerlinNoise3D()
    : IF("CompoundFractalNoise"), inputProxy_("InputImage", this), outputProxy_("OutputImage", this), cache_(10) {
    randTableInputNode_ = std::make_unique<II>();
    require(randTableInputNode_ != nullptr, 337, "apRandTableInputNode.get() != NULL");
    gradientTableInputNode_ = std::make_unique<II>();
    require(gradientTableInputNode_ != nullptr, 340, "apGradientTableInputNode.get() != NULL");

    this->addImageInput(&inputProxy_.input());
    this->setImageOutput(&outputProxy_.output());
    this->addNode(&inputProxy_);
    this->addNode(randTableInputNode_.get());
    this->addNode(gradientTableInputNode_.get());
    this->addNode(&outputProxy_);

    using FI = Dravel::IntervalParameter<float>;
    using F2 = Dravel::IntervalParameter<float2>;
    using III = Dravel::IntervalParameter<int>;
    brightness_ = FI::create(0.0f, -1.0f, 1.0f, "brightness");
    complexity_ = FI::create(6.0f, 1.0f, 10.0f, "complexity");
    contrast_ = FI::create(1.0f, 0.0f, 1.0f, "contrast");
    subInfluence_ = FI::create(0.7f, 0.0f, 1.0f, "subInfluence");
    evolution_ = FI::create(0.0f, 0.0f, 2.0f, "Evolution");
    turbulence_ = FI::create(0.0f, 0.0f, 2.0f, "turbulence");
    subScale_ = FI::create(0.56f, 0.0f, 1.0f, "subScale");
    majorRotation_ = FI::create(0.0f, 0.0f, 360.0f, "majorRotation");
    scale_ = F2::create(float2(1.0f), float2(0.01f), float2(6.0f), "scale");
    majorOffset_ = F2::create(float2(0.0f), float2(-1024.0f), float2(1024.0f), "majorOffset");
    invert_ = Dravel::Parameter<bool>::create(false, "invert");
    fractalType_ = III::create(0, 0, 16, "Fractal_Type");
    overflow_ = III::create(0, 0, 3, "Overflow");
    noiseType_ = III::create(2, 0, 3, "Noise_Type");
    blendingMode_ = III::create(1, 0, 15, "Blending_Mode");
    deep32_ = Dravel::Parameter<bool>::create(false, "deep32");
    opacity_ = Dravel::Parameter<float>::create(1.0f, "opacity");
    seed_ = Dravel::Parameter<int>::create(0, "seed");
    for (Dravel::ParameterBase* p : std::initializer_list<Dravel::ParameterBase*>{
             brightness_.get(), complexity_.get(), contrast_.get(), subInfluence_.get(), evolution_.get(),
             turbulence_.get(), subScale_.get(), majorRotation_.get(), scale_.get(), majorOffset_.get(), invert_.get(),
             fractalType_.get(), overflow_.get(), noiseType_.get(), blendingMode_.get(), deep32_.get(), opacity_.get(),
             seed_.get()})
        this->registerParameter(p);

    Dravel::Node* defaultFractalFilter = compileNoiseNode(fractalType_->value(), noiseType_->value(), overflow_->value());
    require(defaultFractalFilter != NULL, 436, "defaultFractalFilter != NULL");
    fractalNoiseNimbraNode_ = dynamic_cast<ImageFilter*>(defaultFractalFilter);
    this->addNode(fractalNoiseNimbraNode_);

    blendNode_ = std::make_unique<BlendNodeT>();
    require(blendNode_ != nullptr, 450, "Enforce blendNode != NULL");
    setInnerParameter<std::vector<BlendMode>>(blendNode_.get(), "blendModeConfig", fractalNoiseBlendList(),
                                              "pParam != NULL");

    connectNoiseNode();
    require(blendNode_->imageInput("SourceImage")->connect(inputProxy_.imageOutput()), 460,
            "blendNode SourceImage <- input proxy");
    require(outputProxy_.imageInput(0u)->connect(blendNode_->imageOutput()), 461, "output proxy <- blendNode");

    buildTables(true);
    lastFractalType_ = fractalType_->value();
    lastNoiseType_ = noiseType_->value();
    lastOverflowType_ = overflow_->value();
}

PERLIN_TEMPLATE
PERLIN::~PerlinNoise3D() {
    this->GetController()->removeAllNodes();
}

PERLIN_TEMPLATE
Dravel::Node* PERLIN::compileNoiseNode(int fractalType, int noiseType, int overflowType) {
    boost::shared_ptr<Tansic::Kernel> kernel =
        compileFractalNoiseKernel(NoiseDialect::Gradient, fractalType, noiseType, overflowType, kSite);
    ++kernelsCompiled_;
    return cache_.insert(FractalKernelCache::Key(fractalType, noiseType, overflowType), std::make_unique<NF>(kernel));
}

PERLIN_TEMPLATE
void PERLIN::buildTables(bool atConstruction) {
    permutation_ = perlinPermutationTable(seed_->value());
    gradients_ = perlinGradientTable(seed_->value());
    // The kernels read entries 0 to 505 of row 0, which both layouts hold.
    const IntegerRect bytes = atConstruction ? IntegerRect(0, 0, 512, 2) : IntegerRect(0, 0, 1024, 1);
    randTableInputNode_->load8BitUnsignedImageData(permutation_.data(), bytes, float2(1.0f), PIXEL_FORMAT_LUMINANCE, 0);
    gradientTableInputNode_->load32BitFloatImageData(gradients_.data(), IntegerRect(0, 0, 1024, 1), float2(1.0f),
                                                     PIXEL_FORMAT_RGB, 0);
    ++tablesBuilt_;
    lastSeed_ = seed_->value();
}

PERLIN_TEMPLATE
void PERLIN::connectNoiseNode() {
    require(fractalNoiseNimbraNode_->imageInput("randLookup")->connect(randTableInputNode_->imageOutput()), 700,
            "randLookup <- permutation source");
    require(fractalNoiseNimbraNode_->imageInput("gradLookup")->connect(gradientTableInputNode_->imageOutput()), 701,
            "gradLookup <- gradient source");
    require(blendNode_->imageInput("BackdropImage")->connect(fractalNoiseNimbraNode_->imageOutput()), 702,
            "blendNode BackdropImage <- noise node");
}

PERLIN_TEMPLATE
void PERLIN::setController(Dravel::AbstractController& controller) {
    if constexpr (std::is_same_v<IF, ImageFilterGPU>) {
        setControllerGPU(&controller, this->GetController());
        IF::setController(controller);
    } else {
        Dravel::Node::setController(controller);
    }
}

PERLIN_TEMPLATE
bool PERLIN::willRunInHardware() const {
    auto asks = [](const Dravel::Node* n) {
        const ImageFilterGPU* gpu = dynamic_cast<const ImageFilterGPU*>(n);
        return gpu == nullptr || gpu->willRunInHardware();
    };
    return asks(fractalNoiseNimbraNode_) && asks(blendNode_.get());
}

PERLIN_TEMPLATE
void PERLIN::preProcess() {
    if (!blendNodeAdded_) {
        this->addNode(blendNode_.get());
        blendNodeAdded_ = true;
    }
    if (seed_->value() != lastSeed_) buildTables(false);
    const int f = fractalType_->value(), n = noiseType_->value(), o = overflow_->value();
    if (f != lastFractalType_ || n != lastNoiseType_ || o != lastOverflowType_) {
        ImageFilter* current = fractalNoiseNimbraNode_;
        current->imageInput("randLookup")->disconnect();
        current->imageInput("gradLookup")->disconnect();
        blendNode_->imageInput("BackdropImage")->disconnect();
        this->removeNode(current);
        fractalNoiseNimbraNode_ = nullptr;
        Dravel::Node* next = cache_.lookup(FractalKernelCache::Key(f, n, o));
        if (!next) {
            try {
                next = compileNoiseNode(f, n, o);
            } catch (...) {
                // Nothing was inserted, so the running kernel is still cached:
                // wire it back and keep running it.
                fractalNoiseNimbraNode_ = current;
                connectNoiseNode();
                this->addNode(current);
                throw;
            }
            require(next != NULL, 675, "Enforce newFractalFilter != NULL");
        }
        fractalNoiseNimbraNode_ = dynamic_cast<ImageFilter*>(next);
        require(fractalNoiseNimbraNode_ != NULL, 688, "Enforce fractalNoiseNimbraNode_ != NULL");
        connectNoiseNode();
        this->addNode(fractalNoiseNimbraNode_);
        lastFractalType_ = f;
        lastNoiseType_ = n;
        lastOverflowType_ = o;
    }
    ImageFilter* k = fractalNoiseNimbraNode_;
    setInnerParameter<float4>(k, "inputImageSize", this->domainOfDefinition().boundingRect().bounds(), "pParam != NULL");
    setInnerParameter<float>(k, "complexity", complexity_->value(), "pParam != NULL");
    setInnerParameter<float>(k, "brightness", brightness_->value(), "pParam != NULL");
    setInnerParameter<float>(k, "contrast", contrast_->value(), "pParam != NULL");
    setInnerParameter<float>(k, "subInfluence", subInfluence_->value(), "pParam != NULL");
    setInnerParameter<float>(k, "subScale", subScale_->value(), "pParam != NULL");
    setInnerParameter<float>(k, "majorRotation", majorRotation_->value(), "pParam != NULL");
    setInnerParameter<float2>(k, "scale", scale_->value(), "pParam != NULL");
    setInnerParameter<float2>(k, "majorOffset", majorOffset_->value(), "pParam != NULL");
    setInnerParameter<bool>(k, "invert", invert_->value(), "pParam != NULL");
    setInnerParameter<bool>(k, "deep32", deep32_->value(), "pParam != NULL");
    setInnerParameter<float>(k, "opacity", opacity_->value(), "pParam != NULL");
    setInnerParameter<float>(k, "turbulence", turbulence_->value(), "pParam != NULL");
    setInnerParameter<float>(k, "evolution", evolution_->value(), "pParam != NULL");
    setInnerParameter<int>(blendNode_.get(), "blendModeType", blendingMode_->value(), "pParam != NULL");
    Dravel::Node::preProcess();
}

PERLIN_TEMPLATE
void PERLIN::internalProcess() {
    CB::internalProcess(BoundingRegion(this->regionOfInterest()));
}

template class PerlinNoise3D<ImageFilterGPU, NimbraFilterGPU, ImageGPU, ControllerGPU, CompoundFilterBase<ControllerGPU>,
                             ImageGPUInput>;
template class PerlinNoise3D<ImageFilter, NimbraFilterCPU, ImageCPU, Dravel::AbstractController,
                             CompoundFilterBase<ControllerCPU>, ImageCPUInput>;

} // namespace QEL
