// The device folder: its devices, counters, journal, device list and schedule, transfer rate and USB model.
#include "device_folder.h"

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "text_files.h"

namespace vdev {

std::vector<std::string> DeviceFolder::Serials() const {
    std::vector<std::string> serials;
    std::error_code ec;
    fs::directory_iterator it(devicesDir(), ec);
    // No devices folder is a host without devices; any other error would list some devices and not others.
    if (ec == std::errc::no_such_file_or_directory) return serials;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const bool isDir = it->is_directory(ec);
        if (ec) break;
        if (isDir) serials.push_back(PathToUtf8(it->path().filename()));
    }
    if (ec) throw std::runtime_error("cannot list " + PathToUtf8(devicesDir()) + ": " + ec.message());
    std::sort(serials.begin(), serials.end());
    return serials;
}

bool DeviceFolder::HasDevice(const std::string& serial) const {
    return IsPlainName(serial) && TypeOf(deviceDir(serial)) == fs::file_type::directory;
}

std::string DeviceFolder::ReportedSerial(const std::string& board) const {
    const auto text = ReadOptionalFile(deviceDir(board) / "serial");
    return text ? Trim(*text) : board;
}

std::vector<std::string> DeviceFolder::BoardsReporting(const std::string& serial) const {
    std::vector<std::string> boards;
    for (const auto& board : Serials()) {
        if (ReportedSerial(board) == serial) boards.push_back(board);
    }
    return boards;
}

namespace {

// A device's schedule of plugging in and out, for the listing without a polls script. Positions count the folder's
// `devices` runs (devices.polls, the first is 1).
struct Schedule {
    std::optional<std::uint64_t> appearAt;     // appear-at: plugged in from this `devices` run on
    bool leavesOnReboot = false;               // leave-on-reboot
    std::optional<std::uint64_t> returnAfter;  // its "return-after M": plugged in again M `devices` runs later
    std::optional<std::uint64_t> leftAt;       // left-at: the `devices` runs counted when it rebooted out

    bool PresentAt(std::uint64_t polls) const {
        if (appearAt && polls < *appearAt) return false;
        if (!leftAt) return true;
        return returnAfter && polls >= *leftAt && polls - *leftAt >= *returnAfter;
    }
};

[[noreturn]] void badFile(const fs::path& file, const std::string& want) {
    throw std::runtime_error("bad " + PathToUtf8(file) + " (want " + want + ")");
}

// A malformed schedule file fails the run: a typo must not quietly turn one rehearsal into another.
std::optional<std::uint64_t> scheduleNumber(const fs::path& file) {
    const auto text = ReadOptionalFile(file);
    if (!text) return std::nullopt;
    const auto value = ParseDecimal(Trim(*text));
    if (!value) badFile(file, "a decimal number");
    return value;
}

// The caller holds the folder lock: left-at is written by the device's reboots and cleared by `devices` runs.
Schedule readSchedule(const fs::path& device) {
    Schedule schedule;
    schedule.appearAt = scheduleNumber(device / "appear-at");
    if (const auto leave = ReadOptionalFile(device / "leave-on-reboot")) {
        schedule.leavesOnReboot = true;
        const std::string text = Trim(*leave);
        const std::string returnPrefix = "return-after ";
        if (text.rfind(returnPrefix, 0) == 0)
            schedule.returnAfter = ParseDecimal(Trim(text.substr(returnPrefix.size())));
        if (!text.empty() && !schedule.returnAfter) badFile(device / "leave-on-reboot", "nothing, or return-after M");
        schedule.leftAt = scheduleNumber(device / "left-at");
    }
    return schedule;
}

}  // namespace

bool DeviceFolder::Attached(const std::string& serial) const {
    if (!HasDevice(serial)) return false;
    const fs::path device = deviceDir(serial);
    if (Exists(device / "unplugged") || Exists(device / "no-driver")) return false;
    // A polls script only shapes the listing; a device without a schedule is always plugged in. Neither needs the lock.
    if (Exists(dir / "polls") || (!Exists(device / "appear-at") && !Exists(device / "leave-on-reboot"))) return true;
    const auto lock = Lock();
    return readSchedule(device).PresentAt(ReadCounter(dir / "devices.polls"));
}

