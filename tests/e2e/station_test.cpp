// The station against several virtual devices: one pinned, unattended run per device in its own folder, the table
// read from the runs' logs, the run record, re-plugs, the limit of runs at once, the stop, and the table on a console.
// What each device received is read from the journal, where every tool run names the device it addressed and the
// folder it ran in (the run folder of one serial).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "console.h"
#include "flow_support.h"
#include "harness.h"
#include "messages.h"
#include "platform/datetime.h"
#include "station_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char* const kRecordHeader =
    "\xEF\xBB\xBFstart_time,serial,flow,image_folder,bootloader_version,slot_written,result,exit_status,"
    "elapsed_seconds,log_file,reason,downloader_version,end_time,host,release_digest,nv_state,hold,fastboot_version,"
    "run_id,product,start_slot,nv_verified,kept_path";
// A device on slot B is updated into slot a, the others into slot b: this rule breaks off stage 2 of that device only.
const char* const kStage2Fault =
    "fastboot flash a_hyp *\t1\tWriting 'a_hyp'    FAILED (remote: 'injected fault')\\r\\nfastboot: error: Command "
    "failed\\r\\n";

// Three devices, one of them broken off in stage 2: two pass, one fails with the log's reason; every tool run
// addressed the device of its own run; NV data is where it was; three record lines; exit status 2.
TEST(Station, ThreeDevicesTwoPassOneFails) {
    Sandbox box;
    box.AddDevice({"ZQ0002"});
    box.AddDevice(DeviceOptions{"ZQ0003"}.WithSlot("B"));
    box.WriteFaults({kStage2Fault});
    const std::vector<std::string> serials = {"ZQ0001", "ZQ0002", "ZQ0003"};
    std::map<std::string, std::map<std::string, std::string>> nvBefore;
    for (const std::string& s : serials) nvBefore[s] = ReadNV(box, s);

    RunResult run = RunStation(box, {"update", Dos(box.release())}, WhenRecorded(box, 3));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 2) << run.out;

    ExpectEachRunAddressedItsOwnDevice(box);
    const std::string release = Dos(box.release());
    for (const std::string s : {"ZQ0001", "ZQ0002"}) {
        std::vector<std::string> changes = ChangesOf(box, s);
        std::vector<std::string> stages = StageCommands(release, "b");
        ASSERT_GE(changes.size(), stages.size()) << s << "\n" << Show(changes);
        EXPECT_EQ(std::vector<std::string>(changes.begin(), changes.begin() + stages.size()), stages) << s;
        EXPECT_EQ(changes.back(), "reboot") << s;
    }
    std::vector<std::string> broken = StageCommands(release, "a");
    broken.resize(12 + 2);  // stage 1, then erase a_hyp and the refused flash a_hyp
    EXPECT_EQ(ChangesOf(box, "ZQ0003"), broken) << Show(ChangesOf(box, "ZQ0003"));
    for (const std::string& s : serials) EXPECT_EQ(ReadNV(box, s), nvBefore[s]) << s;

    // One run per device and plug-in: one log file each (every run the station starts has one), and each device
    // listed by one downloader only.
    for (const std::string& s : serials) {
        std::vector<std::string> logs;
        for (const auto& entry : fs::directory_iterator(box.work() + "/station/" + s)) {
            if (entry.path().extension() == ".log") logs.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(logs.size(), 1u) << s << "\n" << Show(logs) << run.out;
    }
    std::vector<std::string> lines = RecordLines(box);
    ASSERT_EQ(lines.size(), 4u) << Show(lines);
    EXPECT_EQ(lines[0], kRecordHeader);
    for (const std::string& s : serials) {
        SCOPED_TRACE(s);
        const std::optional<Record> r = RecordOf(Records(box), s);
        ASSERT_TRUE(r);
        std::optional<platform::DateTime> start = platform::ParseIso8601(r->start);
        ASSERT_TRUE(start) << r->start;
        EXPECT_EQ(r->flow, "update");
        EXPECT_EQ(r->images, release);
        EXPECT_EQ(r->version, "0.9");
        EXPECT_EQ(r->slot, s == "ZQ0003" ? "a" : "b");
        EXPECT_EQ(r->result, s == "ZQ0003" ? "FAIL" : "PASS");
        EXPECT_EQ(r->exit, s == "ZQ0003" ? "2" : "0");
        EXPECT_GT(std::stod(r->elapsed), 0.5);
        EXPECT_EQ(r->log, Dos(box.work() + "/station/" + s + "/" + platform::FormatFileStamp(*start) + ".log"));
        ASSERT_TRUE(Exists(Unix(r->log)));
        // The states shown follow the run's course as its log tells it, and end in its result.
        std::vector<std::string> rows = RowsOf(run, s);
        ASSERT_FALSE(rows.empty());
        int rank = 0;
        std::set<std::string> seen;
        for (const std::string& row : rows) {
            EXPECT_GE(RankOf(StateOf(row)), rank) << Show(rows);
            rank = RankOf(StateOf(row));
            seen.insert(StateOf(row));
        }
        // The broken-off update holds its device: its NV data is kept in its run folder.
        EXPECT_EQ(StateOf(rows.back()), s == "ZQ0003" ? "HOLD - DO NOT UNPLUG" : r->result) << Show(rows);
        EXPECT_EQ(r->hold, s == "ZQ0003" ? "HOLD" : "");
        EXPECT_GE(seen.size(), 4u) << Show(rows);
    }
    // The reason shown and recorded is the failed command with the device's refusal and the command as the log shows
    // it, with its real file path; the row's detail leads with the step (the device stays attached: restore-nv or the
    // update again), then the kept folder; nothing says re-plug.
    const Record failed = *RecordOf(Records(box), "ZQ0003");
    const std::string command = LogLine(Unix(failed.log), "fastboot.exe flash a_hyp ");
    ASSERT_FALSE(command.empty());
    const std::string reason =
        "flash a_hyp: device said 'injected fault'; command: " + command.substr(std::string("fastboot.exe ").size());
    EXPECT_NE(command.find(release + "\\images\\hyp\\"), std::string::npos) << command;
    std::vector<std::string> rows = RowsOf(run, "ZQ0003");
    const std::string kept = failed.nvState.substr(std::string("kept ").size());
    EXPECT_NE(rows.back().find("  RESTORE-NV OR UPDATE AGAIN: kept in " + kept +
                               "; flash a_hyp: device said 'injected "
                               "fault'"),
              std::string::npos)
        << rows.back();
    EXPECT_TRUE(fs::is_directory(box.work() + "/station/ZQ0003/nv_unrestored/" + kept)) << kept;
    EXPECT_EQ(failed.reason, reason);
    EXPECT_EQ(run.out.find("re-plug"), std::string::npos) << run.out;
    for (const Record& r : Records(box)) {
        EXPECT_EQ(r.downloader.rfind("1.1.0 (commit ", 0), 0u) << r.downloader;
        EXPECT_EQ(r.fastboot, "fastboot version 34.0.5-zq-vdev");
        if (r.result == "PASS") {
            EXPECT_EQ(r.reason, "") << r.serial;
        }
        // Each run's log begins with the header the station wrote, once, naming the run's command line and folder.
        const std::string log = ReadFile(Unix(r.log));
        EXPECT_EQ(Occurrences(log, "]: zq_downloader 1.1.0 (commit "), 1) << log;
        EXPECT_EQ(log.find("]: zq_downloader "), 9u) << log;
        EXPECT_NE(log.find("]: working folder: " + Dos(box.work() + "/station/" + r.serial) + "\r\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("]: command line: " + Dos(box.program()) + " update " + release + " --serial " + r.serial),
                  std::string::npos)
            << log;
    }
    EXPECT_NE(run.out.find("PASS 2  FAIL 1 (HOLD 1)  not flashed 0  "), std::string::npos) << run.out;
    // The stop line says why the exit status is 2: the device that waits, and what to do with it.
    EXPECT_NE(run.out.find("; exit status 2, waiting for action: ZQ0003: restore-nv or update again\r\n"),
              std::string::npos)
        << run.out;
}

