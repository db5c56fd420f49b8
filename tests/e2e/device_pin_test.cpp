// Every run of a flow is pinned to the device the wait confirmed: a second device showing up later, a stale choice in
// the operator's environment or an unusable device listed first never moves a later run away from it, and a device
// listed without a serial cannot be pinned.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "flow_support.h"
#include "harness.h"
#include "messages.h"

namespace e2e {
namespace {

struct PinCase {
    std::string name;
    std::vector<std::string> polls;
    std::map<std::string, std::string> env;  // the operator's own environment
};
void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }

class PinnedSerial : public ::testing::TestWithParam<PinCase> {};

// ZQ0001 is the device a run would address by default (first by serial). The wait confirms ZQ0002; a second device
// showing up afterwards, or a stale choice in the operator's environment, must not move any later run away from it.
// The whole update runs, so that every kind of device command is seen going to ZQ0002.
TEST_P(PinnedSerial, LaterRunsAddressTheConfirmedDevice) {
    const PinCase& c = GetParam();
    Sandbox box;
    box.AddDevice({"ZQ0002"});
    box.WritePolls(c.polls);
    const std::string untouched = ReadFile(box.PartitionPath("ZQ0001", "b_bl2"));
    RunOptions run;
    run.args = {"update", Dos(box.release())};
    run.env = c.env;
    RunResult r = box.Run(run);

    EXPECT_EQ(r.exitCode, kDone) << r.out << r.err;
    std::vector<vdev::JournalEntry> journal = box.Journal();
    ASSERT_GE(journal.size(), 2u) << r.out;
    EXPECT_EQ(journal[0].args, std::vector<std::string>{"devices"});
    std::set<std::string> commands;
    for (size_t i = 1; i < journal.size(); ++i) {
        EXPECT_NE(journal[i].args, std::vector<std::string>{"devices"}) << "the count is not taken again";
        EXPECT_EQ(journal[i].serial, "ZQ0002") << "run " << journal[i].run;
        if (!journal[i].args.empty()) commands.insert(journal[i].args[0]);
    }
    EXPECT_EQ(commands, (std::set<std::string>{"getvar", "fetch", "flash", "erase", "set_active", "reboot"}));
    EXPECT_TRUE(box.PartitionHoldsImage("ZQ0002", "b_bl2", box.release() + "/images/boot/bl2.img"));
    EXPECT_EQ(ReadFile(box.PartitionPath("ZQ0001", "b_bl2")), untouched);
}

INSTANTIATE_TEST_SUITE_P(Serials, PinnedSerial,
                         ::testing::Values(PinCase{"SecondDeviceShowsUpLater", {"ZQ0002", "ZQ0001 ZQ0002"}, {}},
                                           PinCase{"UnusableDeviceListedFirst", {"???????????? ZQ0002"}, {}},
                                           PinCase{"StaleChoiceInEnvironment",
                                                   {"ZQ0002"},
                                                   {{"ANDROID_SERIAL", "ZQ0001"}, {"FASTBOOT_DEVICE", "ZQ0001"}}}),
                         [](const ::testing::TestParamInfo<PinCase>& info) { return info.param.name; });

// A usable device line without a serial cannot be pinned: the run stops before any device command.
TEST(DevicePin, EmptySerialStopsTheRun) {
    Sandbox box;
    box.WriteFaults({"fastboot devices\t0\t\\t fastboot\\r\\n"});
    RunResult run = Update(box);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_TRUE(
        run.Has("the attached device is listed without a serial, so the run cannot be pinned to it; nothing "
                "was written to the device"))
        << run.out;
    EXPECT_EQ(box.FlowCommands(), std::vector<std::string>{});
    EXPECT_FALSE(run.Has("Device connected"));
}

}  // namespace
}  // namespace e2e
