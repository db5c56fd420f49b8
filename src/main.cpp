// Entry point: start-up, tool check, command line, the working-folder lock, the wait for the device, the flow, the
// final prompt; and the dispatch to the station and to the write-back of kept NV data.
#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "action/flash_all.h"
#include "action/flash_image.h"
#include "action/flash_nv.h"
#include "action/flash_update.h"
#include "action/release_check.h"
#include "action/restore_nv.h"
#include "common/events.h"
#include "common/exit_status.h"
#include "common/flow_choice.h"
#include "common/invocation.h"
#include "common/record_file.h"
#include "common/utils.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/usb_locations.h"
#include "platform/winpath.h"
#include "program_forms.h"

namespace {

using common::Invocation;
using common::PrintLog;
using common::PrintLogf;
using platform::Error;

// A flow run on the device the run is pinned to, given by its serial; true when it did its job.
using Flow = std::function<bool(const std::string& serial)>;

// The serial of the confirmed device that every tool run is pinned to; set once by the device wait, and named by the
// verdict.
std::string pinnedSerial;

// Runs before everything else: program names, tools folder and PATH, then the partition table sort.
void startupHook() {
    common::InitEnvironment();
    action::SortNonABPartitionImages();
}

std::string imagesDirFromCommandLine(const Invocation& inv) {
    std::string dir;
    if (inv.hasImagesArg && !inv.imagesArg.empty()) {
        if (platform::AbsPath(inv.imagesArg, &dir)) return std::string();
        return dir;
    }
    if (platform::CurrentDir(&dir)) return std::string();
    return platform::PathClean(dir);
}

// The file-name part of the first command-line element exactly as received.
std::string programName() {
    const std::string& argv0 = common::CommandLine.empty() ? std::string() : common::CommandLine[0];
    std::size_t cut = argv0.find_last_of("\\/:");
    return cut == std::string::npos ? argv0 : argv0.substr(cut + 1);
}

// The flow that the flow word and the program name select; nothing when neither selects one.
Flow selectedFlow() {
    std::string progName = programName();
    if (common::IsFlashAll(progName)) return action::FlashAll;
    if (common::IsFlashUpdate(progName)) return action::FlashOTAUpdate;
    return nullptr;
}

// The usage lines of the single-device program, as an unrecognised flow word has always shown them.
void logSupportedCommands() {
    PrintLog(common::UsageHeading);
    for (const std::string& line : common::SupportedCommandLines()) PrintLog(line);
}

// A malformed command line of the newer forms: why, then every form, under the program's real file name.
void logUsageError(const std::string& why) {
    common::Report(common::UsageError, common::UsageError.text + why);
    PrintLog(common::UsageHeading);
    for (const std::string& line : common::UsageLines(programName())) PrintLog(line);
}

// --help and --version, recognised under every program name before anything else happens; true when answered.
// The help words count as the first argument only, where a flow word stands; the two options anywhere.
bool answerHelpOrVersion() {
    const std::vector<std::string>& args = common::CommandLine;
    bool help = args.size() > 1 && (args[1] == "-h" || args[1] == "/?" || args[1] == "help");
    bool version = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        help = help || args[i] == "--help";
        version = version || args[i] == "--version";
    }
    if (help) {
        platform::WriteStdout("zq_downloader " + common::ProgramVersion() + "\nusage:\n");
        for (const std::string& line : common::UsageLines(programName())) platform::WriteStdout("  " + line + "\n");
    } else if (version) {
        platform::WriteStdout("zq_downloader " + common::ProgramVersion() + "\n");
    }
    return help || version;
}

// ---- the verdict ----

// What a run that did its job did, for its RESULT line, and the operator's next step; set when the flow is chosen.
std::string passedWhat;
std::string passedNext = "unplug the device; the next one can be attached";
// Set by restore-nv: its job is the kept NV data alone, and the device still runs the release its broken-off update
// left on it, so a write-back that did its job is not the PASS of a release written.
std::string nvBackFrom;

