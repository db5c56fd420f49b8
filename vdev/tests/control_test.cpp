// zq_vdev: device and release layout, snapshot and verify.
#include <gtest/gtest.h>

#include <set>

#include "journal.h"
#include "vdev_test_support.h"

namespace vdevtest {
namespace {

const char* const kSlotStages[] = {"el3_mon", "epbl",       "ldfw",    "bl2",       "bootloader", "hyp",
                                   "modem",   "kernel_sys", "dtb_sys", "dtb_modem", "system_sys"};

// Maps each file name under the device's partitions folder to its size in bytes. Comparing whole
// maps catches a stray partition as well as a missing or wrongly sized one. A missing folder
// throws from directory_iterator, so it fails the test instead of passing for an empty device.
std::map<std::string, std::uintmax_t> partitionSizes(const fs::path& device) {
    std::map<std::string, std::uintmax_t> sizes;
    for (const auto& entry : fs::directory_iterator(device / "partitions"))
        sizes[entry.path().filename().string()] = entry.file_size();
    return sizes;
}

// Creates a device with default options and checks it completely, then varies layout, slot,
// version and seed, each time checking only what the option changes.
TEST(Create, LaysOutTheReleaseLayout) {
    VdevTree tree;
    ASSERT_EQ(tree.Control({"create", tree.dev.string()}).exit, 0);
    const fs::path device = tree.dev / "devices" / "ZQ0001";
    EXPECT_EQ(ReadFile(device / "version"), "0.9");
    EXPECT_EQ(ReadFile(device / "current-slot"), "A");

    const std::uintmax_t k256 = 256 * 1024, m1 = 1024 * 1024;
    // The ten partitions without a slot prefix; the loop below adds both slots of the eleven
    // stages, which makes 32 entries. The list must be complete, because the maps are compared for
    // equality.
    std::map<std::string, std::uintmax_t> want = {
        {"pit", k256}, {"fwbl1", k256},     {"efs", m1},     {"efsbk", m1},      {"dramtrain", k256},
        {"env", k256}, {"boot_info", k256}, {"ap_nv", k256}, {"ap_nv_bk", k256}, {"userdata", m1}};
    // The loop variable is a std::string, not a const char*, so that the prefix can be joined to
    // it and the test for system_sys compares text instead of pointers.
    for (const std::string x : kSlotStages) {
        want["a_" + x] = x == "system_sys" ? 4 * m1 : k256;
        want["b_" + x] = x == "system_sys" ? 4 * m1 : k256;
    }
    // Equality also proves that ap_nv_update is absent, since this device was created without
    // --ap-nv-update.
    EXPECT_EQ(partitionSizes(device), want);

    // NV partitions hold distinct, non-zero data; everything else is zero.
    const std::set<std::string> nv = {"efs", "efsbk", "dramtrain", "env", "boot_info", "ap_nv", "ap_nv_bk"};
    // Collects the first 4096 bytes of each NV partition. Equal beginnings would collapse into one
    // element, so the set reaches seven only when all seven differ, efs and efsbk included.
    std::set<std::string> contents;
    for (const auto& [name, size] : want) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadFile(device / "partitions" / name);
        // Searches for the character '\0'; no other character found means the partition is all
        // zero. The next check works both ways: an NV partition must not be blank, and a stage
        // partition or userdata must be.
        const bool allZero = bytes.find_first_not_of('\0') == std::string::npos;
        EXPECT_EQ(allZero, nv.count(name) == 0);
        if (nv.count(name) != 0) contents.insert(bytes.substr(0, 4096));
    }
    EXPECT_EQ(contents.size(), nv.size());

    // The old layout, an extra device, ap_nv_update, and seeds: same seed same bytes, other seed other bytes.
    ASSERT_EQ(tree.Control({"create", tree.dev.string(), "--serial", "OLD1", "--layout", "old", "--slot", "B",
                            "--version", "0.4", "--ap-nv-update"})
                  .exit,
              0);
    const auto old = partitionSizes(tree.dev / "devices" / "OLD1");
    // Each count is 0 or 1, so a sum of 3 means that all three names exist; the sum of 0 below
    // means that neither name of the new layout does.
    EXPECT_EQ(old.count("a_ap_nv") + old.count("b_ap_nv") + old.count("ap_nv_update"), 3u);
    EXPECT_EQ(old.count("ap_nv") + old.count("ap_nv_bk"), 0u);
    EXPECT_EQ(ReadFile(tree.dev / "devices" / "OLD1" / "current-slot"), "B");
    EXPECT_EQ(tree.Control({"create", tree.dev.string()}).exit, 1);  // never overwrite a device

