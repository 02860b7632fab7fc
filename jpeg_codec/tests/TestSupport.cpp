/*
 * Generates synthetic images, runs them through libjpeg and through the ZVJPEG decoder, and puts
 * both sets of results into the same plain structures so that tests can compare them. The libjpeg
 * side turns fatal library errors into an empty vector or false by jumping back to a setjmp point.
 * The decoder side passes on the status code, with 0 for success. OurCoefficients also needs the
 * block layout that TurboCoefficients fills in, so the two are called in that order on one
 * Coefficients object. The remaining helpers walk header segments and adapt byte vectors to the
 * decoder's reader and writer callbacks.
 */
#include "jpeg_codec/tests/TestSupport.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>

#include <jpeglib.h>

#include "jpeg_codec/JPEGDecoder.h"

namespace zvtest {

// Reads the CPU time of the whole process, summed over its threads. The difference of two calls
// therefore measures work done and leaves out time spent waiting or descheduled.
double ProcessorMs() {
    timespec t;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void InitOnce() {
    // The comma expression yields true after the call, and a function-local static is initialised
    // once even when several threads arrive together, so callers can invoke this freely.
    static const bool done = (ZVJPEGLibInit(), true);
    (void)done;
}

// The same arguments give the same pixels, because the noise comes from unsigned arithmetic that
// wraps identically everywhere. Tests can therefore rely on exact stream sizes and offsets.
Image MakePhoto(int width, int height, int channels, uint32_t seed) {
    Image img;
    img.width = width;
    img.height = height;
    img.channels = channels;
    img.pixels.resize(size_t(width) * height * channels);
    uint32_t s = seed * 2654435761u + 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                s = s * 1664525u + 1013904223u;
                // The top byte is used because the low bits of such a generator repeat after short
                // periods. The result lies in -8..8.
                int noise = int((s >> 24) % 17) - 8;
                // A diagonal ramp whose slope differs by channel. It passes 255 several times
                // across the image, and the modulo turns each overrun into a hard edge.
                int base = (x * (3 + c) + y * (5 - c)) * 255 / (width + height) % 256;
                // Inverts whole 37 x 29 patches. Neither side is a multiple of 8, so patch borders
                // also fall inside DCT blocks.
                if (((x / 37) + (y / 29) + c) % 5 == 0) base = 255 - base;
                int v = base + noise + int(40 * ((x * y / 97 + c) % 3 == 0));
                v = v < 0 ? 0 : v > 255 ? 255
                                        : v;
                // Squeezes 0..255 into 24..232, clear of both ends of the byte range: 0 gives 24,
                // 128 gives 24 + 104 = 128, and 255 gives 24 + 208 = 232.
                img.pixels[(size_t(y) * width + x) * channels + c] = uint8_t(24 + v * 208 / 255);
            }
    return img;
}

namespace {
// pub must stay the first member: libjpeg hands back a pointer to it, and ErrorExit casts that
// pointer to the enclosing struct to reach the jump buffer.
struct ErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
};
// libjpeg requires that error_exit does not return. The jump makes the caller's setjmp return 1,
// which runs its cleanup branch.
void ErrorExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<ErrorMgr*>(cinfo->err)->jump, 1);
}
// Replaces the library's message hook, so recoverable damage in a stream is neither printed nor
// counted as a warning.
void Silent(j_common_ptr, int) {}
} // namespace

