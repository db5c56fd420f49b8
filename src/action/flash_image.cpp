#include "action/flash_image.h"

#include <set>

#include "action/android_info.h"
#include "common/events.h"
#include "common/outcome.h"
#include "common/utils.h"
#include "platform/fs.h"
#include "platform/hash.h"
#include "platform/host_tool_paths.h"
#include "platform/span.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace action {

using common::PrintLog;

bool NVDataAtRisk = false;

const char* const ImagesFolder = "images";

namespace {

// The form in which fastboot.exe, which reads its arguments in the system's ANSI code page, can open a path: the
// path itself when it converts exactly, else its short (8.3) form when the volume has one that converts; nothing
// when neither does.
std::optional<std::string> hostToolPath(const std::string& path) {
    if (platform::ConvertsToAnsi(path)) return path;
    std::optional<std::string> shortForm = platform::ShortPathForm(path);
    if (shortForm && platform::ConvertsToAnsi(*shortForm)) return shortForm;
    return std::nullopt;
}

// The arguments and the output of the last command run, for the operator's line about a failure.
std::vector<std::string> lastArgs;
std::string lastOutput;

// The file arguments of a flash command in the form fastboot.exe can open (see hostToolPath); a path that has none
// stays as it is (the release check has stopped the run before any such image is flashed).
void handToolPaths(std::vector<std::string>* args) {
    if (args->empty() || (*args)[0] != "flash") return;
    for (std::size_t i = 2; i < args->size(); ++i) {
        std::string& arg = (*args)[i];
        if (!platform::PathIsAbs(arg)) continue;
        if (std::optional<std::string> handed = hostToolPath(arg)) arg = *handed;
    }
}

// Runs fastboot with the arguments; the error of a failed run, or of a refusal in words when that is judged too.
Error runJudged(std::vector<std::string> args, OutputJudged judged) {
    handToolPaths(&args);
    common::FastbootOutput run = common::ExecuteFastbootShown(args);
    lastArgs = args;
    lastOutput = run.output;
    if (run.error) return common::CommandError.text + *run.error;
    if (judged == OutputJudged::ExitCodeOnly) return std::nullopt;
    for (std::string_view line : platform::FileLines(run.output)) {
        if (platform::Contains(line, "FAILED")) {
            return common::CommandError.text + ("the device refused: " + platform::TrimSpace(line));
        }
    }
    return std::nullopt;
}

// The log line of a failed command: FLASH BREAK when it stops its list, ABNORMAL when the list goes on. A FLASH BREAK
// is followed by a line in the operator's words: the command and partition, what the device said, the next step.
void logFailure(const std::string& command, const std::string& err, bool abort) {
    const common::Outcome& row = abort ? common::FlashBreak : common::Abnormal;
    const std::string errorWord = common::CommandError.text;
    // How the run failed, without the error word of the runner's errors.
    std::string runError = err;
    while (platform::HasPrefix(runError, errorWord)) runError = runError.substr(errorWord.size());
    common::Report(row, platform::Format("%scommand:[%s] err:[%s]", row.text, command.c_str(), err.c_str()),
                   common::OutcomeFields::Error(runError, lastArgs.size() > 1 ? lastArgs[1] : std::string()));
    if (!abort) return;
    std::string what = lastArgs.empty() ? command : lastArgs[0];
    if (lastArgs.size() > 1) what += " " + lastArgs[1];
    std::string said = common::RefusalInOutput(lastOutput);
    const std::string remote = "remote: ";
    // A fault of the host's side (the USB link, an image it could not read) says what it means and its own step.
    const common::Outcome* fault = common::FindToolFault(said);
    if (fault) {
        said = common::ToolFaultWords(*fault, said);
    } else if (platform::HasPrefix(said, remote)) {
        said = "the device said " + said.substr(remote.size());
    } else if (said.empty()) {
        said = platform::HasPrefix(err, errorWord) ? err.substr(errorWord.size()) : err;
    }
    PrintLog(what + " did not succeed: " + said + "; " +
             (NVDataAtRisk ? "do not unplug or restart the device: its NV data is not back on it yet"
              : fault      ? common::NextStepText(fault->next)
                           : "re-plug the device to retry"));
}

}  // namespace

