// What the operator is told: help and version at once under every program name, the log file of a run on a console,
// the window of a double-clicked program that stays open until Enter, and the station's table of a shift on a small
// console.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "flow_support.h"
#include "harness.h"
#include "messages.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// ---- help and version ----

// --help, -h, /? and help print the usage under the program's real name, --version the version; both at once,
// before the tool check and without polling for a device, under every program name.
TEST(HelpAndVersion, AnsweredAtOnceUnderEveryName) {
    struct Row {
        std::string label, program;
        std::vector<std::string> args;
        bool help;   // the answer is the usage; false: the version
        bool tools;  // the tools folder is laid out
    } rows[] = {
        // label, program, arguments, help, tools
        {"help_option", "zq_downloader.exe", {"--help"}, true, true},
        {"h", "zq_all_downloader.exe", {"-h"}, true, true},
        {"slash_question", "zq_update_downloader.exe", {"/?"}, true, true},
        {"help_word", "zq_downloader.exe", {"help"}, true, false},
        {"help_after_flow", "zq_all_downloader.exe", {"update", "somewhere", "--help"}, true, true},
        {"version", "zq_downloader.exe", {"--version"}, false, false},
        {"version_in_station", "zq_update_downloader.exe", {"station", "update", "x", "--version"}, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SandboxOptions options;
        options.programName = row.program;
        if (!row.tools) options.toolsFolder = "";
        Sandbox box(options, row.label);
        RunOptions run(row.args);
        run.input = std::nullopt;
        RunResult r = box.Run(run);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        std::vector<std::string> lines = r.RawLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind(kVersionPrefix, 0), 0u) << r.out;
        if (row.help) {
            ASSERT_GE(lines.size(), 3u) << r.out;
            EXPECT_EQ(lines[1], "usage:");
            EXPECT_EQ(lines[2].rfind("  " + row.program + " all <IMAGE DIR>  ", 0), 0u) << r.out;
            EXPECT_EQ(r.out.find("PROG"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("  " + row.program + " restore-nv [<FOLDER> [--again]]"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(lines.size(), 1u) << r.out;
            EXPECT_EQ(lines[0].back(), ')') << r.out;
        }
        EXPECT_TRUE(box.Journal().empty()) << "nothing may run for help or version";
        EXPECT_FALSE(Exists(box.work() + "/logs"));
    }
}

// The lines of the usage block in README.md: the first fenced block after "## Usage".
std::vector<std::string> ReadmeUsageBlock() {
    const std::vector<std::string> readme = platform::Split(ReadFile(ZQ_E2E_README), "\n");
    std::vector<std::string> block;
    auto line = std::find(readme.begin(), readme.end(), "## Usage");
    line = std::find(line, readme.end(), "```");
    if (line == readme.end()) return block;
    for (++line; line != readme.end() && *line != "```"; ++line) block.push_back(*line);
    return block;
}

// README's usage block is what --help prints, and what a usage error lists after "supported commands:", so that the
// page and the program cannot drift apart.
TEST(HelpAndVersion, TheUsageIsReadmesUsageBlock) {
    const std::vector<std::string> block = ReadmeUsageBlock();
    ASSERT_GE(block.size(), 2u) << "README.md has no usage block";
    Sandbox box;

    RunOptions help({"--help"});
    help.input = std::nullopt;
    const RunResult shown = box.Run(help);
    EXPECT_EQ(shown.exitCode, 0) << shown.out;
    std::vector<std::string> lines = shown.RawLines();
    ASSERT_GE(lines.size(), 2u) << shown.out;
    EXPECT_EQ(lines[1], "usage:");
    std::vector<std::string> usage;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("  ", 0), 0u) << lines[i];
        usage.push_back(lines[i].substr(std::min<std::size_t>(2, lines[i].size())));
    }
    EXPECT_EQ(usage, block) << shown.out;

    const RunResult malformed = box.Run({{"all", Dos(box.release()), "--bogus"}});
    EXPECT_EQ(malformed.exitCode, 2) << malformed.out;
    std::vector<std::string> expected = {"usage error: unknown option: --bogus", "supported commands:"};
    expected.insert(expected.end(), block.begin(), block.end());
    expected.push_back("RESULT: FAIL (exit status 2): usage error: unknown option: --bogus");
    EXPECT_EQ(malformed.Body(), expected) << malformed.out;
    EXPECT_TRUE(box.Journal().empty());
}

// ---- a run on a console ----

// The time-prefixed lines of a text, prefixes kept (a screen or a log file).
std::vector<std::string> LogLinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (HasTimePrefix(line)) lines.push_back(line);
    }
    return lines;
}

