// Image files through the loader and saver nodes against the libraries called
// directly with the same settings: PNG (RGB8, RGBA8) through libpng, EXR
// (half, float) through OpenEXR, JPEG through our codec. Prints medians with
// their spread, the node-to-direct ratios, the cost of the file layer's PNG
// compression level 9 against libpng's default, and the file sizes. DWAA and
// DWAB files of a render's output (half RGBA and a float depth, which DWA
// keeps whole; with a second lossy layer or a Y, a smooth or noisy depth)
// through the loader's EXR reader against OpenEXR's classic reader alone:
// medians of the rounds' ratios, with their spread. The direct sides reserve
// their destination as the loader does, without a fill.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "jpeg_codec/ZVJPEGClasses.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "qel_core/Half.h"
#include "utilities/qel_png/ImageFileData.h"
#include "utilities/qel_png/exr/EXR.h"
#include "utilities/lumetra_utils/sinks/FileSaverCPU.h"
#include "utilities/lumetra_utils/sources/FileLoaderCPU.h"

using namespace QEL;

namespace {

constexpr unsigned kW = 4000, kH = 3000;
int kRuns = 5;

struct Stats {
    double median, low, high;
};

Stats measure(const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t.front(), t.back()};
}

// The two sides' times (ms) and their ratios, each sorted, of `rounds`
// alternating rounds after a warm-up of each, so that load changes hit both
// alike; the same for the processor time of the calling thread (the sides'
// only thread here), which other work on the machine disturbs less.
struct Rounds {
    std::vector<double> a, b, ratio;
    std::vector<double> cpuA, cpuB, cpuRatio;
};
double threadMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
Rounds alternate(int rounds, const std::function<void()>& first, const std::function<void()>& second) {
    first();
    second();
    Rounds r;
    for (int i = 0; i < rounds; ++i) {
        auto s = std::chrono::steady_clock::now();
        double c = threadMs();
        first();
        r.cpuA.push_back(threadMs() - c);
        r.a.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count());
        s = std::chrono::steady_clock::now();
        c = threadMs();
        second();
        r.cpuB.push_back(threadMs() - c);
        r.b.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count());
        r.ratio.push_back(r.a.back() / r.b.back());
        r.cpuRatio.push_back(r.cpuA.back() / r.cpuB.back());
    }
    for (auto* v : {&r.a, &r.b, &r.ratio, &r.cpuA, &r.cpuB, &r.cpuRatio}) std::sort(v->begin(), v->end());
    return r;
}

void compare(const char* what, const std::function<void()>& node, const std::function<void()>& direct) {
    const Rounds r = alternate(kRuns, node, direct);
    const std::vector<double>&a = r.a, &b = r.b;
    const double ma = a[a.size() / 2], mb = b[b.size() / 2];
    std::printf("%-28s node %8.1f ms [%7.1f..%7.1f]   direct %8.1f ms [%7.1f..%7.1f]   ratio %.3f\n", what, ma,
                a.front(), a.back(), mb, b.front(), b.back(), ma / mb);
}

// The direct sides' destination: reserved as the loader reserves its image,
// without a fill (a zeroed vector would count a pass over the image that the
// loader's side does not make).
std::unique_ptr<unsigned char[]> unfilled(std::size_t bytes) {
    return std::unique_ptr<unsigned char[]>(new unsigned char[bytes]);
}

// A photograph-like test image: smooth shading, edges and some noise.
std::vector<float> photo() {
    std::vector<float> v(std::size_t(kW) * kH * 4);
    unsigned s = 1;
    for (unsigned y = 0; y < kH; ++y)
        for (unsigned x = 0; x < kW; ++x) {
            const double fx = x / double(kW), fy = y / double(kH);
            s = s * 1664525u + 1013904223u;
            const double n = ((s >> 24) & 15) / 255.0;
            float* p = &v[(std::size_t(y) * kW + x) * 4];
            p[0] = float(0.5 + 0.35 * std::sin(fx * 9 + fy * 3) + n);
            p[1] = float(0.45 + 0.3 * std::cos(fx * 5 - fy * 7) + n);
            p[2] = float(((x / 200 + y / 150) % 2) ? 0.8 - 0.5 * fy : 0.2 + 0.4 * fx);
            p[3] = float(0.5 + 0.5 * std::sin(fx * 3));
        }
    return v;
}

