/*
 * Brings the filter library up and takes it down again. Library::initialize checks the libraries
 * it depends on, hands the native node factories to the librarian, creates the shared machine code
 * library, compiles and registers the built-in kernels, and sets the flag last. Library::terminate
 * clears the flag first, then detaches the machine code library and stops its generators. The
 * mutex guards only the machine code pointer; the flag is atomic and read without it.
 * AutoInitializer ties this pair of calls to the lifetime of an object.
 */
#include "nimbra_filters/Library.h"

#include <iostream>
#include <memory>

#include "dravel/Library.h"
#include "dravel/NodeLibrarian.h"
#include "lumetra/Library.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "nimbra_filters/BuiltInKernels.h"
#include "nimbra_filters/filters/CompoundBilateral.h"
#include "nimbra_filters/filters/AlphaChoker.h"
#include "nimbra_filters/filters/BlendModeFilter.h"
#include "nimbra_filters/filters/ChainHueSat.h"
#include "nimbra_filters/filters/CompoundDropShadow.h"
#include "nimbra_filters/filters/CompoundFractalNoise.h"
#include "nimbra_filters/filters/CompoundGlow.h"
#include "nimbra_filters/filters/CompoundKravoKeyer.h"
#include "nimbra_filters/filters/CompoundLiquify.h"
#include "nimbra_filters/filters/CompoundNoise.h"
#include "nimbra_filters/filters/DirectionalBlur.h"
#include "nimbra_filters/filters/FractalNoiseGPU.h"
#include "nimbra_filters/filters/InvertSwitch.h"
#include "nimbra_filters/filters/LinearCKSwitch.h"
#include "nimbra_filters/filters/PerlinNoise3D.h"
#include "nimbra_filters/filters/RadialBlur.h"
#include "nimbra_filters/filters/TwoPassBoxBlur.h"
#include "nimbra_filters/filters/TwoPassChannelBlur.h"
#include "nimbra_filters/filters/TwoPassFastBlur.h"
#include "nimbra_filters/filters/TwoPassGaussBlur.h"
#include "nimbra_filters/nimbra/NimbraLibrarian.h"
#include "qel_core/Exceptions.h"
#include "qel_core/Logging.h"
#include "qel_ogl/Library.h"
#include "tansic/Kernel.h"
#include "tansic/Library.h"
#include "tansic/jit/MachineCodeLibrary.h"

