// The engine through YOL: its tables, profiles, strings, transforms,
// reference counts and the shader interface's records.
#include "clx/tests/CLXTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using namespace clxtest;

// Every selector of the three interfaces resolves, so that a client's table
// load never stops early; the engine's own procedures answer, the others
// report "not supported".
TEST_F(EngineTest, EverySelectorResolvesAndStopUnregistersThem) {
    // These selectors are registered under a type name ending in "Proc". The loop below also asks
    // for them with "Proc2" and expects null, since a lookup has to match the type name as well as
    // the selector.
    const char* plain[] = {"RegisterApplication", "UnRegisterApplication", "GetCentralConfigState",
                           "SetColorWorkflow", "GetColorWorkflow", "ApplicationCount",
                           "GetApplications", "MakePrinterProfileList"};
    const char* some[] = {"DefaultCallbacks", "ProfileFromCode", "StringASCII", "OptimizeTransform", "ExtractGamma"};
    for (const char* s : some)
        EXPECT_NE(get_("CLXInterface2", s, (std::string("CLX_") + s + "Proc2").c_str()), nullptr) << s;
    for (const char* s : plain) {
        EXPECT_NE(get_("CLXInterface2", s, (std::string("CLX_") + s + "Proc").c_str()), nullptr) << s;
        EXPECT_EQ(get_("CLXInterface2", s, (std::string("CLX_") + s + "Proc2").c_str()), nullptr) << s;
    }
    const char* shader[][2] = {{"NewShader", "CLXNewShaderProc"}, {"Family", "CLXFamilyProc"}, {"Strings", "CLXStringsProc"}, {"NumParameters", "CLXNumParametersProc"}, {"Parameter", "CLXParameterProc"}, {"CopyData", "CLXCopyDataProc"}};
    for (auto& s : shader)
        EXPECT_NE(get_("CLXShaderInterface", s[0], s[1]), nullptr) << s[0];
    EXPECT_NE(get_("CLXBitDepthConverterInterface", "Convert", "CLXBitDepthConverterConvertProc"), nullptr);
    using Stub = CLX_Status (*)();
    // The status is all that matters here, so the procedure is called through a type without
    // arguments.
    EXPECT_EQ(reinterpret_cast<Stub>(get_("CLXInterface2", "DefaultCallbacks", "CLX_DefaultCallbacksProc2"))(),
              CLX_StatusNotSupported);

    // The lookup returns a procedure, and the trailing call runs it to get the counter's address.
    auto counter = reinterpret_cast<YOLGetUnregisterCountAddrProc>(
        get_("YOL", "YOLGetUnregisterCountAddr", "YOLGetUnregisterCountAddr"))();
    // A copy is needed because the pointer refers to the live counter, which the shutdown changes.
    const int32_t before = *counter;
    // SetUp made the one start so far, so this shutdown is the last one and takes the tables away.
    CLXShutdown();
    EXPECT_NE(*counter, before) << "clients must see the tables go";
    EXPECT_EQ(get_("CLXInterface2", "ProfileFromCode", "CLX_ProfileFromCodeProc2"), nullptr);
    EXPECT_EQ(get_("CLXShaderInterface", "NewShader", "CLXNewShaderProc"), nullptr);
    // A restart registers everything again.
    ASSERT_EQ(CLXStartup(get_, 0), 0);
    // The restart also gives the shutdown in TearDown a start to match.
    EXPECT_NE(get_("CLXInterface2", "ProfileFromCode", "CLX_ProfileFromCodeProc2"), nullptr);
}

TEST_F(EngineTest, StartsAreCounted) {
    // This is the second start, after the one in SetUp.
    ASSERT_EQ(CLXStartup(get_, 0), 0);
    // The result is the number of starts still open: 2 - 1 = 1. The tables must therefore still be
    // registered on the next line.
    EXPECT_EQ(CLXShutdown(), 1);
    EXPECT_NE(get_("CLXInterface2", "ProfileFromCode", "CLX_ProfileFromCodeProc2"), nullptr);
    // Without a lookup procedure there is nothing to register with, so the start must fail.
    EXPECT_NE(CLXStartup(nullptr, 0), 0);
}

