/*
 * Checks how a USB device's serial and port are read from the texts Windows gives for it: instance
 * ID, location paths and location info. The first test runs single nodes, well formed and
 * malformed, through the parsers; the second has several location paths to choose from. The last
 * one feeds a whole tab-separated file to ParseUsbLocationsFile, which sorts its entries into two
 * lists or reports the first bad line.
 */
#include "platform/usb_location_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace platform;

// One device node as Windows gives it (for an interface of a composite device, also its parent's ID), and what the
// parsers read from it.
struct Row {
    const char* label;
    std::string instanceId, parentId, locationPath, locationInfo;
    // True for an ID with an MI_ part; the loop then describes parentId in place of instanceId.
    bool composite;
    std::string serial, portPath;
    // 0 stands for no usable port number, so a port written as 0000 gives the same result as a
    // missing one.
    int port;
};

TEST(UsbLocationRules, InstanceIdsLocationPathsAndLocationInfo) {
    const std::string root = "PCIROOT(0)#PCI(1400)#USBROOT(0)";
    // The port path joins the USB(n) elements after USBROOT with dots, so #USB(3)#USB(2) gives
    // 3.2. An ID whose last part holds & signs comes from the port and gives no serial. Malformed
    // text gives an empty string or 0 rather than a partial value, and each source is judged by
    // itself: the last row keeps its serial although its path and info give nothing.
    const Row rows[] = {
        {"serial-based ID", "USB\\VID_F000&PID_0001\\ZQ0001", "", root + "#USB(3)#USB(2)", "Port_#0002.Hub_#0003",
         false, "ZQ0001", "3.2", 2},
        {"placeholder serial kept as given", "usb\\vid_f000&pid_0001\\0123456789ABCDEF", "", root + "#USB(7)",
         "Port_#0007.Hub_#0001", false, "0123456789ABCDEF", "7", 7},
        {"port-derived ID", "USB\\VID_F000&PID_0001\\6&1a2b3c4d&0&3", "", root + "#USB(1)#USB(3)",
         "Port_#0003.Hub_#0004", false, "", "1.3", 3},
        {"composite interface: the parent is the USB node", "USB\\VID_F000&PID_0001&MI_01\\7&2a3b4c5d&0&0001",
         "USB\\VID_F000&PID_0001\\ZQ0002", root + "#USB(4)#USBMI(1)", "0000.0014.0000.004.000.000.000.000.000", true,
         "ZQ0002", "4", 0},
        {"hubs three deep", "USB\\VID_F000&PID_0001\\ZQ0003", "", root + "#USB(1)#USB(4)#USB(2)#USB(12)",
         "Port_#0012.Hub_#0009", false, "ZQ0003", "1.4.2.12", 12},
        {"nothing given", "", "", "", "", false, "", "", 0},
        {"ID of another bus, unclosed path", "HID\\VID_F000&PID_0001\\ZQ0004", "", root + "#USB(3", "Port_#0002", false,
         "", "", 0},
        {"ID without PID, port 0", "USB\\VID_F000\\ZQ0005", "", root + "#USB(0)", "Port_#0000.Hub_#0001", false, "", "",
         0},
        {"ID with a fourth part, port not a number", "USB\\VID_F000&PID_0001\\ZQ\\0006", "", root + "#USB(x)",
         "Port_#00a2.Hub_#0001", false, "", "", 0},
        {"ID with an empty serial, no port after the root hub", "USB\\VID_F000&PID_0001\\", "", root,
         "Port_#0002.Hub_#", false, "", "", 0},
        {"serial with a blank, path without a root hub", "USB\\VID_F000&PID_0001\\ZQ 7", "",
         "ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS03)", "Hub_#0001.Port_#0002", false, "", "", 0},
        {"interface element before a port", "USB\\VID_F000&PID_0001\\ZQ0008", "", root + "#USBMI(1)#USB(2)",
         "port_#0002.hub_#0001", false, "ZQ0008", "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(IsCompositeInterfaceId(row.instanceId), row.composite);
        // An interface's own ID ends in a port-derived part, so the serial can only come from the
        // parent.
        const std::string node = row.composite ? row.parentId : row.instanceId;
        const UsbLocation location = DescribeUsbNode(node, {row.locationPath}, row.locationInfo);
        EXPECT_EQ(location.serial, row.serial);
        EXPECT_EQ(location.instanceId, node);
        EXPECT_EQ(location.portPath, row.portPath);
        EXPECT_EQ(PortFromLocationInfo(row.locationInfo), row.port);
        EXPECT_EQ(UnknownWhenEmpty(location.serial), row.serial.empty() ? "unknown" : row.serial);
    }
}

TEST(UsbLocationRules, TheUsbRootEntryOfSeveralLocationPathsCounts) {
    // The ACPI path stands first on purpose: taking the first entry blindly would leave the port
    // path empty.
    const UsbLocation location = DescribeUsbNode(
        "USB\\VID_F000&PID_0001\\ZQ0001",
        {"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS03)", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"}, "");
    EXPECT_EQ(location.locationPath, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)");
    EXPECT_EQ(location.portPath, "3");
}

TEST(UsbLocationRules, RehearsalFile) {
    std::vector<UsbLocation> present, driverless;
    // The text mixes a comment line, a CRLF ending, a blank line and a last line without a line
    // end. The fourth field picks the list: driver goes to present, no-driver to driverless.
    ASSERT_EQ(ErrorText(ParseUsbLocationsFile(
                  "# instance ID, location path, location info, driver\n"
                  "USB\\VID_F000&PID_0001\\ZQ0001\tPCIROOT(0)#USBROOT(0)#USB(3)#USB(2)\tPort_#0002."
                  "Hub_#0001\tdriver\r\n"
                  "\n"
                  "USB\\VID_F000&PID_0001\\6&1a2b3c4d&0&3\t\t\tno-driver",
                  &present, &driverless)),
              "<nil>");
    // Fatal on purpose, since indexing an empty vector in the next checks would be undefined.
    ASSERT_EQ(present.size(), 1u);
    EXPECT_EQ(present[0].serial, "ZQ0001");
    EXPECT_EQ(present[0].portPath, "3.2");
    EXPECT_EQ(present[0].locationInfo, "Port_#0002.Hub_#0001");
    ASSERT_EQ(driverless.size(), 1u);
    EXPECT_EQ(driverless[0].serial, "");
    EXPECT_EQ(driverless[0].locationPath, "");

    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"x\n\nUSB\\VID_F000&PID_0001\\ZQ0001\t\t\n", "line 1: four fields separated by TAB are needed"},
        {"#\nUSB\\VID_F000&PID_0001\\ZQ0001\t\t\tyes\n", "line 2: the last field is driver or no-driver, not 'yes'"},
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ErrorText(ParseUsbLocationsFile(row.text, &present, &driverless)), row.error);
    }
}

}  // namespace
