// The exit statuses of the program, in every form (single device, unattended run, station, restore-nv, manifest,
// check), and the usage's line that names them. Pure: builds on any host.
#pragma once

#include <string>

namespace common {

// Unscoped, so that a status is the int that main returns and a run record keeps.
enum ExitStatus : int {
    // The run did its job; also --help and --version. A station: no device waits for action (the latest run of every
    // device passed).
    ExitDone = 0,
    // fastboot.exe or adb.exe cannot be found; fastboot.exe cannot start, or does not answer --version.
    ExitToolsMissing = 1,
    // The run did not do its job: a usage error, the folder busy, no flow selected, a flow broken off or refused. A
    // station: a device waits for action or needs attention, or the station could not start. Also what the station
    // records for a run it
    // ended.
    ExitNotDone = 2,
};

// The last line of the usage: "exit status: 0 done, 1 fastboot or adb not found, 2 not done".
inline std::string ExitStatusLine() {
    return "exit status: " + std::to_string(ExitDone) + " done, " + std::to_string(ExitToolsMissing) +
           " fastboot or adb not found, " + std::to_string(ExitNotDone) + " not done";
}

}  // namespace common
