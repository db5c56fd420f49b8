#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "station/run_progress.h"

namespace station {
namespace {

// A log in the shape the flows write it (time prefix on log lines, tool output without), with the state after each
// line. Slot b prefixes, the update's own "erase b_bl2" in stage 1 and the tool output in between must not confuse
// the count.
TEST(StationProgress, StatesFollowTheLogOfAnUpdate) {
    struct Row {
        std::string line;
        std::string state;
    } rows[] = {
        {"[14:32:13]: start to scan device...", "starting"},
        {"[14:32:13]: 0 device connected...", "waiting for the device"},
        {"[14:32:14]: 1 device connected...", "starting"},
        {"[14:32:14]: Device connected", "starting"},
        {"[14:32:14]: version: 0.9\r", "starting"},
        {"Finished. Total time: 0.001s\r", "starting"},
        {"[14:32:14]: After upgrade, it will switch to slot: b", "starting"},
        {"[14:32:14]: partition-size:efs: 0x0000000000100000\r", "starting"},
        {"[14:32:14]: fastboot.exe fetch efs efs.img", "saving NV"},
        {"Fetching 'efs' (1024 KB)    OKAY [  0.002s]\r", "saving NV"},
        {"[14:32:17]: fastboot.exe flash pit Z:\\rel\\images\\boot\\gpt.img", "writing pit"},
        {"Sending 'pit' (3 KB)                          OKAY [  0.001s]\r", "writing pit"},
        {"[14:32:17]: fastboot.exe flash fwbl1 Z:\\rel\\images\\boot\\nbl1.img", "writing fwbl1"},
        {"< waiting for ZQ0001>\r", "waiting for the device"},  // held by another process for a moment
        {"Sending 'fwbl1' (3 KB)                        OKAY [  0.001s]\r", "writing fwbl1"},
        {"[14:32:17]: fastboot.exe erase b_el3_mon", "erasing el3_mon"},
        {"[14:32:17]: fastboot.exe flash b_el3_mon Z:\\rel\\images\\boot\\el3_mon.img", "writing el3_mon"},
        {"[14:32:17]: fastboot.exe erase b_epbl", "erasing epbl"},
        {"[14:32:17]: fastboot.exe flash b_epbl Z:\\rel\\images\\boot\\epbl.img", "writing epbl"},
        {"[14:32:17]: fastboot.exe erase b_ldfw", "erasing ldfw"},
        {"[14:32:18]: fastboot.exe flash b_ldfw Z:\\rel\\images\\boot\\ldfw.img", "writing ldfw"},
        {"[14:32:18]: fastboot.exe erase b_bl2", "erasing bl2"},
        {"[14:32:18]: fastboot.exe flash b_bl2 Z:\\rel\\images\\boot\\bl2.img", "writing bl2"},
        {"[14:32:18]: fastboot.exe erase b_bootloader", "erasing bootloader"},
        {"[14:32:18]: fastboot.exe flash b_bootloader Z:\\rel\\images\\boot\\bootloader.img", "writing bootloader"},
        {"[14:32:18]: fastboot.exe erase b_hyp", "erasing hyp"},
        {"[14:32:18]: fastboot.exe flash b_hyp Z:\\rel\\images\\hyp\\xen.img", "writing hyp"},
        {"[14:32:18]: fastboot.exe erase b_modem", "erasing modem"},
        {"[14:32:19]: fastboot.exe flash b_modem Z:\\rel\\images\\modem\\modem.img", "writing modem"},
        {"[14:32:19]: fastboot.exe erase b_kernel_sys", "erasing kernel_sys"},
        {"[14:32:19]: fastboot.exe flash b_kernel_sys Z:\\rel\\images\\linux\\boot.img", "writing kernel_sys"},
        {"[14:32:19]: fastboot.exe erase b_dtb_sys", "erasing dtb_sys"},
        {"[14:32:20]: fastboot.exe flash b_dtb_sys Z:\\rel\\images\\linux\\ap-dtb.img", "writing dtb_sys"},
        {"[14:32:20]: fastboot.exe erase b_dtb_modem", "erasing dtb_modem"},
        {"[14:32:20]: fastboot.exe flash b_dtb_modem Z:\\rel\\images\\linux\\cp-dtb.img", "writing dtb_modem"},
        {"[14:32:20]: fastboot.exe erase b_system_sys", "erasing system_sys"},
        {"[14:32:21]: fastboot.exe flash b_system_sys -S 128M Z:\\rel\\images\\linux\\ramdisk.img",
         "writing system_sys"},
        {"[14:32:21]: fastboot.exe flash ap_nv ap_nv.img", "NV write-back"},
        {"[14:32:22]: fastboot.exe flash ap_nv_update Z:\\rel\\images\\nv\\update-ap-nv.img", "NV write-back"},
        {"[14:32:22]: fastboot.exe oem update_ap_nv", "NV write-back"},
        {"[14:32:22]: fastboot.exe fetch ap_nv ap_nv.verify.img", "verifying NV"},
        {"[14:32:22]: NV data verified on the device: 7 partitions", "verifying NV"},
        {"[14:32:22]: 1: efs.img --> nv_backup\\efs.img ", "verifying NV"},
        {"[14:32:22]: fastboot.exe set_active b", "finishing"},
        {"[14:32:23]: fastboot.exe reboot", "finishing"},
        {"[14:32:23]: elapsed time: 9.5790422s", "finishing"},
    };
    RunProgress p;
    for (const Row& row : rows) {
        ReadLogLine(p, row.line);
        EXPECT_EQ(PhaseText(p), row.state) << row.line;
    }
    EXPECT_EQ(p.bootloaderVersion, "0.9");
    EXPECT_EQ(SlotWritten(p), "b");
    EXPECT_EQ(FailReason(p), "");
}

// The full flash after its stages: "erase b_bl2" is not a stage command any more, the factory NV images come by
// their full path; all of it is the finish. The RAM-window read-back counts as saving NV.
TEST(StationProgress, StatesAroundTheStages) {
    struct Case {
        bool afterStages;  // all 24 stage commands were logged first
        std::vector<std::string> lines;
        std::string state;
    } cases[] = {
        {false, {"[10:00:00]: fastboot.exe oem partition efs 0x40000020 0 2048"}, "saving NV"},
        {false, {"[10:00:00]: qdump64.exe ramdump 0x40000020 100000 dump.part"}, "saving NV"},
        // a stage command out of order does not count
        {false, {"[10:00:00]: fastboot.exe flash fwbl1 Z:\\r\\nbl1.img"}, "starting"},
        {true,
         {"[10:00:00]: fastboot.exe erase b_bl2", "[10:00:00]: fastboot.exe flash env Z:\\r\\efs.img"},
         "finishing"},
        {true, {"[10:00:00]: fastboot.exe erase env"}, "finishing"},
        // an update whose new layout has an NV partition that was not saved: its factory image, then write-back
        {true,
         {"[10:00:00]: fastboot.exe flash ap_nv Z:\\r\\init-ap-nv.img", "[10:00:00]: fastboot.exe flash efs efs.img"},
         "NV write-back"},
        {true, {"[10:00:00]: fastboot.exe flash efs efs.img", "[10:00:00]: fastboot.exe erase userdata"}, "finishing"},
    };
    for (const Case& c : cases) {
        RunProgress p;
        if (c.afterStages) {
            for (const StageCommand& s : StageCommands()) {
                ReadLogLine(p, std::string("[10:00:00]: fastboot.exe ") + s.verb + " a_" + s.partition + " x");
            }
            ASSERT_EQ(PhaseText(p), "writing system_sys");
        }
        for (const std::string& line : c.lines) ReadLogLine(p, line);
        EXPECT_EQ(PhaseText(p), c.state) << ::testing::PrintToString(c.lines);
    }
}

// The reason of a failed run: the most telling error line of its log in operator words: the failed command with the
// device's refusal first, the next step, then the command as run.
TEST(StationProgress, FailReasonIsTheMostTellingLine) {
    struct Case {
        std::vector<std::string> log;
        std::string reason;
        bool misfit = false;
    } cases[] = {
        {{"[10:00:00]: version: 0.4", "[10:00:00]: old bootloader: update it on its own",
          "[10:00:00]: elapsed time: 173.9ms"},
         "old bootloader: update it on its own; flash it alone"},
        {{"[10:00:00]: fastboot.exe flash a_hyp Z:\\r\\xen.img", "Sending 'a_hyp' (8 KB)    OKAY [  0.001s]\r",
          "Writing 'a_hyp'    FAILED (remote: 'Flash write failure')\r", "fastboot: error: Command failed\r",
          "[10:00:01]: FLASH BREAK. command:[flash hyp ${CWD}/images/hyp/xen.img] err:[err: exit status 1]"},
         "flash a_hyp: device said 'Flash write failure'; re-plug to retry; command: flash a_hyp Z:\\r\\xen.img"},
        // a host tool error names what went wrong when the device said nothing
        {{"[10:00:00]: fastboot.exe flash a_hyp Z:\\r\\xen.img",
          "fastboot: error: cannot load 'Z:\\r\\xen.img': No such file or directory\r",
          "[10:00:01]: FLASH BREAK. command:[flash hyp x] err:[err: exit status 1]"},
         "flash a_hyp: fastboot said: cannot load 'Z:\\r\\xen.img': No such file or directory; re-plug to retry; "
         "command: flash a_hyp Z:\\r\\xen.img"},
        // a refusal of an earlier command is not this command's
        {{"Writing 'a_bl2'    FAILED (remote: 'old')\r", "[10:00:00]: fastboot.exe flash a_hyp Z:\\r\\xen.img",
          "[10:00:01]: FLASH BREAK. command:[flash hyp x] err:[err: exit status 1]"},
         "flash a_hyp: exit status 1; re-plug to retry; command: flash a_hyp Z:\\r\\xen.img"},
        // the first missing image, not the closing summary
        {{"[10:00:00]: release image missing: Z:\\r\\images\\hyp\\xen.img",
          "[10:00:00]: release image empty: Z:\\r\\images\\modem\\modem.img",
          "[10:00:00]: nothing was flashed: the release is incomplete"},
         "release image missing: Z:\\r\\images\\hyp\\xen.img"},
        // a damaged manifest line, the first of the manifest's problems, not the closing line
        {{"[10:00:00]: SHA256SUMS line 3 is not a checksum line",
          "[10:00:00]: release image does not match SHA256SUMS: images/modem/modem.img",
          "[10:00:00]: nothing was flashed: the release does not match SHA256SUMS"},
         "SHA256SUMS line 3 is not a checksum line"},
        {{"[10:00:00]: efs: the partition size query failed: exit status 1",
          "[10:00:00]: NV partitions not saved: efs, efsbk",
          "[10:00:00]: nothing was written to the device: the update stops to keep its NV data"},
         "NV partitions not saved: efs, efsbk; re-plug to retry"},
        // the summary of a failed write-back beats the single failures before it
        {{"[10:00:00]: ABNORMAL. command:[flash efs efs.img] err:[err: exit status 1]",
          "[10:00:00]: the NV data was not all written back: the device stays in fastboot mode; write it back from "
          "nv_unrestored\\x before the device is restarted"},
         "the NV data was not all written back: the device stays in fastboot mode; write it back from "
         "nv_unrestored\\x before the device is restarted"},
        {{"[10:00:00]: fastboot.exe set_active b", "Setting current slot to 'b'    FAILED (remote: 'no slot')\r",
          "[10:00:00]: err: exit status 1"},
         "set_active b: device said 'no slot'; re-plug to retry"},
        {{"[10:00:00]: another run is using this folder: Z:\\w\\station\\ZQ0001"},
         "another run is using this folder: Z:\\w\\station\\ZQ0001"},
        {{"[10:00:00]:  Fastboot Error: exit status 1", "", "[10:00:00]: suggestion\xEF\xBC\x9A"},
         "Fastboot Error: exit status 1; check the USB connection"},
        {{"[10:00:00]: qdump64.exe is not installed.", "[10:00:00]: Abort it now.",
          "[10:00:00]: NV partitions not saved: efs"},
         "NV partitions not saved: efs; re-plug to retry"},
        {{"[10:00:00]: current-slot: C\r", "Finished. Total time: 0.001s\r",
          "[10:00:00]: cannot tell which slot the device runs from: current-slot: C",
          "[10:00:00]: elapsed time: 173.9ms"},
         "cannot tell which slot the device runs from: current-slot: C; re-plug to retry"},
        // the first unmet requirement, and the run is marked as one that a retry with this release cannot help
        {{"[10:00:00]: the release does not fit device ZQ0002: requires board ZQ100, the device says ZQ200",
          "[10:00:00]: the release does not fit device ZQ0002: rejects version-bootloader 0.1*, the device says 0.1.2",
          "[10:00:00]: nothing was written to the device"},
         "the release does not fit device ZQ0002: requires board ZQ100, the device says ZQ200; use the release made "
         "for this device",
         true},
        {{"[10:00:00]: the release cannot be checked against device ZQ0002: requires board ZQ100, getvar product "
          "failed: exit status 1",
          "[10:00:00]: nothing was written to the device"},
         "the release cannot be checked against device ZQ0002: requires board ZQ100, getvar product failed: exit "
         "status 1; re-plug to retry"},
        // a device whose transfer limit is too small: the line says it all, and re-plugging does not change it
        {{"[10:00:00]: max-download-size: 1",
          "[10:00:00]: device ZQ0001 reports a transfer limit of 1 bytes: too small to send a release; nothing was "
          "written",
          "[10:00:00]: elapsed time: 173.9ms"},
         "device ZQ0001 reports a transfer limit of 1 bytes: too small to send a release; nothing was written"},
        {{"[10:00:00]: android-info.txt line 3: require needs NAME=VALUE: require board",
          "[10:00:00]: nothing was written to the device"},
         "android-info.txt line 3: require needs NAME=VALUE: require board"},
        // a missing tool is named by its file name, like a command line
        {{"[10:00:00]: fastboot.exe is not installed"}, "fastboot.exe is not installed"},
        {{"[10:00:00]: fastboot.exe did not answer --version within 10 s"},
         "fastboot.exe did not answer --version within 10 s"},
        // error words inside tool output are not log lines
        {{"err: exit status 1", "FLASH BREAK. command:[x]"}, ""},
    };
    for (const Case& c : cases) {
        RunProgress p;
        for (const std::string& line : c.log) ReadLogLine(p, line);
        EXPECT_EQ(FailReason(p), c.reason) << ::testing::PrintToString(c.log);
        EXPECT_EQ(p.misfit, c.misfit) << ::testing::PrintToString(c.log);
    }
}

TEST(StationProgress, DeviceFacts) {
    struct Case {
        std::vector<std::string> log;
        std::string version, slot;
    } cases[] = {
        // nothing written: no slot, whatever the run announced
        {{}, "", ""},
        {{"[10:00:00]: version: 0.4\r", "Finished. Total time: 0.001s\r"}, "0.4", ""},
        {{"[10:00:00]: version: 1.2.3", "[10:00:00]: After upgrade, it will switch to slot: a"}, "1.2.3", ""},
        {{"[10:00:00]: After upgrade, it will switch to slot: b"}, "", ""},
        {{"[10:00:00]: After upgrade, it will switch to slot: b", "[10:00:00]: fastboot.exe flash b_pit Z:\\p"},
         "",
         "b"},
        {{"[10:00:00]: fastboot.exe flash a_pit Z:\\p"}, "", "a"},
        // a refused getvar has no version
        {{"[10:00:00]: getvar:version FAILED (remote: 'unknown')"}, "", ""},
        // the reply line after lines the tool printed first is logged without the time prefix
        {{"[10:00:00]: < waiting for ZQ0001>\r", "version: 0.9\r", "Finished. Total time: 0.001s\r"}, "0.9", ""},
        {{"[10:00:00]: < waiting for ZQ0001 >\r", "version: 0.9\r"}, "0.9", ""},
        {{"[10:00:00]: (bootloader) battery ok\r", "  version: 0.10  \r"}, "0.10", ""},
        {{"[10:00:00]: error: Failed to connect to tcp:1\r", "< waiting for tcp:1>\r", "version: 0.9\r"}, "0.9", ""},
        {{"[10:00:00]: (bootloader) version: 0.9\r"}, "", ""},  // the run reads no version from it either
    };
    for (const Case& c : cases) {
        RunProgress p;
        for (const std::string& line : c.log) ReadLogLine(p, line);
        EXPECT_EQ(p.bootloaderVersion, c.version) << ::testing::PrintToString(c.log);
        EXPECT_EQ(SlotWritten(p), c.slot) << ::testing::PrintToString(c.log);
    }
}

// A run known by its log alone: its start and command line from the header (not from later lines of the same form),
// its exit status from the verdict line.
TEST(StationProgress, HeaderAndVerdictOfALog) {
    const std::vector<std::string> header = {
        "[14:05:09]: zq_downloader 1.1.0 (commit 0123456789ab)",
        "[14:05:09]: started 2026-12-16T14:05:09+01:00",
        "[14:05:09]: command line: Z:\\app\\zq_downloader.exe update Z:\\rel --serial ZQ0001",
        "[14:05:09]: working folder: Z:\\work\\station\\ZQ0001",
        "[14:05:10]: Device connected",
        "[14:05:10]: started 2000-01-01T00:00:00+00:00",
        "[14:05:10]: command line: other",
    };
    struct Case {
        std::string verdict;
        std::optional<unsigned long> status;
    } cases[] = {
        {"", std::nullopt},
        {"[14:06:00]: RESULT: PASS device ZQ0001, update into slot b", 0},
        {"[14:06:00]: RESULT: FAIL (exit status 2) device ZQ0001: flash b_hyp: device said 'x'", 2},
        {"[14:06:00]: RESULT: FAIL (exit status 1): fastboot.exe is not installed", 1},
        {"[14:06:00]: RESULT: FAIL (exit status x) device ZQ0001: see the lines above", 2},
        {"RESULT: PASS device ZQ0001", std::nullopt},  // tool output, not a log line
    };
    for (const Case& c : cases) {
        RunProgress p;
        for (const std::string& line : header) ReadLogLine(p, line);
        if (!c.verdict.empty()) ReadLogLine(p, c.verdict);
        EXPECT_EQ(p.started, "2026-12-16T14:05:09+01:00");
        EXPECT_EQ(p.commandLine, "Z:\\app\\zq_downloader.exe update Z:\\rel --serial ZQ0001");
        EXPECT_EQ(p.resultStatus, c.status) << c.verdict;
    }
}

// Every stop that leaves NV data kept on the host while the device's may be changed holds the device: the run
// knows the kept folder's name, and its reason names no other next step (no "re-plug").
TEST(StationProgress, NVAtRiskHoldsTheDeviceWithItsFolder) {
    const std::string kept =
        "[10:00:02]: the NV data saved by this update is kept in Z:\\w\\nv_unrestored\\20261217-100000_ZQ1";
    const std::string changed =
        "[10:00:02]: the device's NV partitions may already be changed by this run: do not "
        "restart the device";
    struct Case {
        std::string label;
        std::vector<std::string> log;
        std::string folder, reason;
    } cases[] = {
        {"stage break after the save",
         {"[10:00:00]: fastboot.exe flash a_pit Z:\\p", "Writing 'a_pit'    FAILED (remote: 'x')\r",
          "[10:00:01]: FLASH BREAK. command:[flash pit x] err:[err: exit status 1]", kept, changed},
         "20261217-100000_ZQ1",
         "flash a_pit: device said 'x'; command: flash a_pit Z:\\p"},
        {"write-back refused",
         {"[10:00:00]: ABNORMAL. command:[flash efs efs.img] err:[err: exit status 1]",
          "[10:00:01]: the NV data was not all written back: the device stays in fastboot mode", kept, changed},
         "20261217-100000_ZQ1",
         "the NV data was not all written back: the device stays in fastboot mode"},
        {"write-back not verified",
         {"[10:00:00]: NV data on the device differs from the saved copy: efs",
          "[10:00:01]: the NV data was not all written back: the device stays in fastboot mode", kept, changed},
         "20261217-100000_ZQ1",
         "NV data on the device differs from the saved copy: efs"},
        {"slot switch failed",
         {"[10:00:00]: fastboot.exe set_active b", "FAILED (remote: 'no')\r", "[10:00:00]: err: exit status 1", kept,
          changed},
         "20261217-100000_ZQ1",
         "set_active b: device said 'no'"},
        {"retry found the NV data changed",
         {"[10:00:00]: the NV data on device ZQ1 differs from the copy kept from its unfinished update in "
          "nv_unrestored\\20261217-090000_ZQ1: an earlier run changed it; write the kept copy back with: "
          "zq_update_downloader.exe restore-nv 20261217-090000_ZQ1, then run the update again"},
         "20261217-090000_ZQ1",
         "NV data changed since its unfinished update"},
        {"restore-nv not complete",
         {"[10:00:00]: not all NV data of nv_unrestored\\20261217-090000_ZQ1 is on the device: keep the folder and "
          "do not restart the device"},
         "20261217-090000_ZQ1",
         "not all NV data of nv_unrestored\\20261217-090000_ZQ1 is on the device: keep the "
         "folder and do not restart the device"},
        {"files stayed in the working folder", {changed}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunProgress p;
        for (const std::string& line : c.log) ReadLogLine(p, line);
        EXPECT_TRUE(p.nvAtRisk);
        EXPECT_EQ(p.keptFolder, c.folder);
        EXPECT_EQ(FailReason(p), c.reason);
        EXPECT_EQ(FailNextStep(p), common::NextStep::Hold);
    }
    // A stop before the save is no HOLD: the next step stays.
    RunProgress p;
    ReadLogLine(p, "[10:00:00]: NV partitions not saved: efs");
    EXPECT_FALSE(p.nvAtRisk);
    EXPECT_EQ(FailNextStep(p), common::NextStep::Replug);
}

}  // namespace
}  // namespace station
