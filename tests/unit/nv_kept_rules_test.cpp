/*
 * Pins the rules by which kept NV folders are recorded, tied to devices, ordered, compared and
 * settled. The tests work on text and on KeptFolder values built in memory, so no folder or device
 * is needed. Small builders make the origin record and the folder, and the tables vary one
 * circumstance at a time. The central path runs from the origin record and folder name to
 * WaitingFolders, whose first entry is the copy that counts, and on to NewerWaitingFolders, which
 * names the copies that settle along with it. CompareKeptCopy and the partition layouts are
 * checked separately at the end.
 */
#include "action/nv_kept_rules.h"

#include <gtest/gtest.h>

#include "action/nv_set.h"

namespace action {
namespace {

// The two layouts share five partitions and differ in the last two names: ap_nv and ap_nv_bk here,
// a_ap_nv and b_ap_nv in the old one. A list mixing the two pairs covers neither layout, even with
// seven names.
const std::vector<std::string> newLayout = {"boot_info", "dramtrain", "efs", "efsbk", "env", "ap_nv", "ap_nv_bk"};
const std::vector<std::string> oldLayout = {"boot_info", "dramtrain", "efs", "efsbk", "env", "a_ap_nv", "b_ap_nv"};

// Builds a record without a sequence number. A null time leaves saved unset, and an empty complete
// stands for a record that has no such line, which is a different case from "no".
NVOrigin origin(const std::string& serial, const char* saved, std::optional<bool> complete) {
    NVOrigin o;
    o.serial = serial;
    if (saved) o.saved = platform::ParseIso8601(saved);
    o.complete = complete;
    return o;
}

// Writing is pinned to the exact text, since records already on disk must stay readable. Reading
// is more lenient: lines may come in another order, end in CRLF, or be absent.
TEST(NVKeptRules, OriginRecordRoundTripsAndReadsOlderRecords) {
    const NVOrigin full = origin("ZQ0001", "2026-12-16T14:05:09+01:00", true);
    EXPECT_EQ(NVOriginText(full), "serial: ZQ0001\nsaved: 2026-12-16T14:05:09+01:00\ncomplete: yes\n");
    const NVOrigin back = ParseNVOrigin(NVOriginText(full));
    EXPECT_EQ(back.serial, "ZQ0001");
    ASSERT_TRUE(back.saved);
    // The formatted time is compared, not just the instant, so the +01:00 offset has to survive
    // the round trip as well.
    EXPECT_EQ(platform::FormatIso8601(*back.saved), "2026-12-16T14:05:09+01:00");
    EXPECT_EQ(back.complete, std::optional<bool>(true));

    // The value of complete has three states. A missing line gives no value and leaves the
    // decision to the files present, while a line that says anything but exactly "yes" counts as
    // no: "yes please" must not pass for a complete save.
    struct Row {
        const char* text;
        std::optional<bool> complete;
    } rows[] = {
        {"serial: S\r\nsaved: 2026-12-16T14:05:09+01:00\r\n", std::nullopt},  // written before the line existed
        {"serial: S\ncomplete: no\n", false},
        {"serial: S\ncomplete: yes please\n", false},
        {"complete: yes\nserial: S\n", true},
    };
    for (const Row& row : rows) EXPECT_EQ(ParseNVOrigin(row.text).complete, row.complete) << row.text;

    // Only the sequence differs from the record above, so the expected text shows that the number
    // adds one line at the end and that a record without a number gets no such line.
    NVOrigin numbered = full;
    numbered.sequence = 12;
    EXPECT_EQ(NVOriginText(numbered),
              "serial: ZQ0001\nsaved: 2026-12-16T14:05:09+01:00\ncomplete: yes\nsequence: 12\n");
    EXPECT_EQ(ParseNVOrigin(NVOriginText(numbered)).sequence, std::optional<std::int64_t>(12));
    // Anything but a number above 0 is no sequence number: the folder sorts as one kept by an older build.
    for (const char* text : {"sequence: 0\n", "sequence: -3\n", "sequence: 7x\n", "sequence: \n", "serial: S\n"}) {
        EXPECT_EQ(ParseNVOrigin(text).sequence, std::nullopt) << text;
    }
    // The counter must tell unreadable text from a number, so "garbage" gives no value rather than
    // zero.
    EXPECT_EQ(ParseSequenceCounter(SequenceCounterText(41)), std::optional<std::int64_t>(41));
    EXPECT_EQ(ParseSequenceCounter("garbage"), std::nullopt);
}

// A kept name is eight digits, a hyphen, six digits, an underscore and a non-empty tail without
// blanks. The tail "ZQ0001-2" is ambiguous: it may be a serial of its own, or ZQ0001 with a suffix
// for a name already taken. Both readings are returned, the whole tail first. "unknown-device" is
// a valid kept name that yields no serial.
TEST(NVKeptRules, FolderNamesAndTheirSerials) {
    struct Row {
        const char* name;
        bool kept;
        std::vector<std::string> serials;
    } rows[] = {
        {"20261216-140509_ZQ0001", true, {"ZQ0001"}},
        {"20261216-140509_ZQ0001-2", true, {"ZQ0001-2", "ZQ0001"}},
        {"20261216-140509_unknown-device", true, {}},
        {"20261216-140509_ZQ 0001", false, {}},
        {"2026121-140509_ZQ0001", false, {}},
        {"20261216-140509-ZQ0001", false, {}},
        {"20261216-140509_", false, {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IsKeptFolderName(row.name), row.kept) << row.name;
        EXPECT_EQ(SerialPartsOfName(row.name), row.serials) << row.name;
    }
}

TEST(NVKeptRules, SettledRecordReadsBackByFolder) {
    const platform::DateTime when = *platform::ParseIso8601("2026-12-16T14:05:09+01:00");
    // Two real lines are followed by an empty one and by "nonsense", so the reader has to skip
    // what it cannot use without losing the entries before it.
    const std::string text = SettledLine(when, "20261216-140509_ZQ0001", "written back to ZQ0001") +
                             SettledLine(when, "20261216-150000_ZQ0001", TakenWhileWaiting("20261216-140509_ZQ0001")) +
                             "\r\nnonsense\n";
    const std::map<std::string, std::string> settled = ParseSettled(text);
    ASSERT_EQ(settled.size(), 2u);
    // The key is the folder and the value is the time followed by the reason. SettledFolderText
    // takes text of this same shape apart in a later test.
    EXPECT_EQ(settled.at("20261216-140509_ZQ0001"), "2026-12-16T14:05:09+01:00 written back to ZQ0001");
    EXPECT_EQ(settled.at("20261216-150000_ZQ0001"),
              "2026-12-16T14:05:09+01:00 taken while 20261216-140509_ZQ0001 was waiting");
}

// Which devices a folder is of: every one its record or its name names, so that no hand edit of the record (a
// trailing blank, another case, another serial) nor a renamed folder takes it away from the device it came from.
TEST(NVKeptRules, AFolderIsOfEveryDeviceItsRecordOrNameNames) {
    // The columns follow one folder through three questions: which devices it belongs to, whether
    // record and name contradict each other, and how its serials are shown. Take "other_serial":
    // the record says ZQ9999 and the name ZQ0001, so the folder belongs to both, the contradiction
    // is spelt out, and the text lists the recorded serial first. In "trailing_blank" the blank is
    // ignored and nothing contradicts.
    struct Row {
        const char* label;
        const char* name;
        std::optional<std::string> recorded;  // nothing: no record
        std::vector<std::string> of;          // devices it is of, among ZQ0001 ZQ9999 zq0001 ZQ0001-2 ZQ:7 ZQ_7
        std::string disagreement;
        std::string text;
    } rows[] = {
        {"agree", "20261216-140509_ZQ0001", "ZQ0001", {"ZQ0001"}, "", "ZQ0001"},
        {"trailing_blank", "20261216-140509_ZQ0001", "ZQ0001 ", {"ZQ0001"}, "", "ZQ0001"},
        {"lower_case",
         "20261216-140509_ZQ0001",
         "zq0001",
         {"ZQ0001", "zq0001"},
         "its record names zq0001, its name ZQ0001",
         "zq0001 or ZQ0001 (its record names zq0001, its name ZQ0001)"},
        {"other_serial",
         "20261216-140509_ZQ0001",
         "ZQ9999",
         {"ZQ0001", "ZQ9999"},
         "its record names ZQ9999, its name ZQ0001",
         "ZQ9999 or ZQ0001 (its record names ZQ9999, its name ZQ0001)"},
        {"renamed_folder",
         "20261216-140509_ZQ9999",
         "ZQ0001",
         {"ZQ0001", "ZQ9999"},
         "its record names ZQ0001, its name ZQ9999",
         "ZQ0001 or ZQ9999 (its record names ZQ0001, its name ZQ9999)"},
        // A name that was taken gets "-2": it still stands for the recorded serial alone.
        {"taken_name", "20261216-140509_ZQ0001-2", "ZQ0001", {"ZQ0001"}, "", "ZQ0001"},
        {"no_record",
         "20261216-140509_ZQ0001-2",
         std::nullopt,
         {"ZQ0001", "ZQ0001-2"},
         "",
         "ZQ0001-2 or ZQ0001 (from the folder name)"},
        {"empty_record", "20261216-140509_ZQ0001", " ", {"ZQ0001"}, "", "ZQ0001 (from the folder name)"},
        // A serial with characters a file name cannot hold matches in its folder-name form too.
        {"folder_name_form", "20261216-140509_ZQ_7", "ZQ:7", {"ZQ:7", "ZQ_7"}, "", "ZQ:7"},
        {"unknown_device", "20261216-140509_unknown-device", "ZQ0001", {"ZQ0001"}, "", "ZQ0001"},
        {"names_none", "20261216-140509_unknown-device", std::nullopt, {}, "", ""},
    };
    // A row can only expect devices from this list, so a serial used in a new row has to be added
    // here too. The near matches are deliberate: they catch a comparison that ignores case or
    // takes the "-2" suffix for a match when a record exists.
    const std::vector<std::string> devices = {"ZQ0001", "ZQ9999", "zq0001", "ZQ0001-2", "ZQ:7", "ZQ_7"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        KeptFolder f;
        f.name = row.name;
        // Without a recorded serial the folder has no origin at all. That differs from
        // "empty_record", where an origin exists but its serial is blank; in both cases the name
        // decides.
        if (row.recorded) f.origin = origin(*row.recorded, "2026-12-16T14:05:09+01:00", true);
        std::vector<std::string> of;
        for (const std::string& device : devices) {
            if (IsFolderOf(f, device)) of.push_back(device);
        }
        std::vector<std::string> want = row.of;
        // Both lists are sorted because only membership matters, not the order in which a row or
        // the device list happens to name the serials.
        std::sort(want.begin(), want.end());
        std::sort(of.begin(), of.end());
        EXPECT_EQ(of, want);
        // Letter case alone is a contradiction, as "lower_case" shows. A serial and its
        // folder-name form are not: ZQ:7 in the record agrees with ZQ_7 in the name.
        EXPECT_EQ(SerialDisagreement(f), row.disagreement);
        EXPECT_EQ(FolderSerialsText(f), row.text);
    }
}

// The sentence depends on the reason after the time. A write-back is told as an action on the
// device, other reasons go in brackets after the date, and a bare time gives a sentence without
// brackets. Building the text with WrittenBackTo and TakenWhileWaiting keeps the test tied to the
// wording those functions produce.
TEST(NVKeptRules, ASettledFolderIsNamedWithWhenAndHow) {
    struct Row {
        std::string settledText, said;
    } rows[] = {
        {"2026-12-16T14:05:09+01:00 " + WrittenBackTo("ZQ0001"),
         "F was written back to device ZQ0001 on 2026-12-16T14:05:09+01:00 and settled"},
        {"2026-12-16T14:05:09+01:00 equal to device ZQ0001 at save",
         "F was settled on 2026-12-16T14:05:09+01:00 (equal to device ZQ0001 at save)"},
        {"2026-12-16T14:05:09+01:00 " + TakenWhileWaiting("N1"),
         "F was settled on 2026-12-16T14:05:09+01:00 (taken while N1 was waiting)"},
        {"2026-12-16T14:05:09+01:00", "F was settled on 2026-12-16T14:05:09+01:00"},
    };
    for (const Row& row : rows) EXPECT_EQ(SettledFolderText("F", row.settledText), row.said) << row.settledText;
}

// The record's own answer comes before the files: a "yes" holds with efs alone, and a "no" holds
// with all seven partitions there. Only when the record is silent or absent do the files decide,
// and then one whole layout must be present. "no_record_mixed" has seven files but lacks ap_nv_bk
// for one layout and b_ap_nv for the other, so it is incomplete.
TEST(NVKeptRules, CompleteSaveByRecordOrByFiles) {
    struct Row {
        const char* label;
        std::optional<NVOrigin> origin;
        std::vector<std::string> partitions;
        bool complete;
    } rows[] = {
        {"record_yes", origin("S", nullptr, true), {"efs"}, true},
        {"record_no", origin("S", nullptr, false), newLayout, false},
        {"old_record_new_layout", origin("S", nullptr, std::nullopt), newLayout, true},
        {"old_record_old_layout", origin("S", nullptr, std::nullopt), oldLayout, true},
        {"old_record_part", origin("S", nullptr, std::nullopt), {"efs", "efsbk", "env", "ap_nv"}, false},
        {"no_record_mixed", std::nullopt, {"boot_info", "dramtrain", "efs", "efsbk", "env", "ap_nv", "a_ap_nv"}, false},
    };
    for (const Row& row : rows) {
        KeptFolder f;
        f.name = "20261216-140509_S";
        f.origin = row.origin;
        f.partitions = row.partitions;
        EXPECT_EQ(HoldsCompleteSave(f), row.complete) << row.label;
    }
}

// Adds the sequence number that origin() leaves out. The serial is fixed because the rows using it
// vary only time, completeness and number.
NVOrigin numbered(const char* saved, bool complete, std::int64_t sequence) {
    NVOrigin o = origin("ZQ0001", saved, complete);
    o.sequence = sequence;
    return o;
}

// An empty origin stands for a folder without a record. The settled flag defaults to false, so a
// row has to ask for a folder that no longer waits.
KeptFolder folder(const std::string& name, std::optional<NVOrigin> o, std::vector<std::string> partitions,
                  bool settled = false) {
    KeptFolder f;
    f.name = name;
    f.origin = std::move(o);
    f.partitions = std::move(partitions);
    f.settled = settled;
    return f;
}

// Turns indexes into names in the order given. That order is part of what the tests check, so it
// must not be sorted here.
std::vector<std::string> names(const std::vector<KeptFolder>& folders, const std::vector<std::size_t>& indexes) {
    std::vector<std::string> out;
    for (std::size_t i : indexes) out.push_back(folders[i].name);
    return out;
}

// Which folder counts, and which settle with it: the two interruptions in a row, time zones, records lost, other
// devices and settled folders.
TEST(NVKeptRules, TheOldestCompleteUnsettledCopyCounts) {
    // The order is decided in steps. Complete saves come before incomplete ones; then folders
    // without a number come before numbered ones; numbered ones follow their sequence and the
    // others the instant they were saved, with the name breaking a tie. In "time_zones",
    // 09:30+05:30 is 04:00 UTC and so precedes 09:00 UTC, although its clock time is later.
    struct Row {
        const char* label;
        // The rows mostly list their folders in an order other than the expected one wherever
        // sorting is at stake, so returning the input order unchanged would fail.
        std::vector<KeptFolder> folders;
        std::vector<std::string> waiting;     // WaitingFolders of ZQ0001, the first counts
        // Waiting behind the first folder is not the same as being newer. In
        // "complete_before_older_incomplete" the save of 09:00 waits second because it is
        // incomplete, yet it is older than the one of 10:00, so it does not settle with it and
        // this list is empty.
        std::vector<std::string> settleWith;  // NewerWaitingFolders of the first
    } rows[] = {
        {"two_interruptions",
         {folder("20261216-100000_ZQ0001", origin("ZQ0001", "2026-12-16T10:00:00+01:00", true), newLayout),
          folder("20261216-100500_ZQ0001", origin("ZQ0001", "2026-12-16T10:05:00+01:00", false),
                 {"boot_info", "dramtrain", "efs", "efsbk"})},
         {"20261216-100000_ZQ0001", "20261216-100500_ZQ0001"},
         {"20261216-100500_ZQ0001"}},
        {"older_record_without_the_line",
         {folder("20261216-100000_ZQ0001", origin("ZQ0001", "2026-12-16T10:00:00+01:00", std::nullopt), newLayout),
          folder("20261216-100500_ZQ0001", origin("ZQ0001", "2026-12-16T10:05:00+01:00", std::nullopt), {"efs"})},
         {"20261216-100000_ZQ0001", "20261216-100500_ZQ0001"},
         {"20261216-100500_ZQ0001"}},
        {"complete_before_older_incomplete",
         {folder("20261216-090000_ZQ0001", origin("ZQ0001", "2026-12-16T09:00:00+01:00", false), {"efs"}),
          folder("20261216-100000_ZQ0001", origin("ZQ0001", "2026-12-16T10:00:00+01:00", true), newLayout)},
         {"20261216-100000_ZQ0001", "20261216-090000_ZQ0001"},
         {}},
        {"only_incomplete_oldest_first",
         {folder("20261216-100500_ZQ0001", origin("ZQ0001", "2026-12-16T10:05:00+01:00", false), {"efs"}),
          folder("20261216-100000_ZQ0001", origin("ZQ0001", "2026-12-16T10:00:00+01:00", false), {"env"})},
         {"20261216-100000_ZQ0001", "20261216-100500_ZQ0001"},
         {"20261216-100500_ZQ0001"}},
        // Saved at 02:30 summer time, then an hour later at 02:10 winter time: the name and the clock sort the
        // other way round; the instant decides.
        {"daylight_saving_change",
         {folder("20261025-021000_ZQ0001", origin("ZQ0001", "2026-10-25T02:10:00+01:00", true), newLayout),
          folder("20261025-023000_ZQ0001", origin("ZQ0001", "2026-10-25T02:30:00+02:00", true), newLayout)},
         {"20261025-023000_ZQ0001", "20261025-021000_ZQ0001"},
         {"20261025-021000_ZQ0001"}},
        {"time_zones",
         {folder("20261216-090000_ZQ0001", origin("ZQ0001", "2026-12-16T09:00:00+00:00", true), newLayout),
          folder("20261216-093000_ZQ0001", origin("ZQ0001", "2026-12-16T09:30:00+05:30", true), newLayout)},
         {"20261216-093000_ZQ0001", "20261216-090000_ZQ0001"},
         {"20261216-090000_ZQ0001"}},
        {"same_instant_by_name",
         {folder("20261216-100000_ZQ0001-2", origin("ZQ0001", "2026-12-16T10:00:00+01:00", true), newLayout),
          folder("20261216-100000_ZQ0001", origin("ZQ0001", "2026-12-16T10:00:00+01:00", true), newLayout)},
         {"20261216-100000_ZQ0001", "20261216-100000_ZQ0001-2"},
         {"20261216-100000_ZQ0001-2"}},
        // Without a record the age is unknown: such a folder is not passed over.
        {"no_record_first",
         {folder("20261216-100000_ZQ0001", origin("ZQ0001", "2026-12-16T10:00:00+01:00", true), newLayout),
          folder("20261216-110000_ZQ0001", std::nullopt, newLayout)},
         {"20261216-110000_ZQ0001", "20261216-100000_ZQ0001"},
         {"20261216-100000_ZQ0001"}},
        {"others_and_settled_left_out",
         {folder("20261216-080000_ZQ0001", origin("ZQ0001", "2026-12-16T08:00:00+01:00", true), newLayout, true),
          folder("20261216-090000_ZQ0002", origin("ZQ0002", "2026-12-16T09:00:00+01:00", true), newLayout),
          folder("20261216-095000_unknown-device", std::nullopt, newLayout),
          folder("20261216-100000_ZQ0001", origin("ZQ0001", "2026-12-16T10:00:00+01:00", true), newLayout)},
         {"20261216-100000_ZQ0001"},
         {}},
        // A record edited to another device leaves the folder with this one: its name still names it.
        {"record_names_another_device",
         {folder("20261216-093000_ZQ0001", origin("ZQ0002", "2026-12-16T09:30:00+01:00", true), newLayout),
          folder("20261216-100000_ZQ0001", origin("ZQ0001", "2026-12-16T10:00:00+01:00", true), newLayout)},
         {"20261216-093000_ZQ0001", "20261216-100000_ZQ0001"},
         {"20261216-100000_ZQ0001"}},
        // Kept in the order 1, 2, 3 while the clock went back and forth: the sequence decides, never the time.
        {"clock_set_back",
         {folder("20261216-100000_ZQ0001", numbered("2026-12-16T10:00:00+01:00", true, 1), newLayout),
          folder("20261216-090000_ZQ0001", numbered("2026-12-16T09:00:00+01:00", true, 2), newLayout),
          folder("20261217-120000_ZQ0001", numbered("2026-12-17T12:00:00+01:00", true, 3), newLayout)},
         {"20261216-100000_ZQ0001", "20261216-090000_ZQ0001", "20261217-120000_ZQ0001"},
         {"20261216-090000_ZQ0001", "20261217-120000_ZQ0001"}},
        // Folders of older builds (no sequence number) were kept before every numbered one; among them the time.
        {"older_builds_first",
         {folder("20261216-110000_ZQ0001", numbered("2026-12-16T08:00:00+01:00", true, 1), newLayout),
          folder("20261216-120000_ZQ0001", origin("ZQ0001", "2026-12-16T12:00:00+01:00", true), newLayout),
          folder("20261216-100000_ZQ0001", origin("ZQ0001", "2026-12-16T10:00:00+01:00", true), newLayout)},
         {"20261216-100000_ZQ0001", "20261216-120000_ZQ0001", "20261216-110000_ZQ0001"},
         {"20261216-120000_ZQ0001", "20261216-110000_ZQ0001"}},
        // A complete save still counts before an incomplete one kept earlier.
        {"complete_before_earlier_incomplete",
         {folder("20261216-100000_ZQ0001", numbered("2026-12-16T10:00:00+01:00", false, 1), {"efs"}),
          folder("20261216-090000_ZQ0001", numbered("2026-12-16T09:00:00+01:00", true, 2), newLayout)},
         {"20261216-090000_ZQ0001", "20261216-100000_ZQ0001"},
         {}},
        {"none", {}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The result holds indexes into row.folders, so it is valid only for that same vector,
        // which is passed again to the calls below.
        const std::vector<std::size_t> waiting = WaitingFolders(row.folders, "ZQ0001");
        EXPECT_EQ(names(row.folders, waiting), row.waiting);
        // With nothing waiting there is no first folder, and front() on an empty vector is
        // undefined behaviour.
        if (waiting.empty()) continue;
        // The front entry is the copy that counts, and the newer ones are judged against it.
        EXPECT_EQ(names(row.folders, NewerWaitingFolders(row.folders, "ZQ0001", waiting.front())), row.settleWith);
    }
}

// What a missing partition means depends on the kept copy. An incomplete copy is compared only on
// the partitions it holds, so one with efs and env can equal a save of all seven. A complete copy
// that lacks ap_nv is different, since the save has something it does not. In "layout_changed" the
// five shared partitions match, and the two unmatched names on either side give the four reasons.
TEST(NVKeptRules, ComparisonVerdict) {
    struct Row {
        const char* label;
        KeptFolder kept;
        std::vector<std::string> saved;
        std::vector<std::string> differing;  // what compare() finds different; "!" + name: cannot be read
        std::vector<std::string> reasons;    // empty: equal
    } rows[] = {
        {"equal", folder("F", origin("S", nullptr, true), newLayout), newLayout, {}, {}},
        {"one_differs", folder("F", origin("S", nullptr, true), newLayout), newLayout, {"efs"}, {"efs"}},
        {"incomplete_on_its_own_partitions",
         folder("F", origin("S", nullptr, false), {"efs", "env"}),
         newLayout,
         {},
         {}},
        {"complete_copy_lacks_one",
         folder("F", origin("S", nullptr, true), {"efs", "env"}),
         {"efs", "env", "ap_nv"},
         {},
         {"ap_nv (not in the kept copy)"}},
        {"layout_changed",
         folder("F", origin("S", nullptr, true), oldLayout),
         newLayout,
         {},
         {"a_ap_nv (not in this save)", "b_ap_nv (not in this save)", "ap_nv (not in the kept copy)",
          "ap_nv_bk (not in the kept copy)"}},
        {"unreadable",
         folder("F", origin("S", nullptr, true), newLayout),
         newLayout,
         {"!env"},
         {"env: cannot open (cannot be compared)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Stands in for reading the images: the row's list says which partitions differ or fail.
        // The returned Error tells whether the comparison could be made, and equal carries its
        // outcome.
        const KeptComparison c = CompareKeptCopy(row.kept, row.saved, [&](const std::string& p, bool* equal) -> Error {
            for (const std::string& d : row.differing) {
                // Returns without setting equal, as a failed read has no outcome. The error text
                // must reappear in the reason, and the copy must not count as equal.
                if (d == "!" + p) return std::string("cannot open");
            }
            *equal = std::find(row.differing.begin(), row.differing.end(), p) == row.differing.end();
            // No error means the comparison took place, even when it found a difference.
            return std::nullopt;
        });
        // The yes-or-no answer and the list must agree: a copy is equal exactly when there is no
        // reason against it.
        EXPECT_EQ(c.equal(), row.reasons.empty());
        std::vector<std::string> reasons = c.Reasons();
        // Sorting both sides leaves the order of the reasons open, so the table can group them by
        // cause.
        std::sort(reasons.begin(), reasons.end());
        std::vector<std::string> want = row.reasons;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(reasons, want);
    }
}

// Nine partitions are the five shared ones plus two for each layout.
TEST(NVSet, FilesAndLayouts) {
    EXPECT_EQ(getAllNVPartitions().size(), 9u);
    // The file name has to lead back to its partition for all nine, because the partitions of a
    // kept folder are known by their files.
    for (const std::string& p : getAllNVPartitions()) EXPECT_EQ(NVPartitionOfFile(NVImageFile(p)), p);
    // A bare partition name is not an image file, the folder's own record is not one either, and
    // the image of a partition outside the NV set is refused as well.
    EXPECT_EQ(NVPartitionOfFile("efs"), std::nullopt);
    EXPECT_EQ(NVPartitionOfFile("nv_origin.txt"), std::nullopt);
    EXPECT_EQ(NVPartitionOfFile("userdata.img"), std::nullopt);
    // The flag picks the layout: true gives the one with a_ap_nv, false the one with ap_nv_bk.
    EXPECT_EQ(NVPartitionsOfLayout(true).count("a_ap_nv"), 1u);
    EXPECT_EQ(NVPartitionsOfLayout(false).count("ap_nv_bk"), 1u);
    EXPECT_TRUE(CoversAnNVLayout(newLayout));
    EXPECT_TRUE(CoversAnNVLayout(oldLayout));
    // Six of the seven names are there and only ap_nv_bk is absent: a single gap is enough to make
    // a layout incomplete.
    EXPECT_FALSE(CoversAnNVLayout({"efs", "efsbk", "env", "boot_info", "dramtrain", "ap_nv"}));
}

}  // namespace
}  // namespace action
