#pragma once
// The debug mode's answer to every modal box, prompt or dialog: no one is
// there to close it, so it is never shown. Its text goes to the error
// stream and it is answered at once as a user who declines would answer it
// (OK for a notice, No or Cancel for a question, Cancel for a dialog). An
// error box (the exclamation or error icon) marks the run as failed.
#include <cstdio>
#include <functional>
#include <wx/modalhook.h>

class DebugBoxes : public wxModalDialogHook {
public:
    // `failed` hears of each error box; `out` is where the texts go.
    explicit DebugBoxes(std::function<void()> failed, std::FILE* out = stderr);
    ~DebugBoxes() override;
    DebugBoxes(const DebugBoxes&) = delete;
    DebugBoxes& operator=(const DebugBoxes&) = delete;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

private:
    std::function<void()> failed_;
    std::FILE* out_;
};
