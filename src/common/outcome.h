// What a run says when it stops: one row per outcome that ends a run or shows in a station row. A writer reports an
// outcome through its row (common::Report): the line it logs carries the row's text, and the run's events name the
// row, so that a single run's verdict, the station's table and runs.csv read the row, never the line's words.
// Pure code: builds and is tested on any host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common {

// How a row's text stands in its log line.
enum class OutcomeMatch { Whole, Prefix, Contains };

// How the reason of a failed run is worded from the row's line.
enum class OutcomeWords {
    Line,      // the line as logged
    Command,   // the failed command and what the device or the host tool said about it
    KeptCopy,  // the device's NV data changed since an unfinished update: the kept folder to write back
    Kept,      // names the folder the NV data of this run is kept in ("...kept in PATH")
    Restore,   // a write-back of kept data that did not finish: "not all NV data of FOLDER is on the device..."
    Misfit,    // the line as logged; the release is not meant for the device, so a retry would fail the same way
    Fault,     // the failed command, what the host tool's fault means (ToolFaultWords), and the tool's own words
};

// What the operator does next.
enum class NextStep {
    None,          // nothing the line does not say itself
    Replug,        // nothing at risk: re-plug the device to retry
    FlashAlone,    // an old bootloader: its update needs the single-device program
    CheckUsb,      // the device poll failed
    Hold,          // NV data kept on the host, the device's NV partitions may be changed: do not unplug or restart
    OtherRelease,  // the release is not meant for the device: take it aside for the release made for it
    FreshRelease,  // the release folder is damaged or incomplete: nothing can be flashed from it as it is
    // The steps a station gives a device that waits for a person, beyond those of a run's outcome:
    RestoreOrUpdate,  // Hold with a kept folder: write it back with restore-nv, or run the update again; stay attached
    UpdateAgain,      // Hold without a kept folder (the NV files stayed in the run's folder): run the update again
    AttachAgain,      // Hold, and the device was unplugged: attach it again to this computer
    FlashEachAlone,   // boards that share one serial: flash each of them alone
    SeeLog,           // a failure without a step of its own (None): its log says what to put right
    FreeDisk,         // the working folder's disk has no room for the NV data: free space there, then re-plug
    OtherPort,        // the USB link or write failed: re-plug into another port, check the cable and the hub
    LocalRelease,     // this computer could not read an image of the release: copy the release to a local disk
};

struct Outcome {
    const char* name;  // the row's name in the code ("FlashBreak")
    OutcomeMatch match;
    const char* text;
    int rank;  // how telling the line is as a failure reason (higher wins); 0: not a reason, it only marks NV at risk
    OutcomeWords words;
    bool nvAtRisk;  // the run ends with NV data kept on the host while the device's may be changed
    NextStep next;
};

