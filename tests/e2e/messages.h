// Log texts of the run spine as the operator sees them (without the time prefix), for literal comparison.
#pragma once

#include <string>
#include <vector>

namespace e2e {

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

inline std::string CountLine(int n) { return std::to_string(n) + " device connected..."; }
inline std::string NotInstalledLine(const std::string& tool) { return tool + " is not installed"; }

// The usage lines after an unrecognised flow; `commandLine` is every command-line element joined by blanks.
inline std::vector<std::string> UsageLines(const std::string& commandLine) {
    return {"unsupported command: " + commandLine, "supported commands:", "PROG all <IMAGE DIR>",
            "PROG update <IMAGE DIR>", "PROG NonOTAUpdate <IMAGE DIR>"};
}

// The lines of a failed device poll, from the error line on.
inline std::vector<std::string> FastbootErrorLines(const std::string& error) {
    return {" Fastboot Error: " + error, "", kSuggestionLine, kUsbLine};
}

}  // namespace e2e
