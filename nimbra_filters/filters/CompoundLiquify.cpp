#include "nimbra_filters/filters/CompoundLiquify.h"

#include <cstdint>
#include <limits>

namespace QEL {

namespace {

// A map the source can copy from: its size fits what its data can hold.
DeformationMap* checkedMap(DeformationMap* map) {
    if (map == nullptr) return map;
    if (map->width < 0 || map->height < 0) QEL_THROW_INTERNAL("DeformationMap size must not be negative");
    const std::int64_t floats = std::int64_t(map->width) * map->height * 2;
    if (floats > std::numeric_limits<std::int32_t>::max()) QEL_THROW_INTERNAL("DeformationMap is too large");
    if (floats > 0 && map->data == nullptr) QEL_THROW_INTERNAL("DeformationMap has a size but no data");
    return map;
}

} // namespace

CompoundLiquify::CompoundLiquify(DeformationMap* map)
    : ImageFilterGPU("CompoundLiquify"),
      oInputImage_("InputImage", this),
      oOutputImage_("OutputImage", this),
      apHybridLiquify_(createInnerNodeGPU("MRVN QEL LiquifyKernel")) {
    checkedMap(map);
    oDeformationSource_.reset(new DeformationSource("DeformationSource", map));
    if (!apHybridLiquify_.get()) QEL_THROW_INTERNAL("apHybridLiquify_.get()");
    addImageInput(&oInputImage_.input());
    setImageOutput(&oOutputImage_.output());

    Dravel::InputConnector* src1 = apHybridLiquify_->imageInput("src1");
    if (!src1->canConnect(&oInputImage_.output()) || !src1->connect(&oInputImage_.output()))
        QEL_THROW_INTERNAL("(apHybridLiquify_->imageInput(\"src1\"))->canConnect(&oInputImage_.output())");
    Dravel::InputConnector* src2 = apHybridLiquify_->imageInput("src2");
    if (!src2->canConnect(oDeformationSource_->imageOutput()) || !src2->connect(oDeformationSource_->imageOutput()))
        QEL_THROW_INTERNAL("(*(apHybridLiquify_->imageInput(\"src2\"))).canConnect(oDeformationSource_.output(0))");
    Dravel::InputConnector* out = oOutputImage_.imageInput(0u);
    if (!out->canConnect(apHybridLiquify_->imageOutput()) || !out->connect(apHybridLiquify_->imageOutput()))
        QEL_THROW_INTERNAL("(oOutputImage_.input()).canConnect(apHybridLiquify_->output(0))");

    addNode(&oInputImage_);
    addNode(oDeformationSource_.get());
    addNode(apHybridLiquify_.get());
    addNode(&oOutputImage_);

    distortion_.reset(new Dravel::Parameter<float>(1.0f, "Distortion_Percentage"));
    offset_.reset(new Dravel::Parameter<float2>(float2(0.0f, 0.0f), "Distortion_Mesh_Offset"));
    registerParameter(distortion_.get());
    registerParameter(offset_.get());

    const bool empty = map == nullptr || std::int64_t(map->width) * map->height == 0;
    setInnerParameter<bool>(apHybridLiquify_.get(), "zeroDeformation", empty, "pZeroDeformation != NULL");
    setInnerParameter<float>(apHybridLiquify_.get(), "Distortion_Percentage", 1.0f, "pDistortion != NULL");
    setInnerParameter<float2>(apHybridLiquify_.get(), "Distortion_Mesh_Offset", float2(0.0f, 0.0f), "pOffset != NULL");
}

CompoundLiquify::~CompoundLiquify() {
    GetController()->removeAllNodes();
}

void CompoundLiquify::setController(Dravel::AbstractController& controller) {
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

BoundingRegion CompoundLiquify::needed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    return region;
}

BoundingRegion CompoundLiquify::changed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    return region;
}

bool CompoundLiquify::willRunInHardware() const {
    return apHybridLiquify_->willRunInHardware();
}

void CompoundLiquify::preProcess() {
    Dravel::Node::preProcess();
    setInnerParameter<float>(apHybridLiquify_.get(), "Distortion_Percentage", distortion_->value(), "pDistortion != NULL");
    setInnerParameter<float2>(apHybridLiquify_.get(), "Distortion_Mesh_Offset", offset_->value(), "pOffset != NULL");
}

void CompoundLiquify::internalProcess() {
    CompoundFilterBase<ControllerGPU>::internalProcess(BoundingRegion(regionOfInterest()));
}

} // namespace QEL
