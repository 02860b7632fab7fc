#pragma once
// The one viewing graph of the toolkit: up to three file loaders, optional
// add-alpha and premultiply nodes per input, the filter (a compiled kernel or
// a library node), an optional unpremultiply node and the display node the
// image view draws. GPU or CPU, fixed for the facade's life. One thread at a
// time: the GUI thread, or a worker the GUI thread waits on while a CPU frame
// renders (only RequestStop may be called from another thread meanwhile).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "lumetra/nodes/ImageFilter.h"
#include "qel_core/Regions.h"
#include "qel_core/Vectors.h"
#include "utilities/lumetra_utils/sinks/ImageFileName.h"
#include "utilities/wxqelwidgets/PerformanceMonitor.h"

namespace QEL {
class Bedding;
class LumetraController;
class ImageDisplayBase;
class ImageFileLoaderInterface;
namespace OGL {
class Context;
}
namespace Dravel {
class NodeMetaData;
}
namespace Tansic {
class Kernel;
}
} // namespace QEL

class VNTGraphFacade {
public:
    // Builds and wires the graph; GPU mode shares objects with `viewContext`.
    // A failure cleans up and throws the library's exception.
    VNTGraphFacade(QEL::OGL::Context* viewContext, bool cpuMode);
    virtual ~VNTGraphFacade();
    VNTGraphFacade(const VNTGraphFacade&) = delete;
    VNTGraphFacade& operator=(const VNTGraphFacade&) = delete;

    // Replaces the filter by a node running `kernel`; 0 (1, the GPU node
    // cannot run it in hardware, is no longer known here: the driver's
    // compile and link come with the first frame, off the calling thread,
    // and a refusal of the driver's comes out of Render as
    // QEL::Tansic::GLSLProgramRefused). A kernel whose image inputs are not
    // all loaded is refused and the graph stays as it was.
    int SetKernel(boost::shared_ptr<QEL::Tansic::Kernel> kernel);
    // Replaces the filter by a node the node library makes from `metadata`.
    void SetNodeByMetaData(QEL::Dravel::NodeMetaData* metadata);
    // No filter: loader 0 straight to the display.
    void ClearFilter();
    void SetPremultiply(bool premultiply);
    void SetAddAlphaChannel(bool addAlpha);

    // Loads a file into loader `index` (0..2; a larger one does nothing).
    // `fileFormat` must be 0..2; the format comes from the file name.
    void LoadImage(const std::string& path, int fileFormat, short index, QEL::float2 pixelSize);
    // Renders the region of interest (view pixels). A stop requested before
    // or during the frame ends it with CPURuntimeException
    // EARLY_TERMINATION_REQUESTED; the graph can render the next frame.
    void Render(const QEL::BoundingRegion& regionOfInterest, QEL::float2 pixelSize);

    // Stops the frame in progress (any thread): CPU kernels stop between rows
    // and inside their loops. Stays set until ClearStop, which the caller
    // calls before the next frame.
    void RequestStop() { stop_ = 1; }
    void ClearStop() { stop_ = 0; }
    bool StopRequested() const { return stop_ != 0; }
    // GPU mode: called between the bands in which a long GPU frame is drawn,
    // on the rendering thread (the window answers its events there). It must
    // not touch the graph. Empty: nothing; CPU mode: never called.
    // A save calls it after each node of its graph as well.
    void SetBetweenBands(std::function<void()> betweenBands);
    // Runs the write of a save (the rendered image encoded and its file put
    // in place: no graph, no OpenGL) as the caller wishes; a window runs it
    // on another thread and answers its events meanwhile. Empty: on the
    // thread that renders. SaveWriting() is true while the write runs.
    using WriteRunner = std::function<void(const std::function<void()>& write)>;
    void SetWriteRunner(WriteRunner runner) { writeRunner_ = std::move(runner); }
    bool SaveWriting() const { return writing_; }

