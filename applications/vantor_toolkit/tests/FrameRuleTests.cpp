// The main window's frame rule, apart from the window: each row is a
// sequence of what happens, as the window reports it, with what the rule
// must answer along the way. Words of a sequence:
//   view            the view has its real size
//   frame           a frame is asked for and starts (the rule must say start)
//   end             the frame ends
//   ask=A           a frame is asked for: the answer is A (start, owed, redraw, inside)
//   stop, run       the user stopped the filter / runs it (Run, a parameter change)
//   hold            a command given during the frame is held
//   box+, box-      a box opens / closes
//   slow            the frame-rate timer found the kernel slow
//   save            a save of the output image is confirmed
//   out=W           a way out asked for during the frame (new, open, exit, close, force)
//   closing         the close went through
//   take=N          what runs next is N, and the window starts it
//   done=N          the step started with take=N is over
//   idle+, idle-    continuous rendering turned on / off
//   filter-, runnable-, input+, input-   what the window knows changes
// Checks: next=N, may=yes|no (a frame may start), boxok=yes|no (a box from
// outside may open), owed=yes|no, esc=stops|no (Escape between frames),
// wayout=W, stopped=yes|no, saving=yes|no (a save renders or writes),
// lead=yes|no (the status line keeps how the save ended in front).
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "applications/vantor_toolkit/FrameRule.h"

