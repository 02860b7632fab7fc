// The second-generation GPU colour node: the engine's shader of a transform
// is held by a shader adapter, turned into a registered fragment program and
// named OpenGL objects (lookup textures, matrices) by a data adapter, and
// bound for one draw by a state setup. Before anything is built the node
// checks that the card can create every object the engine asks for; when it
// cannot, the node reports that it cannot run in hardware and builds nothing.
#pragma once

#include "clx/CLX.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/geometry/SimpleFilterGPU.h"
#include "lumetra/yol/YOLContainerHolder.h"
#include "pellor/ShaderProgramProxyOGL.h"

#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QEL {

namespace OGL {
class Program;
class Texture1D;
class Texture3D;
} // namespace OGL

class StateObject;

// The engine's shader for one transform and options; invalid when there is
// no transform or the engine cannot express it as a shader.
class CLXShaderAdapter {
public:
    CLXShaderAdapter() = default;
    // References the transform (kept until destruction, also when the shader
    // could not be made).
    CLXShaderAdapter(CLXTransform transform, const _t_CLX_Options* options);
    CLXShaderAdapter(const CLXShaderAdapter&) = delete;
    CLXShaderAdapter& operator=(const CLXShaderAdapter&) = delete;
    virtual ~CLXShaderAdapter();

    virtual bool isValid() const { return shader_.get() != nullptr; }
    virtual void getShaderInfo(std::string& functionName, std::string& code) const;
    virtual _t_CLX_ShaderParameterData getParameter(int index, std::string& name) const;
    // Copies a matrix parameter into `buffer` (room for `size` bytes on entry);
    // `size` becomes the matrix's byte size. A matrix larger than the room is
    // not copied.
    virtual void copyMatrixData(float* buffer, int index, uint32_t& size) const;
    virtual int numParameters() const;

    CLXTransform transform() const { return transform_; }

private:
    void requireShader() const;

    YOL_T_NMT::CYOLContainer shader_;
    CLXTransform transform_ = nullptr;
};

// Holds a pool texture and gives it back when it goes.
class CLXTexture1DHolder {
public:
    explicit CLXTexture1DHolder(OGL::Texture1D* texture)
        : texture_(texture) {}
    CLXTexture1DHolder(const CLXTexture1DHolder&) = delete;
    CLXTexture1DHolder& operator=(const CLXTexture1DHolder&) = delete;
    ~CLXTexture1DHolder();
    OGL::Texture1D* get() const { return texture_; }

private:
    OGL::Texture1D* texture_;
};

class CLXTexture3DHolder {
public:
    explicit CLXTexture3DHolder(OGL::Texture3D* texture)
        : texture_(texture) {}
    CLXTexture3DHolder(const CLXTexture3DHolder&) = delete;
    CLXTexture3DHolder& operator=(const CLXTexture3DHolder&) = delete;
    ~CLXTexture3DHolder();
    OGL::Texture3D* get() const { return texture_; }

private:
    OGL::Texture3D* texture_;
};

// The fragment program of a shader adapter and the OpenGL objects its
// uniforms name.
class CLXDataAdapter {
public:
    // The card can serve at most this many engine parameters.
    static constexpr int kMaxParameters = 8;

    typedef std::map<std::string, std::pair<boost::shared_ptr<CLXTexture1DHolder>, unsigned>> Texture1DMap;
    typedef std::map<std::string, std::pair<boost::shared_ptr<CLXTexture3DHolder>, unsigned>> Texture3DMap;
    typedef std::map<std::string, boost::shared_array<float>> MatrixMap;

    explicit CLXDataAdapter(const boost::shared_ptr<CLXShaderAdapter>& clxAdapter);
    CLXDataAdapter(const CLXDataAdapter&) = delete;
    CLXDataAdapter& operator=(const CLXDataAdapter&) = delete;
    virtual ~CLXDataAdapter();

