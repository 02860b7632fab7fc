/*
 * Builds, runs and saves the image graph: three loaders, optional alpha nodes per input, one
 * filter, an optional unpremultiply node and a display as sink, on CPU or GPU as fixed at
 * construction. To change the filter or an alpha option, the facade makes the graph's context
 * current, calls FlushGraph, alters the member and calls Rewire, which runs ConnectGraph and
 * undoes the change if that throws. Render computes regions, lets the connected sources emit and
 * processes the graph. A save replaces the display with a tile collector, goes through the same
 * Render, then puts the display back. The stop_ flag is shared by controller, Render and file
 * writers.
 */
#include "applications/vantor_toolkit/VNTGraphFacade.h"

#include <algorithm>
#include <mutex>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "dravel/EmitterInterface.h"
#include "dravel/NodeLibrarian.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/filters/GPU2CPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"
#include "nimbra_filters/nimbra/NimbraLibrarian.h"
#include "pellor/ImageCPU.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/Context.h"
#include "tansic/Kernel.h"
#include "utilities/lumetra_utils/sinks/FileSaverCPU.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayCPU.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayGPU.h"
#include "utilities/lumetra_utils/sources/FileLoaderCPU.h"
#include "utilities/lumetra_utils/sources/FileLoaderGPU.h"

namespace VNTEmbedded {
extern const char AddAlpha[];
}

using namespace QEL;

#define VNT_FAIL(text) throw InternalException(__FILE__, __LINE__, text)
// The conditions carry the graph-building calls themselves (addNode, connect), so the macro must
// evaluate its condition in every build; compiled out, it would leave the graph unwired. The
// do/while makes it one statement, usable as the body of an unbraced for.
#define VNT_ENFORCE(condition, text)      \
    do {                                  \
        if (!(condition)) VNT_FAIL(text); \
    } while (0)

namespace {

// The AddAlpha kernel goes into the process-wide node registry when the
// registry lacks it: a restart of the libraries empties the registry, so a
// once-per-process flag would leave later facades without the node. The lock
// keeps two facades made at once from both adding it.
std::mutex addAlphaRegistration;

// Largest side of a region rendered at once while saving: a GPU tile stays
// well inside every texture limit, and the whole output is put together on
// the CPU.
constexpr unsigned kSaveTile = 2048;

ImageFileLoaderInterface* asLoader(ImageFilter* node) {
    return dynamic_cast<ImageFileLoaderInterface*>(node);
}

// In CPU mode the facade's context stays null and is passed here as it is, so callers need no mode
// test of their own.
void makeCurrent(OGL::Context* context) {
    if (context) context->makeCurrent();
}

// Sink of a save: copies each rendered tile into one CPU image of the whole
// output, made on the first tile in that tile's pixel format.
class TileCollector : public ImageFilter {
public:
    // whole_ fixes the size and origin of the final image before a tile arrives, so the result
    // does not depend on the order of the tiles.
    explicit TileCollector(const IntegerRect& whole)
        : ImageFilter("TileCollector"), input_("InputImage", this), whole_(whole) {
        addImageInput(&input_);
    }
    bool isReady() const override { return Dravel::Node::isReady(); }
    // Hands out the owner itself, so that the save can move the finished image away. It is null
    // until a non-empty tile has been processed.
    std::unique_ptr<ImageCPU>& image() { return image_; }
    bool anyTile() const { return tiles_ > 0; }

protected:
    void internalProcess() override {
        Dravel::ConstDataPointer<ImageCPU> tile = input_.dataPointer();
        // An empty tile is passed over before the image is made, so a run that yields nothing
        // leaves image_ null and the save can report it.
        if (!tile || tile->width() == 0 || tile->height() == 0) return;
        if (!image_) {
            image_ = std::make_unique<ImageCPU>(tile->pixelFormat(), whole_.width(), whole_.height(),
                                                tile->pixelSize(), whole_.x(), whole_.y(), whole_.width(),
                                                whole_.height());
            // Zeroed because the tiles need not cover everything: a pixel that no tile reaches
            // ends as zero instead of leftover memory.
            std::memset(image_->pixels(), 0, image_->byteCount());
        }
        // The rows below are copied as raw bytes with one pixel size for both sides, so a tile in
        // another format cannot be mixed in.
        if (tile->pixelFormat() != image_->pixelFormat())
            VNT_FAIL("Enforce tile->pixelFormat() == image_->pixelFormat()");
        // Clipping to the whole output keeps both row offsets in range when a tile's domain
        // reaches past the edge. A tile with nothing left is not counted.
        const IntegerRect area = whole_.intersected(tile->domainOfDefinition());
        if (area.isEmpty()) return;
        const std::size_t pixel = ImageCPU::PixelSize(tile->pixelFormat());
        const auto* from = static_cast<const unsigned char*>(tile->pixels());
        auto* to = static_cast<unsigned char*>(image_->pixels());
        for (int y = area.y(); y < area.y() + int(area.height()); ++y) {
            // The two images differ in origin and row stride, so a pixel has its own index in
            // each. Take a tile at offset (2048, 0) with rowLength() 2048 and an image at (0, 0)
            // with rowLength() 5000: for y = 1 the row starts at pixel 2048 in the tile and at
            // 5000 + 2048 = 7048 in the image, each then multiplied by the bytes per pixel.
            const std::size_t src = (std::size_t(y - tile->offsetY()) * tile->rowLength() + (area.x() - tile->offsetX())) * pixel;
            const std::size_t dst = (std::size_t(y - whole_.y()) * image_->rowLength() + (area.x() - whole_.x())) * pixel;
            std::memcpy(to + dst, from + src, area.width() * pixel);
        }
        ++tiles_;
    }

private:
    Dravel::ConstInput<ImageCPU> input_;
    IntegerRect whole_;
    std::unique_ptr<ImageCPU> image_;
    int tiles_ = 0;
};

} // namespace

