#include "action/flash_nv.h"

#include <algorithm>
#include <set>
#include <vector>

#include "action/flash_image.h"
#include "action/flash_rules.h"
#include "common/disk_room.h"
#include "common/events.h"
#include "common/utils.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"

namespace action {

using common::PrintLog;
using common::PrintLogf;
using platform::Format;
using platform::IgnoreResult;

namespace {

const char* const backupDir = common::NVBackupFolder;

bool exists(const std::string& path) { return platform::Stat(path).exists(); }

// The command that writes one NV partition: from its saved NV image file where one exists, else the factory action.
std::string nvFlashCommand(const std::string& partition, const std::string& action) {
    return NVFlashCommand(partition, action, exists(NVImageFile(partition)));
}

}  // namespace

NVPartitionSet getExistNVPartitions() { return NVPartitionsOfLayout(verifyPartition("a_ap_nv")); }

std::vector<std::string> getNVFlashCommands() {
    std::vector<std::string> commands;
    for (const auto& entry : getExistNVPartitions()) commands.push_back(nvFlashCommand(entry.first, entry.second));
    return commands;
}

Error clearNVFiles() {
    // A keeping that was broken off is finished first: the files still here belong to the folder it began.
    std::vector<std::string> finished;
    if (Error err = FinishPartialKeptFolders(&finished)) {
        return Format("NV image files of an earlier run cannot be moved out of the way: %s", err->c_str());
    }
    for (const std::string& folder : finished) PrintLogf("NV image files of an earlier run kept in %s", folder.c_str());
    // Unfinished read-backs never hold a complete copy, and verification reads are only reads of a device; both are
    // only in the way of the next one.
    for (const std::string& partition : getAllNVPartitions()) {
        for (const std::string& leftover : {NVImageFile(partition) + UnfinishedSuffix, VerifyFile(partition),
                                            VerifyFile(partition) + UnfinishedSuffix}) {
            IgnoreResult(platform::RemoveIfExists(leftover),
                         "a read-back refuses to start over an unfinished file it cannot remove");
        }
    }
    IgnoreResult(platform::RemoveIfExists(NVOriginFile + std::string(UnfinishedRecordSuffix)),
                 "a record that never replaced the old one says nothing the old one does not");
    const std::vector<std::string> files = PresentNVImageFiles();
    if (files.empty()) {
        // A record without files describes nothing that still exists.
        IgnoreResult(platform::RemoveIfExists(NVOriginFile), "the next save replaces it");
        return std::nullopt;
    }
    // NV image files left here were never written back (a broken-off update, a stopped run, another device's): they
    // may be the only copy of that NV data, so they are kept, never deleted, and never written to this device.
    std::string folder;
    if (Error err = KeepNVFiles("", files, std::nullopt, KeepMode::Move, &folder)) {
        return Format("NV image files of an earlier run cannot be moved out of the way: %s", err->c_str());
    }
    PrintLogf("NV image files of an earlier run kept in %s: %s", folder.c_str(), platform::Join(files, ", ").c_str());
    return std::nullopt;
}

bool SetAsideEarlierNVFiles() {
    Error err = clearNVFiles();
    if (err) common::ReportLine(*err + common::NothingWritten.text);
    return !err;
}

void backupNVFiles() {
    if (exists(backupDir)) {
        // The tree removal removes links as links, so nothing outside the backup folder is touched. A failure leaves
        // what is left of the folder, and the new files are moved into it.
        IgnoreResult(platform::RemoveTree(backupDir), "what is left of the old backup receives the new files");
        PrintLogf("remove exist directory: %s", backupDir);
    }
    IgnoreResult(platform::MakeDirs(backupDir), "without the folder the files stay in the working folder");
    PrintLog("backup nv files:");
    int index = 1;
    for (const std::string& partition : getAllNVPartitions()) {
        const std::string file = NVImageFile(partition);
        if (!exists(file)) continue;
        const std::string newPath = std::string(backupDir) + "\\" + file;
        // A file that cannot be moved stays in the working folder, where the next run keeps it; the log says so
        // rather than showing it moved.
        if (Error err = platform::Rename(file, newPath)) {
            PrintLogf("%d: %s not moved to %s: %s", index, file.c_str(), newPath.c_str(), err->c_str());
        } else {
            PrintLogf("%d: %s --> %s ", index, file.c_str(), newPath.c_str());
        }
        ++index;
    }
}

std::string NVBackupDir() { return backupDir; }

NVSaveReport SaveNVPartitions(const DeviceFacts& device) {
    NVSaveReport report;
    const NVPartitionSet partitions = getExistNVPartitions();
    // Recorded before the first byte is saved, so that files left by a run that stops half-way still name their
    // device and time.
    report.origin = NVOrigin{device.serial, platform::LocalDateTime(), false, std::nullopt};
    if (Error err = WriteNVOrigin(report.origin)) {
        PrintLogf("cannot record where the NV data comes from: %s", err->c_str());
        for (const auto& entry : partitions) report.unsaved.push_back(entry.first);
        return report;
    }
    for (auto it = partitions.begin(); it != partitions.end(); ++it) {
        const std::string& partition = it->first;
        if (device.UsesRamWindowReadBack() && !platform::LookPath(common::Qdump64Prog)) {
            PrintLogf("%s is not installed.", common::Qdump64Prog.c_str());
            PrintLogf("Please make sure to install %s.", common::Qdump64Prog.c_str());
            PrintLog("Abort it now.");
            for (; it != partitions.end(); ++it) report.unsaved.push_back(it->first);
            return report;
        }
        if (Error err = ReadNVPartition(device, partition, NVImageFile(partition))) {
            PrintLog(*err);
            report.unsaved.push_back(partition);
        } else {
            report.saved.push_back(partition);
        }
    }
    if (report.complete()) {
        // Only a record that says so makes these files a complete save: a run cut off before this line leaves files
        // that a retry never takes for the whole of the device's NV data.
        report.origin.complete = true;
        if (Error err = WriteNVOrigin(report.origin)) {
            PrintLogf("cannot record that the NV data was saved completely: %s", err->c_str());
            report.origin.complete = false;
            for (const std::string& partition : report.saved) report.unsaved.push_back(partition);
            report.saved.clear();
        }
    }
    return report;
}

NVRestoreReport RestoreNVPartitions(const DeviceFacts& device, const NVSaveReport& saved) {
    NVRestoreReport report;
    const NVPartitionSet partitions = getExistNVPartitions();  // asked again: the release may have changed the layout
    const std::set<std::string> wasSaved(saved.saved.begin(), saved.saved.end());
    std::vector<std::string> commands;
    std::vector<std::string> missing;
    for (const auto& entry : partitions) {
        const std::string file = NVImageFile(entry.first);
        const bool present = exists(file);
        if (!present && wasSaved.count(entry.first)) {
            // What was saved is what goes back: a factory image in its place would reset this device's NV data.
            missing.push_back(file);
            continue;
        }
        commands.push_back(NVFlashCommand(entry.first, entry.second, present));
    }
    if (!missing.empty()) {
        PrintLogf("NV image files missing at write-back, not written: %s", platform::Join(missing, ", ").c_str());
    }
    std::vector<std::string> notWrittenBack;
    for (const std::string& partition : saved.saved) {
        if (!partitions.count(partition) && exists(NVImageFile(partition)))
            notWrittenBack.push_back(NVImageFile(partition));
    }
    if (!notWrittenBack.empty()) {
        PrintLogf("saved NV image files not written back (the device now has the other NV layout): %s",
                  platform::Join(notWrittenBack, ", ").c_str());
    }
    if (verifyPartition("ap_nv_update")) {
        commands.insert(commands.end(), applyNVUpdateCommands.begin(), applyNVUpdateCommands.end());
    }
    int failures = 0;
    std::vector<std::string> failed;
    // A refusal in words counts as a failure even when the tool exits 0: the data is not on the device then.
    IgnoreResult(ProcessCommands(device, commands, false, &failures, OutputJudged::RefusalFails, &failed),
                 "every command is attempted; failures are counted");
    // A write that exits 0 proves the transfer, not the storage: what was written from a saved file is read back.
    std::vector<WrittenNV> written;
    for (const auto& entry : partitions) {
        const std::string file = NVImageFile(entry.first);
        const std::string command = NVFlashCommand(entry.first, entry.second, true);
        if (exists(file) && std::find(failed.begin(), failed.end(), command) == failed.end()) {
            written.push_back(WrittenNV{entry.first, file});
        }
    }
    const bool verified = written.empty() || VerifyWrittenNV(device, written);
    report.complete = failures == 0 && missing.empty() && verified;

    if (report.complete) {
        // Copies of what the new layout has no place for: kept for the record, not for a retry to compare with.
        if (!notWrittenBack.empty()) {
            if (Error err = KeepNVFiles("", notWrittenBack, saved.origin, KeepMode::Copy, &report.keptFolder)) {
                PrintLogf("cannot keep a copy of the NV image files in %s: %s; they stay in the working folder",
                          UnrestoredDir, err->c_str());
                report.keptFolder.clear();
                return report;
            }
            IgnoreResult(
                RecordSettled(report.keptFolder,
                              "kept for the record: device " + saved.origin.serial + " now has the other NV layout"),
                "an unsettled record copy is only compared with a later save, and stops nothing it should not");
            PrintLogf("NV image files kept in %s: %s", report.keptFolder.c_str(),
                      platform::Join(notWrittenBack, ", ").c_str());
        }
        backupNVFiles();
        IgnoreResult(platform::RemoveIfExists(NVOriginFile), "the next save replaces it, and a lone record is removed");
        return report;
    }

    // Not all on the device: a copy that outlives the backup (the next backup replaces nv_backup), then the backup as
    // always. Without room for a copy the files themselves are kept instead, and there is no backup this time.
    const std::vector<std::string> toKeep = PresentNVImageFiles();
    if (toKeep.empty()) return report;
    Error copyErr = KeepNVFiles("", toKeep, saved.origin, KeepMode::Copy, &report.keptFolder);
    if (!copyErr) {
        PrintLogf("NV image files kept in %s: %s", report.keptFolder.c_str(), platform::Join(toKeep, ", ").c_str());
        backupNVFiles();
        IgnoreResult(platform::RemoveIfExists(NVOriginFile), "the kept folder holds its own record");
        return report;
    }
    if (Error err = KeepNVFiles("", toKeep, saved.origin, KeepMode::Move, &report.keptFolder)) {
        PrintLogf(
            "cannot keep a copy of the NV image files in %s: %s; they stay in the working folder, where the "
            "next run keeps them",
            UnrestoredDir, copyErr->c_str());
        report.keptFolder.clear();
        return report;
    }
    PrintLogf(
        "cannot keep a copy of the NV image files in %s: %s; the files themselves were moved there instead "
        "(no new %s): %s",
        UnrestoredDir, copyErr->c_str(), backupDir, report.keptFolder.c_str());
    return report;
}

}  // namespace action
