#include "common/log.h"

#include <cstdarg>

#include "common/events.h"
#include "common/tools.h"
#include "common/version.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace common {

using platform::Error;

const char* const LogFolder = "logs";
const char* const LogHeaderWrittenVariable = "ZQ_LOG_HEADER_WRITTEN";
const char* const StationRunVariable = "ZQ_STATION_RUN";
const char* const RunStartedVariable = "ZQ_RUN_STARTED";
const char* const LogFileVariable = "ZQ_LOG_FILE";

namespace {

// How the header's lines of the start time and of the command line begin: "started 2026-12-16T14:05:09+01:00",
// "command line: PROGRAM update D:\rel --serial S".
const char* const LogStartedWords = "started ";
const char* const LogCommandLineWords = "command line: ";

// The run's log file on a console; a write that fails is reported once and the console log goes on.
platform::AppendFile logFile;
bool logFileOpen = false;
std::string logFilePath;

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

// "[HH:MM:SS]: " as logLine writes it.
bool hasTimePrefix(std::string_view line) {
    auto digit = [&](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
    return line.size() >= 12 && line[0] == '[' && digit(1) && digit(2) && line[3] == ':' && digit(4) && digit(5) &&
           line[6] == ':' && digit(7) && digit(8) && line.substr(9, 3) == "]: ";
}

// Hands the events each line of a logged message: a message of several lines (a tool's captured reply) is several
// lines of the log, the first a log line, the others the tool's.
void readLines(std::string_view text) {
    for (;;) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (hasTimePrefix(line)) {
            EventToolLine(line.substr(12), true);
        } else {
            EventToolLine(line, false);
        }
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

void WriteLogBannerLine(std::string_view text, platform::TextStyle style) {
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

void WriteLogText(std::string_view text) { writeLog(text); }

namespace {

// Tool output between log lines, up to its next line end.
std::string toolLine;

}  // namespace

void LogToolOutput(std::string_view piece) {
    writeLog(piece);
    for (char c : piece) {
        if (c == '\n') {
            EventToolLine(toolLine, false);
            toolLine.clear();
        } else {
            toolLine.push_back(c);
        }
    }
    if (!toolLine.empty()) EventToolPartLine(toolLine);
}

void EndToolOutput() {
    // A last line without its line end still belongs to the command's output.
    if (!toolLine.empty()) EventToolLine(toolLine, false);
    toolLine.clear();
}

void PrintLog(std::string_view data) {
    std::string line = logLine(data);
    readLines(line);
    line.push_back('\n');
    writeLog(line);
}

void PrintLogToFileOnly(std::string_view data) {
    std::string line = logLine(data);
    readLines(line);
    line.push_back('\n');
    writeLogFile(line);
}

std::string LogFilePath() { return logFilePath; }

std::string ProgramVersion() { return std::string(ZQ_VERSION_NUMBER) + " (commit " + ZQ_VERSION_COMMIT + ")"; }

namespace {

// The lines every log begins with: program version, date and time with its offset, command line, working folder.
std::vector<std::string> logHeaderLines(const std::vector<std::string>& commandLine, const std::string& folder,
                                        const platform::DateTime& started) {
    return {
        "zq_downloader " + ProgramVersion(),
        LogStartedWords + platform::FormatIso8601(started),
        LogCommandLineWords + platform::Join(commandLine, " "),
        "working folder: " + folder,
    };
}

}  // namespace

std::string LogHeaderText(const std::vector<std::string>& commandLine, const std::string& folder,
                          const platform::DateTime& started) {
    std::string text;
    for (const std::string& line : logHeaderLines(commandLine, folder, started)) text += logLine(line) + "\n";
    return text;
}

void StartLog() {
    std::string cwd;
    if (platform::CurrentDir(&cwd)) cwd = ".";
    if (!platform::StdoutIsConsole()) {
        logFilePath = platform::GetEnv(LogFileVariable).value_or("");
        if (!platform::GetEnv(LogHeaderWrittenVariable)) {
            for (const std::string& line : logHeaderLines(CommandLine, cwd, platform::LocalDateTime())) PrintLog(line);
        }
        StartEvents();
        return;
    }
    std::string path;
    Error err = NewLogFilePath(&path);
    if (!err) err = platform::OpenAppendWriteThrough(path, &logFile);
    if (err) {
        PrintLog("no log file: " + *err);
        StartEvents();
        return;
    }
    PrintLog("log file: " + path);
    logFileOpen = true;
    logFilePath = path;
    // The file begins with the header; the console already shows what it needs.
    const std::string text =
        LogHeaderText(CommandLine, cwd, platform::LocalDateTime()) + logLine("log file: " + path) + "\n";
    std::size_t written = 0;
    platform::IgnoreResult(platform::WriteAll(logFile, text.data(), text.size(), &written),
                           "a failed write shows at the next log line");
    StartEvents();
}

Error NewLogFilePath(std::string* path) {
    std::string cwd;
    if (platform::CurrentDir(&cwd)) cwd = ".";
    const std::string folder = platform::PathJoin(cwd, LogFolder);
    if (Error err = platform::MakeDirs(folder)) return err;
    const std::string stamp = platform::FormatFileStamp(platform::LocalDateTime());
    // Two runs started in the same second get a name each; a file of either kind left by another run takes its name.
    for (int attempt = 1;; ++attempt) {
        *path = platform::PathJoin(folder, stamp + (attempt > 1 ? "-" + std::to_string(attempt) : "") + ".log");
        if (!platform::Stat(*path).exists() && !platform::Stat(EventsFileOf(*path)).exists()) return std::nullopt;
    }
}

void PrintLogf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = platform::FormatV(fmt, args);
    va_end(args);
    PrintLog(text);
}

}  // namespace common
