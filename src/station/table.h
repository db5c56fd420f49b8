// The text of the station's table: one line per device (serial, state, elapsed time, detail) and the summary below
// it. Pure code: builds and is tested on any host.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace station {

// What a row asks of a person, most urgent first. Rows keep their places (the order in which the devices were first
// seen); when they do not fit, only settled PASS rows give way, so no HOLD, FAIL or running row is ever out of view.
enum class RowGroup { Hold, Attention, Failed, UnderWay, Queued, Other, Passed };

struct TableRow {
    std::string serial;
    std::string state;  // "queued", "writing modem", "PASS", "FAIL", "HOLD - DO NOT UNPLUG", "unplugged", ...
    std::optional<std::chrono::nanoseconds> elapsed;  // blank when absent
    std::string detail;  // the next step in capitals, then the reason; the run number of a retry; may be empty
    RowGroup group = RowGroup::UnderWay;
    int position = 0;  // the device's place in the order of arrival, from 1; 0 shows no number
};

// The console a table is drawn on; 0 for a dimension without a limit.
struct TableFit {
    std::size_t columns = 0;
    std::size_t lines = 0;
};

// Devices, not runs: each device counts once, by the latest result of its runs.
struct TableSummary {
    int passed = 0;      // its latest run passed
    int failed = 0;      // its latest run failed, or it came back too often: it waits for a person (HOLD included)
    int hold = 0;        // of the failed, those whose NV data is kept on this host: do not unplug
    int notFlashed = 0;  // seen, and no run started yet (queued, left before its turn)
    std::chrono::nanoseconds stationTime{0};  // since the station started
    std::string status;                       // what the station is doing, or what went wrong with its device poll
};

// The state of a device whose folder a run that this station did not start holds (a run of an earlier station,
// which went on when that station was closed): the device is being written, and the row says so until that run ends
// (its detail names that run's log). It fits the state column, so that an 80-column row shows it whole.
inline constexpr const char* BusyState = "BUSY - DO NOT UNPLUG";

// The serial column of the table on a console: a longer serial is shortened in the middle ("ZQ1…7890"), so that
// the columns after it keep their places; the full serial is in the log and the run record.
constexpr std::size_t SerialWidth = 8;

// The serial as the console's serial column shows it: whole when it has at most SerialWidth characters, else its
// first 3 and last 4 characters around "…".
std::string ShortSerial(const std::string& serial);

// How many consecutive places form one group of PASS rows that gives way together when the table does not fit.
constexpr std::size_t ScrollGroup = 5;

// An elapsed time as the table shows it: "0:07", "12:34", "1:02:03" (whole seconds).
std::string FormatElapsed(std::chrono::nanoseconds span);

// Passed devices per hour of station time, one decimal: "0.0" before any time has passed.
std::string DevicesPerHour(int passed, std::chrono::nanoseconds stationTime);

// One device line: the position number in 3 columns and a blank (when it has one), the serial padded to serialWidth,
// the state padded to its column, the elapsed time right-aligned in 7 columns, the detail. Trailing blanks are left
// out.
std::string RowText(const TableRow& row, std::size_t serialWidth);

// The column titles, lined up with RowText (with the position column when numbered).
std::string HeaderText(std::size_t serialWidth, bool numbered = false);

// The summary line: "PASS 2  FAIL 1  not flashed 3  98.3 devices/hour" ("FAIL 2 (HOLD 1)" when some hold NV
// data), then the status after two blanks when there is one. With a
// width, the status gives up its last "; " parts until the line fits in width - 1 columns, and is cut if it must.
std::string SummaryText(const TableSummary& summary, std::size_t width = 0);

// The whole table: the header, a line per row in the order given (serials in a column of SerialWidth, shortened
// where longer), then the summary line. With fit.columns, a row longer than fit.columns - 1 is cut there: a detail
// begins with its next step, which an 80-column row has room for, so a cut falls after the step. When the rows do not
// fit in fit.lines, settled PASS rows give way: first whole groups of ScrollGroup places in which every row is PASS,
// from the top, then single PASS rows from the top, and only then queued and other rows from the bottom; the summary
// says how many are not shown. groups, when given, receives each line's group (the header's and the summary's are
// Other), for the colours of a console.
std::vector<std::string> TableLines(const std::vector<TableRow>& rows, const TableSummary& summary, TableFit fit = {},
                                    std::vector<RowGroup>* groups = nullptr);

}  // namespace station