std::string DeviceFolder::UsbLocationsText() const {
    std::string text;
    for (const auto& board : Serials()) {
        const fs::path device = deviceDir(board);
        const auto port = ReadOptionalFile(device / "port");
        const bool driverless = Exists(device / "no-driver");
        if (!port && !driverless) continue;
        // The ports from the root hub down: "3.2" is port 2 of the hub on root port 3.
        std::vector<std::string> ports;
        std::string rest = port ? Trim(*port) : std::string();
        for (std::size_t dot; !rest.empty(); rest = dot == std::string::npos ? std::string() : rest.substr(dot + 1)) {
            dot = rest.find('.');
            ports.push_back(rest.substr(0, dot));
        }
        std::string path;
        std::string info;
        if (!ports.empty()) {
            path = "PCIROOT(0)#PCI(1400)#USBROOT(0)";
            for (const auto& p : ports) path += "#USB(" + p + ")";
            char buffer[40];
            std::snprintf(buffer, sizeof buffer, "Port_#%04d.Hub_#%04d", std::atoi(ports.back().c_str()),
                          static_cast<int>(ports.size()));
            info = buffer;
        }
        // Windows takes the serial a board reports into the instance ID; a board without one gets an ID made from
        // its port.
        const std::string serial = ReportedSerial(board);
        const std::string id = "USB\\VID_F000&PID_0001\\" +
                               (serial.empty() ? "6&1a2b3c4d&0&" + (ports.empty() ? "0" : ports.back()) : serial);
        text += id + "\t" + path + "\t" + info + "\t" + (driverless ? "no-driver" : "driver") + "\n";
    }
    return text;
}

bool DeviceFolder::WriteUsbLocations() const {
    const std::string text = UsbLocationsText();
    if (!text.empty())
        return WriteWholeFile(dir / "usb-locations", "# instance ID, location path, location info, driver\n" + text);
    std::error_code ec;
    fs::remove(dir / "usb-locations", ec);
    return !ec;
}

int DeviceFolder::NextRun() const {
    const auto lock = Lock();
    const auto run = ReadCounter(dir / "runs") + 1;
    WriteStateFile(dir / "runs", std::to_string(run) + "\n");
    return static_cast<int>(run);
}

void DeviceFolder::AppendJournal(int run, const std::string& tool, std::int64_t exitCode, const std::string& serial,
                                 const std::vector<std::string>& args) const {
    std::error_code ec;
    const auto cwd = fs::current_path(ec);
    std::string line = std::to_string(run) + "\t" + EscapeField(tool) + "\t" + std::to_string(exitCode) + "\t" +
                       EscapeField(serial) + "\t" + EscapeField(ec ? std::string() : PathToUtf8(cwd)) + "\t" +
                       EscapeField(GetEnv("PATH").value_or(""));
    for (const auto& arg : args) line += "\t" + EscapeField(arg);
    line += "\n";
    const auto lock = Lock();
    if (!AppendToFile(dir / "journal", line))
        throw std::runtime_error("cannot append to " + PathToUtf8(dir / "journal"));
}

std::vector<std::string> DeviceFolder::PollDevices() const {
    const auto lock = Lock();
    const auto script = ReadOptionalFile(dir / "polls");
    if (!script) {
        const auto poll = ReadCounter(dir / "devices.polls") + 1;
        WriteStateFile(dir / "devices.polls", std::to_string(poll) + "\n");
        std::vector<std::string> listed;
        for (const auto& serial : Serials()) {
            const auto schedule = readSchedule(deviceDir(serial));
            if (!schedule.PresentAt(poll) || Exists(deviceDir(serial) / "unplugged") ||
                Exists(deviceDir(serial) / "no-driver"))
                continue;
            // Plugged in again after leaving: it leaves again on its next reboot.
            if (schedule.leftAt) RemoveIfPresent(deviceDir(serial) / "left-at");
            listed.push_back(serial);
        }
        return listed;
    }
    const auto lines = SplitLines(*script);
    const auto consumed = ReadCounter(dir / "polls.next");
    WriteStateFile(dir / "polls.next", std::to_string(consumed + 1) + "\n");
    if (lines.empty()) return {};
    const auto& line = lines[static_cast<std::size_t>(std::min<std::uint64_t>(consumed, lines.size() - 1))];
    std::vector<std::string> serials;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        if (word != "-") serials.push_back(word);
    }
    return serials;
}

void DeviceFolder::NoteReboot(const std::string& serial) const {
    const fs::path device = deviceDir(serial);
    if (Exists(dir / "polls") || !Exists(device / "leave-on-reboot")) return;
    const auto lock = Lock();
    WriteStateFile(device / "left-at", std::to_string(ReadCounter(dir / "devices.polls")) + "\n");
}

std::optional<UsbModel> DeviceFolder::Usb() const {
    const auto text = ReadOptionalFile(dir / "usb-model");
    if (!text) return std::nullopt;
    std::istringstream words(*text);
    std::string hold, form, extra;
    words >> hold >> form >> extra;
    UsbModel model;
    const auto ms = ParseDecimal(hold);
    if (!ms || (!form.empty() && form != "old") || !extra.empty()) badFile(dir / "usb-model", "HOLD_MS [old]");
    model.holdMs = *ms;
    model.oldWaitingLine = form == "old";
    return model;
}

std::uint64_t DeviceFolder::TransferRate() const {
    std::optional<std::string> text;
    {
        const auto lock = Lock();
        text = ReadOptionalFile(dir / "transfer-rate");
    }
    if (!text) return 0;
    const auto rate = ParseTransferRate(Trim(*text));
    if (!rate) badFile(dir / "transfer-rate", "bytes per second, such as 40M");
    return *rate;
}

}  // namespace vdev