const char* VNTGraphFacade::AddAlphaKernelSource() {
    return VNTEmbedded::AddAlpha;
}

// Creates the fixed parts for one backend and wires the first loader straight to the display, as
// there is no filter yet. The nodes for the alpha options are made later, when the wiring first
// needs them. GPU mode requires a viewContext; CPU mode does not look at it.
VNTGraphFacade::VNTGraphFacade(OGL::Context* viewContext, bool cpuMode)
    : performanceMonitor_(30),
      outputPrecisionHint_(ImageFilter::PRECISION_DEFAULT),
      p_PipelineContext_(nullptr),
      p_PipelineController_(nullptr),
      p_Bedding_(nullptr),
      p_FileLoader_{nullptr, nullptr, nullptr},
      p_PreMultiply_{nullptr, nullptr, nullptr},
      p_AddAlpha_{nullptr, nullptr, nullptr},
      p_ImageDisplay_(nullptr),
      p_ImageFilter_(nullptr),
      p_UnPreMultiply_(nullptr),
      bSkipFrameTime_(false),
      bCPUMode_(cpuMode),
      bPremultiply_(false),
      bAddAlphaChannel_(true) {
    try {
        // Comes before any wiring, since ConnectInput asks the registry for this node by its
        // client ID.
        RegisterAddAlphaKernel();
        if (!bCPUMode_) {
            VNT_ENFORCE(viewContext != nullptr, "Enforce apPipelineContext.get() != NULL");
            p_PipelineContext_ = new OGL::ContextOffscreen(viewContext);
            p_PipelineContext_->makeCurrent();
            auto* display = new ImageDisplayGPU();
            p_ImageDisplay_ = display;
            display->setBlendMode(ImageDisplayBase::BLEND_ALPHA);
            auto* controller = new ControllerGPU();
            p_PipelineController_ = controller;
            controller->setContextGPU(*p_PipelineContext_);
            // The bedding is built from references to the context and the controller, so both must
            // exist first and outlive it; destroyNodes deletes in the matching order.
            p_Bedding_ = new Bedding(*p_PipelineContext_, *p_PipelineController_);
            for (ImageFilter*& loader : p_FileLoader_) loader = new FileLoaderGPU();
        } else {
            auto* display = new ImageDisplayCPU();
            p_ImageDisplay_ = display;
            display->setBlendMode(ImageDisplayBase::BLEND_ALPHA);
            p_PipelineController_ = new ControllerCPU();
            p_Bedding_ = new Bedding(*p_PipelineController_);
            for (ImageFilter*& loader : p_FileLoader_) loader = new FileLoaderCPU();
        }
        // The controller is given the address of the facade's own flag, so the flag has to live as
        // long as the controller does.
        p_PipelineController_->setStopFlag(&stop_);
        ConnectGraph();
    } catch (const ExceptionBase&) {
        // A constructor that throws gets no destructor call, so whatever was built so far is
        // deleted here.
        makeCurrent(p_PipelineContext_);
        destroyNodes();
        // The library's own exception goes on: a plain base copy would lose its text.
        throw;
    }
}

VNTGraphFacade::~VNTGraphFacade() {
    try {
        makeCurrent(p_PipelineContext_);
        // Unwired before the nodes are deleted, so that no connection is left pointing at a dead
        // node.
        FlushGraph();
    } catch (...) {
        // A destructor must not throw (a context that cannot be made current
        // throws too); the nodes go regardless.
    }
    destroyNodes();
}

// Frames drawn back to back are timed from start to start, so a frame's sample can be added no
// earlier than the next start. With Frequency() at 1000, pause is 250: a frame from 0 to 10 gives
// a sample of 16 if a continuous frame starts at 16, but 10 if the next one starts at 400 or is
// not continuous.
void VNTGraphFacade::StartFrameTime(bool continuous) {
    // Longer than this between one frame's end and the next one's start is
    // a pause (a menu held open), not time the frames take.
    const std::int64_t pause = PerformanceMonitor::Frequency() / 4;
    const std::int64_t now = PerformanceMonitor::Counter();
    if (chainOpen_) {
        chainOpen_ = false;
        const bool straightOn = continuous && now - chainEnd_ < pause;
        performanceMonitor_.AddSample(straightOn ? now - chainStart_ : chainEnd_ - chainStart_);
    }
    frameStart_ = now;
    frameContinuous_ = continuous;
    performanceMonitor_.Start();
}

// Ends a frame in one of two ways: a continuous one leaves its start and end in the chain, for
// StartFrameTime or BreakFrameChain to turn into a sample; a single one lets the monitor close
// what Start() opened.
void VNTGraphFacade::StopFrameTime() {
    if (bSkipFrameTime_) {
        // The flag covers one frame, which then leaves no sample and opens no chain.
        bSkipFrameTime_ = false;
        return;
    }
    if (frameContinuous_) {
        chainOpen_ = true;
        chainStart_ = frameStart_;
        chainEnd_ = PerformanceMonitor::Counter();
        return;
    }
    performanceMonitor_.Stop();
}

