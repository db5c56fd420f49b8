// NV data preservation end to end: the update flow saves every NV partition of the virtual device into an NV image
// file (fastboot fetch, or the read-back through the RAM window on old bootloaders), writes the files back, and
// moves them into nv_backup. Checked byte for byte against the device, with the exact tool commands of the journal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "changed.h"
#include "flow_support.h"
#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1024 * 1024;

// Pseudo-random bytes standing for calibration data; the seed makes each partition's content distinct.
std::string Bytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& p : parts) joined += (joined.empty() ? "" : " ") + p;
    return joined;
}

// Every tool run of the journal as "TOOL ARG1 ARG2 ...".
std::vector<std::string> ToolRuns(const Sandbox& box) {
    std::vector<std::string> runs;
    for (const vdev::JournalEntry& e : box.Journal())
        runs.push_back(e.tool + (e.args.empty() ? "" : " ") + Joined(e.args));
    return runs;
}

// The read-back of one partition as the tools saw it: its size query and the oem partition / ramdump runs that
// follow it.
std::vector<std::string> ReadBackRuns(const Sandbox& box, const std::string& name) {
    const std::vector<std::string> runs = ToolRuns(box);
    const std::string query = "fastboot getvar partition-size:" + name;
    const std::string copy = "fastboot oem partition " + name + " ";
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
        if (runs[i] != query || runs[i + 1].rfind(copy, 0) != 0) continue;
        std::vector<std::string> slice = {runs[i]};
        for (std::size_t j = i + 1; j < runs.size(); ++j) {
            if (runs[j].rfind(copy, 0) != 0 && runs[j].rfind("qdump64 ", 0) != 0) break;
            slice.push_back(runs[j]);
        }
        return slice;
    }
    return {};
}

void SetPartition(const Sandbox& box, const std::string& name, const std::string& bytes) {
    WriteFile(box.PartitionPath(kSerial, name), bytes);
}

// Names of the entries of a folder.
std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Unfinished read-backs or scratch dumps left in the working folder.
std::vector<std::string> Leftovers(const Sandbox& box) {
    std::vector<std::string> found;
    for (const std::string& name : Entries(box.work())) {
        if (name == "dump.part" || name.find(".partial") != std::string::npos) found.push_back(name);
    }
    return found;
}

