// Transfers and a repeated one-pass frame through the framework against the
// same work in raw OpenGL on the same headless context, for 4096 x 4096
// images of 8-bit and float RGBA. Every iteration ends with glFinish, so the
// times include the driver's work. Each case runs two untimed warm-up frames
// (first-use costs: pool textures, the transfer buffer, shader compilation),
// then kFrames timed frames, five times over; the ratios of the medians, with
// each side's spread, print at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/filters/CPU2GPU.h"
#include "lumetra/filters/GPU2CPU.h"
#include "lumetra/geometry/SimpleFilterGPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "pellor/ShaderManagerOGL.h"
#include "pellor/ShaderProgramProxyOGL.h"
#include "pellor/TexturePool.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/Framebuffer.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/Library.h"

using namespace QEL;

namespace {

// One image is 64 MiB in 8-bit RGBA and 256 MiB in float.
constexpr unsigned kSize = 4096;
// Timed frames per repetition. A fixed count, not a minimum time: on a busy
// machine one stalled first frame could outlast any minimum time and be all
// that a case measured.
constexpr benchmark::IterationCount kFrames = 20;
// ftransform() reads the fixed-function matrices, so whoever draws with this shader must set
// projection and modelview first. HalfFilter and the bare pass share both sources, which keeps the
// shader work equal on the two sides.
const char* kVertex = "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = ftransform(); }";
// Halves all four channels, alpha included.
const char* kFragment = "uniform sampler2D image; void main() {"
                        " gl_FragColor = 0.5 * texture2D(image, gl_TexCoord[0].xy); }";

// One context for the whole run, with the library's GPU resources on it.
struct GL {
    // The order matters: the context has to be current before the extensions are looked up, and
    // the pool and the shader manager are created on top of that context.
    GL() {
        context.makeCurrent();
        OGL::Library::initializeExtensionator(&context);
        TexturePool::Configuration configuration;
        configuration.setContext(&context);
        // 2 << 30 bytes is 2 GiB, the size of eight float textures of 4096 x 4096.
        configuration.setMaximumFreelistSize(std::size_t(2) << 30);
        TexturePool::Create(configuration);
        ShaderManagerOGL::Create();
    }
    OGL::ContextOffscreen context;
};

// The first call builds the context and makes it current, so each benchmark calls this before its
// first GL command or GPU node.
GL& gl() {
    static GL* instance = new GL; // lives to the end of the process
    return *instance;
}

// 8-bit images travel as BGRA, the byte order both upload paths take.
ImageCPU::tePixelFormat cpuFormat(bool isFloat) {
    return isFloat ? ImageCPU::PIXEL_FORMAT_RGBA32F : ImageCPU::PIXEL_FORMAT_BGRA8;
}

ImageCPU& hostImage(bool isFloat) {
    static std::map<bool, std::unique_ptr<ImageCPU>> images;
    // The lookup inserts a null pointer for a new key, so each of the two images is built on first
    // use and then kept. Map elements do not move, so a reference to one image survives the
    // creation of the other.
    std::unique_ptr<ImageCPU>& image = images[isFloat];
    if (!image) {
        image = std::make_unique<ImageCPU>(cpuFormat(isFloat), kSize, kSize, float2(1, 1), 0, 0, 0, 0);
        auto* bytes = static_cast<unsigned char*>(image->pixels());
        // The cast keeps the low 8 bits: i = 16 gives 2096 >> 3 = 262, stored as 6.
        for (std::size_t i = 0; i < image->byteCount(); ++i) bytes[i] = static_cast<unsigned char>(i * 131 >> 3);
        // Arbitrary bytes would make arbitrary floats, so the float image is rewritten with values
        // from 0 up to 1020/1021, repeating after 1021 floats.
        if (isFloat) {
            float* f = static_cast<float*>(image->pixels());
            for (std::size_t i = 0; i < image->byteCount() / 4; ++i) f[i] = float(i % 1021) / 1021.0f;
        }
    }
    return *image;
}

// Two untimed warm-up frames (first-use costs: pool textures, the transfer
// buffer, shader compilation), then the timed frames; their count is kept.
// Two, because a sink keeps the last frame's image while the next is made:
// the pool's second texture is a first-use cost too (allocated and cleared
// by the driver, 256 MB for float), not a cost of every frame.
template <class Frame>
void runFrames(benchmark::State& state, Frame&& frame) {
    frame();
    frame();
    // Google Benchmark times just this loop; the frames above run before its clock starts.
    for (auto _ : state) frame();
    // A plain counter without a rate flag, so the reporter receives the frame count itself: 20
    // with kFrames.
    state.counters["frames"] = double(state.iterations());
}

// glFormat and glType together describe the bytes that cpuFormat lays out in host memory. Change
// the three together, or the transfers swap channels or misread the data.
GLenum glFormat(bool isFloat) {
    return isFloat ? GL_RGBA : GL_BGRA;
}
GLenum glType(bool isFloat) {
    return isFloat ? GL_FLOAT : GL_UNSIGNED_BYTE;
}
// The sized internal format fixes what the texture stores, independently of the channel order in
// host memory: BGRA bytes end up in an RGBA8 texture.
GLenum glInternal(bool isFloat) {
    return isFloat ? GL_RGBA32F : GL_RGBA8;
}

// --- uploads

template <class Upload>
void BM_Upload(benchmark::State& state) {
    // The benchmark argument selects the pixel type: 0 for 8 bits per channel, anything else for
    // float.
    const bool isFloat = state.range(0) != 0;
    gl();
    ControllerGPU controller;
    Bedding bed(gl().context, controller);
    ImageCPUInput source;
    Upload upload;
    ImageGPUOutput sink;
    controller.addNode(&source);
    controller.addNode(&upload);
    controller.addNode(&sink);
    Dravel::Connect(source.imageOutput(), upload.imageInput(0u));
    Dravel::Connect(upload.imageOutput(), sink.imageInput(0u));
    bed.plantMasterTree(sink);
    source.setImageCPU(&hostImage(isFloat));
    const BoundingRegion all(0, 0, float(kSize), float(kSize));
    // Regions are computed first, then the source emits its image, then the graph is processed.
    // glFinish blocks until the GPU is done; without it the clock could stop while the commands
    // are still queued.
    auto frame = [&] {
        bed.computeRegions(all);
        source.emit();
        bed.process();
        glFinish();
    };
    runFrames(state, frame);
    // The sink still holds the last frame's image, so it is taken out and deleted here.
    delete sink.releaseImageGPU();
    // The host image belongs to the map in hostImage and is used again by later cases, so it is
    // taken back from the source and not deleted.
    source.releaseImageCPU();
}

// The two upload cases differ just in the node type, so the graph around the node costs the same
// in both.
void BM_CPU2GPU(benchmark::State& state) {
    BM_Upload<CPU2GPU>(state);
}
void BM_CPU2GPU_PBO(benchmark::State& state) {
    BM_Upload<CPU2GPU_PBO>(state);
}

void BM_RawTexSubImage(benchmark::State& state) {
    const bool isFloat = state.range(0) != 0;
    gl();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The null pointer allocates storage without uploading anything, so the format and type
    // arguments describe no data here. The timed frames then refill this storage instead of
    // allocating it again.
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(glInternal(isFloat)), kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Rows are read without padding. At this width a row is at least 16384 bytes, a multiple of
    // the default alignment of 4 too, so the layout is the same either way.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const ImageCPU& image = hostImage(isFloat);
    auto frame = [&] {
        // No unpack buffer is bound, so the last argument is a real address in host memory.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, glFormat(isFloat), glType(isFloat), image.pixels());
        glFinish();
    };
    runFrames(state, frame);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
}

// What the PBO node does, in raw GL: one pixel-unpack buffer kept across
// frames, mapped write-only, filled with one copy, and uploaded from.
void BM_RawPBOUpload(benchmark::State& state) {
    const bool isFloat = state.range(0) != 0;
    gl();
    const ImageCPU& image = hostImage(isFloat);
    const std::size_t bytes = image.byteCount();
    GLuint texture = 0, buffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(glInternal(isFloat)), kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    // Allocates the buffer at its full size once, outside the timed frames, which then map and
    // refill the same storage.
    glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(bytes), image.pixels(), GL_STREAM_DRAW);
    // While an unpack buffer is bound, GL takes pixel pointers as offsets into it, so it is
    // unbound before other code uploads from host memory.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    auto frame = [&] {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
        void* mapped = glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
        std::memcpy(mapped, image.pixels(), bytes);
        // The buffer must be unmapped before the upload: GL refuses to source pixels from a buffer
        // that is still mapped.
        glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        // With the buffer bound, the null pointer means offset 0 in it, not an absent image.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, glFormat(isFloat), glType(isFloat), nullptr);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glFinish();
    };
    runFrames(state, frame);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteBuffers(1, &buffer);
    glDeleteTextures(1, &texture);
}

