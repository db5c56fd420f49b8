#include "action/nv_read.h"

#include <algorithm>
#include <vector>

#include "action/flash_rules.h"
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

// A read-back is written under this suffix and renamed to its file only when complete, so that an interrupted run
// never leaves a partial NV image file behind to be written back to the device later.
const char* const UnfinishedSuffix = ".partial";

namespace {

// The device RAM address that the bootloader copies partition sectors to and qdump64 reads from.
const char* const ramWindowAddress = "0x40000020";
constexpr std::int64_t chunkSize = 0x4000000;  // 64 MiB, what the RAM window holds
constexpr std::int64_t sectorSize = 512;
// Scratch file that qdump64 writes each chunk into, in the working folder.
const char* const scratchFile = "dump.part";
// A chunk's scratch file is copied in pieces of this size; the same buffer serves every piece and chunk.
constexpr std::size_t copyBufferSize = 4u << 20;
// Tool replies are a few lines; anything beyond this is not kept.
constexpr std::size_t maxToolOutput = 1u << 20;

std::string unfinishedFile(const std::string& fileName) { return fileName + UnfinishedSuffix; }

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
    common::LogCommand("fastboot", common::FastbootProg, args);
    common::FastbootOutput run = common::ExecFastboot(args);
    PrintLog(run.output);
    common::EventCommandEnd(run.error);
    if (run.error) return run.error;
    // A refused copy leaves the previous chunk in the RAM window, which must never be saved as this one.
    if (platform::Contains(run.output, "FAILED"))
        return "the bootloader refused the copy: " + platform::TrimSpace(run.output);
    return std::nullopt;
}

// Copies `size` (lowercase hexadecimal) bytes of the RAM window into fileName.
Error qdumpPartitionPartial(const std::string& fileName, const std::string& size) {
    std::vector<std::string> args = {"ramdump", ramWindowAddress, size, fileName};
    common::LogCommand("ramdump", common::Qdump64Prog, args);
    platform::CaptureResult run = platform::RunCaptureBounded(common::Qdump64Prog, args, maxToolOutput);
    PrintLog(run.output);
    common::EventCommandEnd(run.error);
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
    if (Error err = platform::RemoveIfExists(unfinished)) {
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
        if (Error err = platform::RemoveIfExists(scratchFile)) {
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
    IgnoreResult(platform::RemoveIfExists(scratchFile),
                 "scratch only: a stale one is refused before a chunk could use it");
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

// Fetches a partition of known size. The file must come out as a regular file of exactly that size; a run that fails,
// or leaves anything else, leaves no file: whatever it wrote is removed.
Error fetchOfSize(const std::string& partition, const std::string& fileName, std::uint64_t size) {
    Error err = common::ExecuteFastboot({"fetch", partition, fileName});
    if (!err) {
        platform::FileStatus status = platform::Stat(fileName);
        if (status.state != platform::FileStatus::State::Present || !status.isRegular) {
            err = Format("%s: fetch reported success but left no %s", partition.c_str(), fileName.c_str());
        } else if (status.size != size) {
            err = Format("%s: fetch wrote %llu bytes to %s, the partition holds %llu", partition.c_str(),
                         static_cast<unsigned long long>(status.size), fileName.c_str(),
                         static_cast<unsigned long long>(size));
        }
    }
    // Should the removal fail, the partition still counts as unsaved (the update stops), and the next run keeps the
    // file under nv_unrestored instead of writing it.
    if (err) IgnoreResult(platform::RemoveIfExists(fileName), "the partition is reported unsaved either way");
    return err;
}

// Saves a partition with fastboot fetch. The file must come out as a regular file of exactly the partition's size;
// anything else is an error and leaves no file.
Error fetchPartition(const std::string& partition, const std::string& fileName) {
    std::int64_t size = 0;
    if (Error err = QueryPartitionSize(partition, &size)) return err;
    return fetchOfSize(partition, fileName, static_cast<std::uint64_t>(size));
}

// Reads a partition back into fileName through the RAM window, in 64 MiB chunks. The file is written under a temporary
// name and appears only when it holds the partition's complete content; every failure is an error and leaves no file.
Error dumpPartition(const std::string& name, const std::string& fileName) {
    // A file of an earlier attempt must not survive a failed read-back.
    if (Error err = platform::RemoveIfExists(fileName)) {
        return Format("%s: cannot remove the earlier %s: %s", name.c_str(), fileName.c_str(), err->c_str());
    }
    std::int64_t size = 0;
    if (Error err = QueryPartitionSize(name, &size)) return err;
    return WritePartitionFile(size, name, fileName);
}

}  // namespace

Error ReadNVPartition(const DeviceFacts& device, const std::string& partition, const std::string& fileName) {
    return device.UsesRamWindowReadBack() ? dumpPartition(partition, fileName) : fetchPartition(partition, fileName);
}

std::string VerifyFile(const std::string& partition) { return partition + ".verify.img"; }

namespace {

// Reads a partition whose size is known (the size of the file it was written from, which the save proved equal to
// the partition's) by the method of ReadNVPartition, without asking the device for the size again.
Error readBackKnownSize(const DeviceFacts& device, const std::string& partition, const std::string& fileName,
                        std::uint64_t size) {
    if (Error err = platform::RemoveIfExists(fileName)) return err;
    if (device.UsesRamWindowReadBack()) return WritePartitionFile(static_cast<std::int64_t>(size), partition, fileName);
    return fetchOfSize(partition, fileName, size);
}

}  // namespace

bool VerifyWrittenNV(const DeviceFacts& device, const std::vector<WrittenNV>& written) {
    bool allMatch = true;
    int verified = 0;
    for (const WrittenNV& nv : written) {
        const std::string readBack = VerifyFile(nv.partition);
        Error err = readBackKnownSize(device, nv.partition, readBack, platform::Stat(nv.savedFile).size);
        bool equal = false;
        if (!err) err = platform::CompareFiles(readBack, nv.savedFile, &equal);
        // Only a read of the device: a file left behind by a failed removal is removed by the next run.
        IgnoreResult(platform::RemoveIfExists(readBack), "a device read only; the next run removes a leftover");
        if (err) {
            common::Report(common::NVNotReadBack,
                           common::NVNotReadBack.text + nv.partition + ": " + platform::TrimSpace(*err),
                           common::OutcomeFields::Partition(nv.partition));
        } else if (!equal) {
            common::Report(common::NVDiffers, common::NVDiffers.text + nv.partition,
                           common::OutcomeFields::Partition(nv.partition));
        }
        allMatch = allMatch && !err && equal;
        if (!err && equal) ++verified;
    }
    if (allMatch)
        PrintLogf("NV data verified on the device: %llu partitions", static_cast<unsigned long long>(written.size()));
    common::EventNVVerified(verified, static_cast<int>(written.size()));
    return allMatch;
}

}  // namespace action
