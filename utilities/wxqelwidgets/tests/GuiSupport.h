// Helpers of the window tests: event pumping without sleeps, modal boxes
// intercepted, event counting and screen capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <unistd.h>

#include "utilities/wxqelwidgets/ScreenCapture.h"

namespace guitest {

// Handles what is pending, a bounded number of rounds; never waits on time.
inline void Pump(int rounds = 20) {
    for (int i = 0; i < rounds; ++i) {
        while (wxTheApp->Pending())
            wxTheApp->Dispatch();
        wxTheApp->ProcessIdle();
        wxTheApp->Yield(true);
    }
}

// Answers every modal box with OK and keeps its message and caption.
class ModalCatcher : public wxModalDialogHook {
public:
    ModalCatcher() { Register(); }
    ~ModalCatcher() override { Unregister(); }
    int Enter(wxDialog* dialog) override {
        captions.push_back(std::string(dialog->GetTitle().utf8_str()));
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog))
            messages.push_back(std::string(box->GetMessage().utf8_str()));
        else
            messages.push_back("");
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
    std::vector<std::string> messages;
    std::vector<std::string> captions;
};

// Counts the events of one type that reach a window and keeps the last one.
template <class E>
class EventCounter {
public:
    EventCounter(wxWindow* window, const wxEventTypeTag<E>& type)
        : window_(window), type_(type) {
        window_->Bind(type_, &EventCounter::on, this);
    }
    ~EventCounter() { window_->Unbind(type_, &EventCounter::on, this); }
    int count = 0;
    std::unique_ptr<E> last;

private:
    void on(E& e) {
        ++count;
        last.reset(static_cast<E*>(e.Clone()));
        e.Skip();
    }
    wxWindow* window_;
    wxEventTypeTag<E> type_;
};

// A shown top-level frame for one test, destroyed at its end.
class TestFrame {
public:
    explicit TestFrame(const wxSize& size = wxSize(900, 700))
        : frame(new wxFrame(nullptr, wxID_ANY, "test", wxPoint(0, 0), size)) {}
    ~TestFrame() {
        frame->Destroy();
        Pump(2);
    }
    wxFrame* frame;
};

// The screen's pixels of a window's area (screen coordinates), once no other
// program's window lies over it: tests run side by side on one display, so
// the window is raised and drawn again for up to about ten seconds. An empty
// image when it never came into view.
inline wxImage CaptureWhenInView(wxWindow* window, const wxRect& area) {
    wxImage image;
    const auto redraw = [window] {
        window->Refresh();
        window->Update();
        Pump(5);
    };
    if (::CaptureWhenInView(window, area, 100, redraw, image) == ScreenCaptureResult::Captured) return image;
    return wxImage();
}

// Everything written to the error stream while it lives (GTK's warnings and
// criticals go there), kept in the file `path`.
class ErrorStreamCapture {
public:
    explicit ErrorStreamCapture(std::string path)
        : path_(std::move(path)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        std::FILE* file = std::fopen(path_.c_str(), "w");
        ::dup2(::fileno(file), 2);
        std::fclose(file);
    }
    ~ErrorStreamCapture() { Stop(); }
    std::string Stop() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string path_;
    int saved_ = -1;
};

std::string ArtefactPath(const std::string& name);

} // namespace guitest