// Closes the chain when no frame follows directly: the last frame counts from its start to its own
// end, without the idle time after it.
void VNTGraphFacade::BreakFrameChain() {
    if (!chainOpen_) return;
    chainOpen_ = false;
    performanceMonitor_.AddSample(chainEnd_ - chainStart_);
}

void VNTGraphFacade::ResetFrameTime() {
    // The open chain is dropped without a sample, so a frame of the earlier kernel or image cannot
    // slip into the new figures.
    chainOpen_ = false;
    performanceMonitor_.Reset();
}

void VNTGraphFacade::SkipNextFrameTime() {
    // The frame still pending is booked first; the flag then applies to the next frame that ends.
    BreakFrameChain();
    bSkipFrameTime_ = true;
}

// Deletes the nodes first, then the bedding, the controller and the context they were built on.
// Deleting null does nothing and each pointer is nulled afterwards, so this also works on a
// half-built facade. Both callers try to make the graph's context current beforehand.
void VNTGraphFacade::destroyNodes() {
    delete p_ImageDisplay_;
    p_ImageDisplay_ = nullptr;
    for (int i = 0; i < 3; ++i) {
        delete p_FileLoader_[i];
        delete p_PreMultiply_[i];
        delete p_AddAlpha_[i];
        p_FileLoader_[i] = p_PreMultiply_[i] = p_AddAlpha_[i] = nullptr;
    }
    delete p_ImageFilter_;
    p_ImageFilter_ = nullptr;
    delete p_UnPreMultiply_;
    p_UnPreMultiply_ = nullptr;
    delete p_Bedding_;
    p_Bedding_ = nullptr;
    delete p_PipelineController_;
    p_PipelineController_ = nullptr;
    delete p_PipelineContext_;
    p_PipelineContext_ = nullptr;
}

void VNTGraphFacade::RegisterAddAlphaKernel() {
    std::lock_guard<std::mutex> lock(addAlphaRegistration);
    for (const Dravel::NodeMetaData& m : Dravel::NodeLibrarian::Instance().metaData())
        if (m.clientID() == "MRVN Add Alpha") return;
    Tansic::KernelFrontEndCompiler compiler(AddAlphaKernelSource(), boost::shared_ptr<const Tansic::FunctionLibrary>(),
                                            Tansic::Definitions());
    boost::shared_ptr<Tansic::Kernel> kernel = compiler.kernel();
    // An invalid kernel is left out of the registry without an error here; ConnectInput enforces
    // that the node exists when it needs one.
    if (kernel && kernel->isValid()) NimbraFilters::NimbraLibrarian::add(kernel, nullptr);
}

// Takes the graph apart but deletes nothing: the nodes stay owned by the facade and can be wired
// again. It must run before a node is deleted and before ConnectGraph, which adds its nodes and
// connections from scratch. The controller has to exist; the other nodes may be null.
void VNTGraphFacade::FlushGraph() {
    p_PipelineController_->flushGraph();
    if (p_ImageFilter_) p_ImageFilter_->disconnect();
    for (int i = 0; i < 3; ++i) {
        if (p_FileLoader_[i]) p_FileLoader_[i]->disconnect();
        if (p_PreMultiply_[i]) p_PreMultiply_[i]->disconnect();
        if (p_AddAlpha_[i]) p_AddAlpha_[i]->disconnect();
    }
    if (p_UnPreMultiply_) p_UnPreMultiply_->disconnect();
    if (p_ImageDisplay_) p_ImageDisplay_->disconnect();
    p_PipelineController_->removeAllNodes();
}

// Expects a flushed graph with the caller's change already made. The undo restores what the caller
// changed, so that members and wiring agree again. If the second wiring fails too, the graph stays
// flushed.
template <class Undo>
void VNTGraphFacade::Rewire(Undo undo) {
    try {
        ConnectGraph();
    } catch (...) {
        // No half-wired graph: take it apart, go back to the state that was
        // wired before and wire that again.
        FlushGraph();
        undo();
        try {
            ConnectGraph();
        } catch (...) {
            FlushGraph();
        }
        // The inner exception has been dealt with by now, so this passes on the one from the first
        // attempt.
        throw;
    }
}

// The range test also limits what a filter may ask for: one with four image inputs is refused,
// because index 3 has no loader and gives false.
bool VNTGraphFacade::loaderHolds(short index) const {
    const ImageFileLoaderInterface* loader = index >= 0 && index < 3 ? asLoader(p_FileLoader_[index]) : nullptr;
    return loader && !loader->fileName().empty();
}

