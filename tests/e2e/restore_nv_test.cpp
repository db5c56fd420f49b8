// Writing kept NV data back with restore-nv: only onto the device it was saved from, only files that fit their
// partitions, nothing else written, no restart; bad input never reaches the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "flow_support.h"
#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char* const kFolder = "20261216-140509_ZQ0001";

std::string NameOf(const std::string& folder) { return fs::path(folder).filename().string(); }

// The device-changing commands of the journal from entry `from` on.
std::vector<std::string> ChangesFrom(const Sandbox& box, std::size_t from) {
    std::vector<std::string> changes;
    const std::vector<vdev::JournalEntry> journal = box.Journal();
    for (std::size_t i = from; i < journal.size(); ++i) {
        if (journal[i].tool == "fastboot" && IsDeviceChange(journal[i].args)) {
            std::string joined;
            for (const std::string& a : journal[i].args) joined += (joined.empty() ? "" : " ") + a;
            changes.push_back(joined);
        }
    }
    return changes;
}

// The heart of the recovery: an update broken off after a partition table flash that moved the NV partitions keeps
// the only good copy at once; the retry finds the device's NV data changed and stops before writing anything;
// restore-nv of the named folder, with a second device on the host, puts every byte back; the update then passes.
TEST(RestoreNV, BrokenOffUpdateIsRecovered) {
    Sandbox box;
    WriteFile(box.device() + "/devices/" + kSerial + "/pit-moves-nv", "");
    const std::map<std::string, std::string> before = ReadNV(box, kSerial);
    box.WriteFaults({"fastboot flash b_modem *" + std::string(kInjected)});
    ASSERT_EQ(Update(box).exitCode, 2);
    const std::vector<std::string> folders = UnrestoredFolders(box);
    ASSERT_EQ(folders.size(), 1u);
    const std::string name = NameOf(folders[0]);

    box.WriteFaults({});
    std::size_t from = box.Journal().size();
    RunResult retry = Update(box);
    EXPECT_EQ(retry.exitCode, 2) << retry.out;
    EXPECT_EQ(ChangesFrom(box, from), std::vector<std::string>{}) << "nothing written";
    EXPECT_TRUE(retry.Has("kept NV data of device ZQ0001 from an unfinished update: " + Dos(folders[0]))) << retry.out;
    EXPECT_TRUE(
        retry.Has("NV partitions that differ from the kept copy: boot_info, dramtrain, efs, efsbk, env, ap_nv, "
                  "ap_nv_bk"))
        << retry.out;
    EXPECT_TRUE(retry.Has(
        "the NV data on device ZQ0001 differs from the copy kept from its unfinished update in " + Dos(folders[0]) +
        ": an earlier run changed it; write the kept copy back with: zq_downloader.exe restore-nv " + name +
        ", then run the update again (if the device's present NV data is the right one, move that "
        "folder out of nv_unrestored first)"))
        << retry.out;
    EXPECT_EQ(UnrestoredFolders(box), folders) << "the retry's own save of the changed data is not kept";
    for (const auto& entry : before) EXPECT_FALSE(Exists(box.work() + "/" + entry.first + ".img")) << entry.first;

    // The listing names the folder, its serial and time, and the command.
    RunResult list = RestoreNV(box, {});
    EXPECT_EQ(list.exitCode, 2);
    const std::vector<std::string> lines = list.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind("nv_unrestored\\" + name + ": serial ZQ0001, saved 20", 0) == 0 &&
               l.find("; write it back with: zq_downloader.exe restore-nv " + name) != std::string::npos;
    })) << list.out;

    // A second device on the host does not matter: restore-nv waits for the recorded one.
    DeviceOptions other;
    other.serial = "ZQ0002";
    box.AddDevice(other);
    const std::map<std::string, std::string> otherBefore = ReadNV(box, "ZQ0002");
    from = box.Journal().size();
    RunResult run = RestoreNV(box, {name});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(ReadNV(box, kSerial), before);
    EXPECT_EQ(ReadNV(box, "ZQ0002"), otherBefore);
    const std::vector<vdev::JournalEntry> journal = box.Journal();
    std::set<std::string> flashed;
    for (std::size_t i = from; i < journal.size(); ++i) {
        const vdev::JournalEntry& e = journal[i];
        if (e.tool != "fastboot" || e.args.empty() || e.args[0] == "devices" || e.args[0] == "getvar") continue;
        EXPECT_EQ(e.serial, kSerial);
        ASSERT_EQ(e.args.size(), 3u);
        if (e.args[0] == "fetch") {
            // The read-back of what was written.
            EXPECT_EQ(e.args[2], e.args[1] + ".verify.img");
            continue;
        }
        EXPECT_EQ(e.args[0], "flash");
        EXPECT_EQ(e.args[2], Dos(folders[0]) + "\\" + e.args[1] + ".img");
        flashed.insert(e.args[1]);
    }
    std::set<std::string> want;
    for (const auto& entry : before) want.insert(entry.first);
    EXPECT_EQ(flashed, want);
    EXPECT_TRUE(run.Has("Press 'Enter' to continue...")) << run.out;
    const std::vector<std::string> runLines = run.Lines();
    ASSERT_GE(runLines.size(), 3u);
    EXPECT_EQ(runLines[runLines.size() - 3], "the device was not restarted: run the update again");
    EXPECT_EQ(runLines[runLines.size() - 2],
              "RESULT: PASS device ZQ0001: NV data written back; the release is not on it: run the update again");
    const std::string record = ReadFile(box.work() + "/nv_unrestored/written-back.txt");
    EXPECT_NE(record.find(" " + name + " written back to ZQ0001\n"), std::string::npos) << record;
    for (const auto& [partition, bytes] : before) {
        EXPECT_TRUE(ReadFile(folders[0] + "/" + partition + ".img") == bytes) << partition;
    }

    // Settled: the update compares with nothing and passes, with the original NV data on the device.
    RunResult again = box.Run({{"update", Dos(box.release()), "--serial", kSerial}});
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_TRUE(again.Has("NV data verified on the device: 7 partitions")) << again.out;
    EXPECT_EQ(ReadNV(box, kSerial), before);
}

