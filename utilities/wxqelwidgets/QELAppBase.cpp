/*
 * Brings up the libraries a program needs, runs its event loop and takes the libraries down again.
 * The start goes from YOL up to the program's own nodes and sets a flag at its end; the shut-down
 * does nothing without that flag and otherwise walks back down to YOL. Both write to one trace,
 * which shows the order of the steps. A failed start goes on to the caller, a failed filter load
 * becomes a message in the main window if there is one, and an exception out of the event loop
 * turns into exit code 1.
 */
#include "utilities/wxqelwidgets/QELAppBase.h"

#include <cstdio>
#include <wx/msgdlg.h>

#include "clx/CLX.h"
#include "dravel/Library.h"
#include "lumetra/Library.h"
#include "nimbra_filters/Library.h"
#include "pellor/VideoMemory.h"
#include "qel_core/Exceptions.h"
#include "qel_core/YOLGetAddress.h"
#include "qel_ogl/Library.h"
#include "tansic/Library.h"
#include "utilities/lumetra_utils/LumetraUtils.h"
#include "utilities/lumetra_utils/NimbraProgramLoader.h"
#include "utilities/lumetra_utils/YOLHost.h"
#include "utilities/wxqelwidgets/DebugBoxes.h"
#include "utilities/wxqelwidgets/MainFrameBase.h"

extern "C" void QELFatalErrorCallback(void) {
    wxMessageBox(kYOLFatalErrorText, kYOLFatalErrorCaption, wxOK | wxICON_EXCLAMATION);
}

QELAppBase::QELAppBase() = default;
QELAppBase::~QELAppBase() = default;

void QELAppBase::InitializeYOL_CLX_QEL(QEL::OGL::Context* viewContext, bool cpuMode, bool cpuFallback) {
    const QEL::YOLGetAddressProc proc = InitializeYOL(0, 0, &QELFatalErrorCallback);
    m_LibraryTrace_.push_back("YOL");
    // A null address getter means that YOL did not start; it is terminated all the same, so the
    // trace then reads "YOL", "-YOL".
    if (!proc) {
        TerminateYOL();
        m_LibraryTrace_.push_back("-YOL");
        throw QEL::InternalException(__FILE__, __LINE__, "The base library YOL could not be started.");
    }
    CLXStartup(reinterpret_cast<YOLGetAddressProc>(proc), 0);
    m_LibraryTrace_.push_back("CLX");
    QEL::SetYOLGetAddressProc(proc);
    try {
        // The starters are locals of the try block, so an exception destroys them in reverse order
        // before the handler runs. Those stops leave no entry in the trace: if tansic throws,
        // "dravel" is followed directly by "-CLX".
        QEL::OGL::AutoInitializer ogl(viewContext);
        m_LibraryTrace_.push_back("qel_ogl");
        QEL::Dravel::AutoInitializer dravel;
        m_LibraryTrace_.push_back("dravel");
        QEL::Tansic::AutoInitializer tansic;
        m_LibraryTrace_.push_back("tansic");
        const QEL::VideoMemory::Configuration configuration;
        // In CPU mode only lumetra goes without the context; qel_ogl has already been given it.
        QEL::Lumetra::AutoInitializer lumetra(cpuMode ? nullptr : viewContext, configuration, cpuFallback);
        m_LibraryTrace_.push_back("lumetra");
        QEL::NimbraFilters::AutoInitializer nimbra;
        m_LibraryTrace_.push_back("nimbra_filters");
        // Virtual, and called while the starters still own their libraries: an override that
        // throws undoes the whole start.
        RegisterProgramNodes();
        m_LibraryTrace_.push_back("program nodes");
        // Released only after the last step that can fail. From here on the libraries outlive this
        // scope, and TerminateYOL_CLX_QEL has to stop them.
        ogl.release();
        dravel.release();
        tansic.release();
        lumetra.release();
        nimbra.release();
    } catch (...) {
        // the starters above have stopped their libraries; YOL and CLX follow
        CLXShutdown();
        m_LibraryTrace_.push_back("-CLX");
        QEL::SetYOLGetAddressProc(nullptr);
        TerminateYOL();
        m_LibraryTrace_.push_back("-YOL");
        throw;
    }
    m_bLibrariesRunning_ = true;
}

