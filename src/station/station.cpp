// The station: polls the device list, starts one pinned, unattended run of this program per device in its own
// folder station\SERIAL with its output in a log file there, follows each run through the events it writes beside
// that log, shows the table, and appends a line to station\runs.csv and station\runs.jsonl when a run ends.
#include "program_forms.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "common/events.h"
#include "common/exit_status.h"
#include "common/flow_choice.h"
#include "common/record_file.h"
#include "common/run_record.h"
#include "common/run_report.h"
#include "common/utils.h"
#include "platform/child.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/winpath.h"
#include "station/disk_use.h"
#include "station/roster.h"
#include "station/table.h"

namespace station {

namespace {

using common::AppendRecord;
using common::FillHostAndRelease;
using common::LogFileName;
using common::NewestLogName;
using common::OpenRecordFile;
using common::PrintLog;
using common::RunRecord;
using common::RunReport;
using platform::Error;
using std::chrono::nanoseconds;

constexpr nanoseconds pollInterval = std::chrono::seconds(1);
// While every device the station knows has its run under way, nothing waits for a poll to start it, and each poll
// only costs the runs time (a command that starts while a poll reads its device waits for it): polls are sparser
// then. An arrival is still seen within this time.
constexpr nanoseconds quietPollInterval = std::chrono::seconds(3);
// A run's device command that has gone on this long has its tool started and its device open, unless the
// tool says it waits for the device.
constexpr nanoseconds heldAfter = std::chrono::seconds(2);

// The longest the station waits before it reads the runs' events and brings the table up to date. A run's end, a
// poll's end and the operator's keys end the wait at once, so that a device waiting for a free slot starts the moment
// a run ends.
constexpr std::chrono::milliseconds refreshInterval{250};
// The exit code the station gives a run it ends because the run's device went away before the run reached it.
constexpr unsigned long endedByStation = common::ExitNotDone;
// How often the free space is looked at for the summary, and how often old NV backups are looked for.
constexpr nanoseconds diskLookInterval = std::chrono::seconds(5);
constexpr nanoseconds backupSweepInterval = std::chrono::hours(1);

const char* const stationFolder = "station";
const char* const recordEventsName = "runs.jsonl";
// How a row and the record name a run that this station did not start.
const char* const earlierRunWords = "run started earlier: ";

struct Run {
    std::string serial;
    int number = 1;  // the serial's first, second, third run in this station
    // A run that this station did not start: it holds the device's folder (its lock file at lockPath), and the
    // station knows it by its log and its events alone (logPath; empty when the folder holds no log of it).
    bool earlier = false;
    std::string lockPath;
    platform::Child child;
    std::string logPath;
    std::string runId;  // given by the station, so that its line has one even when the run wrote no event
    // The run's events file (beside its log), as far as it has been read; pending: the part after its last line end.
    platform::ReadHandle events;
    bool eventsOpen = false;
    std::string pending;
    // Since when the run's latest tool command (the report's commandCount-th) is under way, by this station's clock.
    int commandsSeen = 0;
    nanoseconds commandSince{0};
    // A poll left the device out while the run's tool held it throughout: this host lists no held device, so a
    // listing while it is held can only be another board's.
    bool seenBusy = false;
    RunReport progress;
    platform::DateTime start;
    nanoseconds startedAt{0}, endedAt{0};
    bool ended = false;
    bool passed = false;
    std::optional<unsigned long> exitStatus;
    std::string failReason;                          // the whole reason, as runs.csv and the log give it
    std::string failWhat;                            // what failed, for the table after the next step
    common::NextStep next = common::NextStep::None;  // Hold when the run ended with its NV data at risk
    platform::DateTime end;
};

struct Station {
    const common::Invocation* invocation = nullptr;
    std::string programPath;
    std::string flow;    // the flow each run carries out
    std::string folder;  // absolute station folder
    Roster roster;
    std::vector<std::unique_ptr<Run>> runs;          // in start order
    std::map<std::string, std::string> folderOwner;  // run folder name -> serial, so that no two serials share one
    std::map<std::string, nanoseconds> queuedSince;  // serial -> when it was last queued
    std::set<std::string> notRunRecorded;            // serials whose NOT RUN line is in the record
    platform::AppendFile record;
    bool recordOpen = false;
    platform::AppendFile recordEvents;  // runs.jsonl: each record line as an event
    bool recordEventsOpen = false;
    std::string recordError;
    RunRecord shared;  // the host and the release, the same in every record
    nanoseconds startedAt{0};
    std::optional<nanoseconds> stoppedAt;  // when the operator stopped the station: clocks of waiting devices stop
    int enterSeen = 0, otherKeysSeen = 0;  // the key counts when the station last looked
    bool confirmingStop = false;           // Enter was pressed once: the next Enter stops the station
    std::string pollError;
    // The device poll under way beside the runs, when it began, and the runs whose tools held their devices then.
    platform::BackgroundRun poll;
    std::optional<nanoseconds> lastPoll;
    std::map<Run*, nanoseconds> heldAtPoll;
    bool stopping = false;
    std::string stopCause;
    bool console = false;
    std::vector<std::string> drawn;                // the table as last drawn (console)
    std::vector<platform::TextStyle> drawnStyles;  // and its lines' colours
    std::map<std::string, std::string> lastShown;  // serial -> state and detail as last printed (no console)
    std::string lastSummary;
    DiskWatch disk;                           // the device folders' use and the summary's note on the free space
    std::optional<nanoseconds> lastDiskLook;  // when the free space was last looked at
    std::optional<nanoseconds> lastSweep;     // when old NV backups were last looked for (--keep-backups)
};

// The flow a run of this program file carries out, as the run itself decides it: by the program's file name first,
// then by the flow word. Empty when neither selects one.

std::string exitText(unsigned long code) {
    if (platform::IsCrashExitCode(code)) return platform::Format("exit status 0x%08lX", code);
    return platform::Format("exit status %lu", code);
}

const Run* latestRun(const Station& s, const std::string& serial) {
    for (auto it = s.runs.rbegin(); it != s.runs.rend(); ++it) {
        if ((*it)->serial == serial) return it->get();
    }
    return nullptr;
}

// ---- the run record ----

[[nodiscard]] Error openRecord(Station& s) {
    const std::string path = platform::PathJoin(s.folder, common::RecordFileName);
    std::string aside;
    Error err = OpenRecordFile(path, &s.record, &aside);
    if (!aside.empty()) PrintLog("station: the run record had other columns and was renamed to " + aside);
    if (err) return err;
    s.recordOpen = true;
    const std::string eventsPath = platform::PathJoin(s.folder, recordEventsName);
    if (Error eventsErr = platform::OpenAppendWriteThrough(eventsPath, &s.recordEvents)) {
        PrintLog("station: " + eventsPath + " cannot be written: " + *eventsErr + "; runs.csv is written");
    } else {
        s.recordEventsOpen = true;
    }
    FillHostAndRelease(&s.shared, common::ImagesDir);
    return std::nullopt;
}

// The record line of a run (resultEvent: its own result event, empty when it wrote none) or of a device not run:
// runs.csv, runs.jsonl and the station's own events.
void writeRecord(Station& s, const RunRecord& r, const std::string& resultEvent = std::string()) {
    common::EventRunRecorded(r);
    if (s.recordEventsOpen) {
        const std::string line = common::RecordEventLine(r, resultEvent) + "\n";
        std::size_t written = 0;
        if (Error err = platform::WriteAll(s.recordEvents, line.data(), line.size(), &written)) {
            s.recordEventsOpen = false;
            platform::IgnoreResult(platform::CloseFile(s.recordEvents), "it failed already");
            PrintLog("station: runs.jsonl cannot be written any more: " + *err + "; runs.csv is written");
        }
    }
    Error err = s.recordOpen ? AppendRecord(s.record, r) : Error("the run record is not open");
    if (err) {
        // The table still shows the result (in its summary); the log file names it too.
        s.recordError = "the run of " + r.serial + " is not in " + common::RecordFileName + ": " + *err;
        if (s.console) {
            common::PrintLogToFileOnly(s.recordError);
        } else {
            PrintLog(s.recordError);
        }
    }
}

// What a row and the record say of a run that this station did not start: its log file.
std::string earlierRunText(const Run& run) {
    return earlierRunWords +
           (run.logPath.empty() ? std::string("no log of it in its folder") : platform::PathBase(run.logPath));
}

// Whether the run's start event names the command line that this station gives its runs of the serial: then the run
// flashed this station's release with this program file.
bool startedAsOurs(const Station& s, const Run& run) {
    const std::vector<std::string> argv =
        common::PinnedRunArguments(s.programPath, s.invocation->flowWord, common::ImagesDir, run.serial);
    return run.progress.commandLine == platform::Join(argv, " ");
}

void appendRecord(Station& s, const Run& run) {
    RunRecord base = s.shared;
    base.serial = run.serial;
    base.flow = s.flow;
    base.imagesDir = common::ImagesDir;
    base.downloaderVersion = common::ProgramVersion();
    // Every run starts the host tool that the station's own start-up check found.
    base.fastbootVersion = common::FastbootVersion;
    common::RunEnd end;
    end.start = run.start;
    end.end = run.end;
    end.exitStatus = run.exitStatus;
    end.elapsedSeconds = std::chrono::duration<double>(run.endedAt - run.startedAt).count();
    end.logFile = run.logPath;
    end.reason = run.failReason;
    base.runId = run.runId;
    RunRecord r = common::RecordOfRun(base, run.progress, end);
    // A run of an earlier station that left no events of its own still gets an id of its line.
    if (r.runId.empty()) platform::IgnoreResult(platform::NewUniqueId(&r.runId), "the line is written without one");
    // Refused before its run started, the device has no log of its own: the station's says why.
    if (r.logFile.empty()) r.logFile = common::LogOrEventsFile();
    r.hold = run.next == common::NextStep::Hold;
    if (run.earlier) {
        r.earlierRun = earlierRunText(run);
        // A run of another program file, flow or release: what it flashed is in its log, not this station's.
        if (!startedAsOurs(s, run)) {
            r.flow.clear();
            r.imagesDir.clear();
            r.releaseDigest.clear();
            r.downloaderVersion.clear();
            r.earlierRun += " (started with another command line: see its log)";
        }
    }
    writeRecord(s, r, run.progress.resultEvent);
}

// One NOT RUN line of the device, started and ended at that time.
void writeNotRun(Station& s, const std::string& serial, const platform::DateTime& at, const std::string& reason) {
    RunRecord r = s.shared;
    r.start = at;
    r.end = at;
    r.serial = serial;
    r.flow = s.flow;
    r.imagesDir = common::ImagesDir;
    r.result = RunRecord::Result::NotRun;
    r.reason = reason;
    // No run has a log of its own: the station's says when the device was seen and why it was not run.
    r.logFile = common::LogOrEventsFile();
    r.downloaderVersion = common::ProgramVersion();
    r.fastbootVersion = common::FastbootVersion;
    platform::IgnoreResult(platform::NewUniqueId(&r.runId), "a line without a run id is still the device's record");
    writeRecord(s, r);
}

// At the stop: a row for every device that was seen and never run, with the reason.
void recordDevicesNotRun(Station& s) {
    const platform::DateTime now = platform::LocalDateTime();
    for (const Device& d : s.roster.devices) {
        if (d.runs > 0 || (d.status != DeviceStatus::Queued && d.status != DeviceStatus::Left)) continue;
        writeNotRun(s, d.serial, now,
                    d.listedTwice                    ? "listed twice: a run cannot be pinned to it"
                    : d.status == DeviceStatus::Left ? "left before its turn"
                                                     : "not started: the station was stopped");
    }
}

// How many boards answered to a serial that more than one board reports ("2 boards share serial S").
std::string sharedSerialText(const Device& d) {
    return platform::Format("%d boards share serial %s", d.boards, d.serial.c_str());
}

// Why a device whose serial does not name one board is not flashed, and what to do: "2 boards share serial S: flash
// each alone"; a placeholder serial that one board reports: "serial not unique: flash this device alone".
std::string notUniqueReason(const Device& d) {
    if (d.boards < 2) return common::NotUniqueSerialText;
    return sharedSerialText(d) + ": " + common::NextStepText(common::NextStep::FlashEachAlone);
}

// A device seen and never flashed, because its serial does not name one board: one NOT RUN line, once.
void recordNotRun(Station& s, const Device& d) {
    if (!s.notRunRecorded.insert(d.serial).second) return;
    writeNotRun(s, d.serial, platform::LocalDateTime(), notUniqueReason(d));
}

void recordNotUnique(Station& s) {
    for (const Device& d : s.roster.devices) {
        if (d.status == DeviceStatus::NotUnique) recordNotRun(s, d);
    }
}

// ---- runs ----

// The files of the release that decide which devices it fits and which images it holds, as one text: a device that
// did not fit is run again only once this has changed.
std::string releaseState() {
    std::string state;
    for (const char* file : {"android-info.txt", "SHA256SUMS"}) {
        std::string text;
        const std::string path = platform::PathJoin(common::ImagesDir, file);
        if (!platform::Stat(path).exists()) {
            text = "none";
        } else if (Error err = platform::ReadWholeFile(path, 16 << 20, &text)) {
            text = "unreadable: " + *err;
        }
        state += std::string(file) + "\n" + std::to_string(text.size()) + "\n" + text + "\n";
    }
    return state;
}

// Applies what the run's events file holds beyond what was read, event by event; at the end of the run also a last
// line without a line end.
void readEvents(Run& run, bool final) {
    if (!run.eventsOpen) {
        if (platform::OpenForReading(common::EventsFileOf(run.logPath), &run.events)) return;  // tried again later
        run.eventsOpen = true;
    }
    char buffer[16384];
    for (;;) {
        std::size_t got = 0;
        if (platform::ReadSome(run.events, buffer, sizeof(buffer), &got) || got == 0) break;
        run.pending.append(buffer, got);
    }
    std::size_t start = 0;
    for (std::size_t end; (end = run.pending.find('\n', start)) != std::string::npos; start = end + 1) {
        common::ApplyEventLine(run.progress, std::string_view(run.pending).substr(start, end - start));
    }
    run.pending.erase(0, start);
    if (final && !run.pending.empty()) {
        common::ApplyEventLine(run.progress, run.pending);
        run.pending.clear();
    }
    if (run.progress.commandCount != run.commandsSeen) {
        run.commandsSeen = run.progress.commandCount;
        run.commandSince = platform::MonotonicNow();
    }
}

void closeEvents(Run& run) {
    if (!run.eventsOpen) return;
    platform::IgnoreResult(platform::CloseReading(run.events), "a read handle: nothing was written through it");
    run.eventsOpen = false;
}

// reason: why the station ended the run or never started it (empty: the run's own events say), with its next step.
void finishRun(Station& s, Run& run, std::optional<unsigned long> exitStatus, const std::string& reason,
               common::NextStep next = common::NextStep::None) {
    run.ended = true;
    run.endedAt = platform::MonotonicNow();
    run.end = platform::LocalDateTime();
    run.exitStatus = exitStatus;
    run.passed = exitStatus && *exitStatus == common::ExitDone;
    if (!run.passed) {
        const std::string logged = FailReason(run.progress);
        const std::string fallback = exitStatus    ? exitText(*exitStatus)
                                     : run.earlier ? std::string("the run ended without its RESULT line")
                                                   : std::string("the run did not start");
        run.failReason = !reason.empty() ? reason : !logged.empty() ? logged : fallback;
        run.failWhat = !reason.empty() ? reason : !run.progress.failWhat.empty() ? run.progress.failWhat : fallback;
        run.next = reason.empty() ? FailNextStep(run.progress) : next;
    }
    if (!run.logPath.empty()) {
        MeasureRunFolder(s.disk, platform::PathDir(run.logPath));
        s.lastDiskLook.reset();  // the summary's note follows at once
    }
    closeEvents(run);
    platform::CloseChild(run.child);
    appendRecord(s, run);
    MarkEnded(s.roster, run.serial, run.passed);
    if (!run.passed && run.progress.misfit) {
        s.roster.release = releaseState();
        MarkMisfit(s.roster, run.serial);
    }
    recordNotUnique(s);
}

// The folder name of the serial's runs, unique among the serials of this station.
std::string runFolderName(Station& s, const std::string& serial) {
    const std::string base = common::SerialFolderName(serial);
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        auto it = s.folderOwner.find(name);
        if (it == s.folderOwner.end()) {
            s.folderOwner[name] = serial;
            return name;
        }
        if (it->second == serial) return name;
    }
}

[[nodiscard]] Error launch(Station& s, Run& run, const std::string& folder) {
    if (Error err = platform::MakeDirs(folder)) return err;
    for (int attempt = 1;; ++attempt) {
        run.logPath = platform::PathJoin(folder, LogFileName(run.start, attempt));
        // A file of either name left by another run would mix that run's lines with this one's.
        if (!platform::Stat(run.logPath).exists() && !platform::Stat(common::EventsFileOf(run.logPath)).exists()) break;
    }
    const std::vector<std::string> argv =
        common::PinnedRunArguments(s.programPath, s.invocation->flowWord, common::ImagesDir, run.serial);
    // The run writes its events beside the log that the station gives it (runs start one at a time, so the variables
    // name this run's file and start when it starts).
    if (Error err = platform::SetEnv(common::LogFileVariable, run.logPath)) return err;
    if (Error err = platform::SetEnv(common::RunStartedVariable, platform::FormatIso8601(run.start))) return err;
    if (Error err = platform::NewUniqueId(&run.runId)) return err;
    if (Error err = platform::SetEnv(common::RunIdVariable, run.runId)) return err;
    // The log begins with its header before the run starts, so that even a run that never gets going has one.
    if (Error err = platform::StartDetached(s.programPath, argv, folder, run.logPath,
                                            common::LogHeaderText(argv, folder, run.start), &run.child)) {
        return err;
    }
    common::EventRunStarted(run.serial, run.number, run.logPath);
    return std::nullopt;
}

// Whether the station holds the process of a run of the serial that has not been seen to end. Whatever the device
// lists say (a busy device is not listed, a listing can miss a device), no second run starts for that serial until
// then: two runs would meet in one working folder and on one device.
bool runUnderWay(const Station& s, const std::string& serial) {
    return std::any_of(s.runs.begin(), s.runs.end(),
                       [&](const std::unique_ptr<Run>& run) { return !run->ended && run->serial == serial; });
}

// The serial's folder is held by a run that this station did not start (one of an earlier station, which went on
// when that station was closed): that run writes the device. The station starts none of its own; it follows that
// run through the events beside the newest log in the folder (the log that run's station began for it) and takes its
// result once the lock has gone.
void followEarlierRun(Station& s, const std::string& serial, const std::string& folder, const std::string& lockPath) {
    auto run = std::make_unique<Run>();
    run->serial = serial;
    run->earlier = true;
    run->lockPath = lockPath;
    run->start = platform::LocalDateTime();
    run->startedAt = platform::MonotonicNow();
    std::vector<platform::DirEntry> entries;
    std::vector<std::string> names;
    if (!platform::ListDir(folder, &entries)) {
        for (const platform::DirEntry& e : entries) {
            if (e.isRegular) names.push_back(e.name);
        }
    }
    const std::string name = NewestLogName(names);
    if (!name.empty()) {
        run->logPath = platform::PathJoin(folder, name);
        readEvents(*run, false);
    }
    if (run->progress.resultStatus) {
        // That run has its result already: it is not the run that holds the folder now.
        closeEvents(*run);
        run->logPath.clear();
        run->pending.clear();
        run->progress = RunReport();
    } else if (const std::optional<platform::DateTime> started = platform::ParseIso8601(run->progress.started)) {
        // The elapsed time counts from that run's start.
        const long long ago = platform::UtcSeconds(run->start) - platform::UtcSeconds(*started);
        if (ago > 0) run->startedAt -= std::chrono::seconds(ago);
        run->start = *started;
    }
    MarkBusy(s.roster, serial);
    s.runs.push_back(std::move(run));
}

void startRun(Station& s, const std::string& serial) {
    const std::string folder = platform::PathJoin(s.folder, runFolderName(s, serial));
    const std::string lockPath = platform::PathJoin(folder, common::WorkingFolderLock);
    bool held = false;
    // A lock that cannot be looked at is left to the run: it takes the lock itself, or ends saying why not.
    platform::IgnoreResult(platform::LockHeldElsewhere(lockPath, &held), "the run's own lock decides then");
    if (held) {
        followEarlierRun(s, serial, folder, lockPath);
        return;
    }
    auto run = std::make_unique<Run>();
    run->serial = serial;
    const Device* device = FindDevice(s.roster, serial);
    run->number = device ? device->runs + 1 : 1;
    run->start = platform::LocalDateTime();
    run->startedAt = platform::MonotonicNow();
    // An update saves the device's NV data into its folder: without the room for it on the disk, the run is not
    // started. A device whose NV data waits on this host from its last run stays HOLD, with its kept folder.
    const std::string refusal = s.flow == common::FullFlowWord ? std::string() : RoomRefusal(folder);
    const Run* before = latestRun(s, serial);
    const bool keptBefore = !refusal.empty() && before && before->ended && before->next == common::NextStep::Hold;
    if (keptBefore) {
        run->progress.nvAtRisk = true;
        run->progress.keptFolder = before->progress.keptFolder;
    }
    MarkStarted(s.roster, serial);
    Run& r = *run;
    s.runs.push_back(std::move(run));
    if (!refusal.empty()) {
        finishRun(s, r, std::nullopt, refusal, keptBefore ? common::NextStep::Hold : common::NextStep::FreeDisk);
        return;
    }
    if (Error err = launch(s, r, folder)) {
        // Recorded as a failed run: the device waits for a re-plug like after any other failure, instead of the
        // station trying again every second.
        finishRun(s, r, std::nullopt, "the run could not be started: " + *err);
    }
}

void followRuns(Station& s) {
    for (const std::unique_ptr<Run>& run : s.runs) {
        if (run->ended) continue;
        if (run->earlier) {
            // Its events are complete once its process has gone, and with it the lock. A lock that cannot be looked at
            // now is taken as still held: the device is not to be judged while it may be written.
            bool held = true;
            if (platform::LockHeldElsewhere(run->lockPath, &held)) held = true;
            if (!run->logPath.empty()) readEvents(*run, !held);
            if (held) continue;
            if (run->logPath.empty()) {
                finishRun(s, *run, std::nullopt, "the run held the folder and left no log in it");
            } else {
                finishRun(s, *run, run->progress.resultStatus, std::string());
            }
            continue;
        }
        unsigned long code = 0;
        const bool ended = platform::ChildEnded(run->child, &code);
        readEvents(*run, ended);
        if (ended) finishRun(s, *run, code, std::string());
    }
}

// When the station stops, a run still waiting for a device that has left would wait for ever, out of sight; nothing
// has been written to the device before the run finds it, so such a run is ended.
void endRunsWithoutDevice(Station& s) {
    for (const std::unique_ptr<Run>& run : s.runs) {
        if (run->ended || run->earlier || run->progress.deviceConnected || !run->progress.deviceMissing) continue;
        const Device* device = FindDevice(s.roster, run->serial);
        if (device && device->listed) continue;
        if (Error err = platform::EndChild(run->child, endedByStation)) continue;  // seen again on the next look
        readEvents(*run, true);
        finishRun(s, *run, endedByStation, "ended by the station: the device left before the run reached it");
    }
}

// ---- devices ----

// Whether the run's tool holds its device: its device command is under way, the tool is not waiting for the device,
// and it has opened it (it wrote other than the waiting line, or has run for heldAfter).
bool holdsItsDevice(const Run& run, nanoseconds now) {
    if (run.ended || !run.progress.commandOpen || run.progress.waitingForDevice) return false;
    return run.progress.toolSpoke || now - run.commandSince >= heldAfter;
}

// Starts a device poll. It runs beside the runs (a list reads every device in turn, which takes a while), so that the
// station sees a run end, and starts the next device, while it lists.
void startPoll(Station& s) {
    // The runs whose tools hold their devices as the poll begins; those that still hold them, in the same command,
    // when it ends held them throughout, so the poll cannot have read their serials from their boards.
    s.heldAtPoll.clear();
    const nanoseconds before = platform::MonotonicNow();
    s.lastPoll = before;
    for (const std::unique_ptr<Run>& run : s.runs) {
        if (holdsItsDevice(*run, before)) s.heldAtPoll[run.get()] = run->commandSince;
    }
    common::StartFastboot({"devices"}, &s.poll);
}

// Takes in the list of the poll that has ended.
void finishPoll(Station& s, const common::FastbootOutput& devices) {
    std::map<Run*, nanoseconds> heldBefore;
    heldBefore.swap(s.heldAtPoll);
    if (devices.error) {
        s.pollError = "device poll failed: " + *devices.error;
        return;
    }
    const std::vector<std::string> listed = common::UsableDeviceSerials(devices.output);
    // The runs that ended while the poll listed may have held their devices when it came to them.
    std::set<std::string> unread;
    for (const std::unique_ptr<Run>& run : s.runs) {
        if (run->ended && s.lastPoll && run->endedAt >= *s.lastPoll) unread.insert(run->serial);
    }
    std::set<std::string> listedWhileHeld;
    for (const auto& [run, since] : heldBefore) {
        if (run->ended) continue;  // ended while the poll listed: its device was not held throughout
        readEvents(*run, false);
        if (run->commandSince != since || !holdsItsDevice(*run, platform::MonotonicNow())) continue;
        if (std::find(listed.begin(), listed.end(), run->serial) == listed.end()) {
            run->seenBusy = true;
        } else if (run->seenBusy) {
            listedWhileHeld.insert(run->serial);
        }
    }
    s.pollError.clear();
    const nanoseconds now = platform::MonotonicNow();
    std::set<std::string> queuedBefore;
    for (const Device& d : s.roster.devices) {
        if (d.status == DeviceStatus::Queued) queuedBefore.insert(d.serial);
    }
    if (AnyMisfit(s.roster)) s.roster.release = releaseState();
    ObserveDeviceList(s.roster, listed, unread);
    for (const std::string& serial : listedWhileHeld) NoteListedWhileHeld(s.roster, serial);
    for (const Device& d : s.roster.devices) {
        if (d.status == DeviceStatus::Queued && !queuedBefore.count(d.serial)) s.queuedSince[d.serial] = now;
    }
    recordNotUnique(s);
}

// ---- the table ----

// The next step of a failed run that holds no NV data; a failure without a step of its own sends to its log.
common::NextStep failStep(const Run& run) {
    return run.next == common::NextStep::None ? common::NextStep::SeeLog : run.next;
}

// What a failed run's row says: the next step in capitals, then what failed.
std::string failDetail(const Run& run) { return common::NextStepHeadline(failStep(run)) + ": " + run.failWhat; }

// What the operator does with a device whose run ended with its NV data kept on this host: while it is attached,
// write the kept folder back with restore-nv or run the update again (only the latter when the NV files stayed in
// the run's folder); once unplugged, attach it again first.
common::NextStep holdStep(const Run& run, bool attached) {
    if (!attached) return common::NextStep::AttachAgain;
    return run.progress.keptFolder.empty() ? common::NextStep::UpdateAgain : common::NextStep::RestoreOrUpdate;
}

// The detail of a run that ended with its NV data kept on this host: the step, then the folder, then what failed.
std::string holdDetail(const Run& run, bool attached) {
    const std::string& kept = run.progress.keptFolder;
    return common::NextStepHeadline(holdStep(run, attached)) + ": kept in " +
           (kept.empty() ? std::string("its run folder") : kept) + "; " + run.failWhat;
}

// The NOT RUN row's detail of a serial that does not name one board.
std::string notUniqueDetail(const Device& d) {
    if (d.boards < 2) return common::NextStepHeadline(common::NextStep::FlashAlone) + ": placeholder serial";
    return common::NextStepHeadline(common::NextStep::FlashEachAlone) + ": " + sharedSerialText(d);
}

TableRow rowOf(const Station& s, const Device& d, nanoseconds now) {
    TableRow row;
    row.serial = d.serial;
    const Run* run = latestRun(s, d.serial);
    const std::string runNumber = run && run->number > 1 ? platform::Format("run %d", run->number) : std::string();
    const bool hold = run && run->ended && run->next == common::NextStep::Hold;
    switch (d.status) {
        case DeviceStatus::Queued: {
            row.state = s.stopping ? "not started" : "queued";
            row.group = s.stopping ? RowGroup::Other : RowGroup::Queued;
            // A device that will not be run any more stops its clock at the stop.
            auto since = s.queuedSince.find(d.serial);
            if (since != s.queuedSince.end()) row.elapsed = (s.stoppedAt ? *s.stoppedAt : now) - since->second;
            if (d.listedTwice) row.detail = "listed twice: a run cannot be pinned to it";
            break;
        }
        case DeviceStatus::Left:
            row.state = "left before its turn";
            row.group = RowGroup::Other;
            break;
        case DeviceStatus::Running:
            row.state = common::PhaseText(run->progress);
            row.elapsed = now - run->startedAt;
            row.detail = runNumber;
            break;
        case DeviceStatus::Busy:
            row.state = BusyState;
            row.elapsed = now - run->startedAt;
            row.detail = earlierRunText(*run);
            break;
        case DeviceStatus::Ended:
            row.state = !run->passed ? "FAIL" : d.backAfterPass ? "PASS, back in fastboot mode" : "PASS";
            row.group = run->passed ? RowGroup::Passed : RowGroup::Failed;
            row.elapsed = run->endedAt - run->startedAt;
            row.detail = run->passed ? (run->earlier ? earlierRunText(*run) : runNumber) : failDetail(*run);
            if (d.backAfterMisfit) row.detail += "; back: not flashed again until the release changes";
            // A device taken away after its run: the row says so, and keeps the result in its detail.
            if (!d.listed) {
                row.state = "unplugged";
                if (!run->passed) row.group = RowGroup::FailedUnplugged;
                row.detail = run->passed
                                 ? "last run PASS"
                                 : common::NextStepHeadline(failStep(*run)) + ": last run FAIL: " + run->failWhat;
            }
            break;
        case DeviceStatus::NotUnique:
            row.state = "NOT RUN";
            row.group = RowGroup::Attention;
            row.detail = notUniqueDetail(d);
            if (run) row.detail += run->passed ? "; last run PASS" : "; last run FAIL: " + run->failReason;
            break;
        case DeviceStatus::Attention:
            row.state = "needs attention";
            row.group = RowGroup::Attention;
            row.detail = "TAKE ASIDE: ";
            if (run) row.detail += run->passed ? "last run PASS; " : "last run FAIL: " + run->failWhat + "; ";
            row.detail += platform::Format("came back %d times, not flashed again", d.comebacks);
            break;
    }
    // NV data kept on this host and perhaps not on the device: nothing else the row could say matters as much.
    if (hold) {
        row.state = d.listed ? "HOLD - DO NOT UNPLUG" : "HOLD - UNPLUGGED";
        row.group = RowGroup::Hold;
        row.detail = holdDetail(*run, d.listed);
    }
    return row;
}

// The latest run of the serial that has ended: the one whose line in the record is the device's latest.
const Run* latestEndedRun(const Station& s, const std::string& serial) {
    for (auto it = s.runs.rbegin(); it != s.runs.rend(); ++it) {
        if ((*it)->serial == serial && (*it)->ended) return it->get();
    }
    return nullptr;
}

// The devices counted by the latest result of their runs, as the record has them: a device whose retry is queued or
// under way counts by the run before it until the retry ends.
TableSummary deviceCounts(const Station& s) {
    TableSummary counts;
    for (const Device& d : s.roster.devices) {
        const Run* run = latestEndedRun(s, d.serial);
        if (d.status == DeviceStatus::Queued || d.status == DeviceStatus::Left) {
            if (!run) ++counts.notFlashed;
        }
        // Every board that answered to a serial that does not name one board is not flashed, but for the one its
        // run (if any) reached.
        if (d.status == DeviceStatus::NotUnique) counts.notFlashed += std::max(1, d.boards) - (run ? 1 : 0);
        if (!run) continue;
        if (run->passed && d.status != DeviceStatus::Attention) {
            ++counts.passed;
            continue;
        }
        if (run->passed) continue;
        ++counts.failed;
        if (run->next == common::NextStep::Hold) ++counts.hold;
    }
    return counts;
}

// A device that waits for a person: its serial, whether it holds NV data, and what to do ("ZQ3002: restore-nv or
// update again").
struct Waiting {
    std::string serial;
    bool hold = false;
    std::string action;
};

// The devices that wait for a person: HOLD first, then the failed, those taken aside and those whose serial does not
// name one board, in the table's order.
std::vector<Waiting> waitingForAction(const Station& s) {
    std::vector<Waiting> held, others;
    for (const Device& d : s.roster.devices) {
        const Run* run = latestRun(s, d.serial);
        if (d.status == DeviceStatus::Running || d.status == DeviceStatus::Busy) continue;
        const bool failed = run && run->ended && !run->passed;
        if (failed && run->next == common::NextStep::Hold) {
            const common::NextStep step = holdStep(*run, d.listed);
            std::string action = d.serial + ": " + common::NextStepText(step);
            if (step == common::NextStep::AttachAgain) {
                action += ", then " + common::NextStepText(holdStep(*run, true));
            }
            held.push_back({d.serial, true, action});
        } else if (d.status == DeviceStatus::NotUnique) {
            others.push_back({d.serial, false,
                              d.boards < 2 ? d.serial + ": " + common::NextStepText(common::NextStep::FlashAlone)
                                           : notUniqueReason(d)});
        } else if (d.status == DeviceStatus::Attention) {
            others.push_back({d.serial, false, d.serial + ": take aside"});
        } else if (failed) {
            others.push_back({d.serial, false, d.serial + ": " + common::NextStepText(failStep(*run))});
        }
    }
    held.insert(held.end(), others.begin(), others.end());
    return held;
}

// The waiting devices' actions, as the summary and the stop line list them.
std::string waitingText(const std::vector<Waiting>& waiting) {
    std::vector<std::string> actions;
    for (const Waiting& w : waiting) actions.push_back(w.action);
    return platform::Join(actions, "; ");
}

TableSummary summaryOf(const Station& s, nanoseconds now) {
    TableSummary summary = deviceCounts(s);
    summary.stationTime = (s.stoppedAt && RunningCount(s.roster) == 0 ? *s.stoppedAt : now) - s.startedAt;
    const int running = RunningCount(s.roster);
    if (s.stopping) {
        summary.status = running > 0
                             ? platform::Format("stopping (%s): %d run(s) under way", s.stopCause.c_str(), running)
                             : "stopped (" + s.stopCause + ")";
        const std::vector<Waiting> waiting = waitingForAction(s);
        if (!waiting.empty()) summary.status += "; waiting for action: " + waitingText(waiting);
    } else {
        std::string runs = platform::Format("running %d", running);
        if (s.invocation->jobs > 0) runs += platform::Format(" of at most %d", s.invocation->jobs);
        // The question comes first, so that a narrow console gives up the rest of the line before it.
        if (s.confirmingStop) {
            summary.status = "press Enter again to stop, any other key to go on; " + runs;
        } else {
            // Once standard input has ended no Enter can come; Ctrl+C still stops the station.
            summary.status =
                runs + (platform::InputEnded() ? "; Ctrl+C stops new runs" : "; Enter or Ctrl+C stops new runs");
        }
    }
    if (!s.pollError.empty()) summary.status += "; " + s.pollError;
    if (!s.recordError.empty()) summary.status += "; " + s.recordError;
    // First, so that it is the last part a narrow console gives up.
    if (!s.disk.note.empty()) summary.status = s.disk.note + "; " + summary.status;
    return summary;
}

platform::TextStyle styleOf(RowGroup group) {
    switch (group) {
        case RowGroup::Hold:
            return platform::TextStyle::Hold;
        case RowGroup::Attention:
        case RowGroup::Failed:
        case RowGroup::FailedUnplugged:
            return platform::TextStyle::Fail;
        case RowGroup::Passed:
            return platform::TextStyle::Pass;
        default:
            return platform::TextStyle::Plain;
    }
}

void show(Station& s) {
    const nanoseconds now = platform::MonotonicNow();
    std::vector<TableRow> rows;
    for (const Device& d : s.roster.devices) rows.push_back(rowOf(s, d, now));
    const TableSummary summary = summaryOf(s, now);
    if (s.console) {
        TableFit fit;
        // The line below the table keeps the cursor.
        if (platform::ConsoleWindowSize(&fit.columns, &fit.lines) && fit.lines > 0) --fit.lines;
        // On a console each device has its number: its place in the order of arrival, which never changes.
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i].position = static_cast<int>(i + 1);
        std::vector<RowGroup> groups;
        std::vector<std::string> lines = TableLines(rows, summary, fit, &groups);
        std::vector<platform::TextStyle> styles;
        for (RowGroup group : groups) styles.push_back(styleOf(group));
        if (lines != s.drawn || styles != s.drawnStyles) platform::RedrawInPlace(lines, styles);
        s.drawn = std::move(lines);
        s.drawnStyles = std::move(styles);
        return;
    }
    // Without a console: a line whenever a device's state changes, and the summary whenever a run ends.
    std::size_t width = 8;
    for (const TableRow& row : rows) width = std::max(width, row.serial.size());
    for (const TableRow& row : rows) {
        const std::string key = row.state + "\t" + row.detail;
        std::string& last = s.lastShown[row.serial];
        if (last == key) continue;
        last = key;
        PrintLog(RowText(row, width));
    }
    TableSummary counts = summary;
    counts.status.clear();
    TableSummary plain = counts;
    plain.stationTime = nanoseconds(0);
    const std::string text = SummaryText(plain);
    if (text != s.lastSummary) {
        s.lastSummary = text;
        if (counts.passed + counts.failed > 0) PrintLog(SummaryText(counts));
    }
}