bool HasLineStartingWith(const RunResult& run, const std::string& prefix) {
    const std::vector<std::string> lines = run.Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// ---- read-back through the RAM window ----

struct ReadBackCase {
    std::string partition;
    std::size_t size;
    std::vector<std::string> runs;   // size query, then oem partition / ramdump per chunk, as the tools received them
    std::vector<std::string> lines;  // log lines of the read-back
};

// Runs an update on a 0.4 bootloader whose NV partitions have the given sizes, and checks for each that the tools
// received exactly the expected chunks, that the saved copy equals the partition byte for byte, and that the device
// still holds it afterwards.
void CheckReadBack(const std::vector<ReadBackCase>& cases) {
    SandboxOptions options;
    options.device.version = "0.4";
    Sandbox box(options);
    std::map<std::string, std::string> original;
    std::uint32_t seed = 1;
    for (const ReadBackCase& c : cases) {
        original[c.partition] = Bytes(c.size, seed++);
        SetPartition(box, c.partition, original[c.partition]);
    }
    RunResult run = Update(box);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out;

    for (const ReadBackCase& c : cases) {
        SCOPED_TRACE(c.partition);
        EXPECT_EQ(ReadBackRuns(box, c.partition), c.runs) << Show(ToolRuns(box));
        for (const std::string& line : c.lines) EXPECT_TRUE(run.Has(line)) << line;
        // The saved copy was written back and then moved into the backup folder.
        const std::string saved = box.work() + "/nv_backup/" + c.partition + ".img";
        ASSERT_TRUE(Exists(saved));
        EXPECT_TRUE(ReadFile(saved) == original[c.partition]) << "the saved copy differs from the partition";
        EXPECT_TRUE(ReadFile(box.PartitionPath(kSerial, c.partition)) == original[c.partition]);
    }
    EXPECT_EQ(Leftovers(box), std::vector<std::string>{});
    EXPECT_FALSE(Exists(box.work() + "/dump.part"));
}

TEST(NVReadBack, ChunksAreCopiedWholeAndByteExact) {
    const std::size_t chunk = 64 * kMiB;
    CheckReadBack({
        {"efs",
         0x100000,
         {"fastboot getvar partition-size:efs", "fastboot oem partition efs 0x40000020 0 2048",
          "qdump64 ramdump 0x40000020 100000 dump.part"},
         {"partition-size:efs: 0x0000000000100000", "fastboot.exe oem partition efs 0x40000020 0 2048",
          "qdump64.exe ramdump 0x40000020 100000 dump.part", "Wrote 1048576 bytes to efs.img. err: <nil>"}},
        // Exactly one full chunk.
        {"efsbk",
         chunk,
         {"fastboot getvar partition-size:efsbk", "fastboot oem partition efsbk 0x40000020 0 131072",
          "qdump64 ramdump 0x40000020 4000000 dump.part"},
         {"fastboot.exe oem partition efsbk 0x40000020 0 131072", "qdump64.exe ramdump 0x40000020 4000000 dump.part",
          "Wrote 67108864 bytes to efsbk.img. err: <nil>"}},
        // One byte more: a second chunk of one byte, whose sector count is rounded up to one sector.
        {"dramtrain",
         chunk + 1,
         {"fastboot getvar partition-size:dramtrain", "fastboot oem partition dramtrain 0x40000020 0 131072",
          "qdump64 ramdump 0x40000020 4000000 dump.part", "fastboot oem partition dramtrain 0x40000020 131072 1",
          "qdump64 ramdump 0x40000020 1 dump.part"},
         {"fastboot.exe oem partition dramtrain 0x40000020 131072 1", "qdump64.exe ramdump 0x40000020 1 dump.part",
          "Wrote 67108864 bytes to dramtrain.img. err: <nil>", "Wrote 1 bytes to dramtrain.img. err: <nil>"}},
        // A size with hex letters: the reply, the sector count and the dump size must all read it as hexadecimal.
        {"env",
         0x2b0a1,
         {"fastboot getvar partition-size:env", "fastboot oem partition env 0x40000020 0 345",
          "qdump64 ramdump 0x40000020 2b0a1 dump.part"},
         {"partition-size:env: 0x000000000002b0a1", "Wrote 176289 bytes to env.img. err: <nil>"}},
        // Not a multiple of a sector, within one chunk.
        {"ap_nv",
         0x40001,
         {"fastboot getvar partition-size:ap_nv", "fastboot oem partition ap_nv 0x40000020 0 513",
          "qdump64 ramdump 0x40000020 40001 dump.part"},
         {"Wrote 262145 bytes to ap_nv.img. err: <nil>"}},
    });
}

// Slow: 200 MiB through the RAM window in four chunks, the last of 8 MiB.
TEST(NVReadBackSlow, TwoHundredMiBInFourChunks) {
    CheckReadBack({
        {"efs",
         200 * kMiB,
         {"fastboot getvar partition-size:efs", "fastboot oem partition efs 0x40000020 0 131072",
          "qdump64 ramdump 0x40000020 4000000 dump.part", "fastboot oem partition efs 0x40000020 131072 131072",
          "qdump64 ramdump 0x40000020 4000000 dump.part", "fastboot oem partition efs 0x40000020 262144 131072",
          "qdump64 ramdump 0x40000020 4000000 dump.part", "fastboot oem partition efs 0x40000020 393216 16384",
          "qdump64 ramdump 0x40000020 800000 dump.part"},
         {"partition-size:efs: 0x000000000c800000", "Wrote 8388608 bytes to efs.img. err: <nil>"}},
    });
}

// ---- a partition that cannot be saved leaves no NV image file, and the update then changes nothing ----

struct SaveFailure {
    std::string name;
    std::string version;              // 0.4: read-back, 0.5: fetch
    std::vector<std::string> faults;  // fault rules of the virtual device
    std::string logPrefix;            // the logged error, naming the partition
    std::size_t efsSize = 0x123456;   // not a multiple of a sector: 2333 sectors
    bool staleReadOnlyDump = false;   // an undeletable dump.part of an earlier run in the working folder
    bool onlyEfs = true;              // false: every partition fails
    long long ramdumpAdjust = 0;      // a dump tool that writes this many bytes more (or fewer) than asked
    long long fetchAdjust = 0;        // a fetch that writes this many bytes more (or fewer) than the partition
};

const char* const kRefused = "FAILED (remote: 'injected')\\r\\nfastboot: error: Command failed\\r\\n";

TEST(NVSave, EveryFailureLeavesNoImageFileAndNothingIsFlashed) {
    const SaveFailure rows[] = {
        {"size_query_exits_1",
         "0.4",
         {"fastboot getvar partition-size:efs\t1\tgetvar:partition-size:efs " + std::string(kRefused)},
         "efs: the partition size query failed: exit status 1"},
        {"size_query_refused",
         "0.4",
         {"fastboot getvar partition-size:efs\t0\tgetvar:partition-size:efs FAILED (remote: 'Partition is not "
          "existed')\\r\\nFinished. Total time: 0.001s\\r\\n"},
         "getvar:partition-size:efs FAILED (remote: 'Partition is not existed')"},
        {"reply_without_size_field",
         "0.4",
         {"fastboot getvar partition-size:efs\t0\tpartition-size:efs\\r\\nFinished. Total time: 0.001s\\r\\n"},
         "efs: the size reply has no size field: partition-size:efs"},
        {"size_not_a_number",
         "0.4",
         {"fastboot getvar partition-size:efs\t0\tpartition-size:efs: 1MiB\\r\\nFinished. Total time: 0.001s\\r\\n"},
         "efs: the size reply carries no valid size: 1MiB"},
        {"negative_size",
         "0.4",
         {"fastboot getvar partition-size:efs\t0\tpartition-size:efs: -0x100000\\r\\nFinished. Total time: "
          "0.001s\\r\\n"},
         "efs: the size reply carries a negative size: -0x100000"},
        {"oem_partition_fails",
         "0.4",
         {"fastboot oem partition efs *\t1\t" + std::string(kRefused)},
         "efs: copying 1193046 bytes from offset 0 into the RAM window failed: exit status 1"},
        // The first chunk is already written when the second fails: that partial copy must not survive.
        Changed(SaveFailure{"second_chunk_fails",
                            "0.4",
                            {"fastboot oem partition efs 0x40000020 131072 1\t1\t" + std::string(kRefused)},
                            "efs: copying 1 bytes from offset 67108864 into the RAM window failed: exit status 1"},
                [](SaveFailure& r) { r.efsSize = 64 * kMiB + 1; }),
        {"dump_part_missing",
         "0.4",
         {"qdump64 ramdump 0x40000020 123456 dump.part\t0\t"},
         "efs: cannot read the RAM dump of offset 0: "},
        // A stale dump of an earlier run that cannot be removed must never be taken for this chunk's content.
        Changed(SaveFailure{"stale_dump_part_undeletable", "0.4", {}, "efs: cannot remove the stale dump.part: "},
                [](SaveFailure& r) {
                    r.staleReadOnlyDump = true;
                    r.onlyEfs = false;
                }),
        // A dump tool that exits 0 with a scratch file of the wrong size: nothing of it is taken.
        Changed(
            SaveFailure{"dump_part_short",
                        "0.4",
                        {},
                        "efs: cannot read the RAM dump of offset 0: dump.part holds 1193045 bytes, expected 1193046"},
            [](SaveFailure& r) {
                r.onlyEfs = false;
                r.ramdumpAdjust = -1;
            }),
        Changed(
            SaveFailure{"dump_part_long",
                        "0.4",
                        {},
                        "efs: cannot read the RAM dump of offset 0: dump.part holds 1193047 bytes, expected 1193046"},
            [](SaveFailure& r) {
                r.onlyEfs = false;
                r.ramdumpAdjust = 1;
            }),
        {"size_zero_readback",
         "0.4",
         {"fastboot getvar partition-size:efs\t0\tpartition-size:efs: 0x0000000000000000\\r\\nFinished. Total time: "
          "0.001s\\r\\n"},
         "efs: the size reply carries a size of 0: 0x0000000000000000"},
        {"size_reply_for_another_partition",
         "0.4",
         {"fastboot getvar partition-size:efs\t0\tpartition-size:efsbk: 0x0000000000100000\\r\\n"},
         "efs: the size reply is not the one asked for (partition-size:efs): partition-size:efsbk: 0x0000000000100000"},
        // A refused copy with exit status 0 leaves the previous chunk in the RAM window.
        {"oem_partition_refused_exit_0",
         "0.4",
         {"fastboot oem partition efs *\t0\tFAILED (remote: 'copy refused')\\r\\n"},
         "efs: copying 1193046 bytes from offset 0 into the RAM window failed: the bootloader refused the copy: FAILED "
         "(remote: 'copy refused')"},
        // The dump tool writes a full-size file and then crashes: its content cannot be trusted.
        {"qdump64_crashes_after_writing",
         "0.4",
         {"qdump64 ramdump 0x40000020 123456 dump.part\t0xC0000005\t\trun"},
         "efs: qdump64.exe crashed dumping offset 0: exit status 3221225477"},
        {"fetch_fails", "0.5", {"fastboot fetch efs efs.img\t1\t" + std::string(kRefused)}, "exit status 1"},
        {"size_zero_fetch",
         "0.5",
         {"fastboot getvar partition-size:efs\t0\tpartition-size:efs: 0x0\\r\\n"},
         "efs: the size reply carries a size of 0: 0x0"},
        {"size_query_refused_fetch",
         "0.5",
         {"fastboot getvar partition-size:efs\t0\tgetvar:partition-size:efs FAILED (remote: 'Partition is not "
          "existed')\\r\\nFinished. Total time: 0.001s\\r\\n"},
         "getvar:partition-size:efs FAILED (remote: 'Partition is not existed')"},
        {"fetch_exits_0_without_file",
         "0.5",
         {"fastboot fetch efs efs.img\t0\t"},
         "efs: fetch reported success but left no efs.img"},
        // A fetch that exits 0 with one byte missing (every fetch of the device comes out short).
        Changed(
            SaveFailure{
                "fetch_short", "0.5", {}, "efs: fetch wrote 1193045 bytes to efs.img, the partition holds 1193046"},
            [](SaveFailure& r) {
                r.onlyEfs = false;
                r.fetchAdjust = -1;
            }),
    };
    for (const SaveFailure& row : rows) {
        SCOPED_TRACE(row.name);
        SandboxOptions options;
        options.device.version = row.version;
        Sandbox box(options, row.name);
        SetPartition(box, "efs", Bytes(row.efsSize, 7));
        box.WriteFaults(row.faults);
        // Copies of an earlier, interrupted update.
        WriteFile(box.work() + "/efs.img", "stale copy of an earlier update");
        WriteFile(box.work() + "/efs.img.partial", "unfinished read-back of an earlier update");
        if (row.ramdumpAdjust != 0) {
            WriteFile(box.device() + "/devices/" + kSerial + "/ramdump-adjust", std::to_string(row.ramdumpAdjust));
        }
        if (row.fetchAdjust != 0) {
            WriteFile(box.device() + "/devices/" + kSerial + "/fetch-adjust", std::to_string(row.fetchAdjust));
        }
        if (row.staleReadOnlyDump) {
            WriteFile(box.work() + "/dump.part", Bytes(0x123456, 9));
            ::chmod((box.work() + "/dump.part").c_str(), 0444);
        }
        const std::map<std::string, std::string> before = ReadNV(box, kSerial);

        RunResult run = Update(box);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 2) << run.out;
        EXPECT_TRUE(HasLineStartingWith(run, row.logPrefix)) << row.logPrefix << "\n" << run.out;

        EXPECT_FALSE(Exists(box.work() + "/efs.img")) << "an NV image file without the partition's content";
        EXPECT_FALSE(Exists(box.work() + "/efs.img.partial"));
        EXPECT_EQ(Exists(box.work() + "/dump.part"), row.staleReadOnlyDump);
        // The update refuses to go on: no stage command, no NV write, nothing else changes the device.
        EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
        EXPECT_EQ(ReadNV(box, kSerial), before);
        // The partitions that could be saved are complete copies.
        for (const auto& entry : before) {
            if (entry.first == "efs") continue;
            const std::string file = box.work() + "/" + entry.first + ".img";
            if (row.onlyEfs) {
                EXPECT_TRUE(Exists(file) && ReadFile(file) == entry.second) << entry.first;
            } else {
                EXPECT_FALSE(Exists(file)) << entry.first;
            }
        }
    }
}