// On a console the run also writes its log to logs\YYYYMMDD-HHMMSS.log: the header, then the same lines as the
// console, from the first, which names the file, to the exit prompt.
TEST(ConsoleRun, WritesItsLogFileWithTheHeader) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    Sandbox box;
    // Wide enough that no log line wraps, however deep the sandbox lies.
    Console console(box, ConsoleRunScript(box, {"all", Dos(box.release())}), 1000, 200);
    ASSERT_TRUE(console.started());
    std::string screen = console.WaitFor(kContinueLine, 120);
    ASSERT_NE(screen.find(kContinueLine), std::string::npos) << screen;
    console.Press("Enter");
    screen = console.WaitFor("to EXIT", 240);  // the screen drops the line's trailing blank
    console.Press("Enter");
    screen = console.WaitFor("run-ended", 60);
    EXPECT_NE(screen.find("run-ended 0"), std::string::npos) << screen;

    // The log file and, beside it under the same name, the run's events.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(box.work() + "/logs")) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
    EXPECT_EQ(files[0], files[1].substr(0, files[1].size() - 4) + ".events.jsonl");
    files.erase(files.begin());
    ASSERT_EQ(files[0].size(), std::string("20261216-140509.log").size()) << files[0];
    EXPECT_EQ(files[0].substr(8, 1) + files[0].substr(15), "-.log") << files[0];
    const std::string path = Dos(box.work()) + "\\logs\\" + files[0];

    const std::vector<std::string> shown = LogLinesOf(screen);
    const std::vector<std::string> logged = LogLinesOf(ReadFile(box.work() + "/logs/" + files[0]));
    ASSERT_GE(shown.size(), 3u) << screen;
    ASSERT_GE(logged.size(), 5u);
    EXPECT_EQ(shown[0].substr(12), "log file: " + path);
    EXPECT_EQ(logged[0].substr(12).rfind(kVersionPrefix, 0), 0u) << logged[0];
    EXPECT_EQ(logged[1].substr(12, 8), "started ");
    EXPECT_EQ(logged[2].substr(12), "command line: " + Dos(box.program()) + " all " + Dos(box.release()));
    EXPECT_EQ(logged[3].substr(12), "working folder: " + Dos(box.work()));
    // After the header, the file holds exactly the console's log lines (the tools' own output is not log lines).
    EXPECT_EQ(std::vector<std::string>(logged.begin() + 4, logged.end()), shown);
    EXPECT_EQ(shown[shown.size() - 2].substr(12), "RESULT: PASS device ZQ0001, full flash into slot a");
}

// Started by a double-click the program is alone in its console: a way out without the exit prompt waits for Enter,
// so that the window does not close before anyone could read why.
TEST(ConsoleRun, AnEarlyEndKeepsTheWindowOpenUntilEnter) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    Sandbox box;
    Console console(box, ConsoleRunScript(box, {"update", Dos(box.release()), "--bogus", "1"}), 200, 40);
    ASSERT_TRUE(console.started());
    std::string screen = console.WaitFor(kHoldLine, 120);
    ASSERT_NE(screen.find(kHoldLine), std::string::npos) << screen;
    EXPECT_NE(screen.find("RESULT: FAIL (exit status 2): usage error: unknown option: --bogus"), std::string::npos)
        << screen;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(console.Screen().find("run-ended"), std::string::npos) << "the window closed without Enter";
    console.Press("Enter");
    screen = console.WaitFor("run-ended", 60);
    EXPECT_NE(screen.find("run-ended 2"), std::string::npos) << screen;
    EXPECT_TRUE(box.Journal().empty());
}

