// Command strings to fastboot arguments, and the parsing of device replies.
#include "action/flash_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace action {
namespace {

class FlashRules : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { SortNonABPartitionImages(); }
};

using Args = std::vector<std::string>;

TEST_F(FlashRules, CommandArgumentsGiveSlotPrefixAndResolvedImagePaths) {
    const std::string rel = "C:\\rel";
    const std::string odd = "D:\\Release 1.2\\fürs Werk";  // blanks and non-ASCII in the image folder
    struct Row {
        std::string command, slot, imagesDir;
        Args want;
    } rows[] = {
        {"erase bl2", "a", rel, {"erase", "a_bl2"}},
        {"flash bl2 ${CWD}/images/boot/bl2.img", "a", rel, {"flash", "a_bl2", "C:\\rel\\images\\boot\\bl2.img"}},
        {"flash pit ${CWD}/images/boot/gpt.img", "b", rel, {"flash", "pit", "C:\\rel\\images\\boot\\gpt.img"}},
        {"flash system_sys -S 128M ${CWD}/images/linux/ramdisk.img",
         "a",
         rel,
         {"flash", "a_system_sys", "-S", "128M", "C:\\rel\\images\\linux\\ramdisk.img"}},
        {"flash system_sys -S 128M ${CWD}/images/linux/ramdisk.img",
         "b",
         odd,
         {"flash", "b_system_sys", "-S", "128M", "D:\\Release 1.2\\fürs Werk\\images\\linux\\ramdisk.img"}},
        {"erase bootloader", "b", rel, {"erase", "b_bootloader"}},
        {"reboot", "b", rel, {"reboot"}},
        {"oem update_ap_nv", "b", rel, {"oem", "update_ap_nv"}},
        {"flash ap_nv_update ${CWD}/images/nv/update-ap-nv.img",
         "b",
         odd,
         {"flash", "ap_nv_update", "D:\\Release 1.2\\fürs Werk\\images\\nv\\update-ap-nv.img"}},
        // NV restore commands name files in the working folder: passed on as they are.
        {"flash efs efs.img", "b", rel, {"flash", "efs", "efs.img"}},
        {"flash a_ap_nv a_ap_nv.img", "b", rel, {"flash", "a_ap_nv", "a_ap_nv.img"}},
        {"erase b_ap_nv", "a", rel, {"erase", "b_ap_nv"}},
        // Every command with a second argument gets the prefix, not only flash and erase.
        {"set_active x", "a", rel, {"set_active", "a_x"}},
        // Consecutive blanks give empty arguments; an empty second argument is an A/B name too.
        {"erase  bl2", "a", rel, {"erase", "a_", "bl2"}},
        // Only flash resolves templates, and only from the third argument on.
        {"erase ${CWD}/x", "a", rel, {"erase", "a_${CWD}/x"}},
        {"fetch efs ${CWD}/x", "a", rel, {"fetch", "efs", "${CWD}/x"}},
        {"flash bl2 ${CWD}/a/${CWD}/b", "a", rel, {"flash", "a_bl2", "C:\\rel\\a\\C:\\rel\\b"}},
        // Names are case-sensitive.
        {"erase USERDATA", "a", rel, {"erase", "a_USERDATA"}},
        {"erase userdata", "b", rel, {"erase", "userdata"}},
    };
    for (const Row& row : rows) {
        Args got;
        Error err = CommandArguments(row.command, row.slot, row.imagesDir, &got);
        EXPECT_FALSE(err) << row.command;
        EXPECT_EQ(got, row.want) << row.command << " slot " << row.slot;
    }
}

TEST_F(FlashRules, FlashWithoutPartitionIsRefused) {
    Args got;
    Error err = CommandArguments("flash", "a", "C:\\rel", &got);
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("[flash]"), std::string::npos) << *err;
}

TEST_F(FlashRules, NonABTableIsSortedAndExact) {
    EXPECT_TRUE(std::is_sorted(NonABPartitionImages.begin(), NonABPartitionImages.end()));
    for (const char* name : {"userdata", "ap_nv", "ap_nv_bk", "efs", "efsbk", "env", "pit", "fwbl1", "dramtrain",
                             "boot_info", "ap_nv_update", "update_ap_nv", "a_ap_nv", "b_ap_nv"}) {
        EXPECT_FALSE(isABPartition(name)) << name;
    }
    for (const char* name : {"bl2", "a_bl2", "ap_nv_up", "zz", "", "Pit", "efs ", "userdata2"}) {
        EXPECT_TRUE(isABPartition(name)) << name;
    }
}

