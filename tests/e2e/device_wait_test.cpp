// The run spine under Wine: waiting for exactly one usable device, the confirmation, the final prompt and the exit
// status; a failed device poll, a host tool that cannot start and the end of input.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "flow_support.h"
#include "harness.h"
#include "messages.h"

namespace e2e {
namespace {

// Every log line carries the time prefix; an empty line is the one that a message's own line break leaves.
void ExpectAllTimePrefixed(const RunResult& r) {
    for (const std::string& raw : r.RawLines()) {
        if (!raw.empty()) {
            EXPECT_TRUE(HasTimePrefix(raw)) << "line without time prefix: " << raw;
        }
    }
}

// ---- device counts ----

struct CountCase {
    std::string name;
    std::vector<std::string> polls;  // empty: no script, every device folder is listed
    std::vector<std::string> moreDevices;
    std::vector<std::string> countLines;  // between the scan line and "Device connected"
    size_t devicesRuns;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class DeviceWait : public ::testing::TestWithParam<CountCase> {};

// The count line appears at the first poll and again only when the count changes; the wait ends at the first poll
// with exactly one usable device. The Enter typed ahead confirms, the second answers the final prompt.
TEST_P(DeviceWait, CountLinesAndConfirmation) {
    const CountCase& c = GetParam();
    Sandbox box;
    for (const std::string& serial : c.moreDevices) box.AddDevice({serial});
    if (!c.polls.empty()) box.WritePolls(c.polls);
    RunResult r = box.Run({{"x"}});

    EXPECT_EQ(r.exitCode, kNotDone) << r.err;
    // The device confirmed is the one the last poll lists.
    const std::string serial = c.polls.empty() ? "ZQ0001" : c.polls.back().substr(c.polls.back().rfind(' ') + 1);
    EXPECT_EQ(r.Body(), Concat({{NotAFlowWordLine("x"), kScanLine},
                                c.countLines,
                                {SerialLine(serial), kConnectedLine, NoFlowLine(serial, "x"), kContinueLine},
                                UsageAndResultLines(Dos(box.program()) + " x", serial),
                                {kExitLine}}));
    ExpectAllTimePrefixed(r);
    EXPECT_EQ(box.FastbootCommands(), std::vector<std::string>(c.devicesRuns, "devices"));
}

INSTANTIATE_TEST_SUITE_P(
    Counts, DeviceWait,
    ::testing::Values(
        CountCase{"OneDevice", {}, {}, {CountLine(1)}, 1},
        CountCase{"NoneTwiceThenOne", {"-", "-", "ZQ0001"}, {}, {CountLine(0), CountLine(1)}, 3},
        CountCase{"TwoTwiceThenOne",
                  {"ZQ0001 ZQ0002", "ZQ0001 ZQ0002", "ZQ0001"},
                  {"ZQ0002"},
                  {CountLine(2), kOnlyOneLine, AttachedLine("ZQ0001, ZQ0002"), CountLine(1)},
                  3},
        CountCase{"ThreeThenOne",
                  {"ZQ0001 ZQ0002 ZQ0003", "ZQ0002"},
                  {"ZQ0002", "ZQ0003"},
                  {CountLine(3), kOnlyOneLine, AttachedLine("ZQ0001, ZQ0002, ZQ0003"), CountLine(1)},
                  2},
        // A device listed with twelve question marks cannot be used and is not counted.
        CountCase{"UnusableNotCounted", {"????????????", "???????????? ZQ0001"}, {}, {CountLine(0), CountLine(1)}, 2},
        CountCase{
            "ShownAgainOnEveryChange",
            {"-", "ZQ0001 ZQ0002", "ZQ0001 ZQ0002", "-", "-", "ZQ0001"},
            {"ZQ0002"},
            {CountLine(0), CountLine(2), kOnlyOneLine, AttachedLine("ZQ0001, ZQ0002"), CountLine(0), CountLine(1)},
            6}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return info.param.name; });

// ---- a failed device poll ----

// The poll's own output is never shown; the error, the advice and the final prompt follow, no flow and no usage
// lines; no flow ran, so the run did not do its job.
TEST(DeviceWaitEnd, FailedDevicesRunEndsAtFinalPrompt) {
    Sandbox box;
    box.WriteFaults({"fastboot devices\t1\tno permissions; see the device manual\\r\\n"});
    RunResult r = box.Run({{"x"}});

    EXPECT_EQ(r.exitCode, kNotDone) << r.err;
    EXPECT_EQ(r.Body(),
              Concat({{NotAFlowWordLine("x"), kScanLine},
                      FastbootErrorLines("exit status 1"),
                      {FailResultLine(2, "", "Fastboot Error: exit status 1; check the USB connection"), kExitLine}}));
    ExpectAllTimePrefixed(r);
    EXPECT_EQ(r.out.find("no permissions"), std::string::npos);
    EXPECT_EQ(box.FastbootCommands(), std::vector<std::string>{"devices"});
}

// A fastboot.exe that is there but cannot be started: the tool check after the start-up says so in the system's
// words and ends the run as for missing tools, before any device poll.
TEST(DeviceWaitEnd, FastbootThatCannotStartEndsAtTheToolCheck) {
    Sandbox box;
    WriteFile(box.app() + "/tools/fastboot/fastboot.exe", "this is not a program\n");
    RunResult r = box.Run({{"all", Dos(box.release())}});

    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    std::vector<std::string> lines = r.Body();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const std::string errorPrefix = "fastboot.exe cannot start: ";
    EXPECT_EQ(lines[0].compare(0, errorPrefix.size(), errorPrefix), 0) << lines[0];
    EXPECT_GT(lines[0].size(), errorPrefix.size()) << "the start error must say why";
    EXPECT_EQ(lines[1], FailResultLine(1, "", lines[0]));
    EXPECT_TRUE(box.Journal().empty());
}

// ---- end of input ----

// End of input (or a last line without a line break) counts as Enter at both prompts.
TEST(DeviceWaitEnd, EndOfInputCountsAsEnter) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> inputs = {
        {"closed", std::nullopt}, {"oneEnter", "\n"}, {"textWithoutLineBreak", "yes"}};
    for (const auto& [label, input] : inputs) {
        SCOPED_TRACE(label);
        Sandbox box({}, label);
        RunOptions run;
        run.args = {"x"};
        run.input = input;
        run.timeoutSeconds = 60;
        RunResult r = box.Run(run);
        EXPECT_EQ(r.exitCode, kNotDone) << r.err;
        EXPECT_EQ(r.Body(), Concat({{NotAFlowWordLine("x"), kScanLine, CountLine(1), SerialLine("ZQ0001"),
                                     kConnectedLine, NoFlowLine("ZQ0001", "x"), kContinueLine},
                                    UsageAndResultLines(Dos(box.program()) + " x", "ZQ0001"),
                                    {kExitLine}}));
    }
}

}  // namespace
}  // namespace e2e