// Wires from the sink back to the sources: display, unpremultiply node if asked for, filter, then
// one chain per image input. It throws at the first step that fails and leaves the partly wired
// graph for its caller to clear.
void VNTGraphFacade::ConnectGraph() {
    // Every image input needs its own loaded image: a kernel wired to an
    // empty loader would never run.
    for (short i = 0; i < imagesNeeded(); ++i)
        VNT_ENFORCE(loaderHolds(i), "imagesNeeded() <= imagesAvailable()");

    VNT_ENFORCE(p_PipelineController_->addNode(p_ImageDisplay_), "p_PipelineController_->addNode( p_ImageDisplay_ )");
    p_Bedding_->plantMasterTree(*p_ImageDisplay_);

    // Without a filter the first loader feeds the display directly and the alpha options play no
    // part. The loader may still be empty here, as it is during construction.
    if (!p_ImageFilter_) {
        VNT_ENFORCE(p_PipelineController_->addNode(p_FileLoader_[0]),
                    "p_PipelineController_->addNode( p_FileLoader_[0] )");
        VNT_ENFORCE(p_ImageDisplay_->imageInput("InputImage")->connect(p_FileLoader_[0]->imageOutput()),
                    "p_ImageDisplay_->imageInput(\"InputImage\")->connect(p_FileLoader_[0]->imageOutput())");
        return;
    }
    VNT_ENFORCE(p_PipelineController_->addNode(p_ImageFilter_), "p_PipelineController_->addNode( p_ImageFilter_ )");
    if (!bPremultiply_) {
        VNT_ENFORCE(p_ImageDisplay_->imageInput("InputImage")->connect(p_ImageFilter_->imageOutput()),
                    "p_ImageDisplay_->imageInput(\"InputImage\")->connect(p_ImageFilter_->imageOutput())");
    } else {
        // Made on first need and then kept: FlushGraph disconnects it, and later wirings use the
        // same node again.
        if (!p_UnPreMultiply_) p_UnPreMultiply_ = CreateNodeByClientID("MRVN Unpremultiply");
        VNT_ENFORCE(p_UnPreMultiply_ != nullptr, "Enforce p_UnPreMultiply_ != NULL");
        VNT_ENFORCE(p_PipelineController_->addNode(p_UnPreMultiply_),
                    "p_PipelineController_->addNode( p_UnPreMultiply_ )");
        VNT_ENFORCE(p_ImageDisplay_->imageInput("InputImage")->connect(p_UnPreMultiply_->imageOutput()),
                    "p_ImageDisplay_->imageInput(\"InputImage\")->connect(p_UnPreMultiply_->imageOutput())");
        VNT_ENFORCE(p_UnPreMultiply_->imageInput(0u)->connect(p_ImageFilter_->imageOutput()),
                    "p_UnPreMultiply_->imageInput(0)->connect(p_ImageFilter_->imageOutput())");
    }
    for (short i = 0; i < imagesNeeded(); ++i) ConnectInput(i);
}

// Decides what stands between a loader and the filter input of the same index, from the two
// options and the channel count at the time of wiring. With both options on, a 3-channel image
// goes through the add-alpha and then the premultiply node, a 4-channel image through the
// premultiply node alone. With both off the loader is connected directly.
void VNTGraphFacade::ConnectInput(short index) {
    ImageFilter* loader = p_FileLoader_[index];
    VNT_ENFORCE(p_PipelineController_->addNode(loader), "p_PipelineController_->addNode( p_FileLoader_[index] )");
    bool premultiply = bPremultiply_;
    bool addAlpha = bAddAlphaChannel_;
    if (premultiply || addAlpha) {
        ImageFileLoaderInterface* pILoader = asLoader(loader);
        VNT_ENFORCE(pILoader != nullptr, "Enforce pILoader != NULL");
        if (pILoader->fileName().empty()) {
            premultiply = addAlpha = false;
        } else if (pILoader->channels() >= 4) {
            addAlpha = false;
        } else {
            // Without alpha, premultiplying only goes with the added alpha of 1.
            premultiply = addAlpha;
        }
    }
    if (addAlpha) {
        if (!p_AddAlpha_[index]) p_AddAlpha_[index] = CreateNodeByClientID("MRVN Add Alpha");
        VNT_ENFORCE(p_AddAlpha_[index] != nullptr, "Enforce p_AddAlpha_[index] != NULL");
        VNT_ENFORCE(p_PipelineController_->addNode(p_AddAlpha_[index]),
                    "p_PipelineController_->addNode( p_AddAlpha_[index] )");
    }
    if (premultiply) {
        if (!p_PreMultiply_[index]) p_PreMultiply_[index] = CreateNodeByClientID("MRVN Premultiply");
        VNT_ENFORCE(p_PreMultiply_[index] != nullptr, "Enforce p_PreMultiply_[index] != NULL");
        VNT_ENFORCE(p_PipelineController_->addNode(p_PreMultiply_[index]),
                    "p_PipelineController_->addNode( p_PreMultiply_[index] )");
    }
    // pFirst is the node fed by the loader; pSecond is set when both nodes are in use. Alpha has
    // to be there before it can be multiplied in, hence the order.
    ImageFilter* pFirst = addAlpha ? p_AddAlpha_[index] : premultiply ? p_PreMultiply_[index]
                                                                      : nullptr;
    ImageFilter* pSecond = addAlpha && premultiply ? p_PreMultiply_[index] : nullptr;
    if (!pFirst) {
        VNT_ENFORCE(p_ImageFilter_->imageInput(unsigned(index))->connect(loader->imageOutput()),
                    "p_ImageFilter_->imageInput(index)->connect( p_FileLoader_[index]->imageOutput() )");
        return;
    }
    VNT_ENFORCE(pFirst->imageInput(0u)->connect(loader->imageOutput()),
                "pFirst->imageInput(0)->connect(p_FileLoader_[index]->imageOutput())");
    if (pSecond) {
        VNT_ENFORCE(pSecond->imageInput(0u)->connect(pFirst->imageOutput()),
                    "pSecond->imageInput(0)->connect(pFirst->imageOutput())");
        VNT_ENFORCE(p_ImageFilter_->imageInput(unsigned(index))->connect(pSecond->imageOutput()),
                    "p_ImageFilter_->imageInput(index)->connect(pSecond->imageOutput())");
    } else {
        VNT_ENFORCE(p_ImageFilter_->imageInput(unsigned(index))->connect(pFirst->imageOutput()),
                    "p_ImageFilter_->imageInput(index)->connect(pFirst->imageOutput())");
    }
}

