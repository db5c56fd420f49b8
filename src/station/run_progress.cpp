#include "station/run_progress.h"

#include <vector>

#include "common/device_list.h"
#include "platform/text.h"

namespace station {

// The flows' two stage lists, one row per command, in their order.
const StageCommand StageCommands[StageCommandCount] = {
    // stage 1
    {"flash", "pit"},
    {"flash", "fwbl1"},
    {"erase", "el3_mon"},
    {"flash", "el3_mon"},
    {"erase", "epbl"},
    {"flash", "epbl"},
    {"erase", "ldfw"},
    {"flash", "ldfw"},
    {"erase", "bl2"},
    {"flash", "bl2"},
    {"erase", "bootloader"},
    {"flash", "bootloader"},
    // stage 2
    {"erase", "hyp"},
    {"flash", "hyp"},
    {"erase", "modem"},
    {"flash", "modem"},
    {"erase", "kernel_sys"},
    {"flash", "kernel_sys"},
    {"erase", "dtb_sys"},
    {"flash", "dtb_sys"},
    {"erase", "dtb_modem"},
    {"flash", "dtb_modem"},
    {"erase", "system_sys"},
    {"flash", "system_sys"},
};

namespace {

// How the flows name the tools in the lines that log a command.
const char* const fastbootWord = "fastboot.exe ";
const char* const qdumpWord = "qdump64.exe ";

// Error lines of the flows and the run spine, from the most telling down. The reason of a failed run is the line of
// the highest rank; of lines with the same rank the first stays. A new failure message of the program needs a row
// here and nothing else.
enum class Match { Whole, Prefix, Contains };
enum class Words {
    Line,      // the line as logged
    Command,   // the failed command and what the device or the host tool said about it
    KeptCopy,  // the device's NV data changed since an unfinished update: the kept folder to write back
};
struct ReasonRule {
    Match match;
    const char* text;
    int rank;
    Words words;
    const char* nextStep;  // what the operator does next; nullptr when the line says it or there is nothing to do
};
const ReasonRule reasonRules[] = {
    {Match::Whole, "old bootloader: update it on its own", 9, Words::Line, "flash it alone"},
    {Match::Contains, " differs from the copy kept from its unfinished update in ", 9, Words::KeptCopy, nullptr},
    {Match::Prefix, "release image ", 8, Words::Line, nullptr},  // "release image missing: PATH", ...
    {Match::Prefix, "SHA256SUMS ", 8, Words::Line, nullptr},     // "SHA256SUMS line N is not a checksum line", ...
    {Match::Prefix, "fastboot.exe cannot open this path ", 8, Words::Line, nullptr},
    {Match::Prefix, "NV partitions not saved: ", 8, Words::Line, "re-plug to retry"},
    {Match::Prefix, "NV data on the device differs from the saved copy: ", 8, Words::Line, nullptr},
    {Match::Prefix, "NV data on the device could not be read back: ", 8, Words::Line, nullptr},
    {Match::Prefix, "cannot read the bootloader version: ", 8, Words::Line, "re-plug to retry"},
    {Match::Prefix, "cannot tell which slot the device runs from: ", 8, Words::Line, "re-plug to retry"},
    {Match::Prefix, "the device did not come back: ", 8, Words::Line, "re-plug to retry"},
    {Match::Prefix, "fastboot.exe did not finish within ", 8, Words::Line, "re-plug to retry"},
    {Match::Prefix, "the NV data was not all written back", 8, Words::Line, nullptr},  // names restore-nv
    {Match::Prefix, "FLASH BREAK. ", 7, Words::Command, "re-plug to retry"},
    {Match::Whole, "nothing was flashed: the release is incomplete", 6, Words::Line, nullptr},
    {Match::Prefix, "another run is using this folder: ", 6, Words::Line, nullptr},
    {Match::Prefix, "cannot lock the working folder: ", 6, Words::Line, nullptr},
    {Match::Prefix, "unsupported command: ", 6, Words::Line, nullptr},
    {Match::Prefix, "usage error: ", 6, Words::Line, nullptr},  // a malformed command line; the forms follow it
    {Match::Contains, "; nothing was written to the device", 5, Words::Line, nullptr},
    {Match::Prefix, "err: ", 5, Words::Command, "re-plug to retry"},
    {Match::Contains, " is not installed", 4, Words::Line, nullptr},
    {Match::Prefix, "fastboot.exe cannot start: ", 4, Words::Line, nullptr},
    {Match::Prefix, "ABNORMAL. ", 3, Words::Command, nullptr},
    {Match::Prefix, "Fastboot Error: ", 2, Words::Line, "check the USB connection"},
};

bool matches(const ReasonRule& rule, std::string_view text) {
    switch (rule.match) {
        case Match::Whole:
            return text == rule.text;
        case Match::Prefix:
            return platform::HasPrefix(text, rule.text);
        case Match::Contains:
            return platform::Contains(text, rule.text);
    }
    return false;
}

// "[HH:MM:SS]: " as PrintLog writes it.
bool hasTimePrefix(std::string_view line) {
    auto digit = [&](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
    return line.size() >= 12 && line[0] == '[' && digit(1) && digit(2) && line[3] == ':' && digit(4) && digit(5) &&
           line[6] == ':' && digit(7) && digit(8) && line.substr(9, 3) == "]: ";
}

// The partition without the slot prefix that the flows give A/B partitions.
std::string withoutSlot(const std::string& partition) {
    if (platform::HasPrefix(partition, "a_") || platform::HasPrefix(partition, "b_")) return partition.substr(2);
    return partition;
}

// The device's own words in a tool's output line: "remote: '...'" of a refusal, else the host tool's error other
// than its closing "Command failed".
std::string refusalIn(std::string_view line) {
    std::size_t at = line.find("FAILED (remote: ");
    if (at != std::string_view::npos) {
        std::string_view rest = line.substr(at + 8);
        std::size_t close = rest.rfind(')');
        return std::string(close == std::string_view::npos ? rest : rest.substr(0, close));
    }
    const std::string_view hostError = "fastboot: error: ";
    if (platform::HasPrefix(line, hostError) && line != "fastboot: error: Command failed") return std::string(line);
    return std::string();
}

void readCommand(RunProgress& p, const std::string& command) {
    p.lastRefusal.clear();
    p.lastCommand = command;
    std::vector<std::string> words = platform::Split(command, " ");
    const std::string& verb = words[0];
    const std::string partition = words.size() > 1 ? words[1] : std::string();

    if (p.stageDone < StageCommandCount) {
        const StageCommand& next = StageCommands[p.stageDone];
        if (verb == next.verb && withoutSlot(partition) == next.partition) {
            ++p.stageDone;
            p.phase = p.stageDone <= StageLength ? RunPhase::Stage1 : RunPhase::Stage2;
            return;
        }
        if (p.stageDone == 0 && (verb == "fetch" || (verb == "oem" && partition == "partition"))) {
            p.phase = RunPhase::SavingNV;
        }
        return;
    }
    // After the stages: the update writes each saved file back by its bare name (efs.img); the full flash writes
    // factory images by their full path, so all of its closing commands count as finishing.
    const bool savedFile = verb == "flash" && words.size() == 3 && words[2] == partition + ".img";
    const bool closing = verb == "set_active" || verb == "reboot" || (verb == "erase" && partition == "userdata");
    const bool readBack = verb == "fetch" || (verb == "oem" && partition == "partition");
    if (savedFile) {
        p.phase = RunPhase::NVWriteBack;
    } else if (readBack && (p.phase == RunPhase::NVWriteBack || p.phase == RunPhase::VerifyingNV)) {
        p.phase = RunPhase::VerifyingNV;
    } else if (closing || p.phase != RunPhase::NVWriteBack) {
        p.phase = RunPhase::Finishing;
    }
}

// The run error inside a logged failure: "exit status 1" of "FLASH BREAK. command:[...] err:[err: exit status 1]"
// or of "err: err: exit status 1".
std::string runError(const std::string& line) {
    std::string error = line;
    std::size_t at = error.rfind("err:[");
    if (at != std::string::npos) {
        error = error.substr(at + 5);
        if (!error.empty() && error.back() == ']') error.pop_back();
    }
    while (platform::HasPrefix(error, "err: ")) error = error.substr(5);
    return error;
}

// "flash a_modem: device said 'Flash write failure'", then the full command when it names a file.
std::string commandWords(const RunProgress& p, const std::string& line, const char* nextStep) {
    if (p.lastCommand.empty()) return line;
    std::vector<std::string> words = platform::Split(p.lastCommand, " ");
    std::string head = words[0];
    if (words.size() > 1) head += " " + words[1];
    std::string said;
    const std::string_view remote = "remote: ";
    const std::string_view hostError = "fastboot: error: ";
    if (platform::HasPrefix(p.lastRefusal, remote)) {
        said = "device said " + p.lastRefusal.substr(remote.size());
    } else if (platform::HasPrefix(p.lastRefusal, hostError)) {
        said = "fastboot said: " + p.lastRefusal.substr(hostError.size());
    } else {
        said = runError(line);
    }
    std::string text = head + ": " + said;
    if (nextStep) text += std::string("; ") + nextStep;
    if (words.size() > 2) text += "; command: " + p.lastCommand;
    return text;
}

// "NV data changed since its unfinished update: restore-nv NAME; then re-plug to retry" from the line that names the kept folder
// and the command that writes it back.
std::string keptCopyWords(const std::string& line) {
    const std::string marker = "restore-nv ";
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) return line;
    const std::size_t from = at + marker.size();
    const std::string name = line.substr(from, line.find(',', from) - from);
    return "NV data changed since its unfinished update: restore-nv " + name + "; then re-plug to retry";
}

void readReason(RunProgress& p, const std::string& text) {
    for (const ReasonRule& rule : reasonRules) {
        if (!matches(rule, text)) continue;
        if (rule.rank > p.failRank) {
            p.failRank = rule.rank;
            if (rule.words == Words::Command) {
                p.failReason = commandWords(p, text, rule.nextStep);
            } else if (rule.words == Words::KeptCopy) {
                p.failReason = keptCopyWords(text);
            } else {
                p.failReason = text;
                if (rule.nextStep) p.failReason += std::string("; ") + rule.nextStep;
            }
        }
        return;
    }
}

// The version line of the "getvar version" reply, the line that, trimmed, begins with "version:" (the run reads the
// version from the same line). It is logged with the time prefix or, after lines the tool printed first, without.
bool readVersion(RunProgress& p, const std::string& text) {
    if (!platform::HasPrefix(text, "version:")) return false;
    p.bootloaderVersion = platform::TrimSpace(text.substr(8));
    return true;
}

}  // namespace

void ReadLogLine(RunProgress& p, std::string_view raw) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const bool logLine = hasTimePrefix(raw);
    // The host tool prints its waiting line and then nothing until it can open the device.
    p.waitingForDevice = common::IsWaitingLine(platform::TrimSpace(logLine ? raw.substr(12) : raw));
    if (!logLine) {
        if (readVersion(p, platform::TrimSpace(raw))) return;
        std::string refusal = refusalIn(raw);
        if (!refusal.empty() && (p.lastRefusal.empty() || platform::HasPrefix(refusal, "remote: "))) {
            p.lastRefusal = refusal;
        }
        return;
    }
    const std::string text = platform::TrimSpace(raw.substr(12));
    // "fastboot.exe is not installed", "... cannot start: ..." and "... cannot open this path (...": ..." name a
    // tool but run no command.
    const bool toolMissing = platform::Contains(text, " is not installed") ||
                             platform::Contains(text, " cannot start: ") ||
                             platform::Contains(text, " cannot open this path (");
    if (platform::HasPrefix(text, fastbootWord) && !toolMissing) {
        readCommand(p, text.substr(std::string_view(fastbootWord).size()));
        return;
    }
    if (platform::HasPrefix(text, qdumpWord) && !toolMissing) {
        p.lastRefusal.clear();
        p.lastCommand = text;
        if (p.stageDone == 0) p.phase = RunPhase::SavingNV;
        return;
    }
    if (text == "Device connected") {
        p.deviceConnected = true;
        p.deviceMissing = false;
        return;
    }
    if (!p.deviceConnected && platform::HasSuffix(text, " device connected...")) {
        p.deviceMissing = platform::HasPrefix(text, "0 ");
        return;
    }
    if (readVersion(p, text)) return;
    const std::string_view slotLine = "After upgrade, it will switch to slot: ";
    if (platform::HasPrefix(text, slotLine)) {
        p.switchSlot = platform::TrimSpace(text.substr(slotLine.size()));
        return;
    }
    std::string refusal = refusalIn(text);  // a tool reply logged as a line of its own
    if (!refusal.empty()) p.lastRefusal = refusal;
    readReason(p, text);
}

std::string PhaseText(const RunProgress& p) {
    if (p.waitingForDevice) return "waiting for the device";
    switch (p.phase) {
        case RunPhase::Starting:
            return p.deviceMissing ? "waiting for the device" : "starting";
        case RunPhase::SavingNV:
            return "saving NV";
        case RunPhase::Stage1:
            return platform::Format("stage 1 %d of %d", p.stageDone, StageLength);
        case RunPhase::Stage2:
            return platform::Format("stage 2 %d of %d", p.stageDone - StageLength, StageLength);
        case RunPhase::NVWriteBack:
            return "NV write-back";
        case RunPhase::VerifyingNV:
            return "verifying NV";
        case RunPhase::Finishing:
            return "finishing";
    }
    return std::string();
}

std::string SlotWritten(const RunProgress& p) { return p.switchSlot.empty() ? "a" : p.switchSlot; }

}  // namespace station
