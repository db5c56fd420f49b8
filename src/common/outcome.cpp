/*
 * Expands the row table of the header twice, once into the constant row objects and once into a
 * list of their addresses in the same order. The lookups by name, by log line and by host tool
 * words walk that list and hand out pointers to those same objects, or null when nothing fits. The
 * wording functions then turn a row or its next step into text for the operator. Nothing here
 * changes after it is built, so the functions can be called in any order.
 */
#include "common/outcome.h"

#include "common/device_list.h"
#include "platform/text.h"

namespace common {

using M = OutcomeMatch;
using W = OutcomeWords;
using N = NextStep;

// The name is turned into a string as well as an identifier, so renaming a row also changes the
// name that OutcomeNamed looks up. The header's extern declarations give these constants external
// linkage; without them each would be private to its source file.
#define ZQ_DEFINE_OUTCOME(name, match, rank, words, risk, next, text) \
    const Outcome name = {#name, M::match, text, rank, W::words, risk, N::next};
ZQ_OUTCOME_ROWS(ZQ_DEFINE_OUTCOME)
#undef ZQ_DEFINE_OUTCOME

const char* const ResultPassWords = "RESULT: PASS";
// The parenthesis stays open: whoever builds the line adds the status and closes it.
const char* const ResultFailWords = "RESULT: FAIL (exit status ";

namespace {

// Comparison is case-sensitive and takes the text as it is, so a time prefix left on a log line
// would defeat Whole and Prefix rows.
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

// Built on the first call and kept for the life of the process, so the row pointers stay valid and
// can be compared by address.
const std::vector<const Outcome*>& AllOutcomes() {
#define ZQ_LIST_OUTCOME(name, match, rank, words, risk, next, text) &name,
    static const std::vector<const Outcome*> rows = {ZQ_OUTCOME_ROWS(ZQ_LIST_OUTCOME)};
#undef ZQ_LIST_OUTCOME
    return rows;
}

const Outcome* OutcomeNamed(std::string_view name) {
    for (const Outcome* row : AllOutcomes()) {
        if (name == row->name) return row;
    }
    return nullptr;
}

// The order of the table decides when several rows match. "FLASH BREAK. command:[...] err:[Write
// to device failed (Too many links)]" carries the texts of UsbLinkFailed, UsbWriteFailed and
// FlashBreak; UsbLinkFailed stands first and is returned.
const Outcome* FindOutcome(std::string_view text) {
    for (const Outcome* row : AllOutcomes()) {
        if (matches(*row, text)) return row;
    }
    return nullptr;
}

// A device's refusal is ruled out first, since its free text could contain a fault's words. Only
// Fault rows are tried after that, so other rows' texts in the tool's words do not count.
const Outcome* FindToolFault(std::string_view toolWords) {
    if (platform::HasPrefix(toolWords, "remote: ")) return nullptr;
    for (const Outcome* row : AllOutcomes()) {
        if (row->words == OutcomeWords::Fault && matches(*row, toolWords)) return row;
    }
    return nullptr;
}

// Rows are told apart by address, so a copy of a row gets the empty string. A new Fault row needs
// its meaning added here, or ToolFaultWords would begin with "; fastboot said: ".
std::string FaultMeaning(const Outcome& row) {
    if (&row == &UsbLinkFailed) return "the USB link failed (Windows error 31)";
    if (&row == &UsbTimedOut) return "the device did not take the data within fastboot's time (Windows error 121)";
    if (&row == &ImageUnreadable) return "this computer could not read the image";
    if (&row == &UsbWriteFailed) return "the USB write failed";
    return std::string();
}

// Expects a Fault row, as FindToolFault returns it. The tool's own error prefix is dropped so that
// the quote starts at the fault itself.
std::string ToolFaultWords(const Outcome& row, std::string_view toolWords) {
    const std::string_view hostError = HostToolErrorPrefix;
    if (platform::HasPrefix(toolWords, hostError)) toolWords.remove_prefix(hostError.size());
    return FaultMeaning(row) + "; fastboot said: " + std::string(toolWords);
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
        case NextStep::FreshRelease:
            return "get a fresh copy of the release";
        case NextStep::RestoreOrUpdate:
            return "restore-nv or update again";
        case NextStep::UpdateAgain:
            return "run the update again";
        case NextStep::AttachAgain:
            return "attach it again";
        case NextStep::FlashEachAlone:
            return "flash each alone";
        case NextStep::SeeLog:
            return "see its log";
        case NextStep::FreeDisk:
            return "free disk space, then re-plug to retry";
        case NextStep::OtherPort:
            return "re-plug into another USB port, check the cable and the hub, then retry";
        case NextStep::LocalRelease:
            return "check the release's disk or share: copy the release to a local disk, then re-plug to retry";
    }
    return std::string();
}

// Needs a case for each step that NextStepText has. The wording may differ: OtherRelease is "TAKE
// ASIDE" here, but "use the release made for this device" there.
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
        case NextStep::FreshRelease:
            return "RELEASE NOT USABLE";
        case NextStep::RestoreOrUpdate:
            return "RESTORE-NV OR UPDATE AGAIN";
        case NextStep::UpdateAgain:
            return "RUN THE UPDATE AGAIN";
        case NextStep::AttachAgain:
            return "ATTACH IT AGAIN";
        case NextStep::FlashEachAlone:
            return "FLASH EACH ALONE";
        case NextStep::SeeLog:
            return "SEE ITS LOG";
        case NextStep::FreeDisk:
            return "FREE DISK SPACE";
        case NextStep::OtherPort:
            return "RE-PLUG INTO ANOTHER PORT";
        case NextStep::LocalRelease:
            return "COPY THE RELEASE TO A LOCAL DISK";
    }
    return std::string();
}

std::string RestoreCommand(const std::string& prog, const std::string& keptName) {
    return prog + " restore-nv " + keptName;
}

// Without a kept folder there is nothing to name in a restore-nv command, so running the update
// again is the only way offered.
std::string HoldInstruction(const std::string& prog, const std::string& keptName) {
    if (keptName.empty()) {
        return "HOLD - do not unplug or restart this device; NV data kept in the working folder; run the update again";
    }
    return "HOLD - do not unplug or restart this device; NV data kept in " + keptName +
           "; run the update again, or write it back with: " + RestoreCommand(prog, keptName);
}

// Starts with the row's own text, so FindOutcome leads from this line back to StoppedByOperator.
std::string StoppedNothingWritten() { return std::string(StoppedByOperator.text) + "nothing was written"; }

}  // namespace common
