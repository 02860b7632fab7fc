#pragma once
// Inputs of the fuzz targets that feed the DWA chunk check's pieces
// directly, as the check hands them on: the AC decoder (a Huffman section
// with the count of values and the blocks they fill) and the check of one
// chunk (the chunk with what its file's header says of it). Each input is a
// small prefix and the stored bytes; the makers below write the seeds.
//
// Besides not crashing, a run holds the decoder to what the check relies on:
// the values it hands on are OpenEXR's, whichever way it decodes them, it
// refuses what OpenEXR decodes only by design, and a chunk it re-stores
// passes the check again, smaller than its pixels.
#include <ImfHuf.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "utilities/qel_png/exr/ClassicChunkCheck.h"
#include "utilities/qel_png/exr/DWAAcValues.h"

namespace qelpng_fuzz {

// A broken promise ends the run where it is seen, as a crash would.
inline void expect(bool holds) {
    if (!holds) __builtin_trap();
}

inline std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline void putLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The AC decoder's input: the count of values (4 bytes, little-endian), the
// blocks they fill (4 bytes), then the section.
constexpr std::size_t kAcPrefix = 8;
// Values beyond this are not asked for: the memory they take, not the code.
constexpr std::uint32_t kMostAcValues = 1u << 21;

inline std::vector<std::uint8_t> acInput(std::uint32_t count, std::uint32_t blocks, const std::uint8_t* section,
                                         std::size_t n) {
    std::vector<std::uint8_t> out;
    putLe32(out, count);
    putLe32(out, blocks);
    out.insert(out.end(), section, section + n);
    return out;
}

// Decodes the section as the check does, walking only and writing the
// values (in one run, and in spans as into stored blocks). Returns whether
// the check takes it. Both ways round it reads as OpenEXR does: a section it
// takes OpenEXR decodes (hufUncompress) to the same values, and one OpenEXR
// decodes it takes, unless its code table is one the check refuses by design
// (not complete, or codes longer than 52 bits) or the values run out before
// the blocks.
inline bool decodeAcInput(const std::uint8_t* data, std::size_t size) {
    if (size < kAcPrefix) return false;
    const std::uint32_t count = le32(data), blocks = le32(data + 4);
    if (count > kMostAcValues) return false;
    const std::uint8_t* s = data + kAcPrefix;
    const std::size_t n = size - kAcPrefix;
    const QEL::AcSection walked = QEL::decodeHuffmanAc(s, n, count, blocks, nullptr);
    std::vector<std::uint8_t> whole(2 * std::size_t(count) + 1), spaced(3 * std::size_t(count) + 16);
    QEL::SpacedBytes one;
    one.at = whole.data();
    QEL::SpacedBytes spans;
    spans.at = spaced.data();
    spans.span = 4000;
    spans.skip = 5;
    std::uint32_t adlerOne = 0, adlerSpans = 0;
    const QEL::AcSection wrote = QEL::decodeHuffmanAc(s, n, count, blocks, &one, &adlerOne);
    expect(wrote == walked);
    expect(QEL::decodeHuffmanAc(s, n, count, blocks, &spans, &adlerSpans) == wrote);
    std::vector<unsigned short> theirs(count);
    bool decoded = true;
    try {
        Imf::hufUncompress(reinterpret_cast<const char*>(s), int(n), theirs.data(), int(count));
    } catch (const std::exception&) {
        decoded = false;
    }
    if (wrote != QEL::AcSection::Filled) {
        // The check asks for values only where the chunk counts some, and no
        // more than its blocks take.
        const bool asked = count > 0 && count <= 63 * std::uint64_t(blocks);
        if (decoded && asked && wrote == QEL::AcSection::Damaged) {
            // Refused though OpenEXR decodes it: only for values that do not
            // fill the blocks (stored as the file stores them).
            std::vector<std::uint8_t> bytes;
            for (unsigned short v : theirs) bytes.insert(bytes.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
            QEL::SpacedBytes values;
            values.at = bytes.data();
            expect(!QEL::acValuesFill(values, count, blocks));
        }
        return false;
    }
    expect(decoded); // taken here, refused by OpenEXR
    expect(adlerOne == adlerSpans && adlerOne == QEL::adlerOf(one, 2 * std::uint64_t(count)));
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* a = one.place(2 * std::uint64_t(i));
        const std::uint8_t* b = spans.place(2 * std::uint64_t(i));
        const unsigned value = unsigned(a[0]) | unsigned(a[1]) << 8;
        expect(std::memcmp(a, b, 2) == 0 && value == theirs[i]);
    }
    expect(QEL::acValuesFill(one, count, blocks));
    return true;
}

// The chunk check's input: OpenEXR's code of the compression (1 byte), the
// channels (a count, then for each: its name from kChannelNames, its type,
// its x and y sampling, a byte each), the chunk's first pixel (two 16-bit
// numbers, signed) and its width and height less one (16 bits each), then
// the chunk's stored bytes. Counts and sizes wrap into a few channels and
// chunks of at most 4,096 x 256 pixels: those a valid file has.
inline const std::vector<std::string>& channelNames() {
    static const std::vector<std::string> names = {"R", "G", "B", "A", "Y", "Z", "BY", "RY", "diffuse.R",
                                                   "diffuse.G", "diffuse.B", "specular.R", "specular.G",
                                                   "specular.B", "depth", "a"};
    return names;
}

struct ChunkDescription {
    int compression = 9;
    std::vector<QEL::EXRChannelShape> channels;
    long long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

inline std::vector<std::uint8_t> chunkInput(const ChunkDescription& d, const std::uint8_t* chunk, std::size_t n) {
    std::vector<std::uint8_t> out;
    out.push_back(static_cast<std::uint8_t>(d.compression));
    out.push_back(static_cast<std::uint8_t>(d.channels.size() - 1));
    for (const QEL::EXRChannelShape& c : d.channels) {
        std::size_t name = 0;
        while (name + 1 < channelNames().size() && channelNames()[name] != c.name) ++name;
        out.push_back(static_cast<std::uint8_t>(name));
        out.push_back(static_cast<std::uint8_t>(c.type));
        out.push_back(static_cast<std::uint8_t>(c.xSampling - 1));
        out.push_back(static_cast<std::uint8_t>(c.ySampling - 1));
    }
    for (long long v : {d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0}) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    out.insert(out.end(), chunk, chunk + n);
    return out;
}

// Checks the chunk with and without re-storing it. Returns the check's
// verdict ("" when it takes the chunk), or "input too short".
inline std::string checkChunkInput(const std::uint8_t* data, std::size_t size) {
    const char* const tooShort = "input too short";
    if (size < 2) return tooShort;
    ChunkDescription d;
    d.compression = data[0];
    const std::size_t channels = 1 + data[1] % 8;
    std::size_t at = 2;
    if (size < at + 4 * channels + 8) return tooShort;
    for (std::size_t i = 0; i < channels; ++i, at += 4) {
        QEL::EXRChannelShape c;
        c.name = channelNames()[data[at] % channelNames().size()];
        c.type = data[at + 1] % 3;
        c.xSampling = 1 + data[at + 2] % 4;
        c.ySampling = 1 + data[at + 3] % 4;
        d.channels.push_back(c);
    }
    auto s16 = [&](std::size_t i) { return (long long)std::int16_t(std::uint16_t(data[i] | data[i + 1] << 8)); };
    auto u16 = [&](std::size_t i) { return (long long)(std::uint16_t(data[i] | data[i + 1] << 8)); };
    d.x0 = s16(at);
    d.y0 = s16(at + 2);
    d.x1 = d.x0 + u16(at + 4) % 4096;
    d.y1 = d.y0 + u16(at + 6) % 256;
    at += 8;
    const std::uint8_t* chunk = data + at;
    const std::size_t n = size - at;

    QEL::ClassicChunkScratch scratch;
    const std::string verdict =
        QEL::checkClassicChunk(d.compression, chunk, n, d.channels, d.x0, d.y0, d.x1, d.y1, scratch);
    QEL::RestoredChunk restored;
    expect(QEL::checkClassicChunk(d.compression, chunk, n, d.channels, d.x0, d.y0, d.x1, d.y1, scratch, &restored) ==
           verdict);
    if (verdict.empty() && restored.size > 0) {
        // Handed on re-stored: smaller than the chunk's pixels (else OpenEXR
        // reads it as raw), and a chunk the check takes as it is.
        auto samples = [](long long s, long long a, long long b) {
            auto floorDiv = [](long long x, long long y) { return x / y - (x % y != 0 && x < 0 ? 1 : 0); };
            return floorDiv(b, s) - floorDiv(a - 1, s);
        };
        std::uint64_t pixelBytes = 0;
        for (const QEL::EXRChannelShape& c : d.channels)
            pixelBytes += std::uint64_t(samples(c.xSampling, d.x0, d.x1) * samples(c.ySampling, d.y0, d.y1)) *
                          (c.type == 1 ? 2 : 4);
        expect(restored.size <= restored.capacity && restored.size < pixelBytes);
        QEL::ClassicChunkScratch again;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(restored.bytes.get());
        expect(QEL::checkClassicChunk(d.compression, bytes, restored.size, d.channels, d.x0, d.y0, d.x1, d.y1, again)
                   .empty());
    }
    return verdict;
}

} // namespace qelpng_fuzz