    // Composes the fragment source, builds the lookup textures and keeps the
    // matrices, then registers the program with the shader manager. A kind
    // it cannot bind, a wrong matrix size or an unsupported texture throws
    // QEL::InternalException.
    void buildAndPopulateGLObjects();
    // The card supports every object the adapter's shader asks for, with a
    // texture unit to spare for the input image.
    static bool canCreateGLObjectsAsRequested(const CLXShaderAdapter& clxAdapter);

    std::string getInputSamplerName() const { return samplerName_; }
    const std::string& fragmentSource() const { return source_; }

    OGL::Program* lockProgramObject();
    void unlockProgramObject();

    Texture1DMap::const_iterator begin1DTextures() const { return textures1D_.begin(); }
    Texture1DMap::const_iterator end1DTextures() const { return textures1D_.end(); }
    Texture3DMap::const_iterator begin3DTextures() const { return textures3D_.begin(); }
    Texture3DMap::const_iterator end3DTextures() const { return textures3D_.end(); }
    MatrixMap::const_iterator beginMatrix3s() const { return matrices3_.begin(); }
    MatrixMap::const_iterator endMatrix3s() const { return matrices3_.end(); }
    MatrixMap::const_iterator beginMatrix4s() const { return matrices4_.begin(); }
    MatrixMap::const_iterator endMatrix4s() const { return matrices4_.end(); }

private:
    boost::shared_ptr<CLXShaderAdapter> clxAdapter_;
    ShaderProgramProxyOGL proxy_;
    std::string source_;
    Texture1DMap textures1D_;
    Texture3DMap textures3D_;
    MatrixMap matrices3_;
    MatrixMap matrices4_;
    std::string samplerName_ = "inputTexture";
    std::unique_ptr<ShaderProgramProxyOGLAutoLock> lock_;
};

// Binds a data adapter's program and objects for one draw; everything is
// unwound when it goes.
class CLXGLStateSetup {
public:
    explicit CLXGLStateSetup(CLXDataAdapter* clxDataAdapter);
    CLXGLStateSetup(const CLXGLStateSetup&) = delete;
    CLXGLStateSetup& operator=(const CLXGLStateSetup&) = delete;
    virtual ~CLXGLStateSetup();

private:
    void unwind();

    CLXDataAdapter* clxDataAdapter_;
    std::vector<std::unique_ptr<StateObject>> states_;
};

class CLXFilterGPU : public SimpleFilterGPU {
public:
    CLXFilterGPU();
    explicit CLXFilterGPU(CLXTransform transform);
    ~CLXFilterGPU() override;

    boost::shared_ptr<Dravel::Parameter<CLXTransform>> transform() { return clxTransform_; }
    boost::shared_ptr<const Dravel::Parameter<CLXTransform>> transform() const { return clxTransform_; }
    boost::shared_ptr<Dravel::Parameter<_t_CLX_Options*>> options() { return clxOptions_; }
    boost::shared_ptr<const Dravel::Parameter<_t_CLX_Options*>> options() const { return clxOptions_; }

    static bool isCompatible(CLXTransform transform);
    bool willRunInHardware() const override { return inHardware_; }

    void preProcess() override;

    // How many times the adapters were built (constructor included), for tests of the rebuild rule.
    int builds() const { return builds_; }
    const CLXDataAdapter* dataAdapter() const { return dataAdapter_.get(); }

protected:
    void internalProcess() override;

private:
    void rebuild(CLXTransform transform, const _t_CLX_Options* options);

    boost::shared_ptr<Dravel::Parameter<CLXTransform>> clxTransform_;
    boost::shared_ptr<Dravel::Parameter<_t_CLX_Options*>> clxOptions_;
    boost::shared_ptr<CLXDataAdapter> dataAdapter_;
    boost::shared_ptr<CLXShaderAdapter> shaderAdapter_;
    CLXTransform builtTransform_ = nullptr;
    // The options the adapters were built with (a copy: the parameter holds
    // only a pointer, whose record may change in place).
    bool builtWithOptions_ = false;
    _t_CLX_Options builtOptions_ = {};
    bool inHardware_ = false;
    int builds_ = 0;
};

} // namespace QEL
