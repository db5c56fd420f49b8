// NV data across runs, as a factory line runs the downloader: a failure and then a retry, two interruptions in a row,
// files left behind by another device. Nothing saved is deleted before it is back on the device, a run
// that did not write back everything it saved never ends with status 0, and NV files of an earlier run are never
// written to a device.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "flow_support.h"
#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Two interruptions in a row, as a line makes them: the window is killed right after `flash pit` (the device's NV
// partitions now hold the release's blank content, the originals are in the working folder), and the retry is killed
// during its own save (the blank data of four partitions in the working folder). The next retry keeps both, compares
// with the originals (the oldest complete kept copy), not with the blank files taken while they waited, and stops
// naming them. restore-nv of the newer folder is refused; restore-nv of the originals settles both, and the next
// update passes with the original NV data on the device.
TEST(NVKept, TwoInterruptionsInARowNeverPassOverTheOriginals) {
    Sandbox box;
    MoveNVOnPitFlash(box);
    const std::map<std::string, std::string> before = ReadNV(box, kSerial);

    box.WriteFaults({"fastboot flash pit *\t-\t\tkill"});
    RunResult first = Update(box);
    EXPECT_NE(first.exitCode, 0) << first.out;
    EXPECT_EQ(ReadFile(box.work() + "/efs.img"), before.at("efs"));
    EXPECT_NE(ReadNV(box, kSerial), before) << "the partition table flash blanks the NV partitions";

    box.WriteFaults({"fastboot fetch dramtrain *\t-\t\tkill"});
    RunResult second = Update(box);
    EXPECT_NE(second.exitCode, 0) << second.out;
    const std::vector<std::string> originals = UnrestoredFolders(box);
    ASSERT_EQ(originals.size(), 1u) << Show(originals);
    const std::string f1 = fs::path(originals[0]).filename().string();

    box.WriteFaults({});
    const std::size_t third = box.Journal().size();
    RunResult retry = Update(box);
    EXPECT_EQ(retry.exitCode, 2) << retry.out;
    const std::vector<std::string> folders = UnrestoredFolders(box);
    ASSERT_EQ(folders.size(), 2u) << Show(folders);
    const std::string f2 = fs::path(folders[1]).filename().string();
    EXPECT_EQ(fs::path(folders[0]).filename().string(), f1);
    EXPECT_NE(ReadFile(folders[1] + "/nv_origin.txt").find("complete: no\n"), std::string::npos);
    EXPECT_EQ(FolderNamedForRestore(retry), f1) << retry.out;
    const FlowParts parts = SplitFlow(box, Flow::Update, third);
    EXPECT_EQ(Concat({parts.stage1, parts.stage2, parts.nv, parts.finish}), std::vector<std::string>{}) << retry.out;

    const std::size_t refusedFrom = box.Journal().size();
    RunResult refused = box.Run({{"restore-nv", f2}});
    EXPECT_EQ(refused.exitCode, 2) << refused.out;
    EXPECT_TRUE(refused.Has("the NV data of device ZQ0001 that waits to go back first is in " + Dos(box.work()) +
                            "\\nv_unrestored\\" + f1 + " (saved " +
                            ReadFile(folders[0] + "/nv_origin.txt").substr(22, 25) +
                            "): write that one back first with: zq_downloader.exe restore-nv " + f1 +
                            "; nothing was written to the device"))
        << refused.out;
    EXPECT_EQ(box.Journal().size(), refusedFrom) << "no tool runs for a refused folder";

    RunResult restore = box.Run({{"restore-nv", f1}});
    EXPECT_EQ(restore.exitCode, 0) << restore.out;
    EXPECT_TRUE(restore.Has("settled with it, taken while " + f1 + " was waiting: " + f2)) << restore.out;
    EXPECT_EQ(ReadNV(box, kSerial), before);
    const std::string settled = ReadFile(box.work() + "/nv_unrestored/written-back.txt");
    EXPECT_NE(settled.find(" " + f1 + " written back to ZQ0001\n"), std::string::npos) << settled;
    EXPECT_NE(settled.find(" " + f2 + " taken while " + f1 + " was waiting\n"), std::string::npos) << settled;

    RunResult last = Update(box);
    EXPECT_EQ(last.exitCode, 0) << last.out;
    EXPECT_EQ(ReadNV(box, kSerial), before);
    // Nothing is deleted by any of this.
    EXPECT_EQ(UnrestoredFolders(box).size(), 2u);
}