// --- read-back

void BM_GPU2CPU(benchmark::State& state) {
    const bool isFloat = state.range(0) != 0;
    gl();
    ControllerGPU controller;
    Bedding bed(gl().context, controller);
    ImageGPUInput source;
    GPU2CPU readBack;
    ImageCPUOutput sink;
    controller.addNode(&source);
    controller.addNode(&readBack);
    controller.addNode(&sink);
    Dravel::Connect(source.imageOutput(), readBack.imageInput(0u));
    Dravel::Connect(readBack.imageOutput(), sink.imageInput(0u));
    bed.plantMasterTree(sink);
    const ImageCPU& host = hostImage(isFloat);
    // The texture is created and filled once, before the timed frames, and the source emits this
    // same image each time. What remains in the timing is the read-back and the graph around it.
    auto* image = new ImageGPU(int2(0, 0), size2(kSize, kSize),
                               isFloat ? ImageGPU::PIXEL_FORMAT_RGBA32F : ImageGPU::PIXEL_FORMAT_RGBA8, float2(1, 1));
    image->copyImageData(host.pixels(), int2(0, 0), host.size(), float2(1, 1), glFormat(isFloat), glType(isFloat), 0);
    source.setImageGPU(image);
    const BoundingRegion all(0, 0, float(kSize), float(kSize));
    auto frame = [&] {
        bed.computeRegions(all);
        source.emit();
        bed.process();
        glFinish();
    };
    runFrames(state, frame);
    // Takes the image back from the source and frees the object created with new above.
    delete source.releaseImageGPU();
}

