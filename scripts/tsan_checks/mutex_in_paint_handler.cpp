// A mutex misused in our own paint handler, run by wx below GTK's and GDK's
// dispatch: the ThreadSanitizer suppressions must still report it. TSan's
// stacks hold only the direct callers of instrumented code, so wx's frame
// stands between ours and GDK's. The test passes when the report comes.
#include <pthread.h>
#include <wx/wx.h>

namespace {

pthread_mutex_t neverLocked = PTHREAD_MUTEX_INITIALIZER;

__attribute__((noinline)) void unlockTheUnlockedMutex() { pthread_mutex_unlock(&neverLocked); }

class Check : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "check", wxDefaultPosition, wxSize(200, 150));
        frame->Bind(wxEVT_PAINT, [this, frame](wxPaintEvent&) {
            wxPaintDC dc(frame);
            if (painted) return;
            painted = true;
            unlockTheUnlockedMutex();
            CallAfter([frame] { frame->Close(true); });
        });
        frame->Show();
        return true;
    }
    int OnExit() override { return painted ? 0 : 1; }

private:
    bool painted = false;
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(Check);

int main(int argc, char** argv) { return wxEntry(argc, argv); }
