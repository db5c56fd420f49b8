#include "action/nv_kept.h"

#include <algorithm>

#include "action/flash_nv.h"
#include "common/device_list.h"
#include "common/utils.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace action {

using platform::Format;
using platform::IgnoreResult;

const char* const UnrestoredDir = "nv_unrestored";
const char* const NVOriginFile = "nv_origin.txt";
const char* const SettledFile = "written-back.txt";

namespace {

const char* const originSerialKey = "serial: ";
const char* const originSavedKey = "saved: ";
// A kept folder under construction: it gets its final name only when everything is in it.
const char* const partialSuffix = ".partial";

std::string originText(const NVOrigin& origin) {
    std::string text = originSerialKey + origin.serial + "\n";
    if (origin.saved) text += originSavedKey + platform::FormatIso8601(*origin.saved) + "\n";
    return text;
}

std::string inDir(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "\\" + name; }

bool isDigits(const std::string& s, std::size_t from, std::size_t count) {
    if (from + count > s.size()) return false;
    return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from),
                       s.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<platform::DirEntry> listUnrestored(const std::string& unrestoredDir) {
    std::vector<platform::DirEntry> entries;
    if (platform::ListDir(unrestoredDir, &entries)) entries.clear();
    std::sort(entries.begin(), entries.end(),
              [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
    return entries;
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
            if (first || platform::FormatIso8601(modified) > platform::FormatIso8601(when)) when = modified;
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

std::string partitionOf(const std::string& file) {
    return platform::HasSuffix(file, ".img") ? file.substr(0, file.size() - 4) : file;
}

}  // namespace

std::optional<NVOrigin> ReadNVOrigin(const std::string& path) {
    std::string text;
    if (platform::ReadWholeFile(path, 64 * 1024, &text)) return std::nullopt;
    NVOrigin origin;
    for (const std::string& line : platform::Split(platform::ReplaceAll(text, "\r\n", "\n"), "\n")) {
        if (platform::HasPrefix(line, originSerialKey))
            origin.serial = line.substr(std::string(originSerialKey).size());
        if (platform::HasPrefix(line, originSavedKey)) {
            origin.saved = platform::ParseIso8601(line.substr(std::string(originSavedKey).size()));
        }
    }
    return origin;
}

Error WriteNVOrigin(const NVOrigin& origin) {
    return platform::WriteWholeFileDurable(NVOriginFile, originText(origin));
}

bool IsKeptFolderName(const std::string& name) {
    if (name.size() < 17 || !isDigits(name, 0, 8) || name[8] != '-' || !isDigits(name, 9, 6) || name[15] != '_') {
        return false;
    }
    return std::all_of(name.begin() + 16, name.end(), common::IsFileNameSafe);
}

std::vector<std::string> SerialPartsOfName(const std::string& name) {
    std::vector<std::string> parts;
    if (!IsKeptFolderName(name)) return parts;
    const std::string serial = name.substr(16);
    if (serial == common::SerialFolderName("")) return parts;
    parts.push_back(serial);
    std::size_t dash = serial.find_last_of('-');
    if (dash != std::string::npos && dash > 0 && dash + 1 < serial.size() &&
        isDigits(serial, dash + 1, serial.size() - dash - 1)) {
        parts.push_back(serial.substr(0, dash));
    }
    return parts;
}

Error FinishPartialKeptFolders(std::vector<std::string>* finished) {
    for (const platform::DirEntry& entry : listUnrestored(UnrestoredDir)) {
        if (!entry.isDir || entry.isReparse || !platform::HasSuffix(entry.name, partialSuffix)) continue;
        const std::string name = entry.name.substr(0, entry.name.size() - std::string(partialSuffix).size());
        if (!IsKeptFolderName(name)) continue;
        const std::string partial = inDir(UnrestoredDir, entry.name);
        // What the interrupted keeping had not moved yet is still here; a file of the same name in the folder can
        // only be a copy of it (a copy that was broken off), so the working folder's file replaces it.
        if (platform::Stat(NVOriginFile).exists()) {
            if (Error err = platform::Rename(NVOriginFile, inDir(partial, NVOriginFile))) return err;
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
        std::string finalName;
        if (Error err = finishName(name, &finalName)) return err;
        finished->push_back(inDir(UnrestoredDir, finalName));
    }
    return std::nullopt;
}

Error KeepNVFiles(const std::string& fromDir, const std::vector<std::string>& files,
                  const std::optional<NVOrigin>& origin, KeepMode mode, std::string* folder) {
    const std::string sourceRecord = inDir(fromDir, NVOriginFile);
    const bool hasRecord = platform::Stat(sourceRecord).exists();
    std::optional<NVOrigin> recorded = hasRecord ? ReadNVOrigin(sourceRecord) : origin;
    std::string name;
    if (Error err = newPartialFolder(keptFolderBase(recorded, fromDir, files), &name)) return err;
    const std::string partial = inDir(UnrestoredDir, name + partialSuffix);
    auto take = [&](const std::string& from, const std::string& to) {
        return mode == KeepMode::Move ? platform::RenameNoReplace(from, to) : platform::CopyNewFile(from, to);
    };
    // The record goes in first, so that whatever stops this half-way leaves a folder that names its device.
    Error err;
    if (hasRecord) {
        err = take(sourceRecord, inDir(partial, NVOriginFile));
    } else if (origin) {
        err = platform::WriteWholeFileDurable(inDir(partial, NVOriginFile), originText(*origin));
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
    *folder = inDir(UnrestoredDir, finalName);
    return std::nullopt;
}

Error RecordSettled(const std::string& folder, const std::string& what) {
    const std::string line =
        platform::FormatIso8601(platform::LocalDateTime()) + " " + platform::PathBase(folder) + " " + what + "\n";
    platform::AppendFile log;
    Error err = platform::OpenAppendWriteThrough(inDir(platform::PathDir(folder), SettledFile), &log);
    std::size_t accepted = 0;
    if (!err) err = platform::WriteAll(log, line.data(), line.size(), &accepted);
    if (Error closeErr = platform::CloseFile(log); closeErr && !err) err = closeErr;
    return err;
}

std::map<std::string, std::string> SettledFolders(const std::string& unrestoredDir) {
    std::map<std::string, std::string> done;
    std::string text;
    if (platform::ReadWholeFile(inDir(unrestoredDir, SettledFile), 1u << 20, &text)) return done;
    for (const std::string& line : platform::Split(platform::ReplaceAll(text, "\r\n", "\n"), "\n")) {
        std::vector<std::string> words = platform::Split(platform::TrimSpace(line), " ");
        if (words.size() < 2) continue;
        std::string rest;
        for (std::size_t i = 2; i < words.size(); ++i) rest += " " + words[i];
        done[words[1]] = words[0] + rest;
    }
    return done;
}

std::vector<KeptFolderInfo> ListKeptFolders(const std::string& unrestoredDir) {
    std::vector<KeptFolderInfo> folders;
    const std::map<std::string, std::string> settled = SettledFolders(unrestoredDir);
    for (const platform::DirEntry& entry : listUnrestored(unrestoredDir)) {
        if (!entry.isDir || entry.isReparse || !IsKeptFolderName(entry.name)) continue;
        KeptFolderInfo info;
        info.name = entry.name;
        info.path = inDir(unrestoredDir, entry.name);
        info.origin = ReadNVOrigin(inDir(info.path, NVOriginFile));
        auto it = settled.find(entry.name);
        if (it != settled.end()) info.settled = it->second;
        folders.push_back(std::move(info));
    }
    return folders;
}

KeptComparison CompareWithNewestKeptCopy(const std::string& serial, const std::vector<std::string>& savedPartitions) {
    KeptComparison result;
    const KeptFolderInfo* newest = nullptr;
    const std::vector<KeptFolderInfo> folders = ListKeptFolders(UnrestoredDir);
    auto savedText = [](const KeptFolderInfo& f) {
        return f.origin && f.origin->saved ? platform::FormatIso8601(*f.origin->saved) : std::string();
    };
    for (const KeptFolderInfo& folder : folders) {
        if (!folder.settled.empty()) continue;
        bool mine = false;
        if (folder.origin && !folder.origin->serial.empty()) {
            mine = folder.origin->serial == serial;
        } else {
            const std::vector<std::string> parts = SerialPartsOfName(folder.name);
            mine = std::find(parts.begin(), parts.end(), common::SerialFolderName(serial)) != parts.end();
        }
        if (!mine) continue;
        // Newest by the recorded save time; folders are listed by name, which orders those without one.
        if (newest == nullptr || savedText(folder) >= savedText(*newest)) newest = &folder;
    }
    if (newest == nullptr) return result;
    result.found = true;
    result.name = newest->name;
    if (platform::AbsPath(newest->path, &result.folder)) result.folder = newest->path;

    std::vector<platform::DirEntry> entries;
    if (Error err = platform::ListDir(newest->path, &entries)) {
        result.unreadable.push_back(newest->name + ": " + *err);
        return result;
    }
    const std::vector<std::string> all = getAllNVPartitions();
    for (const std::string& partition : all) {
        const std::string file = NVImageFile(partition);
        bool kept =
            std::any_of(entries.begin(), entries.end(), [&](const platform::DirEntry& e) { return e.name == file; });
        if (!kept) continue;
        if (std::find(savedPartitions.begin(), savedPartitions.end(), partition) == savedPartitions.end()) {
            result.notSaved.push_back(partitionOf(file));
            continue;
        }
        bool equal = false;
        if (Error err = platform::CompareFiles(inDir(newest->path, file), file, &equal)) {
            result.unreadable.push_back(partition + ": " + *err);
        } else if (!equal) {
            result.differ.push_back(partition);
        }
    }
    return result;
}

}  // namespace action
