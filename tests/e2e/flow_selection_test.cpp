// Which flow a run starts: the flow word and the name of the program's copy select it, as the confirmation says and
// the journal shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "flow_support.h"
#include "harness.h"
#include "messages.h"

namespace e2e {
namespace {

// ---- flow selection ----

enum class Flow { Usage, Full, Update };

struct FlowCase {
    std::string name;
    std::string programName;
    std::vector<std::string> args;           // after the quoted full program path
    std::optional<std::string> commandLine;  // or an exact command line ({app} expanded)
    Flow flow;
    std::string why = "";         // the line before the confirmation's device line that says what chose the flow
    bool toolsBelowWork = false;  // for a bare program name
};
void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class FlowSelection : public ::testing::TestWithParam<FlowCase> {};

// Which flow starts shows in the journal: the update flow begins with the bootloader version query, which the full
// flow never makes; both then flash the first stage command from the image folder, which defaults to the current
// folder (it holds the release here). A fault on that first flash ends either flow there.
TEST_P(FlowSelection, FlowWordAndProgramName) {
    const FlowCase& c = GetParam();
    SandboxOptions o;
    o.programName = c.programName;
    o.makeRelease = false;
    Sandbox box(o);
    Sandbox::MakeRelease(box.work());
    box.WriteFaults({"fastboot flash pit *\t1\tFAILED (remote: 'test stop')\\r\\n"});
    if (c.toolsBelowWork) box.InstallTools(box.work() + "/tools/fastboot");
    RunOptions run;
    run.args = c.args;
    if (c.commandLine) run.commandLine = box.Expand(*c.commandLine);
    RunResult r = box.Run(run);

    EXPECT_EQ(r.exitCode, kNotDone) << r.err;
    std::vector<std::string> lines = r.Body();
    const std::string word =
        c.commandLine ? (c.commandLine->find(" x") != std::string::npos ? "x" : "") : (c.args.empty() ? "" : c.args[0]);
    // A selected flow checks its release before the device wait; a word that selects nothing is said, and the run
    // waits.
    const auto scan = std::find(lines.begin(), lines.end(), kScanLine);
    ASSERT_NE(scan, lines.end()) << r.out;
    if (c.flow == Flow::Usage) {
        EXPECT_EQ(std::vector<std::string>(lines.begin(), scan), std::vector<std::string>{NotAFlowWordLine(word)})
            << r.out;
    } else {
        EXPECT_EQ(*(scan - 1), kUncheckedReleaseLine) << r.out;
    }
    lines.erase(lines.begin(), scan);
    // The confirmation names the device, the flow and what it does, and the release, and says what chose the flow.
    const std::string device =
        c.flow == Flow::Usage ? NoFlowLine("ZQ0001", word)
        : c.flow == Flow::Full
            ? "device ZQ0001: FULL FLASH from " + Dos(box.work()) +
                  ": every partition rewritten, NV data reset to the factory images, user data erased"
        : word == "NonOTAUpdate"
            ? "device ZQ0001: update from " + Dos(box.work()) +
                  " (NV data saved and written back; slot a written, user data erased)"
            : "device ZQ0001: update from " + Dos(box.work()) +
                  " (NV data saved and written back; on bootloader 0.9 and later the other slot is written and made "
                  "active)";
    std::vector<std::string> spine = {kScanLine, CountLine(1), SerialLine("ZQ0001"), kConnectedLine};
    if (!c.why.empty()) spine.push_back(c.why);
    spine.insert(spine.end(), {device, kContinueLine});
    ASSERT_GE(lines.size(), spine.size() + 1) << r.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + spine.size()), spine);
    EXPECT_EQ(lines.back(), kExitLine);
    std::vector<std::string> flow = box.FlowCommands();
    if (c.flow == Flow::Usage) {
        std::string shown = c.commandLine ? box.Expand(*c.commandLine) : Dos(box.program());
        if (!c.commandLine) {
            for (const std::string& a : c.args) shown += " " + a;
        }
        EXPECT_EQ(std::vector<std::string>(lines.begin() + spine.size(), lines.end()),
                  Concat({UsageAndResultLines(shown, "ZQ0001"), {kExitLine}}));
        EXPECT_TRUE(flow.empty()) << r.out;
        return;
    }
    EXPECT_EQ(r.out.find("unsupported command"), std::string::npos) << r.out;
    ASSERT_FALSE(flow.empty()) << "no flow ran:\n" << r.out;
    const bool versionQueried = std::find(flow.begin(), flow.end(), "getvar version") != flow.end();
    if (c.flow == Flow::Full) {
        EXPECT_FALSE(versionQueried) << r.out;
    } else {
        EXPECT_EQ(flow.front(), "getvar version") << r.out;
    }
    EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{"flash pit " + Dos(box.work()) + "\\images\\boot\\gpt.img"})
        << r.out;
    EXPECT_TRUE(r.Has("FLASH BREAK. command:[flash pit ${CWD}/images/boot/gpt.img] err:[err: exit status 1]")) << r.out;
}

