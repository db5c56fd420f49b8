#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "common/device_list.h"
#include "common/outcome.h"

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>
#include <optional>

#include "common/run_record.h"
#include "common/run_report.h"
#include "platform/text.h"
#include "station/table.h"

namespace station {
namespace {

using common::AsideRecordName;
using common::CsvField;
using common::LogFileName;
using common::NewestLogName;
using common::RecordHeader;
using common::RecordLine;
using common::RunRecord;
using nlohmann::json;

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(StationRecord, CsvFieldsAreQuotedOnlyWhenNeeded) {
    struct Row {
        std::string in, out;
    } rows[] = {
        {"", ""},
        {"ZQ0001", "ZQ0001"},
        {"C:\\rel ease\\v1", "C:\\rel ease\\v1"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"Z:\\\xE5\x8F\x91\xE5\xB8\x83", "Z:\\\xE5\x8F\x91\xE5\xB8\x83"},  // UTF-8 stays as it is
    };
    for (const Row& row : rows) EXPECT_EQ(CsvField(row.in), row.out) << row.in;
    // A cell that a spreadsheet would take for a formula is text: its apostrophe is shown by no spreadsheet.
    struct Cell {
        std::string in, out;
    } cells[] = {
        {"=1+2", "'=1+2"},
        {"+ZQ01", "'+ZQ01"},
        {"-ZQ01", "'-ZQ01"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
        {"ZQ=01", "ZQ=01"},
        {"", ""},
        {"2026-12-16T14:05:09-05:00", "2026-12-16T14:05:09-05:00"},
    };
    for (const Cell& cell : cells) EXPECT_EQ(common::CsvCell(cell.in), cell.out) << cell.in;
}

TEST(StationRecord, HeaderAndLine) {
    // The byte order mark first, so that a spreadsheet reads the file as UTF-8 whatever the PC's code page.
    EXPECT_EQ(RecordHeader(),
              "\xEF\xBB\xBFstart_time,serial,flow,image_folder,bootloader_version,slot_written,result,exit_status,"
              "elapsed_seconds,log_file,reason,downloader_version,end_time,host,release_digest,nv_state,hold,"
              "fastboot_version,run_id,product,start_slot,nv_verified,kept_path\r\n");
    RunRecord r;
    r.start = platform::DateTime{2026, 12, 16, 14, 5, 9, 60};
    r.end = platform::DateTime{2026, 12, 16, 14, 6, 32, 60};
    r.serial = "ZQ,0001";
    r.flow = "update";
    r.imagesDir = "Z:\\rel \"v2\"";
    r.bootloaderVersion = "0.9";
    r.slot = "b";
    r.result = RunRecord::Result::Pass;
    r.exitStatus = 0;
    r.elapsedSeconds = 83.46;
    r.logFile = "Z:\\w\\station\\ZQ_0001\\20261216-140509.log";
    r.reason = "left over from an earlier run";  // a PASS has none
    r.downloaderVersion = "1.1.0 (abc1234)";
    r.host = "LINE3-PC";
    r.releaseDigest = std::string(64, 'a');
    r.keptFolder = "20261216-140509_ZQ0001";  // shown only on HOLD
    r.fastbootVersion = "fastboot version 34.0.5-10900879";
    const std::string tail = ",2026-12-16T14:06:32+01:00,LINE3-PC," + std::string(64, 'a');
    const std::string fastboot = ",fastboot version 34.0.5-10900879,,,,,\r\n";
    EXPECT_EQ(RecordLine(r),
              "2026-12-16T14:05:09+01:00,\"ZQ,0001\",update,\"Z:\\rel \"\"v2\"\"\",0.9,b,PASS,0,83.5,"
              "Z:\\w\\station\\ZQ_0001\\20261216-140509.log,,1.1.0 (abc1234)" +
                  tail + ",," + fastboot);
    // A run that could not be started has no exit status; a crash code is its unsigned value.
    r.result = RunRecord::Result::Fail;
    r.exitStatus.reset();
    r.bootloaderVersion.clear();
    r.reason = "flash a_modem: device said 'Flash write failure'; re-plug to retry";
    EXPECT_EQ(RecordLine(r),
              "2026-12-16T14:05:09+01:00,\"ZQ,0001\",update,\"Z:\\rel \"\"v2\"\"\",,b,FAIL,,83.5,"
              "Z:\\w\\station\\ZQ_0001\\20261216-140509.log,flash a_modem: device said 'Flash write failure'; "
              "re-plug to retry,1.1.0 (abc1234)" +
                  tail + ",," + fastboot);
    r.exitStatus = 0xC0000005UL;
    EXPECT_NE(RecordLine(r).find(",b,FAIL,3221225477,83.5,"), std::string::npos);
    // HOLD: the result stays FAIL for readers that know two values; the kept folder and HOLD have columns of their own.
    r.hold = true;
    EXPECT_NE(RecordLine(r).find(",FAIL,3221225477,"), std::string::npos);
    EXPECT_NE(RecordLine(r).find(",kept 20261216-140509_ZQ0001,HOLD" + fastboot), std::string::npos) << RecordLine(r);
    // The new columns: the run's id, what the device said of itself, how many NV partitions read back equal, and
    // the kept folder's whole path (only where the line names a kept folder).
    r.runId = "0f8e2c1a-7d3b-4e5f-9a6b-1c2d3e4f5a6b";
    r.product = "zq10";
    r.startSlot = "a";
    r.nvVerified = 7;
    r.keptPath = "Z:\\w\\station\\ZQ_0001\\nv_unrestored\\20261216-140509_ZQ0001";
    EXPECT_NE(RecordLine(r).find(",HOLD,fastboot version 34.0.5-10900879,0f8e2c1a-7d3b-4e5f-9a6b-1c2d3e4f5a6b,zq10,a,7,"
                                 "Z:\\w\\station\\ZQ_0001\\nv_unrestored\\20261216-140509_ZQ0001\r\n"),
              std::string::npos)
        << RecordLine(r);
    r.hold = false;
    EXPECT_NE(RecordLine(r).find(",zq10,a,7,\r\n"), std::string::npos) << RecordLine(r);
    r.nvState = "written back nv_unrestored\\20261216-140509_ZQ0001: its HOLD is settled";
    EXPECT_NE(RecordLine(r).find(",written back nv_unrestored\\20261216-140509_ZQ0001: its HOLD is settled,,"),
              std::string::npos)
        << RecordLine(r);
    EXPECT_NE(RecordLine(r).find(",7,Z:\\w\\station"), std::string::npos) << RecordLine(r);
    r.hold = true;
    r.nvState.clear();
    r.runId.clear();
    r.product.clear();
    r.startSlot.clear();
    r.nvVerified.reset();
    r.keptPath.clear();
    // A run that an earlier station started is named after the reason, and also when it passed.
    r.earlierRun = "run started earlier: 20261216-140509.log";
    EXPECT_NE(RecordLine(r).find(".log,flash a_modem: device said 'Flash write failure'; re-plug to retry; run started "
                                 "earlier: 20261216-140509.log,1.1.0"),
              std::string::npos)
        << RecordLine(r);
    r.result = RunRecord::Result::Pass;
    EXPECT_NE(RecordLine(r).find(".log,run started earlier: 20261216-140509.log,1.1.0"), std::string::npos)
        << RecordLine(r);
    // A device the station saw and never ran.
    r = RunRecord{};
    r.serial = "ZQ0009";
    r.result = RunRecord::Result::NotRun;
    r.reason = "left before its turn";
    EXPECT_NE(RecordLine(r).find(",ZQ0009,,,,,NOT RUN,,0.0,,left before its turn,"), std::string::npos)
        << RecordLine(r);
    EXPECT_EQ(AsideRecordName(platform::DateTime{2026, 1, 2, 3, 4, 5, 0}), "runs-until-20260102-030405.csv");
}

// runs.jsonl says what runs.csv says: the run's own result event as it wrote it, with every column of the record
// under "record" by its header name; without a result event of the run (or with a broken one), a result event of its
// own.
TEST(StationRecord, TheJsonLineCarriesTheRunsResultAndEveryColumn) {
    RunRecord r;
    r.start = platform::DateTime{2026, 12, 16, 14, 5, 9, 60};
    r.end = platform::DateTime{2026, 12, 16, 14, 6, 32, 60};
    r.serial = "ZQ0001";
    r.result = RunRecord::Result::Fail;
    r.exitStatus = 2;
    r.reason = "flash a_modem: device said 'x'";
    r.hold = true;
    r.keptFolder = "20261216-140509_ZQ0001";
    const std::string header = RecordHeader().substr(std::string(common::RecordByteOrderMark).size());
    const std::vector<std::string> names = platform::Split(header.substr(0, header.size() - 2), ",");
    const std::string line = RecordLine(r);
    const std::vector<std::string> values = platform::Split(line.substr(0, line.size() - 2), ",");
    ASSERT_EQ(names.size(), values.size());
    const std::string own = R"({"v":1,"event":"result","time":"t","outcome":"FlashBreak","hold":true,"exit_status":2})";
    for (const std::string& resultEvent : {own, std::string(), std::string("{\"v\":1,\"ev")}) {
        const json event = json::parse(common::RecordEventLine(r, resultEvent));
        EXPECT_EQ(event["v"], 1);
        EXPECT_EQ(event["event"], "result");
        EXPECT_EQ(event.contains("outcome"), resultEvent == own) << resultEvent;
        ASSERT_EQ(event["record"].size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(event["record"][names[i]], values[i]) << names[i];
    }
    EXPECT_EQ(json::parse(common::RecordEventLine(r, own))["time"], "t");
    EXPECT_EQ(json::parse(common::RecordEventLine(r, ""))["time"], "2026-12-16T14:06:32+01:00");
}

// A finished run's record: its base (host, release, versions), how it ended, and what its report learnt; a reason
// given at the end (the run could not start, or was ended) stands for the report's and holds nothing.
TEST(StationRecord, ARecordFromTheRunsReport) {
    RunRecord base;
    base.host = "LINE3-PC";
    base.serial = "ZQ0001";
    common::RunReport held;
    for (const char* line : {
             R"({"v":1,"event":"bootloader","time":"t","version":"0.9"})",
             R"({"v":1,"event":"slot","time":"t","slot":"b"})",
             R"({"v":1,"event":"command","time":"t","tool":"fastboot","command":"flash pit Z:\\p"})",
             R"({"v":1,"event":"outcome","time":"t","outcome":"NVKeptIn","line":"the NV data saved by this update )"
             R"(is kept in Z:\\w\\nv_unrestored\\K","kept":"K"})",
         }) {
        common::ApplyEventLine(held, line);
    }
    struct Case {
        std::optional<unsigned long> exitStatus;
        std::string endReason;
        RunRecord::Result result;
        bool hold;
        std::string reason;
    } cases[] = {
        {0, "", RunRecord::Result::Pass, false, ""},
        {2, "", RunRecord::Result::Fail, true, ""},
        {2, "ended by the station", RunRecord::Result::Fail, false, "ended by the station"},
        {std::nullopt, "the run could not be started: x", RunRecord::Result::Fail, false,
         "the run could not be started: x"},
    };
    for (const Case& c : cases) {
        common::RunEnd end;
        end.exitStatus = c.exitStatus;
        end.reason = c.endReason;
        end.logFile = "Z:\\w\\x.log";
        end.elapsedSeconds = 12.5;
        const RunRecord r = common::RecordOfRun(base, held, end);
        EXPECT_EQ(r.host, "LINE3-PC");
        EXPECT_EQ(r.serial, "ZQ0001");
        EXPECT_EQ(r.bootloaderVersion, "0.9");
        EXPECT_EQ(r.slot, "b");
        EXPECT_EQ(r.keptFolder, "K");
        EXPECT_EQ(r.logFile, end.logFile);
        EXPECT_EQ(r.elapsedSeconds, 12.5);
        EXPECT_EQ(r.exitStatus, c.exitStatus);
        EXPECT_EQ(r.result, c.result) << c.endReason;
        EXPECT_EQ(r.hold, c.hold) << c.endReason;
        EXPECT_EQ(r.reason, c.reason) << c.endReason;
    }
}

TEST(StationRecord, RunFolderAndLogNames) {
    struct Row {
        std::string serial, folder;
    } rows[] = {
        {"ZQ0001", "ZQ0001"},
        {"", "unknown-device"},
        {"a b/c\\d:e", "a_b_c_d_e"},
        {"..", "._"},
        {".", "_"},
        {"ZQ1.", "ZQ1_"},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"com7", "_com7"},
        {"COM0", "COM0"},
        {"CONSOLE", "CONSOLE"},
        {std::string(70, 'x'), std::string(64, 'x')},
    };
    for (const Row& row : rows) EXPECT_EQ(common::SerialFolderName(row.serial), row.folder) << row.serial;
    const platform::DateTime t{2026, 1, 2, 3, 4, 5, -300};
    EXPECT_EQ(LogFileName(t, 1), "20260102-030405.log");
    EXPECT_EQ(LogFileName(t, 3), "20260102-030405-3.log");
}

