/*
 * Runs a GPU keyer followed by up to three matte stages: choke, soften and sharpen, in that order.
 * The constructor creates and registers all inner nodes but connects none of them. On each run
 * preProcess() copies the keying values to the keyer and calls wire(), which drops the old
 * connections and links only the stages whose amount is not zero. internalProcess() then renders
 * the resulting path over the same compute region that wire() used for the kernels' bounds.
 */
#include "nimbra_filters/filters/CompoundKravoKeyer.h"

#include <cmath>
#include <vector>

#include "nimbra_filters/filters/InnerChain.h"

namespace QEL {

namespace {

// Connects and checks: a refused connection is a broken invariant.
constexpr auto link = &InnerChain::link;

void setFloat(ImageFilterGPU* node, const char* name, float value, const char* message) {
    setInnerParameter<float>(node, name, value, message);
}

// The kernels' "bounds" is one float4; a list of float4 is accepted too.
void setBounds(ImageFilterGPU* node, const float4& bounds) {
    // A null result here only means that the kernel does not hold "bounds" as a single float4, so
    // the list form is tried next. Only when both lookups fail is it an error.
    if (auto* single = innerParameter<float4>(node, "bounds")) {
        single->setValue(bounds);
        return;
    }
    auto* list = innerParameter<std::vector<float4>>(node, "bounds");
    if (list == NULL) QEL_THROW_INTERNAL("boundaryParameter != NULL");
    list->setValue(std::vector<float4>{bounds});
}

} // namespace

CompoundKravoKeyer::CompoundKravoKeyer()
    : ImageFilterGPU("ImageFilterGPU"),
      keyerNimbraFilter_(createInnerNodeGPU("MRVN QEL Keyer")),
      chokePass1NimbraFilter_(createInnerNodeGPU("MRVN QEL Kravo Choke1")),
      chokePass2NimbraFilter_(createInnerNodeGPU("MRVN QEL Kravo Choke2")),
      alphaMip1NimbraFilter_(createInnerNodeGPU("MRVN QEL Kravo Alpha Mip")),
      alphaMip2NimbraFilter_(createInnerNodeGPU("MRVN QEL Kravo Alpha Mip")),
      alphaMip3NimbraFilter_(createInnerNodeGPU("MRVN QEL Kravo Alpha Mip")),
      alphaMipInterpNimbraFilter_(createInnerNodeGPU("MRVN QEL Kravo Interp Mip")),
      remapNimbraFilter_(createInnerNodeGPU("MRVN QEL Kravo Alpha Remap")),
      frontImageProxy_("FrontImage", this),
      referenceImageProxy_("ReferenceImage", this),
      outputImageProxy_("OutputImage", this) {
    // Each node is checked before anything dereferences it; the code below and wire() rely on that
    // and do not test again.
    requireNode(keyerNimbraFilter_, "keyerNimbraFilter_");
    requireNode(remapNimbraFilter_, "remapNimbraFilter_");
    requireNode(chokePass1NimbraFilter_, "chokePass1NimbraFilter_");
    requireNode(chokePass2NimbraFilter_, "chokePass2NimbraFilter_");
    requireNode(alphaMipInterpNimbraFilter_, "alphaMipInterpNimbraFilter_");
    requireNode(alphaMip3NimbraFilter_, "alphaMip3NimbraFilter_");
    requireNode(alphaMip2NimbraFilter_, "alphaMip2NimbraFilter_");
    requireNode(alphaMip1NimbraFilter_, "alphaMip1NimbraFilter_");

    addImageInput(&frontImageProxy_.input());
    addNode(&frontImageProxy_);
    addImageInput(&referenceImageProxy_.input());
    addNode(&referenceImageProxy_);
    setImageOutput(&outputImageProxy_.output());
    addNode(&outputImageProxy_);

    // Creates a parameter in the range 0..1 and registers it at once, so the order of the calls
    // below is the registration order.
    auto value = [this](Value& p, float v, const char* name) {
        p.reset(new Dravel::IntervalParameter<float>(v, 0.0f, 1.0f, name));
        registerParameter(p.get());
    };
    value(startThreshold_, 0.0f, "Start Threshold");
    value(transparency_, 0.5f, "Transparency");
    value(highlights_, 0.5f, "Highlights");
    value(shadows_, 0.5f, "Shadows");
    value(sensitivity_, 0.5f, "Sensitivity");
    value(alphaCurve_, 0.5f, "Alpha Curve");
    value(startLevel_, 0.0f, "Start Level");
    value(desaturation_, 0.5f, "Desaturation");
    value(spill_, 0.25f, "Spill Suppression");
    value(colorCurve_, 0.5f, "Color Curve");
    // The amounts for shrink, soften and sharpen start at 0, which wire() takes as "stage off".
    // With the defaults the keyer therefore feeds the output directly, and "Sharpen Range" has no
    // effect until sharpen is raised.
    value(shrink_, 0.0f, "Shrink Matte");
    value(soften_, 0.0f, "Soften Matte");
    value(sharpen_, 0.0f, "Sharpen Matte");
    value(sharpenRange_, 0.5f, "Sharpen Range");

    // Nodes of switched-off stages are added too; whether they take part in a run is decided by
    // their connections alone.
    for (ImageFilter* n : std::initializer_list<ImageFilter*>{
             keyerNimbraFilter_.get(), &chokeTee_, &mipTee_, &softenTee_, chokePass1NimbraFilter_.get(), chokePass2NimbraFilter_.get(),
             remapNimbraFilter_.get(), alphaMip1NimbraFilter_.get(), alphaMip2NimbraFilter_.get(), alphaMip3NimbraFilter_.get(),
             alphaMipInterpNimbraFilter_.get()})
        addNode(n);
    // The output proxy was added first, so it stays the first inner node
    // without an image output: the inner sink.
}

CompoundKravoKeyer::~CompoundKravoKeyer() {
    // Links are undone while both ends still exist, and the controller then forgets the nodes
    // before the members are destroyed.
    disconnectAll();
    GetController()->removeAllNodes();
}

void CompoundKravoKeyer::setController(Dravel::AbstractController& controller) {
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

BoundingRegion CompoundKravoKeyer::needed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    return region;
}

BoundingRegion CompoundKravoKeyer::changed(const BoundingRegion& region, std::string inputName,
                                           const SourceDomainMap& sourceDomains) const {
    // Delegates so that both directions keep giving the same region if needed() is changed.
    return needed(region, inputName, sourceDomains);
}

bool CompoundKravoKeyer::willRunInHardware() const {
    // All eight kernels are asked, whichever stages are on: a choke node that cannot run in
    // hardware makes the answer false even with shrink at 0.
    for (const Inner* n : {&keyerNimbraFilter_, &remapNimbraFilter_, &chokePass1NimbraFilter_, &chokePass2NimbraFilter_,
                           &alphaMip1NimbraFilter_, &alphaMip2NimbraFilter_, &alphaMip3NimbraFilter_, &alphaMipInterpNimbraFilter_})
        if (!(*n)->willRunInHardware()) return false;
    return true;
}

void CompoundKravoKeyer::disconnectAll() {
    // The two input proxies are left out, as their inputs are the filter's own image inputs. The
    // output proxy is included because wire() links its input again at the end of each run. A new
    // inner node with image inputs must be listed here, or its old connections survive into the
    // next run.
    for (ImageFilter* n : std::initializer_list<ImageFilter*>{
             keyerNimbraFilter_.get(), &chokeTee_, &mipTee_, &softenTee_, chokePass1NimbraFilter_.get(), chokePass2NimbraFilter_.get(),
             remapNimbraFilter_.get(), alphaMip1NimbraFilter_.get(), alphaMip2NimbraFilter_.get(), alphaMip3NimbraFilter_.get(),
             alphaMipInterpNimbraFilter_.get(), &outputImageProxy_})
        for (unsigned i = 0; i < n->numberOfImageInputs(); ++i) n->imageInput(i)->disconnect();
}

void CompoundKravoKeyer::preProcess() {
    Dravel::Node::preProcess();
    ImageFilterGPU* keyer = keyerNimbraFilter_.get();
    // The keyer's parameter names differ from the outer ones, so the pairs matter: "Start Level"
    // goes to "cMin", "Desaturation" to "cRange" and "Alpha Curve" to "edgeSoftness". The matte
    // stages' amounts are not copied here but in wire(), when their stage is on.
    setFloat(keyer, "noise", startThreshold_->value(), "childParam != NULL");
    setFloat(keyer, "cMin", startLevel_->value(), "childParam != NULL");
    setFloat(keyer, "cRange", desaturation_->value(), "childParam != NULL");
    setFloat(keyer, "colorCurve", colorCurve_->value(), "childParam != NULL");
    setFloat(keyer, "edgeSoftness", alphaCurve_->value(), "childParam != NULL");
    setFloat(keyer, "aRange", transparency_->value(), "childParam != NULL");
    setFloat(keyer, "shadow", shadows_->value(), "childParam != NULL");
    setFloat(keyer, "highLight", highlights_->value(), "childParam != NULL");
    setFloat(keyer, "Keyer_Sensitivity", sensitivity_->value(), "childParam != NULL");
    setFloat(keyer, "Keyer_Spill", spill_->value(), "childParam != NULL");
    // Has to come before internalProcess(), which renders whatever graph is connected at that
    // point.
    wire();
    propagatePrecisionHint(outputPrecisionHintParameter().value());
}

void CompoundKravoKeyer::wire() {
    // Starts from an unconnected graph, because the last run may have had other stages on or used
    // another soften branch.
    disconnectAll();
    ImageFilterGPU* keyer = keyerNimbraFilter_.get();
    link(keyer->imageInput("foreGround"), &frontImageProxy_.output(), "connect foreGround");
    link(keyer->imageInput("reference"), &referenceImageProxy_.output(), "connect reference");
    // The output of the last stage linked so far. Each active stage takes it as input and replaces
    // it with its own output, so a skipped stage needs no special handling.
    Dravel::OutputConnector* end = keyer->imageOutput();
    const BoundingRegion region = computeRegionParameter().value();
    // Packed as min x, min y, max x, max y.
    const float4 bounds(region.minimum().x, region.minimum().y, region.maximum().x, region.maximum().y);

    const float shrink = shrink_->value();
    // The choke runs in two passes with the same amount, first along x with direction (1, 0), then
    // along y with (0, 1). The tee is needed because the second pass reads the unchoked input as
    // well as the first pass's result.
    if (shrink != 0.0f) {
        ImageFilterGPU* one = chokePass1NimbraFilter_.get();
        ImageFilterGPU* two = chokePass2NimbraFilter_.get();
        link(chokeTee_.imageInput(0u), end, "connect chokeTee_");
        link(one->imageInput("inputImage"), &chokeTee_.outputA(), "connect chokePass1 inputImage");
        link(two->imageInput("chokeResult"), one->imageOutput(), "connect chokePass2 chokeResult");
        link(two->imageInput("inputImage"), &chokeTee_.outputB(), "connect chokePass2 inputImage");
        end = two->imageOutput();
        setFloat(one, "choke", shrink, "childParam != NULL");
        setFloat(two, "choke", shrink, "childParam != NULL");
        setInnerParameter<float2>(one, "chokeDirection", float2(1.0f, 0.0f), "childParam2 != NULL");
        setBounds(one, bounds);
        setInnerParameter<float2>(two, "chokeDirection", float2(0.0f, 1.0f), "childParam2 != NULL");
        setBounds(two, bounds);
    }

    const float soften = soften_->value();
    if (soften != 0.0f) {
        const float m = 3.0f * soften;
        // Soften 0..1 is stretched to m in 0..3, one unit per pair of neighbouring mip levels, and
        // t is the position within the pair. Soften 0.5 gives m = 1.5 and t = 0.5. Whole values
        // belong to the top of the lower pair, as the <= tests below decide, so t must be 1 there;
        // the fraction alone would give 0 and jump back to the finer level.
        const float t = m == 1.0f || m == 2.0f || m == 3.0f ? 1.0f : m - std::floor(m);
        ImageFilterGPU* mip1 = alphaMip1NimbraFilter_.get();
        ImageFilterGPU* mip2 = alphaMip2NimbraFilter_.get();
        ImageFilterGPU* mip3 = alphaMip3NimbraFilter_.get();
        ImageFilterGPU* interp = alphaMipInterpNimbraFilter_.get();
        link(softenTee_.imageInput(0u), end, "connect softenTee_");
        // The interpolator gets the unreduced matte plus two neighbouring levels. Its "mip1" is
        // the finer level of the pair, taken from mipTee_, and not necessarily the output of
        // alphaMip1NimbraFilter_; the branches below decide which level enters that tee.
        link(interp->imageInput("blurInput"), &softenTee_.outputB(), "connect blurInput");
        link(interp->imageInput("mip1"), &mipTee_.outputB(), "connect mip1");
        float scale1 = 1.0f, scale2 = 2.0f;
        // Blends the unreduced matte with the first mip. Soften 0.25 gives m = 0.75, so t = 0.75
        // between scales 1 and 2.
        if (m <= 1.0f) {
            link(mipTee_.imageInput(0u), &softenTee_.outputA(), "connect mipTee_");
            link(mip1->imageInput(0u), &mipTee_.outputA(), "connect alphaMip1");
            link(interp->imageInput("mip2"), mip1->imageOutput(), "connect mip2");
        } else if (m <= 2.0f) {
            // One level down: the tee now sits after the first mip, so its output is both the
            // finer level and the input of the second mip.
            link(mip1->imageInput(0u), &softenTee_.outputA(), "connect alphaMip1");
            link(mipTee_.imageInput(0u), mip1->imageOutput(), "connect mipTee_");
            link(mip2->imageInput(0u), &mipTee_.outputA(), "connect alphaMip2");
            link(interp->imageInput("mip2"), mip2->imageOutput(), "connect mip2");
            scale1 = 2.0f, scale2 = 4.0f;
        } else {
            // Blends the second and third mips. At soften 1, m is 3 and t is 1, with scales 4 and
            // 8.
            link(mip1->imageInput(0u), &softenTee_.outputA(), "connect alphaMip1");
            link(mip2->imageInput(0u), mip1->imageOutput(), "connect alphaMip2");
            link(mipTee_.imageInput(0u), mip2->imageOutput(), "connect mipTee_");
            link(mip3->imageInput(0u), &mipTee_.outputA(), "connect alphaMip3");
            link(interp->imageInput("mip2"), mip3->imageOutput(), "connect mip2");
            scale1 = 4.0f, scale2 = 8.0f;
        }
        setFloat(interp, "scaleMip1", scale1, "childParam != NULL");
        setFloat(interp, "scaleMip2", scale2, "childParam != NULL");
        // Each mip's bounds are those of its input, which halves per level: a maximum x of 1920
        // becomes 960 for the second and 480 for the third. They are set on all three nodes, even
        // if the branch linked fewer.
        setBounds(mip1, bounds);
        setBounds(mip2, bounds / 2.0f);
        setBounds(mip3, bounds / 4.0f);
        setFloat(interp, "mixValue", t, "childParam != NULL");
        end = interp->imageOutput();
    }

    const float sharpen = sharpen_->value();
    // Comes last, so the remap works on the matte after choking and softening.
    if (sharpen != 0.0f) {
        ImageFilterGPU* remap = remapNimbraFilter_.get();
        link(remap->imageInput(0u), end, "connect remapNimbraFilter_");
        end = remap->imageOutput();
        setFloat(remap, "remapA", sharpen, "childParam != NULL");
        setFloat(remap, "remapB", sharpenRange_->value(), "childParam != NULL");
    }
    // Closes the path with whichever stage came last; with all three amounts at 0 this is the
    // keyer's own output.
    link(outputImageProxy_.imageInput(0u), end, "connect outputImageProxy_");
}

void CompoundKravoKeyer::internalProcess() {
    // Must stay the region wire() read, or the bounds given to the choke and mip kernels would no
    // longer match the area rendered.
    CompoundFilterBase<ControllerGPU>::internalProcess(computeRegionParameter().value());
}

void CompoundKravoKeyer::postProcess() {
    // No wiring is undone here: the links stay until the next wire() or the destructor calls
    // disconnectAll().
    ImageFilter::postProcess();
}

} // namespace QEL
