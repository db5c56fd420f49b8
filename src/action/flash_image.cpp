#include "action/flash_image.h"

#include <set>

#include "common/utils.h"
#include "platform/fs.h"
#include "platform/span.h"
#include "platform/system.h"
#include "platform/text.h"

namespace action {

using common::PrintLog;

std::string FlashPartitionName = "a";
std::int64_t Major = 0;
std::int64_t Minor = 4;

namespace {

// Runs fastboot with the arguments; the error of a failed run, or of a refusal in words when that is judged too.
Error runJudged(const std::vector<std::string>& args, OutputJudged judged) {
    if (judged == OutputJudged::ExitCodeOnly) {
        if (Error err = common::ExecuteFastboot(args)) return "err: " + *err;
        return std::nullopt;
    }
    common::FastbootOutput run = common::ExecuteFastbootShown(args);
    if (run.error) return "err: " + *run.error;
    for (const std::string& line : platform::Split(platform::ReplaceAll(run.output, "\r\n", "\n"), "\n")) {
        if (platform::Contains(line, "FAILED")) return "err: the device refused: " + platform::TrimSpace(line);
    }
    return std::nullopt;
}

// The log line of a failed command: FLASH BREAK when it stops its list, ABNORMAL when the list goes on.
void logFailure(const std::string& command, const std::string& err, bool abort) {
    common::PrintLogf("%s. command:[%s] err:[%s]", abort ? "FLASH BREAK" : "ABNORMAL", command.c_str(), err.c_str());
}

}  // namespace

Error ProcessCommand(const std::string& command, OutputJudged judged) {
    std::vector<std::string> data;
    if (Error err = CommandArguments(command, FlashPartitionName, common::ImagesDir, &data)) return err;
    return runJudged(data, judged);
}

Error ProcessCommands(const std::vector<std::string>& commands, bool abort, int* failures, OutputJudged judged,
                      std::vector<std::string>* failed) {
    if (failures != nullptr) *failures = 0;
    for (const std::string& command : commands) {
        Error err = ProcessCommand(command, judged);
        if (!err) continue;
        if (failures != nullptr) ++*failures;
        if (failed != nullptr) failed->push_back(command);
        logFailure(command, *err, abort);
        if (abort) return err;
    }
    return std::nullopt;
}

Error ProcessArguments(const std::vector<std::string>& args, bool abort, OutputJudged judged) {
    Error err = runJudged(args, judged);
    if (!err) return std::nullopt;
    logFailure(platform::Join(args, " "), *err, abort);
    return err;
}

VersionLoad LoadVersion() {
    VersionLoad load;
    common::FastbootOutput run = common::ExecFastboot({"getvar", "version"});
    PrintLog(run.output);
    load.reply = OneLine(run.output);
    if (run.error) {
        load.unreadable = true;
        load.reply += (load.reply.empty() ? "" : " ") + ("(" + *run.error + ")");
        load.error = run.error;
        return load;
    }
    VersionReply reply = ParseVersionReply(run.output);
    switch (reply.status) {
        case VersionReply::Status::NoVersionText:
            load.unreadable = true;
            load.error = std::string("can't find version");
            return load;
        case VersionReply::Status::NoVersionLine:
            load.unreadable = true;
            PrintLog("LoadVersion Error: 'getvar version' error");
            load.error = std::string("LoadVersion Error");
            return load;
        case VersionReply::Status::TooFewFields:
            PrintLog("LoadVersion Error: 'getvar version' error");
            load.error = std::string("LoadVersion Error");
            return load;
        case VersionReply::Status::Parsed:
            break;
    }
    if (reply.major) Major = *reply.major;
    if (reply.minor) Minor = *reply.minor;
    return load;
}

bool verifyPartition(const std::string& name) {
    common::FastbootOutput run = common::ExecFastboot({"getvar", "partition-size:" + name});
    return !platform::Contains(run.output, "Partition is not existed");
}

bool ReleaseImagesPresent(const std::vector<std::string>& paths) {
    bool complete = true;
    std::set<std::string> checked;
    for (const std::string& path : paths) {
        if (!checked.insert(path).second) continue;  // one line per file, also when two commands write it
        const char* reason = nullptr;
        switch (platform::CheckReadable(path)) {
            case platform::Readability::Readable:
                continue;
            case platform::Readability::Missing:
                reason = "missing";
                break;
            case platform::Readability::NotAFile:
                reason = "not a file";
                break;
            case platform::Readability::Empty:
                reason = "empty";
                break;
            case platform::Readability::Unreadable:
                reason = "unreadable";
                break;
        }
        common::PrintLogf("release image %s: %s", reason, path.c_str());
        complete = false;
    }
    if (!complete) PrintLog("nothing was flashed: the release is incomplete");
    return complete;
}

void LogElapsedTime(std::chrono::nanoseconds start) {
    PrintLog("elapsed time: " + platform::FormatSpan(platform::MonotonicNow() - start));
}

}  // namespace action
