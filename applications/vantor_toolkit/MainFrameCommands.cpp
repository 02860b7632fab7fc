// Command handlers of the main window: files, edit, zoom, view, help.
#include <filesystem>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "applications/vantor_toolkit/AboutBox.h"
#include "applications/vantor_toolkit/MainFrame.h"
#include "applications/vantor_toolkit/PreferencesDialog.h"
#include "applications/vantor_toolkit/UserPreferences.h"
#include "applications/vantor_toolkit/VNTApplication.h"
#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "qel_core/Exceptions.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayBase.h"
#include "utilities/lumetra_utils/sinks/ImageFileName.h"
#include "utilities/wxqelwidgets/ImageViewGL.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/NodeEditor.h"

namespace {
// The path crosses to std::filesystem and back as UTF-8 bytes, so a name outside ASCII survives.
// "/a/b/blur.vnk" gives "blur.vnk"; a path that ends in a separator gives an empty name.
wxString leafOf(const wxString& path) {
    return wxString::FromUTF8(std::filesystem::path(path.utf8_string()).filename().string());
}

// The character a Latin-1 file cannot hold, and where it is.
wxString describe(const NimbraEditPanel::UnencodableCharacter& c) {
    return "\"" + wxString(c.character) + "\" (line " + wxString::Format("%d", c.line + 1) + ")";
}

// A Latin-1 file whose text gained a character Latin-1 has no byte for can
// keep the text only as UTF-8: the file changes only when the user says so.
bool agreeToUTF8(wxWindow* parent, const wxString& leaf, const NimbraEditPanel::UnencodableCharacter& c) {
    // Both callers ask before they touch the file, so Cancel needs no undoing: the caller just
    // skips its SaveFile.
    wxMessageDialog box(parent,
                        "\"" + leaf + "\" is a Latin-1 file, and Latin-1 has no byte for " + describe(c) +
                            ", so the text cannot be saved in it.\n\nSave the file as UTF-8? It then stays "
                            "UTF-8. Cancel leaves the file as it is.",
                        "Save Kernel File", wxOK | wxCANCEL | wxICON_QUESTION);
    box.SetOKCancelLabels("&Save as UTF-8", "&Cancel");
    // The button's id and the style flag of the same name both count as a yes. Whatever else comes
    // back, closing the box included, is a no.
    const int answer = box.ShowModal();
    return answer == wxID_OK || answer == wxOK;
}

// The same file under another name (a hard link, a path through a link).
bool sameFile(const std::string& a, const std::string& b) {
    // An empty name stands for a kernel not yet on disk and matches nothing. The error_code
    // overload does not throw: when the comparison fails, for instance because the target does not
    // exist yet, the answer is false and the name counts as a new file.
    std::error_code ignored;
    return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, ignored);
}
} // namespace

// A runner that has been set answers instead of the real dialog, so callers may rely only on what
// FileDialogAnswer carries. Path, name and directory stay empty unless the code is wxID_OK, which
// is why each caller checks the code before it reads them.
FileDialogAnswer MainFrame::RunFileDialog(const FileDialogRequest& request) {
    if (m_fileDialogRunner_) return m_fileDialogRunner_(request);
    wxFileDialog dialog(this, request.message, request.directory, request.defaultFile, request.wildcard,
                        request.style, wxDefaultPosition, wxDefaultSize, "filedlg");
    FileDialogAnswer answer;
    answer.code = dialog.ShowModal();
    if (answer.code == wxID_OK) {
        answer.path = dialog.GetPath();
        answer.fileName = dialog.GetFilename();
        answer.directory = dialog.GetDirectory();
        answer.filterIndex = dialog.GetFilterIndex();
    }
    return answer;
}

int MainFrame::PromptSaveChanges() {
    // An unmodified text answers wxNO without a box, while the box below answers with the id of
    // its button. Callers therefore have to compare with both forms, as PassPromptGate does with
    // wxYES and wxID_YES.
    if (!m_pKernelEditor->IsModified()) return wxNO;
    wxMessageDialog box(nullptr, "You have an unsaved file. Would you like to save it now?", "Save File?",
                        wxYES_NO | wxCANCEL | wxICON_QUESTION);
    return box.ShowModal();
}

// Cancel stops the command, No lets it go on and drops the changes, and Yes lets it go on only
// after a successful write. The save goes through the Save As dialog even when the kernel already
// has a file name.
bool MainFrame::PassPromptGate() {
    const int answer = PromptSaveChanges();
    if (answer == wxID_CANCEL || answer == wxCANCEL) return false;
    if (answer == wxID_YES || answer == wxYES) {
        // the text may go only once it is safely written
        bool written = false;
        // Two results can stop the command here: false means the file dialog was cancelled, and a
        // true return with written still false means that the write failed or that the user
        // declined UTF-8. Either way the text in the editor is the only copy.
        if (!SaveKernelAs(&written)) return false;
        return written;
    }
    return true;
}

