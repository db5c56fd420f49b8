// The device folder machinery shared by all tools: device addressing, the device list script, fault rules and the
// journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "journal.h"
#include "vdev_test_support.h"

namespace vdevtest {
namespace {

TEST(Addressing, FastbootDeviceThenAndroidSerialThenFirstDevice) {
    struct Case {
        std::optional<std::string> fastbootDevice, androidSerial;
        int exit;
        std::string err;
        std::string journalSerial;
    };
    const std::string f = "Finished. Total time: 0.001s\r\n";
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0, "version: 1.1\r\n" + f, "Z1"},
        {std::nullopt, "Z2", 0, "version: 2.2\r\n" + f, "Z2"},
        {"Z2", std::nullopt, 0, "version: 2.2\r\n" + f, "Z2"},
        {"Z1", "Z2", 0, "version: 1.1\r\n" + f, "Z1"},
        {"", "Z2", 0, "version: 2.2\r\n" + f, "Z2"},  // an empty variable counts as unset
        {"Z9", "Z1", 1, "fastboot: error: no device with serial 'Z9'\r\n", "Z9"},
        {std::nullopt, "../Z1", 1, "fastboot: error: no device with serial '../Z1'\r\n", "../Z1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fastbootDevice.value_or("(unset)") + " / " + c.androidSerial.value_or("(unset)"));
        VdevTree tree;
        tree.AddDevice("Z2", "2.2", "A", {});
        tree.AddDevice("Z1", "1.1", "A", {});
        if (c.fastbootDevice) tree.env["FASTBOOT_DEVICE"] = *c.fastbootDevice;
        if (c.androidSerial) tree.env["ANDROID_SERIAL"] = *c.androidSerial;
        const auto r = tree.Fastboot({"getvar", "version"});
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(r.err, c.err);
        // qdump64 picks the same device.
        const auto q = tree.Qdump({"ramdump", "0x40000020", "10", "d.part"});
        EXPECT_EQ(q.exit, c.exit);
        const auto journal = vdev::ReadJournal(tree.dev.string());
        ASSERT_EQ(journal.size(), 2u);
        EXPECT_EQ(journal[0].serial, c.journalSerial);
        EXPECT_EQ(journal[1].serial, c.journalSerial);
    }

