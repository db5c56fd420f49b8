// A station: several devices on one device folder, plugging in and out on a schedule, driven by concurrent tool
// processes over a USB link that takes time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "journal.h"
#include "vdev_test_support.h"

namespace vdevtest {
namespace {

const std::string kVersion = "version: 0.9\r\nFinished. Total time: 0.001s\r\n";

// One run of a schedule scenario: `serial` goes into FASTBOOT_DEVICE (empty: unset); `devices` runs compare their
// listing, all others their standard error.
struct Step {
    std::string serial;
    std::vector<std::string> args;
    int exit;
    std::string text;
};

void play(VdevTree& tree, const std::vector<Step>& steps) {
    int index = 0;
    for (const auto& s : steps) {
        std::string label = "step " + std::to_string(++index) + ": " + s.serial;
        for (const auto& a : s.args) label += " " + a;
        SCOPED_TRACE(label);
        if (s.serial.empty()) {
            tree.env.erase("FASTBOOT_DEVICE");
        } else {
            tree.env["FASTBOOT_DEVICE"] = s.serial;
        }
        const auto r = s.args[0] == "ramdump" ? tree.Qdump(s.args) : tree.Fastboot(s.args);
        EXPECT_EQ(r.exit, s.exit);
        EXPECT_EQ(s.args[0] == "devices" ? r.out : r.err, s.text);
    }
}

std::string listed(const std::string& serials) {
    std::string out;
    for (std::size_t start = 0; start < serials.size();) {
        const auto end = std::min(serials.find(' ', start), serials.size());
        out += serials.substr(start, end - start) + "\t fastboot\r\n";
        start = end + 1;
    }
    return out;
}

const std::vector<std::string> kDevices = {"devices"};
const std::vector<std::string> kGetvar = {"getvar", "version"};
const std::vector<std::string> kReboot = {"reboot"};
const std::string kRebooted = "Rebooting    OKAY [  0.001s]\r\nFinished. Total time: 0.001s\r\n";

TEST(Schedule, AppearAtTheNthDevicesRun) {
    VdevTree tree;
    tree.AddDevice("Z1", "0.9", "A", {});
    tree.AddDevice("Z0", "0.9", "A", {});
    WriteFile(tree.dev / "devices" / "Z0" / "appear-at", "3\n");
    const std::string absent = "fastboot: error: no device with serial 'Z0'\r\n";
    play(tree,
         {
             {"Z0", kGetvar, 1, absent},
             {"Z0", {"ramdump", "0x40000020", "10", "d.part"}, 1, "qdump64: error: no device with serial 'Z0'\r\n"},
             {"", kDevices, 0, listed("Z1")},
             {"", kDevices, 0, listed("Z1")},
             {"Z0", kGetvar, 1, absent},
             {"", kDevices, 0, listed("Z0 Z1")},
             {"Z0", kGetvar, 0, kVersion},
             {"", kDevices, 0, listed("Z0 Z1")},
         });
    EXPECT_FALSE(fs::exists(tree.work / "d.part"));
    EXPECT_EQ(ReadFile(tree.dev / "devices.polls"), "4\n");

    // Without a serial the host tool takes the first device plugged in: Z1 until Z0 appears.
    VdevTree pick;
    pick.AddDevice("Z1", "1.1", "A", {});
    pick.AddDevice("Z0", "0.0", "A", {});
    WriteFile(pick.dev / "devices" / "Z0" / "appear-at", "1");
    play(pick, {{"", kGetvar, 0, "version: 1.1\r\nFinished. Total time: 0.001s\r\n"},
                {"", kDevices, 0, listed("Z0 Z1")},
                {"", kGetvar, 0, "version: 0.0\r\nFinished. Total time: 0.001s\r\n"}});
    const auto journal = vdev::ReadJournal(pick.dev.string());
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].serial, "Z1");
    EXPECT_EQ(journal[2].serial, "Z0");

    VdevTree none;
    none.AddDevice("Z0", "0.9", "A", {});
    WriteFile(none.dev / "devices" / "Z0" / "appear-at", "2");
    play(none, {{"", kGetvar, 1, "fastboot: error: no device\r\n"}});
}

