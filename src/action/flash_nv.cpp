#include "action/flash_nv.h"

#include <algorithm>
#include <set>
#include <vector>

#include "action/flash_image.h"
#include "action/flash_rules.h"
#include "common/utils.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"

namespace action {

const std::vector<std::string> applyNVUpdateCommands = {
    "flash ap_nv_update ${CWD}/images/nv/update-ap-nv.img",
    "oem update_ap_nv",
};

using common::PrintLog;
using common::PrintLogf;
using platform::Format;
using platform::IgnoreResult;

namespace {

// ---- NV partition sets: partition -> what to do when no saved copy exists ----

const NVPartitionSet flashBasicNVPartitions = {
    {"efs", "${CWD}/images/boot/efs.img"},
    {"efsbk", "${CWD}/images/boot/efs.img"},
    {"dramtrain", "${CWD}/images/boot/dummy_dram.img"},
    {"env", "erase"},
    {"boot_info", "erase"},
};

// Devices that have a partition a_ap_nv.
const NVPartitionSet flashOldApNvPartitions = {
    {"a_ap_nv", "erase"},
    {"b_ap_nv", "erase"},
};

// All other devices.
const NVPartitionSet flashNewApNvPartitions = {
    {"ap_nv", "${CWD}/images/nv/init-ap-nv.img"},
    {"ap_nv_bk", "${CWD}/images/nv/init-ap-nv.img"},
};

const char* const backupDir = "nv_backup";

// ---- Read-back through the RAM window ----

// The device RAM address that the bootloader copies partition sectors to and qdump64 reads from.
const char* const ramWindowAddress = "0x40000020";
constexpr std::int64_t chunkSize = 0x4000000;  // 64 MiB, what the RAM window holds
constexpr std::int64_t sectorSize = 512;
// Scratch file that qdump64 writes each chunk into, in the working folder.
const char* const scratchFile = "dump.part";
// A read-back is written under this suffix and renamed to the NV image file only when complete, so that an
// interrupted run never leaves a partial NV image file behind to be written back to the device later.
const char* const unfinishedSuffix = ".partial";
// A chunk's scratch file is copied in pieces of this size; the same buffer serves every piece and chunk.
constexpr std::size_t copyBufferSize = 4u << 20;
// Tool replies are a few lines; anything beyond this is not kept.
constexpr std::size_t maxToolOutput = 1u << 20;

std::string unfinishedFile(const std::string& fileName) { return fileName + unfinishedSuffix; }

bool exists(const std::string& path) { return platform::Stat(path).exists(); }

// Removes a file if something of that name exists; an error only when it exists and cannot be removed.
[[nodiscard]] platform::Error removeIfExists(const std::string& path) {
    if (!exists(path)) return std::nullopt;
    return platform::RemoveFile(path);
}

void appendSet(NVPartitionSet* set, const NVPartitionSet& entries) {
    for (const auto& entry : entries) set->insert(entry);
}

// Copies `size` bytes of the partition from byte `start` into the RAM window. The sector count is rounded up so that
// a last chunk that is not a multiple of a sector is still copied whole.
Error loadPartition(const std::string& partitionName, std::int64_t start, std::int64_t size) {
    std::vector<std::string> args = {
        "oem",
        "partition",
        partitionName,
        ramWindowAddress,
        std::to_string(start / sectorSize),
        std::to_string((size + sectorSize - 1) / sectorSize),
    };
    PrintLogf("%s %s", common::FastbootProg.c_str(), platform::Join(args, " ").c_str());
    common::FastbootOutput run = common::ExecFastboot(args);
    PrintLog(run.output);
    if (run.error) return run.error;
    // A refused copy leaves the previous chunk in the RAM window, which must never be saved as this one.
    if (platform::Contains(run.output, "FAILED"))
        return "the bootloader refused the copy: " + platform::TrimSpace(run.output);
    return std::nullopt;
}

// Copies `size` (lowercase hexadecimal) bytes of the RAM window into fileName.
Error qdumpPartitionPartial(const std::string& fileName, const std::string& size) {
    std::vector<std::string> args = {"ramdump", ramWindowAddress, size, fileName};
    PrintLogf("%s %s", common::Qdump64Prog.c_str(), platform::Join(args, " ").c_str());
    platform::CaptureResult run = platform::RunCaptureBounded(common::Qdump64Prog, args, maxToolOutput);
    PrintLog(run.output);
    // The dump tool's exit code says nothing reliable, and the scratch file it leaves is checked instead; but a
    // tool that crashed may have left a file of the right size with the wrong content.
    if (run.exitCode && platform::IsCrashExitCode(*run.exitCode)) return run.error;
    return std::nullopt;
}

// Appends the chunk's scratch file to the read-back file through the reused buffer, so that a chunk never has to sit
// in memory whole. A scratch file of any size but the chunk's is refused before anything is appended. Errors of the
// scratch file are returned; an error of the read-back file goes to *writeErr, *written counting what it accepted.
Error appendScratchFile(platform::AppendFile& file, std::int64_t expected, std::vector<char>& buffer,
                        std::size_t* written, Error* writeErr) {
    *written = 0;
    platform::ReadHandle dump;
    if (Error err = platform::OpenForReading(scratchFile, &dump)) return err;
    Error readErr;
    if (dump.size != static_cast<std::uint64_t>(expected)) {
        readErr = Format("%s holds %llu bytes, expected %lld", scratchFile, static_cast<unsigned long long>(dump.size),
                         static_cast<long long>(expected));
    }
    std::uint64_t left = readErr ? 0 : dump.size;
    while (left > 0 && !*writeErr) {
        std::size_t got = 0;
        readErr = platform::ReadSome(dump, buffer.data(),
                                     static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left)), &got);
        if (readErr) break;
        if (got == 0) {
            readErr = Format("%s ended %llu bytes early", scratchFile, static_cast<unsigned long long>(left));
            break;
        }
        std::size_t accepted = 0;
        *writeErr = platform::WriteAll(file, buffer.data(), got, &accepted);
        *written += accepted;
        left -= got;
    }
    platform::IgnoreResult(platform::CloseReading(dump), "the scratch file was only read, and it is removed next");
    return readErr;
}

