#include "utilities/qel_png/exr/EXR.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <ImfTiledInputFile.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "qel_core/Exceptions.h"
#include "qel_core/Half.h"
#include "utilities/qel_png/FileReplacement.h"
#include "utilities/qel_png/ImageFileInput.h"
#include "utilities/qel_png/RowAssembler.h"
#include "utilities/qel_png/exr/ChunkInputStream.h"
#include "utilities/qel_png/exr/ChunkTable.h"
#include "utilities/qel_png/exr/ClassicChunkCheck.h"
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

// OpenEXR's classic reader sizes what it allocates per chunk by the
// compression's nominal chunk, whatever the image's own size: the chunk's
// lines of the image's width for scan lines, the full tile for tiles (DWA
// also the tile's lines of the image's width), each sample of every channel.
// That nominal chunk may hold what the file's bytes can unpack to, at the
// compression's best ratio, or the floor below; never more than the ceiling.
// OpenEXR allocates up to four times the nominal chunk for a DWA chunk whose
// channel rules make its channels run-length coded, twice in one allocation, and
// works those sizes out in int. The ceiling leaves room for DWAB images
// 65,536 pixels wide in float RGBA (DWAA: 524,288).
constexpr unsigned long long kNominalFloor = 16ull << 20;
constexpr unsigned long long kNominalCeiling = 256ull << 20;

bool isDWA(const EXRPartShape& part) {
    return part.compression == int(Imf::DWAA_COMPRESSION) || part.compression == int(Imf::DWAB_COMPRESSION);
}

void boundNominalChunk(const EXRPartShape& part, unsigned long long fileBytes, const std::string& fileName) {
    const bool dwa = isDWA(part);
    const long long across = part.tiled ? (dwa ? std::max(part.width, part.tileWidth) : part.tileWidth) : part.width;
    const unsigned __int128 area =
        (unsigned __int128)across * (unsigned long long)(part.tiled ? part.tileHeight : part.chunkLines);
    const unsigned __int128 nominal = area * (unsigned long long)part.pixelBytes;
    // OpenEXR holds a tile's bytes in an int: its classic reader refuses
    // larger tiles, which only a damaged header gives.
    if (part.tiled && (unsigned __int128)(unsigned long long)part.tileWidth * (unsigned long long)part.tileHeight *
                              (unsigned long long)part.pixelBytes >
                          (unsigned __int128)INT_MAX)
        QEL_THROW_PARAMETER("Cannot read EXR file \"" + fileName +
                            "\": its tiles are larger than any EXR file holds (damaged)");
    if (nominal > kNominalCeiling) {
        // Valid files of such chunks exist: the limit is this program's.
        const unsigned __int128 megabytes = (nominal + (1u << 20) - 1) >> 20;
        const std::string size = megabytes > 1000000000u ? std::string("more than 1,000,000,000")
                                                         : std::to_string((unsigned long long)megabytes);
        QEL_THROW_PARAMETER("Cannot read EXR file \"" + fileName + "\": its chunks of " + size +
                            " MB are larger than this program reads, 256 MB");
    }
    const unsigned __int128 holds = (unsigned __int128)fileBytes * part.ratio;
    if (nominal > std::max<unsigned __int128>(kNominalFloor, holds))
        QEL_THROW_PARAMETER("Cannot read EXR file \"" + fileName +
                            "\": the file is too short for the chunks its header describes (damaged or cut short)");
}

