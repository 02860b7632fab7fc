/*
 * Reads and writes JPEG files through the codec's class layer. A read takes the whole file into
 * memory, checks the header, and only then asks the destination for storage, into which the codec
 * decodes directly. loadJPG runs such a read into a buffer of its own and changes the caller's
 * record only after success. A write streams the encoded bytes through FileWriter into a
 * FileReplacement, which is committed last, once the encoder has finished.
 */
#include "utilities/qel_png/JPEG.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "jpeg_codec/ZVJPEGClasses.h"
#include "qel_core/Exceptions.h"
#include "utilities/qel_png/FileReplacement.h"
#include "utilities/qel_png/ImageFileInput.h"

namespace QEL {

namespace {

// The codec's tables are built once per process, before the first decode or
// encode; a function-local static makes that once-only and thread-safe.
void startCodec() {
    static const bool started = [] {
        ZVJPEGLibInit();
        std::atexit([] { ZVJPEGLibTerminate(); });
        return true;
    }();
    (void)started;
}

// The codec's output sink over the temporary file of a save.
class FileWriter : public ZVJPEG::Writer {
public:
    explicit FileWriter(FileReplacement* target)
        : target_(target) {}
    bool Write(const void* data, unsigned length, unsigned* written) override {
        if (!target_) return false;
        // a stop ends the encoding as a refused write does
        if (stopped_ || target_->stopped()) {
            // The flag stays set, so later calls refuse too, and writeJPG can tell a stop from a
            // failed write after the codec has thrown.
            stopped_ = true;
            return false;
        }
        const std::size_t n = std::fwrite(data, 1, length, target_->file());
        // A short write leaves its errno in the target, where writeJPG finds it as failure() when
        // the codec's exception arrives.
        if (n != length) target_->markFailed(errno);
        if (written) *written = unsigned(n);
        return n == length;
    }
    // The file is closed by the commit of the replacement.
    void Close() override {}
    bool Stopped() const { return stopped_; }

private:
    FileReplacement* target_;
    bool stopped_ = false;
};

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Owns the decoded pixels until loadJPG releases them; if the decoding fails first, the unique_ptr
// frees them.
class RecordDestination : public PixelDestination {
public:
    unsigned char* reserve(int w, int h, int c, int valueBytes) override {
        // The leading cast makes the whole product std::size_t: 40000 x 40000 x 3 is
        // 4,800,000,000, too much for int.
        buffer.reset(new unsigned char[std::size_t(w) * h * c * valueBytes]);
        width = w;
        height = h;
        channels = c;
        return buffer.get();
    }
    std::unique_ptr<unsigned char[]> buffer;
    int width = 0, height = 0, channels = 0;
};

} // namespace

bool readJPG(const char* fileName, PixelDestination& destination, std::string* error) {
    startCodec();
    std::FILE* f = openImageFile(fileName, error);
    if (!f) return false;
    std::vector<unsigned char> bytes;
    const unsigned long long size = openFileBytes(f);
    int readError = 0;
    // The decoder takes the length as unsigned, so a larger size would be cut: 4294967296 bytes
    // would become 0.
    if (size > 0xFFFFFFFFull) {
        std::fclose(f);
        setError(error, std::string("Cannot read JPEG file \"") + fileName + "\": the file is too large");
        return false;
    } else {
        bytes.resize(std::size_t(size));
        // A file that ends early may leave errno at 0; EIO then keeps readError nonzero, so the
        // short read still counts as a failure.
        if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) readError = errno ? errno : EIO;
    }
    std::fclose(f);
    if (readError) {
        setError(error, fileErrorText("Cannot read image file", fileName, readError));
        return false;
    }
    try {
        ZVJPEGDecodeOptions options;
        ZVJPEGDecodeOptionsInitDefault(&options);
        ZVJPEG::Decoder decoder(bytes.data(), unsigned(bytes.size()), options, true, nullptr);
        const ZVJPEGHeader header = decoder.ReadHeader(nullptr);
        // Colour files of three or four components (CMYK, YCCK) come out as
        // R, G, B: the codec converts; grey stays one channel.
        int channels = 0, colorSpace = 0;
        if (header.componentCount == 1) {
            channels = 1;
            colorSpace = ZVJPEG_CS_GREY;
        } else if (header.componentCount == 3 || header.componentCount == 4) {
            channels = 3;
            colorSpace = ZVJPEG_CS_RGB;
        } else {
            setError(error, std::string("Cannot read JPEG file \"") + fileName + "\": " +
                                std::to_string(header.componentCount) + " colour components are not supported");
            return false;
        }
        if (checkedImageBytes(header.width, header.height, channels, 1) == 0) {
            setError(error, std::string("Cannot read JPEG file \"") + fileName + "\": the image has no pixels");
            return false;
        }
        // Comes before reserve, so a small file whose header claims a huge image is refused before
        // its pixels are allocated.
        if (!plausibleImageForFile(checkedImageBytes(header.width, header.height, channels, 1), bytes.size())) {
            setError(error, std::string("Cannot read JPEG file \"") + fileName + "\": " + implausibleImageRefusal());
            return false;
        }
        // Only codec exceptions are caught below, so a std::bad_alloc thrown here passes to the
        // caller; loadJPG turns it into an error text.
        unsigned char* pixels = destination.reserve(header.width, header.height, channels, 1);
        ZVJPEGImageContent content = {};
        // The planes interleave in one buffer: with three channels they start at bytes 0, 1 and 2
        // and step by 3, so green of the second pixel lands at byte 4.
        for (int i = 0; i < channels; ++i) content.planes[i] = pixels + i;
        content.pixelStride = uint16_t(channels);
        content.rowStride = uint32_t(header.width) * uint32_t(channels);
        content.channelCount = uint8_t(channels);
        decoder.ReadContent(colorSpace, content);
    } catch (const ZVJPEG::Exception& e) {
        const char* why = e.what();
        std::string text = std::string("Cannot read JPEG file \"") + fileName + "\": ";
        if (e.Status() == ZVJPEG_WARN_DATA_ENDED || e.Status() == ZVJPEG_ERR_SCAN_DATA) {
            // No partial image: the rest would be invented, not read.
            text += "it is damaged: the data ends before the image is complete (truncated file?)";
        } else {
            // "std::exception" is a bare default text that gives no reason, so it is dropped.
            std::string reason = why && std::string(why) != "std::exception" ? why : "";
            if (e.NotSupported()) {
                // The codec's reason begins with the words this text says already.
                text += "it uses a JPEG feature that is not supported";
                const std::string lead = "not supported: ";
                // Only a leading match is cut: "not supported: abc" ends up as "(abc)".
                if (reason.rfind(lead, 0) == 0) reason.erase(0, lead.size());
            } else {
                text += "it is damaged";
            }
            if (!reason.empty()) text += " (" + reason + ")";
        }
        setError(error, text);
        return false;
    }
    return true;
}

