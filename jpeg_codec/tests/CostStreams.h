// Streams built bit by bit for what a read costs: frames whose scans take a
// few bytes and cover every block (end-of-band runs, one-code tables), and
// valid files of the same frames to compare them with. Used by the tests
// (small frames, blocks counted) and by the cost benchmark (large ones, timed).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zvcost {

// Entropy-coded bits into bytes: an 0xFF is followed by a stuffed zero, the
// last byte is filled with ones.
class Bits {
public:
    explicit Bits(std::vector<uint8_t>& out) : out_(out) {}
    void Put(uint32_t bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            acc_ = uint8_t(acc_ << 1 | (bits >> i & 1));
            if (++n_ == 8) Byte();
        }
    }
    void Flush() {
        while (n_) Put(1, 1);
    }

private:
    void Byte() {
        out_.push_back(acc_);
        if (acc_ == 0xFF) out_.push_back(0x00);
        acc_ = 0;
        n_ = 0;
    }
    std::vector<uint8_t>& out_;
    uint8_t acc_ = 0;
    int n_ = 0;
};

struct Frame {
    int width = 1024, height = 1024;
    int components = 1; // 1, or 3 sampled alike unless luma420
    bool luma420 = false; // three components, luma sampled 2 x 2
    bool progressive = true;
    int restartInterval = 0;
};

// SOI, a quantisation table of ones, the frame header and the restart interval.
inline std::vector<uint8_t> Header(const Frame& f) {
    std::vector<uint8_t> d = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    d.insert(d.end(), 64, 1);
    const int nf = f.components;
    d.insert(d.end(), {0xFF, uint8_t(f.progressive ? 0xC2 : 0xC0), 0x00, uint8_t(8 + 3 * nf), 0x08,
                       uint8_t(f.height >> 8), uint8_t(f.height), uint8_t(f.width >> 8), uint8_t(f.width),
                       uint8_t(nf)});
    for (int i = 0; i < nf; ++i) d.insert(d.end(), {uint8_t(i + 1), uint8_t(i == 0 && f.luma420 ? 0x22 : 0x11), 0x00});
    if (f.restartInterval)
        d.insert(d.end(), {0xFF, 0xDD, 0x00, 0x04, uint8_t(f.restartInterval >> 8), uint8_t(f.restartInterval)});
    return d;
}

// A Huffman table whose codes are "0", "10", "110", ... for the symbols in
// order (up to 16; one symbol: the code "0").
inline void Table(std::vector<uint8_t>& d, int tableClass, int id, const std::vector<uint8_t>& symbols) {
    d.insert(d.end(), {0xFF, 0xC4, 0x00, uint8_t(2 + 17 + symbols.size()), uint8_t(tableClass << 4 | id)});
    for (size_t length = 1; length <= 16; ++length) d.push_back(length <= symbols.size() ? 1 : 0);
    d.insert(d.end(), symbols.begin(), symbols.end());
}

struct ScanComponent {
    int id; // frame component identifier
    int dcTable, acTable;
};

inline void ScanHeader(std::vector<uint8_t>& d, const std::vector<ScanComponent>& cs, int ss, int se, int ah, int al) {
    d.insert(d.end(), {0xFF, 0xDA, 0x00, uint8_t(6 + 2 * cs.size()), uint8_t(cs.size())});
    for (const ScanComponent& c : cs) d.insert(d.end(), {uint8_t(c.id), uint8_t(c.dcTable << 4 | c.acTable)});
    d.insert(d.end(), {uint8_t(ss), uint8_t(se), uint8_t(ah << 4 | al)});
}

// A scan's data over `units` units (MCUs, or blocks of a scan of one
// component): `interval` units at a time (all when 0), each interval's bits
// from `write` (its first unit and its count), restart markers between them.
inline void ScanData(std::vector<uint8_t>& d, uint64_t units, int interval,
                     const std::function<void(Bits&, uint64_t, uint64_t)>& write) {
    const uint64_t step = interval ? uint64_t(interval) : units;
    for (uint64_t u = 0, rst = 0; u < units; u += step) {
        if (u > 0) d.insert(d.end(), {0xFF, uint8_t(0xD0 + rst++ % 8)});
        Bits bits(d);
        write(bits, u, std::min(step, units - u));
        bits.Flush();
    }
}

// Blocks a scan of one component covers (its own blocks).
inline uint64_t OwnBlocks(const Frame& f, int component) {
    const int h = f.luma420 && component == 0 ? 2 : 1, hmax = f.luma420 ? 2 : 1;
    const uint64_t w = uint64_t((f.width * h + hmax - 1) / hmax + 7) / 8;
    const uint64_t v = uint64_t((f.height * h + hmax - 1) / hmax + 7) / 8;
    return w * v;
}

inline uint64_t Mcus(const Frame& f) {
    const int size = f.luma420 ? 16 : 8;
    return uint64_t((f.width + size - 1) / size) * uint64_t((f.height + size - 1) / size);
}

// End-of-band runs of 32,767 blocks (the AC symbol 0xE0 and 14 ones) over
// `blocks` blocks, with the table whose only code "0" is that symbol.
inline void Runs(Bits& bits, uint64_t blocks) {
    for (uint64_t b = 0; b < blocks; b += 32767) bits.Put(0x3FFF, 15);
}

// What the progressive files put after their first DC scan.
enum class Kind {
    // Refinement scans of band 1..63 in end-of-band runs over blocks with no
    // AC coefficient.
    RefineEmpty,
    // A first scan of band 1..1 giving every block a coefficient (2 bits a
    // block), then refinement scans of band 2..63 in end-of-band runs.
    RefineAboveBand,
    // First scans of bands 1..1 and 63..63 giving every block two
    // coefficients, then refinement scans of band 2..62 in end-of-band runs:
    // coefficients below and above the band, none in it.
    RefineBetween,
    // First scans of band 1..63 in end-of-band runs.
    FirstRuns,
    // Refinement scans of band 1..63 whose one data byte starts with a code
    // that matches nothing.
    Unmatched,
};

