/*
 * Keeps a record of every kept NV folder in one index folder per computer, and searches those
 * records for the device before a run writes to it. Writing goes through recordOf and writeRecord.
 * The search in CheckKeptElsewhere first brings the working folder's own records in line, then
 * picks the records that concern the device, asks each folder on disk for its state through
 * entryOf and leaves the verdict to JudgeIndexEntries. An empty Error means success throughout;
 * from the search it means that the run may go on.
 */
#include "action/nv_index.h"

#include <algorithm>
#include <map>
#include <optional>

#include "action/nv_index_rules.h"
#include "action/nv_kept.h"
#include "common/events.h"
#include "common/outcome.h"
#include "common/utils.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace action {

using platform::Format;
using platform::IgnoreResult;

const char* const KeptNVIndexVariable = "ZQ_KEPT_NV_INDEX";

namespace {

// A record is a few lines; anything larger is not one.
constexpr std::uint64_t recordMaxBytes = 64 * 1024;

// The text becomes the Error that stops the run. An empty dir stands for an index folder that
// could not be determined.
std::string indexUnusable(const std::string& dir, const std::string& why) {
    return common::IndexUnusable.text + (dir.empty() ? std::string("a folder not known") : dir) + ": " + why;
}

// The record of a kept folder (absolute) with the serial its origin record names, else the one its name carries.
IndexRecord recordOf(const std::string& folder, const std::optional<NVOrigin>& origin, bool settled) {
    IndexRecord record;
    record.folder = folder;
    record.settled = settled;
    if (origin && !origin->serial.empty()) {
        record.serial = origin->serial;
    } else if (const std::vector<std::string> parts = SerialPartsOfName(platform::PathBase(folder)); !parts.empty()) {
        // An origin record with an empty serial counts as none, so the folder's name is tried
        // next. The serial stays empty when the name yields no parts either.
        record.serial = parts.front();
    }
    return record;
}

// Writes a record aside and renames it over the old one, so that a reader finds the old record or the new one.
Error writeRecord(const std::string& dir, const IndexRecord& record) {
    if (Error err = platform::MakeDirsForEveryUser(dir)) return err;
    const std::string path = dir + "\\" + IndexRecordName(record.folder);
    const std::string fresh = path + UnfinishedRecordSuffix;
    // The text is written durably before the rename, so the final name never stands for half a
    // record. A leftover such as "NAME-0123456789abcdef.txt.new" does not end in ".txt", so
    // IsIndexRecordName passes over it.
    Error err = platform::WriteWholeFileDurable(fresh, IndexRecordText(record));
    if (!err) err = platform::Rename(fresh, path);
    if (err) IgnoreResult(platform::RemoveIfExists(fresh), "a record being written is never read");
    return err;
}

// Whether the index holds exactly this record.
bool recordIsThere(const std::string& dir, const IndexRecord& record) {
    // Absent, unreadable and unparsable records all give false, so alignOwnRecords writes them
    // afresh and a lasting fault shows as the error of that write. The folder is compared with its
    // case, though the digest in the file name ignores it: a record saying c:\work for C:\Work is
    // rewritten under the same digest.
    std::string text;
    bool present = false;
    if (platform::ReadFileIfPresent(dir + "\\" + IndexRecordName(record.folder), recordMaxBytes, &text, &present) ||
        !present) {
        return false;
    }
    const std::optional<IndexRecord> found = ParseIndexRecord(text);
    return found && found->serial == record.serial && found->folder == record.folder &&
           found->settled == record.settled;
}

// The working folder's own kept folders, each with a record that says what the folder says: a folder kept before
// it had one, or whose record could not be written when it was kept or settled, is recorded now.
Error alignOwnRecords(const std::string& dir, const std::string& workDir) {
    std::vector<KeptFolderInfo> own;
    // Kept data of this folder that cannot be listed is for the run's own rules to report.
    if (ListKeptFolders(platform::PathJoin(workDir, UnrestoredDir), &own)) return std::nullopt;
    for (const KeptFolderInfo& folder : own) {
        const IndexRecord record = recordOf(folder.path, folder.origin, folder.settled);
        // A matching record is not written again, so an index folder that can only be read does
        // not stop a run whose own records already agree.
        if (recordIsThere(dir, record)) continue;
        if (Error err = writeRecord(dir, record)) return err;
    }
    return std::nullopt;
}

// What the folder a record names says of itself.
IndexEntry entryOf(const IndexRecord& record) {
    // Unsettled is the starting state and remains when none of the checks below changes it, so a
    // folder in doubt counts as waiting data.
    IndexEntry entry{record, KeptFolderState::Unsettled, std::string(), KeptFolder()};
    auto unreadable = [&](const std::string& why) {
        entry.state = KeptFolderState::Unreadable;
        entry.why = why;
        return entry;
    };
    const platform::FileStatus status = platform::Stat(record.folder);
    if (!status.exists()) {
        entry.state = KeptFolderState::Gone;
        return entry;
    }
    // Unreadable stops the run, whereas Gone is only reported, so a failed query must not pass for
    // a missing folder.
    if (status.state == platform::FileStatus::State::Failed) return unreadable(status.error);
    std::vector<KeptFolderInfo> folders;
    // The parent is listed rather than the folder alone, because the record of settled folders
    // lies in the parent.
    if (Error err = ListKeptFolders(platform::PathDir(record.folder), &folders)) return unreadable(*err);
    const std::string name = platform::PathBase(record.folder);
    auto it = std::find_if(folders.begin(), folders.end(), [&](const KeptFolderInfo& f) { return f.name == name; });
    if (it == folders.end()) return unreadable("not a folder of kept NV data");
    // Settled is tested before the read error: once its data is settled, a folder with a damaged
    // origin record no longer stops anyone.
    if (it->settled) {
        entry.state = KeptFolderState::Settled;
    } else if (!it->readError.empty()) {
        return unreadable(it->readError);
    }
    // JudgeIndexEntries needs this part to order the copy against the folder being restored.
    entry.kept = *it;
    return entry;
}

// Falls back to the path as given when it cannot be made absolute.
std::string absolutePath(const std::string& path) {
    std::string abs;
    return platform::AbsPath(path, &abs) ? path : abs;
}

}  // namespace

