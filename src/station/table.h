// The text of the station's table: one line per device (serial, state, elapsed time, detail) and the summary below
// it. Pure code: builds and is tested on any host.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace station {

// Which rows stay in view when the table has more rows than the console has lines, first to last: a person must
// act on the first ones, while a PASS row can give way (the summary counts it).
enum class RowGroup { Attention, Failed, UnderWay, Queued, Other, Passed };

struct TableRow {
    std::string serial;
    std::string state;  // "queued", "stage 1 3 of 12", "PASS", "FAIL", "needs attention", "unplugged", ...
    std::optional<std::chrono::nanoseconds> elapsed;  // blank when absent
    std::string detail;  // the FAIL reason, the run number of a retry, why a device waits; may be empty
    RowGroup group = RowGroup::UnderWay;
};

// The console a table is drawn on; 0 for a dimension without a limit.
struct TableFit {
    std::size_t columns = 0;
    std::size_t lines = 0;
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

// The column titles, lined up with RowText.
std::string HeaderText(std::size_t serialWidth);

// The summary line: "PASS 2  FAIL 1  98.3 devices/hour", then the status after two blanks when there is one. With a
// width, the status gives up its last "; " parts until the line fits in width - 1 columns, and is cut if it must.
std::string SummaryText(const TableSummary& summary, std::size_t width = 0);

// The whole table: the header, a line per row (serials padded to the longest, at least 8 columns), then the summary
// line. When the rows do not fit in fit.lines, the rows are ordered by group (in roster order within one) and the
// last ones give way; the summary then says how many are not shown.
std::vector<std::string> TableLines(const std::vector<TableRow>& rows, const TableSummary& summary, TableFit fit = {});

}  // namespace station