// The node's read-back alone, outside a graph: where the node's time goes.
void BM_GPU2CPUConvert(benchmark::State& state) {
    const bool isFloat = state.range(0) != 0;
    gl();
    const ImageCPU& host = hostImage(isFloat);
    ImageGPU image(int2(0, 0), size2(kSize, kSize),
                   isFloat ? ImageGPU::PIXEL_FORMAT_RGBA32F : ImageGPU::PIXEL_FORMAT_RGBA8, float2(1, 1));
    image.copyImageData(host.pixels(), int2(0, 0), host.size(), float2(1, 1), glFormat(isFloat), glType(isFloat), 0);
    // Created once outside the frame, so that its allocation is not counted as conversion time.
    const auto region = Dravel::Parameter<BoundingRegion>::create(BoundingRegion(), "ComputeRegion");
    auto frame = [&] {
        // The caller owns the converted image. It is freed when the lambda returns, so making and
        // releasing the image are both timed, as in BM_RawGetTexImageFresh.
        std::unique_ptr<ImageCPU> out(GPU2CPU::convert(&image, *region));
        glFinish();
        benchmark::DoNotOptimize(out->pixels());
    };
    runFrames(state, frame);
}

void BM_RawGetTexImage(benchmark::State& state) {
    const bool isFloat = state.range(0) != 0;
    gl();
    const ImageCPU& host = hostImage(isFloat);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(glInternal(isFloat)), kSize, kSize, 0, glFormat(isFloat), glType(isFloat),
                 host.pixels());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // One destination serves all frames. The warm-up frames have already touched its memory, so
    // the timed ones measure the transfer without the cost of fresh pages.
    ImageCPU out(host.pixelFormat(), kSize, kSize, float2(1, 1), 0, 0, 0, 0);
    auto frame = [&] {
        glGetTexImage(GL_TEXTURE_2D, 0, glFormat(isFloat), glType(isFloat), out.pixels());
        glFinish();
        benchmark::DoNotOptimize(out.pixels());
    };
    runFrames(state, frame);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
}

