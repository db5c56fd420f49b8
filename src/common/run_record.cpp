/*
 * Turns the outcome of a run into a CSV line, a JSON event line and file names. RecordOfRun merges
 * base, report and end into a RunRecord, which the columns table then formats. RecordHeader,
 * RecordLine and RecordEventLine walk that one table, so names and values stay in step. CSV output
 * goes through joinFields and CsvCell, while JSON takes the raw values. LogFileName builds log
 * names that NewestLogName reads back and ranks.
 */
#include "common/run_record.h"

#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/numparse.h"
#include "platform/text.h"

namespace common {

namespace {

// Text already in the line is what brings the comma, so the first field must not be empty; the
// columns table begins with the start time.
std::string joinFields(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& field : fields) {
        if (!line.empty()) line += ',';
        line += CsvCell(field);
    }
    return line + "\r\n";
}

}  // namespace

RunRecord RecordOfRun(const RunRecord& base, const RunReport& report, const RunEnd& end) {
    RunRecord r = base;
    r.start = end.start;
    r.end = end.end;
    r.exitStatus = end.exitStatus;
    // Pass needs an exit status that is present and 0; a run that could not be started has none
    // and counts as Fail. NotRun is not set here.
    r.result = end.exitStatus && *end.exitStatus == 0 ? RunRecord::Result::Pass : RunRecord::Result::Fail;
    r.elapsedSeconds = end.elapsedSeconds;
    r.logFile = end.logFile;
    r.bootloaderVersion = report.bootloaderVersion;
    r.slot = SlotWritten(report);
    // A reason from whoever waited wins over the report's, and it also rules out a HOLD on the
    // next line, whatever FailNextStep gives.
    r.reason = end.reason.empty() ? FailReason(report) : end.reason;
    r.hold = r.result != RunRecord::Result::Pass && end.reason.empty() && FailNextStep(report) == NextStep::Hold;
    r.keptFolder = report.keptFolder;
    // An empty run id, like a negative nvVerified below, means the report has no value, so what
    // base holds stays.
    if (!report.runId.empty()) r.runId = report.runId;
    r.product = report.product;
    r.startSlot = report.startSlot;
    if (report.nvVerified >= 0) r.nvVerified = report.nvVerified;
    // A HOLD's folder lies in the run's own working folder, under nv_unrestored.
    if (!report.keptFolder.empty() && !report.workingFolder.empty()) {
        r.keptPath = report.workingFolder + "\\" + KeptFoldersDir + "\\" + report.keptFolder;
    }
    return r;
}

std::string CsvCell(std::string_view text) {
    // The apostrophe goes in before quoting so that it ends up inside the quotes: =1,2 becomes
    // "'=1,2".
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) {
        return CsvField("'" + std::string(text));
    }
    return CsvField(text);
}

const char* const RecordByteOrderMark = "\xEF\xBB\xBF";

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

namespace {

// The reason column: why the run failed (a PASS has no reason), then the run that an earlier station started.
std::string reasonText(const RunRecord& r) {
    std::vector<std::string> parts;
    if (r.result != RunRecord::Result::Pass && !r.reason.empty()) parts.push_back(r.reason);
    if (!r.earlierRun.empty()) parts.push_back(r.earlierRun);
    return platform::Join(parts, "; ");
}

// The columns of runs.csv, in their order: each one's name in the header and its value in a record. A new column is
// one row here (a reader that expects the old header sets the old file aside, see OpenRecordFile).
struct Column {
    const char* name;
    std::string (*value)(const RunRecord&);
};
using R = const RunRecord&;
// Changing a name or the order changes the header, and with it which existing files are set aside.
// Three columns depend on hold: with keptFolder A it gives "kept A", "HOLD" and keptPath. Without
// it nv_state shows nvState, hold is empty, and kept_path is filled only when nvState is not
// empty.
const Column columns[] = {
    {"start_time", [](R r) { return platform::FormatIso8601(r.start); }},
    {"serial", [](R r) { return r.serial; }},
    {"flow", [](R r) { return r.flow; }},
    {"image_folder", [](R r) { return r.imagesDir; }},
    {"bootloader_version", [](R r) { return r.bootloaderVersion; }},
    {"slot_written", [](R r) { return r.slot; }},
    {"result",
     [](R r) {
         return std::string(r.result == RunRecord::Result::Pass   ? "PASS"
                            : r.result == RunRecord::Result::Fail ? "FAIL"
                                                                  : "NOT RUN");
     }},
    {"exit_status", [](R r) { return r.exitStatus ? std::to_string(*r.exitStatus) : std::string(); }},
    {"elapsed_seconds", [](R r) { return platform::Format("%.1f", r.elapsedSeconds); }},
    {"log_file", [](R r) { return r.logFile; }},
    {"reason", reasonText},
    {"downloader_version", [](R r) { return r.downloaderVersion; }},
    {"end_time", [](R r) { return platform::FormatIso8601(r.end); }},
    {"host", [](R r) { return r.host; }},
    {"release_digest", [](R r) { return r.releaseDigest; }},
    {"nv_state", [](R r) { return r.hold ? "kept " + r.keptFolder : r.nvState; }},
    {"hold", [](R r) { return std::string(r.hold ? "HOLD" : ""); }},
    {"fastboot_version", [](R r) { return r.fastbootVersion; }},
    {"run_id", [](R r) { return r.runId; }},
    {"product", [](R r) { return r.product; }},
    {"start_slot", [](R r) { return r.startSlot; }},
    {"nv_verified", [](R r) { return r.nvVerified ? std::to_string(*r.nvVerified) : std::string(); }},
    {"kept_path", [](R r) { return r.hold || !r.nvState.empty() ? r.keptPath : std::string(); }},
};

}  // namespace