// The rows, from the most telling reason down, in the order a line is tried against them (the first row that
// matches is the line's): X(name, match, rank, words, at risk, next, text). A new stop of the program is one row here
// and a writer that reports it (common::Report). The row's name is how the run's events and its result name it.
// clang-format off
#define ZQ_OUTCOME_ROWS(X) \
    /* "old bootloader: update it on its own" */                                                                      \
    X(OldBootloader, Whole, 9, Line, false, FlashAlone,                                                               \
      "old bootloader: update it on its own")                                                                         \
    /* "... differs from the copy kept from its unfinished update in ..." */                                          \
    X(KeptCopyDiffers, Contains, 9, KeptCopy, true, Hold,                                                             \
      " differs from the copy kept from its unfinished update in ")                                                   \
    /* "cannot read the kept NV data in FOLDER: why; nothing was written ..." */                                      \
    X(KeptDataUnreadable, Prefix, 8, Line, false, None,                                                               \
      "cannot read the kept NV data in ")                                                                             \
    /* "the NV data of device S that waits to go back first is in FOLDER ..." */                                      \
    X(RestoreOrder, Contains, 8, Line, false, None,                                                                   \
      " that waits to go back first is in ")                                                                          \
    /* "the NV data of device S waits in PATH on this computer: write it back ..." */                                 \
    X(KeptElsewhere, Contains, 8, Line, false, None,                                                                  \
      " on this computer: write it back there first with: ")                                                          \
    /* "cannot use this computer's index of kept NV data in DIR: why" */                                              \
    X(IndexUnusable, Prefix, 8, Line, false, None,                                                                    \
      "cannot use this computer's index of kept NV data in ")                                                         \
    /* "FOLDER was written back to device S on DATE and settled; the device's ..." */                                 \
    X(SettledFolder, Contains, 8, Line, false, None,                                                                  \
      "; the device's NV data may be newer: nothing was written")                                                     \
    /* "release image missing: PATH", ... */                                                                          \
    X(ReleaseImage, Prefix, 8, Line, false, FreshRelease,                                                             \
      "release image ")                                                                                               \
    /* "the release folder D:\rel does not exist", "the release folder D:\x has no images folder" */                  \
    X(ReleaseFolder, Prefix, 8, Line, false, FreshRelease,                                                            \
      "the release folder ")                                                                                          \
    /* "D:\rel\images is the images folder: give its release folder D:\rel" */                                        \
    X(ImagesFolderGiven, Contains, 8, Line, false, None,                                                              \
      " is the images folder: give its release folder ")                                                              \
    /* "SHA256SUMS line N is not a checksum line", ... */                                                             \
    X(ManifestProblem, Prefix, 8, Line, false, FreshRelease,                                                          \
      "SHA256SUMS ")                                                                                                  \
    /* "the release does not fit device S: requires board ..." */                                                     \
    X(Misfit, Prefix, 8, Misfit, false, OtherRelease,                                                                 \
      "the release does not fit device ")                                                                             \
    /* "the release cannot be checked against device S: ..." */                                                       \
    X(FitUnchecked, Prefix, 8, Line, false, Replug,                                                                   \
      "the release cannot be checked against device ")                                                                \
    /* "device S reports a transfer limit of N bytes: too small to send ..." */                                       \
    X(TransferLimit, Contains, 8, Line, false, None,                                                                  \
      " reports a transfer limit of ")                                                                                \
    /* "android-info.txt line N: ...", unreadable */                                                                  \
    X(AndroidInfoProblem, Prefix, 8, Line, false, FreshRelease,                                                       \
      "android-info.txt ")                                                                                            \
    /* "fastboot.exe cannot open this path (...): PATH; ..." */                                                       \
    X(PathNotForTool, Contains, 8, Line, false, None,                                                                 \
      " cannot open this path (")                                                                                     \
    /* "not enough disk space on D: for the NV data: N MiB free; free space or move the working folder" */          \
    X(DiskShort, Prefix, 8, Line, false, FreeDisk,                                                                    \
      "not enough disk space on ")                                                                                    \
    /* "NV partitions not saved: efs, efsbk" */                                                                       \
    X(NVNotSaved, Prefix, 8, Line, false, Replug,                                                                     \
      "NV partitions not saved: ")                                                                                    \
    /* "NV data on the device differs from the saved copy: efs" */                                                    \
    X(NVDiffers, Prefix, 8, Line, true, Hold,                                                                         \
      "NV data on the device differs from the saved copy: ")                                                          \
    /* "NV data on the device could not be read back: efs: why" */                                                    \
    X(NVNotReadBack, Prefix, 8, Line, true, Hold,                                                                     \
      "NV data on the device could not be read back: ")                                                               \
    /* "cannot read the bootloader version: reply" */                                                                 \
    X(NoVersion, Prefix, 8, Line, false, Replug,                                                                      \
      "cannot read the bootloader version: ")                                                                         \
    /* "cannot tell which slot the device runs from: reply" */                                                        \
    X(NoSlot, Prefix, 8, Line, false, Replug,                                                                         \
      "cannot tell which slot the device runs from: ")                                                                \
    /* "the device did not come back: COMMAND" */                                                                     \
    X(DeviceGone, Prefix, 8, Line, false, Replug,                                                                     \
      "the device did not come back: ")                                                                               \
    /* "fastboot.exe did not finish within N s: COMMAND" */                                                           \
    X(RunTooLong, Prefix, 8, Line, false, Replug,                                                                     \
      "fastboot.exe did not finish within ")                                                                          \
    /* "the NV data was not all written back: ..." */                                                                 \
    X(NVNotWrittenBack, Prefix, 8, Line, true, Hold,                                                                  \
      "the NV data was not all written back")                                                                         \
    /* "not all NV data of FOLDER is on the device: ..." */                                                           \
    X(RestoreIncomplete, Prefix, 8, Restore, true, Hold,                                                              \
      "not all NV data of ")                                                                                          \
    /* The host tool's faults, found in its words about the failed command (FindToolFault): a stop right after */     \
    /* one is worded as it. "Too many links" is Windows error 31 (the device is not functioning), "(no link)" */      \
    /* error 121 (the tool's 5 s write timeout); both also come as "Write to device failed (...)", so they go */      \
    /* first. "Sending 'a_modem' (4 KB)  FAILED (Write to device failed (Too many links))" */                         \
    X(UsbLinkFailed, Contains, 8, Fault, false, OtherPort,                                                            \
      "Too many links")                                                                                               \
    X(UsbTimedOut, Contains, 8, Fault, false, OtherPort,                                                              \
      "(no link)")                                                                                                    \
    /* "FAILED (Error reading sparse file)": the host could not read the image (a network share, an antivirus) */     \
    X(ImageUnreadable, Contains, 8, Fault, false, LocalRelease,                                                       \
      "Error reading sparse file")                                                                                    \
    /* "FAILED (Write to device failed (...))" */                                                                     \
    X(UsbWriteFailed, Contains, 8, Fault, false, OtherPort,                                                           \
      "Write to device failed")                                                                                       \
    /* "FLASH BREAK. command:[...] err:[...]" */                                                                      \
    X(FlashBreak, Prefix, 7, Command, false, Replug,                                                                  \
      "FLASH BREAK. ")                                                                                                \
    /* "nothing was flashed: the release is incomplete" */                                                            \
    X(ReleaseIncomplete, Whole, 6, Line, false, FreshRelease,                                                         \
      "nothing was flashed: the release is incomplete")                                                               \
    /* "another run is using this folder: PATH" */                                                                    \
    X(FolderBusy, Prefix, 6, Line, false, None,                                                                       \
      "another run is using this folder: ")                                                                           \
    /* "cannot lock the working folder: why" */                                                                       \
    X(FolderNotLocked, Prefix, 6, Line, false, None,                                                                  \
      "cannot lock the working folder: ")                                                                             \
    /* "unsupported command: ..." */                                                                                  \
    X(Unsupported, Prefix, 6, Line, false, None,                                                                      \
      "unsupported command: ")                                                                                        \
    /* "usage error: why" */                                                                                          \
    X(UsageError, Prefix, 6, Line, false, None,                                                                       \
      "usage error: ")                                                                                                \
    /* "several folders wait: name one: PROG restore-nv FOLDER" */                                                    \
    X(SeveralKeptFolders, Prefix, 6, Line, false, None,                                                               \
      "several folders wait: name one: ")                                                                             \
    /* "stopped by the operator: nothing was written" */                                                              \
    X(StoppedByOperator, Prefix, 6, Line, false, None,                                                                \
      "stopped by the operator: ")                                                                                    \
    /* "...; nothing was written to the device" */                                                                    \
    X(NothingWritten, Contains, 5, Line, false, None,                                                                 \
      "; nothing was written to the device")                                                                          \
    /* "err: exit status 1" */                                                                                        \
    X(CommandError, Prefix, 5, Command, false, Replug,                                                                \
      "err: ")                                                                                                        \
    /* "fastboot.exe is not installed" */                                                                             \
    X(ToolMissing, Contains, 4, Line, false, None,                                                                    \
      " is not installed")                                                                                            \
    /* "fastboot.exe cannot start: why" */                                                                            \
    X(ToolCannotStart, Contains, 4, Line, false, None,                                                                \
      " cannot start: ")                                                                                              \
    /* "fastboot.exe did not answer --version within 10 s" */                                                         \
    X(ToolNoAnswer, Contains, 4, Line, false, None,                                                                   \
      " did not answer --version within ")                                                                            \
    /* "ABNORMAL. command:[...] err:[...]" */                                                                         \
    X(Abnormal, Prefix, 3, Command, false, None,                                                                      \
      "ABNORMAL. ")                                                                                                   \
    /* "Fastboot Error: ..." */                                                                                       \
    X(PollFailed, Prefix, 2, Line, false, CheckUsb,                                                                   \
      "Fastboot Error: ")                                                                                             \
    /* "the NV data saved by this update is kept in PATH" */                                                          \
    X(NVKeptIn, Prefix, 0, Kept, true, Hold,                                                                          \
      "the NV data saved by this update is kept in ")                                                                 \
    /* "the device's NV partitions may already be changed by this run: ..." */                                        \
    X(NVMayBeChanged, Prefix, 0, Line, true, Hold,                                                                    \
      "the device's NV partitions may already be changed by this run")