// The return value tells about the dialog and `written` about the disk, and the two differ when a
// confirmed save fails. Code that is about to discard the text has to look at `written`.
bool MainFrame::SaveKernelAs(bool* written) {
    // Cleared before anything can return, so every early exit reports that nothing was written.
    if (written) *written = false;
    FileDialogRequest request;
    request.message = "Save Kernel File";
    request.directory = m_kernelDirectory;
    request.defaultFile = "untitled.vnk";
    request.wildcard = "Vantor Kernel files (*.vnk)|*.vnk";
    request.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    const FileDialogAnswer answer = RunFileDialog(request);
    if (answer.code != wxID_OK) return false;
    const std::string path = answer.path.utf8_string();
    NimbraEditPanel* panel = m_pKernelEditor->GetEditPanel();
    // The panel's present encoding is kept unless the text no longer fits it; only the branch
    // below changes it to UTF-8.
    KernelFileEncoding encoding = panel->Encoding();
    // A text its Latin-1 file can no longer hold goes to a new name as UTF-8;
    // over its own file only when the user agrees, as Save asks.
    const auto unencodable = panel->FirstUnencodable();
    if (unencodable) {
        // The question comes up only when the chosen path is the kernel's own file, also when
        // reached by another name. For a different file no Latin-1 original is replaced, so the
        // text goes out as UTF-8 and the status line mentions it afterwards.
        if (sameFile(path, m_pKernelEditor->GetFileName()) && !agreeToUTF8(this, answer.fileName, *unencodable)) {
            SetStatusBarText(0, "Vantor Kernel file not saved: " + answer.fileName);
            // The dialog was confirmed, hence true, though the user kept the old file; `written`
            // is still false.
            return true;
        }
        encoding = KernelFileEncoding::UTF8;
    }
    SetStatusBarText(0, "saving Vantor Kernel file: " + answer.fileName);
    if (m_pKernelEditor->SaveFile(path, encoding)) {
        if (written) *written = true;
        wxString message = "saved Vantor Kernel file: " + answer.fileName;
        if (unencodable) message += ", as UTF-8 (Latin-1 has no byte for " + describe(*unencodable) + ")";
        SetStatusBarText(0, message);
        // Directory, name and title follow the new file only after the write succeeded. After an
        // error the window goes on naming the earlier file.
        m_kernelDirectory = answer.directory;
        m_kernelFileName = answer.fileName;
        UpdateTitle();
    } else {
        const wxString message = "error saving Vantor Kernel file: " + answer.fileName;
        SetStatusBarText(0, message);
        DisplayError(message + "\n" + wxString::FromUTF8(m_pKernelEditor->FileError()));
    }
    return true;
}

// There are three ways through. During a frame the request is only noted and the handler returns;
// otherwise an event that can be vetoed passes the prompt first; and one that cannot goes straight
// to the shutdown steps.
void MainFrame::OnClose(wxCloseEvent& event) {
    if (FrameInProgress()) {
        // The frame's wait lies below this handler: stop the frame and close
        // (with the usual prompt) once it has ended.
        AskAfterFrame(event.CanVeto() ? WayOut::Close : WayOut::ForceClose);
        // Returning without Skip keeps the default handler from destroying the window while the
        // frame is still on the stack. A close that cannot be vetoed was noted as ForceClose above
        // and is left unvetoed.
        if (event.CanVeto()) event.Veto();
        return;
    }
    // The prompt can only be honoured when the event can be vetoed, so a forced close does not
    // ask.
    if (event.CanVeto() && !PassPromptGate()) {
        event.Veto();
        return;
    }
    // The rule learns of the close and both timers stop before the event is passed on, so no tick
    // starts new work in a window about to be destroyed.
    m_frameRule_.Closing();
    m_fpsTimer.Stop();
    m_exitTimer.Stop();
    event.Skip(); // the frame's own handler destroys it
}

void MainFrame::OnFileExit(wxCommandEvent& event) {
    if (FrameInProgress()) {
        // as the close box: stop the frame, then exit with the prompt
        AskAfterFrame(WayOut::Exit);
        return;
    }
    // The gate may show two dialogs, the question and then the save. Exit runs only once both have
    // let the command through, so a cancelled save also cancels the exit.
    if (!PassPromptGate()) {
        event.StopPropagation();
        return;
    }
    Exit();
}

void MainFrame::OnLoadImage(wxCommandEvent& event) {
    // The three load ids are consecutive, so the distance from the first is the loader index: 6051
    // - 6049 gives 2, the third image.
    const short index = static_cast<short>(event.GetId() - ID_LOAD_IMAGE_1);
    LoadImage(index);
    VNTGraphFacade* facade = App()->GetGraphFacade();
    // The result of LoadImage is not looked at: a cancelled or failed load still ends in a render,
    // which processes the graph only if it is runnable.
    Render(facade && facade->IsRunnable());
}

void MainFrame::OnUpdateLoadImage(wxUpdateUIEvent& event) {
    VNTGraphFacade* facade = App()->GetGraphFacade();
    // Loaders open in order: the second needs one image present and the third needs two. Without a
    // facade the count is 0, and only the first entry stays enabled.
    const int available = facade ? facade->imagesAvailable() : 0;
    switch (event.GetId()) {
    case ID_LOAD_IMAGE_1:
        event.Enable(true);
        break;
    case ID_LOAD_IMAGE_2:
        event.Enable(available >= 1);
        break;
    default:
        event.Enable(available >= 2);
        break;
    }
}

