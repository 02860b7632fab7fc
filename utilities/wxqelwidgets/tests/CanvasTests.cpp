// The OpenGL canvas on the X display: its context, sharing, colour and the
// failure reports.
#include <gtest/gtest.h>

#include <epoxy/gl.h>
#include <epoxy/glx.h>
#include <wx/log.h>

#include "GuiSupport.h"
#include "utilities/wxqelwidgets/wxQELGLCanvas.h"

using namespace guitest;

namespace {

// Collects logged errors instead of showing them.
class LogCatcher : public wxLog {
public:
    // SetActiveTarget returns the target it replaces, which the destructor puts back. The errors
    // vector is declared before previous_, so it already exists when this object starts receiving
    // records.
    LogCatcher()
        : previous_(wxLog::SetActiveTarget(this)) {}
    ~LogCatcher() override { wxLog::SetActiveTarget(previous_); }
    std::vector<std::string> errors;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
        // Records of other levels are dropped, so a test can count errors exactly.
        if (level == wxLOG_Error)
            errors.push_back(std::string(msg.utf8_str()));
    }

private:
    wxLog* previous_;
};

class CanvasTest : public ::testing::Test {
protected:
    TestFrame frame;
};

TEST_F(CanvasTest, NewCanvasLeavesItsContextCurrent) {
    auto* a = new wxQELGLCanvas(frame.frame);
    ASSERT_NE(a->GetContext(), nullptr);
    ASSERT_NE(a->GetContext()->GetRenderingContext(), nullptr);
    EXPECT_EQ(glXGetCurrentContext(), a->GetContext()->GetRenderingContext());
    EXPECT_EQ(a->GetName(), "GLCanvas");
    auto* b = new wxQELGLCanvas(frame.frame);
    // Creating a second canvas moves the current context to it, which is why SetCurrent has to
    // bring the first one back below.
    EXPECT_EQ(glXGetCurrentContext(), b->GetContext()->GetRenderingContext());
    a->SetCurrent();
    EXPECT_EQ(glXGetCurrentContext(), a->GetContext()->GetRenderingContext());
    // GL works on it before the window is shown (on its pbuffer)
    EXPECT_NE(glGetString(GL_VERSION), nullptr);
    EXPECT_EQ(a->Request(), GLAttributes::CanvasDefaults());
}

TEST_F(CanvasTest, SetColourUsesTheColourDatabase) {
    wxTheColourDatabase->AddColour("TEST AMBER", wxColour(255, 128, 0));
    auto* a = new wxQELGLCanvas(frame.frame);
    a->SetColour("TEST AMBER");
    GLfloat c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    // Components are divided by 256, not 255: 255 gives 0.99609375 and 128 gives exactly 0.5.
    EXPECT_FLOAT_EQ(c[0], 255.0f / 256.0f);
    EXPECT_FLOAT_EQ(c[1], 128.0f / 256.0f);
    EXPECT_FLOAT_EQ(c[2], 0.0f);
    // An unknown name leaves the current colour alone, so green still reads 0.5 from the amber set
    // before.
    a->SetColour("NO SUCH COLOUR");
    glGetFloatv(GL_CURRENT_COLOR, c);
    EXPECT_FLOAT_EQ(c[1], 128.0f / 256.0f);
}

// A canvas without a rendering context changes no other context's colour.
TEST_F(CanvasTest, SetColourWithoutAContextTouchesNoOtherContext) {
    auto* a = new wxQELGLCanvas(frame.frame);
    // This colour goes to the first canvas, whose context is current. Its components differ from
    // those of red, so a stray SetColour would show up.
    glColor3f(0.25f, 0.5f, 0.75f);
    int colourIndex[] = {2, 8, 0};
    auto* none = new wxQELGLCanvas(frame.frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "GLCanvas", colourIndex);
    EXPECT_EQ(none->GetContext(), nullptr);
    none->SetColour("RED");
    wxQELGLContext empty(true, nullptr, wxNullPalette);
    EXPECT_EQ(empty.GetRenderingContext(), nullptr);
    empty.SetColour("RED");
    // The first context must still be current here, or the colour read next would come from
    // elsewhere.
    EXPECT_EQ(glXGetCurrentContext(), a->GetContext()->GetRenderingContext());
    GLfloat c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    EXPECT_FLOAT_EQ(c[0], 0.25f);
    EXPECT_FLOAT_EQ(c[1], 0.5f);
}

TEST_F(CanvasTest, SharedCanvasesSeeEachOthersTextures) {
    auto* a = new wxQELGLCanvas(frame.frame);
    a->SetCurrent();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // A generated name counts as a texture only once it has been bound, so glIsTexture would be
    // false in the sharing canvas without this call.
    glBindTexture(GL_TEXTURE_2D, texture);
    // Finishes the creation commands before another context looks for the texture.
    glFinish();
    auto* b = new wxQELGLCanvas(frame.frame, a);
    EXPECT_TRUE(b->GetContext()->IsShared());
    b->SetCurrent();
    EXPECT_TRUE(glIsTexture(texture));
    // The counter-check: a canvas made without a partner must not know the name, which shows that
    // the hit above came from sharing.
    auto* c = new wxQELGLCanvas(frame.frame);
    EXPECT_FALSE(c->GetContext()->IsShared());
    c->SetCurrent();
    EXPECT_FALSE(glIsTexture(texture));
}

// Sharing with a context that has no rendering context is reported, not a
// silently black view.
TEST_F(CanvasTest, AFailedShareIsReported) {
    LogCatcher log;
    wxQELGLContext empty(true, nullptr, wxNullPalette);
    ASSERT_EQ(empty.GetRenderingContext(), nullptr);
    auto* b = new wxQELGLCanvas(frame.frame, &empty);
    ASSERT_NE(b->GetContext(), nullptr);
    // The canvas falls back to an unshared context of its own, so it stays usable although sharing
    // failed.
    EXPECT_NE(b->GetContext()->GetRenderingContext(), nullptr);
    EXPECT_FALSE(b->GetContext()->IsShared());
    ASSERT_FALSE(log.errors.empty());
    EXPECT_NE(log.errors[0].find("cannot share"), std::string::npos);
}

// A request no configuration of the display meets gives a window without a
// rendering context; its operations do nothing.
TEST_F(CanvasTest, UnmetRequestGivesNoContext) {
    int colourIndex[] = {2, 8, 0};
    auto* a = new wxQELGLCanvas(frame.frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "GLCanvas", colourIndex);
    // The request is kept as asked even though no context came of it.
    EXPECT_EQ(a->Request().iPixelType, GLAttributes::PFD_TYPE_COLORINDEX);
    EXPECT_EQ(a->GetContext(), nullptr);
    a->SetCurrent();
    a->wxQELSwapBuffers();
    a->SetColour("RED");
}

TEST_F(CanvasTest, AppTestsTheDisplay) {
    LogCatcher log;
    EXPECT_TRUE(wxQELGLApp::InitGLVisual(nullptr));
    int colourIndex[] = {2, 8, 0};
    EXPECT_FALSE(wxQELGLApp::InitGLVisual(colourIndex));
    // One error in total means that the successful call before it logged nothing.
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0], "Failed to initialize OpenGL");
}

} // namespace
