// The run spine under Wine: waiting for exactly one usable device, the confirmation, which flow the flow word and
// the program name select, the final prompt and the exit status; the device serial pinned for every later run; and
// the image folder reaching fastboot as one argument.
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

// Exit statuses: the run did its job; it did not (no flow ran, a flow broke off or refused to start).
constexpr int kDone = 0;
constexpr int kNotDone = 2;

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
    EXPECT_EQ(r.Body(), Concat({{kScanLine},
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
TEST(DeviceWaitTest, FailedDevicesRunEndsAtFinalPrompt) {
    Sandbox box;
    box.WriteFaults({"fastboot devices\t1\tno permissions; see the device manual\\r\\n"});
    RunResult r = box.Run({{"x"}});

    EXPECT_EQ(r.exitCode, kNotDone) << r.err;
    EXPECT_EQ(r.Body(),
              Concat({{kScanLine},
                      FastbootErrorLines("exit status 1"),
                      {FailResultLine(2, "", "Fastboot Error: exit status 1; check the USB connection"), kExitLine}}));
    ExpectAllTimePrefixed(r);
    EXPECT_EQ(r.out.find("no permissions"), std::string::npos);
    EXPECT_EQ(box.FastbootCommands(), std::vector<std::string>{"devices"});
}

// A fastboot.exe that is there but cannot be started: the tool check after the start-up says so in the system's
// words and ends the run as for missing tools, before any device poll.
TEST(DeviceWaitTest, FastbootThatCannotStartEndsAtTheToolCheck) {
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
TEST(DeviceWaitTest, EndOfInputCountsAsEnter) {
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
        EXPECT_EQ(r.Body(), Concat({{kScanLine, CountLine(1), SerialLine("ZQ0001"), kConnectedLine,
                                     NoFlowLine("ZQ0001", "x"), kContinueLine},
                                    UsageAndResultLines(Dos(box.program()) + " x", "ZQ0001"),
                                    {kExitLine}}));
    }
}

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
    // A selected flow checks its release before the device wait; a word that selects nothing waits at once.
    const auto scan = std::find(lines.begin(), lines.end(), kScanLine);
    ASSERT_NE(scan, lines.end()) << r.out;
    if (c.flow == Flow::Usage) {
        EXPECT_EQ(scan, lines.begin()) << r.out;
    } else {
        EXPECT_EQ(*(scan - 1), kUncheckedReleaseLine) << r.out;
    }
    lines.erase(lines.begin(), scan);
    // The confirmation names the device, the flow and what it does, and the release, and says what chose the flow.
    const std::string word =
        c.commandLine ? (c.commandLine->find(" x") != std::string::npos ? "x" : "") : (c.args.empty() ? "" : c.args[0]);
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

// ---- the confirmed device is the only one addressed ----

struct PinCase {
    std::string name;
    std::vector<std::string> polls;
    std::map<std::string, std::string> env;  // the operator's own environment
};
void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }

class PinnedSerial : public ::testing::TestWithParam<PinCase> {};

// ZQ0001 is the device a run would address by default (first by serial). The wait confirms ZQ0002; a second device
// showing up afterwards, or a stale choice in the operator's environment, must not move any later run away from it.
// The whole update runs, so that every kind of device command is seen going to ZQ0002.
TEST_P(PinnedSerial, LaterRunsAddressTheConfirmedDevice) {
    const PinCase& c = GetParam();
    Sandbox box;
    box.AddDevice({"ZQ0002"});
    box.WritePolls(c.polls);
    const std::string untouched = ReadFile(box.PartitionPath("ZQ0001", "b_bl2"));
    RunOptions run;
    run.args = {"update", Dos(box.release())};
    run.env = c.env;
    RunResult r = box.Run(run);

    EXPECT_EQ(r.exitCode, kDone) << r.out << r.err;
    std::vector<vdev::JournalEntry> journal = box.Journal();
    ASSERT_GE(journal.size(), 2u) << r.out;
    EXPECT_EQ(journal[0].args, std::vector<std::string>{"devices"});
    std::set<std::string> commands;
    for (size_t i = 1; i < journal.size(); ++i) {
        EXPECT_NE(journal[i].args, std::vector<std::string>{"devices"}) << "the count is not taken again";
        EXPECT_EQ(journal[i].serial, "ZQ0002") << "run " << journal[i].run;
        if (!journal[i].args.empty()) commands.insert(journal[i].args[0]);
    }
    EXPECT_EQ(commands, (std::set<std::string>{"getvar", "fetch", "flash", "erase", "set_active", "reboot"}));
    EXPECT_TRUE(box.PartitionHoldsImage("ZQ0002", "b_bl2", box.release() + "/images/boot/bl2.img"));
    EXPECT_EQ(ReadFile(box.PartitionPath("ZQ0001", "b_bl2")), untouched);
}

INSTANTIATE_TEST_SUITE_P(Serials, PinnedSerial,
                         ::testing::Values(PinCase{"SecondDeviceShowsUpLater", {"ZQ0002", "ZQ0001 ZQ0002"}, {}},
                                           PinCase{"UnusableDeviceListedFirst", {"???????????? ZQ0002"}, {}},
                                           PinCase{"StaleChoiceInEnvironment",
                                                   {"ZQ0002"},
                                                   {{"ANDROID_SERIAL", "ZQ0001"}, {"FASTBOOT_DEVICE", "ZQ0001"}}}),
                         [](const ::testing::TestParamInfo<PinCase>& info) { return info.param.name; });

// ---- the image folder reaches fastboot as one argument ----

struct ImageDirCase {
    std::string name;
    std::string releaseFolder;  // where the release lies below the sandbox root
    std::string argument;       // the image folder argument ({root} expanded)
    std::string imagesDir;      // what replaces the placeholder in image paths
};
void PrintTo(const ImageDirCase& c, std::ostream* os) { *os << c.name; }

class ImageFolder : public ::testing::TestWithParam<ImageDirCase> {};

// The full flow's first device command carries the image path. It must arrive as exactly one argument, be logged
// unquoted, and write the image; a fault on the second command ends the flow there.
TEST_P(ImageFolder, ImagePathArrivesAsOneArgument) {
    const ImageDirCase& c = GetParam();
    SandboxOptions o;
    o.makeRelease = false;
    Sandbox box(o);
    Sandbox::MakeRelease(box.root() + "/" + c.releaseFolder);
    box.WriteFaults({"fastboot flash fwbl1 *\t1\tFAILED (remote: 'test stop')\\r\\n"});
    RunResult r = box.Run({{"all", box.Expand(c.argument)}});

    EXPECT_EQ(r.exitCode, kNotDone) << r.err;
    const std::string images = box.Expand(c.imagesDir) + "\\images\\boot\\";
    std::vector<std::vector<std::string>> flashes;
    for (const vdev::JournalEntry& e : box.Journal()) {
        if (e.tool == "fastboot" && !e.args.empty() && e.args[0] == "flash") flashes.push_back(e.args);
        EXPECT_EQ(e.cwd, Dos(box.work()));
    }
    EXPECT_EQ(flashes, (std::vector<std::vector<std::string>>{{"flash", "pit", images + "gpt.img"},
                                                              {"flash", "fwbl1", images + "nbl1.img"}}));
    EXPECT_TRUE(r.Has("fastboot.exe flash pit " + images + "gpt.img")) << r.out;
    EXPECT_TRUE(box.PartitionHoldsImage("ZQ0001", "pit", box.root() + "/" + c.releaseFolder + "/images/boot/gpt.img"));
    EXPECT_TRUE(r.Has("FLASH BREAK. command:[flash fwbl1 ${CWD}/images/boot/nbl1.img] err:[err: exit status 1]"))
        << r.out;
    EXPECT_EQ(r.Lines().back(), kExitLine);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ImageFolder,
    ::testing::Values(
        ImageDirCase{"Plain", "release", "{root}\\release", "{root}\\release"},
        ImageDirCase{"Blanks", "my release 1", "{root}\\my release 1", "{root}\\my release 1"},
        ImageDirCase{"AmpersandAndShellCharacters", "r&d %PATH% ^x", "{root}\\r&d %PATH% ^x", "{root}\\r&d %PATH% ^x"},
        // Characters of the code page the host tool reads its arguments in (1252 here); others: HostToolPaths.*
        ImageDirCase{"NonAscii",
                     "\xC3\x9C"
                     "bergabe \xC3\xA9t\xC3\xA9",
                     "{root}\\\xC3\x9C"
                     "bergabe \xC3\xA9t\xC3\xA9",
                     "{root}\\\xC3\x9C"
                     "bergabe \xC3\xA9t\xC3\xA9"},
        ImageDirCase{"TrailingBackslash", "release", "{root}\\release\\", "{root}\\release"},
        ImageDirCase{"BlanksAndTrailingBackslash", "my release", "{root}\\my release\\", "{root}\\my release"},
        ImageDirCase{"DotElementsCleaned", "release", "{root}\\x\\..\\release\\.", "{root}\\release"},
        ImageDirCase{"ForwardSlashes", "release", "{root}/release", "{root}\\release"},
        ImageDirCase{"RelativeToCurrentFolder", "work/rel", "rel", "{work}\\rel"}),
    [](const ::testing::TestParamInfo<ImageDirCase>& info) { return info.param.name; });

// A quote cannot be part of a Windows file name, so no release can lie there; the folder argument still arrives
// whole (one folder, quote included) and the flow refuses to start for want of its images.
TEST(ImageFolderTest, FolderWithQuoteArrivesWhole) {
    SandboxOptions o;
    o.makeRelease = false;
    Sandbox box(o);
    const std::string folder = Dos(box.root()) + "\\say \"cheese\" & go";
    RunResult r = box.Run({{"all", folder}});

    EXPECT_EQ(r.exitCode, kNotDone) << r.err;
    EXPECT_NE(r.out.find(folder + "\\images\\boot\\gpt.img"), std::string::npos) << r.out;
    EXPECT_TRUE(DeviceChanges(box).empty()) << r.out;
}

}  // namespace
}  // namespace e2e
