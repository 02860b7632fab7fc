// Profiles, strings and colour transforms of "CLXInterface2", over LittleCMS.
#include "clx/CLXInternal.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

CLXProfileRec::~CLXProfileRec() {
    if (handle)
        cmsCloseProfile(handle);
}

CLXTransformRec::~CLXTransformRec() {
    if (rgb)
        cmsDeleteTransform(rgb);
    clx::releaseProfile(source);
    clx::releaseProfile(destination);
}

namespace clx {
namespace {

struct Primaries {
    double rx, ry, gx, gy, bx, by;
};

// A tone curve as LittleCMS parametric type and parameters (decoding
// direction: encoded value to linear light).
struct Curve {
    int type;
    double params[7];
};

constexpr Curve kGamma18{1, {1.8}};
constexpr Curve kGamma563{1, {563.0 / 256.0}};
// Rec. 709 decoding: ((E' + 0.099) / 1.099)^(1/0.45) above 0.081, E'/4.5 below.
constexpr Curve kRec709{4, {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081}};
// ROMM decoding: E'^1.8 above 1/32, E'/16 below.
constexpr Curve kRomm{4, {1.8, 1.0, 0.0, 1.0 / 16.0, 1.0 / 32.0}};

constexpr cmsCIExyY kD65{0.3127, 0.3290, 1.0};
constexpr cmsCIExyY kD50{0.3457, 0.3585, 1.0};

struct BuiltIn {
    CLX_ProfileCode code;
    const char* description;
    bool standardRGB; // LittleCMS' own sRGB
    Primaries primaries;
    cmsCIExyY white;
    Curve curve;
};

constexpr CLX_ProfileCode fourCC(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

// The RGB working spaces the engine builds itself. "Morvane RGB 1998" is a
// wide-gamut matrix-shaper: D65, primaries (0.64, 0.33), (0.21, 0.71),
// (0.15, 0.06), a pure gamma of 563/256. The monitor and system profiles are
// sRGB here: the platform offers no monitor profile of its own.
const BuiltIn kBuiltIns[] = {
    {fourCC("sRGB"), "sRGB", true, {}, kD65, {}},
    {fourCC("mRGB"), "Monitor RGB", true, {}, kD65, {}},
    {fourCC("sysR"), "System RGB", true, {}, kD65, {}},
    {fourCC("AS98"), "Morvane RGB 1998", false, {0.64, 0.33, 0.21, 0.71, 0.15, 0.06}, kD65, kGamma563},
    {fourCC("aRGB"), "Gamma 1.8 Display RGB", false, {0.625, 0.34, 0.28, 0.595, 0.155, 0.07}, kD65, kGamma18},
    {fourCC("cmat"), "Gamma 1.8 Proof RGB", false, {0.63, 0.34, 0.295, 0.605, 0.15, 0.075}, kD50, kGamma18},
    {fourCC("rRGB"), "ROMM RGB", false, {0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001}, kD50, kRomm},
    {fourCC("r7hf"), "Rec. 709 RGB Full Swing", false, {0.64, 0.33, 0.30, 0.60, 0.15, 0.06}, kD65, kRec709},
    {fourCC("r6nf"), "Rec. 601 NTSC RGB Full Swing", false, {0.63, 0.34, 0.31, 0.595, 0.155, 0.07}, kD65, kRec709},
    {fourCC("r6pf"), "Rec. 601 PAL RGB Full Swing", false, {0.64, 0.33, 0.29, 0.60, 0.15, 0.06}, kD65, kRec709},
};

cmsHPROFILE buildProfile(const BuiltIn& b) {
    if (b.standardRGB)
        return cmsCreate_sRGBProfile();
    cmsCIExyYTRIPLE primaries{{b.primaries.rx, b.primaries.ry, 1.0},
                              {b.primaries.gx, b.primaries.gy, 1.0},
                              {b.primaries.bx, b.primaries.by, 1.0}};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, b.curve.type, b.curve.params);
    if (!curve)
        return nullptr;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&b.white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (profile) {
        cmsMLU* text = cmsMLUalloc(nullptr, 1);
        if (text && cmsMLUsetASCII(text, "en", "US", b.description))
            cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
        cmsMLUfree(text);
    }
    return profile;
}

std::string describe(cmsHPROFILE profile) {
    char buffer[512] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", buffer, sizeof buffer);
    return buffer;
}

// Folders scanned for profiles named by description: CLX_PROFILE_PATH
// (colon-separated) or the usual colour folders.
std::vector<std::filesystem::path> profileFolders() {
    std::vector<std::filesystem::path> folders;
    std::string list;
    if (const char* env = std::getenv("CLX_PROFILE_PATH")) {
        list = env;
    } else {
        list = "/usr/share/color/icc:/usr/local/share/color/icc";
        if (const char* home = std::getenv("HOME"))
            list += std::string(":") + home + "/.local/share/color/icc";
    }
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            folders.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

// Opens the first profile file under the folders whose description is
// `description`. Files are read as data; a broken file is skipped.
cmsHPROFILE findProfileFile(const std::string& description) {
    namespace fs = std::filesystem;
    for (const fs::path& folder : profileFolders()) {
        std::error_code ec;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it.depth() > 8) {
                it.disable_recursion_pending();
                continue;
            }
            std::error_code fileError;
            if (!it->is_regular_file(fileError) || it->file_size(fileError) > (64u << 20) || fileError)
                continue;
            std::string ext = it->path().extension().string();
            for (char& c : ext)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if (ext != ".icc" && ext != ".icm")
                continue;
            cmsHPROFILE profile = cmsOpenProfileFromFile(it->path().c_str(), "r");
            if (!profile)
                continue;
            if (describe(profile) == description)
                return profile;
            cmsCloseProfile(profile);
        }
    }
    return nullptr;
}

cmsUInt32Number rgbFloat() {
    return TYPE_RGB_FLT;
}

} // namespace

