// The two flows end to end against the virtual device: the exact device commands, where each flow stops, what it
// leaves on the device and in the working folder, and the exit status of each outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "flow_support.h"
#include "harness.h"

namespace e2e {
namespace {

TEST(FullFlow, WritesTheWholeReleaseInOrder) {
    for (const char* layout : {"new", "old"}) {
        SCOPED_TRACE(layout);
        SandboxOptions options;
        options.device.layout = layout;
        Sandbox box(options, layout);
        RunResult run = box.Run({{"all", Dos(box.release())}});
        EXPECT_EQ(run.exitCode, 0) << run.out;

        const std::string r = Dos(box.release());
        const FlowParts parts = SplitFlow(box, Flow::Full);
        EXPECT_EQ(Concat({parts.stage1, parts.stage2}), StageCommands(r, "a"));
        EXPECT_EQ(parts.save, std::vector<std::string>{});
        EXPECT_EQ(parts.slotB, std::vector<std::string>{"erase b_bl2"});
        std::multiset<std::string> nv(parts.nv.begin(), parts.nv.end());
        std::multiset<std::string> wantNV = {
            "flash efs " + r + "\\images\\boot\\efs.img", "flash efsbk " + r + "\\images\\boot\\efs.img",
            "flash dramtrain " + r + "\\images\\boot\\dummy_dram.img", "erase env", "erase boot_info"};
        if (std::string(layout) == "new") {
            wantNV.insert("flash ap_nv " + r + "\\images\\nv\\init-ap-nv.img");
            wantNV.insert("flash ap_nv_bk " + r + "\\images\\nv\\init-ap-nv.img");
        } else {
            wantNV.insert("erase a_ap_nv");
            wantNV.insert("erase b_ap_nv");
        }
        EXPECT_EQ(nv, wantNV);
        EXPECT_EQ(parts.finish, (std::vector<std::string>{"erase ap_nv_update", "erase userdata", "reboot"}));

        // Each command is logged unquoted before it runs, and the elapsed time closes the flow.
        EXPECT_TRUE(run.Has("fastboot.exe flash a_bl2 " + r + "\\images\\boot\\bl2.img")) << run.out;
        EXPECT_TRUE(run.Has("fastboot.exe flash a_system_sys -S 128M " + r + "\\images\\linux\\ramdisk.img"));
        EXPECT_TRUE(run.Has("fastboot.exe erase b_bl2"));
        EXPECT_TRUE(ElapsedLineBeforePrompt(run)) << run.out;
        EXPECT_TRUE(box.PartitionHoldsImage("ZQ0001", "a_bootloader", box.release() + "/images/boot/bootloader.img"));
        EXPECT_TRUE(box.PartitionHoldsImage("ZQ0001", "pit", box.release() + "/images/boot/gpt.img"));
    }
}

// An image folder with blanks, "&", non-ASCII characters and a trailing backslash reaches fastboot inside exactly
// one argument per image, "-S 128M" as two arguments, and the log shows the command unquoted.
TEST(FullFlow, ImageFolderReachesFastbootAsOneArgument) {
    Sandbox box;
    const std::string folder = box.root() + "/Release 2026 & fürs Werk";
    Sandbox::MakeRelease(folder);
    const std::string r = Dos(folder);
    RunResult run = box.Run({{"all", r + "\\"}});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    std::vector<std::vector<std::string>> runs = box.FastbootRuns();
    auto find = [&](const std::string& partition) {
        for (const auto& args : runs) {
            if (args.size() > 1 && args[0] == "flash" && args[1] == partition) return args;
        }
        return std::vector<std::string>{};
    };
    EXPECT_EQ(find("pit"), (std::vector<std::string>{"flash", "pit", r + "\\images\\boot\\gpt.img"}));
    EXPECT_EQ(find("a_system_sys"),
              (std::vector<std::string>{"flash", "a_system_sys", "-S", "128M", r + "\\images\\linux\\ramdisk.img"}));
    EXPECT_EQ(find("efs"), (std::vector<std::string>{"flash", "efs", r + "\\images\\boot\\efs.img"}));
    EXPECT_TRUE(run.Has("fastboot.exe flash pit " + r + "\\images\\boot\\gpt.img")) << run.out;
    EXPECT_TRUE(box.PartitionHoldsImage("ZQ0001", "a_bl2", folder + "/images/boot/bl2.img"));
}

// A command of an abort-policy list fails: it is the last device command, FLASH BREAK names it as written in the
// list, the elapsed time still follows, and the run reports that it did not do its job.
TEST(FullFlow, StopsAtTheFirstFailingCommand) {
    struct Row {
        std::string fault;      // glob over the fastboot arguments
        std::size_t ran;        // device commands run, the failing one included
        std::string breakLine;  // the log line it leaves
    } rows[] = {
        {"fastboot erase a_epbl", 5, "FLASH BREAK. command:[erase epbl] err:[err: exit status 1]"},
        {"fastboot flash a_bl2 *", 10,
         "FLASH BREAK. command:[flash bl2 ${CWD}/images/boot/bl2.img] err:[err: exit status 1]"},
        {"fastboot flash a_system_sys *", 24,
         "FLASH BREAK. command:[flash system_sys -S 128M ${CWD}/images/linux/ramdisk.img] err:[err: exit status 1]"},
        {"fastboot erase b_bl2", 25, "err: exit status 1"},
        {"fastboot erase env", 0, "FLASH BREAK. command:[erase env] err:[err: exit status 1]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        Sandbox box({}, std::to_string(row.ran));
        box.WriteFaults({row.fault + "\t1\tFAILED (remote: 'injected')\\r\\nfastboot: error: Command failed\\r\\n"});
        RunResult run = box.Run({{"all", Dos(box.release())}});
        EXPECT_EQ(run.exitCode, 2);
        std::vector<std::string> changes = DeviceChanges(box);
        ASSERT_FALSE(changes.empty());
        if (row.ran > 0) {
            EXPECT_EQ(changes.size(), row.ran) << Show(changes);
        }
        EXPECT_TRUE(GlobMatch(row.fault, "fastboot " + changes.back())) << Show(changes);
        EXPECT_TRUE(run.Has(row.breakLine)) << run.out;
        EXPECT_TRUE(ElapsedLineBeforePrompt(run)) << run.out;
        EXPECT_EQ(std::count(changes.begin(), changes.end(), "reboot"), 0);
    }
}

// A tool that ends with a crash code: the error shows the code as the unsigned 32-bit value Windows reports.
TEST(FullFlow, ExitCodeIsShownUnsigned) {
    Sandbox box;
    box.WriteFaults({"fastboot flash pit *\t-1073741819\t"});
    RunResult run = box.Run({{"all", Dos(box.release())}});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(
        run.Has("FLASH BREAK. command:[flash pit ${CWD}/images/boot/gpt.img] err:[err: exit status 3221225477]"))
        << run.out;
}

TEST(FullFlow, ClosingCommandsAreBestEffort) {
    Sandbox box;
    box.WriteFaults(
        {"fastboot erase userdata\t1\tFAILED (remote: 'Partition not found')\\r\\nfastboot: error: Command "
         "failed\\r\\n"});
    RunResult run = box.Run({{"all", Dos(box.release())}});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(run.Has("ABNORMAL. command:[erase userdata] err:[err: exit status 1]")) << run.out;
    EXPECT_EQ(SplitFlow(box, Flow::Full).finish,
              (std::vector<std::string>{"erase ap_nv_update", "erase userdata", "reboot"}));
}

TEST(FullFlow, StaleNVFilesAreMovedAsideFirst) {
    Sandbox box;
    for (const char* name :
         {"efs", "efsbk", "dramtrain", "env", "boot_info", "ap_nv", "ap_nv_bk", "a_ap_nv", "b_ap_nv"}) {
        WriteFile(box.work() + "/" + name + ".img", "stale copy of an earlier update");
    }
    RunResult run = box.Run({{"all", Dos(box.release())}});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    for (const std::string& command : DeviceChanges(box)) {
        EXPECT_FALSE(command.rfind("flash ", 0) == 0 && command.find(Dos(box.release())) == std::string::npos)
            << "written from a working-folder file: " << command;
    }
    EXPECT_TRUE(box.PartitionHoldsImage("ZQ0001", "efs", box.release() + "/images/boot/efs.img"));
    EXPECT_FALSE(Exists(box.work() + "/efs.img"));
}

struct UpdateCase {
    std::string name, version, slot, word;
    std::string flashedSlot;          // prefix of the stage partitions
    bool slotQuery;                   // getvar current-slot was asked
    std::string nvRead;               // "fetch" or "readback"
    std::vector<std::string> finish;  // device commands after the NV restore
};

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class UpdateFlow : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateFlow, FlashesTheChosenSlotAndKeepsEveryNVByte) {
    const UpdateCase& c = GetParam();
    SandboxOptions options;
    options.device.version = c.version;
    options.device.slot = c.slot;
    Sandbox box(options);
    std::map<std::string, std::string> before = ReadNV(box, "ZQ0001");
    RunResult run = box.Run({{c.word, Dos(box.release())}});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.Has("After upgrade, it will switch to slot: " + c.flashedSlot), c.slotQuery) << run.out;