// restore-nv without a folder, in a console, when exactly one folder of kept NV data waits to go back: it names the
// folder and its device and writes it back on Enter, so that an operator who can only double-click can recover. With
// input that is no console, it lists the folder and ends as before.
TEST(RestoreNVPrompt, TheOneWaitingFolderIsWrittenBackOnEnter) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    Sandbox box;
    const std::map<std::string, std::string> original = ReadNV(box, "ZQ0001");
    const std::string name = "20261216-140509_ZQ0001";
    const std::string folder = WriteKeptFolder(box, name, "2026-12-16T14:05:09+01:00", original);
    WriteFile(box.PartitionPath("ZQ0001", "efs"), std::string(original.at("efs").size(), '\0'));

    RunResult piped = box.Run({{"restore-nv"}});
    EXPECT_EQ(piped.exitCode, 2) << piped.out;
    EXPECT_TRUE(piped.Has("usage error: restore-nv needs one of the folders above")) << piped.out;
    EXPECT_TRUE(box.Journal().empty()) << piped.out;

    Console console(box, ConsoleRunScript(box, {"restore-nv"}), 200, 40);
    ASSERT_TRUE(console.started());
    const std::string prompt = "press Enter to write back the NV data of " + name + " to device ZQ0001";
    std::string screen = console.WaitFor(prompt, 120);
    ASSERT_NE(screen.find(prompt), std::string::npos) << screen;
    console.Press("Enter");
    screen = console.WaitFor(kContinueLine, 120);
    ASSERT_NE(screen.find(kContinueLine), std::string::npos) << screen;
    console.Press("Enter");
    screen = console.WaitFor("to EXIT", 240);
    console.Press("Enter");
    screen = console.WaitFor("run-ended", 60);
    EXPECT_NE(screen.find("run-ended 0"), std::string::npos) << screen;
    EXPECT_EQ(ReadNV(box, "ZQ0001"), original);
    EXPECT_NE(ReadFile(box.work() + "/nv_unrestored/written-back.txt").find(" " + name + " written back to ZQ0001"),
              std::string::npos);
}