TEST(Schedule, LeaveOnRebootAndReturnAfter) {
    const std::string absent = "fastboot: error: no device with serial 'Z1'\r\n";
    VdevTree gone;
    gone.AddDevice("Z1", "0.9", "A", {});
    gone.AddDevice("Z2", "0.9", "A", {});
    WriteFile(gone.dev / "devices" / "Z1" / "leave-on-reboot", "");
    play(gone, {
                   {"", kDevices, 0, listed("Z1 Z2")},
                   {"Z2", kReboot, 0, kRebooted},  // only the marked device leaves
                   {"", kDevices, 0, listed("Z1 Z2")},
                   {"Z1", kReboot, 0, kRebooted},
                   {"", kDevices, 0, listed("Z2")},
                   {"Z1", kGetvar, 1, absent},
                   {"Z1", kReboot, 1, absent},
                   {"", kDevices, 0, listed("Z2")},
                   {"", kDevices, 0, listed("Z2")},
               });

    // Re-plugged two `devices` runs after the reboot, and then able to leave again.
    VdevTree back;
    back.AddDevice("Z1", "0.9", "A", {});
    WriteFile(back.dev / "devices" / "Z1" / "leave-on-reboot", "return-after 2\n");
    play(back, {
                   {"", kDevices, 0, listed("Z1")},
                   {"Z1", kReboot, 0, kRebooted},
                   {"Z1", kGetvar, 1, absent},
                   {"", kDevices, 0, ""},
                   {"Z1", kGetvar, 1, absent},
                   {"", kDevices, 0, listed("Z1")},
                   {"Z1", kGetvar, 0, kVersion},
                   {"Z1", kReboot, 0, kRebooted},
                   {"", kDevices, 0, ""},
                   {"", kDevices, 0, listed("Z1")},
                   {"", kDevices, 0, listed("Z1")},
               });
    EXPECT_FALSE(fs::exists(back.dev / "devices" / "Z1" / "left-at"));
    EXPECT_EQ(ReadFile(back.dev / "devices" / "Z1" / "reboots"), "2\n");
}

TEST(Schedule, PollsScriptOverridesAndTyposFailLoudly) {
    // A polls script alone decides the listing; every device folder keeps serving commands.
    VdevTree scripted;
    scripted.AddDevice("Z1", "0.9", "A", {});
    WriteFile(scripted.dev / "devices" / "Z1" / "appear-at", "99");
    WriteFile(scripted.dev / "devices" / "Z1" / "leave-on-reboot", "");
    WriteFile(scripted.dev / "polls", "-\nZ1\n");
    play(scripted, {{"Z1", kGetvar, 0, kVersion},
                    {"", kDevices, 0, ""},
                    {"Z1", kReboot, 0, kRebooted},
                    {"", kDevices, 0, listed("Z1")},
                    {"Z1", kGetvar, 0, kVersion}});
    EXPECT_FALSE(fs::exists(scripted.dev / "devices" / "Z1" / "left-at"));

    const std::pair<std::string, std::string> typos[] = {
        {"appear-at", "three"}, {"leave-on-reboot", "return-after"}, {"leave-on-reboot", "come back after 2"}};
    for (const auto& [file, content] : typos) {
        SCOPED_TRACE(file + ": " + content);
        VdevTree tree;
        tree.AddDevice("Z1", "0.9", "A", {});
        WriteFile(tree.dev / "devices" / "Z1" / file, content);
        for (const auto& args : {kDevices, kGetvar}) {
            const auto r = tree.Fastboot(args);
            EXPECT_EQ(r.exit, 1);
            EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
        }
    }
}