    std::vector<std::string> commands = box.FlowCommands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "getvar current-slot"), c.slotQuery ? 1 : 0);
    const bool fetched =
        std::any_of(commands.begin(), commands.end(), [](const std::string& s) { return s.rfind("fetch ", 0) == 0; });
    const bool readBack = std::any_of(commands.begin(), commands.end(),
                                      [](const std::string& s) { return s.rfind("oem partition ", 0) == 0; });
    EXPECT_EQ(fetched, c.nvRead == "fetch");
    EXPECT_EQ(readBack, c.nvRead == "readback");

    const FlowParts parts = SplitFlow(box, Flow::Update);
    EXPECT_EQ(Concat({parts.stage1, parts.stage2}), StageCommands(Dos(box.release()), c.flashedSlot));
    // The restore writes every saved NV image file back by name.
    std::multiset<std::string> nv(parts.nv.begin(), parts.nv.end());
    EXPECT_EQ(nv,
              (std::multiset<std::string>{"flash efs efs.img", "flash efsbk efsbk.img", "flash dramtrain dramtrain.img",
                                          "flash env env.img", "flash boot_info boot_info.img", "flash ap_nv ap_nv.img",
                                          "flash ap_nv_bk ap_nv_bk.img"}));
    EXPECT_EQ(parts.finish, c.finish);

    // The finish of an update without slot switch wipes boot_info on purpose; its saved copy stays in nv_backup.
    std::map<std::string, std::string> want = before;
    if (std::count(c.finish.begin(), c.finish.end(), "erase boot_info")) {
        want["boot_info"] = std::string(before["boot_info"].size(), '\0');
    }
    EXPECT_TRUE(ReadNV(box, "ZQ0001") == want) << "an NV partition lost its bytes";
    for (const auto& entry : before) {
        EXPECT_EQ(ReadFile(box.work() + "/nv_backup/" + entry.first + ".img"), entry.second) << entry.first;
    }
    EXPECT_TRUE(
        box.PartitionHoldsImage("ZQ0001", c.flashedSlot + "_kernel_sys", box.release() + "/images/linux/boot.img"));
}

