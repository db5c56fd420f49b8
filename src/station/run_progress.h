// A station run's progress read from its log lines, the same lines a person reads in the run's log file: which step
// the run is at, what it learnt about the device, and the line that best says why it failed. Pure code: builds and
// is tested on any host.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/outcome.h"

namespace station {

enum class RunPhase {
    Starting,     // the run has not reached its device yet
    SavingNV,     // the update saves the NV partitions into files
    Stage1,       // the first stage list
    Stage2,       // the second stage list
    NVWriteBack,  // the update writes the saved NV data back
    VerifyingNV,  // the update reads the written NV data back and compares it
    Finishing,    // slot switch, NV reset of the full flash, user data wipe, reboot
};

// One stage command as the flows run it: the verb and the partition without its slot prefix.
struct StageCommand {
    std::string verb;
    std::string partition;
};
// Both stage lists of the flows, in the order they run them (read from the flows' own lists).
const std::vector<StageCommand>& StageCommands();

struct RunProgress {
    RunPhase phase = RunPhase::Starting;
    int stageDone = 0;              // stage commands started so far, 0 .. StageCommands().size()
    bool deviceConnected = false;   // the run found its device ("Device connected")
    bool deviceMissing = false;     // the run's last device poll did not list its device
    bool waitingForDevice = false;  // the last line is the host tool's waiting line: its device is held elsewhere
    std::string bootloaderVersion;  // from the logged reply of "getvar version", wherever its line stands; empty
                                    // when not asked
    std::string switchSlot;         // from "After upgrade, it will switch to slot: X"; empty when not logged
    std::string failWhat;           // the most telling error line so far in operator words; empty when none
    std::string failCommand;        // the failed command with its file path, when failWhat names a command
    common::NextStep failNext = common::NextStep::None;  // the next step of failWhat's outcome
    int failRank = 0;         // how telling failWhat is (higher wins; the first of equal rank stays)
    bool nvAtRisk = false;    // the run logged an outcome that leaves NV data kept and the device's changed
    std::string keptFolder;   // the name of the folder its NV data is kept in, when it logged one
    std::string lastCommand;  // the last command the run logged, as logged ("flash a_modem D:\rel\...")
    std::string lastRefusal;  // the device's refusal ("remote: '...'") since the last command line
    bool misfit = false;      // the run found that the release is not meant for its device
    // What the log's header and its verdict line say, for a run that the reader knows by its log alone (a station's
    // run that an earlier station started):
    std::string started;                        // the start time as the header gives it ("2026-12-16T14:05:09+01:00")
    std::string commandLine;                    // the run's command line as the header gives it
    std::optional<unsigned long> resultStatus;  // the exit status the verdict line names (0: PASS); none before it
};

// Reads one line of a run's log (without its line end; a trailing CR is ignored). Log lines start with the
// "[HH:MM:SS]: " prefix; tool output in between does not.
//
// The failure reason it keeps is worded for the operator: for a failed command, the command and the device's own
// refusal first ("flash a_modem: device said 'Flash write failure'"), then the next step and the command with its
// real file path; for a stop before any command, the program's own line and the next step where there is one. The
// station's FAIL detail, runs.csv and a single run's RESULT line all show this text.
void ReadLogLine(RunProgress& progress, std::string_view line);

// The state column of a run under way: "starting", "waiting for the device" (before the run finds its device, or
// while a tool waits for it), "saving NV", the stage command under way with its partition ("erasing bl2",
// "writing modem"), "NV write-back", "verifying NV", "finishing".
std::string PhaseText(const RunProgress& progress);

// The failure reason worded for the operator: what failed ("flash a_modem: device said 'Flash write failure'"), the
// next step unless NV data is at risk ("re-plug to retry"), and the command with its real file path. The station's
// FAIL detail, runs.csv and a single run's RESULT line all show this text. Empty when the run logged no failure.
std::string FailReason(const RunProgress& progress);

// The operator's next step after the run: Hold whenever NV data is at risk, else that of the failure reason.
common::NextStep FailNextStep(const RunProgress& progress);

// The slot the run wrote: the one it announced, else "a" (full flash, NonOTAUpdate, bootloaders before 0.9); empty
// when it wrote nothing (no stage command was started).
std::string SlotWritten(const RunProgress& progress);

}  // namespace station
