#include "common/run_report.h"

#include <nlohmann/json.hpp>

#include "common/device_list.h"
#include "common/stage_lists.h"
#include "platform/text.h"

namespace common {

using nlohmann::json;

const std::vector<StageCommand>& StageCommands() {
    static const std::vector<StageCommand> commands = [] {
        std::vector<StageCommand> all;
        for (const std::vector<std::string>* list : {&FlashStage1Images, &FlashStage2Images}) {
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

// A string field of the event; empty when it is missing or not a string.
std::string text(const json& event, const char* key) {
    const auto it = event.find(key);
    return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A flag of the event; false when it is missing or not a flag (reading it as one would throw out of the reader).
bool flag(const json& event, const char* key) {
    const auto it = event.find(key);
    return it != event.end() && it->is_boolean() && it->get<bool>();
}

// The partition without the slot prefix that the flows give A/B partitions.
std::string withoutSlot(const std::string& partition) {
    if (platform::HasPrefix(partition, "a_") || platform::HasPrefix(partition, "b_")) return partition.substr(2);
    return partition;
}

// The verbs of device commands that hold the device while the tool runs.
bool holdsDevice(const std::string& verb) {
    return verb == "flash" || verb == "erase" || verb == "fetch" || verb == "oem" || verb == "set_active" ||
           verb == "reboot";
}

// A device command of the host tool: the step it is, counted against the stage lists.
void applyCommand(RunReport& r, const std::string& command) {
    r.lastRefusal.clear();
    r.lastFault.clear();
    r.lastCommand = command;
    const std::vector<std::string> words = platform::Split(command, " ");
    const std::string& verb = words[0];
    const std::string partition = words.size() > 1 ? words[1] : std::string();
    r.commandOpen = holdsDevice(verb);
    r.toolSpoke = false;

    const std::vector<StageCommand>& stages = StageCommands();
    if (static_cast<std::size_t>(r.stageDone) < stages.size()) {
        const StageCommand& next = stages[r.stageDone];
        if (verb == next.verb && withoutSlot(partition) == next.partition) {
            ++r.stageDone;
            r.phase =
                static_cast<std::size_t>(r.stageDone) <= FlashStage1Images.size() ? RunPhase::Stage1 : RunPhase::Stage2;
            return;
        }
        if (r.stageDone == 0 && (verb == "fetch" || (verb == "oem" && partition == "partition"))) {
            r.phase = RunPhase::SavingNV;
        }
        return;
    }
    // After the stages: the update writes each saved file back by its bare name (efs.img); the full flash writes
    // factory images by their full path, so all of its closing commands count as finishing.
    const bool savedFile = verb == "flash" && words.size() == 3 && words[2] == partition + ".img";
    const bool closing = verb == "set_active" || verb == "reboot" || (verb == "erase" && partition == "userdata");
    const bool readBack = verb == "fetch" || (verb == "oem" && partition == "partition");
    if (savedFile) {
        r.phase = RunPhase::NVWriteBack;
    } else if (readBack && (r.phase == RunPhase::NVWriteBack || r.phase == RunPhase::VerifyingNV)) {
        r.phase = RunPhase::VerifyingNV;
    } else if (closing || r.phase != RunPhase::NVWriteBack) {
        r.phase = RunPhase::Finishing;
    }
}

// "flash a_modem: device said 'Flash write failure'" for the failed command: what a fault of the host tool's own
// means with its words (fault, when the stop is worded as one), what the device or the host tool said, else how the
// run failed (error; the line when not given). *command receives the full command when it names a file.
std::string commandWords(const RunReport& r, const std::string& line, const std::string& error, const Outcome* fault,
                         std::string* command) {
    if (r.lastCommand.empty()) return fault ? ToolFaultWords(*fault, r.lastFault) : line;
    std::vector<std::string> words = platform::Split(r.lastCommand, " ");
    std::string head = words[0];
    if (words.size() > 1) head += " " + words[1];
    std::string said;
    const std::string_view remote = "remote: ";
    const std::string_view hostError = HostToolErrorPrefix;
    if (fault) {
        said = ToolFaultWords(*fault, r.lastFault);
    } else if (platform::HasPrefix(r.lastRefusal, remote)) {
        said = "device said " + r.lastRefusal.substr(remote.size());
    } else if (platform::HasPrefix(r.lastRefusal, hostError)) {
        said = "fastboot said: " + r.lastRefusal.substr(hostError.size());
    } else {
        said = error.empty() ? line : error;
    }
    if (words.size() > 2) *command = r.lastCommand;
    return head + ": " + said;
}

void applyOutcome(RunReport& r, const Outcome& reported, const std::string& line, const json& event) {
    if (reported.words == OutcomeWords::Misfit) r.misfit = true;
    if (reported.nvAtRisk) {
        r.nvAtRisk = true;
        const std::string kept = text(event, "kept");
        if (!kept.empty()) r.keptFolder = kept;
    }
    // A stop for a fault of the host tool's own (the USB link, an image it could not read) is worded as that fault:
    // it names the cause, and its next step is the one that helps. It is the stop of a command whose output carried
    // the fault, or a line that quotes it. Whether NV data is at risk is the stop's own (above): a HOLD stays a HOLD.
    const Outcome* fault = nullptr;
    if (reported.words == OutcomeWords::Command) {
        fault = r.lastFault.empty() ? nullptr : FindToolFault(r.lastFault);
    } else if (reported.words == OutcomeWords::Line) {
        fault = FindToolFault(line);
    }
    const bool quoted = fault && reported.words == OutcomeWords::Line;
    const Outcome& row = reported.rank > 0 && fault && fault->rank >= reported.rank ? *fault : reported;
    if (r.reason && row.rank <= r.reason->rank) return;
    if (row.rank == 0) return;
    r.reason = &row;
    r.failNext = row.next;
    r.failCommand.clear();
    r.failSaid.clear();
    r.failPartition = text(event, "partition");
    if (row.words == OutcomeWords::Fault && quoted) {
        r.failWhat = FaultMeaning(row) + ": " + line;
    } else if (row.words == OutcomeWords::Command || row.words == OutcomeWords::Fault) {
        const bool isFault = row.words == OutcomeWords::Fault;
        r.failWhat = commandWords(r, line, text(event, "error"), isFault ? &row : nullptr, &r.failCommand);
        r.failSaid = isFault ? r.lastFault : r.lastRefusal;
    } else if (row.words == OutcomeWords::KeptCopy) {
        r.failWhat = "NV data changed since its unfinished update";
    } else {
        r.failWhat = line;
    }
}

}  // namespace

void ApplyEvent(RunReport& r, const json& event) {
    if (!event.is_object()) return;
    const auto format = event.find("v");
    if (format == event.end() || !format->is_number_integer() || format->get<int>() != EventsFormat) return;
    const std::string kind = text(event, "event");
    if (kind == "start") {
        r.runId = text(event, "run_id");
        r.workingFolder = text(event, "working_folder");
        r.program = text(event, "program");
        r.started = text(event, "started");
        r.commandLine = text(event, "command_line");
        r.flow = text(event, "flow");
        r.release = text(event, "release");
        r.logFile = text(event, "log_file");
        if (r.serial.empty()) r.serial = text(event, "serial");
    } else if (kind == "devices") {
        const auto count = event.find("count");
        if (!r.deviceConnected && count != event.end() && count->is_number_integer()) {
            r.deviceMissing = count->get<long long>() == 0;
        }
    } else if (kind == "device") {
        r.deviceConnected = true;
        r.deviceMissing = false;
        r.serial = text(event, "serial");
    } else if (kind == "bootloader") {
        r.bootloaderVersion = text(event, "version");
    } else if (kind == "slot") {
        r.switchSlot = text(event, "slot");
        r.startSlot = text(event, "from");
    } else if (kind == "product") {
        r.product = text(event, "product");
    } else if (kind == "nv_verified") {
        const auto verified = event.find("verified");
        if (verified != event.end() && verified->is_number_integer()) r.nvVerified = verified->get<int>();
    } else if (kind == "command") {
        r.waitingForDevice = false;
        ++r.commandCount;
        if (text(event, "tool") == "fastboot") {
            applyCommand(r, text(event, "command"));
        } else {
            // The RAM dump tool: it reads the device's RAM window, which counts as saving NV before the stages.
            r.lastRefusal.clear();
            r.lastFault.clear();
            r.lastCommand = text(event, "program") + " " + text(event, "command");
            r.commandOpen = false;
            if (r.stageDone == 0) r.phase = RunPhase::SavingNV;
        }
    } else if (kind == "tool_waiting") {
        // The tool's waiting line is the last it wrote until it writes another line.
        r.waitingForDevice = flag(event, "waiting");
    } else if (kind == "tool_spoke") {
        r.toolSpoke = true;
    } else if (kind == "command_end") {
        // A tool that ended waits for nothing, even when its waiting line was the last it wrote: no later line of the
        // run says that it stopped waiting.
        r.commandOpen = false;
        r.waitingForDevice = false;
    } else if (kind == "refusal") {
        // A refusal the run logged as a line of its own counts; one in the tool's output only while no other was
        // seen, or when it is the device's own.
        const std::string said = text(event, "said");
        const bool ownLine = flag(event, "line");
        if (ownLine || r.lastRefusal.empty() || platform::HasPrefix(said, "remote: ")) r.lastRefusal = said;
        if (r.lastFault.empty() && FindToolFault(said)) r.lastFault = said;
    } else if (kind == "outcome") {
        if (const Outcome* row = OutcomeNamed(text(event, "outcome"))) {
            applyOutcome(r, *row, platform::TrimSpace(text(event, "line")), event);
        }
    } else if (kind == "result") {
        const auto status = event.find("exit_status");
        // A result whose status does not read still says that the run did not do its job.
        r.resultStatus = status != event.end() && status->is_number_unsigned() ? status->get<unsigned long>() : 2;
        r.resultLine = text(event, "line");
        const auto elapsed = event.find("elapsed_seconds");
        if (elapsed != event.end() && elapsed->is_number()) r.elapsedSeconds = elapsed->get<double>();
    }
}

void ApplyEventLine(RunReport& report, std::string_view line) {
    json event = json::parse(line.begin(), line.end(), nullptr, false);
    if (event.is_discarded()) return;
    ApplyEvent(report, event);
    if (report.resultStatus && report.resultEvent.empty() && event.value("event", "") == "result") {
        report.resultEvent = std::string(line);
    }
}

std::string PhaseText(const RunReport& r) {
    if (r.waitingForDevice) return "waiting for the device";
    switch (r.phase) {
        case RunPhase::Starting:
            return r.deviceMissing ? "waiting for the device" : "starting";
        case RunPhase::SavingNV:
            return "saving NV";
        case RunPhase::Stage1:
        case RunPhase::Stage2: {
            const StageCommand& command = StageCommands()[r.stageDone - 1];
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

std::string SlotWritten(const RunReport& r) {
    if (r.stageDone == 0) return std::string();  // nothing written
    return r.switchSlot.empty() ? "a" : r.switchSlot;
}

std::string FailReason(const RunReport& r) {
    std::string reason = r.failWhat;
    // A run that holds NV data at risk gives one instruction, the HOLD; no other next step.
    const std::string next = r.nvAtRisk ? std::string() : NextStepText(r.failNext);
    if (!next.empty()) reason += "; " + next;
    if (!r.failCommand.empty()) reason += "; command: " + r.failCommand;
    return reason;
}

NextStep FailNextStep(const RunReport& r) { return r.nvAtRisk ? NextStep::Hold : r.failNext; }

std::string NVStateText(const RunReport& r, bool passed) {
    return passed || !r.nvAtRisk ? std::string() : "kept " + r.keptFolder;
}

}  // namespace common
