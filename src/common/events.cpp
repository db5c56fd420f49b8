/*
 * Turns what happens in a run into JSON lines in an events file, and keeps a RunReport in step
 * with them. The Event functions, Report and ReportResult build an event with header and pass it
 * to emit, which puts the start event before the first one and adds a step event when the phase
 * changes; writeEvent applies each line to the report and then appends it to the file. StartEvents
 * comes first, then SetEventsFlow, since the start event is written once with the values set by
 * then. All state is in this namespace's variables, which are used without a lock.
 */
#include "common/events.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "common/device_list.h"
#include "common/log.h"
#include "common/record_file.h"
#include "common/tools.h"
#include "common/version.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace common {

using platform::Error;
// Written in the order the fields are given, so that "v", "event" and "time" lead every line.
using Event = nlohmann::ordered_json;

const char* const RunIdVariable = "ZQ_RUN_ID";

namespace {

const char* const eventsSuffix = ".events.jsonl";

platform::AppendFile eventsFile;
bool eventsOpen = false;
// Stays true when the file could not be opened, so StartEvents does not try again and the events
// still feed the report. eventsOpen alone tells whether lines reach the file.
bool eventsStarted = false;
bool startWritten = false;
std::string eventsPath;
std::string startedAt;
std::string runId;
std::string flowName;
std::string pinnedSerial;
std::string releaseFolder;
std::chrono::nanoseconds startClock{0};
RunReport report;
// What the run's events have said of its tool so far: the waiting line is shown, the current command's tool spoke.
bool toolWaiting = false;
bool toolSpoke = false;
// The phase last written as a step event; emit compares against it so that an unchanged phase is
// not repeated.
std::string stepShown;
// The device's words of a refusal that may go on in the tool's next lines.
RefusalReader refusals;

void writeEvent(const Event& event) {
    // Tool output is not always UTF-8: bytes that are not become U+FFFD rather than failing the line.
    const std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Done before the check for an open file, so ThisRun stays current without one. The report is
    // fed the very text that goes to the file.
    ApplyEventLine(report, line);
    if (!eventsOpen) return;
    const std::string text = line + "\n";
    std::size_t written = 0;
    if (platform::WriteAll(eventsFile, text.data(), text.size(), &written)) {
        // Cleared before anything else is done about the failure: later events skip the file,
        // EventsFilePath turns empty, and the failure is logged once.
        eventsOpen = false;
        platform::IgnoreResult(platform::CloseFile(eventsFile), "the events file already failed");
        PrintLog("the events file cannot be written any more: " + eventsPath);
    }
}

Event header(const char* kind) {
    return Event{{"v", EventsFormat}, {"event", kind}, {"time", platform::FormatIso8601(platform::LocalDateTime())}};
}

void writeStart() {
    // Set before the event is built, and the event goes to writeEvent rather than emit, so the
    // start event cannot ask for another one.
    startWritten = true;
    Event event = header("start");
    std::string cwd;
    // CurrentDir returns an error when it fails; the folder is then left empty in the event rather
    // than half set.
    if (platform::CurrentDir(&cwd)) cwd.clear();
    event["run_id"] = runId;
    event["program"] = "zq_downloader " + ProgramVersion();
    event["version"] = ZQ_VERSION_NUMBER;
    event["commit"] = ZQ_VERSION_COMMIT;
    event["host"] = platform::ComputerName();
    event["started"] = startedAt;
    event["command_line"] = platform::Join(CommandLine, " ");
    event["working_folder"] = cwd;
    event["log_file"] = LogFilePath();
    event["tool_version"] = FastbootVersion;
    event["tool_path"] = FastbootPath;
    event["flow"] = flowName;
    event["serial"] = pinnedSerial;
    event["release"] = releaseFolder;
    // The digest is asked for only when a release folder was named; a run without one gets an
    // empty text.
    event["release_digest"] = releaseFolder.empty() ? std::string() : ReleaseDigest(releaseFolder);
    writeEvent(event);
}

void emit(Event event) {
    // Waits for the first event instead of writing in StartEvents, so that the flow, serial and
    // release given to SetEventsFlow in between are included. Before StartEvents no start event is
    // written.
    if (!startWritten && eventsStarted) writeStart();
    writeEvent(event);
    // The step the run is at, as the station shows it, whenever it changes.
    const std::string step = PhaseText(report);
    if (step != stepShown) {
        stepShown = step;
        Event stepEvent = header("step");
        stepEvent["step"] = step;
        stepEvent["stage_commands_done"] = report.stageDone;
        writeEvent(stepEvent);
    }
}

}  // namespace

