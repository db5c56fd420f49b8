#include "action/flash_nv.h"

#include <algorithm>
#include <vector>

#include "action/flash_image.h"
#include "action/flash_rules.h"
#include "common/utils.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace action {

const std::vector<std::string> applyNVUpdateCommands = {
    "flash ap_nv_update ${CWD}/images/nv/update-ap-nv.img",
    "oem update_ap_nv",
};

using common::PrintLog;
using common::PrintLogf;
using platform::Format;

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

const char* const eraseAction = "erase";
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

std::string nvImageFile(const std::string& partition) { return partition + ".img"; }
std::string unfinishedFile(const std::string& fileName) { return fileName + unfinishedSuffix; }

bool exists(const std::string& path) { return platform::Stat(path).exists(); }

// Removes a file if something of that name exists; an error only when it exists and cannot be removed.
platform::Error removeIfExists(const std::string& path) {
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
    return run.error;
}

// Copies `size` (lowercase hexadecimal) bytes of the RAM window into fileName.
Error qdumpPartitionPartial(const std::string& fileName, const std::string& size) {
    std::vector<std::string> args = {"ramdump", ramWindowAddress, size, fileName};
    PrintLogf("%s %s", common::Qdump64Prog.c_str(), platform::Join(args, " ").c_str());
    platform::CaptureResult run = platform::RunCaptureBounded(common::Qdump64Prog, args, maxToolOutput);
    PrintLog(run.output);
    return run.error;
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
    platform::CloseReading(dump);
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
        // qdump64's exit code says nothing reliable; the scratch file it leaves is checked instead.
        qdumpPartitionPartial(scratchFile, Format("%llx", static_cast<unsigned long long>(readSize)));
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
    removeIfExists(scratchFile);
    Error closeErr = platform::CloseFile(file);
    if (!result && closeErr) {
        result = Format("%s: closing %s failed: %s", partitionName.c_str(), fileName.c_str(), closeErr->c_str());
    }
    if (!result) {
        if (Error err = platform::Rename(unfinished, fileName)) {
            result = Format("%s: %s", partitionName.c_str(), err->c_str());
        }
    }
    if (result) platform::RemoveFile(unfinished);
    return result;
}

// Saves a partition with fastboot fetch. A run that fails, or that reports success without leaving the file, leaves
// no NV image file: whatever it wrote is removed.
Error fetchPartition(const std::string& partition, const std::string& fileName) {
    Error err = common::ExecuteFastboot({"fetch", partition, fileName});
    if (!err) {
        platform::FileStatus status = platform::Stat(fileName);
        if (status.state != platform::FileStatus::State::Present || !status.isRegular) {
            err = Format("%s: fetch reported success but left no %s", partition.c_str(), fileName.c_str());
        }
    }
    if (err) removeIfExists(fileName);
    return err;
}

}  // namespace

std::vector<std::string> getAllNVPartitions() {
    std::vector<std::string> names;
    for (const NVPartitionSet* set : {&flashBasicNVPartitions, &flashOldApNvPartitions, &flashNewApNvPartitions}) {
        for (const auto& entry : *set) names.push_back(entry.first);
    }
    return names;
}

NVPartitionSet getExistNVPartitions() {
    NVPartitionSet set = flashBasicNVPartitions;
    appendSet(&set, verifyPartition("a_ap_nv") ? flashOldApNvPartitions : flashNewApNvPartitions);
    return set;
}

std::vector<std::string> getNVFlashCommands() {
    std::vector<std::string> commands;
    for (const auto& entry : getExistNVPartitions()) {
        const std::string& partition = entry.first;
        const std::string& action = entry.second;
        const std::string file = nvImageFile(partition);
        if (exists(file)) {
            commands.push_back(Format("flash %s %s", partition.c_str(), file.c_str()));
        } else if (action == eraseAction) {
            commands.push_back(Format("%s %s", action.c_str(), partition.c_str()));
        } else {
            commands.push_back(Format("flash %s %s", partition.c_str(), action.c_str()));
        }
    }
    return commands;
}

void clearNVFiles() {
    for (const std::string& partition : getAllNVPartitions()) {
        const std::string file = nvImageFile(partition);
        removeIfExists(file);
        removeIfExists(unfinishedFile(file));
    }
}

void backupNVFiles() {
    if (exists(backupDir)) {
        // The tree removal removes links as links, so nothing outside the backup folder is touched.
        platform::RemoveTree(backupDir);
        PrintLogf("remove exist directory: %s", backupDir);
    }
    platform::MakeDirs(backupDir);
    PrintLog("backup nv files:");
    int index = 1;
    for (const std::string& partition : getAllNVPartitions()) {
        const std::string file = nvImageFile(partition);
        if (!exists(file)) continue;
        const std::string newPath = std::string(backupDir) + "\\" + file;
        platform::Rename(file, newPath);
        PrintLogf("%d: %s --> %s ", index, file.c_str(), newPath.c_str());
        ++index;
    }
}

NVSaveReport SaveNVPartitions() {
    NVSaveReport report;
    const NVPartitionSet partitions = getExistNVPartitions();
    for (auto it = partitions.begin(); it != partitions.end(); ++it) {
        const std::string& partition = it->first;
        const std::string file = nvImageFile(partition);
        Error err;
        if (Major == 0 && Minor > 4) {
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
        }
    }
    return report;
}

bool RestoreNVPartitions() {
    std::vector<std::string> commands = getNVFlashCommands();
    if (verifyPartition("ap_nv_update")) {
        commands.insert(commands.end(), applyNVUpdateCommands.begin(), applyNVUpdateCommands.end());
    }
    int failures = 0;
    ProcessCommands(commands, false, &failures);
    backupNVFiles();
    return failures == 0;
}

Error dumpPartition(const std::string& name, const std::string& fileName) {
    // A file of an earlier attempt must not survive a failed read-back.
    if (Error err = removeIfExists(fileName)) {
        return Format("%s: cannot remove the earlier %s: %s", name.c_str(), fileName.c_str(), err->c_str());
    }
    common::FastbootOutput run = common::ExecFastboot({"getvar", "partition-size:" + name});
    if (run.error) {
        return Format("%s: the partition size query failed: %s", name.c_str(), run.error->c_str());
    }
    if (platform::Contains(run.output, "FAILED") || platform::Contains(run.output, "Partition is not existed")) {
        return run.output;
    }
    PrintLog(run.output);
    std::int64_t size = 0;
    if (Error err = ParsePartitionSizeReply(run.output, &size)) {
        return Format("%s: %s", name.c_str(), err->c_str());
    }
    return WritePartitionFile(size, name, fileName);
}

}  // namespace action
