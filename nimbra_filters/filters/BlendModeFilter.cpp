/*
 * Compiles one kernel node for every blend mode when the filter is built, then uses a single one
 * of them per run. preProcess turns the blendModeType position into a mode through
 * blendModeConfig, cuts the previous links and connects the node of that mode between the two
 * input proxies and the output proxy. internalProcess then runs the inner graph over the region of
 * interest. The node list is indexed by the mode value, so its order must follow the BlendMode
 * enum.
 */
#include "nimbra_filters/filters/BlendModeFilter.h"

#include <string>
#include <type_traits>

#include "lumetra/filters/CompoundFilterUtils.h"
#include "tansic/Kernel.h"

namespace QEL {

// The order is what blendModeType counts in, and it differs from the enum: position 2 is
// BLEND_ADD, whose value is 26. Reordering the list changes what a stored position means. Modes
// absent here, such as BLEND_PIN_LIGHT, can be chosen only through another blendModeConfig.
const std::vector<BlendMode>& defaultBlendModeConfig() {
    static const std::vector<BlendMode> list = {
        BLEND_NONE, BLEND_NORMAL, BLEND_ADD, BLEND_MULTIPLY, BLEND_DISSOLVE,
        BLEND_SCREEN, BLEND_OVERLAY, BLEND_SOFT_LIGHT, BLEND_HARD_LIGHT, BLEND_DARKEN,
        BLEND_LIGHTEN, BLEND_DIFFERENCE, BLEND_HUE, BLEND_SATURATION, BLEND_COLOR,
        BLEND_LUMINOSITY, BLEND_COLOR_DODGE, BLEND_COLOR_BURN, BLEND_EXCLUSION, BLEND_STENCIL_ALPHA,
        BLEND_STENCIL_LUMA, BLEND_SILHOUETTE_ALPHA, BLEND_SILHOUETTE_LUMA, BLEND_LUMINESCENT_PREMULTIPLY, BLEND_ALPHA_ADD};
    return list;
}

// With the default list of 25 entries, type 3 gives BLEND_MULTIPLY (value 4), while type 25
// throws. An empty list refuses every type.
BlendMode selectedBlendMode(const std::vector<BlendMode>& config, int type) {
    if (type < 0 || std::size_t(type) >= config.size())
        QEL_THROW_PARAMETER("blendModeType " + std::to_string(type) + " is not a position of blendModeConfig (" +
                            std::to_string(config.size()) + " entries)");
    const BlendMode mode = config[std::size_t(type)];
    // The list is a parameter and can hold any integer cast to BlendMode. The result is used as an
    // index into the kernel nodes, so the range has to be checked here.
    if (mode < 0 || mode >= BLEND_MODE_COUNT)
        QEL_THROW_PARAMETER("blendModeConfig entry " + std::to_string(type) + " holds " + std::to_string(int(mode)) +
                            ", which is no blend mode");
    return mode;
}

template <class IF, class NF, class IT, class CT, class CB>
BlendModeFilter<IF, NF, IT, CT, CB>::BlendModeFilter()
    : IF("CompoundBlendMode"), backdropProxy_("BackdropImage", this), sourceProxy_("SourceImage", this),
      blendedProxy_("BlendedImage", this) {
    blendModeType_ = Dravel::Parameter<int>::create(0, "blendModeType");
    compositeResult_ = Dravel::IntervalParameter<int>::create(2, 0, 2, "compositeResult");
    blendModeConfig_ = Dravel::Parameter<std::vector<BlendMode>>::create(defaultBlendModeConfig(), "blendModeConfig");
    this->addImageInput(&sourceProxy_.input());
    this->addNode(&sourceProxy_);
    this->addImageInput(&backdropProxy_.input());
    this->addNode(&backdropProxy_);
    this->setImageOutput(&blendedProxy_.output());
    this->addNode(&blendedProxy_);
    this->registerParameter(blendModeType_.get());
    this->registerParameter(compositeResult_.get());
    this->registerParameter(blendModeConfig_.get());

    // The library is compiled once and shared by all the kernels in the loop below.
    Tansic::LibraryFrontEndCompiler libraryCompiler(std::vector<std::string>{blendModesLibraryText()}, Tansic::Definitions());
    boost::shared_ptr<Tansic::FunctionLibrary> pFunctionLibrary = libraryCompiler.functionLibrary();
    // A mere warning counts as a failure too, here and for each kernel.
    if (!pFunctionLibrary || pFunctionLibrary->errorsAndWarnings().size() != 0)
        QEL_THROW_INTERNAL("pFunctionLibrary->errorsAndWarnings().size() == 0");
    for (int mode = 0; mode < BLEND_MODE_COUNT; ++mode) {
        Tansic::KernelFrontEndCompiler compiler(blendKernelText(BlendMode(mode)), pFunctionLibrary, Tansic::Definitions());
        boost::shared_ptr<Tansic::Kernel> pKernel = compiler.kernel();
        if (!pKernel || pKernel->errorsAndWarnings().size() != 0) QEL_THROW_INTERNAL("pKernel->errorsAndWarnings().size() == 0");
        // Appending in rising mode order puts each node at the index equal to its mode value,
        // which preProcess relies on. The list holds pointers, so growing it does not move nodes
        // already given to the controller.
        blendModeList_.push_back(std::make_unique<NF>(pKernel));
        this->addNode(blendModeList_.back().get());
    }
    if (blendModeList_.empty()) QEL_THROW_INTERNAL("!blendModeList_.empty()");
}

template <class IF, class NF, class IT, class CT, class CB>
BlendModeFilter<IF, NF, IT, CT, CB>::~BlendModeFilter() {
    // Takes the raw node pointers out of the controller before the proxies and the kernel nodes
    // that they point to are destroyed.
    this->GetController()->removeAllNodes();
}

template <class IF, class NF, class IT, class CT, class CB>
void BlendModeFilter<IF, NF, IT, CT, CB>::setController(Dravel::AbstractController& controller) {
    // The choice is made at compile time, so the CPU instantiation never has to compile the
    // GPU-only call.
    if constexpr (std::is_same_v<IF, ImageFilterGPU>) {
        setControllerGPU(&controller, this->GetController());
        IF::setController(controller);
    } else {
        Dravel::Node::setController(controller);
    }
}

template <class IF, class NF, class IT, class CT, class CB>
void BlendModeFilter<IF, NF, IT, CT, CB>::preProcess() {
    Dravel::Node::preProcess();
    // Checked before anything is rewired, so a bad selection leaves the last
    // good wiring in place.
    const BlendMode mode = selectedBlendMode(blendModeConfig_->value(), blendModeType_->value());
    // Drops the links of the previous run, which may belong to the node of another mode.
    sourceProxy_.disconnect();
    backdropProxy_.disconnect();
    blendedProxy_.disconnect();
    NF* node = blendModeList_[std::size_t(mode)].get();
    node->imageInput("source")->connect(sourceProxy_.imageOutput());
    node->imageInput("backDrop")->connect(backdropProxy_.imageOutput());
    // Only the selected node is given the value. That is enough, because this runs again at each
    // preProcess and so reaches a newly selected node before it is used.
    setParameter<int>(node, "compositeResult", compositeResult_->value());
    blendedProxy_.imageInput(0u)->connect(node->imageOutput());
}

template <class IF, class NF, class IT, class CT, class CB>
void BlendModeFilter<IF, NF, IT, CT, CB>::internalProcess() {
    CB::internalProcess(BoundingRegion(this->regionOfInterest()));
}

// The template bodies live in this source file and the header declares these two instantiations
// extern. A further combination of types needs its own line here, or it will not link.
template class BlendModeFilter<ImageFilterGPU, NimbraFilterGPU, ImageGPU, ControllerGPU, CompoundFilterBase<ControllerGPU>>;
template class BlendModeFilter<ImageFilter, NimbraFilterCPU, ImageCPU, Dravel::AbstractController, CompoundFilterBase<ControllerCPU>>;

} // namespace QEL
