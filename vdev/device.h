// The device folder shared by all virtual device programs: run counter, journal, fault rules, device list script and
// schedule, device addressing, the simulated transfer rate and the file operations on partitions and the RAM window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "host_io.h"

namespace vdev {

namespace fs = std::filesystem;

// The RAM window that `oem partition` fills and qdump64 reads back.
constexpr std::uint64_t kRamAddress = 0x40000020;
constexpr std::uint64_t kRamWindowSize = 64ull * 1024 * 1024;
constexpr std::size_t kCopyBuffer = 1024 * 1024;

// ---- text helpers ----

// Escapes backslash, tab, newline and carriage return as \\ \t \n \r (the journal field form).
std::string EscapeField(const std::string& text);
// Decodes \r \n \t \\ in a fault rule's output; any other backslash stays as it is.
std::string DecodeEscapes(const std::string& text);
// Glob match of the whole text: * any run of characters, ? exactly one (UTF-8) character.
bool GlobMatch(const std::string& pattern, const std::string& text);
// Strict decimal / hexadecimal parsing of a whole string into 64 bits; nothing on any other character or overflow.
std::optional<std::uint64_t> ParseDecimal(const std::string& text);
std::optional<std::uint64_t> ParseHex(const std::string& text);
// Strict decimal with an optional leading '-' or '+', within 64 bits signed.
std::optional<std::int64_t> ParseSigned(const std::string& text);
// Bytes per second: decimal, optionally followed by K (1000) or M (1000000), either case; empty text is 0 (off).
std::optional<std::uint64_t> ParseTransferRate(const std::string& text);
std::string Trim(const std::string& text);
std::vector<std::string> SplitLines(const std::string& text);

// ---- small files ----

// Every function here that throws throws std::runtime_error naming the file and the host's reason; a tool run turns
// it into "TOOL: error: REASON" and exit code 1, so that an I/O error of the device folder is never taken for a
// missing file, an empty one or the old state.

// What the path names: file_type::not_found when it is absent (or a folder on its way is). Throws when the host
// cannot tell, such as for a folder that cannot be read.
fs::file_type TypeOf(const fs::path& path);
bool Exists(const fs::path& path);
// The size of a regular file; nothing when the path is absent or names something else. Throws when it cannot be had.
std::optional<std::uint64_t> RegularFileSize(const fs::path& path);
// The content of a file that may be absent: nothing when it is. Throws when it is there and cannot be read.
std::optional<std::string> ReadOptionalFile(const fs::path& path);
// False on any error; errno tells why.
bool WriteWholeFile(const fs::path& path, const std::string& bytes);
// WriteWholeFile for a file the device's state depends on: throws when it cannot be written, so that the tool run
// fails with the reason instead of going on with the old state.
void WriteStateFile(const fs::path& path, const std::string& bytes);
// Removes the file when it is there (absent: nothing to do). Throws when it is there and cannot be removed.
void RemoveIfPresent(const fs::path& path);
// A decimal counter file; a missing file counts as 0. Throws when it is there and cannot be read or holds no decimal
// number: a counter read as 0 would repeat run numbers and polls.
std::uint64_t ReadCounter(const fs::path& path);
// The message of the thrown errors: "cannot VERB PATH: REASON" (the reason from errno when it has one).
std::string CannotMessage(const std::string& verb, const fs::path& path, int error);
[[noreturn]] void ThrowCannot(const std::string& verb, const fs::path& path, int error);

// ---- big files, streamed with a 1 MiB buffer ----

// Copies `size` bytes from `in` (from its current position) to `out`. False on any error or short input.
bool CopyBytes(std::istream& in, std::ostream& out, std::uint64_t size);
bool WriteZeros(std::ostream& out, std::uint64_t size);
// Whether the file consists of `prefix` followed only by zero bytes. The reason of a mismatch goes to `why`.
// Whether file holds prefix's bytes followed only by zero bytes (an empty prefix path: zero bytes only).
bool HoldsPrefixThenZeros(const fs::path& file, const fs::path& prefix, std::string& why);
bool SameBytes(const fs::path& a, const fs::path& b, std::string& why);

// ---- the device folder ----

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
    // leave-on-reboot) has it present. A run addressed to a device that is not plugged in finds no device.
    bool Attached(const std::string& serial) const;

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

struct FaultRule {
    enum class Action { Replace, Run, Delete, Unplug, Kill };
    // Nothing: "-", the run ends with the command's own exit code (only with Run or Delete).
    std::optional<std::int64_t> exitCode;
    std::string output;  // decoded
    // Replace: OUTPUT and EXIT stand in for the command. Run: the command, then OUTPUT. Delete: deleteName is removed
    // from the current folder, then OUTPUT, then the command. Unplug: the run's device is unplugged for good (its
    // device file "unplugged"), then OUTPUT, then the command, which finds no device. Kill: the command, then the
    // program that started the run is ended at once (a killed window), then OUTPUT.
    Action action = Action::Replace;
    std::string deleteName;
};

// The first fault rule matching this run, if any. A malformed faults file sets `error` and returns nothing.
std::optional<FaultRule> FindFault(const DeviceFolder& folder, int run, const std::string& commandText,
                                   std::string& error);

// Serials and partition names are plain file names inside their folder; a name that could leave that folder (empty,
// "." or "..", a path separator or a drive colon) names nothing.
bool IsPlainName(const std::string& name);

}  // namespace vdev