namespace {

using Next = FrameRule::Next;
using Asked = FrameRule::Asked;
using WayOut = FrameRule::WayOut;

struct Row {
    const char* name;
    const char* events;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// A running kernel's filter in the graph, rendered continuously unless a row says otherwise.
const Row kRows[] = {
    // A stop stays stopped: commands that end with a frame only redraw.
    {"StopOutlastsACancelledSaveImage",
     "view take=idle-frame frame end stop idle- box+ box- ask=redraw owed=no next=nothing may=yes"},
    {"StopOutlastsAHeldSaveImage",
     "view take=idle-frame frame hold end stop idle- box+ box- take=held ask=redraw done=held owed=no next=nothing"},
    {"StopOutlastsALoadedImageWithoutContinuousRendering",
     "idle- view frame end stop box+ box- ask=redraw ask=redraw next=nothing stopped=yes"},
    {"RunOrAParameterChangeRunsTheStoppedFilterAgain",
     "view take=idle-frame frame end stop idle- box+ box- ask=redraw run stopped=no ask=start"},
    {"WithoutAFilterNothingIsStopped", "idle- view frame end stop box+ box- filter- ask=start"},
    {"ContinuousRenderingTurnedOnWhileStoppedStartsNothing",
     "view take=idle-frame frame end stop idle- box+ box- idle+ next=nothing esc=no"},

    // Frames owed and the slow-kernel notice.
    {"HeldCommandsThenTheNoticeThenNoOwedFrame",
     "view take=idle-frame frame hold hold hold slow idle- end next=held take=held box+ box- ask=owed done=held "
     "take=held box+ box- done=held take=held box+ box- ask=owed done=held next=notice take=notice owed=no box+ "
     "box- next=nothing"},
    {"NoticeDueHoldsFramesBackUntilItIsShown",
     "idle- view frame slow end may=no ask=owed next=notice take=notice box+ box- next=nothing ask=start"},
    {"OneOwedFrameAtMostAndTheFrameThatRunsPaysIt",
     "idle- view box+ ask=owed ask=owed box- next=owed-frame take=owed-frame frame owed=no end next=nothing"},
    {"AFrameStartedByACommandPaysTheOwedOne", "idle- view box+ ask=owed box- frame owed=no end next=nothing"},
    {"AFrameAskedFromInsideAFrameIsThatFrames", "view frame ask=inside owed=no end"},
    {"TheNoticeWaitsForTheFrameBoxesAndHeldCommands",
     "view frame hold slow idle- next=nothing end take=held box+ next=nothing box- done=held next=notice"},
    {"AStopDisarmsTheNotice", "view frame hold slow end stop idle- take=held done=held next=nothing"},

    // Escape and the close box given as a frame of continuous rendering is
    // shown: answered before the next frame starts.
    {"EscapeAsAFrameIsShownStopsTheNextOneBeforeItStarts",
     "view take=idle-frame frame end input+ next=input esc=stops stop idle- box+ box- input- next=nothing"},
    {"TheCloseBoxAsAFrameIsShownIsAnsweredFirst",
     "view take=idle-frame frame end input+ next=input box+ box- closing input- next=nothing may=no"},
    {"InputBeforeAnOwedFrameToo", "idle- view box+ ask=owed box- input+ next=input input- next=owed-frame"},
    {"InputDoesNotHoldHeldCommandsOrTheNotice", "view frame hold slow end input+ next=held take=held done=held next=notice"},

    // A confirmed save renders as a frame does: in its turn, and nothing
    // else starts while it runs.
    {"ASaveStartsWhenAFrameMayAndHoldsFramesBack",
     "idle- view box+ box- save may=no ask=owed next=save take=save saving=yes may=no ask=inside next=nothing done=save "
     "saving=no next=owed-frame"},
    {"ASaveWaitsForTheFrameInProgress", "view take=idle-frame frame save next=nothing end next=save take=save done=save next=idle-frame"},
    {"AHeldSaveImageSavesBeforeTheNextHeldCommand",
     "idle- view frame hold hold end take=held box+ box- save done=held next=save take=save next=nothing done=save "
     "next=held"},
    {"AStoppedFilterStillRunsForASaveAndStaysStopped",
     "view take=idle-frame frame end stop idle- box+ box- save next=save take=save done=save ask=redraw stopped=yes"},
    {"EscapeDuringASaveStopsTheFilter",
     "view save take=save esc=no stop idle- done=save next=nothing ask=redraw stopped=yes"},
    {"AWayOutAskedDuringASaveIsTakenAfterIt",
     "idle- view save take=save hold out=close stop next=nothing done=save next=way-out take=way-out closing "
     "next=nothing"},
    {"TheNoticeWaitsForTheSave", "view save take=save slow idle- next=nothing done=save next=notice"},
    {"AnOutsideBoxWaitsForTheSave", "idle- view save boxok=no take=save boxok=no done=save boxok=yes"},

    // What the commands held during a save say comes after how it ended,
    // until the last of them has run (its box and its frame included).
    {"TheSavesOutcomeLeadsUntilTheCommandsHeldDuringItHaveRun",
     "idle- view save take=save hold hold lead=no done=save lead=yes take=held box+ box- lead=yes ask=owed done=held "
     "lead=yes take=held lead=yes done=held lead=no next=owed-frame"},
    {"ASaveWithNothingHeldLeadsNothing", "idle- view save take=save done=save lead=no next=nothing"},
    {"AStoppedSaveLeadsToo", "view save take=save hold stop idle- done=save lead=yes take=held done=held lead=no"},
    {"CommandsHeldDuringAFrameHaveNoSaveInFront", "view frame hold end take=held lead=no done=held lead=no"},
    {"ASaveAskedByAHeldCommandSpeaksForItselfThenLeadsTheRest",
     "idle- view save take=save hold hold done=save take=held save done=held lead=yes take=save lead=no done=save "
     "lead=yes take=held done=held lead=no"},
    {"AWayOutDuringTheSaveGoesFirstAndTheOutcomeStillLeads",
     "idle- view save take=save hold out=open stop done=save lead=yes take=way-out box+ box- done=way-out lead=yes "
     "take=held done=held lead=no"},

    // Help's failure box waits for every other box, the frame, ways out and held commands.
    {"AnOutsideBoxWaitsForOtherBoxes", "idle- view box+ boxok=no box- boxok=yes"},
    {"AnOutsideBoxWaitsForTheFrameAndHeldCommands",
     "view frame boxok=no hold end boxok=no take=held boxok=no box+ box- done=held boxok=yes"},
    {"AnOutsideBoxWaitsForAWayOut", "view frame out=open end stop idle- boxok=no take=way-out boxok=no done=way-out boxok=yes"},

    // The first frame comes once the view has its real size.
    {"NoFrameBeforeTheViewHasItsSize", "idle- ask=owed may=no next=nothing view may=yes next=owed-frame"},
    {"NoContinuousRenderingBeforeTheViewHasItsSize", "next=nothing view next=idle-frame"},
    {"BoxesAndTheNoticeNeedNoView", "slow next=notice take=notice boxok=yes"},

    // Escape at every moment of a frame: the frame ends stopped and none follows.
    {"EscapeDuringAFrame", "view take=idle-frame frame esc=no end stop idle- box+ may=no next=nothing box- next=nothing"},
    {"EscapeBetweenTwoFramesStopsTheNext", "view take=idle-frame frame end esc=stops stop idle- next=nothing"},
    {"EscapeWithNoFrameToFollowIsLeftAlone", "idle- view frame end esc=no"},
    {"EscapeBeforeAnOwedFrameStopsIt", "idle- view box+ ask=owed box- esc=stops stop owed=no next=nothing"},
    {"EscapeWithoutAFilterIsLeftAlone", "view filter- esc=no"},
    {"AFrameAskedInsideTheStopBoxOnlyRedraws", "view take=idle-frame frame end stop idle- box+ ask=redraw owed=no"},

    // Held commands run one at a time, each once the box of the one before
    // has closed; no frame starts until all have run.
    {"HeldCommandsOneAtATime",
     "view frame hold hold end may=no take=held box+ next=nothing may=no box- next=nothing done=held next=held "
     "take=held may=no done=held next=idle-frame"},
    {"AHeldCommandsFrameWaitsForTheNextOnesAndRunsOnce",
     "idle- view frame hold hold end take=held ask=owed done=held take=held ask=owed done=held next=owed-frame "
     "take=owed-frame frame end next=nothing"},

    // Ways out: asked for during a frame, taken once it has ended, before
    // anything else, once; nothing starts while one is decided.
    {"AWayOutGoesFirstAndNothingStartsWhileItIsDecided",
     "view frame hold out=open out=exit end stop idle- may=no wayout=exit next=way-out take=way-out box+ box- may=no "
     "next=nothing done=way-out wayout=nothing next=held"},
    {"LaterWaysOutWeighMore", "view frame out=close out=new end wayout=close"},
    {"TheCloseGoingThroughEndsEverything",
     "view frame hold out=close end stop take=way-out closing next=nothing may=no boxok=no"},
    {"AWayOutIsNotAskedForAgainWhileItRuns", "view frame out=exit end stop take=way-out next=nothing done=way-out next=nothing"},
};

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

const std::map<std::string, Next> kNext = {
    {"nothing", Next::Nothing},         {"way-out", Next::WayOut},       {"held", Next::HeldCommand},
    {"notice", Next::SlowNotice},       {"owed-frame", Next::OwedFrame}, {"idle-frame", Next::IdleFrame},
    {"input", Next::AnswerInput},       {"save", Next::Save}};
const std::map<std::string, Asked> kAsked = {
    {"start", Asked::Start}, {"owed", Asked::Owed}, {"redraw", Asked::RedrawOnly}, {"inside", Asked::Inside}};
const std::map<std::string, WayOut> kWayOut = {{"nothing", WayOut::Nothing}, {"new", WayOut::New},
                                               {"open", WayOut::Open},       {"exit", WayOut::Exit},
                                               {"close", WayOut::Close},     {"force", WayOut::ForceClose}};

// Plays a row's words on a fresh rule; every failed check names its word.
void play(const std::string& events) {
    FrameRule rule;
    FrameRule::Graph graph{true, true, true};
    bool input = false;
    const auto inputWaiting = [&] { return input; };
    const auto next = [&] { return rule.WhatNext(graph, inputWaiting); };
    int at = 0;
    for (const std::string& w : words(events)) {
        ++at;
        SCOPED_TRACE("word " + std::to_string(at) + " \"" + w + "\"");
        const std::size_t eq = w.find('=');
        const std::string key = w.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
        const auto yes = [&] {
            EXPECT_TRUE(value == "yes" || value == "no" || value == "stops") << "bad value";
            return value == "yes" || value == "stops";
        };
        if (w == "view") {
            rule.ViewReady();
        } else if (w == "frame") {
            ASSERT_EQ(rule.FrameAsked(graph), Asked::Start);
            rule.FrameStarted();
        } else if (w == "end") {
            rule.FrameEnded();
        } else if (w == "stop") {
            rule.Stopped();
        } else if (w == "run") {
            rule.Ran();
        } else if (w == "hold") {
            rule.CommandHeld();
        } else if (w == "box+") {
            rule.BoxOpened();
        } else if (w == "box-") {
            rule.BoxClosed();
        } else if (w == "slow") {
            rule.SlowKernel();
        } else if (w == "save") {
            rule.SaveAsked();
        } else if (w == "closing") {
            rule.Closing();
        } else if (w == "idle+" || w == "idle-") {
            graph.renderOnIdle = w == "idle+";
        } else if (w == "filter-") {
            graph.hasFilter = false;
        } else if (w == "runnable-") {
            graph.runnable = false;
        } else if (w == "input+" || w == "input-") {
            input = w == "input+";
        } else if (key == "ask") {
            ASSERT_TRUE(kAsked.count(value)) << "bad answer";
            EXPECT_STREQ(Name(rule.FrameAsked(graph)), Name(kAsked.at(value)));
        } else if (key == "out") {
            ASSERT_TRUE(kWayOut.count(value)) << "bad way out";
            rule.AskWayOut(kWayOut.at(value));
        } else if (key == "take") {
            ASSERT_TRUE(kNext.count(value)) << "bad step";
            ASSERT_STREQ(Name(next()), value.c_str());
            rule.Begin(kNext.at(value));
        } else if (key == "done") {
            ASSERT_TRUE(kNext.count(value)) << "bad step";
            rule.End(kNext.at(value));
        } else if (key == "next") {
            ASSERT_TRUE(kNext.count(value)) << "bad step";
            EXPECT_STREQ(Name(next()), value.c_str());
        } else if (key == "may") {
            EXPECT_EQ(rule.MayStartFrame(), yes());
        } else if (key == "boxok") {
            EXPECT_EQ(rule.MayOpenBox(), yes());
        } else if (key == "owed") {
            EXPECT_EQ(rule.Owed(), yes());
        } else if (key == "saving") {
            EXPECT_EQ(rule.Saving(), yes());
        } else if (key == "lead") {
            EXPECT_EQ(rule.SaveOutcomeLeads(), yes());
        } else if (key == "stopped") {
            EXPECT_EQ(rule.FilterStopped(), yes());
        } else if (key == "esc") {
            EXPECT_EQ(rule.EscapeStops(graph), yes());
        } else if (key == "wayout") {
            ASSERT_TRUE(kWayOut.count(value)) << "bad way out";
            EXPECT_EQ(int(rule.WayOutAsked()), int(kWayOut.at(value)));
        } else {
            FAIL() << "unknown word";
        }
    }
}

class FrameRuleSequence : public ::testing::TestWithParam<Row> {};

} // namespace

TEST_P(FrameRuleSequence, AnswersAsExpected) {
    SCOPED_TRACE(GetParam().events);
    play(GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(Rows, FrameRuleSequence, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The input is looked at (an X round trip in the window) only when a frame
// would start, not on every idle event.
TEST(FrameRule, LooksForInputOnlyBeforeAFrame) {
    FrameRule rule;
    int looks = 0;
    const auto look = [&] {
        ++looks;
        return false;
    };
    FrameRule::Graph graph{false, true, true};
    rule.ViewReady();
    EXPECT_EQ(rule.WhatNext(graph, look), Next::Nothing);
    rule.CommandHeld();
    EXPECT_EQ(rule.WhatNext(graph, look), Next::HeldCommand);
    EXPECT_EQ(looks, 0);
    rule.Begin(Next::HeldCommand);
    rule.End(Next::HeldCommand);
    graph.renderOnIdle = true;
    EXPECT_EQ(rule.WhatNext(graph, look), Next::IdleFrame);
    EXPECT_EQ(looks, 1);
}

// The frame's kind reaches its timing: a frame of continuous rendering is
// timed as one of a chain, any other alone.
TEST(FrameRule, KnowsWhetherTheFrameRenderingIsContinuousRenderings) {
    FrameRule rule;
    const FrameRule::Graph graph{true, true, true};
    rule.ViewReady();
    rule.Begin(rule.WhatNext(graph));
    ASSERT_EQ(rule.FrameAsked(graph), Asked::Start);
    rule.FrameStarted();
    EXPECT_TRUE(rule.IdleFrame());
    rule.FrameEnded();
    EXPECT_FALSE(rule.IdleFrame());
    ASSERT_EQ(rule.FrameAsked(graph), Asked::Start); // a parameter change's
    rule.FrameStarted();
    EXPECT_FALSE(rule.IdleFrame());
    rule.FrameEnded();
    // an idle frame asked for but held back leaves no mark on the next one
    rule.Begin(Next::IdleFrame);
    rule.BoxOpened();
    EXPECT_EQ(rule.FrameAsked(graph), Asked::Owed);
    rule.BoxClosed();
    ASSERT_EQ(rule.FrameAsked(graph), Asked::Start);
    rule.FrameStarted();
    EXPECT_FALSE(rule.IdleFrame());
}
