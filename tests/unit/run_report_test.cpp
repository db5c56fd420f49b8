// The run report: the events a run writes, applied one line at a time as the run and the station apply them, give the
// step the run is at, what it learnt of its device, and its most telling failure in operator words.
#include "common/run_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/outcome.h"
#include "platform/text.h"

namespace {

using common::RunReport;
using nlohmann::json;
using Events = std::vector<json>;

// An event as the run writes it: the format, the kind and the time lead every one.
json Event(const std::string& kind, json fields = json::object()) {
    fields["v"] = common::EventsFormat;
    fields["event"] = kind;
    fields["time"] = "2026-12-17T10:00:00+01:00";
    return fields;
}

json Start() {
    return Event("start", {{"program", "zq_downloader 1.1.0 (commit 0123456789ab)"},
                           {"version", "1.1.0"},
                           {"commit", "0123456789ab"},
                           {"started", "2026-12-16T14:05:09+01:00"},
                           {"command_line", "Z:\\app\\zq_downloader.exe update Z:\\rel --serial ZQ0001"},
                           {"working_folder", "Z:\\work\\station\\ZQ0001"},
                           {"log_file", "Z:\\work\\logs\\20261216-140509.log"},
                           {"flow", "update"},
                           {"release", "Z:\\rel"}});
}
json Devices(const std::vector<std::string>& serials) {
    return Event("devices", {{"count", serials.size()}, {"serials", serials}});
}
json Device(const std::string& serial) { return Event("device", {{"serial", serial}}); }
json Bootloader(const std::string& version) { return Event("bootloader", {{"version", version}}); }
json Slot(const std::string& slot) { return Event("slot", {{"slot", slot}}); }
// A command of the host tool, as it is logged without the program: "flash a_hyp Z:\r\xen.img".
json Command(const std::string& command) {
    return Event("command", {{"tool", "fastboot"},
                             {"program", "fastboot.exe"},
                             {"command", command},
                             {"args", platform::Split(command, " ")}});
}
// A command of the RAM dump tool.
json RamDump(const std::string& command) {
    return Event("command", {{"tool", "ramdump"},
                             {"program", "qdump64.exe"},
                             {"command", command},
                             {"args", platform::Split(command, " ")}});
}
json CommandEnd(const std::string& error = std::string()) { return Event("command_end", {{"error", error}}); }
json Waiting(bool waiting) { return Event("tool_waiting", {{"waiting", waiting}}); }
json ToolSpoke() { return Event("tool_spoke"); }
// What a tool line or a log line quoted of a refusal: "remote: 'x'" or "fastboot: error: ...".
json Refusal(const std::string& said, bool logLine = false) {
    return Event("refusal", {{"said", said}, {"line", logLine}});
}
json Outcome(const common::Outcome& row, const std::string& line, const common::OutcomeFields& fields = {}) {
    json event = Event("outcome", {{"outcome", row.name}, {"line", line}});
    if (!fields.kept.empty()) event["kept"] = fields.kept;
    if (!fields.partition.empty()) event["partition"] = fields.partition;
    if (!fields.error.empty()) event["error"] = fields.error;
    return event;
}
json Result(const std::string& line, const json& exitStatus) {
    return Event("result", {{"line", line},
                            {"result", exitStatus == 0 ? "PASS" : "FAIL"},
                            {"exit_status", exitStatus},
                            {"elapsed_seconds", 51.5}});
}

// Every event goes through its line, as the events file holds it.
void Apply(RunReport& r, const json& event) { common::ApplyEventLine(r, event.dump()); }
RunReport Applied(const Events& events) {
    RunReport r;
    for (const json& event : events) Apply(r, event);
    return r;
}
std::string Shown(const Events& events) {
    std::string shown;
    for (const json& event : events) shown += event.dump() + "\n";
    return shown;
}

// Every field of the report, to tell whether a line changed it.
std::string Fields(const RunReport& r) {
    std::vector<std::string> fields = {
        r.program,
        r.started,
        r.commandLine,
        r.flow,
        r.release,
        r.logFile,
        r.serial,
        std::to_string(r.deviceConnected),
        std::to_string(r.deviceMissing),
        std::to_string(r.waitingForDevice),
        std::to_string(r.commandOpen),
        std::to_string(r.toolSpoke),
        std::to_string(r.commandCount),
        r.bootloaderVersion,
        r.switchSlot,
        std::to_string(static_cast<int>(r.phase)),
        std::to_string(r.stageDone),
        r.lastCommand,
        r.lastRefusal,
        r.reason ? r.reason->name : "-",
        r.failWhat,
        r.failCommand,
        r.failPartition,
        std::to_string(static_cast<int>(r.failNext)),
        std::to_string(r.nvAtRisk),
        r.keptFolder,
        std::to_string(r.misfit),
        r.resultStatus ? std::to_string(*r.resultStatus) : "-",
        r.resultLine,
        std::to_string(r.elapsedSeconds),
    };
    return platform::Join(fields, "|");
}

// The events of an update with the state after each. Slot b prefixes, the update's own "erase b_bl2" in stage 1, the
// tool's output and its waiting line in between must not confuse the count.
TEST(RunReport, StatesFollowTheEventsOfAnUpdate) {
    struct Row {
        json event;
        std::string state;
    } rows[] = {
        {Start(), "starting"},
        {Devices({}), "waiting for the device"},
        {Devices({"ZQ0001"}), "starting"},
        {Device("ZQ0001"), "starting"},
        {Bootloader("0.9"), "starting"},
        {ToolSpoke(), "starting"},
        {Slot("b"), "starting"},
        {Command("fetch efs efs.img"), "saving NV"},
        {ToolSpoke(), "saving NV"},
        {CommandEnd(), "saving NV"},
        {Command("flash pit Z:\\rel\\images\\boot\\gpt.img"), "writing pit"},
        {ToolSpoke(), "writing pit"},
        {CommandEnd(), "writing pit"},
        {Command("flash fwbl1 Z:\\rel\\images\\boot\\nbl1.img"), "writing fwbl1"},
        {Waiting(true), "waiting for the device"},  // held by another process for a moment
        {Waiting(false), "writing fwbl1"},
        {ToolSpoke(), "writing fwbl1"},
        {CommandEnd(), "writing fwbl1"},
        {Command("erase b_el3_mon"), "erasing el3_mon"},
        {Command("flash b_el3_mon Z:\\rel\\images\\boot\\el3_mon.img"), "writing el3_mon"},
        {Command("erase b_epbl"), "erasing epbl"},
        {Command("flash b_epbl Z:\\rel\\images\\boot\\epbl.img"), "writing epbl"},
        {Command("erase b_ldfw"), "erasing ldfw"},
        {Command("flash b_ldfw Z:\\rel\\images\\boot\\ldfw.img"), "writing ldfw"},
        {Command("erase b_bl2"), "erasing bl2"},
        {Command("flash b_bl2 Z:\\rel\\images\\boot\\bl2.img"), "writing bl2"},
        {Command("erase b_bootloader"), "erasing bootloader"},
        {Command("flash b_bootloader Z:\\rel\\images\\boot\\bootloader.img"), "writing bootloader"},
        {Command("erase b_hyp"), "erasing hyp"},
        {Command("flash b_hyp Z:\\rel\\images\\hyp\\xen.img"), "writing hyp"},
        {Command("erase b_modem"), "erasing modem"},
        {Command("flash b_modem Z:\\rel\\images\\modem\\modem.img"), "writing modem"},
        {Command("erase b_kernel_sys"), "erasing kernel_sys"},
        {Command("flash b_kernel_sys Z:\\rel\\images\\linux\\boot.img"), "writing kernel_sys"},
        {Command("erase b_dtb_sys"), "erasing dtb_sys"},
        {Command("flash b_dtb_sys Z:\\rel\\images\\linux\\ap-dtb.img"), "writing dtb_sys"},
        {Command("erase b_dtb_modem"), "erasing dtb_modem"},
        {Command("flash b_dtb_modem Z:\\rel\\images\\linux\\cp-dtb.img"), "writing dtb_modem"},
        {Command("erase b_system_sys"), "erasing system_sys"},
        {Command("flash b_system_sys -S 128M Z:\\rel\\images\\linux\\ramdisk.img"), "writing system_sys"},
        {Command("flash ap_nv ap_nv.img"), "NV write-back"},
        {Command("flash ap_nv_update Z:\\rel\\images\\nv\\update-ap-nv.img"), "NV write-back"},
        {Command("oem update_ap_nv"), "NV write-back"},
        {Command("fetch ap_nv ap_nv.verify.img"), "verifying NV"},
        {Command("set_active b"), "finishing"},
        {Command("reboot"), "finishing"},
        {Result("RESULT: PASS device ZQ0001, update into slot b", 0), "finishing"},
    };
    RunReport r;
    for (const Row& row : rows) {
        Apply(r, row.event);
        EXPECT_EQ(PhaseText(r), row.state) << row.event.dump();
    }
    EXPECT_EQ(r.serial, "ZQ0001");
    EXPECT_EQ(r.bootloaderVersion, "0.9");
    EXPECT_EQ(SlotWritten(r), "b");
    EXPECT_EQ(r.stageDone, static_cast<int>(common::StageCommands().size()));
    EXPECT_EQ(FailReason(r), "");
    EXPECT_EQ(r.resultStatus, 0u);
}

// The full flash after its stages: "erase b_bl2" is not a stage command any more, the factory NV images come by
// their full path; all of it is the finish. The RAM-window read-back counts as saving NV.
TEST(RunReport, StatesAroundTheStages) {
    struct Case {
        bool afterStages;  // all stage commands came first
        Events events;
        std::string state;
    } cases[] = {
        {false, {Command("oem partition efs 0x40000020 0 2048")}, "saving NV"},
        {false, {RamDump("ramdump 0x40000020 100000 dump.part")}, "saving NV"},
        // a stage command out of order does not count
        {false, {Command("flash fwbl1 Z:\\r\\nbl1.img")}, "starting"},
        {true, {Command("erase b_bl2"), Command("flash env Z:\\r\\efs.img")}, "finishing"},
        {true, {Command("erase env")}, "finishing"},
        // an update whose new layout has an NV partition that was not saved: its factory image, then write-back
        {true, {Command("flash ap_nv Z:\\r\\init-ap-nv.img"), Command("flash efs efs.img")}, "NV write-back"},
        {true, {Command("flash efs efs.img"), Command("erase userdata")}, "finishing"},
    };
    for (const Case& c : cases) {
        RunReport r;
        if (c.afterStages) {
            for (const common::StageCommand& s : common::StageCommands()) {
                Apply(r, Command(s.verb + " a_" + s.partition + " x"));
            }
            ASSERT_EQ(PhaseText(r), "writing system_sys");
        }
        for (const json& event : c.events) Apply(r, event);
        EXPECT_EQ(PhaseText(r), c.state) << Shown(c.events);
    }
}

// What the station reads of the command under way to tell whether the tool has its device: the command holds it,
// the tool spoke, or it waits. A command that ended waits for nothing, whatever its tool wrote last.
TEST(RunReport, TheCommandUnderWay) {
    const json flash = Command("flash a_hyp Z:\\r\\xen.img");
    struct Case {
        Events events;
        bool open, spoke, waiting;
        int commands;
    } cases[] = {
        {{}, false, false, false, 0},
        {{flash}, true, false, false, 1},
        {{flash, Waiting(true)}, true, false, true, 1},
        {{flash, Waiting(true), Waiting(false), ToolSpoke()}, true, true, false, 1},
        {{flash, ToolSpoke(), CommandEnd()}, false, true, false, 1},
        {{flash, Waiting(true), CommandEnd("the device did not come back")}, false, false, false, 1},
        // the next command has not spoken yet
        {{flash, ToolSpoke(), CommandEnd(), Command("erase a_modem")}, true, false, false, 2},
        // a command that does not hold the device, and the RAM dump tool, which takes none
        {{Command("getvar current-slot")}, false, false, false, 1},
        {{RamDump("ramdump 0x40000020 100000 dump.part")}, false, false, false, 1},
        {{Waiting(true), RamDump("ramdump 0x40000020 100000 dump.part")}, false, false, false, 1},
    };
    for (const Case& c : cases) {
        const RunReport r = Applied(c.events);
        EXPECT_EQ(r.commandOpen, c.open) << Shown(c.events);
        EXPECT_EQ(r.toolSpoke, c.spoke) << Shown(c.events);
        EXPECT_EQ(r.waitingForDevice, c.waiting) << Shown(c.events);
        EXPECT_EQ(PhaseText(r) == "waiting for the device", c.waiting) << Shown(c.events);
        EXPECT_EQ(r.commandCount, c.commands) << Shown(c.events);
    }
}

// The reason of a failed run: the most telling outcome of its events in operator words: the failed command with the
// device's refusal first, the next step, then the command as run.
TEST(RunReport, FailReasonIsTheMostTellingOutcome) {
    struct Case {
        Events events;
        std::string reason;
        bool misfit = false;
    } cases[] = {
        {{Bootloader("0.4"), Outcome(common::OldBootloader, "old bootloader: update it on its own")},
         "old bootloader: update it on its own; flash it alone"},
        {{Command("flash a_hyp Z:\\r\\xen.img"), ToolSpoke(), Refusal("remote: 'Flash write failure'"),
          CommandEnd("exit status 1"),
          Outcome(common::FlashBreak,
                  "FLASH BREAK. command:[flash hyp ${CWD}/images/hyp/xen.img] err:[err: exit status 1]",
                  {"", "a_hyp", "exit status 1"})},
         "flash a_hyp: device said 'Flash write failure'; re-plug to retry; command: flash a_hyp Z:\\r\\xen.img"},
        // a host tool error names what went wrong when the device said nothing
        {{Command("flash a_hyp Z:\\r\\xen.img"),
          Refusal("fastboot: error: cannot load 'Z:\\r\\xen.img': No such file or directory"),
          CommandEnd("exit status 1"),
          Outcome(common::FlashBreak, "FLASH BREAK. command:[flash hyp x] err:[err: exit status 1]",
                  {"", "", "exit status 1"})},
         "flash a_hyp: fastboot said: cannot load 'Z:\\r\\xen.img': No such file or directory; re-plug to retry; "
         "command: flash a_hyp Z:\\r\\xen.img"},
        // a refusal of an earlier command is not this command's
        {{Refusal("remote: 'old'"), Command("flash a_hyp Z:\\r\\xen.img"),
          Outcome(common::FlashBreak, "FLASH BREAK. command:[flash hyp x] err:[err: exit status 1]",
                  {"", "", "exit status 1"})},
         "flash a_hyp: exit status 1; re-plug to retry; command: flash a_hyp Z:\\r\\xen.img"},
        // the first missing image, not the closing summary
        {{Outcome(common::ReleaseImage, "release image missing: Z:\\r\\images\\hyp\\xen.img"),
          Outcome(common::ReleaseImage, "release image empty: Z:\\r\\images\\modem\\modem.img"),
          Outcome(common::ReleaseIncomplete, "nothing was flashed: the release is incomplete")},
         "release image missing: Z:\\r\\images\\hyp\\xen.img; get a fresh copy of the release"},
        // a damaged manifest line, the first of the manifest's problems
        {{Outcome(common::ManifestProblem, "SHA256SUMS line 3 is not a checksum line"),
          Outcome(common::ReleaseImage, "release image does not match SHA256SUMS: images/modem/modem.img")},
         "SHA256SUMS line 3 is not a checksum line; get a fresh copy of the release"},
        {{Outcome(common::NVNotSaved, "NV partitions not saved: efs, efsbk")},
         "NV partitions not saved: efs, efsbk; re-plug to retry"},
        // the summary of a failed write-back beats the single failures before it
        {{Outcome(common::Abnormal, "ABNORMAL. command:[flash efs efs.img] err:[err: exit status 1]",
                  {"", "efs", "exit status 1"}),
          Outcome(common::NVNotWrittenBack,
                  "the NV data was not all written back: the device stays in fastboot mode; write it back from "
                  "nv_unrestored\\x before the device is restarted",
                  {"x", "", ""})},
         "the NV data was not all written back: the device stays in fastboot mode; write it back from "
         "nv_unrestored\\x before the device is restarted"},
        {{Command("set_active b"), ToolSpoke(), Refusal("remote: 'no slot'"), CommandEnd("exit status 1"),
          Outcome(common::CommandError, "err: exit status 1", {"", "", "exit status 1"})},
         "set_active b: device said 'no slot'; re-plug to retry"},
        {{Outcome(common::FolderBusy, "another run is using this folder: Z:\\w\\station\\ZQ0001")},
         "another run is using this folder: Z:\\w\\station\\ZQ0001"},
        {{Outcome(common::PollFailed, "Fastboot Error: exit status 1")},
         "Fastboot Error: exit status 1; check the USB connection"},
        // a lower outcome after a higher one does not replace it
        {{Outcome(common::NVNotSaved, "NV partitions not saved: efs"),
          Outcome(common::ToolMissing, "qdump64.exe is not installed")},
         "NV partitions not saved: efs; re-plug to retry"},
        {{ToolSpoke(), Outcome(common::NoSlot, "cannot tell which slot the device runs from: current-slot: C")},
         "cannot tell which slot the device runs from: current-slot: C; re-plug to retry"},
        // the first unmet requirement, and the run is marked as one that a retry with this release cannot help
        {{Outcome(common::Misfit,
                  "the release does not fit device ZQ0002: requires board ZQ100, the device says ZQ200"),
          Outcome(common::Misfit,
                  "the release does not fit device ZQ0002: rejects version-bootloader 0.1*, the device says 0.1.2")},
         "the release does not fit device ZQ0002: requires board ZQ100, the device says ZQ200; use the release made "
         "for this device",
         true},
        {{Outcome(common::FitUnchecked,
                  "the release cannot be checked against device ZQ0002: requires board ZQ100, getvar "
                  "product failed: exit status 1")},
         "the release cannot be checked against device ZQ0002: requires board ZQ100, getvar product failed: exit "
         "status 1; re-plug to retry"},
        // a device whose transfer limit is too small: the line says it all, and re-plugging does not change it
        {{Outcome(common::TransferLimit,
                  "device ZQ0001 reports a transfer limit of 1 bytes: too small to send a release; "
                  "nothing was written")},
         "device ZQ0001 reports a transfer limit of 1 bytes: too small to send a release; nothing was written"},
        {{Outcome(common::AndroidInfoProblem, "android-info.txt line 3: require needs NAME=VALUE: require board")},
         "android-info.txt line 3: require needs NAME=VALUE: require board; get a fresh copy of the release"},
        // a missing tool is named by its file name, like a command
        {{Outcome(common::ToolMissing, "fastboot.exe is not installed")}, "fastboot.exe is not installed"},
        {{Outcome(common::ToolNoAnswer, "fastboot.exe did not answer --version within 10 s")},
         "fastboot.exe did not answer --version within 10 s"},
        // a fault of the host tool's own names its meaning and its step, with the tool's words after them
        {{Command("flash a_hyp Z:\\r\\xen.img"), ToolSpoke(), Refusal("Write to device failed (Too many links)"),
          CommandEnd("exit status 1"),
          Outcome(common::FlashBreak, "FLASH BREAK. command:[flash hyp x] err:[err: exit status 1]",
                  {"", "a_hyp", "exit status 1"})},
         "flash a_hyp: the USB link failed (Windows error 31); fastboot said: Write to device failed (Too many links); "
         "re-plug into another USB port, check the cable and the hub, then retry; command: flash a_hyp Z:\\r\\xen.img"},
        {{Command("erase a_hyp"), Refusal("fastboot: error: Write to device failed (no link)"),
          Outcome(common::Abnormal, "ABNORMAL. command:[erase hyp] err:[err: exit status 1]",
                  {"", "a_hyp", "exit status 1"}),
          Outcome(common::ToolMissing, "qdump64.exe is not installed")},
         "erase a_hyp: the device did not take the data within fastboot's time (Windows error 121); fastboot said: "
         "Write to device failed (no link); re-plug into another USB port, check the cable and the hub, then retry"},
        // a stop line that quotes the fault is worded as it
        {{Outcome(common::NoSlot,
                  "cannot tell which slot the device runs from: getvar:current-slot FAILED (Error reading sparse "
                  "file) (exit status 1)")},
         "this computer could not read the image: cannot tell which slot the device runs from: getvar:current-slot "
         "FAILED (Error reading sparse file) (exit status 1); check the release's disk or share: copy the release to "
         "a local disk, then re-plug to retry"},
        // a fault of an earlier command, one the run passed over, or the device's own words are not this stop's
        {{Refusal("Write to device failed (Too many links)"), Command("flash a_hyp Z:\\r\\xen.img"),
          Outcome(common::FlashBreak, "FLASH BREAK. command:[flash hyp x] err:[err: exit status 1]",
                  {"", "", "exit status 1"})},
         "flash a_hyp: exit status 1; re-plug to retry; command: flash a_hyp Z:\\r\\xen.img"},
        {{Refusal("Write to device failed (Too many links)"),
          Outcome(common::ReleaseImage, "release image missing: Z:\\r\\images\\hyp\\xen.img")},
         "release image missing: Z:\\r\\images\\hyp\\xen.img; get a fresh copy of the release"},
        {{Command("flash a_hyp Z:\\r\\xen.img"), Refusal("remote: 'Write to device failed'"),
          Outcome(common::FlashBreak, "FLASH BREAK. command:[flash hyp x] err:[err: exit status 1]",
                  {"", "", "exit status 1"})},
         "flash a_hyp: device said 'Write to device failed'; re-plug to retry; command: flash a_hyp Z:\\r\\xen.img"},
        // a more telling stop before the fault keeps its words
        {{Bootloader("0.4"), Outcome(common::OldBootloader, "old bootloader: update it on its own"),
          Command("flash a_hyp Z:\\r\\xen.img"), Refusal("Write to device failed (Too many links)"),
          Outcome(common::FlashBreak, "FLASH BREAK. command:[flash hyp x] err:[err: exit status 1]",
                  {"", "", "exit status 1"})},
         "old bootloader: update it on its own; flash it alone"},
        {{Command("flash a_hyp Z:\\r\\xen.img"),
          Outcome(common::RunTooLong, "fastboot.exe did not finish within 60 s: flash a_hyp Z:\\r\\xen.img")},
         "fastboot.exe did not finish within 60 s: flash a_hyp Z:\\r\\xen.img; re-plug to retry"},
    };
    for (const Case& c : cases) {
        const RunReport r = Applied(c.events);
        EXPECT_EQ(FailReason(r), c.reason) << Shown(c.events);
        EXPECT_EQ(r.misfit, c.misfit) << Shown(c.events);
    }
}

// What the run learnt of its device. The slot written is the one announced once a stage command started, else "a";
// nothing written, no slot.
TEST(RunReport, DeviceFacts) {
    struct Case {
        Events events;
        std::string version, slot;
    } cases[] = {
        {{}, "", ""},
        {{Bootloader("0.4"), ToolSpoke()}, "0.4", ""},
        {{Bootloader("1.2.3"), Slot("a")}, "1.2.3", ""},
        {{Slot("b")}, "", ""},
        {{Slot("b"), Command("flash b_pit Z:\\p")}, "", "b"},
        {{Command("flash a_pit Z:\\p")}, "", "a"},
        {{Command("fetch efs efs.img")}, "", ""},  // saving NV writes nothing
        // a refused getvar has no version
        {{Refusal("remote: 'unknown'", true)}, "", ""},
    };
    for (const Case& c : cases) {
        const RunReport r = Applied(c.events);
        EXPECT_EQ(r.bootloaderVersion, c.version) << Shown(c.events);
        EXPECT_EQ(SlotWritten(r), c.slot) << Shown(c.events);
    }
}

// The run's start and its result: the station knows a run that an earlier station started by these alone.
TEST(RunReport, StartAndResultOfARun) {
    struct Case {
        std::optional<json> result;
        std::optional<unsigned long> status;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {Result("RESULT: PASS device ZQ0001, update into slot b", 0), 0},
        {Result("RESULT: FAIL (exit status 2) device ZQ0001: flash b_hyp: device said 'x'", 2), 2},
        {Result("RESULT: FAIL (exit status 1): fastboot.exe is not installed", 1), 1},
        // a status that does not read still says that the run did not do its job
        {Result("RESULT: FAIL (exit status x) device ZQ0001: see the lines above", "x"), 2},
        {Result("RESULT: FAIL (exit status -1) device ZQ0001: see the lines above", -1), 2},
    };
    for (const Case& c : cases) {
        Events events = {Start(), Device("ZQ0001")};
        if (c.result) events.push_back(*c.result);
        const RunReport r = Applied(events);
        EXPECT_EQ(r.program, "zq_downloader 1.1.0 (commit 0123456789ab)");
        EXPECT_EQ(r.started, "2026-12-16T14:05:09+01:00");
        EXPECT_EQ(r.commandLine, "Z:\\app\\zq_downloader.exe update Z:\\rel --serial ZQ0001");
        EXPECT_EQ(r.flow, "update");
        EXPECT_EQ(r.release, "Z:\\rel");
        EXPECT_EQ(r.logFile, "Z:\\work\\logs\\20261216-140509.log");
        EXPECT_EQ(r.serial, "ZQ0001");
        EXPECT_TRUE(r.deviceConnected);
        EXPECT_EQ(r.resultStatus, c.status) << Shown(events);
        EXPECT_EQ(r.resultLine, c.result ? c.result->at("line").get<std::string>() : "") << Shown(events);
        EXPECT_EQ(r.elapsedSeconds, c.result ? 51.5 : 0) << Shown(events);
    }
}

// Every stop that leaves NV data kept on the host while the device's may be changed holds the device: the run
// knows the kept folder's name, and its reason names no other next step (no "re-plug").
TEST(RunReport, NVAtRiskHoldsTheDeviceWithItsFolder) {
    const json kept = Outcome(common::NVKeptIn,
                              "the NV data saved by this update is kept in Z:\\w\\nv_unrestored\\20261217-100000_ZQ1",
                              {"20261217-100000_ZQ1", "", ""});
    const json changed =
        Outcome(common::NVMayBeChanged,
                "the device's NV partitions may already be changed by this run: do not restart the device");
    struct Case {
        std::string label;
        Events events;
        std::string folder, reason, partition;
    } cases[] = {
        {"stage break after the save",
         {Command("flash a_pit Z:\\p"), ToolSpoke(), Refusal("remote: 'x'"), CommandEnd("exit status 1"),
          Outcome(common::FlashBreak, "FLASH BREAK. command:[flash pit x] err:[err: exit status 1]",
                  {"", "a_pit", "exit status 1"}),
          kept, changed},
         "20261217-100000_ZQ1",
         "flash a_pit: device said 'x'; command: flash a_pit Z:\\p",
         "a_pit"},
        // a fault of the host tool's own words the reason; the HOLD stays the one next step
        {"stage break on a USB fault after the save",
         {Command("flash a_pit Z:\\p"), ToolSpoke(), Refusal("Error reading sparse file"), CommandEnd("exit status 1"),
          Outcome(common::FlashBreak, "FLASH BREAK. command:[flash pit x] err:[err: exit status 1]",
                  {"", "a_pit", "exit status 1"}),
          kept, changed},
         "20261217-100000_ZQ1",
         "flash a_pit: this computer could not read the image; fastboot said: Error reading sparse file; command: "
         "flash a_pit Z:\\p",
         "a_pit"},
        {"write-back refused",
         {Outcome(common::Abnormal, "ABNORMAL. command:[flash efs efs.img] err:[err: exit status 1]",
                  {"", "efs", "exit status 1"}),
          Outcome(common::NVNotWrittenBack, "the NV data was not all written back: the device stays in fastboot mode",
                  {"20261217-100000_ZQ1", "", ""}),
          kept, changed},
         "20261217-100000_ZQ1",
         "the NV data was not all written back: the device stays in fastboot mode",
         ""},
        {"write-back not verified",
         {Outcome(common::NVDiffers, "NV data on the device differs from the saved copy: efs", {"", "efs", ""}),
          Outcome(common::NVNotWrittenBack, "the NV data was not all written back: the device stays in fastboot mode",
                  {"20261217-100000_ZQ1", "", ""}),
          kept, changed},
         "20261217-100000_ZQ1",
         "NV data on the device differs from the saved copy: efs",
         "efs"},
        {"slot switch failed",
         {Command("set_active b"), Refusal("remote: 'no'"), CommandEnd("exit status 1"),
          Outcome(common::CommandError, "err: exit status 1", {"", "", "exit status 1"}), kept, changed},
         "20261217-100000_ZQ1",
         "set_active b: device said 'no'",
         ""},
        {"retry found the NV data changed",
         {Outcome(common::KeptCopyDiffers,
                  "the NV data on device ZQ1 differs from the copy kept from its unfinished update in "
                  "nv_unrestored\\20261217-090000_ZQ1: an earlier run changed it; write the kept copy back with: "
                  "zq_update_downloader.exe restore-nv 20261217-090000_ZQ1, then run the update again",
                  {"20261217-090000_ZQ1", "", ""})},
         "20261217-090000_ZQ1",
         "NV data changed since its unfinished update",
         ""},
        {"restore-nv not complete",
         {Outcome(common::RestoreIncomplete,
                  "not all NV data of nv_unrestored\\20261217-090000_ZQ1 is on the device: keep the folder and do not "
                  "restart the device",
                  {"20261217-090000_ZQ1", "", ""})},
         "20261217-090000_ZQ1",
         "not all NV data of nv_unrestored\\20261217-090000_ZQ1 is on the device: keep the folder and do not restart "
         "the device",
         ""},
        {"files stayed in the working folder", {changed}, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const RunReport r = Applied(c.events);
        EXPECT_TRUE(r.nvAtRisk);
        EXPECT_EQ(r.keptFolder, c.folder);
        EXPECT_EQ(FailReason(r), c.reason);
        EXPECT_EQ(r.failPartition, c.partition);
        EXPECT_EQ(FailNextStep(r), common::NextStep::Hold);
        EXPECT_EQ(NVStateText(r, false), "kept " + c.folder);
        EXPECT_EQ(NVStateText(r, true), "");
    }
    // A stop before the save is no HOLD: the next step stays, and a folder named by it is not kept data.
    const RunReport r =
        Applied({Outcome(common::NVNotSaved, "NV partitions not saved: efs", {"20261217-100000_ZQ1", "", ""})});
    EXPECT_FALSE(r.nvAtRisk);
    EXPECT_EQ(r.keptFolder, "");
    EXPECT_EQ(FailNextStep(r), common::NextStep::Replug);
    EXPECT_EQ(NVStateText(r, false), "");
}

// A line of the events file that is not an event of this format, or not one the report knows, leaves the report as
// it was, and the lines after it are read as ever: a line cut short by a run that was ended while it wrote, a file
// of another format, a kind added later, an outcome of no row (its line is not read for one).
TEST(RunReport, LinesThatAreNoEventLeaveTheReport) {
    auto with = [](json event, const char* key, const json& value) {
        event[key] = value;
        return event.dump();
    };
    auto without = [](json event, const char* key) {
        event.erase(key);
        return event.dump();
    };
    const json next = Command("flash fwbl1 Z:\\rel\\images\\boot\\nbl1.img");
    const json breaks = Outcome(common::FlashBreak, "FLASH BREAK. command:[flash fwbl1 x] err:[err: exit status 1]",
                                {"", "", "exit status 1"});
    const json result = Result("RESULT: FAIL (exit status 2) device ZQ0001: x", 2);
    const std::string whole = next.dump();
    struct Case {
        std::string label, line;
    } cases[] = {
        {"empty", ""},
        {"not JSON", "RESULT: FAIL (exit status 2) device ZQ0001: x"},
        {"cut short", whole.substr(0, whole.size() / 2)},
        {"cut before its last brace", whole.substr(0, whole.size() - 1)},
        {"two events run together", whole + result.dump()},
        {"not an object", "[" + whole + "]"},
        {"a string", json(whole).dump()},
        {"another format", with(next, "v", 2)},
        {"format as text", with(next, "v", "1")},
        {"format as a fraction", with(next, "v", 1.5)},
        {"no format", without(next, "v")},
        {"another format's result", with(result, "v", 2)},
        {"another format's outcome", with(breaks, "v", 0)},
        {"unknown kind", with(next, "event", "commands")},
        {"kind as a number", with(next, "event", 7)},
        {"no kind", without(next, "event")},
        {"outcome of no row", with(breaks, "outcome", "NoSuchRow")},
        {"outcome row named in other letters", with(breaks, "outcome", "flashbreak")},
        {"outcome without its row", without(breaks, "outcome")},
        {"outcome row as a number", with(breaks, "outcome", 24)},
    };
    const Events before = {
        Start(),    Device("ZQ0001"), Bootloader("0.9"), Slot("b"), Command("flash pit Z:\\rel\\images\\boot\\gpt.img"),
        ToolSpoke()};
    const std::string fields = Fields(Applied(before));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + ": " + c.line);
        RunReport r = Applied(before);
        common::ApplyEventLine(r, c.line);
        EXPECT_EQ(Fields(r), fields);
        Apply(r, next);
        EXPECT_EQ(PhaseText(r), "writing fwbl1");
        EXPECT_EQ(r.commandCount, 2);
    }
}

