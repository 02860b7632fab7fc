#include "applications/vantor_toolkit/FrameRule.h"

#include <algorithm>

void FrameRule::ViewReady() {
    viewReady_ = true;
}

void FrameRule::FrameStarted() {
    rendering_ = true;
    idleFrame_ = nextIsIdle_;
    nextIsIdle_ = false;
    owed_ = false; // this frame pays for every one owed before it
}

void FrameRule::FrameEnded() {
    rendering_ = false;
    idleFrame_ = false;
}

void FrameRule::Stopped() {
    stopped_ = true;
    owed_ = false;
    noticeDue_ = false; // it would only say that frames now come on demand
}

void FrameRule::Ran() {
    stopped_ = false;
}

void FrameRule::CommandHeld() {
    ++held_;
}

void FrameRule::BoxOpened() {
    ++boxes_;
}

void FrameRule::BoxClosed() {
    if (boxes_ > 0) --boxes_;
}

void FrameRule::SlowKernel() {
    noticeDue_ = true;
}

void FrameRule::AskWayOut(WayOut what) {
    wayOut_ = std::max(wayOut_, what);
}

void FrameRule::SaveAsked() {
    saveDue_ = true;
}

void FrameRule::Closing() {
    closing_ = true;
}

void FrameRule::Begin(Next step) {
    switch (step) {
    case Next::WayOut:
        wayOutRunning_ = true;
        break;
    case Next::Save:
        saveDue_ = false;
        saving_ = true;
        outcomeLeads_ = false; // this save speaks for itself
        break;
    case Next::HeldCommand:
        if (held_ > 0) --held_;
        heldRunning_ = true;
        break;
    case Next::SlowNotice:
        // "only rendered on parameter changes": what was owed before it goes
        noticeDue_ = false;
        owed_ = false;
        break;
    case Next::OwedFrame:
        owed_ = false; // paid now, whether or not the graph can process
        break;
    case Next::IdleFrame:
        nextIsIdle_ = true;
        break;
    case Next::Nothing:
    case Next::AnswerInput:
        break;
    }
}

void FrameRule::End(Next step) {
    if (step == Next::WayOut) {
        wayOutRunning_ = false;
        wayOut_ = WayOut::Nothing;
    } else if (step == Next::HeldCommand) {
        heldRunning_ = false;
        if (held_ == 0) outcomeLeads_ = false;
    } else if (step == Next::Save) {
        saving_ = false;
        outcomeLeads_ = held_ > 0;
    }
}

FrameRule::Asked FrameRule::FrameAsked(const Graph& graph) {
    if (FrameRendering()) return Asked::Inside;
    const bool idle = nextIsIdle_;
    nextIsIdle_ = false;
    // without a filter nothing is stopped: the image alone is drawn
    if (stopped_ && graph.hasFilter) return Asked::RedrawOnly;
    if (!MayStartFrame()) {
        owed_ = true;
        return Asked::Owed;
    }
    nextIsIdle_ = idle;
    return Asked::Start;
}

bool FrameRule::free() const {
    return !closing_ && !FrameRendering() && !saveDue_ && boxes_ == 0 && wayOut_ == WayOut::Nothing && !wayOutRunning_ && held_ == 0 &&
           !heldRunning_;
}

bool FrameRule::MayStartFrame() const {
    return free() && viewReady_ && !noticeDue_;
}

bool FrameRule::MayOpenBox() const {
    return free();
}

bool FrameRule::EscapeStops(const Graph& graph) const {
    return !FrameRendering() && graph.hasFilter && (owed_ || (graph.renderOnIdle && graph.runnable && !stopped_));
}

FrameRule::Next FrameRule::WhatNext(const Graph& graph, const std::function<bool()>& inputWaiting) const {
    if (closing_ || FrameRendering() || boxes_ > 0 || wayOutRunning_ || heldRunning_) return Next::Nothing;
    if (wayOut_ != WayOut::Nothing) return Next::WayOut;
    // the save belongs to the command that asked for it: before the next one
    if (saveDue_) return Next::Save;
    if (held_ > 0) return Next::HeldCommand;
    if (noticeDue_) return Next::SlowNotice;
    if (!viewReady_) return Next::Nothing;
    Next frame = Next::Nothing;
    if (owed_)
        frame = Next::OwedFrame;
    else if (graph.renderOnIdle && graph.runnable && !(stopped_ && graph.hasFilter))
        frame = Next::IdleFrame;
    // Escape or the close box given as the last frame was shown is answered
    // before the next one starts, not at its first chance to answer
    if (frame != Next::Nothing && inputWaiting && inputWaiting()) return Next::AnswerInput;
    return frame;
}

const char* Name(FrameRule::Next next) {
    switch (next) {
    case FrameRule::Next::Nothing:
        return "nothing";
    case FrameRule::Next::WayOut:
        return "way-out";
    case FrameRule::Next::Save:
        return "save";
    case FrameRule::Next::HeldCommand:
        return "held";
    case FrameRule::Next::SlowNotice:
        return "notice";
    case FrameRule::Next::OwedFrame:
        return "owed-frame";
    case FrameRule::Next::IdleFrame:
        return "idle-frame";
    case FrameRule::Next::AnswerInput:
        return "input";
    }
    return "?";
}

const char* Name(FrameRule::Asked asked) {
    switch (asked) {
    case FrameRule::Asked::Start:
        return "start";
    case FrameRule::Asked::Owed:
        return "owed";
    case FrameRule::Asked::RedrawOnly:
        return "redraw";
    case FrameRule::Asked::Inside:
        return "inside";
    }
    return "?";
}
