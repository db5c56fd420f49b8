// The read-back after the NV write-back: a device that does not store what it was sent is caught, in the update
// and in restore-nv.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "flow_support.h"
#include "harness.h"

namespace e2e {
namespace {

const char* const kFolder = "20261216-140509_ZQ0001";

// A device that does not store what it was sent (the flash of efs exits 0, the partition holds other bytes) is caught
// by the read-back after the write-back: in the update (exit 2, a kept copy equal to the original, no finishing
// command, no temporary file left) and in restore-nv (exit 2, nothing recorded as written back).
TEST(NVVerify, WrongBytesStoredAreCaught) {
    {
        Sandbox box({}, "update");
        const std::map<std::string, std::string> before = ReadNV(box, kSerial);
        WriteFile(box.device() + "/devices/" + kSerial + "/flash-stores-wrong", "efs\n");
        RunResult run = Update(box);
        EXPECT_EQ(run.exitCode, 2) << run.out;
        EXPECT_TRUE(run.Has("NV data on the device differs from the saved copy: efs")) << run.out;
        EXPECT_FALSE(run.Has("NV data verified on the device: 7 partitions")) << run.out;
        const std::vector<std::string> folders = UnrestoredFolders(box);
        ASSERT_EQ(folders.size(), 1u) << run.out;
        for (const auto& [partition, bytes] : before) {
            EXPECT_TRUE(ReadFile(folders[0] + "/" + partition + ".img") == bytes) << partition;
            EXPECT_FALSE(Exists(box.work() + "/" + partition + ".verify.img")) << partition;
        }
        const FlowParts parts = SplitFlow(box, Flow::Update);
        EXPECT_EQ(parts.finish, std::vector<std::string>{});
        // Each partition written from its file was read back into a temporary file and nothing else.
        std::set<std::string> readBack;
        for (const vdev::JournalEntry& e : box.Journal()) {
            if (e.tool == "fastboot" && e.args.size() == 3 && e.args[0] == "fetch" &&
                e.args[2] == e.args[1] + ".verify.img") {
                readBack.insert(e.args[1]);
            }
        }
        std::set<std::string> want;
        for (const auto& entry : before) want.insert(entry.first);
        EXPECT_EQ(readBack, want);
    }
    {
        Sandbox box({}, "restore_nv");
        const std::map<std::string, std::string> before = ReadNV(box, kSerial);
        MakeKeptFolder(box, kFolder, kSerial, {{"efs.img", before.at("efs")}, {"env.img", before.at("env")}});
        WriteFile(box.device() + "/devices/" + kSerial + "/flash-stores-wrong", "efs");
        RunResult run = RestoreNV(box, {kFolder});
        EXPECT_EQ(run.exitCode, 2) << run.out;
        EXPECT_TRUE(run.Has("NV data on the device differs from the saved copy: efs")) << run.out;
        EXPECT_FALSE(Exists(box.work() + "/nv_unrestored/written-back.txt"));
    }
}

}  // namespace
}  // namespace e2e
