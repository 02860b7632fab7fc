/*
 * Smooths CPU images while keeping edges, in two graph nodes: one hands the work to a
 * FastBilateralCPUFilter, the other sums weighted taps over a square window itself. In both,
 * needed() widens a requested region by the reach of the spatial sigma, and changed() gives the
 * same answer. internalProcess() then creates an output that covers the node's compute region on
 * the input's pixel grid, fills it, stores it in the output connector and last notifies that
 * connector. The reach and the filtering read the same sigma parameters, so a change to one
 * formula has to be checked against the other.
 */
#include "lumetra/filters/BilateralFilterCPU.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dravel/controllers/AbstractController.h"
#include "pellor/ImageAccessors.h"
#include "pellor/ImageCPUUtils.h"
#include "pellor/PixelSpace.h"
#include "qel_core/Exceptions.h"

namespace QEL {

// Rounds up to whole pixels: sigma 10 gives 45 and 0.1 gives 1. Zero, negative and NaN values fail
// the comparison and give 0.
int bilateralGridReach(float sigma) {
    return sigma > 0.0f ? int(std::ceil(4.5f * sigma)) : 0;
}

namespace {

BoundingRegion outsetBy(const BoundingRegion& region, float dx, float dy) {
    BoundingRegion r(region);
    r.outset(float2(dx, dy));
    return r;
}

// The pixels of the node's compute region on the input's grid (the whole
// input when the node was not planned), so the output lies where the input lies.
IntegerRect outputRect(const ImageFilter& node, const ImageCPU& in) {
    const BoundingRect rect = node.computeRegionParameter().value().boundingRect();
    // An empty region gives a rectangle of size zero at the input's offset, so the node still
    // hands on a valid, empty image. An unbounded region has no pixel rectangle of its own and
    // falls back to the input's below.
    if (rect.isEmpty() || rect.area() == 0.0f) return IntegerRect(in.offset(), size2(0u, 0u));
    if (!rect.isFinite()) return in.domainOfDefinition();
    return worldToPixelSpace(rect, in.pixelSize());
}

boost::shared_ptr<ImageCPU> newOutput(const ImageFilter& node, const ImageCPU& in) {
    const IntegerRect r = outputRect(node, in);
    return boost::shared_ptr<ImageCPU>(
        new ImageCPU(in.pixelFormat(), r.width(), r.height(), in.pixelSize(), r.x(), r.y(), 0, 0));
}

} // namespace

// The sigmas along x and y are separate and run from 0.1 to 100, a reach of 1 to 450 pixels. The
// node owns its parameters through unique_ptr and registers raw pointers to them.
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

// The reach is symmetric: an input pixel influences the outputs that lie as far away as an output
// looks for its inputs, so one outset answers both questions.
BoundingRegion FastBilateralFilterCPUNode::changed(const BoundingRegion& region, std::string inputName,
                                                   const SourceDomainMap& sourceDomains) const {
    return needed(region, inputName, sourceDomains);
}

void FastBilateralFilterCPUNode::internalProcess() {
    const ImageCPU* ptr = input_.dataPointer().get();
    QEL_ENFORCE(ptr != NULL);
    const ImageCPU& in = *ptr;
    boost::shared_ptr<ImageCPU> out = newOutput(*this, in);
    // Every input pixel goes into the grid: the engine fills the union of
    // the input and the compute region, of which the output is a part.
    const IntegerRect o = out->domainOfDefinition(), i = in.domainOfDefinition();
    // The union is the bounding box of both rectangles: output columns -5 to 60 and input columns
    // 0 to 100 give x = -5 and width 105. When either is empty the output rectangle is kept, since
    // an empty one would still pull its offset into the box.
    IntegerRect all = o;
    if (!o.isEmpty() && !i.isEmpty()) {
        const int x0 = std::min(o.x(), i.x()), y0 = std::min(o.y(), i.y());
        all = IntegerRect(x0, y0, unsigned(std::max(o.endX(), i.endX()) - x0), unsigned(std::max(o.endY(), i.endY()) - y0));
    }
    // When the union equals the output, the filter writes straight into `out` and the copy below
    // is skipped.
    boost::shared_ptr<ImageCPU> full = out;
    if (!(all.offset() == o.offset() && all.size() == o.size()))
        full.reset(new ImageCPU(in.pixelFormat(), all.width(), all.height(), in.pixelSize(), all.x(), all.y(), 0, 0));
    const ImageCPUReadAccessor reader(in);
    const ImageCPUWriteAccessor writer(*full);
    const unsigned threads = controller() ? controller()->threadsAvailable() : 0;
    // Without a controller, or with one that reports 0 threads, the filter still gets one.
    filter_->setNumberOfThreads(std::max(1u, threads));
    const float2 s = spatialSigma_->value();
    // A false return leaves by exception before setData, so a half-filtered image is not handed
    // on.
    if (!filter_->applyFilter(&reader, &writer, rangeSigma_->value(), s.x, s.y, colorize_->value()))
        throw CPURuntimeException(CPURuntimeException::EARLY_TERMINATION_REQUESTED,
                                  "the bilateral filter was halted by its callback");
    // Cuts the output's part out of the larger image. It goes row by row because the two images
    // have different widths or positions; pixelIndex turns the output's absolute coordinates into
    // an index in `full`.
    if (full != out) {
        const std::size_t bytes = std::size_t(o.width()) * out->bytesPerPixel();
        for (unsigned r = 0; r < o.height(); ++r)
            std::memcpy(static_cast<unsigned char*>(out->pixels()) + r * out->rowBytes(),
                        static_cast<const unsigned char*>(full->pixels()) +
                            detail::pixelIndex(*full, o.x(), o.y() + int(r)) * full->bytesPerPixel(),
                        bytes);
    }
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
    // Written as a negation so that NaN gives 0 as well.
    if (!(spatialSigma > 0.0f)) return 0;
    // Integer division halves the rounded width: sigma 10 gives ceil(21.46) = 22 and radius 11,
    // while the default 0.1 gives 1 / 2 = 0, the centre pixel alone. The cap keeps the product
    // within the range of int.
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
    boost::shared_ptr<ImageCPU> out = newOutput(*this, in);
    const int ox = out->offsetX(), oy = out->offsetY();
    int ow = int(out->width()), oh = int(out->height());
    const float s = spatialSigma_->value(), t = rangeSigma_->value();
    const bool colorize = colorize_->value();
    const int r = radius(s);
    // A sigma of 0 is the limit of a vanishing Gaussian: only exact matches weigh.
    auto spatialWeight = [s](int d2) { return s > 0.0f ? std::exp(-float(d2) / (2.0f * s * s)) : (d2 == 0 ? 1.0f : 0.0f); };
    auto rangeWeight = [t](float D) { return t > 0.0f ? std::exp(-(D * D) / (2.0f * t * t)) : (D == 0.0f ? 1.0f : 0.0f); };
    // An input without pixels has nothing to clamp to, and std::clamp with an upper bound of -1 is
    // undefined. The output is filled with zeros instead, and the zeroed sizes make the main loop
    // do nothing.
    if (W == 0 || H == 0) {
        for (int y = oy; y < oy + oh; ++y)
            for (int x = ox; x < ox + ow; ++x) writePixel(*out, float4(0.0f), x, y);
        ow = oh = 0;
    }
    // Pixel coordinates below count from the input's origin; output pixels
    // beyond the input take the nearest input pixel, like the taps.
    for (int y = oy - y0; y < oy - y0 + oh; ++y)
        for (int x = ox - x0; x < ox - x0 + ow; ++x) {
            const float4 c = readPixel(in, x0 + std::clamp(x, 0, W - 1), y0 + std::clamp(y, 0, H - 1));
            float4 sum(0.0f);
            float weights = 0.0f;
            // The window has (2r + 1) squared taps, so radius 11 costs 529 reads per output pixel.
            for (int dx = -r; dx <= r; ++dx)
                for (int dy = -r; dy <= r; ++dy) {
                    // Taps beyond the border repeat the nearest edge pixel, but their spatial
                    // weight still uses the unclamped distance dx, dy.
                    const int nx = std::clamp(x + dx, 0, W - 1), ny = std::clamp(y + dy, 0, H - 1);
                    float4 n = readPixel(in, x0 + nx, y0 + ny);
                    const float4 d(std::fabs(n.x - c.x), std::fabs(n.y - c.y), std::fabs(n.z - c.z), 0.0f);
                    float D;
                    if (colorize) {
                        D = d.x * d.x + d.y * d.y + d.z * d.z;
                    } else {
                        // Without colorize the difference is a weighted sum over the channels and
                        // the tap is replaced by its grey value, so the output is grey. The
                        // factors add up to 1: white stays 1 and pure red becomes 0.39.
                        D = 0.39f * d.x + 0.5f * d.y + 0.11f * d.z;
                        const float l = 0.39f * n.x + 0.5f * n.y + 0.11f * n.z;
                        n.x = n.y = n.z = l;
                    }
                    const float w = rangeWeight(D) * spatialWeight(dx * dx + dy * dy);
                    sum.x += w * n.x, sum.y += w * n.y, sum.z += w * n.z, sum.w += w * n.w;
                    // The centre tap has distance 0 and difference 0, hence weight 1, so for
                    // finite pixels the sum is at least 1 and the division below is defined.
                    weights += w;
                }
            // Alpha comes unfiltered from the centre pixel. Adding x0 and y0 turns input-relative
            // coordinates back into absolute ones.
            writePixel(*out, float4(sum.x / weights, sum.y / weights, sum.z / weights, c.w), x0 + x, y0 + y);
        }
    output_.setData(out);
    output_.notifyConnectorDataAvailable();
}

} // namespace QEL
