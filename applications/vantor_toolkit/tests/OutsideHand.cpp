/*
 * Starts a private X server and window manager for GUI tests, and drives the tested program
 * through separate X connections on separate threads. Test code queues steps on an OutsideHand.
 * Its thread takes them in order, finds the named window, makes it active and acts, while the
 * caller polls for the end and for the first failure under a mutex. WindowPinger measures on
 * another thread how long a window takes to answer pings. DISPLAY has to name the running server
 * before a hand or pinger is made, because both open their connection from it.
 */
#include "applications/vantor_toolkit/tests/OutsideHand.h"

// before the X headers, whose macros (None, Bool...) the toolkit's headers do not expect
#include <wx/utils.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "applications/vantor_toolkit/DisplayInput.h"
#include "applications/vantor_toolkit/tests/MainWindowGuiSupport.h"
#include "utilities/qel_png/PNG.h"

namespace vnttest {

using Clock = std::chrono::steady_clock;

namespace {

// A child that ends when this process does (the kernel sends the signal
// even when the process is killed), with its output thrown away. `*execError`
// is the errno of a program that could not be run, else 0.
pid_t startChild(const std::vector<std::string>& args, int keepFd, const std::string& display, int* execError) {
    *execError = 0;
    // closed by a successful exec; a failed one writes its errno there first
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *execError = errno;
        return -1;
    }
    // made before the fork: the child of a process with threads only execs
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        *execError = errno;
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        // Linux ties this signal to the thread that forked, so the caller has to be a thread that
        // lives as long as the child is needed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        // The child would otherwise inherit every open descriptor of the test process, among them
        // pipe ends whose closing someone waits for. With keepFd -1 only the report pipe is spared
        // here.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keepFd && fd != report[1]) close(fd);
        if (!display.empty()) setenv("DISPLAY", display.c_str(), 1); // asked for before any thread starts
        execvp(argv[0], argv.data());
        const int error = errno;
        if (write(report[1], &error, sizeof error) < 0) {
        }
        // _exit leaves out the exit handlers and the unwritten stdio buffers copied from the
        // parent, which must not run or be written a second time.
        _exit(127);
    }
    // While the parent held this end open, the read below would never see end of file after a
    // successful exec.
    close(report[1]);
    int error = 0;
    ssize_t n;
    do {
        n = read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    // A whole errno means the exec failed, and the dead child is reaped here. End of file (n is 0)
    // means the exec closed the pipe and the program runs.
    if (n == ssize_t(sizeof error)) {
        *execError = error;
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// How a child that is gone ended; empty while it still runs.
std::string howItEnded(pid_t pid) {
    int status = 0;
    // WNOHANG gives 0 while the child runs. Once it gives the pid the child is reaped, so the
    // reason is told only once: a later call returns the empty text again.
    if (waitpid(pid, &status, WNOHANG) != pid) return "";
    if (WIFEXITED(status)) return "it ended with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "it was ended by signal " + std::to_string(WTERMSIG(status));
    return "it ended";
}

// Kills and reaps the child. The check on pid matters because kill takes 0 and negative numbers,
// such as the -1 of a child that never started, for whole groups of processes.
void endChild(pid_t pid) {
    if (pid <= 0 || kill(pid, SIGKILL) != 0) return;
    waitpid(pid, nullptr, 0);
}

// Looks for the property that a window manager following the EWMH standard puts on the root window
// once it has taken over. Each call opens and closes a connection of its own, and a display that
// cannot be opened counts as no manager.
bool windowManagerRuns(const std::string& name) {
    Display* d = XOpenDisplay(name.c_str());
    if (!d) return false;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                          &count, &after, &data) == Success &&
                       count == 1;
    if (data) XFree(data);
    XCloseDisplay(d);
    return found;
}

// Words the error of a failed exec: ENOENT means the program was not found, and any other errno is
// given in the system's own words.
std::string notStarted(const std::string& what, int execError, const std::string& package) {
    const std::string install = " (package " + package + ", scripts/install-deps.sh)";
    if (execError == ENOENT) return what + " is not installed" + install;
    return what + " could not be run: " + std::strerror(execError) + install;
}

} // namespace

// Runs the server with -displayfd, which makes it choose a free display number and write it to the
// given descriptor. "99" and a newline on the pipe become the result ":99". On success *pid is the
// server; on any failure it stays -1 and a runtime_error tells why.
std::string StartDisplayServer(const std::vector<std::string>& command, const std::string& package,
                               std::chrono::seconds wait, pid_t* pid) {
    *pid = -1;
    const std::string what = "the X server " + command.at(0);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("no pipe for " + what);
    std::vector<std::string> args = command;
    args.push_back("-displayfd");
    args.push_back(std::to_string(fds[1]));
    int execError = 0;
    const pid_t server = startChild(args, fds[1], "", &execError);
    // With the server holding the only write end, its death closes the pipe and shows up as end of
    // file.
    close(fds[1]);
    if (server < 0) {
        close(fds[0]);
        throw std::runtime_error(notStarted(what, execError, package));
    }
    // The server writes its display number once it takes connections; it
    // is looked after meanwhile, for it may end instead.
    std::string number, ended;
    bool complete = false, closed = false;
    const Clock::time_point deadline = Clock::now() + wait;
    while (!complete && ended.empty() && Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // A pipe closed at the other end makes poll return at once, so after end of file it is no
        // longer asked and the short sleep below paces the loop until the server can be reaped.
        const int ready = closed ? 0 : poll(&p, 1, 100);
        if (ready > 0) {
            char c = 0;
            const ssize_t n = read(fds[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n == 1 && c != '\n') number += c;
            complete = n == 1 && c == '\n';
            closed = n <= 0;
        } else if (closed) {
            usleep(20000); // the pipe closed: the server is ending
        }
        if (!complete) ended = howItEnded(server);
    }
    close(fds[0]);
    if (complete && !number.empty()) {
        *pid = server;
        return ":" + number;
    }
    // Still running at the deadline, the server has to be killed here. In the other case
    // howItEnded has already reaped it, and its pid must not be signalled again.
    if (ended.empty()) {
        endChild(server);
        throw std::runtime_error(what + " did not start: no display after " + std::to_string(wait.count()) +
                                 " s (it was ended)");
    }
    throw std::runtime_error(what + " did not start: " + ended + " before it gave a display");
}

PrivateDisplay::PrivateDisplay() {
    // A loaded machine (sanitizer builds beside other work) can take far
    // longer than an idle one to start either.
    constexpr std::chrono::seconds kStartWait{120};
    // -noreset keeps the server from starting afresh when its last client leaves, which the short
    // connections of windowManagerRuns could otherwise bring about.
    name_ = StartDisplayServer({"Xvfb", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, "xvfb",
                               kStartWait, &server_);
    int execError = 0;
    manager_ = startChild({"openbox", "--sm-disable"}, -1, name_, &execError);
    if (manager_ < 0)
        throw std::runtime_error(notStarted("the window manager openbox", execError, "openbox"));
    // A started process is not yet a working manager, so the display is asked every 20 ms. A
    // manager that ends meanwhile is reported at once instead of after the full wait.
    const Clock::time_point wmDeadline = Clock::now() + kStartWait;
    while (!windowManagerRuns(name_)) {
        const std::string ended = howItEnded(manager_);
        if (!ended.empty())
            throw std::runtime_error("the window manager openbox did not start: " + ended);
        if (Clock::now() > wmDeadline) {
            endChild(manager_);
            throw std::runtime_error("the window manager openbox did not start: not on the display after " +
                                     std::to_string(kStartWait.count()) + " s (it was ended)");
        }
        usleep(20000);
    }
    // Set only when both the server and the manager are up. HandDisplay opens whatever display
    // this variable names.
    setenv("DISPLAY", name_.c_str(), 1);
}

PrivateDisplay::~PrivateDisplay() {
    // The toolkit may still hold its connection until the process ends: the
    // server and the manager end with the process (see startChild).
}

// The hand's own connection and the names it asks about.
struct HandDisplay {
    // Null when the display could not be opened. The other methods don't check it, so both threads
    // test it before they call them.
    Display* d = nullptr;
    Window root = 0;
    Atom clientList = 0, activeWindow = 0, wmName = 0, utf8 = 0, closeWindow = 0, windowType = 0, dialogType = 0;

    HandDisplay() {
        d = XOpenDisplay(nullptr);
        if (!d) return;
        root = DefaultRootWindow(d);
        clientList = XInternAtom(d, "_NET_CLIENT_LIST", False);
        activeWindow = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        wmName = XInternAtom(d, "_NET_WM_NAME", False);
        utf8 = XInternAtom(d, "UTF8_STRING", False);
        closeWindow = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
        windowType = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
        dialogType = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    }
    ~HandDisplay() {
        if (d) XCloseDisplay(d);
    }

    // Reads a list of windows or, with XA_ATOM as `kind`, of atoms from a property of `of`, or of
    // the root window when that is 0. A missing property or one of another type gives an empty
    // list.
    std::vector<Window> windows(Atom property, Window of = 0, Atom kind = XA_WINDOW) {
        std::vector<Window> result;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, of ? of : root, property, 0, 4096, False, kind, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32) {
            // Xlib hands over 32-bit items as an array of long, even where long has 64 bits, so
            // reading them as 32-bit integers would go wrong.
            const auto* ids = reinterpret_cast<const unsigned long*>(data);
            result.assign(ids, ids + count);
        }
        if (data) XFree(data);
        return result;
    }

    // Takes the UTF-8 title first and falls back to the older WM_NAME when that is missing or
    // empty. A window with neither gives an empty string.
    std::string title(Window w) {
        std::string result;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, wmName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
                Success &&
            data && format == 8)
            result.assign(reinterpret_cast<const char*>(data), count);
        if (data) XFree(data);
        if (result.empty()) {
            char* name = nullptr;
            if (XFetchName(d, w, &name) && name) result = name;
            if (name) XFree(name);
        }
        return result;
    }

    bool isDialog(Window w) {
        for (Window t : windows(windowType, w, XA_ATOM))
            if (t == dialogType) return true;
        return false;
    }

    // The newest shown top-level window of that name (see OutsideHand); 0 when none.
    Window find(const std::string& name) {
        // "box:Save Kernel File" looks among dialogs for a title that begins with "Save Kernel
        // File". A bare "box:" leaves an empty prefix, which matches any shown dialog. Without
        // "box:" dialogs and ordinary windows both count.
        const bool box = name.rfind("box:", 0) == 0;
        const std::string prefix = box ? name.substr(4) : name;
        const std::vector<Window> all = windows(clientList);
        // The manager lists windows in the order they were first mapped, so going backwards meets
        // the newest first.
        for (auto w = all.rbegin(); w != all.rend(); ++w) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(d, *w, &a) || a.map_state != IsViewable) continue;
            if (box && !isDialog(*w)) continue;
            if (title(*w).rfind(prefix, 0) == 0) return *w;
        }
        return 0;
    }

    // A request to the window manager goes to the root window with these two masks, which are the
    // ones a manager listens with. The flush matters because callers may sleep next without
    // another Xlib call.
    void sendToRoot(Atom message, Window w, long first) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = message;
        e.xclient.format = 32;
        e.xclient.data.l[0] = first;
        e.xclient.data.l[1] = CurrentTime;
        e.xclient.data.l[2] = 2; // asked for by a pager: the manager complies
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(d);
    }

    // The window gets the keyboard, as a click on it would give it.
    bool activate(Window w) {
        // Asks again every 50 ms until the manager itself names the window as active, for at most
        // 10 seconds. Faked keys go to whatever has the focus, so acting before this is confirmed
        // could send them to another window.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            const std::vector<Window> active = windows(activeWindow);
            if (!active.empty() && active[0] == w) return true;
            sendToRoot(activeWindow, w, 2);
            usleep(50000);
        }
        return false;
    }

    void key(KeySym sym, bool down) {
        const KeyCode code = XKeysymToKeycode(d, sym);
        if (code) XTestFakeKeyEvent(d, code, down, CurrentTime);
    }

    // Splits "ctrl+q" at the plus into the modifier Control_L and the key q. A modifier other than
    // "ctrl" and "alt" counts as Shift, and the last part has to be an X key symbol name such as
    // "Return" or "Escape".
    bool press(const std::string& keys) {
        std::vector<KeySym> modifiers;
        std::string rest = keys;
        for (;;) {
            const std::size_t plus = rest.find('+');
            if (plus == std::string::npos || plus == 0) break;
            const std::string m = rest.substr(0, plus);
            modifiers.push_back(m == "ctrl" ? XK_Control_L : m == "alt" ? XK_Alt_L : XK_Shift_L);
            rest = rest.substr(plus + 1);
        }
        const KeySym sym = XStringToKeysym(rest.c_str());
        // Checked before anything goes down, so an unknown key leaves no modifier held.
        if (sym == NoSymbol || !XKeysymToKeycode(d, sym)) return false;
        for (KeySym m : modifiers) key(m, true);
        key(sym, true);
        key(sym, false);
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) key(*m, false);
        XSync(d, False);
        return true;
    }

    bool type(const std::string& text) {
        for (unsigned char c : text) {
            const KeySym sym = c; // printable ASCII: the key symbol is the character
            const KeyCode code = XKeysymToKeycode(d, sym);
            if (!code) return false;
            // The key's unshifted symbol is compared with the wanted one. For "A" the key gives
            // "a", which differs, so Shift is held; for "a" they are equal and it is not.
            const bool shift = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
            if (shift) key(XK_Shift_L, true);
            key(sym, true);
            key(sym, false);
            if (shift) key(XK_Shift_L, false);
            XSync(d, False);
            usleep(2000);
        }
        return true;
    }

    // Writes the whole screen, not just the window of the step, as a PNG file.
    bool shot(const std::string& path) {
        usleep(300000); // the window draws itself after it is shown
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, root, &a)) return false;
        XImage* image = XGetImage(d, root, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!image) return false;
        std::vector<unsigned char> rgb(std::size_t(a.width) * std::size_t(a.height) * 3);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                // Rows lie one after another without padding, three bytes a pixel. On a screen
                // 1280 wide, x = 2 in row y = 1 starts at byte (1280 + 2) * 3 = 3846.
                unsigned char* o = &rgb[(std::size_t(y) * std::size_t(a.width) + std::size_t(x)) * 3];
                // Takes the pixel as 0xRRGGBB, the usual layout at the depth of 24 that
                // PrivateDisplay asks for: 0x336699 gives 0x33, 0x66 and 0x99.
                o[0] = (p >> 16) & 255;
                o[1] = (p >> 8) & 255;
                o[2] = p & 255;
            }
        XDestroyImage(image);
        QEL::PixelView view;
        view.pixels = rgb.data();
        view.width = a.width;
        view.height = a.height;
        view.channels = 3;
        view.rowBytes = std::size_t(a.width) * 3;
        return QEL::writePNG(path, view);
    }

    // What the window manager sends a window whose close box was clicked.
    void askToClose(Window w) {
        // Goes straight to the window and not through the manager, so it also works while the
        // server is grabbed and the manager gets no service.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
        XSync(d, False);
    }

    // `act` while the server serves this connection alone, `milliseconds` in.
    bool whileServerBusy(int milliseconds, std::atomic<bool>* busy, const std::function<bool()>& act) {
        // The sync returns once the server has carried out the grab, so `busy` turns true only
        // when other clients are already held up. It isn't set back here. The sync at the end
        // likewise makes sure the grab is over before the step counts as done.
        XGrabServer(d);
        XSync(d, False);
        busy->store(true);
        usleep(useconds_t(milliseconds) * 1000);
        const bool done = act();
        XUngrabServer(d);
        XSync(d, False);
        return done;
    }

    bool click(Window w, double xFraction, int pixelsAboveBottom) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, w, &a)) return false;
        int x = 0, y = 0;
        Window child = 0;
        // The point is counted from the window's left and bottom edges, then turned into screen
        // coordinates for the faked pointer. With 0.5 and 18, a window of 300 by 120 is clicked at
        // (150, 102) inside it.
        XTranslateCoordinates(d, w, root, int(a.width * xFraction), a.height - pixelsAboveBottom, &x, &y, &child);
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XSync(d, False);
        usleep(50000); // the button notices the pointer before it is pressed
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XSync(d, False);
        usleep(30000);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
        return true;
    }
};