// Stopped while devices wait for their turn: the run under way finishes, and every device seen and never run gets
// one record line, NOT RUN with the reason, nothing written to it; a record with other columns was renamed aside
// first. The summary counts devices: one passed, two not flashed.
TEST(Station, DevicesNotRunAtTheStopAreRecorded) {
    Sandbox box;
    box.AddDevice({"ZQ0002"});
    box.AddDevice({"ZQ0003"});
    fs::create_directories(box.work() + "/station");
    const std::string old = "start_time,serial,flow,result\r\n2026-01-01T00:00:00+00:00,ZQ0009,all,PASS\r\n";
    WriteFile(RecordPath(box), old);
    // Enter as soon as the first run is under way: the other two are still queued.
    RunResult run = RunStation(box, {"all", Dos(box.release()), "--jobs", "1"}, [](const std::string& out) {
        return out.find("ZQ0001    starting") != std::string::npos;
    });
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out;  // nobody waits for action: the two were never run
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(box.work() + "/station")) {
        if (entry.path().filename().string().rfind("runs-until-", 0) == 0) aside.push_back(entry.path().string());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0]), old);
    const std::vector<Record> records = Records(box);
    ASSERT_EQ(records.size(), 3u) << Show(RecordLines(box));
    EXPECT_EQ(records[0].serial, "ZQ0001");
    EXPECT_EQ(records[0].result, "PASS");
    EXPECT_EQ(records[0].host.empty(), false);
    EXPECT_TRUE(platform::ParseIso8601(records[0].end)) << records[0].end;
    for (const Record& r : {records[1], records[2]}) {
        SCOPED_TRACE(r.serial);
        EXPECT_EQ(r.result, "NOT RUN");
        EXPECT_EQ(r.reason, "not started: the station was stopped");
        EXPECT_EQ(r.slot, "");
        EXPECT_EQ(r.exit, "");
        EXPECT_EQ(ChangesOf(box, r.serial), std::vector<std::string>{});
    }
    EXPECT_EQ(std::set<std::string>({records[1].serial, records[2].serial}),
              (std::set<std::string>{"ZQ0002", "ZQ0003"}));
    EXPECT_NE(run.out.find("]: station ended: PASS 1  FAIL 0  not flashed 2  "), std::string::npos) << run.out;
}

// The text as a Western PC's code page (cp1252) shows UTF-8 bytes: each byte one character (the bytes of these
// tests all lie in its Latin-1 half).
std::string AsCp1252(const std::string& bytes) {
    std::string shown;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            shown += static_cast<char>(c);
        } else if (c >= 0xA0) {
            shown += static_cast<char>(0xC0 | (c >> 6));
            shown += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            shown += '?';
        }
    }
    return shown;
}

// A shift's record read back as a spreadsheet reads it: two HOLDs (the NV write-back refused, in two lines of the
// device's words), a NOT RUN board with a placeholder serial, and then restore-nv of one HOLD from the station's
// working folder, whose line in that folder's runs.csv names the same kept folder. The file begins with a byte order
// mark, so that a release path in Chinese and German is read as UTF-8 and not as the PC's code page; a serial that
// would be a formula is text.
TEST(Station, EveryLineOfAShiftReadsBackAsASpreadsheetReadsIt) {
    Sandbox box;
    box.AddDevice({"=ZQ3"});
    box.AddDevice({"0123456789ABCDEF"});
    const std::map<std::string, std::string> before = ReadNV(box, "ZQ0001");
    const std::string release = fs::path(box.release()).parent_path().string() + "/Linie-\xC3\xA4-\xE7\xBA\xBF";
    fs::copy(box.release(), release, fs::copy_options::recursive);
    box.WriteFaults({"fastboot flash efs efs.img\t0\tFAILED (remote: 'write protected\\nsee the log')\\r\\n"});
    const RunResult run = RunStation(box, {"update", Dos(release)}, WhenRecorded(box, 2));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 2) << run.out;

    const std::vector<Record> records = Records(box);
    ASSERT_EQ(records.size(), 3u) << Show(RecordLines(box));
    std::set<std::string> ids;
    for (const Record& r : records) {
        SCOPED_TRACE(r.serial);
        ids.insert(r.runId);
        EXPECT_FALSE(r.runId.empty());
        EXPECT_EQ(r.images, Dos(release));
        // A device not run is named in the station's own log.
        EXPECT_TRUE(Exists(Unix(r.log))) << r.log;
    }
    EXPECT_EQ(ids.size(), 3u) << "one id per line";
    const std::optional<Record> hold = RecordOf(records, "ZQ0001");
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->result + " " + hold->hold, "FAIL HOLD");
    EXPECT_EQ(hold->reason.find_first_of("\r\n"), std::string::npos) << hold->reason;
    ASSERT_EQ(hold->nvState.rfind("kept ", 0), 0u) << hold->nvState;
    const std::string kept = hold->nvState.substr(5);
    EXPECT_EQ(hold->keptPath, Dos(box.work() + "/station/ZQ0001/nv_unrestored/" + kept));
    EXPECT_EQ(hold->startSlot, "a");
    // The serial "=ZQ3" is text with its apostrophe, which a spreadsheet does not show.
    const std::optional<Record> formula = RecordOf(records, "'=ZQ3");
    ASSERT_TRUE(formula) << Show(RecordLines(box));
    EXPECT_EQ(formula->hold, "HOLD");
    const std::optional<Record> placeholder = RecordOf(records, "0123456789ABCDEF");
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->result, "NOT RUN");
    // Read as cp1252, the file begins with the byte order mark's three characters, which tell a spreadsheet to read
    // UTF-8: without them it would show the release path as the second line does here.
    const std::string asCp1252 = AsCp1252(ReadFile(RecordPath(box)));
    EXPECT_EQ(asCp1252.rfind("\xC3\xAF\xC2\xBB\xC2\xBFstart_time,serial,", 0), 0u) << asCp1252.substr(0, 40);
    EXPECT_NE(asCp1252.find("Linie-\xC3\x83\xC2\xA4-\xC3\xA7\xC2\xBA\xC2\xBF"), std::string::npos);

    // restore-nv settles the HOLD: its line is in the working folder's runs.csv, naming the same kept folder.
    box.WriteFaults({});
    const RunResult restore = box.Run({{"restore-nv", kept}});
    EXPECT_EQ(restore.exitCode, 0) << restore.out;
    EXPECT_EQ(ReadNV(box, "ZQ0001"), before);
    const std::vector<Record> own = RecordsIn(box.work() + "/runs.csv");
    ASSERT_EQ(own.size(), 1u);
    const Record& back = own[0];
    EXPECT_EQ(back.flow + " " + back.serial + " " + back.result, "restore-nv ZQ0001 PASS");
    EXPECT_EQ(back.nvState, "written back station\\ZQ0001\\nv_unrestored\\" + kept + ": its HOLD is settled");
    EXPECT_EQ(back.keptPath, hold->keptPath);
    EXPECT_EQ(back.hold + back.images + back.digest + back.slot, "");
    EXPECT_EQ(back.nvVerified, std::to_string(before.size()));
    EXPECT_EQ(ids.count(back.runId), 0u);
    EXPECT_TRUE(Exists(Unix(back.log))) << back.log;
}