TEST_F(FlashRules, ImagePathsOfTheStageLists) {
    std::vector<std::string> paths = CommandImagePaths(FlashStage2Images, "C:\\rel");
    Args want = {"C:\\rel\\images\\hyp\\xen.img",      "C:\\rel\\images\\modem\\modem.img",
                 "C:\\rel\\images\\linux\\boot.img",   "C:\\rel\\images\\linux\\ap-dtb.img",
                 "C:\\rel\\images\\linux\\cp-dtb.img", "C:\\rel\\images\\linux\\ramdisk.img"};
    EXPECT_EQ(paths, want);
    EXPECT_EQ(CommandImagePaths(FlashStage1Images, "C:\\rel").size(), 7u);
}

TEST(VersionReply, Table) {
    using S = VersionReply::Status;
    struct Row {
        std::string reply;
        S status;
        std::optional<std::int64_t> major, minor;
    } rows[] = {
        {"version: 0.9\r\nFinished. Total time: 0.001s\r\n", S::Parsed, 0, 9},
        {"version:0.9\n", S::Parsed, 0, 9},
        {"version: 0.12.3\n", S::Parsed, 0, 12},
        {"version: 1.0", S::Parsed, 1, 0},
        {"  version: 0.5  \r\n", S::Parsed, 0, 5},
        {"version: 0.9-rc\r\n", S::Parsed, 0, std::nullopt},
        {"version: x.9\r\n", S::Parsed, std::nullopt, 9},
        {"version: +1.-2\r\n", S::Parsed, 1, -2},
        {"version: 0.99999999999999999999\r\n", S::Parsed, 0, std::nullopt},
        {"version: 0.8\r\nversion: 0.9\r\n", S::Parsed, 0, 9},  // later lines win
        {"version: 7\r\n", S::TooFewFields, std::nullopt, std::nullopt},
        {"version:\r\n", S::TooFewFields, std::nullopt, std::nullopt},
        {"(bootloader) version: 0.9\r\n", S::NoVersionLine, std::nullopt, std::nullopt},
        {"", S::NoVersionText, std::nullopt, std::nullopt},
        {"getvar:version FAILED (remote: 'x')\r\n", S::NoVersionText, std::nullopt, std::nullopt},
        {"version", S::NoVersionText, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        VersionReply got = ParseVersionReply(row.reply);
        EXPECT_EQ(got.status, row.status) << row.reply;
        EXPECT_EQ(got.major, row.major) << row.reply;
        EXPECT_EQ(got.minor, row.minor) << row.reply;
    }
}

// The version as the device gave it, which the run reports: from the reply line wherever it stands among the lines
// the tool printed, and none from a refusal or from a line the device sent along.
TEST(VersionReply, TextAsTheDeviceGaveIt) {
    struct Row {
        std::string reply, text;
    } rows[] = {
        {"version: 0.4\r\nFinished. Total time: 0.001s\r\n", "0.4"},
        {"version: 1.2.3\r\n", "1.2.3"},
        {"version: 7\r\n", "7"},
        {"version: 0.8\r\nversion: 0.9\r\n", "0.9"},  // the last line, as for the fields
        {"version:\r\n", ""},
        {"getvar:version FAILED (remote: 'unknown')\r\n", ""},
        {"< waiting for ZQ0001>\r\nversion: 0.9\r\nFinished. Total time: 0.001s\r\n", "0.9"},
        {"< waiting for ZQ0001 >\r\nversion: 0.9\r\n", "0.9"},
        {"(bootloader) battery ok\r\n  version: 0.10  \r\n", "0.10"},
        {"error: Failed to connect to tcp:1\r\n< waiting for tcp:1>\r\nversion: 0.9\r\n", "0.9"},
        {"(bootloader) version: 0.9\r\n", ""},  // the run reads no version from it either
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ParseVersionReply(row.reply).text, row.text) << row.reply;
    }
}

