// The RESULT line every run ends with, the verdict at the moment of risk, and the record of an unattended run: every
// stop that leaves NV data kept on the host while the device's may be changed ends on HOLD, with the kept folder and
// the restore-nv command under the program's real file name, and no line of such a run says "re-plug"; a run pinned by
// a script appends its line to runs.csv in its working folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "flow_support.h"
#include "harness.h"
#include "messages.h"
#include "platform/datetime.h"
#include "platform/text.h"
#include "station_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A copy of the program under the name a bench gave it.
const char* const kCopyName = "zq_update_downloader.exe";

std::string HoldResult(const std::string& name) {
    return std::string(
               "RESULT: FAIL (exit status 2) device ZQ0001: HOLD - do not unplug or restart this device; NV "
               "data kept in ") +
           name + "; run the update again, or write it back with: " + kCopyName + " restore-nv " + name;
}

std::vector<std::string> LinesWith(const RunResult& run, const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : run.Lines()) {
        if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& p : parts) text += " " + p;
    return text;
}

// Every run's log begins with the header and ends, after the elapsed time and before the exit prompt, with one
// RESULT line that says what was done or the most telling error in the station's words.
TEST(Verdict, EveryRunEndsWithOneResultLine) {
    const std::string modemRefusal =
        "fastboot flash a_modem *\t1\tWriting 'a_modem'    FAILED (remote: 'Flash write failure')\\r\\nfastboot: "
        "error: Command failed\\r\\n";
    const std::string fetchRefusal =
        "fastboot fetch env *\t1\tFAILED (remote: 'read error')\\r\\nfastboot: error: Command failed\\r\\n";
    struct Row {
        std::string label;
        std::vector<std::string> args;  // {release} expanded
        std::vector<std::string> faults;
        int exitCode;
        std::string result;  // {release} expanded
        bool flowRan;
    } rows[] = {
        {"pass_update", {"update", "{release}"}, {}, 0, "RESULT: PASS device ZQ0001, update into slot b", true},
        {"pass_full", {"all", "{release}"}, {}, 0, "RESULT: PASS device ZQ0001, full flash into slot a", true},
        {"flash_break",
         {"all", "{release}"},
         {modemRefusal},
         2,
         "RESULT: FAIL (exit status 2) device ZQ0001: flash a_modem: device said 'Flash write failure'; re-plug to "
         "retry; command: flash a_modem {release}\\images\\modem\\modem.img",
         true},
        // words the device gave in two lines are kept whole, with their closing quote, on the one RESULT line
        {"two_line_refusal",
         {"all", "{release}"},
         {"fastboot flash a_modem *\t1\tWriting 'a_modem'    FAILED (remote: 'Flash write failure\\nat block "
          "12')\\r\\nfastboot: error: Command failed\\r\\n"},
         2,
         "RESULT: FAIL (exit status 2) device ZQ0001: flash a_modem: device said 'Flash write failure / at block 12'; "
         "re-plug to retry; command: flash a_modem {release}\\images\\modem\\modem.img",
         true},
        {"nv_not_saved",
         {"update", "{release}"},
         {fetchRefusal},
         2,
         "RESULT: FAIL (exit status 2) device ZQ0001: NV partitions not saved: env; re-plug to retry",
         true},
        // a release folder that is not there is a release problem: no device is blamed
        {"no_release_folder",
         {"update", "{release}\\missing"},
         {},
         2,
         "RESULT: FAIL (exit status 2): the release folder {release}\\missing does not exist; get a fresh copy of the "
         "release",
         false},
        {"usage_error",
         {"update", "{release}", "--jobs", "2"},
         {},
         2,
         "RESULT: FAIL (exit status 2): usage error: unknown option: --jobs",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Sandbox box({}, row.label);
        box.WriteFaults(row.faults);
        std::vector<std::string> args;
        for (const std::string& a : row.args) args.push_back(box.Expand(a));
        RunResult r = box.Run(RunOptions(args));
        EXPECT_EQ(r.exitCode, row.exitCode) << r.out;

        const std::vector<std::string> lines = r.Lines();
        ASSERT_GE(lines.size(), 5u) << r.out;
        EXPECT_EQ(lines[0].rfind(kVersionPrefix, 0), 0u) << lines[0];
        ASSERT_EQ(lines[1].rfind("started ", 0), 0u) << lines[1];
        EXPECT_TRUE(platform::ParseIso8601(lines[1].substr(8))) << lines[1];
        EXPECT_EQ(lines[2], "command line: " + Dos(box.program()) + Joined(args));
        EXPECT_EQ(lines[3], "working folder: " + Dos(box.work()));

        const std::string result = box.Expand(row.result);
        EXPECT_EQ(r.Count(result), 1) << r.out;
        if (row.flowRan) {
            EXPECT_EQ(r.Count(SerialLine("ZQ0001")), 1) << r.out;
            EXPECT_TRUE(ElapsedLineBeforePrompt(r)) << r.out;
            EXPECT_EQ(lines[lines.size() - 2], result);
        } else {
            EXPECT_EQ(lines.back(), result);
            EXPECT_TRUE(box.Journal().empty());
        }
        // Nobody sits at a console here: no window waits. Standard output is the log, and the run keeps the same
        // lines in its own log file beside its events, every line ended by CR LF.
        EXPECT_EQ(r.Count(kHoldLine), 0);
        std::vector<std::string> logs;
        for (const auto& entry : fs::directory_iterator(box.work() + "/logs")) {
            logs.push_back(entry.path().filename().string());
        }
        std::sort(logs.begin(), logs.end());
        ASSERT_EQ(logs.size(), 2u) << ::testing::PrintToString(logs);
        EXPECT_EQ(logs[0].substr(0, logs[0].size() - 13) + ".log", logs[1]) << ::testing::PrintToString(logs);
        EXPECT_NE(logs[0].find(".events.jsonl"), std::string::npos) << logs[0];
        const std::string log = ReadFile(box.work() + "/logs/" + logs[1]);
        EXPECT_EQ(log, r.out);
        for (std::size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1)) {
            ASSERT_TRUE(at > 0 && log[at - 1] == '\r') << "a line end without CR: " << log.substr(0, at);
        }
        // Every run, attended or not, has its line in runs.csv in its working folder, naming that log.
        const std::vector<Record> records = RecordsIn(box.work() + "/runs.csv");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].result, row.exitCode == 0 ? "PASS" : "FAIL");
        EXPECT_EQ(records[0].exit, std::to_string(row.exitCode));
        EXPECT_EQ(records[0].log, Dos(box.work() + "/logs/" + logs[1]));
        EXPECT_EQ(records[0].serial, row.flowRan ? "ZQ0001" : "");
        EXPECT_FALSE(records[0].runId.empty());
    }
}