Error ProcessCommand(const DeviceFacts& device, const std::string& command, OutputJudged judged) {
    std::vector<std::string> data;
    if (Error err = CommandArguments(command, device.slot, common::ImagesDir, &data)) return err;
    LimitPieceSize(&data, device.downloadLimit);
    return runJudged(data, judged);
}

Error ProcessCommands(const DeviceFacts& device, const std::vector<std::string>& commands, bool abort, int* failures,
                      OutputJudged judged, std::vector<std::string>* failed) {
    if (failures != nullptr) *failures = 0;
    for (const std::string& command : commands) {
        Error err = ProcessCommand(device, command, judged);
        if (!err) continue;
        if (failures != nullptr) ++*failures;
        if (failed != nullptr) failed->push_back(command);
        logFailure(command, *err, abort);
        if (abort) return err;
    }
    return std::nullopt;
}

Error ProcessArguments(const std::vector<std::string>& args, bool abort, OutputJudged judged) {
    Error err = runJudged(args, judged);
    if (!err) return std::nullopt;
    logFailure(platform::Join(args, " "), *err, abort);
    return err;
}

VersionLoad LoadVersion(DeviceFacts* device) {
    VersionLoad load;
    device->versionRead = false;
    common::FastbootOutput run = common::ExecFastboot({"getvar", "version"});
    PrintLog(run.output);
    load.reply = OneLine(run.output);
    if (run.error) {
        load.unreadable = true;
        load.reply += (load.reply.empty() ? "" : " ") + ("(" + *run.error + ")");
        load.error = run.error;
        return load;
    }
    VersionReply reply = ParseVersionReply(run.output);
    if (!reply.text.empty()) common::EventBootloader(reply.text);
    switch (reply.status) {
        case VersionReply::Status::NoVersionText:
            load.unreadable = true;
            load.error = std::string("can't find version");
            return load;
        case VersionReply::Status::NoVersionLine:
            load.unreadable = true;
            PrintLog("LoadVersion Error: 'getvar version' error");
            load.error = std::string("LoadVersion Error");
            return load;
        case VersionReply::Status::TooFewFields:
            PrintLog("LoadVersion Error: 'getvar version' error");
            load.error = std::string("LoadVersion Error");
            return load;
        case VersionReply::Status::Parsed:
            break;
    }
    if (reply.major) device->major = *reply.major;
    if (reply.minor) device->minor = *reply.minor;
    device->versionRead = true;
    return load;
}

