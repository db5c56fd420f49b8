// Writing kept NV data back: the NV image files of one folder under nv_unrestored, onto the device they were saved
// from, each only when it fits its partition. Nothing else is written, and the device is not restarted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "action/flash_nv.h"

namespace action {

struct KeptNVFolder {
    std::string path;     // absolute
    std::string display;  // as the log names it: nv_unrestored\NAME
    NVOrigin origin;
    std::vector<std::string> files;    // NV image files, by name
    std::vector<std::string> ignored;  // other regular files
};

// Finds and checks a folder of kept NV data, given relative to the working folder, under nv_unrestored by its bare
// name, or absolute. An error (no device command may follow) for a folder that does not exist, is not named as
// the downloader names them under nv_unrestored, holds something that is not a regular file, holds no NV image
// file, or has no recorded serial.
[[nodiscard]] Error OpenKeptNVFolder(const std::string& argument, KeptNVFolder* folder);

// Logs the folders under nv_unrestored with their serials and times, and whether each was written back.
void LogKeptNVFolders();

// After the device is pinned: refuses a device other than the recorded one, asks the operator to confirm, then
// writes each NV image file that belongs to the device's NV set and equals its partition's size. True only when
// every NV image file of the folder was written.
[[nodiscard]] bool RestoreKeptNV(const KeptNVFolder& folder);

}  // namespace action