    // Separate trees are needed because create refuses a serial that already exists in a tree. The
    // first one repeats the defaults of the tree above, the second changes nothing but the seed.
    VdevTree same, other;
    ASSERT_EQ(same.Control({"create", same.dev.string()}).exit, 0);
    ASSERT_EQ(other.Control({"create", other.dev.string(), "--seed", "2"}).exit, 0);
    const auto efs = [](const VdevTree& t) { return ReadFile(t.Partition("ZQ0001", "efs")); };
    // The contents are compared inside EXPECT_TRUE and EXPECT_FALSE, not with EXPECT_EQ, so that a
    // failure does not print two strings of 1 MiB each.
    EXPECT_TRUE(efs(same) == efs(tree));
    EXPECT_FALSE(efs(other) == efs(tree));
}

TEST(Create, BehaviourFlagsWriteTheDeviceFiles) {
    // One create call: the extra flags, the exit code, and the exact set of behaviour files
    // expected afterwards. A file that appears without its flag fails the row just as a missing
    // one does.
    struct Case {
        std::vector<std::string> flags;
        int exit;
        std::map<std::string, std::string> files;  // behaviour files of the device and their content
    };
    // --return-after alone is enough to create leave-on-reboot, and when both flags are given its
    // line is the file's content. Zero is a valid count, while -1 and x are refused. A port needs
    // non-empty parts, so 3..2 fails, and 0 fails too. A refused row expects none of the behaviour
    // files to be left behind.
    const Case cases[] = {
        {{}, 0, {}},
        {{"--pit-moves-nv"}, 0, {{"pit-moves-nv", ""}}},
        {{"--appear-at", "3"}, 0, {{"appear-at", "3\n"}}},
        {{"--leave-on-reboot"}, 0, {{"leave-on-reboot", ""}}},
        {{"--return-after", "2"}, 0, {{"leave-on-reboot", "return-after 2\n"}}},
        {{"--leave-on-reboot", "--return-after", "0", "--appear-at", "1", "--pit-moves-nv"},
         0,
         {{"appear-at", "1\n"}, {"leave-on-reboot", "return-after 0\n"}, {"pit-moves-nv", ""}}},
        {{"--product", "ZQ100"}, 0, {{"vars", "product: ZQ100\n"}}},
        {{"--port", "3.2", "--no-driver"}, 0, {{"port", "3.2\n"}, {"no-driver", ""}}},
        {{"--port", "3..2"}, 1, {}},
        {{"--port", "0"}, 1, {}},
        {{"--appear-at", "x"}, 1, {}},
        {{"--return-after", "-1"}, 1, {}},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& f : c.flags) label += " " + f;
        SCOPED_TRACE(label);
        // Each row needs its own tree: in a shared one the default serial would exist from the
        // second row on, and create would exit with 1 for that reason alone.
        VdevTree tree;
        std::vector<std::string> args = {"create", tree.dev.string()};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        EXPECT_EQ(tree.Control(args).exit, c.exit);
        std::map<std::string, std::string> files;
        // Only the names listed here are collected, so a new behaviour file must be added to this
        // list as well as to the table. Otherwise one written by mistake would go unnoticed.
        for (const std::string name : {"pit-moves-nv", "appear-at", "leave-on-reboot", "vars", "port", "no-driver"}) {
            const fs::path file = tree.dev / "devices" / "ZQ0001" / name;
            if (fs::exists(file)) files[name] = ReadFile(file);
        }
        EXPECT_EQ(files, c.files);
    }
}

