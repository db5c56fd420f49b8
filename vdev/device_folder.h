// The device folder (ZQ_VDEV_DIR) shared by all virtual device programs: its devices and how a run finds them, the
// run counter and journal, the device list script and schedule, the simulated transfer rate and USB model. Its
// layout is described in vdev/README.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host_io.h"

namespace vdev {

namespace fs = std::filesystem;

// The RAM window that `oem partition` fills and qdump64 reads back.
constexpr std::uint64_t kRamAddress = 0x40000020;
constexpr std::uint64_t kRamWindowSize = 64ull * 1024 * 1024;

// The host's USB interface of a device can be opened by one process at a time: a command holds its device for its
// whole run, a command on a held device prints the waiting line and waits, `devices` holds each device for holdMs
// to read its serial and leaves out the ones held elsewhere.
struct UsbModel {
    std::uint64_t holdMs = 0;     // how long `devices` holds each device
    bool oldWaitingLine = false;  // "< waiting for SERIAL >" instead of "< waiting for SERIAL>"
};

struct DeviceFolder {
    fs::path dir;  // ZQ_VDEV_DIR

    fs::path devicesDir() const { return dir / "devices"; }
    fs::path deviceDir(const std::string& serial) const { return devicesDir() / PathFromUtf8(serial); }
    // Serials of all device folders, sorted.
    std::vector<std::string> Serials() const;
    bool HasDevice(const std::string& serial) const;
    // The serial a device folder (a board) reports: its file `serial` (trimmed) when it has one, else its name. Two
    // boards may report one serial, as boards that ship with a placeholder serial do.
    std::string ReportedSerial(const std::string& board) const;
    // The boards that report the serial, sorted by folder name: the order in which the host tool tries them.
    std::vector<std::string> BoardsReporting(const std::string& serial) const;
    // Whether the device is plugged in now: it has a folder and, without a polls script, its schedule (appear-at,
    // leave-on-reboot) has it present. A run addressed to a device that is not plugged in finds no device, and so
    // does one addressed to a device that Windows has no driver for (no-driver).
    bool Attached(const std::string& serial) const;
    // The text of the folder's usb-locations file: where Windows sees each board with a port or no-driver file, in
    // the form the downloader reads through ZQ_USB_LOCATIONS; empty when no board has either file.
    std::string UsbLocationsText() const;
    // Writes usb-locations from the boards' files, or removes it when it would be empty.
    bool WriteUsbLocations() const;

    // Held around every read-modify-write of the files that tool runs for several devices share (runs, journal,
    // polls.next, devices.polls, transfer-rate, the devices' left-at): those runs are concurrent processes.
    FileLock Lock() const { return FileLock(dir / "lock"); }
    // Reserves the next run number (1 for the first run of any tool).
    int NextRun() const;
    // One line per run, appended in one write. `exitCode` as the run ended: a hexadecimal fault code is its unsigned
    // 32-bit value, every other code a signed decimal.
    void AppendJournal(int run, const std::string& tool, std::int64_t exitCode, const std::string& serial,
                       const std::vector<std::string>& args) const;
    // The device list for this `devices` run: from the polls script when present (consuming one line), else every
    // device folder whose schedule has it plugged in at this `devices` run.
    std::vector<std::string> PollDevices() const;
    // After a reboot of the device: one with leave-on-reboot has booted out of fastboot mode and leaves the list.
    void NoteReboot(const std::string& serial) const;
    // Bytes per second of the simulated USB link; 0: transfers take no time.
    std::uint64_t TransferRate() const;
    // The one-process-per-device model (file usb-model), or nothing when it is off.
    std::optional<UsbModel> Usb() const;
    // The lock file that a process holds while it has the device open.
    fs::path usbLock(const std::string& serial) const { return deviceDir(serial) / "usb-lock"; }
};

}  // namespace vdev