// The log of a run that the station did not start is the newest of the folder's run logs: by the start in its name,
// then by the attempt (which sorts before the plain name as text), never a file of another form.
TEST(StationRecord, TheNewestRunLogOfAFolder) {
    struct Row {
        std::vector<std::string> names;
        std::string newest;
    } rows[] = {
        {{}, ""},
        {{"runs.csv", "zq_downloader.lock", "efs.img", "logs"}, ""},
        {{"20261216-140509.log", "20261217-090000.log", "20261216-235959.log"}, "20261217-090000.log"},
        {{"20261217-090000.log", "20261217-090000-2.log", "20261217-090000-10.log"}, "20261217-090000-10.log"},
        // other forms: no stamp, a wrong separator, a bad attempt, another extension, a longer stamp
        {{"20261216-140509.log", "20991231-235959x.log", "2099123-1235959.log", "20991231-235959-1.log",
          "20991231-235959--2.log", "20991231-235959-+2.log", "20991231-235959.txt", "209912311-235959.log",
          "x20991231-235959.log"},
         "20261216-140509.log"},
    };
    for (const Row& row : rows) EXPECT_EQ(NewestLogName(row.names), row.newest) << ::testing::PrintToString(row.names);
}

TEST(StationTable, TimesAndRates) {
    struct Row {
        std::chrono::nanoseconds span;
        std::string text;
    } rows[] = {
        {seconds(0), "0:00"},       {milliseconds(999), "0:00"}, {seconds(7), "0:07"},         {seconds(754), "12:34"},
        {seconds(3723), "1:02:03"}, {seconds(-5), "0:00"},       {seconds(36000), "10:00:00"},
    };
    for (const Row& row : rows) EXPECT_EQ(FormatElapsed(row.span), row.text) << row.span.count();
    EXPECT_EQ(DevicesPerHour(0, seconds(0)), "0.0");
    EXPECT_EQ(DevicesPerHour(3, seconds(0)), "0.0");
    EXPECT_EQ(DevicesPerHour(2, seconds(60)), "120.0");
    EXPECT_EQ(DevicesPerHour(5, seconds(3600 * 2)), "2.5");
}

