/*
 * Adjusts hue and saturation through one of two inner GPU paths. The band path runs the input
 * through a tee, an entry node and six repeat nodes, one per colour band, and an exit node joins
 * that ramp with the image from the tee; the colourise path is a single node. preProcess first
 * rewires the graph if deep32 or colorize has changed, then sets parameters on the chosen path and
 * precision hints on the nodes of both. graphDeep32_, graphColorize_ and exitInUse_ remember the
 * current wiring.
 */
#include "nimbra_filters/filters/ChainHueSat.h"

#include <algorithm>

#include "nimbra_filters/filters/InnerChain.h"

namespace QEL {

namespace {
const float3 kNoLevel(0.0f);
const char* const kBands[6] = {"Reds", "Yellows", "Greens", "Cyans", "Blues", "Magentas"};
// In the order of kBands; the same index also selects the repeat node, level and range of a band.
// Neighbours share a pair of bounds: Reds end with 15, 45, where Yellows begin. The Reds range
// wraps through 0, so its numbers do not rise throughout.
const float4 kRanges[6] = {float4(315, 345, 15, 45), float4(15, 45, 75, 105), float4(75, 105, 135, 165),
                           float4(135, 165, 195, 225), float4(195, 225, 255, 285), float4(255, 285, 315, 345)};

// The three components have different limits: the first runs from 0 to 360, the other two from
// -100 to 100.
boost::shared_ptr<Dravel::IntervalParameter<float3>> levelParameter(const std::string& name) {
    return Dravel::IntervalParameter<float3>::create(kNoLevel, float3(0.0f, -100.0f, -100.0f), float3(360.0f, 100.0f, 100.0f),
                                                     name);
}
} // namespace

// Maps -100..100 to a multiplier. Both branches meet at 1 for 0 percent; -100 gives 0, and 50
// gives 255 / 128, about 1.99. At 100 the quotient is 255, which the cap brings down to 127.
float ChainHueSat::masterSaturationFactor(float percent) {
    const float l = percent * 0.01f;
    return l > 0.0f ? std::min(255.0f / (255.0f - 254.0f * l), 127.0f) : 1.0f + l;
}

ChainHueSat::ChainHueSat()
    : ImageFilterGPU("ChainHueSat"), inputProxy_("InputImage", this), outputProxy_("OutputImage", this) {
    apEntry_ = createInnerNodeGPU("MRVN HUE SAT ENTRY NODE");
    apColEntry_ = createInnerNodeGPU("MRVN HUE SAT COL ENTRY NODE");
    apExit_ = createInnerNodeGPU("MRVN HUE SAT EXIT NODE");
    apExitDeep32_ = createInnerNodeGPU("MRVN HUE SAT EXIT NODE DEEP32");
    for (InnerNodeGPU& r : apRepeat_) r = createInnerNodeGPU("MRVN HUE SAT REPEAT NODE");

    addImageInput(&inputProxy_.input());
    addNode(&inputProxy_);
    setImageOutput(&outputProxy_.output());
    addNode(&outputProxy_);
    addNode(&teeJoint_);

    // The colourise entry and the deep exit join the graph when chosen.
    InnerChain inner(*this);
    inner.node(apColEntry_, "apColEntry_").fix("ColLevel", kNoLevel, "level");
    inner.node(apEntry_, "apEntry_").fix("masterLevel", kNoLevel, "level").add();
    for (InnerNodeGPU& r : apRepeat_)
        inner.node(r, "apRepeat_[i]")
            .fix("Level", kNoLevel, "level")
            .fix("Range", float4(0.0f), "range")
            .fix("masterSat", 0.0f, "masterSat")
            .add();
    // Only checked for presence here. Its links are made in reconnectGraph and its level is set in
    // preProcess, once exitInUse_ points to it.
    requireNode(apExitDeep32_, "apExitDeep32_.get()");
    inner.node(apExit_, "apExit_").fix("masterLevel", kNoLevel, "level").add();
    exitInUse_ = apExit_.get();

    InnerChain::chain(inputProxy_.imageOutput(), {&teeJoint_, apEntry_.get(), apRepeat_[0].get(), apRepeat_[1].get(),
                                                  apRepeat_[2].get(), apRepeat_[3].get(), apRepeat_[4].get(),
                                                  apRepeat_[5].get()});
    exitInUse_->imageInput("oImageRamp")->connect(apRepeat_[5]->imageOutput());
    // The exit needs the image as it was before the band nodes, so it comes from the tee and not
    // from the chain.
    exitInUse_->imageInput("oImage")->connect(teeJoint_.clonedImageOutput(0));
    outputProxy_.imageInput(0u)->connect(exitInUse_->imageOutput());

    deep32_ = Dravel::Parameter<bool>::create(false, "deep32");
    colorize_ = Dravel::Parameter<bool>::create(false, "colorize");
    colLevel_ = levelParameter("ColLevel");
    masterLevel_ = levelParameter("MasterLevel");
    for (std::size_t i = 0; i < 6; ++i) {
        // Names are put together from the band, as in "RedsLevel" and "RedsRange"; renaming a band
        // in kBands renames its public parameters.
        levels_[i] = levelParameter(std::string(kBands[i]) + "Level");
        ranges_[i] = Dravel::IntervalParameter<float4>::create(kRanges[i], float4(0.0f), float4(360.0f),
                                                               std::string(kBands[i]) + "Range");
    }
    registerParameter(deep32_.get());
    registerParameter(colorize_.get());
    registerParameter(colLevel_.get());
    registerParameter(masterLevel_.get());
    for (std::size_t i = 0; i < 6; ++i) {
        registerParameter(levels_[i].get());
        registerParameter(ranges_[i].get());
    }
}

ChainHueSat::~ChainHueSat() {
    // Must happen before the members go, since the controller holds raw pointers to the tee, the
    // proxies and the inner nodes.
    GetController()->removeAllNodes();
}

void ChainHueSat::setController(Dravel::AbstractController& controller) {
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

bool ChainHueSat::willRunInHardware() const {
    // One repeat node stands for all six, as they are created from the same client ID.
    for (const InnerNodeGPU* n : {&apEntry_, &apColEntry_, &apRepeat_[0], &apExit_, &apExitDeep32_})
        if (!(*n)->willRunInHardware()) return false;
    return true;
}

// Compares the requested settings with the wiring in place and touches the links only where they
// differ. The deep32 step comes first, so that the colorize step works with the right exit node.
void ChainHueSat::reconnectGraph() {
    const bool deep32 = deep32_->value(), colorize = colorize_->value();
    if (deep32 != graphDeep32_) {
        exitInUse_->imageInput("oImage")->disconnect();
        exitInUse_->imageInput("oImageRamp")->disconnect();
        removeNode(exitInUse_);
        // The exit is switched even while colourise is on, so that the band path comes back with
        // the exit that deep32 asks for.
        exitInUse_ = deep32 ? apExitDeep32_.get() : apExit_.get();
        exitInUse_->imageInput("oImageRamp")->connect(apRepeat_[5]->imageOutput());
        exitInUse_->imageInput("oImage")->connect(teeJoint_.clonedImageOutput(0));
        if (!colorize) {
            outputProxy_.imageInput(0u)->disconnect();
            addNode(exitInUse_);
            outputProxy_.imageInput(0u)->connect(exitInUse_->imageOutput());
        }
        graphDeep32_ = deep32;
    }
    if (colorize == graphColorize_) return;
    if (colorize) {
        // Only the two ends of the band path are cut. The links from the tee to the exit stay in
        // place, so leaving colourise needs just the ends joined again and the nodes put back.
        teeJoint_.imageInput(0u)->disconnect();
        outputProxy_.imageInput(0u)->disconnect();
        apColEntry_->imageInput(0u)->connect(inputProxy_.imageOutput());
        outputProxy_.imageInput(0u)->connect(apColEntry_->imageOutput());
        addNode(apColEntry_.get());
        removeNode(apEntry_.get());
        for (InnerNodeGPU& r : apRepeat_) removeNode(r.get());
        removeNode(exitInUse_);
    } else {
        apColEntry_->imageInput(0u)->disconnect();
        outputProxy_.imageInput(0u)->disconnect();
        teeJoint_.imageInput(0u)->connect(inputProxy_.imageOutput());
        outputProxy_.imageInput(0u)->connect(exitInUse_->imageOutput());
        addNode(apEntry_.get());
        for (InnerNodeGPU& r : apRepeat_) addNode(r.get());
        addNode(exitInUse_);
        removeNode(apColEntry_.get());
    }
    graphColorize_ = colorize;
}

// The band path computes in half floats; the nodes that make the result
// follow the filter's own hint. Every node gets its hint on every frame, so
// one that joins the graph later (colourise, the other exit) has it too.
void ChainHueSat::applyPrecision() {
    const ImageFilter::teOutputPrecisionHint own = outputPrecisionHintParameter().value();
    const ImageFilter::teOutputPrecisionHint half = ImageFilter::teOutputPrecisionHint(2);
    auto set = [](ImageFilterGPU* n, ImageFilter::teOutputPrecisionHint hint) {
        // A hint that already has the wanted value is not set again.
        if (n->outputPrecisionHintParameter().value() != hint) n->outputPrecisionHintParameter().setValue(hint);
    };
    set(apEntry_.get(), half);
    for (InnerNodeGPU& r : apRepeat_) set(r.get(), half);
    set(apExit_.get(), own);
    set(apExitDeep32_.get(), own);
    set(apColEntry_.get(), own);
}

void ChainHueSat::preProcess() {
    Dravel::Node::preProcess();
    // Has to come before the parameters are set, because it decides which exit exitInUse_ refers
    // to.
    reconnectGraph();
    if (colorize_->value()) {
        if (!apColEntry_) QEL_THROW_INTERNAL("apColEntry_.get()");
        setInnerParameter<float3>(apColEntry_.get(), "ColLevel", colLevel_->value(), "level");
    } else {
        // Only the chosen path gets its values. The other may hold old ones, which are replaced
        // here in the same run that switches to it.
        setInnerParameter<float3>(apEntry_.get(), "masterLevel", masterLevel_->value(), "level");
        // The second component of the master level is the saturation in percent. All six bands get
        // the same factor, and a master saturation of 0 gives 1.
        const float factor = masterSaturationFactor(masterLevel_->value().y);
        for (std::size_t i = 0; i < 6; ++i) {
            setInnerParameter<float3>(apRepeat_[i].get(), "Level", levels_[i]->value(), "level");
            setInnerParameter<float4>(apRepeat_[i].get(), "Range", ranges_[i]->value(), "range");
            setInnerParameter<float>(apRepeat_[i].get(), "masterSat", factor, "masterSat");
        }
        setInnerParameter<float3>(exitInUse_, "masterLevel", masterLevel_->value(), "level");
    }
    applyPrecision();
}

void ChainHueSat::internalProcess() {
    CompoundFilterBase<ControllerGPU>::internalProcess(BoundingRegion(regionOfInterest()));
}

} // namespace QEL