// On a console, the verdict as a three-line banner below the RESULT line: what happened and to which device, what
// the run did or why it stopped, and the one next step; coloured, with the error sound on FAIL and HOLD, and as
// plain text in the log file. A redirected output is read by programs: it keeps the RESULT line alone.
void showBanner(platform::TextStyle style, const std::string& head, const std::string& what, const std::string& next) {
    if (!platform::StdoutIsConsole()) return;
    for (const std::string& line : {head, what, "next: " + next}) common::WriteLogBannerLine(" " + line, style);
    if (style != platform::TextStyle::Pass && style != platform::TextStyle::NVBack) platform::ErrorSound();
}

// The RESULT line, then the banner (unless banner is false: a run that ends on a line that says all, such as the
// listing of the folders to choose from).
void showVerdict(int status, bool banner) {
    const common::RunReport& runLog = common::ThisRun();
    const std::string& serial = pinnedSerial;
    const std::string device = serial.empty() ? std::string() : " device " + serial;
    const std::string who = serial.empty() ? std::string("no device") : "device " + serial;
    if (status == 0 && !nvBackFrom.empty()) {
        // Nothing records a finished update before the kept data was taken (it is kept only when an update broke
        // off), so the one next step is the update, never a restart.
        const std::string next = "run the update again";
        common::ReportResult(std::string(common::ResultPassWords) + " device " + serial +
                                 ": NV data written back; the release is not on it: " + next,
                             status, next);
        showBanner(platform::TextStyle::NVBack, "NV BACK  " + who + ": the release is not on it",
                   "NV data written back from " + nvBackFrom, next);
        return;
    }
    if (status == 0) {
        std::string what = passedWhat == "update" ? "update into slot " + common::SlotWritten(runLog) : passedWhat;
        common::ReportResult(std::string(common::ResultPassWords) + " device " + serial + ", " + what, status,
                             passedNext);
        showBanner(platform::TextStyle::Pass, "PASS  " + who, what, passedNext);
        return;
    }
    if (runLog.nvAtRisk) {
        // One instruction only: the NV data is kept on this host, and the device may not boot without it.
        const std::string prog = common::ProgramFile();
        const std::string keptFolder = runLog.keptFolder;
        const std::string failWhat = runLog.failWhat;
        const std::string next = keptFolder.empty()
                                     ? std::string("run the update again")
                                     : "run the update again, or: " + common::RestoreCommand(prog, keptFolder);
        common::ReportResult(platform::Format("%s%d)%s: %s", common::ResultFailWords, status, device.c_str(),
                                              common::HoldInstruction(prog, keptFolder).c_str()),
                             static_cast<unsigned long>(status), next);
        showBanner(platform::TextStyle::Hold, "HOLD  " + who + ": DO NOT UNPLUG OR RESTART THIS DEVICE",
                   "NV data kept in " + (keptFolder.empty() ? std::string("the working folder") : keptFolder) +
                       (failWhat.empty() ? std::string() : "; " + failWhat),
                   next);
        return;
    }
    const std::string reason = common::FailReason(runLog);
    const std::string failWhat = runLog.failWhat;
    const std::string stepText = common::NextStepText(runLog.failNext);
    const std::string next = stepText.empty() ? "put right what the lines above name, then run again" : stepText;
    common::ReportResult(platform::Format("%s%d)%s: %s", common::ResultFailWords, status, device.c_str(),
                                          reason.empty() ? "see the lines above" : reason.c_str()),
                         static_cast<unsigned long>(status), next);
    // A release that cannot be flashed is no fault of the device: the head says so, whichever device is attached.
    const std::string head =
        runLog.failNext == common::NextStep::FreshRelease ? common::NextStepHeadline(runLog.failNext) : "FAIL  " + who;
    if (banner) showBanner(platform::TextStyle::Fail, head, failWhat.empty() ? "see the lines above" : failWhat, next);
}

// What the run's line in runs.csv names besides what its report says; set as the run learns it.
struct RunLineFacts {
    bool record = false;  // a run of a flow or of restore-nv that no station started
    platform::DateTime start;
    std::string flow;      // the flow word of the run's line: all, update, NonOTAUpdate, restore-nv
    std::string serial;    // the device the run is pinned to; the confirmed device is named when there is one
    std::string keptName;  // restore-nv: the kept folder, as the log names it
    std::string keptPath;  // restore-nv: the kept folder, absolute
};
RunLineFacts runLine;