// A break before anything changed on the device (the partition table flash itself refused): the retry finds the kept
// copy equal to the device, records it as settled and passes.
TEST(RestoreNV, KeptCopyEqualToTheDeviceIsSettledByTheRetry) {
    Sandbox box;
    WriteFile(box.device() + "/devices/" + kSerial + "/pit-moves-nv", "");
    const std::map<std::string, std::string> before = ReadNV(box, kSerial);
    box.WriteFaults({"fastboot flash pit *" + std::string(kInjected)});
    ASSERT_EQ(Update(box).exitCode, 2);
    const std::vector<std::string> folders = UnrestoredFolders(box);
    ASSERT_EQ(folders.size(), 1u);
    box.WriteFaults({});
    RunResult retry = Update(box);
    EXPECT_EQ(retry.exitCode, 0) << retry.out;
    EXPECT_TRUE(retry.Has("the NV data kept in " + Dos(folders[0]) + " equals device ZQ0001: settled")) << retry.out;
    EXPECT_EQ(ReadNV(box, kSerial), before);
    const std::string record = ReadFile(box.work() + "/nv_unrestored/written-back.txt");
    EXPECT_NE(record.find(" " + NameOf(folders[0]) + " equal to device ZQ0001 at save\n"), std::string::npos) << record;
    // Settled folders are not compared again: a third run passes without a word about it.
    RunResult third = Update(box);
    EXPECT_EQ(third.exitCode, 0) << third.out;
    EXPECT_EQ(third.out.find(NameOf(folders[0])), std::string::npos) << third.out;
}