// The same into a new image each time, as the node makes one per run: the
// fresh pages' first touch is most of the difference at this size.
void BM_RawGetTexImageFresh(benchmark::State& state) {
    const bool isFloat = state.range(0) != 0;
    gl();
    const ImageCPU& host = hostImage(isFloat);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(glInternal(isFloat)), kSize, kSize, 0, glFormat(isFloat), glType(isFloat),
                 host.pixels());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    auto frame = [&] {
        // Constructed and destroyed inside the frame, so allocation, first touch and release all
        // count.
        ImageCPU out(host.pixelFormat(), kSize, kSize, float2(1, 1), 0, 0, 0, 0);
        glGetTexImage(GL_TEXTURE_2D, 0, glFormat(isFloat), glType(isFloat), out.pixels());
        glFinish();
        benchmark::DoNotOptimize(out.pixels());
    };
    runFrames(state, frame);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
}

// --- one-pass frame

class HalfFilter : public SimpleFilterGPU {
public:
    HalfFilter()
        : SimpleFilterGPU("HalfFilter") {
        // The proxy is shared by all instances, and each repetition builds a new filter. Without
        // this test the second filter would add both sources again.
        if (proxy().vertexShaderSources().empty()) {
            proxy().add(VertexShaderSourceOGL(kVertex));
            proxy().add(FragmentShaderSourceOGL(kFragment));
        }
        // Needs the manager that the GL constructor creates, so gl() has to run before a
        // HalfFilter is built.
        ShaderManagerOGL::Instance()->RegisterShaderProgram(proxy());
    }
    bool willRunInHardware() const override { return true; }
    // A function-local static is built on first use, so no proxy exists before the first filter is
    // constructed.
    static ShaderProgramProxyOGL& proxy() {
        static ShaderProgramProxyOGL p_ProgProxy;
        return p_ProgProxy;
    }

protected:
    // Draws the input through the program between the base class's preRender and
    // renderAndTearDown. The input is bound to unit 0, the unit the "image" sampler is pointed at;
    // the two numbers must agree. The lock stays in scope until the program is disabled after
    // drawing.
    void internalProcess() override {
        preRender();
        inputImage().bind(0);
        inputImage().enable(0);
        ShaderProgramProxyOGLAutoLock lock(proxy());
        lock.getProgram()->setUniformSampler2D("image", 0);
        lock.getProgram()->enable();
        renderAndTearDown();
        lock.getProgram()->disable();
    }
};

void BM_OnePassFrame(benchmark::State& state) {
    gl();
    ControllerGPU controller;
    Bedding bed(gl().context, controller);
    ImageGPUInput source;
    HalfFilter filter;
    ImageGPUOutput sink;
    controller.addNode(&source);
    controller.addNode(&filter);
    controller.addNode(&sink);
    Dravel::Connect(source.imageOutput(), filter.imageInput(0u));
    Dravel::Connect(filter.imageOutput(), sink.imageInput(0u));
    bed.plantMasterTree(sink);
    const ImageCPU& host = hostImage(false);
    // Loaded once before the timed frames, so they measure the pass and the graph's overhead, not
    // an upload. The bytes are BGRA, as hostImage(false) makes them.
    source.load8BitUnsignedImageData(static_cast<const unsigned char*>(host.pixels()), IntegerRect(0, 0, kSize, kSize),
                                     float2(1, 1), PIXEL_FORMAT_BGRA, 0);
    const BoundingRegion all(0, 0, float(kSize), float(kSize));
    auto frame = [&] {
        bed.computeRegions(all);
        source.emit();
        bed.process();
        glFinish();
    };
    runFrames(state, frame);
}