// The chunk loop: each chunk is copied into the RAM window, dumped into the scratch file and appended to the
// unfinished file; the NV image file appears only when every chunk has been written and flushed. Any failure ends
// the read-back with an error and leaves neither the NV image file nor the unfinished file.
Error WritePartitionFile(std::int64_t partitionSize, const std::string& partitionName, const std::string& fileName) {
    const std::string unfinished = unfinishedFile(fileName);
    if (Error err = removeIfExists(unfinished)) {
        return Format("%s: cannot remove an earlier unfinished read-back: %s", partitionName.c_str(), err->c_str());
    }
    platform::AppendFile file;
    if (Error err = platform::OpenAppendWriteThrough(unfinished, &file)) {
        return Format("%s: cannot create the read-back file: %s", partitionName.c_str(), err->c_str());
    }

    Error result;
    std::vector<char> buffer(copyBufferSize);
    std::int64_t remainSize = partitionSize;
    std::int64_t offset = 0;
    bool stop = false;
    while (!stop) {
        const std::int64_t readSize = std::min(remainSize, chunkSize);
        if (Error err = loadPartition(partitionName, offset, readSize)) {
            result =
                Format("%s: copying %lld bytes from offset %lld into the RAM window failed: %s", partitionName.c_str(),
                       static_cast<long long>(readSize), static_cast<long long>(offset), err->c_str());
            break;
        }
        // A stale scratch file that cannot be removed could be read back as this chunk's content.
        if (Error err = removeIfExists(scratchFile)) {
            result = Format("%s: cannot remove the stale %s: %s", partitionName.c_str(), scratchFile, err->c_str());
            break;
        }
        if (Error err = qdumpPartitionPartial(scratchFile, Format("%llx", static_cast<unsigned long long>(readSize)))) {
            result = Format("%s: %s crashed dumping offset %lld: %s", partitionName.c_str(),
                            common::Qdump64Prog.c_str(), static_cast<long long>(offset), err->c_str());
            break;
        }
        std::size_t written = 0;
        Error writeErr;
        if (Error err = appendScratchFile(file, readSize, buffer, &written, &writeErr)) {
            result = Format("%s: cannot read the RAM dump of offset %lld: %s", partitionName.c_str(),
                            static_cast<long long>(offset), err->c_str());
            break;
        }
        if (!writeErr) writeErr = platform::FlushFile(file);
        PrintLogf("Wrote %llu bytes to %s. err: %s", static_cast<unsigned long long>(written), fileName.c_str(),
                  platform::ErrorText(writeErr).c_str());
        if (writeErr) {
            result = Format("%s: writing %s failed: %s", partitionName.c_str(), fileName.c_str(), writeErr->c_str());
            break;
        }
        stop = remainSize - chunkSize <= 0;
        remainSize -= chunkSize;
        offset += readSize;
    }
    IgnoreResult(removeIfExists(scratchFile), "scratch only: a stale one is refused before a chunk could use it");
    Error closeErr = platform::CloseFile(file);
    if (!result && closeErr) {
        result = Format("%s: closing %s failed: %s", partitionName.c_str(), fileName.c_str(), closeErr->c_str());
    }
    if (!result) {
        if (Error err = platform::Rename(unfinished, fileName)) {
            result = Format("%s: %s", partitionName.c_str(), err->c_str());
        }
    }
    if (result) IgnoreResult(platform::RemoveFile(unfinished), "never renamed, so never taken for a complete copy");
    return result;
}

}  // namespace