// A device plugged in while the others are flashed gets its run at once, beside theirs.
TEST(Station, ADeviceThatAppearsWhileOthersRunGetsItsRun) {
    Sandbox box;
    box.AddDevice({"ZQ0002"});
    box.AddDevice({"ZQ0003"});
    // At the station's first poll after the two runs' own: every 3 s while both run, so some seconds into them.
    WriteFile(box.device() + "/devices/ZQ0003/appear-at", "4\n");
    RunResult run = RunStation(box, {"update", Dos(box.release())}, WhenRecorded(box, 3));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    ExpectEachRunAddressedItsOwnDevice(box);
    std::map<std::string, int> first, last;
    for (const vdev::JournalEntry& e : DeviceRuns(box)) {
        if (!first.count(e.serial)) first[e.serial] = e.run;
        last[e.serial] = e.run;
    }
    ASSERT_EQ(first.size(), 3u);
    EXPECT_GT(first["ZQ0003"], first["ZQ0001"]);
    EXPECT_LT(first["ZQ0003"], last["ZQ0001"]) << "ZQ0003 started only after ZQ0001 ended";
    EXPECT_LT(first["ZQ0003"], last["ZQ0002"]) << "ZQ0003 started only after ZQ0002 ended";
    for (const Record& r : Records(box)) EXPECT_EQ(r.result, "PASS") << r.serial;
}

// With --jobs 1 the second device waits as queued until the first run has ended; the full flash writes slot a and
// asks no version.
TEST(Station, TheLimitOfRunsAtOnceQueuesDevices) {
    Sandbox box;
    box.AddDevice({"ZQ0002"});
    RunResult run = RunStation(box, {"all", Dos(box.release()), "--jobs", "1"}, WhenRecorded(box, 2));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    ExpectEachRunAddressedItsOwnDevice(box);
    int lastOfFirst = 0;
    for (const vdev::JournalEntry& e : DeviceRuns(box)) {
        if (e.serial == "ZQ0001") lastOfFirst = e.run;
    }
    for (const vdev::JournalEntry& e : DeviceRuns(box)) {
        if (e.serial == "ZQ0002") {
            EXPECT_GT(e.run, lastOfFirst) << JoinedArgs(e.args);
        }
    }
    std::vector<std::string> rows = RowsOf(run, "ZQ0002");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(StateOf(rows.front()), "queued");
    for (const Record& r : Records(box)) {
        EXPECT_EQ(r.flow, "all");
        EXPECT_EQ(r.version, "");
        EXPECT_EQ(r.slot, "a");
        EXPECT_EQ(r.result, "PASS");
    }
    EXPECT_EQ(ChangesOf(box, "ZQ0002").size(), ChangesOf(box, "ZQ0001").size());
}

// The unattended form that the station starts: with two devices attached only the named one is touched.
TEST(Station, APinnedRunFlashesOnlyItsSerial) {
    Sandbox box;
    box.AddDevice({"ZQ0002"});
    const std::map<std::string, std::string> otherNV = ReadNV(box, "ZQ0001");
    RunOptions options({"update", Dos(box.release()), "--serial", "ZQ0002"});
    options.input = "";
    RunResult run = box.Run(options);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    for (const vdev::JournalEntry& e : DeviceRuns(box)) {
        EXPECT_EQ(e.serial, "ZQ0002") << e.tool << " " << JoinedArgs(e.args);
    }
    EXPECT_EQ(ReadNV(box, "ZQ0001"), otherNV);
    EXPECT_TRUE(box.PartitionHoldsImage("ZQ0002", "b_hyp", box.release() + "/images/hyp/xen.img"));
    const std::string untouched = ReadFile(box.PartitionPath("ZQ0001", "b_hyp"));
    EXPECT_EQ(untouched.find_first_not_of('\0'), std::string::npos) << "ZQ0001's slot b was written";
}

// An old bootloader needs the RAM dump tool, which cannot be pinned to a device: its station run fails with the
// flow's line and changes nothing on it, while the other device is updated.
TEST(Station, AnOldBootloaderFailsUntouched) {
    SandboxOptions options;
    options.device.version = "0.4";
    Sandbox box(options);
    box.AddDevice({"ZQ0002"});
    const std::map<std::string, std::string> nvBefore = ReadNV(box, "ZQ0001");
    RunResult run = RunStation(box, {"update", Dos(box.release())}, WhenRecorded(box, 2));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    ExpectEachRunAddressedItsOwnDevice(box);
    EXPECT_EQ(ChangesOf(box, "ZQ0001"), std::vector<std::string>{});
    for (const vdev::JournalEntry& e : DeviceRuns(box)) EXPECT_NE(e.tool, "qdump64");
    EXPECT_EQ(ReadNV(box, "ZQ0001"), nvBefore);
    const std::optional<Record> old = RecordOf(Records(box), "ZQ0001");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->version, "0.4");
    EXPECT_EQ(old->result, "FAIL");
    EXPECT_EQ(old->exit, "2");
    EXPECT_EQ(old->slot, "") << "nothing was written";
    std::vector<std::string> rows = RowsOf(run, "ZQ0001");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(StateOf(rows.back()), "FAIL");
    EXPECT_NE(rows.back().find("  FLASH IT ALONE: old bootloader: update it on its own"), std::string::npos)
        << rows.back();
    ASSERT_TRUE(RecordOf(Records(box), "ZQ0002"));
    EXPECT_EQ(RecordOf(Records(box), "ZQ0002")->result, "PASS");
}

// A failing device that keeps being re-plugged is flashed three times at most, then shown as needing attention; the
// station's exit status says so.
TEST(Station, AFailingDeviceThatKeepsComingBackNeedsAttention) {
    Sandbox box;
    // A failure before anything is written (the NV save), so that each failed run asks for a re-plug.
    box.WriteFaults(
        {"fastboot fetch env *\t1\tFAILED (remote: 'read error')\\r\\nfastboot: error: Command failed\\r\\n"});
    RunResult run =
        RunStation(box, {"update", Dos(box.release())}, ReplugAfterEachRun(box, "ZQ0001", [](const std::string& out) {
                       return out.find("needs attention") != std::string::npos;
                   }));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    std::vector<Record> records = Records(box);
    ASSERT_EQ(records.size(), 3u) << Show(RecordLines(box));
    std::set<std::string> logs;
    for (const Record& r : records) {
        EXPECT_EQ(r.result, "FAIL");
        logs.insert(r.log);
    }
    EXPECT_EQ(logs.size(), 3u);
    std::vector<std::string> rows = RowsOf(run, "ZQ0001");
    EXPECT_NE(rows.back().find("needs attention"), std::string::npos) << Show(rows);
    EXPECT_NE(rows.back().find("  TAKE ASIDE: last run FAIL: NV partitions not saved: env; came back 3 times"),
              std::string::npos)
        << Show(rows);
    // While it was away after a run, its row said so, with the step, and kept the result.
    int unplugged = 0;
    for (const std::string& row : rows) {
        unplugged += StateOf(row) == "unplugged" &&
                     row.find("  RE-PLUG TO RETRY: last run FAIL: NV partitions not saved: env") != std::string::npos;
    }
    EXPECT_GE(unplugged, 2) << Show(rows);
}

