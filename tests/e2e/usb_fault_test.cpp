// The host tool's own faults (the USB link, the USB write, an image this computer could not read) end a run in words
// an operator acts on: what happened and the step that helps, with the tool's words after them; a fault that stops
// an update after its NV save still holds the device with its NV data kept, exactly as any other break does.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "flow_support.h"
#include "harness.h"
#include "station_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kOtherPort = "re-plug into another USB port, check the cable and the hub, then retry";

// A fault rule: the command's selector, and the host tool's line about it before its closing "Command failed".
std::string Fault(const std::string& selector, const std::string& toolLine) {
    return selector + "\t1\t" + toolLine + "\\r\\nfastboot: error: Command failed\\r\\n";
}

// The tool's command line in the run's log, without the tool: the command with the real file path.
std::string LoggedCommand(const Record& record, const std::string& start) {
    const std::string line = LogLine(Unix(record.log), "fastboot.exe " + start);
    return line.empty() ? std::string() : line.substr(std::string("fastboot.exe ").size());
}

TEST(UsbFault, EachFaultEndsTheRunWithItsMeaningAndStep) {
    struct Row {
        std::string label;
        std::string flow;
        std::string fault;
        std::string command;  // the start of the failed flash command in the log; empty for a query
        std::string what;     // the reason before the next step
        std::string step;     // the next step; empty for a HOLD
    } rows[] = {
        // before the NV save: nothing is at risk
        {"link_before_save", "update",
         Fault("fastboot getvar current-slot", "getvar:current-slot FAILED (Write to device failed (Too many links))"),
         "",
         "the USB link failed (Windows error 31): cannot tell which slot the device runs from: getvar:current-slot "
         "FAILED (Write to device failed (Too many links)) (exit status 1)",
         kOtherPort},
        // after the NV save: the device is held, its NV data kept
        {"timeout_after_save", "update",
         Fault("fastboot flash b_modem *", "Sending 'b_modem' (4 KB)    FAILED (Write to device failed (no link))"),
         "flash b_modem ",
         "flash b_modem: the device did not take the data within fastboot's time (Windows error 121); fastboot said: "
         "Write to device failed (no link)",
         ""},
        {"image_unreadable_full", "all",
         Fault("fastboot flash a_modem *", "Sending sparse 'a_modem' 1/2 (4 KB)    FAILED (Error reading sparse file)"),
         "flash a_modem ",
         "flash a_modem: this computer could not read the image; fastboot said: Error reading sparse file",
         "check the release's disk or share: copy the release to a local disk, then re-plug to retry"},
        {"write_failed_full", "all",
         Fault("fastboot flash a_bl2 *", "Sending 'a_bl2' (4 KB)    FAILED (Write to device failed (Unknown error))"),
         "flash a_bl2 ", "flash a_bl2: the USB write failed; fastboot said: Write to device failed (Unknown error)",
         kOtherPort},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Sandbox box({}, row.label);
        const std::map<std::string, std::string> before = ReadNV(box, kSerial);
        box.WriteFaults({row.fault});
        const RunResult run = box.Run({{row.flow, Dos(box.release()), "--serial", kSerial}});
        EXPECT_EQ(run.exitCode, 2) << run.out;
        const std::vector<Record> records = RecordsIn(box.work() + "/runs.csv");
        ASSERT_EQ(records.size(), 1u) << run.out;
        const Record& record = records[0];
        // The command with its file path follows the step, as for any failed command that names a file.
        std::string withPath;
        if (!row.command.empty()) {
            const std::string command = LoggedCommand(record, row.command);
            ASSERT_FALSE(command.empty()) << run.out;
            withPath = "; command: " + command;
        }
        const bool hold = row.step.empty();
        // The log's line about a failed flash says the same, and the HOLD's words where NV data is away.
        if (!row.command.empty()) {
            std::string said = row.what;
            said.replace(said.find(": "), 2, " did not succeed: ");
            EXPECT_EQ(
                run.Count(said + "; " +
                          (hold ? "do not unplug or restart the device: its NV data is not back on it yet" : row.step)),
                1)
                << run.out;
        }
        if (hold) {
            const std::vector<std::string> folders = UnrestoredFolders(box);
            ASSERT_EQ(folders.size(), 1u) << run.out;
            const std::string name = fs::path(folders[0]).filename().string();
            EXPECT_EQ(
                run.Count("RESULT: FAIL (exit status 2) device ZQ0001: HOLD - do not unplug or restart this "
                          "device; NV data kept in " +
                          name + "; run the update again, or write it back with: zq_downloader.exe restore-nv " + name),
                1)
                << run.out;
            EXPECT_EQ(run.out.find("re-plug"), std::string::npos) << run.out;
            EXPECT_EQ(record.reason, row.what + withPath);
            EXPECT_EQ(record.hold + " " + record.nvState, "HOLD kept " + name);
            // The kept folder puts the NV data back.
            EXPECT_EQ(box.Run({{"restore-nv", name}}).exitCode, 0);
        } else {
            const std::string reason = row.what + "; " + row.step + withPath;
            EXPECT_EQ(run.Count("RESULT: FAIL (exit status 2) device ZQ0001: " + reason), 1) << run.out;
            EXPECT_EQ(record.reason, reason);
            EXPECT_EQ(record.hold + record.nvState, "");
            EXPECT_EQ(UnrestoredFolders(box), std::vector<std::string>{}) << run.out;
        }
        EXPECT_EQ(ReadNV(box, kSerial), before);
    }
}

