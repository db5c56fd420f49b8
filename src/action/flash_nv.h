// NV data preservation: saving NV partitions into NV image files in the working folder,
// writing them back (and reading them back to verify), keeping a backup. The partition sets and their files are in
// nv_set.h, how a partition is read is in nv_read.h, how NV files that are not back on their device are kept is in
// nv_kept.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "action/device_facts.h"
#include "action/nv_kept.h"
#include "action/nv_read.h"
#include "action/nv_set.h"
#include "platform/error.h"

namespace action {

using platform::Error;

// The NV set of the attached device: asks the device afresh which AP-NV layout it has.
NVPartitionSet getExistNVPartitions();
// The commands that write the device's NV partitions (nvFlashCommand for each of its set, asked afresh).
std::vector<std::string> getNVFlashCommands();
// Finishes a keeping that was broken off, then moves NV image files left in the working folder (with their origin
// record) into a new folder under nv_unrestored and logs where they went; removes unfinished read-backs and
// verification reads. An error when any file cannot be moved: then nothing may be written to the device.
[[nodiscard]] Error clearNVFiles();
// The first step of both flows: clearNVFiles, and when it fails, the line that says why and that nothing was written.
// False when the flow must stop.
[[nodiscard]] bool SetAsideEarlierNVFiles();
// Moves the NV image files into a fresh "nv_backup" folder.
void backupNVFiles();
// The backup folder, relative to the working folder.
std::string NVBackupDir();

// What saving the NV partitions achieved: the partitions saved into complete NV image files, and those that could
// not be.
struct NVSaveReport {
    std::vector<std::string> saved;
    std::vector<std::string> unsaved;
    NVOrigin origin;  // the device and the time of the save
    bool complete() const { return unsaved.empty(); }
};
// Saves each NV partition of the device's NV set (asked afresh) by the read its bootloader allows; the origin record
// names the device's serial.
[[nodiscard]] NVSaveReport SaveNVPartitions(const DeviceFacts& device);

// What writing the NV data back achieved. Not complete when any command failed or a saved partition's file was
// missing; then keptFolder names the folder under nv_unrestored that holds a copy of every NV image file.
struct NVRestoreReport {
    bool complete = false;
    std::string keptFolder;
};
// Writes the saved NV image files back (factory actions only for partitions that were not saved) into the NV set the
// device has now (asked afresh), applies the NV update image where the device has that partition, reads back and
// compares what was written, keeps copies of what did not get back onto the device, then backs the files up.
[[nodiscard]] NVRestoreReport RestoreNVPartitions(const DeviceFacts& device, const NVSaveReport& saved);

}  // namespace action