namespace {

// A manifest lists a release's files, a line each: far below this.
constexpr std::uint64_t manifestMaxBytes = 16 << 20;

// A line about a file of the release that fails the manifest, naming it by what it is: the requirements file
// ("android-info.txt does not match SHA256SUMS") or an image ("release image does not match SHA256SUMS: PATH").
void reportFileProblem(const std::string& relative, const std::string& imageWords, const std::string& infoWords) {
    if (platform::EqualIgnoringAsciiCase(relative, AndroidInfoFile)) {
        common::Report(common::AndroidInfoProblem, relative + " " + infoWords);
    } else {
        common::Report(common::ReleaseImage, common::ReleaseImage.text + imageWords);
    }
}

// Hashes each file (the good images, and android-info.txt) and judges it against the release's SHA256SUMS; logs one
// line per problem and returns how many. Without a manifest the files cannot be checked, which the log says once.
// notChecked: the files of the release that are bad already (named above): the match line then counts only the
// files that were hashed, and says that the others were not.
int checkAgainstManifest(const std::vector<std::string>& images, int notChecked) {
    Manifest manifest;
    bool present = false;
    if (Error err = ReadReleaseManifest(common::ImagesDir, &manifest, &present)) {
        common::Report(common::ManifestProblem, std::string(ManifestFile) + " cannot be read: " + *err);
        return 1;
    }
    if (!present) {
        common::PrintLogf("no %s in the release: the images are not checked against a manifest", ManifestFile);
        return 0;
    }
    int problems = 0;
    for (const Manifest::BadLine& bad : manifest.badLines) {
        common::Report(common::ManifestProblem,
                       platform::Format("%s line %d is not a checksum line", ManifestFile, bad.number));
        ++problems;
    }
    for (const std::string& path : images) {
        std::string relative = ReleaseRelativePath(common::ImagesDir, path);
        if (relative.empty()) relative = path;
        if (!IsListed(manifest, relative)) {
            // Unless its damaged line is what was reported above.
            if (JudgeImage(manifest, relative, std::string()) == ManifestVerdict::NotListed) {
                reportFileProblem(relative, platform::Format("not listed in %s: %s", ManifestFile, relative.c_str()),
                                  std::string("is not listed in ") + ManifestFile);
                ++problems;
            }
            continue;
        }
        std::string digest;
        if (Error err = platform::Sha256File(path, &digest)) {
            reportFileProblem(relative, "unreadable: " + path, "is unreadable");
            ++problems;
            continue;
        }
        if (JudgeImage(manifest, relative, digest) != ManifestVerdict::Matches) {
            reportFileProblem(relative, platform::Format("does not match %s: %s", ManifestFile, relative.c_str()),
                              std::string("does not match ") + ManifestFile);
            ++problems;
        }
    }
    const int hashed = static_cast<int>(images.size());
    if (problems == 0 && notChecked == 0) {
        common::PrintLogf("release images match %s: %d files", ManifestFile, hashed);
    } else if (problems == 0) {
        // Never as if the release were whole: the bad files were not hashed at all.
        common::PrintLogf("%d of %d release files match %s; %d not checked (named above)", hashed, hashed + notChecked,
                          ManifestFile, notChecked);
    }
    return problems;
}

}  // namespace

bool QueryDownloadLimit(DeviceFacts* device) {
    common::FastbootOutput run = common::ExecFastboot({"getvar", "max-download-size"});
    const std::string reply = OneLine(run.output);
    if (!reply.empty()) PrintLog(reply);
    std::optional<std::int64_t> size = ParseMaxDownloadSizeReply(run.output);
    if (run.error || !size || *size >= ListPieceBytes) return true;
    if (*size < MinDownloadLimitBytes) {
        common::Report(
            common::TransferLimit,
            platform::Format("device %s%s%lld bytes: too small to send a release; nothing was written",
                             device->serial.c_str(), common::TransferLimit.text, static_cast<long long>(*size)));
        return false;
    }
    device->downloadLimit = *size;
    common::PrintLogf("the device accepts at most %s per transfer: %s %s sent in pieces of that size",
                      PieceSizeText(*size).c_str(), platform::Join(PiecewisePartitions(), ", ").c_str(),
                      PiecewisePartitions().size() == 1 ? "is" : "are");
    return true;
}

bool verifyPartition(const std::string& name) {
    common::FastbootOutput run = common::ExecFastboot({"getvar", "partition-size:" + name});
    return !platform::Contains(run.output, "Partition is not existed");
}

Error ReadReleaseManifest(const std::string& imagesDir, Manifest* manifest, bool* present) {
    *manifest = Manifest();
    std::string text;
    const std::string path = platform::PathJoin(imagesDir, ManifestFile);
    if (Error err = platform::ReadFileIfPresent(path, manifestMaxBytes, &text, present)) return err;
    if (*present) *manifest = ParseManifest(text);
    return std::nullopt;
}