TEST_F(EngineTest, ProfilesFromCodes) {
    auto fromCode = proc<CLX_ProfileFromCodeProc2>("ProfileFromCode");
    for (CLX_ProfileCode c : {code("sRGB"), code("AS98"), code("aRGB"), code("cmat"), code("rRGB"), code("r7hf"),
                              code("r6nf"), code("r6pf"), code("mRGB"), code("sysR")}) {
        // Reset for each code, so that a profile left from the previous round cannot satisfy the
        // check.
        CLXProfile p = nullptr;
        EXPECT_EQ(fromCode(&p, c), 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(proc<CLX_UnReferenceProfileProc2>("UnReferenceProfile")(p), 0);
    }
    // A non-null start value makes the check below meaningful: the failing call itself has to
    // write null.
    CLXProfile p = reinterpret_cast<CLXProfile>(1);
    EXPECT_EQ(fromCode(&p, code("none")), CLX_StatusUnknownProfile);
    EXPECT_EQ(p, nullptr);
    // A null result pointer must be refused with a status and not written through.
    EXPECT_EQ(fromCode(nullptr, code("sRGB")), CLX_StatusBadArgument);
}

TEST_F(EngineTest, StringsCopyWithinTheCapacity) {
    CLXString s = nullptr;
    proc<CLX_MakeStringProc2>("MakeString")(&s, "profile text", 0);
    auto ascii = proc<CLX_StringASCIIProc2>("StringASCII");
    uint32_t length = 0;
    // A null buffer asks for the size alone: 12 characters and the terminator make 13.
    EXPECT_EQ(ascii(s, nullptr, &length, 0), 0);
    EXPECT_EQ(length, 13u); // with the terminator
    char small[5];
    // Filled with letters, the buffer holds no terminator, so the string comparison below passes
    // only if the engine writes one.
    std::memset(small, 'x', sizeof small);
    // Cutting the text is not an error: 5 bytes hold "prof" and the terminator, and the status is
    // still 0.
    EXPECT_EQ(ascii(s, small, nullptr, sizeof small), 0);
    EXPECT_STREQ(small, "prof");
    // With a capacity of 0 there is no room even for the terminator, so a real buffer is refused.
    EXPECT_NE(ascii(s, small, nullptr, 0), 0);
    // The string now has two references. The next line drops one, and text() reads the string and
    // drops the other.
    proc<CLX_ReferenceStringProc2>("ReferenceString")(s);
    proc<CLX_UnReferenceStringProc2>("UnReferenceString")(s);
    EXPECT_EQ(text(s), "profile text"); // still alive after one of two releases
}

// Profiles named by description: the engine's own, then files of the profile
// folder; unreadable and broken files are skipped.
TEST_F(EngineTest, ProfilesFromDescriptionsScanTheProfileFolder) {
    namespace fs = std::filesystem;
    // The process id keeps test runs that share a temporary folder apart.
    const fs::path folder = fs::temp_directory_path() / ("clx-profiles-" + std::to_string(::getpid()));
    fs::create_directories(folder / "nested");
    cmsHPROFILE made = referenceProfile(code("AS98"));
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", "Neutral Test Space");
    // Writing the tag stores a copy, so the mlu is freed here while the profile still needs its
    // description.
    cmsWriteTag(made, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    // The file lies one level down, so it is found only if the scan enters subfolders.
    ASSERT_TRUE(cmsSaveProfileToFile(made, (folder / "nested" / "test.icc").c_str()));
    cmsCloseProfile(made);
    // The scan must pass over this file and still find the good one.
    std::ofstream(folder / "broken.icc") << "not a profile";
    std::error_code ec;
    // The link leads back to the top folder, so a scan that followed it without a check would go
    // round in circles. The error code overload lets the test go on where links cannot be made.
    fs::create_directory_symlink(folder, folder / "nested" / "loop", ec);
    ::setenv("CLX_PROFILE_PATH", folder.c_str(), 1);

    auto fromDescription = proc<CLX_ProfileFromDescriptionProc2>("ProfileFromDescription");
    auto makeString = proc<CLX_MakeStringProc2>("MakeString");
    // Only "Neutral Test Space" comes from the folder written above; the first two names must be
    // found although no file there carries them.
    struct Case {
        const char* description;
        bool found;
    } cases[] = {{"Morvane RGB 1998", true}, {"sRGB", true}, {"Neutral Test Space", true}, {"No Such Space", false}};
    for (const Case& c : cases) {
        CLXString s = nullptr;
        makeString(&s, c.description, 0);
        CLXProfile p = nullptr;
        // Status and handle are checked separately, so a failure that leaves a handle behind, or a
        // success without one, is reported.
        EXPECT_EQ(fromDescription(&p, s) == 0, c.found) << c.description;
        EXPECT_EQ(p != nullptr, c.found) << c.description;
        proc<CLX_UnReferenceStringProc2>("UnReferenceString")(s);
        if (p)
            proc<CLX_UnReferenceProfileProc2>("UnReferenceProfile")(p);
    }
    ::unsetenv("CLX_PROFILE_PATH");
    // remove_all deletes a symbolic link itself and does not follow it, so the loop does no harm
    // here.
    fs::remove_all(folder);
}

// Transforms hold their profiles: releasing the profiles first is fine, and
// every reference taken is given back (the sanitizer build checks the leaks).
TEST_F(EngineTest, TransformReferencesBalance) {
    // The helper has already released both profiles when it returns, so from here on the transform
    // alone keeps them in use.
    CLXTransform t = transform(code("sRGB"), code("AS98"), 1);
    ASSERT_NE(t, nullptr);
    auto ref = proc<CLX_ReferenceTransformProc2>("ReferenceTransform");
    EXPECT_EQ(ref(nullptr), 0); // callers pass null too
    // t now has two references, which the two release(t) calls below give back.
    ref(t);
    CLXTransform o = nullptr;
    ASSERT_EQ(proc<CLX_OptimizeTransformProc2>("OptimizeTransform")(&o, t, 0), 0);
    ASSERT_NE(o, nullptr);
    // The optimised transform has to be a handle of its own, so that it takes a release of its
    // own.
    EXPECT_NE(o, t);
    release(t);
    release(t);
    // o is released after the last reference to t has gone, so it must not depend on the caller
    // still holding t.
    release(o);
    // Starts non-null to show that a refused call clears the result.
    CLXTransform none = reinterpret_cast<CLXTransform>(1);
    EXPECT_NE(proc<CLX_OptimizeTransformProc2>("OptimizeTransform")(&none, nullptr, 0), 0);
    EXPECT_EQ(none, nullptr);
}

TEST_F(EngineTest, TransformRefusals) {
    auto make = proc<CLX_MakeColorTransformProc2>("MakeColorTransform");
    CLXProfile a = profile(code("sRGB"));
    CLXTransform t = reinterpret_cast<CLXTransform>(1);
    EXPECT_EQ(make(&t, a, nullptr, 1, nullptr), CLX_StatusBadArgument);
    EXPECT_EQ(t, nullptr);
    // Both profiles are valid here, so the refusal can come from the intent alone: 7 lies outside
    // the ICC range of 0 to 3.
    EXPECT_EQ(make(&t, a, a, 7, nullptr), CLX_StatusBadArgument);
    EXPECT_EQ(t, nullptr);
    proc<CLX_UnReferenceProfileProc2>("UnReferenceProfile")(a);
}

// SetUp fills this by position, so the order of the members must match the order of the lookups
// there.
struct ShaderProcs {
    CLXNewShaderProc newShader;
    CLXStringsProc strings;
    CLXNumParametersProc count;
    CLXParameterProc parameter;
    CLXCopyDataProc copyData;
};

// Adds the shader procedures and YOL's error, string and container procedures to the started
// engine. The lookups follow the base SetUp because that is what sets get_.
class ShaderTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        s_ = {shaderProc<CLXNewShaderProc>("NewShader", "CLXNewShaderProc"),
              shaderProc<CLXStringsProc>("Strings", "CLXStringsProc"),
              shaderProc<CLXNumParametersProc>("NumParameters", "CLXNumParametersProc"),
              shaderProc<CLXParameterProc>("Parameter", "CLXParameterProc"),
              shaderProc<CLXCopyDataProc>("CopyData", "CLXCopyDataProc")};
        releaseContainer_ = reinterpret_cast<YOLReleaseContainerProc>(
            get_("YOLContainerInterface", "Release", "YOLReleaseContainerProc"));
        errorComponent_ = reinterpret_cast<YOLErrorGetComponentProc>(
            get_("YOLErrorInterface", "GetComponent", "YOLErrorGetComponentProc"));
        errorRelease_ =
            reinterpret_cast<YOLErrorReleaseProc>(get_("YOLErrorInterface", "Release", "YOLErrorReleaseProc"));
        cstring_ = reinterpret_cast<YOLGetCStringProc>(get_("YOLStringInterface", "GetCString", "YOLGetCStringProc"));
    }
    // Expects a YOL error of the engine and releases it.
    void expectEngineError(YOLStatus status) {
        ASSERT_NE(status, nullptr);
        // The component name tells an error raised by the engine from one raised by YOL itself.
        EXPECT_STREQ(cstring_(errorComponent_(status)), "CLX");
        // The caller owns a returned error, so it is released here once it has been inspected.
        errorRelease_(status);
    }
    ShaderProcs s_{};
    YOLReleaseContainerProc releaseContainer_ = nullptr;
    YOLErrorGetComponentProc errorComponent_ = nullptr;
    YOLErrorReleaseProc errorRelease_ = nullptr;
    YOLGetCStringProc cstring_ = nullptr;
};

