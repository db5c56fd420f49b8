// Where a USB device is plugged in, read from what Windows says of its device node: the serial in its instance ID,
// the short port path in its location path, the port in its location info; and the rehearsal file that stands in
// for the enumeration. Pure code: builds and is tested on any host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace platform {

// One USB device node as Windows lists it. Every field is empty where Windows gives nothing (UnknownWhenEmpty shows
// it as "unknown").
struct UsbLocation {
    std::string serial;        // from the instance ID when it is serial-based; empty for a port-derived ID
    std::string instanceId;    // the USB device node's: USB\VID_xxxx&PID_xxxx\SERIAL, or USB\VID_..\6&1a2b3c4d&0&3
    std::string locationPath;  // PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)
    std::string locationInfo;  // Port_#0002.Hub_#0003
    std::string portPath;      // "3.2": port 2 of the hub on root port 3, from the location path
};

// The text a list shows for a field Windows gave nothing for.
inline std::string UnknownWhenEmpty(const std::string& field) { return field.empty() ? "unknown" : field; }

// The serial of a USB device node's instance ID "USB\VID_xxxx&PID_xxxx\SERIAL", as Windows spells it (instance IDs
// are compared without regard to case). Empty when the last part is port-derived ("6&1a2b3c4d&0&3": Windows makes
// such an ID for a device without a usable serial, or with IgnoreHWSerNum set), for the ID of an interface of a
// composite device (its serial is in its parent's ID), and for a string not of that form.
std::string SerialFromInstanceId(std::string_view instanceId);

// Whether the instance ID is that of one interface of a composite device ("USB\VID_xxxx&PID_xxxx&MI_01\..."): the
// USB device node, with the serial and the location, is then its parent.
bool IsCompositeInterfaceId(std::string_view instanceId);

// The ports from the root hub down, "3.2", of a location path "...#USBROOT(0)#USB(3)#USB(2)"; an interface's
// trailing "#USBMI(n)" is passed over. Empty when the path has no USBROOT element, no port after it, or an element
// after it that is not USB(N) with N a port number from 1.
std::string PortPathFromLocationPath(std::string_view locationPath);

// The port number of a location info "Port_#0002.Hub_#0003" (2); 0 when the text is not of that form.
int PortFromLocationInfo(std::string_view locationInfo);

// The node's description from what Windows gave: locationPaths are the entries of its location paths (the first
// with a USBROOT element gives the port path; the first entry stands when none has one).
UsbLocation DescribeUsbNode(const std::string& instanceId, const std::vector<std::string>& locationPaths,
                            const std::string& locationInfo);

// The rehearsal file that stands in for the enumeration (ZQ_USB_LOCATIONS): one line per USB device node, four
// fields separated by TAB: instance ID, location path, location info (each empty where Windows would give nothing),
// and "driver" (a fastboot interface is present) or "no-driver" (a device with a fastboot interface that Windows has
// no driver for). Blank lines and lines starting with "#" are passed over; any other line is an error naming it.
[[nodiscard]] Error ParseUsbLocationsFile(std::string_view text, std::vector<UsbLocation>* present,
                                          std::vector<UsbLocation>* driverless);

}  // namespace platform
