// The text of the station's table: one line per device (serial, state, elapsed time, detail) and the summary below
// it. Pure code: builds and is tested on any host.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace station {

// What a row asks of a person, most urgent first: the order in which rows are kept in view. Rows keep their places
// (the order in which the devices were first seen); when they do not fit, the rows of the last group present give
// way first, and every row left out is counted by its group under the table.
enum class RowGroup {
    Hold,             // NV data kept on this host: do not unplug (or attach it again)
    UnderWay,         // its run is under way (or a run started earlier writes it)
    Failed,           // its run failed and it is attached: re-plug, flash alone, see its log
    Attention,        // attached, not flashed again: it came back too often, or its serial does not name one board
    FailedUnplugged,  // its run failed and it was unplugged since
    Queued,           // waits for its turn
    Other,            // left before its turn, not started at the stop
    Passed,
};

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

// The rows of one group that the table leaves out.
struct HiddenRows {
    RowGroup group = RowGroup::Passed;
    std::vector<std::string> serials;  // in the order of the rows
};

// What a table shows of its rows: whether each row is in view, and the rows left out by group, most urgent first
// (only groups with rows left out).
struct TableView {
    std::vector<bool> shown;
    std::vector<HiddenRows> hidden;
};

// The rows kept in view in `room` lines (0: no limit): when they do not all fit, PASS rows give way first (whole
// groups of ScrollGroup places in which every row is PASS, from the top, then single PASS rows from the top), then
// queued and other rows from the bottom, then the rows of the other groups from the least urgent, each group from the
// top. A HOLD row gives way only when the HOLD rows alone fill the room.
TableView ViewOf(const std::vector<TableRow>& rows, std::size_t room);

// The line that counts the rows left out, by group, most urgent first: "+3 HOLD not shown: ZQ0007, ZQ0027, ZQ0047;
// +2 FAIL: ZQ0009, ZQ0011; +270 PASS". Every group's count is always there; the serials of the groups that ask
// something of a person (HOLD, running, FAIL, attention, unplugged FAIL) follow as far as the line has room in
// width - 1 columns, most urgent first, a group's list ending in "…" when it is not whole. A line that does not fit
// even without serials is cut. Empty when nothing is left out.
std::string NotShownText(const std::vector<HiddenRows>& hidden, std::size_t width = 0);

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

// The summary line, the devices by the latest result of their runs: "PASS 2  FAIL 1  not flashed 3  98.3
// devices/hour" ("FAIL 2 (HOLD 1)" when some hold NV data). The status is not part of it.
std::string SummaryText(const TableSummary& summary);

// The station's status as its own line: with a width, it gives up its last "; " parts until it fits in width - 1
// columns, and is cut if it must.
std::string StatusText(const std::string& status, std::size_t width = 0);

// The whole table: the header, a line per row kept in view in the order given (serials in a column of SerialWidth,
// shortened where longer), the summary line, the line of the rows not shown (only when some are left out, see
// ViewOf and NotShownText) and the status line (when there is a status). The header and the lines under the rows
// always take their lines; the rows get the rest of fit.lines. With fit.columns, a line longer than fit.columns - 1
// is cut there: a detail begins with its next step, which an 80-column row has room for, so a cut falls after the
// step. groups, when given, receives each line's group for the colours of a console (Other for the header, the
// summary and the status; the line of the rows not shown has the group of the most urgent rows left out when they
// ask something of a person).
std::vector<std::string> TableLines(const std::vector<TableRow>& rows, const TableSummary& summary, TableFit fit = {},
                                    std::vector<RowGroup>* groups = nullptr);

}  // namespace station