    // Frame timing: the caller marks the start of a frame and the moment it
    // is shown (processed, uploaded, drawn and swapped), so the rate is that
    // of the frames the user sees. A frame of continuous rendering counts
    // from its start to the start of the next one, the event loop's time
    // between them included; its sample is taken when the next frame starts,
    // or when the chain breaks (then its own time counts). A new kernel or
    // image starts a new sample window.
    void StartFrameTime(bool continuous = false);
    void StopFrameTime();
    // Continuous rendering paused (a box, a command, no idle frame).
    void BreakFrameChain();
    void ResetFrameTime();
    // The statistics themselves (tests give them exact samples).
    PerformanceMonitor& FrameTimes() { return performanceMonitor_; }
    // Writes the whole output image; false on failure. `eightBitAsJPEG`
    // chooses JPEG over PNG for 8-bit output; float output goes to EXR.
    // `check` sees the final file name before anything is written and may stop the save.
    // A stop requested before the file is in place (it is not cleared here:
    // the caller clears it before, as for a frame), during the render, the
    // encoding or the write, ends the save with nothing written: false, and
    // SaveStopped() says so. One requested later leaves the file whole and
    // StopRequested() set.
    bool SaveImage(const std::string& path, bool eightBitAsJPEG, const QEL::ImageSaveCheck& check = {});
    // Writes the whole output image as EXR whatever its precision: 8-bit
    // output is widened to float first (exactly, value / 255).
    bool SaveImageAsEXR(const std::string& path, const QEL::ImageSaveCheck& check = {});
    // Why the last save returned false (the writer's reason, for instance
    // "the file is write-protected"); empty after a save that wrote its file
    // or that the check stopped.
    const std::string& SaveError() const { return saveError_; }
    // The last save ended on a stop, with nothing written.
    bool SaveStopped() const { return saveStopped_; }

    bool IsRunnable() const;
    short imagesAvailable() const;
    short imagesNeeded() const;
    bool HasFilter() const { return p_ImageFilter_ != nullptr; }
    double FramesPerSecond() const { return performanceMonitor_.FramesPerSecond(); }
    // The next frame takes no frame-time sample (dialogs, file work).
    void SkipNextFrameTime();
    bool IsCPUMode() const { return bCPUMode_; }
    void SetBlendMode(bool alphaBlending);
    bool IsAlphaBlending() const;
    void SetOutputPrecisionHint(QEL::ImageFilter::teOutputPrecisionHint hint);
    QEL::ImageFilter::teOutputPrecisionHint OutputPrecisionHint() const { return outputPrecisionHint_; }
    QEL::ImageDisplayBase* GetImageDisplay();
    QEL::ImageFilter* GetImageFilter() { return p_ImageFilter_; }
    QEL::ImageFileLoaderInterface* GetFileLoader(short index);
    bool Premultiply() const { return bPremultiply_; }
    bool AddAlphaChannel() const { return bAddAlphaChannel_; }
    // Size of the output image: the loaded image(s), or 2000 x 2000 without one.
    QEL::size2 ImageSize() const;

    // The built-in kernel that gives a three-channel image alpha 1.
    static const char* AddAlphaKernelSource();

private:
    void FlushGraph();
    void ConnectGraph();
    // Rewires after a change; when wiring fails, `undo` restores the earlier
    // state, which is wired again, and the failure is rethrown.
    template <class Undo>
    void Rewire(Undo undo);
    void ConnectInput(short index);
    void EmitFileLoader(QEL::ImageFilter* loader);
    QEL::ImageFilter* CreateNodeByClientID(const std::string& clientID);
    void SetNodePrecisionHint(QEL::Dravel::Node* node, QEL::ImageFilter::teOutputPrecisionHint hint);
    bool HasSourceImage() const;
    bool SaveWholeOutput(const std::string& path, bool eightBitAsJPEG, bool asFloat, const QEL::ImageSaveCheck& check);
    bool RenderFullRegion(const std::string& path, bool eightBitAsJPEG, bool asFloat, const QEL::ImageSaveCheck& check);
    static void RegisterAddAlphaKernel();
    bool loaderHolds(short index) const;
    QEL::ImageFilter* outputNode();
    void destroyNodes();

    PerformanceMonitor performanceMonitor_;
    // The last frame of continuous rendering, whose sample waits for the next start.
    bool chainOpen_ = false;
    std::int64_t chainStart_ = 0, chainEnd_ = 0;
    std::int64_t frameStart_ = 0;
    bool frameContinuous_ = false;
    QEL::ImageFilter::teOutputPrecisionHint outputPrecisionHint_;
    QEL::OGL::Context* p_PipelineContext_;
    QEL::LumetraController* p_PipelineController_;
    QEL::Bedding* p_Bedding_;
    QEL::ImageFilter* p_FileLoader_[3];
    QEL::ImageFilter* p_PreMultiply_[3];
    QEL::ImageFilter* p_AddAlpha_[3];
    QEL::ImageFilter* p_ImageDisplay_;
    QEL::ImageFilter* p_ImageFilter_;
    QEL::ImageFilter* p_UnPreMultiply_;
    bool bSkipFrameTime_;
    bool bCPUMode_;
    bool bPremultiply_;
    bool bAddAlphaChannel_;
    // Read by the kernel runtimes on the rendering thread; set from the GUI.
    std::atomic<std::int32_t> stop_{0};
    std::string saveError_;
    bool saveStopped_ = false;
    std::function<void()> betweenBands_;
    WriteRunner writeRunner_;
    std::atomic<bool> writing_{false};
};