// clang-format on

#define ZQ_DECLARE_OUTCOME(name, match, rank, words, risk, next, text) extern const Outcome name;
ZQ_OUTCOME_ROWS(ZQ_DECLARE_OUTCOME)
#undef ZQ_DECLARE_OUTCOME

// Every row, in the order above.
const std::vector<const Outcome*>& AllOutcomes();
// The row of that name; nullptr when there is none.
const Outcome* OutcomeNamed(std::string_view name);

// How the verdict line that ends every run's log begins: "RESULT: PASS device S, ..." for a run that did its job,
// "RESULT: FAIL (exit status N) device S: ..." for one that did not. The result event carries the same line.
extern const char* const ResultPassWords;  // "RESULT: PASS"
extern const char* const ResultFailWords;  // "RESULT: FAIL (exit status "

// The row whose text the log line (its message, without the time prefix) carries; nullptr when none does. Used where
// a line was worded by code that knows several rows (an error handed up to the code that logs it).
const Outcome* FindOutcome(std::string_view text);

// The row of the host tool's fault that its words carry ("Write to device failed (Too many links)", also with the
// tool's "fastboot: error: " before them); nullptr for a device's refusal ("remote: ...") and any other words.
const Outcome* FindToolFault(std::string_view toolWords);
// What a fault row means for the operator ("the USB link failed (Windows error 31)"); empty for any other row.
std::string FaultMeaning(const Outcome& row);
// A fault row's words for the operator: what happened, then what the host tool said ("the USB link failed (Windows
// error 31); fastboot said: Write to device failed (Too many links)").
std::string ToolFaultWords(const Outcome& row, std::string_view toolWords);

// The next step in operator words ("re-plug to retry"), and as a station row's detail begins ("RE-PLUG TO RETRY");
// empty for None.
std::string NextStepText(NextStep next);
std::string NextStepHeadline(NextStep next);

// The verdict's instruction for a run that ends with NV data at risk, for the program file prog and the kept folder
// name (empty when the files stayed in the working folder):
// "HOLD - do not unplug or restart this device; NV data kept in NAME; run the update again, or write it back with:
// PROG restore-nv NAME".
std::string HoldInstruction(const std::string& prog, const std::string& keptName);

// The command that writes a kept folder back: "PROG restore-nv NAME".
std::string RestoreCommand(const std::string& prog, const std::string& keptName);

// The StoppedByOperator line of a run whose operator pressed Ctrl+C at a prompt before anything was written.
std::string StoppedNothingWritten();

}  // namespace common
