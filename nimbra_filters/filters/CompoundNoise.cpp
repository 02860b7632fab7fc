#include "nimbra_filters/filters/CompoundNoise.h"

#include "lumetra/filters/CompoundFilterUtils.h"
#include "nimbra_filters/filters/NoiseSupport.h"

namespace QEL {

namespace {

const char kFile[] = "filters/CompoundNoise";

void require(bool ok, int line, const char* message) {
    if (!ok) throw InternalException(kFile, line, message);
}

template <class T>
void setKernelValue(Dravel::Node* node, const char* name, const T& value, int line, const char* message) {
    Dravel::Parameter<T>* p = innerParameter<T>(node, name);
    require(p != NULL, line, message);
    p->setValue(value);
}

std::uint32_t cellValue(std::uint32_t i, std::uint32_t b, std::uint32_t s) {
    return noiseHash(((noiseHash(i) ^ s) * 1103515245u + 12345u) ^ noiseHash(b));
}

} // namespace

std::vector<std::uint32_t> CompoundNoise::noiseTable(int seed, float amount) {
    const std::uint32_t s = std::uint32_t(seed) << 12;
    const std::uint32_t d = std::uint32_t(std::int64_t(amount * 255.0f));
    std::vector<std::uint32_t> table(257 * 257);
    for (std::uint32_t i = 0; i < 257; ++i)
        for (std::uint32_t j = 0; j < 257; ++j) {
            const std::uint32_t v = (((cellValue(i, 4 * j, s) >> 16) * d) >> 16) & 0xFFu;
            table[i * 257 + j] = v * 0x01010101u;
        }
    return table;
}

CompoundNoise::CompoundNoise()
    : ImageFilterGPU("CompoundNoise"), inputProxy_("InputImage", this), outputProxy_("OutputImage", this) {
    tableBasedNoiseNimbraNode_ = createInnerNodeGPU("MRVN QEL Table Based Noise");
    noiseTableInputNode_ = std::make_unique<ImageGPUInput>();
    require(tableBasedNoiseNimbraNode_ != nullptr, 47, "tableBasedNoiseNimbraNode_.get() != NULL");
    require(noiseTableInputNode_ != nullptr, 48, "noiseTableInputNode_.get() != NULL");

    addImageInput(&inputProxy_.input());
    setImageOutput(&outputProxy_.output());
    addNode(&inputProxy_);
    addNode(tableBasedNoiseNimbraNode_.get());
    addNode(noiseTableInputNode_.get());
    addNode(&outputProxy_);

    colorNoise_ = Dravel::IntervalParameter<int>::create(0, 0, 1, "color_noise");
    clipNoise_ = Dravel::IntervalParameter<int>::create(1, 0, 1, "clip_noise");
    amount_ = Dravel::IntervalParameter<float>::create(0.0f, 0.0f, 1.0f, "amount");
    frameTime_ = Dravel::Parameter<int>::create(0, "input_frame_time");
    registerParameter(colorNoise_.get());
    registerParameter(clipNoise_.get());
    registerParameter(amount_.get());
    registerParameter(frameTime_.get());
    buildTable();

    require(tableBasedNoiseNimbraNode_->imageInput("inputImage")->connect(inputProxy_.imageOutput()), 70,
            "inputImage <- input proxy");
    require(tableBasedNoiseNimbraNode_->imageInput("noiseTexture")->connect(noiseTableInputNode_->imageOutput()), 71,
            "noiseTexture <- table source");
    require(outputProxy_.imageInput(0u)->connect(tableBasedNoiseNimbraNode_->imageOutput()), 72,
            "output proxy <- noise kernel");
}

CompoundNoise::~CompoundNoise() {
    GetController()->removeAllNodes();
}

void CompoundNoise::buildTable() {
    seed_ = frameTime_->value();
    tableAmount_ = amount_->value();
    table_ = noiseTable(seed_, tableAmount_);
    noiseTableInputNode_->load8BitUnsignedImageData(reinterpret_cast<const unsigned char*>(table_.data()),
                                                    IntegerRect(0, 0, 257, 257), float2(1.0f), tePixelFormat(0), 0);
    ++tablesBuilt_;
}

void CompoundNoise::setController(Dravel::AbstractController& controller) {
    if (dynamic_cast<ControllerGPU*>(&controller) == NULL) throw InternalException(kFile, 99, "pControllerGPU");
    if (dynamic_cast<ControllerGPU*>(GetController()) == NULL)
        throw InternalException(kFile, 101, "pCompoundControllerGPU");
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

bool CompoundNoise::willRunInHardware() const {
    return tableBasedNoiseNimbraNode_->willRunInHardware();
}

void CompoundNoise::preProcess() {
    if (frameTime_->value() != seed_ || !(amount_->value() == tableAmount_)) buildTable();
    Dravel::Node* k = tableBasedNoiseNimbraNode_.get();
    setKernelValue<int>(k, "tableSize", 257, 238, "tableSizeParam != NULL");
    setKernelValue<bool>(k, "colorNoise", colorNoise_->value() != 0, 245, "noiseParamBool != NULL");
    setKernelValue<float>(k, "offset", amount_->value() * 0.5f, 252, "noiseParamFloat");
    const int hint = int(outputPrecisionHintParameter().value());
    if (hint == 0 || hint == 4) {
        setKernelValue<bool>(k, "unClipNoise", clipNoise_->value() == 0, 262, "noiseParamBool != NULL");
        setKernelValue<bool>(k, "clampNoise", false, 270, "noiseParamBool != NULL");
    } else {
        setKernelValue<bool>(k, "unClipNoise", false, 281, "noiseParamBool != NULL");
        setKernelValue<bool>(k, "clampNoise", clipNoise_->value() == 1, 288, "noiseParamBool != NULL");
    }
    Dravel::Node::preProcess();
}

void CompoundNoise::internalProcess() {
    CompoundFilterBase<ControllerGPU>::internalProcess(BoundingRegion(regionOfInterest()));
}

} // namespace QEL
