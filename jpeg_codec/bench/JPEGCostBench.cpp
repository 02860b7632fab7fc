// What a hostile file costs against a valid file of the same frame: each
// pair read as the program's loader reads (lenient, no warning handler, the
// whole image into fresh memory), the two sides in alternating rounds after
// one warm-up run each; medians of processor time and the median of the
// rounds' ratios. The files are built here (jpeg_codec/tests/CostStreams.h).
//   jpeg_codec_cost_bench [rounds]      every pair (5 rounds unless given)
//   jpeg_codec_cost_bench --list        names and sizes
//   jpeg_codec_cost_bench --one NAME    one read of NAME (NAME.valid: its
//                                       valid file), for instruction counts
//   jpeg_codec_cost_bench --write DIR   the files into DIR
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "jpeg_codec/ZVJPEG.h"
#include "jpeg_codec/tests/CostStreams.h"

namespace {

using zvcost::Frame;
using zvcost::Kind;

struct Pair {
    std::string name;
    std::vector<uint8_t> hostile, valid;
};

std::vector<Pair> Pairs() {
    Frame grey;
    grey.width = grey.height = 8192;
    Frame restarts = grey;
    restarts.restartInterval = 65535;
    Frame small = grey;
    small.width = small.height = 2688;
    Frame colour = grey;
    colour.components = 3;
    colour.luma420 = true;
    Frame colour444 = small;
    colour444.components = 3;
    Frame narrow = grey;
    narrow.width = 8;
    narrow.height = 65528;
    Frame colourNarrow = colour;
    colourNarrow.width = 24;
    colourNarrow.height = 65528;
    Frame baseline = grey;
    baseline.progressive = false;
    Frame baselineRestarts = baseline;
    baselineRestarts.restartInterval = 1;
    Frame baselineColour = baseline;
    baselineColour.width = baselineColour.height = 4729;
    baselineColour.components = 3;
    Frame baselineColourRestarts = baselineColour;
    baselineColourRestarts.restartInterval = 1;
    auto progressive = [](const char* name, const Frame& f, Kind kind, int scans) {
        return Pair{name, zvcost::Progressive(f, kind, scans), zvcost::Progressive(f, kind, 0)};
    };
    return {
        // A DC scan and 99 scans.
        progressive("refine-empty", grey, Kind::RefineEmpty, 99),
        // A DC scan, a scan of band 1..1 and 98 scans.
        progressive("refine-above-band", grey, Kind::RefineAboveBand, 98),
        progressive("refine-above-band-restarts", restarts, Kind::RefineAboveBand, 98),
        progressive("first-runs-restarts", restarts, Kind::FirstRuns, 99),
        progressive("refine-above-band-2688", small, Kind::RefineAboveBand, 98),
        // Shapes besides: coefficients on both sides of the band, luma in
        // MCUs of four blocks, empty blocks with restarts.
        progressive("refine-between", grey, Kind::RefineBetween, 97),
        progressive("refine-above-band-420", colour, Kind::RefineAboveBand, 98),
        progressive("refine-empty-restarts", restarts, Kind::RefineEmpty, 99),
        progressive("first-runs", grey, Kind::FirstRuns, 99),
        progressive("refine-above-band-narrow", narrow, Kind::RefineAboveBand, 98),
        progressive("refine-above-band-420-narrow", colourNarrow, Kind::RefineAboveBand, 98),
        progressive("refine-empty-420-narrow", colourNarrow, Kind::RefineEmpty, 99),
        // Scans whose first code matches nothing.
        progressive("unmatched", grey, Kind::Unmatched, 99),
        progressive("unmatched-444-2688", colour444, Kind::Unmatched, 99),
        // Sequential: 100 scans of every component of one data byte each
        // with a restart interval of 1, against the frame's one complete scan.
        {"sequential-100-scans", zvcost::Sequential(baselineRestarts, zvcost::ScansOfAll(baseline, 100), 1),
         zvcost::Sequential(baseline, zvcost::ScansOfAll(baseline, 1))},
        {"sequential-100-scans-colour-4729",
         zvcost::Sequential(baselineColourRestarts, zvcost::ScansOfAll(baselineColour, 100), 1),
         zvcost::Sequential(baselineColour, zvcost::ScansOfAll(baselineColour, 1))},
        // Two complete scans of every component.
        {"sequential-2-complete-scans", zvcost::Sequential(baseline, zvcost::ScansOfAll(baseline, 2)),
         zvcost::Sequential(baseline, zvcost::ScansOfAll(baseline, 1))},
    };
}

double ProcessorMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// One read as the loader makes it; its status.
int32_t Load(const std::vector<uint8_t>& d) {
    ZVJPEGDecoderHandle h = nullptr;
    ZVJPEGDecodeOptions o = {1, 1};
    if (ZVJPEGDecoderCreateUsingData(d.data(), unsigned(d.size()), o, true, nullptr, &h) != 0) return -1;
    ZVJPEGHeader header = {};
    int32_t s = ZVJPEGDecoderReadHeader(h, nullptr, &header);
    if (s == 0) {
        const int channels = header.componentCount == 1 ? 1 : 3;
        std::unique_ptr<unsigned char[]> pixels(new unsigned char[size_t(header.width) * header.height * channels]);
        ZVJPEGImageContent content = {};
        for (int i = 0; i < channels; ++i) content.planes[i] = pixels.get() + i;
        content.pixelStride = uint16_t(channels);
        content.rowStride = uint32_t(header.width) * uint32_t(channels);
        content.channelCount = uint8_t(channels);
        s = ZVJPEGDecoderReadContent(h, channels == 1 ? ZVJPEG_CS_GREY : ZVJPEG_CS_RGB, content);
    }
    ZVJPEGDecoderRelease(h);
    return s;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    ZVJPEGLibInit();
    const std::vector<Pair> pairs = Pairs();
    if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const Pair& p : pairs) std::printf("%-36s %9zu bytes, valid file %9zu bytes\n", p.name.c_str(), p.hostile.size(), p.valid.size());
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--write") == 0) {
        for (const Pair& p : pairs)
            for (int valid = 0; valid < 2; ++valid) {
                const std::string path = std::string(argv[2]) + "/" + p.name + (valid ? ".valid" : "") + ".jpg";
                const std::vector<uint8_t>& d = valid ? p.valid : p.hostile;
                FILE* f = std::fopen(path.c_str(), "wb");
                if (!f || std::fwrite(d.data(), 1, d.size(), f) != d.size()) return 1;
                std::fclose(f);
            }
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--one") == 0) {
        for (const Pair& p : pairs) {
            if (argv[2] == p.name) return std::printf("%s: status %d\n", argv[2], Load(p.hostile)), 0;
            if (argv[2] == p.name + ".valid") return std::printf("%s: status %d\n", argv[2], Load(p.valid)), 0;
        }
        std::fprintf(stderr, "no file %s\n", argv[2]);
        return 1;
    }
    const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("%d rounds, processor time, the loader's read (lenient, no warning handler)\n", rounds);
    std::printf("%-36s %9s %9s %7s %10s %10s %7s %7s\n", "file", "bytes", "valid", "status", "ms", "valid ms",
                "ratio", "spread");
    for (const Pair& p : pairs) {
        const int32_t status = Load(p.hostile);
        Load(p.valid);
        std::vector<double> hostile, valid, ratios;
        for (int r = 0; r < rounds; ++r) {
            double t[2];
            for (int i = 0; i < 2; ++i) {
                const bool h = (i + r) % 2 == 0;
                const double t0 = ProcessorMs();
                Load(h ? p.hostile : p.valid);
                t[h ? 0 : 1] = ProcessorMs() - t0;
            }
            hostile.push_back(t[0]);
            valid.push_back(t[1]);
            ratios.push_back(t[0] / t[1]);
        }
        std::printf("%-36s %9zu %9zu %7d %10.1f %10.1f %7.2f %3.2f-%.2f\n", p.name.c_str(), p.hostile.size(),
                    p.valid.size(), status, Median(hostile), Median(valid), Median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    }
    return 0;
}
