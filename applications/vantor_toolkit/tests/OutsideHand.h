// Driving the program from outside, as a user at the display does: an X
// server of the test process's own with a window manager on it, and a hand
// that finds windows by their titles and gives them real key presses and
// clicks through the X test extension, on its own connection and thread, so
// it acts while the program sits in a box's event loop or a frame's wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class MainFrame;

namespace vnttest {

struct HandDisplay;

// Starts a display server: `command` with "-displayfd N" after it, to which
// the server writes its display number once it takes connections. Returns
// the display (":N") and the server's process in `*pid`; otherwise throws
// std::runtime_error saying what happened: the program is not installed
// (naming `package`), it ended (its status, or the signal) before it gave a
// display, or it gave none within `wait` (it is then ended).
std::string StartDisplayServer(const std::vector<std::string>& command, const std::string& package,
                               std::chrono::seconds wait, pid_t* pid);

// Starts an X server on a free display and a window manager on it, and
// points DISPLAY there; both end with the object (and with the process).
class PrivateDisplay {
public:
    PrivateDisplay(); // throws std::runtime_error saying what went wrong
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    const std::string& name() const { return name_; }

private:
    pid_t server_ = -1;
    pid_t manager_ = -1;
    std::string name_;
};

// Steps are done one after the other on the hand's thread. A step waits
// for its window to be shown, makes it the active window, then acts. A
// window is named by the start of its title; "box:" before it asks for a
// dialog window (the toolkit's message boxes may have no title at all, so
// "box:" alone is the newest box shown).
class OutsideHand {
public:
    OutsideHand();
    ~OutsideHand(); // drops the steps not begun
    OutsideHand(const OutsideHand&) = delete;
    OutsideHand& operator=(const OutsideHand&) = delete;

    // Keys as "Escape", "Return", "alt+n", "ctrl+q" (X key names).
    void Press(const std::string& title, const std::string& keys);
    // Presses the keys at a given time (or as soon after as the window is
    // active), and stores when they went to the server in `*sent`.
    void PressAt(const std::string& title, const std::string& keys, std::chrono::steady_clock::time_point at,
                 std::atomic<std::chrono::steady_clock::rep>* sent);
    // Types the text into the window's focused field.
    void Type(const std::string& title, const std::string& text);
    // Clicks the first mouse button at a place of the window: a fraction of
    // its width, and pixels above its bottom edge.
    void Click(const std::string& title, double xFraction, int pixelsAboveBottom);
    // Asks the window manager to close the window, as its close box does.
    void CloseBox(const std::string& title);
    // Waits until no window with the title is shown.
    void WaitGone(const std::string& title);
    // Saves the whole screen as a PNG once the window is shown and drawn.
    void Shot(const std::string& title, const std::string& path);
    // Makes the window the active one, and nothing else.
    void Activate(const std::string& title);
    // While the display server is busy with what a program has sent (a
    // frame's drawing), a key pressed then, or the window manager's request
    // to close a window, reaches the program only once it is done. The hand
    // makes it so: it holds the server for itself (sets `*busy` once it
    // does), gives the keys, or asks the window to close as the window
    // manager does, `milliseconds` later and lets the server go on.
    void PressWhileServerBusy(const std::string& title, const std::string& keys, int milliseconds,
                              std::atomic<bool>* busy);
    void CloseRequestWhileServerBusy(const std::string& title, int milliseconds, std::atomic<bool>* busy);
    // Once the window is shown, adds to `counts` how many dialog windows are
    // shown on the display (read `counts` once Done() says so).
    void CountBoxes(const std::string& title, std::vector<int>* counts);

    // True once every step given so far is done; false when one failed (its
    // window never came) or `timeout` passed first. The GUI thread must go
    // on handling events meanwhile: call this from there between pumps.
    bool Done() const;
    bool Failed(std::string* why = nullptr) const;
    // When the last step that pressed, typed or clicked did so.
    std::chrono::steady_clock::time_point LastActed() const;

private:
    struct Step {
        std::string title;
        std::function<bool(HandDisplay&, unsigned long window)> act;
        bool waitGone = false;
        bool acts = true; // counts for LastActed
    };
    void add(Step step);
    void run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Step> steps_;
    bool busy_ = false;
    bool quit_ = false;
    std::string failure_;
    std::chrono::steady_clock::time_point lastActed_;
    std::thread thread_;
};

// Pings a window as a window manager does (_NET_WM_PING), every few
// milliseconds, on a connection and a thread of its own: the window answers
// a ping only when its program handles events, so the longest wait for an
// answer is the longest time the window did not answer.
class WindowPinger {
public:
    explicit WindowPinger(const std::string& title); // the shown window whose title starts so
    ~WindowPinger();
    WindowPinger(const WindowPinger&) = delete;
    WindowPinger& operator=(const WindowPinger&) = delete;

    // Forgets the waits so far: pings sent from now on count.
    void Reset();
    // The longest a ping sent since Reset waited for its answer, in
    // milliseconds (one still unanswered counts up to now); 0 before the
    // first answer, -1 when the window or the display was not found.
    double LongestWait() const;
    // Pings answered since Reset.
    int Answered() const;

private:
    void run();

    std::string title_;
    mutable std::mutex mutex_;
    bool quit_ = false;
    bool lost_ = false;
    unsigned long generation_ = 0; // pings of an older one do not count
    double longest_ = 0;
    int answered_ = 0;
    std::chrono::steady_clock::time_point oldestUnanswered_{};
    std::thread thread_;
};

// What has reached the program's own display connection and waits there to
// be handled (on the GUI thread; nothing is taken off): key presses, and the
// window manager's requests to close a window (as its close box sends).
int QueuedKeyPresses();
bool QueuedCloseRequest();

// Presses the keys (one key, modifiers aside) and returns once the press
// waits in the program's own queue; no event is handled meanwhile, so the
// program is still where it was. Empty, or what went wrong.
std::string PressUntilQueued(OutsideHand& hand, const std::string& title, const std::string& keys);

// Makes the main window (titled `title`) the active one and waits until the
// window manager shows it at its full size, so that the keys that follow
// reach it and its frames cover the whole view.
::testing::AssertionResult ActivateShownWhole(OutsideHand& hand, const std::string& title, MainFrame* frame);

} // namespace vnttest