// ---- restore and backup ----

struct RestoreCase {
    std::string name, version, layout;
    bool apNvUpdate;
    bool olderBackup;  // an nv_backup of an earlier update, with a link that points out of it
};

class NVRestore : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(NVRestore, WritesTheSavedFilesBackThenMovesThemIntoABackup) {
    const RestoreCase& c = GetParam();
    SandboxOptions options;
    options.device.version = c.version;
    options.device.layout = c.layout;
    options.device.apNvUpdate = c.apNvUpdate;
    Sandbox box(options);
    const std::string outside = box.root() + "/outside";
    if (c.olderBackup) {
        WriteFile(box.work() + "/nv_backup/efs.img", "older backup");
        WriteFile(box.work() + "/nv_backup/notes/old.txt", "older notes");
        WriteFile(outside + "/keep.img", "not part of any backup");
        WriteFile(outside + "/nested/keep.img", "not part of any backup either");
        // A folder link, which the program sees as a reparse point. (Wine 8 shows a link to a file as a plain file
        // and deletes through it, so a file link cannot be checked here.)
        fs::create_directory_symlink(outside, box.work() + "/nv_backup/linked_folder");
    }
    const std::map<std::string, std::string> before = ReadNV(box, kSerial);
    ASSERT_EQ(before.size(), 7u);

