#include "common/tools.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/events.h"
#include "common/fastboot_run.h"
#include "common/log.h"
#include "common/outcome.h"
#include "common/tools_dir.h"
#include "platform/child.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/winpath.h"

namespace common {

std::string ADBProg;
std::string FastbootProg;
std::string mke2fsProg;
std::string Qdump64Prog;
std::string ProgDir;
std::string ToolsDir;
std::vector<std::string> CommandLine;

namespace {

const char* const separator = ";";

// The folder part of the first command-line element: up to its last separator, cleaned; "." without one.
std::string programFolder(const std::string& argv0) {
    std::size_t cut = argv0.find_last_of("\\/");
    if (cut == std::string::npos) return ".";
    return platform::PathClean(argv0.substr(0, cut + 1));
}

}  // namespace

void InitEnvironment() {
    ADBProg = std::string("adb") + ".exe";
    FastbootProg = std::string("fastboot") + ".exe";
    mke2fsProg = std::string("mke2fs") + ".exe";
    Qdump64Prog = std::string("qdump64") + ".exe";

    CommandLine = platform::CommandLineArgs();
    ProgDir = programFolder(CommandLine.empty() ? std::string() : CommandLine[0]);
    if (!platform::PathIsAbs(ProgDir)) {
        std::string cwd, abs;
        if (platform::CurrentDir(&cwd) || platform::AbsPath(platform::PathJoin(cwd, ProgDir), &abs)) {
            ProgDir.clear();
        } else {
            ProgDir = abs;
        }
    }

    std::string OriginPath = platform::GetEnv("PATH").value_or("");
    ToolsDirChoice choice = ChooseToolsDir(ProgDir, platform::Split(OriginPath, separator), hasExternalTools);
    ToolsDir = choice.dir;
    if (choice.onPath) return;
    std::string newPath = ToolsDir + separator + OriginPath;
    // Not reported here: the tool check that follows looks the tools up along whatever PATH now holds.
    platform::IgnoreResult(platform::SetEnv("PATH", newPath), "the tool check reports what cannot be found");
}

std::string ProgramFile() {
    std::string path;
    if (!platform::OwnProgramPath(&path)) return platform::PathBase(path);
    const std::string& argv0 = CommandLine.empty() ? std::string() : CommandLine[0];
    const std::size_t cut = argv0.find_last_of("\\/:");
    return cut == std::string::npos ? argv0 : argv0.substr(cut + 1);
}

bool hasExternalTools(const std::string& dir) {
    for (const std::string* prog : {&FastbootProg, &mke2fsProg, &ADBProg}) {
        if (platform::Stat(platform::PathJoin(dir, *prog)).state == platform::FileStatus::State::NotExist) {
            return false;
        }
    }
    return true;
}

bool CheckFlashToolInstalled() {
    const std::string* requiredFiles[] = {&FastbootProg, &ADBProg};
    for (const std::string* prog : requiredFiles) {
        if (!platform::LookPath(*prog)) {
            Report(ToolMissing, *prog + ToolMissing.text);
            return false;
        }
    }
    return true;
}

std::vector<std::string> MissingTools() {
    std::vector<std::string> missing;
    for (const std::string* prog : {&FastbootProg, &ADBProg}) {
        if (!platform::LookPath(*prog)) missing.push_back(*prog);
    }
    return missing;
}

std::string FastbootVersion;
std::string FastbootPath;

bool CheckFastbootStarts() {
    std::optional<std::string> path = platform::LookPath(FastbootProg);
    if (!path) {
        PrintLogf("%s is not installed", FastbootProg.c_str());
        return false;
    }
    FastbootPath = *path;
    // The run is watched: once over its time, the runner ends its whole process tree and the pipe closes.
    const long long limitMs = std::max(VersionLimitFloorMs, VersionLimitSeconds * TimeLimitPermille());
    const std::chrono::nanoseconds start = platform::MonotonicNow();
    bool overTime = false;
    platform::TeeOptions options;
    options.watchdog = [&](const std::string&) -> Error {
        if (platform::MonotonicNow() - start < std::chrono::milliseconds(limitMs)) return std::nullopt;
        overTime = true;
        return Error("no answer within the time limit");
    };
    platform::CaptureResult run = platform::RunTee(FastbootProg, {"--version"}, 1 << 16, options);
    // A line printed before the tool hung is not taken as its version: a tool that hangs here would hang the device
    // commands too.
    if (overTime) {
        Report(ToolNoAnswer,
               platform::Format("%s%s%lld s", FastbootProg.c_str(), ToolNoAnswer.text, (limitMs + 999) / 1000));
        return false;
    }
    if (run.exitCode && *run.exitCode == DllNotFoundStatus) {
        Report(ToolCannotStart,
               platform::Format(
                   "%s%sa library it needs is missing (AdbWinApi.dll and AdbWinUsbApi.dll must lie beside it in %s)",
                   FastbootProg.c_str(), ToolCannotStart.text, platform::PathDir(FastbootPath).c_str()));
        return false;
    }
    // Not started at all, or ended at once by the system (a crash code): every device command would fare the same.
    if (!run.exitCode || platform::IsCrashExitCode(*run.exitCode)) {
        std::string why = run.error ? *run.error : std::string("no exit status");
        if (run.exitCode) why = platform::Format("exit status 0x%08lX", *run.exitCode);
        Report(ToolCannotStart, FastbootProg + ToolCannotStart.text + why);
        return false;
    }
    const std::string output = platform::ReplaceAll(run.output, "\r\n", "\n");
    const std::string firstLine =
        platform::FirstCharacters(platform::TrimSpace(output.substr(0, output.find('\n'))), VersionMaxCharacters);
    // A tool too old to answer --version still runs device commands; its version is then not known.
    FastbootVersion = run.error || firstLine.empty()
                          ? "version unknown (--version: " + (run.error ? *run.error : std::string("no answer")) + ")"
                          : firstLine;
    PrintLogf("%s: %s (%s)", FastbootProg.c_str(), FastbootVersion.c_str(), FastbootPath.c_str());
    return true;
}

}  // namespace common
