// Log texts of the run spine as the operator sees them (without the time prefix), for literal comparison.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// Exit statuses: the run did its job; it did not (no flow ran, a flow broke off or refused to start).
inline constexpr int kDone = 0;
inline constexpr int kNotDone = 2;

// The first line of every log and of the version answer.
inline const std::string kVersionPrefix = "zq_downloader 1.1.0 (commit ";
// What a program alone in its console window says before it closes the window.
inline const std::string kHoldLine = "press Enter to close this window";
inline const std::string kScanLine = "start to scan device...";
inline const std::string kOnlyOneLine = "only support 1 device to connected...";
inline const std::string kConnectedLine = "Device connected";
inline const std::string kContinueLine = "Press 'Enter' to continue...";
inline const std::string kExitLine = "Press 'Enter' | 'CTRL + C' to EXIT ";  // ends in a blank
// "ERROR" + full-width colon U+FF1A; written without a time prefix.
inline const std::string kAddFastbootPrefix =
    "ERROR\xEF\xBC\x9A"
    "add fastboot to directory:";
inline const std::string kSuggestionLine = "suggestion\xEF\xBC\x9A";  // full-width colon
inline const std::string kUsbLine = "1. check USB connection status";

// The last line of the release check of a release without SHA256SUMS and android-info.txt (a bench run makes it
// before the device wait).
inline const std::string kUncheckedReleaseLine =
    "release present and readable; NOT checked against a manifest (no SHA256SUMS); NOT checked against the device (no "
    "android-info.txt)";

inline std::string CountLine(int n) { return std::to_string(n) + " device connected..."; }
// The line that names the confirmed device, and the one that lists the devices when more than one is attached.
inline std::string SerialLine(const std::string& serial) { return "device serial: " + serial; }
inline std::string AttachedLine(const std::string& serials) { return "attached: " + serials + "; unplug all but one"; }
// The confirmation's line for a flow word that selects nothing.
inline std::string NoFlowLine(const std::string& serial, const std::string& word) {
    return "device " + serial + ": nothing will be written: '" + word + "' selects no flow";
}
// The next step that ends the reason of a release that cannot be flashed (damaged, incomplete, a bad requirements
// file).
inline const std::string kFreshReleaseStep = "; get a fresh copy of the release";
// The line an attended run says before its device wait for a flow word that selects nothing.
inline std::string NotAFlowWordLine(const std::string& word) {
    return word + " is not a flow word: nothing will be written; supported: all, update, NonOTAUpdate";
}
// The RESULT line a failed run ends with; serial empty when the run found no device.
inline std::string FailResultLine(int status, const std::string& serial, const std::string& reason) {
    return "RESULT: FAIL (exit status " + std::to_string(status) + ")" + (serial.empty() ? "" : " device " + serial) +
           ": " + reason;
}
inline std::string NotInstalledLine(const std::string& tool) { return tool + " is not installed"; }

// The usage lines after an unrecognised flow; `commandLine` is every command-line element joined by blanks.
inline std::vector<std::string> UsageLines(const std::string& commandLine) {
    return {"unsupported command: " + commandLine, "supported commands:", "PROG all <IMAGE DIR>",
            "PROG update <IMAGE DIR>", "PROG NonOTAUpdate <IMAGE DIR>"};
}
// The usage lines after an unrecognised flow and the RESULT line that follows them.
inline std::vector<std::string> UsageAndResultLines(const std::string& commandLine, const std::string& serial) {
    std::vector<std::string> lines = UsageLines(commandLine);
    lines.push_back(FailResultLine(2, serial, "unsupported command: " + commandLine));
    return lines;
}

// The lines of a failed device poll, from the error line on.
inline std::vector<std::string> FastbootErrorLines(const std::string& error) {
    return {" Fastboot Error: " + error, "", kSuggestionLine, kUsbLine};
}

}  // namespace e2e
