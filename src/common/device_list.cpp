#include "common/device_list.h"

#include "platform/text.h"

namespace common {

namespace {

bool isUsableDeviceLine(const std::string& line) {
    return platform::Contains(line, "fastboot") && !platform::Contains(line, "????????????");
}

}  // namespace

int GetActiveDevice(const std::string& output) { return static_cast<int>(UsableDeviceSerials(output).size()); }

std::vector<std::string> UsableDeviceSerials(const std::string& output) {
    std::vector<std::string> serials;
    for (const std::string& line : platform::Split(output, "\n")) {
        if (isUsableDeviceLine(line)) serials.push_back(line.substr(0, line.find_first_of("\t ")));
    }
    return serials;
}

std::string ActiveDeviceSerial(const std::string& output) {
    std::vector<std::string> serials = UsableDeviceSerials(output);
    return serials.empty() ? std::string() : serials.front();
}

std::vector<std::string> Only(const std::vector<std::string>& serials, const std::string& serial) {
    std::vector<std::string> matching;
    for (const std::string& s : serials) {
        if (s == serial) matching.push_back(s);
    }
    return matching;
}

}  // namespace common
