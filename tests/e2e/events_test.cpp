// The run's events, read back as a program reads them: every events file is one JSON object a line, begins with the
// start event and ends with its one result event; the result says what the RESULT line of the log says and what the
// run's runs.csv line says; the command events are the commands the tools received, in order, as the virtual
// device's journal holds them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "flow_support.h"
#include "harness.h"
#include "messages.h"
#include "platform/datetime.h"
#include "station_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kToolVersion = "fastboot version 34.0.5-zq-vdev";
const std::string kResultPrefix = "RESULT: ";

// The events of an events file, one object a line in the order written; a line that is not one JSON object fails the
// test.
std::vector<json> Events(const std::string& path) {
    std::vector<json> events;
    if (!Exists(path)) {
        ADD_FAILURE() << "no events file " << path;
        return events;
    }
    const std::string text = ReadFile(path);
    EXPECT_TRUE(!text.empty() && text.back() == '\n') << "the last event is not a whole line: " << path;
    for (const std::string& line : SplitText(text, "\n")) {
        if (line.empty()) continue;
        json event = json::parse(line, nullptr, false);
        EXPECT_TRUE(event.is_object()) << path << ": not one JSON object: " << line;
        if (event.is_object()) events.push_back(std::move(event));
    }
    return events;
}

// The events files in a folder.
std::set<std::string> EventsFiles(const std::string& folder) {
    std::set<std::string> files;
    if (!fs::is_directory(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 13 && name.compare(name.size() - 13, 13, ".events.jsonl") == 0) files.insert(name);
    }
    return files;
}

// The one events file in work/logs that is not among those of earlier runs.
std::string NewEventsFile(const Sandbox& box, const std::set<std::string>& earlier) {
    std::vector<std::string> added;
    for (const std::string& name : EventsFiles(box.work() + "/logs")) {
        if (!earlier.count(name)) added.push_back(name);
    }
    EXPECT_EQ(added.size(), 1u) << Show(added);
    return added.empty() ? std::string() : box.work() + "/logs/" + added[0];
}

// The tool commands of the journal as the command events name them ("fastboot flash b_modem PATH"), from entry
// `from` on and, when `folder` is given, run in that folder: every tool run but the device polls, the tool's version
// check at start-up and the getvar queries, which the run asks without logging a command.
std::vector<std::string> JournalCommands(const Sandbox& box, std::size_t from, const std::string& folder = "") {
    std::vector<std::string> commands;
    const std::vector<vdev::JournalEntry> journal = box.Journal();
    for (std::size_t i = from; i < journal.size(); ++i) {
        const vdev::JournalEntry& e = journal[i];
        if (!folder.empty() && e.cwd != folder) continue;
        if (e.tool == "fastboot" &&
            (e.args.empty() || e.args[0] == "devices" || e.args[0] == "--version" || e.args[0] == "getvar")) {
            continue;
        }
        commands.push_back((e.tool == "qdump64" ? std::string("ramdump") : e.tool) + " " + JoinedArgs(e.args));
    }
    return commands;
}

// The SHA-256 of a file, in lowercase hexadecimal, by the host's own tool.
std::string Sha256Of(const std::string& path) { return Capture("sha256sum '" + path + "'").substr(0, 64); }

// What a run's log says that its events must say too.
struct LogFacts {
    std::string firstLine;   // the program and its version
    std::string resultLine;  // the RESULT line
};

// The facts of a log given as lines (a redirected run's standard output): its one RESULT line.
LogFacts FactsOf(const std::vector<std::string>& lines) {
    LogFacts facts;
    if (!lines.empty()) facts.firstLine = lines[0];
    int results = 0;
    for (const std::string& line : lines) {
        if (line.rfind(kResultPrefix, 0) == 0) {
            facts.resultLine = line;
            ++results;
        }
    }
    EXPECT_EQ(results, 1) << Show(lines);
    return facts;
}