namespace QEL::NimbraFilters {

std::atomic<bool> Library::isInitialized_{false};
std::mutex Library::machineCodeMutex_;
std::shared_ptr<Tansic::JIT::MachineCodeLibrary> Library::machineCode_;

namespace {

// Ignores the target, so the same node class is made for GPU and CPU alike.
template <class T>
Dravel::Node* createAny(Dravel::NodeTargetType) {
    return new T;
}

// Every target other than GPU_TARGET gets the CPU node, so this factory does not return null.
Dravel::Node* createCompoundBilateral(Dravel::NodeTargetType target) {
    if (target == Dravel::GPU_TARGET) return new CompoundBilateralGPU;
    return new CompoundBilateralCPU;
}

// Returns null for any target but the GPU: these nodes have no CPU form, and whoever calls the
// factory has to expect that.
template <class T>
Dravel::Node* createGPU(Dravel::NodeTargetType target) {
    return target == Dravel::GPU_TARGET ? new T : nullptr;
}

// Takes a second argument and so does not fit the factory type of the table; the small wrappers
// below fix the name and have the right signature.
template <class T>
Dravel::Node* createNamedGPU(Dravel::NodeTargetType target, const char* name) {
    return target == Dravel::GPU_TARGET ? new T(name) : nullptr;
}

Dravel::Node* createLiquify(Dravel::NodeTargetType target) {
    return target == Dravel::GPU_TARGET ? new CompoundLiquify(nullptr) : nullptr;
}

Dravel::Node* createInvertSwitch(Dravel::NodeTargetType target) {
    return createNamedGPU<InvertSwitch>(target, "InvertSwitch");
}

Dravel::Node* createLinearCKSwitch(Dravel::NodeTargetType target) {
    return createNamedGPU<LinearCKSwitch>(target, "LinearCKSwitch");
}

Dravel::Node* createFractalNoiseGPU(Dravel::NodeTargetType target) {
    return target == Dravel::GPU_TARGET ? new FractalNoiseGPU("FractalNoiseGPU") : nullptr;
}

Dravel::Node* createPerlinNoise3D(Dravel::NodeTargetType target) {
    if (target == Dravel::GPU_TARGET) return new PerlinNoise3DGPU;
    return new PerlinNoise3DCPU;
}

// Unlike createCompoundBilateral, this tests for CPU_TARGET by name, so a target that is neither
// GPU nor CPU yields null and not the CPU node.
Dravel::Node* createBlendModeFilter(Dravel::NodeTargetType target) {
    if (target == Dravel::GPU_TARGET) return new BlendModeFilterGPU;
    if (target == Dravel::CPU_TARGET) return new BlendModeFilterCPU;
    return nullptr;
}

} // namespace

// The registered name is independent of the class: RadialBlur is registered as
// "CompoundRadialBlur". Library::initialize goes through this table twice and pairs the results by
// index, so it has to stay the same between calls, which the static const vector ensures.
const std::vector<NativeNodeKind>& nativeNodeKinds() {
    // Further rows come with the built-in filters they make.
    static const std::vector<NativeNodeKind> table = {
        {&createAny<ImageCPUInput>, "TNImageCPUInput", "Ternio", "MRVN ImageCPU Input"},
        {&createGPU<TwoPassChannelBlur>, "TwoPassChannelBlur", "Ternio", "MRVN Channel Blur"},
        {&createGPU<TwoPassGaussBlur>, "TwoPassGaussBlur", "Ternio", "MRVN Gaussian Blur"},
        {&createGPU<TwoPassFastBlur>, "TwoPassFastBlur", "Ternio", "MRVN Fast Blur"},
        {&createGPU<TwoPassBoxBlur>, "TwoPassBoxBlur", "Ternio", "MRVN Box Blur2"},
        {&createGPU<RadialBlur>, "CompoundRadialBlur", "Ternio", "MRVN Radial Blur"},
        {&createGPU<DirectionalBlur>, "CompoundDirectionalBlur", "Ternio", "MRVN Motion Blur"},
        {&createGPU<CompoundDropShadow>, "CompoundDropShadow", "Ternio", "MRVN Drop Shadow"},
        {&createGPU<CompoundGlow>, "CompoundGlow", "Ternio", "MRVN QEL Glow Legacy"},
        {&createGPU<CompoundGlow2>, "CompoundGlow2", "Ternio", "MRVN Glo2"},
        {&createLiquify, "CompoundLiquify", "Ternio", "MRVN LIQUIFY"},
        {&createFractalNoiseGPU, "FractalNoiseGPU", "Ternio", "MRVN Fractal Noise Legacy"},
        {&createInvertSwitch, "InvertSwitch", "Ternio", "MRVN Invert"},
        {&createGPU<ChainHueSat>, "ChainHueSat", "Ternio", "MRVN HUE SATURATION"},
        {&createLinearCKSwitch, "LinearCKSwitch", "Ternio", "MRVN Linear Color Key2"},
        {&createBlendModeFilter, "BlendModeFilter", "Lumetra", "MRVN QEL BlendMode"},
        {&createGPU<CompoundNoise>, "CompoundNoise", "Lumetra", "MRVN Noise"},
        {&createCompoundBilateral, "CompoundBilateral", "Lumetra", "MRVN Bilateral"},
        {&createGPU<CompoundKravoKeyer>, "CompoundKravoKeyer", "Lumetra", "MRVN QEL Compound Kravo Keyer"},
        {&createGPU<CompoundFractalNoise>, "CompoundFractalNoise", "Lumetra", "MRVN Fractal Noise"},
        {&createPerlinNoise3D, "CompoundPerlinNoise3D", "Lumetra", "MRVN QEL Perlin Noise 3D"},
        {&createAny<AlphaChoker>, "AlphaChoker", "Lumetra", "MRVN Simple Choker"},
    };
    return table;
}

boost::shared_ptr<Tansic::FunctionLibrary> compileBuiltInFunctionLibrary() {
    return compileBuiltInFunctionLibrary(builtInFunctionLibraryText());
}

boost::shared_ptr<Tansic::FunctionLibrary> compileBuiltInFunctionLibrary(const std::string& text) {
    Tansic::LibraryFrontEndCompiler compiler(std::vector<std::string>{text}, Tansic::Definitions());
    boost::shared_ptr<Tansic::FunctionLibrary> library = compiler.functionLibrary();
    // Stricter than for kernels: a single warning is enough to throw, because the list holds
    // errors and warnings together.
    if (!library || !library->errorsAndWarnings().empty())
        QEL_THROW_INTERNAL("There were errors compiling the nimbra import libraries");
    return library;
}

// One bad text does not stop the others. Of three texts where the second is invalid, the first and
// third are registered, the second is logged, and the result is 2.
int registerBuiltInKernels(const std::vector<BuiltInKernel>& kernels,
                           const boost::shared_ptr<Tansic::FunctionLibrary>& library, std::ostream& log) {
    int registered = 0;
    for (const BuiltInKernel& k : kernels) {
        Tansic::KernelFrontEndCompiler compiler(k.text, library, Tansic::Definitions());
        boost::shared_ptr<Tansic::Kernel> kernel = compiler.kernel();
        // Only isValid decides here; diagnostics of a kernel that passes are not logged.
        if (kernel && kernel->isValid()) {
            NimbraLibrarian::add(kernel, nullptr);
            ++registered;
            continue;
        }
        // Compound filters look these kernels up by client ID: a silent skip
        // would surface far away as a missing node.
        log << "nimbra_filters: the built-in kernel " << k.name << " does not compile and is not registered:\n";
        Logging::FilteringOStream<> indented(log);
        indented.inserter().setIndent(2);
        // The compiler may give no kernel at all; then the log gets just the headline above,
        // without diagnostics.
        if (kernel) {
            for (const Tansic::ErrorWarningInfo& e : kernel->errorsAndWarnings())
                indented << "line " << e.line() << ": " << (e.type() == Tansic::INFO_ERROR ? "error" : "warning")
                         << ": " << e.text() << '\n';
        }
        // The next failing kernel writes its headline straight to the log, so the indented lines
        // must be passed on before that to keep the messages in order.
        indented.flush();
    }
    return registered;
}

// The number registered is dropped, so a kernel that fails leaves only its log entry and start-up
// goes on. A library that fails throws before the first kernel is tried.
void InitializeNimbraLibrary() {
    registerBuiltInKernels(builtInKernels(), compileBuiltInFunctionLibrary(), std::clog);
}

// The four checks come before any change, so a missing prerequisite throws with nothing
// registered. The function does not look at its own flag; callers such as AutoInitializer do that
// first.
void Library::initialize() {
    if (!OGL::Library::isExtensionatorInitialized()) QEL_THROW_INTERNAL("OGL::Extensionator not initialized.");
    if (!Dravel::Library::isInitialized()) QEL_THROW_INTERNAL("Dravel not initialized.");
    if (!Tansic::Library::isInitialized()) QEL_THROW_INTERNAL("Tansic not initialized.");
    if (!Lumetra::Library::isInitialized()) QEL_THROW_INTERNAL("Lumetra not initialized.");

    // All metadata is built before the librarian is touched: if making one object throws, the
    // unique_ptrs free the earlier ones and no node has been added.
    std::vector<std::unique_ptr<Dravel::NodeMetaData>> metadata;
    for (const NativeNodeKind& kind : nativeNodeKinds())
        metadata.push_back(std::make_unique<Dravel::NodeMetaData>(kind.name, kind.nameSpace,
                                                                  Lumetra::Library::morvaneVendor(), 1, "",
                                                                  kind.clientID));
    Dravel::NodeLibrarian& librarian = Dravel::NodeLibrarian::Instance();
    // Entry i was made from row i, so index 0 joins the ImageCPUInput factory with the
    // "TNImageCPUInput" metadata. The release call gives up ownership as the pointer is passed to
    // the librarian.
    for (std::size_t i = 0; i < metadata.size(); ++i) librarian.add(nativeNodeKinds()[i].create, metadata[i].release());

    {
        // The lock covers only the creation, so callers of machineCode() do not wait while the
        // kernels compile.
        std::lock_guard<std::mutex> lock(machineCodeMutex_);
        // If an earlier initialize threw while compiling the kernels, its machine code library is
        // still here and is kept.
        if (!machineCode_) {
            // fast code first, so that a node's first run waits less; the
            // generator it takes starts now, beside the program's start
            machineCode_ = std::make_shared<Tansic::JIT::MachineCodeLibrary>(
                64, std::make_shared<Tansic::JIT::CodeGenerators>(Tansic::JIT::CodeGenerators::Tiers::FastFirst));
            machineCode_->generators()->startInBackground();
        }
    }
    InitializeNimbraLibrary();
    // Set last, so an exception from the kernel step leaves the library reported as not
    // initialized.
    isInitialized_ = true;
}

void Library::terminate() {
    isInitialized_ = false;
    // Declared outside the locked block so that the generators are stopped, and the last reference
    // possibly dropped, after the mutex is free. From the swap on, machineCode() returns null.
    std::shared_ptr<Tansic::JIT::MachineCodeLibrary> released;
    {
        std::lock_guard<std::mutex> lock(machineCodeMutex_);
        released.swap(machineCode_);
    }
    // the generators' thread ends now, even while a node still holds the library
    if (released) released->generators()->stop();
}

// Returns a shared reference that keeps the library alive past terminate; null before initialize
// has made it and after terminate. The lock is needed because copying the pointer while another
// thread swaps it would be a data race.
std::shared_ptr<Tansic::JIT::MachineCodeLibrary> Library::machineCode() {
    std::lock_guard<std::mutex> lock(machineCodeMutex_);
    return machineCode_;
}

bool Library::isInitialized() {
    return isInitialized_;
}

// When initialize throws, the exception leaves this constructor and the destructor does not run,
// so terminate is not called for a failed start.
AutoInitializer::AutoInitializer() {
    if (!Library::isInitialized()) Library::initialize();
}

// The second test keeps terminate from running again after somebody has already called it
// directly.
AutoInitializer::~AutoInitializer() {
    if (owning_ && Library::isInitialized()) Library::terminate();
}

} // namespace QEL::NimbraFilters