// Returns the finished JPEG stream, or an empty vector if libjpeg reports a fatal error, such as
// an image dimension of 0.
std::vector<uint8_t> TurboEncode(const Image& img, const TurboParams& p) {
    jpeg_compress_struct c;
    ErrorMgr err;
    // The error manager is installed before the compress object is created, since creation can
    // itself fail and needs somewhere to report.
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        free(mem);
        return {};
    }
    jpeg_create_compress(&c);
    // With a null buffer and size 0 the library allocates the output and grows it as needed.
    // Destroying the compressor does not free it, so that is left to this function.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = img.width;
    c.image_height = img.height;
    c.input_components = img.channels;
    c.in_color_space = J_COLOR_SPACE(p.inSpace);
    // The defaults depend on the input colour space and component count set above, and they
    // overwrite the restart interval, Huffman optimisation and scan script. Those settings must
    // therefore come later.
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, J_COLOR_SPACE(p.jpegSpace));
    jpeg_set_quality(&c, p.quality, p.forceBaseline);
    // Must follow jpeg_set_colorspace, which resets the sampling factors of the components.
    for (int i = 0; i < c.num_components; ++i) {
        c.comp_info[i].h_samp_factor = p.h[i];
        c.comp_info[i].v_samp_factor = p.v[i];
    }
    c.restart_interval = p.restartInterval;
    c.optimize_coding = p.optimize;
    static jpeg_scan_info scans[4];
    std::vector<jpeg_scan_info> script;
    // Appends one scan to the script. comps_in_scan serves as the write index and ends up as the
    // component count.
    auto scan = [&](std::initializer_list<int> components, int ss, int se, int ah, int al) {
        jpeg_scan_info s = {};
        for (int i : components) s.component_index[s.comps_in_scan++] = i;
        s.Ss = ss;
        s.Se = se;
        s.Ah = ah;
        s.Al = al;
        script.push_back(s);
    };
    // A hand-made progression in two precision steps: first passes leave out the lowest bit (al =
    // 1), refinement passes add it (ah = 1, al = 0). A DC value of 13 is sent as 6, then as the
    // bit 1. With three components, EachAlone gives 12 scans and the other form 9. That other form
    // names components 0 to 2, so it needs three of them.
    if (p.progressive && p.script != TurboParams::Script::Library) {
        const int n = c.num_components;
        if (p.script == TurboParams::Script::EachAlone) {
            for (int i = 0; i < n; ++i) scan({i}, 0, 0, 0, 1);
        } else {
            scan({0}, 0, 0, 0, 1);
            scan({1, 2}, 0, 0, 0, 1);
        }
        // Progressive AC scans may hold only one component, so these are separate in both forms.
        for (int i = 0; i < n; ++i) scan({i}, 1, 63, 0, 1);
        if (p.script == TurboParams::Script::EachAlone) {
            for (int i = 0; i < n; ++i) scan({i}, 0, 0, 1, 0);
        } else {
            scan({0, 1, 2}, 0, 0, 1, 0);
        }
        for (int i = 0; i < n; ++i) scan({i}, 1, 63, 1, 0);
        // The library keeps just this pointer, so it is taken once the vector has stopped growing,
        // and the vector has to live until compression finishes.
        c.scan_info = script.data();
        c.num_scans = int(script.size());
    } else if (p.progressive) {
        jpeg_simple_progression(&c);
    } else if (p.multiScan) {
        // Sequential coding with one full-band scan per component, so no scan interleaves
        // components.
        for (int i = 0; i < c.num_components; ++i) {
            scans[i].comps_in_scan = 1;
            scans[i].component_index[0] = i;
            scans[i].Ss = 0;
            scans[i].Se = 63;
            scans[i].Ah = 0;
            scans[i].Al = 0;
        }
        c.scan_info = scans;
        c.num_scans = c.num_components;
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row;
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = const_cast<JSAMPROW>(&img.pixels[size_t(c.next_scanline) * img.width * img.channels]);
        jpeg_write_scanlines(&c, &r, 1);
    }
    // Finishing flushes the last bytes and stores the final buffer address and length in mem and
    // size, so the copy below has to wait for it.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    free(mem);
    return out;
}