// The verdict on an 80x24 console, under a renamed copy: a banner below the RESULT line, PASS green and HOLD red on
// yellow (the screen carries colour sequences), the serial and the one next step in it, the hint under the copy's
// name; the log file has the banner's text and no colour; a redirected run has neither banner nor colour.
TEST(ConsoleRun, TheVerdictIsABannerInColourOnAConsoleOnly) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    struct Row {
        std::string label, flow, fault;
        std::vector<std::string> banner;  // {name} is the kept folder
        std::string colour;               // the SGR background of the banner: 102 bright green, 103 bright yellow
    } rows[] = {
        {"pass",
         "update",
         "",
         {" PASS  device ZQ0001", " update into slot b", " next: unplug the device; the next one can be attached"},
         "102"},
        {"hold",
         "update",
         "fastboot flash b_modem *\t1\tWriting 'b_modem'    FAILED (remote: 'Flash write failure')\\r\\nfastboot: "
         "error: Command failed\\r\\n",
         {" HOLD  device ZQ0001: DO NOT UNPLUG OR RESTART THIS DEVICE",
          // at 80 columns a longer line goes on in the next row, broken at a blank
          " NV data kept in {name}; flash b_modem: device said 'Flash\n  write failure'",
          " next: run the update again, or: zq_update_downloader.exe restore-nv\n  {name}"},
         "103"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SandboxOptions options;
        options.programName = "zq_update_downloader.exe";
        Sandbox box(options, row.label);
        box.WriteFaults({row.fault});
        Console console(box, ConsoleRunScript(box, {row.flow, Dos(box.release())}), 80, 24);
        ASSERT_TRUE(console.started());
        console.WaitFor(kContinueLine, 120);
        console.Press("Enter");
        std::string screen = console.WaitFor("to EXIT", 240);
        const std::string coloured = console.ScreenWithColours();
        KeepScreen("single-run-" + row.label, screen);
        KeepScreen("single-run-" + row.label + "-escapes", coloured);
        std::string name;
        if (fs::is_directory(box.work() + "/nv_unrestored")) {
            // The kept folder, not the sequence counter that lives beside it.
            for (const auto& entry : fs::directory_iterator(box.work() + "/nv_unrestored")) {
                if (entry.is_directory()) name = entry.path().filename().string();
            }
        }
        if (row.label == "hold") {
            ASSERT_FALSE(name.empty()) << screen;
        }
        auto expand = [&name](std::string line) {
            for (std::size_t at; (at = line.find("{name}")) != std::string::npos;) line.replace(at, 6, name);
            return line;
        };
        for (const std::string& line : row.banner) {
            EXPECT_NE(screen.find(expand(line)), std::string::npos) << expand(line) << "\n" << screen;
        }
        EXPECT_EQ(screen.find("re-plug"), std::string::npos) << screen;
        EXPECT_NE(coloured.find("\x1b["), std::string::npos) << coloured;
        EXPECT_NE(coloured.find(row.colour), std::string::npos) << coloured;
        EXPECT_EQ(screen.find('\x1b'), std::string::npos);
        console.Press("Enter");
        console.WaitFor("run-ended", 60);
        std::string log;
        for (const auto& entry : fs::directory_iterator(box.work() + "/logs")) {
            if (entry.path().extension() == ".log") log = ReadFile(entry.path().string());
        }
        // Each banner line whole, without colour.
        for (std::string line : row.banner) {
            line = platform::ReplaceAll(expand(line), "\n  ", " ");
            EXPECT_NE(log.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << log;
        }
        EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;

        // Redirected, the same run ends on the RESULT line: no banner, no colour.
        fs::remove_all(box.work() + "/nv_unrestored");
        RunResult redirected = box.Run({{row.flow, Dos(box.release())}});
        EXPECT_EQ(redirected.out.find(row.banner[0]), std::string::npos) << redirected.out;
        EXPECT_EQ(redirected.out.find('\x1b'), std::string::npos) << redirected.out;
    }
}

// A release that cannot be flashed heads its banner with the release, not with a device, and names the one next
// step; the log file has the same lines.
TEST(VerdictBanner, AnUnusableReleaseNamesTheReleaseInItsHead) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    SandboxOptions options;
    options.releaseManifest = true;
    Sandbox box(options);
    std::string modem = ReadFile(box.release() + "/images/modem/modem.img");
    modem[5] ^= 0x01;
    WriteFile(box.release() + "/images/modem/modem.img", modem);
    Console console(box, ConsoleRunScript(box, {"update", Dos(box.release())}), 80, 24);
    ASSERT_TRUE(console.started());
    // A run that ends before its device wait closes its window only once Enter is pressed.
    std::string screen = console.WaitFor("press Enter to close this window", 120);
    console.Press("Enter");
    screen = console.WaitFor("run-ended", 60);
    KeepScreen("single-run-release-not-usable", screen);
    const std::vector<std::string> banner = {" RELEASE NOT USABLE",
                                             " release image does not match SHA256SUMS: images/modem/modem.img",
                                             " next: get a fresh copy of the release"};
    for (const std::string& line : banner) EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
    EXPECT_EQ(screen.find("FAIL  no device"), std::string::npos) << screen;
    EXPECT_NE(screen.find("run-ended 2"), std::string::npos) << screen;
    std::string log;
    for (const auto& entry : fs::directory_iterator(box.work() + "/logs")) {
        if (entry.path().extension() == ".log") log = ReadFile(entry.path().string());
    }
    for (const std::string& line : banner)
        EXPECT_NE(log.find("\r\n" + line + "\r\n"), std::string::npos) << line << log;
    EXPECT_EQ(box.Journal().size(), 0u);
}

// ---- the single-device screens end with the next step ----

// The log file of the sandbox's one console run.
std::string LogFileOf(const Sandbox& box) {
    std::string log;
    for (const auto& entry : fs::directory_iterator(box.work() + "/logs")) {
        if (entry.path().extension() == ".log") log = ReadFile(entry.path().string());
    }
    return log;
}