// Creates the node for the facade's backend and passes ownership to the caller, which keeps it in
// a member that destroyNodes frees. The unique_ptr holds it until the cast has succeeded, so a
// node that is no ImageFilter is destroyed and null comes back.
ImageFilter* VNTGraphFacade::CreateNodeByClientID(const std::string& clientID) {
    Dravel::NodeLibrarian* pLibrarian = &Dravel::NodeLibrarian::Instance();
    VNT_ENFORCE(pLibrarian != nullptr, "Enforce pLibrarian != NULL");
    std::unique_ptr<Dravel::Node> node(
        pLibrarian->createNodeByClientID(clientID, bCPUMode_ ? Dravel::CPU_TARGET : Dravel::GPU_TARGET));
    auto* filter = dynamic_cast<ImageFilter*>(node.get());
    if (!filter) return nullptr;
    node.release();
    return filter;
}

// Builds the new filter and checks its images while the old one is still wired, then swaps the
// two. Returns 0 on success; failures come as exceptions.
int VNTGraphFacade::SetKernel(boost::shared_ptr<Tansic::Kernel> kernel) {
    ResetFrameTime();
    VNT_ENFORCE(kernel != nullptr, "pKernel != NULL");
    makeCurrent(p_PipelineContext_);
    // A kernel without image inputs gets an emitter node: no loader drives it, so Render has to
    // call its emit().
    const bool generator = kernel->kernelInterface().inputMap().empty();
    std::unique_ptr<ImageFilter> node;
    int result = 0;
    if (bCPUMode_) {
        if (generator)
            node = std::make_unique<NimbraFilterCPUEmitter>(kernel);
        else
            node = std::make_unique<NimbraFilterCPU>(kernel);
    } else {
        // Not asked whether it runs in hardware: that is the driver's compile
        // and link, which can take long and would hold this thread (the
        // window's). The first frame builds the program off this thread, and
        // a driver's refusal comes out of it (GLSLProgramRefused).
        std::unique_ptr<NimbraFilterGPU> gpu;
        if (generator)
            gpu = std::make_unique<NimbraFilterGPUEmitter>(kernel);
        else
            gpu = std::make_unique<NimbraFilterGPU>(kernel);
        VNT_ENFORCE(gpu != nullptr, "phFilter != NULL");
        node = std::move(gpu);
    }
    // Refused before the graph is touched: the earlier filter keeps running.
    const short needed = node ? short(node->numberOfImageInputs()) : 0;
    for (short i = 0; i < needed; ++i) VNT_ENFORCE(loaderHolds(i), "imagesNeeded() <= imagesAvailable()");

    FlushGraph();
    // The old filter is kept until the new one is wired. If that fails, the undo deletes the new
    // filter and puts the old one back, and the exception skips the delete at the end.
    ImageFilter* old = p_ImageFilter_;
    p_ImageFilter_ = node.release();
    Rewire([&] {
        delete p_ImageFilter_;
        p_ImageFilter_ = old;
        old = nullptr;
    });
    delete old;
    return result;
}

// Does the same swap as SetKernel for a node from the registry. The metadata stays the caller's
// and must not be null.
void VNTGraphFacade::SetNodeByMetaData(Dravel::NodeMetaData* metadata) {
    ResetFrameTime();
    VNT_ENFORCE(metadata != nullptr, "pMetadata != NULL");
    makeCurrent(p_PipelineContext_);
    std::unique_ptr<Dravel::Node> node(Dravel::NodeLibrarian::Instance().createNodeByMetadata(
        *metadata, bCPUMode_ ? Dravel::CPU_TARGET : Dravel::GPU_TARGET));
    if (!node)
        throw ParameterException(__FILE__, __LINE__,
                                 "Invalid filter properties.  The filter could be available on a different backend.");
    // For a moment both pointers own the same object, so node has to let go as soon as the cast
    // has succeeded. After a failed cast node still owns it and frees it.
    std::unique_ptr<ImageFilter> filter(dynamic_cast<ImageFilter*>(node.get()));
    if (filter) node.release();
    VNT_ENFORCE(filter != nullptr, "Enforce p_ImageFilter_ != NULL");
    // Checked before the flush, so a filter that lacks an image is refused with the present graph
    // intact.
    for (short i = 0; i < short(filter->numberOfImageInputs()); ++i)
        VNT_ENFORCE(loaderHolds(i), "imagesNeeded() <= imagesAvailable()");

    FlushGraph();
    ImageFilter* old = p_ImageFilter_;
    p_ImageFilter_ = filter.release();
    Rewire([&] {
        delete p_ImageFilter_;
        p_ImageFilter_ = old;
        old = nullptr;
    });
    delete old;
}

