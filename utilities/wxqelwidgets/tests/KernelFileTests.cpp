// Kernel texts and byte-code exports on disk: a failed write keeps the file
// it would have replaced, links and protected files are handled as a save
// means, and a file keeps the bytes (the encoding) nobody edited.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <wx/sizer.h>

#include "GuiSupport.h"
#include "dravel/NodeLibrarian.h"
#include "utilities/qel_png/tests/TestFiles.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"

using namespace guitest;
namespace fs = std::filesystem;
using qelpng_test::readBytes;
using qelpng_test::writeBytes;

namespace {

const char* const kKernel = "<languageVersion : 1.0;>\r\nkernel Good\r\n<   namespace : \"NS\"; vendor : \"V\"; version : "
                            "3; >\r\n{\r\n    input image4 src;\r\n    output pixel4 dst;\r\n    void evaluatePixel()\r\n"
                            "    {\r\n        dst = sampleNearest(src, outCoord());\r\n    }\r\n}\r\n";

std::vector<unsigned char> bytes(const std::string& s) {
    return std::vector<unsigned char>(s.begin(), s.end());
}

class KernelFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        editor = new NimbraKernelEditor(frame.frame, 4243, NimbraKernelEditor::NOTEBOOK_STYLE, nullptr);
        frame.frame->SetSizer(new wxBoxSizer(wxVERTICAL));
        frame.frame->GetSizer()->Add(editor, 1, wxEXPAND);
        frame.frame->Layout();
        text = editor->GetEditPanel()->TextControl();
    }
    void TearDown() override { QEL::Dravel::NodeLibrarian::Instance().clearAll(); }
    TestFrame frame;
    NimbraKernelEditor* editor = nullptr;
    wxStyledTextCtrl* text = nullptr;
};

} // namespace

// The kernel grows from 3,000 bytes to 8,013 and the disk takes only 4 KiB:
// the file must keep its 3,000 bytes, the text stays unsaved.
TEST_F(KernelFileTest, SaveFailingPartWayKeepsTheEarlierFile) {
    qelpng_test::FullDisk disk(4);
    const std::string path = disk.path("kernel.vnk");
    const std::vector<unsigned char> earlier(3000, '/');
    writeBytes(path, earlier);
    ASSERT_TRUE(editor->LoadFile(path));
    text->AppendText(wxString(std::string(5013, 'x')));
    ASSERT_TRUE(editor->IsModified());
    EXPECT_FALSE(editor->SaveFile(path));
    EXPECT_EQ(readBytes(path), earlier);
    EXPECT_TRUE(editor->IsModified());
    EXPECT_NE(editor->FileError().find("Cannot"), std::string::npos) << editor->FileError();
}

TEST_F(KernelFileTest, ExportFailingPartWayKeepsTheEarlierFile) {
    qelpng_test::FullDisk disk(1);
    const std::string path = disk.path("kernel.vnj");
    const std::vector<unsigned char> earlier(1000, 'e');
    writeBytes(path, earlier);
    text->SetText(wxString::FromUTF8(kKernel));
    EXPECT_FALSE(editor->SaveQBC(path));
    EXPECT_EQ(readBytes(path), earlier);
}

// Save and export write the file a link points to, and refuse a
// write-protected file with a message that says so (also as root).
TEST_F(KernelFileTest, LinksAreWrittenThroughAndProtectedFilesRefused) {
    qelpng_test::ScratchFolder dir;
    text->SetText(wxString::FromUTF8(kKernel));
    for (const char* leaf : {"k.vnk", "k.vnj"}) {
        const bool kernel = std::string(leaf) == "k.vnk";
        const auto save = [&](const std::string& p) { return kernel ? editor->SaveFile(p) : editor->SaveQBC(p); };
        const std::string real = dir.path(std::string("real-") + leaf), link = dir.path(leaf);
        writeBytes(real, bytes("old"));
        fs::create_symlink(fs::path(real).filename(), link);
        EXPECT_TRUE(save(link)) << leaf << ": " << editor->FileError();
        EXPECT_TRUE(fs::is_symlink(link)) << leaf;
        EXPECT_NE(readBytes(real), bytes("old")) << leaf;
        if (kernel) {
            EXPECT_EQ(readBytes(real), bytes(kKernel));
        }

        writeBytes(real, bytes("old"));
        ASSERT_EQ(::chmod(real.c_str(), 0444), 0);
        EXPECT_FALSE(save(link)) << leaf;
        EXPECT_NE(editor->FileError().find("write-protected"), std::string::npos) << editor->FileError();
        EXPECT_EQ(readBytes(real), bytes("old")) << leaf;
    }
}

