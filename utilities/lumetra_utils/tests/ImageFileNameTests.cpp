// The file an image save writes: typed name x selected type x float pixels.
#include <gtest/gtest.h>

#include "utilities/lumetra_utils/sinks/ImageFileName.h"

using QEL::ImageFileChoice;
using QEL::ImageFileFormat;

namespace {
constexpr ImageFileFormat JPEG = ImageFileFormat::JPEG, PNG = ImageFileFormat::PNG, EXR = ImageFileFormat::EXR;
}

TEST(ImageFileName, TypedExtensionChoosesTheFormatAndFloatGoesToEXR) {
    struct Case {
        const char* typed;
        ImageFileFormat selected;
        bool floatPixels;
        ImageFileChoice expected;
    };
    const Case cases[] = {
        // no extension typed: the selected type's is appended
        {"holiday", JPEG, false, {"holiday.jpg", JPEG}},
        {"holiday", PNG, false, {"holiday.png", PNG}},
        {"holiday", EXR, false, {"holiday.exr", EXR}},
        {"holiday", JPEG, true, {"holiday.exr", EXR}},
        // a known extension typed wins over the selected type
        {"x.png", JPEG, false, {"x.png", PNG}},
        {"x.PNG", EXR, false, {"x.PNG", PNG}},
        {"x.jpg", PNG, false, {"x.jpg", JPEG}},
        {"x.jpeg", PNG, false, {"x.jpeg", JPEG}},
        {"x.JPeG", EXR, false, {"x.JPeG", JPEG}},
        {"x.exr", JPEG, false, {"x.exr", EXR}},
        {"x.Exr", PNG, true, {"x.Exr", EXR}},
        // float pixels have no 8-bit file: EXR, named so
        {"x.png", PNG, true, {"x.png.exr", EXR}},
        {"x.jpg", JPEG, true, {"x.jpg.exr", EXR}},
        // other extensions are part of the name
        {"x.tif", PNG, false, {"x.tif.png", PNG}},
        {"x.png.bak", JPEG, false, {"x.png.bak.jpg", JPEG}},
        {"dir.png/x", PNG, false, {"dir.png/x.png", PNG}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QEL::ChooseImageFile(c.typed, c.selected, c.floatPixels), c.expected)
            << c.typed << " selected " << int(c.selected) << (c.floatPixels ? " float" : "");
}

// The saver keeps its own rule: the format it is given, extension appended.
TEST(ImageFileName, SaverAppendsTheExtensionOfTheFormatItIsGiven) {
    EXPECT_EQ(QEL::SavedImageFile("x.png", JPEG, false), (ImageFileChoice{"x.png.jpg", JPEG}));
    EXPECT_EQ(QEL::SavedImageFile("x.jpeg", JPEG, false), (ImageFileChoice{"x.jpeg", JPEG}));
    EXPECT_EQ(QEL::SavedImageFile("x.EXR", PNG, true), (ImageFileChoice{"x.EXR", EXR}));
}