// Whether that log file has the log line (after its time prefix).
bool LogFileHas(const Sandbox& box, const std::string& line) {
    const std::vector<std::string> lines = LogLinesOf(LogFileOf(box));
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.substr(12) == line; });
}

// A finished write-back on an 80x24 console: the RESULT line and a banner of its own (black on cyan, not the PASS
// green) say that the NV data is back and the release is not, and the next step is the update, never a restart; the
// device holds its NV data again.
TEST(ConsoleRun, AWriteBackEndsOnNVBackNotPass) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    Sandbox box;
    const std::map<std::string, std::string> original = ReadNV(box, "ZQ0001");
    const std::string name = "20261216-140509_ZQ0001";
    const std::string folder = WriteKeptFolder(box, name, "2026-12-16T14:05:09+01:00", original);
    WriteFile(box.PartitionPath("ZQ0001", "efs"), std::string(original.at("efs").size(), '\0'));
    Console console(box, ConsoleRunScript(box, {"restore-nv", name}), 80, 24);
    ASSERT_TRUE(console.started());
    console.WaitFor(kContinueLine, 120);
    console.Press("Enter");
    const std::string screen = console.WaitFor("to EXIT", 240);
    const std::string coloured = console.ScreenWithColours();
    KeepScreen("restore-nv-back", screen);
    EXPECT_TRUE(LogFileHas(
        box, "RESULT: PASS device ZQ0001: NV data written back; the release is not on it: run the update again"));
    for (const std::string& line :
         {std::string(" NV BACK  device ZQ0001: the release is not on it"),
          " NV data written back from nv_unrestored\\" + name, std::string(" next: run the update again")}) {
        EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
    }
    EXPECT_EQ(screen.find("restart the device"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(" PASS  "), std::string::npos) << screen;
    EXPECT_NE(coloured.find("\x1b[106m"), std::string::npos) << coloured;  // bright cyan background
    EXPECT_EQ(coloured.find("\x1b[102m"), std::string::npos) << coloured;  // not the PASS green
    console.Press("Enter");
    EXPECT_NE(console.WaitFor("run-ended", 60).find("run-ended 0"), std::string::npos);
    EXPECT_EQ(ReadNV(box, "ZQ0001"), original);
}

// restore-nv without a folder while twenty folders wait, on an 80x24 console: the line that says to name one comes
// first, then as many folders as fit and one line that counts the rest, then the RESULT line, all on the screen at
// once; no usage text, no banner, nothing run on the device; the log file names every folder.
TEST(ConsoleRun, SeveralWaitingFoldersFitTheWindow) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    Sandbox box;
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) {
        names.push_back(platform::Format("20261216-1405%02d_ZQ%04d", i, i + 1));
        MakeKeptFolder(box, names.back(), platform::Format("ZQ%04d", i + 1), {{"efs.img", "x"}});
    }
    Console console(box, ConsoleRunScript(box, {"restore-nv"}), 80, 24);
    ASSERT_TRUE(console.started());
    // Alone in its console, the program keeps the window open: the screen is judged before and after that Enter.
    const std::string screen = console.WaitFor(kHoldLine, 120);
    KeepScreen("restore-nv-several", screen);
    console.Press("Enter");
    EXPECT_NE(console.WaitFor("run-ended", 60).find("run-ended 2"), std::string::npos);
    const std::vector<std::string> lines = ScreenLines(screen);
    auto at = [&lines](const std::string& text) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
        }
        return -1;
    };
    const int choose = at("several folders wait: name one: zq_downloader.exe restore-nv FOLDER");
    const int first = at("  " + names[0] + "  serial ZQ0001, saved 2026-12-16T14:05:09+00:00");
    const int last = at("  " + names[13] + "  serial ZQ0014, saved ");
    const int more = at("  ... and 6 more: the log file lists every folder");
    const int result = at("RESULT: FAIL (exit status 2): several folders wait: name one: ");
    EXPECT_GE(choose, 0) << "the screen scrolled\n" << screen;
    EXPECT_EQ(first, choose + 1) << screen;
    EXPECT_EQ(last, first + 13) << screen;
    EXPECT_EQ(more, last + 1) << screen;
    EXPECT_GT(result, more) << screen;
    EXPECT_EQ(at(names[14]), -1) << screen;
    for (const char* absent : {"usage", "no device", "FAIL  "}) {
        EXPECT_EQ(screen.find(absent), std::string::npos) << absent << "\n" << screen;
    }
    EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
    EXPECT_TRUE(LogFileHas(
        box, "RESULT: FAIL (exit status 2): several folders wait: name one: zq_downloader.exe restore-nv FOLDER"));
    const std::string log = LogFileOf(box);
    for (const std::string& name : names) {
        EXPECT_NE(log.find("nv_unrestored\\" + name + ": serial "), std::string::npos) << name << "\n" << log;
    }
}