TEST(CurrentSlotReply, Table) {
    struct Row {
        std::string reply;
        std::string write;  // empty: the reply names no slot and the update stops
        std::string piece;
    } rows[] = {
        {"current-slot: A\r\n", "b", "current-slot: A"},
        {"current-slot: A\r\nFinished. Total time: 0.001s\r\n", "b", "current-slot: A"},
        {"current-slot:A\r\n", "b", "current-slot:A"},
        {"current-slot:  A  \r\n", "b", "current-slot:  A  "},
        {"current-slot: A", "b", "current-slot: A"},  // no line end
        {"current-slot: a\r\n", "b", "current-slot: a"},
        {"current-slot: _a\r\n", "b", "current-slot: _a"},
        {"current-slot: _A\r\n", "b", "current-slot: _A"},
        {"current-slot: B\r\n", "a", "current-slot: B"},
        {"current-slot: b\r\n", "a", "current-slot: b"},
        {"current-slot: _b\r\n", "a", "current-slot: _b"},
        {"(bootloader) current-slot: B\r\n", "a", "(bootloader) current-slot: B"},
        {"current-slot: B:extra\r\n", "a", "current-slot: B:extra"},  // the field after the first colon only
        {"current-slot: A\n", "", "current-slot: A\n"},               // bare LF: the rest stays in the field
        {"current-slot: A\nFinished. Total time: 0.001s\n", "", "current-slot: A\nFinished. Total time: 0.001s\n"},
        {"current-slot: C\r\n", "", "current-slot: C"},
        {"current-slot: __a\r\n", "", "current-slot: __a"},
        {"current-slot: AB\r\n", "", "current-slot: AB"},
        {"current-slot: A\t\r\n", "", "current-slot: A\t"},  // only blanks are removed
        {"current-slot: \r\n", "", "current-slot: "},        // empty field
        {"current-slot\r\n", "", "current-slot"},            // no colon, no slot field
        {"getvar:current-slot FAILED (remote: 'Partition is not existed')\r\n", "",
         "getvar:current-slot FAILED (remote: 'Partition is not existed')"},
        {"slot: A\r\n", "", ""},  // no piece names the variable: the field is missing
        {"", "", ""},
        {"\r\n", "", ""},
    };
    for (const Row& row : rows) {
        CurrentSlotReply got = ParseCurrentSlotReply(row.reply);
        EXPECT_EQ(got.write, row.write) << row.reply;
        EXPECT_EQ(got.named, !row.write.empty()) << row.reply;
        EXPECT_EQ(got.piece, row.piece) << row.reply;
    }
}

// Tool output can hold lines before the reply: the host tool's waiting line (current and older form), a line the
// device sends along, a network transport's connect error before the waiting line. Every parser passes over them.
TEST(ReplyParsers, LinesBeforeTheReplyArePassedOver) {
    const std::string before[] = {
        "",
        "< waiting for ZQ0001>\r\n",
        "< waiting for ZQ0001 >\r\n",
        "(bootloader) battery voltage ok\r\n",
        "error: Failed to connect to tcp:127.0.0.1:5554\r\n< waiting for tcp:127.0.0.1:5554>\r\n",
    };
    for (const std::string& lines : before) {
        VersionReply version = ParseVersionReply(lines + "version: 0.9\r\nFinished. Total time: 0.001s\r\n");
        EXPECT_EQ(version.status, VersionReply::Status::Parsed) << lines;
        EXPECT_EQ(version.major, 0) << lines;
        EXPECT_EQ(version.minor, 9) << lines;

        CurrentSlotReply slot = ParseCurrentSlotReply(lines + "current-slot: B\r\nFinished. Total time: 0.001s\r\n");
        EXPECT_EQ(slot.write, "a") << lines;
        EXPECT_EQ(slot.piece, "current-slot: B") << lines;

        std::int64_t size = -1;
        Error err = ParsePartitionSizeReply(
            lines + "partition-size:efs: 0x0000000000100000\r\nFinished. Total time: 0.001s\r\n", "efs", &size);
        EXPECT_FALSE(err) << lines << platform::ErrorText(err);
        EXPECT_EQ(size, 0x100000) << lines;

        // Without the reply, the lines before it are not taken for one.
        EXPECT_NE(ParseVersionReply(lines + "Finished. Total time: 0.001s\r\n").status, VersionReply::Status::Parsed)
            << lines;
        EXPECT_FALSE(ParseCurrentSlotReply(lines + "Finished. Total time: 0.001s\r\n").named) << lines;
        EXPECT_TRUE(ParsePartitionSizeReply(lines + "Finished. Total time: 0.001s\r\n", "efs", &size)) << lines;
    }
}

