// Command scripts and device queries: running command strings through fastboot with slot naming, and reading the
// bootloader version and partition presence from the device.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "action/device_facts.h"
#include "action/flash_rules.h"
#include "action/release_manifest.h"

namespace action {

// Set by the update from its complete NV save until the NV data is back on the device: a failure in between leaves
// the device's NV data kept on the host, and the operator must not restart the device.
extern bool NVDataAtRisk;

// The folder of a release that holds its images ("images"), beside SHA256SUMS and android-info.txt.
extern const char* const ImagesFolder;

// How a command's result is judged: by the tool's exit code alone, or also by what the device said, so that a
// refusal ("FAILED" in the output) is a failure whatever the exit code. NV write-back commands are judged by both.
enum class OutputJudged { ExitCodeOnly, RefusalFails };

// Runs one command string through fastboot, its A/B partition in the device's slot and its -S sizes within the
// device's transfer limit; a failed run gives "err: <run error>", a refusal in words "err: the device refused: <its
// line>".
[[nodiscard]] Error ProcessCommand(const DeviceFacts& device, const std::string& command,
                                   OutputJudged judged = OutputJudged::ExitCodeOnly);
// Runs a list. With abort set the first failure is logged as FLASH BREAK and returned; without it every failure is
// logged as ABNORMAL, the list goes on and no error is returned. failures, when given, receives how many failed.
// failed, when given, receives the commands that failed, as written in the list.
[[nodiscard]] Error ProcessCommands(const DeviceFacts& device, const std::vector<std::string>& commands, bool abort,
                                    int* failures = nullptr, OutputJudged judged = OutputJudged::ExitCodeOnly,
                                    std::vector<std::string>* failed = nullptr);
// Runs one command given as its fastboot arguments exactly (no slot prefix, no path resolution: a file path with
// blanks stays one argument), logging a failure the same way.
[[nodiscard]] Error ProcessArguments(const std::vector<std::string>& args, bool abort,
                                     OutputJudged judged = OutputJudged::ExitCodeOnly);

// What "getvar version" gave. error: the run's error, "can't find version" or "LoadVersion Error". unreadable: the
// query failed or no line gives a version, so the version is not known at all (a version line whose fields do not
// parse is not unreadable: the fields that parse are taken). reply: the tool's output as one line, or the run's error.
struct VersionLoad {
    Error error;
    bool unreadable = false;
    std::string reply;
};
// Asks the device for its bootloader version: the fields that parse go into the facts' major and minor, and
// versionRead says whether the reply gave both fields.
[[nodiscard]] VersionLoad LoadVersion(DeviceFacts* device);
// Asks the device once for its max-download-size, before the first flash. A size below the lists' -S size becomes
// the facts' downloadLimit, so that every -S of the lists is given that size, and one line says so; a failed or
// refused query, or a size at least that large, leaves the lists as they are. False, after the line that says so,
// when the size is below MinDownloadLimitBytes: then nothing may be written.
[[nodiscard]] bool QueryDownloadLimit(DeviceFacts* device);
// True unless the device reports that the partition does not exist.
[[nodiscard]] bool verifyPartition(const std::string& name);

// The release check made before a flow changes anything on the device: every image file it will flash must be a
// regular file (links followed) that opens for reading and is not empty. Logs one line per bad file with the reason
// (missing, empty, unreadable, not a file), then that nothing was flashed; true when every file is good.
// When the release folder holds SHA256SUMS, every good file is also hashed and must match its line there.
[[nodiscard]] bool ReleaseImagesPresent(const std::vector<std::string>& paths);

// The problems the release check found: bad files, and images (or lines) that fail the manifest.
struct ReleaseProblems {
    int files = 0;
    int manifest = 0;
    int paths = 0;  // images whose path fastboot.exe cannot open (characters outside the system code page)
    // The folder is not a release (missing, the images folder itself, no images folder): one line said so, and
    // nothing in it was checked.
    bool notARelease = false;
    int total() const { return files + manifest + paths; }
};

// The release check without its closing line: one log line per problem, and one line on the manifest (missing, or
// how many files match it). A folder that is not a release (missing, the images folder itself, no images folder)
// gets one line for the folder and none per image, and counts as one bad file (notARelease).
[[nodiscard]] ReleaseProblems CheckReleaseImages(const std::vector<std::string>& paths);

// Reads the release folder's SHA256SUMS. *present is false when there is none (not an error).
[[nodiscard]] Error ReadReleaseManifest(const std::string& imagesDir, Manifest* manifest, bool* present);

// Logs the time since start in the span form.
void LogElapsedTime(std::chrono::nanoseconds start);

}  // namespace action