// Checks what every events file holds against its log and the journal: the format of each line, the start event
// first (the program, the host tool, the flow, the release and its digest), the one result event last with the log's
// RESULT line, and the command events equal to the commands the tools received. The release is empty for restore-nv,
// which writes none; its digest is that of the SHA256SUMS of the folder it names. Returns the start and result
// events.
std::pair<json, json> ExpectEventsOfRun(const Sandbox& box, const std::vector<json>& events, const LogFacts& log,
                                        const std::string& flow, const std::string& release,
                                        const std::vector<std::string>& toolCommands) {
    if (events.empty()) {
        ADD_FAILURE() << "no events";
        return {};
    }
    int results = 0;
    std::vector<std::string> commands;
    for (const json& e : events) {
        SCOPED_TRACE(e.dump());
        EXPECT_EQ(e.value("v", 0), 1);
        EXPECT_TRUE(platform::ParseIso8601(e.value("time", "")));
        const std::string kind = e.value("event", "");
        EXPECT_NE(kind, "");
        results += kind == "result";
        if (kind == "command") {
            const std::vector<std::string> args = e["args"];
            EXPECT_EQ(e["command"], JoinedArgs(args));
            commands.push_back(e["tool"].get<std::string>() + " " + JoinedArgs(args));
        }
    }
    EXPECT_EQ(commands, toolCommands);

    const json& start = events.front();
    EXPECT_EQ(start.value("event", ""), "start");
    EXPECT_EQ(start.value("program", ""), log.firstLine);
    EXPECT_EQ(log.firstLine.rfind(kVersionPrefix, 0), 0u) << log.firstLine;
    EXPECT_EQ(start.value("version", ""), "1.1.0");
    const std::string commit = start.value("commit", "");
    EXPECT_FALSE(commit.empty());
    EXPECT_NE(log.firstLine.find(commit.substr(0, 12)), std::string::npos) << commit;
    EXPECT_NE(start.value("host", ""), "");
    EXPECT_EQ(start.value("tool_version", ""), kToolVersion);
    EXPECT_EQ(start.value("tool_path", ""), Dos(box.app() + "/tools/fastboot/fastboot.exe"));
    EXPECT_EQ(start.value("flow", ""), flow);
    const std::string named = start.value("release", "");
    EXPECT_EQ(named, release);
    const std::string sums = named.empty() ? std::string() : Unix(named) + "/SHA256SUMS";
    EXPECT_EQ(start.value("release_digest", ""), !sums.empty() && Exists(sums) ? Sha256Of(sums) : "");

    EXPECT_EQ(results, 1);
    const json& result = events.back();
    EXPECT_EQ(result.value("event", ""), "result");
    EXPECT_EQ(result.value("line", ""), log.resultLine);
    EXPECT_FALSE(log.resultLine.empty());
    return {start, result};
}

// The start and result events say what the run's runs.csv line says.
void ExpectResultAgreesWithRecord(const json& start, const json& result, const Record& record) {
    EXPECT_EQ(record.serial, result.value("serial", ""));
    EXPECT_EQ(record.result, result.value("result", ""));
    EXPECT_EQ(record.exit, std::to_string(result.value("exit_status", -1)));
    EXPECT_EQ(record.slot, result.value("slot_written", ""));
    EXPECT_EQ(record.version, result.value("bootloader_version", ""));
    EXPECT_EQ(record.reason, result.value("reason", ""));
    EXPECT_EQ(record.hold, result.value("hold", false) ? "HOLD" : "");
    EXPECT_EQ(record.nvState, result.value("nv_state", ""));
    EXPECT_EQ(record.flow, start.value("flow", ""));
    EXPECT_EQ(record.images, start.value("release", ""));
    EXPECT_EQ(record.digest, start.value("release_digest", ""));
    EXPECT_EQ(record.host, start.value("host", ""));
    EXPECT_EQ(record.fastboot, start.value("tool_version", ""));
    EXPECT_EQ(record.log, result.value("log_file", ""));
    EXPECT_EQ(record.log, start.value("log_file", ""));
    EXPECT_EQ(record.runId, start.value("run_id", ""));
    EXPECT_FALSE(record.runId.empty());
}

// The result event's fields that tell how the run ended.
struct Ending {
    int exitStatus;
    std::optional<std::string> outcome;  // the row that decided a failure; none for a PASS
    std::string slot, version;           // slot written, bootloader version
    bool hold;
};

void ExpectEnding(const json& result, const Ending& want) {
    EXPECT_EQ(result.value("exit_status", -1), want.exitStatus);
    EXPECT_EQ(result.value("result", ""), want.exitStatus == 0 ? "PASS" : "FAIL");
    if (want.outcome) {
        EXPECT_EQ(result.value("outcome", json()), *want.outcome);
    } else {
        EXPECT_TRUE(result.contains("outcome") && result["outcome"].is_null()) << result.dump();
    }
    EXPECT_EQ(result.value("slot_written", "?"), want.slot);
    EXPECT_EQ(result.value("bootloader_version", "?"), want.version);
    EXPECT_EQ(result.value("hold", !want.hold), want.hold);
    EXPECT_EQ(result.value("serial", ""), kSerial);
    // A failure's reason is what its RESULT line says after the device.
    const std::string line = result.value("line", "");
    const std::string reason = result.value("reason", "");
    if (want.exitStatus == 0 || want.hold) {
        EXPECT_EQ(reason.empty(), want.exitStatus == 0) << reason;
    } else {
        EXPECT_EQ(line, FailResultLine(want.exitStatus, kSerial, reason));
    }
}