    RunResult run = Update(box);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out;

    // After the stage lists: every NV partition written from its saved file, then the NV update image.
    std::vector<std::string> nv = SplitFlow(box, Flow::Update).nv;
    std::vector<std::string> wantUpdate;
    if (c.apNvUpdate) {
        wantUpdate = {"flash ap_nv_update " + Dos(box.release()) + "\\images\\nv\\update-ap-nv.img",
                      "oem update_ap_nv"};
    }
    ASSERT_EQ(nv.size(), before.size() + wantUpdate.size()) << Show(nv);
    EXPECT_EQ(std::vector<std::string>(nv.end() - static_cast<std::ptrdiff_t>(wantUpdate.size()), nv.end()),
              wantUpdate);
    std::multiset<std::string> restored(nv.begin(), nv.begin() + static_cast<std::ptrdiff_t>(before.size()));
    std::multiset<std::string> want;
    for (const auto& entry : before) want.insert("flash " + entry.first + " " + entry.first + ".img");
    EXPECT_EQ(restored, want) << Show(nv);

    // The backup holds exactly the saved files, byte for byte; the older one is gone, and what its links pointed
    // to is untouched.
    std::set<std::string> wantBackup;
    for (const auto& entry : before) wantBackup.insert(entry.first + ".img");
    std::set<std::string> backup = Entries(box.work() + "/nv_backup");
    // Wine cannot remove a folder link without acting on its target, so the link itself may stay behind.
    backup.erase("linked_folder");
    EXPECT_EQ(backup, wantBackup);
    for (const auto& entry : before) {
        EXPECT_TRUE(ReadFile(box.work() + "/nv_backup/" + entry.first + ".img") == entry.second) << entry.first;
        EXPECT_FALSE(Exists(box.work() + "/" + entry.first + ".img")) << entry.first;
        // boot_info is wiped by the update's finish on these bootloaders; every other NV partition keeps its bytes.
        if (entry.first != "boot_info") {
            EXPECT_TRUE(ReadFile(box.PartitionPath(kSerial, entry.first)) == entry.second) << entry.first;
        }
    }
    EXPECT_EQ(Leftovers(box), std::vector<std::string>{});
    if (c.olderBackup) {
        EXPECT_EQ(ReadFile(outside + "/keep.img"), "not part of any backup");
        EXPECT_EQ(ReadFile(outside + "/nested/keep.img"), "not part of any backup either");
        EXPECT_TRUE(run.Has("remove exist directory: nv_backup")) << run.out;
    } else {
        EXPECT_FALSE(run.Has("remove exist directory: nv_backup"));
    }