// A refusal in words with exit status 0 at an NV write-back command is a failed write: in the update (a kept copy,
// no finishing command, exit 2) and in restore-nv (exit 2, nothing recorded as written back).
TEST(RestoreNV, RefusalInWordsIsAFailedWrite) {
    const std::string refusal = "\t0\tFAILED (remote: 'write protected')\\r\\n";
    {
        Sandbox box({}, "update");
        const std::map<std::string, std::string> before = ReadNV(box, kSerial);
        box.WriteFaults({"fastboot flash efs efs.img" + refusal});
        RunResult run = Update(box);
        EXPECT_EQ(run.exitCode, 2) << run.out;
        EXPECT_TRUE(
            run.Has("ABNORMAL. command:[flash efs efs.img] err:[err: the device refused: FAILED (remote: "
                    "'write protected')]"))
            << run.out;
        const std::vector<std::string> folders = UnrestoredFolders(box);
        ASSERT_EQ(folders.size(), 1u) << run.out;
        EXPECT_TRUE(ReadFile(folders[0] + "/efs.img") == before.at("efs"));
        EXPECT_EQ(SplitFlow(box, Flow::Update).finish, std::vector<std::string>{});
        EXPECT_FALSE(Exists(box.work() + "/nv_unrestored/written-back.txt"));
    }
    {
        Sandbox box({}, "restore_nv");
        const std::map<std::string, std::string> before = ReadNV(box, kSerial);
        MakeKeptFolder(box, kFolder, kSerial, {{"efs.img", before.at("efs")}, {"env.img", before.at("env")}});
        box.WriteFaults({"fastboot flash efs *" + refusal});
        RunResult run = RestoreNV(box, {kFolder});
        EXPECT_EQ(run.exitCode, 2) << run.out;
        EXPECT_TRUE(run.Has(std::string("not all NV data of nv_unrestored\\") + kFolder +
                            " is on the device: keep the folder and do not restart the device"))
            << run.out;
        EXPECT_FALSE(Exists(box.work() + "/nv_unrestored/written-back.txt"));
    }
}