void BM_BareFBOPass(benchmark::State& state) {
    gl();
    const ImageCPU& host = hostImage(false);
    // textures[0] is sampled and textures[1] is rendered into. They must differ, since reading a
    // texture while drawing into it gives undefined results.
    GLuint textures[2];
    glGenTextures(2, textures);
    for (GLuint t : textures) {
        glBindTexture(GL_TEXTURE_2D, t);
        // The default minifying filter expects mipmaps, and with just level 0 present the texture
        // would be incomplete and not sample its image.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_BGRA, GL_UNSIGNED_BYTE, host.pixels());
    }
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    OGL::Program program;
    program.loadVertexShader(1, &kVertex, nullptr);
    program.loadFragmentShader(1, &kFragment, nullptr);
    program.link(true);
    // Uniform locations exist only in a linked program, so this has to follow link().
    program.setUniformSampler2D("image", 0);
    auto frame = [&] {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1], 0);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Maps 0..kSize to the whole viewport, so the quad can be given in pixels and covers the
        // target exactly. Pixel 0 has its centre at 0.5, which samples at 0.5 / 4096, the centre
        // of texel 0, so linear filtering blends no neighbours.
        glOrtho(0, kSize, 0, kSize, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glViewport(0, 0, kSize, kSize);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, textures[0]);
        glEnable(GL_TEXTURE_2D);
        glUseProgram(program.objectID());
        glBegin(GL_QUADS);
        // glVertex picks up the current texture coordinate, so each coordinate is set before its
        // vertex.
        glMultiTexCoord2f(GL_TEXTURE0, 0, 0);
        glVertex2f(0, 0);
        glMultiTexCoord2f(GL_TEXTURE0, 1, 0);
        glVertex2f(kSize, 0);
        glMultiTexCoord2f(GL_TEXTURE0, 1, 1);
        glVertex2f(kSize, kSize);
        glMultiTexCoord2f(GL_TEXTURE0, 0, 1);
        glVertex2f(0, kSize);
        glEnd();
        glUseProgram(0);
        // Detaches the target before the framebuffer is unbound; the next frame attaches it again,
        // so this cost is part of the timed pass.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();
    };
    runFrames(state, frame);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(2, textures);
}

} // namespace

// Arg(0) runs the 8-bit case and Arg(1) the float one. The full name reads like
// "BM_CPU2GPU/1/iterations:20/real_time", and the reporter shortens it.
#define TRANSFER_CASE(name) \
    BENCHMARK(name)->Arg(0)->Arg(1)->Iterations(kFrames)->UseRealTime()->Unit(benchmark::kMillisecond)
TRANSFER_CASE(BM_CPU2GPU);
TRANSFER_CASE(BM_CPU2GPU_PBO);
TRANSFER_CASE(BM_RawTexSubImage);
TRANSFER_CASE(BM_RawPBOUpload);
TRANSFER_CASE(BM_GPU2CPU);
TRANSFER_CASE(BM_GPU2CPUConvert);
TRANSFER_CASE(BM_RawGetTexImage);
TRANSFER_CASE(BM_RawGetTexImageFresh);
// The one-pass cases have no Arg, so their names carry no "/0" or "/1" and main looks them up
// without one.
BENCHMARK(BM_OnePassFrame)->Iterations(kFrames)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFBOPass)->Iterations(kFrames)->UseRealTime()->Unit(benchmark::kMillisecond);

namespace {

// Console output as usual, plus the real time of every run by name.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // Unlike the run name, benchmark_name() ends in the statistic for an aggregate, so
            // "_median" and "_stddev" get separate entries. The value is per frame, in
            // milliseconds as registered.
            times[plain(r.benchmark_name())] = r.GetAdjustedRealTime();
            auto frames = r.counters.find("frames");
            // The local iterator hides the member of the same name, hence this->.
            if (frames != r.counters.end()) this->frames[plain(r.benchmark_name())] = frames->second.value;
        }
    }
    // The name without its "/iterations:..." part.
    static std::string plain(std::string name) {
        // "BM_CPU2GPU/1/iterations:20/real_time_median" becomes "BM_CPU2GPU/1/real_time_median".
        // The second search starts after the slash just found. If no further slash follows, the
        // count is huge and erase removes the rest of the string.
        const std::size_t at = name.find("/iterations:");
        if (at != std::string::npos) name.erase(at, name.find('/', at + 1) - at);
        return name;
    }
    std::map<std::string, double> times;
    std::map<std::string, double> frames; // timed frames per repetition
};

} // namespace

