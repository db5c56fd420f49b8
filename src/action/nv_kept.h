// Kept NV data: the record of where NV image files came from, the folders under nv_unrestored that keep NV image
// files which are not (or not known to be) back on their device, the record of the folders that are settled, and the
// comparison of a fresh save with the kept copy of the same device that counts (nv_kept_rules.h says which).
//
// A kept folder is made all-or-nothing: it is created as "<name>.partial", the origin record goes in first, then the
// NV image files, and only then is it renamed to its final name "YYYYMMDD-HHMMSS_SERIAL". Moving is done by rename
// only (the folder is on the same volume as the files), so a full disk cannot break it; a run that finds a
// ".partial" folder finishes it first with the NV image files still in the working folder. Nothing under
// nv_unrestored is ever deleted by the program.
//
// Every keeping takes the next number of the counter in nv_unrestored and writes it into the folder's record before
// anything else goes in, so that kept folders are ordered by when they were kept, whatever the host clock said.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "action/nv_kept_rules.h"
#include "platform/error.h"

namespace action {

using platform::Error;

// The folder under the working folder that keeps NV image files, one new sub-folder per occasion.
extern const char* const UnrestoredDir;
// The record, beside NV image files, of the device they were saved from, when, and whether the save was complete.
extern const char* const NVOriginFile;
// The record, in nv_unrestored, of the settled folders: one line "<time> <folder> <what happened>" per folder whose
// data is known to be on its device (written back by restore-nv, or found equal to the device by a later save), that
// was taken while an older one was waiting, or that was kept for the record only.
extern const char* const SettledFile;
// The counter, in nv_unrestored, of the keepings into it: the last sequence number given out. Never the only record
// of a number: a new number is above every one that a record under nv_unrestored holds as well, so a deleted or
// older counter never gives out a number again.
extern const char* const SequenceFile;

// Reads an origin record: nothing in *origin when there is no record; an error when it exists and cannot be read.
[[nodiscard]] Error ReadNVOrigin(const std::string& path, std::optional<NVOrigin>* origin);
// A new origin record before it replaces the old one ("nv_origin.txt.new"): a leftover of a run cut off is removed.
extern const char* const UnfinishedRecordSuffix;
// Writes the origin record of a save into the working folder, through to the disk.
[[nodiscard]] Error WriteNVOrigin(const NVOrigin& origin);

// The NV image files of all nine partitions present in a folder ("" for the working folder).
std::vector<std::string> PresentNVImageFiles(const std::string& dir = std::string());

// Finishes folders that an interrupted keeping left as "<name>.partial" under nv_unrestored: the NV image files and
// the record still in the working folder belong to it and are moved in, then it gets its final name. An error when
// one cannot be finished, or nv_unrestored cannot be listed while NV image files wait in the working folder (nothing
// may be written to the device then). Each finished folder is recorded in this computer's index.
[[nodiscard]] Error FinishPartialKeptFolders(std::vector<std::string>* finished);

// How a keeping takes the files.
enum class KeepMode { Move, Copy };
// Keeps the given NV image files of fromDir (relative, "" for the working folder) in a new folder under
// nv_unrestored, with their origin record and the keeping's sequence number: fromDir's record when it has one (a
// record that cannot be read is moved or copied as it is, without a number), else one written from origin (when
// given). Move renames; Copy copies and removes a partial copy that failed. *folder receives the folder relative to
// the working folder ("nv_unrestored\NAME"). The kept folder is recorded in this computer's index (nv_index.h).
[[nodiscard]] Error KeepNVFiles(const std::string& fromDir, const std::vector<std::string>& files,
                                const std::optional<NVOrigin>& origin, KeepMode mode, std::string* folder);

// The line that says kept NV data cannot be read: "cannot read the kept NV data in FOLDER: why" (FOLDER as given).
std::string CannotReadKeptData(const std::string& folder, const std::string& why);
// Logs the folders settled together with the one that counted, when there are any: "settled with it, taken while
// NAME was waiting: ...".
void LogSettledWithIt(const std::string& countedName, const std::vector<std::string>& settledToo);

// The command that writes a kept folder back (its bare name, or its path), under the program's real file name.
std::string RestoreNVCommand(const std::string& argument);

// Records a kept folder (its path relative to the working folder, or absolute) as settled, with what happened, and
// then its record in this computer's index.
[[nodiscard]] Error RecordSettled(const std::string& folder, const std::string& what);

// A kept folder as the listing shows it.
struct KeptFolderInfo : KeptFolder {
    std::string path;         // as given: the nv_unrestored folder joined with the name
    std::string settledText;  // "<time> <what happened>"; empty when unsettled
    std::string readError;    // why the folder or its record cannot be read; empty when they can
};
// The kept folders of one nv_unrestored folder, by name. No folders when it does not exist; an error when it exists
// and cannot be listed (or is not a folder).
[[nodiscard]] Error ListKeptFolders(const std::string& unrestoredDir, std::vector<KeptFolderInfo>* folders);
// The listing as the rules see it.
std::vector<KeptFolder> RulesView(const std::vector<KeptFolderInfo>& folders);

// Settles folders[index] with what happened, and each newer unsettled folder of the same device as taken while it
// was waiting. *names receives the names of the newer ones that were settled.
[[nodiscard]] Error SettleWithNewer(const std::vector<KeptFolderInfo>& folders, std::size_t index,
                                    const std::string& serial, const std::string& what,
                                    std::vector<std::string>* names);

// What comparing a fresh save with the kept copy of the device that counts found.
struct KeptCheck {
    std::string cannotRead;  // the kept data cannot be read: "cannot read the kept NV data in FOLDER: why"
    bool found = false;      // there is a kept copy that counts
    std::string folder;      // absolute
    std::string name;
    std::string disagreement;  // "its record names R, its name N" when they name different devices
    KeptComparison comparison;
    std::vector<std::string> settledToo;  // newer folders settled with it (when equal)
};
// Compares the fresh save's NV image files in the working folder with the kept copy of the device that counts (the
// oldest unsettled folder with a complete save, else the oldest unsettled one) under nv_unrestored. When they are
// equal, that folder and every newer unsettled folder of the device are recorded as settled.
KeptCheck CheckAgainstKeptCopies(const std::string& serial, const std::vector<std::string>& savedPartitions);

}  // namespace action