// Ctrl+C at a confirmation ends the run with its RESULT line, the exit prompt and exit status 2, and nothing written:
// the update's confirmation, and that of a write-back (whose folder still waits afterwards).
TEST(ConsoleRun, CtrlCAtAConfirmationEndsWithAResult) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    struct Row {
        std::string label;
        std::vector<std::string> args;  // {release} is the release folder
    } rows[] = {
        {"update", {"update", "{release}"}},
        {"restore_nv", {"restore-nv", "20261216-140509_ZQ0001"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Sandbox box({}, row.label);
        const std::map<std::string, std::string> before = ReadNV(box, "ZQ0001");
        MakeKeptFolder(box, "20261216-140509_ZQ0001", "ZQ0001",
                       {{"efs.img", std::string(before.at("efs").size(), 'k')}});
        std::vector<std::string> args = row.args;
        for (std::string& arg : args) {
            if (arg == "{release}") arg = Dos(box.release());
        }
        // Ctrl+C reaches the whole foreground group: the shell that runs the program goes on to say how it ended.
        const std::string script = ConsoleScriptStart(box) + "trap true INT\n" + WineCommand(box, args) +
                                   "\necho \"run-ended $?\"\nsleep 60\n";
        Console console(box, script, 80, 24);
        ASSERT_TRUE(console.started());
        std::string screen = console.WaitFor(kContinueLine, 120);
        ASSERT_NE(screen.find(kContinueLine), std::string::npos) << screen;
        console.Press("C-c");
        screen = console.WaitFor("to EXIT", 60);
        KeepScreen("ctrl-c-" + row.label, screen);
        EXPECT_NE(screen.find("\n stopped by the operator: nothing was written\n"), std::string::npos) << screen;
        console.Press("Enter");
        EXPECT_NE(console.WaitFor("run-ended", 60).find("run-ended 2"), std::string::npos);
        EXPECT_TRUE(LogFileHas(box,
                               "RESULT: FAIL (exit status 2) device ZQ0001: stopped by the operator: nothing "
                               "was written"));
        EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
        EXPECT_EQ(ReadNV(box, "ZQ0001"), before);
        EXPECT_FALSE(Exists(box.work() + "/nv_unrestored/written-back.txt"));
    }
}

// An attended wait without a device is never silent: the hint after 10 s, then every 30 s with the time waited.
TEST(DeviceWaitSays, TheConnectHintRepeatsWithTheTimeWaited) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    SandboxOptions options;
    options.makeDevice = false;
    Sandbox box(options);
    Console console(box, ConsoleRunScript(box, {"update", Dos(box.release())}), 200, 40);
    ASSERT_TRUE(console.started());
    const std::string hint = "still no device after 1 min: connect the device by USB in fastboot mode";
    const std::string screen = console.WaitFor(hint, 120);
    const std::vector<std::string> lines = LogLinesOf(screen);
    std::vector<std::string> hints;
    for (const std::string& line : lines) {
        if (line.find("connect the device") != std::string::npos) hints.push_back(line.substr(12));
    }
    EXPECT_EQ(hints, (std::vector<std::string>{"connect the device by USB in fastboot mode",
                                               "still no device after 30 s: connect the device by USB in fastboot mode",
                                               hint}))
        << screen;
}