// Extracts quantised coefficients without any inverse DCT, so comparisons are free of rounding.
// False means a fatal error; a stream that libjpeg can patch up still returns true.
bool TurboCoefficients(const std::vector<uint8_t>& data, Coefficients& out) {
    jpeg_decompress_struct d;
    ErrorMgr err;
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = Silent;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), data.size());
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    out = Coefficients();
    out.width = d.image_width;
    out.height = d.image_height;
    out.components = d.num_components;
    out.progressive = d.progressive_mode;
    for (int i = 0; i < d.num_components; ++i) {
        jpeg_component_info* ci = &d.comp_info[i];
        out.h.push_back(ci->h_samp_factor);
        out.v.push_back(ci->v_samp_factor);
        // These counts cover the component's real area without the padding that fills up the last
        // MCU. A luma width of 40 at 2x sampling gives 5 blocks, although an interleaved scan
        // codes 6.
        out.widthInBlocks.push_back(ci->width_in_blocks);
        out.heightInBlocks.push_back(ci->height_in_blocks);
        out.quantTable.push_back(ci->quant_tbl_no);
        std::vector<uint16_t> q(64);
        for (int k = 0; k < 64; ++k) q[k] = ci->quant_table->quantval[k];
        out.quant.push_back(q);
        std::vector<int16_t> blocks;
        for (JDIMENSION r = 0; r < ci->height_in_blocks; ++r) {
            // Maps one block row at a time, read-only. The pointer holds only until the next
            // access, and the arrays go away with jpeg_finish_decompress, hence the copy.
            JBLOCKARRAY row = (*d.mem->access_virt_barray)((j_common_ptr)&d, arrays[i], r, 1, FALSE);
            for (JDIMENSION b = 0; b < ci->width_in_blocks; ++b)
                for (int k = 0; k < 64; ++k) blocks.push_back(row[0][b][k]);
        }
        out.blocks.push_back(std::move(blocks));
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

// Decodes to pixels in the requested colour space. On failure it returns false, and out may
// already have been resized or partly filled.
bool TurboDecode(const std::vector<uint8_t>& data, int outSpace, Image& out) {
    jpeg_decompress_struct d;
    ErrorMgr err;
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = Silent;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), data.size());
    jpeg_read_header(&d, TRUE);
    // These choices belong between reading the header, which sets defaults, and starting
    // decompression, which fixes them. Chroma is upsampled by plain replication, not smoothed.
    d.out_color_space = J_COLOR_SPACE(outSpace);
    d.do_fancy_upsampling = FALSE;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    out.width = d.output_width;
    out.height = d.output_height;
    out.channels = d.output_components;
    out.pixels.assign(size_t(out.width) * out.height * out.channels, 0);
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = &out.pixels[size_t(d.output_scanline) * out.width * out.channels];
        jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

// The reader keeps a pointer to source, which must outlive it. Without withSkip the skip callback
// stays null, so the decoder has only read to work with.
ZVJPEGReader ReaderOver(MemorySource& source, bool withSkip) {
    auto skip = [](void* c, unsigned n) {
        auto* s = static_cast<MemorySource*>(c);
        // A skip beyond the end fails and leaves the position alone. With 10 bytes and position 8,
        // skipping 2 succeeds and skipping 3 does not.
        if (s->position + n > s->data->size()) return false;
        s->position += n;
        return true;
    };
    auto read = [](void* c, void* dst, unsigned cap, unsigned* got) {
        auto* s = static_cast<MemorySource*>(c);
        size_t n = std::min<size_t>(cap, s->data->size() - s->position);
        if (n) std::memcpy(dst, s->data->data() + s->position, n);
        s->position += n;
        if (got) *got = unsigned(n);
        // False means nothing is left after this call, not that nothing was delivered. With 10
        // bytes, position 8 and a capacity of 4, it copies 2, reports 2 and returns false.
        return s->position < s->data->size();
    };
    ZVJPEGReader r = {&source, nullptr, read, nullptr};
    if (withSkip) r.skip = skip;
    return r;
}

// Decodes the whole image into interleaved pixels and returns the first non-zero status. If only
// the content step fails, out keeps its full size, with zeros wherever nothing was written.
int32_t OurDecode(const std::vector<uint8_t>& data, int colorSpace, Image& out, bool lenient) {
    InitOnce();
    ZVJPEGDecodeOptions o;
    ZVJPEGDecodeOptionsInitDefault(&o);
    ZVJPEGDecoderHandle h = nullptr;
    int32_t s = ZVJPEGDecoderCreateUsingData(data.data(), unsigned(data.size()), o, lenient, nullptr, &h);
    if (s) return s;
    ZVJPEGHeader hd = {};
    s = ZVJPEGDecoderReadHeader(h, nullptr, &hd);
    if (s) {
        ZVJPEGDecoderRelease(h);
        return s;
    }
    // Colour space 0 follows the file: 1 or 4 components keep their count and other counts become
    // 3. Value 2 gives one channel, 4 gives four, and the rest give three.
    int ch = colorSpace == 2 ? 1 : colorSpace == 4 ? 4
                               : colorSpace == 0   ? (hd.componentCount == 1 ? 1 : hd.componentCount == 4 ? 4
                                                                                                          : 3)
                                                   : 3;
    out.width = hd.width;
    out.height = hd.height;
    out.channels = ch;
    out.pixels.assign(size_t(hd.width) * hd.height * ch, 0);
    ZVJPEGImageContent c = {};
    // Interleaved layout expressed as planes: plane i starts at byte i, so channel i of pixel x in
    // a row lies at x * ch + i.
    for (int i = 0; i < ch; ++i) c.planes[i] = out.pixels.data() + i;
    c.pixelStride = uint16_t(ch);
    c.rowStride = uint32_t(hd.width * ch);
    c.channelCount = uint8_t(ch);
    s = ZVJPEGDecoderReadContent(h, colorSpace, c);
    ZVJPEGDecoderRelease(h);
    return s;
}