std::vector<const platform::Child*> runningChildren(const Station& s) {
    std::vector<const platform::Child*> children;
    for (const std::unique_ptr<Run>& run : s.runs) {
        if (!run->ended) children.push_back(&run->child);
    }
    return children;
}

// Enter on a console asks first: operators used to the single-device program press Enter without meaning to stop.
// True when the second Enter came.
bool confirmedEnter(Station& s) {
    const platform::KeysSeen keys = platform::KeysSeenSoFar();
    bool stop = false;
    if (keys.console && keys.enters > s.enterSeen) {
        stop = s.confirmingStop;
        s.confirmingStop = !stop;
    } else if (keys.others > s.otherKeysSeen) {
        s.confirmingStop = false;
    }
    s.enterSeen = keys.enters;
    s.otherKeysSeen = keys.others;
    return stop;
}

void noticeStop(Station& s) {
    if (s.stopping) return;
    const bool enter = confirmedEnter(s);
    switch (enter ? platform::StopRequest::Enter : platform::StopRequested()) {
        case platform::StopRequest::None:
            return;
        case platform::StopRequest::Enter:
            s.stopCause = "Enter";
            break;
        case platform::StopRequest::CtrlC:
            s.stopCause = "Ctrl+C";
            break;
        case platform::StopRequest::Close:
            s.stopCause = "window closed";
            break;
    }
    s.stopping = true;
    s.confirmingStop = false;
    s.stoppedAt = platform::MonotonicNow();
    if (!s.console) PrintLog("stop (" + s.stopCause + "): no new runs; the runs under way finish");
}

