#include "common/utils.h"

#include "common/outcome.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <memory>
#include <optional>

#include "common/version.h"

#include "common/flow_choice.h"
#include "common/tools_dir.h"
#include "platform/child.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/numparse.h"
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

// The scale of the time limits, in thousandths: ZQ_TIME_LIMITS_PERMILLE when it is 1 to 1000, else 1000.
long long limitPermille() {
    std::optional<std::int64_t> value =
        platform::ParseDecimalInt64(platform::GetEnv("ZQ_TIME_LIMITS_PERMILLE").value_or(""));
    return value && *value >= 1 && *value <= 1000 ? *value : 1000;
}

// The size of the image a flash command sends (its last argument), 0 for other commands or an unreadable file.
long long imageBytes(const std::vector<std::string>& args) {
    if (args.size() < 3 || args[0] != "flash") return 0;
    platform::FileStatus status = platform::Stat(args.back());
    return status.exists() && !status.isDir ? static_cast<long long>(status.size) : 0;
}

// The limits of an unattended run as a watchdog of the runner; no watchdog for an attended run.
std::function<Error(const std::string&)> runWatchdog(const std::vector<std::string>& args) {
    if (!Unattended) return nullptr;
    using std::chrono::milliseconds;
    const long long permille = limitPermille();
    const milliseconds waitingLimit(WaitingLimitSeconds * permille);
    const long long runLimitMs =
        (RunLimitSeconds * 1000 + imageBytes(args) * 1000 / RunLimitBytesPerSecond) * permille / 1000;
    const std::string command = platform::Join(args, " ");
    const std::chrono::nanoseconds start = platform::MonotonicNow();
    struct Seen {
        std::size_t size = 0;
        std::optional<std::chrono::nanoseconds> waitingSince;
    };
    auto seen = std::make_shared<Seen>();
    return [=](const std::string& output) -> Error {
        const std::chrono::nanoseconds now = platform::MonotonicNow();
        if (output.size() != seen->size) {
            seen->size = output.size();
            seen->waitingSince.reset();
            if (EndsWaiting(output)) seen->waitingSince = now;
        }
        if (seen->waitingSince && now - *seen->waitingSince >= waitingLimit) {
            PrintLog(DeviceGone.text + command);
            return std::string("the device did not come back");
        }
        if (now - start >= milliseconds(runLimitMs)) {
            const std::string within = platform::Format("%s%lld s", RunTooLong.text, (runLimitMs + 999) / 1000);
            PrintLog(within + ": " + command);
            return within;
        }
        return std::nullopt;
    };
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
            PrintLogf("%s%s", prog->c_str(), ToolMissing.text);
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
    platform::CaptureResult run = platform::RunCaptureBounded(FastbootProg, {"--version"}, 1 << 16);
    if (run.exitCode && *run.exitCode == DllNotFoundStatus) {
        PrintLogf("%s%sa library it needs is missing (AdbWinApi.dll and AdbWinUsbApi.dll must lie beside it in %s)",
                  FastbootProg.c_str(), ToolCannotStart.text, platform::PathDir(FastbootPath).c_str());
        return false;
    }
    // Not started at all, or ended at once by the system (a crash code): every device command would fare the same.
    if (!run.exitCode || platform::IsCrashExitCode(*run.exitCode)) {
        std::string why = run.error ? *run.error : std::string("no exit status");
        if (run.exitCode) why = platform::Format("exit status 0x%08lX", *run.exitCode);
        PrintLogf("%s%s%s", FastbootProg.c_str(), ToolCannotStart.text, why.c_str());
        return false;
    }
    const std::string output = platform::ReplaceAll(run.output, "\r\n", "\n");
    const std::string firstLine = platform::TrimSpace(output.substr(0, output.find('\n')));
    // A tool too old to answer --version still runs device commands; its version is then not known.
    FastbootVersion = run.error || firstLine.empty()
                          ? "version unknown (--version: " + (run.error ? *run.error : std::string("no answer")) + ")"
                          : firstLine;
    PrintLogf("%s: %s (%s)", FastbootProg.c_str(), FastbootVersion.c_str(), FastbootPath.c_str());
    return true;
}

const char* const LogFolder = "logs";
const char* const LogHeaderWrittenVariable = "ZQ_LOG_HEADER_WRITTEN";
const char* const StationRunVariable = "ZQ_STATION_RUN";

