// The text of the station's table: one line per device (serial, state, elapsed time, detail) and the summary below
// it. Pure code: builds and is tested on any host.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace station {

struct TableRow {
    std::string serial;
    std::string state;  // "queued", "stage 1 3 of 12", "PASS", "FAIL", "needs attention", ...
    std::optional<std::chrono::nanoseconds> elapsed;  // blank when absent
    std::string detail;  // the FAIL reason, the run number of a retry, why a device waits; may be empty
};

struct TableSummary {
    int passed = 0;
    int failed = 0;
    std::chrono::nanoseconds stationTime{0};  // since the station started
    std::string status;                       // what the station is doing, or what went wrong with its device poll
};

// An elapsed time as the table shows it: "0:07", "12:34", "1:02:03" (whole seconds).
std::string FormatElapsed(std::chrono::nanoseconds span);

// Passed runs per hour of station time, one decimal: "0.0" before any time has passed.
std::string DevicesPerHour(int passed, std::chrono::nanoseconds stationTime);

// One device line: the serial padded to serialWidth, the state padded to its column, the elapsed time right-aligned
// in 7 columns, the detail. Trailing blanks are left out.
std::string RowText(const TableRow& row, std::size_t serialWidth);

// The summary line: "PASS 2  FAIL 1  98.3 devices/hour", then the status after two blanks when there is one.
std::string SummaryText(const TableSummary& summary);

// The whole table: a line per row (serials padded to the longest, at least 8 columns), then the summary line.
std::vector<std::string> TableLines(const std::vector<TableRow>& rows, const TableSummary& summary);

}  // namespace station