// The boards with a port or without a driver are described where Windows sees them, in the form the downloader
// reads; a board without a driver is plugged in, yet the host tool never lists it.
TEST(Create, PortsAndDriverlessBoardsAreDescribedForTheDownloader) {
    // Four boards cover the combinations: neither option, a port only, a port without a driver,
    // and no driver without a port.
    VdevTree tree;
    EXPECT_EQ(tree.Control({"create", tree.dev.string(), "--serial", "ZQ0001"}).exit, 0);
    // A board with neither option gets no description, so the file does not exist yet, and ZQ0001
    // has no line in it at the end either.
    EXPECT_FALSE(fs::exists(tree.dev / "usb-locations"));
    EXPECT_EQ(tree.Control({"create", tree.dev.string(), "--serial", "ZQ0002", "--port", "1.4.12"}).exit, 0);
    // Blanks the serial of this board. It is then listed as question marks, and its instance ID
    // below ends in 6&1a2b3c4d&0&12 where the others carry their serial; the 12 is the last number
    // of its port.
    WriteFile(tree.dev / "devices" / "ZQ0002" / "serial", "\n");
    EXPECT_EQ(tree.Control({"create", tree.dev.string(), "--serial", "ZQ0003", "--port", "3", "--no-driver"}).exit, 0);
    EXPECT_EQ(tree.Control({"create", tree.dev.string(), "--serial", "ZQ0004", "--no-driver"}).exit, 0);
    // Port 1.4.12 becomes the chain USB(1)#USB(4)#USB(12). In the location info the port is the
    // last number, padded to four digits, and the hub is the count of numbers: 0012 and 0003 here,
    // 0003 and 0001 for port 3. ZQ0004 has no port, so both location fields are empty, but their
    // tabs stay and keep the driver in the fourth column.
    EXPECT_EQ(
        ReadFile(tree.dev / "usb-locations"),
        "# instance ID, location path, location info, driver\n"
        "USB\\VID_F000&PID_0001\\6&1a2b3c4d&0&12\tPCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(4)#USB(12)\t"
        "Port_#0012.Hub_#0003\tdriver\n"
        "USB\\VID_F000&PID_0001\\ZQ0003\tPCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)\tPort_#0003.Hub_#0001\tno-driver\n"
        "USB\\VID_F000&PID_0001\\ZQ0004\t\t\tno-driver\n");
    // ZQ0003 and ZQ0004 are missing because they have no driver. The question marks come second
    // although '?' sorts before 'Z', so the order does not follow the printed serial.
    EXPECT_EQ(tree.Fastboot({"devices"}).out, "ZQ0001\t fastboot\r\n????????????\t fastboot\r\n");
}

// A release meant for some boards carries its requirements file, and its manifest lists that file as well.
TEST(Release, BoardWritesTheRequirementsFileIntoTheManifest) {
    VdevTree tree;
    const fs::path release = tree.root / "release";
    ASSERT_EQ(tree.Control({"release", release.string(), "--board", "ZQ100|ZQ101", "--manifest"}).exit, 0);
    EXPECT_EQ(ReadFile(release / "android-info.txt"), "require board=ZQ100|ZQ101\n");
    const std::string manifest = ReadFile(release / "SHA256SUMS");
    // The two spaces in front and the newline behind pin the whole file name as it stands in a
    // checksum line, so a longer path that ends in the same name does not match.
    EXPECT_NE(manifest.find("  android-info.txt\n"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("  images/modem/modem.img\n"), std::string::npos) << manifest;

    // The counterpart without --board: neither the file nor a manifest line for it may appear. It
    // uses a folder of its own, so nothing from the first release can be left in it.
    const fs::path plain = tree.root / "plain";
    ASSERT_EQ(tree.Control({"release", plain.string(), "--manifest"}).exit, 0);
    EXPECT_FALSE(fs::exists(plain / "android-info.txt"));
    EXPECT_EQ(ReadFile(plain / "SHA256SUMS").find("android-info.txt"), std::string::npos);
}

// A rehearsal: snapshot, then what an update of slot b does through the tools, then verify.
class Rehearsal : public ::testing::Test {
  protected:
    // Brings the device to the state after a faithful update, from which each test goes on. The
    // snapshot must come before the first flash, because verify takes the original bytes from it.
    // A failed ASSERT here ends SetUp, and GoogleTest then skips the test body.
    void SetUp() override {
        dir = tree.dev.string();
        release = (tree.root / "release").string();
        snap = (tree.root / "snap").string();
        ASSERT_EQ(tree.Control({"create", dir, "--ap-nv-update"}).exit, 0);
        ASSERT_EQ(tree.Control({"release", release}).exit, 0);
        ASSERT_EQ(tree.Control({"snapshot", dir, snap}).exit, 0);
        // Must stay the first fastboot call: the expected verify text names run 1 as the one that
        // set the slot active. The control calls before it do not shift that number.
        ASSERT_EQ(tree.Fastboot({"set_active", "b"}).exit, 0);
        // pit, fwbl1 and the eleven b_ partitions are the 13 stage partitions verify counts.
        // ap_nv_update is the fourteenth flash and is reported on a line of its own.
        const std::pair<std::string, std::string> flashes[] = {{"pit", "boot/gpt.img"},
                                                               {"fwbl1", "boot/nbl1.img"},
                                                               {"b_el3_mon", "boot/el3_mon.img"},
                                                               {"b_epbl", "boot/epbl.img"},
                                                               {"b_ldfw", "boot/ldfw.img"},
                                                               {"b_bl2", "boot/bl2.img"},
                                                               {"b_bootloader", "boot/bootloader.img"},
                                                               {"b_hyp", "hyp/xen.img"},
                                                               {"b_modem", "modem/modem.img"},
                                                               {"b_kernel_sys", "linux/boot.img"},
                                                               {"b_dtb_sys", "linux/ap-dtb.img"},
                                                               {"b_dtb_modem", "linux/cp-dtb.img"},
                                                               {"b_system_sys", "linux/ramdisk.img"},
                                                               {"ap_nv_update", "nv/update-ap-nv.img"}};
        for (const auto& [part, image] : flashes) {
            const auto r = tree.Fastboot({"flash", part, "-S", "128M", release + "/images/" + image});
            ASSERT_EQ(r.exit, 0) << part << ": " << r.err;
        }
        // set_active only records the next slot; the reboot makes it current. Without this step
        // the device would still be in slot A, and the expected "current slot: B" would not
        // appear.
        ASSERT_EQ(tree.Fastboot({"reboot"}).exit, 0);
    }

    ToolResult verify() const { return tree.Control({"verify", dir, "--release", release, "--snapshot", snap}); }
    // Looks for the text directly followed by CRLF, which pins the end of a printed line but not
    // its start. A count such as "13 of 13" therefore has to be given with the words up to the
    // line's end.
    static bool has(const std::string& text, const std::string& line) {
        return text.find(line + "\r\n") != std::string::npos;
    }

    VdevTree tree;
    // Command-line forms of the device tree, release and snapshot paths, filled by SetUp and
    // reused by verify() and the tests.
    std::string dir, release, snap;
};

// Nothing is changed after SetUp, so all counts are full: 13 stage partitions, and 7 NV partitions
// made up of the five common ones plus ap_nv and ap_nv_bk.
TEST_F(Rehearsal, VerifyPassesAfterAFaithfulUpdate) {
    const auto r = verify();
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "current slot: B (set active by run 1)")) << r.out;
    EXPECT_TRUE(has(r.out, "stage partitions of slot b: 13 of 13 hold the release images")) << r.out;
    EXPECT_TRUE(has(r.out, "NV partitions: 7 of 7 hold their original bytes")) << r.out;
    EXPECT_TRUE(has(r.out, "ap_nv_update: holds the release's images/nv/update-ap-nv.img (not judged)")) << r.out;
    EXPECT_TRUE(has(r.out, "verify: PASS")) << r.out;
}