// Matrix-shaper pairs get the exact shader: one 3x3 matrix, no texture. Any
// pair can be forced onto the lookup table, which is one 33^3 float texture.
TEST_F(ShaderTest, RecordsOfBothShaderForms) {
    _t_CLX_Options force{1, {{0x666C7574, 1}}};
    struct Case {
        _t_CLX_Options* options;
        // The parameter kind expected from the shader, which tells the exact form from the table
        // form.
        uint32_t kind;
    } cases[] = {{nullptr, CLX_ParamMatrix33}, {&force, CLX_ParamTexture3D}};
    for (const Case& c : cases) {
        CLXTransform t = transform(code("sRGB"), code("AS98"), 1, c.options);
        YOLContainerRef shader = nullptr;
        ASSERT_EQ(s_.newShader(CLX_ShaderFamilyFunction, t, nullptr, &shader), nullptr);
        release(t); // the shader does not need the transform any more
        // From here to the end of the block, code is this string and hides the code() function, so
        // profile codes have to be built above it.
        CLXString name = nullptr, code = nullptr, third = nullptr;
        ASSERT_EQ(s_.strings(shader, &name, &code, &third), nullptr);
        EXPECT_EQ(text(name), "clxConvert");
        const std::string glsl = text(code);
        // text() reads into 8192 bytes and would cut longer source without a word. A length of
        // 8191 could already be a cut text, hence the strict comparison.
        EXPECT_LT(glsl.size(), 8191u) << "fits the caller's buffer";
        EXPECT_NE(glsl.find("void clxConvert(inout vec4 c)"), std::string::npos);
        // The third string is not checked; the call is there because text() releases it.
        text(third);
        int32_t n = 0;
        ASSERT_EQ(s_.count(shader, &n), nullptr);
        ASSERT_EQ(n, 1);
        _t_CLX_ShaderParameterData record{};
        ASSERT_EQ(s_.parameter(shader, 0, &record), nullptr);
        EXPECT_EQ(record.kind, c.kind);
        const std::string uniform = text(record.name);
        EXPECT_NE(glsl.find("uniform"), std::string::npos);
        // The name in the record must occur in the source, or a client could not find the uniform
        // to set.
        EXPECT_NE(glsl.find(uniform), std::string::npos);
        uint32_t bytes = 0;
        if (c.kind == CLX_ParamMatrix33) {
            // A null buffer asks for the size: nine floats, 36 bytes.
            ASSERT_EQ(s_.copyData(shader, 0, nullptr, &bytes), nullptr);
            EXPECT_EQ(bytes, 9 * sizeof(float));
        } else {
            EXPECT_EQ(record.texture.width, 33);
            EXPECT_EQ(record.texture.depth, 33);
            EXPECT_NE(record.texture.data, nullptr);
            // Table data is reached through the pointer in the record, so copying it must be
            // refused.
            expectEngineError(s_.copyData(shader, 0, nullptr, &bytes));
        }
        // With one parameter the valid index is 0, so 1 is the first one past the end.
        expectEngineError(s_.parameter(shader, 1, &record));
        releaseContainer_(shader); // disposes of the shader's data
    }
}