TEST(PartitionSizeReply, Table) {
    struct Row {
        std::string reply;
        std::optional<std::int64_t> size;  // nothing: an error
    } rows[] = {
        {"partition-size:efs: 0x0000000000800000\r\nFinished. Total time: 0.001s\r\n", 0x800000},
        {"  partition-size:efs: 0x100000  ", 0x100000},
        {"partition-size:efs: 1048576\r\n", 1048576},
        {"partition-size:efs: 0\r\n", std::nullopt},
        {"partition-size:efs: 0x0000000000000000\r\n", std::nullopt},
        {"partition-size:efsbk: 0x100000\r\n", std::nullopt},  // the reply for another partition
        {"partition-size:EFS: 0x100000\r\n", std::nullopt},
        {"max-download-size:efs: 0x100000\r\n", std::nullopt},
        {" partition-size :efs: 0x100000\r\n", std::nullopt},
        {"partition-size:efs: 0xA0_0000\r\n", 0xA00000},  // hex letters in upper case
        {"partition-size:efs: 0xabcdef\r\n", 0xabcdef},
        {"partition-size:efs: 0x_10\r\n", 16},
        {"partition-size:efs:0x10:junk\r\n", 16},
        {"partition-size:efs: -0x10\r\n", std::nullopt},
        {"partition-size:efs: 0x\r\n", std::nullopt},
        {"partition-size:efs: ten\r\n", std::nullopt},
        {"partition-size:efs: 0x8000000000000000\r\n", std::nullopt},
        {"partition-size:efs\r\n", std::nullopt},
        {"", std::nullopt},
        {"\r\n\r\n", std::nullopt},
        {"partition-size:efs: 0x10\nsecond line\r\n", std::nullopt},  // bare LF keeps the junk in the first line
        {"partition-size:efsbk: 0x100000\r\npartition-size:efs: 0x10\r\n", 16},  // the piece for the name asked
        {"getvar:partition-size:efs FAILED (remote: 'x')\r\n", std::nullopt},
    };
    for (const Row& row : rows) {
        std::int64_t size = -1;
        Error err = ParsePartitionSizeReply(row.reply, "efs", &size);
        if (row.size) {
            EXPECT_FALSE(err) << row.reply << ": " << platform::ErrorText(err);
            EXPECT_EQ(size, *row.size) << row.reply;
        } else {
            EXPECT_TRUE(err) << row.reply;
        }
    }
}