// The filter is deleted after the flush, when nothing is connected to it any more. There is no
// earlier filter to go back to, so the undo is empty and a failed wiring is simply tried once
// more.
void VNTGraphFacade::ClearFilter() {
    makeCurrent(p_PipelineContext_);
    FlushGraph();
    delete p_ImageFilter_;
    p_ImageFilter_ = nullptr;
    Rewire([] {});
}

// The option decides which nodes are wired, so a change takes a full rewiring and an unchanged
// value returns early. The undo sets the flag back, which keeps it in step with the graph.
void VNTGraphFacade::SetPremultiply(bool premultiply) {
    if (premultiply == bPremultiply_) return;
    makeCurrent(p_PipelineContext_);
    FlushGraph();
    bPremultiply_ = premultiply;
    Rewire([&] { bPremultiply_ = !premultiply; });
}

// Matters for images with fewer than four channels; for the others ConnectInput leaves the extra
// node out.
void VNTGraphFacade::SetAddAlphaChannel(bool addAlpha) {
    if (addAlpha == bAddAlphaChannel_) return;
    makeCurrent(p_PipelineContext_);
    FlushGraph();
    bAddAlphaChannel_ = addAlpha;
    Rewire([&] { bAddAlphaChannel_ = !addAlpha; });
}

// The format is tested before the index: a value outside 0 to 2 throws whatever the index, while a
// bad index alone returns without loading. The format is not handed on to the loader.
void VNTGraphFacade::LoadImage(const std::string& path, int fileFormat, short index, float2 pixelSize) {
    makeCurrent(p_PipelineContext_);
    if (fileFormat < 0 || fileFormat > 2)
        throw InternalException(__FILE__, __LINE__,
                                std::string("Not implemented: ") + "Requested file-format is not yet supported.");
    if (index < 0 || index > 2) return;
    ImageFileLoaderInterface* loader = asLoader(p_FileLoader_[index]);
    VNT_ENFORCE(loader != nullptr, "Enforce pILoader != NULL");
    // another image: the frame times so far say nothing about the next frames
    ResetFrameTime();
    loader->loadImage(path, 0, pixelSize);
}

// Starts a loader if it has a file and its output is connected. The second loader under a
// one-input filter, for example, is skipped, since nothing would take its image.
void VNTGraphFacade::EmitFileLoader(ImageFilter* pFileLoader) {
    VNT_ENFORCE(pFileLoader != nullptr, "pFileLoader != NULL");
    ImageFileLoaderInterface* loader = asLoader(pFileLoader);
    VNT_ENFORCE(loader != nullptr, "Enforce pILoader != NULL");
    if (loader->fileName().empty()) return;
    const Dravel::OutputConnector* output = pFileLoader->imageOutput();
    if (!output || !output->connectedInput()) return;
    loader->emit();
}

// Does nothing in CPU mode. On the GPU a copy stays in betweenBands_, because a save installs the
// same callback between nodes as well.
void VNTGraphFacade::SetBetweenBands(std::function<void()> betweenBands) {
    auto* gpu = dynamic_cast<ControllerGPU*>(p_PipelineController_);
    if (!gpu) return;
    betweenBands_ = betweenBands;
    gpu->setBetweenBands(std::move(betweenBands));
}

// Renders one region into whichever sink is planted, the display or a save's collector. The region
// is scaled by pixelSize first: 0 to 800 across with pixelSize.x at 0.5 becomes 0 to 400. Regions
// are computed before a source emits, and process() follows the emitting.
void VNTGraphFacade::Render(const BoundingRegion& regionOfInterest, float2 pixelSize) {
    BoundingRegion region(regionOfInterest);
    float2x2 scale;
    scale(0, 0) = pixelSize.x;
    scale(0, 1) = 0.0f;
    scale(1, 0) = 0.0f;
    scale(1, 1) = pixelSize.y;
    region.transform(scale);
    p_Bedding_->computeRegions(region);
    for (ImageFilter* loader : p_FileLoader_) EmitFileLoader(loader);
    if (p_ImageFilter_ && p_ImageFilter_->numberOfImageInputs() == 0) {
        if (auto* emitter = dynamic_cast<Dravel::EmitterInterface*>(p_ImageFilter_)) emitter->emit();
    }
    // Turns the flag into the exception that SaveWholeOutput recognises as a stop, so a frame
    // broken off is not taken for a finished one.
    const auto stopped = [this] {
        if (stop_ != 0)
            throw CPURuntimeException(CPURuntimeException::EARLY_TERMINATION_REQUESTED, "the frame was stopped");
    };
    stopped();
    p_Bedding_->process();
    // a stop that came while a node that does not look at the flag ran
    stopped();
}

// The node that feeds the display, and so the one a save reads from. With premultiplying on it
// relies on ConnectGraph having made p_UnPreMultiply_.
ImageFilter* VNTGraphFacade::outputNode() {
    if (!p_ImageFilter_) return p_FileLoader_[0];
    return bPremultiply_ ? p_UnPreMultiply_ : p_ImageFilter_;
}

bool VNTGraphFacade::SaveImage(const std::string& path, bool eightBitAsJPEG, const ImageSaveCheck& check) {
    return SaveWholeOutput(path, eightBitAsJPEG, false, check);
}

