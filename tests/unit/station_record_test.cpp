#include <gtest/gtest.h>

#include "common/device_list.h"

#include <chrono>
#include <string>

#include "station/run_record.h"
#include "station/table.h"

namespace station {
namespace {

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
}

TEST(StationRecord, HeaderAndLine) {
    EXPECT_EQ(RecordHeader(),
              "start_time,serial,flow,image_folder,bootloader_version,slot_written,result,exit_status,elapsed_seconds,"
              "log_file,reason,downloader_version,fastboot_version\r\n");
    RunRecord r;
    r.start = platform::DateTime{2026, 12, 16, 14, 5, 9, 60};
    r.serial = "ZQ,0001";
    r.flow = "update";
    r.imagesDir = "Z:\\rel \"v2\"";
    r.bootloaderVersion = "0.9";
    r.slot = "b";
    r.passed = true;
    r.exitStatus = 0;
    r.elapsedSeconds = 83.46;
    r.logFile = "Z:\\w\\station\\ZQ_0001\\20261216-140509.log";
    r.reason = "left over from an earlier run";  // a PASS has none
    r.downloaderVersion = "1.1.0 (abc1234)";
    r.fastbootVersion = "fastboot version 34.0.5-10900879";
    EXPECT_EQ(RecordLine(r),
              "2026-12-16T14:05:09+01:00,\"ZQ,0001\",update,\"Z:\\rel \"\"v2\"\"\",0.9,b,PASS,0,83.5,"
              "Z:\\w\\station\\ZQ_0001\\20261216-140509.log,,1.1.0 (abc1234),fastboot version 34.0.5-10900879\r\n");
    // A run that could not be started has no exit status; a crash code is its unsigned value.
    r.passed = false;
    r.exitStatus.reset();
    r.bootloaderVersion.clear();
    r.reason = "flash a_modem: device said 'Flash write failure'; re-plug to retry";
    EXPECT_EQ(RecordLine(r),
              "2026-12-16T14:05:09+01:00,\"ZQ,0001\",update,\"Z:\\rel \"\"v2\"\"\",,b,FAIL,,83.5,"
              "Z:\\w\\station\\ZQ_0001\\20261216-140509.log,flash a_modem: device said 'Flash write failure'; "
              "re-plug to retry,1.1.0 (abc1234),fastboot version 34.0.5-10900879\r\n");
    r.exitStatus = 0xC0000005UL;
    EXPECT_NE(RecordLine(r).find(",b,FAIL,3221225477,83.5,"), std::string::npos);
    // A device seen and never flashed.
    r.notRun = true;
    r.exitStatus.reset();
    EXPECT_NE(RecordLine(r).find(",b,NOT RUN,,83.5,"), std::string::npos);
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
    TableSummary summary{1, 1, seconds(1800), "running 1; Enter or Ctrl+C stops new runs"};
    std::vector<std::string> lines = TableLines(rows, summary);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "SERIAL           STATE                   ELAPSED  DETAIL");
    EXPECT_EQ(lines[1], "ZQ0001           stage 1 3 of 12            0:42");
    EXPECT_EQ(lines[2],
              "A-LONGER-SERIAL  FAIL                       1:23  flash a_hyp: device said 'no'; re-plug to retry");
    EXPECT_EQ(lines[3], "ZQ3              queued");
    EXPECT_EQ(lines[4], "PASS 1  FAIL 1  2.0 devices/hour  running 1; Enter or Ctrl+C stops new runs");
    // Short serials still get a column of eight.
    EXPECT_EQ(TableLines({{"A", "PASS", seconds(5), ""}}, TableSummary{})[1],
              "A         PASS                       0:05");
}

// More rows than lines: the rows a person must act on stay in view, PASS rows give way first and the summary says
// how many are not shown; the summary keeps to the width by giving up its last parts.
TEST(StationTable, ShiftOnASmallConsole) {
    std::vector<TableRow> rows = {
        {"P1", "PASS", seconds(60), "", RowGroup::Passed},
        {"R1", "stage 2 3 of 12", seconds(30), "", RowGroup::UnderWay},
        {"P2", "PASS", seconds(61), "", RowGroup::Passed},
        {"Q1", "queued", seconds(5), "", RowGroup::Queued},
        {"F1", "FAIL", seconds(40), "x", RowGroup::Failed},
        {"A1", "needs attention", std::nullopt, "y", RowGroup::Attention},
    };
    TableSummary summary{2, 1, seconds(3600), "running 1; Enter or Ctrl+C stops new runs"};
    std::vector<std::string> lines = TableLines(rows, summary, TableFit{50, 6});
    std::vector<std::string> serials;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) serials.push_back(lines[i].substr(0, 2));
    EXPECT_EQ(serials, (std::vector<std::string>{"A1", "F1", "R1", "Q1"}));
    EXPECT_EQ(lines.back(), "PASS 2  FAIL 1  2.0 devices/hour  2 not shown");
    // Rows that fit keep the roster order; a summary with no "; " part left is cut to the width.
    lines = TableLines(rows, summary, TableFit{30, 8});
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[1].substr(0, 2), "P1");
    EXPECT_EQ(lines.back(), "PASS 2  FAIL 1  2.0 devices/h");
}

}  // namespace
}  // namespace station