// Every run that no station started leaves its line in runs.csv in its working folder, with the columns of the
// station's record: an attended run, a script's pinned run and restore-nv alike, so that the record holds every run
// (a station keeps its runs' lines in station\runs.csv). restore-nv's line names the folder it wrote back, whose
// HOLD line names the same kept_path.
void recordRun(int status) {
    if (!runLine.record) return;
    runLine.record = false;
    const bool restore = runLine.flow == common::RestoreNVWord;
    common::RunRecord base;
    if (restore) {
        base.host = platform::ComputerName();  // no release: no digest
    } else {
        common::FillHostAndRelease(&base, common::ImagesDir);
        base.imagesDir = common::ImagesDir;
    }
    base.serial = pinnedSerial.empty() ? runLine.serial : pinnedSerial;
    base.flow = runLine.flow;
    base.downloaderVersion = common::ProgramVersion();
    base.fastbootVersion = common::FastbootVersion;
    common::RunEnd end;
    end.start = runLine.start;
    end.end = platform::LocalDateTime();
    end.exitStatus = static_cast<unsigned long>(status);
    end.elapsedSeconds = common::ElapsedSeconds();
    end.logFile = common::LogOrEventsFile();
    common::RunRecord r = common::RecordOfRun(base, common::ThisRun(), end);
    if (r.reason.empty() && status != common::ExitDone) r.reason = "see the log";
    if (restore && !runLine.keptPath.empty()) {
        r.keptPath = runLine.keptPath;
        if (!r.hold) {
            r.nvState = (status == common::ExitDone ? "written back " + runLine.keptName + ": its HOLD is settled"
                                                    : "still kept " + runLine.keptName + ": its HOLD stands");
        }
    }
    std::string path, aside;
    if (Error err = platform::AbsPath(common::RecordFileName, &path)) path = common::RecordFileName;
    platform::AppendFile file;
    Error err = common::OpenRecordFile(path, &file, &aside);
    if (!aside.empty()) PrintLog("the run record had other columns and was renamed to " + aside);
    if (!err) {
        err = common::AppendRecord(file, r);
        platform::IgnoreResult(platform::CloseFile(file), "the line was flushed when written");
    }
    if (err) PrintLog("the run is not in " + path + ": " + *err);
}

// The lines every run ends with, before the exit prompt: the verdict, then the run's line in runs.csv.
void logVerdict(int status, bool banner = true) {
    showVerdict(status, banner);
    recordRun(status);
}

// The exit prompt has been shown, so the window cannot close unread.
bool exitPromptShown = false;

void exitPrompt() {
    std::string helpString = "CTRL + C";
    PrintLogf("Press 'Enter' | '%s' to EXIT ", helpString.c_str());
    platform::ReadLine();
    exitPromptShown = true;
}

// Started by a double-click, the program is alone in its console and the window closes when it ends: a way out
// without the exit prompt waits for Enter first. Not when standard input is no console (nobody could answer).
void holdWindowOpen() {
    if (exitPromptShown || !platform::AloneInConsole()) return;
    PrintLog("press Enter to close this window");
    platform::WaitForEnter();
}

// Confirmation and flow dispatch of the single-device program; true when a flow ran and did its job.
bool handleDeviceConnected(const std::string& serial) {
    PrintLog("Device connected");
    common::EventDevice(serial);
    for (const std::string& line :
         common::FlowChoiceLines(common::FlashType, programName(), serial, common::ImagesDir)) {
        PrintLog(line);
    }
    PrintLog("Press 'Enter' to continue...");
    if (platform::ReadPromptAnswer() == platform::PromptAnswer::CtrlC) {
        common::Report(common::StoppedByOperator, common::StoppedNothingWritten());
        return false;
    }

    if (Flow flow = selectedFlow()) return flow(serial);

    common::Report(common::Unsupported, common::Unsupported.text + platform::Join(common::CommandLine, " "));
    logSupportedCommands();
    return false;
}

