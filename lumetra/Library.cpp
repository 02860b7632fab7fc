#include "lumetra/Library.h"

#include "dravel/Library.h"
#include "dravel/NodeLibrarian.h"
#include "lumetra/OpenGLRequirements.h"
#include "lumetra/filters/BilateralFilterCPU.h"
#include "lumetra/filters/CLXFilterGPU.h"
#include "lumetra/filters/CLXGPU.h"
#include "lumetra/filters/CPU2GPU.h"
#include "lumetra/filters/DisplayFiltersGPU.h"
#include "lumetra/filters/FastBilateralFilterGPU.h"
#include "lumetra/filters/LabNodesCPU.h"
#include "lumetra/kavrin/KVTextureNodes.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "lumetra/yol/ScopedYolInitializer.h"
#include "lumetra/yol/YOLClient.h"
#include "pellor/ShaderManagerOGL.h"
#include "pellor/TexturePool.h"
#include "qel_core/Exceptions.h"
#include "qel_core/YOLGetAddress.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/ExtensionManager.h"
#include "qel_ogl/Library.h"

#include <memory>
#include <vector>

namespace QEL::Lumetra {

OGL::Context* Library::gpLumetraContext_ = nullptr;
bool Library::cpuOnlyMode_ = false;
bool Library::isInitialized_ = false;

namespace {

using Dravel::Node;
using Dravel::NodeTargetType;

template <class T>
Node* createAny(NodeTargetType) {
    return new T;
}

template <class T>
Node* createGPUOnly(NodeTargetType target) {
    return target == Dravel::GPU_TARGET ? new T : nullptr;
}

template <class T>
Node* createCPUOnly(NodeTargetType target) {
    return target == Dravel::CPU_TARGET ? new T : nullptr;
}

Node* createFastBilateral(NodeTargetType target) {
    if (target == Dravel::GPU_TARGET) return new FastBilateralFilterGPU;
    return new FastBilateralFilterCPUNode;
}

struct Row {
    const char* name;
    const char* clientID;
    Dravel::CreateNodeFunction create;
};

// The node kinds of this library, in registration order. Colour, bilateral,
// tone-mapping, Lab, checkerboard and host-texture nodes join this table
// together with those nodes.
const Row kNodeTable[] = {
    {"CPU2GPU", "CPU2GPU", &createAny<CPU2GPU>},
    {"ImageGPUInput", "ImageGPUInput", &createGPUOnly<ImageGPUInput>},
    {"ImageGPUOutput", "ImageGPUOutput", &createGPUOnly<ImageGPUOutput>},
    {"CLXProfileCodesGPU", "CLXProfileCodesGPU", &createGPUOnly<CLXProfileCodesGPU>},
    {"CLXTransformGPU", "CLXTransformGPU", &createGPUOnly<CLXTransformGPU>},
    {"CLXFilterGPU", "CLXTransformGPU2", &createGPUOnly<CLXFilterGPU>},
    {"ImageCPUInput", "ImageCPUInput", &createAny<ImageCPUInput>},
    {"FastBilateralFilter", "MRVN Fast Bilateral", &createFastBilateral},
    {"SimpleBilateralCPU", "MRVN Simple Bilateral CPU", &createCPUOnly<SimpleBilateralFilterCPU>},
    {"RGBToLABCPU", "MRVN QEL RGB2LAB", &createCPUOnly<RGBToLABCPU>},
    {"LABToRGBCPU", "MRVN QEL LAB2RGB", &createCPUOnly<LABToRGBCPU>},
    {"KVCheckerBoardGPU", "MRVN QEL CheckerBoard GPU", &createGPUOnly<KVCheckerBoardGPU>},
    {"KVToneMappingGPU", "MRVN QEL Tone Mapping GPU", &createGPUOnly<KVToneMappingGPU>},
    {"KVTextureRECTInput", "KVTextureRECTInput", &createGPUOnly<KVTextureRECTInput>},
    {"KVTextureRECTOutput", "KVTextureRECTOutput", &createGPUOnly<KVTextureRECTOutput>},
    {"KVTexture2DOutput", "KVTexture2DOutput", &createGPUOnly<KVTexture2DOutput>},
};

// What a start created so far, taken back in reverse order when a later step fails.
struct StartUndo {
    bool texturePool = false;
    bool shaderManager = false;
    bool registered = false;

