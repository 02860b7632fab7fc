/*
 * Runs a colour transform from the CLX engine on the graphics card as a generated fragment shader.
 * One adapter owns the engine's shader and reads its code and parameters; a second turns these
 * into GLSL source, matrices and lookup textures; a scoped setup object binds them for a single
 * draw. The node builds both adapters in rebuild(), compares the wanted transform and options with
 * the built ones in preProcess(), and draws in internalProcess(). Without a valid shader, a
 * built-in default program is used. Engine strings and transforms are reference counted by hand
 * here.
 */
#include "lumetra/filters/CLXFilterGPU.h"

#include "lumetra/filters/CLXGLMapping.h"
#include "lumetra/filters/GLStateUtils.h"
#include "lumetra/yol/CLXClient.h"
#include "pellor/ShaderManagerOGL.h"
#include "pellor/TexturePool.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/ExtensionManager.h"
#include "qel_ogl/Texture.h"
#include "qel_ogl/TextureUnit.h"

#include <algorithm>
#include <cstring>

namespace QEL {

using YOL_T_NMT::AcquireCCLX;
using YOL_T_NMT::CCLX;

namespace {

// Fetches the engine's function table on each call, so callers chain a single entry off the result
// and keep no pointer to it.
YOL_T_NMT::CLXShaderInterface& shaderInterface() {
    YOL_T_NMT::CLXShaderInterface* table = YOL_T_NMT::AcquireCLXShaderInterface();
    if (!table)
        YOL_T_NMT::ThrowMissingInterface();
    return *table;
}

// Reads an engine string and gives it back to the engine.
std::string takeEngineString(CLXString s) {
    if (!s)
        return std::string();
    std::string text;
    // Copying the text may throw, so the reference is given back on both paths, once each.
    try {
        text = CLXStringText(s);
    } catch (...) {
        CCLX().UnReferenceString()(s);
        throw;
    }
    CCLX().UnReferenceString()(s);
    return text;
}

} // namespace

// ---------------------------------------------------------------------------

CLXShaderAdapter::CLXShaderAdapter(CLXTransform transform, const _t_CLX_Options* options) {
    // A null transform takes no reference and makes no shader. The node's default constructor ends
    // up here, and the data adapter then writes its default program.
    if (!transform)
        return;
    AcquireCCLX();
    CCLX().ReferenceTransform()(transform);
    // A non-null transform_ tells the destructor that there is a reference to give back, so it is
    // set only after one was taken.
    transform_ = transform;
    try {
        YOL_T_NMT::NewCLXShader(CLX_ShaderFamilyFunction, transform, options, shader_);
    } catch (...) {
        // The failure stops here and leaves an object without a shader. Because construction still
        // completes, the destructor runs and releases the transform.
        shader_.reset();
    }
}

CLXShaderAdapter::~CLXShaderAdapter() {
    // The shader was made from the transform, so it goes before the transform's reference is
    // dropped.
    shader_.reset();
    if (transform_) {
        // An exception leaving a destructor would end the program, so errors from reaching the
        // engine are caught here.
        try {
            AcquireCCLX();
            CCLX().UnReferenceTransform()(transform_);
        } catch (...) {
            // The engine is gone, and its transforms with it.
        }
    }
}

// Called first by each method that hands shader_ to the engine, so an adapter without a shader
// throws an internal error instead of passing null on.
void CLXShaderAdapter::requireShader() const {
    if (!shader_.get())
        QEL_THROW_INTERNAL("clxShader_ != NULL");
}

void CLXShaderAdapter::getShaderInfo(std::string& functionName, std::string& code) const {
    requireShader();
    CLXString name = nullptr, text = nullptr, third = nullptr;
    YOL_T_NMT::ThrowIfError(shaderInterface().Strings()(shader_.get(), &name, &text, &third));
    // The three strings now belong to this method and each must be given back. The third is not
    // used, so it is released at once.
    AcquireCCLX();
    if (third)
        CCLX().UnReferenceString()(third);
    std::string n, c;
    try {
        n = takeEngineString(name);
    } catch (...) {
        // takeEngineString() has already released the name when it throws, which leaves only the
        // text to give back.
        if (text)
            CCLX().UnReferenceString()(text);
        throw;
    }
    c = takeEngineString(text);
    // The caller's strings are touched only after both engine strings were read, so a failed read
    // leaves them as they were.
    functionName = n;
    code = c;
}

_t_CLX_ShaderParameterData CLXShaderAdapter::getParameter(int index, std::string& name) const {
    requireShader();
    _t_CLX_ShaderParameterData record = {};
    YOL_T_NMT::ThrowIfError(shaderInterface().Parameter()(shader_.get(), index, &record));
    AcquireCCLX();
    name = takeEngineString(record.name);
    // takeEngineString() has given the name back, so the handle is cleared to keep the returned
    // record from carrying a released string.
    record.name = nullptr;
    return record;
}

// Asks the engine twice: first with a null buffer for the size, then for the data. On entry size
// is the room in bytes, on return the bytes needed. With room for 36 bytes and a matrix of 64, the
// buffer stays untouched and size comes back as 64, which the caller must check.
void CLXShaderAdapter::copyMatrixData(float* buffer, int index, uint32_t& size) const {
    requireShader();
    // The room must be saved now because size is overwritten with the engine's answer before the
    // two are compared.
    const uint32_t room = size;
    uint32_t needed = 0;
    YOL_T_NMT::ThrowIfError(shaderInterface().CopyData()(shader_.get(), index, nullptr, &needed));
    size = needed;
    // A matrix larger than the buffer would overrun it; the caller sees the size.
    if (needed > room)
        return;
    YOL_T_NMT::ThrowIfError(shaderInterface().CopyData()(shader_.get(), index, buffer, &size));
}

int CLXShaderAdapter::numParameters() const {
    requireShader();
    int32_t count = 0;
    YOL_T_NMT::ThrowIfError(shaderInterface().NumParameters()(shader_.get(), &count));
    return count;
}

// ---------------------------------------------------------------------------

CLXTexture1DHolder::~CLXTexture1DHolder() {
    if (!texture_)
        return;
    // Whether a pool exists at this moment decides where the texture goes; the holder does not
    // record how it was made.
    if (TexturePool* pool = TexturePool::Instance())
        pool->returnTexture1DToPool(texture_);
    else
        delete texture_;
}

CLXTexture3DHolder::~CLXTexture3DHolder() {
    if (!texture_)
        return;
    if (TexturePool* pool = TexturePool::Instance())
        pool->returnTexture3DToPool(texture_);
    else
        delete texture_;
}

// ---------------------------------------------------------------------------

CLXDataAdapter::CLXDataAdapter(const boost::shared_ptr<CLXShaderAdapter>& clxAdapter)
    : clxAdapter_(clxAdapter) {
    if (!clxAdapter)
        QEL_THROW_INTERNAL("Enforce clxAdapter != NULL");
}

CLXDataAdapter::~CLXDataAdapter() {
    // Gives up a program lock that is still held before the other members, the proxy among them,
    // are destroyed.
    lock_.reset();
}

// Decides from the parameter records alone, without making GL objects, so rebuild() and
// isCompatible() can ask before anything is uploaded.
bool CLXDataAdapter::canCreateGLObjectsAsRequested(const CLXShaderAdapter& clxAdapter) {
    OGL::ExtensionManager* extensions = OGL::ExtensionManager::Instance();
    if (!extensions)
        return false;
    bool ok = extensions->supportsGLSL();
    if (!clxAdapter.isValid())
        return ok; // the default shader needs only a program
    const int count = clxAdapter.numParameters();
    // Beyond the slots the card is asked to serve, refuse rather than try.
    if (count < 0 || count > kMaxParameters)
        return false;
    int textures = 0;
    for (int i = 0; i < count; ++i) {
        std::string name;
        const _t_CLX_ShaderParameterData record = clxAdapter.getParameter(i, name);
        const _t_CGMTextureCreateParams& t = record.texture;
        if (record.kind == CLX_ParamTexture3D)
            ok = ok && extensions->supports3DTextures();
        // The texture fields are looked at for every kind of parameter. getParameter() starts from
        // a zeroed record, so fields left unwritten match neither GL_FLOAT nor GL_CLAMP_TO_EDGE.
        if (t.type == GL_FLOAT)
            ok = ok && extensions->supportsFloatTextures();
        // Clamping to the edge became part of core OpenGL in version 1.2.
        if (t.wrapS == GL_CLAMP_TO_EDGE)
            ok = ok && extensions->isVersionAtLeast(1, 2);
        if (record.kind == CLX_ParamTexture1D || record.kind == CLX_ParamTexture3D)
            ++textures;
    }
    // The 1 stands for the input image on unit 0. The comparison is strict, so one unit stays
    // spare: with 8 units, 6 lookup textures pass (7 < 8) and 7 do not (8 < 8).
    return ok && 1 + textures < extensions->maxTextureUnits();
}

// Writes the shader source and fills the maps of matrices and textures, keyed by uniform name,
// that CLXGLStateSetup later walks. It needs a current GL context, and rebuild() calls it once on
// a fresh adapter after the capability check.
void CLXDataAdapter::buildAndPopulateGLObjects() {
    const std::string& sampler = samplerName_;
    if (!clxAdapter_->isValid()) {
        // The default program shows the input with a red diagonal. step() gives 0 where x and y
        // differ by less than 0.05, which picks red: (0.50, 0.52) is red, while (0.50, 0.60) shows
        // the image.
        source_ = "uniform sampler2D " + sampler + ";\n" + "const float Epsilon = 0.05;\n" +
                  "const vec4 Red = vec4(1, 0, 0, 1);\n" + "void main(void)\n" + "{\n" + "    vec4 bg = texture2D(" +
                  sampler + ", vec2(gl_TexCoord[0]));\n" +
                  "    gl_FragColor = mix(Red, bg, step(Epsilon, abs(gl_TexCoord[0].x - gl_TexCoord[0].y)));\n" +
                  "}\n";
    } else {
        std::string function, code;
        clxAdapter_->getShaderInfo(function, code);
        // The engine's code comes first so that main() can call its function. The call's return
        // value is dropped and inputColor is written out afterwards, so the function has to change
        // its argument in place.
        source_ = code + "uniform sampler2D " + sampler + ";\n" + "void main(void)\n" + "{\n" +
                  "   vec4 inputColor = texture2D(" + sampler + ", vec2(gl_TexCoord[0]));\n" + "   " + function +
                  "(inputColor);\n" + "   gl_FragColor = inputColor;\n" + "}\n";

        const int count = clxAdapter_->numParameters();
        if (count < 0 || count > kMaxParameters)
            QEL_THROW_INTERNAL("CLX shader has more parameters than CLXFilterGPU serves");
        OGL::ExtensionManager* extensions = OGL::ExtensionManager::Instance();
        const bool floatTextures = extensions && extensions->supportsFloatTextures();
        // The uploads below switch the active texture unit; this puts the earlier one back on
        // leaving the branch, also when a parameter throws.
        ScopedActiveTextureUnitRestore restoreUnit;
        unsigned unit = 1; // unit 0 is the input image
        for (int i = 0; i < count; ++i) {
            std::string name;
            const _t_CLX_ShaderParameterData record = clxAdapter_->getParameter(i, name);
            const _t_CGMTextureCreateParams& t = record.texture;
            switch (record.kind) {
            case CLX_ParamMatrix33: {
                boost::shared_array<float> m(new float[9]());
                // Sizes are in bytes: 36 for nine floats here, 64 for the sixteen of a 4x4 matrix.
                uint32_t size = 9 * sizeof(float);
                clxAdapter_->copyMatrixData(m.get(), i, size);
                // copyMatrixData() reports the size the engine wants, so a matrix that is too
                // small is refused as well as one that was too large to copy.
                if (size != 9 * sizeof(float))
                    QEL_THROW_INTERNAL("matSize == 9 * sizeof(float)");
                matrices3_[name] = m;
                break;
            }
            case CLX_ParamMatrix44: {
                boost::shared_array<float> m(new float[16]());
                uint32_t size = 16 * sizeof(float);
                clxAdapter_->copyMatrixData(m.get(), i, size);
                if (size != 16 * sizeof(float))
                    QEL_THROW_INTERNAL("matSize == 16 * sizeof(float)");
                matrices4_[name] = m;
                break;
            }
            case CLX_ParamTexture1D: {
                if (t.target != GL_TEXTURE_1D)
                    QEL_THROW_INTERNAL("CLX is requesting an unsupported texture target for 1D textures");
                const OGL::Texture::Filter first = CLXGL::filter(t.filter1), second = CLXGL::filter(t.filter2);
                // The 1D format depends on the data type, both filters and float texture support,
                // not just on the format the engine names.
                const OGL::Texture::InternalFormat format = CLXGL::escalate1D(
                    CLXGL::internalFormat(t.internalFormat), CLXGL::type(t.type), first, second, floatTextures);
                TexturePool* pool = TexturePool::Instance();
                // The holder owns the texture from the start, so an exception during the upload
                // still returns or deletes it.
                auto holder = boost::shared_ptr<CLXTexture1DHolder>(new CLXTexture1DHolder(
                    pool ? pool->getTexture1DFromPool(unsigned(t.width), format)
                         : new OGL::Texture1D(format, unsigned(t.width))));
                OGL::Texture1D* texture = holder->get();
                {
                    // The unit is made active before the bind, since binding acts on the active
                    // unit. Both are undone at the end of this block; drawing binds the texture
                    // again from the stored holder and unit.
                    ScopedTexture1DEnablerWithActivation enable(unit);
                    ScopedTexture1DBind bind(unit, texture);
                    texture->setFilter(first, second);
                    texture->setWrap(CLXGL::wrap(t.wrapS));
                    texture->subImage(t.level, 0, unsigned(t.width), CLXGL::format(t.format), CLXGL::type(t.type),
                                      t.data);
                }
                textures1D_[name] = std::make_pair(holder, unit);
                // 1D and 3D textures share one count in parameter order, and matrices take no
                // unit. A 1D table, a matrix and a 3D table get unit 1, none and unit 2.
                ++unit;
                break;
            }
            case CLX_ParamTexture3D: {
                if (t.target != GL_TEXTURE_3D)
                    QEL_THROW_INTERNAL("CLX is requesting an unsupported texture target for 3D textures");
                // Unlike the 1D case, the format follows from the engine's request alone.
                const OGL::Texture::InternalFormat format = CLXGL::internalFormat(t.internalFormat);
                TexturePool* pool = TexturePool::Instance();
                auto holder = boost::shared_ptr<CLXTexture3DHolder>(new CLXTexture3DHolder(
                    pool ? pool->getTexture3DFromPool(unsigned(t.width), unsigned(t.height), unsigned(t.depth),
                                                      format)
                         : new OGL::Texture3D(format, unsigned(t.width), unsigned(t.height), unsigned(t.depth))));
                OGL::Texture3D* texture = holder->get();
                {
                    ScopedTexture3DEnablerWithActivation enable(unit);
                    ScopedTexture3DBind bind(unit, texture);
                    texture->setFilter(CLXGL::filter(t.filter1), CLXGL::filter(t.filter2));
                    // A 3D table is addressed along three axes, so each has its own wrap mode
                    // where the 1D table has one.
                    texture->setWrap(CLXGL::wrap(t.wrapS), CLXGL::wrap(t.wrapT), CLXGL::wrap(t.wrapR));
                    texture->subImage(t.level, 0, 0, 0, unsigned(t.width), unsigned(t.height), unsigned(t.depth),
                                      CLXGL::format(t.format), CLXGL::type(t.type), t.data);
                }
                textures3D_[name] = std::make_pair(holder, unit);
                ++unit;
                break;
            }
            case CLX_ParamTexture2D:
                // There is no map for 2D lookups, so the build stops here, before rebuild() has
                // replaced the node's adapters.
                QEL_THROW_INTERNAL("0");
            default:
                // Ignoring it would leave the shader reading an unset uniform.
                QEL_THROW_INTERNAL("Parameter interface not implemented");
            }
        }
    }
    // The source is handed over only after all parameters were loaded, so a build that throws
    // registers no program.
    proxy_.add(FragmentShaderSourceOGL(source_));
    if (ShaderManagerOGL* manager = ShaderManagerOGL::Instance())
        manager->RegisterShaderProgram(proxy_);
}

OGL::Program* CLXDataAdapter::lockProgramObject() {
    // The lock is kept in a member, so the program stays locked after this returns, until
    // unlockProgramObject() or the destructor drops it.
    lock_ = std::make_unique<ShaderProgramProxyOGLAutoLock>(proxy_);
    return lock_->getProgram();
}

void CLXDataAdapter::unlockProgramObject() {
    lock_.reset();
}

// ---------------------------------------------------------------------------

CLXGLStateSetup::CLXGLStateSetup(CLXDataAdapter* clxDataAdapter)
    : clxDataAdapter_(clxDataAdapter) {
    if (!clxDataAdapter_)
        QEL_THROW_INTERNAL("Enforce clxDataAdapter_ != NULL");
    // Locked outside the try block: if this throws, no state has been set and there is nothing to
    // unwind.
    OGL::Program* program = clxDataAdapter_->lockProgramObject();
    try {
        // Uniforms are set on the program in use, so it has to be enabled before the first
        // setUniform call below.
        states_.push_back(std::make_unique<ScopedProgramEnable>(program));
        // Pushed ahead of the texture states, so it is undone after them and has the last word on
        // which unit is active.
        states_.push_back(std::make_unique<ScopedActiveTextureUnitRestore>());
        // Unit 0 is where internalProcess() binds the input image.
        program->setUniformSampler2D(clxDataAdapter_->getInputSamplerName().c_str(), 0);
        for (auto tex1DIter = clxDataAdapter_->begin1DTextures(); tex1DIter != clxDataAdapter_->end1DTextures();
             ++tex1DIter) {
            const unsigned textureUnit = tex1DIter->second.second;
            // Unit 0 is taken by the input image; a lookup texture there would replace the picture
            // being filtered.
            if (!(textureUnit > 0))
                QEL_THROW_INTERNAL("textureUnit > 0");
            if (!tex1DIter->second.first)
                QEL_THROW_INTERNAL("Enforce tex1DIter->second.first != NULL");
            if (tex1DIter->second.first->get() == NULL)
                QEL_THROW_INTERNAL("Enforce tex1DIter->second.first->get() != NULL");
            if (tex1DIter->first.empty())
                QEL_THROW_INTERNAL("!tex1DIter->first.empty()");
            // These go into states_ instead of a local scope because the textures must stay bound
            // until the draw is over.
            states_.push_back(std::make_unique<ScopedTexture1DEnablerWithActivation>(textureUnit));
            states_.push_back(
                std::make_unique<ScopedTexture1DBindUnbindWithActivation>(textureUnit, tex1DIter->second.first->get()));
            program->setUniformSampler1D(tex1DIter->first.c_str(), textureUnit);
        }
        for (auto tex3DIter = clxDataAdapter_->begin3DTextures(); tex3DIter != clxDataAdapter_->end3DTextures();
             ++tex3DIter) {
            // The unit comes from the build, where it was shared out across both texture kinds, so
            // it must not be counted afresh in this loop.
            const unsigned textureUnit = tex3DIter->second.second;
            if (!(textureUnit > 0))
                QEL_THROW_INTERNAL("textureUnit > 0");
            if (!tex3DIter->second.first)
                QEL_THROW_INTERNAL("Enforce tex3DIter->second.first != NULL");
            if (tex3DIter->second.first->get() == NULL)
                QEL_THROW_INTERNAL("Enforce tex3DIter->second.first->get() != NULL");
            if (tex3DIter->first.empty())
                QEL_THROW_INTERNAL("!tex3DIter->first.empty()");
            states_.push_back(std::make_unique<ScopedTexture3DEnablerWithActivation>(textureUnit));
            states_.push_back(
                std::make_unique<ScopedTexture3DBindUnbindWithActivation>(textureUnit, tex3DIter->second.first->get()));
            program->setUniformSampler3D(tex3DIter->first.c_str(), textureUnit);
        }
        // Matrices are plain uniform values: they take no texture unit and add nothing to states_
        // that would need undoing.
        for (auto mat3Iter = clxDataAdapter_->beginMatrix3s(); mat3Iter != clxDataAdapter_->endMatrix3s(); ++mat3Iter) {
            if (mat3Iter->first.empty())
                QEL_THROW_INTERNAL("!mat3Iter->first.empty()");
            if (mat3Iter->second.get() == NULL)
                QEL_THROW_INTERNAL("Enforce mat3Iter->second.get() != NULL");
            program->setUniformMatrix3(mat3Iter->first.c_str(), mat3Iter->second.get(), false);
        }
        for (auto mat4Iter = clxDataAdapter_->beginMatrix4s(); mat4Iter != clxDataAdapter_->endMatrix4s(); ++mat4Iter) {
            if (mat4Iter->first.empty())
                QEL_THROW_INTERNAL("!mat4Iter->first.empty()");
            if (mat4Iter->second.get() == NULL)
                QEL_THROW_INTERNAL("Enforce mat4Iter->second.get() != NULL");
            program->setUniformMatrix4(mat4Iter->first.c_str(), mat4Iter->second.get(), false);
        }
    } catch (...) {
        // A constructor that throws does not get its destructor run, so the states set so far and
        // the program lock are undone here.
        unwind();
        throw;
    }
}

// Shared by the destructor and the failed constructor. The states are popped one by one because a
// vector does not promise to destroy its elements in reverse order, and the program is unlocked
// only after its enabling state is gone.
void CLXGLStateSetup::unwind() {
    while (!states_.empty())
        states_.pop_back(); // last made, first undone
    clxDataAdapter_->unlockProgramObject();
}

CLXGLStateSetup::~CLXGLStateSetup() {
    unwind();
}

// ---------------------------------------------------------------------------

CLXFilterGPU::CLXFilterGPU()
    : CLXFilterGPU(nullptr) {}

CLXFilterGPU::CLXFilterGPU(CLXTransform transform)
    : SimpleFilterGPU("CLXFilterGPU"),
      clxTransform_(Dravel::Parameter<CLXTransform>::create(nullptr, "Transform")),
      clxOptions_(Dravel::Parameter<_t_CLX_Options*>::create(nullptr, "CLX Options")) {
    if (clxTransform_.get() == NULL)
        QEL_THROW_INTERNAL("Enforce clxTransform_.get() != NULL");
    if (clxOptions_.get() == NULL)
        QEL_THROW_INTERNAL("Enforce clxOptions_.get() != NULL");
    registerParameter(clxTransform_.get());
    registerParameter(clxOptions_.get());
    rebuild(transform, nullptr);
}

CLXFilterGPU::~CLXFilterGPU() {
    // The data adapter reads the shader adapter's shader: it goes first.
    dataAdapter_.reset();
    shaderAdapter_.reset();
}

// Tries the transform without options on a temporary adapter. isValid() has to be asked first,
// because the capability check accepts an adapter without a shader as the default program.
bool CLXFilterGPU::isCompatible(CLXTransform transform) {
    CLXShaderAdapter adapter(transform, nullptr);
    return adapter.isValid() && CLXDataAdapter::canCreateGLObjectsAsRequested(adapter);
}

void CLXFilterGPU::rebuild(CLXTransform transform, const _t_CLX_Options* options) {
    // Built aside and swapped in only when complete: a refused shader leaves
    // the node as it was, and the next preProcess tries again.
    auto shader = boost::shared_ptr<CLXShaderAdapter>(new CLXShaderAdapter(transform, options));
    auto data = boost::shared_ptr<CLXDataAdapter>(new CLXDataAdapter(shader));
    const bool inHardware = CLXDataAdapter::canCreateGLObjectsAsRequested(*shader);
    if (inHardware)
        data->buildAndPopulateGLObjects();
    // Nothing is replaced before this point. A shader the card cannot serve is still swapped in,
    // with inHardware_ false and no GL objects built.
    dataAdapter_ = data;
    shaderAdapter_ = shader;
    inHardware_ = inHardware;
    builtTransform_ = transform;
    builtWithOptions_ = options != nullptr;
    // The struct is copied, not pointed to, so preProcess() compares with the options this build
    // used.
    builtOptions_ = options ? *options : _t_CLX_Options{};
    ++builds_;
}

namespace {

bool sameOptions(const _t_CLX_Options* wanted, bool builtWith, const _t_CLX_Options& built) {
    // Having no options differs from having an empty set, so going from null to a struct with a
    // count of 0 causes a rebuild.
    if ((wanted != nullptr) != builtWith)
        return false;
    if (!wanted)
        return true;
    if (wanted->count != built.count)
        return false;
    // Caps the comparison at ten pairs whatever the count says: 3 compares three pairs, 12
    // compares ten.
    const uint32_t n = std::min<uint32_t>(wanted->count, 10);
    return std::memcmp(wanted->pairs, built.pairs, n * sizeof wanted->pairs[0]) == 0;
}

} // namespace

void CLXFilterGPU::preProcess() {
    // The check below then spares an unchanged transform a new engine shader, new texture uploads
    // and a new program on each run.
    Dravel::Node::preProcess();
    const CLXTransform wanted = clxTransform_->value();
    const _t_CLX_Options* options = clxOptions_->value();
    // The options shape the engine's shader as much as the transform does.
    if (wanted == builtTransform_ && sameOptions(options, builtWithOptions_, builtOptions_))
        return;
    rebuild(wanted, options);
}

void CLXFilterGPU::internalProcess() {
    ScopedTexture2DEnabler unit0(0);
    preRender();
    const ImageGPU& in = inputImage();
    in.bind(0);
    // The settings apply to the bound texture, so the bind comes first. Nearest filtering passes
    // unblended pixel values to the transform, and reads outside the image give the border colour.
    const_cast<ImageGPU&>(in).setFilter(GL_NEAREST, GL_NEAREST);
    const_cast<ImageGPU&>(in).setWrap(GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER);
    {
        // The inner scope keeps the program, lookup textures and lock in place for the draw, then
        // undoes them while unit 0 is still enabled.
        CLXGLStateSetup state(dataAdapter_.get());
        renderAndTearDown();
    }
}

} // namespace QEL
