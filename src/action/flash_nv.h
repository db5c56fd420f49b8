// NV data preservation: the NV partition sets, saving NV partitions into NV image files in the working folder,
// writing them back, keeping a backup, and reading a partition back through the device's RAM window.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/error.h"

namespace action {

using platform::Error;

// Partition name -> action: "erase", or an image path template written from the release.
using NVPartitionSet = std::map<std::string, std::string>;

// Written after the NV partitions on devices that have an ap_nv_update partition.
extern const std::vector<std::string> applyNVUpdateCommands;

// The names of all nine NV partitions of both layouts.
std::vector<std::string> getAllNVPartitions();
// The NV set of the attached device (asks the device which AP-NV layout it has).
NVPartitionSet getExistNVPartitions();
// The commands that write the device's NV partitions: from a saved NV image file where one exists, else the factory
// action.
std::vector<std::string> getNVFlashCommands();
// Deletes NV image files (and unfinished read-backs) left in the working folder.
void clearNVFiles();
// Moves the NV image files into a fresh "nv_backup" folder.
void backupNVFiles();

// What saving the NV partitions achieved: the partitions that could not be saved into complete NV image files.
struct NVSaveReport {
    std::vector<std::string> unsaved;
    bool complete() const { return unsaved.empty(); }
};
NVSaveReport SaveNVPartitions();

// Writes the NV image files back (factory actions for partitions without one), applies the NV update image where the
// device has that partition, then backs the files up. True when every command succeeded.
bool RestoreNVPartitions();

// Reads a partition back into fileName through the RAM window, in 64 MiB chunks. The file is written under a temporary
// name and appears only when it holds the partition's complete content; every failure is an error and leaves no file.
Error dumpPartition(const std::string& name, const std::string& fileName);

}  // namespace action
