// The run spine under Wine: waiting for exactly one usable device, the confirmation, the final prompt and the exit
// status; a failed device poll, a host tool that cannot start and the end of input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
    EXPECT_EQ(r.Body(), Concat({{NotAFlowWordLine("x"), kScanLine},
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
TEST(DeviceWaitEnd, FailedDevicesRunEndsAtFinalPrompt) {
    Sandbox box;
    box.WriteFaults({"fastboot devices\t1\tno permissions; see the device manual\\r\\n"});
    RunResult r = box.Run({{"x"}});

    EXPECT_EQ(r.exitCode, kNotDone) << r.err;
    EXPECT_EQ(r.Body(),
              Concat({{NotAFlowWordLine("x"), kScanLine},
                      FastbootErrorLines("exit status 1"),
                      {FailResultLine(2, "", "Fastboot Error: exit status 1; check the USB connection"), kExitLine}}));
    ExpectAllTimePrefixed(r);
    EXPECT_EQ(r.out.find("no permissions"), std::string::npos);
    EXPECT_EQ(box.FastbootCommands(), std::vector<std::string>{"devices"});
}

// A fastboot.exe that is there but cannot be started: the tool check after the start-up says so in the system's
// words and ends the run as for missing tools, before any device poll.
TEST(DeviceWaitEnd, FastbootThatCannotStartEndsAtTheToolCheck) {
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
TEST(DeviceWaitEnd, EndOfInputCountsAsEnter) {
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
        EXPECT_EQ(r.Body(), Concat({{NotAFlowWordLine("x"), kScanLine, CountLine(1), SerialLine("ZQ0001"),
                                     kConnectedLine, NoFlowLine("ZQ0001", "x"), kContinueLine},
                                    UsageAndResultLines(Dos(box.program()) + " x", "ZQ0001"),
                                    {kExitLine}}));
    }
}

// ---- the hint of a wait without a device ----

const std::string kConnectHint = "connect the device by USB in fastboot mode";
const std::string kDriverHint =
    "a device in fastboot mode is attached but Windows has no driver for it: install the fastboot USB driver";

// After 10 s without a listed device the hint names what Windows says: a board in fastboot mode without a driver
// (which the host tool never lists) gets the driver's hint in place of the connect hint; a board with its driver, no
// rehearsal input at all (Windows itself is asked, and under Wine lists no such device) and a rehearsal file that
// cannot be read leave the connect hint, and so does an unattended run, which never asks Windows (a station's other
// runs hold their devices meanwhile). The driverless board receives no command.
TEST(DeviceWaitHint, ADeviceWithoutADriverIsNamedInPlaceOfTheConnectHint) {
    struct Row {
        std::string label;
        bool driverlessBoard;         // a board ZQ0009 attached without a driver
        std::string boardPort;        // ZQ0001 plugged in at this port (a rehearsal file even without ZQ0009)
        std::string brokenRehearsal;  // written over the rehearsal file when set
        std::string hint;
        std::string listingError;  // the line that says the listing failed, "{device}" for the device folder
        bool unattended = false;   // a --serial run of the full flash (as a station starts) in place of an attended one
    };
    const Row rows[] = {
        {"driverless", true, "3.2", "", kDriverHint, ""},
        {"withDriver", false, "3.2", "", kConnectHint, ""},
        {"askWindows", false, "", "", kConnectHint, ""},
        {"brokenRehearsal", false, "", "USB\\VID_F000&PID_0001\\ZQ0009\tno-driver\n", kConnectHint,
         "the USB devices cannot be listed: ZQ_USB_LOCATIONS file {device}\\usb-locations: line 1: four fields "
         "separated by TAB are needed"},
        {"unattended", true, "3.2", "", kConnectHint, "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SandboxOptions options;
        options.makeDevice = false;
        Sandbox box(options, row.label);
        box.AddDevice(DeviceOptions{}, row.boardPort.empty() ? std::vector<std::string>{}
                                                             : std::vector<std::string>{"--port", row.boardPort});
        if (row.driverlessBoard) box.AddDevice(DeviceOptions{"ZQ0009"}, {"--no-driver"});
        if (!row.brokenRehearsal.empty()) WriteFile(box.device() + "/usb-locations", row.brokenRehearsal);
        EXPECT_EQ(Exists(box.device() + "/usb-locations"), row.label != "askWindows");
        // ZQ0001 is listed only after the first hint is due.
        box.WritePolls({"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "ZQ0001"});
        RunOptions run;
        run.args = row.unattended ? std::vector<std::string>{"all", Dos(box.release()), "--serial", "ZQ0001"}
                                  : std::vector<std::string>{"x"};
        RunResult r = box.Run(run);
        EXPECT_EQ(r.exitCode, row.unattended ? 0 : kNotDone) << r.out;
        EXPECT_EQ(r.Count(row.hint), 1) << r.out;
        EXPECT_EQ(r.Count(row.hint == kDriverHint ? kConnectHint : kDriverHint), 0) << r.out;
        EXPECT_LT(r.IndexOf(CountLine(0)), r.IndexOf(row.hint)) << r.out;
        EXPECT_LT(r.IndexOf(row.hint), r.IndexOf(CountLine(1))) << r.out;
        if (!row.listingError.empty()) {
            EXPECT_TRUE(r.Has(box.Expand(row.listingError))) << r.out;
        }
        EXPECT_EQ(r.out.find("the USB devices cannot be listed") != std::string::npos, !row.listingError.empty())
            << r.out;
        for (const vdev::JournalEntry& entry : box.Journal()) EXPECT_NE(entry.serial, "ZQ0009");
        if (!row.unattended) {
            EXPECT_EQ(box.FlowCommands(), std::vector<std::string>{});
        }
    }
}

// A registry value of a device property as Wine keeps it (hex(ffff00TT) over UTF-16 bytes), of one string or, with
// list, of a string list.
std::string PropertyValue(const std::string& text, bool list) {
    std::string hex = list ? "@=hex(ffff2012):" : "@=hex(ffff0012):";
    const std::string bytes = text + std::string(list ? 2 : 1, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char pair[8];
        std::snprintf(pair, sizeof pair, "%s%02x,00", i == 0 ? "" : ",", static_cast<unsigned char>(bytes[i]));
        hex += pair;
    }
    return hex + "\n";
}

// With no rehearsal input the run asks Windows itself: a device node seeded into a Wine prefix of the test's own,
// with a fastboot interface's compatible ID and no driver, gets the driver's hint. The default prefix is never
// changed.
TEST(DeviceWaitHint, WindowsItselfListsADeviceWithoutADriver) {
    Sandbox box;
    ASSERT_FALSE(Exists(box.device() + "/usb-locations"));
    const std::string prefix = box.root() + "/wine-prefix";
    const std::string node =
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\USB\\VID_F000&PID_0001\\6&1a2b3c4d&0&3";
    const std::string properties = node + "\\Properties\\{a45c254e-df1c-4efd-8020-67d146a850e0}\\";
    WriteFile(box.root() + "/driverless.reg",
              "REGEDIT4\n\n" + node + "]\n\"ClassGUID\"=\"{88bae032-5a81-49f0-bc3d-a4ff138216d6}\"\n\n" + properties +
                  "0004]\n" + PropertyValue("USB\\Class_ff&SubClass_42&Prot_03", true) + "\n" + properties + "000f]\n" +
                  PropertyValue("Port_#0003.Hub_#0001", false));
    const std::string wine = "WINEPREFIX='" + prefix + "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
    Capture(wine + "/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1; " + wine + "/usr/lib/wine/wine64 regedit /S '" +
            Dos(box.root() + "/driverless.reg") + "' >/dev/null 2>&1");
    box.WritePolls({"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "ZQ0001"});
    RunOptions run;
    run.args = {"x"};
    run.env = {{"WINEPREFIX", prefix}};
    RunResult r = box.Run(run);
    Capture(wine + "/usr/lib/wine/wineserver -k >/dev/null 2>&1");
    EXPECT_EQ(r.exitCode, kNotDone) << r.out;
    EXPECT_EQ(r.Count(kDriverHint), 1) << r.out;
    EXPECT_EQ(r.Count(kConnectHint), 0) << r.out;
    EXPECT_EQ(box.FlowCommands(), std::vector<std::string>{});
}

}  // namespace
}  // namespace e2e
