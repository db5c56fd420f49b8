#include "action/restore_nv.h"

#include <algorithm>
#include <map>

#include "action/flash_image.h"
#include "common/utils.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace action {

using common::PrintLog;
using common::PrintLogf;
using platform::Format;

namespace {

// One line per completed write-back, beside the kept folders: the folders themselves are never changed.
const char* const writtenBackFile = "written-back.txt";

bool isDigits(const std::string& s, std::size_t from, std::size_t count) {
    if (from + count > s.size()) return false;
    return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from),
                       s.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYYMMDD-HHMMSS_SERIAL", the serial in letters, digits, '.', '-' and '_', as the kept folders are named.
bool isKeptFolderName(const std::string& name) {
    if (name.size() < 17 || !isDigits(name, 0, 8) || name[8] != '-' || !isDigits(name, 9, 6) || name[15] != '_') {
        return false;
    }
    return std::all_of(name.begin() + 16, name.end(), common::IsFileNameSafe);
}

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The write-back lines of earlier recoveries, by folder name.
std::map<std::string, std::string> writtenBack() {
    std::map<std::string, std::string> done;
    std::string text;
    if (platform::ReadWholeFile(std::string(UnrestoredDir) + "\\" + writtenBackFile, 1u << 20, &text)) return done;
    for (const std::string& line : platform::Split(text, "\n")) {
        std::vector<std::string> words = platform::Split(platform::TrimSpace(line), " ");
        if (words.size() >= 2) done[words[1]] = words[0];
    }
    return done;
}

std::string timeText(const NVOrigin& origin) {
    return origin.saved ? platform::FormatIso8601(*origin.saved) : std::string("an unknown time");
}

}  // namespace

Error OpenKeptNVFolder(const std::string& argument, KeptNVFolder* folder) {
    std::string cwd;
    if (Error err = platform::CurrentDir(&cwd)) return err;
    std::string path = platform::PathIsAbs(argument) ? argument : platform::PathJoin(cwd, argument);
    // A bare folder name, as the listing shows it, is looked for under nv_unrestored.
    if (!platform::Stat(path).exists() && argument.find_first_of("\\/:") == std::string::npos) {
        path = platform::PathJoin(platform::PathJoin(cwd, UnrestoredDir), argument);
    }
    if (Error err = platform::AbsPath(path, &path)) return err;
    platform::FileStatus status = platform::Stat(path);
    if (!status.exists()) return "no such folder: " + argument;
    if (!status.isDir || status.isReparse) return "not a folder: " + argument;
    const std::string name = platform::PathBase(path);
    const std::string parent = platform::PathBase(platform::PathDir(path));
    if (!isKeptFolderName(name) || !sameNameIgnoringCase(parent, UnrestoredDir)) {
        return Format("not a folder of kept NV data (%s\\YYYYMMDD-HHMMSS_SERIAL): %s", UnrestoredDir, argument.c_str());
    }
    folder->path = path;
    folder->display = std::string(UnrestoredDir) + "\\" + name;

    std::vector<platform::DirEntry> entries;
    if (Error err = platform::ListDir(path, &entries)) return err;
    const std::vector<std::string> partitions = getAllNVPartitions();
    bool hasOrigin = false;
    for (const platform::DirEntry& entry : entries) {
        if (!entry.isRegular)
            return Format("not a regular file in %s: %s", folder->display.c_str(), entry.name.c_str());
        if (entry.name == NVOriginFile) {
            hasOrigin = true;
            continue;
        }
        bool nv = std::any_of(partitions.begin(), partitions.end(),
                              [&](const std::string& p) { return NVImageFile(p) == entry.name; });
        (nv ? folder->files : folder->ignored).push_back(entry.name);
    }
    std::sort(folder->files.begin(), folder->files.end());
    if (folder->files.empty()) return "no NV image file in " + folder->display;
    std::optional<NVOrigin> origin = hasOrigin ? ReadNVOrigin(path + "\\" + NVOriginFile) : std::nullopt;
    if (!origin || origin->serial.empty()) {
        return Format("no recorded serial in %s (%s): the files cannot be matched to a device", folder->display.c_str(),
                      NVOriginFile);
    }
    folder->origin = *origin;
    return std::nullopt;
}

