// The rules about kept NV data, apart from the files they are about: the origin record's lines, the names of kept
// folders, the record of settled folders, which kept folder a fresh save of a device is compared with, and what the
// comparison found. Pure code: builds on any host and is tested natively; the file operations are in nv_kept.h.
//
// Which kept copy counts: a kept folder that is still unsettled when a newer one of the same device appears was never
// compared by the run that made the newer one (that run was cut off first), so the newer one was taken from a device
// in an unknown state and is worth nothing as an original. So the oldest unsettled folder that holds a complete save
// counts; only when there is none are incomplete folders looked at, the oldest first.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/error.h"

namespace action {

using platform::Error;

// Where NV image files came from: the device, when they were saved, and whether that save took every NV partition
// of the device (recorded once the last one is saved; nothing when the record predates the line).
struct NVOrigin {
    std::string serial;  // empty when not recorded
    std::optional<platform::DateTime> saved;
    std::optional<bool> complete;
};
// The record's text ("serial: S", "saved: ISO 8601", "complete: yes|no", a line each) and the text read back; lines
// that are not the record's are passed over.
std::string NVOriginText(const NVOrigin& origin);
NVOrigin ParseNVOrigin(const std::string& text);

// "YYYYMMDD-HHMMSS_SERIAL" (with "-N" when that name was taken), the serial in file-name safe characters.
bool IsKeptFolderName(const std::string& name);
// The serials a folder name can stand for when its record is missing: the devices whose file-name safe serial is the
// name's serial part (with or without a "-N" suffix). Empty for "unknown-device".
std::vector<std::string> SerialPartsOfName(const std::string& name);

// One line of the record of settled folders, "<time> <folder> <what happened>", and the record read back:
// folder name -> "<time> <what happened>".
std::string SettledLine(const platform::DateTime& when, const std::string& name, const std::string& what);
std::map<std::string, std::string> ParseSettled(const std::string& text);
// What the record says of folders settled together with the one that counted ("taken while NAME was waiting").
std::string TakenWhileWaiting(const std::string& countedName);
// What the record says of a folder that restore-nv wrote back to its device ("written back to S").
std::string WrittenBackTo(const std::string& serial);
// A settled folder as an operator who asks to write it back again is told of it, from its line of the record
// ("<time> <what happened>"): "FOLDER was written back to device S on TIME and settled" when restore-nv wrote it
// back, else "FOLDER was settled on TIME (what happened)".
std::string SettledFolderText(const std::string& folder, const std::string& settledText);

// What the rules need to know of one kept folder.
struct KeptFolder {
    std::string name;
    std::optional<NVOrigin> origin;       // nothing when the folder has no record
    std::vector<std::string> partitions;  // the NV partitions whose image files it holds
    bool settled = false;
};

// Whether the folder's data was saved from the device of that serial: by its record, or by its name without one.
bool IsFolderOf(const KeptFolder& folder, const std::string& serial);
// Whether the folder holds a complete save: as its record says; a record without the line (or no record) leaves it
// to the files, which must be every partition of one NV layout.
bool HoldsCompleteSave(const KeptFolder& folder);

// The unsettled folders of the serial, as indexes into folders, in the order in which they wait to go back: those
// that hold a complete save, oldest first, then the others, oldest first (folders without a recorded time count as
// the oldest: their age is unknown, so they are not passed over; then by the saved instant in UTC, then by name).
// The first is the one that counts.
std::vector<std::size_t> WaitingFolders(const std::vector<KeptFolder>& folders, const std::string& serial);
// The unsettled folders of the serial saved after folders[index], in that order of saving: those that settle with it.
std::vector<std::size_t> NewerWaitingFolders(const std::vector<KeptFolder>& folders, const std::string& serial,
                                             std::size_t index);

// What comparing a fresh save with a kept folder found.
struct KeptComparison {
    std::vector<std::string> differ;      // partitions whose bytes differ
    std::vector<std::string> notSaved;    // partitions the folder holds and the save does not
    std::vector<std::string> notKept;     // partitions the save holds and a complete folder does not
    std::vector<std::string> unreadable;  // "<partition>: <why>"
    bool equal() const { return differ.empty() && notSaved.empty() && notKept.empty() && unreadable.empty(); }
    // Every partition that stops the update, in the log's words.
    std::vector<std::string> Reasons() const;
};
// Compares a fresh save (its partitions) with a kept folder: every partition the folder holds must be in the save and
// equal to it, and a folder that holds a complete save must hold every partition of the save. compare(partition,
// &equal) compares the two files of one partition.
KeptComparison CompareKeptCopy(const KeptFolder& folder, const std::vector<std::string>& savedPartitions,
                               const std::function<Error(const std::string& partition, bool* equal)>& compare);

}  // namespace action