int main(int argc, char** argv) {
    // The machine may be shared: medians of a few repetitions steady the ratios.
    std::vector<char*> args(argv, argv + argc);
    // The argument list points into these strings, so they must outlive the Initialize call.
    std::string repetitions = "--benchmark_repetitions=5", aggregates = "--benchmark_report_aggregates_only=true";
    args.push_back(repetitions.data());
    args.push_back(aggregates.data());
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Returns 0 for a case that has no recorded time. Just the median falls back to the single
    // run; the deviation then reads 0.
    auto time = [&](const std::string& name, const char* statistic) {
        auto it = reporter.times.find(name + "/real_time_" + statistic);
        if (it == reporter.times.end() && std::string(statistic) == "median")
            it = reporter.times.find(name + "/real_time"); // repetitions turned off
        return it == reporter.times.end() ? 0.0 : it->second;
    };
    // Formats one side as, for example, "12.34 ms +- 0.56 (20 fr)". The map lookup inserts 0 when
    // no frame count was recorded under the median's name.
    auto side = [&](const std::string& name) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f ms +- %.2f (%.0f fr)", time(name, "median"), time(name, "stddev"),
                      reporter.frames[name + "/real_time_median"]);
        return std::string(text);
    };
    // Prints nothing unless both cases ran, which also avoids dividing by zero. Medians of 11 ms
    // and 10 ms print 1.100. The goal is just shown next to the ratio; the exit code does not
    // depend on it.
    auto ratio = [&](const char* label, const std::string& a, const std::string& b, double goal) {
        const double ta = time(a, "median"), tb = time(b, "median");
        if (ta == 0 || tb == 0) return;
        std::printf("%-52s %6.3f  %s / %s  goal <= %.1f\n", label, ta / tb, side(a).c_str(), side(b).c_str(), goal);
    };
    std::printf("\n4096 x 4096, medians of 5 repetitions (+- standard deviation, timed frames per repetition)\n");
    ratio("CPU2GPU / glTexSubImage2D, RGBA8", "BM_CPU2GPU/0", "BM_RawTexSubImage/0", 1.1);
    ratio("CPU2GPU / glTexSubImage2D, RGBA32F", "BM_CPU2GPU/1", "BM_RawTexSubImage/1", 1.1);
    // The PBO node is held against two baselines: the same buffer technique in raw GL, which
    // isolates the framework's cost, and then the direct upload, which shows whether the buffer
    // pays off.
    ratio("CPU2GPU_PBO / raw PBO upload, RGBA8", "BM_CPU2GPU_PBO/0", "BM_RawPBOUpload/0", 1.1);
    ratio("CPU2GPU_PBO / raw PBO upload, RGBA32F", "BM_CPU2GPU_PBO/1", "BM_RawPBOUpload/1", 1.1);
    ratio("CPU2GPU_PBO / glTexSubImage2D, RGBA8", "BM_CPU2GPU_PBO/0", "BM_RawTexSubImage/0", 1.1);
    ratio("CPU2GPU_PBO / glTexSubImage2D, RGBA32F", "BM_CPU2GPU_PBO/1", "BM_RawTexSubImage/1", 1.1);
    ratio("GPU2CPU / glGetTexImage, RGBA8", "BM_GPU2CPU/0", "BM_RawGetTexImage/0", 1.1);
    ratio("GPU2CPU / glGetTexImage, RGBA32F", "BM_GPU2CPU/1", "BM_RawGetTexImage/1", 1.1);
    // This baseline allocates its destination in each frame as the node does, so the ratio leaves
    // out the advantage of a reused image.
    ratio("GPU2CPU / new image + glGetTexImage, RGBA8", "BM_GPU2CPU/0", "BM_RawGetTexImageFresh/0", 1.1);
    ratio("GPU2CPU / new image + glGetTexImage, RGBA32F", "BM_GPU2CPU/1", "BM_RawGetTexImageFresh/1", 1.1);
    ratio("GPU2CPU::convert / new image + glGetTexImage, RGBA8", "BM_GPU2CPUConvert/0", "BM_RawGetTexImageFresh/0",
          1.1);
    ratio("GPU2CPU::convert / new image + glGetTexImage, RGBA32F", "BM_GPU2CPUConvert/1",
          "BM_RawGetTexImageFresh/1", 1.1);
    ratio("one-pass frame / bare FBO pass, RGBA8", "BM_OnePassFrame", "BM_BareFBOPass", 1.2);
    return 0;
}