TEST(StationTable, LinesLineUp) {
    std::vector<TableRow> rows = {
        {"ZQ0001", "stage 1 3 of 12", seconds(42), ""},
        {"A-LONGER-SERIAL", "FAIL", seconds(83), "flash a_hyp: device said 'no'; re-plug to retry"},
        {"ZQ3", "queued", std::nullopt, ""},
    };
    TableSummary summary{1, 1, 0, 1, seconds(1800), "running 1; Enter or Ctrl+C stops new runs"};
    std::vector<std::string> lines = TableLines(rows, summary);
    ASSERT_EQ(lines.size(), 6u);
    // The serial column has eight places: a longer serial is shortened in the middle.
    EXPECT_EQ(lines[0], "SERIAL    STATE                   ELAPSED  DETAIL");
    EXPECT_EQ(lines[1], "ZQ0001    stage 1 3 of 12            0:42");
    EXPECT_EQ(lines[2],
              "A-L\u2026RIAL  FAIL                       1:23  flash a_hyp: device said 'no'; re-plug to retry");
    EXPECT_EQ(lines[3], "ZQ3       queued");
    EXPECT_EQ(lines[4], "PASS 1  FAIL 1  not flashed 1  2.0 devices/hour");
    EXPECT_EQ(lines[5], "running 1; Enter or Ctrl+C stops new runs");
    EXPECT_EQ(TableLines({{"A", "PASS", seconds(5), ""}}, TableSummary{})[1],
              "A         PASS                       0:05");
    // Without a console the lines name the whole serial, in a column as wide as it needs.
    EXPECT_EQ(RowText(rows[1], 15),
              "A-LONGER-SERIAL  FAIL                       1:23  flash a_hyp: device said 'no'; re-plug to retry");
}

