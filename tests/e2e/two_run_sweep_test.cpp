// The NV sweeps: a failure injected at each device-changing command of an update after the NV save, then retries
// (one of them itself killed during its save, in the two-interruption sweep) and restore-nv of the folder a retry
// names. No NV byte is lost, and no run that left saved NV data unwritten ends with status 0.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "flow_support.h"
#include "harness.h"

namespace e2e {
namespace {

// What one update run did to the NV data, from its part of the journal: the partitions it saved with a fetch that
// succeeded, and those it wrote back from their files.
struct NVRunRecord {
    std::set<std::string> saved, writtenBack;
};
NVRunRecord RecordOf(const std::vector<vdev::JournalEntry>& journal, std::size_t from) {
    NVRunRecord record;
    for (std::size_t i = from; i < journal.size(); ++i) {
        const vdev::JournalEntry& e = journal[i];
        if (e.tool != "fastboot" || e.args.size() != 3 || e.exit != 0) continue;
        if (e.args[0] == "fetch") record.saved.insert(e.args[1]);
        if (e.args[0] == "flash" && e.args[2] == e.args[1] + ".img") record.writtenBack.insert(e.args[1]);
    }
    return record;
}

// The run numbers of the commands of a clean update that change the device after the NV save and before the
// finish: the 24 stage commands and every NV write-back.
std::vector<int> ChangesAfterSave() {
    Sandbox probe({}, "probe");
    MoveNVOnPitFlash(probe);
    RunResult run = Update(probe);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    std::vector<int> runs;
    bool saved = false;
    for (const vdev::JournalEntry& e : probe.Journal()) {
        if (e.tool != "fastboot" || e.args.empty()) continue;
        const std::string& verb = e.args[0];
        if (verb == "fetch") saved = true;
        if (verb == "set_active") break;
        if (saved && (verb == "flash" || verb == "erase")) runs.push_back(e.run);
    }
    EXPECT_EQ(runs.size(), 24u + 7u) << "stage commands and NV write-backs of a clean update";
    return runs;
}

constexpr int kSweepSlices = 8;

class TwoRunSweep : public ::testing::TestWithParam<int> {};

// What one sweep sequence found: runs that passed with other NV data on the device, NV partitions whose original
// bytes are nowhere any more, recoveries through restore-nv.
struct SequenceFigures {
    int wrongPasses = 0, lost = 0, recoveries = 0;
};

// One sequence of a sweep: a failure injected at the device-changing command of the target run, then (when
// killedSave names a partition) a retry killed right after it saved that partition, then the same update again
// without faults, with restore-nv of the folder a retry names, until one passes (three retries at most).
SequenceFigures RunSequence(int target, const std::string& killedSave) {
    SequenceFigures figures;
    Sandbox box({}, "run" + std::to_string(target) + (killedSave.empty() ? "" : "_kill_" + killedSave));
    MoveNVOnPitFlash(box);
    const std::map<std::string, std::string> before = ReadNV(box, kSerial);
    box.WriteFaults({"#" + std::to_string(target) + kInjected});
    std::string logs;
    bool passed = false;
    const int firstRetry = killedSave.empty() ? 2 : 3;
    for (int attempt = 1; attempt <= firstRetry + 1 && !passed; ++attempt) {
        if (attempt == 2 && !killedSave.empty()) box.WriteFaults({"fastboot fetch " + killedSave + " *\t-\t\tkill"});
        if (attempt == firstRetry) box.WriteFaults({});
        const std::size_t from = box.Journal().size();
        RunResult run = Update(box);
        EXPECT_FALSE(run.timedOut);
        if (run.timedOut) return figures;
        logs += run.out;
        const NVRunRecord record = RecordOf(box.Journal(), from);
        bool allBack = !record.saved.empty();
        for (const std::string& name : record.saved) allBack = allBack && record.writtenBack.count(name) > 0;
        if (!allBack) {
            EXPECT_NE(run.exitCode, 0) << "attempt " << attempt << "\n" << run.out;
        }
        if (attempt == 1) {
            EXPECT_EQ(run.exitCode, 2) << run.out;
            continue;
        }
        if (attempt < firstRetry) {
            EXPECT_NE(run.exitCode, 0) << "the killed retry\n" << run.out;
            continue;
        }
        if (run.exitCode == 0) {
            passed = true;
            if (ReadNV(box, kSerial) != before) {
                ++figures.wrongPasses;
                ADD_FAILURE() << "attempt " << attempt << " passed with other NV data on the device\n" << logs;
            }
            continue;
        }
        const std::string folder = FolderNamedForRestore(run);
        EXPECT_FALSE(folder.empty()) << "attempt " << attempt << " failed without naming a kept folder\n" << run.out;
        if (folder.empty()) return figures;
        RunResult restore = box.Run({{"restore-nv", folder}});
        logs += restore.out;
        EXPECT_EQ(restore.exitCode, 0) << restore.out;
        if (restore.exitCode != 0) return figures;
        ++figures.recoveries;
    }
    EXPECT_TRUE(passed) << "no update passed after the fault\n" << logs;
    const std::map<std::string, std::string> after = ReadNV(box, kSerial);
    EXPECT_EQ(after, before) << "the sequence did not end with the original NV data on the device\n" << logs;
    for (const auto& [name, bytes] : before) {
        if (after.at(name) != bytes && !KeptInWork(box, name, bytes)) {
            ++figures.lost;
            ADD_FAILURE() << name << " lost\n" << logs;
        }
    }
    return figures;
}

// The heart of keeping NV data: a failure at each device-changing command after the save, then the same update again
// without faults. Afterwards no NV byte is lost (each partition's original bytes are on the device or in a file under
// the working folder), no run that left a saved partition unwritten reported success, a retry that ends 0 leaves the
// original NV data on the device, and when the retry stops because the device's NV data changed, restore-nv of the
// folder it names and one more update end with the original NV data on the device.
TEST_P(TwoRunSweep, NoNVDataIsLostAndNoIncompleteRunPasses) {
    const std::vector<int> targets = ChangesAfterSave();
    int lost = 0, faults = 0, wrongPasses = 0, recoveries = 0;
    for (std::size_t t = static_cast<std::size_t>(GetParam()); t < targets.size(); t += kSweepSlices) {
        SCOPED_TRACE("fault in run " + std::to_string(targets[t]));
        ++faults;
        const SequenceFigures figures = RunSequence(targets[t], std::string());
        lost += figures.lost;
        wrongPasses += figures.wrongPasses;
        recoveries += figures.recoveries;
    }
    EXPECT_EQ(lost, 0);
    std::cout << "two-run sweep slice " << GetParam() << ": faults " << faults << ", retries ending 0 with other NV "
              << "data on the device " << wrongPasses << ", recoveries through restore-nv " << recoveries << "\n";
}

INSTANTIATE_TEST_SUITE_P(Slices, TwoRunSweep, ::testing::Range(0, kSweepSlices));

class TwoInterruptionSweep : public ::testing::TestWithParam<int> {};

// The sweep with a second interruption: after the failure at each device-changing command, the retry is killed
// during its own save (after one of the seven partitions, a different one from one fault point to the next); then the
// retries and restore-nv as above. No retry may end 0 with other NV data on the device, and no NV byte is lost.
TEST_P(TwoInterruptionSweep, NoRetryPassesOverTheOriginals) {
    const std::vector<int> targets = ChangesAfterSave();
    const std::vector<std::string> fetchOrder = {"ap_nv", "ap_nv_bk", "boot_info", "dramtrain", "efs", "efsbk", "env"};
    int lost = 0, sequences = 0, wrongPasses = 0, recoveries = 0;
    for (std::size_t t = static_cast<std::size_t>(GetParam()); t < targets.size(); t += kSweepSlices) {
        const std::string killedSave = fetchOrder[t % fetchOrder.size()];
        SCOPED_TRACE("fault in run " + std::to_string(targets[t]) + ", retry killed after saving " + killedSave);
        ++sequences;
        const SequenceFigures figures = RunSequence(targets[t], killedSave);
        lost += figures.lost;
        wrongPasses += figures.wrongPasses;
        recoveries += figures.recoveries;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(wrongPasses, 0);
    std::cout << "two-interruption sweep slice " << GetParam() << ": sequences " << sequences
              << ", retries ending 0 with other NV data on the device " << wrongPasses
              << ", recoveries through restore-nv " << recoveries << "\n";
}

INSTANTIATE_TEST_SUITE_P(Slices, TwoInterruptionSweep, ::testing::Range(0, kSweepSlices));

}  // namespace
}  // namespace e2e
