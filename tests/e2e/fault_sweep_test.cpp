// Fault sweeps: every tool run of a flow fails in turn. The update never loses NV data (each NV partition keeps its
// bytes on the device or has a byte-identical copy on the host), and the full flash never goes on after a command of
// an abort-policy list failed.
#include <gtest/gtest.h>

#include <set>

#include "flow_support.h"
#include "harness.h"

namespace e2e {
namespace {

// Runs are swept in slices so that ctest can spread them over the cores; each slice first counts the runs of a
// clean flow.
constexpr int kSliceSize = 8;
constexpr int kSlices = 8;

int CleanRunCount(const std::vector<std::string>& args, const std::string& label) {
    Sandbox box({}, label);
    RunResult run = box.Run({{args[0], Dos(box.release())}});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    return static_cast<int>(box.Journal().size());
}

class UpdateFaultSweep : public ::testing::TestWithParam<int> {};

TEST_P(UpdateFaultSweep, NoNVDataIsLost) {
    const int total = CleanRunCount({"update"}, "clean");
    ASSERT_LE(total, kSliceSize * kSlices) << "the sweep no longer covers every run";
    for (int index = GetParam() * kSliceSize + 1; index <= std::min(total, (GetParam() + 1) * kSliceSize); ++index) {
        SCOPED_TRACE("fault in run " + std::to_string(index));
        Sandbox box({}, "run" + std::to_string(index));
        std::map<std::string, std::string> before = ReadNV(box, "ZQ0001");
        box.WriteFaults({"#" + std::to_string(index) + kInjected});
        RunResult run = box.Run({{"update", Dos(box.release())}});
        EXPECT_FALSE(run.timedOut);
        std::map<std::string, std::string> after = ReadNV(box, "ZQ0001");
        for (const auto& entry : before) {
            const std::string& name = entry.first;
            // On the device, or a byte-identical copy in the working folder, nv_backup or nv_unrestored.
            EXPECT_TRUE(after[name] == entry.second || KeptInWork(box, name, entry.second)) << name << " lost\n"
                                                                                            << run.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Slices, UpdateFaultSweep, ::testing::Range(0, kSlices));

class FullFlowFaultSweep : public ::testing::TestWithParam<int> {};

TEST_P(FullFlowFaultSweep, NothingRunsAfterABreak) {
    const int total = CleanRunCount({"all"}, "clean");
    ASSERT_LE(total, kSliceSize * kSlices) << "the sweep no longer covers every run";
    const std::set<std::string> bestEffort = {"erase ap_nv_update", "erase userdata", "reboot"};
    for (int index = GetParam() * kSliceSize + 1; index <= std::min(total, (GetParam() + 1) * kSliceSize); ++index) {
        SCOPED_TRACE("fault in run " + std::to_string(index));
        Sandbox box({}, "run" + std::to_string(index));
        box.WriteFaults({"#" + std::to_string(index) + kInjected});
        RunResult run = box.Run({{"all", Dos(box.release())}});
        EXPECT_FALSE(run.timedOut);
        bool broken = false;
        for (const vdev::JournalEntry& entry : box.Journal()) {
            if (entry.tool != "fastboot" || entry.args.empty()) continue;
            std::string joined;
            for (const std::string& a : entry.args) joined += (joined.empty() ? "" : " ") + a;
            const bool changing = IsDeviceChange(entry.args);
            if (broken && changing) ADD_FAILURE() << "ran after the break: " << joined << "\n" << run.out;
            if (entry.exit != 0 && changing && !bestEffort.count(joined)) broken = true;
        }
        if (broken) {
            EXPECT_EQ(run.exitCode, 2);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Slices, FullFlowFaultSweep, ::testing::Range(0, kSlices));

}  // namespace
}  // namespace e2e