// Kept copies saved under two time zones (a laptop moved between sites, a daylight-saving change): the one saved
// first counts, whatever its local clock time and name say. Here the older one holds other data than the device, so
// the update stops and names it, although the newer one (earlier by its clock) equals the device.
TEST(NVKept, KeptCopiesAreOrderedByTheirInstant) {
    Sandbox box;
    const std::map<std::string, std::string> device = ReadNV(box, kSerial);
    std::map<std::string, std::string> other = device;
    other["efs"][0] = static_cast<char>(other["efs"][0] ^ 0x5A);
    // 10:00 at +01:00 is 09:00 UTC; 09:30 at -01:00 is 10:30 UTC.
    WriteKeptFolder(box, "20261216-100000_ZQ0001", "2026-12-16T10:00:00+01:00", other);
    WriteKeptFolder(box, "20261216-093000_ZQ0001", "2026-12-16T09:30:00-01:00", device);
    RunResult run = Update(box);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_EQ(FolderNamedForRestore(run), "20261216-100000_ZQ0001") << run.out;
    EXPECT_TRUE(run.Has("NV partitions that differ from the kept copy: efs")) << run.out;
    EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{}) << run.out;
    EXPECT_EQ(ReadNV(box, kSerial), device);
}

// Kept data that is there but cannot be read stops the update before anything is written: an nv_unrestored that is
// a file, one that cannot be listed (a link to itself), a kept folder of the device whose record is not a file. The
// fresh save is deleted, as after any stop before the first write: kept by a later run, it could pass for the
// originals.
TEST(NVKept, KeptDataThatCannotBeReadStopsTheUpdate) {
    struct Row {
        std::string label;
        std::function<void(const Sandbox&)> arrange;
        std::string folder;  // the folder the line names, under work/
    } rows[] = {
        {"file", [](const Sandbox& box) { WriteFile(box.work() + "/nv_unrestored", "not a folder"); }, "nv_unrestored"},
        {"link_loop",
         [](const Sandbox& box) {
             fs::create_directories(box.work());
             fs::create_directory_symlink(box.work() + "/nv_unrestored", box.work() + "/nv_unrestored");
         },
         "nv_unrestored"},
        {"record_unreadable",
         [](const Sandbox& box) {
             const std::string folder =
                 WriteKeptFolder(box, "20261216-100000_ZQ0001", "2026-12-16T10:00:00+01:00", ReadNV(box, kSerial));
             fs::remove(folder + "/nv_origin.txt");
             fs::create_directory(folder + "/nv_origin.txt");
         },
         "nv_unrestored\\20261216-100000_ZQ0001"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Sandbox box({}, row.label);
        const std::map<std::string, std::string> nv = ReadNV(box, kSerial);
        row.arrange(box);
        RunResult run = Update(box);
        EXPECT_EQ(run.exitCode, 2) << run.out;
        const std::string prefix = "cannot read the kept NV data in " + Dos(box.work()) + "\\" + row.folder + ": ";
        bool said = false;
        for (const std::string& line : run.Lines()) {
            said = said || (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() &&
                            line.find("; nothing was written") != std::string::npos);
        }
        EXPECT_TRUE(said) << prefix << "\n" << run.out << "\nerr: " << run.err << " exit " << run.exitCode;
        EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{}) << run.out;
        EXPECT_EQ(ReadNV(box, kSerial), nv);
        EXPECT_FALSE(Exists(box.work() + "/nv_origin.txt"));
        for (const auto& entry : nv) EXPECT_FALSE(Exists(box.work() + "/" + entry.first + ".img")) << entry.first;
    }
}

