// Single-thread comparison with libjpeg-turbo on a 4000x3000 photo-like
// image. Each case runs both sides alternately and prints the medians, their
// spread (minimum to maximum) and the ratio of the medians. Both sides write
// into output buffers they reuse from run to run.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "jpeg_codec/JPEGEncoder.h"
#include "jpeg_codec/ZVJPEG.h"

namespace {

constexpr int kW = 4000, kH = 3000;

std::vector<uint8_t> Photo() {
    std::vector<uint8_t> px(size_t(kW) * kH * 3);
    uint32_t s = 1;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            double fx = x / double(kW), fy = y / double(kH);
            double base[3] = {128 + 90 * std::sin(fx * 9 + fy * 3), 120 + 80 * std::cos(fx * 5 - fy * 7),
                              110 + 70 * std::sin(fx * fy * 30)};
            bool edge = ((x / 160) + (y / 120)) % 7 == 0;
            for (int c = 0; c < 3; ++c) {
                s = s * 1664525u + 1013904223u;
                int v = int(base[c] + (edge ? 40 : 0)) + int((s >> 26) % 9) - 4;
                px[(size_t(y) * kW + x) * 3 + c] = uint8_t(std::clamp(v, 0, 255));
            }
        }
    return px;
}

struct Timing {
    double median, min, max;
    double pairedRatio = 0; // median of ours / theirs over runs made back to back
};

Timing Summary(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    size_t n = t.size();
    double median = n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
    return {median, t.front(), t.back()};
}

double Millis(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Runs ours and theirs alternately, after one warm-up run of each.
std::pair<Timing, Timing> Compare(const std::function<void()>& ours, const std::function<void()>& theirs,
                                  int runs) {
    ours();
    theirs();
    std::vector<double> a, b, r;
    for (int i = 0; i < runs; ++i) {
        a.push_back(Millis(ours));
        b.push_back(Millis(theirs));
        r.push_back(a.back() / b.back());
    }
    // On a busy machine the load drifts between runs; the ratio of each pair
    // shares its moment, so its median is the steadier figure.
    Timing t = Summary(a);
    t.pairedRatio = Summary(r).median;
    return {t, Summary(b)};
}

// libjpeg-turbo's memory destination over a buffer kept between runs (it
// allocates only when the output outgrows it).
struct TurboOut {
    unsigned char* mem = nullptr;
    unsigned long capacity = 0;
    unsigned long size = 0;
    explicit TurboOut(size_t bytes)
        : mem(static_cast<unsigned char*>(std::malloc(bytes))), capacity(bytes) {}
    ~TurboOut() { std::free(mem); }
    void Attach(j_compress_ptr c) {
        size = capacity;
        jpeg_mem_dest(c, &mem, &size);
    }
    // After jpeg_finish_compress: a grown buffer replaces ours.
    void Finish() {
        if (size > capacity) capacity = size;
    }
};

struct Err {
    jpeg_error_mgr pub;
    jmp_buf jump;
};
void Exit(j_common_ptr c) {
    longjmp(reinterpret_cast<Err*>(c->err)->jump, 1);
}

size_t TurboEncodeInto(TurboOut& out, const std::vector<uint8_t>& px, int quality, int hs, bool progressive,
                       bool optimize, const uint16_t* lum = nullptr, const uint16_t* chr = nullptr) {
    jpeg_compress_struct c;
    Err e;
    c.err = jpeg_std_error(&e.pub);
    e.pub.error_exit = Exit;
    if (setjmp(e.jump)) std::abort();
    jpeg_create_compress(&c);
    out.Attach(&c);
    c.image_width = kW;
    c.image_height = kH;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (lum) {
        unsigned l[64], ch[64];
        for (int k = 0; k < 64; ++k) {
            l[k] = lum[k];
            ch[k] = chr[k];
        }
        jpeg_add_quant_table(&c, 0, l, 100, FALSE);
        jpeg_add_quant_table(&c, 1, ch, 100, FALSE);
    }
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = hs;
    c.dct_method = JDCT_ISLOW;
    c.optimize_coding = optimize;
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = const_cast<JSAMPROW>(&px[size_t(c.next_scanline) * kW * 3]);
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    out.Finish();
    return out.size;
}

std::vector<uint8_t> TurboEncode(const std::vector<uint8_t>& px, int quality, int hs, bool progressive, bool optimize) {
    TurboOut out(px.size());
    size_t n = TurboEncodeInto(out, px, quality, hs, progressive, optimize);
    return std::vector<uint8_t>(out.mem, out.mem + n);
}

void TurboDecode(const std::vector<uint8_t>& d, std::vector<uint8_t>& px) {
    jpeg_decompress_struct c;
    Err e;
    c.err = jpeg_std_error(&e.pub);
    e.pub.error_exit = Exit;
    if (setjmp(e.jump)) std::abort();
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, d.data(), d.size());
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_RGB;
    c.dct_method = JDCT_ISLOW;
    c.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&c);
    JSAMPROW rows[16];
    while (c.output_scanline < c.output_height) {
        for (int i = 0; i < 16; ++i) rows[i] = &px[size_t(std::min<unsigned>(c.output_scanline + i, kH - 1)) * kW * 3];
        jpeg_read_scanlines(&c, rows, 16);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
}