// Pins every later tool run to the device seen here, so that a device attached while the operator confirms can
// never receive part of the release. The host tool reads FASTBOOT_DEVICE first and ANDROID_SERIAL second, so both
// are set. Without a serial there is nothing to pin to, and an unpinned run could address any device.
Error pinDevice(const std::string& serial) {
    if (serial.empty()) {
        return std::string("the attached device is listed without a serial, so the run cannot be pinned to it");
    }
    for (const char* variable : {"FASTBOOT_DEVICE", "ANDROID_SERIAL"}) {
        if (Error err = platform::SetEnv(variable, serial)) {
            return "cannot pin the run to device " + serial + ": " + *err;
        }
    }
    pinnedSerial = serial;
    PrintLog("device serial: " + serial);
    return std::nullopt;
}

// How long the device wait shows no device before it says how to connect one, and how often it says it again.
constexpr std::chrono::seconds connectHintAfter{10};
constexpr std::chrono::seconds connectHintEvery{30};
const char* const connectHint = "connect the device by USB in fastboot mode";
// Said in its place while Windows lists an attached device in fastboot mode without a driver: the host tool cannot
// see such a device, and no re-plug helps.
const char* const driverlessHint =
    "a device in fastboot mode is attached but Windows has no driver for it: install the fastboot USB driver";

// The hint that is due: the driver's when Windows lists a device in fastboot mode without one, else how to connect.
// Asked only when the hint is due, so the wait does not ask Windows every second, and only by an attended wait: an
// unattended run may be one of a station's, whose other runs hold their devices meanwhile. A listing that fails
// leaves the connect hint.
std::string dueHint(bool attended) {
    if (!attended) return connectHint;
    std::vector<platform::UsbLocation> driverless;
    if (Error err = platform::ListDriverlessFastbootDevices(&driverless)) {
        PrintLog("the USB devices cannot be listed: " + *err);
        return connectHint;
    }
    return driverless.empty() ? connectHint : driverlessHint;
}

// A time waited as the hint says it: "40 s", "1 min", "1 min 30 s".
std::string waitedText(std::chrono::seconds waited) {
    const long long minutes = waited.count() / 60;
    const long long seconds = waited.count() % 60;
    if (minutes == 0) return platform::Format("%lld s", seconds);
    return seconds == 0 ? platform::Format("%lld min", minutes) : platform::Format("%lld min %lld s", minutes, seconds);
}

// How a run meets its device: the operator confirms it (attended), or it is named on the command line and the run
// goes on by itself.
struct DeviceWait {
    std::string serial;  // empty: exactly one usable device, whichever it is
    Flow onDevice;       // after the pin, with the pinned serial; true when the run did its job
    // Set: only the devices it accepts are waited for (others on the host are ignored), and the run is still
    // attended (restore-nv, whose data belongs to one device).
    std::function<bool(const std::string&)> accepts;
    bool attended() const { return serial.empty(); }
};

// The device wait loop and the final prompt; true when the run did its job.
bool startDeviceMonitor(const DeviceWait& wait) {
    bool done = false;
    PrintLog("start to scan device...");
    int prevDeviceNumber = 0;
    bool isFirstShow = true;
    // "0 device connected..." alone does not say what to do: after a while without a device, one line does.
    // Said again every while with the time waited, so that a wait without a device never falls silent.
    std::chrono::nanoseconds noDeviceSince = platform::MonotonicNow();
    std::chrono::seconds nextHintAt = connectHintAfter;
    for (;;) {
        common::FastbootOutput devices = common::ExecFastboot({"devices"});
        if (devices.error) {
            common::HandleFastbootError(devices.error);
            break;
        }
        // A named device is waited for alone: other devices on the same host are not this run's business.
        std::vector<std::string> serials = common::UsableDeviceSerials(devices.output);
        if (!wait.attended()) serials = common::Only(serials, wait.serial);
        if (wait.accepts) {
            serials.erase(
                std::remove_if(serials.begin(), serials.end(), [&](const std::string& s) { return !wait.accepts(s); }),
                serials.end());
        }
        int deviceNumber = static_cast<int>(serials.size());
        if (deviceNumber != prevDeviceNumber || isFirstShow) {
            PrintLogf("%d device connected...", deviceNumber);
            common::EventDevices(serials);
            if (deviceNumber > 1) {
                PrintLog("only support 1 device to connected...");
                PrintLog("attached: " + platform::Join(serials, ", ") + "; unplug all but one");
            }
            prevDeviceNumber = deviceNumber;
            isFirstShow = false;
            noDeviceSince = platform::MonotonicNow();
            nextHintAt = connectHintAfter;
        }
        if (deviceNumber == 0 && platform::MonotonicNow() - noDeviceSince >= nextHintAt) {
            const std::string hint = dueHint(wait.attended());
            PrintLog(nextHintAt == connectHintAfter ? hint
                                                    : "still no device after " + waitedText(nextHintAt) + ": " + hint);
            // The repeats fall on whole multiples of the period: 30 s, 1 min, 1 min 30 s, ...
            nextHintAt = (nextHintAt / connectHintEvery + 1) * connectHintEvery;
        }
        if (deviceNumber == 1) {
            if (Error err = pinDevice(serials.front())) {
                common::Report(common::NothingWritten, *err + common::NothingWritten.text);
            } else {
                done = wait.onDevice(pinnedSerial);
            }
            break;
        }
        platform::SleepOneSecond();
    }
    return done;
}