Error QueryPartitionSize(const std::string& name, std::int64_t* size) {
    common::FastbootOutput run = common::ExecFastboot({"getvar", "partition-size:" + name});
    if (run.error) {
        return Format("%s: the partition size query failed: %s", name.c_str(), run.error->c_str());
    }
    if (platform::Contains(run.output, "FAILED") || platform::Contains(run.output, "Partition is not existed")) {
        return run.output;
    }
    PrintLog(run.output);
    if (Error err = ParsePartitionSizeReply(run.output, name, size))
        return Format("%s: %s", name.c_str(), err->c_str());
    return std::nullopt;
}

namespace {

// Saves a partition with fastboot fetch. The file must come out as a regular file of exactly the partition's size;
// a run that fails, or leaves anything else, leaves no NV image file: whatever it wrote is removed.
Error fetchPartition(const std::string& partition, const std::string& fileName) {
    std::int64_t size = 0;
    if (Error err = QueryPartitionSize(partition, &size)) return err;
    Error err = common::ExecuteFastboot({"fetch", partition, fileName});
    if (!err) {
        platform::FileStatus status = platform::Stat(fileName);
        if (status.state != platform::FileStatus::State::Present || !status.isRegular) {
            err = Format("%s: fetch reported success but left no %s", partition.c_str(), fileName.c_str());
        } else if (status.size != static_cast<std::uint64_t>(size)) {
            err = Format("%s: fetch wrote %llu bytes to %s, the partition holds %lld", partition.c_str(),
                         static_cast<unsigned long long>(status.size), fileName.c_str(), static_cast<long long>(size));
        }
    }
    // Should the removal fail, the partition still counts as unsaved (the update stops), and the next run keeps the
    // file under nv_unrestored instead of writing it.
    if (err) IgnoreResult(removeIfExists(fileName), "the partition is reported unsaved either way");
    return err;
}

// ---- the record of where NV image files came from, and the folders that keep unrestored ones ----

const char* const originFile = "nv_origin.txt";
const char* const originSerialKey = "serial: ";
const char* const originSavedKey = "saved: ";

std::string originText(const NVOrigin& origin) {
    std::string text = originSerialKey + origin.serial + "\n";
    if (origin.saved) text += originSavedKey + platform::FormatIso8601(*origin.saved) + "\n";
    return text;
}

// The NV image files of all nine partitions present in the working folder.
std::vector<std::string> presentNVImageFiles() {
    std::vector<std::string> files;
    for (const std::string& partition : getAllNVPartitions()) {
        if (exists(NVImageFile(partition))) files.push_back(NVImageFile(partition));
    }
    return files;
}

// Creates a new folder under nv_unrestored named by the save time and the device: "20261216-140509_SERIAL", with
// "-2", "-3" ... added when that name is taken. The folder is new, so nothing kept earlier can be mixed into it.
Error newUnrestoredFolder(const NVOrigin& origin, const std::vector<std::string>& files, std::string* folder) {
    platform::DateTime when = origin.saved ? *origin.saved : platform::LocalDateTime();
    if (!origin.saved) {
        // Files without a record: the newest of them tells when they were written.
        bool first = true;
        for (const std::string& file : files) {
            platform::DateTime modified = platform::Stat(file).modified;
            if (first || platform::FormatIso8601(modified) > platform::FormatIso8601(when)) when = modified;
            first = false;
        }
    }
    if (Error err = platform::MakeDirs(UnrestoredDir)) return err;
    const std::string base = std::string(UnrestoredDir) + "\\" + platform::FormatFileStamp(when) + "_" +
                             common::SerialFolderName(origin.serial);
    for (int attempt = 1;; ++attempt) {
        std::string candidate = attempt == 1 ? base : Format("%s-%d", base.c_str(), attempt);
        bool existed = false;
        Error err = platform::MakeNewDir(candidate, &existed);
        if (!err) {
            *folder = candidate;
            return std::nullopt;
        }
        if (!existed || attempt >= 1000) return err;
    }
}

// Moves (or copies) the given NV image files and their origin record into a new folder under nv_unrestored. The
// record is copied, and removed from the working folder only when every file was moved.
Error keepNVFiles(const std::vector<std::string>& files, bool move, std::string* folder) {
    std::optional<NVOrigin> origin = ReadNVOrigin(originFile);
    if (Error err = newUnrestoredFolder(origin.value_or(NVOrigin{}), files, folder)) return err;
    Error first;
    for (const std::string& file : files) {
        const std::string target = *folder + "\\" + file;
        Error err = move ? platform::RenameNoReplace(file, target) : platform::CopyNewFile(file, target);
        if (err && !first) first = err;
    }
    if (origin) {
        Error err = platform::CopyNewFile(originFile, *folder + "\\" + originFile);
        if (err && !first) first = err;
        if (move && !first) IgnoreResult(platform::RemoveFile(originFile), "a record without files is removed later");
    }
    return first;
}

}  // namespace