INSTANTIATE_TEST_SUITE_P(
    Bootloaders, UpdateFlow,
    ::testing::Values(
        UpdateCase{"v09_slotA", "0.9", "A", "update", "b", true, "fetch", {"set_active b", "reboot"}},
        UpdateCase{"v09_slotB", "0.9", "B", "update", "a", true, "fetch", {"set_active a", "reboot"}},
        UpdateCase{"v09_lowercase_a", "0.9", "a", "update", "b", true, "fetch", {"set_active b", "reboot"}},
        UpdateCase{"v09_lowercase_b", "0.9", "b", "update", "a", true, "fetch", {"set_active a", "reboot"}},
        UpdateCase{"v09_NonOTA", "0.9", "A", "NonOTA", "b", true, "fetch", {"set_active b", "reboot"}},
        UpdateCase{"v09_NonOTAUpdate",
                   "0.9",
                   "A",
                   "NonOTAUpdate",
                   "a",
                   false,
                   "fetch",
                   {"erase userdata", "erase boot_info", "reboot"}},
        UpdateCase{"v05", "0.5", "A", "update", "a", false, "fetch", {"erase userdata", "erase boot_info", "reboot"}},
        UpdateCase{"v08", "0.8", "A", "update", "a", false, "fetch", {"erase userdata", "erase boot_info", "reboot"}},
        UpdateCase{
            "v04", "0.4", "A", "update", "a", false, "readback", {"erase userdata", "erase boot_info", "reboot"}},
        UpdateCase{
            "v10", "1.0", "A", "update", "a", false, "readback", {"erase userdata", "erase boot_info", "reboot"}},
        // a version line whose minor field does not parse keeps the default 0.4
        UpdateCase{
            "v09rc", "0.9-rc", "A", "update", "a", false, "readback", {"erase userdata", "erase boot_info", "reboot"}},
        // a major field that does not parse keeps the default 0; the minor 9 is read
        UpdateCase{"vx9", "x.9", "A", "update", "b", true, "fetch", {"set_active b", "reboot"}},
        // an empty minor field keeps the default 4
        UpdateCase{
            "v0dot", "0.", "A", "update", "a", false, "readback", {"erase userdata", "erase boot_info", "reboot"}}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

// Tool output can hold lines before the reply (the host tool's waiting line, a line the device sends along): the
// update still reads the version and the slot, and writes the slot the device does not run from.
TEST(UpdateFlow, LinesBeforeTheRepliesArePassedOver) {
    struct Row {
        std::string label, slot, before, written;
    } rows[] = {
        {"waiting", "A", "< waiting for ZQ0001>\\r\\n", "b"},
        {"waiting_old_form", "B", "< waiting for ZQ0001 >\\r\\n", "a"},
        {"bootloader_line", "A", "(bootloader) battery ok\\r\\n", "b"},
        {"connect_error", "B",
         "error: Failed to connect to tcp:127.0.0.1:5554\\r\\n< waiting for tcp:127.0.0.1:5554>\\r\\n", "a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SandboxOptions options;
        options.device.slot = row.slot;
        Sandbox box(options, row.label);
        // A delete rule writes its output before the command's own reply (there is no such file to delete).
        box.WriteFaults({"fastboot getvar *\t-\t" + row.before + "\tdelete no-such-file"});
        RunResult run = box.Run({{"update", Dos(box.release())}});
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_TRUE(run.Has("After upgrade, it will switch to slot: " + row.written)) << run.out;
        const FlowParts parts = SplitFlow(box, Flow::Update);
        EXPECT_EQ(Concat({parts.stage1, parts.stage2}), StageCommands(Dos(box.release()), row.written));
        EXPECT_EQ(parts.finish, (std::vector<std::string>{"set_active " + row.written, "reboot"}));
    }
}

// The update never guesses the slot or the version: a reply that names no slot, or no readable version, stops it
// before the NV save and before anything is written.
TEST(UpdateFlow, NoSlotOrNoVersionMeansNothingIsWritten) {
    struct Row {
        std::string label;
        std::string fault;  // a fault rule, or "no-version" / "no-slot" for a device that refuses the query
        std::string line;   // the log line that says why
    } rows[] = {
        {"slot_refused", "no-slot",
         "cannot tell which slot the device runs from: getvar:current-slot FAILED (remote: 'Partition is not "
         "existed')"},
        {"slot_failed", "fastboot getvar current-slot\t1\tfastboot: error: Command failed\\r\\n",
         "cannot tell which slot the device runs from: fastboot: error: Command failed (exit status 1)"},
        {"slot_C", "fastboot getvar current-slot\t0\tcurrent-slot: C\\r\\nFinished. Total time: 0.001s\\r\\n",
         "cannot tell which slot the device runs from: current-slot: C"},
        {"slot_empty", "fastboot getvar current-slot\t0\tcurrent-slot:\\r\\nFinished. Total time: 0.001s\\r\\n",
         "cannot tell which slot the device runs from: current-slot:"},
        {"slot_bare_lf", "fastboot getvar current-slot\t0\tcurrent-slot: B\\nFinished. Total time: 0.001s\\n",
         "cannot tell which slot the device runs from: current-slot: B Finished. Total time: 0.001s"},
        {"version_refused", "no-version",
         "cannot read the bootloader version: getvar:version FAILED (remote: 'Partition is not existed') Finished. "
         "Total time: 0.001s"},
        {"version_failed", "fastboot getvar version\t1\tfastboot: error: Command failed\\r\\n",
         "cannot read the bootloader version: fastboot: error: Command failed (exit status 1)"},
        {"version_no_line",
         "fastboot getvar version\t0\t(bootloader) version: 0.9\\r\\nFinished. Total time: 0.001s\\r\\n",
         "cannot read the bootloader version: (bootloader) version: 0.9 Finished. Total time: 0.001s"},
        // Fewer than two fields: the version query reports an error, so the version is not known.
        {"version_one_field", "fastboot getvar version\t0\tversion: 7\\r\\nFinished. Total time: 0.001s\\r\\n",
         "cannot read the bootloader version: version: 7 Finished. Total time: 0.001s"},
        {"version_zero", "fastboot getvar version\t0\tversion: 0\\r\\nFinished. Total time: 0.001s\\r\\n",
         "cannot read the bootloader version: version: 0 Finished. Total time: 0.001s"},
        {"version_empty", "fastboot getvar version\t0\tversion:\\r\\nFinished. Total time: 0.001s\\r\\n",
         "cannot read the bootloader version: version: Finished. Total time: 0.001s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Sandbox box({}, row.label);
        if (row.fault == "no-slot") {
            std::filesystem::remove(box.device() + "/devices/ZQ0001/current-slot");
        } else if (row.fault == "no-version") {
            std::filesystem::remove(box.device() + "/devices/ZQ0001/version");
        } else {
            box.WriteFaults({row.fault});
        }
        const std::map<std::string, std::string> before = ReadNV(box, "ZQ0001");
        RunResult run = box.Run({{"update", Dos(box.release())}});
        EXPECT_EQ(run.exitCode, 2) << run.out;
        EXPECT_TRUE(run.Has(row.line)) << run.out;
        // The version query's own error line stays where it always was.
        const std::set<std::string> queryError = {"version_no_line", "version_one_field", "version_zero",
                                                  "version_empty"};
        EXPECT_EQ(run.Has("LoadVersion Error: 'getvar version' error"), queryError.count(row.label) > 0) << run.out;
        EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
        const FlowParts parts = SplitFlow(box, Flow::Update);
        EXPECT_EQ(parts.save, std::vector<std::string>{});
        EXPECT_FALSE(run.Has("After upgrade, it will switch to slot: a")) << run.out;
        EXPECT_TRUE(ReadNV(box, "ZQ0001") == before);
        EXPECT_TRUE(ElapsedLineBeforePrompt(run)) << run.out;
    }
}

TEST(UpdateFlowFinish, FailedSlotSwitchLeavesTheDeviceUnrebooted) {
    Sandbox box;
    box.WriteFaults(
        {"fastboot set_active *\t1\tFAILED (remote: 'slot is not bootable')\\r\\nfastboot: error: Command "
         "failed\\r\\n"});
    RunResult run = box.Run({{"update", Dos(box.release())}});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.Has("err: exit status 1")) << run.out;
    std::vector<std::string> changes = DeviceChanges(box);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), "set_active b");
    EXPECT_TRUE(ElapsedLineBeforePrompt(run));
}

// The wipe and reboot of an update without slot switch are best effort: their failures leave the status at 0.
TEST(UpdateFlowFinish, WipeCommandsAreBestEffort) {
    SandboxOptions options;
    options.device.version = "0.5";
    Sandbox box(options);
    box.WriteFaults({"fastboot erase userdata\t1\tFAILED (remote: 'Partition not found')\\r\\n",
                     "fastboot erase boot_info\t1\tFAILED (remote: 'Flash erase failure')\\r\\n",
                     "fastboot reboot\t1\tFAILED (remote: 'injected')\\r\\n"});
    RunResult run = box.Run({{"update", Dos(box.release())}});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(SplitFlow(box, Flow::Update).finish,
              (std::vector<std::string>{"erase userdata", "erase boot_info", "reboot"}));
}

TEST(UpdateFlowFinish, StageTwoBreakingOffKeepsTheNVFiles) {
    Sandbox box;
    WriteFile(box.work() + "/nv_backup/efs.img", "older backup");
    std::map<std::string, std::string> before = ReadNV(box, "ZQ0001");
    box.WriteFaults(
        {"fastboot flash b_modem *\t1\tFAILED (remote: 'injected')\\r\\nfastboot: error: Command failed\\r\\n"});
    RunResult run = box.Run({{"update", Dos(box.release())}});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.Has("FLASH BREAK. command:[flash modem ${CWD}/images/modem/modem.img] err:[err: exit status 1]"));
    std::vector<std::string> changes = DeviceChanges(box);
    EXPECT_EQ(changes.back(), "flash b_modem " + Dos(box.release()) + "\\images\\modem\\modem.img");
    const std::vector<std::string> folders = UnrestoredFolders(box);
    ASSERT_EQ(folders.size(), 1u) << run.out;
    for (const auto& entry : before) EXPECT_EQ(ReadFile(folders[0] + "/" + entry.first + ".img"), entry.second);
    EXPECT_EQ(ReadFile(box.work() + "/nv_backup/efs.img"), "older backup");
    EXPECT_FALSE(run.Has("backup nv files:"));
}

