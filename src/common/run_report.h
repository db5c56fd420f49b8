// What a run did and how it ended, as one value: the run report. A run writes its events (common/events.h) and keeps
// its own report by applying each event as it writes it; the station keeps a report of each of its runs by applying
// the same events read back from the run's events file. One reducer, so that a single run's verdict, the station's
// row and runs.csv cannot disagree, and no reader depends on the wording of a log line. Pure code: builds and is
// tested on any host.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/outcome.h"

namespace common {

// The format of the events files: "v" in every event. A reader passes over the events of another format.
inline constexpr int EventsFormat = 1;

enum class RunPhase {
    Starting,     // the run has not reached its device yet
    SavingNV,     // the update saves the NV partitions into files
    Stage1,       // the first stage list
    Stage2,       // the second stage list
    NVWriteBack,  // the update writes the saved NV data back
    VerifyingNV,  // the update reads the written NV data back and compares it
    Finishing,    // slot switch, NV reset of the full flash, user data wipe, reboot
};

// The folder under a run's working folder that keeps its NV data when it is not back on the device (a HOLD).
inline constexpr const char* KeptFoldersDir = "nv_unrestored";

// One stage command as the flows run it: the verb and the partition without its slot prefix.
struct StageCommand {
    std::string verb;
    std::string partition;
};
// Both stage lists of the flows, in the order they run them (read from the flows' own lists).
const std::vector<StageCommand>& StageCommands();

// What an outcome line carries besides its text, set by the writer that reports it.
struct OutcomeFields {
    std::string kept;       // the name of the folder the run's NV data is kept in (or that a write-back was about)
    std::string partition;  // the partition the line is about
    std::string error;      // for a failed command: how its run failed ("exit status 1"), in the tool runner's words

    static OutcomeFields Kept(std::string name) {
        OutcomeFields f;
        f.kept = std::move(name);
        return f;
    }
    static OutcomeFields Partition(std::string name) {
        OutcomeFields f;
        f.partition = std::move(name);
        return f;
    }
    static OutcomeFields Error(std::string runError, std::string partition = std::string()) {
        OutcomeFields f;
        f.error = std::move(runError);
        f.partition = std::move(partition);
        return f;
    }
};

struct RunReport {
    // From the start event.
    std::string runId;          // unique per run
    std::string workingFolder;  // absolute
    std::string program;        // "zq_downloader 1.1.0 (commit 0123456789ab)"
    std::string started;        // the start time with its offset ("2026-12-16T14:05:09+01:00")
    std::string commandLine;    // the run's command line as its log header gives it
    std::string flow;           // all, update, NonOTAUpdate, restore-nv, station; empty when none was chosen
    std::string release;        // the release folder, absolute
    std::string logFile;        // the run's log file; empty when its standard output is the log
    // What the run learnt on the way.
    std::string serial;             // the device the run is pinned to
    bool deviceConnected = false;   // the run found its device
    bool deviceMissing = false;     // the run's last device poll did not list its device
    bool waitingForDevice = false;  // the last the tool wrote is its waiting line: its device is held elsewhere
    bool commandOpen = false;       // a tool command that holds the device has started and not finished
    bool toolSpoke = false;         // that command's tool has written other than its waiting line (it has the device)
    int commandCount = 0;           // tool commands so far
    std::string bootloaderVersion;  // as the device gave it; empty when not asked
    std::string switchSlot;         // the slot the update writes; empty when it did not say
    std::string startSlot;          // the slot the device ran from; empty when the run did not ask
    std::string product;            // the device's product answer; empty when the run did not ask
    int nvVerified = -1;            // NV partitions read back equal to what was written; -1 when none were read back
    RunPhase phase = RunPhase::Starting;
    int stageDone = 0;        // stage commands started so far, 0 .. StageCommands().size()
    std::string lastCommand;  // the last command the run logged, without the tool ("flash a_modem D:\rel\...")
    std::string lastRefusal;  // the device's refusal ("remote: '...'") since the last command
    std::string lastFault;    // the host tool's words of a fault of its own (FindToolFault) since the last command
    // The outcome: the most telling outcome line so far, in operator words.
    const Outcome* reason = nullptr;
    std::string failWhat;     // "flash a_modem: device said 'Flash write failure'", or the line itself
    std::string failCommand;  // the failed command with its file path, when failWhat names a command
    std::string failPartition;
    std::string failSaid;  // what the device (or the host tool) said about the failed command; empty when nothing
    NextStep failNext = NextStep::None;
    bool nvAtRisk = false;   // the run reported an outcome that leaves NV data kept and the device's changed
    std::string keptFolder;  // the name of the folder its NV data is kept in, when it reported one
    bool misfit = false;     // the release is not meant for the device
    // From the result event.
    std::optional<unsigned long> resultStatus;  // the run's exit status (0: PASS); none before its result
    std::string resultLine;                     // the RESULT line
    std::string resultEvent;                    // the result event as the run wrote it (one line of JSON)
    double elapsedSeconds = 0;
};

// Applies one event to the report. Events of another format and kinds it does not know leave it as it is.
void ApplyEvent(RunReport& report, const nlohmann::json& event);
// Applies one line of an events file; a line that is not a JSON object is passed over (a line cut short by a run
// that was ended while it wrote).
void ApplyEventLine(RunReport& report, std::string_view line);

// The state column of a run under way: "starting", "waiting for the device" (before the run finds its device, or
// while a tool waits for it), "saving NV", the stage command under way with its partition ("erasing bl2",
// "writing modem"), "NV write-back", "verifying NV", "finishing".
std::string PhaseText(const RunReport& report);

// The failure reason worded for the operator: what failed ("flash a_modem: device said 'Flash write failure'"), the
// next step unless NV data is at risk ("re-plug to retry"), and the command with its real file path. The station's
// FAIL detail, runs.csv and a single run's RESULT line all show this text. Empty when the run reported no failure.
std::string FailReason(const RunReport& report);

// The operator's next step after the run: Hold whenever NV data is at risk, else that of the failure reason.
NextStep FailNextStep(const RunReport& report);

// The slot the run wrote: the one it announced, else "a" (full flash, NonOTAUpdate, bootloaders before 0.9); empty
// when it wrote nothing (no stage command was started).
std::string SlotWritten(const RunReport& report);

// The NV state of a run's result: "kept NAME" when the run ended with its NV data kept on the host (the name empty
// when its files stayed in the working folder), else empty.
std::string NVStateText(const RunReport& report, bool passed);

}  // namespace common