Error KeptNVIndexDir(std::string* dir) {
    std::optional<std::string> named = platform::GetEnv(KeptNVIndexVariable);
    // An empty variable counts as unset and leads to the default folder.
    if (named && !named->empty()) {
        // A relative folder would be another index in every working folder (a station's runs each have their own).
        if (!platform::PathIsAbs(*named))
            return Format("%s is not a full path: %s", KeptNVIndexVariable, named->c_str());
        *dir = platform::PathClean(*named);
        return std::nullopt;
    }
    std::string common;
    if (Error err = platform::CommonAppDataDir(&common)) return err;
    *dir = platform::PathJoin(common, "zq_downloader\\kept-nv");
    return std::nullopt;
}

Error WriteIndexRecord(const std::string& folder, bool settled) {
    std::string dir;
    if (Error err = KeptNVIndexDir(&dir)) return err;
    // Runs in other working folders read the record, so a relative folder is resolved against the
    // current one before it is stored.
    const std::string path = absolutePath(folder);
    std::optional<NVOrigin> origin;
    IgnoreResult(ReadNVOrigin(path + "\\" + NVOriginFile, &origin), "without a record the name gives the serial");
    return writeRecord(dir, recordOf(path, origin, settled));
}

// Callers go on after a failure here. The gap closes later, when CheckKeptElsewhere runs for this
// working folder and alignOwnRecords writes the missing record.
void RegisterKeptFolder(const std::string& folder, bool settled) {
    if (Error err = WriteIndexRecord(folder, settled)) {
        // Stays empty when the index folder itself could not be determined; the line then shows
        // empty brackets.
        std::string dir;
        IgnoreResult(KeptNVIndexDir(&dir), "the line names the error either way");
        common::PrintLogf(
            "the kept NV data in %s is not in this computer's index of kept NV data (%s): %s; a run in another "
            "folder of this computer does not see it",
            absolutePath(folder).c_str(), dir.c_str(), err->c_str());
    }
}

