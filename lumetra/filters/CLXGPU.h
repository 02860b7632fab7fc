// GPU nodes that apply a colour transform of the colour engine: the engine's
// GLSL function wrapped in a fragment shader of the node's own, its lookup
// tables in pool textures and its matrices in uniforms. A transform the
// engine cannot express as a shader puts the node on a fallback shader that
// marks the image with a red diagonal band.
#pragma once

#include "clx/CLX.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/geometry/SimpleFilterGPU.h"
#include "qel_ogl/GLSLObject.h"

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>

namespace QEL {

namespace OGL {
class Texture1D;
class Texture3D;
} // namespace OGL

class CLXGPU : public SimpleFilterGPU {
public:
    // Slots for the engine's shader parameters; a shader needing more is refused.
    static constexpr int kMaxParameters = 8;

    ~CLXGPU() override;

    bool willRunInHardware() const override { return true; }
    // False while the node runs the fallback shader (and before any shader was set up).
    bool isCompatible() const { return !incompatible_; }

    static bool isCompatible(CLXTransform transform);
    static bool isCompatibleNonOptimizedTransform(CLXTransform transform);
    static bool isCompatible(CLXProfile source, CLXProfile destination, CLX_RenderIntent intent,
                             const _t_CLX_Options* options);
    static bool isCompatible(const char* source, const char* destination, CLX_RenderIntent intent,
                             const _t_CLX_Options* options);
    static bool isCompatible(CLX_ProfileCode source, CLX_ProfileCode destination, CLX_RenderIntent intent,
                             const _t_CLX_Options* options);

    static void setStaticFallbackGLSL(const std::string& text);
    void setFallbackGLSL(const std::string& text) { fallbackGLSL_ = text; }
    // This node's text, else the process-wide one, else the built-in band.
    std::string getFallbackGLSL() const;

    // Texture unit of a parameter slot (0 for slots without a texture).
    unsigned textureUnit(int slot) const { return slot < count_ ? units_[slot] : 0; }
    int parameterCount() const { return count_; }

protected:
    explicit CLXGPU(const char* name = "CLXGPU");
    CLXGPU(CLXTransform transform, const char* name = "CLXGPU");
    CLXGPU(CLXProfile source, CLXProfile destination, CLX_RenderIntent intent, const _t_CLX_Options* options,
           const char* name = "CLXGPU");
    CLXGPU(const char* source, const char* destination, CLX_RenderIntent intent, const _t_CLX_Options* options,
           const char* name = "CLXGPU");

    void setTransform(CLXTransform transform);
    void setNonOptimizedTransform(CLXTransform transform);
    void setFromToProfiles(CLXProfile source, CLXProfile destination, CLX_RenderIntent intent,
                           const _t_CLX_Options* options);
    void setFromToDescriptions(const char* source, const char* destination, CLX_RenderIntent intent,
                               const _t_CLX_Options* options);
    void setFromToCodes(CLX_ProfileCode source, CLX_ProfileCode destination, CLX_RenderIntent intent,
                        const _t_CLX_Options* options);

    void internalProcess() override;
    // Onto the fallback shader.
    void fallback();

private:
    void build(CLXTransform transform);
    void cleanupGL();

    bool incompatible_ = true;
    std::unique_ptr<OGL::Program> program_;
    std::string fallbackGLSL_;
    int count_ = 0;
    _t_CLX_ShaderParameterData records_[kMaxParameters] = {};
    float matrices_[kMaxParameters][9] = {};
    unsigned units_[kMaxParameters] = {};
    GLint locations_[kMaxParameters] = {};
    OGL::Texture1D* textures1D_[kMaxParameters] = {};
    OGL::Texture3D* textures3D_[kMaxParameters] = {};
};

// A "Transform" parameter that holds a reference on its value.
class CLXTransformParameter : public Dravel::Parameter<CLXTransform> {
public:
    CLXTransformParameter(CLXTransform value, const std::string& name);
    ~CLXTransformParameter() override;
    static boost::shared_ptr<CLXTransformParameter> create(CLXTransform value, const std::string& name);

    boost::shared_ptr<Dravel::Parameter<CLXTransform>> cloneParameter() const override;
    // References the new value before it lets go of the old one, so setting
    // the value it already holds never frees it on the way.
    void setValue(const CLXTransform& value) override;
};

// Driven by two profile codes, an intent and options; rebuilt at preProcess
// when any of them changed.
class CLXProfileCodesGPU : public CLXGPU {
public:
    CLXProfileCodesGPU();
    ~CLXProfileCodesGPU() override;

    boost::shared_ptr<Dravel::Parameter<CLX_ProfileCode>> srcProfile() { return source_; }
    boost::shared_ptr<const Dravel::Parameter<CLX_ProfileCode>> srcProfile() const { return source_; }
    boost::shared_ptr<Dravel::Parameter<CLX_ProfileCode>> dstProfile() { return destination_; }
    boost::shared_ptr<const Dravel::Parameter<CLX_ProfileCode>> dstProfile() const { return destination_; }
    boost::shared_ptr<Dravel::Parameter<CLX_RenderIntent>> renderIntent() { return intent_; }
    boost::shared_ptr<const Dravel::Parameter<CLX_RenderIntent>> renderIntent() const { return intent_; }
    boost::shared_ptr<Dravel::Parameter<_t_CLX_Options*>> options() { return options_; }
    boost::shared_ptr<const Dravel::Parameter<_t_CLX_Options*>> options() const { return options_; }

    void preProcess() override;

    // Equal counts and pairs; a null record or a count above 10 throws QEL::InternalException.
    static bool optionsEqual(const _t_CLX_Options* first, const _t_CLX_Options* second);

private:
    boost::shared_ptr<Dravel::Parameter<CLX_ProfileCode>> source_, destination_;
    boost::shared_ptr<Dravel::Parameter<CLX_RenderIntent>> intent_;
    boost::shared_ptr<Dravel::Parameter<_t_CLX_Options*>> options_;
    CLX_ProfileCode lastSource_ = 0, lastDestination_ = 0;
    CLX_RenderIntent lastIntent_ = 1;
    _t_CLX_Options lastOptions_ = {};
};

// Driven by a transform parameter; starts on 'sRGB' to 'sRGB'.
class CLXTransformGPU : public CLXGPU {
public:
    explicit CLXTransformGPU(const char* name = "CLXTransformGPU");
    ~CLXTransformGPU() override;

    boost::shared_ptr<CLXTransformParameter> transform() { return transform_; }
    boost::shared_ptr<const CLXTransformParameter> transform() const { return transform_; }

    void preProcess() override;
    // How many times a shader was set up from the parameter (for tests of the rebuild rule).
    int builds() const { return builds_; }

private:
    boost::shared_ptr<CLXTransformParameter> transform_;
    CLXTransform held_ = nullptr;
    bool following_ = false; // the first preProcess takes the parameter over, null or not
    int builds_ = 0;
};

} // namespace QEL
