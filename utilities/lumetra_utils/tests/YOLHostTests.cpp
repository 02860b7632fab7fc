// Start and stop of the base library by the program.
#include <gtest/gtest.h>

#include "lumetra/yol/YOLClient.h"
#include "utilities/lumetra_utils/YOLHost.h"

namespace {
int fatalCalls = 0;
void onFatal() {
    ++fatalCalls;
}
} // namespace

TEST(YOLHost, StartConnectsTheClientAndStopDisconnectsIt) {
    QEL::YOLGetAddressProc proc = InitializeYOL(0, 0, onFatal);
    ASSERT_NE(proc, nullptr);
    // The client reaches YOL's suites through the procedure.
    EXPECT_NE(YOL_T_NMT::GetAddress("YOL", "YOLReportError", "YOLReportError"), nullptr);
    EXPECT_NE(proc("YOL", "YOLReportError", "YOLReportError"), nullptr);
    TerminateYOL();
    EXPECT_EQ(YOL_T_NMT::GetAddress("YOL", "YOLReportError", "YOLReportError"), nullptr);
    // Once more: a second run of the program's start and stop in one process.
    ASSERT_NE(InitializeYOL(0, 0, onFatal), nullptr);
    TerminateYOL();
    EXPECT_EQ(fatalCalls, 0);
}

TEST(YOLHost, FatalErrorTexts) {
    EXPECT_STREQ(kYOLFatalErrorCaption, "Fatal Error!");
    EXPECT_STREQ(kYOLFatalErrorText, "Unhandled Exception Caught!");
}
