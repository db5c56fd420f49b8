// The station's run record, station\runs.csv: one CSV line (RFC 4180) per finished run, and the names of a run's
// folder and log file. Pure code: builds and is tested on any host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace station {

// What one finished run leaves in the record.
struct RunRecord {
    platform::DateTime start;
    std::string serial;
    std::string flow;               // all, update or NonOTAUpdate: the flow the run carried out
    std::string imagesDir;          // absolute
    std::string bootloaderVersion;  // empty when the run did not ask
    std::string slot;               // the slot written
    bool passed = false;
    std::optional<unsigned long> exitStatus;  // nothing when the run could not be started
    double elapsedSeconds = 0;
    std::string logFile;            // absolute
    std::string reason;             // why the run failed, as the table's FAIL detail says it; empty for a PASS
    std::string downloaderVersion;  // the version of the program that carried the run out
    std::string fastbootVersion;    // the first line of the host tool's --version answer
    // The device was seen and never flashed (its serial does not name one board): result NOT RUN, no exit status.
    bool notRun = false;
};

// One field as CSV requires: quoted when it holds a comma, a quote, CR or LF, quotes doubled inside.
std::string CsvField(std::string_view text);

// The first line of a new record file and one record line, each ending in CR LF.
std::string RecordHeader();
std::string RecordLine(const RunRecord& record);

// The log file name of a run started at that time: "20261216-140509.log"; for attempt 2 on "20261216-140509-2.log".
std::string LogFileName(const platform::DateTime& start, int attempt);

}  // namespace station
