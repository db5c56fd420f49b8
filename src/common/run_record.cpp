#include "common/run_record.h"

#include <optional>
#include <utility>
#include <vector>

#include "platform/numparse.h"
#include "platform/text.h"

namespace common {

namespace {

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

void FillFromReport(RunRecord* r, const RunReport& report) {
    r->bootloaderVersion = report.bootloaderVersion;
    r->slot = SlotWritten(report);
    r->reason = FailReason(report);
    r->hold = r->result != RunRecord::Result::Pass && FailNextStep(report) == NextStep::Hold;
    r->keptFolder = report.keptFolder;
}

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

namespace {

// The reason column: why the run failed (a PASS has no reason), then the run that an earlier station started.
std::vector<std::string> reasonParts(const RunRecord& r) {
    std::vector<std::string> parts;
    if (r.result != RunRecord::Result::Pass && !r.reason.empty()) parts.push_back(r.reason);
    if (!r.earlierRun.empty()) parts.push_back(r.earlierRun);
    return parts;
}

}  // namespace

std::string RecordLine(const RunRecord& r) {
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
        platform::Join(reasonParts(r), "; "),
        r.downloaderVersion,
        platform::FormatIso8601(r.end),
        r.host,
        r.releaseDigest,
        r.hold ? "kept " + r.keptFolder : std::string(),
        r.hold ? "HOLD" : "",
        r.fastbootVersion,
    });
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
    const std::string rest = name.substr(stampLength, name.size() - stampLength - 4);
    if (rest.empty()) return std::make_pair(stamp, std::int64_t{1});
    const std::optional<std::int64_t> attempt = rest[0] == '-' && rest.size() > 1 && rest[1] != '+' && rest[1] != '-'
                                                    ? platform::ParseDecimalInt64(rest.substr(1))
                                                    : std::nullopt;
    if (!attempt || *attempt < 2) return std::nullopt;
    return std::make_pair(stamp, *attempt);
}

}  // namespace

std::string NewestLogName(const std::vector<std::string>& names) {
    std::string newest;
    std::optional<std::pair<std::string, std::int64_t>> best;
    for (const std::string& name : names) {
        const auto order = logNameOrder(name);
        if (order && (!best || *order > *best)) {
            best = order;
            newest = name;
        }
    }
    return newest;
}

}  // namespace common
