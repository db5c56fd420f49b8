// The run record runs.csv: one CSV line (RFC 4180) per finished run, and per device a station saw and did not run;
// and the names of a run's folder and log file. Pure code: builds and is tested on any host.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_report.h"
#include "platform/datetime.h"

namespace common {

// What one finished run leaves in the record.
struct RunRecord {
    enum class Result { Pass, Fail, NotRun };
    platform::DateTime start;
    std::string serial;
    std::string flow;               // all, update or NonOTAUpdate: the flow the run carried out
    std::string imagesDir;          // absolute
    std::string bootloaderVersion;  // empty when the run did not ask
    std::string slot;               // the slot written; empty when nothing was written
    Result result = Result::Fail;
    std::optional<unsigned long> exitStatus;  // nothing when the run could not be started
    double elapsedSeconds = 0;
    std::string logFile;            // absolute
    std::string reason;             // why the run failed (or was not run), as the table says it; empty for a PASS
    std::string earlierRun;         // for a run that an earlier station started: how the station names it (its log),
                                    // after the reason, also for a PASS
    std::string downloaderVersion;  // the version of the program that carried the run out
    platform::DateTime end;
    std::string host;               // the computer's name
    std::string releaseDigest;      // SHA-256 of the release's SHA256SUMS file; empty without one
    std::string keptFolder;         // set when the run ended on HOLD: the folder its NV data is kept in
    bool hold = false;              // the run ended with NV data kept on the host and the device's may be changed
    std::string fastbootVersion;    // the first line of the host tool's --version answer
    std::string runId;              // unique per run (and per device a station did not run)
    std::string product;            // the device's product answer; empty when the run did not ask
    std::string startSlot;          // the slot the device ran from; empty when the run did not ask
    std::optional<int> nvVerified;  // NV partitions read back equal to what was written; nothing when none were
    std::string keptPath;           // the kept folder's absolute path, when the line names a kept folder
    std::string nvState;            // what the line says of the device's NV data when it is not a HOLD (restore-nv)
};

// How a finished run ended, as whoever waited for it saw it.
struct RunEnd {
    platform::DateTime start, end;
    std::optional<unsigned long> exitStatus;  // nothing when the run could not be started; 0: it did its job
    double elapsedSeconds = 0;
    std::string logFile;
    std::string reason;  // why it failed when the report cannot say (it could not start, it was ended); else empty
};

// The record of a finished run: base gives what every record of this host and release shares (host, release, flow,
// program and tool versions, serial); the report what the run learnt (bootloader version, slot written, reason,
// HOLD, kept folder); end how it ended. The single run and the station fill their records through this alone.
RunRecord RecordOfRun(const RunRecord& base, const RunReport& report, const RunEnd& end);

// One field as CSV requires: quoted when it holds a comma, a quote, CR or LF, quotes doubled inside.
std::string CsvField(std::string_view text);
// A field as a spreadsheet must read it: text that would start a formula (its first character "=", "+", "-" or "@")
// gets a leading apostrophe, which a spreadsheet shows as text and does not show; then as CsvField.
std::string CsvCell(std::string_view text);

// The first line of a new record file (after the UTF-8 byte order mark, which tells a spreadsheet the file's
// encoding) and one record line, each ending in CR LF.
std::string RecordHeader();
// The UTF-8 byte order mark that a new record file begins with, before the header.
extern const char* const RecordByteOrderMark;
// The name a record file with another header is renamed to when a new one is started: "runs-until-20261216-140509.csv".
std::string AsideRecordName(const platform::DateTime& when);
std::string RecordLine(const RunRecord& record);

// The run's line in runs.jsonl beside runs.csv: its own result event as it wrote it (empty when it wrote none: it
// could not start, was ended, or was never run), with the record's columns under "record" by their runs.csv names,
// so that the two files say the same; without a line end.
std::string RecordEventLine(const RunRecord& record, std::string_view resultEvent);

// The log file name of a run started at that time: "20261216-140509.log"; for attempt 2 on "20261216-140509-2.log".
std::string LogFileName(const platform::DateTime& start, int attempt);
// The newest run log among the file names of a run folder: the latest start time in the name, then the highest
// attempt; names not of LogFileName's form are passed over. Empty when there is none.
std::string NewestLogName(const std::vector<std::string>& names);

}  // namespace common
