// Serials that do not name one board (a placeholder many boards ship with, a serial two boards report) are never
// flashed: the station says NOT RUN, a pinned run refuses, and the attended program flashes such a board only alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "flow_support.h"
#include "harness.h"
#include "messages.h"
#include "station_support.h"

namespace e2e {
namespace {

// The run record's line of the serial with that result.
std::optional<Record> recordOf(const Sandbox& box, const std::string& serial, const std::string& result) {
    for (const Record& r : Records(box)) {
        if (r.serial == serial && r.result == result) return r;
    }
    return std::nullopt;
}

// Device folders (boards) of the journal's device commands.
std::vector<std::string> boardsAddressed(const Sandbox& box) {
    std::vector<std::string> boards;
    for (const vdev::JournalEntry& e : box.Journal()) {
        if (!e.serial.empty() && std::find(boards.begin(), boards.end(), e.serial) == boards.end()) {
            boards.push_back(e.serial);
        }
    }
    return boards;
}

// A board that reports another board's serial: its own device folder, with a `serial` file.
void addBoard(const Sandbox& box, const std::string& folder, const std::string& serial) {
    DeviceOptions board;
    board.serial = folder;
    box.AddDevice(board);
    WriteFile(box.device() + "/devices/" + folder + "/serial", serial + "\n");
}

// A station row of the serial that reads NOT RUN with the detail.
bool rowSaysNotUnique(const RunResult& run, const std::string& serial, const std::string& detail) {
    for (const std::string& line : run.Lines()) {
        if (line.rfind(serial + " ", 0) == 0 && line.find(" NOT RUN ") != std::string::npos &&
            line.find("  " + detail) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A placeholder serial, and a serial that two boards report, are never flashed by a station: their rows and
// runs.csv say NOT RUN, how many boards answered and what to do, the unique device beside them is flashed, every board
// of them counts as not flashed, and the stop line says why the exit status is 2.
TEST(StationSerials, PlaceholderAndSharedSerialsAreNotFlashed) {
    Sandbox box;
    DeviceOptions placeholder;
    placeholder.serial = "0123456789ABCDEF";
    box.AddDevice(placeholder);
    addBoard(box, "BOARD1", "ZQ0009");
    addBoard(box, "BOARD2", "ZQ0009");
    RunResult run = RunStation(box, {"update", Dos(box.release())}, WhenRecorded(box, 3));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_EQ(boardsAddressed(box), std::vector<std::string>{"ZQ0001"}) << "only the unique device is flashed";
    EXPECT_TRUE(recordOf(box, "ZQ0001", "PASS")) << Show(RecordLines(box));
    const struct {
        std::string serial, reason, detail;
    } cases[] = {
        {"0123456789ABCDEF", "serial not unique: flash this device alone", "FLASH IT ALONE: placeholder serial"},
        {"ZQ0009", "2 boards share serial ZQ0009: flash each alone", "FLASH EACH ALONE: 2 boards share serial ZQ0009"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        const std::optional<Record> record = recordOf(box, c.serial, "NOT RUN");
        ASSERT_TRUE(record) << Show(RecordLines(box));
        EXPECT_EQ(record->reason, c.reason) << Show(RecordLines(box));
        EXPECT_TRUE(rowSaysNotUnique(run, c.serial, c.detail)) << run.out;
    }
    EXPECT_EQ(Records(box).size(), 3u) << "one line per device";
    EXPECT_NE(run.out.find("]: station ended: PASS 1  FAIL 0  not flashed 3  "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("; exit status 2, waiting for action: 0123456789ABCDEF: flash it alone; 2 boards share "
                           "serial ZQ0009: flash each alone\r\n"),
              std::string::npos)
        << run.out;
}

// A second board with the same serial, plugged in while the first one's run is under way, and one process per
// device: the run's device is missing from the polls while a command holds it and the other board is listed in its
// place. Once the run ends the row says the serial is not unique instead of PASS, and no run starts for it.
TEST(StationSerials, SecondBoardWithTheSerialDuringARun) {
    Sandbox box;
    WriteFile(box.device() + "/usb-model", "100\n");
    WriteFile(box.device() + "/transfer-rate", "250K\n");  // each 1 MiB transfer holds its device 4 s
    addBoard(box, "ZQ0001-2", "ZQ0001");
    WriteFile(box.device() + "/devices/ZQ0001-2/appear-at", "6\n");
    auto recorded = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    auto stopWhen = [recorded, twoRuns = WhenRecorded(box, 2)](const std::string& out) {
        const auto now = std::chrono::steady_clock::now();
        if (!*recorded && twoRuns(out)) *recorded = now;
        return *recorded && now - **recorded > std::chrono::seconds(4);  // polls after the run: no run for it
    };
    RunResult run = RunStation(box, {"update", Dos(box.release())}, stopWhen);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    // The run's own result depends on timing: while a station poll holds the first board, a pinned command of the
    // shared serial can open the second one (the very risk this flags), and the write-back's read-back then fails the
    // run. Either way the run has its line, and the serial is flagged once the run has ended: in runs.csv always, and
    // in the row unless the failed run kept the device's NV data, when the row must keep saying HOLD.
    const bool passed = recordOf(box, "ZQ0001", "PASS").has_value();
    const std::optional<Record> failed = recordOf(box, "ZQ0001", "FAIL");
    EXPECT_TRUE(passed || failed) << Show(RecordLines(box));
    EXPECT_TRUE(recordOf(box, "ZQ0001", "NOT RUN")) << Show(RecordLines(box));
    EXPECT_EQ(Records(box).size(), 2u) << Show(RecordLines(box));
    if (failed && failed->hold == "HOLD") {
        const std::vector<std::string> rows = RowsOf(run, "ZQ0001");
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(StateOf(rows.back()).rfind("HOLD - ", 0), 0u) << Show(rows);
    } else {
        EXPECT_TRUE(rowSaysNotUnique(run, "ZQ0001",
                                     "FLASH EACH ALONE: 2 boards share serial ZQ0001" +
                                         std::string(passed ? "; last run PASS" : "; last run FAIL: ")))
            << run.out;
    }
    EXPECT_EQ(run.out.find("PASS, back in fastboot mode"), std::string::npos) << run.out;
    int runs = 0;
    for (const std::string& line : run.Lines())
        runs += line.rfind("ZQ0001 ", 0) == 0 && line.find(" starting") != std::string::npos;
    EXPECT_LE(runs, 1) << run.out;
}

// A pinned unattended run of a placeholder serial is refused before any device command; the attended program,
// with exactly that one device attached, flashes it.
TEST(StationSerials, PinnedRunOfAPlaceholderIsRefused) {
    SandboxOptions options;
    options.device.serial = "0123456789ABCDEF";
    Sandbox box(options);
    RunResult pinned = box.Run({{"all", Dos(box.release()), "--serial", "0123456789ABCDEF"}});
    EXPECT_EQ(pinned.exitCode, 2) << pinned.out;
    const std::string line =
        "device 0123456789ABCDEF: serial not unique: flash this device alone; nothing was written to the device";
    EXPECT_TRUE(pinned.Has(line)) << pinned.out;
    EXPECT_TRUE(pinned.Has(FailResultLine(2, "", line))) << pinned.out;
    EXPECT_TRUE(box.Journal().empty());

    RunResult attended = box.Run({{"all", Dos(box.release())}});
    EXPECT_EQ(attended.exitCode, 0) << attended.out;
    EXPECT_EQ(boardsAddressed(box), std::vector<std::string>{"0123456789ABCDEF"});
}

}  // namespace
}  // namespace e2e