// The HOLD of an update broken off after the partition table flash keeps F1, the only copy of the device's original
// NV data; then F1 is edited by hand: its record's serial with a trailing blank, in lower case, naming another
// device (a typo, a folder from another bench), or the folder renamed for another device with its record intact. The
// next update still compares with F1 (the folder is of every device its record or its name names), stops before
// writing and names it, with the disagreement where there is one; restore-nv of F1 brings the originals back.
TEST(NVKept, AHandEditedKeptFolderStillCountsForItsDevice) {
    struct Row {
        std::string label;
        std::string serialLine;  // the record's serial line after the edit
        std::string renameTo;    // the folder's serial part after the edit; empty: not renamed
        std::string disagreement;
        std::string listed;  // the listing's serial text
    } rows[] = {
        {"trailing_blank", "serial: ZQ0001 ", "", "", "ZQ0001"},
        {"lower_case", "serial: zq0001", "", " (its record names zq0001, its name ZQ0001)",
         "zq0001 or ZQ0001 (its record names zq0001, its name ZQ0001)"},
        {"other_serial", "serial: ZQ9999", "", " (its record names ZQ9999, its name ZQ0001)",
         "ZQ9999 or ZQ0001 (its record names ZQ9999, its name ZQ0001)"},
        {"copied_folder", "serial: ZQ0001", "ZQ7777", " (its record names ZQ0001, its name ZQ7777)",
         "ZQ0001 or ZQ7777 (its record names ZQ0001, its name ZQ7777)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Sandbox box({}, row.label);
        MoveNVOnPitFlash(box);
        const std::map<std::string, std::string> before = ReadNV(box, kSerial);
        box.WriteFaults({"fastboot flash fwbl1 *" + std::string(kInjected)});
        ASSERT_EQ(Update(box).exitCode, 2);
        ASSERT_NE(ReadNV(box, kSerial), before) << "the partition table flash blanks the NV partitions";
        std::vector<std::string> folders = UnrestoredFolders(box);
        ASSERT_EQ(folders.size(), 1u);
        std::string record = ReadFile(folders[0] + "/nv_origin.txt");
        ASSERT_EQ(record.rfind("serial: ZQ0001\n", 0), 0u) << record;
        WriteFile(folders[0] + "/nv_origin.txt", row.serialLine + record.substr(record.find('\n')));
        std::string f1 = fs::path(folders[0]).filename().string();
        if (!row.renameTo.empty()) {
            f1 = f1.substr(0, 16) + row.renameTo;
            fs::rename(folders[0], box.work() + "/nv_unrestored/" + f1);
        }
        const std::string f1Path = Dos(box.work()) + "\\nv_unrestored\\" + f1;

        box.WriteFaults({});
        const std::size_t from = box.Journal().size();
        RunResult retry = Update(box);
        EXPECT_EQ(retry.exitCode, 2) << retry.out;
        const FlowParts parts = SplitFlow(box, Flow::Update, from);
        EXPECT_EQ(Concat({parts.stage1, parts.stage2, parts.nv, parts.finish}), std::vector<std::string>{})
            << retry.out;
        EXPECT_TRUE(retry.Has("the NV data on device ZQ0001 differs from the copy kept from its unfinished update in " +
                              f1Path + row.disagreement +
                              ": an earlier run changed it; write the kept copy back with: zq_downloader.exe "
                              "restore-nv " +
                              f1 +
                              ", then run the update again (if the device's present NV data is the right one, move "
                              "that folder out of nv_unrestored first)"))
            << retry.out;
        EXPECT_EQ(UnrestoredFolders(box).size(), 1u) << "the retry's save of the changed data is not kept";

        RunResult list = RestoreNV(box, {});
        EXPECT_NE(list.out.find("nv_unrestored\\" + f1 + ": serial " + row.listed + ", saved 20"), std::string::npos)
            << list.out;
        RunResult restore = RestoreNV(box, {f1});
        EXPECT_EQ(restore.exitCode, 0) << restore.out;
        EXPECT_EQ(ReadNV(box, kSerial), before);
    }
}

// The host clock set back between two runs: a run cut off right after its complete save of the blanked device left
// the save in the working folder, its record saved a day before F1 (the original NV data, kept by a HOLD). The next
// run keeps that save after F1, so F1 still counts, although the counter file was deleted in between: the update
// stops and names F1, restore-nv of F1 brings the originals back and settles the other one with it.
TEST(NVKept, KeptCopiesKeepTheirOrderWhateverTheClockSays) {
    Sandbox box;
    MoveNVOnPitFlash(box);
    const std::map<std::string, std::string> before = ReadNV(box, kSerial);
    box.WriteFaults({"fastboot flash fwbl1 *" + std::string(kInjected)});
    ASSERT_EQ(Update(box).exitCode, 2);
    const std::vector<std::string> kept = UnrestoredFolders(box);
    ASSERT_EQ(kept.size(), 1u);
    const std::string f1 = fs::path(kept[0]).filename().string();
    const std::string f1Record = ReadFile(kept[0] + "/nv_origin.txt");
    ASSERT_NE(f1Record.find("\nsequence: 1\n"), std::string::npos) << f1Record;
    EXPECT_EQ(ReadFile(box.work() + "/nv_unrestored/kept-sequence.txt"), "1\n");
    fs::remove(box.work() + "/nv_unrestored/kept-sequence.txt");

    const std::map<std::string, std::string> blank = ReadNV(box, kSerial);
    for (const auto& [partition, bytes] : blank) WriteFile(box.work() + "/" + partition + ".img", bytes);
    WriteFile(box.work() + "/nv_origin.txt", "serial: ZQ0001\nsaved: 2026-01-01T08:00:00+01:00\ncomplete: yes\n");
    box.WriteFaults({});
    const std::size_t from = box.Journal().size();
    RunResult retry = Update(box);
    EXPECT_EQ(retry.exitCode, 2) << retry.out;
    EXPECT_EQ(FolderNamedForRestore(retry), f1) << retry.out;
    EXPECT_EQ(SplitFlow(box, Flow::Update, from).stage1, std::vector<std::string>{}) << retry.out;
    const std::vector<std::string> folders = UnrestoredFolders(box);
    ASSERT_EQ(folders.size(), 2u) << Show(folders);
    EXPECT_EQ(fs::path(folders[0]).filename().string(), "20260101-080000_ZQ0001") << "its name sorts first";
    EXPECT_EQ(ReadFile(folders[0] + "/nv_origin.txt"),
              "serial: ZQ0001\nsaved: 2026-01-01T08:00:00+01:00\ncomplete: yes\nsequence: 2\n");
    EXPECT_EQ(ReadFile(box.work() + "/nv_unrestored/kept-sequence.txt"), "2\n");

    RunResult restore = RestoreNV(box, {f1});
    EXPECT_EQ(restore.exitCode, 0) << restore.out;
    EXPECT_TRUE(restore.Has("settled with it, taken while " + f1 + " was waiting: 20260101-080000_ZQ0001"))
        << restore.out;
    EXPECT_EQ(ReadNV(box, kSerial), before);
    RunResult last = Update(box);
    EXPECT_EQ(last.exitCode, 0) << last.out;
    EXPECT_EQ(ReadNV(box, kSerial), before);
}

// A bench folder used for long: its record of settled folders holds 100,000 lines (nearly 8 MB). It is read whole: the
// settled folder named on its last line is not compared again, so the update passes, and the listing still counts
// it as settled.
TEST(NVKept, ALongRecordOfSettledFoldersIsReadWhole) {
    Sandbox box;
    const std::map<std::string, std::string> device = ReadNV(box, kSerial);
    std::map<std::string, std::string> other = device;
    other["efs"][0] = static_cast<char>(other["efs"][0] ^ 0x5A);
    const std::string settledName = "20261216-100000_ZQ0001";
    WriteKeptFolder(box, settledName, "2026-12-16T10:00:00+01:00", other);
    std::string record;
    for (int i = 0; i < 100000; ++i) {
        const std::string serial = "ZQ" + std::to_string(100000 + i);
        record += "2026-12-16T10:00:00+01:00 20261216-090000_" + serial + " written back to " + serial + "\r\n";
    }
    record += "2026-12-16T11:00:00+01:00 " + settledName + " written back to ZQ0001\r\n";
    ASSERT_GT(record.size(), 2u << 20);
    WriteFile(box.work() + "/nv_unrestored/written-back.txt", record);

    RunResult run = Update(box);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out.find(settledName), std::string::npos) << run.out;
    EXPECT_EQ(ReadNV(box, kSerial), device);
    RunResult list = RestoreNV(box, {});
    EXPECT_TRUE(list.Has("1 settled folder(s) not listed: their NV data is on the device (see written-back.txt)"))
        << list.out;
    EXPECT_TRUE(list.Has("no folder of kept NV data waits to go back under nv_unrestored")) << list.out;
}

