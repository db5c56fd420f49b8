/*
 * Runs the host tool to its end with its output captured or echoed to the log, or starts it in the
 * background for a caller that polls for its end; the output and the run error come back together.
 * The two forms that wait build a watchdog from the arguments before the run starts, and its clock
 * counts from there. In an unattended run the watchdog reports the outcome itself and returns the
 * error that breaks the run off. A background run gets no watchdog, so its caller has to decide
 * how long to wait.
 */
#include "common/fastboot_run.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "common/device_list.h"
#include "common/events.h"
#include "common/log.h"
#include "common/outcome.h"
#include "common/tools.h"
#include "common/utils.h"
#include "platform/fs.h"
#include "platform/numparse.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"

namespace common {

namespace {

// Captured tool output is kept up to this size; device replies are a few lines.
constexpr std::size_t maxCapturedOutput = 4u << 20;

// The size of the image a flash command sends (its last argument), 0 for other commands or an unreadable file.
long long imageBytes(const std::vector<std::string>& args) {
    // A flash command without a file argument has no size to add, so it gets the base limit alone.
    if (args.size() < 3 || args[0] != "flash") return 0;
    platform::FileStatus status = platform::Stat(args.back());
    return status.exists() && !status.isDir ? static_cast<long long>(status.size) : 0;
}

// The limits of an unattended run as a watchdog of the runner; no watchdog for an attended run.
std::function<Error(const std::string&)> runWatchdog(const std::vector<std::string>& args) {
    if (!Unattended) return nullptr;
    using std::chrono::milliseconds;
    const long long permille = TimeLimitPermille();
    // Seconds times thousandths give milliseconds directly: 120 at a scale of 1000 is 120000 ms,
    // at 10 it is 1200 ms.
    const milliseconds waitingLimit(WaitingLimitSeconds * permille);
    // An image of 50000000 bytes adds 50000 ms to the 600000 ms, which makes 650000 ms, or 65000
    // ms at a scale of 100.
    const long long runLimitMs =
        (RunLimitSeconds * 1000 + imageBytes(args) * 1000 / RunLimitBytesPerSecond) * permille / 1000;
    const std::string command = platform::Join(args, " ");
    const std::chrono::nanoseconds start = platform::MonotonicNow();
    struct Seen {
        std::size_t size = 0;
        std::optional<std::chrono::nanoseconds> waitingSince;
    };
    // The closure's own copies are const and std::function may copy it, so what it remembers
    // between calls sits behind a pointer that the copies share.
    auto seen = std::make_shared<Seen>();
    return [=](const std::string& output) -> Error {
        const std::chrono::nanoseconds now = platform::MonotonicNow();
        // A change in size stops the waiting clock; it starts again only if the new output ends in
        // the waiting line.
        if (output.size() != seen->size) {
            seen->size = output.size();
            seen->waitingSince.reset();
            if (EndsWaiting(output)) seen->waitingSince = now;
        }
        // Tested before the total limit, so that a run past both is reported as a lost device.
        if (seen->waitingSince && now - *seen->waitingSince >= waitingLimit) {
            Report(DeviceGone, DeviceGone.text + command);
            return std::string("the device did not come back");
        }
        if (now - start >= milliseconds(runLimitMs)) {
            // Rounded up to whole seconds, so that a limit scaled down to 600 ms reads 1 s and not
            // 0 s.
            const std::string within = platform::Format("%s%lld s", RunTooLong.text, (runLimitMs + 999) / 1000);
            Report(RunTooLong, within + ": " + command);
            return within;
        }
        return std::nullopt;
    };
}

}  // namespace

long long TimeLimitPermille() {
    std::optional<std::int64_t> value =
        platform::ParseDecimalInt64(platform::GetEnv("ZQ_TIME_LIMITS_PERMILLE").value_or(""));
    // A value outside the range, such as 0 or 5000, is ignored and not clamped, so the variable
    // can shorten the limits but never lengthen them.
    return value && *value >= 1 && *value <= 1000 ? *value : 1000;
}

FastbootOutput ExecFastboot(const std::vector<std::string>& args) {
    platform::TeeOptions options;
    options.watchdog = runWatchdog(args);
    platform::CaptureResult run = platform::RunTee(FastbootProg, args, maxCapturedOutput, options);
    return FastbootOutput{std::move(run.output), std::move(run.error)};
}

void StartFastboot(const std::vector<std::string>& args, platform::BackgroundRun* run) {
    platform::RunInBackground(FastbootProg, args, maxCapturedOutput, run);
}

bool FastbootEnded(platform::BackgroundRun& run, FastbootOutput* out) {
    platform::CaptureResult ended;
    // While the run goes on, *out is left as it was.
    if (!platform::BackgroundRunEnded(run, &ended)) return false;
    *out = FastbootOutput{std::move(ended.output), std::move(ended.error)};
    return true;
}

FastbootOutput ExecuteFastbootShown(const std::vector<std::string>& args) {
    LogCommand("fastboot", FastbootProg, args);
    // The output is shown as the tool writes it, and kept, so that a caller can judge what the device said.
    platform::TeeOptions options;
    options.echo = LogToolOutput;
    options.watchdog = runWatchdog(args);
    platform::CaptureResult run = platform::RunTee(FastbootProg, args, maxCapturedOutput, options);
    EndToolOutput();
    // Has to come before the return, which moves the error out of run.
    EventCommandEnd(run.error);
    return FastbootOutput{std::move(run.output), std::move(run.error)};
}

Error ExecuteFastboot(const std::vector<std::string>& args) { return ExecuteFastbootShown(args).error; }

void HandleFastbootError(const Error& err) {
    Report(PollFailed, " " + (PollFailed.text + platform::ErrorText(err)) + "\n");
    PrintLog("suggestion\xEF\xBC\x9A");  // full-width colon U+FF1A
    PrintLog("1. check USB connection status");
}

}  // namespace common
