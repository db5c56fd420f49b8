#include "action/release_check.h"

#include <algorithm>
#include <set>
#include <vector>

#include "action/flash_all.h"
#include "action/flash_image.h"
#include "action/flash_nv.h"
#include "action/flash_update.h"
#include "action/release_manifest.h"
#include "common/utils.h"
#include "platform/fs.h"
#include "platform/hash.h"
#include "platform/winpath.h"

namespace action {

using common::PrintLog;
using common::PrintLogf;
using platform::IgnoreResult;

namespace {

const char* const imagesFolder = "images";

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

}  // namespace

bool WriteReleaseManifest(const std::string& imagesDir) {
    std::vector<std::string> files;
    const std::string images = platform::PathJoin(imagesDir, imagesFolder);
    if (Error err = listFiles(images, imagesFolder, &files)) {
        PrintLogf("no %s written: the images folder cannot be listed: %s", ManifestFile, err->c_str());
        return false;
    }
    if (files.empty()) {
        PrintLogf("no %s written: %s holds no files", ManifestFile, images.c_str());
        return false;
    }
    std::sort(files.begin(), files.end());
    std::string text;
    for (const std::string& file : files) {
        std::string digest;
        if (Error err = platform::Sha256File(platform::PathJoin(imagesDir, file), &digest)) {
            PrintLogf("no %s written: %s", ManifestFile, err->c_str());
            return false;
        }
        text += ManifestLine(digest, file);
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
    return true;
}

bool CheckRelease(bool fullFlow) {
    const std::vector<std::vector<std::string>> variants =
        fullFlow ? std::vector<std::vector<std::string>>{FullFlashImages(NVPartitionsOfLayout(false)),
                                                         FullFlashImages(NVPartitionsOfLayout(true))}
                 : std::vector<std::vector<std::string>>{UpdateImages(false), UpdateImages(true)};
    const ReleaseProblems problems = CheckReleaseImages(imagesWithoutDevice(variants));
    if (problems.total() == 0) {
        PrintLog("release OK");
        return true;
    }
    PrintLogf("release not OK: %d problem%s", problems.total(), problems.total() == 1 ? "" : "s");
    return false;
}

}  // namespace action