// The summary counts each device by its latest run that has ended, as the record does: a failed device that was
// re-plugged stays FAIL while its retry waits for its slot (one run at once, the other device's run under way) and
// while the retry runs. Without a console the station prints the counts whenever they change: each of them is the
// count of the record as it stood after one of its lines, in the record's order.
TEST(Station, ARetryCountsAsItsLatestResultUntilItEnds) {
    SandboxOptions options;
    options.device.version = "0.4";  // ZQ0001 fails at once, untouched, and again on its retry
    Sandbox box(options);
    box.AddDevice({"ZQ0002"});
    // ZQ0002's run takes long enough for ZQ0001 to be re-plugged and queued behind it.
    box.WriteFaults({"fastboot flash b_modem *\t-\t\tsleep 12000"});
    RunResult run = RunStation(box, {"update", Dos(box.release()), "--jobs", "1"},
                               ReplugAfterEachRun(box, "ZQ0001", WhenRecorded(box, 3)));
    ASSERT_FALSE(run.timedOut);
    const std::vector<Record> records = Records(box);
    ASSERT_EQ(records.size(), 3u) << Show(RecordLines(box));
    EXPECT_EQ(records[0].serial + " " + records[0].result, "ZQ0001 FAIL");
    EXPECT_EQ(records[1].serial + " " + records[1].result, "ZQ0002 PASS");
    EXPECT_EQ(records[2].serial + " " + records[2].result, "ZQ0001 FAIL");
    // The retry waited for its slot: queued after its first run, and started only after ZQ0002's run ended.
    std::vector<std::string> states;
    for (const std::string& row : RowsOf(run, "ZQ0001")) states.push_back(StateOf(row));
    EXPECT_NE(std::find(states.begin() + 1, states.end(), "queued"), states.end()) << Show(RowsOf(run, "ZQ0001"));
    // The counts of the record after each of its lines, each device by its latest line.
    std::vector<std::string> expected;
    std::map<std::string, std::string> latest;
    for (const Record& r : records) {
        latest[r.serial] = r.result;
        int passed = 0, failed = 0;
        for (const auto& [serial, result] : latest) (result == "PASS" ? passed : failed)++;
        const std::string counts = "PASS " + std::to_string(passed) + "  FAIL " + std::to_string(failed);
        if (expected.empty() || expected.back() != counts) expected.push_back(counts);
    }
    std::vector<std::string> printed;
    for (const std::string& line : run.Lines()) {
        if (line.rfind("PASS ", 0) != 0) continue;
        const std::string counts = line.substr(0, line.find("  not flashed"));
        if (printed.empty() || printed.back() != counts) printed.push_back(counts);
    }
    EXPECT_EQ(printed, expected) << run.out;
}

// The retry story at a station: an update broken off after a partition table that moved the NV partitions keeps its
// NV data in the device's run folder; the re-plugged device's retry finds the device's NV data changed and fails
// before writing anything; its row holds the device (HOLD, naming the kept folder) and so does its record;
// restore-nv with that bare name, from the station's working folder, puts every byte back.
TEST(Station, ARetryAfterChangedNVDataNamesRestoreNV) {
    Sandbox box;
    WriteFile(box.device() + "/devices/ZQ0001/pit-moves-nv", "");
    const std::map<std::string, std::string> before = ReadNV(box, "ZQ0001");
    box.WriteFaults({"fastboot flash b_modem *\t1\tWriting 'b_modem'    FAILED (remote: 'injected fault')\\r\\n"});
    RunResult run =
        RunStation(box, {"update", Dos(box.release())},
                   ReplugAfterEachRun(box, "ZQ0001", [&box](const std::string&) { return Records(box).size() >= 2; }));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    const std::string unrestored = box.work() + "/station/ZQ0001/nv_unrestored";
    ASSERT_TRUE(fs::is_directory(unrestored));
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(unrestored)) {
        if (entry.is_directory()) kept.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(kept.size(), 1u);
    std::vector<std::string> rows = RowsOf(run, "ZQ0001");
    bool named = false;
    for (const std::string& row : rows) {
        named = named || (StateOf(row).rfind("HOLD - ", 0) == 0 &&
                          row.find("  RESTORE-NV OR UPDATE AGAIN: kept in " + kept[0]) != std::string::npos);
        EXPECT_EQ(row.find("re-plug"), std::string::npos) << row;
    }
    EXPECT_TRUE(named) << Show(rows);
    const std::vector<Record> records = Records(box);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].result, "FAIL");
    EXPECT_EQ(records[1].hold, "HOLD");
    EXPECT_EQ(records[1].nvState, "kept " + kept[0]);
    EXPECT_EQ(records[1].slot, "") << "the retry wrote nothing";
    // The retry wrote nothing: every device change came from the first run, which broke off at b_modem.
    const std::vector<std::string> changes = ChangesOf(box, "ZQ0001");
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().rfind("flash b_modem ", 0), 0u) << Show(changes);

    fs::remove(box.device() + "/devices/ZQ0001/unplugged");  // plugged in again for the write-back
    RunResult restore = box.Run({{"restore-nv", kept[0]}});
    EXPECT_EQ(restore.exitCode, 0) << restore.out;
    EXPECT_EQ(ReadNV(box, "ZQ0001"), before);
}

// One device among fitting ones is not what the release is meant for (android-info.txt): it shows FAIL with the unmet
// requirement and receives nothing; re-plugged with the same release it is not flashed again; once the release
// engineer has changed the requirements, a re-plug runs it and it passes. The others pass at once.
TEST(Station, ADeviceTheReleaseDoesNotFitIsRetriedOnlyAfterTheReleaseChanges) {
    Sandbox box;
    box.AddDevice({"ZQ0002"});
    box.AddDevice({"ZQ0003"});
    for (const auto& [serial, product] :
         std::map<std::string, std::string>{{"ZQ0001", "ZQ100"}, {"ZQ0002", "ZQ200"}, {"ZQ0003", "ZQ101"}}) {
        WriteFile(box.device() + "/devices/" + serial + "/vars", "product: " + product + "\n");
    }
    const std::string info = box.release() + "/android-info.txt";
    WriteFile(info, "require board=ZQ100|ZQ101\n");
    const std::string marker = box.device() + "/devices/ZQ0002/unplugged";
    // The operator's steps, each more station polls after the one before than a departure takes (counted, not
    // timed: a loaded host polls more slowly).
    struct Script {
        int step = 0;
        long atPoll = 0;
    };
    auto script = std::make_shared<Script>();
    const std::string notAgain = "; back: not flashed again until the release changes";
    RunResult run = RunStation(box, {"update", Dos(box.release())}, [&, script](const std::string& out) {
        const long polls = DevicePolls(box);
        const bool waited = polls - script->atPoll > 4;
        switch (script->step) {
            case 0:  // every device has had its run: re-plug the one that failed
                if (RecordLines(box).size() < 1 + 3) return false;
                WriteFile(marker, "");
                break;
            case 1:
                if (!waited) return false;
                fs::remove(marker);
                break;
            case 2:  // back with the same release: left alone
                if (!waited || out.find(notAgain) == std::string::npos) return false;
                WriteFile(info, "require board=ZQ100|ZQ101|ZQ200\n");
                WriteFile(marker, "");
                break;
            case 3:
                if (!waited) return false;
                fs::remove(marker);
                break;
            default:
                return RecordLines(box).size() >= 1 + 4;
        }
        ++script->step;
        script->atPoll = polls;
        return false;
    });
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << "every device passed in the end\n" << run.out;
    const std::vector<std::string> lines = RecordLines(box);
    ASSERT_EQ(lines.size(), 1u + 4u) << Show(lines);
    const std::string reason =
        "the release does not fit device ZQ0002: requires board ZQ100|ZQ101, the device says ZQ200; use the release "
        "made for this device";
    // Serial and result stand before the reason, which is quoted (it holds a comma).
    const std::size_t serial = RecordColumn(box, "serial"), result = RecordColumn(box, "result");
    std::vector<std::string> results;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = CsvRows(lines[i] + "\r\n").at(0);
        results.push_back(f[serial] + " " + f[result]);
        if (f[result] == "FAIL") {
            EXPECT_NE(lines[i].find(",\"" + reason + "\","), std::string::npos) << lines[i];
        }
    }
    std::sort(results.begin(), results.end() - 1);  // the first three ended in any order
    EXPECT_EQ(results, (std::vector<std::string>{"ZQ0001 PASS", "ZQ0002 FAIL", "ZQ0003 PASS", "ZQ0002 PASS"}));
    bool shown = false;
    for (const std::string& row : RowsOf(run, "ZQ0002")) {
        shown = shown || (StateOf(row) == "FAIL" &&
                          row.find("TAKE ASIDE: the release does not fit device ZQ0002: requires board ZQ100|ZQ101, "
                                   "the device says ZQ200" +
                                   notAgain) != std::string::npos);
    }
    EXPECT_TRUE(shown) << Show(RowsOf(run, "ZQ0002"));
    // Its first run asked and wrote nothing; its only device changes are those of the update that passed.
    EXPECT_EQ(ChangesOf(box, "ZQ0002"), ChangesOf(box, "ZQ0001"));
    int asked = 0;
    for (const vdev::JournalEntry& e : DeviceRuns(box)) {
        asked += e.serial == "ZQ0002" && e.args == std::vector<std::string>{"getvar", "product"};
    }
    EXPECT_EQ(asked, 2);
}