    ~StartUndo() {
        if (registered)
            Dravel::NodeLibrarian::Instance().clearAll();
        if (shaderManager)
            ShaderManagerOGL::Destroy();
        if (texturePool)
            TexturePool::Destroy();
    }
    void release() { texturePool = shaderManager = registered = false; }
};

} // namespace

void Library::initialize(OGL::Context* context, const VideoMemory::Configuration& configuration) {
    if (isInitialized_)
        QEL_THROW_INTERNAL("Lumetra already initialized");

    // Declared first so that it goes last: every failure below disconnects the client again.
    ScopedYolInitializer yol(GetYOLGetAddressProc());
    StartUndo undo;

    cpuOnlyMode_ = context == nullptr;

    if (!OGL::Library::isExtensionatorInitialized())
        QEL_THROW_INTERNAL("OGL::Extensionator not initialized.");
    if (!Dravel::Library::isInitialized())
        QEL_THROW_INTERNAL("Dravel not initialized.");
    if (gpLumetraContext_ != nullptr)
        QEL_THROW_INTERNAL("gpLumetraContext_ == 0");
    OGL::ExtensionManager* pManager = OGL::ExtensionManager::Instance();
    if (pManager == nullptr)
        QEL_THROW_INTERNAL("pManager != 0");

    if (!cpuOnlyMode_) {
        if (!detail::meetsMinimumOpenGLVersion(pManager->majorVersion(), pManager->minorVersion()))
            QEL_THROW_RESOURCE("Minimum OpenGL Version (1.5) not supported.");
        if (!pManager->isSupported(OGL::ExtensionManager::EXT_framebuffer_object))
            QEL_THROW_RESOURCE("Framebuffer Object Extension not supported.");
    }

    // The whole table is built before anything is registered.
    std::vector<std::unique_ptr<Dravel::NodeMetaData>> metadata;
    for (const Row& row : kNodeTable)
        metadata.push_back(std::make_unique<Dravel::NodeMetaData>(row.name, lumetraNamespace(), morvaneVendor(), 1,
                                                                  "", row.clientID));

    if (!cpuOnlyMode_) {
        TexturePool::Configuration poolConfiguration;
        poolConfiguration.setVideoMemoryListener(configuration.videoMemoryListener);
        poolConfiguration.setMaximumFreelistSize(configuration.maximumTexturePoolSize);
        poolConfiguration.setContext(context);
        TexturePool::Create(poolConfiguration);
        undo.texturePool = true;
        ShaderManagerOGL::Create();
        undo.shaderManager = true;
    }

    Dravel::NodeLibrarian& librarian = Dravel::NodeLibrarian::Instance();
    undo.registered = true;
    for (std::size_t i = 0; i < metadata.size(); ++i)
        librarian.add(kNodeTable[i].create, metadata[i].release());

    gpLumetraContext_ = context;
    isInitialized_ = true;
    undo.release();
    yol.release();
}

void Library::terminate() {
    if (!isInitialized_)
        QEL_THROW_INTERNAL("Lumetra is not initialized!");
    if (!cpuOnlyMode_) {
        QEL_ENFORCE(gpLumetraContext_ != NULL);
        gpLumetraContext_->makeCurrent();
    }
    Dravel::NodeLibrarian::Instance().clearAll();
    if (!cpuOnlyMode_) {
        ShaderManagerOGL::Destroy();
        TexturePool::Destroy();
    }
    YOL_T_NMT::TerminateClient();
    gpLumetraContext_ = nullptr;
    isInitialized_ = false;
}

bool Library::isInitialized() {
    return isInitialized_;
}
bool Library::cpuOnlyMode() {
    return cpuOnlyMode_;
}

std::string Library::lumetraNamespace() {
    return "Lumetra";
}
std::string Library::ternioNamespace() {
    return "Ternio";
}
std::string Library::morvaneVendor() {
    return "Morvane";
}

void AutoStart::initialize(OGL::Context* context, const VideoMemory::Configuration& configuration,
                           bool allowCPUOnlyFallback) {
    try {
        Library::initialize(context, configuration);
    } catch (const ResourceException&) {
        if (context == nullptr || !allowCPUOnlyFallback)
            throw;
        Library::initialize(nullptr, VideoMemory::Configuration());
    }
}

} // namespace QEL::Lumetra