bool VNTGraphFacade::SaveImageAsEXR(const std::string& path, const ImageSaveCheck& check) {
    return SaveWholeOutput(path, false, true, check);
}

// Shared by both save calls. Besides the return value, saveError_ keeps the text and saveStopped_
// tells a stop from a failure; both are cleared first, so they describe the latest save.
bool VNTGraphFacade::SaveWholeOutput(const std::string& path, bool eightBitAsJPEG, bool asFloat,
                                     const ImageSaveCheck& check) {
    bool result = true;
    saveError_.clear();
    saveStopped_ = false;
    // Everything is caught, and what the writer said is kept for the window.
    try {
        makeCurrent(p_PipelineContext_);
        result = RenderFullRegion(path, eightBitAsJPEG, asFloat, check);
    } catch (const CPURuntimeException& e) {
        result = false;
        saveError_ = e.what();
        // Counts as a stop if the exception names an early termination and the flag is still set;
        // otherwise it is an ordinary failure.
        saveStopped_ = e.condition() == CPURuntimeException::EARLY_TERMINATION_REQUESTED && stop_ != 0;
    } catch (const std::exception& e) {
        result = false;
        saveError_ = e.what();
    } catch (...) {
        result = false;
        saveError_ = "the image could not be written";
    }
    // The display is the sink again, whatever happened.
    FlushGraph();
    Rewire([] {});
    return result;
}

// Renders the whole output image tile by tile into one CPU image and writes
// that through a file saver.
bool VNTGraphFacade::RenderFullRegion(const std::string& path, bool eightBitAsJPEG, bool asFloat,
                                      const ImageSaveCheck& check) {
    // A generator has no image to take a size from and is saved at the fixed size that ImageSize()
    // falls back to.
    const size2 size = ImageSize();
    if (size.x == 0 || size.y == 0) {
        saveError_ = "there is no output image to save";
        return false;
    }
    const IntegerRect whole(int2(0, 0), size);
    GPU2CPU transfer;
    TileCollector collector(whole);
    // Has to be declared after transfer and collector: locals are destroyed in reverse order, so
    // the flush runs while both nodes are still alive.
    struct Unplug {
        VNTGraphFacade& facade;
        ~Unplug() {
            // The local nodes die with this call: take the graph apart first.
            try {
                facade.FlushGraph();
            } catch (...) {
            }
        }
    } unplug{*this};

    // The sink alone is exchanged; the filter and its input chains stay as ConnectGraph wired
    // them.
    p_ImageDisplay_->disconnect();
    p_PipelineController_->removeNode(p_ImageDisplay_);
    ImageFilter* output = outputNode();
    VNT_ENFORCE(output != nullptr, "Enforce pOutput != NULL");
    ImageFilter* source = output;
    // The collector takes CPU images, so a GPU output passes through the transfer node first.
    if (!bCPUMode_) {
        VNT_ENFORCE(transfer.imageInput(0u)->connect(output->imageOutput()),
                    "pGPU2CPU->imageInput(0)->connect(pOutput->imageOutput())");
        VNT_ENFORCE(p_PipelineController_->addNode(&transfer), "p_PipelineController_->addNode( pGPU2CPU )");
        source = &transfer;
    }
    VNT_ENFORCE(collector.imageInput(0u)->connect(source->imageOutput()),
                "pSaver->imageInput(0)->connect(pSource->imageOutput())");
    VNT_ENFORCE(p_PipelineController_->addNode(&collector), "p_PipelineController_->addNode( pSaver )");
    p_Bedding_->plantMasterTree(collector);

    // A save's nodes are long on their own (the whole image uploaded, each
    // tile read back and copied): the window answers between them too. A
    // stop given there takes at the next kernel's first band or at the
    // tile's end: a run broken off between two nodes would leave the data
    // the first handed on unread, and the next run without it.
    auto* gpu = dynamic_cast<ControllerGPU*>(p_PipelineController_);
    // Takes the callback off again on every way out, exceptions included, so that later frames run
    // without it. In CPU mode, or with no callback set, gpu is null and nothing is installed or
    // removed.
    struct BetweenNodes {
        ControllerGPU* gpu;
        ~BetweenNodes() {
            if (gpu) gpu->setBetweenNodes(nullptr);
        }
    } betweenNodes{betweenBands_ ? gpu : nullptr};
    if (betweenNodes.gpu) gpu->setBetweenNodes(betweenBands_);
    // Tiles go row by row, the last in each direction cut at the edge. For 5000 by 3000, x starts
    // at 0, 2048 and 4096 and y at 0 and 2048: six tiles, the last covering 4096 to 5000 by 2048
    // to 3000.
    for (unsigned y = 0; y < size.y; y += kSaveTile)
        for (unsigned x = 0; x < size.x; x += kSaveTile) {
            const BoundingRegion tile(float(x), float(y), float(std::min(size.x, x + kSaveTile)),
                                      float(std::min(size.y, y + kSaveTile)));
            Render(tile, float2(1.0f, 1.0f));
        }
    if (!collector.anyTile() || !collector.image()) {
        saveError_ = "there is no output image to save";
        return false;
    }
    // The writer asks for the stop from its start until its file is put in
    // place: a stop given after the last tile still writes nothing.
    std::unique_ptr<ImageCPU> image = std::move(collector.image());
    bool written = false;
    // Keeps writing_ true while the file is being written and resets it even when the writer
    // throws.
    struct Writing {
        std::atomic<bool>& flag;
        explicit Writing(std::atomic<bool>& f)
            : flag(f) { flag = true; }
        ~Writing() { flag = false; }
    } writing(writing_);
    // Captures locals by reference, and written is read right after, so a writeRunner_ must have
    // finished this call before it returns.
    const auto write = [&] {
        const SaveStop stopped = [this] { return stop_ != 0; };
        // an 8-bit output is widened to float as its rows are written
        if (asFloat)
            written = SaveImageCPUAsEXR(*image, path, check, stopped);
        else
            written = SaveImageCPU(image.release(), path,
                                   eightBitAsJPEG ? FileSaverCPU::FILE_8BIT_JPEG : FileSaverCPU::FILE_8BIT_PNG, check,
                                   stopped);
    };
    if (writeRunner_) {
        // the view painted meanwhile: the graph's context again, also for the clean-up after a stop
        struct Back {
            OGL::Context* context;
            ~Back() {
                try {
                    makeCurrent(context);
                } catch (...) {
                }
            }
        } back{p_PipelineContext_};
        writeRunner_(write);
    } else {
        write();
    }
    return written;
}

