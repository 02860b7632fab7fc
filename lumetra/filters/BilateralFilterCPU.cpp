#include "lumetra/filters/BilateralFilterCPU.h"

#include <algorithm>
#include <cmath>

#include "dravel/controllers/AbstractController.h"
#include "pellor/ImageAccessors.h"
#include "pellor/ImageCPUUtils.h"
#include "qel_core/Exceptions.h"

namespace QEL {

int bilateralGridReach(float sigma) {
    return sigma > 0.0f ? int(std::ceil(4.5f * sigma)) : 0;
}

namespace {

BoundingRegion outsetBy(const BoundingRegion& region, float dx, float dy) {
    BoundingRegion r(region);
    r.outset(float2(dx, dy));
    return r;
}

} // namespace

FastBilateralFilterCPUNode::FastBilateralFilterCPUNode()
    : ImageFilter("QEL::FastBilateralFilterCPU"),
      spatialSigma_(std::make_unique<Dravel::IntervalParameter<float2>>(float2(10.0f, 10.0f), float2(0.1f, 0.1f),
                                                                        float2(100.0f, 100.0f), "spatialSigma")),
      rangeSigma_(std::make_unique<Dravel::IntervalParameter<float>>(0.15f, 0.01f, 1.0f, "rangeSigma")),
      colorize_(std::make_unique<Dravel::Parameter<bool>>(false, "colorize")),
      filter_(std::make_unique<FastBilateralCPUFilter>()), input_("InputImage", this), output_("OutputImage", this) {
    registerParameter(spatialSigma_.get());
    registerParameter(rangeSigma_.get());
    registerParameter(colorize_.get());
    addImageInput(&input_);
    setImageOutput(&output_);
}

FastBilateralFilterCPUNode::~FastBilateralFilterCPUNode() = default;

BoundingRegion FastBilateralFilterCPUNode::needed(const BoundingRegion& region, std::string,
                                                  const SourceDomainMap&) const {
    const float2 s = spatialSigma_->value();
    return outsetBy(region, float(bilateralGridReach(s.x)), float(bilateralGridReach(s.y)));
}

BoundingRegion FastBilateralFilterCPUNode::changed(const BoundingRegion& region, std::string inputName,
                                                   const SourceDomainMap& sourceDomains) const {
    return needed(region, inputName, sourceDomains);
}

void FastBilateralFilterCPUNode::internalProcess() {
    const ImageCPU* ptr = input_.dataPointer().get();
    QEL_ENFORCE(ptr != NULL);
    const ImageCPU& in = *ptr;
    // The output lies where the input lies.
    boost::shared_ptr<ImageCPU> out(
        new ImageCPU(in.pixelFormat(), in.width(), in.height(), in.pixelSize(), in.offsetX(), in.offsetY(), 0, 0));
    const ImageCPUReadAccessor reader(in);
    const ImageCPUWriteAccessor writer(*out);
    const unsigned threads = controller() ? controller()->threadsAvailable() : 0;
    filter_->setNumberOfThreads(std::max(1u, threads));
    const float2 s = spatialSigma_->value();
    if (!filter_->applyFilter(&reader, &writer, rangeSigma_->value(), s.x, s.y, colorize_->value()))
        throw CPURuntimeException(CPURuntimeException::EARLY_TERMINATION_REQUESTED,
                                  "the bilateral filter was halted by its callback");
    output_.setData(out);
    output_.notifyConnectorDataAvailable();
}

SimpleBilateralFilterCPU::SimpleBilateralFilterCPU()
    : ImageFilter("QEL::SimpleBilateralFilterCPU"),
      spatialSigma_(std::make_unique<Dravel::IntervalParameter<float>>(0.1f, 0.0f, 100.0f, "spatialSigma")),
      rangeSigma_(std::make_unique<Dravel::IntervalParameter<float>>(0.1f, 0.0f, 1.0f, "rangeSigma")),
      colorize_(std::make_unique<Dravel::Parameter<bool>>(false, "colorize")), input_("InputImage", this),
      output_("OutputImage", this) {
    registerParameter(spatialSigma_.get());
    registerParameter(rangeSigma_.get());
    registerParameter(colorize_.get());
    addImageInput(&input_);
    setImageOutput(&output_);
}

SimpleBilateralFilterCPU::~SimpleBilateralFilterCPU() = default;

int SimpleBilateralFilterCPU::radius(float spatialSigma) {
    if (!(spatialSigma > 0.0f)) return 0;
    return int(std::ceil(2.146f * std::min(spatialSigma, 1e6f))) / 2;
}

BoundingRegion SimpleBilateralFilterCPU::needed(const BoundingRegion& region, std::string,
                                                const SourceDomainMap&) const {
    const float r = float(radius(spatialSigma_->value()));
    return outsetBy(region, r, r);
}

BoundingRegion SimpleBilateralFilterCPU::changed(const BoundingRegion& region, std::string inputName,
                                                 const SourceDomainMap& sourceDomains) const {
    return needed(region, inputName, sourceDomains);
}

void SimpleBilateralFilterCPU::internalProcess() {
    const ImageCPU& in = input_.data();
    const int W = int(in.width()), H = int(in.height()), x0 = in.offsetX(), y0 = in.offsetY();
    boost::shared_ptr<ImageCPU> out(
        new ImageCPU(in.pixelFormat(), in.width(), in.height(), in.pixelSize(), x0, y0, 0, 0));
    const float s = spatialSigma_->value(), t = rangeSigma_->value();
    const bool colorize = colorize_->value();
    const int r = radius(s);
    // A sigma of 0 is the limit of a vanishing Gaussian: only exact matches weigh.
    auto spatialWeight = [s](int d2) { return s > 0.0f ? std::exp(-float(d2) / (2.0f * s * s)) : (d2 == 0 ? 1.0f : 0.0f); };
    auto rangeWeight = [t](float D) { return t > 0.0f ? std::exp(-(D * D) / (2.0f * t * t)) : (D == 0.0f ? 1.0f : 0.0f); };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float4 c = readPixel(in, x0 + x, y0 + y);
            float4 sum(0.0f);
            float weights = 0.0f;
            for (int dx = -r; dx <= r; ++dx)
                for (int dy = -r; dy <= r; ++dy) {
                    const int nx = std::clamp(x + dx, 0, W - 1), ny = std::clamp(y + dy, 0, H - 1);
                    float4 n = readPixel(in, x0 + nx, y0 + ny);
                    const float4 d(std::fabs(n.x - c.x), std::fabs(n.y - c.y), std::fabs(n.z - c.z), 0.0f);
                    float D;
                    if (colorize) {
                        D = d.x * d.x + d.y * d.y + d.z * d.z;
                    } else {
                        D = 0.39f * d.x + 0.5f * d.y + 0.11f * d.z;
                        const float l = 0.39f * n.x + 0.5f * n.y + 0.11f * n.z;
                        n.x = n.y = n.z = l;
                    }
                    const float w = rangeWeight(D) * spatialWeight(dx * dx + dy * dy);
                    sum.x += w * n.x, sum.y += w * n.y, sum.z += w * n.z, sum.w += w * n.w;
                    weights += w;
                }
            writePixel(*out, float4(sum.x / weights, sum.y / weights, sum.z / weights, c.w), x0 + x, y0 + y);
        }
    output_.setData(out);
    output_.notifyConnectorDataAvailable();
}

} // namespace QEL