// The end of a run that reached its device wait: the verdict, then the exit prompt of an attended run.
int endRun(bool done, bool attended) {
    const int status = done ? common::ExitDone : common::ExitNotDone;
    logVerdict(status);
    if (attended) exitPrompt();
    return status;
}

// One run per working folder: a second window started here would move or overwrite the NV files of this one.
// folder: the working folder to lock; the current folder when empty.
bool lockWorkingFolder(const std::string& folder = std::string()) {
    // The lock is held for the life of the process: a folder this run locked already is its own.
    static std::set<std::string> held;
    std::string cwd = folder;
    if (cwd.empty() && platform::CurrentDir(&cwd)) cwd = ".";
    if (held.count(cwd)) return true;
    bool busy = false;
    // Held for the whole run; the system removes it when the process ends.
    const std::string lockFile = common::WorkingFolderLock;
    Error err = platform::HoldExclusiveLock(folder.empty() ? lockFile : folder + "\\" + lockFile, &busy);
    if (!err) {
        held.insert(cwd);
        return true;
    }
    if (busy) {
        common::Report(common::FolderBusy, common::FolderBusy.text + cwd);
    } else {
        common::Report(common::FolderNotLocked, common::FolderNotLocked.text + *err);
    }
    return false;
}

// A renamed copy given its release folder where the flow word stands runs from the current folder, as it always
// has: one line at the start says how the arguments were read.
void logFolderAsFlowWord(const Invocation& inv) {
    if (inv.hasImagesArg || inv.flowWord.empty()) return;
    const platform::FileStatus given = platform::Stat(inv.flowWord);
    const std::string line = common::FolderAsFlowWordLine(inv.flowWord, programName(), given.exists() && given.isDir,
                                                          common::ImagesDir, common::ProgramFile());
    if (!line.empty()) PrintLog(line);
}

int runSingleDevice(const Invocation& inv) {
    logFolderAsFlowWord(inv);
    DeviceWait wait;
    if (inv.mode == Invocation::Mode::Pinned) {
        // Unattended: nobody is there to read the usage lines after a device appears.
        Flow flow = selectedFlow();
        if (!flow) {
            logUsageError(common::Unsupported.text + platform::Join(common::CommandLine, " "));
            logVerdict(common::ExitNotDone);
            return common::ExitNotDone;
        }
        // Many boards ship with one placeholder serial: a run pinned to it could reach any of them. Alone on the
        // host, the attended program still flashes such a board.
        if (common::IsPlaceholderSerial(inv.serial)) {
            common::Report(common::NothingWritten,
                           "device " + inv.serial + ": " + common::NotUniqueSerialText + common::NothingWritten.text);
            logVerdict(common::ExitNotDone);
            return common::ExitNotDone;
        }
        common::Unattended = true;
        wait.serial = inv.serial;
        wait.onDevice = [flow](const std::string& serial) {
            PrintLog("Device connected");
            common::EventDevice(serial);
            return flow(serial);
        };
    } else {
        wait.onDevice = handleDeviceConnected;
    }
    const std::string prog = programName();
    passedWhat = common::IsFlashAll(prog) ? "full flash into slot a" : "update";
    if (!lockWorkingFolder()) {
        logVerdict(common::ExitNotDone);
        return common::ExitNotDone;
    }
    // At a bench, a release that cannot be flashed is said before the operator attaches a device and confirms it.
    // (A station checks its release before it starts the unattended runs; each flow still checks at its start.)
    if (wait.attended() && selectedFlow() && !action::CheckRelease(common::IsFlashAll(prog), false)) {
        logVerdict(common::ExitNotDone);
        return common::ExitNotDone;
    }
    // A typo in the flow word is said before the wait: the run still waits for a device and its confirmation, and
    // then ends as it always has, with the supported commands.
    if (wait.attended() && !selectedFlow()) PrintLog(common::NotAFlowWordLine(common::FlashType));
    const bool done = startDeviceMonitor(wait);
    return endRun(done, wait.attended());
}