// Single runs with their output redirected, so that the events file lies in logs\ of the working folder: a PASS, a
// stage write refused after the NV save by a run pinned by a script (HOLD, with runs.csv), a release whose
// android-info.txt rejects the board, a device that refuses the version query, and a device whose reply to a stage
// command (which succeeds) carries words of the program's own lines: tool output is never an outcome.
TEST(Events, EachSingleRunTellsItsEndingAsItsLogAndRecordDo) {
    const std::string stageBreak = "fastboot flash b_modem *" + std::string(kInjected);
    struct Row {
        std::string label;
        bool manifest;  // the release with its SHA256SUMS
        bool pinned;    // --serial, no input: the unattended form that appends to runs.csv
        std::function<void(const Sandbox&)> setUp;
        Ending ending;
    } rows[] = {
        {"pass_update", true, false, [](const Sandbox&) {}, {0, std::nullopt, "b", "0.9", false}},
        {"own_words_in_a_reply",
         false,
         false,
         [](const Sandbox& box) {
             box.WriteFaults(
                 {"fastboot flash b_modem *\t0\tFLASH BREAK. command:[x] err:[err: exit status 1]\\r\\n"
                  "err: exit status 1\\r\\nthe NV data saved by this update is kept in X\\r\\n"
                  "(bootloader) RESULT: FAIL (exit status 2) device ZQ0001: x\\r\\n"});
         },
         {0, std::nullopt, "b", "0.9", false}},
        {"pinned_hold",
         true,
         true,
         [&](const Sandbox& box) { box.WriteFaults({stageBreak}); },
         {2, "FlashBreak", "b", "0.9", true}},
        {"misfit",
         false,
         false,
         [](const Sandbox& box) {
             WriteFile(box.device() + "/devices/" + kSerial + "/vars", "product: ZQ100\n");
             WriteFile(box.release() + "/android-info.txt", "require board=ZQ200\n");
         },
         {2, "Misfit", "", "0.9", false}},
        {"no_version",
         false,
         false,
         [](const Sandbox& box) { fs::remove(box.device() + "/devices/" + std::string(kSerial) + "/version"); },
         {2, "NoVersion", "", "", false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SandboxOptions options;
        options.releaseManifest = row.manifest;
        Sandbox box(options, row.label);
        row.setUp(box);
        const std::map<std::string, std::string> nvBefore = ReadNV(box, kSerial);
        RunOptions run({"update", Dos(box.release())});
        if (row.pinned) {
            run.args.insert(run.args.end(), {"--serial", kSerial});
            run.input = "";
        }
        const RunResult r = box.Run(run);
        EXPECT_EQ(r.exitCode, row.ending.exitStatus) << r.out;

        const std::string path = NewEventsFile(box, {});
        ASSERT_FALSE(path.empty());
        const auto [start, result] = ExpectEventsOfRun(box, Events(path), FactsOf(r.Lines()), "update",
                                                       Dos(box.release()), JournalCommands(box, 0));
        ExpectEnding(result, row.ending);
        // Standard output is the log, and the run keeps the same lines in its own log file beside its events.
        EXPECT_EQ(result.value("log_file", "?"), Dos(path.substr(0, path.size() - 13) + ".log"));
        if (row.ending.exitStatus == 0) {
            for (const json& event : Events(path)) EXPECT_NE(event.value("event", ""), "outcome") << event.dump();
        }
        // What the device holds: stage 1 in the slot the result names, nothing when it names none; its NV data as
        // before.
        if (row.ending.slot.empty()) {
            EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
        } else {
            EXPECT_TRUE(box.PartitionHoldsImage(kSerial, row.ending.slot + "_bootloader",
                                                box.release() + "/images/boot/bootloader.img"));
        }
        EXPECT_EQ(ReadNV(box, kSerial), nvBefore);
        // Attended or pinned, the run's line in runs.csv says what its result says.
        const std::vector<Record> records = RecordsIn(box.work() + "/runs.csv");
        ASSERT_EQ(records.size(), 1u) << Show(RecordFileLines(box.work() + "/runs.csv"));
        ExpectResultAgreesWithRecord(start, result, records[0]);
    }
}

// An update broken off in stage 2 after its NV save, on a device whose partition table flash moved its NV
// partitions: the result holds the device and names the kept folder and the restore-nv command; the restore-nv run
// that follows has events of its own, with the commands that put every NV byte back.
TEST(Events, AHoldAndTheRestoreNVThatFollows) {
    Sandbox box;
    MoveNVOnPitFlash(box);
    const std::map<std::string, std::string> before = ReadNV(box, kSerial);
    box.WriteFaults({"fastboot flash b_modem *" + std::string(kInjected)});
    const RunResult hold = Update(box);
    EXPECT_EQ(hold.exitCode, kNotDone) << hold.out;
    const std::string holdPath = NewEventsFile(box, {});
    ASSERT_FALSE(holdPath.empty());
    const auto holdEvents = ExpectEventsOfRun(box, Events(holdPath), FactsOf(hold.Lines()), "update",
                                              Dos(box.release()), JournalCommands(box, 0));
    const json& result = holdEvents.second;
    ExpectEnding(result, {2, "FlashBreak", "b", "0.9", true});
    const std::vector<std::string> folders = UnrestoredFolders(box);
    ASSERT_EQ(folders.size(), 1u) << hold.out;
    const std::string name = fs::path(folders[0]).filename().string();
    EXPECT_EQ(result.value("kept_folder", ""), name);
    EXPECT_EQ(result.value("nv_state", ""), "kept " + name);
    EXPECT_EQ(result.value("next_step", ""), "run the update again, or: zq_downloader.exe restore-nv " + name);
    EXPECT_NE(ReadNV(box, kSerial), before) << "the partition table flash moved the NV partitions";

    box.WriteFaults({});
    const std::size_t from = box.Journal().size();
    const RunResult restore = RestoreNV(box, {name});
    EXPECT_EQ(restore.exitCode, kDone) << restore.out;
    const std::string restorePath = NewEventsFile(box, {fs::path(holdPath).filename().string()});
    ASSERT_FALSE(restorePath.empty());
    const std::vector<std::string> commands = JournalCommands(box, from);
    EXPECT_FALSE(commands.empty());
    const auto restoreEvents =
        ExpectEventsOfRun(box, Events(restorePath), FactsOf(restore.Lines()), "restore-nv", std::string(), commands);
    ExpectEnding(restoreEvents.second, {0, std::nullopt, "", "0.9", false});
    EXPECT_EQ(restoreEvents.second.value("kept_folder", "?"), "");
    EXPECT_EQ(ReadNV(box, kSerial), before);
}

// A station's runs: each run's events file lies beside its log in station\SERIAL\ and its result event says what
// the station's runs.csv line of that run says. One device passes; the other, on slot B, is broken off in stage 2
// and held.
TEST(Events, EachStationRunHasItsEventsBesideItsLog) {
    SandboxOptions options;
    options.releaseManifest = true;
    Sandbox box(options);
    box.AddDevice(DeviceOptions{"ZQ0002"}.WithSlot("B"));
    box.WriteFaults({"fastboot flash a_hyp *" + std::string(kInjected)});
    std::map<std::string, std::map<std::string, std::string>> nvBefore;
    for (const std::string serial : {"ZQ0001", "ZQ0002"}) nvBefore[serial] = ReadNV(box, serial);

    const RunResult station = RunStation(box, {"update", Dos(box.release())}, WhenRecorded(box, 2));
    ASSERT_FALSE(station.timedOut);
    EXPECT_EQ(station.exitCode, kNotDone) << station.out;
    const std::vector<Record> records = Records(box);
    ASSERT_EQ(records.size(), 2u) << Show(RecordLines(box));
    for (const Record& record : records) {
        SCOPED_TRACE(record.serial);
        const std::string folder = box.work() + "/station/" + record.serial;
        const std::string log = Unix(record.log);
        ASSERT_EQ(log.rfind(folder + "/", 0), 0u) << record.log;
        ASSERT_EQ(log.substr(log.size() - 4), ".log");
        EXPECT_EQ(EventsFiles(folder), std::set<std::string>{fs::path(log).stem().string() + ".events.jsonl"});
        const std::string path = log.substr(0, log.size() - 4) + ".events.jsonl";
        const LogFacts facts{LogLine(log, "zq_downloader "), LogLine(log, kResultPrefix)};
        const auto [start, result] = ExpectEventsOfRun(box, Events(path), facts, "update", Dos(box.release()),
                                                       JournalCommands(box, 0, Dos(folder)));
        ExpectResultAgreesWithRecord(start, result, record);
        EXPECT_EQ(record.result, record.serial == "ZQ0002" ? "FAIL" : "PASS");
        EXPECT_EQ(result.value("hold", false), record.serial == "ZQ0002");
        EXPECT_EQ(ReadNV(box, record.serial), nvBefore[record.serial]);
    }
    const std::optional<Record> held = RecordOf(records, "ZQ0002");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->slot, "a");
    EXPECT_TRUE(fs::is_directory(box.work() + "/station/ZQ0002/nv_unrestored/" + held->nvState.substr(5)))
        << held->nvState;
    EXPECT_TRUE(box.PartitionHoldsImage("ZQ0001", "b_hyp", box.release() + "/images/hyp/xen.img"));
}

}  // namespace
}  // namespace e2e