int32_t le32(const unsigned char* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// A chunk's pixels: columns x0 to x1 and rows y0 to y1 of the data window.
struct ChunkPixels {
    long long x0, y0, x1, y1;
};

// Refuses a chunk of part 0 before OpenEXR's classic reader decodes it, when
// the reader would leave bytes of its pixels unwritten or read them from
// past the chunk (ClassicChunkCheck.h). The chunk's leader, just before its
// data, is the chunk the reader asked for (it compares them before it reads
// the data): it gives the chunk's pixels, returned when the chunk passes.
ChunkPixels checkChunkAt(std::FILE* f, const EXRPartShape& part, const std::string& fileName, std::uint64_t at,
                         const char* data, std::size_t n, ClassicChunkScratch& scratch,
                         RestoredChunk* restored = nullptr) {
    auto refuse = [&](const std::string& reason) {
        QEL_THROW_PARAMETER("Cannot read EXR file \"" + fileName + "\": " + reason);
    };
    const std::size_t leader = part.tiled ? 20 : 8; // after the part's number in a multi-part file
    unsigned char b[20];
    if (at < leader || ::pread(::fileno(f), b, leader, off_t(at - leader)) != ssize_t(leader) ||
        le32(b + leader - 4) != int32_t(n))
        refuse("a chunk's leader is damaged");
    const long long xMax = part.xMin + part.width - 1, yMax = part.yMin + part.height - 1;
    long long x0 = part.xMin, y0 = 0, x1 = xMax, y1 = 0;
    if (part.tiled) {
        // The loader reads the full-resolution level alone.
        if (le32(b + 8) != 0 || le32(b + 12) != 0) refuse("a chunk's leader is damaged");
        x0 = part.xMin + (long long)le32(b) * part.tileWidth;
        y0 = part.yMin + (long long)le32(b + 4) * part.tileHeight;
        x1 = std::min(x0 + part.tileWidth - 1, xMax);
        y1 = std::min(y0 + part.tileHeight - 1, yMax);
    } else {
        y0 = le32(b);
        y1 = std::min(y0 + part.chunkLines - 1, yMax);
    }
    const std::string reason = checkClassicChunk(part.compression, reinterpret_cast<const unsigned char*>(data), n,
                                                 part.channels, x0, y0, x1, y1, scratch, restored);
    if (!reason.empty()) refuse(reason);
    return {x0, y0, x1, y1};
}

// The reader's checks, in their order and with their texts (the chunk reader
// makes them too).
struct ClassicImage {
    Imath::Box2i window;
    long long width = 0, height = 0;
    int channels = 0;
};

template <typename File>
ClassicImage checkClassic(File& file, Imf::PixelType type, int valueBytes) {
    if (!file.isComplete()) QEL_THROW_INTERNAL("file.isComplete()");
    ClassicImage image;
    image.window = file.header().dataWindow();
    image.width = (long long)image.window.max.x - image.window.min.x + 1;
    image.height = (long long)image.window.max.y - image.window.min.y + 1;
    const Imf::ChannelList& list = file.header().channels();
    for (const char* name : {"R", "G", "B"}) {
        const Imf::Channel* channel = list.findChannel(name);
        if (!channel) QEL_THROW_INTERNAL("Enforce channelPtr != NULL");
        if (channel->type != type) QEL_THROW_INTERNAL("Heterogenous pixel types in EXR image.  Unsupported format.");
    }
    image.channels = list.findChannel("A") ? 4 : 3;
    // The sizes come from the file: checked before any byte count is formed.
    if (checkedImageBytes(image.width, image.height, image.channels, valueBytes) == 0)
        QEL_THROW_PARAMETER(std::string("Cannot read EXR file \"") + file.fileName() + "\": " + imageSizeRefusal());
    return image;
}

// Reads the image `bandLines` rows at a time (rows of whole chunks) into a
// destination that is reserved once a quarter of it has decoded, or at once
// for a file of `fileBytes` large enough (RowAssembler.h): a damaged file
// costs what its decoded chunks hold. readBand(first, last) reads the data
// window's rows first to last into the frame buffer set on the file. The
// pixels of each chunk are `checked` (RowAssembler::checked()) as it passes
// its check.
template <typename File, typename ReadBand>
void readInBands(File& file, Imf::PixelType type, int valueBytes, const ClassicImage& image, long long bandLines,
                 unsigned long long fileBytes, ChunkInputStream& stream, PixelDestination& destination,
                 RowAssembler*& checked, ReadBand readBand) {
    RowAssembler rows(destination, std::uint32_t(image.width), std::uint32_t(image.height), image.channels, valueBytes,
                      false, fileBytes);
    rows.waitForChecks();
    checked = &rows;
    struct Forget {
        RowAssembler*& rows;
        ~Forget() { rows = nullptr; }
    } forget{checked};
    const std::size_t xStride = std::size_t(image.channels) * std::size_t(valueBytes);
    const std::size_t yStride = xStride * std::size_t(image.width);
    const char* names[4] = {"R", "G", "B", "A"};
    for (long long y = 0; y < image.height; y += bandLines) {
        const long long lines = std::min(bandLines, image.height - y);
        unsigned char* band = rows.next(std::uint32_t(lines));
        const Imath::V2i origin(image.window.min.x, int(image.window.min.y + y));
        Imf::FrameBuffer frame;
        for (int c = 0; c < image.channels; ++c)
            frame.insert(names[c], Imf::Slice::Make(type, band + c * valueBytes, origin, image.width, lines, xStride,
                                                    yStride, 1, 1, 0.0));
        file.setFrameBuffer(frame);
        readBand(origin.y, int(origin.y + lines - 1));
        stream.release();
        rows.done(std::uint32_t(lines));
    }
    rows.finish();
}

// Where OpenEXR reads the data size of each chunk of part 0's
// full-resolution level, from the offset table (checked before: its first
// entries are those chunks' places); ascending. Empty when it cannot be read.
std::vector<std::uint64_t> sizeFieldsOf(std::FILE* f, unsigned long long tableStart, const EXRPartShape& part) {
    const long long count =
        part.tiled ? ((part.width + part.tileWidth - 1) / part.tileWidth) * ((part.height + part.tileHeight - 1) / part.tileHeight)
                   : (part.height + part.chunkLines - 1) / part.chunkLines;
    std::vector<unsigned char> table(static_cast<std::size_t>(count) * 8);
    if (::pread(::fileno(f), table.data(), table.size(), off_t(tableStart)) != ssize_t(table.size())) return {};
    // The chunk's leader: the part's number in a file of several, its place
    // (a line, or a tile's four numbers), then the size.
    const std::uint64_t before = (part.multipart ? 4 : 0) + (part.tiled ? 16 : 4);
    std::vector<std::uint64_t> fields(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::uint64_t at = 0;
        for (int b = 7; b >= 0; --b) at = at << 8 | table[i * 8 + std::size_t(b)];
        fields[i] = at + before;
    }
    std::sort(fields.begin(), fields.end());
    return fields;
}

// DWA and headers the core library refuses: OpenEXR's classic reader
// (README, limits). With `sizeFields`, the DWA chunks of part 0 are handed
// to OpenEXR as their check leaves them (ClassicChunkCheck.h).
HDRPixelType readClassic(std::FILE* f, unsigned long long fileBytes, const std::string& fileName,
                         const EXRPartShape& part, std::vector<std::uint64_t> sizeFields,
                         PixelDestination& destination) {
    ChunkInputStream stream(f, fileBytes, fileName);
    // OpenEXR reads the chunks one at a time, under its lock of the stream.
    ClassicChunkScratch scratch;
    // The rows read meanwhile: a chunk that passes its check will be decoded
    // into them.
    RowAssembler* rows = nullptr;
    auto checked = [&](const ChunkPixels& p) {
        if (rows) rows->checked(p.x0 - part.xMin, p.y0 - part.yMin, p.x1 - p.x0 + 1, p.y1 - p.y0 + 1);
    };
    stream.checkEachChunk([&](std::uint64_t at, const char* data, std::size_t n) {
        checked(checkChunkAt(f, part, fileName, at, data, n, scratch));
    });
    if (!sizeFields.empty())
        stream.prepareChunks(std::move(sizeFields), [&](std::uint64_t at, const char* data, std::size_t n,
                                                        ChunkInputStream::Memory& other, std::size_t& handed) {
            RestoredChunk restored{std::move(other.bytes), other.capacity};
            const ChunkPixels pixels = checkChunkAt(f, part, fileName, at, data, n, scratch, &restored);
            other.bytes = std::move(restored.bytes);
            other.capacity = restored.capacity;
            handed = restored.size;
            checked(pixels);
        });
    const int threads = Imf::globalThreadCount();
    auto read = [&](auto& file, long long bandLines, auto readBand) -> HDRPixelType {
        const Imf::Channel* red = file.header().channels().findChannel("R");
        if (!red) QEL_THROW_INTERNAL("Unsupported HDR pixel format: red channel not found.");
        if (red->type != Imf::HALF && red->type != Imf::FLOAT) QEL_THROW_INTERNAL(kTypeRefusal);
        const int valueBytes = red->type == Imf::HALF ? 2 : 4;
        const ClassicImage image = checkClassic(file, red->type, valueBytes);
        readInBands(file, red->type, valueBytes, image, bandLines, fileBytes, stream, destination, rows, readBand);
        return valueBytes == 2 ? HDR_HALF : HDR_FLOAT;
    };
    if (part.tiled) {
        // Tile rows, all tiles of a row at once (on the host's threads, if
        // it gave OpenEXR some).
        Imf::TiledInputFile file(stream, threads);
        const int across = file.numXTiles(0);
        const int top = file.header().dataWindow().min.y;
        const long long tileLines = file.tileYSize();
        return read(file, tileLines, [&](int first, int) {
            const int row = int((first - top) / tileLines);
            file.readTiles(0, across - 1, row, row, 0, 0);
        });
    }
    // Scan lines: a chunk at a time, or two for each of the host's threads.
    Imf::InputFile file(stream, threads);
    return read(file, (long long)part.chunkLines * std::max(1, 2 * threads),
                [&](int first, int last) { file.readPixels(first, last); });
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

// Rows y to y + lines - 1 of an 8-bit view as values of 0 to 1, RGB order,
// packed.
template <typename T>
void widenBand(const PixelView& v, int y, int lines, T* out) {
    for (int row = y; row < y + lines; ++row) {
        const unsigned char* in = v.pixels + std::size_t(row) * v.rowBytes;
        for (int x = 0; x < v.width; ++x, in += v.channels)
            for (int c = 0; c < v.channels; ++c)
                *out++ = T(float(in[v.bgrOrder && c < 3 ? 2 - c : c]) / 255.0f);
    }
}

template <typename T>
void writePixels(const std::string& fileName, const PixelView& v, Imf::PixelType type, const SaveStop& stop) {
    Imf::Header header(v.width, v.height, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
    const char* names[4] = {"R", "G", "B", "A"};
    for (int c = 0; c < v.channels; ++c) header.channels().insert(names[c], Imf::Channel(type, 1, 1));
    throwIfStopped(stop);
    FileReplacement target(fileName, stop);
    {
        ReplacementStream stream(target);
        Imf::OutputFile file(stream, header, Imf::globalThreadCount());
        const std::size_t xStride = std::size_t(v.channels) * sizeof(T);
        // The rows of band that starts at row `y`, from `pixels` on.
        const auto setBand = [&](const unsigned char* pixels, std::size_t yStride, int y, int lines) {
            Imf::FrameBuffer frame;
            for (int c = 0; c < v.channels; ++c)
                frame.insert(names[c], Imf::Slice::Make(type, pixels + c * sizeof(T), Imath::V2i(0, y), v.width, lines,
                                                        xStride, yStride));
            file.setFrameBuffer(frame);
        };
        // in bands of whole ZIP chunks, a stop asked between them
        constexpr int kBandLines = 64;
        // 8-bit pixels are widened a band at a time: the save costs a band
        // beside the image, not the image again at four bytes a value
        const bool widen = v.valueBytes == 1;
        std::vector<T> band(widen ? xStride / sizeof(T) * std::size_t(v.width) * std::min(kBandLines, v.height) : 0);
        if (!widen) setBand(v.pixels, v.rowBytes, 0, v.height);
        for (int y = 0; y < v.height; y += kBandLines) {
            target.goOn();
            const int lines = std::min(kBandLines, v.height - y);
            if (widen) {
                widenBand(v, y, lines, band.data());
                setBand(reinterpret_cast<const unsigned char*>(band.data()), std::size_t(v.width) * xStride, y, lines);
            }
            file.writePixels(lines);
        }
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

// The checks of readClassic, in the same order and with the same texts,
// before OpenEXR's readers open the file: part 0's red channel type, once
// its offset table is found whole. `typeOf` gives a channel's type, or
// EXRChunkReader::kMissing; `complete` reads the offset table.
template <typename TypeOf, typename Complete>
int checkedRedType(TypeOf typeOf, Complete complete, long long width, long long height, const std::string& fileName) {
    const int red = typeOf("R");
    if (red == EXRChunkReader::kMissing) QEL_THROW_INTERNAL("Unsupported HDR pixel format: red channel not found.");
    if (red != int(Imf::HALF) && red != int(Imf::FLOAT)) QEL_THROW_INTERNAL(kTypeRefusal);
    if (!complete()) QEL_THROW_INTERNAL("file.isComplete()");
    for (const char* name : {"G", "B"}) {
        const int type = typeOf(name);
        if (type == EXRChunkReader::kMissing) QEL_THROW_INTERNAL("Enforce channelPtr != NULL");
        if (type != red) QEL_THROW_INTERNAL("Heterogenous pixel types in EXR image.  Unsupported format.");
    }
    const int valueBytes = red == int(Imf::HALF) ? 2 : 4;
    const int channels = typeOf("A") != EXRChunkReader::kMissing ? 4 : 3;
    if (checkedImageBytes(width, height, channels, valueBytes) == 0)
        QEL_THROW_PARAMETER("Cannot read EXR file \"" + fileName + "\": " + imageSizeRefusal());
    return red;
}

int checkedRedType(EXRChunkReader& reader, unsigned long long tableStart, const std::string& fileName) {
    return checkedRedType([&](const char* name) { return reader.channelType(name); },
                          [&] { return reader.complete(tableStart); }, reader.width(), reader.height(), fileName);
}

// The same checks, and those of the chunks' leaders, from the headers' own
// description, for a multi-part file whose headers the core library refuses
// (a deep part after part 0 written without the version attribute).
void checkWithoutCoreLibrary(std::FILE* f, unsigned long long fileBytes, unsigned long long tableStart,
                             const EXRPartShape& part, const std::string& fileName) {
    ChunkTableShape table;
    table.multipart = part.multipart;
    table.tiled = part.tiled;
    table.lengths = part.tableLengths;
    if (part.tiled) {
        table.across = (part.width + part.tileWidth - 1) / part.tileWidth;
        table.down = (part.height + part.tileHeight - 1) / part.tileHeight;
    } else {
        table.down = (part.height + part.chunkLines - 1) / part.chunkLines;
        table.firstLine = part.yMin;
        table.lines = part.chunkLines;
    }
    auto typeOf = [&](const char* name) {
        for (const EXRChannelShape& c : part.channels)
            if (c.name == name) return c.type;
        return EXRChunkReader::kMissing;
    };
    std::vector<ChunkPlace> places;
    const int fd = ::fileno(f);
    checkedRedType(typeOf, [&] { return readChunkTable(fd, fileBytes, tableStart, table, fileName, places); },
                   part.width, part.height, fileName);
    for (long long i = 0; i < table.count(); ++i) checkChunkLeader(fd, fileBytes, table, places, i, fileName);
}

} // namespace

HDRPixelType readEXRImage(const std::string& fileName, PixelDestination& destination) {
    try {
        std::string error;
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(openImageFile(fileName.c_str(), &error), std::fclose);
        if (!f) QEL_THROW_PARAMETER(error);
        if (!verifyExrFile(fileName.c_str())) QEL_THROW_INTERNAL("verifyExrFile( sFileName.c_str() )");
        const unsigned long long fileBytes = openFileBytes(f.get());
        EXRPartShape part;
        const unsigned long long tableStart = checkEXRHeaders(f.get(), fileBytes, fileName, &part);
        {
            // Part 0 through the core library, which sizes every buffer by
            // the chunk at hand.
            EXRChunkReader reader(f.get(), fileBytes, fileName);
            if (reader.decodes()) {
                const int red = checkedRedType(reader, tableStart, fileName);
                reader.read(red, destination);
                return red == int(Imf::HALF) ? HDR_HALF : HDR_FLOAT;
            }
            // The classic reader's buffers follow the nominal chunk.
            boundNominalChunk(part, fileBytes, fileName);
            // The same checks of the offset table and the chunks' leaders
            // before the classic reader opens the file.
            bool checkedTable = true;
            if (reader.tookHeaders()) {
                checkedRedType(reader, tableStart, fileName);
                reader.checkChunks();
            } else if (part.multipart) {
                checkWithoutCoreLibrary(f.get(), fileBytes, tableStart, part, fileName);
            } else {
                checkedTable = false;
            }
            std::vector<std::uint64_t> sizeFields;
            if (checkedTable && isDWA(part)) sizeFields = sizeFieldsOf(f.get(), tableStart, part);
            return readClassic(f.get(), fileBytes, fileName, part, std::move(sizeFields), destination);
        }
    } catch (const std::bad_alloc&) {
        QEL_THROW_RESOURCE(notEnoughMemoryText(fileName));
    }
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

bool writeEXRImage(const std::string& fileName, const PixelView& v, HDRPixelType type, const SaveStop& stop) {
    if (type != HDR_HALF && type != HDR_FLOAT) QEL_THROW_INTERNAL(kTypeRefusal);
    if (v.channels != 3 && v.channels != 4) QEL_THROW_INTERNAL("saveHDRImage: Unsupported channel count.");
    // 8-bit values are widened as they are written
    if (v.valueBytes != 1 && v.valueBytes != (type == HDR_FLOAT ? 4 : 2))
        QEL_THROW_INTERNAL("saveHDRImage: Unsupported pixelTypes count.");
    if (v.width <= 0 || v.height <= 0) QEL_THROW_INTERNAL("saveHDRImage: empty image");
    if (!v.pixels) QEL_THROW_INTERNAL("Enforce hdrData.pixelData() != NULL");
    if (fileName.empty()) QEL_THROW_INTERNAL("!fileName.empty()");
    if (type == HDR_FLOAT)
        writePixels<float>(fileName, v, Imf::FLOAT, stop);
    else
        writePixels<QEL::half>(fileName, v, Imf::HALF, stop);
    return true;
}

bool saveEXRImage(const std::string& fileName, const PixelView& v, HDRPixelType type, const SaveStop& stop) {
    if (!endsWithNoCase(fileName, ".exr")) QEL_THROW_INTERNAL("HDR image must be saved with a .exr extension");
    // OpenEXR's global thread count is the process's (a host's reads use it
    // too): a save writes with it and leaves it as it is.
    return writeEXRImage(fileName, v, type, stop);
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
