// The colour-engine client: its tables, the engine accessor, shaders held in
// container holders, transforms from codes; and the base-library tables used
// from several threads at once.
#include "lumetra/tests/CLXTestSupport.h"

#include <thread>

using namespace clxclient;
using namespace YOL_T_NMT;

namespace {

// Checks that the client's tables of looked-up procedures are kept, reloaded and refused at the
// right moments, and that the profiles, transforms and shaders made through them are released
// properly. This helper registers and then unregisters a throwaway interface, which moves the base
// library's unregister counter; clients that see the change load their tables again, and tests use
// that to force a reload. The dummy only lends its address and is never called. The last tests
// need no engine: they check the mapping between GL values and the wrapper's enumerations.
void bumpUnregisterCounter(YOLGetAddressProc get) {
    static int dummy;
    reinterpret_cast<YOLRegisterProcAddressProc>(get("YOL", "YOLRegisterProcAddress", "YOLRegisterProcAddress"))(
        "TestInterface", "Run", "TestRunProc", &dummy);
    reinterpret_cast<YOLUnregisterInterfaceProc>(get("YOL", "YOLUnregisterInterface", "YOLUnregisterInterface"))(
        "TestInterface");
}

// Keys have the form "Interface/Selector", as the fixture records them.
bool lookedUp(const std::vector<std::string>& lookups, const std::string& key) {
    for (const std::string& l : lookups)
        if (l == key)
            return true;
    return false;
}

using CLXClient = ClientTest;

TEST_F(CLXClient, TheEngineTableIsKeptUntilTheEngineGoesAndLoadedAgainWhenItComesBack) {
    ASSERT_TRUE(AcquireCCLX());
    // Every selector resolved: the load runs from the last entry down.
    EXPECT_TRUE(lookedUp(lookups(), "CLXInterface2/ExtractGamma"));
    EXPECT_TRUE(lookedUp(lookups(), "CLXInterface2/DefaultCallbacks"));
    // An entry left null would only show up as a crash at its first call, so the whole table is
    // walked here.
    for (int i = 0; i < CLXInterface2::size; ++i)
        EXPECT_NE(CCLX().entries[i].load(), nullptr) << i;
    // With the log emptied, a second acquire that looks nothing up proves the kept table was used.
    clearLookups();
    ASSERT_TRUE(AcquireCCLX());
    EXPECT_TRUE(lookups().empty());

    // The engine stops: its procedures are gone, and the kept table must not
    // be used as if they were still there.
    CLXShutdown();
    try {
        AcquireCCLX();
        ADD_FAILURE() << "no exception";
    } catch (const QTVException& e) {
        EXPECT_STREQ(e.what(), "couldn't init CCLX");
    }
    // A failure must not be remembered as a loaded table: the second attempt throws as well.
    EXPECT_THROW(AcquireCCLX(), QTVException); // tried again, still absent

    ASSERT_EQ(CLXStartup(engine().real, 0), 0);
    // Cleared after the restart, so the lookup found below can only come from the reload.
    clearLookups();
    ASSERT_TRUE(AcquireCCLX());
    EXPECT_TRUE(lookedUp(lookups(), "CLXInterface2/ProfileFromCode"));
    // Goes beyond non-null entries: building a transform actually calls into the restarted engine.
    // The caller owns the result and gives it back through the table.
    CLXTransform t = QEL::CLXOptimizedTransformFromCodes(code("sRGB"), code("AS98"), 3);
    EXPECT_NE(t, nullptr);
    CCLX().UnReferenceTransform()(t);
}

TEST_F(CLXClient, ProcedureTypeNamesFollowTheEnginesNaming) {
    ASSERT_TRUE(AcquireCCLX());
    // The index is the entry's position in the table, so inserting or removing an entry shifts the
    // ones after it. Most type names here end in Proc2, but 118 and 128 end in plain Proc; a wrong
    // suffix would ask the engine for another type.
    const struct {
        int index;
        const char* selector;
        const char* type;
    } cases[] = {{0, "DefaultCallbacks", "CLX_DefaultCallbacksProc2"},
                 {26, "ReferenceProfile", "CLX_ReferenceProfileProc2"},
                 {59, "MergeTransforms", "CLX_MergeTransformsProc2"},
                 {118, "RegisterApplication", "CLX_RegisterApplicationProc"},
                 {127, "MakeLinearRGB", "CLX_MakeLinearRGBProc2"},
                 {128, "MakePrinterProfileList", "CLX_MakePrinterProfileListProc"},
                 {129, "ExtractGamma", "CLX_ExtractGammaProc2"}};
    // Compares the loaded pointer with what the engine returns when asked directly for the same
    // selector and type.
    for (const auto& c : cases)
        EXPECT_EQ(CCLX().entries[c.index].load(), engine().real("CLXInterface2", c.selector, c.type)) << c.selector;
    EXPECT_NE(AcquireCLXShaderInterface(), nullptr);
    EXPECT_NE(AcquireCLXBitDepthConverterInterface(), nullptr);
}

TEST_F(CLXClient, TransformsFromCodesAndProfilesFromDescriptions) {
    struct Case {
        CLX_ProfileCode from, to;
        bool made;
    } cases[] = {{code("sRGB"), code("sRGB"), true},
                 {code("sRGB"), code("AS98"), true},
                 {code("zzzz"), code("sRGB"), false},
                 {code("sRGB"), code("zzzz"), false}};
    for (const Case& c : cases) {
        // Starts from a non-null dummy, so the unknown codes pass only if the function writes null
        // itself instead of leaving the argument untouched.
        CLXTransform t = reinterpret_cast<CLXTransform>(1);
        QEL::BuildOptimizedCLXTransformFromCodes(c.from, c.to, &t);
        EXPECT_EQ(t != nullptr, c.made) << c.from << " " << c.to;
        // Released only if made: the dummy has been overwritten by now, and null needs no release.
        if (t)
            CCLX().UnReferenceTransform()(t);
    }
    CLXProfile p = QEL::CLXProfileFromDescription("sRGB");
    EXPECT_NE(p, nullptr);
    CCLX().UnReferenceProfile()(p);
    EXPECT_EQ(QEL::CLXProfileFromDescription("No Such Space"), nullptr);
    // TearDown checks that every profile, transform and string went back.
}

TEST_F(CLXClient, ShadersAreHeldWithTheirOwnReference) {
    CLXTransform t = QEL::CLXOptimizedTransformFromCodes(code("sRGB"), code("AS98"), 1);
    ASSERT_NE(t, nullptr);
    YOLContainerInterface* containers = AcquireContainerInterface();
    {
        CYOLContainer shader;
        // The holder takes over the reference that comes with the new shader, hence a count of 1
        // and not 2.
        NewCLXShader(CLX_ShaderFamilyFunction, t, nullptr, shader);
        ASSERT_NE(shader.get(), nullptr);
        EXPECT_EQ(*containers->DebugGetRefCountAddr()(shader.get()), 1);
        // Copying a holder adds a reference to the same container, and reset() on the copy gives
        // back just that one.
        CYOLContainer copy = shader;
        EXPECT_EQ(*containers->DebugGetRefCountAddr()(shader.get()), 2);
        copy.reset();
        EXPECT_EQ(*containers->DebugGetRefCountAddr()(shader.get()), 1);
        // The raw handle is saved first, as the holder no longer knows it after reset().
        YOLContainerRef handle = shader.get();
        shader.reset();
        EXPECT_EQ(containers->DebugGetRefCountAddr()(handle), nullptr); // gone with the last reference
    }
    // A refused shader is a status, thrown as an error.
    CYOLContainer none;
    // A family code the engine does not accept. The failure leaves the holder empty, which the
    // next check confirms.
    EXPECT_THROW(NewCLXShader(0x6E6F6E65, t, nullptr, none), CYOLError);
    EXPECT_EQ(none.get(), nullptr);
    int notAContainer = 0;
    try {
        // The address of a plain int is no container, so the constructor has to check what it is
        // given and throw before it takes a reference.
        CYOLContainer bad(reinterpret_cast<YOLContainerRef>(&notAContainer));
        ADD_FAILURE() << "no exception";
    } catch (const CYOLError& e) {
        EXPECT_STREQ(e.what(), "invalid container");
    }
    // The test's own reference to the transform, separate from the shader's lifetime.
    CCLX().UnReferenceTransform()(t);
}

TEST_F(CLXClient, AMissingShaderInterfaceThrowsAtTheFirstShaderCall) {
    CLXTransform t = QEL::CLXOptimizedTransformFromCodes(code("sRGB"), code("sRGB"), 1);
    // Hiding one selector is enough to make the shader call fail. The transform is made
    // beforehand, while nothing is hidden.
    engine().hidden = {"CLXShaderInterface/CopyData"};
    // Forces a fresh load; a shader table kept from an earlier test would otherwise still serve
    // and nothing would throw.
    bumpUnregisterCounter(engine().real);
    CYOLContainer shader;
    EXPECT_THROW(NewCLXShader(CLX_ShaderFamilyFunction, t, nullptr, shader), CYOLError);
    // Restored before the release, so a reload triggered from here on finds all selectors again.
    engine().hidden.clear();
    CCLX().UnReferenceTransform()(t);
}

// Hosts run on their own threads; one of them may find YOL's counter changed
// and reload a table while others call through it (ThreadSanitizer checks).
TEST_F(CLXClient, TablesReloadSafelyWhileOtherThreadsCallThroughThem) {
    // Shared between the threads without a lock, so both flags are atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> hosts;
    for (int i = 0; i < 4; ++i)
        hosts.emplace_back([&] {
            while (!stop.load()) {
                // Each round goes through the base library's memory table and then the engine's
                // table, so both are in use while the main thread provokes reloads.
                YOLMemoryInterface* memory = AcquireMemoryInterface();
                void* block = memory && memory->Alloc() ? memory->Alloc()(16) : nullptr;
                if (!block) {
                    ++failures;
                    // No block means nothing to free; the loop goes on to the next round.
                    continue;
                }
                memory->Free()(block);
                // Exceptions have to be caught inside the thread: one leaving its function would
                // call std::terminate and end the whole test program.
                try {
                    AcquireCCLX();
                    if (!CCLX().ReferenceTransform())
                        ++failures;
                } catch (...) {
                    ++failures;
                }
            }
        });
    // The main thread changes the counter 200 times while the four hosts keep calling.
    for (int i = 0; i < 200; ++i)
        bumpUnregisterCounter(engine().real);
    // Set before the joins, which would otherwise wait forever on the hosts' loops.
    stop = true;
    for (std::thread& t : hosts)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace

// The engine's OpenGL values and the wrapper's enumerations, both ways, and
// the float escalation of 1D lookup tables.
#include "lumetra/filters/CLXGLMapping.h"
#include "qel_core/Exceptions.h"

namespace {

using QEL::OGL::Texture;
namespace CLXGL = QEL::CLXGL;

// Checks a few named pairs first, then sends the wrapper's enumerations to GL and back. The round
// trip would expose two wrapper values that share one GL value, as only one of them could come
// back.
TEST(CLXGLMapping, EngineValuesMapOntoTheWrappersEnumerations) {
    EXPECT_EQ(CLXGL::format(GL_RGB), Texture::FORMAT_RGB);
    EXPECT_EQ(CLXGL::format(GL_RGBA), Texture::FORMAT_RGBA);
    EXPECT_EQ(CLXGL::type(GL_FLOAT), Texture::TYPE_FLOAT);
    EXPECT_EQ(CLXGL::type(GL_UNSIGNED_BYTE), Texture::TYPE_UNSIGNED_BYTE);
    EXPECT_EQ(CLXGL::internalFormat(GL_RGB16F), Texture::IF_RGB16F);
    EXPECT_EQ(CLXGL::internalFormat(GL_RGB32F), Texture::IF_RGB32F);
    EXPECT_EQ(CLXGL::internalFormat(GL_RGB), Texture::IF_RGB);
    EXPECT_EQ(CLXGL::filter(GL_LINEAR), Texture::FILTER_LINEAR);
    EXPECT_EQ(CLXGL::filter(GL_NEAREST), Texture::FILTER_NEAREST);
    EXPECT_EQ(CLXGL::wrap(GL_CLAMP_TO_EDGE), Texture::WRAP_CLAMP_TO_EDGE);
    // Every wrapper value comes back as itself.
    for (int i = 0; i <= Texture::IF_DEPTH_COMPONENT32; ++i)
        EXPECT_EQ(CLXGL::internalFormat(Texture::InternalFormat2GL(Texture::InternalFormat(i))), i);
    for (int i = 0; i <= Texture::WRAP_MIRRORED_REPEAT; ++i)
        EXPECT_EQ(CLXGL::wrap(Texture::Wrap2GL(Texture::Wrap(i))), i);
    // Unknown values throw instead of falling back to a default. GL_CLAMP_TO_EDGE is a valid GL
    // value, but a wrap mode, so filter() must refuse it.
    EXPECT_THROW(CLXGL::format(0x1234), QEL::InternalException);
    EXPECT_THROW(CLXGL::internalFormat(0), QEL::InternalException);
    EXPECT_THROW(CLXGL::filter(GL_CLAMP_TO_EDGE), QEL::InternalException);
}

TEST(CLXGLMapping, FloatLookupTablesEscalateTheirFormat) {
    using T = Texture;
    // Numbers are positions in the wrapper's InternalFormat enumeration. The formats in from share
    // two targets, one for nearest and one for linear filtering, and both targets are in the list
    // themselves: 46 goes to 40 with nearest filters and stays 46 with linear ones.
    struct Row {
        int from[4];
        int nearest, linear;
    } rows[] = {{{0, 2, 40, 46}, 40, 46},
                {{5, 7, 42, 48}, 42, 48},
                {{17, 19, 41, 47}, 41, 47},
                {{23, 26, 39, 45}, 39, 45},
                {{30, 34, 38, 44}, 38, 44}};
    for (const Row& row : rows)
        for (int from : row.from) {
            const auto f = T::InternalFormat(from);
            EXPECT_EQ(CLXGL::escalate1D(f, T::TYPE_FLOAT, T::FILTER_NEAREST, T::FILTER_NEAREST, true), row.nearest);
            // One linear filter in either position is enough to pick the linear target.
            EXPECT_EQ(CLXGL::escalate1D(f, T::TYPE_FLOAT, T::FILTER_NEAREST, T::FILTER_LINEAR, true), row.linear);
            EXPECT_EQ(CLXGL::escalate1D(f, T::TYPE_FLOAT, T::FILTER_LINEAR, T::FILTER_NEAREST, true), row.linear);
            // Not float data, or no float textures: kept.
            EXPECT_EQ(CLXGL::escalate1D(f, T::TYPE_UNSIGNED_BYTE, T::FILTER_LINEAR, T::FILTER_LINEAR, true), f);
            EXPECT_EQ(CLXGL::escalate1D(f, T::TYPE_FLOAT, T::FILTER_LINEAR, T::FILTER_LINEAR, false), f);
        }
    try {
        // A format that appears in none of the rows, asked for with float data: there is no target
        // for it, so the call throws.
        CLXGL::escalate1D(T::IF_RGB5, T::TYPE_FLOAT, T::FILTER_NEAREST, T::FILTER_NEAREST, true);
        ADD_FAILURE() << "no exception";
    } catch (const QEL::InternalException& e) {
        EXPECT_STREQ(e.message(), "Requested internal format not supported");
    }
}

} // namespace