// A quarter turn anticlockwise through libjpeg-turbo's coefficient API.
size_t TurboRotate270(const std::vector<uint8_t>& d, TurboOut& out) {
    jpeg_decompress_struct s;
    jpeg_compress_struct t;
    Err e1, e2;
    s.err = jpeg_std_error(&e1.pub);
    t.err = jpeg_std_error(&e2.pub);
    e1.pub.error_exit = e2.pub.error_exit = Exit;
    if (setjmp(e1.jump) || setjmp(e2.jump)) std::abort();
    jpeg_create_decompress(&s);
    jpeg_create_compress(&t);
    jpeg_mem_src(&s, d.data(), d.size());
    jpeg_read_header(&s, TRUE);
    jvirt_barray_ptr* src = jpeg_read_coefficients(&s);
    jpeg_copy_critical_parameters(&s, &t);
    t.image_width = s.image_height;
    t.image_height = s.image_width;
    jvirt_barray_ptr dst[4];
    for (int i = 0; i < s.num_components; ++i) {
        jpeg_component_info* sc = &s.comp_info[i];
        jpeg_component_info* tc = &t.comp_info[i];
        tc->h_samp_factor = sc->v_samp_factor;
        tc->v_samp_factor = sc->h_samp_factor;
        for (int k = 0; k < 8; ++k)
            for (int j = 0; j < 8; ++j) {
                JQUANT_TBL* q = t.quant_tbl_ptrs[tc->quant_tbl_no];
                (void)q;
            }
        JDIMENSION wb = (sc->height_in_blocks + sc->v_samp_factor - 1) / sc->v_samp_factor * sc->v_samp_factor;
        JDIMENSION hb = (sc->width_in_blocks + sc->h_samp_factor - 1) / sc->h_samp_factor * sc->h_samp_factor;
        dst[i] = (*s.mem->request_virt_barray)((j_common_ptr)&s, JPOOL_IMAGE, FALSE, wb, hb, tc->v_samp_factor);
    }
    for (int q = 0; q < NUM_QUANT_TBLS; ++q)
        if (t.quant_tbl_ptrs[q]) {
            JQUANT_TBL* tb = t.quant_tbl_ptrs[q];
            UINT16 tmp[64];
            for (int k = 0; k < 64; ++k) tmp[k] = tb->quantval[(k % 8) * 8 + k / 8];
            std::memcpy(tb->quantval, tmp, sizeof tmp);
        }
    (*s.mem->realize_virt_arrays)((j_common_ptr)&s);
    for (int i = 0; i < s.num_components; ++i) {
        jpeg_component_info* sc = &s.comp_info[i];
        JDIMENSION srcW = sc->width_in_blocks;
        JDIMENSION dh = (sc->width_in_blocks + sc->h_samp_factor - 1) / sc->h_samp_factor * sc->h_samp_factor;
        JDIMENSION dw = (sc->height_in_blocks + sc->v_samp_factor - 1) / sc->v_samp_factor * sc->v_samp_factor;
        for (JDIMENSION ty = 0; ty < dh; ++ty) {
            JBLOCKARRAY trow = (*s.mem->access_virt_barray)((j_common_ptr)&s, dst[i], ty, 1, TRUE);
            JDIMENSION sx = srcW - 1 - std::min(ty, srcW - 1);
            for (JDIMENSION tx = 0; tx < dw; ++tx) {
                JBLOCKARRAY srow = (*s.mem->access_virt_barray)((j_common_ptr)&s, src[i], std::min(tx, sc->height_in_blocks - 1), 1, FALSE);
                JCOEF* in = srow[0][sx];
                JCOEF* out = trow[0][tx];
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) out[v * 8 + u] = JCOEF((v & 1) ? -in[u * 8 + v] : in[u * 8 + v]);
            }
        }
    }
    out.Attach(&t);
    t.optimize_coding = TRUE;
    jpeg_write_coefficients(&t, dst);
    jpeg_finish_compress(&t);
    jpeg_destroy_compress(&t);
    jpeg_finish_decompress(&s);
    jpeg_destroy_decompress(&s);
    out.Finish();
    return out.size;
}

