// The release's requirements (android-info.txt) end to end: both flows ask the device what the file names before
// they save or change anything, a device that does not fit receives nothing, and the station shows such a device as
// FAIL and leaves it alone on a re-plug. What the device was asked and what reached it is read from the journal.
#include <gtest/gtest.h>

#include <algorithm>

#include "flow_support.h"
#include "harness.h"
#include "messages.h"

namespace e2e {
namespace {

const std::string kNothingWritten = "nothing was written to the device";
const std::string kMisfitStep = "use the release made for this device";
const std::string kNoFileLine = "no android-info.txt: the release is not checked against the device";

void WriteVars(const Sandbox& box, const std::string& serial, const std::string& vars) {
    WriteFile(box.device() + "/devices/" + serial + "/vars", vars);
}

std::vector<std::string> LinesWith(const RunResult& run, const std::string& prefix) {
    std::vector<std::string> lines;
    for (const std::string& line : run.Lines()) {
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
}

bool AnyCommandStartsWith(const std::vector<std::string>& commands, const std::string& prefix) {
    return std::any_of(commands.begin(), commands.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// Each kind of line, fitting and not, in both flows. A device that does not fit was asked its variables and got
// nothing else: no NV save, no device change; one that fits is flashed as without the file.
TEST(ReleaseFit, EachKindOfRequirementFitsOrStopsTheFlow) {
    const std::string vars = "product: ZQ100\nversion-bootloader: 0.9.3\n";
    struct Row {
        std::string name, word, info;
        std::vector<std::string> asked;  // getvar variables of the requirements, in order
        std::vector<std::string> unmet;  // the lines that say why; empty: it fits
    } rows[] = {
        {"update_board_fits", "update", "# ZQ100 and ZQ101 only\nrequire board=ZQ100|ZQ101\n", {"product"}, {}},
        {"update_board_misfit",
         "update",
         "require board=ZQ200|ZQ201\n",
         {"product"},
         {"the release does not fit device ZQ0001: requires board ZQ200|ZQ201, the device says ZQ100"}},
        {"all_prefix_fits", "all", "require version-bootloader=0.8*|0.9*\n", {"version-bootloader"}, {}},
        {"all_prefix_misfit",
         "all",
         "require version-bootloader=0.9.30*\n",
         {"version-bootloader"},
         {"the release does not fit device ZQ0001: requires version-bootloader 0.9.30*, the device says 0.9.3"}},
        {"update_reject_other", "update", "reject board=ZQ1000\n", {"product"}, {}},
        {"all_reject_hit",
         "all",
         "reject board=ZQ1*\n",
         {"product"},
         {"the release does not fit device ZQ0001: rejects board ZQ1*, the device says ZQ100"}},
        {"update_partition_fits", "update", "require partition-exists=efs\n", {"partition-size:efs"}, {}},
        {"all_partition_missing",
         "all",
         "require partition-exists=modem_c\n",
         {"partition-size:modem_c"},
         {"the release does not fit device ZQ0001: requires partition modem_c, the device refused getvar "
          "partition-size:modem_c ('Partition is not existed')"}},
        // A variable the device does not know: the refusal is its answer. Both unmet lines are named, and product,
        // asked by two lines, is asked once.
        {"update_refused_and_board",
         "update",
         "require version-baseband=M1\nrequire board=ZQ9\nreject board=ZQ100\n",
         {"version-baseband", "product"},
         {"the release does not fit device ZQ0001: requires version-baseband M1, the device refused getvar "
          "version-baseband ('Partition is not existed')",
          "the release does not fit device ZQ0001: requires board ZQ9, the device says ZQ100",
          "the release does not fit device ZQ0001: rejects board ZQ100, the device says ZQ100"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox box({}, row.name);
        WriteVars(box, "ZQ0001", vars);
        WriteFile(box.release() + "/android-info.txt", row.info);
        RunResult run = box.Run({{row.word, Dos(box.release())}});
        const bool fits = row.unmet.empty();
        EXPECT_EQ(run.exitCode, fits ? 0 : 2) << run.out;
        EXPECT_EQ(LinesWith(run, "the release does not fit device "), row.unmet) << run.out;
        const FlowParts parts = SplitFlow(box, row.word == "all" ? Flow::Full : Flow::Update);
        std::vector<std::string> asked;
        for (const std::string& query : parts.queries) {
            for (const std::string& variable : row.asked) {
                if (query == "getvar " + variable) asked.push_back(variable);
            }
        }
        EXPECT_EQ(asked, row.asked) << Show(parts.queries);
        EXPECT_FALSE(run.Has(kNoFileLine));
        if (fits) {
            EXPECT_EQ(run.Count("the release fits device ZQ0001: 1 requirement of android-info.txt met"), 1) << run.out;
            EXPECT_EQ(parts.stage2.size(), 12u);
        } else {
            EXPECT_TRUE(run.Has(kNothingWritten)) << run.out;
            EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
            EXPECT_TRUE(parts.save.empty()) << Show(parts.save);
            EXPECT_TRUE(ElapsedLineBeforePrompt(run));
            EXPECT_TRUE(run.Has(FailResultLine(2, "ZQ0001", row.unmet.front() + "; " + kMisfitStep))) << run.out;
        }
    }
}

// A query that fails is no answer: the flow stops as for a misfit, and says that the fit could not be checked. A
// file with a line that is not understood stops the flow before any question. Without the file the flow goes on and
// says that the release was not checked against the device.
TEST(ReleaseFit, FailedQueriesBadFilesAndNoFile) {
    struct Row {
        std::string name, word, info, fault;
        int exitCode;
        std::vector<std::string> lines;
    } rows[] = {
        {"update_query_fails",
         "update",
         "require board=ZQ100\n",
         "fastboot getvar product\t1\tfastboot: error: no device\\r\\n",
         2,
         {"the release cannot be checked against device ZQ0001: requires board ZQ100, getvar product failed: exit "
          "status 1",
          kNothingWritten}},
        {"all_bad_line",
         "all",
         "require board=ZQ100\nrequire board ZQ100\n",
         "",
         2,
         {"android-info.txt line 2: require needs NAME=VALUE: require board ZQ100", kNothingWritten}},
        {"update_no_file", "update", "", "", 0, {kNoFileLine}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox box({}, row.name);
        WriteVars(box, "ZQ0001", "product: ZQ100\n");
        if (!row.info.empty()) WriteFile(box.release() + "/android-info.txt", row.info);
        if (!row.fault.empty()) box.WriteFaults({row.fault});
        // Unattended, so that the flow's own check is what finds a bad file (an attended run checks the file before
        // the device wait).
        RunResult run = box.Run({{row.word, Dos(box.release()), "--serial", "ZQ0001"}});
        EXPECT_EQ(run.exitCode, row.exitCode) << run.out;
        ExpectLinesInOrder(run, row.lines);
        if (row.exitCode != 0) {
            EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
            EXPECT_FALSE(AnyCommandStartsWith(box.FlowCommands(), "fetch"));
            EXPECT_TRUE(run.Has(FailResultLine(
                2, "ZQ0001", row.lines.front() + (row.fault.empty() ? kFreshReleaseStep : "; re-plug to retry"))))
                << run.out;
        } else {
            EXPECT_EQ(SplitFlow(box, Flow::Update).stage2.size(), 12u);
        }
    }
}

// A control character in the requirements file (a lone CR line end that joins a reject line with the next, a NUL) is
// an error of the file, named by its line and its code: `check` reports it, and both flows refuse the file before they
// ask the device anything, so a board the release rejects receives nothing. No log line carries the character.
TEST(ReleaseFit, AControlCharacterRefusesTheFile) {
    struct File {
        std::string name, info, line;
    } files[] = {
        {"lone_cr", "reject board=ZQ200\rrequire board=ZQ100\n",
         "android-info.txt line 1: a control character (0x0D) in the line: the file must be plain text"},
        {"nul", std::string("reject board=ZQ200") + '\0' + "x\n",
         "android-info.txt line 1: a control character (0x00) in the line: the file must be plain text"},
    };
    struct Form {
        std::string name;
        std::vector<std::string> args;  // after the release folder
        std::string word;               // the flow, empty for check
    } forms[] = {
        {"check", {}, ""},
        {"all_pinned", {"--serial", "ZQ0001"}, "all"},
        {"update_pinned", {"--serial", "ZQ0001"}, "update"},
        {"update_bench", {}, "update"},
    };
    for (const File& file : files) {
        for (const Form& form : forms) {
            SCOPED_TRACE(file.name + "_" + form.name);
            Sandbox box({}, file.name + "_" + form.name);
            WriteVars(box, "ZQ0001", "product: ZQ200\n");
            WriteFile(box.release() + "/android-info.txt", file.info);
            std::vector<std::string> args = {form.word.empty() ? "check" : form.word, Dos(box.release())};
            args.insert(args.end(), form.args.begin(), form.args.end());
            RunResult run = box.Run({args});
            EXPECT_EQ(run.exitCode, 2) << run.out;
            EXPECT_EQ(run.Count(file.line), 1) << run.out;
            for (const std::string& line : run.Lines()) {
                EXPECT_FALSE(std::any_of(line.begin(), line.end(), [](char c) {
                    return static_cast<unsigned char>(c) < 0x20 && c != '\t';
                })) << line;
            }
            // Nothing reached the device: not even the question of its board.
            EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
            EXPECT_FALSE(AnyCommandStartsWith(box.FlowCommands(), "getvar product")) << Show(box.FlowCommands());
            if (form.args.empty()) {
                // `check`, and a bench run's release check before the device wait.
                EXPECT_TRUE(run.Has("release not OK: 1 problem")) << run.out;
                EXPECT_EQ(box.Journal().size(), 0u);
            } else {
                ExpectLinesInOrder(run, {file.line, kNothingWritten});
                EXPECT_FALSE(AnyCommandStartsWith(box.FlowCommands(), "fetch"));
            }
            if (!form.word.empty()) {
                EXPECT_TRUE(
                    run.Has(FailResultLine(2, form.args.empty() ? "" : "ZQ0001", file.line + kFreshReleaseStep)))
                    << run.out;
            }
        }
    }
}

// The manifest covers the requirements file: a requirements file changed after the manifest was written (a board
// added by hand on the factory PC) is refused like a changed image, before the device is asked anything.
TEST(ReleaseFit, TheManifestCoversTheRequirementsFile) {
    SandboxOptions options;
    options.releaseManifest = true;
    Sandbox box(options);
    WriteVars(box, "ZQ0001", "product: ZQ200\n");
    const std::string info = box.release() + "/android-info.txt";
    WriteFile(info, "require board=ZQ100\n");
    ASSERT_EQ(box.Run({{"manifest", Dos(box.release()), "--force"}}).exitCode, 0);
    WriteFile(info, "require board=ZQ100|ZQ200\n");
    RunResult run = box.Run({{"update", Dos(box.release()), "--serial", "ZQ0001"}});
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_TRUE(run.Has("android-info.txt does not match SHA256SUMS")) << run.out;
    EXPECT_TRUE(run.Has("nothing was flashed: the release does not match SHA256SUMS")) << run.out;
    EXPECT_FALSE(AnyCommandStartsWith(box.FlowCommands(), "getvar product"));
    EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
}

}  // namespace
}  // namespace e2e
