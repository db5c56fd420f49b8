// What a run says when it stops, and how that is read: one row per outcome that ends a run or shows in a station row.
// The flows write these rows' texts into the log; a single run's verdict, the station's table and runs.csv read the
// same rows back from the log lines, so that no text is written in one place and matched by its words in another.
// Pure code: builds and is tested on any host.
#pragma once

#include <string>
#include <string_view>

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
};

// What the operator does next.
enum class NextStep {
    None,          // nothing the line does not say itself
    Replug,        // nothing at risk: re-plug the device to retry
    FlashAlone,    // an old bootloader: its update needs the single-device program
    CheckUsb,      // the device poll failed
    Hold,          // NV data kept on the host, the device's NV partitions may be changed: do not unplug or restart
    OtherRelease,  // the release is not meant for the device: take it aside for the release made for it
};

struct Outcome {
    OutcomeMatch match;
    const char* text;
    int rank;  // how telling the line is as a failure reason (higher wins); 0: not a reason, it only marks NV at risk
    OutcomeWords words;
    bool nvAtRisk;  // the run ends with NV data kept on the host while the device's may be changed
    NextStep next;
};

// The rows, from the most telling reason down. A new stop of the program needs a row here and a writer that logs it.
extern const Outcome OldBootloader;       // "old bootloader: update it on its own"
extern const Outcome KeptCopyDiffers;     // "... differs from the copy kept from its unfinished update in ..."
extern const Outcome KeptDataUnreadable;  // "cannot read the kept NV data in FOLDER: why; nothing was written ..."
extern const Outcome RestoreOrder;        // "the NV data of device S that waits to go back first is in FOLDER ..."
extern const Outcome KeptElsewhere;       // "the NV data of device S waits in PATH on this computer: write it back ..."
extern const Outcome IndexUnusable;       // "cannot use this computer's index of kept NV data in DIR: why"
extern const Outcome SettledFolder;       // "FOLDER was written back to device S on DATE and settled; the device's ..."
extern const Outcome ReleaseImage;        // "release image missing: PATH", ...
extern const Outcome ManifestProblem;     // "SHA256SUMS line N is not a checksum line", ...
extern const Outcome Misfit;              // "the release does not fit device S: requires board ..."
extern const Outcome FitUnchecked;        // "the release cannot be checked against device S: ..."
extern const Outcome TransferLimit;       // "device S reports a transfer limit of N bytes: too small to send ..."
extern const Outcome AndroidInfoProblem;  // "android-info.txt line N: ...", unreadable
extern const Outcome PathNotForTool;      // "fastboot.exe cannot open this path (...): PATH; ..."
extern const Outcome NVNotSaved;          // "NV partitions not saved: efs, efsbk"
extern const Outcome NVDiffers;           // "NV data on the device differs from the saved copy: efs"
extern const Outcome NVNotReadBack;       // "NV data on the device could not be read back: efs: why"
extern const Outcome NoVersion;           // "cannot read the bootloader version: reply"
extern const Outcome NoSlot;              // "cannot tell which slot the device runs from: reply"
extern const Outcome DeviceGone;          // "the device did not come back: COMMAND"
extern const Outcome RunTooLong;          // "fastboot.exe did not finish within N s: COMMAND"
extern const Outcome NVNotWrittenBack;    // "the NV data was not all written back: ..."
extern const Outcome RestoreIncomplete;   // "not all NV data of FOLDER is on the device: ..."
extern const Outcome FlashBreak;          // "FLASH BREAK. command:[...] err:[...]"
extern const Outcome ReleaseIncomplete;   // "nothing was flashed: the release is incomplete"
extern const Outcome FolderBusy;          // "another run is using this folder: PATH"
extern const Outcome FolderNotLocked;     // "cannot lock the working folder: why"
extern const Outcome Unsupported;         // "unsupported command: ..."
extern const Outcome UsageError;          // "usage error: why"
extern const Outcome NothingWritten;      // "...; nothing was written to the device"
extern const Outcome CommandError;        // "err: exit status 1"
extern const Outcome ToolMissing;         // "fastboot.exe is not installed"
extern const Outcome ToolCannotStart;     // "fastboot.exe cannot start: why"
extern const Outcome ToolNoAnswer;        // "fastboot.exe did not answer --version within 10 s"
extern const Outcome Abnormal;            // "ABNORMAL. command:[...] err:[...]"
extern const Outcome PollFailed;          // "Fastboot Error: ..."
extern const Outcome NVKeptIn;            // "the NV data saved by this update is kept in PATH"
extern const Outcome NVMayBeChanged;      // "the device's NV partitions may already be changed by this run: ..."

// How the verdict line that ends every run's log begins: "RESULT: PASS device S, ..." for a run that did its job,
// "RESULT: FAIL (exit status N) device S: ..." for one that did not; a reader of the log (the station, for a run it
// did not start) takes the run's result and exit status from it.
extern const char* const ResultPassWords;  // "RESULT: PASS"
extern const char* const ResultFailWords;  // "RESULT: FAIL (exit status "

// The row whose text the log line (its message, without the time prefix) carries; nullptr when none does.
const Outcome* FindOutcome(std::string_view text);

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

}  // namespace common
