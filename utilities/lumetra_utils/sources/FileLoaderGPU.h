#pragma once
#include <cstdint>

#include "lumetra/filters/BufferGPU.h"
#include "lumetra/filters/CPU2GPU.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "utilities/lumetra_utils/sources/FileLoaderCPU.h"

namespace QEL {

// A file loader with a GPU image output: a FileLoaderCPU, an upload and a GPU
// buffer run as one node. The composite joins its controller only to hand it
// its three members; the buffer re-publishes the uploaded image until the
// next load, so an unchanged file is uploaded once.
class FileLoaderGPU : public ImageFilterGPU, public virtual ImageFileLoaderInterface {
public:
    FileLoaderGPU();
    ~FileLoaderGPU() override;

    void setController(Dravel::AbstractController& controller) override;
    BoundingRegion generated() const override { return loader_.generated(); }
    const BoundingRegion& domainOfDefinition() const override { return loader_.domainOfDefinition(); }
    const BoundingRegion& regionOfInterest() const override { return loader_.regionOfInterest(); }
    bool willRunInHardware() const override { return true; }

    void emit() override;
    void loadImage(const std::string& fileName, int channels, const float2& pixelSize) override {
        loader_.loadImage(fileName, channels, pixelSize);
    }
    std::string fileName() const override { return loader_.fileName(); }
    unsigned width() const override { return loader_.width(); }
    unsigned height() const override { return loader_.height(); }
    size2 size() const override { return loader_.size(); }
    unsigned channels() const override { return loader_.channels(); }

    const FileLoaderCPU& inputNode() const { return loader_; }

private:
    FileLoaderCPU loader_;
    CPU2GPU converter_;
    BufferGPU buffer_;
    // The loaded image waits for its upload; the converter's count when
    // it was last emitted for it.
    bool uploadPending_ = false;
    std::uint64_t uploadsBefore_ = 0;
};

} // namespace QEL