std::string EventsFileOf(const std::string& logFile) {
    // "run.log" gives "run.events.jsonl"; a name without the ".log" ending keeps all its
    // characters and gets the suffix added.
    const std::string base = platform::HasSuffix(logFile, ".log") ? logFile.substr(0, logFile.size() - 4) : logFile;
    return base + eventsSuffix;
}

void StartEvents() {
    if (eventsStarted) return;
    eventsStarted = true;
    startClock = platform::MonotonicNow();
    // The start time may be handed down in the environment and then be earlier than this call,
    // while ElapsedSeconds counts from startClock, taken here.
    startedAt = platform::GetEnv(RunStartedVariable).value_or(platform::FormatIso8601(platform::LocalDateTime()));
    runId = platform::GetEnv(RunIdVariable).value_or("");
    if (runId.empty()) {
        // Without the system's random numbers the run is still told apart by its host, start and clock.
        if (platform::NewUniqueId(&runId)) {
            runId = platform::ComputerName() + "-" + platform::FormatFileStamp(platform::LocalDateTime()) + "-" +
                    std::to_string(startClock.count());
        }
    }
    // Standard output is the log and nobody named a log file: the events take the name a log file would have.
    std::string logFile = LogFilePath();
    if (logFile.empty()) {
        if (Error err = NewLogFilePath(&logFile)) {
            PrintLog("no events file: " + *err);
            return;
        }
    }
    const std::string path = EventsFileOf(logFile);
    if (Error err = platform::OpenAppendWriteThrough(path, &eventsFile)) {
        PrintLog("no events file " + path + ": " + *err);
        return;
    }
    eventsOpen = true;
    eventsPath = path;
}

std::string EventsFilePath() { return eventsOpen ? eventsPath : std::string(); }

std::string LogOrEventsFile() { return LogFilePath().empty() ? EventsFilePath() : LogFilePath(); }

// Call before the first event: the start event copies these values once, and a later call does not
// change the line already written.
void SetEventsFlow(const std::string& flow, const std::string& release, const std::string& serial) {
    flowName = flow;
    releaseFolder = release;
    pinnedSerial = serial;
}

const RunReport& ThisRun() { return report; }

// Needs StartEvents first; until then startClock is zero and the result is the monotonic clock's
// own reading.
double ElapsedSeconds() { return std::chrono::duration<double>(platform::MonotonicNow() - startClock).count(); }

void Report(const Outcome& row, std::string_view line, const OutcomeFields& fields) {
    PrintLog(line);
    Event event = header("outcome");
    event["outcome"] = row.name;
    event["line"] = platform::TrimSpace(line);
    // An empty field is left out of the event, so a reader must expect these keys to be missing.
    if (!fields.kept.empty()) event["kept"] = fields.kept;
    if (!fields.partition.empty()) event["partition"] = fields.partition;
    if (!fields.error.empty()) event["error"] = fields.error;
    emit(std::move(event));
}

void ReportLine(std::string_view line) {
    // The outcome is looked up by the trimmed line, but the line is logged as given. A line that
    // matches no outcome goes to the log and makes no event.
    if (const Outcome* row = FindOutcome(platform::TrimSpace(line))) {
        Report(*row, line);
    } else {
        PrintLog(line);
    }
}

void EventDevices(const std::vector<std::string>& serials) {
    Event event = header("devices");
    event["count"] = serials.size();
    event["serials"] = serials;
    emit(std::move(event));
}

void EventDevice(const std::string& serial) {
    Event event = header("device");
    event["serial"] = serial;
    emit(std::move(event));
}

void EventBootloader(const std::string& version) {
    Event event = header("bootloader");
    event["version"] = version;
    emit(std::move(event));
}

void EventSlot(const std::string& slot, const std::string& from) {
    Event event = header("slot");
    event["slot"] = slot;
    event["from"] = from;
    emit(std::move(event));
}

void EventProduct(const std::string& product) {
    Event event = header("product");
    event["product"] = product;
    emit(std::move(event));
}

void EventNVVerified(int verified, int written) {
    Event event = header("nv_verified");
    event["verified"] = verified;
    event["written"] = written;
    emit(std::move(event));
}

void LogCommand(const char* tool, const std::string& program, const std::vector<std::string>& args) {
    PrintLog(program + " " + platform::Join(args, " "));
    // The tool's state belongs to one command. A refusal left open by the previous command would
    // otherwise take this command's first output line as its continuation.
    toolWaiting = false;
    toolSpoke = false;
    refusals.Close();
    Event event = header("command");
    event["tool"] = tool;
    event["program"] = program;
    event["command"] = platform::Join(args, " ");
    // The joined text cannot tell a blank inside an argument from one between two arguments; the
    // list keeps them apart.
    event["args"] = args;
    emit(std::move(event));
}

