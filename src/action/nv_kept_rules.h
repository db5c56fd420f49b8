// The rules about kept NV data, apart from the files they are about: the origin record's lines, the names of kept
// folders, the record of settled folders, which kept folder a fresh save of a device is compared with, and what the
// comparison found. Pure code: builds on any host and is tested natively; the file operations are in nv_kept.h.
//
// Which kept copy counts: a kept folder that is still unsettled when a newer one of the same device appears was never
// compared by the run that made the newer one (that run was cut off first), so the newer one was taken from a device
// in an unknown state and is worth nothing as an original. So the oldest unsettled folder that holds a complete save
// counts; only when there is none are incomplete folders looked at, the oldest first.
//
// Nothing here rests on one thing a person can edit by mistake or a clock can move: a folder is of every device that
// its record or its name names, and folders are ordered by the sequence number they were kept under, not by the time
// of day their record shows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"
#include "platform/error.h"

namespace action {

using platform::Error;

// Where NV image files came from: the device, when they were saved, whether that save took every NV partition of the
// device (recorded once the last one is saved; nothing when the record predates the line), and the place of the
// keeping among all keepings into the same nv_unrestored (given when the files are kept; nothing before that, and in
// folders kept by builds that did not number them).
struct NVOrigin {
    std::string serial;  // empty when not recorded
    std::optional<platform::DateTime> saved;
    std::optional<bool> complete;
    std::optional<std::int64_t> sequence;  // 1, 2, ...
};
// The record's text ("serial: S", "saved: ISO 8601", "complete: yes|no", "sequence: N", a line each) and the text read
// back; lines that are not the record's are passed over, and so is a sequence that is not a number above 0.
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
// One line of that record into *settled (a line that is not one is passed over), for a reader that takes the record
// line by line.
void AddSettledLine(std::string_view line, std::map<std::string, std::string>* settled);

// The counter of keepings in an nv_unrestored folder: the text of the last number given out, and that number read
// back (nothing when the text is not one).
std::string SequenceCounterText(std::int64_t last);
std::optional<std::int64_t> ParseSequenceCounter(const std::string& text);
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

// The serials a folder is of: its record's (blanks around it dropped) and those its name can stand for. A name that
// stands for the recorded serial adds nothing; a name that stands for another device adds that one, so that a hand
// edit of the record (or a renamed folder) can never take the folder away from the device it came from.
std::vector<std::string> FolderSerials(const KeptFolder& folder);
// Whether the folder is of the device of that serial: one of FolderSerials equals it as the device list gives it, or
// in its folder-name form.
bool IsFolderOf(const KeptFolder& folder, const std::string& serial);
// "its record names R, its name N" when the record and the name name different devices; empty when they agree, or
// when either names none.
std::string SerialDisagreement(const KeptFolder& folder);
// The serials as the log names them: "ZQ0001"; "ZQ0001 (from the folder name)" without a recorded one; "ZQ9999 or
// ZQ0001 (its record names ZQ9999, its name ZQ0001)" when they disagree; empty when the folder names none.
std::string FolderSerialsText(const KeptFolder& folder);
// Whether the folder holds a complete save: as its record says; a record without the line (or no record) leaves it
// to the files, which must be every partition of one NV layout.
bool HoldsCompleteSave(const KeptFolder& folder);

// The unsettled folders of the serial, as indexes into folders, in the order in which they wait to go back: those
// that hold a complete save, oldest first, then the others, oldest first. The first is the one that counts.
//
// Oldest is first kept, by the sequence number of the record. Folders without one were kept by builds that did not
// number them, before any numbered folder of the same nv_unrestored, so they come first; among them the ones without
// a recorded time come first (their age is unknown, so they are not passed over), then by the saved instant in UTC.
// Equal places are ordered by name. The host clock never puts a folder before one that was kept earlier.
std::vector<std::size_t> WaitingFolders(const std::vector<KeptFolder>& folders, const std::string& serial);
// The unsettled folders of the serial kept after folders[index], in that order: those that settle with it.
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