void QELAppBase::AnswerBoxesInDebugMode() {
    // Needs m_bDebug_ set beforehand; a repeated call keeps the existing object.
    if (m_bDebug_ && !m_debugBoxes_) m_debugBoxes_ = std::make_unique<DebugBoxes>([this] { m_bDebugFailed_ = true; });
}

void QELAppBase::RegisterProgramNodes() {
    QEL::Lumetra::initializeLumetraUtils();
}

void QELAppBase::TerminateYOL_CLX_QEL() {
    if (!m_bLibrariesRunning_) return;
    // Cleared before the first stop, so a second call returns at once.
    m_bLibrariesRunning_ = false;
    // each stop is tried even when an earlier one fails
    auto stop = [this](const char* name, auto&& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "stopping %s: %s\n", name, e.what());
        }
        // Also reached after a caught failure or when the library was not running: "-lumetra"
        // means that the stop was tried, not that it succeeded.
        m_LibraryTrace_.push_back(std::string("-") + name);
    };
    stop("nimbra_filters", [] {
        if (QEL::NimbraFilters::Library::isInitialized()) QEL::NimbraFilters::Library::terminate();
    });
    stop("lumetra", [] {
        if (QEL::Lumetra::Library::isInitialized()) QEL::Lumetra::Library::terminate();
    });
    stop("tansic", [] {
        if (QEL::Tansic::Library::isInitialized()) QEL::Tansic::Library::terminate();
    });
    stop("dravel", [] {
        if (QEL::Dravel::Library::isInitialized()) QEL::Dravel::Library::terminate();
    });
    stop("qel_ogl", [] {
        if (QEL::OGL::Library::isExtensionatorInitialized()) QEL::OGL::Library::terminateExtensionator();
    });
    stop("CLX", [] { CLXShutdown(); });
    // The getter came from YOL, so it is withdrawn before YOL ends.
    QEL::SetYOLGetAddressProc(nullptr);
    stop("YOL", [] { TerminateYOL(); });
}

std::filesystem::path QELAppBase::GetApplicationPath() {
    if (m_ApplicationPath_.empty()) {
        std::error_code error;
        // The link names the executable itself, so /opt/tool/bin/app yields /opt/tool/bin. The
        // result is kept for later calls.
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error || exe.empty())
            throw QEL::InternalException(__FILE__, __LINE__, "could not allocate buffer for file system path");
        m_ApplicationPath_ = exe.parent_path().string();
    }
    return std::filesystem::path(m_ApplicationPath_);
}

int QELAppBase::ExecuteCardprobe(std::string&) {
    return 0;
}

void QELAppBase::LoadNimbraFilesAndMetadata() {
    MainFrameBase* frame = AppMainFrame();
    try {
        // Relative to the working directory, not to GetApplicationPath().
        const std::filesystem::path folder("../../../../source/nimbra/");
        if (!std::filesystem::exists(folder)) {
            if (frame) frame->DisplayError("Vantor path invalid");
            return;
        }
        QEL::NimbraFilters::LoadNimbraPrograms(boost::filesystem::path(folder.string()), &m_LoadErrors_);
    } catch (const QEL::ExceptionBase& e) {
        if (frame) frame->DisplayError(wxString("QEL Error loading Vantor files: ") + wxString::FromUTF8(e.what()));
    } catch (...) {
        if (frame) frame->DisplayError("Error loading Vantor files");
    }
}

int QELAppBase::OnRun() {
    int result = 0;
    bool caught = false;
    try {
        result = wxApp::OnRun();
    } catch (...) {
        caught = true;
        if (m_bDebug_) {
            std::string why = "an unknown error";
            try {
                // Rethrows the exception being handled, just to sort it by type; one not derived
                // from std::exception keeps the default text.
                throw;
            } catch (const std::exception& e) {
                why = e.what();
            } catch (...) {
            }
            std::fprintf(stderr, "The debug run failed: %s\n", why.c_str());
            m_bDebugFailed_ = true;
        } else {
            wxMessageDialog box(nullptr, "Unhandled Exception Caught!", "Fatal Error!", wxOK | wxICON_EXCLAMATION);
            box.ShowModal();
        }
    }
    // A debug run ignores the event loop's own result: a result of 3 with no recorded failure
    // still exits with 0.
    if (m_bDebug_) return m_bDebugFailed_ ? 1 : 0;
    // a run ended by an escaped exception is a failed run
    return caught ? 1 : result;
}
