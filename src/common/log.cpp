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

// The run's log file; a write that fails is reported once and the log goes on on standard output.
platform::AppendFile logFile;
bool logFileOpen = false;
std::string logFilePath;

// Every line of the log ends in CR LF, whoever wrote it (the tools end some lines in LF alone): each LF that does
// not follow a CR gets one. The last character written to each, since a CR LF may come in two pieces.
struct LineEnds {
    char last = '\0';
    std::string Of(std::string_view text) {
        std::string out;
        out.reserve(text.size() + 8);
        for (char c : text) {
            if (c == '\n' && last != '\r') out.push_back('\r');
            out.push_back(c);
            last = c;
        }
        return out;
    }
};
LineEnds stdoutEnds, fileEnds;

void writeLogFile(std::string_view text) {
    if (!logFileOpen) return;
    const std::string lines = fileEnds.Of(text);
    std::size_t written = 0;
    if (platform::WriteAll(logFile, lines.data(), lines.size(), &written)) {
        logFileOpen = false;
        platform::IgnoreResult(platform::CloseFile(logFile), "the log file already failed");
        platform::WriteStdout(stdoutEnds.Of("the log file cannot be written any more; the log goes on here only\n"));
    }
}

void writeStdout(std::string_view text) { platform::WriteStdout(stdoutEnds.Of(text)); }

void writeLog(std::string_view text) {
    writeStdout(text);
    writeLogFile(text);
}

// The day of the log's last dated line: the header names the date, and so does a line of its own when a run goes on
// past midnight, since the log lines name the time of day alone.
int loggedDay = 0;  // year * 10000 + month * 100 + day; 0 before the header

int dayOf(const platform::DateTime& t) { return t.year * 10000 + t.month * 100 + t.day; }

std::string timePrefix(const platform::DateTime& t) {
    return platform::Format("[%02d:%02d:%02d]: ", t.hour, t.minute, t.second);
}

// The log line of the data at the present time, after a line with the date when the day is not that of the last
// dated line.
std::string logLine(std::string_view data) {
    const platform::DateTime now = platform::LocalDateTime();
    std::string text;
    if (loggedDay != 0 && dayOf(now) != loggedDay) {
        text = timePrefix(now) + platform::Format("date: %04d-%02d-%02d", now.year, now.month, now.day) + "\n";
    }
    loggedDay = dayOf(now);
    text += timePrefix(now);
    text.append(data.data(), data.size());
    return text;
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
            writeStdout("\n");
            first = false;
        }
    } else {
        writeStdout(std::string(text) + "\n");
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
    for (const std::string& line : logHeaderLines(commandLine, folder, started)) {
        text += timePrefix(started) + line + "\r\n";
    }
    return text;
}

void StartLog() {
    std::string cwd;
    if (platform::CurrentDir(&cwd)) cwd = ".";
    const platform::DateTime started = platform::LocalDateTime();
    loggedDay = dayOf(started);
    if (!platform::StdoutIsConsole()) {
        logFilePath = platform::GetEnv(LogFileVariable).value_or("");
        if (!logFilePath.empty()) {
            // A station's run: its standard output is its log file, whose header the station wrote at its start.
            const std::optional<platform::DateTime> header =
                platform::ParseIso8601(platform::GetEnv(RunStartedVariable).value_or(""));
            if (header) loggedDay = dayOf(*header);
        } else {
            // Standard output is read by whoever redirected it, and the run keeps its own log file as well, so that
            // its record always names one.
            std::string path;
            Error err = NewLogFilePath(&path);
            if (!err) err = platform::OpenAppendWriteThrough(path, &logFile);
            if (!err) {
                logFileOpen = true;
                logFilePath = path;
            }
        }
        if (!platform::GetEnv(LogHeaderWrittenVariable)) {
            for (const std::string& line : logHeaderLines(CommandLine, cwd, started)) PrintLog(line);
        }
        if (logFileOpen) PrintLog("log file: " + logFilePath);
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
    writeLogFile(LogHeaderText(CommandLine, cwd, started) + logLine("log file: " + path) + "\n");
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