// size packs the width in its upper 16 bits and the height in its lower 16. For 0x00400010 that is
// 64 x 16, so 4096 bytes with 256 per row. The planes point into band and go stale when it is
// resized.
void LendBand(std::vector<uint8_t>& band, uint32_t size, ZVJPEGImageContent* content) {
    band.assign(size_t(size >> 16) * (size & 0xFFFF) * 4, 0);
    *content = {};
    for (int i = 0; i < 4; ++i) content->planes[i] = band.data() + i;
    content->pixelStride = 4;
    content->rowStride = (size >> 16) * 4;
    content->channelCount = 4;
}

// Runs a full decode but keeps just one row of output, for tests that care about status and time
// rather than pixels.
int32_t OurDecodeOneRow(const std::vector<uint8_t>& data, int colorSpace, bool lenient, ZVJPEGWarningHandler* handler,
                        int scale) {
    InitOnce();
    ZVJPEGDecodeOptions o = {uint8_t(scale), uint8_t(scale)};
    ZVJPEGDecoderHandle h = nullptr;
    int32_t s = ZVJPEGDecoderCreateUsingData(data.data(), unsigned(data.size()), o, lenient, handler, &h);
    if (s) return s;
    ZVJPEGHeader hd = {};
    s = ZVJPEGDecoderReadHeader(h, nullptr, &hd);
    if (s == 0) {
        // A frame 65535 wide needs 262141 bytes here, where the full four-channel image would take
        // over 17 billion. The extra byte keeps the buffer non-empty for a width of 0.
        std::vector<uint8_t> row(size_t(hd.width) * 4 + 1);
        ZVJPEGImageContent c = {};
        for (int i = 0; i < 4; ++i) c.planes[i] = row.data() + i;
        c.pixelStride = 4;
        // A row stride of 0 makes successive rows overwrite each other in the single buffer.
        c.rowStride = 0;
        c.channelCount = 4;
        s = ZVJPEGDecoderReadContent(h, colorSpace, c);
    }
    ZVJPEGDecoderRelease(h);
    return s;
}

namespace {
// Gathers 64 coefficients per call, separately for up to four components, in the order the decoder
// delivers them.
class Collector : public ZVJPEG::DefaultDecodeContentHandler {
public:
    std::vector<std::vector<int16_t>> perComp{4};
    void NaturalBlock(const int16_t* c, int comp, int) override { perComp[comp].insert(perComp[comp].end(), c, c + 64); }
};
} // namespace

// Expects out to hold h, v, widthInBlocks and heightInBlocks for the same stream already, as
// TurboCoefficients leaves them. Only the size, component count and blocks are replaced. Returns
// the decoder's status, or -9999 if too few blocks arrived.
int32_t OurCoefficients(const std::vector<uint8_t>& data, Coefficients& out) {
    InitOnce();
    MemorySource src{&data};
    ZVJPEGReader r = ReaderOver(src);
    ZVJPEGDecodeOptions o = {1, 1};
    ZVJPEG::JPEGDecoder dec(r, o, true, nullptr);
    Collector col;
    dec.SetContentHandler(&col);
    ZVJPEGHeader hd = {};
    int32_t s = dec.ReadHeader(&hd, nullptr);
    if (s) return s;
    ZVJPEGTiledContentWriter w = {};
    s = dec.ReadContent(0, w, ZVJPEG::JPEGDecoder::Mode::CoefficientsOnly);
    if (s) return s;
    // Rearrange from MCU order into block rows per component.
    Coefficients ref;
    out.width = hd.width;
    out.height = hd.height;
    out.components = hd.componentCount;
    out.blocks.clear();
    int hmax = 1, vmax = 1;
    for (int i = 0; i < out.components; ++i) {
        hmax = std::max(hmax, out.h[i]);
        vmax = std::max(vmax, out.v[i]);
    }
    // Rounds up to whole MCUs: a width of 50 with hmax 2 gives (50 + 15) / 16 = 4.
    int mcuCols = (hd.width + 8 * hmax - 1) / (8 * hmax);
    for (int i = 0; i < out.components; ++i) {
        // A scan with a single component codes one block per MCU whatever its sampling factors
        // say, so these are taken as 1 x 1.
        int H = out.components == 1 ? 1 : out.h[i], V = out.components == 1 ? 1 : out.v[i];
        int mc = out.components == 1 ? (hd.width + 7) / 8 : mcuCols;
        std::vector<int16_t> blocks;
        for (int r2 = 0; r2 < out.heightInBlocks[i]; ++r2)
            for (int b = 0; b < out.widthInBlocks[i]; ++b) {
                // Position of block (r2, b) in MCU order: whole MCUs before it, then its place
                // inside its own. With H = V = 2 and mc = 4, row 3, column 5 is in MCU 1 * 4 + 2 =
                // 6, so the index is 24 + 2 + 1 = 27. Padding blocks are passed over because the
                // loops stop at the real block counts.
                size_t idx = (size_t(r2 / V) * mc + b / H) * H * V + (r2 % V) * H + b % H;
                if ((idx + 1) * 64 > col.perComp[i].size()) return -9999;
                blocks.insert(blocks.end(), col.perComp[i].begin() + idx * 64, col.perComp[i].begin() + idx * 64 + 64);
            }
        out.blocks.push_back(std::move(blocks));
    }
    return 0;
}

