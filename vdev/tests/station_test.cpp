// A station: several devices on one device folder, driven by concurrent tool processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "journal.h"
#include "vdev_test_support.h"

namespace vdevtest {
namespace {

TEST(Station, ConcurrentRunsShareTheCountersSafely) {
    VdevTree tree;
    const std::vector<std::string> serials = {"Z1", "Z2", "Z3"};
    for (const auto& serial : serials) tree.AddDevice(serial, "0.9", "A", {{"boot", std::string(4096, '\0')}});
    WriteFile(tree.work / "x.img", Pattern(3000, 1));
    const int kRuns = 50;

    // Three device runners and a poller, as a station drives them.
    std::vector<std::thread> workers;
    for (std::size_t worker = 0; worker <= serials.size(); ++worker) {
        workers.emplace_back([&, worker] {
            auto env = tree.env;
            if (worker < serials.size()) env["FASTBOOT_DEVICE"] = serials[worker];
            for (int i = 0; i < kRuns; ++i) {
                const std::vector<std::string> args = worker == serials.size() ? std::vector<std::string>{"devices"}
                                                      : i % 2 == 0 ? std::vector<std::string>{"getvar", "version"}
                                                                   : std::vector<std::string>{"flash", "boot", "x.img"};
                RunProgram(VDEV_FASTBOOT, args, env, tree.work);
            }
        });
    }
    for (auto& w : workers) w.join();

    const int total = kRuns * static_cast<int>(workers.size());
    EXPECT_EQ(ReadFile(tree.dev / "runs"), std::to_string(total) + "\n");
    const std::string raw = ReadFile(tree.dev / "journal");
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), total);
    const auto journal = vdev::ReadJournal(tree.dev.string());
    ASSERT_EQ(journal.size(), static_cast<std::size_t>(total));
    std::set<int> runs;
    std::map<std::string, int> perSerial;
    for (const auto& entry : journal) {
        runs.insert(entry.run);
        ++perSerial[entry.serial];
        EXPECT_EQ(entry.tool, "fastboot");
        EXPECT_EQ(entry.exit, 0) << entry.run;
        EXPECT_EQ(entry.cwd, tree.work.string());
        const std::size_t want = entry.serial.empty() ? 1 : entry.args[0] == "getvar" ? 2 : 3;
        EXPECT_EQ(entry.args.size(), want) << entry.run;
    }
    EXPECT_EQ(runs.size(), static_cast<std::size_t>(total));
    EXPECT_EQ(*runs.begin(), 1);
    EXPECT_EQ(*runs.rbegin(), total);
    EXPECT_EQ(perSerial, (std::map<std::string, int>{{"", kRuns}, {"Z1", kRuns}, {"Z2", kRuns}, {"Z3", kRuns}}));
}

}  // namespace
}  // namespace vdevtest
