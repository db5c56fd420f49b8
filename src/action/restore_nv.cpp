/*
 * Lists the folders of saved NV images that still wait to go back to a device, and writes one of
 * them back. OpenKeptNVFolder turns the operator's argument into the KeptNVFolder that the checks
 * and the write-back take. CheckRestoreOrder, SettledFolderMayGoBack and CheckKeptNowhereElse each
 * cover one reason to refuse; RestoreKeptNV itself checks only the serial, so they have to come
 * before it. A write-back that is complete and verified records the folder as settled on disk, and
 * that record is what later listings and checks go by.
 */
#include "action/restore_nv.h"

#include <algorithm>
#include <map>

#include "action/flash_image.h"
#include "action/nv_index.h"
#include "common/device_list.h"
#include "common/events.h"
#include "common/outcome.h"
#include "common/utils.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace action {

using common::PrintLog;
using common::PrintLogf;
using common::PrintLogToFileOnly;
using platform::Format;
using platform::IgnoreResult;

namespace {

// The folder of a station's runs, one working folder per device, in the station's working folder.
const char* const stationDir = "station";

// A record may lack its time; the text is used in messages only, and no order is derived from it.
std::string timeText(const NVOrigin& origin) {
    return origin.saved ? platform::FormatIso8601(*origin.saved) : std::string("an unknown time");
}

// The nv_unrestored folders that restore-nv looks in, relative to the working folder: its own, then each station
// run folder's.
std::vector<std::string> unrestoredFolders() {
    std::vector<std::string> folders = {UnrestoredDir};
    std::vector<platform::DirEntry> runs;
    // A listing error, such as there being no station folder, is not passed on: the search then
    // covers just the working folder's own nv_unrestored.
    if (platform::ListDir(stationDir, &runs)) return folders;
    // Sorted by name, so that the listing and the hits of findByName do not depend on the order
    // the file system returns.
    std::sort(runs.begin(), runs.end(),
              [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
    for (const platform::DirEntry& run : runs) {
        // Links and junctions are passed over, so the search stays inside the station folder and
        // does not meet the same run twice through one.
        if (!run.isDir || run.isReparse) continue;
        const std::string folder = std::string(stationDir) + "\\" + run.name + "\\" + UnrestoredDir;
        if (platform::Stat(folder).isDir) folders.push_back(folder);
    }
    return folders;
}

// A bare folder name, as the listing shows it: looked for in every nv_unrestored folder. An error when it is in more
// than one.
Error findByName(const std::string& cwd, const std::string& name, std::string* path) {
    std::vector<std::string> hits;
    for (const std::string& folder : unrestoredFolders()) {
        const std::string candidate = folder + "\\" + name;
        if (platform::Stat(candidate).exists()) hits.push_back(candidate);
    }
    // No hit is not an error here: the path falls back to the name in the working folder, and
    // OpenKeptNVFolder then reports it as missing in the operator's own words.
    if (hits.size() > 1) {
        return Format("%s names more than one folder (%s): give its path", name.c_str(),
                      platform::Join(hits, ", ").c_str());
    }
    *path = platform::PathJoin(cwd, hits.empty() ? name : hits.front());
    return std::nullopt;
}

// Records the written-back folder as settled, and with it every newer unsettled folder of the device in the same
// nv_unrestored: they were taken while this one was waiting.
Error settleRestored(const KeptNVFolder& folder, const std::string& serial, std::vector<std::string>* settledToo) {
    const std::string what = WrittenBackTo(serial);
    std::vector<KeptFolderInfo> folders;
    // The newer folders can be found only through the listing. When it fails, this folder alone is
    // recorded, so that it is not offered again, and the caller still learns of the error.
    if (Error err = ListKeptFolders(platform::PathDir(folder.path), &folders)) {
        IgnoreResult(RecordSettled(folder.path, what), "the listing's error is the one reported");
        return err;
    }
    const std::string name = platform::PathBase(folder.path);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (folders[i].name == name) return SettleWithNewer(folders, i, serial, what, settledToo);
    }
    // The listing did not contain the folder, so there is no position from which to tell newer
    // ones; it is settled by itself.
    return RecordSettled(folder.path, what);
}

}  // namespace

// Builds the form that the shared kept-data rules work on, so that serials are matched here as
// they are for listed folders. It reads path, origin and files, and OpenKeptNVFolder already calls
// it before returning, so those fields must be filled by then. Files that map to no NV partition
// add nothing to the partitions.
KeptFolder KeptNVFolder::Rules() const {
    KeptFolder rules;
    rules.name = platform::PathBase(path);
    rules.origin = origin;
    for (const std::string& file : files) {
        if (std::optional<std::string> partition = NVPartitionOfFile(file)) rules.partitions.push_back(*partition);
    }
    return rules;
}

bool KeptNVFolder::IsFrom(const std::string& serial) const { return IsFolderOf(Rules(), serial); }

std::string KeptNVFolder::SerialText() const { return FolderSerialsText(Rules()); }

// Resolves the argument against the working folder, checks that it has the place and name of a
// kept folder, then sorts its entries into NV images and other files. *folder is filled step by
// step: after an error it may be half set and must not be used. The file lists are appended to, so
// the caller has to pass a fresh object.
Error OpenKeptNVFolder(const std::string& argument, KeptNVFolder* folder) {
    std::string cwd;
    if (Error err = platform::CurrentDir(&cwd)) return err;
    std::string path = platform::PathIsAbs(argument) ? argument : platform::PathJoin(cwd, argument);
    // An argument with a separator or a colon is taken as the path it spells; only a bare name
    // that is not found in the working folder is searched for.
    if (!platform::Stat(path).exists() && argument.find_first_of("\\/:") == std::string::npos) {
        if (Error err = findByName(cwd, argument, &path)) return err;
    }
    if (Error err = platform::AbsPath(path, &path)) return err;
    platform::FileStatus status = platform::Stat(path);
    if (!status.exists()) return "no such folder: " + argument;
    // A link or junction is refused even when it leads to a folder.
    if (!status.isDir || status.isReparse) return "not a folder: " + argument;
    const std::string name = platform::PathBase(path);
    const std::string unrestored = platform::PathDir(path);
    // Both the folder's name and its parent's have to fit, because later steps depend on them: the
    // working folder is taken from two levels up, the neighbours are listed from the parent, and
    // the name can supply the serial.
    if (!IsKeptFolderName(name) || !platform::EqualIgnoringAsciiCase(platform::PathBase(unrestored), UnrestoredDir)) {
        return Format("not a folder of kept NV data (%s\\YYYYMMDD-HHMMSS_SERIAL): %s", UnrestoredDir, argument.c_str());
    }
    folder->path = path;
    folder->workDir = platform::PathDir(unrestored);
    // Below the working folder C:\work, the path C:\work\nv_unrestored\F is displayed as
    // nv_unrestored\F; elsewhere it stays absolute. This is more than message text:
    // CheckRestoreOrder compares the parent of the displayed path with UnrestoredDir to decide
    // whether a bare name is enough.
    std::string relative = path;
    if (platform::HasPrefix(path, cwd + "\\")) relative = path.substr(cwd.size() + 1);
    folder->display = relative;

    std::vector<platform::DirEntry> entries;
    if (Error err = platform::ListDir(path, &entries)) return err;
    bool hasOrigin = false;
    for (const platform::DirEntry& entry : entries) {
        // One subfolder or link rejects the whole folder, not just that entry.
        if (!entry.isRegular)
            return Format("not a regular file in %s: %s", folder->display.c_str(), entry.name.c_str());
        if (entry.name == NVOriginFile) {
            hasOrigin = true;
            continue;
        }
        (NVPartitionOfFile(entry.name) ? folder->files : folder->ignored).push_back(entry.name);
    }
    // This order serves the messages; the order of writing comes from the device's partition set
    // in RestoreKeptNV.
    std::sort(folder->files.begin(), folder->files.end());
    if (folder->files.empty()) return "no NV image file in " + folder->display;
    std::optional<NVOrigin> origin;
    if (hasOrigin) {
        // A record that exists but cannot be read is an error, while an absent one leaves the
        // default origin, and the serial may then come from the folder's name.
        if (Error err = ReadNVOrigin(path + "\\" + NVOriginFile, &origin)) {
            return CannotReadKeptData(folder->display, *err);
        }
    }
    if (origin) folder->origin = *origin;
    // A keeping broken off before its record was written, or a record lost to a full disk: the folder's name still
    // carries the serial it was made for.
    if (FolderSerials(folder->Rules()).empty()) {
        return Format("no recorded serial in %s (%s): the files cannot be matched to a device", folder->display.c_str(),
                      NVOriginFile);
    }
    return std::nullopt;
}

// Goes through each nv_unrestored folder and describes what is not settled yet. A place that
// cannot be listed becomes a note and the others are still searched, so the result may be partial
// and its notes belong with it.
KeptNVListing WaitingKeptNVFolders() {
    KeptNVListing listing;
    int settled = 0;
    for (const std::string& unrestored : unrestoredFolders()) {
        std::vector<KeptFolderInfo> folders;
        if (Error err = ListKeptFolders(unrestored, &folders)) {
            listing.notes.push_back(CannotReadKeptData(unrestored, *err));
            continue;
        }
        for (const KeptFolderInfo& kept : folders) {
            // A settled folder's data is on its device (or was kept for the record): offering it for a write-back
            // would offer stale data.
            if (kept.settled) {
                ++settled;
                continue;
            }
            std::string serial = FolderSerialsText(kept);
            if (serial.empty()) serial = "not recorded";
            const std::string saved = kept.origin ? timeText(*kept.origin) : std::string("at an unknown time");
            std::string line = kept.path + ": serial " + serial + ", saved " + saved;
            if (!HoldsCompleteSave(kept)) line += ", not a complete save";
            // Neither an incomplete save nor a read error takes a folder off the list: it still
            // waits, and the operator sees its state beside the command.
            if (!kept.readError.empty()) line += ", cannot be read (" + kept.readError + ")";
            // A bare name is enough for the working folder's own folders; a station's need their path.
            const std::string argument = unrestored == UnrestoredDir ? kept.name : kept.path;
            line += "; write it back with: " + RestoreNVCommand(argument);
            // Each folder gets two texts: the full line with its command, and a short row that
            // LogKeptNVListing shows on the console when the list is too long.
            listing.folders.push_back(
                WaitingKeptFolder{argument, serial, line, "  " + argument + "  serial " + serial + ", saved " + saved});
        }
    }
    if (settled > 0) {
        listing.notes.push_back(
            Format("%d settled folder(s) not listed: their NV data is on the device (see %s)", settled, SettledFile));
    }
    // Also reached when the folders found were all settled or the places could not be listed; the
    // notes added before this one then tell which.
    if (listing.folders.empty()) {
        listing.notes.push_back(Format("no folder of kept NV data waits to go back under %s", UnrestoredDir));
    }
    return listing;
}

// Shortens the list on a console only; redirected output gets the full lines. With 12 folders and
// consoleRows 10, the console shows 10 short rows and "and 2 more", while the log file receives
// all 12 full lines. The notes are printed in either case.
void LogKeptNVListing(const KeptNVListing& listing, std::size_t consoleRows) {
    const bool cut = platform::StdoutIsConsole() && listing.folders.size() > consoleRows;
    for (std::size_t i = 0; i < listing.folders.size(); ++i) {
        if (!cut) {
            PrintLog(listing.folders[i].line);
            continue;
        }
        PrintLogToFileOnly(listing.folders[i].line);
        if (i < consoleRows) platform::WriteStdout(listing.folders[i].row + "\n");
    }
    if (cut) {
        platform::WriteStdout(Format("  ... and %llu more: the log file lists every folder\n",
                                     static_cast<unsigned long long>(listing.folders.size() - consoleRows)));
    }
    for (const std::string& note : listing.notes) PrintLog(note);
}

// Refuses a folder while another one has to go back to the same device first. It reads the folders
// afresh from the parent of this one, so the order is judged within one nv_unrestored only; copies
// in other places are the concern of CheckKeptNowhereElse.
Error CheckRestoreOrder(const KeptNVFolder& folder) {
    std::vector<KeptFolderInfo> folders;
    const std::string unrestored = platform::PathDir(folder.path);
    if (Error err = ListKeptFolders(unrestored, &folders)) {
        return CannotReadKeptData(unrestored, *err);
    }
    const std::string name = platform::PathBase(folder.path);
    // A folder can carry more than one serial, and it has to be first in line for each of them.
    for (const std::string& serial : FolderSerials(folder.Rules())) {
        const std::vector<std::size_t> waiting = WaitingFolders(RulesView(folders), serial);
        // waiting holds indexes into folders, with the one to write back first at the front.
        // Comparing bare names is enough, since all these folders share one parent.
        if (waiting.empty() || folders[waiting.front()].name == name) continue;
        const KeptFolderInfo& first = folders[waiting.front()];
        // The bare name finds a folder of the working folder's own nv_unrestored; a station folder's is given by path.
        const std::string dir = platform::PathDir(folder.display);
        const std::string argument = dir == UnrestoredDir ? first.name : dir + "\\" + first.name;
        const std::string disagreement = SerialDisagreement(first);
        return Format("the NV data of device %s%s%s (saved %s%s%s): write that one back first with: %s", serial.c_str(),
                      common::RestoreOrder.text, first.path.c_str(),
                      first.origin ? timeText(*first.origin).c_str() : "at an unknown time",
                      HoldsCompleteSave(first) ? "" : ", not a complete save",
                      disagreement.empty() ? "" : (", " + disagreement).c_str(), RestoreNVCommand(argument).c_str());
    }
    return std::nullopt;
}

// Looks the folder up in a new listing, because KeptNVFolder does not hold the settled state. When
// the listing fails, that state is unknown and the answer is no. Each refusal is reported here, so
// the caller needs only the result.
bool SettledFolderMayGoBack(const KeptNVFolder& folder, bool again) {
    std::vector<KeptFolderInfo> folders;
    const std::string unrestored = platform::PathDir(folder.path);
    if (Error err = ListKeptFolders(unrestored, &folders)) {
        common::Report(common::KeptDataUnreadable, CannotReadKeptData(unrestored, *err) + common::NothingWritten.text);
        return false;
    }
    const std::string name = platform::PathBase(folder.path);
    auto it = std::find_if(folders.begin(), folders.end(), [&](const KeptFolderInfo& f) { return f.name == name; });
    // A folder that is not settled, or not in the listing, needs no confirmation, whatever again
    // says.
    if (it == folders.end() || !it->settled) return true;
    const std::string settled = SettledFolderText(folder.display, it->settledText);
    // Without again the refusal comes at once and no prompt is shown; with it, the operator still
    // has to confirm.
    if (!again) {
        common::Report(common::SettledFolder, settled + common::SettledFolder.text);
        return false;
    }
    PrintLog(settled +
             ", and the device's NV data may be newer: press Enter to write this copy over it all the same "
             "(close the window or press Ctrl+C to leave it)");
    const platform::PromptAnswer answer = platform::ReadPromptAnswer();
    // Only Enter lets the old copy go over the device's data. An answer that is neither Enter nor
    // Ctrl+C falls through to the refusal at the end, so a run with nobody at the keyboard does
    // not count as consent.
    if (answer == platform::PromptAnswer::Enter) return true;
    if (answer == platform::PromptAnswer::CtrlC) {
        common::Report(common::StoppedByOperator, common::StoppedNothingWritten());
        return false;
    }
    common::Report(common::SettledFolder, settled + common::SettledFolder.text + " (nobody confirmed the write-back)");
    return false;
}

// The search starts from the folder above this nv_unrestored, which for a station's folder is that
// device's run folder and not the current one.
Error CheckKeptNowhereElse(const KeptNVFolder& folder) {
    // The folder as the kept-data rules order it against the copies elsewhere.
    const KeptFolder restoring = folder.Rules();
    return CheckKeptElsewhere(FolderSerials(restoring), folder.workDir, restoring);
}

// Writes the files one by one and goes on after a failure: a file that is refused or fails is
// skipped, and the rest are still tried. Success is decided at the end from the number of files
// written and the read-back. The result is true only when every NV file of the folder reached the
// device.
bool RestoreKeptNV(const KeptNVFolder& folder, const std::string& serial) {
    // Checked before the prompt and before any command of this function goes to the device, so
    // another device's NV data is turned away without a question.
    if (!folder.IsFrom(serial)) {
        PrintLogf("the NV data in %s was saved from device %s, not from the attached device %s: nothing was written",
                  folder.display.c_str(), folder.SerialText().c_str(), serial.c_str());
        return false;
    }
    PrintLog("Device connected");
    common::EventDevice(serial);
    PrintLogf("write back to device %s the NV data of %s, saved from %s at %s: %s", serial.c_str(),
              folder.display.c_str(), folder.SerialText().c_str(), timeText(folder.origin).c_str(),
              platform::Join(folder.files, ", ").c_str());
    if (!folder.ignored.empty()) {
        PrintLogf("not NV image files, left alone: %s", platform::Join(folder.ignored, ", ").c_str());
    }
    PrintLog("Press 'Enter' to continue...");
    if (platform::ReadPromptAnswer() == platform::PromptAnswer::CtrlC) {
        common::Report(common::StoppedByOperator, common::StoppedNothingWritten());
        return false;
    }

    // The write-back is read back by the method this bootloader allows, so the version is asked first; fields that
    // parse are taken as the update takes them.
    DeviceFacts device;
    device.serial = serial;
    const VersionLoad version = LoadVersion(&device);
    if (version.unreadable) {
        common::Report(common::NoVersion, common::NoVersion.text + version.reply + common::NothingWritten.text);
        return false;
    }
    // Starts with every file of the folder and loses each one that the device's set names. What
    // remains has no partition to go to, and it also keeps the write-back incomplete, as fewer
    // files are then written than the folder holds.
    std::vector<std::string> notInSet(folder.files);
    std::vector<WrittenNV> writtenNV;
    for (const auto& entry : getExistNVPartitions()) {
        const std::string& partition = entry.first;
        const std::string file = NVImageFile(partition);
        auto it = std::find(notInSet.begin(), notInSet.end(), file);
        if (it == notInSet.end()) continue;
        // Removed before the size checks, so that a file failing one of them is not also logged as
        // outside the device's set.
        notInSet.erase(it);
        const std::string path = folder.path + "\\" + file;
        std::int64_t size = 0;
        if (Error err = QueryPartitionSize(partition, &size)) {
            PrintLogf("%s not written: %s", file.c_str(), platform::TrimSpace(*err).c_str());
            continue;
        }
        const std::uint64_t fileSize = platform::Stat(path).size;
        // The sizes have to be equal, not merely fit: a file of 4096 bytes is refused for a
        // partition of 8192, where it could not replace the whole content.
        if (fileSize != static_cast<std::uint64_t>(size)) {
            PrintLogf("%s not written: it holds %llu bytes, the partition %s holds %lld", file.c_str(),
                      static_cast<unsigned long long>(fileSize), partition.c_str(), static_cast<long long>(size));
            continue;
        }
        // The device's refusal in words is a failure too, whatever the tool's exit code.
        if (ProcessArguments({"flash", partition, path}, false, OutputJudged::RefusalFails)) continue;
        // Only files flashed without an error get here, so the length of this list is the count of
        // written files, and the read-back covers just these.
        writtenNV.push_back(WrittenNV{partition, path});
    }
    if (!notInSet.empty()) {
        PrintLogf("not in the device's NV set, not written: %s", platform::Join(notInSet, ", ").c_str());
    }
    // With nothing written there is nothing to read back. That does not pass for success:
    // OpenKeptNVFolder refuses a folder without NV files, so the count below cannot match.
    const bool verified = writtenNV.empty() || VerifyWrittenNV(device, writtenNV);
    // With 5 files in the folder and 4 written, the result is incomplete even when those 4 read
    // back correctly.
    const bool complete = writtenNV.size() == folder.files.size() && verified;
    if (complete) {
        const std::string when = platform::FormatIso8601(platform::LocalDateTime());
        std::vector<std::string> settledToo;
        // The data is already on the device, so a failure to record that is added to the log line
        // and does not change the result; the folder may then still be listed as waiting.
        Error err = settleRestored(folder, serial, &settledToo);
        PrintLogf("all NV data of %s is back on device %s at %s%s", folder.display.c_str(), serial.c_str(),
                  when.c_str(), err ? (" (not recorded: " + *err + ")").c_str() : "");
        LogSettledWithIt(platform::PathBase(folder.path), settledToo);
        // The release its update broke off is still what the device runs: a restart would start that.
        PrintLog("the device was not restarted: run the update again");
    } else {
        // Nothing is settled on this path, so the folder keeps its place among the waiting ones
        // and the write-back can be tried again.
        common::Report(common::RestoreIncomplete,
                       common::RestoreIncomplete.text + folder.display +
                           " is on the device: keep the folder and do not restart the device",
                       common::OutcomeFields::Kept(platform::PathBase(folder.display)));
    }
    return complete;
}

}  // namespace action
