#include "common/utils.h"

#include <cstdarg>

#include "common/tools_dir.h"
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
std::string FlashType;
std::string ImagesDir;
std::string DeviceSerial;
bool Unattended = false;

namespace {

const char* const separator = ";";

// Captured tool output is kept up to this size; device replies are a few lines.
constexpr std::size_t maxCapturedOutput = 4u << 20;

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
            PrintLogf("%s is not installed", prog->c_str());
            return false;
        }
    }
    return true;
}

void PrintLog(std::string_view data) {
    platform::TimeOfDay now = platform::LocalTimeOfDay();
    std::string line = platform::Format("[%02d:%02d:%02d]: ", now.hour, now.minute, now.second);
    line.append(data.data(), data.size());
    line.push_back('\n');
    platform::WriteStdout(line);
}

void PrintLogf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = platform::FormatV(fmt, args);
    va_end(args);
    PrintLog(text);
}

std::string JoinStrings(const std::vector<std::string>& args) {
    const std::size_t totalLength = 1024;
    std::string joined;
    joined.reserve(totalLength);
    for (const std::string& arg : args) {
        joined.push_back(' ');
        joined += arg;
    }
    return joined;
}

FastbootOutput ExecFastboot(const std::vector<std::string>& args) {
    platform::CaptureResult run = platform::RunCaptureBounded(FastbootProg, args, maxCapturedOutput);
    return FastbootOutput{std::move(run.output), std::move(run.error)};
}

FastbootOutput ExecuteFastbootShown(const std::vector<std::string>& args) {
    PrintLog(FastbootProg + JoinStrings(args));
    // The output is shown as the tool writes it, and kept, so that a caller can judge what the device said.
    platform::CaptureResult run = platform::RunTee(FastbootProg, args, maxCapturedOutput,
                                                   [](std::string_view piece) { platform::WriteStdout(piece); });
    return FastbootOutput{std::move(run.output), std::move(run.error)};
}

Error ExecuteFastboot(const std::vector<std::string>& args) { return ExecuteFastbootShown(args).error; }

void HandleFastbootError(const Error& err) {
    PrintLog(" Fastboot Error: " + platform::ErrorText(err) + "\n");
    PrintLog("suggestion\xEF\xBC\x9A");  // full-width colon U+FF1A
    PrintLog("1. check USB connection status");
}

bool IsFlashAll(const std::string& prog) { return SelectsFullFlow(FlashType, prog); }

bool IsFlashUpdate(const std::string& prog) { return SelectsUpdateFlow(FlashType, prog); }

}  // namespace common