// A progressive frame: a first DC scan of every component (interleaved when
// there are several; one-code DC table, difference 0: a bit a unit), the
// first scans `kind` needs, then `scans` scans of `kind` over the first
// component's AC coefficients, and EOI. With no scans: the valid file the
// others are compared with, of the same frame and coefficients.
inline std::vector<uint8_t> Progressive(const Frame& f, Kind kind, int scans) {
    std::vector<uint8_t> d = Header(f);
    Table(d, 0, 0, {0x00}); // DC: difference 0
    Table(d, 1, 0, {0xE0}); // AC: an end-of-band run of 2^14 + 14 bits
    Table(d, 1, 1, {0x01}); // AC: one coefficient of size 1 at the band's start
    std::vector<ScanComponent> all;
    for (int i = 0; i < f.components; ++i) all.push_back({i + 1, 0, 0});
    ScanHeader(d, all, 0, 0, 0, 0);
    uint64_t perMcu = 0;
    for (int i = 0; i < f.components; ++i) perMcu += f.luma420 && i == 0 ? 4 : 1;
    ScanData(d, f.components > 1 ? Mcus(f) : OwnBlocks(f, 0), f.restartInterval, [&](Bits& bits, uint64_t, uint64_t n) {
        for (uint64_t i = 0; i < n * (f.components > 1 ? perMcu : 1); ++i) bits.Put(0, 1);
    });
    const uint64_t blocks = OwnBlocks(f, 0);
    // One coefficient (+1) in every block at the band's only position.
    auto coefficient = [&](int at) {
        ScanHeader(d, {{1, 0, 1}}, at, at, 0, 0);
        ScanData(d, blocks, f.restartInterval, [&](Bits& bits, uint64_t, uint64_t n) {
            for (uint64_t i = 0; i < n; ++i) bits.Put(0x1, 2);
        });
    };
    if (kind == Kind::RefineAboveBand || kind == Kind::RefineBetween) coefficient(1);
    if (kind == Kind::RefineBetween) coefficient(63);
    const int ss = kind == Kind::RefineAboveBand || kind == Kind::RefineBetween ? 2 : 1;
    const int se = kind == Kind::RefineBetween ? 62 : 63;
    const bool refine = kind != Kind::FirstRuns;
    for (int k = 0; k < scans; ++k) {
        ScanHeader(d, {{1, 0, 0}}, ss, se, refine ? 1 : 0, 0);
        if (kind == Kind::Unmatched) {
            d.push_back(0xFE);
            continue;
        }
        ScanData(d, blocks, f.restartInterval, [&](Bits& bits, uint64_t, uint64_t n) { Runs(bits, n); });
    }
    d.insert(d.end(), {0xFF, 0xD9});
    return d;
}

// The first DC scan's units a progressive file of Progressive has, and the
// blocks each scan of `kind` decodes (the first of each run; every block in
// the first scans of coefficients).
inline uint64_t DcUnits(const Frame& f) {
    if (f.components == 1) return OwnBlocks(f, 0);
    uint64_t perMcu = 0;
    for (int i = 0; i < f.components; ++i) perMcu += f.luma420 && i == 0 ? 4 : 1;
    return Mcus(f) * perMcu;
}
inline uint64_t RunsPerScan(const Frame& f) {
    const uint64_t blocks = OwnBlocks(f, 0);
    const uint64_t step = f.restartInterval ? uint64_t(f.restartInterval) : blocks;
    uint64_t runs = 0;
    for (uint64_t u = 0; u < blocks; u += step) runs += (std::min(step, blocks - u) + 32766) / 32767;
    return runs;
}

// A baseline frame (one-code tables: DC difference 0, AC end of block; two
// bits a block) in the given scans, each naming its components (indexes of
// the frame's), each of `bytes` bytes of data (0: the whole data of its
// blocks, so that each scan is complete).
inline std::vector<uint8_t> Sequential(const Frame& f, const std::vector<std::vector<int>>& scans, int bytes = 0) {
    std::vector<uint8_t> d = Header(f);
    Table(d, 0, 0, {0x00});
    Table(d, 1, 0, {0x00});
    for (const std::vector<int>& scan : scans) {
        std::vector<ScanComponent> cs;
        uint64_t perMcu = 0;
        for (int c : scan) {
            cs.push_back({c + 1, 0, 0});
            perMcu += f.luma420 && c == 0 ? 4 : 1;
        }
        ScanHeader(d, cs, 0, 63, 0, 0);
        if (bytes > 0) {
            d.insert(d.end(), size_t(bytes), 0x00);
            continue;
        }
        const bool alone = scan.size() == 1;
        ScanData(d, alone ? OwnBlocks(f, scan[0]) : Mcus(f), f.restartInterval,
                 [&](Bits& bits, uint64_t, uint64_t n) {
                     for (uint64_t i = 0; i < n * (alone ? 1 : perMcu); ++i) bits.Put(0, 2);
                 });
    }
    d.insert(d.end(), {0xFF, 0xD9});
    return d;
}

// Every component in one scan, `count` times.
inline std::vector<std::vector<int>> ScansOfAll(const Frame& f, int count) {
    std::vector<int> all;
    for (int i = 0; i < f.components; ++i) all.push_back(i);
    return std::vector<std::vector<int>>(size_t(count), all);
}

} // namespace zvcost