TEST(Station, ConcurrentRunsShareTheCountersSafely) {
    VdevTree tree;
    const std::vector<std::string> serials = {"Z1", "Z2", "Z3"};
    for (const auto& serial : serials) tree.AddDevice(serial, "0.9", "A", {{"boot", std::string(4096, '\0')}});
    WriteFile(tree.work / "x.img", Pattern(3000, 1));
    // Present from the start, but its schedule is read under the lock by its own runs and by the poller.
    WriteFile(tree.dev / "devices" / "Z3" / "appear-at", "0");
    const int kRuns = 50;

    // Three device runners and a poller, as a station drives them.
    std::vector<std::thread> workers;
    for (std::size_t worker = 0; worker <= serials.size(); ++worker) {
        workers.emplace_back([&, worker] {
            auto env = tree.env;
            if (worker < serials.size()) env["FASTBOOT_DEVICE"] = serials[worker];
            for (int i = 0; i < kRuns; ++i) {
                const std::vector<std::string> args = worker == serials.size() ? kDevices
                                                      : i % 2 == 0             ? kGetvar
                                                                   : std::vector<std::string>{"flash", "boot", "x.img"};
                RunProgram(VDEV_FASTBOOT, args, env, tree.work);
            }
        });
    }
    for (auto& w : workers) w.join();

    const int total = kRuns * static_cast<int>(workers.size());
    EXPECT_EQ(ReadFile(tree.dev / "runs"), std::to_string(total) + "\n");
    EXPECT_EQ(ReadFile(tree.dev / "devices.polls"), std::to_string(kRuns) + "\n");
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

// Sleeps only ever last at least as long as asked, so a lower bound on the elapsed time cannot fail on a busy host.
TEST(Station, TransferRateDelaysTheDataCarryingCommands) {
    VdevTree tree;
    tree.AddDevice("ZQ1", "0.4", "A", {{"boot", Pattern(2000, 1)}});
    WriteFile(tree.work / "x.img", Pattern(1500, 2));
    ASSERT_EQ(tree.Control({"rate", tree.dev.string(), "5K"}).exit, 0);
    EXPECT_EQ(ReadFile(tree.dev / "transfer-rate"), "5000\n");

    struct Case {
        std::vector<std::string> args;
        int atLeastMs;  // bytes / 5000 per second
    };
    const Case cases[] = {
        {{"flash", "boot", "x.img"}, 300},
        {{"fetch", "boot", "boot.img"}, 400},
        {{"ramdump", "0x40000020", "3E8", "d.part"}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const auto start = std::chrono::steady_clock::now();
        const auto r = c.args[0] == "ramdump" ? tree.Qdump(c.args) : tree.Fastboot(c.args);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_GE(elapsed, std::chrono::milliseconds(c.atLeastMs));
    }

    // The setting is read by every transfer and only by transfers; a typo in it fails them loudly.
    WriteFile(tree.dev / "transfer-rate", "fast");
    EXPECT_EQ(tree.Fastboot({"getvar", "version"}).exit, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " with a bad rate");
        const auto r = c.args[0] == "ramdump" ? tree.Qdump(c.args) : tree.Fastboot(c.args);
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(r.err.find("transfer-rate"), std::string::npos) << r.err;
    }

    const std::pair<std::string, std::string> settings[] = {{"0", "0\n"}, {"250", "250\n"}, {"2m", "2000000\n"}};
    for (const auto& [given, stored] : settings) {
        ASSERT_EQ(tree.Control({"rate", tree.dev.string(), given}).exit, 0);
        EXPECT_EQ(ReadFile(tree.dev / "transfer-rate"), stored);
    }
    for (const std::string bad : {"", "5G", "-1", "1.5M"})
        EXPECT_EQ(tree.Control({"rate", tree.dev.string(), bad}).exit, 1) << bad;
    EXPECT_EQ(tree.Control({"rate", (tree.root / "nowhere").string(), "1M"}).exit, 1);
}

// One process per device: a pinned command holds its device for its whole run, transfer included; `devices` leaves
// out a held device; a command on a held or unplugged device prints the waiting line once and runs when it can.
TEST(UsbModel, OneProcessPerDevice) {
    VdevTree tree;
    tree.AddDevice("Z1", "0.9", "A", {{"boot", std::string(8000, '\0')}});
    tree.AddDevice("Z2", "0.9", "B", {});
    WriteFile(tree.work / "x.img", Pattern(8000, 1));
    ASSERT_EQ(tree.Control({"rate", tree.dev.string(), "5K"}).exit, 0);  // the flash takes 1.6 s
    ASSERT_EQ(tree.Control({"usb", tree.dev.string(), "20"}).exit, 0);
    EXPECT_EQ(ReadFile(tree.dev / "usb-model"), "20\n");

    auto pinned = [&](const std::string& serial, const std::vector<std::string>& args) {
        auto env = tree.env;
        env["FASTBOOT_DEVICE"] = serial;
        return RunProgram(VDEV_FASTBOOT, args, env, tree.work);
    };
    ToolResult flash;
    std::thread flashing([&] { flash = pinned("Z1", {"flash", "boot", "x.img"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(tree.Fastboot(kDevices).out, listed("Z2"));  // Z1 is held by the flash
    const auto waited = pinned("Z1", kGetvar);
    flashing.join();
    EXPECT_EQ(flash.exit, 0) << flash.err;
    EXPECT_EQ(waited.exit, 0);
    EXPECT_EQ(waited.err, "< waiting for Z1>\r\n" + kVersion);  // it ran once the flash had let go
    EXPECT_EQ(tree.Fastboot(kDevices).out, listed("Z1 Z2"));
    EXPECT_EQ(pinned("Z2", kGetvar).err, kVersion);  // a free device: no waiting line

    // An unplugged device: not listed, and a pinned command waits for it (the older waiting line here).
    ASSERT_EQ(tree.Control({"usb", tree.dev.string(), "20", "--old-waiting-line"}).exit, 0);
    WriteFile(tree.dev / "devices" / "Z2" / "unplugged", "");
    EXPECT_EQ(tree.Fastboot(kDevices).out, listed("Z1"));
    ToolResult late;
    std::thread waiting([&] { late = pinned("Z2", kGetvar); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::remove(tree.dev / "devices" / "Z2" / "unplugged");
    waiting.join();
    EXPECT_EQ(late.err, "< waiting for Z2 >\r\n" + kVersion);

    // Off: an unplugged device fails at once; the fault action "unplug" unplugs the run's device first.
    ASSERT_EQ(tree.Control({"usb", tree.dev.string(), "0"}).exit, 0);
    EXPECT_FALSE(fs::exists(tree.dev / "usb-model"));
    WriteFile(tree.dev / "faults", "fastboot getvar current-slot\t-\t\tunplug\n");
    const auto unplugged = pinned("Z2", {"getvar", "current-slot"});
    EXPECT_EQ(unplugged.exit, 1);
    EXPECT_EQ(unplugged.err, "fastboot: error: no device with serial 'Z2'\r\n");
    EXPECT_EQ(tree.Fastboot(kDevices).out, listed("Z1"));
    WriteFile(tree.dev / "usb-model", "soon\n");
    EXPECT_EQ(pinned("Z1", kGetvar).exit, 1);  // a typo fails loudly
}

// Two boards that report one serial (a `serial` file each): both listed under it; a pinned command reaches the first
// one it can open, the other one while the first is held, as the host tool does. The journal names the board.
TEST(UsbModel, TwoBoardsWithOneSerial) {
    VdevTree tree;
    tree.AddDevice("B1", "0.9", "A", {{"boot", std::string(8000, '\0')}});
    tree.AddDevice("B2", "0.9", "B", {{"boot", std::string(8000, '\0')}});
    tree.AddDevice("B3", "0.9", "A", {});
    WriteFile(tree.dev / "devices" / "B1" / "serial", "0123456789ABCDEF\n");
    WriteFile(tree.dev / "devices" / "B2" / "serial", "0123456789ABCDEF\n");
    WriteFile(tree.dev / "devices" / "B3" / "serial", "");
    WriteFile(tree.work / "x.img", Pattern(8000, 1));
    ASSERT_EQ(tree.Control({"rate", tree.dev.string(), "5K"}).exit, 0);  // the flash takes 1.6 s
    ASSERT_EQ(tree.Control({"usb", tree.dev.string(), "20"}).exit, 0);
    EXPECT_EQ(tree.Fastboot(kDevices).out, listed("0123456789ABCDEF 0123456789ABCDEF ????????????"));

    auto env = tree.env;
    env["FASTBOOT_DEVICE"] = "0123456789ABCDEF";
    ToolResult flash;
    std::thread flashing([&] { flash = RunProgram(VDEV_FASTBOOT, {"flash", "boot", "x.img"}, env, tree.work); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(tree.Fastboot(kDevices).out, listed("0123456789ABCDEF ????????????"));  // B1 held: B2 answers
    const auto other = RunProgram(VDEV_FASTBOOT, {"getvar", "current-slot"}, env, tree.work);
    flashing.join();
    EXPECT_EQ(flash.exit, 0) << flash.err;
    EXPECT_EQ(other.err, "current-slot: B\r\nFinished. Total time: 0.001s\r\n") << "B2 answered";
    std::vector<std::string> boards;
    for (const auto& e : vdev::ReadJournal(tree.dev.string())) {
        if (e.args[0] != "devices") boards.push_back(e.serial);
    }
    EXPECT_EQ(boards, (std::vector<std::string>{"B2", "B1"}));  // in the order the runs ended
}

}  // namespace
}  // namespace vdevtest
