// The computer's index of kept NV data: a board whose NV data waits in one working folder (a station's run folder)
// is stopped before its save by an update in any other folder of the same computer, and the kept copy is named with
// the command that writes it back; the kept folders themselves stay the truth; an index that cannot be read stops
// the update before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "flow_support.h"
#include "harness.h"
#include "platform/text.h"
#include "station_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The files of the index folder, by name, with their text.
std::map<std::string, std::string> IndexRecords(const Sandbox& box) {
    std::map<std::string, std::string> records;
    if (!fs::is_directory(box.index())) return records;
    for (const auto& entry : fs::directory_iterator(box.index())) {
        records[entry.path().filename().string()] = ReadFile(entry.path().string());
    }
    return records;
}

// Nothing of a flow after its queries: no NV save, no stage command, no write-back, no finish.
void ExpectStoppedBeforeTheSave(const Sandbox& box, std::size_t from) {
    const FlowParts parts = SplitFlow(box, Flow::Update, from);
    EXPECT_EQ(Concat({parts.save, parts.stage1, parts.stage2, parts.nv, parts.finish}), std::vector<std::string>{});
}

// The story of a station run that ends HOLD (the write-back of efs did not verify: the device holds damaged efs, the
// good copy is kept in the run folder station\ZQ0001\nv_unrestored), then the board updated by the attended program
// in the station's own folder and in a bench folder: both stop before their save, naming the kept copy and the
// command; restore-nv of that path from the bench brings the originals back, and the update there passes.
TEST(KeptNVIndex, AStationHoldStopsAnUpdateOfTheBoardInEveryOtherFolder) {
    Sandbox box;
    const std::map<std::string, std::string> before = ReadNV(box, kSerial);
    const std::string storesWrong = box.device() + "/devices/" + kSerial + "/flash-stores-wrong";
    WriteFile(storesWrong, "efs\n");
    RunResult station = RunStation(box, {"update", Dos(box.release())}, WhenRecorded(box, 1));
    ASSERT_FALSE(station.timedOut);
    EXPECT_EQ(station.exitCode, 2) << station.out;
    ASSERT_EQ(Records(box).size(), 1u);
    EXPECT_EQ(Records(box)[0].hold, "HOLD");
    fs::remove(storesWrong);
    EXPECT_FALSE(ReadNV(box, kSerial).at("efs") == before.at("efs")) << "the device holds damaged efs";

    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(box.work() + "/station/ZQ0001/nv_unrestored")) {
        if (entry.is_directory()) kept.push_back(entry.path().string());
    }
    ASSERT_EQ(kept.size(), 1u) << Show(kept);
    const std::string keptDos = Dos(kept[0]);
    std::map<std::string, std::string> records = IndexRecords(box);
    ASSERT_EQ(records.size(), 1u);
    const std::string recordName = records.begin()->first;
    EXPECT_EQ(records.begin()->second, "serial: ZQ0001\nfolder: " + keptDos + "\nstate: unsettled\n");

    const std::string stop = "the NV data of device ZQ0001 waits in " + keptDos +
                             " on this computer: write it back there first with: zq_downloader.exe restore-nv " +
                             keptDos + "; nothing was written to the device";
    const std::string bench = box.root() + "/bench";
    for (const std::string& folder : {box.work(), bench}) {
        SCOPED_TRACE(folder);
        const std::size_t from = box.Journal().size();
        RunOptions options({"update", Dos(box.release())});
        options.folder = folder;
        RunResult run = box.Run(options);
        EXPECT_EQ(run.exitCode, 2) << run.out;
        EXPECT_TRUE(run.Has(stop)) << run.out;
        EXPECT_TRUE(run.Has("RESULT: FAIL (exit status 2) device ZQ0001: " + stop)) << run.out;
        ExpectStoppedBeforeTheSave(box, from);
        EXPECT_FALSE(Exists(folder + "/nv_unrestored")) << "nothing saved, nothing kept";
        EXPECT_FALSE(Exists(folder + "/efs.img"));
    }

    // restore-nv of a copy of the device kept in the bench folder itself is refused the same way, before any tool
    // runs; the update there later finds it equal to the device.
    const std::string benchCopy = bench + "/nv_unrestored/20261216-140509_ZQ0001";
    WriteFile(benchCopy + "/nv_origin.txt", "serial: ZQ0001\nsaved: 2026-12-16T14:05:09+00:00\n");
    WriteFile(benchCopy + "/efs.img", before.at("efs"));
    const std::size_t from = box.Journal().size();
    RunOptions other({"restore-nv", "20261216-140509_ZQ0001"});
    other.folder = bench;
    RunResult refused = box.Run(other);
    EXPECT_EQ(refused.exitCode, 2) << refused.out;
    EXPECT_TRUE(refused.Has(stop)) << refused.out;
    EXPECT_EQ(box.Journal().size(), from) << "a tool ran";

    RunOptions restore({"restore-nv", keptDos});
    restore.folder = bench;
    RunResult restored = box.Run(restore);
    EXPECT_EQ(restored.exitCode, 0) << restored.out;
    EXPECT_EQ(ReadNV(box, kSerial), before);
    EXPECT_EQ(IndexRecords(box).at(recordName), "serial: ZQ0001\nfolder: " + keptDos + "\nstate: settled\n");

    RunOptions update({"update", Dos(box.release())});
    update.folder = bench;
    RunResult passed = box.Run(update);
    EXPECT_EQ(passed.exitCode, 0) << passed.out;
    EXPECT_TRUE(passed.Has("NV data verified on the device: 7 partitions")) << passed.out;
    EXPECT_TRUE(passed.Has("the NV data kept in " + Dos(benchCopy) + " equals device ZQ0001: settled")) << passed.out;
    EXPECT_EQ(ReadNV(box, kSerial), before);
}

