// Shared pieces of the engine's tests: YOL and CLX started, typed lookups of
// the engine's procedures, reference profiles built straight on LittleCMS and
// a profile folder holding a print profile.
#pragma once

#include "clx/CLX.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace clxtest {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        get_ = YOLStartup(0, 0, 0, 0, 0, 0, nullptr, 1);
        ASSERT_NE(get_, nullptr);
        ASSERT_EQ(CLXStartup(get_, 0), 0);
    }
    void TearDown() override {
        CLXShutdown();
        YOLShutdown();
    }
    template <class T>
    T proc(const char* selector) const {
        const std::string type = std::string("CLX_") + selector + "Proc2";
        auto p = reinterpret_cast<T>(get_("CLXInterface2", selector, type.c_str()));
        EXPECT_NE(p, nullptr) << selector;
        return p;
    }
    template <class T>
    T shaderProc(const char* selector, const char* type) const {
        auto p = reinterpret_cast<T>(get_("CLXShaderInterface", selector, type));
        EXPECT_NE(p, nullptr) << selector;
        return p;
    }
    CLXProfile profile(CLX_ProfileCode code) const {
        CLXProfile p = nullptr;
        EXPECT_EQ(proc<CLX_ProfileFromCodeProc2>("ProfileFromCode")(&p, code), 0);
        return p;
    }
    CLXTransform transform(CLX_ProfileCode from, CLX_ProfileCode to, CLX_RenderIntent intent,
                           const _t_CLX_Options* options = nullptr) const {
        CLXProfile a = profile(from), b = profile(to);
        CLXTransform t = nullptr;
        EXPECT_EQ(proc<CLX_MakeColorTransformProc2>("MakeColorTransform")(&t, a, b, intent, options), 0);
        proc<CLX_UnReferenceProfileProc2>("UnReferenceProfile")(a);
        proc<CLX_UnReferenceProfileProc2>("UnReferenceProfile")(b);
        return t;
    }
    void release(CLXTransform t) const { proc<CLX_UnReferenceTransformProc2>("UnReferenceTransform")(t); }
    std::string text(CLXString s) const {
        char buffer[8192] = {};
        proc<CLX_StringASCIIProc2>("StringASCII")(s, buffer, nullptr, sizeof buffer);
        proc<CLX_UnReferenceStringProc2>("UnReferenceString")(s);
        return buffer;
    }

    YOLGetAddressProc get_ = nullptr;
};

constexpr CLX_ProfileCode code(const char* s) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

// Reference profiles written from the published definitions, not from the
// engine's tables.
inline cmsHPROFILE referenceProfile(CLX_ProfileCode c) {
    auto rgb = [](double rx, double ry, double gx, double gy, double bx, double by, cmsCIExyY white, int type,
                  std::initializer_list<double> params) {
        cmsCIExyYTRIPLE primaries{{rx, ry, 1}, {gx, gy, 1}, {bx, by, 1}};
        double p[7] = {};
        int i = 0;
        for (double v : params)
            p[i++] = v;
        cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, type, p);
        cmsToneCurve* curves[3] = {curve, curve, curve};
        cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsFreeToneCurve(curve);
        return h;
    };
    const cmsCIExyY d65{0.3127, 0.3290, 1}, d50{0.3457, 0.3585, 1};
    if (c == code("sRGB"))
        return cmsCreate_sRGBProfile();
    if (c == code("AS98"))
        return rgb(0.64, 0.33, 0.21, 0.71, 0.15, 0.06, d65, 1, {2.19921875});
    if (c == code("cmat"))
        return rgb(0.63, 0.34, 0.295, 0.605, 0.15, 0.075, d50, 1, {1.8});
    if (c == code("rRGB"))
        return rgb(0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001, d50, 4, {1.8, 1, 0, 1.0 / 16, 1.0 / 32});
    if (c == code("r7hf"))
        return rgb(0.64, 0.33, 0.30, 0.60, 0.15, 0.06, d65, 4, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081});
    return nullptr;
}

inline constexpr char kNeutralPrintSpace[] = "Neutral Print Space";

// An output-class profile with AS98's primaries and a D65 media white,
// described kNeutralPrintSpace. LittleCMS takes a display profile's media
// white as the connection white, so only a profile like this one shows the
// relative and absolute colorimetric intents apart. The caller closes it.
inline cmsHPROFILE neutralPrintProfile() {
    cmsHPROFILE print = referenceProfile(code("AS98"));
    cmsSetDeviceClass(print, cmsSigOutputClass);
    cmsCIEXYZ d65;
    cmsCIExyY d65xyY{0.3127, 0.3290, 1.0};
    cmsxyY2XYZ(&d65, &d65xyY);
    cmsWriteTag(print, cmsSigMediaWhitePointTag, &d65);
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", kNeutralPrintSpace);
    cmsWriteTag(print, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    return print;
}

// A scratch profile folder holding only the neutral print profile: while the
// object lives the engine's profile path (CLX_PROFILE_PATH) names it, so the
// profile can be found by its description.
class NeutralPrintSpaceFolder {
public:
    NeutralPrintSpaceFolder()
        : folder_(std::filesystem::temp_directory_path() / ("clx-print-space-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder_);
        cmsHPROFILE print = neutralPrintProfile();
        written_ = cmsSaveProfileToFile(print, (folder_ / "print.icc").c_str());
        cmsCloseProfile(print);
        ::setenv("CLX_PROFILE_PATH", folder_.c_str(), 1);
    }
    ~NeutralPrintSpaceFolder() {
        ::unsetenv("CLX_PROFILE_PATH");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    NeutralPrintSpaceFolder(const NeutralPrintSpaceFolder&) = delete;
    NeutralPrintSpaceFolder& operator=(const NeutralPrintSpaceFolder&) = delete;

    bool written() const { return written_; }

private:
    std::filesystem::path folder_;
    bool written_ = false;
};

} // namespace clxtest
