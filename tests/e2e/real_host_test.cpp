// What a factory host adds to the virtual device's defaults: the device's download limit, a host tool that cannot
// start, paths the host tool cannot open, boards that share a serial. Each case states what the tools received
// through the journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "flow_support.h"
#include "harness.h"
#include "messages.h"

namespace e2e {
namespace {

std::size_t countOf(const std::vector<std::string>& list, const std::string& item) {
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), item));
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The lines of the station's runs.csv after its header.
std::vector<std::string> recordLines(const Sandbox& box) {
    const std::string path = box.work() + "/station/runs.csv";
    if (!Exists(path)) return {};
    std::vector<std::string> lines = linesOf(ReadFile(path));
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

// The record line of the serial with that result, or an empty text.
std::string recordOf(const Sandbox& box, const std::string& serial, const std::string& result) {
    for (const std::string& line : recordLines(box)) {
        if (line.find("," + serial + ",") != std::string::npos && line.find("," + result + ",") != std::string::npos) {
            return line;
        }
    }
    return std::string();
}

// Device folders (boards) of the journal's device commands.
std::vector<std::string> boardsAddressed(const Sandbox& box) {
    std::vector<std::string> boards;
    for (const vdev::JournalEntry& e : box.Journal()) {
        if (!e.serial.empty() && std::find(boards.begin(), boards.end(), e.serial) == boards.end()) {
            boards.push_back(e.serial);
        }
    }
    return boards;
}

// A board that reports another board's serial: its own device folder, with a `serial` file.
void addBoard(const Sandbox& box, const std::string& folder, const std::string& serial) {
    DeviceOptions board;
    board.serial = folder;
    box.AddDevice(board);
    WriteFile(box.device() + "/devices/" + folder + "/serial", serial + "\n");
}

// A station row of the serial that reads NOT RUN with the reason, and the detail that follows it.
bool rowSaysNotUnique(const RunResult& run, const std::string& serial, const std::string& after) {
    for (const std::string& line : run.Lines()) {
        if (line.rfind(serial + " ", 0) == 0 && line.find(" NOT RUN ") != std::string::npos &&
            line.find("serial not unique: flash this device alone" + after) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The lists' "-S 128M" becomes the device's own limit when it is smaller, in both flows; a query that fails or a
// limit at least that large leaves the lists as written; without the mend the device refuses the piece.
TEST(DownloadLimit, ListsFollowTheDevicesLimit) {
    const std::string refusedQuery =
        "fastboot getvar max-download-size\t0\tgetvar:max-download-size FAILED (remote: 'Partition is not "
        "existed')\\r\\nFinished. Total time: 0.001s\\r\\n";
    struct Row {
        const char* label;
        const char* flow;
        std::string limit;  // device file max-download-size; empty: none
        std::string fault;
        std::string piece;  // the -S the system image is flashed with
        int exitCode;
        std::string line;  // the log line about the limit; empty: none
    } rows[] = {
        {"all_64M", "all", "0x4000000", "", "64M", 0,
         "the device accepts at most 64 MiB per transfer: system_sys is sent in pieces of that size"},
        {"update_512K", "update", "524288", "", "512K", 0,
         "the device accepts at most 512 KiB per transfer: system_sys is sent in pieces of that size"},
        {"update_none", "update", "", "", "128M", 0, ""},
        {"all_large", "all", "0x10000000", "", "128M", 0, ""},
        // The query refused: today's lists, and a device that takes no piece above 512 KiB refuses the 1 MiB image.
        {"all_refused", "all", "524288", refusedQuery, "128M", 2, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Sandbox box({}, row.label);
        if (!row.limit.empty()) WriteFile(box.device() + "/devices/ZQ0001/max-download-size", row.limit + "\n");
        if (!row.fault.empty()) box.WriteFaults({row.fault});
        RunResult run = box.Run({{row.flow, Dos(box.release())}});
        EXPECT_EQ(run.exitCode, row.exitCode) << run.out;

        const std::string slot = std::string(row.flow) == "all" ? "a" : "b";
        const std::string image = Dos(box.release()) + "\\images\\linux\\ramdisk.img";
        const std::string flashed = "flash " + slot + "_system_sys -S " + row.piece + " " + image;
        const std::vector<std::string> commands = box.FlowCommands();
        EXPECT_EQ(countOf(commands, "getvar max-download-size"), 1u) << Show(commands);
        const auto query = std::find(commands.begin(), commands.end(), "getvar max-download-size");
        const auto firstFlash = std::find_if(commands.begin(), commands.end(),
                                             [](const std::string& c) { return c.rfind("flash ", 0) == 0; });
        EXPECT_LT(query - commands.begin(), firstFlash - commands.begin()) << "asked before the first flash";
        EXPECT_EQ(countOf(commands, flashed), 1u) << Show(commands);
        EXPECT_TRUE(run.Has("fastboot.exe " + flashed)) << run.out;
        if (row.line.empty()) {
            EXPECT_EQ(run.out.find("per transfer"), std::string::npos) << run.out;
        } else {
            EXPECT_TRUE(run.Has(row.line)) << run.out;
        }
        if (row.exitCode == 0) {
            EXPECT_TRUE(
                box.PartitionHoldsImage("ZQ0001", slot + "_system_sys", box.release() + "/images/linux/ramdisk.img"));
        } else {
            EXPECT_EQ(commands.back(), flashed) << "the refused piece ends the list";
            EXPECT_TRUE(run.Has(FailResultLine(
                2, "ZQ0001",
                "flash a_system_sys: device said 'Requested download size is more than max allowed'; re-plug to "
                "retry; command: flash a_system_sys -S 128M " +
                    image)))
                << run.out;
        }
    }
}

// Every run names the host tool it runs, right after the header: its own version line and its full path.
TEST(HostToolCheck, LogHeaderNamesTheHostTool) {
    Sandbox box;
    RunResult run = box.Run({{"all", Dos(box.release())}});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const std::vector<std::string> lines = run.Lines();
    ASSERT_GT(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[4],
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

// A placeholder serial, and a serial that two boards report, are never flashed by a station: their rows and
// runs.csv say NOT RUN, the unique device beside them is flashed, and the station does not end as all passed.
TEST(StationSerials, PlaceholderAndSharedSerialsAreNotFlashed) {
    Sandbox box;
    DeviceOptions placeholder;
    placeholder.serial = "0123456789ABCDEF";
    box.AddDevice(placeholder);
    addBoard(box, "BOARD1", "ZQ0009");
    addBoard(box, "BOARD2", "ZQ0009");
    RunOptions options({"station", "update", Dos(box.release())});
    options.input = "\n";
    options.inputWhen = [&box](const std::string&) { return recordLines(box).size() >= 3; };
    options.timeoutSeconds = 300;
    RunResult run = box.Run(options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_EQ(boardsAddressed(box), std::vector<std::string>{"ZQ0001"}) << "only the unique device is flashed";
    EXPECT_NE(recordOf(box, "ZQ0001", "PASS"), "") << Show(recordLines(box));
    for (const std::string serial : {"0123456789ABCDEF", "ZQ0009"}) {
        SCOPED_TRACE(serial);
        const std::string record = recordOf(box, serial, "NOT RUN");
        EXPECT_NE(record.find(",serial not unique: flash this device alone,"), std::string::npos)
            << Show(recordLines(box));
        EXPECT_TRUE(rowSaysNotUnique(run, serial, "")) << run.out;
    }
    EXPECT_EQ(recordLines(box).size(), 3u) << "one line per device";
}

// A second board with the same serial, plugged in while the first one's run is under way, and one process per
// device: the run's device is missing from the polls while a command holds it and the other board is listed in its
// place. Once the run ends the row says the serial is not unique instead of PASS, and no run starts for it.
TEST(StationSerials, SecondBoardWithTheSerialDuringARun) {
    Sandbox box;
    WriteFile(box.device() + "/usb-model", "100\n");
    WriteFile(box.device() + "/transfer-rate", "250K\n");  // each 1 MiB transfer holds its device 4 s
    addBoard(box, "ZQ0001-2", "ZQ0001");
    WriteFile(box.device() + "/devices/ZQ0001-2/appear-at", "6\n");
    RunOptions options({"station", "update", Dos(box.release())});
    options.input = "\n";
    auto recorded = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    options.inputWhen = [&box, recorded](const std::string&) {
        const auto now = std::chrono::steady_clock::now();
        if (!*recorded && recordLines(box).size() >= 2) *recorded = now;
        return *recorded && now - **recorded > std::chrono::seconds(4);  // polls after the run: no run for it
    };
    options.timeoutSeconds = 400;
    RunResult run = box.Run(options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    // The run's own result depends on timing: while a station poll holds the first board, a pinned command of the
    // shared serial can open the second one (the very risk this flags), and the write-back's read-back then fails the
    // run. Either way the run has its line, and the serial is flagged once the run has ended.
    const bool passed = !recordOf(box, "ZQ0001", "PASS").empty();
    EXPECT_TRUE(passed || !recordOf(box, "ZQ0001", "FAIL").empty()) << Show(recordLines(box));
    EXPECT_NE(recordOf(box, "ZQ0001", "NOT RUN"), "") << Show(recordLines(box));
    EXPECT_EQ(recordLines(box).size(), 2u) << Show(recordLines(box));
    EXPECT_TRUE(rowSaysNotUnique(run, "ZQ0001", passed ? "; last run PASS" : "")) << run.out;
    EXPECT_EQ(run.out.find("PASS, back in fastboot mode"), std::string::npos) << run.out;
    int runs = 0;
    for (const std::string& line : run.Lines())
        runs += line.rfind("ZQ0001 ", 0) == 0 && line.find(" starting") != std::string::npos;
    EXPECT_LE(runs, 1) << run.out;
}

// A pinned unattended run of a placeholder serial is refused before any device command; the attended program,
// with exactly that one device attached, flashes it.
TEST(StationSerials, PinnedRunOfAPlaceholderIsRefused) {
    SandboxOptions options;
    options.device.serial = "0123456789ABCDEF";
    Sandbox box(options);
    RunResult pinned = box.Run({{"all", Dos(box.release()), "--serial", "0123456789ABCDEF"}});
    EXPECT_EQ(pinned.exitCode, 2) << pinned.out;
    const std::string line =
        "device 0123456789ABCDEF: serial not unique: flash this device alone; nothing was written to the device";
    EXPECT_TRUE(pinned.Has(line)) << pinned.out;
    EXPECT_TRUE(pinned.Has(FailResultLine(2, "", line))) << pinned.out;
    EXPECT_TRUE(box.Journal().empty());

    RunResult attended = box.Run({{"all", Dos(box.release())}});
    EXPECT_EQ(attended.exitCode, 0) << attended.out;
    EXPECT_EQ(boardsAddressed(box), std::vector<std::string>{"0123456789ABCDEF"});
}

// While its only device runs, the station polls every 3 s, not every second; the run needs one device list of its
// own, since its device is listed at once.
TEST(StationPolls, SparserWhileEveryDeviceRuns) {
    Sandbox box;
    WriteFile(box.device() + "/transfer-rate", "250K\n");  // each 1 MiB transfer takes 4 s
    RunOptions options({"station", "update", Dos(box.release())});
    options.input = "\n";
    options.inputWhen = [&box](const std::string&) { return recordLines(box).size() >= 1; };
    options.timeoutSeconds = 300;
    RunResult run = box.Run(options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const std::string station = Dos(box.work());  // the station polls from its working folder
    const std::string runFolder = station + "\\station\\ZQ0001";
    const std::vector<vdev::JournalEntry> journal = box.Journal();
    std::size_t first = journal.size(), last = 0;
    int ownPolls = 0;
    for (std::size_t i = 0; i < journal.size(); ++i) {
        if (journal[i].cwd != runFolder) continue;
        first = std::min(first, i);
        last = i;
        ownPolls += journal[i].args == std::vector<std::string>{"devices"};
    }
    EXPECT_EQ(ownPolls, 1);
    int stationPolls = 0;
    for (std::size_t i = first; i < last; ++i) {
        stationPolls += journal[i].cwd == station && journal[i].args == std::vector<std::string>{"devices"};
    }
    const std::string record = recordOf(box, "ZQ0001", "PASS");
    ASSERT_NE(record, "");
    // elapsed_seconds: the ninth field.
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (std::size_t comma; (comma = record.find(',', at)) != std::string::npos; at = comma + 1) {
        fields.push_back(record.substr(at, comma - at));
    }
    ASSERT_GT(fields.size(), 8u);
    const double elapsed = std::stod(fields[8]);
    EXPECT_GT(elapsed, 12.0) << "the transfers alone take longer";
    EXPECT_LE(stationPolls, elapsed / 3 + 2) << "polls during a run of " << elapsed << " s";
    EXPECT_GE(stationPolls, 2) << "arrivals are still looked for";
}

}  // namespace
}  // namespace e2e
