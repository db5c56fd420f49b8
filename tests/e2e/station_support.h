// What the station tests read of a station: its table lines (the columns found by the table's header), its run
// record (the columns found by the record's header line), its runs in the journal and their logs; and how they run
// a station, with a stop or re-plugs at chosen moments.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "vdev/journal.h"

namespace e2e {

// The run record of the station in the working folder.
std::string RecordPath(const Sandbox& box);
// The pieces of the text between the separators (all of them, empty ones too).
std::vector<std::string> SplitText(const std::string& text, const std::string& sep);
// The lines of the run record (CR LF ended), the header included; none when there is no record yet.
std::vector<std::string> RecordLines(const Sandbox& box);
// The same of any record file: the station's, or the runs.csv that a pinned run started by a script appends to.
std::vector<std::string> RecordFileLines(const std::string& path);
// Where the named column stands in the record's lines, by the record's header line (a failure when there is none).
std::size_t RecordColumn(const Sandbox& box, const std::string& name);

// The rows of a CSV text as a spreadsheet reads them (RFC 4180: quoted fields may hold commas, quotes doubled and
// line ends; rows end in CR LF). A field that is not quoted as the rules require fails the test.
std::vector<std::vector<std::string>> CsvRows(const std::string& text);

// One run line of the record, its fields taken by the names in the record's header, read by CsvRows after the UTF-8
// byte order mark that every record file begins with.
struct Record {
    std::string start, serial, flow, images, version, slot, result, exit, elapsed, log, reason, downloader, end, host,
        digest, nvState, hold, fastboot, runId, product, startSlot, nvVerified, keptPath;
};
std::vector<Record> Records(const Sandbox& box);
std::vector<Record> RecordsIn(const std::string& path);
std::optional<Record> RecordOf(const std::vector<Record>& records, const std::string& serial);

// How often the text holds what.
int Occurrences(const std::string& text, const std::string& what);
// The unix path of a DOS path that Dos() made.
std::string Unix(const std::string& dos);
// The words joined by single blanks.
std::string JoinedArgs(const std::vector<std::string>& args);

// Runs a station; Enter is given once stopWhen holds for the station's output so far.
RunResult RunStation(const Sandbox& box, const std::vector<std::string>& args,
                     std::function<bool(const std::string&)> stopWhen);
// Holds once the record has a line for this many runs.
std::function<bool(const std::string&)> WhenRecorded(const Sandbox& box, std::size_t runs);

// The journal's tool runs other than device polls.
std::vector<vdev::JournalEntry> DeviceRuns(const Sandbox& box);
// The device-changing fastboot commands that addressed the serial, in order.
std::vector<std::string> ChangesOf(const Sandbox& box, const std::string& serial);
// Every tool run of a device came from that device's run folder and addressed that device.
void ExpectEachRunAddressedItsOwnDevice(const Sandbox& box);

// The columns of the station's table, found by the names in its header line ("  # SERIAL    STATE ... ELAPSED
// DETAIL"): a column reaches from the start of its name to the start of the next one (the first from the line's
// start, the last to the line's end).
class TableColumns {
  public:
    explicit TableColumns(const std::string& header);
    // The header of the lines the station prints without a console (no numbers), for serials of up to eight
    // characters, as the table code writes it.
    static TableColumns Unnumbered();
    // The named column of a row, without the blanks around it.
    std::string Cell(const std::string& row, const std::string& name) const;

  private:
    std::vector<std::pair<std::string, std::size_t>> columns_;  // name and where its column begins
};

// A station started in the background straight under Wine (standard input from the null device, its output into
// a file in the sandbox), so that the test holds the process id of the station itself and can end that process
// alone, as closing its window does, while the runs it started go on. The destructor ends it if Kill() did not.
class BackgroundStation {
  public:
    BackgroundStation(const Sandbox& box, const std::vector<std::string>& args);
    ~BackgroundStation();
    BackgroundStation(const BackgroundStation&) = delete;
    BackgroundStation& operator=(const BackgroundStation&) = delete;

    bool started() const { return pid_ > 0; }
    // Ends the station's process (SIGKILL to its id only) and waits for it.
    void Kill();
    // What the station has written so far.
    std::string Output() const;

  private:
    int pid_ = -1;
    std::string output_;
};

// The station's lines about one device (without a console: one line per change of its state).
std::vector<std::string> RowsOf(const RunResult& run, const std::string& serial);
// The STATE column of such a line.
std::string StateOf(const std::string& row);
// Where a state stands in a run's course; -1 for a state that is not one of it.
int RankOf(const std::string& state);

// The line of the run's log that starts with the text, without its time prefix.
std::string LogLine(const std::string& logFile, const std::string& start);

// The device lists the virtual device has answered so far (its poll counter): the station's clock for re-plugs, which
// count polls, not seconds.
long DevicePolls(const Sandbox& box);
// Unplugs the device (the virtual device's "unplugged" file) each time a run of it has ended, and plugs it in again
// after more station polls than a departure takes: what a person does who re-plugs a device to retry it.
std::function<bool(const std::string&)> ReplugAfterEachRun(const Sandbox& box, const std::string& serial,
                                                           std::function<bool(const std::string&)> stopWhen);
// The model of one process per USB device, with collisions provoked: each device held 100 ms by every device list,
// and transfers that take time.
void HoldDevices(const Sandbox& box);
// The waiting lines that the tool printed into the logs of the station's runs.
int WaitingLinesInRunLogs(const Sandbox& box);

}  // namespace e2e
