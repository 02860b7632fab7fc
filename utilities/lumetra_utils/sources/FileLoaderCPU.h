#pragma once
#include <string>

#include "dravel/connectors/Outputs.h"
#include "dravel/data/ConstDataPointer.h"
#include "lumetra/nodes/ImageFilter.h"
#include "pellor/ImageCPU.h"
#include "utilities/lumetra_utils/sources/ImageFileLoaderInterface.h"

namespace QEL {

// Source node that reads a PNG, JPEG or EXR file into a CPU image and
// publishes it once per emit() on "OutputImage".
class FileLoaderCPU : public ImageFilter, public ImageFileLoaderInterface {
public:
    FileLoaderCPU();
    ~FileLoaderCPU() override;

    // A new CPU image of the file, owned by the caller. The format follows the
    // file name's extension (.png, .jpg or .jpeg, .exr, in any case); a
    // request of 4 channels makes PNG images RGBA, JPEG accepts 0 or 3.
    static ImageCPU* LoadImageA(const std::string& fileName, int channels, float2 pixelSize);

    void loadImage(const std::string& fileName, int channels, const float2& pixelSize) override;
    std::string fileName() const override { return fileName_; }
    unsigned width() const override;
    unsigned height() const override;
    size2 size() const override;
    unsigned channels() const override;

    void emit() override;
    // True once after each load.
    bool hasBufferChanged() override;
    bool isReady() const override;
    BoundingRegion generated() const override;

protected:
    void internalProcess() override;

private:
    const ImageCPU& held() const;

    std::string fileName_;
    Dravel::ConstDataPointer<ImageCPU> holder_;
    bool processed_ = true;
    Dravel::ConstOutput<ImageCPU> output_;
    bool bufferChanged_ = true;
};

} // namespace QEL