// run() uses the other members as soon as the thread starts, so thread_ has to be initialised
// after them, which the order of declaration in the class decides.
OutsideHand::OutsideHand()
    : thread_([this] { run(); }) {}

// Drops the steps still waiting. A search for a window is cut short, but an act already begun is
// finished, because join waits for it.
OutsideHand::~OutsideHand() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        steps_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

void OutsideHand::add(Step step) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        steps_.push_back(std::move(step));
    }
    changed_.notify_all();
}

void OutsideHand::Press(const std::string& title, const std::string& keys) {
    add({title, [keys](HandDisplay& d, unsigned long) { return d.press(keys); }});
}

// The sleep comes after run() has found and activated the window, so that work does not delay the
// key unless `at` has already passed. `sent` gets the steady clock's ticks just before the key
// goes out, and has to outlive the step.
void OutsideHand::PressAt(const std::string& title, const std::string& keys, std::chrono::steady_clock::time_point at,
                          std::atomic<std::chrono::steady_clock::rep>* sent) {
    add({title, [=](HandDisplay& d, unsigned long) {
             std::this_thread::sleep_until(at);
             sent->store(std::chrono::steady_clock::now().time_since_epoch().count());
             return d.press(keys);
         }});
}

void OutsideHand::Type(const std::string& title, const std::string& text) {
    add({title, [text](HandDisplay& d, unsigned long) { return d.type(text); }});
}