// A station with a fault before one device's NV save and one after the other's: the first row leads with the USB
// step, the held one with its HOLD step and kept folder, the USB words after them; the record says the same.
TEST(UsbFault, TheStationRowsLeadWithTheirStep) {
    Sandbox box;
    // Only bootloaders from 0.9 ask for the current slot; 0.8 updates slot a without asking.
    box.AddDevice(DeviceOptions{"ZQ0002"}.WithVersion("0.8"));
    box.WriteFaults({
        Fault("fastboot getvar current-slot", "getvar:current-slot FAILED (Write to device failed (no link))"),
        Fault("fastboot flash a_modem *",
              "Sending 'a_modem' (4 KB)    FAILED (Write to device failed (Too many links))"),
    });
    const std::map<std::string, std::string> before1 = ReadNV(box, "ZQ0001");
    const std::map<std::string, std::string> before2 = ReadNV(box, "ZQ0002");
    const RunResult run = RunStation(box, {"update", Dos(box.release())}, WhenRecorded(box, 2));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 2) << run.out;

    const std::vector<Record> records = Records(box);
    const std::optional<Record> plain = RecordOf(records, "ZQ0001");
    const std::optional<Record> held = RecordOf(records, "ZQ0002");
    ASSERT_TRUE(plain && held) << run.out;
    const std::string timedOut =
        "the device did not take the data within fastboot's time (Windows error 121): cannot tell which slot the "
        "device runs from: getvar:current-slot FAILED (Write to device failed (no link)) (exit status 1)";
    EXPECT_EQ(plain->reason, timedOut + "; " + kOtherPort);
    EXPECT_EQ(plain->hold, "");
    const std::vector<std::string> plainRows = RowsOf(run, "ZQ0001");
    ASSERT_FALSE(plainRows.empty());
    EXPECT_NE(plainRows.back().find("  RE-PLUG INTO ANOTHER PORT: " + timedOut), std::string::npos) << plainRows.back();

    const std::string linkFailed =
        "flash a_modem: the USB link failed (Windows error 31); fastboot said: Write to device failed (Too many links)";
    EXPECT_EQ(held->reason, linkFailed + "; command: " + LoggedCommand(*held, "flash a_modem "));
    EXPECT_EQ(held->hold, "HOLD");
    const std::string kept = held->nvState.substr(std::string("kept ").size());
    EXPECT_TRUE(fs::is_directory(box.work() + "/station/ZQ0002/nv_unrestored/" + kept)) << held->nvState;
    const std::vector<std::string> heldRows = RowsOf(run, "ZQ0002");
    ASSERT_FALSE(heldRows.empty());
    EXPECT_EQ(StateOf(heldRows.back()), "HOLD - DO NOT UNPLUG");
    EXPECT_NE(heldRows.back().find("  RESTORE-NV OR UPDATE AGAIN: kept in " + kept + "; " + linkFailed),
              std::string::npos)
        << heldRows.back();
    EXPECT_NE(run.out.find("waiting for action: ZQ0002: restore-nv or update again"), std::string::npos) << run.out;

    // Nothing was written to the first device; the held one's NV data is byte for byte in its kept folder.
    EXPECT_EQ(ChangesOf(box, "ZQ0001"), std::vector<std::string>{});
    EXPECT_EQ(ReadNV(box, "ZQ0001"), before1);
    for (const auto& nv : before2) {
        EXPECT_TRUE(ReadNV(box, "ZQ0002")[nv.first] == nv.second ||
                    ReadFile(box.work() + "/station/ZQ0002/nv_unrestored/" + kept + "/" + nv.first + ".img") ==
                        nv.second)
            << nv.first;
    }
}

}  // namespace
}  // namespace e2e
