#pragma once
// The program hosts the base library YOL: it starts it first at start-up
// and stops it last at shut-down, connecting its own client of YOL's suites
// in between. The get-address procedure InitializeYOL returns is what the
// program hands on to the colour engine and to QEL::SetYOLGetAddressProc.
#include "qel_core/YOLGetAddress.h"

extern "C" {
typedef void (*YOLFatalErrorCallback)(void);
}

// Starts YOL with the two start values and the fatal-error callback, then
// connects the client. Null when the client cannot connect (YOL stays
// started). Never throws.
QEL::YOLGetAddressProc InitializeYOL(int value1, int value2, YOLFatalErrorCallback onFatalError);

// Disconnects the client, points its release procedures back at its no-ops
// and stops YOL. Never throws.
void TerminateYOL();

// The texts of the shell's fatal-error report, and a report on the standard
// error stream for hosts without a window (the program passes its own
// callback that shows them in a message box).
extern const char* const kYOLFatalErrorCaption; // "Fatal Error!"
extern const char* const kYOLFatalErrorText; // "Unhandled Exception Caught!"
void ReportYOLFatalErrorToConsole();