void sayInLog(const std::string& line) { PrintLog(line); }
void sayInLogFile(const std::string& line) { common::PrintLogToFileOnly(line); }

// The disk: with --keep-backups, the NV backups of devices that passed long enough ago are removed (at the start and
// once an hour); the free space is held against a day's need, for the summary.
void lookAtDisk(Station& s) {
    const nanoseconds now = platform::MonotonicNow();
    if (s.invocation->keepBackupDays > 0 && (!s.lastSweep || now - *s.lastSweep >= backupSweepInterval)) {
        // Once the table is drawn on a console, a line below it would scroll it out of its place.
        RemoveOldBackups(s.folder, s.invocation->keepBackupDays, s.console && s.lastSweep ? sayInLogFile : sayInLog);
        s.lastSweep = now;
    }
    if (s.lastDiskLook && now - *s.lastDiskLook < diskLookInterval) return;
    s.lastDiskLook = now;
    const bool noteBefore = !s.disk.note.empty();
    // Without a console the summary's status is not printed: the note gets a line when it appears.
    if (UpdateDiskNote(s.disk, s.folder, deviceCounts(s).passed, now - s.startedAt) && !noteBefore &&
        !s.disk.note.empty() && !s.console) {
        PrintLog("station: " + s.disk.note);
    }
}

