// The host tools: their names, the tools folder beside the program and PATH, the check that the tools are there and
// that fastboot.exe starts, and the program's own name and command line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace common {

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
// How long "fastboot.exe --version" may take, in every form of the program: a host tool that hangs there would hang an
// unattended run or the station for ever. ZQ_TIME_LIMITS_PERMILLE scales it down like the limits of the tool runs
// (common/fastboot_run.h), to no less than VersionLimitFloorMs, which a healthy tool's start stays well under.
constexpr long long VersionLimitSeconds = 10;
constexpr long long VersionLimitFloorMs = 1000;
// The version kept: the answer's first line, cut to this many characters (it goes into every log header and
// runs.csv).
constexpr std::size_t VersionMaxCharacters = 200;
// Runs "fastboot.exe --version" once, captured (no device is addressed), and logs "fastboot.exe: VERSION (PATH)",
// which completes the log header. When the tool cannot start (a library missing beside it, or the system refuses
// the start, or it crashes at once), or has not ended within the time limit (it is ended then, with every program it
// started, whatever it printed), logs why and returns false: no device command could run.
[[nodiscard]] bool CheckFastbootStarts();

}  // namespace common