// The part with the dialog. It picks the path and leaves the work and the error messages to
// LoadImageFile, so false can mean no facade, a cancelled dialog or a failed load.
bool MainFrame::LoadImage(short index) {
    VNTGraphFacade* facade = App()->GetGraphFacade();
    if (!facade) return false;
    // Told before the dialog opens, since the dialog blocks for as long as the user takes and that
    // time is no part of rendering.
    facade->SkipNextFrameTime();
    FileDialogRequest request;
    request.message = "Open Image File";
    request.directory = m_imageDirectory;
    request.wildcard = "Image files (*.jpg;*.jpeg;*.png;*.exr)|*.jpg;*.jpeg;*.png;*.exr";
    request.style = wxFD_OPEN;
    const FileDialogAnswer answer = RunFileDialog(request);
    if (answer.code != wxID_OK) return false;
    // The directory is remembered before the load is tried, so after a file that fails to load the
    // next dialog opens in the same place.
    m_imageDirectory = answer.directory;
    return LoadImageFile(answer.path, index);
}

bool MainFrame::LoadImageFile(const wxString& path, short index) {
    VNTGraphFacade* facade = App()->GetGraphFacade();
    if (!facade) return false;
    const wxString fileName = leafOf(path);
    try {
        facade->LoadImage(path.utf8_string(), 1, index, App()->GetUserPreferences()->GetDefaultPixelSize());
    } catch (const std::exception& e) {
        // the loader's reason (truncated, not an image, too large...) goes with the name
        wxString message = "Error loading file: " + fileName;
        // Blanks are cut from the right end and then from the left. A reason made up of nothing
        // else becomes empty and adds no empty parentheses to the message.
        const wxString reason = wxString::FromUTF8(e.what()).Trim().Trim(false);
        if (!reason.empty()) message += " (" + reason + ")";
        DisplayError(message);
        SetStatusBarText(0, message);
        // Returning here skips everything below, so after a failed load the title, the run state,
        // the view and the zoom factor stay as they were.
        return false;
    }
    SetStatusBarText(0, "loaded image file: " + fileName);
    UpdateTitle();
    Render(false);
    m_pKernelEditor->SetRunnable(facade->IsRunnable());
    m_pGLWindow->home_view();
    // OnZoom scales relative to this factor, so it goes back to 1 together with the home view.
    m_fZoomFactor = 1.0f;
    facade->SkipNextFrameTime();
    return true;
}

// Only the dialog runs here. The confirmed name is parked in m_pendingSave_, and RunSave takes it
// up when the frame rule gives the save its turn.
void MainFrame::OnSaveImage(wxCommandEvent&) {
    VNTGraphFacade* facade = App()->GetGraphFacade();
    if (!facade) return;
    FileDialogRequest request;
    request.message = "Save Image File";
    request.directory = m_imageDirectory;
    request.wildcard = "JPG files(*.jpg)|*.jpg|PNG files (*.png)|*.png|EXR files (*.exr)|*.exr";
    request.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    const FileDialogAnswer answer = RunFileDialog(request);
    if (answer.code != wxID_OK) {
        // A cancelled dialog still ends with a processed frame, as a completed save does through
        // RunSave.
        Render(true);
        return;
    }
    m_imageDirectory = answer.directory;
    // The save renders as a frame does, in its turn: now, unless this
    // command runs as one held during a frame (then before the next one).
    m_pendingSave_ = PendingSave{answer.path.utf8_string(), answer.filterIndex};
    // The request has to be stored before this call: GoOn may run RunSave at once, and RunSave
    // reads it. There is one slot, so a later confirmed save replaces one that still waits.
    m_frameRule_.SaveAsked();
    GoOn();
}

// Carries out the parked save between Begin and End of the rule's save step. With nothing parked
// it only opens and closes the step.
void MainFrame::RunSave() {
    m_frameRule_.Begin(FrameRule::Next::Save);
    bool renderAfter = false;
    if (m_pendingSave_) {
        // The request is copied out and the slot emptied before the work begins, so this request
        // cannot run a second time and the slot is free for the next.
        const PendingSave save = *m_pendingSave_;
        m_pendingSave_.reset();
        // Emptied first, so a save that ends with false leaves no outcome, rather than that of an
        // earlier save.
        m_saveOutcome_.clear();
        renderAfter = SaveImageAs(save.typed, save.filterIndex);
        // the line the save ended with, before the redraw adds to it
        if (renderAfter)
            if (wxStatusBar* bar = GetStatusBar()) m_saveOutcome_ = bar->GetStatusText(0);
    }
    // The step ends before the redraw below, because no frame may start while the rule still
    // counts the save as running.
    m_frameRule_.End(FrameRule::Next::Save);
    WakeUp(); // what waited for the save goes on
    // as the command always ended (a stopped filter is only drawn again)
    if (renderAfter) Render(true);
}

