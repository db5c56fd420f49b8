/*
 * Checks a device folder for room before a run, deletes NV backups of devices that passed long
 * enough ago, and weighs free space against a day of runs. Doubt leads to inaction: an unreadable
 * folder, lock or result keeps its backup, and unknown free space neither refuses a run nor
 * produces a note. MeasureRunFolder feeds the sums in DiskWatch from which UpdateDiskNote takes
 * its mean, so without a measured run there is no note.
 */
#include "station/disk_use.h"

#include <optional>
#include <vector>

#include "common/disk_room.h"
#include "common/events.h"
#include "common/invocation.h"
#include "common/run_record.h"
#include "common/run_report.h"
#include "platform/datetime.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace station {

using platform::Error;

namespace {

constexpr long long secondsPerDay = 24 * 60 * 60;
// An events line longer than this is no event of a run.
constexpr std::size_t maxEventLine = 1u << 20;

// When the latest run in the device's folder passed (UTC seconds); nothing when it did not pass, has not ended, or
// its start cannot be read.
std::optional<long long> latestPassAt(const std::string& folder) {
    std::vector<platform::DirEntry> entries;
    // The platform calls return an error that tests true on failure, so this branch is the failed
    // listing.
    if (platform::ListDir(folder, &entries)) return std::nullopt;
    std::vector<std::string> names;
    for (const platform::DirEntry& e : entries) {
        if (e.isRegular) names.push_back(e.name);
    }
    // Only the newest log counts: a failed or unfinished run after a pass hides that pass and so
    // keeps the backup.
    const std::string log = common::NewestLogName(names);
    if (log.empty()) return std::nullopt;
    common::RunReport report;
    if (platform::ReadFileLines(common::EventsFileOf(platform::PathJoin(folder, log)), maxEventLine,
                                [&](std::string_view line) { common::ApplyEventLine(report, line); })) {
        return std::nullopt;
    }
    // A missing status means that the events hold no result yet; any status but 0 is no pass.
    if (!report.resultStatus || *report.resultStatus != 0) return std::nullopt;
    const std::optional<platform::DateTime> started = platform::ParseIso8601(report.started);
    if (!started) return std::nullopt;
    // The end is the start plus the run's length, with the fraction of a second dropped: a start
    // at 1000 and 90.7 s elapsed give 1090.
    return platform::UtcSeconds(*started) + static_cast<long long>(report.elapsedSeconds);
}

}  // namespace

std::string RoomRefusal(const std::string& runFolder) {
    std::string refusal;
    if (Error err = common::CheckRoomForNV(runFolder, &refusal)) {
        platform::IgnoreResult(err, "the run checks its disk again before its NV save, and says why it cannot");
        return std::string();
    }
    return refusal;
}

void RemoveOldBackups(const std::string& stationFolder, int days, void (*say)(const std::string& line)) {
    std::vector<platform::DirEntry> entries;
    if (Error err = platform::ListDir(stationFolder, &entries)) {
        say("station: old NV backups cannot be looked for: " + *err);
        return;
    }
    const long long now = platform::UtcSeconds(platform::LocalDateTime());
    for (const platform::DirEntry& e : entries) {
        // A reparse point can lead to a folder elsewhere, so it is not followed.
        if (!e.isDir || e.isReparse) continue;
        const std::string folder = platform::PathJoin(stationFolder, e.name);
        const std::string backup = platform::PathJoin(folder, common::NVBackupFolder);
        if (!platform::Stat(backup).isDir) continue;
        // A run under way (of this station or an earlier one) may be writing the folder: its latest run is that one.
        bool held = true;
        // A lock that cannot be checked counts as held, and the folder is left alone.
        if (platform::LockHeldElsewhere(platform::PathJoin(folder, common::WorkingFolderLock), &held) || held) continue;
        const std::optional<long long> passedAt = latestPassAt(folder);
        // With days = 7 the limit is 604800 s, and a pass exactly that old still keeps its backup.
        // Widening days first keeps the product from overflowing an int.
        if (!passedAt || now - *passedAt <= static_cast<long long>(days) * secondsPerDay) continue;
        // Measured before the removal, since afterwards there is nothing left to count for the
        // message.
        const std::uint64_t bytes = common::FolderBytes(backup);
        if (Error err = platform::RemoveTree(backup)) {
            say("station: the NV backup " + backup + " cannot be removed: " + *err);
            continue;
        }
        say(platform::Format("station: NV backup removed, its device passed more than %d days ago: %s (%llu MiB)", days,
                             backup.c_str(), static_cast<unsigned long long>(common::WholeMiB(bytes))));
    }
}

void MeasureRunFolder(DiskWatch& watch, const std::string& runFolder) {
    // The whole folder is added after each run, so a device that runs twice enters the sum twice,
    // and folders grows with it to keep the mean right.
    watch.folderBytes += common::FolderBytes(runFolder);
    ++watch.folders;
}

bool UpdateDiskNote(DiskWatch& watch, const std::string& stationFolder, int passed,
                    std::chrono::nanoseconds stationTime) {
    std::string note;
    std::uint64_t freeBytes = 0;
    const double hours = std::chrono::duration<double>(stationTime).count() / 3600;
    // These conditions also guard the divisions below. When one fails the note stays empty, which
    // clears an earlier warning.
    if (watch.folders > 0 && passed > 0 && hours > 0 && !common::FreeSpaceOf(stationFolder, &freeBytes)) {
        const double perDevice = static_cast<double>(watch.folderBytes) / watch.folders;
        // For example, 6 GiB over 2 measured folders is 3 GiB each; 10 passes in 5 hours are 2 per
        // hour, so a day needs 3 * 2 * 24 = 144 GiB.
        const double dayNeed = perDevice * (passed / hours) * 24;
        if (static_cast<double>(freeBytes) < dayNeed) {
            note = platform::Format(
                "disk %s %llu MiB free, less than a day's need of %llu MiB",
                platform::PathVolume(stationFolder).c_str(),
                static_cast<unsigned long long>(common::WholeMiB(freeBytes)),
                static_cast<unsigned long long>(common::WholeMiB(static_cast<std::uint64_t>(dayNeed))));
        }
    }
    // The texts are compared, so a change too small to alter the whole MiB shown is not reported
    // as a change.
    if (note == watch.note) return false;
    watch.note = note;
    return true;
}

}  // namespace station
