#include "nimbra_filters/filters/InvertSwitch.h"

#include <sstream>

#include "nimbra_filters/EmbeddedKernels.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "tansic/Kernel.h"
#include "tansic/backends/GLSLBackEnd.h"
#include "tansic/runtime/GLSLRuntime.h"

namespace QEL {

InvertSwitch::InvertSwitch(const char* name)
    : NimbraFilterGPU(name) {
    channel_.reset(new Dravel::Parameter<int>(0, "channel"));
    registerParameter(channel_.get());
    setKernel(variant(0));
}

InvertSwitch::~InvertSwitch() = default;

int InvertSwitch::colourSpaceOf(int channel) {
    if (channel >= 4 && channel <= 7) return 1;
    if (channel >= 8 && channel <= 11) return 2;
    return 0;
}

const boost::shared_ptr<Tansic::Kernel>& InvertSwitch::variant(int colourSpace) const {
    auto found = variants_.find(colourSpace);
    if (found != variants_.end()) return found->second;
    std::ostringstream text;
    text << "#define COLOR_SPACE " << colourSpace << "\n"
         << NimbraFilters::Embedded::Invert;
    Tansic::KernelFrontEndCompiler compiler(text.str(), boost::shared_ptr<const Tansic::FunctionLibrary>(), Tansic::Definitions());
    boost::shared_ptr<Tansic::Kernel> pKernel = compiler.kernel();
    if (!pKernel || !pKernel->isValid()) QEL_THROW_INTERNAL("pKernel->isValid()");
    return variants_.emplace(colourSpace, pKernel).first->second;
}

bool InvertSwitch::willRunInHardware() const {
    Tansic::GLSLPerPixelFunctionsBackEndCompiler glsl(variant(colourSpaceOf(channel_->value())));
    Tansic::GLSLPerPixelRuntime runtime(glsl.perPixelCompiledFunctions());
    return runtime.willRunInHardware();
}

void InvertSwitch::preProcess() {
    const int channel = channel_->value();
    if (channel != lastChannel_) {
        lastChannel_ = channel;
        float4 c0(0.0f, 0.0f, 0.0f, 0.0f), c1(1.0f, 1.0f, 1.0f, 1.0f);
        switch (channel) {
        case 0:
            c0 = float4(1.0f, 1.0f, 1.0f, 0.0f), c1 = float4(-1.0f, -1.0f, -1.0f, 1.0f);
            break;
        case 1:
            c0.x = 1.0f, c1.x = -1.0f;
            break;
        case 2:
            c0.y = 1.0f, c1.y = -1.0f;
            break;
        case 3:
            c0.z = 1.0f, c1.z = -1.0f;
            break;
        case 4:
            c0 = float4(0.5f, 1.0f, 1.0f, 0.0f), c1 = float4(-1.0f, -1.0f, -1.0f, 1.0f);
            break;
        case 5:
            c0.x = 0.5f, c1.x = -1.0f;
            break; // hue
        case 6:
            c0.z = 1.0f, c1.z = -1.0f;
            break; // lightness
        case 7:
            c0.y = 1.0f, c1.y = -1.0f;
            break; // saturation
        case 8:
            c0 = float4(1.0f, 0.0f, 0.0f, 0.0f), c1 = float4(-1.0f, -1.0f, -1.0f, 1.0f);
            break;
        case 9:
            c0.x = 1.0f, c1.x = -1.0f;
            break;
        case 10:
            c0.y = 0.0f, c1.y = -1.0f;
            break;
        case 11:
            c0.z = 0.0f, c1.z = -1.0f;
            break;
        default:
            if (channel >= 12) c0 = float4(0.0f, 0.0f, 0.0f, 1.0f), c1 = float4(1.0f, 1.0f, 1.0f, -1.0f); // alpha
        }
        setInnerParameter<float4>(this, "C0", c0, "pC0 != NULL");
        setInnerParameter<float4>(this, "C1", c1, "pC1 != NULL");
    }
    Dravel::Node::preProcess();
}

void InvertSwitch::internalProcess() {
    const int colourSpace = colourSpaceOf(channel_->value());
    if (colourSpace != colourSpace_) {
        // The stored colour space follows only a variant that compiled.
        const boost::shared_ptr<Tansic::Kernel>& k = variant(colourSpace);
        resetKernel(k);
        colourSpace_ = colourSpace;
    }
    NimbraFilterGPU::internalProcess();
}

} // namespace QEL