const std::string kAll = "zq_all_downloader.exe";
const std::string kUpdate = "zq_update_downloader.exe";
const std::string kPlain = "zq_downloader.exe";

const std::string kNoWordUpdate = "no flow word was given: that selects the update with slot switch";
std::string WordUpdate(const std::string& word) {
    return "the word '" + word + "' selects the update with slot switch";
}
std::string NamedAll(const std::string& given) {
    return "this copy is named zq_all_downloader.exe: it runs the full flash whatever the word; " + given;
}
std::string NamedUpdate(const std::string& given) {
    return "this copy is named zq_update_downloader.exe: it runs the update unless the word is 'all'; " + given;
}

INSTANTIATE_TEST_SUITE_P(
    Words, FlowSelection,
    ::testing::Values(
        FlowCase{"All", kPlain, {"all"}, std::nullopt, Flow::Full},
        FlowCase{"Update", kPlain, {"update"}, std::nullopt, Flow::Update},
        FlowCase{"NonOTAUpdate", kPlain, {"NonOTAUpdate"}, std::nullopt, Flow::Update},
        FlowCase{"NoWord", kPlain, {}, std::nullopt, Flow::Update, kNoWordUpdate},
        FlowCase{"EmptyWord", kPlain, {""}, std::nullopt, Flow::Update, kNoWordUpdate},
        // The update words are matched as a part of "update,NonOTAUpdate", case-sensitively.
        FlowCase{"UpdateCapitalised", kPlain, {"Update"}, std::nullopt, Flow::Update, WordUpdate("Update")},
        FlowCase{"FragmentDate", kPlain, {"date"}, std::nullopt, Flow::Update, WordUpdate("date")},
        FlowCase{"FragmentNonOTA", kPlain, {"NonOTA"}, std::nullopt, Flow::Update, WordUpdate("NonOTA")},
        FlowCase{"FragmentAcrossComma", kPlain, {"e,N"}, std::nullopt, Flow::Update, WordUpdate("e,N")},
        FlowCase{"UpperCaseUpdate", kPlain, {"UPDATE"}, std::nullopt, Flow::Usage},
        FlowCase{"AllCapitalised", kPlain, {"All"}, std::nullopt, Flow::Usage},
        FlowCase{"UnknownWord", kPlain, {"x"}, std::nullopt, Flow::Usage},
        // Every command-line element shows in the unsupported-command line, those after the image folder too.
        FlowCase{"UnknownWordWithMoreArguments", kPlain, {"UPDATE", "some dir", "extra"}, std::nullopt, Flow::Usage}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    ProgramNames, FlowSelection,
    ::testing::Values(
        FlowCase{"AllProgramNoWord", kAll, {}, std::nullopt, Flow::Full, NamedAll("no word was given")},
        FlowCase{"AllProgramUpdateWord", kAll, {"update"}, std::nullopt, Flow::Full, NamedAll("'update' was given")},
        FlowCase{"AllProgramNonOTAUpdateWord",
                 kAll,
                 {"NonOTAUpdate"},
                 std::nullopt,
                 Flow::Full,
                 NamedAll("'NonOTAUpdate' was given")},
        FlowCase{"AllProgramUnknownWord", kAll, {"x"}, std::nullopt, Flow::Full, NamedAll("'x' was given")},
        FlowCase{"UpdateProgramAllWord", kUpdate, {"all"}, std::nullopt, Flow::Full},
        FlowCase{"UpdateProgramUnknownWord", kUpdate, {"x"}, std::nullopt, Flow::Update, NamedUpdate("'x' was given")},
        FlowCase{"UpdateProgramUpperCaseWord",
                 kUpdate,
                 {"UPDATE"},
                 std::nullopt,
                 Flow::Update,
                 NamedUpdate("'UPDATE' was given")},
        // The name is taken from the command line as received, not from the file on disk.
        FlowCase{"AllProgramWithoutExe", kAll, {}, "{app}\\zq_all_downloader", Flow::Update, kNoWordUpdate},
        FlowCase{"AllProgramWithoutExeUnknownWord", kAll, {}, "{app}\\zq_all_downloader x", Flow::Usage},
        FlowCase{"AllProgramOtherCase", kAll, {}, "{app}\\ZQ_ALL_DOWNLOADER.EXE x", Flow::Usage},
        FlowCase{"PlainFileCalledAllProgram",
                 kPlain,
                 {},
                 "{app}\\zq_all_downloader.exe x",
                 Flow::Full,
                 NamedAll("'x' was given")},
        FlowCase{"AllProgramForwardSlashes",
                 kAll,
                 {},
                 "{app/}/zq_all_downloader.exe x",
                 Flow::Full,
                 NamedAll("'x' was given")},
        FlowCase{
            "AllProgramBareName", kAll, {}, "zq_all_downloader.exe x", Flow::Full, NamedAll("'x' was given"), true},
        FlowCase{"UpdateProgramBareNameWithoutExe", kUpdate, {}, "zq_update_downloader x", Flow::Usage, "", true}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return info.param.name; });

// A renamed copy given its release folder where the flow word stands takes the folder as the word and the current
// folder as the release, as it always has; one line at the start says so and names the command line meant. The plain
// program, whose name selects no flow, and a flow word given as such get no such line.
TEST(FlowSelectionNote, AFolderReadAsTheFlowWordIsSaid) {
    struct Row {
        std::string name, programName;
        std::vector<std::string> args;  // {release} expanded
        std::string line;               // empty: no such line
    } rows[] = {
        {"update_copy",
         "zq_update_downloader.exe",
         {"{release}"},
         "{release} was read as the flow word; the release is the current folder {work}: give it as "
         "zq_update_downloader.exe update {release}"},
        {"full_flash_copy",
         "zq_all_downloader.exe",
         {"{release}", "--serial", "ZQ0001"},
         "{release} was read as the flow word; the release is the current folder {work}: give it as "
         "zq_all_downloader.exe all {release}"},
        {"plain_program", "zq_downloader.exe", {"{release}"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SandboxOptions options;
        options.programName = row.programName;
        Sandbox box(options, row.name);
        std::vector<std::string> args;
        for (const std::string& arg : row.args) args.push_back(box.Expand(arg));
        RunResult run = box.Run({args});
        EXPECT_EQ(run.exitCode, kNotDone) << run.out;
        EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
        if (row.line.empty()) {
            for (const std::string& line : run.Lines()) {
                EXPECT_EQ(line.find(" was read as the flow word"), std::string::npos) << run.out;
            }
            continue;
        }
        // The line comes first, before the release check of the current folder finds no release there.
        ExpectLinesInOrder(run, {box.Expand(row.line), box.Expand("the release folder {work} has no images folder")});
        EXPECT_EQ(run.Body().front(), box.Expand(row.line)) << run.out;
    }
}

}  // namespace
}  // namespace e2e