// A flow word that selects no flow is said before the device wait; the run still waits for the device and its
// confirmation, then ends with the supported commands, and writes nothing.
TEST(DeviceWaitSays, AnUnknownFlowWordIsSaidBeforeTheWait) {
    Sandbox box;
    RunResult run = box.Run({{"udpate", Dos(box.release())}});
    EXPECT_EQ(run.exitCode, 2) << run.out;
    const std::vector<std::string> lines = run.Lines();
    auto at = [&lines](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
    const auto said = at(NotAFlowWordLine("udpate"));
    EXPECT_LT(said, at("start to scan device...")) << run.out;
    EXPECT_LT(at("start to scan device..."), at(kContinueLine)) << run.out;
    EXPECT_TRUE(run.Has("unsupported command: " + Dos(box.program()) + " udpate " + Dos(box.release()))) << run.out;
    EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
}

// ---- the station's table of a shift ----

// A shift of thirty devices on an 80x24 console: they arrive one after another, one is held (its update broke off
// after the NV save), one fails untouched (an old bootloader) and is re-plugged and fails again. Every row keeps the
// place of its device's arrival on every screen (position N is ZQ00NN), the HOLD and FAIL rows never leave the
// screen once shown, their details begin with the next step, no line wraps, and the summary counts devices. Only the
// table's own lines are judged (TableLinesOnScreen): the log lines above it and a line another program printed onto
// the console are not the table's.
TEST(StationScreen, ThirtyDevicesKeepTheirPlacesThroughAShift) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    Sandbox box;
    // The slot-B device is updated into slot a; this fault breaks off its stage 2 only.
    box.WriteFaults(
        {"fastboot flash a_hyp *\t1\tWriting 'a_hyp'    FAILED (remote: 'injected fault')\\r\\n"
         "fastboot: error: Command failed\\r\\n"});
    for (int n = 2; n <= 30; ++n) {
        char serial[16];
        std::snprintf(serial, sizeof(serial), "ZQ%04d", n);
        box.AddDevice(DeviceOptions{serial}.WithVersion(n == 9 ? "0.4" : "0.9").WithSlot(n == 17 ? "B" : "A"));
        WriteFile(box.device() + "/devices/" + serial + "/appear-at", std::to_string(2 * n) + "\n");
    }
    Console console(box, ConsoleRunScript(box, {"station", "update", Dos(box.release()), "--jobs", "4"}), 80, 24);
    ASSERT_TRUE(console.started());
    const std::string plugged = box.device() + "/devices/ZQ0009/unplugged";
    std::optional<std::chrono::steady_clock::time_point> unpluggedAt;
    bool replugged = false, holdSeen = false, failSeen = false;
    std::string screen, midShift;
    for (int i = 0; i < 600 * 5; ++i) {
        screen = console.StillScreen();
        if (!TableDrawnWhole(TableLinesOnScreen(screen))) continue;
        const std::string table = TableOnScreen(screen);
        for (const std::string& line : TableLinesOnScreen(screen)) {
            // The table's lines never wrap: a wrapped row would fill the whole width.
            EXPECT_LT(ScreenColumns(line), 80u) << line;
            int position = 0, number = 0;
            if (std::sscanf(line.c_str(), "%d ZQ%d", &position, &number) == 2) {
                EXPECT_EQ(position, number) << line;
            }
            if (line.find(" ZQ0017    HOLD") != std::string::npos) {
                // The detail leads with the step, whole; an 80-column row is cut after it.
                EXPECT_TRUE(std::regex_search(line, std::regex("  HOLD - DO NOT UNPLUG +[0-9:]+  RESTORE-NV OR UPDATE "
                                                               "AGAIN: kept$")))
                    << line;
            }
            if (line.find(" ZQ0009    FAIL ") != std::string::npos) {
                EXPECT_NE(line.find("  FLASH IT ALONE: old bootloader"), std::string::npos) << line;
            }
        }
        const bool hold = table.find(" ZQ0017    HOLD - DO NOT UNPLUG") != std::string::npos;
        const bool fail = table.find(" ZQ0009  ") != std::string::npos;
        EXPECT_TRUE(hold || !holdSeen) << screen;
        EXPECT_TRUE(fail || !failSeen) << screen;
        holdSeen = holdSeen || hold;
        failSeen = failSeen || table.find(" ZQ0009    FAIL ") != std::string::npos;
        if (midShift.empty() && holdSeen && table.find(" queued ") != std::string::npos) midShift = screen;
        // The re-plug of the failed device: away for a few polls, then back for another run.
        if (failSeen && !unpluggedAt && !replugged) {
            WriteFile(plugged, "");
            unpluggedAt = std::chrono::steady_clock::now();
        }
        if (unpluggedAt && std::chrono::steady_clock::now() - *unpluggedAt > std::chrono::seconds(6)) {
            fs::remove(plugged);
            unpluggedAt.reset();
            replugged = true;
        }
        // Thirty runs and the re-plugged device's second one are in the record.
        const std::string record = box.work() + "/station/runs.csv";
        const std::string recorded = Exists(record) ? ReadFile(record) : std::string();
        if (replugged && std::count(recorded.begin(), recorded.end(), '\n') >= 32) {
            screen = console.WaitFor("PASS 28  FAIL 2 (HOLD 1)  not flashed 0", 10);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    KeepScreen("station-mid-shift", midShift);
    KeepScreen("station-end-of-shift", screen);
    // The states in the verdict's colours: PASS on green, FAIL on red, HOLD on yellow.
    const std::string coloured = console.ScreenWithColours();
    KeepScreen("station-end-of-shift-escapes", coloured);
    for (const char* background : {"102m", "101m", "103m"}) {
        EXPECT_NE(coloured.find(background), std::string::npos) << background << "\n" << coloured;
    }
    const std::string table = TableOnScreen(screen);
    ASSERT_NE(table.find("PASS 28  FAIL 2 (HOLD 1)  not flashed 0"), std::string::npos) << screen;
    EXPECT_NE(table.find("  # SERIAL    STATE"), std::string::npos) << screen;
    // Places 1-5, 11-15 and 21-25, all PASS, gave way as groups; 6-10 hold the FAIL row and 16-20 the HOLD row, and
    // stay.
    EXPECT_NE(table.find("\n+15 PASS not shown\n"), std::string::npos) << screen;
    EXPECT_EQ(table.find("  1 ZQ0001  "), std::string::npos) << screen;
    EXPECT_EQ(table.find(" 11 ZQ0011  "), std::string::npos) << screen;
    EXPECT_EQ(table.find(" 21 ZQ0021  "), std::string::npos) << screen;
    EXPECT_NE(table.find("  6 ZQ0006  "), std::string::npos) << screen;
    EXPECT_NE(table.find(" 30 ZQ0030  "), std::string::npos) << screen;

    // The stop: Enter asks, the second Enter stops; the summary names the devices waiting for a person.
    console.Press("Enter");
    screen = console.WaitFor("press Enter again to stop", 30);
    console.Press("Enter");
    screen = console.WaitFor(kHoldLine, 120);
    KeepScreen("station-stopped", screen);
    // The stop line, wrapped on the screen, is whole in the station's log: why the exit status is 2, each device's
    // action, HOLD first.
    std::string stationLog;
    for (const auto& entry : fs::directory_iterator(box.work() + "/logs"))
        stationLog += ReadFile(entry.path().string());
    EXPECT_NE(stationLog.find("; exit status 2, waiting for action: ZQ0017: restore-nv or update again; ZQ0009: "
                              "flash it alone\r\n"),
              std::string::npos)
        << stationLog;
    KeepScreen("station-runs-csv", ReadFile(box.work() + "/station/runs.csv"));
    console.Press("Enter");
    screen = console.WaitFor("run-ended", 60);
    EXPECT_NE(screen.find("run-ended 2"), std::string::npos) << screen;
}

}  // namespace
}  // namespace e2e