TEST_F(Rehearsal, VerifyNamesEveryMismatch) {
    // A wrong image on one stage partition and one changed byte of calibration data.
    ASSERT_EQ(tree.Fastboot({"flash", "b_bl2", release + "/images/boot/nbl1.img"}).exit, 0);
    const fs::path efs = tree.Partition("ZQ0001", "efs");
    std::string bytes = ReadFile(efs);
    // Flipping the lowest bit is sure to change the byte, whatever value the seed gave it. The
    // size stays the same, so the report can only concern content, and offset 1000 is the 0x3e8
    // expected below.
    bytes[1000] = static_cast<char>(bytes[1000] ^ 1);
    WriteFile(efs, bytes);
    // A stage partition left over from slot a has nothing to do with slot b.
    WriteFile(tree.Partition("ZQ0001", "a_bl2"), "junk");

    const auto r = verify();
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(has(r.out, "stage partitions of slot b: 12 of 13 hold the release images")) << r.out;
    // Only the start of this line is checked, since the offset of the first difference depends on
    // the contents of the two images.
    EXPECT_NE(r.out.find("  b_bl2: differs from the image at byte 0x"), std::string::npos) << r.out;
    EXPECT_TRUE(has(r.out, "NV partitions: 6 of 7 hold their original bytes")) << r.out;
    EXPECT_TRUE(has(r.out, "  efs: differs at byte 0x3e8")) << r.out;
    EXPECT_TRUE(has(r.out, "verify: FAIL")) << r.out;
}

