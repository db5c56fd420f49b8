// The host tool as a factory host runs it: the log names the one it runs, one that cannot start ends the run at once,
// and paths it cannot open (characters outside the system code page) are handed over short or refused before anything
// is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "flow_support.h"
#include "harness.h"
#include "messages.h"
#include "station_support.h"

namespace e2e {
namespace {

// Every run names the host tool it runs, right after the header (and the line of the log file a redirected run
// keeps): its own version line and its full path.
TEST(HostToolCheck, LogHeaderNamesTheHostTool) {
    Sandbox box;
    RunResult run = box.Run({{"all", Dos(box.release())}});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const std::vector<std::string> lines = run.Lines();
    ASSERT_GT(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines[4].rfind("log file: " + Dos(box.work()) + "\\logs\\", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5],
              "fastboot.exe: fastboot version 34.0.5-zq-vdev (" + Dos(box.app()) + "\\tools\\fastboot\\fastboot.exe)")
        << run.out;
    // Right after the header: the bench's release check, then the device wait.
    const std::vector<std::string> body = run.Body();
    EXPECT_NE(std::find(body.begin(), body.end(), kScanLine), body.end()) << run.out;
}

// A host tool that cannot start ends the run at once with exit status 1, as missing tools do: no device command, no
// device poll, and the line says what to do.
TEST(HostToolCheck, ToolThatCannotStartEndsTheRun) {
    struct Row {
        const char* label;
        std::vector<std::string> args;
    } rows[] = {
        {"single", {"all", "REL"}},
        {"pinned", {"update", "REL", "--serial", "ZQ0001"}},
        {"station", {"station", "update", "REL"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Sandbox box({}, row.label);
        box.WriteFaults({"fastboot --version\t0xC0000135\t"});
        std::vector<std::string> args = row.args;
        for (std::string& a : args) {
            if (a == "REL") a = Dos(box.release());
        }
        RunOptions options(args);
        options.timeoutSeconds = 60;
        RunResult run = box.Run(options);
        EXPECT_EQ(run.exitCode, 1) << run.out;
        const std::string line =
            "fastboot.exe cannot start: a library it needs is missing (AdbWinApi.dll and "
            "AdbWinUsbApi.dll must lie beside it in " +
            Dos(box.app()) + "\\tools\\fastboot)";
        EXPECT_TRUE(run.Has(line)) << run.out;
        EXPECT_TRUE(box.Journal().empty());
        EXPECT_FALSE(run.Has(kScanLine)) << run.out;
        if (std::string(row.label) != "station") {
            EXPECT_TRUE(run.Has(FailResultLine(1, "", line))) << run.out;
        }
    }
}

// A host tool that does not answer --version (silent, or after a first line) would hang every form of the program
// before its first device poll: it is ended after the time limit, with exit status 1, in every form, and nothing is
// left running. The printed line is not taken as its version. ZQ_TIME_LIMITS_PERMILLE scales the 10 s down to its
// floor of 1 s, except in the row that shows the limit itself.
TEST(HostToolCheck, AToolThatDoesNotAnswerItsVersionIsEnded) {
    const std::string silent = "fastboot --version\t-\t\tsleep 120000";
    const std::string oneLine = "fastboot --version\t-\tfastboot version 34.0.5-hung\\r\\n\tsleep 120000";
    struct Row {
        const char* label;
        std::vector<std::string> args;
        std::string fault;
        bool scaled;
    } rows[] = {
        {"single", {"all", "REL"}, silent, false},
        {"pinned", {"update", "REL", "--serial", "ZQ0001"}, silent, true},
        {"station", {"station", "update", "REL"}, silent, true},
        {"single_line", {"all", "REL"}, oneLine, true},
        {"pinned_line", {"update", "REL", "--serial", "ZQ0001"}, oneLine, true},
        {"station_line", {"station", "update", "REL"}, oneLine, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Sandbox box({}, row.label);
        box.WriteFaults({row.fault});
        std::vector<std::string> args = row.args;
        for (std::string& a : args) {
            if (a == "REL") a = Dos(box.release());
        }
        RunOptions options(args);
        if (row.scaled) options.env["ZQ_TIME_LIMITS_PERMILLE"] = "10";
        options.timeoutSeconds = 60;  // the tool sleeps for 120 s: a run that waits for it times out
        RunResult run = box.Run(options);
        ASSERT_FALSE(run.timedOut) << run.out;
        EXPECT_EQ(run.exitCode, 1) << run.out;
        const std::string line =
            std::string("fastboot.exe did not answer --version within ") + (row.scaled ? "1 s" : "10 s");
        EXPECT_EQ(run.Count(line), 1) << run.out;
        if (std::string(row.label).rfind("station", 0) != 0) {
            EXPECT_TRUE(run.Has(FailResultLine(1, "", line))) << run.out;
        }
        const std::vector<std::string> lines = run.Lines();
        EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.rfind("fastboot.exe: ", 0) == 0; }))
            << "no version line: " << run.out;
        EXPECT_TRUE(box.Journal().empty());
        EXPECT_FALSE(run.Has(kScanLine)) << run.out;
        // The tool was ended, not left to sleep: the system may take a moment to remove the process.
        const std::string tool = box.app() + "/tools/fastboot/fastboot.exe";
        std::vector<std::string> left = ProcessesRunning(tool);
        for (int i = 0; i < 50 && !left.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            left = ProcessesRunning(tool);
        }
        EXPECT_EQ(left, std::vector<std::string>{});
    }
}

// A host tool whose --version answer is megabytes long: the version is its first line, cut to 200 characters, in the
// log header and in the run's record, and the run goes on.
TEST(HostToolCheck, AVersionAnswerOfMegabytesKeepsItsFirstLineCut) {
    const std::string first = "fastboot version 35.0.2-" + std::string(276, '7');  // 300 characters
    const std::string version = first.substr(0, 200);
    struct Row {
        const char* label;
        std::vector<std::string> args;
    } rows[] = {
        {"single", {"all", "REL"}},
        {"pinned", {"all", "REL", "--serial", "ZQ0001"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Sandbox box({}, row.label);
        box.WriteFaults({"fastboot --version\t0\t" + first + "\\r\\n\trepeat 20000"});  // 6 MB
        std::vector<std::string> args = row.args;
        for (std::string& a : args) {
            if (a == "REL") a = Dos(box.release());
        }
        RunResult run = box.Run({args});
        EXPECT_EQ(run.exitCode, 0) << run.out.substr(0, 4000);
        const std::vector<std::string> lines = run.Lines();
        ASSERT_GT(lines.size(), 4u) << run.out.substr(0, 4000);
        // The header, the line of the run's own log file, then the host tool.
        EXPECT_EQ(lines[5], "fastboot.exe: " + version + " (" + Dos(box.app()) + "\\tools\\fastboot\\fastboot.exe)");
        if (row.args.size() > 2) {
            const std::vector<Record> records = RecordsIn(box.work() + "/runs.csv");
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].fastboot, version);
        }
    }
}

// A release under a folder whose name has CJK characters, the ANSI code page being 1252 (LC_ALL=C.UTF-8 for the Wine
// process makes it so whatever the host's locale; locales whose code page holds the characters are not installed
// here, and Wine then misreads the unix file names): the images are handed over in their short form (Wine gives
// every long name one), and where there is none (ZQ_SHORT_PATHS=0: a volume without short names) the run stops before
// anything is written. `check` says the same.
TEST(HostToolPaths, ReleaseUnderACjkFolder) {
    const std::string folderName = "\xE5\x9B\xBA\xE4\xBB\xB6 release";  // "固件 release"
    struct Row {
        const char* label;
        const char* locale;
        bool shortNames;
        const char* handed;  // "short" or "none"
    } rows[] = {
        {"cp1252_short", "C.UTF-8", true, "short"},
        {"cp1252_none", "C.UTF-8", false, "none"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SandboxOptions options;
        options.makeRelease = false;
        Sandbox box(options, row.label);
        const std::string folder = box.root() + "/" + folderName;
        Sandbox::MakeRelease(folder);
        const std::string r = Dos(folder);
        RunOptions run({"all", r});
        run.env["LC_ALL"] = row.locale;
        if (!row.shortNames) run.env["ZQ_SHORT_PATHS"] = "0";
        RunResult result = box.Run(run);
        const std::string handed = row.handed;
        std::vector<std::string> flashedFiles;
        for (const std::vector<std::string>& args : box.FastbootRuns()) {
            if (!args.empty() && args[0] == "flash" && args.size() > 2 &&
                args.back().find("gpt.img") != std::string::npos) {
                flashedFiles.push_back(args.back());
            }
        }
        if (handed == "none") {
            EXPECT_EQ(result.exitCode, 2) << result.out;
            EXPECT_TRUE(result.Has("fastboot.exe cannot open this path (characters outside the system code page): " +
                                   r + "\\images\\boot\\gpt.img; move the release to a folder with a plain name"))
                << result.out;
            // At the bench the release check stops it before the device wait; an unattended run's flow stops in its
            // own pre-flight.
            const std::vector<std::string> lines = result.Lines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.rfind("release not OK: ", 0) == 0;
            })) << result.out;
            RunOptions pinned({"all", r, "--serial", "ZQ0001"});
            pinned.env = run.env;
            RunResult unattended = box.Run(pinned);
            EXPECT_EQ(unattended.exitCode, 2) << unattended.out;
            EXPECT_TRUE(unattended.Has("nothing was flashed: fastboot.exe cannot open the release where it is"))
                << unattended.out;
            EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{}) << "nothing written";