int32_t OurDecode(const std::vector<uint8_t>& d, std::vector<uint8_t>& px) {
    ZVJPEGDecodeOptions o = {1, 1};
    ZVJPEGDecoderHandle h = nullptr;
    ZVJPEGDecoderCreateUsingData(d.data(), unsigned(d.size()), o, true, nullptr, &h);
    ZVJPEGHeader hd;
    int32_t s = ZVJPEGDecoderReadHeader(h, nullptr, &hd);
    ZVJPEGImageContent c = {{px.data(), px.data() + 1, px.data() + 2, nullptr}, 3, uint32_t(kW * 3), 3};
    if (!s) s = ZVJPEGDecoderReadContent(h, 1, c);
    ZVJPEGDecoderRelease(h);
    return s;
}

struct Sink {
    std::vector<uint8_t> bytes;
};
ZVJPEGWriter SinkWriter(Sink& s) {
    return {&s,
            [](void* c, const void* d, unsigned n, unsigned*) {
                auto* k = static_cast<Sink*>(c);
                k->bytes.insert(k->bytes.end(), (const uint8_t*)d, (const uint8_t*)d + n);
                return true;
            },
            nullptr};
}

void Report(const char* name, const std::pair<Timing, Timing>& t, double goal) {
    std::printf("%-34s ours %7.1f ms (%.1f-%.1f)  libjpeg-turbo %7.1f ms (%.1f-%.1f)  ratio %.2f", name, t.first.median,
                t.first.min, t.first.max, t.second.median, t.second.min, t.second.max, t.first.median / t.second.median);
    std::printf("  paired %.2f", t.first.pairedRatio);
    if (goal > 0) std::printf("  (goal <= %.2f)", goal);
    std::printf("\n");
}

size_t OurEncode(Sink& sink, const std::vector<uint8_t>& px, int huffmanMode) {
    sink.bytes.clear(); // keeps its capacity
    ZVJPEGEncodeOptions o;
    ZVJPEGEncodeOptionsInitDefault(&o);
    o.huffmanMode = huffmanMode;
    ZVJPEGEncoderHandle h = nullptr;
    ZVJPEGEncoderCreate(SinkWriter(sink), o, &h);
    ZVJPEGImageContent c = {{const_cast<uint8_t*>(px.data()), const_cast<uint8_t*>(px.data()) + 1,
                             const_cast<uint8_t*>(px.data()) + 2, nullptr},
                            3,
                            uint32_t(kW * 3),
                            3};
    if (ZVJPEGEncoderWriteContent(h, uint32_t(kH) << 16 | kW, 3, 1, c) != 0) std::printf("encode failed\n");
    ZVJPEGEncoderRelease(h);
    return sink.bytes.size();
}

} // namespace