ImageCPU* makeImage(ImageCPU::tePixelFormat format, const std::vector<float>& src) {
    auto* image = new ImageCPU(format, kW, kH, float2(1, 1), 0, 0, 0, 0);
    const unsigned c = ImageCPU::ChannelCount(format), bytes = ImageCPU::PixelSize(format) / c;
    for (std::size_t i = 0; i < std::size_t(kW) * kH; ++i)
        for (unsigned k = 0; k < c; ++k) {
            const float v = std::clamp(src[i * 4 + k], 0.0f, 1.0f);
            if (bytes == 1) static_cast<unsigned char*>(image->pixels())[i * c + k] = (unsigned char)(v * 255 + 0.5f);
            if (bytes == 2) static_cast<QEL::half*>(image->pixels())[i * c + k] = QEL::half(v);
            if (bytes == 4) static_cast<float*>(image->pixels())[i * c + k] = v;
        }
    return image;
}

// Host image -> saver, run once, so that the saver holds the image.
struct SaverGraph {
    ControllerCPU controller;
    ImageCPUInput source;
    FileSaverCPU saver;
    Bedding bed{controller};
    explicit SaverGraph(ImageCPU* image) {
        controller.addNode(&source);
        controller.addNode(&saver);
        Dravel::Connect(source.imageOutput(), saver.imageInput(0u));
        bed.plantMasterTree(saver);
        source.setImageCPUWithRegularOwnership(image);
        bed.computeRegions(BoundingRegion::everywhere());
        source.emit();
        bed.process();
    }
};

