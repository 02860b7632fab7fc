#pragma once
// What the main window may run, and what it runs next. Frames, the ways out
// asked for during a frame, the commands held while it rendered, the boxes
// and the slow-kernel notice all wait for each other; the window reports
// what happens to this object and does what it answers, so the order is
// decided in one place:
//   - no frame starts while one renders, while a box is open, while a way
//     out is being decided, while held commands wait or run, while the
//     slow-kernel notice waits, or before the view has its real size;
//   - after a frame: a way out first, then the held commands one at a time
//     (each once the box of the one before has closed), then the notice,
//     then at most one owed frame, then continuous rendering;
//   - a filter the user stopped stays stopped until the user runs it: a
//     frame asked for meanwhile only redraws the view;
//   - a confirmed save renders the whole output as a frame does: it starts
//     when nothing is in the way (before held commands, which may include
//     the one that asked for it), runs for a stopped filter too, and
//     nothing else starts until it is over;
//   - the commands held during a save run after it, and until the last of
//     them has run, what they say comes after how the save ended.
// Plain logic, no GUI library: its tests drive it through sequences of events.
#include <functional>

class FrameRule {
public:
    // A way out asked for while a frame rendered (it stopped the frame):
    // taken once the frame has ended. Later ones weigh more.
    enum class WayOut { Nothing, New, Open, Exit, Close, ForceClose };
    // What the window does next.
    enum class Next {
        Nothing,
        WayOut, // the way out asked for during the frame
        Save, // the save confirmed last: its render, its file and any question on the way
        HeldCommand, // the first command held during a frame
        SlowNotice, // the slow-kernel notice
        OwedFrame, // the frame asked for while the rule held it back
        IdleFrame, // the next frame of continuous rendering
        AnswerInput // a key or a close request came before that frame: answer it first
    };
    // The answer to a frame asked for (the window's Render with processing).
    enum class Asked {
        Start, // the frame starts now
        Owed, // held back; it runs when its turn comes
        RedrawOnly, // the user stopped the filter: the view is only drawn again
        Inside // asked from inside the frame's own wait: that frame shows the state when it ends
    };
    // What the window knows of its graph when it asks.
    struct Graph {
        bool renderOnIdle = false; // continuous rendering is on
        bool runnable = false; // the graph can process a frame
        bool hasFilter = false; // a kernel's filter is in the graph
    };

    // Events, as the window reports them.
    void ViewReady(); // the view has its real size
    void FrameStarted(); // after Asked::Start
    void FrameEnded();
    // The user stopped the filter (Escape, or a way out that stopped the
    // frame): nothing owed runs, and the notice is disarmed.
    void Stopped();
    // The user runs the filter (Run, a kernel put into the graph, a parameter changed).
    void Ran();
    void CommandHeld();
    void BoxOpened();
    void BoxClosed();
    // The frame rate fell below the threshold while the read-out was armed.
    void SlowKernel();
    void AskWayOut(WayOut what);
    // A save of the output image was confirmed; it waits for its turn.
    void SaveAsked();
    // The close went through: nothing more starts.
    void Closing();
    // The window starts the step WhatNext answered, and reports its end
    // (a way out, a held command and a save last beyond the call).
    void Begin(Next step);
    void End(Next step);

    // Questions.
    Asked FrameAsked(const Graph& graph);
    bool MayStartFrame() const;
    // A box that comes from outside the window's own commands (the document
    // viewer failing to start) may open now.
    bool MayOpenBox() const;
    // Escape between frames stops the filter: a frame would follow.
    bool EscapeStops(const Graph& graph) const;
    // `inputWaiting` is asked only when a frame would start.
    Next WhatNext(const Graph& graph, const std::function<bool()>& inputWaiting = {}) const;

    // A frame or a save renders: Escape and the ways out stop either.
    bool FrameRendering() const { return rendering_ || saving_; }
    bool Saving() const { return saving_; }
    bool SaveDue() const { return saveDue_; }
    // The status line keeps the save's outcome in front of what is said now.
    bool SaveOutcomeLeads() const { return outcomeLeads_; }
    // The frame rendering comes from continuous rendering.
    bool IdleFrame() const { return rendering_ && idleFrame_; }
    bool Owed() const { return owed_; }
    // Commands held during a frame wait or run.
    bool CommandsHeld() const { return held_ > 0 || heldRunning_; }
    bool FilterStopped() const { return stopped_; }
    WayOut WayOutAsked() const { return wayOut_; }
    bool IsClosing() const { return closing_; }
    bool IsViewReady() const { return viewReady_; }

private:
    bool free() const; // no frame, box, way out or held command in the way

    bool viewReady_ = false;
    bool rendering_ = false;
    bool idleFrame_ = false;
    bool nextIsIdle_ = false; // the frame asked next is continuous rendering's
    bool owed_ = false;
    bool stopped_ = false;
    int held_ = 0; // commands waiting
    bool heldRunning_ = false;
    int boxes_ = 0;
    bool noticeDue_ = false;
    bool saveDue_ = false;
    bool saving_ = false;
    bool outcomeLeads_ = false; // commands held during the save have yet to run
    WayOut wayOut_ = WayOut::Nothing;
    bool wayOutRunning_ = false;
    bool closing_ = false;
};

const char* Name(FrameRule::Next next);
const char* Name(FrameRule::Asked asked);
