/*
 * Compares the free space of a disk with the room an NV save needs, the latter estimated from the
 * files of the previous backup. CheckRoomForNV joins the two: it finds an existing folder to ask
 * the disk through, reads the free bytes, and sets them against twice the known NV size or the
 * fixed minimum. Nothing is written or reserved, so the answer holds only for the moment of the
 * call.
 */
#include "common/disk_room.h"

#include <algorithm>
#include <vector>

#include "common/outcome.h"
#include "platform/fs.h"
#include "platform/numparse.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace common {

using platform::Error;

// The minimum decides up to 32 MiB of NV data: 10 MiB needs 64 MiB, while 40 MiB needs 80 MiB.
std::uint64_t RoomNeededForNV(std::uint64_t nvBytes) { return std::max(2 * nvBytes, LeastFreeForNV); }

std::uint64_t WholeMiB(std::uint64_t bytes) { return bytes >> 20; }

Error FreeSpaceOf(const std::string& folder, std::uint64_t* freeBytes) {
    if (const std::optional<std::string> set = platform::GetEnv(FreeSpaceVariable)) {
        const std::optional<std::int64_t> mib = platform::ParseDecimalInt64(*set);
        // The upper bound keeps the shift by 20 below 2^60, so it cannot overflow. A value that is
        // negative, too large or not a number is passed over and the disk is asked.
        if (mib && *mib >= 0 && *mib < (std::int64_t{1} << 40)) {
            *freeBytes = static_cast<std::uint64_t>(*mib) << 20;
            return std::nullopt;
        }
    }
    return platform::FreeDiskSpace(folder, freeBytes);
}

std::uint64_t FolderBytes(const std::string& folder) {
    std::vector<platform::DirEntry> entries;
    // A folder that cannot be listed counts as 0 just like a missing one, which leaves the fixed
    // minimum as the room needed.
    if (platform::ListDir(folder, &entries)) return 0;
    std::uint64_t bytes = 0;
    for (const platform::DirEntry& e : entries) {
        const std::string path = platform::PathJoin(folder, e.name);
        // Tested before isDir, because a link to a folder could lead out of the tree or back into
        // it and the recursion would not end.
        if (e.isReparse) continue;
        if (e.isDir) {
            bytes += FolderBytes(path);
        } else if (e.isRegular) {
            bytes += platform::Stat(path).size;
        }
    }
    return bytes;
}

std::uint64_t KnownNVBytes(const std::string& workFolder) {
    return FolderBytes(platform::PathJoin(workFolder, NVBackupFolder));
}

Error CheckRoomForNV(const std::string& workFolder, std::string* refusal) {
    refusal->clear();
    std::string absolute = workFolder;
    if (Error err = platform::AbsPath(workFolder, &absolute)) return err;
    // A station's run folder is made when its first run starts: its disk is that of the folder it will be made in.
    std::string existing = absolute;
    // Climbs until a folder exists; at the root PathDir returns its own argument, which ends the
    // loop even when the drive is absent.
    while (!platform::Stat(existing).isDir && platform::PathDir(existing) != existing) {
        existing = platform::PathDir(existing);
    }
    std::uint64_t freeBytes = 0;
    if (Error err = FreeSpaceOf(existing, &freeBytes)) return err;
    if (freeBytes >= RoomNeededForNV(KnownNVBytes(absolute))) return std::nullopt;
    const std::string volume = platform::PathVolume(absolute);
    *refusal = platform::Format("%s%s for the NV data: %llu MiB free; free space or move the working folder",
                                DiskShort.text, volume.empty() ? absolute.c_str() : volume.c_str(),
                                static_cast<unsigned long long>(WholeMiB(freeBytes)));
    return std::nullopt;
}

}  // namespace common
