#include "action/nv_kept.h"

#include <algorithm>

#include "action/nv_index.h"
#include "action/nv_set.h"
#include "common/device_list.h"
#include "common/outcome.h"
#include "common/run_report.h"
#include "common/utils.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace action {

using platform::Format;
using platform::IgnoreResult;

const char* const UnrestoredDir = common::KeptFoldersDir;
const char* const NVOriginFile = "nv_origin.txt";
const char* const SettledFile = "written-back.txt";
const char* const SequenceFile = "kept-sequence.txt";
const char* const UnfinishedRecordSuffix = ".new";

namespace {

// A kept folder under construction: it gets its final name only when everything is in it.
const char* const partialSuffix = ".partial";
// A line of the record of settled folders is far shorter; a longer one is no such line and is passed over.
constexpr std::size_t settledLineMaxBytes = 64 * 1024;

std::string inDir(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "\\" + name; }

// The entries of an nv_unrestored folder, by name. None when it does not exist; an error when it exists and cannot be
// listed, so that kept data that is there but out of reach is never taken for no kept data.
Error listUnrestored(const std::string& unrestoredDir, std::vector<platform::DirEntry>* entries) {
    entries->clear();
    const platform::FileStatus status = platform::Stat(unrestoredDir);
    if (!status.exists()) return std::nullopt;
    if (status.state == platform::FileStatus::State::Failed) return status.error;
    if (!status.isDir || status.isReparse) return std::string("not a folder");
    if (Error err = platform::ListDir(unrestoredDir, entries)) return err;
    std::sort(entries->begin(), entries->end(),
              [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
    return std::nullopt;
}

std::string absolutePath(const std::string& path) {
    std::string abs;
    return platform::AbsPath(path, &abs) ? path : abs;
}

// The name of a new kept folder: the save time and the device, "20261216-140509_SERIAL". Files without a record are
// named by the newest of them.
std::string keptFolderBase(const std::optional<NVOrigin>& origin, const std::string& fromDir,
                           const std::vector<std::string>& files) {
    platform::DateTime when = platform::LocalDateTime();
    if (origin && origin->saved) {
        when = *origin->saved;
    } else {
        bool first = true;
        for (const std::string& file : files) {
            platform::DateTime modified = platform::Stat(inDir(fromDir, file)).modified;
            if (first || platform::UtcSeconds(modified) > platform::UtcSeconds(when)) when = modified;
            first = false;
        }
    }
    return platform::FormatFileStamp(when) + "_" + common::SerialFolderName(origin ? origin->serial : "");
}

// Creates "<base>.partial" under nv_unrestored, with "-2", "-3" ... when the final name or the partial one is taken.
// *name receives the final name.
Error newPartialFolder(const std::string& base, std::string* name) {
    if (Error err = platform::MakeDirs(UnrestoredDir)) return err;
    for (int attempt = 1;; ++attempt) {
        std::string candidate = attempt == 1 ? base : Format("%s-%d", base.c_str(), attempt);
        const std::string final = inDir(UnrestoredDir, candidate);
        if (!platform::Stat(final).exists()) {
            bool existed = false;
            Error err = platform::MakeNewDir(final + partialSuffix, &existed);
            if (!err) {
                *name = candidate;
                return std::nullopt;
            }
            if (!existed) return err;
        }
        if (attempt >= 1000) return "no free folder name for " + base;
    }
}

// Gives a finished partial folder its final name (another free one if that was taken meanwhile).
Error finishName(const std::string& name, std::string* finalName) {
    const std::string partial = inDir(UnrestoredDir, name + partialSuffix);
    for (int attempt = 1;; ++attempt) {
        std::string candidate = attempt == 1 ? name : Format("%s-%d", name.c_str(), attempt);
        Error err = platform::RenameNoReplace(partial, inDir(UnrestoredDir, candidate));
        if (!err) {
            *finalName = candidate;
            return std::nullopt;
        }
        if (!platform::Stat(inDir(UnrestoredDir, candidate)).exists() || attempt >= 1000) return err;
    }
}

// Writes a record into dir ("" for the working folder): aside, then renamed over the old one, so that a run cut off
// meanwhile leaves the old record or the new one, never a torn one.
Error writeRecord(const std::string& dir, const NVOrigin& origin) {
    const std::string record = inDir(dir, NVOriginFile);
    const std::string fresh = record + UnfinishedRecordSuffix;
    if (Error err = platform::WriteWholeFileDurable(fresh, NVOriginText(origin))) return err;
    return platform::Rename(fresh, record);
}

// The next sequence number of a keeping into nv_unrestored: one above the counter and above every number in the
// records of the folders there (finished or not), so that a counter that was deleted or replaced by an older copy
// never gives out a number that a folder holds. The counter is advanced before the number is used (written aside and
// renamed). Taken under the working folder's lock, which every run that keeps holds.
Error takeSequence(std::int64_t* number) {
    if (Error err = platform::MakeDirs(UnrestoredDir)) return err;
    std::int64_t last = 0;
    const std::string counter = inDir(UnrestoredDir, SequenceFile);
    std::string text;
    bool present = false;
    // A counter that cannot be read only loses the numbers of folders moved away; the records still hold the rest.
    if (!platform::ReadFileIfPresent(counter, 4096, &text, &present) && present) {
        last = ParseSequenceCounter(text).value_or(0);
    }
    std::vector<platform::DirEntry> entries;
    if (Error err = platform::ListDir(UnrestoredDir, &entries)) return err;
    for (const platform::DirEntry& entry : entries) {
        if (!entry.isDir || entry.isReparse) continue;
        std::optional<NVOrigin> origin;
        if (ReadNVOrigin(inDir(inDir(UnrestoredDir, entry.name), NVOriginFile), &origin) || !origin) continue;
        if (origin->sequence) last = std::max(last, *origin->sequence);
    }
    *number = last + 1;
    const std::string fresh = counter + UnfinishedRecordSuffix;
    if (Error err = platform::WriteWholeFileDurable(fresh, SequenceCounterText(*number))) return err;
    return platform::Rename(fresh, counter);
}

// Gives the record of a kept folder under construction a sequence number when it has none (a keeping begun by a
// build that did not number them, or a record that came in from the working folder). A record that cannot be read is
// left as it is: every comparison with the folder then says that it cannot be read.
Error numberRecord(const std::string& dir) {
    std::optional<NVOrigin> origin;
    if (ReadNVOrigin(inDir(dir, NVOriginFile), &origin) || !origin || origin->sequence) return std::nullopt;
    std::int64_t number = 0;
    if (Error err = takeSequence(&number)) return err;
    origin->sequence = number;
    return writeRecord(dir, *origin);
}

}  // namespace

Error ReadNVOrigin(const std::string& path, std::optional<NVOrigin>* origin) {
    origin->reset();
    if (!platform::Stat(path).exists()) return std::nullopt;
    std::string text;
    if (Error err = platform::ReadWholeFile(path, 64 * 1024, &text)) return err;
    *origin = ParseNVOrigin(text);
    return std::nullopt;
}

Error WriteNVOrigin(const NVOrigin& origin) {
    // Rewritten when the save is found complete: a run cut off meanwhile leaves the old record or the new one.
    return writeRecord("", origin);
}

std::vector<std::string> PresentNVImageFiles(const std::string& dir) {
    std::vector<std::string> files;
    for (const std::string& partition : getAllNVPartitions()) {
        const std::string file = NVImageFile(partition);
        if (platform::Stat(inDir(dir, file)).exists()) files.push_back(file);
    }
    return files;
}

Error FinishPartialKeptFolders(std::vector<std::string>* finished) {
    std::vector<platform::DirEntry> entries;
    if (Error err = listUnrestored(UnrestoredDir, &entries)) {
        // Files left in the working folder may belong to a partial folder in there: they cannot be placed. Without
        // them there is nothing to finish, and the update's comparison says that the kept data cannot be read.
        if (PresentNVImageFiles().empty() && !platform::Stat(NVOriginFile).exists()) return std::nullopt;
        return CannotReadKeptData(absolutePath(UnrestoredDir), *err);
    }
    for (const platform::DirEntry& entry : entries) {
        if (!entry.isDir || entry.isReparse || !platform::HasSuffix(entry.name, partialSuffix)) continue;
        const std::string name = entry.name.substr(0, entry.name.size() - std::string(partialSuffix).size());
        if (!IsKeptFolderName(name)) continue;
        const std::string partial = inDir(UnrestoredDir, entry.name);
        // What the interrupted keeping had not moved yet is still here; a file of the same name in the folder can
        // only be a copy of it (a copy that was broken off), so the working folder's file replaces it. The record is
        // the exception: the keeping writes the folder's own record, numbered, from the one here before anything
        // else, so when the folder holds one, the one here is only what it was written from.
        if (platform::Stat(NVOriginFile).exists()) {
            const std::string keptRecord = inDir(partial, NVOriginFile);
            if (Error err = platform::Stat(keptRecord).exists() ? platform::RemoveFile(NVOriginFile)
                                                                : platform::Rename(NVOriginFile, keptRecord)) {
                return err;
            }
        }
        for (const std::string& file : PresentNVImageFiles()) {
            if (Error err = platform::Rename(file, inDir(partial, file))) return err;
        }
        std::vector<platform::DirEntry> inside;
        if (Error err = platform::ListDir(partial, &inside)) return err;
        if (inside.empty()) {
            // Broken off before anything was moved in: there is nothing to keep.
            IgnoreResult(platform::RemoveTree(partial), "an empty folder holds no data");
            continue;
        }
        if (Error err = numberRecord(partial)) return err;
        std::string finalName;
        if (Error err = finishName(name, &finalName)) return err;
        finished->push_back(inDir(UnrestoredDir, finalName));
        RegisterKeptFolder(finished->back(), false);
    }
    return std::nullopt;
}

Error KeepNVFiles(const std::string& fromDir, const std::vector<std::string>& files,
                  const std::optional<NVOrigin>& origin, KeepMode mode, std::string* folder) {
    const std::string sourceRecord = inDir(fromDir, NVOriginFile);
    const bool hasRecord = platform::Stat(sourceRecord).exists();
    std::optional<NVOrigin> recorded = origin;
    bool recordRead = false;
    if (hasRecord) {
        // A record that cannot be read still moves with the files; the folder is then named by the given origin.
        std::optional<NVOrigin> read;
        recordRead = !ReadNVOrigin(sourceRecord, &read) && read;
        if (recordRead) recorded = read;
    }
    const bool numbered = recorded && (!hasRecord || recordRead);
    if (numbered) {
        std::int64_t number = 0;
        if (Error err = takeSequence(&number)) return err;
        recorded->sequence = number;
    }
    std::string name;
    if (Error err = newPartialFolder(keptFolderBase(recorded, fromDir, files), &name)) return err;
    const std::string partial = inDir(UnrestoredDir, name + partialSuffix);
    auto take = [&](const std::string& from, const std::string& to) {
        return mode == KeepMode::Move ? platform::RenameNoReplace(from, to) : platform::CopyNewFile(from, to);
    };
    // The record goes in first, so that whatever stops this half-way leaves a folder that names its device and its
    // place among the kept folders.
    Error err;
    if (numbered) {
        err = writeRecord(partial, *recorded);
    } else if (hasRecord) {
        err = take(sourceRecord, inDir(partial, NVOriginFile));
    }
    for (std::size_t i = 0; i < files.size() && !err; ++i)
        err = take(inDir(fromDir, files[i]), inDir(partial, files[i]));
    std::string finalName;
    if (!err) err = finishName(name, &finalName);
    if (err) {
        // A copy that failed is removed whole: the originals are where they were. A move that failed stays partial,
        // and the next run finishes it with the files that are still in the working folder.
        if (mode == KeepMode::Copy) IgnoreResult(platform::RemoveTree(partial), "only copies are removed");
        return err;
    }
    // A move leaves no record behind: the folder holds the numbered one written from it.
    if (mode == KeepMode::Move && hasRecord && numbered) {
        IgnoreResult(platform::RemoveIfExists(sourceRecord),
                     "a record without NV image files is removed by the next run");
    }
    *folder = inDir(UnrestoredDir, finalName);
    RegisterKeptFolder(*folder, false);
    return std::nullopt;
}

std::string CannotReadKeptData(const std::string& folder, const std::string& why) {
    return common::KeptDataUnreadable.text + folder + ": " + why;
}

void LogSettledWithIt(const std::string& countedName, const std::vector<std::string>& settledToo) {
    if (settledToo.empty()) return;
    common::PrintLogf("settled with it, taken while %s was waiting: %s", countedName.c_str(),
                      platform::Join(settledToo, ", ").c_str());
}

std::string RestoreNVCommand(const std::string& argument) {
    return common::RestoreCommand(common::ProgramFile(), argument);
}

Error RecordSettled(const std::string& folder, const std::string& what) {
    const std::string line = SettledLine(platform::LocalDateTime(), platform::PathBase(folder), what);
    platform::AppendFile log;
    Error err = platform::OpenAppendWriteThrough(inDir(platform::PathDir(folder), SettledFile), &log);
    std::size_t accepted = 0;
    if (!err) err = platform::WriteAll(log, line.data(), line.size(), &accepted);
    if (Error closeErr = platform::CloseFile(log); closeErr && !err) err = closeErr;
    // The folder's own record decides; the index follows it.
    if (!err) RegisterKeptFolder(folder, true);
    return err;
}

Error ListKeptFolders(const std::string& unrestoredDir, std::vector<KeptFolderInfo>* folders) {
    folders->clear();
    std::vector<platform::DirEntry> entries;
    if (Error err = listUnrestored(unrestoredDir, &entries)) return err;
    std::map<std::string, std::string> settled;
    const std::string settledPath = inDir(unrestoredDir, SettledFile);
    if (platform::Stat(settledPath).exists()) {
        // Without its record of settled folders every folder would look unsettled, which stops nothing it should
        // not; but a record that is there and cannot be read is kept data out of reach. It grows by a line for each
        // settled folder, without end, so it is read a line at a time.
        if (Error err = platform::ReadFileLines(settledPath, settledLineMaxBytes,
                                                [&](std::string_view line) { AddSettledLine(line, &settled); })) {
            return SettledFile + (": " + *err);
        }
    }
    for (const platform::DirEntry& entry : entries) {
        if (!entry.isDir || entry.isReparse || !IsKeptFolderName(entry.name)) continue;
        KeptFolderInfo info;
        info.name = entry.name;
        info.path = inDir(unrestoredDir, entry.name);
        if (Error err = ReadNVOrigin(inDir(info.path, NVOriginFile), &info.origin)) {
            info.readError = std::string(NVOriginFile) + ": " + *err;
        }
        std::vector<platform::DirEntry> inside;
        if (Error err = platform::ListDir(info.path, &inside)) {
            info.readError = *err;
        } else {
            for (const platform::DirEntry& file : inside) {
                if (std::optional<std::string> partition = NVPartitionOfFile(file.name)) {
                    info.partitions.push_back(*partition);
                }
            }
        }
        auto it = settled.find(entry.name);
        if (it != settled.end()) {
            info.settled = true;
            info.settledText = it->second;
        }
        folders->push_back(std::move(info));
    }
    return std::nullopt;
}

std::vector<KeptFolder> RulesView(const std::vector<KeptFolderInfo>& folders) {
    return std::vector<KeptFolder>(folders.begin(), folders.end());
}

Error SettleWithNewer(const std::vector<KeptFolderInfo>& folders, std::size_t index, const std::string& serial,
                      const std::string& what, std::vector<std::string>* names) {
    names->clear();
    if (Error err = RecordSettled(folders[index].path, what)) return err;
    for (std::size_t i : NewerWaitingFolders(RulesView(folders), serial, index)) {
        if (Error err = RecordSettled(folders[i].path, TakenWhileWaiting(folders[index].name))) return err;
        names->push_back(folders[i].name);
    }
    return std::nullopt;
}

KeptCheck CheckAgainstKeptCopies(const std::string& serial, const std::vector<std::string>& savedPartitions) {
    KeptCheck check;
    std::vector<KeptFolderInfo> folders;
    auto cannotRead = [&](const std::string& folder, const std::string& why) {
        check.cannotRead = CannotReadKeptData(absolutePath(folder), why);
        return check;
    };
    if (Error err = ListKeptFolders(UnrestoredDir, &folders)) return cannotRead(UnrestoredDir, *err);
    // A folder of this device that cannot be read may be the one that counts: nothing can be judged without it.
    for (const KeptFolderInfo& folder : folders) {
        if (folder.readError.empty() || folder.settled) continue;
        if (IsFolderOf(folder, serial)) return cannotRead(folder.path, folder.readError);
    }
    const std::vector<KeptFolder> view = RulesView(folders);
    const std::vector<std::size_t> waiting = WaitingFolders(view, serial);
    if (waiting.empty()) return check;
    const KeptFolderInfo& counted = folders[waiting.front()];
    check.found = true;
    check.name = counted.name;
    check.folder = absolutePath(counted.path);
    check.disagreement = SerialDisagreement(counted);
    check.comparison = CompareKeptCopy(counted, savedPartitions, [&](const std::string& partition, bool* equal) {
        return platform::CompareFiles(inDir(counted.path, NVImageFile(partition)), NVImageFile(partition), equal);
    });
    if (!check.comparison.equal()) return check;
    if (Error err = SettleWithNewer(folders, waiting.front(), serial, "equal to device " + serial + " at save",
                                    &check.settledToo)) {
        // The data is on the device all the same; a record that could not be written leaves the folder to be
        // compared again next time.
        common::PrintLogf("cannot record %s as settled: %s", counted.name.c_str(), err->c_str());
    }
    return check;
}

}  // namespace action
