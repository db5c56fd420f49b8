// Kept NV data: the record of where NV image files came from, the folders under nv_unrestored that keep NV image
// files which are not (or not known to be) back on their device, the record of the folders that are settled, and the
// comparison of a fresh save with the newest unsettled kept copy of the same device.
//
// A kept folder is made all-or-nothing: it is created as "<name>.partial", the origin record goes in first, then the
// NV image files, and only then is it renamed to its final name "YYYYMMDD-HHMMSS_SERIAL". Moving is done by rename
// only (the folder is on the same volume as the files), so a full disk cannot break it; a run that finds a
// ".partial" folder finishes it first with the NV image files still in the working folder. Nothing under
// nv_unrestored is ever deleted by the program.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/error.h"

namespace action {

using platform::Error;

// The folder under the working folder that keeps NV image files, one new sub-folder per occasion.
extern const char* const UnrestoredDir;
// The record, beside NV image files, of the device they were saved from and when ("serial: S", "saved: ISO 8601").
extern const char* const NVOriginFile;
// The record, in nv_unrestored, of the settled folders: one line "<time> <folder> <what happened>" per folder whose
// data is known to be on its device (written back by restore-nv, or found equal to the device by a later save) or
// that was kept for the record only.
extern const char* const SettledFile;

struct NVOrigin {
    std::string serial;  // empty when not recorded
    std::optional<platform::DateTime> saved;
};
// Reads an origin record; nothing when the file cannot be read.
std::optional<NVOrigin> ReadNVOrigin(const std::string& path);
// Writes the origin record of a save into the working folder, through to the disk.
[[nodiscard]] Error WriteNVOrigin(const NVOrigin& origin);

// "YYYYMMDD-HHMMSS_SERIAL" (with "-N" when that name was taken), the serial in file-name safe characters.
bool IsKeptFolderName(const std::string& name);
// The serials a folder name can stand for when its record is missing: the devices whose file-name safe serial is the
// name's serial part (with or without a "-N" suffix). Empty for "unknown-device".
std::vector<std::string> SerialPartsOfName(const std::string& name);

// Finishes folders that an interrupted keeping left as "<name>.partial" under nv_unrestored: the NV image files and
// the record still in the working folder belong to it and are moved in, then it gets its final name. An error when
// one cannot be finished (nothing may be written to the device then).
[[nodiscard]] Error FinishPartialKeptFolders(std::vector<std::string>* finished);

// How a keeping takes the files.
enum class KeepMode { Move, Copy };
// Keeps the given NV image files of fromDir (relative, "" for the working folder) in a new folder under
// nv_unrestored, with their origin record: fromDir's record when it has one, else one written from origin (when
// given). Move renames; Copy copies and removes a partial copy that failed. *folder receives the folder relative to
// the working folder ("nv_unrestored\NAME").
[[nodiscard]] Error KeepNVFiles(const std::string& fromDir, const std::vector<std::string>& files,
                                const std::optional<NVOrigin>& origin, KeepMode mode, std::string* folder);

// Records a kept folder (its path relative to the working folder, or absolute) as settled, with what happened.
[[nodiscard]] Error RecordSettled(const std::string& folder, const std::string& what);
// The settled folders of one nv_unrestored folder: name -> "<time> <what happened>".
std::map<std::string, std::string> SettledFolders(const std::string& unrestoredDir);

// A kept folder as the listing shows it.
struct KeptFolderInfo {
    std::string path;  // as given: the nv_unrestored folder joined with the name
    std::string name;
    std::optional<NVOrigin> origin;
    std::string settled;  // "<time> <what happened>"; empty when unsettled
};
// The kept folders of one nv_unrestored folder, oldest first.
std::vector<KeptFolderInfo> ListKeptFolders(const std::string& unrestoredDir);

// What comparing a fresh save with the newest unsettled kept copy of the same device found.
struct KeptComparison {
    bool found = false;                   // there is such a folder
    std::string folder;                   // absolute
    std::string name;                     // its name
    std::vector<std::string> differ;      // partitions whose bytes differ
    std::vector<std::string> notSaved;    // partitions the folder holds and the save does not
    std::vector<std::string> unreadable;  // "<partition>: <why>"
    bool equal() const { return differ.empty() && notSaved.empty() && unreadable.empty(); }
};
// Compares every partition present in both, byte for byte: the fresh save's NV image files in the working folder
// and the newest unsettled folder under nv_unrestored whose recorded serial (or, without a record, whose name) is the
// device's.
KeptComparison CompareWithNewestKeptCopy(const std::string& serial, const std::vector<std::string>& savedPartitions);

}  // namespace action
