// Reading an NV partition of the attached device into a file: fastboot fetch with its size check on bootloaders 0.5
// and later, the RAM window (an oem copy into device RAM, then a RAM dump, in 64 MiB chunks) on older ones. Every way
// leaves the file only when it holds the partition's complete content. Used by the NV save, and to read back what was
// written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "action/device_facts.h"
#include "platform/error.h"

namespace action {

using platform::Error;

// Asks the device for a partition's size: a failed run, a refusal, a reply for another name, and a size that is not a
// positive number are errors; the reply of a good answer is logged.
[[nodiscard]] Error QueryPartitionSize(const std::string& name, std::int64_t* size);

// Reads a partition by the method the device's bootloader allows: fastboot fetch, or the RAM window in 64 MiB chunks.
// The file must come out as a regular file of exactly the partition's size (written under a temporary name);
// anything else is an error and leaves no file. The caller makes sure that the RAM dump tool is installed where it is
// needed.
[[nodiscard]] Error ReadNVPartition(const DeviceFacts& device, const std::string& partition,
                                    const std::string& fileName);

// A partition written from a saved NV image file, to be read back and compared.
struct WrittenNV {
    std::string partition;
    std::string savedFile;  // the file it was written from
};
// Reads back each partition by the method of ReadNVPartition (the size taken from the file it was written from, which
// the save proved equal to the partition's) into a temporary file in the working folder, compares
// it byte for byte with the file it was written from, and removes the temporary file. Logs one line for each
// partition that differs or cannot be read, or, when all match, "NV data verified on the device: N partitions".
// True when all match.
[[nodiscard]] bool VerifyWrittenNV(const DeviceFacts& device, const std::vector<WrittenNV>& written);
// The temporary file of a partition's verification.
std::string VerifyFile(const std::string& partition);

// The suffix of a read-back that is not complete yet.
extern const char* const UnfinishedSuffix;

}  // namespace action