int main() {
    // Both sides allocate their working memory (whole-image coefficient
    // buffers among it) per image. Freed memory stays with the process, so
    // neither side pays fresh page faults for what the other just returned to
    // the system: the runs compare the work, not the allocator's history.
    mallopt(M_MMAP_THRESHOLD, 32 << 20); // the largest value glibc accepts
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    ZVJPEGLibInit();
    std::vector<uint8_t> px = Photo();
    std::vector<uint8_t> out(px.size());
    auto j420 = TurboEncode(px, 90, 2, false, false);
    auto j444 = TurboEncode(px, 90, 1, false, false);
    auto jprog = TurboEncode(px, 90, 2, true, true);
    if (const char* dir = std::getenv("JPEG_BENCH_DUMP")) {
        // Keeps the generated files for profiling.
        const std::pair<const char*, const std::vector<uint8_t>*> files[] = {
            {"/bench420.jpg", &j420}, {"/bench444.jpg", &j444}, {"/benchprog.jpg", &jprog}};
        for (auto& f : files) {
            std::string path = std::string(dir) + f.first;
            if (FILE* fp = std::fopen(path.c_str(), "wb")) {
                std::fwrite(f.second->data(), 1, f.second->size(), fp);
                std::fclose(fp);
            }
        }
    }
    const char* only = std::getenv("JPEG_BENCH_ONLY"); // "decode", "encode" or "rotate"
    auto want = [&](const char* part) { return !only || std::strcmp(only, part) == 0; };
    std::printf("files: 4:2:0 %zu bytes, 4:4:4 %zu bytes, progressive %zu bytes\n", j420.size(), j444.size(),
                jprog.size());
    std::printf("threads: 1 on both sides (neither decoder nor encoder starts threads; pin with taskset -c N)\n");
    if (want("decode")) {
        struct D {
            const char* name;
            const std::vector<uint8_t>* data;
            double goal;
        } decs[] = {{"decode baseline 4:2:0 q90", &j420, 1.25},
                    {"decode baseline 4:4:4 q90", &j444, 1.25},
                    {"decode progressive 4:2:0", &jprog, 1.0}};
        for (auto& d : decs) {
            if (OurDecode(*d.data, out) != 0) std::printf("decode failed\n");
            // Our output's checksum, to tell that a change kept the pixels.
            uint64_t sum = 1469598103934665603ull;
            for (uint8_t b : out) sum = (sum ^ b) * 1099511628211ull;
            std::printf("%-34s output checksum %016llx\n", d.name, static_cast<unsigned long long>(sum));
            Report(d.name, Compare([&] { OurDecode(*d.data, out); }, [&] { TurboDecode(*d.data, out); }, 15), d.goal);
        }
    }
    if (want("encode")) {
        // Quality 8 (4:4:4) against the same tables in libjpeg-turbo, 4:4:4.
        const uint16_t* lum = ZVJPEG::QualityTable(8, false);
        const uint16_t* chr = ZVJPEG::QualityTable(8, true);
        Sink sink;
        sink.bytes.reserve(px.size());
        TurboOut turbo(px.size());
        size_t ourSize = 0, turboSize = 0;
        auto full = Compare([&] { ourSize = OurEncode(sink, px, 2); },
                            [&] { turboSize = TurboEncodeInto(turbo, px, 100, 1, false, true, lum, chr); }, 7);
        std::printf("encode like for like: ours full statistics %zu bytes, libjpeg-turbo optimize_coding %zu bytes\n",
                    ourSize, turboSize);
        Report("encode full stats vs optimized", full, 1.5);
        auto sampled = Compare([&] { ourSize = OurEncode(sink, px, 0); },
                               [&] { turboSize = TurboEncodeInto(turbo, px, 100, 1, false, false, lum, chr); }, 7);
        std::printf("encode one-pass tables: ours sampled statistics %zu bytes, libjpeg-turbo standard tables %zu bytes\n",
                    ourSize, turboSize);
        Report("encode sampled vs standard tables", sampled, 0);
    }
    if (want("rotate")) {
        Sink sink;
        sink.bytes.reserve(j420.size() * 2);
        TurboOut turbo(j420.size() * 2);
        ZVJPEGRotateOptions o;
        ZVJPEGRotateOptionsInitDefault(&o);
        o.rotation = 3; // the width is whole MCUs, the height is not
        auto runOurs = [&] {
            sink.bytes.clear();
            struct Src {
                const std::vector<uint8_t>* d;
                size_t p;
            } src{&j420, 0};
            ZVJPEGReader r = {&src, nullptr,
                              [](void* c, void* dst, unsigned cap, unsigned* got) {
                                  auto* s = static_cast<Src*>(c);
                                  size_t n = std::min<size_t>(cap, s->d->size() - s->p);
                                  std::memcpy(dst, s->d->data() + s->p, n);
                                  s->p += n;
                                  if (got) *got = unsigned(n);
                                  return s->p < s->d->size();
                              },
                              nullptr};
            if (ZVJPEGRotateImage(r, SinkWriter(sink), o) != 0) std::printf("rotate failed\n");
        };
        Report("rotate 90 (anticlockwise)", Compare(
                                                runOurs, [&] { TurboRotate270(j420, turbo); }, 7),
               1.5);
    }
    return 0;
}