            RunOptions check({"check", r, "all"});
            check.env = run.env;
            RunResult checked = box.Run(check);
            EXPECT_EQ(checked.exitCode, 2) << checked.out;
            EXPECT_TRUE(checked.Has("fastboot.exe cannot open this path (characters outside the system code page): " +
                                    r + "\\images\\boot\\gpt.img; move the release to a folder with a plain name"))
                << checked.out;
            continue;
        }
        EXPECT_EQ(result.exitCode, 0) << result.out;
        ASSERT_EQ(flashedFiles.size(), 1u) << result.out;
        EXPECT_NE(flashedFiles[0], r + "\\images\\boot\\gpt.img");
        EXPECT_NE(flashedFiles[0].find("~"), std::string::npos) << flashedFiles[0];
        EXPECT_EQ(flashedFiles[0].find("\xE5"), std::string::npos) << flashedFiles[0];
        EXPECT_TRUE(result.Has("fastboot.exe flash pit " + flashedFiles[0])) << "the log shows it as run";
        EXPECT_TRUE(
            result.Has("the release's path has characters outside the system code page: fastboot.exe is "
                       "given the images by their short paths"))
            << result.out;
        EXPECT_TRUE(box.PartitionHoldsImage("ZQ0001", "a_system_sys", folder + "/images/linux/ramdisk.img"));
    }
}

