// Start-up under Wine: which tools folder the downloader puts in front of PATH (seen in the PATH that fastboot
// receives), the tool check with its error lines and exit status 1, and where a bare or relative program path makes
// it look for the tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "messages.h"

namespace e2e {
namespace {

// Ends a run right after the first device poll, which is enough to see the PATH fastboot received. The run then
// ends with the status of a run that did not do its job.
const std::string kFailDevices = "fastboot devices\t1\tno permissions\\r\\n";

// A tools folder to lay out: below app/ unless it starts with "{work}"; tools as file names.
struct Install {
    std::string folder;
    std::vector<std::string> tools = kAllTools;
};

void Lay(const Sandbox& box, const std::vector<Install>& installs) {
    for (const Install& i : installs) {
        const std::string work = "{work}";
        if (i.folder.compare(0, work.size(), work) == 0) {
            box.InstallTools(box.work() + i.folder.substr(work.size()), i.tools);
        } else {
            box.InstallTools(i.folder, i.tools);
        }
    }
}

SandboxOptions NoTools() {
    SandboxOptions o;
    o.toolsFolder = "";
    return o;
}

const std::vector<std::string> kNoMke2fs = {"fastboot.exe", "adb.exe", "qdump64.exe"};
const std::vector<std::string> kNoAdb = {"fastboot.exe", "mke2fs.exe", "qdump64.exe"};
const std::vector<std::string> kNoFastboot = {"adb.exe", "mke2fs.exe", "qdump64.exe"};

// ---- tools folder candidates and PATH ----

struct ToolsCase {
    std::string name;
    std::vector<Install> installs;
    std::optional<std::string> path;  // PATH the downloader starts with ({app} expanded); nothing: unset
    std::string expectedPath;         // PATH as fastboot receives it
};
void PrintTo(const ToolsCase& c, std::ostream* os) { *os << c.name; }

class ToolsFolder : public ::testing::TestWithParam<ToolsCase> {};

TEST_P(ToolsFolder, ChosenFolderLeadsPathThatFastbootReceives) {
    const ToolsCase& c = GetParam();
    Sandbox box(NoTools());
    Lay(box, c.installs);
    // The run's release (the working folder, as no folder is given), checked before the first device poll.
    Sandbox::MakeRelease(box.work());
    box.WriteFaults({kFailDevices});
    RunOptions run;
    run.path = c.path ? std::optional<std::string>(box.Expand(*c.path)) : std::nullopt;
    RunResult r = box.Run(run);

    EXPECT_EQ(r.exitCode, kNotDone) << r.out << r.err;
    std::vector<vdev::JournalEntry> journal = box.Journal();
    ASSERT_EQ(journal.size(), 1u) << r.out;
    EXPECT_EQ(journal[0].tool, "fastboot");
    EXPECT_EQ(journal[0].args, std::vector<std::string>{"devices"});
    EXPECT_EQ(journal[0].path, box.Expand(c.expectedPath));
    EXPECT_EQ(journal[0].cwd, Dos(box.work()));
}

const std::string kWinPath = "C:\\windows\\system32;C:\\windows";

INSTANTIATE_TEST_SUITE_P(
    Candidates, ToolsFolder,
    ::testing::Values(
        ToolsCase{"ToolsFastboot", {{"tools/fastboot"}}, kWinPath, "{app}\\tools\\fastboot;" + kWinPath},
        ToolsCase{"Tools", {{"tools"}}, kWinPath, "{app}\\tools;" + kWinPath},
        ToolsCase{"Fastboot", {{"fastboot"}}, kWinPath, "{app}\\fastboot;" + kWinPath},
        ToolsCase{"AndroidTools", {{"android-tools"}}, kWinPath, "{app}\\android-tools;" + kWinPath},
        ToolsCase{"External", {{"external"}}, kWinPath, "{app}\\external;" + kWinPath},
        // The first candidate wins when several hold all three tools.
        ToolsCase{"FirstCompleteCandidateWins",
                  {{"external"}, {"fastboot"}, {"tools"}, {"tools/fastboot"}},
                  kWinPath,
                  "{app}\\tools\\fastboot;" + kWinPath},
        // mke2fs.exe and adb.exe are part of the test as well as fastboot.exe; qdump64.exe is not.
        ToolsCase{"MissingMke2fsSkipsCandidate",
                  {{"tools/fastboot", kNoMke2fs}, {"tools"}},
                  kWinPath,
                  "{app}\\tools;" + kWinPath},
        ToolsCase{"MissingAdbSkipsCandidate",
                  {{"tools/fastboot", kNoAdb}, {"fastboot"}},
                  kWinPath,
                  "{app}\\fastboot;" + kWinPath},
        ToolsCase{"Qdump64NotNeeded",
                  {{"tools/fastboot", {"fastboot.exe", "adb.exe", "mke2fs.exe"}}},
                  kWinPath,
                  "{app}\\tools\\fastboot;" + kWinPath},
        // Already on PATH, spelled exactly as computed: PATH stays as it was.
        ToolsCase{"AlreadyOnPathUnchanged",
                  {{"tools/fastboot"}},
                  "C:\\windows;{app}\\tools\\fastboot;C:\\x",
                  "C:\\windows;{app}\\tools\\fastboot;C:\\x"},
        // Spelled differently: not the same text, so it is put in front once more.
        ToolsCase{"OnPathWithTrailingBackslash",
                  {{"tools/fastboot"}},
                  "C:\\windows;{app}\\tools\\fastboot\\",
                  "{app}\\tools\\fastboot;C:\\windows;{app}\\tools\\fastboot\\"},
        ToolsCase{"OnPathInOtherCase",
                  {{"tools/fastboot"}},
                  "{app}\\TOOLS\\FASTBOOT",
                  "{app}\\tools\\fastboot;{app}\\TOOLS\\FASTBOOT"},
        ToolsCase{"OnPathWithForwardSlashes",
                  {{"tools/fastboot"}},
                  "{app/}/tools/fastboot",
                  "{app}\\tools\\fastboot;{app/}/tools/fastboot"},
        // Only the candidate being tried is compared: a later candidate on PATH does not stop an earlier one.
        ToolsCase{"LaterCandidateOnPathDoesNotWin",
                  {{"tools/fastboot"}, {"tools"}},
                  "C:\\windows;{app}\\tools",
                  "{app}\\tools\\fastboot;C:\\windows;{app}\\tools"},
        ToolsCase{"PathUnset", {{"tools/fastboot"}}, std::nullopt, "{app}\\tools\\fastboot;"},
        ToolsCase{"PathEmpty", {{"tools/fastboot"}}, "", "{app}\\tools\\fastboot;"},
        ToolsCase{"PathWithEmptyElementsKept",
                  {{"tools/fastboot"}},
                  ";;C:\\windows;",
                  "{app}\\tools\\fastboot;;;C:\\windows;"}),
    [](const ::testing::TestParamInfo<ToolsCase>& info) { return info.param.name; });

// A folder named like a tool counts as present for the folder test; no candidate complete means external leads PATH
// and the tool check fails on it.
TEST(ToolsFolderEntry, EntryThatIsAFolderCountsAsPresent) {
    Sandbox box(NoTools());
    box.InstallTools("tools/fastboot", {"fastboot.exe", "adb.exe"});
    std::filesystem::create_directories(box.app() + "/tools/fastboot/mke2fs.exe");
    // The run's release (the working folder, as no folder is given), checked before the first device poll.
    Sandbox::MakeRelease(box.work());
    box.WriteFaults({kFailDevices});
    RunResult r = box.Run();
    std::vector<vdev::JournalEntry> journal = box.Journal();
    ASSERT_EQ(journal.size(), 1u) << r.out;
    EXPECT_EQ(journal[0].path, box.Expand("{app}\\tools\\fastboot;" + kWinPath));
}

// ---- the tool check ----

struct MissingCase {
    std::string name;
    std::vector<Install> installs;
    std::optional<std::string> path;
    std::vector<std::string> plantInWork;  // tools copied into the current folder
    std::string missingTool;
    std::string toolsDir;  // as the error line names it
};
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class ToolCheck : public ::testing::TestWithParam<MissingCase> {};

TEST_P(ToolCheck, MissingToolEndsWithErrorLineAndStatus1) {
    const MissingCase& c = GetParam();
    Sandbox box(NoTools());
    Lay(box, c.installs);
    for (const std::string& t : c.plantInWork) box.CopyTool(t, box.work() + "/" + t);
    RunOptions run;
    run.path = c.path ? std::optional<std::string>(box.Expand(*c.path)) : std::nullopt;
    RunResult r = box.Run(run);

    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // After the log header and the line naming the run's log file: the tool that is not installed, the error line
    // (without a time prefix), the line that names every missing tool and where they were looked for, and the verdict.
    std::vector<std::string> raw = r.RawLines();
    ASSERT_EQ(raw.size(), 9u) << r.out;
    raw.erase(raw.begin(), raw.begin() + 5);
    EXPECT_TRUE(HasTimePrefix(raw[0])) << raw[0];
    const std::vector<std::string> body = r.Body();
    EXPECT_EQ(body[0], NotInstalledLine(c.missingTool));
    EXPECT_EQ(raw[1], kAddFastbootPrefix + box.Expand(c.toolsDir));
    const std::string missing = body[2];
    EXPECT_EQ(missing.rfind("missing: ", 0), 0u) << missing;
    EXPECT_NE(missing.find(c.missingTool), std::string::npos) << missing;
    EXPECT_NE(missing.find("; searched the folders on PATH: " + box.Expand(c.toolsDir)), std::string::npos) << missing;
    EXPECT_EQ(body[3], FailResultLine(1, "", NotInstalledLine(c.missingTool))) << r.out;
    EXPECT_TRUE(box.Journal().empty()) << "no tool may run when the check fails";
}

INSTANTIATE_TEST_SUITE_P(
    Missing, ToolCheck,
    ::testing::Values(
        MissingCase{"NoToolsFolder", {}, kWinPath, {}, "fastboot.exe", "{app}\\external"},
        MissingCase{"NoFastboot", {{"tools/fastboot", kNoFastboot}}, kWinPath, {}, "fastboot.exe", "{app}\\external"},
        MissingCase{"PathUnset", {}, std::nullopt, {}, "fastboot.exe", "{app}\\external"},
        // fastboot.exe is found along PATH, adb.exe nowhere.
        MissingCase{"NoAdb",
                    {{"tools/fastboot", kNoAdb}},
                    "{app}\\tools\\fastboot;" + kWinPath,
                    {},
                    "adb.exe",
                    "{app}\\external"},
        // A tool in the current folder is never taken (Windows would look there before PATH), not even when the
        // tools folder has its own copy, nor through a relative PATH entry.
        MissingCase{
            "PlantedInCurrentFolder", {}, kWinPath, {"fastboot.exe", "adb.exe"}, "fastboot.exe", "{app}\\external"},
        MissingCase{"FastbootPlantedBesideCompleteTools",
                    {{"tools/fastboot"}},
                    kWinPath,
                    {"fastboot.exe"},
                    "fastboot.exe",
                    "{app}\\tools\\fastboot"},
        MissingCase{"AdbPlantedBesideCompleteTools",
                    {{"tools/fastboot"}},
                    kWinPath,
                    {"adb.exe"},
                    "adb.exe",
                    "{app}\\tools\\fastboot"},
        MissingCase{"RelativePathEntry", {{"{work}/bin"}}, "bin;" + kWinPath, {}, "fastboot.exe", "{app}\\external"}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return info.param.name; });

// ---- the program path decides where the tools are looked for ----

struct ProgramPathCase {
    std::string name;
    std::string appFolder;                   // folder of the program below the sandbox root
    std::optional<std::string> commandLine;  // exact command line; nothing: the quoted full path
    std::vector<Install> installs;
    std::string toolsDir;  // expected: leads PATH, or named by the error line when no tools are there
    bool found;
};
void PrintTo(const ProgramPathCase& c, std::ostream* os) { *os << c.name; }

class ProgramPath : public ::testing::TestWithParam<ProgramPathCase> {};

TEST_P(ProgramPath, ToolsAreLookedForBesideTheProgramPathAsGiven) {
    const ProgramPathCase& c = GetParam();
    SandboxOptions o = NoTools();
    o.appFolder = c.appFolder;
    Sandbox box(o);
    Lay(box, c.installs);
    // The run's release (the working folder, as no folder is given), checked before the first device poll.
    Sandbox::MakeRelease(box.work());
    box.WriteFaults({kFailDevices});
    RunOptions run;
    if (c.commandLine) run.commandLine = box.Expand(*c.commandLine);
    RunResult r = box.Run(run);

    if (c.found) {
        EXPECT_EQ(r.exitCode, kNotDone) << r.out << r.err;
        std::vector<vdev::JournalEntry> journal = box.Journal();
        ASSERT_EQ(journal.size(), 1u) << r.out;
        EXPECT_EQ(journal[0].path, box.Expand(c.toolsDir + ";" + kWinPath));
    } else {
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        // After the header, the log file's line and the missing tool's.
        ASSERT_GE(r.RawLines().size(), 7u) << r.out;
        EXPECT_EQ(r.RawLines()[6], kAddFastbootPrefix + box.Expand(c.toolsDir));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ProgramPath,
    ::testing::Values(
        // A bare name names no folder: the tools are looked for below the current folder, not beside the file.
        ProgramPathCase{
            "BareNameToolsBesideFileOnly", "app", "zq_downloader.exe", {{"tools/fastboot"}}, "{work}\\external", false},
        ProgramPathCase{"BareNameToolsBelowCurrentFolder",
                        "app",
                        "zq_downloader.exe",
                        {{"{work}/tools/fastboot"}},
                        "{work}\\tools\\fastboot",
                        true},
        ProgramPathCase{"BareNameWithoutExe", "app", "zq_downloader", {{"{work}/tools"}}, "{work}\\tools", true},
        ProgramPathCase{
            "RelativePath", "app", "..\\app\\zq_downloader.exe", {{"tools/fastboot"}}, "{app}\\tools\\fastboot", true},
        ProgramPathCase{
            "ForwardSlashes", "app", "{app/}/zq_downloader.exe", {{"tools/fastboot"}}, "{app}\\tools\\fastboot", true},
        ProgramPathCase{"DotElements",
                        "app",
                        "{app}\\.\\sub\\..\\\\zq_downloader.exe",
                        {{"tools/fastboot"}},
                        "{app}\\tools\\fastboot",
                        true},
        ProgramPathCase{"BlanksAmpersandNonAscii",
                        "my app & \xC3\xA9\xE5\x9B\xBA",
                        std::nullopt,
                        {{"tools/fastboot"}},
                        "{app}\\tools\\fastboot",
                        true},
        ProgramPathCase{"BlanksAmpersandNonAsciiNoTools",
                        "my app & \xC3\xA9\xE5\x9B\xBA",
                        std::nullopt,
                        {},
                        "{app}\\external",
                        false}),
    [](const ::testing::TestParamInfo<ProgramPathCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