// libpng directly, as the file layer uses it.
void pngWrite(const std::string& name, const ImageCPU& image, int level) {
    FILE* f = std::fopen(name.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_init_io(png, f);
    png_set_compression_level(png, level);
    const int c = int(ImageCPU::ChannelCount(image.pixelFormat()));
    png_set_IHDR(png, info, image.width(), image.height(), 8, c == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (unsigned y = 0; y < image.height(); ++y)
        png_write_row(png, static_cast<png_const_bytep>(image.pixels()) + std::size_t(y) * image.rowBytes());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

std::unique_ptr<unsigned char[]> pngRead(const std::string& name) {
    FILE* f = std::fopen(name.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t row = png_get_rowbytes(png, info);
    const unsigned h = png_get_image_height(png, info);
    std::unique_ptr<unsigned char[]> px = unfilled(row * h);
    std::vector<png_bytep> rows(h);
    for (unsigned y = 0; y < h; ++y) rows[y] = px.get() + y * row;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return px;
}

void exrWrite(const std::string& name, const ImageCPU& image) {
    const bool isHalf = image.pixelFormat() == ImageCPU::PIXEL_FORMAT_RGBA16F ||
                        image.pixelFormat() == ImageCPU::PIXEL_FORMAT_RGB16F;
    const Imf::PixelType type = isHalf ? Imf::HALF : Imf::FLOAT;
    const int c = int(ImageCPU::ChannelCount(image.pixelFormat()));
    const std::size_t bytes = isHalf ? 2 : 4;
    Imf::Header header(int(image.width()), int(image.height()), 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y,
                       Imf::ZIP_COMPRESSION);
    const char* names[4] = {"R", "G", "B", "A"};
    Imf::FrameBuffer fb;
    for (int k = 0; k < c; ++k) {
        header.channels().insert(names[k], Imf::Channel(type));
        fb.insert(names[k], Imf::Slice(type, (char*)image.pixels() + k * bytes, c * bytes, image.rowBytes()));
    }
    Imf::OutputFile out(name.c_str(), header, Imf::globalThreadCount());
    out.setFrameBuffer(fb);
    out.writePixels(int(image.height()));
}

std::unique_ptr<unsigned char[]> exrRead(const std::string& name) {
    Imf::InputFile in(name.c_str(), Imf::globalThreadCount());
    const Imath::Box2i w = in.header().dataWindow();
    const Imf::PixelType type = in.header().channels().findChannel("R")->type;
    const std::size_t bytes = type == Imf::HALF ? 2 : 4;
    const int c = in.header().channels().findChannel("A") ? 4 : 3;
    const std::size_t width = std::size_t(w.max.x - w.min.x + 1), height = std::size_t(w.max.y - w.min.y + 1);
    std::unique_ptr<unsigned char[]> px = unfilled(width * height * c * bytes);
    Imf::FrameBuffer fb;
    const char* names[4] = {"R", "G", "B", "A"};
    for (int k = 0; k < c; ++k)
        fb.insert(names[k], Imf::Slice::Make(type, px.get() + k * bytes, w, c * bytes, c * bytes * width));
    in.setFrameBuffer(fb);
    in.readPixels(w.min.y, w.max.y);
    return px;
}

// Our codec directly, with the file layer's settings (quality level 12).
class StdioWriter : public ZVJPEG::Writer {
public:
    explicit StdioWriter(FILE* f)
        : f_(f) {}
    bool Write(const void* d, unsigned n, unsigned* w) override {
        const std::size_t k = std::fwrite(d, 1, n, f_);
        if (w) *w = unsigned(k);
        return k == n;
    }
    void Close() override {}

private:
    FILE* f_;
};

void jpegWrite(const std::string& name, const ImageCPU& image) {
    FILE* f = std::fopen(name.c_str(), "wb");
    StdioWriter w(f);
    ZVJPEGEncodeOptions o;
    ZVJPEGEncodeOptionsInitDefault(&o);
    o.quality = 12;
    {
        ZVJPEG::Encoder e(w, o);
        ZVJPEGImageContent c = {};
        const int ch = int(ImageCPU::ChannelCount(image.pixelFormat()));
        for (int k = 0; k < 3; ++k) c.planes[k] = (uint8_t*)image.pixels() + k;
        c.pixelStride = uint16_t(ch);
        c.rowStride = uint32_t(image.rowBytes());
        c.channelCount = 3;
        e.WriteContent(uint32_t(image.height()) << 16 | image.width(), 3, ZVJPEG_CS_RGB, c);
    }
    std::fclose(f);
}

std::unique_ptr<unsigned char[]> jpegRead(const std::string& name) {
    FILE* f = std::fopen(name.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    std::vector<unsigned char> bytes(std::size_t(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
    ZVJPEGDecodeOptions o;
    ZVJPEGDecodeOptionsInitDefault(&o);
    ZVJPEG::Decoder d(bytes.data(), unsigned(bytes.size()), o, true, nullptr);
    const ZVJPEGHeader h = d.ReadHeader(nullptr);
    std::unique_ptr<unsigned char[]> px = unfilled(std::size_t(h.width) * h.height * 3);
    ZVJPEGImageContent c = {};
    for (int k = 0; k < 3; ++k) c.planes[k] = px.get() + k;
    c.pixelStride = 3;
    c.rowStride = uint32_t(h.width) * 3;
    c.channelCount = 3;
    d.ReadContent(ZVJPEG_CS_RGB, c);
    return px;
}

// The load benchmark's JPEG: quality 90 with 4:2:0 chroma, from the system's
// JPEG library.
void writeQ90(const std::string& name, const ImageCPU& rgb) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE* f = std::fopen(name.c_str(), "wb");
    jpeg_stdio_dest(&c, f);
    c.image_width = rgb.width();
    c.image_height = rgb.height();
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = (JSAMPROW)rgb.pixels() + std::size_t(c.next_scanline) * rgb.rowBytes();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// A render's output, 4096 x 2160: half RGBA shaded smoothly with edges and
// some noise, and a float depth (Z), which OpenEXR's DWA rules keep whole.
// The depth is smooth (one value per surface) or noisy as a real depth pass
// is (each pixel's own sample: zlib finds little to pack); a second layer of
// half R, G and B (specular) or a half Y is lossy and decoded after the
// image's R, G and B.
struct DWAFile {
    const char* what;
    bool specular = false, luminance = false, noisyDepth = false;
};
const DWAFile kDWAFiles[] = {
    {"half RGBA + Z"},
    {"+ specular.RGB", true},
    {"half RGBA + noisy Z", false, false, true},
    {"+ specular.RGB + noisy Z", true, false, true},
    {"+ Y + noisy Z", false, true, true},
};

void dwaWrite(const std::string& name, Imf::Compression compression, const DWAFile& file) {
    const int w = 4096, h = 2160;
    std::vector<QEL::half> rgba(std::size_t(w) * h * 4), extra(std::size_t(w) * h * 3);
    std::vector<float> z(std::size_t(w) * h);
    unsigned s = 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double fx = x / double(w), fy = y / double(h);
            s = s * 1664525u + 1013904223u;
            const double n = ((s >> 24) & 15) / 255.0;
            const bool near = ((x / 300 + y / 200) % 3) == 0;
            const std::size_t i = std::size_t(y) * w + x;
            QEL::half* p = &rgba[i * 4];
            p[0] = QEL::half(float(0.5 + 0.35 * std::sin(fx * 9 + fy * 3) + n));
            p[1] = QEL::half(float(0.45 + 0.3 * std::cos(fx * 5 - fy * 7) + n));
            p[2] = QEL::half(float(near ? 0.8 - 0.5 * fy : 0.2 + 0.4 * fx));
            p[3] = QEL::half(near ? 1.0f : float(0.5 + 0.5 * std::sin(fx * 3)));
            // Highlights: bright where the shading peaks, with the image's noise.
            const double peak = std::pow(std::max(0.0, std::sin(fx * 23 + fy * 11)), 8.0);
            extra[i * 3 + 0] = QEL::half(float(0.6 * peak + n));
            extra[i * 3 + 1] = QEL::half(float(0.5 * peak + 0.5 * n));
            extra[i * 3 + 2] = QEL::half(float(0.4 * peak + n));
            // A noisy depth: the surface's distance with a sample's own error in
            // its low digits.
            const double depth = near ? 2.0 + fx : 10.0 + 5.0 * fy;
            z[i] = file.noisyDepth ? float(depth * (1.0 + 1e-4 * (double(s & 0xffffff) / 0x800000 - 1.0)))
                                   : float(near ? depth : depth + 0.01 * n);
        }
    Imf::Header header(w, h, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, compression);
    Imf::FrameBuffer fb;
    auto add = [&](const char* channel, Imf::PixelType type, char* base, std::size_t xStride) {
        header.channels().insert(channel, Imf::Channel(type));
        fb.insert(channel, Imf::Slice(type, base, xStride, xStride * std::size_t(w)));
    };
    const char* names[4] = {"R", "G", "B", "A"};
    for (int k = 0; k < 4; ++k) add(names[k], Imf::HALF, (char*)(rgba.data() + k), 8);
    const char* specular[3] = {"specular.R", "specular.G", "specular.B"};
    if (file.specular)
        for (int k = 0; k < 3; ++k) add(specular[k], Imf::HALF, (char*)(extra.data() + k), 6);
    if (file.luminance) add("Y", Imf::HALF, (char*)extra.data(), 6);
    add("Z", Imf::FLOAT, (char*)z.data(), 4);
    Imf::OutputFile out(name.c_str(), header, Imf::globalThreadCount());
    out.setFrameBuffer(fb);
    out.writePixels(h);
}

std::string dwaFileName(const std::string& dir, Imf::Compression compression, int index) {
    return dir + "/bench_dwa" + (compression == Imf::DWAA_COMPRESSION ? "a" : "b") + std::to_string(index) + ".exr";
}

// Ours and the reference in alternating rounds after a warm-up of each:
// the median of the rounds' ratios, with the lowest and highest.
void compareRounds(const char* what, int rounds, const std::function<void()>& ours,
                   const std::function<void()>& reference) {
    const Rounds r = alternate(rounds, ours, reference);
    auto median = [](const std::vector<double>& v) { return v[v.size() / 2]; };
    std::printf("%-28s ours %8.1f ms   classic reader %8.1f ms   ratio %.3f [%.3f..%.3f] (%d rounds)\n", what,
                median(r.a), median(r.b), median(r.ratio), r.ratio.front(), r.ratio.back(), rounds);
    std::printf("%-28s processor time: ours %8.1f ms   classic reader %8.1f ms   ratio %.3f [%.3f..%.3f]\n", "",
                median(r.cpuA), median(r.cpuB), median(r.cpuRatio), r.cpuRatio.front(), r.cpuRatio.back());
}

// The loader's side: the EXR reader the loader node calls, into an image it
// reserves without a fill.
void dwaLoad(const std::string& name) {
    QEL::HDRImageData data;
    QEL::loadEXRImage(name, data);
}

std::size_t sizeOf(const std::string& name) {
    return std::size_t(std::filesystem::file_size(name));
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // DWA loads with one thread count for both sides: OpenEXR's global one, 0.
    Imf::setGlobalThreadCount(0);
    // One load and nothing else, for counting its instructions (a process
    // each, under valgrind --tool=callgrind): `--load ours|classic FILE`;
    // `--dwa-files DIR` writes the DWA files the timed comparison reads;
    // `--rounds N FILE` times one of them alone, N alternating rounds.
    if (argc == 4 && std::strcmp(argv[1], "--rounds") == 0) {
        const std::string file = argv[3];
        compareRounds(
            file.c_str(), std::max(1, std::atoi(argv[2])), [&] { dwaLoad(file); }, [&] { exrRead(file); });
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--load") == 0) {
        if (std::strcmp(argv[2], "ours") == 0)
            dwaLoad(argv[3]);
        else
            exrRead(argv[3]);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--dwa-files") == 0) {
        for (Imf::Compression compression : {Imf::DWAA_COMPRESSION, Imf::DWAB_COMPRESSION})
            for (int i = 0; i < int(std::size(kDWAFiles)); ++i) {
                const std::string file = dwaFileName(argv[2], compression, i);
                dwaWrite(file, compression, kDWAFiles[i]);
                std::printf("%s: %s %s\n", file.c_str(), compression == Imf::DWAA_COMPRESSION ? "DWAA" : "DWAB",
                            kDWAFiles[i].what);
            }
        return 0;
    }
    const std::string dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    // IMAGEIO_BENCH_ONLY: any of "png", "exr", "dwa", "jpeg"; IMAGEIO_BENCH_RUNS: runs per side.
    const char* only = std::getenv("IMAGEIO_BENCH_ONLY");
    auto want = [&](const char* part) { return !only || std::strstr(only, part) != nullptr; };
    if (const char* runs = std::getenv("IMAGEIO_BENCH_RUNS")) kRuns = std::max(1, std::atoi(runs));
    const std::string nodeFile = dir + "/bench_node", directFile = dir + "/bench_direct";
    const std::vector<float> src = photo();
    std::printf("image %u x %u, %d runs each, files in %s\n", kW, kH, kRuns, dir.c_str());

    for (auto format : {ImageCPU::PIXEL_FORMAT_RGB8, ImageCPU::PIXEL_FORMAT_RGBA8}) {
        if (!want("png")) break;
        const bool rgba = format == ImageCPU::PIXEL_FORMAT_RGBA8;
        SaverGraph g(makeImage(format, src));
        const std::string a = nodeFile + ".png", b = directFile + ".png", d = directFile + "6.png";
        compare(
            rgba ? "PNG RGBA8 save (level 9)" : "PNG RGB8 save (level 9)",
            [&] { g.saver.saveImage(nodeFile, FileSaverCPU::FILE_8BIT_PNG); }, [&] { pngWrite(b, *g.saver.image(), 9); });
        FileLoaderCPU loader;
        compare(
            rgba ? "PNG RGBA8 load" : "PNG RGB8 load", [&] { loader.loadImage(a, 0, float2(1, 1)); },
            [&] { pngRead(b); });
        const Stats level9 = measure([&] { pngWrite(b, *g.saver.image(), 9); });
        const Stats level6 = measure([&] { pngWrite(d, *g.saver.image(), Z_DEFAULT_COMPRESSION); });
        std::printf("  compression level 9: %.1f ms [%.1f..%.1f], %zu bytes; libpng default: %.1f ms [%.1f..%.1f], "
                    "%zu bytes; level 9 costs %.2fx the time for %.1f%% of the size\n",
                    level9.median, level9.low, level9.high, sizeOf(b), level6.median, level6.low, level6.high,
                    sizeOf(d), level9.median / level6.median, 100.0 * double(sizeOf(b)) / double(sizeOf(d)));
    }
    for (auto format : {ImageCPU::PIXEL_FORMAT_RGBA16F, ImageCPU::PIXEL_FORMAT_RGBA32F}) {
        if (!want("exr")) break;
        const bool isHalf = format == ImageCPU::PIXEL_FORMAT_RGBA16F;
        SaverGraph g(makeImage(format, src));
        const std::string a = nodeFile + ".exr", b = directFile + ".exr";
        // The saver sets OpenEXR's global thread count to 0; the direct side
        // then runs with the same count.
        compare(
            isHalf ? "EXR half RGBA save (ZIP)" : "EXR float RGBA save (ZIP)",
            [&] { g.saver.saveImage(nodeFile, FileSaverCPU::FILE_8BIT_PNG); }, [&] { exrWrite(b, *g.saver.image()); });
        FileLoaderCPU loader;
        compare(
            isHalf ? "EXR half RGBA load" : "EXR float RGBA load", [&] { loader.loadImage(a, 0, float2(1, 1)); },
            [&] { exrRead(b); });
        std::printf("  files: node %zu bytes, direct %zu bytes\n", sizeOf(a), sizeOf(b));
    }
    if (want("dwa")) {
        const int rounds = std::max(kRuns, 11);
        // Every file written before any is timed: the writer's buffers leave
        // the allocator's thresholds where they leave them, alike for all.
        const Imf::Compression compressions[2] = {Imf::DWAA_COMPRESSION, Imf::DWAB_COMPRESSION};
        for (Imf::Compression compression : compressions)
            for (int i = 0; i < int(std::size(kDWAFiles)); ++i)
                dwaWrite(dwaFileName(dir, compression, i), compression, kDWAFiles[i]);
        for (Imf::Compression compression : compressions)
            for (int i = 0; i < int(std::size(kDWAFiles)); ++i) {
                const std::string file = dwaFileName(dir, compression, i);
                const std::string what = std::string(compression == Imf::DWAA_COMPRESSION ? "DWAA " : "DWAB ") +
                                         kDWAFiles[i].what;
                compareRounds(
                    what.c_str(), rounds, [&] { dwaLoad(file); }, [&] { exrRead(file); });
                std::printf("  file 4096 x 2160, %zu bytes\n", sizeOf(file));
            }
        for (Imf::Compression compression : compressions)
            for (int i = 0; i < int(std::size(kDWAFiles)); ++i) std::filesystem::remove(dwaFileName(dir, compression, i));
    }
    if (want("jpeg")) {
        SaverGraph g(makeImage(ImageCPU::PIXEL_FORMAT_RGB8, src));
        const std::string q90 = directFile + "_q90.jpg", a = nodeFile + ".jpg", b = directFile + ".jpg";
        writeQ90(q90, *g.saver.image());
        FileLoaderCPU loader;
        compare(
            "JPEG q90 4:2:0 load", [&] { loader.loadImage(q90, 0, float2(1, 1)); }, [&] { jpegRead(q90); });
        compare(
            "JPEG save (level 12, 4:4:4)", [&] { g.saver.saveImage(nodeFile, FileSaverCPU::FILE_8BIT_JPEG); },
            [&] { jpegWrite(b, *g.saver.image()); });
        std::printf("  files: q90 4:2:0 %zu bytes; saver %zu bytes, direct %zu bytes\n", sizeOf(q90), sizeOf(a),
                    sizeOf(b));
    }
    for (const char* e : {".png", "6.png", ".exr", ".jpg", "_q90.jpg"}) {
        std::filesystem::remove(nodeFile + e);
        std::filesystem::remove(directFile + e);
    }
    return 0;
}