// The virtual device's fastboot reads its arguments as the host tool does, through the ANSI code page: a path with
// characters outside it arrives with them replaced and cannot be loaded. Its wide mode keeps them, as tests of the
// old behaviour need.
TEST(HostToolPaths, VirtualDeviceReadsTheAnsiCommandLine) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide" : "ansi");
        SandboxOptions options;
        options.makeRelease = false;
        Sandbox box(options, wide ? "wide" : "ansi");
        const std::string folder = box.root() + "/\xE5\x9B\xBA\xE4\xBB\xB6";
        Sandbox::MakeRelease(folder);
        if (wide) WriteFile(box.device() + "/wide-arguments", "");
        // The stand-in itself is the program run, so that the path reaches it unchecked.
        Sandbox::CopyTool("fastboot.exe", box.program());
        const std::string image = Dos(folder) + "\\images\\boot\\gpt.img";
        RunOptions run({"flash", "pit", image});
        run.env["LC_ALL"] = "C.UTF-8";
        run.env["FASTBOOT_DEVICE"] = "ZQ0001";
        RunResult result = box.Run(run);
        const std::vector<std::vector<std::string>> runs = box.FastbootRuns();
        ASSERT_EQ(runs.size(), 1u);
        if (wide) {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(runs[0], (std::vector<std::string>{"flash", "pit", image}));
            EXPECT_TRUE(box.PartitionHoldsImage("ZQ0001", "pit", folder + "/images/boot/gpt.img"));
        } else {
            const std::string received = Dos(box.root()) + "\\??\\images\\boot\\gpt.img";
            EXPECT_EQ(result.exitCode, 1) << result.err;
            EXPECT_EQ(runs[0], (std::vector<std::string>{"flash", "pit", received}));
            EXPECT_NE(result.err.find("fastboot: error: cannot load '" + received + "'"), std::string::npos)
                << result.err;
        }
    }
}

}  // namespace
}  // namespace e2e