void OutsideHand::Click(const std::string& title, double xFraction, int pixelsAboveBottom) {
    add({title, [=](HandDisplay& d, unsigned long w) { return d.click(w, xFraction, pixelsAboveBottom); }});
}

void OutsideHand::CloseBox(const std::string& title) {
    add({title, [](HandDisplay& d, unsigned long w) {
             // The manager gets this request and asks the window to close, as for a click on its
             // close box. This message carries its time stamp as the first value.
             d.sendToRoot(d.closeWindow, w, CurrentTime);
             return true;
         }});
}

void OutsideHand::WaitGone(const std::string& title) {
    // run() doesn't call the act of a step with waitGone set, so none is given. The last false
    // leaves LastActed at the answer before it, from which tests measure how fast a box closed.
    add({title, nullptr, true, false});
}

void OutsideHand::Shot(const std::string& title, const std::string& path) {
    add({title, [path](HandDisplay& d, unsigned long) { return d.shot(path); }, false, false});
}

void OutsideHand::Activate(const std::string& title) {
    // Nothing is left to do here, for run() makes the window active before it calls any act.
    add({title, [](HandDisplay&, unsigned long) { return true; }, false, false});
}

void OutsideHand::PressWhileServerBusy(const std::string& title, const std::string& keys, int milliseconds,
                                       std::atomic<bool>* busy) {
    add({title, [=](HandDisplay& d, unsigned long) {
             // run() finds and activates the window before the grab begins. It could not be done
             // inside, since activation needs the manager, which is not served then.
             return d.whileServerBusy(milliseconds, busy, [&] { return d.press(keys); });
         }});
}