    // "backup nv files:" and then one line per file, numbered from 1 (the order of the names is not defined).
    const std::vector<std::string> lines = run.Lines();
    const auto header = std::find(lines.begin(), lines.end(), "backup nv files:");
    ASSERT_NE(header, lines.end()) << run.out;
    ASSERT_GE(static_cast<std::size_t>(lines.end() - header), 1 + before.size()) << run.out;
    const std::regex moved(R"((\d+): (\S+) --> nv_backup\\(\S+) )");
    std::set<std::string> indexes, files;
    for (auto line = header + 1; line != header + 1 + before.size(); ++line) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(*line, m, moved)) << *line;
        EXPECT_EQ(m[2].str(), m[3].str()) << *line;
        indexes.insert(m[1].str());
        files.insert(m[2].str());
    }
    EXPECT_EQ(files, wantBackup);
    std::set<std::string> wantIndexes;
    for (std::size_t i = 1; i <= before.size(); ++i) wantIndexes.insert(std::to_string(i));
    EXPECT_EQ(indexes, wantIndexes);
}

INSTANTIATE_TEST_SUITE_P(Layouts, NVRestore,
                         ::testing::Values(RestoreCase{"new_layout_fetch", "0.5", "new", true, true},
                                           RestoreCase{"old_layout_readback", "0.4", "old", false, false}),
                         [](const ::testing::TestParamInfo<RestoreCase>& info) { return info.param.name; });