    VdevTree empty;
    const auto r = empty.Fastboot({"getvar", "version"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "fastboot: error: no device\r\n");
}

TEST(Polls, ScriptLinesInOrderThenTheLastRepeats) {
    VdevTree tree;
    tree.AddDevice("Z1", "0.9", "A", {});
    WriteFile(tree.dev / "polls", "Z1 Z2\n-\r\n????????????\nZ2\n");
    const std::string expected[] = {
        "Z1\t fastboot\r\nZ2\t fastboot\r\n",
        "",
        "????????????\t fastboot\r\n",
        "Z2\t fastboot\r\n",
        "Z2\t fastboot\r\n",
        "Z2\t fastboot\r\n",
    };
    int poll = 0;
    for (const auto& want : expected) {
        SCOPED_TRACE("poll " + std::to_string(poll++));
        const auto r = tree.Fastboot({"devices"});
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.out, want);
        // Other commands do not consume the script.
        EXPECT_EQ(tree.Fastboot({"getvar", "version"}).exit, 0);
    }
    EXPECT_EQ(ReadFile(tree.dev / "polls.next"), "6\n");
}

TEST(Faults, ByRunNumberAndGlobFirstRuleWins) {
    VdevTree tree;
    tree.AddDevice("ZQ1", "0.9", "A", {{"a_bl2", std::string(4096, '\x11')}, {"boot", std::string(4096, '\x22')}});
    WriteFile(tree.work / "x.img", Pattern(100, 1));
    WriteFile(tree.dev / "faults",
              "// rules for this rehearsal\n"
              "\n"
              "#3\t7\tboom\\r\\n\n"
              "fastboot flash a_bl2 *\t1\tfastboot: error: write failed\\r\\n\n"
              "fastboot flash *\t0\tswallowed\n"
              "fastboot getvar ver??on\t5\tq\\tx\\\\y\\z\r\n"
              "adb *\t3\n");
    struct Step {
        std::string program;
        std::vector<std::string> args;
        int exit;
        std::string err;  // exact, or "*" for the tool's own reply
    };
    const Step steps[] = {
        {VDEV_FASTBOOT, {"getvar", "current-slot"}, 0, "*"},
        {VDEV_MKE2FS, {"-t", "ext4"}, 0, "*"},                       // every tool counts towards run numbers
        {VDEV_FASTBOOT, {"getvar", "current-slot"}, 7, "boom\r\n"},  // run 3
        {VDEV_FASTBOOT, {"flash", "a_bl2", "x.img"}, 1, "fastboot: error: write failed\r\n"},
        {VDEV_FASTBOOT, {"flash", "boot", "x.img"}, 0, "swallowed"},
        {VDEV_FASTBOOT, {"getvar", "version"}, 5, "q\tx\\y\\z"},
        {VDEV_FASTBOOT, {"getvar", "versions"}, 0, "*"},  // a glob matches the whole text
        {VDEV_ADB, {"devices"}, 3, ""},
        {VDEV_FASTBOOT, {"erase", "boot"}, 0, "*"},
    };
    for (const auto& s : steps) {
        std::string label = fs::path(s.program).filename().string();
        for (const auto& a : s.args) label += " " + a;
        SCOPED_TRACE(label);
        const auto r = tree.Tool(s.program, s.args);
        EXPECT_EQ(r.exit, s.exit) << r.err;
        if (s.err != "*") {
            EXPECT_EQ(r.err, s.err);
        }
    }
    // Faulted runs have no effect on the device; the later erase does.
    EXPECT_EQ(ReadFile(tree.Partition("ZQ1", "a_bl2")), std::string(4096, '\x11'));
    EXPECT_EQ(ReadFile(tree.Partition("ZQ1", "boot")), std::string(4096, '\0'));

    const auto journal = vdev::ReadJournal(tree.dev.string());
    ASSERT_EQ(journal.size(), std::size(steps));
    for (std::size_t i = 0; i < journal.size(); ++i) {
        EXPECT_EQ(journal[i].run, static_cast<int>(i + 1));
        EXPECT_EQ(journal[i].exit, steps[i].exit);
    }
}

// With a fourth field the command is carried out as well: `run` before OUTPUT, `delete NAME` after removing NAME
// from the current folder. EXIT may be "-" (the command's own code) or a 32-bit code in hexadecimal, which the
// journal keeps as its unsigned value.
TEST(Faults, DoFormsAndHexadecimalExitCodes) {
    const std::string erased = "Erasing 'boot'    OKAY [  0.001s]\r\nFinished. Total time: 0.001s\r\n";
    struct Case {
        std::string rule;
        std::string program;
        std::vector<std::string> args;
        int exit;  // as a native parent sees it: the low 8 bits
        long long journalExit;
        std::string out, err;  // exact
        bool carriedOut;       // boot erased, or the dump written
        bool imageKept;        // work/x.img still there
    };
    const Case cases[] = {
        {"fastboot erase boot\t0xC0000005\tboom\\r\\n",
         VDEV_FASTBOOT,
         {"erase", "boot"},
         5,
         3221225477,
         "",
         "boom\r\n",
         false,
         true},
        {"fastboot erase boot\t0xffffffff\t", VDEV_FASTBOOT, {"erase", "boot"}, 255, 4294967295, "", "", false, true},
        {"fastboot erase boot\t-1\t", VDEV_FASTBOOT, {"erase", "boot"}, 255, -1, "", "", false, true},
        {"fastboot erase boot\t0xC0000005\tcrashed\\r\\n\trun",
         VDEV_FASTBOOT,
         {"erase", "boot"},
         5,
         3221225477,
         "",
         erased + "crashed\r\n",
         true,
         true},
        {"fastboot erase *\t-\tnote\\r\\n\trun",
         VDEV_FASTBOOT,
         {"erase", "boot"},
         0,
         0,
         "",
         erased + "note\r\n",
         true,
         true},
        {"fastboot erase *\t-\t\trun",
         VDEV_FASTBOOT,
         {"erase", "nope"},
         1,
         1,
         "",
         "Erasing 'nope'    FAILED (remote: 'Partition not found')\r\nfastboot: error: Command failed\r\n",
         false,
         true},
        {"qdump64 ramdump *\t0xC0000005\t\trun",
         VDEV_QDUMP64,
         {"ramdump", "0x40000020", "400", "d.part"},
         5,
         3221225477,
         "ramdump: 0x40000020 400 bytes -> d.part\r\nDone.\r\n",
         "",
         true,
         true},
        // The file goes before the command runs: the flash no longer finds its image.
        {"#1\t-\tgone\\r\\n\tdelete x.img",
         VDEV_FASTBOOT,
         {"flash", "boot", "x.img"},
         1,
         1,
         "",
         "gone\r\nfastboot: error: cannot load 'x.img': No such file or directory\r\n",
         false,
         false},
        {"fastboot erase boot\t9\t\tdelete x.img", VDEV_FASTBOOT, {"erase", "boot"}, 9, 9, "", erased, true, false},
        {"fastboot erase boot\t-\t\tdelete absent.img", VDEV_FASTBOOT, {"erase", "boot"}, 0, 0, "", erased, true, true},
        // Replies that claim success in words or numbers while the command is not carried out.
        {"fastboot oem partition boot *\t0\tFAILED (remote: 'copy refused')\\r\\n",
         VDEV_FASTBOOT,
         {"oem", "partition", "boot", "0x40000020", "0", "8"},
         0,
         0,
         "",
         "FAILED (remote: 'copy refused')\r\n",
         false,
         true},
        {"fastboot getvar partition-size:boot\t0\tpartition-size:boot: 0x0000000000100000\\r\\n",
         VDEV_FASTBOOT,
         {"getvar", "partition-size:boot"},
         0,
         0,
         "",
         "partition-size:boot: 0x0000000000100000\r\n",
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        VdevTree tree;
        tree.AddDevice("ZQ1", "0.4", "A", {{"boot", Pattern(4096, 2)}});
        WriteFile(tree.work / "x.img", Pattern(100, 1));
        WriteFile(tree.dev / "faults", c.rule + "\n");
        const auto r = tree.Tool(c.program, c.args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        const bool dump = c.program == VDEV_QDUMP64;
        EXPECT_EQ(dump ? fs::exists(tree.work / "d.part") && fs::file_size(tree.work / "d.part") == 0x400
                       : ReadFile(tree.Partition("ZQ1", "boot")) == std::string(4096, '\0'),
                  c.carriedOut);
        EXPECT_EQ(fs::exists(tree.work / "x.img"), c.imageKept);
        const auto journal = vdev::ReadJournal(tree.dev.string());
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].exit, c.journalExit);
    }
}

// `sleep MS` pauses after OUTPUT and then carries the command out (a tool that hangs, or answers late); `repeat N`
// writes OUTPUT N times in the command's place (a tool that prints megabytes). Both work for `--version` too, which
// leaves no journal line.
TEST(Faults, SleepAndRepeat) {
    const std::string erased = "Erasing 'boot'    OKAY [  0.001s]\r\nFinished. Total time: 0.001s\r\n";
    struct Case {
        std::string rule;
        std::vector<std::string> args;
        int exit;
        std::string out, err;  // out: "VERSION" stands for the version answer
        bool erased;
        long long minMs;
    } cases[] = {
        {"fastboot erase boot\t-\tslow\\r\\n\tsleep 400", {"erase", "boot"}, 0, "", "slow\r\n" + erased, true, 400},
        {"fastboot erase boot\t3\tab\\r\\n\trepeat 100000", {"erase", "boot"}, 3, "", "", false, 0},
        {"fastboot --version\t-\tfirst\\r\\n\tsleep 400", {"--version"}, 0, "VERSION", "first\r\n", false, 400},
        {"fastboot --version\t0\tab\\r\\n\trepeat 100000", {"--version"}, 0, "", "", false, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.rule);
        VdevTree tree;
        tree.AddDevice("ZQ1", "0.9", "A", {{"boot", Pattern(4096, 2)}});
        WriteFile(tree.dev / "faults", c.rule + "\n");
        const auto start = std::chrono::steady_clock::now();
        const auto r = tree.Fastboot(c.args);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.exit, c.exit) << r.err.substr(0, 200);
        EXPECT_GE(ms, c.minMs);
        if (c.out == "VERSION") {
            EXPECT_EQ(r.out.rfind("fastboot version 34.0.5-zq-vdev\r\nInstalled as ", 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        if (c.rule.find("repeat") != std::string::npos) {
            std::string many;
            for (int i = 0; i < 100000; ++i) many += "ab\r\n";
            EXPECT_EQ(r.err, many);
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(ReadFile(tree.Partition("ZQ1", "boot")) == std::string(4096, '\0'), c.erased);
        EXPECT_EQ(vdev::ReadJournal(tree.dev.string()).size(), c.args[0] == "--version" ? 0u : 1u);
    }
}

TEST(Faults, MalformedRuleFailsTheRunLoudly) {
    struct Case {
        std::string rule;
        bool malformed;
    };
    // The selector never matches: a malformed rule fails every run, matching or not.
    const Case cases[] = {
        {"fastboot devices one", true},
        {"nothing *\t0\tout\tjump", true},
        {"nothing *\t0\tout\tdelete ../x.img", true},
        {"nothing *\t0\tout\tdelete sub/x.img", true},
        {"nothing *\t0\tout\tdelete ", true},
        {"nothing *\t0\tout\trun\textra", true},
        {"nothing *\t-\tout", true},            // the command's own code, but the command is not carried out
        {"nothing *\t-\tout\trepeat 2", true},  // repeat does not carry the command out either
        {"nothing *\t0\tout\trepeat 0", true},
        {"nothing *\t0\tout\trepeat x", true},
        {"nothing *\t0\tout\tsleep", true},
        {"nothing *\t0\tout\tsleep -5", true},
        {"nothing *\t-\tout\tsleep 5", false},
        {"nothing *\t0x\tout", true},
        {"nothing *\t0x100000000\tout", true},
        {"nothing *\t0xC000000G\tout", true},
        {"nothing *\t2147483648\tout", true},
        {"#x\t1\tout", true},
        {"nothing *\t-2147483648\t", false},
        {"nothing *\t0XFFFFFFFF", false},
        {"nothing *\t0\tout\t", false},  // an empty DO is no DO
        {"nothing *\t-\t\tdelete x.img", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        VdevTree tree;
        tree.AddDevice("ZQ1", "0.9", "A", {});
        WriteFile(tree.dev / "faults", "// a comment\n" + c.rule + "\n");
        const auto r = tree.Fastboot({"devices"});
        if (c.malformed) {
            EXPECT_EQ(r.exit, 2);
            EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.exit, 0) << r.err;
            EXPECT_EQ(r.out, "ZQ1\t fastboot\r\n");
        }
    }
}

TEST(Journal, FieldsRoundTrip) {
    VdevTree tree;
    tree.AddDevice("ZQ1", "0.9", "A", {});
    const std::vector<std::string> odd = {"a b", "tab\there", "ünï 日本", "back\\slash", "new\nline\r", ""};
    fs::create_directories(tree.work / "sub dir");

    ASSERT_EQ(tree.Tool(VDEV_ADB, odd).exit, 0);
    tree.env["PATH"] = "/opt/zq tools;C:\\x";
    ASSERT_EQ(tree.Fastboot({"getvar", "version"}).exit, 0);
    tree.env.erase("PATH");
    ASSERT_EQ(tree.Fastboot({"devices"}).exit, 0);
    ASSERT_EQ(tree.Fastboot({"flash", "nope", "missing"}).exit, 1);
    const auto inSub = RunProgram(VDEV_MKE2FS, {}, tree.env, tree.work / "sub dir");
    ASSERT_EQ(inSub.exit, 0);

    const auto journal = vdev::ReadJournal(tree.dev.string());
    ASSERT_EQ(journal.size(), 5u);
    const std::string work = tree.work.string();
    struct Want {
        std::string tool;
        int exit;
        std::string serial, cwd, path;
        std::vector<std::string> args;
    };
    const Want want[] = {
        {"adb", 0, "", work, "/usr/bin:/bin", odd},
        {"fastboot", 0, "ZQ1", work, "/opt/zq tools;C:\\x", {"getvar", "version"}},
        {"fastboot", 0, "", work, "", {"devices"}},
        {"fastboot", 1, "ZQ1", work, "", {"flash", "nope", "missing"}},
        {"mke2fs", 0, "", (tree.work / "sub dir").string(), "", {}},
    };
    for (std::size_t i = 0; i < journal.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        EXPECT_EQ(journal[i].run, static_cast<int>(i + 1));
        EXPECT_EQ(journal[i].tool, want[i].tool);
        EXPECT_EQ(journal[i].exit, want[i].exit);
        EXPECT_EQ(journal[i].serial, want[i].serial);
        EXPECT_EQ(journal[i].cwd, want[i].cwd);
        EXPECT_EQ(journal[i].path, want[i].path);
        EXPECT_EQ(journal[i].args, want[i].args);
    }
    // One physical line per run: the escapes keep tabs and line ends out of the fields.
    const std::string raw = ReadFile(tree.dev / "journal");
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 5);
    EXPECT_NE(raw.find("\ttab\\there\t"), std::string::npos);
    EXPECT_NE(raw.find("\tback\\\\slash\t"), std::string::npos);
    EXPECT_NE(raw.find("\tnew\\nline\\r\t"), std::string::npos);
    EXPECT_EQ(ReadFile(tree.dev / "runs"), "5\n");
}

// A file of the device folder that is there but cannot be read or written (here a folder in its place, which the
// host refuses to read or write as a file even for a privileged user) fails the run with the file and the reason,
// instead of being taken for an absent file or leaving the old state. The device keeps its state.
TEST(IoErrors, AFolderFileThatCannotBeReadOrWrittenFailsTheRunWithTheReason) {
    struct Case {
        std::string blocked;  // relative to the device folder: made a folder holding one file
        std::string program;
        std::vector<std::string> args;
        std::string reason;  // the start of standard error after "TOOL: error: "; the path is relative to dev
        bool journalled;     // the run got a run number, so its failure is in the journal
    };
    const Case cases[] = {
        {"runs", VDEV_FASTBOOT, {"getvar", "version"}, "cannot read runs", false},
        {"faults", VDEV_FASTBOOT, {"getvar", "version"}, "cannot read faults", true},
        {"faults", VDEV_FASTBOOT, {"--version"}, "cannot read faults", false},  // no device run, no journal line
        {"devices/ZQ1/vars", VDEV_FASTBOOT, {"getvar", "product"}, "cannot read devices/ZQ1/vars", true},
        {"devices/ZQ1/next-slot", VDEV_FASTBOOT, {"reboot"}, "cannot read devices/ZQ1/next-slot", true},
        {"devices/ZQ1/next-slot", VDEV_FASTBOOT, {"set_active", "b"}, "cannot write devices/ZQ1/next-slot", true},
        {"devices/ZQ1/reboots", VDEV_FASTBOOT, {"reboot"}, "cannot read devices/ZQ1/reboots", true},
        {"devices/ZQ1/ram",
         VDEV_FASTBOOT,
         {"oem", "partition", "boot", "0x40000020", "0", "8"},
         "cannot write devices/ZQ1/ram",
         true},
        {"devices/ZQ1/ram",
         VDEV_QDUMP64,
         {"ramdump", "0x40000020", "400", "d.part"},
         "cannot read devices/ZQ1/ram",
         true},
        {"devices/ZQ1/left-at", VDEV_FASTBOOT, {"devices"}, "cannot read devices/ZQ1/left-at", true},
    };
    for (const auto& c : cases) {
        const std::string tool = fs::path(c.program).filename().string();
        SCOPED_TRACE(c.blocked + ": " + tool + " " + c.args[0]);
        VdevTree tree;
        tree.AddDevice("ZQ1", "0.9", "A", {{"boot", Pattern(4096, 2)}});
        WriteFile(tree.dev / "devices" / "ZQ1" / "leave-on-reboot", "return-after 1\n");
        WriteFile(tree.dev / c.blocked / "inside", "x");
        const auto r = tree.Tool(c.program, c.args);
        EXPECT_EQ(r.exit, 1);
        const auto at = c.reason.find(' ', std::string("cannot ").size());
        const std::string want =
            tool + ": error: " + c.reason.substr(0, at) + " " + (tree.dev / c.reason.substr(at + 1)).string() + ": ";
        EXPECT_EQ(r.err.substr(0, want.size()), want) << r.err;
        EXPECT_EQ(r.err.find("\r\n"), r.err.size() - 2) << r.err;  // that line alone
        EXPECT_EQ(ReadFile(tree.dev / "devices" / "ZQ1" / "current-slot"), "A");
        const auto journal = vdev::ReadJournal(tree.dev.string());
        ASSERT_EQ(journal.size(), c.journalled ? 1u : 0u);
        if (c.journalled) {
            EXPECT_EQ(journal[0].exit, 1);
        }
    }
}

// A fault rule's `delete NAME` that cannot delete NAME, and a control tool that cannot read the journal it judges
// by, fail likewise.
TEST(IoErrors, AFileThatCannotBeDeletedOrAJournalThatCannotBeRead) {
    VdevTree tree;
    tree.AddDevice("ZQ1", "0.9", "A", {});
    WriteFile(tree.work / "kept" / "inside", "x");
    WriteFile(tree.dev / "faults", "#1\t-\t\tdelete kept\n");
    const auto r = tree.Fastboot({"getvar", "version"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err.rfind("fastboot: error: cannot remove " + (tree.work / "kept").string() + ": ", 0), 0u) << r.err;
    EXPECT_TRUE(fs::exists(tree.work / "kept" / "inside"));

    fs::remove(tree.dev / "faults");
    fs::remove(tree.dev / "journal");
    WriteFile(tree.dev / "journal" / "inside", "x");
    const fs::path snap = tree.root / "snap";
    ASSERT_EQ(tree.Control({"snapshot", tree.dev.string(), snap.string()}).exit, 0);
    const auto v =
        tree.Control({"verify", tree.dev.string(), "--release", tree.root.string(), "--snapshot", snap.string()});
    EXPECT_EQ(v.exit, 1);
    EXPECT_EQ(v.err, "zq_vdev: cannot read " + (tree.dev / "journal").string() + "\r\n");
}

TEST(Journal, MissingDeviceFolderVariableFailsWithoutHanging) {
    VdevTree tree;
    tree.env.erase("ZQ_VDEV_DIR");
    const auto r = tree.Fastboot({"devices"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("ZQ_VDEV_DIR"), std::string::npos);
}

}  // namespace
}  // namespace vdevtest