void EventCommandEnd(const Error& error) {
    // Ends the waiting state without a tool_waiting event of its own. toolSpoke is left as it is
    // until the next LogCommand.
    toolWaiting = false;
    Event event = header("command_end");
    event["error"] = error ? *error : std::string();
    emit(std::move(event));
}

// Takes one complete line; logLine marks a line of the log rather than of the tool. The waiting
// check comes first, so "< waiting for S>" twice and then "Sending" gives tool_waiting true,
// tool_waiting false and tool_spoke, one event each.
void EventToolLine(std::string_view line, bool logLine) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string text = platform::TrimSpace(line);
    // Comes before the test for empty text, so even a blank log line ends an open refusal. A blank
    // tool line returns before the reader and leaves the refusal open, with no empty piece joined
    // to it.
    if (logLine) refusals.Close();
    if (text.empty()) return;
    if (IsWaitingLine(text)) {
        if (!toolWaiting) {
            toolWaiting = true;
            Event event = header("tool_waiting");
            event["waiting"] = true;
            emit(std::move(event));
        }
        return;
    }
    if (toolWaiting) {
        toolWaiting = false;
        Event event = header("tool_waiting");
        event["waiting"] = false;
        emit(std::move(event));
    }
    // A log line can end the waiting state above, but it does not count as the tool speaking.
    if (!logLine && !toolSpoke) {
        toolSpoke = true;
        emit(header("tool_spoke"));
    }
    // A refusal over several lines gives one event per line, each with the text so far, so the
    // last of them is the fullest.
    const std::string refusal = refusals.Line(text);
    if (!refusal.empty()) {
        Event event = header("refusal");
        event["said"] = refusal;
        // A boolean here, unlike the "line" of outcome and result events, which holds the text.
        event["line"] = logLine;
        emit(std::move(event));
    }
}

void EventToolPartLine(std::string_view part) {
    if (toolSpoke) return;
    const std::string text = platform::TrimSpace(part);
    const std::string_view waiting = "< waiting for ";
    // Tested both ways because the line is still growing: "< wai" is a beginning of the waiting
    // text, and "< waiting for AB" already goes past it. Both are held back, while "Send" counts
    // as speech at once.
    const bool mayBeWaiting = platform::HasPrefix(text, waiting) || platform::HasPrefix(waiting, text);
    if (text.empty() || mayBeWaiting) return;
    toolSpoke = true;
    emit(header("tool_spoke"));
}

void EventRunStarted(const std::string& serial, int number, const std::string& logFile) {
    Event event = header("run_started");
    event["serial"] = serial;
    event["run"] = number;
    event["log_file"] = logFile;
    event["events_file"] = EventsFileOf(logFile);
    emit(std::move(event));
}

void EventRunRecorded(const RunRecord& record) {
    Event event = header("run_recorded");
    event["serial"] = record.serial;
    event["result"] = record.result == RunRecord::Result::Pass   ? "PASS"
                      : record.result == RunRecord::Result::Fail ? "FAIL"
                                                                 : "NOT RUN";
    // Null when the record has no exit status, so that it cannot be mistaken for a status of 0.
    event["exit_status"] = record.exitStatus ? Event(*record.exitStatus) : Event(nullptr);
    event["hold"] = record.hold;
    event["reason"] = record.reason;
    event["log_file"] = record.logFile;
    emit(std::move(event));
}

void EventStationEnd(unsigned long exitStatus, const std::vector<std::string>& waiting) {
    Event event = header("station_end");
    event["exit_status"] = exitStatus;
    event["waiting"] = waiting;
    emit(std::move(event));
}

void ReportResult(std::string_view line, unsigned long exitStatus, const std::string& nextStep) {
    PrintLog(line);
    // The exit status alone decides: with 0 the outcome is null, the reason empty and hold false,
    // whatever the report gathered on the way.
    const bool passed = exitStatus == 0;
    Event event = header("result");
    event["line"] = platform::TrimSpace(line);
    event["result"] = passed ? "PASS" : "FAIL";
    event["exit_status"] = exitStatus;
    // This and the other report fields are read before emit, so they show the run as the earlier
    // events left it.
    event["serial"] = report.serial;
    event["outcome"] = passed || !report.reason ? nullptr : Event(report.reason->name);
    event["reason"] = passed ? std::string() : FailReason(report);
    event["hold"] = !passed && report.nvAtRisk;
    event["slot_written"] = SlotWritten(report);
    event["nv_state"] = NVStateText(report, passed);
    event["kept_folder"] = report.keptFolder;
    event["next_step"] = nextStep;
    event["bootloader_version"] = report.bootloaderVersion;
    event["log_file"] = LogFilePath();
    event["elapsed_seconds"] = ElapsedSeconds();
    emit(std::move(event));
}

}  // namespace common
