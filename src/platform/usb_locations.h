// Where the fastboot devices are plugged in: the present fastboot USB interfaces with their serial and port as
// Windows lists them, and the attached devices in fastboot mode that Windows has no driver for. The host tool
// cannot say either on Windows (it lists serials only).
#pragma once

#include <vector>

#include "error.h"
#include "usb_location_rules.h"

namespace platform {

// The rehearsal input: when set, it names a file in the form ParseUsbLocationsFile reads, and both functions below
// answer from it in place of asking Windows.
inline constexpr const char* UsbLocationsVariable = "ZQ_USB_LOCATIONS";

// Every present fastboot USB interface's device node (for an interface of a composite device, its parent, the USB
// device), in the order Windows lists them, each field empty where Windows gives nothing (an interface whose device
// Windows does not give is an entry with every field empty). No device is no entry and no error; an error says that
// Windows (or the rehearsal file) could not be asked at all. Windows may spell the serial of an instance ID in
// another letter case than the host tool does: match it without regard to case.
// Only ever called between runs, never while a run holds a device: a device that a run reboots or switches slots on
// leaves and comes back while Windows is asked, so a listing then could show a device half gone.
[[nodiscard]] Error ListUsbLocations(std::vector<UsbLocation>* locations);

// Every present USB device node with a fastboot interface (compatible ID USB\Class_ff&SubClass_42&Prot_03) that
// Windows has no driver for (no driver key, or the problem "not configured" or "failed install"): such a device is
// attached in fastboot mode, yet the host tool cannot see it. Same rules as ListUsbLocations, and the same: only
// between runs.
[[nodiscard]] Error ListDriverlessFastbootDevices(std::vector<UsbLocation>* devices);

}  // namespace platform
