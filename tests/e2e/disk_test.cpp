// The disk of the working folder: an update stops before its NV save when the disk has not the room for the NV data
// (twice what is known of it, at least 64 MiB), a station starts no run then; --keep-backups removes the NV backups of
// devices that passed long ago and nothing of a device that waits for a person. The free space the programs see is
// set by ZQ_FREE_SPACE_MIB.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "flow_support.h"
#include "harness.h"
#include "station_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> FreeMiB(int mib) { return {{"ZQ_FREE_SPACE_MIB", std::to_string(mib)}}; }

// A line of the refusal for the sandbox's disk (its folders lie on Z: under Wine).
std::string DiskShortLine(int mib) {
    return "not enough disk space on Z: for the NV data: " + std::to_string(mib) +
           " MiB free; free space or move the working folder";
}

// Files of these sizes in FOLDER/nv_backup, as an update that finished there leaves them (sparse: only their sizes
// count).
void WriteBackup(const std::string& folder, const std::map<std::string, std::uintmax_t>& sizes) {
    fs::create_directories(folder + "/nv_backup");
    for (const auto& [name, size] : sizes) {
        WriteFile(folder + "/nv_backup/" + name, "");
        fs::resize_file(folder + "/nv_backup/" + name, size);
    }
}

// The update of the attended program with the free space set: refused before its save while the disk has less than
// twice the NV data that the last finished update in the folder left (at least 64 MiB); it goes on at exactly that.
TEST(DiskRoom, AnUpdateStopsBeforeItsSaveOnASmallDisk) {
    struct Row {
        const char* label;
        int freeMiB;
        std::uintmax_t backupBytes;  // 0: no nv_backup in the working folder
        bool refused;
    } rows[] = {
        {"below_least", 63, 0, true},
        {"at_least", 64, 0, false},
        {"below_twice_the_backup", 99, 50u << 20, true},
        {"twice_the_backup", 100, 50u << 20, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Sandbox box({}, row.label);
        const std::map<std::string, std::string> before = ReadNV(box, kSerial);
        if (row.backupBytes) WriteBackup(box.work(), {{"efs.img", row.backupBytes}});
        RunOptions options({"update", Dos(box.release())});
        options.env = FreeMiB(row.freeMiB);
        const RunResult run = box.Run(options);
        const FlowParts parts = SplitFlow(box, Flow::Update);
        if (!row.refused) {
            EXPECT_EQ(run.exitCode, 0) << run.out;
            EXPECT_NE(parts.save, std::vector<std::string>{});
            EXPECT_EQ(ReadNV(box, kSerial), before);
            continue;
        }
        EXPECT_EQ(run.exitCode, 2) << run.out;
        ExpectLinesInOrder(
            run, {DiskShortLine(row.freeMiB), "nothing was written to the device: the update stops before its NV save",
                  "RESULT: FAIL (exit status 2) device ZQ0001: " + DiskShortLine(row.freeMiB) +
                      "; free disk space, then re-plug to retry"});
        // Asked about, never read nor written.
        EXPECT_NE(parts.queries, std::vector<std::string>{});
        EXPECT_EQ(Concat({parts.save, parts.stage1, parts.stage2, parts.nv, parts.finish}), std::vector<std::string>{});
        EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
        EXPECT_EQ(ReadNV(box, kSerial), before);
        EXPECT_FALSE(Exists(box.work() + "/efs.img"));
        EXPECT_FALSE(Exists(box.work() + "/nv_unrestored"));
        // The events name the outcome's row, and the result gives its reason.
        std::string events;
        for (const auto& entry : fs::directory_iterator(box.work() + "/logs"))
            events += ReadFile(entry.path().string());
        EXPECT_NE(events.find("\"outcome\":\"DiskShort\",\"line\":\"" + DiskShortLine(row.freeMiB) + "\""),
                  std::string::npos)
            << events;
        EXPECT_NE(
            events.find("\"reason\":\"" + DiskShortLine(row.freeMiB) + "; free disk space, then re-plug to retry\""),
            std::string::npos)
            << events;
    }
}

// A station on a small disk starts no run: the device's row says why and what to do, runs.csv has its line, the
// device received nothing but the device lists, and the station ends with exit status 2 naming it.
TEST(DiskRoom, AStationStartsNoRunOnASmallDisk) {
    Sandbox box;
    const std::map<std::string, std::string> before = ReadNV(box, kSerial);
    RunOptions options({"station", "update", Dos(box.release())});
    options.env = FreeMiB(10);
    options.input = "\n";
    options.inputWhen = WhenRecorded(box, 1);
    options.timeoutSeconds = 300;
    const RunResult run = box.Run(options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    const std::vector<std::string> rows = RowsOf(run, kSerial);
    ASSERT_FALSE(rows.empty()) << run.out;
    const TableColumns columns = TableColumns::Unnumbered();
    EXPECT_EQ(columns.Cell(rows.back(), "STATE"), "FAIL") << run.out;
    EXPECT_EQ(columns.Cell(rows.back(), "DETAIL"), "FREE DISK SPACE: " + DiskShortLine(10)) << run.out;
    const std::vector<Record> records = Records(box);
    ASSERT_EQ(records.size(), 1u) << Show(RecordLines(box));
    EXPECT_EQ(records[0].result, "FAIL");
    EXPECT_EQ(records[0].exit, "");
    EXPECT_EQ(records[0].reason, DiskShortLine(10));
    EXPECT_TRUE(DeviceRuns(box).empty()) << "no run was started";
    EXPECT_EQ(ReadNV(box, kSerial), before);
    EXPECT_NE(run.out.find("waiting for action: ZQ0001: free disk space, then re-plug to retry"), std::string::npos)
        << run.out;
}

// A device whose run ended on HOLD (the write-back of efs did not verify), re-plugged to run the update again while
// its folder's disk lacks the room (its NV backup grew to 43 MiB, and 64 MiB are free): no run starts, nothing is
// asked of the device, and the device stays HOLD with its kept folder, in its row, runs.csv and the stop line.
TEST(DiskRoom, ADeviceOnHoldStaysHoldWhenTheDiskRefusesItsRetry) {
    Sandbox box;
    WriteFile(box.device() + "/devices/ZQ0001/flash-stores-wrong", "efs\n");
    std::size_t runsOfTheHold = 0;
    RunOptions options({"station", "update", Dos(box.release())});
    options.env = FreeMiB(64);
    options.input = "\n";
    options.inputWhen = ReplugAfterEachRun(box, kSerial, [&](const std::string&) {
        const std::size_t recorded = Records(box).size();
        if (recorded == 1 && runsOfTheHold == 0) {
            runsOfTheHold = DeviceRuns(box).size();
            WriteBackup(box.work() + "/station/ZQ0001", {{"grown.bin", 40u << 20}});
        }
        return recorded >= 2;
    });
    options.timeoutSeconds = 300;
    const RunResult run = box.Run(options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    const std::vector<Record> records = Records(box);
    ASSERT_EQ(records.size(), 2u) << Show(RecordLines(box));
    ASSERT_EQ(records[0].hold, "HOLD") << run.out;
    const std::string kept = records[0].nvState.substr(std::string("kept ").size());
    EXPECT_EQ(records[1].result, "FAIL");
    EXPECT_EQ(records[1].hold, "HOLD");
    EXPECT_EQ(records[1].nvState, records[0].nvState);
    EXPECT_EQ(records[1].reason, DiskShortLine(64));
    EXPECT_EQ(DeviceRuns(box).size(), runsOfTheHold) << "the retry asked nothing of the device";
    const std::vector<std::string> rows = RowsOf(run, kSerial);
    ASSERT_FALSE(rows.empty());
    const TableColumns columns = TableColumns::Unnumbered();
    EXPECT_EQ(columns.Cell(rows.back(), "STATE").rfind("HOLD - ", 0), 0u) << rows.back();
    const std::string detail = columns.Cell(rows.back(), "DETAIL");
    EXPECT_NE(detail.find(": kept in " + kept + "; " + DiskShortLine(64)), std::string::npos) << detail;
    EXPECT_NE(run.out.find("waiting for action: ZQ0001: "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("waiting for action: ZQ0001: free disk space"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_directory(box.work() + "/station/ZQ0001/nv_unrestored/" + kept));
}

// The summary's note: once a device has passed, a day at the station's rate needs more than the 100 MiB left (the
// device's folder after its run, times the devices per hour, times 24), and the station says how much is free.
TEST(DiskRoom, TheStationSaysWhenTheFreeSpaceIsBelowADaysNeed) {
    Sandbox box;
    RunOptions options({"station", "update", Dos(box.release())});
    options.env = FreeMiB(100);
    options.input = "\n";
    options.inputWhen = [](const std::string& out) { return out.find("less than a day's need") != std::string::npos; };
    options.timeoutSeconds = 300;
    const RunResult run = box.Run(options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    ASSERT_EQ(Records(box).size(), 1u);
    EXPECT_EQ(Records(box)[0].result, "PASS");
    int notes = 0;
    for (const std::string& line : run.Lines()) {
        if (line.rfind("station: disk Z: 100 MiB free, less than a day's need of ", 0) == 0) ++notes;
    }
    EXPECT_EQ(notes, 1) << run.out;
}

// ---- --keep-backups ----

// A run's log and its events as a station's run leaves them in station\SERIAL: started at the time given, ended
// after a minute with the exit status.
void WriteRun(const std::string& folder, const std::string& stamp, const std::string& started, int exitStatus) {
    fs::create_directories(folder);
    WriteFile(folder + "/" + stamp + ".log", "RESULT: ...\r\n");
    WriteFile(folder + "/" + stamp + ".events.jsonl",
              "{\"v\":1,\"event\":\"start\",\"time\":\"" + started + "\",\"started\":\"" + started +
                  "\",\"flow\":\"update\"}\n{\"v\":1,\"event\":\"result\",\"time\":\"" + started + "\",\"result\":\"" +
                  (exitStatus == 0 ? "PASS" : "FAIL") + "\",\"exit_status\":" + std::to_string(exitStatus) +
                  ",\"elapsed_seconds\":60}\n");
}

// An ISO 8601 time so many days before now, in UTC.
std::string DaysAgo(int days) {
    const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 24 * 60 * 60;
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S+00:00", &utc);
    return text;
}

// With --keep-backups 7, only the backup of the device whose latest run passed more than 7 days ago goes; its logs
// stay. A device on HOLD (an older pass, its latest run kept NV data under nv_unrestored), one whose latest run
// failed, and one that passed 3 days ago keep everything.
TEST(StationBackups, OnlyBackupsOfDevicesThatPassedLongAgoAreRemoved) {
    SandboxOptions noDevice;
    noDevice.makeDevice = false;
    Sandbox box(noDevice);
    const std::string station = box.work() + "/station";
    WriteRun(station + "/ZQ1001", "20261201-100000", DaysAgo(10), 0);
    WriteBackup(station + "/ZQ1001", {{"efs.img", 4096}, {"ap_nv.img", 8192}});
    WriteRun(station + "/ZQ1002", "20261201-100000", DaysAgo(12), 0);
    WriteRun(station + "/ZQ1002", "20261202-100000", DaysAgo(11), 2);
    WriteBackup(station + "/ZQ1002", {{"efs.img", 4096}});
    const std::string kept = station + "/ZQ1002/nv_unrestored/20261202-100005_ZQ1002";
    fs::create_directories(kept);
    WriteFile(kept + "/efs.img", "kept");
    WriteRun(station + "/ZQ1003", "20261201-100000", DaysAgo(10), 2);
    WriteBackup(station + "/ZQ1003", {{"efs.img", 4096}});
    WriteRun(station + "/ZQ1004", "20261201-100000", DaysAgo(3), 0);
    WriteBackup(station + "/ZQ1004", {{"efs.img", 4096}});

    const RunResult run = RunStation(
        box, {"update", Dos(box.release()), "--keep-backups", "7"},
        [](const std::string& out) { return out.find("Enter or Ctrl+C: no new runs") != std::string::npos; });
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(run.Has("station: NV backup removed, its device passed more than 7 days ago: " +
                        Dos(station + "/ZQ1001/nv_backup") + " (0 MiB)"))
        << run.out;
    EXPECT_FALSE(Exists(station + "/ZQ1001/nv_backup"));
    EXPECT_TRUE(Exists(station + "/ZQ1001/20261201-100000.log"));
    EXPECT_TRUE(Exists(station + "/ZQ1001/20261201-100000.events.jsonl"));
    for (const char* serial : {"ZQ1002", "ZQ1003", "ZQ1004"}) {
        EXPECT_TRUE(Exists(station + "/" + serial + "/nv_backup/efs.img")) << serial;
    }
    EXPECT_EQ(ReadFile(kept + "/efs.img"), "kept");
    EXPECT_EQ(run.out.find("NV backup removed", run.out.find("NV backup removed") + 1), std::string::npos) << run.out;
}

// The option takes a whole number of days from 1 on: anything else is a usage error before the station polls.
TEST(StationBackups, TheOptionTakesAWholeNumberOfDays) {
    SandboxOptions noDevice;
    noDevice.makeDevice = false;
    Sandbox box(noDevice);
    for (const char* value : {"week", "0", "-3", "+7", "1.5", "3651"}) {
        SCOPED_TRACE(value);
        RunOptions options({"station", "update", Dos(box.release()), "--keep-backups", value});
        options.input = "";
        const RunResult run = box.Run(options);
        EXPECT_EQ(run.exitCode, 2) << run.out;
        EXPECT_TRUE(
            run.Has(std::string("usage error: --keep-backups needs a whole number of days from 1 to 3650: ") + value))
            << run.out;
        EXPECT_TRUE(box.Journal().empty());
        EXPECT_FALSE(Exists(box.work() + "/station"));
    }
}

}  // namespace
}  // namespace e2e
