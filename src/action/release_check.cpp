#include "action/release_check.h"

#include <algorithm>
#include <set>
#include <vector>

#include "action/android_info.h"
#include "action/flash_image.h"
#include "action/flash_rules.h"
#include "action/nv_set.h"
#include "action/release_fit.h"
#include "action/release_manifest.h"
#include "common/events.h"
#include "common/invocation.h"
#include "common/utils.h"
#include "platform/fs.h"
#include "platform/hash.h"
#include "platform/winpath.h"

namespace action {

using common::PrintLog;
using common::PrintLogf;
using platform::IgnoreResult;

namespace {

// Every file below dir (links to files included, linked folders not entered), as paths relative to the release
// folder with "/" separators.
Error listFiles(const std::string& dir, const std::string& relative, std::vector<std::string>* files) {
    std::vector<platform::DirEntry> entries;
    if (Error err = platform::ListDir(dir, &entries)) return err;
    for (const platform::DirEntry& entry : entries) {
        const std::string path = platform::PathJoin(dir, entry.name);
        const std::string rel = relative + "/" + entry.name;
        if (!entry.isDir) {
            files->push_back(rel);
        } else if (!entry.isReparse) {
            if (Error err = listFiles(path, rel, files)) return err;
        }
    }
    return std::nullopt;
}

// The images to check without a device: those in every variant, and the others where the release holds them or
// its manifest lists them.
std::vector<std::string> imagesWithoutDevice(const std::vector<std::vector<std::string>>& variants) {
    Manifest manifest;
    bool present = false;
    // An unreadable manifest is reported by the release check itself.
    IgnoreResult(ReadReleaseManifest(common::ImagesDir, &manifest, &present), "the release check reports it");
    std::vector<std::string> images;
    std::set<std::string> seen;
    for (const std::vector<std::string>& variant : variants) {
        for (const std::string& path : variant) {
            if (!seen.insert(path).second) continue;
            bool everywhere = true;
            for (const std::vector<std::string>& other : variants) {
                everywhere = everywhere && std::find(other.begin(), other.end(), path) != other.end();
            }
            if (everywhere || platform::Stat(path).exists() ||
                IsListed(manifest, ReleaseRelativePath(common::ImagesDir, path))) {
                images.push_back(path);
            }
        }
    }
    return images;
}

// The files a run of each flow checks against the release, android-info.txt included when the release holds it, and
// what each count covers. The counts differ by what they cover: manifest lists every file of the release, a run
// checks those its device takes, check those of its flow that the release holds or the manifest lists.
void logFlowCounts(const std::string& dir) {
    const int info = platform::Stat(platform::PathJoin(dir, AndroidInfoFile)).exists() ? 1 : 0;
    auto count = [info](const std::vector<std::string>& images) {
        return static_cast<int>(std::set<std::string>(images.begin(), images.end()).size()) + info;
    };
    PrintLogf(
        "files a run checks, %s: the update %d (%d on a device with an ap_nv_update partition), the full "
        "flash %d on a device of the old NV layout, %d of the newer",
        info ? "android-info.txt included" : "images only (no android-info.txt)", count(UpdateImages(false, dir)),
        count(UpdateImages(true, dir)), count(FullFlashImages(NVPartitionsOfLayout(true), dir)),
        count(FullFlashImages(NVPartitionsOfLayout(false), dir)));
}

}  // namespace

namespace {

// How the manifest on disk stands against the files as they are now: one line per file it gets wrong. replaced:
// worded as the lines that change when the new manifest replaces it ("changed", "added", "removed").
std::vector<std::string> manifestDisagreements(const std::string& imagesDir, const Manifest& old,
                                               const std::vector<std::string>& files,
                                               const std::vector<std::string>& digests, bool replaced) {
    std::vector<std::string> lines;
    for (const Manifest::BadLine& bad : old.badLines) {
        lines.push_back(
            replaced ? platform::Format("%s line %d removed: it is not a checksum line", ManifestFile, bad.number)
                     : platform::Format("%s line %d is not a checksum line", ManifestFile, bad.number));
    }
    std::set<std::string> present;
    for (std::size_t i = 0; i < files.size(); ++i) {
        present.insert(ManifestKey(files[i]));
        switch (JudgeImage(old, files[i], digests[i])) {
            case ManifestVerdict::Matches:
                break;
            case ManifestVerdict::Differs:
                lines.push_back(replaced ? std::string(ManifestFile) + " line changed: " + files[i]
                                         : std::string(ManifestFile) + " says otherwise for " + files[i]);
                break;
            case ManifestVerdict::BadLine:  // its damaged line is named above
                if (replaced) lines.push_back(std::string(ManifestFile) + " line added: " + files[i]);
                break;
            case ManifestVerdict::NotListed:
                lines.push_back(replaced ? std::string(ManifestFile) + " line added: " + files[i]
                                         : std::string(ManifestFile) + " does not list " + files[i]);
                break;
        }
    }
    for (const auto& [key, path] : old.paths) {
        if (present.count(key)) continue;
        if (replaced) {
            lines.push_back(std::string(ManifestFile) + " line removed: " + path);
        } else if (platform::Stat(platform::PathJoin(imagesDir, path)).exists()) {
            lines.push_back(std::string(ManifestFile) +
                            " lists a file that a manifest of images does not cover: " + path);
        } else {
            lines.push_back(std::string(ManifestFile) + " lists a file that is missing: " + path);
        }
    }
    return lines;
}

// The command line that replaces the manifest on purpose, under the program's real file name.
std::string forceCommand(const std::string& imagesDir) {
    const bool blank = imagesDir.find(' ') != std::string::npos;
    return common::ProgramFile() + " manifest " + (blank ? "\"" + imagesDir + "\"" : imagesDir) + " " +
           common::ForceOption;
}

}  // namespace

bool WriteReleaseManifest(const std::string& imagesDir, bool force) {
    std::vector<std::string> files;
    const std::string images = platform::PathJoin(imagesDir, ImagesFolder);
    if (Error err = listFiles(images, ImagesFolder, &files)) {
        PrintLogf("no %s written: the images folder cannot be listed: %s", ManifestFile, err->c_str());
        return false;
    }
    if (files.empty()) {
        PrintLogf("no %s written: %s holds no files", ManifestFile, images.c_str());
        return false;
    }
    // The requirements file decides which devices receive the release, so the manifest covers it too.
    const platform::FileStatus info = platform::Stat(platform::PathJoin(imagesDir, AndroidInfoFile));
    if (info.exists() && !info.isDir) files.push_back(AndroidInfoFile);
    std::sort(files.begin(), files.end());
    std::vector<std::string> digests;
    std::string text;
    for (const std::string& file : files) {
        std::string digest;
        if (Error err = platform::Sha256File(platform::PathJoin(imagesDir, file), &digest)) {
            PrintLogf("no %s written: %s", ManifestFile, err->c_str());
            return false;
        }
        digests.push_back(digest);
        text += ManifestLine(digest, file);
    }
    // A manifest that disagrees with the files is what a damaged or changed file looks like: writing a new one would
    // bless that file, so it is replaced only on purpose.
    Manifest old;
    bool present = false;
    if (Error err = ReadReleaseManifest(imagesDir, &old, &present)) {
        if (!force) {
            PrintLogf("%s cannot be read: %s", ManifestFile, err->c_str());
            PrintLogf("%s was not changed; check the release, or replace the manifest on purpose with: %s",
                      ManifestFile, forceCommand(imagesDir).c_str());
            return false;
        }
        PrintLogf("%s cannot be read (%s): replaced on purpose", ManifestFile, err->c_str());
        present = false;
    }
    if (present) {
        const std::vector<std::string> disagree = manifestDisagreements(imagesDir, old, files, digests, force);
        for (const std::string& line : disagree) PrintLog(line);
        if (!disagree.empty() && !force) {
            PrintLogf(
                "%s was not changed: it disagrees with the release in %d place%s; check the release (an image may be "
                "damaged, missing or new), or replace the manifest on purpose with: %s",
                ManifestFile, static_cast<int>(disagree.size()), disagree.size() == 1 ? "" : "s",
                forceCommand(imagesDir).c_str());
            return false;
        }
    }
    // The manifest appears whole or not at all: a check never reads a half-written one.
    const std::string target = platform::PathJoin(imagesDir, ManifestFile);
    const std::string temporary = target + ".tmp";
    Error err = platform::WriteWholeFileDurable(temporary, text);
    if (!err) err = platform::Rename(temporary, target);
    if (err) {
        IgnoreResult(platform::RemoveFile(temporary), "it may not have been created");
        PrintLogf("no %s written: %s", ManifestFile, err->c_str());
        return false;
    }
    for (const std::string& line : platform::Split(text.substr(0, text.size() - 1), "\n")) PrintLog(line);
    PrintLogf("%s written: %d files, %s", ManifestFile, static_cast<int>(files.size()), target.c_str());
    PrintLogf("%s lists every file under %s\\ and %s; a run checks only the files of its flow:", ManifestFile,
              ImagesFolder, AndroidInfoFile);
    logFlowCounts(imagesDir);
    return true;
}

bool CheckRelease(bool fullFlow, bool strict, bool counts) {
    const std::string& dir = common::ImagesDir;
    const std::vector<std::vector<std::string>> variants =
        fullFlow ? std::vector<std::vector<std::string>>{FullFlashImages(NVPartitionsOfLayout(false), dir),
                                                         FullFlashImages(NVPartitionsOfLayout(true), dir)}
                 : std::vector<std::vector<std::string>>{UpdateImages(false, dir), UpdateImages(true, dir)};
    const std::vector<std::string> images = imagesWithoutDevice(variants);
    const ReleaseProblems problems = CheckReleaseImages(images);
    if (problems.notARelease) {
        // Nothing of the folder was read: its one line says which folder was meant.
        PrintLogf("release not OK: %d problem", problems.total());
        return false;
    }
    int total = problems.total();
    Manifest manifest;
    bool manifestPresent = false;
    IgnoreResult(ReadReleaseManifest(common::ImagesDir, &manifest, &manifestPresent), "reported by the check above");

    // The requirements file is read as a run reads it; which devices it fits is known only at each device.
    AndroidInfo info;
    bool infoPresent = false;
    if (Error err = ReadAndroidInfo(common::ImagesDir, &info, &infoPresent)) {
        common::Report(common::AndroidInfoProblem, std::string(AndroidInfoFile) + " cannot be read: " + *err);
        ++total;
    } else if (infoPresent) {
        for (const std::string& error : info.errors) common::Report(common::AndroidInfoProblem, error);
        total += static_cast<int>(info.errors.size());
        if (info.errors.empty()) {
            PrintLogf("%s: %d requirement%s, checked against each device before anything is written", AndroidInfoFile,
                      static_cast<int>(info.requirements.size()), info.requirements.size() == 1 ? "" : "s");
        }
    }

    // What was not checked is said in the last line, so that "release OK" always means checked in full.
    std::vector<std::string> notChecked;
    if (!manifestPresent) notChecked.push_back(std::string("NOT checked against a manifest (no ") + ManifestFile + ")");
    if (!infoPresent) notChecked.push_back(std::string("NOT checked against the device (no ") + AndroidInfoFile + ")");
    if (strict) {
        if (!manifestPresent) PrintLogf("%s: the release has no %s", common::StrictOption, ManifestFile);
        if (!infoPresent) PrintLogf("%s: the release has no %s", common::StrictOption, AndroidInfoFile);
        total += static_cast<int>(notChecked.size());
    }
    // The files of this check, and how they stand to those of a run and of the manifest.
    if (counts) {
        PrintLogf(
            "this check covers %d files: the %s's images that every device takes, those that only some take "
            "where the release holds them or %s lists them%s",
            static_cast<int>(std::set<std::string>(images.begin(), images.end()).size()) + (infoPresent ? 1 : 0),
            fullFlow ? "full flash" : "update", ManifestFile, infoPresent ? ", and android-info.txt" : "");
        logFlowCounts(dir);
    }
    if (total > 0) {
        PrintLogf("release not OK: %d problem%s", total, total == 1 ? "" : "s");
        return false;
    }
    if (notChecked.empty()) {
        PrintLog("release OK");
    } else {
        PrintLog(std::string(manifestPresent ? "release matches SHA256SUMS" : "release present and readable") + "; " +
                 platform::Join(notChecked, "; "));
    }
    return true;
}

}  // namespace action
