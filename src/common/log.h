// The run's log: time-stamped lines on standard output and in the log file of a console run, the header every log
// begins with, the verdict's banner lines, and tool output between log lines. Every line is also handed to the run's
// events (common/events.h), which report what the host tool's own words say: its waiting line, a device's refusal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/text.h"

namespace common {

// One time-stamped log line "[HH:MM:SS]: data" on standard output, and in the log file when the run has one.
void PrintLog(std::string_view data);
void PrintLogf(const char* fmt, ...) ZQ_PRINTF(1, 2);
// One time-stamped log line for the log file alone (and the events), not for standard output: for a console that
// shows a table redrawn in place (the station's), where a line printed below the table would scroll it out of place.
void PrintLogToFileOnly(std::string_view data);
// Text without a time prefix (the missing-tools line), written where PrintLog writes.
void WriteLogText(std::string_view text);

// A line without a time prefix (a line of the verdict's banner), written where PrintLog writes: on a console in the
// style's colours across the window's width (a longer line goes on in the rows below, broken at a blank), elsewhere
// and in the log file as plain text.
void WriteLogBannerLine(std::string_view text, platform::TextStyle style);

// The program's version from the build: the version number and the commit, "1.1.0 (commit 0123456789ab)".
std::string ProgramVersion();
// The lines every log begins with (program version, date and time with its offset, command line, working folder) as
// log lines with their time prefix and line ends, as they begin a log file.
// started: the start time the header names (the station's runs take the time it starts them at).
std::string LogHeaderText(const std::vector<std::string>& commandLine, const std::string& folder,
                          const platform::DateTime& started);
// Set in the environment of the station's runs: the log file that their standard output goes into, which is their
// log file (their events are written beside it).
extern const char* const LogFileVariable;
// Set in the environment of the station's runs: the start time their log header names, which their start event
// names too.
extern const char* const RunStartedVariable;
// The folder below the working folder that holds the log files of runs on a console.
extern const char* const LogFolder;
// Set in the environment of runs whose log header was written by whoever started them (the station).
extern const char* const LogHeaderWrittenVariable;
// Set in the environment of the station's runs: the station keeps their record, so they append none of their own.
extern const char* const StationRunVariable;
// Starts the run's log. On a console the log also goes to a new file logs\YYYYMMDD-HHMMSS.log in the working folder
// (written through), which begins with the header and is named in the first console line; with standard output
// redirected, that output is the log and the header is written there, unless the starter wrote it already.
void StartLog();
// The name of a new log file in the working folder's log folder, made when missing: "logs\YYYYMMDD-HHMMSS.log", or
// with "-2", "-3", ... after the stamp when a log or events file (common/events.h) of that name exists.
[[nodiscard]] platform::Error NewLogFilePath(std::string* path);
// The run's log file as StartLog opened it, or the file the station sends its standard output into; empty when it
// has none.
std::string LogFilePath();
// Tool output as the tool writes it between log lines: shown, written to the log file, and handed to the run's
// events a whole line at a time (a piece may end inside a line), so that the run's verdict can quote the device.
// EndToolOutput hands over a last line that had no line end.
void LogToolOutput(std::string_view piece);
void EndToolOutput();

}  // namespace common
