/*
 * Compares the requirements of a release with what the attached device answers to getvar, so that
 * a flow can stop before its first write. ReleaseFitsDevice gets the parsed file from
 * ReadAndroidInfo and asks the device only when that file exists and parsed without errors. Unmet
 * requirements are counted rather than ending the loop, so one run reports all of them before the
 * flow is refused.
 */
#include "action/release_fit.h"

#include <cstdint>
#include <map>

#include "common/events.h"
#include "common/outcome.h"
#include "common/utils.h"
#include "platform/fs.h"
#include "platform/winpath.h"

namespace action {

namespace {

// A requirements file is a few lines: far below this.
constexpr std::uint64_t androidInfoMaxBytes = 1 << 20;

const char* const nothingWritten = "nothing was written to the device";

}  // namespace

// Clearing *info first means that an absent or unreadable file leaves no requirements of an
// earlier call behind.
Error ReadAndroidInfo(const std::string& imagesDir, AndroidInfo* info, bool* present) {
    *info = AndroidInfo();
    std::string text;
    const std::string path = platform::PathJoin(imagesDir, AndroidInfoFile);
    if (Error err = platform::ReadFileIfPresent(path, androidInfoMaxBytes, &text, present)) return err;
    if (*present) *info = ParseAndroidInfo(text);
    return std::nullopt;
}

bool ReleaseFitsDevice(const std::string& serial) {
    AndroidInfo info;
    bool present = false;
    if (Error err = ReadAndroidInfo(common::ImagesDir, &info, &present)) {
        common::Report(common::AndroidInfoProblem, std::string(AndroidInfoFile) + " cannot be read: " + *err);
        common::PrintLog(nothingWritten);
        return false;
    }
    if (!present) {
        common::PrintLogf("no %s: the release is not checked against the device", AndroidInfoFile);
        return true;
    }
    if (!info.errors.empty()) {
        for (const std::string& error : info.errors) common::Report(common::AndroidInfoProblem, error);
        common::PrintLog(nothingWritten);
        return false;
    }
    // Two lines may ask the same variable (a require and a reject of board): the device is asked once.
    std::map<std::string, VariableAnswer> answers;
    int unmet = 0;
    for (const Requirement& requirement : info.requirements) {
        const std::string variable = RequirementVariable(requirement);
        auto it = answers.find(variable);
        // The answer is kept even when the query failed, so a second requirement on the same
        // variable is judged by that failure and not by a new query.
        if (it == answers.end()) {
            const common::FastbootOutput run = common::ExecFastboot({"getvar", variable});
            it = answers.emplace(variable, ParseVariableAnswer(run.output, variable, run.error)).first;
            // Inside the first-query branch, so the product event is sent at most once per call,
            // and only for a real value.
            if (variable == "product" && it->second.kind == VariableAnswer::Kind::Value) {
                common::EventProduct(it->second.text);
            }
        }
        const RequirementVerdict verdict = JudgeRequirement(requirement, it->second);
        if (verdict.met) continue;
        ++unmet;
        // An unanswered query counts as unmet too: the flow stops, but the report says that the
        // fit is unknown rather than wrong.
        const common::Outcome& row = verdict.answered ? common::Misfit : common::FitUnchecked;
        common::Report(row, row.text + serial + ": " + verdict.why);
    }
    if (unmet > 0) {
        common::PrintLog(nothingWritten);
        return false;
    }
    common::PrintLogf("the release fits device %s: %d requirement%s of %s met", serial.c_str(),
                      static_cast<int>(info.requirements.size()), info.requirements.size() == 1 ? "" : "s",
                      AndroidInfoFile);
    return true;
}

}  // namespace action
