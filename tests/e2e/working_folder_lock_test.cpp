// The working folder is held by one run at a time: a second downloader started in it ends at once.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "flow_support.h"
#include "harness.h"

namespace e2e {
namespace {

std::string Joined(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& p : parts) joined += (joined.empty() ? "" : " ") + p;
    return joined;
}

// A second downloader started in the same working folder ends at once, sending nothing; the first one is unharmed.
TEST(WorkingFolderLock, SecondInstanceIsRefused) {
    Sandbox box;
    const std::map<std::string, std::string> before = ReadNV(box, kSerial);
    // The first run waits a few polls for its device, holding the folder meanwhile.
    box.WritePolls({"-", "-", "-", "-", "-", kSerial});
    RunResult first;
    std::thread firstRun([&] { first = Update(box); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (box.Journal().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::size_t runsBefore = box.Journal().size();
    RunResult second = Update(box);
    const std::size_t runsAfter = box.Journal().size();
    firstRun.join();

    EXPECT_EQ(second.exitCode, 2) << second.out;
    const std::string busy = "another run is using this folder: " + Dos(box.work());
    EXPECT_EQ(second.Body(), (std::vector<std::string>{busy, "RESULT: FAIL (exit status 2): " + busy}));
    // Every run between the two counts is the first instance's device poll.
    for (const vdev::JournalEntry& e : box.Journal()) {
        if (static_cast<std::size_t>(e.run) > runsBefore && static_cast<std::size_t>(e.run) <= runsAfter) {
            EXPECT_EQ(Joined(e.args), "devices");
        }
    }
    EXPECT_EQ(first.exitCode, 0) << first.out;
    for (const auto& [name, bytes] : before) {
        if (name != "boot_info") {
            EXPECT_TRUE(ReadFile(box.PartitionPath(kSerial, name)) == bytes) << name;
        }
    }
    // The lock is the system's: after both ended, a new run in the folder starts as usual.
    EXPECT_EQ(Update(box).exitCode, 0);
}

}  // namespace
}  // namespace e2e
