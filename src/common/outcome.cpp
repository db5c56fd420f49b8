#include "common/outcome.h"

#include "platform/text.h"

namespace common {

using M = OutcomeMatch;
using W = OutcomeWords;
using N = NextStep;

// clang-format off
//                                   match       text                                                       rank words       at risk next
const Outcome OldBootloader      = {M::Whole,    "old bootloader: update it on its own",                        9, W::Line,     false, N::FlashAlone};
const Outcome KeptCopyDiffers    = {M::Contains, " differs from the copy kept from its unfinished update in ",  9, W::KeptCopy, true,  N::Hold};
const Outcome KeptDataUnreadable = {M::Prefix,   "cannot read the kept NV data in ",                            8, W::Line,     false, N::None};
const Outcome RestoreOrder       = {M::Contains, " that waits to go back first is in ",                         8, W::Line,     false, N::None};
const Outcome KeptElsewhere      = {M::Contains, " on this computer: write it back there first with: ",         8, W::Line,     false, N::None};
const Outcome IndexUnusable      = {M::Prefix,   "cannot use this computer's index of kept NV data in ",        8, W::Line,     false, N::None};
const Outcome SettledFolder      = {M::Contains, "; the device's NV data may be newer: nothing was written",    8, W::Line,     false, N::None};
const Outcome ReleaseImage       = {M::Prefix,   "release image ",                                              8, W::Line,     false, N::None};
const Outcome ManifestProblem    = {M::Prefix,   "SHA256SUMS ",                                                 8, W::Line,     false, N::None};
const Outcome Misfit             = {M::Prefix,   "the release does not fit device ",                            8, W::Misfit,   false, N::OtherRelease};
const Outcome FitUnchecked       = {M::Prefix,   "the release cannot be checked against device ",               8, W::Line,     false, N::Replug};
const Outcome TransferLimit      = {M::Contains, " reports a transfer limit of ",                               8, W::Line,     false, N::None};
const Outcome AndroidInfoProblem = {M::Prefix,   "android-info.txt ",                                           8, W::Line,     false, N::None};
const Outcome PathNotForTool     = {M::Contains, " cannot open this path (",                                    8, W::Line,     false, N::None};
const Outcome NVNotSaved         = {M::Prefix,   "NV partitions not saved: ",                                   8, W::Line,     false, N::Replug};
const Outcome NVDiffers          = {M::Prefix,   "NV data on the device differs from the saved copy: ",         8, W::Line,     true,  N::Hold};
const Outcome NVNotReadBack      = {M::Prefix,   "NV data on the device could not be read back: ",              8, W::Line,     true,  N::Hold};
const Outcome NoVersion          = {M::Prefix,   "cannot read the bootloader version: ",                        8, W::Line,     false, N::Replug};
const Outcome NoSlot             = {M::Prefix,   "cannot tell which slot the device runs from: ",               8, W::Line,     false, N::Replug};
const Outcome DeviceGone         = {M::Prefix,   "the device did not come back: ",                              8, W::Line,     false, N::Replug};
const Outcome RunTooLong         = {M::Prefix,   "fastboot.exe did not finish within ",                         8, W::Line,     false, N::Replug};
const Outcome NVNotWrittenBack   = {M::Prefix,   "the NV data was not all written back",                        8, W::Line,     true,  N::Hold};
const Outcome RestoreIncomplete  = {M::Prefix,   "not all NV data of ",                                         8, W::Restore,  true,  N::Hold};
const Outcome FlashBreak         = {M::Prefix,   "FLASH BREAK. ",                                               7, W::Command,  false, N::Replug};
const Outcome ReleaseIncomplete  = {M::Whole,    "nothing was flashed: the release is incomplete",              6, W::Line,     false, N::None};
const Outcome FolderBusy         = {M::Prefix,   "another run is using this folder: ",                          6, W::Line,     false, N::None};
const Outcome FolderNotLocked    = {M::Prefix,   "cannot lock the working folder: ",                            6, W::Line,     false, N::None};
const Outcome Unsupported        = {M::Prefix,   "unsupported command: ",                                       6, W::Line,     false, N::None};
const Outcome UsageError         = {M::Prefix,   "usage error: ",                                               6, W::Line,     false, N::None};
const Outcome NothingWritten     = {M::Contains, "; nothing was written to the device",                         5, W::Line,     false, N::None};
const Outcome CommandError       = {M::Prefix,   "err: ",                                                       5, W::Command,  false, N::Replug};
const Outcome ToolMissing        = {M::Contains, " is not installed",                                           4, W::Line,     false, N::None};
const Outcome ToolCannotStart    = {M::Contains, " cannot start: ",                                             4, W::Line,     false, N::None};
const Outcome ToolNoAnswer       = {M::Contains, " did not answer --version within ",                           4, W::Line,     false, N::None};
const Outcome Abnormal           = {M::Prefix,   "ABNORMAL. ",                                                  3, W::Command,  false, N::None};
const Outcome PollFailed         = {M::Prefix,   "Fastboot Error: ",                                            2, W::Line,     false, N::CheckUsb};
const Outcome NVKeptIn           = {M::Prefix,   "the NV data saved by this update is kept in ",                0, W::Kept,     true,  N::Hold};
const Outcome NVMayBeChanged     = {M::Prefix,   "the device's NV partitions may already be changed by this run", 0, W::Line,   true,  N::Hold};
// clang-format on

const char* const ResultPassWords = "RESULT: PASS";
const char* const ResultFailWords = "RESULT: FAIL (exit status ";

namespace {

// Every row, in the order a line is tried against them (the first row that matches is the line's).
// clang-format off
const Outcome* const outcomes[] = {
    &OldBootloader,     &KeptCopyDiffers, &KeptDataUnreadable, &RestoreOrder,       &KeptElsewhere,
    &IndexUnusable,     &SettledFolder,   &ReleaseImage,       &ManifestProblem,    &Misfit,
    &FitUnchecked,      &AndroidInfoProblem, &PathNotForTool,  &TransferLimit,      &NVNotSaved,
    &NVDiffers,         &NVNotReadBack,   &NoVersion,          &NoSlot,             &DeviceGone,
    &RunTooLong,        &NVNotWrittenBack, &RestoreIncomplete, &FlashBreak,         &ReleaseIncomplete,
    &FolderBusy,        &FolderNotLocked, &Unsupported,        &UsageError,         &NothingWritten,
    &CommandError,      &ToolMissing,     &ToolCannotStart,    &ToolNoAnswer,       &Abnormal,
    &PollFailed,        &NVKeptIn,        &NVMayBeChanged,
};
// clang-format on

bool matches(const Outcome& row, std::string_view text) {
    switch (row.match) {
        case OutcomeMatch::Whole:
            return text == row.text;
        case OutcomeMatch::Prefix:
            return platform::HasPrefix(text, row.text);
        case OutcomeMatch::Contains:
            return platform::Contains(text, row.text);
    }
    return false;
}

}  // namespace

const Outcome* FindOutcome(std::string_view text) {
    for (const Outcome* row : outcomes) {
        if (matches(*row, text)) return row;
    }
    return nullptr;
}

std::string NextStepText(NextStep next) {
    switch (next) {
        case NextStep::None:
            return std::string();
        case NextStep::Replug:
            return "re-plug to retry";
        case NextStep::FlashAlone:
            return "flash it alone";
        case NextStep::CheckUsb:
            return "check the USB connection";
        case NextStep::Hold:
            return "do not unplug";
        case NextStep::OtherRelease:
            return "use the release made for this device";
    }
    return std::string();
}

std::string NextStepHeadline(NextStep next) {
    switch (next) {
        case NextStep::None:
            return std::string();
        case NextStep::Replug:
            return "RE-PLUG TO RETRY";
        case NextStep::FlashAlone:
            return "FLASH IT ALONE";
        case NextStep::CheckUsb:
            return "CHECK THE USB CONNECTION";
        case NextStep::Hold:
            return "DO NOT UNPLUG";
        case NextStep::OtherRelease:
            return "TAKE ASIDE";
    }
    return std::string();
}

std::string RestoreCommand(const std::string& prog, const std::string& keptName) {
    return prog + " restore-nv " + keptName;
}

std::string HoldInstruction(const std::string& prog, const std::string& keptName) {
    if (keptName.empty()) {
        return "HOLD - do not unplug or restart this device; NV data kept in the working folder; run the update again";
    }
    return "HOLD - do not unplug or restart this device; NV data kept in " + keptName +
           "; run the update again, or write it back with: " + RestoreCommand(prog, keptName);
}

}  // namespace common