namespace {

// The run's log file on a console; a write that fails is reported once and the console log goes on.
platform::AppendFile logFile;
bool logFileOpen = false;
std::string logFilePath;
void (*logReader)(std::string_view) = nullptr;

void writeLogFile(std::string_view text) {
    if (!logFileOpen) return;
    std::size_t written = 0;
    if (platform::WriteAll(logFile, text.data(), text.size(), &written)) {
        logFileOpen = false;
        platform::IgnoreResult(platform::CloseFile(logFile), "the log file already failed");
        platform::WriteStdout("the log file cannot be written any more; the log goes on here only\n");
    }
}

void writeLog(std::string_view text) {
    platform::WriteStdout(text);
    writeLogFile(text);
}

std::string logLine(std::string_view data) {
    platform::TimeOfDay now = platform::LocalTimeOfDay();
    std::string line = platform::Format("[%02d:%02d:%02d]: ", now.hour, now.minute, now.second);
    line.append(data.data(), data.size());
    return line;
}

}  // namespace

namespace {

// Hands the reader each line of a message: a message of several lines (a tool's captured reply) is several lines
// of the log.
void readLines(std::string_view text) {
    if (!logReader) return;
    for (;;) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            if (!text.empty()) logReader(text);
            return;
        }
        logReader(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
}

}  // namespace

void WriteLogBannerLine(std::string_view text, platform::TextStyle style) {
    readLines(text);
    std::size_t columns = 0, lines = 0;
    if (platform::StdoutIsConsole() && platform::ConsoleWindowSize(&columns, &lines) && columns > 4) {
        // Each row filled to the width, so that the colour forms a bar; one column stays free (writing the last one
        // moves the cursor on by itself on some consoles). A longer line goes on in the next row at a blank, indented.
        const std::size_t width = columns - 1;
        std::string_view rest = text;
        bool first = true;
        while (first || !rest.empty()) {
            const std::size_t room = first ? width : width - 2;
            std::size_t cut = rest.size();
            if (cut > room) {
                cut = rest.rfind(' ', room);
                if (cut == std::string_view::npos || cut == 0) cut = room;
            }
            std::string shown = (first ? "" : "  ") + std::string(rest.substr(0, cut));
            rest.remove_prefix(cut);
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            shown.resize(width, ' ');
            platform::WriteStyled(shown, style);
            platform::WriteStdout("\n");
            first = false;
        }
    } else {
        platform::WriteStdout(std::string(text) + "\n");
    }
    writeLogFile(std::string(text) + "\n");
}

void WriteLogText(std::string_view text) {
    readLines(text);
    writeLog(text);
}

namespace {

// Tool output between log lines: shown and written to the log file as the tool writes it, and handed to the log
// reader a whole line at a time (a piece may end inside a line), so that the run's verdict can quote the device.
std::string toolLine;

void writeToolOutput(std::string_view piece) {
    writeLog(piece);
    if (!logReader) return;
    for (char c : piece) {
        if (c == '\n') {
            logReader(toolLine);
            toolLine.clear();
        } else {
            toolLine.push_back(c);
        }
    }
}

}  // namespace

void PrintLog(std::string_view data) {
    std::string line = logLine(data);
    readLines(line);
    line.push_back('\n');
    writeLog(line);
}

std::string LogFilePath() { return logFilePath; }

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
    logFilePath = path;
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
    platform::TeeOptions options;
    options.watchdog = runWatchdog(args);
    platform::CaptureResult run = platform::RunTee(FastbootProg, args, maxCapturedOutput, options);
    return FastbootOutput{std::move(run.output), std::move(run.error)};
}

FastbootOutput ExecuteFastbootShown(const std::vector<std::string>& args) {
    PrintLog(FastbootProg + JoinStrings(args));
    // The output is shown as the tool writes it, and kept, so that a caller can judge what the device said.
    platform::TeeOptions options;
    options.echo = writeToolOutput;
    options.watchdog = runWatchdog(args);
    platform::CaptureResult run = platform::RunTee(FastbootProg, args, maxCapturedOutput, options);
    if (!toolLine.empty()) {
        // A last line without its line end still belongs to this command's output.
        if (logReader) logReader(toolLine);
        toolLine.clear();
    }
    return FastbootOutput{std::move(run.output), std::move(run.error)};
}

Error ExecuteFastboot(const std::vector<std::string>& args) { return ExecuteFastbootShown(args).error; }

void HandleFastbootError(const Error& err) {
    PrintLog(" " + (PollFailed.text + platform::ErrorText(err)) + "\n");
    PrintLog("suggestion\xEF\xBC\x9A");  // full-width colon U+FF1A
    PrintLog("1. check USB connection status");
}

bool IsFlashAll(const std::string& prog) { return SelectsFullFlow(FlashType, prog); }

bool IsFlashUpdate(const std::string& prog) { return SelectsUpdateFlow(FlashType, prog); }

}  // namespace common