const char* const UnrestoredDir = "nv_unrestored";

bool UsesRamWindowReadBack() { return UsesRamWindowReadBackFor(Major, Minor); }

std::string NVImageFile(const std::string& partition) { return partition + ".img"; }
const char* const NVOriginFile = originFile;

std::optional<NVOrigin> ReadNVOrigin(const std::string& path) {
    std::string text;
    if (platform::ReadWholeFile(path, 64 * 1024, &text)) return std::nullopt;
    NVOrigin origin;
    for (const std::string& line : platform::Split(platform::ReplaceAll(text, "\r\n", "\n"), "\n")) {
        if (platform::HasPrefix(line, originSerialKey))
            origin.serial = line.substr(std::string(originSerialKey).size());
        if (platform::HasPrefix(line, originSavedKey)) {
            origin.saved = platform::ParseIso8601(line.substr(std::string(originSavedKey).size()));
        }
    }
    return origin;
}

std::vector<std::string> getAllNVPartitions() {
    std::vector<std::string> names;
    for (const NVPartitionSet* set : {&flashBasicNVPartitions, &flashOldApNvPartitions, &flashNewApNvPartitions}) {
        for (const auto& entry : *set) names.push_back(entry.first);
    }
    return names;
}

NVPartitionSet getExistNVPartitions() { return NVPartitionsOfLayout(verifyPartition("a_ap_nv")); }

NVPartitionSet NVPartitionsOfLayout(bool oldApNvLayout) {
    NVPartitionSet set = flashBasicNVPartitions;
    appendSet(&set, oldApNvLayout ? flashOldApNvPartitions : flashNewApNvPartitions);
    return set;
}

std::string nvFlashCommand(const std::string& partition, const std::string& action) {
    return NVFlashCommand(partition, action, exists(NVImageFile(partition)));
}

std::vector<std::string> getNVFlashCommands() {
    std::vector<std::string> commands;
    for (const auto& entry : getExistNVPartitions()) commands.push_back(nvFlashCommand(entry.first, entry.second));
    return commands;
}

