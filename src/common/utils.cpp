#include "common/utils.h"

#include <cstdarg>

#include "common/version.h"

#include "common/tools_dir.h"
#include "platform/console.h"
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

std::vector<std::string> MissingTools() {
    std::vector<std::string> missing;
    for (const std::string* prog : {&FastbootProg, &ADBProg}) {
        if (!platform::LookPath(*prog)) missing.push_back(*prog);
    }
    return missing;
}

const char* const LogFolder = "logs";
const char* const LogHeaderWrittenVariable = "ZQ_LOG_HEADER_WRITTEN";

namespace {

// The run's log file on a console; a write that fails is reported once and the console log goes on.
platform::AppendFile logFile;
bool logFileOpen = false;
void (*logReader)(std::string_view) = nullptr;

void writeLog(std::string_view text) {
    platform::WriteStdout(text);
    if (!logFileOpen) return;
    std::size_t written = 0;
    if (platform::WriteAll(logFile, text.data(), text.size(), &written)) {
        logFileOpen = false;
        platform::IgnoreResult(platform::CloseFile(logFile), "the log file already failed");
        platform::WriteStdout("the log file cannot be written any more; the log goes on here only\n");
    }
}

std::string logLine(std::string_view data) {
    platform::TimeOfDay now = platform::LocalTimeOfDay();
    std::string line = platform::Format("[%02d:%02d:%02d]: ", now.hour, now.minute, now.second);
    line.append(data.data(), data.size());
    return line;
}

}  // namespace

void WriteLogText(std::string_view text) { writeLog(text); }

void PrintLog(std::string_view data) {
    std::string line = logLine(data);
    if (logReader) logReader(line);
    line.push_back('\n');
    writeLog(line);
}

void SetLogReader(void (*reader)(std::string_view line)) { logReader = reader; }

std::string ProgramVersion() { return std::string(ZQ_VERSION_NUMBER) + " (commit " + ZQ_VERSION_COMMIT + ")"; }

std::vector<std::string> LogHeaderLines(const std::vector<std::string>& commandLine, const std::string& folder) {
    return {
        "zq_downloader " + ProgramVersion(),
        "started " + platform::FormatIso8601(platform::LocalDateTime()),
        "command line: " + platform::Join(commandLine, " "),
        "working folder: " + folder,
    };
}

std::string LogHeaderText(const std::vector<std::string>& commandLine, const std::string& folder) {
    std::string text;
    for (const std::string& line : LogHeaderLines(commandLine, folder)) text += logLine(line) + "\n";
    return text;
}

void StartLog() {
    std::string cwd;
    if (platform::CurrentDir(&cwd)) cwd = ".";
    if (!platform::StdoutIsConsole()) {
        if (platform::GetEnv(LogHeaderWrittenVariable)) return;
        for (const std::string& line : LogHeaderLines(CommandLine, cwd)) PrintLog(line);
        return;
    }
    const std::string folder = platform::PathJoin(cwd, LogFolder);
    const std::string stamp = platform::FormatFileStamp(platform::LocalDateTime());
    std::string path;
    Error err = platform::MakeDirs(folder);
    // Two runs started in the same second get a file each.
    for (int attempt = 1; !err; ++attempt) {
        path = platform::PathJoin(folder, stamp + (attempt > 1 ? "-" + std::to_string(attempt) : "") + ".log");
        if (!platform::Stat(path).exists()) break;
    }
    if (!err) err = platform::OpenAppendWriteThrough(path, &logFile);
    if (err) {
        PrintLog("no log file: " + *err);
        return;
    }
    PrintLog("log file: " + path);
    logFileOpen = true;
    // The file begins with the header; the console already shows what it needs.
    const std::string text = LogHeaderText(CommandLine, cwd) + logLine("log file: " + path) + "\n";
    std::size_t written = 0;
    platform::IgnoreResult(platform::WriteAll(logFile, text.data(), text.size(), &written),
                           "a failed write shows at the next log line");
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

Error ExecuteFastboot(const std::vector<std::string>& args) {
    PrintLog(FastbootProg + JoinStrings(args));
    return platform::RunPassthrough(FastbootProg, args);
}

void HandleFastbootError(const Error& err) {
    PrintLog(" Fastboot Error: " + platform::ErrorText(err) + "\n");
    PrintLog("suggestion\xEF\xBC\x9A");  // full-width colon U+FF1A
    PrintLog("1. check USB connection status");
}

bool IsFlashAll(const std::string& prog) { return SelectsFullFlow(FlashType, prog); }

bool IsFlashUpdate(const std::string& prog) { return SelectsUpdateFlow(FlashType, prog); }

}  // namespace common
