// The station's disk: the check before it starts a run, the removal of old NV backups (--keep-backups), and the free
// space against what a day of runs takes, for the summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace station {

// The line that stops a run of an update from starting in the device's folder runFolder when its disk has not the
// room for the run's NV data; empty when it has, or when the free space cannot be told (the run checks again before
// its NV save, and says why it cannot). What is known of the device's NV data before it is asked: the NV backup of
// its last finished update in its folder.
std::string RoomRefusal(const std::string& runFolder);

// Removes the NV backup (nv_backup) of every device folder under stationFolder whose latest run (the newest log in
// it, read through its events) passed more than `days` days ago. Nothing else is removed, and nothing of a folder
// whose latest run did not pass, has no result yet or whose lock a run holds: kept NV data under nv_unrestored is
// never touched. Each removal is said through `say`.
void RemoveOldBackups(const std::string& stationFolder, int days, void (*say)(const std::string& line));

// What the station knows of its disk use: the bytes the device folders took after their runs.
struct DiskWatch {
    std::uint64_t folderBytes = 0;  // summed over the measured runs
    int folders = 0;
    std::string note;  // for the summary: the free space when it is below a day's need; empty otherwise
};

// Measures a device's folder after its run ended.
void MeasureRunFolder(DiskWatch& watch, const std::string& runFolder);

// Sets watch.note from the free space of the station's disk and a day's need: the mean bytes of a device folder after
// its run, times the devices passed per hour of station time, times 24. True when the note changed.
bool UpdateDiskNote(DiskWatch& watch, const std::string& stationFolder, int passed,
                    std::chrono::nanoseconds stationTime);

}  // namespace station