namespace {

// A folder that is not a release at all gets one line naming the folder expected, in place of a line per image: it
// does not exist, it is the images folder of a release, or it has no images folder. True when it has one.
bool releaseFolderFound(const std::string& dir) {
    const platform::FileStatus folder = platform::Stat(dir);
    if (folder.state == platform::FileStatus::State::NotExist) {
        common::Report(common::ReleaseFolder, common::ReleaseFolder.text + dir + " does not exist");
        return false;
    }
    if (folder.state == platform::FileStatus::State::Failed) {
        common::Report(common::ReleaseFolder, common::ReleaseFolder.text + dir + " cannot be opened: " + folder.error);
        return false;
    }
    // An images folder that cannot be looked at is named by the lines of its images.
    if (platform::Stat(platform::PathJoin(dir, ImagesFolder)).exists()) return true;
    if (platform::EqualIgnoringAsciiCase(platform::PathBase(dir), ImagesFolder)) {
        common::Report(common::ImagesFolderGiven, dir + common::ImagesFolderGiven.text + platform::PathDir(dir));
    } else {
        common::Report(common::ReleaseFolder, platform::Format("%s%s has no %s folder", common::ReleaseFolder.text,
                                                               dir.c_str(), ImagesFolder));
    }
    return false;
}

}  // namespace

ReleaseProblems CheckReleaseImages(const std::vector<std::string>& paths) {
    ReleaseProblems problems;
    if (!releaseFolderFound(common::ImagesDir)) {
        problems.files = 1;
        problems.notARelease = true;
        return problems;
    }
    std::vector<std::string> good;
    std::set<std::string> checked;
    for (const std::string& path : paths) {
        if (!checked.insert(path).second) continue;  // one line per file, also when two commands write it
        const char* reason = nullptr;
        switch (platform::CheckReadable(path)) {
            case platform::Readability::Readable:
                good.push_back(path);
                continue;
            case platform::Readability::Missing:
                reason = "missing";
                break;
            case platform::Readability::NotAFile:
                reason = "not a file";
                break;
            case platform::Readability::Empty:
                reason = "empty";
                break;
            case platform::Readability::Unreadable:
                reason = "unreadable";
                break;
        }
        common::Report(common::ReleaseImage,
                       platform::Format("%s%s: %s", common::ReleaseImage.text, reason, path.c_str()));
        ++problems.files;
    }
    // The requirements file decides which devices receive the release: the manifest covers it like an image.
    const std::string androidInfo = platform::PathJoin(common::ImagesDir, AndroidInfoFile);
    if (platform::Stat(androidInfo).exists() && checked.insert(androidInfo).second) good.push_back(androidInfo);
    problems.manifest = checkAgainstManifest(good, problems.files);
    bool shortForms = false;
    for (const std::string& path : good) {
        std::optional<std::string> handed = hostToolPath(path);
        if (!handed) {
            common::Report(common::PathNotForTool,
                           platform::Format("%s%scharacters outside the system code page): %s; move the release to a "
                                            "folder with a plain name",
                                            common::FastbootProg.c_str(), common::PathNotForTool.text, path.c_str()));
            ++problems.paths;
        }
        shortForms = shortForms || (handed && *handed != path);
    }
    if (shortForms && problems.paths == 0) {
        common::PrintLogf(
            "the release's path has characters outside the system code page: %s is given the images "
            "by their short paths",
            common::FastbootProg.c_str());
    }
    return problems;
}

bool ReleaseImagesPresent(const std::vector<std::string>& paths) {
    ReleaseProblems problems = CheckReleaseImages(paths);
    if (problems.files > 0) {
        common::Report(common::ReleaseIncomplete, common::ReleaseIncomplete.text);
    } else if (problems.manifest > 0) {
        PrintLog("nothing was flashed: the release does not match SHA256SUMS");
    } else if (problems.paths > 0) {
        PrintLog("nothing was flashed: fastboot.exe cannot open the release where it is");
    }
    return problems.total() == 0;
}

void LogElapsedTime(std::chrono::nanoseconds start) {
    PrintLog("elapsed time: " + platform::FormatSpan(platform::MonotonicNow() - start));
}

}  // namespace action