// A device that passed and then restarts out of fastboot mode and back (its update's reboot) is not flashed again.
TEST(Station, APassedDeviceBackInFastbootModeIsNotFlashedAgain) {
    Sandbox box;
    WriteFile(box.device() + "/devices/ZQ0001/leave-on-reboot", "return-after 5\n");
    auto back = std::make_shared<std::optional<long>>();
    RunResult run = RunStation(box, {"update", Dos(box.release())}, [&box, back](const std::string& out) {
        const long polls = DevicePolls(box);
        if (!*back && out.find("PASS, back in fastboot mode") != std::string::npos) *back = polls;
        return *back && polls - **back > 4;  // more polls than a departure takes: no second run starts
    });
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    ASSERT_EQ(Records(box).size(), 1u) << Show(RecordLines(box));
    EXPECT_EQ(Records(box)[0].result, "PASS");
    int setActive = 0;
    for (const std::string& c : ChangesOf(box, "ZQ0001")) setActive += c.rfind("set_active ", 0) == 0;
    EXPECT_EQ(setActive, 1);
    std::vector<std::string> rows = RowsOf(run, "ZQ0001");
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows.back().find("PASS, back in fastboot mode"), std::string::npos) << Show(rows);
}

// ---- one process per device ----

// The device ended in the slot its update wrote, and got its NV data back.
void ExpectUpdatedIntoTheOtherSlot(const Sandbox& box, const std::string& serial, const std::string& startSlot,
                                   const std::map<std::string, std::string>& nvBefore) {
    SCOPED_TRACE(serial);
    const std::string written = startSlot == "A" ? "b" : "a";
    std::vector<std::string> changes = ChangesOf(box, serial);
    std::vector<std::string> want = StageCommands(Dos(box.release()), written);
    ASSERT_GE(changes.size(), want.size()) << Show(changes);
    EXPECT_EQ(std::vector<std::string>(changes.begin(), changes.begin() + want.size()), want);
    ASSERT_GE(changes.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(changes.end() - 2, changes.end()),
              (std::vector<std::string>{"set_active " + written, "reboot"}));
    EXPECT_EQ(std::count(changes.begin(), changes.end(), "set_active " + written), 1) << Show(changes);
    EXPECT_EQ(ReadNV(box, serial), nvBefore);
    std::string slot = ReadFile(box.device() + "/devices/" + serial + "/current-slot");
    EXPECT_EQ(slot.substr(0, 1), written == "b" ? "B" : "A");
}

// Four devices, two on each slot, while every device list holds each device and leaves out the busy ones: every
// device is updated exactly once into the slot it does not run from, also in the seconds after the last run.
TEST(StationUsbModel, EveryDeviceOnceIntoItsOtherSlot) {
    Sandbox box;
    box.AddDevice({"ZQ0002"});
    box.AddDevice(DeviceOptions{"ZQ0003"}.WithSlot("B"));
    box.AddDevice(DeviceOptions{"ZQ0004"}.WithSlot("B"));
    HoldDevices(box);
    const std::map<std::string, std::string> slots = {
        {"ZQ0001", "A"}, {"ZQ0002", "A"}, {"ZQ0003", "B"}, {"ZQ0004", "B"}};
    std::map<std::string, std::map<std::string, std::string>> nvBefore;
    for (const auto& [serial, slot] : slots) nvBefore[serial] = ReadNV(box, serial);

    auto allEnded = std::make_shared<std::optional<long>>();
    RunResult run = RunStation(box, {"update", Dos(box.release())}, [&box, allEnded](const std::string&) {
        const long polls = DevicePolls(box);
        if (!*allEnded && Records(box).size() >= 4) *allEnded = polls;
        return *allEnded && polls - **allEnded > 5;  // polls after the runs: no re-run
    });
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    ExpectEachRunAddressedItsOwnDevice(box);
    std::vector<Record> records = Records(box);
    ASSERT_EQ(records.size(), 4u) << Show(RecordLines(box));
    for (const Record& r : records) {
        EXPECT_EQ(r.result, "PASS") << r.serial;
        EXPECT_EQ(r.version, "0.9") << r.serial;
        EXPECT_EQ(r.slot, slots.at(r.serial) == "A" ? "b" : "a") << r.serial;
    }
    for (const auto& [serial, slot] : slots) ExpectUpdatedIntoTheOtherSlot(box, serial, slot, nvBefore[serial]);
    EXPECT_GT(WaitingLinesInRunLogs(box), 0) << "no command met a held device";
}

// Two pinned runs started by hand at once, in two folders, for two devices on different slots.
TEST(StationUsbModel, TwoPinnedRunsAtOnce) {
    Sandbox box;
    box.AddDevice(DeviceOptions{"ZQ0002"}.WithSlot("B"));
    HoldDevices(box);
    const std::map<std::string, std::string> slots = {{"ZQ0001", "A"}, {"ZQ0002", "B"}};
    std::map<std::string, std::map<std::string, std::string>> nvBefore;
    for (const auto& [serial, slot] : slots) nvBefore[serial] = ReadNV(box, serial);
    std::map<std::string, RunResult> runs;
    std::vector<std::thread> threads;
    for (const auto& [serial, slot] : slots) {
        runs[serial];
        threads.emplace_back([&box, &runs, serial = serial] {
            RunOptions options({"update", Dos(box.release()), "--serial", serial});
            options.input = "";
            options.folder = box.root() + "/" + serial;
            runs[serial] = box.Run(options);
        });
    }
    for (std::thread& t : threads) t.join();
    for (const auto& [serial, slot] : slots) {
        EXPECT_EQ(runs[serial].exitCode, 0) << runs[serial].out;
        ExpectUpdatedIntoTheOtherSlot(box, serial, slot, nvBefore[serial]);
        for (const vdev::JournalEntry& e : DeviceRuns(box)) {
            if (e.serial == serial) {
                EXPECT_EQ(e.cwd, Dos(box.root() + "/" + serial)) << JoinedArgs(e.args);
            }
        }
    }
}