// Serials as the console's column shows them: whole up to eight characters, else the first three and the last four
// around the mark; a character of several bytes counts once and is never split.
TEST(StationTable, LongSerialsAreShortenedInTheMiddle) {
    const std::pair<std::string, std::string> cases[] = {
        {"ZQ0001", "ZQ0001"},
        {"ZQ000001", "ZQ000001"},
        {"ZQ1234567890", "ZQ1\u20267890"},
        {"0123456789ABCDEF", "012\u2026CDEF"},
        {"\u00c4\u00d6\u00dc1234567\u00df", "\u00c4\u00d6\u00dc\u2026567\u00df"},
    };
    for (const auto& [serial, shown] : cases) EXPECT_EQ(ShortSerial(serial), shown) << serial;
}

// On an 80-column console (79 columns written) every row that waits for a person shows its state and its next step
// whole, also with a 16-character serial and a three-digit place; the detail is cut after the step; a row that fits
// is left as it is.
TEST(StationTable, EightyColumnRowsKeepTheStepWhole) {
    const std::string folder = "20261217-162429_0123456789ABCDEF";
    const std::string reason = "flash a_hyp: device said 'injected fault'; command: flash a_hyp X:\\rel\\xen.img";
    struct Case {
        std::string state, detail, shown;
    } cases[] = {
        {"HOLD - DO NOT UNPLUG", "RESTORE-NV OR UPDATE AGAIN: kept in " + folder + "; " + reason,
         "100 012\u2026CDEF  HOLD - DO NOT UNPLUG       1:23  RESTORE-NV OR UPDATE AGAIN: kept"},
        {"HOLD - DO NOT UNPLUG", "RUN THE UPDATE AGAIN: kept in its run folder; " + reason,
         "100 012\u2026CDEF  HOLD - DO NOT UNPLUG       1:23  RUN THE UPDATE AGAIN: kept in it"},
        {"HOLD - UNPLUGGED", "ATTACH IT AGAIN: kept in " + folder + "; " + reason,
         "100 012\u2026CDEF  HOLD - UNPLUGGED           1:23  ATTACH IT AGAIN: kept in 2026121"},
        {"FAIL", "CHECK THE USB CONNECTION: " + reason,
         "100 012\u2026CDEF  FAIL                       1:23  CHECK THE USB CONNECTION: flash"},
        {"NOT RUN", "FLASH EACH ALONE: 2 boards share serial 0123456789ABCDEF",
         "100 012\u2026CDEF  NOT RUN                    1:23  FLASH EACH ALONE: 2 boards share"},
        {"BUSY - DO NOT UNPLUG", "run started earlier: 20261217-162429.log",
         "100 012\u2026CDEF  BUSY - DO NOT UNPLUG       1:23  run started earlier: 20261217-16"},
        {"FAIL", "RE-PLUG TO RETRY: NV partitions not saved: env",
         "100 012\u2026CDEF  FAIL                       1:23  RE-PLUG TO RETRY: NV partitions"},
        {"unplugged", "last run PASS", "100 012\u2026CDEF  unplugged                  1:23  last run PASS"},
    };
    for (const Case& c : cases) {
        TableRow row{"0123456789ABCDEF", c.state, seconds(83), c.detail, RowGroup::Failed, 100};
        const std::vector<std::string> lines = TableLines({row}, TableSummary{}, TableFit{80, 24});
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], c.shown) << c.detail;
    }
    // Every step a station row can lead with fits after the longest state of a row that waits for a person.
    for (int next = 1; next <= static_cast<int>(common::NextStep::SeeLog); ++next) {
        const std::string step = common::NextStepHeadline(static_cast<common::NextStep>(next));
        TableRow row{"0123456789ABCDEF", "HOLD - DO NOT UNPLUG",
                     seconds(83),        step + ": " + reason + reason,
                     RowGroup::Hold,     100};
        const std::string line = TableLines({row}, TableSummary{}, TableFit{80, 24})[1];
        EXPECT_NE(line.find("  " + step + ": "), std::string::npos) << line;
    }
}