// verify judges what each flow was asked to do, read from the journal: the full flash writes slot a of a slot-B
// device without setting it active and erases b_bl2 and resets the NV data; the update of an old bootloader writes
// slot a and erases boot_info. Both pass; a flow that set the other slot active fails.
TEST(VerifyFollowsTheFlow, FullFlashAndOldBootloaderUpdate) {
    // One flow: the slot the device starts in, whether the full flash or the bootloader update is
    // run, an optional later set_active, and the lines and exit code verify must give.
    struct Case {
        std::string label, slot;
        bool fullFlash;
        std::string setActive;  // a slot the flow sets active afterwards, or empty
        std::vector<std::string> expected;
        int exit;
    } cases[] = {
        {"full_flash_slot_b",
         "B",
         true,
         "",
         {"current slot: B (never set active)",
          "the flow wrote slot a, left the active slot alone, erased b_bl2 (full flash), erased boot_info",
          "stage partitions of slot a: 13 of 13 hold the release images",
          "NV partitions: 7 of 7 hold their factory state", "verify: PASS"},
         0},
        {"old_bootloader_update",
         "A",
         false,
         "",
         {"the flow wrote slot a, left the active slot alone, erased boot_info",
          "stage partitions of slot a: 13 of 13 hold the release images",
          "NV partitions: 7 of 7 hold their original bytes (boot_info erased, as the flow asked)", "verify: PASS"},
         0},
        {"switched_to_the_wrong_slot",
         "A",
         false,
         "b",
         {"the flow wrote slot a, set slot b active, erased boot_info", "  it set slot b active, not the slot it wrote",
          "verify: FAIL"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // verify reads the flow from the journal, so each case needs a fresh tree; runs of an
        // earlier case would otherwise count as part of this flow.
        VdevTree tree;
        const std::string dir = tree.dev.string(), release = (tree.root / "release").string();
        const std::string snap = (tree.root / "snap").string();
        ASSERT_EQ(tree.Control({"create", dir, "--slot", c.slot}).exit, 0);
        ASSERT_EQ(tree.Control({"release", release}).exit, 0);
        ASSERT_EQ(tree.Control({"snapshot", dir, snap}).exit, 0);
        // The 13 stage partitions for slot a. There is no ap_nv_update here, because these devices
        // are created without it.
        const std::pair<std::string, std::string> flashes[] = {{"pit", "boot/gpt.img"},
                                                               {"fwbl1", "boot/nbl1.img"},
                                                               {"a_el3_mon", "boot/el3_mon.img"},
                                                               {"a_epbl", "boot/epbl.img"},
                                                               {"a_ldfw", "boot/ldfw.img"},
                                                               {"a_bl2", "boot/bl2.img"},
                                                               {"a_bootloader", "boot/bootloader.img"},
                                                               {"a_hyp", "hyp/xen.img"},
                                                               {"a_modem", "modem/modem.img"},
                                                               {"a_kernel_sys", "linux/boot.img"},
                                                               {"a_dtb_sys", "linux/ap-dtb.img"},
                                                               {"a_dtb_modem", "linux/cp-dtb.img"},
                                                               {"a_system_sys", "linux/ramdisk.img"}};
        for (const auto& [part, image] : flashes) {
            ASSERT_EQ(tree.Fastboot({"flash", part, release + "/images/" + image}).exit, 0) << part;
        }
        if (c.fullFlash) {
            ASSERT_EQ(tree.Fastboot({"erase", "b_bl2"}).exit, 0);
            // These five flashes and the two erases below cover all seven NV partitions, which
            // gives "7 of 7 hold their factory state". efs and efsbk share one image, as do ap_nv
            // and ap_nv_bk.
            const std::pair<std::string, std::string> factory[] = {{"efs", "boot/efs.img"},
                                                                   {"efsbk", "boot/efs.img"},
                                                                   {"dramtrain", "boot/dummy_dram.img"},
                                                                   {"ap_nv", "nv/init-ap-nv.img"},
                                                                   {"ap_nv_bk", "nv/init-ap-nv.img"}};
            for (const auto& [part, image] : factory) {
                ASSERT_EQ(tree.Fastboot({"flash", part, release + "/images/" + image}).exit, 0) << part;
            }
            for (const char* part : {"env", "boot_info"}) {
                ASSERT_EQ(tree.Fastboot({"erase", part}).exit, 0) << part;
            }
        } else {
            // The snapshot still holds the old boot_info, yet verify expects 7 of 7: an erase
            // found in the journal counts as asked for and not as a mismatch.
            ASSERT_EQ(tree.Fastboot({"erase", "boot_info"}).exit, 0);
        }
        // Has to come before the reboot to take effect. Only the last case uses it: it wrote slot
        // a but switches to b, and verify must fail it.
        if (!c.setActive.empty()) {
            ASSERT_EQ(tree.Fastboot({"set_active", c.setActive}).exit, 0);
        }
        ASSERT_EQ(tree.Fastboot({"reboot"}).exit, 0);
        const auto r = tree.Control({"verify", dir, "--release", release, "--snapshot", snap});
        EXPECT_EQ(r.exit, c.exit) << r.out;
        // Each line is searched for on its own, so neither the order of the lines nor further
        // output matters. The two leading spaces of a detail line are part of the text.
        for (const std::string& line : c.expected) {
            EXPECT_NE(r.out.find(line + "\r\n"), std::string::npos) << line << "\n" << r.out;
        }
    }
}

}  // namespace
}  // namespace vdevtest