void OutsideHand::CloseRequestWhileServerBusy(const std::string& title, int milliseconds, std::atomic<bool>* busy) {
    add({title, [=](HandDisplay& d, unsigned long w) {
             return d.whileServerBusy(milliseconds, busy, [&] {
                 d.askToClose(w);
                 return true;
             });
         }});
}

void OutsideHand::CountBoxes(const std::string& title, std::vector<int>* counts) {
    // The hand's thread appends to `counts`, so the caller may read it only after Done() is true.
    // A window matching `title` has to be up, or the step fails without a count.
    add({title,
         [counts](HandDisplay& d, unsigned long) {
             int shown = 0;
             for (Window w : d.windows(d.clientList)) {
                 XWindowAttributes a;
                 if (XGetWindowAttributes(d.d, w, &a) && a.map_state == IsViewable && d.isDialog(w)) ++shown;
             }
             counts->push_back(shown);
             return true;
         },
         false, false});
}

// Also true after a failure, which empties the queue, so callers ask Failed() as well.
bool OutsideHand::Done() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return steps_.empty() && !busy_;
}

// The first failure stays for the life of the hand. `why` is written in either case and is empty
// when nothing has failed.
bool OutsideHand::Failed(std::string* why) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (why) *why = failure_;
    return !failure_.empty();
}

