#pragma once
#include <string>

#include "dravel/connectors/Inputs.h"
#include "dravel/data/ConstDataPointer.h"
#include "lumetra/nodes/ImageFilter.h"
#include "pellor/ImageCPU.h"
#include "utilities/lumetra_utils/sinks/ImageFileName.h"
#include "utilities/qel_png/FileReplacement.h"

namespace QEL {

// Sink that keeps the CPU image reaching it and writes it to a file on request.
class FileSaverCPU : public ImageFilter {
public:
    enum teFile8BitFormat { FILE_8BIT_PNG = 0,
                            FILE_8BIT_JPEG = 1 };

    FileSaverCPU();
    ~FileSaverCPU() override;

    // Writes the kept image: 8-bit formats as PNG or JPEG (by `format`), float
    // and half formats as EXR; the extension is appended unless the name has it
    // (in any case; .jpeg counts for JPEG). The file is replaced only by a
    // complete new one. `check`, when given, sees the final name first and
    // may stop the save. False without an image or when the check stops it;
    // a write that fails throws, saying why (QEL::ResourceException for a
    // file the writer refuses or cannot write). `stop` is asked before the
    // check, during the writing and last before the file is put in place: a
    // save it calls off throws QEL::CPURuntimeException (early termination)
    // and writes nothing.
    bool saveImage(std::string fileName, teFile8BitFormat format, const ImageSaveCheck& check = {},
                   const SaveStop& stop = {});
    // The name of the last save, extension included.
    const std::string& fileName() const { return fileName_; }
    const ImageCPU* image() const { return holder_.get(); }

    bool isReady() const override { return Dravel::Node::isReady(); }

protected:
    void internalProcess() override;

private:
    std::string fileName_;
    Dravel::ConstInput<ImageCPU> input_;
    Dravel::ConstDataPointer<ImageCPU> holder_;
};

// Writes an image (taken over) as the saver node writes it, through a one-off
// graph of a host input and a saver. Returns what `saveImage` returns.
bool SaveImageCPU(ImageCPU* image, const std::string& fileName, FileSaverCPU::teFile8BitFormat format,
                  const ImageSaveCheck& check = {}, const SaveStop& stop = {});

// Writes an image as EXR whatever its format, named and checked as the
// saver names and checks a float image: an 8-bit image as float values of
// 0 to 1, widened a band of rows at a time as they are written. Returns
// false when the check stops it; failures throw as the saver's do.
bool SaveImageCPUAsEXR(const ImageCPU& image, const std::string& fileName, const ImageSaveCheck& check = {},
                       const SaveStop& stop = {});

} // namespace QEL
