#include "station/run_progress.h"

#include <vector>

#include "common/device_list.h"
#include "common/log.h"
#include "common/outcome.h"
#include "common/stage_lists.h"
#include "platform/numparse.h"
#include "platform/text.h"

namespace station {

const std::vector<StageCommand>& StageCommands() {
    static const std::vector<StageCommand> commands = [] {
        std::vector<StageCommand> all;
        for (const std::vector<std::string>* list : {&common::FlashStage1Images, &common::FlashStage2Images}) {
            for (const std::string& command : *list) {
                const std::vector<std::string> words = platform::Split(command, " ");
                all.push_back({words[0], words.size() > 1 ? words[1] : std::string()});
            }
        }
        return all;
    }();
    return commands;
}

namespace {

// The number of commands of stage 1.
std::size_t stageOneLength() { return common::FlashStage1Images.size(); }

// How the flows name the tools in the lines that log a command.
const char* const fastbootWord = "fastboot.exe ";
const char* const qdumpWord = "qdump64.exe ";

// "[HH:MM:SS]: " as PrintLog writes it.
bool hasTimePrefix(std::string_view line) {
    auto digit = [&](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
    return line.size() >= 12 && line[0] == '[' && digit(1) && digit(2) && line[3] == ':' && digit(4) && digit(5) &&
           line[6] == ':' && digit(7) && digit(8) && line.substr(9, 3) == "]: ";
}

// The last component of a path: the name of a kept folder.
std::string folderName(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    return platform::TrimSpace(cut == std::string::npos ? path : path.substr(cut + 1));
}

// The partition without the slot prefix that the flows give A/B partitions.
std::string withoutSlot(const std::string& partition) {
    if (platform::HasPrefix(partition, "a_") || platform::HasPrefix(partition, "b_")) return partition.substr(2);
    return partition;
}

void readCommand(RunProgress& p, const std::string& command) {
    p.lastRefusal.clear();
    p.lastCommand = command;
    std::vector<std::string> words = platform::Split(command, " ");
    const std::string& verb = words[0];
    const std::string partition = words.size() > 1 ? words[1] : std::string();

    const std::vector<StageCommand>& stages = StageCommands();
    if (static_cast<std::size_t>(p.stageDone) < stages.size()) {
        const StageCommand& next = stages[p.stageDone];
        if (verb == next.verb && withoutSlot(partition) == next.partition) {
            ++p.stageDone;
            p.phase = static_cast<std::size_t>(p.stageDone) <= stageOneLength() ? RunPhase::Stage1 : RunPhase::Stage2;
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

// "flash a_modem: device said 'Flash write failure'" for the failed command; *command receives the full command
// when it names a file.
std::string commandWords(const RunProgress& p, const std::string& line, std::string* command) {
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
    if (words.size() > 2) *command = p.lastCommand;
    return head + ": " + said;
}

// The kept folder's name that the line of an at-risk row names; empty when it names none.
std::string keptFolderIn(const common::Outcome& row, const std::string& line) {
    switch (row.words) {
        case common::OutcomeWords::KeptCopy: {
            // "...; write the kept copy back with: PROG restore-nv NAME, then run the update again ..."
            const std::string marker = " restore-nv ";
            const std::size_t at = line.find(marker);
            if (at == std::string::npos) return std::string();
            const std::size_t from = at + marker.size();
            return line.substr(from, line.find(',', from) - from);
        }
        case common::OutcomeWords::Kept:
            return folderName(line.substr(std::string_view(row.text).size()));
        case common::OutcomeWords::Restore: {
            // "not all NV data of FOLDER is on the device: ..."
            const std::string rest = line.substr(std::string_view(row.text).size());
            return folderName(rest.substr(0, rest.find(" is on the device")));
        }
        default:
            return std::string();
    }
}

void readReason(RunProgress& p, const std::string& text) {
    const common::Outcome* row = common::FindOutcome(text);
    if (!row) return;
    if (row->words == common::OutcomeWords::Misfit) p.misfit = true;
    if (row->nvAtRisk) {
        p.nvAtRisk = true;
        const std::string kept = keptFolderIn(*row, text);
        if (!kept.empty()) p.keptFolder = kept;
    }
    if (row->rank <= p.failRank) return;
    p.failRank = row->rank;
    p.failNext = row->next;
    p.failCommand.clear();
    if (row->words == common::OutcomeWords::Command) {
        p.failWhat = commandWords(p, text, &p.failCommand);
    } else if (row->words == common::OutcomeWords::KeptCopy) {
        p.failWhat = "NV data changed since its unfinished update";
    } else {
        p.failWhat = text;
    }
}

// The version line of the "getvar version" reply, the line that, trimmed, begins with "version:" (the run reads the
// version from the same line). It is logged with the time prefix or, after lines the tool printed first, without.
bool readVersion(RunProgress& p, const std::string& text) {
    if (!platform::HasPrefix(text, "version:")) return false;
    p.bootloaderVersion = platform::TrimSpace(text.substr(8));
    return true;
}

// The header's start time and command line (the first of each, before the run's own lines), and the verdict line.
bool readHeaderOrVerdict(RunProgress& p, const std::string& text) {
    const bool header = p.commandLine.empty() && !p.deviceConnected;
    if (header && p.started.empty() && platform::HasPrefix(text, common::LogStartedWords)) {
        p.started = text.substr(std::string_view(common::LogStartedWords).size());
        return true;
    }
    if (header && platform::HasPrefix(text, common::LogCommandLineWords)) {
        p.commandLine = text.substr(std::string_view(common::LogCommandLineWords).size());
        return true;
    }
    if (platform::HasPrefix(text, common::ResultPassWords)) {
        p.resultStatus = 0;
        return true;
    }
    if (platform::HasPrefix(text, common::ResultFailWords)) {
        const std::string rest = text.substr(std::string_view(common::ResultFailWords).size());
        const std::optional<std::int64_t> status = platform::ParseDecimalInt64(rest.substr(0, rest.find(')')));
        // A verdict line whose number does not read still says that the run did not do its job.
        p.resultStatus = status && *status > 0 ? static_cast<unsigned long>(*status) : 2;
        return true;
    }
    return false;
}

}  // namespace

void ReadLogLine(RunProgress& p, std::string_view raw) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const bool logLine = hasTimePrefix(raw);
    // The host tool prints its waiting line and then nothing until it can open the device.
    p.waitingForDevice = common::IsWaitingLine(platform::TrimSpace(logLine ? raw.substr(12) : raw));
    if (!logLine) {
        if (readVersion(p, platform::TrimSpace(raw))) return;
        std::string refusal = common::RefusalIn(raw);
        if (!refusal.empty() && (p.lastRefusal.empty() || platform::HasPrefix(refusal, "remote: "))) {
            p.lastRefusal = refusal;
        }
        return;
    }
    const std::string text = platform::TrimSpace(raw.substr(12));
    // "fastboot.exe is not installed", "... cannot start: ...", "... did not answer --version ..." and "... cannot
    // open this path (...": ..." name a tool but run no command.
    const common::Outcome* named = common::FindOutcome(text);
    const bool toolMissing = named == &common::ToolMissing || named == &common::ToolCannotStart ||
                             named == &common::ToolNoAnswer || named == &common::PathNotForTool;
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
    if (readHeaderOrVerdict(p, text)) return;
    const std::string_view slotLine = "After upgrade, it will switch to slot: ";
    if (platform::HasPrefix(text, slotLine)) {
        p.switchSlot = platform::TrimSpace(text.substr(slotLine.size()));
        return;
    }
    std::string refusal = common::RefusalIn(text);  // a tool reply logged as a line of its own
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
        case RunPhase::Stage2: {
            const StageCommand& command = StageCommands()[p.stageDone - 1];
            return (command.verb == "erase" ? "erasing " : "writing ") + command.partition;
        }
        case RunPhase::NVWriteBack:
            return "NV write-back";
        case RunPhase::VerifyingNV:
            return "verifying NV";
        case RunPhase::Finishing:
            return "finishing";
    }
    return std::string();
}

std::string SlotWritten(const RunProgress& p) {
    if (p.stageDone == 0) return std::string();  // nothing written
    return p.switchSlot.empty() ? "a" : p.switchSlot;
}

std::string FailReason(const RunProgress& p) {
    std::string text = p.failWhat;
    // A run that holds NV data at risk gives one instruction, the HOLD; no other next step.
    const std::string next = p.nvAtRisk ? std::string() : common::NextStepText(p.failNext);
    if (!next.empty()) text += "; " + next;
    if (!p.failCommand.empty()) text += "; command: " + p.failCommand;
    return text;
}

common::NextStep FailNextStep(const RunProgress& p) { return p.nvAtRisk ? common::NextStep::Hold : p.failNext; }

}  // namespace station