short VNTGraphFacade::imagesAvailable() const {
    short n = 0;
    for (short i = 0; i < 3; ++i)
        if (loaderHolds(i)) ++n;
    return n;
}

// Zero without a filter as well as for a generator; code that must tell the two apart looks at the
// filter itself.
short VNTGraphFacade::imagesNeeded() const {
    return p_ImageFilter_ ? short(p_ImageFilter_->numberOfImageInputs()) : 0;
}

// Each input needs its own slot filled: a two-input filter with images in slots 0 and 2 is not
// runnable, although two images are loaded.
bool VNTGraphFacade::IsRunnable() const {
    const short needed = imagesNeeded();
    if (needed > 0) {
        for (short i = 0; i < needed; ++i)
            if (!loaderHolds(i)) return false;
        return true;
    }
    return HasFilter() || imagesAvailable() > 0;
}

// A generator takes no image, so a loaded one does not count as the source while such a filter is
// set.
bool VNTGraphFacade::HasSourceImage() const {
    return loaderHolds(0) && !(p_ImageFilter_ && p_ImageFilter_->numberOfImageInputs() == 0);
}

// Takes the largest width and the largest height separately: for a two-input filter, 800 by 600
// and 640 by 1000 give 800 by 1000. Without a source image the size is 2000 by 2000.
size2 VNTGraphFacade::ImageSize() const {
    if (!HasSourceImage()) return size2(2000u, 2000u);
    size2 size = asLoader(p_FileLoader_[0])->size();
    const short needed = imagesNeeded(), available = imagesAvailable();
    for (short i = 1; i < 3; ++i) {
        if (needed <= i || available <= i) break;
        const size2 other = asLoader(p_FileLoader_[i])->size();
        size = size2(std::max(size.x, other.x), std::max(size.y, other.y));
    }
    return size;
}

// The unchecked cast relies on the constructor, which stores one of the two display classes in
// p_ImageDisplay_. Another kind of sink there would break this and the two methods below.
void VNTGraphFacade::SetBlendMode(bool alphaBlending) {
    static_cast<ImageDisplayBase*>(p_ImageDisplay_)
        ->setBlendMode(alphaBlending ? ImageDisplayBase::BLEND_ALPHA : ImageDisplayBase::BLEND_NONE);
}

bool VNTGraphFacade::IsAlphaBlending() const {
    return static_cast<const ImageDisplayBase*>(p_ImageDisplay_)->blendMode() == ImageDisplayBase::BLEND_ALPHA;
}

ImageDisplayBase* VNTGraphFacade::GetImageDisplay() {
    return static_cast<ImageDisplayBase*>(p_ImageDisplay_);
}

// Gives null for an index outside 0 to 2. The loader stays owned by the facade.
ImageFileLoaderInterface* VNTGraphFacade::GetFileLoader(short index) {
    return index >= 0 && index < 3 ? asLoader(p_FileLoader_[index]) : nullptr;
}

// Reaches the first loader and the filter set at the time of the call; the alpha nodes are left as
// they are.
void VNTGraphFacade::SetOutputPrecisionHint(ImageFilter::teOutputPrecisionHint hint) {
    outputPrecisionHint_ = hint;
    SetNodePrecisionHint(p_FileLoader_[0], hint);
    if (p_ImageFilter_) SetNodePrecisionHint(p_ImageFilter_, hint);
}

// The parameter is found by name and then cast to its exact value type, so a different type under
// that name fails loudly instead of being ignored.
void VNTGraphFacade::SetNodePrecisionHint(Dravel::Node* node, ImageFilter::teOutputPrecisionHint hint) {
    auto* pSource = dynamic_cast<ImageFilter*>(node);
    VNT_ENFORCE(pSource != nullptr, "pSource");
    auto* pParmPrecisionHint =
        dynamic_cast<Dravel::Parameter<ImageFilter::teOutputPrecisionHint>*>(pSource->parameter("OutputPrecisionHint"));
    VNT_ENFORCE(pParmPrecisionHint != nullptr, "pParmPrecisionHint");
    pParmPrecisionHint->setValue(hint);
}
