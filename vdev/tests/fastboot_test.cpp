// fastboot stand-in: reply texts, exit codes and the effect of each command on the device folder.
#include <gtest/gtest.h>

#include "vdev_test_support.h"

namespace vdevtest {
namespace {

const std::string kFinished = "Finished. Total time: 0.001s\r\n";
// The last line after a refusal by the device. Errors found on the host, such as an image that
// cannot be loaded, end without it.
const std::string kCommandFailed = "fastboot: error: Command failed\r\n";
// The blank column in front of OKAY in replies to oem commands. Its width is part of the expected
// text, so it must not be trimmed.
const std::string kOem = "                                  ";

// ZQ1 is a complete device; ZQ2 has no version or slot files and no ap_nv_update.
void layOut(VdevTree& tree) {
    // The sizes matter to the tables: boot with 8192 bytes gives partition-size 0x2000 and a fetch
    // of 8 KB, and small with 1024 bytes is there to be overrun by big9000.
    tree.AddDevice("ZQ1", "0.9", "A",
                   {{"boot", std::string(8192, '\0')},
                    {"small", std::string(1024, '\0')},
                    {"ap_nv_update", std::string(512, '\0')}});
    tree.AddDevice("ZQ2", std::nullopt, std::nullopt, {{"boot", std::string(4096, '\0')}});
    // Variables beyond those the device folder holds as files; version stays the file's.
    WriteFile(tree.dev / "devices" / "ZQ1" / "vars",
              "product: ZQ100\r\nversion-bootloader:  0.9.3 \nproductx: no\nversion: 7.7\nserialno:\n");
    // Sizes are printed in KB rounded up: 3000 bytes show as 3 and 9000 as 9. The rows name these
    // files without a folder, so they also rely on the tool starting in the work folder.
    WriteFile(tree.work / "img3000", Pattern(3000, 1));
    WriteFile(tree.work / "big9000", Pattern(9000, 2));
    // Lets a row name a directory as the image, which must be refused like a missing file.
    fs::create_directories(tree.work / "folder");
}

// Expected output of an accepted flash; kb is the rounded-up image size as text. The total here is
// 0.004s, so kFinished cannot be reused.
std::string flashOk(const std::string& part, const std::string& kb) {
    return "Sending '" + part + "' (" + kb + " KB)                          OKAY [  0.001s]\r\nWriting '" + part +
           "'                          OKAY [  0.001s]\r\nFinished. Total time: 0.004s\r\n";
}

// Expected output when the device takes the download but refuses to write it: Sending ends in OKAY
// and only Writing fails. The gap before the result is narrower than in flashOk, and both must
// stay as they are.
std::string writeRefused(const std::string& part, const std::string& kb, const std::string& remote) {
    return "Sending '" + part + "' (" + kb + " KB)    OKAY [  0.001s]\r\nWriting '" + part + "'    FAILED (remote: '" +
           remote + "')\r\n" + kCommandFailed;
}

// One command and its expected outcome. Standard output has no field because every row requires it
// to be empty.
struct ReplyCase {
    std::string serial;  // FASTBOOT_DEVICE
    std::vector<std::string> args;
    int exit;
    std::string err;  // exact standard error; empty: a remote refusal ("FAILED (remote: '" ... Command failed)
};

TEST(FastbootReplies, TextAndExitCodePerCommand) {
    // The getvar rows test how vars is read: blanks around a value are trimmed, an empty value is
    // still an answer, and names must match in full, so neither prod nor productx answers for
    // product. The version file wins over the 7.7 in vars. A partition name that leads out of the
    // folder is treated as unknown. The oem partition rows take 131072 as the last argument even
    // though boot holds 8192 bytes, and refuse 131073, a hexadecimal or missing one, and a
    // negative value before it.
    const ReplyCase cases[] = {
        {"ZQ1", {"getvar", "version"}, 0, "version: 0.9\r\n" + kFinished},
        {"ZQ1", {"getvar", "current-slot"}, 0, "current-slot: A\r\n" + kFinished},
        {"ZQ1", {"getvar", "partition-size:boot"}, 0, "partition-size:boot: 0x0000000000002000\r\n" + kFinished},
        // Refused getvars still exit 0, like the real host tool.
        {"ZQ1",
         {"getvar", "partition-size:a_ap_nv"},
         0,
         "getvar:partition-size:a_ap_nv FAILED (remote: 'Partition is not existed')\r\n" + kFinished},
        {"ZQ1",
         {"getvar", "partition-size:../version"},
         0,
         "getvar:partition-size:../version FAILED (remote: 'Partition is not existed')\r\n" + kFinished},
        {"ZQ1", {"getvar", "product"}, 0, "product: ZQ100\r\n" + kFinished},
        {"ZQ1", {"getvar", "version-bootloader"}, 0, "version-bootloader: 0.9.3\r\n" + kFinished},
        {"ZQ1", {"getvar", "serialno"}, 0, "serialno: \r\n" + kFinished},
        {"ZQ1", {"getvar", "prod"}, 0, "getvar:prod FAILED (remote: 'Partition is not existed')\r\n" + kFinished},
        {"ZQ2", {"getvar", "product"}, 0, "getvar:product FAILED (remote: 'Partition is not existed')\r\n" + kFinished},
        {"ZQ2", {"getvar", "version"}, 0, "getvar:version FAILED (remote: 'Partition is not existed')\r\n" + kFinished},
        {"ZQ2",
         {"getvar", "current-slot"},
         0,
         "getvar:current-slot FAILED (remote: 'Partition is not existed')\r\n" + kFinished},
        {"ZQ1", {"flash", "boot", "img3000"}, 0, flashOk("boot", "3")},
        {"ZQ1", {"flash", "-S", "128M", "boot", "img3000"}, 0, flashOk("boot", "3")},
        {"ZQ1", {"flash", "boot", "-S", "128M", "img3000"}, 0, flashOk("boot", "3")},
        {"ZQ1", {"flash", "boot", "img3000", "-S", "128M"}, 0, flashOk("boot", "3")},
        {"ZQ1",
         {"flash", "boot", "missing.img"},
         1,
         "fastboot: error: cannot load 'missing.img': No such file or directory\r\n"},
        {"ZQ1", {"flash", "boot", "folder"}, 1, "fastboot: error: cannot load 'folder': No such file or directory\r\n"},
        {"ZQ1", {"flash", "nope", "img3000"}, 1, writeRefused("nope", "3", "Partition not found")},
        {"ZQ1", {"flash", "small", "big9000"}, 1, writeRefused("small", "9", "Image size exceeds partition size")},
        {"ZQ1", {"erase", "boot"}, 0, "Erasing 'boot'    OKAY [  0.001s]\r\n" + kFinished},
        {"ZQ1", {"erase", "nope"}, 1, "Erasing 'nope'    FAILED (remote: 'Partition not found')\r\n" + kCommandFailed},
        {"ZQ1", {"set_active", "b"}, 0, "Setting current slot to 'b'    OKAY [  0.001s]\r\n" + kFinished},
        {"ZQ1", {"set_active", "a"}, 0, "Setting current slot to 'a'    OKAY [  0.001s]\r\n" + kFinished},
        {"ZQ1", {"set_active", "c"}, 1, ""},
        {"ZQ1", {"set_active", "B"}, 1, ""},
        {"ZQ1", {"reboot"}, 0, "Rebooting    OKAY [  0.001s]\r\n" + kFinished},
        {"ZQ1",
         {"fetch", "boot", "boot.img"},
         0,
         "Fetching 'boot' (8 KB)    OKAY [  0.002s]\r\nFinished. Total time: 0.002s\r\n"},
        {"ZQ1",
         {"fetch", "nope", "nope.img"},
         1,
         "Fetching 'nope'    FAILED (remote: 'Partition is not existed')\r\n" + kCommandFailed},
        {"ZQ1",
         {"oem", "partition", "boot", "0x40000020", "0", "16"},
         0,
         kOem + "OKAY [  0.010s]\r\nFinished. Total time: 0.010s\r\n"},
        {"ZQ1",
         {"oem", "partition", "boot", "0x40000020", "0", "131072"},
         0,
         kOem + "OKAY [  0.010s]\r\nFinished. Total time: 0.010s\r\n"},
        {"ZQ1", {"oem", "partition", "boot", "0x40000020", "0", "131073"}, 1, ""},
        {"ZQ1", {"oem", "partition", "boot", "0x40000000", "0", "16"}, 1, ""},
        {"ZQ1", {"oem", "partition", "nope", "0x40000020", "0", "16"}, 1, ""},
        {"ZQ1", {"oem", "partition", "boot", "0x40000020", "-1", "16"}, 1, ""},
        {"ZQ1", {"oem", "partition", "boot", "0x40000020", "0", "0x10"}, 1, ""},
        {"ZQ1", {"oem", "partition", "boot", "0x40000020", "0"}, 1, ""},
        {"ZQ1", {"oem", "update_ap_nv"}, 0, kOem + "OKAY [  0.010s]\r\nFinished. Total time: 0.010s\r\n"},
        {"ZQ2", {"oem", "update_ap_nv"}, 1, ""},
        {"ZQ1", {"oem", "unlock"}, 1, ""},
        {"ZQ1", {"frobnicate", "x"}, 1, "fastboot: usage: unknown command frobnicate\r\n"},
    };
    for (const auto& c : cases) {
        std::string label = c.serial;
        for (const auto& a : c.args) label += " " + a;
        SCOPED_TRACE(label);
        // A fresh tree per row keeps the rows independent: flash, erase, set_active and reboot
        // change the device, and a shared tree would make the result depend on the table's order.
        VdevTree tree;
        layOut(tree);
        // The tree holds two devices, so the variable decides which one the command talks to.
        tree.env["FASTBOOT_DEVICE"] = c.serial;
        const auto r = tree.Fastboot(c.args);
        EXPECT_EQ(r.exit, c.exit);
        // Replies go to standard error even when the command succeeds; a script that reads
        // standard output gets nothing from these commands.
        EXPECT_EQ(r.out, "");
        // For a remote refusal whose exact words do not matter, only the marker and the closing
        // line are checked.
        if (c.err.empty()) {
            EXPECT_NE(r.err.find("FAILED (remote: '"), std::string::npos) << r.err;
            EXPECT_GE(r.err.size(), kCommandFailed.size());
            // The min keeps the start from wrapping below zero, since the EXPECT_GE above does not
            // stop the test. A reply of 20 bytes is shorter than the closing line, so the start
            // becomes 0 and the comparison fails plainly; without min, substr would throw
            // out_of_range.
            EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), kCommandFailed.size())), kCommandFailed);
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

// A device that accepts at most 4 KiB per download: getvar answers the limit; a piece above it (the -S size, or the
// whole file when that is smaller) is refused before anything is written; without -S the tool keeps to the limit.
TEST(FastbootReplies, DownloadLimitRefusesLargerPieces) {
    // One command against the limited device. The fixture is the same for every row, so only the
    // arguments and the outcome differ.
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string err;
    } cases[] = {
        {{"getvar", "max-download-size"}, 0, "max-download-size: 0x1000\r\n" + kFinished},
        {{"flash", "large", "-S", "128M", "big9000"},
         1,
         "Sending 'large' (9 KB)    FAILED (remote: 'Requested download size is more than max allowed')\r\n" +
             kCommandFailed},
        {{"flash", "large", "-S", "4K", "big9000"}, 0, flashOk("large", "9")},
        {{"flash", "large", "-S", "128M", "img3000"}, 0, flashOk("large", "3")},
        {{"flash", "large", "big9000"}, 0, flashOk("large", "9")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1] + " " + std::to_string(c.args.size()));
        VdevTree tree;
        layOut(tree);
        // 0x1000 is 4096 bytes. With -S 128M, big9000 goes as one piece of 9000 bytes and is
        // refused, while img3000 fits in one piece. With -S 4K the piece equals the limit and is
        // accepted.
        WriteFile(tree.dev / "devices" / "ZQ1" / "max-download-size", "0x1000\n");
        // At 16384 bytes the partition is larger than both images, so a refusal can only come from
        // the download limit and not from the partition size.
        WriteFile(tree.Partition("ZQ1", "large"), std::string(16384, '\0'));
        tree.env["FASTBOOT_DEVICE"] = "ZQ1";
        const auto r = tree.Fastboot(c.args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(r.err, c.err);
        if (c.exit != 0) {
            EXPECT_EQ(ReadFile(tree.Partition("ZQ1", "large")), std::string(16384, '\0')) << "nothing written";
        }
    }
}

