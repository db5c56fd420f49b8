// Running fastboot.exe: captured, or shown in the log as it runs, and the time limits of an unattended run's tool runs.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/process.h"

namespace common {

using platform::Error;

// Time limits of the fastboot runs of an unattended run (nobody is there to notice a run that hangs): a run that has
// printed the host tool's waiting line and printed nothing since for WaitingLimitSeconds is ended (its device did
// not come back); any run is ended after 10 minutes plus its image's size at 1 MB/s. The environment variable
// ZQ_TIME_LIMITS_PERMILLE (1 to 1000) scales both limits down, for tests. Attended runs have no limit.
constexpr long long WaitingLimitSeconds = 120;
constexpr long long RunLimitSeconds = 600;
constexpr long long RunLimitBytesPerSecond = 1000000;
// The scale of the time limits in thousandths: ZQ_TIME_LIMITS_PERMILLE when it is 1 to 1000, else 1000.
long long TimeLimitPermille();

struct FastbootOutput {
    std::string output;
    Error error;
};
// Runs fastboot capturing standard output and error together; nothing is logged.
[[nodiscard]] FastbootOutput ExecFastboot(const std::vector<std::string>& args);
// Starts fastboot as ExecFastboot runs it, without waiting for it, for a caller that watches other things while it runs
// (the station's device poll); FastbootEnded collects it. An attended caller's: no time limits apply.
void StartFastboot(const std::vector<std::string>& args, platform::BackgroundRun* run);
// Whether the run that StartFastboot began has ended; *out receives what ExecFastboot would have returned.
bool FastbootEnded(platform::BackgroundRun& run, FastbootOutput* out);
// Logs the command line and runs fastboot with its output going to the console as it is written.
[[nodiscard]] Error ExecuteFastboot(const std::vector<std::string>& args);
// The same, and the output is also returned, for callers that judge what the device said.
[[nodiscard]] FastbootOutput ExecuteFastbootShown(const std::vector<std::string>& args);
// Logs a failed device poll with advice for the operator.
void HandleFastbootError(const Error& err);

}  // namespace common