Clock::time_point OutsideHand::LastActed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastActed_;
}

void OutsideHand::run() {
    // Opened, used and closed on this thread alone, so the connection is not shared with the
    // toolkit or the caller.
    HandDisplay display;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || !steps_.empty(); });
        if (quit_) return;
        Step step = std::move(steps_.front());
        steps_.pop_front();
        // Set under the same lock that takes the step off the queue. Otherwise Done() could find
        // the queue empty while the step was still to be carried out.
        busy_ = true;
        // A step can take a minute or more, and meanwhile the caller must be able to add steps and
        // poll Done() without blocking.
        lock.unlock();
        std::string failure;
        if (!display.d) {
            failure = "the hand has no display";
        } else {
            // a box of a slow build takes its time to come
            const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
            Window w = 0;
            for (;;) {
                w = display.find(step.title);
                // An ordinary step stops looking once there is a window; one with waitGone stops
                // once there is none. At the deadline both go on with whatever was found last, and
                // the checks below turn that into a failure.
                if ((w != 0) != step.waitGone || Clock::now() > deadline) break;
                usleep(20000);
                std::lock_guard<std::mutex> quitting(mutex_);
                if (quit_) break;
            }
            if (step.waitGone) {
                if (w) failure = "the window \"" + step.title + "\" stayed";
            } else if (!w) {
                failure = "no window \"" + step.title + "\" came";
            } else if (!display.activate(w)) {
                failure = "the window \"" + step.title + "\" did not become active";
            } else if (!step.act(display, w)) {
                failure = "could not act on \"" + step.title + "\"";
            }
        }
        lock.lock();
        busy_ = false;
        if (step.acts) lastActed_ = Clock::now();
        if (!failure.empty() && failure_.empty()) failure_ = failure;
        // Later steps build on this one, and their keys could land in the wrong window. Steps
        // added after this point do run, though failure_ keeps the first reason.
        if (!failure.empty()) steps_.clear();
    }
}