std::string RecordHeader() {
    std::vector<std::string> names;
    for (const Column& column : columns) names.push_back(column.name);
    return RecordByteOrderMark + joinFields(names);
}

std::string RecordLine(const RunRecord& r) {
    std::vector<std::string> values;
    for (const Column& column : columns) values.push_back(column.value(r));
    return joinFields(values);
}

std::string RecordEventLine(const RunRecord& r, std::string_view resultEvent) {
    using Event = nlohmann::ordered_json;
    // With exceptions off, text that does not parse, the empty one included, gives a discarded
    // value, which leads to the substitute event below.
    Event event = Event::parse(resultEvent.begin(), resultEvent.end(), nullptr, false);
    if (event.is_discarded() || !event.is_object()) {
        event = Event{{"v", EventsFormat}, {"event", "result"}, {"time", platform::FormatIso8601(r.end)}};
    }
    Event record = Event::object();
    // Values go in as strings without CsvCell, so exit status 0 is "0" and a leading = gets no
    // apostrophe; ordered_json keeps the table's order.
    for (const Column& column : columns) record[column.name] = column.value(r);
    event["record"] = record;
    // An indent of -1 keeps the event on one line, and replace puts U+FFFD in place of invalid
    // UTF-8, where the default handler would throw.
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string AsideRecordName(const platform::DateTime& when) {
    return "runs-until-" + platform::FormatFileStamp(when) + ".csv";
}

std::string LogFileName(const platform::DateTime& start, int attempt) {
    std::string stamp = platform::FormatFileStamp(start);
    if (attempt > 1) stamp += "-" + std::to_string(attempt);
    return stamp + ".log";
}

namespace {

// The start stamp and the attempt of a name of LogFileName's form.
std::optional<std::pair<std::string, std::int64_t>> logNameOrder(const std::string& name) {
    const std::size_t stampLength = 15;  // "20261216-140509"
    if (name.size() < stampLength + 4 || !platform::HasSuffix(name, ".log")) return std::nullopt;
    const std::string stamp = name.substr(0, stampLength);
    for (std::size_t i = 0; i < stampLength; ++i) {
        if (i == 8 ? stamp[i] != '-' : (stamp[i] < '0' || stamp[i] > '9')) return std::nullopt;
    }
    // For 20261216-140509-2.log, 21 characters long, this leaves the 2 characters "-2"; the length
    // check above keeps the subtraction from wrapping.
    const std::string rest = name.substr(stampLength, name.size() - stampLength - 4);
    if (rest.empty()) return std::make_pair(stamp, std::int64_t{1});
    // A second sign is turned away before parsing, so "--2" and "-+2" do not count as attempts.
    const std::optional<std::int64_t> attempt = rest[0] == '-' && rest.size() > 1 && rest[1] != '+' && rest[1] != '-'
                                                    ? platform::ParseDecimalInt64(rest.substr(1))
                                                    : std::nullopt;
    // LogFileName writes no suffix for attempt 1, so "-1" is refused.
    if (!attempt || *attempt < 2) return std::nullopt;
    return std::make_pair(stamp, *attempt);
}

}  // namespace

std::string NewestLogName(const std::vector<std::string>& names) {
    std::string newest;
    std::optional<std::pair<std::string, std::int64_t>> best;
    for (const std::string& name : names) {
        const auto order = logNameOrder(name);
        // Pairs compare by stamp first, where fixed-width digits make text order time order, then
        // by number, so attempt 10 beats attempt 2, which text order would reverse.
        if (order && (!best || *order > *best)) {
            best = order;
            newest = name;
        }
    }
    return newest;
}

}  // namespace common
