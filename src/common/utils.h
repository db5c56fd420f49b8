// Host tools and console: tool names and the tools folder, the log, the fastboot runners, the device count and the
// flow predicates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/device_list.h"
#include "common/outcome.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/text.h"

namespace common {

using platform::Error;

// Tool program names; runs always use these bare names and the PATH lookup finds the file.
extern std::string ADBProg;
extern std::string FastbootProg;
extern std::string mke2fsProg;
extern std::string Qdump64Prog;

// The folder of the program path as the command line gives it, absolute; and the chosen tools folder.
extern std::string ProgDir;
extern std::string ToolsDir;

// The command line split by the Windows rules; element 0 is the program path as received.
extern std::vector<std::string> CommandLine;
// The flow word (first argument) and the image folder that replaces "${CWD}" in image paths.
extern std::string FlashType;
extern std::string ImagesDir;
// The serial of the confirmed device that every tool run is pinned to; set once by the device wait.
extern std::string DeviceSerial;
// Set for a run named by --serial: nobody confirms, and the run must not rely on tools that cannot be pinned.
extern bool Unattended;

// The program's real file name as it was started ("zq_update_downloader.exe"), the name every hint gives to the
// commands it tells the operator to type; the file name of the command line's first element when the system cannot
// tell it.
std::string ProgramFile();

// Sets the tool names, ProgDir and ToolsDir, and puts the tools folder in front of PATH.
void InitEnvironment();
// True when the given folder holds fastboot, mke2fs and adb.
bool hasExternalTools(const std::string& dir);
// True when fastboot and adb can both be found along PATH; logs the first one missing.
[[nodiscard]] bool CheckFlashToolInstalled();
// The required tools (fastboot, adb) that cannot be found along PATH, in that order.
std::vector<std::string> MissingTools();

// The host tool that runs: the first line of its "--version" answer and its full path; set by CheckFastbootStarts.
extern std::string FastbootVersion;
extern std::string FastbootPath;
// The exit status of a Windows program whose start failed for a missing library (STATUS_DLL_NOT_FOUND).
constexpr unsigned long DllNotFoundStatus = 0xC0000135UL;
// Runs "fastboot.exe --version" once, captured (no device is addressed), and logs "fastboot.exe: VERSION (PATH)",
// which completes the log header. When the tool cannot start (a library missing beside it, or the system refuses
// the start, or it crashes at once), logs why and returns false: no device command could run.
[[nodiscard]] bool CheckFastbootStarts();

// One time-stamped log line "[HH:MM:SS]: data" on standard output, and in the log file when the run has one.
void PrintLog(std::string_view data);
void PrintLogf(const char* fmt, ...) ZQ_PRINTF(1, 2);
// Text without a time prefix (the missing-tools line), written where PrintLog writes.
void WriteLogText(std::string_view text);

// A line without a time prefix (a line of the verdict's banner), written where PrintLog writes: on a console in the
// style's colours across the window's width (a longer line goes on in the rows below, broken at a blank), elsewhere
// and in the log file as plain text.
void WriteLogBannerLine(std::string_view text, platform::TextStyle style);

// The program's version from the build: the version number and the commit, "1.1.0 (commit 0123456789ab)".
std::string ProgramVersion();
// The lines every log begins with: program version, date and time with its offset, command line, working folder.
std::vector<std::string> LogHeaderLines(const std::vector<std::string>& commandLine, const std::string& folder);
// The same as log lines with their time prefix and line ends, as they begin a log file.
std::string LogHeaderText(const std::vector<std::string>& commandLine, const std::string& folder);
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
// The run's log file as StartLog opened it; empty when it has none.
std::string LogFilePath();
// Every log line as written, prefix included and line end left out, is also handed to the reader (the verdict).
void SetLogReader(void (*reader)(std::string_view line));

// The display form of an argument list: each argument preceded by one blank.
std::string JoinStrings(const std::vector<std::string>& args);

// Time limits of the fastboot runs of an unattended run (nobody is there to notice a run that hangs): a run that has
// printed the host tool's waiting line and printed nothing since for WaitingLimitSeconds is ended (its device did
// not come back); any run is ended after 10 minutes plus its image's size at 1 MB/s. The environment variable
// ZQ_TIME_LIMITS_PERMILLE (1 to 1000) scales both limits down, for tests. Attended runs have no limit.
constexpr long long WaitingLimitSeconds = 120;
constexpr long long RunLimitSeconds = 600;
constexpr long long RunLimitBytesPerSecond = 1000000;

struct FastbootOutput {
    std::string output;
    Error error;
};
// Runs fastboot capturing standard output and error together; nothing is logged.
[[nodiscard]] FastbootOutput ExecFastboot(const std::vector<std::string>& args);
// Logs the command line and runs fastboot with its output going to the console as it is written.
[[nodiscard]] Error ExecuteFastboot(const std::vector<std::string>& args);
// The same, and the output is also returned, for callers that judge what the device said.
[[nodiscard]] FastbootOutput ExecuteFastbootShown(const std::vector<std::string>& args);
// Logs a failed device poll with advice for the operator.
void HandleFastbootError(const Error& err);

bool IsFlashAll(const std::string& prog);
bool IsFlashUpdate(const std::string& prog);

}  // namespace common