// Rows of the groups a letter stands for (H HOLD, R under way, F FAIL, A needs attention, U unplugged FAIL, Q queued,
// O other, P PASS), serial ZQ00NN at place NN.
std::vector<TableRow> rowsOf(const std::string& letters) {
    const std::map<char, RowGroup> group = {
        {'H', RowGroup::Hold},      {'R', RowGroup::UnderWay},        {'F', RowGroup::Failed},
        {'A', RowGroup::Attention}, {'U', RowGroup::FailedUnplugged}, {'Q', RowGroup::Queued},
        {'O', RowGroup::Other},     {'P', RowGroup::Passed}};
    std::vector<TableRow> rows;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        TableRow row{platform::Format("ZQ%04zu", i + 1), std::string(1, letters[i]), seconds(1), "",
                     group.at(letters[i])};
        row.position = static_cast<int>(i + 1);
        rows.push_back(row);
    }
    return rows;
}

// More rows than lines: the header, the summary, the line of the rows not shown and the status always take their
// lines, the rows get the rest, by need: PASS rows give way first (whole groups of five places, then single ones
// from the top), then queued and other rows from the bottom, then unplugged FAIL, needs attention, FAIL, running and
// last HOLD rows, each group from the top. Every row shown keeps its number; what is left out is counted by group,
// most urgent first, with the serials of the rows that ask something of a person.
TEST(StationTable, RowsThatNeedAPersonStayInViewAndTheRestAreCounted) {
    const TableSummary summary{2, 1, 1, 0, seconds(3600), "running 1 of at most 4; Enter or Ctrl+C stops new runs"};
    struct Case {
        std::string groups;
        std::size_t lines;
        std::string shown;     // the places in view
        std::string notShown;  // the line of the rows left out at 80 columns; empty: there is none
    } cases[] = {
        // It fits: every row in its place.
        {"PRPQF", 8, "1 2 3 4 5", ""},
        // Places 1-5 all PASS give way together; the PASS at 8 stays, since the rest fits.
        {"PPPPPHRPQF", 10, "6 7 8 9 10", "+5 PASS not shown"},
        // A group with a FAIL in it does not give way as a whole: single PASS rows go, from the top.
        {"PPFPPRQ", 8, "3 5 6 7", "+3 PASS not shown"},
        // Not enough PASS rows: queued rows give way from the bottom, never the HOLD, running or attention ones.
        {"PHQQRAQ", 7, "2 5 6", "+3 queued not shown; +1 PASS"},
        {"QOQHQ", 6, "1 4", "+2 queued not shown; +1 not flashed"},
        // The rows that ask something of a person fill the room: the least urgent of them give way, and are named.
        {"HFRFHUFAQPFHRP", 9, "1 3 5 12 13", "+4 FAIL not shown; +1 attention; +1 unplugged FAIL; +1 queued; +2 PASS"},
        {"UUAFFRU", 6, "5 6", "+1 FAIL not shown: ZQ0004; +1 attention: ZQ0003; +3 unplugged FAIL: ZQ0001, \u2026"},
        {"RFRRRFRR", 7, "5 7 8", "+3 running not shown: ZQ0001, ZQ0003, ZQ0004; +2 FAIL: ZQ0002, ZQ0006"},
        // More HOLD rows than the room: the HOLD rows from the top give way, each named.
        {"HHHHHHHHPH", 8, "6 7 8 10", "+5 HOLD not shown: ZQ0001, ZQ0002, ZQ0003, ZQ0004, ZQ0005; +1 PASS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.groups);
        std::vector<RowGroup> groups;
        const std::vector<std::string> lines = TableLines(rowsOf(c.groups), summary, TableFit{80, c.lines}, &groups);
        EXPECT_LE(lines.size(), c.lines);
        EXPECT_EQ(lines.size(), groups.size());
        std::vector<std::string> places;
        for (const std::string& line : lines) {
            int place = 0, number = 0;
            if (std::sscanf(line.c_str(), "%d ZQ%d", &place, &number) != 2) continue;
            EXPECT_EQ(place, number) << line;
            places.push_back(std::to_string(place));
        }
        EXPECT_EQ(platform::Join(places, " "), c.shown);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "  # SERIAL    STATE                   ELAPSED  DETAIL");
        const std::size_t under = lines.size() - places.size() - 1;  // the lines under the rows
        EXPECT_EQ(lines[places.size() + 1], "PASS 2  FAIL 1 (HOLD 1)  not flashed 0  2.0 devices/hour");
        EXPECT_EQ(lines.back(), "running 1 of at most 4; Enter or Ctrl+C stops new runs");
        EXPECT_EQ(under, c.notShown.empty() ? 2u : 3u);
        if (under == 3u) {
            EXPECT_EQ(lines[lines.size() - 2], c.notShown);
        }
    }
    // With the room of 120 columns the same rows are named.
    EXPECT_EQ(TableLines(rowsOf("HFRFHUFAQPFHRP"), summary, TableFit{120, 9})[7],
              "+4 FAIL not shown: ZQ0002, ZQ0004, ZQ0007, ZQ0011; +1 attention: ZQ0008; +1 unplugged FAIL: ZQ0006; "
              "+1 queued; +2 PASS");
    // A HOLD left out colours its line as a HOLD row; a line that counts only PASS rows is plain.
    std::vector<RowGroup> groups;
    TableLines(rowsOf("HHHHHHHHPH"), summary, TableFit{80, 8}, &groups);
    EXPECT_EQ(groups[groups.size() - 2], RowGroup::Hold);
    TableLines(rowsOf("PPPPPHRPQF"), summary, TableFit{80, 10}, &groups);
    EXPECT_EQ(groups[groups.size() - 2], RowGroup::Other);
}