// The release check of the station's flow, made once before any run: a bad release would otherwise fail every
// device one by one. It is this program's own check word run as a child (the station uses no flow code), and its
// lines are shown as it wrote them.
bool releasePassesCheck(const Station& s) {
    const platform::CaptureResult check =
        platform::RunCaptureBounded(s.programPath, {common::CheckWord, common::ImagesDir, s.flow}, 1 << 20);
    platform::WriteStdout(check.output);
    if (!check.error) return true;
    PrintLog("station: the release failed its check (" + *check.error + "); nothing was started");
    return false;
}

// The interval to the next device poll.
nanoseconds nextPollInterval(const Station& s) {
    const bool allRunning =
        !s.roster.devices.empty() && RunningCount(s.roster) == static_cast<int>(s.roster.devices.size());
    return allRunning && !s.stopping ? quietPollInterval : pollInterval;
}

bool attentionNeeded(const Station& s) {
    for (const Device& d : s.roster.devices) {
        if (d.status == DeviceStatus::Attention || d.status == DeviceStatus::NotUnique) return true;
    }
    return false;
}

}  // namespace

int RunStation(const common::Invocation& invocation, const std::string& programName) {
    Station s;
    s.invocation = &invocation;
    if (Error err = platform::OwnProgramPath(&s.programPath)) {
        PrintLog("station: " + *err + "; nothing was started");
        return common::ExitNotDone;
    }
    // Each run is this program file started by its full path, so the run's flow follows that file's name (a renamed
    // copy keeps its flow rules); the name as typed can lack the ".exe" the runs will see.
    s.flow = common::SelectedFlowWord(common::FlashType, platform::PathBase(s.programPath));
    if (s.flow.empty()) {
        common::Report(common::Unsupported, common::Unsupported.text + platform::Join(common::CommandLine, " "));
        PrintLog(common::StationUsageLine(programName));
        return common::ExitNotDone;
    }
    if (common::ImagesDir.empty()) {
        PrintLog("station: the image folder cannot be made absolute; nothing was started");
        return common::ExitNotDone;
    }
    if (!releasePassesCheck(s)) return common::ExitNotDone;
    std::string cwd;
    if (Error err = platform::CurrentDir(&cwd)) {
        PrintLog("station: the working folder: " + *err + "; nothing was started");
        return common::ExitNotDone;
    }
    s.folder = platform::PathJoin(cwd, stationFolder);
    if (Error err = platform::MakeDirs(s.folder)) {
        PrintLog("station: cannot create " + s.folder + ": " + *err + "; nothing was started");
        return common::ExitNotDone;
    }
    if (Error err = openRecord(s)) {
        PrintLog("station: the run record cannot be written: " + *err + "; nothing was started");
        return common::ExitNotDone;
    }
    if (Error err = platform::WatchForStop()) PrintLog("station: Enter and Ctrl+C cannot stop it: " + *err);
    s.console = platform::StdoutIsConsole();
    // On a console the table is redrawn in place: a line printed below it (a tool start that the system refused
    // and that was tried again) would scroll the table out of its place. Such notes go to the log file alone.
    if (s.console) platform::SetStartRetryNote([](const std::string& line) { common::PrintLogToFileOnly(line); });
    // Each run's log begins with the header the station writes; the run does not write another.
    if (Error err = platform::SetEnv(common::LogHeaderWrittenVariable, "1")) {
        PrintLog("station: the runs' logs may show their header twice: " + *err);
    }
    if (Error err = platform::SetEnv(common::StationRunVariable, "1")) {
        PrintLog("station: its runs may append to runs.csv in their own folders too: " + *err);
    }
    s.startedAt = platform::MonotonicNow();

    PrintLog("station: " + s.flow + " " + common::ImagesDir + ", " +
             (invocation.jobs > 0 ? platform::Format("at most %d runs at once", invocation.jobs)
                                  : std::string("no limit of runs at once")));
    PrintLog("runs in " + s.folder + "\\SERIAL, record " + platform::PathJoin(s.folder, common::RecordFileName));
    PrintLog("Enter or Ctrl+C: no new runs; the runs under way finish, then the station ends");
    lookAtDisk(s);

    // Each turn takes in what has happened (a poll's list, runs' events and ends, keys), starts the devices that have
    // their turn, starts a poll when one is due, and waits for the next of these: a run's end, the poll's end, a key,
    // the poll's time or the table's.
    for (;;) {
        noticeStop(s);
        common::FastbootOutput devices;
        if (s.poll.active() && common::FastbootEnded(s.poll, &devices)) finishPoll(s, devices);
        followRuns(s);
        lookAtDisk(s);
        noticeStop(s);
        if (!s.stopping) {
            for (const std::string& serial : RunsToStart(s.roster, invocation.jobs)) {
                if (!runUnderWay(s, serial)) startRun(s, serial);
            }
        } else {
            endRunsWithoutDevice(s);
            if (RunningCount(s.roster) == 0) break;
        }
        nanoseconds now = platform::MonotonicNow();
        if (!s.poll.active() && (!s.lastPoll || now - *s.lastPoll >= nextPollInterval(s))) {
            startPoll(s);
            now = platform::MonotonicNow();
        }
        show(s);
        nanoseconds wait = refreshInterval;
        if (!s.poll.active()) wait = std::min(wait, *s.lastPoll + nextPollInterval(s) - now);
        platform::WaitForChildrenOrInput(runningChildren(s), s.poll,
                                         std::chrono::ceil<std::chrono::milliseconds>(std::max(wait, nanoseconds(0))));
    }
    // A poll still under way is waited for and taken in, as any poll before the end.
    if (s.poll.active()) {
        common::FastbootOutput devices;
        while (!common::FastbootEnded(s.poll, &devices)) {
            platform::WaitForChildrenOrInput({}, s.poll, refreshInterval);
        }
        finishPoll(s, devices);
    }
    show(s);
    recordDevicesNotRun(s);
    if (s.recordOpen) platform::IgnoreResult(platform::CloseFile(s.record), "every line was flushed when written");
    if (s.recordEventsOpen) {
        platform::IgnoreResult(platform::CloseFile(s.recordEvents), "every line was flushed when written");
    }
    const TableSummary counts = deviceCounts(s);
    const std::vector<Waiting> waiting = waitingForAction(s);
    TableSummary ended = counts;
    ended.stationTime = platform::MonotonicNow() - s.startedAt;
    const common::ExitStatus status = waiting.empty() && !attentionNeeded(s) ? common::ExitDone : common::ExitNotDone;
    // The exit status 2 comes with its reason: the devices that wait, each with what to do, last on the line.
    PrintLog("station ended: " + SummaryText(ended) + "; record " +
             platform::PathJoin(s.folder, common::RecordFileName) +
             (status == common::ExitDone
                  ? std::string()
                  : platform::Format("; exit status %d, waiting for action: ", status) + waitingText(waiting)));
    std::vector<std::string> serials;
    for (const Waiting& w : waiting) serials.push_back(w.serial + (w.hold ? " (HOLD)" : ""));
    common::EventStationEnd(status, serials);
    return status;
}

}  // namespace station