// The update refuses to flash a device whose NV data it could not save: nothing on the device changes.
TEST(UpdateFlowRefusal, NVNotSavedMeansNothingWritten) {
    struct Row {
        std::string name, version;
        std::vector<std::string> omitTools;
        std::vector<std::string> faults;
        std::vector<std::string> lines;
    } rows[] = {
        {"qdump64_missing",
         "0.4",
         {"qdump64.exe"},
         {},
         {"qdump64.exe is not installed.", "Please make sure to install qdump64.exe.", "Abort it now.",
          "NV partitions not saved: ap_nv, ap_nv_bk, boot_info, dramtrain, efs, efsbk, env"}},
        {"fetch_fails",
         "0.9",
         {},
         {"fastboot fetch env *\t1\tFAILED (remote: 'read error')\\r\\nfastboot: error: Command failed\\r\\n"},
         {"NV partitions not saved: env"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SandboxOptions options;
        options.device.version = row.version;
        options.omitTools = row.omitTools;
        Sandbox box(options, row.name);
        box.WriteFaults(row.faults);
        std::map<std::string, std::string> before = ReadNV(box, "ZQ0001");
        RunResult run = box.Run({{"update", Dos(box.release())}});
        EXPECT_EQ(run.exitCode, 2);
        for (const std::string& line : row.lines) EXPECT_TRUE(run.Has(line)) << line << "\n" << run.out;
        EXPECT_TRUE(run.Has("nothing was written to the device: the update stops to keep its NV data"));
        EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
        EXPECT_TRUE(ReadNV(box, "ZQ0001") == before) << "an NV partition changed";
        EXPECT_TRUE(ElapsedLineBeforePrompt(run)) << run.out;
    }
}

// A release with an image that cannot be flashed is refused before anything changes on the device, with one line per
// bad file naming the reason.
TEST(ReleasePreflight, BadImageMeansNothingFlashed) {
    enum class Damage { Remove, Empty, Folder };
    struct Row {
        std::string name, word, image;
        Damage damage;
        std::string reason;
        bool apNvUpdate = false;
    } rows[] = {
        {"all_kernel_missing", "all", "images/linux/boot.img", Damage::Remove, "missing"},
        {"all_factory_nv_missing", "all", "images/nv/init-ap-nv.img", Damage::Remove, "missing"},
        // efs.img serves efs and efsbk: still one line.
        {"all_factory_efs_empty", "all", "images/boot/efs.img", Damage::Empty, "empty"},
        {"update_bl2_missing", "update", "images/boot/bl2.img", Damage::Remove, "missing"},
        {"update_modem_empty", "update", "images/modem/modem.img", Damage::Empty, "empty"},
        {"update_bootloader_folder", "update", "images/boot/bootloader.img", Damage::Folder, "not a file"},
        {"update_nv_update_image_missing", "update", "images/nv/update-ap-nv.img", Damage::Remove, "missing", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SandboxOptions options;
        options.device.apNvUpdate = row.apNvUpdate;
        Sandbox box(options, row.name);
        const std::string image = box.release() + "/" + row.image;
        std::filesystem::remove(image);
        if (row.damage == Damage::Empty) WriteFile(image, "");
        if (row.damage == Damage::Folder) std::filesystem::create_directory(image);
        // Unattended, so that the flow's own check is what finds it (an attended run checks before the device wait).
        RunResult run = box.Run({{row.word, Dos(box.release()), "--serial", "ZQ0001"}});
        EXPECT_EQ(run.exitCode, 2);
        const std::string line = "release image " + row.reason + ": " + Dos(image);
        EXPECT_EQ(run.Count(line), 1) << line << "\n" << run.out;
        EXPECT_TRUE(run.Has("nothing was flashed: the release is incomplete"));
        EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
        std::vector<std::string> commands = box.FlowCommands();
        EXPECT_FALSE(std::any_of(commands.begin(), commands.end(),
                                 [](const std::string& s) { return s.rfind("fetch", 0) == 0; }));
        EXPECT_TRUE(ElapsedLineBeforeResult(run));
    }
}

TEST(UpdateFlowNVUpdate, AppliesTheNVUpdateImageLast) {
    SandboxOptions options;
    options.device.apNvUpdate = true;
    Sandbox box(options);
    RunResult run = box.Run({{"update", Dos(box.release())}});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const FlowParts parts = SplitFlow(box, Flow::Update);
    ASSERT_GE(parts.nv.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(parts.nv.end() - 2, parts.nv.end()),
              (std::vector<std::string>{"flash ap_nv_update " + Dos(box.release()) + "\\images\\nv\\update-ap-nv.img",
                                        "oem update_ap_nv"}));
    EXPECT_EQ(parts.finish, (std::vector<std::string>{"set_active b", "reboot"}));
}

}  // namespace
}  // namespace e2e
