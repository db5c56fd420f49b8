// The device's download limit: the lists' -S size follows what the device accepts per transfer. Each case states
// what the tools received through the journal.
#include <gtest/gtest.h>

#include <algorithm>

#include "flow_support.h"
#include "harness.h"
#include "messages.h"

namespace e2e {
namespace {

std::size_t countOf(const std::vector<std::string>& list, const std::string& item) {
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), item));
}

// The lists' "-S 128M" becomes the device's own limit when it is smaller, in both flows; a query that fails or a
// limit at least that large leaves the lists as written; without the mend the device refuses the piece.
TEST(DownloadLimit, ListsFollowTheDevicesLimit) {
    const std::string refusedQuery =
        "fastboot getvar max-download-size\t0\tgetvar:max-download-size FAILED (remote: 'Partition is not "
        "existed')\\r\\nFinished. Total time: 0.001s\\r\\n";
    struct Row {
        const char* label;
        const char* flow;
        std::string limit;  // device file max-download-size; empty: none
        std::string fault;
        std::string piece;  // the -S the system image is flashed with
        int exitCode;
        std::string line;  // the log line about the limit; empty: none
    } rows[] = {
        {"all_64M", "all", "0x4000000", "", "64M", 0,
         "the device accepts at most 64 MiB per transfer: system_sys is sent in pieces of that size"},
        {"update_1M", "update", "1048576", "", "1M", 0,
         "the device accepts at most 1 MiB per transfer: system_sys is sent in pieces of that size"},
        {"update_none", "update", "", "", "128M", 0, ""},
        {"all_large", "all", "0x10000000", "", "128M", 0, ""},
        // The query refused: today's lists, and a device that takes no piece above 512 KiB refuses the 1 MiB image.
        {"all_refused", "all", "524288", refusedQuery, "128M", 2, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Sandbox box({}, row.label);
        if (!row.limit.empty()) WriteFile(box.device() + "/devices/ZQ0001/max-download-size", row.limit + "\n");
        if (!row.fault.empty()) box.WriteFaults({row.fault});
        RunResult run = box.Run({{row.flow, Dos(box.release())}});
        EXPECT_EQ(run.exitCode, row.exitCode) << run.out;

        const std::string slot = std::string(row.flow) == "all" ? "a" : "b";
        const std::string image = Dos(box.release()) + "\\images\\linux\\ramdisk.img";
        const std::string flashed = "flash " + slot + "_system_sys -S " + row.piece + " " + image;
        const std::vector<std::string> commands = box.FlowCommands();
        EXPECT_EQ(countOf(commands, "getvar max-download-size"), 1u) << Show(commands);
        const auto query = std::find(commands.begin(), commands.end(), "getvar max-download-size");
        const auto firstFlash = std::find_if(commands.begin(), commands.end(),
                                             [](const std::string& c) { return c.rfind("flash ", 0) == 0; });
        EXPECT_LT(query - commands.begin(), firstFlash - commands.begin()) << "asked before the first flash";
        EXPECT_EQ(countOf(commands, flashed), 1u) << Show(commands);
        EXPECT_TRUE(run.Has("fastboot.exe " + flashed)) << run.out;
        if (row.line.empty()) {
            EXPECT_EQ(run.out.find("per transfer"), std::string::npos) << run.out;
        } else {
            EXPECT_TRUE(run.Has(row.line)) << run.out;
        }
        if (row.exitCode == 0) {
            EXPECT_TRUE(
                box.PartitionHoldsImage("ZQ0001", slot + "_system_sys", box.release() + "/images/linux/ramdisk.img"));
        } else {
            EXPECT_EQ(commands.back(), flashed) << "the refused piece ends the list";
            EXPECT_TRUE(run.Has(FailResultLine(
                2, "ZQ0001",
                "flash a_system_sys: device said 'Requested download size is more than max allowed'; re-plug to "
                "retry; command: flash a_system_sys -S 128M " +
                    image)))
                << run.out;
        }
    }
}

// A limit below 1 MiB would send a release in pieces too small to finish on a real link: the run stops before
// anything is written, in both flows, and the update deletes its fresh save as after any stop before the first write.
TEST(DownloadLimit, ALimitBelowOneMiBWritesNothing) {
    struct Row {
        const char* label;
        const char* flow;
        const char* limit;  // device file max-download-size
        const char* shown;  // the limit in the line, in bytes
    } rows[] = {
        {"all_1", "all", "1", "1"},
        {"update_4096", "update", "4096", "4096"},
        {"update_just_below", "update", "0xFFFFF", "1048575"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Sandbox box({}, row.label);
        const std::map<std::string, std::string> nv = ReadNV(box, "ZQ0001");
        WriteFile(box.device() + "/devices/ZQ0001/max-download-size", std::string(row.limit) + "\n");
        RunResult run = box.Run({{row.flow, Dos(box.release())}});
        EXPECT_EQ(run.exitCode, kNotDone) << run.out;
        const std::string line = std::string("device ZQ0001 reports a transfer limit of ") + row.shown +
                                 " bytes: too small to send a release; nothing was written";
        EXPECT_TRUE(run.Has(line)) << run.out;
        EXPECT_TRUE(run.Has(FailResultLine(kNotDone, "ZQ0001", line))) << run.out;
        const std::vector<std::string> commands = box.FlowCommands();
        EXPECT_EQ(commands.back(), "getvar max-download-size") << Show(commands);
        EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
        EXPECT_EQ(ReadNV(box, "ZQ0001"), nv);
        EXPECT_FALSE(Exists(box.work() + "/nv_origin.txt"));
        for (const auto& entry : nv) EXPECT_FALSE(Exists(box.work() + "/" + entry.first + ".img")) << entry.first;
        EXPECT_EQ(UnrestoredFolders(box), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace e2e