// The device's download limit: the reply read wherever its line stands, and the lists' -S given that size only when
// it is smaller.
TEST(DownloadLimit, ReplyAndPieceSize) {
    struct ReplyRow {
        std::string output;
        std::optional<std::int64_t> want;
    } replies[] = {
        {"max-download-size: 0x4000000\r\nFinished. Total time: 0.001s\r\n", 64ll << 20},
        {"< waiting for ZQ0001>\r\nmax-download-size: 268435456\r\n", 256ll << 20},
        {"(bootloader) max-download-size: 0x1000\r\n", std::nullopt},  // not a reply line of its own
        {"getvar:max-download-size FAILED (remote: 'Partition is not existed')\r\n", std::nullopt},
        {"max-download-size: 0\r\n", std::nullopt},
        {"max-download-size: -0x10\r\n", std::nullopt},
        {"max-download-size: lots\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const ReplyRow& row : replies) {
        SCOPED_TRACE(row.output);
        EXPECT_EQ(ParseMaxDownloadSizeReply(row.output), row.want);
    }
    struct LimitRow {
        std::int64_t limit;
        Args want;
        std::string text;
    } limits[] = {
        {64ll << 20, {"flash", "a_system_sys", "-S", "64M", "F"}, "64 MiB"},
        {512ll << 10, {"flash", "a_system_sys", "-S", "512K", "F"}, "512 KiB"},
        {100000000, {"flash", "a_system_sys", "-S", "100000000", "F"}, "100000000 bytes"},
        {128ll << 20, {"flash", "a_system_sys", "-S", "128M", "F"}, "128 MiB"},
        {0, {"flash", "a_system_sys", "-S", "128M", "F"}, ""},
    };
    for (const LimitRow& row : limits) {
        SCOPED_TRACE(row.limit);
        Args args = {"flash", "a_system_sys", "-S", "128M", "F"};
        LimitPieceSize(&args, row.limit);
        EXPECT_EQ(args, row.want);
        if (!row.text.empty()) {
            EXPECT_EQ(PieceSizeText(row.limit), row.text);
        }
    }
    Args plain = {"flash", "a_bl2", "F"};
    LimitPieceSize(&plain, 4096);
    EXPECT_EQ(plain, (Args{"flash", "a_bl2", "F"})) << "a command without -S is left alone";
    EXPECT_EQ(ParsePieceSize("128M"), 128ll << 20);
    EXPECT_EQ(ParsePieceSize("1g"), 1ll << 30);
    EXPECT_EQ(ParsePieceSize("4096"), 4096);
    EXPECT_EQ(ParsePieceSize("M"), std::nullopt);
    EXPECT_EQ(ParsePieceSize("-1M"), std::nullopt);
    EXPECT_EQ(PiecewisePartitions(), std::vector<std::string>{"system_sys"});
}

TEST(UpdateDecisions, SlotSwitchAndReadBackByVersion) {
    struct Row {
        std::int64_t major, minor;
        std::string word;
        bool ota;       // the update writes the other slot and switches to it
        bool readBack;  // the NV save reads through the RAM window
    } rows[] = {
        // major, minor, flow word, ota, readBack
        {0, 9, "update", true, false},        {0, 12, "", true, false},       {0, 9, "NonOTA", true, false},
        {0, 9, "NonOTAUpdate", false, false}, {0, 8, "update", false, false}, {0, 5, "update", false, false},
        {0, 4, "update", false, true},        {0, -1, "update", false, true}, {1, 0, "update", false, true},
        {1, 9, "update", false, true},        {-1, 9, "update", false, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IsOTAUpdateFor(row.major, row.minor, row.word), row.ota)
            << row.major << "." << row.minor << " " << row.word;
        EXPECT_EQ(UsesRamWindowReadBackFor(row.major, row.minor), row.readBack) << row.major << "." << row.minor;
    }
}

TEST(NVFlashCommand, SavedFileElseFactoryAction) {
    EXPECT_EQ(NVFlashCommand("efs", "${CWD}/images/boot/efs.img", true), "flash efs efs.img");
    EXPECT_EQ(NVFlashCommand("env", "erase", true), "flash env env.img");
    EXPECT_EQ(NVFlashCommand("env", "erase", false), "erase env");
    EXPECT_EQ(NVFlashCommand("efs", "${CWD}/images/boot/efs.img", false), "flash efs ${CWD}/images/boot/efs.img");
}

// Device replies are outside input: random bytes, with fragments of real replies mixed in, never crash a parser.
TEST(ReplyParsers, SurviveRandomReplies) {
    std::mt19937 rng(20261216);
    const char* fragments[] = {
        "version:", "current-slot", "partition-size:", ":", ".", "\r\n", "\n", " ", "0x", "A", "9", "-", "_", "\t",
        "\0"};
    for (int i = 0; i < 20000; ++i) {
        std::string reply;
        int pieces = static_cast<int>(rng() % 12);
        for (int p = 0; p < pieces; ++p) {
            if (rng() % 2) {
                reply += fragments[rng() % (sizeof(fragments) / sizeof(fragments[0]))];
            } else {
                reply.push_back(static_cast<char>(rng() % 256));
            }
        }
        VersionReply v = ParseVersionReply(reply);
        if (v.status != VersionReply::Status::Parsed) {
            EXPECT_FALSE(v.major || v.minor);
        }
        CurrentSlotReply slot = ParseCurrentSlotReply(reply);
        EXPECT_EQ(slot.named, slot.write == "a" || slot.write == "b");
        std::int64_t size = 0;
        if (!ParsePartitionSizeReply(reply, "e", &size)) {
            EXPECT_GT(size, 0);
        }
    }
    std::string huge(8u << 20, 'x');
    huge.replace(0, 20, "partition-size:e: 1:");
    std::int64_t size = 0;
    EXPECT_FALSE(ParsePartitionSizeReply(huge, "e", &size));
    EXPECT_EQ(size, 1);
}

}  // namespace
}  // namespace action
