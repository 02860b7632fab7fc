// Runs the graphics-card probe program and reports its exit code (7 means a
// usable card).
#pragma once

#include <string>

namespace vnt {

// Exit code reported for a probe that did not finish in time (it is ended).
constexpr int kCardprobeStillActive = 259;
// How long start-up waits for the probe.
constexpr int kCardprobeTimeoutMs = 4000;
// How long it then waits for a killed probe to go.
constexpr int kCardprobeKillGraceMs = 1000;

// Starts `cardprobePath` without a shell (the path is the whole command, no
// arguments, no inherited descriptors beyond the standard three) and waits at
// most `timeoutMs`. Returns the probe's exit code; 0 when it cannot be started,
// is killed by a signal or its status cannot be read; kCardprobeStillActive
// when it did not finish in time, in which case the probe and everything it
// started are killed and reaped; a killed probe that has not gone after
// `killGraceMs` (held in a driver) is left to a thread that reaps it when it
// goes, so the call returns within `timeoutMs` + `killGraceMs`. A path of PATH_MAX characters or more throws
// QEL::InternalException "cardprobePath.length() < MAX_PATH".
int ExecuteCardprobe(const std::string& cardprobePath, int timeoutMs = kCardprobeTimeoutMs,
                     int killGraceMs = kCardprobeKillGraceMs);

} // namespace vnt
