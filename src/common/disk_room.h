// Disk space: the room an update's NV data needs on the working folder's disk, the free space there, and the bytes a
// folder takes. The update asks it before its NV save, the station before it starts a run and for its summary.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace common {

// The folder in a working folder that holds the NV image files of the last update that finished there (replaced by
// the next one).
inline constexpr const char* NVBackupFolder = "nv_backup";

// The least free space an update starts its NV save with, whatever its NV data takes: the logs, the events and the
// run record grow on the same disk while the run goes on.
inline constexpr std::uint64_t LeastFreeForNV = 64ull << 20;

// Sets the free space that every run sees, in MiB, in place of the disk's (a rehearsal or test of a full disk).
inline constexpr const char* FreeSpaceVariable = "ZQ_FREE_SPACE_MIB";

// The free space an update needs before it saves NV data of nvBytes: the save, a kept copy of it (a write-back that
// does not finish keeps one while the files stay for the backup), and the backup (a move); at least LeastFreeForNV.
std::uint64_t RoomNeededForNV(std::uint64_t nvBytes);

// The free bytes of the folder's disk (FreeSpaceVariable when it is set to a whole number).
[[nodiscard]] platform::Error FreeSpaceOf(const std::string& folder, std::uint64_t* freeBytes);

// The bytes of the regular files in the folder and below it; links are not followed. 0 for a missing folder.
std::uint64_t FolderBytes(const std::string& folder);

// What is known of the NV data a run in the working folder will save, before its device is asked: the NV image
// files of the last update that finished there (a station's run folder is its device's own); 0 when there are none.
std::uint64_t KnownNVBytes(const std::string& workFolder);

// Whether the disk of the working folder has the room for an update's NV data of the size known (KnownNVBytes).
// *refusal is the line that stops the run when it has not: "not enough disk space on D: for the NV data: N MiB free;
// free space or move the working folder"; empty when it has. An error when the free space cannot be told.
[[nodiscard]] platform::Error CheckRoomForNV(const std::string& workFolder, std::string* refusal);

// A size in whole MiB, rounded down.
std::uint64_t WholeMiB(std::uint64_t bytes);

}  // namespace common
