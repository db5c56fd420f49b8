/*
 * Turns a run's result into CSV text for the run record and builds the names of record and log
 * files. The header and the record lines share one joiner, which passes each field through the
 * quoting step and ends the line in CR LF. Nothing here touches a file or keeps state.
 */
#include "station/run_record.h"

#include <vector>

#include "platform/text.h"

namespace station {

namespace {

// Paired with the values in RecordLine by position alone: a column added or moved here needs the
// same change there, or values land under the wrong names.
const char* const recordColumns[] = {
    "start_time",     "serial",          "flow",     "image_folder",     "bootloader_version", "slot_written", "result",
    "exit_status",    "elapsed_seconds", "log_file", "reason",           "downloader_version", "end_time",     "host",
    "release_digest", "nv_state",        "hold",     "fastboot_version",
};

std::string joinFields(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& field : fields) {
        if (!line.empty()) line += ',';
        line += CsvField(field);
    }
    return line + "\r\n";
}

}  // namespace

// An empty field comes back empty, without quotes; a"b becomes "a""b".
std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string RecordHeader() {
    return joinFields(std::vector<std::string>(std::begin(recordColumns), std::end(recordColumns)));
}

std::string RecordLine(const RunRecord& r) {
    // A value that does not apply becomes an empty field, never a skipped one, so later columns
    // keep their place.
    return joinFields({
        platform::FormatIso8601(r.start),
        r.serial,
        r.flow,
        r.imagesDir,
        r.bootloaderVersion,
        r.slot,
        r.result == RunRecord::Result::Pass   ? "PASS"
        : r.result == RunRecord::Result::Fail ? "FAIL"
                                              : "NOT RUN",
        r.exitStatus ? std::to_string(*r.exitStatus) : std::string(),
        platform::Format("%.1f", r.elapsedSeconds),
        r.logFile,
        r.result == RunRecord::Result::Pass ? std::string() : r.reason,
        r.downloaderVersion,
        platform::FormatIso8601(r.end),
        r.host,
        r.releaseDigest,
        r.hold ? "kept " + r.keptFolder : std::string(),
        r.hold ? "HOLD" : "",
        r.fastbootVersion,
    });
}

// For example runs-until-20261216-140509.csv.
std::string AsideRecordName(const platform::DateTime& when) {
    return "runs-until-" + platform::FormatFileStamp(when) + ".csv";
}

std::string LogFileName(const platform::DateTime& start, int attempt) {
    std::string stamp = platform::FormatFileStamp(start);
    // The station raises the attempt until neither the log nor its events file exists, so two
    // starts within one second get separate logs.
    if (attempt > 1) stamp += "-" + std::to_string(attempt);
    return stamp + ".log";
}

}  // namespace station
