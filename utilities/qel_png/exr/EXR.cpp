#include "utilities/qel_png/exr/EXR.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "qel_core/Exceptions.h"
#include "qel_core/Half.h"
#include "utilities/qel_png/FileReplacement.h"
#include "utilities/qel_png/ImageFileInput.h"
#include "utilities/qel_png/exr/EXRChunkReader.h"
#include "utilities/qel_png/exr/EXRHeaderCheck.h"
#include "utilities/qel_png/exr/ReplacementStream.h"

namespace QEL {

namespace {

const char* const kTypeRefusal =
    "Unsupported HDR File format.  The file must have only 16 bit float or 32 bit floats as channel types.";

// The four bytes every OpenEXR file starts with.
bool verifyExrFile(const char* fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    unsigned char magic[4];
    if (!in.read(reinterpret_cast<char*>(magic), 4)) return false;
    return magic[0] == 0x76 && magic[1] == 0x2f && magic[2] == 0x31 && magic[3] == 0x01;
}

template <typename T>
HDRPixelType readPixels(Imf::InputFile& file, Imf::PixelType type, PixelDestination& destination) {
    if (!file.isComplete()) QEL_THROW_INTERNAL("file.isComplete()");
    const Imath::Box2i window = file.header().dataWindow();
    const long long width = (long long)window.max.x - window.min.x + 1;
    const long long height = (long long)window.max.y - window.min.y + 1;
    const Imf::ChannelList& list = file.header().channels();
    for (const char* name : {"R", "G", "B"}) {
        const Imf::Channel* channel = list.findChannel(name);
        if (!channel) QEL_THROW_INTERNAL("Enforce channelPtr != NULL");
        if (channel->type != type) QEL_THROW_INTERNAL("Heterogenous pixel types in EXR image.  Unsupported format.");
    }
    const int channels = list.findChannel("A") ? 4 : 3;
    // The sizes come from the file: checked before any byte count is formed.
    if (checkedImageBytes(width, height, channels, int(sizeof(T))) == 0)
        QEL_THROW_PARAMETER(std::string("Cannot read EXR file \"") + file.fileName() + "\": " + imageSizeRefusal());
    unsigned char* pixels = destination.reserve(int(width), int(height), channels, int(sizeof(T)));
    const std::size_t xStride = std::size_t(channels) * sizeof(T);
    const std::size_t yStride = xStride * std::size_t(width);
    Imf::FrameBuffer frame;
    const char* names[4] = {"R", "G", "B", "A"};
    for (int c = 0; c < channels; ++c)
        frame.insert(names[c], Imf::Slice::Make(type, pixels + c * sizeof(T), window, xStride, yStride, 1, 1, 0.0));
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
    return sizeof(T) == 2 ? HDR_HALF : HDR_FLOAT;
}

class RecordDestination : public PixelDestination {
public:
    unsigned char* reserve(int w, int h, int c, int valueBytes) override {
        buffer.reset(new unsigned char[std::size_t(w) * h * c * valueBytes]);
        width = w;
        height = h;
        channels = c;
        return buffer.get();
    }
    std::unique_ptr<unsigned char[]> buffer;
    int width = 0, height = 0, channels = 0;
};

template <typename T>
void writePixels(const std::string& fileName, const PixelView& v, Imf::PixelType type) {
    Imf::Header header(v.width, v.height, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
    const char* names[4] = {"R", "G", "B", "A"};
    for (int c = 0; c < v.channels; ++c) header.channels().insert(names[c], Imf::Channel(type, 1, 1));
    FileReplacement target(fileName);
    {
        ReplacementStream stream(target);
        Imf::OutputFile file(stream, header, Imf::globalThreadCount());
        Imf::FrameBuffer frame;
        const std::size_t xStride = std::size_t(v.channels) * sizeof(T);
        for (int c = 0; c < v.channels; ++c)
            frame.insert(names[c], Imf::Slice(type, (char*)(v.pixels + c * sizeof(T)), xStride, v.rowBytes, 1, 1, 0.0));
        file.setFrameBuffer(frame);
        file.writePixels(v.height);
    }
    if (std::fflush(target.file()) != 0) target.markFailed(errno);
    if (!target.failure() && !verifyExrFile(target.temporaryName().c_str()))
        QEL_THROW_INTERNAL("verifyExrFile( sFileName.c_str() )");
    target.commit();
}

bool endsWithNoCase(const std::string& name, const char* ending) {
    const std::size_t n = std::strlen(ending);
    return name.size() >= n && strncasecmp(name.c_str() + name.size() - n, ending, n) == 0;
}

// Part 0 through the core library, which sizes every buffer by the chunk at
// hand; the same checks, in the same order and with the same texts, as
// readPixels.
HDRPixelType readChunks(EXRChunkReader& reader, unsigned long long tableStart, const std::string& fileName,
                        PixelDestination& destination) {
    const int red = reader.channelType("R");
    if (red == EXRChunkReader::kMissing) QEL_THROW_INTERNAL("Unsupported HDR pixel format: red channel not found.");
    if (red != int(Imf::HALF) && red != int(Imf::FLOAT)) QEL_THROW_INTERNAL(kTypeRefusal);
    if (!reader.complete(tableStart)) QEL_THROW_INTERNAL("file.isComplete()");
    for (const char* name : {"G", "B"}) {
        const int type = reader.channelType(name);
        if (type == EXRChunkReader::kMissing) QEL_THROW_INTERNAL("Enforce channelPtr != NULL");
        if (type != red) QEL_THROW_INTERNAL("Heterogenous pixel types in EXR image.  Unsupported format.");
    }
    const int valueBytes = red == int(Imf::HALF) ? 2 : 4;
    const int channels = reader.channelType("A") != EXRChunkReader::kMissing ? 4 : 3;
    if (checkedImageBytes(reader.width(), reader.height(), channels, valueBytes) == 0)
        QEL_THROW_PARAMETER("Cannot read EXR file \"" + fileName + "\": " + imageSizeRefusal());
    reader.read(red, destination);
    return valueBytes == 2 ? HDR_HALF : HDR_FLOAT;
}

} // namespace

HDRPixelType readEXRImage(const std::string& fileName, PixelDestination& destination) {
    try {
        std::string error;
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(openImageFile(fileName.c_str(), &error), std::fclose);
        if (!f) QEL_THROW_PARAMETER(error);
        if (!verifyExrFile(fileName.c_str())) QEL_THROW_INTERNAL("verifyExrFile( sFileName.c_str() )");
        const unsigned long long fileBytes = openFileBytes(f.get());
        const unsigned long long tableStart = checkEXRHeaders(f.get(), fileBytes, fileName);
        EXRChunkReader reader(f.get(), fileBytes, fileName);
        if (reader.decodes()) return readChunks(reader, tableStart, fileName, destination);
    } catch (const std::bad_alloc&) {
        QEL_THROW_RESOURCE(notEnoughMemoryText(fileName));
    }
    // DWA and headers the core library refuses: the classic reader, whose
    // buffers follow the compression's nominal chunk and the tile size
    // (README, limits).
    try {
        Imf::InputFile file(fileName.c_str(), Imf::globalThreadCount());
        const Imf::Channel* red = file.header().channels().findChannel("R");
        if (!red) QEL_THROW_INTERNAL("Unsupported HDR pixel format: red channel not found.");
        if (red->type == Imf::HALF) return readPixels<QEL::half>(file, Imf::HALF, destination);
        if (red->type == Imf::FLOAT) return readPixels<float>(file, Imf::FLOAT, destination);
    } catch (const std::bad_alloc&) {
        QEL_THROW_RESOURCE(notEnoughMemoryText(fileName));
    }
    QEL_THROW_INTERNAL(kTypeRefusal);
}

void loadEXRImage(const std::string& fileName, HDRImageData& data) {
    RecordDestination destination;
    const HDRPixelType type = readEXRImage(fileName, destination);
    QEL_ENFORCE(destination.buffer.get() != NULL);
    data.setNewData(destination.buffer.release());
    data.width_ = destination.width;
    data.height_ = destination.height;
    data.channels_ = destination.channels;
    data.pixelType_ = type;
    if (!data.pixelData()) QEL_THROW_INTERNAL("Enforce hdrData.pixelData() != NULL");
    if (data.channels_ == 0) QEL_THROW_INTERNAL("hdrData.channels_ != 0");
    if (data.height_ == 0) QEL_THROW_INTERNAL("hdrData.height_ != 0");
    if (data.width_ == 0) QEL_THROW_INTERNAL("hdrData.width_ != 0");
}

bool writeEXRImage(const std::string& fileName, const PixelView& v, HDRPixelType type) {
    if (type != HDR_HALF && type != HDR_FLOAT) QEL_THROW_INTERNAL(kTypeRefusal);
    if (v.channels != 3 && v.channels != 4) QEL_THROW_INTERNAL("saveHDRImage: Unsupported channel count.");
    if (v.valueBytes != (type == HDR_FLOAT ? 4 : 2)) QEL_THROW_INTERNAL("saveHDRImage: Unsupported pixelTypes count.");
    if (v.width <= 0 || v.height <= 0) QEL_THROW_INTERNAL("saveHDRImage: empty image");
    if (!v.pixels) QEL_THROW_INTERNAL("Enforce hdrData.pixelData() != NULL");
    if (fileName.empty()) QEL_THROW_INTERNAL("!fileName.empty()");
    if (type == HDR_FLOAT)
        writePixels<float>(fileName, v, Imf::FLOAT);
    else
        writePixels<QEL::half>(fileName, v, Imf::HALF);
    return true;
}

bool saveEXRImage(const std::string& fileName, const PixelView& v, HDRPixelType type) {
    if (!endsWithNoCase(fileName, ".exr")) QEL_THROW_INTERNAL("HDR image must be saved with a .exr extension");
    // OpenEXR's global thread count is the process's (a host's reads use it
    // too): a save writes with it and leaves it as it is.
    return writeEXRImage(fileName, v, type);
}

bool saveEXRImage(const std::string& fileName, const HDRImageData& data) {
    if (data.pixelType_ != HDR_HALF && data.pixelType_ != HDR_FLOAT) QEL_THROW_INTERNAL(kTypeRefusal);
    PixelView v;
    v.pixels = data.pixelData();
    v.width = data.width_;
    v.height = data.height_;
    v.channels = data.channels_;
    v.valueBytes = data.pixelType_ == HDR_FLOAT ? 4 : 2;
    v.rowBytes = std::size_t(v.width > 0 ? v.width : 0) * std::size_t(v.channels > 0 ? v.channels : 0) * v.valueBytes;
    return saveEXRImage(fileName, v, data.pixelType_);
}

void loadEXRImageConvertFloat(const std::string& fileName, HDRImageData& data) {
    loadEXRImage(fileName, data);
    if (data.pixelType_ == HDR_FLOAT) return;
    const std::size_t count = std::size_t(data.width_) * data.height_ * data.channels_;
    auto* out = new (std::nothrow) unsigned char[count * 4];
    if (!out) QEL_THROW_RESOURCE(notEnoughMemoryText(fileName));
    const auto* in = reinterpret_cast<const QEL::half*>(data.pixelData());
    float* f = reinterpret_cast<float*>(out);
    for (std::size_t i = 0; i < count; ++i) f[i] = float(in[i]);
    data.setNewData(out);
    data.pixelType_ = HDR_FLOAT;
}

} // namespace QEL