// Writes one kept folder back onto its device (the folder named on the command line, or the one the listing
// offered).
// again: a settled folder is written back too, once the operator confirms it.
int restoreFolder(const std::string& argument, bool again) {
    action::KeptNVFolder kept;
    // The folder is checked before any tool runs: bad input never reaches the device.
    Error err = action::OpenKeptNVFolder(argument, &kept);
    if (!err) {
        runLine.keptName = kept.display;
        runLine.keptPath = kept.path;
    }
    // A newer copy must not go back over the data of the copy that waits before it.
    if (!err) err = action::CheckRestoreOrder(kept);
    if (err) {
        common::ReportLine(*err + common::NothingWritten.text);
        logVerdict(common::ExitNotDone);
        return common::ExitNotDone;
    }
    // Nor a copy whose data was on the device already: the device's data may be newer.
    if (!action::SettledFolderMayGoBack(kept, again)) {
        logVerdict(common::ExitNotDone);
        return common::ExitNotDone;
    }
    // The lock of the working folder that the kept folder belongs to: a run there (a station's run for this device)
    // could otherwise keep or compare the same data at once.
    if (!lockWorkingFolder(kept.workDir)) {
        logVerdict(common::ExitNotDone);
        return common::ExitNotDone;
    }
    // The device's data waiting in another working folder of this computer goes back first.
    if (Error err = action::CheckKeptNowhereElse(kept)) {
        common::ReportLine(*err + common::NothingWritten.text);
        logVerdict(common::ExitNotDone);
        return common::ExitNotDone;
    }
    DeviceWait wait;
    wait.onDevice = [&kept](const std::string& serial) { return action::RestoreKeptNV(kept, serial); };
    wait.accepts = [&kept](const std::string& serial) { return kept.IsFrom(serial); };
    nvBackFrom = kept.display;
    const bool done = startDeviceMonitor(wait);
    return endRun(done, wait.attended());
}

// How many folders of kept NV data the console shows when several wait: with the lines around them, an 80x24
// window holds them all.
constexpr std::size_t foldersOnConsole = 14;

int runRestoreNV(const Invocation& inv) {
    if (!inv.folder.empty()) return restoreFolder(inv.folder, inv.again);
    // NV image files left in the working folder are kept first, as a run's first step would, so that they are
    // listed with the others.
    if (!lockWorkingFolder()) return common::ExitNotDone;
    if (Error err = action::clearNVFiles()) PrintLog(*err);
    const action::KeptNVListing listing = action::WaitingKeptNVFolders();
    const std::vector<action::WaitingKeptFolder>& waiting = listing.folders;
    if (waiting.size() > 1) {
        // The choice is the operator's: the line that says so, then the folders as many as fit an 80x24 window; no
        // usage text, and no banner, which would scroll the folders off the screen and has no device to name.
        common::Report(common::SeveralKeptFolders,
                       common::SeveralKeptFolders.text + common::RestoreCommand(common::ProgramFile(), "FOLDER"));
        action::LogKeptNVListing(listing, foldersOnConsole);
        logVerdict(common::ExitNotDone, false);
        return common::ExitNotDone;
    }
    action::LogKeptNVListing(listing, foldersOnConsole);
    // An operator who can only double-click the program can still write back the one folder that waits.
    if (waiting.size() == 1 && platform::StdinIsConsole()) {
        PrintLogf(
            "press Enter to write back the NV data of %s to device %s (close the window or press Ctrl+C to "
            "leave it)",
            waiting.front().argument.c_str(), waiting.front().serial.c_str());
        const platform::PromptAnswer answer = platform::ReadPromptAnswer();
        if (answer == platform::PromptAnswer::Enter) return restoreFolder(waiting.front().argument, false);
        if (answer == platform::PromptAnswer::CtrlC) {
            common::Report(common::StoppedByOperator, common::StoppedNothingWritten());
        } else {
            PrintLog("nothing was written to the device");
        }
        logVerdict(common::ExitNotDone);
        return common::ExitNotDone;
    }
    logUsageError(waiting.empty() ? "restore-nv needs a folder of kept NV data"
                                  : "restore-nv needs one of the folders above");
    logVerdict(common::ExitNotDone);
    return common::ExitNotDone;
}