// A field of another type than the run writes reads as a missing field: the line does not stop the reader.
TEST(RunReport, FieldsOfAnotherTypeReadAsMissing) {
    auto with = [](json event, const char* key, const json& value) {
        event[key] = value;
        return event;
    };
    const json flash = Command("flash pit Z:\\p");
    struct Case {
        std::string label;
        Events events;
        std::string phase, reason;
    } cases[] = {
        {"waiting as text", {flash, with(Waiting(true), "waiting", "yes")}, "writing pit", ""},
        {"own line as a number",
         {flash, Refusal("remote: 'first'"), with(Refusal("fastboot: error: second"), "line", 1),
          Outcome(common::FlashBreak, "FLASH BREAK. command:[flash pit x] err:[err: exit status 1]",
                  {"", "", "exit status 1"})},
         "writing pit",
         "flash pit: device said 'first'; re-plug to retry; command: flash pit Z:\\p"},
        {"device count as text", {with(Devices({}), "count", "0")}, "starting", ""},
        {"command as a number", {with(flash, "command", 5)}, "starting", ""},
        {"outcome line as a number", {with(Outcome(common::FolderBusy, "x"), "line", 5)}, "starting", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunReport r;
        for (const json& event : c.events) EXPECT_NO_THROW(Apply(r, event)) << event.dump();
        EXPECT_EQ(PhaseText(r), c.phase);
        EXPECT_EQ(FailReason(r), c.reason);
    }
}

}  // namespace