// An update that stops after its save keeps its NV data at once where restore-nv finds it, with its record: a stage
// break after the partition table moved the NV partitions, a stage 2 break, a failed slot switch (the files leave
// nv_backup, which the next run replaces). The last lines before the elapsed time say where it is and how to go on.
TEST(NVKept, StoppedUpdateKeepsItsNVFilesAtOnce) {
    struct Row {
        std::string name, fault;
    } rows[] = {
        {"stage1_after_pit", "fastboot flash fwbl1 *" + std::string(kInjected)},
        {"stage2", "fastboot flash b_modem *" + std::string(kInjected)},
        {"slot_switch", "fastboot set_active *" + std::string(kInjected)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox box({}, row.name);
        MoveNVOnPitFlash(box);
        const std::map<std::string, std::string> before = ReadNV(box, kSerial);
        box.WriteFaults({row.fault});
        RunResult run = Update(box);
        EXPECT_EQ(run.exitCode, 2) << run.out;
        const std::vector<std::string> folders = UnrestoredFolders(box);
        ASSERT_EQ(folders.size(), 1u) << run.out;
        const std::string name = fs::path(folders[0]).filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}-\d{6}_ZQ0001)"))) << name;
        for (const auto& [partition, bytes] : before) {
            EXPECT_TRUE(ReadFile(folders[0] + "/" + partition + ".img") == bytes) << partition;
            EXPECT_FALSE(Exists(box.work() + "/" + partition + ".img")) << partition;
            EXPECT_FALSE(Exists(box.work() + "/nv_backup/" + partition + ".img")) << partition;
        }
        const std::regex saved(
            R"(serial: ZQ0001\nsaved: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d\ncomplete: yes\nsequence: 1\n)");
        EXPECT_TRUE(std::regex_match(ReadFile(folders[0] + "/nv_origin.txt"), saved));
        EXPECT_FALSE(Exists(box.work() + "/nv_origin.txt"));
        const std::vector<std::string> lines = run.Lines();
        const int at = run.IndexOf("the NV data saved by this update is kept in " + Dos(folders[0]));
        ASSERT_GE(at, 0) << run.out;
        ASSERT_GE(lines.size(), static_cast<std::size_t>(at) + 4);
        EXPECT_EQ(lines[at + 1],
                  "the device's NV partitions may already be changed by this run: do not restart the device");
        EXPECT_EQ(lines[at + 2],
                  "to go on: run the update again (it compares the device with the kept copy first), or write the "
                  "kept copy back with: zq_downloader.exe restore-nv " +
                      name);
        EXPECT_EQ(lines[at + 3].rfind("elapsed time: ", 0), 0u) << lines[at + 3];
        // restore-nv lists the folder at once: the files did not wait in the working folder for the next run.
        RunResult list = box.Run({{"restore-nv"}});
        EXPECT_NE(list.out.find("nv_unrestored\\" + name + ": serial ZQ0001, saved 20"), std::string::npos) << list.out;
    }
}

