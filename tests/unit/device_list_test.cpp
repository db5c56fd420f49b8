#include "common/device_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common {
namespace {

TEST(DeviceList, UsableDevicesAndTheirSerials) {
    struct Row {
        std::string output;
        std::vector<std::string> serials;
    } rows[] = {
        {"", {}},
        {"ZQ0001\t fastboot\r\n", {"ZQ0001"}},
        {"ZQ0001\tfastboot\nZQ0002 fastboot\n", {"ZQ0001", "ZQ0002"}},
        {"????????????\tfastboot\nZQ0002\tfastboot\n", {"ZQ0002"}},
        {"ZQ0001\tdevice\n", {}},   // adb mode, not fastboot
        {"\t fastboot\r\n", {""}},  // usable, but nothing to pin to
        {"ZQ0001\t fastboot", {"ZQ0001"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(UsableDeviceSerials(row.output), row.serials) << row.output;
    }
    EXPECT_EQ(Only({"ZQ0001", "ZQ0002", "ZQ0001"}, "ZQ0001"), (std::vector<std::string>{"ZQ0001", "ZQ0001"}));
    EXPECT_EQ(Only({"ZQ0002"}, "ZQ0001"), std::vector<std::string>{});
}

// Whether a tool is still waiting for its device: its output so far ends in the waiting line (either form).
TEST(DeviceList, WaitingLine) {
    struct Row {
        std::string output;
        bool waiting;
    } rows[] = {
        {"< waiting for ZQ0001>\r\n", true},
        {"< waiting for ZQ0001 >\r\n", true},
        {"< waiting for ZQ0001>", true},
        {"error: Failed to connect to tcp:1\r\n< waiting for tcp:1>\r\n", true},
        {"< waiting for ZQ0001>\r\nSending 'a_bl2' (4 KB)", false},  // it got the device
        {"< waiting for ZQ0001>\r\nOKAY [  0.001s]\r\n", false},
        {"waiting for ZQ0001\r\n", false},
        {"", false},
    };
    for (const Row& row : rows) EXPECT_EQ(EndsWaiting(row.output), row.waiting) << row.output;
}

// What a failed command's output said: the device's refusal, the host tool's error line, or a fault of the host's own
// side that the tool reports in FAILED (...) (other FAILED words are no refusal of their own).
TEST(DeviceList, RefusalsInToolOutput) {
    struct Row {
        std::string output;
        std::string said;
    } rows[] = {
        {"Writing 'a_hyp'    FAILED (remote: 'Flash write failure')\r\nfastboot: error: Command failed\r\n",
         "remote: 'Flash write failure'"},
        {"fastboot: error: cannot load 'x.img'\r\nfastboot: error: Command failed\r\n",
         "fastboot: error: cannot load 'x.img'"},
        {"Sending 'a_hyp' (4 KB)    FAILED (Write to device failed (Too many links))\r\n"
         "fastboot: error: Command failed\r\n",
         "Write to device failed (Too many links)"},
        {"Sending sparse 'a_hyp' 1/2 (4 KB)    FAILED (Error reading sparse file)\r\n", "Error reading sparse file"},
        // the device's words win over the host's
        {"FAILED (Write to device failed (no link))\r\nFAILED (remote: 'busy')\r\n", "remote: 'busy'"},
        {"Writing 'a_hyp'    FAILED (Status read failed (Protocol error))\r\nfastboot: error: Command failed\r\n", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(RefusalInOutput(row.output), row.said) << row.output;
}

}  // namespace
}  // namespace common