// The log lines name the time of day alone: a run that goes on past midnight says the new date in a line of its own,
// once. The run's time zone (Wine takes TZ from the environment) puts local midnight a few seconds after its start,
// and its version query waits until then.
TEST(Verdict, ALogThatGoesOnPastMidnightSaysTheNewDate) {
    Sandbox box;
    const long long utc =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() %
        86400;
    // A whole number of minutes east of UTC (the system's offsets are minutes) that makes the local time 10 to 70 s
    // before midnight; the run's start and its first queries take a few of them.
    const long long offset = ((86400 - 10 - utc) / 60 + 1440) % 1440;
    const long long untilMidnight = 86400 - (utc + offset * 60) % 86400;
    box.WriteFaults({"fastboot getvar version\t-\t\tsleep " + std::to_string((untilMidnight + 2) * 1000)});
    RunOptions options({"update", Dos(box.release()), "--serial", kSerial});
    options.env["TZ"] = platform::Format("ZQT-%02lld:%02lld", offset / 60, offset % 60);
    options.input = "";
    options.timeoutSeconds = 400;
    const RunResult r = box.Run(options);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const std::vector<std::string> lines = r.Lines();
    ASSERT_GE(lines.size(), 2u) << r.out;
    const std::optional<platform::DateTime> started = platform::ParseIso8601(lines[1].substr(8));
    ASSERT_TRUE(started) << lines[1];
    const long long nextDay = platform::UtcSeconds(*started) + started->offsetMinutes * 60 + 86400;
    std::vector<std::string> dates;
    for (const std::string& line : lines) {
        if (line.rfind("date: ", 0) == 0) dates.push_back(line.substr(6));
    }
    ASSERT_EQ(dates.size(), 1u) << r.out;
    // The date line names the day after the header's.
    const std::optional<platform::DateTime> day = platform::ParseIso8601(dates[0] + "T00:00:00+00:00");
    ASSERT_TRUE(day) << dates[0];
    EXPECT_EQ(platform::UtcSeconds(*day) / 86400, nextDay / 86400) << dates[0] << " after " << lines[1];
}

