// The forms of the program that main hands a command line to besides the single-device run, each implemented in its
// own layer. main reaches them through this header alone and knows nothing of how they work.
//
// The station (station/station.cpp): every attached device flashed at once, each in its own pinned, unattended run
// of this program in its own working folder, with a live table, per-device logs and a run record.
#pragma once

#include <string>

#include "common/invocation.h"

namespace station {

// Runs the station until the operator stops it and the runs under way have ended; the exit status: ExitDone when every
// run passed, else ExitNotDone. programName: the file-name part of the program path as received (it picks the flow of a
// renamed copy).
int RunStation(const common::Invocation& invocation, const std::string& programName);

}  // namespace station