Error CheckKeptElsewhere(const std::vector<std::string>& serials, const std::string& workDirGiven,
                         const std::optional<KeptFolder>& restoring) {
    std::string workDir = workDirGiven;
    if (workDir.empty()) {
        if (Error err = platform::CurrentDir(&workDir)) return err;
    }
    std::string dir;
    if (Error err = KeptNVIndexDir(&dir)) return indexUnusable("", *err);
    // Comes before the index is read, and a failure stops the run: without these records, runs in
    // other folders would miss the data waiting here.
    if (Error err = alignOwnRecords(dir, workDir)) return indexUnusable(dir, *err);

    const platform::FileStatus status = platform::Stat(dir);
    // No index folder means that no kept data has been recorded, so there is nothing to find.
    if (!status.exists()) return std::nullopt;
    if (status.state == platform::FileStatus::State::Failed) return indexUnusable(dir, status.error);
    if (!status.isDir) return indexUnusable(dir, "not a folder");
    std::vector<platform::DirEntry> files;
    if (Error err = platform::ListDir(dir, &files)) return indexUnusable(dir, *err);
    // Record names begin with the kept folder's name, which starts with the save time, so copies
    // of one serial are reported oldest first.
    std::sort(files.begin(), files.end(),
              [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
    std::map<std::string, std::vector<IndexEntry>> entries;  // by the serial they were found for
    for (const platform::DirEntry& file : files) {
        if (!IsIndexRecordName(file.name)) continue;
        std::string text;
        if (Error err = platform::ReadWholeFile(dir + "\\" + file.name, recordMaxBytes, &text)) {
            return indexUnusable(dir, *err);
        }
        const std::optional<IndexRecord> record = ParseIndexRecord(text);
        // The damaged record may be the one naming this device's data, so it stops the run instead
        // of being skipped.
        if (!record) return indexUnusable(dir, file.name + ": not a record of kept NV data");
        for (const std::string& serial : serials) {
            // Filtering comes before entryOf touches the folder, so another device's unreachable
            // folder does not stop this run.
            if (!IsKeptElsewhere(*record, serial, workDir)) continue;
            entries[serial].push_back(entryOf(*record));
            // A record that fits several serials of the device is entered once, under the first
            // that matches, and so is reported once.
            break;
        }
    }

    IndexVerdict verdict;
    // Judged serial by serial, since the order of waiting copies is worked out for one serial at a
    // time.
    for (const auto& [serial, found] : entries) {
        const IndexVerdict one = JudgeIndexEntries(found, serial, restoring);
        verdict.waiting.insert(verdict.waiting.end(), one.waiting.begin(), one.waiting.end());
        verdict.unreadable.insert(verdict.unreadable.end(), one.unreadable.begin(), one.unreadable.end());
        verdict.gone.insert(verdict.gone.end(), one.gone.begin(), one.gone.end());
    }
    for (const IndexEntry& gone : verdict.gone) {
        common::PrintLogf(
            "this computer's index names kept NV data of device %s in %s, which is not there: not trusted (%s)",
            gone.record.serial.c_str(), gone.record.folder.c_str(), IndexRecordName(gone.record.folder).c_str());
    }
    // Waiting copies come before unreadable ones. With two waiting and one unreadable, the first
    // waiting copy is returned and the other two lines are reported here.
    std::vector<std::string> stops;
    for (const IndexEntry& waiting : verdict.waiting) {
        stops.push_back(Format("the NV data of device %s waits in %s%s%s", waiting.record.serial.c_str(),
                               waiting.record.folder.c_str(), common::KeptElsewhere.text,
                               RestoreNVCommand(waiting.record.folder).c_str()));
    }
    for (const IndexEntry& unreadable : verdict.unreadable) {
        stops.push_back(CannotReadKeptData(unreadable.record.folder, unreadable.why));
    }
    if (stops.empty()) return std::nullopt;
    // Every copy is named; the first one stops the run.
    for (std::size_t i = 1; i < stops.size(); ++i) common::ReportLine(stops[i]);
    return stops.front();
}

}  // namespace action
