#include "action/nv_index_rules.h"

#include <gtest/gtest.h>

#include <cctype>

#include "platform/datetime.h"

namespace action {
namespace {

const char* const stationFolder = "C:\\line\\station\\ZQ3006\\nv_unrestored\\20261216-140509_ZQ3006";

TEST(NVIndexRules, RecordRoundTripsAndOnlyWholeRecordsRead) {
    const IndexRecord record{"ZQ3006", stationFolder, false};
    EXPECT_EQ(IndexRecordText(record),
              std::string("serial: ZQ3006\nfolder: ") + stationFolder + "\nstate: unsettled\n");
    for (bool settled : {false, true}) {
        const std::optional<IndexRecord> back = ParseIndexRecord(IndexRecordText({"ZQ3006", stationFolder, settled}));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->serial, "ZQ3006");
        EXPECT_EQ(back->folder, stationFolder);
        EXPECT_EQ(back->settled, settled);
    }
    struct Row {
        std::string text;
        bool reads;
    } rows[] = {
        {"serial: S\r\nfolder: D:\\w\\nv_unrestored\\N\r\nstate: settled\r\n", true},
        {"state: unsettled\nfolder: \\\\pc\\share\\w\\nv_unrestored\\N\nserial: \n", true},  // order, UNC, no serial
        {"serial: S\nfolder: D:\\w\\nv_unrestored\\N\n", false},                             // no state
        {"serial: S\nfolder: D:\\w\\nv_unrestored\\N\nstate: done\n", false},
        {"serial: S\nfolder: nv_unrestored\\N\nstate: settled\n", false},  // not absolute
        {"folder: D:\\w\\nv_unrestored\\N\nstate: settled\n", false},      // no serial line
        {"", false},
    };
    for (const Row& row : rows) EXPECT_EQ(ParseIndexRecord(row.text).has_value(), row.reads) << row.text;
}

TEST(NVIndexRules, OneRecordFilePerFolder) {
    const std::string name = IndexRecordName(stationFolder);
    EXPECT_EQ(name.rfind("20261216-140509_ZQ3006-", 0), 0u) << name;
    EXPECT_TRUE(IsIndexRecordName(name)) << name;
    // The same folder however its path is spelt (the file system finds a name in any case of its letters); the same
    // name in another working folder is another record.
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    EXPECT_EQ(lower(IndexRecordName("c:\\LINE\\Station\\ZQ3006\\NV_UNRESTORED\\20261216-140509_zq3006")), lower(name));
    EXPECT_EQ(IndexRecordName("C:/line//station/ZQ3006/nv_unrestored/20261216-140509_ZQ3006/"), name);
    EXPECT_NE(IndexRecordName("C:\\bench\\nv_unrestored\\20261216-140509_ZQ3006"), name);
    for (const std::string& other : {name + ".new", std::string("notes.txt"), std::string("x-0123456789abcdeg.txt"),
                                     std::string("-0123456789abcdef.txt")}) {
        EXPECT_FALSE(IsIndexRecordName(other)) << other;
    }
}

TEST(NVIndexRules, OnlyTheDevicesFoldersOutsideTheWorkingFolderAreLookedAt) {
    struct Row {
        std::string serial, folder, runSerial, workDir;
        bool elsewhere;
    } rows[] = {
        {"ZQ3006", stationFolder, "ZQ3006", "C:\\line", true},  // the station's own folder is another one
        {"ZQ3006", stationFolder, "ZQ3006", "C:\\bench", true},
        {"ZQ3006", stationFolder, "ZQ3006", "C:\\line\\station\\ZQ3006", false},
        {"ZQ3006", stationFolder, "ZQ3006", "c:\\LINE\\station\\zq3006\\", false},
        {"ZQ3006", stationFolder, "ZQ3007", "C:\\bench", false},
        {"ZQ_30", "D:\\w\\nv_unrestored\\20261216-140509_ZQ_30", "ZQ:30", "C:\\bench", true},  // the name's serial
        // A record edited by hand (another serial, a trailing blank): the folder's name still names the device.
        {"ZQ9999", stationFolder, "ZQ3006", "C:\\bench", true},
        {"ZQ3006 ", "D:\\w\\nv_unrestored\\20261216-140509_ZQ9999", "ZQ3006", "C:\\bench", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IsKeptElsewhere({row.serial, row.folder, false}, row.runSerial, row.workDir), row.elsewhere)
            << row.folder << " for " << row.runSerial << " in " << row.workDir;
    }
}

TEST(NVIndexRules, TheFolderDecidesTheVerdict) {
    using S = KeptFolderState;
    struct Row {
        std::string name;
        bool recordSettled;
        S state;
        int waiting, unreadable, gone;
    } rows[] = {
        {"waits", false, S::Unsettled, 1, 0, 0},
        {"record_behind_the_folder", false, S::Settled, 0, 0, 0},  // settled, the record not updated yet
        {"folder_waits_again", true, S::Unsettled, 1, 0, 0},       // the record says settled, the folder does not
        {"unreadable", true, S::Unreadable, 0, 1, 0},
        {"gone_while_waiting", false, S::Gone, 0, 0, 1},
        {"settled_and_removed", true, S::Gone, 0, 0, 0},
    };
    for (const Row& row : rows) {
        const IndexVerdict verdict = JudgeIndexEntries(
            {IndexEntry{{"ZQ3006", stationFolder, row.recordSettled}, row.state, "why", {}}}, "ZQ3006");
        EXPECT_EQ(static_cast<int>(verdict.waiting.size()), row.waiting) << row.name;
        EXPECT_EQ(static_cast<int>(verdict.unreadable.size()), row.unreadable) << row.name;
        EXPECT_EQ(static_cast<int>(verdict.gone.size()), row.gone) << row.name;
        EXPECT_EQ(verdict.stops(), row.waiting + row.unreadable > 0) << row.name;
    }
}

// restore-nv of one copy while another copy of the device waits in another folder: the copy that counts (a complete
// save before an incomplete one, then the older) goes back first, whichever folder holds it; the other is stopped.
TEST(NVIndexRules, RestoreNVIsStoppedOnlyByACopyThatGoesBackBeforeIt) {
    const std::vector<std::string> all = {"boot_info", "dramtrain", "efs", "efsbk", "env", "ap_nv", "ap_nv_bk"};
    auto folder = [&](const char* name, const char* saved, bool complete) {
        KeptFolder f;
        f.name = name;
        f.origin = NVOrigin{"ZQ3006", platform::ParseIso8601(saved), complete, std::nullopt};
        f.partitions = complete ? all : std::vector<std::string>{"efs"};
        return f;
    };
    const KeptFolder older = folder("20261216-140509_ZQ3006", "2026-12-16T14:05:09+00:00", true);
    const KeptFolder newer = folder("20261217-090000_ZQ3006", "2026-12-17T09:00:00+00:00", true);
    const KeptFolder olderPart = folder("20261215-080000_ZQ3006", "2026-12-15T08:00:00+00:00", false);
    // Each nv_unrestored numbers its own keepings: the numbers of two folders say nothing of which came first.
    KeptFolder olderNumberedHigh = older;
    olderNumberedHigh.origin->sequence = 9;
    KeptFolder newerNumberedLow = newer;
    newerNumberedLow.origin->sequence = 1;
    struct Row {
        std::string name;
        KeptFolder restoring, elsewhere;
        bool stops;
    } rows[] = {
        {"older_elsewhere", newer, older, true},
        {"newer_elsewhere", older, newer, false},
        {"complete_before_partial", newer, olderPart, false},
        {"partial_after_complete", olderPart, newer, true},
        {"numbers_of_other_folders_ignored", newerNumberedLow, olderNumberedHigh, true},
        {"numbers_of_other_folders_ignored_too", olderNumberedHigh, newerNumberedLow, false},
    };
    for (const Row& row : rows) {
        const IndexEntry entry{{"ZQ3006", stationFolder, false}, KeptFolderState::Unsettled, "", row.elsewhere};
        EXPECT_EQ(JudgeIndexEntries({entry}, "ZQ3006", row.restoring).stops(), row.stops) << row.name;
        // An update is stopped by any copy elsewhere.
        EXPECT_TRUE(JudgeIndexEntries({entry}, "ZQ3006").stops()) << row.name;
    }
}

}  // namespace
}  // namespace action