// Only the number of bytes is checked, so images of different shape but equal size are still
// compared byte by byte.
DiffStats Compare(const Image& a, const Image& b) {
    DiffStats d;
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) {
        // Two bytes differ by at most 255, so 1000 marks images that could not be compared and
        // fails any sensible limit.
        d.maxDiff = 1000;
        return d;
    }
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        int x = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        d.maxDiff = std::max(d.maxDiff, x);
        sum += x;
    }
    d.meanDiff = sum / double(a.pixels.size());
    return d;
}

// Lists marker codes with their payloads, from just after SOI up to the first SOS. It stops early,
// keeping what it has, at a byte that is not 0xFF or at a segment running past the end.
std::vector<std::pair<int, std::vector<uint8_t>>> HeaderSegments(const std::vector<uint8_t>& d) {
    std::vector<std::pair<int, std::vector<uint8_t>>> out;
    size_t i = 2;
    while (i + 4 <= d.size() && d[i] == 0xFF && d[i + 1] != 0xDA) {
        size_t len = size_t(d[i + 2]) << 8 | d[i + 3];
        // The length counts its own two bytes, so less than 2 is malformed and would put the
        // payload's end before its start. A length of 67 yields 65 payload bytes, and 2 yields an
        // empty payload.
        if (len < 2 || i + 2 + len > d.size()) break;
        out.push_back({d[i + 1], std::vector<uint8_t>(d.begin() + i + 4, d.begin() + i + 2 + len)});
        i += 2 + len;
    }
    return out;
}

// Returns payload byte 11 of an APP14 segment that starts with the five identifier bytes, or -1 if
// there is none. If several match, the last one wins.
int App14Transform(const std::vector<uint8_t>& d) {
    static const uint8_t kId[5] = {0x41, 0x64, 0x6F, 0x62, 0x65};
    int t = -1;
    for (auto& s : HeaderSegments(d))
        if (s.first == 0xEE && s.second.size() >= 12 && std::memcmp(s.second.data(), kId, 5) == 0) t = s.second[11];
    return t;
}

std::vector<int> QuantPrecisions(const std::vector<uint8_t>& d) {
    std::vector<int> out;
    for (auto& s : HeaderSegments(d)) {
        if (s.first != 0xDB) continue;
        // One DQT segment can hold several tables, each led by a byte whose upper half is the
        // precision. Two 8-bit tables make 130 bytes: the index goes 0, 65, 130 and the result
        // gains two zeros.
        for (size_t i = 0; i < s.second.size();) {
            int pq = s.second[i] >> 4;
            out.push_back(pq);
            i += 1 + (pq ? 128 : 64);
        }
    }
    return out;
}

// The writer stores this sink's address, so the sink must neither move nor be destroyed while the
// writer is in use.
ZVJPEGWriter VectorSink::Writer() {
    ZVJPEGWriter w;
    w.clientData = this;
    w.write = [](void* c, const void* d, unsigned n, unsigned* written) {
        auto* s = static_cast<VectorSink*>(c);
        // A simulated failure comes before any change, so bytes stays as it was and *written is
        // not set.
        if (s->failWrites) return false;
        const uint8_t* p = static_cast<const uint8_t*>(d);
        s->bytes.insert(s->bytes.end(), p, p + n);
        if (written) *written = n;
        return true;
    };
    w.close = [](void* c) { static_cast<VectorSink*>(c)->closeCount++; };
    return w;
}

} // namespace zvtest