// The line of the rows left out keeps to its width: every group's count is always there; serials follow, the most
// urgent group's first, as far as they fit (a list that is not whole ends in "…", and no serial of a less urgent
// group is named in place of a more urgent one); long serials are named as the serial column shows them; a line
// too long even without serials is cut.
TEST(StationTable, TheRowsNotShownAreCountedWithinTheWidth) {
    const std::vector<HiddenRows> hidden = {
        {RowGroup::Hold, {"ZQ0007", "ZQ0027", "ZQ0047"}},
        {RowGroup::Failed, {"ZQ0009", "ZQ0010", "ZQ0011", "ZQ0012"}},
        {RowGroup::Passed, std::vector<std::string>(270, "P")},
    };
    struct Case {
        std::size_t width;
        std::string line;
    } cases[] = {
        {0, "+3 HOLD not shown: ZQ0007, ZQ0027, ZQ0047; +4 FAIL: ZQ0009, ZQ0010, ZQ0011, ZQ0012; +270 PASS"},
        {120, "+3 HOLD not shown: ZQ0007, ZQ0027, ZQ0047; +4 FAIL: ZQ0009, ZQ0010, ZQ0011, ZQ0012; +270 PASS"},
        {80, "+3 HOLD not shown: ZQ0007, ZQ0027, ZQ0047; +4 FAIL: ZQ0009, \u2026; +270 PASS"},
        {60, "+3 HOLD not shown: ZQ0007, ZQ0027, \u2026; +4 FAIL; +270 PASS"},
        {50, "+3 HOLD not shown: ZQ0007, \u2026; +4 FAIL; +270 PASS"},
        {40, "+3 HOLD not shown; +4 FAIL; +270 PASS"},
        {30, "+3 HOLD not shown; +4 FAIL; +"},
    };
    for (const Case& c : cases) {
        const std::string line = NotShownText(hidden, c.width);
        EXPECT_EQ(line, c.line) << c.width;
        if (c.width > 0) {
            EXPECT_EQ(platform::FirstCharacters(line, c.width - 1), line) << c.width;
        }
    }
    EXPECT_EQ(NotShownText({{RowGroup::Hold, {"ZQ1234567890"}}}, 80), "+1 HOLD not shown: ZQ1\u20267890");
    EXPECT_EQ(NotShownText({}, 80), "");
}

// The status has a line of its own under the summary: the question after the first Enter and the station's runs
// are whole at 80 columns whatever the counts; a narrower line gives up the status's last parts first, then cuts.
TEST(StationTable, TheStatusHasALineOfItsOwn) {
    const std::string question = "press Enter again to stop, any other key to go on; running 4 of at most 4";
    const TableSummary summary{270, 26, 3, 0, seconds(3600 * 3), question};
    const std::vector<std::string> lines = TableLines(rowsOf("HFR"), summary, TableFit{80, 24});
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "PASS 270  FAIL 26 (HOLD 3)  not flashed 0  90.0 devices/hour");
    EXPECT_EQ(lines[5], question);
    EXPECT_EQ(StatusText(question, 120), question);
    EXPECT_EQ(StatusText(question, 60), "press Enter again to stop, any other key to go on");
    EXPECT_EQ(StatusText(question, 30), "press Enter again to stop, an");
    EXPECT_EQ(StatusText("running 1; device poll failed: x", 0), "running 1; device poll failed: x");
}

}  // namespace
}  // namespace station