bool loadJPG(const char* fileName, ImageFileData* data, std::string* error) {
    RecordDestination destination;
    try {
        if (!readJPG(fileName, destination, error)) return false;
    } catch (const std::bad_alloc&) {
        setError(error, notEnoughMemoryText(fileName));
        return false;
    }
    // The result adopts the released buffer. After the swaps it holds the record's former pixels
    // and frees them on return, so all four members must be swapped together.
    ImageFileData result(destination.buffer.release(), destination.width, destination.height, destination.channels);
    std::swap(data->width, result.width);
    std::swap(data->height, result.height);
    std::swap(data->channels, result.channels);
    std::swap(data->pixels, result.pixels);
    return true;
}

bool writeJPG(const std::string& fileName, const PixelView& v, int quality, const SaveStop& stop) {
    startCodec();
    // The codec's header keeps width and height in 16 bits each.
    if (v.valueBytes != 1 || (v.channels != 3 && v.channels != 4) || !v.pixels || v.width <= 0 || v.height <= 0 ||
        v.width > 0xFFFF || v.height > 0xFFFF || v.rowBytes < std::size_t(v.width) * v.channels ||
        v.rowBytes > 0xFFFFFFFFu)
        QEL_THROW_PARAMETER("Cannot write JPEG file \"" + fileName + "\": a JPEG file cannot hold an image of " +
                            std::to_string(v.width) + " x " + std::to_string(v.height) + " pixels of " +
                            std::to_string(v.channels) + " channels");
    ZVJPEGEncodeOptions options;
    ZVJPEGEncodeOptionsInitDefault(&options);
    options.quality = quality;
    // Asked before the FileReplacement exists, so a save already called off gets no further.
    throwIfStopped(stop);
    FileReplacement target(fileName, stop);
    FileWriter writer(&target);
    try {
        ZVJPEG::Encoder encoder(writer, options);
        ZVJPEGImageContent content = {};
        // With bgrOrder the red plane starts at byte 2 and blue at byte 0 of each pixel.
        const int order[3] = {v.bgrOrder ? 2 : 0, 1, v.bgrOrder ? 0 : 2};
        for (int i = 0; i < 3; ++i) content.planes[i] = const_cast<unsigned char*>(v.pixels) + order[i];
        // A stride of 4 with three planes steps over the fourth value.
        content.pixelStride = uint16_t(v.channels);
        content.rowStride = uint32_t(v.rowBytes);
        content.channelCount = 3;
        // Height goes in the upper 16 bits and width in the lower: 640 x 480 gives 0x01E00280. The
        // size check above keeps either from spilling over.
        encoder.WriteContent(uint32_t(v.height) << 16 | uint32_t(v.width), 3, ZVJPEG_CS_RGB, content);
    } catch (const ZVJPEG::Exception&) {
        // The stop is tested first, then a failed write; other codec exceptions pass on unchanged.
        if (writer.Stopped()) throwSaveStopped();
        // A refused write stops the codec with a bare status; say what happened.
        if (target.failure()) QEL_THROW_RESOURCE(fileErrorText("Cannot write", fileName, target.failure()));
        throw;
    }
    // Reached only when the encoding threw nothing; the encoder, local to the try block, is
    // already destroyed.
    target.commit();
    return true;
}

bool saveJPG(const char* fileName, const ImageFileData& data) {
    PixelView v;
    v.pixels = data.pixelData();
    v.width = data.width;
    v.height = data.height;
    v.channels = data.channels;
    // Negative sizes count as 0 here, since a cast to std::size_t would make them huge; writeJPG
    // then refuses them. It also refuses one-channel records, such as loadJPG makes from grey
    // files.
    v.rowBytes = std::size_t(data.width > 0 ? data.width : 0) * std::size_t(data.channels > 0 ? data.channels : 0);
    return writeJPG(fileName, v);
}

} // namespace QEL
