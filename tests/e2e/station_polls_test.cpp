// How often the station lists the devices: less often while every device it sees has a run under way, since each
// list briefly holds every device (one process per USB device on a real host).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "flow_support.h"
#include "harness.h"
#include "station_support.h"

namespace e2e {
namespace {

// While its only device runs, the station polls every 3 s, not every second; the run needs one device list of its
// own, since its device is listed at once.
TEST(StationPolls, SparserWhileEveryDeviceRuns) {
    Sandbox box;
    WriteFile(box.device() + "/transfer-rate", "250K\n");  // each 1 MiB transfer takes 4 s
    RunResult run = RunStation(box, {"update", Dos(box.release())}, WhenRecorded(box, 1));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const std::string station = Dos(box.work());  // the station polls from its working folder
    const std::string runFolder = station + "\\station\\ZQ0001";
    const std::vector<vdev::JournalEntry> journal = box.Journal();
    std::size_t first = journal.size(), last = 0;
    int ownPolls = 0;
    for (std::size_t i = 0; i < journal.size(); ++i) {
        if (journal[i].cwd != runFolder) continue;
        first = std::min(first, i);
        last = i;
        ownPolls += journal[i].args == std::vector<std::string>{"devices"};
    }
    EXPECT_EQ(ownPolls, 1);
    int stationPolls = 0;
    for (std::size_t i = first; i < last; ++i) {
        stationPolls += journal[i].cwd == station && journal[i].args == std::vector<std::string>{"devices"};
    }
    const std::optional<Record> record = RecordOf(Records(box), "ZQ0001");
    ASSERT_TRUE(record && record->result == "PASS") << Show(RecordLines(box));
    const double elapsed = std::stod(record->elapsed);
    EXPECT_GT(elapsed, 12.0) << "the transfers alone take longer";
    EXPECT_LE(stationPolls, elapsed / 3 + 2) << "polls during a run of " << elapsed << " s";
    EXPECT_GE(stationPolls, 2) << "arrivals are still looked for";
}

}  // namespace
}  // namespace e2e
