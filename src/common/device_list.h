// The device list of "fastboot devices": which lines are usable devices, and their serials. Pure code: builds and is
// tested on any host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common {

// How the host tool begins a line that says what it could not do ("fastboot: error: Command failed").
inline constexpr std::string_view HostToolErrorPrefix = "fastboot: error: ";

// The serial of each usable device line of "fastboot devices", in list order: lines that contain "fastboot" and not
// twelve question marks (a device that cannot be used); the serial is the text before the first tab or blank of its
// line (empty for a line that starts with one).
std::vector<std::string> UsableDeviceSerials(const std::string& output);
// Whether a line of tool output (without its line end) is the host tool's waiting line, "< waiting for SERIAL>" (older
// versions: "< waiting for SERIAL >"): the pinned device cannot be opened at the moment and the tool tries again.
bool IsWaitingLine(std::string_view line);
// Whether tool output so far ends in the waiting line (its line end, if any, aside): the tool is still waiting.
bool EndsWaiting(std::string_view output);
// The device's own words in a line of tool output: "remote: '...'" of a refusal, else the host tool's error line
// other than its closing "Command failed", else the words of a host fault of the outcome table (FindToolFault) that
// the tool reports as "FAILED (WORDS)"; empty when the line has none of them.
std::string RefusalIn(std::string_view line);
// Reads the device's words out of tool output a line at a time, as RefusalIn does, and keeps a refusal whose closing
// parenthesis is not on its line open: the lines that follow are joined to it with " / " up to the one that closes
// it, so that words the device gave in several lines keep all their lines and their closing quote.
class RefusalReader {
  public:
    // The refusal as read so far when the line (trimmed) starts one or goes on with the open one; else empty.
    std::string Line(std::string_view line);
    // The next line is not part of a refusal (a log line, a new command).
    void Close() { open_.clear(); }

  private:
    std::string open_;  // the refusal so far, while its closing parenthesis has not come
};
// What the device (or else the host tool) said about a failed command in its output: the last refusal in the
// device's words, else the first error of the host tool; empty when neither said anything.
std::string RefusalInOutput(std::string_view output);

// The entries equal to serial.
std::vector<std::string> Only(const std::vector<std::string>& serials, const std::string& serial);

// Whether a serial is one that many boards ship with, so that it cannot tell two boards apart: 0123456789ABCDEF
// (either case), only zeros, empty, or only question marks (how a host shows a board without one).
bool IsPlaceholderSerial(std::string_view serial);
// What is said of a device that is not flashed because its serial does not name one board.
constexpr const char* NotUniqueSerialText = "serial not unique: flash this device alone";

// Whether a character may stand in a file name made from a serial: a letter, a digit, '.', '-' or '_'.
bool IsFileNameSafe(char c);
// A serial as a folder name: characters other than letters, digits, '.', '-' and '_' become '_' (at most 64 of
// them), and so does a trailing '.'; a Windows device name (CON, NUL, COM1, ...) gets a leading '_'. So no serial can
// name another folder or an invalid file name. An empty serial gives "unknown-device".
std::string SerialFolderName(std::string_view serial);

}  // namespace common