// Each at-risk stop of the update, run by a renamed copy: the verdict holds the device and names the kept folder and
// the copy; the device is left in fastboot mode (no slot switch, no reboot after the stop); and the command the
// verdict gives, typed as written, puts the NV data back.
TEST(Hold, EveryStopWithNVDataAtRiskHoldsTheDevice) {
    struct Row {
        std::string label;
        std::string fault;        // fault rule of the update that stops
        std::string storesWrong;  // partitions whose flash reads back wrong
        bool retry;               // the stop is the retry's: the device's NV data changed since the kept copy
    } rows[] = {
        {"stage_break", "fastboot flash b_modem *" + std::string(kInjected), "", false},
        {"write_back_refused", "fastboot flash efs efs.img" + std::string(kInjected), "", false},
        {"write_back_not_verified", "", "efs", false},
        {"slot_switch_failed", "fastboot set_active *" + std::string(kInjected), "", false},
        {"retry_found_nv_changed", "fastboot flash b_modem *" + std::string(kInjected), "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SandboxOptions options;
        options.programName = kCopyName;
        Sandbox box(options, row.label);
        const std::map<std::string, std::string> before = ReadNV(box, kSerial);
        // The partition table flash moves the NV partitions: a retry then finds the device's NV data changed.
        if (row.retry) WriteFile(box.device() + "/devices/" + kSerial + "/pit-moves-nv", "");
        if (!row.storesWrong.empty()) {
            WriteFile(box.device() + "/devices/" + kSerial + "/flash-stores-wrong", row.storesWrong);
        }
        box.WriteFaults({row.fault});
        RunResult run = box.Run({{"update", Dos(box.release())}});
        if (row.retry) {
            ASSERT_EQ(run.exitCode, 2) << run.out;
            box.WriteFaults({});
            run = box.Run({{"update", Dos(box.release())}});
        }
        EXPECT_EQ(run.exitCode, 2) << run.out;
        const std::vector<std::string> folders = UnrestoredFolders(box);
        ASSERT_EQ(folders.size(), 1u) << run.out;
        const std::string name = fs::path(folders[0]).filename().string();
        EXPECT_EQ(run.Count(HoldResult(name)), 1) << run.out;
        EXPECT_EQ(LinesWith(run, "re-plug"), std::vector<std::string>{}) << run.out;
        EXPECT_EQ(LinesWith(run, "zq_downloader.exe"), std::vector<std::string>{}) << run.out;
        const std::vector<std::string> changes = DeviceChanges(box);
        EXPECT_EQ(std::count(changes.begin(), changes.end(), "reboot"), 0) << Show(changes);

        // The verdict's command, as written, under the copy's name.
        fs::remove(box.device() + "/devices/" + kSerial + "/flash-stores-wrong");
        RunResult restore = box.Run({{"restore-nv", name}});
        EXPECT_EQ(restore.exitCode, 0) << restore.out;
        EXPECT_EQ(ReadNV(box, kSerial), before);
    }
}

// The station-free, pinned run of a script leaves one line in runs.csv in its working folder, with the station's
// columns; nothing is written when nothing was flashed, so its slot stays empty; a record under another header is
// renamed aside; a run the station started leaves the record to the station.
TEST(RunRecordFile, AnUnattendedRunAppendsItsRow) {
    SandboxOptions options;
    options.device.version = "0.4";  // old bootloader: an unattended update leaves it alone
    Sandbox box(options);
    const std::string record = box.work() + "/runs.csv";
    fs::create_directories(box.work());
    WriteFile(record, "start_time,serial,result\r\n2026-01-01T00:00:00+00:00,ZQ0009,PASS\r\n");
    const std::vector<std::string> args = {"update", Dos(box.release()), "--serial", kSerial};
    RunResult run = box.Run({args});
    EXPECT_EQ(run.exitCode, 2) << run.out;

    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(box.work())) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("runs-until-", 0) == 0) aside.push_back(file);
    }
    ASSERT_EQ(aside.size(), 1u) << run.out;
    EXPECT_EQ(ReadFile(box.work() + "/" + aside[0]),
              "start_time,serial,result\r\n2026-01-01T00:00:00+00:00,ZQ0009,PASS\r\n");
    const std::string text = ReadFile(record);
    const std::vector<Record> records = RecordsIn(record);
    ASSERT_EQ(records.size(), 1u) << text;
    const Record& r = records[0];
    EXPECT_EQ(r.serial + " " + r.flow + " " + r.images + " " + r.version + " " + r.slot + " " + r.result + " " + r.exit,
              "ZQ0001 update " + Dos(box.release()) + " 0.4  FAIL 2");
    EXPECT_EQ(r.reason, "old bootloader: update it on its own; flash it alone");
    EXPECT_EQ(r.downloader.rfind("1.1.0 (commit ", 0), 0u) << r.downloader;
    // No release digest without SHA256SUMS, no HOLD; the host tool that the run's start-up check found.
    EXPECT_EQ(r.digest + r.nvState + r.hold + r.keptPath, "");
    EXPECT_EQ(r.fastboot.rfind("fastboot version ", 0), 0u) << r.fastboot;
    EXPECT_TRUE(Exists(Unix(r.log))) << r.log;

    // Started by a station, the run leaves the record alone.
    RunOptions station({args});
    station.env["ZQ_STATION_RUN"] = "1";
    EXPECT_EQ(box.Run(station).exitCode, 2);
    EXPECT_EQ(ReadFile(record), text);
}

}  // namespace
}  // namespace e2e
