// Writing kept NV data back with restore-nv: only onto the device it was saved from, only files that fit their
// partitions, nothing else written, no restart; bad input never reaches the device.
#include <gtest/gtest.h>

#include <filesystem>

#include "flow_support.h"
#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char* const kSerial = "ZQ0001";
const char* const kInjected = "\t1\tFAILED (remote: 'injected fault')\\r\\nfastboot: error: Command failed\\r\\n";
const char* const kFolder = "20261216-140509_ZQ0001";

RunResult RestoreNV(const Sandbox& box, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"restore-nv"};
    all.insert(all.end(), args.begin(), args.end());
    return box.Run({all});
}

// A kept folder as the downloader writes it: NV image files and the record of their device.
std::string MakeKeptFolder(const Sandbox& box, const std::string& name, const std::string& serial,
                           const std::map<std::string, std::string>& files) {
    const std::string dir = box.work() + "/nv_unrestored/" + name;
    fs::create_directories(dir);
    if (!serial.empty())
        WriteFile(dir + "/nv_origin.txt", "serial: " + serial + "\nsaved: 2026-12-16T14:05:09+00:00\n");
    for (const auto& [file, bytes] : files) WriteFile(dir + "/" + file, bytes);
    return dir;
}

// The heart of the recovery: an update broken off after a partition table flash that moved the NV partitions, a
// retry that keeps the only good copy, then restore-nv of that folder puts every byte back, without a restart.
TEST(RestoreNV, BrokenOffUpdateIsRecovered) {
    Sandbox box;
    WriteFile(box.device() + "/devices/" + kSerial + "/pit-moves-nv", "");
    const std::map<std::string, std::string> before = ReadNV(box, kSerial);
    box.WriteFaults({"fastboot flash b_modem *" + std::string(kInjected)});
    ASSERT_EQ(box.Run({{"update", Dos(box.release())}}).exitCode, 2);
    box.WriteFaults({});
    RunResult retry = box.Run({{"update", Dos(box.release())}});
    ASSERT_EQ(retry.exitCode, 0) << retry.out;
    ASSERT_NE(ReadNV(box, kSerial), before) << "the retry saved and wrote back what the moved partitions held";
    const std::vector<std::string> folders = UnrestoredFolders(box);
    ASSERT_EQ(folders.size(), 1u);
    const std::string name = fs::path(folders[0]).filename().string();

    // The listing names the folder, its serial and time.
    RunResult list = RestoreNV(box, {});
    EXPECT_EQ(list.exitCode, 2);
    const std::vector<std::string> lines = list.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind("nv_unrestored\\" + name + ": serial ZQ0001, saved 20", 0) == 0;
    })) << list.out;

    const std::size_t from = box.Journal().size();
    RunResult run = RestoreNV(box, {"nv_unrestored\\" + name});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(ReadNV(box, kSerial), before);
    const std::vector<vdev::JournalEntry> journal = box.Journal();
    std::set<std::string> flashed;
    for (std::size_t i = from; i < journal.size(); ++i) {
        const vdev::JournalEntry& e = journal[i];
        if (e.tool != "fastboot" || e.args.empty() || e.args[0] == "devices" || e.args[0] == "getvar") continue;
        ASSERT_EQ(e.args.size(), 3u);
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
    EXPECT_EQ(runLines[runLines.size() - 3],
              "the device was not restarted: run the update again, or restart the device");
    EXPECT_EQ(runLines[runLines.size() - 2],
              "RESULT: PASS device ZQ0001, kept NV data written back from nv_unrestored\\" + name);
    const std::string record = ReadFile(box.work() + "/nv_unrestored/written-back.txt");
    EXPECT_NE(record.find(" " + name + " written back to ZQ0001\n"), std::string::npos) << record;
    // The folder itself is left as it was.
    for (const auto& [partition, bytes] : before) {
        EXPECT_TRUE(ReadFile(folders[0] + "/" + partition + ".img") == bytes) << partition;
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
        {"other_device",
         "ZQ0009",
         "zq_downloader.exe",
         false,
         "the NV data in nv_unrestored\\20261216-140509_ZQ0001 was saved from device ZQ0009, not from the attached "
         "device ZQ0001: nothing was written",
         {}},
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

// Bad input: a clear line, exit status 2, and not one tool run.
TEST(RestoreNV, BadInputRunsNoTool) {
    struct Row {
        std::string name;
        std::vector<std::string> args;
        std::string linePrefix;
    } rows[] = {
        {"no_argument", {}, "usage error: restore-nv needs one of the folders above"},
        {"missing", {"nv_unrestored\\20261216-140509_ZQ0002"}, "no such folder: nv_unrestored\\20261216-140509_ZQ0002"},
        {"empty", {"nv_unrestored\\20261216-140509_EMPTY"}, "no NV image file in nv_unrestored\\20261216-140509_EMPTY"},
        {"not_a_regular_file",
         {"nv_unrestored\\20261216-140509_SUB"},
         "not a regular file in nv_unrestored\\20261216-140509_SUB: efs.img"},
        {"not_kept_naming",
         {"elsewhere"},
         "not a folder of kept NV data (nv_unrestored\\YYYYMMDD-HHMMSS_SERIAL): elsewhere"},
        {"no_record",
         {"20261216-140509_NOREC"},
         "no recorded serial in nv_unrestored\\20261216-140509_NOREC (nv_origin.txt): the files cannot be matched to a "
         "device"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox box({}, row.name);
        fs::create_directories(box.work() + "/nv_unrestored/20261216-140509_EMPTY");
        fs::create_directories(box.work() + "/nv_unrestored/20261216-140509_SUB/efs.img");
        MakeKeptFolder(box, "20261216-140509_NOREC", "", {{"efs.img", "x"}});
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