// Opening and saving a file changes no byte nobody edited: Latin-1 stays
// Latin-1; a file with a NUL byte is refused with a message, not cut.
TEST_F(KernelFileTest, OpenAndSaveKeepTheFilesBytes) {
    qelpng_test::ScratchFolder dir;
    struct Case {
        const char* what;
        std::string content;
        bool opens;
    };
    const Case cases[] = {
        {"UTF-8 with a mark first", "\xef\xbb\xbf// caf\xc3\xa9\r\nkernel K\n", true},
        {"UTF-8, four-byte and highest characters", "// \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xef\xbf\xbd\r\n", true},
        {"Latin-1", "// caf\xe9 \xe0 la cr\xe8me\r\n// \xff\xa0\r\n", true},
        {"Latin-1, lone byte at the end", "// x\xc3", true},
        // forms a lax UTF-8 decoder takes: as Latin-1 they keep every byte
        {"overlong form", "// a\xe0\x80\xaf b\r\n", true},
        {"beyond U+10FFFF (Latin-1 o-circumflex and three more)", "// h\xf4\x90\x80\x80tel, c\xf4\xbf\xa0\x9f\r\n", true},
        {"lone surrogate", "// \xed\xa0\x80\r\n", true},
        {"surrogate pair in CESU-8", "// \xed\xa0\xbd\xed\xb8\x80\r\n", true},
        {"NUL byte", std::string("// a\0b\r\n", 8), false},
    };
    for (const Case& c : cases) {
        const std::string path = dir.path("k.vnk");
        writeBytes(path, bytes(c.content));
        text->SetText("before");
        ASSERT_EQ(editor->LoadFile(path), c.opens) << c.what;
        if (!c.opens) {
            EXPECT_NE(editor->FileError().find("NUL"), std::string::npos) << editor->FileError();
            EXPECT_EQ(text->GetText(), "before") << c.what;
            continue;
        }
        EXPECT_FALSE(text->GetText().empty()) << c.what;
        ASSERT_TRUE(editor->SaveFile(path)) << c.what << ": " << editor->FileError();
        EXPECT_EQ(readBytes(path), bytes(c.content)) << c.what;
    }
    // A character Latin-1 has no byte for is refused, not written as UTF-8.
    const std::string path = dir.path("latin.vnk");
    writeBytes(path, bytes("// caf\xe9\r\n"));
    ASSERT_TRUE(editor->LoadFile(path));
    text->AppendText(wxString::FromUTF8("// \xe2\x82\xac"));
    EXPECT_FALSE(editor->SaveFile(path));
    EXPECT_NE(editor->FileError().find("Latin-1"), std::string::npos) << editor->FileError();
    EXPECT_EQ(readBytes(path), bytes("// caf\xe9\r\n"));
    EXPECT_TRUE(editor->IsModified());
}

// The first character a Latin-1 file cannot hold is found on its line
// (the line the user is told of) whatever the line ends; saved as UTF-8
// the text is UTF-8 from then on.
TEST_F(KernelFileTest, ACharacterLatin1CannotHoldIsFoundAndSavedAsUTF8) {
    qelpng_test::ScratchFolder dir;
    const std::string path = dir.path("latin.vnk");
    NimbraEditPanel* panel = editor->GetEditPanel();
    for (const std::string end : {"\n", "\r\n", "\r"}) {
        writeBytes(path, bytes("// caf\xe9" + end + "//" + end));
        ASSERT_TRUE(editor->LoadFile(path));
        EXPECT_FALSE(panel->FirstUnencodable());
        text->AppendText(wxString::FromUTF8("// \xc3\xbf \xe2\x82\xac \xe2\x84\xa2"));
        const auto c = panel->FirstUnencodable();
        ASSERT_TRUE(c);
        EXPECT_EQ(c->character, wxUniChar(0x20AC));
        EXPECT_EQ(c->line, 2);
    }
    ASSERT_TRUE(editor->SaveFile(path, KernelFileEncoding::UTF8)) << editor->FileError();
    EXPECT_EQ(readBytes(path), bytes("// caf\xc3\xa9\r//\r// \xc3\xbf \xe2\x82\xac \xe2\x84\xa2"));
    EXPECT_EQ(panel->Encoding(), KernelFileEncoding::UTF8);
    EXPECT_FALSE(panel->FirstUnencodable());
    EXPECT_FALSE(editor->IsModified());
}

// Text the editor holds but cannot give back as characters (bytes that are
// no UTF-8 inside the control) must not be saved as an empty file.
TEST_F(KernelFileTest, TextThatDoesNotConvertIsNotSaved) {
    qelpng_test::ScratchFolder dir;
    const std::string path = dir.path("k.vnk");
    writeBytes(path, bytes(kKernel));
    ASSERT_TRUE(editor->LoadFile(path));
    text->SetTextRaw("// h\xf4\x90\x80\x80tel\r\n");
    ASSERT_TRUE(editor->IsModified());
    EXPECT_FALSE(editor->SaveFile(path));
    EXPECT_NE(editor->FileError().find("left as it was"), std::string::npos) << editor->FileError();
    EXPECT_EQ(readBytes(path), bytes(kKernel));
    EXPECT_TRUE(editor->IsModified());
}