Error clearNVFiles() {
    // Unfinished read-backs never hold a complete copy; they are only in the way of the next one.
    for (const std::string& partition : getAllNVPartitions()) {
        IgnoreResult(removeIfExists(unfinishedFile(NVImageFile(partition))),
                     "a read-back refuses to start over an unfinished file it cannot remove");
    }
    const std::vector<std::string> files = presentNVImageFiles();
    if (files.empty()) {
        // A record without files describes nothing that still exists.
        IgnoreResult(removeIfExists(originFile), "the next save replaces it");
        return std::nullopt;
    }
    // NV image files left here were never written back (a broken-off update, a stopped run, another device's): they
    // may be the only copy of that NV data, so they are kept, never deleted, and never written to this device.
    std::string folder;
    if (Error err = keepNVFiles(files, true, &folder)) {
        return Format("NV image files of an earlier run cannot be moved out of the way: %s", err->c_str());
    }
    PrintLogf("NV image files of an earlier run kept in %s: %s", folder.c_str(), platform::Join(files, ", ").c_str());
    return std::nullopt;
}

bool SetAsideEarlierNVFiles() {
    Error err = clearNVFiles();
    if (err) PrintLog(*err + "; nothing was written to the device");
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
        // A file that cannot be moved stays in the working folder, where the next run keeps it.
        IgnoreResult(platform::Rename(file, newPath), "it stays in the working folder");
        PrintLogf("%d: %s --> %s ", index, file.c_str(), newPath.c_str());
        ++index;
    }
}

NVSaveReport SaveNVPartitions() {
    NVSaveReport report;
    const NVPartitionSet partitions = getExistNVPartitions();
    // Recorded before the first byte is saved, so that files left by a run that stops half-way still name their
    // device and time.
    NVOrigin origin{common::DeviceSerial, platform::LocalDateTime()};
    if (Error err = platform::WriteWholeFileDurable(originFile, originText(origin))) {
        PrintLogf("cannot record where the NV data comes from: %s", err->c_str());
        for (const auto& entry : partitions) report.unsaved.push_back(entry.first);
        return report;
    }
    for (auto it = partitions.begin(); it != partitions.end(); ++it) {
        const std::string& partition = it->first;
        const std::string file = NVImageFile(partition);
        Error err;
        if (!UsesRamWindowReadBack()) {
            err = fetchPartition(partition, file);
        } else {
            if (!platform::LookPath(common::Qdump64Prog)) {
                PrintLogf("%s is not installed.", common::Qdump64Prog.c_str());
                PrintLogf("Please make sure to install %s.", common::Qdump64Prog.c_str());
                PrintLog("Abort it now.");
                for (; it != partitions.end(); ++it) report.unsaved.push_back(it->first);
                return report;
            }
            err = dumpPartition(partition, file);
        }
        if (err) {
            PrintLog(*err);
            report.unsaved.push_back(partition);
        } else {
            report.saved.push_back(partition);
        }
    }
    return report;
}

NVRestoreReport RestoreNVPartitions(const NVSaveReport& saved) {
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
    IgnoreResult(ProcessCommands(commands, false, &failures), "every command is attempted; failures are counted");
    report.complete = failures == 0 && missing.empty();

    // Before the backup replaces nv_backup: copies that outlive it, for data that is not (all) on the device.
    std::vector<std::string> toKeep = report.complete ? notWrittenBack : presentNVImageFiles();
    if (!toKeep.empty()) {
        if (Error err = keepNVFiles(toKeep, false, &report.keptFolder)) {
            // Without a kept copy the files stay in the working folder, where the next run keeps them; moving them
            // into nv_backup would let the next backup delete them.
            PrintLogf("cannot keep a copy of the NV image files in %s: %s; they stay in the working folder",
                      UnrestoredDir, err->c_str());
            report.keptFolder.clear();
            return report;
        }
        PrintLogf("NV image files kept in %s: %s", report.keptFolder.c_str(), platform::Join(toKeep, ", ").c_str());
    }
    backupNVFiles();
    IgnoreResult(removeIfExists(originFile), "the next save replaces it, and a lone record is removed");
    return report;
}

Error dumpPartition(const std::string& name, const std::string& fileName) {
    // A file of an earlier attempt must not survive a failed read-back.
    if (Error err = removeIfExists(fileName)) {
        return Format("%s: cannot remove the earlier %s: %s", name.c_str(), fileName.c_str(), err->c_str());
    }
    std::int64_t size = 0;
    if (Error err = QueryPartitionSize(name, &size)) return err;
    return WritePartitionFile(size, name, fileName);
}

}  // namespace action
