// The rules of this computer's index of kept NV data, apart from its files: one small record per kept folder (the
// device's serial, the folder's full path, unsettled or settled), the record's file name, and what a look-up of a
// device in the index finds. Pure code: builds on any host and is tested natively; the files are in nv_index.h.
//
// Kept NV data lives in the working folder whose run kept it; the index ties a serial to every folder on the
// computer where its data waits, so that a board taken from a station to a bench folder (or the other way round) is
// stopped before its save. The kept folder stays the truth: a record only says where to look.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "action/nv_kept_rules.h"

namespace action {

// One record of the index: the kept folder of one device.
struct IndexRecord {
    std::string serial;  // as recorded with the folder's files (or, without a record, as its name gives it)
    std::string folder;  // absolute: WORKDIR\nv_unrestored\NAME
    bool settled = false;
};
// The record's text ("serial: S", "folder: PATH", "state: unsettled|settled", a line each) and the text read back:
// nothing when a line is missing, the folder is not absolute or the state is neither word.
std::string IndexRecordText(const IndexRecord& record);
std::optional<IndexRecord> ParseIndexRecord(const std::string& text);

// The record file of a kept folder: its name and a digest of its full path ("NAME-0123456789abcdef.txt"), the same
// for every spelling of the path that differs in the case of ASCII letters, as Windows finds the same folder.
std::string IndexRecordName(const std::string& folder);
// Whether a file of the index folder is a record (a record being written, "<record>.new", is not).
bool IsIndexRecordName(const std::string& name);

// Whether a record is of the device (recorded by its serial, or by the serial's file-name safe form that a folder
// name carries) and names a folder outside the working folder's own nv_unrestored, whose folders the run judges by
// its own rules.
bool IsKeptElsewhere(const IndexRecord& record, const std::string& serial, const std::string& workDir);

// What the look-up found at the folder a record names, as the folder's own files say.
enum class KeptFolderState {
    Unsettled,   // there, and not in its nv_unrestored's record of settled folders: its data waits
    Settled,     // there and settled
    Gone,        // not there (removed, or on a drive that is not attached)
    Unreadable,  // there, but it (or its nv_unrestored, or its record) cannot be read
};
struct IndexEntry {
    IndexRecord record;
    KeptFolderState state = KeptFolderState::Unsettled;
    std::string why;  // Unreadable: why
    KeptFolder kept;  // Unsettled: the folder as the kept-data rules see it
};
// The verdict of a look-up over the entries of the device kept elsewhere: the folder decides, not the record (a record
// that says unsettled of a settled folder follows the folder, and so does one that says settled of an unsettled one).
// restoring: the folder restore-nv writes back, when it does; an unsettled copy elsewhere stops it only when that one
// waits to go back before it, by the order of the kept-data rules (nv_kept_rules.h), so that of two folders holding
// copies of one device the one that counts can always go back.
struct IndexVerdict {
    std::vector<IndexEntry> waiting;     // unsettled copies elsewhere: the run stops before it writes anything
    std::vector<IndexEntry> unreadable;  // kept data that cannot be read: the run stops too
    std::vector<IndexEntry> gone;        // records that say unsettled of a folder that is not there: reported only
    bool stops() const { return !waiting.empty() || !unreadable.empty(); }
};
IndexVerdict JudgeIndexEntries(const std::vector<IndexEntry>& entries, const std::string& serial,
                               const std::optional<KeptFolder>& restoring = std::nullopt);

}  // namespace action