TEST_F(ShaderTest, Refusals) {
    // A valid transform, so that the first refusal can come from the unknown family alone.
    CLXTransform t = transform(code("sRGB"), code("sRGB"), 1);
    YOLContainerRef shader = nullptr;
    expectEngineError(s_.newShader(0x12345678, t, nullptr, &shader));
    EXPECT_EQ(shader, nullptr);
    expectEngineError(s_.newShader(CLX_ShaderFamilyFunction, nullptr, nullptr, &shader));
    // A container that is not a shader.
    auto newContainer = reinterpret_cast<YOLNewContainerV2Proc>(
        get_("YOLContainerInterface", "NewContainer", "YOLNewContainerV2Proc"));
    // Made by YOL and never filled by the engine, it shows that the shader calls check what a
    // container holds before they use it.
    YOLContainerRef other = nullptr;
    ASSERT_EQ(newContainer(&other), nullptr);
    int32_t n = -1;
    expectEngineError(s_.count(other, &n));
    releaseContainer_(other);
    release(t);
}

// The matrix of the exact shader: the identity for a profile to itself.
// Relative and absolute intents agree for display profiles (their media
// white is the connection space's) and differ for a print profile whose
// media white is D65. (The pixels are checked against LittleCMS on the GPU.)
TEST_F(ShaderTest, MatrixFollowsProfilesAndIntent) {
    // Declared outside the block because the profile is used after the folder and its file have
    // been deleted.
    CLXProfile printProfile = nullptr;
    {
        NeutralPrintSpaceFolder folder;
        ASSERT_TRUE(folder.written());
        CLXString description = nullptr;
        proc<CLX_MakeStringProc2>("MakeString")(&description, kNeutralPrintSpace, 0);
        // The status is kept and checked after the string is released, since a failing ASSERT
        // would leave the test at once.
        const CLX_Status found = proc<CLX_ProfileFromDescriptionProc2>("ProfileFromDescription")(&printProfile, description);
        proc<CLX_UnReferenceStringProc2>("UnReferenceString")(description);
        ASSERT_EQ(found, 0);
    }

    // Builds a transform and its shader, copies parameter 0, the matrix, into out and releases
    // both objects. A failing ASSERT in here leaves only the lambda, not the test.
    auto matrix = [&](CLXProfile from, CLXProfile to, CLX_RenderIntent intent, float out[9]) {
        CLXTransform t = nullptr;
        ASSERT_EQ(proc<CLX_MakeColorTransformProc2>("MakeColorTransform")(&t, from, to, intent, nullptr), 0);
        YOLContainerRef shader = nullptr;
        ASSERT_EQ(s_.newShader(CLX_ShaderFamilyFunction, t, nullptr, &shader), nullptr);
        ASSERT_EQ(s_.copyData(shader, 0, out, nullptr), nullptr);
        release(t);
        releaseContainer_(shader);
    };
    // Sum of the absolute differences of the nine elements, so changes of opposite sign cannot
    // cancel out.
    auto distance = [](const float* a, const float* b) {
        float d = 0;
        for (int k = 0; k < 9; ++k)
            d += std::abs(a[k] - b[k]);
        return d;
    };
    CLXProfile srgb = profile(code("sRGB")), cmat = profile(code("cmat"));
    // The digit in a name is the intent used: 1 is relative and 3 is absolute colorimetric.
    float identity[9], display1[9], display3[9], print1[9], print3[9];
    matrix(srgb, srgb, 1, identity);
    matrix(srgb, cmat, 1, display1);
    matrix(srgb, cmat, 3, display3);
    matrix(srgb, printProfile, 1, print1);
    matrix(srgb, printProfile, 3, print3);
    // k % 4 is 0 for 0, 4 and 8, the diagonal of the 3x3 matrix.
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(identity[k], k % 4 == 0 ? 1.0f : 0.0f, 1e-5f) << k;
    // Shows that this pair really changes colours, so the agreement checked next is not just two
    // identity matrices.
    EXPECT_GT(distance(display1, identity), 0.01f);
    EXPECT_LT(distance(display1, display3), 1e-5f);
    EXPECT_GT(distance(print1, print3), 0.01f);
    for (CLXProfile p : {srgb, cmat, printProfile})
        proc<CLX_UnReferenceProfileProc2>("UnReferenceProfile")(p);
}

} // namespace