// What the index holds decides nothing by itself: a record of a folder that is gone is reported and passed over, one
// that says unsettled of a folder settled by its own record follows the folder; an index that is not a folder, or
// holds a file that is not a record, stops the update before its save.
TEST(KeptNVIndex, TheFolderDecidesAndAnUnreadableIndexStops) {
    const char* const name = "20261216-140509_ZQ0001";
    const char* const recordFile = "20261216-140509_ZQ0001-0123456789abcdef.txt";
    struct Row {
        std::string label;
        std::function<void(const Sandbox&)> layOut;
        int exitCode;
        std::string line;  // {index} and {bench} stand for the DOS paths
    } rows[] = {
        {"not_a_folder", [](const Sandbox& box) { WriteFile(box.index(), "x"); }, 2,
         "cannot use this computer's index of kept NV data in {index}: not a folder; nothing was written to the "
         "device"},
        {"not_a_record", [&](const Sandbox& box) { WriteFile(box.index() + "/" + recordFile, "serial: ZQ0001\n"); }, 2,
         std::string("cannot use this computer's index of kept NV data in {index}: ") + recordFile +
             ": not a record of kept NV data; nothing was written to the device"},
        {"folder_gone",
         [&](const Sandbox& box) {
             WriteFile(box.index() + "/" + recordFile, "serial: ZQ0001\nfolder: " + Dos(box.root()) +
                                                           "\\bench\\nv_unrestored\\" + name + "\nstate: unsettled\n");
         },
         0,
         std::string("this computer's index names kept NV data of device ZQ0001 in {bench}\\nv_unrestored\\") + name +
             ", which is not there: not trusted (" + name + "-"},
        {"folder_settled",
         [&](const Sandbox& box) {
             const std::string folder = box.root() + "/bench/nv_unrestored/" + name;
             WriteFile(folder + "/nv_origin.txt", "serial: ZQ0001\nsaved: 2026-12-16T14:05:09+00:00\n");
             WriteFile(folder + "/efs.img", "old");
             WriteFile(box.root() + "/bench/nv_unrestored/written-back.txt",
                       std::string("2026-12-16T15:00:00+00:00 ") + name + " written back to ZQ0001\n");
             WriteFile(box.index() + "/" + recordFile,
                       "serial: ZQ0001\nfolder: " + Dos(folder) + "\nstate: unsettled\n");
         },
         0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Sandbox box({}, row.label);
        const std::map<std::string, std::string> before = ReadNV(box, kSerial);
        row.layOut(box);
        RunResult run = Update(box);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.out;
        std::string line = platform::ReplaceAll(row.line, "{index}", Dos(box.index()));
        line = platform::ReplaceAll(line, "{bench}", Dos(box.root() + "/bench"));
        if (!line.empty()) {
            const std::vector<std::string> lines = run.Lines();
            EXPECT_TRUE(
                std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(line, 0) == 0; }))
                << line << "\n"
                << run.out;
        }
        if (row.exitCode != 0) ExpectStoppedBeforeTheSave(box, 0);
        EXPECT_EQ(ReadNV(box, kSerial), before);
    }
}

}  // namespace
}  // namespace e2e