WindowPinger::WindowPinger(const std::string& title)
    : title_(title), thread_([this] { run(); }) {}

// No wake-up is needed, as run() looks at quit_ at least every few milliseconds while it searches
// or pings.
WindowPinger::~WindowPinger() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    thread_.join();
}

void WindowPinger::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Pings already under way belong to the old generation, so their late answers don't count
    // towards the new measurement.
    ++generation_;
    longest_ = 0;
    answered_ = 0;
    oldestUnanswered_ = {};
}

// Gives milliseconds, or -1 when the window was never found. A ping still unanswered counts with
// its age so far: with a longest answer of 12 ms and a ping sent 800 ms ago the result is about
// 800, so a hang shows before it ends.
double WindowPinger::LongestWait() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lost_) return -1;
    double longest = longest_;
    if (oldestUnanswered_ != Clock::time_point{})
        longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - oldestUnanswered_).count());
    return longest;
}

int WindowPinger::Answered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
}

void WindowPinger::run() {
    HandDisplay display;
    Window w = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (display.d && !w && Clock::now() < deadline) {
        w = display.find(title_);
        if (!w) usleep(20000);
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_) return;
    }
    if (!w) {
        std::lock_guard<std::mutex> lock(mutex_);
        lost_ = true;
        return;
    }
    Display* d = display.d;
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    // the answers go to the root window, to whoever listens there
    XSelectInput(d, display.root, SubstructureNotifyMask);
    struct Sent {
        Clock::time_point at;
        unsigned long generation;
    };
    std::map<long, Sent> sent; // by the number a ping carries as its time
    long next = 1;
    for (;;) {
        unsigned long generation = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (quit_) return;
            generation = generation_;
        }
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(ping);
        // The program sends this value back unchanged, which lets an answer be matched to its
        // ping.
        e.xclient.data.l[1] = next;
        e.xclient.data.l[2] = long(w);
        XSendEvent(d, w, False, NoEventMask, &e);
        XFlush(d);
        sent[next++] = Sent{Clock::now(), generation};
        // answers for 5 ms, then the next ping
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(5);
        for (;;) {
            while (XPending(d)) {
                XEvent a;
                XNextEvent(d, &a);
                if (a.type != ClientMessage || a.xclient.message_type != protocols ||
                    Atom(a.xclient.data.l[0]) != ping || Window(a.xclient.data.l[2]) != w)
                    continue;
                const auto it = sent.find(a.xclient.data.l[1]);
                if (it == sent.end()) continue; // the window manager's own
                const double waited = std::chrono::duration<double, std::milli>(Clock::now() - it->second.at).count();
                const unsigned long of = it->second.generation;
                // An answer to ping 5 also removes 3 and 4 if they are still there. The wait and
                // the generation are copied first because the erase invalidates the iterator.
                sent.erase(sent.begin(), std::next(it)); // answers come in order
                std::lock_guard<std::mutex> lock(mutex_);
                if (of != generation_) continue;
                longest_ = std::max(longest_, waited);
                ++answered_;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                oldestUnanswered_ = {};
                // The map is ordered by number, so the first ping of the current generation is the
                // oldest one waiting. With none, the cleared time tells LongestWait to add
                // nothing.
                for (const auto& [number, s] : sent)
                    if (s.generation == generation_) {
                        oldestUnanswered_ = s.at;
                        break;
                    }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) break;
            // Xlib may already have read events into its own queue, where poll cannot see them, so
            // XPending has to be drained before this wait.
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, int(left));
        }
    }
}