// A station closed while its run writes a device, and a new station started in the same folder: the new one starts
// no run of its own while the earlier run holds the device's folder. Its row says BUSY until that run ends, then
// shows that run's result, which is also its one line in runs.csv (naming that run's log) and its exit status.
TEST(StationUsbModel, ARestartedStationWaitsForTheRunItsPredecessorLeft) {
    struct Row {
        std::string label, fault, result, exit, state;
    } rows[] = {
        {"pass", "", "PASS", "0", "PASS"},
        // The update breaks off in its last stage command (refused after the transfer): its NV data is kept, the
        // device is held.
        {"hold", "fastboot flash b_system_sys *" + std::string(kInjected) + "\trun", "FAIL", "2",
         "HOLD - DO NOT UNPLUG"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Sandbox box({}, row.label);
        HoldDevices(box);
        if (!row.fault.empty()) box.WriteFaults({row.fault});
        const std::map<std::string, std::string> nvBefore = ReadNV(box, "ZQ0001");
        const std::string release = Dos(box.release());
        const std::string pit = "flash pit " + release + "\\images\\boot\\gpt.img";

        // The first station is ended (its process only) once its run has written the partition table.
        BackgroundStation first(box, {"update", release});
        ASSERT_TRUE(first.started());
        bool pitWritten = false;
        for (int i = 0; i < 1200 && !pitWritten; ++i) {
            const std::vector<std::string> changes = ChangesOf(box, "ZQ0001");
            pitWritten = std::find(changes.begin(), changes.end(), pit) != changes.end();
            if (!pitWritten) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(pitWritten) << first.Output();
        first.Kill();
        // A slower link from now on: the run is still writing when the second station has started (1 MiB of
        // system_sys takes 5 s).
        WriteFile(box.device() + "/transfer-rate", "200K\n");

        RunResult second = RunStation(box, {"update", release}, WhenRecorded(box, 1));
        ASSERT_FALSE(second.timedOut);
        EXPECT_EQ(second.exitCode, std::stoi(row.exit)) << second.out;
        EXPECT_EQ(second.out.find("another run is using this folder"), std::string::npos) << second.out;

        // One log in the device's folder: the first station's run's. The second station started none.
        std::vector<std::string> logs;
        for (const auto& entry : fs::directory_iterator(box.work() + "/station/ZQ0001")) {
            if (entry.path().extension() == ".log") logs.push_back(entry.path().filename().string());
        }
        ASSERT_EQ(logs.size(), 1u) << Show(logs);
        const std::string log = Dos(box.work() + "/station/ZQ0001/" + logs[0]);
        const std::vector<std::string> rows = RowsOf(second, "ZQ0001");
        ASSERT_FALSE(rows.empty()) << second.out;
        EXPECT_EQ(StateOf(rows.front()), "BUSY - DO NOT UNPLUG") << Show(rows);
        EXPECT_NE(rows.front().find("run started earlier: " + logs[0]), std::string::npos) << Show(rows);
        EXPECT_EQ(StateOf(rows.back()), row.state) << Show(rows);
        for (const std::string& r : rows) {
            EXPECT_EQ(r.find("FAIL"), std::string::npos) << Show(rows);
        }

        const std::vector<Record> records = Records(box);
        ASSERT_EQ(records.size(), 1u) << Show(RecordLines(box));
        const Record& r = records[0];
        EXPECT_EQ(r.serial, "ZQ0001");
        EXPECT_EQ(r.result, row.result);
        EXPECT_EQ(r.exit, row.exit);
        EXPECT_EQ(r.log, log);
        EXPECT_EQ(r.flow, "update");
        EXPECT_EQ(r.images, release);
        EXPECT_EQ(r.slot, "b");
        EXPECT_EQ(r.start, LogLine(Unix(log), "started ").substr(std::string("started ").size()));
        EXPECT_GT(std::stod(r.elapsed), 1.0);
        if (row.label == "pass") {
            EXPECT_EQ(r.reason, "run started earlier: " + logs[0]);
            EXPECT_EQ(r.hold, "");
            // Updated once, into slot b, with its NV data back.
            ExpectUpdatedIntoTheOtherSlot(box, "ZQ0001", "A", nvBefore);
        } else {
            EXPECT_EQ(r.reason,
                      "flash b_system_sys: device said 'injected fault'; command: flash b_system_sys -S 128M " +
                          release + "\\images\\linux\\ramdisk.img; run started earlier: " + logs[0]);
            EXPECT_EQ(r.hold, "HOLD");
            const std::string kept = r.nvState.substr(std::string("kept ").size());
            EXPECT_TRUE(fs::is_directory(box.work() + "/station/ZQ0001/nv_unrestored/" + kept)) << r.nvState;
            EXPECT_NE(rows.back().find("  RESTORE-NV OR UPDATE AGAIN: kept in " + kept), std::string::npos)
                << Show(rows);
            EXPECT_NE(second.out.find("; exit status 2, waiting for action: ZQ0001: restore-nv or update again\r\n"),
                      std::string::npos)
                << second.out;
            // Nothing after the refused command; the device still runs from slot A, its NV partitions untouched.
            const std::vector<std::string> changes = ChangesOf(box, "ZQ0001");
            ASSERT_FALSE(changes.empty());
            EXPECT_EQ(changes.back().rfind("flash b_system_sys ", 0), 0u) << Show(changes);
            EXPECT_EQ(ReadFile(box.device() + "/devices/ZQ0001/current-slot").substr(0, 1), "A");
            EXPECT_EQ(ReadNV(box, "ZQ0001"), nvBefore);
        }
        // Every stage command reached the device once: no run of the second station.
        const std::vector<std::string> changes = ChangesOf(box, "ZQ0001");
        EXPECT_EQ(std::count(changes.begin(), changes.end(), pit), 1) << Show(changes);
    }
}

// ---- time limits of unattended runs ----

// The limits scaled for the test: 120 s of waiting become 1.2 s, 10 minutes 6 s.
const std::map<std::string, std::string> kScaledLimits = {{"ZQ_TIME_LIMITS_PERMILLE", "10"}};

// A device that goes away for good in the middle of stage 2: the tool waits for it, the station shows that, and the
// run is ended once the wait has lasted the limit; the NV files stay in the run's folder, nothing follows.
TEST(TimeLimits, ADeviceThatDoesNotComeBackEndsTheRun) {
    Sandbox box;
    HoldDevices(box);
    box.WriteFaults({"fastboot flash b_modem *\t-\t\tunplug"});
    RunOptions options({"station", "update", Dos(box.release())});
    options.input = "\n";
    // Stopped once the run is recorded and the station has listed the devices since: its row then says whether the
    // device is there, whichever poll came last during the run.
    auto recordedAt = std::make_shared<std::optional<long>>();
    options.inputWhen = [&box, recordedAt, recorded = WhenRecorded(box, 1)](const std::string& out) {
        const long polls = DevicePolls(box);
        if (!*recordedAt && recorded(out)) *recordedAt = polls;
        return *recordedAt && polls - **recordedAt >= 2;
    };
    options.env = kScaledLimits;
    options.timeoutSeconds = 300;
    RunResult run = box.Run(options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    const std::vector<Record> records = Records(box);
    ASSERT_EQ(records.size(), 1u) << Show(RecordLines(box));
    const std::string command = "flash b_modem " + Dos(box.release()) + "\\images\\modem\\modem.img";
    EXPECT_EQ(LogLine(Unix(records[0].log), "the device did not come back: "),
              "the device did not come back: " + command);
    EXPECT_NE(LogLine(Unix(records[0].log),
                      "FLASH BREAK. command:[flash modem ${CWD}/images/modem/modem.img] "
                      "err:[err: the device did not come back]"),
              "");
    // The waiting run was ended: it never finished, so the journal has no line of it, and nothing came after it.
    std::vector<std::string> changes = ChangesOf(box, "ZQ0001");
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), "erase b_modem");
    // The stopped update kept its NV data where restore-nv finds it.
    EXPECT_TRUE(fs::is_directory(box.work() + "/station/ZQ0001/nv_unrestored"));
    EXPECT_FALSE(Exists(box.work() + "/station/ZQ0001/efs.img"));
    std::vector<std::string> rows = RowsOf(run, "ZQ0001");
    std::set<std::string> states;
    for (const std::string& row : rows) states.insert(StateOf(row));
    EXPECT_TRUE(states.count("waiting for the device")) << Show(rows);
    // Its NV data is kept and the device's may be changed: the row holds the device (gone here: attach it again).
    EXPECT_EQ(StateOf(rows.back()), "HOLD - UNPLUGGED") << Show(rows);
    EXPECT_NE(rows.back().find("  ATTACH IT AGAIN: kept in "), std::string::npos) << Show(rows);
    EXPECT_NE(rows.back().find("the device did not come back: " + command), std::string::npos) << Show(rows);
    EXPECT_EQ(records[0].hold, "HOLD");
    EXPECT_NE(run.out.find("waiting for action: ZQ0001: attach it again, then restore-nv or update again\r\n"),
              std::string::npos)
        << run.out;
}

// A tool run that does not end (here: a link so slow that the NV save would take minutes) is ended after its time
// limit; the update stops before anything is written.
TEST(TimeLimits, AToolRunThatDoesNotFinishIsEnded) {
    Sandbox box;
    WriteFile(box.device() + "/transfer-rate", "100K\n");  // 1 MiB of efs: more than 10 s
    const std::map<std::string, std::string> nvBefore = ReadNV(box, "ZQ0001");
    RunOptions options({"update", Dos(box.release()), "--serial", "ZQ0001"});
    options.input = "";
    options.env = kScaledLimits;
    RunResult run = box.Run(options);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_TRUE(run.Has("fastboot.exe did not finish within 6 s: fetch efs efs.img")) << run.out;
    EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
    EXPECT_EQ(ReadNV(box, "ZQ0001"), nvBefore);
}

// A flow word that selects no flow starts nothing: the station names the command line and its own form, under the
// program's name, and ends with exit status 2.
TEST(Station, AFlowWordThatSelectsNoFlowStartsNothing) {
    Sandbox box;
    RunOptions options({"station", "nonsense", Dos(box.release())});
    options.input = "";
    const RunResult run = box.Run(options);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_EQ(run.Body(),
              (std::vector<std::string>{
                  "unsupported command: " + Dos(box.program()) + " station nonsense " + Dos(box.release()),
                  "PROG station all|update|NonOTAUpdate <IMAGE DIR> [--jobs N] [--keep-backups DAYS]  (program "
                  "zq_downloader.exe)",
              }))
        << run.out;
    EXPECT_TRUE(DeviceRuns(box).empty());
    EXPECT_FALSE(Exists(RecordPath(box)));
}

// One run per working folder: a second station there is refused before it polls or starts anything.
TEST(Station, ASecondStationInTheSameFolderIsRefused) {
    SandboxOptions noDevice;
    noDevice.makeDevice = false;
    Sandbox box(noDevice);
    std::atomic<bool> secondDone{false};
    RunResult first;
    std::thread firstStation([&] {
        first = RunStation(box, {"update", Dos(box.release())}, [&](const std::string&) { return secondDone.load(); });
    });
    for (int i = 0; i < 600 && !Exists(RecordPath(box)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RunOptions options({"station", "update", Dos(box.release())});
    options.input = "";
    RunResult second = box.Run(options);
    secondDone = true;
    firstStation.join();
    EXPECT_EQ(second.exitCode, 2) << second.out;
    EXPECT_TRUE(second.Has("another run is using this folder: " + Dos(box.work()))) << second.out;
    EXPECT_FALSE(second.Has("Enter or Ctrl+C: no new runs; the runs under way finish, then the station ends"));
    EXPECT_EQ(first.exitCode, 0) << first.out;
    EXPECT_EQ(RecordLines(box), std::vector<std::string>{kRecordHeader});
}

// ---- the table on a console ----

// On a console the table is redrawn in place: each device keeps one line while its state changes. Ctrl+C and
// then, in a second station, Enter twice (a single Enter only asks, and another key takes the question back) stop new
// runs while the runs under way go on to PASS: neither reaches them.
TEST(Station, TheTableRedrawsInPlaceOnAConsoleAndAStopLetsRunsFinish) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    Sandbox box;
    box.AddDevice({"ZQ0002"});
    // The shell survives Ctrl+C (a trap, not an ignore, so the station still receives it) and says how the station
    // ended.
    const std::string script = "trap 'echo interrupted' INT\n" + ConsoleScriptStart(box) +
                               WineCommand(box, {"station", "update", Dos(box.release())}) +
                               "\necho \"station-ended $?\"\nsleep 60\n";
    auto inStage = [](const std::string& s) {
        return s.find(" erasing ") != std::string::npos || s.find(" writing ") != std::string::npos;
    };

    for (const char* stopKey : {"C-c", "Enter"}) {
        SCOPED_TRACE(stopKey);
        fs::remove_all(box.work() + "/station");
        Console console(box, script, 200, 30);
        ASSERT_TRUE(console.started());
        std::vector<std::string> screens;
        std::string s = console.WaitUntil(
            [&](const std::string& now) {
                screens.push_back(now);
                return inStage(now);
            },
            120);
        ASSERT_TRUE(inStage(s)) << s;
        if (std::string(stopKey) == "Enter") {
            // Enter asks first; any other key goes on; a second Enter stops.
            console.Press("Enter");
            const std::string asking = "press Enter again to stop, any other key to go on";
            s = console.WaitFor(asking, 30);
            EXPECT_NE(s.find(asking), std::string::npos) << s;
            console.Press("x");
            s = console.WaitFor("stops new runs", 30);
            EXPECT_EQ(s.find("stopp"), std::string::npos) << s;
            console.Press("Enter");
            s = console.WaitFor(asking, 30);
        }
        console.Press(stopKey);
        // Alone in its console, the station keeps the window open until Enter once it has ended.
        s = console.WaitFor("close this window", 120);
        console.Press("Enter");
        s = console.WaitFor("station-ended", 120);
        screens.push_back(s);
        console.End();
        EXPECT_NE(s.find("station-ended 0"), std::string::npos) << s;
        // Every screen shows each device on one line of the table, however often its state changed. A screen taken
        // while the first table was being drawn has no summary line yet: only a table drawn whole is judged.
        for (const std::string& shown : screens) {
            const std::vector<std::string> lines = TableLinesOnScreen(shown);
            if (lines.empty() || lines.back().rfind("PASS ", 0) != 0) continue;
            const std::string table = TableOnScreen(shown);
            EXPECT_EQ(Occurrences(table, "ZQ0001  "), Occurrences(table, "ZQ0002  ")) << shown;
            EXPECT_LE(Occurrences(table, "ZQ0001  "), 1) << shown;
        }
        const std::string table = TableOnScreen(s);
        EXPECT_NE(table.find("stopped (" + std::string(stopKey[0] == 'C' ? "Ctrl+C" : "Enter") + ")"),
                  std::string::npos)
            << s;
        EXPECT_EQ(Occurrences(table, "PASS   "), 2) << s;  // the two rows, not the summary's "PASS 2"
        std::vector<Record> records = Records(box);
        ASSERT_EQ(records.size(), 2u) << Show(RecordLines(box));
        for (const Record& r : records) EXPECT_EQ(r.result, "PASS") << r.serial;
    }
}

// Twenty-six failing devices attached at once to a station on an 80x24 console, four runs at once: 23 with an old
// bootloader fail untouched, three on slot B are held (their update broke off in stage 2 after the NV save). On every
// screen the header is in view, no line wraps, each row keeps its number, every device with a line in the record is
// on screen (as a row, or named in the line of the rows not shown), and a HOLD row once shown stays in view. At the
// end the HOLD rows are in view and the FAIL rows from the top give way, each named; the stop question has a line of
// its own, whole at 80 columns. No NV byte changed on any device, the old bootloaders received no command, and the
// held devices still run from slot B with their NV data kept.
TEST(StationScreen, TwentySixFailingDevicesAreAllInViewOrNamed) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    SandboxOptions options;
    options.device.version = "0.4";
    Sandbox box(options);
    box.WriteFaults({kStage2Fault});
    const std::set<std::string> held = {"ZQ0007", "ZQ0013", "ZQ0020"};
    std::vector<std::string> serials = {"ZQ0001"};
    for (int n = 2; n <= 26; ++n) {
        char serial[16];
        std::snprintf(serial, sizeof(serial), "ZQ%04d", n);
        serials.push_back(serial);
        const bool hold = held.count(serial) > 0;
        box.AddDevice(DeviceOptions{serial}.WithVersion(hold ? "0.9" : "0.4").WithSlot(hold ? "B" : "A"));
    }
    std::map<std::string, std::map<std::string, std::string>> nvBefore;
    for (const std::string& serial : serials) nvBefore[serial] = ReadNV(box, serial);
    Console console(box, ConsoleRunScript(box, {"station", "update", Dos(box.release()), "--jobs", "4"}), 80, 24);
    ASSERT_TRUE(console.started());
    std::set<std::string> holdsSeen;
    std::string screen;
    bool ended = false;
    for (int i = 0; i < 600 * 5 && !ended; ++i) {
        // The record first: a device with a line in it is on the screen taken after, as a row or named.
        const std::vector<Record> records = Records(box);
        ended = records.size() >= serials.size();
        screen = console.StillScreen();
        const std::vector<std::string> lines = TableLinesOnScreen(screen);
        if (!TableDrawnWhole(lines)) continue;
        EXPECT_EQ(lines.front().rfind("  # SERIAL", 0), 0u) << screen;
        const std::string table = TableOnScreen(screen);
        for (const std::string& line : lines) {
            EXPECT_LT(ScreenColumns(line), 80u) << line;
            int position = 0, number = 0;
            if (std::sscanf(line.c_str(), "%d ZQ%d", &position, &number) == 2) {
                EXPECT_EQ(position, number) << line;
            }
        }
        for (const Record& r : records)
            EXPECT_NE(table.find(r.serial), std::string::npos) << r.serial << "\n" << screen;
        for (const std::string& serial : held) {
            const bool shown = table.find(" " + serial + "    HOLD - DO NOT UNPLUG ") != std::string::npos;
            EXPECT_TRUE(shown || !holdsSeen.count(serial)) << serial << "\n" << screen;
            if (shown) holdsSeen.insert(serial);
        }
    }
    ASSERT_TRUE(ended) << screen;
    // The status line is drawn last: once it says that no run is under way, the table is the last one drawn.
    screen = console.WaitFor("running 0 of at most 4; Enter or Ctrl+C stops new runs", 30);
    KeepScreen("station-26-failing", screen);
    std::vector<std::string> lines = TableLinesOnScreen(screen);
    ASSERT_GE(lines.size(), 5u) << screen;
    // The header, the rows in view, the summary, the rows not shown, the status: no more than the window's lines.
    EXPECT_LE(lines.size(), 23u) << screen;
    EXPECT_EQ(lines[lines.size() - 3].rfind("PASS 0  FAIL 26 (HOLD 3)  not flashed 0  ", 0), 0u) << screen;
    EXPECT_EQ(lines.back(), "running 0 of at most 4; Enter or Ctrl+C stops new runs") << screen;
    std::vector<std::string> inView, notShown;
    for (std::size_t i = 1; i + 3 < lines.size(); ++i) inView.push_back(lines[i].substr(4, 6));
    for (const std::string& serial : serials) {
        if (std::find(inView.begin(), inView.end(), serial) == inView.end()) notShown.push_back(serial);
    }
    for (const std::string& serial : held) {
        EXPECT_NE(std::find(inView.begin(), inView.end(), serial), inView.end()) << serial << "\n" << screen;
    }
    // The FAIL rows from the top gave way, each of them named.
    ASSERT_FALSE(notShown.empty()) << screen;
    std::vector<std::string> fromTheTop;
    for (const std::string& serial : serials) {
        if (!held.count(serial) && fromTheTop.size() < notShown.size()) fromTheTop.push_back(serial);
    }
    EXPECT_EQ(notShown, fromTheTop) << screen;
    std::string named;
    for (const std::string& serial : notShown) named += (named.empty() ? "" : ", ") + serial;
    EXPECT_EQ(lines[lines.size() - 2], "+" + std::to_string(notShown.size()) + " FAIL not shown: " + named) << screen;

    // The stop question has the status line to itself, whole at 80 columns, with the runs after it.
    console.Press("Enter");
    screen = console.WaitFor("press Enter again to stop", 30);
    KeepScreen("station-26-failing-asking", screen);
    lines = TableLinesOnScreen(screen);
    ASSERT_FALSE(lines.empty()) << screen;
    EXPECT_EQ(lines.back(), "press Enter again to stop, any other key to go on; running 0 of at most 4") << screen;
    EXPECT_EQ(lines[lines.size() - 3].rfind("PASS 0  FAIL 26 (HOLD 3)  not flashed 0  ", 0), 0u) << screen;
    console.Press("Enter");
    screen = console.WaitFor(kHoldLine, 120);
    KeepScreen("station-26-failing-stopped", screen);
    console.Press("Enter");
    screen = console.WaitFor("run-ended", 60);
    EXPECT_NE(screen.find("run-ended 2"), std::string::npos) << screen;

    const std::vector<Record> records = Records(box);
    ASSERT_EQ(records.size(), serials.size()) << Show(RecordLines(box));
    for (const Record& r : records) {
        SCOPED_TRACE(r.serial);
        EXPECT_EQ(r.result, "FAIL");
        EXPECT_EQ(r.hold, held.count(r.serial) ? "HOLD" : "");
        EXPECT_EQ(ReadNV(box, r.serial), nvBefore[r.serial]);
        if (!held.count(r.serial)) {
            EXPECT_EQ(ChangesOf(box, r.serial), std::vector<std::string>{});
            continue;
        }
        // A held device keeps running from slot B, with its NV data kept in its run folder.
        EXPECT_EQ(r.nvState.rfind("kept ", 0), 0u) << r.nvState;
        EXPECT_EQ(ReadFile(box.device() + "/devices/" + r.serial + "/current-slot").substr(0, 1), "B");
        EXPECT_FALSE(Exists(box.device() + "/devices/" + r.serial + "/next-slot"));
    }
}

}  // namespace
}  // namespace e2e