bool MainFrame::SaveImageAs(const std::string& typed, int filterIndex) {
    VNTGraphFacade* facade = App()->GetGraphFacade();
    // A typed extension the program knows chooses the format, else the list's entry does.
    QEL::ImageFileFormat format = filterIndex == SAVE_AS_EXR   ? QEL::ImageFileFormat::EXR
                                  : filterIndex == SAVE_AS_PNG ? QEL::ImageFileFormat::PNG
                                                               : QEL::ImageFileFormat::JPEG;
    // The format is passed by reference and changes only for a known extension: "shot.png" with
    // the JPEG entry chosen is saved as PNG, while a plain "shot" stays JPEG.
    QEL::ImageFormatOfName(typed, format);
    // A stop of the last frame does not stop the save; one from now on does,
    // also while the user is asked about another name.
    facade->ClearStop();
    SetStatusBarText(0, "saving image file: " + leafOf(wxString::FromUTF8(typed)) + " (Escape stops it)");
    // a stopped filter runs for the save alone
    const bool filterStopped = m_frameRule_.FilterStopped() && facade->HasFilter();
    // This text replaces the editor's note that the filter was stopped; the guard below puts that
    // note back.
    if (filterStopped) m_pKernelEditor->SetStatusText("The filter runs for the save");
    // The destructor does the restoring, so it happens on every way out of the function,
    // exceptions included. It looks at the rule again at that moment and leaves the text alone if
    // the filter is no longer stopped.
    struct Hint {
        MainFrame& frame;
        bool stopped;
        ~Hint() {
            if (stopped && frame.m_frameRule_.FilterStopped()) frame.m_pKernelEditor->SetStatusText("The filter was stopped");
        }
    } hint{*this, filterStopped};
    // The dialog asked about the typed name only. Whether the output is float
    // (EXR whatever was chosen) shows once it is rendered: the save stops
    // before writing a different name that exists, the user is asked with
    // the graph whole again, and only a yes saves once more.
    std::string confirmed = typed;
    // The last name the check was offered, which can differ from the typed one. It stays empty
    // when rendering ended before the check was called.
    std::string written;
    // Each round renders and tries to save, and only a yes to replacing a file starts another. Say
    // "a.jpg" was typed and the check is offered "a.exr", which exists: round one writes nothing,
    // the user agrees, "a.exr" becomes the confirmed name, and round two passes the check.
    for (;;) {
        bool stopped = false;
        // Called with the final name before the file is written; false makes the save give up. A
        // name the user has already agreed to passes without a look at the disk.
        const QEL::ImageSaveCheck check = [&](const std::string& name) {
            written = name;
            std::error_code ignored;
            // symlink_status does not follow links, so a link whose target is gone still counts as
            // existing and is asked about. If the status cannot be read, the name counts as free.
            stopped = name != confirmed && std::filesystem::exists(std::filesystem::symlink_status(name, ignored));
            return !stopped;
        };
        bool saved = false;
        // Only defined here; RunOnGraph runs it, possibly on the worker thread. It therefore
        // touches just the facade and local variables and leaves windows and the status line
        // alone.
        const auto save = [&] {
            if (format == QEL::ImageFileFormat::EXR) {
                // EXR holds floating-point pixels: the output is made float for
                // the save where the filter can, and widened where it stays 8-bit
                const auto hint = facade->OutputPrecisionHint();
                // The hint belongs to the graph and outlasts the save, so it is put back both
                // after a normal end and before an exception travels on. Otherwise later frames
                // would keep rendering in float.
                facade->SetOutputPrecisionHint(QEL::ImageFilter::PRECISION_FLOAT);
                try {
                    saved = facade->SaveImageAsEXR(typed, check);
                } catch (...) {
                    facade->SetOutputPrecisionHint(hint);
                    throw;
                }
                facade->SetOutputPrecisionHint(hint);
            } else {
                saved = facade->SaveImage(typed, format == QEL::ImageFileFormat::JPEG, check);
            }
        };
        try {
            RunOnGraph(*facade, save);
        } catch (const QEL::ExceptionBase&) {
            DisplayError("Error reseting after image save");
            // The only false in this function: RunSave then records no outcome and does not
            // redraw. Only the library's own exceptions end here; others pass through to the
            // caller.
            return false;
        }
        // Escape or a way out before the file was in place: the file is as it
        // was (a stop that came as a failure ended the save also wrote nothing),
        // and the filter stops as after a stopped frame
        if (facade->SaveStopped() || (facade->StopRequested() && !saved)) {
            // Handled before the question about another name: once the user has stopped the save,
            // there is no point in asking whether to replace a file.
            FilterStopped();
            SetStatusBarText(0, "image not saved: the save was stopped, nothing was written");
            return true;
        }
        if (stopped) {
            const wxString leaf = leafOf(wxString::FromUTF8(written));
            // The graph is idle again by now, so the box does not hold up a render. No is the
            // default button, so pressing Enter keeps the existing file.
            wxMessageDialog box(this, "The image is saved as \"" + leaf + "\", which already exists. Replace it?",
                                "Save Image File", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
            const int reply = box.ShowModal();
            if (reply != wxID_YES && reply != wxYES) {
                SetStatusBarText(0, "image not saved: " + leaf + " exists");
                return true;
            }
            // The agreement holds for this one name. If the next round came up with yet another
            // existing name, the user would be asked again.
            confirmed = written;
            continue;
        }
        if (saved && facade->StopRequested()) {
            // the stop came once the file was in place: it stays whole, and
            // the filter stops as after a frame stopped as it ended
            FilterStopped();
            // (the redraw that ends the command adds that the filter is stopped)
            SetStatusBarText(0, "saved image file: " + leafOf(wxString::FromUTF8(written)) +
                                    " - the stop came after the file was written");
        } else if (saved) {
            SetStatusBarText(0, "saved image file: " + leafOf(wxString::FromUTF8(written)));
        } else {
            // the writer's reason: a protected or linked file is the user's to sort out
            const wxString why = wxString::FromUTF8(facade->SaveError());
            // Without an offered name the typed one is shown, so the message names a file in
            // either case.
            SetStatusBarText(0, "error saving image file: " + leafOf(wxString::FromUTF8(written.empty() ? typed : written)));
            DisplayError(why.empty() ? wxString("Error Saving Image") : "Error Saving Image\n" + why);
        }
        // True here means that the command ran to its end, not that a file exists: a refused write
        // also comes this way, and RunSave keeps its status line and redraws.
        return true;
    }
}

void MainFrame::OnUpdateSaveImage(wxUpdateUIEvent& event) {
    VNTGraphFacade* facade = App()->GetGraphFacade();
    event.Enable(facade && facade->IsRunnable());
}

void MainFrame::OnNewKernel(wxCommandEvent&) {
    if (FrameInProgress()) {
        AskAfterFrame(WayOut::New); // the frame of the old kernel stops first
        return;
    }
    if (!PassPromptGate()) return;
    m_pKernelEditor->NewKernel();
    // A new kernel has no file. The name goes before UpdateTitle runs, so that the title cannot
    // show the old one.
    m_kernelFileName.clear();
    UpdateTitle();
}

void MainFrame::OnOpenKernel(wxCommandEvent&) {
    if (FrameInProgress()) {
        AskAfterFrame(WayOut::Open);
        return;
    }
    if (!PassPromptGate()) return;
    FileDialogRequest request;
    request.message = "Open Kernel File";
    request.directory = m_kernelDirectory;
    request.wildcard = "Vantor Kernel files (*.vnk)|*.vnk;*.nimbra|All files (*.*)|*.*";
    request.style = wxFD_OPEN;
    const FileDialogAnswer answer = RunFileDialog(request);
    if (answer.code == wxID_OK) {
        m_kernelDirectory = answer.directory;
        // the user chose this file: say why it could not be opened
        if (!OpenKernelFile(answer.path, false))
            DisplayError("failed to load Vantor Kernel file: " + answer.fileName + "\n" +
                         wxString::FromUTF8(m_pKernelEditor->FileError()));
    }
    if (VNTGraphFacade* facade = App()->GetGraphFacade()) facade->SkipNextFrameTime();
}

// Loads a kernel and reports on the status line only; a caller that wants a box shows FileError
// itself, as OnOpenKernel does. On failure the current file name and title stay.
bool MainFrame::OpenKernelFile(const wxString& path, bool askFirst) {
    if (askFirst && !PassPromptGate()) return false;
    const wxString leaf = leafOf(path);
    const bool loaded = m_pKernelEditor->LoadFile(path.utf8_string());
    if (loaded) {
        m_kernelFileName = leaf;
        SetStatusBarText(0, "loaded Vantor Kernel file: " + leaf);
        UpdateTitle();
    } else {
        SetStatusBarText(0, "failed to load Vantor Kernel file: " + leaf);
    }
    // A caller that passes false takes care of this itself, as OnOpenKernel does at its end.
    if (askFirst)
        if (VNTGraphFacade* facade = App()->GetGraphFacade()) facade->SkipNextFrameTime();
    return loaded;
}

// Writes to the kernel's own file, or goes through Save As when there is none yet. A text its
// Latin-1 file cannot hold needs the user's consent first, since saving would change the file's
// encoding.
void MainFrame::OnSaveKernel(wxCommandEvent&) {
    const std::string name = m_pKernelEditor->GetFileName();
    if (name.empty()) {
        SaveKernelAs();
    } else {
        const wxString leaf = leafOf(wxString::FromUTF8(name));
        NimbraEditPanel* panel = m_pKernelEditor->GetEditPanel();
        // Set only when a write was tried and did not succeed. Declining UTF-8 is the user's
        // choice and gets a status line but no error box.
        bool failed = false;
        if (const auto unencodable = panel->FirstUnencodable()) {
            if (!agreeToUTF8(this, leaf, *unencodable))
                SetStatusBarText(0, "Vantor Kernel file not saved: " + leaf);
            else if (m_pKernelEditor->SaveFile(name, KernelFileEncoding::UTF8))
                SetStatusBarText(0, "saved Vantor Kernel file: " + leaf + ", as UTF-8");
            else
                failed = true;
        } else {
            failed = !m_pKernelEditor->SaveFile(name);
        }
        if (failed) {
            // a failed save must not pass in silence: the text is not on disk
            const wxString message = "error saving Vantor Kernel file: " + leaf;
            SetStatusBarText(0, message);
            DisplayError(message + "\n" + wxString::FromUTF8(m_pKernelEditor->FileError()));
        }
    }
    if (VNTGraphFacade* facade = App()->GetGraphFacade()) facade->SkipNextFrameTime();
}

void MainFrame::OnSaveKernelAs(wxCommandEvent&) {
    SaveKernelAs();
}

void MainFrame::OnExportByteCode(wxCommandEvent&) {
    wxString defaultFile = "untitled.vnj";
    // The proposed name comes from the kernel's file with the extension replaced: "/k/blur.vnk"
    // proposes "blur.vnj". The directory is dropped, since the request carries it separately.
    const std::string name = m_pKernelEditor->GetFileName();
    if (!name.empty())
        defaultFile = wxString::FromUTF8(std::filesystem::path(name).filename().replace_extension(".vnj").string());
    FileDialogRequest request;
    request.message = "Export Kernel File For Zephra Player";
    request.directory = m_kernelDirectory;
    request.defaultFile = defaultFile;
    request.wildcard = "Vantor Byte Code files (*.vnj)|*.vnj";
    request.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    const FileDialogAnswer answer = RunFileDialog(request);
    if (answer.code != wxID_OK) return;
    SetStatusBarText(0, "saving Vantor Byte Code file: " + answer.fileName);
    if (m_pKernelEditor->SaveQBC(answer.path.utf8_string())) {
        SetStatusBarText(0, "saved Vantor Byte Code file: " + answer.fileName);
    } else {
        const wxString message = "error saving Vantor Byte Code file: " + answer.fileName;
        SetStatusBarText(0, message);
        // The editor may have no reason to give; the box then shows the message alone, without an
        // empty second line.
        const std::string why = m_pKernelEditor->FileError();
        DisplayError(why.empty() ? message : message + "\n" + wxString::FromUTF8(why));
    }
}

void MainFrame::OnUpdateSaveKernel(wxUpdateUIEvent& event) {
    event.Enable(m_pKernelEditor->HasText());
}
void MainFrame::OnUpdateSaveKernelAs(wxUpdateUIEvent& event) {
    event.Enable(m_pKernelEditor->HasText());
}
void MainFrame::OnUpdateExportByteCode(wxUpdateUIEvent& event) {
    event.Enable(m_pKernelEditor->HasText());
}

void MainFrame::OnEditCommand(wxCommandEvent& event) {
    switch (event.GetId()) {
    case ID_UNDO:
        m_pKernelEditor->Undo();
        break;
    case ID_REDO:
        m_pKernelEditor->Redo();
        break;
    case ID_CUT:
        m_pKernelEditor->Cut();
        break;
    case ID_COPY:
        m_pKernelEditor->Copy();
        break;
    case ID_PASTE:
        m_pKernelEditor->Paste();
        break;
    case ID_DELETE:
        m_pKernelEditor->Clear();
        break;
    case ID_SELECT_ALL:
        m_pKernelEditor->SelectAll();
        break;
    default:
        break;
    }
}

void MainFrame::OnUpdateEditCommand(wxUpdateUIEvent& event) {
    switch (event.GetId()) {
    case ID_UNDO:
        event.Enable(m_pKernelEditor->CanUndo());
        break;
    case ID_REDO:
        event.Enable(m_pKernelEditor->CanRedo());
        break;
    case ID_CUT:
        event.Enable(m_pKernelEditor->CanCut());
        break;
    case ID_COPY:
        event.Enable(m_pKernelEditor->CanCopy());
        break;
    case ID_PASTE:
        event.Enable(m_pKernelEditor->CanPaste());
        break;
    case ID_DELETE:
        event.Enable(m_pKernelEditor->CanClear());
        break;
    case ID_SELECT_ALL:
        event.Enable(m_pKernelEditor->CanSelectAll());
        break;
    default:
        break;
    }
}

void MainFrame::OnZephraTarget(wxCommandEvent& event) {
    // For a check menu item the event's integer is its new state, so the target follows the tick
    // instead of being toggled here.
    m_pKernelEditor->SetZephraTarget(event.GetInt() != 0);
}
void MainFrame::OnUpdateZephraTarget(wxUpdateUIEvent& event) {
    event.Check(m_pKernelEditor->IsZephraTarget());
}

// The dialog edits a copy, so Cancel leaves the live preferences untouched. After OK each setting
// is compared with the live one, and those that differ are applied to the running window and
// stored. The order matters inside each block: the comparison needs the old value, so the store
// comes after it.
void MainFrame::OnPreferences(wxCommandEvent&) {
    UserPreferences* prefs = App()->GetUserPreferences();
    UserPreferences copy(*prefs);
    {
        // The inner scope destroys the dialog before the changes are applied, so later boxes and
        // redraws do not run with it still around.
        UserPreferencesDialogBox dialog(this, &copy);
        if (dialog.ShowModal() != wxID_OK) return;
    }
    VNTGraphFacade* facade = App()->GetGraphFacade();
    if (copy.GetAlphaBlending() != prefs->GetAlphaBlending()) {
        if (facade) facade->SetBlendMode(copy.GetAlphaBlending());
        prefs->SetAlphaBlending(copy.GetAlphaBlending());
    }
    if (copy.GetBackgroundColor() != prefs->GetBackgroundColor()) {
        m_pGLWindow->SetBackgroundColor(copy.GetBackgroundColor());
        prefs->SetBackgroundColor(copy.GetBackgroundColor());
        // The background belongs to the view and not to the filter's result, so drawing again
        // without processing is enough.
        Render(false);
    }
    if (copy.GetCPUMode() != prefs->GetCPUMode()) {
        DisplayMessage("The CPU Mode setting will not take effect until the next time that you run this application");
        prefs->SetCPUMode(copy.GetCPUMode());
    }
    if (copy.GetDefaultNimbraDirectory() != prefs->GetDefaultNimbraDirectory()) {
        prefs->SetDefaultNimbraDirectory(copy.GetDefaultNimbraDirectory());
        m_kernelDirectory = wxString::FromUTF8(copy.GetDefaultNimbraDirectory());
    }
    if (copy.GetDefaultImageDirectory() != prefs->GetDefaultImageDirectory()) {
        prefs->SetDefaultImageDirectory(copy.GetDefaultImageDirectory());
        m_imageDirectory = wxString::FromUTF8(copy.GetDefaultImageDirectory());
    }
    if (copy.GetEditorFont() != prefs->GetEditorFont()) {
        m_pKernelEditor->SetFont(copy.GetEditorFont());
        prefs->SetEditorFont(copy.GetEditorFont());
    }
    if (copy.GetDefaultVendor() != prefs->GetDefaultVendor()) prefs->SetDefaultVendor(copy.GetDefaultVendor());
    if (copy.GetDefaultNamespace() != prefs->GetDefaultNamespace())
        prefs->SetDefaultNamespace(copy.GetDefaultNamespace());
    // Runs after vendor and namespace have both been stored, because it reads them back from the
    // live preferences. It hands over the pair whether or not either changed.
    m_pKernelEditor->SetKernelDefaults(KernelDefaults{prefs->GetDefaultVendor(), prefs->GetDefaultNamespace()});
    if (copy.GetZephraMode() != prefs->GetZephraMode()) {
        m_pKernelEditor->SetZephraTarget(copy.GetZephraMode());
        prefs->SetZephraMode(copy.GetZephraMode());
    }
    if (copy.GetDefaultPremultiply() != prefs->GetDefaultPremultiply()) {
        prefs->SetDefaultPremultiply(copy.GetDefaultPremultiply());
        if (facade) facade->SetPremultiply(copy.GetDefaultPremultiply());
    }
    if (copy.GetAddAlphaChannel() != prefs->GetAddAlphaChannel()) {
        prefs->SetAddAlphaChannel(copy.GetAddAlphaChannel());
        if (facade) facade->SetAddAlphaChannel(copy.GetAddAlphaChannel());
    }
    if (copy.GetRenderOnIdle() != prefs->GetRenderOnIdle()) {
        m_bRenderOnIdle = copy.GetRenderOnIdle();
        // The frame counter has no preference of its own: it goes on and off with continuous
        // rendering.
        m_bFpsCounterOn = copy.GetRenderOnIdle();
        prefs->SetRenderOnIdle(copy.GetRenderOnIdle());
    }
    // Read by LoadImageFile at each load, so it applies from the next image on.
    prefs->SetDefaultPixelSize(copy.GetDefaultPixelSize());
    // The changes hold for this run either way; a refused file must not lose them silently.
    std::string why;
    if (!prefs->SaveToRegistry(&why)) {
        SetStatusBarText(0, "error saving preferences");
        DisplayError("error saving preferences\n" + wxString::FromUTF8(why));
    }
}

// Works out an absolute factor for the chosen entry and turns it into a relative step for the
// view. The fit entry may throw, but it does so before the view or the stored factor has changed.
void MainFrame::OnZoom(wxCommandEvent& event) {
    try {
        VNTGraphFacade* facade = App()->GetGraphFacade();
        float target = 1.0f;
        switch (event.GetId()) {
        case ID_ZOOM_50:
            target = 0.5f;
            break;
        case ID_ZOOM_100:
            target = 1.0f;
            break;
        case ID_ZOOM_200:
            target = 2.0f;
            break;
        case ID_ZOOM_400:
            target = 4.0f;
            break;
        default: {
            QEL::ImageDisplayBase* display = facade ? facade->GetImageDisplay() : nullptr;
            if (!display) throw QEL::InternalException(__FILE__, __LINE__, "no display node");
            // A display node without pixels means nothing has been rendered yet, so the fit gives
            // up before it divides by an image size.
            if (display->size().x == 0 || display->size().y == 0)
                throw QEL::InternalException(__FILE__, __LINE__, "the display node holds no image");
            // the display node holds only the part last rendered (with a
            // kernel, the visible region): the fit is the whole image's
            const QEL::size2 image = facade->ImageSize();
            const wxSize client = m_pGLWindow->GetClientSize();
            const float fy = float(client.y) / float(image.y);
            const float fx = float(client.x) / float(image.x);
            // The smaller ratio wins, so the whole image fits: a 1600x900 image in an 800x600 view
            // gives 0.5 across and about 0.67 down, and 0.5 is taken.
            target = fy <= fx ? fy : fx;
            break;
        }
        }
        // The view takes a step relative to its present scale: going from 0.5 to 2 asks for 4. The
        // stored factor has to be updated right after, or the next step would start from the wrong
        // scale.
        m_pGLWindow->zoom_by(target / m_fZoomFactor);
        m_fZoomFactor = target;
        Render(true);
    } catch (const QEL::ExceptionBase&) {
        DisplayError("Error rendering frame");
    }
}

void MainFrame::OnUpdateZoom(wxUpdateUIEvent& event) {
    VNTGraphFacade* facade = App()->GetGraphFacade();
    event.Enable(facade && facade->IsRunnable());
    // Exact comparison works here, because OnZoom stores these very constants and each is a power
    // of two that a float holds exactly.
    const float f = m_fZoomFactor;
    switch (event.GetId()) {
    case ID_ZOOM_50:
        event.Check(f == 0.5f);
        break;
    case ID_ZOOM_100:
        event.Check(f == 1.0f);
        break;
    case ID_ZOOM_200:
        event.Check(f == 2.0f);
        break;
    case ID_ZOOM_400:
        event.Check(f == 4.0f);
        break;
    default:
        // The fit entry is ticked for a factor that matches none of the fixed ones. A fit that
        // comes out at exactly 0.5 therefore ticks the 50% entry instead.
        event.Check(f != 0.5f && f != 1.0f && f != 2.0f && f != 4.0f);
        break;
    }
}

void MainFrame::OnTransformMode(wxCommandEvent& event) {
    switch (event.GetId()) {
    case ID_TRANSLATE:
        m_pGLWindow->SetTransformMode(ImageViewGL::TRANSLATE_MODE);
        break;
    case ID_ROTATE:
        m_pGLWindow->SetTransformMode(ImageViewGL::ROTATE_MODE);
        break;
    case ID_SCALE:
        m_pGLWindow->SetTransformMode(ImageViewGL::SCALE_MODE);
        break;
    default:
        // The remaining id is the home view. Only the view moves, so the image is drawn again
        // without running the filter.
        m_pGLWindow->home_view();
        Render(false);
        break;
    }
}

void MainFrame::OnUpdateTransformMode(wxUpdateUIEvent& event) {
    VNTGraphFacade* facade = App()->GetGraphFacade();
    event.Enable(facade && facade->IsRunnable());
    const int id = event.GetId();
    // Relies on the menu ids and the view's modes having the same order: rotate is 6068 - 6067 = 1
    // and has to equal the view's rotate mode. The home entry lies outside the range and gets no
    // tick.
    if (id >= ID_TRANSLATE && id <= ID_SCALE) event.Check(int(m_pGLWindow->transformMode()) == id - ID_TRANSLATE);
}

void MainFrame::OnPrecisionHint(wxCommandEvent& event) {
    // Indexed by the distance from the first precision id, 0 to 4, so the order has to follow the
    // menu: 6080 - 6076 = 4 picks float. Entries 1 and 2 both ask for 16 bits.
    static const QEL::ImageFilter::teOutputPrecisionHint hints[5] = {
        QEL::ImageFilter::PRECISION_8BIT, QEL::ImageFilter::PRECISION_16BIT, QEL::ImageFilter::PRECISION_16BIT,
        QEL::ImageFilter::PRECISION_DEFAULT, QEL::ImageFilter::PRECISION_FLOAT};
    if (VNTGraphFacade* facade = App()->GetGraphFacade())
        facade->SetOutputPrecisionHint(hints[event.GetId() - ID_PRECISION_FIRST]);
}

void MainFrame::OnUpdatePrecisionHint(wxUpdateUIEvent& event) {
    VNTGraphFacade* facade = App()->GetGraphFacade();
    if (!facade) return;
    const auto hint = facade->OutputPrecisionHint();
    switch (event.GetId() - ID_PRECISION_FIRST) {
    case 0:
        event.Check(hint == QEL::ImageFilter::PRECISION_8BIT);
        break;
    case 1:
        event.Check(hint == QEL::ImageFilter::PRECISION_16BIT);
        break;
    case 2:
        // Entries 1 and 2 set the same hint, which cannot tell which of them was chosen. Entry 1
        // carries the tick for both.
        event.Check(false);
        break;
    case 3:
        event.Check(hint == QEL::ImageFilter::PRECISION_DEFAULT);
        break;
    default:
        event.Check(hint == QEL::ImageFilter::PRECISION_FLOAT);
        break;
    }
}

void MainFrame::OnAbout(wxCommandEvent&) {
    AboutBox box(this); // runs modally while it is built
}

// Failure can show in four places: the program's path is unknown, the file is missing, the launch
// is refused at once, or the viewer fails later. The first three open a box directly; the last
// comes through a callback and has to wait its turn.
void MainFrame::OpenDocument(const std::string& name) {
    std::filesystem::path file;
    try {
        file = App()->GetApplicationPath() / "docs" / name;
    } catch (const QEL::InternalException&) {
        DisplayError("could not launch Morvane Dorvel Viewer");
        return;
    }
    // the program's message, and which file is missing
    if (!std::filesystem::exists(file)) {
        DisplayError(wxString::FromUTF8("could not launch Morvane Dorvel Viewer\nDocument not found: " + file.string()));
        return;
    }
    // The launcher finding no viewer is known only when it ends, with the
    // window going on meanwhile.
    wxWeakRef<MainFrame> self(this);
    // The callback can outlive the window, so it holds a weak reference that turns null when the
    // window is destroyed, and not a plain pointer.
    const auto failed = [self] {
        if (self)
            self->m_whenFree_.Run([self] {
                // Tested a second time because m_whenFree_ may hold this back until a frame or
                // another box is done, and the window can be gone by then.
                if (self) self->DisplayError("could not launch Morvane Dorvel Viewer");
            });
    };
    if (!LaunchDocumentViewer(file.string(), failed)) DisplayError("could not launch Morvane Dorvel Viewer");
}

// HTML pages beside the program, for the desktop's viewer
void MainFrame::OnLanguageReference(wxCommandEvent&) {
    OpenDocument("VantorLanguage10.html");
}
void MainFrame::OnTutorial(wxCommandEvent&) {
    OpenDocument("filter_writing_tutorial.html");
}

void MainFrame::OnInstructionsButton(wxCommandEvent& event) {
    // The buttons of the instructions panel go through the menu handlers, so the wait for a
    // running frame and the prompt about unsaved changes apply to them too.
    if (event.GetId() == ID_NEW_BUTTON)
        OnNewKernel(event);
    else
        OnOpenKernel(event);
}