// The folders are added out of order to show that the list is sorted by name; '?' comes before
// 'Z'. Unlike the other commands, devices writes to standard output and leaves standard error
// empty.
TEST(FastbootReplies, DevicesListsEveryDeviceFolderOnStandardOutput) {
    VdevTree tree;
    tree.AddDevice("ZQ2", "0.9", "A", {});
    tree.AddDevice("????????????", "0.9", "A", {});
    tree.AddDevice("ZQ1", "0.9", "A", {});
    const auto r = tree.Fastboot({"devices"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "????????????\t fastboot\r\nZQ1\t fastboot\r\nZQ2\t fastboot\r\n");
    EXPECT_EQ(r.err, "");

    // Having no device is not an error: the exit code stays 0 and the list is empty.
    VdevTree empty;
    const auto none = empty.Fastboot({"devices"});
    EXPECT_EQ(none.exit, 0);
    EXPECT_EQ(none.out, "");
}

TEST(FastbootEffects, FlashEraseFetchContent) {
    VdevTree tree;
    const std::size_t partSize = 3 * 1024 * 1024 + 4096;  // several copy buffers
    // system is filled with 0xAB and not with zeros, so that the cleared tail after the flash and
    // the later erase can be told from untouched bytes.
    tree.AddDevice("ZQ1", "0.9", "A", {{"system", std::string(partSize, '\xAB')}, {"small", Pattern(1024, 9)}});
    // 2097929 bytes are a little over 2048 KiB, so the reply must round up to 2049 KB.
    const std::string image = Pattern(2 * 1024 * 1024 + 777, 3);  // crosses a buffer boundary, not a whole KiB
    WriteFile(tree.work / "sub" / "system.img", image);
    // One byte more than small holds, the tightest case of an image that is too large.
    WriteFile(tree.work / "big.img", Pattern(1025, 4));

    // A relative FILE resolves against the current folder; the old tail becomes zeros, the size stays.
    auto r = tree.Fastboot({"flash", "system", "sub/system.img"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find("(2049 KB)"), std::string::npos) << r.err;
    const std::string afterFlash = ReadFile(tree.Partition("ZQ1", "system"));
    ASSERT_EQ(afterFlash.size(), partSize);
    EXPECT_TRUE(afterFlash.compare(0, image.size(), image) == 0);
    // Starts the search right behind the image, so any 0xAB left over from before the flash would
    // be found.
    EXPECT_EQ(afterFlash.find_first_not_of('\0', image.size()), std::string::npos);

    // fetch gives the full raw content, relative to the current folder.
    r = tree.Fastboot({"fetch", "system", "system.bin"});
    ASSERT_EQ(r.exit, 0) << r.err;
    // The fetched file has the full partition length of 3149824 bytes, zero tail included, not the
    // length of the flashed image.
    EXPECT_TRUE(ReadFile(tree.work / "system.bin") == afterFlash);

    // A refused flash leaves the partition as it was.
    r = tree.Fastboot({"flash", "small", "big.img"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(ReadFile(tree.Partition("ZQ1", "small")), Pattern(1024, 9));

    r = tree.Fastboot({"erase", "system"});
    ASSERT_EQ(r.exit, 0) << r.err;
    // Comparing with a string of partSize zeros checks the content and also that erase did not
    // shorten the file.
    EXPECT_TRUE(ReadFile(tree.Partition("ZQ1", "system")) == std::string(partSize, '\0'));
}

TEST(FastbootEffects, SetActiveTakesEffectAtReboot) {
    VdevTree tree;
    tree.AddDevice("ZQ1", "0.9", "A", {});
    const fs::path device = tree.dev / "devices" / "ZQ1";

    ASSERT_EQ(tree.Fastboot({"set_active", "b"}).exit, 0);
    // The command takes a lower-case letter, but the file holds the upper-case one without a
    // newline, the same form as current-slot.
    EXPECT_EQ(ReadFile(device / "next-slot"), "B");
    EXPECT_EQ(tree.Fastboot({"getvar", "current-slot"}).err, "current-slot: A\r\n" + kFinished);

    ASSERT_EQ(tree.Fastboot({"reboot"}).exit, 0);
    EXPECT_EQ(tree.Fastboot({"getvar", "current-slot"}).err, "current-slot: B\r\n" + kFinished);
    // The reboot uses up next-slot. If the file stayed, a later reboot would apply the old request
    // again.
    EXPECT_FALSE(fs::exists(device / "next-slot"));
    EXPECT_EQ(ReadFile(device / "reboots"), "1\n");

    // A reboot with no pending request keeps the slot and still raises the counter.
    ASSERT_EQ(tree.Fastboot({"reboot"}).exit, 0);
    EXPECT_EQ(ReadFile(device / "current-slot"), "B");
    EXPECT_EQ(ReadFile(device / "reboots"), "2\n");
}

TEST(FastbootEffects, PitMovesNvClearsEveryNvPartitionOnAPitFlash) {
    // marker tells whether the device has the pit-moves-nv file, and cleared whether the NV
    // partitions must be zero after the flash.
    struct Case {
        bool marker;
        std::string partition, image;
        int exit;
        bool cleared;
    };
    // Clearing needs the marker, the pit partition and an accepted flash together; each of the
    // last three rows takes one of them away. huge.img has 9000 bytes against the 8192 of pit, so
    // that flash is refused.
    const Case cases[] = {
        {true, "pit", "gpt.img", 0, true},
        {false, "pit", "gpt.img", 0, false},
        {true, "a_bl2", "gpt.img", 0, false},  // only the pit carries the layout
        {true, "pit", "huge.img", 1, false},   // a refused pit flash changes nothing
    };
    // Both layouts' NV names at once, so that each is seen cleared, but no b_ap_nv: clearing must not create it.
    const std::vector<std::string> nv = {"efs",       "efsbk", "dramtrain", "env",
                                         "boot_info", "ap_nv", "ap_nv_bk",  "a_ap_nv"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.marker ? "pit-moves-nv, " : "") + "flash " + c.partition + " " + c.image);
        VdevTree tree;
        std::map<std::string, std::string> parts = {{"pit", std::string(8192, '\0')}, {"a_bl2", Pattern(4096, 1)}};
        // Every NV partition gets its own size and pattern, from 1024 bytes for efs in steps of
        // 512 up to 4608 for a_ap_nv. Clearing that used one fixed length would show up as a wrong
        // size.
        for (std::size_t i = 0; i < nv.size(); ++i) parts[nv[i]] = Pattern(1024 + 512 * i, static_cast<unsigned>(i));
        tree.AddDevice("ZQ1", "0.9", "A", parts);
        // The file is empty: its presence alone switches the behaviour on.
        if (c.marker) WriteFile(tree.dev / "devices" / "ZQ1" / "pit-moves-nv", "");
        WriteFile(tree.work / "gpt.img", Pattern(700, 7));
        WriteFile(tree.work / "huge.img", Pattern(9000, 7));

        const auto r = tree.Fastboot({"flash", c.partition, c.image});
        EXPECT_EQ(r.exit, c.exit) << r.err;
        for (const auto& name : nv) {
            // A cleared partition must keep its length, so the expected zeros are as many as the
            // bytes it held before.
            const std::string expected = c.cleared ? std::string(parts[name].size(), '\0') : parts[name];
            EXPECT_TRUE(ReadFile(tree.Partition("ZQ1", name)) == expected) << name;
        }
        // a_bl2 is skipped only when it is the flash target itself; in the other rows it must come
        // through unchanged, because clearing is limited to NV partitions.
        if (c.partition != "a_bl2") {
            EXPECT_TRUE(ReadFile(tree.Partition("ZQ1", "a_bl2")) == parts["a_bl2"]);
        }
        EXPECT_FALSE(fs::exists(tree.Partition("ZQ1", "b_ap_nv")));
    }
}

}  // namespace
}  // namespace vdevtest