int QueuedKeyPresses() {
    return DisplayInputLook().Look(false).keyPresses;
}

bool QueuedCloseRequest() {
    return DisplayInputLook().Look(false).closeRequest;
}

// Returns an empty string once the key waits in the program's queue, else the reason. The caller's
// thread only sleeps here and handles no events, so the key is still unread on return. One limit
// of 60 seconds covers both waits.
std::string PressUntilQueued(OutsideHand& hand, const std::string& title, const std::string& keys) {
    const int before = QueuedKeyPresses();
    hand.Press(title, keys);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (!hand.Done()) {
        if (Clock::now() > deadline) return "the hand did not act";
        usleep(5000);
    }
    std::string why;
    if (hand.Failed(&why)) return why;
    // Only a rise counts: with two key presses queued before, it waits for a third.
    while (QueuedKeyPresses() <= before) {
        if (Clock::now() > deadline) return "the key never reached the program";
        usleep(5000);
    }
    return "";
}

::testing::AssertionResult ActivateShownWhole(OutsideHand& hand, const std::string& title, MainFrame* frame) {
    // Unlike PressUntilQueued this keeps the program's events going while it waits, so the window
    // can answer the manager and draw itself. Activation comes first, then the wait for the full
    // size.
    hand.Activate(title);
    if (!pumpUntil([&] { return hand.Done(); }, 60))
        return ::testing::AssertionFailure() << "the window was not made active";
    std::string why;
    if (hand.Failed(&why)) return ::testing::AssertionFailure() << why;
    if (!WaitForFullView(frame)) return ::testing::AssertionFailure() << "the window was not shown at its full size";
    return ::testing::AssertionSuccess();
}

} // namespace vnttest