// A write-back that did not complete: a kept copy of every NV file outlives the next backup, and the device is left
// in fastboot mode (no wipe, no slot switch, no reboot), since booting would run the release without its NV data.
TEST(NVKept, FailedWriteBackLeavesTheDeviceInFastbootMode) {
    struct Row {
        std::string name, version, fault;
    } rows[] = {
        {"slot_switch_failed_write", "0.9", "fastboot flash efs efs.img"},
        {"wipe_branch_failed_write", "0.5", "fastboot flash ap_nv ap_nv.img"},
        // The NV update image is part of the write-back too.
        {"nv_update_image_failed", "0.9", "fastboot oem update_ap_nv"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SandboxOptions options;
        options.device.version = row.version;
        options.device.apNvUpdate = true;
        Sandbox box(options, row.name);
        const std::map<std::string, std::string> before = ReadNV(box, kSerial);
        box.WriteFaults({row.fault + kInjected});
        RunResult run = Update(box);
        EXPECT_EQ(run.exitCode, 2) << run.out;
        const std::vector<std::string> folders = UnrestoredFolders(box);
        ASSERT_EQ(folders.size(), 1u) << run.out;
        const std::string name = fs::path(folders[0]).filename().string();
        EXPECT_TRUE(
            run.Has("the NV data was not all written back: the device stays in fastboot mode; write it back "
                    "from nv_unrestored\\" +
                    name + " before the device is restarted"))
            << run.out;
        for (const auto& [partition, bytes] : before) {
            EXPECT_TRUE(ReadFile(folders[0] + "/" + partition + ".img") == bytes) << partition;
            EXPECT_TRUE(ReadFile(box.work() + "/nv_backup/" + partition + ".img") == bytes) << partition;
        }
        for (const std::string& change : DeviceChanges(box)) {
            EXPECT_TRUE(change.rfind("set_active", 0) != 0 && change != "reboot" && change != "erase userdata" &&
                        change != "erase boot_info")
                << change;
        }
        EXPECT_TRUE(ElapsedLineBeforePrompt(run)) << run.out;
    }
}

// A saved NV file that vanishes before the write-back is an error, never replaced by the factory image.
TEST(NVKept, SavedFileMissingAtWriteBackIsNotReplacedByTheFactoryImage) {
    Sandbox box;
    const std::map<std::string, std::string> before = ReadNV(box, kSerial);
    // The first stage 2 command's run deletes efs.img from the working folder before it erases.
    box.WriteFaults({"fastboot erase b_hyp\t-\t\tdelete efs.img"});
    RunResult run = Update(box);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_TRUE(run.Has("NV image files missing at write-back, not written: efs.img")) << run.out;
    for (const std::string& change : DeviceChanges(box)) {
        EXPECT_EQ(change.rfind("flash efs ", 0), std::string::npos) << change;
        EXPECT_NE(change, "reboot");
    }
    EXPECT_TRUE(ReadFile(box.PartitionPath(kSerial, "efs")) == before.at("efs"));
    const std::vector<std::string> folders = UnrestoredFolders(box);
    ASSERT_EQ(folders.size(), 1u) << run.out;
    EXPECT_TRUE(ReadFile(folders[0] + "/efsbk.img") == before.at("efsbk"));
}

// NV image files of another device, one of them read-only, lie in the working folder: the full flow resets the NV
// partitions from the release and keeps those files; when they cannot be moved away, nothing is flashed.
TEST(NVKept, StaleFilesAreKeptAndNeverWritten) {
    struct Row {
        std::string name;
        bool blocked;  // nv_unrestored is a file, so nothing can be moved into it
    } rows[] = {{"moved", false}, {"cannot_move", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox box({}, row.name);
        const std::string stale = box.work() + "/efs.img";
        WriteFile(stale, "calibration of another device");
        ::chmod(stale.c_str(), 0444);
        WriteFile(box.work() + "/env.img", "env of another device");
        if (row.blocked) WriteFile(box.work() + "/nv_unrestored", "in the way");
        RunResult run = box.Run({{"all", Dos(box.release())}});
        if (row.blocked) {
            EXPECT_EQ(run.exitCode, 2) << run.out;
            EXPECT_EQ(box.FlowCommands(), std::vector<std::string>{}) << "no device command";
            EXPECT_EQ(ReadFile(stale), "calibration of another device");
            EXPECT_EQ(ReadFile(box.work() + "/env.img"), "env of another device");
            const std::vector<std::string> lines = run.Lines();
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& l) {
                                        return l.rfind(
                                                   "NV image files of an earlier run cannot be moved out of the "
                                                   "way: ",
                                                   0) == 0 &&
                                               l.find("; nothing was written to the device") != std::string::npos;
                                    }),
                      1)
                << run.out;
            continue;
        }
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_TRUE(box.PartitionHoldsImage(kSerial, "efs", box.release() + "/images/boot/efs.img"));
        const std::vector<std::string> folders = UnrestoredFolders(box);
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_TRUE(
            std::regex_match(fs::path(folders[0]).filename().string(), std::regex(R"(\d{8}-\d{6}_unknown-device)")));
        EXPECT_EQ(ReadFile(folders[0] + "/efs.img"), "calibration of another device");
        EXPECT_EQ(ReadFile(folders[0] + "/env.img"), "env of another device");
        EXPECT_FALSE(Exists(stale));
        for (const std::string& change : DeviceChanges(box)) {
            EXPECT_TRUE(change != "flash efs efs.img" && change != "flash env env.img") << change;
        }
    }
}

}  // namespace
}  // namespace e2e
