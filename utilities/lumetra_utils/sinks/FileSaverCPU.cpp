#include "utilities/lumetra_utils/sinks/FileSaverCPU.h"

#include "dravel/connectors/Connector.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "qel_core/Exceptions.h"
#include "utilities/qel_png/JPEG.h"
#include "utilities/qel_png/PNG.h"
#include "utilities/qel_png/exr/EXR.h"

namespace QEL {

FileSaverCPU::FileSaverCPU()
    : ImageFilter("FileSaveCPU"), input_("InputImage", this) {
    addImageInput(&input_);
}

FileSaverCPU::~FileSaverCPU() = default;

void FileSaverCPU::internalProcess() {
    holder_ = input_.dataPointer();
}

namespace {

// The writers read the image where it is (rows may be longer than the image
// is wide): no copy, and nothing here ever owns its memory. `eightBit` tells
// the 8-bit formats; `type` is the EXR type of the others.
PixelView viewOf(const ImageCPU& image, bool& eightBit, HDRPixelType& type) {
    PixelView view;
    view.pixels = static_cast<const unsigned char*>(image.pixels());
    view.width = int(image.width());
    view.height = int(image.height());
    view.rowBytes = image.rowBytes();
    eightBit = false;
    type = HDR_FLOAT;
    switch (image.pixelFormat()) {
    case ImageCPU::PIXEL_FORMAT_BGR8:
    case ImageCPU::PIXEL_FORMAT_RGB8:
    case ImageCPU::PIXEL_FORMAT_BGRA8:
    case ImageCPU::PIXEL_FORMAT_RGBA8:
        eightBit = true;
        view.channels = int(ImageCPU::ChannelCount(image.pixelFormat()));
        view.bgrOrder = image.pixelFormat() == ImageCPU::PIXEL_FORMAT_BGR8 ||
                        image.pixelFormat() == ImageCPU::PIXEL_FORMAT_BGRA8;
        break;
    case ImageCPU::PIXEL_FORMAT_RGB32F:
    case ImageCPU::PIXEL_FORMAT_RGBA32F:
        view.channels = int(ImageCPU::ChannelCount(image.pixelFormat()));
        view.valueBytes = 4;
        type = HDR_FLOAT;
        break;
    case ImageCPU::PIXEL_FORMAT_RGB16F:
    case ImageCPU::PIXEL_FORMAT_RGBA16F:
        view.channels = int(ImageCPU::ChannelCount(image.pixelFormat()));
        view.valueBytes = 2;
        type = HDR_HALF;
        break;
    case ImageCPU::PIXEL_FORMAT_UNDEFINED:
        QEL_THROW_INTERNAL("!\"PIXEL_FORMAT_UNDEFINED\"");
    default:
        QEL_THROW_INTERNAL(std::string("Not implemented: ") + "pixelFormat in saveImage()");
    }
    return view;
}

} // namespace

bool FileSaverCPU::saveImage(std::string fileName, teFile8BitFormat format, const ImageSaveCheck& check,
                             const SaveStop& stop) {
    if (!holder_) return false;
    bool eightBit = false;
    HDRPixelType type = HDR_FLOAT;
    const PixelView view = viewOf(*holder_, eightBit, type);
    const ImageFileChoice file =
        SavedImageFile(fileName, format == FILE_8BIT_PNG ? ImageFileFormat::PNG : ImageFileFormat::JPEG, !eightBit);
    // stopped already: no question about the name either
    throwIfStopped(stop);
    if (check && !check(file.name)) return false;
    fileName_ = file.name;
    switch (file.format) {
    case ImageFileFormat::EXR:
        return saveEXRImage(file.name, view, type, stop);
    case ImageFileFormat::PNG: {
        // The PNG writer reports by its result; the caller needs the reason
        // as the other writers give it.
        std::string why;
        if (!writePNG(file.name, view, &why, kFilePNGLevel, stop)) QEL_THROW_RESOURCE(why);
        return true;
    }
    case ImageFileFormat::JPEG:
        break;
    }
    // JPEG files have no alpha: the writer leaves the fourth channel out.
    return writeJPG(file.name, view, kFileJPEGQuality, stop);
}

bool SaveImageCPUAsEXR(const ImageCPU& image, const std::string& fileName, const ImageSaveCheck& check,
                       const SaveStop& stop) {
    bool eightBit = false;
    HDRPixelType type = HDR_FLOAT;
    const PixelView view = viewOf(image, eightBit, type);
    // the name as a float image's: ".exr" appended unless it is there
    const ImageFileChoice file = SavedImageFile(fileName, ImageFileFormat::PNG, true);
    throwIfStopped(stop);
    if (check && !check(file.name)) return false;
    return saveEXRImage(file.name, view, type, stop);
}

bool SaveImageCPU(ImageCPU* image, const std::string& fileName, FileSaverCPU::teFile8BitFormat format,
                  const ImageSaveCheck& check, const SaveStop& stop) {
    ControllerCPU controller;
    ImageCPUInput source;
    FileSaverCPU saver;
    Bedding bed(controller);
    controller.addNode(&source);
    controller.addNode(&saver);
    source.setImageCPUWithRegularOwnership(image);
    if (!Dravel::Connect(source.imageOutput(), saver.imageInput(0u)))
        throw InternalException(__FILE__, __LINE__, "saver.imageInput(0)->connect(source.imageOutput())");
    bed.plantMasterTree(saver);
    bed.computeRegions(BoundingRegion::everywhere());
    source.emit();
    bed.process();
    const bool saved = saver.saveImage(fileName, format, check, stop);
    controller.flushGraph();
    source.disconnect();
    saver.disconnect();
    controller.removeAllNodes();
    return saved;
}

} // namespace QEL
