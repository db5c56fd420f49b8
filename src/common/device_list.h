// The device list of "fastboot devices": which lines are usable devices, and their serials. Pure code: builds and is
// tested on any host.
#pragma once

#include <string>
#include <vector>

namespace common {

// The number of usable devices in the output of "fastboot devices": lines that contain "fastboot" and not twelve
// question marks (a device that cannot be used).
int GetActiveDevice(const std::string& output);
// The serial of each usable device line, in list order: the text before the first tab or blank of its line (empty
// for a line that starts with one).
std::vector<std::string> UsableDeviceSerials(const std::string& output);
// The serial of the first usable device in that output.
std::string ActiveDeviceSerial(const std::string& output);
// The entries equal to serial.
std::vector<std::string> Only(const std::vector<std::string>& serials, const std::string& serial);

}  // namespace common