// manifest and check: a release folder only, so no tools, no device and no working-folder lock.
int runReleaseWord(const Invocation& inv) {
    if (!inv.usageError.empty()) {
        logUsageError(inv.usageError);
        return common::ExitNotDone;
    }
    common::ImagesDir = imagesDirFromCommandLine(inv);
    if (common::ImagesDir.empty()) {
        PrintLog("the release folder cannot be made absolute: " + inv.imagesArg);
        return common::ExitNotDone;
    }
    const bool done = inv.mode == Invocation::Mode::Manifest
                          ? action::WriteReleaseManifest(common::ImagesDir, inv.force)
                          : action::CheckRelease(inv.flowWord == common::FullFlowWord, inv.strict, true);
    return done ? common::ExitDone : common::ExitNotDone;
}

// Everything after the start-up hook; returns the exit status.
int run() {
    if (answerHelpOrVersion()) return common::ExitDone;
    const Invocation inv = common::ParseInvocation(common::CommandLine);
    if (inv.mode == Invocation::Mode::Manifest || inv.mode == Invocation::Mode::Check) return runReleaseWord(inv);
    // What the run's start event names: the flow and the release, known from the command line.
    common::FlashType = inv.flowWord;
    common::ImagesDir = imagesDirFromCommandLine(inv);
    const std::string flow = inv.mode == Invocation::Mode::Station ? std::string(common::StationWord)
                             : inv.mode == Invocation::Mode::RestoreNV
                                 ? std::string(common::RestoreNVWord)
                                 : common::SelectedFlowWord(inv.flowWord, common::ProgramFile());
    common::SetEventsFlow(flow, inv.mode == Invocation::Mode::RestoreNV ? std::string() : common::ImagesDir,
                          inv.mode == Invocation::Mode::Pinned ? inv.serial : std::string());
    common::StartLog();
    runLine.start = platform::LocalDateTime();
    runLine.flow = flow;
    runLine.serial = inv.serial;
    runLine.record = inv.mode != Invocation::Mode::Station && !platform::GetEnv(common::StationRunVariable);
    // A tool start that the system refused and that is tried again is said in the log, never silent.
    platform::SetStartRetryNote([](const std::string& line) { PrintLog(line); });
    if (!common::CheckFlashToolInstalled()) {
        common::WriteLogText(
            platform::Format("ERROR\xEF\xBC\x9A"
                             "add fastboot to directory:%s\n",
                             common::ToolsDir.c_str()));
        PrintLog("missing: " + platform::Join(common::MissingTools(), ", ") +
                 "; searched the folders on PATH: " + platform::GetEnv("PATH").value_or(""));
        logVerdict(common::ExitToolsMissing);
        return common::ExitToolsMissing;
    }
    if (!common::CheckFastbootStarts()) {
        logVerdict(common::ExitToolsMissing);
        return common::ExitToolsMissing;
    }
    if (!inv.usageError.empty()) {
        logUsageError(inv.usageError);
        logVerdict(common::ExitNotDone);
        return common::ExitNotDone;
    }
    // manifest and check were answered before the tool check.
    if (inv.mode == Invocation::Mode::Station) {
        if (!lockWorkingFolder()) return common::ExitNotDone;
        return station::RunStation(inv, programName());
    }
    if (inv.mode == Invocation::Mode::RestoreNV) return runRestoreNV(inv);
    return runSingleDevice(inv);
}

}  // namespace

int main() {
    // Before anything can start a tool: no tool run may wait on a system error box.
    platform::TurnOffErrorBoxes();
    startupHook();
    const int status = run();
    holdWindowOpen();
    return status;
}
