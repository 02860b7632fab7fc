/*
 * Draws an image through a colour transform by turning the engine's shader into a fragment program
 * with lookup textures and matrices. The setters narrow codes or descriptions to profiles, then to
 * a transform and its optimised form, until setTransform builds the program; when a step fails, a
 * fallback shader is loaded instead. The build fills per-parameter slots, which internalProcess
 * binds for a draw and cleanupGL empties. The isCompatible functions walk the same steps without
 * touching a node. The parameter-driven nodes compare values in preProcess and call a setter on a
 * change. Building and drawing need a current OpenGL context.
 */
#include "lumetra/filters/CLXGPU.h"

#include "lumetra/filters/CLXGLMapping.h"
#include "lumetra/yol/CLXClient.h"
#include "pellor/TexturePool.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/ExtensionManager.h"
#include "qel_ogl/Texture.h"

#include <cstring>
#include <iostream>
#include <mutex>

namespace QEL {

using YOL_T_NMT::AcquireCCLX;
using YOL_T_NMT::CCLX;

namespace {

// Shows the input with a red band along the diagonal. At x = 0.50, y = 0.48 the distance 0.02 is
// below Epsilon, step gives 0 and mix picks Red; at a distance of 0.30 step gives 1 and the input
// pixel shows.
const char* const kBuiltInFallback = "uniform sampler2D input_texture;\n"
                                     "const float Epsilon = 0.05;\n"
                                     "const vec4 Red = vec4(1, 0, 0, 1);\n"
                                     "void main(void)\n"
                                     "{\n"
                                     "    vec4 bg = texture2D(input_texture, vec2(gl_TexCoord[0]));\n"
                                     "    gl_FragColor = mix(Red, bg, step(Epsilon, abs(gl_TexCoord[0].x - "
                                     "gl_TexCoord[0].y)));\n"
                                     "}\n";

// The process-wide fallback text the nodes share; set by the program, read
// by every node, so it is guarded.
std::mutex& staticFallbackMutex() {
    // A static inside a function is made on first use, so a fallback set during another file's
    // static initialisation still finds the mutex ready.
    static std::mutex m;
    return m;
}
std::string& staticFallback() {
    static std::string text;
    return text;
}

// Copies an engine string into a zero-filled buffer and cuts it at the first NUL. std::string
// keeps a terminator behind its last character, so strlen stays in bounds even when all of
// capacity is filled. The reference to s stays with the caller, who releases it.
std::string engineText(CLXString s, uint32_t capacity) {
    std::string text(capacity, '\0');
    CCLX().StringASCII()(s, text.data(), nullptr, capacity);
    text.resize(std::strlen(text.c_str()));
    return text;
}

void loadFragment(OGL::Program& program, const std::string& source) {
    const GLchar* strings[] = {source.c_str()};
    program.loadFragmentShader(1, strings, nullptr);
    program.link(true);
}

// glGetError returns a recorded error and clears it, so the message tells where the check stands;
// the failing call may lie anywhere before it.
void checkGL(const char* message) {
    if (glGetError() != GL_NO_ERROR)
        QEL_THROW_INTERNAL(message);
}

} // namespace

CLXGPU::CLXGPU(const char* name)
    : SimpleFilterGPU(name), program_(std::make_unique<OGL::Program>()) {}

CLXGPU::CLXGPU(CLXTransform transform, const char* name)
    : CLXGPU(name) {
    // The delegated constructor has already finished here, so if setTransform throws, the
    // destructor still runs and gives the textures back. The constructors below rely on the same
    // rule.
    setTransform(transform);
}

CLXGPU::CLXGPU(CLXProfile source, CLXProfile destination, CLX_RenderIntent intent, const _t_CLX_Options* options,
               const char* name)
    : CLXGPU(name) {
    setFromToProfiles(source, destination, intent, options);
}

CLXGPU::CLXGPU(const char* source, const char* destination, CLX_RenderIntent intent, const _t_CLX_Options* options,
               const char* name)
    : CLXGPU(name) {
    setFromToDescriptions(source, destination, intent, options);
}

CLXGPU::~CLXGPU() {
    cleanupGL();
}

// The text is read when a node falls back, so a program that is already loaded keeps the earlier
// one. An empty text brings the built-in shader back.
void CLXGPU::setStaticFallbackGLSL(const std::string& text) {
    std::lock_guard<std::mutex> lock(staticFallbackMutex());
    staticFallback() = text;
}

// The node's own text wins over the shared one, and the shared one over the built-in. The result
// is a copy made while the lock is held, so a later change of the shared text cannot reach the
// caller's string.
std::string CLXGPU::getFallbackGLSL() const {
    if (!fallbackGLSL_.empty())
        return fallbackGLSL_;
    std::lock_guard<std::mutex> lock(staticFallbackMutex());
    return staticFallback().empty() ? std::string(kBuiltInFallback) : staticFallback();
}

// Brings the node back to an empty state and can be called repeatedly, because each slot is nulled
// once its texture is handed back. It walks all the slots and not just count_, so a build that
// stopped halfway is cleared as well.
void CLXGPU::cleanupGL() {
    TexturePool* pool = TexturePool::Instance();
    for (int i = 0; i < kMaxParameters; ++i) {
        if (textures1D_[i]) {
            if (pool)
                pool->returnTexture1DToPool(textures1D_[i]);
            else
                delete textures1D_[i];
        }
        if (textures3D_[i]) {
            if (pool)
                pool->returnTexture3DToPool(textures3D_[i]);
            else
                delete textures3D_[i];
        }
        textures1D_[i] = nullptr;
        textures3D_[i] = nullptr;
        units_[i] = 0;
        locations_[i] = -1;
        records_[i] = {};
    }
    count_ = 0;
    // A new program object drops every shader of the old one.
    program_ = std::make_unique<OGL::Program>();
}

// cleanupGL must come before the load, since it replaces the program object. It also sets count_
// to 0, so a draw with the fallback binds the input image and no lookup texture.
void CLXGPU::fallback() {
    incompatible_ = true;
    cleanupGL();
    loadFragment(*program_, getFallbackGLSL());
}

// Throws on any failure and leaves the half-filled slots and the enabled program as they are;
// setTransform catches, disables the program and falls back. The engine's shader lives until this
// function returns, so its texture data must be uploaded before then.
void CLXGPU::build(CLXTransform transform) {
    cleanupGL();
    YOL_T_NMT::CYOLContainer shader;
    YOL_T_NMT::NewCLXShader(CLX_ShaderFamilyFunction, transform, nullptr, shader);
    YOL_T_NMT::CLXShaderInterface* engine = YOL_T_NMT::AcquireCLXShaderInterface();
    incompatible_ = false;

    int32_t count = 0;
    YOL_T_NMT::ThrowIfError(engine->NumParameters()(shader.get(), &count));
    // The node has eight slots; more would overrun them.
    if (count < 0 || count > kMaxParameters)
        QEL_THROW_INTERNAL("CLX shader has more parameters than CLXGPU serves");
    CLXString functionName = nullptr, code = nullptr, third = nullptr;
    YOL_T_NMT::ThrowIfError(engine->Strings()(shader.get(), &functionName, &code, &third));
    AcquireCCLX();
    const std::string function = engineText(functionName, 64);
    const std::string engineCode = engineText(code, 8192);
    // The texts have been copied, so the references that came with the strings can go. The third
    // string is not read but is released like the others.
    for (CLXString s : {functionName, code, third})
        if (s)
            CCLX().UnReferenceString()(s);

    // The engine's code stands first because GLSL needs a function declared before its call. The
    // call is a statement of its own, so the converted colour has to come back through the
    // argument: color is passed in and then written out.
    const std::string source = engineCode +
                               "uniform sampler2D input_texture;\nvoid main(void)\n{\n"
                               "   vec4 color = texture2D(input_texture, vec2(gl_TexCoord[0]));\n"
                               "   " +
                               function + "(color);\n   gl_FragColor = color;\n}\n";
    loadFragment(*program_, source);
    // Uniforms are set on the program in use, so it must be enabled before the loop. The
    // validation after the loop also finds the program by asking which one is current.
    program_->enable();

    OGL::ExtensionManager* extensions = OGL::ExtensionManager::Instance();
    const bool floatTextures = extensions && extensions->supportsFloatTextures();
    unsigned unit = 1; // unit 0 is the input image
    for (int i = 0; i < count; ++i) {
        // count_ moves with the loop, so it includes the slot being filled. A matrix keeps unit 0
        // as a placeholder and uses none: a matrix, a 1D and a 3D table in that order get 0, 1 and
        // 2.
        count_ = i + 1;
        units_[i] = 0;
        _t_CLX_ShaderParameterData& record = records_[i];
        YOL_T_NMT::ThrowIfError(engine->Parameter()(shader.get(), i, &record));
        const std::string name = engineText(record.name, 64);
        // The name has been copied, so its reference is released and the pointer cleared; the
        // stored record would otherwise keep pointing at a string the node no longer holds.
        if (record.name)
            CCLX().UnReferenceString()(record.name);
        record.name = nullptr;
        locations_[i] = program_->uniformLocation(name.c_str());
        const _t_CGMTextureCreateParams& t = record.texture;
        switch (record.kind) {
        case CLX_ParamMatrix33: {
            uint32_t size = sizeof matrices_[i];
            YOL_T_NMT::ThrowIfError(engine->CopyData()(shader.get(), i, matrices_[i], &size));
            // Uniform values stay with a linked program, so setting the matrix once here is enough
            // and internalProcess does not send it again. The same goes for the sampler units
            // below.
            program_->setUniformMatrix3(name.c_str(), matrices_[i]);
            break;
        }
        case CLX_ParamTexture1D: {
            // Both filters are translated before the texture is made, because the storage format
            // depends on them: IF_RGB float data on a card with float textures becomes IF_RGB16F
            // if either is linear, else IF_RGB32F.
            const OGL::Texture::Filter first = CLXGL::filter(t.filter1), second = CLXGL::filter(t.filter2);
            const OGL::Texture::InternalFormat format =
                CLXGL::escalate1D(CLXGL::internalFormat(t.internalFormat), CLXGL::type(t.type), first, second,
                                  floatTextures);
            TexturePool* pool = TexturePool::Instance();
            OGL::Texture1D* texture = pool ? pool->getTexture1DFromPool(unsigned(t.width), format)
                                           : new OGL::Texture1D(format, unsigned(t.width));
            // The slot takes the texture before any later step can throw. A wrap mode or pixel
            // format that cannot be translated then still leaves it where cleanupGL finds it.
            textures1D_[i] = texture;
            units_[i] = unit;
            program_->setUniformSampler1D(name.c_str(), unit);
            texture->setFilter(first, second);
            texture->setWrap(CLXGL::wrap(t.wrapS));
            texture->subImage(t.level, 0, unsigned(t.width), CLXGL::format(t.format), CLXGL::type(t.type), t.data);
            ++unit;
            checkGL("OpenGL Error in CLXGPU::setTransform() Texture1D");
            break;
        }
        case CLX_ParamTexture3D: {
            // A 3D table keeps the internal format the engine asked for; the float escalation
            // applies to 1D tables alone.
            const OGL::Texture::InternalFormat format = CLXGL::internalFormat(t.internalFormat);
            TexturePool* pool = TexturePool::Instance();
            OGL::Texture3D* texture =
                pool ? pool->getTexture3DFromPool(unsigned(t.width), unsigned(t.height), unsigned(t.depth), format)
                     : new OGL::Texture3D(format, unsigned(t.width), unsigned(t.height), unsigned(t.depth));
            textures3D_[i] = texture;
            units_[i] = unit;
            program_->setUniformSampler3D(name.c_str(), unit);
            texture->setFilter(CLXGL::filter(t.filter1), CLXGL::filter(t.filter2));
            texture->setWrap(CLXGL::wrap(t.wrapS), CLXGL::wrap(t.wrapT), CLXGL::wrap(t.wrapR));
            texture->subImage(t.level, 0, 0, 0, unsigned(t.width), unsigned(t.height), unsigned(t.depth),
                              CLXGL::format(t.format), CLXGL::type(t.type), t.data);
            ++unit;
            checkGL("OpenGL Error in CLXGPU::setTransform() Texture3D");
            break;
        }
        default:
            // A kind this node cannot bind would leave the shader reading nothing.
            QEL_THROW_INTERNAL("Parameter interface not implemented");
        }
        record.texture.data = nullptr; // the engine's, gone with the shader
    }
    GLint valid = GL_FALSE;
    GLuint id = 0;
    GLint current = 0;
    // Validation judges the program against the current OpenGL state and fails when samplers of
    // different types share a unit. The input sampler still has its default 0 here and the tables
    // start at unit 1, so they do not collide.
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    id = GLuint(current);
    glValidateProgram(id);
    glGetProgramiv(id, GL_VALIDATE_STATUS, &valid);
    if (!valid) {
        std::cerr << "Program validation exception. Faulty program: \n"
                  << source << "\n";
        QEL_THROW_INTERNAL("Program invalid");
    }
    program_->disable();
}

// A failed build does not reach the caller: the node falls back and goes on. An exception can
// still come from the fallback itself or from the final error check. The transform is not kept, so
// the caller may release it as soon as this returns.
void CLXGPU::setTransform(CLXTransform transform) {
    if (!transform) {
        fallback();
    } else {
        try {
            build(transform);
        } catch (...) {
            // The failed program may still be in use, and the fallback is about to destroy it, so
            // it is disabled first.
            if (program_)
                program_->disable();
            fallback();
        }
    }
    checkGL("OpenGL Error in CLXGPU::setTransform()");
}

void CLXGPU::setNonOptimizedTransform(CLXTransform transform) {
    AcquireCCLX();
    CLXTransform optimized = nullptr;
    // Success takes both a zero status and a transform. A zero status with a null transform is
    // treated as a failure and goes to the fallback.
    if (CCLX().OptimizeTransform()(&optimized, transform, 0) == 0 && optimized) {
        setTransform(optimized);
        CCLX().UnReferenceTransform()(optimized);
        return;
    }
    fallback();
    // A failed call that still set the pointer is reported, but after the fallback, so the node
    // has a program to draw with even when the caller catches this.
    if (optimized)
        QEL_THROW_INTERNAL("optXfm == NULL");
}

void CLXGPU::setFromToProfiles(CLXProfile source, CLXProfile destination, CLX_RenderIntent intent,
                               const _t_CLX_Options* options) {
    AcquireCCLX();
    CLXTransform transform = nullptr;
    if (CCLX().MakeColorTransform()(&transform, source, destination, intent, options) == 0 && transform) {
        // The transform made here belongs to this function, so it is released on the normal and on
        // the throwing path. The two profiles remain the caller's.
        try {
            setNonOptimizedTransform(transform);
        } catch (...) {
            CCLX().UnReferenceTransform()(transform);
            throw;
        }
        CCLX().UnReferenceTransform()(transform);
        return;
    }
    fallback();
    if (transform)
        QEL_THROW_INTERNAL("x == NULL");
}

namespace {

// Two profiles made by `make`, released when the scope ends.
struct ProfilePair {
    CLXProfile source = nullptr, destination = nullptr;
    ~ProfilePair() {
        if (source)
            CCLX().UnReferenceProfile()(source);
        if (destination)
            CCLX().UnReferenceProfile()(destination);
    }
    bool both() const { return source && destination; }
};

void fromCodes(ProfilePair& p, CLX_ProfileCode source, CLX_ProfileCode destination) {
    AcquireCCLX();
    // A failed call may have written to the pointer, so it is nulled; otherwise the destructor
    // would release a profile that was never handed out. Returning early leaves destination null,
    // which makes both() false.
    if (CCLX().ProfileFromCode()(&p.source, source) != 0) {
        p.source = nullptr;
        return;
    }
    if (CCLX().ProfileFromCode()(&p.destination, destination) != 0)
        p.destination = nullptr;
}

void fromDescriptions(ProfilePair& p, const char* source, const char* destination) {
    // When the source is not found the destination is not looked up, and both() reports the pair
    // as unusable.
    p.source = CLXProfileFromDescription(source);
    if (p.source)
        p.destination = CLXProfileFromDescription(destination);
}

} // namespace

void CLXGPU::setFromToDescriptions(const char* source, const char* destination, CLX_RenderIntent intent,
                                   const _t_CLX_Options* options) {
    ProfilePair p;
    fromDescriptions(p, source, destination);
    // The pair lives until the end of the function, so the profiles outlast the setter that uses
    // them and are released even if it throws.
    if (p.both())
        setFromToProfiles(p.source, p.destination, intent, options);
    else
        fallback();
}

void CLXGPU::setFromToCodes(CLX_ProfileCode source, CLX_ProfileCode destination, CLX_RenderIntent intent,
                            const _t_CLX_Options* options) {
    ProfilePair p;
    fromCodes(p, source, destination);
    if (p.both())
        setFromToProfiles(p.source, p.destination, intent, options);
    else
        fallback();
}

// Makes the engine's shader as a trial and drops it at once, without any OpenGL call. True means
// that the engine can express the transform; the number and kinds of parameters and the texture
// formats are judged later, in build. Errors other than CYOLError pass through to the caller.
bool CLXGPU::isCompatible(CLXTransform transform) {
    if (!transform)
        return false;
    try {
        YOL_T_NMT::CYOLContainer shader;
        YOL_T_NMT::NewCLXShader(CLX_ShaderFamilyFunction, transform, nullptr, shader);
        return shader.get() != nullptr;
    } catch (const YOL_T_NMT::CYOLError&) {
        return false;
    }
}

// Follows setNonOptimizedTransform, so the question is asked of the optimised transform that would
// really be built. That transform is released on every path that got one successfully.
bool CLXGPU::isCompatibleNonOptimizedTransform(CLXTransform transform) {
    AcquireCCLX();
    CLXTransform optimized = nullptr;
    if (CCLX().OptimizeTransform()(&optimized, transform, 0) == 0 && optimized) {
        bool ok = false;
        try {
            ok = isCompatible(optimized);
        } catch (...) {
            CCLX().UnReferenceTransform()(optimized);
            throw;
        }
        CCLX().UnReferenceTransform()(optimized);
        return ok;
    }
    if (optimized)
        QEL_THROW_INTERNAL("optXfm == NULL");
    return false;
}

bool CLXGPU::isCompatible(CLXProfile source, CLXProfile destination, CLX_RenderIntent intent,
                          const _t_CLX_Options* options) {
    AcquireCCLX();
    CLXTransform transform = nullptr;
    if (CCLX().MakeColorTransform()(&transform, source, destination, intent, options) == 0 && transform) {
        bool ok = false;
        try {
            ok = isCompatibleNonOptimizedTransform(transform);
        } catch (...) {
            CCLX().UnReferenceTransform()(transform);
            throw;
        }
        CCLX().UnReferenceTransform()(transform);
        return ok;
    }
    if (transform)
        QEL_THROW_INTERNAL("x == NULL");
    return false;
}

bool CLXGPU::isCompatible(const char* source, const char* destination, CLX_RenderIntent intent,
                          const _t_CLX_Options* options) {
    ProfilePair p;
    fromDescriptions(p, source, destination);
    // The && matters: the profiles are handed on only when both exist.
    return p.both() && isCompatible(p.source, p.destination, intent, options);
}

bool CLXGPU::isCompatible(CLX_ProfileCode source, CLX_ProfileCode destination, CLX_RenderIntent intent,
                          const _t_CLX_Options* options) {
    ProfilePair p;
    fromCodes(p, source, destination);
    return p.both() && isCompatible(p.source, p.destination, intent, options);
}

// Binds the input on unit 0 and the tables on the units that build gave them, draws, then undoes
// the table bindings in reverse order. After a fallback count_ is 0 and both loops do nothing.
void CLXGPU::internalProcess() {
    preRender();
    const ImageGPU& in = inputImage();
    in.bind(0);
    in.enable(0);
    // Nearest filtering lets the shader read stored pixel values; a blend of neighbours taken
    // before the colour conversion would give different colours.
    const_cast<ImageGPU&>(in).setFilter(GL_NEAREST, GL_NEAREST);
    const_cast<ImageGPU&>(in).setWrap(GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
    program_->enable();
    program_->setUniformSampler2D("input_texture", 0);
    for (int i = 0; i < count_; ++i) {
        // Matrix slots have neither texture and are skipped, as their values already sit in the
        // program.
        if (textures1D_[i] || textures3D_[i]) {
            const GLenum target = textures1D_[i] ? GL_TEXTURE_1D : GL_TEXTURE_3D;
            const GLuint id = textures1D_[i] ? textures1D_[i]->objectID() : textures3D_[i]->objectID();
            glActiveTexture(GL_TEXTURE0 + units_[i]);
            glEnable(target);
            glBindTexture(target, id);
        }
    }
    // The loop leaves the last table's unit active. Unit 0 is selected again so that texture calls
    // made during the draw act on the input and not on a lookup table.
    glActiveTexture(GL_TEXTURE0);
    renderAndTearDown();
    program_->disable();
    for (int i = count_ - 1; i >= 0; --i) {
        if (textures1D_[i] || textures3D_[i]) {
            const GLenum target = textures1D_[i] ? GL_TEXTURE_1D : GL_TEXTURE_3D;
            // Unbinding and disabling act on the active unit, so the unit has to be selected
            // first.
            glActiveTexture(GL_TEXTURE0 + units_[i]);
            glBindTexture(target, 0);
            glDisable(target);
        }
    }
    glActiveTexture(GL_TEXTURE0);
}

// ---------------------------------------------------------------------------

CLXTransformParameter::CLXTransformParameter(CLXTransform value, const std::string& name)
    : Dravel::Parameter<CLXTransform>(value, name) {
    // The parameter holds one engine reference on its current value. It is taken here, moved by
    // setValue and dropped by the destructor; null takes none.
    if (value) {
        AcquireCCLX();
        CCLX().ReferenceTransform()(value);
    }
}

CLXTransformParameter::~CLXTransformParameter() {
    if (CLXTransform t = value()) {
        try {
            AcquireCCLX();
            CCLX().UnReferenceTransform()(t);
        } catch (...) {
            // The engine is gone, and its transforms with it.
        }
    }
}

boost::shared_ptr<CLXTransformParameter> CLXTransformParameter::create(CLXTransform value, const std::string& name) {
    return boost::shared_ptr<CLXTransformParameter>(new CLXTransformParameter(value, name));
}

// The clone starts from the default and is then moved to the current value, which gives it a
// reference of its own. If the two are equal, setValue returns at once and the reference from the
// constructor stands.
boost::shared_ptr<Dravel::Parameter<CLXTransform>> CLXTransformParameter::cloneParameter() const {
    boost::shared_ptr<CLXTransformParameter> p = create(defaultValue(), name());
    p->setValue(value());
    return p;
}

// The new transform is referenced before the old one is released, so the parameter never holds a
// transform without a reference. Setting the same pointer again returns early and leaves the count
// as it was.
void CLXTransformParameter::setValue(const CLXTransform& value) {
    const CLXTransform old = this->value();
    if (value == old)
        return;
    AcquireCCLX();
    if (value)
        CCLX().ReferenceTransform()(value);
    Dravel::Parameter<CLXTransform>::setValue(value);
    if (old)
        CCLX().UnReferenceTransform()(old);
}

// ---------------------------------------------------------------------------

namespace {
constexpr CLX_ProfileCode kSRGB = 0x73524742, kAS98 = 0x41533938;
}

// No shader is loaded here. That waits until preProcess finds a value that differs from the last
// one used.
CLXProfileCodesGPU::CLXProfileCodesGPU()
    : CLXGPU("CLXProfileCodesGPU"),
      source_(Dravel::Parameter<CLX_ProfileCode>::create(kSRGB, "Source Color Profile")),
      destination_(Dravel::Parameter<CLX_ProfileCode>::create(kAS98, "Destination Color Profile")),
      intent_(Dravel::Parameter<CLX_RenderIntent>::create(1, "Render Intent")),
      options_(Dravel::Parameter<_t_CLX_Options*>::create(nullptr, "CLX Options")) {
    registerParameter(source_.get());
    registerParameter(destination_.get());
    registerParameter(intent_.get());
    registerParameter(options_.get());
}

CLXProfileCodesGPU::~CLXProfileCodesGPU() = default;

// Compares pair by pair in order, so the same pairs in another order count as different. Counts
// are compared before the limit of 10 is checked, so past that check the limit holds for both
// records and bounds the loop over pairs.
bool CLXProfileCodesGPU::optionsEqual(const _t_CLX_Options* first, const _t_CLX_Options* second) {
    if (!first)
        QEL_THROW_INTERNAL("Enforce pFirst != NULL");
    if (!second)
        QEL_THROW_INTERNAL("Enforce pSecond != NULL");
    if (first->count != second->count)
        return false;
    if (first->count > 10)
        QEL_THROW_INTERNAL("Unexpectedly large CLX Option count");
    for (uint32_t i = 0; i < first->count; ++i)
        if (first->pairs[i][0] != second->pairs[i][0] || first->pairs[i][1] != second->pairs[i][1])
            return false;
    return true;
}

// Gathers all changes before acting, so changing source and intent together costs one build. The
// new values are stored before the setter runs; if it fails, it is not tried again on each pass
// but when a parameter next changes.
void CLXProfileCodesGPU::preProcess() {
    bool changed = false;
    if (source_->value() != lastSource_) {
        lastSource_ = source_->value();
        changed = true;
    }
    if (destination_->value() != lastDestination_) {
        lastDestination_ = destination_->value();
        changed = true;
    }
    if (intent_->value() != lastIntent_) {
        lastIntent_ = intent_->value();
        changed = true;
    }
    if (const _t_CLX_Options* options = options_->value()) {
        // lastOptions_ is a copy of the record, so an edit made in place behind an unchanged
        // pointer is noticed too.
        if (!optionsEqual(options, &lastOptions_)) {
            lastOptions_ = *options;
            changed = true;
        }
    }
    if (changed)
        setFromToCodes(lastSource_, lastDestination_, lastIntent_, &lastOptions_);
    Dravel::Node::preProcess();
}

// ---------------------------------------------------------------------------

CLXTransformGPU::CLXTransformGPU(const char* name)
    : CLXGPU(name), transform_(CLXTransformParameter::create(nullptr, "Transform")) {
    registerParameter(transform_.get());
    // The node table makes this node whether or not the engine is there.
    try {
        // Gives the node a program before its first pass, built from one profile to itself. The
        // first preProcess replaces it with the program for the parameter's value.
        setFromToCodes(kSRGB, kSRGB, 1, nullptr);
    } catch (const QTVException&) {
        fallback();
    }
}

CLXTransformGPU::~CLXTransformGPU() {
    if (held_) {
        // A destructor must not let an exception out, so a failure to reach the engine is
        // swallowed.
        try {
            AcquireCCLX();
            CCLX().UnReferenceTransform()(held_);
        } catch (...) {
        }
    }
}

void CLXTransformGPU::preProcess() {
    const CLXTransform wanted = transform_->value();
    // While following_ is unset the branch is taken even if both pointers are null, so
    // setTransform runs and loads the fallback. Later passes compare pointers, which is enough
    // because the reference on held_ keeps its address from being reused for another transform.
    if (wanted != held_ || !following_) {
        following_ = true;
        AcquireCCLX();
        // Reference the new one first: the old may be the last hold on it.
        if (wanted)
            CCLX().ReferenceTransform()(wanted);
        if (held_)
            CCLX().UnReferenceTransform()(held_);
        // held_ is updated before the build, so a transform that cannot be built is not tried
        // again on the next pass.
        held_ = wanted;
        ++builds_;
        setTransform(held_);
    }
    Dravel::Node::preProcess();
}

} // namespace QEL