void LogKeptNVFolders() {
    std::string root;
    std::vector<platform::DirEntry> entries;
    if (platform::CurrentDir(&root) || platform::ListDir(platform::PathJoin(root, UnrestoredDir), &entries)) {
        entries.clear();
    }
    std::sort(entries.begin(), entries.end(),
              [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
    const std::map<std::string, std::string> done = writtenBack();
    int listed = 0;
    for (const platform::DirEntry& entry : entries) {
        if (!entry.isDir || entry.isReparse || !isKeptFolderName(entry.name)) continue;
        const std::string display = std::string(UnrestoredDir) + "\\" + entry.name;
        std::optional<NVOrigin> origin = ReadNVOrigin(display + "\\" + NVOriginFile);
        std::string line = display + ": serial " +
                           (origin && !origin->serial.empty() ? origin->serial : std::string("not recorded")) +
                           ", saved " + (origin ? timeText(*origin) : std::string("at an unknown time"));
        auto written = done.find(entry.name);
        if (written != done.end()) line += ", written back " + written->second;
        PrintLog(line);
        ++listed;
    }
    if (listed == 0) PrintLogf("no folder of kept NV data under %s", UnrestoredDir);
}

bool RestoreKeptNV(const KeptNVFolder& folder) {
    if (common::DeviceSerial != folder.origin.serial) {
        PrintLogf("the NV data in %s was saved from device %s, not from the attached device %s: nothing was written",
                  folder.display.c_str(), folder.origin.serial.c_str(), common::DeviceSerial.c_str());
        return false;
    }
    PrintLog("Device connected");
    PrintLogf("write back to device %s the NV data of %s, saved from %s at %s: %s", common::DeviceSerial.c_str(),
              folder.display.c_str(), folder.origin.serial.c_str(), timeText(folder.origin).c_str(),
              platform::Join(folder.files, ", ").c_str());
    if (!folder.ignored.empty()) {
        PrintLogf("not NV image files, left alone: %s", platform::Join(folder.ignored, ", ").c_str());
    }
    PrintLog("Press 'Enter' to continue...");
    platform::ReadLine();

    std::vector<std::string> notInSet(folder.files);
    std::size_t written = 0;
    for (const auto& entry : getExistNVPartitions()) {
        const std::string& partition = entry.first;
        const std::string file = NVImageFile(partition);
        auto it = std::find(notInSet.begin(), notInSet.end(), file);
        if (it == notInSet.end()) continue;
        notInSet.erase(it);
        const std::string path = folder.path + "\\" + file;
        std::int64_t size = 0;
        if (Error err = QueryPartitionSize(partition, &size)) {
            PrintLogf("%s not written: %s", file.c_str(), platform::TrimSpace(*err).c_str());
            continue;
        }
        const std::uint64_t fileSize = platform::Stat(path).size;
        if (fileSize != static_cast<std::uint64_t>(size)) {
            PrintLogf("%s not written: it holds %llu bytes, the partition %s holds %lld", file.c_str(),
                      static_cast<unsigned long long>(fileSize), partition.c_str(), static_cast<long long>(size));
            continue;
        }
        if (ProcessArguments({"flash", partition, path}, false)) continue;
        ++written;
    }
    if (!notInSet.empty()) {
        PrintLogf("not in the device's NV set, not written: %s", platform::Join(notInSet, ", ").c_str());
    }
    const bool complete = written == folder.files.size();
    if (complete) {
        const std::string when = platform::FormatIso8601(platform::LocalDateTime());
        const std::string record =
            when + " " + platform::PathBase(folder.path) + " written back to " + common::DeviceSerial + "\n";
        platform::AppendFile log;
        Error err = platform::OpenAppendWriteThrough(std::string(UnrestoredDir) + "\\" + writtenBackFile, &log);
        std::size_t accepted = 0;
        if (!err) err = platform::WriteAll(log, record.data(), record.size(), &accepted);
        if (Error closeErr = platform::CloseFile(log); closeErr && !err) err = closeErr;
        PrintLogf("all NV data of %s is back on device %s at %s%s", folder.display.c_str(),
                  common::DeviceSerial.c_str(), when.c_str(), err ? (" (not recorded: " + *err + ")").c_str() : "");
        PrintLog("the device was not restarted: run the update again, or restart the device");
    } else {
        PrintLogf("not all NV data of %s is on the device: keep the folder and do not restart the device",
                  folder.display.c_str());
    }
    return complete;
}

}  // namespace action