// A keeping broken off after any of its renames (a kill, a power cut) leaves one folder "<name>.partial" and the rest
// in the working folder. The next run (here restore-nv without a folder) finishes it into one complete folder with its
// record, and restore-nv brings every partition back. A folder whose record is missing or empty is still matched by the
// serial in its name.
TEST(RestoreNV, KeepingBrokenOffAfterAnyRenameIsFinished) {
    const std::vector<std::string> files = {"boot_info.img", "dramtrain.img", "efs.img",     "efsbk.img",
                                            "env.img",       "ap_nv.img",     "ap_nv_bk.img"};
    struct Row {
        std::string name;
        int moved;         // -1: the folder was made, not even the record went in; else record and that many files
        bool emptyRecord;  // the record in the folder is empty (a full disk)
    } rows[] = {{"folder_only", -1, false},
                {"record_only", 0, false},
                {"three_files", 3, false},
                {"all_files", 7, false},
                {"empty_record", 7, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox box({}, row.name);
        const std::map<std::string, std::string> before = ReadNV(box, kSerial);
        const std::string partial = box.work() + "/nv_unrestored/" + kFolder + ".partial";
        fs::create_directories(partial);
        const std::string record = row.emptyRecord ? "" : "serial: ZQ0001\nsaved: 2026-12-16T14:05:09+00:00\n";
        WriteFile((row.moved >= 0 ? partial : box.work()) + "/nv_origin.txt", record);
        for (int i = 0; i < static_cast<int>(files.size()); ++i) {
            const std::string partition = files[i].substr(0, files[i].size() - 4);
            WriteFile((i < row.moved ? partial : box.work()) + "/" + files[i], before.at(partition));
        }
        // What the device holds now is not what was kept.
        for (const auto& entry : before)
            WriteFile(box.PartitionPath(kSerial, entry.first), std::string(entry.second.size(), '\0'));

        RunResult list = RestoreNV(box, {});
        EXPECT_EQ(list.exitCode, 2) << list.out;
        const std::vector<std::string> folders = UnrestoredFolders(box);
        ASSERT_EQ(folders.size(), 1u) << list.out;
        EXPECT_EQ(NameOf(folders[0]), kFolder);
        for (const std::string& file : files) EXPECT_FALSE(Exists(box.work() + "/" + file)) << file;
        RunResult run = RestoreNV(box, {kFolder});
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(ReadNV(box, kSerial), before);
    }
}

// A folder that restore-nv wrote back is settled: written back again (from an old log line, a saved shortcut), it
// would put old data over the device's newer data, so it is refused before any tool runs, and so is a folder settled
// otherwise, each in its own words. --again writes it back after a confirmation that names when it was settled;
// without anyone to confirm (end of input) it is refused too.
TEST(RestoreNV, ASettledFolderGoesBackOnlyWhenAskedAgainAndConfirmed) {
    Sandbox box;
    const std::map<std::string, std::string> before = ReadNV(box, kSerial);
    MakeKeptFolder(box, kFolder, kSerial, {{"efs.img", before.at("efs")}});
    ASSERT_EQ(RestoreNV(box, {kFolder}).exitCode, 0);
    const std::string record = ReadFile(box.work() + "/nv_unrestored/written-back.txt");
    const std::string when = record.substr(0, record.find(' '));
    // The device's efs in use since then.
    const std::string newer(before.at("efs").size(), 'N');
    WriteFile(box.PartitionPath(kSerial, "efs"), newer);
    const char* const equalFolder = "20261216-150000_ZQ0001";
    MakeKeptFolder(box, equalFolder, kSerial, {{"efs.img", before.at("efs")}});
    WriteFile(box.work() + "/nv_unrestored/written-back.txt",
              record + "2026-12-16T15:30:00+00:00 " + equalFolder + " equal to device ZQ0001 at save\n");

    const std::string settled =
        std::string("nv_unrestored\\") + kFolder + " was written back to device ZQ0001 on " + when + " and settled";
    const std::string refused = "; the device's NV data may be newer: nothing was written";
    struct Row {
        std::string name;
        std::vector<std::string> args;
        std::string input;
        int exitCode;
        std::string line;
    } rows[] = {
        {"refused", {kFolder}, "\n\n", 2, settled + refused},
        {"settled_otherwise",
         {equalFolder},
         "\n\n",
         2,
         std::string("nv_unrestored\\") + equalFolder +
             " was settled on 2026-12-16T15:30:00+00:00 (equal to device ZQ0001 at save)" + refused},
        {"again_unattended", {kFolder, "--again"}, "", 2, settled + refused + " (nobody confirmed the write-back)"},
        {"again_confirmed",
         {kFolder, "--again"},
         "\n\n",
         0,
         settled + ", and the device's NV data may be newer: press Enter to write this copy over it all the same "
                   "(close the window or press Ctrl+C to leave it)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t from = box.Journal().size();
        RunOptions options({"restore-nv"});
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        options.input = row.input;
        RunResult run = box.Run(options);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.out;
        EXPECT_TRUE(run.Has(row.line)) << run.out;
        if (row.exitCode == 0) {
            EXPECT_EQ(ReadNV(box, kSerial), before);
            continue;
        }
        EXPECT_TRUE(run.Has("RESULT: FAIL (exit status 2): " + row.line)) << run.out;
        EXPECT_EQ(box.Journal().size(), from) << "a tool ran";
        EXPECT_TRUE(ReadFile(box.PartitionPath(kSerial, "efs")) == newer);
    }
}

// Only the device the data came from receives it, and only files of its partitions' exact size are written. A copy
// named for the full flash still recovers: the word wins over the program name.
TEST(RestoreNV, OnlyTheRecordedDeviceAndOnlyWhatFits) {
    struct Row {
        std::string name, recordedSerial, programName;
        bool efsShort;
        std::string line;
        std::set<std::string> written;
    } rows[] = {
        {"one_byte_short",
         kSerial,
         "zq_all_downloader.exe",
         true,
         "efs.img not written: it holds 1048575 bytes, the partition efs holds 1048576",
         {"env"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SandboxOptions options;
        options.programName = row.programName;
        Sandbox box(options, row.name);
        const std::map<std::string, std::string> before = ReadNV(box, kSerial);
        const std::string efs = std::string(row.efsShort ? 1048575 : 1048576, 'E');
        const std::string env(before.at("env").size(), 'V');
        MakeKeptFolder(box, kFolder, row.recordedSerial, {{"efs.img", efs}, {"env.img", env}});
        RunResult run = RestoreNV(box, {std::string("nv_unrestored\\") + kFolder});
        EXPECT_EQ(run.exitCode, 2) << run.out;
        EXPECT_TRUE(run.Has(row.line)) << run.out;
        std::set<std::string> written;
        for (const std::string& change : DeviceChanges(box)) {
            EXPECT_EQ(change.rfind("flash ", 0), 0u) << change;
            written.insert(change.substr(6, change.find(' ', 6) - 6));
        }
        EXPECT_EQ(written, row.written);
        EXPECT_EQ(ReadFile(box.PartitionPath(kSerial, "env")) == env, row.written.count("env") == 1);
        EXPECT_TRUE(ReadFile(box.PartitionPath(kSerial, "efs")) == before.at("efs"));
    }
}

// restore-nv waits for the device the data came from, however many others are attached, and writes only to it.
TEST(RestoreNV, WaitsForTheRecordedDeviceAmongOthers) {
    Sandbox box;
    DeviceOptions recorded;
    recorded.serial = "ZQ0009";
    box.AddDevice(recorded);
    box.WritePolls({kSerial, kSerial, std::string(kSerial) + " ZQ0009"});
    const std::map<std::string, std::string> mine = ReadNV(box, kSerial);
    const std::map<std::string, std::string> theirs = ReadNV(box, "ZQ0009");
    const std::string env(theirs.at("env").size(), 'V');
    const std::string folder = "20261216-140509_ZQ0009";
    MakeKeptFolder(box, folder, "ZQ0009", {{"env.img", env}});
    RunResult run = RestoreNV(box, {folder});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.Count("0 device connected..."), 1) << run.out;
    EXPECT_EQ(ReadNV(box, kSerial), mine);
    EXPECT_TRUE(ReadFile(box.PartitionPath("ZQ0009", "env")) == env);
    for (const vdev::JournalEntry& e : box.Journal()) {
        if (e.tool == "fastboot" && IsDeviceChange(e.args)) {
            EXPECT_EQ(e.serial, "ZQ0009");
        }
    }
}

// Bad input: a clear line, exit status 2, and not one tool run.
TEST(RestoreNV, BadInputRunsNoTool) {
    struct Row {
        std::string name;
        std::vector<std::string> args;
        std::string linePrefix;
    } rows[] = {
        {"no_argument", {}, "several folders wait: name one: zq_downloader.exe restore-nv FOLDER"},
        {"missing", {"nv_unrestored\\20261216-140509_ZQ0002"}, "no such folder: nv_unrestored\\20261216-140509_ZQ0002"},
        {"empty", {"nv_unrestored\\20261216-140509_EMPTY"}, "no NV image file in nv_unrestored\\20261216-140509_EMPTY"},
        {"not_a_regular_file",
         {"nv_unrestored\\20261216-140509_SUB"},
         "not a regular file in nv_unrestored\\20261216-140509_SUB: efs.img"},
        {"not_kept_naming",
         {"elsewhere"},
         "not a folder of kept NV data (nv_unrestored\\YYYYMMDD-HHMMSS_SERIAL): elsewhere"},
        {"no_record",
         {"20261216-140509_unknown-device"},
         "no recorded serial in nv_unrestored\\20261216-140509_unknown-device (nv_origin.txt): the files cannot be "
         "matched to a device"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox box({}, row.name);
        fs::create_directories(box.work() + "/nv_unrestored/20261216-140509_EMPTY");
        fs::create_directories(box.work() + "/nv_unrestored/20261216-140509_SUB/efs.img");
        MakeKeptFolder(box, "20261216-140509_unknown-device", "", {{"efs.img", "x"}});
        MakeKeptFolder(box, "../elsewhere", kSerial, {{"efs.img", "x"}});
        RunResult run = RestoreNV(box, row.args);
        EXPECT_EQ(run.exitCode, 2) << run.out;
        const std::vector<std::string> lines = run.Lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(row.linePrefix, 0) == 0; }))
            << row.linePrefix << "\n"
            << run.out;
        EXPECT_EQ(box.Journal().size(), 0u) << "a tool ran";
    }
}

}  // namespace
}  // namespace e2e