// The device answers the layout query differently at restore time (a release that moves it to the other layout): the
// restore follows the later answer, writes the factory actions only for the partitions that were not saved, names
// the saved files it did not write back and keeps copies of them that outlive the backup; the flow finishes as usual.
TEST(NVRestoreLayoutChange, FollowsTheLaterAnswerAndKeepsWhatItCouldNotWrite) {
    SandboxOptions options;
    options.device.version = "0.5";
    // The run number of the restore's layout query, from a clean update.
    int restoreQuery = 0;
    {
        Sandbox probe(options, "probe");
        RunResult run = Update(probe);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        int seen = 0;
        for (const vdev::JournalEntry& e : probe.Journal()) {
            if (e.tool == "fastboot" && Joined(e.args) == "getvar partition-size:a_ap_nv" && ++seen == 2) {
                restoreQuery = e.run;
            }
        }
        ASSERT_GT(restoreQuery, 0);
    }
    Sandbox box(options);
    // The device now answers for the old layout, and accepts its erases.
    box.WriteFaults({"#" + std::to_string(restoreQuery) +
                         "\t0\tpartition-size:a_ap_nv: 0x0000000000040000\\r\\nFinished. Total time: 0.001s\\r\\n",
                     "fastboot erase ?_ap_nv\t0\tErasing    OKAY [  0.001s]\\r\\nFinished. Total time: 0.001s\\r\\n"});
    const std::map<std::string, std::string> before = ReadNV(box, kSerial);
    RunResult run = Update(box);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out;

    const FlowParts parts = SplitFlow(box, Flow::Update);
    EXPECT_EQ(parts.stage1.size() + parts.stage2.size(), 24u);
    EXPECT_EQ(std::multiset<std::string>(parts.nv.begin(), parts.nv.end()),
              (std::multiset<std::string>{"flash boot_info boot_info.img", "flash dramtrain dramtrain.img",
                                          "flash efs efs.img", "flash efsbk efsbk.img", "flash env env.img",
                                          "erase a_ap_nv", "erase b_ap_nv"}))
        << Show(parts.nv);
    // The 0.5 finish: user data, boot_info, reboot.
    EXPECT_EQ(parts.finish, (std::vector<std::string>{"erase userdata", "erase boot_info", "reboot"}));
    EXPECT_TRUE(
        run.Has("saved NV image files not written back (the device now has the other NV layout): ap_nv.img, "
                "ap_nv_bk.img"))
        << run.out;
    const std::vector<std::string> folders = UnrestoredFolders(box);
    ASSERT_EQ(folders.size(), 1u) << run.out;
    EXPECT_EQ(Entries(folders[0]), (std::set<std::string>{"ap_nv.img", "ap_nv_bk.img", "nv_origin.txt"}));
    for (const char* name : {"ap_nv", "ap_nv_bk"}) {
        EXPECT_TRUE(ReadFile(folders[0] + "/" + name + ".img") == before.at(name)) << name;
    }
    // nv_backup holds every saved file, as after any complete restore.
    for (const auto& entry : before) {
        EXPECT_TRUE(ReadFile(box.work() + "/nv_backup/" + entry.first + ".img") == entry.second) << entry.first;
    }
}

}  // namespace
}  // namespace e2e