CLXString newString(const char* text) {
    auto s = std::make_unique<CLXStringRec>();
    s->text = text ? text : "";
    return s.release();
}

bool releaseProfile(CLXProfile profile) {
    if (!profile)
        return false;
    if (profile->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete profile;
    return true;
}

void retainTransform(CLXTransform transform) {
    if (transform)
        transform->refs.fetch_add(1, std::memory_order_relaxed);
}

void releaseTransform(CLXTransform transform) {
    if (transform && transform->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete transform;
}

} // namespace clx

using namespace clx;

extern "C" {

CLX_Status clxProfileFromCode(CLXProfile* out, CLX_ProfileCode code) {
    if (!out)
        return CLX_StatusBadArgument;
    *out = nullptr;
    for (const BuiltIn& b : kBuiltIns) {
        if (b.code != code)
            continue;
        CLXProfile p = new (std::nothrow) CLXProfileRec;
        if (!p)
            return CLX_StatusOutOfMemory;
        p->handle = buildProfile(b);
        if (!p->handle) {
            delete p;
            return CLX_StatusOutOfMemory;
        }
        p->code = code;
        p->description = b.description;
        *out = p;
        return CLX_StatusOK;
    }
    return CLX_StatusUnknownProfile;
}

CLX_Status clxProfileFromDescription(CLXProfile* out, CLXString description) {
    if (!out || !description)
        return CLX_StatusBadArgument;
    *out = nullptr;
    for (const BuiltIn& b : kBuiltIns)
        if (description->text == b.description)
            return clxProfileFromCode(out, b.code);
    cmsHPROFILE handle = findProfileFile(description->text);
    if (!handle)
        return CLX_StatusUnknownProfile;
    CLXProfile p = new (std::nothrow) CLXProfileRec;
    if (!p) {
        cmsCloseProfile(handle);
        return CLX_StatusOutOfMemory;
    }
    p->handle = handle;
    p->description = description->text;
    *out = p;
    return CLX_StatusOK;
}

CLX_Status clxReferenceProfile(CLXProfile profile) {
    if (!profile)
        return CLX_StatusBadArgument;
    profile->refs.fetch_add(1, std::memory_order_relaxed);
    return CLX_StatusOK;
}

CLX_Status clxUnReferenceProfile(CLXProfile profile) {
    return releaseProfile(profile) ? CLX_StatusOK : CLX_StatusBadArgument;
}

CLX_Status clxMakeString(CLXString* out, const char* text, int32_t) {
    if (!out)
        return CLX_StatusBadArgument;
    *out = nullptr;
    try {
        *out = newString(text);
    } catch (const std::bad_alloc&) {
        return CLX_StatusOutOfMemory;
    }
    return CLX_StatusOK;
}

CLX_Status clxReferenceString(CLXString s) {
    if (!s)
        return CLX_StatusBadArgument;
    s->refs.fetch_add(1, std::memory_order_relaxed);
    return CLX_StatusOK;
}

CLX_Status clxUnReferenceString(CLXString s) {
    if (!s)
        return CLX_StatusBadArgument;
    if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete s;
    return CLX_StatusOK;
}

CLX_Status clxStringASCII(CLXString s, char* buffer, uint32_t* length, uint32_t capacity) {
    if (!s)
        return CLX_StatusBadArgument;
    const uint32_t needed = uint32_t(s->text.size() + 1);
    if (length)
        *length = needed;
    if (!buffer)
        return length ? CLX_StatusOK : CLX_StatusBadArgument;
    if (capacity == 0)
        return CLX_StatusBadArgument;
    const uint32_t n = needed <= capacity ? needed - 1 : capacity - 1;
    std::memcpy(buffer, s->text.data(), n);
    buffer[n] = '\0';
    return CLX_StatusOK;
}

CLX_Status clxMakeColorTransform(CLXTransform* out, CLXProfile source, CLXProfile destination,
                                 CLX_RenderIntent intent, const _t_CLX_Options* options) {
    if (!out)
        return CLX_StatusBadArgument;
    *out = nullptr;
    if (!source || !destination || intent > 3)
        return CLX_StatusBadArgument;
    // RGB data in and out: the nodes convert RGBA images.
    if (cmsGetColorSpace(source->handle) != cmsSigRgbData || cmsGetColorSpace(destination->handle) != cmsSigRgbData)
        return CLX_StatusNotSupported;
    cmsHTRANSFORM rgb = cmsCreateTransform(source->handle, rgbFloat(), destination->handle, rgbFloat(), intent,
                                           cmsFLAGS_NOCACHE);
    if (!rgb)
        return CLX_StatusNoTransform;
    CLXTransform t = new (std::nothrow) CLXTransformRec;
    if (!t) {
        cmsDeleteTransform(rgb);
        return CLX_StatusOutOfMemory;
    }
    t->rgb = rgb;
    t->intent = intent;
    clxReferenceProfile(source);
    clxReferenceProfile(destination);
    t->source = source;
    t->destination = destination;
    if (options) {
        const uint32_t count = options->count < 10 ? options->count : 10;
        for (uint32_t i = 0; i < count; ++i)
            if (options->pairs[i][0] == kOptionForceLookupTable)
                t->forceLookupTable = options->pairs[i][1] != 0;
    }
    *out = t;
    return CLX_StatusOK;
}

CLX_Status clxReferenceTransform(CLXTransform t) {
    // Callers pass null too: nothing to count.
    retainTransform(t);
    return CLX_StatusOK;
}

CLX_Status clxUnReferenceTransform(CLXTransform t) {
    releaseTransform(t);
    return CLX_StatusOK;
}

CLX_Status clxOptimizeTransform(CLXTransform* out, CLXTransform t, int32_t) {
    if (!out)
        return CLX_StatusBadArgument;
    *out = nullptr;
    if (!t)
        return CLX_StatusBadArgument;
    // The LittleCMS transform is already optimised; the caller owns a new
    // reference-counted transform over the same profiles.
    CLXTransform o = nullptr;
    CLX_Status status = clxMakeColorTransform(&o, t->source, t->destination, t->intent, nullptr);
    if (status != CLX_StatusOK)
        return status;
    o->optimized = true;
    o->forceLookupTable = t->forceLookupTable;
    *out = o;
    return CLX_StatusOK;
}

CLX_Status clxNotSupported(void) {
    return CLX_StatusNotSupported;
}

} // extern "C"
